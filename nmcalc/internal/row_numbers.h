// Rows of a product by their numbers, for orders that jump from row to row
// (samples, the shuffled order): a number below 2^64 split into the groups'
// selection numbers by multiplying with each count's reciprocal, each
// selection read from its group's shared table when it has one, else one
// unrank. Larger numbers take product128's 128-bit unrank.
#ifndef NMCALC_INTERNAL_ROW_NUMBERS_H
#define NMCALC_INTERNAL_ROW_NUMBERS_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "nmcalc/internal/selection.h"
#include "nmcalc/wide.h"

namespace NM_CALC {
namespace internal {

// k / d and k % d for any 64-bit k by a multiply: with c = ceil(2^128 / d),
// floor(k * c / 2^128) is exact since 128 >= 64 + log2(d).
class divider {
 public:
  divider() = default;
  explicit divider(std::uint64_t d) : d_(d), c_(d > 1 ? ~u128{0} / d + 1 : 0) {}
  std::uint64_t divisor() const { return d_; }
  // k /= d, returning k % d.
  std::uint64_t split(std::uint64_t& k) const {
    if (d_ <= 1) return 0;  // d = 1 takes nothing off; d = 0 does not occur
    const u128 low = static_cast<u128>(k) * static_cast<std::uint64_t>(c_);
    const u128 high = static_cast<u128>(k) * static_cast<std::uint64_t>(c_ >> 64);
    const auto q = static_cast<std::uint64_t>((high + (low >> 64)) >> 64);
    const std::uint64_t r = k - q * d_;
    k = q;
    return r;
  }

 private:
  std::uint64_t d_ = 1;
  u128 c_ = 0;
};

class row_source {
 public:
  // p as the product to read; the groups that table_fits are listed once.
  explicit row_source(const product128& p) : p_(&p) {
    narrow_ = (p.count() >> 64) == 0 && p.count_fits();
    for (std::size_t g = 0; g < p.groups().size(); ++g) {
      const group128& sh = p.groups()[g];
      group_spec gspec;
      if (sh.gspec) gspec = *sh.gspec;
      if (!narrow_ || (!sh.gspec && check_group(sh.combination ? 1 : 0, static_cast<std::size_t>(sh.n), sh.m, &gspec) !=
                                        refusal::none)) {
        narrow_ = false;
        break;
      }
      groups_.emplace_back(gspec);
      split_.emplace_back(gspec.count);
    }
    if (!narrow_) groups_.clear();
  }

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
      const group_source& src = groups_[g];
      const auto m = static_cast<std::size_t>(src.gspec.m);
      const std::uint64_t s = split_[g].split(rest);
      at -= m;
      if (m == 0) continue;
      const index_t* sel = nullptr;
      if (src.tabled) {
        sel = src.table.data() + s * m;
      } else {
        src.gspec.ops->unrank(src.gspec, s, scratch);
        sel = scratch;
      }
      for (std::size_t j = 0; j < m; ++j) out[at + j] = static_cast<I>(sel[j]);
    }
  }
  int width() const { return p_->width(); }

 private:
  const product128* p_;
  bool narrow_ = false;  // rows below 2^64: tables and reciprocals
  std::vector<group_source> groups_;
  std::vector<divider> split_;
};

}  // namespace internal
}  // namespace NM_CALC

#endif  // NMCALC_INTERNAL_ROW_NUMBERS_H
