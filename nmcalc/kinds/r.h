// R: combinations with repetition of m out of n elements, ascending rows
// with repeats (itertools.combinations_with_replacement); C(n + m - 1, m).
// Count, unrank, rank and seek, each written once for both number widths U
// (the listing is rnm/rnm_next of kinds.cpp). R is C over n + m - 1 values:
// adding j to position j makes the rows strictly ascending and keeps their
// order, so where those values are indices (n + m - 1 <= kMaxElements) C's
// code numbers them.
#ifndef NMCALC_KINDS_R_H
#define NMCALC_KINDS_R_H

#include <cstddef>
#include <vector>

#include "nmcalc/internal/kinds_math.h"
#include "nmcalc/internal/selection.h"
#include "nmcalc/kinds.h"
#include "nmcalc/kinds/c.h"
#include "nmcalc/kinds/number.h"
#include "nmcalc/state.h"

namespace NM_CALC {
namespace kinds {
// Internal to each file that includes it, so that a function used once is
// inlined there and the tables are reached without an indirection.
namespace {

template <class U>
bool r_count(int n, int m, U* out) {
  return kinds_math::r_count<U>(n, m, out);
}

// Selection k of R(n, m) = total (k below it) into sel.
template <class U>
void r_unrank_below(int n, int m, U total, U k, unsigned short* sel) {
  const long long size = static_cast<long long>(n) + m - 1;
  if (size <= kMaxElements) {
    c_unrank_below<U>(static_cast<int>(size), m, total, k, sel);
  } else if (fits64(total)) {
    kinds_math::combination_unrank<u64>(size, m, static_cast<u64>(k),
                                        [sel](int i, long long v) { sel[i] = static_cast<unsigned short>(v); });
  } else {
    kinds_math::combination_unrank<U>(size, m, k,
                                      [sel](int i, long long v) { sel[i] = static_cast<unsigned short>(v); });
  }
  for (int j = 0; j < m; ++j) sel[j] = static_cast<unsigned short>(sel[j] - j);
}

// The number of sel in R(n, m) = total; false when it is none.
template <class U>
bool r_rank_counted(int n, int m, U total, const unsigned short* sel, U* k) {
  for (int j = 0; j < m; ++j) {
    if (sel[j] >= n || (j > 0 && sel[j] < sel[j - 1])) return false;
  }
  if (m == 0) {
    *k = 0;
    return true;
  }
  const long long size = static_cast<long long>(n) + m - 1;
  if (size > kMaxElements) {
    auto value = [sel](int i) { return static_cast<long long>(sel[i]) + i; };
    if (fits64(total)) {
      *k = kinds_math::combination_rank<u64>(size, m, value);
    } else {
      *k = kinds_math::combination_rank<U>(size, m, value);
    }
    return true;
  }
  index_scratch b(m);
  for (int j = 0; j < m; ++j) b.at[j] = static_cast<unsigned short>(sel[j] + j);
  return c_rank_counted<U>(static_cast<int>(size), m, total, b.at, k);
}

// The state a listing leaves in front of selection k: standing on it, complete.
template <class U>
void r_seek_below(int n, int m, U total, U k, tag_NM_State* state) {
  tag_NM_State& st = *state;
  st.vec_index.assign(static_cast<std::size_t>(m), 0);
  r_unrank_below<U>(n, m, total, k, st.vec_index.data());
  internal::stand_on_selection(nullptr, 0, state);
}

// kinds.h's functions.
template <class U>
bool r_unrank(int n, int m, U k, unsigned short* sel) {
  U total = 0;
  if (!r_count<U>(n, m, &total) || k >= total) return false;
  r_unrank_below<U>(n, m, total, k, sel);
  return true;
}
template <class U>
bool r_rank(int n, int m, const unsigned short* sel, U* k) {
  U total = 0;
  return r_count<U>(n, m, &total) && r_rank_counted<U>(n, m, total, sel, k);
}
template <class U>
bool r_seek(int n, int m, U k, tag_NM_State* st) {
  U total = 0;
  if (!r_count<U>(n, m, &total) || k >= total) return false;
  r_seek_below<U>(n, m, total, k, st);
  return true;
}

// The kind table's row, over a checked group (see permutation_kind).
struct repetition_kind {
  using selection_group = internal::selection_group;
  using block_t = internal::block_t;
  template <class U>
  static bool count(const selection_group& g, U* out) {
    return r_count<U>(g.n, g.m, out);
  }
  static int begin(const selection_group& g, block_t& b, tag_NM_State* st, int limit) {
    return rnm(g.n, g.m, b, st, limit);
  }
  static int next(const selection_group& g, block_t& b, tag_NM_State* st, int limit) {
    return rnm_next(g.n, g.m, b, st, limit);
  }
  static int list(const selection_group& g, unsigned short* out, int rows, tag_NM_State* st, int limit) {
    return internal::rnm_list(g.n, g.m, out, rows, st, limit);
  }
  template <class U>
  static bool seek(const selection_group& g, U k, tag_NM_State* st) {
    if (!internal::fits<U>(g) || k >= internal::count_of<U>(g)) return false;
    r_seek_below<U>(g.n, g.m, internal::count_of<U>(g), k, st);
    return true;
  }
  template <class U>
  static bool rank(const selection_group& g, const unsigned short* sel, U* k) {
    return internal::fits<U>(g) && internal::count_of<U>(g) > 0 &&
           r_rank_counted<U>(g.n, g.m, internal::count_of<U>(g), sel, k);
  }
  template <class U>
  static bool unrank(const selection_group& g, U k, unsigned short* sel) {
    if (!internal::fits<U>(g) || k >= internal::count_of<U>(g)) return false;
    r_unrank_below<U>(g.n, g.m, internal::count_of<U>(g), k, sel);
    return true;
  }
};

}  // namespace
}  // namespace kinds
}  // namespace NM_CALC

#endif  // NMCALC_KINDS_R_H
