// P: permutations of m out of n elements, in lexicographic order. Count,
// unrank, rank and seek, each written once for both number widths U (the
// listing itself is pnm/pnm_next of nmcalc.cpp, kind_ops::list pnm_list).
// Where a 128-bit count fits in 64 bits the 64-bit code runs, so both widths
// give the same answers there.
#ifndef NMCALC_KINDS_P_H
#define NMCALC_KINDS_P_H

#include <cstddef>
#include <cstdint>

#include "nmcalc/internal/selection.h"
#include "nmcalc/kinds/number.h"
#include "nmcalc/state.h"

namespace NM_CALC {
namespace kinds {
// Internal to each file that includes it, so that a function used once is
// inlined there and the tables are reached without an indirection.
namespace {

// m! <= P(n, m) for m <= n, 21! > 2^64 and 35! > 2^128: no permutation whose
// count fits has more positions.
template <class U>
constexpr int kMaxPermutation = kWide<U> ? 34 : 20;

template <class U>
NMCALC_HOT_INLINE bool p_count(int n, int m, U* out) {
  if (m < 0 || n < 0 || n > kMaxElements || m > n) return false;
  U w = 1;
  for (int i = 0; i < m; ++i) {
    if (__builtin_mul_overflow(w, static_cast<U>(n - i), &w)) return false;
  }
  *out = w;
  return true;
}

// Position of the lowest set bit of each byte value after skipping r set bits.
struct ByteSelect {
  unsigned char at[256][8];
};
constexpr ByteSelect make_byte_select() {
  ByteSelect t{};
  for (int b = 0; b < 256; ++b) {
    int r = 0;
    for (int i = 0; i < 8; ++i) {
      if ((b >> i) & 1) t.at[b][r++] = static_cast<unsigned char>(i);
    }
  }
  return t;
}
constexpr ByteSelect kByteSelect = make_byte_select();

// Byte i of the result: the set bits of x in bytes 0 ... i (at most 64).
inline std::uint64_t byte_sums(std::uint64_t x) {
  std::uint64_t c = x - ((x >> 1) & 0x5555555555555555ULL);
  c = (c & 0x3333333333333333ULL) + ((c >> 2) & 0x3333333333333333ULL);
  c = (c + (c >> 4)) & 0x0F0F0F0F0F0F0F0FULL;
  return c * 0x0101010101010101ULL;
}

// The bytes whose sums (byte_sums) are <= d: the byte holding set bit number d.
// Found by one subtraction across all bytes and counted by a multiply, with
// no loop over the bits, where shifting a list of taken indices cost more
// than the divisions.
inline int bytes_passed(std::uint64_t upto, unsigned d) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
  const std::uint64_t passed = ((d * kOnes) | (0x80 * kOnes)) - upto;
  return static_cast<int>((((passed >> 7) & kOnes) * kOnes) >> 56);
}

// ceil(2^128 / d) for 2 <= d <= 64: a / d for any 64-bit a is then the top
// of a 192-bit product (exact, as 128 >= 64 + log2(d) + 1), a few multiplies
// where a division takes tens of cycles.
struct Reciprocals {
  u128 c[65];
};
constexpr Reciprocals make_reciprocals() {
  Reciprocals t{};
  for (unsigned d = 2; d <= 64; ++d) t.c[d] = ~u128{0} / d + 1;
  return t;
}
constexpr Reciprocals kReciprocals = make_reciprocals();

// a /= d, returning a % d; 1 <= d <= 64.
inline std::uint64_t divmod_table(std::uint64_t& a, unsigned d) {
  if (d == 1) return 0;
  const u128 c = kReciprocals.c[d];
  const u128 low = static_cast<u128>(a) * static_cast<std::uint64_t>(c);
  const u128 high = static_cast<u128>(a) * static_cast<std::uint64_t>(c >> 64);
  const auto q = static_cast<std::uint64_t>((high + (low >> 64)) >> 64);
  const std::uint64_t r = a - q * d;
  a = q;
  return r;
}

// Digits last ... 0 of k in the radices n - i, in W-bit division.
template <class W>
void digits_in(int n, int last, W k, unsigned* digit) {
  for (int i = last; i >= 0; --i) {
    const W r = static_cast<W>(n - i);
    digit[i] = static_cast<unsigned>(k % r);
    k /= r;
  }
}

// The digits of k in the radices n - i of the positions i = 0 ... m - 1, the
// last position fastest: digit i picks among the indices still free there.
// For n <= 64 table reciprocals take k apart (past 64 bits one hardware
// division first splits it into 64-bit pieces); for larger n each division
// narrows as k shrinks: 128 by 64 bits, then 64, then 32.
template <class U>
void permutation_digits(int n, int m, U k, unsigned* digit) {
  int i = m - 1;
  if (n <= 64) {
    if constexpr (kWide<U>) {
      while (i >= 0 && !fits64(k)) {
        std::uint64_t radix = 1;  // the product of the radices this piece holds
        int j = i;
        while (j >= 0 && radix <= ~0ULL / static_cast<unsigned>(n - j)) radix *= static_cast<unsigned>(n - j--);
        std::uint64_t piece = divmod_small(k, radix);
        for (; i > j; --i) digit[i] = static_cast<unsigned>(divmod_table(piece, static_cast<unsigned>(n - i)));
      }
    }
    auto k64 = static_cast<std::uint64_t>(k);
    for (; i >= 0; --i) digit[i] = static_cast<unsigned>(divmod_table(k64, static_cast<unsigned>(n - i)));
    return;
  }
  if constexpr (kWide<U>) {
    for (; i >= 0 && !fits64(k); --i) digit[i] = static_cast<unsigned>(divmod_small(k, static_cast<u64>(n - i)));
  }
  // Narrow division is several times faster, and most counts fit in it.
  if (static_cast<std::uint64_t>(k) <= 0xFFFFFFFFULL) {
    digits_in<std::uint32_t>(n, i, static_cast<std::uint32_t>(k), digit);
  } else {
    digits_in<std::uint64_t>(n, i, static_cast<std::uint64_t>(k), digit);
  }
}

// Permutation number k of P(n, m) into sel; k below the count, which fits in U.
template <class U>
void permutation_at(int n, int m, U k, unsigned short* sel) {
  unsigned digit[kMaxPermutation<U>];
  permutation_digits(n, m, k, digit);
  if (n <= 16) {
    // The free indices in ascending order, one per nibble: taking the d-th is
    // a shift and a mask, with no branch on the data.
    std::uint64_t free = 0xFEDCBA9876543210ULL;
    for (int i = 0; i < m; ++i) {
      const unsigned at = 4 * digit[i];
      sel[i] = static_cast<unsigned short>((free >> at) & 0xF);
      const std::uint64_t low = free & ((std::uint64_t{1} << at) - 1);
      free = low | ((free >> at >> 4) << at);
    }
    return;
  }
  if (n <= 64) {
    // The free elements as bits, and per byte the free ones in it and below:
    // taking one lowers the sums from its byte on, no recount needed.
    constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
    std::uint64_t free = n == 64 ? ~0ULL : (1ULL << n) - 1;
    std::uint64_t upto = byte_sums(free);
    for (int p = 0; p < m; ++p) {
      const unsigned d = digit[p];
      const int byte = bytes_passed(upto, d);
      const auto before = static_cast<unsigned>(((upto << 8) >> (8 * byte)) & 0xFF);
      const int v = 8 * byte + kByteSelect.at[(free >> (8 * byte)) & 0xFF][d - before];
      sel[p] = static_cast<unsigned short>(v);
      free &= ~(1ULL << v);
      upto -= kOnes << (8 * byte);
    }
    return;
  }
  unsigned short taken[kMaxPermutation<U>];  // the indices chosen so far, ascending
  for (int p = 0; p < m; ++p) {
    unsigned v = digit[p];
    int j = 0;
    for (; j < p && taken[j] <= v; ++j) ++v;
    for (int t = p; t > j; --t) taken[t] = taken[t - 1];
    taken[j] = static_cast<unsigned short>(v);
    sel[p] = static_cast<unsigned short>(v);
  }
}

// The number of the permutation sel; false when it is none of P(n, m). The
// count fits in U.
template <class U>
NMCALC_HOT_INLINE bool permutation_rank(int n, int m, const unsigned short* sel, U* k) {
  // Horner over the digits: position i's index among those still free, in radix n - i.
  U r = 0;
  if (n <= 16) {
    // Per element, one nibble: its index among the free ones. Taking v moves
    // every element above it down by one; a taken element's nibble starts at
    // 15, more than the takes that can follow, so nothing borrows.
    std::uint64_t index = 0xFEDCBA9876543210ULL;
    unsigned taken = 0;
    for (int i = 0; i < m; ++i) {
      const unsigned v = sel[i];
      if (v >= static_cast<unsigned>(n) || ((taken >> v) & 1) != 0) return false;
      taken |= 1U << v;
      r = r * static_cast<unsigned>(n - i) + ((index >> (4 * v)) & 0xF);
      index |= std::uint64_t{0xF} << (4 * v);
      if (v < 15) index -= 0x1111111111111111ULL << (4 * v + 4);
    }
  } else if (n <= 64) {
    std::uint64_t taken = 0;
    for (int i = 0; i < m; ++i) {
      const unsigned v = sel[i];
      if (v >= static_cast<unsigned>(n) || ((taken >> v) & 1) != 0) return false;
      const std::uint64_t below = taken & ((std::uint64_t{1} << v) - 1);
      r = r * static_cast<unsigned>(n - i) + (v - bit_count(below));
      taken |= std::uint64_t{1} << v;
    }
  } else {
    for (int i = 0; i < m; ++i) {
      if (sel[i] >= n) return false;
      unsigned d = sel[i];
      for (int j = 0; j < i; ++j) {
        if (sel[j] == sel[i]) return false;
        if (sel[j] < sel[i]) --d;
      }
      r = r * static_cast<unsigned>(n - i) + d;
    }
  }
  *k = r;
  return true;
}

// A fresh state of m positions over n elements, standing on selection 0.
inline void start_selection(int n, int m, tag_NM_State& st) {
  st.vec_index.assign(static_cast<std::size_t>(m), 0);
  st.vec_used.assign(static_cast<std::size_t>(n), 0);
  st.depth = 0;
  st.finished = false;
}

// The state a listing leaves in front of permutation k (below the count):
// for k = 0 a started state that has filled nothing; otherwise the move from
// k - 1 gave up the positions behind the first one where k differs, and left
// their old values in place.
template <class U>
void permutation_stand(int n, int m, U k, tag_NM_State& st) {
  start_selection(n, m, st);
  if (k == 0) return;
  unsigned short* idx = st.vec_index.data();
  unsigned short cur[kMaxPermutation<U>];
  permutation_at<U>(n, m, k - 1, idx);
  permutation_at<U>(n, m, k, cur);
  int p = 0;
  while (idx[p] == cur[p]) ++p;
  idx[p] = cur[p];
  for (int i = 0; i <= p; ++i) st.vec_used[idx[i]] = 1;
  st.depth = p + 1;
}

// With the count in hand (k below it): 64-bit arithmetic wherever it fits.
template <class U>
void p_unrank_below(int n, int m, U total, U k, unsigned short* sel) {
  if (fits64(total)) {
    permutation_at<u64>(n, m, static_cast<u64>(k), sel);
  } else {
    permutation_at<U>(n, m, k, sel);
  }
}
template <class U>
bool p_rank_counted(int n, int m, U total, const unsigned short* sel, U* k) {
  if (fits64(total)) {
    u64 r = 0;
    if (!permutation_rank<u64>(n, m, sel, &r)) return false;
    *k = r;
    return true;
  }
  return permutation_rank<U>(n, m, sel, k);
}
template <class U>
void p_seek_below(int n, int m, U total, U k, tag_NM_State* st) {
  if (fits64(total)) {
    permutation_stand<u64>(n, m, static_cast<u64>(k), *st);
  } else {
    permutation_stand<U>(n, m, k, *st);
  }
}

// rank.h's and wide.h's functions.
template <class U>
bool p_unrank(int n, int m, U k, unsigned short* sel) {
  U total = 0;
  if (!p_count<U>(n, m, &total) || k >= total) return false;
  p_unrank_below<U>(n, m, total, k, sel);
  return true;
}
template <class U>
bool p_rank(int n, int m, const unsigned short* sel, U* k) {
  U total = 0;
  return p_count<U>(n, m, &total) && p_rank_counted<U>(n, m, total, sel, k);
}
template <class U>
bool p_seek(int n, int m, U k, tag_NM_State* st) {
  U total = 0;
  if (!p_count<U>(n, m, &total) || k >= total) return false;
  p_seek_below<U>(n, m, total, k, st);
  return true;
}

// The kind table's row, over a checked group: its count is known. A group
// of 2^64 selections or more (from check_group128) has only the 128-bit
// entries.
struct permutation_kind {
  using selection_group = internal::selection_group;
  using block_t = internal::block_t;
  template <class U>
  static bool count(const selection_group& g, U* out) {
    return p_count<U>(g.n, g.m, out);
  }
  static int begin(const selection_group& g, block_t& b, tag_NM_State* st, int limit) {
    return pnm(g.n, g.m, b, st, limit);
  }
  static int next(const selection_group& g, block_t& b, tag_NM_State* st, int limit) {
    return pnm_next(g.n, g.m, b, st, limit);
  }
  static int list(const selection_group& g, unsigned short* out, int rows, tag_NM_State* st, int limit) {
    return internal::pnm_list(g.n, g.m, out, rows, st, limit);
  }
  template <class U>
  static bool seek(const selection_group& g, U k, tag_NM_State* st) {
    if (!internal::fits<U>(g) || k >= internal::count_of<U>(g)) return false;
    p_seek_below<U>(g.n, g.m, internal::count_of<U>(g), k, st);
    return true;
  }
  template <class U>
  static bool rank(const selection_group& g, const unsigned short* sel, U* k) {
    return internal::fits<U>(g) && p_rank_counted<U>(g.n, g.m, internal::count_of<U>(g), sel, k);
  }
  template <class U>
  static bool unrank(const selection_group& g, U k, unsigned short* sel) {
    if (!internal::fits<U>(g) || k >= internal::count_of<U>(g)) return false;
    p_unrank_below<U>(g.n, g.m, internal::count_of<U>(g), k, sel);
    return true;
  }
};

}  // namespace
}  // namespace kinds
}  // namespace NM_CALC

#endif  // NMCALC_KINDS_P_H
