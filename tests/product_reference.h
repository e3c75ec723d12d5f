// A naive listing of the serial product for the serial enumerator and driver
// tests: each group's selections by filtering every index sequence in
// lexicographic order, the product by decoding a running row number.
#ifndef NMCALC_TESTS_PRODUCT_REFERENCE_H
#define NMCALC_TESTS_PRODUCT_REFERENCE_H

#include <algorithm>
#include <cstddef>
#include <string>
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

// One group of a test product: n elements, m taken, kind 0 (permutations) or 1
// (combinations), as nmserial numbers its kinds.
struct GroupShape {
  int n;
  int m;
  int kind;
};

// Lengths differ between elements, so that a row compares unequal when one
// element comes from a neighbouring place, and reused rows meet both
// same-length and other-length strings.
inline std::string element_name(int g, int j) {
  std::string s(1, static_cast<char>('a' + g));
  s += std::to_string(j);
  if (j % 2 == 1) s += '_';
  return s;
}

inline int element_int(int g, int j) { return 100 * g + j; }

// Sets up a product object (nmserial<T>) with groups of make(g, j) elements.
template <class Product, class T>
void configure(Product& s, const std::vector<GroupShape>& groups, T (*make)(int, int)) {
  for (std::size_t g = 0; g < groups.size(); ++g) {
    s.vec_groups.emplace_back();
    for (int j = 0; j < groups[g].n; ++j) s.vec_groups.back().push_back(make(static_cast<int>(g), j));
    s.group_m.push_back(groups[g].m);
    s.group_type.push_back(static_cast<typename Product::enum_function>(groups[g].kind));
  }
}

// The groups' selections by the naive listing; a negative m counts as 0.
inline std::vector<std::vector<Selection>> reference_selections(const std::vector<GroupShape>& groups) {
  std::vector<std::vector<Selection>> sels;
  for (const GroupShape& gs : groups) sels.push_back(selections(gs.n, std::max(gs.m, 0), gs.kind == 1));
  return sels;
}

}  // namespace product_ref

#endif  // NMCALC_TESTS_PRODUCT_REFERENCE_H
