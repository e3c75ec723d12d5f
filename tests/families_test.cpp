// D, IC, IP and S against brute force in the library: kinds.h's functions, the
// kind table at 64 and 128 bits, nmserial and serial_for_each. Rows, row
// numbers past 2^64 and the Python and nmlist surfaces: families_test.py.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "nmcalc/internal/selection.h"
#include "nmcalc/kinds.h"
#include "nmcalc/nmcalc.h"
#include "nmcalc/parallel.h"
#include "nmcalc/wide.h"

namespace {

namespace sel = NM_CALC::internal;
using NM_CALC::tag_NM_State;
using Row = std::vector<unsigned short>;
using Block = std::vector<Row>;
using u64 = unsigned long long;
using u128 = sel::u128;
using Serial = NM_CALC::nmserial<std::string>;

// Every sequence of m indices below n in lexicographic order, kept by keep.
std::vector<Row> brute(int n, int m, const std::function<bool(const Row&)>& keep) {
  std::vector<Row> out;
  Row r(static_cast<std::size_t>(m), 0);
  if (n == 0 && m > 0) return out;
  for (;;) {
    if (keep(r)) out.push_back(r);
    int p = m - 1;
    while (p >= 0 && r[static_cast<std::size_t>(p)] == n - 1) r[static_cast<std::size_t>(p--)] = 0;
    if (p < 0) return out;
    ++r[static_cast<std::size_t>(p)];
  }
}

// Each block number at most one above the largest before it, m blocks in all.
bool restricted_growth(const Row& r, int m) {
  int blocks = 0;
  for (unsigned short v : r) {
    if (v > blocks) return false;
    if (v == blocks) ++blocks;
  }
  return blocks == m;
}

int sum_of_parts(const Row& r) {
  int s = 0;
  for (unsigned short v : r) s += v + 1;
  return s;
}

struct Family {
  const char* name;
  Serial::enum_function kind;
  std::function<bool(int, const Row&)> keep;  // n and a row of indices
  int (*begin)(int, int, Block&, tag_NM_State*, int);
  int (*next)(int, int, Block&, tag_NM_State*, int);
  bool (*seek)(int, int, u64, tag_NM_State*);
  bool (*unrank)(int, int, u64, unsigned short*);
  bool (*rank)(int, int, const unsigned short*, u64*);
  bool (*count)(int, int, u64*);
};

const std::vector<Family>& families() {
  static const std::vector<Family> f = {
      {"D", Serial::FUNC_DNM,
       [](int, const Row& r) {
         for (std::size_t i = 0; i < r.size(); ++i) {
           if (r[i] == i) return false;
           for (std::size_t j = 0; j < i; ++j) {
             if (r[j] == r[i]) return false;
           }
         }
         return true;
       },
       NM_CALC::dnm, NM_CALC::dnm_next, NM_CALC::dnm_seek, NM_CALC::dnm_unrank, NM_CALC::dnm_rank, NM_CALC::dnm_count},
      {"IC", Serial::FUNC_ICNM, [](int n, const Row& r) { return sum_of_parts(r) == n; }, NM_CALC::icnm,
       NM_CALC::icnm_next, NM_CALC::icnm_seek, NM_CALC::icnm_unrank, NM_CALC::icnm_rank, NM_CALC::icnm_count},
      {"IP", Serial::FUNC_IPNM,
       [](int n, const Row& r) {
         for (std::size_t i = 1; i < r.size(); ++i) {
           if (r[i] > r[i - 1]) return false;
         }
         return sum_of_parts(r) == n;
       },
       NM_CALC::ipnm, NM_CALC::ipnm_next, NM_CALC::ipnm_seek, NM_CALC::ipnm_unrank, NM_CALC::ipnm_rank,
       NM_CALC::ipnm_count},
  };
  return f;
}

// Every shape up to 7 elements: listed in blocks of several limits, seeked
// into at every row, ranked and unranked, through kinds.h and the kind table
// at both widths.
TEST(Families, EverySmallShapeMatchesBruteForce) {
  for (const Family& f : families()) {
    for (int n = 0; n <= 7; ++n) {
      for (int m = 0; m <= n; ++m) {
        SCOPED_TRACE(std::string(f.name) + " n " + std::to_string(n) + " m " + std::to_string(m));
        const std::vector<Row> want = brute(n, m, [&](const Row& r) { return f.keep(n, r); });
        u64 total = 0;
        ASSERT_TRUE(f.count(n, m, &total));
        ASSERT_EQ(total, want.size());
        for (int limit : {1, 3, 0}) {
          tag_NM_State st;
          Block b;
          std::vector<Row> got;
          int c = f.begin(n, m, b, &st, limit);
          got.insert(got.end(), b.begin(), b.begin() + c);
          while ((c = f.next(n, m, b, &st, limit)) > 0) got.insert(got.end(), b.begin(), b.begin() + c);
          EXPECT_EQ(got, want) << "limit " << limit;
        }
        sel::selection_group g;
        ASSERT_EQ(sel::check_group(static_cast<int>(f.kind), static_cast<std::size_t>(n), m, &g), sel::refusal::none);
        sel::selection_group g128;
        ASSERT_EQ(sel::check_group128(static_cast<int>(f.kind), static_cast<std::size_t>(n), m, &g128),
                  sel::refusal::none);
        for (std::size_t k = 0; k < want.size(); ++k) {
          Row r(static_cast<std::size_t>(m));
          ASSERT_TRUE(f.unrank(n, m, k, r.data()));
          EXPECT_EQ(r, want[k]);
          u64 back = 0;
          ASSERT_TRUE(f.rank(n, m, want[k].data(), &back));
          EXPECT_EQ(back, k);
          u128 back128 = 0;
          ASSERT_TRUE(g128.ops->rank128(g128, want[k].data(), &back128));
          EXPECT_EQ(back128, u128{k});
          Row r128(static_cast<std::size_t>(m));
          ASSERT_TRUE(g128.ops->unrank128(g128, k, r128.data()));
          EXPECT_EQ(r128, want[k]);
          for (int limit : {1, 2}) {
            if (k == 0) break;  // a fresh state stands there
            tag_NM_State st;
            ASSERT_TRUE(f.seek(n, m, k, &st));
            Block b(2, Row(static_cast<std::size_t>(m)));
            const int c = f.next(n, m, b, &st, limit);
            ASSERT_GE(c, 1);
            EXPECT_EQ(b[0], want[k]);
            if (c > 1) {
              EXPECT_EQ(b[1], want[k + 1]);
            }
          }
        }
        u64 none = 0;
        EXPECT_FALSE(f.unrank(n, m, want.size(), Row(static_cast<std::size_t>(m) + 1).data()));
        if (m > 0) {
          const Row outside(static_cast<std::size_t>(m), static_cast<unsigned short>(n));
          EXPECT_FALSE(f.rank(n, m, outside.data(), &none));
        }
      }
    }
  }
}

// S, whose rows are n block numbers: every shape up to 7 elements against
// the restricted growth strings among all sequences, and Bell numbers.
TEST(Families, SetPartitionsMatchRestrictedGrowthStrings) {
  const u64 bell[] = {1, 1, 2, 5, 15, 52, 203, 877};
  for (int n = 0; n <= 7; ++n) {
    u64 partitions = 0;
    for (int m = 0; m <= n + 1; ++m) {
      SCOPED_TRACE("n " + std::to_string(n) + " m " + std::to_string(m));
      const std::vector<Row> want = brute(n, n, [&](const Row& r) { return restricted_growth(r, m); });
      u64 total = 0;
      ASSERT_TRUE(NM_CALC::snm_count(n, m, &total));
      ASSERT_EQ(total, want.size());
      partitions += total;
      for (int limit : {1, 4, 0}) {
        tag_NM_State st;
        Block b;
        std::vector<Row> got;
        int c = NM_CALC::snm(n, m, b, &st, limit);
        got.insert(got.end(), b.begin(), b.begin() + c);
        while ((c = NM_CALC::snm_next(n, m, b, &st, limit)) > 0) got.insert(got.end(), b.begin(), b.begin() + c);
        EXPECT_EQ(got, want) << "limit " << limit;
      }
      for (std::size_t k = 0; k < want.size(); ++k) {
        Row r(static_cast<std::size_t>(n));
        ASSERT_TRUE(NM_CALC::snm_unrank(n, m, k, r.data()));
        EXPECT_EQ(r, want[k]);
        u64 back = 0;
        ASSERT_TRUE(NM_CALC::snm_rank(n, m, want[k].data(), &back));
        EXPECT_EQ(back, k);
        if (k == 0) continue;
        tag_NM_State st;
        ASSERT_TRUE(NM_CALC::snm_seek(n, m, k, &st));
        Block b(1, Row(static_cast<std::size_t>(n)));
        ASSERT_EQ(NM_CALC::snm_next(n, m, b, &st, 1), 1);
        EXPECT_EQ(b[0], want[k]);
      }
      // The kind table's row, n wide, at both widths: listed whole, and
      // every selection ranked, unranked and seeked into.
      sel::selection_group g;
      const sel::refusal ok = sel::check_group(Serial::FUNC_SNM, static_cast<std::size_t>(n), m, &g, true);
      ASSERT_EQ(ok, sel::refusal::none);
      sel::selection_group g128;
      ASSERT_EQ(sel::check_group128(Serial::FUNC_SNM, static_cast<std::size_t>(n), m, &g128, true), sel::refusal::none);
      EXPECT_EQ(g.width, n);
      ASSERT_EQ(g.count, want.size());
      if (g.count > 0 && n > 0) {
        std::vector<unsigned short> flat = sel::list_whole_group(g);
        std::vector<Row> listed;
        for (std::size_t k = 0; k < want.size(); ++k) {
          listed.emplace_back(flat.begin() + static_cast<long>(k) * n, flat.begin() + static_cast<long>(k + 1) * n);
        }
        EXPECT_EQ(listed, want);
      }
      for (std::size_t k = 0; k < want.size(); ++k) {
        Row r(static_cast<std::size_t>(n)), r128(static_cast<std::size_t>(n));
        ASSERT_TRUE(g.ops->unrank(g, k, r.data()));
        ASSERT_TRUE(g128.ops->unrank128(g128, k, r128.data()));
        EXPECT_EQ(r, want[k]);
        EXPECT_EQ(r128, want[k]);
        u64 back = 0;
        u128 back128 = 0;
        ASSERT_TRUE(g.ops->rank(g, want[k].data(), &back));
        ASSERT_TRUE(g128.ops->rank128(g128, want[k].data(), &back128));
        EXPECT_EQ(back, k);
        EXPECT_EQ(back128, u128{k});
        if (k == 0) continue;
        tag_NM_State st;
        ASSERT_TRUE(g.ops->seek(g, k, &st));
        Row listed(static_cast<std::size_t>(n));
        ASSERT_EQ(g.ops->list(g, listed.data(), 1, &st, 1), 1);
        EXPECT_EQ(listed, want[k]);
      }
      // A string that is not a restricted growth string of m blocks has no number.
      if (n > 0 && m > 0) {
        Row bad = want.empty() ? Row(static_cast<std::size_t>(n), 0) : want[0];
        bad[0] = 1;
        u64 none = 0;
        EXPECT_FALSE(g.ops->rank(g, bad.data(), &none));
      }
    }
    EXPECT_EQ(partitions, bell[n]);
  }
  // S(27, 8) ... S(27, 13) are the first past 2^64 (sympy's stirling).
  u64 total = 0;
  EXPECT_TRUE(NM_CALC::snm_count(27, 7, &total));
  EXPECT_FALSE(NM_CALC::snm_count(27, 8, &total));
  EXPECT_FALSE(NM_CALC::snm_count(27, 13, &total));
  EXPECT_TRUE(NM_CALC::snm_count(27, 14, &total));
  EXPECT_TRUE(NM_CALC::snm_count(26, 10, &total));
}

// A product mixing the new kinds with P and T, through nmserial and
// serial_for_each on 1 and 3 threads, against the product of brute force.
TEST(Families, ProductsListTheProductOfTheirGroups) {
  Serial s;
  s.vec_groups = {{"a", "b", "c", "d"},
                  {"x", "y", "z"},
                  {"1", "2", "3", "4", "5", "6"},
                  {"0", "1"},
                  {"1", "2", "3", "4", "5", "6", "7"},
                  {"p", "q", "r"}};
  s.group_m = {3, 2, 2, 2, 3, 2};
  // S's part of a row of elements: the element at each element's block number.
  s.group_type = {Serial::FUNC_DNM, Serial::FUNC_PNM,  Serial::FUNC_ICNM,
                  Serial::FUNC_TNM, Serial::FUNC_IPNM, Serial::FUNC_SNM};
  std::vector<std::vector<Row>> parts;
  parts.push_back(brute(4, 3, [](const Row& r) { return families()[0].keep(4, r); }));
  parts.push_back(brute(3, 2, [](const Row& r) { return r[0] != r[1]; }));
  parts.push_back(brute(6, 2, [](const Row& r) { return sum_of_parts(r) == 6; }));
  parts.push_back(brute(2, 2, [](const Row&) { return true; }));
  parts.push_back(brute(7, 3, [](const Row& r) { return families()[2].keep(7, r); }));
  parts.push_back(brute(3, 3, [](const Row& r) { return restricted_growth(r, 2); }));
  std::vector<std::vector<std::string>> want(1);
  for (std::size_t g = 0; g < parts.size(); ++g) {
    std::vector<std::vector<std::string>> more;
    for (const auto& head : want) {
      for (const Row& r : parts[g]) {
        auto row = head;
        for (unsigned short i : r) row.push_back(s.vec_groups[g][i]);
        more.push_back(row);
      }
    }
    want.swap(more);
  }
  s.serial_batch = 7;
  std::vector<std::vector<std::string>> got;
  std::vector<std::vector<std::string>> rows;
  s.serial_nm_begin(rows);
  got = rows;
  while (const int c = s.serial_nm_next(rows)) got.insert(got.end(), rows.begin(), rows.begin() + c);
  EXPECT_EQ(got, want);
  for (int threads : {1, 3}) {
    std::vector<std::vector<std::string>> each(want.size());
    NM_CALC::serial_for_each(
        s, 0, ~0ULL,
        [&](u64 k, const auto& row) {
          for (std::size_t j = 0; j < row.size(); ++j) each[k].push_back(row[j]);
        },
        threads);
    EXPECT_EQ(each, want) << threads << " threads";
  }
}

// Numbers past 2^64 round-trip through the 128-bit entries, and each group
// is refused exactly where its count passes 64 and 128 bits.
TEST(Families, WideNumbersRoundTripAndCountsStopAtTheirWidths) {
  struct Wide {
    Serial::enum_function kind;
    int n, m;
  };
  for (const Wide& w : {Wide{Serial::FUNC_DNM, 30, 30}, Wide{Serial::FUNC_DNM, 34, 34},
                        Wide{Serial::FUNC_ICNM, 130, 65}, Wide{Serial::FUNC_DNM, 40, 22},
                        Wide{Serial::FUNC_SNM, 30, 10}, Wide{Serial::FUNC_SNM, 27, 8}, Wide{Serial::FUNC_SNM, 80, 3}}) {
    SCOPED_TRACE(std::to_string(w.kind) + " " + std::to_string(w.n) + " " + std::to_string(w.m));
    sel::selection_group g;
    EXPECT_EQ(sel::check_group(w.kind, static_cast<std::size_t>(w.n), w.m, &g), sel::refusal::group_past_64_bits);
    ASSERT_EQ(sel::check_group128(w.kind, static_cast<std::size_t>(w.n), w.m, &g), sel::refusal::none);
    const u128 two64 = u128{1} << 64;
    for (u128 k : {two64 - 1, two64, two64 + 1, g.count128 / 3, g.count128 - 1}) {
      Row r(static_cast<std::size_t>(g.width));
      ASSERT_TRUE(g.ops->unrank128(g, k, r.data()));
      u128 back = 0;
      ASSERT_TRUE(g.ops->rank128(g, r.data(), &back));
      EXPECT_TRUE(back == k);
      // A seek stands on the same selection.
      tag_NM_State st;
      ASSERT_TRUE(g.ops->seek128(g, k, &st));
      Row listed(static_cast<std::size_t>(g.width));
      ASSERT_EQ(g.ops->list(g, listed.data(), 1, &st, 1), 1);
      EXPECT_EQ(listed, r);
    }
    EXPECT_FALSE(g.ops->unrank128(g, g.count128, Row(static_cast<std::size_t>(g.width)).data()));
  }
  sel::selection_group g;
  EXPECT_EQ(sel::check_group(Serial::FUNC_DNM, 20, 20, &g), sel::refusal::none);
  EXPECT_EQ(sel::check_group(Serial::FUNC_DNM, 21, 21, &g), sel::refusal::group_past_64_bits);
  EXPECT_EQ(sel::check_group128(Serial::FUNC_DNM, 35, 35, &g), sel::refusal::group_past_128_bits);
  EXPECT_EQ(sel::check_group128(Serial::FUNC_ICNM, 133, 67, &g), sel::refusal::group_past_128_bits);
  EXPECT_EQ(sel::check_group(Serial::FUNC_DNM, 3, 4, &g), sel::refusal::m_above_n);
  EXPECT_EQ(sel::check_group(Serial::FUNC_ICNM, 3, 4, &g, true), sel::refusal::none);
  EXPECT_EQ(g.count, 0U);
  EXPECT_EQ(sel::check_group128(Serial::FUNC_SNM, 60, 30, &g), sel::refusal::group_past_128_bits);
  EXPECT_EQ(sel::check_group128(Serial::FUNC_SNM, 65536, 32768, &g), sel::refusal::group_past_128_bits);
  EXPECT_EQ(sel::check_group(Serial::FUNC_SNM, 3, 4, &g), sel::refusal::m_above_n);
}

// S of many elements in few or nearly n blocks, where the count is a
// binomial or a power of two: counts and round trips without a table per
// row of n by m.
TEST(Families, SetPartitionsOfManyElementsCountByFormula) {
  struct Shape {
    int n, m;
    u128 count;
  };
  const std::vector<Shape> shapes = {
      {65536, 65535, u128{65536} * 65535 / 2}, {65536, 1, 1}, {65536, 65536, 1}, {64, 2, (u128{1} << 63) - 1},
      {128, 2, (u128{1} << 127) - 1},
  };
  for (const Shape& s : shapes) {
    SCOPED_TRACE("n " + std::to_string(s.n) + " m " + std::to_string(s.m));
    sel::selection_group g;
    ASSERT_EQ(sel::check_group128(Serial::FUNC_SNM, static_cast<std::size_t>(s.n), s.m, &g), sel::refusal::none);
    EXPECT_TRUE(g.count128 == s.count);
    Row r(static_cast<std::size_t>(s.n));
    for (u128 k : {u128{0}, s.count / 2, s.count - 1}) {
      ASSERT_TRUE(g.ops->unrank128(g, k, r.data()));
      u128 back = 0;
      ASSERT_TRUE(g.ops->rank128(g, r.data(), &back));
      EXPECT_TRUE(back == k);
    }
  }
}

// Past the shapes brute force reaches: the kind table's flat listing read
// through windows of several sizes, in order and from seeks at random rows,
// against unrank of each row number. D(9, 9) steps its first five positions
// and takes the last four from a table; D(9, 6) steps every position. S
// writes the runs of its last element in one go, cut by the window's edges.
TEST(Families, WindowsOverLargerGroupsGiveEachRowsUnrank) {
  const struct {
    Serial::enum_function kind;
    int n, m;
  } cases[] = {{Serial::FUNC_DNM, 9, 9},   {Serial::FUNC_DNM, 9, 6},   {Serial::FUNC_DNM, 12, 12},
               {Serial::FUNC_ICNM, 16, 7}, {Serial::FUNC_IPNM, 40, 7}, {Serial::FUNC_SNM, 12, 5},
               {Serial::FUNC_SNM, 11, 10}, {Serial::FUNC_SNM, 13, 2}};
  std::mt19937 rng(11);
  for (const auto& c : cases) {
    sel::selection_group g;
    ASSERT_EQ(sel::check_group(c.kind, static_cast<std::size_t>(c.n), c.m, &g), sel::refusal::none);
    const sel::group_source src(g, false);
    for (int block : {1, 5, 4096}) {
      SCOPED_TRACE(std::string(g.ops->name) + "(" + std::to_string(c.n) + "," + std::to_string(c.m) + "), block " +
                   std::to_string(block));
      // In order over the first rows (every row of the smaller groups), then from random rows.
      std::vector<u64> starts;
      const u64 in_order = std::min<u64>(g.count, 100000);
      for (u64 s = 0; s < in_order; s += static_cast<u64>(block)) starts.push_back(s);
      for (int i = 0; i < 50; ++i) starts.push_back(rng() % g.count);
      sel::selection_window w(src, block);
      const auto width = static_cast<u64>(g.width);  // S: n wide
      Row want(width);
      for (u64 s : starts) {
        u64 avail = 0;
        const unsigned short* p = w.get(s, static_cast<u64>(block), &avail);
        ASSERT_GE(avail, 1u);
        for (u64 j = 0; j < avail; ++j) {
          ASSERT_TRUE(g.ops->unrank(g, s + j, want.data()));
          ASSERT_EQ(Row(p + j * width, p + (j + 1) * width), want) << "row " << s + j;
        }
      }
    }
  }
}

}  // namespace
