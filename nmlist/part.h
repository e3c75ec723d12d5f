// Shares of a listing: what each of N processes lists, the ranks of an mpirun
// job or the N runs of --part K/N, by one rule.
#ifndef NMLIST_PART_H
#define NMLIST_PART_H

#include <cstddef>
#include <string>

#include "nmcalc/wide.h"

namespace nmlist {

// Share i of `shares` holds items [share(n, i, shares), share(n, i + 1, shares))
// of n (rows, or --split-lines files): floor(n * i / shares), for i <= shares.
NM_CALC::row128 share(NM_CALC::row128 n, NM_CALC::row128 i, NM_CALC::row128 shares);
inline unsigned long long share(unsigned long long n, unsigned long long i, unsigned long long shares) {
  return static_cast<unsigned long long>(share(NM_CALC::row128{n}, NM_CALC::row128{i}, NM_CALC::row128{shares}));
}

// What share `index` of `shares` writes of `rows` rows: with `per` > 0 the
// --split-lines files [lo, hi) of `files`, numbered `width` digits wide, each
// of `per` rows but the last; else rows [lo, hi). `rows` counts its rows either way.
struct file_share {
  NM_CALC::row128 files = 0;
  std::size_t width = 0;
  NM_CALC::row128 lo = 0;
  NM_CALC::row128 hi = 0;
  NM_CALC::row128 rows = 0;
};
file_share share_files(NM_CALC::row128 rows, NM_CALC::row128 per, NM_CALC::row128 index, NM_CALC::row128 shares);

// base.N with N zero-padded to width: a part's or a rank's file.
std::string numbered(const std::string& base, NM_CALC::row128 n, std::size_t width);

// --part K/N: 1 <= K <= N < 2^64; *index is K - 1.
bool parse_part(const std::string& text, unsigned long long* index, unsigned long long* count);

}  // namespace nmlist

#endif  // NMLIST_PART_H
