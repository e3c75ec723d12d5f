// rank.h's and wide.h's tuple functions: kinds/f.h at both widths.
#include "nmcalc/kinds/f.h"

#include "nmcalc/rank.h"
#include "nmcalc/wide.h"

namespace NM_CALC {

// Forwards to the templates of kinds/f.h, where the pointer types choose the width U, so both
// widths run one algorithm. When count, unrank or rank returns false, its output is left
// unwritten.
bool fnm_count(unsigned long long const* radix, int count, unsigned long long* out) {
  return kinds::f_count(radix, count, out);
}
// For radix {2, 3} and k = 3 the digits 1, 0 are stored as 1, 2 with depth 1, since the move from
// 0, 2 raised digit 0.
bool fnm_seek(unsigned long long const* radix, int count, unsigned long long k, tag_FOR_State* state) {
  return kinds::f_seek(radix, count, k, state);
}
bool fnm_unrank(unsigned long long const* radix, int count, unsigned long long k, unsigned long long* digits) {
  return kinds::f_unrank(radix, count, k, digits);
}
bool fnm_rank(unsigned long long const* radix, int count, const unsigned long long* digits, unsigned long long* k) {
  return kinds::f_rank(radix, count, digits, k);
}

bool fnm_count128(const row128* radix, int count, row128* out) { return kinds::f_count(radix, count, out); }
bool fnm_unrank128(const row128* radix, int count, row128 k, row128* digits) {
  return kinds::f_unrank(radix, count, k, digits);
}
bool fnm_rank128(const row128* radix, int count, const row128* digits, row128* k) {
  return kinds::f_rank(radix, count, digits, k);
}

}  // namespace NM_CALC
