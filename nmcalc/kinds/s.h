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
#include <memory>
#include <vector>

#include "nmcalc/internal/selection.h"
#include "nmcalc/kinds/number.h"
#include "nmcalc/kinds/step_list.h"
#include "nmcalc/state.h"

namespace NM_CALC {
namespace kinds {
// Internal to each file that includes it, so that a function used once is
// inlined there and the tables are reached without an indirection.
namespace {

// The reachable entries of W: with r elements left, k from max(1, m - r)
// (fewer blocks cannot reach m) to min(m, n - r) (more cannot be open yet),
// at most min(m, n - m + 1) per row; rows 0 ... n - 1, row r at r * stride.
// Outside the band W is 0 or never read.
struct s_band {
  int n = 0;
  int m = 0;
  std::size_t stride = 0;
  s_band(int n_, int m_) : n(n_), m(m_), stride(static_cast<std::size_t>(m_ < n_ - m_ + 1 ? m_ : n_ - m_ + 1)) {}
  int lo(int r) const { return m - r > 1 ? m - r : 1; }
  int hi(int r) const { return m < n - r ? m : n - r; }
  template <class T>
  T at(const T* w, int r, int k) const {
    if (k < lo(r) || k > hi(r)) return 0;
    return w[static_cast<std::size_t>(r) * stride + static_cast<std::size_t>(k - lo(r))];
  }
};

// W over the band for 1 <= m <= n; false where an entry passes U (each one
// is a count of completions of some prefix, so at most the count). Grown
// row by row, so that a refused count stops after the few rows it takes.
template <class U>
bool s_table(int n, int m, std::vector<U>& w) {
  const s_band b(n, m);
  w.assign(b.stride, 0);
  w[0] = 1;  // W(0, m)
  for (int r = 1; r < n; ++r) {
    const std::size_t row = static_cast<std::size_t>(r) * b.stride;
    w.resize(row + b.stride, 0);
    for (int k = b.lo(r); k <= b.hi(r); ++k) {
      U v = 0;
      if (__builtin_mul_overflow(static_cast<U>(k), b.at(w.data(), r - 1, k), &v) ||
          __builtin_add_overflow(v, b.at(w.data(), r - 1, k + 1), &v)) {
        return false;
      }
      w[row + static_cast<std::size_t>(k - b.lo(r))] = v;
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
  if (!s_table<U>(n, m, w)) return false;
  // The first element opens block 0: W(n - 1, 1).
  *out = s_band(n, m).at(w.data(), n - 1, 1);
  return true;
}

// Selection k (below the count) from the table w (entries T, read at U).
template <class U, class T>
void s_unrank_below(int n, int m, const T* w, U k, unsigned short* sel) {
  if (m == 0 || n == 0) return;
  const s_band b(n, m);
  sel[0] = 0;
  int blocks = 1;
  for (int i = 1; i < n; ++i) {
    const U old = static_cast<U>(b.at(w, n - 1 - i, blocks));  // each of the blocks there are
    if (old != 0 && k < old * static_cast<U>(blocks)) {
      const U rest = divmod(k, old);
      sel[i] = static_cast<unsigned short>(k);
      k = rest;
    } else {
      k -= old * static_cast<U>(blocks);
      sel[i] = static_cast<unsigned short>(blocks++);
    }
  }
}

// The number of sel; false when it is no restricted growth string of m blocks.
template <class U, class T>
bool s_rank_counted(int n, int m, const T* w, const unsigned short* sel, U* k) {
  if (n == 0 || m == 0) {
    *k = 0;
    return n == 0 && m == 0;
  }
  if (sel[0] != 0) return false;
  const s_band b(n, m);
  U r = 0;
  int blocks = 1;
  for (int i = 1; i < n; ++i) {
    if (sel[i] > blocks || sel[i] >= m) return false;
    r += static_cast<U>(b.at(w, n - 1 - i, blocks)) * static_cast<U>(sel[i]);
    if (sel[i] == blocks) ++blocks;
  }
  if (blocks != m) return false;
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
  // With all m blocks open before the last element, it takes every block
  // from its own up: those rows differ only there.
  int tail_run(const unsigned short* idx) const { return n >= 2 && upto[n - 2] == m ? m - 1 - idx[n - 1] : 0; }
  void raise_tail(unsigned short* idx, int by) { idx[n - 1] = static_cast<unsigned short>(idx[n - 1] + by); }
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

// vec_index on selection k, vec_used the blocks in use after each element.
template <class U, class T>
void s_seek_below(int n, int m, const T* w, U k, tag_NM_State* state) {
  tag_NM_State& st = *state;
  st.vec_index.assign(static_cast<std::size_t>(n), 0);
  s_unrank_below<U>(n, m, w, k, st.vec_index.data());
  st.vec_used.assign(1 + static_cast<std::size_t>(n), 0);
  int blocks = 0;
  for (int i = 0; i < n; ++i) {
    if (st.vec_index[static_cast<std::size_t>(i)] == blocks) ++blocks;
    st.vec_used[1 + static_cast<std::size_t>(i)] = static_cast<unsigned short>(blocks);
  }
  st.depth = n;
  st.finished = false;
}

// kinds.h's functions, with the table made per call.
template <class U>
bool s_unrank(int n, int m, U k, unsigned short* sel) {
  U total = 0;
  std::vector<U> w;
  if (!s_count<U>(n, m, &total) || k >= total) return false;
  if (m > 0) s_table<U>(n, m, w);
  s_unrank_below<U>(n, m, w.data(), k, sel);
  return true;
}
template <class U>
bool s_rank(int n, int m, const unsigned short* sel, U* k) {
  U total = 0;
  std::vector<U> w;
  if (!s_count<U>(n, m, &total) || total == 0) return false;
  if (m > 0) s_table<U>(n, m, w);
  return s_rank_counted<U>(n, m, w.data(), sel, k);
}
template <class U>
bool s_seek(int n, int m, U k, tag_NM_State* state) {
  U total = 0;
  std::vector<U> w;
  if (!s_count<U>(n, m, &total) || k >= total) return false;
  if (m > 0) s_table<U>(n, m, w);
  s_seek_below<U>(n, m, w.data(), k, state);
  return true;
}

// Makes the group's table of W (counts, or counts128 past 64 bits) once its
// count is known, for random access without a table per call.
inline void s_prepare(internal::selection_group* g) {
  if (g->m == 0 || g->m > g->n || g->count128 == 0) return;
  if (fits64(g->count128)) {
    auto w = std::make_shared<std::vector<u64>>();
    s_table<u64>(g->n, g->m, *w);
    g->counts = std::move(w);
  } else {
    auto w = std::make_shared<std::vector<u128>>();
    s_table<u128>(g->n, g->m, *w);
    g->counts128 = std::move(w);
  }
}

// The kind table's row, over a checked group (see permutation_kind); rows are
// n wide. Where the count fits in 64 bits the 64-bit table serves both widths.
struct set_partition_kind {
  using selection_group = internal::selection_group;
  using block_t = internal::block_t;
  template <class U>
  static bool count(const selection_group& g, U* out) {
    return s_count<U>(g.n, g.m, out);
  }
  static int begin(const selection_group& g, block_t& b, tag_NM_State* st, int limit) {
    return s_list(g.n, g.m, step::append_to(b), st, limit);
  }
  static int next(const selection_group& g, block_t& b, tag_NM_State* st, int limit) {
    return s_list(g.n, g.m, step::over(b), st, limit);
  }
  static int list(const selection_group& g, unsigned short* out, int rows, tag_NM_State* st, int limit) {
    return s_list(g.n, g.m, step::FlatSink{out, rows, nullptr}, st, limit);
  }
  template <class U>
  static bool seek(const selection_group& g, U k, tag_NM_State* st) {
    if (!internal::fits<U>(g) || k >= internal::count_of<U>(g)) return false;
    if (g.counts) {
      s_seek_below<u64>(g.n, g.m, g.counts->data(), static_cast<u64>(k), st);
    } else {
      s_seek_below<U>(g.n, g.m, table128(g), k, st);
    }
    return true;
  }
  template <class U>
  static bool rank(const selection_group& g, const unsigned short* sel, U* k) {
    if (!internal::fits<U>(g) || internal::count_of<U>(g) == 0) return false;
    if (g.counts128) return s_rank_counted<U>(g.n, g.m, g.counts128->data(), sel, k);
    u64 r = 0;
    if (!s_rank_counted<u64>(g.n, g.m, g.counts ? g.counts->data() : nullptr, sel, &r)) return false;
    *k = r;
    return true;
  }
  template <class U>
  static bool unrank(const selection_group& g, U k, unsigned short* sel) {
    if (!internal::fits<U>(g) || k >= internal::count_of<U>(g)) return false;
    if (g.counts128) {
      s_unrank_below<U>(g.n, g.m, g.counts128->data(), k, sel);
    } else {
      s_unrank_below<u64>(g.n, g.m, g.counts ? g.counts->data() : nullptr, static_cast<u64>(k), sel);
    }
    return true;
  }

 private:
  static const u128* table128(const selection_group& g) { return g.counts128 ? g.counts128->data() : nullptr; }
};

}  // namespace
}  // namespace kinds
}  // namespace NM_CALC

#endif  // NMCALC_KINDS_S_H
