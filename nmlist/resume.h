// What of an existing file --resume may keep: the file must be the listing's
// own bytes, checked in full, up to its last complete row.
#ifndef NMLIST_RESUME_H
#define NMLIST_RESUME_H

#include <string>

#include "nmcalc/text.h"

namespace nmlist {

// A file that is not a prefix of the rows it is to get; exit status 2.
struct resume_refused {
  std::string message;
};

struct resume_point {
  unsigned long long rows = 0;   // complete rows kept
  unsigned long long bytes = 0;  // their bytes; anything after them is written again
};

// Compares path against rows [first, first + rows) as lister lists them and
// returns what may be kept; a missing file keeps nothing. Throws
// resume_refused naming the first byte that differs, or io_error. Reads the
// file only.
resume_point check_resume(const std::string& path, const NM_CALC::text_lister& lister, unsigned long long first,
                          unsigned long long rows);

// The numbered files base.DIGITS in base's directory that are not among the
// `count` names base.NN (NN zero-padded to width) of this run: the first one
// found, or "" when there is none.
std::string stray_part(const std::string& base, unsigned long long count, std::size_t width);

}  // namespace nmlist

#endif  // NMLIST_RESUME_H
