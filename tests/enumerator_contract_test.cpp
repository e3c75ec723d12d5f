// Calls outside the enumerators' contract: each has a defined result, and none
// may touch memory outside the state and the block (run under AddressSanitizer).
#include <gtest/gtest.h>

#include <climits>
#include <cstddef>
#include <string>
#include <vector>

#include "nmcalc/nmcalc.h"
#include "reference.h"

namespace {

using NM_CALC::tag_FOR_State;
using NM_CALC::tag_NM_State;
using Row = std::vector<unsigned short>;
using Block = std::vector<Row>;
using Tuple = std::vector<unsigned long long>;
using TupleBlock = std::vector<Tuple>;
using SelFn = int (*)(int, int, Block&, tag_NM_State*, int);

struct NamedFn {
  const char* name;
  SelFn fn;
};

const NamedFn kSelectionFns[] = {
    {"pnm", NM_CALC::pnm}, {"pnm_next", NM_CALC::pnm_next}, {"cnm", NM_CALC::cnm}, {"cnm_next", NM_CALC::cnm_next}};
const NamedFn kPermutationFns[] = {{"pnm", NM_CALC::pnm}, {"pnm_next", NM_CALC::pnm_next}};

void expect_same(const tag_NM_State& a, const tag_NM_State& b) {
  EXPECT_EQ(a.vec_index, b.vec_index);
  EXPECT_EQ(a.vec_used, b.vec_used);
  EXPECT_EQ(a.depth, b.depth);
  EXPECT_EQ(a.finished, b.finished);
}

void expect_same(const tag_FOR_State& a, const tag_FOR_State& b) {
  EXPECT_EQ(a.vec_digit, b.vec_digit);
  EXPECT_EQ(a.vec_init, b.vec_init);
  EXPECT_EQ(a.depth, b.depth);
  EXPECT_EQ(a.finished, b.finished);
}

// A block that a next call could write into, so that a call which ought to do
// nothing has every chance to write.
Block roomy_block() { return Block(8, Row(8, 0xABCD)); }

// Returns 0 and leaves block and state as they were.
void expect_rejected(SelFn fn, int n, int m, tag_NM_State st, int limit) {
  Block block = roomy_block();
  const Block block_before = block;
  const tag_NM_State st_before = st;
  EXPECT_EQ(fn(n, m, block, &st, limit), 0);
  EXPECT_EQ(block, block_before);
  expect_same(st, st_before);
}

struct BadParams {
  int n;
  int m;
};

TEST(OutsideContract, BadParametersOnAFreshStateAreRejected) {
  // Fields that a start would overwrite, so any start shows.
  tag_NM_State fresh;
  fresh.depth = 5;
  fresh.finished = true;
  const BadParams for_all[] = {
      {4, -1}, {0, -3}, {4, INT_MIN}, {0, 1}, {0, 3}, {65537, 1}, {65537, 0}, {INT_MAX, 2},
  };
  for (const NamedFn& f : kSelectionFns) {
    for (const BadParams& p : for_all) {
      for (int limit : {0, 2}) {
        SCOPED_TRACE(std::string(f.name) + "(" + std::to_string(p.n) + ", " + std::to_string(p.m) + ") limit " +
                     std::to_string(limit));
        expect_rejected(f.fn, p.n, p.m, fresh, limit);
      }
    }
  }
  // More positions than elements has no free index to fill for permutations.
  const BadParams for_permutations[] = {{3, 4}, {1, 2}, {4, 65536}, {-2, 0}};
  for (const NamedFn& f : kPermutationFns) {
    for (const BadParams& p : for_permutations) {
      SCOPED_TRACE(std::string(f.name) + "(" + std::to_string(p.n) + ", " + std::to_string(p.m) + ")");
      expect_rejected(f.fn, p.n, p.m, fresh, 0);
    }
  }
}

TEST(OutsideContract, MoreThanTheElementsIsAnEmptyCombinationListing) {
  for (SelFn fn : {NM_CALC::cnm, NM_CALC::cnm_next}) {
    for (int limit : {-1, 0, 1, 3}) {
      tag_NM_State st;
      Block block = roomy_block();
      const Block before = block;
      EXPECT_EQ(fn(3, 4, block, &st, limit), 0);
      EXPECT_EQ(block, before);
      EXPECT_TRUE(st.finished);
      EXPECT_EQ(st.depth, -1);
      EXPECT_EQ(st.vec_used, Row(3, 0));
      EXPECT_EQ(fn(3, 4, block, &st, limit), 0);
    }
  }
}

TEST(OutsideContract, FreshStateWithLeftoversIsRejected) {
  tag_NM_State st;
  st.vec_index = {1, 2};
  for (const NamedFn& f : kSelectionFns) {
    SCOPED_TRACE(f.name);
    expect_rejected(f.fn, 4, 2, st, 2);
  }
  tag_FOR_State ft;
  ft.vec_digit = {1};
  const unsigned long long radix[] = {3};
  for (bool next : {false, true}) {
    TupleBlock block(4, Tuple(2, 7));
    const TupleBlock before = block;
    tag_FOR_State copy = ft;
    EXPECT_EQ(next ? NM_CALC::fnm_next(radix, 1, block, &copy, 2) : NM_CALC::fnm(radix, 1, block, &copy, 2), 0);
    EXPECT_EQ(block, before);
    expect_same(copy, ft);
  }
}

// A started state carries n and m in its vector sizes; other values are refused.
TEST(OutsideContract, ParametersChangedOnAStartedStateAreRejected) {
  const BadParams changed[] = {{5, 2}, {3, 2}, {4, 3}, {4, 1}, {4, 0}, {2, 4}};
  for (const NamedFn& f : kSelectionFns) {
    const bool combination = f.fn == NM_CALC::cnm || f.fn == NM_CALC::cnm_next;
    tag_NM_State st;
    // Both pairs stand on [0, 3] after this: next to write, or the look-ahead.
    Block first;
    ASSERT_EQ((combination ? NM_CALC::cnm : NM_CALC::pnm)(4, 2, first, &st, 2), 2);
    for (const BadParams& p : changed) {
      SCOPED_TRACE(std::string(f.name) + "(" + std::to_string(p.n) + ", " + std::to_string(p.m) + ")");
      expect_rejected(f.fn, p.n, p.m, st, 2);
    }
    // The refused calls did not disturb the walk: it goes on where it stood.
    Block rest = roomy_block();
    EXPECT_EQ((combination ? NM_CALC::cnm_next : NM_CALC::pnm_next)(4, 2, rest, &st, 1), 1);
    EXPECT_EQ(Row(rest[0].begin(), rest[0].begin() + 2), (Row{0, 3}));
  }

  const unsigned long long radix[] = {2, 3, 4};
  tag_FOR_State ft;
  TupleBlock tb;
  ASSERT_EQ(NM_CALC::fnm(radix, 2, tb, &ft, 2), 2);
  for (int count : {1, 3, 0}) {
    for (bool next : {false, true}) {
      SCOPED_TRACE("count " + std::to_string(count));
      TupleBlock block(4, Tuple(4, 7));
      const TupleBlock before = block;
      const tag_FOR_State st_before = ft;
      EXPECT_EQ(next ? NM_CALC::fnm_next(radix, count, block, &ft, 2) : NM_CALC::fnm(radix, count, block, &ft, 2), 0);
      EXPECT_EQ(block, before);
      expect_same(ft, st_before);
    }
  }
}

TEST(OutsideContract, NegativeTupleCountIsRejected) {
  const unsigned long long radix[] = {2, 2};
  for (bool next : {false, true}) {
    for (int count : {-1, INT_MIN}) {
      tag_FOR_State st;
      st.depth = 3;
      const tag_FOR_State st_before = st;
      TupleBlock block(3, Tuple(2, 9));
      const TupleBlock before = block;
      EXPECT_EQ(next ? NM_CALC::fnm_next(radix, count, block, &st, 0) : NM_CALC::fnm(radix, count, block, &st, 0), 0);
      EXPECT_EQ(block, before);
      expect_same(st, st_before);
    }
  }
}

// A next call that runs out of block stops there; the result it could not
// write is the first one the following call writes, so a walk over short
// blocks still lists everything once, in order.
TEST(OutsideContract, NextCallOnTooFewRowsStopsAndResumes) {
  struct Case {
    const char* name;
    SelFn next;
    int n;
    std::vector<Row> ref;
    bool lookahead;
  };
  const Case cases[] = {
      {"pnm_next", NM_CALC::pnm_next, 4, nmcalc_ref::permutations(4, 2), false},
      {"cnm_next", NM_CALC::cnm_next, 5, nmcalc_ref::combinations(5, 2), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    constexpr int kLimit = 3;
    tag_NM_State st;
    std::vector<Row> listed;
    // Row counts per call: none, fewer than counted, one short of the
    // look-ahead (for combinations), then enough.
    for (std::size_t rows : {0u, 2u, 3u, 3u, 4u, 4u, 4u, 4u, 4u}) {
      Block block(rows, Row(2, 0xFFFF));
      const int got = c.next(c.n, 2, block, &st, kLimit);
      ASSERT_GE(got, 0);
      ASSERT_LE(static_cast<std::size_t>(got), rows);
      ASSERT_EQ(block.size(), rows);
      for (int i = 0; i < got; ++i) listed.push_back(block[i]);
      if (st.finished) break;
      // A stop for want of rows leaves the state, complete, on the unwritten result.
      const bool out_of_rows = static_cast<std::size_t>(got) == rows && (c.lookahead || got < kLimit);
      if (!out_of_rows) continue;
      ASSERT_EQ(st.depth, 2);
      EXPECT_EQ(st.vec_index, c.ref[listed.size()]);
    }
    EXPECT_TRUE(st.finished);
    EXPECT_EQ(listed, c.ref);
  }

  const unsigned long long radix[] = {2, 3};
  const std::vector<Tuple> ref = nmcalc_ref::tuples({2, 3});
  tag_FOR_State ft;
  std::vector<Tuple> listed;
  for (std::size_t rows : {0u, 1u, 2u, 0u, 4u, 4u}) {
    TupleBlock block(rows, Tuple(2, 9));
    const int got = NM_CALC::fnm_next(radix, 2, block, &ft, 2);
    ASSERT_LE(static_cast<std::size_t>(got), rows);
    for (int i = 0; i < got; ++i) listed.push_back(block[i]);
    if (ft.finished) break;
  }
  EXPECT_TRUE(ft.finished);
  EXPECT_EQ(listed, ref);
}

TEST(OutsideContract, NextCallStopsAtARowShorterThanTheWidth) {
  for (SelFn next : {NM_CALC::pnm_next, NM_CALC::cnm_next}) {
    tag_NM_State st;
    Block block = {Row(3, 0xFFFF), Row(3, 0xFFFF), Row(2, 0xFFFF), Row(3, 0xFFFF)};
    EXPECT_EQ(next(5, 3, block, &st, 0), 2);
    EXPECT_EQ(block[0], (Row{0, 1, 2}));
    EXPECT_EQ(block[1], (Row{0, 1, 3}));
    EXPECT_EQ(block[2], Row(2, 0xFFFF));
    EXPECT_EQ(block[3], Row(3, 0xFFFF));
    EXPECT_EQ(st.depth, 3);
    EXPECT_EQ(st.vec_index, (Row{0, 1, 4}));
    // With proper rows the walk resumes at the selection that did not fit.
    Block good(2, Row(3, 0));
    EXPECT_EQ(next(5, 3, good, &st, 1), 1);
    EXPECT_EQ(good[0], (Row{0, 1, 4}));
  }
  const unsigned long long radix[] = {2, 2, 2};
  tag_FOR_State ft;
  TupleBlock block = {Tuple(3, 9), Tuple(1, 9), Tuple(3, 9)};
  EXPECT_EQ(NM_CALC::fnm_next(radix, 3, block, &ft, 0), 1);
  EXPECT_EQ(block[0], (Tuple{0, 0, 0}));
  EXPECT_EQ(block[1], Tuple(1, 9));
  EXPECT_EQ(block[2], Tuple(3, 9));
  TupleBlock good(1, Tuple(3, 0));
  EXPECT_EQ(NM_CALC::fnm_next(radix, 3, good, &ft, 1), 1);
  EXPECT_EQ(good[0], (Tuple{0, 0, 1}));
}

}  // namespace
