// The command line of nmlist: options and groups, parsed strictly.
#ifndef NMLIST_ARGS_H
#define NMLIST_ARGS_H

#include <functional>
#include <string>
#include <vector>

#include "nmcalc/text.h"

namespace nmlist {

struct options {
  std::vector<NM_CALC::text_group> groups;
  std::string separator = " ";
  std::string output;  // empty: standard output
  unsigned long long skip = 0;
  unsigned long long limit = 0;
  bool has_limit = false;
  unsigned long long split_lines = 0;  // 0: one file
  int threads = 1;
  bool count = false;
  bool resume = false;
  bool quiet = false;
  bool help = false;
  bool version = false;
};

// Reads a whole file into *content; false with *error saying why.
using file_reader = std::function<bool(const std::string& path, std::string* content, std::string* error)>;
bool read_file(const std::string& path, std::string* content, std::string* error);

// False with *error naming the argument at fault. Reads @FILE element lists
// through read.
bool parse_args(int argc, const char* const* argv, options* out, std::string* error,
                const file_reader& read = read_file);

// text with its control characters escaped (\n, \r, \t, \xHH), so that a
// message quoting an argument stays on one line.
std::string one_line(const std::string& text);

// Digits only, no sign, no wrap past 64 bits.
bool parse_number(const std::string& text, unsigned long long* out);

extern const char* const usage_text;

}  // namespace nmlist

#endif  // NMLIST_ARGS_H
