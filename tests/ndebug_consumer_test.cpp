// A consumer's release build: this target is compiled with NDEBUG, as CMake's
// Release and RelWithDebInfo builds are, and without the project's -UNDEBUG.
// The standard assert is gone here; nmserial's configuration checks are not.
// serial_death_test.cpp and serial_refusal_test.cpp run in this target too.
#ifndef NDEBUG
#error "nmcalc_ndebug_test must be compiled with NDEBUG"
#endif

#include <gtest/gtest.h>

#include <cassert>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "check_diagnostic.h"
#include "nmcalc/nmcalc.h"

namespace {

using Serial = NM_CALC::nmserial<std::string>;
using Rows = std::vector<std::vector<std::string>>;

constexpr Serial::enum_function P = Serial::FUNC_PNM;

TEST(NdebugConsumerDeathTest, PlainAssertIsCompiledOut) {
  EXPECT_EXIT(
      {
        assert(false);
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

// The faults that a release build used to run into: a use-after-free and an
// out-of-bounds read for vectors of different sizes, and 144 rows instead of
// 12, padded with empty strings, for a second serial_nm_begin.
TEST(NdebugConsumerDeathTest, FaultsOfAReleaseBuildNowAbort) {
  const struct {
    const char* name;
    std::function<void(Serial&, Rows&)> misuse;
    int line;
    const char* condition;
  } cases[] = {
      {"more m than groups",
       [](Serial& s, Rows&) {
         s.vec_groups = {{"a", "b"}};
         s.group_m = {1, 1};
         s.group_type = {P, P};
       },
       119, "group_m.size()==vec_groups.size() && group_type.size() == group_m.size()"},
      {"more groups than kinds",
       [](Serial& s, Rows&) {
         s.vec_groups = {{"a", "b"}, {"x", "y", "z"}};
         s.group_m = {1, 2};
         s.group_type = {P};
       },
       119, "group_m.size()==vec_groups.size() && group_type.size() == group_m.size()"},
      {"a second serial_nm_begin",
       [](Serial& s, Rows& rows) {
         s.vec_groups = {{"a", "b", "c"}, {"x", "y"}};
         s.group_m = {2, 1};
         s.group_type = {P, P};
         if (s.serial_nm_begin(rows) != 12) std::exit(3);
       },
       118, "this->serial_count==0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_DEATH(
        {
          Serial s;
          Rows rows;
          c.misuse(s, rows);
          s.serial_nm_begin(rows);
        },
        nmcalc_test::check_diagnostic(c.line, c.condition));
  }
}

}  // namespace
