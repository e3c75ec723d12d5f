// rank.h's and wide.h's combination functions: kinds/c.h at both widths.
#include "nmcalc/kinds/c.h"

#include "nmcalc/rank.h"
#include "nmcalc/wide.h"

namespace NM_CALC {

// Forwards each call to one template, whose width U is deduced from the type of out or k, so the
// 64-bit and 128-bit functions share one algorithm.
bool cnm_count(int n, int m, unsigned long long* out) { return kinds::c_count(n, m, out); }
bool cnm_seek(int n, int m, unsigned long long k, tag_NM_State* state) { return kinds::c_seek(n, m, k, state); }
// For C(4, 2), k = 3 skips the three rows starting with 0 and gives {1, 2}; k at or past the count
// leaves sel unwritten.
bool cnm_unrank(int n, int m, unsigned long long k, unsigned short* sel) { return kinds::c_unrank(n, m, k, sel); }
bool cnm_rank(int n, int m, const unsigned short* sel, unsigned long long* k) { return kinds::c_rank(n, m, sel, k); }

bool cnm_count128(int n, int m, row128* out) { return kinds::c_count(n, m, out); }
bool cnm_seek128(int n, int m, row128 k, tag_NM_State* state) { return kinds::c_seek(n, m, k, state); }
bool cnm_unrank128(int n, int m, row128 k, unsigned short* sel) { return kinds::c_unrank(n, m, k, sel); }
bool cnm_rank128(int n, int m, const unsigned short* sel, row128* k) { return kinds::c_rank(n, m, sel, k); }

}  // namespace NM_CALC
