// Rows of a product of positions filtered by constraints over their elements,
// numbered 0, 1, 2, ... in listing order (the last position fastest) with exact
// counts, rank and unrank up to 2^128 - 1. Each position draws one element
// from its own list; equal symbol numbers are equal elements (for a mask: the
// bytes). The constraints:
//  - max_run K: no more than K equal elements one after the other;
//  - max_repeat K: no element more than K times in the row;
//  - classes: for each class (a set of symbols) at least `least` and at most
//    `most` of the row's elements in it.
//
// Counting is a dynamic program over positions. Symbols that belong to the
// same positions and the same classes are interchangeable, so a state holds,
// per such type, how many of its symbols have been used j times (when
// max_repeat is set), the last symbol's type, use and run length (when
// max_run is set) and each class's count so far. Completion counts are kept
// per (position, state), so unrank walks the positions subtracting them. The
// states and their transitions are bounded by kMaxConstraintTable entries:
// past it (many positions drawing on many overlapping sets, with repeats)
// counted() is false and only the walk in order (first(), next()) remains,
// which checks each row as it goes.
//
//   NM_CALC::constrained_rows rows;
//   NM_CALC::row_constraint c;
//   c.max_run = 2;                                // "aaa" is out
//   std::string why;
//   if (!rows.assign({{'a', 'b'}, {'a', 'b'}, {'a', 'b'}}, c, &why)) fail(why);
//   rows.count();                                 // 6 of the 8 rows
//   std::vector<unsigned short> idx(3);
//   rows.unrank(1, idx.data());                   // {0, 1, 0}: "aba"
#ifndef NMCALC_CONSTRAINT_H
#define NMCALC_CONSTRAINT_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "nmcalc/wide.h"

namespace NM_CALC {

// The most entries (states times their transitions) the count keeps.
constexpr std::size_t kMaxConstraintTable = std::size_t{1} << 22;  // about 100 MB at most

struct row_constraint {
  int max_run = 0;     // 0: any run
  int max_repeat = 0;  // 0: any number of times
  struct bound {
    std::vector<unsigned short> symbols;  // the class
    int least = 0;
    int most = -1;  // -1: no upper bound
  };
  std::vector<bound> classes;
  // For maskprocessor's -r: positions whose element max_repeat does not
  // count (its literals), and symbols allowed more uses than max_repeat.
  std::vector<bool> repeat_free;
  std::vector<std::pair<unsigned short, int>> repeat_extra;
  bool any() const { return max_run > 0 || max_repeat > 0 || !classes.empty(); }
};

class constrained_rows {
 public:
  // positions[i]: the symbols position i draws, in listing order (no symbol
  // twice). False with *why: no position, an empty or duplicated list, more
  // than 255 positions, a negative bound.
  bool assign(const std::vector<std::vector<unsigned short>>& positions, const row_constraint& c, std::string* why,
              std::size_t max_table = kMaxConstraintTable);

  // The count is exact and rank/unrank work; false past the table bound or
  // past 2^128 - 1 rows (why_uncounted() says which).
  bool counted() const { return counted_; }
  const std::string& why_uncounted() const { return why_uncounted_; }
  row128 count() const { return count_; }
  std::size_t width() const { return sets_.size(); }
  const std::vector<std::vector<unsigned short>>& positions() const { return sets_; }

  // Whether a row given as indices into the positions' lists passes.
  bool admits(const unsigned short* idx) const;
  // Row k (below count()) as indices; false when not counted or k too large.
  bool unrank(row128 k, unsigned short* idx) const;
  // The number of a row that passes; false when it does not, or not counted.
  bool rank(const unsigned short* idx, row128* k) const;

  // A walk in listing order over the rows that pass.
  class cursor {
   public:
    const unsigned short* row() const { return q_.data(); }
    // The lowest position whose index changed at the last move.
    std::size_t changed() const { return changed_; }

   private:
    friend class constrained_rows;
    std::vector<unsigned short> q_;
    std::vector<std::uint32_t> sid_;  // state before each position (counted)
    std::vector<unsigned short> run_;
    std::vector<int> cls_;  // class counts after each position, flat
    std::vector<unsigned char> use_;
    std::vector<unsigned char> live_;  // last_choices' verdict per (type, use)
    std::size_t changed_ = 0;
    std::uint64_t owner_ = 0;  // the assign() of the rows it walks, for seek's cheap reset
  };
  // The first row that passes (false: none), row k (counted only), the next.
  bool first(cursor* c) const;
  bool seek(row128 k, cursor* c) const;
  bool next(cursor* c) const;
  // For a lister that varies the last position itself: the indices the
  // last position may take after the cursor's other positions, in order
  // (out holds the last position's size; the cursor is left as it was); the
  // cursor moved to another of them; the first row of the next such prefix.
  std::size_t last_choices(cursor* c, unsigned short* out) const;
  // The same as the indices left out, when they are few: true with them in
  // order (*outs of them, at most width() - 1) and every other index a
  // choice; false (counted() false, or many left out) for last_choices.
  bool last_left_out(const cursor& c, unsigned short* out, std::size_t* outs) const;
  void move_last(cursor* c, unsigned short q) const;
  bool next_prefix(cursor* c) const;

 private:
  struct layer {
    std::vector<row128> count;         // per state: rows completing it
    std::vector<std::uint32_t> child;  // per state, per (local type, use): next state or kNone
    std::vector<std::uint32_t> same;   // per state: next state repeating the last symbol, or kNone
    std::size_t per = 0;               // child entries per state
  };
  static constexpr std::uint32_t kNone = ~std::uint32_t{0};
  bool build(std::size_t max_table);
  bool fits_choice(const cursor& c, std::size_t i, unsigned short q) const;
  void take(cursor* c, std::size_t i, unsigned short q) const;
  void place(cursor* c, std::size_t i, unsigned short q, std::uint32_t child) const;
  void drop(cursor* c, std::size_t i) const;
  bool fill(cursor* c, std::size_t from, unsigned q) const;
  bool class_ends_ok(const cursor& c) const;
  void reset(cursor* c) const;
  std::uint32_t child_of(const cursor& c, std::size_t i, unsigned short q) const;

  std::vector<std::vector<unsigned short>> sets_;
  row_constraint c_;
  std::vector<std::vector<unsigned short>> local_;  // per position, per index: the symbol's type among the position's
  std::vector<std::uint32_t> sym_class_;            // per symbol: class membership bits
  std::vector<int> limit_;                          // per symbol: its most uses (max_repeat)
  std::vector<bool> free_;                          // per position: not counted for repeats
  std::vector<int> last_at_;                        // per symbol: its index at the last position, or -1
  std::size_t symbols_ = 0;                         // symbol numbers below this
  int uses_ = 1;                                    // use levels a transition tells apart
  std::vector<layer> layers_;                       // layers_[i]: states before position i
  bool counted_ = false;
  std::string why_uncounted_;
  row128 count_ = 0;
  std::uint64_t id_ = 0;  // a number of its own at each assign()
};

}  // namespace NM_CALC

#endif  // NMCALC_CONSTRAINT_H
