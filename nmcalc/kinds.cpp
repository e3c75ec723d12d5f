#include "nmcalc/kinds.h"

#include <algorithm>
#include <cstring>

#include "nmcalc/internal/copy_short.h"
#include "nmcalc/internal/kinds_math.h"
#include "nmcalc/internal/selection.h"
#include "nmcalc/kinds/multiset.h"
#include "nmcalc/kinds/step_list.h"
#include "nmcalc/nmcalc.h"

namespace NM_CALC {

namespace {

namespace km = kinds_math;
using kinds::step::append_to;
using kinds::step::FlatSink;
using kinds::step::list;
using kinds::step::over;
using Block = std::vector<std::vector<unsigned short>>;

// Each kind as the listing sees it: the state's vec_used size, its first
// selection, the move to the next one, and the check of a started state.

struct RKind {
  int n;
  // One slot although this kind tracks nothing: list() takes an empty vec_used to mean a state
  // that has not started.
  std::size_t used_size() const { return 1; }
  void start(unsigned short*) const {}
  bool first(unsigned short* idx, int m) const {
    // With m = 0 there is exactly one selection, the empty one, even when n is 0.
    if (m > 0 && n == 0) return false;
    std::fill(idx, idx + m, 0);
    return true;
  }
  // Raises the rightmost position that is below n - 1 and gives the same value to the positions
  // after it, the smallest nondecreasing tail. With n = 3, 0 2 2 becomes 1 1 1.
  bool next(unsigned short* idx, int m) const {
    int p = m - 1;
    while (p >= 0 && idx[p] == n - 1) --p;
    if (p < 0) return false;
    const unsigned short v = static_cast<unsigned short>(idx[p] + 1);
    for (int j = p; j < m; ++j) idx[j] = v;
    return true;
  }
  // The state lives with the caller between calls, so its row is checked before stepping. next()
  // compares with exactly n - 1, and a larger value would be raised further out of range.
  bool sound(unsigned short*, const unsigned short* idx, int m) const {
    for (int j = 0; j < m; ++j) {
      if (idx[j] >= n || (j > 0 && idx[j] < idx[j - 1])) return false;
    }
    return true;
  }
};

// Rows in which each position runs freely over 0 to n - 1, stepped like an odometer in base n.
struct TKind {
  int n;
  std::size_t used_size() const { return 1; }
  void start(unsigned short*) const {}
  bool first(unsigned short* idx, int m) const {
    if (m > 0 && n == 0) return false;
    std::fill(idx, idx + m, 0);
    return true;
  }
  // Positions at n - 1 wrap to 0 and carry to the left: with n = 3, 0 2 2 becomes 1 0 0. A carry
  // out of position 0 ends the listing and leaves the row at zeros.
  bool next(unsigned short* idx, int m) const {
    int p = m - 1;
    while (p >= 0 && idx[p] == n - 1) idx[p--] = 0;
    if (p < 0) return false;
    ++idx[p];
    return true;
  }
  bool sound(unsigned short*, const unsigned short* idx, int m) const {
    for (int j = 0; j < m; ++j) {
      if (idx[j] >= n) return false;
    }
    return true;
  }
};

// Nondecreasing rows in which value v appears at most mult[v] times. The row alone determines the
// next one, so no counts are saved in the state.
struct McKind {
  int const* mult;
  int n;
  std::size_t used_size() const { return 1; }
  void start(unsigned short*) const {}
  // Position j onward, the smallest completion from value v on, of which
  // `used` copies stand in front of j.
  bool fill(unsigned short* idx, int j, int m, int v, int used) const {
    for (; j < m; ++j) {
      // Moves past values whose copies are used up; the count restarts at 0 because the next value
      // has none placed yet. With mult {2, 1, 2} and m = 3 the first row is 0 0 1.
      while (v < n && used == mult[v]) {
        ++v;
        used = 0;
      }
      if (v >= n) return false;
      idx[j] = static_cast<unsigned short>(v);
      ++used;
    }
    return true;
  }
  bool first(unsigned short* idx, int m) const { return fill(idx, 0, m, 0, 0); }
  // The last selection takes the largest values: position p can rise exactly
  // while it is below that selection's value there, which the scan from the
  // top produces as it goes.
  bool next(unsigned short* idx, int m) const {
    // The empty selection has no successor, and leaving here also avoids reading mult[n - 1] when
    // n is 0.
    if (m == 0) return false;
    int top = n - 1;
    int left = mult[top];
    int p = m - 1;
    // top and left walk down the last selection in step with p. With mult {2, 1, 2} the last row
    // is 1 2 2: from 0 2 2, positions 2 and 1 already match it, position 0 holds 0 < 1, and the
    // refill from value 1 gives 1 2 2.
    for (; p >= 0; --p) {
      if (idx[p] < top) break;
      if (--left == 0 && top > 0) left = mult[--top];
    }
    if (p < 0) return false;
    // Starting with used = 0 is right because the row is nondecreasing: no copy of idx[p] + 1 can
    // stand in front of p.
    return fill(idx, p, m, idx[p] + 1, 0);
  }
  bool sound(unsigned short*, const unsigned short* idx, int m) const {
    int run = 0;
    for (int j = 0; j < m; ++j) {
      if (idx[j] >= n || (j > 0 && idx[j] < idx[j - 1])) return false;
      // run is the length of the current stretch of equal values; in a nondecreasing row that is
      // the number of copies used so far.
      run = j > 0 && idx[j] == idx[j - 1] ? run + 1 : 1;
      if (run > mult[idx[j]]) return false;
    }
    return true;
  }
};

struct MpKind {
  int const* mult;
  int n;
  unsigned short* free = nullptr;  // copies of each element not in the selection
  std::size_t used_size() const { return 1 + static_cast<std::size_t>(n); }
  void start(unsigned short* used) {
    free = used + 1;
    for (int v = 0; v < n; ++v) free[v] = static_cast<unsigned short>(mult[v]);
  }
  // Positions j onward with the smallest free elements, ascending.
  bool fill(unsigned short* idx, int j, int m) {
    int v = 0;
    for (; j < m; ++j) {
      while (v < n && free[v] == 0) ++v;
      if (v >= n) return false;
      idx[j] = static_cast<unsigned short>(v);
      --free[v];
    }
    return true;
  }
  bool first(unsigned short* idx, int m) {
    if (n == 1 && m <= mult[0]) {
      // One element's only selection; with 65536 copies its free count is
      // kept modulo 2^16, as sound() reads it.
      std::fill(idx, idx + m, 0);
      free[0] = static_cast<unsigned short>(mult[0] - m);
      return true;
    }
    if (fill(idx, 0, m)) return true;
    for (int v = 0; v < n; ++v) free[v] = static_cast<unsigned short>(mult[v]);
    return false;
  }
  bool next(unsigned short* idx, int m) {
    for (int p = m - 1; p >= 0; --p) {
      const int old = idx[p];
      ++free[old];
      int v = old + 1;
      while (v < n && free[v] == 0) ++v;
      if (v < n) {
        --free[v];
        idx[p] = static_cast<unsigned short>(v);
        return fill(idx, p + 1, m);
      }
    }
    return false;  // every position given up: all copies free again
  }
  // Every copy is either free or in the selection: put the selection back,
  // compare with the multiplicities, and take it out again.
  bool sound(unsigned short* used, const unsigned short* idx, int m) {
    free = used + 1;
    int j = 0;
    bool ok = true;
    for (; j < m; ++j) {
      if (idx[j] >= n || free[idx[j]] >= mult[idx[j]]) {
        ok = false;
        break;
      }
      ++free[idx[j]];
    }
    for (int v = 0; ok && v < n; ++v) ok = free[v] == static_cast<unsigned short>(mult[v]);
    while (j > 0) --free[idx[--j]];
    return ok;
  }
};

template <class Sink>
int list_r(int n, int m, Sink sink, tag_NM_State* state, int limit) {
  if (!km::shape_ok(n, m)) return 0;
  RKind kind{n};
  return list(kind, m, sink, state, limit);
}
template <class Sink>
int list_t(int n, int m, Sink sink, tag_NM_State* state, int limit) {
  if (!km::shape_ok(n, m)) return 0;
  TKind kind{n};
  return list(kind, m, sink, state, limit);
}
template <class Sink>
int list_mc(int const* mult, int n, int m, Sink sink, tag_NM_State* state, int limit) {
  long long size = 0;
  // Checked before the kind is built, since the kinds index mult without further tests. A refusal
  // leaves the state as it was.
  if (!km::multiset_ok(mult, n, m, &size)) return 0;
  McKind kind{mult, n};
  return list(kind, m, sink, state, limit);
}
template <class Sink>
int list_mp(int const* mult, int n, int m, Sink sink, tag_NM_State* state, int limit) {
  long long size = 0;
  if (!km::multiset_ok(mult, n, m, &size)) return 0;
  MpKind kind{mult, n};
  // A resumed state skips start(), so free is pointed at the saved counts here. They are not read
  // until list() has checked the size of vec_used.
  if (!state->vec_used.empty()) kind.free = state->vec_used.data() + 1;
  return list(kind, m, sink, state, limit);
}

}  // namespace

int rnm(int n, int m, Block& block, tag_NM_State* state, int limit) {
  return list_r(n, m, append_to(block), state, limit);
}
// Overwrites rows from 0 on, up to the block's current size. Rows past the returned count keep
// their earlier contents.
int rnm_next(int n, int m, Block& block, tag_NM_State* state, int limit) {
  return list_r(n, m, over(block), state, limit);
}
int tnm(int n, int m, Block& block, tag_NM_State* state, int limit) {
  return list_t(n, m, append_to(block), state, limit);
}
int tnm_next(int n, int m, Block& block, tag_NM_State* state, int limit) {
  return list_t(n, m, over(block), state, limit);
}
int mpnm(int const* mult, int n, int m, Block& block, tag_NM_State* state, int limit) {
  return list_mp(mult, n, m, append_to(block), state, limit);
}
int mpnm_next(int const* mult, int n, int m, Block& block, tag_NM_State* state, int limit) {
  return list_mp(mult, n, m, over(block), state, limit);
}
int mcnm(int const* mult, int n, int m, Block& block, tag_NM_State* state, int limit) {
  return list_mc(mult, n, m, append_to(block), state, limit);
}
int mcnm_next(int const* mult, int n, int m, Block& block, tag_NM_State* state, int limit) {
  return list_mc(mult, n, m, over(block), state, limit);
}

namespace internal {

int rnm_list(int n, int m, index_t* out, int rows, tag_NM_State* state, int limit) {
  return list_r(n, m, FlatSink{out, rows, nullptr}, state, limit);
}
int tnm_list(int n, int m, index_t* out, int rows, tag_NM_State* state, int limit) {
  return list_t(n, m, FlatSink{out, rows, nullptr}, state, limit);
}
// Enumerates the positions of distinct elements and translates them through ms.first on writing,
// so the state holds positions, not the elements themselves. With a block given, out and rows are
// ignored; without one, append is.
int multiset_list(bool ordered, const multiset_view& ms, int m, bool append, block_t* block, index_t* out, int rows,
                  tag_NM_State* state, int limit) {
  if (block != nullptr) {
    if (append) {
      return ordered ? list_mp(ms.mult, ms.distinct, m, append_to(*block, ms.first), state, limit)
                     : list_mc(ms.mult, ms.distinct, m, append_to(*block, ms.first), state, limit);
    }
    return ordered ? list_mp(ms.mult, ms.distinct, m, over(*block, ms.first), state, limit)
                   : list_mc(ms.mult, ms.distinct, m, over(*block, ms.first), state, limit);
  }
  return ordered ? list_mp(ms.mult, ms.distinct, m, FlatSink{out, rows, ms.first}, state, limit)
                 : list_mc(ms.mult, ms.distinct, m, FlatSink{out, rows, ms.first}, state, limit);
}

// Completes a state whose vec_index the caller has already filled. The row must be valid for the
// multiset, or a count would wrap below 0. With multiplicities {2, 1} and the row 1 0, vec_used
// becomes 0 1 0.
void stand_on_selection(const int* mp_mult, int mp_distinct, tag_NM_State* state) {
  tag_NM_State& st = *state;
  const int m = static_cast<int>(st.vec_index.size());
  if (mp_mult == nullptr) {
    st.vec_used.assign(1, 0);
  } else {
    MpKind kind{mp_mult, mp_distinct};
    st.vec_used.assign(kind.used_size(), 0);
    kind.start(st.vec_used.data());
    for (int j = 0; j < m; ++j) --kind.free[st.vec_index[static_cast<std::size_t>(j)]];
  }
  st.depth = m;
  st.finished = false;
}

}  // namespace internal

}  // namespace NM_CALC
