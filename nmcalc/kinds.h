// Four more kinds of selection of m beside P and C, each with an exact count,
// a block-wise resumable listing over a caller-held tag_NM_State, seek, rank
// and unrank:
//   rnm   R  combinations with repetition of n elements, ascending rows with
//            repeats, the order of itertools.combinations_with_replacement;
//            C(n + m - 1, m) of them;
//   tnm   T  tuples with repetition, itertools.product(range(n), repeat=m); n^m;
//   mpnm  MP distinct permutations of a multiset;
//   mcnm  MC distinct combinations of a multiset, ascending rows.
// A multiset is given by mult: n distinct elements 0 ... n-1, element v
// present mult[v] times (1 ... 65535; 65536 for n = 1). Its rows hold distinct-element indices
// and come in lexicographic order, so with the distinct elements numbered in
// order of their first occurrence this is the order of those positions; with
// every mult 1, mpnm lists what pnm lists and mcnm what cnm lists.
//
// Listing: the same block protocol as pnm (nmcalc.h): a call counts at most
// limit rows (limit <= 0: all that remain); begin functions append one row per
// selection, next functions overwrite rows 0, 1, ... and allocate nothing (a
// next call short of rows, or of a row's width, stops there, the state on the
// selection it could not write). Every row written is counted: there is no
// look-ahead row. Between calls a state stands on its next selection. m
// larger than the elements can give (m > 0 with n = 0, m above the
// multiset's size) is no selection: the first call writes nothing, returns 0
// and leaves the state finished; m = 0 is one empty selection. Calls outside
// the contract (n or m outside 0 ... 65536, a multiplicity outside 1 ...
// 65535 (65536 for n = 1), a state not made for these arguments or edited into one no listing
// leaves) return 0 and touch nothing.
//
// State: vec_index holds the m positions of the selection; vec_used is the
// start marker (one 0) and, for mpnm only, followed by the copies of each
// element still free. A fresh state has both vectors empty; depth is m while
// a selection stands in the state, -1 once finished.
//
// Counts are false where the count does not fit in 64 bits (or for arguments
// outside the contract). Seek, rank and unrank number the rows from 0 in
// listing order and are false for k not below the count or a selection that
// is none of that kind; seek leaves the state a listing leaves in front of
// row k. R and T: O(n + m); MC: O(n * min(m, size - m)); MP: O(m * n) when m
// is the multiset's size, else, with w the smaller of m and the copies of
// all elements but one of the most copies, O(n * w * w) to start, O(n + w *
// d) per position for the d distinct numbers of copies left among the
// elements it passes, and O(w * w) more per position taking another element
// than that one.
//
//   int mult[] = {4, 1, 4, 2};  // "mississippi": m, i, s, p by first occurrence
//   unsigned long long total = 0;
//   NM_CALC::mpnm_count(mult, 4, 11, &total);  // 34650
// Three more families, listed and numbered the same way (rows of element
// indices, the block protocol above, seek, rank and unrank from 0 in listing
// order):
//   dnm   D  derangements: m-permutations of n elements (m <= n) where no
//            position i holds element i, itertools.permutations filtered;
//   icnm  IC compositions of the integer n into m positive parts, in
//            lexicographic order; index v stands for the part v + 1;
//   ipnm  IP partitions of n into m positive parts, largest part first, in
//            lexicographic order of those sequences; index v is part v + 1.
//   snm   S  set partitions of n elements into m nonempty blocks, each row
//            n wide: element i's block number, blocks numbered by first
//            element (restricted growth strings), in lexicographic order;
//            a library kind only, not a group kind of nmserial.
// IC, IP and S list no row for m > n, and one empty row for n = m = 0. ipnm's
// seek, rank and unrank make the (n + 1) (m + 1) (n - m + 2) counts they read
// on each call; the kind table (kind number 8) makes them once per group.
//
//   unsigned long long k = 0;
//   const unsigned short sel[] = {1, 0, 3, 2};  // b a d c
//   NM_CALC::dnm_rank(4, 4, sel, &k);  // 0, the first of 9 derangements
#ifndef NMCALC_KINDS_H
#define NMCALC_KINDS_H

#include <vector>

#include "nmcalc/state.h"

namespace NM_CALC {

bool rnm_count(int n, int m, unsigned long long* out);
bool tnm_count(int n, int m, unsigned long long* out);
bool mpnm_count(int const* mult, int n, int m, unsigned long long* out);
bool mcnm_count(int const* mult, int n, int m, unsigned long long* out);

int rnm(int n, int m, std::vector<std::vector<unsigned short>>& block, tag_NM_State* state, int limit);
int rnm_next(int n, int m, std::vector<std::vector<unsigned short>>& block, tag_NM_State* state, int limit);
int tnm(int n, int m, std::vector<std::vector<unsigned short>>& block, tag_NM_State* state, int limit);
int tnm_next(int n, int m, std::vector<std::vector<unsigned short>>& block, tag_NM_State* state, int limit);
int mpnm(int const* mult, int n, int m, std::vector<std::vector<unsigned short>>& block, tag_NM_State* state,
         int limit);
int mpnm_next(int const* mult, int n, int m, std::vector<std::vector<unsigned short>>& block, tag_NM_State* state,
              int limit);
int mcnm(int const* mult, int n, int m, std::vector<std::vector<unsigned short>>& block, tag_NM_State* state,
         int limit);
int mcnm_next(int const* mult, int n, int m, std::vector<std::vector<unsigned short>>& block, tag_NM_State* state,
              int limit);

bool rnm_seek(int n, int m, unsigned long long k, tag_NM_State* state);
bool tnm_seek(int n, int m, unsigned long long k, tag_NM_State* state);
bool mpnm_seek(int const* mult, int n, int m, unsigned long long k, tag_NM_State* state);
bool mcnm_seek(int const* mult, int n, int m, unsigned long long k, tag_NM_State* state);

bool rnm_unrank(int n, int m, unsigned long long k, unsigned short* sel);
bool tnm_unrank(int n, int m, unsigned long long k, unsigned short* sel);
bool mpnm_unrank(int const* mult, int n, int m, unsigned long long k, unsigned short* sel);
bool mcnm_unrank(int const* mult, int n, int m, unsigned long long k, unsigned short* sel);

bool rnm_rank(int n, int m, const unsigned short* sel, unsigned long long* k);
bool tnm_rank(int n, int m, const unsigned short* sel, unsigned long long* k);
bool mpnm_rank(int const* mult, int n, int m, const unsigned short* sel, unsigned long long* k);
bool mcnm_rank(int const* mult, int n, int m, const unsigned short* sel, unsigned long long* k);

bool dnm_count(int n, int m, unsigned long long* out);
bool icnm_count(int n, int m, unsigned long long* out);
bool ipnm_count(int n, int m, unsigned long long* out);
int dnm(int n, int m, std::vector<std::vector<unsigned short>>& block, tag_NM_State* state, int limit);
int dnm_next(int n, int m, std::vector<std::vector<unsigned short>>& block, tag_NM_State* state, int limit);
int icnm(int n, int m, std::vector<std::vector<unsigned short>>& block, tag_NM_State* state, int limit);
int icnm_next(int n, int m, std::vector<std::vector<unsigned short>>& block, tag_NM_State* state, int limit);
int ipnm(int n, int m, std::vector<std::vector<unsigned short>>& block, tag_NM_State* state, int limit);
int ipnm_next(int n, int m, std::vector<std::vector<unsigned short>>& block, tag_NM_State* state, int limit);
bool dnm_seek(int n, int m, unsigned long long k, tag_NM_State* state);
bool icnm_seek(int n, int m, unsigned long long k, tag_NM_State* state);
bool ipnm_seek(int n, int m, unsigned long long k, tag_NM_State* state);
bool dnm_unrank(int n, int m, unsigned long long k, unsigned short* sel);
bool icnm_unrank(int n, int m, unsigned long long k, unsigned short* sel);
bool ipnm_unrank(int n, int m, unsigned long long k, unsigned short* sel);
bool dnm_rank(int n, int m, const unsigned short* sel, unsigned long long* k);
bool icnm_rank(int n, int m, const unsigned short* sel, unsigned long long* k);
bool ipnm_rank(int n, int m, const unsigned short* sel, unsigned long long* k);

bool snm_count(int n, int m, unsigned long long* out);
int snm(int n, int m, std::vector<std::vector<unsigned short>>& block, tag_NM_State* state, int limit);
int snm_next(int n, int m, std::vector<std::vector<unsigned short>>& block, tag_NM_State* state, int limit);
bool snm_seek(int n, int m, unsigned long long k, tag_NM_State* state);
bool snm_unrank(int n, int m, unsigned long long k, unsigned short* sel);
bool snm_rank(int n, int m, const unsigned short* sel, unsigned long long* k);

}  // namespace NM_CALC

#endif  // NMCALC_KINDS_H
