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
// Serves two roles: as a range end it lies past any product the 64-bit tests list, so the callee
// has to clamp it, and in Tally it is the "no row was wrong" mark, which works because the check
// keeps the smallest wrong row number.
constexpr unsigned long long kAll = ~0ULL;

using product_ref::element_int;
using product_ref::element_name;
using product_ref::GroupShape;

// Fills s through product_ref::configure and then sets group_block. The make argument supplies the
// element for a group and an index, which is how a test can later rebuild the expected row from
// indices alone.
template <class T>
void configure(Serial<T>& s, const std::vector<GroupShape>& groups, T (*make)(int, int), int block = 65536) {
  product_ref::configure(s, groups, make);
  s.group_block = block;
}

// The whole product through serial_nm_begin / serial_nm_next.
template <class T>
Rows<T> serial_listing(const Serial<T>& configured) {
  // Only the configuration is copied into a fresh object, so the listing's own progress never
  // touches the caller's product, which the tests go on to hand to the parallel visitors.
  Serial<T> s;
  s.vec_groups = configured.vec_groups;
  s.group_m = configured.group_m;
  s.group_type = configured.group_type;
  s.group_block = configured.group_block;
  s.serial_batch = 1000;
  Rows<T> batch;
  s.serial_nm_begin(batch);
  Rows<T> all(batch.begin(), batch.end());
  // After the first batch the return value says how many leading entries of batch are rows of this
  // step, so just those n are appended. Zero or less ends the product.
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
  // Builds Pascal's triangle up to n = 64, whose largest entry, C(64,32) = 1.8e18, still fits 64
  // bits. Each row has 65 zeroed columns, so the entries with k > n read as 0; the recurrence
  // needs that for k = n, and for n = 0 the inner loop does not run, so row -1 is never touched.
  explicit RowDecoder(const std::vector<GroupShape>& groups) : groups_(groups) {
    for (int n = 0; n <= 64; ++n) {
      binom_.emplace_back(65, 0ULL);
      binom_[n][0] = 1;
      for (int k = 1; k <= n; ++k) binom_[n][k] = binom_[n - 1][k - 1] + binom_[n - 1][k];
    }
  }

  // Number of selections of one group: a binomial for C, otherwise the falling factorial
  // n(n-1)...(n-m+1). For n = 20, m = 5 that is 20*19*18*17*16 = 1860480; m = 0 leaves the product
  // at 1, the single empty selection.
  unsigned long long total(const GroupShape& g) const {
    if (g.kind == C) return binom_[g.n][g.m];
    unsigned long long t = 1;
    for (int i = 0; i < g.m; ++i) t *= static_cast<unsigned long long>(g.n - i);
    return t;
  }

  std::vector<int> row(unsigned long long k) const {
    std::vector<unsigned long long> digit(groups_.size());
    // Peels mixed-radix digits off k from the last group backwards. With C(3,1) before P(20,5),
    // row 1860479 gives digits 0 and 1860479, and row 1860480 gives 1 and 0. The quotient is taken
    // after the remainder because both need the undivided k.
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
  // Turns a rank into the indices of one group in lexicographic order. It relies on k being below
  // total(g), which the remainder in row() ensures; a larger rank would run past the last index.
  std::vector<int> selection(const GroupShape& g, unsigned long long k) const {
    std::vector<int> sel;
    if (g.kind == C) {
      int c = 0;
      // c is the candidate for place i, and binom_[n-1-c][m-1-i] counts the selections that put c
      // there. While k reaches past that block, the block is skipped and c moves on. For C(3,2)
      // and k = 2: c = 0 owns 2 selections, so k drops to 0 and c becomes 1; place 1 then takes 2,
      // giving {1, 2}. The extra ++c in the loop header keeps the indices ascending.
      for (int i = 0; i < g.m; ++i, ++c) {
        while (k >= binom_[g.n - 1 - c][g.m - 1 - i]) k -= binom_[g.n - 1 - c][g.m - 1 - i], ++c;
        sel.push_back(c);
      }
      return sel;
    }
    std::vector<bool> used(static_cast<std::size_t>(g.n), false);
    for (int i = 0; i < g.m; ++i) {
      // Each choice for place i heads a block of this many selections, so the quotient names the
      // choice and the remainder is the rank within its block. For P(4,2) and k = 7: after = 3,
      // pick = 2 takes index 2 and leaves 1; next after = 1, pick = 1 skips 0 and takes 1, giving
      // {2, 1}.
      unsigned long long after = 1;  // completions of the remaining places
      for (int j = i + 1; j < g.m; ++j) after *= static_cast<unsigned long long>(g.n - j);
      unsigned long long pick = k / after;  // the pick-th unused element, counting from 0
      k %= after;
      int e = 0;
      for (;; ++e) {
        // Used elements are skipped before pick is tested. Otherwise a pick of 0 could stop on an
        // element that an earlier place already holds.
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
  // Stays 0 until the thread's first visit. Run numbers come from ++g_runs and so begin at 1,
  // which means a fresh thread never seems to have a previous row.
  unsigned long long run = 0;
  unsigned long long prev = 0;
};
// One per thread, so the order check needs no lock. The calling thread lives through many
// listings, and the run number is what tells a leftover prev of an earlier listing from one of the
// current listing.
thread_local ThreadOrder t_order;
// Source of run numbers for both Tally and Workers. Each object takes its own number, so
// per-thread state left by one is not mistaken for that of another.
std::atomic<unsigned long long> g_runs{0};

// Records, per row of [first, first + count), how often it was handed out and
// whether its contents matched; each thread must see its rows in ascending order.
template <class T>
class Tally {
 public:
  // Sizes the counters once, here, because a vector of atomics cannot grow later. want is called
  // from the worker threads, possibly several at a time, so it may only read what it refers to,
  // and that must outlive the tally.
  template <class Want>
  Tally(unsigned long long first, unsigned long long count, Want want)
      : first_(first), count_(count), calls_(count), want_(want), run_(++g_runs) {}

  template <class Row>
  void seen(unsigned long long k, const Row& row) {
    // The comparison is <=, so a thread given the same row twice in succession also counts as out
    // of order. Rows skipped between two visits are fine, since other threads may have taken them.
    if (t_order.run == run_ && k <= t_order.prev) disorder_.fetch_add(1);
    t_order.run = run_;
    t_order.prev = k;
    // Testing k < first_ first keeps the subtraction from wrapping. An outside row is only
    // counted, as it has no counter and want_ need not be defined for it.
    if (k < first_ || k - first_ >= count_) {
      outside_.fetch_add(1);
      return;
    }
    calls_[k - first_].fetch_add(1);
    if (!(row == want_(k))) {
      unsigned long long was = first_wrong_.load();
      // Keeps the smallest wrong row when several threads report at once. A failed exchange
      // reloads was, so the loop ends either when k is stored or when a row at or below k is
      // already there.
      while (k < was && !first_wrong_.compare_exchange_weak(was, k)) {
      }
    }
  }

  // All rows of the range, each once, each right; `returned` counts them.
  testing::AssertionResult complete(unsigned long long returned) const {
    // Meant to be read once the listing has returned. Checks run from the general to the
    // particular, so a failure names the broadest fault first: strays, order on a thread,
    // contents, then the visit count of each row.
    if (outside_ > 0) return testing::AssertionFailure() << outside_ << " visits outside the range";
    if (disorder_ > 0) return testing::AssertionFailure() << disorder_ << " visits out of order on their thread";
    if (first_wrong_ != kAll) return testing::AssertionFailure() << "row " << first_wrong_.load() << " is wrong";
    for (unsigned long long i = 0; i < count_; ++i) {
      if (calls_[i] != 1)
        return testing::AssertionFailure() << "row " << first_ + i << " visited " << calls_[i] << " times";
    }
    // By now each row of the range has exactly one visit, so a mismatch here points at the return
    // value rather than at the visiting.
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
  // Visits per row, indexed by k - first_, so a range far into a product costs memory only for its
  // own rows.
  std::vector<std::atomic<unsigned>> calls_;
  std::function<std::vector<T>(unsigned long long)> want_;
  unsigned long long run_;
  std::atomic<unsigned long long> outside_{0};
  std::atomic<unsigned long long> disorder_{0};
  std::atomic<unsigned long long> first_wrong_{kAll};
};

// Copies a view into a vector that can be compared with the expected row. Any disagreement inside
// the view gives an empty vector, which shows up as a wrong row wherever the expected row has at
// least one place.
template <class T>
std::vector<T> as_vector(const serial_row_view<T>& row) {
  std::vector<T> v(row.begin(), row.end());
  // Indexing and iteration must agree.
  if (v.size() != row.size()) return {};
  for (std::size_t i = 0; i < v.size(); ++i) {
    // Addresses are compared, not values. Two places holding equal strings would otherwise hide an
    // index that leads to the wrong element.
    if (&row[i] != &*(row.begin() + static_cast<std::ptrdiff_t>(i))) return {};
  }
  return v;
}

struct ShapeCase {
  const char* name;
  std::vector<GroupShape> groups;
  // Passed on as group_block, which the cases vary from 0 upwards so that block edges fall at
  // different places inside the groups.
  int block;
};

// Totals run from 1 row to 12 * 10 * 60 = 7200, small enough to list serially and to repeat for
// each range, thread count and chunk size. The list is built on first use and shared by the tests
// of both widths.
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

// The half-open range of rows a case really covers, clamped to the product. For a product of 6
// rows, "inner range" 3..11 becomes 3..6, "one row" 5..6 stays, and the tail of 7 becomes the
// whole 0..6. With a total of 1, "inner range" becomes 1..1, which is empty.
std::pair<unsigned long long, unsigned long long> resolve(const RangeCase& r, unsigned long long total) {
  if (!r.from_end) return {std::min(r.first, total), std::min(r.last, total)};
  const unsigned long long first = total > r.first ? total - r.first : 0;
  return {first, total};
}

// One thread, an even and an odd count to share the chunks among, and 0, which asks for every
// hardware thread.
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
      // The callee receives the raw end, possibly kAll, while the tally is built from the clamped
      // one. A visitor that failed to clamp would therefore show up as outside visits or a wrong
      // return value.
      const unsigned long long last = range.from_end ? kAll : range.last;
      for (int threads : kThreadCounts) {
        for (const auto& tuning : kTunings) {
          SCOPED_TRACE(std::string(shape.name) + ", " + range.name + ", threads " + std::to_string(threads) +
                       ", shared " + std::to_string(tuning.shared_limit) + ", chunk " +
                       std::to_string(tuning.min_chunk));
          // Captures the serial listing by reference, and it is read from several threads at once.
          // That works because want is not changed after serial_listing returned.
          Tally<std::string> tally(first, end - first, [&want](unsigned long long k) { return want[k]; });
          auto visit = [&tally](unsigned long long k, const serial_row_view<std::string>& row) {
            tally.seen(k, as_vector(row));
          };
          // Calls the inner function rather than the public entry because only this one takes a
          // tuning. With the public sizes, products this small would not be split among threads.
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
  // The numbers place each range on purpose. 1860480 - 70000 with 140000 rows puts 70000 rows on
  // either side of the last group's wrap. 12 * 400000 + 5 starts at selection 400000 of C(30,6)
  // and selection 5 of P(4,2), which has 12. P(22,6) has 53721360 selections, so the last range
  // ends exactly with the product.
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
    // Expected rows are decoded one at a time instead of listed, since a serial listing would have
    // to walk and store everything ahead of the range, up to 53 million rows.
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
  // The ways a range can be empty: no length at the start or inside, end before begin, begin
  // exactly at the total of 18, both ends past it, and both at the largest 64-bit number. Each
  // must return 0 and not throw.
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
  // The first row, the second, one inside and the last of the 12 * 10 = 120 rows. The row that
  // says stop has been visited and is counted, so the result is stop_at + 1, and stopping on row
  // 119 gives the full 120.
  for (unsigned long long stop_at : {0ULL, 1ULL, 37ULL, 119ULL}) {
    unsigned long long calls = 0;
    // Starts at a number no row has, so that a stop at row 0 cannot be confused with no visit at
    // all.
    unsigned long long last_seen = kAll;
    const unsigned long long n = NM_CALC::serial_for_each(
        small, 0, kAll,
        [&](unsigned long long k, const serial_row_view<std::string>&) {
          // Plain counters are enough here because the listing is asked for one thread; the part
          // below with several threads needs atomics.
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
          // Uses >= rather than ==, so a worker whose chunk lies beyond this row also says stop at
          // its first visit. The test does not depend on which thread comes to the exact row.
          if (k >= first + 300000) {
            stopped = true;
            return false;
          }
          return true;
        },
        threads);
    EXPECT_TRUE(stopped);
    // The return value counts the visits made, including those that returned false and those other
    // threads made before they noticed the stop.
    EXPECT_EQ(n, calls.load());
    // A loose bound of 2e8 rows. How far the other threads get depends on timing, so only a tiny
    // share of the range is asserted, not an exact number.
    EXPECT_LT(n, count / 100);
  }
}

struct VisitError : std::runtime_error {
  explicit VisitError(unsigned long long k) : std::runtime_error("visit failed"), row(k) {}
  // The row that threw, which lets the catching side check that the exception arriving is the one
  // raised in the visit and not merely one of the same type.
  unsigned long long row;
};

TEST(SerialForEach, ExceptionStopsEveryWorkerAndReachesTheCaller) {
  Serial<int> product;
  configure(product, {{5, 4, P}, {5, 4, P}, {10, 6, P}}, element_int);  // 2.2e9 rows
  for (int threads : {1, 2, 7, 0}) {
    // With one bad row a single worker throws while the others are busy; with every row throwing,
    // several workers may throw at once and still just one exception can reach the caller.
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
        // When every row throws, the exception that wins depends on timing, so its row number is
        // only checked for the single bad row.
        if (!everyone) {
          EXPECT_EQ(e.row, bad);
        }
      }
      EXPECT_TRUE(caught);
      // Every worker has ended: no visit after the call returned.
      const unsigned long long after = calls;
      // Gives a worker that was still running time to raise the counter. Should the call return
      // before its threads have ended, calls would move past the value noted above, and the lambda
      // would be using locals of a loop pass that is over.
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      EXPECT_EQ(calls, after);
      EXPECT_LT(after, 2000000000ULL);
    }
  }
}

struct Bad {
  const char* name;
  // Applied to a default-constructed product. The first entry does nothing and so leaves it
  // without groups.
  std::function<void(Serial<std::string>&)> configure;
};

// Configurations that every width refuses with std::invalid_argument.
const std::vector<Bad>& bad_configurations() {
  static const std::vector<Bad> bad = {
      {"no group", [](Serial<std::string>&) {}},
      {"sizes differ",
       [](Serial<std::string>& s) {
         configure(s, {{3, 2, P}}, element_name);
         // Leaves two entries in group_m against one group of elements, so the arrays that
         // describe the groups no longer match in length.
         s.group_m.push_back(1);
       }},
      {"m > n",
       [](Serial<std::string>& s) {
         configure(s, {{3, 2, P}, {2, 3, C}}, element_name);
       }},
      {"the first kind past the last",
       [](Serial<std::string>& s) {
         configure(s, {{3, 2, P}, {2, 1, NM_CALC::internal::kKindCount}}, element_name);
       }},
      {"65537 elements",
       [](Serial<std::string>& s) {
         // Indices are handled as unsigned short, as in the buffer product128::unrank fills, and
         // that holds 0 to 65535. One element more than 65536 is the smallest size whose last
         // index does not fit.
         configure(s, {{65537, 1, C}}, element_name);
       }},
  };
  return bad;
}

TEST(SerialForEach, RefusesWhatItCannotList) {
  auto never = [](unsigned long long, const serial_row_view<std::string>&) { ADD_FAILURE() << "visited"; };
  {
    // P(20,10)^2 = 4.3e23 rows; C(67,33) alone fits, times 2 does not.
    Serial<std::string> big;
    configure(big, {{20, 10, P}, {20, 10, P}}, element_name);
    // The range is only ten rows long, yet the call must throw: the refusal goes by the size of
    // the whole product, not by the part asked for.
    EXPECT_THROW(NM_CALC::serial_for_each(big, 0, 10, never, 4), std::overflow_error);
    Serial<std::string> edge;
    configure(edge, {{67, 33, C}, {2, 1, P}}, element_name);
    EXPECT_THROW(NM_CALC::serial_for_each(edge, 0, 10, never, 1), std::overflow_error);
  }
  for (const Bad& b : bad_configurations()) {
    Serial<std::string> s;
    b.configure(s);
    // The visitor reports a failure if it is called at all, so this checks both the exception type
    // and that it comes before any row is handed out.
    EXPECT_THROW(NM_CALC::serial_for_each(s, 0, kAll, never, 2), std::invalid_argument) << b.name;
  }
}

// No element is copied: every place points into its own group's vector.
TEST(SerialForEach, PlacesPointIntoTheGroupsOwnElements) {
  Serial<std::string> product;
  configure(product, {{4, 2, P}, {3, 0, C}, {5, 3, C}, {6, 2, P}}, element_name, 4);
  std::vector<std::size_t> group_of;  // per output position
  // Repeats each group's number once per place it fills. The m values 2, 0, 3, 2 give 0 0 2 2 2 3
  // 3; the group with m = 0 adds nothing and must not shift the places behind it.
  for (std::size_t g = 0; g < product.group_m.size(); ++g) group_of.insert(group_of.end(), product.group_m[g], g);
  std::atomic<unsigned long long> strays{0};
  auto visit = [&](unsigned long long, const serial_row_view<std::string>& row) {
    if (row.size() != group_of.size()) ++strays;
    for (std::size_t i = 0; i < row.size() && i < group_of.size(); ++i) {
      const std::vector<std::string>& elems = product.vec_groups[group_of[i]];
      // The address must lie inside the vector of the very group that owns this place. A copied
      // string, or one from a neighbouring group, falls outside even if its text is right.
      if (&row[i] < elems.data() || &row[i] >= elems.data() + elems.size()) ++strays;
    }
  };
  const unsigned long long n = NM_CALC::parallel_detail::for_each_rows(product, 0, kAll, visit, 7, {0, 4});
  // P(4,2) = 12, C(3,0) = 1, C(5,3) = 10 and P(6,2) = 30, so 3600 rows. Without this count, a
  // visitor that was never called would also report no strays.
  EXPECT_EQ(n, 12u * 10u * 30u);
  EXPECT_EQ(strays, 0u);
}

// The threads that took part in one listing, each noted on its first visit.
class Workers {
 public:
  void note() {
    // Shared by all Workers objects on a thread, so it holds the run number of the last one noted.
    // That keeps the lock to the first visit of a listing; if two objects took turns, the set
    // would merely be offered the same id again.
    thread_local unsigned long long t_seen = 0;
    if (t_seen == run_) return;
    t_seen = run_;
    const std::lock_guard<std::mutex> hold(lock_);
    ids_.insert(std::this_thread::get_id());
  }
  // Returns a copy without taking the lock, so it is to be called only after the listing that
  // feeds note() has returned.
  std::set<std::thread::id> ids() const { return ids_; }

 private:
  unsigned long long run_ = ++g_runs;
  std::mutex lock_;
  std::set<std::thread::id> ids_;
};

TEST(SerialForEach, SmallRangesStayOnTheCallerAndThreadsStayWithinTheAsk) {
  Serial<int> product;
  configure(product, {{5, 4, P}, {5, 4, P}, {10, 6, P}}, element_int);
  // The test's own thread. Where a case allows one thread, the ids must equal this set, which also
  // rules out a lone worker thread doing the job while the caller waits.
  const std::set<std::thread::id> caller = {std::this_thread::get_id()};
  struct Case {
    unsigned long long first, count;
    int threads;
    std::size_t most;  // threads at most
  };
  // 16384 rows must stay on one thread and 16385 may use two, which pins the limit from both
  // sides. The last two cases are long enough to share, so there the number asked for is the
  // bound.
  const Case cases[] = {{0, 12, 0, 1}, {99, 16384, 0, 1}, {99, 16385, 0, 2}, {5, 1 << 22, 3, 3}, {5, 1 << 22, 1, 1}};
  // The same ranges past 2^64 rows, P(26,10) ahead of the same groups.
  Serial<int> wide;
  configure(wide, {{26, 10, P}, {5, 4, P}, {5, 4, P}, {10, 6, P}}, element_int);
  // 2^70 = 1.2e21 lies inside the wide product's 4.2e22 rows, so the 128-bit entries work on row
  // numbers that 64 bits cannot hold.
  const NM_CALC::row128 far = NM_CALC::row128{1} << 70;
  for (const Case& c : cases) {
    Workers rows, batches, rows128, batches128;
    NM_CALC::serial_for_each(
        product, c.first, c.first + c.count, [&rows](unsigned long long, const serial_row_view<int>&) { rows.note(); },
        c.threads);
    product.serial_batch = 4096;
    // Batches get four times the rows because their chunks are at least 65536 rows: 16384 * 4 =
    // 65536 is still one chunk, and 16385 * 4 = 65540 is just past it.
    NM_CALC::serial_for_each_batch(
        product, c.first, c.first + c.count * 4,
        [&batches](unsigned long long, const Rows<int>&, std::size_t) { batches.note(); }, c.threads);
    NM_CALC::serial_for_each128(
        wide, far + c.first, far + c.first + c.count,
        [&rows128](NM_CALC::row128, const serial_row_view<int>&) { rows128.note(); }, c.threads);
    wide.serial_batch = 4096;
    NM_CALC::serial_for_each_batch128(
        wide, far + c.first, far + c.first + c.count * 4,
        [&batches128](NM_CALC::row128, const Rows<int>&, std::size_t) { batches128.note(); }, c.threads);
    for (const Workers* w : {&rows, &batches, &rows128, &batches128}) {
      const char* what = w == &rows ? "rows" : w == &batches ? "batches" : w == &rows128 ? "rows128" : "batches128";
      // An upper bound only. A fast worker may take chunks before a slower one has started, so
      // fewer threads than asked for can turn up.
      EXPECT_LE(w->ids().size(), c.most) << c.count << " " << what;
      if (c.most == 1) {
        EXPECT_EQ(w->ids(), caller) << c.count << " " << what;
      }
    }
  }
}

TEST(SerialForEach, LeavesTheProductAsItWas) {
  Serial<std::string> product;
  configure(product, {{4, 2, P}, {5, 3, C}}, element_name, 3);
  NM_CALC::serial_for_each(
      product, 0, kAll, [](unsigned long long, const serial_row_view<std::string>&) {}, 3);
  // serial_count and group_total belong to the serial listing's progress. The parallel visitor
  // must keep its own state, or a caller that lists the product afterwards would not begin from
  // scratch.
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
    // One row at a time, a size that leaves short last batches, and one larger than several whole
    // products, such as the 18 rows of the first shape.
    for (unsigned batch : {1u, 5u, 64u}) {
      product.serial_batch = batch;
      for (const RangeCase& range : kRanges) {
        const auto [first, end] = resolve(range, total);
        const unsigned long long last = range.from_end ? kAll : range.last;
        for (int threads : kThreadCounts) {
          // Chunks of one batch, so that every worker places its walk again and
          // again; groups in windows of group_block selections, or all tabled.
          for (unsigned long long shared : {0ULL, NM_CALC::parallel_detail::kSharedSelections}) {
            SCOPED_TRACE(std::string(shape.name) + ", " + range.name + ", threads " + std::to_string(threads) +
                         ", batch " + std::to_string(batch) + (shared == 0 ? ", windows" : ", tables"));
            Tally<std::string> tally(first, end - first, [&want](unsigned long long k) { return want[k]; });
            std::atomic<unsigned long long> oversized{0};
            auto visit = [&](unsigned long long k, const Rows<std::string>& rows, std::size_t count) {
              // The batch buffer may hold more rows than count, so its size is not the number of
              // rows handed out; count must be at least 1, at most serial_batch, and covered by
              // the buffer.
              if (count == 0 || count > batch || count > rows.size()) ++oversized;
              // Row i of a batch has number k + i. Passing them one by one also checks the order
              // inside the batch and between the batches of a thread.
              for (std::size_t i = 0; i < count && i < rows.size(); ++i) tally.seen(k + i, rows[i]);
            };
            const unsigned long long n =
                NM_CALC::parallel_detail::for_each_batches(product, first, last, visit, threads, {shared, 1});
            EXPECT_TRUE(tally.complete(n));
            EXPECT_EQ(oversized, 0u);
          }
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
  // 600000 is not a multiple of 4096: 146 batches cover 598016 rows and the last holds the
  // remaining 1984.
  product.serial_batch = 4096;
  const RowDecoder decoder(groups);
  // Begins 300001 rows before the last group wraps at 1860480 and ends 299999 rows after it, so
  // the first group changes its selection inside the range.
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
  // 120 * 120 * 151200 = 2177280000 is exactly the number of rows, so this range starts one past
  // the last of them.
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
          // k is the number of the batch's first row, so the decision falls once per batch. Rows
          // of a batch that says stop have been handed out already and count in the result.
          return k < 500000;
        },
        threads);
    EXPECT_EQ(n, rows_seen.load());
    // One thread stops right after the batch at row 500000; others may hand
    // out far batches first.
    if (threads == 1) {
      // Batches start at 0, 1000 and so on; the one at 500000 is the first to say stop. That makes
      // 501 batches of 1000 rows.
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
            // Several workers may reach such a batch at about the same time, so the check further
            // down accepts any row from 300000 on instead of one fixed number.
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

// --- 128-bit row numbers ---

using NM_CALC::row128;
// Unlike the other two kinds, a tuple may repeat an index, so m can exceed n, as in the group of
// 10 elements and 15 places below.
constexpr int T = 3;  // tuples: every index sequence
// The 1 has to be a row128 before the shift. Shifting a narrower integer by 64 is undefined.
constexpr row128 k2To64 = row128{1} << 64;
constexpr row128 kAll128 = ~row128{0};

std::string text128(row128 v) { return NM_CALC::row128_text(v); }

// Small products: the 128-bit visitor and batches hand out what the 64-bit
// ones hand out, and both widths' batches start every serial_batch rows.
TEST(SerialForEach128, SmallShapesAsThe64BitListing) {
  for (const ShapeCase& shape : small_shapes()) {
    Serial<std::string> product;
    configure(product, shape.groups, element_name, shape.block);
    const Rows<std::string> want = serial_listing(product);
    const unsigned long long total = want.size();
    for (const RangeCase& range : kRanges) {
      const auto [first, end] = resolve(range, total);
      // For "whole product" this is 2^64 - 1 widened, for the tail ranges the largest 128-bit
      // number. Both lie past the end, so clamping is tried with two different values.
      const row128 last = range.from_end ? kAll128 : row128{range.last};
      for (int threads : kThreadCounts) {
        for (const auto& tuning : kTunings) {
          SCOPED_TRACE(std::string(shape.name) + ", " + range.name + ", threads " + std::to_string(threads) +
                       ", chunk " + std::to_string(tuning.min_chunk));
          Tally<std::string> tally(first, end - first, [&want](unsigned long long k) { return want[k]; });
          auto visit = [&tally](row128 k, const serial_row_view<std::string>& row) {
            // These products have at most 7200 rows, so narrowing the row number loses nothing and
            // the 64-bit Tally can be reused.
            tally.seen(static_cast<unsigned long long>(k), as_vector(row));
          };
          const row128 n =
              NM_CALC::parallel_detail::for_each_rows<row128>(product, first, last, visit, threads, tuning);
          EXPECT_TRUE(tally.complete(static_cast<unsigned long long>(n)));
        }
      }
      for (unsigned batch : {1u, 5u, 64u}) {
        product.serial_batch = batch;
        for (int threads : kThreadCounts) {
          SCOPED_TRACE(std::string(shape.name) + ", " + range.name + ", threads " + std::to_string(threads) +
                       ", batch " + std::to_string(batch));
          Tally<std::string> tally(first, end - first, [&want](unsigned long long k) { return want[k]; });
          std::mutex lock;
          // Pairs of first row and row count of each batch, one set for each width. Threads
          // deliver batches in no fixed order, and a set makes the outcome comparable all the
          // same; the lock is needed because the visitors run at the same time.
          std::set<std::pair<unsigned long long, std::size_t>> narrow, wide;
          auto visit64 = [&](unsigned long long k, const Rows<std::string>&, std::size_t count) {
            const std::lock_guard<std::mutex> hold(lock);
            narrow.insert({k, count});
          };
          auto visit128 = [&](row128 k, const Rows<std::string>& rows, std::size_t count) {
            for (std::size_t i = 0; i < count && i < rows.size(); ++i)
              tally.seen(static_cast<unsigned long long>(k) + i, rows[i]);
            const std::lock_guard<std::mutex> hold(lock);
            wide.insert({static_cast<unsigned long long>(k), count});
          };
          NM_CALC::parallel_detail::for_each_batches(product, first, last, visit64, threads, {0, 1});
          const row128 n =
              NM_CALC::parallel_detail::for_each_batches<row128>(product, first, last, visit128, threads, {0, 1});
          EXPECT_TRUE(tally.complete(static_cast<unsigned long long>(n)));
          // Every serial_batch rows from first, whatever the chunks.
          std::set<std::pair<unsigned long long, std::size_t>> boundaries;
          // The expected cuts, computed from the range alone. For rows 3 to 11 with batches of 5
          // they are (3, 5) and (8, 3): boundaries count from first, not from row 0, and only the
          // last batch may be short.
          for (unsigned long long k = first; k < end; k += batch)
            boundaries.insert({k, std::min<unsigned long long>(batch, end - k)});
          EXPECT_EQ(narrow, boundaries);
          EXPECT_EQ(wide, boundaries);
        }
      }
    }
  }
}

// R, T and the multiset kinds, equal elements included: the same rows by
// both widths, against the serial listing.
TEST(SerialForEach128, OtherKindsAsThe64BitListing) {
  Serial<std::string> product;
  // The first and third groups hold equal elements, so rows that differ only in which of two equal
  // elements they use must not be listed twice.
  product.vec_groups = {{"m", "i", "s", "s", "i"}, {"x", "y"}, {"k", "k", "j"}, {"0", "1"}};
  product.group_m = {4, 3, 2, 2};
  product.group_type = {Serial<std::string>::FUNC_MPNM, Serial<std::string>::FUNC_RNM, Serial<std::string>::FUNC_MCNM,
                        Serial<std::string>::FUNC_TNM};
  product.group_block = 3;
  const Rows<std::string> want = serial_listing(product);
  // The factors are 30 distinct arrangements of 4 out of m, i, s, s, i; 4 multisets of size 3 from
  // x, y; 2 of size 2 from k, k, j; and 2^2 = 4 tuples: 960 rows. It is an ASSERT because the
  // ranges below are derived from this size.
  ASSERT_EQ(want.size(), 30u * 4 * 2 * 4);
  for (const RangeCase& range : kRanges) {
    const auto [first, end] = resolve(range, want.size());
    const row128 last = range.from_end ? kAll128 : row128{range.last};
    for (int threads : {1, 7}) {
      SCOPED_TRACE(std::string(range.name) + ", threads " + std::to_string(threads));
      Tally<std::string> rows(first, end - first, [&want](unsigned long long k) { return want[k]; });
      auto visit = [&rows](row128 k, const serial_row_view<std::string>& row) {
        rows.seen(static_cast<unsigned long long>(k), as_vector(row));
      };
      const row128 n = NM_CALC::parallel_detail::for_each_rows<row128>(product, first, last, visit, threads, {0, 1});
      EXPECT_TRUE(rows.complete(static_cast<unsigned long long>(n)));
      product.serial_batch = 7;
      Tally<std::string> batched(first, end - first, [&want](unsigned long long k) { return want[k]; });
      auto visit_batch = [&batched](row128 k, const Rows<std::string>& got, std::size_t count) {
        for (std::size_t i = 0; i < count; ++i) batched.seen(static_cast<unsigned long long>(k) + i, got[i]);
      };
      const row128 b =
          NM_CALC::parallel_detail::for_each_batches<row128>(product, first, last, visit_batch, threads, {0, 1});
      EXPECT_TRUE(batched.complete(static_cast<unsigned long long>(b)));
    }
  }
}

// One group's selections by the definition of its kind: the lexicographic
// successor among index sequences with distinct (P), ascending (C) or any (T)
// indices; false, and the first selection, after the last.
bool next_selection(int kind, int n, std::vector<unsigned short>& sel) {
  const std::size_t m = sel.size();
  for (std::size_t i = m; i-- > 0;) {
    // The smallest index above sel[i] that the places before i leave free.
    auto is_free = [&](int v) {
      if (kind == T) return true;
      if (kind == C) return i == 0 || v > sel[i - 1];
      return std::find(sel.begin(), sel.begin() + static_cast<std::ptrdiff_t>(i), v) ==
             sel.begin() + static_cast<std::ptrdiff_t>(i);
    };
    int v = sel[i] + 1;
    while (v < n && !is_free(v)) ++v;
    // An ascending selection needs m - i indices from v upwards, so a place that leaves too few
    // behind it cannot move. In C(5,3), {0, 3, 4} fails at place 2 (v = 5) and at place 1 (v = 4
    // leaves one index for two places); place 0 moves to 1 and the result is {1, 2, 3}.
    if (v >= n || (kind == C && n - v < static_cast<int>(m - i))) continue;
    sel[i] = static_cast<unsigned short>(v);
    // The places after i take the smallest indices they may.
    for (std::size_t j = i + 1; j < m; ++j) {
      // Ascending places carry on from the one before; the other kinds start again at 0, and P
      // then skips what earlier places hold. So {0, 3} in P(4,2) becomes {1, 0}.
      int w = kind == C ? sel[j - 1] + 1 : 0;
      while (kind == P && std::find(sel.begin(), sel.begin() + static_cast<std::ptrdiff_t>(j), w) !=
                              sel.begin() + static_cast<std::ptrdiff_t>(j)) {
        ++w;
      }
      sel[j] = static_cast<unsigned short>(w);
    }
    return true;
  }
  // No place could move, so this was the last selection. sel goes back to the first one, all zeros
  // for T and 0, 1, 2 ... otherwise, and false tells the caller to carry into the group before.
  for (std::size_t j = 0; j < m; ++j) sel[j] = static_cast<unsigned short>(kind == T ? 0 : j);
  return false;
}

struct WideShape {
  const char* name;
  std::vector<GroupShape> groups;
};

// Products past 2^64 rows: P(26,10) ahead of the heavy shape (5e24 rows), and
// T(10,15) x C(9,4) x T(3,5) (3.1e19 rows, a tuple group of 10^15 in windows).
const std::vector<WideShape>& wide_shapes() {
  static const std::vector<WideShape> shapes = {
      {"P(26,10) x heavy", {{26, 10, P}, {5, 4, P}, {5, 4, P}, {5, 4, P}, {10, 6, P}}},
      {"T(10,15) x C(9,4) x T(3,5)", {{10, 15, T}, {9, 4, C}, {3, 5, T}}},
  };
  return shapes;
}

// Rows [first, first + count) of a wide product, each from product128::unrank
// and, independently, from the first one stepped on by next_selection as an
// odometer; the two must agree.
class WideReference {
 public:
  WideReference(const WideShape& shape, const Serial<int>& product, row128 first, std::size_t count) : first_(first) {
    EXPECT_TRUE(p_.assign(product));
    // Cuts the range at the end of the product. first must not lie beyond the total, or the
    // unsigned difference would wrap; the cast is harmless because the difference is smaller than
    // count.
    if (first + count > p_.count()) count = static_cast<std::size_t>(p_.count() - first);
    std::vector<unsigned short> idx(static_cast<std::size_t>(p_.width()));
    // Only the starting point is taken from unrank. From there on the odometer runs by itself, so
    // a mistake in unrank at a later row shows up as a difference.
    EXPECT_TRUE(p_.unrank(first, idx.data()));
    std::vector<std::vector<unsigned short>> sel;
    // idx holds the groups' indices one after another, and at is where group g begins. The step
    // adds this group's m before g moves on; the other way round the offset would use the next
    // group's m.
    for (std::size_t g = 0, at = 0; g < shape.groups.size(); at += shape.groups[g].m, ++g) {
      sel.emplace_back(idx.begin() + at, idx.begin() + at + shape.groups[g].m);
    }
    for (std::size_t i = 0; i < count; ++i) {
      std::vector<int> row;
      for (std::size_t g = 0; g < sel.size(); ++g) {
        for (unsigned short j : sel[g]) row.push_back(element_int(static_cast<int>(g), j));
      }
      EXPECT_TRUE(p_.unrank(first + i, idx.data()));
      std::vector<int> by_unrank;
      for (std::size_t g = 0, at = 0; g < sel.size(); at += sel[g].size(), ++g) {
        for (std::size_t j = 0; j < sel[g].size(); ++j)
          by_unrank.push_back(element_int(static_cast<int>(g), idx[at + j]));
      }
      if (by_unrank != row) {
        ADD_FAILURE() << shape.name << ": unrank and the odometer differ at row " << text128(first + i);
        // Stops at the first difference, since later rows would repeat it. rows_ then stays
        // shorter than asked, and the ASSERT on size() in the test keeps the parallel listings
        // from being judged against it.
        break;
      }
      rows_.push_back(std::move(row));
      // Steps the last group, and goes to the group before it only when the step wrapped round to
      // the first selection, as a carry does.
      for (std::size_t g = sel.size(); g-- > 0;) {
        if (next_selection(shape.groups[g].kind, shape.groups[g].n, sel[g])) break;
      }
    }
  }
  row128 total() const { return p_.count(); }
  std::size_t size() const { return rows_.size(); }
  const std::vector<int>& row(std::size_t i) const { return rows_[i]; }

  // Every row of the range handed out once with its elements.
  template <class Seen>
  testing::AssertionResult check(const Seen& seen, row128 returned) const {
    if (returned != rows_.size()) return testing::AssertionFailure() << "returned " << text128(returned);
    for (std::size_t i = 0; i < rows_.size(); ++i) {
      if (seen.calls[i] != 1)
        return testing::AssertionFailure() << "row " << text128(first_ + i) << " seen " << seen.calls[i] << " times";
      if (seen.rows[i] != rows_[i]) return testing::AssertionFailure() << "row " << text128(first_ + i) << " is wrong";
    }
    if (seen.outside > 0) return testing::AssertionFailure() << seen.outside << " rows outside the range";
    return testing::AssertionSuccess();
  }

 private:
  NM_CALC::product128 p_;
  row128 first_;
  std::vector<std::vector<int>> rows_;
};

// The rows a listing handed out, by offset from first.
struct Seen {
  Seen(row128 first, std::size_t count) : first(first), calls(count), rows(count) {}
  template <class Row>
  void note(row128 k, const Row& row) {
    // As in Tally::seen, the lower bound is tested first so that the unsigned difference cannot
    // wrap; a row outside has no slot and is only counted.
    if (k < first || k - first >= calls.size()) {
      ++outside;
      return;
    }
    const auto i = static_cast<std::size_t>(k - first);
    // Only the first visit to a row writes its contents. Should two threads be handed the same
    // row, they would not write one vector at the same time, and the count of 2 still gives the
    // error away.
    if (calls[i].fetch_add(1) == 0) rows[i].assign(row.begin(), row.end());
  }
  row128 first;
  std::vector<std::atomic<unsigned>> calls;
  std::vector<std::vector<int>> rows;
  std::atomic<unsigned long long> outside{0};
};

TEST(SerialForEach128, RowsBelowAcrossAndAbove2To64MatchTheReferences) {
  struct Range {
    const char* name;
    row128 first;
    std::size_t count;
    bool to_end;  // first counted back from the total, last past it
  };
  // The first range ends five rows short of 2^64 and the second has 30000 rows on each side of it,
  // so a row number cut to 64 bits would go wrong in the second. In the last one, first holds the
  // distance from the total.
  const Range ranges[] = {
      {"just below 2^64", k2To64 - 60005, 60000, false},
      {"across 2^64", k2To64 - 30000, 60000, false},
      {"above 2^64", k2To64 + 3000017, 60000, false},
      {"the product's last rows", 30000, 30000, true},
  };
  const NM_CALC::parallel_detail::row_tuning tunings[] = {NM_CALC::parallel_detail::row_tuning(), {0, 5}};
  for (const WideShape& shape : wide_shapes()) {
    Serial<int> product;
    configure(product, shape.groups, element_int, 4096);
    for (const Range& r : ranges) {
      NM_CALC::product128 p;
      ASSERT_TRUE(p.assign(product));
      const row128 first = r.to_end ? p.count() - r.first : r.first;
      const row128 last = r.to_end ? kAll128 : first + r.count;
      // Built once per range and used for all thread counts, chunk sizes and batch sizes, since
      // unranking and stepping 60000 rows is work that does not depend on them.
      const WideReference want(shape, product, first, r.count);
      ASSERT_EQ(want.size(), r.count);
      for (int threads : {1, 7, 0}) {
        for (const auto& tuning : tunings) {
          SCOPED_TRACE(std::string(shape.name) + ", " + r.name + ", threads " + std::to_string(threads) + ", chunk " +
                       std::to_string(tuning.min_chunk));
          Seen seen(first, r.count);
          auto visit = [&seen](row128 k, const serial_row_view<int>& row) { seen.note(k, row); };
          // The default tuning is recognised by its chunk size and sent through the public entry,
          // so that entry is covered too. The other tuning exists only on the inner function.
          const row128 n =
              tuning.min_chunk == NM_CALC::parallel_detail::kMinChunkRows
                  ? NM_CALC::serial_for_each128(product, first, last, visit, threads)
                  : NM_CALC::parallel_detail::for_each_rows<row128>(product, first, last, visit, threads, tuning);
          EXPECT_TRUE(want.check(seen, n));
        }
        for (unsigned batch : {1u, 61u, 4096u}) {
          SCOPED_TRACE(std::string(shape.name) + ", " + r.name + ", threads " + std::to_string(threads) + ", batch " +
                       std::to_string(batch));
          product.serial_batch = batch;
          Seen seen(first, r.count);
          std::atomic<unsigned long long> misplaced{0};
          auto visit = [&](row128 k, const Rows<int>& rows, std::size_t count) {
            // Batches must start a multiple of serial_batch after first, whichever worker lists
            // them. The offset is taken from first because row 0 plays no part in the cuts.
            if (count == 0 || count > batch || (k - first) % batch != 0) ++misplaced;
            for (std::size_t i = 0; i < count; ++i) seen.note(k + i, rows[i]);
          };
          // 4096 goes through the public entry with its own chunk size; batches of 1 and 61 use
          // chunks as small as five rows, so that many chunk edges fall into the 60000 rows.
          const row128 n = batch == 4096 ? NM_CALC::serial_for_each_batch128(product, first, last, visit, threads)
                                         : NM_CALC::parallel_detail::for_each_batches<row128>(product, first, last,
                                                                                              visit, threads, {0, 5});
          EXPECT_TRUE(want.check(seen, n));
          EXPECT_EQ(misplaced, 0u);
        }
      }
    }
  }
}

TEST(SerialForEach128, EmptyRangesStopExceptionsAndThreads) {
  Serial<int> product;
  configure(product, wide_shapes()[0].groups, element_int);
  NM_CALC::product128 p;
  ASSERT_TRUE(p.assign(product));
  const row128 total = p.count();
  auto none = [](row128, const serial_row_view<int>&) { ADD_FAILURE() << "visited"; };
  auto no_batch = [](row128, const Rows<int>&, std::size_t) { ADD_FAILURE() << "visited"; };
  struct Empty {
    row128 first, last;
  };
  // An empty range at 2^64, a reversed one just above it, one that starts exactly at the total,
  // and one at the largest row number. None may visit anything, with rows or with batches.
  for (const Empty e :
       {Empty{k2To64, k2To64}, Empty{k2To64 + 9, k2To64 + 3}, Empty{total, kAll128}, Empty{kAll128, kAll128}}) {
    EXPECT_EQ(NM_CALC::serial_for_each128(product, e.first, e.last, none, 4), 0u);
    EXPECT_EQ(NM_CALC::serial_for_each_batch128(product, e.first, e.last, no_batch, 4), 0u);
  }

  // A range to the end of the product, 3.8e24 rows: far more than one 64-bit
  // plan holds.
  const row128 first = (row128{1} << 80) + 12345;
  // 2^100 = 1.3e30 reaches far past the product's 5e24 rows, so the end is clamped to the total.
  // The sum itself stays well below 2^128.
  const row128 last = first + (row128{1} << 100);
  for (int threads : {1, 2, 7, 0}) {
    SCOPED_TRACE(threads);
    std::atomic<unsigned long long> calls{0};
    const row128 n = NM_CALC::serial_for_each128(
        product, first, last,
        [&](row128 k, const serial_row_view<int>&) {
          ++calls;
          return k < first + 300000;
        },
        threads);
    EXPECT_EQ(n, calls.load());
    if (threads == 1) {
      // One thread visits rows first to first + 300000, the last of which says stop, hence 300001.
      // With more threads the count depends on timing, and only the bound below holds.
      EXPECT_EQ(n, 300001u);
    }
    EXPECT_LT(n, row128{200000000});

    product.serial_batch = 1000;
    std::atomic<unsigned long long> batched{0};
    const row128 b = NM_CALC::serial_for_each_batch128(
        product, first, last,
        [&](row128 k, const Rows<int>&, std::size_t count) {
          batched += count;
          return k < first + 500000;
        },
        threads);
    EXPECT_EQ(b, batched.load());
    if (threads == 1) {
      EXPECT_EQ(b, 501000u);
    }
    EXPECT_LT(b, row128{200000000});

    for (bool batches : {false, true}) {
      std::atomic<unsigned long long> seen{0};
      bool caught = false;
      try {
        if (batches) {
          NM_CALC::serial_for_each_batch128(
              product, first, last,
              [&](row128 k, const Rows<int>&, std::size_t) {
                ++seen;
                if (k >= first + 300000) throw VisitError(static_cast<unsigned long long>(k - first));
              },
              threads);
        } else {
          NM_CALC::serial_for_each128(
              product, first, last,
              [&](row128 k, const serial_row_view<int>&) {
                ++seen;
                if (k == first + 200001) throw VisitError(200001);
              },
              threads);
        }
      } catch (const VisitError& e) {
        // A batch throws for any first row from 300000 on, and which one arrives is open; the row
        // visitor throws for one row only, so its number must match exactly.
        caught = batches ? e.row >= 300000 : e.row == 200001;
      }
      EXPECT_TRUE(caught) << (batches ? "batches" : "rows");
      const unsigned long long after = seen;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      EXPECT_EQ(seen, after);
    }
  }
}

// A 128-bit range longer than one 64-bit plan goes a span at a time, each
// starting where the one before ended, and a short span ends the listing.
TEST(SerialForEach128, SpansCoverTheRangeAndStopWhenOneFallsShort) {
  struct Case {
    row128 first, end;
    unsigned long long most;
    // Counted from 0. ~0 matches no span here, so such a case runs to its end.
    std::size_t short_at;  // the span that lists one row less; ~0: none
    std::size_t spans;
    row128 visited;
  };
  const row128 far = (row128{1} << 100) + 3;
  // Twenty rows in spans of at most 7 go as 7, 7, 6. With span 1 one row short, 7 + 6 = 13 rows
  // are visited and no third span follows. The full 128-bit range would take 2^64 + 1 spans of
  // 2^64 - 1 rows, so it has to be cut off at the third: 3 * (2^64 - 1) - 1.
  const Case cases[] = {
      {far, far + 20, 7, ~std::size_t{0}, 3, 20},
      {far, far + 21, 7, ~std::size_t{0}, 3, 21},
      {far, far + 21, 7, 1, 2, 13},
      {far, far + 1, ~0ULL, ~std::size_t{0}, 1, 1},
      {0, kAll128, ~0ULL, 2, 3, 3 * row128{~0ULL} - 1},
      {far, far, 7, ~std::size_t{0}, 0, 0},
  };
  for (const Case& c : cases) {
    std::vector<std::pair<row128, unsigned long long>> spans;
    const row128 visited =
        NM_CALC::parallel_detail::run_spans(c.first, c.end, c.most, [&](row128 from, unsigned long long rows) {
          spans.emplace_back(from, rows);
          // The span was recorded just before, so size() - 1 is its own index. Returning fewer
          // rows than asked for is how a span reports an early stop.
          return spans.size() - 1 == c.short_at ? rows - 1 : rows;
        });
    EXPECT_EQ(spans.size(), c.spans) << text128(c.end - c.first);
    EXPECT_EQ(visited, c.visited) << text128(c.end - c.first);
    row128 at = c.first;
    for (const auto& [from, rows] : spans) {
      EXPECT_EQ(from, at);
      EXPECT_LE(rows, c.most);
      EXPECT_GT(rows, 0u);
      // Advances by the rows asked for, not by those listed, because this follows where each span
      // should begin; no span comes after a short one.
      at = from + rows;
    }
    if (c.short_at == ~std::size_t{0}) {
      EXPECT_EQ(at, c.end);
    }
  }
}

TEST(SerialForEach128, RefusesWhatItCannotList) {
  auto never = [](row128, const serial_row_view<std::string>&) { ADD_FAILURE() << "visited"; };
  auto never_batch = [](row128, const Rows<std::string>&, std::size_t) { ADD_FAILURE() << "visited"; };
  struct Wide {
    const char* name;
    std::vector<GroupShape> groups;
    const char* message;  // nullptr: listed
    // Zero for the product with the empty group: its total is 0, so the range lies past the end.
    // The other three groups alone would exceed 2^128 rows, yet the product must be accepted.
    unsigned listed;      // rows of [2^64, 2^64 + 10) when listed
  };
  const Wide cases[] = {
      // P(20,10)^2 = 4.3e23: past 2^64, listed here.
      {"P(20,10)^2", {{20, 10, P}, {20, 10, P}}, nullptr, 10},
      // C(128,64) = 2.4e37 alone fits; twice it does not.
      {"C(128,64) x P(2,1)", {{128, 64, C}, {2, 1, P}}, "nmcalc: group 0 has 2^64 selections or more", 0},
      {"P(26,10)^3: 7.2e39", {{26, 10, P}, {26, 10, P}, {26, 10, P}}, "nmcalc: the product has 2^128 rows or more", 0},
      {"C(68,34): 2.8e19 selections in one group",
       {{3, 2, P}, {68, 34, C}},
       "nmcalc: group 1 has 2^64 selections or more",
       0},
      {"an empty group empties any product", {{26, 10, P}, {26, 10, P}, {0, 2, T}, {26, 10, P}}, nullptr, 0},
  };
  for (const Wide& c : cases) {
    Serial<std::string> s;
    configure(s, c.groups, element_name);
    if (c.message == nullptr) {
      std::atomic<unsigned long long> calls{0};
      auto count = [&calls](row128, const serial_row_view<std::string>&) { ++calls; };
      // The range starts at 2^64, so a listed product proves that it really is reached beyond 64
      // bits, and the ten rows keep the check short.
      const row128 n = NM_CALC::serial_for_each128(s, k2To64, k2To64 + 10, count, 2);
      EXPECT_EQ(n, calls.load()) << c.name;
      EXPECT_EQ(n, c.listed) << c.name;
      continue;
    }
    for (bool batches : {false, true}) {
      try {
        if (batches) {
          NM_CALC::serial_for_each_batch128(s, 0, 10, never_batch, 2);
        } else {
          NM_CALC::serial_for_each128(s, 0, 10, never, 2);
        }
        // Reached only if the call returned normally. An exception of another type is not caught
        // here and fails the test as well.
        ADD_FAILURE() << c.name << ": not refused";
      } catch (const std::overflow_error& e) {
        // The whole text is compared because it names the cause: one group too large, with its
        // index counted from 0, or the product as a whole.
        EXPECT_STREQ(e.what(), c.message) << c.name;
      }
    }
  }
  for (const Bad& b : bad_configurations()) {
    Serial<std::string> s;
    b.configure(s);
    // Uses the same configurations as the 64-bit test, so the wider row numbers do not loosen what
    // counts as a valid product.
    EXPECT_THROW(NM_CALC::serial_for_each128(s, 0, kAll128, never, 2), std::invalid_argument) << b.name;
    EXPECT_THROW(NM_CALC::serial_for_each_batch128(s, 0, kAll128, never_batch, 2), std::invalid_argument) << b.name;
  }
}

}  // namespace
