// Enumerator states placed on a selection by its number: the P and C seeks of
// rank.h (64-bit) and wide.h (128-bit) differ only in how they unrank.
#ifndef NMCALC_INTERNAL_SEEK_STATE_H
#define NMCALC_INTERNAL_SEEK_STATE_H

#include <cstddef>

#include "nmcalc/state.h"

namespace NM_CALC {
namespace internal {

// A fresh state of m positions over n elements, standing on selection 0.
inline void start_selection(int n, int m, tag_NM_State& st) {
  st.vec_index.assign(static_cast<std::size_t>(m), 0);
  st.vec_used.assign(static_cast<std::size_t>(n), 0);
  st.depth = 0;
  st.finished = false;
}

// On permutation k (below the count, m <= MaxM); at(j, sel) writes permutation j.
template <int MaxM, class U, class At>
void stand_on_permutation(int n, int m, U k, tag_NM_State& st, At&& at) {
  start_selection(n, m, st);
  if (k == 0) return;
  // The move from k - 1 gave up the positions behind the first one where k
  // differs, and left their old values in place.
  unsigned short* idx = st.vec_index.data();
  unsigned short cur[MaxM];
  at(k - 1, idx);
  at(k, cur);
  int p = 0;
  while (idx[p] == cur[p]) ++p;
  idx[p] = cur[p];
  for (int i = 0; i <= p; ++i) st.vec_used[idx[i]] = 1;
  st.depth = p + 1;
}

// On combination k (below the count); at(k, sel) writes combination k.
template <class U, class At>
void stand_on_combination(int n, int m, U k, tag_NM_State& st, At&& at) {
  start_selection(n, m, st);
  if (k == 0) return;
  // A call that stopped at its limit stands on its look-ahead, complete.
  at(k, st.vec_index.data());
  for (int i = 0; i < m; ++i) st.vec_used[st.vec_index[static_cast<std::size_t>(i)]] = 1;
  st.depth = m;
}

}  // namespace internal
}  // namespace NM_CALC

#endif  // NMCALC_INTERNAL_SEEK_STATE_H
