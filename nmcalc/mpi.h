// Listing an nmserial product across the ranks of an MPI communicator.
//
// mpi_serial_for_each is collective: every rank of comm calls it with the same
// configuration and range. The range is cut into chunks of `chunk` rows that
// the ranks take from a counter on rank 0 (MPI_Fetch_and_op on a window), so
// a slow or busy machine takes fewer; inside a rank each chunk is listed by
// serial_for_each (parallel.h) on `threads` threads, visit(k, row) as there.
// Each rank returns the rows it visited; mpi_count_sum adds them up.
// visit returning false stops its own rank only. A configuration that
// serial_for_each refuses is refused on every rank, before any row: each rank
// checks its own and all throw (std::invalid_argument or std::overflow_error,
// as serial_for_each) when one of them fails. mpi_serial_for_each128 does the
// same with 128-bit row numbers, as serial_for_each128 (parallel.h) refuses
// and lists. An exception from visit leaves
// the call on its rank; the others then wait for it in the closing
// collective, so a program that cannot recover should MPI_Abort.
#ifndef NMCALC_MPI_H
#define NMCALC_MPI_H

#include <mpi.h>

#include <cstddef>
#include <exception>
#include <stdexcept>
#include <type_traits>
#include <vector>

#include "nmcalc/parallel.h"

namespace NM_CALC {

namespace mpi_detail {

// Both widths of mpi_serial_for_each: Row is unsigned long long or row128.
template <class Row, class T, class Visit>
Row for_each(const nmserial<T>& product, Row first, Row last, Visit& visit, MPI_Comm comm, int threads,
             unsigned long long chunk) {
  constexpr bool wide = !std::is_same_v<Row, unsigned long long>;
  if (chunk == 0) chunk = 1;
  int rank = 0;
  MPI_Comm_rank(comm, &rank);
  // One rank alone leaving here would keep the others in MPI_Win_free for good.
  std::exception_ptr refused;
  int verdict = 0;  // 1: invalid configuration, 2: too many rows
  try {
    // Checks the configuration, visits nothing.
    parallel_detail::for_each_rows<Row>(product, 0, 0, visit, 1, parallel_detail::row_tuning());
  } catch (const std::overflow_error&) {
    refused = std::current_exception();
    verdict = 2;
  } catch (const std::invalid_argument&) {
    refused = std::current_exception();
    verdict = 1;
  }
  int worst = 0;
  MPI_Allreduce(&verdict, &worst, 1, MPI_INT, MPI_MAX, comm);
  if (refused) std::rethrow_exception(refused);
  if (worst == 2) {
    throw std::overflow_error(wide ? "nmcalc: another rank's product has 2^128 rows or more, or a group of 2^64 "
                                     "selections or more"
                                   : "nmcalc: another rank's product has 2^64 rows or more");
  }
  if (worst == 1) throw std::invalid_argument("nmcalc: another rank's configuration is refused");
  // The counter of chunks handed out lives on rank 0; the others expose nothing.
  unsigned long long* counter = nullptr;
  MPI_Win win;
  MPI_Win_allocate(rank == 0 ? static_cast<MPI_Aint>(sizeof(unsigned long long)) : 0,
                   static_cast<int>(sizeof(unsigned long long)), MPI_INFO_NULL, comm, &counter, &win);
  if (rank == 0) *counter = 0;
  MPI_Barrier(comm);  // the counter is set before anyone takes from it
  MPI_Win_lock_all(0, win);
  Row mine = 0;
  const unsigned long long one = 1;
  bool going = true;
  while (going && first < last) {
    unsigned long long c = 0;
    MPI_Fetch_and_op(&one, &c, MPI_UNSIGNED_LONG_LONG, 0, 0, MPI_SUM, win);
    MPI_Win_flush(0, win);
    if (c > (last - first - 1) / chunk) break;
    const Row k0 = first + static_cast<Row>(c) * chunk;
    const Row k1 = last - k0 < chunk ? last : k0 + chunk;
    const Row got = parallel_detail::for_each_rows<Row>(product, k0, k1, visit, threads, parallel_detail::row_tuning());
    mine += got;
    // Short of the chunk: the product ended inside it, or visit stopped.
    going = got == k1 - k0;
  }
  MPI_Win_unlock_all(win);
  MPI_Win_free(&win);
  return mine;
}

}  // namespace mpi_detail

template <class T, class Visit>
unsigned long long mpi_serial_for_each(const nmserial<T>& product, unsigned long long first, unsigned long long last,
                                       Visit&& visit, MPI_Comm comm, int threads = 1,
                                       unsigned long long chunk = 1ULL << 20) {
  return mpi_detail::for_each<unsigned long long>(product, first, last, visit, comm, threads, chunk);
}

// mpi_serial_for_each with 128-bit row numbers, visit(row128 k, row) as in
// serial_for_each128: products up to 2^128 - 1 rows, chunks counted from
// first. Each rank returns its rows; mpi_count_sum128 adds them up.
//
//   const NM_CALC::row128 first = NM_CALC::row128{1} << 70;
//   const NM_CALC::row128 mine = NM_CALC::mpi_serial_for_each128(
//       p, first, first + 1000000, [](NM_CALC::row128 k, const auto& row) { /* ... */ }, MPI_COMM_WORLD, 0);
template <class T, class Visit>
row128 mpi_serial_for_each128(const nmserial<T>& product, row128 first, row128 last, Visit&& visit, MPI_Comm comm,
                              int threads = 1, unsigned long long chunk = 1ULL << 20) {
  return mpi_detail::for_each<row128>(product, first, last, visit, comm, threads, chunk);
}

// The sum of every rank's count, on every rank.
inline unsigned long long mpi_count_sum(unsigned long long mine, MPI_Comm comm) {
  unsigned long long sum = 0;
  MPI_Allreduce(&mine, &sum, 1, MPI_UNSIGNED_LONG_LONG, MPI_SUM, comm);
  return sum;
}

// The same for 128-bit counts: the sum of every rank's count, on every rank,
// modulo 2^128.
inline row128 mpi_count_sum128(row128 mine, MPI_Comm comm) {
  unsigned long long halves[2] = {static_cast<unsigned long long>(mine), static_cast<unsigned long long>(mine >> 64)};
  int size = 1;
  MPI_Comm_size(comm, &size);
  std::vector<unsigned long long> all(2 * static_cast<std::size_t>(size));
  MPI_Allgather(halves, 2, MPI_UNSIGNED_LONG_LONG, all.data(), 2, MPI_UNSIGNED_LONG_LONG, comm);
  row128 sum = 0;
  for (int r = 0; r < size; ++r) sum += (row128{all[2 * r + 1]} << 64) | all[2 * r];
  return sum;
}

}  // namespace NM_CALC

#endif  // NMCALC_MPI_H
