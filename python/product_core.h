// The C++ side of the Python module: the serial product of permutation and
// combination groups as rows of element indices, written straight into flat
// row-major buffers (a numpy array's memory) from any row number, on one or
// several threads. Nothing here touches Python.
#ifndef NMCALC_PYTHON_PRODUCT_CORE_H
#define NMCALC_PYTHON_PRODUCT_CORE_H

#include <cstddef>
#include <string>
#include <vector>

#include "nmcalc/nmcalc.h"

namespace nmcalc_py {

using Index = unsigned short;
// Element indices of products whose groups have at most 256 elements each.
using Narrow = unsigned char;
constexpr int kNarrowElements = 256;
using u64 = unsigned long long;

struct GroupShape {
  bool combination = false;
  int n = 0;
  int m = 0;
  // A kind of the selection layer (nmserial's FUNC_* numbers), in place of
  // combination; -1: P or C by combination. For MP and MC, classes holds the
  // distinct element at each position (NM_CALC::internal::element_classes).
  int kind = -1;
  std::vector<Index> classes{};
};

struct Group {
  bool combination = false;
  int n = 0;
  int m = 0;
  NM_CALC::internal::group_spec spec;  // the group as the selection layer lists it
  u64 total = 0;                       // selections
  int column = 0;                      // first column of the group in a row
  bool tabled = false;                 // all selections held in table, m indices each, in listing order
  std::vector<Index> table;
  bool narrow = false;  // the product's rows are Narrow: table8 mirrors table, if tabled
  std::vector<Narrow> table8;
};

// Immutable once built, so fillers on several threads share it.
class Core {
 public:
  // Throws std::overflow_error when one group has 2^64 selections or more;
  // the arguments are checked by the caller (m <= n for permutations, n <= 65536).
  explicit Core(const std::vector<GroupShape>& shapes);

  const std::vector<Group>& groups() const { return groups_; }
  int width() const { return width_; }
  // Rows of the product; total_fits() false when it is 2^64 or more.
  bool total_fits() const { return total_fits_; }
  u64 total() const { return total_; }
  bool empty() const { return empty_; }
  // Every group that fills columns has at most kNarrowElements elements, so
  // rows may be written as Narrow indices.
  bool narrow() const { return narrow_; }

  // Rows on which group g's selection stays put; saturated() when that is 2^64 or more.
  u64 run_length(std::size_t g) const { return run_[g]; }
  bool saturated(std::size_t g) const { return saturated_[g] != 0; }

  // Row k (below the total) as width() element indices.
  void row(u64 k, Index* out) const;
  // Selection s of group g as m indices.
  void selection(std::size_t g, u64 s, Index* out) const;
  // The number of group g's selection sel (m indices); false when it is not one.
  bool selection_number(std::size_t g, const Index* sel, u64* s) const;
  // The row number of one selection number per group; false past 2^64 - 1.
  bool row_number(const std::vector<u64>& numbers, u64* k) const;

 private:
  std::vector<Group> groups_;
  std::vector<u64> run_;
  std::vector<char> saturated_;
  int width_ = 0;
  u64 total_ = 1;
  bool total_fits_ = true;
  bool empty_ = false;
  bool narrow_ = true;
};

// One group's selections in listing order, from any selection number on:
// either the group's table, or a block listed by its enumerator.
class Cursor {
 public:
  explicit Cursor(const Group& group) : group_(&group) {}
  // Selection s and how many consecutive selections follow it in memory
  // (s itself included), m indices each; T = Narrow for narrow groups only.
  template <class T>
  const T* get(u64 s, u64* avail);

 private:
  void seek(u64 s);
  void flatten(int count);
  void ready(u64 s);

  const Group* group_;
  NM_CALC::tag_NM_State state_;
  std::vector<std::vector<Index>> block_;
  std::vector<Index> flat_;
  std::vector<Narrow> flat8_;  // narrow groups
  u64 base_ = 0;
  u64 len_ = 0;
};

// Writes consecutive rows into a row-major buffer of width() columns, of
// Index or, when the core is narrow(), of Narrow.
class Filler {
 public:
  explicit Filler(const Core& core);
  Filler(const Filler&) = delete;
  Filler& operator=(const Filler&) = delete;
  Filler(Filler&&) = default;
  Filler& operator=(Filler&&) = default;
  ~Filler() = default;

  void position(u64 k);
  u64 where() const { return at_; }
  // Rows where() ... where() + rows - 1, all below the total.
  template <class T>
  void fill(T* out, std::size_t rows);

 private:
  struct Lane {
    std::size_t group;
    u64 digit;  // selection number at the current row
    u64 left;   // rows before it moves
  };
  template <class T>
  void fill_lane(Lane& lane, T* out, std::size_t rows);

  const Core* core_;
  std::vector<Cursor> cursors_;
  std::vector<Lane> lanes_;  // groups with columns
  u64 at_ = 0;
};

// Rows first ... first + rows - 1 into out: a share of them per thread (up to
// threads, on the library's scheduler, the calling thread one of them),
// filled in pieces that a thread done with its own share takes from the
// others'. fillers holds at least one filler per thread used.
// T is Index, or Narrow when core.narrow().
template <class T>
void fill_rows(const Core& core, u64 first, std::size_t rows, T* out, int threads, std::vector<Filler>& fillers);

}  // namespace nmcalc_py

#endif  // NMCALC_PYTHON_PRODUCT_CORE_H
