// The standard assertion diagnostic of a failed nmserial check, as a death test regex.
#ifndef NMCALC_TESTS_CHECK_DIAGNOSTIC_H
#define NMCALC_TESTS_CHECK_DIAGNOSTIC_H

#include <cstring>
#include <string>

namespace nmcalc_test {

inline std::string ere_literal(const std::string& text) {
  std::string out;
  for (char ch : text) {
    if (std::strchr(".[]{}()\\*+?^$|", ch) != nullptr) out += '\\';
    out += ch;
  }
  return out;
}

// Header and line (any line when line is 0), the function, the condition text.
inline std::string check_diagnostic(int line, const std::string& condition) {
  const std::string at = line > 0 ? std::to_string(line) : "[0-9]+";
  return "nmcalc/nmcalc\\.h:" + at + ": .*NM_CALC::nmserial<.*>::serial_nm_begin\\(.*Assertion `" +
         ere_literal(condition) + "' failed";
}

}  // namespace nmcalc_test

#endif  // NMCALC_TESTS_CHECK_DIAGNOSTIC_H
