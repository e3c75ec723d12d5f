// The exact arithmetic that R, T, MP and MC share (their own code: kinds/r.h,
// t.h, mp.h, mc.h), templated on the unsigned number type U (unsigned long
// long, or unsigned __int128 for row numbers past 64 bits). Counts say when they do not fit in U; ranks and
// unranks expect a count that fits and compute in U modulo its width, which is
// exact for every quantity they use, since each is at most the count.
#ifndef NMCALC_INTERNAL_KINDS_MATH_H
#define NMCALC_INTERNAL_KINDS_MATH_H

#include <cstddef>
#include <utility>
#include <vector>

#include "nmcalc/internal/random128.h"
#include "nmcalc/kinds/number.h"
#include "nmcalc/state.h"

namespace NM_CALC {
namespace kinds_math {

using NM_CALC::kMaxElements;

using internal::u128;

using kinds::divmod_small;

template <class U>
bool mul_fits(U a, U b, U* out) {
  return !__builtin_mul_overflow(a, b, out);
}
template <class U>
bool add_fits(U a, U b, U* out) {
  return !__builtin_add_overflow(a, b, out);
}

using kinds::gcd;

// c * f / d where d divides c * f: d / gcd(c, d) then divides f, so no
// product wider than the result is formed. False: the result does not fit.
template <class U>
bool mul_div_exact(U c, U f, U d, U* out) {
  const U g = gcd(c, d);
  return mul_fits(c / g, f / (d / g), out);
}

// C(a, b) exactly; false when it does not fit. C(a, i) grows with i up to
// min(b, a - b), so every step fits when the result does.
template <class U>
bool binomial(long long a, long long b, U* out) {
  if (b < 0 || b > a) {
    *out = 0;
    return true;
  }
  const long long s = b < a - b ? b : a - b;
  U c = 1;
  for (long long i = 1; i <= s; ++i) {
    if (!mul_div_exact<U>(c, static_cast<U>(a - s + i), static_cast<U>(i), &c)) return false;
  }
  *out = c;
  return true;
}

// n^m; false past U.
template <class U>
bool power(int n, int m, U* out) {
  U w = 1;
  for (int i = 0; i < m; ++i) {
    if (!mul_fits(w, static_cast<U>(n), &w)) return false;
  }
  *out = w;
  return true;
}

inline bool shape_ok(int n, int m) { return n >= 0 && n <= kMaxElements && m >= 0 && m <= kMaxElements; }

// R: combinations with repetition, C(n + m - 1, m).
template <class U>
bool r_count(int n, int m, U* out) {
  if (!shape_ok(n, m)) return false;
  if (m == 0 || n == 0) {
    *out = m == 0 ? 1 : 0;
    return true;
  }
  return binomial<U>(static_cast<long long>(n) + m - 1, m, out);
}

// T: tuples with repetition, n^m.
template <class U>
bool t_count(int n, int m, U* out) {
  if (!shape_ok(n, m)) return false;
  return power<U>(n, m, out);
}

// C(t, c) for t <= 64, from the one table of binomials.
constexpr int kPascalRows = kinds::binomial_table<unsigned long long>::N;
constexpr const kinds::binomial_table<unsigned long long>& kPascal = kinds::kBinomials<unsigned long long>;

// Combination number k of m out of size values (k below C(size, m)) as
// values b[0] < ... < b[m - 1], each passed to put(i, b[i]), for sizes past
// the element limit (R's size + m - 1 values).
template <class U, class Put>
void combination_unrank(long long size, int m, U k, Put put) {
  if (m == 0) return;
  U c = 0;
  binomial<U>(size - 1, m - 1, &c);
  long long a = size - 1;  // c = C(a, b)
  long long b = m - 1;
  for (int i = 0, v = 0;; ++v, --a) {
    if (k < c) {
      put(i, v);
      if (++i == m) return;
      if (a > 0) mul_div_exact<U>(c, static_cast<U>(b), static_cast<U>(a), &c);
      --b;
    } else {
      k -= c;
      mul_div_exact<U>(c, static_cast<U>(a - b), static_cast<U>(a), &c);
    }
  }
}

// The number of the combination b[0] < ... < b[m - 1] of values below size.
template <class U, class Get>
U combination_rank(long long size, int m, Get get) {
  U r = 0;
  long long prev = -1;
  for (int i = 0; i < m; ++i) {
    const long long v = get(i);
    U all = 0;
    U rest = 0;
    binomial<U>(size - prev - 1, m - i, &all);
    binomial<U>(size - v, m - i, &rest);
    r += all - rest;
    prev = v;
  }
  return r;
}
}  // namespace kinds_math

namespace kinds {

// m indices of scratch space, on the stack for the usual widths.
struct index_scratch {
  explicit index_scratch(int m) {
    if (m > 64) {
      large.resize(static_cast<std::size_t>(m));
      at = large.data();
    }
  }
  index_scratch(const index_scratch&) = delete;
  index_scratch& operator=(const index_scratch&) = delete;
  unsigned short small[64] = {};
  std::vector<unsigned short> large;
  unsigned short* at = small;
};

}  // namespace kinds
}  // namespace NM_CALC

#endif  // NMCALC_INTERNAL_KINDS_MATH_H
