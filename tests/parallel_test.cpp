// serial_for_each and serial_for_each_batch against the serial listing: every
// row of a range handed out exactly once, with its own contents, whatever the
// thread count, window and chunk sizes; early stop, exceptions, refusals.
#include "nmcalc/parallel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "nmcalc/nmcalc.h"
#include "product_reference.h"

namespace {

template <class T>
using Serial = NM_CALC::nmserial<T>;
template <class T>
using Rows = std::vector<std::vector<T>>;
using NM_CALC::serial_row_view;

constexpr int P = 0;
constexpr int C = 1;
constexpr unsigned long long kAll = ~0ULL;

using product_ref::element_int;
using product_ref::element_name;
using product_ref::GroupShape;

template <class T>
void configure(Serial<T>& s, const std::vector<GroupShape>& groups, T (*make)(int, int), int block = 65536) {
  product_ref::configure(s, groups, make);
  s.group_block = block;
}

// The whole product through serial_nm_begin / serial_nm_next.
template <class T>
Rows<T> serial_listing(const Serial<T>& configured) {
  Serial<T> s;
  s.vec_groups = configured.vec_groups;
  s.group_m = configured.group_m;
  s.group_type = configured.group_type;
  s.group_block = configured.group_block;
  s.serial_batch = 1000;
  Rows<T> batch;
  s.serial_nm_begin(batch);
  Rows<T> all(batch.begin(), batch.end());
  for (int n = s.serial_nm_next(batch); n > 0; n = s.serial_nm_next(batch)) {
    all.insert(all.end(), batch.begin(), batch.begin() + n);
  }
  return all;
}

// Row k of a product too large to list, decoded from k without the library:
// group digits by the last group running fastest, each selection unranked by
// counting the completions of every smaller choice.
class RowDecoder {
 public:
  explicit RowDecoder(const std::vector<GroupShape>& groups) : groups_(groups) {
    for (int n = 0; n <= 64; ++n) {
      binom_.emplace_back(65, 0ULL);
      binom_[n][0] = 1;
      for (int k = 1; k <= n; ++k) binom_[n][k] = binom_[n - 1][k - 1] + binom_[n - 1][k];
    }
  }

  unsigned long long total(const GroupShape& g) const {
    if (g.kind == C) return binom_[g.n][g.m];
    unsigned long long t = 1;
    for (int i = 0; i < g.m; ++i) t *= static_cast<unsigned long long>(g.n - i);
    return t;
  }

  std::vector<int> row(unsigned long long k) const {
    std::vector<unsigned long long> digit(groups_.size());
    for (std::size_t g = groups_.size(); g-- > 0;) {
      digit[g] = k % total(groups_[g]);
      k /= total(groups_[g]);
    }
    std::vector<int> out;
    for (std::size_t g = 0; g < groups_.size(); ++g) {
      for (int idx : selection(groups_[g], digit[g])) out.push_back(element_int(static_cast<int>(g), idx));
    }
    return out;
  }

 private:
  std::vector<int> selection(const GroupShape& g, unsigned long long k) const {
    std::vector<int> sel;
    if (g.kind == C) {
      int c = 0;
      for (int i = 0; i < g.m; ++i, ++c) {
        while (k >= binom_[g.n - 1 - c][g.m - 1 - i]) k -= binom_[g.n - 1 - c][g.m - 1 - i], ++c;
        sel.push_back(c);
      }
      return sel;
    }
    std::vector<bool> used(static_cast<std::size_t>(g.n), false);
    for (int i = 0; i < g.m; ++i) {
      unsigned long long after = 1;  // completions of the remaining places
      for (int j = i + 1; j < g.m; ++j) after *= static_cast<unsigned long long>(g.n - j);
      unsigned long long pick = k / after;  // the pick-th unused element, counting from 0
      k %= after;
      int e = 0;
      for (;; ++e) {
        if (used[e]) continue;
        if (pick == 0) break;
        --pick;
      }
      used[e] = true;
      sel.push_back(e);
    }
    return sel;
  }

  std::vector<GroupShape> groups_;
  std::vector<std::vector<unsigned long long>> binom_;
};

// Order of one thread's visits within one listing.
struct ThreadOrder {
  unsigned long long run = 0;
  unsigned long long prev = 0;
};
thread_local ThreadOrder t_order;
std::atomic<unsigned long long> g_runs{0};

// Records, per row of [first, first + count), how often it was handed out and
// whether its contents matched; each thread must see its rows in ascending order.
template <class T>
class Tally {
 public:
  template <class Want>
  Tally(unsigned long long first, unsigned long long count, Want want)
      : first_(first), count_(count), calls_(count), want_(want), run_(++g_runs) {}

  template <class Row>
  void seen(unsigned long long k, const Row& row) {
    if (t_order.run == run_ && k <= t_order.prev) disorder_.fetch_add(1);
    t_order.run = run_;
    t_order.prev = k;
    if (k < first_ || k - first_ >= count_) {
      outside_.fetch_add(1);
      return;
    }
    calls_[k - first_].fetch_add(1);
    if (!(row == want_(k))) {
      unsigned long long was = first_wrong_.load();
      while (k < was && !first_wrong_.compare_exchange_weak(was, k)) {
      }
    }
  }

  // All rows of the range, each once, each right; `returned` counts them.
  testing::AssertionResult complete(unsigned long long returned) const {
    if (outside_ > 0) return testing::AssertionFailure() << outside_ << " visits outside the range";
    if (disorder_ > 0) return testing::AssertionFailure() << disorder_ << " visits out of order on their thread";
    if (first_wrong_ != kAll) return testing::AssertionFailure() << "row " << first_wrong_.load() << " is wrong";
    for (unsigned long long i = 0; i < count_; ++i) {
      if (calls_[i] != 1)
        return testing::AssertionFailure() << "row " << first_ + i << " visited " << calls_[i] << " times";
    }
    if (returned != count_) return testing::AssertionFailure() << "returned " << returned << ", expected " << count_;
    return testing::AssertionSuccess();
  }

  // No row twice, none wrong; the number visited.
  unsigned long long distinct_right(testing::AssertionResult* ok) const {
    unsigned long long seen = 0;
    *ok = testing::AssertionSuccess();
    if (outside_ > 0 || first_wrong_ != kAll) *ok = testing::AssertionFailure() << "a row outside or wrong";
    for (unsigned long long i = 0; i < count_; ++i) {
      if (calls_[i] > 1) *ok = testing::AssertionFailure() << "row " << first_ + i << " visited twice";
      seen += calls_[i];
    }
    return seen;
  }

  unsigned long long calls_at(unsigned long long k) const { return calls_[k - first_]; }

 private:
  unsigned long long first_;
  unsigned long long count_;
  std::vector<std::atomic<unsigned>> calls_;
  std::function<std::vector<T>(unsigned long long)> want_;
  unsigned long long run_;
  std::atomic<unsigned long long> outside_{0};
  std::atomic<unsigned long long> disorder_{0};
  std::atomic<unsigned long long> first_wrong_{kAll};
};

template <class T>
std::vector<T> as_vector(const serial_row_view<T>& row) {
  std::vector<T> v(row.begin(), row.end());
  // Indexing and iteration must agree.
  if (v.size() != row.size()) return {};
  for (std::size_t i = 0; i < v.size(); ++i) {
    if (&row[i] != &*(row.begin() + static_cast<std::ptrdiff_t>(i))) return {};
  }
  return v;
}

struct ShapeCase {
  const char* name;
  std::vector<GroupShape> groups;
  int block;
};

const std::vector<ShapeCase>& small_shapes() {
  static const std::vector<ShapeCase> shapes = {
      {"P(3,2) C(3,2)", {{3, 2, P}, {3, 2, C}}, 2},
      {"three groups, small blocks", {{4, 2, P}, {5, 3, C}, {5, 3, P}}, 7},
      {"m = 0 groups between and behind", {{3, 1, P}, {2, 0, C}, {4, 2, C}, {0, 0, P}}, 4},
      {"every m = 0: one empty row", {{3, 0, P}, {0, 0, C}}, 4},
      {"one group", {{10, 4, C}}, 16},
      {"a last group of m = 9", {{3, 2, P}, {11, 9, C}}, 8},
      {"group_block 1", {{3, 2, C}, {4, 2, P}}, 1},
      {"group_block 0: one block per group", {{4, 3, P}, {5, 2, C}}, 0},
      {"C(n,n): one selection", {{4, 4, C}, {3, 2, P}, {2, 2, C}}, 3},
  };
  return shapes;
}

struct RangeCase {
  const char* name;
  unsigned long long first;  // from 0, or back from the total when from_end
  unsigned long long last;
  bool from_end;
};

const RangeCase kRanges[] = {
    {"whole product", 0, kAll, false}, {"inner range", 3, 11, false},
    {"one row", 5, 6, false},          {"tail past the end", 7, 0, true},  // [total - 7, kAll)
    {"last row only", 1, 0, true},                                         // [total - 1, kAll)
};

std::pair<unsigned long long, unsigned long long> resolve(const RangeCase& r, unsigned long long total) {
  if (!r.from_end) return {std::min(r.first, total), std::min(r.last, total)};
  const unsigned long long first = total > r.first ? total - r.first : 0;
  return {first, total};
}

const int kThreadCounts[] = {1, 2, 7, 0};

// Window and chunk sizes of the row visitor: tables only for groups that fit
// in one block, and chunks of a few rows, so that small products cross window,
// wrap and chunk edges on several threads.
const NM_CALC::parallel_detail::row_tuning kTunings[] = {
    {0, 1}, {0, 5}, {NM_CALC::parallel_detail::kSharedSelections, 3}};

TEST(SerialForEach, EveryRowOnceWithItsElementsAcrossShapesRangesThreadsAndChunks) {
  for (const ShapeCase& shape : small_shapes()) {
    Serial<std::string> product;
    configure(product, shape.groups, element_name, shape.block);
    const Rows<std::string> want = serial_listing(product);
    const unsigned long long total = want.size();
    for (const RangeCase& range : kRanges) {
      const auto [first, end] = resolve(range, total);
      const unsigned long long last = range.from_end ? kAll : range.last;
      for (int threads : kThreadCounts) {
        for (const auto& tuning : kTunings) {
          SCOPED_TRACE(std::string(shape.name) + ", " + range.name + ", threads " + std::to_string(threads) +
                       ", shared " + std::to_string(tuning.shared_limit) + ", chunk " +
                       std::to_string(tuning.min_chunk));
          Tally<std::string> tally(first, end - first, [&want](unsigned long long k) { return want[k]; });
          auto visit = [&tally](unsigned long long k, const serial_row_view<std::string>& row) {
            tally.seen(k, as_vector(row));
          };
          const unsigned long long n =
              NM_CALC::parallel_detail::for_each_rows(product, first, last, visit, threads, tuning);
          EXPECT_TRUE(tally.complete(n));
        }
      }
    }
  }
}

// The public entry with its own window and chunk sizes: products that get
// several threads, groups above the table size listed in windows and seeked to
// at every chunk, far into the product.
TEST(SerialForEach, LargeProductsOnTheDefaultSizes) {
  struct Case {
    const char* name;
    std::vector<GroupShape> groups;
    int block;
    unsigned long long first;
    unsigned long long count;
  };
  const Case cases[] = {
      {"tabled groups, whole product", {{5, 3, P}, {6, 3, C}, {6, 3, P}}, 65536, 0, 144000},
      // P(20,5) has 1860480 selections: windows of 1000, a wrap at every multiple.
      {"windowed last group across its wrap", {{3, 1, C}, {20, 5, P}}, 1000, 1860480 - 70000, 140000},
      {"windowed first group, far in", {{30, 6, C}, {4, 2, P}}, 512, 12 * 400000 + 5, 100000},
      {"one windowed group near its end", {{22, 6, P}}, 4096, 53721360 - 90000, 90000},
  };
  for (const Case& c : cases) {
    Serial<int> product;
    configure(product, c.groups, element_int, c.block);
    const RowDecoder decoder(c.groups);
    for (int threads : {1, 2, 7, 0, -1}) {  // below 0 as 0: every hardware thread
      SCOPED_TRACE(std::string(c.name) + ", threads " + std::to_string(threads));
      Tally<int> tally(c.first, c.count, [&decoder](unsigned long long k) { return decoder.row(k); });
      const unsigned long long n = NM_CALC::serial_for_each(
          product, c.first, c.first + c.count,
          [&tally](unsigned long long k, const serial_row_view<int>& row) { tally.seen(k, as_vector(row)); }, threads);
      EXPECT_TRUE(tally.complete(n));
    }
  }
}

TEST(SerialForEach, EmptyRangesVisitNothing) {
  Serial<std::string> product;
  configure(product, {{3, 2, P}, {3, 2, C}}, element_name);  // 18 rows
  struct Range {
    unsigned long long first, last;
  };
  for (const Range r : {Range{0, 0}, Range{5, 5}, Range{9, 3}, Range{18, kAll}, Range{40, 50}, Range{kAll, kAll}}) {
    for (int threads : kThreadCounts) {
      std::atomic<int> calls{0};
      const unsigned long long n = NM_CALC::serial_for_each(
          product, r.first, r.last, [&calls](unsigned long long, const serial_row_view<std::string>&) { ++calls; },
          threads);
      EXPECT_EQ(n, 0u) << r.first << ".." << r.last;
      EXPECT_EQ(calls, 0) << r.first << ".." << r.last;
    }
  }
}

TEST(SerialForEach, VisitReturningFalseStopsSoon) {
  // One thread: nothing after the row that said stop.
  Serial<std::string> small;
  configure(small, {{4, 2, P}, {5, 3, C}}, element_name, 3);
  for (unsigned long long stop_at : {0ULL, 1ULL, 37ULL, 119ULL}) {
    unsigned long long calls = 0;
    unsigned long long last_seen = kAll;
    const unsigned long long n = NM_CALC::serial_for_each(
        small, 0, kAll,
        [&](unsigned long long k, const serial_row_view<std::string>&) {
          ++calls;
          last_seen = k;
          return k != stop_at;
        },
        1);
    EXPECT_EQ(n, stop_at + 1);
    EXPECT_EQ(calls, stop_at + 1);
    EXPECT_EQ(last_seen, stop_at);
  }

  // Several threads over a product of 2.6e11 rows: the others stop within
  // their current run, long before the range ends.
  Serial<int> heavy;
  const std::vector<GroupShape> groups = {{5, 4, P}, {5, 4, P}, {5, 4, P}, {10, 6, P}};
  configure(heavy, groups, element_int);
  const unsigned long long first = 1000003, count = 20000000000ULL;
  for (int threads : {2, 7, 0}) {
    SCOPED_TRACE(threads);
    std::atomic<unsigned long long> calls{0};
    std::atomic<bool> stopped{false};
    const unsigned long long n = NM_CALC::serial_for_each(
        heavy, first, first + count,
        [&](unsigned long long k, const serial_row_view<int>&) {
          ++calls;
          if (k >= first + 300000) {
            stopped = true;
            return false;
          }
          return true;
        },
        threads);
    EXPECT_TRUE(stopped);
    EXPECT_EQ(n, calls.load());
    EXPECT_LT(n, count / 100);
  }
}

struct VisitError : std::runtime_error {
  explicit VisitError(unsigned long long k) : std::runtime_error("visit failed"), row(k) {}
  unsigned long long row;
};

TEST(SerialForEach, ExceptionStopsEveryWorkerAndReachesTheCaller) {
  Serial<int> product;
  configure(product, {{5, 4, P}, {5, 4, P}, {10, 6, P}}, element_int);  // 2.2e9 rows
  for (int threads : {1, 2, 7, 0}) {
    for (bool everyone : {false, true}) {
      SCOPED_TRACE(std::to_string(threads) + (everyone ? ", every row throws" : ", one row throws"));
      std::atomic<unsigned long long> calls{0};
      const unsigned long long bad = 200001;
      bool caught = false;
      try {
        NM_CALC::serial_for_each(
            product, 0, kAll,
            [&](unsigned long long k, const serial_row_view<int>&) {
              ++calls;
              if (everyone || k == bad) throw VisitError(k);
            },
            threads);
      } catch (const VisitError& e) {
        caught = true;
        if (!everyone) {
          EXPECT_EQ(e.row, bad);
        }
      }
      EXPECT_TRUE(caught);
      // Every worker has ended: no visit after the call returned.
      const unsigned long long after = calls;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      EXPECT_EQ(calls, after);
      EXPECT_LT(after, 2000000000ULL);
    }
  }
}

TEST(SerialForEach, RefusesWhatItCannotList) {
  auto never = [](unsigned long long, const serial_row_view<std::string>&) { ADD_FAILURE() << "visited"; };
  {
    // P(20,10)^2 = 4.3e23 rows; C(67,33) alone fits, times 2 does not.
    Serial<std::string> big;
    configure(big, {{20, 10, P}, {20, 10, P}}, element_name);
    EXPECT_THROW(NM_CALC::serial_for_each(big, 0, 10, never, 4), std::overflow_error);
    Serial<std::string> edge;
    configure(edge, {{67, 33, C}, {2, 1, P}}, element_name);
    EXPECT_THROW(NM_CALC::serial_for_each(edge, 0, 10, never, 1), std::overflow_error);
  }
  struct Bad {
    const char* name;
    std::function<void(Serial<std::string>&)> configure;
  };
  const Bad bad[] = {
      {"no group", [](Serial<std::string>&) {}},
      {"sizes differ",
       [](Serial<std::string>& s) {
         configure(s, {{3, 2, P}}, element_name);
         s.group_m.push_back(1);
       }},
      {"m > n",
       [](Serial<std::string>& s) {
         configure(s, {{3, 2, P}, {2, 3, C}}, element_name);
       }},
      {"kind 6, the first past the last",
       [](Serial<std::string>& s) {
         configure(s, {{3, 2, P}, {2, 1, 6}}, element_name);
       }},
      {"65537 elements",
       [](Serial<std::string>& s) {
         configure(s, {{65537, 1, C}}, element_name);
       }},
  };
  for (const Bad& b : bad) {
    Serial<std::string> s;
    b.configure(s);
    EXPECT_THROW(NM_CALC::serial_for_each(s, 0, kAll, never, 2), std::invalid_argument) << b.name;
  }
}

// No element is copied: every place points into its own group's vector.
TEST(SerialForEach, PlacesPointIntoTheGroupsOwnElements) {
  Serial<std::string> product;
  configure(product, {{4, 2, P}, {3, 0, C}, {5, 3, C}, {6, 2, P}}, element_name, 4);
  std::vector<std::size_t> group_of;  // per output position
  for (std::size_t g = 0; g < product.group_m.size(); ++g) group_of.insert(group_of.end(), product.group_m[g], g);
  std::atomic<unsigned long long> strays{0};
  auto visit = [&](unsigned long long, const serial_row_view<std::string>& row) {
    if (row.size() != group_of.size()) ++strays;
    for (std::size_t i = 0; i < row.size() && i < group_of.size(); ++i) {
      const std::vector<std::string>& elems = product.vec_groups[group_of[i]];
      if (&row[i] < elems.data() || &row[i] >= elems.data() + elems.size()) ++strays;
    }
  };
  const unsigned long long n = NM_CALC::parallel_detail::for_each_rows(product, 0, kAll, visit, 7, {0, 4});
  EXPECT_EQ(n, 12u * 10u * 30u);
  EXPECT_EQ(strays, 0u);
}

// The threads that took part in one listing, each noted on its first visit.
class Workers {
 public:
  void note() {
    thread_local unsigned long long t_seen = 0;
    if (t_seen == run_) return;
    t_seen = run_;
    const std::lock_guard<std::mutex> hold(lock_);
    ids_.insert(std::this_thread::get_id());
  }
  std::set<std::thread::id> ids() const { return ids_; }

 private:
  unsigned long long run_ = ++g_runs;
  std::mutex lock_;
  std::set<std::thread::id> ids_;
};

TEST(SerialForEach, SmallRangesStayOnTheCallerAndThreadsStayWithinTheAsk) {
  Serial<int> product;
  configure(product, {{5, 4, P}, {5, 4, P}, {10, 6, P}}, element_int);
  const std::set<std::thread::id> caller = {std::this_thread::get_id()};
  struct Case {
    unsigned long long first, count;
    int threads;
    std::size_t most;  // threads at most
  };
  const Case cases[] = {{0, 12, 0, 1}, {99, 16384, 0, 1}, {99, 16385, 0, 2}, {5, 1 << 22, 3, 3}, {5, 1 << 22, 1, 1}};
  for (const Case& c : cases) {
    Workers rows, batches;
    NM_CALC::serial_for_each(
        product, c.first, c.first + c.count, [&rows](unsigned long long, const serial_row_view<int>&) { rows.note(); },
        c.threads);
    product.serial_batch = 4096;
    NM_CALC::serial_for_each_batch(
        product, c.first, c.first + c.count * 4,
        [&batches](unsigned long long, const Rows<int>&, std::size_t) { batches.note(); }, c.threads);
    EXPECT_LE(rows.ids().size(), c.most) << c.count << " rows";
    EXPECT_LE(batches.ids().size(), c.most) << 4 * c.count << " rows in batches";
    if (c.most == 1) {
      EXPECT_EQ(rows.ids(), caller) << c.count << " rows";
      EXPECT_EQ(batches.ids(), caller) << 4 * c.count << " rows in batches";
    }
  }
}

TEST(SerialForEach, LeavesTheProductAsItWas) {
  Serial<std::string> product;
  configure(product, {{4, 2, P}, {5, 3, C}}, element_name, 3);
  NM_CALC::serial_for_each(
      product, 0, kAll, [](unsigned long long, const serial_row_view<std::string>&) {}, 3);
  EXPECT_EQ(product.serial_count, 0);
  EXPECT_TRUE(product.group_total.empty());
  // Still begins as a fresh product.
  Rows<std::string> rows;
  EXPECT_EQ(product.serial_nm_begin(rows), 120u);
}

// --- batches ---

TEST(SerialForEachBatch, EveryRowOnceWithItsElementsAcrossShapesRangesThreadsAndBatches) {
  for (const ShapeCase& shape : small_shapes()) {
    Serial<std::string> product;
    configure(product, shape.groups, element_name, shape.block);
    const Rows<std::string> want = serial_listing(product);
    const unsigned long long total = want.size();
    for (unsigned batch : {1u, 5u, 64u}) {
      product.serial_batch = batch;
      for (const RangeCase& range : kRanges) {
        const auto [first, end] = resolve(range, total);
        const unsigned long long last = range.from_end ? kAll : range.last;
        for (int threads : kThreadCounts) {
          SCOPED_TRACE(std::string(shape.name) + ", " + range.name + ", threads " + std::to_string(threads) +
                       ", batch " + std::to_string(batch));
          Tally<std::string> tally(first, end - first, [&want](unsigned long long k) { return want[k]; });
          std::atomic<unsigned long long> oversized{0};
          auto visit = [&](unsigned long long k, const Rows<std::string>& rows, std::size_t count) {
            if (count == 0 || count > batch || count > rows.size()) ++oversized;
            for (std::size_t i = 0; i < count && i < rows.size(); ++i) tally.seen(k + i, rows[i]);
          };
          // Chunks of one batch: every worker seeks its nmserial again and again.
          const unsigned long long n =
              NM_CALC::parallel_detail::for_each_batches(product, first, last, visit, threads, 1);
          EXPECT_TRUE(tally.complete(n));
          EXPECT_EQ(oversized, 0u);
        }
      }
    }
  }
}

// The public entry: chunks of at least 65536 rows, so that 600000 rows reach
// ten workers; the last group is listed in blocks of 1000 across its wrap.
TEST(SerialForEachBatch, LargeProductsOnSeveralThreads) {
  const std::vector<GroupShape> groups = {{3, 1, C}, {20, 5, P}};
  Serial<int> product;
  configure(product, groups, element_int, 1000);
  product.serial_batch = 4096;
  const RowDecoder decoder(groups);
  const unsigned long long first = 1860480 - 300001, count = 600000;
  for (int threads : {1, 2, 7, 0}) {
    SCOPED_TRACE(threads);
    Tally<int> tally(first, count, [&decoder](unsigned long long k) { return decoder.row(k); });
    const unsigned long long n = NM_CALC::serial_for_each_batch(
        product, first, first + count,
        [&tally](unsigned long long k, const Rows<int>& rows, std::size_t n) {
          for (std::size_t i = 0; i < n; ++i) tally.seen(k + i, rows[i]);
        },
        threads);
    EXPECT_TRUE(tally.complete(n));
  }
}

TEST(SerialForEachBatch, EmptyRangesStopAndExceptions) {
  Serial<int> product;
  configure(product, {{5, 4, P}, {5, 4, P}, {10, 6, P}}, element_int);  // 2.2e9 rows
  product.serial_batch = 1000;
  auto none = [](unsigned long long, const Rows<int>&, std::size_t) { ADD_FAILURE() << "visited"; };
  EXPECT_EQ(NM_CALC::serial_for_each_batch(product, 7, 7, none, 4), 0u);
  EXPECT_EQ(NM_CALC::serial_for_each_batch(product, 2177280000ULL, kAll, none, 4), 0u);
  EXPECT_EQ(NM_CALC::serial_for_each_batch(product, 9, 2, none, 4), 0u);

  for (int threads : {1, 2, 7, 0}) {
    SCOPED_TRACE(threads);
    // Stop: the batch that says so is the last on its thread; the others end soon.
    std::atomic<unsigned long long> rows_seen{0};
    const unsigned long long n = NM_CALC::serial_for_each_batch(
        product, 0, kAll,
        [&](unsigned long long k, const Rows<int>&, std::size_t count) {
          rows_seen += count;
          return k < 500000;
        },
        threads);
    EXPECT_EQ(n, rows_seen.load());
    // One thread stops right after the batch at row 500000; others may hand
    // out far batches first.
    if (threads == 1) {
      EXPECT_EQ(n, 501000u);
    }
    EXPECT_LT(n, 200000000u);

    std::atomic<unsigned long long> calls{0};
    bool caught = false;
    try {
      NM_CALC::serial_for_each_batch(
          product, 0, kAll,
          [&](unsigned long long k, const Rows<int>&, std::size_t) {
            ++calls;
            if (k >= 300000) throw VisitError(k);
          },
          threads);
    } catch (const VisitError& e) {
      caught = e.row >= 300000;
    }
    EXPECT_TRUE(caught);
    const unsigned long long after = calls;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(calls, after);
  }

  Serial<int> big;
  configure(big, {{20, 10, P}, {20, 10, P}}, element_int);
  EXPECT_THROW(NM_CALC::serial_for_each_batch(big, 0, 10, none, 2), std::overflow_error);
  Serial<int> bad;
  configure(bad, {{2, 3, P}}, element_int);
  EXPECT_THROW(NM_CALC::serial_for_each_batch(bad, 0, 10, none, 2), std::invalid_argument);
}

}  // namespace
