// nmlist's start and stop words read back into rows (nmlist/word_parse.h):
// one parse per iteration, on words up to 4 KiB whose elements prefix each
// other (-d ''), where several splits of the word are tried.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "nmlist/group_model.h"
#include "nmlist/word_parse.h"

namespace {

struct shape {
  std::vector<NM_CALC::text_group> groups;
  std::vector<nmlist::group_model> models;
};

shape make(const std::vector<NM_CALC::text_group>& groups) {
  shape s;
  s.groups = groups;
  std::string why;
  for (const NM_CALC::text_group& g : groups) {
    s.models.emplace_back();
    if (!nmlist::model_of(g, &s.models.back(), &why)) s.models.clear();
  }
  return s;
}

std::vector<std::string> prefixes(int n) {
  std::vector<std::string> e;
  for (int i = 1; i <= n; ++i) e.emplace_back(static_cast<std::size_t>(i), 'a');
  return e;
}

void parse(benchmark::State& state, const shape& s, const std::string& word, bool found) {
  std::vector<NM_CALC::internal::index_t> row;
  for (auto _ : state) {
    const bool ok = nmlist::parse_word(s.groups, s.models, "", word, &row);
    if (ok != found) state.SkipWithError("unexpected parse");
    benchmark::DoNotOptimize(row.data());
  }
}

void BM_WordP8Prefixes61(benchmark::State& state) {
  static const shape s = make({{true, 8, prefixes(30), "P"}});
  parse(state, s, std::string(61, 'a'), true);
}
void BM_WordP8PrefixesNoRow(benchmark::State& state) {
  static const shape s = make({{true, 8, prefixes(30), "P"}});
  parse(state, s, std::string(213, 'a'), false);
}
void BM_WordR3000Of2_4KiB(benchmark::State& state) {
  static const shape s = make({{false, 3000, {"a", "aa"}, "R"}});
  parse(state, s, std::string(4096, 'a'), true);
}
void BM_WordR3000Of2_4KiBNoRow(benchmark::State& state) {
  static const shape s = make({{false, 3000, {"a", "aa"}, "R"}});
  parse(state, s, std::string(4095, 'a') + "b", false);
}
void BM_WordMC3000_4KiB(benchmark::State& state) {
  static const shape s = [] {
    std::vector<std::string> e(3000, "a");
    e.insert(e.end(), 3000, "aa");
    return make({{false, 3000, e, "MC"}});
  }();
  parse(state, s, std::string(4096, 'a'), true);
}
void BM_WordMP40Of3_4KiB(benchmark::State& state) {
  // 40 positions of a, aa, aaa (40 copies each): 4 KiB is no row, 80 bytes are.
  static const shape s = [] {
    std::vector<std::string> e;
    for (const char* t : {"a", "aa", "aaa"}) e.insert(e.end(), 40, t);
    return make({{true, 40, e, "MP"}});
  }();
  parse(state, s, std::string(state.range(0), 'a'), state.range(0) <= 120);
}
void BM_WordT4096Groups_4KiB(benchmark::State& state) {
  // One T:1 group of a, aa per byte: 4096 positions.
  static const shape s = make(std::vector<NM_CALC::text_group>(4096, {true, 1, {"a", "aa"}, "T"}));
  parse(state, s, std::string(4096, 'a'), true);
}

BENCHMARK(BM_WordP8Prefixes61)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_WordP8PrefixesNoRow)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_WordR3000Of2_4KiB)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_WordR3000Of2_4KiBNoRow)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_WordMC3000_4KiB)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_WordMP40Of3_4KiB)->Arg(80)->Arg(4096)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_WordT4096Groups_4KiB)->Unit(benchmark::kMicrosecond);

}  // namespace
