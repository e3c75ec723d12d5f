// What MP and MC (kinds/mp.h, mc.h) share: the check of a multiset, and the
// kind table's view of a multiset group, whose rows run on distinct elements
// and carry each one's first position.
#ifndef NMCALC_KINDS_MULTISET_H
#define NMCALC_KINDS_MULTISET_H

#include <cstddef>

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

using internal::group_spec;
using internal::index_t;
using internal::u128;

inline internal::multiset_view multiset_of_group(const group_spec& g) {
  return {g.data.data(), static_cast<int>(g.data.size()), g.labels.data()};
}

// Any position of an element ranks as the element: sel's positions as
// distinct elements into out; false for a position outside the group.
inline bool distinct_elements(const group_spec& g, const index_t* sel, index_t* out) {
  const index_t* cls = g.labels.data() + g.data.size();
  for (int j = 0; j < g.m; ++j) {
    if (sel[j] >= g.n) return false;
    out[j] = cls[sel[j]];
  }
  return true;
}

// The 128-bit entries: the 64-bit entries where the count fits, else At (the
// selection in distinct elements) and Rank.
template <void (*At)(const group_spec&, u128, index_t*)>
bool wide_unrank(const group_spec& g, u128 k, index_t* sel) {
  if (k >= g.count128) return false;
  if (fits64(g.count128)) return g.ops->unrank(g, static_cast<internal::selection_number>(k), sel);
  At(g, k, sel);
  for (int j = 0; j < g.m; ++j) sel[j] = g.labels[sel[j]];
  return true;
}
template <void (*At)(const group_spec&, u128, index_t*)>
bool wide_seek(const group_spec& g, u128 k, tag_NM_State* st) {
  if (k >= g.count128) return false;
  if (fits64(g.count128)) return g.ops->seek(g, static_cast<internal::selection_number>(k), st);
  st->vec_index.assign(static_cast<std::size_t>(g.m), 0);
  At(g, k, st->vec_index.data());
  const bool mp = g.what == internal::kind::mp;
  internal::stand_on_selection(mp ? g.data.data() : nullptr, mp ? static_cast<int>(g.data.size()) : 0, st);
  return true;
}
template <bool (*Rank)(const group_spec&, const index_t*, u128*)>
bool wide_rank(const group_spec& g, const index_t* sel, u128* k) {
  if (g.count128 == 0) return false;
  if (fits64(g.count128)) {
    internal::selection_number s = 0;
    if (!g.ops->rank(g, sel, &s)) return false;
    *k = s;
    return true;
  }
  return Rank(g, sel, k);
}

}  // namespace
}  // namespace kinds
}  // namespace NM_CALC

#endif  // NMCALC_KINDS_MULTISET_H
