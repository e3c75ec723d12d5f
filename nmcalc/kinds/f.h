// F: tuples over mixed radices, digit i below radix[i], the last digit
// fastest. Count, unrank, rank and seek, each written once for both number
// widths U (radices and digits of that width; the listing itself is
// fnm/fnm_next of nmcalc.cpp, whose state holds 64-bit digits, so only the
// 64-bit seek exists).
//
// The listing never raises a digit to its radix, so a radix of 0 leaves its
// position the one value 0, as a radix of 1 does; every function here counts
// it so (only fnm_total counts it 0). Unrank, rank and seek need no count that
// fits: only k, and for rank the result, must fit in U.
#ifndef NMCALC_KINDS_F_H
#define NMCALC_KINDS_F_H

#include <cstddef>

#include "nmcalc/kinds/number.h"
#include "nmcalc/state.h"

namespace NM_CALC {
namespace kinds {
// Internal to each file that includes it, so that a function used once is
// inlined there and the tables are reached without an indirection.
namespace {

template <class U>
constexpr U digit_values(U radix) {
  return radix > 1 ? radix : 1;
}

template <class U>
bool f_count(const U* radix, int count, U* out) {
  if (count < 0) return false;
  U w = 1;
  bool fits = true;
  for (int i = 0; i < count; ++i) {
    if (fits && __builtin_mul_overflow(w, digit_values(radix[i]), &w)) fits = false;
  }
  if (!fits) return false;
  *out = w;
  return true;
}

// True when k is below the number of tuples, however large that number is.
template <class U>
bool f_below(const U* radix, int count, U k) {
  U w = 1;
  for (int i = 0; i < count; ++i) {
    if (__builtin_mul_overflow(w, digit_values(radix[i]), &w)) return true;
  }
  return k < w;
}

// k below the number of tuples.
template <class U>
void f_digits(const U* radix, int count, U k, U* digits) {
  for (int i = count - 1; i >= 0; --i) digits[i] = divmod(k, digit_values(radix[i]));
}

template <class U>
bool f_unrank(const U* radix, int count, U k, U* digits) {
  if (count < 0 || !f_below(radix, count, k)) return false;
  f_digits(radix, count, k, digits);
  return true;
}

template <class U>
bool f_rank(const U* radix, int count, const U* digits, U* k) {
  if (count < 0) return false;
  U r = 0;
  for (int i = 0; i < count; ++i) {
    if (digits[i] >= digit_values(radix[i])) return false;
    if (__builtin_mul_overflow(r, digit_values(radix[i]), &r) || __builtin_add_overflow(r, digits[i], &r)) {
      return false;
    }
  }
  *k = r;
  return true;
}

// The state a listing leaves in front of tuple k: for k = 0 a started state
// that has filled nothing; otherwise the state of the move from tuple k - 1.
inline bool f_seek(const u64* radix, int count, u64 k, tag_FOR_State* state) {
  if (count < 0 || !f_below(radix, count, k)) return false;
  tag_FOR_State& st = *state;
  st.vec_digit.assign(static_cast<std::size_t>(count), 0);
  st.vec_init.assign(1, 0);
  st.finished = false;
  st.depth = 0;
  if (k == 0) return true;
  u64* digit = st.vec_digit.data();
  f_digits(radix, count, k, digit);
  // The move raised the last digit that is not 0 now; the digits behind it
  // carried and still hold their largest values.
  int j = count - 1;
  while (digit[j] == 0) {
    digit[j] = digit_values(radix[j]) - 1;
    --j;
  }
  st.depth = j + 1;
  return true;
}

}  // namespace
}  // namespace kinds
}  // namespace NM_CALC

#endif  // NMCALC_KINDS_F_H
