// kinds.h's random access to combinations with repetition: kinds/r.h.
#include "nmcalc/kinds/r.h"

#include "nmcalc/kinds.h"

namespace NM_CALC {

// These forwards fix the width at 64 bits; seek, unrank and rank count first and return false when
// that fails.
bool rnm_count(int n, int m, unsigned long long* out) { return kinds::r_count(n, m, out); }
bool rnm_seek(int n, int m, unsigned long long k, tag_NM_State* state) { return kinds::r_seek(n, m, k, state); }
// For n = 3, m = 2, k = 3 the strict row 1 2 less its positions 0 1 gives 1 1.
bool rnm_unrank(int n, int m, unsigned long long k, unsigned short* sel) { return kinds::r_unrank(n, m, k, sel); }
bool rnm_rank(int n, int m, const unsigned short* sel, unsigned long long* k) { return kinds::r_rank(n, m, sel, k); }

}  // namespace NM_CALC
