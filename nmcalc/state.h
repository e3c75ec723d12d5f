// The ground of NM_CALC: the caller-held states of the enumerators, the
// counting functions and the enumerator pairs over them, and the element
// limit. Every other header of the library stands on this one, which includes
// nothing of the library, so no header includes one above it:
//
//   state.h  <-  rank.h, kinds.h, internal/kinds_math.h, kinds/*.h
//            <-  internal/selection.h (the kind table)
//            <-  nmcalc.h (nmserial)  <-  wide.h  <-  parallel.h, text.h
#ifndef NMCALC_STATE_H
#define NMCALC_STATE_H

#include <vector>

namespace NM_CALC {

// Element indices are 16 bits wide: a group or a state covers at most this
// many elements.
constexpr int kMaxElements = 65536;

// Progress of a mixed-radix listing, held by the caller. Fresh while vec_init is
// empty; to list again, empty both vectors and set depth 0, finished false.
struct tag_FOR_State {
  std::vector<unsigned long long> vec_digit;  // digits of the current tuple
  std::vector<unsigned long long> vec_init;   // start marker: one 0 once started
  int depth = 0;                              // leading positions filled; -1 when exhausted
  bool finished = false;
};

// Progress of a permutation or combination listing, held by the caller. Fresh
// while vec_used is empty; to list again, empty both vectors (depth 0, finished false).
struct tag_NM_State {
  std::vector<unsigned short> vec_index;  // element index per position of the selection
  std::vector<unsigned short> vec_used;   // per element: 1 while a filled position holds it
  int depth = 0;                          // leading positions filled; -1 when exhausted
  bool finished = false;
  int part = 0;  // a group of several sizes (internal/ranged.h): its sizes listed before the current one
};

// Counts modulo 2^64. cnm_total is exact modulo 2^64 for 0 <= m <= n; for a
// negative n it divides the wrapped falling product by 1, 2, ..., m in turn.
unsigned long long fnm_total(int const* radix, int count);
unsigned long long pnm_total(int n, int m);
unsigned long long cnm_total(int n, int m);

// Enumerator pairs over a caller-held state: tuples over mixed radices (digit i
// below radix[i], the last digit fastest), permutations and combinations of m out
// of n elements in lexicographic order. A call counts at most limit results
// (limit <= 0: all that remain) and returns how many it counted. Begin functions
// append one row per result to block; next functions overwrite rows 0, 1, ... in
// place and allocate nothing. Permutation and tuple calls stop with the state on
// the next result; a combination call that stops at its limit also writes that
// next result as row `limit`, a look-ahead that the following call writes again
// as its row 0. After the call that lists the last result every call returns 0
// (n = 0 keeps a state fresh: each call lists the one empty selection again).
int fnm(unsigned long long const* radix, int count, std::vector<std::vector<unsigned long long>>& block,
        tag_FOR_State* state, int limit);
int fnm_next(unsigned long long const* radix, int count, std::vector<std::vector<unsigned long long>>& block,
             tag_FOR_State* state, int limit);
int pnm(int n, int m, std::vector<std::vector<unsigned short>>& block, tag_NM_State* state, int limit);
int pnm_next(int n, int m, std::vector<std::vector<unsigned short>>& block, tag_NM_State* state, int limit);
int cnm(int n, int m, std::vector<std::vector<unsigned short>>& block, tag_NM_State* state, int limit);
int cnm_next(int n, int m, std::vector<std::vector<unsigned short>>& block, tag_NM_State* state, int limit);

// What each call outside the contract gets.
//
// The enumerators (fnm, pnm, cnm and their next functions) return 0 and leave
// block and state as they were for
//  - a negative m or count, m > n for permutations, n > 65536, n = 0 with m > 0
//    (m > n >= 1 for combinations is in the contract: no selection, the state
//    ends finished);
//  - a fresh state with leftovers in its working vector;
//  - a started state whose vector sizes do not match n, m or count;
//  - a started, unfinished state that no listing leaves: depth outside 0 ...
//    width; in a filled position an index at or above n, a repeated index
//    (permutations), indices that do not ascend or lie past the last value
//    from which the combination can still be completed (combinations), or a
//    digit not below its radix (tuples); flags other than exactly 1 for the
//    elements of the filled positions and 0 for all others. The check runs once
//    per call, before anything is written.
// A radix of 0, like 1, leaves its position the one digit value 0: radices
// (3, 0, 2) list six tuples, though fnm_total counts 0 for them. A next call whose block
// has too few rows, or a row shorter than the width, stops there; the state
// stands on the result it could not write.

}  // namespace NM_CALC

#endif  // NMCALC_STATE_H
