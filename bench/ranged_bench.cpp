// A product with a group of several sizes against the sum of its fixed-size
// products, in the same run: the text lines (text_lister, nmlist's path) and
// the selection layer's windows alone. The goal: the ranged listing costs at
// most 1.2x the fixed ones together. bench/RESULTS.md has the figures.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "nmcalc/product.h"
#include "nmcalc/text.h"

namespace {

namespace sel = NM_CALC::internal;

std::vector<std::string> letters(int n) {
  std::vector<std::string> e;
  for (int i = 0; i < n; ++i) e.emplace_back(1, static_cast<char>('a' + i));
  return e;
}

// Every line of the product, written a buffer at a time; returns the rows.
unsigned long long list_all(const std::vector<NM_CALC::text_group>& groups, std::vector<char>& buf) {
  NM_CALC::text_lister l;
  std::string why;
  if (!l.configure(groups, " ", "\n", &why)) return 0;
  unsigned long long rows = 0;
  for (;;) {
    unsigned long long got = 0;
    l.write(buf.data(), buf.size() - NM_CALC::text_lister::slack, ~0ULL, &got);
    if (got == 0) return rows;
    rows += got;
    benchmark::DoNotOptimize(buf.data());
  }
}

constexpr int kN = 16;
constexpr int kLo = 0;
constexpr int kHi = 8;

void BM_RangedLines(benchmark::State& state) {
  const bool ranged = state.range(0) != 0;
  std::vector<char> buf(std::size_t{1} << 20);
  const NM_CALC::text_group tail{true, 2, letters(4), "T"};
  unsigned long long rows = 0;
  for (auto _ : state) {
    rows = 0;
    if (ranged) {
      NM_CALC::text_group g{false, kLo, letters(kN), "C"};
      g.m_max = kHi;
      rows += list_all({g, tail}, buf);
    } else {
      for (int m = kLo; m <= kHi; ++m) rows += list_all({{false, m, letters(kN), "C"}, tail}, buf);
    }
  }
  state.SetItemsProcessed(static_cast<long long>(state.iterations() * rows));
  state.SetLabel(ranged ? "C:0-8 of 16 x T:2 of 4" : "sum of C:m of 16 x T:2 of 4, m = 0..8");
}
BENCHMARK(BM_RangedLines)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

// Every selection through a window that lists a block at a time (no table);
// a group of m = 0 has its one empty selection and no positions to read.
unsigned long long walk(const NM_CALC::group& g) {
  if (g.m() == 0) return g.count();
  const sel::group_source src(g.layer(), false);
  sel::selection_window w(src, 1024);
  unsigned long long sum = 0;
  for (sel::selection_number s = 0; s < g.count();) {
    sel::selection_number avail = 0;
    const unsigned short* p = w.get(s, g.count() - s, &avail);
    sum += p[0];
    s += avail;
  }
  benchmark::DoNotOptimize(sum);
  return g.count();
}

void BM_RangedWindow(benchmark::State& state) {
  const bool ranged = state.range(0) != 0;
  const int c = NM_CALC::kind_number("C");
  std::vector<NM_CALC::group> fixed(11);
  for (int m = 0; m <= 10; ++m) NM_CALC::group::make(c, 22, m, {}, &fixed[static_cast<std::size_t>(m)]);
  NM_CALC::group whole;
  NM_CALC::group::make_ranged(c, 22, 0, 10, {}, &whole);
  unsigned long long rows = 0;
  for (auto _ : state) {
    rows = 0;
    if (ranged) {
      rows += walk(whole);
    } else {
      for (const NM_CALC::group& g : fixed) rows += walk(g);
    }
  }
  state.SetItemsProcessed(static_cast<long long>(state.iterations() * rows));
  state.SetLabel(ranged ? "C:0-10 of 22" : "sum of C:m of 22, m = 0..10");
}
BENCHMARK(BM_RangedWindow)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

}  // namespace
