#include <gtest/gtest.h>

#include <vector>

#include "nmcalc/nmcalc.h"

namespace {

using NM_CALC::cnm_total;
using NM_CALC::fnm_total;
using NM_CALC::pnm_total;

constexpr unsigned long long kMax = ~0ULL;  // 2^64 - 1

struct TotalCase {
  int n;
  int m;
  unsigned long long expected;
};

TEST(PnmTotal, KnownValues) {
  const TotalCase cases[] = {
      {5, 2, 20},
      {10, 6, 151200},
      {20, 20, 2432902008176640000ULL},   // 20!, the largest exact factorial
      {21, 21, 14197454024290336768ULL},  // 21! mod 2^64
      {21, 20, 14197454024290336768ULL},  // same product, the factor 1 missing
      {3, 5, 0},
      {0, 1, 0},
      {7, 0, 1},
      {0, 0, 1},
      {-4, 0, 1},
      {5, -3, 1},
      {-1, 1, kMax},
      {-2, 2, 6},
      {-3, 2, 12},
      {70000, 3, 342985300140000ULL},
  };
  for (const TotalCase& c : cases) {
    EXPECT_EQ(pnm_total(c.n, c.m), c.expected) << "pnm_total(" << c.n << ", " << c.m << ")";
  }
}

// P(n, m) = P(n - 1, m) + m * P(n - 1, m - 1) holds modulo 2^64 as well, so
// the recurrence checks every wrapped value without forming the product.
TEST(PnmTotal, MatchesRecurrenceModulo2To64) {
  constexpr int kMaxN = 200;
  std::vector<unsigned long long> prev(kMaxN + 3, 0);
  prev[0] = 1;  // row n = 0
  for (int m = 0; m <= 2; ++m) ASSERT_EQ(pnm_total(0, m), prev[m]) << m;
  for (int n = 1; n <= kMaxN; ++n) {
    std::vector<unsigned long long> row(kMaxN + 3, 0);
    row[0] = 1;
    for (int m = 1; m <= n + 2; ++m) {
      row[m] = prev[m] + static_cast<unsigned long long>(m) * prev[m - 1];
    }
    for (int m = 0; m <= n + 2; ++m) {
      ASSERT_EQ(pnm_total(n, m), row[m]) << "pnm_total(" << n << ", " << m << ")";
    }
    prev = row;
  }
}

TEST(CnmTotal, KnownValues) {
  const TotalCase cases[] = {
      {5, 2, 10},
      {10, 6, 210},
      {30, 15, 155117520},
      {21, 20, 21},  // P(21, 20) already wraps
      {21, 21, 1},
      {64, 64, 1},
      {64, 1, 64},
      {66, 33, 7219428434016265740ULL},
      {67, 33, 14226520737620288370ULL},  // largest central value below 2^64
      {67, 34, 14226520737620288370ULL},
      {68, 34, 10006297401531025124ULL},  // C(68, 34) mod 2^64
      {100, 50, 1184508333840160104ULL},
      {1000, 500, 2548782591045708352ULL},
      {3, 5, 0},
      {40, 41, 0},
      {0, 1, 0},
      {0, 0, 1},
      {9, 0, 1},
      {9, -1, 1},
      {-3, 0, 1},
      {-1, 1, kMax},
      {-2, 2, 3},
      {-3, 2, 6},
      {-1, 2, 1},
      // Negative n keeps the wrapped product divided by 1, 2, ..., m in turn.
      {-1, 3, 3074457345618258601ULL},
      {-5, 3, 3074457345618258567ULL},
      {-2, 5, 153722867280912924ULL},
  };
  for (const TotalCase& c : cases) {
    EXPECT_EQ(cnm_total(c.n, c.m), c.expected) << "cnm_total(" << c.n << ", " << c.m << ")";
  }
}

// Pascal's rule modulo 2^64 gives C(n, m) mod 2^64 exactly, without any
// division, far beyond the point where the falling product wraps.
TEST(CnmTotal, MatchesPascalModulo2To64) {
  constexpr int kMaxN = 300;
  std::vector<unsigned long long> prev(kMaxN + 3, 0);
  prev[0] = 1;  // row n = 0
  for (int m = 0; m <= 2; ++m) ASSERT_EQ(cnm_total(0, m), prev[m]) << m;
  for (int n = 1; n <= kMaxN; ++n) {
    std::vector<unsigned long long> row(kMaxN + 3, 0);
    row[0] = 1;
    for (int m = 1; m <= n + 2; ++m) row[m] = prev[m] + prev[m - 1];
    for (int m = 0; m <= n + 2; ++m) {
      ASSERT_EQ(cnm_total(n, m), row[m]) << "cnm_total(" << n << ", " << m << ")";
    }
    prev = row;
  }
}

struct RadixCase {
  std::vector<int> radix;
  int count;  // may be below radix.size(): only the first count are read
  unsigned long long expected;
};

TEST(FnmTotal, KnownValues) {
  const RadixCase cases[] = {
      {{2, 3, 4}, 3, 24},
      {{2, 3, 4}, 2, 6},
      {{7}, 0, 1},
      {{7}, -2, 1},
      {{5, 0, 3}, 3, 0},
      {{1, 1, 1}, 3, 1},
      {{-1, 2}, 2, kMax - 1},
      {{-1}, 1, kMax},
      {{-3, -5}, 2, 15},
      {{65536, 65536, 65536, 65536}, 4, 0},  // exactly 2^64
      {{65536, 65536, 65536, 65535}, 4, kMax - 0xFFFFFFFFFFFFULL},
  };
  for (const RadixCase& c : cases) {
    EXPECT_EQ(fnm_total(c.radix.data(), c.count), c.expected) << "count " << c.count;
  }
}

}  // namespace

// The checked counts against counts built in 128 bits: Pascal's rule for C,
// the falling product for P; each must be exact where the true count fits and
// refuse exactly where it does not.
__extension__ typedef unsigned __int128 Wide;
constexpr Wide kFits = static_cast<Wide>(1) << 64;

TEST(CheckedCounts, ExactWhereTheyFitRefusedWhereNot) {
  constexpr int kN = 140;
  std::vector<std::vector<Wide>> pascal(kN + 1);
  for (int n = 0; n <= kN; ++n) {
    pascal[n].assign(static_cast<std::size_t>(n) + 1, 1);
    // Saturate at 2^64 so the table itself never wraps.
    for (int m = 1; m < n; ++m) {
      const Wide sum = pascal[n - 1][m - 1] + pascal[n - 1][m];
      pascal[n][m] = sum < kFits ? sum : kFits;
    }
  }
  for (int n = 0; n <= kN; ++n) {
    Wide falling = 1;
    for (int m = 0; m <= n + 1; ++m) {
      unsigned long long got = 12345;
      const Wide c = m <= n ? pascal[n][m] : 0;
      const bool c_ok = NM_CALC::cnm_count(n, m, &got);
      if (n == 0 && m > 0) {
        EXPECT_FALSE(c_ok) << "C(0," << m << ")";
      } else {
        ASSERT_EQ(c_ok, c < kFits) << "C(" << n << "," << m << ")";
        if (c_ok) {
          EXPECT_EQ(got, static_cast<unsigned long long>(c)) << "C(" << n << "," << m << ")";
        }
      }
      got = 12345;
      const bool p_ok = NM_CALC::pnm_count(n, m, &got);
      if (m > n) {
        EXPECT_FALSE(p_ok) << "P(" << n << "," << m << ")";
        EXPECT_EQ(got, 12345u);
        continue;
      }
      ASSERT_EQ(p_ok, falling < kFits) << "P(" << n << "," << m << ")";
      if (p_ok) {
        EXPECT_EQ(got, static_cast<unsigned long long>(falling)) << "P(" << n << "," << m << ")";
      }
      if (falling < kFits) falling *= static_cast<Wide>(n - m);
      if (falling > kFits) falling = kFits;
    }
  }
  unsigned long long got = 0;
  EXPECT_FALSE(NM_CALC::cnm_count(70, 35, &got));
  EXPECT_FALSE(NM_CALC::pnm_count(30, 20, &got));
  EXPECT_FALSE(NM_CALC::pnm_count(65536, 65536, &got));
  EXPECT_TRUE(NM_CALC::cnm_count(65536, 65536, &got));
  EXPECT_EQ(got, 1u);
  EXPECT_TRUE(NM_CALC::cnm_count(65536, 4, &got));
  EXPECT_EQ(got, 768543969628897280ULL);  // 65536*65535*65534*65533/24
  EXPECT_FALSE(NM_CALC::pnm_count(65537, 1, &got));
  EXPECT_FALSE(NM_CALC::cnm_count(5, -1, &got));
}

TEST(CheckedCounts, TuplesRefuseOnlyRealOverflow) {
  struct Case {
    std::vector<unsigned long long> radix;
    bool fits;
    unsigned long long expected;
  };
  const Case cases[] = {
      {{}, true, 1},
      {{2, 3, 4}, true, 24},
      {{2, 0, 3}, true, 6},  // a radix of 0 is one value, as in the listing
      {{0, 0}, true, 1},
      {{1ULL << 32, 1ULL << 32}, false, 0},
      {{1ULL << 32, 1ULL << 32, 0}, false, 0},
      {{1ULL << 32, 0, (1ULL << 32) - 1}, true, (1ULL << 32) * ((1ULL << 32) - 1)},
      {{1ULL << 32, (1ULL << 32) - 1}, true, (1ULL << 32) * ((1ULL << 32) - 1)},
      {{~0ULL, 1}, true, ~0ULL},
      {{~0ULL, 2}, false, 0},
  };
  for (const Case& c : cases) {
    unsigned long long got = 777;
    ASSERT_EQ(NM_CALC::fnm_count(c.radix.data(), static_cast<int>(c.radix.size()), &got), c.fits);
    EXPECT_EQ(got, c.fits ? c.expected : 777u);
  }
  unsigned long long got = 0;
  EXPECT_FALSE(NM_CALC::fnm_count(nullptr, -1, &got));
}
