// constrained_rows (nmcalc/constraint.h): the count's table built, and
// unrank and rank of filtered rows of masks up to 16 positions.
#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

#include "nmcalc/constraint.h"

namespace {

using sets_t = std::vector<std::vector<unsigned short>>;

std::vector<unsigned short> span(unsigned short lo, unsigned short hi) {
  std::vector<unsigned short> s;
  for (unsigned short c = lo; c <= hi; ++c) s.push_back(c);
  return s;
}

// ?a^positions, runs of at most 2 and each character at most 2 times (mp64 -q 3 -r 3).
NM_CALC::constrained_rows printable(int positions, bool classes) {
  NM_CALC::row_constraint c;
  c.max_run = 2;
  c.max_repeat = 2;
  if (classes) c.classes = {{span('0', '9'), 1, -1}, {span('A', 'Z'), 1, 3}};
  NM_CALC::constrained_rows rows;
  std::string why;
  rows.assign(sets_t(static_cast<std::size_t>(positions), span(0x20, 0x7e)), c, &why);
  return rows;
}

void BM_ConstraintCount(benchmark::State& state) {
  for (auto _ : state) {
    NM_CALC::constrained_rows rows = printable(static_cast<int>(state.range(0)), state.range(1) != 0);
    benchmark::DoNotOptimize(rows.count());
  }
}
BENCHMARK(BM_ConstraintCount)->Args({8, 0})->Args({16, 0})->Args({8, 1})->Unit(benchmark::kMillisecond);

void BM_ConstraintUnrank(benchmark::State& state) {
  const NM_CALC::constrained_rows rows = printable(static_cast<int>(state.range(0)), state.range(1) != 0);
  std::mt19937_64 rng(5);
  std::vector<NM_CALC::row128> ks(1024);
  for (auto& k : ks) k = (static_cast<NM_CALC::row128>(rng()) << 64 | rng()) % rows.count();
  std::vector<unsigned short> idx(static_cast<std::size_t>(state.range(0)));
  std::size_t i = 0;
  for (auto _ : state) {
    rows.unrank(ks[i++ & 1023], idx.data());
    benchmark::DoNotOptimize(idx.data());
  }
}
BENCHMARK(BM_ConstraintUnrank)->Args({8, 0})->Args({16, 0})->Args({16, 1});

void BM_ConstraintRank(benchmark::State& state) {
  const NM_CALC::constrained_rows rows = printable(16, false);
  std::vector<unsigned short> idx(16);
  rows.unrank(rows.count() / 3, idx.data());
  for (auto _ : state) {
    NM_CALC::row128 k = 0;
    rows.rank(idx.data(), &k);
    benchmark::DoNotOptimize(k);
  }
}
BENCHMARK(BM_ConstraintRank);

}  // namespace
