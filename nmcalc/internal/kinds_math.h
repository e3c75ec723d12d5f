// Counts, ranks and unranks of the kinds of nmcalc/kinds.h, templated on the
// unsigned number type U (unsigned long long, or unsigned __int128 for row
// numbers past 64 bits). Counts say when they do not fit in U; ranks and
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
constexpr int kMaxCopies = 65535;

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

// Multiplicities 1 ... kMaxCopies over at most kMaxElements distinct elements;
// *size receives their sum.
inline bool multiset_ok(int const* mult, int n, int m, long long* size) {
  if (!shape_ok(n, m) || (n > 0 && mult == nullptr)) return false;
  long long s = 0;
  for (int v = 0; v < n; ++v) {
    if (mult[v] < 1 || mult[v] > kMaxCopies) return false;
    s += mult[v];
  }
  *size = s;
  return true;
}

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

// Sequences of length r drawn from a multiset with free[v] copies of v:
// value by value, D(t) = sum over c of C(t, c) D'(t - c), D' the count over
// the values before. Longer sequences (up to the multiset's size) and larger
// multisets only have more, so every nonzero term is at most D(r) and an
// overflow anywhere means D(r) does not fit. d and next are scratch.
template <class U>
bool arrangements(const int* free, int n, int r, std::vector<U>& d, std::vector<U>& next, U* out) {
  const std::size_t w = static_cast<std::size_t>(r) + 1;
  d.assign(w, 0);
  next.assign(w, 0);
  d[0] = 1;
  long long reach = 0;  // D'(t) != 0 exactly for t <= reach
  for (int v = 0; v < n; ++v) {
    const long long a = free[v];
    if (a == 0) continue;
    const long long top = reach + a < r ? reach + a : r;
    for (long long t = 0; t <= top; ++t) {
      const long long lo = t - reach > 0 ? t - reach : 0;
      const long long hi = a < t ? a : t;
      U sum = 0;
      if (t <= kPascalRows) {
        for (long long c = lo; c <= hi; ++c) {
          U term = 0;
          const U b = static_cast<U>(kPascal.c[t][c]);
          if (!mul_fits(b, d[static_cast<std::size_t>(t - c)], &term) || !add_fits(sum, term, &sum)) return false;
        }
        next[static_cast<std::size_t>(t)] = sum;
        continue;
      }
      U b = 0;  // C(t, c), from the first c whose term is not 0
      if (!binomial<U>(t, lo, &b)) return false;
      for (long long c = lo;; ++c) {
        U term = 0;
        if (!mul_fits(b, d[static_cast<std::size_t>(t - c)], &term) || !add_fits(sum, term, &sum)) return false;
        if (c == hi) break;
        if (!mul_div_exact<U>(b, static_cast<U>(t - c), static_cast<U>(c + 1), &b)) return false;
      }
      next[static_cast<std::size_t>(t)] = sum;
    }
    for (long long t = 0; t <= top; ++t) d[static_cast<std::size_t>(t)] = next[static_cast<std::size_t>(t)];
    reach = top;
  }
  *out = d[static_cast<std::size_t>(r)];
  return true;
}

// MP: the distinct sequences of m drawn from the multiset.
template <class U>
bool mp_count(int const* mult, int n, int m, U* out) {
  long long size = 0;
  if (!multiset_ok(mult, n, m, &size)) return false;
  if (m > size) {
    *out = 0;
    return true;
  }
  if (m == size) {
    // All of the multiset: the multinomial, a product of binomials that are
    // each at most the result.
    U w = 1;
    long long running = 0;
    for (int v = 0; v < n; ++v) {
      running += mult[v];
      U b = 0;
      if (running <= kPascalRows) {
        b = static_cast<U>(kPascal.c[running][mult[v]]);
      } else if (!binomial<U>(running, mult[v], &b)) {
        return false;
      }
      if (!mul_fits(w, b, &w)) return false;
    }
    *out = w;
    return true;
  }
  std::vector<U> d;
  std::vector<U> next;
  return arrangements<U>(mult, n, m, d, next, out);
}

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

// MC by value: how many copies of each value a selection takes. The
// ascending rows list in descending order of (copies of 0, copies of 1, ...);
// the complement (mult - copies) of a selection of m is one of size - m and
// lists in reverse, so the walk runs on the smaller of the two. ways holds
// the product of (1 + x + ... + x^mult[u]) over the values u not yet passed,
// up to the degree still to choose. Built with overflow checks (see
// mc_count), so that total() is the count; modulo U's width afterwards,
// where taking one factor out again is exact.
template <class U>
class McWalk {
 public:
  McWalk(int const* mult, int n, int m, long long size) : mult_(mult) {
    comp_ = m > size - m;
    left_ = static_cast<int>(comp_ ? size - m : m);
    const std::size_t w = static_cast<std::size_t>(left_) + 1;
    if (w > kSmall) big_.resize(w);
    ways_ = w > kSmall ? big_.data() : small_;
    U* next = w > kSmall ? nullptr : small_ + kSmall;
    std::vector<U> big_next;
    if (next == nullptr) {
      big_next.resize(w);
      next = big_next.data();
    }
    for (std::size_t j = 0; j < w; ++j) ways_[j] = 0;
    ways_[0] = 1;
    long long reach = 0;
    for (int v = 0; v < n && fits_; ++v) {
      const int a = mult[v];
      reach = reach + a < left_ ? reach + a : left_;
      U window = 0;
      for (int j = 0; j <= reach; ++j) {
        if (j - a - 1 >= 0) window -= ways_[j - a - 1];
        if (!add_fits(window, ways_[j], &window)) {
          fits_ = false;
          break;
        }
        next[j] = window;
      }
      for (int j = 0; j <= reach; ++j) ways_[j] = next[j];
    }
    total_ = ways_[left_];
  }
  McWalk(const McWalk&) = delete;
  McWalk& operator=(const McWalk&) = delete;
  bool fits() const { return fits_; }
  U total() const { return total_; }
  bool complement() const { return comp_; }
  int left() const { return left_; }
  // Value v, the next in order, leaves the product: ways(r) then counts the
  // ways to take r from the values after it.
  void pass(int v) {
    const int a = mult_[v];
    for (int j = left_; j >= 1; --j) ways_[j] -= ways_[j - 1];
    for (int j = a + 1; j <= left_; ++j) ways_[j] += ways_[j - a - 1];
  }
  U ways(int r) const { return ways_[r]; }
  void take(int c) { left_ -= c; }

 private:
  static constexpr std::size_t kSmall = 65;
  int const* mult_;
  bool comp_ = false;
  bool fits_ = true;
  int left_ = 0;
  U total_ = 0;
  U small_[2 * kSmall];
  std::vector<U> big_;
  U* ways_ = nullptr;
};

// MC: the coefficient of x^m in the product of (1 + x + ... + x^mult[v]).
// Those coefficients are symmetric and unimodal, so at degree min(m, size - m)
// (the complement has as many) every partial sum is at most the result, and
// an overflow anywhere means the result does not fit.
template <class U>
bool mc_count(int const* mult, int n, int m, U* out) {
  long long size = 0;
  if (!multiset_ok(mult, n, m, &size)) return false;
  if (m > size) {
    *out = 0;
    return true;
  }
  McWalk<U> walk(mult, n, m, size);
  if (!walk.fits()) return false;
  *out = walk.total();
  return true;
}

// The completions an MC walk reads, from a table made once per multiset
// and m: ways(v, r) = the ways to take r from the values v ... n - 1, for r
// up to the walk's size min(m, size - m), modulo U's width.
template <class U>
class McTable {
 public:
  // False: the count does not fit in U.
  bool make(int const* mult, int n, int m, long long size) {
    McWalk<U> walk(mult, n, m, size);
    if (!walk.fits()) return false;
    total_ = walk.total();
    comp_ = walk.complement();
    left0_ = walk.left();
    width_ = static_cast<std::size_t>(left0_) + 1;
    ways_.assign((static_cast<std::size_t>(n) + 1) * width_, 0);
    ways_[static_cast<std::size_t>(n) * width_] = 1;
    for (int v = n - 1; v >= 0; --v) {
      const U* below = &ways_[(static_cast<std::size_t>(v) + 1) * width_];
      U* row = &ways_[static_cast<std::size_t>(v) * width_];
      U window = 0;
      for (int j = 0; j <= left0_; ++j) {
        window += below[j];
        if (j - mult[v] - 1 >= 0) window -= below[j - mult[v] - 1];
        row[j] = window;
      }
    }
    return true;
  }
  U total() const { return total_; }
  bool complement() const { return comp_; }
  int start() const { return left0_; }
  U ways(int v, int r) const { return ways_[static_cast<std::size_t>(v) * width_ + static_cast<std::size_t>(r)]; }
  std::size_t entries() const { return ways_.size(); }

 private:
  U total_ = 0;
  bool comp_ = false;
  int left0_ = 0;
  std::size_t width_ = 1;
  std::vector<U> ways_;
};

// A walk over a table: the same questions as McWalk, answered by lookups.
template <class U>
class McTableWalk {
 public:
  explicit McTableWalk(const McTable<U>& t) : t_(t), left_(t.start()) {}
  bool fits() const { return true; }
  U total() const { return t_.total(); }
  bool complement() const { return t_.complement(); }
  int left() const { return left_; }
  void pass(int v) { v_ = v; }
  U ways(int r) const { return t_.ways(v_ + 1, r); }
  void take(int c) { left_ -= c; }

 private:
  const McTable<U>& t_;
  int left_;
  int v_ = 0;
};

// MC selection number k into sel, ascending; false when k is not below the
// count or the count does not fit.
template <class U, class Walk>
bool mc_unrank_walk(Walk& walk, int const* mult, int n, U k, unsigned short* sel) {
  if (!walk.fits() || k >= walk.total()) return false;
  if (walk.complement()) k = walk.total() - 1 - k;
  int at = 0;
  for (int v = 0; v < n; ++v) {
    walk.pass(v);
    const int r = walk.left();
    int c = mult[v] < r ? mult[v] : r;
    for (; c > 0; --c) {
      const U w = walk.ways(r - c);
      if (k < w) break;
      k -= w;
    }
    walk.take(c);
    const int copies = walk.complement() ? mult[v] - c : c;
    for (int i = 0; i < copies; ++i) sel[at++] = static_cast<unsigned short>(v);
    if (!walk.complement() && walk.left() == 0) break;
  }
  return true;
}

// The number of the ascending MC selection sel (values below n, m of them);
// false when it takes a value more often than the multiset holds it, or the
// count does not fit.
template <class U, class Walk>
bool mc_rank_walk(Walk& walk, int const* mult, int n, int m, const unsigned short* sel, U* out) {
  if (!walk.fits()) return false;
  U k = 0;
  int at = 0;
  for (int v = 0; v < n; ++v) {
    int copies = 0;
    while (at < m && sel[at] == v) {
      ++at;
      ++copies;
    }
    if (copies > mult[v]) return false;
    if (walk.left() == 0 && !walk.complement()) {
      if (copies > 0) return false;
      continue;
    }
    walk.pass(v);
    const int r = walk.left();
    const int c = walk.complement() ? mult[v] - copies : copies;
    if (c > r) return false;
    for (int d = mult[v] < r ? mult[v] : r; d > c; --d) k += walk.ways(r - d);
    walk.take(c);
  }
  if (at != m) return false;
  *out = walk.complement() ? walk.total() - 1 - k : k;
  return true;
}

template <class U>
bool mc_unrank(int const* mult, int n, int m, long long size, U k, unsigned short* sel) {
  McWalk<U> walk(mult, n, m, size);
  return mc_unrank_walk<U>(walk, mult, n, k, sel);
}

template <class U>
bool mc_rank(int const* mult, int n, int m, long long size, const unsigned short* sel, U* out) {
  McWalk<U> walk(mult, n, m, size);
  return mc_rank_walk<U>(walk, mult, n, m, sel, out);
}

inline unsigned small_gcd(unsigned a, unsigned b) {
  while (b != 0) {
    const unsigned t = a % b;
    a = b;
    b = t;
  }
  return a;
}

// x * f / d where d divides x * f and the result fits: for a small d the
// wide product is shifted by d's factors of two and multiplied by the inverse
// of its odd part modulo 2^64 (the quotient is below 2^64, so it is that
// residue), in place of a division.
constexpr unsigned kInverses = 128;
struct OddInverses {
  unsigned long long inv[kInverses];
};
constexpr OddInverses make_inverses() {
  OddInverses t{};
  for (unsigned d = 1; d < kInverses; d += 2) {
    unsigned long long x = d;  // Newton: each step doubles the bits that are right
    for (int i = 0; i < 5; ++i) x *= 2 - d * x;
    t.inv[d] = x;
  }
  return t;
}
inline constexpr OddInverses kOddInverses = make_inverses();

template <class U>
U mul_exact_div(U x, unsigned f, unsigned d) {
  const unsigned g = small_gcd(f, d);
  return x / (d / g) * (f / g);
}
template <>
inline unsigned long long mul_exact_div<unsigned long long>(unsigned long long x, unsigned f, unsigned d) {
  if (d >= kInverses) {
    const unsigned g = small_gcd(f, d);
    return x / (d / g) * (f / g);
  }
  __extension__ using wide = unsigned __int128;
  const int tz = __builtin_ctz(d);
  const unsigned long long y = static_cast<unsigned long long>((static_cast<wide>(x) * f) >> tz);
  return y * kOddInverses.inv[d >> tz];
}

// The same past 64 bits: x * f as 192 bits, shifted by d's factors of two,
// times the inverse of d's odd part modulo 2^128 (the quotient is below
// 2^128, so it is that residue).
struct OddInverses128 {
  u128 inv[kInverses];
};
constexpr OddInverses128 make_inverses128() {
  OddInverses128 t{};
  for (unsigned d = 1; d < kInverses; d += 2) {
    u128 x = d;
    for (int i = 0; i < 7; ++i) x *= 2 - d * x;
    t.inv[d] = x;
  }
  return t;
}
inline constexpr OddInverses128 kOddInverses128 = make_inverses128();

template <>
inline u128 mul_exact_div<u128>(u128 x, unsigned f, unsigned d) {
  if (d >= kInverses) {
    const unsigned g = small_gcd(f, d);
    divmod_small(x, d / g);  // d / g divides x
    return x * (f / g);
  }
  const u128 lo = static_cast<u128>(static_cast<unsigned long long>(x)) * f;
  const u128 hi = static_cast<u128>(static_cast<unsigned long long>(x >> 64)) * f;
  const u128 low = lo + (hi << 64);
  const u128 top = (hi >> 64) + (low < lo ? 1 : 0);
  const int tz = __builtin_ctz(d);
  const u128 y = tz == 0 ? low : (low >> tz) | (top << (128 - tz));
  return y * kOddInverses128.inv[d >> tz];
}

// MP, value by value and position by position: the completions of a prefix
// depend only on the copies left of each value, and two values with as many
// copies left give as many, so each position computes one count per distinct
// number of copies. Taking all the multiset's elements the count is a
// multinomial and follows from the one before in O(1).
template <class U>
class MpWalk {
 public:
  MpWalk(int const* mult, int n, int m, long long size, U total) : n_(n), m_(m), full_(m == size), whole_(total) {
    if (n > kSmall) big_.resize(static_cast<std::size_t>(n));
    free_ = n > kSmall ? big_.data() : small_;
    for (int v = 0; v < n; ++v) free_[v] = mult[v];
    top_ = n - 1;
    while (top_ >= 0 && free_[top_] == 0) --top_;
  }
  MpWalk(const MpWalk&) = delete;
  MpWalk& operator=(const MpWalk&) = delete;
  // The count of completions of the prefix so far with v next; free[v] > 0.
  U after(int v, int pos) {
    const int r = m_ - pos - 1;
    if (full_) {
      // The multinomial of the rest: whole * f / (r + 1), exact.
      return mul_exact_div<U>(whole_, static_cast<unsigned>(free_[static_cast<std::size_t>(v)]),
                              static_cast<unsigned>(r + 1));
    }
    const int f = free_[static_cast<std::size_t>(v)];
    for (const auto& e : cache_) {
      if (e.first == f) return e.second;
    }
    --free_[static_cast<std::size_t>(v)];
    U w = 0;
    arrangements<U>(free_, n_, r, d_, next_, &w);
    ++free_[static_cast<std::size_t>(v)];
    cache_.emplace_back(f, w);
    return w;
  }
  // Only the whole multiset's walk reads the count of what it takes.
  void take(int v, U w) {
    --free_[static_cast<std::size_t>(v)];
    whole_ = w;
    cache_.clear();
    while (top_ >= 0 && free_[top_] == 0) --top_;
  }
  int free(int v) const { return free_[static_cast<std::size_t>(v)]; }
  bool full() const { return full_; }
  // v is the largest value with copies left: what remains is its completions.
  bool last(int v) const { return v == top_; }

 private:
  static constexpr int kSmall = 64;
  int small_[kSmall];
  std::vector<int> big_;
  int* free_;
  int n_;
  int m_;
  int top_;
  bool full_;
  U whole_;
  std::vector<std::pair<int, U>> cache_;
  std::vector<U> d_;
  std::vector<U> next_;
};

template <class U>
void mp_unrank(int const* mult, int n, int m, long long size, U total, U k, unsigned short* sel) {
  MpWalk<U> walk(mult, n, m, size, total);
  for (int pos = 0; pos < m; ++pos) {
    for (int v = 0;; ++v) {
      if (walk.free(v) == 0) continue;
      // Counting the last value's completions would cost O(n * m * copies)
      // at every position, for one element's multiset the whole walk.
      const bool last = walk.last(v);
      const U w = last && !walk.full() ? U{0} : walk.after(v, pos);
      if (last || k < w) {
        sel[pos] = static_cast<unsigned short>(v);
        walk.take(v, w);
        break;
      }
      k -= w;
    }
  }
}

// The number of an MP selection; false when sel takes a value more often
// than the multiset holds it, or one outside it.
template <class U>
bool mp_rank(int const* mult, int n, int m, long long size, U total, const unsigned short* sel, U* out) {
  MpWalk<U> walk(mult, n, m, size, total);
  U k = 0;
  for (int pos = 0; pos < m; ++pos) {
    const int s = sel[pos];
    if (s >= n || walk.free(s) == 0) return false;
    for (int v = 0; v < s; ++v) {
      if (walk.free(v) != 0) k += walk.after(v, pos);
    }
    walk.take(s, walk.full() ? walk.after(s, pos) : U{0});
  }
  *out = k;
  return true;
}

}  // namespace kinds_math
}  // namespace NM_CALC

#endif  // NMCALC_INTERNAL_KINDS_MATH_H
