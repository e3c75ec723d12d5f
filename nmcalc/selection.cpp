/*
 * Turns requests (a kind, n, m and optional classes) into checked groups, and gives access to the
 * selections of those groups by number. A request picks its row of the kinds table, whose
 * functions count and later list the group; check_product then multiplies the counts into a total.
 * A group_source holds a checked group and, where that is wanted and fits, its whole listing as
 * one flat table. Without a table, a selection_window keeps a block of consecutive selections and
 * moves it with a saved listing state. The odometer splits a row number of the product into one
 * selection number per group.
 */
#include "nmcalc/internal/selection.h"

#include <algorithm>
#include <cstring>

#include "nmcalc/check.h"
#include "nmcalc/kinds.h"
#include "nmcalc/kinds/c.h"
#include "nmcalc/kinds/d.h"
#include "nmcalc/kinds/ic.h"
#include "nmcalc/kinds/ip.h"
#include "nmcalc/kinds/mc.h"
#include "nmcalc/kinds/mp.h"
#include "nmcalc/kinds/p.h"
#include "nmcalc/kinds/r.h"
#include "nmcalc/kinds/s.h"
#include "nmcalc/kinds/t.h"
#include "nmcalc/rank.h"
#include "nmcalc/wide.h"

namespace NM_CALC {
namespace internal {

namespace {

using kinds::fits64;

constexpr kind_traits kOneIsElement{false, false, true, false};
constexpr kind_traits kFreePositions{false, false, true, true};
constexpr kind_traits kIntegerN{false, true, false, false};
constexpr kind_traits kRowsNWide{true, false, false, false};

// Indexed by kind number.
const kind_ops kKinds[] = {
    kind_row<kinds::permutation_kind>('P', false, false, "P", false, false, kOneIsElement),
    kind_row<kinds::combination_kind>('C', false, true, "C", false, true, kOneIsElement),
    kind_row<kinds::repetition_kind>('R', true, false, "R", false, true, kOneIsElement),
    kind_row<kinds::tuple_kind>('T', true, false, "T", false, false, kFreePositions),
    kind_row<kinds::multiset_permutation_kind>('M', false, true, "MP", true, false),
    kind_row<kinds::multiset_combination_kind>('M', false, true, "MC", true, true),
    kind_row<kinds::derangement_kind>('D', false, false, "D", false, false),
    kind_row<kinds::composition_kind>('I', false, true, "IC", false, false, kIntegerN),
    kind_row<kinds::partition_kind>('I', false, true, "IP", false, false, kIntegerN),
    kind_row<kinds::set_partition_kind>('S', false, true, "S", false, false, kRowsNWide),
};

// A multiset group's data and labels from its classes (all distinct when
// there are none). False: classes that are not numbered by first occurrence.
bool multiset_of(std::size_t n, const std::vector<index_t>& classes, selection_group* g) {
  // Labels hold the first element of each class, then the class of each element: classes {0, 0, 1,
  // 0} give data {3, 1} and labels {0, 2, 0, 0, 1, 0}.
  g->data.clear();
  g->labels.clear();
  std::vector<index_t> first;
  for (std::size_t i = 0; i < n; ++i) {
    const std::size_t c = classes.empty() ? i : classes[i];
    // A class number may be at most the next unused one, so {1, 0} is refused at its first
    // element.
    if (c > g->data.size()) return false;
    if (c == g->data.size()) {
      g->data.push_back(0);
      first.push_back(static_cast<index_t>(i));
    }
    ++g->data[c];
  }
  g->labels = first;
  for (std::size_t i = 0; i < n; ++i) g->labels.push_back(classes.empty() ? static_cast<index_t>(i) : classes[i]);
  return true;
}

}  // namespace

const int kKindCount = static_cast<int>(sizeof kKinds / sizeof kKinds[0]);

// The bounds test lets callers pass any int, including the -1 that kind_number returns for a name
// it does not find.
const kind_ops* kind_of(int k) { return k >= 0 && k < kKindCount ? &kKinds[k] : nullptr; }

int kind_number(const char* name) {
  for (int k = 0; k < kKindCount; ++k) {
    if (std::strcmp(kKinds[k].name, name) == 0) return k;
  }
  return -1;
}

namespace {

// Fills a local group and moves it to *out only at the end, so a refusal leaves *out untouched. A
// negative m counts as 0.
refusal check_any(int kind_number, std::size_t n, long long m, selection_group* out, bool accept_empty,
                  const std::vector<index_t>& classes, bool wide) {
  const kind_ops* ops = kind_of(kind_number);
  const long long taken = m > 0 ? m : 0;
  // Runs before the null test on ops, so an unknown kind with m above n is reported as m_above_n.
  if (static_cast<unsigned long long>(taken) > n &&
      (ops == nullptr || !(ops->m_may_exceed_n || (accept_empty && ops->empty_above_n)))) {
    return refusal::m_above_n;
  }
  if (ops == nullptr) return refusal::unknown_kind;
  // Both values are bounded here, before they are narrowed to int below.
  if (n > static_cast<std::size_t>(kMaxElements) || taken > kMaxElements) return refusal::too_many_elements;
  selection_group g;
  g.what = static_cast<kind>(kind_number);
  g.n = static_cast<int>(n);
  g.m = static_cast<int>(taken);
  g.width = ops->traits.rows_n_wide ? g.n : g.m;
  g.ops = ops;
  // The size test must come first: multiset_of reads classes[i] for each i below n. Kinds that are
  // not multisets ignore classes.
  if (ops->multiset && ((!classes.empty() && classes.size() != n) || !multiset_of(n, classes, &g))) {
    return refusal::unknown_kind;
  }
  if (g.what == kind::ip && kinds::ip_table_entries(g.n, g.m) > kinds::kIpTableEntries) {
    return refusal::too_many_elements;
  }
  if (!wide) {
    if (!ops->count(g, &g.count)) return refusal::group_past_64_bits;
    g.count128 = g.count;
  } else {
    if (!ops->count128(g, &g.count128)) return refusal::group_past_128_bits;
    // A count past 64 bits is stored as all ones here; count128 keeps the exact value.
    g.count = fits64(g.count128) ? static_cast<selection_number>(g.count128) : ~selection_number{0};
  }
  if (g.what == kind::ip) kinds::ip_prepare(&g);
  if (g.what == kind::s) kinds::s_prepare(&g);
  if (g.what == kind::mc && g.count128 > 0) {
    // Tables of up to 2^20 entries (8 MB; 16 MB past 64 bits).
    const std::size_t d = g.data.size();
    // With 3 classes, n = 10 and m = 7 the side is min(7, 3) = 3, which makes (3 + 1) * (3 + 1) =
    // 16 entries.
    const std::size_t side = static_cast<std::size_t>(std::min<long long>(g.m, static_cast<long long>(n) - g.m));
    if ((d + 1) * (side + 1) <= (std::size_t{1} << 20)) {
      if (fits64(g.count128)) {
        auto t = std::make_shared<kinds_math::McTable<selection_number>>();
        // If make fails, the group is still accepted, just without a table.
        if (t->make(g.data.data(), static_cast<int>(d), g.m, static_cast<long long>(n))) g.mc_table = std::move(t);
      } else {
        auto t = std::make_shared<kinds_math::McTable<u128>>();
        if (t->make(g.data.data(), static_cast<int>(d), g.m, static_cast<long long>(n))) g.mc_table128 = std::move(t);
      }
    }
  }
  *out = std::move(g);
  return refusal::none;
}

}  // namespace

refusal check_group(int kind_number, std::size_t n, long long m, selection_group* out, bool accept_empty,
                    const std::vector<index_t>& classes) {
  return check_any(kind_number, n, m, out, accept_empty, classes, false);
}

refusal check_group128(int kind_number, std::size_t n, long long m, selection_group* out, bool accept_empty,
                       const std::vector<index_t>& classes) {
  return check_any(kind_number, n, m, out, accept_empty, classes, true);
}

// The index in the result names the group that was refused; a total that does not fit is charged
// to the last group. Groups beyond the end of classes get the empty list, which means all elements
// distinct.
shape_error check_product(const std::vector<group_request>& groups, bool need_total, product_shape* out,
                          bool accept_empty, const std::vector<std::vector<index_t>>* classes) {
  static const std::vector<index_t> kNone;
  product_shape p;
  if (groups.empty()) return {refusal::no_group, 0};
  p.groups.resize(groups.size());
  for (std::size_t g = 0; g < groups.size(); ++g) {
    const refusal r = check_group(groups[g].kind_number, groups[g].n, groups[g].m, &p.groups[g], accept_empty,
                                  classes != nullptr && g < classes->size() ? (*classes)[g] : kNone);
    if (r != refusal::none) return {r, g};
  }
  // An empty group empties the product, however large the others.
  bool empty = false;
  for (const selection_group& g : p.groups) {
    p.width += g.width;
    empty = empty || g.count == 0;
    if (p.total_fits && __builtin_mul_overflow(p.total, g.count, &p.total)) p.total_fits = false;
  }
  // Counts 2^40, 2^40 and 0 overflow at the second factor, and the later 0 is then never
  // multiplied in, so the total has to be reset here.
  if (empty) {
    p.total = 0;
    p.total_fits = true;
  }
  // When the total is not needed, an overflowing product is accepted, and total is meaningful only
  // while total_fits is true.
  if (need_total && !p.total_fits) return {refusal::product_past_64_bits, groups.size() - 1};
  *out = std::move(p);
  return {};
}

std::vector<index_t> list_whole_group(const selection_group& g) {
  const std::size_t m = static_cast<std::size_t>(g.width);
  // Allocates room for the full listing at once, which is why group_source asks table_fits before
  // calling.
  std::vector<index_t> out(static_cast<std::size_t>(g.count) * m);
  tag_NM_State state;
  selection_number at = 0;
  selection_number done = 0;
  constexpr int kStep = 65536;
  while (done < g.count) {
    // For 150000 selections the limits are 65536, 65536 and 18928 when each call fills its limit.
    const int limit = static_cast<int>(std::min<selection_number>(kStep, g.count - done));
    const int got = step_or_seek(g, state, at, done, limit, [&](tag_NM_State& st, int lim) {
      return g.ops->list(g, out.data() + done * m, lim, &st, lim);
    });
    // A call that lists nothing would leave done unchanged and the loop endless.
    NMCALC_CHECK(got > 0);
    done += static_cast<selection_number>(got);
  }
  return out;
}

group_source::group_source(const selection_group& g, bool want_table) : sgroup(g) {
  if (want_table && g.width > 0 && g.count > 0 && table_fits(g)) {
    table = list_whole_group(g);
    tabled = true;
  }
}

void group_source::make_narrow() {
  // Equal sizes mean the copy exists already, so repeated calls cost nothing. The indices must fit
  // the element type of table8.
  if (tabled && table8.size() != table.size()) table8.assign(table.begin(), table.end());
}

// Keeps a pointer to g, so the source must outlive the window. A tabled source gets no buffer
// here, so load is for sources without a table.
void selection_window::attach(const group_source& g, int block, bool narrow) {
  g_ = &g;
  block_ = block > 0 ? block : 1;
  narrow_ = narrow;
  state_ = tag_NM_State{};
  at_ = 0;
  lo_ = 0;
  len_ = 0;
  if (!g.tabled) flat_.assign(static_cast<std::size_t>(block_) * static_cast<std::size_t>(g.sgroup.width), 0);
}

void selection_window::load(selection_number s, selection_number want) {
  const selection_group& g = g_->sgroup;
  const selection_number left = g.count - s;
  // Needs s below the count. With count 100, s = 90, a block of 64 and want 20, the limit is
  // min(10, 64, 20) = 10; a want of 0 still loads one selection.
  const int limit = static_cast<int>(
      std::min<selection_number>({left, static_cast<selection_number>(block_), std::max<selection_number>(want, 1)}));
  const int got = step_or_seek(g, state_, at_, s, limit, [&](tag_NM_State& st, int lim) {
    return g.ops->list(g, flat_.data(), block_, &st, lim);
  });
  NMCALC_CHECK(got > 0);
  lo_ = s;
  len_ = static_cast<selection_number>(got);
  if (narrow_) flat8_.assign(flat_.begin(), flat_.begin() + static_cast<std::ptrdiff_t>(len_ * g.width));
}

template <class Row>
basic_odometer<Row>::basic_odometer(const std::vector<selection_number>& radix)
    : radix_(radix), digit_(radix.size(), 0), run_(radix.size(), 1), saturated_(radix.size(), 0) {
  // run_[g] is the product of the radices behind g: {6, 3, 4} gives {12, 4, 1}. Once that product
  // overflows, saturated_ marks the positions further left, whose run_ is not the true product.
  Row run = 1;
  bool sat = false;
  for (std::size_t g = radix_.size(); g-- > 0;) {
    run_[g] = run;
    saturated_[g] = sat ? 1 : 0;
    if (!sat && __builtin_mul_overflow(run, static_cast<Row>(radix_[g]), &run)) sat = true;
  }
}

template <class Row>
bool basic_odometer<Row>::place(Row k) {
  // Checked first, so that a refused row leaves the digits as they were.
  Row rest = k;
  // Dividing k down avoids forming the product of the radices, which may overflow. With radices
  // {6, 3}, 17 leaves 0 and becomes digits {5, 2}; 18 leaves 1 and is refused.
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

template <class Row>
std::size_t basic_odometer<Row>::advance(selection_number by) {
  // Needs at least one radix. Returns the leftmost position that changed, or the number of radices
  // once the odometer has run past its last row and all digits are 0.
  const std::size_t last = radix_.size() - 1;
  digit_[last] += by;
  if (digit_[last] < radix_[last]) return last;
  // The carry restarts the last digit at 0 and drops any excess, so by should at most reach the
  // radix: {1, 1} in radices {6, 3} advanced by 2 becomes {2, 0}.
  digit_[last] = 0;
  for (std::size_t g = last; g-- > 0;) {
    if (++digit_[g] < radix_[g]) return g;
    digit_[g] = 0;
  }
  return radix_.size();
}

// The member templates are defined in this source file, so a further Row type needs its own
// instantiation here.
template class basic_odometer<row_number>;
template class basic_odometer<u128>;

}  // namespace internal
}  // namespace NM_CALC
