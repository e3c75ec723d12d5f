// The serial product as rows of element indices, written straight into flat
// row-major buffers (the Python module's numpy arrays) from any row number, on
// one or several threads, through the selection layer.
#ifndef NMCALC_INTERNAL_INDEX_ROWS_H
#define NMCALC_INTERNAL_INDEX_ROWS_H

#include <atomic>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "nmcalc/internal/scheduler.h"
#include "nmcalc/internal/selection.h"

namespace NM_CALC {
namespace internal {
namespace index_rows {

using Index = unsigned short;
// Element indices of products whose groups have at most 256 elements each.
using Narrow = unsigned char;
constexpr int kNarrowElements = 256;
using u64 = unsigned long long;

struct GroupShape {
  bool combination = false;
  int n = 0;
  int m = 0;
};

struct Group {
  bool combination = false;
  int n = 0;
  int m = 0;
  u64 total = 0;        // selections
  int column = 0;       // first column of the group in a row
  bool tabled = false;  // source holds all selections in a table
  bool narrow = false;  // the product's rows are Narrow: the table has its narrow copy
  group_source source;
};

// Immutable once built, so fillers on several threads share it.
class Core {
 public:
  // Throws std::overflow_error when one group has 2^64 selections or more, and
  // std::invalid_argument for what else the selection layer refuses (the
  // caller checks first, to name the fault its own way). C(n, m) with m > n
  // is a group of no selection, as itertools.combinations gives none.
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
  u64 run_length(std::size_t g) const { return digits_.run(g); }
  bool saturated(std::size_t g) const { return digits_.saturated(g); }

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
  odometer digits_;
  int width_ = 0;
  u64 total_ = 1;
  bool total_fits_ = true;
  bool empty_ = false;
  bool narrow_ = true;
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
  std::vector<selection_window> windows_;
  std::vector<Lane> lanes_;  // groups with columns
  u64 at_ = 0;
};

struct alignas(64) PieceCounter {
  std::atomic<std::size_t> next{0};
};

// Rows first ... first + rows - 1 into out: a share of them per thread (up to
// threads, on the library's scheduler, the calling thread one of them),
// filled in pieces that a thread done with its own share takes from the
// others'. fillers holds at least one filler per thread used.
// T is Index, or Narrow when core.narrow().
template <class T>
void fill_rows(const Core& core, u64 first, std::size_t rows, T* out, int threads, std::vector<Filler>& fillers);

// One batch filled on the library's scheduler, started before it is wanted:
// start() hands the rows to helper threads and returns; finish() has the
// calling thread join in, returns when every row is written and rethrows the
// first error. out must stay valid until then; destroying a started fill
// finishes it. T is Index, or Narrow when core.narrow().
class BatchFill {
 public:
  explicit BatchFill(const Core& core);
  BatchFill(const BatchFill&) = delete;
  BatchFill& operator=(const BatchFill&) = delete;
  ~BatchFill() { finish_quietly(); }

  template <class T>
  void start(u64 first, std::size_t rows, T* out, int threads);
  void finish();
  void finish_quietly() noexcept;
  // The body the scheduler runs: worker t's part.
  void operator()(int t) noexcept;

 private:
  const Core* core_;
  std::vector<Filler> fillers_;
  u64 first_ = 0;
  std::size_t rows_ = 0;
  void* out_ = nullptr;
  bool narrow_ = false;
  int parts_ = 1;
  std::vector<PieceCounter> counters_;
  std::unique_ptr<NM_CALC::sched::job_state> job_;  // anew per batch: a fork() may leave one locked
  NM_CALC::sched::posted_run run_;
};

}  // namespace index_rows
}  // namespace internal
}  // namespace NM_CALC

#endif  // NMCALC_INTERNAL_INDEX_ROWS_H
