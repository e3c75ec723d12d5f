#include "nmtest/driver.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "product_reference.h"

namespace {

using Serial = NM_CALC::nmserial<std::string>;

template <class F>
std::string captured_stdout(F run) {
  testing::internal::CaptureStdout();
  run();
  std::fflush(stdout);
  return testing::internal::GetCapturedStdout();
}

struct DrawnGroup {
  int n;
  int m;
  bool comb;
};

// The task that prepare_task must draw after srand(seed), straight from the
// draw order: the group count, then per group n, the reduction of m and the
// kind, the last group's n and m being replaced by 10 and 6.
std::vector<DrawnGroup> expected_task(unsigned seed) {
  std::srand(seed);
  const int count = std::rand() % 2 + 3;
  std::vector<DrawnGroup> task;
  for (int i = 0; i < count; ++i) {
    DrawnGroup g{};
    g.n = std::rand() % 3 + 3;
    g.m = g.n - 1 - std::rand() % 2;
    g.comb = std::rand() % 2 == 1;
    if (i == count - 1) {
      g.n = 10;
      g.m = 6;
    }
    task.push_back(g);
  }
  return task;
}

std::string element(int group, int index) {
  return std::string(1, static_cast<char>('A' + group)) + static_cast<char>('0' + index);
}

std::string group_line(const std::vector<DrawnGroup>& task) {
  std::string line = "serial_count = " + std::to_string(task.size()) + "\n";
  for (const DrawnGroup& g : task) {
    line += (g.comb ? "C(" : "P(") + std::to_string(g.n) + "," + std::to_string(g.m) + ") ";
  }
  return line;
}

unsigned long long task_total(const std::vector<DrawnGroup>& task) {
  unsigned long long total = 1;
  for (const DrawnGroup& g : task) {
    unsigned long long t = 1;
    for (int i = 0; i < g.m; ++i) t *= static_cast<unsigned long long>(g.n - i);
    if (g.comb) {
      for (int i = 2; i <= g.m; ++i) t /= static_cast<unsigned long long>(i);
    }
    total *= t;
  }
  return total;
}

TEST(PrepareTask, SeededRunsDrawTheirTask) {
  bool seen_count[5] = {};
  bool seen_last_kind[2] = {};
  bool seen_reduction[2] = {};
  for (unsigned seed = 1; seed <= 40; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    const std::vector<DrawnGroup> want = expected_task(seed);
    const int count = static_cast<int>(want.size());
    std::srand(seed);
    std::vector<int> draws;
    for (int k = 0; k <= 1 + 3 * count; ++k) draws.push_back(std::rand());

    Serial s;
    std::srand(seed);
    const std::string out = captured_stdout([&] { prepare_task(&s); });
    // Exactly 1 + 3 x groups draws were made: the generator stands on the next one.
    EXPECT_EQ(std::rand(), draws[static_cast<std::size_t>(1 + 3 * count)]);

    EXPECT_EQ(out, group_line(want));
    EXPECT_EQ(s.serial_count, 0);
    ASSERT_EQ(s.vec_groups.size(), want.size());
    ASSERT_EQ(s.group_m.size(), want.size());
    ASSERT_EQ(s.group_type.size(), want.size());
    for (int i = 0; i < count; ++i) {
      const DrawnGroup& g = want[static_cast<std::size_t>(i)];
      std::vector<std::string> elements;
      for (int j = 0; j < g.n; ++j) elements.push_back(element(i, j));
      EXPECT_EQ(s.vec_groups[static_cast<std::size_t>(i)], elements) << "group " << i;
      EXPECT_EQ(s.group_m[static_cast<std::size_t>(i)], g.m) << "group " << i;
      EXPECT_EQ(s.group_type[static_cast<std::size_t>(i)], g.comb ? Serial::FUNC_CNM : Serial::FUNC_PNM)
          << "group " << i;
      if (i + 1 < count) seen_reduction[g.n - 1 - g.m] = true;
    }
    // The last group: ten elements from the letter after the others, taken six at a time.
    EXPECT_EQ(s.vec_groups.back().front(), element(count - 1, 0));
    EXPECT_EQ(s.vec_groups.back().back(), element(count - 1, 9));
    EXPECT_EQ(s.group_m.back(), 6);
    seen_count[count] = true;
    seen_last_kind[want.back().comb] = true;
  }
  // The seeds must reach every shape of task, or the checks above prove less.
  EXPECT_TRUE(seen_count[3] && seen_count[4]);
  EXPECT_TRUE(seen_last_kind[0] && seen_last_kind[1]);
  EXPECT_TRUE(seen_reduction[0] && seen_reduction[1]);
}

TEST(PrepareTask, SameSeedSameTask) {
  Serial first;
  Serial second;
  std::srand(20240611);
  const std::string out1 = captured_stdout([&] { prepare_task(&first); });
  std::srand(20240611);
  const std::string out2 = captured_stdout([&] { prepare_task(&second); });
  EXPECT_EQ(out1, out2);
  EXPECT_EQ(first.vec_groups, second.vec_groups);
  EXPECT_EQ(first.group_m, second.group_m);
  EXPECT_EQ(first.group_type, second.group_type);
}

Serial small_task(unsigned batch) {
  Serial s;
  s.vec_groups = {{"a", "b", "c"}, {"x", "y", "z"}};
  s.group_m = {2, 2};
  s.group_type = {Serial::FUNC_PNM, Serial::FUNC_CNM};
  s.serial_batch = batch;
  s.group_block = 2;
  return s;
}

TEST(SerialDeal, PrintsTotalAndEachBatchsLastRow) {
  struct Case {
    const char* name;
    unsigned batch;
    const char* output;
  };
  const Case cases[] = {
      // The last batch is short: its last row is row 1 (c b y z), not the vector's last (c b x y).
      {"batch 4", 4,
       " = 18\n"
       "a c x y , 22.22%\n"
       "b a x z , 44.44%\n"
       "b c y z , 66.67%\n"
       "c b x y , 88.89%\n"
       "c b y z ,100.00%\n"},
      {"total an exact multiple of the batch", 6,
       " = 18\n"
       "a c y z , 33.33%\n"
       "b c y z , 66.67%\n"
       "c b y z ,100.00%\n"},
      {"one batch", 1048576,
       " = 18\n"
       "c b y z ,100.00%\n"},
      {"batch 0", 0,
       " = 18\n"
       "c b y z ,100.00%\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Serial s = small_task(c.batch);
    EXPECT_EQ(captured_stdout([&] { serial_deal(&s); }), c.output);
    EXPECT_TRUE(s.for_state.finished);
  }
}

// prepare_task and serial_deal together on drawn tasks small enough to list,
// with sizes shrunk so that there are many batches and blocks. The expected
// progress lines come from the drawn task and the brute-force product.
TEST(SerialDeal, DrawnTaskEndToEnd) {
  struct Pick {
    int groups;
    unsigned long long max_total;
  };
  for (const Pick& pick : {Pick{3, 20000}, Pick{4, 60000}}) {
    unsigned seed = 1;
    std::vector<DrawnGroup> want;
    for (; seed < 100000; ++seed) {
      want = expected_task(seed);
      if (static_cast<int>(want.size()) == pick.groups && task_total(want) <= pick.max_total) break;
    }
    ASSERT_LT(seed, 100000u) << "no small task of " << pick.groups << " groups";
    SCOPED_TRACE("seed " + std::to_string(seed));

    std::vector<std::vector<std::string>> elements;
    std::vector<std::vector<product_ref::Selection>> sels;
    for (std::size_t i = 0; i < want.size(); ++i) {
      elements.emplace_back();
      for (int j = 0; j < want[i].n; ++j) elements.back().push_back(element(static_cast<int>(i), j));
      sels.push_back(product_ref::selections(want[i].n, want[i].m, want[i].comb));
    }
    const unsigned long long total = task_total(want);
    const unsigned long long batch = 997;

    std::string expected = group_line(want) + " = " + std::to_string(total) + "\n";
    for (unsigned long long end = batch; end < total + batch; end += batch) {
      const unsigned long long listed = std::min(end, total);
      for (const std::string& e : product_ref::row_at(elements, sels, listed - 1)) expected += e + " ";
      char share[32];
      std::snprintf(share, sizeof share, ",%6.2f%%\n",
                    static_cast<double>(listed) * 100.0 / static_cast<double>(total));
      expected += share;
    }

    Serial s;
    std::srand(seed);
    const std::string out = captured_stdout([&] {
      prepare_task(&s);
      s.serial_batch = static_cast<unsigned>(batch);
      s.group_block = 7;
      serial_deal(&s);
    });
    EXPECT_EQ(out, expected);
  }
}

}  // namespace
