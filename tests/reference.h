// Brute-force listings to check the enumerators against. Deliberately naive and
// independent of the library: arrangements through std::next_permutation,
// subsets through bit masks, tuples by decoding a running number.
#ifndef NMCALC_TESTS_REFERENCE_H
#define NMCALC_TESTS_REFERENCE_H

#include <algorithm>
#include <cstddef>
#include <numeric>
#include <vector>

namespace nmcalc_ref {

using Selection = std::vector<unsigned short>;
using Tuple = std::vector<unsigned long long>;

// Ordered selections of m out of n in lexicographic order: the m-prefixes of
// all n! arrangements, which next_permutation visits in lexicographic order,
// so equal prefixes come out next to each other. Meant for small n.
inline std::vector<Selection> permutations(int n, int m) {
  std::vector<Selection> out;
  if (m < 0 || m > n) return out;
  std::vector<unsigned short> all(static_cast<std::size_t>(n));
  std::iota(all.begin(), all.end(), static_cast<unsigned short>(0));
  do {
    Selection prefix(all.begin(), all.begin() + m);
    if (out.empty() || out.back() != prefix) out.push_back(prefix);
  } while (std::next_permutation(all.begin(), all.end()));
  return out;
}

// Ascending m-subsets of n in lexicographic order: every bit mask with m bits
// set, read as a sorted list, then sorted. Meant for n below 20.
inline std::vector<Selection> combinations(int n, int m) {
  std::vector<Selection> out;
  if (m < 0 || m > n) return out;
  for (unsigned long mask = 0; mask < (1UL << n); ++mask) {
    Selection s;
    for (int v = 0; v < n; ++v) {
      if (mask & (1UL << v)) s.push_back(static_cast<unsigned short>(v));
    }
    if (static_cast<int>(s.size()) == m) out.push_back(s);
  }
  std::sort(out.begin(), out.end());
  return out;
}

// Tuples over the radices, last position fastest. A position of radix 0 or 1
// holds its one digit 0 (the listing never raises a digit to its radix), so
// there are prod(max(radix, 1)) of them.
inline std::vector<Tuple> tuples(const std::vector<unsigned long long>& radix) {
  std::vector<unsigned long long> values;
  unsigned long long total = 1;
  for (unsigned long long r : radix) {
    values.push_back(r > 1 ? r : 1);
    total *= values.back();
  }
  std::vector<Tuple> out;
  for (unsigned long long k = 0; k < total; ++k) {
    Tuple t(radix.size());
    unsigned long long rest = k;
    for (std::size_t i = radix.size(); i-- > 0;) {
      t[i] = rest % values[i];
      rest /= values[i];
    }
    out.push_back(t);
  }
  return out;
}

}  // namespace nmcalc_ref

#endif  // NMCALC_TESTS_REFERENCE_H
