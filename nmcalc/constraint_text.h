// Lines that differ only in their last element, written a block at a time:
// a filtered listing's rows that share a prefix (its head) take the last
// position's elements a prefix allows, a subset in index order. The block is
// the run renderer's template (nmcalc/internal/text_runs.h) over a table of
// the head's bytes and the allowed elements' bytes packed in order, so the
// first k lines of the template are the lines of any k allowed elements.
// When the prefix allows them all the table's elements stay as they were and
// only the head changes: the block is the unfiltered one.
//
//   NM_CALC::last_element_lines w;
//   if (w.plan(3, {"a", "b", "c"})) {         // lines "xy-a\n", "xy-b\n", ...
//     w.set_head("xy-");
//     const unsigned short allowed[] = {0, 2};
//     char* end = w.put(allowed, 0, 2, false, out);  // "xy-a\nxy-c\n"
//   }
#ifndef NMCALC_CONSTRAINT_TEXT_H
#define NMCALC_CONSTRAINT_TEXT_H

#include <cstddef>
#include <string>
#include <vector>

#include "nmcalc/internal/text_runs.h"

namespace NM_CALC {

class last_element_lines {
 public:
  // Bytes past put()'s end that it may write.
  static constexpr std::size_t slack = internal::kTextSlack;
  // Bytes set_head() may read from its head, however short.
  static constexpr std::size_t kHeadCopy = 32;

  // Lines of `head` bytes, one of `last` (all of one length) and '\n'. False
  // when they are of different lengths, or too few of them fit the table
  // for blocks to pay.
  bool plan(std::size_t head, const std::vector<std::string>& last);
  // The head's bytes for the lines put next (kHeadCopy bytes of it readable).
  void set_head(const char* head);
  // The lines for the elements choices[from, to) into out; `whole` says
  // choices are every index 0, 1, ... in order. Returns the end.
  char* put(const unsigned short* choices, std::size_t from, std::size_t to, bool whole, char* out);
  std::size_t line() const { return runs_.line; }

 private:
  internal::tail_runs runs_;
  unsigned char table_[internal::tail_runs::kMaxTable + kHeadCopy] = {};
  std::vector<char> bytes_;  // the elements' bytes, one after the other
  std::size_t head_ = 0;
  std::size_t elem_ = 0;
  std::size_t slots_ = 0;                      // elements per block
  std::size_t holds_whole_ = ~std::size_t{0};  // the table holds elements [this, this + slots_) of all
};

}  // namespace NM_CALC

#endif  // NMCALC_CONSTRAINT_TEXT_H
