// S: set partitions of n elements into exactly m nonempty blocks, as
// restricted growth strings: n block numbers, element i's block, blocks
// numbered by their first element (a0 = 0, each a[i] at most one above the
// largest before it), in lexicographic order; S(n, m) (Stirling numbers of
// the second kind). Count, unrank, rank and seek for both number widths U,
// and the listing by steps (kinds/step_list.h). A row is n wide, not m: S is
// a library kind (kinds.h's snm functions), not a row of the kind table.
//
// With i elements placed in k blocks, the completions W(r, k) of the r left
// follow W(r, k) = k W(r - 1, k) + W(r - 1, k + 1), W(0, k) = [k = m]; rank
// and unrank build the table per call in U modulo its width (each entry read
// is at most the count); the count checks every reachable entry.
#ifndef NMCALC_KINDS_S_H
#define NMCALC_KINDS_S_H

#include <cstddef>
#include <vector>

#include "nmcalc/kinds/number.h"
#include "nmcalc/kinds/step_list.h"
#include "nmcalc/state.h"

namespace NM_CALC {
namespace kinds {
// Internal to each file that includes it, so that a function used once is
// inlined there and the tables are reached without an indirection.
namespace {

// W(r, k) for r <= n, k <= m, at (r, k) of a row-major (m + 2)-wide table;
// false when a reachable entry (k >= 1 blocks over at least k elements,
// r <= n - k) passes U, where check is true.
template <class U>
bool s_table(int n, int m, bool check, std::vector<U>& w) {
  const std::size_t side = static_cast<std::size_t>(m) + 2;
  w.assign((static_cast<std::size_t>(n) + 1) * side, 0);
  w[static_cast<std::size_t>(m)] = 1;  // W(0, m)
  for (int r = 1; r <= n; ++r) {
    for (int k = 1; k <= m; ++k) {
      const U a = w[static_cast<std::size_t>(r - 1) * side + static_cast<std::size_t>(k)];
      const U b = w[static_cast<std::size_t>(r - 1) * side + static_cast<std::size_t>(k) + 1];
      U v = 0;
      const bool over = __builtin_mul_overflow(static_cast<U>(k), a, &v) || __builtin_add_overflow(v, b, &v);
      if (over && check && r <= n - k) return false;
      w[static_cast<std::size_t>(r) * side + static_cast<std::size_t>(k)] = static_cast<U>(static_cast<U>(k) * a + b);
    }
  }
  return true;
}

template <class U>
bool s_count(int n, int m, U* out) {
  if (n < 0 || m < 0 || n > kMaxElements || m > kMaxElements) return false;
  if (m == 0 || m > n) {
    *out = m == 0 && n == 0 ? 1 : 0;
    return true;
  }
  std::vector<U> w;
  if (!s_table<U>(n, m, true, w)) return false;
  // The first element opens block 0: W(n - 1, 1).
  *out = w[static_cast<std::size_t>(n - 1) * (static_cast<std::size_t>(m) + 2) + 1];
  return true;
}

template <class U>
void s_unrank_below(int n, int m, U k, unsigned short* sel) {
  if (m == 0 || n == 0) return;
  std::vector<U> w;
  s_table<U>(n, m, false, w);
  const std::size_t side = static_cast<std::size_t>(m) + 2;
  sel[0] = 0;
  int blocks = 1;
  for (int i = 1; i < n; ++i) {
    const std::size_t row = static_cast<std::size_t>(n - 1 - i) * side;
    const U old = w[row + static_cast<std::size_t>(blocks)];  // each of the blocks there are
    U q = k;
    const U rest = old == 0 ? k : divmod(q, old);
    if (old != 0 && q < static_cast<U>(blocks)) {
      sel[i] = static_cast<unsigned short>(q);
      k = rest;
    } else {
      k -= old * static_cast<U>(blocks);
      sel[i] = static_cast<unsigned short>(blocks++);
    }
  }
}

// The number of sel; false when it is no restricted growth string of m blocks.
template <class U>
bool s_rank_counted(int n, int m, const unsigned short* sel, U* k) {
  if (n == 0 || m == 0) {
    *k = 0;
    return n == 0 && m == 0;
  }
  if (sel[0] != 0) return false;
  int blocks = 1;
  for (int i = 1; i < n; ++i) {
    if (sel[i] > blocks || sel[i] >= m) return false;
    if (sel[i] == blocks) ++blocks;
  }
  if (blocks != m) return false;
  std::vector<U> w;
  s_table<U>(n, m, false, w);
  const std::size_t side = static_cast<std::size_t>(m) + 2;
  U r = 0;
  blocks = 1;
  for (int i = 1; i < n; ++i) {
    const U old = w[static_cast<std::size_t>(n - 1 - i) * side + static_cast<std::size_t>(blocks)];
    r += old * static_cast<U>(sel[i]);
    if (sel[i] == blocks) ++blocks;
  }
  *k = r;
  return true;
}

// The listing: vec_used holds the start marker, then the blocks in use
// after each element (1 + the largest block number up to it).
struct SKind {
  int n;
  int m;
  unsigned short* upto = nullptr;
  std::size_t used_size() const { return 1 + static_cast<std::size_t>(n); }
  void start(unsigned short* used) { upto = used + 1; }
  // Elements j onward, `blocks` open before j: the smallest completion that
  // opens the m - blocks still missing, on the last elements.
  void fill(unsigned short* idx, int j, int blocks) {
    const int zeros = n - j - (m - blocks);
    for (int t = 0; t < zeros; ++t, ++j) {
      idx[j] = 0;
      upto[j] = static_cast<unsigned short>(blocks);
    }
    for (; j < n; ++j) {
      idx[j] = static_cast<unsigned short>(blocks++);
      upto[j] = static_cast<unsigned short>(blocks);
    }
  }
  bool first(unsigned short* idx, int width) {
    if (width != n || m == 0 || m > n) return m == 0 && n == 0;
    idx[0] = 0;
    upto[0] = 1;
    fill(idx, 1, 1);
    return true;
  }
  // The last element whose block can rise, with room after it for the
  // blocks still to open.
  bool next(unsigned short* idx, int) {
    for (int i = n - 1; i >= 1; --i) {
      const int before = upto[i - 1];
      const int v = idx[i] + 1;
      if (v > before || v >= m) continue;
      const int blocks = v == before ? before + 1 : before;
      if (m - blocks > n - 1 - i) continue;
      idx[i] = static_cast<unsigned short>(v);
      upto[i] = static_cast<unsigned short>(blocks);
      fill(idx, i + 1, blocks);
      return true;
    }
    return false;
  }
  bool sound(unsigned short* used, const unsigned short* idx, int width) {
    upto = used + 1;
    if (width != n || n == 0) return n == 0 && width == 0;
    int blocks = 0;
    for (int i = 0; i < n; ++i) {
      if (idx[i] > blocks || idx[i] >= m) return false;
      if (idx[i] == blocks) ++blocks;
      if (upto[i] != blocks) return false;
    }
    return blocks == m;
  }
};

template <class Sink>
int s_list(int n, int m, Sink sink, tag_NM_State* state, int limit) {
  if (n < 0 || m < 0 || n > kMaxElements || m > kMaxElements) return 0;
  SKind kind{n, m};
  if (!state->vec_used.empty()) kind.upto = state->vec_used.data() + 1;
  return step::list(kind, n, sink, state, limit);
}

template <class U>
bool s_unrank(int n, int m, U k, unsigned short* sel) {
  U total = 0;
  if (!s_count<U>(n, m, &total) || k >= total) return false;
  s_unrank_below<U>(n, m, k, sel);
  return true;
}
template <class U>
bool s_rank(int n, int m, const unsigned short* sel, U* k) {
  U total = 0;
  return s_count<U>(n, m, &total) && total > 0 && s_rank_counted<U>(n, m, sel, k);
}
template <class U>
bool s_seek(int n, int m, U k, tag_NM_State* state) {
  U total = 0;
  if (!s_count<U>(n, m, &total) || k >= total) return false;
  tag_NM_State& st = *state;
  st.vec_index.assign(static_cast<std::size_t>(n), 0);
  s_unrank_below<U>(n, m, k, st.vec_index.data());
  st.vec_used.assign(1 + static_cast<std::size_t>(n), 0);
  int blocks = 0;
  for (int i = 0; i < n; ++i) {
    if (st.vec_index[static_cast<std::size_t>(i)] == blocks) ++blocks;
    st.vec_used[1 + static_cast<std::size_t>(i)] = static_cast<unsigned short>(blocks);
  }
  st.depth = n;
  st.finished = false;
  return true;
}

}  // namespace
}  // namespace kinds
}  // namespace NM_CALC

#endif  // NMCALC_KINDS_S_H
