// Groups of several sizes (group::make_ranged) against brute force: every
// kind's selections of each size in turn, listed through the selection
// layer's windows from every start, ranked and unranked at both widths, in
// products with fixed groups, and refused exactly where their counts pass
// 64 and 128 bits. Rows through nmlist and Python: ranged_test.py.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "nmcalc/product.h"

namespace {

namespace sel = NM_CALC::internal;
using NM_CALC::group;
using NM_CALC::kind_number;
using NM_CALC::kNoElement;
using NM_CALC::product;
using Row = std::vector<unsigned short>;
using u64 = unsigned long long;
using u128 = sel::u128;

// Every sequence of m values below v in lexicographic order that keep takes.
void sequences(int v, int m, const std::function<bool(const Row&)>& keep, std::vector<Row>* out) {
  Row r(static_cast<std::size_t>(m), 0);
  if (v == 0 && m > 0) return;
  for (;;) {
    if (keep(r)) out->push_back(r);
    int p = m - 1;
    while (p >= 0 && r[static_cast<std::size_t>(p)] == v - 1) r[static_cast<std::size_t>(p--)] = 0;
    if (p < 0) return;
    ++r[static_cast<std::size_t>(p)];
  }
}

bool distinct(const Row& r) {
  for (std::size_t i = 0; i < r.size(); ++i) {
    for (std::size_t j = 0; j < i; ++j) {
      if (r[i] == r[j]) return false;
    }
  }
  return true;
}
bool rising(const Row& r, bool strict) {
  for (std::size_t i = 1; i < r.size(); ++i) {
    if (strict ? r[i] <= r[i - 1] : r[i] < r[i - 1]) return false;
  }
  return true;
}
int parts_sum(const Row& r) {
  int s = 0;
  for (unsigned short x : r) s += x + 1;
  return s;
}

struct Case {
  const char* kind;
  std::vector<unsigned short> classes;  // the elements; equal numbers are equal elements
  int lo, hi;
};

// The selections of one size by brute force: for the multiset kinds over the
// first position of each distinct element, at most as many times as it occurs.
std::vector<Row> one_size(const Case& c, int m) {
  const std::string k = c.kind;
  const int n = static_cast<int>(c.classes.size());
  std::vector<Row> out;
  std::vector<int> copies(static_cast<std::size_t>(n), 0);
  std::vector<unsigned short> first;
  for (std::size_t i = 0; i < c.classes.size(); ++i) {
    if (c.classes[i] == first.size()) first.push_back(static_cast<unsigned short>(i));
    ++copies[c.classes[i]];
  }
  auto within = [&](const Row& r) {
    std::vector<int> used(static_cast<std::size_t>(n), 0);
    for (unsigned short x : r) {
      if (x != first[c.classes[x]]) return false;
      if (++used[c.classes[x]] > copies[c.classes[x]]) return false;
    }
    return true;
  };
  std::function<bool(const Row&)> keep;
  if (k == "P") keep = distinct;
  if (k == "C") keep = [](const Row& r) { return rising(r, true); };
  if (k == "R") keep = [](const Row& r) { return rising(r, false); };
  if (k == "T") keep = [](const Row&) { return true; };
  if (k == "D")
    keep = [](const Row& r) {
      for (std::size_t i = 0; i < r.size(); ++i) {
        if (r[i] == i) return false;
      }
      return distinct(r);
    };
  if (k == "IC") keep = [n](const Row& r) { return parts_sum(r) == n; };
  if (k == "IP") keep = [n](const Row& r) { return rising(Row(r.rbegin(), r.rend()), false) && parts_sum(r) == n; };
  if (k == "MP") keep = within;
  if (k == "MC") keep = [&](const Row& r) { return within(r) && rising(r, false); };
  sequences(n, m, keep, &out);
  return out;
}

// The ranged group's selections: each size's in turn, padded to the widest.
std::vector<Row> oracle(const Case& c, int* widest) {
  std::vector<std::vector<Row>> sizes;
  *widest = 0;
  for (int m = c.lo; m <= c.hi; ++m) {
    sizes.push_back(one_size(c, m));
    if (!sizes.back().empty()) *widest = m;
  }
  std::vector<Row> all;
  for (auto& rows : sizes) {
    for (Row& r : rows) {
      r.resize(static_cast<std::size_t>(*widest), kNoElement);
      all.push_back(r);
    }
  }
  return all;
}

group make(const Case& c, bool wide = true) {
  group g;
  const auto r = group::make_ranged(kind_number(c.kind), c.classes.size(), c.lo, c.hi, c.classes, &g, false, wide);
  EXPECT_EQ(r, NM_CALC::shape_refusal::none) << c.kind << " " << c.lo << "-" << c.hi;
  return g;
}

const std::vector<Case>& cases() {
  static const std::vector<Case> all = {
      {"C", {0, 1, 2, 3, 4}, 0, 5},  // the powerset in size order
      {"C", {0, 1, 2, 3}, 2, 2},
      {"C", {0, 1, 2}, 1, 6},
      {"P", {0, 1, 2, 3}, 0, 4},
      {"P", {0, 1, 2}, 2, 7},
      {"R", {0, 1, 2}, 0, 4},
      {"T", {0, 1}, 1, 5},
      {"T", {}, 0, 3},
      {"D", {0, 1, 2, 3, 4}, 0, 5},
      {"IC", {0, 1, 2, 3, 4, 5}, 0, 6},
      {"IC", {0, 1, 2, 3}, 2, 9},
      {"IP", {0, 1, 2, 3, 4, 5, 6}, 1, 4},
      {"IP", {}, 0, 2},
      {"MP", {0, 0, 1, 2, 1}, 0, 5},
      {"MC", {0, 1, 0, 0, 2}, 1, 6},
      {"MP", {0, 0, 0}, 2, 3},
  };
  return all;
}

// Listed through windows of several block sizes, from every selection on,
// and numbered both ways at both widths.
TEST(Ranged, EveryKindListsAndNumbersEachSizeInTurn) {
  for (const Case& c : cases()) {
    int widest = 0;
    const std::vector<Row> want = oracle(c, &widest);
    const group g = make(c);
    const std::string name = std::string(c.kind) + " " + std::to_string(c.lo) + "-" + std::to_string(c.hi);
    ASSERT_EQ(g.count(), want.size()) << name;
    ASSERT_EQ(g.m(), widest) << name;
    Row s(static_cast<std::size_t>(widest) + 1);
    for (u64 k = 0; k < want.size(); ++k) {
      ASSERT_TRUE(g.unrank(k, s.data())) << name << " " << k;
      EXPECT_EQ(Row(s.begin(), s.begin() + widest), want[k]) << name << " " << k;
      u64 back = 0;
      u128 back128 = 0;
      ASSERT_TRUE(g.rank(want[k].data(), &back)) << name << " " << k;
      ASSERT_TRUE(g.rank128(want[k].data(), &back128)) << name << " " << k;
      EXPECT_EQ(back, k);
      EXPECT_TRUE(back128 == k);
      ASSERT_TRUE(g.unrank128(k, s.data()));
      EXPECT_EQ(Row(s.begin(), s.begin() + widest), want[k]) << name << " " << k;
    }
    EXPECT_FALSE(g.unrank(want.size(), s.data()));
    const sel::group_source untabled(g.layer(), false);
    for (int block : {1, 2, 7, 64}) {
      for (u64 from = 0; from < want.size(); ++from) {
        sel::selection_window w(untabled, block);
        for (u64 k = from; k < want.size();) {
          u64 avail = 0;
          const unsigned short* got = w.get(k, want.size() - k, &avail);
          ASSERT_GE(avail, 1U);
          for (u64 i = 0; i < avail && k < want.size(); ++i, ++k) {
            ASSERT_EQ(Row(got + i * widest, got + (i + 1) * widest), want[k]) << name << " block " << block;
          }
        }
        if (block > 2) break;  // every start with short blocks, the first with long ones
      }
    }
    const sel::group_source tabled(g.layer());
    EXPECT_EQ(tabled.table.size(), want.size() * static_cast<std::size_t>(widest)) << name;
  }
}

// What is not a selection of the group: a size outside the range, a gap
// before the last element, a selection of a size with none.
TEST(Ranged, RankRefusesWhatIsNoSelection) {
  const group g = make({"C", {0, 1, 2, 3}, 1, 3});
  const unsigned short no = kNoElement;
  const std::vector<Row> refused = {{no, no, no}, {0, no, 1}, {1, 0, no}, {0, 1, 4}, {no, 0, no}};
  for (const Row& r : refused) {
    u64 k = 0;
    EXPECT_FALSE(g.rank(r.data(), &k)) << r[0] << " " << r[1] << " " << r[2];
  }
  group empty;
  EXPECT_EQ(group::make_ranged(kind_number("P"), 3, 4, 5, {}, &empty), NM_CALC::shape_refusal::m_above_n);
  EXPECT_EQ(group::make_ranged(kind_number("C"), 3, 4, 5, {}, &empty, true), NM_CALC::shape_refusal::none);
  EXPECT_EQ(empty.count(), 0U);
  EXPECT_EQ(group::make_ranged(kind_number("C"), 3, 2, 1, {}, &empty), NM_CALC::shape_refusal::sizes_reversed);
  EXPECT_EQ(group::make_ranged(kind_number("C"), 65536, 1, 1, {}, &empty), NM_CALC::shape_refusal::too_many_elements);
}

// Rows of two ranged groups and a fixed one: the first group's selection
// number major, each with all of the next group's sizes.
TEST(Ranged, ProductsNumberTheFirstGroupMajor) {
  const std::vector<Case> groups = {{"C", {0, 1, 2}, 0, 2}, {"T", {0, 1}, 1, 2}, {"P", {0, 1, 2}, 2, 2}};
  std::vector<group> gs;
  std::vector<std::vector<Row>> sels;
  for (const Case& c : groups) {
    int w = 0;
    sels.push_back(oracle(c, &w));
    gs.push_back(make(c));
  }
  product p;
  ASSERT_TRUE(product::make(gs, &p));
  std::vector<Row> want;
  for (const Row& a : sels[0]) {
    for (const Row& b : sels[1]) {
      for (const Row& c : sels[2]) {
        Row r = a;
        r.insert(r.end(), b.begin(), b.end());
        r.insert(r.end(), c.begin(), c.end());
        want.push_back(r);
      }
    }
  }
  ASSERT_EQ(p.count(), want.size());
  Row row(static_cast<std::size_t>(p.width()));
  for (u64 k = 0; k < want.size(); ++k) {
    ASSERT_TRUE(p.unrank(k, row.data()));
    EXPECT_EQ(row, want[k]) << k;
    u64 back = 0;
    ASSERT_TRUE(p.rank(want[k].data(), &back));
    EXPECT_EQ(back, k);
  }
}

// T of sizes lo ... hi over two elements: 2^lo + ... + 2^hi selections, the
// one numbered k found by subtracting each size's 2^m, then k's binary digits.
Row tuple_at(int lo, int hi, u128 k) {
  for (int m = lo; m <= hi; ++m) {
    const u128 here = u128{1} << m;
    if (k < here) {
      Row r(static_cast<std::size_t>(hi), kNoElement);
      for (int i = m; i-- > 0; k >>= 1) r[static_cast<std::size_t>(i)] = static_cast<unsigned short>(k & 1);
      return r;
    }
    k -= here;
  }
  return {};
}

TEST(Ranged, WideNumbersRoundTripAndCountsStopAtTheirWidths) {
  const group g = make({"T", {0, 1}, 60, 70});
  const u128 two64 = u128{1} << 64;
  const u128 count = (u128{1} << 71) - (u128{1} << 60);
  EXPECT_TRUE(g.count128() == count);
  EXPECT_FALSE(g.fits64());
  Row s(70);
  for (u128 k : {u128{0}, two64 - 1, two64, two64 + 1, count - 1, (u128{1} << 61) - (u128{1} << 60)}) {
    ASSERT_TRUE(g.unrank128(k, s.data()));
    EXPECT_EQ(s, tuple_at(60, 70, k));
    u128 back = 0;
    ASSERT_TRUE(g.rank128(s.data(), &back));
    EXPECT_TRUE(back == k);
  }
  EXPECT_FALSE(g.unrank128(count, s.data()));
  // 2^0 + ... + 2^63 = 2^64 - 1 fits 64 bits; one size more does not. The
  // same at 128 bits.
  struct Edge {
    int hi;
    bool wide;
    NM_CALC::shape_refusal want;
  };
  for (const Edge& e :
       {Edge{63, false, NM_CALC::shape_refusal::none}, Edge{64, false, NM_CALC::shape_refusal::group_past_64_bits},
        Edge{127, true, NM_CALC::shape_refusal::none}, Edge{128, true, NM_CALC::shape_refusal::group_past_128_bits}}) {
    group t;
    EXPECT_EQ(group::make_ranged(kind_number("T"), 2, 0, e.hi, {}, &t, false, e.wide), e.want) << e.hi;
    if (e.want == NM_CALC::shape_refusal::none) {
      EXPECT_TRUE(t.count128() == ~u128{0} >> (e.wide ? 0 : 64)) << e.hi;
    }
  }
}

}  // namespace
