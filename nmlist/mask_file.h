// hashcat's mask files (.hcmask) and charset files (.hcchr). A mask file
// line is up to eight custom charsets and then the mask, separated by
// commas; "\," is a comma, "\\" a backslash, "\#" a '#'; lines that start
// with '#' and empty lines are skipped; a charset field that ends in .hcchr
// is the bytes of that file (as given, else beside the mask file).
//
//   nmlist::mask_file_lines lines;
//   std::string why;
//   if (!nmlist::parse_mask_file("x.hcmask", "?l?d,?1?1\n?d?d\n", {}, nmlist::read_file, &lines, &why)) fail(why);
//   nmlist::mask_request r;
//   lines.request(0, {}, &r);  // r.custom[0] "?l?d", r.mask "?1?1"; lines.positions(1) == 2
#ifndef NMLIST_MASK_FILE_H
#define NMLIST_MASK_FILE_H

#include <cstddef>
#include <string>
#include <vector>

#include "args.h"
#include "mask.h"

namespace nmlist {

// The masks of text, the bytes of the mask file path, each checked by
// parse_mask; charsets a line does not give are base's. False with *error
// "PATH:LINE:COLUMN: why" for the first bad line.
bool parse_mask_file(const std::string& path, std::string text, const mask_request& base, const file_reader& read,
                     mask_file_lines* out, std::string* error);

// When value ends in .hcchr and read reads it: *bytes gets the file's bytes
// without the line ends after them, as hashcat reads a charset file.
bool read_charset_file(const std::string& value, const file_reader& read, std::string* bytes);

}  // namespace nmlist

#endif  // NMLIST_MASK_FILE_H
