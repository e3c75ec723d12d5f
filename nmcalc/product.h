// A group and a product as values: what every surface (nmserial<T>, the
// parallel listing, the text lister, MPI, nmlist and the Python module) builds
// its shape from, so that a kind is told apart in one place, the kind table
// (internal/selection.h), and a shape is checked once (check_group underneath).
//
//  - kind numbers: nmserial's FUNC_* values, named by their letters ("P", "C",
//    "R", "T", "MP", "MC") through kind_number and kind_name;
//  - group: one group from (kind, elements or their classes, m), checked as
//    nmserial checks it, with its count at 64 and 128 bits and the rank and
//    unrank of a selection at both widths;
//  - make_ranged: one group of several sizes, m = lo, ..., hi in turn;
//  - product: groups in order (the last fastest), its width, its exact row
//    count and whether that fits 64 bits, and the rank and unrank of a row at
//    both widths (product128 numbers the 128-bit ones).
//
//   NM_CALC::group g, h;
//   std::vector<std::string> abc{"a", "b", "a"};
//   NM_CALC::group::make(NM_CALC::kind_number("MP"), abc, 2, &g);  // a a, a b, b a
//   NM_CALC::group::make(NM_CALC::kind_number("C"), 4, 2, {}, &h);  // 6 selections
//   NM_CALC::product p;
//   NM_CALC::product::make({g, h}, &p);  // p.count() == 18, p.width() == 4
//   std::vector<unsigned short> row(p.width());
//   p.unrank(17, row.data());  // 1 0 2 3: "b a" (first positions) and C(4,2)'s last
//
// A new kind (one file under kinds/ and one row of kKinds, as the banner of
// internal/selection.h tells) reaches every surface through this value: its
// number comes after the last, its letters name it in kind_name and
// kind_number, and group::make checks and numbers it with the row's
// functions. A surface asks the row (group::ops: m_may_exceed_n,
// empty_above_n, multiset, ascending, name) and never compares kind numbers.
#ifndef NMCALC_PRODUCT_H
#define NMCALC_PRODUCT_H

#include <cstddef>
#include <functional>
#include <memory>
#include <vector>

#include "nmcalc/internal/random128.h"
#include "nmcalc/internal/ranged.h"
#include "nmcalc/internal/selection.h"  // IWYU pragma: export

namespace NM_CALC {

class product128;  // wide.h
// Where a ranged group's selection has no element (group::make_ranged).
constexpr unsigned short kNoElement = internal::kNoIndex;
using row128 = internal::u128;
// Why a shape was refused (internal::refusal); none is 0.
using shape_refusal = internal::refusal;

// The kind the letters name ("P", ..., "MC"), or -1.
int kind_number(const char* name);
// The letters of kind k, or null when there is no kind k.
const char* kind_name(int k);
// The kinds there are: numbers 0 ... kind_count() - 1.
int kind_count();
// What kind k's groups are beside their numbers (internal::kind_traits: rows
// n wide, an integer n, ...); all false for no kind k.
internal::kind_traits kind_traits_of(int k);
// Whether every position of an m-selection of kind k takes any of the
// group's elements, independently of the others (T; P, C, R with m = 1), so
// that a constraint on positions sees the group as positions.
bool positions_free(int k, int m);

class group {
 public:
  // An empty group of no kind: make one with make().
  group() = default;

  // Group of m of n elements of kind k; classes as internal::element_classes
  // gives them for a multiset kind (empty: every element distinct), ignored by
  // the others. Refusals in nmserial's order: m above n where the kind takes
  // no such group (with accept_empty, one that lists none is a group of count
  // 0), an unknown kind, more than 65536 elements, and more than 2^128 - 1
  // selections (with wide false, 2^64 - 1: group_past_64_bits). A negative m
  // counts as 0. On a refusal *out is unchanged.
  static shape_refusal make(int k, std::size_t n, long long m, const std::vector<unsigned short>& classes, group* out,
                            bool accept_empty = false, bool wide = true);
  // The same from the elements themselves: equal ones (by equal) are one
  // element for a multiset kind.
  template <class T, class Equal = std::equal_to<T>>
  static shape_refusal make(int k, const std::vector<T>& elements, long long m, group* out, bool accept_empty = false,
                            bool wide = true, Equal equal = Equal()) {
    return make(k, elements.size(), m, classes_of(k, elements, equal), out, accept_empty, wide);
  }
  // The group of sizes lo, lo + 1, ..., hi of kind k: the selections of each
  // size in turn, numbered in that order (C of sizes 0 ... n is the powerset
  // in size order). Its m() is the widest size that has selections; a
  // narrower selection fills the positions after its own with kNoElement
  // (width_of counts them). Refused as make refuses size lo, then: hi below
  // lo (sizes_reversed), 65536 elements, and the whole count past 2^64 - 1
  // (wide false) or 2^128 - 1. Sizes above n of a kind that takes no m > n
  // add no selection.
  static shape_refusal make_ranged(int k, std::size_t n, long long lo, long long hi,
                                   const std::vector<unsigned short>& classes, group* out, bool accept_empty = false,
                                   bool wide = true);
  template <class T, class Equal = std::equal_to<T>>
  static shape_refusal make_ranged(int k, const std::vector<T>& elements, long long lo, long long hi, group* out,
                                   bool accept_empty = false, bool wide = true, Equal equal = Equal()) {
    return make_ranged(k, elements.size(), lo, hi, classes_of(k, elements, equal), out, accept_empty, wide);
  }
  // What make takes for a multiset kind's elements; empty for the other kinds
  // and for more elements than a group holds (make refuses those).
  template <class T, class Equal = std::equal_to<T>>
  static std::vector<unsigned short> classes_of(int k, const std::vector<T>& elements, Equal equal = Equal()) {
    const internal::kind_ops* ops = internal::kind_of(k);
    if (ops == nullptr || !ops->multiset || elements.size() > static_cast<std::size_t>(kMaxElements)) return {};
    return internal::element_classes(elements.data(), elements.size(), equal);
  }

  bool valid() const { return layer_ != nullptr; }
  int kind() const { return static_cast<int>(layer_->what); }
  const internal::kind_ops& ops() const { return *layer_->ops; }
  int n() const { return layer_->n; }
  int m() const { return layer_->m; }
  // Made by make_ranged: selections of several sizes.
  bool ranged() const { return layer_->ranged != nullptr; }
  // The positions of a selection (m() indices) that hold an element.
  int width_of(const unsigned short* sel) const { return internal::selection_width(*layer_, sel); }
  // Selections: count() when fits64(), else ~0; count128() always.
  bool fits64() const { return (layer_->count128 >> 64) == 0; }
  unsigned long long count() const { return layer_->count; }
  row128 count128() const { return layer_->count128; }

  // Selection s (below the count) as m indices, and back; false when s is
  // past the count, the indices are not a selection, or (64-bit entries) the
  // count does not fit 64 bits.
  bool unrank(unsigned long long s, unsigned short* sel) const;
  bool rank(const unsigned short* sel, unsigned long long* s) const;
  bool unrank128(row128 s, unsigned short* sel) const;
  bool rank128(const unsigned short* sel, row128* s) const;

  // The checked group as the kind table reads it, shared by copies.
  const internal::selection_group& layer() const { return *layer_; }
  const std::shared_ptr<const internal::selection_group>& shared_spec() const { return layer_; }

 private:
  std::shared_ptr<const internal::selection_group> layer_;
};

class product {
 public:
  product() = default;

  // The product of groups, each made by group::make. False, *out unchanged:
  // no group, or one not made.
  static bool make(std::vector<group> groups, product* out);

  const std::vector<group>& groups() const { return groups_; }
  int width() const { return width_; }
  // Rows: count() when fits64() (an empty group makes 0, however large the
  // others), count128() when fits128(); a product past 2^128 - 1 rows still
  // numbers rows 0 ... 2^128 - 1 at 128 bits.
  bool fits64() const { return fits128_ && (count_ >> 64) == 0; }
  bool fits128() const { return fits128_; }
  unsigned long long count() const { return fits64() ? static_cast<unsigned long long>(count_) : ~0ULL; }
  row128 count128() const { return count_; }

  // Row k as width() indices, each group's selection in turn, and back; false
  // when k is past the rows or the indices are not a row (64-bit entries:
  // also when the rows do not fit 64 bits).
  bool unrank(unsigned long long k, unsigned short* row) const;
  bool rank(const unsigned short* row, unsigned long long* k) const;
  bool unrank128(row128 k, unsigned short* row) const;
  bool rank128(const unsigned short* row, row128* k) const;

  // The same product as wide.h numbers it.
  const product128& wide() const { return *wide_; }

 private:
  std::vector<group> groups_;
  int width_ = 0;
  row128 count_ = 0;
  bool fits128_ = true;
  std::shared_ptr<const product128> wide_;
};

}  // namespace NM_CALC

#endif  // NMCALC_PRODUCT_H
