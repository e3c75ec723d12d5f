#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <string>
#include <vector>

#include "nmcalc/nmcalc.h"
#include "product_reference.h"

namespace {

using Serial = NM_CALC::nmserial<std::string>;
using IntSerial = NM_CALC::nmserial<int>;
using Row = std::vector<std::string>;
using Rows = std::vector<Row>;
using Sel = std::vector<unsigned short>;
using Sels = std::vector<std::vector<product_ref::Selection>>;

constexpr int P = Serial::FUNC_PNM;
constexpr int C = Serial::FUNC_CNM;
// The largest 64-bit value works as an open end, since a range is clipped to the product's total.
// It is also the default of serial_last, as SeekRefusalsChangeNothing checks.
constexpr unsigned long long kEnd = ~0ULL;

using product_ref::configure;
using product_ref::GroupShape;
using product_ref::reference_selections;

// Group and index are both readable in a failure message: group 1, index 2 gives "b2".
std::string element_name(int g, int j) { return std::string(1, static_cast<char>('a' + g)) + std::to_string(j); }
// Ignores the group, so the elements of a row are the selection indices themselves and can go back
// into serial_nm_rank.
int element_index(int, int j) { return j; }

// Every group's cache stands on the block of its selection in the batch's
// last tuple, as readable as a walk from the start would leave it.
void expect_caches(const Serial& s, const std::vector<GroupShape>& groups, const Sels& sels, int block) {
  // An empty range makes no batch, so there is no last tuple that the caches could be compared
  // with.
  if (s.for_count <= 0) return;
  const std::vector<unsigned long long>& tuple = s.for_rows[static_cast<std::size_t>(s.for_count - 1)];
  for (std::size_t g = 0; g < groups.size(); ++g) {
    // A group without positions has no moving cache, and a block size of 0 would be a division by
    // zero below.
    if (groups[g].m <= 0 || block <= 0) continue;
    SCOPED_TRACE("group " + std::to_string(g));
    const unsigned long long total = sels[g].size();
    const unsigned long long size = static_cast<unsigned long long>(block);
    const unsigned long long b = tuple[g] / size;
    // Block 0 of a combination group holds one look-ahead row more than the block size. With
    // C(5,3), 10 selections and blocks of 3, selection 2 lies in block 0 with 4 readable rows,
    // while selection 9 lies in block 3 with min(3, 10 - 9) = 1.
    const unsigned long long len =
        b == 0 ? std::min(total, groups[g].kind == C ? size + 1 : size) : std::min(size, total - b * size);
    ASSERT_EQ(s.group_block_no[g], b);
    ASSERT_EQ(static_cast<unsigned long long>(s.group_block_len[g]), len);
    for (std::size_t o = 0; o < len; ++o) {
      const Sel& row = s.group_rows[g][o];
      // Row o of block b is selection b * size + o of the group, so this catches a cache that has
      // the right block number but the wrong contents.
      ASSERT_EQ(product_ref::Selection(row.begin(), row.end()), sels[g][b * size + o]) << "cached row " << o;
    }
  }
}

// Lists on with serial_nm_next from a range of `left` rows starting at `pos`
// whose first batch (of `got` rows, at `at` in rows) the caller has made, and
// checks every batch against the slice of the whole listing.
void expect_range_rest(Serial& s, Rows& rows, const Rows& ref, unsigned long long pos, unsigned long long left,
                       unsigned batch, const std::vector<GroupShape>& groups, const Sels& sels, int block) {
  // Each call before the end must deliver at least one row, so at most `left` calls have rows and
  // one more returns 0. The bound turns a listing that never ends into a failure instead of a
  // hang.
  const unsigned long long calls = left + 1;
  for (int call = 0;; ++call) {
    ASSERT_LE(static_cast<unsigned long long>(call), calls);
    SCOPED_TRACE("batch " + std::to_string(call) + " at row " + std::to_string(pos));
    // The copy is needed to prove that a short batch, or a call past the end, leaves the other
    // rows alone.
    const Rows before = rows;
    const int got = s.serial_nm_next(rows);
    // Once the range is used up, a call returns 0 and keeps the rows, and so does a repeated call.
    // An empty range arrives here on the first pass.
    if (left == 0) {
      EXPECT_EQ(got, 0);
      EXPECT_EQ(rows, before);
      EXPECT_EQ(s.serial_nm_next(rows), 0);
      return;
    }
    // A batch size of 0 asks for the whole rest of the range in one call.
    const unsigned long long want = batch == 0 ? left : std::min<unsigned long long>(batch, left);
    ASSERT_EQ(static_cast<unsigned long long>(got), want);
    // Only a lower bound, because the vector may still have more rows from an earlier, larger
    // batch.
    ASSERT_GE(rows.size(), want);
    for (std::size_t i = 0; i < want; ++i) ASSERT_EQ(rows[i], ref[pos + i]) << "row " << i;
    for (std::size_t i = want; i < before.size(); ++i) ASSERT_EQ(rows[i], before[i]) << "row " << i << " behind";
    expect_caches(s, groups, sels, block);
    // A failed ASSERT in expect_caches leaves only that function, so the loop has to stop itself.
    if (::testing::Test::HasFatalFailure()) return;
    pos += want;
    left -= want;
  }
}

// Half-open: `first` is listed, `last` is not. A range with last <= first is empty.
struct Range {
  unsigned long long first;
  unsigned long long last;
};

// Ranges at the start, inside, at the end, past the end, empty and inverted.
std::vector<Range> ranges_for(unsigned long long t) {
  // With the smallest product used here, t = 18, the computed entries are [9, 10), [6, 12), [2,
  // 16), [17, 23) and the open ranges from 17, 18 and 21. The subtractions are unsigned, so t must
  // be at least 2.
  return {{0, kEnd},          {0, t},     {0, 1},        {1, kEnd},      {t / 2, t / 2 + 1},
          {t / 3, 2 * t / 3}, {2, t - 2}, {t - 1, kEnd}, {t - 1, t + 5}, {t, kEnd},
          {t + 3, kEnd},      {5, 5},     {7, 3}};
}

struct Shape {
  const char* name;
  std::vector<GroupShape> groups;
};

// Batch 0 lists everything in one call. Block 0 makes each group a single block, and expect_caches
// then checks nothing.
struct Sizes {
  unsigned batch;
  int block;
};

// kBegin sets the range in the fields before the listing begins. The other ways seek from
// different states of a listing, and the rows must be the same however the range was reached.
enum class Way { kBegin, kSeekAtOnce, kSeekMidway, kSeekWhenComplete, kSeekTwice };

const char* way_name(Way w) {
  switch (w) {
    case Way::kBegin:
      return "begin with the range";
    case Way::kSeekAtOnce:
      return "seek right after begin";
    case Way::kSeekMidway:
      return "seek midway through the listing";
    case Way::kSeekWhenComplete:
      return "seek after the listing completed";
    case Way::kSeekTwice:
      return "seek, one batch, seek again";
  }
  return "?";
}

TEST(SerialRange, SlicesOfTheWholeListing) {
  const Shape shapes[] = {
      {"P(4,2) C(5,3) P(3,3)", {{4, 2, P}, {5, 3, C}, {3, 3, P}}},
      {"C(4,2) P(3,1)", {{4, 2, C}, {3, 1, P}}},
      {"m = 0 between", {{3, 2, P}, {4, 0, C}, {3, 2, C}}},
      {"single combination group", {{6, 3, C}}},
      {"P(4,3) C(5,2)", {{4, 3, P}, {5, 2, C}}},
  };
  // A batch of 1000 is larger than the biggest product of the table, 12 x 10 x 6 = 720 rows, so it
  // covers a listing that is complete after its first batch.
  const Sizes sizes[] = {{1, 1}, {3, 2}, {7, 3}, {0, 2}, {1000, 4}, {4, 0}};
  for (const Shape& shape : shapes) {
    SCOPED_TRACE(shape.name);
    // Only configured, never begun: it supplies the elements from which the reference rows are
    // built.
    Serial probe;
    configure(probe, shape.groups, element_name);
    const Sels sels = reference_selections(shape.groups);
    const Rows ref = product_ref::product(probe.vec_groups, sels);
    const unsigned long long t = ref.size();
    for (const Sizes& sz : sizes) {
      SCOPED_TRACE("batch " + std::to_string(sz.batch) + ", block " + std::to_string(sz.block));
      for (const Range& r : ranges_for(t)) {
        SCOPED_TRACE("range [" + std::to_string(r.first) + ", " + std::to_string(r.last) + ")");
        const unsigned long long end = std::min(r.last, t);
        // The comparison comes first because the subtraction would wrap for a range that starts
        // past its end. For t = 18, [17, 23) leaves 1 row, while [21, kEnd) and [7, 3) leave none.
        const unsigned long long left = r.first < end ? end - r.first : 0;
        for (Way way : {Way::kBegin, Way::kSeekAtOnce, Way::kSeekMidway, Way::kSeekWhenComplete, Way::kSeekTwice}) {
          SCOPED_TRACE(way_name(way));
          Serial s;
          configure(s, shape.groups, element_name);
          s.serial_batch = sz.batch;
          s.group_block = sz.block;
          Rows rows;
          if (way == Way::kBegin) {
            s.serial_first = r.first;
            s.serial_last = r.last;
            // The return value is the total of the whole product, not the length of the range.
            ASSERT_EQ(s.serial_nm_begin(rows), t);
            const unsigned long long first = sz.batch == 0 ? left : std::min<unsigned long long>(sz.batch, left);
            ASSERT_EQ(rows.size(), first);
            for (std::size_t i = 0; i < first; ++i) ASSERT_EQ(rows[i], ref[r.first + i]) << "row " << i;
            expect_caches(s, shape.groups, sels, sz.block);
            // Begin has already delivered the first batch, so the rest starts behind it. After a
            // seek, below, the full range is still to come.
            expect_range_rest(s, rows, ref, r.first + first, left - first, sz.batch, shape.groups, sels, sz.block);
            continue;
          }
          // The listing is drained from the middle to the end, so the later seek must replace this
          // start and may have to go back before it.
          if (way == Way::kSeekWhenComplete) s.serial_first = t / 2;  // a range of its own first
          ASSERT_EQ(s.serial_nm_begin(rows), t);
          // With batch 0 or 1000 the product is already complete here and both calls return 0, so
          // the seek then starts from a finished listing.
          if (way == Way::kSeekMidway) {
            s.serial_nm_next(rows);
            s.serial_nm_next(rows);
          }
          if (way == Way::kSeekWhenComplete) {
            while (s.serial_nm_next(rows) > 0) {
            }
          }
          if (way == Way::kSeekTwice) {
            // Mirrors the start to the other end of the product, so that the second seek moves
            // backward as well as forward. For t = 18 a start of 6 gives 11 and a start of 21
            // gives 14; the remainder keeps the subtraction from wrapping.
            ASSERT_TRUE(s.serial_nm_seek(t - 1 - r.first % t, kEnd));
            s.serial_nm_next(rows);
          }
          // A seek accepts empty, inverted and out-of-range bounds too; such a range simply has no
          // rows. The rows themselves are only made by the next serial_nm_next.
          ASSERT_TRUE(s.serial_nm_seek(r.first, r.last));
          // The fields keep the bounds as passed, not clipped to the total.
          EXPECT_EQ(s.serial_first, r.first);
          EXPECT_EQ(s.serial_last, r.last);
          expect_range_rest(s, rows, ref, r.first, left, sz.batch, shape.groups, sels, sz.block);
          if (HasFatalFailure()) return;
        }
      }
    }
  }
}

// A seek to a range of larger batches than the vector has makes room for them;
// without a seek a short vector still gets only the rows it has.
TEST(SerialRange, SeekToLargerBatchesGrowsTheRows) {
  Serial s;
  configure(s, {{4, 2, P}, {3, 2, C}}, element_name);  // 36 rows
  s.serial_batch = 8;
  s.group_block = 5;
  // The range [0, 3) cuts the first batch to 3 rows although serial_batch is 8, which leaves the
  // vector shorter than a full batch.
  s.serial_last = 3;
  const Rows ref = product_ref::product(s.vec_groups, reference_selections({{4, 2, P}, {3, 2, C}}));
  Rows rows;
  ASSERT_EQ(s.serial_nm_begin(rows), 36u);
  ASSERT_EQ(rows.size(), 3u);
  // The range ends at row 3, so nothing follows although the product has 33 more rows.
  EXPECT_EQ(s.serial_nm_next(rows), 0);
  ASSERT_TRUE(s.serial_nm_seek(20, kEnd));
  ASSERT_EQ(s.serial_nm_next(rows), 8);
  ASSERT_EQ(rows.size(), 8u);
  for (std::size_t i = 0; i < 8; ++i) EXPECT_EQ(rows[i], ref[20 + i]);
  ASSERT_EQ(s.serial_nm_next(rows), 8);
  // The range [20, 36) is exactly two batches of 8. The second covers rows 28 to 35 and ends on
  // the last row of the product.
  EXPECT_EQ(rows[7], ref[35]);
  EXPECT_EQ(s.serial_nm_next(rows), 0);
}

TEST(SerialRange, SeekRefusalsChangeNothing) {
  // Configured but never begun: a seek has no listing to move, so it returns false, must not store
  // its bounds in the fields, and must not make a later serial_nm_next list anything.
  Serial never;
  configure(never, {{4, 2, P}}, element_name);
  EXPECT_FALSE(never.serial_nm_seek(0, kEnd));
  EXPECT_FALSE(never.serial_nm_seek(3, 5));
  EXPECT_EQ(never.serial_count, 0);
  EXPECT_EQ(never.serial_first, 0u);
  EXPECT_EQ(never.serial_last, kEnd);
  EXPECT_TRUE(never.for_state.vec_init.empty());
  Rows rows;
  EXPECT_EQ(never.serial_nm_next(rows), 0);
  EXPECT_TRUE(rows.empty());
}

// --- one row by its number, and the number of a row ---

TEST(SerialRow, EveryRowAndItsNumberOnSmallProducts) {
  const Shape shapes[] = {
      {"P(4,2) C(5,3) P(3,3)", {{4, 2, P}, {5, 3, C}, {3, 3, P}}},
      {"m = 0 and empty groups", {{0, 0, P}, {3, 2, C}, {4, 0, P}, {3, 1, P}}},
      {"negative m counts as 0", {{3, -1, C}, {4, 3, P}}},
      {"single group", {{5, 5, C}}},
  };
  for (const Shape& shape : shapes) {
    SCOPED_TRACE(shape.name);
    IntSerial s;
    configure(s, shape.groups, element_index);
    const Sels sels = reference_selections(shape.groups);
    const std::vector<std::vector<int>> ref = product_ref::product(s.vec_groups, sels);
    unsigned long long count = 0;
    ASSERT_TRUE(s.serial_nm_count(&count));
    ASSERT_EQ(count, ref.size());
    // Count, row and rank work from the configuration alone, so they must answer the same before a
    // listing and in the middle of one.
    for (bool begun : {false, true}) {
      SCOPED_TRACE(begun ? "begun" : "not begun");
      if (begun) {
        std::vector<std::vector<int>> rows;
        s.serial_batch = 5;
        s.serial_nm_begin(rows);
      }
      for (unsigned long long k = 0; k < count; ++k) {
        // Nine stale elements are more than the widest row here, 2 + 3 + 3 = 8, so the comparison
        // also shows that the row is cut to its exact width.
        std::vector<int> row{-1, -2, -3, -4, -5, -6, -7, -8, -9};
        ASSERT_TRUE(s.serial_nm_row(k, row)) << k;
        ASSERT_EQ(row, ref[k]) << "row " << k;
        // The row's elements are the indices: cut it into the groups' selections.
        std::vector<Sel> selections;
        std::size_t at = 0;
        for (const GroupShape& gs : shape.groups) {
          // A negative m takes no elements. Its group still gets an empty selection, because
          // serial_nm_rank expects one selection for each group.
          const std::size_t m = static_cast<std::size_t>(std::max(gs.m, 0));
          selections.emplace_back(row.begin() + static_cast<std::ptrdiff_t>(at),
                                  row.begin() + static_cast<std::ptrdiff_t>(at + m));
          at += m;
        }
        // Starts at a value that no row number here reaches, so an output that was not written
        // cannot pass.
        unsigned long long back = kEnd;
        ASSERT_TRUE(s.serial_nm_rank(selections, &back));
        ASSERT_EQ(back, k);
      }
      std::vector<int> row{7};
      // The first number past the end, the one after it and the largest value are refused, and the
      // row keeps its old contents.
      for (unsigned long long k : {count, count + 1, kEnd}) {
        EXPECT_FALSE(s.serial_nm_row(k, row)) << k;
        EXPECT_EQ(row, std::vector<int>{7});
      }
    }
  }
}

// Round trips at the start, middle and end of large products, and a range
// begun there lists the rows serial_nm_row gives.
TEST(SerialRow, LargeRoundTrips) {
  const Shape shapes[] = {
      {"C(64,32)", {{64, 32, C}}},
      {"P(20,10)", {{20, 10, P}}},
      {"P(5,4) P(5,4) P(5,4) P(10,6)", {{5, 4, P}, {5, 4, P}, {5, 4, P}, {10, 6, P}}},
  };
  for (const Shape& shape : shapes) {
    SCOPED_TRACE(shape.name);
    IntSerial s;
    configure(s, shape.groups, element_index);
    unsigned long long count = 0;
    ASSERT_TRUE(s.serial_nm_count(&count));
    // At count - 2 and count - 1 the three-row range begun below is cut off by the end of the
    // product.
    for (unsigned long long k : {0ULL, 1ULL, count / 2, count - 2, count - 1}) {
      SCOPED_TRACE("row " + std::to_string(k));
      std::vector<int> row;
      ASSERT_TRUE(s.serial_nm_row(k, row));
      std::vector<Sel> selections;
      std::size_t at = 0;
      for (const GroupShape& gs : shape.groups) {
        selections.emplace_back(row.begin() + static_cast<std::ptrdiff_t>(at),
                                row.begin() + static_cast<std::ptrdiff_t>(at) + gs.m);
        at += static_cast<std::size_t>(gs.m);
      }
      unsigned long long back = 0;
      ASSERT_TRUE(s.serial_nm_rank(selections, &back));
      EXPECT_EQ(back, k);

      // Starting in the middle of C(64,32) means about 9e17 rows lie before the range, so begin
      // can only finish if it gets there without walking through them.
      IntSerial ranged;
      configure(ranged, shape.groups, element_index);
      ranged.serial_first = k;
      ranged.serial_last = k + 3;
      ranged.serial_batch = 2;
      ranged.group_block = 1000;
      std::vector<std::vector<int>> rows;
      ASSERT_EQ(ranged.serial_nm_begin(rows), count);
      std::vector<std::vector<int>> listed = rows;
      // Begin has made up to 2 of at most 3 rows, so no more than one is left and it stands in
      // rows[0].
      if (ranged.serial_nm_next(rows) > 0) listed.push_back(rows[0]);
      EXPECT_EQ(ranged.serial_nm_next(rows), 0);
      ASSERT_EQ(listed.size(), std::min(3ULL, count - k));
      for (std::size_t i = 0; i < listed.size(); ++i) {
        ASSERT_TRUE(s.serial_nm_row(k + i, row));
        EXPECT_EQ(listed[i], row) << "row " << k + i;
      }
    }
  }
  // The heavy product against the brute-force product at a few rows.
  const std::vector<GroupShape> heavy = {{5, 4, P}, {5, 4, P}, {5, 4, P}, {10, 6, P}};
  IntSerial s;
  configure(s, heavy, element_index);
  // Each group has at most 151200 selections, so these lists stay small although the product has
  // 261273600000 rows. row_at then picks single rows without building the product.
  const Sels sels = reference_selections(heavy);
  // 151199 is the last row before the third group moves, 151200 the first after it. 123456789 is
  // tuple (0, 6, 96, 77589), since 123456789 = 816 * 151200 + 77589 and 816 = 6 * 120 + 96. The
  // last number is the last row.
  for (unsigned long long k : {0ULL, 151199ULL, 151200ULL, 123456789ULL, 261273599999ULL}) {
    std::vector<int> row;
    ASSERT_TRUE(s.serial_nm_row(k, row));
    EXPECT_EQ(row, product_ref::row_at(s.vec_groups, sels, k)) << "row " << k;
  }
}

TEST(SerialRow, Refusals) {
  IntSerial s;
  configure(s, {{4, 2, P}, {4, 2, C}}, element_index);  // 12 x 6
  unsigned long long k = 99;
  const std::vector<std::vector<Sel>> not_rows = {
      {{0, 1}},                  // one group short
      {{0, 1}, {0, 1}, {0, 1}},  // one group too many
      {{0}, {0, 1}},             // a selection too short
      {{0, 1, 2}, {0, 1}},       // a selection too long
      {{1, 1}, {0, 1}},          // repeated index in a permutation
      {{0, 4}, {0, 1}},          // index = n
      {{0, 1}, {2, 1}},          // a combination not ascending
      {{0, 1}, {1, 1}},          // repeated index in a combination
  };
  for (const std::vector<Sel>& sel : not_rows) {
    EXPECT_FALSE(s.serial_nm_rank(sel, &k)) << testing::PrintToString(sel);
  }
  EXPECT_EQ(k, 99u);

  // Groups whose own counts do not fit in 64 bits refuse everything.
  for (const GroupShape& big : {GroupShape{70, 35, C}, GroupShape{30, 20, P}}) {
    IntSerial b;
    configure(b, {{3, 1, P}, big}, element_index);
    std::vector<int> row{5};
    unsigned long long count = 99;
    EXPECT_FALSE(b.serial_nm_count(&count));
    EXPECT_FALSE(b.serial_nm_row(0, row));
    Sel first(static_cast<std::size_t>(big.m));
    for (std::size_t i = 0; i < first.size(); ++i) first[i] = static_cast<unsigned short>(i);
    EXPECT_FALSE(b.serial_nm_rank({{0}, first}, &count));
    EXPECT_EQ(count, 99u);
    EXPECT_EQ(row, std::vector<int>{5});
  }

  // A product past 2^64 of groups that fit: rows and numbers below 2^64 are
  // exact, a number past it is refused, and so is the count.
  IntSerial wide;
  configure(wide, {{20, 10, P}, {20, 10, P}}, element_index);
  unsigned long long count = 99;
  EXPECT_FALSE(wide.serial_nm_count(&count));
  std::vector<int> row;
  ASSERT_TRUE(wide.serial_nm_row(kEnd, row));
  unsigned long long back = 0;
  std::vector<Sel> sel = {Sel(row.begin(), row.begin() + 10), Sel(row.begin() + 10, row.end())};
  ASSERT_TRUE(wide.serial_nm_rank(sel, &back));
  EXPECT_EQ(back, kEnd);
  const Sel last0 = {19, 18, 17, 16, 15, 14, 13, 12, 11, 10};
  EXPECT_FALSE(wide.serial_nm_rank({last0, last0}, &back));
  EXPECT_EQ(back, kEnd);

  // Configurations serial_nm_begin refuses.
  struct Bad {
    const char* why;
    std::vector<GroupShape> groups;
  };
  const Bad bad[] = {
      {"no group", {}},
      {"m > n", {{3, 4, P}}},
      {"m > n, combination", {{3, 4, C}}},
      {"unknown kind", {{3, 1, NM_CALC::internal::kKindCount}}},
  };
  for (const Bad& c : bad) {
    IntSerial b;
    configure(b, c.groups, element_index);
    EXPECT_FALSE(b.serial_nm_count(&count)) << c.why;
    EXPECT_FALSE(b.serial_nm_row(0, row)) << c.why;
  }
  IntSerial mismatch;
  configure(mismatch, {{3, 1, P}, {3, 1, C}}, element_index);
  mismatch.group_m.pop_back();
  EXPECT_FALSE(mismatch.serial_nm_count(&count));
  EXPECT_FALSE(mismatch.serial_nm_rank({{0}}, &count));
}

}  // namespace
