// Inputs outside the route functions' old limits: empty and ragged grids and
// maps, starts outside the map, endpoints far outside the grid. Each gets a
// defined answer. The old code dereferenced row 0 of an empty grid, read past
// short rows (AddressSanitizer stops on that) and walked outside the map.
#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "floodfill_mdf.h"

namespace {

using Grid = std::vector<std::vector<char>>;
using Map = std::vector<std::vector<unsigned int>>;

constexpr unsigned int kUnset = 0xFFFFFFFFu;
constexpr unsigned int U = kUnset;

TEST(GridBadInput, FillOfAGridWithoutShapeIsFalseWithAnEmptyMap) {
  const struct {
    const char* name;
    Grid grid;
  } cases[] = {
      {"no rows", {}},
      {"second row shorter", {{1, 1, 1}, {1, 1}}},
      {"first row shorter, its columns would be dropped", {{1}, {1, 1, 1}}},
      {"last row empty", {{1, 1}, {1, 1}, {}}},
      {"one row longer", {{1, 1}, {1, 1, 1}, {1, 1}}},
  };
  for (const auto& c : cases) {
    for (const auto& ends : {std::vector<int>{0, 0, 1, 0}, std::vector<int>{1, 1, 0, 0}}) {
      SCOPED_TRACE(c.name);
      Map dist{{7, 7}, {7}};  // stale: must not survive
      EXPECT_FALSE(mdf_rev_fill(c.grid, ends[0], ends[1], ends[2], ends[3], &dist));
      EXPECT_TRUE(dist.empty());
      std::vector<int> xs{-1};
      std::vector<int> ys{-1};
      EXPECT_FALSE(min_distance_find(c.grid, ends[0], ends[1], ends[2], ends[3], &xs, &ys));
      EXPECT_EQ(xs, std::vector<int>{-1});
      EXPECT_EQ(ys, std::vector<int>{-1});
    }
  }
  // Rows of no columns have a shape: the map keeps it, and there is nothing to enter.
  Map dist{{7}};
  EXPECT_FALSE(mdf_rev_fill(Grid(3), 0, 0, 0, 1, &dist));
  EXPECT_EQ(dist, Map(3));
}

TEST(GridBadInput, WalkFromOutsideTheMapIsFalseAndTouchesNothing) {
  const Grid unused{{0}};
  const Map square{{3, 2, 1}, {2, 1, 0}, {1, 0, U}};
  const Map ragged{{3, 2, 1, 0}, {2, 1}};
  const struct {
    const char* name;
    Map map;
    int x, y;
  } cases[] = {
      {"empty map", {}, 0, 0},
      {"map of empty rows", Map(2), 0, 1},
      {"column -1", square, -1, 1},
      {"column past the end", square, 3, 1},
      {"row -1", square, 1, -1},
      {"row past the end", square, 1, 3},
      {"far off", square, INT_MIN, INT_MAX},
      {"far off the other way", square, INT_MAX, INT_MIN},
      {"past a short row's end", ragged, 2, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Map dist = c.map;
    std::vector<int> xs{5, 5};
    std::vector<int> ys{5};
    EXPECT_FALSE(mdf_path_find(unused, dist, c.x, c.y, 0, 0, &xs, &ys));
    EXPECT_TRUE(xs.empty());
    EXPECT_TRUE(ys.empty());
    EXPECT_EQ(dist, c.map);
  }
}

// A ragged map has no cells past a short row: the walk steps around them.
TEST(GridBadInput, WalkOnARaggedMapSeesOnlyTheCellsItHas) {
  const Grid unused{{0}};
  // From (3,0) the cells below, (3,1) and (2,1), do not exist; (2,0) is the
  // only lower neighbour, and from there the diagonal (1,1) holds ring 0.
  Map dist{{U, U, 1, 2}, {0, 0}};
  std::vector<int> xs;
  std::vector<int> ys;
  EXPECT_TRUE(mdf_path_find(unused, dist, 3, 0, 0, 0, &xs, &ys));
  EXPECT_EQ(xs, (std::vector<int>{3, 2, 1}));
  EXPECT_EQ(ys, (std::vector<int>{0, 0, 1}));
  EXPECT_EQ(dist, (Map{{U, U, 1, U}, {0, 0}}));

  // A long row below a short one: its cells past the short row are there.
  Map tall{{4}, {U, 3}, {U, U, 2}, {U, U, U, 0, 1}};
  EXPECT_TRUE(mdf_path_find(unused, tall, 0, 0, 0, 0, &xs, &ys));
  EXPECT_EQ(xs, (std::vector<int>{0, 1, 2, 3}));
  EXPECT_EQ(ys, (std::vector<int>{0, 1, 2, 3}));
}

}  // namespace
