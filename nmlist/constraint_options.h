// nmlist's constraints on a row's elements (for a mask, its characters):
// maskprocessor's --seq-max and --occurrence-max, their readable spellings
// --max-run and --max-repeat, and a class policy (--require). A constrained
// run is planned and listed here, on nmcalc/constraint.h, the filtered rows
// numbered 0, 1, 2, ... for every option.
//
//   nmlist --occurrence-max 3 --seq-max 3 --mask '?a?a?a?a?a?a?a?a' --count
//   nmlist --max-run 2 --require d:1,u:1,s:1-2 --mask '?a?a?a?a?a?a' -s 1000 -l 5
#ifndef NMLIST_CONSTRAINT_OPTIONS_H
#define NMLIST_CONSTRAINT_OPTIONS_H

#include <memory>
#include <string>
#include <vector>

#include "nmcalc/text.h"

namespace nmlist {

struct options;

struct constraint_request {
  unsigned long long seq_max = 0;         // maskprocessor: runs of N or more are out (0: none)
  unsigned long long occurrence_max = 0;  // maskprocessor: N or more of one character are out
  unsigned long long max_run = 0;         // at most K equal elements one after the other
  unsigned long long max_repeat = 0;      // each element at most K times
  std::string require;                    // CLASS:N, CLASS:N-M, CLASS:-M, CLASS:N-, comma-separated
  bool has_require = false;
  bool any() const { return seq_max > 0 || occurrence_max > 0 || max_run > 0 || max_repeat > 0 || has_require; }
};

// The option named name (without its dashes) when it is one of these; *ok
// false with *error when its value is refused. False: not one of them.
bool apply_constraint_option(const std::string& name, const std::string& shown, const std::string& value,
                             constraint_request* out, std::string* error, bool* ok);

struct constrained_plan;
// Everything that can refuse a constrained run (throws wide_usage, exit 2;
// resume_refused; io_error), nothing written. products as build_products
// gives them.
std::shared_ptr<const constrained_plan> plan_constrained(const options& opt,
                                                         const std::vector<std::vector<NM_CALC::text_group>>& products,
                                                         int rank, int ranks);
struct output_size;
// What the run writes into -o FILE's files (their bytes now in existing) or
// rank 0's standard output, for the free-space check: rows times the line's
// width, at least that where lines differ in length. False where nothing is
// written or it is not known (-z, rows checked one by one).
bool constrained_output_size(const constrained_plan& plan, int rank, output_size* out);
// The run: --count, --size, --sample, or the rows (ordered or shuffled) into
// standard output or -o FILE (FILE.RANK under mpirun). Throws io_error.
void run_constrained(const constrained_plan& plan, int rank, int ranks);

}  // namespace nmlist

#endif  // NMLIST_CONSTRAINT_OPTIONS_H
