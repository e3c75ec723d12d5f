// rank.h's and wide.h's permutation functions: kinds/p.h at both widths.
#include "nmcalc/kinds/p.h"

#include "nmcalc/rank.h"
#include "nmcalc/wide.h"

namespace NM_CALC {

// The type of out or k picks the 64-bit or 128-bit template. Seek, unrank and rank recount P(n, m)
// first, so m above n or an overflowing count gives false and leaves the output untouched.
bool pnm_count(int n, int m, unsigned long long* out) { return kinds::p_count(n, m, out); }
bool pnm_seek(int n, int m, unsigned long long k, tag_NM_State* state) { return kinds::p_seek(n, m, k, state); }
bool pnm_unrank(int n, int m, unsigned long long k, unsigned short* sel) { return kinds::p_unrank(n, m, k, sel); }
// For n = 3, m = 2 the row 2 0 has digits 2 and 0, so k = 2 * 2 + 0 = 4; a repeated element gives
// false.
bool pnm_rank(int n, int m, const unsigned short* sel, unsigned long long* k) { return kinds::p_rank(n, m, sel, k); }

bool pnm_count128(int n, int m, row128* out) { return kinds::p_count(n, m, out); }
bool pnm_seek128(int n, int m, row128 k, tag_NM_State* state) { return kinds::p_seek(n, m, k, state); }
bool pnm_unrank128(int n, int m, row128 k, unsigned short* sel) { return kinds::p_unrank(n, m, k, sel); }
bool pnm_rank128(int n, int m, const unsigned short* sel, row128* k) { return kinds::p_rank(n, m, sel, k); }

}  // namespace NM_CALC
