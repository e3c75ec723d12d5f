// The generator, bounded draws, sampler and keyed permutation behind wide.h.
// Everything is fixed integer arithmetic, so a seed gives the same numbers on
// every machine and compiler; no std:: distribution is used, since their
// output is left to the library.
#ifndef NMCALC_INTERNAL_RANDOM128_H
#define NMCALC_INTERNAL_RANDOM128_H

#include <cstddef>
#include <cstdint>
#include <vector>

namespace NM_CALC {
namespace internal {

__extension__ using u128 = unsigned __int128;

constexpr std::uint64_t splitmix64_mix(std::uint64_t z) {
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
  return z ^ (z >> 31);
}

// xoshiro256**, its state filled from the seed by splitmix64.
class Xoshiro256 {
 public:
  explicit Xoshiro256(std::uint64_t seed) {
    for (std::uint64_t& w : s_) {
      seed += 0x9E3779B97F4A7C15ULL;
      w = splitmix64_mix(seed);
    }
  }
  std::uint64_t operator()() {
    const std::uint64_t result = rotl(s_[1] * 5, 7) * 9;
    const std::uint64_t t = s_[1] << 17;
    s_[2] ^= s_[0];
    s_[3] ^= s_[1];
    s_[1] ^= s_[2];
    s_[0] ^= s_[3];
    s_[2] ^= t;
    s_[3] = rotl(s_[3], 45);
    return result;
  }

 private:
  static std::uint64_t rotl(std::uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }
  std::uint64_t s_[4] = {};
};

inline int bit_length(u128 v) {
  const auto hi = static_cast<std::uint64_t>(v >> 64);
  const auto lo = static_cast<std::uint64_t>(v);
  if (hi != 0) return 128 - __builtin_clzll(hi);
  return lo != 0 ? 64 - __builtin_clzll(lo) : 0;
}

// Uniform below bound (bound >= 1), without bias: Lemire's multiply with
// rejection below 2^64, masked rejection above (under two tries on average).
template <class Gen>
u128 draw_below(Gen& gen, u128 bound) {
  if ((bound >> 64) == 0) {
    const auto b = static_cast<std::uint64_t>(bound);
    u128 m = static_cast<u128>(gen()) * b;
    auto low = static_cast<std::uint64_t>(m);
    if (low < b) {
      const std::uint64_t floor = (0 - b) % b;  // 2^64 mod b: the draws that would favour some results
      while (low < floor) {
        m = static_cast<u128>(gen()) * b;
        low = static_cast<std::uint64_t>(m);
      }
    }
    return m >> 64;
  }
  const int bits = bit_length(bound - 1);
  const u128 mask = bits == 128 ? ~u128{0} : (u128{1} << bits) - 1;
  for (;;) {
    const u128 hi = gen();
    const u128 v = ((hi << 64) | gen()) & mask;
    if (v < bound) return v;
  }
}

// Open addressing over values + 1 (0 marks a free slot); sized once.
class RowSet {
 public:
  explicit RowSet(std::size_t k) {
    std::size_t cap = 16;
    while (cap < 2 * k) cap *= 2;
    slots_.assign(cap, 0);
    mask_ = cap - 1;
  }
  // False when v was there already.
  bool insert(u128 v) {
    const u128 key = v + 1;
    std::size_t i = hash(v) & mask_;
    while (slots_[i] != 0) {
      if (slots_[i] == key) return false;
      i = (i + 1) & mask_;
    }
    slots_[i] = key;
    return true;
  }

 private:
  static std::size_t hash(u128 v) {
    return static_cast<std::size_t>(splitmix64_mix(static_cast<std::uint64_t>(v) ^ splitmix64_mix(v >> 64)));
  }
  std::vector<u128> slots_;
  std::size_t mask_ = 0;
};

// k distinct numbers below count into out, uniformly at random and in random
// order: Floyd's algorithm gives a uniform k-subset with k draws, a
// Fisher-Yates pass over it a uniform order. The draw is a parameter so that
// the tests can show a biased one failing. k <= count.
template <class Gen, class Draw>
void sample_numbers(u128 count, std::size_t k, Gen& gen, Draw&& draw, u128* out) {
  RowSet seen(k);
  const u128 first = count - k;
  for (std::size_t i = 0; i < k; ++i) {
    const u128 j = first + i;
    const u128 t = draw(gen, j + 1);
    if (seen.insert(t)) {
      out[i] = t;
    } else {
      out[i] = j;  // j is new: every number so far lies below it
      seen.insert(j);
    }
  }
  for (std::size_t i = k; i > 1; --i) {
    const auto j = static_cast<std::size_t>(draw(gen, i));
    const u128 v = out[i - 1];
    out[i - 1] = out[j];
    out[j] = v;
  }
}

// A uniform permutation of [0, size), size <= kMaxSize, and its inverse: a
// Fisher-Yates pass drawn from xoshiro256** seeded by the seed. A Feistel
// network over the few bits of a small size reaches only a small, uneven
// share of the orders (over 8 rows one pair of values took positions 0 and 1
// 2.3 times too often), so small sizes are drawn exactly and held: at most
// two tables of 65536 entries.
class SmallShuffle {
 public:
  static constexpr std::uint32_t kMaxSize = std::uint32_t{1} << 16;

  SmallShuffle(std::uint32_t size, std::uint64_t seed) : at_(size), position_(size) {
    for (std::uint32_t i = 0; i < size; ++i) at_[i] = static_cast<std::uint16_t>(i);
    Xoshiro256 gen(seed);
    for (std::uint32_t i = size; i > 1; --i) {
      const auto j = static_cast<std::size_t>(draw_below(gen, i));
      const std::uint16_t v = at_[i - 1];
      at_[i - 1] = at_[j];
      at_[j] = v;
    }
    for (std::uint32_t i = 0; i < size; ++i) position_[at_[i]] = static_cast<std::uint16_t>(i);
  }
  // For position, row < size.
  std::uint32_t at(std::uint32_t position) const { return at_[position]; }
  std::uint32_t position(std::uint32_t row) const { return position_[row]; }

 private:
  std::vector<std::uint16_t> at_;
  std::vector<std::uint16_t> position_;
};

// A keyed permutation of [0, 2^bits), bits <= 128: the number split into a
// high and a low part, each round xoring one part with a keyed mix of the
// other. Every round can be undone, so the whole is a bijection for any split,
// and the domain stays below twice the size it is walked for.
class Feistel {
 public:
  // Four rounds: Luby and Rackoff's bound for a pseudorandom permutation.
  static constexpr int kRounds = 4;

  Feistel() = default;
  Feistel(int bits, std::uint64_t seed) : low_bits_(bits - bits / 2), high_bits_(bits / 2) {
    std::uint64_t s = seed;
    for (std::uint64_t& key : keys_) {
      s += 0x9E3779B97F4A7C15ULL;
      key = splitmix64_mix(s);
    }
    low_mask_ = low_bits_ == 64 ? ~0ULL : (1ULL << low_bits_) - 1;
    high_mask_ = high_bits_ == 64 ? ~0ULL : (1ULL << high_bits_) - 1;
  }

  template <class U>
  U forward(U x) const {
    std::uint64_t lo = static_cast<std::uint64_t>(x) & low_mask_;
    std::uint64_t hi = static_cast<std::uint64_t>(high(x));
    for (int r = 0; r < kRounds; r += 2) {
      hi ^= mix(lo, keys_[r]) & high_mask_;
      lo ^= mix(hi, keys_[r + 1]) & low_mask_;
    }
    return join<U>(hi, lo);
  }
  template <class U>
  U backward(U x) const {
    std::uint64_t lo = static_cast<std::uint64_t>(x) & low_mask_;
    std::uint64_t hi = static_cast<std::uint64_t>(high(x));
    for (int r = kRounds - 2; r >= 0; r -= 2) {
      lo ^= mix(hi, keys_[r + 1]) & low_mask_;
      hi ^= mix(lo, keys_[r]) & high_mask_;
    }
    return join<U>(hi, lo);
  }

 private:
  static std::uint64_t mix(std::uint64_t v, std::uint64_t key) { return splitmix64_mix(v ^ key); }
  template <class U>
  U high(U x) const {
    return x >> low_bits_;  // a 64-bit U never has 64 low bits
  }
  template <class U>
  U join(std::uint64_t hi, std::uint64_t lo) const {
    return static_cast<U>((static_cast<u128>(hi) << low_bits_) | lo);
  }

  int low_bits_ = 0;
  int high_bits_ = 0;
  std::uint64_t low_mask_ = 0;
  std::uint64_t high_mask_ = 0;
  std::uint64_t keys_[kRounds] = {};
};

}  // namespace internal
}  // namespace NM_CALC

#endif  // NMCALC_INTERNAL_RANDOM128_H
