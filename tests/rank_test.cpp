/*
 * Checks that numbering and listing agree: unrank turns a number into a selection or tuple, rank
 * turns it back, and seek sets a state from which begin or next lists the rest. Small sizes are
 * compared with brute-force listings, large ones by round trips, known first and last rows, and
 * nested loops. Permutations and combinations run through the same tests by way of a table of
 * function pointers; tuples call their own functions but share the routine that lists on from a
 * state. Refused calls must leave state and output as they were, so buffers and numbers are filled
 * with known values first.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <limits>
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

// Serves both as the largest number to ask for and as a start value that shows whether a rank was
// written.
constexpr unsigned long long kMax = ~0ULL;
// Marks places that must stay unwritten. It is a possible index only with 65536 elements, and the
// tests that use it as a marker stay far below that.
constexpr unsigned short kSentinel = std::numeric_limits<unsigned short>::max();

enum class Kind { kPermutation, kCombination };

// Permutation and combination functions have the same signatures, so one test body covers both.
// The entries are filled by position in ops_of, and the order there must follow the order here.
struct Ops {
  int (*begin)(int, int, Block&, tag_NM_State*, int);
  int (*next)(int, int, Block&, tag_NM_State*, int);
  bool (*seek)(int, int, unsigned long long, tag_NM_State*);
  bool (*unrank)(int, int, unsigned long long, unsigned short*);
  bool (*rank)(int, int, const unsigned short*, unsigned long long*);
  bool (*count)(int, int, unsigned long long*);
  // True when a call stopped by its limit writes one row more than it counts, the first row of the
  // next call.
  bool lookahead;
  const char* name;
};

Ops ops_of(Kind k) {
  if (k == Kind::kPermutation) {
    return {NM_CALC::pnm,
            NM_CALC::pnm_next,
            NM_CALC::pnm_seek,
            NM_CALC::pnm_unrank,
            NM_CALC::pnm_rank,
            NM_CALC::pnm_count,
            false,
            "P"};
  }
  return {NM_CALC::cnm,
          NM_CALC::cnm_next,
          NM_CALC::cnm_seek,
          NM_CALC::cnm_unrank,
          NM_CALC::cnm_rank,
          NM_CALC::cnm_count,
          true,
          "C"};
}

std::vector<Row> reference(Kind k, int n, int m) {
  return k == Kind::kPermutation ? nmcalc_ref::permutations(n, m) : nmcalc_ref::combinations(n, m);
}

// Two states count as equal when position, used marks, depth and the finished flag all match. The
// vectors are compared whole, so a different length is a difference too.
bool same_state(const tag_NM_State& a, const tag_NM_State& b) {
  return a.vec_index == b.vec_index && a.vec_used == b.vec_used && a.depth == b.depth && a.finished == b.finished;
}

// The same comparison for tuple states, which hold digits and start marks in place of indices and
// used marks.
bool same_state(const tag_FOR_State& a, const tag_FOR_State& b) {
  return a.vec_digit == b.vec_digit && a.vec_init == b.vec_init && a.depth == b.depth && a.finished == b.finished;
}

std::string where(const Ops& o, int n, int m) {
  return std::string(o.name) + "(" + std::to_string(n) + "," + std::to_string(m) + ")";
}

// From a state that stands in front of result `pos`, lists on with one limit,
// the first call by the begin or the next function, and checks every call
// against the brute-force listing: result, rows written (the look-ahead row of
// a combination call included), rows left alone, finished, and the end.
template <class Elem, class State, class Begin, class Next>
void expect_rest(const std::vector<std::vector<Elem>>& ref, std::size_t width, bool lookahead, std::size_t pos,
                 int limit, bool begin_first, State st, Begin begin, Next next) {
  using RowT = std::vector<Elem>;
  const std::size_t total = ref.size();
  std::vector<RowT> block;
  // A next call writes into rows the block already has, so the block is sized beforehand: limit +
  // 1 rows leave room for a look-ahead row, and without a limit all results must fit. A begin call
  // appends and starts from an empty block.
  if (!begin_first) {
    block.assign(limit > 0 ? static_cast<std::size_t>(limit) + 1 : total,
                 RowT(width, std::numeric_limits<Elem>::max()));
  }
  for (int call = 0;; ++call) {
    // Each call before the end must yield at least one result, so more calls than results means a
    // state that no longer advances. Without this bound the loop would not end.
    ASSERT_LE(static_cast<std::size_t>(call), total + 1) << "more calls than results";
    SCOPED_TRACE("call " + std::to_string(call) + " at " + std::to_string(pos));
    // The copy lets the checks below tell rows the call wrote from rows it had to leave alone.
    const std::vector<RowT> before = block;
    // Only the first call can be begin. Later calls use next on the block that begin has made.
    const bool appending = begin_first && call == 0;
    const int got = appending ? begin(block, &st, limit) : next(block, &st, limit);
    const std::size_t left = total - pos;
    // A call after the last result returns 0, changes no row and keeps the state finished. This
    // extra call is the loop's normal way out.
    if (left == 0) {
      EXPECT_EQ(got, 0);
      EXPECT_EQ(block, before);
      EXPECT_TRUE(st.finished);
      return;
    }
    // A call that gets exactly as many results as its limit also ends the listing, so finished
    // must be set in that call and not in the one after.
    const bool ends = limit <= 0 || left <= static_cast<std::size_t>(limit);
    const std::size_t counted = ends ? left : static_cast<std::size_t>(limit);
    // For C(5,2) with 10 results and limit 3, a call at 0 counts 3 and writes 4 rows. The calls at
    // 3 and 6 do the same, and the call at 9 has one result left, writes just that and is
    // finished.
    const std::size_t written = !ends && lookahead ? counted + 1 : counted;
    ASSERT_EQ(got, static_cast<int>(counted));
    EXPECT_EQ(st.finished, ends);
    const std::size_t at = appending ? before.size() : 0;
    // Begin must grow the block by exactly the rows written, while next must keep its size even
    // when it fills only part of it.
    ASSERT_EQ(block.size(), appending ? before.size() + written : before.size());
    for (std::size_t i = 0; i < written; ++i) EXPECT_EQ(block[at + i], ref[pos + i]) << "row " << i;
    for (std::size_t i = at + written; i < block.size(); ++i) EXPECT_EQ(block[i], before[i]) << "row " << i;
    // One wrong row tends to spoil the calls after it, so the walk stops at the first call with a
    // failure.
    if (::testing::Test::HasFailure()) return;
    // Moves by the counted rows only, so the next call has to deliver the look-ahead row again as
    // its own first row.
    pos += counted;
  }
}

// The state a listing leaves in front of result k > 0: a begin call with limit k.
tag_NM_State listed_to(const Ops& o, int n, int m, unsigned long long k) {
  tag_NM_State st;
  Block block;
  // After k results the state stands in front of result k, counting from 0. This cannot be used
  // for k = 0, because a limit of 0 means no limit and would run to the end.
  o.begin(n, m, block, &st, static_cast<int>(k));
  return st;
}

// States a seek must accept whatever they hold: fresh, started on the same
// selections, finished, and started for other parameters.
std::vector<tag_NM_State> seek_sources(const Ops& o, int n, int m) {
  // Entry 0 is the fresh state. The seek test relies on that place when it chooses how many limits
  // to try.
  std::vector<tag_NM_State> out(1);
  Block block;
  tag_NM_State mid;
  // Stopped after one result. Where there is only one selection, as with m = 0, this state is
  // finished as well.
  o.begin(n, m, block, &mid, 1);
  out.push_back(mid);
  tag_NM_State done;
  // Limit 0 lists everything, so this state is finished and a seek has to clear that flag.
  o.begin(n, m, block, &done, 0);
  out.push_back(done);
  tag_NM_State other;
  // Parameters n + 2 and m + 1 leave a state that belongs to more elements and a longer selection,
  // which the seek has to refit.
  o.begin(n + 2, m + 1, block, &other, 2);
  out.push_back(other);
  return out;
}

struct Shape {
  int n;
  int m;
};

// Kept small because the seek test lists the rest from each k under several limits, so its work
// grows at least with the square of the count. C(8,4) has 70 results and is affordable; P(8,4)
// would have 1680.
std::vector<Shape> small_shapes(Kind kind) {
  std::vector<Shape> out;
  for (int n = 1; n <= 5; ++n) {
    for (int m = 0; m <= n; ++m) out.push_back({n, m});
  }
  out.push_back({6, 2});
  if (kind == Kind::kCombination) out.push_back({8, 4});
  return out;
}

TEST(SelectionRank, UnrankAndRankFollowTheBruteForceListing) {
  for (Kind kind : {Kind::kPermutation, Kind::kCombination}) {
    const Ops o = ops_of(kind);
    // Starts at n = 0, where there is one selection, the empty one, and reaches P(8,8) with 40320.
    for (int n = 0; n <= 8; ++n) {
      for (int m = 0; m <= n; ++m) {
        SCOPED_TRACE(where(o, n, m));
        const std::vector<Row> ref = reference(kind, n, m);
        unsigned long long total = 0;
        ASSERT_TRUE(o.count(n, m, &total));
        ASSERT_EQ(total, ref.size());
        for (unsigned long long k = 0; k < total; ++k) {
          // One place more than the selection needs: if unrank wrote past m, the marker at the end
          // would be gone.
          Row sel(static_cast<std::size_t>(m) + 1, kSentinel);
          ASSERT_TRUE(o.unrank(n, m, k, sel.data())) << k;
          EXPECT_EQ(sel.back(), kSentinel) << "written past m";
          sel.pop_back();
          ASSERT_EQ(sel, ref[k]) << "unrank " << k;
          unsigned long long back = kMax;
          ASSERT_TRUE(o.rank(n, m, ref[k].data(), &back)) << k;
          ASSERT_EQ(back, k) << "rank";
        }
        Row sel(static_cast<std::size_t>(m), kSentinel);
        // Numbers from the count upwards are refused, and the output keeps its markers, so no
        // partial selection is left behind.
        for (unsigned long long k : {total, total + 1, kMax}) {
          EXPECT_FALSE(o.unrank(n, m, k, sel.data())) << k;
          EXPECT_EQ(sel, Row(static_cast<std::size_t>(m), kSentinel));
        }
      }
    }
  }
}

TEST(SelectionSeek, ListsTheRestAsAListingFromTheStart) {
  for (Kind kind : {Kind::kPermutation, Kind::kCombination}) {
    const Ops o = ops_of(kind);
    for (const Shape& s : small_shapes(kind)) {
      const int n = s.n;
      const int m = s.m;
      SCOPED_TRACE(where(o, n, m));
      const std::vector<Row> ref = reference(kind, n, m);
      const std::size_t total = ref.size();
      const int t = static_cast<int>(total);
      // Made once for each shape and copied before each seek, so that no seek sees what an earlier
      // one left.
      const std::vector<tag_NM_State> sources = seek_sources(o, n, m);
      for (std::size_t k = 0; k < total; ++k) {
        SCOPED_TRACE("seek to " + std::to_string(k));
        for (std::size_t from = 0; from < sources.size(); ++from) {
          SCOPED_TRACE("source state " + std::to_string(from));
          tag_NM_State st = sources[from];
          ASSERT_TRUE(o.seek(n, m, k, &st));
          // Number 0 is left out here because no limit makes a listing stop before its first
          // result; for it only the behaviour is checked below.
          if (k > 0) {
            // Not only the behaviour: the very state a listing leaves there.
            EXPECT_TRUE(same_state(st, listed_to(o, n, m, k)));
          }
          // Beyond a few limits only the fresh source, to keep the run short.
          const std::vector<int> limits =
              from == 0 ? std::vector<int>{-1, 0, 1, 2, 3, 5, t - 1, t} : std::vector<int>{1, 3};
          // The limits -1 and 0 both mean no limit. For k = 0, limit t ends exactly on the last
          // result and limit t - 1 leaves one over when there are several.
          for (int limit : limits) {
            for (bool begin_first : {true, false}) {
              SCOPED_TRACE("limit " + std::to_string(limit) + (begin_first ? ", begin" : ", next"));
              // The state goes in by value, so each limit and each way to begin starts from the
              // same seek result.
              expect_rest(
                  ref, static_cast<std::size_t>(m), o.lookahead, k, limit, begin_first, st,
                  [&](Block& b, tag_NM_State* p, int l) { return o.begin(n, m, b, p, l); },
                  [&](Block& b, tag_NM_State* p, int l) { return o.next(n, m, b, p, l); });
              if (HasFailure()) return;
            }
          }
        }
      }
    }
  }
}

// n = 0: the enumerators keep such a state fresh and list the empty selection
// at every call; a seek to it leaves the state the same way.
TEST(SelectionSeek, NoElements) {
  for (Kind kind : {Kind::kPermutation, Kind::kCombination}) {
    const Ops o = ops_of(kind);
    tag_NM_State st;
    Block block;
    // Starts the state on P(3,1) or C(3,1) first, so the seek has something to clear before the
    // state can equal a fresh one.
    o.begin(3, 1, block, &st, 1);
    ASSERT_TRUE(o.seek(0, 0, 0, &st));
    EXPECT_TRUE(same_state(st, tag_NM_State{}));
    block.clear();
    // The empty selection counts as one result and adds one row of length 0.
    EXPECT_EQ(o.begin(0, 0, block, &st, 1), 1);
    EXPECT_EQ(block, Block{Row{}});
    EXPECT_FALSE(o.seek(0, 0, 1, &st));
    unsigned long long k = kMax;
    // With m = 0 there is no index to read, so a null pointer is accepted and the number is 0.
    EXPECT_TRUE(o.rank(0, 0, nullptr, &k));
    EXPECT_EQ(k, 0u);
  }
}

struct Refusal {
  Kind kind;
  int n;
  int m;
  unsigned long long k;
  const char* why;
};

TEST(SelectionRefusals, SeekAndUnrankTouchNothing) {
  // P(4,2) = 12 and C(4,2) = 6, so those are the first numbers past the end. The overflow cases
  // ask for k = 0, which shows that the refusal comes from the count and not from k: 21! is about
  // 5.1 * 10^19, above the 64-bit limit of about 1.8 * 10^19.
  const Refusal cases[] = {
      {Kind::kPermutation, 4, 2, 12, "k at the count"},
      {Kind::kPermutation, 4, 2, 13, "k past the count"},
      {Kind::kPermutation, 4, 2, kMax, "k far past the count"},
      {Kind::kCombination, 4, 2, 6, "k at the count"},
      {Kind::kCombination, 4, 2, kMax, "k far past the count"},
      {Kind::kPermutation, 30, 20, 0, "P(30,20) does not fit"},
      {Kind::kPermutation, 21, 21, 0, "21! does not fit"},
      {Kind::kCombination, 70, 35, 0, "C(70,35) does not fit"},
      {Kind::kCombination, 68, 34, 0, "C(68,34) does not fit"},
      {Kind::kPermutation, 3, 4, 0, "m > n"},
      {Kind::kCombination, 3, 4, 0, "m > n: no selection"},
      {Kind::kCombination, 0, 1, 0, "n = 0 with m > 0"},
      {Kind::kPermutation, 4, -1, 0, "negative m"},
      {Kind::kCombination, -2, 0, 0, "negative n"},
      {Kind::kPermutation, 65537, 1, 0, "more elements than indices"},
      {Kind::kCombination, 65537, 1, 0, "more elements than indices"},
  };
  for (const Refusal& c : cases) {
    const Ops o = ops_of(c.kind);
    SCOPED_TRACE(where(o, c.n, c.m) + ": " + c.why);
    tag_NM_State st;
    Block block;
    // The state is under way on other parameters, so a refused seek that had already reset part of
    // it would show in the comparison.
    o.begin(5, 2, block, &st, 3);
    const tag_NM_State before = st;
    EXPECT_FALSE(o.seek(c.n, c.m, c.k, &st));
    EXPECT_TRUE(same_state(st, before));
    Row sel(25, kSentinel);
    EXPECT_FALSE(o.unrank(c.n, c.m, c.k, sel.data()));
    EXPECT_EQ(sel, Row(25, kSentinel));
  }
  // A count that does not fit refuses the rank of its first selection too.
  Row ascending(35);
  // The values 0, 1, 2 and so on are a valid first selection for both calls below, so only the
  // count can be the reason for the refusal.
  for (unsigned short i = 0; i < 35; ++i) ascending[i] = i;
  unsigned long long k = 7;
  EXPECT_FALSE(NM_CALC::pnm_rank(30, 20, ascending.data(), &k));
  EXPECT_FALSE(NM_CALC::cnm_rank(70, 35, ascending.data(), &k));
  EXPECT_EQ(k, 7u);
}

// There is no m here: the length of the selection is taken as m, so a row longer than n is itself
// a case.
struct BadSelection {
  Kind kind;
  int n;
  Row sel;
  const char* why;
};

TEST(SelectionRefusals, RankOfWhatIsNoSelection) {
  // For permutations the order is free but an index may appear once only; combinations must also
  // ascend strictly. Each case breaks one of these rules or the bounds on index and length, some
  // of them only at the last place, so a check that stops early would miss it.
  const BadSelection cases[] = {
      {Kind::kPermutation, 4, {1, 1}, "repeated index"}, {Kind::kPermutation, 5, {0, 3, 2, 3}, "repeated index, apart"},
      {Kind::kPermutation, 4, {0, 4}, "index = n"},      {Kind::kPermutation, 4, {kSentinel, 0}, "index far past n"},
      {Kind::kPermutation, 3, {0, 1, 2, 0}, "m > n"},    {Kind::kCombination, 4, {1, 1}, "repeated index"},
      {Kind::kCombination, 4, {2, 1}, "descending"},     {Kind::kCombination, 5, {0, 3, 2}, "not ascending at the end"},
      {Kind::kCombination, 4, {2, 4}, "index = n"},      {Kind::kCombination, 3, {0, 1, 2, 3}, "m > n"},
  };
  for (const BadSelection& c : cases) {
    const Ops o = ops_of(c.kind);
    const int m = static_cast<int>(c.sel.size());
    SCOPED_TRACE(where(o, c.n, m) + ": " + c.why);
    unsigned long long k = 7;
    EXPECT_FALSE(o.rank(c.n, m, c.sel.data(), &k));
    // The 7 from before the call must survive: a rank that fails partway must not leave a partial
    // sum.
    EXPECT_EQ(k, 7u);
  }
}

// Large listings: round trips at the start, middle and end, the ends known,
// and a listing from a seek that meets unrank row by row.
TEST(SelectionRank, LargeRoundTrips) {
  struct Case {
    Kind kind;
    int n;
    int m;
  };
  // clang-format off
  const Case cases[] = {
      {Kind::kCombination, 64, 32},
      {Kind::kCombination, 67, 33},  // the largest C(n, n/2) that fits
      {Kind::kCombination, 65536, 65535},
      {Kind::kCombination, 65536, 3},
      {Kind::kCombination, 100, 5},    // walked value by value
      {Kind::kCombination, 1000, 4},   // searched position by position
      {Kind::kCombination, 65536, 65533},
      {Kind::kPermutation, 16, 5},
      {Kind::kPermutation, 16, 16},  // the widest free list kept in nibbles
      {Kind::kPermutation, 17, 6},
      {Kind::kPermutation, 64, 7},
      {Kind::kPermutation, 65, 7},
      {Kind::kPermutation, 20, 10},
      {Kind::kPermutation, 20, 20},  // 20!
      {Kind::kPermutation, 65536, 4},
  };
  // clang-format on
  for (const Case& c : cases) {
    const Ops o = ops_of(c.kind);
    SCOPED_TRACE(where(o, c.n, c.m));
    unsigned long long total = 0;
    ASSERT_TRUE(o.count(c.n, c.m, &total));
    const std::size_t m = static_cast<std::size_t>(c.m);
    // The two ends are known without a listing. The first selection is 0 to m - 1 for both kinds;
    // the last is 15, 14, 13, 12, 11 for P(16,5) and 34 to 66 for C(67,33).
    Row first(m);
    Row last(m);
    for (std::size_t i = 0; i < m; ++i) {
      first[i] = static_cast<unsigned short>(i);
      last[i] = static_cast<unsigned short>(c.kind == Kind::kPermutation ? c.n - 1 - static_cast<int>(i)
                                                                         : c.n - c.m + static_cast<int>(i));
    }
    Row sel(m);
    ASSERT_TRUE(o.unrank(c.n, c.m, 0, sel.data()));
    EXPECT_EQ(sel, first);
    ASSERT_TRUE(o.unrank(c.n, c.m, total - 1, sel.data()));
    EXPECT_EQ(sel, last);
    // Numbers in order give selections in lexicographic order.
    Row next(m);
    // (A combination of 65536 elements walks all of them: fewer samples there.)
    const unsigned long long samples = c.n > 1000 ? 37 : 997;
    // The added 1 keeps the step above zero and the number of samples within the chosen limit. For
    // C(65536,65535), with 65536 selections, the step is 65536 / 37 + 1 = 1772. The condition on k
    // + 1 keeps the second unrank inside the listing.
    for (unsigned long long k = 0; k + 1 < total; k += total / samples + 1) {
      ASSERT_TRUE(o.unrank(c.n, c.m, k, sel.data()));
      ASSERT_TRUE(o.unrank(c.n, c.m, k + 1, next.data()));
      // The comparison is strict, so two neighbouring numbers that gave the same selection would
      // fail as well.
      ASSERT_TRUE(std::lexicographical_compare(sel.begin(), sel.end(), next.begin(), next.end())) << k;
      unsigned long long back = kMax;
      ASSERT_TRUE(o.rank(c.n, c.m, next.data(), &back));
      ASSERT_EQ(back, k + 1);
    }
    // Number total - 3 is the last one from which a combination call with limit 2 still has a
    // look-ahead row to write. The smallest total in the table is 65536, so the subtractions do
    // not wrap.
    for (unsigned long long k : {0ULL, 1ULL, total / 3, total / 2, total - 3, total - 2, total - 1}) {
      SCOPED_TRACE("k = " + std::to_string(k));
      ASSERT_TRUE(o.unrank(c.n, c.m, k, sel.data()));
      unsigned long long back = kMax;
      ASSERT_TRUE(o.rank(c.n, c.m, sel.data(), &back));
      EXPECT_EQ(back, k);
      tag_NM_State st;
      ASSERT_TRUE(o.seek(c.n, c.m, k, &st));
      Block block;
      const int got = o.begin(c.n, c.m, block, &st, 2);
      // From the last selection only one result is left, hence the minimum: for k = total - 1 the
      // call returns 1.
      EXPECT_EQ(static_cast<unsigned long long>(got), std::min(2ULL, total - k));
      // Runs over the rows in the block, not over the returned count. A combination call from k =
      // 0 returns 2 but leaves three rows, and the third must be selection 2.
      for (std::size_t i = 0; i < block.size(); ++i) {
        ASSERT_TRUE(o.unrank(c.n, c.m, k + i, sel.data()));
        EXPECT_EQ(block[i], sel) << "row " << i;
      }
    }
  }
}

// Many elements, few positions: every pair, and every seventh triple, in the
// order of nested loops.
TEST(SelectionRank, FewOfManyAgainstNestedLoops) {
  struct Case {
    int n;
    int m;
    unsigned long long stride;
  };
  // C(400,2) has 79800 pairs and each is checked. C(170,3) has 804440 triples, so only each
  // seventh is unranked, while the odometer still steps through all of them.
  for (const Case& c : {Case{400, 2, 1}, Case{170, 3, 7}, Case{65536, 1, 1}}) {
    SCOPED_TRACE("C(" + std::to_string(c.n) + "," + std::to_string(c.m) + ")");
    unsigned long long k = 0;
    Row want(static_cast<std::size_t>(c.m));
    Row sel(static_cast<std::size_t>(c.m));
    // An odometer of strictly ascending values, the last fastest.
    for (int i = 0; i < c.m; ++i) want[i] = static_cast<unsigned short>(i);
    for (;;) {
      if (k % c.stride == 0) {
        ASSERT_TRUE(NM_CALC::cnm_unrank(c.n, c.m, k, sel.data())) << k;
        ASSERT_EQ(sel, want) << k;
        unsigned long long back = kMax;
        ASSERT_TRUE(NM_CALC::cnm_rank(c.n, c.m, want.data(), &back));
        ASSERT_EQ(back, k);
      }
      ++k;
      // Position p can rise to n - m + p at most, since larger values must follow it. In C(400,2),
      // after {0, 399} the last place is at its top, so the first is raised and the last restarts
      // just above it: {1, 2}.
      int p = c.m - 1;
      while (p >= 0 && want[p] == c.n - c.m + p) --p;
      // All places are at their top, so that was the last selection. As k was raised before this,
      // it now equals the count.
      if (p < 0) break;
      ++want[p];
      for (int i = p + 1; i < c.m; ++i) want[i] = static_cast<unsigned short>(want[i - 1] + 1);
    }
    EXPECT_FALSE(NM_CALC::cnm_unrank(c.n, c.m, k, sel.data())) << "k = the count";
  }
}

// --- tuples ---

TEST(TupleRank, UnrankRankAndSeekFollowTheBruteForceListing) {
  // Covers no position at all, radix 1 and radix 0 at each end and in the middle. An empty radix
  // list has one tuple, the empty one.
  const std::vector<Tuple> radices = {{},           {1},    {4}, {2, 3},    {3, 1, 2}, {2, 2, 2}, {1, 4, 1},
                                      {3, 1, 2, 2}, {1, 1}, {0}, {3, 0, 2}, {0, 4, 0}, {0, 0}};
  for (const Tuple& radix : radices) {
    SCOPED_TRACE("radices " + testing::PrintToString(radix));
    const int count = static_cast<int>(radix.size());
    const std::vector<Tuple> ref = nmcalc_ref::tuples(radix);
    const std::size_t total = ref.size();
    const int t = static_cast<int>(total);
    // Both lambdas bind the radices and their number, which gives the call shape that expect_rest
    // wants.
    auto begin = [&](TupleBlock& b, tag_FOR_State* p, int l) { return NM_CALC::fnm(radix.data(), count, b, p, l); };
    auto next = [&](TupleBlock& b, tag_FOR_State* p, int l) { return NM_CALC::fnm_next(radix.data(), count, b, p, l); };
    tag_FOR_State started;
    TupleBlock scratch;
    // A state that has listed one tuple. It is used below as a second source for seek and as the
    // state that a refused seek must not change.
    begin(scratch, &started, 1);
    for (std::size_t k = 0; k < total; ++k) {
      SCOPED_TRACE("k = " + std::to_string(k));
      // One digit more than needed, to catch a write past the last position.
      Tuple digits(radix.size() + 1, kMax);
      ASSERT_TRUE(NM_CALC::fnm_unrank(radix.data(), count, k, digits.data()));
      EXPECT_EQ(digits.back(), kMax) << "written past count";
      digits.pop_back();
      EXPECT_EQ(digits, ref[k]);
      unsigned long long back = kMax;
      ASSERT_TRUE(NM_CALC::fnm_rank(radix.data(), count, ref[k].data(), &back));
      EXPECT_EQ(back, k);

      // The result of a seek may not depend on what the state held, so a fresh and a started one
      // must lead to the same listing.
      for (const tag_FOR_State& source : {tag_FOR_State{}, started}) {
        tag_FOR_State st = source;
        ASSERT_TRUE(NM_CALC::fnm_seek(radix.data(), count, k, &st));
        if (k > 0) {
          tag_FOR_State listed;
          TupleBlock b;
          begin(b, &listed, static_cast<int>(k));
          EXPECT_TRUE(same_state(st, listed));
        }
        for (int limit : {-1, 0, 1, 2, 3, t - 1, t}) {
          for (bool begin_first : {true, false}) {
            SCOPED_TRACE("limit " + std::to_string(limit) + (begin_first ? ", begin" : ", next"));
            // Look-ahead is false: a tuple call writes exactly the rows it counts.
            expect_rest(ref, radix.size(), false, k, limit, begin_first, st, begin, next);
            if (HasFailure()) return;
          }
        }
      }
    }
    // From here the numbers lie outside the listing, so neither the started state nor the digits,
    // all 5, may change.
    tag_FOR_State st = started;
    Tuple digits(radix.size(), 5);
    for (unsigned long long k :
         {static_cast<unsigned long long>(total), static_cast<unsigned long long>(total) + 1, kMax}) {
      EXPECT_FALSE(NM_CALC::fnm_seek(radix.data(), count, k, &st));
      EXPECT_TRUE(same_state(st, started));
      EXPECT_FALSE(NM_CALC::fnm_unrank(radix.data(), count, k, digits.data()));
      EXPECT_EQ(digits, Tuple(radix.size(), 5));
    }
  }
}

// A product beyond 2^64 still has exact tuple numbers below 2^64; only a rank
// that does not fit is refused.
TEST(TupleRank, ProductsBeyond64Bits) {
  // The product is 2^65, so each 64-bit number belongs to a tuple and even the largest is
  // accepted.
  const Tuple radix = {1ULL << 32, 1ULL << 32, 2};
  unsigned long long k = kMax;
  Tuple digits(3);
  ASSERT_TRUE(NM_CALC::fnm_unrank(radix.data(), 3, k, digits.data()));
  // Digits come from the last position up. 2^64 - 1 leaves 1 modulo 2 and 2^63 - 1 to go on with;
  // that leaves 2^32 - 1 modulo 2^32 and 2^31 - 1 for the first digit.
  EXPECT_EQ(digits, (Tuple{(1ULL << 31) - 1, (1ULL << 32) - 1, 1}));
  unsigned long long back = 0;
  ASSERT_TRUE(NM_CALC::fnm_rank(radix.data(), 3, digits.data(), &back));
  EXPECT_EQ(back, kMax);

  const Tuple over = {1ULL << 31, 0, 0};  // 2^64
  back = 7;
  // The digits are within their radices, but 2^31 * 2^32 * 2 = 2^64 is one more than 64 bits hold.
  // The rank is refused instead of wrapping to 0.
  EXPECT_FALSE(NM_CALC::fnm_rank(radix.data(), 3, over.data(), &back));
  EXPECT_EQ(back, 7u);

  tag_FOR_State st;
  // Starts at number 2^64 - 2 and lists three tuples, the last of which has number 2^64. The
  // listing carries from digit to digit and goes past the point where rank has to refuse.
  ASSERT_TRUE(NM_CALC::fnm_seek(radix.data(), 3, kMax - 1, &st));
  TupleBlock block;
  EXPECT_EQ(NM_CALC::fnm(radix.data(), 3, block, &st, 3), 3);
  EXPECT_EQ(block,
            (TupleBlock{
                {(1ULL << 31) - 1, (1ULL << 32) - 1, 0}, {(1ULL << 31) - 1, (1ULL << 32) - 1, 1}, {1ULL << 31, 0, 0}}));
}

TEST(TupleRank, Refusals) {
  const Tuple radix = {2, 3, 1};
  unsigned long long k = 7;
  // Each of the three calls has one digit out of range, at the first, middle and last position, so
  // each place is shown to be checked. With radix 1 the digit 1 is already too large.
  EXPECT_FALSE(NM_CALC::fnm_rank(radix.data(), 3, Tuple{2, 0, 0}.data(), &k)) << "digit = radix";
  EXPECT_FALSE(NM_CALC::fnm_rank(radix.data(), 3, Tuple{0, 5, 0}.data(), &k)) << "digit past radix";
  EXPECT_FALSE(NM_CALC::fnm_rank(radix.data(), 3, Tuple{0, 0, 1}.data(), &k)) << "radix 1 has only digit 0";
  EXPECT_EQ(k, 7u);
  Tuple digits(3, 9);
  tag_FOR_State st;
  // A radix of 0 has only the digit 0, as a radix of 1.
  const Tuple zero = {1ULL << 40, 0, 1ULL << 40};
  EXPECT_FALSE(NM_CALC::fnm_rank(zero.data(), 3, Tuple{0, 1, 0}.data(), &k));
  EXPECT_EQ(k, 7u);
  // A negative number of positions is refused by all three functions; the checks after them
  // confirm that number, state and digits are unchanged.
  EXPECT_FALSE(NM_CALC::fnm_rank(radix.data(), -1, digits.data(), &k));
  EXPECT_FALSE(NM_CALC::fnm_unrank(radix.data(), -1, 0, digits.data()));
  EXPECT_FALSE(NM_CALC::fnm_seek(radix.data(), -1, 0, &st));
  EXPECT_TRUE(same_state(st, tag_FOR_State{}));
  EXPECT_EQ(digits, Tuple(3, 9));
}

}  // namespace
