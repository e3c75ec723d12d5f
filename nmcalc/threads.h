// The library's threads, for a front end that runs its own work on them: the
// process-wide pool behind every threaded listing (internal/scheduler.h holds
// it and its full contract). The names a front end may use, in NM_CALC::sched:
//
//  - cores(): the CPUs this process may use, at least 1;
//  - plan_threads(requested, work): the threads worth starting for `work`
//    pieces when `requested` were asked for (<= 0: every core);
//  - run(threads, body): body(0) here and body(1) ... on pooled threads;
//  - for_chunks(chunks, threads, make_worker): chunks handed out one at a time;
//  - for_chunks_ordered<Slot>(chunks, threads, per_worker, make_worker, sink):
//    chunks built on every thread and sunk in their order, one at a time.
//
//   const int threads = NM_CALC::sched::plan_threads(0, pieces);
//   NM_CALC::sched::for_chunks_ordered<std::vector<char>>(
//       pieces, threads, 2, [&](int) { return [&](unsigned long long c, std::vector<char>& out) { build(c, out); }; },
//       [&](unsigned long long, const std::vector<char>& out) { write(out); return true; });
//
// Everything else in internal/scheduler.h (parking, job state) is the
// library's own and may change.
#ifndef NMCALC_THREADS_H
#define NMCALC_THREADS_H

#include "nmcalc/internal/scheduler.h"  // IWYU pragma: export

#endif  // NMCALC_THREADS_H
