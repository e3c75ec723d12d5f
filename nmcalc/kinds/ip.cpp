// kinds.h's partitions: kinds/ip.h, through a group of the kind table.
#include "nmcalc/kinds/ip.h"

#include "nmcalc/kinds.h"

namespace NM_CALC {

namespace {
// Counts and lists partitions straight from n and m, while seek, unrank and rank first build a
// checked group through ip_group. That group lives for one call, so each call prepares it again.
bool ip_group(int n, int m, internal::selection_group* g) {
  // A negative n must be refused before the cast to size_t, which would turn it into a huge size.
  return n >= 0 && m >= 0 &&
         internal::check_group(static_cast<int>(internal::kind::ip), static_cast<std::size_t>(n), m, g, true) ==
             internal::refusal::none;
}
}  // namespace

bool ipnm_count(int n, int m, unsigned long long* out) { return kinds::ip_count(n, m, out); }
int ipnm(int n, int m, std::vector<std::vector<unsigned short>>& block, tag_NM_State* state, int limit) {
  return kinds::ip_list(n, m, kinds::step::append_to(block), state, limit);
}
int ipnm_next(int n, int m, std::vector<std::vector<unsigned short>>& block, tag_NM_State* state, int limit) {
  return kinds::ip_list(n, m, kinds::step::over(block), state, limit);
}
bool ipnm_seek(int n, int m, unsigned long long k, tag_NM_State* state) {
  internal::selection_group g;
  return ip_group(n, m, &g) && kinds::partition_kind::seek(g, k, state);
}
// For n = 5, m = 2, k = 1 the first part starts at 3; Q(5, 2, 3) = 1 is not above k, so it becomes
// 4 and sel is 3 0.
bool ipnm_unrank(int n, int m, unsigned long long k, unsigned short* sel) {
  internal::selection_group g;
  return ip_group(n, m, &g) && kinds::partition_kind::unrank(g, k, sel);
}
bool ipnm_rank(int n, int m, const unsigned short* sel, unsigned long long* k) {
  internal::selection_group g;
  return ip_group(n, m, &g) && kinds::partition_kind::rank(g, sel, k);
}

}  // namespace NM_CALC
