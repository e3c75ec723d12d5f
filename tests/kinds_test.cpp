// R, T, MP and MC against brute force: every small (n, m) and multiplicity
// pattern, listed in blocks of several limits, seeked into at every row,
// ranked and unranked; counts against the P and C counts they reduce to.
#include "nmcalc/kinds.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <mutex>
#include <numeric>
#include <set>
#include <string>
#include <vector>

#include "check_diagnostic.h"
#include "nmcalc/kinds/mc.h"
#include "nmcalc/kinds/mp.h"
#include "nmcalc/nmcalc.h"
#include "nmcalc/parallel.h"
#include "nmcalc/text.h"

namespace {

using NM_CALC::tag_NM_State;
using Row = std::vector<unsigned short>;
using Block = std::vector<Row>;
using u64 = unsigned long long;

// One kind over one shape, its functions bound to it.
struct Case {
  // Printed in failure messages. The digits in the brackets of an MP or MC name are the
  // multiplicities, so MP[21],2 means two copies of element 0, one of element 1, and rows of
  // length 2.
  std::string name;
  // Length of a row. The tests size their buffers from it, because unrank and rank take bare
  // pointers that carry no length.
  int m = 0;
  // begin appends rows to the block it is given, while next overwrites rows from the front and
  // leaves later ones alone. A caller may therefore read just as many rows as the call returned.
  std::function<int(Block&, tag_NM_State*, int)> begin, next;
  std::function<bool(u64, tag_NM_State*)> seek;
  std::function<bool(u64, unsigned short*)> unrank;
  std::function<bool(const unsigned short*, u64*)> rank;
  std::function<bool(u64*)> count;
  // The full listing in order, so expected[k] is the row with number k, and the size is what count
  // must report. Listing, seek, rank and unrank are checked against this one vector.
  std::vector<Row> expected;
};

// Brute force: every sequence of m values below n, in lexicographic order
// (a running number in base n), kept when keep() says so.
std::vector<Row> all_sequences(int n, int m, const std::function<bool(const Row&)>& keep) {
  // With m = 0 the product below stays 1, so the result is one empty row, even for n = 0. That
  // differs from n = 0 with m > 0, where there is no row at all. The kinds must keep the two cases
  // apart.
  std::vector<Row> out;
  if (n == 0 && m > 0) return out;
  u64 total = 1;
  for (int i = 0; i < m; ++i) total *= static_cast<u64>(n);
  for (u64 k = 0; k < total; ++k) {
    Row r(static_cast<std::size_t>(m));
    u64 rest = k;
    // Digits are taken off from the last position, which makes it the fastest changing one and so
    // gives lexicographic order. With n = 3, m = 2, k = 5: 5 % 3 = 2 goes last, the rest 1 goes
    // first, and the row is {1, 2}.
    for (int i = m - 1; i >= 0; --i) {
      r[static_cast<std::size_t>(i)] = static_cast<unsigned short>(rest % static_cast<u64>(n));
      rest /= static_cast<u64>(n);
    }
    if (keep(r)) out.push_back(r);
  }
  return out;
}

// Every way to take m of the multiset's copies one after another (as
// positions in its expansion), read as values; distinct ones, sorted.
std::vector<Row> multiset_reference(const std::vector<int>& mult, int m, bool ordered) {
  // The multiset written out copy by copy: {2, 1} becomes {0, 0, 1}. Permuting positions in it can
  // never use more copies of a value than the multiset holds, so no separate check is needed.
  std::vector<unsigned short> expanded;
  for (std::size_t v = 0; v < mult.size(); ++v)
    expanded.insert(expanded.end(), mult[v], static_cast<unsigned short>(v));
  // The set drops rows that differ just in which copy was taken, and its ordering of vectors is
  // the lexicographic order the listings must follow. For {2, 1} and m = 2 it ends as 00, 01, 10
  // when ordered and as 00, 01 when not.
  std::set<Row> seen;
  const int size = static_cast<int>(expanded.size());
  // Must come before the loop, which reads the first m entries of pos and would run past its end.
  if (m > size) return {};
  std::vector<int> pos(static_cast<std::size_t>(size));
  std::iota(pos.begin(), pos.end(), 0);
  // Runs size! times, 40320 for a size of 8, which is why callers must keep multisets small. For
  // an empty multiset the body still runs once and yields the single empty row of m = 0.
  do {
    Row r;
    for (int i = 0; i < m; ++i) r.push_back(expanded[static_cast<std::size_t>(pos[static_cast<std::size_t>(i)])]);
    // Sorting makes all orders of the same choice equal, so the set keeps one of them, in the
    // ascending form that MC lists.
    if (!ordered) std::sort(r.begin(), r.end());
    seen.insert(r);
  } while (std::next_permutation(pos.begin(), pos.end()));
  return {seen.begin(), seen.end()};
}

// The closures capture n and m by value, since the Case is stored in a long-lived vector and
// outlasts this call. A selection with repetition is kept as its ascending form, hence the
// is_sorted filter.
Case r_case(int n, int m) {
  Case c;
  c.name = "R(" + std::to_string(n) + "," + std::to_string(m) + ")";
  c.m = m;
  c.begin = [=](Block& b, tag_NM_State* s, int l) { return NM_CALC::rnm(n, m, b, s, l); };
  c.next = [=](Block& b, tag_NM_State* s, int l) { return NM_CALC::rnm_next(n, m, b, s, l); };
  c.seek = [=](u64 k, tag_NM_State* s) { return NM_CALC::rnm_seek(n, m, k, s); };
  c.unrank = [=](u64 k, unsigned short* o) { return NM_CALC::rnm_unrank(n, m, k, o); };
  c.rank = [=](const unsigned short* s, u64* k) { return NM_CALC::rnm_rank(n, m, s, k); };
  c.count = [=](u64* o) { return NM_CALC::rnm_count(n, m, o); };
  c.expected = all_sequences(n, m, [](const Row& r) { return std::is_sorted(r.begin(), r.end()); });
  return c;
}

// Every sequence counts, so the filter accepts everything and the listing has n^m rows. T(0, 0)
// has one row and T(0, m) for larger m has none.
Case t_case(int n, int m) {
  Case c;
  c.name = "T(" + std::to_string(n) + "," + std::to_string(m) + ")";
  c.m = m;
  c.begin = [=](Block& b, tag_NM_State* s, int l) { return NM_CALC::tnm(n, m, b, s, l); };
  c.next = [=](Block& b, tag_NM_State* s, int l) { return NM_CALC::tnm_next(n, m, b, s, l); };
  c.seek = [=](u64 k, tag_NM_State* s) { return NM_CALC::tnm_seek(n, m, k, s); };
  c.unrank = [=](u64 k, unsigned short* o) { return NM_CALC::tnm_unrank(n, m, k, o); };
  c.rank = [=](const unsigned short* s, u64* k) { return NM_CALC::tnm_rank(n, m, s, k); };
  c.count = [=](u64* o) { return NM_CALC::tnm_count(n, m, o); };
  c.expected = all_sequences(n, m, [](const Row&) { return true; });
  return c;
}

// The digits are joined without a separator, which stays readable because the patterns built here
// have multiplicities of at most 3.
std::string mult_name(const std::vector<int>& mult) {
  std::string s;
  for (int a : mult) s += std::to_string(a);
  return s;
}

// Here n is the number of distinct elements and not the number of copies, so m may be larger than
// n: {2, 2} has n = 2 and takes m up to 4.
Case mp_case(const std::vector<int>& mult, int m) {
  Case c;
  c.name = "MP[" + mult_name(mult) + "]," + std::to_string(m);
  c.m = m;
  const int n = static_cast<int>(mult.size());
  // The functions keep a pointer into this copy, which the closures own.
  auto mu = std::make_shared<std::vector<int>>(mult);
  // Each lambda copies the shared pointer, so copies of the Case share one array and its address
  // stays the same for as long as any closure lives. Capturing the vector by value would give
  // every copied closure an array of its own.
  c.begin = [=](Block& b, tag_NM_State* s, int l) { return NM_CALC::mpnm(mu->data(), n, m, b, s, l); };
  c.next = [=](Block& b, tag_NM_State* s, int l) { return NM_CALC::mpnm_next(mu->data(), n, m, b, s, l); };
  c.seek = [=](u64 k, tag_NM_State* s) { return NM_CALC::mpnm_seek(mu->data(), n, m, k, s); };
  c.unrank = [=](u64 k, unsigned short* o) { return NM_CALC::mpnm_unrank(mu->data(), n, m, k, o); };
  c.rank = [=](const unsigned short* s, u64* k) { return NM_CALC::mpnm_rank(mu->data(), n, m, s, k); };
  c.count = [=](u64* o) { return NM_CALC::mpnm_count(mu->data(), n, m, o); };
  c.expected = multiset_reference(mult, m, true);
  return c;
}

// Same binding as mp_case with the unordered reference, so each choice of copies appears once, in
// ascending form.
Case mc_case(const std::vector<int>& mult, int m) {
  Case c;
  c.name = "MC[" + mult_name(mult) + "]," + std::to_string(m);
  c.m = m;
  const int n = static_cast<int>(mult.size());
  auto mu = std::make_shared<std::vector<int>>(mult);
  c.begin = [=](Block& b, tag_NM_State* s, int l) { return NM_CALC::mcnm(mu->data(), n, m, b, s, l); };
  c.next = [=](Block& b, tag_NM_State* s, int l) { return NM_CALC::mcnm_next(mu->data(), n, m, b, s, l); };
  c.seek = [=](u64 k, tag_NM_State* s) { return NM_CALC::mcnm_seek(mu->data(), n, m, k, s); };
  c.unrank = [=](u64 k, unsigned short* o) { return NM_CALC::mcnm_unrank(mu->data(), n, m, k, o); };
  c.rank = [=](const unsigned short* s, u64* k) { return NM_CALC::mcnm_rank(mu->data(), n, m, s, k); };
  c.count = [=](u64* o) { return NM_CALC::mcnm_count(mu->data(), n, m, o); };
  c.expected = multiset_reference(mult, m, false);
  return c;
}

// Every multiplicity pattern of up to four distinct elements with up to three
// copies each (sizes up to 8 keep the brute force quick), m from 0 to one
// past the size; R and T for n up to 5 and m up to 5.
std::vector<Case> small_cases() {
  std::vector<Case> out;
  for (int n = 0; n <= 5; ++n) {
    for (int m = 0; m <= 5; ++m) {
      out.push_back(r_case(n, m));
      out.push_back(t_case(n, m));
    }
  }
  // A work list that grows while it is walked: each pattern appends its extensions by one more
  // element, and the loop reaches them later. It starts from the empty multiset, which is itself a
  // case and has a row just for m = 0.
  std::vector<std::vector<int>> patterns = {{}};
  for (std::size_t i = 0; i < patterns.size(); ++i) {
    // A copy and not a reference, because the push_back below may reallocate patterns and leave a
    // reference dangling. The loop uses an index for the same reason.
    const std::vector<int> p = patterns[i];
    if (p.size() == 4) continue;
    for (int a = 1; a <= 3; ++a) {
      std::vector<int> q = p;
      q.push_back(a);
      if (std::accumulate(q.begin(), q.end(), 0) <= 8) patterns.push_back(q);
    }
  }
  for (const std::vector<int>& mult : patterns) {
    const int size = std::accumulate(mult.begin(), mult.end(), 0);
    // m = size + 1 has no selection, so count must succeed with 0 and begin must return 0 with a
    // finished state, which differs from refusing the arguments.
    for (int m = 0; m <= size + 1; ++m) {
      out.push_back(mp_case(mult, m));
      out.push_back(mc_case(mult, m));
    }
  }
  return out;
}

// Built on first use and then shared, so the factorial work of the references is paid once for the
// tests that walk these cases.
const std::vector<Case>& cases() {
  static const std::vector<Case> all = small_cases();
  return all;
}

// A whole listing in blocks of `limit`: a begin call, then next calls on the
// same block; each call returns min(limit, left) and finishes exactly when
// that is all that was left, and the call after the end returns 0.
std::vector<Row> list_in_blocks(const Case& c, int limit, std::string* fault) {
  // A mismatch is reported through fault and not asserted here, since gtest's fatal assertions
  // need a function returning void. The caller checks fault first and the rows after it.
  std::vector<Row> got;
  tag_NM_State st;
  Block block;
  const std::size_t total = c.expected.size();
  int r = c.begin(block, &st, limit);
  for (int call = 0;; ++call) {
    const std::size_t left = total - got.size();
    // An empty listing passes through here too: left and want are both 0, and the begin call must
    // already have set finished.
    const std::size_t want =
        limit > 0 && static_cast<std::size_t>(limit) < left ? static_cast<std::size_t>(limit) : left;
    // finished has to be set together with the last row, not one call later. For six rows and
    // limit 4 the calls give 4 and 2, and the second finishes; with limit 6 the first call does. A
    // negative result turns into a huge number in the cast and fails as well. The early return
    // also keeps a listing that makes no progress from looping forever.
    if (static_cast<std::size_t>(r) != want || st.finished != (want == left)) {
      *fault = "call " + std::to_string(call) + " returned " + std::to_string(r) + ", wanted " + std::to_string(want);
      return got;
    }
    if (call == 0 && block.size() != want) *fault = "begin call appended " + std::to_string(block.size());
    // Just the first r rows belong to this call. After a short last call the rows behind them are
    // still those of the call before.
    for (int i = 0; i < r; ++i) got.push_back(block[static_cast<std::size_t>(i)]);
    if (st.finished) break;
    r = c.next(block, &st, limit);
  }
  // The copy is taken after the end, so that a finished state which returns 0 but still writes
  // into the block is caught.
  Block before = block;
  if (c.next(block, &st, limit) != 0 || block != before) *fault = "a finished state listed more";
  return got;
}

TEST(Kinds, ListingsMatchBruteForceInBlocksOfEveryLimit) {
  for (const Case& c : cases()) {
    u64 total = 0;
    ASSERT_TRUE(c.count(&total)) << c.name;
    ASSERT_EQ(total, c.expected.size()) << c.name;
    // 0 and -1 mean no limit, so the whole listing has to come from the begin call. The others cut
    // it at different places, including limits larger than many of the listings.
    for (int limit : {0, -1, 1, 2, 3, 7}) {
      std::string fault;
      const std::vector<Row> got = list_in_blocks(c, limit, &fault);
      ASSERT_EQ(fault, "") << c.name << " limit " << limit;
      ASSERT_EQ(got, c.expected) << c.name << " limit " << limit;
    }
  }
}

TEST(Kinds, UnrankRankAndSeekAtEveryRow) {
  for (const Case& c : cases()) {
    const u64 total = c.expected.size();
    // One entry longer than a row. The extra 0xFFFF is a guard that unrank must leave as it was,
    // and no listed value can equal it, because n is at most 5 here.
    Row sel(static_cast<std::size_t>(c.m) + 1, 0xFFFF);
    for (u64 k = 0; k < total; ++k) {
      ASSERT_TRUE(c.unrank(k, sel.data())) << c.name << " k " << k;
      ASSERT_EQ(Row(sel.begin(), sel.begin() + c.m), c.expected[k]) << c.name << " k " << k;
      ASSERT_EQ(sel[static_cast<std::size_t>(c.m)], 0xFFFF) << c.name << " wrote past m";
      u64 back = ~0ULL;
      ASSERT_TRUE(c.rank(c.expected[k].data(), &back)) << c.name;
      ASSERT_EQ(back, k) << c.name;
      // A seek from a started state leaves the state that listing up to row
      // k leaves, and the rows from k on follow.
      tag_NM_State st;
      Block block;
      // For a listing of one row this call already finishes the state, so the seek below must also
      // bring a finished state back to life.
      c.begin(block, &st, 1);
      ASSERT_TRUE(c.seek(k, &st)) << c.name << " k " << k;
      // k = 0 is left out because a limit of 0 would list everything instead of nothing. The cap
      // on total is for speed: walking to each k from the start costs a number of rows that grows
      // with the square of total.
      if (k > 0 && total <= 400) {
        tag_NM_State walked;
        Block scratch;
        c.begin(scratch, &walked, static_cast<int>(k));
        ASSERT_EQ(st.vec_index, walked.vec_index) << c.name << " k " << k;
        ASSERT_EQ(st.vec_used, walked.vec_used) << c.name << " k " << k;
        ASSERT_EQ(st.depth, walked.depth) << c.name << " k " << k;
      }
      // A next call writes into rows that exist and have length m, so the block is laid out by
      // hand here instead of by a begin call.
      block.assign(2, Row(static_cast<std::size_t>(c.m)));
      std::vector<Row> rest;
      // At most two calls of two rows, so up to four rows from k on are checked, including the
      // step from one call to the next. Near the end fewer come back, which is why end is capped
      // at total.
      for (int r, calls = 0; calls < 2 && (r = c.next(block, &st, 2)) > 0; ++calls) {
        rest.insert(rest.end(), block.begin(), block.begin() + r);
      }
      const u64 end = k + 4 < total ? k + 4 : total;
      ASSERT_EQ(rest, std::vector<Row>(c.expected.begin() + static_cast<long>(k),
                                       c.expected.begin() + static_cast<long>(end)))
          << c.name << " k " << k;
    }
    // total is the first number without a row. For an empty listing this is number 0, so there
    // even the first row must be refused.
    ASSERT_FALSE(c.unrank(total, sel.data())) << c.name;
    tag_NM_State st;
    ASSERT_FALSE(c.seek(total, &st)) << c.name;
    ASSERT_TRUE(st.vec_used.empty()) << c.name << ": a refused seek touched the state";
  }
}

// Rows that are no selection of the kind are refused by rank.
TEST(Kinds, RankRefusesWhatIsNoSelection) {
  // Element 0 has two copies and element 1 has one, so n = 2 for the multiset calls, while the R
  // and T calls below use n = 3.
  const int mult[] = {2, 1};
  struct Bad {
    const char* what;
    bool ranked;
  };
  u64 k = 0;
  const unsigned short descending[] = {1, 0};
  const unsigned short too_large[] = {0, 3};
  const unsigned short three_zeros[] = {0, 0, 0};
  const unsigned short two_ones[] = {1, 1};
  // The descending row is tried on R and MC alone: order carries meaning in T and MP, where {1, 0}
  // is a proper row.
  const Bad bad[] = {
      {"R descending", NM_CALC::rnm_rank(3, 2, descending, &k)},
      {"R value past n", NM_CALC::rnm_rank(3, 2, too_large, &k)},
      {"T value past n", NM_CALC::tnm_rank(3, 2, too_large, &k)},
      {"MC descending", NM_CALC::mcnm_rank(mult, 2, 2, descending, &k)},
      {"MC more copies than held", NM_CALC::mcnm_rank(mult, 2, 2, two_ones, &k)},
      {"MP more copies than held", NM_CALC::mpnm_rank(mult, 2, 2, two_ones, &k)},
      {"MP value past n", NM_CALC::mpnm_rank(mult, 2, 2, too_large, &k)},
      {"MP m past the size", NM_CALC::mpnm_rank(mult, 2, 3, three_zeros, &k)},
  };
  for (const Bad& b : bad) EXPECT_FALSE(b.ranked) << b.what;
}

// "mississippi" by first occurrence: m, i, s, p with 1, 4, 4, 2 copies. The
// distinct arrangements of its letters as first-occurrence indices, from
// std::next_permutation over the sorted index string.
TEST(Kinds, MississippiArrangements) {
  const std::string word = "mississippi";
  std::string letters;
  std::vector<int> mult;
  Row idx;
  for (char ch : word) {
    // A letter not seen before gets the next index and a count of 0. The second find then succeeds
    // for new and old letters alike, and the count is raised in one place.
    const std::size_t at = letters.find(ch);
    if (at == std::string::npos) {
      letters += ch;
      mult.push_back(0);
    }
    const std::size_t v = letters.find(ch);
    ++mult[v];
    idx.push_back(static_cast<unsigned short>(v));
  }
  ASSERT_EQ(mult, (std::vector<int>{1, 4, 4, 2}));
  // next_permutation stops at the last arrangement and does not wrap back, so it has to start from
  // the sorted one to visit them all. It also skips equal arrangements by itself, and no set is
  // needed.
  std::sort(idx.begin(), idx.end());
  std::vector<Row> expected;
  do expected.push_back(idx);
  while (std::next_permutation(idx.begin(), idx.end()));
  // 11! / (1! 4! 4! 2!) = 39916800 / 1152 = 34650. This checks the reference itself before
  // anything is compared with it.
  ASSERT_EQ(expected.size(), 34650u);

  u64 total = 0;
  ASSERT_TRUE(NM_CALC::mpnm_count(mult.data(), 4, 11, &total));
  EXPECT_EQ(total, 34650u);
  tag_NM_State st;
  Block block;
  std::vector<Row> got;
  // 34650 rows at 4096 a call make eight full blocks and one of 1882, so the last block still
  // holds old rows behind the 1882 new ones. The loop ends on the 0 of the call after it.
  for (int r = NM_CALC::mpnm(mult.data(), 4, 11, block, &st, 4096); r > 0;
       r = NM_CALC::mpnm_next(mult.data(), 4, 11, block, &st, 4096)) {
    got.insert(got.end(), block.begin(), block.begin() + r);
  }
  EXPECT_EQ(got, expected);
  // Both ends of the listing and the two rows around its middle, 34650 / 2 = 17325.
  for (u64 k : {u64{0}, u64{1}, u64{17324}, u64{17325}, u64{34648}, u64{34649}}) {
    Row sel(11);
    ASSERT_TRUE(NM_CALC::mpnm_unrank(mult.data(), 4, 11, k, sel.data()));
    EXPECT_EQ(sel, expected[k]) << k;
    u64 back = 0;
    ASSERT_TRUE(NM_CALC::mpnm_rank(mult.data(), 4, 11, sel.data(), &back));
    EXPECT_EQ(back, k);
  }
}

// With every multiplicity 1 the multiset kinds are P and C; with every one at
// least m they are T and R. Counts agree on both sides of 2^64, refusals
// included, and so do the first and last rows.
TEST(Kinds, CountsAgreeWithTheKindsTheyReduceTo) {
  for (int n = 0; n <= 70; ++n) {
    const std::vector<int> ones(static_cast<std::size_t>(n), 1);
    for (int m = 0; m <= n + 1; ++m) {
      u64 a = 0, b = 0;
      const bool pa = NM_CALC::mpnm_count(ones.data(), n, m, &a);
      // For m above n pnm_count is not asked: b stays 0, and the multiset side must succeed with 0
      // as well.
      const bool pb = m <= n ? NM_CALC::pnm_count(n, m, &b) : true;
      ASSERT_EQ(pa, pb) << "MP/P " << n << "," << m;
      if (pa) {
        ASSERT_EQ(a, b) << "MP/P " << n << "," << m;
      }
      const bool ca = NM_CALC::mcnm_count(ones.data(), n, m, &a);
      // The comma expression stands in for cnm_count with a successful count of 0 when there are
      // no elements to choose from. For other n the call is made even at m = n + 1.
      const bool cb = n == 0 && m > 0 ? (b = 0, true) : NM_CALC::cnm_count(n, m, &b);
      ASSERT_EQ(ca, cb) << "MC/C " << n << "," << m;
      if (ca) {
        ASSERT_EQ(a, b) << "MC/C " << n << "," << m;
      }
    }
  }
  for (int n = 1; n <= 40; ++n) {
    for (int m = 0; m <= 70; ++m) {
      // With m copies of each element no row can run out of copies, so the multiplicities stop
      // mattering. At m = 0 the vector still holds 1s, since a multiplicity of 0 is outside the
      // contract.
      const std::vector<int> many(static_cast<std::size_t>(n), m > 0 ? m : 1);
      u64 a = 0, b = 0;
      const bool ta = NM_CALC::mpnm_count(many.data(), n, m, &a);
      ASSERT_EQ(ta, NM_CALC::tnm_count(n, m, &b)) << "MP/T " << n << "," << m;
      if (ta) {
        ASSERT_EQ(a, b);
      }
      const bool ra = NM_CALC::mcnm_count(many.data(), n, m, &a);
      ASSERT_EQ(ra, NM_CALC::rnm_count(n, m, &b)) << "MC/R " << n << "," << m;
      if (ra) {
        ASSERT_EQ(a, b);
      }
      // The rows probed below are computed from b, which has no meaning when the count did not
      // fit. With n at least 1 a count that fits is at least 1, so b - 1 does not wrap.
      if (!ra) continue;
      Row x(static_cast<std::size_t>(m)), y(static_cast<std::size_t>(m));
      for (u64 k : {u64{0}, b / 2, b - 1}) {
        ASSERT_TRUE(NM_CALC::mcnm_unrank(many.data(), n, m, k, x.data()));
        ASSERT_TRUE(NM_CALC::rnm_unrank(n, m, k, y.data()));
        ASSERT_EQ(x, y) << "MC/R " << n << "," << m << " k " << k;
      }
    }
  }
}

TEST(Kinds, CountsPastSixtyFourBitsAreRefused) {
  struct Edge {
    const char* what;
    bool fits;
    bool expected;
  };
  // Shared by the calls in the table, which look at the returned flag alone. The values that
  // matter are counted again after the loop.
  u64 c = 0;
  const std::vector<int> two_each(40, 2);  // MC over it: coefficients of (1+x+x^2)^40
  const std::vector<int> big = {65535, 65535};
  // The T pairs sit right at the border: 65536^4 is 2^64 exactly, one more than the largest number
  // that fits, and 65535^4 lies just below. R(n, m) is C(n + m - 1, m), so 35 and 33 give C(67,
  // 33). n = 65537 is refused for its size, although its count would fit. The trinomial
  // coefficient fits because all coefficients together sum to 3^40, about 1.2e19, which is below
  // 2^64.
  const Edge edges[] = {
      {"T 2^63", NM_CALC::tnm_count(2, 63, &c), true},
      {"T 2^64", NM_CALC::tnm_count(2, 64, &c), false},
      {"T 65536^4", NM_CALC::tnm_count(65536, 4, &c), false},
      {"T 65535^4", NM_CALC::tnm_count(65535, 4, &c), true},
      {"R C(67,33)", NM_CALC::rnm_count(35, 33, &c), true},
      {"R C(68,34)", NM_CALC::rnm_count(35, 34, &c), false},
      {"R n past 65536", NM_CALC::rnm_count(65537, 1, &c), false},
      {"MC two of 65535: 65536 ways", NM_CALC::mcnm_count(big.data(), 2, 65535, &c), true},
      {"MP two of 65535, all: C(131070, 65535)", NM_CALC::mpnm_count(big.data(), 2, 65536, &c), false},
      {"MP two of 65535, 3 of them: 8", NM_CALC::mpnm_count(big.data(), 2, 3, &c), true},
      {"MC (1+x+x^2)^40 at 40", NM_CALC::mcnm_count(two_each.data(), 40, 40, &c), true},
      {"MP 2x40 copies, all 80", NM_CALC::mpnm_count(two_each.data(), 40, 80, &c), false},
  };
  for (const Edge& e : edges) EXPECT_EQ(e.fits, e.expected) << e.what;
  ASSERT_TRUE(NM_CALC::mpnm_count(big.data(), 2, 3, &c));
  EXPECT_EQ(c, 8u);
  ASSERT_TRUE(NM_CALC::mcnm_count(big.data(), 2, 65535, &c));
  // A row is fixed by how many copies of the first element it holds, 0 to 65535, and the second
  // element fills up the rest.
  EXPECT_EQ(c, 65536u);
}

// The counts and walks are templates on the number type, for row numbers
// past 64 bits: in 128 bits they agree with the 64-bit ones where those fit
// and go on where they do not.
TEST(Kinds, CountsAndWalksIn128Bits) {
  // __extension__ keeps pedantic builds from warning about the non-standard 128-bit type.
  __extension__ using u128 = unsigned __int128;
  namespace km = NM_CALC::kinds_math;
  u128 w = 0;
  ASSERT_TRUE(km::t_count<u128>(2, 100, &w));
  EXPECT_TRUE(w == (u128{1} << 100));
  // 2^128 is one past the largest 128-bit value, so the wide type has the same kind of border as
  // the narrow one.
  EXPECT_FALSE(km::t_count<u128>(2, 128, &w));
  ASSERT_TRUE(km::r_count<u128>(35, 34, &w));  // C(68, 34), past 64 bits
  // C++ has no 128-bit literals, so the expected value is put together from a multiple of 2^64 and
  // a 64-bit remainder.
  EXPECT_TRUE(w == (u128{1} << 64) + 10006297401531025124ULL);
  const std::vector<int> two_each(40, 2);
  u64 narrow = 0;
  ASSERT_TRUE(NM_CALC::mcnm_count(two_each.data(), 40, 40, &narrow));
  ASSERT_TRUE(km::mc_count<u128>(two_each.data(), 40, 40, &w));
  EXPECT_TRUE(w == narrow);
  ASSERT_FALSE(NM_CALC::mpnm_count(two_each.data(), 40, 80, &narrow));
  // Reads just the first 15 entries of two_each, which hold 30 copies, and arranges all of them.
  ASSERT_TRUE(km::mp_count<u128>(two_each.data(), 15, 30, &w));  // 30! / 2^15, past 64 bits
  EXPECT_TRUE(w == (static_cast<u128>(438824046) << 64) + 2246465790381041664ULL);
  const std::vector<int> mult = {1, 4, 4, 2};
  for (u64 k : {u64{0}, u64{12345}, u64{34649}}) {
    unsigned short a[11], b[11];
    ASSERT_TRUE(NM_CALC::mpnm_unrank(mult.data(), 4, 11, k, a));
    // The template is handed numbers the 64-bit function does without: here the 34650 rows of the
    // listing, and in the mc_unrank call below the 80 copies held by forty pairs.
    km::mp_unrank<u128>(mult.data(), 4, 11, 11, 34650, k, b);
    EXPECT_EQ(Row(a, a + 11), Row(b, b + 11)) << k;
    unsigned short c[40], d[40];
    // The factor spreads the three row numbers over a much longer listing than the MP one, up to
    // about 3.5e10.
    ASSERT_TRUE(NM_CALC::mcnm_unrank(two_each.data(), 40, 40, k * 1000003, c));
    ASSERT_TRUE(km::mc_unrank<u128>(two_each.data(), 40, 40, 80, k * 1000003, d));
    EXPECT_EQ(Row(c, c + 40), Row(d, d + 40)) << k;
  }
}

// The protocol of P's pair with these kinds: limits against the rows left.
TEST(Kinds, LimitTable) {
  // R(3, 2): 00 01 02 11 12 22, six rows.
  struct Row_ {
    int limit;
    std::vector<int> results;
  };
  // Every line ends with the 0 of the call after the end. Limits 6 and above give the same result
  // as no limit, and 5 leaves a single row for the second call.
  const Row_ table[] = {
      {1, {1, 1, 1, 1, 1, 1, 0}},
      {2, {2, 2, 2, 0}},
      {4, {4, 2, 0}},
      {5, {5, 1, 0}},
      {6, {6, 0}},
      {7, {6, 0}},
      {0, {6, 0}},
      {-1, {6, 0}},
  };
  for (const Row_& t : table) {
    tag_NM_State st;
    Block block;
    std::vector<int> got = {NM_CALC::rnm(3, 2, block, &st, t.limit)};
    EXPECT_EQ(block.size(), static_cast<std::size_t>(got[0])) << "no look-ahead row";
    while (got.back() > 0) got.push_back(NM_CALC::rnm_next(3, 2, block, &st, t.limit));
    EXPECT_EQ(got, t.results) << "limit " << t.limit;
  }
  // A next call with fewer rows than it may write stops there and goes on later.
  tag_NM_State st;
  Block block;
  ASSERT_EQ(NM_CALC::tnm(2, 2, block, &st, 1), 1);
  // The begin call took 00, so 01, 10 and 11 are left. The second row is then made too short for m
  // = 2 to act as the end of the usable block.
  block.assign(2, Row(2));
  block[1].resize(1);
  // The limit would allow three rows, but the call stops before the short one. The state has to
  // stand on the next unwritten row, or 10 would be lost when the listing goes on.
  EXPECT_EQ(NM_CALC::tnm_next(2, 2, block, &st, 3), 1);
  EXPECT_EQ(block[0], (Row{0, 1}));
  block[1].resize(2);
  // Now the block's two rows are the bound, below the limit of 3. They are also the last two rows,
  // so this call finishes the state.
  EXPECT_EQ(NM_CALC::tnm_next(2, 2, block, &st, 3), 2);
  EXPECT_EQ(block[0], (Row{1, 0}));
  EXPECT_EQ(block[1], (Row{1, 1}));
  EXPECT_TRUE(st.finished);
}

// States that no listing leaves, and arguments outside the contract, get 0
// and leave block and state alone.
TEST(Kinds, OutsideTheContractTouchesNothing) {
  const int mult[] = {2, 2};
  const int zero[] = {0, 2};
  // Runs a begin call with limit 1, so the state it returns has started but has rows left. A
  // finished state would give 0 for its own reason and prove nothing about the edits.
  auto running = [&](auto begin) {
    tag_NM_State st;
    Block b;
    begin(b, &st);
    return st;
  };
  auto mp = [&](Block& b, tag_NM_State* s) { return NM_CALC::mpnm(mult, 2, 3, b, s, 1); };
  auto mc = [&](Block& b, tag_NM_State* s) { return NM_CALC::mcnm(mult, 2, 3, b, s, 1); };
  auto r = [&](Block& b, tag_NM_State* s) { return NM_CALC::rnm(3, 3, b, s, 1); };
  struct Hostile {
    const char* what;
    tag_NM_State st;
    std::function<int(Block&, tag_NM_State*)> next;
  };
  std::vector<Hostile> hostile;
  // Takes the state by value, so an edit cannot leak into the next case, and stores it with the
  // call that must refuse it.
  auto edit = [&](const char* what, tag_NM_State st, auto change, auto next) {
    change(st);
    hostile.push_back({what, st, next});
  };
  auto mp_next = [&](Block& b, tag_NM_State* s) { return NM_CALC::mpnm_next(mult, 2, 3, b, s, 4); };
  auto mc_next = [&](Block& b, tag_NM_State* s) { return NM_CALC::mcnm_next(mult, 2, 3, b, s, 4); };
  auto r_next = [&](Block& b, tag_NM_State* s) { return NM_CALC::rnm_next(3, 3, b, s, 4); };
  edit(
      "MP free count off by one", running(mp), [](tag_NM_State& s) { ++s.vec_used[1]; }, mp_next);
  // The values for n = 2 are 0 and 1, so 2 is the smallest index out of range.
  edit(
      "MP index past n", running(mp), [](tag_NM_State& s) { s.vec_index[2] = 2; }, mp_next);
  edit(
      "MP copies over the multiplicity", running(mp),
      [](tag_NM_State& s) {
        s.vec_index = {0, 0, 0};
        s.vec_used = {0, 0, 2};
      },
      mp_next);
  edit(
      "MC three copies of a double", running(mc),
      [](tag_NM_State& s) {
        s.vec_index = {0, 0, 0};
      },
      mc_next);
  // Two copies of 1 and one of 0 are within the multiplicities, so the order alone makes this row
  // wrong for MC.
  edit(
      "MC descending", running(mc),
      [](tag_NM_State& s) {
        s.vec_index = {1, 0, 1};
      },
      mc_next);
  edit(
      "R descending", running(r),
      [](tag_NM_State& s) {
        s.vec_index = {2, 1, 2};
      },
      r_next);
  edit(
      "R depth below m", running(r), [](tag_NM_State& s) { s.depth = 1; }, r_next);
  edit(
      "R marker size", running(r), [](tag_NM_State& s) { s.vec_used.push_back(0); }, r_next);
  // The state was never started, yet its index is filled. A call must not take it for a fresh
  // state and silently start the listing from the beginning.
  edit(
      "fresh with leftovers", tag_NM_State{},
      [](tag_NM_State& s) {
        s.vec_index = {0, 0, 0};
      },
      r_next);
  // From here on the state is a fresh one and the arguments break the contract: a multiplicity of
  // 0, more elements than an unsigned short can number, or a negative row length.
  hostile.push_back({"multiplicity 0", tag_NM_State{},
                     [&](Block& b, tag_NM_State* s) { return NM_CALC::mpnm(zero, 2, 1, b, s, 0); }});
  hostile.push_back(
      {"n past 65536", tag_NM_State{}, [&](Block& b, tag_NM_State* s) { return NM_CALC::tnm(65537, 1, b, s, 1); }});
  hostile.push_back(
      {"negative m", tag_NM_State{}, [&](Block& b, tag_NM_State* s) { return NM_CALC::rnm(3, -1, b, s, 1); }});
  for (Hostile& h : hostile) {
    // Four rows of the right length give a call that wrongly accepts the state room to write, and
    // 7 is a value that none of these listings contain, so any written row would show.
    Block block(4, Row(3, 7));
    const Block before = block;
    const tag_NM_State st = h.st;
    EXPECT_EQ(h.next(block, &h.st), 0) << h.what;
    EXPECT_EQ(block, before) << h.what;
    EXPECT_EQ(h.st.vec_index, st.vec_index) << h.what;
    EXPECT_EQ(h.st.vec_used, st.vec_used) << h.what;
    EXPECT_EQ(h.st.depth, st.depth) << h.what;
  }
}

using Serial = NM_CALC::nmserial<std::string>;
using Rows = std::vector<std::vector<std::string>>;

// Elements may repeat. R, T, P and C treat equal elements at different positions as different,
// while MP and MC merge them.
struct Group {
  Serial::enum_function kind;
  std::vector<std::string> elems;
  int m;
};

// One group's selections as elements, by brute force: R and T over the
// positions, MP and MC over the distinct elements by first occurrence.
std::vector<std::vector<std::string>> group_reference(const Group& g) {
  const int n = static_cast<int>(g.elems.size());
  std::vector<std::string> distinct;
  std::vector<int> mult;
  for (const std::string& e : g.elems) {
    // A linear search keeps the distinct elements in order of first occurrence, which sets the
    // order of the rows. For a, b, a, c, b the result is a, b, c with multiplicities 2, 2, 1.
    const auto at = std::find(distinct.begin(), distinct.end(), e);
    if (at == distinct.end()) {
      distinct.push_back(e);
      mult.push_back(1);
    } else {
      ++mult[static_cast<std::size_t>(at - distinct.begin())];
    }
  }
  std::vector<Row> idx;
  // Says what the index rows refer to: positions in the group by default, and the merged elements
  // once the switch falls to MP or MC. Using the wrong list would map 2 to a instead of c in the
  // example above.
  const std::vector<std::string>* names = &g.elems;
  switch (g.kind) {
    case Serial::FUNC_RNM:
      idx = all_sequences(n, g.m, [](const Row& r) { return std::is_sorted(r.begin(), r.end()); });
      break;
    case Serial::FUNC_TNM:
      idx = all_sequences(n, g.m, [](const Row&) { return true; });
      break;
    case Serial::FUNC_PNM:
      // A row without repeats is one whose set of values is as large as the row.
      idx = all_sequences(n, g.m,
                          [](const Row& r) { return std::set<unsigned short>(r.begin(), r.end()).size() == r.size(); });
      break;
    case Serial::FUNC_CNM:
      // adjacent_find looks for a neighbour pair that does not ascend. Finding none means strictly
      // ascending, which excludes repeats along with wrong order.
      idx = all_sequences(n, g.m, [](const Row& r) {
        return std::adjacent_find(r.begin(), r.end(), std::greater_equal<>()) == r.end();
      });
      break;
    default:
      idx = multiset_reference(mult, g.m, g.kind == Serial::FUNC_MPNM);
      names = &distinct;
  }
  std::vector<std::vector<std::string>> out;
  for (const Row& r : idx) {
    std::vector<std::string> row;
    for (unsigned short v : r) row.push_back((*names)[v]);
    out.push_back(row);
  }
  return out;
}

std::vector<std::vector<std::string>> product_reference(const std::vector<Group>& groups) {
  // One empty row, the neutral start of a product. Starting with no rows would keep the result
  // empty whatever the groups hold.
  std::vector<std::vector<std::string>> out = {{}};
  for (const Group& g : groups) {
    std::vector<std::vector<std::string>> next;
    // Earlier groups form the outer loop, so the last group changes fastest. A group with m = 0
    // adds one empty tail and keeps the rows as they are, while a group without selections empties
    // the product.
    for (const auto& head : out) {
      for (const auto& tail : group_reference(g)) {
        next.push_back(head);
        next.back().insert(next.back().end(), tail.begin(), tail.end());
      }
    }
    out.swap(next);
  }
  return out;
}

// The three vectors are parallel, one entry per group in each, and have to grow together. It
// appends, so it is meant for an object that has no groups yet.
void configure(Serial& s, const std::vector<Group>& groups) {
  for (const Group& g : groups) {
    s.vec_groups.push_back(g.elems);
    s.group_m.push_back(g.m);
    s.group_type.push_back(g.kind);
  }
}

std::vector<std::vector<Group>> mixed_products() {
  // These have 72, 96, 90 and 8 rows. The last one has a group with m = 0 in the middle, which
  // adds no columns but must still count as one selection.
  return {
      {{Serial::FUNC_MPNM, {"a", "b", "a", "c", "b"}, 3}, {Serial::FUNC_RNM, {"x", "y"}, 3}},
      {{Serial::FUNC_PNM, {"p", "q", "r"}, 2},
       {Serial::FUNC_MCNM, {"s", "s", "t", "s"}, 2},
       {Serial::FUNC_TNM, {"0", "1"}, 3}},
      {{Serial::FUNC_CNM, {"u", "v", "w"}, 2}, {Serial::FUNC_MPNM, {"m", "i", "s", "s", "i"}, 5}},
      {{Serial::FUNC_TNM, {"z", "w"}, 2},
       {Serial::FUNC_RNM, {"e", "f", "g"}, 0},
       {Serial::FUNC_MCNM, {"k", "j", "k"}, 2}},
  };
}

// Products that mix the old kinds and the new, listed by nmserial in batches
// across blocks of every size, by row number and seek, and ranked back.
TEST(KindsInSerial, ProductsMatchBruteForce) {
  for (const std::vector<Group>& groups : mixed_products()) {
    const auto want = product_reference(groups);
    ASSERT_GT(want.size(), 3u);
    for (int block : {1, 2, 5, 65536}) {
      Serial s;
      configure(s, groups);
      s.group_block = block;
      // 7 divides none of the row counts, so each listing ends in a partial batch.
      s.serial_batch = 7;
      Rows rows;
      // Returns the number of rows of the whole product, while rows receives the first batch
      // alone. The next calls return the size of their own batch instead.
      const unsigned long long total = s.serial_nm_begin(rows);
      ASSERT_EQ(total, want.size()) << "block " << block;
      Rows got(rows.begin(), rows.end());
      for (int r; (r = s.serial_nm_next(rows)) > 0;) got.insert(got.end(), rows.begin(), rows.begin() + r);
      ASSERT_EQ(got, want) << "block " << block;
      // Seek into the middle, then from the start again.
      ASSERT_TRUE(s.serial_nm_seek(total / 2, total / 2 + 3));
      const int r = s.serial_nm_next(rows);
      ASSERT_EQ(Rows(rows.begin(), rows.begin() + r),
                Rows(want.begin() + static_cast<long>(total / 2),
                     want.begin() + static_cast<long>(std::min<unsigned long long>(total, total / 2 + 3))));
    }
    // A new object on which serial_nm_begin is never called: count, row and rank have to work from
    // the groups alone.
    Serial s;
    configure(s, groups);
    unsigned long long count = 0;
    ASSERT_TRUE(s.serial_nm_count(&count));
    ASSERT_EQ(count, want.size());
    std::vector<std::string> row;
    for (unsigned long long k = 0; k < count; ++k) {
      ASSERT_TRUE(s.serial_nm_row(k, row));
      ASSERT_EQ(row, want[k]) << k;
      // The row's selections as positions in their groups: the first
      // position of each element.
      std::vector<std::vector<unsigned short>> sels;
      // Runs on through the whole row across the groups, since a row is the groups' selections
      // joined without marks between them.
      std::size_t at = 0;
      for (const Group& g : groups) {
        std::vector<unsigned short> sel;
        for (int j = 0; j < g.m; ++j, ++at) {
          // rank takes positions in the group, not indices into the distinct elements. In a, b, a,
          // c, b the element c is position 3, though it is the third distinct one with index 2.
          sel.push_back(
              static_cast<unsigned short>(std::find(g.elems.begin(), g.elems.end(), row[at]) - g.elems.begin()));
        }
        sels.push_back(sel);
      }
      unsigned long long back = ~0ULL;
      ASSERT_TRUE(s.serial_nm_rank(sels, &back)) << k;
      ASSERT_EQ(back, k);
    }
  }
}

// The row visitor and the batches, on one thread and on more than the rows
// need, list what the brute force lists.
TEST(KindsInSerial, ParallelVisitorAndBatchesMatchBruteForce) {
  for (const std::vector<Group>& groups : mixed_products()) {
    const auto want = product_reference(groups);
    Serial s;
    configure(s, groups);
    s.serial_batch = 3;
    for (int threads : {1, 3, 16}) {
      std::mutex mu;
      std::vector<std::vector<std::string>> rows(want.size()), batched(want.size());
      const unsigned long long visited = NM_CALC::serial_for_each(
          s, 0, ~0ULL,
          [&](unsigned long long k, const NM_CALC::serial_row_view<std::string>& row) {
            // The callback may run on several threads at once. Rows can also arrive in any order,
            // so each is stored under its number k and not appended.
            std::lock_guard<std::mutex> lock(mu);
            rows[k].assign(row.begin(), row.end());
          },
          threads);
      // The end ~0 is cut to the number of rows, and the return value counts what was really
      // visited.
      EXPECT_EQ(visited, want.size());
      EXPECT_EQ(rows, want) << threads << " threads";
      // Starting at row 1 shifts the batches against the start of the product, so k must be the
      // number of the batch's first row in the whole product. Row 0 is filled in by hand
      // afterwards, so that the full vectors can be compared.
      NM_CALC::serial_for_each_batch(
          s, 1, ~0ULL,
          [&](unsigned long long k, const Rows& r, std::size_t n) {
            std::lock_guard<std::mutex> lock(mu);
            for (std::size_t i = 0; i < n; ++i) batched[k + i] = r[i];
          },
          threads);
      batched[0] = want[0];
      EXPECT_EQ(batched, want) << threads << " threads, batches";
    }
  }
}

// Groups too large for a shared table are read through windows that seek:
// ranges far into them agree with serial_nm_row.
TEST(KindsInSerial, LargeGroupsThroughSeekingWindows) {
  std::vector<std::string> forty;
  // Equal elements lie twenty positions apart, so merging them cannot rely on copies being
  // neighbours.
  for (int i = 0; i < 40; ++i) forty.push_back("e" + std::to_string(i % 20));  // twenty elements, two copies each
  std::vector<std::string> thirty;
  for (int i = 0; i < 30; ++i) thirty.push_back("r" + std::to_string(i));
  const std::vector<std::vector<Group>> products = {
      {{Serial::FUNC_RNM, thirty, 7}},
      {{Serial::FUNC_TNM, std::vector<std::string>(thirty.begin(), thirty.begin() + 16), 6}},
      {{Serial::FUNC_MCNM, forty, 20}, {Serial::FUNC_CNM, {"x", "y", "z"}, 1}},
      {{Serial::FUNC_MPNM, forty, 6}},
  };
  for (const std::vector<Group>& groups : products) {
    Serial s;
    configure(s, groups);
    s.group_block = 1000;
    unsigned long long total = 0;
    ASSERT_TRUE(s.serial_nm_count(&total));
    // 4194304 rows at least. The smallest product here with a simple formula is R(30, 7) = C(36,
    // 7) = 8347680.
    ASSERT_GT(total, 4u << 20);
    // The start, a third of the way in, and the last 2500 rows. With blocks of 1000 selections and
    // one group, each range is longer than two blocks and has to cross from one into the next.
    for (unsigned long long first : {0ULL, total / 3, total - 2500}) {
      std::mutex mu;
      std::vector<std::vector<std::string>> rows(2500);
      NM_CALC::serial_for_each(
          s, first, first + 2500,
          [&](unsigned long long k, const NM_CALC::serial_row_view<std::string>& row) {
            std::lock_guard<std::mutex> lock(mu);
            rows[k - first].assign(row.begin(), row.end());
          },
          4);
      std::vector<std::string> want;
      for (unsigned long long k = first; k < first + 2500; ++k) {
        // These products are too long for a full reference list, so the row found directly by its
        // number serves as the expected value.
        ASSERT_TRUE(s.serial_nm_row(k, want));
        ASSERT_EQ(rows[k - first], want) << k;
      }
    }
  }
}

// The text lines of the new kinds, R and T past n and over elements of
// different lengths, against nmserial's rows; R over no elements: no line.
TEST(KindsInText, LinesMatchTheSerialRows) {
  const std::vector<std::vector<Group>> products = {
      {{Serial::FUNC_RNM, {"a", "bbb"}, 4}, {Serial::FUNC_MPNM, {"x", "yy", "x"}, 3}},
      {{Serial::FUNC_TNM, {"0", "12"}, 3}, {Serial::FUNC_MCNM, {"k", "j", "k", "jj"}, 2}},
  };
  for (const std::vector<Group>& groups : products) {
    std::vector<NM_CALC::text_group> tg;
    for (const Group& g : groups) {
      NM_CALC::text_group t;
      t.kind = NM_CALC::internal::kind_of(g.kind)->name;
      t.m = g.m;
      t.elements = g.elems;
      tg.push_back(t);
    }
    std::string want;
    for (const auto& row : product_reference(groups)) {
      // The separator also stands between the last element of one group and the first of the next,
      // so a line does not show where a group ends.
      for (std::size_t i = 0; i < row.size(); ++i) want += (i > 0 ? "," : "") + row[i];
      want += "\n";
    }
    NM_CALC::text_lister l;
    std::string why;
    ASSERT_TRUE(l.configure(tg, ",", "\n", &why)) << why;
    std::vector<char> buf(1 << 16);
    unsigned long long rows = 0;
    ASSERT_TRUE(l.seek(0));
    // The size given to write leaves slack bytes of the buffer free. The row limit is out of
    // reach, so the whole product must come out in this one call for the comparison to hold.
    const std::size_t len = l.write(buf.data(), buf.size() - NM_CALC::text_lister::slack, ~0ULL, &rows);
    EXPECT_EQ(std::string(buf.data(), len), want);
  }
  NM_CALC::text_lister empty;
  std::string why;
  // The second group takes two of no elements, which is a valid set-up with no lines and not a
  // configuration error. count must overwrite the 9 with 0, and seek(0) fails because there is no
  // row 0 to stand on.
  ASSERT_TRUE(empty.configure({{true, 1, {"a"}, ""}, {true, 2, {}, "R"}}, " ", "\n", &why)) << why;
  unsigned long long count = 9;
  ASSERT_TRUE(empty.count(&count));
  EXPECT_EQ(count, 0u);
  EXPECT_FALSE(empty.seek(0));
  NM_CALC::text_lister unknown;
  EXPECT_FALSE(unknown.configure({{true, 1, {"a"}, "Q"}}, " ", "\n", &why));
  EXPECT_NE(why.find("no kind 'Q'"), std::string::npos) << why;
}

// R and T take more elements than the group has; MP and MC, like P and C, do
// not: nmserial's m<=n check stops them. Kinds past the last fail the kind check.
TEST(KindsInSerial, ChecksOfTheNewKinds) {
  Serial ok;
  configure(ok, {{Serial::FUNC_RNM, {"a", "b"}, 5}, {Serial::FUNC_TNM, {"c"}, 3}});
  Rows rows;
  EXPECT_EQ(ok.serial_nm_begin(rows), 6u);
  // R or T over no elements has no selection: the product is empty, and no
  // row has a number (found by fuzzing: serial_nm_row divided by the count).
  for (Serial::enum_function kind : {Serial::FUNC_RNM, Serial::FUNC_TNM}) {
    Serial empty;
    configure(empty, {{Serial::FUNC_PNM, {"p", "q"}, 1}, {kind, {}, 2}});
    Rows none;
    EXPECT_EQ(empty.serial_nm_begin(none), 0u);
    EXPECT_TRUE(none.empty());
    EXPECT_EQ(empty.serial_nm_next(none), 0);
    std::vector<std::string> row;
    EXPECT_FALSE(empty.serial_nm_row(0, row));
    unsigned long long count = 9;
    ASSERT_TRUE(empty.serial_nm_count(&count));
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(NM_CALC::serial_for_each(empty, 0, ~0ULL, [](unsigned long long, const auto&) { ADD_FAILURE(); }), 0u);
  }
  struct Death {
    const char* what;
    std::vector<Group> groups;
    int line;
    const char* condition;
  };
  const Death deaths[] = {
      {"MP m above the multiset's size", {{Serial::FUNC_MPNM, {"a", "a"}, 3}}, 127, "m<=n"},
      {"MC m above the multiset's size", {{Serial::FUNC_MCNM, {"a", "b"}, 3}}, 127, "m<=n"},
      {"the first kind past the last",
       {{static_cast<Serial::enum_function>(NM_CALC::internal::kKindCount), {"a"}, 1}},
       141,
       "false"},
      {"T past 64 bits", {{Serial::FUNC_TNM, {"a", "b"}, 64}}, 0, "selections_fit_64_bits(group_type[g], n, m)"},
  };
  for (const Death& d : deaths) {
    EXPECT_DEATH(
        {
          Serial s;
          configure(s, d.groups);
          Rows r;
          s.serial_nm_begin(r);
        },
        nmcalc_test::check_diagnostic(d.line, d.condition))
        << d.what;
  }
}

}  // namespace
