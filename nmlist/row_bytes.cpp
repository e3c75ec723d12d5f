#include "row_bytes.h"

#include <algorithm>
#include <vector>

#include "nmcalc/kinds.h"

namespace nmlist {

namespace {

u128 binom(u128 n, u128 k) {
  if (k > n) return 0;
  k = std::min(k, n - k);
  u128 r = 1;
  for (u128 i = 0; i < k; ++i) r = r * (n - i) / (i + 1);
  return r;
}

u128 falling(u128 n, u128 k) {
  if (k > n) return 0;
  u128 r = 1;
  for (u128 i = 0; i < k; ++i) r *= n - i;
  return r;
}

u128 power(u128 b, u128 e) {
  u128 r = 1;
  while (e-- > 0) r *= b;
  return r;
}

// Arrangements (MP) or combinations (MC), as g's kind lists them, of k of
// the units with copies left. Every count here is of a block of the group,
// so it fits in 64 bits.
u128 multiset_count(const group_model& g, const std::vector<int>& left, int k) {
  if (k == 0) return 1;
  std::vector<int> mult;
  for (const int c : left) {
    if (c > 0) mult.push_back(c);
  }
  if (mult.empty()) return 0;
  unsigned long long c = 0;
  const int n = static_cast<int>(mult.size());
  const bool ok =
      g.layer.ops().ascending ? NM_CALC::mcnm_count(mult.data(), n, k, &c) : NM_CALC::mpnm_count(mult.data(), n, k, &c);
  return ok ? c : 0;
}

// The completions of a prefix by units that are each taken once (P, C) or
// any number of times (R, T), from n units of `bytes` text bytes in all.
void closed_form(const group_model& g, u128 n, u128 bytes, int k, u128* count, u128* total) {
  const auto kk = static_cast<u128>(k);
  *total = 0;
  if (k == 0) {
    *count = 1;
  } else if (g.unlimited && g.ascending) {  // R: multisets of k of n; each unit in C(n + k - 1, k - 1) places in all
    *count = binom(n + kk - 1, kk);
    *total = binom(n + kk - 1, kk - 1) * bytes;
  } else if (g.unlimited) {  // T: n^k tuples, each unit k n^(k - 1) times
    *count = power(n, kk);
    *total = n == 0 ? 0 : kk * power(n, kk - 1) * bytes;
  } else if (g.ascending) {  // C: each unit in C(n - 1, k - 1) of the C(n, k)
    *count = binom(n, kk);
    *total = n == 0 ? 0 : binom(n - 1, kk - 1) * bytes;
  } else {  // P: each unit in k P(n - 1, k - 1) places of the P(n, k)
    *count = falling(n, kk);
    *total = n == 0 ? 0 : kk * falling(n - 1, kk - 1) * bytes;
  }
}

// The completions of a multiset prefix: the copies left of each unit (from
// `lo` on for MC). Each position of an arrangement holds unit w in as many as
// there are arrangements of the rest; a combination holds w t times or more
// in as many as it has combinations of the rest without t copies of w.
void multiset_form(const group_model& g, std::vector<int> rest, int k, u128* count, u128* total) {
  *count = multiset_count(g, rest, k);
  *total = 0;
  if (k == 0) return;
  const std::size_t lo = g.units.size() - rest.size();
  for (std::size_t w = 0; w < rest.size(); ++w) {
    const int have = rest[w];
    const u128 len = g.units[lo + w].bytes;
    if (have == 0 || len == 0) continue;
    u128 holding = 0;
    if (!g.ascending) {
      --rest[w];
      holding = static_cast<u128>(k) * multiset_count(g, rest, k - 1);
    } else {
      for (int t = 1; t <= std::min(have, k); ++t) {
        rest[w] = have - t;
        holding += multiset_count(g, rest, k - t);
      }
    }
    rest[w] = have;
    *total += holding * len;
  }
}

// Where a prefix stands: the copies left of each unit, and for sorted kinds
// the first unit the rest may hold.
struct prefix_state {
  std::vector<int> left;
  std::size_t lo = 0;
  u128 free_units = 0;  // P: units not taken, and their bytes
  u128 free_bytes = 0;
  std::vector<u128> suffix;  // bytes of units u ... on

  explicit prefix_state(const group_model& g) : suffix(g.units.size() + 1, 0) {
    for (std::size_t u = g.units.size(); u-- > 0;) suffix[u] = suffix[u + 1] + g.units[u].bytes;
    for (const group_model::unit& u : g.units) left.push_back(u.copies);
    free_units = g.units.size();
    free_bytes = suffix[0];
  }

  bool can_take(const group_model& g, std::size_t u) const { return (!g.ascending || u >= lo) && left[u] > 0; }

  // The completions of k positions after this prefix and unit v (none: v = npos).
  void measure(const group_model& g, std::size_t v, int k, u128* count, u128* total) const {
    const std::size_t n = g.units.size();
    if (g.layer.ops().multiset) {
      const std::size_t from = g.ascending ? (v == npos ? lo : v) : 0;
      std::vector<int> rest(left.begin() + static_cast<long>(from), left.end());
      if (v != npos) --rest[v - from];
      multiset_form(g, std::move(rest), k, count, total);
    } else if (!g.ascending && !g.unlimited) {
      closed_form(g, free_units - (v == npos ? 0 : 1), free_bytes - (v == npos ? 0 : g.units[v].bytes), k, count,
                  total);
    } else {
      // C moves past v, R stays on it; T always has them all.
      const std::size_t from = !g.ascending ? 0 : v == npos ? lo : g.unlimited ? v : v + 1;
      closed_form(g, n - from, suffix[from], k, count, total);
    }
  }

  void take(const group_model& g, std::size_t u) {
    --left[u];
    if (g.ascending) lo = left[u] > 0 ? u : u + 1;
    if (!g.ascending && !g.unlimited && left[u] == 0) {
      --free_units;
      free_bytes -= g.units[u].bytes;
    }
  }

  static constexpr std::size_t npos = ~std::size_t{0};
};

}  // namespace

u128 selection_bytes(const group_model& g, unsigned long long q) {
  if (q == 0 || g.m == 0) return 0;
  if (g.whole) return static_cast<u128>(q) * g.whole_bytes;
  bool equal = true;
  for (const group_model::unit& u : g.units) equal = equal && u.bytes == g.units[0].bytes;
  if (equal) return static_cast<u128>(q) * static_cast<u128>(g.m) * g.units[0].bytes;
  prefix_state state(g);
  u128 total = 0;
  u128 count = 0;
  if (q >= g.layer.count()) {
    state.measure(g, prefix_state::npos, g.m, &count, &total);
    return total;
  }
  std::vector<NM_CALC::internal::index_t> sel(static_cast<std::size_t>(g.m));
  g.layer.unrank(q, sel.data());
  u128 prefix = 0;  // bytes of the digits so far
  for (int j = 0; j < g.m; ++j) {
    const std::size_t at = unit_of_row(g, sel[static_cast<std::size_t>(j)]);
    for (std::size_t v = g.ascending ? state.lo : 0; v < at; ++v) {
      if (!state.can_take(g, v)) continue;
      u128 bytes = 0;
      state.measure(g, v, g.m - j - 1, &count, &bytes);
      total += count * (prefix + g.units[v].bytes) + bytes;
    }
    state.take(g, at);
    prefix += g.units[at].bytes;
  }
  return total;
}

u128 selection_text_bytes(const group_model& g, unsigned long long q, std::size_t sep) {
  if (g.parts.empty()) {
    const u128 gaps = g.m > 1 ? static_cast<u128>(q) * static_cast<u128>(g.m - 1) * sep : 0;
    return selection_bytes(g, q) + gaps;
  }
  u128 total = 0;
  for (const group_model& part : g.parts) {
    if (q == 0) break;
    const unsigned long long here = std::min<unsigned long long>(q, part.layer.count());
    total += selection_text_bytes(part, here, sep);
    q -= here;
  }
  return total;
}

}  // namespace nmlist
