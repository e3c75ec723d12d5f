// kinds.h's set partitions: kinds/s.h.
#include "nmcalc/kinds/s.h"

#include "nmcalc/kinds.h"

namespace NM_CALC {

// Both listing calls run s_list and differ only in the sink. Seek, unrank and rank count first,
// fail on a count past 64 bits, and build the table again on each call.
bool snm_count(int n, int m, unsigned long long* out) { return kinds::s_count(n, m, out); }
int snm(int n, int m, std::vector<std::vector<unsigned short>>& block, tag_NM_State* state, int limit) {
  return kinds::s_list(n, m, kinds::step::append_to(block), state, limit);
}
int snm_next(int n, int m, std::vector<std::vector<unsigned short>>& block, tag_NM_State* state, int limit) {
  return kinds::s_list(n, m, kinds::step::over(block), state, limit);
}
bool snm_seek(int n, int m, unsigned long long k, tag_NM_State* state) { return kinds::s_seek(n, m, k, state); }
// sel takes n entries, not m: n = 4, m = 2, k = 3 gives 0 1 0 0.
bool snm_unrank(int n, int m, unsigned long long k, unsigned short* sel) { return kinds::s_unrank(n, m, k, sel); }
bool snm_rank(int n, int m, const unsigned short* sel, unsigned long long* k) { return kinds::s_rank(n, m, sel, k); }

}  // namespace NM_CALC
