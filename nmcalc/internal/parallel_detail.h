// The implementation behind parallel.h: the configuration checked through the
// selection layer, the chunk plan, the row visitor's walk over windows and
// shared tables, and the batches filled from that walk. Everything that counts
// rows is a template on the row number's type, unsigned long long or row128.
#ifndef NMCALC_INTERNAL_PARALLEL_DETAIL_H
#define NMCALC_INTERNAL_PARALLEL_DETAIL_H

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

#include "nmcalc/internal/copy_short.h"
#include "nmcalc/internal/scheduler.h"
#include "nmcalc/internal/selection.h"
#include "nmcalc/nmcalc.h"
#include "nmcalc/row_view.h"
#include "nmcalc/wide.h"

namespace NM_CALC {

namespace parallel_detail {

// Groups this small (and within the selection layer's table) are tabled once
// for all workers whatever group_block says; tests make it 0 to reach windows.
constexpr unsigned long long kSharedSelections = ~0ULL;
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

template <class Row>
constexpr bool kWideRows = !std::is_same_v<Row, unsigned long long>;

// Keeps template deduction off an argument: calls with int literals name Row.
template <class X>
struct nondeduced {
  using type = X;
};
template <class X>
using nondeduced_t = typename nondeduced<X>::type;

// The configuration's shape as the selection layer checks it and its row
// count, or the exception of the header's comment.
template <class Row, class T>
internal::product_shape checked_groups(const nmserial<T>& product, Row* total) {
  const std::size_t count = product.group_m.size();
  if (count == 0 || product.vec_groups.size() != count || product.group_type.size() != count) {
    throw std::invalid_argument("nmcalc: no group, or group vectors of different sizes");
  }
  std::vector<internal::group_request> req(count);
  std::vector<std::vector<internal::index_t>> classes(count);
  for (std::size_t g = 0; g < count; ++g) {
    const int kind = static_cast<int>(product.group_type[g]);
    const std::vector<T>& elems = product.vec_groups[g];
    req[g] = {kind, elems.size(), product.group_m[g]};
    classes[g] = group::classes_of(kind, elems, [](const T& a, const T& b) { return a == b; });
  }
  internal::product_shape shape;
  const internal::shape_error e = internal::check_product(req, !kWideRows<Row>, &shape, false, &classes);
  const std::string group = "nmcalc: group " + std::to_string(e.group);
  switch (e.why) {
    case internal::refusal::none:
      break;
    case internal::refusal::too_many_elements:
      throw std::invalid_argument(group + " has more than 65536 elements");
    case internal::refusal::m_above_n:
      throw std::invalid_argument(group + " has m > n");
    case internal::refusal::unknown_kind:
      throw std::invalid_argument(group + " has an unknown kind");
    case internal::refusal::group_past_64_bits:
      if (kWideRows<Row>) throw std::overflow_error(group + " has 2^64 selections or more");
      throw std::overflow_error("nmcalc: the product has 2^64 rows or more");
    case internal::refusal::product_past_64_bits:
      throw std::overflow_error("nmcalc: the product has 2^64 rows or more");
    default:
      throw std::invalid_argument("nmcalc: no group, or group vectors of different sizes");
  }
  if constexpr (kWideRows<Row>) {
    // An empty group empties the product, however large the others.
    Row rows = 1;
    bool fits = true;
    bool empty = false;
    for (const internal::selection_group& g : shape.groups) {
      empty = empty || g.count == 0;
      if (fits && __builtin_mul_overflow(rows, static_cast<Row>(g.count), &rows)) fits = false;
    }
    if (!empty && !fits) throw std::overflow_error("nmcalc: the product has 2^128 rows or more");
    *total = empty ? 0 : rows;
  } else {
    *total = shape.total;
  }
  return shape;
}

// A plan counts its rows in 64 bits from a first row of type Row.
template <class Row>
struct chunking {
  Row first = 0;
  unsigned long long rows = 0;
  unsigned long long size = 1;   // rows per chunk
  unsigned long long count = 0;  // chunks
  int threads = 1;
};

inline unsigned long long div_up(unsigned long long a, unsigned long long b) { return a / b + (a % b != 0); }

// Chunks of about 1 / kChunksPerThread of a thread's share, between min_rows
// and max_rows and a multiple of unit; no more threads than min_rows-chunks.
template <class Row>
chunking<Row> plan_chunks(Row first, unsigned long long rows, int threads, unsigned long long unit,
                          unsigned long long min_rows, unsigned long long max_rows) {
  chunking<Row> c;
  c.first = first;
  c.rows = rows;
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
template <class Row, class MakeWorker>
unsigned long long run_chunks(const chunking<Row>& c, MakeWorker&& make_worker) {
  std::atomic<unsigned long long> visited{0};
  sched::for_chunks(c.count, c.threads, [&](int) {
    return [&c, &visited, worker = make_worker()](unsigned long long i, const std::atomic<bool>& stop) mutable {
      const unsigned long long off = i * c.size;
      const Row k0 = c.first + off;
      const Row k1 = c.rows - off <= c.size ? c.first + c.rows : k0 + c.size;
      unsigned long long mine = 0;
      const bool go = worker(k0, k1, stop, mine);
      visited.fetch_add(mine, std::memory_order_relaxed);
      return go;
    };
  });
  return visited.load(std::memory_order_relaxed);
}

// Lists [first, end) with run(span_first, rows), at most `most` rows per call:
// a 128-bit range past that a span at a time, the next one only when the one
// before ran to its end. 64-bit ranges are one span.
template <class Row, class Run>
Row run_spans(Row first, Row end, unsigned long long most, Run&& run) {
  Row visited = 0;
  while (first < end) {
    const unsigned long long rows = end - first > Row{most} ? most : static_cast<unsigned long long>(end - first);
    const unsigned long long got = run(first, rows);
    visited += got;
    if (got < rows) break;
    first += rows;
  }
  return visited;
}

// What serial_for_each's workers share: the groups with output positions, in
// group order, with the tables of the small ones, and their odometer.
template <class T, class Row>
struct row_plan {
  std::vector<internal::group_source> sources;
  std::vector<const T*> elems;
  std::vector<std::size_t> pos;  // first output position per group
  internal::basic_odometer<Row> digits;
  std::size_t width = 0;
  int window = kDefaultWindow;
};

template <class Row, class T>
row_plan<T, Row> make_row_plan(const nmserial<T>& product, const internal::product_shape& shape,
                               unsigned long long shared_limit) {
  row_plan<T, Row> plan;
  plan.window = product.group_block > 0 ? product.group_block : kDefaultWindow;
  const unsigned long long tabled =
      std::max(shared_limit, product.group_block > 0 ? static_cast<unsigned long long>(product.group_block) : 0ULL);
  std::vector<internal::selection_number> radix;
  for (std::size_t g = 0; g < shape.groups.size(); ++g) {
    const internal::selection_group& s = shape.groups[g];
    if (s.width == 0) continue;  // one empty selection: no position, nothing to walk
    plan.sources.emplace_back(s, s.count <= tabled);
    plan.elems.push_back(product.vec_groups[g].data());
    plan.pos.push_back(plan.width);
    plan.width += static_cast<std::size_t>(s.width);
    radix.push_back(s.count);
  }
  plan.digits = internal::basic_odometer<Row>(radix);
  return plan;
}

template <class T, class Row, class Visit>
constexpr bool visit_can_stop() {
  return !std::is_void_v<std::invoke_result_t<Visit&, Row, const serial_row_view<T>&>>;
}

// Out of line, starting a cache line: inlined into the walk, the per-row
// loop's place against the line boundaries moved with the caller's link order,
// and one placement ran about 10% slower on the same instructions
// (bench/RESULTS.md).
#if defined(__GNUC__)
#define NMCALC_HOT_LOOP __attribute__((noinline, aligned(64)))
#else
#define NMCALC_HOT_LOOP
#endif

// Visits `count` rows from k on while only the last group moves: the last
// group's m places are rewritten per row from consecutive selections. M is m
// when it is small enough to unroll, 0 otherwise. Returns the rows visited;
// *stopped when visit asked to stop.
template <int M, class T, class Row, class Visit>
NMCALC_HOT_LOOP unsigned long long visit_run(const T* elems, const unsigned short* sel, int m, const T** out, Row k,
                                             unsigned long long count, const serial_row_view<T>& row, Visit& visit,
                                             bool* stopped) {
  const int width = M > 0 ? M : m;
  for (unsigned long long i = 0; i < count; ++i, sel += width) {
    for (int j = 0; j < width; ++j) out[j] = elems + sel[j];
    if constexpr (visit_can_stop<T, Row, Visit>()) {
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

// One worker's walk over the product: the odometer of the groups' selection
// numbers and a window per group on its selections.
template <class T, class Row>
class row_walker {
 public:
  explicit row_walker(const row_plan<T, Row>& plan)
      : plan_(plan), places_(plan.width, nullptr), digits_(plan.digits), windows_(plan.sources.size()) {
    for (std::size_t g = 0; g < plan.sources.size(); ++g) windows_[g].attach(plan.sources[g], plan.window);
  }

  // Visits rows [k0, k1); false when visit asked to stop. *visited grows by
  // the rows visited.
  template <class Visit>
  bool walk(Row k0, Row k1, Visit& visit, const std::atomic<bool>& stop, unsigned long long* visited) {
    const serial_row_view<T> row(places_.data(), places_.size());
    const std::size_t groups = plan_.sources.size();
    if (groups == 0) {  // every group takes 0 elements: one empty row
      ++*visited;
      if constexpr (visit_can_stop<T, Row, Visit>()) {
        return static_cast<bool>(visit(k0, row));
      } else {
        visit(k0, row);
        return true;
      }
    }
    digits_.place(k0);
    const std::size_t last = groups - 1;
    for (std::size_t g = 0; g < last; ++g) settle(g, k0, k1);
    const int m = plan_.sources[last].sgroup.width;
    const T* elems = plan_.elems[last];
    const T** out = places_.data() + plan_.pos[last];
    internal::selection_window& lw = windows_[last];
    Row k = k0;
    for (;;) {
      internal::selection_number avail = 0;
      const auto left = static_cast<unsigned long long>(k1 - k);  // a chunk: below 2^64
      const unsigned short* sel = lw.get(digits_.digit(last), left, &avail);
      const unsigned long long count = std::min<unsigned long long>(avail, left);
      bool stopped = false;
      unsigned long long done = 0;
      switch (m) {
        case 1:
          done = visit_run<1>(elems, sel, 1, out, k, count, row, visit, &stopped);
          break;
        case 2:
          done = visit_run<2>(elems, sel, 2, out, k, count, row, visit, &stopped);
          break;
        case 3:
          done = visit_run<3>(elems, sel, 3, out, k, count, row, visit, &stopped);
          break;
        case 4:
          done = visit_run<4>(elems, sel, 4, out, k, count, row, visit, &stopped);
          break;
        case 5:
          done = visit_run<5>(elems, sel, 5, out, k, count, row, visit, &stopped);
          break;
        case 6:
          done = visit_run<6>(elems, sel, 6, out, k, count, row, visit, &stopped);
          break;
        case 7:
          done = visit_run<7>(elems, sel, 7, out, k, count, row, visit, &stopped);
          break;
        case 8:
          done = visit_run<8>(elems, sel, 8, out, k, count, row, visit, &stopped);
          break;
        default:
          done = visit_run<0>(elems, sel, m, out, k, count, row, visit, &stopped);
      }
      *visited += done;
      if (stopped) return false;
      k += count;
      if (k == k1 || stop.load(std::memory_order_relaxed)) return true;
      // A carry moves the earlier groups from the first that changed on.
      for (std::size_t g = digits_.advance(count); g < last; ++g) settle(g, k, k1);
    }
  }

 private:
  // Points group g's places at its selection of row k. Up to k1 the group
  // takes at most (k1 - 1) / run - k / run + 1 further selections: a window
  // moved here lists no more.
  void settle(std::size_t g, Row k, Row k1) {
    const internal::group_source& src = plan_.sources[g];
    const internal::selection_number need = further(digits_.run(g), k, k1);
    internal::selection_number avail = 0;
    const unsigned short* sel = windows_[g].get(digits_.digit(g), need, &avail);
    const T** out = places_.data() + plan_.pos[g];
    const T* elems = plan_.elems[g];
    for (int j = 0; j < src.sgroup.width; ++j) out[j] = elems + sel[j];
  }

  // Selections of a group of this run that rows [k, k1) take, or one more:
  // 128-bit divisions per carry would cost more than the one selection.
  static internal::selection_number further(Row run, Row k, Row k1) {
    if constexpr (kWideRows<Row>) {
      const auto rows = static_cast<unsigned long long>(k1 - k - 1);
      return run > Row{rows} ? 2 : rows / static_cast<unsigned long long>(run) + 2;
    } else {
      return (k1 - 1) / run - k / run + 1;
    }
  }

  const row_plan<T, Row>& plan_;
  std::vector<const T*> places_;
  internal::basic_odometer<Row> digits_;
  std::vector<internal::selection_window> windows_;
};

// The two sizes that the row visitor's speed rests on; tests make them small
// to reach the window and chunk edges with small products.
struct row_tuning {
  unsigned long long shared_limit = kSharedSelections;
  unsigned long long min_chunk = kMinChunkRows;
};

template <class Row = unsigned long long, class T, class Visit>
Row for_each_rows(const nmserial<T>& product, nondeduced_t<Row> first, nondeduced_t<Row> last, Visit& visit,
                  int threads, const row_tuning& tuning) {
  Row total = 0;
  // Refuse before any table is built.
  const internal::product_shape shape = checked_groups(product, &total);
  const Row end = std::min(last, total);
  if (first >= end) return 0;
  const row_plan<T, Row> plan = make_row_plan<Row>(product, shape, tuning.shared_limit);
  return run_spans(first, end, ~0ULL, [&](Row from, unsigned long long rows) {
    const chunking<Row> c =
        plan_chunks(from, rows, threads, 1, tuning.min_chunk, std::max(tuning.min_chunk, kMaxChunkRows));
    return run_chunks(c, [&plan, &visit] {
      return [walker = row_walker<T, Row>(plan), &visit](Row k0, Row k1, const std::atomic<bool>& stop,
                                                         unsigned long long& mine) mutable {
        return walker.walk(k0, k1, visit, stop, &mine);
      };
    });
  });
}

}  // namespace parallel_detail

namespace parallel_detail {

template <class T>
unsigned int batch_size(const nmserial<T>& product) {
  return product.serial_batch > 0 && product.serial_batch <= (1U << 30) ? product.serial_batch : kDefaultBatch;
}

// A batch's strings keep their length from row to row: overwritten in place,
// without a library call.
inline void assign_element(std::string& dst, const std::string& src) {
  if (dst.size() == src.size()) {
    internal::copy_short(&dst[0], src.data(), src.size());
  } else {
    dst = src;
  }
}
template <class U>
void assign_element(U& dst, const U& src) {
  dst = src;
}

// Each worker fills its batch from its own row walk, batch boundaries every
// serial_batch rows from each chunk's first row (chunks are whole batches). The
// tuning as for the row visitor; its min_chunk is rounded up to batches.
template <class Row = unsigned long long, class T, class VisitBatch>
Row for_each_batches(const nmserial<T>& product, nondeduced_t<Row> first, nondeduced_t<Row> last, VisitBatch& visit,
                     int threads, const row_tuning& tuning) {
  using rows_t = std::vector<std::vector<T>>;
  constexpr bool can_stop = !std::is_void_v<std::invoke_result_t<VisitBatch&, Row, const rows_t&, std::size_t>>;
  Row total = 0;
  const internal::product_shape shape = checked_groups(product, &total);
  const Row end = std::min(last, total);
  if (first >= end) return 0;
  const unsigned int batch = batch_size(product);
  const unsigned long long unit = batch;
  const unsigned long long min_rows = div_up(std::max(tuning.min_chunk, unit), unit) * unit;
  const row_plan<T, Row> plan = make_row_plan<Row>(product, shape, tuning.shared_limit);
  const std::size_t rows_held = end - first < Row{unit} ? static_cast<std::size_t>(end - first) : batch;
  // Spans of whole batches keep the batch boundaries every serial_batch rows.
  return run_spans(first, end, ~0ULL / unit * unit, [&](Row from, unsigned long long rows) {
    const chunking<Row> c = plan_chunks(from, rows, threads, unit, min_rows, std::max(min_rows, kMaxBatchChunkRows));
    return run_chunks(c, [&plan, &visit, batch, rows_held] {
      return [walker = row_walker<T, Row>(plan), rows = rows_t(rows_held, std::vector<T>(plan.width)), batch, &visit](
                 Row k0, Row k1, const std::atomic<bool>& stop, unsigned long long& mine) mutable {
        const std::atomic<bool> never{false};  // a batch is filled whole
        for (Row b = k0; b < k1;) {
          const std::size_t count = k1 - b < Row{batch} ? static_cast<std::size_t>(k1 - b) : batch;
          auto fill = [&rows, b](Row k, const serial_row_view<T>& row) {
            std::vector<T>& out = rows[static_cast<std::size_t>(k - b)];
            for (std::size_t j = 0; j < row.size(); ++j) assign_element(out[j], row[j]);
          };
          unsigned long long filled = 0;
          walker.walk(b, b + count, fill, never, &filled);
          mine += count;
          if constexpr (can_stop) {
            if (!static_cast<bool>(visit(b, static_cast<const rows_t&>(rows), count))) return false;
          } else {
            visit(b, static_cast<const rows_t&>(rows), count);
          }
          b += count;
          if (stop.load(std::memory_order_relaxed)) break;
        }
        return true;
      };
    });
  });
}

}  // namespace parallel_detail

}  // namespace NM_CALC

#endif  // NMCALC_INTERNAL_PARALLEL_DETAIL_H
