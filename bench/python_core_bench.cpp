// The Python module's batch filler (nmcalc/internal/index_rows.h) on the heavy shape,
// uint16 and uint8 rows, at 1 and all threads, beside a memset of the same
// bytes handed to the same scheduler: when the threaded fill runs as fast as
// that memset, it is bound by the memory's write rate, not by its own work or
// the hand-off.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstddef>
#include <cstring>
#include <thread>
#include <vector>

#include "nmcalc/internal/index_rows.h"
#include "nmcalc/internal/scheduler.h"

namespace nmcalc_py = NM_CALC::internal::index_rows;

namespace {

using nmcalc_py::Core;
using nmcalc_py::Filler;
using nmcalc_py::Index;
using nmcalc_py::Narrow;
using nmcalc_py::u64;

// As p.batches(): two arrays of 1048576 rows in turn, refilled.
constexpr std::size_t kRows = std::size_t{1} << 20;
constexpr u64 kFirst = 12345678901ULL;

const Core& heavy() {
  static const Core core({{false, 5, 4}, {false, 5, 4}, {false, 5, 4}, {false, 10, 6}});
  return core;
}

int threads_of(const benchmark::State& state) {
  return state.range(0) == 0 ? static_cast<int>(std::max(1U, std::thread::hardware_concurrency()))
                             : static_cast<int>(state.range(0));
}

template <class T>
void BM_PythonCoreBatches(benchmark::State& state) {
  const Core& core = heavy();
  const int threads = threads_of(state);
  const std::size_t cells = kRows * static_cast<std::size_t>(core.width());
  std::vector<T> ring[2] = {std::vector<T>(cells, 1), std::vector<T>(cells, 1)};
  std::vector<Filler> fillers;
  for (int t = 0; t < threads; ++t) fillers.emplace_back(core);
  u64 pos = kFirst;
  int slot = 0;
  for (auto _ : state) {
    nmcalc_py::fill_rows(core, pos, kRows, ring[slot].data(), threads, fillers);
    benchmark::DoNotOptimize(ring[slot].data());
    benchmark::ClobberMemory();
    pos += kRows;
    slot ^= 1;
  }
  state.SetItemsProcessed(static_cast<long long>(state.iterations() * kRows));
  state.SetBytesProcessed(static_cast<long long>(state.iterations() * cells * sizeof(T)));
  state.counters["threads"] = threads;
}

// As the Python iterator runs with threads: the next batch started before
// the one finished, over three arrays in turn.
template <class T>
void BM_PythonCoreBatchesAhead(benchmark::State& state) {
  constexpr int kAhead = 1;
  const Core& core = heavy();
  const int threads = threads_of(state);
  const std::size_t cells = kRows * static_cast<std::size_t>(core.width());
  std::vector<std::vector<T>> ring(kAhead + 2, std::vector<T>(cells, 1));
  nmcalc_py::BatchStream stream(core, threads);
  u64 pos = kFirst;
  std::size_t started = 0;
  for (; started < kAhead; ++started) stream.start(pos + started * kRows, kRows, ring[started % ring.size()].data());
  std::size_t slot = 0;
  for (auto _ : state) {
    stream.start(pos + started * kRows, kRows, ring[started % ring.size()].data());
    ++started;
    stream.finish();
    benchmark::DoNotOptimize(ring[slot % ring.size()].data());
    benchmark::ClobberMemory();
    ++slot;
  }
  stream.drain();
  state.SetItemsProcessed(static_cast<long long>(state.iterations() * kRows));
  state.SetBytesProcessed(static_cast<long long>(state.iterations() * cells * sizeof(T)));
  state.counters["threads"] = threads;
}

template <class T>
void BM_PythonCoreMemset(benchmark::State& state) {
  const int threads = threads_of(state);
  const std::size_t bytes = kRows * static_cast<std::size_t>(heavy().width()) * sizeof(T);
  std::vector<unsigned char> ring[2] = {std::vector<unsigned char>(bytes, 1), std::vector<unsigned char>(bytes, 1)};
  int slot = 0;
  int value = 0;
  for (auto _ : state) {
    unsigned char* out = ring[slot].data();
    const std::size_t share = (bytes + static_cast<std::size_t>(threads) - 1) / static_cast<std::size_t>(threads);
    NM_CALC::sched::for_chunks(static_cast<unsigned long long>(threads), threads, [&](int) {
      return [&](unsigned long long t, const std::atomic<bool>&) {
        const std::size_t lo = std::min(bytes, share * static_cast<std::size_t>(t));
        std::memset(out + lo, value, std::min(bytes, lo + share) - lo);
        return true;
      };
    });
    benchmark::DoNotOptimize(out);
    benchmark::ClobberMemory();
    slot ^= 1;
    value ^= 1;
  }
  state.SetItemsProcessed(static_cast<long long>(state.iterations() * kRows));
  state.SetBytesProcessed(static_cast<long long>(state.iterations() * bytes));
  state.counters["threads"] = threads;
}

// 0: one thread per core.
BENCHMARK_TEMPLATE(BM_PythonCoreBatches, Index)->Arg(1)->Arg(0)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_PythonCoreMemset, Index)->Arg(1)->Arg(0)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_PythonCoreBatches, Narrow)->Arg(1)->Arg(0)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_PythonCoreBatchesAhead, Narrow)->Arg(1)->Arg(0)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_PythonCoreMemset, Narrow)->Arg(1)->Arg(0)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
