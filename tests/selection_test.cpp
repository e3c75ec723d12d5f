// The selection layer against brute force: every kind's operations, the
// window in every order of reads and at every block size, the shared table,
// the odometer, and the refusals of the shape check.
#include "nmcalc/internal/selection.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <random>
#include <string>
#include <vector>

#include "product_reference.h"

namespace {

namespace sel = NM_CALC::internal;
using product_ref::Selection;

// Built through check_group with empties accepted, so C(2,3) comes back as a group with count 0
// instead of a refusal. A refusal is reported with EXPECT because a function that returns a value
// cannot use ASSERT; the caller's test then carries on.
sel::selection_group gspec_of(int kind, int n, int m) {
  sel::selection_group g;
  EXPECT_EQ(sel::check_group(kind, static_cast<std::size_t>(n), m, &g, true), sel::refusal::none);
  return g;
}

// Widens one row of m indices so it compares directly with the brute-force lists; m = 0 gives an
// empty vector.
std::vector<int> as_ints(const unsigned short* p, int m) { return std::vector<int>(p, p + m); }

// kind 0 is P and kind 1 is C, the same numbers check_group takes.
struct Small {
  int kind;
  int n;
  int m;
};

std::vector<Small> small_groups() {
  std::vector<Small> out;
  // P and C here; the other kinds against their own brute force in kinds_test.
  for (int kind = 0; kind < 2; ++kind) {
    for (int n = 0; n <= 6; ++n) {
      for (int m = 0; m <= n + 1; ++m) {
        // m = n + 1 stays only for kinds that treat it as an empty group. P refuses such a shape
        // even when empties are accepted, so gspec_of would fail on it.
        if (m > n && !(sel::kind_of(kind)->empty_above_n)) continue;
        out.push_back({kind, n, m});
      }
    }
  }
  return out;
}

// Row numbers tie the operations together: unrank of s must give the brute-force row s, and rank
// of that row must lead back to s.
TEST(SelectionKinds, CountRankUnrankAndListMatchBruteForce) {
  for (const Small& c : small_groups()) {
    SCOPED_TRACE(std::string(1, sel::kind_of(c.kind)->letter) + "(" + std::to_string(c.n) + "," + std::to_string(c.m) +
                 ")");
    const sel::selection_group g = gspec_of(c.kind, c.n, c.m);
    const std::vector<Selection> want = product_ref::selections(c.n, c.m, c.kind == 1);
    ASSERT_EQ(g.count, c.m > c.n ? 0u : want.size());
    // An empty group has no rows to compare; EmptyGroupsRankAndUnrankNothing covers what its
    // operations return.
    if (g.count == 0) continue;
    EXPECT_EQ(sel::list_whole_group(g).size(), want.size() * static_cast<std::size_t>(c.m));
    const std::vector<unsigned short> whole = sel::list_whole_group(g);
    // The extra slot keeps the buffer non-empty when m is 0.
    std::vector<unsigned short> buf(static_cast<std::size_t>(c.m) + 1);
    for (std::size_t s = 0; s < want.size(); ++s) {
      // Rows lie end to end without separators: with m = 2, row 3 starts at index 6.
      EXPECT_EQ(as_ints(whole.data() + s * static_cast<std::size_t>(c.m), c.m), want[s]) << "table row " << s;
      ASSERT_TRUE(g.ops->unrank(g, s, buf.data()));
      EXPECT_EQ(as_ints(buf.data(), c.m), want[s]);
      // Starts at a value no row number here can have, so a rank that returns true without writing
      // k fails the comparison.
      unsigned long long k = ~0ULL;
      ASSERT_TRUE(g.ops->rank(g, buf.data(), &k));
      EXPECT_EQ(k, s);
    }
  }
}

// A group that a surface takes empty (m above n) lists, ranks and unranks
// nothing; one of 65533 copies of one element with m = 65535 among them,
// where MP's rank used to count completions at every position first.
TEST(SelectionKinds, EmptyGroupsRankAndUnrankNothing) {
  const struct {
    const char* name;
    int kind;
    std::size_t n;
    int m;
    bool one_element;
  } cases[] = {{"C(2,3)", 1, 2, 3, false},
               {"MP of 3 distinct, m 4", 4, 3, 4, false},
               {"MC of 3 distinct, m 4", 5, 3, 4, false},
               {"MP of one element 65533 times, m 65535", 4, 65533, 65535, true},
               {"MC of one element 65533 times, m 65535", 5, 65533, 65535, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // For the one-element cases this is n zeros, putting every element in class 0; for the others
    // it stays empty.
    const std::vector<sel::index_t> classes(c.one_element ? c.n : 0, 0);
    sel::selection_group g;
    ASSERT_EQ(sel::check_group(c.kind, c.n, c.m, &g, true, classes), sel::refusal::none);
    EXPECT_EQ(g.count, 0u);
    // Has the full m entries, so the operations get a row of the right length and have to refuse
    // because the group is empty.
    std::vector<sel::index_t> row(static_cast<std::size_t>(c.m), 0);
    // A marker: a refused rank must leave the output as it was.
    unsigned long long k = 7;
    EXPECT_FALSE(g.ops->rank(g, row.data(), &k));
    EXPECT_EQ(k, 7u);
    EXPECT_FALSE(g.ops->unrank(g, 0, row.data()));
    NM_CALC::tag_NM_State state;
    EXPECT_EQ(g.ops->list(g, row.data(), 1, &state, 1), 0);
  }
}

// Reads in order, backwards, and at random, through windows of every size up
// to past the group, with and without the shared table, wide and narrow.
TEST(SelectionWindow, EveryReadOrderAndBlockSizeGivesTheSelection) {
  // The fixed seed repeats the same reads on every run, so a failure can be reproduced.
  std::mt19937 rng(7);
  for (const Small& c : small_groups()) {
    const sel::selection_group g = gspec_of(c.kind, c.n, c.m);
    if (g.count == 0 || g.m == 0) continue;
    const std::vector<Selection> want = product_ref::selections(c.n, c.m, c.kind == 1);
    for (bool tabled : {false, true}) {
      sel::group_source src(g, tabled);
      src.make_narrow();
      // Without this check a source that ignored the request would run the untabled path twice and
      // the table would go untested.
      ASSERT_EQ(src.tabled, tabled);
      for (int block : {1, 2, 3, 7, 1000}) {
        SCOPED_TRACE(std::string(1, g.ops->letter) + "(" + std::to_string(c.n) + "," + std::to_string(c.m) +
                     "), block " + std::to_string(block) + (tabled ? ", tabled" : ""));
        std::vector<unsigned long long> order;
        for (unsigned long long s = 0; s < g.count; ++s) order.push_back(s);
        // For a count of 3 the order so far is 0, 1, 2, 2, 1, 0, so the last row is also read
        // twice running.
        for (unsigned long long s = g.count; s-- > 0;) order.push_back(s);
        for (int i = 0; i < 40; ++i) order.push_back(rng() % g.count);
        // Both windows live through the whole order, so each read starts from whatever position
        // and contents the previous one left.
        sel::selection_window wide(src, block);
        sel::selection_window narrow(src, block, true);
        for (unsigned long long s : order) {
          unsigned long long avail = 0;
          const unsigned short* p = wide.get(s, 1 + rng() % 5, &avail);
          ASSERT_GE(avail, 1u);
          ASSERT_LE(s + avail, g.count);
          // Only a window without the table is bound by its block size; with the table, avail is
          // checked against the end of the group alone.
          if (!tabled) {
            ASSERT_LE(avail, static_cast<unsigned long long>(block));
          }
          // Every selection the window says it holds is there.
          for (unsigned long long j = 0; j < avail; ++j) {
            ASSERT_EQ(as_ints(p + j * static_cast<unsigned long long>(g.m), g.m), want[s + j]) << "at " << s + j;
          }
          const unsigned char* q = narrow.get<unsigned char>(s, 1, &avail);
          ASSERT_EQ(std::vector<int>(q, q + g.m), want[s]);
        }
      }
    }
  }
}

TEST(SelectionWindow, LargeGroupStepsAndSeeksFarInto) {
  const sel::selection_group g = gspec_of(0, 40, 8);  // 40!/32!, far past any table
  const sel::group_source src(g);
  ASSERT_FALSE(src.tabled);
  sel::selection_window w(src, 4096);
  std::vector<unsigned short> buf(8);
  // Jumps from the last row to the first, then far in, exactly one block further, back near the
  // start and to the middle. At the last row avail has to be 1, or the unrank below would be asked
  // for a row past the end.
  for (unsigned long long s : {g.count - 1, 0ULL, 123456789ULL, 123456789ULL + 4096, 5ULL, g.count / 2}) {
    unsigned long long avail = 0;
    const unsigned short* p = w.get(s, 10000, &avail);
    // There is no brute-force list at this size, so the first and last rows of each block are
    // compared with unrank instead.
    ASSERT_TRUE(g.ops->unrank(g, s + avail - 1, buf.data()));
    EXPECT_EQ(as_ints(p + (avail - 1) * 8, 8), as_ints(buf.data(), 8)) << s;
    ASSERT_TRUE(g.ops->unrank(g, s, buf.data()));
    EXPECT_EQ(as_ints(p, 8), as_ints(buf.data(), 8)) << s;
  }
}

TEST(SelectionOdometer, PlaceAndAdvanceFollowTheRowNumber) {
  const std::vector<unsigned long long> radix = {3, 1, 4, 2};
  sel::odometer od(radix);
  EXPECT_EQ(od.run(0), 8u);
  EXPECT_EQ(od.run(3), 1u);
  ASSERT_TRUE(od.place(0));
  for (unsigned long long k = 0; k < 24; ++k) {
    // Placed from scratch at k, while od gets there by single steps, so seeking and stepping are
    // held to the same digits.
    sel::odometer fresh(radix);
    ASSERT_TRUE(fresh.place(k));
    unsigned long long rest = k;
    for (std::size_t g = radix.size(); g-- > 0;) {
      EXPECT_EQ(fresh.digit(g), rest % radix[g]) << k;
      EXPECT_EQ(od.digit(g), rest % radix[g]) << k;
      rest /= radix[g];
    }
    const std::size_t changed = od.advance(1);
    // The first changed group is the one whose run divides the next row number.
    std::size_t want = k + 1 == 24 ? radix.size() : radix.size() - 1;
    // The runs are 8, 8, 2 and 1. Going to row 4, 2 divides 4 but 8 does not, so group 2 is the
    // first changed; going to row 8 the carry reaches group 0. The wrap after row 23 reports 4,
    // the number of groups.
    if (k + 1 < 24) {
      while (want > 0 && (k + 1) % od.run(want - 1) == 0) --want;
    }
    EXPECT_EQ(changed, want) << k;
  }
  EXPECT_FALSE(od.place(24));
  EXPECT_EQ(od.digit(0), 0u);  // wrapped, and the refused place left it
  // The run of group 0 would be 2^80, past 64 bits, while that of group 1 is 2^40 and fits.
  const sel::odometer huge({5, 1ULL << 40, 1ULL << 40});
  EXPECT_TRUE(huge.saturated(0));
  EXPECT_FALSE(huge.saturated(1));
}

TEST(SelectionShape, RefusalsNameTheGroupInNmserialsOrder) {
  struct Case {
    const char* name;
    std::vector<sel::group_request> groups;
    bool need_total;
    bool accept_empty;
    sel::refusal why;
    std::size_t group;
  };
  const Case cases[] = {
      {"no group", {}, false, false, sel::refusal::no_group, 0},
      {"m above n before an unknown kind", {{0, 3, 2}, {7, 2, 3}}, false, false, sel::refusal::m_above_n, 1},
      {"unknown kind", {{0, 3, 2}, {NM_CALC::internal::kKindCount, 3, 2}}, false, false, sel::refusal::unknown_kind, 1},
      {"negative kind", {{-1, 3, 2}}, false, false, sel::refusal::unknown_kind, 0},
      {"too many elements", {{1, 65537, 1}}, false, false, sel::refusal::too_many_elements, 0},
      {"65536 elements is fine", {{1, 65536, 1}}, false, false, sel::refusal::none, 0},
      {"P(30,20) past 64 bits", {{1, 3, 1}, {0, 30, 20}}, false, false, sel::refusal::group_past_64_bits, 1},
      {"C(68,34) past 64 bits", {{1, 68, 34}}, false, false, sel::refusal::group_past_64_bits, 0},
      {"product past 64 bits", {{0, 60, 10}, {0, 60, 10}}, true, false, sel::refusal::product_past_64_bits, 1},
      {"product past 64 bits, not needed", {{0, 60, 10}, {0, 60, 10}}, false, false, sel::refusal::none, 0},
      {"C with m above n refused", {{1, 2, 3}}, false, false, sel::refusal::m_above_n, 0},
      {"C with m above n empty", {{1, 2, 3}, {0, 60, 10}, {0, 60, 10}}, true, true, sel::refusal::none, 0},
      {"P with m above n always refused", {{0, 2, 3}}, false, true, sel::refusal::m_above_n, 0},
      {"negative m counts as 0", {{0, 2, -5}}, false, false, sel::refusal::none, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sel::product_shape shape;
    const sel::shape_error e = sel::check_product(c.groups, c.need_total, &shape, c.accept_empty);
    EXPECT_EQ(e.why, c.why);
    // The group index means something only with a refusal; in the rows expecting none, the 0 is a
    // filler.
    if (e) {
      EXPECT_EQ(e.group, c.group);
      EXPECT_TRUE(shape.groups.empty());  // untouched
    }
  }
  sel::product_shape shape;
  ASSERT_FALSE(sel::check_product({{1, 2, 3}, {0, 60, 10}, {0, 60, 10}}, true, &shape, true));
  EXPECT_EQ(shape.total, 0u);  // an empty group empties the product, however large the others
  // The empty group still counts towards the width: 3 + 10 + 10.
  EXPECT_EQ(shape.width, 23);
  ASSERT_FALSE(sel::check_product({{0, 5, 3}, {1, 4, -2}, {1, 10, 6}}, true, &shape));
  // P(5,3) = 60 and C(10,6) = 210; the middle group's m of -2 is taken as 0, which leaves one
  // empty selection and a factor of 1.
  EXPECT_EQ(shape.total, 60u * 210u);
  EXPECT_EQ(shape.groups[1].m, 0);
  EXPECT_EQ(shape.groups[1].count, 1u);
}

}  // namespace
