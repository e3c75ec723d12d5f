// A group of several sizes: the selections of m = lo, then lo + 1, ..., hi of
// one kind, numbered in that order (C of sizes 0 ... n is the powerset in size
// order). It is a selection_group like any other, so every listing, product
// and random access takes it: its m is its widest size, a selection of fewer
// positions fills the rest with kNoIndex, and its kind_ops row (the kind's
// name and flags, these functions) goes through its fixed-size groups, the
// parts, one per size that has selections.
//
//   selection_group g;
//   check_ranged_group(kind_number("C"), 3, 0, 3, &g);  // g.count == 8, g.m == 3
//   index_t sel[3];
//   g.ops->unrank(g, 4, sel);  // 0 1 kNoIndex: C(3,2)'s first
#ifndef NMCALC_INTERNAL_RANGED_H
#define NMCALC_INTERNAL_RANGED_H

#include <cstddef>
#include <vector>

#include "nmcalc/internal/selection.h"

namespace NM_CALC {
namespace internal {

struct ranged_parts {
  int lo = 0;  // the sizes asked for
  int hi = 0;
  std::vector<selection_group> parts;    // ascending m, each with selections
  std::vector<selection_number> offset;  // selections before each part, then the count (~0 past 64 bits)
  std::vector<u128> offset128;
};

// Checks the group of sizes lo ... hi (negative lo counts as 0) as
// check_group checks each size. Sizes above n of a kind that takes no m > n
// add none, unless lo is one of them: that is check_group's refusal. Refused
// too: hi below lo, n = 65536 (kNoIndex is no element then), and a count past
// 2^64 - 1 (wide false) or 2^128 - 1.
refusal check_ranged_group(int kind_number, std::size_t n, long long lo, long long hi, selection_group* out,
                           bool accept_empty = false, const std::vector<index_t>& classes = {}, bool wide = true);

// Positions that sel (g.width indices) fills: its size.
inline int selection_width(const selection_group& g, const index_t* sel) {
  if (!g.ranged) return g.width;
  int w = 0;
  while (w < g.m && sel[w] != kNoIndex) ++w;
  return w;
}

}  // namespace internal
}  // namespace NM_CALC

#endif  // NMCALC_INTERNAL_RANGED_H
