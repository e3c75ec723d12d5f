// Parallel listing of an nmserial product.
//
// serial_for_each calls visit(k, row) for every row k in [first, min(last,
// total)), where row is a serial_row_view: a pointer per output position into
// the groups' own elements, valid during the call; nothing is copied.
// serial_for_each_batch calls visit(first_row, rows, count) with batches of
// materialised rows (rows[0 .. count-1] are rows first_row, first_row + 1, ...),
// listed by one nmserial per worker through its range interface.
//
// Both cut the range into chunks that the workers take from a shared counter,
// so a worker slowed down by the machine simply takes fewer; the rows of one
// chunk go to one thread, in order. The calling thread is one of the workers,
// the others come from a pool kept between calls; threads <= 0 asks for every
// core the process may use, and no more than that are used however many are
// asked for. A small range gets fewer threads (up to 16384 rows for the
// visitor, 65536 for batches, run on the caller alone). When the system
// refuses a thread the listing runs on those it has.
//
// visit runs on several threads at once and must be safe to call concurrently.
// If it returns a value (tested as bool), false stops the listing: the worker
// stops at once, the others at their next run of rows (row visitor) or batch.
// An exception from visit stops the listing the same way and is rethrown to the
// caller after every worker has ended; when several throw, the first one caught
// is rethrown. The result is the number of rows handed to visit.
//
// Only the configuration is read (vec_groups, group_m, group_type, group_block,
// and serial_batch for batches); the product is not changed, and whether it
// has been begun does not matter. Before any visit and any thread they throw
//  - std::invalid_argument for what serial_nm_begin turns away (no group,
//    configuration vectors of different sizes, m > n, an unknown kind) and for
//    a group of more than 65536 elements;
//  - std::overflow_error when the product has 2^64 rows or more: row numbers
//    are unsigned long long, and a range could not say where the product ends.
// A negative m counts as 0, as in nmserial.
//
// Memory, row visitor: a group of at most max(group_block, 262144) selections
// is listed once, before the workers start, into a table of element indices
// that all workers read; each larger group is listed by every worker in
// windows of group_block selections (65536 when group_block <= 0), seeked to
// at the start of a chunk and moved forward with the group's next function.
// Per worker: one pointer per output position, and the windows.
// Batches: every worker owns an nmserial with a copy of the groups, its batch of
// serial_batch rows (4096 when serial_batch is 0) and its groups' blocks.
#ifndef NMCALC_PARALLEL_H
#define NMCALC_PARALLEL_H

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <iterator>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "nmcalc/check.h"
#include "nmcalc/internal/scheduler.h"
#include "nmcalc/nmcalc.h"
#include "nmcalc/rank.h"

namespace NM_CALC {

// One row of a product as seen by a serial_for_each visitor: element i is
// *places[i], an element of its group's vector.
template <class T>
class serial_row_view {
 public:
  class iterator {
   public:
    using iterator_category = std::random_access_iterator_tag;
    using value_type = T;
    using difference_type = std::ptrdiff_t;
    using pointer = const T*;
    using reference = const T&;

    iterator() = default;
    explicit iterator(const T* const* at) : at_(at) {}

    reference operator*() const { return **at_; }
    pointer operator->() const { return *at_; }
    reference operator[](difference_type i) const { return *at_[i]; }
    iterator& operator++() {
      ++at_;
      return *this;
    }
    iterator operator++(int) {
      iterator was = *this;
      ++at_;
      return was;
    }
    iterator& operator--() {
      --at_;
      return *this;
    }
    iterator operator--(int) {
      iterator was = *this;
      --at_;
      return was;
    }
    iterator& operator+=(difference_type d) {
      at_ += d;
      return *this;
    }
    iterator& operator-=(difference_type d) {
      at_ -= d;
      return *this;
    }
    friend iterator operator+(iterator it, difference_type d) { return it += d; }
    friend iterator operator+(difference_type d, iterator it) { return it += d; }
    friend iterator operator-(iterator it, difference_type d) { return it -= d; }
    friend difference_type operator-(iterator a, iterator b) { return a.at_ - b.at_; }
    friend bool operator==(iterator a, iterator b) { return a.at_ == b.at_; }
    friend bool operator!=(iterator a, iterator b) { return a.at_ != b.at_; }
    friend bool operator<(iterator a, iterator b) { return a.at_ < b.at_; }
    friend bool operator>(iterator a, iterator b) { return a.at_ > b.at_; }
    friend bool operator<=(iterator a, iterator b) { return a.at_ <= b.at_; }
    friend bool operator>=(iterator a, iterator b) { return a.at_ >= b.at_; }

   private:
    const T* const* at_ = nullptr;
  };

  serial_row_view(const T* const* places, std::size_t width) : places_(places), width_(width) {}

  std::size_t size() const { return width_; }
  bool empty() const { return width_ == 0; }
  const T& operator[](std::size_t i) const { return *places_[i]; }
  iterator begin() const { return iterator(places_); }
  iterator end() const { return iterator(places_ + width_); }

 private:
  const T* const* places_;
  std::size_t width_;
};

namespace parallel_detail {

using block_t = std::vector<std::vector<unsigned short>>;
using list_fn = int (*)(int, int, block_t&, tag_NM_State*, int);
using seek_fn = bool (*)(int, int, unsigned long long, tag_NM_State*);

// Groups up to this many selections are tabled once for all workers: listing
// a group again on every pass would bound the visitor by its enumerator.
constexpr unsigned long long kSharedSelections = 1ULL << 18;
constexpr int kDefaultWindow = 65536;
// Batches that stay in the cache: 4096 rows of the heavy shape are 2.4 MB.
constexpr unsigned int kDefaultBatch = 4096;
// A chunk is worth a thread start and its positioning; a longer one would make
// a stop or the end of the listing wait on the slowest worker.
constexpr unsigned long long kMinChunkRows = 1ULL << 14;
constexpr unsigned long long kMaxChunkRows = 1ULL << 24;
constexpr unsigned long long kChunksPerThread = 16;
// A batch chunk starts with a seek, which may list a block of a group.
constexpr unsigned long long kMinBatchChunkRows = 1ULL << 16;
constexpr unsigned long long kMaxBatchChunkRows = 1ULL << 20;
constexpr int kMaxElements = 65536;

struct group_shape {
  int n = 0;
  int m = 0;  // a negative m counts as 0
  bool combination = false;
  unsigned long long total = 1;
};

// The groups of a configuration and the number of rows, or the exception of
// the header's comment.
template <class T>
std::vector<group_shape> checked_groups(const nmserial<T>& product, unsigned long long* total) {
  const std::size_t count = product.group_m.size();
  if (count == 0 || product.vec_groups.size() != count || product.group_type.size() != count) {
    throw std::invalid_argument("nmcalc: no group, or group vectors of different sizes");
  }
  std::vector<group_shape> groups(count);
  unsigned long long rows = 1;
  for (std::size_t g = 0; g < count; ++g) {
    group_shape& s = groups[g];
    if (product.vec_groups[g].size() > static_cast<std::size_t>(kMaxElements)) {
      throw std::invalid_argument("nmcalc: group " + std::to_string(g) + " has more than 65536 elements");
    }
    s.n = static_cast<int>(product.vec_groups[g].size());
    s.m = std::max(product.group_m[g], 0);
    if (s.m > s.n) throw std::invalid_argument("nmcalc: group " + std::to_string(g) + " has m > n");
    const int kind = static_cast<int>(product.group_type[g]);
    if (kind != nmserial<T>::FUNC_PNM && kind != nmserial<T>::FUNC_CNM) {
      throw std::invalid_argument("nmcalc: group " + std::to_string(g) + " has an unknown kind");
    }
    s.combination = kind == nmserial<T>::FUNC_CNM;
    const bool fits = s.combination ? cnm_count(s.n, s.m, &s.total) : pnm_count(s.n, s.m, &s.total);
    if (!fits || __builtin_mul_overflow(rows, s.total, &rows)) {
      throw std::overflow_error("nmcalc: the product has 2^64 rows or more");
    }
  }
  *total = rows;
  return groups;
}

struct chunking {
  unsigned long long first = 0;
  unsigned long long end = 0;
  unsigned long long size = 1;   // rows per chunk
  unsigned long long count = 0;  // chunks
  int threads = 1;
};

inline unsigned long long div_up(unsigned long long a, unsigned long long b) { return a / b + (a % b != 0); }

// Chunks of about 1 / kChunksPerThread of a thread's share, between min_rows
// and max_rows and a multiple of unit; no more threads than min_rows-chunks.
inline chunking plan_chunks(unsigned long long first, unsigned long long end, int threads, unsigned long long unit,
                            unsigned long long min_rows, unsigned long long max_rows) {
  chunking c;
  c.first = first;
  c.end = end;
  const unsigned long long rows = end - first;
  const unsigned long long wanted = static_cast<unsigned long long>(sched::plan_threads(threads, rows));
  c.threads = static_cast<int>(std::min(wanted, div_up(rows, min_rows)));
  if (c.threads <= 1) {
    c.threads = 1;
    c.size = rows;
  } else {
    c.size = std::clamp(rows / (static_cast<unsigned long long>(c.threads) * kChunksPerThread), min_rows, max_rows);
    c.size = div_up(c.size, unit) * unit;
  }
  c.count = div_up(rows, c.size);
  c.threads = static_cast<int>(std::min<unsigned long long>(static_cast<unsigned long long>(c.threads), c.count));
  return c;
}

// Runs work(chunk_first, chunk_end) for every chunk on up to c.threads threads,
// the caller's included. Each worker constructs its own state through
// make_worker(); a worker's call returns false to stop the listing.
template <class MakeWorker>
unsigned long long run_chunks(const chunking& c, MakeWorker&& make_worker) {
  std::atomic<unsigned long long> visited{0};
  sched::for_chunks(c.count, c.threads, [&](int) {
    return [&c, &visited, worker = make_worker()](unsigned long long i, const std::atomic<bool>& stop) mutable {
      const unsigned long long k0 = c.first + i * c.size;
      const unsigned long long k1 = c.end - k0 <= c.size ? c.end : k0 + c.size;
      unsigned long long mine = 0;
      const bool go = worker(k0, k1, stop, mine);
      visited.fetch_add(mine, std::memory_order_relaxed);
      return go;
    };
  });
  return visited.load(std::memory_order_relaxed);
}

// What serial_for_each's workers share: the groups with output positions, in
// group order, and the tables of the small ones.
template <class T>
struct row_plan {
  struct group {
    const T* elems = nullptr;
    int n = 0;
    int m = 0;
    unsigned long long total = 1;
    unsigned long long stride = 1;  // rows per step of this group's digit
    std::size_t pos = 0;            // first output position
    list_fn next = nullptr;
    seek_fn seek = nullptr;
    bool shared = false;
    std::vector<unsigned short> table;  // shared: total * m indices
  };
  std::vector<group> groups;
  std::size_t width = 0;
  unsigned long long total = 1;
  int window = kDefaultWindow;
};

// Lists a group from its start into total * m indices.
inline void list_table(int n, int m, bool combination, unsigned long long total, std::vector<unsigned short>& out) {
  const list_fn begin = combination ? cnm : pnm;
  const list_fn next = combination ? cnm_next : pnm_next;
  const int step = kDefaultWindow;
  out.resize(static_cast<std::size_t>(total) * static_cast<std::size_t>(m));
  block_t block;
  tag_NM_State state;
  unsigned short* at = out.data();
  unsigned short* const stop = at + out.size();
  for (int got = begin(n, m, block, &state, step); got > 0 && at < stop; got = next(n, m, block, &state, step)) {
    for (int r = 0; r < got && at < stop; ++r, at += m) std::copy(block[r].begin(), block[r].begin() + m, at);
  }
  NMCALC_CHECK(at == stop);
}

template <class T>
row_plan<T> make_row_plan(const nmserial<T>& product, unsigned long long shared_limit) {
  unsigned long long total = 0;
  const std::vector<group_shape> shapes = checked_groups(product, &total);
  row_plan<T> plan;
  plan.total = total;
  plan.window = product.group_block > 0 ? product.group_block : kDefaultWindow;
  const unsigned long long tabled =
      std::max(shared_limit, product.group_block > 0 ? static_cast<unsigned long long>(product.group_block) : 0ULL);
  for (std::size_t g = 0; g < shapes.size(); ++g) {
    const group_shape& s = shapes[g];
    if (s.m == 0) continue;  // one empty selection: no position, nothing to walk
    typename row_plan<T>::group pg;
    pg.elems = product.vec_groups[g].data();
    pg.n = s.n;
    pg.m = s.m;
    pg.total = s.total;
    pg.pos = plan.width;
    pg.next = s.combination ? cnm_next : pnm_next;
    pg.seek = s.combination ? cnm_seek : pnm_seek;
    pg.shared = s.total <= tabled;
    if (pg.shared) list_table(s.n, s.m, s.combination, s.total, pg.table);
    plan.width += static_cast<std::size_t>(s.m);
    plan.groups.push_back(std::move(pg));
  }
  for (std::size_t g = plan.groups.size(); g-- > 0;) {
    plan.groups[g].stride = g + 1 < plan.groups.size() ? plan.groups[g + 1].stride * plan.groups[g + 1].total : 1;
  }
  return plan;
}

template <class T, class Visit>
constexpr bool visit_can_stop() {
  return !std::is_void_v<std::invoke_result_t<Visit&, unsigned long long, const serial_row_view<T>&>>;
}

// Visits `count` rows from k on while only the last group moves: the last
// group's m places are rewritten per row from consecutive selections. M is m
// when it is small enough to unroll, 0 otherwise. Returns the rows visited;
// *stopped when visit asked to stop.
template <int M, class T, class Visit>
unsigned long long visit_run(const T* elems, const unsigned short* sel, int m, const T** out, unsigned long long k,
                             unsigned long long count, const serial_row_view<T>& row, Visit& visit, bool* stopped) {
  const int width = M > 0 ? M : m;
  for (unsigned long long i = 0; i < count; ++i, sel += width) {
    for (int j = 0; j < width; ++j) out[j] = elems + sel[j];
    if constexpr (visit_can_stop<T, Visit>()) {
      if (!static_cast<bool>(visit(k + i, row))) {
        *stopped = true;
        return i + 1;
      }
    } else {
      visit(k + i, row);
    }
  }
  return count;
}

// One worker's odometer over the product: per group its digit (selection
// number) and the selections it can read, a shared table or its own window.
template <class T>
class row_walker {
 public:
  explicit row_walker(const row_plan<T>& plan)
      : plan_(plan), places_(plan.width, nullptr), digit_(plan.groups.size(), 0), windows_(plan.groups.size()) {
    for (std::size_t g = 0; g < plan.groups.size(); ++g) {
      const auto& pg = plan.groups[g];
      if (pg.shared) continue;
      window& w = windows_[g];
      // One row more than the window: a combination call that stops at its
      // limit writes the next selection behind it.
      w.block.assign(static_cast<std::size_t>(plan.window) + 1, std::vector<unsigned short>(pg.m));
      w.flat.resize(static_cast<std::size_t>(plan.window) * static_cast<std::size_t>(pg.m));
    }
  }

  // Visits rows [k0, k1); false when visit asked to stop. *visited grows by
  // the rows visited.
  template <class Visit>
  bool walk(unsigned long long k0, unsigned long long k1, Visit& visit, const std::atomic<bool>& stop,
            unsigned long long* visited) {
    const serial_row_view<T> row(places_.data(), places_.size());
    const std::size_t groups = plan_.groups.size();
    if (groups == 0) {  // every group takes 0 elements: one empty row
      ++*visited;
      if constexpr (visit_can_stop<T, Visit>()) {
        return static_cast<bool>(visit(k0, row));
      } else {
        visit(k0, row);
        return true;
      }
    }
    for (std::size_t g = 0; g < groups; ++g) {
      const auto& pg = plan_.groups[g];
      digit_[g] = k0 / pg.stride % pg.total;
      settle(g, k0, k1);
    }
    const std::size_t last = groups - 1;
    const auto& lg = plan_.groups[last];
    const T** out = places_.data() + lg.pos;
    unsigned long long k = k0;
    for (;;) {
      const unsigned long long d = digit_[last];
      unsigned long long lo = 0;
      unsigned long long hi = lg.total;
      const unsigned short* base = lg.table.data();
      if (!lg.shared) {
        lo = windows_[last].lo;
        hi = lo + windows_[last].len;
        base = windows_[last].flat.data();
      }
      const unsigned long long count = std::min(hi - d, k1 - k);
      const unsigned short* sel = base + (d - lo) * static_cast<unsigned long long>(lg.m);
      bool stopped = false;
      unsigned long long done = 0;
      switch (lg.m) {
        case 1:
          done = visit_run<1>(lg.elems, sel, 1, out, k, count, row, visit, &stopped);
          break;
        case 2:
          done = visit_run<2>(lg.elems, sel, 2, out, k, count, row, visit, &stopped);
          break;
        case 3:
          done = visit_run<3>(lg.elems, sel, 3, out, k, count, row, visit, &stopped);
          break;
        case 4:
          done = visit_run<4>(lg.elems, sel, 4, out, k, count, row, visit, &stopped);
          break;
        case 5:
          done = visit_run<5>(lg.elems, sel, 5, out, k, count, row, visit, &stopped);
          break;
        case 6:
          done = visit_run<6>(lg.elems, sel, 6, out, k, count, row, visit, &stopped);
          break;
        case 7:
          done = visit_run<7>(lg.elems, sel, 7, out, k, count, row, visit, &stopped);
          break;
        case 8:
          done = visit_run<8>(lg.elems, sel, 8, out, k, count, row, visit, &stopped);
          break;
        default:
          done = visit_run<0>(lg.elems, sel, lg.m, out, k, count, row, visit, &stopped);
      }
      *visited += done;
      if (stopped) return false;
      k += count;
      if (k == k1 || stop.load(std::memory_order_relaxed)) return true;
      digit_[last] = d + count;
      if (digit_[last] == lg.total) {
        digit_[last] = 0;
        // Carry into the earlier groups, the odometer's way.
        for (std::size_t g = last; g-- > 0;) {
          const bool wraps = ++digit_[g] == plan_.groups[g].total;
          if (wraps) digit_[g] = 0;
          settle(g, k, k1);
          if (!wraps) break;
        }
      }
      settle(last, k, k1);
    }
  }

 private:
  struct window {
    tag_NM_State state;
    block_t block;
    std::vector<unsigned short> flat;
    unsigned long long lo = 0;
    unsigned long long len = 0;  // the state stands on selection lo + len
  };

  // Makes group g's digit readable and points its places at that selection.
  // From row k on the group takes at most (k1 - 1) / stride - k / stride + 1
  // further selections before k1: a window listed at a chunk start lists no more.
  void settle(std::size_t g, unsigned long long k, unsigned long long k1) {
    const auto& pg = plan_.groups[g];
    const unsigned long long d = digit_[g];
    const unsigned short* sel = nullptr;
    if (pg.shared) {
      sel = pg.table.data() + d * static_cast<unsigned long long>(pg.m);
    } else {
      window& w = windows_[g];
      if (d < w.lo || d >= w.lo + w.len) {
        const unsigned long long need = std::min(pg.total - d, (k1 - 1) / pg.stride - k / pg.stride + 1);
        const int limit = static_cast<int>(std::min(need, static_cast<unsigned long long>(plan_.window)));
        if (d == w.lo + w.len && w.len > 0) {
          w.lo = d;  // the state already stands on d
        } else {
          NMCALC_CHECK(pg.seek(pg.n, pg.m, d, &w.state));
          w.lo = d;
        }
        const int got = pg.next(pg.n, pg.m, w.block, &w.state, limit);
        NMCALC_CHECK(got > 0);
        w.len = static_cast<unsigned long long>(got);
        unsigned short* at = w.flat.data();
        for (int r = 0; r < got; ++r, at += pg.m) std::copy(w.block[r].begin(), w.block[r].end(), at);
      }
      sel = w.flat.data() + (d - w.lo) * static_cast<unsigned long long>(pg.m);
    }
    const T** out = places_.data() + pg.pos;
    for (int j = 0; j < pg.m; ++j) out[j] = pg.elems + sel[j];
  }

  const row_plan<T>& plan_;
  std::vector<const T*> places_;
  std::vector<unsigned long long> digit_;
  std::vector<window> windows_;
};

// The two sizes that the row visitor's speed rests on; tests make them small
// to reach the window and chunk edges with small products.
struct row_tuning {
  unsigned long long shared_limit = kSharedSelections;
  unsigned long long min_chunk = kMinChunkRows;
};

template <class T, class Visit>
unsigned long long for_each_rows(const nmserial<T>& product, unsigned long long first, unsigned long long last,
                                 Visit& visit, int threads, const row_tuning& tuning) {
  unsigned long long total = 0;
  checked_groups(product, &total);  // refuse before any table is built
  const unsigned long long end = std::min(last, total);
  if (first >= end) return 0;
  const row_plan<T> plan = make_row_plan(product, tuning.shared_limit);
  const chunking c = plan_chunks(first, end, threads, 1, tuning.min_chunk, std::max(tuning.min_chunk, kMaxChunkRows));
  return run_chunks(c, [&plan, &visit] {
    return [walker = row_walker<T>(plan), &visit](unsigned long long k0, unsigned long long k1,
                                                  const std::atomic<bool>& stop, unsigned long long& mine) mutable {
      return walker.walk(k0, k1, visit, stop, &mine);
    };
  });
}

}  // namespace parallel_detail

// Calls visit(k, row) for every row k in [first, min(last, total)) with a
// serial_row_view of its elements, on `threads` threads (<= 0: all hardware
// threads). Returns the number of rows visited. See the top of this header.
template <class T, class Visit>
unsigned long long serial_for_each(const nmserial<T>& product, unsigned long long first, unsigned long long last,
                                   Visit&& visit, int threads = 1) {
  return parallel_detail::for_each_rows(product, first, last, visit, threads, parallel_detail::row_tuning());
}

namespace parallel_detail {

// serial_for_each_batch with the smallest chunk as a parameter: tests make it
// one batch to reach the chunk edges with small products.
template <class T, class VisitBatch>
unsigned long long for_each_batches(const nmserial<T>& product, unsigned long long first, unsigned long long last,
                                    VisitBatch& visit, int threads, unsigned long long min_chunk) {
  using rows_t = std::vector<std::vector<T>>;
  constexpr bool can_stop =
      !std::is_void_v<std::invoke_result_t<VisitBatch&, unsigned long long, const rows_t&, std::size_t>>;
  unsigned long long total = 0;
  checked_groups(product, &total);
  const unsigned long long end = std::min(last, total);
  if (first >= end) return 0;
  const unsigned int batch =
      product.serial_batch > 0 && product.serial_batch <= (1U << 30) ? product.serial_batch : kDefaultBatch;
  const unsigned long long unit = batch;
  const unsigned long long min_rows = div_up(std::max(min_chunk, unit), unit) * unit;
  const chunking c = plan_chunks(first, end, threads, unit, min_rows, std::max(min_rows, kMaxBatchChunkRows));

  return run_chunks(c, [&product, &visit, batch] {
    nmserial<T> lister;
    lister.vec_groups = product.vec_groups;
    lister.group_m = product.group_m;
    lister.group_type = product.group_type;
    lister.group_block = product.group_block;
    lister.serial_batch = batch;
    return [lister = std::move(lister), rows = rows_t(), begun = false, &visit](
               unsigned long long k0, unsigned long long k1, const std::atomic<bool>& stop,
               unsigned long long& mine) mutable {
      std::size_t got = 0;
      if (!begun) {
        lister.serial_first = k0;
        lister.serial_last = k1;
        lister.serial_nm_begin(rows);
        begun = true;
        got = rows.size();
      } else {
        NMCALC_CHECK(lister.serial_nm_seek(k0, k1));
        got = static_cast<std::size_t>(lister.serial_nm_next(rows));
      }
      for (unsigned long long k = k0; got > 0; got = static_cast<std::size_t>(lister.serial_nm_next(rows))) {
        mine += got;
        if constexpr (can_stop) {
          if (!static_cast<bool>(visit(k, static_cast<const rows_t&>(rows), got))) return false;
        } else {
          visit(k, static_cast<const rows_t&>(rows), got);
        }
        k += got;
        if (stop.load(std::memory_order_relaxed)) break;
      }
      return true;
    };
  });
}

}  // namespace parallel_detail

// Calls visit(first_row, rows, count) for consecutive batches that together
// hold rows [first, min(last, total)): rows is a const std::vector<std::vector<T>>&
// whose rows 0 .. count-1 (count a std::size_t, at most serial_batch) are the
// product's rows first_row, first_row + 1, ... Returns the number of rows handed out.
template <class T, class VisitBatch>
unsigned long long serial_for_each_batch(const nmserial<T>& product, unsigned long long first, unsigned long long last,
                                         VisitBatch&& visit, int threads = 1) {
  return parallel_detail::for_each_batches(product, first, last, visit, threads, parallel_detail::kMinBatchChunkRows);
}

}  // namespace NM_CALC

#endif  // NMCALC_PARALLEL_H
