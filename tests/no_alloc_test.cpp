// The next functions rewrite the rows that the begin call made and must not
// allocate. This binary replaces the global operator new and delete with
// counting versions, so it is a test binary of its own.
#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <new>
#include <vector>

#include "nmcalc/nmcalc.h"

namespace {

std::atomic<bool> g_counting{false};
std::atomic<long> g_allocations{0};

void* counted_alloc(std::size_t size) {
  if (g_counting.load(std::memory_order_relaxed)) g_allocations.fetch_add(1, std::memory_order_relaxed);
  return std::malloc(size == 0 ? 1 : size);
}

// Out of line: g++ would otherwise inline free() into a caller of operator new
// and mistake the pair for a mismatched allocation.
[[gnu::noinline]] void release(void* p) noexcept { std::free(p); }

}  // namespace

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
  AllocationCount() {
    g_allocations.store(0);
    g_counting.store(true);
  }
  ~AllocationCount() { g_counting.store(false); }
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
  const int got = NM_CALC::pnm(4, 2, block, &st, 3);
  const long seen = count.stop();
  EXPECT_EQ(got, 3);
  EXPECT_GE(seen, 1 + 3) << "the vector and the begin call's rows";
}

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

TEST(NoAllocation, TupleNextCallsAfterTheBeginCall) {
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

}  // namespace
