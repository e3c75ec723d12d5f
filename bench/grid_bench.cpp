// min_distance_find on a large random grid, beside a plain flat-array
// breadth-first fill over the same grid between the same endpoints.
#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "floodfill_mdf.h"

namespace {

constexpr int kSide = 4096;
constexpr unsigned kWallPercent = 30;
constexpr std::uint32_t kSeed = 20240601;
constexpr std::uint32_t kUnreached = 0xFFFFFFFF;
constexpr std::uint32_t kWall = 0xFFFFFFFE;
constexpr std::uint32_t kNoTarget = 0xFFFFFFFF;
// One fill takes about half a second: ask for a few samples, not one.
constexpr double kMinTime = 2.0;

// Open cells with a wall border around them, so that a neighbour needs no bounds test.
struct FlatGrid {
  int stride = 0;
  std::vector<unsigned char> open;

  std::uint32_t at(int x, int y) const { return static_cast<std::uint32_t>((y + 1) * stride + (x + 1)); }
};

// A queue of cell numbers in a power-of-two ring that doubles when full; the
// frontier of a fill stays far smaller than the grid.
class RingQueue {
 public:
  explicit RingQueue(std::size_t capacity) : slots_(capacity), mask_(capacity - 1) {}

  bool empty() const { return head_ == tail_; }

  void push(std::uint32_t v) {
    if (tail_ - head_ == slots_.size()) grow();
    slots_[tail_++ & mask_] = v;
  }

  std::uint32_t pop() { return slots_[head_++ & mask_]; }

 private:
  void grow() {
    std::vector<std::uint32_t> bigger(slots_.size() * 2);
    for (std::size_t i = head_; i != tail_; ++i) bigger[i - head_] = slots_[i & mask_];
    tail_ -= head_;
    head_ = 0;
    slots_.swap(bigger);
    mask_ = slots_.size() - 1;
  }

  std::vector<std::uint32_t> slots_;
  std::size_t mask_;
  std::size_t head_ = 0;
  std::size_t tail_ = 0;
};

// Distances over the four straight neighbours from source, up to target (or
// everything reachable). Walls start out marked in the distance array itself,
// so that a neighbour costs one load and one test.
std::vector<std::uint32_t> flat_fill(const FlatGrid& grid, std::uint32_t source, std::uint32_t target) {
  std::vector<std::uint32_t> dist(grid.open.size());
  for (std::size_t i = 0; i < dist.size(); ++i) dist[i] = grid.open[i] ? kUnreached : kWall;
  RingQueue queue(std::size_t{1} << 14);
  const std::uint32_t stride = static_cast<std::uint32_t>(grid.stride);
  const std::uint32_t offsets[4] = {1u, stride, 0u - 1u, 0u - stride};
  dist[source] = 0;
  queue.push(source);
  while (!queue.empty()) {
    const std::uint32_t c = queue.pop();
    if (c == target) break;
    const std::uint32_t d = dist[c] + 1;
    for (std::uint32_t off : offsets) {
      const std::uint32_t nb = c + off;
      if (dist[nb] == kUnreached) {
        dist[nb] = d;
        queue.push(nb);
      }
    }
  }
  return dist;
}

struct GridCase {
  std::vector<std::vector<char>> grid;  // grid[y][x], non-zero open
  FlatGrid flat;
  int x0 = 0, y0 = 0;  // where the route starts: the flood's target
  int x1 = 0, y1 = 0;  // where the flood starts
  std::uint32_t distance = kUnreached;
  double filled = 0;  // share of the open cells the flood enters before the target
};

// Fixed seed; the flood starts near one corner inside the large open component
// and the route starts at the reachable cell nearest the opposite corner, so
// the fill covers most of the grid.
GridCase make_case() {
  GridCase c;
  std::mt19937 rng(kSeed);
  c.grid.assign(kSide, std::vector<char>(kSide, 0));
  c.flat.stride = kSide + 2;
  c.flat.open.assign(static_cast<std::size_t>(c.flat.stride) * (kSide + 2), 0);
  std::size_t open_cells = 0;
  for (int y = 0; y < kSide; ++y) {
    for (int x = 0; x < kSide; ++x) {
      const bool open = rng() % 100 >= kWallPercent;
      c.grid[y][x] = open ? 1 : 0;
      c.flat.open[c.flat.at(x, y)] = open ? 1 : 0;
      open_cells += open ? 1 : 0;
    }
  }
  for (int d = 0; d < kSide; ++d) {
    if (!c.grid[d][d]) continue;
    const std::vector<std::uint32_t> dist = flat_fill(c.flat, c.flat.at(d, d), kNoTarget);
    std::size_t reached = 0;
    for (std::uint32_t v : dist) reached += v < kWall ? 1 : 0;
    if (reached * 2 < open_cells) continue;
    c.x1 = c.y1 = d;
    int best = -1;
    for (int y = 0; y < kSide; ++y) {
      for (int x = 0; x < kSide; ++x) {
        if (dist[c.flat.at(x, y)] < kWall && x + y > best) {
          best = x + y;
          c.x0 = x;
          c.y0 = y;
        }
      }
    }
    c.distance = dist[c.flat.at(c.x0, c.y0)];
    std::size_t before = 0;
    for (std::uint32_t v : dist) before += v < c.distance ? 1 : 0;
    c.filled = static_cast<double>(before) / static_cast<double>(open_cells);
    break;
  }
  return c;
}

const GridCase& grid_case() {
  static const GridCase c = make_case();
  return c;
}

std::string describe(const GridCase& c) {
  return std::to_string(kWallPercent) + "% walls, " + std::to_string(c.distance) + " steps apart, fill " +
         std::to_string(static_cast<int>(c.filled * 100 + 0.5)) + "% of open";
}

// The walk goes downhill from (x0, y0), a straight or diagonal step at a time,
// and ends beside the flood's source: between distance / 2 and distance cells.
bool plausible_route(const GridCase& c, const std::vector<int>& xs, const std::vector<int>& ys) {
  const std::size_t d = c.distance;
  if (xs.empty() || xs.size() != ys.size() || xs.size() < d / 2 || xs.size() > d) return false;
  if (xs.front() != c.x0 || ys.front() != c.y0) return false;
  const int dx = xs.back() - c.x1;
  const int dy = ys.back() - c.y1;
  return dx * dx + dy * dy == 1;
}

void route_find(benchmark::State& state) {
  const GridCase& c = grid_case();
  std::vector<int> xs;
  std::vector<int> ys;
  for (auto _ : state) {
    xs.clear();
    ys.clear();
    const bool found = min_distance_find(c.grid, c.x0, c.y0, c.x1, c.y1, &xs, &ys);
    benchmark::DoNotOptimize(found);
    benchmark::DoNotOptimize(xs.data());
    if (!found || !plausible_route(c, xs, ys)) {
      state.SkipWithError("no plausible route between the endpoints");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations() * kSide * kSide);
  state.SetLabel(describe(c));
}

void flat_route_fill(benchmark::State& state) {
  const GridCase& c = grid_case();
  const std::uint32_t source = c.flat.at(c.x1, c.y1);
  const std::uint32_t target = c.flat.at(c.x0, c.y0);
  for (auto _ : state) {
    const std::vector<std::uint32_t> dist = flat_fill(c.flat, source, target);
    benchmark::DoNotOptimize(dist.data());
    if (dist[target] != c.distance) {
      state.SkipWithError("flat fill distance changed");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations() * kSide * kSide);
  state.SetLabel(describe(c));
}

[[maybe_unused]] const bool registered = [] {
  const std::string side = std::to_string(kSide);
  benchmark::RegisterBenchmark(("min_distance_find/" + side + "x" + side).c_str(), route_find)
      ->Unit(benchmark::kMillisecond)
      ->MinTime(kMinTime)
      ->UseRealTime();
  benchmark::RegisterBenchmark(("flat_bfs/" + side + "x" + side).c_str(), flat_route_fill)
      ->Unit(benchmark::kMillisecond)
      ->MinTime(kMinTime)
      ->UseRealTime();
  return true;
}();

}  // namespace
