#include <cstddef>
#include <cstdlib>
#include <iostream>
#include <vector>

#include "floodfill_mdf.h"

int main() {
  constexpr int kSide = 64;
  constexpr int kWallColumns = 21;

  // Here 1 is a wall and 0 open: columns 0 to 20 form a wall, and the endpoint writes below open their cells.
  std::vector<std::vector<char>> walls;
  for (int y = 0; y < kSide; ++y) {
    std::vector<char> row(kSide, 0);
    for (int x = 0; x < kWallColumns; ++x) row[x] = static_cast<char>(1 - row[x]);
    walls.push_back(row);
  }

  const int x0 = std::rand() % kSide;
  const int y0 = std::rand() % kSide;
  walls[y0][x0] = 0;
  const int x1 = std::rand() % kSide;
  const int y1 = std::rand() % kSide;
  walls[y0][x0] = 0;
  walls[y1][x1] = 0;

  // The route functions take non-zero as open.
  std::vector<std::vector<char>> grid;
  for (const std::vector<char>& row : walls) {
    std::vector<char> open(row.size());
    for (std::size_t x = 0; x < row.size(); ++x) open[x] = row[x] == 0 ? 1 : 0;
    grid.push_back(open);
  }

  std::vector<int> xs;
  std::vector<int> ys;
  if (min_distance_find(grid, x0, y0, x1, y1, &xs, &ys)) {
    const std::size_t n = xs.size();
    for (std::size_t k = 0; k < n; ++k) std::cout << xs[k] << "," << ys[k] << std::endl;
  } else {
    std::cout << "不可达!";
  }
  return 0;
}
