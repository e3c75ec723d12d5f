// The route functions over random small grids and maps, rectangular or
// ragged or empty, with endpoints anywhere an int reaches. Rectangular grids
// are checked against an independent breadth-first flood; maps of any values
// against the rules of the walk; everything else against the answers the
// header gives for it.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <utility>
#include <vector>

#include "floodfill_mdf.h"

namespace {

[[noreturn]] void fail(int line, const char* what) {
  std::fprintf(stderr, "grid_fuzz.cpp:%d: check failed: %s\n", line, what);
  std::abort();
}
#define CHECK(cond) ((cond) ? void(0) : fail(__LINE__, #cond))
#define NO_COVERAGE __attribute__((no_sanitize("coverage")))

using Grid = std::vector<std::vector<char>>;
using Map = std::vector<std::vector<unsigned int>>;

constexpr unsigned int kUnset = 0xFFFFFFFFu;
constexpr int kMaxSide = 12;

int draw_coordinate(FuzzedDataProvider& fdp, int side) {
  if (fdp.ConsumeIntegralInRange(0, 7) == 0) return fdp.PickValueInArray({INT_MIN, INT_MIN + 1, INT_MAX - 1, INT_MAX});
  return fdp.ConsumeIntegralInRange(-2, side + 1);
}

// Mostly rectangles; sometimes rows of their own lengths, or no rows.
Grid draw_grid(FuzzedDataProvider& fdp, bool* rectangular) {
  const int rows = fdp.ConsumeIntegralInRange(0, kMaxSide);
  const int cols = fdp.ConsumeIntegralInRange(0, kMaxSide);
  const bool ragged = fdp.ConsumeIntegralInRange(0, 3) == 0;
  const int open_percent = fdp.PickValueInArray({30, 60, 85, 100});
  Grid g;
  for (int y = 0; y < rows; ++y) {
    const int len = ragged ? fdp.ConsumeIntegralInRange(0, kMaxSide) : cols;
    std::vector<char> row(static_cast<std::size_t>(len));
    for (char& c : row) {
      // Any non-zero value is open, negative chars included.
      c = fdp.ConsumeIntegralInRange(0, 99) < open_percent ? static_cast<char>(fdp.ConsumeIntegralInRange(1, 255)) : 0;
    }
    g.push_back(std::move(row));
  }
  *rectangular = !g.empty();
  for (const auto& row : g) *rectangular = *rectangular && row.size() == g[0].size();
  return g;
}

bool inside(const Grid& g, long long x, long long y) {
  return y >= 0 && y < static_cast<long long>(g.size()) && x >= 0 && x < static_cast<long long>(g[0].size());
}
bool open_at(const Grid& g, long long x, long long y) { return inside(g, x, y) && g[y][x] != 0; }

// Rings of an unbounded flood from (sx, sy): breadth-first steps minus one;
// the source itself only gets ring 1, by re-entry from an open neighbour.
NO_COVERAGE Map rings(const Grid& g, int sx, int sy) {
  const int rows = static_cast<int>(g.size());
  const int cols = static_cast<int>(g[0].size());
  std::vector<std::vector<long long>> steps(rows, std::vector<long long>(cols, -1));
  std::deque<std::pair<long long, long long>> queue{{sx, sy}};
  if (inside(g, sx, sy)) steps[sy][sx] = 0;
  const int dx[4] = {1, 0, -1, 0};
  const int dy[4] = {0, 1, 0, -1};
  while (!queue.empty()) {
    const auto [x, y] = queue.front();
    queue.pop_front();
    const long long here = inside(g, x, y) ? steps[y][x] : 0;
    for (int d = 0; d < 4; ++d) {
      const long long nx = x + dx[d];
      const long long ny = y + dy[d];
      if (!open_at(g, nx, ny) || steps[ny][nx] != -1) continue;
      steps[ny][nx] = here + 1;
      queue.emplace_back(nx, ny);
    }
  }
  Map out(rows, std::vector<unsigned int>(cols, kUnset));
  for (int y = 0; y < rows; ++y) {
    for (int x = 0; x < cols; ++x) {
      if (steps[y][x] > 0) out[y][x] = static_cast<unsigned int>(steps[y][x] - 1);
    }
  }
  if (open_at(g, sx, sy)) {
    bool neighbour = false;
    for (int d = 0; d < 4; ++d) neighbour = neighbour || open_at(g, sx + static_cast<long long>(dx[d]), sy + dy[d]);
    if (neighbour) out[sy][sx] = 1;
  }
  return out;
}

NO_COVERAGE void check_fill(const Grid& grid, bool rectangular, int sx, int sy, int tx, int ty) {
  Map dist{{7, 7}, {7}};  // stale
  const bool found = mdf_rev_fill(grid, sx, sy, tx, ty, &dist);
  if (!rectangular) {
    CHECK(!found);
    CHECK(dist.empty());
    return;
  }
  const Map want = rings(grid, sx, sy);
  const unsigned int k = inside(grid, tx, ty) ? want[ty][tx] : kUnset;
  CHECK(found == (k != kUnset));
  CHECK(dist.size() == want.size());
  for (std::size_t y = 0; y < want.size(); ++y) {
    CHECK(dist[y].size() == want[y].size());
    for (std::size_t x = 0; x < want[y].size(); ++x) {
      const unsigned int w = want[y][x];
      // The flood stops on the target: ring k may be partial, nothing lies beyond it.
      if (!found || w < k) {
        CHECK(dist[y][x] == w);
      } else if (w == k) {
        CHECK(dist[y][x] == k || dist[y][x] == kUnset);
      } else {
        CHECK(dist[y][x] == kUnset);
      }
    }
  }
}

constexpr int kStepX[8] = {1, 0, -1, 0, 1, -1, 1, -1};
constexpr int kStepY[8] = {0, 1, 0, -1, 1, 1, -1, -1};

bool in_map(const Map& m, long long x, long long y) {
  return y >= 0 && y < static_cast<long long>(m.size()) && x >= 0 && x < static_cast<long long>(m[y].size());
}

// Any map, ragged ones included: every step goes to a strictly lower cell that
// is the lowest of the existing neighbours; the walk ends on 0 (true) or where
// no neighbour is lower (false); only the start cell changes, to unset.
NO_COVERAGE void check_walk(Map map, int x, int y) {
  const Map before = map;
  std::vector<int> xs{9, 9};
  std::vector<int> ys{9};
  const bool ok = mdf_path_find(Grid{{0}}, map, x, y, 0, 0, &xs, &ys);
  if (!in_map(before, x, y)) {
    CHECK(!ok);
    CHECK(xs.empty() && ys.empty());
    CHECK(map == before);
    return;
  }
  Map seen = before;
  seen[y][x] = kUnset;
  CHECK(map == seen);
  CHECK(xs.size() == ys.size() && !xs.empty());
  CHECK(xs[0] == x && ys[0] == y);
  unsigned int value = before[y][x];
  for (std::size_t i = 0;; ++i) {
    const long long cx = xs[i];
    const long long cy = ys[i];
    unsigned int lowest = kUnset;
    for (int d = 0; d < 8; ++d) {
      if (in_map(seen, cx + kStepX[d], cy + kStepY[d])) lowest = std::min(lowest, seen[cy + kStepY[d]][cx + kStepX[d]]);
    }
    if (i + 1 == xs.size()) {
      CHECK(ok == (value == 0));
      if (value != 0 && value != kUnset) CHECK(lowest >= value);  // stuck: nothing lower around
      return;
    }
    CHECK(value != 0 && value != kUnset);
    const long long nx = xs[i + 1];
    const long long ny = ys[i + 1];
    CHECK(nx - cx >= -1 && nx - cx <= 1 && ny - cy >= -1 && ny - cy <= 1 && (nx != cx || ny != cy));
    CHECK(in_map(seen, nx, ny));
    CHECK(seen[ny][nx] == lowest && lowest < value);
    value = lowest;
  }
}

NO_COVERAGE Map draw_map(FuzzedDataProvider& fdp) {
  const int rows = fdp.ConsumeIntegralInRange(0, kMaxSide);
  const int cols = fdp.ConsumeIntegralInRange(0, kMaxSide);
  const bool ragged = fdp.ConsumeIntegralInRange(0, 2) == 0;
  Map m;
  for (int r = 0; r < rows; ++r) {
    std::vector<unsigned int> row(static_cast<std::size_t>(ragged ? fdp.ConsumeIntegralInRange(0, kMaxSide) : cols));
    for (unsigned int& v : row) {
      v = fdp.ConsumeIntegralInRange(0, 5) == 0 ? fdp.PickValueInArray({kUnset, kUnset - 1, 0u})
                                                : fdp.ConsumeIntegralInRange(0u, 9u);
    }
    m.push_back(std::move(row));
  }
  return m;
}

// The route: found exactly when the flood from (x1, y1) reaches (x0, y0); then
// it starts there, steps to 8-neighbours over open cells strictly down the
// rings, and ends beside (x1, y1). Otherwise the vectors are untouched.
NO_COVERAGE void check_route(const Grid& grid, bool rectangular, int x0, int y0, int x1, int y1) {
  std::vector<int> xs{-1};
  std::vector<int> ys{-1};
  const bool found = min_distance_find(grid, x0, y0, x1, y1, &xs, &ys);
  const Map r = rectangular ? rings(grid, x1, y1) : Map{};
  const unsigned int k = rectangular && inside(grid, x0, y0) ? r[y0][x0] : kUnset;
  CHECK(found == (k != kUnset));
  if (!found) {
    CHECK(xs == std::vector<int>{-1} && ys == std::vector<int>{-1});
    return;
  }
  CHECK(xs.size() == ys.size() && !xs.empty() && xs.size() <= static_cast<std::size_t>(k) + 1);
  CHECK(xs[0] == x0 && ys[0] == y0);
  for (std::size_t i = 0; i < xs.size(); ++i) {
    CHECK(open_at(grid, xs[i], ys[i]));
    if (i == 0) continue;
    const int dx = xs[i] - xs[i - 1];
    const int dy = ys[i] - ys[i - 1];
    CHECK((dx != 0 || dy != 0) && dx >= -1 && dx <= 1 && dy >= -1 && dy <= 1);
    CHECK(r[ys[i]][xs[i]] < r[ys[i - 1]][xs[i - 1]]);
  }
  const long long ex = static_cast<long long>(xs.back()) - x1;
  const long long ey = static_cast<long long>(ys.back()) - y1;
  CHECK(ex * ex + ey * ey == 1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider fdp(data, size);
  switch (fdp.ConsumeIntegralInRange(0, 2)) {
    case 0: {
      bool rectangular = false;
      const Grid grid = draw_grid(fdp, &rectangular);
      const int side = grid.empty() ? 0 : static_cast<int>(grid[0].size());
      const int sx = draw_coordinate(fdp, side);
      const int sy = draw_coordinate(fdp, static_cast<int>(grid.size()));
      const int tx = draw_coordinate(fdp, side);
      const int ty = draw_coordinate(fdp, static_cast<int>(grid.size()));
      check_fill(grid, rectangular, sx, sy, tx, ty);
      break;
    }
    case 1: {
      const Map map = draw_map(fdp);
      const int x = draw_coordinate(fdp, map.empty() ? 0 : static_cast<int>(map[0].size()));
      const int y = draw_coordinate(fdp, static_cast<int>(map.size()));
      check_walk(map, x, y);
      break;
    }
    default: {
      bool rectangular = false;
      const Grid grid = draw_grid(fdp, &rectangular);
      const int side = grid.empty() ? 0 : static_cast<int>(grid[0].size());
      const int x0 = draw_coordinate(fdp, side);
      const int y0 = draw_coordinate(fdp, static_cast<int>(grid.size()));
      const int x1 = draw_coordinate(fdp, side);
      const int y1 = draw_coordinate(fdp, static_cast<int>(grid.size()));
      check_route(grid, rectangular, x0, y0, x1, y1);
      break;
    }
  }
  return 0;
}
