// Lists a product of more than 10^9 rows with the default batch and block
// sizes. Checks that the batch counts add up to the total, that the rows at
// both ends of the product are right, and that the peak resident size is
// reached with the first batch: the listing holds one batch and one block per
// group, whatever the length of the product.
#include <nmcalc/nmcalc.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

namespace {

long peak_kib() {
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  return ru.ru_maxrss;
}

// Heap bytes of one allocation of n bytes, with the allocator's header and rounding.
unsigned long long chunk(unsigned long long n) { return n == 0 ? 0 : ((n + 8 + 15) / 16) * 16; }

std::string join(const std::vector<std::string>& row) {
  std::string s;
  for (const std::string& e : row) s += e;
  return s;
}

}  // namespace

int main() {
  using Serial = NM_CALC::nmserial<std::string>;
  Serial s;
  // P(4,2) * C(12,5) * P(10,6) = 12 * 792 * 151200 rows; the last group spans
  // three blocks and is restarted for every choice of the other two.
  s.vec_groups = {{"a", "b", "c", "d"},
                  {"e", "f", "g", "h", "i", "j", "k", "l", "m", "n", "o", "p"},
                  {"0", "1", "2", "3", "4", "5", "6", "7", "8", "9"}};
  s.group_m = {2, 5, 6};
  s.group_type = {Serial::FUNC_PNM, Serial::FUNC_CNM, Serial::FUNC_PNM};

  int failures = 0;
  const auto expect = [&failures](bool ok, const char* what) {
    if (!ok) {
      std::printf("FAILED: %s\n", what);
      ++failures;
    }
  };

  const auto start = std::chrono::steady_clock::now();
  std::vector<std::vector<std::string>> rows;
  const unsigned long long total = s.serial_nm_begin(rows);
  const long peak_first = peak_kib();
  expect(total == 12ULL * 792 * 151200, "the total is 1437004800");
  expect(!rows.empty() && join(rows.front()) == "abefghi012345", "the first row");

  unsigned long long listed = rows.size();
  unsigned long long batches = 1;
  unsigned long long short_batches = rows.size() < s.serial_batch ? 1 : 0;
  int last = static_cast<int>(rows.size());
  for (int got = s.serial_nm_next(rows); got > 0; got = s.serial_nm_next(rows)) {
    expect(short_batches == 0, "only the last batch is short");
    if (static_cast<unsigned int>(got) != s.serial_batch) ++short_batches;
    listed += static_cast<unsigned long long>(got);
    ++batches;
    last = got;
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const long peak_end = peak_kib();
  expect(listed == total, "the batches add up to the total");
  expect(last > 0 && join(rows[static_cast<std::size_t>(last) - 1]) == "dclmnop987654", "the last row");

  // What the sizes alone bound: the rows and tuples of one batch, one block per group.
  const unsigned long long batch = s.serial_batch;
  const unsigned long long width = static_cast<unsigned long long>(s.serial_width);
  unsigned long long bound = batch * (sizeof(std::vector<std::string>) + chunk(width * sizeof(std::string)));
  bound += batch * (sizeof(std::vector<unsigned long long>) + chunk(s.group_total.size() * sizeof(unsigned long long)));
  for (std::size_t g = 0; g < s.group_rows.size(); ++g) {
    const unsigned long long block = s.group_rows[g].capacity();
    bound += block * (sizeof(std::vector<unsigned short>) + chunk(static_cast<unsigned long long>(s.group_m[g]) * 2));
  }
  const long bound_kib = static_cast<long>(bound / 1024);
  // Growth after the first batch would mean memory that scales with the product.
  const long slack_kib = 8 * 1024;
  expect(peak_end <= peak_first + slack_kib, "no growth after the first batch");
  expect(peak_end <= bound_kib + bound_kib / 4 + slack_kib, "the peak stays within the bound of the sizes");

  std::printf("rows %llu in %llu batches of %u, %.1f s, %.1f M rows/s\n", listed, batches, s.serial_batch, seconds,
              static_cast<double>(listed) / seconds / 1e6);
  std::printf("peak RSS after the first batch %ld KiB, at the end %ld KiB, bound of the sizes %ld KiB\n", peak_first,
              peak_end, bound_kib);
  if (failures != 0) {
    std::printf("%d check(s) failed\n", failures);
    return 1;
  }
  std::printf("ok\n");
  return 0;
}
