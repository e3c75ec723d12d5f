// The fastest group of a text listing written a run at a time: the rows that
// share the group's leading positions (a "head") list the same pattern in its
// last positions (the tail), over the elements the head leaves (P) or over
// all of them (T). That pattern is rendered once as a template of byte
// numbers into a small table of the run's bytes (the head's elements, the
// elements the tail draws from, the separator, the suffix); a run is the
// template looked up through its table, 16 bytes per shuffle.
#ifndef NMCALC_INTERNAL_TEXT_RUNS_H
#define NMCALC_INTERNAL_TEXT_RUNS_H

#include <cstddef>
#include <vector>

#include "nmcalc/internal/text_segment.h"

namespace NM_CALC {
namespace internal {

struct tail_runs {
  static constexpr std::size_t kMaxTable = 64;

  int head = 0;                     // positions fixed within a run
  int slots = 0;                    // elements the tail draws from
  std::size_t elem = 0;             // bytes per element: all of the group's are this long
  std::size_t line = 0;             // the group's bytes per row, with its suffix
  std::size_t table_size = 0;       // entries of the table used
  unsigned long long run = 0;       // rows per run
  std::vector<unsigned char> tmpl;  // run * line byte numbers, then slack
  std::size_t sep_at = 0;           // where the separator's bytes start in the table, then the suffix's
  // For a table of a whole segment: the table's bytes after the prefix's.
  std::vector<unsigned char> fixed;
};

// The runs of segment s, when its kind is P or T, every element has the same
// length, the table fits and a run holds more than one row; false otherwise.
bool plan_tail_runs(const text_segment& s, tail_runs* out);

// A segment held whole (merged groups, or a small group) whose entries all
// have one length, as one run of all its rows with the prefix's plen bytes
// in the template too: the table is the prefix, then the entries' distinct
// bytes. False when they do not fit the table or the run is too long; with
// out null, only whether it would be true.
bool plan_whole_run(const text_segment& s, std::size_t plen, tail_runs* out);

// The table of the run whose first row has the group's indices sel (m of them).
void fill_run_table(const tail_runs& r, const text_segment& s, const index_t* sel, unsigned char* table);

// Rows [k0, k1) of a run: each the prefix (plen bytes), then the group's text.
// out has kTextSlack bytes past the end; prefix has them too.
char* put_run_rows(const tail_runs& r, const unsigned char* table, unsigned long long k0, unsigned long long k1,
                   const char* prefix, std::size_t plen, char* out);

}  // namespace internal
}  // namespace NM_CALC

#endif  // NMCALC_INTERNAL_TEXT_RUNS_H
