// D, IC, IP and S beside C of the same row width: rows per second through
// serial_for_each on one thread, every row written into memory by the batch
// API (rows.h) on 1 to 30 threads beside P(13, 7), and rank and unrank of one
// selection at 64 and 128 bits through the kind table.
//
//   build/bench/bench/nmcalc_bench --benchmark_filter='Families'
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "nmcalc/internal/selection.h"
#include "nmcalc/kinds.h"
#include "nmcalc/nmcalc.h"
#include "nmcalc/parallel.h"
#include "nmcalc/rows.h"

namespace {

using Serial = NM_CALC::nmserial<char>;
namespace sel = NM_CALC::internal;

struct Shape {
  const char* name;
  Serial::enum_function kind;
  int n, m;
};

// Width 9 each: C(18, 9) = 48620, D(9, 9) = 133496, IC(20, 9) = 75582,
// IP(60, 9) = 51294 rows; C(20, 9) = 167960, a reference with about as many
// rows as D(9, 9); S(9, 4) = 7770 rows (S's rows are n wide).
const Shape kShapes[] = {{"C(18,9)", Serial::FUNC_CNM, 18, 9},   {"D(9,9)", Serial::FUNC_DNM, 9, 9},
                         {"IC(20,9)", Serial::FUNC_ICNM, 20, 9}, {"IP(60,9)", Serial::FUNC_IPNM, 60, 9},
                         {"C(20,9)", Serial::FUNC_CNM, 20, 9},   {"S(9,4)", Serial::FUNC_SNM, 9, 4}};

void FamiliesListing(benchmark::State& state) {
  const Shape& sh = kShapes[state.range(0)];
  state.SetLabel(sh.name);
  Serial s;
  s.vec_groups = {std::vector<char>(static_cast<std::size_t>(sh.n), 'x')};
  s.group_m = {sh.m};
  s.group_type = {sh.kind};
  unsigned long long rows = 0;
  for (auto _ : state) {
    unsigned long long sum = 0;
    rows += NM_CALC::serial_for_each(
        s, 0, ~0ULL, [&](unsigned long long, const auto& row) { sum += static_cast<unsigned char>(row[0]); }, 1);
    benchmark::DoNotOptimize(sum);
  }
  state.counters["rows/s"] = benchmark::Counter(static_cast<double>(rows), benchmark::Counter::kIsRate);
}
BENCHMARK(FamiliesListing)->DenseRange(0, 4)->Unit(benchmark::kMillisecond);

// Every row of one group into one uint8 array (each group has at most 256
// elements), as fill_rows writes a Python batch: IC(34, 8) = C(33, 7) =
// 4272048 rows, IP(120, 9) = 6640950 rows, and P(13, 7) = 8648640 rows, the
// reference. The array is written once before the clock runs.
struct Filled {
  const char* name;
  int kind, n, m;
};
const Filled kFilled[] = {{"IC(34,8)", 7, 34, 8}, {"IP(120,9)", 8, 120, 9}, {"P(13,7)", 0, 13, 7}};

void FamiliesIntoMemory(benchmark::State& state) {
  namespace ir = NM_CALC::internal::index_rows;
  const Filled& f = kFilled[state.range(0)];
  const int threads = static_cast<int>(state.range(1));
  state.SetLabel(f.name);
  const ir::Core core({{false, f.n, f.m, f.kind}});
  std::vector<ir::Narrow> out(static_cast<std::size_t>(core.total()) * static_cast<std::size_t>(core.width()), 1);
  std::vector<ir::Filler> fillers;
  for (int t = 0; t < threads; ++t) fillers.emplace_back(core);
  for (auto _ : state) {
    ir::fill_rows(core, 0ULL, static_cast<std::size_t>(core.total()), out.data(), threads, fillers);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.counters["rows/s"] =
      benchmark::Counter(static_cast<double>(state.iterations() * core.total()), benchmark::Counter::kIsRate);
  state.counters["threads"] = threads;
}
BENCHMARK(FamiliesIntoMemory)
    ->ArgsProduct({{0, 1, 2}, {1, 2, 4, 8, 15, 30}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

struct Access {
  const char* name;
  int kind, n, m;
};
// n <= 30 at 64 bits; D(30, 30), IC(130, 65), S(30, 10) and S(80, 3) are past 2^64.
const Access kAccess[] = {{"D(20,20)", 6, 20, 20},        {"D(30,12)", 6, 30, 12},     {"IC(30,10)", 7, 30, 10},
                          {"IP(30,10)", 8, 30, 10},       {"D(30,30) 128", 6, 30, 30}, {"D(34,34) 128", 6, 34, 34},
                          {"IC(130,65) 128", 7, 130, 65}, {"IP(250,50)", 8, 250, 50},  {"S(30,4)", 9, 30, 4},
                          {"S(26,10)", 9, 26, 10},        {"S(30,10) 128", 9, 30, 10}, {"S(80,3) 128", 9, 80, 3}};

void FamiliesRankUnrank(benchmark::State& state) {
  const Access& a = kAccess[state.range(0)];
  state.SetLabel(a.name);
  sel::selection_group g;
  if (sel::check_group128(a.kind, static_cast<std::size_t>(a.n), a.m, &g) != sel::refusal::none) {
    state.SkipWithError("refused");
    return;
  }
  std::vector<unsigned short> row(static_cast<std::size_t>(g.width));
  // Numbers spread over the group, stepped by a large odd number.
  const sel::u128 step = g.count128 / 4099 + 1;
  sel::u128 k = 0;
  for (auto _ : state) {
    sel::u128 back = 0;
    g.ops->unrank128(g, k, row.data());
    g.ops->rank128(g, row.data(), &back);
    benchmark::DoNotOptimize(back);
    k += step;
    if (k >= g.count128) k -= g.count128;
  }
  state.counters["pair/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(FamiliesRankUnrank)->DenseRange(0, 11);

// kinds.h's snm functions: next calls in blocks of 65535 (C writes a look-ahead row after them) against
// cnm_next of the same width, and a 64-bit unrank plus rank that makes its table per call.
void FamiliesSetPartitionListing(benchmark::State& state) {
  const bool s_kind = state.range(0) == 1;
  state.SetLabel(s_kind ? "S(12,5), width 12" : "C(24,12)");
  std::vector<std::vector<unsigned short>> block(65536, std::vector<unsigned short>(12));
  unsigned long long rows = 0;
  for (auto _ : state) {
    NM_CALC::tag_NM_State st;
    std::vector<std::vector<unsigned short>> first;
    int got = s_kind ? NM_CALC::snm(12, 5, first, &st, 65535) : NM_CALC::cnm(24, 12, first, &st, 65535);
    rows += static_cast<unsigned long long>(got);
    while ((got = s_kind ? NM_CALC::snm_next(12, 5, block, &st, 65535) : NM_CALC::cnm_next(24, 12, block, &st, 65535)) >
           0) {
      rows += static_cast<unsigned long long>(got);
    }
  }
  state.counters["rows/s"] = benchmark::Counter(static_cast<double>(rows), benchmark::Counter::kIsRate);
}
BENCHMARK(FamiliesSetPartitionListing)->DenseRange(0, 1)->Unit(benchmark::kMillisecond);

void FamiliesSetPartitionRankUnrank(benchmark::State& state) {
  const int n = 20;
  const int m = 8;
  unsigned long long total = 0;
  NM_CALC::snm_count(n, m, &total);
  std::vector<unsigned short> row(n);
  unsigned long long k = 0;
  for (auto _ : state) {
    unsigned long long back = 0;
    NM_CALC::snm_unrank(n, m, k, row.data());
    NM_CALC::snm_rank(n, m, row.data(), &back);
    benchmark::DoNotOptimize(back);
    k = (k + total / 4099 + 1) % total;
  }
  state.SetLabel("S(20,8)");
}
BENCHMARK(FamiliesSetPartitionRankUnrank);

}  // namespace
