#include "nmcalc/rank.h"

#include <cstdint>

#include "nmcalc/internal/seek_state.h"
#include "nmcalc/internal/selection.h"
#include "nmcalc/nmcalc.h"

namespace NM_CALC {

namespace {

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
    const unsigned long long num = static_cast<unsigned long long>(n) - static_cast<unsigned long long>(i) + 1;
    const unsigned long long d = static_cast<unsigned long long>(i);
    const unsigned long long g = gcd(c, d);
    if (!mul_fits(c / g, num / (d / g), &c)) return false;
  }
  *out = c;
  return true;
}

namespace {

// The listing's move never raises a digit to its radix, so a radix of 0
// leaves its position the one value 0, as a radix of 1 does.
constexpr unsigned long long digit_values(unsigned long long radix) { return radix > 1 ? radix : 1; }

}  // namespace

bool fnm_count(unsigned long long const* radix, int count, unsigned long long* out) {
  if (count < 0) return false;
  unsigned long long w = 1;
  bool fits = true;
  for (int i = 0; i < count; ++i) {
    if (fits && !mul_fits(w, digit_values(radix[i]), &w)) fits = false;
  }
  if (!fits) return false;
  *out = w;
  return true;
}

}  // namespace NM_CALC

namespace NM_CALC {

namespace {

__extension__ using wide = unsigned __int128;

// m! <= P(n, m) for m <= n, and 21! > 2^64: every permutation whose count fits
// has at most this many positions.
constexpr int kMaxPermutation = 20;

// True when k is below the number of tuples, however large that number is.
bool below_tuples(unsigned long long const* radix, int count, unsigned long long k) {
  unsigned long long w = 1;
  bool fits = true;
  for (int i = 0; i < count; ++i) fits = fits && mul_fits(w, digit_values(radix[i]), &w);
  return !fits || k < w;
}

// k below the number of tuples.
void tuple_digits(unsigned long long const* radix, int count, unsigned long long k, unsigned long long* digits) {
  for (int i = count - 1; i >= 0; --i) {
    digits[i] = k % digit_values(radix[i]);
    k /= digit_values(radix[i]);
  }
}

// c * f / d, exact when the quotient is a binomial coefficient (so it fits);
// the product may not fit in 64 bits.
unsigned long long mul_div(unsigned long long c, unsigned long long f, unsigned long long d) {
  unsigned long long p = 0;
  if (mul_fits(c, f, &p)) return p / d;
  return static_cast<unsigned long long>(static_cast<wide>(c) * f / d);
}

// The digits of k in the radices n - i of the positions i = 0 ... m - 1, the
// last position fastest: digit i picks among the indices still free there.
template <class U>
void permutation_digits(int n, int m, U k, unsigned* digit) {
  for (int i = m - 1; i >= 0; --i) {
    const U r = static_cast<U>(n - i);
    digit[i] = static_cast<unsigned>(k % r);
    k /= r;
  }
}

// Permutation number k of P(n, m) into sel; k below the count, m <= kMaxPermutation.
void permutation_at(int n, int m, unsigned long long k, unsigned short* sel) {
  unsigned digit[kMaxPermutation];
  // Narrow division is several times faster, and most counts fit in it.
  if (k <= 0xFFFFFFFFULL) {
    permutation_digits(n, m, static_cast<unsigned>(k), digit);
  } else {
    permutation_digits(n, m, k, digit);
  }
  if (n <= 16) {
    // The free indices in ascending order, one per nibble: taking the d-th is
    // a shift and a mask, with no branch on the data.
    std::uint64_t free = 0xFEDCBA9876543210ULL;
    for (int i = 0; i < m; ++i) {
      const unsigned at = 4 * digit[i];
      sel[i] = static_cast<unsigned short>((free >> at) & 0xF);
      const std::uint64_t low = free & ((std::uint64_t{1} << at) - 1);
      free = low | ((free >> at >> 4) << at);
    }
    return;
  }
  unsigned short taken[kMaxPermutation];  // the indices chosen so far, ascending
  for (int i = 0; i < m; ++i) {
    unsigned v = digit[i];
    int j = 0;
    for (; j < i && taken[j] <= v; ++j) ++v;
    for (int t = i; t > j; --t) taken[t] = taken[t - 1];
    taken[j] = static_cast<unsigned short>(v);
    sel[i] = static_cast<unsigned short>(v);
  }
}

// C(a, b) for a, b <= kTableN: every one fits in 64 bits (the largest is
// C(64, 32) < 2^61). Small combinations read their coefficients from here.
constexpr int kTableN = 64;
struct Binomials {
  unsigned long long c[kTableN + 1][kTableN + 1];
};
constexpr Binomials make_binomials() {
  Binomials t{};
  for (int a = 0; a <= kTableN; ++a) {
    t.c[a][0] = 1;
    for (int b = 1; b <= a; ++b) t.c[a][b] = t.c[a - 1][b - 1] + (b < a ? t.c[a - 1][b] : 0);
  }
  return t;
}
constexpr Binomials kBinomials = make_binomials();

// cnm_count, from the table where it reaches.
bool combination_count(int n, int m, unsigned long long* out) {
  if (n >= 0 && n <= kTableN && m >= 0 && m <= n) {
    *out = kBinomials.c[n][m];
    return true;
  }
  return cnm_count(n, m, out);
}

// C(a, r), known to fit: at most a count that fits. O(min(r, a - r)).
unsigned long long binomial(int a, int r) {
  if (r < 0 || r > a) return 0;
  if (a <= kTableN) return kBinomials.c[a][r];
  const int s = r < a - r ? r : a - r;
  const unsigned long long base = static_cast<unsigned long long>(a - s);
  unsigned long long c = 1;  // C(base + j, j)
  for (int j = 1; j <= s; ++j) {
    const unsigned long long uj = static_cast<unsigned long long>(j);
    c = mul_div(c, base + uj, uj);
  }
  return c;
}

// Many elements and few positions (or few left out): searching each
// position's value costs less than walking every value. The binomials then
// take min(m, n - m) steps each, and a count that fits keeps that small.
bool sparse(int n, int m, int probes) {
  const long long side = m < n - m ? m : n - m;
  return static_cast<long long>(m) * side * probes < n;
}

// The arithmetic of combination_at in 64 bits.
struct Coefficients64 {
  static constexpr int kTableN = NM_CALC::kTableN;
  static unsigned long long table(int a, int b) { return kBinomials.c[a][b]; }
  static unsigned long long binomial(int a, int r) { return NM_CALC::binomial(a, r); }
  static unsigned long long mul_div(unsigned long long c, unsigned long long f, unsigned long long d) {
    return NM_CALC::mul_div(c, f, d);
  }
};

// Combination number k of C(n, m) = total into sel; k < total.
void combination_at(int n, int m, unsigned long long total, unsigned long long k, unsigned short* sel) {
  kinds_math::combination_at<unsigned long long, Coefficients64>(n, m, total, k, sel);
}

}  // namespace

bool fnm_unrank(unsigned long long const* radix, int count, unsigned long long k, unsigned long long* digits) {
  if (count < 0 || !below_tuples(radix, count, k)) return false;
  tuple_digits(radix, count, k, digits);
  return true;
}

bool fnm_rank(unsigned long long const* radix, int count, const unsigned long long* digits, unsigned long long* k) {
  if (count < 0) return false;
  unsigned long long r = 0;
  for (int i = 0; i < count; ++i) {
    if (digits[i] >= digit_values(radix[i])) return false;
    if (!mul_fits(r, digit_values(radix[i]), &r) || __builtin_add_overflow(r, digits[i], &r)) return false;
  }
  *k = r;
  return true;
}

bool pnm_unrank(int n, int m, unsigned long long k, unsigned short* sel) {
  unsigned long long total = 0;
  if (!pnm_count(n, m, &total) || k >= total) return false;
  permutation_at(n, m, k, sel);
  return true;
}

bool pnm_rank(int n, int m, const unsigned short* sel, unsigned long long* k) {
  unsigned long long total = 0;
  if (!pnm_count(n, m, &total)) return false;
  // Horner over the digits: position i's index among those still free, in radix n - i.
  unsigned long long r = 0;
  if (n <= 16) {
    // Per element, one nibble: its index among the free ones. Taking v moves
    // every element above it down by one; a taken element's nibble starts at
    // 15, more than the takes that can follow, so nothing borrows.
    std::uint64_t index = 0xFEDCBA9876543210ULL;
    unsigned taken = 0;
    for (int i = 0; i < m; ++i) {
      const unsigned v = sel[i];
      if (v >= static_cast<unsigned>(n) || ((taken >> v) & 1) != 0) return false;
      taken |= 1U << v;
      r = r * static_cast<unsigned long long>(n - i) + ((index >> (4 * v)) & 0xF);
      index |= std::uint64_t{0xF} << (4 * v);
      if (v < 15) index -= 0x1111111111111111ULL << (4 * v + 4);
    }
  } else if (n <= 64) {
    std::uint64_t taken = 0;
    for (int i = 0; i < m; ++i) {
      const unsigned v = sel[i];
      if (v >= static_cast<unsigned>(n) || ((taken >> v) & 1) != 0) return false;
      const std::uint64_t below = taken & ((std::uint64_t{1} << v) - 1);
      r = r * static_cast<unsigned long long>(n - i) + (v - static_cast<unsigned>(__builtin_popcountll(below)));
      taken |= std::uint64_t{1} << v;
    }
  } else {
    for (int i = 0; i < m; ++i) {
      if (sel[i] >= n) return false;
      unsigned long long d = sel[i];
      for (int j = 0; j < i; ++j) {
        if (sel[j] == sel[i]) return false;
        if (sel[j] < sel[i]) --d;
      }
      r = r * static_cast<unsigned long long>(n - i) + d;
    }
  }
  *k = r;
  return true;
}

bool cnm_unrank(int n, int m, unsigned long long k, unsigned short* sel) {
  unsigned long long total = 0;
  if (!combination_count(n, m, &total) || k >= total) return false;
  combination_at(n, m, total, k, sel);
  return true;
}

bool cnm_rank(int n, int m, const unsigned short* sel, unsigned long long* k) {
  unsigned long long total = 0;
  if (!combination_count(n, m, &total) || total == 0) return false;
  for (int i = 0; i < m; ++i) {
    if (sel[i] >= n || (i > 0 && sel[i] <= sel[i - 1])) return false;
  }
  if (m == 0) {
    *k = 0;
    return true;
  }
  if (n <= kTableN || sparse(n, m, 2)) {
    // The values passed over at position i add up to
    // C(n - prev - 1, m - i) - C(n - sel[i], m - i), prev the value before.
    unsigned long long r = 0;
    int prev = -1;
    for (int i = 0; i < m; ++i) {
      r += binomial(n - prev - 1, m - i) - binomial(n - sel[i], m - i);
      prev = sel[i];
    }
    *k = r;
    return true;
  }
  // The walk of combination_at, adding up the completions it passes over.
  unsigned long long a = static_cast<unsigned long long>(n - 1);
  unsigned long long b = static_cast<unsigned long long>(m - 1);
  unsigned long long c = mul_div(total, static_cast<unsigned long long>(m), static_cast<unsigned long long>(n));
  unsigned long long r = 0;
  for (int i = 0, v = 0;; ++v) {
    if (sel[i] == v) {
      if (++i == m) break;
      c = mul_div(c, b, a);
      --b;
    } else {
      r += c;
      c = mul_div(c, a - b, a);
    }
    --a;
  }
  *k = r;
  return true;
}

// The state a listing leaves in front of result k: for k = 0 a started state
// that has filled nothing; otherwise the state of the move from result k - 1.

bool fnm_seek(unsigned long long const* radix, int count, unsigned long long k, tag_FOR_State* state) {
  if (count < 0 || !below_tuples(radix, count, k)) return false;
  tag_FOR_State& st = *state;
  st.vec_digit.assign(static_cast<std::size_t>(count), 0);
  st.vec_init.assign(1, 0);
  st.finished = false;
  st.depth = 0;
  if (k == 0) return true;
  unsigned long long* digit = st.vec_digit.data();
  tuple_digits(radix, count, k, digit);
  // The move raised the last digit that is not 0 now; the digits behind it
  // carried and still hold their largest values.
  int j = count - 1;
  while (digit[j] == 0) {
    digit[j] = digit_values(radix[j]) - 1;
    --j;
  }
  st.depth = j + 1;
  return true;
}

bool pnm_seek(int n, int m, unsigned long long k, tag_NM_State* state) {
  unsigned long long total = 0;
  if (!pnm_count(n, m, &total) || k >= total) return false;
  internal::stand_on_permutation<kMaxPermutation>(
      n, m, k, *state, [&](unsigned long long j, unsigned short* sel) { permutation_at(n, m, j, sel); });
  return true;
}

bool cnm_seek(int n, int m, unsigned long long k, tag_NM_State* state) {
  unsigned long long total = 0;
  if (!combination_count(n, m, &total) || k >= total) return false;
  internal::stand_on_combination(
      n, m, k, *state, [&](unsigned long long j, unsigned short* sel) { combination_at(n, m, total, j, sel); });
  return true;
}

}  // namespace NM_CALC
