// NM_CALC: counts and block-wise, resumable listings of permutations P(n,m),
// combinations C(n,m) and mixed-radix tuples, and nmserial<T>, which lists the
// serial product of several groups' selections batch by batch. Random access
// (checked counts, seek, rank, unrank): nmcalc/rank.h.
//
// Every bad input gets a defined answer (in full after nmserial, at the end):
//  - enumerator calls outside the contract (bad n, m or count, a state started
//    for other parameters or edited into one that no listing leaves) return 0
//    and touch nothing; a next call short of rows stops there; a radix of 0 is
//    one digit value, as 1 is (only fnm_total counts it as 0);
//  - nmserial::serial_nm_begin aborts with the standard assertion diagnostic,
//    NDEBUG or not, on a configuration it cannot list in full: begun twice,
//    sizes that differ, no group, m > n, an unknown kind, more than 65536
//    elements, a group or a product of 2^64 rows or more. A negative m counts
//    as 0, group_block <= 0 makes a group one block, and serial_nm_next writes
//    only the rows its vector has.
#ifndef NMCALC_NMCALC_H
#define NMCALC_NMCALC_H

#include <cassert>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "nmcalc/check.h"
#include "nmcalc/product.h"  // IWYU pragma: keep
#include "nmcalc/rank.h"
#include "nmcalc/state.h"  // IWYU pragma: export

// Layers. The states, the counting functions and the enumerator pairs are
// declared in nmcalc/state.h (tag_FOR_State, tag_NM_State, fnm_total,
// pnm_total, cnm_total, fnm, fnm_next, pnm, pnm_next, cnm, cnm_next), the
// ground that every header includes and that includes nothing of the library;
// what their calls outside the contract get is said there too. This header is
// a top: nmserial<T> reads its groups through the kind table
// (internal/selection.h), which stands on state.h and never on this header.
// A caller that needs only the enumerators includes state.h:
//
//   #include "nmcalc/state.h"
//   NM_CALC::tag_NM_State st;
//   std::vector<std::vector<unsigned short>> block;
//   NM_CALC::cnm(4, 2, block, &st, 0);  // the six combinations of 2 out of 4
//
// Random access (exact counts, seek, rank, unrank): rank.h, with 128-bit
// numbers wide.h; the kinds beyond P and C: kinds.h. One file per kind holds
// its count, rank, unrank, seek and step, written once for both number widths
// (nmcalc/kinds/); the kind table in selection.cpp points at them. Listing on
// threads: parallel.h; as text: text.h.
//
// nmserial in use: P(3,2) x C(3,2), 18 rows of four elements, 4 per batch.
//
//   NM_CALC::nmserial<std::string> s;
//   s.vec_groups = {{"a", "b", "c"}, {"x", "y", "z"}};
//   s.group_m = {2, 2};
//   s.group_type = {s.FUNC_PNM, s.FUNC_CNM};
//   s.serial_batch = 4;
//   std::vector<std::vector<std::string>> rows;
//   s.serial_nm_begin(rows);  // 18; rows holds a b x y ... a c x y
//   while (int got = s.serial_nm_next(rows)) {
//     // rows 0 ... got - 1: the next batch (4, 4, 4, then 2 rows)
//   }
//   std::vector<std::string> row;
//   s.serial_nm_row(17, row);  // c b y z, the last row
//   unsigned long long k = 0;
//   s.serial_nm_rank({{2, 1}, {1, 2}}, &k);  // 17
//   s.serial_nm_seek(10, 14);  // the next serial_nm_next lists rows 10 ... 13
//   s.serial_nm_count(&k);  // 18, begun or not
//
// The same product on every core (parallel.h) and with 128-bit row numbers (wide.h):
//
//   NM_CALC::serial_for_each(s, 0, ~0ULL, [](unsigned long long, const auto& row) { /* ... */ }, 0);
//   NM_CALC::product128 p;
//   p.assign(s);
namespace NM_CALC {
// The serial (cartesian) product of several groups' selections, listed as rows
// of elements batch by batch: configure vec_groups, group_m, group_type (and
// serial_batch, group_block), call serial_nm_begin once with an empty vector,
// then serial_nm_next with it until it returns 0. A row holds each group's
// selection in turn, the last group fastest. Memory: a batch, a block per group.
template <class T>
class nmserial {
 public:  // clang-format off
  enum enum_function : int { FUNC_PNM = 0, FUNC_CNM = 1, FUNC_RNM = 2, FUNC_TNM = 3, FUNC_MPNM = 4, FUNC_MCNM = 5, FUNC_DNM = 6, FUNC_ICNM = 7, FUNC_IPNM = 8, FUNC_SNM = 9 };  // clang-format on
  using block_fn = std::function<int(int, int, std::vector<std::vector<unsigned short>>&, tag_NM_State*, int)>;

  std::vector<std::vector<T>> vec_groups;
  std::vector<int> group_m;
  std::vector<enum_function> group_type;
  std::vector<std::function<unsigned long long(int, int)>> vec_fn_total;
  std::vector<block_fn> vec_fn_begin;
  std::vector<block_fn> vec_fn_next;
  unsigned int serial_batch = 1048576;
  int group_block = 65536;
  int serial_count = 0;
  std::vector<int> group_n;
  std::vector<unsigned long long> group_total;
  std::vector<int> pos_group;
  std::vector<int> pos_index;
  unsigned long long serial_total = 1;
  int serial_width = 0;
  tag_FOR_State for_state;
  std::vector<std::vector<unsigned long long>> for_rows;
  int for_count = 0;
  std::vector<std::vector<std::vector<unsigned short>>> group_rows;
  std::vector<tag_NM_State> group_state;
  std::vector<unsigned long long> group_block_no;
  std::vector<int> group_block_len;

  // Checks the configuration (a failed check aborts with the standard assertion
  // diagnostic in every build, see the end of this header), binds every group to
  // the functions of its kind, computes the totals and the position map, primes
  // one block per group and appends the first batch to rows: min(serial_batch,
  // serial_total) rows, all when serial_batch is 0. Once per object; returns serial_total.
  // clang-format off
  unsigned long long serial_nm_begin(std::vector<std::vector<T>>& rows) {
    NMCALC_CHECK(this->serial_count==0);
    NMCALC_CHECK(group_m.size()==vec_groups.size() && group_type.size() == group_m.size());
    NMCALC_CHECK(group_m.size()>0);

    serial_count = static_cast<int>(group_m.size());
    for (int g = 0; g < serial_count; ++g) {
      const int n = static_cast<int>(vec_groups[g].size());
      const int m = group_m[g];
      // A selection cannot take more elements than its group has, unless its kind repeats them.
      if (!repeats(group_type[g])) NMCALC_CHECK(m<=n);
      switch (group_type[g]) {
        case FUNC_PNM:
          vec_fn_total.emplace_back(pnm_total);
          vec_fn_begin.emplace_back(pnm);
          vec_fn_next.emplace_back(pnm_next);
          break;
        case FUNC_CNM:
          vec_fn_total.emplace_back(cnm_total);
          vec_fn_begin.emplace_back(cnm);
          vec_fn_next.emplace_back(cnm_next);
          break;
        default:
          if (bind_kind(g)) break;  // R, T, MP, MC; any other kind names no enumerator
          NMCALC_CHECK(false);
          std::abort();
      }
      // clang-format on
      // Element indices are 16 bits wide, and each group's selection number is
      // one 64-bit digit of a tuple: past either, the group would be listed short.
      NMCALC_CHECK(vec_groups[g].size() <= 65536);
      NMCALC_CHECK(selections_fit_64_bits(group_type[g], n, m));
      group_n.push_back(n);
      group_total.push_back(vec_fn_total[g](n, m));
      serial_total *= group_total[g];
      for (int j = 0; j < row_width(g, n, m); ++j) {
        pos_group.push_back(g);
        pos_index.push_back(j);
      }
      serial_width += row_width(g, n, m);
    }
    // The result counts the rows, and the batch sizes add up to it.
    NMCALC_CHECK(rows_fit_64_bits(group_total));

    if (place_range(serial_first, serial_last) && range_left_ > 0) {
      const int limit = batch_limit();
      if (limit > 0) for_rows.reserve(static_cast<std::size_t>(limit));
      fnm(group_total.data(), serial_count, for_rows, &for_state, limit);
    }
    for_count = static_cast<int>(for_rows.size());
    range_left_ -= static_cast<unsigned long long>(for_count);
    for (int g = 0; g < serial_count; ++g) {
      group_rows.emplace_back();
      group_state.emplace_back();
      group_block_no.push_back(0);
      vec_fn_begin[g](group_n[g], group_m[g], group_rows[g], &group_state[g], group_block);
      group_block_len.push_back(static_cast<int>(group_rows[g].size()));
    }

    rows.reserve(rows.size() + static_cast<std::size_t>(for_count));
    for (int r = 0; r < for_count; ++r) {
      if (!settle_groups(for_rows[r])) continue;
      rows.emplace_back(static_cast<std::size_t>(serial_width));
      fill_row(for_rows[r], rows.back());
    }
    return serial_total;
  }

  // Lists the next batch into rows 0 ... result - 1; 0 once the product is
  // complete (or when the object was never begun).
  int serial_nm_next(std::vector<std::vector<T>>& rows) {
    if (serial_count == 0 || range_left_ == 0) return 0;
    if (rows_wanted_ > 0) {
      if (for_rows.size() < rows_wanted_) {
        for_rows.resize(rows_wanted_, std::vector<unsigned long long>(static_cast<std::size_t>(serial_count)));
      }
      if (rows.size() < rows_wanted_) rows.resize(rows_wanted_);
      rows_wanted_ = 0;
    }
    for_count = fnm_next(group_total.data(), serial_count, for_rows, &for_state, batch_limit());
    if (for_count <= 0) return for_count;
    range_left_ -= static_cast<unsigned long long>(for_count);
    const std::size_t width = static_cast<std::size_t>(serial_width);
    const std::size_t listed =
        rows.size() < static_cast<std::size_t>(for_count) ? rows.size() : static_cast<std::size_t>(for_count);
    for (std::size_t r = 0; r < listed; ++r) {
      // The rows are far apart in memory: fetch a few ahead, the hardware
      // prefetcher does not follow the pointers.
      if (r + kRowsAhead < listed) prefetch_row(rows[r + kRowsAhead], for_rows[r + kRowsAhead]);
      const std::vector<unsigned long long>& tuple = for_rows[r];
      if (!settle_groups(tuple)) continue;
      std::vector<T>& row = rows[r];
      if (row.size() != width) row.resize(width);
      fill_row(tuple, row);
    }
    return for_count;
  }

  // Row ranges. serial_nm_begin lists rows [serial_first, min(serial_last,
  // serial_total)) of the product, in batches that start at serial_first, and
  // serial_nm_next goes on to the end of the range; rows, batch boundaries and
  // contents are those of the whole listing from serial_first on. The default
  // lists the whole product.
  unsigned long long serial_first = 0;
  unsigned long long serial_last = ~0ULL;

  // On a begun object, at any point of its listing: the next serial_nm_next
  // lists the first batch of rows [first, min(last, serial_total)) and goes on
  // from there (an empty range: it returns 0). Cheap: it positions the tuple
  // listing, and the groups' caches move when the rows need them. When the new
  // batches are larger than any before, that serial_nm_next grows rows to the
  // batch. False, nothing changed: not begun.
  bool serial_nm_seek(unsigned long long first, unsigned long long last) {
    if (serial_count == 0 || !place_range(first, last)) return false;
    serial_first = first;
    serial_last = last;
    const int limit = batch_limit();
    rows_wanted_ = 0;
    if (range_left_ > 0 && limit > 0 && for_rows.size() < static_cast<std::size_t>(limit)) {
      rows_wanted_ = static_cast<std::size_t>(limit);
    }
    return true;
  }

  // Row k of the configured product (begun or not) into row, resized to the
  // width. False, row untouched: k past the end, a configuration that
  // serial_nm_begin would refuse, or a group's count past 64 bits.
  bool serial_nm_row(unsigned long long k, std::vector<T>& row) const {
    if (!sizes_agree()) return false;
    const int groups = static_cast<int>(group_m.size());
    unsigned long long rest = k;
    std::size_t width = 0;
    internal::selection_group sh;
    for (int g = groups - 1; g >= 0; --g) {
      // A group of no selection (R or T over no elements) empties the product.
      if (!shape_of(g, &sh) || sh.count == 0) return false;
      rest /= sh.count;
      width += static_cast<std::size_t>(sh.width);
    }
    if (rest != 0) return false;
    row.resize(width);
    unsigned short small[64];
    std::vector<unsigned short> large;
    for (int g = groups - 1; g >= 0; --g) {
      shape_of(g, &sh);
      unsigned short* sel = small;
      if (sh.width > 64) {
        large.resize(static_cast<std::size_t>(sh.width));
        sel = large.data();
      }
      sh.ops->unrank(sh, k % sh.count, sel);
      k /= sh.count;
      width -= static_cast<std::size_t>(sh.width);
      const T* elems = vec_groups[g].data();
      for (int j = 0; j < sh.width; ++j) row[width + static_cast<std::size_t>(j)] = elems[sel[j]];
    }
    return true;
  }

  // The number of the row made of these selections, one per group, each given
  // by its element indices (in selection order; ascending for combinations).
  // False: a group count or selection size that differs, indices that make no
  // selection of the group's kind, a configuration that serial_nm_begin would
  // refuse, or a number past 64 bits.
  bool serial_nm_rank(const std::vector<std::vector<unsigned short>>& selections, unsigned long long* k) const {
    if (!sizes_agree() || selections.size() != group_m.size()) return false;
    unsigned long long r = 0;
    internal::selection_group sh;
    for (std::size_t g = 0; g < selections.size(); ++g) {
      const std::vector<unsigned short>& sel = selections[g];
      if (!shape_of(static_cast<int>(g), &sh) || sel.size() != static_cast<std::size_t>(sh.width)) return false;
      unsigned long long s = 0;
      if (!sh.ops->rank(sh, sel.data(), &s) || __builtin_mul_overflow(r, sh.count, &r) ||
          __builtin_add_overflow(r, s, &r))
        return false;
    }
    *k = r;
    return true;
  }

  // The exact number of rows of the configured product (begun or not); false
  // when it does not fit in 64 bits or serial_nm_begin would refuse it.
  bool serial_nm_count(unsigned long long* out) const {
    if (!sizes_agree()) return false;
    unsigned long long w = 1;
    internal::selection_group sh;
    for (int g = 0; g < static_cast<int>(group_m.size()); ++g) {
      if (!shape_of(g, &sh) || __builtin_mul_overflow(w, sh.count, &w)) return false;
    }
    *out = w;
    return true;
  }

 private:
  static constexpr std::size_t kRowsAhead = 6;

  // A negative m counts as 0 here as everywhere in the listing. Keeps the
  // group as the selection layer checked it, for the listing.
  bool selections_fit_64_bits(enum_function kind, int n, int m) {
    group one;
    const std::size_t at = groups_.size();
    if (group::make(kind, static_cast<std::size_t>(n), m, classes_of(static_cast<int>(at)), &one, false, false) !=
        shape_refusal::none) {
      return false;
    }
    groups_.push_back(std::move(one));
    return true;
  }

  // Indices per selection of group g: m, or n for a kind whose rows are n wide.
  int row_width(int g, int n, int m) const {
    const internal::kind_ops* ops = internal::kind_of(group_type[g]);
    return ops != nullptr && ops->traits.rows_n_wide ? n : (m > 0 ? m : 0);
  }

  // Kinds that take an element more than once, so that m may exceed n.
  static bool repeats(int kind) {
    const internal::kind_ops* ops = internal::kind_of(kind);
    return ops != nullptr && ops->m_may_exceed_n;
  }

  // For a multiset kind, the distinct element at each position of group g,
  // equal elements compared with ==; empty for the other kinds.
  std::vector<internal::index_t> classes_of(int g) const {
    if (static_cast<std::size_t>(g) < classes_.size()) return classes_[g];
    return group::classes_of(group_type[g], vec_groups[g], [](const T& a, const T& b) { return a == b; });
  }

  // Binds group g (P and C are bound in serial_nm_begin's switch) to the
  // layer's functions of its kind; false for a kind that names none. The functions hold the group as
  // the layer sees it; a group the layer refuses gets functions that list
  // nothing, and the checks after the binding stop it.
  bool bind_kind(int g) {
    if (internal::kind_of(group_type[g]) == nullptr) return false;
    classes_.resize(static_cast<std::size_t>(g));
    classes_.push_back(classes_of(g));
    group one;
    group::make(group_type[g], vec_groups[g].size(), group_m[g], classes_[g], &one, false, false);
    vec_fn_total.emplace_back([one](int, int) { return one.valid() ? one.count() : 0ULL; });
    vec_fn_begin.emplace_back(
        [one](int, int, std::vector<std::vector<unsigned short>>& b, tag_NM_State* st, int limit) {
          return one.valid() ? one.ops().begin(one.layer(), b, st, limit) : 0;
        });
    vec_fn_next.emplace_back([one](int, int, std::vector<std::vector<unsigned short>>& b, tag_NM_State* st, int limit) {
      return one.valid() ? one.ops().next(one.layer(), b, st, limit) : 0;
    });
    return true;
  }
  static bool rows_fit_64_bits(const std::vector<unsigned long long>& totals) {
    unsigned long long rows = 0;
    return fnm_count(totals.data(), static_cast<int>(totals.size()), &rows);
  }

  // Same observable row as `dst = src`, cheaper for the short strings of a row:
  // a value of the same length is overwritten in place, without a library call.
  static void assign_element(std::string& dst, const std::string& src) {
    const std::size_t len = src.size();
    if (dst.size() != len) {
      dst = src;
      return;
    }
    char* d = &dst[0];
    const char* s = src.data();
    for (std::size_t i = 0; i < len; ++i) d[i] = s[i];
  }
  template <class U>
  static void assign_element(U& dst, const U& src) {
    dst = src;
  }

  static void prefetch_row(const std::vector<T>& row, const std::vector<unsigned long long>& tuple) {
#if defined(__GNUC__)
    const char* p = reinterpret_cast<const char*>(row.data());
    const char* end = reinterpret_cast<const char*>(row.data() + row.size());
    for (; p < end; p += 64) __builtin_prefetch(p, 1);
    __builtin_prefetch(tuple.data());
#else
    (void)row;
    (void)tuple;
#endif
  }

  // The size of one cached block; a group_block <= 0 makes the whole group one block.
  unsigned long long block_size() const {
    return group_block > 0 ? static_cast<unsigned long long>(group_block) : ~0ULL;
  }

  // Brings every group with output positions to the block that holds its
  // selection of this tuple. False: the selection cannot be read, the row is dropped.
  bool settle_groups(const std::vector<unsigned long long>& tuple) {
    const unsigned long long bsize = block_size();
    for (int g = 0; g < serial_count; ++g) {
      if (group_m[g] <= 0) continue;
      const unsigned long long s = tuple[g];
      // Inside the cached block no division is needed.
      const unsigned long long o = s - group_block_no[g] * bsize;
      if (o < bsize) {
        if (o >= static_cast<unsigned long long>(group_block_len[g])) return false;
        continue;
      }
      if (!move_block(g, s / bsize) || s % bsize >= static_cast<unsigned long long>(group_block_len[g])) return false;
    }
    return true;
  }

  // Brings group g to block b. A listing that never seeks only steps from
  // block to block or starts over at block 0 (the enumerators only move
  // forward); after a seek, a block far away is reached by the layer's seek.
  // False: the selection cannot be read, the row is dropped.
  bool move_block(int g, unsigned long long b) {
    std::vector<std::vector<unsigned short>>& block = group_rows[g];
    auto put = [&](tag_NM_State& st, int limit) {
      return block.empty() ? vec_fn_begin[g](group_n[g], group_m[g], block, &st, limit)
                           : vec_fn_next[g](group_n[g], group_m[g], block, &st, limit);
    };
    const bool far = b > group_block_no[g] + 1 || (b < group_block_no[g] && b > 0);
    if (b < group_block_no[g] || (seeked_ && far)) {
      internal::selection_number nowhere = ~0ULL;
      const int got =
          internal::step_or_seek(groups_[g].layer(), group_state[g], nowhere, b * block_size(), group_block, put);
      group_block_no[g] = b;
      // After a start over, as after the priming begin call: the block's size.
      group_block_len[g] = b == 0 ? static_cast<int>(block.size()) : got;
      return got > 0;
    }
    while (group_block_no[g] < b) {
      ++group_block_no[g];
      group_block_len[g] = vec_fn_next[g](group_n[g], group_m[g], block, &group_state[g], group_block);
      if (group_block_len[g] == 0) return false;
    }
    return true;
  }

  // Copies the tuple's selections, group by group, into a row of serial_width
  // places; every group with positions has been settled for this tuple.
  void fill_row(const std::vector<unsigned long long>& tuple, std::vector<T>& row) const {
    const unsigned long long bsize = block_size();
    T* out = row.data();
    for (int g = 0; g < serial_count; ++g) {
      const int m = row_width(g, group_n[g], group_m[g]);
      if (m <= 0) continue;
      const std::size_t o = static_cast<std::size_t>(tuple[g] - group_block_no[g] * bsize);
      const unsigned short* sel = group_rows[g][o].data();
      const T* elems = vec_groups[g].data();
      for (int j = 0; j < m; ++j) assign_element(out[j], elems[sel[j]]);
      out += m;
    }
  }

  // Rows of the current range still to list.
  unsigned long long range_left_ = 0;
  // The batch size a seek has asked serial_nm_next to make room for.
  std::size_t rows_wanted_ = 0;
  // The tuple listing has been moved at least once.
  bool seeked_ = false;
  // Per group, as the checks of serial_nm_begin found it.
  std::vector<group> groups_;
  // Per group bound so far, what classes_of found.
  std::vector<std::vector<internal::index_t>> classes_;

  bool sizes_agree() const {
    return !group_m.empty() && group_m.size() == vec_groups.size() && group_type.size() == group_m.size();
  }

  // Group g's shape and exact count; false when serial_nm_begin would refuse
  // the group or its count does not fit in 64 bits. Only after sizes_agree().
  bool shape_of(int g, internal::selection_group* sh) const {
    const std::size_t n = vec_groups[g].size();
    return internal::check_group(group_type[g], n, group_m[g], sh, false, classes_of(g)) == internal::refusal::none;
  }

  // Positions the tuple listing on row first of the range [first, last) and
  // counts its rows; serial_total is exact once begun. False, nothing changed,
  // when the listing cannot be positioned.
  bool place_range(unsigned long long first, unsigned long long last) {
    const unsigned long long end = last < serial_total ? last : serial_total;
    const unsigned long long left = first < end ? end - first : 0;
    // A fresh listing already stands on row 0.
    if (left > 0 && (first > 0 || !for_state.vec_init.empty()) &&
        !fnm_seek(group_total.data(), serial_count, first, &for_state)) {
      return false;
    }
    seeked_ = seeked_ || first > 0 || !for_state.vec_init.empty();
    range_left_ = left;
    return true;
  }

  // The limit of the next tuple call: a batch, or what is left of the range.
  // Only while rows are left.
  int batch_limit() const {
    const int batch = static_cast<int>(serial_batch);
    if (batch > 0 && range_left_ >= static_cast<unsigned long long>(batch)) return batch;
    constexpr int kMost = static_cast<int>(~0U >> 1);
    if (range_left_ <= static_cast<unsigned long long>(kMost)) return static_cast<int>(range_left_);
    return batch > 0 ? batch : kMost;
  }
};

// What each input outside the contract gets.
//
// The enumerators' answers to calls outside the contract: nmcalc/state.h.
//
// nmserial<T>::serial_nm_begin aborts, in every build type (NDEBUG included),
// with the standard assertion diagnostic that names this header, the line, the
// function and the condition text, when
//  - the object was begun before: "this->serial_count==0";
//  - the three configuration vectors differ in size: "group_m.size()==...";
//  - there is no group: "group_m.size()>0";
//  - a group of a kind without repetition (all but FUNC_RNM and FUNC_TNM)
//    takes more elements than it has: "m<=n";
//  - a group's kind is none of FUNC_PNM ... FUNC_SNM: "false";
//  - a group has more than 65536 elements: "vec_groups[g].size() <= 65536";
//  - a group's own count (P(n,m), C(n,m), ... of nmcalc/kinds.h) is 2^64 or
//    more, or a multiset holds an element 65536 times:
//    "selections_fit_64_bits(group_type[g], n, m)";
//  - the product of the groups' totals is 2^64 or more, so that the result
//    could not count the rows: "rows_fit_64_bits(group_total)".
// The checks run in this order, the per-group ones group by group. A negative
// m counts as 0 (one empty selection, no position); group_block <= 0 makes the
// whole group one block; serial_nm_next handed fewer rows than its batch writes
// only the rows that exist.

}  // namespace NM_CALC

#endif  // NMCALC_NMCALC_H
