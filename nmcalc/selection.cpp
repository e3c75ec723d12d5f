#include "nmcalc/internal/selection.h"

#include <algorithm>
#include <cstring>

#include "nmcalc/rank.h"

namespace NM_CALC {
namespace internal {

namespace {

bool p_count(const group_spec& g, selection_number* out) { return pnm_count(g.n, g.m, out); }
int p_begin(const group_spec& g, block_t& b, tag_NM_State* st, int limit) { return pnm(g.n, g.m, b, st, limit); }
int p_next(const group_spec& g, block_t& b, tag_NM_State* st, int limit) { return pnm_next(g.n, g.m, b, st, limit); }
int p_list(const group_spec& g, index_t* out, int rows, tag_NM_State* st, int limit) {
  return pnm_list(g.n, g.m, out, rows, st, limit);
}
bool p_seek(const group_spec& g, selection_number k, tag_NM_State* st) { return pnm_seek(g.n, g.m, k, st); }
bool p_rank(const group_spec& g, const index_t* sel, selection_number* k) { return pnm_rank(g.n, g.m, sel, k); }
bool p_unrank(const group_spec& g, selection_number k, index_t* sel) { return pnm_unrank(g.n, g.m, k, sel); }

// m > n: no selection, as the enumerators list none.
bool c_count(const group_spec& g, selection_number* out) {
  if (g.m > g.n) {
    *out = 0;
    return true;
  }
  return cnm_count(g.n, g.m, out);
}
int c_begin(const group_spec& g, block_t& b, tag_NM_State* st, int limit) { return cnm(g.n, g.m, b, st, limit); }
int c_next(const group_spec& g, block_t& b, tag_NM_State* st, int limit) { return cnm_next(g.n, g.m, b, st, limit); }
int c_list(const group_spec& g, index_t* out, int rows, tag_NM_State* st, int limit) {
  return cnm_list(g.n, g.m, out, rows, st, limit);
}
bool c_seek(const group_spec& g, selection_number k, tag_NM_State* st) { return cnm_seek(g.n, g.m, k, st); }
bool c_rank(const group_spec& g, const index_t* sel, selection_number* k) { return cnm_rank(g.n, g.m, sel, k); }
bool c_unrank(const group_spec& g, selection_number k, index_t* sel) { return cnm_unrank(g.n, g.m, k, sel); }

// Indexed by kind number.
const kind_ops kKinds[kKindCount] = {
    {'P', false, false, p_count, p_begin, p_next, p_list, p_seek, p_rank, p_unrank},
    {'C', false, true, c_count, c_begin, c_next, c_list, c_seek, c_rank, c_unrank},
};

}  // namespace

const kind_ops* kind_of(int k) { return k >= 0 && k < kKindCount ? &kKinds[k] : nullptr; }

refusal check_group(int kind_number, std::size_t n, long long m, group_spec* out, bool accept_empty) {
  const kind_ops* ops = kind_of(kind_number);
  const long long taken = m > 0 ? m : 0;
  if (static_cast<unsigned long long>(taken) > n &&
      (ops == nullptr || !(ops->m_may_exceed_n || (accept_empty && ops->empty_above_n)))) {
    return refusal::m_above_n;
  }
  if (ops == nullptr) return refusal::unknown_kind;
  if (n > static_cast<std::size_t>(kMaxElements) || taken > kMaxElements) return refusal::too_many_elements;
  group_spec g;
  g.what = static_cast<kind>(kind_number);
  g.n = static_cast<int>(n);
  g.m = static_cast<int>(taken);
  g.ops = ops;
  if (!ops->count(g, &g.count)) return refusal::group_past_64_bits;
  *out = std::move(g);
  return refusal::none;
}

shape_error check_product(const std::vector<group_request>& groups, bool need_total, product_shape* out,
                          bool accept_empty) {
  product_shape p;
  if (groups.empty()) return {refusal::no_group, 0};
  p.groups.resize(groups.size());
  for (std::size_t g = 0; g < groups.size(); ++g) {
    const refusal r = check_group(groups[g].kind_number, groups[g].n, groups[g].m, &p.groups[g], accept_empty);
    if (r != refusal::none) return {r, g};
  }
  // An empty group empties the product, however large the others.
  bool empty = false;
  for (const group_spec& g : p.groups) {
    p.width += g.m;
    empty = empty || g.count == 0;
    if (p.total_fits && __builtin_mul_overflow(p.total, g.count, &p.total)) p.total_fits = false;
  }
  if (empty) {
    p.total = 0;
    p.total_fits = true;
  }
  if (need_total && !p.total_fits) return {refusal::product_past_64_bits, groups.size() - 1};
  *out = std::move(p);
  return {};
}

std::vector<index_t> list_whole_group(const group_spec& g) {
  const std::size_t m = static_cast<std::size_t>(g.m);
  std::vector<index_t> out(static_cast<std::size_t>(g.count) * m);
  tag_NM_State state;
  selection_number at = 0;
  selection_number done = 0;
  constexpr int kStep = 65536;
  while (done < g.count) {
    const int limit = static_cast<int>(std::min<selection_number>(kStep, g.count - done));
    const int got = step_or_seek(g, state, at, done, limit, [&](tag_NM_State& st, int lim) {
      return g.ops->list(g, out.data() + done * m, lim, &st, lim);
    });
    NMCALC_CHECK(got > 0);
    done += static_cast<selection_number>(got);
  }
  return out;
}

group_source::group_source(const group_spec& g, bool want_table) : spec(g) {
  if (want_table && g.m > 0 && g.count > 0 && table_fits(g)) {
    table = list_whole_group(g);
    tabled = true;
  }
}

void group_source::make_narrow() {
  if (tabled && table8.size() != table.size()) table8.assign(table.begin(), table.end());
}

void selection_window::attach(const group_source& g, int block, bool narrow) {
  g_ = &g;
  block_ = block > 0 ? block : 1;
  narrow_ = narrow;
  state_ = tag_NM_State{};
  at_ = 0;
  lo_ = 0;
  len_ = 0;
  if (!g.tabled) flat_.assign(static_cast<std::size_t>(block_) * static_cast<std::size_t>(g.spec.m), 0);
}

void selection_window::load(selection_number s, selection_number want) {
  const group_spec& g = g_->spec;
  const selection_number left = g.count - s;
  const int limit = static_cast<int>(
      std::min<selection_number>({left, static_cast<selection_number>(block_), std::max<selection_number>(want, 1)}));
  const int got = step_or_seek(g, state_, at_, s, limit, [&](tag_NM_State& st, int lim) {
    return g.ops->list(g, flat_.data(), block_, &st, lim);
  });
  NMCALC_CHECK(got > 0);
  lo_ = s;
  len_ = static_cast<selection_number>(got);
  if (narrow_) flat8_.assign(flat_.begin(), flat_.begin() + static_cast<std::ptrdiff_t>(len_ * g.m));
}

odometer::odometer(const std::vector<selection_number>& radix)
    : radix_(radix), digit_(radix.size(), 0), run_(radix.size(), 1), saturated_(radix.size(), 0) {
  row_number run = 1;
  bool sat = false;
  for (std::size_t g = radix_.size(); g-- > 0;) {
    run_[g] = run;
    saturated_[g] = sat ? 1 : 0;
    if (!sat && __builtin_mul_overflow(run, static_cast<row_number>(radix_[g]), &run)) sat = true;
  }
}

bool odometer::place(row_number k) {
  // Checked first, so that a refused row leaves the digits as they were.
  row_number rest = k;
  for (std::size_t g = radix_.size(); g-- > 0;) {
    if (radix_[g] == 0) return false;
    rest /= radix_[g];
  }
  if (rest != 0) return false;
  for (std::size_t g = radix_.size(); g-- > 0;) {
    digit_[g] = static_cast<selection_number>(k % radix_[g]);
    k /= radix_[g];
  }
  return true;
}

std::size_t odometer::advance(selection_number by) {
  const std::size_t last = radix_.size() - 1;
  digit_[last] += by;
  if (digit_[last] < radix_[last]) return last;
  digit_[last] = 0;
  for (std::size_t g = last; g-- > 0;) {
    if (++digit_[g] < radix_[g]) return g;
    digit_[g] = 0;
  }
  return radix_.size();
}

}  // namespace internal
}  // namespace NM_CALC
