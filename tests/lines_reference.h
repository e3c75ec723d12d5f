// The product as nmserial<std::string> lists it, each row's elements joined by
// a separator and ended by a line end: the reference for text listings.
#ifndef NMCALC_TESTS_LINES_REFERENCE_H
#define NMCALC_TESTS_LINES_REFERENCE_H

#include <cstddef>
#include <string>
#include <vector>

#include "nmcalc/nmcalc.h"
#include "nmcalc/text.h"

namespace lines_ref {

inline std::string listing(const std::vector<NM_CALC::text_group>& groups, const std::string& sep) {
  using Serial = NM_CALC::nmserial<std::string>;
  Serial s;
  for (const auto& g : groups) {
    s.vec_groups.push_back(g.elements);
    s.group_m.push_back(g.m);
    const int kind = g.kind.empty()
                         ? (g.ordered ? Serial::FUNC_PNM : Serial::FUNC_CNM)
                         : static_cast<int>(std::string("PCRTMM").find(g.kind[0])) + (g.kind == "MC" ? 1 : 0);
    s.group_type.push_back(static_cast<Serial::enum_function>(kind));
  }
  s.serial_batch = 4096;
  std::vector<std::vector<std::string>> rows;
  std::string out;
  s.serial_nm_begin(rows);
  for (int n = static_cast<int>(rows.size()); n > 0; n = s.serial_nm_next(rows)) {
    for (int r = 0; r < n; ++r) {
      const std::vector<std::string>& row = rows[static_cast<std::size_t>(r)];
      for (std::size_t j = 0; j < row.size(); ++j) {
        if (j > 0) out += sep;
        out += row[j];
      }
      out += '\n';
    }
  }
  return out;
}

// Offsets of the line starts, and the end as the last entry.
inline std::vector<std::size_t> line_starts(const std::string& text) {
  std::vector<std::size_t> starts{0};
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\n') starts.push_back(i + 1);
  }
  return starts;
}

}  // namespace lines_ref

#endif  // NMCALC_TESTS_LINES_REFERENCE_H
