#include "nmcalc/internal/index_rows.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <limits>
#include <mutex>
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
  const char* kind = kind_name(g.kind);
  return std::string(kind != nullptr ? kind : "?") + "(" + std::to_string(g.n) + ", " + std::to_string(g.m) + ")";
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
    g.n = shape.n;
    g.m = shape.m;
    g.column = width_;
    g.kind = shape.kind >= 0 ? shape.kind : kind_number(shape.combination ? "C" : "P");
    group value;
    const refusal made = shape.m_max >= shape.m ? group::make_ranged(g.kind, static_cast<std::size_t>(shape.n), shape.m,
                                                                     shape.m_max, shape.classes, &value, true, false)
                                                : group::make(g.kind, static_cast<std::size_t>(shape.n), shape.m,
                                                              shape.classes, &value, true, false);
    switch (made) {
      case refusal::none:
        break;
      case refusal::group_past_64_bits:
        throw std::overflow_error(name_of(g) + " has 2^64 selections or more; a group must have fewer");
      default:
        throw std::invalid_argument("nmcalc: " + name_of(g) + " is not a group");
    }
    g.total = value.count();
    g.source.sgroup = value.layer();
    g.width = value.layer().width;
    if (g.total == 0) empty_ = true;
    if (g.width > 0 && g.n > kNarrowElements) narrow_ = false;
    width_ += g.width;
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
  runs128_.assign(groups_.size(), 0);
  u128 run = 1;
  for (std::size_t g = groups_.size(); g-- > 0;) {
    runs128_[g] = run;
    if (run != 0 && __builtin_mul_overflow(run, static_cast<u128>(groups_[g].total), &run)) run = 0;
  }
  if (empty_) return;
  for (Group& g : groups_) {
    g.narrow = narrow_;
    g.source = group_source(g.source.sgroup);
    if (narrow_) g.source.make_narrow();
    g.tabled = g.source.tabled;
  }
}

void Core::selection(std::size_t g, u64 s, Index* out) const {
  const Group& gr = groups_[g];
  if (gr.width == 0) return;
  if (gr.tabled) {
    std::memcpy(out, gr.source.table.data() + s * static_cast<u64>(gr.width),
                static_cast<std::size_t>(gr.width) * sizeof(Index));
    return;
  }
  const selection_group& sgroup = gr.source.sgroup;
  if (!sgroup.ops->unrank(sgroup, s, out)) {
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
  const auto m = static_cast<std::size_t>(gr.width);
  if (m == 0) {
    *s = 0;
    return true;
  }
  for (std::size_t j = 0; j < m; ++j) {
    if (sel[j] >= gr.n) return false;
  }
  return gr.source.sgroup.ops->rank(gr.source.sgroup, sel, s);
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
    if (groups[g].width == 0) continue;
    windows_[g].attach(groups[g].source, kBlock, groups[g].narrow);
    lanes_.push_back(Lane{g, 0, 1});
  }
  position(u64{0});
}

void Filler::position(u128 k) {
  if ((k >> 64) == 0) {
    position(static_cast<u64>(k));
    return;
  }
  for (Lane& lane : lanes_) {
    const u128 run = core_->run_length128(lane.group);
    if (run == 0) {  // moves after 2^128 rows: never
      lane.digit = 0;
      lane.left = ~u64{0};
      continue;
    }
    lane.digit = static_cast<u64>((k / run) % core_->groups()[lane.group].total);
    const u128 left = run - k % run;
    lane.left = (left >> 64) != 0 ? ~u64{0} : static_cast<u64>(left);
  }
}

void Filler::position(u64 k) {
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
}

template void Filler::fill<Index>(Index* out, std::size_t rows);
template void Filler::fill<Narrow>(Narrow* out, std::size_t rows);

template <class T>
void Filler::fill_lane(Lane& lane, T* out, std::size_t rows) {
  const Group& g = core_->groups()[lane.group];
  selection_window& window = windows_[lane.group];
  const auto m = static_cast<std::size_t>(g.width);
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
      // A run of 2^64 rows or more ends at most once within any fill.
      lane.left = core_->saturated(lane.group) ? ~u64{0} : run;
      if (++lane.digit == g.total) lane.digit = 0;
    }
  }
}

namespace {

// Worker t's part of a batch cut into n shares of kPiecesPerPart pieces: its
// own share first, then what is left of the others'. A thread that starts
// late finds its share taken by the others, which is why every thread goes
// round all shares.
template <class R, class T>
void fill_share(Filler& f, R first, std::size_t rows, T* out, std::size_t width, std::size_t n, PieceCounter* counters,
                std::size_t t, const NM_CALC::sched::job_state& job) {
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
      f.position(first + static_cast<R>(b));
      f.fill(out + b * width, e - b);
    }
  }
}

int parts_for(int threads, std::size_t rows) { return NM_CALC::sched::plan_threads(threads, rows / kMinRowsPerPart); }

// R: u64, or u128 for products past 2^64 rows.
template <class R, class T>
void fill_rows_from(const Core& core, R first, std::size_t rows, T* out, int threads, std::vector<Filler>& fillers) {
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

}  // namespace

template <class T>
void fill_rows(const Core& core, u64 first, std::size_t rows, T* out, int threads, std::vector<Filler>& fillers) {
  fill_rows_from(core, first, rows, out, threads, fillers);
}

template <class T>
void fill_rows(const Core& core, u128 first, std::size_t rows, T* out, int threads, std::vector<Filler>& fillers) {
  fill_rows_from(core, first, rows, out, threads, fillers);
}

struct BatchStream::Batch {
  // Batch number (its low 32 bits) above, pieces taken below: a helper that
  // read an old number takes nothing from the entry's next batch.
  std::atomic<u64> claim{0};
  std::atomic<std::size_t> pieces{0};
  std::atomic<std::size_t> done{0};
  u128 first = 0;
  std::size_t rows = 0;
  std::size_t piece = 0;  // rows a piece
  void* out = nullptr;
  bool narrow = false;
  const row_source* source = nullptr;  // shuffled: rows by number
  const shuffle128* order = nullptr;
  std::exception_ptr error;  // under Sync::lock
};

struct BatchStream::Sync {
  std::mutex lock;                   // the batches' errors, and the caller's wait
  std::condition_variable finished;  // a batch's last piece is written
  std::atomic<unsigned long long> tail{0};
  std::atomic<std::uint32_t> signal{0};  // moves on at each batch started and at the dismissal
  std::atomic<int> parked{0};
  std::atomic<bool> dismissed{false};
};

namespace {

constexpr u64 kPieceBits = 32;
// Parked helpers woken by one that wakes.
constexpr int kFanOut = 2;
// Shuffled rows are numbered this many at a time.
constexpr std::size_t kNumbers = 4096;
constexpr u64 kPieceMask = (u64{1} << kPieceBits) - 1;

u64 claim_word(unsigned long long batch) { return (static_cast<u64>(batch) & kPieceMask) << kPieceBits; }

}  // namespace

BatchStream::BatchStream(const Core& core, int threads)
    : core_(&core),
      threads_(std::max(1, threads)),
      batches_(std::make_unique<Batch[]>(kMostQueued)),
      sync_(std::make_unique<Sync>()) {
  for (int t = 0; t < threads_; ++t) fillers_.emplace_back(core);
}

BatchStream::~BatchStream() { drain(); }

template <class T>
void BatchStream::start(u128 first, std::size_t rows, T* out) {
  queue(first, rows, out, nullptr, nullptr);
}

template <class T>
void BatchStream::start(u64 first, std::size_t rows, T* out, const row_source& source, const shuffle128& order) {
  if (numbers_.empty()) {
    const auto width = static_cast<std::size_t>(core_->width());
    numbers_.assign(fillers_.size(), std::vector<std::uint64_t>(kNumbers));
    scratch_.assign(fillers_.size(), std::vector<unsigned short>(width + 1));
  }
  queue(first, rows, out, &source, &order);
}

template <class T>
void BatchStream::queue(u128 first, std::size_t rows, T* out, const row_source* source, const shuffle128* order) {
  if (forked()) after_fork();  // before the lock and the wake-up of helpers that are not here
  if (queued() >= kMostQueued) throw std::logic_error("nmcalc: too many batches under way");
  const unsigned long long q = tail_;
  Batch& b = batches_[static_cast<std::size_t>(q % kMostQueued)];
  const int parts = parts_for(threads_, rows);
  const std::size_t pieces = parts <= 1 ? 1 : static_cast<std::size_t>(parts) * kPiecesPerPart;
  b.first = first;
  b.rows = rows;
  b.piece = (rows + pieces - 1) / pieces;
  b.out = out;
  b.narrow = sizeof(T) == sizeof(Narrow);
  b.source = source;
  b.order = order;
  b.error = nullptr;
  b.done.store(0, std::memory_order_relaxed);
  b.pieces.store(pieces, std::memory_order_relaxed);
  b.claim.store(claim_word(q), std::memory_order_release);
  sync_->tail.store(q + 1, std::memory_order_release);
  sync_->signal.fetch_add(1, std::memory_order_seq_cst);
  if (sync_->parked.load(std::memory_order_seq_cst) > 0) NM_CALC::sched::unpark(sync_->signal, kFanOut);
  tail_ = q + 1;
  if (pieces > 1 && !crew_.started()) {
    pid_ = static_cast<long>(getpid());
    crew_.start(threads_, *this);
  }
}

template void BatchStream::start<Index>(u128, std::size_t, Index*);
template void BatchStream::start<Narrow>(u128, std::size_t, Narrow*);
template void BatchStream::start<Index>(u64, std::size_t, Index*, const row_source&, const shuffle128&);
template void BatchStream::start<Narrow>(u64, std::size_t, Narrow*, const row_source&, const shuffle128&);

bool BatchStream::take(Batch** batch, std::size_t* piece) {
  const unsigned long long end = sync_->tail.load(std::memory_order_acquire);
  for (unsigned long long q = head_.load(std::memory_order_acquire); q < end; ++q) {
    Batch& b = batches_[static_cast<std::size_t>(q % kMostQueued)];
    u64 c = b.claim.load(std::memory_order_acquire);
    for (;;) {
      if ((c >> kPieceBits) != (static_cast<u64>(q) & kPieceMask)) break;  // another batch by now
      if ((c & kPieceMask) >= b.pieces.load(std::memory_order_relaxed)) break;
      if (b.claim.compare_exchange_weak(c, c + 1, std::memory_order_acq_rel, std::memory_order_acquire)) {
        *batch = &b;
        *piece = static_cast<std::size_t>(c & kPieceMask);
        return true;
      }
    }
  }
  return false;
}

bool BatchStream::untaken() const {
  const unsigned long long end = sync_->tail.load(std::memory_order_acquire);
  for (unsigned long long q = head_.load(std::memory_order_acquire); q < end; ++q) {
    const Batch& b = batches_[static_cast<std::size_t>(q % kMostQueued)];
    const u64 c = b.claim.load(std::memory_order_acquire);
    if ((c >> kPieceBits) == (static_cast<u64>(q) & kPieceMask) &&
        (c & kPieceMask) < b.pieces.load(std::memory_order_relaxed)) {
      return true;
    }
  }
  return false;
}

void BatchStream::fill_piece(std::size_t worker, Batch& b, std::size_t piece) noexcept {
  const std::size_t pieces = b.pieces.load(std::memory_order_relaxed);
  try {
    const std::size_t lo = piece * b.piece;
    const std::size_t hi = std::min(b.rows, lo + b.piece);
    const auto width = static_cast<std::size_t>(core_->width());
    if (lo < hi && b.source != nullptr) {
      std::uint64_t* numbers = numbers_[worker].data();
      unsigned short* scratch = scratch_[worker].data();
      for (std::size_t r = lo; r < hi; r += kNumbers) {
        const std::size_t n = std::min(kNumbers, hi - r);
        row_numbers_at(b.order, b.first + r, n, numbers);
        if (b.narrow) {
          b.source->rows(numbers, n, static_cast<Narrow*>(b.out) + r * width, scratch);
        } else {
          b.source->rows(numbers, n, static_cast<Index*>(b.out) + r * width, scratch);
        }
      }
    } else if (lo < hi) {
      Filler& f = fillers_[worker];
      f.position(b.first + lo);
      if (b.narrow) {
        f.fill(static_cast<Narrow*>(b.out) + lo * width, hi - lo);
      } else {
        f.fill(static_cast<Index*>(b.out) + lo * width, hi - lo);
      }
    }
  } catch (...) {
    const std::lock_guard<std::mutex> hold(sync_->lock);
    if (!b.error) b.error = std::current_exception();
  }
  // b may be started anew once its last piece is counted: nothing of it after.
  if (b.done.fetch_add(1, std::memory_order_acq_rel) + 1 == pieces) {
    { const std::lock_guard<std::mutex> hold(sync_->lock); }
    sync_->finished.notify_all();
  }
}

void BatchStream::operator()(int t) noexcept {
  if (t == 0) return;  // the caller fills in finish()
  Sync& s = *sync_;
  const auto me = static_cast<std::size_t>(t);
  Batch* b = nullptr;
  std::size_t piece = 0;
  for (;;) {
    const std::uint32_t seen = s.signal.load(std::memory_order_seq_cst);
    bool woke_more = false;
    while (take(&b, &piece)) {
      // The caller wakes a few; each that finds a piece wakes a few more
      // while pieces are left, along a tree. One woken for nothing wakes no
      // one: a wake-up for every one would keep the parked crew waking each
      // other for as long as the stream lives.
      if (!woke_more) {
        woke_more = true;
        if (s.parked.load(std::memory_order_relaxed) > 0 && untaken()) NM_CALC::sched::unpark(s.signal, kFanOut);
      }
      fill_piece(me, *b, piece);
    }
    if (s.dismissed.load(std::memory_order_acquire)) return;
    // Every piece started so far is taken: parked until the next batch (the
    // caller starts one each time it takes one), so the helpers go from
    // batch to batch without a call to the pool and the crew stays whole.
    s.parked.fetch_add(1, std::memory_order_seq_cst);
    if (s.signal.load(std::memory_order_seq_cst) == seen) NM_CALC::sched::park_while(s.signal, seen);
    s.parked.fetch_sub(1, std::memory_order_seq_cst);
  }
}

bool BatchStream::forked() const { return pid_ != 0 && pid_ != static_cast<long>(getpid()); }

void BatchStream::after_fork() {
  // The helpers stayed in the parent with whatever pieces they had taken,
  // and one may have held the lock: every unfinished batch again, from a
  // fresh lock and crew.
  (void)sync_.release();  // NOLINT(bugprone-unused-return-value): may be locked for good
  sync_ = std::make_unique<Sync>();
  crew_.join();  // runs nothing in the child
  pid_ = 0;
  for (unsigned long long q = head_.load(); q < tail_; ++q) {
    Batch& b = batches_[static_cast<std::size_t>(q % kMostQueued)];
    b.done.store(0, std::memory_order_relaxed);
    b.error = nullptr;
    b.claim.store(claim_word(q), std::memory_order_release);
  }
  sync_->tail.store(tail_, std::memory_order_release);
  if (threads_ > 1) {
    pid_ = static_cast<long>(getpid());
    crew_.start(threads_, *this);
  }
}

void BatchStream::finish() {
  const unsigned long long q = head_.load(std::memory_order_relaxed);
  if (q == tail_) return;
  if (forked()) after_fork();
  Batch& b = batches_[static_cast<std::size_t>(q % kMostQueued)];
  const std::size_t pieces = b.pieces.load(std::memory_order_relaxed);
  for (u64 c = b.claim.load(std::memory_order_acquire); (c & kPieceMask) < pieces;) {
    if (b.claim.compare_exchange_weak(c, c + 1, std::memory_order_acq_rel, std::memory_order_acquire)) {
      fill_piece(0, b, static_cast<std::size_t>(c & kPieceMask));
      c = b.claim.load(std::memory_order_acquire);
    }
  }
  std::exception_ptr error;
  {
    std::unique_lock<std::mutex> hold(sync_->lock);
    sync_->finished.wait(hold, [&] { return b.done.load(std::memory_order_acquire) == pieces; });
    error = b.error;
  }
  head_.store(q + 1, std::memory_order_release);
  if (error) std::rethrow_exception(error);
}

void BatchStream::drain() noexcept {
  while (queued() > 0) {
    try {
      finish();
    } catch (...) {  // a batch given up: its error goes with it
    }
  }
  dismiss();
}

void BatchStream::dismiss() noexcept {
  if (forked()) after_fork();
  if (!crew_.started()) return;
  sync_->dismissed.store(true, std::memory_order_release);
  sync_->signal.fetch_add(1, std::memory_order_seq_cst);
  NM_CALC::sched::unpark(sync_->signal, std::numeric_limits<int>::max());
  crew_.join();
  sync_->dismissed.store(false, std::memory_order_relaxed);
}

template void fill_rows<Index>(const Core&, u64, std::size_t, Index*, int, std::vector<Filler>&);
template void fill_rows<Narrow>(const Core&, u64, std::size_t, Narrow*, int, std::vector<Filler>&);
template void fill_rows<Index>(const Core&, u128, std::size_t, Index*, int, std::vector<Filler>&);
template void fill_rows<Narrow>(const Core&, u128, std::size_t, Narrow*, int, std::vector<Filler>&);

}  // namespace index_rows
}  // namespace internal
}  // namespace NM_CALC
