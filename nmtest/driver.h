// The two halves of one nmtest task, apart from main so that tests can drive them.
#ifndef NMTEST_DRIVER_H
#define NMTEST_DRIVER_H

#include <string>

#include "nmcalc/nmcalc.h"

// Draws a task of three or four groups with rand(), appends it to the object's
// vec_groups, group_m and group_type (expected empty) and prints the group line,
// left open for the total. The last group is always ten elements taken six at a time.
void prepare_task(NM_CALC::nmserial<std::string>* task);

// Lists the configured product batch by batch, printing the total and, per
// batch, its last row and the share of rows listed so far.
void serial_deal(NM_CALC::nmserial<std::string>* task);

#endif  // NMTEST_DRIVER_H
