// Random access to the listings of nmcalc.h: exact counts that say when they
// do not fit in 64 bits, positioning a state on any result, and the number of
// a selection or tuple and back. Numbers count from 0 in listing order.
#ifndef NMCALC_RANK_H
#define NMCALC_RANK_H

#include "nmcalc/state.h"

namespace NM_CALC {

// Exact counts of what the listings list: false (and *out untouched) when the
// true count does not fit in 64 bits or the arguments are outside the
// enumerators' contract. fnm_count counts a radix of 0 as one value, as the
// listing does; fnm_total counts it 0.
bool pnm_count(int n, int m, unsigned long long* out);
bool cnm_count(int n, int m, unsigned long long* out);
bool fnm_count(unsigned long long const* radix, int count, unsigned long long* out);

// Positions a state, fresh or started, on result k: the begin or next calls
// that follow list exactly what a listing from the start lists from result k
// on, and the state equals the one such a listing leaves in front of k. False,
// state untouched: k not below the count, or arguments outside the contract.
// The tuple functions count as the listing does (a radix of 0 is one value)
// but need no count that fits: only k, and for fnm_rank the result, must fit
// in 64 bits. O(m + n) for a seek, rank or unrank
// (O(m^2) for permutations, where m <= 20 whenever the count fits).
bool fnm_seek(unsigned long long const* radix, int count, unsigned long long k, tag_FOR_State* state);
bool pnm_seek(int n, int m, unsigned long long k, tag_NM_State* state);
bool cnm_seek(int n, int m, unsigned long long k, tag_NM_State* state);

// Result k as m element indices (or count digits); false when k is not below the count.
bool pnm_unrank(int n, int m, unsigned long long k, unsigned short* sel);
bool cnm_unrank(int n, int m, unsigned long long k, unsigned short* sel);
bool fnm_unrank(unsigned long long const* radix, int count, unsigned long long k, unsigned long long* digits);

// The number of a selection or tuple; false when it is not one of that kind.
bool pnm_rank(int n, int m, const unsigned short* sel, unsigned long long* k);
bool cnm_rank(int n, int m, const unsigned short* sel, unsigned long long* k);
bool fnm_rank(unsigned long long const* radix, int count, const unsigned long long* digits, unsigned long long* k);

}  // namespace NM_CALC

#endif  // NMCALC_RANK_H
