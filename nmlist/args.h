// The command line of nmlist: options and groups, parsed strictly.
#ifndef NMLIST_ARGS_H
#define NMLIST_ARGS_H

#include <functional>
#include <string>
#include <vector>

#include "constraint_options.h"
#include "listing.h"
#include "mask.h"
#include "nmcalc/text.h"
#include "nmcalc/wide.h"

namespace nmlist {

struct options {
  std::vector<NM_CALC::text_group> groups;
  std::vector<std::string> group_args;  // each group as given, for messages
  std::string separator = " ";
  std::string block_separator = "|";  // between a set partition's blocks (--block-sep)
  std::string output;                 // empty: standard output
  unsigned long long skip = 0;
  unsigned long long limit = 0;
  bool has_limit = false;
  // --skip and --limit as given, up to 2^128 - 1; skip and limit above hold
  // them when they fit in 64 bits (the ordered listing takes no more).
  NM_CALC::row128 skip_wide = 0;
  NM_CALC::row128 limit_wide = 0;
  bool has_sample = false;
  unsigned long long sample = 0;
  bool has_seed = false;
  unsigned long long seed = 0;
  bool has_shuffle = false;
  unsigned long long shuffle_seed = 0;
  unsigned long long split_lines = 0;  // 0: one file
  int threads = 1;
  bool count = false;
  bool resume = false;
  // --part K/N: share part_index (K - 1) of part_count (part.h); none when part_count is 0.
  unsigned long long part_index = 0;
  unsigned long long part_count = 0;
  bool no_space_check = false;  // write even where the listing is larger than the free space
  bool quiet = false;
  bool skip_blank = false;  // @FILEs: drop empty lines instead of refusing them
  bool help = false;
  bool version = false;

  // Wordlist options: a mask in place of groups, its lengths, start and stop
  // words, the size up front, compressed output.
  bool has_mask = false;
  mask_request mask;
  // hashcat's mask file (--mask-file, or a .hcmask given to --mask): its lines in place of mask.
  std::string mask_file;
  mask_file_lines mask_lines;
  std::size_t mask_at = 0;         // groups before the mask: a mask beside groups is one product with them
  bool increment_inverse = false;  // -i lengths grow from the mask's right end
  bool has_separator = false;
  unsigned increment_min = 0;  // 0: the mask's full length only
  unsigned increment_max = 0;
  bool has_start = false;
  std::string start_at;
  bool has_stop = false;
  std::string stop_at;
  bool size = false;
  std::string compress;            // empty, "gzip" or "zstd"
  int level = -1;                  // -1: the compressor's default
  constraint_request constraints;  // --seq-max, --max-run, --require, ...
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

// The products to list one after the other: the groups, or the mask's lengths.
// An increment past the mask's length is cut to it, as maskprocessor does;
// *note then says so (empty otherwise).
bool build_products(const options& opt, std::vector<std::vector<NM_CALC::text_group>>* out, std::string* error,
                    std::string* note);

// The lengths -i lists of a mask of len positions, cut to it.
void mask_lengths(const options& opt, std::size_t len, std::size_t* lo, std::size_t* hi);
// How many products build_products makes (mask_file_parts for a mask file), without making them.
std::size_t mask_product_count(const options& opt);
// The products of one mask's positions for lengths lo..hi beside opt.groups, onto *out.
void mask_products(const options& opt, mask_positions positions, std::size_t lo, std::size_t hi,
                   std::vector<std::vector<NM_CALC::text_group>>* out);

// The rows of a mask file's listing (opt.mask_lines), without listing it;
// false past 2^128 - 1.
bool mask_file_rows(const options& opt, NM_CALC::row128* rows, std::string* error);

// The products of a mask file's listing (opt.mask_lines), counted from the
// lines' sizes, each making its groups when listed; opt must outlive them.
bool mask_file_parts(const options& opt, std::vector<listing::part>* out, std::string* error);

// Digits only, no sign, no wrap past 64 bits.
bool parse_number(const std::string& text, unsigned long long* out);

extern const char* const usage_text;

}  // namespace nmlist

#endif  // NMLIST_ARGS_H
