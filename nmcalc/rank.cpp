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
    const unsigned long long num = static_cast<unsigned long long>(n) - static_cast<unsigned long long>(i) + 1;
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

namespace NM_CALC {

namespace {

__extension__ using wide = unsigned __int128;

// m! <= P(n, m) for m <= n, and 21! > 2^64: every permutation whose count fits
// has at most this many positions.
constexpr int kMaxPermutation = 20;

// True when k is below the number of tuples, however large that number is;
// a radix of 0 leaves none.
bool below_tuples(unsigned long long const* radix, int count, unsigned long long k) {
  unsigned long long w = 1;
  bool fits = true;
  for (int i = 0; i < count; ++i) {
    if (radix[i] == 0) return false;
    fits = fits && mul_fits(w, radix[i], &w);
  }
  return !fits || k < w;
}

// k below the number of tuples.
void tuple_digits(unsigned long long const* radix, int count, unsigned long long k, unsigned long long* digits) {
  for (int i = count - 1; i >= 0; --i) {
    digits[i] = k % radix[i];
    k /= radix[i];
  }
}

// c * f / d, exact when the quotient is a binomial coefficient (so it fits);
// the product may not fit in 64 bits.
unsigned long long mul_div(unsigned long long c, unsigned long long f, unsigned long long d) {
  unsigned long long p = 0;
  if (mul_fits(c, f, &p)) return p / d;
  return static_cast<unsigned long long>(static_cast<wide>(c) * f / d);
}

// Permutation number k of P(n, m) = total into sel; k < total, m <= kMaxPermutation.
// Position i takes the d-th free index, d counted in units of P(n-i-1, m-i-1).
void permutation_at(int n, int m, unsigned long long total, unsigned long long k, unsigned short* sel) {
  unsigned short taken[kMaxPermutation];  // the indices chosen so far, ascending
  unsigned long long w = total;
  for (int i = 0; i < m; ++i) {
    w /= static_cast<unsigned long long>(n - i);
    unsigned long long v = k / w;
    k %= w;
    int j = 0;
    for (; j < i && taken[j] <= v; ++j) ++v;
    for (int t = i; t > j; --t) taken[t] = taken[t - 1];
    taken[j] = static_cast<unsigned short>(v);
    sel[i] = static_cast<unsigned short>(v);
  }
}

// Combination number k of C(n, m) = total into sel; k < total. Position i
// passes over the values whose C(n-v-1, m-i-1) completions all lie below k;
// the coefficient follows v and i without being formed anew.
void combination_at(int n, int m, unsigned long long total, unsigned long long k, unsigned short* sel) {
  if (m == 0) return;
  unsigned long long a = static_cast<unsigned long long>(n - 1);  // c = C(a, b)
  unsigned long long b = static_cast<unsigned long long>(m - 1);
  unsigned long long c = mul_div(total, static_cast<unsigned long long>(m), static_cast<unsigned long long>(n));
  int v = 0;
  for (int i = 0;; ++v) {
    if (k < c) {
      sel[i] = static_cast<unsigned short>(v);
      if (++i == m) return;
      c = mul_div(c, b, a);  // C(a-1, b-1)
      --b;
    } else {
      k -= c;
      c = mul_div(c, a - b, a);  // C(a-1, b)
    }
    --a;
  }
}

void start_selection(int n, int m, tag_NM_State& st) {
  st.vec_index.assign(static_cast<std::size_t>(m), 0);
  st.vec_used.assign(static_cast<std::size_t>(n), 0);
  st.depth = 0;
  st.finished = false;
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
    if (digits[i] >= radix[i]) return false;
    if (!mul_fits(r, radix[i], &r) || __builtin_add_overflow(r, digits[i], &r)) return false;
  }
  *k = r;
  return true;
}

bool pnm_unrank(int n, int m, unsigned long long k, unsigned short* sel) {
  unsigned long long total = 0;
  if (!pnm_count(n, m, &total) || k >= total) return false;
  permutation_at(n, m, total, k, sel);
  return true;
}

bool pnm_rank(int n, int m, const unsigned short* sel, unsigned long long* k) {
  unsigned long long total = 0;
  if (!pnm_count(n, m, &total)) return false;
  unsigned long long w = total;
  unsigned long long r = 0;
  for (int i = 0; i < m; ++i) {
    if (sel[i] >= n) return false;
    unsigned long long d = sel[i];
    for (int j = 0; j < i; ++j) {
      if (sel[j] == sel[i]) return false;
      if (sel[j] < sel[i]) --d;
    }
    w /= static_cast<unsigned long long>(n - i);
    r += d * w;
  }
  *k = r;
  return true;
}

bool cnm_unrank(int n, int m, unsigned long long k, unsigned short* sel) {
  unsigned long long total = 0;
  if (!cnm_count(n, m, &total) || k >= total) return false;
  combination_at(n, m, total, k, sel);
  return true;
}

bool cnm_rank(int n, int m, const unsigned short* sel, unsigned long long* k) {
  unsigned long long total = 0;
  if (!cnm_count(n, m, &total) || total == 0) return false;
  for (int i = 0; i < m; ++i) {
    if (sel[i] >= n || (i > 0 && sel[i] <= sel[i - 1])) return false;
  }
  if (m == 0) {
    *k = 0;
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
    digit[j] = radix[j] - 1;
    --j;
  }
  st.depth = j + 1;
  return true;
}

bool pnm_seek(int n, int m, unsigned long long k, tag_NM_State* state) {
  unsigned long long total = 0;
  if (!pnm_count(n, m, &total) || k >= total) return false;
  tag_NM_State& st = *state;
  start_selection(n, m, st);
  if (k == 0) return true;
  // The move from k - 1 gave up the positions behind the first one where k
  // differs, and left their old values in place.
  unsigned short* idx = st.vec_index.data();
  unsigned short cur[kMaxPermutation];
  permutation_at(n, m, total, k - 1, idx);
  permutation_at(n, m, total, k, cur);
  int p = 0;
  while (idx[p] == cur[p]) ++p;
  idx[p] = cur[p];
  for (int i = 0; i <= p; ++i) st.vec_used[idx[i]] = 1;
  st.depth = p + 1;
  return true;
}

bool cnm_seek(int n, int m, unsigned long long k, tag_NM_State* state) {
  unsigned long long total = 0;
  if (!cnm_count(n, m, &total) || k >= total) return false;
  tag_NM_State& st = *state;
  start_selection(n, m, st);
  if (k == 0) return true;
  // A call that stopped at its limit stands on its look-ahead, complete.
  combination_at(n, m, total, k, st.vec_index.data());
  for (int i = 0; i < m; ++i) st.vec_used[st.vec_index[static_cast<std::size_t>(i)]] = 1;
  st.depth = m;
  return true;
}

}  // namespace NM_CALC
