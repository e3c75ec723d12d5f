#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "nmcalc/nmcalc.h"

namespace {

using Serial = NM_CALC::nmserial<std::string>;
using Rows = std::vector<std::vector<std::string>>;

constexpr Serial::enum_function P = Serial::FUNC_PNM;
constexpr Serial::enum_function C = Serial::FUNC_CNM;

// Puts a backslash before each regex operator, so group_m.size()>0 becomes group_m\.size\(\)>0 and
// matches only itself.
std::string ere_literal(const std::string& text) {
  std::string out;
  for (char ch : text) {
    if (std::strchr(".[]{}()\\*+?^$|", ch) != nullptr) out += '\\';
    out += ch;
  }
  return out;
}

// The standard diagnostic: header and line, the function, the condition text.
std::string diagnostic(int line, const std::string& condition) {
  // The wildcards cover what compilers spell differently, the return type and the template
  // arguments.
  return "nmcalc/nmcalc\\.h:" + std::to_string(line) + ": .*NM_CALC::nmserial<.*>::serial_nm_begin\\(.*Assertion `" +
         ere_literal(condition) + "' failed";
}

// The valid start that most cases then spoil: m = 2 of 3 elements and m = 1 of 2.
void two_valid_groups(Serial& s) {
  s.vec_groups = {{"a", "b", "c"}, {"x", "y"}};
  s.group_m = {2, 1};
  s.group_type = {P, C};
}

struct DeathCase {
  const char* name;
  std::function<void(Serial&)> configure;
  int line;
  const char* condition;
};

TEST(SerialBeginDeathTest, EachCheckNamesHeaderLineFunctionAndCondition) {
  const char* const kBegun = "this->serial_count==0";
  const char* const kSizes = "group_m.size()==vec_groups.size() && group_type.size() == group_m.size()";
  const char* const kGroups = "group_m.size()>0";
  const char* const kMN = "m<=n";
  const char* const kKind = "false";
  const DeathCase cases[] = {
      {"second serial_nm_begin",
       [](Serial& s) {
         two_valid_groups(s);
         Rows rows;
         s.serial_nm_begin(rows);
       },
       118, kBegun},
      {"serial_count already set",
       [](Serial& s) {
         two_valid_groups(s);
         s.serial_count = 2;
       },
       118, kBegun},
      {"two element vectors, one m (before the group count check)",
       [](Serial& s) {
         two_valid_groups(s);
         s.group_m = {2};
         s.group_type = {P};
       },
       119, kSizes},
      {"one kind missing",
       [](Serial& s) {
         two_valid_groups(s);
         s.group_type = {P};
       },
       119, kSizes},
      {"no groups", [](Serial&) {}, 120, kGroups},
      {"m = n + 1 in the second group",
       [](Serial& s) {
         two_valid_groups(s);
         s.group_m = {2, 3};
       },
       127, kMN},
      {"m > n comes before the kind in one group",
       [](Serial& s) {
         two_valid_groups(s);
         s.group_m = {4, 1};
         s.group_type = {static_cast<Serial::enum_function>(NM_CALC::internal::kKindCount), C};
       },
       127, kMN},
      {"the first kind past the last",
       [](Serial& s) {
         two_valid_groups(s);
         s.group_type = {P, static_cast<Serial::enum_function>(NM_CALC::internal::kKindCount)};
       },
       141, kKind},
      {"kind -1",
       [](Serial& s) {
         two_valid_groups(s);
         s.group_type = {static_cast<Serial::enum_function>(-1), C};
       },
       141, kKind},
      {"groups are checked in order",
       [](Serial& s) {
         two_valid_groups(s);
         s.group_m = {2, 3};
         s.group_type = {static_cast<Serial::enum_function>(NM_CALC::internal::kKindCount), C};
       },
       141, kKind},
  };
  for (const DeathCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_DEATH(
        {
          Serial s;
          c.configure(s);
          Rows rows;
          s.serial_nm_begin(rows);
        },
        diagnostic(c.line, c.condition));
  }
}

}  // namespace
