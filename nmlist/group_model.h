// One group of nmlist's listing as the kind table numbers it, with what word
// parsing and byte sizes need beside: the kind table counts, ranks and
// unranks selections but has no entry for which sequences are selections, so
// this is said once here, on two axes that tell the six kinds apart.
//
//   group_model g;
//   if (!model_of({true, 2, {"a", "bb", "a"}, "MP"}, &g, &why)) fail(why);
//   // g.units: "a" (2 copies), "bb" (1); g.layer.count(): 3 ("a a", "a bb", "bb a")
#ifndef NMLIST_GROUP_MODEL_H
#define NMLIST_GROUP_MODEL_H

#include <cstddef>
#include <string>
#include <vector>

#include "nmcalc/product.h"
#include "nmcalc/text.h"

namespace nmlist {

struct group_model {
  NM_CALC::group layer;  // the group as the kind table numbers it
  int m = 0;
  // Rows of C, R and MC hold their units in listing order; P, T and MP in any order.
  bool ascending = false;
  // What a selection is made of, in listing order: the elements (P, C, R, T)
  // or the distinct elements (MP, MC, equal texts being one).
  struct unit {
    std::size_t text = 0;                // the element whose text it is
    std::size_t bytes = 0;               // its text's length
    int copies = 1;                      // how often one selection may hold it
    NM_CALC::internal::index_t row = 0;  // as the kind's rows hold it
  };
  std::vector<unit> units;
  bool unlimited = false;  // R, T: any unit any number of times
  // A group of several sizes: one model per size that has selections, in order.
  std::vector<group_model> parts;
  // S: every selection is the whole group, whole_bytes long without its
  // separators, which m counts (n elements and m - 1 block separators); no
  // units, and no word parses as it.
  bool whole = false;
  std::size_t whole_bytes = 0;
};

// The kind table's number of g's kind (text_group::kind_number), or -1.
int kind_number_of(const NM_CALC::text_group& g);
// The element classes the multiset kinds take (empty for the others).
std::vector<NM_CALC::internal::index_t> classes_of(const NM_CALC::text_group& g);
// False with *why when the kind table refuses the group (past 64 bits included).
bool model_of(const NM_CALC::text_group& g, group_model* out, std::string* why);

// The unit in a row's entry (an element index, or an MP/MC first position).
std::size_t unit_of_row(const group_model& g, NM_CALC::internal::index_t entry);

}  // namespace nmlist

#endif  // NMLIST_GROUP_MODEL_H
