// kinds.h's random access to distinct permutations of a multiset: kinds/mp.h.
#include "nmcalc/kinds/mp.h"

#include <cstddef>

#include "nmcalc/internal/selection.h"
#include "nmcalc/kinds.h"
#include "nmcalc/kinds/multiset.h"

namespace NM_CALC {

namespace km = kinds_math;
using u64 = unsigned long long;

// False for a malformed multiset or a count past 64 bits; m above the multiset's size succeeds
// with 0.
bool mpnm_count(int const* mult, int n, int m, u64* out) { return km::mp_count<u64>(mult, n, m, out); }

// With mult {2, 1} and m = 2 the order is 00, 01, 10, so k = 2 writes 1, 0.
bool mpnm_unrank(int const* mult, int n, int m, u64 k, unsigned short* sel) {
  u64 total = 0;
  if (!mpnm_count(mult, n, m, &total) || k >= total) return false;
  long long size = 0;
  // Cannot fail here, since mpnm_count has passed the same check; only size is wanted.
  km::multiset_ok(mult, n, m, &size);
  km::mp_unrank<u64>(mult, n, m, size, total, k, sel);
  return true;
}

bool mpnm_rank(int const* mult, int n, int m, const unsigned short* sel, u64* k) {
  u64 total = 0;
  // A zero total means m exceeds the size, so no sel has a rank.
  if (!mpnm_count(mult, n, m, &total) || total == 0) return false;
  long long size = 0;
  km::multiset_ok(mult, n, m, &size);
  return km::mp_rank<u64>(mult, n, m, size, total, sel, k);
}

bool mpnm_seek(int const* mult, int n, int m, u64 k, tag_NM_State* state) {
  u64 total = 0;
  if (!mpnm_count(mult, n, m, &total) || k >= total) return false;
  // mpnm_unrank writes m entries through the pointer, so they must exist first.
  state->vec_index.assign(static_cast<std::size_t>(m), 0);
  mpnm_unrank(mult, n, m, k, state->vec_index.data());
  internal::stand_on_selection(mult, n, state);
  return true;
}

}  // namespace NM_CALC
