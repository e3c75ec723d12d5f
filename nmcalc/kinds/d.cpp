// kinds.h's derangements: kinds/d.h.
#include "nmcalc/kinds/d.h"

#include "nmcalc/kinds.h"

namespace NM_CALC {

// Binds the derangement templates to 64 bits; count, seek, unrank and rank all refuse m above 20,
// while listing needs no count.
bool dnm_count(int n, int m, unsigned long long* out) { return kinds::d_count(n, m, out); }
int dnm(int n, int m, std::vector<std::vector<unsigned short>>& block, tag_NM_State* state, int limit) {
  return kinds::d_list(n, m, kinds::step::append_to(block), state, limit);
}
int dnm_next(int n, int m, std::vector<std::vector<unsigned short>>& block, tag_NM_State* state, int limit) {
  // Same loop as dnm; only the sink differs.
  return kinds::d_list(n, m, kinds::step::over(block), state, limit);
}
bool dnm_seek(int n, int m, unsigned long long k, tag_NM_State* state) { return kinds::d_seek(n, m, k, state); }
bool dnm_unrank(int n, int m, unsigned long long k, unsigned short* sel) { return kinds::d_unrank(n, m, k, sel); }
// {1, 2, 3, 0} ranks 1: at position 1 the smaller 0 has one completion.
bool dnm_rank(int n, int m, const unsigned short* sel, unsigned long long* k) { return kinds::d_rank(n, m, sel, k); }

}  // namespace NM_CALC
