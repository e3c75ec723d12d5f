// IP: partitions of the integer n into m positive parts, each written largest
// part first, in lexicographic order of those sequences. A group's n elements
// stand for the part values 1 ... n, so a selection holds each part minus one.
//
// The partitions after a prefix whose parts sum to n - s, with r parts left,
// that take a part below v next are Q(s, r, v - 1), the partitions of s into
// exactly r parts of at most v - 1: rank adds those up, unrank finds each
// part as the smallest v with Q(s, r, v) above what is left of k. Q comes
// from Q(s, r, c) = Q(s, r, c - 1) + Q(s - c, r - 1, c), a table of (n + 1)
// (m + 1) (n - m + 2) entries in U modulo its width (each entry read is at
// most the count), made once per group (selection_group::counts, counts128).
#ifndef NMCALC_KINDS_IP_H
#define NMCALC_KINDS_IP_H

#include <cstddef>
#include <memory>
#include <vector>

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

// Random access keeps a table of at most this many entries per group; larger
// groups are refused (internal/selection.h, check_group).
constexpr std::size_t kIpTableEntries = std::size_t{1} << 22;

inline std::size_t ip_table_entries(int n, int m) {
  if (m == 0 || m > n) return 1;
  return static_cast<std::size_t>(n + 1) * static_cast<std::size_t>(m + 1) * static_cast<std::size_t>(n - m + 2);
}

// p(n, m) by p(s, r) = p(s - 1, r - 1) + p(s - r, r), row by row; a sum past
// U saturates, so only the result's own overflow refuses.
template <class U>
bool ip_count(int n, int m, U* out) {
  if (m < 0 || n < 0 || n > kMaxElements) return false;
  if (m == 0 || m > n) {
    *out = m == 0 && n == 0 ? 1 : 0;
    return true;
  }
  const U most = ~U{0};
  std::vector<U> below(static_cast<std::size_t>(n) + 1, 0);
  std::vector<U> row(static_cast<std::size_t>(n) + 1, 0);
  below[0] = 1;  // r = 0
  for (int r = 1; r <= m; ++r) {
    for (int s = 0; s <= n; ++s) {
      const U a = s >= 1 ? below[static_cast<std::size_t>(s - 1)] : 0;
      const U b = s >= r ? row[static_cast<std::size_t>(s - r)] : 0;
      U v = 0;
      row[static_cast<std::size_t>(s)] = a == most || b == most || __builtin_add_overflow(a, b, &v) ? most : v;
    }
    below.swap(row);
  }
  if (below[static_cast<std::size_t>(n)] == most) return false;
  *out = below[static_cast<std::size_t>(n)];
  return true;
}

// Q(s, r, c) for s <= n, r <= m, c <= n - m + 1.
template <class U>
std::vector<U> ip_table(int n, int m) {
  const std::size_t sn = static_cast<std::size_t>(n) + 1;
  const std::size_t sc = static_cast<std::size_t>(n - m) + 2;
  std::vector<U> q(sn * (static_cast<std::size_t>(m) + 1) * sc, 0);
  auto at = [&](int s, int r, int c) -> U& {
    return q[(static_cast<std::size_t>(r) * sn + static_cast<std::size_t>(s)) * sc + static_cast<std::size_t>(c)];
  };
  for (int c = 0; c < static_cast<int>(sc); ++c) at(0, 0, c) = 1;
  for (int r = 1; r <= m; ++r) {
    for (int s = 0; s <= n; ++s) {
      for (int c = 1; c < static_cast<int>(sc); ++c) at(s, r, c) = at(s, r, c - 1) + (s >= c ? at(s - c, r - 1, c) : 0);
    }
  }
  return q;
}

// Makes the group's table; check_group calls it once the count is known.
inline void ip_prepare(internal::selection_group* g) {
  if (g->m == 0 || g->m > g->n || g->count128 == 0) return;
  if (fits64(g->count128)) {
    g->counts = std::make_shared<const std::vector<u64>>(ip_table<u64>(g->n, g->m));
  } else {
    g->counts128 = std::make_shared<const std::vector<u128>>(ip_table<u128>(g->n, g->m));
  }
}

// Q of a group's table, at width U.
template <class U>
struct ip_q {
  const u64* narrow;
  const u128* wide;
  std::size_t sn, sc;
  ip_q(const internal::selection_group& g)
      : narrow(g.counts ? g.counts->data() : nullptr),
        wide(g.counts128 ? g.counts128->data() : nullptr),
        sn(static_cast<std::size_t>(g.n) + 1),
        sc(static_cast<std::size_t>(g.n - g.m) + 2) {}
  U operator()(int s, int r, int c) const {
    const std::size_t i =
        (static_cast<std::size_t>(r) * sn + static_cast<std::size_t>(s)) * sc + static_cast<std::size_t>(c);
    if (narrow != nullptr) return narrow[i];
    return static_cast<U>(wide[i]);
  }
};

template <class U>
void ip_unrank_below(const internal::selection_group& g, U k, unsigned short* sel) {
  const ip_q<U> q(g);
  int s = g.n;
  for (int i = 0; i < g.m; ++i) {
    const int r = g.m - i;
    int v = (s + r - 1) / r;
    while (q(s, r, v) <= k) ++v;
    k -= q(s, r, v - 1);
    sel[i] = static_cast<unsigned short>(v - 1);
    s -= v;
  }
}

// The number of sel; false when it is no partition of n into m parts.
template <class U>
bool ip_rank_counted(const internal::selection_group& g, const unsigned short* sel, U* k) {
  const ip_q<U> q(g);
  int s = g.n;
  U r_k = 0;
  for (int i = 0; i < g.m; ++i) {
    const int v = sel[i] + 1;
    const int r = g.m - i;
    if ((i > 0 && sel[i] > sel[i - 1]) || v > s - (r - 1)) return false;
    r_k += q(s, r, v - 1);
    s -= v;
  }
  if (s != 0) return false;
  *k = r_k;
  return true;
}

// The listing: each suffix the most even it can be, its parts ceil(s / r).
struct IPKind {
  int n;
  std::size_t used_size() const { return 1; }
  void start(unsigned short*) const {}
  // Of s = q r + e over r positions: e parts q + 1, then q, in one division.
  static void fill(unsigned short* idx, int j, int m, int s) {
    const int r = m - j;
    if (r <= 0) return;
    const int q = s / r;
    const int e = j + s % r;
    for (; j < m; ++j) idx[j] = static_cast<unsigned short>(q - (j >= e ? 1 : 0));
  }
  bool first(unsigned short* idx, int m) const {
    if (m == 0 || m > n) return m == 0 && n == 0;
    fill(idx, 0, m, n);
    return true;
  }
  // The last part but one that can grow by one: below the part before it,
  // with a part left for each position after it. Most often that is the
  // last but one taking one from the last, inline in the listing's loop.
  NMCALC_HOT_INLINE bool next(unsigned short* idx, int m) const {
    if (m >= 3 && idx[m - 1] > 0 && idx[m - 3] > idx[m - 2]) {
      ++idx[m - 2];
      --idx[m - 1];
      return true;
    }
    return step_back(idx, m);
  }
  NMCALC_HOT_INLINE bool step_back(unsigned short* idx, int m) const {
    int tail = m > 0 ? idx[m - 1] + 1 : 0;  // the parts after j
    for (int j = m - 2; j >= 0; --j) {
      const int v = idx[j] + 1;
      if ((j == 0 || idx[j - 1] > idx[j]) && tail - 1 >= m - 1 - j) {
        idx[j] = static_cast<unsigned short>(v);
        fill(idx, j + 1, m, tail - 1);
        return true;
      }
      tail += v;
    }
    return false;
  }
  bool sound(unsigned short*, const unsigned short* idx, int m) const {
    long long sum = 0;
    for (int j = 0; j < m; ++j) {
      if (j > 0 && idx[j] > idx[j - 1]) return false;
      sum += idx[j] + 1;
    }
    return sum == n;
  }
};

template <class Sink>
int ip_list(int n, int m, Sink sink, tag_NM_State* state, int limit) {
  if (n < 0 || m < 0 || n > kMaxElements || m > kMaxElements) return 0;
  IPKind kind{n};
  return step::list(kind, m, sink, state, limit);
}

// The kind table's row, over a checked group (see permutation_kind).
struct partition_kind {
  using selection_group = internal::selection_group;
  using block_t = internal::block_t;
  template <class U>
  static bool count(const selection_group& g, U* out) {
    return ip_count<U>(g.n, g.m, out);
  }
  static int begin(const selection_group& g, block_t& b, tag_NM_State* st, int limit) {
    return ip_list(g.n, g.m, step::append_to(b), st, limit);
  }
  static int next(const selection_group& g, block_t& b, tag_NM_State* st, int limit) {
    return ip_list(g.n, g.m, step::over(b), st, limit);
  }
  static int list(const selection_group& g, unsigned short* out, int rows, tag_NM_State* st, int limit) {
    return ip_list(g.n, g.m, step::FlatSink{out, rows, nullptr}, st, limit);
  }
  template <class U>
  static bool seek(const selection_group& g, U k, tag_NM_State* st) {
    if (!internal::fits<U>(g) || k >= internal::count_of<U>(g)) return false;
    st->vec_index.assign(static_cast<std::size_t>(g.m), 0);
    ip_unrank_below<U>(g, k, st->vec_index.data());
    internal::stand_on_selection(nullptr, 0, st);
    return true;
  }
  template <class U>
  static bool rank(const selection_group& g, const unsigned short* sel, U* k) {
    return internal::fits<U>(g) && internal::count_of<U>(g) > 0 && ip_rank_counted<U>(g, sel, k);
  }
  template <class U>
  static bool unrank(const selection_group& g, U k, unsigned short* sel) {
    if (!internal::fits<U>(g) || k >= internal::count_of<U>(g)) return false;
    ip_unrank_below<U>(g, k, sel);
    return true;
  }
};

}  // namespace
}  // namespace kinds
}  // namespace NM_CALC

#endif  // NMCALC_KINDS_IP_H
