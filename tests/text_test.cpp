#include "nmcalc/text.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "lines_reference.h"
#include "nmcalc/nmcalc.h"
#include "nmcalc/wide.h"

namespace {

struct Shape {
  const char* name;
  std::vector<NM_CALC::text_group> groups;
};

// Element lengths differ inside a group, so entries and lines vary in length.
std::vector<std::string> elements(char letter, int n) {
  std::vector<std::string> out;
  for (int j = 0; j < n; ++j)
    out.push_back(std::string(1, letter) + std::string(static_cast<std::size_t>(j % 3), '~') + std::to_string(j));
  return out;
}

NM_CALC::text_group P(int n, int m, char letter) { return {true, m, elements(letter, n)}; }
NM_CALC::text_group C(int n, int m, char letter) { return {false, m, elements(letter, n)}; }
NM_CALC::text_group digits() { return {false, 1, {"0", "1", "2", "3", "4", "5", "6", "7", "8", "9"}}; }

std::vector<Shape> shapes() {
  // Each shape is small enough to list whole: mixed has P(4,2) * C(5,3) * P(5,3) = 12 * 10 * 60 =
  // 7200 rows and zero_m_groups 12 * 6 = 72. A group with m = 0 has one selection and adds no
  // element, so only_zero_m is a single row.
  return {
      {"mask", {digits(), digits(), digits(), digits()}},
      {"one_permutation_group", {P(6, 4, 'a')}},
      {"one_combination_group", {C(9, 4, 'a')}},
      {"whole_permutation", {P(5, 5, 'a')}},
      {"mixed", {P(4, 2, 'a'), C(5, 3, 'b'), P(5, 3, 'c')}},
      {"zero_m_groups", {C(3, 0, 'a'), P(4, 2, 'b'), P(0, 0, 'c'), C(4, 2, 'd'), P(2, 0, 'e')}},
      {"only_zero_m", {P(3, 0, 'a'), C(0, 0, 'b')}},
      {"large_last_group", {C(3, 1, 'a'), P(8, 5, 'b')}},
      {"large_first_group", {P(8, 5, 'a'), C(3, 2, 'b')}},
      // Prefixes of 27 to 72 bytes, as the line's leading groups move.
      {"long_prefixes",
       {NM_CALC::text_group{false, 2, {std::string(30, 'p') + "1", std::string(25, 'q'), "r", std::string(40, 's')}},
        C(5, 2, 'z')}},
  };
}

using lines_ref::line_starts;

std::string reference(const std::vector<NM_CALC::text_group>& groups, const std::string& sep) {
  return lines_ref::listing(groups, sep);
}

// Rows [first, last) through text_list, chunk bytes of text per sink call.
std::string listed(const NM_CALC::text_lister& l, unsigned long long first, unsigned long long last, int threads,
                   std::size_t chunk, bool overlap = false, bool sink_copies = false) {
  std::string out;
  unsigned long long rows = 0;
  // The sink writes out and rows without a lock, so this helper counts on text_list making its
  // sink calls one at a time, in row order, at each thread count.
  const unsigned long long got = NM_CALC::text_list(
      l, first, last,
      [&](const char* data, std::size_t size, unsigned long long n) {
        out.append(data, size);
        rows += n;
        return true;
      },
      threads, chunk, overlap, sink_copies);
  EXPECT_EQ(got, rows);
  return out;
}

class TextLister : public testing::TestWithParam<std::size_t> {};  // the block size in bytes

TEST_P(TextLister, ListsWhatTheLibraryListsFromEveryEdge) {
  for (const std::string sep : {" ", "", ", "}) {
    for (const Shape& shape : shapes()) {
      SCOPED_TRACE(std::string(shape.name) + " separator '" + sep + "'");
      NM_CALC::text_lister l;
      std::string why;
      ASSERT_TRUE(l.configure(shape.groups, sep, "\n", &why, GetParam())) << why;
      const std::string want = reference(shape.groups, sep);
      // line_starts yields one entry more than there are lines, the last being the end of the
      // text, so line r with its newline spans at[r] to at[r + 1] and total is the size less one.
      const std::vector<std::size_t> at = line_starts(want);
      const unsigned long long total = at.size() - 1;
      unsigned long long count = 0;
      ASSERT_TRUE(l.count(&count));
      ASSERT_EQ(count, total);
      for (std::size_t r = 0; r < total; ++r) ASSERT_LE(at[r + 1] - at[r], l.max_line());

      EXPECT_EQ(listed(l, 0, ~0ULL, 1, 1 << 20), want);
      EXPECT_EQ(listed(l, 0, ~0ULL, 3, 64), want);         // chunks of a line or two
      EXPECT_EQ(listed(l, 0, ~0ULL, 1, 200, true), want);  // built on one thread, sunk on another
      EXPECT_EQ(listed(l, 0, ~0ULL, 2, 64, false, true), want);
      EXPECT_EQ(listed(l, 0, ~0ULL, 3, 64, false, true), want);
      // Starts and ends at the edges of the product and of the groups.
      std::mt19937_64 rng(total);
      std::vector<unsigned long long> edges{0, 1, total / 2, total - 1, total};
      for (int i = 0; i < 6; ++i) edges.push_back(rng() % (total + 1));
      for (unsigned long long a : edges) {
        for (unsigned long long b : {a, a + 1, a + 7, total - 1, total, total + 5}) {
          // total - 1 falls below a when a is total, and such a reversed range is left out; b
          // equal to a stays in and must list nothing.
          if (b < a) continue;
          // Expected text is cut from want with b clipped to the count: in the 72 row shape, a =
          // 71 and b = 78 give e = 72 and one line.
          const unsigned long long e = b < total ? b : total;
          const std::string part = a < e ? want.substr(at[a], at[e] - at[a]) : std::string();
          ASSERT_EQ(listed(l, a, b, 1, 1), part) << "rows " << a << " to " << b;
          ASSERT_EQ(listed(l, a, b, 2, 997), part) << "rows " << a << " to " << b << ", two threads";
        }
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(BlockBytes, TextLister,
                         testing::Values(std::size_t{8} << 20, std::size_t{1}, std::size_t{40}));

TEST(TextLister, WriteStopsAtTheBufferAndAtTheRowLimit) {
  NM_CALC::text_lister l;
  std::string why;
  ASSERT_TRUE(l.configure({P(4, 2, 'a'), C(4, 2, 'b')}, "-", "\n", &why));
  const std::string want = reference({P(4, 2, 'a'), C(4, 2, 'b')}, "-");
  // The buffer holds slack bytes beyond the capacity told to write: the calls pass the size
  // without slack, and that spare room has to exist behind it.
  std::vector<char> buf(l.max_line() * 3 + NM_CALC::text_lister::slack);
  std::string got;
  unsigned long long rows = 0;
  // Room for at most three lines per call, two rows asked each time.
  while (!l.finished()) {
    const std::size_t n = l.write(buf.data(), l.max_line() * 3, 2, &rows);
    // At least one row per call is what makes the loop end: 12 * 6 = 72 rows at up to two a call
    // take 36 calls or more.
    ASSERT_GT(rows, 0U);
    ASSERT_LE(rows, 2U);
    got.append(buf.data(), n);
  }
  EXPECT_EQ(got, want);
  // At the end write returns 0 bytes and also resets rows, which still held the last call's count.
  EXPECT_EQ(l.write(buf.data(), buf.size() - NM_CALC::text_lister::slack, 5, &rows), 0U);
  EXPECT_EQ(rows, 0U);
  // A buffer shorter than a line takes nothing.
  ASSERT_TRUE(l.seek(0));
  // The first line uses elements 0 and 1 of each group and is shorter than the longest one, which
  // holds the two tildes of element 2. It is still held back: the fit is judged by max_line, not
  // by the line at hand.
  EXPECT_EQ(l.write(buf.data(), l.max_line() - 1, 5, &rows), 0U);
  EXPECT_EQ(rows, 0U);
}

TEST(TextLister, RefusesGroupsItCannotList) {
  struct Case {
    const char* name;
    NM_CALC::text_group group;
    const char* message;
  };
  const std::vector<Case> cases = {
      {"m above n", P(3, 4, 'a'), "group 1 takes 4 of 3 elements"},
      {"combination m above n", C(2, 3, 'a'), "group 1 takes 3 of 2 elements"},
      {"negative m", P(3, -1, 'a'), "group 1 takes -1 of 3 elements"},
      {"too many elements", C(65537, 1, 'a'), "group 1 has more than 65536 elements"},
      {"count past 64 bits", P(30, 20, 'a'), "group 1 has more selections than 64 bits count"},
  };
  for (const Case& c : cases) {
    NM_CALC::text_lister l;
    std::string why;
    EXPECT_FALSE(l.configure({digits(), c.group}, " ", "\n", &why)) << c.name;
    // The refused group comes second, after digits(), so position 6 of the table's text, the 1 of
    // "group 1", becomes 2. This pins that messages count groups from 1.
    EXPECT_EQ(why, std::string(c.message).replace(6, 1, "2")) << c.name;
  }
}

// The first selections of C(n, m) as text, through the enumerator.
std::vector<std::string> first_combinations(const NM_CALC::text_group& g, int count) {
  // A fresh state starts cnm at the first selection, and count limits the block. The loop reads
  // block[i] without looking at cnm's result, so g needs at least count selections.
  NM_CALC::tag_NM_State st;
  std::vector<std::vector<unsigned short>> block;
  NM_CALC::cnm(static_cast<int>(g.elements.size()), g.m, block, &st, count);
  std::vector<std::string> out;
  for (int i = 0; i < count; ++i) {
    std::string t;
    for (unsigned short e : block[static_cast<std::size_t>(i)]) t += g.elements[e];
    out.push_back(t);
  }
  return out;
}

TEST(TextLister, ProductPastSixtyFourBitsListsWithoutACount) {
  // C(60,30) = 118264581564861424 selections: two such groups pass 2^64.
  const unsigned long long c6030 = 118264581564861424ULL;
  const std::vector<NM_CALC::text_group> groups = {C(60, 30, 'a'), C(60, 30, 'b'), digits()};
  NM_CALC::text_lister l;
  std::string why;
  ASSERT_TRUE(l.configure(groups, "", "\n", &why)) << why;
  unsigned long long count = 0;
  EXPECT_FALSE(l.count(&count));
  const std::vector<std::string> a = first_combinations(groups[0], 6);
  const std::vector<std::string> b = first_combinations(groups[1], 3);
  std::string want;
  // The last group moves fastest: rows 0 to 29 keep the first group at a[0] while the second steps
  // through b[0] to b[2], each with digits 0 to 9.
  for (int q = 0; q < 3; ++q) {
    for (int d = 0; d < 10; ++d) want += a[0] + b[static_cast<std::size_t>(q)] + std::to_string(d) + "\n";
  }
  EXPECT_EQ(listed(l, 0, 30, 1, 1 << 20), want);
  EXPECT_EQ(listed(l, 0, 30, 3, 100), want);
  // Each step of the first group is worth 10 * c6030 rows and each step of the second 10, so this
  // row holds a[5], b[2] and digit 3. The number is about 5.9e18 and still fits 64 bits.
  const unsigned long long k = 10 * c6030 * 5 + 10 * 2 + 3;
  EXPECT_EQ(listed(l, k, k + 1, 1, 1 << 20), a[5] + b[2] + "3\n");
  // The last row that 64 bits number: its digit is 2^64 - 1 mod 10.
  const std::string last = listed(l, ~0ULL - 1, ~0ULL, 1, 1 << 20);
  // The range is half open, so it holds the single row 2^64 - 2 = 18446744073709551614, and the
  // digit group reads 4.
  ASSERT_GE(last.size(), 2U);
  EXPECT_EQ(last.find('\n'), last.size() - 1);
  EXPECT_EQ(last.substr(last.size() - 2), "4\n");
}

// Rows [first, last) through text_list128, and the lines product128::unrank
// makes of the same row numbers: a second, independent path to each row.
std::string listed128(const NM_CALC::text_lister& l, NM_CALC::row128 first, NM_CALC::row128 last, int threads,
                      std::size_t chunk) {
  std::string out;
  NM_CALC::row128 rows = 0;
  const NM_CALC::row128 got = NM_CALC::text_list128(
      l, first, last,
      [&](const char* data, std::size_t size, unsigned long long n) {
        out.append(data, size);
        rows += n;
        return true;
      },
      threads, chunk);
  EXPECT_TRUE(got == rows);
  return out;
}

std::string unranked(const std::vector<NM_CALC::text_group>& groups, NM_CALC::row128 first, NM_CALC::row128 last) {
  std::vector<NM_CALC::group128> shape;
  for (const NM_CALC::text_group& g : groups) shape.push_back({static_cast<int>(g.elements.size()), g.m, !g.ordered});
  NM_CALC::product128 p;
  EXPECT_TRUE(p.assign(shape));
  std::vector<unsigned short> idx(static_cast<std::size_t>(p.width()));
  std::string out;
  // Elements are joined with nothing between them, so the result compares only with a lister whose
  // separator is empty. Rows at or past the count are dropped, as the lister does.
  for (NM_CALC::row128 k = first; k < last && k < p.count(); ++k) {
    p.unrank(k, idx.data());
    std::size_t at = 0;
    for (const NM_CALC::text_group& g : groups) {
      for (int j = 0; j < g.m; ++j) out += g.elements[idx[at++]];
    }
    out += "\n";
  }
  return out;
}

TEST(TextList128, RowsPastTwoToTheSixtyFourMatchTheirUnrank) {
  // P(26,10) twice: 3.7e26 rows, each group within 64 bits; the last two merge into one table.
  const std::vector<NM_CALC::text_group> groups = {P(26, 10, 'a'), P(26, 10, 'b'), C(5, 2, 'c'), digits()};
  NM_CALC::text_lister l;
  std::string why;
  ASSERT_TRUE(l.configure(groups, "", "\n", &why)) << why;
  NM_CALC::row128 count = 0;
  unsigned long long count64 = 0;
  ASSERT_TRUE(l.count128(&count));
  EXPECT_FALSE(l.count(&count64));
  NM_CALC::row128 p2610 = 1;
  for (int i = 17; i <= 26; ++i) p2610 *= static_cast<NM_CALC::row128>(i);
  EXPECT_TRUE(count == p2610 * p2610 * 10 * 10);
  const NM_CALC::row128 two64 = NM_CALC::row128{1} << 64;
  for (const NM_CALC::row128 at : {two64 - 3, two64, two64 + 1, NM_CALC::row128{1} << 80, count - 250}) {
    const std::string want = unranked(groups, at, at + 250);
    SCOPED_TRACE(NM_CALC::row128_text(at));
    EXPECT_EQ(listed128(l, at, at + 250, 1, 1 << 20), want);
    EXPECT_EQ(listed128(l, at, at + 250, 3, 300), want);  // many chunks, some crossing the group edges
  }
  EXPECT_EQ(listed128(l, count - 250, count + 7, 1, 300), unranked(groups, count - 250, count)) << "to the end";
  // More chunks than 64 bits number (a span at a time); a sink that stops ends it.
  for (const int threads : {1, 3}) {
    std::string out;
    int calls = 0;
    const NM_CALC::row128 got = NM_CALC::text_list128(
        l, 0, count,
        [&](const char* data, std::size_t size, unsigned long long) {
          if (++calls == 5) return false;  // takes none of these
          out.append(data, size);
          return true;
        },
        threads, 100);
    EXPECT_EQ(calls, 5);
    // got counts the rows of the four accepted chunks, so the text must be the rows from 0 up to
    // got and hold nothing of the refused fifth.
    EXPECT_EQ(out, unranked(groups, 0, got)) << threads;
  }
  // Below 2^64 both names list the same; past the count nothing.
  EXPECT_EQ(listed128(l, 12345, 13000, 2, 500), listed(l, 12345, 13000, 2, 500));
  EXPECT_EQ(listed128(l, count, ~NM_CALC::row128{0}, 2, 500), "");
  NM_CALC::text_lister copy = l;
  EXPECT_FALSE(copy.seek128(count));
  EXPECT_TRUE(copy.seek128(count - 1));
}

TEST(TextList, SinkThatStopsEndsTheListingOnEveryThreadCount) {
  NM_CALC::text_lister l;
  std::string why;
  ASSERT_TRUE(l.configure({digits(), digits(), digits(), digits()}, "", "\n", &why));
  for (int threads : {1, 2, 5}) {
    int calls = 0;
    const unsigned long long rows = NM_CALC::text_list(
        l, 0, ~0ULL, [&](const char*, std::size_t, unsigned long long) { return ++calls < 3; }, threads, 50);
    EXPECT_EQ(calls, 3) << threads;
    // Chunks are filled by max_line: four digits and a newline make 5 bytes, so a max_line of 5
    // puts 10 rows in 50 bytes and two accepted chunks make 20.
    EXPECT_EQ(rows, 2 * (50 / l.max_line())) << threads;  // the third chunk was refused
  }
  // An exception that leaves a thread's own function ends the process, so the sink's has to be
  // carried over to the caller.
  EXPECT_THROW(NM_CALC::text_list(
                   l, 0, ~0ULL,
                   [](const char*, std::size_t, unsigned long long) -> bool { throw std::runtime_error("x"); }, 4, 50),
               std::runtime_error);
}

// A sink slower than the building: threads wait for their turn asleep, are
// kept from taking chunks, and must all still be woken at the end.
TEST(TextList, SlowSinkGetsEveryLineInOrder) {
  NM_CALC::text_lister l;
  std::string why;
  ASSERT_TRUE(l.configure({digits(), digits(), digits()}, "", "\n", &why));
  const std::string want = reference({digits(), digits(), digits()}, "");
  for (int threads : {1, 2, 6}) {
    std::string out;
    const unsigned long long rows = NM_CALC::text_list(
        l, 0, ~0ULL,
        [&](const char* data, std::size_t size, unsigned long long) {
          // The text is 1000 lines of 4 bytes. The sink sleeps 3 ms a call for the first half and
          // 50 microseconds after it, so waiting threads meet both a long wait and a sudden
          // speed-up.
          std::this_thread::sleep_for(std::chrono::microseconds(out.size() < 2000 ? 3000 : 50));
          out.append(data, size);
          return true;
        },
        threads, 40, true);
    EXPECT_EQ(rows, 1000U) << threads;
    EXPECT_EQ(out, want) << threads;
  }
}

}  // namespace

// Groups whose elements all have one length: their fastest positions are
// written a run at a time from a table, whose runs these shapes cross.
std::vector<std::string> same_length(const std::string& base, int n) {
  std::vector<std::string> out;
  for (int j = 0; j < n; ++j) out.push_back(base + static_cast<char>('a' + j % 26) + static_cast<char>('A' + j / 26));
  return out;
}

TEST(TextLister, RunsOfTheFastestPositionsListWhatTheLibraryLists) {
  const std::vector<std::string> one_byte = {"0", "1", "2", "3", "4", "5", "6", "7"};
  const std::vector<std::string> greek = {"\xce\xb1", "\xce\xb2", "\xce\xb3", "\xce\xb4", "\xce\xb5"};
  struct Case {
    const char* name;
    std::vector<NM_CALC::text_group> groups;
    const char* sep;
  };
  const std::vector<Case> cases = {
      {"whole permutation, 5040-row runs", {{true, 8, one_byte}}, ""},
      {"permutation, part of the elements", {{true, 5, one_byte}}, ","},
      {"two-byte elements over two tables", {{true, 4, same_length("", 12)}}, " "},
      {"three tables", {{true, 2, same_length("", 20)}}, ", "},
      {"four tables", {{true, 2, same_length("x", 20)}}, "|"},
      {"multi-byte elements and separator", {{true, 5, greek}}, "\xc2\xb7"},
      {"tuples", {{true, 6, {"ab", "cd", "ef", "gh"}, "T"}}, "-"},
      {"after a prefix that moves", {C(4, 2, 'a'), {true, 4, same_length("q", 7)}}, " "},
      {"tuples after a prefix", {P(3, 2, 'b'), {true, 5, one_byte, "T"}}, ""},
      // Trailing groups merged into one table, written whole with the prefix.
      {"mask after two positions", {digits(), digits(), digits(), digits(), digits(), digits()}, ""},
      {"mask of letters", {C(3, 1, 'a'), {false, 1, same_length("", 30)}, {false, 1, same_length("", 30)}}, ", "},
      {"prefix of changing length", {C(5, 1, 'a'), digits(), digits()}, "-"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NM_CALC::text_lister l;
    std::string why;
    ASSERT_TRUE(l.configure(c.groups, c.sep, "\n", &why)) << why;
    const std::string want = reference(c.groups, c.sep);
    const std::vector<std::size_t> at = line_starts(want);
    const unsigned long long total = at.size() - 1;
    EXPECT_EQ(listed(l, 0, ~0ULL, 1, 1 << 20), want);
    EXPECT_EQ(listed(l, 0, ~0ULL, 3, 997, false, true), want);
    // Starts and ends inside runs and on their edges (runs of 5040 rows and
    // of fewer), one call of a few lines to many runs.
    std::mt19937_64 rng(total);
    std::vector<unsigned long long> edges{0, 1, 5039, 5040, 5041, total - 1};
    for (int i = 0; i < 5; ++i) edges.push_back(rng() % total);
    for (unsigned long long a : edges) {
      if (a >= total) continue;
      for (unsigned long long b : {a + 1, a + 13, a + 6000, total}) {
        const unsigned long long e = b < total ? b : total;
        const std::string part = want.substr(at[a], at[e] - at[a]);
        ASSERT_EQ(listed(l, a, b, 1, 61), part) << "rows " << a << " to " << b;
        ASSERT_EQ(listed(l, a, b, 2, 4096), part) << "rows " << a << " to " << b << ", two threads";
      }
    }
  }
}
