// Counts, on every core, the rows of P(5,4) x P(5,4) x P(5,4) x P(10,6) whose
// last six elements stand in ascending order: 120^3 * C(10,6) = 362880000 of
// 261273600000 rows. Exits with 1 when the count is not that.
#include <nmcalc/parallel.h>

#include <atomic>
#include <cstddef>
#include <cstdio>
#include <string>

int main() {
  NM_CALC::nmserial<std::string> product;
  for (const char group : {'A', 'B', 'C', 'D'}) {
    const int n = group == 'D' ? 10 : 5;
    product.vec_groups.emplace_back();
    for (int i = 0; i < n; ++i) product.vec_groups.back().push_back(group + std::to_string(i));
    product.group_m.push_back(group == 'D' ? 6 : 4);
    product.group_type.push_back(decltype(product)::FUNC_PNM);
  }

  std::atomic<unsigned long long> ascending{0};
  const unsigned long long rows = NM_CALC::serial_for_each(
      product, 0, ~0ULL,
      [&ascending](unsigned long long /*k*/, const NM_CALC::serial_row_view<std::string>& row) {
        for (std::size_t i = 13; i < row.size(); ++i) {
          if (!(row[i - 1] < row[i])) return;
        }
        ascending.fetch_add(1, std::memory_order_relaxed);
      },
      0);  // every hardware thread

  std::printf("%llu of %llu rows\n", ascending.load(), rows);
  return ascending == 362880000ULL && rows == 261273600000ULL ? 0 : 1;
}
