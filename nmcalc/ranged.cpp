// The kind_ops row of a group of several sizes (internal/ranged.h): each entry
// finds the part (the size) by the selection number and asks that part's own
// kind, so every kind ranges the same way.
#include "nmcalc/internal/ranged.h"

#include <algorithm>
#include <memory>
#include <utility>

namespace NM_CALC {
namespace internal {

namespace {

template <class U>
const U* offsets(const ranged_parts& r) {
  if constexpr (sizeof(U) > sizeof(selection_number)) {
    return r.offset128.data();
  } else {
    return r.offset.data();
  }
}

// The part that holds selection k (below the count).
template <class U>
std::size_t part_of(const ranged_parts& r, U k) {
  const U* off = offsets<U>(r);
  return static_cast<std::size_t>(std::upper_bound(off + 1, off + r.parts.size(), k) - (off + 1));
}

// The next part from its first selection on, as a next call on an emptied
// state lists it.
void next_part(tag_NM_State* st) {
  st->vec_index.clear();
  st->vec_used.clear();
  st->depth = 0;
  st->finished = false;
  ++st->part;
}

// rows selections of m indices each, written one after another, spread to
// width w each with kNoIndex after them; from the last, so none is overwritten
// before it moves.
void widen(index_t* out, int rows, int m, int w) {
  if (m == w) return;
  const auto mm = static_cast<std::size_t>(m);
  const auto ww = static_cast<std::size_t>(w);
  // Rows are short: a loop per index beats a library call per row. The
  // target lies at or after the source, so the copy runs from the back.
  for (std::size_t r = static_cast<std::size_t>(rows); r-- > 0;) {
    index_t* to = out + r * ww;
    const index_t* from = out + r * mm;
    for (std::size_t j = ww; j-- > mm;) to[j] = kNoIndex;
    for (std::size_t j = mm; j-- > 0;) to[j] = from[j];
  }
}

struct ranged_kind {
  template <class U>
  static bool count(const selection_group& g, U* out) {
    *out = offsets<U>(*g.ranged)[g.ranged->parts.size()];
    return true;
  }

  static int list(const selection_group& g, index_t* out, int rows, tag_NM_State* st, int limit) {
    const ranged_parts& r = *g.ranged;
    const auto w = static_cast<std::size_t>(g.m);
    const int want = limit > 0 ? std::min(limit, rows) : rows;
    const auto parts = static_cast<int>(r.parts.size());
    int done = 0;
    while (done < want && st->part >= 0 && st->part < parts) {
      const selection_group& p = r.parts[static_cast<std::size_t>(st->part)];
      index_t* o = out + static_cast<std::size_t>(done) * w;
      if (p.m == 0) {  // its one selection: no state walks it
        std::fill(o, o + w, kNoIndex);
        ++done;
        next_part(st);
        continue;
      }
      const int ask = want - done;
      const int got = p.ops->list(p, o, ask, st, ask);
      if (got < 0) return done;
      widen(o, got, p.m, g.m);
      done += got;
      if (got < ask) next_part(st);
    }
    return done;
  }

  static int begin(const selection_group& g, block_t& block, tag_NM_State* st, int limit) {
    int done = 0;
    while (limit <= 0 || done < limit) {
      block.emplace_back(static_cast<std::size_t>(g.m));
      if (list(g, block.back().data(), 1, st, 1) == 0) {
        block.pop_back();
        break;
      }
      ++done;
    }
    return done;
  }

  static int next(const selection_group& g, block_t& block, tag_NM_State* st, int limit) {
    int done = 0;
    for (std::vector<index_t>& row : block) {
      if ((limit > 0 && done >= limit) || row.size() < static_cast<std::size_t>(g.m)) break;
      if (list(g, row.data(), 1, st, 1) == 0) break;
      ++done;
    }
    return done;
  }

  template <class U>
  static bool seek(const selection_group& g, U k, tag_NM_State* st) {
    const ranged_parts& r = *g.ranged;
    if (k >= offsets<U>(r)[r.parts.size()]) return false;
    const std::size_t i = part_of(r, k);
    *st = tag_NM_State{};
    st->part = static_cast<int>(i);
    const selection_group& p = r.parts[i];
    if (p.m == 0) return true;
    const U in = k - offsets<U>(r)[i];
    if constexpr (sizeof(U) > sizeof(selection_number)) {
      return p.ops->seek128(p, in, st);
    } else {
      return p.ops->seek(p, in, st);
    }
  }

  template <class U>
  static bool rank(const selection_group& g, const index_t* sel, U* k) {
    const ranged_parts& r = *g.ranged;
    const int w = selection_width(g, sel);
    for (int i = w; i < g.m; ++i) {
      if (sel[i] != kNoIndex) return false;
    }
    const auto at = std::find_if(r.parts.begin(), r.parts.end(), [w](const selection_group& p) { return p.m == w; });
    if (at == r.parts.end()) return false;
    const selection_group& p = *at;
    U in = 0;
    bool ok = false;
    if constexpr (sizeof(U) > sizeof(selection_number)) {
      ok = p.ops->rank128(p, sel, &in);
    } else {
      ok = p.ops->rank(p, sel, &in);
    }
    if (!ok) return false;
    *k = offsets<U>(r)[static_cast<std::size_t>(at - r.parts.begin())] + in;
    return true;
  }

  template <class U>
  static bool unrank(const selection_group& g, U k, index_t* sel) {
    const ranged_parts& r = *g.ranged;
    if (k >= offsets<U>(r)[r.parts.size()]) return false;
    const std::size_t i = part_of(r, k);
    const selection_group& p = r.parts[i];
    const U in = k - offsets<U>(r)[i];
    bool ok = true;
    if (p.m > 0) {
      if constexpr (sizeof(U) > sizeof(selection_number)) {
        ok = p.ops->unrank128(p, in, sel);
      } else {
        ok = p.ops->unrank(p, in, sel);
      }
    }
    std::fill(sel + p.m, sel + g.m, kNoIndex);
    return ok;
  }
};

// One row per kind: the kind's name and flags with the entries above.
const kind_ops* ranged_ops(int k) {
  static const std::vector<kind_ops> rows = [] {
    std::vector<kind_ops> v;
    for (int i = 0; i < kKindCount; ++i) {
      kind_ops o = kind_row<ranged_kind>(0, false, false, nullptr, false, false);
      const kind_ops& of = *kind_of(i);
      o.letter = of.letter;
      o.m_may_exceed_n = of.m_may_exceed_n;
      o.empty_above_n = of.empty_above_n;
      o.name = of.name;
      o.multiset = of.multiset;
      o.ascending = of.ascending;
      o.traits = of.traits;
      v.push_back(o);
    }
    return v;
  }();
  return &rows[static_cast<std::size_t>(k)];
}

}  // namespace

refusal check_ranged_group(int kind_number, std::size_t n, long long lo, long long hi, selection_group* out,
                           bool accept_empty, const std::vector<index_t>& classes, bool wide) {
  lo = std::max(lo, 0LL);
  selection_group first;
  const refusal r = wide ? check_group128(kind_number, n, lo, &first, accept_empty, classes)
                         : check_group(kind_number, n, lo, &first, accept_empty, classes);
  if (r != refusal::none) return r;
  if (hi < lo) return refusal::sizes_reversed;
  if (n > kNoIndex || hi > kMaxElements) return refusal::too_many_elements;
  const kind_ops& ops = *first.ops;
  // Its parts would share one width and no padding could tell their sizes.
  if (ops.traits.rows_n_wide) return refusal::one_size_only;
  auto parts = std::make_shared<ranged_parts>();
  parts->lo = static_cast<int>(lo);
  parts->hi = static_cast<int>(hi);
  parts->offset.push_back(0);
  parts->offset128.push_back(0);
  u128 total = 0;
  int widest = 0;
  for (long long m = lo; m <= hi; ++m) {
    if (static_cast<unsigned long long>(m) > n && !ops.m_may_exceed_n) break;  // no selection from here on
    selection_group p;
    if (m == lo) {
      p = first;
    } else {
      const refusal pr = wide ? check_group128(kind_number, n, m, &p, true, classes)
                              : check_group(kind_number, n, m, &p, true, classes);
      if (pr != refusal::none) return pr;
    }
    if (p.count128 == 0) continue;
    if (__builtin_add_overflow(total, p.count128, &total) || (!wide && (total >> 64) != 0)) {
      return wide ? refusal::group_past_128_bits : refusal::group_past_64_bits;
    }
    widest = p.m;
    parts->offset128.push_back(total);
    parts->offset.push_back((total >> 64) == 0 ? static_cast<selection_number>(total) : ~selection_number{0});
    parts->parts.push_back(std::move(p));
  }
  selection_group g;
  g.what = first.what;
  g.n = first.n;
  g.m = widest;
  g.width = widest;
  g.count128 = total;
  g.count = (total >> 64) == 0 ? static_cast<selection_number>(total) : ~selection_number{0};
  g.ops = ranged_ops(kind_number);
  g.data = first.data;
  g.labels = first.labels;
  g.ranged = std::move(parts);
  *out = std::move(g);
  return refusal::none;
}

}  // namespace internal
}  // namespace NM_CALC
