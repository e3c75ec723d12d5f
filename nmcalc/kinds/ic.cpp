// kinds.h's compositions: kinds/ic.h.
#include "nmcalc/kinds/ic.h"

#include "nmcalc/kinds.h"

namespace NM_CALC {

// Serves compositions at 64 bits: both listings run ic_list and differ only in the sink, while
// count, unrank, rank and seek number the rows by binomials and so need C(n - 1, m - 1) to fit.
bool icnm_count(int n, int m, unsigned long long* out) { return kinds::ic_count(n, m, out); }
int icnm(int n, int m, std::vector<std::vector<unsigned short>>& block, tag_NM_State* state, int limit) {
  return kinds::ic_list(n, m, kinds::step::append_to(block), state, limit);
}
int icnm_next(int n, int m, std::vector<std::vector<unsigned short>>& block, tag_NM_State* state, int limit) {
  return kinds::ic_list(n, m, kinds::step::over(block), state, limit);
}
bool icnm_seek(int n, int m, unsigned long long k, tag_NM_State* state) { return kinds::ic_seek(n, m, k, state); }
// For n = 4, m = 2 the rows are 0 2, 1 1 and 2 0, so k = 1 gives 1 1, the parts 2 + 2.
bool icnm_unrank(int n, int m, unsigned long long k, unsigned short* sel) { return kinds::ic_unrank(n, m, k, sel); }
bool icnm_rank(int n, int m, const unsigned short* sel, unsigned long long* k) { return kinds::ic_rank(n, m, sel, k); }

}  // namespace NM_CALC
