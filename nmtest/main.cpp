/*
 * Runs ten rounds that draw a random product of groups and list it, seeded once from the clock.
 */
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

#include "driver.h"

int main() {
  std::srand(static_cast<unsigned>(std::time(nullptr)));
  for (int i = 0; i < 10; ++i) {
    std::printf("Test %d:\n", i);
    NM_CALC::nmserial<std::string> task;
    prepare_task(&task);
    serial_deal(&task);
    std::putchar('\n');
  }
  std::printf("\n Finished.");
  return 0;
}
