// A start or stop word read back into a row: the word splits into the row's
// elements and separators, each group's part is a selection of its kind, and
// of the rows that read as the word the first one is taken.
//
// The search goes position by position, each group's units tried in listing
// order, so the first split found is the first row. It remembers the splits
// that failed: by (position, byte offset) for T; for sorted kinds (C, R, MC)
// with the last unit taken and its copies, where a failure from one unit holds
// for every later one; for P and MP with the copies taken of each text, as
// equal texts are interchangeable. The first two are polynomial in the word's
// length; P and MP are bounded by their group's positions (at most 20 for P
// below 2^64 selections) and cut where the rest of the word cannot be read.
#ifndef NMLIST_WORD_PARSE_H
#define NMLIST_WORD_PARSE_H

#include <string>
#include <vector>

#include "group_model.h"

namespace nmlist {

// The first row that reads as word, as its groups' row entries one group
// after the other; false when no row does.
bool parse_word(const std::vector<NM_CALC::text_group>& groups, const std::vector<group_model>& models,
                const std::string& separator, const std::string& word, std::vector<NM_CALC::internal::index_t>* row);

}  // namespace nmlist

#endif  // NMLIST_WORD_PARSE_H
