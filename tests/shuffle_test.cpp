// The shuffled order's statistics over a fixed set of seeds (so the figures
// are the same on every run): how often each pair of values lands on a pair
// of positions, against what a uniformly random order gives.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "nmcalc/wide.h"

namespace {

using NM_CALC::row128;

constexpr int kSeeds = 40000;

// The highest and lowest ratio of a cell's count to its expected count.
struct Spread {
  double high = 0;
  double low = 1e300;
};

// Values are cut into `buckets` runs of (nearly) equal length; a cell is one
// pair of positions and the runs of the two values found there.
Spread pair_spread(row128 size, int buckets) {
  const auto b = static_cast<unsigned>(buckets);
  std::set<std::pair<row128, row128>> pairs = {{0, 1}, {0, size - 1}, {size - 2, size - 1}, {1, 0}};
  if (size >= 4) pairs.insert({size / 2 - 1, size / 2});
  const auto bucket = [&](row128 v) { return static_cast<std::size_t>(v * b / size); };
  std::vector<long double> run(b, 0);
  for (unsigned i = 0; i < b; ++i) {
    // The values v with v * b / size == i: from ceil(i * size / b) on.
    const auto first = [&](unsigned k) { return (row128{k} * size + b - 1) / b; };
    run[i] = static_cast<long double>(first(i + 1) - first(i));
  }
  std::vector<std::vector<int>> cells(pairs.size(), std::vector<int>(b * b, 0));
  for (int seed = 0; seed < kSeeds; ++seed) {
    const NM_CALC::shuffle128 order(size, static_cast<std::uint64_t>(seed));
    std::size_t q = 0;
    for (const auto& [i, j] : pairs) ++cells[q++][bucket(order.at(i)) * b + bucket(order.at(j))];
  }
  Spread s;
  const long double all = static_cast<long double>(size) * static_cast<long double>(size - 1);
  for (const std::vector<int>& c : cells) {
    for (unsigned x = 0; x < b; ++x) {
      for (unsigned y = 0; y < b; ++y) {
        const long double expected = kSeeds * run[x] * (run[y] - (x == y ? 1 : 0)) / all;
        if (expected == 0) continue;
        const auto r = static_cast<double>(c[x * b + y] / expected);
        s.high = std::max(s.high, r);
        s.low = std::min(s.low, r);
      }
    }
  }
  return s;
}

TEST(ShuffleUniformity, PairsOfPositionsHoldEveryPairOfValuesAsOftenOnEverySize) {
  struct Case {
    row128 size;
    int buckets;  // the size itself: each value on its own
    double bound;
  };
  std::vector<Case> cases;
  for (unsigned size = 2; size <= 16; ++size) cases.push_back({size, static_cast<int>(std::min(size, 8U)), 1.3});
  // Held orders, the smallest Feistel network, a larger one and one past 2^64.
  for (const row128 size : {row128{1000}, row128{65537}, row128{1000003}, (row128{1} << 64) + 5}) {
    cases.push_back({size, 4, 1.1});
  }
  for (const Case& c : cases) {
    const Spread s = pair_spread(c.size, c.buckets);
    const std::string name = NM_CALC::row128_text(c.size);
    RecordProperty("rows_" + name, std::to_string(s.low) + " to " + std::to_string(s.high));
    EXPECT_LE(s.high, c.bound) << name << " rows";
    EXPECT_GE(s.low, 1 / c.bound) << name << " rows";
  }
}

// Orders of 8 rows: a uniform shuffle over 40000 seeds shows about 25400 of
// the 40320 (the coupon collector's count); a Feistel network over 3 bits
// showed 4837.
TEST(ShuffleUniformity, EightRowsTakeMostOfTheirOrders) {
  std::set<std::vector<unsigned>> orders;
  for (int seed = 0; seed < kSeeds; ++seed) {
    const NM_CALC::shuffle128 order(8, static_cast<std::uint64_t>(seed));
    std::vector<unsigned> o;
    for (unsigned i = 0; i < 8; ++i) o.push_back(static_cast<unsigned>(order.at(i)));
    orders.insert(o);
  }
  RecordProperty("distinct_orders", static_cast<int>(orders.size()));
  EXPECT_GT(orders.size(), 24000U);
  EXPECT_LT(orders.size(), 27000U);
}

// The sizes on both sides of the held orders' limit: each a bijection whose
// position() undoes at().
TEST(ShuffleUniformity, BothSidesOfTheHeldLimitAreBijections) {
  for (const row128 size : {row128{1} << 16, (row128{1} << 16) + 1}) {
    const NM_CALC::shuffle128 order(size, 5);
    std::vector<char> seen(static_cast<std::size_t>(size), 0);
    for (row128 i = 0; i < size; ++i) {
      const row128 r = order.at(i);
      ASSERT_LT(r, size);
      ASSERT_EQ(seen[static_cast<std::size_t>(r)], 0) << NM_CALC::row128_text(i);
      seen[static_cast<std::size_t>(r)] = 1;
      ASSERT_EQ(order.position(r), i);
    }
  }
}

}  // namespace
