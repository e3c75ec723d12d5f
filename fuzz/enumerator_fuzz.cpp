// Random call sequences on one enumerator state. Calls inside the contract are
// checked row by row against an independent listing; calls outside it against
// the results the header promises for them; after a call that leaves the state
// meaningless (another kind's function, changed radices) only the shape rules
// of the block protocol are checked until the state is made fresh again or a
// seek puts it on a result (checked against the reference walked there).
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "nmcalc/nmcalc.h"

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
    int limit = 0;
    switch (fdp_.ConsumeIntegralInRange(0, 7)) {
      case 0:
        limit = fdp_.PickValueInArray({INT_MIN, -1, 0});
        break;
      case 1:
        limit = fdp_.ConsumeIntegralInRange(1, 300);
        break;
      default:
        limit = fdp_.ConsumeIntegralInRange(1, 8);
        break;
    }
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
  void reshape_block() {
    const int count = fdp_.ConsumeIntegralInRange(0, width_ > kWideRow ? 6 : 40);
    Block next;
    for (int r = 0; r < count; ++r) {
      const int choice = fdp_.ConsumeIntegralInRange(0, 7);
      if (choice == 0 && static_cast<std::size_t>(r) < block_.size()) {
        next.push_back(block_[r]);
        continue;
      }
      int w = width_ + (choice == 1 ? fdp_.ConsumeIntegralInRange(1, 3) : 0);
      if (choice == 2 && width_ > 0) w = width_ - 1;
      if (choice == 3 && width_ > 0) w = fdp_.ConsumeIntegralInRange(0, width_ - 1);
      next.emplace_back(static_cast<std::size_t>(w), static_cast<Elem>(0xA5A5 + r));
    }
    block_ = std::move(next);
  }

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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider fdp(data, size);
  const Kind kind = static_cast<Kind>(fdp.ConsumeIntegralInRange(0, 2));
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
