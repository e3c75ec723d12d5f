// A naive listing of the serial product for the serial enumerator and driver
// tests: each group's selections by filtering every index sequence in
// lexicographic order, the product by decoding a running row number.
#ifndef NMCALC_TESTS_PRODUCT_REFERENCE_H
#define NMCALC_TESTS_PRODUCT_REFERENCE_H

#include <cstddef>
#include <vector>

namespace product_ref {

using Selection = std::vector<int>;

// All n^m sequences of indices below n, in lexicographic order, kept when the
// indices are pairwise distinct (permutations) or strictly ascending
// (combinations). m = 0 gives the one empty selection. Meant for small n^m.
inline std::vector<Selection> selections(int n, int m, bool combination) {
  std::vector<Selection> out;
  if (m > 0 && n <= 0) return out;
  Selection seq(static_cast<std::size_t>(m), 0);
  for (;;) {
    bool keep = true;
    for (int i = 1; i < m && keep; ++i) {
      for (int j = 0; j < i && keep; ++j) keep = combination ? seq[j] < seq[i] : seq[j] != seq[i];
    }
    if (keep) out.push_back(seq);
    int p = m - 1;
    while (p >= 0 && seq[p] == n - 1) seq[p--] = 0;
    if (p < 0) return out;
    ++seq[p];
  }
}

// Row k of the product of the groups' selections, the last group running fastest.
template <class T>
std::vector<T> row_at(const std::vector<std::vector<T>>& elements, const std::vector<std::vector<Selection>>& sels,
                      unsigned long long k) {
  std::vector<std::size_t> pick(sels.size());
  for (std::size_t g = sels.size(); g-- > 0;) {
    pick[g] = static_cast<std::size_t>(k % sels[g].size());
    k /= sels[g].size();
  }
  std::vector<T> row;
  for (std::size_t g = 0; g < sels.size(); ++g) {
    for (int index : sels[g][pick[g]]) row.push_back(elements[g][static_cast<std::size_t>(index)]);
  }
  return row;
}

template <class T>
std::vector<std::vector<T>> product(const std::vector<std::vector<T>>& elements,
                                    const std::vector<std::vector<Selection>>& sels) {
  unsigned long long total = 1;
  for (const auto& s : sels) total *= s.size();
  std::vector<std::vector<T>> rows;
  for (unsigned long long k = 0; k < total; ++k) rows.push_back(row_at(elements, sels, k));
  return rows;
}

}  // namespace product_ref

#endif  // NMCALC_TESTS_PRODUCT_REFERENCE_H
