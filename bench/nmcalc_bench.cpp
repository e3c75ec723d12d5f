// Throughput of the enumerators and of nmserial<std::string>, beside the
// references that bound them: building rows the plain way, assigning the same
// strings into a prebuilt batch, and a memset over a batch's bytes.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "nmcalc/nmcalc.h"
#include "shapes.h"

namespace {

using Block = std::vector<std::vector<unsigned short>>;
using Tuples = std::vector<std::vector<unsigned long long>>;
using Rows = std::vector<std::vector<std::string>>;
using Serial = NM_CALC::nmserial<std::string>;
using SelectionFn = int (*)(int, int, Block&, NM_CALC::tag_NM_State*, int);

// The library's defaults; the benchmarks measure the configuration the driver runs.
constexpr int kGroupBlock = 65536;
constexpr int kSerialBatch = 1048576;
// Enough batches to pass every block boundary of the last group several times.
constexpr int kSteadyBatches = 8;
// A first batch of the heavy shape takes about a second: ask for a few samples, not one.
constexpr double kSlowMinTime = 2.0;

void make_fresh(NM_CALC::tag_NM_State& st) {
  st.vec_index.clear();
  st.vec_used.clear();
  st.depth = 0;
  st.finished = false;
}

void make_fresh(NM_CALC::tag_FOR_State& st) {
  st.vec_digit.clear();
  st.vec_init.clear();
  st.depth = 0;
  st.finished = false;
}

// The begin call allocates the block; the timed next calls only overwrite it.
// A finished state is emptied so that the next call starts over in place, as
// the serial listing restarts its groups.
void selection_next(benchmark::State& state, SelectionFn begin, SelectionFn next, int n, int m) {
  Block block;
  NM_CALC::tag_NM_State st;
  begin(n, m, block, &st, kGroupBlock);
  std::int64_t items = 0;
  for (auto _ : state) {
    if (st.finished) make_fresh(st);
    const int listed = next(n, m, block, &st, kGroupBlock);
    if (listed <= 0) {  // a broken enumerator would otherwise spin here at no cost
      state.SkipWithError("next listed nothing");
      break;
    }
    items += listed;
    benchmark::DoNotOptimize(block.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(items);
}

void tuple_next(benchmark::State& state, std::vector<unsigned long long> radix) {
  const int count = static_cast<int>(radix.size());
  Tuples block;
  NM_CALC::tag_FOR_State st;
  NM_CALC::fnm(radix.data(), count, block, &st, kSerialBatch);
  std::int64_t items = 0;
  for (auto _ : state) {
    if (st.finished) make_fresh(st);
    const int listed = NM_CALC::fnm_next(radix.data(), count, block, &st, kSerialBatch);
    if (listed <= 0) {
      state.SkipWithError("fnm_next listed nothing");
      break;
    }
    items += listed;
    benchmark::DoNotOptimize(block.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(items);
}

using bench_shapes::configure;
using bench_shapes::group_elements;
using bench_shapes::GroupShape;
using bench_shapes::heavy_shape;
using bench_shapes::Shape;
using bench_shapes::typical_shape;

// Rows of the same strings in listing order, without the library's machinery:
// each group's first block of selections, walked as an odometer with the last
// group fastest. The reference benchmarks take their strings from here.
class RowSource {
 public:
  explicit RowSource(const Shape& shape) {
    for (std::size_t g = 0; g < shape.groups.size(); ++g) {
      const GroupShape& def = shape.groups[g];
      Group group;
      group.elems = group_elements(g, def.n);
      group.m = static_cast<std::size_t>(def.m);
      Block block;
      NM_CALC::tag_NM_State st;
      const int listed = def.combination ? NM_CALC::cnm(def.n, def.m, block, &st, kGroupBlock)
                                         : NM_CALC::pnm(def.n, def.m, block, &st, kGroupBlock);
      group.count = static_cast<std::size_t>(listed);
      for (int r = 0; r < listed; ++r) {
        group.selections.insert(group.selections.end(), block[r].begin(), block[r].end());
      }
      groups_.push_back(std::move(group));
    }
    digit_.assign(groups_.size(), 0);
  }

  // Hands the current row's elements to put in order, then moves to the next row.
  template <class Put>
  void row(Put&& put) {
    for (std::size_t g = 0; g < groups_.size(); ++g) {
      const Group& group = groups_[g];
      const unsigned short* sel = group.selections.data() + digit_[g] * group.m;
      for (std::size_t j = 0; j < group.m; ++j) put(group.elems[sel[j]]);
    }
    for (std::size_t g = groups_.size(); g-- > 0;) {
      if (++digit_[g] < groups_[g].count) break;
      digit_[g] = 0;
    }
  }

 private:
  struct Group {
    std::vector<std::string> elems;
    std::vector<unsigned short> selections;  // count rows of m indices
    std::size_t m = 0;
    std::size_t count = 0;
  };
  std::vector<Group> groups_;
  std::vector<std::size_t> digit_;
};

// The first batch: one allocation per row, plus the tuples and the groups' blocks.
// Releasing the batch is left out of the timing, as for the plain rows beside it.
void serial_first_batch(benchmark::State& state, const Shape& shape) {
  Rows rows;
  std::optional<Serial> serial;
  std::int64_t items = 0;
  for (auto _ : state) {
    serial.emplace();
    configure(*serial, shape);
    const unsigned long long total = serial->serial_nm_begin(rows);
    if (rows.size() != std::min<unsigned long long>(total, kSerialBatch)) {
      state.SkipWithError("the first batch has the wrong size");
      break;
    }
    items += static_cast<std::int64_t>(rows.size());
    benchmark::DoNotOptimize(rows.data());
    state.PauseTiming();
    Rows().swap(rows);
    serial.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(items);
  state.SetLabel(shape.describe());
}

// The plain approach: a fresh vector per row, the strings pushed onto it.
void plain_rows(benchmark::State& state, const Shape& shape) {
  const std::size_t width = static_cast<std::size_t>(shape.width());
  RowSource source(shape);
  Rows rows;
  for (auto _ : state) {
    rows.reserve(kSerialBatch);
    for (int r = 0; r < kSerialBatch; ++r) {
      std::vector<std::string> row;
      row.reserve(width);
      source.row([&row](const std::string& e) { row.push_back(e); });
      rows.push_back(std::move(row));
    }
    benchmark::DoNotOptimize(rows.data());
    state.PauseTiming();
    Rows().swap(rows);
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kSerialBatch);
  state.SetLabel(shape.describe());
}

void serial_steady(benchmark::State& state, const Shape& shape) {
  Rows rows;
  std::optional<Serial> serial;
  auto start = [&] {
    Rows().swap(rows);
    serial.emplace();
    configure(*serial, shape);
    serial->serial_nm_begin(rows);
  };
  start();
  std::int64_t items = 0;
  for (auto _ : state) {
    int listed = serial->serial_nm_next(rows);
    if (listed == 0) {  // only a short product gets here
      state.PauseTiming();
      start();
      state.ResumeTiming();
      listed = serial->serial_nm_next(rows);
    }
    if (listed <= 0) {
      state.SkipWithError("serial_nm_next listed nothing");
      break;
    }
    items += listed;
    benchmark::DoNotOptimize(rows.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(items);
  state.SetLabel(shape.describe());
}

// What the row layout allows at best: the same strings, different in every
// row, copy-assigned into a prebuilt batch, with no enumeration around them.
void layout_bound(benchmark::State& state, const Shape& shape) {
  const std::size_t width = static_cast<std::size_t>(shape.width());
  RowSource source(shape);
  Rows rows(kSerialBatch, std::vector<std::string>(width));
  auto fill = [&] {
    for (std::vector<std::string>& row : rows) {
      std::string* out = row.data();
      source.row([&out](const std::string& e) { *out++ = e; });
    }
  };
  fill();  // the timed passes overwrite strings of the same length, as a listing does
  for (auto _ : state) {
    fill();
    benchmark::DoNotOptimize(rows.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kSerialBatch);
  state.SetLabel(shape.describe());
}

// A store stream over as many bytes as the batch's strings occupy.
void memory_reference(benchmark::State& state, const Shape& shape) {
  const std::size_t row_bytes = static_cast<std::size_t>(shape.width()) * sizeof(std::string);
  std::vector<unsigned char> buffer(row_bytes * kSerialBatch, 1);
  int value = 0;
  for (auto _ : state) {
    std::memset(buffer.data(), ++value & 0xff, buffer.size());
    benchmark::DoNotOptimize(buffer.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(buffer.size()));
  state.SetItemsProcessed(state.iterations() * kSerialBatch);
  state.SetLabel(std::to_string(row_bytes) + " bytes a row");
}

std::string selection_name(const char* fn, const char* kind, int n, int m) {
  return std::string(fn) + '/' + kind + '(' + std::to_string(n) + ',' + std::to_string(m) + ')';
}

[[maybe_unused]] const bool registered = [] {
  for (auto [n, m] : {std::pair{10, 6}, std::pair{12, 4}}) {
    benchmark::RegisterBenchmark(selection_name("pnm_next", "P", n, m).c_str(), selection_next, NM_CALC::pnm,
                                 NM_CALC::pnm_next, n, m)
        ->Unit(benchmark::kMicrosecond)
        ->UseRealTime();
  }
  for (auto [n, m] : {std::pair{10, 6}, std::pair{20, 10}}) {
    benchmark::RegisterBenchmark(selection_name("cnm_next", "C", n, m).c_str(), selection_next, NM_CALC::cnm,
                                 NM_CALC::cnm_next, n, m)
        ->Unit(benchmark::kMicrosecond)
        ->UseRealTime();
  }
  // Radices of the two shapes below: the groups' totals.
  benchmark::RegisterBenchmark("fnm_next/heavy", tuple_next, std::vector<unsigned long long>{120, 120, 120, 151200})
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime();
  benchmark::RegisterBenchmark("fnm_next/typical", tuple_next, std::vector<unsigned long long>{24, 10, 151200})
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime();

  for (const Shape* shape : {&heavy_shape(), &typical_shape()}) {
    const std::string& s = shape->name;
    benchmark::RegisterBenchmark(("serial_begin/" + s).c_str(), serial_first_batch, *shape)
        ->Unit(benchmark::kMillisecond)
        ->MinTime(kSlowMinTime)
        ->UseRealTime();
    benchmark::RegisterBenchmark(("plain_rows/" + s).c_str(), plain_rows, *shape)
        ->Unit(benchmark::kMillisecond)
        ->MinTime(kSlowMinTime)
        ->UseRealTime();
    benchmark::RegisterBenchmark(("serial_next/" + s).c_str(), serial_steady, *shape)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(kSteadyBatches)
        ->UseRealTime();
    benchmark::RegisterBenchmark(("layout_bound/" + s).c_str(), layout_bound, *shape)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    benchmark::RegisterBenchmark(("memset/" + s).c_str(), memory_reference, *shape)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
  }
  return true;
}();

}  // namespace

BENCHMARK_MAIN();
