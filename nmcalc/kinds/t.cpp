// kinds.h's random access to tuples with repetition: kinds/t.h.
#include "nmcalc/kinds/t.h"

#include "nmcalc/kinds.h"

namespace NM_CALC {

bool tnm_count(int n, int m, unsigned long long* out) { return kinds::t_count(n, m, out); }
// A k at or past the count returns false before the state is touched.
bool tnm_seek(int n, int m, unsigned long long k, tag_NM_State* state) { return kinds::t_seek(n, m, k, state); }
bool tnm_unrank(int n, int m, unsigned long long k, unsigned short* sel) { return kinds::t_unrank(n, m, k, sel); }
// Folds sel as radix-n digits, so n = 3 and {1, 2} give 1 * 3 + 2 = 5; on false *k stays
// unwritten.
bool tnm_rank(int n, int m, const unsigned short* sel, unsigned long long* k) { return kinds::t_rank(n, m, sel, k); }

}  // namespace NM_CALC
