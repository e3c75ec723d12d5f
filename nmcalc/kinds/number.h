// The arithmetic the kinds' files share, for both number widths U: unsigned
// long long for 64-bit numbers, u128 (internal/random128.h) past them. The one
// table of binomial coefficients lives here.
#ifndef NMCALC_KINDS_NUMBER_H
#define NMCALC_KINDS_NUMBER_H

#include <cstdint>
#include <type_traits>

#include "nmcalc/internal/copy_short.h"
#include "nmcalc/internal/random128.h"

namespace NM_CALC {
namespace kinds {
// Internal to each file that includes it, so that a function used once is
// inlined there and the tables are reached without an indirection.
namespace {

using u64 = unsigned long long;
using internal::u128;

template <class U>
constexpr bool kWide = std::is_same<U, u128>::value;

inline bool fits64(u128 v) { return (v >> 64) == 0; }
inline bool fits64(u64) { return true; }

// C(a, b) for 0 <= b <= a <= N, each row from the one before. N is the
// largest a whose every C(a, b) fits in U: C(64, 32) < 2^61 and C(131, 65) <
// 2^128 < C(132, 66).
template <class U>
struct binomial_table {
  static constexpr int N = kWide<U> ? 131 : 64;
  U c[N + 1][N + 1];
};
template <class U>
constexpr binomial_table<U> make_binomial_table() {
  binomial_table<U> t{};
  for (int a = 0; a <= binomial_table<U>::N; ++a) {
    t.c[a][0] = 1;
    for (int b = 1; b <= a; ++b) t.c[a][b] = t.c[a - 1][b - 1] + (b < a ? t.c[a - 1][b] : 0);
  }
  return t;
}
template <class U>
constexpr binomial_table<U> kBinomials = make_binomial_table<U>();

// k /= d, returning k % d; d > 0. Past 64 bits two 64-bit divisions at most,
// where dividing by a 128-bit number would call the library's slow routine.
inline u64 divmod_small(u64& k, u64 d) {
  const u64 r = k % d;
  k /= d;
  return r;
}
inline u64 divmod_small(u128& k, u64 d) {
  const auto hi = static_cast<u64>(k >> 64);
  const auto lo = static_cast<u64>(k);
  if (hi == 0) {
    k = lo / d;
    return lo % d;
  }
  const u64 qhi = hi / d;
  const u64 rhi = hi % d;
  u64 q = 0;
  u64 r = 0;
#if defined(__x86_64__)
  // rhi < d, so the quotient fits in 64 bits and divq cannot trap.
  __asm__("divq %4" : "=a"(q), "=d"(r) : "a"(lo), "d"(rhi), "rm"(d));
#else
  const u128 t = (static_cast<u128>(rhi) << 64) | lo;
  q = static_cast<u64>(t / d);
  r = static_cast<u64>(t % d);
#endif
  k = (static_cast<u128>(qhi) << 64) | q;
  return r;
}
// k /= d, returning k % d, for any d > 0 of the width.
template <class U>
U divmod(U& k, U d) {
  if (fits64(d)) return divmod_small(k, static_cast<u64>(d));
  const U r = k % d;
  k /= d;
  return r;
}

template <class U>
U gcd(U a, U b) {
  while (b != 0) {
    const U t = a % b;
    a = b;
    b = t;
  }
  return a;
}

// c * f / d where d divides c * f; false when the quotient does not fit.
// Dividing out gcd(c, d) first leaves d' dividing f, so no product past the
// quotient is formed.
template <class U>
bool mul_div_checked(U c, u64 f, u64 d, U* out) {
  U p = 0;
  if (!__builtin_mul_overflow(c, static_cast<U>(f), &p)) {
    divmod_small(p, d);
    *out = p;
    return true;
  }
  U rest = c;
  const u64 g = gcd<u64>(d, divmod_small(rest, d));  // gcd(c, d)
  U cg = c;
  divmod_small(cg, g);
  return !__builtin_mul_overflow(cg, static_cast<U>(f / (d / g)), out);
}

// c * f / d known to fit (a binomial coefficient at most a count that fits);
// the product itself may not fit in U.
inline u64 mul_div(u64 c, u64 f, u64 d) {
  u64 p = 0;
  if (!__builtin_mul_overflow(c, f, &p)) return p / d;
  return static_cast<u64>(static_cast<u128>(c) * f / d);
}
inline u128 mul_div(u128 c, u64 f, u64 d) {
  u128 out = 0;
  mul_div_checked(c, f, d, &out);
  return out;
}

// C(a, r) by C(base + j, j) = C(base + j - 1, j - 1) * (base + j) / j, for
// a past the table; false past U. C(base + j, j) grows with j, so every step
// fits when the result does.
template <class U>
bool binomial_by_steps(int a, int r, U* out) {
  const int s = r < a - r ? r : a - r;
  const auto base = static_cast<u64>(a - s);
  U c = 1;
  for (int j = 1; j <= s; ++j) {
    const auto uj = static_cast<u64>(j);
    if (!mul_div_checked<U>(c, base + uj, uj, &c)) return false;
  }
  *out = c;
  return true;
}

// C(a, r) exactly, from the table where it reaches; false past U.
template <class U>
NMCALC_HOT_INLINE bool binomial_checked(int a, int r, U* out) {
  if (r < 0 || r > a) {
    *out = 0;
    return true;
  }
  if (a <= binomial_table<U>::N) {
    *out = kBinomials<U>.c[a][r];
    return true;
  }
  return binomial_by_steps<U>(a, r, out);
}

// C(a, r) known to fit.
template <class U>
U binomial(int a, int r) {
  if (r < 0 || r > a) return 0;
  if (a <= binomial_table<U>::N) return kBinomials<U>.c[a][r];
  const int s = r < a - r ? r : a - r;
  const auto base = static_cast<u64>(a - s);
  U c = 1;
  for (int j = 1; j <= s; ++j) {
    const auto uj = static_cast<u64>(j);
    c = mul_div(c, base + uj, uj);
  }
  return c;
}

// Without popcnt in the baseline ISA the builtin is a library call.
inline unsigned bit_count(std::uint64_t x) {
  x = x - ((x >> 1) & 0x5555555555555555ULL);
  x = (x & 0x3333333333333333ULL) + ((x >> 2) & 0x3333333333333333ULL);
  x = (x + (x >> 4)) & 0x0F0F0F0F0F0F0F0FULL;
  return static_cast<unsigned>((x * 0x0101010101010101ULL) >> 56);
}

}  // namespace
}  // namespace kinds
}  // namespace NM_CALC

#endif  // NMCALC_KINDS_NUMBER_H
