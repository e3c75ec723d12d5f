#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <climits>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <ostream>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "floodfill_mdf.h"

namespace {

using Grid = std::vector<std::vector<char>>;
using Map = std::vector<std::vector<unsigned int>>;

constexpr unsigned int kUnset = 0xFFFFFFFFu;

// Rows of '.' (open) and '#' (blocked).
Grid parse_grid(const std::vector<std::string>& rows) {
  Grid g;
  for (const std::string& r : rows) {
    std::vector<char> row;
    for (char c : r) row.push_back(c == '.' ? 1 : 0);
    g.push_back(row);
  }
  return g;
}

// Rows of space-separated values, '-' for unset.
Map parse_map(const std::vector<std::string>& rows) {
  Map m;
  for (const std::string& r : rows) {
    std::istringstream in(r);
    std::vector<unsigned int> row;
    std::string tok;
    while (in >> tok) row.push_back(tok == "-" ? kUnset : static_cast<unsigned int>(std::stoul(tok)));
    m.push_back(row);
  }
  return m;
}

// " 7", or " -" for unset.
std::string value_text(unsigned int v) {
  std::string t(1, ' ');
  t += v == kUnset ? "-" : std::to_string(v);
  return t;
}

std::string show(const Map& m) {
  std::string s;
  for (const auto& row : m) {
    for (unsigned int v : row) s += value_text(v);
    s += '\n';
  }
  return s;
}

std::string show(const Grid& g) {
  std::string s;
  for (const auto& row : g) {
    for (char c : row) s += c ? '.' : '#';
    s += '\n';
  }
  return s;
}

bool inside(const Grid& g, int x, int y) {
  return y >= 0 && y < static_cast<int>(g.size()) && x >= 0 && x < static_cast<int>(g[0].size());
}

bool open_at(const Grid& g, int x, int y) { return inside(g, x, y) && g[y][x] != 0; }

constexpr int kDx[4] = {1, 0, -1, 0};
constexpr int kDy[4] = {0, 1, 0, -1};

// Ring each cell should get from an unbounded flood out of (sx, sy): textbook breadth-first steps minus one,
// except the source, which only gets ring 1 by re-entry from an open neighbour.
Map expected_rings(const Grid& g, int sx, int sy) {
  const int rows = static_cast<int>(g.size());
  const int cols = static_cast<int>(g[0].size());
  std::vector<std::vector<int>> steps(rows, std::vector<int>(cols, -1));
  std::deque<std::pair<int, int>> queue{{sx, sy}};
  if (inside(g, sx, sy)) steps[sy][sx] = 0;
  while (!queue.empty()) {
    const auto [x, y] = queue.front();
    queue.pop_front();
    const int here = inside(g, x, y) ? steps[y][x] : 0;  // only the source can lie outside
    for (int d = 0; d < 4; ++d) {
      const int nx = x + kDx[d];
      const int ny = y + kDy[d];
      if (!open_at(g, nx, ny) || steps[ny][nx] != -1) continue;
      steps[ny][nx] = here + 1;
      queue.emplace_back(nx, ny);
    }
  }
  Map rings(rows, std::vector<unsigned int>(cols, kUnset));
  for (int y = 0; y < rows; ++y) {
    for (int x = 0; x < cols; ++x) {
      if (steps[y][x] > 0) rings[y][x] = static_cast<unsigned int>(steps[y][x] - 1);
    }
  }
  if (open_at(g, sx, sy)) {
    bool neighbour = false;
    for (int d = 0; d < 4; ++d) neighbour = neighbour || open_at(g, sx + kDx[d], sy + kDy[d]);
    if (neighbour) rings[sy][sx] = 1;
  }
  return rings;
}

Grid random_grid(std::mt19937& rng) {
  const int rows = std::uniform_int_distribution<int>(1, 10)(rng);
  const int cols = std::uniform_int_distribution<int>(1, 10)(rng);
  const int open_percent = std::vector<int>{30, 55, 75, 100}[rng() % 4];
  Grid g(rows, std::vector<char>(cols));
  for (auto& row : g) {
    for (char& c : row) c = static_cast<int>(rng() % 100) < open_percent ? 1 : 0;
  }
  return g;
}

// --- the fill ------------------------------------------------------------------------------------------------

struct FillCase {
  const char* name;
  std::vector<std::string> grid;
  int sx, sy, tx, ty;
  bool found;
  std::vector<std::string> map;
};

void PrintTo(const FillCase& c, std::ostream* os) { *os << c.name; }

class GridFill : public ::testing::TestWithParam<FillCase> {};

TEST_P(GridFill, WritesExactlyTheseRings) {
  const FillCase& c = GetParam();
  const Grid grid = parse_grid(c.grid);
  // A stale map of another shape must be cleared and rebuilt.
  Map dist{{7, 7, 7, 7, 7, 7, 7}};
  EXPECT_EQ(mdf_rev_fill(grid, c.sx, c.sy, c.tx, c.ty, &dist), c.found);
  EXPECT_EQ(dist, parse_map(c.map)) << "got\n" << show(dist);
}

INSTANTIATE_TEST_SUITE_P(
    Rings, GridFill,
    ::testing::Values(
        // Stops on (2,4) while expanding (2,3): its (-1,0) neighbour, the other ring-0 cells and the rest of
        // ring 1 stay unset; the source was re-entered from (3,2).
        FillCase{"StopsOnTargetMidRingAndMidCell",
                 {".....", ".....", ".....", ".....", "....."},
                 2,
                 2,
                 2,
                 4,
                 true,
                 {"- - - - -", "- - 0 1 -", "- 0 1 0 1", "- - 0 1 -", "- - 1 - -"}},
        FillCase{"TargetInRingZero", {"...", "...", "..."}, 1, 1, 1, 2, true, {"- - -", "- - 0", "- 0 -"}},
        FillCase{
            "SourceAsTargetIsReachedByReentry", {"...", "...", "..."}, 1, 1, 1, 1, true, {"- 0 -", "0 1 0", "- 0 1"}},
        FillCase{"SourceAsTargetWithoutOpenNeighbour",
                 {".#.", "#.#", ".#."},
                 1,
                 1,
                 1,
                 1,
                 false,
                 {"- - -", "- - -", "- - -"}},
        FillCase{"SingleOpenCell", {"."}, 0, 0, 0, 0, false, {"-"}},
        FillCase{"BlockedSourceStillSpreads", {"...", ".#.", "..."}, 1, 1, 2, 2, true, {"- 0 -", "0 - 0", "- 0 1"}},
        FillCase{"BlockedSourceAsTargetIsNeverEntered",
                 {"...", ".#.", "..."},
                 1,
                 1,
                 1,
                 1,
                 false,
                 {"1 0 1", "0 - 0", "1 0 1"}},
        FillCase{
            "BlockedTargetMarksTheWholeRegion", {"...", "...", "..#"}, 0, 0, 2, 2, false, {"1 0 1", "0 1 2", "1 2 -"}},
        FillCase{
            "TargetOutsideMarksTheWholeRegion", {"...", "...", "..."}, 0, 0, 3, 0, false, {"1 0 1", "0 1 2", "1 2 3"}},
        FillCase{"CutOffTarget", {"..#", "..#", "##."}, 0, 0, 2, 2, false, {"1 0 -", "0 1 -", "- - -"}},
        // The source's bounds are never tested: one column off the grid it still floods through (0,1).
        FillCase{"SourceOffTheGridFloodsItsNeighbour",
                 {"...", "...", "..."},
                 -1,
                 1,
                 2,
                 1,
                 true,
                 {"1 - -", "0 1 2", "1 - -"}}),
    [](const ::testing::TestParamInfo<FillCase>& info) { return std::string(info.param.name); });

// Rings against an independent breadth-first distance. Where the flood reached its target in ring k, rings
// below k must be complete, ring k may be partial, and nothing beyond k is written.
TEST(GridFill, RingsMatchBreadthFirstDistanceOnRandomGrids) {
  std::mt19937 rng(12345);
  int found_count = 0;
  int exhausted_count = 0;
  for (int n = 0; n < 600; ++n) {
    const Grid grid = random_grid(rng);
    const int rows = static_cast<int>(grid.size());
    const int cols = static_cast<int>(grid[0].size());
    const int sx = static_cast<int>(rng() % cols);
    const int sy = static_cast<int>(rng() % rows);
    int tx = static_cast<int>(rng() % cols);
    int ty = static_cast<int>(rng() % rows);
    switch (n % 4) {
      case 0:
        tx = sx, ty = sy;
        break;
      case 1:
        tx = cols;  // outside: the flood has to run dry
        break;
      default:
        break;
    }
    SCOPED_TRACE("case " + std::to_string(n) + " source " + std::to_string(sx) + "," + std::to_string(sy) + " target " +
                 std::to_string(tx) + "," + std::to_string(ty) + "\n" + show(grid));

    const Map want = expected_rings(grid, sx, sy);
    const unsigned int k = inside(grid, tx, ty) ? want[ty][tx] : kUnset;
    Map dist;
    const bool found = mdf_rev_fill(grid, sx, sy, tx, ty, &dist);
    ASSERT_EQ(found, k != kUnset);
    ASSERT_EQ(dist.size(), grid.size());
    for (const auto& row : dist) ASSERT_EQ(row.size(), grid[0].size());

    if (!found) {
      ++exhausted_count;
      EXPECT_EQ(dist, want) << "got\n" << show(dist) << "want\n" << show(want);
      continue;
    }
    ++found_count;
    EXPECT_EQ(dist[ty][tx], k);
    for (int y = 0; y < rows; ++y) {
      for (int x = 0; x < cols; ++x) {
        const unsigned int w = want[y][x];
        if (w < k) {
          EXPECT_EQ(dist[y][x], w) << "at " << x << "," << y;
        } else if (w == k) {
          EXPECT_TRUE(dist[y][x] == k || dist[y][x] == kUnset) << "at " << x << "," << y;
        } else {
          EXPECT_EQ(dist[y][x], kUnset) << "at " << x << "," << y;
        }
      }
    }
  }
  // Both outcomes must actually have been exercised.
  EXPECT_GT(found_count, 100);
  EXPECT_GT(exhausted_count, 100);
}

// Open means any non-zero value, negative chars included; blocked cells come back unset whatever the flood
// does with them on the way. A taller stale map must shrink to the grid.
TEST(GridFill, EveryNonZeroValueIsOpen) {
  std::mt19937 rng(4242);
  for (int n = 0; n < 200; ++n) {
    Grid grid = random_grid(rng);
    for (auto& row : grid) {
      for (char& c : row) c = c != 0 ? static_cast<char>(rng() % 255 + 1) : 0;
    }
    const int cols = static_cast<int>(grid[0].size());
    const int sx = static_cast<int>(rng() % cols);
    const int sy = static_cast<int>(rng() % grid.size());
    SCOPED_TRACE("case " + std::to_string(n) + " source " + std::to_string(sx) + "," + std::to_string(sy) + "\n" +
                 show(grid));
    Map dist(grid.size() + 3, std::vector<unsigned int>(1, 5));
    EXPECT_FALSE(mdf_rev_fill(grid, sx, sy, cols, 0, &dist));
    EXPECT_EQ(dist, expected_rings(grid, sx, sy)) << "got\n" << show(dist);
  }
}

// The source is never tested, on whichever side of the grid it lies: just outside an edge it floods the cell
// beside it, just outside a corner or far away it has no neighbour in the grid at all.
TEST(GridFill, SourceOutsideTheGridOnEverySide) {
  const Grid grid = parse_grid({"....#", ".#...", "....."});
  const int cols = 5;
  const int rows = 3;
  struct Source {
    int x, y;
  };
  for (const Source s : {Source{-1, 2}, Source{cols, 0}, Source{2, -1}, Source{3, rows}, Source{-1, -1},
                         Source{cols, rows}, Source{-1, rows}, Source{cols, -1}}) {
    SCOPED_TRACE("source " + std::to_string(s.x) + "," + std::to_string(s.y));
    Map dist;
    EXPECT_FALSE(mdf_rev_fill(grid, s.x, s.y, cols, rows, &dist));
    EXPECT_EQ(dist, expected_rings(grid, s.x, s.y)) << "got\n" << show(dist);
  }
  // Far off, where a neighbour's coordinate would not even fit an int.
  const Map unset(rows, std::vector<unsigned int>(cols, kUnset));
  for (const Source s :
       {Source{INT_MAX, 1}, Source{INT_MIN, 1}, Source{2, INT_MAX}, Source{2, INT_MIN}, Source{INT_MAX, INT_MIN}}) {
    SCOPED_TRACE("source " + std::to_string(s.x) + "," + std::to_string(s.y));
    Map dist;
    EXPECT_FALSE(mdf_rev_fill(grid, s.x, s.y, 0, 0, &dist));
    EXPECT_EQ(dist, unset) << "got\n" << show(dist);
  }
}

// --- the walk ------------------------------------------------------------------------------------------------

// The walk never looks at the grid; a 1x1 one would clip every neighbour if it took the shape from there.
const Grid kUnusedGrid{{0}};

struct TieCase {
  const char* name;
  std::vector<std::string> map;  // 3x3 around the start (1,1)
  int want_x, want_y;
};

void PrintTo(const TieCase& c, std::ostream* os) { *os << c.name; }

class GridWalkTies : public ::testing::TestWithParam<TieCase> {};

TEST_P(GridWalkTies, StepsOntoTheFirstStrictlySmallestNeighbour) {
  const TieCase& c = GetParam();
  Map dist = parse_map(c.map);
  std::vector<int> xs;
  std::vector<int> ys;
  EXPECT_TRUE(mdf_path_find(kUnusedGrid, dist, 1, 1, 0, 0, &xs, &ys));
  EXPECT_EQ(xs, (std::vector<int>{1, c.want_x}));
  EXPECT_EQ(ys, (std::vector<int>{1, c.want_y}));
}

// Names within 80 columns; a diagonal by the signs of its x and y steps (PM: +x, -y).
INSTANTIATE_TEST_SUITE_P(Step, GridWalkTies,
                         ::testing::Values(TieCase{"AllEqualTakesPlusX", {"0 0 0", "0 5 0", "0 0 0"}, 2, 1},
                                           TieCase{"PlusYBeforeMinusX", {"0 0 0", "0 5 9", "0 0 0"}, 1, 2},
                                           TieCase{"MinusXBeforeMinusY", {"0 0 0", "0 5 9", "0 9 0"}, 0, 1},
                                           TieCase{"MinusYBeforeDiags", {"0 0 0", "9 5 9", "0 9 0"}, 1, 0},
                                           TieCase{"DiagPPFirst", {"0 9 0", "9 5 9", "0 9 0"}, 2, 2},
                                           TieCase{"DiagMPBeforePM", {"0 9 0", "9 5 9", "0 9 9"}, 0, 2},
                                           TieCase{"DiagPMBeforeMM", {"0 9 0", "9 5 9", "9 9 9"}, 2, 0},
                                           TieCase{"DiagMMLast", {"0 9 9", "9 5 9", "9 9 9"}, 0, 0},
                                           TieCase{"LowerDiagWins", {"0 1 1", "1 5 1", "1 1 1"}, 0, 0},
                                           TieCase{"UnsetNeverTaken", {"- - -", "- 5 -", "- - 0"}, 2, 2}),
                         [](const ::testing::TestParamInfo<TieCase>& info) { return std::string(info.param.name); });

TEST(GridWalk, StartOnRingZeroIsTheWholeRoute) {
  Map dist = parse_map({"3 0 1", "1 0 2"});
  std::vector<int> xs{9, 9, 9};
  std::vector<int> ys{9};
  EXPECT_TRUE(mdf_path_find(kUnusedGrid, dist, 1, 1, 0, 0, &xs, &ys));
  EXPECT_EQ(xs, std::vector<int>{1});
  EXPECT_EQ(ys, std::vector<int>{1});
  EXPECT_EQ(dist, parse_map({"3 0 1", "1 - 2"}));
}

TEST(GridWalk, StartOnUnsetCellFailsAtOnce) {
  Map dist = parse_map({"0 0 0", "0 - 0"});
  std::vector<int> xs{9, 9};
  std::vector<int> ys{9, 9};
  EXPECT_FALSE(mdf_path_find(kUnusedGrid, dist, 1, 1, 0, 0, &xs, &ys));
  EXPECT_EQ(xs, std::vector<int>{1});
  EXPECT_EQ(ys, std::vector<int>{1});
  EXPECT_EQ(dist, parse_map({"0 0 0", "0 - 0"}));
}

// The address space the process holds already, in bytes; 0 if unknown. Sanitizers reserve terabytes for their
// shadow memory up front, so a fixed limit would leave them no room at all.
rlim_t address_space_in_use() {
  std::FILE* f = std::fopen("/proc/self/statm", "r");
  if (f == nullptr) return 0;
  unsigned long pages = 0;
  const bool read = std::fscanf(f, "%lu", &pages) == 1;
  std::fclose(f);
  return read ? static_cast<rlim_t>(pages) * static_cast<rlim_t>(sysconf(_SC_PAGESIZE)) : 0;
}

// Walks in a death-test child under a time and a memory limit (4 GiB beyond what the child holds when it
// starts) and describes the outcome on stderr: a walk that circles for ever then fails the test instead of
// hanging it or exhausting the machine.
[[noreturn]] void walk_and_describe(Map dist, int x, int y) {
  alarm(30);  // far past any walk of these grids, even on a busy machine under a sanitizer
  const rlim_t in_use = address_space_in_use();
  if (in_use != 0) {
    const rlimit limit{in_use + (rlim_t{1} << 32), in_use + (rlim_t{1} << 32)};
    setrlimit(RLIMIT_AS, &limit);
  }
  std::vector<int> xs;
  std::vector<int> ys;
  const bool ok = mdf_path_find(kUnusedGrid, dist, x, y, 0, 0, &xs, &ys);
  std::string s = ok ? "true" : "false";
  for (std::size_t i = 0; i < xs.size() && i < ys.size(); ++i) {
    s += ' ';
    s += std::to_string(xs[i]);
    s += ',';
    s += std::to_string(ys[i]);
  }
  s += " map";
  for (const auto& row : dist) {
    for (unsigned int v : row) s += value_text(v);
  }
  std::fprintf(stderr, "%s\n", s.c_str());
  std::exit(0);
}

// A map the fill did not make: taking the smallest neighbour even when it is no lower would circle for ever.
TEST(GridWalkDeathTest, PlateauEndsWithFalse) {
  EXPECT_EXIT(walk_and_describe(parse_map({"4 4 4 4", "4 4 4 4"}), 0, 0), ::testing::ExitedWithCode(0),
              "^false 0,0 map - 4 4 4 4 4 4 4\n$");
  // Descends once, then stands on a plateau of 2s.
  EXPECT_EXIT(walk_and_describe(parse_map({"3 2 2 2 0"}), 0, 0), ::testing::ExitedWithCode(0),
              "^false 0,0 1,0 map - 2 2 2 0\n$");
}

// --- the two together ----------------------------------------------------------------------------------------

TEST(GridRoute, OnAFilledMapTheWalkDescendsAndChangesOnlyItsStart) {
  // Open 5x5 flooded from (0,0): the walk from (4,4) goes diagonally while that is two rings lower, and at the
  // end prefers the straight (-1,0) ring-0 cell over the equal (0,-1) one.
  const Grid grid = parse_grid({".....", ".....", ".....", ".....", "....."});
  Map dist;
  ASSERT_TRUE(mdf_rev_fill(grid, 0, 0, 4, 4, &dist));
  Map before = dist;
  std::vector<int> xs;
  std::vector<int> ys;
  EXPECT_TRUE(mdf_path_find(grid, dist, 4, 4, 0, 0, &xs, &ys));
  EXPECT_EQ(xs, (std::vector<int>{4, 3, 2, 1, 0}));
  EXPECT_EQ(ys, (std::vector<int>{4, 3, 2, 1, 1}));
  before[4][4] = kUnset;
  EXPECT_EQ(dist, before);

  std::vector<int> rxs;
  std::vector<int> rys;
  EXPECT_TRUE(min_distance_find(grid, 4, 4, 0, 0, &rxs, &rys));
  EXPECT_EQ(rxs, xs);
  EXPECT_EQ(rys, ys);
}

TEST(GridRoute, ListedFromFirstEndpointAndStopsBesideTheSecond) {
  const Grid corridor = parse_grid({"....."});
  std::vector<int> xs{7};
  std::vector<int> ys{7};
  EXPECT_TRUE(min_distance_find(corridor, 0, 0, 4, 0, &xs, &ys));
  EXPECT_EQ(xs, (std::vector<int>{0, 1, 2, 3}));
  EXPECT_EQ(ys, (std::vector<int>{0, 0, 0, 0}));

  // Equal endpoints: the cell holds ring 1 by re-entry, and the walk takes the (+1,0) ring-0 cell.
  const Grid open3 = parse_grid({"...", "...", "..."});
  EXPECT_TRUE(min_distance_find(open3, 1, 1, 1, 1, &xs, &ys));
  EXPECT_EQ(xs, (std::vector<int>{1, 2}));
  EXPECT_EQ(ys, (std::vector<int>{1, 1}));
}

TEST(GridRoute, NoRouteLeavesTheVectorsUntouched) {
  const Grid grid = parse_grid({"..#..", "..#.#", "..##."});
  struct Ends {
    const char* what;
    int x0, y0, x1, y1;
  };
  for (const Ends& e : {Ends{"walled off", 0, 0, 4, 0}, Ends{"first endpoint blocked", 2, 1, 0, 0},
                        Ends{"first endpoint outside", 0, 3, 0, 0}, Ends{"first endpoint isolated", 4, 2, 0, 0},
                        Ends{"isolated equal endpoints", 4, 2, 4, 2}}) {
    SCOPED_TRACE(e.what);
    std::vector<int> xs{-5, -6};
    std::vector<int> ys{-7};
    EXPECT_FALSE(min_distance_find(grid, e.x0, e.y0, e.x1, e.y1, &xs, &ys));
    EXPECT_EQ(xs, (std::vector<int>{-5, -6}));
    EXPECT_EQ(ys, std::vector<int>{-7});
  }
}

// Found exactly when the breadth-first reference connects the endpoints; then the route starts at (x0, y0),
// moves one 8-neighbour step at a time over open cells, strictly down the rings, and ends beside (x1, y1).
TEST(GridRoute, RandomGridsGiveValidRoutesExactlyWhenConnected) {
  std::mt19937 rng(777);
  int routes = 0;
  for (int n = 0; n < 600; ++n) {
    const Grid grid = random_grid(rng);
    const int rows = static_cast<int>(grid.size());
    const int cols = static_cast<int>(grid[0].size());
    const int x0 = static_cast<int>(rng() % cols);
    const int y0 = static_cast<int>(rng() % rows);
    const int x1 = n % 5 == 0 ? x0 : static_cast<int>(rng() % cols);
    const int y1 = n % 5 == 0 ? y0 : static_cast<int>(rng() % rows);
    SCOPED_TRACE("case " + std::to_string(n) + " from " + std::to_string(x0) + "," + std::to_string(y0) + " to " +
                 std::to_string(x1) + "," + std::to_string(y1) + "\n" + show(grid));
    const Map rings = expected_rings(grid, x1, y1);
    const unsigned int k = rings[y0][x0];
    std::vector<int> xs{-1};
    std::vector<int> ys{-1};
    const bool found = min_distance_find(grid, x0, y0, x1, y1, &xs, &ys);
    ASSERT_EQ(found, k != kUnset);
    if (!found) {
      EXPECT_EQ(xs, std::vector<int>{-1});
      EXPECT_EQ(ys, std::vector<int>{-1});
      continue;
    }
    ++routes;
    ASSERT_EQ(xs.size(), ys.size());
    ASSERT_GE(xs.size(), 1u);
    EXPECT_LE(xs.size(), static_cast<std::size_t>(k) + 1);
    EXPECT_EQ(xs.front(), x0);
    EXPECT_EQ(ys.front(), y0);
    for (std::size_t i = 0; i < xs.size(); ++i) {
      ASSERT_TRUE(open_at(grid, xs[i], ys[i])) << "step " << i;
      if (i == 0) continue;
      const int dx = xs[i] - xs[i - 1];
      const int dy = ys[i] - ys[i - 1];
      EXPECT_TRUE((dx != 0 || dy != 0) && dx >= -1 && dx <= 1 && dy >= -1 && dy <= 1) << "step " << i;
      EXPECT_LT(rings[ys[i]][xs[i]], rings[ys[i - 1]][xs[i - 1]]) << "step " << i;
    }
    const int ex = xs.back() - x1;
    const int ey = ys.back() - y1;
    EXPECT_EQ(ex * ex + ey * ey, 1);
  }
  EXPECT_GT(routes, 100);
}

}  // namespace
