#include "nmcalc/nmcalc.h"

#include <algorithm>
#include <array>
#include <cstdint>

#include "nmcalc/internal/copy_short.h"
#include "nmcalc/internal/selection.h"

namespace NM_CALC {

namespace {

using internal::copy_short;

// n * (n - 1) * ... * (n - m + 1) modulo 2^64, each factor the signed difference.
unsigned long long falling_product(int n, int m) {
  unsigned long long w = 1;
  for (int i = 0; i < m && w != 0; ++i) {
    w *= static_cast<unsigned long long>(static_cast<long long>(n) - i);
  }
  return w;
}

// Inverse of an odd number modulo 2^64 (Newton: each step doubles the correct bits).
unsigned long long odd_inverse(unsigned long long a) {
  unsigned long long x = a;  // correct to 3 bits
  for (int i = 0; i < 5; ++i) x *= 2 - a * x;
  return x;
}

// v > 0.
int trailing_zeros(unsigned long long v) { return __builtin_ctzll(v); }

// Where a call's results go. A begin call appends rows; a next call overwrites
// rows 0, 1, ... of the block as long as it has room (enough rows, each at
// least as wide as a result); where it has none the call stops, with the state
// on the result it could not write. The block's extent is read once: the
// byte copies into rows could otherwise alias it and force a reload per row.
// A next call writes each row as it builds the result: the leading positions
// that did not change are copied in one go, the changed ones are stored as they
// are computed. Copying the whole working vector after its last narrow stores
// would stall on store forwarding at every row.
template <class E>
class RowSink {
 public:
  RowSink(std::vector<std::vector<E>>& block, std::size_t width)
      : block_(block), rows_(block.data()), nrows_(block.size()), width_(width) {}

  void append(const E* work) { block_.emplace_back(work, work + width_); }

  NMCALC_HOT_INLINE bool has_room(int r) const {
    const std::size_t at = static_cast<std::size_t>(r);
    return at < nrows_ && rows_[at].size() >= width_;
  }
  // Only after has_room(r); null for an empty row, which a width-0 result fits.
  NMCALC_HOT_INLINE E* data(int r) const { return rows_[static_cast<std::size_t>(r)].data(); }

 private:
  std::vector<std::vector<E>>& block_;
  std::vector<E>* rows_;
  std::size_t nrows_;
  std::size_t width_;
};

// The same protocol over `rows` rows of one flat array: a next call that
// stops at the end writes no look-ahead row.
class FlatSink {
 public:
  FlatSink(unsigned short* out, int rows, std::size_t width) : out_(out), rows_(rows), width_(width) {}
  void append(const unsigned short*) {}
  NMCALC_HOT_INLINE bool has_room(int r) const { return r < rows_; }
  NMCALC_HOT_INLINE unsigned short* data(int r) const { return out_ + static_cast<std::size_t>(r) * width_; }

 private:
  unsigned short* out_;
  int rows_;
  std::size_t width_;
};

// A started state as a listing of this kind leaves it: depth in range; the
// filled positions hold indices below n, distinct (permutations) or ascending
// with position j at most n - m + j (combinations); exactly their elements
// flagged, with 1. An edited state that fails would have the moves clear flags
// outside vec_used, shift past the free-element bits or list wrong rows. Runs
// once per call, before anything is written.
template <bool Combination>
bool prefix_sound(int n, int m, const tag_NM_State& st) {
  const int depth = st.depth;
  if (depth < 0 || depth > m) return false;
  const unsigned short* idx = st.vec_index.data();
  const unsigned short* used = st.vec_used.data();
  if (Combination) {
    const int top = n - m;  // position j completes only from values up to top + j
    for (int j = 0; j < depth; ++j) {
      if (idx[j] > top + j || (j > 0 && idx[j] <= idx[j - 1]) || used[idx[j]] != 1) return false;
    }
  } else {
    std::array<std::uint64_t, kMaxElements / 64> seen;  // the prefix's elements, to find a repeat
    std::fill(seen.begin(), seen.begin() + (n + 63) / 64, 0);
    for (int j = 0; j < depth; ++j) {
      const int v = idx[j];
      if (v >= n || used[v] != 1) return false;
      std::uint64_t& word = seen[static_cast<std::size_t>(v) / 64];
      const std::uint64_t bit = std::uint64_t{1} << (v % 64);
      if ((word & bit) != 0) return false;
      word |= bit;
    }
  }
  // The prefix's flags add up to depth; any other flag set makes the sum larger.
  std::uint32_t sum = 0;
  for (int v = 0; v < n; ++v) sum += used[v];
  return sum == static_cast<std::uint32_t>(depth);
}

// Starts a fresh selection state, or checks that a started one was made for
// (n, m) and is sound. False: the call lies outside the contract and must touch nothing.
template <bool Combination>
bool enter_selection(int n, int m, tag_NM_State& st) {
  if (m < 0 || n < 0 || n > kMaxElements) return false;
  if (st.vec_used.empty()) {
    if (!st.vec_index.empty()) return false;  // half-grown or foreign leftovers
    st.vec_index.assign(static_cast<std::size_t>(m), 0);
    st.vec_used.assign(static_cast<std::size_t>(n), 0);
    st.depth = 0;
    st.finished = false;
    return true;
  }
  if (st.vec_used.size() != static_cast<std::size_t>(n) || st.vec_index.size() != static_cast<std::size_t>(m)) {
    return false;
  }
  return st.finished || prefix_sound<Combination>(n, m, st);
}

// Free elements as bits, for a call over at most 64 elements: the bits are the
// record inside the call, and the flags of vec_used are written back from them
// when it ends, also when an allocation fails.
class FreeBits {
 public:
  static bool fits(int n) { return n <= 64; }
  FreeBits(unsigned short* used, int n) : used_(used), n_(n) {
    for (int v = 0; v < n; ++v) bits_ |= static_cast<std::uint64_t>(used[v] == 0) << v;
  }
  FreeBits(const FreeBits&) = delete;
  FreeBits& operator=(const FreeBits&) = delete;
  ~FreeBits() {
    for (int v = 0; v < n_; ++v) used_[v] = static_cast<unsigned short>(((bits_ >> v) & 1) ^ 1);
  }
  int lowest() const { return bits_ ? __builtin_ctzll(bits_) : n_; }
  int lowest_above(int v) const {
    const std::uint64_t above = v >= 63 ? 0 : bits_ & (~0ULL << (v + 1));
    return above ? __builtin_ctzll(above) : n_;
  }
  void take(int v) { bits_ &= ~(1ULL << v); }
  void give(int v) { bits_ |= 1ULL << v; }

 private:
  unsigned short* used_;
  int n_;
  std::uint64_t bits_ = 0;
};

// The same searches over the flags themselves, for larger n.
class FreeScan {
 public:
  FreeScan(unsigned short* used, int n) : used_(used), n_(n) {}
  int lowest() const { return lowest_from(0); }
  int lowest_above(int v) const { return lowest_from(v + 1); }
  void take(int v) { used_[v] = 1; }
  void give(int v) { used_[v] = 0; }

 private:
  int lowest_from(int v) const {
    while (v < n_ && used_[v]) ++v;
    return v;
  }
  unsigned short* used_;
  int n_;
};

template <bool Append, class Free, class Sink>
int permutations(int n, int m, Sink& sink, tag_NM_State& st, int limit) {
  unsigned short* idx = st.vec_index.data();
  Free free(st.vec_used.data(), n);
  int depth = st.depth;
  int stable = depth;  // leading positions not written since the call began or the last move
  int count = 0;
  for (;;) {
    const bool into = !Append && sink.has_room(count);
    unsigned short* dst = into ? sink.data(count) : nullptr;
    if (into) {
      copy_short(dst, idx, static_cast<std::size_t>(stable) * sizeof(unsigned short));
      if (stable < depth) dst[stable] = idx[stable];  // the position the last move changed
    }
    for (; depth < m; ++depth) {
      const int v = free.lowest();
      if (v >= n) {  // only a state from another (n, m) gets here
        st.depth = depth;
        return count;
      }
      idx[depth] = static_cast<unsigned short>(v);
      free.take(v);
      if (into) dst[depth] = static_cast<unsigned short>(v);
    }
    if (Append) {
      sink.append(idx);
    } else if (!into) {
      st.depth = depth;
      return count;
    }
    ++count;
    int p = m - 1;
    for (;;) {
      if (p < 0) {
        st.depth = -1;
        st.finished = true;
        return count;
      }
      const int old = idx[p];
      const int v = free.lowest_above(old);
      free.give(old);
      if (v < n) {
        idx[p] = static_cast<unsigned short>(v);
        free.take(v);
        depth = p + 1;
        stable = p;
        break;
      }
      --p;
    }
    if (limit > 0 && count >= limit) {
      st.depth = depth;
      return count;
    }
  }
}

template <bool Append, class Sink>
int permutations(int n, int m, Sink& sink, tag_NM_State* state, int limit) {
  if (m > n) return 0;
  tag_NM_State& st = *state;
  if (!enter_selection<false>(n, m, st)) return 0;
  if (st.finished) return 0;
  return FreeBits::fits(n) ? permutations<Append, FreeBits>(n, m, sink, st, limit)
                           : permutations<Append, FreeScan>(n, m, sink, st, limit);
}

template <bool Append, class Sink>
int combinations(int n, int m, Sink& sink, tag_NM_State* state, int limit) {
  if (m > n && n == 0) return 0;
  tag_NM_State& st = *state;
  if (!enter_selection<true>(n, m, st)) return 0;
  if (st.finished) return 0;

  unsigned short* idx = st.vec_index.data();
  int depth = st.depth;
  // The bounds below make the flags redundant inside a call: they are dropped
  // on entry and set again for the prefix that the state stands on at exit,
  // also when an allocation fails.
  struct Flags {
    tag_NM_State& st;
    const int& depth;
    ~Flags() {
      for (int i = 0; i < depth; ++i) st.vec_used[st.vec_index[static_cast<std::size_t>(i)]] = 1;
      st.depth = depth;
    }
  } guard{st, depth};
  for (int i = 0; i < depth; ++i) st.vec_used[idx[i]] = 0;

  const int top = n - m;  // position p never holds more than top + p
  // A fresh state fills from position 0; with m > n the first position has no
  // room at all and the listing is empty.
  while (depth < m) {
    const int v = depth > 0 ? idx[depth - 1] + 1 : 0;
    if (v <= top + depth) {
      idx[depth++] = static_cast<unsigned short>(v);
      continue;
    }
    int p = depth - 1;
    while (p >= 0 && idx[p] >= top + p) --p;
    if (p < 0) {
      depth = -1;
      st.finished = true;
      return 0;
    }
    ++idx[p];
    depth = p + 1;
  }

  // Bounding every position by top + p (where the unbounded search would try
  // larger values and back out of dead ends, 2^(n-1) of them for C(n, n))
  // lets the positions after a moved one be filled in one pass.
  const std::size_t width_bytes = static_cast<std::size_t>(m) * sizeof(unsigned short);
  if (Append) {
    sink.append(idx);
  } else {
    if (!sink.has_room(0)) return 0;
    copy_short(sink.data(0), idx, width_bytes);
  }
  for (int count = 0;;) {
    if (limit > 0 && count >= limit) return count;
    ++count;
    int p = m - 1;
    while (p >= 0 && idx[p] >= top + p) --p;
    if (p < 0) {
      depth = -1;
      st.finished = true;
      return count;
    }
    unsigned short v = static_cast<unsigned short>(idx[p] + 1);
    if (Append || !sink.has_room(count)) {
      idx[p] = v;
      for (int d = p + 1; d < m; ++d) idx[d] = ++v;
      if (!Append) return count;
      sink.append(idx);
      continue;
    }
    unsigned short* dst = sink.data(count);
    copy_short(dst, idx, static_cast<std::size_t>(p) * sizeof(unsigned short));
    idx[p] = v;
    dst[p] = v;
    for (int d = p + 1; d < m; ++d) {
      ++v;
      idx[d] = v;
      dst[d] = v;
    }
  }
}

template <bool Append>
int tuples(unsigned long long const* radix, int count, std::vector<std::vector<unsigned long long>>& block,
           tag_FOR_State* state, int limit) {
  if (count < 0) return 0;
  tag_FOR_State& st = *state;
  const bool started = !st.vec_init.empty();
  if (started &&
      (st.finished || st.vec_digit.size() != static_cast<std::size_t>(count) || st.depth < 0 || st.depth > count)) {
    return 0;  // finished, or started for another count
  }
  // A started state's filled digits must be values their positions take (a
  // radix of 0 or 1 takes only 0); an edited one is turned away.
  for (int j = 0; started && j < st.depth; ++j) {
    const unsigned long long d = st.vec_digit[static_cast<std::size_t>(j)];
    if (d > 0 && d >= radix[j]) return 0;
  }
  if (!started) {
    if (!st.vec_digit.empty()) return 0;  // half-grown or foreign leftovers
    st.vec_digit.assign(static_cast<std::size_t>(count), 0);
    st.vec_init.push_back(0);
    st.depth = 0;
    st.finished = false;
  }

  unsigned long long* digit = st.vec_digit.data();
  RowSink<unsigned long long> sink(block, static_cast<std::size_t>(count));
  int depth = st.depth;
  int stable = depth;  // leading digits not written since the call began or the last move
  int r = 0;
  for (;;) {
    if (!Append && sink.has_room(r)) {
      unsigned long long* dst = sink.data(r);
      copy_short(dst, digit, static_cast<std::size_t>(stable) * sizeof(unsigned long long));
      if (stable < depth) dst[stable] = digit[stable];  // the digit the last move raised
      for (; depth < count; ++depth) {
        digit[depth] = 0;
        dst[depth] = 0;
      }
    } else {
      for (; depth < count; ++depth) digit[depth] = 0;
      if (!Append) {
        st.depth = depth;
        return r;
      }
      sink.append(digit);
    }
    ++r;
    int j = count - 1;
    while (j >= 0 && !(digit[j] + 1 < radix[j])) --j;
    if (j < 0) {
      st.depth = -1;
      st.finished = true;
      return r;
    }
    ++digit[j];
    depth = j + 1;
    stable = j;
    if (limit > 0 && r >= limit) {
      st.depth = depth;
      return r;
    }
  }
}

}  // namespace

unsigned long long fnm_total(int const* radix, int count) {
  unsigned long long w = 1;
  for (int i = 0; i < count; ++i) w *= static_cast<unsigned long long>(static_cast<long long>(radix[i]));
  return w;
}

unsigned long long pnm_total(int n, int m) {
  if (m <= 0) return 1;
  return falling_product(n, m);
}

unsigned long long cnm_total(int n, int m) {
  if (m <= 0) return 1;
  if (n < 0) {
    // Negative n: the wrapped falling product divided by 1, 2, ..., m in turn.
    unsigned long long w = falling_product(n, m);
    for (int k = 1; k <= m && w != 0; ++k) w /= static_cast<unsigned long long>(k);
    return w;
  }
  if (m > n) return 0;
  // C(n, k) = prod (n - k + i) / i for i = 1..k. Powers of two are counted
  // apart and the odd parts divided through their inverses, which is exact
  // modulo 2^64 however large the falling product grows.
  const int k = m < n - m ? m : n - m;
  unsigned long long odd = 1;
  long long twos = 0;
  for (int i = 1; i <= k; ++i) {
    unsigned long long num = static_cast<unsigned long long>(n - k) + static_cast<unsigned long long>(i);
    unsigned long long den = static_cast<unsigned long long>(i);
    const int tn = trailing_zeros(num);
    const int td = trailing_zeros(den);
    twos += tn - td;
    odd *= num >> tn;
    odd *= odd_inverse(den >> td);
  }
  return twos >= 64 ? 0 : odd << twos;
}

int fnm(unsigned long long const* radix, int count, std::vector<std::vector<unsigned long long>>& block,
        tag_FOR_State* state, int limit) {
  return tuples<true>(radix, count, block, state, limit);
}

int fnm_next(unsigned long long const* radix, int count, std::vector<std::vector<unsigned long long>>& block,
             tag_FOR_State* state, int limit) {
  return tuples<false>(radix, count, block, state, limit);
}

int pnm(int n, int m, std::vector<std::vector<unsigned short>>& block, tag_NM_State* state, int limit) {
  RowSink<unsigned short> sink(block, static_cast<std::size_t>(m < 0 ? 0 : m));
  return permutations<true>(n, m, sink, state, limit);
}

int pnm_next(int n, int m, std::vector<std::vector<unsigned short>>& block, tag_NM_State* state, int limit) {
  RowSink<unsigned short> sink(block, static_cast<std::size_t>(m < 0 ? 0 : m));
  return permutations<false>(n, m, sink, state, limit);
}

int cnm(int n, int m, std::vector<std::vector<unsigned short>>& block, tag_NM_State* state, int limit) {
  RowSink<unsigned short> sink(block, static_cast<std::size_t>(m < 0 ? 0 : m));
  return combinations<true>(n, m, sink, state, limit);
}

int cnm_next(int n, int m, std::vector<std::vector<unsigned short>>& block, tag_NM_State* state, int limit) {
  RowSink<unsigned short> sink(block, static_cast<std::size_t>(m < 0 ? 0 : m));
  return combinations<false>(n, m, sink, state, limit);
}

namespace internal {

int pnm_list(int n, int m, unsigned short* out, int rows, tag_NM_State* state, int limit) {
  FlatSink sink(out, rows, static_cast<std::size_t>(m < 0 ? 0 : m));
  return permutations<false>(n, m, sink, state, limit);
}

int cnm_list(int n, int m, unsigned short* out, int rows, tag_NM_State* state, int limit) {
  FlatSink sink(out, rows, static_cast<std::size_t>(m < 0 ? 0 : m));
  return combinations<false>(n, m, sink, state, limit);
}

}  // namespace internal

}  // namespace NM_CALC
