// wide.h's row numbers as text, the product with 128-bit row numbers, its
// samples and the shuffled order. A group's own numbers come from its kind
// (kinds/*.h) through the kind table.
#include <cstdint>

#include "nmcalc/kinds/number.h"
#include "nmcalc/wide.h"

namespace NM_CALC {

namespace {

using internal::u128;
using kinds::divmod;
using kinds::divmod_small;

}  // namespace

std::string row128_text(row128 v) {
  // 2^128 - 1 has 39 digits, so 40 characters hold any value; the string is built from a range and
  // needs no terminator.
  char buf[40];
  char* p = buf + sizeof buf;
  // The digits come lowest first and are written backwards from the end. The test comes after the
  // body so that 0 gives "0".
  do {
    *--p = static_cast<char>('0' + divmod_small(v, 10));
  } while (v != 0);
  return std::string(p, buf + sizeof buf);
}

bool row128_parse(const char* text, row128* out) {
  if (text == nullptr || *text == '\0') return false;
  constexpr u128 kMax = ~u128{0};
  u128 v = 0;
  for (const char* p = text; *p != '\0'; ++p) {
    if (*p < '0' || *p > '9') return false;
    const auto d = static_cast<unsigned>(*p - '0');
    // Tested before the multiplication, which would wrap. The maximum ends in 455: after its first
    // 38 digits a 5 is still taken, while a 6 lowers the bound by one and is refused.
    if (v > (kMax - d) / 10) return false;
    v = v * 10 + d;
  }
  *out = v;
  return true;
}

bool group128_of(int kind_number, std::size_t n, int m, const std::vector<unsigned short>& classes, group128* out) {
  group g;
  if (group::make(kind_number, n, m, classes, &g, true) != shape_refusal::none) return false;
  *out = group128_of(g);
  return true;
}

group128 group128_of(const group& g) {
  return group128{g.n(), g.m(), g.kind() == static_cast<int>(internal::kind::combination), g.shared_spec()};
}

namespace {

// A P or C group built by hand: n and m as the enumerators take them.
bool value_of(const group128& g, group* out) {
  if (g.n < 0 || g.n > kMaxElements || g.m > g.n) return false;
  return group::make(kind_number(g.combination ? "C" : "P"), static_cast<std::size_t>(g.n), g.m, {}, out) ==
         shape_refusal::none;
}

}  // namespace

void group128_unrank(const group128& g, row128 /*count*/, row128 s, unsigned short* sel) {
  if (g.sgroup) {
    g.sgroup->ops->unrank128(*g.sgroup, s, sel);
    return;
  }
  group one;
  // When the hand-built group is refused, sel is left as it was.
  if (value_of(g, &one)) one.unrank128(s, sel);
}

bool product128::assign(const std::vector<group128>& groups, bool any) {
  if (groups.empty()) return false;
  std::vector<group128> shape;
  std::vector<u128> counts;
  u128 total = 1;
  bool fits = true;
  int width = 0;
  // Taken by value: m is clamped and a missing sgroup filled in on the copy, not in the caller's
  // vector.
  for (group128 g : groups) {
    if (g.m < 0) g.m = 0;
    if (g.n < 0 || g.n > kMaxElements) return false;
    if (!g.sgroup) {
      group one;
      if (!value_of(g, &one)) return false;
      g.sgroup = one.shared_spec();
    }
    const u128 c = g.sgroup->count128;
    // After the first overflow total holds a wrapped value, so fits keeps it from being multiplied
    // again.
    if (fits && __builtin_mul_overflow(total, c, &total)) {
      if (!any) return false;
      fits = false;
    }
    shape.push_back(g);
    counts.push_back(c);
    width += g.sgroup->width;
  }
  // An empty group empties the product, however large the others.
  for (const u128 c : counts) {
    // With any set, counts 2^100, 2^100, 0 overflow at the second group, yet the product has
    // exactly 0 rows, so it fits after all.
    if (c == 0) {
      total = 0;
      fits = true;
    }
  }
  groups_ = std::move(shape);
  counts_ = std::move(counts);
  fits_ = fits;
  count_ = fits ? total : 0;
  width_ = width;
  return true;
}

bool product128::unrank(row128 k, unsigned short* indices) const {
  if (!below(k)) return false;
  int at = width_;
  // The row number is read as mixed-radix digits, last group first: divmod returns the remainder
  // and leaves the quotient in k. With counts 3 and 6, k = 17 gives 5 for the last group, then 2
  // for the first.
  for (std::size_t g = groups_.size(); g-- > 0;) {
    const internal::selection_group& sh = *groups_[g].sgroup;
    const u128 s = divmod(k, counts_[g]);
    at -= sh.width;
    sh.ops->unrank128(sh, s, indices + at);
  }
  return true;
}

bool product128::rank(const unsigned short* indices, row128* k) const {
  if (groups_.empty()) return false;
  u128 r = 0;
  for (std::size_t g = 0; g < groups_.size(); ++g) {
    const internal::selection_group& sh = *groups_[g].sgroup;
    u128 s = 0;
    if (!sh.ops->rank128(sh, indices, &s)) return false;
    if (fits_) {
      // The inverse of unrank, first group first: with counts 3 and 6, selections 2 and 5 give 2 *
      // 6 + 5 = 17.
      r = r * counts_[g] + s;  // below the count, which fits
    } else if (__builtin_mul_overflow(r, counts_[g], &r) || __builtin_add_overflow(r, s, &r)) {
      return false;
    }
    indices += sh.width;
  }
  *k = r;
  return true;
}

bool product128::seek(row128 k, std::vector<tag_NM_State>& states) const {
  if (!below(k)) return false;
  states.resize(groups_.size());
  for (std::size_t g = groups_.size(); g-- > 0;) {
    const internal::selection_group& sh = *groups_[g].sgroup;
    const u128 s = divmod(k, counts_[g]);
    sh.ops->seek128(sh, s, &states[g]);
  }
  return true;
}

bool sample128(row128 count, std::size_t k, std::uint64_t seed, row128* out) {
  if (k > count) return false;
  internal::Xoshiro256 gen(seed);
  internal::sample_numbers(
      count, k, gen, [](internal::Xoshiro256& g, u128 bound) { return internal::draw_below(g, bound); }, out);
  return true;
}

shuffle128::shuffle128(row128 size, std::uint64_t seed) : size_(size) {
  if (size <= 1) return;
  if (size <= internal::SmallShuffle::kMaxSize) {
    small_ = std::make_shared<const internal::SmallShuffle>(static_cast<std::uint32_t>(size), seed);
    return;
  }
  // Sized by the largest row, size - 1: a size of 2^64 still takes the 64-bit path, 2^64 + 1 needs
  // 65 bits.
  const int bits = internal::bit_length(size - 1);
  narrow_ = bits <= 64;
  net_ = internal::Feistel(bits, seed);
}

row128 shuffle128::position(row128 row) const {
  if (size_ <= 1) return row;
  if (small_) return small_->position(static_cast<std::uint32_t>(row));
  if (narrow_) {
    auto x = static_cast<std::uint64_t>(row);
    // The last row is compared, not the size, because a size of 2^64 would become 0 in 64 bits.
    const auto last = static_cast<std::uint64_t>(size_ - 1);
    // The network permutes a range that can reach past the last row, so a result outside is sent
    // through again. Starting from a row below the size, the walk must come back inside, and
    // distinct rows keep distinct positions.
    do x = net_.backward(x);
    while (x > last);
    return x;
  }
  row128 x = row;
  do x = net_.backward(x);
  while (x >= size_);
  return x;
}

}  // namespace NM_CALC
