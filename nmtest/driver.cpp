#include "driver.h"

#include <cstdio>
#include <cstdlib>
#include <vector>

using Task = NM_CALC::nmserial<std::string>;

void prepare_task(Task* task) {
  const int count = std::rand() % 2 + 3;
  std::printf("serial_count = %d\n", count);
  for (int i = 0; i < count; ++i) {
    task->vec_groups.emplace_back();
    int n = std::rand() % 3 + 3;
    int m = n - 1 - std::rand() % 2;
    // The last group's two draws are still made, so the draw sequence keeps its shape.
    if (i == count - 1) {
      n = 10;
      m = 6;
    }
    task->group_m.push_back(m);
    for (int j = 0; j < n; ++j) {
      task->vec_groups[i].push_back(std::string{static_cast<char>('A' + i), static_cast<char>('0' + j)});
    }
    if (std::rand() % 2 != 0) {
      task->group_type.push_back(Task::FUNC_CNM);
      std::printf("C(%d,%d) ", n, m);
    } else {
      task->group_type.push_back(Task::FUNC_PNM);
      std::printf("P(%d,%d) ", n, m);
    }
  }
}

void serial_deal(Task* task) {
  std::vector<std::vector<std::string>> rows;
  const unsigned long long total = task->serial_nm_begin(rows);
  std::printf(" = %lld\n", static_cast<long long>(total));
  int batch = static_cast<int>(rows.size());
  unsigned long long listed = 0;
  while (batch != 0) {
    listed += static_cast<unsigned long long>(batch);
    // Rows behind the batch still hold an earlier batch: the count picks the row.
    const std::vector<std::string>& last = rows[static_cast<std::size_t>(batch - 1)];
    for (int k = 0; k < task->serial_width; ++k) std::printf("%s ", last[static_cast<std::size_t>(k)].c_str());
    std::printf(",%6.2lf%%\n", static_cast<double>(listed) * 100.0 / static_cast<double>(total));
    batch = task->serial_nm_next(rows);
    // Long tasks: each progress line shows up as soon as its batch is done.
    std::fflush(stdout);
  }
}
