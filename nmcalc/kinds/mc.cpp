// kinds.h's random access to distinct combinations of a multiset: kinds/mc.h.
#include "nmcalc/kinds/mc.h"

#include <cstddef>

#include "nmcalc/internal/selection.h"
#include "nmcalc/kinds.h"
#include "nmcalc/kinds/multiset.h"

namespace NM_CALC {

namespace km = kinds_math;
using u64 = unsigned long long;

// Numbers multiset combinations by how many copies of each value they take, building a fresh walk
// over mult in each call. Unrank and rank refuse m above the multiset's size first, because the
// walk's length min(m, size - m) would be negative.
bool mcnm_count(int const* mult, int n, int m, u64* out) { return km::mc_count<u64>(mult, n, m, out); }

bool mcnm_unrank(int const* mult, int n, int m, u64 k, unsigned short* sel) {
  long long size = 0;
  if (!km::multiset_ok(mult, n, m, &size) || m > size) return false;
  return km::mc_unrank<u64>(mult, n, m, size, k, sel);
}

bool mcnm_rank(int const* mult, int n, int m, const unsigned short* sel, u64* k) {
  long long size = 0;
  if (!km::multiset_ok(mult, n, m, &size) || m > size) return false;
  for (int j = 0; j < m; ++j) {
    if (sel[j] >= n || (j > 0 && sel[j] < sel[j - 1])) return false;
  }
  return km::mc_rank<u64>(mult, n, m, size, sel, k);
}

bool mcnm_seek(int const* mult, int n, int m, u64 k, tag_NM_State* state) {
  u64 total = 0;
  if (!mcnm_count(mult, n, m, &total) || k >= total) return false;
  // Unrank writes m values through a bare pointer, so the row is sized first. Its result needs no
  // test, as k is already known to be below the count.
  state->vec_index.assign(static_cast<std::size_t>(m), 0);
  mcnm_unrank(mult, n, m, k, state->vec_index.data());
  internal::stand_on_selection(nullptr, 0, state);
  return true;
}

}  // namespace NM_CALC
