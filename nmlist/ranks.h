// The ranks of an MPI job agreeing, before anything is written, that the run
// can go on: every rank stops with the same verdict, or none does.
#ifndef NMLIST_RANKS_H
#define NMLIST_RANKS_H

#include <string>

#include "args.h"

namespace nmlist {

// A refusal found before anything is written: exit status and message.
struct verdict {
  int status = 0;
  std::string message;
};

// Thrown on a rank that learns at a checkpoint that some rank has refused: it
// holds the verdict every rank now holds, and must not agree again.
struct settled {
  verdict v;
};

// Whether an MPI launcher (mpirun, srun) started this process.
bool launched_by_mpi();
// Runs the program `name` from this program's own folder in this process's
// place, with the same arguments; returns only when it cannot, with why.
std::string run_beside(const char* name, char** argv);

#ifdef NMLIST_WITH_MPI
// Collective over MPI_COMM_WORLD: every rank gets the verdict of the lowest
// rank whose v refuses, or none. A rank that fails (out of memory, say)
// between two collectives of the preparation leaves for agree at once; the
// others must meet it there, so every collective before agree is preceded
// by a checkpoint, which makes the same exchange.
verdict agree(int rank, int size, verdict v);
// agree for a rank that has not refused (or refuses with v): throws settled
// when any rank has.
void checkpoint(int rank, int size, verdict v = {});
// Reads @FILEs on rank 0 for every rank, so that a file that reads
// differently on another rank (@/dev/stdin) cannot split the job; a rank
// that cannot hold what was read stops every rank (settled).
file_reader rank0_reader(int rank, int size);
#endif

}  // namespace nmlist

#endif  // NMLIST_RANKS_H
