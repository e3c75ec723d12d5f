// Parallel listing of the heavy shape: the row visitor and the batch listing
// at 1, 2, 4, 8 and all hardware threads, beside a bare walk of the same tuple
// space (an odometer over the four selection numbers with a checksum), the
// bound of any listing that reads the groups' selections.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstddef>
#include <string>
#include <vector>

#include "nmcalc/internal/scheduler.h"
#include "nmcalc/nmcalc.h"
#include "nmcalc/parallel.h"
#include "shapes.h"

namespace {

using Serial = NM_CALC::nmserial<std::string>;
using Rows = std::vector<std::vector<std::string>>;

// The driver's heaviest task, P(5,4)^3 x P(10,6), 2.6e11 rows of 18 strings.
void configure_heavy(Serial& s) { bench_shapes::configure(s, bench_shapes::heavy_shape()); }

constexpr const char* kHeavyLabel = "P(5,4)xP(5,4)xP(5,4)xP(10,6), width 18";
// Far enough in that every group stands somewhere in its middle.
constexpr unsigned long long kFirst = 12345678901ULL;
constexpr unsigned long long kVisitRows = 1ULL << 27;
constexpr unsigned long long kBatchRows = 1ULL << 23;
// The library's default for serial_batch 0: batches that stay in the cache.
constexpr unsigned int kBatch = 4096;

int threads_of(const benchmark::State& state) {
  const int t = static_cast<int>(state.range(0));
  return t > 0 ? t : NM_CALC::sched::cores();
}

// Reads one element per row: the place moves with the row number over the
// first three groups and the last one.
thread_local unsigned long long t_sink = 0;

void parallel_visit(benchmark::State& state) {
  Serial product;
  configure_heavy(product);
  const int threads = threads_of(state);
  for (auto _ : state) {
    const unsigned long long n = NM_CALC::serial_for_each(
        product, kFirst, kFirst + kVisitRows,
        [](unsigned long long k, const NM_CALC::serial_row_view<std::string>& row) {
          t_sink += static_cast<unsigned char>(row[k & 15][0]);
        },
        threads);
    if (n != kVisitRows) {
      state.SkipWithError("serial_for_each visited the wrong number of rows");
      break;
    }
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kVisitRows));
  state.counters["workers"] = threads;
  state.SetLabel(kHeavyLabel);
}

// The heavy shape from kFirst, or the typical one (3.6e7 rows, width 12) from
// a row in its first quarter; each batch row's element read moves as above.
void parallel_batch(benchmark::State& state, const bench_shapes::Shape* shape) {
  Serial product;
  bench_shapes::configure(product, *shape);
  product.serial_batch = kBatch;
  const bool heavy = shape == &bench_shapes::heavy_shape();
  const unsigned long long first = heavy ? kFirst : 1234567ULL;
  const std::size_t places = heavy ? 16 : 12;
  const int threads = threads_of(state);
  for (auto _ : state) {
    std::atomic<unsigned long long> sum{0};
    const unsigned long long n = NM_CALC::serial_for_each_batch(
        product, first, first + kBatchRows,
        [&sum, places](unsigned long long k, const Rows& rows, std::size_t count) {
          unsigned long long local = 0;
          for (std::size_t i = 0; i < count; ++i) local += static_cast<unsigned char>(rows[i][(k + i) % places][0]);
          sum.fetch_add(local, std::memory_order_relaxed);
        },
        threads);
    benchmark::DoNotOptimize(sum.load());
    if (n != kBatchRows) {
      state.SkipWithError("serial_for_each_batch listed the wrong number of rows");
      break;
    }
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kBatchRows));
  state.counters["workers"] = threads;
  state.SetLabel(shape->describe() + ", batches of " + std::to_string(kBatch));
}

// 128-bit row numbers: the heavy shape itself, and behind P(26,10) so that the
// product (5e24 rows) is past 2^64 and the range starts past it. Both read the
// heavy groups' places as parallel_visit does.
using NM_CALC::row128;
constexpr row128 kWideFirst = (row128{1} << 70) + kFirst;

struct wide_case {
  bool wide;
  row128 first;
  std::size_t at;  // the heavy groups' first place
};

wide_case wide_of(const benchmark::State& state, Serial& product) {
  bench_shapes::Shape shape = bench_shapes::heavy_shape();
  const bool wide = state.range(1) != 0;
  if (wide) shape.groups.insert(shape.groups.begin(), {26, 10, false});
  bench_shapes::configure(product, shape);
  return {wide, wide ? kWideFirst : row128{kFirst}, wide ? 10U : 0U};
}

void parallel_visit128(benchmark::State& state) {
  Serial product;
  const wide_case w = wide_of(state, product);
  const int threads = threads_of(state);
  for (auto _ : state) {
    const row128 n = NM_CALC::serial_for_each128(
        product, w.first, w.first + kVisitRows,
        [at = w.at](row128 k, const NM_CALC::serial_row_view<std::string>& row) {
          t_sink += static_cast<unsigned char>(row[at + (static_cast<std::size_t>(k) & 15)][0]);
        },
        threads);
    if (n != kVisitRows) {
      state.SkipWithError("serial_for_each128 visited the wrong number of rows");
      break;
    }
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kVisitRows));
  state.counters["workers"] = threads;
  state.SetLabel(w.wide ? "P(26,10)x" + std::string(kHeavyLabel) + ", from 2^70" : kHeavyLabel);
}

void parallel_batch128(benchmark::State& state) {
  Serial product;
  const wide_case w = wide_of(state, product);
  product.serial_batch = kBatch;
  const int threads = threads_of(state);
  for (auto _ : state) {
    std::atomic<unsigned long long> sum{0};
    const row128 n = NM_CALC::serial_for_each_batch128(
        product, w.first, w.first + kBatchRows,
        [&sum, at = w.at](row128 k, const Rows& rows, std::size_t count) {
          unsigned long long local = 0;
          for (std::size_t i = 0; i < count; ++i) {
            local += static_cast<unsigned char>(rows[i][at + ((static_cast<std::size_t>(k) + i) & 15)][0]);
          }
          sum.fetch_add(local, std::memory_order_relaxed);
        },
        threads);
    benchmark::DoNotOptimize(sum.load());
    if (n != kBatchRows) {
      state.SkipWithError("serial_for_each_batch128 listed the wrong number of rows");
      break;
    }
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kBatchRows));
  state.counters["workers"] = threads;
  state.SetLabel((w.wide ? "P(26,10)x" + std::string(kHeavyLabel) + ", from 2^70" : std::string(kHeavyLabel)) +
                 ", batches of " + std::to_string(kBatch));
}

// The tuple space alone: four digits counted like an odometer one row at a
// time, the last one fastest, with a checksum over all four; no selection is
// read. Per row it does what any listing of the product must at least do.
unsigned long long walk_tuples(unsigned long long k0, unsigned long long k1) {
  const unsigned long long radix[] = {120, 120, 120, 151200};
  unsigned long long d[4];
  unsigned long long rest = k0;
  for (int g = 3; g >= 0; --g) {
    d[g] = rest % radix[g];
    rest /= radix[g];
  }
  unsigned long long sum = 0;
  for (unsigned long long k = k0; k < k1; ++k) {
    sum += d[0] ^ d[1] ^ d[2] ^ d[3];
    if (++d[3] == radix[3]) {
      d[3] = 0;
      for (int g = 2; g >= 0 && ++d[g] == radix[g]; --g) d[g] = 0;
    }
  }
  return sum;
}

void tuple_walk(benchmark::State& state) {
  const int threads = threads_of(state);
  const auto c = NM_CALC::parallel_detail::plan_chunks(
      kFirst, kVisitRows, threads, 1, NM_CALC::parallel_detail::kMinChunkRows, NM_CALC::parallel_detail::kMaxChunkRows);
  for (auto _ : state) {
    std::atomic<unsigned long long> sum{0};
    NM_CALC::parallel_detail::run_chunks(c, [&sum] {
      return [&sum](unsigned long long k0, unsigned long long k1, const std::atomic<bool>&, unsigned long long& mine) {
        sum.fetch_add(walk_tuples(k0, k1), std::memory_order_relaxed);
        mine += k1 - k0;
        return true;
      };
    });
    benchmark::DoNotOptimize(sum.load());
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kVisitRows));
  state.counters["workers"] = threads;
  state.SetLabel(kHeavyLabel);
}

// 0 stands for every hardware thread.
[[maybe_unused]] const bool registered = [] {
  // 15 is this machine's cores; 32 and 64 ask for more threads than there are.
  for (auto* b :
       {benchmark::RegisterBenchmark("parallel_visit/heavy", parallel_visit),
        benchmark::RegisterBenchmark("parallel_batch/heavy", parallel_batch, &bench_shapes::heavy_shape()),
        benchmark::RegisterBenchmark("parallel_batch/typical", parallel_batch, &bench_shapes::typical_shape()),
        benchmark::RegisterBenchmark("tuple_walk/heavy", tuple_walk)}) {
    b->ArgName("threads")->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Arg(15)->Arg(32)->Arg(64)->Arg(0);
    b->Unit(benchmark::kMillisecond)->UseRealTime();
  }
  for (auto* b : {benchmark::RegisterBenchmark("parallel_visit128", parallel_visit128),
                  benchmark::RegisterBenchmark("parallel_batch128", parallel_batch128)}) {
    b->ArgNames({"threads", "wide"});
    for (const int wide : {0, 1}) {
      for (const int t : {1, 2, 4, 8, 15, 32, 64}) b->Args({t, wide});
    }
    b->Unit(benchmark::kMillisecond)->UseRealTime();
  }
  return true;
}();

}  // namespace
