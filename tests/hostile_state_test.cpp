// States edited by hand between calls, with their sizes kept. A state that no
// listing leaves is turned away untouched; under AddressSanitizer the writes
// that such states used to cause (flags cleared outside vec_used, a shift past
// the free-element bits) would also stop the test. Sound edits are listed on.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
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

struct Pair {
  const char* name;
  SelFn begin;
  SelFn next;
  bool combination;
};

const Pair kPairs[] = {{"pnm", NM_CALC::pnm, NM_CALC::pnm_next, false}, {"cnm", NM_CALC::cnm, NM_CALC::cnm_next, true}};

bool same(const tag_NM_State& a, const tag_NM_State& b) {
  return a.vec_index == b.vec_index && a.vec_used == b.vec_used && a.depth == b.depth && a.finished == b.finished;
}
bool same(const tag_FOR_State& a, const tag_FOR_State& b) {
  return a.vec_digit == b.vec_digit && a.vec_init == b.vec_init && a.depth == b.depth && a.finished == b.finished;
}

// A started state from a real listing: a begin call with limit 2 on n elements, m = 3.
tag_NM_State started(const Pair& p, int n) {
  tag_NM_State st;
  Block block;
  p.begin(n, 3, block, &st, 2);
  return st;
}

struct Edit {
  const char* what;
  std::function<void(tag_NM_State&, int n)> apply;
};

// Every edit makes a state that no listing of either kind leaves.
const Edit kUnsound[] = {
    {"index n in a filled position",
     [](tag_NM_State& s, int n) {
       s.vec_used[s.vec_index[0]] = 0;
       s.vec_index[0] = static_cast<unsigned short>(n);
     }},
    {"index 100 (past 64 free-element bits), flag of the old index left",
     [](tag_NM_State& s, int) { s.vec_index[0] = 100; }},
    {"index 0xFFFF", [](tag_NM_State& s, int) { s.vec_index[s.depth - 1] = 0xFFFF; }},
    {"a filled position's flag cleared", [](tag_NM_State& s, int) { s.vec_used[s.vec_index[0]] = 0; }},
    {"a free element flagged",
     [](tag_NM_State& s, int n) {
       for (int v = n - 1; v >= 0; --v) {
         if (s.vec_used[v] == 0) {
           s.vec_used[v] = 1;
           return;
         }
       }
     }},
    {"a flag of 2", [](tag_NM_State& s, int) { s.vec_used[s.vec_index[0]] = 2; }},
    // [0,1,4] becomes [0,0,4] with 0, 4 and 5 flagged: every index flagged, the flags add up to depth.
    {"a repeated index, flags summing to depth",
     [](tag_NM_State& s, int) {
       s.vec_used[s.vec_index[1]] = 0;
       s.vec_index[1] = s.vec_index[0];
       s.vec_used[5] = 1;
     }},
    {"depth above m", [](tag_NM_State& s, int) { s.depth = 4; }},
    {"depth -1 without finished", [](tag_NM_State& s, int) { s.depth = -1; }},
    {"depth -100", [](tag_NM_State& s, int) { s.depth = -100; }},
    {"depth 0 with the prefix still flagged", [](tag_NM_State& s, int) { s.depth = 0; }},
    {"a finished state with finished cleared",
     [](tag_NM_State& s, int) {
       s.depth = -1;
       std::fill(s.vec_used.begin(), s.vec_used.end(), 0);
     }},
};

TEST(HostileState, UnsoundSelectionStatesAreTurnedAwayUntouched) {
  // 10 elements use the free-element bits of the permutation pair, 100 the flag scan.
  for (const Pair& p : kPairs) {
    for (int n : {10, 100}) {
      for (const Edit& e : kUnsound) {
        for (SelFn fn : {p.begin, p.next}) {
          SCOPED_TRACE(std::string(p.name) + (fn == p.begin ? "" : "_next") + " n=" + std::to_string(n) + ": " +
                       e.what);
          tag_NM_State st = started(p, n);
          ASSERT_FALSE(st.finished);
          ASSERT_EQ(st.depth, 3);
          e.apply(st, n);
          const tag_NM_State before = st;
          Block block(4, Row(3, 0xABCD));
          const Block block_before = block;
          for (int limit : {0, 1, 3}) {
            EXPECT_EQ(fn(n, 3, block, &st, limit), 0) << "limit " << limit;
            EXPECT_EQ(block, block_before);
            EXPECT_TRUE(same(st, before));
          }
        }
      }
    }
  }
}

// Only a combination state is bound to ascend within the values it can still complete.
TEST(HostileState, CombinationPrefixMustAscendWithinItsBounds) {
  struct Case {
    const char* what;
    Row prefix;
    int depth;
  };
  // n = 6, m = 3: position j holds at most 3 + j.
  const Case cases[] = {
      {"descending", {2, 1, 5}, 3},
      {"equal neighbours", {1, 1, 2}, 3},
      {"first position past 3", {4, 5, 0}, 1},
      {"second position past 4", {0, 5, 0}, 2},
  };
  for (const Case& c : cases) {
    for (SelFn fn : {NM_CALC::cnm, NM_CALC::cnm_next}) {
      SCOPED_TRACE(c.what);
      tag_NM_State st;
      st.vec_index = c.prefix;
      st.vec_used.assign(6, 0);
      for (int j = 0; j < c.depth; ++j) st.vec_used[c.prefix[j]] = 1;
      st.depth = c.depth;
      const tag_NM_State before = st;
      Block block(4, Row(3, 0xABCD));
      const Block block_before = block;
      EXPECT_EQ(fn(6, 3, block, &st, 2), 0);
      EXPECT_EQ(block, block_before);
      EXPECT_TRUE(same(st, before));
    }
  }
  // The same prefixes are sound permutation prefixes where they hold no repeat.
  tag_NM_State st;
  st.vec_index = {2, 1, 5};
  st.vec_used = {0, 1, 1, 0, 0, 1};
  st.depth = 3;
  Block block(2, Row(3, 0));
  EXPECT_EQ(NM_CALC::pnm_next(6, 3, block, &st, 2), 2);
  EXPECT_EQ(block, (Block{{2, 1, 5}, {2, 3, 0}}));
}

// A sound edit is a position in the listing: the call writes the completion of
// the prefix first and goes on in order from there, as a listing from the
// start would. Leftovers behind depth carry no meaning and may hold anything.
TEST(HostileState, SoundEditsListOnFromThePrefix) {
  for (const Pair& p : kPairs) {
    SCOPED_TRACE(p.name);
    const int n = 6;
    const std::vector<Row> ref = p.combination ? nmcalc_ref::combinations(n, 3) : nmcalc_ref::permutations(n, 3);
    struct Case {
      Row index;
      int depth;
      Row first_permutation;  // the completion of the prefix
      Row first_combination;
    };
    const Case cases[] = {
        {{1, 0xFFFF, 0xFFFF}, 1, {1, 0, 2}, {1, 2, 3}},
        {{2, 4, 7}, 2, {2, 4, 0}, {2, 4, 5}},
        {{5, 5, 5}, 0, {0, 1, 2}, {0, 1, 2}},
        {{1, 3, 5}, 3, {1, 3, 5}, {1, 3, 5}},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(::testing::PrintToString(c.index) + " depth " + std::to_string(c.depth));
      const Row& first = p.combination ? c.first_combination : c.first_permutation;
      tag_NM_State st;
      st.vec_index = c.index;
      st.vec_used.assign(n, 0);
      for (int j = 0; j < c.depth; ++j) st.vec_used[c.index[j]] = 1;
      st.depth = c.depth;
      const auto it = std::find(ref.begin(), ref.end(), first);
      ASSERT_NE(it, ref.end());
      ASSERT_LT(it + 1, ref.end());
      const std::size_t at = static_cast<std::size_t>(it - ref.begin());
      Block block(3, Row(3, 0));
      const int got = p.next(n, 3, block, &st, 2);
      ASSERT_EQ(got, 2);
      EXPECT_EQ(block[0], ref[at]);
      EXPECT_EQ(block[1], ref[at + 1]);
    }
  }
}

TEST(HostileState, UnsoundTupleStatesAreTurnedAwayUntouched) {
  const unsigned long long radix[] = {2, 3, 4};
  const struct {
    const char* what;
    std::function<void(tag_FOR_State&)> apply;
  } edits[] = {
      {"filled digit at its radix", [](tag_FOR_State& s) { s.vec_digit[1] = 3; }},
      {"filled digit far past its radix", [](tag_FOR_State& s) { s.vec_digit[0] = ~0ULL; }},
      {"depth above count", [](tag_FOR_State& s) { s.depth = 4; }},
      {"depth -1 without finished", [](tag_FOR_State& s) { s.depth = -1; }},
  };
  for (const auto& e : edits) {
    for (bool next : {false, true}) {
      SCOPED_TRACE(std::string(e.what) + (next ? " fnm_next" : " fnm"));
      tag_FOR_State st;
      TupleBlock first;
      ASSERT_EQ(NM_CALC::fnm(radix, 3, first, &st, 5), 5);  // stands on (0,1,1), depth 3
      e.apply(st);
      const tag_FOR_State before = st;
      TupleBlock block(4, Tuple(3, 9));
      const TupleBlock block_before = block;
      EXPECT_EQ(next ? NM_CALC::fnm_next(radix, 3, block, &st, 2) : NM_CALC::fnm(radix, 3, block, &st, 2), 0);
      EXPECT_EQ(block, block_before);
      EXPECT_TRUE(same(st, before));
    }
  }
  // A digit behind depth is a leftover: it is refilled with 0.
  tag_FOR_State st;
  TupleBlock first;
  ASSERT_EQ(NM_CALC::fnm(radix, 3, first, &st, 4), 4);  // stands on (0,1,0) with depth 2
  ASSERT_EQ(st.depth, 2);
  st.vec_digit[2] = 77;
  TupleBlock block(1, Tuple(3, 9));
  EXPECT_EQ(NM_CALC::fnm_next(radix, 3, block, &st, 1), 1);
  EXPECT_EQ(block[0], (Tuple{0, 1, 0}));
}

// A position of radix 0 takes only the digit 0: a started state holding
// another digit there is turned away, and radices changed to 0 under a
// started listing go on as if the position had radix 1.
TEST(HostileState, ZeroRadixTakesOnlyTheDigitZero) {
  const unsigned long long r32[] = {3, 2};
  const unsigned long long r30[] = {3, 0};
  const unsigned long long r02[] = {0, 2};
  tag_FOR_State st;
  TupleBlock block;
  ASSERT_EQ(NM_CALC::fnm(r32, 2, block, &st, 2), 2);  // stands on (1,0), depth 1
  {
    tag_FOR_State edited = st;
    edited.depth = 2;
    edited.vec_digit = {1, 1};
    const tag_FOR_State before = edited;
    const TupleBlock block_before = block;
    EXPECT_EQ(NM_CALC::fnm_next(r30, 2, block, &edited, 2), 0);
    EXPECT_EQ(block, block_before);
    EXPECT_TRUE(same(edited, before));
  }
  {
    tag_FOR_State edited = st;
    const tag_FOR_State before = edited;
    EXPECT_EQ(NM_CALC::fnm_next(r02, 2, block, &edited, 2), 0) << "digit 1 in a position of radix 0";
    EXPECT_TRUE(same(edited, before));
  }
  EXPECT_EQ(NM_CALC::fnm_next(r30, 2, block, &st, 2), 2);
  EXPECT_EQ(block, (TupleBlock{{1, 0}, {2, 0}}));
  EXPECT_TRUE(st.finished);
}

}  // namespace
