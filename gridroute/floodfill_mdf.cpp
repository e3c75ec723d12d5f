#include "floodfill_mdf.h"

#include <cstddef>
#include <utility>

namespace {

constexpr unsigned int kUnset = 0xFFFFFFFFu;

struct Step {
  int dx;
  int dy;
};

constexpr Step kStraight[4] = {{1, 0}, {0, 1}, {-1, 0}, {0, -1}};
// Straight before diagonal, so that a straight step wins a tie.
constexpr Step kEight[8] = {{1, 0}, {0, 1}, {-1, 0}, {0, -1}, {1, 1}, {-1, 1}, {1, -1}, {-1, -1}};

}  // namespace

bool mdf_rev_fill(const std::vector<std::vector<char>>& grid, int x0, int y0, int x1, int y1,
                  std::vector<std::vector<unsigned int>>* dist) {
  const int rows = static_cast<int>(grid.size());
  const int cols = static_cast<int>(grid[0].size());
  dist->clear();
  dist->reserve(grid.size());
  for (int y = 0; y < rows; ++y) dist->emplace_back(static_cast<std::size_t>(cols), kUnset);

  // The FIFO is kept as two halves: the ring being expanded and the ring it feeds, which is the same order a
  // single queue would give. The source is queued without a value, so an open source can be re-entered.
  std::vector<int> ring_xs{x0};
  std::vector<int> ring_ys{y0};
  std::vector<int> next_xs;
  std::vector<int> next_ys;
  unsigned int ring = 0;
  bool found = false;
  while (!ring_xs.empty() && !found) {
    next_xs.clear();
    next_ys.clear();
    for (std::size_t i = 0; i < ring_xs.size() && !found; ++i) {
      for (int d = 0; d < 4 && !found; ++d) {
        const int nx = ring_xs[i] + kStraight[d].dx;
        const int ny = ring_ys[i] + kStraight[d].dy;
        if (nx < 0 || nx >= cols || ny < 0 || ny >= rows) continue;
        unsigned int& cell = (*dist)[ny][nx];
        if (grid[ny][nx] == 0 || cell != kUnset) continue;
        cell = ring;
        next_xs.push_back(nx);
        next_ys.push_back(ny);
        // Stop on the target itself: the rest of its ring, and of this cell's directions, stays unset.
        found = nx == x1 && ny == y1;
      }
    }
    std::swap(ring_xs, next_xs);
    std::swap(ring_ys, next_ys);
    ++ring;
  }
  return found;
}

bool mdf_path_find(const std::vector<std::vector<char>>& /*grid*/, std::vector<std::vector<unsigned int>>& dist, int x,
                   int y, int /*x1*/, int /*y1*/, std::vector<int>* xs, std::vector<int>* ys) {
  const int rows = static_cast<int>(dist.size());
  const int cols = static_cast<int>(dist[0].size());
  unsigned int value = dist[y][x];
  xs->clear();
  ys->clear();
  xs->push_back(x);
  ys->push_back(y);
  dist[y][x] = kUnset;
  while (value != 0 && value != kUnset) {
    // Only a strictly lower neighbour is taken: on a map the fill did not make, a plateau would otherwise let
    // the walk circle for ever.
    unsigned int best = value;
    int bx = -1;
    int by = -1;
    for (const Step& s : kEight) {
      const int nx = x + s.dx;
      const int ny = y + s.dy;
      if (nx < 0 || nx >= cols || ny < 0 || ny >= rows) continue;
      if (dist[ny][nx] < best) {
        best = dist[ny][nx];
        bx = nx;
        by = ny;
      }
    }
    if (bx < 0) return false;
    x = bx;
    y = by;
    value = best;
    xs->push_back(x);
    ys->push_back(y);
  }
  return value == 0;
}

bool min_distance_find(const std::vector<std::vector<char>>& grid, int x0, int y0, int x1, int y1, std::vector<int>* xs,
                       std::vector<int>* ys) {
  // The fill gives its own source no ring but always gives one to the cell it stops on, so it floods from the
  // far end and the walk starts where it stopped.
  std::vector<std::vector<unsigned int>> dist;
  if (!mdf_rev_fill(grid, x1, y1, x0, y0, &dist)) return false;
  return mdf_path_find(grid, dist, x0, y0, x1, y1, xs, ys);
}
