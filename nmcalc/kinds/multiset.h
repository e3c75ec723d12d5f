// What MP and MC (kinds/mp.h, mc.h) share: the check of a multiset, and the
// kind table's view of a multiset group, whose rows run on distinct elements
// and carry each one's first position.
#ifndef NMCALC_KINDS_MULTISET_H
#define NMCALC_KINDS_MULTISET_H

#include <cstddef>
#include <vector>

#include "nmcalc/internal/kinds_math.h"
#include "nmcalc/internal/selection.h"
#include "nmcalc/kinds/number.h"
#include "nmcalc/state.h"

namespace NM_CALC {
namespace kinds_math {

constexpr int kMaxCopies = 65535;

// Multiplicities 1 ... kMaxCopies over at most kMaxElements distinct elements;
// *size receives their sum. MP's state keeps each element's free copies in 16
// bits, hence kMaxCopies; a multiset of one element (the only one that can
// hold kMaxElements equal elements) has one selection, which MP's state keeps
// without counting its copies.
inline bool multiset_ok(int const* mult, int n, int m, long long* size) {
  if (!shape_ok(n, m) || (n > 0 && mult == nullptr)) return false;
  const int cap = n == 1 ? kMaxElements : kMaxCopies;
  long long s = 0;
  for (int v = 0; v < n; ++v) {
    if (mult[v] < 1 || mult[v] > cap) return false;
    s += mult[v];
  }
  *size = s;
  return true;
}

}  // namespace kinds_math

namespace kinds {
namespace {

using internal::index_t;
using internal::selection_group;
using internal::u128;

inline internal::multiset_view multiset_of_group(const selection_group& g) {
  return {g.data.data(), static_cast<int>(g.data.size()), g.labels.data()};
}

// Any position of an element ranks as the element: sel's positions as
// distinct elements into out; false for a position outside the group.
inline bool distinct_elements(const selection_group& g, const index_t* sel, index_t* out) {
  const index_t* cls = g.labels.data() + g.data.size();
  for (int j = 0; j < g.m; ++j) {
    if (sel[j] >= g.n) return false;
    out[j] = cls[sel[j]];
  }
  return true;
}

// What the two multiset kinds' rows share: the listing (MP's with Ordered,
// MC's without), and the 128-bit entries, which are the 64-bit ones where the
// count fits. K gives at<U> (selection k, below the count, in distinct
// elements), rank_counted<U> (of a selection in distinct elements, in a group
// with selections) and seek64.
template <class K, bool Ordered>
struct multiset_row {
  using block_t = internal::block_t;
  static int begin(const selection_group& g, block_t& b, tag_NM_State* st, int limit) {
    return internal::multiset_list(Ordered, multiset_of_group(g), g.m, true, &b, nullptr, 0, st, limit);
  }
  static int next(const selection_group& g, block_t& b, tag_NM_State* st, int limit) {
    return internal::multiset_list(Ordered, multiset_of_group(g), g.m, false, &b, nullptr, 0, st, limit);
  }
  static int list(const selection_group& g, index_t* out, int rows, tag_NM_State* st, int limit) {
    return internal::multiset_list(Ordered, multiset_of_group(g), g.m, false, nullptr, out, rows, st, limit);
  }
  template <class U>
  static bool seek(const selection_group& g, U k, tag_NM_State* st) {
    if constexpr (sizeof(U) > sizeof(internal::selection_number)) {
      if (k >= g.count128) return false;
      if (fits64(g.count128)) return g.ops->seek(g, static_cast<internal::selection_number>(k), st);
      st->vec_index.assign(static_cast<std::size_t>(g.m), 0);
      K::template at<u128>(g, k, st->vec_index.data());
      internal::stand_on_selection(Ordered ? g.data.data() : nullptr, Ordered ? static_cast<int>(g.data.size()) : 0,
                                   st);
      return true;
    } else {
      return K::seek64(g, k, st);
    }
  }
  template <class U>
  static bool rank(const selection_group& g, const index_t* sel, U* k) {
    if constexpr (sizeof(U) > sizeof(internal::selection_number)) {
      if (g.count128 == 0) return false;
      if (fits64(g.count128)) {
        internal::selection_number s = 0;
        if (!g.ops->rank(g, sel, &s)) return false;
        *k = s;
        return true;
      }
    }
    // An empty group (m above n, from a surface that takes it): MP's walk
    // would count completions at every position before it found none.
    if (g.count128 == 0) return false;
    index_t small[64];
    std::vector<index_t> large;
    index_t* distinct = small;
    if (g.m > 64) {
      large.resize(static_cast<std::size_t>(g.m));
      distinct = large.data();
    }
    return distinct_elements(g, sel, distinct) && K::template rank_counted<U>(g, distinct, k);
  }
  template <class U>
  static bool unrank(const selection_group& g, U k, index_t* sel) {
    if constexpr (sizeof(U) > sizeof(internal::selection_number)) {
      if (k >= g.count128) return false;
      if (fits64(g.count128)) return g.ops->unrank(g, static_cast<internal::selection_number>(k), sel);
    } else if (k >= g.count) {
      return false;
    }
    if (!K::template at<U>(g, k, sel)) return false;
    for (int j = 0; j < g.m; ++j) sel[j] = g.labels[sel[j]];
    return true;
  }
};

}  // namespace
}  // namespace kinds
}  // namespace NM_CALC

#endif  // NMCALC_KINDS_MULTISET_H
