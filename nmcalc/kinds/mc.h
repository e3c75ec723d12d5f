// MC: distinct combinations of a multiset, ascending rows (kinds.h's
// mcnm_*). Count, unrank, rank, the walk under them and its table, each
// written once for both number widths U, and the kind table's row (the
// listing is mcnm/mcnm_next of kinds.cpp).
#ifndef NMCALC_KINDS_MC_H
#define NMCALC_KINDS_MC_H

#include <cstddef>
#include <vector>

#include "nmcalc/internal/kinds_math.h"
#include "nmcalc/internal/selection.h"
#include "nmcalc/kinds.h"
#include "nmcalc/kinds/multiset.h"
#include "nmcalc/kinds/number.h"
#include "nmcalc/state.h"

namespace NM_CALC {
namespace kinds_math {

// MC by value: how many copies of each value a selection takes. The
// ascending rows list in descending order of (copies of 0, copies of 1, ...);
// the complement (mult - copies) of a selection of m is one of size - m and
// lists in reverse, so the walk runs on the smaller of the two. ways holds
// the product of (1 + x + ... + x^mult[u]) over the values u not yet passed,
// up to the degree still to choose. Built with overflow checks (see
// mc_count), so that total() is the count; modulo U's width afterwards,
// where taking one factor out again is exact.
template <class U>
class McWalk {
 public:
  McWalk(int const* mult, int n, int m, long long size) : mult_(mult) {
    comp_ = m > size - m;
    left_ = static_cast<int>(comp_ ? size - m : m);
    const std::size_t w = static_cast<std::size_t>(left_) + 1;
    if (w > kSmall) big_.resize(w);
    ways_ = w > kSmall ? big_.data() : small_;
    U* next = w > kSmall ? nullptr : small_ + kSmall;
    std::vector<U> big_next;
    if (next == nullptr) {
      big_next.resize(w);
      next = big_next.data();
    }
    for (std::size_t j = 0; j < w; ++j) ways_[j] = 0;
    ways_[0] = 1;
    long long reach = 0;
    for (int v = 0; v < n && fits_; ++v) {
      const int a = mult[v];
      reach = reach + a < left_ ? reach + a : left_;
      U window = 0;
      for (int j = 0; j <= reach; ++j) {
        if (j - a - 1 >= 0) window -= ways_[j - a - 1];
        if (!add_fits(window, ways_[j], &window)) {
          fits_ = false;
          break;
        }
        next[j] = window;
      }
      for (int j = 0; j <= reach; ++j) ways_[j] = next[j];
    }
    total_ = ways_[left_];
  }
  McWalk(const McWalk&) = delete;
  McWalk& operator=(const McWalk&) = delete;
  bool fits() const { return fits_; }
  U total() const { return total_; }
  bool complement() const { return comp_; }
  int left() const { return left_; }
  // Value v, the next in order, leaves the product: ways(r) then counts the
  // ways to take r from the values after it.
  void pass(int v) {
    const int a = mult_[v];
    for (int j = left_; j >= 1; --j) ways_[j] -= ways_[j - 1];
    for (int j = a + 1; j <= left_; ++j) ways_[j] += ways_[j - a - 1];
  }
  U ways(int r) const { return ways_[r]; }
  void take(int c) { left_ -= c; }

 private:
  static constexpr std::size_t kSmall = 65;
  int const* mult_;
  bool comp_ = false;
  bool fits_ = true;
  int left_ = 0;
  U total_ = 0;
  U small_[2 * kSmall];
  std::vector<U> big_;
  U* ways_ = nullptr;
};

// MC: the coefficient of x^m in the product of (1 + x + ... + x^mult[v]).
// Those coefficients are symmetric and unimodal, so at degree min(m, size - m)
// (the complement has as many) every partial sum is at most the result, and
// an overflow anywhere means the result does not fit.
template <class U>
bool mc_count(int const* mult, int n, int m, U* out) {
  long long size = 0;
  if (!multiset_ok(mult, n, m, &size)) return false;
  if (m > size) {
    *out = 0;
    return true;
  }
  McWalk<U> walk(mult, n, m, size);
  if (!walk.fits()) return false;
  *out = walk.total();
  return true;
}

// The completions an MC walk reads, from a table made once per multiset
// and m: ways(v, r) = the ways to take r from the values v ... n - 1, for r
// up to the walk's size min(m, size - m), modulo U's width.
template <class U>
class McTable {
 public:
  // False: the count does not fit in U.
  bool make(int const* mult, int n, int m, long long size) {
    McWalk<U> walk(mult, n, m, size);
    if (!walk.fits()) return false;
    total_ = walk.total();
    comp_ = walk.complement();
    left0_ = walk.left();
    width_ = static_cast<std::size_t>(left0_) + 1;
    ways_.assign((static_cast<std::size_t>(n) + 1) * width_, 0);
    ways_[static_cast<std::size_t>(n) * width_] = 1;
    for (int v = n - 1; v >= 0; --v) {
      const U* below = &ways_[(static_cast<std::size_t>(v) + 1) * width_];
      U* row = &ways_[static_cast<std::size_t>(v) * width_];
      U window = 0;
      for (int j = 0; j <= left0_; ++j) {
        window += below[j];
        if (j - mult[v] - 1 >= 0) window -= below[j - mult[v] - 1];
        row[j] = window;
      }
    }
    return true;
  }
  U total() const { return total_; }
  bool complement() const { return comp_; }
  int start() const { return left0_; }
  U ways(int v, int r) const { return ways_[static_cast<std::size_t>(v) * width_ + static_cast<std::size_t>(r)]; }
  std::size_t entries() const { return ways_.size(); }

 private:
  U total_ = 0;
  bool comp_ = false;
  int left0_ = 0;
  std::size_t width_ = 1;
  std::vector<U> ways_;
};

// A walk over a table: the same questions as McWalk, answered by lookups.
template <class U>
class McTableWalk {
 public:
  explicit McTableWalk(const McTable<U>& t) : t_(t), left_(t.start()) {}
  bool fits() const { return true; }
  U total() const { return t_.total(); }
  bool complement() const { return t_.complement(); }
  int left() const { return left_; }
  void pass(int v) { v_ = v; }
  U ways(int r) const { return t_.ways(v_ + 1, r); }
  void take(int c) { left_ -= c; }

 private:
  const McTable<U>& t_;
  int left_;
  int v_ = 0;
};

// MC selection number k into sel, ascending; false when k is not below the
// count or the count does not fit.
template <class U, class Walk>
bool mc_unrank_walk(Walk& walk, int const* mult, int n, U k, unsigned short* sel) {
  if (!walk.fits() || k >= walk.total()) return false;
  if (walk.complement()) k = walk.total() - 1 - k;
  int at = 0;
  for (int v = 0; v < n; ++v) {
    walk.pass(v);
    const int r = walk.left();
    int c = mult[v] < r ? mult[v] : r;
    for (; c > 0; --c) {
      const U w = walk.ways(r - c);
      if (k < w) break;
      k -= w;
    }
    walk.take(c);
    const int copies = walk.complement() ? mult[v] - c : c;
    for (int i = 0; i < copies; ++i) sel[at++] = static_cast<unsigned short>(v);
    if (!walk.complement() && walk.left() == 0) break;
  }
  return true;
}

// The number of the ascending MC selection sel (values below n, m of them);
// false when it takes a value more often than the multiset holds it, or the
// count does not fit.
template <class U, class Walk>
bool mc_rank_walk(Walk& walk, int const* mult, int n, int m, const unsigned short* sel, U* out) {
  if (!walk.fits()) return false;
  U k = 0;
  int at = 0;
  for (int v = 0; v < n; ++v) {
    int copies = 0;
    while (at < m && sel[at] == v) {
      ++at;
      ++copies;
    }
    if (copies > mult[v]) return false;
    if (walk.left() == 0 && !walk.complement()) {
      if (copies > 0) return false;
      continue;
    }
    walk.pass(v);
    const int r = walk.left();
    const int c = walk.complement() ? mult[v] - copies : copies;
    if (c > r) return false;
    for (int d = mult[v] < r ? mult[v] : r; d > c; --d) k += walk.ways(r - d);
    walk.take(c);
  }
  if (at != m) return false;
  *out = walk.complement() ? walk.total() - 1 - k : k;
  return true;
}

template <class U>
bool mc_unrank(int const* mult, int n, int m, long long size, U k, unsigned short* sel) {
  McWalk<U> walk(mult, n, m, size);
  return mc_unrank_walk<U>(walk, mult, n, k, sel);
}

template <class U>
bool mc_rank(int const* mult, int n, int m, long long size, const unsigned short* sel, U* out) {
  McWalk<U> walk(mult, n, m, size);
  return mc_rank_walk<U>(walk, mult, n, m, sel, out);
}

}  // namespace kinds_math

namespace kinds {
namespace {

// The kind table's row, over a checked group (see permutation_kind); random
// access reads the table check_group made, when there is one.
struct multiset_combination_kind : multiset_row<multiset_combination_kind, false> {
  template <class U>
  static const kinds_math::McTable<U>* table(const selection_group& g) {
    if constexpr (sizeof(U) > sizeof(internal::selection_number)) {
      return g.mc_table128.get();
    } else {
      return g.mc_table.get();
    }
  }
  template <class U>
  static bool count(const selection_group& g, U* out) {
    return kinds_math::mc_count<U>(g.data.data(), static_cast<int>(g.data.size()), g.m, out);
  }
  // Selection k (below the count) in distinct elements.
  template <class U>
  static bool at(const selection_group& g, U k, index_t* sel) {
    const int d = static_cast<int>(g.data.size());
    if (const kinds_math::McTable<U>* t = table<U>(g)) {
      kinds_math::McTableWalk<U> walk(*t);
      return kinds_math::mc_unrank_walk<U>(walk, g.data.data(), d, k, sel);
    }
    return kinds_math::mc_unrank<U>(g.data.data(), d, g.m, g.n, k, sel);
  }
  template <class U>
  static bool rank_counted(const selection_group& g, const index_t* distinct, U* k) {
    for (int j = 1; j < g.m; ++j) {
      if (distinct[j] < distinct[j - 1]) return false;
    }
    const int d = static_cast<int>(g.data.size());
    if (const kinds_math::McTable<U>* t = table<U>(g)) {
      kinds_math::McTableWalk<U> walk(*t);
      return kinds_math::mc_rank_walk<U>(walk, g.data.data(), d, g.m, distinct, k);
    }
    return kinds_math::mc_rank<U>(g.data.data(), d, g.m, g.n, distinct, k);
  }
  static bool seek64(const selection_group& g, internal::selection_number k, tag_NM_State* st) {
    return mcnm_seek(g.data.data(), static_cast<int>(g.data.size()), g.m, k, st);
  }
};

}  // namespace
}  // namespace kinds
}  // namespace NM_CALC

#endif  // NMCALC_KINDS_MC_H
