// Rows of a product by their numbers, for a front end that writes rows into
// its own memory: the splitting of row numbers into each group's selection
// numbers (internal/row_numbers.h) and the rows of element indices written
// straight into flat row-major buffers on one or several threads
// (internal/index_rows.h). The names a front end may use:
//
//  - NM_CALC::internal::row_splitter: row numbers below 2^64 split into the
//    groups' selection numbers, a block of kBlock rows at a time;
//  - NM_CALC::internal::row_numbers_at: positions of a shuffle128 (or the
//    rows in order) as row numbers;
//  - NM_CALC::internal::row_source: a product128's rows by number, from the
//    groups' shared tables where they fit;
//  - NM_CALC::internal::index_rows: Core (a product of GroupShapes, checked),
//    Filler and fill_rows (rows from any number into T*, T unsigned short or
//    unsigned char when Core::narrow()), BatchStream (the same queued).
//
//   NM_CALC::internal::row_splitter split({6, 3});  // C(4,2) x C(3,2)
//   std::uint64_t digits[2];
//   split.split(17, digits);  // 5 and 2
//
//   NM_CALC::internal::index_rows::Core core({{true, 4, 2}, {false, 3, 2}});
//   std::vector<unsigned short> rows(core.total() * core.width());
//   std::vector<NM_CALC::internal::index_rows::Filler> fillers;
//   NM_CALC::internal::index_rows::fill_rows(core, 0ULL, core.total(), rows.data(), 0, fillers);
//
// The names keep their internal namespace so that code written against the
// internal headers compiles unchanged; what else those headers hold is the
// library's own and may change.
#ifndef NMCALC_ROWS_H
#define NMCALC_ROWS_H

#include "nmcalc/internal/index_rows.h"   // IWYU pragma: export
#include "nmcalc/internal/row_numbers.h"  // IWYU pragma: export
#include "nmcalc/wide.h"

#endif  // NMCALC_ROWS_H
