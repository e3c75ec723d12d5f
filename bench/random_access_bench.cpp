// Random access: seeks of the three enumerators and of nmserial<std::string>,
// rank and unrank of one selection, one row by its number, and the listing
// rate from a seek beside the one from the start (serial_next/ in
// nmcalc_bench.cpp).
#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "nmcalc/nmcalc.h"
#include "shapes.h"

namespace {

using Rows = std::vector<std::vector<std::string>>;
using Serial = NM_CALC::nmserial<std::string>;

constexpr int kTargets = 4096;  // a power of two: the loops wrap with a mask

// Numbers spread over [0, total) in no order a cache or predictor could follow.
std::vector<unsigned long long> targets(unsigned long long total) {
  std::vector<unsigned long long> out(kTargets);
  std::uint64_t x = 0x9E3779B97F4A7C15ULL;
  for (unsigned long long& k : out) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    k = x % total;
  }
  return out;
}

using Group = bench_shapes::GroupShape;
using bench_shapes::configure;
using bench_shapes::heavy_shape;

std::string group_name(const Group& g) {
  return std::string(g.combination ? "C(" : "P(") + std::to_string(g.n) + ',' + std::to_string(g.m) + ')';
}

unsigned long long group_count(const Group& g) {
  unsigned long long c = 0;
  if (g.combination ? !NM_CALC::cnm_count(g.n, g.m, &c) : !NM_CALC::pnm_count(g.n, g.m, &c)) return 0;
  return c;
}

void unrank(benchmark::State& state, Group g) {
  const std::vector<unsigned long long> ks = targets(group_count(g));
  std::vector<unsigned short> sel(static_cast<std::size_t>(g.m));
  std::size_t i = 0;
  for (auto _ : state) {
    const unsigned long long k = ks[i++ & (kTargets - 1)];
    const bool ok =
        g.combination ? NM_CALC::cnm_unrank(g.n, g.m, k, sel.data()) : NM_CALC::pnm_unrank(g.n, g.m, k, sel.data());
    benchmark::DoNotOptimize(ok);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations());
}

void rank(benchmark::State& state, Group g) {
  const std::vector<unsigned long long> ks = targets(group_count(g));
  const std::size_t m = static_cast<std::size_t>(g.m);
  std::vector<unsigned short> sels(ks.size() * m);
  for (std::size_t j = 0; j < ks.size(); ++j) {
    if (g.combination) {
      NM_CALC::cnm_unrank(g.n, g.m, ks[j], &sels[j * m]);
    } else {
      NM_CALC::pnm_unrank(g.n, g.m, ks[j], &sels[j * m]);
    }
  }
  std::size_t i = 0;
  unsigned long long k = 0;
  for (auto _ : state) {
    const unsigned short* sel = &sels[(i++ & (kTargets - 1)) * m];
    const bool ok = g.combination ? NM_CALC::cnm_rank(g.n, g.m, sel, &k) : NM_CALC::pnm_rank(g.n, g.m, sel, &k);
    benchmark::DoNotOptimize(ok);
    benchmark::DoNotOptimize(k);
  }
  state.SetItemsProcessed(state.iterations());
}

// A seek on a started state, as a listing that moves does it.
void seek(benchmark::State& state, Group g) {
  const std::vector<unsigned long long> ks = targets(group_count(g));
  NM_CALC::tag_NM_State st;
  std::vector<std::vector<unsigned short>> block;
  if (g.combination) {
    NM_CALC::cnm(g.n, g.m, block, &st, 1);
  } else {
    NM_CALC::pnm(g.n, g.m, block, &st, 1);
  }
  std::size_t i = 0;
  for (auto _ : state) {
    const unsigned long long k = ks[i++ & (kTargets - 1)];
    const bool ok = g.combination ? NM_CALC::cnm_seek(g.n, g.m, k, &st) : NM_CALC::pnm_seek(g.n, g.m, k, &st);
    benchmark::DoNotOptimize(ok);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations());
}

unsigned long long rows_of(const Serial& s) {
  unsigned long long total = 0;
  s.serial_nm_count(&total);
  return total;
}

// serial_nm_seek on a begun heavy product to rows all over it; the groups'
// caches move only when the next batch needs them.
void serial_seek(benchmark::State& state) {
  Serial s;
  configure(s, heavy_shape());
  s.serial_batch = 1024;
  Rows rows;
  s.serial_nm_begin(rows);
  const std::vector<unsigned long long> ks = targets(rows_of(s));
  std::size_t i = 0;
  for (auto _ : state) {
    const bool ok = s.serial_nm_seek(ks[i++ & (kTargets - 1)], ~0ULL);
    benchmark::DoNotOptimize(ok);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations());
  state.SetLabel("P(5,4)xP(5,4)xP(5,4)xP(10,6)");
}

// A seek and the batch of 1024 rows after it: the seek plus moving the last
// group's cache to its block (one block of up to 65536 selections listed).
void serial_seek_and_batch(benchmark::State& state) {
  Serial s;
  configure(s, heavy_shape());
  s.serial_batch = 1024;
  Rows rows;
  s.serial_nm_begin(rows);
  const std::vector<unsigned long long> ks = targets(rows_of(s));
  std::size_t i = 0;
  std::int64_t items = 0;
  for (auto _ : state) {
    s.serial_nm_seek(ks[i++ & (kTargets - 1)], ~0ULL);
    items += s.serial_nm_next(rows);
    benchmark::DoNotOptimize(rows.data());
  }
  state.SetItemsProcessed(items);
  state.SetLabel("rows/s over seek + batch");
}

// One row by its number, the row vector reused.
void serial_row(benchmark::State& state) {
  Serial s;
  configure(s, heavy_shape());
  const std::vector<unsigned long long> ks = targets(rows_of(s));
  std::vector<std::string> row;
  std::size_t i = 0;
  for (auto _ : state) {
    const bool ok = s.serial_nm_row(ks[i++ & (kTargets - 1)], row);
    benchmark::DoNotOptimize(ok);
    benchmark::DoNotOptimize(row.data());
  }
  state.SetItemsProcessed(state.iterations());
}

void serial_rank(benchmark::State& state) {
  Serial s;
  configure(s, heavy_shape());
  const std::vector<unsigned long long> ks = targets(rows_of(s));
  // The selections of each target row, group by group.
  std::vector<std::vector<std::vector<unsigned short>>> rows(ks.size());
  for (std::size_t j = 0; j < ks.size(); ++j) {
    unsigned long long k = ks[j];
    rows[j].resize(heavy_shape().groups.size());
    for (std::size_t g = heavy_shape().groups.size(); g-- > 0;) {
      const Group& gr = heavy_shape().groups[g];
      const unsigned long long c = group_count(gr);
      rows[j][g].resize(static_cast<std::size_t>(gr.m));
      NM_CALC::pnm_unrank(gr.n, gr.m, k % c, rows[j][g].data());
      k /= c;
    }
  }
  std::size_t i = 0;
  unsigned long long k = 0;
  for (auto _ : state) {
    const bool ok = s.serial_nm_rank(rows[i++ & (kTargets - 1)], &k);
    benchmark::DoNotOptimize(ok);
    benchmark::DoNotOptimize(k);
  }
  state.SetItemsProcessed(state.iterations());
}

// The steady-state listing rate from a seek into the middle, to set beside
// serial_next/heavy (from the start). Batches as the driver has them.
void serial_steady_from_seek(benchmark::State& state) {
  Rows rows;
  std::optional<Serial> serial;
  auto start = [&] {
    Rows().swap(rows);
    serial.emplace();
    configure(*serial, heavy_shape());
    serial->serial_first = rows_of(*serial) / 2 + 12345;
    serial->serial_nm_begin(rows);
  };
  start();
  std::int64_t items = 0;
  for (auto _ : state) {
    const int listed = serial->serial_nm_next(rows);
    if (listed <= 0) {
      state.SkipWithError("serial_nm_next listed nothing");
      break;
    }
    items += listed;
    benchmark::DoNotOptimize(rows.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(items);
  state.SetLabel("P(5,4)xP(5,4)xP(5,4)xP(10,6), width 18");
}

void tuple_seek(benchmark::State& state) {
  const std::vector<unsigned long long> radix = {120, 120, 120, 151200};
  const std::vector<unsigned long long> ks = targets(120ULL * 120 * 120 * 151200);
  NM_CALC::tag_FOR_State st;
  std::vector<std::vector<unsigned long long>> block;
  NM_CALC::fnm(radix.data(), 4, block, &st, 1);
  std::size_t i = 0;
  for (auto _ : state) {
    const bool ok = NM_CALC::fnm_seek(radix.data(), 4, ks[i++ & (kTargets - 1)], &st);
    benchmark::DoNotOptimize(ok);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations());
}

[[maybe_unused]] const bool registered = [] {
  const Group groups[] = {{5, 4, false}, {10, 6, false}, {20, 10, false}, {5, 3, true}, {10, 6, true}, {64, 32, true}};
  for (const Group& g : groups) {
    const std::string name = group_name(g);
    benchmark::RegisterBenchmark(("unrank/" + name).c_str(), unrank, g);
    benchmark::RegisterBenchmark(("rank/" + name).c_str(), rank, g);
    benchmark::RegisterBenchmark(("seek/" + name).c_str(), seek, g);
  }
  benchmark::RegisterBenchmark("seek/tuples/heavy", tuple_seek);
  benchmark::RegisterBenchmark("serial_seek/heavy", serial_seek);
  benchmark::RegisterBenchmark("serial_seek_batch/heavy", serial_seek_and_batch)->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("serial_row/heavy", serial_row);
  benchmark::RegisterBenchmark("serial_rank/heavy", serial_rank);
  benchmark::RegisterBenchmark("serial_next_from_seek/heavy", serial_steady_from_seek)
      ->Unit(benchmark::kMillisecond)
      ->Iterations(8)
      ->UseRealTime();
  return true;
}();

}  // namespace
