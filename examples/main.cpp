// Lists C(4,2) and a small serial product and checks both against the rows
// written out by hand; exits with 1 on any difference.
#include <nmcalc/nmcalc.h>

#include <cstdio>
#include <string>
#include <vector>

int main() {
  int failures = 0;
  const auto expect = [&failures](bool ok, const char* what) {
    if (!ok) {
      std::printf("FAILED: %s\n", what);
      ++failures;
    }
  };

  std::vector<std::vector<unsigned short>> block;
  NM_CALC::tag_NM_State state;
  const int listed = NM_CALC::cnm(4, 2, block, &state, 0);
  const std::vector<std::vector<unsigned short>> pairs = {{0, 1}, {0, 2}, {0, 3}, {1, 2}, {1, 3}, {2, 3}};
  expect(listed == 6 && block == pairs, "C(4,2) lists the six pairs in order");
  expect(NM_CALC::cnm_total(4, 2) == 6 && NM_CALC::pnm_total(4, 2) == 12, "C(4,2) = 6, P(4,2) = 12");

  // Two of a, b, c in order, then one of x, y: 6 * 2 rows, batches of 5.
  NM_CALC::nmserial<std::string> serial;
  serial.vec_groups = {{"a", "b", "c"}, {"x", "y"}};
  serial.group_m = {2, 1};
  serial.group_type = {NM_CALC::nmserial<std::string>::FUNC_PNM, NM_CALC::nmserial<std::string>::FUNC_CNM};
  serial.serial_batch = 5;
  std::vector<std::vector<std::string>> rows;
  const unsigned long long total = serial.serial_nm_begin(rows);
  std::vector<std::vector<std::string>> all(rows);
  for (int got = serial.serial_nm_next(rows); got > 0; got = serial.serial_nm_next(rows)) {
    all.insert(all.end(), rows.begin(), rows.begin() + got);
  }
  std::string text;
  for (const auto& row : all) {
    for (const auto& e : row) text += e;
    text += ' ';
  }
  std::printf("%llu rows: %s\n", total, text.c_str());
  expect(total == 12 && all.size() == 12, "P(3,2) x C(2,1) has 12 rows");
  expect(text == "abx aby acx acy bax bay bcx bcy cax cay cbx cby ", "the rows come in order");

  if (failures != 0) {
    std::printf("%d check(s) failed\n", failures);
    return 1;
  }
  std::printf("ok\n");
  return 0;
}
