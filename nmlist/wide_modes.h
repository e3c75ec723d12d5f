// nmlist's listings by 128-bit row numbers: the exact count past 2^64, a
// uniform sample, and the rows in a keyed shuffled order.
#ifndef NMLIST_WIDE_MODES_H
#define NMLIST_WIDE_MODES_H

#include <string>
#include <vector>

#include "args.h"
#include "nmcalc/wide.h"

namespace nmlist {

// The rows --skip and --limit select, exact up to 2^128 - 1. False with
// *error: a group past what nmlist lists, a count past 2^128 - 1, or --skip
// past the end.
bool wide_rows(const options& opt, NM_CALC::row128* rows, std::string* error);

// --sample K --seed S: K distinct rows of those selected, in the order drawn.
// --shuffle SEED: the selected positions of the shuffled order, with -o,
// --resume, --split-lines and --threads acting on positions. Throw
// io_error, or wide_usage for a request that cannot be served (exit 2).
// A group as the 128-bit modes take it, and its own count: false for a group
// they cannot number (past 2^128 - 1 selections, or past 2^64 - 1 for kinds
// other than P and C).
bool group_of(const NM_CALC::text_group& g, NM_CALC::group128* out);
bool group_count(const NM_CALC::text_group& g, NM_CALC::row128* out);

struct wide_usage {
  std::string message;
};
// Everything that can refuse a run of these modes, before anything is
// written: the rows selected into *selected (exact, to 2^128 - 1), --sample's
// K, and with --resume every file of this rank compared in full with its
// positions (resume_refused, as for the ordered listing).
void check_by_number(const options& opt, int rank, int ranks, NM_CALC::row128* selected);
void write_sample(const options& opt);

// The bytes a row of these groups takes at least (m times the group's
// shortest element, the separators, the line end); *exact when every row
// takes as many (each group's elements of one length).
NM_CALC::row128 least_line(const std::vector<NM_CALC::text_group>& groups, const std::string& separator, bool* exact);

// What a run is to write into its target (-o FILE and its parts, or standard
// output): bytes in all (at least, when not exact) and the bytes this rank's
// files of the same layout hold now, which the run overwrites.
struct output_size {
  NM_CALC::row128 bytes = 0;
  bool exact = true;
  NM_CALC::row128 existing = 0;
};
// The same for the modes above, this rank's share.
output_size wide_output_size(const options& opt, int rank, int ranks);
// The ordered listing by 128-bit row numbers, for a group of 2^64 selections
// or more (which the text lister does not take), or a count past 2^128 - 1
// (refused by check_by_number); every other ordered listing, past 2^64 rows
// too, is main's.
bool needs_positions(const options& opt);
// Without --shuffle, the same in listing order, for needs_positions. Under
// mpirun (ranks > 1) with -o FILE each rank writes its share of the
// positions to FILE.RANK, or its share of the --split-lines parts; without
// -o rank 0 writes them all.
void write_shuffled(const options& opt, int rank = 0, int ranks = 1);

}  // namespace nmlist

#endif  // NMLIST_WIDE_MODES_H
