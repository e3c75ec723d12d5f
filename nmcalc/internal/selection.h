// The selection layer under every listing of a product: nmserial's rows,
// serial_for_each and serial_for_each_batch, the text lines behind nmlist and
// the Python module's batches all read a group's selections through it.
//
//  - kind_ops: per kind of group its operations (count, begin, next, a next
//    into flat memory, seek, rank, unrank; count, seek, rank and unrank with
//    128-bit numbers too), chosen once through kind_of().
//  - check_group / check_product: the one validation of a product's shape
//    (kind, n, m per group, kMaxElements); each surface reports a refusal its
//    own way.
//  - group_source: one validated group, with the whole group listed once into
//    a table when it is small enough (table_fits), shared by every worker.
//  - selection_window: per worker, selections s, s+1, ... of one group as
//    contiguous element indices; step_or_seek is the one rule that moves it.
//  - odometer: the groups' selection numbers of one row and their carry.
//
// Adding a kind is one new file and one row of kKinds in selection.cpp. The
// file (kinds/p.h, c.h, r.h, t.h, mp.h, mc.h show the pattern; d.h, ic.h and
// ip.h list by steps through kinds/step_list.h) holds the kind's count,
// seek, rank and unrank written once as templates on the number width U, and
// a struct of static functions over a selection_group that kind_row turns into the
// row; per-group data such as multiplicities goes into selection_group::data. Its
// 128-bit entries must give what its 64-bit ones give where the count fits
// (the 64-bit arithmetic running there is the simple way). The row's place in
// kKinds is its kind number (after the last one; nmserial's FUNC_* values
// are kinds 0 and 1), and every surface then lists and numbers it:
//
//   // kinds/x.h
//   struct x_kind {
//     template <class U> static bool count(const selection_group& g, U* out);
//     static int begin(const selection_group&, block_t&, tag_NM_State*, int limit);
//     static int next(const selection_group&, block_t&, tag_NM_State*, int limit);
//     static int list(const selection_group&, index_t* out, int rows, tag_NM_State*, int limit);
//     template <class U> static bool seek(const selection_group& g, U k, tag_NM_State* st);
//     template <class U> static bool rank(const selection_group& g, const index_t* sel, U* k);
//     template <class U> static bool unrank(const selection_group& g, U k, index_t* sel);
//   };
//   // selection.cpp, kKinds
//   kind_row<kinds::x_kind>('X', false, false, "X", false, false),

#ifndef NMCALC_INTERNAL_SELECTION_H
#define NMCALC_INTERNAL_SELECTION_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "nmcalc/internal/random128.h"
#include "nmcalc/state.h"

namespace NM_CALC {
namespace kinds_math {
template <class U>
class McTable;  // kinds/mc.h
}  // namespace kinds_math
namespace internal {

using NM_CALC::kMaxElements;

// A group's selection number, and a row number of the product below 2^64;
// products past that count their rows in u128 (random128.h), while selection
// numbers stay 64-bit.
using selection_number = unsigned long long;
using row_number = unsigned long long;

using index_t = unsigned short;
using block_t = std::vector<std::vector<index_t>>;

// R combinations with repetition, T tuples, MP and MC distinct permutations
// and combinations of a multiset, D derangements, IC and IP compositions and
// partitions of an integer, S set partitions: nmcalc/kinds.h.
enum class kind : int { permutation = 0, combination = 1, r = 2, t = 3, mp = 4, mc = 5, d = 6, ic = 7, ip = 8, s = 9 };
// The number of rows of the kind table.
extern const int kKindCount;

struct kind_ops;
struct ranged_parts;  // ranged.h
// The index that fills the positions a ranged group's narrower selections
// leave free; such a group takes at most kNoIndex elements.
constexpr index_t kNoIndex = 0xFFFF;

// One group as the layer sees it: validated, m >= 0, count exact. Only
// check_group128 makes groups of 2^64 selections or more: count is then
// ~0 and count128 the count.
struct selection_group {
  kind what = kind::permutation;
  int n = 0;
  int m = 0;
  // Indices per selection: m, or n where the kind's rows are n wide.
  int width = 0;
  selection_number count = 1;
  u128 count128 = 1;
  const kind_ops* ops = nullptr;
  // Per-group data of kinds that need more than n and m. Multiset kinds:
  // data holds the copies of each distinct element (by first occurrence),
  // labels the position of each one's first occurrence, then the distinct
  // element at each of the n positions. Their rows hold those first positions.
  std::vector<int> data;
  std::vector<index_t> labels;
  // MC's completions per distinct element and size, shared by the copies of
  // the sgroup; empty when too large (random access then counts them per call).
  std::shared_ptr<const kinds_math::McTable<selection_number>> mc_table;
  std::shared_ptr<const kinds_math::McTable<u128>> mc_table128;  // the same, for counts past 64 bits
  // IP's table of partition counts and S's of completions for random access
  // (kinds/ip.h, kinds/s.h), in counts128 where the count is past 64 bits.
  std::shared_ptr<const std::vector<selection_number>> counts;
  std::shared_ptr<const std::vector<u128>> counts128;
  // A group of several sizes (ranged.h): its fixed-size groups; m is the
  // widest, and a narrower selection fills the rest with kNoIndex.
  std::shared_ptr<const ranged_parts> ranged;
};

// What a surface asks of a kind beyond its numbers, so that none tells kinds
// apart by their letters.
struct kind_traits {
  bool rows_n_wide = false;     // a selection is n indices (S: each element's block), not m
  bool integer_n = false;       // n is an integer given in place of elements, which are 1 ... n (IC, IP)
  bool one_is_element = false;  // with m = 1 each selection is one element, any of them (P, C, R, T)
  bool free_positions = false;  // each position takes any element, independently (T)
};

// The operations of one kind, over a selection_group. begin/next/seek follow the
// enumerator protocol of nmcalc.h; list writes up to `rows` selections of
// width indices each into out and stops there, like a next call on a block of
// exactly that many rows (C's look-ahead row only where one of them is left).
// The 128-bit entries number any group check_group128 takes, and give what the
// 64-bit ones give where the count fits.
struct kind_ops {
  char letter;          // 'P', 'C', 'R', 'T'; 'M' for both multiset kinds
  bool m_may_exceed_n;  // m > n is a group like any other
  bool empty_above_n;   // m > n is a group of no selection, for a surface that takes it
  const char* name;     // as the surfaces name the kind: "P", "C", "R", "T", "MP", "MC"
  bool multiset;        // equal elements are one element: check_group wants their classes
  bool ascending;       // a selection's positions ascend (C, R, MC): a set, not a sequence
  bool (*count)(const selection_group&, selection_number*);
  int (*begin)(const selection_group&, block_t&, tag_NM_State*, int limit);
  int (*next)(const selection_group&, block_t&, tag_NM_State*, int limit);
  int (*list)(const selection_group&, index_t* out, int rows, tag_NM_State*, int limit);
  bool (*seek)(const selection_group&, selection_number, tag_NM_State*);
  bool (*rank)(const selection_group&, const index_t*, selection_number*);
  bool (*unrank)(const selection_group&, selection_number, index_t*);
  bool (*count128)(const selection_group&, u128*);
  bool (*seek128)(const selection_group&, u128, tag_NM_State*);
  bool (*rank128)(const selection_group&, const index_t*, u128*);
  bool (*unrank128)(const selection_group&, u128, index_t*);
  kind_traits traits;
};

// The permutation and combination enumerators writing into flat memory, as
// kind_ops::list does.
int pnm_list(int n, int m, index_t* out, int rows, tag_NM_State* state, int limit);
int cnm_list(int n, int m, index_t* out, int rows, tag_NM_State* state, int limit);

// The multiset kinds' enumerators writing into a block (appended or over
// rows 0, 1, ...) or into flat memory, each element as its first position.
struct multiset_view {
  const int* mult;
  int distinct;
  const index_t* first;
};
int rnm_list(int n, int m, index_t* out, int rows, tag_NM_State* state, int limit);
int tnm_list(int n, int m, index_t* out, int rows, tag_NM_State* state, int limit);
int multiset_list(bool ordered, const multiset_view& ms, int m, bool append, block_t* block, index_t* out, int rows,
                  tag_NM_State* state, int limit);
// Makes *state a started state on the selection in its vec_index, as the
// kinds' seeks leave it: R, T and MC with mp_mult null, MP with the
// multiplicities of its mp_distinct elements.
void stand_on_selection(const int* mp_mult, int mp_distinct, tag_NM_State* state);

// A checked group's count at width U; false from `fits` where U cannot
// number it (a group of 2^64 selections or more has only 128-bit entries).
template <class U>
U count_of(const selection_group& g) {
  if constexpr (sizeof(U) > sizeof(selection_number)) {
    return g.count128;
  } else {
    return g.count;
  }
}
template <class U>
bool fits(const selection_group& g) {
  return sizeof(U) > sizeof(selection_number) || (g.count128 >> 64) == 0;
}

// A kind's row of the table from a struct K of static functions over a
// selection_group: begin, next and list, and count, seek, rank and unrank as
// templates on the number width U (selection_number and u128), written once
// (kinds/p.h is one). Where a group's count fits in 64 bits, K's 128-bit
// entries must give what its 64-bit ones give.
template <class K>
constexpr kind_ops kind_row(char letter, bool m_may_exceed_n, bool empty_above_n, const char* name, bool multiset,
                            bool ascending, kind_traits traits = {}) {
  return {letter,
          m_may_exceed_n,
          empty_above_n,
          name,
          multiset,
          ascending,
          &K::template count<selection_number>,
          &K::begin,
          &K::next,
          &K::list,
          &K::template seek<selection_number>,
          &K::template rank<selection_number>,
          &K::template unrank<selection_number>,
          &K::template count<u128>,
          &K::template seek<u128>,
          &K::template rank<u128>,
          &K::template unrank<u128>,
          traits};
}

// The kind numbered k, or null when there is none.
const kind_ops* kind_of(int k);
// The kind a surface names ("P", ..., "MC"), or -1.
int kind_number(const char* name);

// For the multiset kinds: the distinct element at each position, numbered by
// first occurrence, with equal as the surface compares its elements.
template <class T, class Equal>
std::vector<index_t> element_classes(const T* elems, std::size_t n, Equal equal) {
  std::vector<index_t> classes(n);
  std::vector<std::size_t> firsts;
  for (std::size_t i = 0; i < n; ++i) {
    std::size_t c = 0;
    while (c < firsts.size() && !equal(elems[firsts[c]], elems[i])) ++c;
    if (c == firsts.size()) firsts.push_back(i);
    classes[i] = static_cast<index_t>(c);
  }
  return classes;
}

// Why a shape was refused; `group` names the group at fault.
enum class refusal : int {
  none = 0,
  no_group,
  sizes_differ,
  m_above_n,
  unknown_kind,
  too_many_elements,
  group_past_64_bits,    // a group of 2^64 selections or more
  product_past_64_bits,  // only from check_product with need_total
  group_past_128_bits,   // only from check_group128
  sizes_reversed,        // a range of sizes whose last is below its first
  one_size_only,         // a range of sizes of a kind whose rows are n wide (S)
};

struct shape_error {
  refusal why = refusal::none;
  std::size_t group = 0;
  explicit operator bool() const { return why != refusal::none; }
};

// Checks one group in the order nmserial checks it (m > n, kind, elements,
// count) and fills *out. m < 0 counts as 0. With accept_empty, m > n of a
// kind that lists no selection then is a group of count 0, not a refusal.
// classes: for a multiset kind, element_classes of the group (n entries);
// empty, every element is distinct. Other kinds ignore it.
refusal check_group(int kind_number, std::size_t n, long long m, selection_group* out, bool accept_empty = false,
                    const std::vector<index_t>& classes = {});
// The same, with groups of up to 2^128 - 1 selections: for the 128-bit
// entries of kind_ops only.
refusal check_group128(int kind_number, std::size_t n, long long m, selection_group* out, bool accept_empty = false,
                       const std::vector<index_t>& classes = {});

// A product's groups, its width and its row count.
struct product_shape {
  std::vector<selection_group> groups;
  int width = 0;
  row_number total = 1;
  bool total_fits = true;  // false: total is meaningless, the product has 2^64 rows or more
};

// One entry per group: the kind's number, n and m.
struct group_request {
  int kind_number = 0;
  std::size_t n = 0;
  long long m = 0;
};

// Validates every group in order; with need_total a product of 2^64 rows or
// more is refused too. accept_empty as for check_group.
// classes, when given, holds check_group's classes per group.
shape_error check_product(const std::vector<group_request>& groups, bool need_total, product_shape* out,
                          bool accept_empty = false, const std::vector<std::vector<index_t>>* classes = nullptr);

// Groups whose table takes at most this many indices (8 MB) are listed once,
// whole, and every reader shares the table.
constexpr std::size_t kTableIndices = std::size_t{1} << 22;
inline bool table_fits(const selection_group& g) {
  return g.count <= kTableIndices / static_cast<selection_number>(g.width > 0 ? g.width : 1);
}

// Every selection of g in listing order, count * width indices.
std::vector<index_t> list_whole_group(const selection_group& g);

// One group of a product with the table that its readers share, when it has one.
struct group_source {
  selection_group sgroup;
  bool tabled = false;
  std::vector<index_t> table;
  std::vector<unsigned char> table8;  // narrow copy, filled by make_narrow

  group_source() = default;
  // Tables the group when table_fits and it has positions (width > 0) and
  // selections; a table that is not wanted stays empty.
  explicit group_source(const selection_group& g, bool want_table = true);
  // Indices below 256 as bytes as well: rows written as bytes read them.
  void make_narrow();
};

// The step-or-seek rule, the one place that moves an enumerator state over a
// group: it lists from selection `from` on, `limit` selections at most, with
// put(state, limit) (a next call of the group's kind into the reader's memory),
// stepping when `at` (where the state stands, ~0 for nowhere) equals `from`,
// starting afresh when from is 0, seeking otherwise. Returns put's result and
// sets at to where the state stands afterwards.
template <class Put>
int step_or_seek(const selection_group& g, tag_NM_State& state, selection_number& at, selection_number from, int limit,
                 Put&& put) {
  if (at != from) {
    if (from == 0) {
      // A next call on an emptied state lists exactly what a begin call would.
      state.vec_index.clear();
      state.vec_used.clear();
      state.depth = 0;
      state.finished = false;
      state.part = 0;
    } else if (!g.ops->seek(g, from, &state)) {
      at = ~selection_number{0};
      return 0;
    }
  }
  const int got = put(state, limit);
  at = got > 0 ? from + static_cast<selection_number>(got) : ~selection_number{0};
  return got;
}

// Selections of one group as contiguous indices, width per selection, from any
// selection number on: the group's table, or the window's own memory listed
// with step_or_seek, `block` selections at a time at most.
class selection_window {
 public:
  selection_window() = default;
  selection_window(const group_source& g, int block, bool narrow = false) { attach(g, block, narrow); }
  void attach(const group_source& g, int block, bool narrow = false);

  // Selection s (below the count) and how many consecutive selections from s
  // on are in memory (*avail >= 1). A window lists at least min(want, block)
  // of them when it moves, and no more than block. I is index_t, or unsigned
  // char for a window attached with narrow.
  template <class I = index_t>
  const I* get(selection_number s, selection_number want, selection_number* avail);

  // The selections in memory: [lo(), lo() + len()).
  selection_number lo() const { return lo_; }
  selection_number len() const { return len_; }

 private:
  void load(selection_number s, selection_number want);

  const group_source* g_ = nullptr;
  int block_ = 1;
  bool narrow_ = false;
  tag_NM_State state_;
  selection_number at_ = 0;  // a fresh state stands on selection 0
  std::vector<index_t> flat_;
  std::vector<unsigned char> flat8_;
  selection_number lo_ = 0;
  selection_number len_ = 0;
};

template <>
inline const index_t* selection_window::get<index_t>(selection_number s, selection_number want,
                                                     selection_number* avail) {
  const std::size_t m = static_cast<std::size_t>(g_->sgroup.width);
  if (g_->tabled) {
    *avail = g_->sgroup.count - s;
    return g_->table.data() + s * m;
  }
  if (s - lo_ >= len_) load(s, want);
  *avail = lo_ + len_ - s;
  return flat_.data() + (s - lo_) * m;
}

template <>
inline const unsigned char* selection_window::get<unsigned char>(selection_number s, selection_number want,
                                                                 selection_number* avail) {
  const std::size_t m = static_cast<std::size_t>(g_->sgroup.width);
  if (g_->tabled) {
    *avail = g_->sgroup.count - s;
    return g_->table8.data() + s * m;
  }
  if (s - lo_ >= len_) load(s, want);
  *avail = lo_ + len_ - s;
  return flat8_.data() + (s - lo_) * m;
}

// The selection numbers of one row of a product, the last group fastest. Row
// is the row number's type: row_number, or u128 for products past 2^64 rows;
// selection numbers stay 64-bit either way.
template <class Row>
class basic_odometer {
 public:
  basic_odometer() = default;
  explicit basic_odometer(const std::vector<selection_number>& radix);

  std::size_t size() const { return radix_.size(); }
  selection_number radix(std::size_t g) const { return radix_[g]; }
  selection_number digit(std::size_t g) const { return digit_[g]; }
  // Rows of the product during which group g's digit stays; saturated when
  // that is past Row (then the digit never moves within row numbers).
  Row run(std::size_t g) const { return run_[g]; }
  bool saturated(std::size_t g) const { return saturated_[g] != 0; }

  // The digits of row k; false (digits kept) when k is past the product.
  bool place(Row k);
  // Moves the last digit on by `by` rows, `by` at most radix - digit. When it
  // reaches its radix it carries: the result is the first group whose digit
  // changed (size() when the whole product wrapped); otherwise size() - 1.
  std::size_t advance(selection_number by);
  void set_digit(std::size_t g, selection_number d) { digit_[g] = d; }

 private:
  std::vector<selection_number> radix_;
  std::vector<selection_number> digit_;
  std::vector<Row> run_;
  std::vector<char> saturated_;
};

using odometer = basic_odometer<row_number>;
using odometer128 = basic_odometer<u128>;
extern template class basic_odometer<row_number>;
extern template class basic_odometer<u128>;

}  // namespace internal
}  // namespace NM_CALC

#endif  // NMCALC_INTERNAL_SELECTION_H
