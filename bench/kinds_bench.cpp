// The kinds R, T, MP and MC beside P and C of the same width: the listing
// rate of next calls in blocks of 65536, and unrank and rank of one selection.
#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "nmcalc/internal/selection.h"
#include "nmcalc/kinds.h"
#include "nmcalc/nmcalc.h"

namespace {

using Block = std::vector<std::vector<unsigned short>>;
using u64 = unsigned long long;
constexpr int kBlock = 65536;
// The callers wrap their counter with & (kTargets - 1), so this has to stay a power of two: call
// 4097 gives 4097 & 4095 = 1, which starts a second pass over the targets.
constexpr int kTargets = 4096;

// One shape of one kind, its functions bound to it.
struct Bound {
  std::string name;
  int m;
  // begin and next have the same type, as do their lambdas, so swapping the two in an initializer
  // below would still compile. Every shape is called through std::function, so the cost of that
  // indirect call is part of each timing alike.
  std::function<int(Block&, NM_CALC::tag_NM_State*, int)> begin, next;
  std::function<bool(u64, unsigned short*)> unrank;
  std::function<bool(const unsigned short*, u64*)> rank;
  std::function<bool(u64*)> count;
};

const std::vector<int> kDoubles(10, 2);  // a, a, b, b, ..., e, e
const std::vector<int> kMississippi = {1, 4, 4, 2};

// The lambdas capture n and m by value, so the result can be copied and kept after this call
// returns. The initializers follow the field order of Bound: name, width, begin, next, unrank,
// rank, count.
Bound p(int n, int m) {
  return {"P(" + std::to_string(n) + "," + std::to_string(m) + ")",
          m,
          [=](Block& b, NM_CALC::tag_NM_State* s, int l) { return NM_CALC::pnm(n, m, b, s, l); },
          [=](Block& b, NM_CALC::tag_NM_State* s, int l) { return NM_CALC::pnm_next(n, m, b, s, l); },
          [=](u64 k, unsigned short* o) { return NM_CALC::pnm_unrank(n, m, k, o); },
          [=](const unsigned short* s, u64* k) { return NM_CALC::pnm_rank(n, m, s, k); },
          [=](u64* o) { return NM_CALC::pnm_count(n, m, o); }};
}
Bound c(int n, int m) {
  return {"C(" + std::to_string(n) + "," + std::to_string(m) + ")",
          m,
          [=](Block& b, NM_CALC::tag_NM_State* s, int l) { return NM_CALC::cnm(n, m, b, s, l); },
          [=](Block& b, NM_CALC::tag_NM_State* s, int l) { return NM_CALC::cnm_next(n, m, b, s, l); },
          [=](u64 k, unsigned short* o) { return NM_CALC::cnm_unrank(n, m, k, o); },
          [=](const unsigned short* s, u64* k) { return NM_CALC::cnm_rank(n, m, s, k); },
          [=](u64* o) { return NM_CALC::cnm_count(n, m, o); }};
}
Bound r(int n, int m) {
  return {"R(" + std::to_string(n) + "," + std::to_string(m) + ")",
          m,
          [=](Block& b, NM_CALC::tag_NM_State* s, int l) { return NM_CALC::rnm(n, m, b, s, l); },
          [=](Block& b, NM_CALC::tag_NM_State* s, int l) { return NM_CALC::rnm_next(n, m, b, s, l); },
          [=](u64 k, unsigned short* o) { return NM_CALC::rnm_unrank(n, m, k, o); },
          [=](const unsigned short* s, u64* k) { return NM_CALC::rnm_rank(n, m, s, k); },
          [=](u64* o) { return NM_CALC::rnm_count(n, m, o); }};
}
Bound t(int n, int m) {
  return {"T(" + std::to_string(n) + "," + std::to_string(m) + ")",
          m,
          [=](Block& b, NM_CALC::tag_NM_State* s, int l) { return NM_CALC::tnm(n, m, b, s, l); },
          [=](Block& b, NM_CALC::tag_NM_State* s, int l) { return NM_CALC::tnm_next(n, m, b, s, l); },
          [=](u64 k, unsigned short* o) { return NM_CALC::tnm_unrank(n, m, k, o); },
          [=](const unsigned short* s, u64* k) { return NM_CALC::tnm_rank(n, m, s, k); },
          [=](u64* o) { return NM_CALC::tnm_count(n, m, o); }};
}
Bound mp(const char* what, const std::vector<int>& mult, int m) {
  // Only this pointer is captured, not the vector, so mult must outlive every copy of the returned
  // Bound. The namespace-scope vectors above do; a temporary passed here would leave the lambdas
  // with a dangling pointer.
  const int* mu = mult.data();
  // The number of distinct elements, not of items: kMississippi gives n = 4 although m is 11.
  const int n = static_cast<int>(mult.size());
  return {std::string("MP(") + what + "," + std::to_string(m) + ")",
          m,
          [=](Block& b, NM_CALC::tag_NM_State* s, int l) { return NM_CALC::mpnm(mu, n, m, b, s, l); },
          [=](Block& b, NM_CALC::tag_NM_State* s, int l) { return NM_CALC::mpnm_next(mu, n, m, b, s, l); },
          [=](u64 k, unsigned short* o) { return NM_CALC::mpnm_unrank(mu, n, m, k, o); },
          [=](const unsigned short* s, u64* k) { return NM_CALC::mpnm_rank(mu, n, m, s, k); },
          [=](u64* o) { return NM_CALC::mpnm_count(mu, n, m, o); }};
}
Bound mc(const char* what, const std::vector<int>& mult, int m) {
  // The pointer is borrowed as in mp, so the same lifetime rule holds for mult.
  const int* mu = mult.data();
  const int n = static_cast<int>(mult.size());
  return {std::string("MC(") + what + "," + std::to_string(m) + ")",
          m,
          [=](Block& b, NM_CALC::tag_NM_State* s, int l) { return NM_CALC::mcnm(mu, n, m, b, s, l); },
          [=](Block& b, NM_CALC::tag_NM_State* s, int l) { return NM_CALC::mcnm_next(mu, n, m, b, s, l); },
          [=](u64 k, unsigned short* o) { return NM_CALC::mcnm_unrank(mu, n, m, k, o); },
          [=](const unsigned short* s, u64* k) { return NM_CALC::mcnm_rank(mu, n, m, s, k); },
          [=](u64* o) { return NM_CALC::mcnm_count(mu, n, m, o); }};
}

// Next calls over one block; a finished state starts over in place.
void listing(benchmark::State& state, const Bound& b) {
  Block block;
  NM_CALC::tag_NM_State st;
  // Runs before the timed loop, so the cost of the first block is left out, and next carries on
  // from the state it leaves in st.
  b.begin(block, &st, kBlock);
  std::int64_t items = 0;
  for (auto _ : state) {
    // Only the state is replaced; block keeps its rows, so starting over does not bring their
    // allocation back into the timing.
    if (st.finished) st = NM_CALC::tag_NM_State{};
    const int listed = b.next(block, &st, kBlock);
    // Without this check, a call that lists nothing would be timed as if it had done work.
    // SkipWithError does not leave the loop by itself, hence the break.
    if (listed <= 0) {
      state.SkipWithError("next listed nothing");
      break;
    }
    // Counts rows rather than calls, because the last block of a listing can be shorter than
    // kBlock.
    items += listed;
    benchmark::DoNotOptimize(block.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(items);
}

// A xorshift generator with a fixed seed, so each run and each kind draws from the same sequence.
// The modulo brings every value into 0 to total - 1, so total must not be zero. A small total
// repeats: C(10,6) has 210 selections, so the 4096 targets hold many duplicates.
std::vector<u64> targets(u64 total) {
  std::vector<u64> out(kTargets);
  std::uint64_t x = 0x9E3779B97F4A7C15ULL;
  for (u64& k : out) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    k = x % total;
  }
  return out;
}

void unrank(benchmark::State& state, const Bound& b) {
  u64 total = 0;
  // Must come before targets, which divides by total.
  b.count(&total);
  const std::vector<u64> ks = targets(total);
  // One buffer of m indices, overwritten by each call, so that no allocation is timed.
  std::vector<unsigned short> sel(static_cast<std::size_t>(b.m));
  std::size_t i = 0;
  for (auto _ : state) {
    const bool ok = b.unrank(ks[i++ & (kTargets - 1)], sel.data());
    benchmark::DoNotOptimize(ok);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations());
}

void rank(benchmark::State& state, const Bound& b) {
  u64 total = 0;
  b.count(&total);
  const std::vector<u64> ks = targets(total);
  const std::size_t m = static_cast<std::size_t>(b.m);
  // The selections lie end to end in one array, number j starting at j * m: with m = 6, selection
  // 2 starts at index 12. They are made by unrank before the loop, so only rank is timed.
  std::vector<unsigned short> sels(ks.size() * m);
  for (std::size_t j = 0; j < ks.size(); ++j) b.unrank(ks[j], &sels[j * m]);
  std::size_t i = 0;
  u64 k = 0;
  for (auto _ : state) {
    const bool ok = b.rank(&sels[(i++ & (kTargets - 1)) * m], &k);
    benchmark::DoNotOptimize(ok);
    benchmark::DoNotOptimize(k);
  }
  state.SetItemsProcessed(state.iterations());
}

// The same through the selection layer, as every surface reads a group: the
// count and, for MC, a table of completions made once per group.
void layer_unrank(benchmark::State& state, int kind, std::vector<NM_CALC::internal::index_t> classes, int m) {
  NM_CALC::internal::selection_group g;
  if (NM_CALC::internal::check_group(kind, classes.size(), m, &g, false, classes) != NM_CALC::internal::refusal::none) {
    state.SkipWithError("refused");
    return;
  }
  const std::vector<u64> ks = targets(g.count);
  std::vector<unsigned short> sel(static_cast<std::size_t>(m));
  std::size_t i = 0;
  for (auto _ : state) {
    const bool ok = g.ops->unrank(g, ks[i++ & (kTargets - 1)], sel.data());
    benchmark::DoNotOptimize(ok);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations());
}

void layer_rank(benchmark::State& state, int kind, std::vector<NM_CALC::internal::index_t> classes, int m) {
  NM_CALC::internal::selection_group g;
  if (NM_CALC::internal::check_group(kind, classes.size(), m, &g, false, classes) != NM_CALC::internal::refusal::none) {
    state.SkipWithError("refused");
    return;
  }
  const std::vector<u64> ks = targets(g.count);
  const std::size_t w = static_cast<std::size_t>(m);
  std::vector<unsigned short> sels(ks.size() * w);
  for (std::size_t j = 0; j < ks.size(); ++j) g.ops->unrank(g, ks[j], &sels[j * w]);
  std::size_t i = 0;
  u64 k = 0;
  for (auto _ : state) {
    const bool ok = g.ops->rank(g, &sels[(i++ & (kTargets - 1)) * w], &k);
    benchmark::DoNotOptimize(ok);
    benchmark::DoNotOptimize(k);
  }
  state.SetItemsProcessed(state.iterations());
}

// Distinct element of each position: mult[v] copies of v, in turn.
std::vector<NM_CALC::internal::index_t> classes_of(const std::vector<int>& mult) {
  // {1, 4, 4, 2} becomes 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3: equal elements stand together in rising
  // order, and a multiplicity of 0 adds nothing.
  std::vector<NM_CALC::internal::index_t> out;
  for (std::size_t v = 0; v < mult.size(); ++v)
    out.insert(out.end(), static_cast<std::size_t>(mult[v]), static_cast<NM_CALC::internal::index_t>(v));
  return out;
}

// Random access of MP and MC groups of up to 65536 elements, one value
// holding most of them, and of up to 60, through the layer's 128-bit entries
// as every surface seeks: unrank, rank and seek at numbers spread over the
// group (past 2^64 where the count is).
__extension__ using u128 = unsigned __int128;
enum class Access { unrank, rank, seek };

void layer_access(benchmark::State& state, int kind, std::vector<NM_CALC::internal::index_t> classes, int m,
                  Access what) {
  NM_CALC::internal::selection_group g;
  if (NM_CALC::internal::check_group128(kind, classes.size(), m, &g, false, classes) !=
      NM_CALC::internal::refusal::none) {
    state.SkipWithError("refused");
    return;
  }
  constexpr std::size_t kSpread = 16;  // the slow calls of the past run whole seconds each
  std::vector<u128> ks(kSpread);
  std::uint64_t x = 0x9E3779B97F4A7C15ULL;
  for (u128& k : ks) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    const u128 y = (static_cast<u128>(x * 0xD6E8FEB86659FD93ULL) << 64) | x;
    k = y % g.count128;
  }
  const std::size_t w = static_cast<std::size_t>(m);
  std::vector<unsigned short> sels(kSpread * w);
  if (what == Access::rank) {
    for (std::size_t j = 0; j < kSpread; ++j) g.ops->unrank128(g, ks[j], &sels[j * w]);
  }
  NM_CALC::tag_NM_State st;
  std::size_t i = 0;
  for (auto _ : state) {
    const std::size_t j = i++ % kSpread;
    bool ok = false;
    u128 k = 0;
    switch (what) {
      case Access::unrank:
        ok = g.ops->unrank128(g, ks[j], &sels[j * w]);
        break;
      case Access::rank:
        ok = g.ops->rank128(g, &sels[j * w], &k);
        break;
      case Access::seek:
        ok = g.ops->seek128(g, ks[j], &st);
        break;
    }
    benchmark::DoNotOptimize(ok);
    benchmark::DoNotOptimize(k);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations());
}

[[maybe_unused]] const bool registered_access = [] {
  struct Shape {
    const char* name;
    std::vector<int> mult;
    int m;
  };
  const Shape large[] = {
      {"a65534+b,65534", {65534, 1}, 65534},
      {"a65530+b5,65534", {65530, 5}, 65534},
      {"a65530+bcdef,65534", {65530, 1, 1, 1, 1, 1}, 65534},
      {"bc+a65530+def,30000", {1, 1, 65530, 1, 1, 1}, 30000},
      {"65536x1,7", std::vector<int>(65536, 1), 7},
      {"60x1,10", std::vector<int>(60, 1), 10},
      {"20x3,14", std::vector<int>(20, 3), 14},
      {"30+10+10+5+5,20", {30, 10, 10, 5, 5}, 20},
  };
  const int kMp = static_cast<int>(NM_CALC::internal::kind::mp);
  const int kMc = static_cast<int>(NM_CALC::internal::kind::mc);
  const std::pair<const char*, Access> accesses[] = {
      {"unrank", Access::unrank}, {"rank", Access::rank}, {"seek", Access::seek}};
  for (const Shape& s : large) {
    for (const auto& [kind_name, kind] :
         {std::pair<const char*, int>{"MP", kMp}, std::pair<const char*, int>{"MC", kMc}}) {
      for (const auto& [access_name, access] : accesses) {
        benchmark::RegisterBenchmark(
            (std::string("multiset_") + access_name + "/" + kind_name + "(" + s.name + ")").c_str(), layer_access, kind,
            classes_of(s.mult), s.m, access)
            ->Unit(benchmark::kMicrosecond)
            ->UseRealTime();
      }
    }
  }
  return true;
}();

// Width 6 beside P(10,6) and C(10,6); MP over "mississippi" beside P(11,11).
const std::vector<Bound>& shapes() {
  // Built on the first call, which comes from the initializer of registered. The MP and MC entries
  // point into kDoubles and kMississippi, so those must stay defined above registered to be
  // constructed first.
  static const std::vector<Bound> all = {
      p(10, 6),
      c(10, 6),
      r(10, 6),
      t(10, 6),
      mp("aabbccddee", kDoubles, 6),
      mc("aabbccddee", kDoubles, 6),
      p(11, 11),
      mp("mississippi", kMississippi, 11),
      p(20, 10),
      c(20, 10),
      r(20, 10),
      t(20, 10),
  };
  return all;
}

// The initializer runs for its side effect before main, so the benchmarks are known by the time
// the library runs them.
[[maybe_unused]] const bool registered = [] {
  for (const Bound& b : shapes()) {
    // RegisterBenchmark stores its own copies of the name and of b, so the temporary string may go
    // at the end of the statement.
    benchmark::RegisterBenchmark(("kinds_list/" + b.name).c_str(), listing, b)
        ->Unit(benchmark::kMicrosecond)
        ->UseRealTime();
  }
  for (const Bound& b : shapes()) {
    benchmark::RegisterBenchmark(("kinds_unrank/" + b.name).c_str(), unrank, b)->UseRealTime();
    benchmark::RegisterBenchmark(("kinds_rank/" + b.name).c_str(), rank, b)->UseRealTime();
  }
  const int kMp = static_cast<int>(NM_CALC::internal::kind::mp);
  const int kMc = static_cast<int>(NM_CALC::internal::kind::mc);
  struct Layered {
    // Spelled exactly as mp and mc build their names, so that a layer result can be matched with
    // the direct one for the same shape.
    const char* name;
    int kind;
    std::vector<int> mult;
    int m;
  };
  for (const Layered& l : {Layered{"MP(aabbccddee,6)", kMp, kDoubles, 6}, Layered{"MC(aabbccddee,6)", kMc, kDoubles, 6},
                           Layered{"MP(mississippi,11)", kMp, kMississippi, 11}}) {
    // classes_of runs once here, at registration, and the benchmark keeps the resulting vector, so
    // it does not depend on l after the loop.
    benchmark::RegisterBenchmark((std::string("kinds_layer_unrank/") + l.name).c_str(), layer_unrank, l.kind,
                                 classes_of(l.mult), l.m)
        ->UseRealTime();
    benchmark::RegisterBenchmark((std::string("kinds_layer_rank/") + l.name).c_str(), layer_rank, l.kind,
                                 classes_of(l.mult), l.m)
        ->UseRealTime();
  }
  return true;
}();

}  // namespace
