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

#include "nmcalc/internal/random128.h"
#include "nmcalc/internal/row_numbers.h"
#include "nmcalc/internal/scheduler.h"
#include "nmcalc/internal/selection.h"
#include "nmcalc/product.h"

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
  // A kind of the selection layer (nmserial's FUNC_* numbers), in place of
  // combination; -1: P or C by combination. For MP and MC, classes holds the
  // distinct element at each position (element_classes).
  int kind = -1;
  std::vector<index_t> classes{};
  // At least m: the group of every size m ... m_max (group::make_ranged).
  int m_max = -1;
};

struct Group {
  int kind = 0;
  int n = 0;
  int m = 0;
  int width = 0;        // indices per selection: the layer's width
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
  // caller checks first, to name the fault its own way). C, MP and MC with m
  // above the elements are groups of no selection, as itertools gives none.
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
  // The same in 128 bits; 0 when that is 2^128 or more.
  u128 run_length128(std::size_t g) const { return runs128_[g]; }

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
  std::vector<u128> runs128_;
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

  // Row numbers past 2^64 too, when the product has them.
  void position(u64 k);
  void position(u128 k);
  // Rows from the position on, rows many, all below the total.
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
// The same from any row of a product past 2^64 rows.
template <class T>
void fill_rows(const Core& core, u128 first, std::size_t rows, T* out, int threads, std::vector<Filler>& fillers);

// Batches filled one after another on the library's scheduler, each started
// before it is wanted. One crew of helper threads, called at the first batch
// of more than one piece, takes pieces from the earliest batch that has any
// left, so a batch started ahead brings no second crew to compete for the
// cores, and a helper that loses its core holds up one piece while the
// others go on to the next batches. Between batches the crew sleeps on the
// stream, not in the pool: it stays with the stream until drain() or
// dismiss(). T is Index, or Narrow when core.narrow().
class BatchStream {
 public:
  // Batches unfinished at once, at most.
  static constexpr int kMostQueued = 4;

  BatchStream(const Core& core, int threads);
  BatchStream(const BatchStream&) = delete;
  BatchStream& operator=(const BatchStream&) = delete;
  ~BatchStream();

  // Queues rows first ... first + rows - 1 into out, which must stay valid
  // until that batch is finished; at most kMostQueued batches unfinished.
  // Row numbers past 2^64 too, when the product has them.
  template <class T>
  void start(u128 first, std::size_t rows, T* out);
  // The same for positions first ... of a shuffled order, each row read
  // from source by its number (source.narrow()); both stay valid until
  // the batch is finished.
  template <class T>
  void start(u64 first, std::size_t rows, T* out, const row_source& source, const shuffle128& order);
  // Finishes the earliest batch started: the calling thread fills what no
  // helper has taken, then waits for pieces under way; rethrows the first
  // error of that batch.
  void finish();
  // Finishes every batch started, errors dropped, and dismisses the crew.
  void drain() noexcept;
  // Sends the crew back to the pool (every batch finished); the next start() calls it again.
  void dismiss() noexcept;
  int queued() const { return static_cast<int>(tail_ - head_); }
  // The body the scheduler runs: helper t's part (0, the caller's, is in finish()).
  void operator()(int t) noexcept;

 private:
  struct Batch;
  struct Sync;
  template <class T>
  void queue(u128 first, std::size_t rows, T* out, const row_source* source, const shuffle128* order);
  bool take(Batch** batch, std::size_t* piece);
  // Some piece of a batch started is not taken yet.
  bool untaken() const;
  void fill_piece(std::size_t worker, Batch& b, std::size_t piece) noexcept;
  // Called in a fork()'s child of the process that called the crew.
  bool forked() const;
  void after_fork();

  const Core* core_;
  int threads_;
  std::vector<Filler> fillers_;
  // Row numbers and unrank room per worker, for shuffled batches.
  std::vector<std::vector<std::uint64_t>> numbers_;
  std::vector<std::vector<unsigned short>> scratch_;
  std::unique_ptr<Batch[]> batches_;         // a ring of kMostQueued
  std::atomic<unsigned long long> head_{0};  // the earliest unfinished batch
  unsigned long long tail_ = 0;              // the next one to start
  std::unique_ptr<Sync> sync_;               // anew in a fork()'s child: a helper may have held its lock
  NM_CALC::sched::posted_run crew_;
  long pid_ = 0;  // the process the crew was called in
};

}  // namespace index_rows
}  // namespace internal
}  // namespace NM_CALC

#endif  // NMCALC_INTERNAL_INDEX_ROWS_H
