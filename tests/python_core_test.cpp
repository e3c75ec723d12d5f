// The C++ core of the Python module (nmcalc/internal/index_rows.h): rows written by
// fill_rows on one or several threads against the naive listing, and row
// numbers both ways. Here it runs under the sanitizer presets too, which the
// Python module itself does not.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <chrono>
#include <cstddef>
#include <stdexcept>
#include <thread>
#include <vector>

#include "nmcalc/internal/index_rows.h"
#include "nmcalc/internal/random128.h"
#include "nmcalc/internal/row_numbers.h"
#include "nmcalc/internal/scheduler.h"
#include "nmcalc/wide.h"
#include "product_reference.h"

namespace nmcalc_py = NM_CALC::internal::index_rows;

namespace {

using nmcalc_py::Core;
using nmcalc_py::Filler;
using nmcalc_py::GroupShape;
using nmcalc_py::Index;
using nmcalc_py::Narrow;
using nmcalc_py::u64;

// All rows, flat, as element indices.
std::vector<Index> reference_rows(const std::vector<GroupShape>& shapes) {
  // Each group's elements are the numbers 0 to n - 1, so what the naive product puts in a column
  // is the index itself, the same value the core writes. The sizes of the two lists must stay in
  // step, one entry per group.
  std::vector<std::vector<product_ref::Selection>> sels;
  std::vector<std::vector<Index>> elements;
  for (const GroupShape& s : shapes) {
    sels.push_back(product_ref::selections(s.n, s.m, s.combination));
    elements.emplace_back();
    for (int i = 0; i < s.n; ++i) elements.back().push_back(static_cast<Index>(i));
  }
  std::vector<Index> flat;
  for (const std::vector<Index>& row : product_ref::product(elements, sels))
    flat.insert(flat.end(), row.begin(), row.end());
  return flat;
}

// Rows as T (Narrow for narrow cores only), widened back for comparing.
template <class T = Index>
std::vector<Index> filled(const Core& core, u64 first, std::size_t rows, int threads) {
  // Every place starts with all bits set, so a row that no thread wrote shows up as a mismatch
  // wherever a smaller index is expected. The cast matters because ~T{0} is computed as an int for
  // the small types.
  std::vector<T> out(rows * static_cast<std::size_t>(core.width()), static_cast<T>(~T{0}));
  std::vector<Filler> fillers;
  // One filler per thread, all made before the call; fill_rows takes the vector by reference and
  // splits the window between them.
  for (int t = 0; t < threads; ++t) fillers.emplace_back(core);
  nmcalc_py::fill_rows(core, first, rows, out.data(), threads, fillers);
  return std::vector<Index>(out.begin(), out.end());
}

// The name only labels failures. The first group varies slowest: a step in it moves the row number
// by the product of the later groups' totals.
struct Shape {
  const char* name;
  std::vector<GroupShape> groups;
};

// 0: P, 1: C. Enough rows that several threads get a part each.
const Shape kShapes[] = {
    {"mixed", {{false, 6, 3}, {true, 6, 3}, {false, 5, 2}, {true, 4, 0}}},
    {"fast P(7,4) last", {{true, 6, 2}, {false, 3, 1}, {false, 7, 4}}},
    {"m = 0 last", {{false, 7, 4}, {true, 8, 4}, {false, 3, 0}}},
    {"single C", {{true, 16, 5}}},
    {"256 elements", {{true, 256, 2}, {false, 2, 1}}},
    {"257 elements", {{true, 2, 2}, {false, 257, 2}}},
    {"m = 0 group of 300", {{false, 300, 0}, {true, 6, 2}, {false, 40, 3}}},
};

// Works out without the core whether bytes can hold the rows. With n = 256 the largest index is
// 255 and still fits; with n = 257 it is 256 and does not. A group with m = 0 puts no index into
// the row, so its 300 elements do not count.
bool narrow_by_hand(const std::vector<GroupShape>& groups) {
  for (const GroupShape& g : groups) {
    if (g.m > 0 && g.n > 256) return false;
  }
  return true;
}

// The first shape has 120 * 20 * 20 * 1 = 48000 rows of 3 + 3 + 2 + 0 = 8 columns. Each shape is
// filled from several starting rows up to its end and then sampled row by row for the number round
// trip.
TEST(PythonCore, FilledRowsMatchTheNaiveListingOnAnyThreadCount) {
  for (const Shape& shape : kShapes) {
    const Core core(shape.groups);
    ASSERT_TRUE(core.total_fits());
    const u64 total = core.total();
    const auto width = static_cast<std::size_t>(core.width());
    const std::vector<Index> want = reference_rows(shape.groups);
    // Checked before any iterator is formed, since the offsets into the listing below are computed
    // from the core's total and width and would run outside a shorter vector.
    ASSERT_EQ(want.size(), total * width) << shape.name;
    ASSERT_EQ(core.narrow(), narrow_by_hand(shape.groups)) << shape.name;
    for (int threads : {1, 2, 5}) {
      // The starts cover the beginning, one row off it, a point inside and the last row. For 48000
      // rows they are 0, 1, 16000 and 47999; the last leaves a single row to share among up to
      // five threads.
      for (u64 first : {u64{0}, u64{1}, total / 3, total - 1}) {
        const auto rows = static_cast<std::size_t>(total - first);
        const auto from = want.begin() + static_cast<std::ptrdiff_t>(first * width);
        const std::vector<Index> got = filled(core, first, rows, threads);
        ASSERT_TRUE(std::equal(got.begin(), got.end(), from))
            << shape.name << ", " << threads << " threads from row " << first;
        // A byte fill of a core that is not narrow throws, so those shapes are compared in the
        // wide type only.
        if (!core.narrow()) continue;
        const std::vector<Index> got8 = filled<Narrow>(core, first, rows, threads);
        ASSERT_TRUE(std::equal(got8.begin(), got8.end(), from))
            << shape.name << ", narrow, " << threads << " threads from row " << first;
      }
    }
    std::vector<Index> row(width);
    std::vector<u64> numbers(shape.groups.size());
    // Goes from number to row and back: the row is made, each group's columns are turned into that
    // group's selection number, and the numbers are combined into k again.
    for (u64 k = 0; k < total; k += 7) {
      core.row(k, row.data());
      ASSERT_TRUE(std::equal(row.begin(), row.end(), want.begin() + static_cast<std::ptrdiff_t>(k * width)));
      for (std::size_t g = 0; g < shape.groups.size(); ++g) {
        // The group's column is the offset of its first index in the row, so selection_number sees
        // only that group's part.
        ASSERT_TRUE(core.selection_number(g, row.data() + core.groups()[g].column, &numbers[g]));
      }
      u64 back = 0;
      ASSERT_TRUE(core.row_number(numbers, &back));
      ASSERT_EQ(back, k) << shape.name;
    }
  }
}

// C(26,7) and C(300,3) are listed block by block; the rows of a window on
// several threads must be those that random access gives, in both widths.
TEST(PythonCore, StreamedGroupWindowsMatchRandomAccess) {
  // The inner groups give 24 rows per selection of the first group in both cores: 1 * P(4,3) in
  // the first, P(4,3) in the second.
  for (const Core& core :
       {Core({{true, 26, 7}, {false, 2, 2}, {false, 4, 3}}), Core({{true, 300, 3}, {false, 4, 3}})}) {
    // These two checks hold the premise of the test: the first group is listed as the rows go by,
    // the last comes from a table. If the core tabled the first group too, the windows would no
    // longer exercise the listing.
    ASSERT_FALSE(core.groups()[0].tabled);
    ASSERT_TRUE(core.groups().back().tabled);
    const auto width = static_cast<std::size_t>(core.width());
    const u64 inner = core.total() / core.groups()[0].total;
    std::vector<Index> row(width);
    // The middle window starts at 4095 * 24 - 5 = 98275, five rows before selection 4095 of the
    // first group begins, so it opens in the middle of a selection. The last window ends exactly
    // on the last row.
    for (u64 first : {u64{0}, u64{4095} * inner - 5, core.total() - 70000}) {
      std::vector<std::vector<Index>> runs = {filled(core, first, 70000, 4)};
      // Only the core of 26 elements also runs in bytes; 300 elements need the wide type.
      if (core.narrow()) runs.push_back(filled<Narrow>(core, first, 70000, 4));
      for (const std::vector<Index>& got : runs) {
        // Steps of 13 share no factor with the 24 inner rows, so the samples reach each inner
        // position in turn, not the same few.
        for (std::size_t i = 0; i < 70000; i += 13) {
          core.row(first + i, row.data());
          ASSERT_TRUE(std::equal(row.begin(), row.end(), got.begin() + static_cast<std::ptrdiff_t>(i * width)))
              << "row " << first + i << " of " << core.groups()[0].n << " elements";
        }
      }
    }
  }
}

// Batches queued ahead on one stream, of sizes that give one piece or many,
// finished in order, or dropped unfinished and the stream used again.
template <class T>
void check_stream(const Core& core, const std::vector<Index>& want, int threads) {
  const auto width = static_cast<std::size_t>(core.width());
  const u64 total = core.total();
  // Before the stream: a failed check leaves batches under way that its destructor finishes.
  std::vector<std::vector<T>> out(nmcalc_py::BatchStream::kMostQueued);
  nmcalc_py::BatchStream stream(core, threads);
  struct Want {
    u64 first;
    std::size_t rows;
  };
  const auto half = static_cast<std::size_t>(total / 2);
  // With 48000 rows these are a first half, a single row, 12000 rows from 24001, nearly everything
  // from row 7, the last five rows, and a window that overlaps earlier ones. The fixed sizes here
  // and below need a shape of at least 30000 rows.
  const Want batches[] = {{0, half},      {half, 1}, {half + 1, half / 2}, {7, static_cast<std::size_t>(total - 7)},
                          {total - 5, 5}, {3, 20000}};
  std::size_t next = 0;
  for (std::size_t done = 0; done < std::size(batches); ++done) {
    // Queues batches until the stream holds as many as there are buffers. Later passes top it up
    // by one, because one batch has been finished and compared in between.
    for (; next < std::size(batches) && stream.queued() < static_cast<int>(out.size()); ++next) {
      // A buffer comes round again only after its earlier batch is finished: the queue has room
      // for batch `next` only when batch next - out.size() has left it.
      std::vector<T>& o = out[next % out.size()];
      // The buffer takes its final size before start gets its pointer. Resizing it while the batch
      // is under way could move the memory that the threads write to.
      o.assign(batches[next].rows * width, static_cast<T>(~T{0}));
      stream.start(batches[next].first, batches[next].rows, o.data());
    }
    // Batches finish in the order they were started, so this call completes batch `done` and its
    // buffer can be read.
    stream.finish();
    const std::vector<T>& got = out[done % out.size()];
    const auto from = want.begin() + static_cast<std::ptrdiff_t>(batches[done].first * width);
    ASSERT_TRUE(std::equal(got.begin(), got.end(), from, [](T a, Index b) { return a == b; }))
        << threads << " threads, batch " << done;
  }
  // Dropped while under way, then the stream again.
  for (std::vector<T>& o : out) o.assign(half * width, 0);
  // Fills the queue to its limit with equal batches whose contents are never looked at.
  for (std::size_t i = 0; i < out.size(); ++i) stream.start(0, half, out[i].data());
  // Must come before the buffers are touched again: the assign below may reallocate out[0], which
  // a batch still under way would be writing.
  stream.drain();
  EXPECT_EQ(stream.queued(), 0);
  std::vector<T>& again = out[0];
  again.assign(30000 * width, static_cast<T>(~T{0}));
  stream.start(total - 30000, 30000, again.data());
  stream.finish();
  const auto from = want.begin() + static_cast<std::ptrdiff_t>((total - 30000) * width);
  EXPECT_TRUE(std::equal(again.begin(), again.end(), from, [](T a, Index b) { return a == b; }));
}

TEST(PythonCore, BatchStreamsFillEveryBatchQueuedAheadOnAnyThreadCount) {
  // Four times the core count asks for more threads than the machine can run at once.
  const int cores = NM_CALC::sched::cores();
  // Two shapes that fit bytes and one of 257 elements that does not; each has more than 30000
  // rows, as check_stream needs.
  for (const Shape& shape : {kShapes[0], kShapes[1], kShapes[5]}) {
    const Core core(shape.groups);
    const std::vector<Index> want = reference_rows(shape.groups);
    for (int threads : {1, 2, cores, 4 * cores}) {
      SCOPED_TRACE(shape.name);
      check_stream<Index>(core, want, threads);
      if (core.narrow()) check_stream<Narrow>(core, want, threads);
    }
  }
}

// CPU seconds this process has used, all threads.
double cpu_seconds() {
  rusage use{};
  getrusage(RUSAGE_SELF, &use);
  const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec * 1e-6; };
  return seconds(use.ru_utime) + seconds(use.ru_stime);
}

// Between batches the crew sleeps: a helper woken for nothing wakes no one,
// so wake-ups do not go on from helper to helper while nothing is queued
// (they kept 5 to 8 cores busy for as long as the stream lived). A busy
// machine only lowers what a storm could use, never what a quiet crew does.
TEST(PythonCore, AStreamsCrewUsesNoCpuBetweenBatches) {
  const int cores = NM_CALC::sched::cores();
  if (cores < 2) GTEST_SKIP() << "one core: no crew";
  const Core core(kShapes[0].groups);
  const auto rows = static_cast<std::size_t>(core.total());
  std::vector<Index> out(rows * static_cast<std::size_t>(core.width()));
  for (int threads : {cores, 4 * cores}) {
    nmcalc_py::BatchStream stream(core, threads);
    for (int k = 0; k < 3; ++k) {
      stream.start(0, rows, out.data());
      stream.finish();
    }
    const double before = cpu_seconds();
    const auto idle = std::chrono::milliseconds(300);
    std::this_thread::sleep_for(idle);
    EXPECT_LT(cpu_seconds() - before, 0.1) << threads << " threads, over " << idle.count() << " ms idle";
  }
}

// Shuffled batches on a stream, between ordered ones, against one row by
// number a position.
TEST(PythonCore, ShuffledBatchesOnAStreamMatchTheirPositions) {
  const Core core({{false, 6, 3}, {true, 7, 3}, {false, 5, 2}});
  NM_CALC::product128 p;
  // The group fields come in another order here: n, m, combination, where the core's shapes put
  // the combination flag first. Both must describe the same product, 120 * 35 * 20 = 84000 rows.
  ASSERT_TRUE(p.assign({{6, 3, false}, {7, 3, true}, {5, 2, false}}));
  const NM_CALC::internal::row_source source(p);
  const NM_CALC::shuffle128 order(p.count(), 99);
  const auto width = static_cast<std::size_t>(core.width());
  const std::size_t rows = 40000;
  for (int threads : {1, 3, 4 * NM_CALC::sched::cores()}) {
    std::vector<std::vector<Narrow>> out(3, std::vector<Narrow>(rows * width));
    nmcalc_py::BatchStream stream(core, threads);
    // Row i of this batch is the row numbered order.at(11 + i). The next batch has no order and
    // gives rows 0, 1, 2 and so on, so a stream that carried the shuffle over would fail there.
    stream.start(11, rows, out[0].data(), source, order);
    stream.start(0, rows, out[1].data());
    stream.start(p.count() - rows, rows, out[2].data(), source, order);
    // One finish for each start; the buffers are read only after all three.
    for (int k = 0; k < 3; ++k) stream.finish();
    std::vector<Narrow> want(width);
    std::vector<unsigned short> scratch(width + 1);
    for (std::size_t i = 0; i < rows; i += 7) {
      source.row(order.at(11 + i), want.data(), scratch.data());
      ASSERT_TRUE(std::equal(want.begin(), want.end(), out[0].begin() + static_cast<std::ptrdiff_t>(i * width)))
          << threads << " threads, position " << 11 + i;
      source.row(order.at(p.count() - rows + i), want.data(), scratch.data());
      ASSERT_TRUE(std::equal(want.begin(), want.end(), out[2].begin() + static_cast<std::ptrdiff_t>(i * width)));
      source.row(i, want.data(), scratch.data());
      ASSERT_TRUE(std::equal(want.begin(), want.end(), out[1].begin() + static_cast<std::ptrdiff_t>(i * width)));
    }
  }
}

// Batches from 128-bit first rows, queued with one below 2^64: across 2^64,
// far past it and up to the last row, every row against the 128-bit unrank.
TEST(PythonCore, BatchStreamsStartAtRowsPast2To64) {
  const Core core({{false, 30, 12}, {true, 20, 10}, {false, 6, 3}});  // P(30,12) listed in windows
  NM_CALC::product128 p;
  ASSERT_TRUE(p.assign({{30, 12, false}, {20, 10, true}, {6, 3, false}}));
  ASSERT_FALSE(core.total_fits());
  ASSERT_GT(p.count() >> 64, 0U);
  const auto width = static_cast<std::size_t>(core.width());
  const std::size_t rows = 40000;
  const NM_CALC::row128 two64 = NM_CALC::row128{1} << 64;
  const NM_CALC::row128 firsts[] = {two64 - rows / 2, 5, (two64 << 14) + 3, p.count() - rows};
  std::vector<unsigned short> want(width);
  for (int threads : {1, 3, 4 * NM_CALC::sched::cores()}) {
    std::vector<std::vector<Narrow>> out(std::size(firsts), std::vector<Narrow>(rows * width));
    nmcalc_py::BatchStream stream(core, threads);
    for (std::size_t b = 0; b < std::size(firsts); ++b) stream.start(firsts[b], rows, out[b].data());
    for (std::size_t b = 0; b < std::size(firsts); ++b) stream.finish();
    for (std::size_t b = 0; b < std::size(firsts); ++b) {
      for (std::size_t i = 0; i < rows; ++i) {
        ASSERT_TRUE(p.unrank(firsts[b] + i, want.data()));
        ASSERT_TRUE(std::equal(want.begin(), want.end(), out[b].begin() + static_cast<std::ptrdiff_t>(i * width)))
            << threads << " threads, batch " << b << ", row " << i;
      }
    }
  }
}

// Rows by number, a block at a time, against the 128-bit unrank: tabled,
// listed and wide groups, m = 0, more groups than one block's digits hold.
TEST(PythonCore, RowsByNumberInBlocksMatchTheUnrank) {
  using NM_CALC::group128;
  using NM_CALC::row128;
  std::vector<group128> many;
  // Cycles through (2, 0), (3, 1) and (4, 1) and alternates permutation and combination. Seven of
  // the 19 groups have m = 0, so a row has 12 columns and there are 3^6 * 4^6 = 2985984 rows.
  for (int g = 0; g < 19; ++g) many.push_back({g % 3 + 2, g % 3 == 0 ? 0 : 1, g % 2 == 1});
  const std::vector<std::vector<group128>> shapes = {
      {{5, 4, false}, {5, 4, false}, {5, 4, false}, {10, 6, false}},
      {{3, 0, true}, {300, 5, true}, {4, 2, false}},  // C(300,5): too large for a table
      {{257, 2, false}, {6, 3, true}},                // indices past a byte
      many,
  };
  for (const std::vector<group128>& groups : shapes) {
    NM_CALC::product128 p;
    ASSERT_TRUE(p.assign(groups));
    const NM_CALC::internal::row_source src(p);
    // Not the same condition as the core's narrow(): it holds here for the product with 257
    // elements too.
    ASSERT_TRUE(src.narrow());
    const auto width = static_cast<std::size_t>(p.width());
    NM_CALC::internal::Xoshiro256 gen(3);
    // The first and last row are put in by hand; 331 drawn numbers follow. The fixed seed gives
    // the same numbers in each run.
    std::vector<std::uint64_t> numbers = {0, static_cast<std::uint64_t>(p.count() - 1)};
    while (numbers.size() < 333)
      numbers.push_back(static_cast<std::uint64_t>(NM_CALC::internal::draw_below(gen, p.count())));
    std::vector<unsigned short> wide(numbers.size() * width + 1), want(width + 1), scratch(width + 1);
    std::vector<unsigned char> narrow(numbers.size() * width + 1);
    src.rows(numbers.data(), numbers.size(), wide.data(), scratch.data());
    src.rows(numbers.data(), numbers.size(), narrow.data(), scratch.data());
    for (std::size_t i = 0; i < numbers.size(); ++i) {
      ASSERT_TRUE(p.unrank(row128{numbers[i]}, want.data()));
      for (std::size_t c = 0; c < width; ++c) {
        ASSERT_EQ(wide[i * width + c], want[c]) << "row " << numbers[i] << ", column " << c;
        // Byte output keeps the low eight bits of an index, so element 256 is expected as 0.
        ASSERT_EQ(narrow[i * width + c], want[c] & 0xFF) << "row " << numbers[i] << ", column " << c;
      }
    }
  }
}

// Row numbers split by reciprocals against plain division, at the edges of
// 64 bits and of the divisor.
TEST(PythonCore, DividersSplitLikeDivision) {
  NM_CALC::internal::Xoshiro256 gen(8);
  const std::uint64_t top = ~std::uint64_t{0};
  for (const std::uint64_t d :
       {std::uint64_t{2}, std::uint64_t{3}, std::uint64_t{120}, std::uint64_t{151200}, std::uint64_t{1} << 32,
        (std::uint64_t{1} << 32) + 1, std::uint64_t{1} << 63, (std::uint64_t{1} << 63) + 1, top - 1, top}) {
    const NM_CALC::internal::divider div(d);
    for (int i = 0; i < 20000; ++i) {
      // The bound is 2^64, which needs the 128-bit type; this way the largest 64-bit number can be
      // drawn as well.
      const std::uint64_t r = static_cast<std::uint64_t>(NM_CALC::internal::draw_below(gen, NM_CALC::row128{top} + 1));
      // Besides random numbers and both ends of the range, this takes a multiple of d and the
      // number just before the next multiple, where a quotient off by one shows. For d = 120 and r
      // = 5 they are 600 and 719. The reduction of r by top / d keeps the products within 64 bits.
      for (const std::uint64_t k : {r, top - static_cast<std::uint64_t>(i), static_cast<std::uint64_t>(i),
                                    d * (r % (top / d)) + (d - 1), d * (r % (top / d))}) {
        // split takes the number in q, leaves the quotient there and returns the remainder: 719
        // split by 120 returns 119 and leaves 5.
        std::uint64_t q = k;
        ASSERT_EQ(div.split(q), k % d) << k << " / " << d;
        ASSERT_EQ(q, k / d) << k << " / " << d;
      }
    }
  }
}

// One group of 257 elements is enough to refuse bytes for the whole row, even though the other
// group would fit. The refusal is an exception, not an index cut to eight bits.
TEST(PythonCore, NarrowRowsOfAWideProductAreRefused) {
  const Core core({{true, 5, 2}, {false, 257, 1}});
  ASSERT_FALSE(core.narrow());
  std::vector<Narrow> out(static_cast<std::size_t>(core.width()) * 4);
  Filler filler(core);
  EXPECT_THROW(filler.fill(out.data(), 4), std::logic_error);
}

TEST(PythonCore, NumbersPastSixtyFourBits) {
  // P(30,20) is about 7 * 10^25, so a single group whose own total passes 64 bits is refused when
  // the core is built.
  EXPECT_THROW(Core({{false, 30, 20}}), std::overflow_error);
  // C(60,30) is about 10^17 and fits, but its square does not. Such a core can be built, and a row
  // number is refused only when that number itself does not fit.
  const Core core({{true, 60, 30}, {true, 60, 30}});
  EXPECT_FALSE(core.total_fits());
  std::vector<u64> numbers = {core.groups()[0].total - 1, 0};
  u64 k = 0;
  EXPECT_FALSE(core.row_number(numbers, &k));
  numbers = {1, 5};
  ASSERT_TRUE(core.row_number(numbers, &k));
  // The first group's number is weighted by the second group's total: 1 * C(60,30) + 5.
  EXPECT_EQ(k, core.groups()[1].total + 5);
}

}  // namespace
