// Runs the built gridroute program and checks what it prints.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "floodfill_mdf.h"
#include "program_run.h"

namespace {

using DemoRun = program::result;

// Standard error is folded in, so that anything the program writes there breaks the line format.
DemoRun run_demo() {
  program::how h;
  h.merge_err = true;
  return program::run(GRIDROUTE_EXE, {}, h);
}

// One printed line, "x,y": x is the column and y the row.
struct Cell {
  int x;
  int y;
};

TEST(GridDemo, PrintsARouteAroundTheWallFrom39_6ToBeside41_51) {
  const DemoRun r = run_demo();
  ASSERT_TRUE(r.status >= 0 && r.status < 128) << "status " << r.status;  // it ran, and was not killed
  EXPECT_EQ(r.status, 0);
  ASSERT_FALSE(r.out.empty());
  // The loop below relies on this final newline: without it the last find would give npos, and end
  // + 1 would wrap to 0 and start the parse again.
  ASSERT_EQ(r.out.back(), '\n') << r.out;

  std::vector<Cell> route;
  std::size_t start = 0;
  while (start < r.out.size()) {
    const std::size_t end = r.out.find('\n', start);
    const std::string line = r.out.substr(start, end - start);
    const std::size_t comma = line.find(',');
    // Exactly one comma with digits on both sides, so stoi sees nothing else. For "39,6" the comma
    // is at 2, which is also the first non-digit, and none follows from 3 on; a sign, a space or a
    // second comma fails.
    const bool digits = comma != std::string::npos && comma > 0 && comma + 1 < line.size() &&
                        line.find_first_not_of("0123456789") == comma &&
                        line.find_first_not_of("0123456789", comma + 1) == std::string::npos;
    ASSERT_TRUE(digits) << "line '" << line << "'";
    route.push_back({std::stoi(line.substr(0, comma)), std::stoi(line.substr(comma + 1))});
    start = end + 1;
  }

  EXPECT_EQ(route.front().x, 39);
  EXPECT_EQ(route.front().y, 6);
  // A squared distance of 1 admits just the four side neighbours of (41,51): a diagonal one gives
  // 2, the endpoint itself 0.
  const int ex = route.back().x - 41;
  const int ey = route.back().y - 51;
  EXPECT_EQ(ex * ex + ey * ey, 1) << "last " << route.back().x << "," << route.back().y;
  for (std::size_t i = 0; i < route.size(); ++i) {
    EXPECT_TRUE(route[i].x > 20 && route[i].x < 64 && route[i].y >= 0 && route[i].y < 64)
        << "cell " << i << ": " << route[i].x << "," << route[i].y;
    if (i == 0) continue;
    const int dx = route[i].x - route[i - 1].x;
    const int dy = route[i].y - route[i - 1].y;
    EXPECT_TRUE((dx != 0 || dy != 0) && dx >= -1 && dx <= 1 && dy >= -1 && dy <= 1) << "step " << i;
  }

  // The same route the functions give on the demo's grid seen as open cells: columns 21 to 63.
  std::vector<std::vector<char>> grid(64, std::vector<char>(64, 0));
  // Rows are indexed by y, so this opens x = 21 to 63 in each row and leaves 0 to 20 blocked.
  for (auto& row : grid) {
    for (int x = 21; x < 64; ++x) row[x] = 1;
  }
  std::vector<int> xs;
  std::vector<int> ys;
  ASSERT_TRUE(min_distance_find(grid, 39, 6, 41, 51, &xs, &ys));
  std::string want;
  for (std::size_t k = 0; k < xs.size(); ++k) {
    want += std::to_string(xs[k]);
    want += ',';
    want += std::to_string(ys[k]);
    want += '\n';
  }
  // Comparing the whole text also catches another valid route, which the step checks above would
  // accept.
  EXPECT_EQ(r.out, want);
}

TEST(GridDemo, TwoRunsPrintTheSame) {
  const DemoRun a = run_demo();
  const DemoRun b = run_demo();
  // Two runs that print nothing would otherwise compare equal.
  ASSERT_FALSE(a.out.empty());
  EXPECT_EQ(a.out, b.out);
  EXPECT_EQ(a.status, b.status);
}

}  // namespace
