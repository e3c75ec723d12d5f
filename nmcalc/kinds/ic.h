// IC: compositions of the integer n into m positive parts, in lexicographic
// order of the parts. A group's n elements stand for the part values 1 ... n,
// so a selection holds each part minus one. The partial sums p1, p1 + p2, ...
// of the first m - 1 parts are an (m - 1)-combination of 1 ... n - 1 in the
// same order, so C's code counts and numbers them: C(n - 1, m - 1).
#ifndef NMCALC_KINDS_IC_H
#define NMCALC_KINDS_IC_H

#include <cstddef>

#include "nmcalc/internal/kinds_math.h"
#include "nmcalc/internal/selection.h"
#include "nmcalc/kinds.h"
#include "nmcalc/kinds/c.h"
#include "nmcalc/kinds/number.h"
#include "nmcalc/kinds/step_list.h"
#include "nmcalc/state.h"

namespace NM_CALC {
namespace kinds {
// Internal to each file that includes it, so that a function used once is
// inlined there and the tables are reached without an indirection.
namespace {

// m = 0 is the one empty composition of 0; m > n none.
template <class U>
bool ic_count(int n, int m, U* out) {
  if (m < 0 || n < 0 || n > kMaxElements) return false;
  if (m == 0 || m > n) {
    *out = m == 0 && n == 0 ? 1 : 0;
    return true;
  }
  return c_count<U>(n - 1, m - 1, out);
}

template <class U>
void ic_unrank_below(int n, int m, U total, U k, unsigned short* sel) {
  if (m == 0) return;
  // The partial sums minus one land in sel's first m - 1 places.
  c_unrank_below<U>(n - 1, m - 1, total, k, sel);
  int before = 0;
  for (int j = 0; j < m - 1; ++j) {
    const int sum = sel[j] + 1;
    sel[j] = static_cast<unsigned short>(sum - before - 1);
    before = sum;
  }
  sel[m - 1] = static_cast<unsigned short>(n - before - 1);
}

// The number of sel; false when it is no composition of n. The count fits.
template <class U>
bool ic_rank_counted(int n, int m, U total, const unsigned short* sel, U* k) {
  if (m == 0) {
    *k = 0;
    return n == 0;
  }
  index_scratch sums(m);
  int sum = 0;
  for (int j = 0; j < m; ++j) {
    sum += sel[j] + 1;
    if (sum > n) return false;
    if (j < m - 1) sums.at[j] = static_cast<unsigned short>(sum - 1);
  }
  return sum == n && c_rank_counted<U>(n - 1, m - 1, total, sums.at, k);
}

// The listing: the last part takes what the others leave.
struct ICKind {
  int n;
  std::size_t used_size() const { return 1; }
  void start(unsigned short*) const {}
  bool first(unsigned short* idx, int m) const {
    if (m == 0 || m > n) return m == 0 && n == 0;
    for (int j = 0; j < m - 1; ++j) idx[j] = 0;
    idx[m - 1] = static_cast<unsigned short>(n - m);
    return true;
  }
  // The last part but one that can grow: one to its right is above 1. Most
  // often that is the last but one taking one from the last, inline in the
  // listing's loop.
  NMCALC_HOT_INLINE bool next(unsigned short* idx, int m) const {
    if (m >= 2 && idx[m - 1] > 0) {
      ++idx[m - 2];
      --idx[m - 1];
      return true;
    }
    return step_back(idx, m);
  }
  NMCALC_NO_INLINE bool step_back(unsigned short* idx, int m) const {
    int j = m - 2;
    int tail = m > 0 ? idx[m - 1] + 1 : 0;  // the parts after j
    while (j >= 0 && tail <= m - 1 - j) tail += idx[j--] + 1;
    if (j < 0) return false;
    ++idx[j];
    for (int t = j + 1; t < m - 1; ++t) idx[t] = 0;
    idx[m - 1] = static_cast<unsigned short>(tail - 1 - (m - 2 - j) - 1);
    return true;
  }
  bool sound(unsigned short*, const unsigned short* idx, int m) const {
    long long sum = 0;
    for (int j = 0; j < m; ++j) sum += idx[j] + 1;
    return sum == n;
  }
};

template <class Sink>
int ic_list(int n, int m, Sink sink, tag_NM_State* state, int limit) {
  if (n < 0 || m < 0 || n > kMaxElements || m > kMaxElements) return 0;
  ICKind kind{n};
  return step::list(kind, m, sink, state, limit);
}

template <class U>
void ic_seek_below(int n, int m, U total, U k, tag_NM_State* state) {
  tag_NM_State& st = *state;
  st.vec_index.assign(static_cast<std::size_t>(m), 0);
  ic_unrank_below<U>(n, m, total, k, st.vec_index.data());
  internal::stand_on_selection(nullptr, 0, state);
}

// kinds.h's functions.
template <class U>
bool ic_unrank(int n, int m, U k, unsigned short* sel) {
  U total = 0;
  if (!ic_count<U>(n, m, &total) || k >= total) return false;
  ic_unrank_below<U>(n, m, total, k, sel);
  return true;
}
template <class U>
bool ic_rank(int n, int m, const unsigned short* sel, U* k) {
  U total = 0;
  return ic_count<U>(n, m, &total) && total > 0 && ic_rank_counted<U>(n, m, total, sel, k);
}
template <class U>
bool ic_seek(int n, int m, U k, tag_NM_State* st) {
  U total = 0;
  if (!ic_count<U>(n, m, &total) || k >= total) return false;
  ic_seek_below<U>(n, m, total, k, st);
  return true;
}

// The kind table's row, over a checked group (see permutation_kind).
struct composition_kind {
  using selection_group = internal::selection_group;
  using block_t = internal::block_t;
  template <class U>
  static bool count(const selection_group& g, U* out) {
    return ic_count<U>(g.n, g.m, out);
  }
  static int begin(const selection_group& g, block_t& b, tag_NM_State* st, int limit) {
    return ic_list(g.n, g.m, step::append_to(b), st, limit);
  }
  static int next(const selection_group& g, block_t& b, tag_NM_State* st, int limit) {
    return ic_list(g.n, g.m, step::over(b), st, limit);
  }
  static int list(const selection_group& g, unsigned short* out, int rows, tag_NM_State* st, int limit) {
    return ic_list(g.n, g.m, step::FlatSink{out, rows, nullptr}, st, limit);
  }
  template <class U>
  static bool seek(const selection_group& g, U k, tag_NM_State* st) {
    if (!internal::fits<U>(g) || k >= internal::count_of<U>(g)) return false;
    ic_seek_below<U>(g.n, g.m, internal::count_of<U>(g), k, st);
    return true;
  }
  template <class U>
  static bool rank(const selection_group& g, const unsigned short* sel, U* k) {
    return internal::fits<U>(g) && internal::count_of<U>(g) > 0 &&
           ic_rank_counted<U>(g.n, g.m, internal::count_of<U>(g), sel, k);
  }
  template <class U>
  static bool unrank(const selection_group& g, U k, unsigned short* sel) {
    if (!internal::fits<U>(g) || k >= internal::count_of<U>(g)) return false;
    ic_unrank_below<U>(g.n, g.m, internal::count_of<U>(g), k, sel);
    return true;
  }
};

}  // namespace
}  // namespace kinds
}  // namespace NM_CALC

#endif  // NMCALC_KINDS_IC_H
