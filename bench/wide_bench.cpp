// 128-bit random access, samples and the shuffled order (wide.h): unrank and
// rank of P(30,20) and of a row of a product past 2^64 rows, sample(10^6) of
// the heavy product and of one past 2^64 with the rows made, and a shuffled
// walk of the heavy product beside the same walk in listing order.
// bench/wide_compare runs these beside more-itertools.
#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "nmcalc/wide.h"
#include "shapes.h"

namespace {

using NM_CALC::group128;
using NM_CALC::product128;
using NM_CALC::row128;

// Times lookups in products whose row numbers may need 128 bits. Shapes, row numbers and buffers
// are prepared ahead of each timing loop, so the loop holds little beyond the call under test. The
// unrank benchmarks cycle through a fixed set of drawn row numbers; the rank ones first unrank
// that same set into one flat array and then cycle through its rows. Sampling and the walks choose
// their rows inside the loop instead, since that choice is part of what they measure.
constexpr std::size_t kTargets = 4096;  // a power of two: the loops wrap with a mask

// The generator starts from a fixed seed, so a given count yields the same row numbers on each run
// and timings can be compared. The rank and unrank benchmarks of one shape therefore work on the
// same rows.
std::vector<row128> targets(row128 count) {
  std::vector<row128> out(kTargets);
  NM_CALC::internal::Xoshiro256 gen(0x5EED);
  for (row128& k : out) k = NM_CALC::internal::draw_below(gen, count);
  return out;
}

product128 make(const std::vector<group128>& groups) {
  product128 p;
  p.assign(groups);
  return p;
}

product128 heavy() {
  std::vector<group128> groups;
  for (const bench_shapes::GroupShape& g : bench_shapes::heavy_shape().groups)
    groups.push_back({g.n, g.m, g.combination});
  return make(groups);
}

// The heavy product times P(26,10): about 5 * 10^24 rows.
product128 past64() {
  product128 p = heavy();
  // The groups are copied out, extended and assigned to a new product, so that count and width
  // cover all five: the width goes from 18 to 28.
  std::vector<group128> groups = p.groups();
  groups.push_back({26, 10, false});
  return make(groups);
}

const group128 kP3020{30, 20, false};

void group_unrank(benchmark::State& state) {
  row128 count = 0;
  NM_CALC::pnm_count128(kP3020.n, kP3020.m, &count);
  const std::vector<row128> ks = targets(count);
  std::vector<unsigned short> sel(static_cast<std::size_t>(kP3020.m));
  std::size_t i = 0;
  for (auto _ : state) {
    // Masking wraps the index without a division: i = 4095 reads the last target and i = 4096 the
    // first again. Keeping the result and clobbering memory stops the compiler from dropping the
    // call or its writes to sel.
    benchmark::DoNotOptimize(NM_CALC::pnm_unrank128(kP3020.n, kP3020.m, ks[i++ & (kTargets - 1)], sel.data()));
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(group_unrank)->Name("wide_unrank/P(30,20)");

void group_rank(benchmark::State& state) {
  row128 count = 0;
  NM_CALC::pnm_count128(kP3020.n, kP3020.m, &count);
  const std::vector<row128> ks = targets(count);
  std::vector<unsigned short> sels(kTargets * static_cast<std::size_t>(kP3020.m));
  // The stride 20 here and in the timed loop is kP3020.m, which also sizes sels, so the three must
  // change together. Target t fills sels[t * 20] to sels[t * 20 + 19].
  for (std::size_t t = 0; t < kTargets; ++t) NM_CALC::pnm_unrank128(kP3020.n, kP3020.m, ks[t], &sels[t * 20]);
  std::size_t i = 0;
  row128 k = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(NM_CALC::pnm_rank128(kP3020.n, kP3020.m, &sels[(i++ & (kTargets - 1)) * 20], &k));
    benchmark::DoNotOptimize(k);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(group_rank)->Name("wide_rank/P(30,20)");

void row_unrank(benchmark::State& state) {
  const product128 p = past64();
  const std::vector<row128> ks = targets(p.count());
  std::vector<unsigned short> idx(static_cast<std::size_t>(p.width()));
  std::size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(p.unrank(ks[i++ & (kTargets - 1)], idx.data()));
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(row_unrank)->Name("wide_row_unrank/heavy_x_P(26,10)");

void row_rank(benchmark::State& state) {
  const product128 p = past64();
  const std::vector<row128> ks = targets(p.count());
  const auto w = static_cast<std::size_t>(p.width());
  std::vector<unsigned short> rows(kTargets * w);
  // Ranking needs valid rows, so they are made here, untimed. Each takes w = 28 entries, and
  // target t starts at t * 28.
  for (std::size_t t = 0; t < kTargets; ++t) p.unrank(ks[t], &rows[t * w]);
  std::size_t i = 0;
  row128 k = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(p.rank(&rows[(i++ & (kTargets - 1)) * w], &k));
    benchmark::DoNotOptimize(k);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(row_rank)->Name("wide_row_rank/heavy_x_P(26,10)");

// One group of another kind past 2^64 selections, by the kind table's
// 128-bit entries (product128 of that group): copies of each element for MP
// and MC.
product128 one_group(int kind, int n, int m, int copies = 1, bool wide = true) {
  std::vector<unsigned short> classes;
  // Gives equal elements the same class number: n = 36 with 3 copies makes 0,0,0,1,1,1 and so on
  // up to 11,11,11. With a single copy the loop body never runs and classes stays empty.
  for (int v = 0; v < n / copies && copies > 1; ++v)
    classes.insert(classes.end(), copies, static_cast<unsigned short>(v));
  group128 g;
  product128 p;
  // The order matters: g must be filled before assign reads it, and count is asked only after
  // assign succeeds. The last test checks that the count lies on the side of 2^64 the caller
  // named. For MP(2x26,13), about 1.8 * 10^18, the high half is zero and wide is false, so it
  // passes; with wide left true it would abort rather than time the wrong entries.
  if (!NM_CALC::group128_of(kind, static_cast<std::size_t>(n), m, classes, &g) || !p.assign({g}) ||
      ((p.count() >> 64) == 0) == wide) {
    std::abort();
  }
  return p;
}

struct KindShape {
  const char* name;
  int kind;
  int n;
  int m;
  int copies;
  bool wide = true;  // false: a reference whose count fits in 64 bits
};
// Here n counts every copy, so MP(3x12,36) has n = 36 and copies = 3. The names are plain text and
// have to be kept in step with the numbers by hand. An entry whose count fits in 64 bits needs
// wide = false.
const KindShape kKindShapes[] = {
    {"C(100,40)", 1, 100, 40, 1},          // 1.4 * 10^28, beside the others
    {"R(100,25)", 2, 100, 25, 1},          // 1.6 * 10^26
    {"T(26,20)", 3, 26, 20, 1},            // 2.0 * 10^28: a 20-letter mask
    {"MP(3x12,36)", 4, 36, 36, 3},         // 1.7 * 10^32, the whole multiset
    {"MP(2x26,20)", 4, 52, 20, 2},         // 5.5 * 10^27
    {"MP(2x26,14)", 4, 52, 14, 2},         // 4.2 * 10^19, just past 2^64
    {"MP(2x26,13)", 4, 52, 13, 2, false},  // 1.8 * 10^18: the 64-bit entries, beside the one above
    {"MC(2x80,80)", 5, 160, 80, 2},        // 8.1 * 10^36
};

// The product is built when the benchmark runs, not when it is registered, so a table entry that
// one_group rejects ends the program only once its benchmark is started.
void kind_unrank(benchmark::State& state, KindShape shape) {
  const product128 p = one_group(shape.kind, shape.n, shape.m, shape.copies, shape.wide);
  const std::vector<row128> ks = targets(p.count());
  std::vector<unsigned short> idx(static_cast<std::size_t>(p.width()));
  std::size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(p.unrank(ks[i++ & (kTargets - 1)], idx.data()));
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations());
}

void kind_rank(benchmark::State& state, KindShape shape) {
  const product128 p = one_group(shape.kind, shape.n, shape.m, shape.copies, shape.wide);
  const std::vector<row128> ks = targets(p.count());
  const auto w = static_cast<std::size_t>(p.width());
  std::vector<unsigned short> rows(kTargets * w);
  for (std::size_t t = 0; t < kTargets; ++t) p.unrank(ks[t], &rows[t * w]);
  std::size_t i = 0;
  row128 k = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(p.rank(&rows[(i++ & (kTargets - 1)) * w], &k));
    benchmark::DoNotOptimize(k);
  }
  state.SetItemsProcessed(state.iterations());
}

// Initialising this constant registers an unrank and a rank benchmark for each table entry before
// main starts. Each registration gets its own copy of the shape.
const bool kKindsRegistered = [] {
  for (const KindShape& s : kKindShapes) {
    benchmark::RegisterBenchmark((std::string("wide_unrank/") + s.name).c_str(), kind_unrank, s);
    benchmark::RegisterBenchmark((std::string("wide_rank/") + s.name).c_str(), kind_rank, s);
  }
  return true;
}();

// sample(k) with each row's indices made and read.
void sample(benchmark::State& state, product128 (*shape)()) {
  const product128 p = shape();
  const auto k = static_cast<std::size_t>(state.range(0));
  // The seed moves on with each iteration, so no sample is simply repeated, yet every run goes
  // through the same sequence of seeds.
  std::uint64_t seed = 1;
  for (auto _ : state) {
    unsigned sum = 0;
    // Adding up the first index reads each row made, and the sum is kept below, so the work on the
    // rows can't be optimised away.
    NM_CALC::sample128(p, k, seed++, [&](row128, const unsigned short* idx) { sum += idx[0]; });
    benchmark::DoNotOptimize(sum);
  }
  // One iteration handles k rows, so the rate reported is rows per second, not samples per second.
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(k));
}
BENCHMARK_CAPTURE(sample, heavy, heavy)->Name("wide_sample/heavy")->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(sample, past64, past64)
    ->Name("wide_sample/heavy_x_P(26,10)")
    ->Arg(1000000)
    ->Unit(benchmark::kMillisecond);

// Rows by position, shuffled or in listing order, one unrank each.
void walk(benchmark::State& state, bool shuffled) {
  const product128 p = heavy();
  const NM_CALC::shuffle128 order(p.count(), 7);
  std::vector<unsigned short> idx(static_cast<std::size_t>(p.width()));
  row128 pos = 0;
  for (auto _ : state) {
    // Both walks unrank one row per step and differ only in which row that is. The gap between
    // them is the cost of order.at plus whatever jumping about costs unrank compared with
    // consecutive rows.
    p.unrank(shuffled ? order.at(pos) : pos, idx.data());
    benchmark::DoNotOptimize(idx.data());
    benchmark::ClobberMemory();
    ++pos;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK_CAPTURE(walk, shuffled, true)->Name("wide_walk/heavy/shuffled");
BENCHMARK_CAPTURE(walk, ordered, false)->Name("wide_walk/heavy/ordered_by_unrank");

// The shuffled order alone, with no row made: setting it beside the shuffled walk shows how much
// of a step goes into finding the row number. The order is built before the loop, so its setup is
// not timed.
void shuffle_at(benchmark::State& state, row128 size) {
  const NM_CALC::shuffle128 order(size, 7);
  row128 pos = 0;
  for (auto _ : state) benchmark::DoNotOptimize(order.at(pos++));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK_CAPTURE(shuffle_at, heavy, heavy().count())->Name("wide_shuffle_at/heavy");
BENCHMARK_CAPTURE(shuffle_at, past64, past64().count())->Name("wide_shuffle_at/heavy_x_P(26,10)");

}  // namespace
