// Rows of a product by their numbers, for orders that jump from row to row
// (samples, the shuffled order): a number below 2^64 split into the groups'
// selection numbers by multiplying with each count's reciprocal, each
// selection read from its group's shared table when it has one, else one
// unrank. Larger numbers take product128's 128-bit unrank.
#ifndef NMCALC_INTERNAL_ROW_NUMBERS_H
#define NMCALC_INTERNAL_ROW_NUMBERS_H

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "nmcalc/internal/copy_short.h"
#include "nmcalc/internal/selection.h"
#include "nmcalc/wide.h"

namespace NM_CALC {
namespace internal {

// k / d and k % d for any 64-bit k by one multiply (Granlund and
// Montgomery): with l = ceil(log2 d) and magic = floor(2^64 (2^l - d) / d) + 1,
// t = high half of k * magic, k / d = (t + (k - t) / 2) >> (l - 1).
class divider {
 public:
  divider() = default;
  explicit divider(std::uint64_t d) : d_(d) {
    if (d <= 1) return;
    int l = 0;
    while (l < 64 && (u128{1} << l) < d) ++l;
    magic_ = static_cast<std::uint64_t>(((u128{1} << 64) * ((u128{1} << l) - d)) / d + 1);
    shift_ = l - 1;
  }
  std::uint64_t divisor() const { return d_; }
  // k /= d, returning k % d.
  std::uint64_t split(std::uint64_t& k) const {
    if (d_ <= 1) return 0;  // d = 1 takes nothing off; d = 0 does not occur
    const auto t = static_cast<std::uint64_t>((static_cast<u128>(k) * magic_) >> 64);
    const std::uint64_t q = (t + ((k - t) >> 1)) >> shift_;
    const std::uint64_t r = k - q * d_;
    k = q;
    return r;
  }

 private:
  std::uint64_t d_ = 1;
  std::uint64_t magic_ = 0;
  int shift_ = 0;
};

// A product's row numbers below 2^64 split into its groups' selection
// numbers, a block of rows at a time: group by group over the block, so the
// multiplies of different rows overlap instead of waiting on each other.
// nmlist's text writer and the Python batches both take digits from here.
class row_splitter {
 public:
  static constexpr std::size_t kBlock = 64;

  row_splitter() = default;
  // counts: each group's selections, all above 0, their product below 2^64.
  explicit row_splitter(const std::vector<std::uint64_t>& counts) {
    for (const std::uint64_t c : counts) split_.emplace_back(c);
  }
  std::size_t groups() const { return split_.size(); }
  // Row k's selection numbers, group 0 first.
  void split(std::uint64_t k, std::uint64_t* digits) const {
    for (std::size_t g = split_.size(); g-- > 0;) digits[g] = split_[g].split(k);
  }
  // Group g's selection of what is left of a row number after the groups
  // past g: rest /= count(g), returning the remainder into *digit.
  void split_one(std::size_t g, std::uint64_t& rest, std::uint64_t* digit) const { *digit = split_[g].split(rest); }
  // Rows numbers[0 .. n - 1] (n <= kBlock): group g's selection of row i
  // into digits[g * kBlock + i].
  void split_block(const std::uint64_t* numbers, std::size_t n, std::uint64_t* digits) const {
    std::uint64_t rest[kBlock];
    for (std::size_t i = 0; i < n; ++i) rest[i] = numbers[i];
    for (std::size_t g = split_.size(); g-- > 0;) {
      const divider& d = split_[g];
      std::uint64_t* out = digits + g * kBlock;
      for (std::size_t i = 0; i < n; ++i) out[i] = d.split(rest[i]);
    }
  }

 private:
  std::vector<divider> split_;
};

// Positions first ... first + n - 1 of order (nullptr: the rows in order) as
// row numbers; every row number below 2^64.
inline void row_numbers_at(const shuffle128* order, row128 first, std::size_t n, std::uint64_t* out) {
  if (order == nullptr) {
    for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<std::uint64_t>(first + i);
    return;
  }
  for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<std::uint64_t>(order->at(first + i));
}

class row_source {
 public:
  // p as the product to read; the groups that table_fits are listed once.
  explicit row_source(const product128& p) : p_(&p) {
    narrow_ = (p.count() >> 64) == 0 && p.count_fits();
    std::vector<std::uint64_t> counts;
    for (std::size_t g = 0; g < p.groups().size(); ++g) {
      // assign gave every group its sgroup.
      const group128& sh = p.groups()[g];
      const selection_group& sgroup = *sh.sgroup;
      if (!narrow_ || !fits<selection_number>(sgroup)) {
        narrow_ = false;
        break;
      }
      groups_.emplace_back(sgroup);
      if (sh.n <= 256) groups_.back().make_narrow();
      counts.push_back(sgroup.count);
    }
    if (narrow_) {
      split_ = row_splitter(counts);
    } else {
      groups_.clear();
    }
  }

  // Rows below 2^64 (and every group's counts known): rows() takes them.
  bool narrow() const { return narrow_; }

  // Row k's width() indices into out; k below the product's count.
  template <class I>
  void row(row128 k, I* out, unsigned short* scratch) const {
    if (!narrow_) {
      p_->unrank(k, scratch);
      for (int c = 0; c < p_->width(); ++c) out[c] = static_cast<I>(scratch[c]);
      return;
    }
    auto rest = static_cast<std::uint64_t>(k);
    std::size_t at = static_cast<std::size_t>(p_->width());
    for (std::size_t g = groups_.size(); g-- > 0;) {
      std::uint64_t s = 0;
      split_.split_one(g, rest, &s);
      at -= static_cast<std::size_t>(groups_[g].sgroup.width);
      put_group(groups_[g], &s, 1, out + at, 0, scratch);
    }
  }

  // Rows numbers[0 .. n - 1] (each below the count; narrow()) into out,
  // width() indices a row. scratch: width() + 1 indices.
  template <class I>
  void rows(const std::uint64_t* numbers, std::size_t n, I* out, unsigned short* scratch) const {
    constexpr std::size_t kBlock = row_splitter::kBlock;
    const auto width = static_cast<std::size_t>(p_->width());
    std::uint64_t on_stack[kBlock * kStackGroups];
    std::vector<std::uint64_t> on_heap;  // many groups: once a call, not a row
    std::uint64_t* digits = on_stack;
    if (groups_.size() > kStackGroups) {
      on_heap.resize(kBlock * groups_.size());
      digits = on_heap.data();
    }
    for (std::size_t lo = 0; lo < n; lo += kBlock) {
      const std::size_t b = std::min(kBlock, n - lo);
      split_.split_block(numbers + lo, b, digits);
      std::size_t at = 0;
      for (std::size_t g = 0; g < groups_.size(); ++g) {
        put_group(groups_[g], digits + g * kBlock, b, out + lo * width + at, width, scratch);
        at += static_cast<std::size_t>(groups_[g].sgroup.width);
      }
    }
  }
  int width() const { return p_->width(); }

 private:
  static constexpr std::size_t kStackGroups = 16;

  // Group src's selections s[0 .. b - 1] into b rows of stride indices.
  template <class I>
  static void put_group(const group_source& src, const std::uint64_t* s, std::size_t b, I* out, std::size_t stride,
                        unsigned short* scratch) {
    const auto m = static_cast<std::size_t>(src.sgroup.width);
    if (m == 0) return;
    if (!src.tabled) {
      for (std::size_t i = 0; i < b; ++i, out += stride) {
        src.sgroup.ops->unrank(src.sgroup, s[i], scratch);
        for (std::size_t j = 0; j < m; ++j) out[j] = static_cast<I>(scratch[j]);
      }
      return;
    }
    // The rows come in no order, so the table is read at random: each entry
    // is asked for well before it is copied.
    if constexpr (sizeof(I) == 1) {
      if (!src.table8.empty()) {
        const unsigned char* t = src.table8.data();
        for (std::size_t i = 0; i < b; ++i) __builtin_prefetch(t + s[i] * m);
        for (std::size_t i = 0; i < b; ++i, out += stride) copy_short(out, t + s[i] * m, m);
        return;
      }
    }
    const index_t* t = src.table.data();
    for (std::size_t i = 0; i < b; ++i) __builtin_prefetch(t + s[i] * m);
    if constexpr (sizeof(I) == sizeof(index_t)) {
      for (std::size_t i = 0; i < b; ++i, out += stride) copy_short(out, t + s[i] * m, m * sizeof(I));
      return;
    }
    for (std::size_t i = 0; i < b; ++i, out += stride) {
      const index_t* sel = t + s[i] * m;
      for (std::size_t j = 0; j < m; ++j) out[j] = static_cast<I>(sel[j]);
    }
  }

  const product128* p_;
  bool narrow_ = false;  // rows below 2^64: tables and reciprocals
  std::vector<group_source> groups_;
  row_splitter split_;
};

}  // namespace internal
}  // namespace NM_CALC

#endif  // NMCALC_INTERNAL_ROW_NUMBERS_H
