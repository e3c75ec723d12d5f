/*
 * Numbers the rows of a Cartesian product of groups and writes ranges of them into a flat buffer.
 * A row holds one selection per group side by side, and its number splits into mixed-radix digits,
 * the last group changing fastest. Core works out totals and run lengths in its constructor and is
 * only read afterwards, so threads can share it. A Filler holds the moving state: position sets
 * its place for a row number, and fill writes on from there, taking selections from a table or a
 * cached block through a Cursor. fill_rows splits a batch among threads, each with its own Filler.
 */
#include "product_core.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <stdexcept>

#include "nmcalc/internal/scheduler.h"
#include "nmcalc/rank.h"

namespace nmcalc_py {

namespace {

// A group whose selections take at most this many indices is listed once, up
// front (8 MB); larger ones are listed block by block where they are needed.
constexpr u64 kTableCap = u64{1} << 22;
// Selections a Cursor asks for at a time when its group has no table.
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

// Aligned to 64 bytes so that counters of neighbouring shares don't sit on one cache line and slow
// each other down when threads bump them.
struct alignas(64) PieceCounter {
  std::atomic<std::size_t> next{0};
};

// Fills block with the first selections from st on, at most limit of them, and returns how many;
// zero or less means there are none. next_of carries on from the same state.
int begin_of(const Group& g, std::vector<std::vector<Index>>& block, NM_CALC::tag_NM_State* st, int limit) {
  return g.spec.ops->begin(g.spec, block, st, limit);
}
int next_of(const Group& g, std::vector<std::vector<Index>>& block, NM_CALC::tag_NM_State* st, int limit) {
  return g.spec.ops->next(g.spec, block, st, limit);
}

// True if a * b fits in 64 bits. On overflow the wrapped product is still written to out, so the
// result must be checked before out is used.
bool mul(u64 a, u64 b, u64* out) { return !__builtin_mul_overflow(a, b, out); }

std::string name_of(const Group& g) {
  const char* kind = g.spec.ops != nullptr ? g.spec.ops->name : (g.combination ? "C" : "P");
  return std::string(kind) + "(" + std::to_string(g.n) + ", " + std::to_string(g.m) + ")";
}

// Lists the whole group into one flat array, m indices per selection, so selection s starts at s *
// m. g.narrow must be set before the call, because it decides whether the narrow copy is made too.
void build_table(Group& g) {
  g.table.reserve(static_cast<std::size_t>(g.total) * static_cast<std::size_t>(g.m));
  std::vector<std::vector<Index>> block;
  NM_CALC::tag_NM_State state;
  const auto m = static_cast<std::size_t>(g.m);
  int got = begin_of(g, block, &state, 65536);
  while (got > 0) {
    for (int r = 0; r < got; ++r) g.table.insert(g.table.end(), block[r].begin(), block[r].begin() + m);
    // Stops as soon as the expected count is reached, which spares a further call once the list is
    // complete. The check after the loop catches a list that came out too short or too long.
    if (g.table.size() >= g.total * m) break;
    got = next_of(g, block, &state, 65536);
  }
  if (g.table.size() != g.total * m) throw std::logic_error("nmcalc: " + name_of(g) + " listed a wrong count");
  g.tabled = true;
  if (g.narrow) g.table8.assign(g.table.begin(), g.table.end());
}

// Copies of one selection (same) or of consecutive selections (seq) into
// rows of stride indices; fixed widths let the compiler use plain moves.
template <class T>
using put_fn = void (*)(T* dst, std::size_t stride, std::size_t rows, const T* src, std::size_t m);

template <class T, std::size_t M>
void put_same(T* dst, std::size_t stride, std::size_t rows, const T* src, std::size_t /*m*/) {
  // With a local copy the compiler knows that writes to dst can't change the source, so it may
  // keep the value in registers across rows.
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
  // Indexed directly by m, hence the unused entry for 0: groups with m of 0 get no lane and so
  // never ask for a kernel.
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

template <class T>
const T* data_of(const std::vector<Index>& wide, const std::vector<Narrow>& narrow);
template <>
const Index* data_of<Index>(const std::vector<Index>& wide, const std::vector<Narrow>& /*narrow*/) {
  return wide.data();
}
template <>
const Narrow* data_of<Narrow>(const std::vector<Index>& /*wide*/, const std::vector<Narrow>& narrow) {
  return narrow.data();
}

}  // namespace

// Lays the groups out left to right, each starting at the column where the one before ends. A
// single group with too many elements for narrow indices makes the whole product wide, since a row
// has one element type.
Core::Core(const std::vector<GroupShape>& shapes) {
  for (const GroupShape& shape : shapes) {
    Group g;
    g.combination = shape.combination;
    g.n = shape.n;
    g.m = shape.m;
    g.column = width_;
    // m above n of C, MP and MC is no selection, as itertools gives none.
    const int kind = shape.kind >= 0 ? shape.kind : (shape.combination ? 1 : 0);
    switch (NM_CALC::internal::check_group(kind, static_cast<std::size_t>(g.n), g.m, &g.spec, true, shape.classes)) {
      case NM_CALC::internal::refusal::none:
        break;
      case NM_CALC::internal::refusal::group_past_64_bits:
        // name_of takes the kind's name from ops, so it is set here for the message.
        g.spec.ops = NM_CALC::internal::kind_of(kind);
        throw std::overflow_error(name_of(g) + " has 2^64 selections or more; a group must have fewer");
      default:
        throw std::logic_error("nmcalc: " + name_of(g) + " is no group");
    }
    g.total = g.spec.count;
    if (g.total == 0) empty_ = true;
    if (g.m > 0 && g.n > kNarrowElements) narrow_ = false;
    width_ += g.m;
    groups_.push_back(std::move(g));
  }
  // An empty group makes the total 0 however large the others are. Handled apart, because
  // multiplying 2^40 by 2^40 first would report an overflow for a product that has no rows.
  if (empty_) {
    total_ = 0;
  } else {
    for (const Group& g : groups_) {
      if (total_fits_ && !mul(total_, g.total, &total_)) total_fits_ = false;
    }
  }
  // Run lengths from the last group back: the product of the totals behind a group.
  run_.assign(groups_.size(), 1);
  saturated_.assign(groups_.size(), 0);
  u64 run = 1;
  bool sat = false;
  // For totals 3, 4 and 5 the run lengths are 20, 5 and 1. Once the product overflows, run holds a
  // wrapped value, possibly 0, so run_ means nothing for a group marked saturated and the mark
  // must be tested first.
  for (std::size_t g = groups_.size(); g-- > 0;) {
    run_[g] = run;
    saturated_[g] = sat ? 1 : 0;
    if (!sat && !mul(run, groups_[g].total, &run)) sat = true;
  }
  if (empty_) return;
  for (Group& g : groups_) {
    g.narrow = narrow_;
    // Dividing the cap avoids overflow in total * m. With m of 3, a group of up to 1398101
    // selections gets a table.
    if (g.m > 0 && g.total <= kTableCap / static_cast<u64>(g.m)) build_table(g);
  }
}

// Writes the m indices of selection s to out. s must be below the group's total; the table path
// doesn't check it.
void Core::selection(std::size_t g, u64 s, Index* out) const {
  const Group& gr = groups_[g];
  if (gr.m == 0) return;
  if (gr.tabled) {
    std::memcpy(out, gr.table.data() + s * static_cast<u64>(gr.m), static_cast<std::size_t>(gr.m) * sizeof(Index));
    return;
  }
  const bool ok = gr.spec.ops->unrank(gr.spec, s, out);
  if (!ok) throw std::logic_error("nmcalc: no selection " + std::to_string(s) + " in " + name_of(gr));
}

// Peels digits off k from the last group back. With totals 3, 4 and 5, row 33 gives 33 % 5 = 3,
// then 6 % 4 = 2, then 1, so selections 1, 2, 3. The product must not be empty, as k is divided by
// each total.
void Core::row(u64 k, Index* out) const {
  for (std::size_t g = groups_.size(); g-- > 0;) {
    const Group& gr = groups_[g];
    const u64 s = k % gr.total;
    k /= gr.total;
    selection(g, s, out + gr.column);
  }
}

// The inverse of selection: finds the number of the given indices, or returns false if the group
// has no such selection. A group with m of 0 has one empty selection, number 0.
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
  if (!gr.tabled) {
    return gr.spec.ops->rank(gr.spec, sel, s);
  }
  // The table is in lexicographic order of the indices.
  u64 lo = 0;
  u64 hi = gr.total;
  const Index* t = gr.table.data();
  while (lo < hi) {
    const u64 mid = lo + (hi - lo) / 2;
    const Index* row = t + mid * m;
    if (std::lexicographical_compare(row, row + m, sel, sel + m)) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  // The search ends at the first table row not less than sel, which may be past the end or a
  // different selection, so both are ruled out here.
  if (lo == gr.total || !std::equal(sel, sel + m, t + lo * m)) return false;
  *s = lo;
  return true;
}

// The inverse of row, by Horner's rule: with totals 3, 4 and 5, selections 1, 2, 3 give 1, then 1
// * 4 + 2 = 6, then 6 * 5 + 3 = 33. Needs one number per group. Returns false and leaves k alone
// if the result passes 64 bits.
bool Core::row_number(const std::vector<u64>& numbers, u64* k) const {
  u64 r = 0;
  for (std::size_t g = 0; g < groups_.size(); ++g) {
    if (!mul(r, groups_[g].total, &r) || __builtin_add_overflow(r, numbers[g], &r)) return false;
  }
  *k = r;
  return true;
}

// Returns a pointer to selection s and sets avail to how many selections lie one after another
// from there, s included. s must be below the total. For a group without a table the pointer holds
// only until a later get loads another block.
template <class T>
const T* Cursor::get(u64 s, u64* avail) {
  const Group& g = *group_;
  const auto m = static_cast<u64>(g.m);
  if (g.tabled) {
    *avail = g.total - s;
    return data_of<T>(g.table, g.table8) + s * m;
  }
  ready(s);
  *avail = base_ + len_ - s;
  return data_of<T>(flat_, flat8_) + (s - base_) * m;
}

void Cursor::ready(u64 s) {
  const Group& g = *group_;
  // The subtraction is unsigned, so an s before base_ wraps to a huge value and one comparison
  // catches both sides of the cached block. An empty cache, with len_ of 0, fails it too.
  if (s - base_ >= len_) {
    if (len_ > 0 && s == base_ + len_) {
      // The usual step: the block after the cached one.
      const int got = next_of(g, block_, &state_, kBlock);
      base_ += len_;
      flatten(got);
      if (got <= 0) seek(s);
    } else {
      seek(s);
    }
  }
}

// Restarts the listing at an arbitrary s. The seek puts the fresh state at s and begin then lists
// from that state, so the new block starts exactly at s.
void Cursor::seek(u64 s) {
  const Group& g = *group_;
  state_ = NM_CALC::tag_NM_State{};
  block_.clear();
  const bool ok = g.spec.ops->seek(g.spec, s, &state_);
  const int got = ok ? begin_of(g, block_, &state_, kBlock) : 0;
  if (got <= 0) throw std::logic_error("nmcalc: cannot seek " + name_of(g) + " to " + std::to_string(s));
  base_ = s;
  flatten(got);
}

// Packs the block's separate vectors into one array, so the copy kernels can step from one
// selection to the next by m. A count of zero or less leaves the cache empty.
void Cursor::flatten(int count) {
  const auto m = static_cast<std::size_t>(group_->m);
  const std::size_t rows = count > 0 ? static_cast<std::size_t>(count) : 0;
  flat_.resize(rows * m);
  for (std::size_t r = 0; r < rows; ++r) std::memcpy(flat_.data() + r * m, block_[r].data(), m * sizeof(Index));
  if (group_->narrow) flat8_.assign(flat_.begin(), flat_.end());
  len_ = rows;
}

Filler::Filler(const Core& core) : core_(&core) {
  const std::vector<Group>& groups = core.groups();
  cursors_.reserve(groups.size());
  for (std::size_t g = 0; g < groups.size(); ++g) {
    // Every group gets a cursor, even one with m of 0, so that a lane's group number also indexes
    // cursors_. The filler keeps a pointer to the core, which must outlive it.
    cursors_.emplace_back(groups[g]);
    if (groups[g].m > 0) lanes_.push_back(Lane{g, 0, 1});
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
    // With totals 3, 4 and 5 and k = 33, the first group has run 20: digit 33 / 20 = 1, and 20 -
    // 13 = 7 rows left (33 to 39) before it moves on.
    const u64 run = core_->run_length(lane.group);
    lane.digit = (k / run) % core_->groups()[lane.group].total;
    lane.left = run - k % run;
  }
}

// Writes the next rows from the current place. Lanes keep their digit and rows left between chunks
// and calls, so consecutive calls carry on without a new position. Past the last row the digits
// wrap round to row 0.
template <class T>
void Filler::fill(T* out, std::size_t rows) {
  // The narrow copies of tables and blocks are made only for a narrow product, so without this
  // check the kernels would read from empty arrays.
  if (sizeof(T) < sizeof(Index) && !core_->narrow()) {
    throw std::logic_error("nmcalc: narrow rows asked of a product with more than 256 elements in a group");
  }
  const auto width = static_cast<std::size_t>(core_->width());
  if (width > 0) {
    // For rows of 20 bytes a chunk is 32768 / 20 = 1638 rows. The floor of 16 keeps very wide rows
    // from being written one or two at a time.
    const std::size_t chunk = std::max<std::size_t>(16, kChunkBytes / (width * sizeof(T)));
    for (std::size_t done = 0; done < rows;) {
      const std::size_t c = std::min(chunk, rows - done);
      for (Lane& lane : lanes_) fill_lane(lane, out + done * width, c);
      done += c;
    }
  }
  at_ += rows;
}

// The template's body is in this source file, so the two element types are instantiated here for
// callers elsewhere to link against.
template void Filler::fill<Index>(Index* out, std::size_t rows);
template void Filler::fill<Narrow>(Narrow* out, std::size_t rows);

template <class T>
void Filler::fill_lane(Lane& lane, T* out, std::size_t rows) {
  const Group& g = core_->groups()[lane.group];
  Cursor& cursor = cursors_[lane.group];
  const auto m = static_cast<std::size_t>(g.m);
  const auto width = static_cast<std::size_t>(core_->width());
  T* dst = out + g.column;
  std::size_t r = 0;
  u64 avail = 0;
  // Also true for a group followed only by groups of one selection. This branch steps digit alone
  // and doesn't use lane.left.
  if (!core_->saturated(lane.group) && core_->run_length(lane.group) == 1) {
    // The fastest group: consecutive selections, one a row.
    const put_fn<T> put = seq_kernel<T>(m);
    while (r < rows) {
      const T* src = cursor.get<T>(lane.digit, &avail);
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
    // Writes the current selection until its run or the chunk ends, whichever is first; a run cut
    // short resumes in the next call from lane.left.
    const std::size_t n = static_cast<std::size_t>(std::min<u64>(lane.left, rows - r));
    put(dst + r * width, width, n, cursor.get<T>(lane.digit, &avail), m);
    r += n;
    lane.left -= n;
    if (lane.left == 0) {
      lane.left = run;
      if (++lane.digit == g.total) lane.digit = 0;
    }
  }
}

// Writes rows first to first + rows - 1 to out. fillers must hold at least one Filler, built on
// this core; their number caps the threads, since a Filler's state can't be shared.
template <class T>
void fill_rows(const Core& core, u64 first, std::size_t rows, T* out, int threads, std::vector<Filler>& fillers) {
  int parts = NM_CALC::sched::plan_threads(threads, rows / kMinRowsPerPart);
  parts = std::min(parts, static_cast<int>(fillers.size()));
  if (parts <= 1) {
    fillers[0].position(first);
    fillers[0].fill(out, rows);
    return;
  }
  const auto width = static_cast<std::size_t>(core.width());
  const auto n = static_cast<std::size_t>(parts);
  std::vector<PieceCounter> counters(n);
  // A thread that starts late finds its share taken by the others, which is
  // why every thread goes round all shares.
  NM_CALC::sched::job_state job;
  auto body = [&](int t) noexcept {
    try {
      Filler& f = fillers[static_cast<std::size_t>(t)];
      for (std::size_t k = 0; k < n && !job.stopped(); ++k) {
        const std::size_t p = (static_cast<std::size_t>(t) + k) % n;
        const std::size_t lo = rows / n * p;
        // The last share takes the remainder: 100000 rows over 3 threads give 33333, 33333 and
        // 33334.
        const std::size_t hi = p + 1 == n ? rows : lo + rows / n;
        // Rounded up so that eight pieces cover the share: 33333 rows give pieces of 4167 and a
        // last one of 4164. The min calls below clip the end, and a piece left empty is skipped.
        const std::size_t piece = (hi - lo + kPiecesPerPart - 1) / kPiecesPerPart;
        // fetch_add hands each piece to one thread. Relaxed order is enough, because the counter
        // passes no data between threads and pieces cover separate rows.
        for (std::size_t i = counters[p].next.fetch_add(1, std::memory_order_relaxed);
             i < kPiecesPerPart && !job.stopped(); i = counters[p].next.fetch_add(1, std::memory_order_relaxed)) {
          const std::size_t b = std::min(hi, lo + i * piece);
          const std::size_t e = std::min(hi, b + piece);
          if (b == e) continue;
          // Needed for every piece, as the one before it may have gone to another thread.
          f.position(first + b);
          f.fill(out + b * width, e - b);
        }
      }
    } catch (...) {
      // The body is noexcept, so an exception must be caught here; it is raised again in the
      // calling thread by rethrow, after run.
      job.fail();
    }
  };
  NM_CALC::sched::run(parts, body);
  job.rethrow();
}

template void fill_rows<Index>(const Core&, u64, std::size_t, Index*, int, std::vector<Filler>&);
template void fill_rows<Narrow>(const Core&, u64, std::size_t, Narrow*, int, std::vector<Filler>&);

}  // namespace nmcalc_py
