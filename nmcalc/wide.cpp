#include "nmcalc/wide.h"

#include <cstdint>

#include "nmcalc/internal/seek_state.h"
#include "nmcalc/rank.h"

namespace NM_CALC {

namespace {

using internal::u128;

// m! <= P(n, m) and 35! > 2^128: no permutation whose count fits has more positions.
constexpr int kMaxPermutation = 34;

bool fits64(u128 v) { return (v >> 64) == 0; }

using kinds_math::divmod_small;

u128 divmod(u128& k, u128 d) {
  if (fits64(d)) return divmod_small(k, static_cast<std::uint64_t>(d));
  const u128 r = k % d;
  k /= d;
  return r;
}

std::uint64_t gcd64(std::uint64_t a, std::uint64_t b) {
  while (b != 0) {
    const std::uint64_t t = a % b;
    a = b;
    b = t;
  }
  return a;
}

// c * f / d where d divides c * f; false when the quotient does not fit.
// Dividing out gcd(c, d) first leaves d' dividing f, so no product past the
// quotient is formed.
bool mul_div(u128 c, std::uint64_t f, std::uint64_t d, u128* out) {
  u128 p = 0;
  if (!__builtin_mul_overflow(c, static_cast<u128>(f), &p)) {
    divmod_small(p, d);
    *out = p;
    return true;
  }
  u128 rest = c;
  const std::uint64_t g = gcd64(d, divmod_small(rest, d));  // gcd(c, d)
  u128 cg = c;
  divmod_small(cg, g);
  return !__builtin_mul_overflow(cg, static_cast<u128>(f / (d / g)), out);
}

// C(a, b) for a <= kTableN: all of them fit in 128 bits (C(132, 66) would not).
constexpr int kTableN = 131;
constexpr int tri(int a, int b) { return a * (a + 1) / 2 + b; }
struct Binomials {
  u128 c[tri(kTableN, kTableN) + 1];
};
constexpr Binomials make_binomials() {
  Binomials t{};
  for (int a = 0; a <= kTableN; ++a) {
    t.c[tri(a, 0)] = 1;
    for (int b = 1; b <= a; ++b) t.c[tri(a, b)] = t.c[tri(a - 1, b - 1)] + (b < a ? t.c[tri(a - 1, b)] : 0);
  }
  return t;
}
constexpr Binomials kBinomials = make_binomials();

// C(a, r) by C(base + j, j) = C(base + j - 1, j - 1) * (base + j) / j; false past 2^128 - 1.
bool binomial_checked(int a, int r, u128* out) {
  if (r < 0 || r > a) {
    *out = 0;
    return true;
  }
  if (a <= kTableN) {
    *out = kBinomials.c[tri(a, r)];
    return true;
  }
  const int s = r < a - r ? r : a - r;
  const auto base = static_cast<std::uint64_t>(a - s);
  u128 c = 1;
  for (int j = 1; j <= s; ++j) {
    const auto uj = static_cast<std::uint64_t>(j);
    if (!mul_div(c, base + uj, uj, &c)) return false;
  }
  *out = c;
  return true;
}

// C(a, r) known to fit.
u128 binomial(int a, int r) {
  u128 c = 0;
  binomial_checked(a, r, &c);
  return c;
}

// Position of the lowest set bit of each byte value after skipping r set bits.
struct ByteSelect {
  unsigned char at[256][8];
};
constexpr ByteSelect make_byte_select() {
  ByteSelect t{};
  for (int b = 0; b < 256; ++b) {
    int r = 0;
    for (int i = 0; i < 8; ++i) {
      if ((b >> i) & 1) t.at[b][r++] = static_cast<unsigned char>(i);
    }
  }
  return t;
}
constexpr ByteSelect kByteSelect = make_byte_select();

// Without popcnt in the baseline ISA the builtin is a library call.
unsigned bit_count(std::uint64_t x) {
  x = x - ((x >> 1) & 0x5555555555555555ULL);
  x = (x & 0x3333333333333333ULL) + ((x >> 2) & 0x3333333333333333ULL);
  x = (x + (x >> 4)) & 0x0F0F0F0F0F0F0F0FULL;
  return static_cast<unsigned>((x * 0x0101010101010101ULL) >> 56);
}

// Byte i of the result: the set bits of x in bytes 0 ... i (at most 64).
std::uint64_t byte_sums(std::uint64_t x) {
  std::uint64_t c = x - ((x >> 1) & 0x5555555555555555ULL);
  c = (c & 0x3333333333333333ULL) + ((c >> 2) & 0x3333333333333333ULL);
  c = (c + (c >> 4)) & 0x0F0F0F0F0F0F0F0FULL;
  return c * 0x0101010101010101ULL;
}

// The bytes whose sums (byte_sums) are <= d: the byte holding set bit number d.
// Found by one subtraction across all bytes and counted by a multiply, with
// no loop over the bits, where shifting a list of taken indices cost more
// than the divisions.
int bytes_passed(std::uint64_t upto, unsigned d) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
  const std::uint64_t passed = ((d * kOnes) | (0x80 * kOnes)) - upto;
  return static_cast<int>((((passed >> 7) & kOnes) * kOnes) >> 56);
}

// ceil(2^128 / d) for 2 <= d <= 64: a / d for any 64-bit a is then the top
// of a 192-bit product (exact, as 128 >= 64 + log2(d) + 1), a few multiplies
// where a division takes tens of cycles.
struct Reciprocals {
  u128 c[65];
};
constexpr Reciprocals make_reciprocals() {
  Reciprocals t{};
  for (unsigned d = 2; d <= 64; ++d) t.c[d] = ~u128{0} / d + 1;
  return t;
}
constexpr Reciprocals kReciprocals = make_reciprocals();

// a /= d, returning a % d; 1 <= d <= 64.
std::uint64_t divmod_table(std::uint64_t& a, unsigned d) {
  if (d == 1) return 0;
  const u128 c = kReciprocals.c[d];
  const u128 low = static_cast<u128>(a) * static_cast<std::uint64_t>(c);
  const u128 high = static_cast<u128>(a) * static_cast<std::uint64_t>(c >> 64);
  const auto q = static_cast<std::uint64_t>((high + (low >> 64)) >> 64);
  const std::uint64_t r = a - q * d;
  a = q;
  return r;
}

// The digits of k in radices n - i, positions i = last ... 0 (the last
// fastest), for n <= 64: k split by one hardware division into 64-bit
// pieces, each piece taken apart by table reciprocals.
void permutation_digits_small(int n, int last, u128 k, unsigned* digit) {
  int i = last;
  while (i >= 0 && !fits64(k)) {
    std::uint64_t radix = 1;  // the product of the radices this piece holds
    int j = i;
    while (j >= 0 && radix <= ~0ULL / static_cast<unsigned>(n - j)) radix *= static_cast<unsigned>(n - j--);
    std::uint64_t piece = divmod_small(k, radix);
    for (; i > j; --i) digit[i] = static_cast<unsigned>(divmod_table(piece, static_cast<unsigned>(n - i)));
  }
  auto k64 = static_cast<std::uint64_t>(k);
  for (; i >= 0; --i) digit[i] = static_cast<unsigned>(divmod_table(k64, static_cast<unsigned>(n - i)));
}

// Permutation number k of P(n, m) into sel; k below the count, m <= kMaxPermutation.
void permutation_at(int n, int m, u128 k, unsigned short* sel) {
  unsigned digit[kMaxPermutation];
  if (n <= 64) {
    permutation_digits_small(n, m - 1, k, digit);
    // The free elements as bits, and per byte the free ones in it and below:
    // taking one lowers the sums from its byte on, no recount needed.
    constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
    std::uint64_t free = n == 64 ? ~0ULL : (1ULL << n) - 1;
    std::uint64_t upto = byte_sums(free);
    for (int p = 0; p < m; ++p) {
      const unsigned d = digit[p];
      const int byte = bytes_passed(upto, d);
      const auto before = static_cast<unsigned>(((upto << 8) >> (8 * byte)) & 0xFF);
      const int v = 8 * byte + kByteSelect.at[(free >> (8 * byte)) & 0xFF][d - before];
      sel[p] = static_cast<unsigned short>(v);
      free &= ~(1ULL << v);
      upto -= kOnes << (8 * byte);
    }
    return;
  }
  int i = m - 1;
  // Each digit's division narrows as k shrinks: 128 by 64 bits, then 64, then 32.
  for (; i >= 0 && !fits64(k); --i) {
    digit[i] = static_cast<unsigned>(divmod_small(k, static_cast<std::uint64_t>(n - i)));
  }
  auto k64 = static_cast<std::uint64_t>(k);
  for (; i >= 0 && k64 > 0xFFFFFFFFULL; --i) {
    const auto r = static_cast<std::uint64_t>(n - i);
    digit[i] = static_cast<unsigned>(k64 % r);
    k64 /= r;
  }
  auto k32 = static_cast<std::uint32_t>(k64);
  for (; i >= 0; --i) {
    const auto r = static_cast<std::uint32_t>(n - i);
    digit[i] = k32 % r;
    k32 /= r;
  }
  unsigned short taken[kMaxPermutation];  // the indices chosen so far, ascending
  for (int p = 0; p < m; ++p) {
    unsigned v = digit[p];
    int j = 0;
    for (; j < p && taken[j] <= v; ++j) ++v;
    for (int t = p; t > j; --t) taken[t] = taken[t - 1];
    taken[j] = static_cast<unsigned short>(v);
    sel[p] = static_cast<unsigned short>(v);
  }
}

bool combination_count(int n, int m, u128* out) {
  if (n >= 0 && n <= kTableN && m >= 0 && m <= n) {
    *out = kBinomials.c[tri(n, m)];
    return true;
  }
  return cnm_count128(n, m, out);
}

// The arithmetic of combination_at past 64 bits.
struct Coefficients128 {
  static constexpr int kTableN = NM_CALC::kTableN;
  static u128 table(int a, int b) { return kBinomials.c[tri(a, b)]; }
  static u128 binomial(int a, int r) { return NM_CALC::binomial(a, r); }
  static u128 mul_div(u128 c, std::uint64_t f, std::uint64_t d) {
    u128 out = 0;
    NM_CALC::mul_div(c, f, d, &out);
    return out;
  }
};

// Combination number k of C(n, m) = total into sel; k < total.
void combination_at(int n, int m, u128 total, u128 k, unsigned short* sel) {
  kinds_math::combination_at<u128, Coefficients128>(n, m, total, k, sel);
}

}  // namespace

std::string row128_text(row128 v) {
  char buf[40];
  char* p = buf + sizeof buf;
  do {
    *--p = static_cast<char>('0' + divmod_small(v, 10));
  } while (v != 0);
  return std::string(p, buf + sizeof buf);
}

bool row128_parse(const char* text, row128* out) {
  if (text == nullptr || *text == '\0') return false;
  constexpr u128 kMax = ~u128{0};
  u128 v = 0;
  for (const char* p = text; *p != '\0'; ++p) {
    if (*p < '0' || *p > '9') return false;
    const auto d = static_cast<unsigned>(*p - '0');
    if (v > (kMax - d) / 10) return false;
    v = v * 10 + d;
  }
  *out = v;
  return true;
}

bool pnm_count128(int n, int m, row128* out) {
  if (m < 0 || n < 0 || n > kMaxElements || m > n) return false;
  u128 w = 1;
  for (int i = 0; i < m; ++i) {
    if (__builtin_mul_overflow(w, static_cast<u128>(n - i), &w)) return false;
  }
  *out = w;
  return true;
}

bool cnm_count128(int n, int m, row128* out) {
  if (m < 0 || n < 0 || n > kMaxElements || (n == 0 && m > 0)) return false;
  if (m > n) {
    *out = 0;
    return true;
  }
  // C(n, i) grows with i up to min(m, n - m): every step fits when the result does.
  return binomial_checked(n, m, out);
}

// A radix of 0 is one digit value, as in the listing and fnm_count.
namespace {
u128 digit_values(u128 radix) { return radix > 1 ? radix : 1; }
}  // namespace

bool fnm_count128(const row128* radix, int count, row128* out) {
  if (count < 0) return false;
  u128 w = 1;
  for (int i = 0; i < count; ++i) {
    if (__builtin_mul_overflow(w, digit_values(radix[i]), &w)) return false;
  }
  *out = w;
  return true;
}

bool fnm_unrank128(const row128* radix, int count, row128 k, row128* digits) {
  u128 total = 0;
  if (!fnm_count128(radix, count, &total) || k >= total) return false;
  for (int i = count - 1; i >= 0; --i) digits[i] = divmod(k, digit_values(radix[i]));
  return true;
}

bool fnm_rank128(const row128* radix, int count, const row128* digits, row128* k) {
  u128 total = 0;
  if (!fnm_count128(radix, count, &total)) return false;
  u128 r = 0;
  for (int i = 0; i < count; ++i) {
    if (digits[i] >= digit_values(radix[i])) return false;
    r = r * digit_values(radix[i]) + digits[i];  // below the count, which fits
  }
  *k = r;
  return true;
}

bool pnm_unrank128(int n, int m, row128 k, unsigned short* sel) {
  u128 total = 0;
  if (!pnm_count128(n, m, &total) || k >= total) return false;
  if (fits64(total)) return pnm_unrank(n, m, static_cast<unsigned long long>(k), sel);
  permutation_at(n, m, k, sel);
  return true;
}

bool pnm_rank128(int n, int m, const unsigned short* sel, row128* k) {
  u128 total = 0;
  if (!pnm_count128(n, m, &total)) return false;
  if (fits64(total)) {
    unsigned long long r = 0;
    if (!pnm_rank(n, m, sel, &r)) return false;
    *k = r;
    return true;
  }
  // Horner over each position's index among the elements still free, in radix n - i.
  u128 r = 0;
  if (n <= 64) {
    std::uint64_t taken = 0;
    for (int i = 0; i < m; ++i) {
      const unsigned v = sel[i];
      if (v >= static_cast<unsigned>(n) || ((taken >> v) & 1) != 0) return false;
      const std::uint64_t below = taken & ((std::uint64_t{1} << v) - 1);
      r = r * static_cast<unsigned>(n - i) + (v - bit_count(below));
      taken |= std::uint64_t{1} << v;
    }
  } else {
    for (int i = 0; i < m; ++i) {
      if (sel[i] >= n) return false;
      unsigned d = sel[i];
      for (int j = 0; j < i; ++j) {
        if (sel[j] == sel[i]) return false;
        if (sel[j] < sel[i]) --d;
      }
      r = r * static_cast<unsigned>(n - i) + d;
    }
  }
  *k = r;
  return true;
}

bool cnm_unrank128(int n, int m, row128 k, unsigned short* sel) {
  u128 total = 0;
  if (!combination_count(n, m, &total) || k >= total) return false;
  if (fits64(total)) return cnm_unrank(n, m, static_cast<unsigned long long>(k), sel);
  combination_at(n, m, total, k, sel);
  return true;
}

bool cnm_rank128(int n, int m, const unsigned short* sel, row128* k) {
  u128 total = 0;
  if (!combination_count(n, m, &total) || total == 0) return false;
  if (fits64(total)) {
    unsigned long long r = 0;
    if (!cnm_rank(n, m, sel, &r)) return false;
    *k = r;
    return true;
  }
  for (int i = 0; i < m; ++i) {
    if (sel[i] >= n || (i > 0 && sel[i] <= sel[i - 1])) return false;
  }
  // The values passed over at position i add up to
  // C(n - prev - 1, m - i) - C(n - sel[i], m - i), prev the value before.
  u128 r = 0;
  int prev = -1;
  for (int i = 0; i < m; ++i) {
    r += binomial(n - prev - 1, m - i) - binomial(n - sel[i], m - i);
    prev = sel[i];
  }
  *k = r;
  return true;
}

bool pnm_seek128(int n, int m, row128 k, tag_NM_State* state) {
  u128 total = 0;
  if (!pnm_count128(n, m, &total) || k >= total) return false;
  if (fits64(total)) return pnm_seek(n, m, static_cast<unsigned long long>(k), state);
  internal::stand_on_permutation<kMaxPermutation>(n, m, k, *state,
                                                  [&](u128 j, unsigned short* sel) { permutation_at(n, m, j, sel); });
  return true;
}

bool cnm_seek128(int n, int m, row128 k, tag_NM_State* state) {
  u128 total = 0;
  if (!combination_count(n, m, &total) || k >= total) return false;
  if (fits64(total)) return cnm_seek(n, m, static_cast<unsigned long long>(k), state);
  internal::stand_on_combination(n, m, k, *state,
                                 [&](u128 j, unsigned short* sel) { combination_at(n, m, total, j, sel); });
  return true;
}

bool group128_of(int kind_number, std::size_t n, int m, const std::vector<unsigned short>& classes, group128* out) {
  auto gspec = std::make_shared<internal::group_spec>();
  if (internal::check_group128(kind_number, n, m, gspec.get(), true, classes) != internal::refusal::none) return false;
  *out = group128{gspec->n, gspec->m, kind_number == 1, std::move(gspec)};
  return true;
}

namespace {

// A P or C group built by hand: n and m as the enumerators take them.
bool gspec_of(const group128& g, internal::group_spec* out) {
  if (g.n < 0 || g.n > kMaxElements || g.m > g.n) return false;
  return internal::check_group128(g.combination ? 1 : 0, static_cast<std::size_t>(g.n), g.m, out) ==
         internal::refusal::none;
}

}  // namespace

void group128_unrank(const group128& g, row128 /*count*/, row128 s, unsigned short* sel) {
  if (g.gspec) {
    g.gspec->ops->unrank128(*g.gspec, s, sel);
    return;
  }
  internal::group_spec gs;
  if (gspec_of(g, &gs)) gs.ops->unrank128(gs, s, sel);
}

bool product128::assign(const std::vector<group128>& groups, bool any) {
  if (groups.empty()) return false;
  std::vector<group128> shape;
  std::vector<u128> counts;
  u128 total = 1;
  bool fits = true;
  int width = 0;
  for (group128 g : groups) {
    if (g.m < 0) g.m = 0;
    if (g.n < 0 || g.n > kMaxElements) return false;
    if (!g.gspec) {
      auto gs = std::make_shared<internal::group_spec>();
      if (!gspec_of(g, gs.get())) return false;
      g.gspec = std::move(gs);
    }
    const u128 c = g.gspec->count128;
    if (fits && __builtin_mul_overflow(total, c, &total)) {
      if (!any) return false;
      fits = false;
    }
    shape.push_back(g);
    counts.push_back(c);
    width += g.m;
  }
  groups_ = std::move(shape);
  counts_ = std::move(counts);
  fits_ = fits;
  count_ = fits ? total : 0;
  width_ = width;
  return true;
}

bool product128::unrank(row128 k, unsigned short* indices) const {
  if (!below(k)) return false;
  int at = width_;
  for (std::size_t g = groups_.size(); g-- > 0;) {
    const internal::group_spec& sh = *groups_[g].gspec;
    const u128 s = divmod(k, counts_[g]);
    at -= sh.m;
    sh.ops->unrank128(sh, s, indices + at);
  }
  return true;
}

bool product128::rank(const unsigned short* indices, row128* k) const {
  if (groups_.empty()) return false;
  u128 r = 0;
  for (std::size_t g = 0; g < groups_.size(); ++g) {
    const internal::group_spec& sh = *groups_[g].gspec;
    u128 s = 0;
    if (!sh.ops->rank128(sh, indices, &s)) return false;
    if (fits_) {
      r = r * counts_[g] + s;  // below the count, which fits
    } else if (__builtin_mul_overflow(r, counts_[g], &r) || __builtin_add_overflow(r, s, &r)) {
      return false;
    }
    indices += sh.m;
  }
  *k = r;
  return true;
}

bool product128::seek(row128 k, std::vector<tag_NM_State>& states) const {
  if (!below(k)) return false;
  states.resize(groups_.size());
  for (std::size_t g = groups_.size(); g-- > 0;) {
    const internal::group_spec& sh = *groups_[g].gspec;
    const u128 s = divmod(k, counts_[g]);
    sh.ops->seek128(sh, s, &states[g]);
  }
  return true;
}

bool sample128(row128 count, std::size_t k, std::uint64_t seed, row128* out) {
  if (k > count) return false;
  internal::Xoshiro256 gen(seed);
  internal::sample_numbers(
      count, k, gen, [](internal::Xoshiro256& g, u128 bound) { return internal::draw_below(g, bound); }, out);
  return true;
}

shuffle128::shuffle128(row128 size, std::uint64_t seed) : size_(size) {
  if (size <= 1) return;
  const int bits = internal::bit_length(size - 1);
  narrow_ = bits <= 64;
  net_ = internal::Feistel(bits, seed);
}

row128 shuffle128::position(row128 row) const {
  if (size_ <= 1) return row;
  if (narrow_) {
    auto x = static_cast<std::uint64_t>(row);
    const auto last = static_cast<std::uint64_t>(size_ - 1);
    do x = net_.backward(x);
    while (x > last);
    return x;
  }
  row128 x = row;
  do x = net_.backward(x);
  while (x >= size_);
  return x;
}

}  // namespace NM_CALC
