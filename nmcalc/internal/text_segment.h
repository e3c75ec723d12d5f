// One group of a text listing: its selections, read through the selection
// layer, formatted as text a block at a time (text_lister, nmcalc/text.h).
#ifndef NMCALC_INTERNAL_TEXT_SEGMENT_H
#define NMCALC_INTERNAL_TEXT_SEGMENT_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "nmcalc/internal/selection.h"

namespace NM_CALC {
namespace internal {

struct tail_runs;  // nmcalc/internal/text_runs.h

// Bytes past a text's end that the fixed-size copies may write.
constexpr std::size_t kTextSlack = 32;

// One group's selections as text, a block of consecutive selections at a
// time: entry i of the block is selection first + i, its text
// text[off[i], off[i + 1]), ended by the separator or the line end. A
// merged tail holds every row of several small trailing groups.
struct text_segment {
  bool repeats = false;  // an element may stand in several places of a selection
  int n = 0;
  int m = 0;  // indices per selection (the layer's width)
  // A set partition's blocks (m of S), 0 for other kinds: its n indices are
  // block numbers, written block by block with block_piece between blocks.
  int blocks = 0;
  std::string block_piece;
  std::vector<unsigned short> order;  // scratch: the elements in block order, then per-block starts
  std::vector<std::string> elements;
  std::string separator;
  std::string suffix;
  unsigned long long total = 0;
  unsigned long long block = 0;  // most entries formatted at a time
  unsigned long long first = 0;
  unsigned long long len = 0;
  std::vector<char> text;  // text_size bytes once loaded: a copy of an unloaded lister is cheap
  std::size_t text_size = 0;
  std::vector<std::uint32_t> off;
  std::size_t block_max = 0;  // longest entry of the block
  // The group's selections, shared by every copy of the lister, read through
  // this copy's own window.
  std::shared_ptr<const internal::group_source> source;
  internal::selection_window window;
  std::vector<char> pieces;  // per element: with the separator, then with the suffix; then the suffix alone
  std::vector<std::uint32_t> piece_off;
  std::vector<std::uint32_t> piece_len;
  bool merged = false;
  bool varies = false;  // a ranged group: selections of fewer than m positions end at kNoIndex
  // The fastest group written a run at a time, when it can be (shared by the
  // copies), with this copy's table for the run run_at.
  std::shared_ptr<const tail_runs> runs;
  bool runs_planned = false;
  unsigned long long run_at = ~0ULL;
  std::vector<index_t> run_first;  // the run's first selection
  unsigned char run_table[64] = {};

  void prepare_pieces();

  // Makes the block hold selection s (and at most want entries from it on).
  void load(unsigned long long s, unsigned long long want);
  // Formats count selections from sel on (m indices each) as entries at,
  // at + 1, ... of the block.
  void format(unsigned long long at, unsigned long long count, const unsigned short* sel);

 private:
  template <bool Varies>
  void format_rows(unsigned long long at, unsigned long long count, const unsigned short* sel);
  void format_blocks(unsigned long long at, unsigned long long count, const unsigned short* sel);
};

}  // namespace internal
}  // namespace NM_CALC

#endif  // NMCALC_INTERNAL_TEXT_SEGMENT_H
