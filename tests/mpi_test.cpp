// mpi_serial_for_each under mpirun: every rank runs these tests together.
#include "nmcalc/mpi.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "lines_reference.h"

namespace {

using Serial = NM_CALC::nmserial<std::string>;

// Valid only between the MPI_Init and MPI_Finalize calls in main, as are all the tests that use
// MPI_COMM_WORLD.
int world_rank() {
  int r = 0;
  MPI_Comm_rank(MPI_COMM_WORLD, &r);
  return r;
}

int world_size() {
  int n = 1;
  MPI_Comm_size(MPI_COMM_WORLD, &n);
  return n;
}

// The three factors are P(3,2) = 6, C(5,2) = 10 and P(4,3) = 24. No element occurs in two groups,
// so a line with its groups swapped cannot match the right one.
Serial mixed_product() {
  Serial s;
  s.vec_groups = {{"a", "bb", "c"}, {"0", "1", "2", "3", "4"}, {"x", "y", "z", "w"}};
  s.group_m = {2, 2, 3};
  s.group_type = {Serial::FUNC_PNM, Serial::FUNC_CNM, Serial::FUNC_PNM};
  return s;  // 6 * 10 * 24 = 1440 rows
}

// The rows as lines, from the library's own batch listing.
std::vector<std::string> reference_rows(const Serial& s) {
  // Only the order flag, m and the elements are passed on, so listing() picks between P and C by
  // the flag. A group of some other type would be listed as C, which is why the test of the other
  // kinds builds its own reference.
  std::vector<NM_CALC::text_group> groups;
  for (std::size_t g = 0; g < s.vec_groups.size(); ++g) {
    groups.push_back({s.group_type[g] == Serial::FUNC_PNM, s.group_m[g], s.vec_groups[g]});
  }
  const std::string text = lines_ref::listing(groups, " ");
  std::vector<std::string> rows;
  std::size_t at = 0;
  // Each row ends with a line end, so nothing is left over after the last one: "a\nb\n" gives "a"
  // and "b", and an empty text gives no rows.
  for (std::size_t nl; (nl = text.find('\n', at)) != std::string::npos; at = nl + 1)
    rows.push_back(text.substr(at, nl - at));
  return rows;
}

// One call's range and division of work. The range is half open, and last may lie past the product
// or before first.
struct edge_case {
  unsigned long long first;
  unsigned long long last;
  unsigned long long chunk;
  int threads;
};

TEST(MpiSerialForEach, EveryRowOnceAcrossRanksWithItsElements) {
  const Serial s = mixed_product();
  const std::vector<std::string> want = reference_rows(s);
  const unsigned long long total = want.size();
  ASSERT_EQ(total, 1440U);
  // With 1440 rows, chunks of 7 leave a last chunk of 5, and the 1425 rows from 13 to 1438 leave
  // 17 after 22 chunks of 64. The ranges from total on and from 20 to 10 are empty, and 1 << 20
  // exceeds the whole product.
  const std::vector<edge_case> cases = {
      {0, total, 7, 1},     {0, total, 1, 2},       {0, ~0ULL, 100, 3},
      {5, 6, 3, 1},         {13, total - 2, 64, 2}, {total - 1, total, 1, 1},
      {total, ~0ULL, 5, 2}, {20, 10, 5, 1},         {0, total, 1 << 20, 4},
  };
  for (const edge_case& c : cases) {
    SCOPED_TRACE("rows " + std::to_string(c.first) + " to " + std::to_string(c.last) + ", chunks of " +
                 std::to_string(c.chunk) + ", " + std::to_string(c.threads) + " threads");
    std::vector<int> seen(total, 0);
    // The visitor runs on up to c.threads threads of this rank, which share wrong and seen. Each
    // line is built before the lock is taken, so only the comparison and the counting are
    // serialized.
    std::mutex mu;
    unsigned long long wrong = 0;
    const unsigned long long mine = NM_CALC::mpi_serial_for_each(
        s, c.first, c.last,
        [&](unsigned long long k, const auto& row) {
          std::string line;
          for (auto it = row.begin(); it != row.end(); ++it) line += (it == row.begin() ? "" : " ") + *it;
          std::lock_guard<std::mutex> lock(mu);
          // The bound is tested first, so want[k] is not read past its end. Mismatches are counted
          // and checked after the call, because an ASSERT in here would return from the visitor
          // only.
          if (k >= total || line != want[k]) ++wrong;
          if (k < total) ++seen[k];
        },
        MPI_COMM_WORLD, c.threads, c.chunk);
    // This must stay an EXPECT: wrong is this rank's own count, and a fatal failure would take one
    // rank out of the test while the others wait in MPI_Allreduce.
    EXPECT_EQ(wrong, 0U);
    std::vector<int> all(total, 0);
    // Adds the visit counts entry by entry, so a row visited by two ranks shows up as 2 and a lost
    // one as 0. Every rank gets the same sums, so the ASSERT below fails on all of them together
    // and none is left waiting in the next collective call.
    MPI_Allreduce(seen.data(), all.data(), static_cast<int>(total), MPI_INT, MPI_SUM, MPI_COMM_WORLD);
    const unsigned long long end = c.last < total ? c.last : total;
    for (unsigned long long k = 0; k < total; ++k) {
      ASSERT_EQ(all[k], k >= c.first && k < end ? 1 : 0) << "row " << k;
    }
    const unsigned long long sum = NM_CALC::mpi_count_sum(mine, MPI_COMM_WORLD);
    // The comparison guards the unsigned subtraction: for rows 20 to 10 the difference would wrap
    // instead of giving 0.
    EXPECT_EQ(sum, end > c.first ? end - c.first : 0);
  }
}

// R, T, MP and MC across ranks: every row once, as nmserial lists it.
TEST(MpiSerialForEach, TheOtherKindsAcrossRanks) {
  Serial s;
  s.vec_groups = {{"m", "i", "s", "s", "i"}, {"x", "y"}, {"k", "k", "j"}, {"0", "1"}};
  s.group_m = {4, 3, 2, 2};
  s.group_type = {Serial::FUNC_MPNM, Serial::FUNC_RNM, Serial::FUNC_MCNM, Serial::FUNC_TNM};
  // Listing changes the batch size and runs on this copy, so s goes to the call under test as
  // configured above.
  Serial lister = s;
  std::vector<std::vector<std::string>> rows;
  std::vector<std::string> want;
  // Takes only the first got entries of rows, the number the listing call reported, since the
  // buffer is used again for each batch.
  auto keep = [&](int got) {
    for (int r = 0; r < got; ++r) {
      std::string line;
      for (const std::string& e : rows[static_cast<std::size_t>(r)]) line += (line.empty() ? "" : " ") + e;
      want.push_back(line);
    }
  };
  lister.serial_batch = 64;
  lister.serial_nm_begin(rows);
  keep(static_cast<int>(rows.size()));
  for (int got; (got = lister.serial_nm_next(rows)) > 0;) keep(got);
  const unsigned long long total = want.size();
  // Leaving one of the five out fixes it, so MP has as many rows as full arrangements: 5!/(2!2!) =
  // 30. R takes 3 of x, y with repeats in 4 ways, MC has k k and k j, and T has 2 * 2 = 4, for 960
  // rows in all.
  ASSERT_EQ(total, 30u * 4 * 2 * 4);  // MP of m,i,s,s,i taking 4: 30
  std::vector<int> seen(total, 0);
  std::mutex mu;
  unsigned long long wrong = 0;
  const unsigned long long mine = NM_CALC::mpi_serial_for_each(
      s, 0, ~0ULL,
      [&](unsigned long long k, const auto& row) {
        std::string line;
        for (auto it = row.begin(); it != row.end(); ++it) line += (it == row.begin() ? "" : " ") + *it;
        std::lock_guard<std::mutex> lock(mu);
        if (k >= total || line != want[k]) ++wrong;
        if (k < total) ++seen[k];
      },
      MPI_COMM_WORLD, 2, 5);
  EXPECT_EQ(wrong, 0U);
  std::vector<int> all(total, 0);
  MPI_Allreduce(seen.data(), all.data(), static_cast<int>(total), MPI_INT, MPI_SUM, MPI_COMM_WORLD);
  for (unsigned long long k = 0; k < total; ++k) ASSERT_EQ(all[k], 1) << "row " << k;
  EXPECT_EQ(NM_CALC::mpi_count_sum(mine, MPI_COMM_WORLD), total);
}

TEST(MpiSerialForEach, ChunksGoToSeveralRanks) {
  int size = 1;
  MPI_Comm_size(MPI_COMM_WORLD, &size);
  // The size is the same on every rank, so they all skip together and none enters a collective
  // call alone.
  if (size < 2) GTEST_SKIP() << "one rank";
  const Serial s = mixed_product();
  // Small chunks and a visitor slow enough that no one rank drains the counter alone.
  const unsigned long long mine = NM_CALC::mpi_serial_for_each(
      s, 0, ~0ULL, [](unsigned long long, const auto&) { std::this_thread::sleep_for(std::chrono::microseconds(50)); },
      MPI_COMM_WORLD, 1, 8);
  // Each rank adds 1 if it visited anything, so the sum is the number of ranks that got work. The
  // 1440 rows make 180 chunks of 8, each sleeping at least 0.4 ms.
  int busy = mine > 0 ? 1 : 0;
  int ranks_busy = 0;
  MPI_Allreduce(&busy, &ranks_busy, 1, MPI_INT, MPI_SUM, MPI_COMM_WORLD);
  EXPECT_EQ(ranks_busy, size);
  EXPECT_EQ(NM_CALC::mpi_count_sum(mine, MPI_COMM_WORLD), 1440U);
}

// A configuration serial_for_each refuses is refused on every rank, also when
// the range is so small that one rank alone would take it, and when only one
// rank's configuration is at fault.
TEST(MpiSerialForEach, RefusedConfigurationThrowsOnEveryRank) {
  const int rank = world_rank();
  int size = 1;
  MPI_Comm_size(MPI_COMM_WORLD, &size);
  // One fault, applied by edit to a fresh mixed_product. When bad_rank names a rank, the others
  // keep a valid product and must throw the same exception type all the same.
  struct refused {
    const char* name;
    std::function<void(Serial&)> edit;
    bool overflow;
    int bad_rank;  // -1: every rank
  };
  const std::vector<refused> cases = {
      {"m > n", [](Serial& s) { s.group_m[0] = 4; }, false, -1},
      {"no group", [](Serial& s) { s = Serial(); }, false, -1},
      {"unknown kind",
       [](Serial& s) { s.group_type[1] = static_cast<Serial::enum_function>(NM_CALC::internal::kKindCount); }, false,
       -1},
      {"sizes differ", [](Serial& s) { s.group_m.push_back(1); }, false, -1},
      {"2^64 rows or more",
       [](Serial& s) {
         // 20! is about 2.4e18 and fits 64 bits, so each group is fine alone and only the product
         // of the two overflows.
         std::vector<std::string> twenty;
         for (int i = 0; i < 20; ++i) twenty.push_back(std::to_string(i));
         s.vec_groups = {twenty, twenty};
         s.group_m = {20, 20};
         s.group_type = {Serial::FUNC_PNM, Serial::FUNC_PNM};
       },
       true, -1},
      {"m > n on rank 0 only", [](Serial& s) { s.group_m[0] = 4; }, false, 0},
      {"m > n on the last rank only", [](Serial& s) { s.group_m[0] = 4; }, false, size - 1},
  };
  for (const refused& c : cases) {
    for (const unsigned long long last : {1ULL, ~0ULL}) {
      SCOPED_TRACE(std::string(c.name) + ", rows 0 to " + std::to_string(last));
      Serial s = mixed_product();
      if (c.bad_rank < 0 || c.bad_rank == rank) c.edit(s);
      unsigned long long visited = 0;
      auto visit = [&](unsigned long long, const auto&) { ++visited; };
      if (c.overflow) {
        EXPECT_THROW(NM_CALC::mpi_serial_for_each(s, 0, last, visit, MPI_COMM_WORLD, 2, 1), std::overflow_error);
      } else {
        EXPECT_THROW(NM_CALC::mpi_serial_for_each(s, 0, last, visit, MPI_COMM_WORLD, 2, 1), std::invalid_argument);
      }
      EXPECT_EQ(visited, 0U);
    }
  }
  // The ranks still work together afterwards.
  EXPECT_EQ(NM_CALC::mpi_count_sum(1, MPI_COMM_WORLD), static_cast<unsigned long long>(size));
}

// --- 128-bit row numbers ---

using NM_CALC::row128;

// P(26,10) x C(26,3) ahead of mixed_product's groups: 7.2e19 rows, past 2^64.
Serial wide_product() {
  const Serial mixed = mixed_product();
  Serial s;
  std::vector<std::string> letters;
  for (char c = 'A'; c <= 'Z'; ++c) letters.emplace_back(1, c);
  s.vec_groups = {letters, letters};
  s.group_m = {10, 3};
  s.group_type = {Serial::FUNC_PNM, Serial::FUNC_CNM};
  for (std::size_t g = 0; g < mixed.vec_groups.size(); ++g) {
    s.vec_groups.push_back(mixed.vec_groups[g]);
    s.group_m.push_back(mixed.group_m[g]);
    s.group_type.push_back(mixed.group_type[g]);
  }
  return s;
}

TEST(MpiSerialForEach128, EveryRowOnceAcrossRanksPast2To64) {
  const Serial s = wide_product();
  NM_CALC::product128 p;
  ASSERT_TRUE(p.assign(s));
  const row128 total = p.count();
  // Row number 2^64, the first that 64 bits cannot hold. The cases below cross it, start beyond
  // it, or run to the end of the product.
  const row128 k64 = row128{1} << 64;
  ASSERT_GT(total, k64);
  struct wide_case {
    row128 first;
    row128 last;
    unsigned long long chunk;
    int threads;
  };
  // The first two straddle 2^64 with 700 rows below and 740 from it on. The third is 5 rows in a
  // single chunk, the fifth is cut to the last 600 rows, and the last is empty.
  const std::vector<wide_case> cases = {
      {k64 - 700, k64 + 740, 7, 1},       {k64 - 700, k64 + 740, 1, 2},     {k64 - 3, k64 + 2, 100, 3},
      {k64 + 99, k64 + 1539, 1 << 20, 4}, {total - 600, ~row128{0}, 64, 2}, {total, ~row128{0}, 5, 1},
  };
  for (const wide_case& c : cases) {
    SCOPED_TRACE("rows " + NM_CALC::row128_text(c.first) + " to " + NM_CALC::row128_text(c.last) + ", chunks of " +
                 std::to_string(c.chunk) + ", " + std::to_string(c.threads) + " threads");
    const row128 end = c.last < total ? c.last : total;
    const std::size_t count = end > c.first ? static_cast<std::size_t>(end - c.first) : 0;
    std::vector<std::string> want(count);
    std::vector<std::string> row;
    // The rows before these are far too many to list, so the expected lines are fetched by row
    // number, one at a time.
    for (std::size_t i = 0; i < count; ++i) {
      ASSERT_TRUE(p.row(s.vec_groups, c.first + i, row));
      for (const std::string& e : row) want[i] += (want[i].empty() ? "" : " ") + e;
    }
    std::vector<int> seen(count + 1, 0);  // the last entry: rows outside the range
    std::mutex mu;
    unsigned long long wrong = 0;
    const row128 mine = NM_CALC::mpi_serial_for_each128(
        s, c.first, c.last,
        [&](row128 k, const auto& got) {
          std::string line;
          for (auto it = got.begin(); it != got.end(); ++it) line += (it == got.begin() ? "" : " ") + *it;
          std::lock_guard<std::mutex> lock(mu);
          // The test of k against c.first comes first because the unsigned difference would wrap
          // for a smaller k. Rows outside go to the extra last entry, which must sum to 0 and also
          // keeps the buffers non-empty for an empty range.
          const bool inside = k >= c.first && k - c.first < count;
          if (!inside || line != want[static_cast<std::size_t>(k - c.first)]) ++wrong;
          ++seen[inside ? static_cast<std::size_t>(k - c.first) : count];
        },
        MPI_COMM_WORLD, c.threads, c.chunk);
    EXPECT_EQ(wrong, 0U);
    std::vector<int> all(count + 1, 0);
    MPI_Allreduce(seen.data(), all.data(), static_cast<int>(count + 1), MPI_INT, MPI_SUM, MPI_COMM_WORLD);
    for (std::size_t i = 0; i <= count; ++i) ASSERT_EQ(all[i], i < count ? 1 : 0) << "offset " << i;
    EXPECT_EQ(NM_CALC::mpi_count_sum128(mine, MPI_COMM_WORLD), row128{count});
  }
  // Sums past 2^64.
  EXPECT_EQ(NM_CALC::mpi_count_sum128(k64 + 1, MPI_COMM_WORLD), (k64 + 1) * static_cast<unsigned>(world_size()));
}

TEST(MpiSerialForEach128, RefusedConfigurationThrowsOnEveryRank) {
  const int rank = world_rank();
  const int size = world_size();
  // Replaces the whole product with equal groups, each taking m of n numbered elements.
  auto twenties = [](Serial& s, int groups, bool combination, int n, int m) {
    std::vector<std::string> elems;
    for (int i = 0; i < n; ++i) elems.push_back(std::to_string(i));
    s.vec_groups.assign(static_cast<std::size_t>(groups), elems);
    s.group_m.assign(static_cast<std::size_t>(groups), m);
    s.group_type.assign(static_cast<std::size_t>(groups), combination ? Serial::FUNC_CNM : Serial::FUNC_PNM);
  };
  struct refused {
    const char* name;
    std::function<void(Serial&)> edit;
    bool overflow;
    int bad_rank;  // -1: every rank
  };
  // P(26,10) is about 1.9e13 and its cube about 7.2e39, past 2^128 at 3.4e38. C(68,34) is about
  // 2.8e19: far below 2^128, yet refused because a single group's count must stay under 2^64.
  const std::vector<refused> cases = {
      {"2^128 rows or more", [&](Serial& s) { twenties(s, 3, false, 26, 10); }, true, -1},
      {"a group of 2^64 selections", [&](Serial& s) { twenties(s, 1, true, 68, 34); }, true, -1},
      {"2^128 rows on the last rank only", [&](Serial& s) { twenties(s, 3, false, 26, 10); }, true, size - 1},
      {"m > n on rank 0 only",
       [](Serial& s) {
         // Taking 11 of 26 is still valid; the refusal comes from taking 27 of 26 in the second
         // group.
         s.group_m[0] = 11;
         s.group_m[1] = 27;
       },
       false, 0},
  };
  for (const refused& c : cases) {
    SCOPED_TRACE(c.name);
    Serial s = wide_product();
    if (c.bad_rank < 0 || c.bad_rank == rank) c.edit(s);
    unsigned long long visited = 0;
    auto visit = [&](row128, const auto&) { ++visited; };
    // Rows 2^64 to 2^64 + 9 exist in the unedited product, so a rank with a valid configuration
    // would have rows to visit if the refusal did not reach it.
    const row128 far = row128{1} << 64;
    if (c.overflow) {
      EXPECT_THROW(NM_CALC::mpi_serial_for_each128(s, far, far + 10, visit, MPI_COMM_WORLD, 2, 1), std::overflow_error);
    } else {
      EXPECT_THROW(NM_CALC::mpi_serial_for_each128(s, far, far + 10, visit, MPI_COMM_WORLD, 2, 1),
                   std::invalid_argument);
    }
    EXPECT_EQ(visited, 0U);
  }
  EXPECT_EQ(NM_CALC::mpi_count_sum128(1, MPI_COMM_WORLD), row128{static_cast<unsigned>(size)});
}

}  // namespace

int main(int argc, char** argv) {
  // Must come before world_rank() below and before any test.
  MPI_Init(&argc, &argv);
  testing::InitGoogleTest(&argc, argv);
  // One report is enough; every rank's failures still set its exit status.
  if (world_rank() != 0) {
    // Release hands the default printer over to the caller, and the unique_ptr deletes it at the
    // end of this block.
    testing::TestEventListeners& l = testing::UnitTest::GetInstance()->listeners();
    std::unique_ptr<testing::TestEventListener> quiet(l.Release(l.default_result_printer()));
  }
  // The result is kept so that MPI_Finalize still runs, after the last test's collective calls,
  // before the status is returned.
  const int rc = RUN_ALL_TESTS();
  MPI_Finalize();
  return rc;
}
