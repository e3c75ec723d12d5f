// Shares of a listing: what each of N processes lists, the ranks of an mpirun
// job or the N runs of --part K/N, by one rule.
#ifndef NMLIST_PART_H
#define NMLIST_PART_H

#include <string>

#include "nmcalc/wide.h"

namespace nmlist {

// Share i of `shares` holds items [share(n, i, shares), share(n, i + 1, shares))
// of n (rows, or --split-lines files): floor(n * i / shares), for i <= shares.
NM_CALC::row128 share(NM_CALC::row128 n, NM_CALC::row128 i, NM_CALC::row128 shares);
inline unsigned long long share(unsigned long long n, unsigned long long i, unsigned long long shares) {
  return static_cast<unsigned long long>(share(NM_CALC::row128{n}, NM_CALC::row128{i}, NM_CALC::row128{shares}));
}

// --part K/N: 1 <= K <= N < 2^64; *index is K - 1.
bool parse_part(const std::string& text, unsigned long long* index, unsigned long long* count);

}  // namespace nmlist

#endif  // NMLIST_PART_H
