// Random access of MP and MC: count, rank, unrank and seek against brute
// force over a table of small multiset shapes (64 and 128 bits agreeing), and
// multisets of 65535 elements, one value holding nearly all of them, against
// an independent count of two-valued words, each call in well under a second.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <numeric>
#include <string>
#include <vector>

#include "nmcalc/internal/selection.h"
#include "nmcalc/kinds.h"
#include "nmcalc/kinds/mc.h"
#include "nmcalc/kinds/mp.h"
#include "nmcalc/nmcalc.h"

namespace {

namespace km = NM_CALC::kinds_math;
using Row = std::vector<unsigned short>;
using Block = std::vector<Row>;
using u64 = unsigned long long;
using u128 = km::u128;

std::string name(const std::vector<int>& mult, int m) {
  std::string s = "{";
  for (int a : mult) s += std::to_string(a) + ",";
  return s + "} m " + std::to_string(m);
}

// The distinct m-prefixes of the multiset's distinct permutations, which
// std::next_permutation visits in lexicographic order: MP's rows in order.
std::vector<Row> mp_reference(const std::vector<int>& mult, int m) {
  Row all;
  for (std::size_t v = 0; v < mult.size(); ++v) all.insert(all.end(), mult[v], static_cast<unsigned short>(v));
  std::vector<Row> out;
  if (m > static_cast<int>(all.size())) return out;
  do {
    Row r(all.begin(), all.begin() + m);
    if (out.empty() || out.back() != r) out.push_back(r);
  } while (std::next_permutation(all.begin(), all.end()));
  return out;
}

// MC's rows: MP's sorted, without repeats.
std::vector<Row> mc_reference(std::vector<Row> rows) {
  for (Row& r : rows) std::sort(r.begin(), r.end());
  std::sort(rows.begin(), rows.end());
  rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
  return rows;
}

// Shapes where the value of the most copies comes first, last, in the middle
// or ties; copies beyond the positions left; many distinct copy counts.
const std::vector<std::vector<int>> kShapes = {
    {7},          {5, 1},       {1, 5},       {2, 5, 1},       {1, 1, 6},
    {3, 3, 3},    {1, 2, 3, 4}, {4, 3, 2, 1}, {4, 1, 1, 1, 1}, {1, 1, 1, 1, 1, 1, 1},
    {2, 2, 1, 3}, {1, 6, 2},    {6, 1, 1, 2}, {2, 1, 2, 1, 2}};

TEST(MultisetAccess, EveryRowOfSmallShapesAgainstBruteForce) {
  for (const std::vector<int>& mult : kShapes) {
    const int n = static_cast<int>(mult.size());
    const int size = std::accumulate(mult.begin(), mult.end(), 0);
    for (int m = 0; m <= size; ++m) {
      const std::vector<Row> mp = mp_reference(mult, m);
      const std::vector<Row> mc = mc_reference(mp);
      for (bool ordered : {true, false}) {
        const std::vector<Row>& rows = ordered ? mp : mc;
        const std::string what = std::string(ordered ? "MP " : "MC ") + name(mult, m);
        u64 total = 0;
        u128 wide = 0;
        ASSERT_TRUE(ordered ? NM_CALC::mpnm_count(mult.data(), n, m, &total)
                            : NM_CALC::mcnm_count(mult.data(), n, m, &total));
        ASSERT_TRUE(ordered ? km::mp_count<u128>(mult.data(), n, m, &wide)
                            : km::mc_count<u128>(mult.data(), n, m, &wide));
        ASSERT_EQ(total, rows.size()) << what;
        ASSERT_TRUE(wide == total) << what;
        Row got(static_cast<std::size_t>(m) + 1, 0xFFFF);
        Row got128(static_cast<std::size_t>(m) + 1, 0xFFFF);
        for (u64 k = 0; k < total; ++k) {
          const Row& want = rows[k];
          u64 back = ~0ULL;
          u128 back128 = ~u128{0};
          if (ordered) {
            ASSERT_TRUE(NM_CALC::mpnm_unrank(mult.data(), n, m, k, got.data()));
            km::mp_unrank<u128>(mult.data(), n, m, size, wide, k, got128.data());
            ASSERT_TRUE(NM_CALC::mpnm_rank(mult.data(), n, m, want.data(), &back));
            ASSERT_TRUE(km::mp_rank<u128>(mult.data(), n, m, size, wide, want.data(), &back128));
          } else {
            ASSERT_TRUE(NM_CALC::mcnm_unrank(mult.data(), n, m, k, got.data()));
            ASSERT_TRUE(km::mc_unrank<u128>(mult.data(), n, m, size, k, got128.data()));
            ASSERT_TRUE(NM_CALC::mcnm_rank(mult.data(), n, m, want.data(), &back));
            ASSERT_TRUE(km::mc_rank<u128>(mult.data(), n, m, size, want.data(), &back128));
          }
          ASSERT_EQ(Row(got.begin(), got.begin() + m), want) << what << " k " << k;
          ASSERT_EQ(Row(got128.begin(), got128.begin() + m), want) << what << " k " << k << " (128 bits)";
          ASSERT_EQ(got[static_cast<std::size_t>(m)], 0xFFFF) << what << " wrote past m";
          ASSERT_EQ(back, k) << what;
          ASSERT_TRUE(back128 == k) << what << " k " << k << " (128 bits)";
          // A seek stands on row k: the next call lists it and the one after.
          NM_CALC::tag_NM_State st;
          ASSERT_TRUE(ordered ? NM_CALC::mpnm_seek(mult.data(), n, m, k, &st)
                              : NM_CALC::mcnm_seek(mult.data(), n, m, k, &st));
          Block block(2, Row(static_cast<std::size_t>(m)));
          const int listed = ordered ? NM_CALC::mpnm_next(mult.data(), n, m, block, &st, 2)
                                     : NM_CALC::mcnm_next(mult.data(), n, m, block, &st, 2);
          ASSERT_EQ(listed, k + 1 < total ? 2 : 1) << what << " k " << k;
          ASSERT_EQ(block[0], want) << what << " k " << k;
          if (listed == 2) {
            ASSERT_EQ(block[1], rows[k + 1]) << what << " k " << k;
          }
        }
      }
    }
  }
}

// Binary words of length len with at most `zeros` 0s and `ones` 1s, summed
// over the number of 1s; one of the two is small, and so is each C(len, j)'s
// smaller side.
u128 two_valued_count(long long len, long long zeros, long long ones) {
  u128 sum = 0;
  for (long long j = std::max(0LL, len - zeros); j <= std::min(ones, len); ++j) {
    const long long side = std::min(j, len - j);
    u128 c = 1;
    for (long long i = 1; i <= side; ++i) c = c * static_cast<u128>(len - side + i) / static_cast<u128>(i);
    sum += c;
  }
  return sum;
}

// The lexicographic number of a word over {0, 1}: every 1 passes the words
// with a 0 there.
u128 two_valued_rank(const Row& w, long long zeros, long long ones) {
  u128 k = 0;
  const long long len = static_cast<long long>(w.size());
  for (long long i = 0; i < len; ++i) {
    if (w[static_cast<std::size_t>(i)] == 1) {
      if (zeros > 0) k += two_valued_count(len - i - 1, zeros - 1, ones);
      --ones;
    } else {
      --zeros;
    }
  }
  return k;
}

std::string show(u128 x) {
  std::string s;
  do {
    s.insert(s.begin(), static_cast<char>('0' + static_cast<int>(x % 10)));
    x /= 10;
  } while (x != 0);
  return s;
}

// Formerly tens of seconds to minutes per call: one value holding all but a
// few of 65535 elements, below the whole multiset (and past 2^64).
TEST(MultisetAccess, LargeMultisetsOfOneMainValueInBoundedTime) {
  const auto start = std::chrono::steady_clock::now();
  struct Shape {
    std::vector<int> mult;
    int m;
  };
  const Shape shapes[] = {{{65534, 1}, 65534}, {{1, 65534}, 65534}, {{65530, 5}, 65534},
                          {{5, 65530}, 65533}, {{65530, 5}, 65530}, {{65531, 4}, 40000}};
  for (const Shape& s : shapes) {
    const int m = s.m;
    const std::string what = name(s.mult, m);
    const long long size = s.mult[0] + s.mult[1];
    u128 total = 0;
    ASSERT_TRUE(km::mp_count<u128>(s.mult.data(), 2, m, &total)) << what;
    ASSERT_TRUE(total == two_valued_count(m, s.mult[0], s.mult[1])) << what << ": " << show(total);
    const u128 ks[] = {0, 1, total / 3, total / 2 + 12345, total - 2, total - 1, u128{1} << 64};
    Row row(static_cast<std::size_t>(m));
    Row after(static_cast<std::size_t>(m));
    for (u128 k : ks) {
      if (k + 1 >= total) continue;
      km::mp_unrank<u128>(s.mult.data(), 2, m, size, total, k, row.data());
      km::mp_unrank<u128>(s.mult.data(), 2, m, size, total, k + 1, after.data());
      ASSERT_TRUE(two_valued_rank(row, s.mult[0], s.mult[1]) == k) << what << " k " << show(k);
      ASSERT_TRUE(two_valued_rank(after, s.mult[0], s.mult[1]) == k + 1) << what << " k " << show(k + 1);
      u128 back = 0;
      ASSERT_TRUE(km::mp_rank<u128>(s.mult.data(), 2, m, size, total, row.data(), &back)) << what;
      ASSERT_TRUE(back == k) << what << " k " << show(k);
      if (total >> 64 != 0) continue;
      // The 64-bit calls where the count fits, and a seek that lists on.
      Row narrow(static_cast<std::size_t>(m));
      const u64 k64 = static_cast<u64>(k);
      ASSERT_TRUE(NM_CALC::mpnm_unrank(s.mult.data(), 2, m, k64, narrow.data())) << what;
      ASSERT_EQ(narrow, row) << what;
      u64 back64 = 0;
      ASSERT_TRUE(NM_CALC::mpnm_rank(s.mult.data(), 2, m, row.data(), &back64)) << what;
      ASSERT_EQ(back64, k64) << what;
      NM_CALC::tag_NM_State st;
      ASSERT_TRUE(NM_CALC::mpnm_seek(s.mult.data(), 2, m, k64, &st)) << what;
      Block block(2, Row(static_cast<std::size_t>(m)));
      ASSERT_EQ(NM_CALC::mpnm_next(s.mult.data(), 2, m, block, &st, 2), 2) << what;
      ASSERT_EQ(block[0], row) << what;
      ASSERT_EQ(block[1], after) << what;
    }
  }
  // Five values beside the main one: rows in order and ranked back.
  const std::vector<int> six = {1, 1, 65530, 1, 1, 1};
  for (int m : {65534, 65531, 30000}) {
    u128 total = 0;
    ASSERT_TRUE(km::mp_count<u128>(six.data(), 6, m, &total)) << m;
    ASSERT_TRUE((total >> 64) != 0) << m;
    Row prev;
    Row row(static_cast<std::size_t>(m));
    for (u128 k : {u128{0}, u128{1} << 64, (u128{1} << 64) + 1, total / 2, total - 2, total - 1}) {
      km::mp_unrank<u128>(six.data(), 6, m, 65535, total, k, row.data());
      ASSERT_TRUE(prev.empty() || prev < row) << m << " k " << show(k);
      prev = row;
      u128 back = 0;
      ASSERT_TRUE(km::mp_rank<u128>(six.data(), 6, m, 65535, total, row.data(), &back)) << m;
      ASSERT_TRUE(back == k) << m << " k " << show(k);
    }
  }
  // 65536 distinct elements: P's rows.
  const std::vector<int> distinct(65536, 1);
  u64 count = 0;
  u64 p_count = 0;
  ASSERT_TRUE(NM_CALC::mpnm_count(distinct.data(), 65536, 4, &count));
  ASSERT_TRUE(NM_CALC::pnm_count(65536, 4, &p_count));
  ASSERT_EQ(count, p_count);
  for (u64 k : {u64{0}, count / 7, count / 2 + 99, count - 1}) {
    unsigned short got[4];
    unsigned short want[4];
    ASSERT_TRUE(NM_CALC::mpnm_unrank(distinct.data(), 65536, 4, k, got));
    ASSERT_TRUE(NM_CALC::pnm_unrank(65536, 4, k, want));
    ASSERT_EQ(Row(got, got + 4), Row(want, want + 4)) << k;
    u64 back = 0;
    ASSERT_TRUE(NM_CALC::mpnm_rank(distinct.data(), 65536, 4, want, &back));
    ASSERT_EQ(back, k);
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_LT(seconds, 5.0);
}

// 65536 equal elements are one selection for every m, in the layer (64 and
// 128 bits), nmserial and nmcalc/kinds.h; 65536 copies of one of several elements
// stay outside the contract.
TEST(MultisetAccess, OneElementOf65536CopiesIsOneSelection) {
  namespace layer = NM_CALC::internal;
  const std::vector<layer::index_t> classes(65536, 0);
  const int one[] = {65536};
  for (int kind : {static_cast<int>(layer::kind::mp), static_cast<int>(layer::kind::mc)}) {
    const bool ordered = kind == static_cast<int>(layer::kind::mp);
    for (int m : {0, 1, 2, 65535, 65536}) {
      const std::string what = std::string(ordered ? "MP" : "MC") + " m " + std::to_string(m);
      const Row zeros(static_cast<std::size_t>(m), 0);
      layer::selection_group g;
      layer::selection_group wide;
      ASSERT_EQ(layer::check_group(kind, classes.size(), m, &g, false, classes), layer::refusal::none) << what;
      ASSERT_EQ(layer::check_group128(kind, classes.size(), m, &wide, false, classes), layer::refusal::none) << what;
      ASSERT_EQ(g.count, 1u) << what;
      ASSERT_TRUE(wide.count128 == 1) << what;
      Row row(static_cast<std::size_t>(m) + 1, 0xFFFF);
      ASSERT_TRUE(g.ops->unrank(g, 0, row.data())) << what;
      ASSERT_EQ(Row(row.begin(), row.begin() + m), zeros) << what;
      ASSERT_FALSE(g.ops->unrank(g, 1, row.data())) << what;
      u64 k = 9;
      u128 k128 = 9;
      ASSERT_TRUE(g.ops->rank(g, zeros.data(), &k)) << what;
      ASSERT_TRUE(wide.ops->rank128(wide, zeros.data(), &k128)) << what;
      ASSERT_EQ(k, 0u) << what;
      ASSERT_TRUE(k128 == 0) << what;
      // Listed once from the start and from a seek, by the layer and by kinds.h.
      for (int from_seek : {0, 1}) {
        Block block;
        NM_CALC::tag_NM_State st;
        if (from_seek == 1) {
          ASSERT_TRUE(wide.ops->seek128(wide, 0, &st)) << what;
          block.assign(2, Row(static_cast<std::size_t>(m)));
          ASSERT_EQ(g.ops->next(g, block, &st, 0), 1) << what;
        } else {
          ASSERT_EQ(g.ops->begin(g, block, &st, 0), 1) << what;
        }
        ASSERT_EQ(block[0], zeros) << what;
        ASSERT_TRUE(st.finished) << what;
        Block direct;
        NM_CALC::tag_NM_State ds;
        if (from_seek == 1) {
          ASSERT_TRUE(ordered ? NM_CALC::mpnm_seek(one, 1, m, 0, &ds) : NM_CALC::mcnm_seek(one, 1, m, 0, &ds)) << what;
          direct.assign(1, Row(static_cast<std::size_t>(m)));
          ASSERT_EQ(
              ordered ? NM_CALC::mpnm_next(one, 1, m, direct, &ds, 0) : NM_CALC::mcnm_next(one, 1, m, direct, &ds, 0),
              1)
              << what;
        } else {
          ASSERT_EQ(ordered ? NM_CALC::mpnm(one, 1, m, direct, &ds, 0) : NM_CALC::mcnm(one, 1, m, direct, &ds, 0), 1)
              << what;
        }
        ASSERT_EQ(direct[0], zeros) << what;
        ASSERT_TRUE(ds.finished) << what;
      }
    }
  }
  // nmserial, where it was refused as a count past 64 bits.
  using Serial = NM_CALC::nmserial<std::string>;
  for (Serial::enum_function kind : {Serial::FUNC_MPNM, Serial::FUNC_MCNM}) {
    Serial s;
    s.vec_groups = {std::vector<std::string>(65536, "a")};
    s.group_m = {3};
    s.group_type = {kind};
    std::vector<std::vector<std::string>> rows;
    ASSERT_EQ(s.serial_nm_begin(rows), 1u);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0], std::vector<std::string>(3, "a"));
  }
  const int several[] = {65536, 1};
  u64 total = 0;
  EXPECT_FALSE(NM_CALC::mpnm_count(several, 2, 3, &total));
  EXPECT_FALSE(NM_CALC::mcnm_count(several, 2, 3, &total));
}

}  // namespace
