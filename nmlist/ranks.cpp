#include "ranks.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace nmlist {

bool launched_by_mpi() {
  return std::getenv("OMPI_COMM_WORLD_SIZE") != nullptr || std::getenv("PMIX_RANK") != nullptr ||
         std::getenv("PMI_RANK") != nullptr;
}

std::string run_beside(const char* name, char** argv) {
  // Never through PATH: another nmlist-mpi there may be another version.
  std::error_code ec;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return "cannot find this program's folder (/proc/self/exe): " + ec.message();
  const std::string path = (self.parent_path() / name).string();
  execv(path.c_str(), argv);
  return "cannot run " + path + ": " + std::strerror(errno);
}

}  // namespace nmlist

#ifdef NMLIST_WITH_MPI
#include <mpi.h>

#include <algorithm>
#include <new>
#include <utility>

namespace nmlist {

namespace {

// The bytes of text from root to every rank, whose text has its size already,
// in pieces an int counts.
void send(std::string* text, int root) {
  constexpr std::size_t kPiece = std::size_t{1} << 30;
  for (std::size_t at = 0; at < text->size(); at += kPiece) {
    const std::size_t n = std::min(kPiece, text->size() - at);
    MPI_Bcast(&(*text)[at], static_cast<int>(n), MPI_CHAR, root, MPI_COMM_WORLD);
  }
}

std::string out_of_memory(int rank, const std::string& path) {
  return "out of memory on rank " + std::to_string(rank) + " reading " + path;
}

}  // namespace

verdict agree(int rank, int size, verdict v) {
  const int mine = v.status != 0 ? rank : size;
  int first = size;
  MPI_Allreduce(&mine, &first, 1, MPI_INT, MPI_MIN, MPI_COMM_WORLD);
  if (first == size) return {};
  MPI_Bcast(&v.status, 1, MPI_INT, first, MPI_COMM_WORLD);
  // A message is too small to fail where the rank got this far.
  unsigned long long bytes = v.message.size();
  MPI_Bcast(&bytes, 1, MPI_UNSIGNED_LONG_LONG, first, MPI_COMM_WORLD);
  v.message.resize(static_cast<std::size_t>(bytes));
  send(&v.message, first);
  return v;
}

void checkpoint(int rank, int size, verdict v) {
  verdict got = agree(rank, size, std::move(v));
  if (got.status != 0) throw settled{std::move(got)};
}

file_reader rank0_reader(int rank, int size) {
  return [rank, size](const std::string& path, std::string* content, std::string* error) {
    checkpoint(rank, size);  // a rank that failed before this file meets the others here
    verdict v;
    int ok = 0;
    if (rank == 0) {
      try {
        ok = read_file(path, content, error) ? 1 : 0;
      } catch (const std::bad_alloc&) {
        v = {1, out_of_memory(rank, path)};
      }
    }
    MPI_Bcast(&ok, 1, MPI_INT, 0, MPI_COMM_WORLD);
    std::string* text = ok != 0 ? content : error;
    unsigned long long bytes = text->size();
    MPI_Bcast(&bytes, 1, MPI_UNSIGNED_LONG_LONG, 0, MPI_COMM_WORLD);
    if (rank != 0) {
      try {
        text->resize(static_cast<std::size_t>(bytes));
      } catch (const std::bad_alloc&) {
        v = {1, out_of_memory(rank, path)};
      }
    }
    checkpoint(rank, size, std::move(v));  // before any rank sends what another cannot hold
    send(text, 0);
    return ok != 0;
  };
}

}  // namespace nmlist

#endif  // NMLIST_WITH_MPI
