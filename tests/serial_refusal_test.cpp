// Configurations that nmserial cannot list in full: a group of more elements
// than a 16-bit index reaches, a group or a product of 2^64 rows or more. Each
// used to be listed short in silence (P(65537,1) listed no row, C(70,35) would
// stop after 1.5e18 of its 1.1e20 rows); each now aborts with a diagnostic.
// Also built with NDEBUG (nmcalc_ndebug_test): the checks hold in every build.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "check_diagnostic.h"
#include "nmcalc/nmcalc.h"

namespace {

using Serial = NM_CALC::nmserial<std::string>;
using Rows = std::vector<std::vector<std::string>>;

constexpr Serial::enum_function P = Serial::FUNC_PNM;
constexpr Serial::enum_function C = Serial::FUNC_CNM;

struct Group {
  int n;
  int m;
  Serial::enum_function kind;
};

void configure(Serial& s, const std::vector<Group>& groups) {
  for (const Group& g : groups) {
    std::vector<std::string> elems;
    elems.reserve(static_cast<std::size_t>(g.n));
    for (int i = 0; i < g.n; ++i) elems.push_back(std::to_string(i));
    s.vec_groups.push_back(std::move(elems));
    s.group_m.push_back(g.m);
    s.group_type.push_back(g.kind);
  }
  s.serial_batch = 4;
  s.group_block = 4;
}

const char* const kSize = "vec_groups[g].size() <= 65536";
const char* const kGroupCount = "selections_fit_64_bits(group_type[g], n, m)";
const char* const kProduct = "rows_fit_64_bits(group_total)";

struct Refusal {
  const char* name;
  std::vector<Group> groups;
  int line;  // 0: any line
  const char* condition;
};

TEST(SerialRefusalDeathTest, UnlistableConfigurationsAbortWithTheirCondition) {
  const Refusal cases[] = {
      {"P(65537,1)", {{65537, 1, P}}, 0, kSize},
      {"C(65537,0): the size counts even without positions", {{3, 1, C}, {65537, 0, C}}, 0, kSize},
      {"P(65537,65537): the size is checked before the count", {{65537, 65537, P}}, 0, kSize},
      {"P(70,70) x C(4,2)", {{70, 70, P}, {4, 2, C}}, 0, kGroupCount},
      {"P(65536,65536), inside the enumerators' contract", {{65536, 65536, P}}, 0, kGroupCount},
      {"C(70,35)", {{70, 35, C}}, 0, kGroupCount},
      {"C(68,34), the first central count past 2^64", {{68, 34, C}}, 0, kGroupCount},
      {"P(21,20)", {{3, 1, P}, {21, 20, P}}, 0, kGroupCount},
      {"P(10,6)^4: every group fits, the product does not",
       {{10, 6, P}, {10, 6, P}, {10, 6, P}, {10, 6, P}},
       0,
       kProduct},
      {"P(65536,1)^4: exactly 2^64 rows", {{65536, 1, P}, {65536, 1, C}, {65536, 1, P}, {65536, 1, C}}, 0, kProduct},
      {"m > n is still checked first", {{65537, 65538, P}}, 127, "m<=n"},
      {"the kind is still checked first",
       {{65537, 1, static_cast<Serial::enum_function>(NM_CALC::internal::kKindCount)}},
       141,
       "false"},
  };
  for (const Refusal& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_DEATH(
        {
          Serial s;
          configure(s, c.groups);
          Rows rows;
          s.serial_nm_begin(rows);
        },
        nmcalc_test::check_diagnostic(c.line, c.condition));
  }
}

// Right at the edges the configuration is listed: the exact total comes back
// and the first batch is there.
TEST(SerialRefusal, CountsJustBelow2To64AreListed) {
  const struct {
    const char* name;
    std::vector<Group> groups;
    unsigned long long total;
  } cases[] = {
      {"C(67,33)", {{67, 33, C}}, 14226520737620288370ULL},
      {"P(20,20)", {{20, 20, P}}, 2432902008176640000ULL},
      {"P(65536,4)", {{65536, 4, P}}, 18445055271093534720ULL},
      {"P(65536,1)^3 x C(65536,65536)", {{65536, 1, P}, {65536, 1, C}, {65536, 1, P}, {65536, 65536, C}}, 1ULL << 48},
      {"a negative m counts as 0", {{5, -3, P}, {65536, 1, C}}, 65536},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Serial s;
    configure(s, c.groups);
    Rows rows;
    EXPECT_EQ(s.serial_nm_begin(rows), c.total);
    ASSERT_EQ(rows.size(), 4u);
    // Every group's first selection is 0, 1, ..., m-1; the last group runs fastest.
    std::vector<std::string> first;
    for (const Group& g : c.groups) {
      for (int j = 0; j < g.m; ++j) first.push_back(std::to_string(j));
    }
    EXPECT_EQ(rows[0], first);
    EXPECT_NE(rows[1], first);
    EXPECT_EQ(s.serial_nm_next(rows), 4);
  }
}

}  // namespace
