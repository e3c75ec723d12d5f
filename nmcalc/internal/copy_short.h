// Short copies of a length fixed for a whole call, shared by the enumerators.
#ifndef NMCALC_INTERNAL_COPY_SHORT_H
#define NMCALC_INTERNAL_COPY_SHORT_H

#include <cstddef>
#include <cstring>

namespace NM_CALC {
namespace internal {

#if defined(__GNUC__)
#define NMCALC_HOT_INLINE inline __attribute__((always_inline))
#else
#define NMCALC_HOT_INLINE inline
#endif

// Rows are a few elements long and the length is fixed for a whole call: two
// overlapping fixed-size copies beat a library call per row.
NMCALC_HOT_INLINE void copy_short(void* dst, const void* src, std::size_t len) {
  char* d = static_cast<char*>(dst);
  const char* s = static_cast<const char*>(src);
  if (len >= 16) {
    for (std::size_t i = 0; i + 16 < len; i += 16) std::memcpy(d + i, s + i, 16);
    std::memcpy(d + len - 16, s + len - 16, 16);
  } else if (len >= 8) {
    std::memcpy(d, s, 8);
    std::memcpy(d + len - 8, s + len - 8, 8);
  } else if (len >= 4) {
    std::memcpy(d, s, 4);
    std::memcpy(d + len - 4, s + len - 4, 4);
  } else if (len >= 2) {
    std::memcpy(d, s, 2);
    std::memcpy(d + len - 2, s + len - 2, 2);
  } else if (len == 1) {
    *d = *s;
  }
}

}  // namespace internal
}  // namespace NM_CALC

#endif  // NMCALC_INTERNAL_COPY_SHORT_H
