#include "nmcalc/internal/index_rows.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <stdexcept>

#include "nmcalc/internal/scheduler.h"

namespace NM_CALC {
namespace internal {
namespace index_rows {

namespace {

// Groups past the selection layer's table are listed in windows of this many.
constexpr int kBlock = 4096;
// Rows are written in chunks that stay in the first-level cache while every
// group writes its columns of them.
constexpr std::size_t kChunkBytes = std::size_t{1} << 15;
// Below this many rows a part is not worth a thread.
constexpr std::size_t kMinRowsPerPart = 16384;
// Each thread fills its own share of a batch (the same bytes every batch, so
// they stay in its caches as far as they fit) piece by piece, then takes
// pieces left in the others' shares: on a shared machine a thread that loses
// its core for a while holds up a piece, not a whole share.
constexpr std::size_t kPiecesPerPart = 8;

bool mul(u64 a, u64 b, u64* out) { return !__builtin_mul_overflow(a, b, out); }

std::string name_of(const Group& g) {
  return std::string(g.combination ? "C(" : "P(") + std::to_string(g.n) + ", " + std::to_string(g.m) + ")";
}

// Copies of one selection (same) or of consecutive selections (seq) into
// rows of stride indices; fixed widths let the compiler use plain moves.
template <class T>
using put_fn = void (*)(T* dst, std::size_t stride, std::size_t rows, const T* src, std::size_t m);

template <class T, std::size_t M>
void put_same(T* dst, std::size_t stride, std::size_t rows, const T* src, std::size_t /*m*/) {
  T v[M];
  std::memcpy(v, src, sizeof v);
  for (; rows > 0; --rows, dst += stride) std::memcpy(dst, v, sizeof v);
}

template <class T, std::size_t M>
void put_seq(T* dst, std::size_t stride, std::size_t rows, const T* src, std::size_t /*m*/) {
  for (; rows > 0; --rows, dst += stride, src += M) std::memcpy(dst, src, M * sizeof(T));
}

template <class T>
void put_same_any(T* dst, std::size_t stride, std::size_t rows, const T* src, std::size_t m) {
  for (; rows > 0; --rows, dst += stride) std::memcpy(dst, src, m * sizeof(T));
}

template <class T>
void put_seq_any(T* dst, std::size_t stride, std::size_t rows, const T* src, std::size_t m) {
  for (; rows > 0; --rows, dst += stride, src += m) std::memcpy(dst, src, m * sizeof(T));
}

template <class T, std::size_t... M>
struct Kernels {
  static constexpr put_fn<T> same[] = {nullptr, put_same<T, M>...};
  static constexpr put_fn<T> seq[] = {nullptr, put_seq<T, M>...};
};
template <class T>
using Fixed = Kernels<T, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16>;
constexpr std::size_t kFixed = 16;

template <class T>
put_fn<T> same_kernel(std::size_t m) {
  return m <= kFixed ? Fixed<T>::same[m] : put_same_any<T>;
}
template <class T>
put_fn<T> seq_kernel(std::size_t m) {
  return m <= kFixed ? Fixed<T>::seq[m] : put_seq_any<T>;
}

}  // namespace

Core::Core(const std::vector<GroupShape>& shapes) {
  std::vector<u64> radix;
  for (const GroupShape& shape : shapes) {
    Group g;
    g.combination = shape.combination;
    g.n = shape.n;
    g.m = shape.m;
    g.column = width_;
    group_spec spec;
    switch (check_group(shape.combination ? 1 : 0, static_cast<std::size_t>(shape.n), shape.m, &spec, true)) {
      case refusal::none:
        break;
      case refusal::group_past_64_bits:
        throw std::overflow_error(name_of(g) + " has 2^64 selections or more; a group must have fewer");
      default:
        throw std::invalid_argument("nmcalc: " + name_of(g) + " is not a group");
    }
    g.total = spec.count;
    g.source.spec = std::move(spec);
    if (g.total == 0) empty_ = true;
    if (g.m > 0 && g.n > kNarrowElements) narrow_ = false;
    width_ += g.m;
    radix.push_back(g.total);
    groups_.push_back(std::move(g));
  }
  if (empty_) {
    total_ = 0;
  } else {
    for (const Group& g : groups_) {
      if (total_fits_ && !mul(total_, g.total, &total_)) total_fits_ = false;
    }
  }
  digits_ = odometer(radix);
  if (empty_) return;
  for (Group& g : groups_) {
    g.narrow = narrow_;
    g.source = group_source(g.source.spec);
    if (narrow_) g.source.make_narrow();
    g.tabled = g.source.tabled;
  }
}

void Core::selection(std::size_t g, u64 s, Index* out) const {
  const Group& gr = groups_[g];
  if (gr.m == 0) return;
  if (gr.tabled) {
    std::memcpy(out, gr.source.table.data() + s * static_cast<u64>(gr.m),
                static_cast<std::size_t>(gr.m) * sizeof(Index));
    return;
  }
  const group_spec& spec = gr.source.spec;
  if (!spec.ops->unrank(spec, s, out)) {
    throw std::logic_error("nmcalc: no selection " + std::to_string(s) + " in " + name_of(gr));
  }
}

void Core::row(u64 k, Index* out) const {
  for (std::size_t g = groups_.size(); g-- > 0;) {
    const Group& gr = groups_[g];
    const u64 s = k % gr.total;
    k /= gr.total;
    selection(g, s, out + gr.column);
  }
}

bool Core::selection_number(std::size_t g, const Index* sel, u64* s) const {
  const Group& gr = groups_[g];
  const auto m = static_cast<std::size_t>(gr.m);
  if (m == 0) {
    *s = 0;
    return true;
  }
  for (std::size_t j = 0; j < m; ++j) {
    if (sel[j] >= gr.n) return false;
  }
  return gr.source.spec.ops->rank(gr.source.spec, sel, s);
}

bool Core::row_number(const std::vector<u64>& numbers, u64* k) const {
  u64 r = 0;
  for (std::size_t g = 0; g < groups_.size(); ++g) {
    if (!mul(r, groups_[g].total, &r) || __builtin_add_overflow(r, numbers[g], &r)) return false;
  }
  *k = r;
  return true;
}

Filler::Filler(const Core& core) : core_(&core) {
  const std::vector<Group>& groups = core.groups();
  windows_.resize(groups.size());
  for (std::size_t g = 0; g < groups.size(); ++g) {
    if (groups[g].m == 0) continue;
    windows_[g].attach(groups[g].source, kBlock, groups[g].narrow);
    lanes_.push_back(Lane{g, 0, 1});
  }
  position(0);
}

void Filler::position(u64 k) {
  at_ = k;
  if (core_->empty()) return;
  for (Lane& lane : lanes_) {
    if (core_->saturated(lane.group)) {
      // The selection moves only after 2^64 rows or more: never, for row numbers we take.
      lane.digit = 0;
      lane.left = ~u64{0};
      continue;
    }
    const u64 run = core_->run_length(lane.group);
    lane.digit = (k / run) % core_->groups()[lane.group].total;
    lane.left = run - k % run;
  }
}

template <class T>
void Filler::fill(T* out, std::size_t rows) {
  if (sizeof(T) < sizeof(Index) && !core_->narrow()) {
    throw std::logic_error("nmcalc: narrow rows asked of a product with more than 256 elements in a group");
  }
  const auto width = static_cast<std::size_t>(core_->width());
  if (width > 0) {
    const std::size_t chunk = std::max<std::size_t>(16, kChunkBytes / (width * sizeof(T)));
    for (std::size_t done = 0; done < rows;) {
      const std::size_t c = std::min(chunk, rows - done);
      for (Lane& lane : lanes_) fill_lane(lane, out + done * width, c);
      done += c;
    }
  }
  at_ += rows;
}

template void Filler::fill<Index>(Index* out, std::size_t rows);
template void Filler::fill<Narrow>(Narrow* out, std::size_t rows);

template <class T>
void Filler::fill_lane(Lane& lane, T* out, std::size_t rows) {
  const Group& g = core_->groups()[lane.group];
  selection_window& window = windows_[lane.group];
  const auto m = static_cast<std::size_t>(g.m);
  const auto width = static_cast<std::size_t>(core_->width());
  T* dst = out + g.column;
  std::size_t r = 0;
  u64 avail = 0;
  if (!core_->saturated(lane.group) && core_->run_length(lane.group) == 1) {
    // The fastest group: consecutive selections, one a row.
    const put_fn<T> put = seq_kernel<T>(m);
    while (r < rows) {
      const T* src = window.get<T>(lane.digit, kBlock, &avail);
      const std::size_t n = static_cast<std::size_t>(std::min<u64>(avail, rows - r));
      put(dst + r * width, width, n, src, m);
      r += n;
      lane.digit += n;
      if (lane.digit == g.total) lane.digit = 0;
    }
    return;
  }
  const put_fn<T> put = same_kernel<T>(m);
  const u64 run = core_->run_length(lane.group);
  while (r < rows) {
    const std::size_t n = static_cast<std::size_t>(std::min<u64>(lane.left, rows - r));
    put(dst + r * width, width, n, window.get<T>(lane.digit, 1, &avail), m);
    r += n;
    lane.left -= n;
    if (lane.left == 0) {
      lane.left = run;
      if (++lane.digit == g.total) lane.digit = 0;
    }
  }
}

namespace {

// Worker t's part of a batch cut into n shares of kPiecesPerPart pieces: its
// own share first, then what is left of the others'. A thread that starts
// late finds its share taken by the others, which is why every thread goes
// round all shares.
template <class T>
void fill_share(Filler& f, u64 first, std::size_t rows, T* out, std::size_t width, std::size_t n,
                PieceCounter* counters, std::size_t t, const NM_CALC::sched::job_state& job) {
  for (std::size_t k = 0; k < n && !job.stopped(); ++k) {
    const std::size_t p = (t + k) % n;
    const std::size_t lo = rows / n * p;
    const std::size_t hi = p + 1 == n ? rows : lo + rows / n;
    const std::size_t piece = (hi - lo + kPiecesPerPart - 1) / kPiecesPerPart;
    for (std::size_t i = counters[p].next.fetch_add(1, std::memory_order_relaxed); i < kPiecesPerPart && !job.stopped();
         i = counters[p].next.fetch_add(1, std::memory_order_relaxed)) {
      const std::size_t b = std::min(hi, lo + i * piece);
      const std::size_t e = std::min(hi, b + piece);
      if (b == e) continue;
      f.position(first + b);
      f.fill(out + b * width, e - b);
    }
  }
}

int parts_for(int threads, std::size_t rows) { return NM_CALC::sched::plan_threads(threads, rows / kMinRowsPerPart); }

}  // namespace

template <class T>
void fill_rows(const Core& core, u64 first, std::size_t rows, T* out, int threads, std::vector<Filler>& fillers) {
  const int parts = std::min(parts_for(threads, rows), static_cast<int>(fillers.size()));
  if (parts <= 1) {
    fillers[0].position(first);
    fillers[0].fill(out, rows);
    return;
  }
  const auto width = static_cast<std::size_t>(core.width());
  const auto n = static_cast<std::size_t>(parts);
  std::vector<PieceCounter> counters(n);
  NM_CALC::sched::job_state job;
  auto body = [&](int t) noexcept {
    try {
      fill_share(fillers[static_cast<std::size_t>(t)], first, rows, out, width, n, counters.data(),
                 static_cast<std::size_t>(t), job);
    } catch (...) {
      job.fail();
    }
  };
  NM_CALC::sched::run(parts, body);
  job.rethrow();
}

BatchFill::BatchFill(const Core& core) : core_(&core), job_(std::make_unique<NM_CALC::sched::job_state>()) {}

template <class T>
void BatchFill::start(u64 first, std::size_t rows, T* out, int threads) {
  finish_quietly();
  first_ = first;
  rows_ = rows;
  out_ = out;
  narrow_ = sizeof(T) == sizeof(Narrow);
  parts_ = parts_for(threads, rows);
  while (fillers_.size() < static_cast<std::size_t>(parts_)) fillers_.emplace_back(*core_);
  counters_ = std::vector<PieceCounter>(static_cast<std::size_t>(parts_));
  job_ = std::make_unique<NM_CALC::sched::job_state>();
  run_.start(parts_, *this);
}

template void BatchFill::start<Index>(u64, std::size_t, Index*, int);
template void BatchFill::start<Narrow>(u64, std::size_t, Narrow*, int);

void BatchFill::operator()(int t) noexcept {
  try {
    const auto width = static_cast<std::size_t>(core_->width());
    const auto n = static_cast<std::size_t>(parts_);
    Filler& f = fillers_[static_cast<std::size_t>(t)];
    if (parts_ == 1) {
      f.position(first_);
      if (narrow_) {
        f.fill(static_cast<Narrow*>(out_), rows_);
      } else {
        f.fill(static_cast<Index*>(out_), rows_);
      }
    } else if (narrow_) {
      fill_share(f, first_, rows_, static_cast<Narrow*>(out_), width, n, counters_.data(), static_cast<std::size_t>(t),
                 *job_);
    } else {
      fill_share(f, first_, rows_, static_cast<Index*>(out_), width, n, counters_.data(), static_cast<std::size_t>(t),
                 *job_);
    }
  } catch (...) {
    job_->fail();
  }
}

void BatchFill::finish() {
  if (!run_.started()) return;
  if (!run_.join()) {
    // Started before a fork(), in the parent: what its threads wrote there
    // is no part of this process. All of it again, here.
    counters_ = std::vector<PieceCounter>(static_cast<std::size_t>(parts_));
    job_ = std::make_unique<NM_CALC::sched::job_state>();
    NM_CALC::sched::run(parts_, *this);
  }
  job_->rethrow();
}

void BatchFill::finish_quietly() noexcept {
  try {
    finish();
  } catch (...) {  // a batch given up: its error goes with it
  }
}

template void fill_rows<Index>(const Core&, u64, std::size_t, Index*, int, std::vector<Filler>&);
template void fill_rows<Narrow>(const Core&, u64, std::size_t, Narrow*, int, std::vector<Filler>&);

}  // namespace index_rows
}  // namespace internal
}  // namespace NM_CALC
