// The bytes of a group's first selections, without listing them: the digits
// of selection q (its unrank by the kind table) split the selections before
// it into blocks of one prefix, and each block's count and bytes follow from
// its completions (what units are left and how often each may still come).
#ifndef NMLIST_ROW_BYTES_H
#define NMLIST_ROW_BYTES_H

#include "group_model.h"

namespace nmlist {

__extension__ using u128 = unsigned __int128;

// The element bytes (separators and line ends aside) of selections 0 ... q - 1
// of g, for q up to its count.
u128 selection_bytes(const group_model& g, unsigned long long q);
// The same with the separators (sep bytes each) between each selection's
// elements; a group of several sizes sums its sizes' in turn.
u128 selection_text_bytes(const group_model& g, unsigned long long q, std::size_t sep);

}  // namespace nmlist

#endif  // NMLIST_ROW_BYTES_H
