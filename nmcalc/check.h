// Configuration checks of nmserial that hold in every build, NDEBUG included.
#ifndef NMCALC_CHECK_H
#define NMCALC_CHECK_H

#include <cstdio>
#include <cstdlib>

#if defined(__GLIBC__)
// glibc's reporter, declared as <assert.h> declares it; that header leaves it
// out under NDEBUG.
// NOLINTNEXTLINE(bugprone-reserved-identifier): the C library's own name
extern "C" void __assert_fail(const char* assertion, const char* file, unsigned int line, const char* function) noexcept
    __attribute__((__noreturn__));
#endif

namespace NM_CALC {
namespace detail {

// Prints what the standard assert prints for a failed condition, then aborts.
[[noreturn]] inline void check_failed(const char* condition, const char* file, unsigned int line,
                                      const char* function) {
#if defined(__GLIBC__)
  __assert_fail(condition, file, line, function);
#else
  std::fprintf(stderr, "%s:%u: %s: Assertion `%s' failed.\n", file, line, function, condition);
  std::fflush(stderr);
  std::abort();
#endif
}

}  // namespace detail
}  // namespace NM_CALC

#if defined(__GNUC__)
#define NMCALC_CHECK_FUNCTION __extension__ __PRETTY_FUNCTION__
#else
#define NMCALC_CHECK_FUNCTION __func__
#endif

// Like assert(cond), but never compiled out.
#define NMCALC_CHECK(cond)           \
  (static_cast<bool>(cond) ? void(0) \
                           : ::NM_CALC::detail::check_failed(#cond, __FILE__, __LINE__, NMCALC_CHECK_FUNCTION))

#endif  // NMCALC_CHECK_H
