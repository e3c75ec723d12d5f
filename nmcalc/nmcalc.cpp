#include "nmcalc/nmcalc.h"

#include <algorithm>
#include <cstdint>

namespace NM_CALC {

namespace {

constexpr int kMaxElements = 65536;

using Block = std::vector<std::vector<unsigned short>>;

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

int trailing_zeros(unsigned long long v) {
  int t = 0;
  while ((v & 1) == 0) {
    v >>= 1;
    ++t;
  }
  return t;
}

// Writes the working vector as row r of the call: appended by a begin call,
// copied over row r by a next call. False when a next call's block has no
// room for it; the state is then left on the result it could not write.
template <bool Append, class Row>
bool put_row(std::vector<Row>& block, int r, const Row& work) {
  if (Append) {
    block.push_back(work);
    return true;
  }
  const std::size_t at = static_cast<std::size_t>(r);
  if (at >= block.size() || block[at].size() < work.size()) return false;
  std::copy(work.begin(), work.end(), block[at].begin());
  return true;
}

// Starts a fresh selection state, or checks that a started one was made for
// (n, m). False: the call lies outside the contract and must touch nothing.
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
  return st.finished || (st.depth >= 0 && st.depth <= m);
}

template <bool Append>
int permutations(int n, int m, Block& block, tag_NM_State* state, int limit) {
  if (m > n) return 0;
  tag_NM_State& st = *state;
  if (!enter_selection(n, m, st)) return 0;
  if (st.finished) return 0;

  unsigned short* idx = st.vec_index.data();
  unsigned short* used = st.vec_used.data();
  int depth = st.depth;
  int count = 0;
  for (;;) {
    for (; depth < m; ++depth) {
      int v = 0;
      while (v < n && used[v]) ++v;
      if (v == n) {  // only a state from another (n, m) gets here
        st.depth = depth;
        return count;
      }
      idx[depth] = static_cast<unsigned short>(v);
      used[v] = 1;
    }
    if (!put_row<Append>(block, count, st.vec_index)) {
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
      int v = idx[p] + 1;
      while (v < n && used[v]) ++v;
      used[idx[p]] = 0;
      if (v < n) {
        idx[p] = static_cast<unsigned short>(v);
        used[v] = 1;
        depth = p + 1;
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

// Gives up positions from p down until one can move on to a larger value that
// still leaves room for the positions after it. False: the listing is exhausted.
bool move_combination(int n, int m, int p, tag_NM_State& st) {
  unsigned short* idx = st.vec_index.data();
  unsigned short* used = st.vec_used.data();
  for (; p >= 0; --p) {
    const int v = idx[p] + 1;
    used[idx[p]] = 0;
    if (v <= n - m + p) {
      idx[p] = static_cast<unsigned short>(v);
      used[v] = 1;
      st.depth = p + 1;
      return true;
    }
  }
  st.depth = -1;
  st.finished = true;
  return false;
}

template <bool Append>
int combinations(int n, int m, Block& block, tag_NM_State* state, int limit) {
  if (m > n && n == 0) return 0;
  tag_NM_State& st = *state;
  if (!enter_selection(n, m, st)) return 0;
  if (st.finished) return 0;

  unsigned short* idx = st.vec_index.data();
  unsigned short* used = st.vec_used.data();
  int count = 0;
  for (;;) {
    // Positions are bounded by n - m + position, so no fill meets a dead end
    // (the unbounded search would spend 2^(n-1) steps on C(n, n)).
    while (st.depth < m) {
      const int d = st.depth;
      const int v = d > 0 ? idx[d - 1] + 1 : 0;
      if (v > n - m + d) {
        if (!move_combination(n, m, d - 1, st)) return count;
        continue;
      }
      idx[d] = static_cast<unsigned short>(v);
      used[v] = 1;
      st.depth = d + 1;
    }
    if (!put_row<Append>(block, count, st.vec_index)) return count;
    if (limit > 0 && count >= limit) return count;
    ++count;
    if (!move_combination(n, m, m - 1, st)) return count;
  }
}

template <bool Append>
int tuples(unsigned long long const* radix, int count, std::vector<std::vector<unsigned long long>>& block,
           tag_FOR_State* state, int limit) {
  if (count < 0) return 0;
  tag_FOR_State& st = *state;
  if (st.vec_init.empty()) {
    if (!st.vec_digit.empty()) return 0;  // half-grown or foreign leftovers
    st.vec_digit.assign(static_cast<std::size_t>(count), 0);
    st.vec_init.push_back(0);
    st.depth = 0;
    st.finished = false;
  } else if (st.finished) {
    return 0;
  } else if (st.vec_digit.size() != static_cast<std::size_t>(count) || st.depth < 0 || st.depth > count) {
    return 0;
  }

  unsigned long long* digit = st.vec_digit.data();
  int depth = st.depth;
  int r = 0;
  for (;;) {
    for (; depth < count; ++depth) digit[depth] = 0;
    if (!put_row<Append>(block, r, st.vec_digit)) {
      st.depth = depth;
      return r;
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
    unsigned long long num = static_cast<unsigned long long>(n - k + i);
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
  return permutations<true>(n, m, block, state, limit);
}

int pnm_next(int n, int m, std::vector<std::vector<unsigned short>>& block, tag_NM_State* state, int limit) {
  return permutations<false>(n, m, block, state, limit);
}

int cnm(int n, int m, std::vector<std::vector<unsigned short>>& block, tag_NM_State* state, int limit) {
  return combinations<true>(n, m, block, state, limit);
}

int cnm_next(int n, int m, std::vector<std::vector<unsigned short>>& block, tag_NM_State* state, int limit) {
  return combinations<false>(n, m, block, state, limit);
}

}  // namespace NM_CALC
