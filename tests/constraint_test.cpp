// constrained_rows against a brute-force filter of every row of the product.
#include "nmcalc/constraint.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "nmcalc/constraint_text.h"

namespace {

using NM_CALC::constrained_rows;
using NM_CALC::row128;
using NM_CALC::row_constraint;
using sets_t = std::vector<std::vector<unsigned short>>;

// Whether the row of symbols passes, read straight from the constraint.
bool passes(const std::vector<unsigned short>& row, const row_constraint& c) {
  int run = 0;
  std::map<unsigned short, int> times;
  for (std::size_t i = 0; i < row.size(); ++i) {
    run = i > 0 && row[i] == row[i - 1] ? run + 1 : 1;
    if (c.max_run > 0 && run > c.max_run) return false;
    if (i < c.repeat_free.size() && c.repeat_free[i]) continue;
    int most = c.max_repeat;
    for (const auto& e : c.repeat_extra) most += e.first == row[i] ? e.second : 0;
    if (c.max_repeat > 0 && ++times[row[i]] > most) return false;
  }
  for (const auto& b : c.classes) {
    int n = 0;
    for (unsigned short s : row) {
      for (unsigned short t : b.symbols) n += s == t ? 1 : 0;
    }
    if (n < b.least || (b.most >= 0 && n > b.most)) return false;
  }
  return true;
}

// Every row that passes, as indices, in listing order (the last position fastest).
std::vector<std::vector<unsigned short>> brute(const sets_t& sets, const row_constraint& c) {
  std::vector<std::vector<unsigned short>> out;
  std::vector<unsigned short> idx(sets.size(), 0);
  for (;;) {
    std::vector<unsigned short> row;
    for (std::size_t i = 0; i < sets.size(); ++i) row.push_back(sets[i][idx[i]]);
    if (passes(row, c)) out.push_back(idx);
    std::size_t i = sets.size();
    while (i > 0 && ++idx[i - 1] == sets[i - 1].size()) idx[--i] = 0;
    if (i == 0) return out;
  }
}

struct shape {
  const char* name;
  sets_t sets;
};

// Positions like a mask's: one charset repeated, overlapping charsets, custom ones.
std::vector<shape> shapes() {
  const std::vector<unsigned short> ab{0, 1}, abc{0, 1, 2}, bcd{1, 2, 3}, dcba{3, 2, 1, 0}, e{4}, abcde{0, 1, 2, 3, 4};
  return {
      {"ab^4", {ab, ab, ab, ab}},
      {"abc^5", {abc, abc, abc, abc, abc}},
      {"overlap", {abc, bcd, abc, dcba, bcd}},
      {"literal inside", {abcde, e, abcde, e, ab}},
      {"reversed orders", {dcba, abc, dcba, dcba}},
      {"one position", {abcde}},
      {"wide", {abcde, abcde, abcde, abcde, abcde, abcde}},
  };
}

std::vector<row_constraint> constraints() {
  std::vector<row_constraint> out;
  for (int run : {0, 1, 2, 3}) {
    for (int rep : {0, 1, 2, 3}) {
      row_constraint c;
      c.max_run = run;
      c.max_repeat = rep;
      out.push_back(c);
    }
  }
  row_constraint cls;
  cls.classes = {{{0, 1}, 1, 2}, {{3, 4}, 1, -1}};
  out.push_back(cls);
  cls.max_run = 2;
  cls.max_repeat = 2;
  out.push_back(cls);
  row_constraint overlapping;  // classes sharing a symbol
  overlapping.classes = {{{1, 2}, 2, 3}, {{2, 3}, 0, 1}};
  overlapping.max_repeat = 3;
  out.push_back(overlapping);
  // maskprocessor's literals and lengths: positions not counted, symbols allowed more.
  for (int run : {0, 2}) {
    row_constraint mp;
    mp.max_run = run;
    mp.max_repeat = 1;
    mp.repeat_free = {false, true, false, false, true};
    mp.repeat_extra = {{0, 2}, {3, 1}};
    out.push_back(mp);
    mp.max_repeat = 2;
    mp.repeat_free = {true, false, false, false, false, true};
    mp.repeat_extra = {{1, 1}};
    out.push_back(mp);
  }
  return out;
}

// Calls f(shape, constraint, rows, rows brute force keeps) for every shape
// and constraint of the tables above.
template <class F>
void each_case(F&& f) {
  for (const shape& sh : shapes()) {
    for (const row_constraint& c : constraints()) {
      SCOPED_TRACE(std::string(sh.name) + " run " + std::to_string(c.max_run) + " repeat " +
                   std::to_string(c.max_repeat) + " classes " + std::to_string(c.classes.size()));
      const auto want = brute(sh.sets, c);
      constrained_rows rows;
      std::string why;
      ASSERT_TRUE(rows.assign(sh.sets, c, &why)) << why;
      f(sh, c, rows, want);
    }
  }
}

TEST(ConstrainedRows, CountUnrankRankAndWalkMatchBruteForce) {
  each_case([](const shape& sh, const row_constraint&, const constrained_rows& rows,
               const std::vector<std::vector<unsigned short>>& want) {
    ASSERT_TRUE(rows.counted()) << rows.why_uncounted();
    ASSERT_EQ(rows.count(), row128{want.size()});
    std::vector<unsigned short> idx(sh.sets.size());
    for (std::size_t k = 0; k < want.size(); ++k) {
      ASSERT_TRUE(rows.unrank(k, idx.data()));
      ASSERT_EQ(idx, want[k]) << "row " << k;
      row128 back = 0;
      ASSERT_TRUE(rows.rank(idx.data(), &back));
      ASSERT_EQ(back, row128{k});
    }
    EXPECT_FALSE(rows.unrank(want.size(), idx.data()));
    constrained_rows::cursor cur;
    std::size_t walked = 0;
    for (bool ok = rows.first(&cur); ok; ok = rows.next(&cur), ++walked) {
      ASSERT_LT(walked, want.size());
      ASSERT_EQ(std::vector<unsigned short>(cur.row(), cur.row() + sh.sets.size()), want[walked]);
    }
    EXPECT_EQ(walked, want.size());
  });
}

// Rows that fail are not admitted and have no rank; past the table bound the
// walk alone still lists exactly the rows that pass.
TEST(ConstrainedRows, RefusalsAndTheWalkPastTheBound) {
  for (const shape& sh : shapes()) {
    for (const row_constraint& c : constraints()) {
      constrained_rows tiny;
      std::string why;
      ASSERT_TRUE(tiny.assign(sh.sets, c, &why, 1));
      EXPECT_FALSE(tiny.counted());
      EXPECT_NE(tiny.why_uncounted().find("1 entries"), std::string::npos) << tiny.why_uncounted();
      std::vector<unsigned short> idx(sh.sets.size());
      EXPECT_FALSE(tiny.unrank(0, idx.data()));
      const auto want = brute(sh.sets, c);
      std::vector<std::vector<unsigned short>> walked;
      constrained_rows::cursor cur;
      for (bool ok = tiny.first(&cur); ok; ok = tiny.next(&cur)) {
        walked.emplace_back(cur.row(), cur.row() + sh.sets.size());
      }
      EXPECT_EQ(walked, want);
      // Every row of the product: admitted exactly when the brute force keeps it.
      constrained_rows full;
      ASSERT_TRUE(full.assign(sh.sets, c, &why));
      std::vector<unsigned short> q(sh.sets.size(), 0);
      std::size_t kept = 0;
      for (;;) {
        const bool in = kept < want.size() && want[kept] == q;
        EXPECT_EQ(full.admits(q.data()), in);
        EXPECT_EQ(tiny.admits(q.data()), in);
        row128 k = 0;
        EXPECT_EQ(full.rank(q.data(), &k), in);
        kept += in ? 1 : 0;
        std::size_t i = q.size();
        while (i > 0 && ++q[i - 1] == sh.sets[i - 1].size()) q[--i] = 0;
        if (i == 0) break;
      }
    }
  }
}

// Shapes too large to list: the count against a count by another route (the
// runs and repeats of one charset of n symbols over P positions, summed over
// the rows' patterns by a small recursion of its own).
TEST(ConstrainedRows, LargeCountsAgainstAPatternSum) {
  // Rows of P positions over n symbols, every run at most R and every symbol
  // at most M times: sum over set partitions in canonical order.
  auto pattern_count = [](int n, int P, int R, int M) {
    row128 total = 0;
    std::vector<int> row(P), uses(P + 1, 0);
    auto rec = [&](auto&& self, int i, int used, int run) -> void {
      if (i == P) {
        row128 ways = 1;
        for (int k = 0; k < used; ++k) ways *= static_cast<row128>(n - k);
        total += ways;
        return;
      }
      for (int s = 0; s <= used && s < n; ++s) {
        const int r = i > 0 && row[i - 1] == s ? run + 1 : 1;
        if ((R > 0 && r > R) || (M > 0 && uses[s] + 1 > M)) continue;
        row[i] = s;
        ++uses[s];
        self(self, i + 1, s == used ? used + 1 : used, r);
        --uses[s];
      }
    };
    rec(rec, 0, 0, 0);
    return total;
  };
  struct {
    int n, P, R, M;
  } cases[] = {{95, 8, 2, 2}, {95, 8, 3, 0}, {26, 10, 0, 1}, {10, 12, 1, 3}, {256, 12, 2, 2}};
  for (const auto& k : cases) {
    std::vector<unsigned short> set;
    for (int s = 0; s < k.n; ++s) set.push_back(static_cast<unsigned short>(s));
    row_constraint c;
    c.max_run = k.R;
    c.max_repeat = k.M;
    constrained_rows rows;
    std::string why;
    ASSERT_TRUE(rows.assign(sets_t(static_cast<std::size_t>(k.P), set), c, &why));
    ASSERT_TRUE(rows.counted());
    EXPECT_EQ(rows.count(), pattern_count(k.n, k.P, k.R, k.M)) << k.n << "^" << k.P;
    // Round trips at scattered rows.
    std::mt19937_64 rng(7);
    std::vector<unsigned short> idx(static_cast<std::size_t>(k.P));
    for (int t = 0; t < 200; ++t) {
      const row128 r = (static_cast<row128>(rng()) << 64 | rng()) % rows.count();
      ASSERT_TRUE(rows.unrank(r, idx.data()));
      EXPECT_TRUE(rows.admits(idx.data()));
      row128 back = 0;
      ASSERT_TRUE(rows.rank(idx.data(), &back));
      EXPECT_EQ(back, r);
    }
  }
}

TEST(ConstrainedRows, BadShapesAreRefused) {
  constrained_rows rows;
  std::string why;
  row_constraint c;
  EXPECT_FALSE(rows.assign({}, c, &why));
  EXPECT_FALSE(rows.assign({{0, 1}, {}}, c, &why));
  EXPECT_FALSE(rows.assign({{0, 1, 0}}, c, &why));
  c.max_run = -1;
  EXPECT_FALSE(rows.assign({{0, 1}}, c, &why));
}

}  // namespace

// The walk a prefix at a time (last_choices, move_last, next_prefix) lists
// the rows brute force finds, and where last_left_out answers, the indices
// it leaves out are exactly those last_choices does not list.
TEST(ConstrainedRows, PrefixWalkMatchesBruteForce) {
  std::size_t answered = 0;
  each_case([&answered](const shape& sh, const row_constraint&, const constrained_rows& rows,
                        const std::vector<std::vector<unsigned short>>& want) {
    const std::size_t last = sh.sets.size() - 1;
    std::vector<std::vector<unsigned short>> got;
    constrained_rows::cursor cur;
    std::vector<unsigned short> choices(sh.sets[last].size());
    std::vector<unsigned short> outs(sh.sets.size());
    for (bool ok = rows.first(&cur); ok && got.size() <= want.size(); ok = rows.next_prefix(&cur)) {
      std::vector<unsigned short> prefix(cur.row(), cur.row() + sh.sets.size());
      std::size_t nouts = 0;
      const bool few = rows.last_left_out(cur, outs.data(), &nouts);
      const std::size_t n = rows.last_choices(&cur, choices.data());
      ASSERT_EQ(std::vector<unsigned short>(cur.row(), cur.row() + sh.sets.size()), prefix) << "left as it was";
      if (few) {
        ++answered;
        std::vector<unsigned short> rest;
        for (unsigned short q = 0; q < sh.sets[last].size(); ++q) {
          if (std::find(outs.begin(), outs.begin() + static_cast<long>(nouts), q) ==
              outs.begin() + static_cast<long>(nouts))
            rest.push_back(q);
        }
        EXPECT_TRUE(std::is_sorted(outs.begin(), outs.begin() + static_cast<long>(nouts)));
        EXPECT_EQ(rest, std::vector<unsigned short>(choices.begin(), choices.begin() + static_cast<long>(n)));
      }
      ASSERT_GT(n, 0U);
      EXPECT_EQ(choices[0], prefix[last]) << "the cursor stands on the prefix's first row";
      for (std::size_t j = 0; j < n; ++j) {
        rows.move_last(&cur, choices[j]);
        prefix[last] = choices[j];
        ASSERT_EQ(std::vector<unsigned short>(cur.row(), cur.row() + sh.sets.size()), prefix);
        got.push_back(prefix);
      }
    }
    EXPECT_EQ(got, want);
  });
  EXPECT_GT(answered, 1000U) << "last_left_out answered too seldom to be checked";
}

// Blocks of lines from last_element_lines against the lines joined as
// strings: heads short and long, elements of one byte and several, sets
// that take one block and several, every choice and subsets, and ranges that
// start and stop inside a block (as a full chunk leaves them).
TEST(LastElementLines, BlocksMatchTheLinesJoined) {
  struct layout {
    const char* name;
    std::size_t head;
    std::size_t elements;
    std::size_t elem;
  };
  const layout layouts[] = {
      {"?l after 5", 5, 26, 1}, {"?a after 4", 4, 95, 1},  {"3-byte words", 7, 30, 3},
      {"no head", 0, 40, 1},    {"head of 40", 40, 12, 1}, {"few", 2, 3, 2},
  };
  std::mt19937 rng(11);
  for (const layout& l : layouts) {
    SCOPED_TRACE(l.name);
    std::vector<std::string> last;
    for (std::size_t e = 0; e < l.elements; ++e) {
      std::string t;
      for (std::size_t b = 0; b < l.elem; ++b) t += static_cast<char>(0x21 + (e * 7 + b * 13) % 94);
      last.push_back(t);
    }
    NM_CALC::last_element_lines w;
    ASSERT_TRUE(w.plan(l.head, last));
    EXPECT_EQ(w.line(), l.head + l.elem + 1);
    for (int trial = 0; trial < 40; ++trial) {
      std::string head(l.head + NM_CALC::last_element_lines::kHeadCopy, '\0');
      for (std::size_t b = 0; b < l.head; ++b) head[b] = static_cast<char>('a' + rng() % 26);
      const bool whole = trial % 2 == 0;
      std::vector<unsigned short> choices;
      for (std::size_t e = 0; e < l.elements; ++e) {
        if (whole || rng() % 3 != 0) choices.push_back(static_cast<unsigned short>(e));
      }
      if (choices.empty()) choices.push_back(0);
      const std::size_t from = trial % 4 < 2 ? 0 : rng() % choices.size();
      const std::size_t to = from + rng() % (choices.size() - from + 1);
      w.set_head(head.data());
      std::string want;
      for (std::size_t j = from; j < to; ++j) want += head.substr(0, l.head) + last[choices[j]] + "\n";
      std::vector<char> out(want.size() + NM_CALC::last_element_lines::slack + 1, '\0');
      const char* end = w.put(choices.data(), from, to, whole && choices.size() == l.elements, out.data());
      ASSERT_EQ(std::string(out.data(), static_cast<std::size_t>(end - out.data())), want)
          << "trial " << trial << " from " << from << " to " << to;
    }
  }
}

// Lines of elements of different lengths, or a head that leaves no room for
// blocks, are refused: the caller writes those lines itself.
TEST(LastElementLines, RefusesWhatBlocksCannotHold) {
  NM_CALC::last_element_lines w;
  EXPECT_FALSE(w.plan(3, {"a", "bc"}));
  EXPECT_FALSE(w.plan(3, {}));
  EXPECT_FALSE(w.plan(60, {"a", "b", "c", "d", "e"}));
  EXPECT_FALSE(w.plan(2, {"", ""}));
  EXPECT_TRUE(w.plan(59, {"a", "b", "c", "d"}));
}
