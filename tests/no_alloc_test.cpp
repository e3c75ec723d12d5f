// The next functions rewrite the rows that the begin call made and must not
// allocate. This binary replaces the global operator new and delete with
// counting versions, so it is a test binary of its own.
#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <new>
#include <vector>

#include "nmcalc/kinds.h"
#include "nmcalc/nmcalc.h"

namespace {

// Counts calls of the global allocation operators while a flag is on, to prove that next calls and
// seeks work in memory they already have. The first test shows that the replaced operators are in
// use; without it a count of zero would prove nothing. The other tests make their begin calls with
// counting off, open an AllocationCount, run the steps, and read the count before any expectation,
// since a failing one may allocate. Flag and counter are shared by the whole binary, so one count
// can be open at a time.
std::atomic<bool> g_counting{false};
std::atomic<long> g_allocations{0};

// A request for 0 bytes asks malloc for 1, because malloc(0) may return null and the throwing
// operators would take that for exhausted memory. Relaxed order is enough, as the counter guards
// no other data.
void* counted_alloc(std::size_t size) {
  if (g_counting.load(std::memory_order_relaxed)) g_allocations.fetch_add(1, std::memory_order_relaxed);
  return std::malloc(size == 0 ? 1 : size);
}

// Out of line: g++ would otherwise inline free() into a caller of operator new
// and mistake the pair for a mismatched allocation.
[[gnu::noinline]] void release(void* p) noexcept { std::free(p); }

}  // namespace

// The throwing forms may not return null, so a failed malloc becomes std::bad_alloc here; the
// nothrow forms below hand the null back.
void* operator new(std::size_t size) {
  if (void* p = counted_alloc(size)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) {
  if (void* p = counted_alloc(size)) return p;
  throw std::bad_alloc();
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return counted_alloc(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return counted_alloc(size); }
// Each delete form, sized and nothrow included, ends in free(), since each new form above takes
// its memory from malloc. The size argument is not needed for that.
void operator delete(void* p) noexcept { release(p); }
void operator delete[](void* p) noexcept { release(p); }
void operator delete(void* p, std::size_t) noexcept { release(p); }
void operator delete[](void* p, std::size_t) noexcept { release(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { release(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { release(p); }

namespace {

using NM_CALC::tag_FOR_State;
using NM_CALC::tag_NM_State;
using Block = std::vector<std::vector<unsigned short>>;
using TupleBlock = std::vector<std::vector<unsigned long long>>;
using SelFn = int (*)(int, int, Block&, tag_NM_State*, int);

// Allocations made between construction and stop().
class AllocationCount {
 public:
  // The counter is cleared before counting starts, so nothing from an earlier count is carried
  // over.
  AllocationCount() {
    g_allocations.store(0);
    g_counting.store(true);
  }
  // Ends the counting when a scope is left without stop(); after stop() it changes nothing.
  ~AllocationCount() { g_counting.store(false); }
  // Counting goes off before the counter is read, so what the test does afterwards, such as
  // building a failure message, is not counted.
  long stop() {
    g_counting.store(false);
    return g_allocations.load();
  }
};

TEST(NoAllocation, TheCounterSeesAllocations) {
  AllocationCount count;
  std::vector<int> v(10);
  tag_NM_State st;
  Block block;
  // P(4,2) has 12 rows and the limit is 3, so the begin call must make 3 rows of its own, each a
  // vector with storage.
  const int got = NM_CALC::pnm(4, 2, block, &st, 3);
  const long seen = count.stop();
  EXPECT_EQ(got, 3);
  EXPECT_GE(seen, 1 + 3) << "the vector and the begin call's rows";
}

// One listing to run: total is the full number of rows, which the begin call and the next calls
// must add up to. A limit must not exceed it, since the tests expect a full first block.
struct SelectionCase {
  const char* name;
  SelFn begin;
  SelFn next;
  int n;
  int m;
  int limit;
  unsigned long long total;
};

TEST(NoAllocation, SelectionNextCallsAfterTheBeginCall) {
  const SelectionCase cases[] = {
      {"pnm", NM_CALC::pnm, NM_CALC::pnm_next, 7, 4, 50, 840},
      {"pnm, limit 1", NM_CALC::pnm, NM_CALC::pnm_next, 5, 5, 1, 120},
      {"cnm", NM_CALC::cnm, NM_CALC::cnm_next, 12, 5, 40, 792},
      {"cnm, limit 1", NM_CALC::cnm, NM_CALC::cnm_next, 6, 3, 1, 20},
  };
  for (const SelectionCase& c : cases) {
    SCOPED_TRACE(c.name);
    tag_NM_State st;
    Block block;
    const int first = c.begin(c.n, c.m, block, &st, c.limit);
    ASSERT_EQ(first, c.limit);
    unsigned long long listed = static_cast<unsigned long long>(first);
    // Caps the loop, so that a next function that never returns 0 fails the test instead of
    // hanging it. For pnm with 840 rows and limit 50, the begin call lists 50, then 15 full
    // blocks, one of 40 and one of 0 follow: 17 next calls.
    int calls = 0;
    AllocationCount count;
    // Past the end as well: a call on the finished state must not allocate either.
    for (int got = first; got != 0 && calls < 100000; ++calls) {
      got = c.next(c.n, c.m, block, &st, c.limit);
      listed += static_cast<unsigned long long>(got);
    }
    const long seen = count.stop();
    EXPECT_EQ(seen, 0) << "over " << calls << " next calls";
    EXPECT_EQ(listed, c.total);
    EXPECT_TRUE(st.finished);
  }
}

// The multiplicities add up to 8, which is the n of the multiset cases below.
const int kMult[] = {3, 1, 2, 2};  // aaabccdd

// These four adapt the multiset functions to SelFn: n is ignored, because kMult and its length 4
// already fix the elements.
int mp_begin(int, int m, Block& b, tag_NM_State* st, int limit) { return NM_CALC::mpnm(kMult, 4, m, b, st, limit); }
int mp_next(int, int m, Block& b, tag_NM_State* st, int limit) { return NM_CALC::mpnm_next(kMult, 4, m, b, st, limit); }
int mc_begin(int, int m, Block& b, tag_NM_State* st, int limit) { return NM_CALC::mcnm(kMult, 4, m, b, st, limit); }
int mc_next(int, int m, Block& b, tag_NM_State* st, int limit) { return NM_CALC::mcnm_next(kMult, 4, m, b, st, limit); }

TEST(NoAllocation, NextCallsOfTheOtherKinds) {
  // The totals follow from the counting rules: rnm(6,4) is C(9,4) = 126, rnm(2,5) is C(6,5) = 6,
  // tnm(5,4) is 5^4 = 625, and mpnm over all 8 places is 8!/(3! 2! 2!) = 1680.
  const SelectionCase cases[] = {
      {"rnm", NM_CALC::rnm, NM_CALC::rnm_next, 6, 4, 30, 126},
      {"rnm, m > n, limit 1", NM_CALC::rnm, NM_CALC::rnm_next, 2, 5, 1, 6},
      {"tnm", NM_CALC::tnm, NM_CALC::tnm_next, 5, 4, 64, 625},
      {"mpnm", mp_begin, mp_next, 8, 5, 50, 440},
      {"mpnm, limit 1", mp_begin, mp_next, 8, 8, 1, 1680},
      {"mcnm", mc_begin, mc_next, 8, 4, 3, 16},
  };
  for (const SelectionCase& c : cases) {
    SCOPED_TRACE(c.name);
    tag_NM_State st;
    Block block;
    const int first = c.begin(c.n, c.m, block, &st, c.limit);
    ASSERT_EQ(first, c.limit);
    unsigned long long listed = static_cast<unsigned long long>(first);
    int calls = 0;
    AllocationCount count;
    for (int got = first; got != 0 && calls < 100000; ++calls) {
      got = c.next(c.n, c.m, block, &st, c.limit);
      listed += static_cast<unsigned long long>(got);
    }
    const long seen = count.stop();
    EXPECT_EQ(seen, 0) << "over " << calls << " next calls";
    EXPECT_EQ(listed, c.total);
    EXPECT_TRUE(st.finished);
  }
}

TEST(NoAllocation, TupleNextCallsAfterTheBeginCall) {
  // 3 * 1 * 4 * 2 * 5 = 120 tuples. With limit 17 the last block that holds rows has just one, as
  // 7 * 17 = 119.
  const unsigned long long radix[] = {3, 1, 4, 2, 5};
  for (int limit : {17, 1}) {
    SCOPED_TRACE(limit);
    tag_FOR_State st;
    TupleBlock block;
    const int first = NM_CALC::fnm(radix, 5, block, &st, limit);
    ASSERT_EQ(first, limit);
    unsigned long long listed = static_cast<unsigned long long>(first);
    int calls = 0;
    AllocationCount count;
    for (int got = first; got != 0 && calls < 100000; ++calls) {
      got = NM_CALC::fnm_next(radix, 5, block, &st, limit);
      listed += static_cast<unsigned long long>(got);
    }
    const long seen = count.stop();
    EXPECT_EQ(seen, 0) << "over " << calls << " next calls";
    EXPECT_EQ(listed, 120u);
    EXPECT_TRUE(st.finished);
  }
}

// A seek reuses the vectors of a state started for the same parameters.
TEST(NoAllocation, SeeksOnStartedStates) {
  tag_NM_State perm;
  tag_NM_State comb;
  tag_FOR_State tuples;
  Block block;
  TupleBlock tuple_block;
  const unsigned long long radix[] = {3, 5, 4};
  // The begin calls size the states' vectors while counting is still off.
  NM_CALC::pnm(9, 4, block, &perm, 2);
  NM_CALC::cnm(40, 20, block, &comb, 2);
  NM_CALC::fnm(radix, 3, tuple_block, &tuples, 2);
  AllocationCount count;
  bool all = true;
  // 3023 is the last row of P(9,4) = 3024. Times 40000000 it is about 1.21e11, still below
  // C(40,20), about 1.38e11, and modulo 60 it is 23.
  for (unsigned long long k : {0ULL, 1ULL, 77ULL, 3023ULL}) {
    // The seek stands left of &&, so it runs even after an earlier one has failed.
    all = NM_CALC::pnm_seek(9, 4, k, &perm) && all;
    all = NM_CALC::cnm_seek(40, 20, k * 40000000ULL, &comb) && all;
    all = NM_CALC::fnm_seek(radix, 3, k % 60, &tuples) && all;
  }
  const long seen = count.stop();
  EXPECT_TRUE(all);
  EXPECT_EQ(seen, 0);
}

// Seeks of a begun nmserial, near and far, and the listing after them: the
// groups' caches jump, step and start over in the blocks they already have.
TEST(NoAllocation, SerialSeeksAndTheirListing) {
  NM_CALC::nmserial<int> s;
  s.vec_groups = {{0, 1, 2, 3, 4}, {0, 1, 2, 3, 4, 5, 6, 7}, {0, 1, 2, 3}};
  s.group_m = {3, 4, 2};
  s.group_type = {NM_CALC::nmserial<int>::FUNC_PNM, NM_CALC::nmserial<int>::FUNC_CNM, NM_CALC::nmserial<int>::FUNC_PNM};
  s.serial_batch = 64;
  s.group_block = 7;
  std::vector<std::vector<int>> rows;
  ASSERT_EQ(s.serial_nm_begin(rows), 50400u);  // 60 * 70 * 12
  const struct {
    unsigned long long first;
    // Ends past the product are cut to it: 50399 to ~0 is one row, 49000 to ~0 is 1400. The order
    // jumps forward and back on purpose, and 0 to 64 is exactly one batch.
    unsigned long long last;
  } ranges[] = {{25000, 25300}, {100, 140}, {50399, ~0ULL}, {0, 64}, {31337, 32000}, {49000, ~0ULL}};
  unsigned long long listed = 0;
  AllocationCount count;
  for (const auto& r : ranges) {
    // A refused seek leaves the loop, and the sum of listed rows then falls short below.
    if (!s.serial_nm_seek(r.first, r.last)) break;
    for (int got = s.serial_nm_next(rows); got > 0; got = s.serial_nm_next(rows)) {
      listed += static_cast<unsigned long long>(got);
    }
  }
  const long seen = count.stop();
  EXPECT_EQ(seen, 0);
  EXPECT_EQ(listed, 300u + 40 + 1 + 64 + 663 + 1400);
}

}  // namespace
