// MP: distinct permutations of a multiset (kinds.h's mpnm_*). Count, unrank,
// rank and the walk under them, each written once for both number widths U,
// and the kind table's row (the listing is mpnm/mpnm_next of kinds.cpp).
#ifndef NMCALC_KINDS_MP_H
#define NMCALC_KINDS_MP_H

#include <cstddef>
#include <utility>
#include <vector>

#include "nmcalc/internal/kinds_math.h"
#include "nmcalc/internal/selection.h"
#include "nmcalc/kinds.h"
#include "nmcalc/kinds/multiset.h"
#include "nmcalc/kinds/number.h"
#include "nmcalc/state.h"

namespace NM_CALC {
namespace kinds_math {

// d(t) <- sum_c C(t, c) a(c) b(t - c) for t <= r <= kPascalRows: the
// sequences of the two multisets together, when a and b count those of each.
// False past U; a term with a zero factor is none, and every other is at most
// the count of the whole multiset these are parts of (see arrangements).
template <class U>
bool binomial_product(const std::vector<U>& a, const std::vector<U>& b, int r, std::vector<U>& d) {
  for (int t = 0; t <= r; ++t) {
    U sum = 0;
    for (int c = 0; c <= t; ++c) {
      const U x = a[static_cast<std::size_t>(c)];
      const U y = b[static_cast<std::size_t>(t - c)];
      if (x == 0 || y == 0) continue;
      U term = 0;
      if (!mul_fits(static_cast<U>(kPascal.c[t][c]), x, &term) || !mul_fits(term, y, &term) ||
          !add_fits(sum, term, &sum)) {
        return false;
      }
    }
    d[static_cast<std::size_t>(t)] = sum;
  }
  return true;
}

// Sequences of length r drawn from a multiset with free[v] copies of v:
// value by value, D(t) = sum over c of C(t, c) D'(t - c), D' the count over
// the values before. Longer sequences (up to the multiset's size) and larger
// multisets only have more, so every nonzero term is at most D(r) and an
// overflow anywhere means D(r) does not fit. d and next are scratch; the
// value skip (if any) is left out.
template <class U>
bool arrangements(const int* free, int n, int r, std::vector<U>& d, std::vector<U>& next, U* out, int skip = -1) {
  const std::size_t w = static_cast<std::size_t>(r) + 1;
  d.assign(w, 0);
  next.assign(w, 0);
  d[0] = 1;
  long long reach = 0;  // D'(t) != 0 exactly for t <= reach
  // One value of a copies into d.
  auto take_value = [&](long long a) {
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
    return true;
  };
  if (r > kPascalRows || n <= 4 * kPascalRows) {
    for (int v = 0; v < n; ++v) {
      if (free[v] != 0 && v != skip && !take_value(free[v])) return false;
    }
    *out = d[static_cast<std::size_t>(r)];
    return true;
  }
  // Many values and short sequences: copies past r count as r, and the
  // values of as many copies go in together, their product raised to the
  // number of them by squaring, where that costs less than one by one.
  std::vector<long long> values(w, 0);
  for (int v = 0; v < n; ++v) {
    if (free[v] != 0 && v != skip) ++values[static_cast<std::size_t>(free[v] < r ? free[v] : r)];
  }
  std::vector<U> base(w);
  std::vector<U> power(w);
  for (int a = 1; a <= r; ++a) {
    long long g = values[static_cast<std::size_t>(a)];
    int rounds = 0;
    for (long long x = g; x > 0; x >>= 1) ++rounds;
    if (g * (a + 1) <= 2LL * rounds * (r + 1)) {
      for (; g > 0; --g) {
        if (!take_value(a)) return false;
      }
      continue;
    }
    for (int t = 0; t <= r; ++t) base[static_cast<std::size_t>(t)] = t <= a ? 1 : 0;
    power.assign(w, 0);
    power[0] = 1;
    for (;;) {
      if ((g & 1) != 0) {
        if (!binomial_product<U>(power, base, r, next)) return false;
        power.swap(next);
      }
      g >>= 1;
      if (g == 0) break;
      if (!binomial_product<U>(base, base, r, next)) return false;
      base.swap(next);
    }
    if (!binomial_product<U>(d, power, r, next)) return false;
    d.swap(next);
    reach = r;
    for (long long t = r; t > 0 && d[static_cast<std::size_t>(t)] == 0; --t) reach = t - 1;
  }
  *out = d[static_cast<std::size_t>(r)];
  return true;
}

// The value of the most copies (the first of them); MP's counts split the
// positions between it and the others.
inline int most_copies(int const* mult, int n) {
  int a = 0;
  for (int v = 1; v < n; ++v) {
    if (mult[v] > mult[a]) a = v;
  }
  return a;
}

// MP: the distinct sequences of m drawn from the multiset. Below the whole
// multiset: the j positions the values other than a take, times the
// arrangements W(j) of j of those, sum_j C(m, j) W(j) with m - j <= mult[a],
// where W costs the others' copies times min(others, m) rather than the
// whole multiset times m.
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
  const int a = most_copies(mult, n);
  const long long others = size - mult[a];
  const int top = static_cast<int>(others < m ? others : m);
  // W(top) >= W(j) for j <= top, and C(m, top) W(top) is a term of the count.
  std::vector<U> w;
  std::vector<U> next;
  U unused = 0;
  if (!arrangements<U>(mult, n, top, w, next, &unused, a)) return false;
  const long long low = m - mult[a] > 0 ? m - mult[a] : 0;
  U b = 0;  // C(m, j): every j from low to top has W(j) >= 1, so it must fit
  if (!binomial<U>(m, low, &b)) return false;
  U sum = 0;
  for (long long j = low;; ++j) {
    U term = 0;
    if (!mul_fits(b, w[static_cast<std::size_t>(j)], &term) || !add_fits(sum, term, &sum)) return false;
    if (j == top) break;
    if (!mul_div_exact<U>(b, static_cast<U>(m - j), static_cast<U>(j + 1), &b)) return false;
  }
  *out = sum;
  return true;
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

// The inverse of an odd d modulo U's width (Newton: each step doubles the
// bits that are right, from 3).
template <class U>
U odd_inverse(U d) {
  U x = d;
  for (int i = 0; i < 7; ++i) x *= 2 - d * x;
  return x;
}

// C(r, j) for j = 0 ... b.size() - 1, modulo U's width: the odd parts of the
// factors multiply (the denominators' by their inverses), the twos add up.
template <class U>
void binomial_row(long long r, std::vector<U>& b) {
  constexpr int kBits = static_cast<int>(sizeof(U) * 8);
  U odd = 1;
  int twos = 0;
  b[0] = 1;
  for (std::size_t j = 1; j < b.size(); ++j) {
    const long long num = r - static_cast<long long>(j) + 1;
    if (num <= 0) {
      for (; j < b.size(); ++j) b[j] = 0;
      return;
    }
    const auto den = static_cast<unsigned long long>(j);
    const int tn = __builtin_ctzll(static_cast<unsigned long long>(num));
    const int td = __builtin_ctzll(den);
    odd *= static_cast<U>(static_cast<unsigned long long>(num) >> tn);
    odd *= odd_inverse<U>(static_cast<U>(den >> td));
    twos += tn - td;
    b[j] = twos >= kBits ? U{0} : static_cast<U>(odd << twos);
  }
}

// MP, position by position: after a prefix, the completions of length r are
// sum_j C(r, j) W(j) over j from max(0, r - copies of a left) to r, a the
// value of the most copies and W(j) the arrangements of j of the other
// values' copies left (see mp_count). C(r, j) follows r down by Pascal's
// rule; W changes only when a position takes another value, and W with one
// copy of v out follows from W without v's factor, divided out of the
// value-by-value product by the same recurrence that multiplies it in. Two
// values with as many copies left give as many completions, so a position
// computes one count per distinct number of copies. Taking all the
// multiset's elements the count is a multinomial and follows from the one
// before in O(1). Counts fit (they are at most the total), so everything is
// computed modulo U's width.
template <class U>
class MpWalk {
 public:
  MpWalk(int const* mult, int n, int m, long long size, U total) : m_(m), full_(m == size), whole_(total) {
    if (n > kSmall) big_.resize(static_cast<std::size_t>(n));
    free_ = n > kSmall ? big_.data() : small_;
    for (int v = 0; v < n; ++v) free_[v] = mult[v];
    top_ = n - 1;
    while (top_ >= 0 && free_[top_] == 0) --top_;
    if (full_ || m == 0) return;
    a_ = most_copies(mult, n);
    const long long others = size - mult[a_];
    const int width = static_cast<int>(others < m - 1 ? others : m - 1);
    std::vector<U> next;
    U unused = 0;
    arrangements<U>(mult, n, width, w_, next, &unused, a_);
    b_.resize(w_.size());
    binomial_row<U>(m - 1, b_);
    r_ = m - 1;
  }
  MpWalk(const MpWalk&) = delete;
  MpWalk& operator=(const MpWalk&) = delete;
  // The count of completions of the prefix so far with v next; free[v] > 0.
  U after(int v, int pos) {
    const int r = m_ - pos - 1;
    const int f = free_[static_cast<std::size_t>(v)];
    if (full_) {
      // The multinomial of the rest: whole * f / (r + 1), exact.
      return mul_exact_div<U>(whole_, static_cast<unsigned>(f), static_cast<unsigned>(r + 1));
    }
    while (r_ > r) step();
    if (pos != pos_) {
      pos_ = pos;
      counts_.clear();
    }
    const bool dominant = v == a_;
    const int key = dominant ? -1 : f;
    for (const auto& e : counts_) {
      if (e.first == key) return e.second;
    }
    const long long left_a = free_[static_cast<std::size_t>(a_)] - (dominant ? 1 : 0);
    const std::vector<U>& w = dominant ? w_ : without_one(f);
    const long long hi = r < static_cast<long long>(w.size()) - 1 ? r : static_cast<long long>(w.size()) - 1;
    U sum = 0;
    for (long long j = r - left_a > 0 ? r - left_a : 0; j <= hi; ++j) {
      sum += b_[static_cast<std::size_t>(j)] * w[static_cast<std::size_t>(j)];
    }
    counts_.emplace_back(key, sum);
    return sum;
  }
  // Only the whole multiset's walk reads the count of what it takes.
  void take(int v, U w) {
    if (!full_ && v != a_) {
      w_.swap(without_one(free_[static_cast<std::size_t>(v)]));
      fewer_ = 0;
    }
    --free_[static_cast<std::size_t>(v)];
    whole_ = w;
    counts_.clear();
    while (top_ >= 0 && free_[top_] == 0) --top_;
  }
  int free(int v) const { return free_[static_cast<std::size_t>(v)]; }
  bool full() const { return full_; }
  // v's completions depend on more than its copies left.
  bool main(int v) const { return !full_ && v == a_; }
  // v is the largest value with copies left: what remains is its completions.
  bool last(int v) const { return v == top_; }

 private:
  // C(r, j) -> C(r - 1, j) = C(r, j) - C(r - 1, j - 1).
  void step() {
    for (std::size_t j = 1; j < b_.size(); ++j) b_[j] -= b_[j - 1];
    --r_;
  }
  // W with one copy of a value of f copies out: with h = W without the
  // value, W(t) = sum_c C(t, c) h(t - c) over c <= f, so h(t) follows from
  // W(t) and the h before, and W minus one copy drops the c = f term.
  std::vector<U>& without_one(int f) {
    for (std::size_t i = 0; i < fewer_; ++i) {
      if (fewer_f_[i] == f) return fewer_w_[i];
    }
    if (fewer_ == fewer_w_.size()) {
      fewer_w_.emplace_back();
      fewer_f_.push_back(0);
    }
    std::vector<U>& out = fewer_w_[fewer_];
    fewer_f_[fewer_] = f;
    ++fewer_;
    const std::size_t width = w_.size();
    const std::size_t cf = static_cast<std::size_t>(f) < width ? static_cast<std::size_t>(f) : width;
    out.assign(width, 0);
    h_.assign(width, 0);
    row_.assign(cf + 1, 0);  // C(t, 0 ... cf), row by row
    row_[0] = 1;
    for (std::size_t t = 0; t < width; ++t) {
      for (std::size_t c = t < cf ? t : cf; c >= 1; --c) row_[c] += row_[c - 1];
      const std::size_t hi = t < cf ? t : cf;
      U h = w_[t];
      for (std::size_t c = 1; c <= hi; ++c) h -= row_[c] * h_[t - c];
      h_[t] = h;
      out[t] = w_[t];
      if (t >= static_cast<std::size_t>(f)) out[t] -= row_[cf] * h_[t - cf];
    }
    return out;
  }

  static constexpr int kSmall = 64;
  int small_[kSmall];
  std::vector<int> big_;
  int* free_;
  int m_;
  int top_;
  bool full_;
  U whole_;
  int a_ = 0;
  int r_ = 0;         // b_ holds C(r_, j)
  int pos_ = -1;      // counts_ holds this position's counts, by copies left (-1: a)
  std::vector<U> w_;  // W(j), j up to min(others, m - 1)
  std::vector<U> b_;
  std::vector<std::pair<int, U>> counts_;
  // W with one copy out, per number of copies, while w_ stands.
  std::vector<std::vector<U>> fewer_w_;
  std::vector<int> fewer_f_;
  std::size_t fewer_ = 0;
  std::vector<U> h_;
  std::vector<U> row_;
};

template <class U>
void mp_unrank(int const* mult, int n, int m, long long size, U total, U k, unsigned short* sel) {
  MpWalk<U> walk(mult, n, m, size, total);
  for (int pos = 0; pos < m; ++pos) {
    // Runs of values of as many copies (65536 distinct elements, say) pass
    // without asking the walk again.
    int seen = 0;
    U seen_w = 0;
    for (int v = 0;; ++v) {
      const int f = walk.free(v);
      if (f == 0) continue;
      // The last value's completions are all that is left: no count.
      const bool last = walk.last(v);
      const bool same = f == seen && !walk.main(v);
      const U w = last && !walk.full() ? U{0} : same ? seen_w : walk.after(v, pos);
      if (!walk.main(v)) {
        seen = f;
        seen_w = w;
      }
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
    int seen = 0;
    U seen_w = 0;
    for (int v = 0; v < s; ++v) {
      const int f = walk.free(v);
      if (f == 0) continue;
      if (f != seen || walk.main(v)) {
        const U w = walk.after(v, pos);
        if (walk.main(v)) {
          k += w;
          continue;
        }
        seen = f;
        seen_w = w;
      }
      k += seen_w;
    }
    walk.take(s, walk.full() ? walk.after(s, pos) : U{0});
  }
  *out = k;
  return true;
}

}  // namespace kinds_math

namespace kinds {
namespace {

// The kind table's row, over a checked group (see permutation_kind).
struct multiset_permutation_kind : multiset_row<multiset_permutation_kind, true> {
  template <class U>
  static bool count(const selection_group& g, U* out) {
    return kinds_math::mp_count<U>(g.data.data(), static_cast<int>(g.data.size()), g.m, out);
  }
  // Selection k (below the count) in distinct elements.
  template <class U>
  static bool at(const selection_group& g, U k, index_t* sel) {
    kinds_math::mp_unrank<U>(g.data.data(), static_cast<int>(g.data.size()), g.m, g.n, internal::count_of<U>(g), k,
                             sel);
    return true;
  }
  template <class U>
  static bool rank_counted(const selection_group& g, const index_t* distinct, U* k) {
    return kinds_math::mp_rank<U>(g.data.data(), static_cast<int>(g.data.size()), g.m, g.n, internal::count_of<U>(g),
                                  distinct, k);
  }
  static bool seek64(const selection_group& g, internal::selection_number k, tag_NM_State* st) {
    return mpnm_seek(g.data.data(), static_cast<int>(g.data.size()), g.m, k, st);
  }
};

}  // namespace
}  // namespace kinds
}  // namespace NM_CALC

#endif  // NMCALC_KINDS_MP_H
