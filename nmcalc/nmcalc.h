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
#include "nmcalc/rank.h"

namespace NM_CALC {

// Progress of a mixed-radix listing, held by the caller. Fresh while vec_init is
// empty; to list again, empty both vectors and set depth 0, finished false.
struct tag_FOR_State {
  std::vector<unsigned long long> vec_digit;  // digits of the current tuple
  std::vector<unsigned long long> vec_init;   // start marker: one 0 once started
  int depth = 0;                              // leading positions filled; -1 when exhausted
  bool finished = false;
};

// Progress of a permutation or combination listing, held by the caller. Fresh
// while vec_used is empty; to list again, empty both vectors (depth 0, finished false).
struct tag_NM_State {
  std::vector<unsigned short> vec_index;  // element index per position of the selection
  std::vector<unsigned short> vec_used;   // per element: 1 while a filled position holds it
  int depth = 0;                          // leading positions filled; -1 when exhausted
  bool finished = false;
};

// Counts modulo 2^64. cnm_total is exact modulo 2^64 for 0 <= m <= n; for a
// negative n it divides the wrapped falling product by 1, 2, ..., m in turn.
unsigned long long fnm_total(int const* radix, int count);
unsigned long long pnm_total(int n, int m);
unsigned long long cnm_total(int n, int m);

// Enumerator pairs over a caller-held state: tuples over mixed radices (digit i
// below radix[i], the last digit fastest), permutations and combinations of m out
// of n elements in lexicographic order. A call counts at most limit results
// (limit <= 0: all that remain) and returns how many it counted. Begin functions
// append one row per result to block; next functions overwrite rows 0, 1, ... in
// place and allocate nothing. Permutation and tuple calls stop with the state on
// the next result; a combination call that stops at its limit also writes that
// next result as row `limit`, a look-ahead that the following call writes again
// as its row 0. After the call that lists the last result every call returns 0
// (n = 0 keeps a state fresh: each call lists the one empty selection again).
int fnm(unsigned long long const* radix, int count, std::vector<std::vector<unsigned long long>>& block,
        tag_FOR_State* state, int limit);
int fnm_next(unsigned long long const* radix, int count, std::vector<std::vector<unsigned long long>>& block,
             tag_FOR_State* state, int limit);
int pnm(int n, int m, std::vector<std::vector<unsigned short>>& block, tag_NM_State* state, int limit);
int pnm_next(int n, int m, std::vector<std::vector<unsigned short>>& block, tag_NM_State* state, int limit);
int cnm(int n, int m, std::vector<std::vector<unsigned short>>& block, tag_NM_State* state, int limit);
int cnm_next(int n, int m, std::vector<std::vector<unsigned short>>& block, tag_NM_State* state, int limit);
}  // namespace NM_CALC
#include "nmcalc/internal/selection.h"  // IWYU pragma: keep
namespace NM_CALC {
// The serial (cartesian) product of several groups' selections, listed as rows
// of elements batch by batch: configure vec_groups, group_m, group_type (and
// serial_batch, group_block), call serial_nm_begin once with an empty vector,
// then serial_nm_next with it until it returns 0. A row holds each group's
// selection in turn, the last group fastest. Memory: a batch, a block per group.
template <class T>
class nmserial {
 public:
  enum enum_function : int { FUNC_PNM = 0, FUNC_CNM = 1 };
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
      // A selection cannot take more elements than its group has.
      NMCALC_CHECK(m<=n);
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
          // a kind that names no enumerator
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
      for (int j = 0; j < m; ++j) {
        pos_group.push_back(g);
        pos_index.push_back(j);
      }
      serial_width += m > 0 ? m : 0;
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
    internal::group_spec sh;
    for (int g = groups - 1; g >= 0; --g) {
      if (!shape_of(g, &sh)) return false;
      rest /= sh.count;
      width += static_cast<std::size_t>(sh.m);
    }
    if (rest != 0) return false;
    row.resize(width);
    unsigned short small[64];
    std::vector<unsigned short> large;
    for (int g = groups - 1; g >= 0; --g) {
      shape_of(g, &sh);
      unsigned short* sel = small;
      if (sh.m > 64) {
        large.resize(static_cast<std::size_t>(sh.m));
        sel = large.data();
      }
      sh.ops->unrank(sh, k % sh.count, sel);
      k /= sh.count;
      width -= static_cast<std::size_t>(sh.m);
      const T* elems = vec_groups[g].data();
      for (int j = 0; j < sh.m; ++j) row[width + static_cast<std::size_t>(j)] = elems[sel[j]];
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
    internal::group_spec sh;
    for (std::size_t g = 0; g < selections.size(); ++g) {
      const std::vector<unsigned short>& sel = selections[g];
      if (!shape_of(static_cast<int>(g), &sh) || sel.size() != static_cast<std::size_t>(sh.m)) return false;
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
    internal::group_spec sh;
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
    internal::group_spec g;
    if (internal::check_group(kind, static_cast<std::size_t>(n), m, &g) != internal::refusal::none) return false;
    specs_.push_back(std::move(g));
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
      const int got = internal::step_or_seek(specs_[g], group_state[g], nowhere, b * block_size(), group_block, put);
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
      const int m = group_m[g];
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
  std::vector<internal::group_spec> specs_;

  bool sizes_agree() const {
    return !group_m.empty() && group_m.size() == vec_groups.size() && group_type.size() == group_m.size();
  }

  // Group g's shape and exact count; false when serial_nm_begin would refuse
  // the group or its count does not fit in 64 bits. Only after sizes_agree().
  bool shape_of(int g, internal::group_spec* sh) const {
    const std::size_t n = vec_groups[g].size();
    // nmserial takes no group of m > n, whatever its kind lists then.
    if (static_cast<long long>(group_m[g]) > static_cast<long long>(n)) return false;
    return internal::check_group(group_type[g], n, group_m[g], sh) == internal::refusal::none;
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
// The enumerators (fnm, pnm, cnm and their next functions) return 0 and leave
// block and state as they were for
//  - a negative m or count, m > n for permutations, n > 65536, n = 0 with m > 0
//    (m > n >= 1 for combinations is in the contract: no selection, the state
//    ends finished);
//  - a fresh state with leftovers in its working vector;
//  - a started state whose vector sizes do not match n, m or count;
//  - a started, unfinished state that no listing leaves: depth outside 0 ...
//    width; in a filled position an index at or above n, a repeated index
//    (permutations), indices that do not ascend or lie past the last value
//    from which the combination can still be completed (combinations), or a
//    digit not below its radix (tuples); flags other than exactly 1 for the
//    elements of the filled positions and 0 for all others. The check runs once
//    per call, before anything is written.
// A radix of 0, like 1, leaves its position the one digit value 0: radices
// (3, 0, 2) list six tuples, though fnm_total counts 0 for them. A next call whose block has too
// few rows, or a row shorter than the width, stops there; the state stands on
// the result it could not write.
//
// nmserial<T>::serial_nm_begin aborts, in every build type (NDEBUG included),
// with the standard assertion diagnostic that names this header, the line, the
// function and the condition text, when
//  - the object was begun before: "this->serial_count==0";
//  - the three configuration vectors differ in size: "group_m.size()==...";
//  - there is no group: "group_m.size()>0";
//  - a group takes more elements than it has: "m<=n";
//  - a group's kind is neither FUNC_PNM nor FUNC_CNM: "false";
//  - a group has more than 65536 elements: "vec_groups[g].size() <= 65536";
//  - a group's own P(n,m) or C(n,m) is 2^64 or more:
//    "selections_fit_64_bits(group_type[g], n, m)";
//  - the product of the groups' totals is 2^64 or more, so that the result
//    could not count the rows: "rows_fit_64_bits(group_total)".
// The checks run in this order, the per-group ones group by group. A negative
// m counts as 0 (one empty selection, no position); group_block <= 0 makes the
// whole group one block; serial_nm_next handed fewer rows than its batch writes
// only the rows that exist.

}  // namespace NM_CALC

#endif  // NMCALC_NMCALC_H
