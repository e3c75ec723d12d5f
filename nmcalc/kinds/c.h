// C: combinations of m out of n elements, ascending rows in lexicographic
// order. Count, unrank, rank and seek, each written once for both number
// widths U (the listing itself is cnm/cnm_next of nmcalc.cpp, kind_ops::list
// cnm_list). Where a 128-bit count fits in 64 bits the 64-bit code runs, so
// both widths give the same answers there.
#ifndef NMCALC_KINDS_C_H
#define NMCALC_KINDS_C_H

#include <cstddef>

#include "nmcalc/internal/selection.h"
#include "nmcalc/kinds/number.h"
#include "nmcalc/kinds/p.h"
#include "nmcalc/state.h"

namespace NM_CALC {
namespace kinds {
// Internal to each file that includes it, so that a function used once is
// inlined there and the tables are reached without an indirection.
namespace {

// m > n >= 1 is no selection, as the enumerators list none.
template <class U>
NMCALC_HOT_INLINE bool c_count(int n, int m, U* out) {
  if (m < 0 || n < 0 || n > kMaxElements || (n == 0 && m > 0)) return false;
  // C(n, i) grows with i up to min(m, n - m): every step fits when the result does.
  return binomial_checked<U>(n, m, out);
}

// Combination number k of C(n, m) = total (k below it) into sel. Position i
// passes over the values v whose C(n - v - 1, m - i - 1) completions all lie
// below k.
template <class U>
void combination_at(int n, int m, U total, U k, unsigned short* sel) {
  if (m == 0) return;
  if (n <= binomial_table<U>::N) {
    for (int i = 0, v = 0; i < m; ++v) {
      const U c = kBinomials<U>.c[n - v - 1][m - i - 1];
      if (k < c) {
        sel[i++] = static_cast<unsigned short>(v);
      } else {
        k -= c;
      }
    }
    return;
  }
  // Many elements and few positions (or few left out): searching each
  // position's value costs less than walking every value. Position i takes
  // the largest v whose smaller values' completions,
  // C(n - prev - 1, r) - C(n - v, r) with r = m - i, do not pass k.
  const long long side = m < n - m ? m : n - m;
  if (static_cast<long long>(m) * side * 18 < n) {
    int prev = -1;
    for (int i = 0; i < m; ++i) {
      const int r = m - i;
      const U all = binomial<U>(n - prev - 1, r);
      int lo = prev + 1;
      int hi = n - r;
      while (lo < hi) {
        const int mid = lo + (hi - lo + 1) / 2;
        if (all - binomial<U>(n - mid, r) <= k) {
          lo = mid;
        } else {
          hi = mid - 1;
        }
      }
      k -= all - binomial<U>(n - lo, r);
      sel[i] = static_cast<unsigned short>(lo);
      prev = lo;
    }
    return;
  }
  // The coefficient C(a, b) follows v and i without being formed anew.
  u64 a = static_cast<u64>(n - 1);
  u64 b = static_cast<u64>(m - 1);
  U c = mul_div(total, static_cast<u64>(m), static_cast<u64>(n));
  for (int i = 0, v = 0;; ++v) {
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

// Many elements and few positions (or few left out): a rank from binomials
// then takes min(m, n - m) steps each, and a count that fits keeps that small.
inline bool sparse(int n, int m, int probes) {
  const long long side = m < n - m ? m : n - m;
  return static_cast<long long>(m) * side * probes < n;
}

// The number of the combination sel of C(n, m) = total; false when it is none.
template <class U>
NMCALC_HOT_INLINE bool combination_rank(int n, int m, U total, const unsigned short* sel, U* k) {
  if (total == 0) return false;
  for (int i = 0; i < m; ++i) {
    if (sel[i] >= n || (i > 0 && sel[i] <= sel[i - 1])) return false;
  }
  if (m == 0) {
    *k = 0;
    return true;
  }
  // Past 64 bits the walk's steps would be 128-bit divisions.
  if (kWide<U> || n <= binomial_table<U>::N || sparse(n, m, 2)) {
    // The values passed over at position i add up to
    // C(n - prev - 1, m - i) - C(n - sel[i], m - i), prev the value before.
    U r = 0;
    int prev = -1;
    for (int i = 0; i < m; ++i) {
      r += binomial<U>(n - prev - 1, m - i) - binomial<U>(n - sel[i], m - i);
      prev = sel[i];
    }
    *k = r;
    return true;
  }
  // The walk of combination_at, adding up the completions it passes over.
  u64 a = static_cast<u64>(n - 1);
  u64 b = static_cast<u64>(m - 1);
  U c = mul_div(total, static_cast<u64>(m), static_cast<u64>(n));
  U r = 0;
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

// With the count in hand (k below it): 64-bit arithmetic wherever it fits.
template <class U>
void c_unrank_below(int n, int m, U total, U k, unsigned short* sel) {
  if (fits64(total)) {
    combination_at<u64>(n, m, static_cast<u64>(total), static_cast<u64>(k), sel);
  } else {
    combination_at<U>(n, m, total, k, sel);
  }
}
template <class U>
bool c_rank_counted(int n, int m, U total, const unsigned short* sel, U* k) {
  if (fits64(total)) {
    u64 r = 0;
    if (!combination_rank<u64>(n, m, static_cast<u64>(total), sel, &r)) return false;
    *k = r;
    return true;
  }
  return combination_rank<U>(n, m, total, sel, k);
}
// A call that stopped at its limit stands on its look-ahead, complete; for
// k = 0 a started state that has filled nothing.
template <class U>
void c_seek_below(int n, int m, U total, U k, tag_NM_State* state) {
  tag_NM_State& st = *state;
  start_selection(n, m, st);
  if (k == 0) return;
  c_unrank_below<U>(n, m, total, k, st.vec_index.data());
  for (int i = 0; i < m; ++i) st.vec_used[st.vec_index[static_cast<std::size_t>(i)]] = 1;
  st.depth = m;
}

// rank.h's and wide.h's functions.
template <class U>
bool c_unrank(int n, int m, U k, unsigned short* sel) {
  U total = 0;
  if (!c_count<U>(n, m, &total) || k >= total) return false;
  c_unrank_below<U>(n, m, total, k, sel);
  return true;
}
template <class U>
bool c_rank(int n, int m, const unsigned short* sel, U* k) {
  U total = 0;
  return c_count<U>(n, m, &total) && c_rank_counted<U>(n, m, total, sel, k);
}
template <class U>
bool c_seek(int n, int m, U k, tag_NM_State* st) {
  U total = 0;
  if (!c_count<U>(n, m, &total) || k >= total) return false;
  c_seek_below<U>(n, m, total, k, st);
  return true;
}

// The kind table's row, over a checked group (see permutation_kind).
struct combination_kind {
  using selection_group = internal::selection_group;
  using block_t = internal::block_t;
  // m > n: no selection, as the enumerators list none.
  template <class U>
  static bool count(const selection_group& g, U* out) {
    if (g.m > g.n) {
      *out = 0;
      return true;
    }
    return c_count<U>(g.n, g.m, out);
  }
  static int begin(const selection_group& g, block_t& b, tag_NM_State* st, int limit) {
    return cnm(g.n, g.m, b, st, limit);
  }
  static int next(const selection_group& g, block_t& b, tag_NM_State* st, int limit) {
    return cnm_next(g.n, g.m, b, st, limit);
  }
  static int list(const selection_group& g, unsigned short* out, int rows, tag_NM_State* st, int limit) {
    return internal::cnm_list(g.n, g.m, out, rows, st, limit);
  }
  template <class U>
  static bool seek(const selection_group& g, U k, tag_NM_State* st) {
    if (!internal::fits<U>(g) || k >= internal::count_of<U>(g)) return false;
    c_seek_below<U>(g.n, g.m, internal::count_of<U>(g), k, st);
    return true;
  }
  template <class U>
  static bool rank(const selection_group& g, const unsigned short* sel, U* k) {
    return internal::fits<U>(g) && c_rank_counted<U>(g.n, g.m, internal::count_of<U>(g), sel, k);
  }
  template <class U>
  static bool unrank(const selection_group& g, U k, unsigned short* sel) {
    if (!internal::fits<U>(g) || k >= internal::count_of<U>(g)) return false;
    c_unrank_below<U>(g.n, g.m, internal::count_of<U>(g), k, sel);
    return true;
  }
};

}  // namespace
}  // namespace kinds
}  // namespace NM_CALC

#endif  // NMCALC_KINDS_C_H
