// Random call sequences on one enumerator state. Calls inside the contract are
// checked row by row against an independent listing; calls outside it against
// the results the header promises for them; after a call that leaves the state
// meaningless (another kind's function, changed radices) only the shape rules
// of the block protocol are checked until the state is made fresh again or a
// seek puts it on a result (checked against the reference walked there).
// P, C and tuples through nmcalc.h; then every kind of the selection layer and
// the four of nmcalc/kinds.h (KindSession): begin, next and flat listings with
// random blocks and limits, copies of the state resumed, seek, rank and unrank
// round trips, the layer's window, hand-edited and foreign states.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "nmcalc/internal/selection.h"
#include "nmcalc/kinds.h"
#include "nmcalc/nmcalc.h"
#include "nmcalc/rank.h"

namespace {

[[noreturn]] void fail(int line, const char* what) {
  std::fprintf(stderr, "enumerator_fuzz.cpp:%d: check failed: %s\n", line, what);
  std::abort();
}
#define CHECK(cond) ((cond) ? void(0) : fail(__LINE__, #cond))
// The reference and the row comparisons run over rows of up to 65536 elements;
// tracing their comparisons would cost more than the library calls and tell
// the fuzzer nothing about the library.
#define NO_COVERAGE __attribute__((no_sanitize("coverage")))

using NM_CALC::tag_FOR_State;
using NM_CALC::tag_NM_State;
using Row = std::vector<unsigned long long>;
using SelBlock = std::vector<std::vector<unsigned short>>;
using TupBlock = std::vector<std::vector<unsigned long long>>;

enum class Kind { pnm, cnm, fnm };

constexpr int kMaxElements = 65536;
// An unlimited call walks the whole rest of the listing; keep that bounded.
constexpr unsigned long long kUnlimitedCap = 4096;
// Rows this wide make every call expensive; such listings get small limits.
constexpr int kWideRow = 1024;
constexpr int kWidePermutation = 64;
constexpr std::size_t kBlockBudget = 1 << 16;  // elements

bool operator==(const tag_NM_State& a, const tag_NM_State& b) {
  return a.vec_index == b.vec_index && a.vec_used == b.vec_used && a.depth == b.depth && a.finished == b.finished;
}
bool operator==(const tag_FOR_State& a, const tag_FOR_State& b) {
  return a.vec_digit == b.vec_digit && a.vec_init == b.vec_init && a.depth == b.depth && a.finished == b.finished;
}
bool is_started(const tag_NM_State& s) { return !s.vec_used.empty(); }
bool is_started(const tag_FOR_State& s) { return !s.vec_init.empty(); }

// Independent listings. Permutations step their Lehmer digits (digit j picks the
// j-th smallest element not taken by positions 0 ... j-1), so they share no code
// with the flag search of the library; combinations and tuples use the textbook
// successors.
class Reference {
 public:
  Reference(Kind kind, int n, int m, Row radix) : kind_(kind), n_(n), m_(m), radix_(std::move(radix)) { reset(); }

  NO_COVERAGE void reset() {
    done_ = false;
    const int width = kind_ == Kind::fnm ? static_cast<int>(radix_.size()) : m_;
    row_.assign(static_cast<std::size_t>(width), 0);
    digit_.assign(kind_ == Kind::pnm ? static_cast<std::size_t>(width) : 0, 0);
    if (kind_ == Kind::cnm) {
      if (m_ > n_) done_ = true;
      for (int j = 0; j < m_; ++j) row_[j] = static_cast<unsigned long long>(j);
    } else if (kind_ == Kind::pnm) {
      lehmer_to_row();
    }
  }

  // Moves to a result met before, given by its row.
  NO_COVERAGE void seek(const Row& row) {
    row_ = row;
    done_ = false;
    if (kind_ != Kind::pnm) return;
    for (int j = 0; j < m_; ++j) {
      unsigned long long smaller = 0;
      for (int i = 0; i < j; ++i) smaller += row_[i] < row_[j] ? 1 : 0;
      digit_[j] = row_[j] - smaller;
    }
  }

  bool done() const { return done_; }
  const Row& row() const { return row_; }

  NO_COVERAGE void advance() {
    switch (kind_) {
      case Kind::pnm: {
        int j = m_ - 1;
        while (j >= 0 && digit_[j] + 1 >= static_cast<unsigned long long>(n_ - j)) digit_[j--] = 0;
        if (j < 0) {
          done_ = true;
          return;
        }
        ++digit_[j];
        lehmer_to_row();
        return;
      }
      case Kind::cnm: {
        int i = m_ - 1;
        while (i >= 0 && row_[i] == static_cast<unsigned long long>(n_ - m_ + i)) --i;
        if (i < 0) {
          done_ = true;
          return;
        }
        ++row_[i];
        for (int j = i + 1; j < m_; ++j) row_[j] = row_[j - 1] + 1;
        return;
      }
      case Kind::fnm: {
        int j = static_cast<int>(row_.size()) - 1;
        // A radix of 0 or 1 gives its position the single digit 0.
        while (j >= 0 && row_[j] + 1 >= radix_[j]) row_[j--] = 0;
        if (j < 0) {
          done_ = true;
          return;
        }
        ++row_[j];
        return;
      }
    }
  }

 private:
  NO_COVERAGE void lehmer_to_row() {
    std::vector<unsigned long long> taken;  // ascending
    for (int j = 0; j < m_; ++j) {
      unsigned long long v = digit_[j];
      for (unsigned long long t : taken) {
        if (t > v) break;
        ++v;
      }
      row_[j] = v;
      taken.insert(std::upper_bound(taken.begin(), taken.end(), v), v);
    }
  }

  Kind kind_;
  int n_;
  int m_;
  Row radix_;
  Row row_;
  Row digit_;
  bool done_ = false;
};

// The number of results, saturated at `cap`.
unsigned long long listing_size(Kind kind, int n, int m, const Row& radix, unsigned long long cap) {
  unsigned long long t = 1;
  const auto times = [&t, cap](unsigned long long f) { return __builtin_mul_overflow(t, f, &t) || t > cap; };
  if (kind == Kind::fnm) {
    for (unsigned long long r : radix) {
      if (times(std::max<unsigned long long>(r, 1))) return cap;
    }
    return t;
  }
  if (m > n) return 0;
  if (kind == Kind::pnm) {
    for (int i = 0; i < m; ++i) {
      if (times(static_cast<unsigned long long>(n - i))) return cap;
    }
    return t;
  }
  // C(n, i) grows with i up to min(m, n - m), so a bound reached stays reached.
  const int k = std::min(m, n - m);
  for (int i = 0; i < k; ++i) {
    if (__builtin_mul_overflow(t, static_cast<unsigned long long>(n - i), &t)) return cap;
    t /= static_cast<unsigned long long>(i + 1);
    if (t > cap) return cap;
  }
  return t;
}

int invoke(Kind kind, bool begin, int n, int m, const Row&, int, SelBlock& block, tag_NM_State* state, int limit) {
  if (kind == Kind::pnm) {
    return begin ? NM_CALC::pnm(n, m, block, state, limit) : NM_CALC::pnm_next(n, m, block, state, limit);
  }
  return begin ? NM_CALC::cnm(n, m, block, state, limit) : NM_CALC::cnm_next(n, m, block, state, limit);
}

int invoke(Kind, bool begin, int, int, const Row& radix, int count, TupBlock& block, tag_FOR_State* state, int limit) {
  return begin ? NM_CALC::fnm(radix.data(), count, block, state, limit)
               : NM_CALC::fnm_next(radix.data(), count, block, state, limit);
}

// The number of results if it fits in 64 bits, else ULLONG_MAX. C(n, i)
// grows with i up to min(m, n - m), so once past 64 bits it stays past.
unsigned long long exact_size(Kind kind, int n, int m, const Row& radix) {
  __extension__ using wide = unsigned __int128;
  constexpr wide kPast = wide{1} << 64;
  wide t = 1;
  if (kind == Kind::fnm) {
    for (unsigned long long r : radix) {
      t *= std::max<unsigned long long>(r, 1);
      if (t >= kPast) return ULLONG_MAX;
    }
  } else if (m > n) {
    t = 0;
  } else if (kind == Kind::pnm) {
    for (int i = 0; i < m; ++i) {
      t *= static_cast<unsigned long long>(n - i);
      if (t >= kPast) return ULLONG_MAX;
    }
  } else {
    for (int i = 0; i < std::min(m, n - m); ++i) {
      t = t * static_cast<unsigned long long>(n - i) / static_cast<unsigned long long>(i + 1);
      if (t >= kPast) return ULLONG_MAX;
    }
  }
  return static_cast<unsigned long long>(t);
}

bool seek_call(Kind kind, int n, int m, const Row&, unsigned long long k, tag_NM_State* state) {
  return kind == Kind::pnm ? NM_CALC::pnm_seek(n, m, k, state) : NM_CALC::cnm_seek(n, m, k, state);
}

bool seek_call(Kind, int, int, const Row& radix, unsigned long long k, tag_FOR_State* state) {
  return NM_CALC::fnm_seek(radix.data(), static_cast<int>(radix.size()), k, state);
}

// A block call's row limit: none (0 or below), many, or a few.
int draw_block_limit(FuzzedDataProvider& fdp) {
  switch (fdp.ConsumeIntegralInRange(0, 7)) {
    case 0:
      return fdp.PickValueInArray({INT_MIN, -1, 0});
    case 1:
      return fdp.ConsumeIntegralInRange(1, 300);
    default:
      return fdp.ConsumeIntegralInRange(1, 8);
  }
}

// Up to `most` rows for the next call: rows of block kept, of the row width
// or wider, one narrower, or (any_narrower) any width below it, each marked.
template <class Block>
Block reshaped(FuzzedDataProvider& fdp, const Block& block, int width, int most, bool any_narrower) {
  using Elem = typename Block::value_type::value_type;
  const int count = fdp.ConsumeIntegralInRange(0, most);
  Block next;
  for (int r = 0; r < count; ++r) {
    const int choice = fdp.ConsumeIntegralInRange(0, 7);
    if (choice == 0 && static_cast<std::size_t>(r) < block.size()) {
      next.push_back(block[r]);
      continue;
    }
    int w = width + (choice == 1 ? fdp.ConsumeIntegralInRange(1, 3) : 0);
    if (choice == 2 && width > 0) w = width - 1;
    if (any_narrower && choice == 3 && width > 0) w = fdp.ConsumeIntegralInRange(0, width - 1);
    next.emplace_back(static_cast<std::size_t>(w), static_cast<Elem>(0xA5A5 + r));
  }
  return next;
}

template <class Elem, class State>
class Session {
 public:
  using Block = std::vector<std::vector<Elem>>;

  Session(FuzzedDataProvider& fdp, Kind kind, int n, int m, Row radix)
      : fdp_(fdp), kind_(kind), n_(n), m_(m), radix_(radix), ref_(kind, n, m, radix) {
    width_ = kind == Kind::fnm ? static_cast<int>(radix_.size()) : m_;
    size_ = listing_size(kind_, n_, m_, radix_, kUnlimitedCap + 1);
    // Neither depth nor finished may be read while the state is fresh.
    state_.depth = fdp_.ConsumeIntegralInRange(-3, 3);
    state_.finished = fdp_.ConsumeBool();
  }

  void run() {
    // Calls on rows of tens of thousands of elements are slow; a few show what such rows do.
    const int ops = width_ > kWideRow ? 12 : 64;
    for (int op = 0; op < ops && fdp_.remaining_bytes() > 0; ++op) {
      switch (fdp_.ConsumeIntegralInRange(0, 17)) {
        case 0:
        case 1:
        case 2:
        case 3:
          call(true);
          break;
        case 4:
        case 5:
        case 6:
        case 7:
        case 8:
          call(false);
          break;
        case 9:
        case 10:
          reshape_block();
          break;
        case 11:
          bad_parameters();
          break;
        case 12:
          fresh_with_leftovers();
          break;
        case 13:
          make_fresh();
          break;
        case 14:
          if (fdp_.ConsumeBool()) {
            leave_contract();
          } else {
            seek();
          }
          break;
        case 15:
        case 16:
          edit_state();
          break;
        default:
          block_.clear();
          break;
      }
    }
  }

 private:
  bool selection() const { return kind_ != Kind::fnm; }
  // n = 0 keeps vec_used empty: such a state is fresh at every call.
  bool always_fresh() const { return selection() && n_ == 0; }

  int draw_limit() {
    int limit = draw_block_limit(fdp_);
    if (width_ > kWideRow) {
      if (limit > 4 || (limit <= 0 && size_ > 8)) limit = 4;
    }
    if (limit <= 0 && (!tracked_ || size_ > kUnlimitedCap)) limit = 1;
    return limit;
  }

  int invoke_here(bool begin, int limit) {
    return invoke(kind_, begin, n_, m_, radix_, static_cast<int>(radix_.size()), block_, &state_, limit);
  }

  NO_COVERAGE bool starts_with(const std::vector<Elem>& row, const Row& expected) const {
    for (int j = 0; j < width_; ++j) {
      if (static_cast<unsigned long long>(row[j]) != expected[j]) return false;
    }
    return true;
  }

  NO_COVERAGE bool indices_below_n(const std::vector<Elem>& row) const {
    for (int j = 0; j < width_; ++j) {
      if (static_cast<unsigned long long>(row[j]) >= static_cast<unsigned long long>(n_)) return false;
    }
    return true;
  }

  // A row written by the call: exactly width elements from expected, the rest as before.
  void check_written(const std::vector<Elem>& got, const std::vector<Elem>& before, const Row& expected) const {
    CHECK(got.size() == before.size());
    CHECK(starts_with(got, expected));
    CHECK(std::equal(got.begin() + width_, got.end(), before.begin() + width_));
  }

  void call(bool begin) {
    const int limit = draw_limit();
    // Every call compares the whole block with a copy; begin calls would grow it without end.
    if (begin && block_.size() * static_cast<std::size_t>(std::max(width_, 1)) > kBlockBudget) block_.clear();
    if (!tracked_) {
      untracked_call(begin, limit);
      return;
    }
    // What the call has to write: up to limit results, and for combinations the
    // look-ahead row behind them.
    const std::size_t want = limit <= 0 ? SIZE_MAX : static_cast<std::size_t>(limit) + (kind_ == Kind::cnm ? 1 : 0);
    std::vector<Row> expected;
    while (expected.size() < want && !ref_.done()) {
      expected.push_back(ref_.row());
      ref_.advance();
    }
    const int rows = static_cast<int>(expected.size());
    const int counted = kind_ == Kind::cnm && limit > 0 && rows == limit + 1 ? limit : rows;
    // A next call stops at the first row it cannot write.
    int fit = rows;
    if (!begin) {
      for (int r = 0; r < rows; ++r) {
        if (static_cast<std::size_t>(r) >= block_.size() || block_[r].size() < static_cast<std::size_t>(width_)) {
          fit = r;
          break;
        }
      }
    }
    const int result = std::min(counted, fit);
    const int written = begin ? rows : fit;

    const Block before = block_;
    const int got = invoke_here(begin, limit);
    CHECK(got == result);
    if (begin) {
      CHECK(block_.size() == before.size() + static_cast<std::size_t>(written));
      CHECK(std::equal(before.begin(), before.end(), block_.begin()));
      for (int r = 0; r < written; ++r) {
        const std::vector<Elem>& row = block_[before.size() + static_cast<std::size_t>(r)];
        CHECK(row.size() == static_cast<std::size_t>(width_));
        CHECK(starts_with(row, expected[r]));
      }
    } else {
      CHECK(block_.size() == before.size());
      for (int r = 0; r < written; ++r) check_written(block_[r], before[r], expected[r]);
      CHECK(std::equal(block_.begin() + written, block_.end(), before.begin() + written));
    }

    // The reference went as far as the call could write; the next call starts at its result.
    if (got < rows) ref_.seek(expected[got]);
    if (always_fresh()) {
      ref_.reset();
    } else {
      check_state();
    }
  }

  void check_state() const {
    CHECK(is_started(state_));
    CHECK(state_.finished == ref_.done());
    if (state_.finished) {
      CHECK(state_.depth == -1);
    } else {
      CHECK(state_.depth >= 0 && state_.depth <= width_);
      // Combinations stand on a complete selection between calls.
      if (kind_ == Kind::cnm) CHECK(state_.depth == m_);
    }
    check_working_vector(state_);
  }

  // The filled prefix is the prefix of the next result; for selections the flags
  // mark exactly the elements of that prefix.
  NO_COVERAGE void check_working_vector(const tag_NM_State& s) const {
    CHECK(s.vec_index.size() == static_cast<std::size_t>(m_) && s.vec_used.size() == static_cast<std::size_t>(n_));
    const int depth = s.finished ? 0 : s.depth;
    // The prefix holds distinct elements: all of them flagged and no other flag set.
    for (int j = 0; j < depth; ++j) {
      CHECK(s.vec_index[j] == ref_.row()[j]);
      CHECK(s.vec_used[s.vec_index[j]] != 0);
    }
    CHECK(std::count(s.vec_used.begin(), s.vec_used.end(), 0) == n_ - depth);
  }
  NO_COVERAGE void check_working_vector(const tag_FOR_State& s) const {
    CHECK(s.vec_digit.size() == radix_.size() && s.vec_init.size() == 1);
    const int depth = s.finished ? 0 : s.depth;
    for (int j = 0; j < depth; ++j) CHECK(s.vec_digit[j] == ref_.row()[j]);
  }

  // Outside the listing's meaning only the protocol's shape holds: a begin call
  // appends rows of the width, a next call resizes nothing, and neither writes
  // past the width of a row or past the rows of its result and look-ahead.
  void untracked_call(bool begin, int limit) {
    const Block before = block_;
    const int got = invoke_here(begin, limit);
    CHECK(got >= 0);
    if (limit > 0) CHECK(got <= limit);
    const std::size_t reach = static_cast<std::size_t>(got) + (kind_ == Kind::cnm ? 1 : 0);
    if (begin) {
      CHECK(block_.size() >= before.size());
      const std::size_t appended = block_.size() - before.size();
      CHECK(appended == static_cast<std::size_t>(got) || appended == reach);
      CHECK(std::equal(before.begin(), before.end(), block_.begin()));
      for (std::size_t r = before.size(); r < block_.size(); ++r) {
        CHECK(block_[r].size() == static_cast<std::size_t>(width_));
        if (selection()) {
          CHECK(indices_below_n(block_[r]));
        }
      }
    } else {
      CHECK(block_.size() == before.size());
      for (std::size_t r = 0; r < block_.size(); ++r) {
        CHECK(block_[r].size() == before[r].size());
        if (block_[r].size() > static_cast<std::size_t>(width_)) {
          CHECK(std::equal(block_[r].begin() + width_, block_[r].end(), before[r].begin() + width_));
        }
        if (r >= reach) CHECK(block_[r] == before[r]);
        if (selection() && r < static_cast<std::size_t>(got)) {
          CHECK(indices_below_n(block_[r]));
        }
      }
    }
  }

  // New rows of random count and width, some shorter than the width, some longer.
  void reshape_block() { block_ = reshaped(fdp_, block_, width_, width_ > kWideRow ? 6 : 40, true); }

  // Calls that the header answers with 0, leaving block and state as they were.
  void bad_parameters() {
    int n = n_;
    int m = m_;
    Row radix = radix_;
    int count = static_cast<int>(radix_.size());
    const int k = fdp_.ConsumeIntegralInRange(0, 3);
    int variant = fdp_.ConsumeIntegralInRange(0, 4);
    // Tuples have only a count to get wrong.
    if (!selection() && variant != 4) variant = 0;
    switch (variant) {
      case 0:
        m = -1 - k;
        count = -1 - k;
        break;
      case 1:
        if (kind_ == Kind::pnm) {
          n = fdp_.ConsumeIntegralInRange(0, 10);
          m = n + 1 + k;
        } else {
          n = 0;
          m = 1 + k;
        }
        break;
      case 2:
        n = kMaxElements + 1 + k * fdp_.ConsumeIntegralInRange(0, 100000);
        m = fdp_.ConsumeIntegralInRange(0, 3);
        break;
      case 3:
        n = 0;
        m = 1 + k;
        break;
      default:
        // Parameters changed under a started state.
        if (!is_started(state_)) return;
        if (fdp_.ConsumeBool()) {
          n = std::max(0, n_ + (fdp_.ConsumeBool() ? 1 + k : -1 - k));
          if (n == n_) n = n_ + 1;
        } else {
          m = std::max(0, m_ + (fdp_.ConsumeBool() ? 1 + k : -1 - k));
          if (m == m_) m = m_ + 1;
        }
        count = std::max(0, count + (fdp_.ConsumeBool() ? 1 + k : -1 - k));
        if (count == static_cast<int>(radix_.size())) count += 1;
        break;
    }
    // A bad call still gets a radix array as long as it claims.
    if (count > static_cast<int>(radix.size())) radix.resize(static_cast<std::size_t>(count), 2);
    const Block before = block_;
    const State state_before = state_;
    const bool begin = fdp_.ConsumeBool();
    const int got = invoke(kind_, begin, n, m, radix, count, block_, &state_, draw_limit());
    CHECK(got == 0);
    CHECK(block_ == before);
    CHECK(state_ == state_before);
  }

  // Hand edits of a started state, its sizes kept. A state that no listing
  // leaves is turned away untouched, and put back afterwards; a sound one is a
  // position in the listing, from which the calls go on in order.
  void edit_state() {
    if (!tracked_ || !is_started(state_)) return;
    const State kept = state_;
    for (int k = fdp_.ConsumeIntegralInRange(1, 3); k > 0; --k) edit_once(state_);
    if (!finished_or_unsound(state_)) {
      ref_.seek(completion(state_));
      if (kind_ == Kind::cnm && m_ > n_) ref_.reset();  // nothing to complete: the call finishes the state
      return;
    }
    const Block before = block_;
    const State state_before = state_;
    const int got = invoke_here(fdp_.ConsumeBool(), draw_limit());
    CHECK(got == 0);
    CHECK(block_ == before);
    CHECK(state_ == state_before);
    state_ = kept;
  }

  void edit_once(tag_NM_State& s) {
    switch (fdp_.ConsumeIntegralInRange(0, 4)) {
      case 0:
        if (m_ > 0) {
          s.vec_index[fdp_.ConsumeIntegralInRange(0, m_ - 1)] =
              fdp_.ConsumeBool()
                  ? fdp_.PickValueInArray<unsigned short>({0xFFFF, 100, 64, 63})
                  : static_cast<unsigned short>(fdp_.ConsumeIntegralInRange(0, std::min(n_ + 2, 0xFFFF)));
        }
        break;
      case 1:
        if (n_ > 0) s.vec_used[fdp_.ConsumeIntegralInRange(0, n_ - 1)] = fdp_.ConsumeIntegralInRange(0, 2);
        break;
      case 2:
        s.depth = fdp_.ConsumeIntegralInRange(-2, m_ + 2);
        break;
      case 3:
        s.finished = !s.finished;
        break;
      default:
        // Positions given up by hand: depth lowered, their flags cleared.
        if (s.depth > 0 && s.depth <= m_) {
          const int d = fdp_.ConsumeIntegralInRange(0, s.depth - 1);
          for (int j = d; j < s.depth; ++j) {
            if (s.vec_index[j] < s.vec_used.size()) s.vec_used[s.vec_index[j]] = 0;
          }
          s.depth = d;
        }
        break;
    }
  }
  void edit_once(tag_FOR_State& s) {
    const int count = static_cast<int>(radix_.size());
    switch (fdp_.ConsumeIntegralInRange(0, 3)) {
      case 0:
        if (count > 0) {
          const int j = fdp_.ConsumeIntegralInRange(0, count - 1);
          const unsigned long long r = radix_[j];
          s.vec_digit[j] = fdp_.PickValueInArray({r - 1, r, r + 1, ~0ULL, 0ULL, 2ULL});
        }
        break;
      case 1:
        s.depth = fdp_.ConsumeIntegralInRange(-2, count + 2);
        break;
      case 2:
        s.finished = !s.finished;
        break;
      default:
        if (s.depth > 0 && s.depth <= count) s.depth = fdp_.ConsumeIntegralInRange(0, s.depth - 1);
        break;
    }
  }

  // Which states the calls must turn away: finished ones (0, nothing
  // touched) and those that no listing leaves.
  NO_COVERAGE bool finished_or_unsound(const tag_NM_State& s) const {
    if (s.finished || s.depth < 0 || s.depth > m_) return true;
    std::vector<int> flags(static_cast<std::size_t>(n_), 0);
    for (int j = 0; j < s.depth; ++j) {
      const int v = s.vec_index[j];
      if (v >= n_ || flags[v]++ != 0) return true;
      if (kind_ == Kind::cnm && (v > n_ - m_ + j || (j > 0 && v <= s.vec_index[j - 1]))) return true;
    }
    for (int v = 0; v < n_; ++v) {
      if (s.vec_used[v] != flags[v]) return true;
    }
    return false;
  }
  NO_COVERAGE bool finished_or_unsound(const tag_FOR_State& s) const {
    const int count = static_cast<int>(radix_.size());
    if (s.finished || s.depth < 0 || s.depth > count) return true;
    for (int j = 0; j < s.depth; ++j) {
      if (s.vec_digit[j] >= std::max<unsigned long long>(radix_[j], 1)) return true;
    }
    return false;
  }

  // The result a sound state stands on: its prefix completed the way the
  // listing fills positions.
  NO_COVERAGE Row completion(const tag_NM_State& s) const {
    Row next(static_cast<std::size_t>(m_), 0);
    std::vector<bool> taken(static_cast<std::size_t>(n_), false);
    for (int j = 0; j < s.depth; ++j) {
      next[j] = s.vec_index[j];
      taken[s.vec_index[j]] = true;
    }
    for (int j = s.depth; j < m_; ++j) {
      if (kind_ == Kind::cnm) {
        next[j] = j == 0 ? 0 : next[j - 1] + 1;
      } else {
        int v = 0;
        while (v < n_ && taken[v]) ++v;
        next[j] = static_cast<unsigned long long>(v);
        if (v < n_) taken[v] = true;
      }
    }
    return next;
  }
  NO_COVERAGE Row completion(const tag_FOR_State& s) const {
    Row next(radix_.size(), 0);
    for (int j = 0; j < s.depth; ++j) next[j] = s.vec_digit[j];
    return next;
  }

  // A fresh state with leftovers in its working vector is turned away untouched.
  void fresh_with_leftovers() {
    State scratch;
    scratch.depth = fdp_.ConsumeIntegralInRange(-3, 3);
    scratch.finished = fdp_.ConsumeBool();
    const std::size_t len = fdp_.ConsumeIntegralInRange<std::size_t>(1, 4);
    for (std::size_t i = 0; i < len; ++i) leftovers(scratch).push_back(fdp_.ConsumeIntegral<std::uint8_t>());
    const State scratch_before = scratch;
    const Block before = block_;
    const bool begin = fdp_.ConsumeBool();
    const int got =
        invoke(kind_, begin, n_, m_, radix_, static_cast<int>(radix_.size()), block_, &scratch, draw_limit());
    CHECK(got == 0);
    CHECK(block_ == before);
    CHECK(scratch == scratch_before);
  }
  static std::vector<unsigned short>& leftovers(tag_NM_State& s) { return s.vec_index; }
  static std::vector<unsigned long long>& leftovers(tag_FOR_State& s) { return s.vec_digit; }

  // The documented reset: empty vectors, depth 0, finished false. Whatever
  // depth and finished hold is not read while the state is fresh, so they get
  // random values instead.
  void make_fresh() {
    state_ = State{};
    state_.depth = fdp_.ConsumeIntegralInRange(-3, 3);
    state_.finished = fdp_.ConsumeBool();
    ref_.reset();
    tracked_ = true;
  }

  // Another kind's function on the same state, or changed radices: the state no
  // longer describes a listing, until it is made fresh again.
  void leave_contract() {
    if (selection()) {
      // Permutations of m > n are turned away untouched, and a fresh start of
      // a wide permutation costs m^2 in library and reference alike.
      if (kind_ == Kind::cnm && (m_ > n_ || m_ > kWidePermutation)) return;
      kind_ = kind_ == Kind::pnm ? Kind::cnm : Kind::pnm;
    } else {
      if (radix_.empty()) return;
      radix_[fdp_.ConsumeIntegralInRange<std::size_t>(0, radix_.size() - 1)] = fdp_.ConsumeIntegralInRange(0, 6);
    }
    ref_ = Reference(kind_, n_, m_, radix_);
    size_ = listing_size(kind_, n_, m_, radix_, kUnlimitedCap + 1);
    tracked_ = false;
  }

  // A seek to result k, in any state: accepted exactly when k is below a count
  // that fits (tuples need only k to fit), and then the state is the one a
  // listing leaves in front of k; refused, it is left as it was.
  void seek() {
    const unsigned long long full = exact_size(kind_, n_, m_, radix_);
    const bool exact = full != ULLONG_MAX;
    const unsigned long long reach = width_ > kWideRow ? 4 : kUnlimitedCap;
    unsigned long long k = 0;
    if (exact && fdp_.ConsumeIntegralInRange(0, 3) == 0) {
      k = full + fdp_.ConsumeIntegralInRange(0ULL, std::min(2ULL, ULLONG_MAX - full));  // at or past the end
    } else {
      k = fdp_.ConsumeIntegralInRange<unsigned long long>(0, std::min(reach, exact ? full : reach));
    }
    const bool accept = exact ? k < full : !selection();
    const State before = state_;
    const bool got = seek_call(kind_, n_, m_, radix_, k, &state_);
    CHECK(got == accept);
    if (!got) {
      CHECK(state_ == before);
      return;
    }
    ref_.reset();
    for (unsigned long long i = 0; i < k; ++i) ref_.advance();
    tracked_ = true;
    if (always_fresh()) {
      CHECK(!is_started(state_));
    } else if (k == 0) {
      // As a fresh state looks once started: nothing filled yet.
      CHECK(is_started(state_) && !state_.finished && state_.depth == 0);
      check_working_vector(state_);
    } else {
      check_state();
    }
  }

  FuzzedDataProvider& fdp_;
  Kind kind_;
  int n_;
  int m_;
  Row radix_;
  int width_ = 0;
  unsigned long long size_ = 0;
  Reference ref_;
  State state_;
  Block block_;
  bool tracked_ = true;
};

// The counting functions agree with the reference wherever the count is exact.
void check_totals(Kind kind, int n, int m) {
  constexpr unsigned long long cap = 1ULL << 62;
  const unsigned long long size = listing_size(kind, n, m, {}, cap);
  if (size >= cap) return;
  if (kind == Kind::pnm) CHECK(NM_CALC::pnm_total(n, m) == size);
  if (kind == Kind::cnm) CHECK(NM_CALC::cnm_total(n, m) == size);
}

// Every kind of the selection layer (through its kind table) and the four of
// nmcalc/kinds.h (through their own functions), against one reference: rows
// over n values, in lexicographic order, ordered or ascending, value v at
// most cap[v] times. P: ordered, cap 1; C: ascending, cap 1; R: ascending,
// unbounded; T: ordered, unbounded; MP and MC: ordered and ascending with
// cap[v] the multiplicity.

namespace layer = NM_CALC::internal;
using u64 = unsigned long long;
using Sel = std::vector<unsigned short>;

constexpr int kP = 0, kC = 1, kR = 2, kT = 3, kMP = 4;  // MC is 5

struct Model {
  int kind = 0;
  int n = 0;
  int m = 0;
  bool ordered = false;
  std::vector<long long> cap;
  std::vector<long long> suffix;  // the caps of v, v + 1, ..., n - 1 summed; n + 1 entries
  long long size = 0;
};

NO_COVERAGE Model make_model(int kind, int n, int m, const std::vector<int>& mult) {
  Model md;
  md.kind = kind;
  md.n = n;
  md.m = m;
  md.ordered = kind == kP || kind == kT || kind == kMP;
  md.cap.resize(static_cast<std::size_t>(n));
  for (int v = 0; v < n; ++v) md.cap[v] = kind <= kC ? 1 : kind <= kT ? std::max(m, 1) : mult[v];
  md.suffix.assign(static_cast<std::size_t>(n) + 1, 0);
  for (int v = n; v-- > 0;) md.suffix[v] = md.suffix[v + 1] + md.cap[v];
  md.size = md.suffix[0];
  return md;
}

// A row of the kind: values below n, ascending where it must be, no value
// more often than its cap.
NO_COVERAGE bool valid_row(const Model& md, const unsigned short* row) {
  Sel sorted(row, row + md.m);
  for (int j = 0; j < md.m; ++j) {
    if (row[j] >= md.n || (!md.ordered && j > 0 && row[j] < row[j - 1])) return false;
  }
  std::sort(sorted.begin(), sorted.end());
  for (std::size_t j = 0, run = 0; j < sorted.size(); ++j) {
    run = j > 0 && sorted[j] == sorted[j - 1] ? run + 1 : 1;
    if (static_cast<long long>(run) > md.cap[sorted[j]]) return false;
  }
  return true;
}

class KindRef {
 public:
  explicit KindRef(const Model* md) : md_(md) { reset(); }

  NO_COVERAGE void reset() {
    row_.assign(static_cast<std::size_t>(md_->m), 0);
    used_.assign(static_cast<std::size_t>(md_->n), 0);
    done_ = !fill(0);
  }
  // Moves to a row of the kind.
  NO_COVERAGE void seek(const Sel& row) {
    row_ = row;
    used_.assign(static_cast<std::size_t>(md_->n), 0);
    for (unsigned short v : row_) ++used_[v];
    done_ = false;
  }
  bool done() const { return done_; }
  const Sel& row() const { return row_; }

  // The rightmost position that can take a larger value, then the smallest completion.
  NO_COVERAGE void advance() {
    const Model& md = *md_;
    for (int p = md.m - 1; p >= 0; --p) {
      --used_[row_[p]];
      for (int v = row_[p] + 1; v < md.n; ++v) {
        if (used_[v] >= md.cap[v]) continue;
        if (!completable(p, v)) break;
        row_[p] = static_cast<unsigned short>(v);
        ++used_[v];
        if (!fill(p + 1)) fail(__LINE__, "reference: no completion");
        return;
      }
    }
    done_ = true;
  }

 private:
  // Value v at position j leaves room for the positions after it. Ascending
  // rows hold nothing above v yet; ordered ones need only the whole size.
  NO_COVERAGE bool completable(int j, int v) const {
    const long long rest = md_->m - j - 1;
    if (md_->ordered) return md_->size >= md_->m;
    return md_->suffix[v] - used_[v] - 1 >= rest;
  }
  // The smallest completion ascends, ordered or not: each position's search
  // goes on from the value before it.
  NO_COVERAGE bool fill(int j) {
    const Model& md = *md_;
    int v = md.ordered || j == 0 ? 0 : row_[j - 1];
    for (; j < md.m; ++j) {
      while (v < md.n && used_[v] >= md.cap[v]) ++v;
      if (v >= md.n || !completable(j, v)) return false;
      row_[j] = static_cast<unsigned short>(v);
      ++used_[v];
    }
    return true;
  }

  const Model* md_;
  Sel row_;
  std::vector<long long> used_;
  bool done_ = false;
};

// The count, worked out with 128-bit arithmetic saturated at 2^64.
enum class Count { exact, past, unknown };
__extension__ using u128 = unsigned __int128;
constexpr u128 kPast64 = u128{1} << 64;
u128 sat_add(u128 a, u128 b) { return std::min(a + b, kPast64); }
u128 sat_mul(u128 a, u128 b) {
  if (a == 0 || b == 0) return 0;
  if (a >= kPast64 || b >= kPast64) return kPast64;
  return std::min(a * b, kPast64);
}
u128 binomial(long long n, long long k) {
  if (k < 0 || k > n) return 0;
  k = std::min(k, n - k);
  u128 t = 1;
  // C(n, i) rises with i up to k: once past 2^64 it stays past.
  for (long long i = 0; i < k && t < kPast64; ++i) t = t * static_cast<u128>(n - i) / static_cast<u128>(i + 1);
  return std::min(t, kPast64);
}

// Each of MP's terms takes a binomial of up to m / 2 steps: short rows only.
constexpr int kPascalCap = 64;

NO_COVERAGE Count model_count(const Model& md, u64* out) {
  const int n = md.n;
  const int m = md.m;
  u128 t = 1;
  switch (md.kind) {
    case kP:
      if (m > n) t = 0;
      for (int i = 0; i < m && t > 0; ++i) t = sat_mul(t, static_cast<u128>(n - i));
      break;
    case kC:
      t = binomial(n, m);
      break;
    case kR:
      t = n == 0 ? (m == 0 ? 1 : 0) : binomial(static_cast<long long>(n) + m - 1, m);
      break;
    case kT:
      for (int i = 0; i < m; ++i) t = sat_mul(t, static_cast<u128>(n));
      break;
    default: {
      if (m > md.size) {
        t = 0;
        break;
      }
      // Sequences (MP) or multisets (MC) of each size over the values so far.
      long long work = 0;
      for (int v = 0; v < n; ++v) work += (m + 1LL) * (std::min<long long>(md.cap[v], m) + 1);
      if (work > 4000000 || (md.kind == kMP && m > kPascalCap)) return Count::unknown;
      std::vector<u128> f(static_cast<std::size_t>(m) + 1, 0);
      f[0] = 1;
      for (int v = 0; v < n; ++v) {
        std::vector<u128> g(f.size(), 0);
        for (int k = 0; k <= m; ++k) {
          for (long long c = 0; c <= md.cap[v] && c <= k; ++c) {
            g[k] = sat_add(g[k], md.kind == kMP ? sat_mul(f[k - c], binomial(k, c)) : f[k - c]);
          }
        }
        f = std::move(g);
      }
      t = f[m];
      break;
    }
  }
  if (t >= kPast64) return Count::past;
  *out = static_cast<u64>(t);
  return Count::exact;
}

// One surface: the layer's kind_ops over a selection_group (rows hold each
// element's first position), or the functions of nmcalc/kinds.h (rows hold
// the distinct elements).
struct Target {
  bool on_layer = false;
  int kind = 0;
  int n = 0;  // the layer: positions; kinds.h: distinct elements
  int m = 0;
  std::vector<int> mult;
  layer::selection_group g;

  const int* mult_ptr() const { return mult.empty() ? nullptr : mult.data(); }

  int begin(SelBlock& b, tag_NM_State* s, int limit) const {
    if (on_layer) return g.ops->begin(g, b, s, limit);
    switch (kind) {
      case kR:
        return NM_CALC::rnm(n, m, b, s, limit);
      case kT:
        return NM_CALC::tnm(n, m, b, s, limit);
      case kMP:
        return NM_CALC::mpnm(mult_ptr(), n, m, b, s, limit);
      default:
        return NM_CALC::mcnm(mult_ptr(), n, m, b, s, limit);
    }
  }
  int next(SelBlock& b, tag_NM_State* s, int limit) const {
    if (on_layer) return g.ops->next(g, b, s, limit);
    switch (kind) {
      case kR:
        return NM_CALC::rnm_next(n, m, b, s, limit);
      case kT:
        return NM_CALC::tnm_next(n, m, b, s, limit);
      case kMP:
        return NM_CALC::mpnm_next(mult_ptr(), n, m, b, s, limit);
      default:
        return NM_CALC::mcnm_next(mult_ptr(), n, m, b, s, limit);
    }
  }
  // Flat memory: only the layer has it.
  int list(unsigned short* out, int rows, tag_NM_State* s, int limit) const {
    return g.ops->list(g, out, rows, s, limit);
  }
  bool seek(u64 k, tag_NM_State* s) const {
    if (on_layer) return g.ops->seek(g, k, s);
    switch (kind) {
      case kR:
        return NM_CALC::rnm_seek(n, m, k, s);
      case kT:
        return NM_CALC::tnm_seek(n, m, k, s);
      case kMP:
        return NM_CALC::mpnm_seek(mult_ptr(), n, m, k, s);
      default:
        return NM_CALC::mcnm_seek(mult_ptr(), n, m, k, s);
    }
  }
  bool rank(const unsigned short* sel, u64* k) const {
    if (on_layer) return g.ops->rank(g, sel, k);
    switch (kind) {
      case kR:
        return NM_CALC::rnm_rank(n, m, sel, k);
      case kT:
        return NM_CALC::tnm_rank(n, m, sel, k);
      case kMP:
        return NM_CALC::mpnm_rank(mult_ptr(), n, m, sel, k);
      default:
        return NM_CALC::mcnm_rank(mult_ptr(), n, m, sel, k);
    }
  }
  bool unrank(u64 k, unsigned short* sel) const {
    if (on_layer) return g.ops->unrank(g, k, sel);
    switch (kind) {
      case kR:
        return NM_CALC::rnm_unrank(n, m, k, sel);
      case kT:
        return NM_CALC::tnm_unrank(n, m, k, sel);
      case kMP:
        return NM_CALC::mpnm_unrank(mult_ptr(), n, m, k, sel);
      default:
        return NM_CALC::mcnm_unrank(mult_ptr(), n, m, k, sel);
    }
  }
  bool count(u64* out) const {
    if (on_layer) return g.ops->count(g, out);
    switch (kind) {
      case kR:
        return NM_CALC::rnm_count(n, m, out);
      case kT:
        return NM_CALC::tnm_count(n, m, out);
      case kMP:
        return NM_CALC::mpnm_count(mult_ptr(), n, m, out);
      default:
        return NM_CALC::mcnm_count(mult_ptr(), n, m, out);
    }
  }
  bool multiset_layer() const { return on_layer && kind >= kMP; }
  // The row a listing writes for a reference row.
  NO_COVERAGE Sel label(const Sel& row) const {
    if (!multiset_layer()) return row;
    Sel out(row.size());
    for (std::size_t j = 0; j < row.size(); ++j) out[j] = g.labels[row[j]];
    return out;
  }
  // A row as rank reads it back in reference values: any position of an
  // element stands for the element. False for a value that is no position.
  NO_COVERAGE bool unlabel(const Sel& row, Sel* out) const {
    *out = row;
    if (!multiset_layer()) return true;
    const std::size_t d = g.data.size();
    for (unsigned short& v : *out) {
      if (v >= n) return false;
      v = g.labels[d + v];
    }
    return true;
  }
};

class KindSession {
 public:
  KindSession(FuzzedDataProvider& fdp, Target t, Model md)
      : fdp_(fdp), t_(std::move(t)), md_(std::move(md)), ref_(&md_) {
    count_known_ = model_count(md_, &count_);
    u64 lib = 0;
    const bool lib_ok = t_.count(&lib);
    if (count_known_ == Count::exact) CHECK(lib_ok && lib == count_);
    if (count_known_ == Count::past) CHECK(!lib_ok);
    if (count_known_ == Count::unknown && lib_ok) {
      count_known_ = Count::exact;  // the round trips below check it
      count_ = lib;
    }
    fits_ = count_known_ == Count::exact;
    lookahead_ = t_.on_layer && t_.kind == kC;
    always_fresh_ = t_.on_layer && t_.kind <= kC && t_.n == 0;
    wide_ = md_.m > kWideRow;
    if (t_.on_layer && fits_ && count_ > 0) {
      // A table costs count * m indices: only small groups get one here.
      const u64 table_rows = (1U << 14) / static_cast<u64>(std::max(md_.m, 1));
      source_ = layer::group_source(t_.g, fdp_.ConsumeBool() && count_ <= table_rows);
      window_.attach(source_, fdp_.ConsumeIntegralInRange(0, 9), false);
    }
    state_.depth = fdp_.ConsumeIntegralInRange(-3, 3);
    state_.finished = fdp_.ConsumeBool();
  }

  void run() {
    const int ops = wide_ ? 12 : 64;
    for (int op = 0; op < ops && fdp_.remaining_bytes() > 0; ++op) {
      switch (fdp_.ConsumeIntegralInRange(0, 15)) {
        case 0:
        case 1:
          call(0);
          break;
        case 2:
        case 3:
        case 4:
          call(1);
          break;
        case 5:
          if (t_.on_layer) call(2);
          break;
        case 6:
          reshape_block();
          break;
        case 7:
          seek();
          break;
        case 8:
          random_access();
          wide_entries();
          break;
        case 9:
          window();
          break;
        case 10:
          saved_ = Saved{state_, ref_, pos_, pos_known_};
          has_saved_ = true;
          break;
        case 11:
          // A copy made earlier goes on from where it stood.
          if (has_saved_) {
            state_ = saved_.state;
            ref_ = saved_.ref;
            pos_ = saved_.pos;
            pos_known_ = saved_.pos_known;
          }
          break;
        case 12:
        case 13:
          edit_state();
          break;
        case 14:
          if (!t_.on_layer) bad_parameters();
          break;
        default:
          state_ = tag_NM_State{};
          state_.depth = fdp_.ConsumeIntegralInRange(-3, 3);
          state_.finished = fdp_.ConsumeBool();
          ref_.reset();
          pos_ = 0;
          pos_known_ = true;
          break;
      }
    }
  }

 private:
  struct Saved {
    tag_NM_State state;
    KindRef ref;
    u64 pos;
    bool pos_known;
  };

  // The layout of nmcalc/kinds.h: the selection itself, and for MP the free copies.
  bool kinds_state() const { return t_.kind >= kR; }
  std::size_t used_size() const { return t_.kind == kMP ? 1 + static_cast<std::size_t>(md_.n) : 1; }

  int draw_limit() {
    int limit = draw_block_limit(fdp_);
    if (wide_ && (limit > 4 || limit <= 0)) limit = 4;
    // An unlimited call lists the rest: only when the rest is known to be short.
    const bool short_rest = pos_known_ && fits_ && count_ - std::min(pos_, count_) <= kUnlimitedCap;
    if (limit <= 0 && !short_rest) limit = 1;
    return limit;
  }

  NO_COVERAGE static bool starts_with(const Sel& row, const Sel& want) {
    return row.size() >= want.size() && std::equal(want.begin(), want.end(), row.begin());
  }

  // op 0: begin (appends), 1: next (over rows 0, 1, ...), 2: list into flat memory.
  void call(int op) {
    const int limit = draw_limit();
    if (op == 0 && block_.size() * static_cast<std::size_t>(std::max(md_.m, 1)) > kBlockBudget) block_.clear();
    // Flat memory is a block of that many rows: C writes its look-ahead there too.
    const bool la = lookahead_;
    const std::size_t want = limit <= 0 ? SIZE_MAX : static_cast<std::size_t>(limit) + (la ? 1 : 0);
    std::vector<Sel> expected;
    while (expected.size() < want && !ref_.done()) {
      expected.push_back(ref_.row());
      ref_.advance();
    }
    const int rows = static_cast<int>(expected.size());
    const int counted = la && limit > 0 && rows == limit + 1 ? limit : rows;
    const std::size_t width = static_cast<std::size_t>(md_.m);
    int fit = rows;
    std::vector<unsigned short> flat;
    int flat_rows = 0;
    if (op == 1) {
      for (int r = 0; r < rows; ++r) {
        if (static_cast<std::size_t>(r) >= block_.size() || block_[r].size() < width) {
          fit = r;
          break;
        }
      }
    } else if (op == 2) {
      flat_rows = fdp_.ConsumeIntegralInRange(0, wide_ ? 6 : 40);
      flat.assign(static_cast<std::size_t>(flat_rows) * width + 8, 0xA5A5);
      fit = std::min(rows, flat_rows);
    }
    const int result = std::min(counted, fit);
    const int written = op == 0 ? rows : fit;
    const SelBlock before = block_;
    const std::vector<unsigned short> flat_before = flat;
    const int got = op == 0   ? t_.begin(block_, &state_, limit)
                    : op == 1 ? t_.next(block_, &state_, limit)
                              : t_.list(flat.data(), flat_rows, &state_, limit);
    CHECK(got == result);
    if (op == 0) {
      CHECK(block_.size() == before.size() + static_cast<std::size_t>(written));
      CHECK(std::equal(before.begin(), before.end(), block_.begin()));
      for (int r = 0; r < written; ++r) CHECK(block_[before.size() + r] == t_.label(expected[r]));
    } else if (op == 1) {
      CHECK(block_.size() == before.size());
      for (int r = 0; r < written; ++r) {
        CHECK(block_[r].size() == before[r].size() && starts_with(block_[r], t_.label(expected[r])));
        CHECK(std::equal(block_[r].begin() + md_.m, block_[r].end(), before[r].begin() + md_.m));
      }
      CHECK(std::equal(block_.begin() + written, block_.end(), before.begin() + written));
    } else {
      for (int r = 0; r < written; ++r) {
        const Sel want_row = t_.label(expected[r]);
        CHECK(std::equal(want_row.begin(), want_row.end(), flat.begin() + r * md_.m));
      }
      CHECK(std::equal(flat.begin() + written * md_.m, flat.end(), flat_before.begin() + written * md_.m));
    }
    if (got < rows) ref_.seek(expected[got]);
    pos_ += static_cast<u64>(got);
    if (always_fresh_) {
      ref_.reset();
      pos_ = 0;
    } else {
      check_state();
    }
  }

  // Between calls a state stands on its next selection, or is finished.
  void check_state() const {
    CHECK(!state_.vec_used.empty());
    CHECK(state_.finished == ref_.done());
    if (ref_.done() && pos_known_ && fits_) CHECK(pos_ == count_);
    if (state_.finished) {
      CHECK(state_.depth == -1);
      return;
    }
    if (t_.kind == kC) CHECK(state_.depth == md_.m);
    if (kinds_state()) check_kinds_state(state_, ref_.row());
  }
  NO_COVERAGE void check_kinds_state(const tag_NM_State& s, const Sel& row) const {
    CHECK(s.depth == md_.m && s.vec_index == row);
    CHECK(s.vec_used.size() == used_size() && s.vec_used[0] == 0);
    if (t_.kind != kMP) return;
    std::vector<long long> left(md_.cap);
    for (unsigned short v : row) --left[v];
    for (int v = 0; v < md_.n; ++v) CHECK(s.vec_used[1 + v] == left[v]);
  }

  void reshape_block() { block_ = reshaped(fdp_, block_, md_.m, wide_ ? 6 : 40, false); }

  // k below the count: near the reference, small, or anywhere; or at and past the count.
  u64 draw_k() {
    const u64 span = fits_ ? count_ : ~0ULL;
    switch (fdp_.ConsumeIntegralInRange(0, 5)) {
      case 0:
        return fits_ ? count_ + fdp_.ConsumeIntegralInRange<u64>(0, std::min<u64>(2, ~0ULL - count_))
                     : fdp_.ConsumeIntegral<u64>();
      case 1:
        return span == 0 ? 0 : fdp_.ConsumeIntegralInRange<u64>(0, span - 1);
      case 2:
        return pos_ + fdp_.ConsumeIntegralInRange<u64>(0, 3);
      default:
        return fdp_.ConsumeIntegralInRange<u64>(0, std::min<u64>(span, 64));
    }
  }

  // The reference walked to row k from the start; only for small k.
  NO_COVERAGE bool walked(u64 k, Sel* row) const {
    KindRef r(&md_);
    for (u64 i = 0; i < k && !r.done(); ++i) r.advance();
    if (r.done()) return false;
    *row = r.row();
    return true;
  }

  // Accepted exactly when k is below a count that fits, and then the state is
  // the one a listing leaves in front of row k; refused, it is left as it was.
  void seek() {
    const u64 k = draw_k();
    const bool accept = fits_ && k < count_;
    const tag_NM_State before = state_;
    const bool got = t_.seek(k, &state_);
    CHECK(got == accept);
    if (!got) {
      CHECK(state_ == before);
      return;
    }
    Sel at(static_cast<std::size_t>(md_.m));
    CHECK(t_.unrank(k, at.data()));
    Sel row;
    if (k <= (wide_ ? 4U : 512U)) {
      CHECK(walked(k, &row));
      CHECK(at == t_.label(row));
    } else {
      CHECK(t_.unlabel(at, &row) && valid_row(md_, row.data()));
      CHECK(at == t_.label(row));
    }
    ref_.seek(row);
    pos_ = k;
    pos_known_ = true;
    if (always_fresh_) {
      CHECK(state_.vec_used.empty());
    } else if (kinds_state()) {
      CHECK(!state_.finished);
      check_kinds_state(state_, row);
    } else {
      CHECK(!state_.finished);
    }
  }

  // Rank and unrank: of the reference's row, of row k, and of rows drawn at random.
  void random_access() {
    Sel sel(static_cast<std::size_t>(md_.m));
    u64 k = 0;
    if (pos_known_ && !ref_.done()) {
      const Sel at = t_.label(ref_.row());
      CHECK(t_.rank(at.data(), &k) == fits_);
      if (fits_) {
        CHECK(k == pos_);
        CHECK(t_.unrank(pos_, sel.data()) && sel == at);
      }
    }
    k = draw_k();
    const bool inside = fits_ && k < count_;
    CHECK(t_.unrank(k, sel.data()) == inside);
    if (inside) {
      u64 back = ~0ULL;
      CHECK(t_.rank(sel.data(), &back) && back == k);
      Sel row;
      CHECK(t_.unlabel(sel, &row) && valid_row(md_, row.data()) && t_.label(row) == sel);
      if (k + 1 < count_) {
        // Consecutive numbers are consecutive rows of the listing.
        KindRef r(&md_);
        r.seek(row);
        r.advance();
        CHECK(!r.done());
        Sel next(sel.size());
        CHECK(t_.unrank(k + 1, next.data()) && next == t_.label(r.row()));
      }
    }
    // A row drawn at random ranks exactly when it is one of the kind.
    Sel drawn(static_cast<std::size_t>(md_.m));
    const int top = std::min(t_.n + 1, 0xFFFF);
    // Mostly the last unranked row's entries, so that some rows are selections.
    for (std::size_t j = 0; j < drawn.size(); ++j) {
      drawn[j] = fdp_.ConsumeBool() ? sel[j] : static_cast<unsigned short>(fdp_.ConsumeIntegralInRange(0, top));
    }
    Sel row;
    const bool valid = t_.unlabel(drawn, &row) && valid_row(md_, row.data());
    CHECK(t_.rank(drawn.data(), &k) == (valid && fits_));
    if (valid && fits_) {
      CHECK(k < count_ && t_.unrank(k, sel.data()) && sel == t_.label(row));
    }
  }

  // The layer's 128-bit entries give what the 64-bit ones give where the count fits.
  void wide_entries() {
    if (!t_.on_layer || !fits_) return;
    const layer::selection_group& g = t_.g;
    u128 c = 0;
    CHECK(g.ops->count128(g, &c) && c == count_);
    const u64 k = draw_k();
    const bool inside = k < count_;
    Sel wide(static_cast<std::size_t>(md_.m));
    Sel narrow(wide.size());
    CHECK(g.ops->unrank128(g, k, wide.data()) == inside);
    if (inside) {
      CHECK(g.ops->unrank(g, k, narrow.data()) && wide == narrow);
      u128 back = 0;
      CHECK(g.ops->rank128(g, wide.data(), &back) && back == k);
    }
    tag_NM_State a = state_;
    tag_NM_State b = state_;
    CHECK(g.ops->seek128(g, k, &a) == inside && g.ops->seek(g, k, &b) == inside && a == b);
  }

  // The layer's window over the group: selection s and those after it in memory.
  void window() {
    if (!t_.on_layer || !fits_ || count_ == 0) return;
    const u64 s = std::min(draw_k(), count_ - 1);
    const u64 want = fdp_.ConsumeIntegralInRange<u64>(0, 70);
    u64 avail = 0;
    const unsigned short* rows = window_.get(s, want, &avail);
    CHECK(avail >= 1 && avail <= count_ - s);
    Sel sel(static_cast<std::size_t>(md_.m));
    for (u64 i = 0; i < std::min<u64>(avail, 3); ++i) {
      CHECK(t_.unrank(s + i, sel.data()));
      CHECK(std::equal(sel.begin(), sel.end(), rows + i * static_cast<u64>(md_.m)));
    }
  }

  // A state that no listing of these arguments leaves: every call turns it
  // away untouched. One it does leave (another kind's state may be one) is a
  // position from which the listing goes on.
  void edit_state() {
    if (!kinds_state()) return;
    const tag_NM_State kept = state_;
    for (int e = fdp_.ConsumeIntegralInRange(1, 3); e > 0; --e) edit_once();
    if (state_.vec_used.empty() && state_.vec_index.empty()) {
      ref_.reset();
      pos_ = 0;
      pos_known_ = true;
      return;
    }
    if (sound(state_)) {
      ref_.seek(state_.vec_index);
      pos_known_ = false;
      return;
    }
    const SelBlock before = block_;
    const tag_NM_State state_before = state_;
    const int op = fdp_.ConsumeIntegralInRange(0, t_.on_layer ? 2 : 1);
    std::vector<unsigned short> flat(static_cast<std::size_t>(md_.m) * 4 + 1, 7);
    const int limit = draw_limit();
    const int got = op == 0   ? t_.begin(block_, &state_, limit)
                    : op == 1 ? t_.next(block_, &state_, limit)
                              : t_.list(flat.data(), 4, &state_, limit);
    CHECK(got == 0);
    CHECK(block_ == before);
    CHECK(state_ == state_before);
    CHECK(std::all_of(flat.begin(), flat.end(), [](unsigned short v) { return v == 7; }));
    state_ = kept;
  }

  NO_COVERAGE bool sound(const tag_NM_State& s) const {
    if (s.vec_index.size() != static_cast<std::size_t>(md_.m) || s.vec_used.size() != used_size()) return false;
    if (s.finished || s.depth != md_.m || s.vec_used[0] != 0 || !valid_row(md_, s.vec_index.data())) return false;
    if (t_.kind != kMP) return true;
    std::vector<long long> left(md_.cap);
    for (unsigned short v : s.vec_index) --left[v];
    for (int v = 0; v < md_.n; ++v) {
      if (s.vec_used[1 + v] != left[v]) return false;
    }
    return true;
  }

  void edit_once() {
    tag_NM_State& s = state_;
    switch (fdp_.ConsumeIntegralInRange(0, 7)) {
      case 0:
        if (!s.vec_index.empty()) {
          s.vec_index[fdp_.ConsumeIntegralInRange<std::size_t>(0, s.vec_index.size() - 1)] =
              fdp_.ConsumeBool()
                  ? fdp_.PickValueInArray<unsigned short>({0xFFFF, 0, 1})
                  : static_cast<unsigned short>(fdp_.ConsumeIntegralInRange(0, std::min(md_.n + 1, 0xFFFF)));
        }
        break;
      case 1:
        if (!s.vec_used.empty()) {
          unsigned short& u = s.vec_used[fdp_.ConsumeIntegralInRange<std::size_t>(0, s.vec_used.size() - 1)];
          u = fdp_.ConsumeBool() ? static_cast<unsigned short>(u + (fdp_.ConsumeBool() ? 1 : 0xFFFF))
                                 : fdp_.PickValueInArray<unsigned short>({0, 1, 0xFFFF});
        }
        break;
      case 2:
        s.depth = fdp_.ConsumeIntegralInRange(-2, md_.m + 2);
        break;
      case 3:
        s.finished = !s.finished;
        break;
      case 4:
        if (fdp_.ConsumeBool()) {
          s.vec_index.push_back(0);
        } else if (!s.vec_index.empty()) {
          s.vec_index.pop_back();
        }
        break;
      case 5:
        if (fdp_.ConsumeBool()) {
          s.vec_used.push_back(0);
        } else if (!s.vec_used.empty()) {
          s.vec_used.pop_back();
        }
        break;
      default:
        foreign_state();
        break;
    }
  }

  // The state that a seek of another kind (or another m) leaves.
  void foreign_state() {
    const int kind = fdp_.ConsumeIntegralInRange(0, 5);
    const int m = std::max(0, md_.m + fdp_.ConsumeIntegralInRange(-1, 1));
    const int d = md_.n;
    std::vector<int> mult(static_cast<std::size_t>(d));
    for (int v = 0; v < d; ++v) mult[v] = static_cast<int>(std::min<long long>(md_.cap[v], 65535));
    const u64 k = fdp_.ConsumeIntegralInRange<u64>(0, 5);
    tag_NM_State f;
    bool ok = false;
    switch (kind) {
      case kP:
        ok = NM_CALC::pnm_seek(d, m, k, &f);
        break;
      case kC:
        ok = NM_CALC::cnm_seek(d, m, k, &f);
        break;
      case kR:
        ok = NM_CALC::rnm_seek(d, m, k, &f);
        break;
      case kT:
        ok = NM_CALC::tnm_seek(d, m, k, &f);
        break;
      case kMP:
        ok = NM_CALC::mpnm_seek(mult.data(), d, m, k, &f);
        break;
      default:
        ok = NM_CALC::mcnm_seek(mult.data(), d, m, k, &f);
        break;
    }
    if (ok) state_ = std::move(f);
  }

  // Arguments outside the contract: 0 from the listing, false from the rest,
  // block and state untouched.
  void bad_parameters() {
    Target bad = t_;
    switch (fdp_.ConsumeIntegralInRange(0, 3)) {
      case 0:
        bad.n = fdp_.PickValueInArray({-1, INT_MIN, 65537, INT_MAX});
        break;
      case 1:
        bad.m = fdp_.PickValueInArray({-1, INT_MIN, 65537, INT_MAX});
        break;
      default:
        if (t_.kind < kMP) return;
        if (t_.n == 0 || fdp_.ConsumeBool()) {
          bad.n = std::max(t_.n, 1);
          bad.mult.clear();  // no multiplicities at all
        } else {
          // One element alone may hold 65536 copies (its one selection); with others, 65535 at most.
          bad.mult[fdp_.ConsumeIntegralInRange<std::size_t>(0, bad.mult.size() - 1)] =
              fdp_.PickValueInArray({0, -1, bad.mult.size() == 1 ? 65537 : 65536, INT_MAX, INT_MIN});
        }
        break;
    }
    const SelBlock before = block_;
    const tag_NM_State state_before = state_;
    const int limit = draw_limit();
    CHECK((fdp_.ConsumeBool() ? bad.begin(block_, &state_, limit) : bad.next(block_, &state_, limit)) == 0);
    CHECK(!bad.seek(fdp_.ConsumeIntegralInRange<u64>(0, 3), &state_));
    CHECK(block_ == before && state_ == state_before);
    u64 k = 0;
    CHECK(!bad.count(&k));
    // Rank reads m entries: only a sane m gets a row to read.
    if (bad.m >= 0 && bad.m <= 65537) {
      Sel sel(static_cast<std::size_t>(bad.m), 0);
      CHECK(!bad.rank(sel.data(), &k));
      CHECK(!bad.unrank(0, sel.data()));
    }
  }

  FuzzedDataProvider& fdp_;
  Target t_;
  Model md_;
  KindRef ref_;
  Count count_known_ = Count::unknown;
  u64 count_ = 0;
  bool fits_ = false;
  bool lookahead_ = false;
  bool always_fresh_ = false;
  bool wide_ = false;
  u64 pos_ = 0;  // the reference's row number, when known
  bool pos_known_ = true;
  tag_NM_State state_;
  SelBlock block_;
  Saved saved_{tag_NM_State{}, KindRef(&md_), 0, true};
  bool has_saved_ = false;
  layer::group_source source_;
  layer::selection_window window_;
};

// n and m for P and C as the first session draws them; for R and T rows
// much longer than n too.
void draw_shape(FuzzedDataProvider& fdp, int kind, int* n, int* m) {
  switch (fdp.ConsumeIntegralInRange(0, 7)) {
    case 0:
      *n = fdp.ConsumeIntegralInRange(11, 64);
      *m = fdp.ConsumeIntegralInRange(0, kind == kP || kind == kT ? 6 : kind == kC ? *n : 12);
      break;
    case 1:
      *n = fdp.ConsumeBool() ? kMaxElements : fdp.ConsumeIntegralInRange(65, kMaxElements);
      *m = kind == kC && fdp.ConsumeBool() ? *n - fdp.ConsumeIntegralInRange(0, 3) : fdp.ConsumeIntegralInRange(0, 3);
      break;
    case 2:
      if (kind == kR || kind == kT) {
        *n = fdp.ConsumeIntegralInRange(0, 3);
        *m =
            fdp.ConsumeBool() ? fdp.ConsumeIntegralInRange(0, 80) : kMaxElements - fdp.ConsumeIntegralInRange(0, 64000);
        break;
      }
      [[fallthrough]];
    default:
      *n = fdp.ConsumeIntegralInRange(0, 8);
      *m = fdp.ConsumeIntegralInRange(0, kind <= kC ? *n : *n + 3);
      break;
  }
}

// Multiplicities: a few small ones, some as large as allowed, or many distinct elements.
std::vector<int> draw_mult(FuzzedDataProvider& fdp, int max_size) {
  std::vector<int> mult;
  switch (fdp.ConsumeIntegralInRange(0, 5)) {
    case 0: {
      const int d = fdp.ConsumeIntegralInRange(1, 3);
      for (int v = 0; v < d; ++v) {
        mult.push_back(fdp.ConsumeBool() ? fdp.ConsumeIntegralInRange(1, 3) : 65535 - fdp.ConsumeIntegralInRange(0, 2));
      }
      break;
    }
    case 1: {
      const int d = fdp.ConsumeIntegralInRange(7, 65536);
      for (int v = 0; v < d; ++v) mult.push_back(v % 7 == 3 ? 2 : 1);
      break;
    }
    default: {
      const int d = fdp.ConsumeIntegralInRange(0, 6);
      for (int v = 0; v < d; ++v) mult.push_back(fdp.ConsumeIntegralInRange(1, 4));
      break;
    }
  }
  // The layer's groups hold every copy as a position.
  long long size = 0;
  std::size_t keep = 0;
  while (keep < mult.size() && size + mult[keep] <= max_size) size += mult[keep++];
  mult.resize(keep);
  return mult;
}

// A group of 2^64 selections or more, which only the layer's 128-bit entries
// number: unrank, rank back, the next row, seek and list from there.
void wide_group(FuzzedDataProvider& fdp, int kind, int n, int m, bool accept_empty,
                const std::vector<layer::index_t>& classes, const Model& md) {
  Target t;
  t.on_layer = true;
  t.kind = kind;
  t.n = n;
  t.m = m;
  const layer::refusal why = layer::check_group128(kind, static_cast<std::size_t>(n), m, &t.g, accept_empty, classes);
  if (why != layer::refusal::none) {
    CHECK(why == layer::refusal::group_past_128_bits);
    return;
  }
  const layer::selection_group& g = t.g;
  u128 count = 0;
  u64 narrow = 0;
  CHECK(g.ops->count128(g, &count) && count >= kPast64 && !g.ops->count(g, &narrow));
  const std::size_t width = static_cast<std::size_t>(m);
  for (int round = fdp.ConsumeIntegralInRange(1, 4); round > 0; --round) {
    u128 k = 0;
    switch (fdp.ConsumeIntegralInRange(0, 3)) {
      case 0:
        k = fdp.ConsumeIntegralInRange<u64>(0, 64);
        break;
      case 1:
        k = count - 1 - fdp.ConsumeIntegralInRange<u64>(0, 64);
        break;
      default:
        k = ((static_cast<u128>(fdp.ConsumeIntegral<u64>()) << 64) | fdp.ConsumeIntegral<u64>()) % count;
        break;
    }
    Sel at(width);
    CHECK(g.ops->unrank128(g, k, at.data()));
    Sel row;
    CHECK(t.unlabel(at, &row) && valid_row(md, row.data()) && t.label(row) == at);
    u128 back = 0;
    CHECK(g.ops->rank128(g, at.data(), &back) && back == k);
    KindRef ref(&md);
    if (k == 0) CHECK(ref.row() == row);
    ref.seek(row);
    ref.advance();
    CHECK(ref.done() == (k + 1 == count));
    if (!ref.done()) {
      Sel next(width);
      CHECK(g.ops->unrank128(g, k + 1, next.data()) && next == t.label(ref.row()));
    }
    // Seek, then a listing of two rows from there.
    tag_NM_State state;
    CHECK(g.ops->seek128(g, k, &state));
    SelBlock block(2, Sel(width));
    const int got = g.ops->next(g, block, &state, 2);
    CHECK(got == (ref.done() ? 1 : 2) && block[0] == at);
    if (got == 2) CHECK(block[1] == t.label(ref.row()));
  }
  Sel at(width);
  tag_NM_State state;
  CHECK(!g.ops->unrank128(g, count, at.data()) && !g.ops->seek128(g, count, &state));
}

void run_kinds(FuzzedDataProvider& fdp) {
  Target t;
  t.on_layer = fdp.ConsumeBool();
  t.kind = t.on_layer ? fdp.ConsumeIntegralInRange(0, 5) : fdp.ConsumeIntegralInRange(2, 5);
  std::vector<int> mult;
  int d = 0;
  if (t.kind >= kMP) {
    mult = draw_mult(fdp, t.on_layer ? kMaxElements : INT_MAX);
    d = static_cast<int>(mult.size());
    long long size = 0;
    for (int c : mult) size += c;
    const int big = static_cast<int>(std::min<long long>(size, kMaxElements));
    switch (fdp.ConsumeIntegralInRange(0, 3)) {
      case 0:
        t.m = big - fdp.ConsumeIntegralInRange(0, std::min(big, 3));
        break;
      case 1:
        t.m = std::min(big + fdp.ConsumeIntegralInRange(0, 2), kMaxElements);
        break;
      default:
        t.m = fdp.ConsumeIntegralInRange(0, std::min(big, 8));
        break;
    }
    if (t.on_layer) {
      // Positions numbered by first occurrence: at random when few, else
      // each element's copies together or taken in turn.
      std::vector<layer::index_t> classes;
      std::vector<int> left = mult;
      const int how = size <= 24 ? 0 : fdp.ConsumeIntegralInRange(1, 2);
      int seen = 0;  // elements met so far: the next new one is number `seen`
      int at = 0;
      std::vector<layer::index_t> firsts;
      for (long long i = 0; i < size; ++i) {
        int c = 0;
        if (how == 0) {
          std::vector<int> open;
          for (int v = 0; v <= std::min(seen, d - 1); ++v) {
            if (left[v] > 0) open.push_back(v);
          }
          c = open[fdp.ConsumeIntegralInRange<std::size_t>(0, open.size() - 1)];
        } else {
          while (left[at] == 0) at = (at + 1) % d;
          c = at;
          if (how == 2) at = (at + 1) % d;  // copies taken in turn
        }
        if (c == seen) firsts.push_back(static_cast<layer::index_t>(i));
        seen = std::max(seen, c + 1);
        --left[c];
        classes.push_back(static_cast<layer::index_t>(c));
      }
      t.n = static_cast<int>(size);
      const bool accept_empty = fdp.ConsumeBool();
      if (accept_empty && fdp.ConsumeBool()) t.m = std::min(t.n + fdp.ConsumeIntegralInRange(1, 2), kMaxElements + 1);
      const layer::refusal why =
          layer::check_group(t.kind, static_cast<std::size_t>(t.n), t.m, &t.g, accept_empty, classes);
      if (why != layer::refusal::none) {
        u64 c = 0;
        CHECK(why == (t.m > t.n && !accept_empty ? layer::refusal::m_above_n
                      : t.m > kMaxElements       ? layer::refusal::too_many_elements
                                                 : layer::refusal::group_past_64_bits));
        if (why == layer::refusal::group_past_64_bits) {
          const Model md = make_model(t.kind, d, t.m, mult);
          CHECK(model_count(md, &c) != Count::exact);
          wide_group(fdp, t.kind, t.n, t.m, accept_empty, classes, md);
        }
        return;
      }
      // The multiset as the layer keeps it: copies per element, each one's first position.
      CHECK(t.g.data == mult);
      CHECK(std::equal(firsts.begin(), firsts.end(), t.g.labels.begin()));
    } else {
      t.n = d;
      t.mult = mult;
    }
  } else {
    draw_shape(fdp, t.kind, &t.n, &t.m);
    d = t.n;
    if (t.on_layer) {
      const bool accept_empty = fdp.ConsumeBool();
      if (t.kind == kC && accept_empty && t.n <= 10) t.m += fdp.ConsumeIntegralInRange(0, 2);
      const layer::refusal why = layer::check_group(t.kind, static_cast<std::size_t>(t.n), t.m, &t.g, accept_empty);
      if (why != layer::refusal::none) {
        u64 c = 0;
        const Model md = make_model(t.kind, t.n, t.m, {});
        CHECK(why == layer::refusal::group_past_64_bits && model_count(md, &c) == Count::past);
        wide_group(fdp, t.kind, t.n, t.m, accept_empty, {}, md);
        return;
      }
    }
  }
  KindSession(fdp, t, make_model(t.kind, d, t.m, mult)).run();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider fdp(data, size);
  const int pick = fdp.ConsumeIntegralInRange(0, 5);
  if (pick >= 3) {
    run_kinds(fdp);
    return 0;
  }
  const Kind kind = static_cast<Kind>(pick);
  if (kind == Kind::fnm) {
    Row radix(fdp.ConsumeIntegralInRange<std::size_t>(0, 6));
    for (unsigned long long& r : radix) {
      switch (fdp.ConsumeIntegralInRange(0, 7)) {
        case 0:
          r = fdp.ConsumeIntegral<unsigned long long>();
          break;
        case 1:
          r = fdp.PickValueInArray({0ULL, 1ULL, ULLONG_MAX});
          break;
        default:
          r = fdp.ConsumeIntegralInRange<unsigned long long>(0, 5);
          break;
      }
    }
    Session<unsigned long long, tag_FOR_State>(fdp, kind, 0, 0, radix).run();
    return 0;
  }

  int n = 0;
  int m = 0;
  switch (fdp.ConsumeIntegralInRange(0, 7)) {
    case 0:  // medium n, any m for combinations
      n = fdp.ConsumeIntegralInRange(11, 64);
      m = fdp.ConsumeIntegralInRange(0, kind == Kind::pnm ? 6 : n);
      break;
    case 1:  // up to the largest n; few positions, or (combinations) nearly all
      n = fdp.ConsumeBool() ? kMaxElements : fdp.ConsumeIntegralInRange(65, kMaxElements);
      if (kind == Kind::pnm || fdp.ConsumeBool()) {
        m = fdp.ConsumeIntegralInRange(0, 3);
      } else {
        m = n - fdp.ConsumeIntegralInRange(0, 3);
      }
      break;
    default:
      n = fdp.ConsumeIntegralInRange(0, 10);
      // m > n >= 1 is part of the contract for combinations: an empty listing.
      m = fdp.ConsumeIntegralInRange(0, kind == Kind::cnm && n > 0 ? n + 2 : n);
      break;
  }
  check_totals(kind, n, m);
  Session<unsigned short, tag_NM_State>(fdp, kind, n, m, {}).run();
  return 0;
}
