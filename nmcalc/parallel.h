// Parallel listing of an nmserial product.
//
// serial_for_each calls visit(k, row) for every row k in [first, min(last,
// total)), where row is a serial_row_view: a pointer per output position into
// the groups' own elements, valid during the call; nothing is copied.
// serial_for_each_batch calls visit(first_row, rows, count) with batches of
// materialised rows (rows[0 .. count-1] are rows first_row, first_row + 1, ...),
// filled by each worker from the row visitor's walk.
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
// Past 2^64 rows: serial_for_each128 and serial_for_each_batch128 take and
// hand out row numbers as row128 (wide.h) and list products of up to
// 2^128 - 1 rows, under the same contract; they throw std::overflow_error for
// a product of 2^128 rows or more, and for a group of 2^64 selections or more
// (selection numbers stay 64-bit), naming the group. Their batches hold the
// same rows at the same boundaries as serial_for_each_batch's; the result is
// the number of rows handed out, as a row128. A range of more than 2^64 - 1
// rows is planned 2^64 - 1 rows at a time. Names of their own, not overloads:
// a call with int literals would fit both.
//
// Memory, row visitor: a group whose selections take at most 2^22 element
// indices (8 MB) is listed once, before the workers start, into a table that
// all workers read; each larger group is listed by every worker in windows of
// group_block selections (65536 when group_block <= 0), seeked to at the start
// of a chunk and moved forward with the group's next function.
// Per worker: one pointer per output position, and the windows.
// Batches: the same tables and windows; every worker owns in addition its batch
// of serial_batch rows (4096 when serial_batch is 0).
#ifndef NMCALC_PARALLEL_H
#define NMCALC_PARALLEL_H

#include "nmcalc/internal/parallel_detail.h"
#include "nmcalc/nmcalc.h"
#include "nmcalc/row_view.h"  // IWYU pragma: export
#include "nmcalc/wide.h"

namespace NM_CALC {
// Calls visit(k, row) for every row k in [first, min(last, total)) with a
// serial_row_view of its elements, on `threads` threads (<= 0: all hardware
// threads). Returns the number of rows visited. See the top of this header.
//
//   NM_CALC::nmserial<char> p;
//   p.vec_groups = {{'a', 'b', 'c'}, {'x', 'y'}};
//   p.group_m = {2, 1};
//   p.group_type = {p.FUNC_PNM, p.FUNC_CNM};
//   std::atomic<unsigned long long> with_a{0};
//   NM_CALC::serial_for_each(p, 0, ~0ULL, [&](unsigned long long, const NM_CALC::serial_row_view<char>& row) {
//     if (row[0] == 'a') ++with_a;
//   }, 0);  // 12 rows, 4 of them begin with a
template <class T, class Visit>
unsigned long long serial_for_each(const nmserial<T>& product, unsigned long long first, unsigned long long last,
                                   Visit&& visit, int threads = 1) {
  return parallel_detail::for_each_rows(product, first, last, visit, threads, parallel_detail::row_tuning());
}
// Calls visit(first_row, rows, count) for consecutive batches that together
// hold rows [first, min(last, total)): rows is a const std::vector<std::vector<T>>&
// whose rows 0 .. count-1 (count a std::size_t, at most serial_batch) are the
// product's rows first_row, first_row + 1, ... Returns the number of rows handed out.
template <class T, class VisitBatch>
unsigned long long serial_for_each_batch(const nmserial<T>& product, unsigned long long first, unsigned long long last,
                                         VisitBatch&& visit, int threads = 1) {
  return parallel_detail::for_each_batches(product, first, last, visit, threads,
                                           {parallel_detail::kSharedSelections, parallel_detail::kMinBatchChunkRows});
}

// serial_for_each with 128-bit row numbers: visit(row128 k, row).
//
//   NM_CALC::nmserial<int> p;  // T(10,15) x P(26,10): 1.9e28 rows, about 2^94
//   p.vec_groups = {std::vector<int>(10), std::vector<int>(26)};
//   p.group_m = {15, 10};
//   p.group_type = {p.FUNC_TNM, p.FUNC_PNM};
//   const NM_CALC::row128 first = NM_CALC::row128{1} << 80;
//   NM_CALC::serial_for_each128(p, first, first + 1000000, [](NM_CALC::row128 k, const auto& row) {
//     // row k, ..., far past 2^64
//   }, 0);
template <class T, class Visit>
row128 serial_for_each128(const nmserial<T>& product, row128 first, row128 last, Visit&& visit, int threads = 1) {
  return parallel_detail::for_each_rows<row128>(product, first, last, visit, threads, parallel_detail::row_tuning());
}
// serial_for_each_batch with 128-bit row numbers: visit(row128 first_row, rows, count).
template <class T, class VisitBatch>
row128 serial_for_each_batch128(const nmserial<T>& product, row128 first, row128 last, VisitBatch&& visit,
                                int threads = 1) {
  return parallel_detail::for_each_batches<row128>(
      product, first, last, visit, threads, {parallel_detail::kSharedSelections, parallel_detail::kMinBatchChunkRows});
}

}  // namespace NM_CALC

#endif  // NMCALC_PARALLEL_H
