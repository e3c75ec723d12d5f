#include "floodfill_mdf.h"

#include <cstddef>
#include <cstdint>
#include <limits>
#include <utility>

namespace {

constexpr unsigned int kUnset = 0xFFFFFFFFu;
// Coordinates are int, and a queued cell packs its column into 32 bits.
constexpr std::size_t kMaxSide = static_cast<std::size_t>(std::numeric_limits<int>::max());

struct Step {
  int dx;
  int dy;
};

constexpr Step kStraight[4] = {{1, 0}, {0, 1}, {-1, 0}, {0, -1}};
// Straight before diagonal, so that a straight step wins a tie.
constexpr Step kEight[8] = {{1, 0}, {0, 1}, {-1, 0}, {0, -1}, {1, 1}, {-1, 1}, {1, -1}, {-1, -1}};

// Stands in for a blocked cell while the flood runs, so that entering a cell reads the map alone instead of
// the grid as well. Any value but unset would do: blocked cells are never entered, and they are put back to
// unset from the grid afterwards, so a ring that happens to equal this value is left alone.
constexpr unsigned int kBlocked = 0xFFFFFFFEu;

// The flood itself, over a map whose blocked cells hold kBlocked. Returns whether (x1, y1) was entered.
bool flood(std::vector<std::vector<unsigned int>>& map, int x0, int y0, int x1, int y1) {
  const int rows = static_cast<int>(map.size());
  const int cols = static_cast<int>(map[0].size());
  // The FIFO is kept as two halves: the ring being expanded and the ring it feeds, which is the same order a
  // single queue would give. Queued cells all lie inside the grid and are packed as row << 32 | column, so
  // that unpacking needs no division. The source is expanded on its own, because it may lie outside.
  std::vector<std::uint64_t> ring_cells;
  std::vector<std::uint64_t> next_cells;
  // Each ends up as wide as the widest ring; an open grid's diamond is a fair first guess.
  ring_cells.reserve(2 * (map.size() + map[0].size()));
  next_cells.reserve(ring_cells.capacity());
  unsigned int ring = 0;

  const auto enter = [&](unsigned int* row, int x, int y) {
    if (row[x] != kUnset) return false;
    row[x] = ring;
    next_cells.push_back(static_cast<std::uint64_t>(y) << 32 | static_cast<std::uint32_t>(x));
    // Stop on the target itself: the rest of its ring, and of this cell's directions, stays unset.
    return x == x1 && y == y1;
  };

  // The source is never tested and gets no ring; its neighbours are worked out wide so that no edge overflows.
  for (const Step& s : kStraight) {
    const long long nx = static_cast<long long>(x0) + s.dx;
    const long long ny = static_cast<long long>(y0) + s.dy;
    if (nx < 0 || nx >= cols || ny < 0 || ny >= rows) continue;
    if (enter(map[static_cast<std::size_t>(ny)].data(), static_cast<int>(nx), static_cast<int>(ny))) return true;
  }

  while (!next_cells.empty()) {
    std::swap(ring_cells, next_cells);
    next_cells.clear();
    ++ring;
    for (const std::uint64_t cell : ring_cells) {
      const int x = static_cast<int>(cell & 0xFFFFFFFFu);
      const int y = static_cast<int>(cell >> 32);
      const auto r = static_cast<std::size_t>(y);
      unsigned int* row = map[r].data();
      if (x + 1 < cols && enter(row, x + 1, y)) return true;
      if (y + 1 < rows && enter(map[r + 1].data(), x, y + 1)) return true;
      if (x > 0 && enter(row, x - 1, y)) return true;
      if (y > 0 && enter(map[r - 1].data(), x, y - 1)) return true;
    }
  }
  return false;
}

// Puts the blocked cells back to unset; every other cell keeps what the flood wrote.
void unblock(const std::vector<std::vector<char>>& grid, std::vector<std::vector<unsigned int>>& map) {
  for (std::size_t y = 0; y < map.size(); ++y) {
    const char* open = grid[y].data();
    unsigned int* row = map[y].data();
    for (std::size_t x = 0; x < map[y].size(); ++x) row[x] = open[x] != 0 ? row[x] : kUnset;
  }
}

}  // namespace

bool mdf_rev_fill(const std::vector<std::vector<char>>& grid, int x0, int y0, int x1, int y1,
                  std::vector<std::vector<unsigned int>>* dist) {
  dist->clear();
  // Only a rectangle whose sides fit the int coordinates has a shape to flood.
  if (grid.empty() || grid.size() > kMaxSide) return false;
  const std::size_t cols = grid[0].size();
  if (cols > kMaxSide) return false;
  for (const std::vector<char>& row : grid) {
    if (row.size() != cols) return false;
  }
  dist->reserve(grid.size());
  for (const std::vector<char>& open : grid) {
    unsigned int* row = dist->emplace_back(cols).data();
    for (std::size_t x = 0; x < cols; ++x) row[x] = open[x] != 0 ? kUnset : kBlocked;
  }
  bool found = false;
  try {
    found = flood(*dist, x0, y0, x1, y1);
  } catch (...) {
    // A queue that cannot grow must not leave blocked cells looking entered.
    unblock(grid, *dist);
    throw;
  }
  unblock(grid, *dist);
  return found;
}

bool mdf_path_find(const std::vector<std::vector<char>>& /*grid*/, std::vector<std::vector<unsigned int>>& dist, int x,
                   int y, int /*x1*/, int /*y1*/, std::vector<int>* xs, std::vector<int>* ys) {
  xs->clear();
  ys->clear();
  // Each row is as wide as it is: a ragged map has no cells past a short row's end.
  const auto inside = [&dist](int cx, int cy) {
    return cy >= 0 && static_cast<std::size_t>(cy) < dist.size() && cx >= 0 &&
           static_cast<std::size_t>(cx) < dist[static_cast<std::size_t>(cy)].size();
  };
  if (!inside(x, y)) return false;  // nowhere to stand: no route, the map as it was
  unsigned int value = dist[y][x];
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
      // x and y lie inside, so one step cannot overflow.
      const int nx = x + s.dx;
      const int ny = y + s.dy;
      if (!inside(nx, ny)) continue;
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
