// T: tuples with repetition, itertools.product(range(n), repeat=m); n^m.
// Count, unrank, rank and seek, each written once for both number widths U
// (the listing is tnm/tnm_next of kinds.cpp).
#ifndef NMCALC_KINDS_T_H
#define NMCALC_KINDS_T_H

#include <cstddef>

#include "nmcalc/internal/kinds_math.h"
#include "nmcalc/internal/selection.h"
#include "nmcalc/kinds.h"
#include "nmcalc/kinds/number.h"
#include "nmcalc/state.h"

namespace NM_CALC {
namespace kinds {
// Internal to each file that includes it, so that a function used once is
// inlined there and the tables are reached without an indirection.
namespace {

template <class U>
bool t_count(int n, int m, U* out) {
  return kinds_math::t_count<U>(n, m, out);
}

// Tuple k (below the count) into sel: its digits in radix n, the last fastest.
template <class U>
void t_unrank_below(int n, int m, U k, unsigned short* sel) {
  for (int i = m - 1; i >= 0; --i) sel[i] = static_cast<unsigned short>(divmod_small(k, static_cast<u64>(n)));
}

// The number of sel; false when it is none. The count fits in U.
template <class U>
bool t_rank_counted(int n, int m, const unsigned short* sel, U* k) {
  U r = 0;
  for (int i = 0; i < m; ++i) {
    if (sel[i] >= n) return false;
    r = r * static_cast<unsigned>(n) + sel[i];  // below the count, which fits
  }
  *k = r;
  return true;
}

// The state a listing leaves in front of tuple k: standing on it, complete.
template <class U>
void t_seek_below(int n, int m, U k, tag_NM_State* state) {
  tag_NM_State& st = *state;
  st.vec_index.assign(static_cast<std::size_t>(m), 0);
  t_unrank_below<U>(n, m, k, st.vec_index.data());
  internal::stand_on_selection(nullptr, 0, state);
}

// kinds.h's functions.
template <class U>
bool t_unrank(int n, int m, U k, unsigned short* sel) {
  U total = 0;
  if (!t_count<U>(n, m, &total) || k >= total) return false;
  t_unrank_below<U>(n, m, k, sel);
  return true;
}
template <class U>
bool t_rank(int n, int m, const unsigned short* sel, U* k) {
  U total = 0;
  return t_count<U>(n, m, &total) && t_rank_counted<U>(n, m, sel, k);
}
template <class U>
bool t_seek(int n, int m, U k, tag_NM_State* st) {
  U total = 0;
  if (!t_count<U>(n, m, &total) || k >= total) return false;
  t_seek_below<U>(n, m, k, st);
  return true;
}

// The kind table's row, over a checked group (see permutation_kind).
struct tuple_kind {
  using selection_group = internal::selection_group;
  using block_t = internal::block_t;
  template <class U>
  static bool count(const selection_group& g, U* out) {
    return t_count<U>(g.n, g.m, out);
  }
  static int begin(const selection_group& g, block_t& b, tag_NM_State* st, int limit) {
    return tnm(g.n, g.m, b, st, limit);
  }
  static int next(const selection_group& g, block_t& b, tag_NM_State* st, int limit) {
    return tnm_next(g.n, g.m, b, st, limit);
  }
  static int list(const selection_group& g, unsigned short* out, int rows, tag_NM_State* st, int limit) {
    return internal::tnm_list(g.n, g.m, out, rows, st, limit);
  }
  template <class U>
  static bool seek(const selection_group& g, U k, tag_NM_State* st) {
    if (!internal::fits<U>(g) || k >= internal::count_of<U>(g)) return false;
    t_seek_below<U>(g.n, g.m, k, st);
    return true;
  }
  template <class U>
  static bool rank(const selection_group& g, const unsigned short* sel, U* k) {
    return internal::fits<U>(g) && internal::count_of<U>(g) > 0 && t_rank_counted<U>(g.n, g.m, sel, k);
  }
  template <class U>
  static bool unrank(const selection_group& g, U k, unsigned short* sel) {
    if (!internal::fits<U>(g) || k >= internal::count_of<U>(g)) return false;
    t_unrank_below<U>(g.n, g.m, k, sel);
    return true;
  }
};

}  // namespace
}  // namespace kinds
}  // namespace NM_CALC

#endif  // NMCALC_KINDS_T_H
