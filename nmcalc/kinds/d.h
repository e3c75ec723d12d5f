// D: derangements, the m-permutations of n elements (m <= n) in which no
// position i holds element i, in lexicographic order (itertools.permutations
// filtered). Count, unrank, rank and seek, each written once for both number
// widths U, and the listing by steps (kinds/step_list.h).
//
// With positions 0 ... i - 1 filled, the completions depend only on the r
// positions left and on f, the positions p >= i whose own element p is still
// free: A(r, f) with r + n - m elements free. A(r, 0) = P(r + n - m, r) and
// A(r, f) = A(r, f - 1) - A(r - 1, f - 1) (taking the pair (p, p) away), a
// triangle that rank and unrank build per call in U modulo its width: every
// entry they read is a count of completions, at most the group's count.
#ifndef NMCALC_KINDS_D_H
#define NMCALC_KINDS_D_H

#include <cstddef>
#include <cstdint>

#include "nmcalc/internal/selection.h"
#include "nmcalc/kinds.h"
#include "nmcalc/kinds/number.h"
#include "nmcalc/kinds/step_list.h"
#include "nmcalc/state.h"

namespace NM_CALC {
namespace kinds {
// Internal to each file that includes it, so that a function used once is
// inlined there and the tables are reached without an indirection.
namespace {

// D(n, m) >= D(m, m), and D(21, 21) > 2^64, D(35, 35) > 2^128.
template <class U>
constexpr int kMaxDerangement = kWide<U> ? 34 : 20;

// Exactly, by B(r, f) = (f - 1) B(r - 1, f - 2) + (a - f) B(r - 1, f - 1)
// with a = r + n - m free elements (position p of a pair takes the element of
// another pair, or a free one): only additions of products, checked, over the
// cells reachable from (m, m), each at most the result.
template <class U>
bool d_count(int n, int m, U* out) {
  if (m < 0 || n < 0 || n > kMaxElements || m > n) return false;
  if (m > kMaxDerangement<U>) return false;
  const int d = n - m;
  U row[kMaxDerangement<U> + 1] = {};
  U prev[kMaxDerangement<U> + 1] = {};
  row[0] = 1;
  for (int r = 1; r <= m; ++r) {
    for (int f = 0; f < r; ++f) prev[f] = row[f];
    const int lo = 2 * r - m > 0 ? 2 * r - m : 0;
    const U a = static_cast<U>(r + d);
    for (int f = lo; f <= r; ++f) {
      U v = 0;
      U t = 0;
      if (f == 0) {
        if (__builtin_mul_overflow(a, prev[0], &v)) return false;
      } else {
        if (__builtin_mul_overflow(a - static_cast<U>(f), prev[f - 1], &v)) return false;
        if (f >= 2 &&
            (__builtin_mul_overflow(static_cast<U>(f - 1), prev[f - 2], &t) || __builtin_add_overflow(v, t, &v))) {
          return false;
        }
      }
      row[f] = v;
    }
  }
  *out = row[m];
  return true;
}

// The triangle A(r, f), 0 <= f <= r <= m, row r at r (r + 1) / 2.
template <class U>
struct d_triangle {
  U at[(kMaxDerangement<U> + 1) * (kMaxDerangement<U> + 2) / 2];
  d_triangle(int n, int m) {
    const U d = static_cast<U>(n - m);
    at[0] = 1;
    for (int r = 1; r <= m; ++r) {
      const U* below = at + (r - 1) * r / 2;
      U* row = at + r * (r + 1) / 2;
      row[0] = (d + static_cast<U>(r)) * below[0];
      for (int f = 1; f <= r; ++f) row[f] = row[f - 1] - below[f - 1];
    }
  }
  U operator()(int r, int f) const { return at[r * (r + 1) / 2 + f]; }
};

// The elements taken so far, to count and find the free ones: as bits for
// up to 64 elements, else ascending in a list.
struct d_taken {
  explicit d_taken(int n) : narrow(n <= 64) {}
  bool narrow;
  std::uint64_t bits = 0;
  unsigned short v[kMaxDerangement<u128>];
  int size = 0;
  static std::uint64_t below_bit(int x) { return x >= 64 ? ~0ULL : (1ULL << x) - 1; }
  int below(int x) const {
    int c = 0;
    while (c < size && v[c] < x) ++c;
    return c;
  }
  bool has(int x) const {
    if (narrow) return ((bits >> x) & 1) != 0;
    const int c = below(x);
    return c < size && v[c] == x;
  }
  int free_in(int lo, int hi) const {
    if (lo >= hi) return 0;
    if (narrow) return (hi - lo) - static_cast<int>(bit_count(bits & below_bit(hi) & ~below_bit(lo)));
    return (hi - lo) - (below(hi) - below(lo));
  }
  // The j-th free element from lo on (one there is).
  int nth_free(int lo, int j) const {
    if (narrow) {
      std::uint64_t f = ~bits & ~below_bit(lo);
      for (; j > 0; --j) f &= f - 1;
      return __builtin_ctzll(f);
    }
    int x = lo + j;
    for (int c = below(lo); c < size && v[c] <= x; ++c) ++x;
    return x;
  }
  void add(int x) {
    if (narrow) {
      bits |= 1ULL << x;
      return;
    }
    int c = size++;
    for (; c > 0 && v[c - 1] > x; --c) v[c] = v[c - 1];
    v[c] = static_cast<unsigned short>(x);
  }
};

// Derangement k (below the count, which fits in U) into sel. Position i's
// candidates fall into three runs by what they leave: free elements below i
// and from m on leave f (position i's pair gone if it was one), those between
// i and m one pair fewer.
template <class U>
void d_unrank_below(int n, int m, U k, unsigned short* sel) {
  const d_triangle<U> a(n, m);
  d_taken taken(n);
  int f = m;
  for (int i = 0; i < m; ++i) {
    const int r = m - i;
    const int f0 = taken.has(i) ? f : f - 1;
    const U wa = a(r - 1, f0);
    const U wb = f0 > 0 ? a(r - 1, f0 - 1) : 0;
    const int runs[3][2] = {{0, i}, {i + 1, m}, {m, n}};
    for (int s = 0; s < 3; ++s) {
      const U w = s == 1 ? wb : wa;
      const int c = taken.free_in(runs[s][0], runs[s][1]);
      if (c == 0 || w == 0) continue;
      U q = k;
      const U rest = divmod(q, w);
      if (q < static_cast<U>(c)) {
        const int e = taken.nth_free(runs[s][0], static_cast<int>(q));
        sel[i] = static_cast<unsigned short>(e);
        taken.add(e);
        k = rest;
        f = s == 1 ? f0 - 1 : f0;
        break;
      }
      k -= w * static_cast<U>(c);
    }
  }
}

// The number of sel; false when it is no derangement of the group. The count
// fits in U.
template <class U>
bool d_rank_counted(int n, int m, const unsigned short* sel, U* k) {
  const d_triangle<U> a(n, m);
  d_taken taken(n);
  int f = m;
  U r_k = 0;
  for (int i = 0; i < m; ++i) {
    const int e = sel[i];
    if (e >= n || e == i || taken.has(e)) return false;
    const int r = m - i;
    const int f0 = taken.has(i) ? f : f - 1;
    const U wa = a(r - 1, f0);
    const U wb = f0 > 0 ? a(r - 1, f0 - 1) : 0;
    const int low = e < i ? e : i;
    const int ca = taken.free_in(0, low) + (e > m ? taken.free_in(m, e) : 0);
    const int cb = taken.free_in(i + 1, e < m ? e : m);
    r_k += wa * static_cast<U>(ca) + wb * static_cast<U>(cb);
    taken.add(e);
    f = e > i && e < m ? f0 - 1 : f0;
  }
  *k = r_k;
  return true;
}

// With every element placed (m = n) the last four positions hold the four
// elements left free, and which of those positions may not take which of
// them depends only on S, the set of those positions (bit j: position
// m - 4 + j) whose own element is free: those are the largest free elements,
// the i-th of S's positions the (4 - |S| + i)-th free one. Per S, the
// arrangements of the four in lexicographic order, as indices into the free
// elements in ascending order: 9 to 24 rows that follow each prefix of
// m - 4 positions, which always has some (two or more positions left).
struct d_tails {
  unsigned char count[16] = {};
  unsigned char row[16][24][4] = {};
};
constexpr d_tails make_d_tails() {
  d_tails t;
  for (int s = 0; s < 16; ++s) {
    int own[4] = {-1, -1, -1, -1};
    int in_s = 0;
    for (int j = 0; j < 4; ++j) in_s += (s >> j) & 1;
    for (int j = 0, i = 0; j < 4; ++j) {
      if ((s >> j) & 1) own[j] = 4 - in_s + i++;
    }
    // Every 4-tuple of indices in lexicographic order, kept when distinct.
    for (int code = 0; code < 256; ++code) {
      const int x[4] = {code >> 6, (code >> 4) & 3, (code >> 2) & 3, code & 3};
      bool keep = true;
      for (int j = 0; j < 4; ++j) {
        keep = keep && x[j] != own[j];
        for (int k = j + 1; k < 4; ++k) keep = keep && x[j] != x[k];
      }
      if (!keep) continue;
      for (int j = 0; j < 4; ++j) t.row[s][t.count[s]][j] = static_cast<unsigned char>(x[j]);
      ++t.count[s];
    }
  }
  return t;
}
constexpr d_tails kDTails = make_d_tails();

// The listing: vec_used holds the start marker, then a flag per element.
struct DKind {
  int n;
  unsigned short* taken = nullptr;
  // Up to 64 elements the free ones are bits as well, found without a scan.
  std::uint64_t free = 0;
  // m = n from 4 to 64 elements: positions before the four of kDTails' rows
  // (-1: stepped one position at a time), the row in use and its elements.
  int lead = -1;
  const unsigned char (*tail)[4] = nullptr;
  int tail_at = 0;
  int tail_rows = 0;
  unsigned short tail_free[4] = {};

  std::size_t used_size() const { return 1 + static_cast<std::size_t>(n); }
  void start(unsigned short* used) {
    taken = used + 1;
    for (int v = 0; v < n; ++v) taken[v] = 0;
    free = d_taken::below_bit(n);
  }
  void plan(int m) { lead = m == n && n >= 4 && n <= 64 ? m - 4 : -1; }
  void take(int v) {
    taken[v] = 1;
    free &= ~(1ULL << (v & 63));
  }
  void give(int v) {
    taken[v] = 0;
    free |= 1ULL << (v & 63);
  }
  // The smallest free element from v on other than p; n when there is none.
  int free_from(int v, int p) const {
    if (n <= 64) {
      const std::uint64_t f = free & ~d_taken::below_bit(v) & ~(1ULL << p);
      return f == 0 ? n : __builtin_ctzll(f);
    }
    while (v < n && (taken[v] != 0 || v == p)) ++v;
    return v;
  }
  // Positions j ... m - 1 with the smallest completion: greedy, but with every
  // element placed (m = n) position n - 2 must take n - 1 while it is free,
  // or it would be left to its own position.
  void fill(unsigned short* idx, int j, int m) {
    for (int p = j; p < m; ++p) {
      const int v = m == n && p == n - 2 && taken[n - 1] == 0 ? n - 1 : free_from(0, p);
      idx[p] = static_cast<unsigned short>(v);
      take(v);
    }
  }
  // The next selection of positions 0 ... end - 1: the last that can rise
  // rises, those after it filled smallest first.
  bool step_up(unsigned short* idx, int end) {
    for (int p = end - 1; p >= 0; --p) {
      const int old = idx[p];
      give(old);
      const int v = free_from(old + 1, p);
      if (v < n) {
        idx[p] = static_cast<unsigned short>(v);
        take(v);
        fill(idx, p + 1, end);
        return true;
      }
    }
    return false;
  }
  void put_tail(unsigned short* idx) const {
    const unsigned char* r = tail[tail_at];
    for (int j = 0; j < 4; ++j) idx[lead + j] = tail_free[r[j]];
  }
  // The four elements the prefix leaves free, taken, and their rows.
  void choose_tail() {
    std::uint64_t f = free;
    for (int j = 0; j < 4; ++j, f &= f - 1) tail_free[j] = static_cast<unsigned short>(__builtin_ctzll(f));
    const unsigned s = static_cast<unsigned>(free >> lead) & 15U;
    tail = kDTails.row[s];
    tail_rows = kDTails.count[s];
    tail_at = 0;
    for (const unsigned short v : tail_free) take(v);
  }
  void open_tail(unsigned short* idx) {
    choose_tail();
    put_tail(idx);
  }
  bool first(unsigned short* idx, int m) {
    plan(m);
    if (m == 1 && n == 1) return false;
    if (lead >= 0) {
      fill(idx, 0, lead);
      open_tail(idx);
      return true;
    }
    fill(idx, 0, m);
    return true;
  }
  // The next row of the four, inline in the listing's loop; past them the
  // prefix steps (out of line).
  NMCALC_HOT_INLINE bool next(unsigned short* idx, int m) {
    if (lead >= 0 && ++tail_at < tail_rows) {
      put_tail(idx);
      return true;
    }
    return next_prefix(idx, m);
  }
  // The last position that can take a larger free element; what follows is
  // then always completable (only m = n leaves one element to one position,
  // and that element is not its own when position n - 2 rises).
  NMCALC_NO_INLINE bool next_prefix(unsigned short* idx, int m) {
    if (lead < 0) return step_up(idx, m);
    for (const unsigned short v : tail_free) give(v);
    if (!step_up(idx, lead)) return false;
    open_tail(idx);
    return true;
  }
  bool sound(unsigned short* used, const unsigned short* idx, int m) {
    taken = used + 1;
    int set = 0;
    for (int v = 0; v < n; ++v) {
      if (taken[v] > 1) return false;
      set += taken[v];
    }
    if (set != m) return false;
    free = d_taken::below_bit(n);
    for (int j = 0; j < m; ++j) {
      if (idx[j] >= n || idx[j] == j || taken[idx[j]] != 1) return false;
      free &= ~(1ULL << (idx[j] & 63));
    }
    // m flags set and m positions on flagged elements: all distinct only if
    // no two positions share one.
    for (int j = 0; j < m; ++j) {
      for (int t = j + 1; t < m; ++t) {
        if (idx[j] == idx[t]) return false;
      }
    }
    plan(m);
    if (lead < 0) return true;
    // The row of kDTails that idx's last four positions stand on.
    std::uint64_t mine = 0;
    for (int j = 0; j < 4; ++j) mine |= 1ULL << idx[lead + j];
    free |= mine;
    choose_tail();
    for (tail_at = 0; tail_at < tail_rows; ++tail_at) {
      int same = 0;
      for (int j = 0; j < 4; ++j) same += tail_free[tail[tail_at][j]] == idx[lead + j];
      if (same == 4) return true;
    }
    return false;
  }
};

template <class Sink>
int d_list(int n, int m, Sink sink, tag_NM_State* state, int limit) {
  if (n < 0 || m < 0 || m > n || n > kMaxElements) return 0;
  DKind kind{n};
  if (!state->vec_used.empty()) kind.taken = state->vec_used.data() + 1;
  return step::list(kind, m, sink, state, limit);
}

template <class U>
void d_seek_below(int n, int m, U k, tag_NM_State* state) {
  tag_NM_State& st = *state;
  st.vec_index.assign(static_cast<std::size_t>(m), 0);
  d_unrank_below<U>(n, m, k, st.vec_index.data());
  st.vec_used.assign(1 + static_cast<std::size_t>(n), 0);
  for (int j = 0; j < m; ++j) st.vec_used[1 + st.vec_index[static_cast<std::size_t>(j)]] = 1;
  st.depth = m;
  st.finished = false;
}

// kinds.h's functions.
template <class U>
bool d_unrank(int n, int m, U k, unsigned short* sel) {
  U total = 0;
  if (!d_count<U>(n, m, &total) || k >= total) return false;
  d_unrank_below<U>(n, m, k, sel);
  return true;
}
template <class U>
bool d_rank(int n, int m, const unsigned short* sel, U* k) {
  U total = 0;
  return d_count<U>(n, m, &total) && total > 0 && d_rank_counted<U>(n, m, sel, k);
}
template <class U>
bool d_seek(int n, int m, U k, tag_NM_State* st) {
  U total = 0;
  if (!d_count<U>(n, m, &total) || k >= total) return false;
  d_seek_below<U>(n, m, k, st);
  return true;
}

// The kind table's row, over a checked group (see permutation_kind).
struct derangement_kind {
  using selection_group = internal::selection_group;
  using block_t = internal::block_t;
  template <class U>
  static bool count(const selection_group& g, U* out) {
    return d_count<U>(g.n, g.m, out);
  }
  static int begin(const selection_group& g, block_t& b, tag_NM_State* st, int limit) {
    return d_list(g.n, g.m, step::append_to(b), st, limit);
  }
  static int next(const selection_group& g, block_t& b, tag_NM_State* st, int limit) {
    return d_list(g.n, g.m, step::over(b), st, limit);
  }
  static int list(const selection_group& g, unsigned short* out, int rows, tag_NM_State* st, int limit) {
    return d_list(g.n, g.m, step::FlatSink{out, rows, nullptr}, st, limit);
  }
  // Where the count fits in 64 bits the 64-bit code runs at both widths.
  template <class U>
  static bool seek(const selection_group& g, U k, tag_NM_State* st) {
    if (!internal::fits<U>(g) || k >= internal::count_of<U>(g)) return false;
    if (fits64(g.count128)) {
      d_seek_below<u64>(g.n, g.m, static_cast<u64>(k), st);
    } else {
      d_seek_below<U>(g.n, g.m, k, st);
    }
    return true;
  }
  template <class U>
  static bool rank(const selection_group& g, const unsigned short* sel, U* k) {
    if (!internal::fits<U>(g) || internal::count_of<U>(g) == 0) return false;
    if (!fits64(g.count128)) return d_rank_counted<U>(g.n, g.m, sel, k);
    u64 r = 0;
    if (!d_rank_counted<u64>(g.n, g.m, sel, &r)) return false;
    *k = r;
    return true;
  }
  template <class U>
  static bool unrank(const selection_group& g, U k, unsigned short* sel) {
    if (!internal::fits<U>(g) || k >= internal::count_of<U>(g)) return false;
    if (fits64(g.count128)) {
      d_unrank_below<u64>(g.n, g.m, static_cast<u64>(k), sel);
    } else {
      d_unrank_below<U>(g.n, g.m, k, sel);
    }
    return true;
  }
};

}  // namespace
}  // namespace kinds
}  // namespace NM_CALC

#endif  // NMCALC_KINDS_D_H
