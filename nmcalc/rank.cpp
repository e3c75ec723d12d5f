#include "nmcalc/rank.h"

#include "nmcalc/nmcalc.h"

namespace NM_CALC {

namespace {

constexpr int kMaxElements = 65536;

bool mul_fits(unsigned long long a, unsigned long long b, unsigned long long* out) {
  return !__builtin_mul_overflow(a, b, out);
}

unsigned long long gcd(unsigned long long a, unsigned long long b) {
  while (b != 0) {
    const unsigned long long t = a % b;
    a = b;
    b = t;
  }
  return a;
}

}  // namespace

bool pnm_count(int n, int m, unsigned long long* out) {
  if (m < 0 || n < 0 || n > kMaxElements || m > n) return false;
  unsigned long long w = 1;
  for (int i = 0; i < m; ++i) {
    if (!mul_fits(w, static_cast<unsigned long long>(n - i), &w)) return false;
  }
  *out = w;
  return true;
}

bool cnm_count(int n, int m, unsigned long long* out) {
  if (m < 0 || n < 0 || n > kMaxElements || (n == 0 && m > 0)) return false;
  if (m > n) {
    *out = 0;
    return true;
  }
  // C(n, i) = C(n, i - 1) * (n - i + 1) / i grows with i up to k, so every
  // step fits when the result does. i divides the product; splitting it by the
  // gcd keeps the multiplication exact without a wider type.
  const int k = m < n - m ? m : n - m;
  unsigned long long c = 1;
  for (int i = 1; i <= k; ++i) {
    const unsigned long long num = static_cast<unsigned long long>(n - i + 1);
    const unsigned long long d = static_cast<unsigned long long>(i);
    const unsigned long long g = gcd(c, d);
    if (!mul_fits(c / g, num / (d / g), &c)) return false;
  }
  *out = c;
  return true;
}

bool fnm_count(unsigned long long const* radix, int count, unsigned long long* out) {
  if (count < 0) return false;
  unsigned long long w = 1;
  bool fits = true;
  for (int i = 0; i < count; ++i) {
    if (radix[i] == 0) {  // an empty product, whatever the other radices
      *out = 0;
      return true;
    }
    if (fits && !mul_fits(w, radix[i], &w)) fits = false;
  }
  if (!fits) return false;
  *out = w;
  return true;
}

}  // namespace NM_CALC
