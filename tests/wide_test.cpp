// 128-bit counts, random access, samples and the shuffled order, against the
// Python oracle's table (wide_oracle.py), the 64-bit functions where counts
// fit, nmserial, and brute force over small shapes.
#include "nmcalc/wide.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "nmcalc/internal/row_numbers.h"
#include "nmcalc/nmcalc.h"
#include "nmcalc/rank.h"
#include "product_reference.h"
#include "wide_cases.inc"

namespace {

using NM_CALC::group128;
using NM_CALC::product128;
using NM_CALC::row128;

// A text that does not parse records a failure with the text but does not stop the test; the
// caller goes on with whatever v then holds, which starts at 0. Table values pass through here, so
// a bad entry shows up as a parse failure before the comparisons that use it.
row128 num(const std::string& text) {
  row128 v = 0;
  EXPECT_TRUE(NM_CALC::row128_parse(text.c_str(), &v)) << text;
  return v;
}
std::string str(row128 v) { return NM_CALC::row128_text(v); }

// Pieces of zero length are dropped, so doubled, leading or trailing separators add no entries,
// and an empty text gives an empty list. The tuple shape "F" relies on this: nothing follows the
// letter, so it gets no radices.
std::vector<std::string> words(const std::string& text, char sep = ' ') {
  std::vector<std::string> out;
  std::stringstream in(text);
  std::string w;
  while (std::getline(in, w, sep)) {
    if (!w.empty()) out.push_back(w);
  }
  return out;
}

// "P30.20 C2.1x3 R40.30 MP2-1-3.4" as the oracle writes shapes: P and C
// groups by hand (through group128_of too with by_kind), the other kinds
// through group128_of (MP and MC with the copies of each element). Empty:
// group128_of refused a group.
std::vector<group128> parse_shape(const std::string& shape, bool by_kind = false) {
  std::vector<group128> groups;
  for (std::string w : words(shape)) {
    int times = 1;
    const std::size_t x = w.find('x');
    // A repeat count is cut off first, so the rest sees a single group: "C2.1x3" leaves times = 3
    // and w = "C2.1", and the group is added three times at the end of the loop.
    if (x != std::string::npos) {
      times = std::stoi(w.substr(x + 1));
      w = w.substr(0, x);
    }
    const std::size_t dot = w.find('.');
    // The length of the kind's name: two letters for MP and MC, one for the others. It also
    // decides below whether the text before the dot is a list of copies or a plain n.
    const std::size_t at = w[0] == 'M' ? 2 : 1;
    const int m = std::stoi(w.substr(dot + 1));
    group128 g;
    // A group built by hand carries only n, m and the combination flag and has no sgroup yet.
    // Tests that need the kind's operations read them from p.groups() after assign, or ask for
    // by_kind.
    if (!by_kind && (w[0] == 'P' || w[0] == 'C')) {
      g = group128{std::stoi(w.substr(1, dot - 1)), m, w[0] == 'C'};
    } else {
      std::vector<unsigned short> classes;
      // For MP and MC n does two jobs: in the loop it is the next class number, afterwards the
      // number of elements. "MP2-1-3.4" gives classes 0 0 1 2 2 2, so n ends as 6 with m = 4.
      std::size_t n = 0;
      if (at == 2) {
        for (const std::string& copies : words(w.substr(2, dot - 2), '-')) {
          classes.insert(classes.end(), static_cast<std::size_t>(std::stoi(copies)), static_cast<unsigned short>(n++));
        }
        n = classes.size();
      } else {
        n = static_cast<std::size_t>(std::stoi(w.substr(1, dot - 1)));
      }
      const int kind = NM_CALC::internal::kind_number(w.substr(0, at).c_str());
      // One refused group empties the whole result, groups already read included. Callers
      // therefore take an empty vector as a refusal and not as a product of no groups.
      if (!NM_CALC::group128_of(kind, n, m, classes, &g)) return {};
    }
    groups.insert(groups.end(), static_cast<std::size_t>(times), g);
  }
  return groups;
}

// True for the groups the free pnm and cnm functions can take. A group without an sgroup was built
// by hand and so is P or C; otherwise the comparison relies on those two kinds coming first in the
// enumeration.
bool plain(const group128& g) { return !g.sgroup || g.sgroup->what <= NM_CALC::internal::kind::combination; }

std::vector<unsigned short> indices(const std::string& text) {
  std::vector<unsigned short> out;
  for (const std::string& w : words(text)) out.push_back(static_cast<unsigned short>(std::stoi(w)));
  return out;
}

TEST(WideText, RoundTripsAndRefusals) {
  const row128 top = ~row128{0};
  EXPECT_EQ(str(top), "340282366920938463463374607431768211455");
  EXPECT_EQ(num(str(top)), top);
  EXPECT_EQ(str(0), "0");
  EXPECT_EQ(num("000123"), row128{123});
  EXPECT_EQ(str(row128{1} << 64), "18446744073709551616");
  // The value 7 is there to be preserved: after all the refused texts, null among them, v must
  // still be 7. The second text is 2^128, one more than the largest value, so a parser that
  // wrapped around would accept it as 0.
  row128 v = 7;
  for (const char* bad : {"", "340282366920938463463374607431768211456", "999999999999999999999999999999999999999",
                          "-1", "+1", " 1", "1 ", "12a"}) {
    EXPECT_FALSE(NM_CALC::row128_parse(bad, &v)) << bad;
  }
  EXPECT_FALSE(NM_CALC::row128_parse(nullptr, &v));
  EXPECT_EQ(v, row128{7});
}

TEST(WideCount, OracleTable) {
  for (const CountCase& c : kCountCases) {
    SCOPED_TRACE(c.shape);
    const std::vector<group128> groups = parse_shape(c.shape);
    product128 p;
    // An empty count in the table marks a shape that must be refused, either when one of its
    // groups is built or when the product is assigned.
    const bool fits = *c.count != '\0';
    ASSERT_EQ(!groups.empty() && p.assign(groups), fits);
    if (fits) {
      EXPECT_EQ(str(p.count()), c.count);
    }
    if (groups.size() == 1 && plain(groups[0])) {
      row128 one = 0;
      const group128 g = groups[0];
      // A single P or C group has to get the same verdict from the free function as from the
      // product, refusals included, and the same count where there is one.
      EXPECT_EQ(g.combination ? NM_CALC::cnm_count128(g.n, g.m, &one) : NM_CALC::pnm_count128(g.n, g.m, &one), fits);
      if (fits) {
        EXPECT_EQ(one, p.count());
      }
    }
  }
}

// Where a count fits in 64 bits, the 128-bit functions give what rank.h gives.
TEST(WideCount, AgreesWithSixtyFourBitsAndRefusesOutsideTheContract) {
  // The ranges step outside the valid shapes on purpose: n = -1, m = -1 and m = n + 1 are all
  // tried. Up to n = 70 the permutation counts cross both limits, as 21! passes 2^64 and 35!
  // passes 2^128.
  for (int n = -1; n <= 70; ++n) {
    for (int m = -1; m <= n + 1; ++m) {
      unsigned long long narrow = 0;
      row128 wide = 0;
      const bool p64 = NM_CALC::pnm_count(n, m, &narrow);
      const bool p128 = NM_CALC::pnm_count128(n, m, &wide);
      if (p64) {
        EXPECT_TRUE(p128 && wide == narrow) << "P " << n << " " << m;
      }
      if (!p128) {
        EXPECT_FALSE(p64);
      }
      const bool c64 = NM_CALC::cnm_count(n, m, &narrow);
      const bool c128 = NM_CALC::cnm_count128(n, m, &wide);
      if (c64) {
        EXPECT_TRUE(c128 && wide == narrow) << "C " << n << " " << m;
      }
      if (!c128) {
        EXPECT_FALSE(c64);
      }
    }
  }
  // Refused calls must leave the output alone, so the 5 has to survive all four. The largest n
  // accepted is 65536, which makes 65537 the first one refused.
  row128 out = 5;
  EXPECT_FALSE(NM_CALC::pnm_count128(65537, 1, &out));
  EXPECT_FALSE(NM_CALC::cnm_count128(65537, 1, &out));
  EXPECT_FALSE(NM_CALC::cnm_count128(0, 1, &out));
  EXPECT_FALSE(NM_CALC::pnm_count128(3, 4, &out));
  EXPECT_EQ(out, row128{5});
  // Asking for more elements than there are is a valid question for combinations, with the answer
  // 0, though only for n of at least 1: C(0,1) is refused above, as is P(3,4).
  ASSERT_TRUE(NM_CALC::cnm_count128(3, 4, &out));
  EXPECT_EQ(out, row128{0});
}

TEST(WideRows, OracleTableUnrankRankSeek) {
  for (const RowCase& c : kRowCases) {
    SCOPED_TRACE(std::string(c.shape) + " k=" + c.k);
    product128 p;
    ASSERT_TRUE(p.assign(parse_shape(c.shape)));
    const row128 k = num(c.k);
    // The table lists consecutive rows split by '|', the first of them row k itself. Unrank and
    // rank are checked against that one; the rows after it serve the listing checks for products
    // of a single group.
    const std::vector<std::string> rows = words(c.rows, '|');
    const std::vector<unsigned short> want = indices(rows[0]);
    std::vector<unsigned short> got(static_cast<std::size_t>(p.width()));
    ASSERT_TRUE(p.unrank(k, got.data()));
    EXPECT_EQ(got, want);
    row128 back = 0;
    ASSERT_TRUE(p.rank(want.data(), &back));
    EXPECT_EQ(str(back), c.k);
    // The count is one past the last row number, so it is the smallest number that must be
    // refused.
    EXPECT_FALSE(p.unrank(p.count(), got.data()));

    if (p.groups().size() != 1) {
      // Each group's state stands on its part of row k, as its kind lists it.
      std::vector<NM_CALC::tag_NM_State> states;
      ASSERT_TRUE(p.seek(k, states));
      // Where the current group's part of the row begins. Groups stand side by side in a row and
      // take m entries each, so the offset moves on by that group's m.
      std::size_t at = 0;
      for (std::size_t g = 0; g < states.size(); ++g) {
        const NM_CALC::internal::selection_group& sh = *p.groups()[g].sgroup;
        std::vector<std::vector<unsigned short>> block;
        // A limit of 1 asks the enumerator for just the row the state stands on, which shows that
        // seek placed this group without listing any further.
        ASSERT_EQ(sh.ops->begin(sh, block, &states[g], 1), 1);
        EXPECT_TRUE(std::equal(block[0].begin(), block[0].end(), want.begin() + static_cast<std::ptrdiff_t>(at)));
        at += static_cast<std::size_t>(sh.m);
      }
      continue;
    }
    // One group: its kind's seek lists on from k.
    const group128 g = p.groups()[0];
    const NM_CALC::internal::selection_group& gs = *g.sgroup;
    NM_CALC::tag_NM_State st;
    // A state left by seek128 lists row k first, not the one after it. That is why the whole list
    // of rows from the table, row k included, is compared with the block.
    ASSERT_TRUE(gs.ops->seek128(gs, k, &st));
    std::vector<std::vector<unsigned short>> block;
    const int limit = static_cast<int>(rows.size());
    ASSERT_EQ(gs.ops->begin(gs, block, &st, limit), limit);
    for (int r = 0; r < limit; ++r)
      EXPECT_EQ(block[static_cast<std::size_t>(r)], indices(rows[static_cast<std::size_t>(r)]));
    EXPECT_FALSE(gs.ops->seek128(gs, p.count(), &st));
    // The other kinds have no free functions of this form, so the case is finished once their kind
    // table entries are checked.
    if (!plain(g)) continue;
    // P and C: the free functions too.
    std::vector<unsigned short> sel(static_cast<std::size_t>(g.m));
    ASSERT_TRUE(g.combination ? NM_CALC::cnm_unrank128(g.n, g.m, k, sel.data())
                              : NM_CALC::pnm_unrank128(g.n, g.m, k, sel.data()));
    EXPECT_EQ(sel, want);
    back = 0;
    ASSERT_TRUE(g.combination ? NM_CALC::cnm_rank128(g.n, g.m, want.data(), &back)
                              : NM_CALC::pnm_rank128(g.n, g.m, want.data(), &back));
    EXPECT_EQ(back, k);
    NM_CALC::tag_NM_State st2;
    ASSERT_TRUE(g.combination ? NM_CALC::cnm_seek128(g.n, g.m, k, &st2) : NM_CALC::pnm_seek128(g.n, g.m, k, &st2));
    block.clear();
    const int listed =
        g.combination ? NM_CALC::cnm(g.n, g.m, block, &st2, limit) : NM_CALC::pnm(g.n, g.m, block, &st2, limit);
    ASSERT_EQ(listed, limit);
    for (int r = 0; r < limit; ++r)
      EXPECT_EQ(block[static_cast<std::size_t>(r)], indices(rows[static_cast<std::size_t>(r)]));
    EXPECT_FALSE(g.combination ? NM_CALC::cnm_seek128(g.n, g.m, p.count(), &st2)
                               : NM_CALC::pnm_seek128(g.n, g.m, p.count(), &st2));
  }
}

TEST(WideRows, RankRefusesWhatIsNoSelection) {
  struct Shape {
    int n;
    int m;
    bool combination;
  };
  struct Case {
    Shape g;
    std::vector<unsigned short> sel;
  };
  // Each shape's count passes 2^64, so the 128-bit paths judge them.
  const Case cases[] = {
      {{30, 20, false}, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 18}},  // a repeat
      {{30, 20, false}, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 30}},  // past n
      {{100, 12, false}, {99, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 99}},
      {{131, 65, true}, std::vector<unsigned short>(65, 3)},
      {{5000, 12, true}, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 11, 10}},
      {{5000, 12, true}, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 5000}},
  };
  // Besides the marked cases, the list has a repeat between the first and last entry, a
  // combination that does not rise, one with only its last two entries swapped, and one whose last
  // index equals n. The preset 9 in k must survive each refusal.
  for (const Case& c : cases) {
    row128 k = 9;
    EXPECT_FALSE(c.g.combination ? NM_CALC::cnm_rank128(c.g.n, c.g.m, c.sel.data(), &k)
                                 : NM_CALC::pnm_rank128(c.g.n, c.g.m, c.sel.data(), &k))
        << c.g.n << " " << c.g.m;
    EXPECT_EQ(k, row128{9});
  }
}

// Every selection of small groups, beside rank.h (whose paths these counts take)
// and beside the 128-bit walks themselves, reached through a product with a
// group whose count passes 2^64.
TEST(WideRows, SmallGroupsRoundTripBesideSixtyFourBits) {
  for (int n = 0; n <= 7; ++n) {
    for (int m = 0; m <= n; ++m) {
      for (const bool comb : {false, true}) {
        const std::vector<product_ref::Selection> all = product_ref::selections(n, m, comb);
        for (std::size_t k = 0; k < all.size(); ++k) {
          // One entry more than needed, because data() of an empty vector may be null and m can be
          // 0 here. The extra entry is cut off again before the comparison.
          std::vector<unsigned short> sel(static_cast<std::size_t>(m) + 1);
          ASSERT_TRUE(comb ? NM_CALC::cnm_unrank128(n, m, k, sel.data()) : NM_CALC::pnm_unrank128(n, m, k, sel.data()));
          sel.resize(static_cast<std::size_t>(m));
          ASSERT_EQ(std::vector<int>(sel.begin(), sel.end()), all[k]) << n << " " << m << " " << k;
          row128 back = 0;
          ASSERT_TRUE(comb ? NM_CALC::cnm_rank128(n, m, sel.data(), &back)
                           : NM_CALC::pnm_rank128(n, m, sel.data(), &back));
          EXPECT_EQ(back, row128{k});
        }
        // Eight entries are enough for m up to 7. The row number passed next is the number of
        // selections, one past the last.
        unsigned short sel[8];
        EXPECT_FALSE(comb ? NM_CALC::cnm_unrank128(n, m, all.size(), sel)
                          : NM_CALC::pnm_unrank128(n, m, all.size(), sel));
      }
    }
  }
}

// Large groups whose counts pass 2^64: every path of the walks (tables, search,
// coefficient walk, narrowing divisions), each row's rank and its successor as
// the enumerator lists it from a seek.
TEST(WideRows, LargeGroupsRankUnrankAndListOn) {
  const group128 shapes[] = {{21, 21, false}, {64, 14, false},   {65, 13, false},  {300, 9, false}, {131, 60, true},
                             {140, 30, true}, {1000, 990, true}, {3000, 10, true}, {65536, 7, true}};
  for (const group128& g : shapes) {
    row128 count = 0;
    ASSERT_TRUE(g.combination ? NM_CALC::cnm_count128(g.n, g.m, &count) : NM_CALC::pnm_count128(g.n, g.m, &count));
    // Guards the purpose of the list: a shape whose count fitted in 64 bits would not put the
    // 128-bit walks to the test, so it stops the test here.
    ASSERT_GT(count >> 64, row128{0}) << g.n << " " << g.m;
    // The seed comes from the shape, so a failing trial draws the same rows again on the next run.
    NM_CALC::internal::Xoshiro256 gen(static_cast<std::uint64_t>(g.n * 100 + g.m));
    for (int trial = 0; trial < 40; ++trial) {
      // The first trial takes count - 2, whose successor is the very last row. The other draws
      // stay below count - 1 as well, so k + 1 is a valid row number in every trial.
      const row128 k = trial == 0 ? count - 2 : NM_CALC::internal::draw_below(gen, count - 1);
      std::vector<unsigned short> a(static_cast<std::size_t>(g.m));
      std::vector<unsigned short> b(a.size());
      ASSERT_TRUE(g.combination ? NM_CALC::cnm_unrank128(g.n, g.m, k, a.data())
                                : NM_CALC::pnm_unrank128(g.n, g.m, k, a.data()));
      ASSERT_TRUE(g.combination ? NM_CALC::cnm_unrank128(g.n, g.m, k + 1, b.data())
                                : NM_CALC::pnm_unrank128(g.n, g.m, k + 1, b.data()));
      row128 back = 0;
      ASSERT_TRUE(g.combination ? NM_CALC::cnm_rank128(g.n, g.m, a.data(), &back)
                                : NM_CALC::pnm_rank128(g.n, g.m, a.data(), &back));
      ASSERT_EQ(str(back), str(k)) << g.n << " " << g.m;
      NM_CALC::tag_NM_State st;
      ASSERT_TRUE(g.combination ? NM_CALC::cnm_seek128(g.n, g.m, k, &st) : NM_CALC::pnm_seek128(g.n, g.m, k, &st));
      std::vector<std::vector<unsigned short>> block;
      // Two rows from a single seek: the first must be row k, the second what unrank gives for k +
      // 1. This ties the order of the enumerator to the numbering of unrank.
      ASSERT_EQ(g.combination ? NM_CALC::cnm(g.n, g.m, block, &st, 2) : NM_CALC::pnm(g.n, g.m, block, &st, 2), 2);
      EXPECT_EQ(block[0], a);
      EXPECT_EQ(block[1], b);
    }
  }
}

// The other kinds through the kind table: groups whose counts pass 2^64
// (MC also without its table of completions), each row's rank, its successor
// as the kind's enumerator lists it from a seek, and rows that are none.
TEST(WideKinds, LargeGroupsRankUnrankAndListOn) {
  // Builds one element with 40000 copies and 70 more with one copy each, 40070 in all. Half of
  // that is 20035, the first m used; the second, 20040, lies above it.
  std::string untabled = "MC40000" + [] {
    std::string ones;
    for (int i = 0; i < 70; ++i) ones += "-1";
    return ones;
  }();
  const std::string untabled_more = untabled + ".20040";  // the walk on the complement (m above half)
  untabled += ".20035";
  struct Case {
    std::string shape;
    std::vector<unsigned short> none;  // not a selection of the group
  };
  // Each case pairs a shape with a row that rank must refuse. For the T shapes that is the value n
  // itself, one past the largest allowed, and for R65536.8 only the final step from 1 down to 0 is
  // wrong. Index 40000 is the first one after the 40000 copies of the first element, so it has a
  // single copy.
  const Case cases[] = {
      {"T2.64", std::vector<unsigned short>(64, 2)},
      {"T3.80", std::vector<unsigned short>(80, 3)},
      {"R40.30",
       [] {
         std::vector<unsigned short> v(30, 0);
         v[0] = 1;  // descending
         return v;
       }()},
      {"R65536.8", {0, 0, 0, 0, 0, 0, 1, 0}},
      {"MP3-3-3-3-3-3-3-3-3-3-3-3.36", std::vector<unsigned short>(36, 0)},  // 36 copies of the first
      {"MP2-2-2-2-2-2-2-2-2-2-2-2-2-2-2-2-2-2-2-2-2-2-2-2-2-2.20", std::vector<unsigned short>(20, 0)},
      {"MC2-2-2-2-2-2-2-2-2-2-2-2-2-2-2-2-2-2-2-2-2-2-2-2-2-2-2-2-2-2-2-2-2-2-2-2-2-2-2-2-2-2-2-2-2-2-2-2-2-2-2-2-2-"
       "2-2-2-2-2-2-2-2-2-2-2-2-2-2-2-2-2-2-2-2-2-2-2-2-2-2-2.80",
       std::vector<unsigned short>(80, 0)},
      {untabled, std::vector<unsigned short>(20035, 40000)},  // past the copies of the element at 40000
      {untabled_more, std::vector<unsigned short>(20040, 40000)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shape.substr(0, 24));
    const std::vector<group128> groups = parse_shape(c.shape);
    ASSERT_EQ(groups.size(), 1U);
    const NM_CALC::internal::selection_group& g = *groups[0].sgroup;
    ASSERT_GT(g.count128 >> 64, row128{0});
    // The 64-bit count field reads as all ones for these groups, so it cannot be used as their
    // number of rows; count128 has the real one.
    EXPECT_EQ(g.count, ~0ULL);
    const bool per_call = c.shape == untabled || c.shape == untabled_more;
    // The table is expected for MC groups only, and not for the two with 40070 elements. Those
    // must still pass the same checks as the others, but with 3 trials in place of 30, since their
    // rows are over 20000 entries long.
    EXPECT_EQ(g.mc_table128 != nullptr, g.what == NM_CALC::internal::kind::mc && !per_call);
    NM_CALC::internal::Xoshiro256 gen(g.count128 >> 64);
    const int trials = per_call ? 3 : 30;
    for (int trial = 0; trial < trials; ++trial) {
      const row128 k = trial == 0 ? g.count128 - 2 : NM_CALC::internal::draw_below(gen, g.count128 - 1);
      std::vector<unsigned short> a(static_cast<std::size_t>(g.m));
      std::vector<unsigned short> b(a.size());
      ASSERT_TRUE(g.ops->unrank128(g, k, a.data()));
      ASSERT_TRUE(g.ops->unrank128(g, k + 1, b.data()));
      row128 back = 0;
      ASSERT_TRUE(g.ops->rank128(g, a.data(), &back));
      ASSERT_EQ(str(back), str(k));
      NM_CALC::tag_NM_State st;
      ASSERT_TRUE(g.ops->seek128(g, k, &st));
      std::vector<std::vector<unsigned short>> block;
      ASSERT_EQ(g.ops->begin(g, block, &st, 2), 2);
      EXPECT_EQ(block[0], a);
      EXPECT_EQ(block[1], b);
    }
    std::vector<unsigned short> sel(static_cast<std::size_t>(g.m));
    EXPECT_FALSE(g.ops->unrank128(g, g.count128, sel.data()));
    NM_CALC::tag_NM_State st;
    EXPECT_FALSE(g.ops->seek128(g, g.count128, &st));
    row128 k = 9;
    EXPECT_FALSE(g.ops->rank128(g, c.none.data(), &k));
    EXPECT_EQ(k, row128{9});
  }
}

// Where counts fit in 64 bits the 128-bit functions give what the 64-bit ones
// give, on every kind: the count, every row's unrank and rank, the state a
// seek leaves (the kind table's entries, and for P, C and the tuples F the
// free functions too, a radix of 0 counted as one value as the listing does).
// The 64-bit check refuses past 2^64 - 1, the 128-bit one past 2^128 - 1.
TEST(WideKinds, SmallGroupsAsSixtyFourBitsAndTheRefusals) {
  using NM_CALC::internal::refusal;
  // The list favours the edges: no elements, nothing taken, everything taken, a single value. In
  // the F shapes the numbers are radices, and a 0 counts as one value, so "F3-0-2" has 3 * 1 * 2 =
  // 6 rows.
  const std::vector<std::string> shapes = {"P4.2",    "P5.0",      "P1.1",      "P0.0",     "C5.3",      "C4.4",
                                           "C3.0",    "R3.4",      "R1.3",      "R4.0",     "T3.3",      "T1.5",
                                           "T0.2",    "MP2-1-3.4", "MP1-1-1.3", "MP3.2",    "MC2-1-3.4", "MC1-1-1.2",
                                           "MC2-2.4", "F3-0-2",    "F0",        "F4-1-0-3", "F",         "F2-3-0-0-2"};
  for (const std::string& shape : shapes) {
    SCOPED_TRACE(shape);
    // Tuples are checked through the free functions alone and leave the loop here; parse_shape has
    // no form for them.
    if (shape[0] == 'F') {
      std::vector<unsigned long long> radix;
      for (const std::string& r : words(shape.substr(1), '-')) radix.push_back(std::stoull(r));
      const std::vector<row128> radix128(radix.begin(), radix.end());
      const int count = static_cast<int>(radix.size());
      unsigned long long narrow = 0;
      row128 wide = 0;
      ASSERT_TRUE(NM_CALC::fnm_count(radix.data(), count, &narrow));
      ASSERT_TRUE(NM_CALC::fnm_count128(radix128.data(), count, &wide));
      EXPECT_EQ(wide, row128{narrow});
      std::vector<unsigned long long> d64(radix.size());
      std::vector<row128> d128(radix.size());
      for (unsigned long long k = 0; k < narrow; ++k) {
        ASSERT_TRUE(NM_CALC::fnm_unrank(radix.data(), count, k, d64.data()));
        ASSERT_TRUE(NM_CALC::fnm_unrank128(radix128.data(), count, k, d128.data()));
        EXPECT_TRUE(std::equal(d64.begin(), d64.end(), d128.begin())) << k;
        row128 back = 0;
        ASSERT_TRUE(NM_CALC::fnm_rank128(radix128.data(), count, d128.data(), &back));
        EXPECT_EQ(back, row128{k});
      }
      EXPECT_FALSE(NM_CALC::fnm_unrank128(radix128.data(), count, wide, d128.data()));
      continue;
    }
    // With by_kind set, P and C groups are built through the kind table too, so an sgroup is there
    // for all the shapes from here on.
    const std::vector<group128> groups = parse_shape(shape, true);
    ASSERT_EQ(groups.size(), 1U);
    const NM_CALC::internal::selection_group& g = *groups[0].sgroup;
    const int kind = static_cast<int>(g.what);
    unsigned long long narrow_count = 0;
    // Three sources of the count must agree: the 64-bit operation, the count128 field stored in
    // the group, and the 128-bit operation run anew.
    ASSERT_TRUE(g.ops->count(g, &narrow_count));
    EXPECT_EQ(g.count128, row128{narrow_count});
    row128 counted = 0;
    ASSERT_TRUE(g.ops->count128(g, &counted));
    EXPECT_EQ(counted, g.count128);
    const bool plain_kind = kind <= 1;
    for (unsigned long long k = 0; k < g.count; ++k) {
      std::vector<unsigned short> narrow(static_cast<std::size_t>(g.m));
      std::vector<unsigned short> wide(narrow.size());
      ASSERT_TRUE(g.ops->unrank(g, k, narrow.data()));
      ASSERT_TRUE(g.ops->unrank128(g, k, wide.data()));
      EXPECT_EQ(wide, narrow) << k;
      row128 back = 0;
      ASSERT_TRUE(g.ops->rank128(g, wide.data(), &back));
      EXPECT_EQ(back, row128{k});
      NM_CALC::tag_NM_State s64;
      NM_CALC::tag_NM_State s128;
      // Listing resumes from the state, so states that agree in the index and used vectors, the
      // depth and the finished flag can stand in for each other whichever seek made them.
      ASSERT_TRUE(g.ops->seek(g, k, &s64));
      ASSERT_TRUE(g.ops->seek128(g, k, &s128));
      EXPECT_EQ(s128.vec_index, s64.vec_index) << k;
      EXPECT_EQ(s128.vec_used, s64.vec_used) << k;
      EXPECT_EQ(s128.depth, s64.depth) << k;
      EXPECT_EQ(s128.finished, s64.finished) << k;
      if (!plain_kind) continue;
      const bool comb = kind == 1;
      const int gn = g.n;
      const int m = g.m;
      ASSERT_TRUE(comb ? NM_CALC::cnm_unrank128(gn, m, k, wide.data()) : NM_CALC::pnm_unrank128(gn, m, k, wide.data()));
      EXPECT_EQ(wide, narrow) << k;
      ASSERT_TRUE(comb ? NM_CALC::cnm_seek128(gn, m, k, &s128) : NM_CALC::pnm_seek128(gn, m, k, &s128));
      EXPECT_EQ(s128.vec_index, s64.vec_index) << k;
      EXPECT_EQ(s128.vec_used, s64.vec_used) << k;
      EXPECT_EQ(s128.depth, s64.depth) << k;
    }
  }
  struct Refusal {
    int kind;
    std::size_t n;
    int m;
    refusal narrow;
    refusal wide;
  };
  // Kind 3 with two values has 2^m rows, so m = 63 fits in 64 bits, m = 64 and 127 need 128, and m
  // = 128 passes both. Kind 0 with m = n counts n!: 34! is about 2.95e38, just under 2^128 at
  // about 3.40e38, and 35! is past it. The last case is refused for its shape, with the same
  // reason at both widths.
  const Refusal cases[] = {
      {3, 2, 63, refusal::none, refusal::none},
      {3, 2, 64, refusal::group_past_64_bits, refusal::none},
      {3, 2, 127, refusal::group_past_64_bits, refusal::none},
      {3, 2, 128, refusal::group_past_64_bits, refusal::group_past_128_bits},
      {2, 67, 66, refusal::group_past_64_bits, refusal::group_past_128_bits},
      {0, 34, 34, refusal::group_past_64_bits, refusal::none},
      {0, 35, 35, refusal::group_past_64_bits, refusal::group_past_128_bits},
      {5, 3, 4, refusal::m_above_n, refusal::m_above_n},
  };
  for (const Refusal& c : cases) {
    NM_CALC::internal::selection_group g;
    EXPECT_EQ(NM_CALC::internal::check_group(c.kind, c.n, c.m, &g), c.narrow) << c.kind << " " << c.m;
    EXPECT_EQ(NM_CALC::internal::check_group128(c.kind, c.n, c.m, &g), c.wide) << c.kind << " " << c.m;
  }
}

TEST(WideTuples, RadicesPastSixtyFourBits) {
  const row128 big = ~std::uint64_t{0};
  const row128 radix[] = {big, big + 2};  // (2^64 - 1)(2^64 + 1) = 2^128 - 1
  row128 count = 0;
  ASSERT_TRUE(NM_CALC::fnm_count128(radix, 2, &count));
  EXPECT_EQ(count, ~row128{0});
  row128 digits[2];
  // The last tuple has the highest digit at both places, radix - 1 each: 2^64 - 2 and 2^64.
  ASSERT_TRUE(NM_CALC::fnm_unrank128(radix, 2, count - 1, digits));
  EXPECT_EQ(digits[0], big - 1);
  EXPECT_EQ(digits[1], big + 1);
  // The last digit runs fastest and its radix is 2^64 + 1, so row 2^64 is still within the first
  // run: the first digit stays 0 and the second holds 2^64, a digit that itself needs more than 64
  // bits.
  ASSERT_TRUE(NM_CALC::fnm_unrank128(radix, 2, row128{1} << 64, digits));
  EXPECT_EQ(digits[0], row128{0});
  EXPECT_EQ(digits[1], row128{1} << 64);
  row128 k = 0;
  ASSERT_TRUE(NM_CALC::fnm_rank128(radix, 2, digits, &k));
  EXPECT_EQ(k, row128{1} << 64);
  EXPECT_FALSE(NM_CALC::fnm_unrank128(radix, 2, count, digits));
  // A digit equal to its radix is one past the largest allowed, so rank has to refuse the tuple
  // instead of carrying into the next place.
  digits[1] = radix[1];
  EXPECT_FALSE(NM_CALC::fnm_rank128(radix, 2, digits, &k));
  // The product is 2^128 exactly, one more than the largest count, and would wrap to 0 if the
  // overflow went unnoticed.
  const row128 over[] = {row128{1} << 64, row128{1} << 64};
  EXPECT_FALSE(NM_CALC::fnm_count128(over, 2, &count));
  // A radix of 0 is one digit value, as in the listing and fnm_count.
  const row128 zero[] = {over[0], over[0], 0};
  // The 0 must not rescue the product: taken as a plain factor it would bring the count to 0, but
  // as one value it leaves 2^128, which does not fit.
  EXPECT_FALSE(NM_CALC::fnm_count128(zero, 3, &count));
  const row128 one_zero[] = {over[0], 0};
  ASSERT_TRUE(NM_CALC::fnm_count128(one_zero, 2, &count));
  EXPECT_EQ(count, over[0]);
  // Small radices: every tuple as fnm_unrank gives it.
  const unsigned long long small[] = {3, 1, 4};
  const row128 small128[] = {3, 1, 4};
  // The radices give 3 * 1 * 4 = 12 tuples. Row 7, for example, is 1 0 3, since 7 = 1 * 4 + 3 and
  // the middle digit can only be 0.
  for (unsigned long long t = 0; t < 12; ++t) {
    unsigned long long d64[3];
    row128 d128[3];
    ASSERT_TRUE(NM_CALC::fnm_unrank(small, 3, t, d64));
    ASSERT_TRUE(NM_CALC::fnm_unrank128(small128, 3, t, d128));
    for (int i = 0; i < 3; ++i) EXPECT_EQ(d128[i], row128{d64[i]});
  }
}

TEST(WideProduct, RowsAsNmserialListsThem) {
  NM_CALC::nmserial<std::string> s;
  s.vec_groups = {{"a", "b", "c"}, {"x", "y", "z", "w"}, {"0", "1"}};
  s.group_m = {2, 2, -1};
  s.group_type = {s.FUNC_PNM, s.FUNC_CNM, s.FUNC_PNM};
  product128 p;
  ASSERT_TRUE(p.assign(s));
  unsigned long long count = 0;
  ASSERT_TRUE(s.serial_nm_count(&count));
  ASSERT_EQ(p.count(), row128{count});
  std::vector<std::string> want;
  std::vector<std::string> got;
  for (unsigned long long k = 0; k < count; ++k) {
    ASSERT_TRUE(s.serial_nm_row(k, want));
    ASSERT_TRUE(p.row(s.vec_groups, k, got));
    EXPECT_EQ(got, want) << k;
  }
  EXPECT_FALSE(p.row(s.vec_groups, count, got));
  // The groups passed in must match the product's shape; one group of one element cannot supply
  // the three groups p was assigned.
  EXPECT_FALSE(p.row(std::vector<std::vector<std::string>>{{"a"}}, 0, got));
}

TEST(WideProduct, AssignRefusals) {
  product128 p;
  // A valid product of P(4,2) = 12 rows, two entries wide, is put in place first, so the checks
  // after the loop can tell that a refused assign leaves it as it was.
  ASSERT_TRUE(p.assign({{4, 2, false}}));
  // The refusals cover no groups at all, m above n for both kinds (C(3,4) too, though cnm_count128
  // answers 0 for a shape like it), n out of range on both sides, and counts too large: P(35,34)
  // equals 35!, and 128 groups of two rows make 2^128.
  const std::vector<std::vector<group128>> bad = {{},
                                                  {{3, 4, false}},
                                                  {{3, 4, true}},
                                                  {{65537, 1, true}},
                                                  {{-1, 0, false}},
                                                  {{35, 34, false}},
                                                  std::vector<group128>(128, group128{2, 1, true})};
  for (const auto& groups : bad) EXPECT_FALSE(p.assign(groups)) << groups.size();
  EXPECT_EQ(p.count(), row128{12});  // nothing changed
  EXPECT_EQ(p.width(), 2);
  NM_CALC::nmserial<int> s;
  s.vec_groups = {{1, 2}};
  s.group_m = {1};
  s.group_type = {static_cast<NM_CALC::nmserial<int>::enum_function>(NM_CALC::internal::kKindCount)};
  EXPECT_FALSE(p.assign(s));
}

// Past 2^128 - 1 rows assign refuses the product; assign_any takes it, and
// its first 2^128 rows are numbered as in any product.
TEST(WideProduct, AssignAnyReachesTheFirstTwoToThe128Rows) {
  const std::vector<group128> groups(129, group128{2, 1, true});  // 2^129 rows
  product128 p;
  ASSERT_FALSE(p.assign(groups));
  ASSERT_TRUE(p.assign_any(groups));
  EXPECT_FALSE(p.count_fits());
  std::vector<unsigned short> idx(129);
  ASSERT_TRUE(p.unrank(~row128{0}, idx.data()));  // the binary digits of 2^128 - 1, the first one 0
  EXPECT_EQ(idx[0], 0);
  EXPECT_EQ(std::count(idx.begin(), idx.end(), 1), 128);
  row128 k = 0;
  ASSERT_TRUE(p.rank(idx.data(), &k));
  EXPECT_EQ(k, ~row128{0});
  // A proper selection from each group, yet its row number is 2^128, which no row128 can hold, so
  // rank must refuse it instead of returning 0.
  idx.assign(129, 0);
  idx[0] = 1;  // row 2^128
  EXPECT_FALSE(p.rank(idx.data(), &k));
  // Assigning anew must also reset whether the count fits. P(4,2) has 12 rows, so row 12 is again
  // past the end, unlike in the product before, where any 128-bit number was a valid row.
  ASSERT_TRUE(p.assign_any({{4, 2, false}}));
  EXPECT_TRUE(p.count_fits());
  EXPECT_FALSE(p.unrank(12, idx.data()));
}

TEST(WideRowSource, DividerIsExactForEveryDivisorSize) {
  NM_CALC::internal::Xoshiro256 gen(3);
  for (const std::uint64_t d :
       {1ULL, 2ULL, 3ULL, 7ULL, 120ULL, 151200ULL, 1ULL << 32, (1ULL << 32) + 1, 1ULL << 63, ~0ULL - 1, ~0ULL}) {
    const NM_CALC::internal::divider div(d);
    for (int t = 0; t < 2000; ++t) {
      // The first three values are the extremes: 0, the largest value, and d - 1, the largest with
      // a quotient of 0. After that the shift varies the size of the dividend from all 64 bits
      // down to a single bit.
      std::uint64_t k = t < 3 ? (t == 0 ? 0 : t == 1 ? ~0ULL : d - 1) : gen() >> (t % 64);
      const std::uint64_t want_q = k / d;
      const std::uint64_t want_r = k % d;
      // split returns the remainder and leaves the quotient in k, so both expected values have to
      // be worked out before the call.
      const std::uint64_t r = div.split(k);
      ASSERT_EQ(r, want_r) << d;
      ASSERT_EQ(k, want_q) << d;
    }
  }
}

// Rows by number from shared tables and dividers, beside product128's unrank.
TEST(WideRowSource, RowsAsUnrankGivesThem) {
  // The second shape also has a group with m = 0, which adds no columns and a factor of 1 to the
  // count; its neighbours must still land in the right columns.
  const std::vector<std::vector<group128>> shapes = {
      {{5, 4, false}, {5, 4, false}, {5, 4, false}, {10, 6, false}},  // every group tabled
      {{3, 0, true}, {300, 5, true}, {4, 2, false}},                  // C(300,5) too large for a table
      {{30, 20, false}, {6, 3, true}},                                // past 2^64: the 128-bit unrank
  };
  for (const auto& groups : shapes) {
    product128 p;
    ASSERT_TRUE(p.assign(groups));
    const NM_CALC::internal::row_source src(p);
    std::vector<unsigned short> want(static_cast<std::size_t>(p.width()) + 1);
    std::vector<unsigned char> got(want.size());
    std::vector<unsigned short> scratch(want.size());
    NM_CALC::internal::Xoshiro256 gen(11);
    for (int t = 0; t < 500; ++t) {
      const row128 k = t == 0 ? p.count() - 1 : NM_CALC::internal::draw_below(gen, p.count());
      ASSERT_TRUE(p.unrank(k, want.data()));
      src.row(k, got.data(), scratch.data());
      // The rows come out as bytes and keep only the low 8 bits of an index. In the group of 300
      // an index of 299 is therefore expected as 299 - 256 = 43; groups of up to 256 elements lose
      // nothing.
      for (int c = 0; c < p.width(); ++c)
        ASSERT_EQ(got[static_cast<std::size_t>(c)], want[static_cast<std::size_t>(c)] & 0xFF);
    }
  }
}

TEST(WideSample, MatchesTheIndependentGenerator) {
  for (const SampleCase& c : kSampleCases) {
    SCOPED_TRACE(c.count);
    std::vector<row128> rows(static_cast<std::size_t>(c.k));
    ASSERT_TRUE(NM_CALC::sample128(num(c.count), rows.size(), c.seed, rows.data()));
    std::string text;
    // The numbers are joined in the order drawn, so the comparison covers the order of the sample
    // and not just which rows are in it.
    for (const row128 r : rows) text += (text.empty() ? "" : " ") + str(r);
    EXPECT_EQ(text, c.rows);
  }
}

TEST(WideSample, DistinctReproducibleAndBounded) {
  struct Case {
    row128 count;
    std::size_t k;
  };
  const Case cases[] = {{1, 1}, {5, 0}, {5, 5}, {1000, 999}, {row128{1} << 64, 2000}, {~row128{0}, 2000}};
  for (const Case& c : cases) {
    std::vector<row128> a(c.k);
    std::vector<row128> b(c.k);
    std::vector<row128> other(c.k);
    ASSERT_TRUE(NM_CALC::sample128(c.count, c.k, 42, a.data()));
    ASSERT_TRUE(NM_CALC::sample128(c.count, c.k, 42, b.data()));
    ASSERT_TRUE(NM_CALC::sample128(c.count, c.k, 43, other.data()));
    EXPECT_EQ(a, b);
    // Samples of no row or one row can be the same under any seed, so a difference between seeds
    // is asked for only from larger ones.
    if (c.k > 2) {
      EXPECT_NE(a, other);
    }
    const std::set<row128> distinct(a.begin(), a.end());
    EXPECT_EQ(distinct.size(), c.k);
    for (const row128 r : a) EXPECT_LT(r, c.count);
  }
  row128 out = 3;
  // Six distinct rows cannot come from five. As out has room for one number only, the refusal has
  // to come before anything is written.
  EXPECT_FALSE(NM_CALC::sample128(5, 6, 1, &out));
  EXPECT_EQ(out, row128{3});
}

TEST(WideSample, VisitsTheRowsOfItsNumbers) {
  product128 p;
  ASSERT_TRUE(p.assign({{30, 20, false}, {40, 7, true}}));
  std::vector<row128> numbers(50);
  ASSERT_TRUE(NM_CALC::sample128(p.count(), numbers.size(), 9, numbers.data()));
  std::size_t i = 0;
  // The overload with a visitor must draw the same numbers in the same order as the plain one for
  // an equal count and seed. A failing ASSERT inside the lambda leaves only that visit, so the
  // bound on i keeps later visits from reading past numbers.
  ASSERT_TRUE(NM_CALC::sample128(p, numbers.size(), 9, [&](row128 k, const unsigned short* idx) {
    ASSERT_LT(i, numbers.size());
    EXPECT_EQ(k, numbers[i++]);
    row128 back = 0;
    ASSERT_TRUE(p.rank(idx, &back));
    EXPECT_EQ(back, k);
  }));
  EXPECT_EQ(i, numbers.size());
  product128 small;
  ASSERT_TRUE(small.assign({{3, 2, false}}));
  int visits = 0;
  // P(3,2) has 6 rows and 7 are asked for; the refusal must come before the first visit, not after
  // six of them.
  EXPECT_FALSE(NM_CALC::sample128(small, 7, 9, [&](row128, const unsigned short*) { ++visits; }));
  EXPECT_EQ(visits, 0);
}

// Chi-square of how often each row lands at each place of k = 4 draws from 36
// rows, over many seeds: 144 cells, uniform under an unbiased sampler. The
// statistic has 143 degrees of freedom; 210 is passed with probability 2e-4.
template <class Sampler>
double chi_square(Sampler&& sample_into) {
  constexpr int kRows = 36;
  constexpr int kTake = 4;
  constexpr int kSeeds = 36000;
  std::vector<int> cells(kRows * kTake, 0);
  row128 out[kTake];
  for (std::uint64_t seed = 0; seed < kSeeds; ++seed) {
    sample_into(kRows, kTake, seed, out);
    // The cell is row * 4 + place, so place 2 of row 35 counts in cell 142 of 0 to 143.
    for (int i = 0; i < kTake; ++i) ++cells[static_cast<std::size_t>(out[i]) * kTake + i];
  }
  // With 36000 seeds and 36 rows, each cell should receive about 1000 hits.
  const double expected = static_cast<double>(kSeeds) / kRows;
  double chi = 0;
  for (const int c : cells) chi += (c - expected) * (c - expected) / expected;
  return chi;
}

TEST(WideSample, UniformByChiSquareWhereABiasedDrawFails) {
  const double fair = chi_square([](row128 count, std::size_t k, std::uint64_t seed, row128* out) {
    ASSERT_TRUE(NM_CALC::sample128(count, k, seed, out));
  });
  EXPECT_LT(fair, 210.0);
  RecordProperty("chi_square_fair", std::to_string(fair));
  // Reducing a few random bits modulo the bound, the classic modulo bias.
  const double biased = chi_square([](row128 count, std::size_t k, std::uint64_t seed, row128* out) {
    // The draw below keeps the top 6 bits, a value from 0 to 63. Reduced modulo 36, the results 0
    // to 27 come up from two values each and 28 to 35 from one, so low results are twice as
    // likely.
    NM_CALC::internal::Xoshiro256 gen(seed);
    NM_CALC::internal::sample_numbers(
        count, k, gen, [](NM_CALC::internal::Xoshiro256& g, row128 bound) { return (g() >> 58) % bound; }, out);
  });
  // Shows that the limit of 210 can tell a skewed sampler from a fair one; without this, the check
  // on the fair one would say little.
  EXPECT_GT(biased, 210.0);
  RecordProperty("chi_square_biased", std::to_string(biased));
}

TEST(WideShuffle, MatchesTheIndependentNetwork) {
  for (const ShuffleCase& c : kShuffleCases) {
    SCOPED_TRACE(c.size);
    const NM_CALC::shuffle128 order(num(c.size), c.seed);
    const std::vector<std::string> positions = words(c.positions);
    const std::vector<std::string> rows = words(c.rows);
    ASSERT_EQ(positions.size(), rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
      // Both directions are checked against the table: at takes a position to its row, and
      // position must lead back from that row.
      EXPECT_EQ(str(order.at(num(positions[i]))), rows[i]);
      EXPECT_EQ(str(order.position(num(rows[i]))), positions[i]);
    }
  }
}

TEST(WideShuffle, EveryRowOnceForEverySmallSize) {
  for (std::uint64_t seed : {0ULL, 1ULL, 0xFFFFFFFFFFFFFFFFULL}) {
    // Size 0 is included: the order must be constructible even though there is no position to ask
    // for.
    for (unsigned size = 0; size <= 300; ++size) {
      const NM_CALC::shuffle128 order(size, seed);
      std::vector<int> seen(size, 0);
      for (unsigned i = 0; i < size; ++i) {
        const row128 r = order.at(i);
        ASSERT_LT(r, row128{size});
        ++seen[static_cast<std::size_t>(r)];
        ASSERT_EQ(order.position(r), row128{i});
      }
      // As all rows are below size, finding each counter at exactly 1 means no row is repeated and
      // none is left out.
      EXPECT_EQ(std::count(seen.begin(), seen.end(), 1), static_cast<std::ptrdiff_t>(size)) << size << " " << seed;
    }
  }
  // Seeds give different orders, none close to the listing order.
  const NM_CALC::shuffle128 a(1000, 1);
  const NM_CALC::shuffle128 b(1000, 2);
  // Two unrelated orders of 1000 rows agree at about one position on average, and a random order
  // leaves about one row in its own place, so the limit of 10 leaves ample room for chance.
  int same = 0;
  int fixed = 0;
  for (unsigned i = 0; i < 1000; ++i) {
    same += a.at(i) == b.at(i);
    fixed += a.at(i) == i;
  }
  EXPECT_LT(same, 10);
  EXPECT_LT(fixed, 10);
}

// A shuffled product: every row of a small product once, each a real row.
TEST(WideShuffle, AllRowsOfSmallProducts) {
  const std::vector<std::vector<group128>> shapes = {
      {{3, 2, false}, {4, 2, true}}, {{1, 1, false}}, {{5, 0, true}, {2, 1, false}}, {{5, 4, false}, {5, 2, true}}};
  for (const auto& groups : shapes) {
    product128 p;
    ASSERT_TRUE(p.assign(groups));
    const NM_CALC::shuffle128 order(p.count(), 77);
    std::set<std::vector<unsigned short>> rows;
    std::vector<unsigned short> idx(static_cast<std::size_t>(p.width()));
    for (row128 i = 0; i < p.count(); ++i) {
      ASSERT_TRUE(p.unrank(order.at(i), idx.data()));
      rows.insert(idx);
    }
    // The set drops repeats, so a size equal to the count means that the shuffled positions led to
    // different rows throughout.
    EXPECT_EQ(row128{rows.size()}, p.count());
  }
}

}  // namespace
