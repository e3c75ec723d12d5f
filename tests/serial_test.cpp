/*
 * Lists products of permutation and combination groups with serial_nm_begin and serial_nm_next and
 * compares the batches with a brute-force product or with rows written out by hand. Begin sets the
 * totals and the position map and appends the first batch; next then rewrites those rows in place
 * and returns 0 once the product is used up. run_listing drives tables of cases through that cycle
 * and has expect_caches check the block each group has loaded after every batch. The other tests
 * pin the state before begin and what happens when the caller changes rows or block size between
 * calls.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <string>
#include <vector>

#include "nmcalc/nmcalc.h"
#include "product_reference.h"

namespace {

using Serial = NM_CALC::nmserial<std::string>;
using Row = std::vector<std::string>;
using Rows = std::vector<Row>;
using Block = std::vector<std::vector<unsigned short>>;
using Sels = std::vector<std::vector<product_ref::Selection>>;

constexpr int P = Serial::FUNC_PNM;
constexpr int C = Serial::FUNC_CNM;

using product_ref::configure;
using product_ref::element_int;
using product_ref::element_name;
using product_ref::GroupShape;
using product_ref::reference_selections;

// Reports the first differing row and stops, so a wrong batch gives one message instead of one per
// row. There is no bounds check: the caller must make sure that both vectors have `count` rows
// from their start positions.
template <class T>
testing::AssertionResult same_rows(const std::vector<std::vector<T>>& got, std::size_t from, std::size_t count,
                                   const std::vector<std::vector<T>>& want, std::size_t want_from) {
  for (std::size_t i = 0; i < count; ++i) {
    if (got[from + i] != want[want_from + i]) {
      return testing::AssertionFailure() << "row " << from + i << " is " << testing::PrintToString(got[from + i])
                                         << ", expected " << testing::PrintToString(want[want_from + i]);
    }
  }
  return testing::AssertionSuccess();
}

struct ListingCase {
  const char* name;
  std::vector<GroupShape> groups;
  // Goes to serial_batch; 0 lists the whole product in the first call.
  unsigned batch;
  // Goes to group_block; 0 or less makes each group one single block.
  int block;
};

// Every group's cache must stand on the block that holds its selection of the
// batch's last tuple, readable as far as its enumerator promises, and those
// readable rows must be the group's selections in order.
template <class T>
void expect_caches(const NM_CALC::nmserial<T>& s, const ListingCase& c, const Sels& sels) {
  ASSERT_GT(s.for_count, 0);
  // The last tuple holds, for each group, the number of the selection used in the batch's last
  // row. That is where the walk left the caches.
  const std::vector<unsigned long long>& tuple = s.for_rows[static_cast<std::size_t>(s.for_count - 1)];
  for (std::size_t g = 0; g < c.groups.size(); ++g) {
    SCOPED_TRACE("group " + std::to_string(g));
    const GroupShape& gs = c.groups[g];
    const unsigned long long total = sels[g].size();
    if (gs.m <= 0) {
      // No output position: primed once, never moved.
      EXPECT_EQ(s.group_block_no[g], 0u);
      // With m = 0 there is exactly one selection, the empty one. For a negative m only the block
      // number is checked.
      if (gs.m == 0) {
        EXPECT_EQ(s.group_block_len[g], 1);
      }
      continue;
    }
    // These values describe a group kept as one block, and stand when the block size is not
    // positive.
    unsigned long long b = 0;
    unsigned long long len = total;
    unsigned long long block = total;
    if (c.block > 0) {
      block = static_cast<unsigned long long>(c.block);
      b = tuple[g] / block;
      // With C(4,3) and blocks of 3, block 0 holds all min(4, 3 + 1) = 4 selections through its
      // look-ahead row. Selection 3 nevertheless belongs to block 3 / 3 = 1, which has min(3, 4 -
      // 3) = 1 row.
      if (b == 0) {
        // A begin call leaves a full combination block with its look-ahead row.
        len = std::min(total, gs.kind == C ? block + 1 : block);
      } else {
        len = std::min(block, total - b * block);
      }
    }
    EXPECT_EQ(s.group_block_no[g], b);
    EXPECT_EQ(static_cast<unsigned long long>(s.group_block_len[g]), len);
    // The vector may be longer than the readable part, since rows of an earlier, longer block can
    // remain behind it. Only the first `len` rows are compared.
    ASSERT_GE(s.group_rows[g].size(), len);
    for (std::size_t o = 0; o < len; ++o) {
      const std::vector<unsigned short>& row = s.group_rows[g][o];
      EXPECT_EQ(product_ref::Selection(row.begin(), row.end()), sels[g][b * block + o]) << "cached row " << o;
    }
  }
}

// Lists the whole product call by call against the brute-force product: batch
// sizes, rows, the rows a short batch leaves alone, and the caches after each call.
template <class T>
void run_listing(const ListingCase& c, T (*make)(int, int)) {
  SCOPED_TRACE(c.name);
  NM_CALC::nmserial<T> s;
  configure(s, c.groups, make);
  s.serial_batch = c.batch;
  s.group_block = c.block;
  const Sels sels = reference_selections(c.groups);
  // Built from the configured elements and the reference selections alone, so an error in the
  // listing cannot also be in the expected rows.
  const std::vector<std::vector<T>> ref = product_ref::product(s.vec_groups, sels);
  const unsigned long long total = ref.size();

  std::vector<std::vector<T>> rows;
  ASSERT_EQ(s.serial_nm_begin(rows), total);
  // Batch 0 means that the first call has to deliver the whole product.
  const std::size_t first = c.batch == 0 ? total : std::min<unsigned long long>(c.batch, total);
  ASSERT_EQ(rows.size(), first);
  EXPECT_EQ(static_cast<std::size_t>(s.for_count), first);
  EXPECT_TRUE(same_rows(rows, 0, first, ref, 0));
  expect_caches(s, c, sels);

  unsigned long long listed = first;
  for (;;) {
    const std::vector<std::vector<T>> before = rows;
    const int got = s.serial_nm_next(rows);
    // serial_nm_next keeps the vector at the size of the first batch, even when it fills only part
    // of it or nothing.
    ASSERT_EQ(rows.size(), first);
    // All rows have been seen, so this call must return 0 and keep the rows. When the total is a
    // multiple of the batch, the last batch is full and only this extra call shows the end.
    if (listed == total) {
      EXPECT_EQ(got, 0);
      EXPECT_EQ(rows, before);
      break;
    }
    // Batch 0 never gets here, because its first call already listed everything.
    ASSERT_EQ(static_cast<unsigned long long>(got), std::min<unsigned long long>(c.batch, total - listed))
        << "after " << listed << " rows";
    const std::size_t count = static_cast<std::size_t>(got);
    EXPECT_TRUE(same_rows(rows, 0, count, ref, listed));
    // The rows behind a short batch must still be those of the batch before.
    EXPECT_TRUE(same_rows(rows, count, first - count, before, count)) << "rows behind a short batch";
    expect_caches(s, c, sels);
    listed += count;
  }
  EXPECT_TRUE(s.for_state.finished);
  // Asking again after the end stays at 0 and does not start over.
  EXPECT_EQ(s.serial_nm_next(rows), 0);
}

TEST(SerialListing, MatchesBruteForceProduct) {
  // The sizes are chosen for the block edges. C(4,3) with block 3 and C(5,4) with block 4 have
  // exactly block + 1 selections, where the look-ahead row is also the whole last block. P(5,3)
  // with block 7 has 60 selections in 9 blocks, the last of 4 rows, and as the last group it must
  // return to block 0 for each step of the group before it.
  const ListingCase cases[] = {
      {"mixed kinds", {{4, 2, P}, {5, 3, C}, {3, 3, P}}, 7, 3},
      {"four groups", {{3, 1, C}, {3, 2, P}, {4, 2, C}, {4, 1, P}}, 13, 2},
      {"m = 0 between groups", {{3, 2, P}, {4, 0, C}, {3, 2, C}}, 5, 2},
      {"m = 0 first and last", {{4, 0, P}, {4, 2, C}, {3, 0, C}}, 4, 4},
      {"empty groups with m = 0", {{0, 0, P}, {3, 2, P}, {0, 0, C}}, 4, 1},
      {"single permutation group", {{5, 2, P}}, 6, 4},
      {"single combination group", {{6, 3, C}}, 3, 3},
      {"combination group of block + 1 selections, inside", {{3, 1, P}, {4, 3, C}, {3, 1, C}}, 5, 3},
      {"combination group of block + 1 selections, last", {{3, 2, P}, {5, 4, C}}, 7, 4},
      {"block 1", {{3, 2, P}, {4, 2, C}}, 5, 1},
      {"block 1, batch 1", {{4, 2, C}, {3, 1, P}}, 1, 1},
      {"batch 0 lists everything at once", {{3, 2, P}, {4, 2, C}}, 0, 2},
      {"total an exact multiple of the batch", {{3, 2, P}, {3, 2, C}}, 6, 2},
      {"batch equal to the total", {{3, 2, P}, {3, 2, C}}, 18, 2},
      {"product within one batch", {{3, 2, P}, {3, 2, C}}, 1000, 2},
      {"last group of several blocks restarting", {{3, 1, C}, {5, 3, P}}, 11, 7},
      {"earlier group of several blocks", {{4, 2, P}, {3, 2, C}, {3, 1, P}}, 10, 5},
      {"m = n", {{3, 3, P}, {3, 3, C}, {2, 2, P}}, 3, 2},
      {"batch smaller than a block", {{5, 3, C}, {4, 3, P}}, 3, 8},
  };
  for (const ListingCase& c : cases) run_listing(c, element_name);
}

TEST(SerialListing, ElementsOtherThanStrings) {
  // One case with all kinds mixed and one with restarting blocks are enough here: the walk is
  // covered by the strings, and only the element type differs.
  const ListingCase cases[] = {
      {"mixed kinds", {{4, 2, P}, {5, 3, C}, {3, 3, P}}, 7, 3},
      {"last group of several blocks restarting", {{3, 1, C}, {5, 3, P}}, 11, 7},
  };
  for (const ListingCase& c : cases) run_listing(c, element_int);
}

// Behaviour the header defines beyond the contract.
TEST(SerialListing, NegativeMAndNonPositiveBlock) {
  const ListingCase cases[] = {
      {"negative m counts as 0", {{3, 2, P}, {3, -1, C}, {2, -5, P}, {3, 1, C}}, 4, 2},
      {"group_block 0: one block per group", {{4, 2, P}, {5, 2, C}}, 7, 0},
      {"group_block -1: one block per group", {{4, 2, C}, {3, 3, P}}, 5, -1},
  };
  for (const ListingCase& c : cases) run_listing(c, element_name);
}

// P(3,2) x C(3,2) is 6 x 3 = 18 rows, so batches of 4 come as 4, 4, 4, 4, 2. With blocks of 2 the
// first group has three blocks and the second has two, the last of them with a single row.
Serial worked_example() {
  Serial s;
  s.vec_groups = {{"a", "b", "c"}, {"x", "y", "z"}};
  s.group_m = {2, 2};
  s.group_type = {Serial::FUNC_PNM, Serial::FUNC_CNM};
  s.serial_batch = 4;
  s.group_block = 2;
  return s;
}

TEST(SerialWorkedExample, CallByCall) {
  using Nos = std::vector<unsigned long long>;
  using Lens = std::vector<int>;
  Serial s = worked_example();
  Rows rows;

  ASSERT_EQ(s.serial_nm_begin(rows), 18u);
  EXPECT_EQ(rows, (Rows{{"a", "b", "x", "y"}, {"a", "b", "x", "z"}, {"a", "b", "y", "z"}, {"a", "c", "x", "y"}}));
  // Group 1 went to block 1 at (0,2) and back to block 0 at (1,0).
  EXPECT_EQ(s.group_block_no, (Nos{0, 0}));
  // Group 1 shows 3 readable rows for a block size of 2: the two of block 0 and the look-ahead
  // row.
  EXPECT_EQ(s.group_block_len, (Lens{2, 3}));
  EXPECT_EQ(s.group_rows[0], (Block{{0, 1}, {0, 2}}));
  EXPECT_EQ(s.group_rows[1], (Block{{0, 1}, {0, 2}, {1, 2}}));

  ASSERT_EQ(s.serial_nm_next(rows), 4);
  EXPECT_EQ(rows, (Rows{{"a", "c", "x", "z"}, {"a", "c", "y", "z"}, {"b", "a", "x", "y"}, {"b", "a", "x", "z"}}));
  // The batch ends on tuple (2,1). Selection 2 of group 0 is in block 2 / 2 = 1, while selection 1
  // of group 1 is still in block 0.
  EXPECT_EQ(s.group_block_no, (Nos{1, 0}));
  EXPECT_EQ(s.group_block_len, (Lens{2, 3}));
  EXPECT_EQ(s.group_rows[0], (Block{{1, 0}, {1, 2}}));

  ASSERT_EQ(s.serial_nm_next(rows), 4);
  EXPECT_EQ(rows, (Rows{{"b", "a", "y", "z"}, {"b", "c", "x", "y"}, {"b", "c", "x", "z"}, {"b", "c", "y", "z"}}));
  // The batch ends on tuple (3,2), which puts both groups in block 1. C(3,2) has 3 selections, so
  // block 1 of group 1 has only one.
  EXPECT_EQ(s.group_block_no, (Nos{1, 1}));
  EXPECT_EQ(s.group_block_len, (Lens{2, 1}));
  // Only row 0 is compared, as the block has one readable row and what lies behind it is not part
  // of the cache.
  EXPECT_EQ(s.group_rows[1][0], (std::vector<unsigned short>{1, 2}));

  ASSERT_EQ(s.serial_nm_next(rows), 4);
  EXPECT_EQ(rows, (Rows{{"c", "a", "x", "y"}, {"c", "a", "x", "z"}, {"c", "a", "y", "z"}, {"c", "b", "x", "y"}}));
  // The last tuple is (5,0): group 0 stands on its third and last block, and group 1 has gone back
  // to block 0.
  EXPECT_EQ(s.group_block_no, (Nos{2, 0}));
  EXPECT_EQ(s.group_block_len, (Lens{2, 3}));
  EXPECT_EQ(s.group_rows[0], (Block{{2, 0}, {2, 1}}));

  // The short last batch leaves rows 2 and 3 from the batch before.
  ASSERT_EQ(s.serial_nm_next(rows), 2);
  EXPECT_EQ(rows, (Rows{{"c", "b", "x", "z"}, {"c", "b", "y", "z"}, {"c", "a", "y", "z"}, {"c", "b", "x", "y"}}));

  const Rows last = rows;
  EXPECT_EQ(s.serial_nm_next(rows), 0);
  EXPECT_EQ(rows, last);
  EXPECT_EQ(s.serial_nm_next(rows), 0);
}

struct MapCase {
  const char* name;
  std::vector<GroupShape> groups;
  std::vector<int> group_n;
  // A group without positions counts as one selection, so it leaves the product unchanged.
  std::vector<unsigned long long> group_total;
  unsigned long long serial_total;
  int serial_width;
  // For each output column, the group it comes from; pos_index gives the place within that group's
  // selection. For P(5,3) C(4,2) C(10,6), column 4 is group 1, index 1. A group with m = 0 has no
  // column, so group numbers can be skipped, as in {0, 0, 3}.
  std::vector<int> pos_group;
  std::vector<int> pos_index;
};

TEST(SerialBegin, TotalsPositionMapAndBinding) {
  const MapCase cases[] = {
      {"two groups", {{3, 2, P}, {3, 2, C}}, {3, 3}, {6, 3}, 18, 4, {0, 0, 1, 1}, {0, 1, 0, 1}},
      {"P(5,3) C(4,2) C(10,6)",
       {{5, 3, P}, {4, 2, C}, {10, 6, C}},
       {5, 4, 10},
       {60, 6, 210},
       75600,
       11,
       {0, 0, 0, 1, 1, 2, 2, 2, 2, 2, 2},
       {0, 1, 2, 0, 1, 0, 1, 2, 3, 4, 5}},
      {"m = 2, 1, 3",
       {{4, 2, C}, {3, 1, P}, {5, 3, P}},
       {4, 3, 5},
       {6, 3, 60},
       1080,
       6,
       {0, 0, 1, 2, 2, 2},
       {0, 1, 0, 0, 1, 2}},
      {"groups with m = 0, one of them empty",
       {{3, 2, C}, {0, 0, P}, {4, 0, C}, {2, 1, P}},
       {3, 0, 4, 2},
       {3, 1, 1, 2},
       6,
       3,
       {0, 0, 3},
       {0, 1, 0}},
      // Beyond the contract: a negative m counts as 0.
      {"negative m", {{3, -2, P}, {3, 1, C}}, {3, 3}, {1, 3}, 3, 1, {1}, {0}},
  };
  for (const MapCase& c : cases) {
    SCOPED_TRACE(c.name);
    Serial s;
    configure(s, c.groups, element_name);
    // One row is enough to check the width, and it keeps the case with 75600 rows cheap.
    s.serial_batch = 1;
    Rows rows;
    EXPECT_EQ(s.serial_nm_begin(rows), c.serial_total);
    EXPECT_EQ(s.serial_total, c.serial_total);
    EXPECT_EQ(s.serial_count, static_cast<int>(c.groups.size()));
    EXPECT_EQ(s.group_n, c.group_n);
    EXPECT_EQ(s.group_total, c.group_total);
    EXPECT_EQ(s.serial_width, c.serial_width);
    EXPECT_EQ(s.pos_group, c.pos_group);
    EXPECT_EQ(s.pos_index, c.pos_index);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].size(), static_cast<std::size_t>(c.serial_width));

    // Each group is bound to the three functions of its own kind.
    ASSERT_EQ(s.vec_fn_total.size(), c.groups.size());
    ASSERT_EQ(s.vec_fn_begin.size(), c.groups.size());
    ASSERT_EQ(s.vec_fn_next.size(), c.groups.size());
    for (std::size_t g = 0; g < c.groups.size(); ++g) {
      SCOPED_TRACE("group " + std::to_string(g));
      const bool comb = c.groups[g].kind == C;
      // The functions are told apart by what they return: 5 over 2 is 10 combinations but 20
      // permutations.
      EXPECT_EQ(s.vec_fn_total[g](5, 2), comb ? 10u : 20u);
      Block block;
      NM_CALC::tag_NM_State begun;
      EXPECT_EQ(s.vec_fn_begin[g](4, 2, block, &begun, 0), comb ? 6 : 12);
      ASSERT_GE(block.size(), 4u);
      // Both kinds begin with 0 1, 0 2, 0 3. Row 3 is the first that differs: 1 2 for
      // combinations, 1 0 for permutations.
      EXPECT_EQ(block[3], (comb ? std::vector<unsigned short>{1, 2} : std::vector<unsigned short>{1, 0}));
      // Twelve rows are enough for both kinds, and the filler 9 is no valid index for n = 4, so a
      // row that was not written shows up. With a fresh state the next function must begin at the
      // first selection.
      Block reused(12, std::vector<unsigned short>(2, 9));
      NM_CALC::tag_NM_State fresh;
      EXPECT_EQ(s.vec_fn_next[g](4, 2, reused, &fresh, 0), comb ? 6 : 12);
      EXPECT_EQ(reused[3], block[3]);
    }
  }
}

TEST(SerialBegin, DefaultsAndAppendingToRows) {
  Serial s;
  EXPECT_EQ(s.serial_batch, 1048576u);
  EXPECT_EQ(s.group_block, 65536);
  EXPECT_EQ(s.serial_count, 0);
  // The total starts at 1, the value of a product without factors.
  EXPECT_EQ(s.serial_total, 1u);
  EXPECT_EQ(s.serial_width, 0);
  EXPECT_EQ(s.for_count, 0);
  EXPECT_TRUE(s.vec_groups.empty() && s.group_m.empty() && s.group_type.empty());
  EXPECT_TRUE(s.for_rows.empty() && s.group_rows.empty() && s.group_block_no.empty());

  // With the default sizes the whole product is one batch, appended behind
  // whatever rows the vector already held.
  s.vec_groups = {{"a", "b", "c"}, {"x", "y", "z"}};
  s.group_m = {2, 2};
  s.group_type = {Serial::FUNC_PNM, Serial::FUNC_CNM};
  // Begin appends and does not clear, so listing row k ends up at index k + 1 here.
  Rows rows{{"kept"}};
  EXPECT_EQ(s.serial_nm_begin(rows), 18u);
  ASSERT_EQ(rows.size(), 19u);
  EXPECT_EQ(rows[0], (Row{"kept"}));
  EXPECT_EQ(rows[1], (Row{"a", "b", "x", "y"}));
  EXPECT_EQ(rows[18], (Row{"c", "b", "y", "z"}));
  // The default batch is larger than the 18 rows, so the listing is complete without any call to
  // serial_nm_next.
  EXPECT_TRUE(s.for_state.finished);
}

TEST(SerialNext, NeverBegunReturnsZeroAndTouchesNothing) {
  Serial unconfigured;
  // Rows of different widths, one of them empty, would reveal a call that resizes rows before it
  // notices that there is no listing.
  Rows rows{{"r0", "r1"}, {}};
  const Rows before = rows;
  EXPECT_EQ(unconfigured.serial_nm_next(rows), 0);
  EXPECT_EQ(rows, before);

  // Having groups is not enough: serial_nm_next must not begin the listing by itself, so the
  // working state has to stay empty.
  Serial configured = worked_example();
  EXPECT_EQ(configured.serial_nm_next(rows), 0);
  EXPECT_EQ(rows, before);
  EXPECT_EQ(configured.serial_count, 0);
  EXPECT_TRUE(configured.for_rows.empty());
  EXPECT_TRUE(configured.for_state.vec_init.empty());
  EXPECT_TRUE(configured.group_rows.empty());

  // The stray call has not spoiled the object for its real listing.
  Rows listed;
  EXPECT_EQ(configured.serial_nm_begin(listed), 18u);
  EXPECT_EQ(listed.size(), 4u);
  EXPECT_EQ(listed[3], (Row{"a", "c", "x", "y"}));
}

// Beyond the contract; must hold under AddressSanitizer too.
TEST(SerialNext, FewerRowsThanTheBatchWritesOnlyExistingRows) {
  Serial s = worked_example();
  Rows rows;
  ASSERT_EQ(s.serial_nm_begin(rows), 18u);

  rows.resize(1);
  // The return value counts the rows listed, not the rows written: it is 4 although only one row
  // exists. A caller that shortens the vector cannot use it as an index bound.
  EXPECT_EQ(s.serial_nm_next(rows), 4);
  EXPECT_EQ(rows, (Rows{{"a", "c", "x", "z"}}));

  rows.clear();
  EXPECT_EQ(s.serial_nm_next(rows), 4);
  EXPECT_TRUE(rows.empty());

  // The skipped rows were still listed: the walk goes on behind them.
  rows.resize(4);
  // Three batches have been listed, so this one holds rows 12 to 15, although most of the rows
  // before it were never stored.
  EXPECT_EQ(s.serial_nm_next(rows), 4);
  EXPECT_EQ(rows, (Rows{{"c", "a", "x", "y"}, {"c", "a", "x", "z"}, {"c", "a", "y", "z"}, {"c", "b", "x", "y"}}));
  EXPECT_EQ(s.serial_nm_next(rows), 2);
  EXPECT_EQ(s.serial_nm_next(rows), 0);
}

TEST(SerialNext, RowsOfAnotherWidthAreMadeFullWidth) {
  Serial s = worked_example();
  Rows rows;
  ASSERT_EQ(s.serial_nm_begin(rows), 18u);
  // Covers a row that is empty, one that is too long and one that is too short. Row 3 keeps its
  // proper width of 4 for comparison.
  rows[0].clear();
  rows[1] = {"long", "stale", "row", "of", "seven", "elem", "ents"};
  rows[2] = {"short"};
  ASSERT_EQ(s.serial_nm_next(rows), 4);
  EXPECT_EQ(rows, (Rows{{"a", "c", "x", "z"}, {"a", "c", "y", "z"}, {"b", "a", "x", "y"}, {"b", "a", "x", "z"}}));
}

// After the first batch the rows are rewritten where they stand, not replaced.
TEST(SerialNext, RewritesRowsInTheirOwnStorage) {
  Serial s = worked_example();
  Rows rows;
  ASSERT_EQ(s.serial_nm_begin(rows), 18u);
  std::vector<const std::string*> storage;
  // The address of a row's elements changes if the row is replaced or has to grow, so equal
  // addresses prove that it was rewritten in place.
  for (const Row& row : rows) storage.push_back(row.data());
  while (s.serial_nm_next(rows) > 0) {
    // The short last batch is included, so the rows it leaves alone must not move either.
    for (std::size_t r = 0; r < rows.size(); ++r) EXPECT_EQ(rows[r].data(), storage[r]) << "row " << r;
  }
}

// Outside the contract: a block size shrunk after serial_nm_begin runs group 1
// out of selections at tuple (0,3). That row is dropped but still counted, and
// the row standing in its place keeps its contents and its width, although
// group 0 had been served for it.
TEST(SerialNext, DroppedRowLeavesTheRowAsItWas) {
  Serial s;
  s.vec_groups = {{"p", "q"}, {"a", "b", "c", "d"}};
  s.group_m = {1, 1};
  s.group_type = {Serial::FUNC_PNM, Serial::FUNC_CNM};
  s.serial_batch = 2;
  s.group_block = 2;
  Rows rows;
  ASSERT_EQ(s.serial_nm_begin(rows), 8u);
  ASSERT_EQ(rows, (Rows{{"p", "a"}, {"p", "b"}}));

  s.group_block = 1;
  // Three elements where the listing needs two: had the row been resized or partly written before
  // it was dropped, its width or contents would show it.
  rows[1] = {"s0", "s1", "s2"};
  // Returns 2 although only tuple (0,2) can be written, because the dropped tuple (0,3) counts as
  // listed.
  EXPECT_EQ(s.serial_nm_next(rows), 2);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[1], (Row{"s0", "s1", "s2"}));
}

}  // namespace
