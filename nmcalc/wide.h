// Row numbers up to 2^128 - 1 beside the 64-bit functions of rank.h: exact
// counts, seek, rank and unrank of one group and of a product row, uniform
// samples without replacement and a keyed shuffled order. Counts past
// 2^128 - 1 are refused as rank.h refuses counts past 2^64 - 1; where a count
// fits in 64 bits every function here gives what rank.h gives.
//
//   NM_CALC::product128 p;
//   p.assign({{30, 20, false}, {26, 5, true}});     // P(30,20) x C(26,5)
//   std::vector<unsigned short> idx(p.width());
//   p.unrank(NM_CALC::row128{1} << 90, idx.data());  // row 2^90
//   NM_CALC::shuffle128 order(p.count(), 42);        // row at position i: order.at(i)
#ifndef NMCALC_WIDE_H
#define NMCALC_WIDE_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "nmcalc/nmcalc.h"
#include "nmcalc/product.h"

namespace NM_CALC {

// Decimal text of v, and back: digits only, false (nothing written) for an
// empty text, anything else or a value past 2^128 - 1.
std::string row128_text(row128 v);
bool row128_parse(const char* text, row128* out);

// Exact counts as in rank.h, false past 2^128 - 1. The radices of tuples are
// 128-bit here, so that a product's group counts can be its radices.
bool pnm_count128(int n, int m, row128* out);
bool cnm_count128(int n, int m, row128* out);
bool fnm_count128(const row128* radix, int count, row128* out);

// rank.h's seek, unrank and rank with 128-bit numbers: the same contract, the
// count needing to fit in 128 bits instead of 64 (tuples, as there: only k,
// and for fnm_rank128 the result, must fit).
bool pnm_seek128(int n, int m, row128 k, tag_NM_State* state);
bool cnm_seek128(int n, int m, row128 k, tag_NM_State* state);
bool pnm_unrank128(int n, int m, row128 k, unsigned short* sel);
bool cnm_unrank128(int n, int m, row128 k, unsigned short* sel);
bool fnm_unrank128(const row128* radix, int count, row128 k, row128* digits);
bool pnm_rank128(int n, int m, const unsigned short* sel, row128* k);
bool cnm_rank128(int n, int m, const unsigned short* sel, row128* k);
bool fnm_rank128(const row128* radix, int count, const row128* digits, row128* k);

// One group of a product: m of n elements, combinations or permutations
// given by hand, or any kind of the selection layer as group128_of makes it
// from a group of product.h (sgroup set; combination then tells C from the
// other kinds). product128 numbers every group through its kind's 128-bit
// operations:
//
//   NM_CALC::group mp;
//   NM_CALC::group::make(NM_CALC::kind_number("MP"), std::vector<int>{1, 2, 1}, 2, &mp);
//   p.assign({NM_CALC::group128_of(mp), {26, 5, true}});  // MP x C(26,5)
struct group128 {
  int n = 0;
  int m = 0;
  bool combination = false;
  std::shared_ptr<const internal::selection_group> sgroup{};
};

// The group of kind kind_number (nmserial's FUNC_* values; classes as
// internal::element_classes gives them, for the multiset kinds). False: the
// selection layer refuses it, or it has more than 2^128 - 1 selections.
bool group128_of(int kind_number, std::size_t n, int m, const std::vector<unsigned short>& classes, group128* out);
// The group as product128 numbers it.
group128 group128_of(const group& g);
// Selection s of one group (s below its count) as its m indices.
void group128_unrank(const group128& g, row128 count, row128 s, unsigned short* sel);

// The serial product of groups (the last fastest, as nmserial lists it) with
// 128-bit row numbers. A row is written as each group's element indices in
// turn, width() in all.
class product128 {
 public:
  // False, nothing changed: no group, n outside 0 ... 65536, m > n, or a
  // count past 2^128 - 1. A negative m counts as 0, as in nmserial.
  bool assign(const std::vector<group128>& groups) { return assign(groups, false); }
  // The same, but a product past 2^128 - 1 rows is taken (each group's count
  // must fit): count_fits() is then false, and rows 0 ... 2^128 - 1 are its
  // first rows, reached as any other. An empty group empties the product,
  // however large the others: count() 0, count_fits() true.
  bool assign_any(const std::vector<group128>& groups) { return assign(groups, true); }
  bool count_fits() const { return fits_; }
  // The shape nmserial<T> would list from its configuration.
  template <class T>
  bool assign(const nmserial<T>& s) {
    if (s.group_m.size() != s.vec_groups.size() || s.group_type.size() != s.group_m.size()) return false;
    std::vector<group128> groups;
    for (std::size_t g = 0; g < s.group_m.size(); ++g) {
      group one;
      if (group::make(s.group_type[g], s.vec_groups[g], s.group_m[g], &one) != shape_refusal::none) return false;
      groups.push_back(group128_of(one));
    }
    return assign(groups);
  }

  // When count_fits(); else 0.
  row128 count() const { return count_; }
  int width() const { return width_; }
  const std::vector<group128>& groups() const { return groups_; }
  const std::vector<row128>& group_counts() const { return counts_; }

  // Row k as indices; false when k is not below count() (if it fits).
  bool unrank(row128 k, unsigned short* indices) const;
  // The number of a row given as indices; false when they are not a row or
  // its number is past 2^128 - 1.
  bool rank(const unsigned short* indices, row128* k) const;
  // Row k with each group's elements; false when k is not below count() or
  // elements does not have the groups' sizes.
  template <class T>
  bool row(const std::vector<std::vector<T>>& elements, row128 k, std::vector<T>& out) const {
    if (elements.size() != groups_.size()) return false;
    for (std::size_t g = 0; g < groups_.size(); ++g) {
      if (elements[g].size() != static_cast<std::size_t>(groups_[g].n)) return false;
    }
    scratch_.resize(static_cast<std::size_t>(width_));
    if (!unrank(k, scratch_.data())) return false;
    out.resize(static_cast<std::size_t>(width_));
    std::size_t at = 0;
    for (std::size_t g = 0; g < groups_.size(); ++g) {
      for (int j = 0; j < groups_[g].sgroup->width; ++j, ++at) out[at] = elements[g][scratch_[at]];
    }
    return true;
  }

  // Places every group's state (resized to the groups) on its selection in
  // row k, as pnm_seek128 or cnm_seek128 do, so that listing a group on from
  // there continues the row's selection of that group. False: k not below count().
  bool seek(row128 k, std::vector<tag_NM_State>& states) const;

 private:
  bool assign(const std::vector<group128>& groups, bool any);
  bool below(row128 k) const { return !fits_ || k < count_; }

  std::vector<group128> groups_;
  std::vector<row128> counts_;
  row128 count_ = 0;
  bool fits_ = true;
  int width_ = 0;
  mutable std::vector<unsigned short> scratch_;
};

// k distinct numbers below count, uniformly at random without replacement,
// in random order, into out[0 ... k-1]; the same numbers for the same seed on
// every machine. False, nothing written: k > count. O(k) time and memory.
bool sample128(row128 count, std::size_t k, std::uint64_t seed, row128* out);

// The same sample of a product's rows, visit(number, indices) called for
// each in the order drawn. False, nothing visited: k > p.count().
template <class Visit>
bool sample128(const product128& p, std::size_t k, std::uint64_t seed, Visit&& visit) {
  std::vector<row128> rows(k);
  if (!sample128(p.count(), k, seed, rows.data())) return false;
  std::vector<unsigned short> idx(static_cast<std::size_t>(p.width()));
  for (const row128 r : rows) {
    p.unrank(r, idx.data());
    visit(r, static_cast<const unsigned short*>(idx.data()));
  }
  return true;
}

// A keyed bijection of [0, size): position i holds number at(i), every number
// exactly once; the same order for the same seed on every machine. Up to
// 65536 numbers, a uniform shuffle drawn once and held (internal::SmallShuffle);
// past that, a Feistel network over the smallest power of two that holds size,
// walked until it lands below size: under two passes per call on average.
class shuffle128 {
 public:
  shuffle128() = default;
  shuffle128(row128 size, std::uint64_t seed);

  row128 size() const { return size_; }
  // For position < size().
  row128 at(row128 position) const {
    if (size_ <= 1) return position;
    if (small_) return small_->at(static_cast<std::uint32_t>(position));
    if (narrow_) {
      auto x = static_cast<std::uint64_t>(position);
      const auto last = static_cast<std::uint64_t>(size_ - 1);  // size_ itself may be 2^64
      do x = net_.forward(x);
      while (x > last);
      return x;
    }
    row128 x = position;
    do x = net_.forward(x);
    while (x >= size_);
    return x;
  }
  // The position of number row < size(): at(position(row)) == row.
  row128 position(row128 row) const;

 private:
  row128 size_ = 0;
  bool narrow_ = true;  // every number fits in 64 bits, the cheaper path
  internal::Feistel net_;
  std::shared_ptr<const internal::SmallShuffle> small_;  // shared by copies
};

}  // namespace NM_CALC

#endif  // NMCALC_WIDE_H
