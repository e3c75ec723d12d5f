// Inputs found by the fuzz targets in fuzz/, kept as plain call sequences.
#include <gtest/gtest.h>

#include <vector>

#include "nmcalc/kinds.h"
#include "nmcalc/nmcalc.h"

namespace {

using NM_CALC::tag_FOR_State;
using NM_CALC::tag_NM_State;
using Block = std::vector<std::vector<unsigned short>>;
using SelFn = int (*)(int, int, Block&, tag_NM_State*, int);

// enumerator_fuzz, crash-a59c08a8: cnm(0, 0) appends the one empty selection,
// then cnm_next(0, 0) on the same state (fresh again, since n = 0 leaves
// vec_used empty) and block returned 0 instead of writing it again and
// returning 1. A width-0 result is written into any existing row 0.
TEST(FuzzRegression, NextCallWritesTheEmptySelectionAfterBegin) {
  const struct {
    const char* name;
    SelFn begin;
    SelFn next;
  } kPairs[] = {{"pnm", NM_CALC::pnm, NM_CALC::pnm_next}, {"cnm", NM_CALC::cnm, NM_CALC::cnm_next}};
  for (const auto& pair : kPairs) {
    SCOPED_TRACE(pair.name);
    Block block;
    tag_NM_State state;
    EXPECT_EQ(pair.next(0, 0, block, &state, 1), 0);  // no row to write into
    ASSERT_EQ(pair.begin(0, 0, block, &state, 72), 1);
    ASSERT_EQ(block.size(), 1U);
    for (int call = 0; call < 3; ++call) {
      EXPECT_EQ(pair.next(0, 0, block, &state, 8), 1) << "call " << call;
      EXPECT_EQ(block.size(), 1U);
      EXPECT_TRUE(block[0].empty());
    }
  }
}

// The same fault on a fresh state: whether row 0 owns storage must not matter.
TEST(FuzzRegression, NextCallOnFreshStateWritesEmptyResultIntoEmptyRow) {
  const struct {
    const char* name;
    SelFn next;
    int n;
  } kCases[] = {{"pnm_next", NM_CALC::pnm_next, 0},
                {"pnm_next", NM_CALC::pnm_next, 3},
                {"cnm_next", NM_CALC::cnm_next, 0},
                {"cnm_next", NM_CALC::cnm_next, 3}};
  for (const auto& c : kCases) {
    for (bool reserved : {false, true}) {
      SCOPED_TRACE(::testing::Message() << c.name << " n=" << c.n << (reserved ? " row with storage" : " bare row"));
      Block block(1);
      if (reserved) block[0].reserve(4);
      tag_NM_State state;
      EXPECT_EQ(c.next(c.n, 0, block, &state, 0), 1);
      EXPECT_EQ(block.size(), 1U);
      EXPECT_TRUE(block[0].empty());
      if (c.n > 0) {
        EXPECT_TRUE(state.finished);
      }
    }
  }

  for (bool reserved : {false, true}) {
    SCOPED_TRACE(reserved ? "fnm_next, row with storage" : "fnm_next, bare row");
    std::vector<std::vector<unsigned long long>> tuples(1);
    if (reserved) tuples[0].reserve(4);
    tag_FOR_State state;
    EXPECT_EQ(NM_CALC::fnm_next(nullptr, 0, tuples, &state, 0), 1);
    EXPECT_TRUE(state.finished);
    EXPECT_EQ(NM_CALC::fnm_next(nullptr, 0, tuples, &state, 0), 0);
  }
}

// enumerator_fuzz, timeouts: the random access of MP short of the whole
// multiset counted the completions of every position, also of the one element
// left, so that the one selection of m = 65533 from an element's 65534 copies
// took 13 s a call. Beside it a multiset where that element is left after the
// first position; every selection is checked by rank, unrank and seek.
TEST(FuzzRegression, MultisetOfOneElementLeftTakesItWithoutCounting) {
  const struct {
    const char* name;
    std::vector<int> mult;
    int m;
  } kCases[] = {{"65534 copies of one, m 65533", {65534}, 65533}, {"1, 3 copies, m 3", {1, 3}, 3}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const int n = static_cast<int>(c.mult.size());
    unsigned long long count = 0;
    ASSERT_TRUE(NM_CALC::mpnm_count(c.mult.data(), n, c.m, &count));
    // Listed: the selections in order, each ranked, unranked and sought.
    Block rows;
    tag_NM_State listing;
    ASSERT_EQ(NM_CALC::mpnm(c.mult.data(), n, c.m, rows, &listing, 0), static_cast<int>(count));
    for (unsigned long long k = 0; k < count; ++k) {
      std::vector<unsigned short> sel(static_cast<std::size_t>(c.m), 9);
      ASSERT_TRUE(NM_CALC::mpnm_unrank(c.mult.data(), n, c.m, k, sel.data()));
      EXPECT_EQ(sel, rows[k]);
      unsigned long long back = ~0ULL;
      ASSERT_TRUE(NM_CALC::mpnm_rank(c.mult.data(), n, c.m, rows[k].data(), &back));
      EXPECT_EQ(back, k);
      tag_NM_State state;
      ASSERT_TRUE(NM_CALC::mpnm_seek(c.mult.data(), n, c.m, k, &state));
      EXPECT_EQ(state.vec_index, rows[k]);
    }
  }
}

}  // namespace
