// nmlist: the serial product of nmcalc on the command line. See --help.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "args.h"
#include "nmcalc/text.h"
#include "output.h"
#include "wide_modes.h"

#ifdef NMLIST_WITH_MPI
#include <mpi.h>
#endif

namespace {

constexpr const char* kVersion = "nmlist 1.0.0\n";
constexpr std::size_t kChunkBytes = std::size_t{1} << 20;

// The processes of a run: one, or the ranks of an MPI job.
struct world {
  int rank = 0;
  int size = 1;
  bool mpi = false;
};

// A request that cannot be served; exit status 2. Local: found by one rank
// only (in its own files), not by all of them alike.
struct usage_error {
  std::string message;
  bool local = false;
};

struct job {
  std::string path;
  unsigned long long first = 0;
  unsigned long long rows = 0;
};

std::string padded(unsigned long long v, std::size_t width) {
  std::string s = std::to_string(v);
  if (s.size() < width) s.insert(0, width - s.size(), '0');
  return s;
}

__extension__ using wide = unsigned __int128;

// floor(n * i / parts) without overflow, for i <= parts.
unsigned long long share(unsigned long long n, unsigned long long i, unsigned long long parts) {
  return static_cast<unsigned long long>(static_cast<wide>(n) * i / parts);
}

// Row k as text, for checking the last line of a file that is resumed.
std::string row_text(const NM_CALC::text_lister& proto, unsigned long long k) {
  NM_CALC::text_lister l = proto;
  std::vector<char> buf(l.max_line() + NM_CALC::text_lister::slack);
  unsigned long long rows = 0;
  std::size_t n = 0;
  if (l.seek(k)) n = l.write(buf.data(), l.max_line(), 1, &rows);
  return std::string(buf.data(), n);
}

unsigned long long list_into(nmlist::fd_writer& out, const NM_CALC::text_lister& lister, unsigned long long first,
                             unsigned long long rows, int threads, nmlist::progress& prog) {
  // A sink that takes time (file, pipe, terminal) writes while the next lines
  // are built; into /dev/null building is all there is.
  const bool overlap = out.waits();
  const std::size_t chunk = threads > 1 || overlap ? kChunkBytes : out.write_size();
  return NM_CALC::text_list(
      lister, first, first + rows,
      [&](const char* data, std::size_t size, unsigned long long n) {
        out.write(data, size);
        prog.add(n);
        return true;
      },
      threads, chunk, overlap);
}

// One file of the plan: created, or with --resume continued after its last
// complete line once that line is checked against the listing.
void write_job(const job& j, const NM_CALC::text_lister& lister, const nmlist::options& opt, nmlist::progress& prog) {
  const int flags = opt.resume ? O_RDWR | O_CREAT : O_WRONLY | O_CREAT | O_TRUNC;
  const int fd = open(j.path.c_str(), flags | O_CLOEXEC, 0666);
  if (fd < 0) throw nmlist::io_error{"cannot open " + j.path + ": " + std::strerror(errno)};
  nmlist::fd_writer out(fd, j.path);
  unsigned long long done = 0;
  if (opt.resume) {
    const nmlist::scan_result scan = nmlist::scan_lines(fd, j.path);
    if (scan.lines > j.rows) {
      out.close();
      throw usage_error{j.path + " holds " + std::to_string(scan.lines) + " lines, more than the " +
                            std::to_string(j.rows) + " it is to get: not this listing",
                        true};
    }
    if (scan.lines > 0 && scan.last_line != row_text(lister, j.first + scan.lines - 1)) {
      out.close();
      throw usage_error{
          j.path + " does not end with row " + std::to_string(j.first + scan.lines - 1) + " of this listing", true};
    }
    if (ftruncate(fd, static_cast<off_t>(scan.keep)) != 0 || lseek(fd, static_cast<off_t>(scan.keep), SEEK_SET) < 0) {
      throw nmlist::io_error{"cannot truncate " + j.path + ": " + std::strerror(errno)};
    }
    done = scan.lines;
    prog.add(done);
  }
  list_into(out, lister, j.first + done, j.rows - done, opt.threads, prog);
  out.close();
}

#ifdef NMLIST_WITH_MPI
// Rank 0 writes everything to stdout in order; chunk c is built by rank c % size.
void stdout_across_ranks(const NM_CALC::text_lister& proto, unsigned long long first, unsigned long long rows,
                         const world& w, nmlist::progress& prog) {
  const std::size_t line = proto.max_line();
  const unsigned long long per = kChunkBytes / line > 0 ? kChunkBytes / line : 1;
  const unsigned long long chunks = rows == 0 ? 0 : (rows - 1) / per + 1;
  const std::size_t cap = static_cast<std::size_t>(per) * line;
  std::vector<char> buf(cap + NM_CALC::text_lister::slack);
  NM_CALC::text_lister lister = proto;
  auto build = [&](unsigned long long c, unsigned long long* n) {
    const unsigned long long from = first + c * per;
    const unsigned long long want = rows - c * per < per ? rows - c * per : per;
    *n = 0;
    return lister.seek(from) ? lister.write(buf.data(), cap, want, n) : 0;
  };
  if (w.rank != 0) {
    for (unsigned long long c = static_cast<unsigned long long>(w.rank); c < chunks;
         c += static_cast<unsigned long long>(w.size)) {
      unsigned long long n = 0;
      const std::size_t size = build(c, &n);
      MPI_Send(buf.data(), static_cast<int>(size), MPI_CHAR, 0, 0, MPI_COMM_WORLD);
    }
    return;
  }
  nmlist::fd_writer out(STDOUT_FILENO, "standard output");
  for (unsigned long long c = 0; c < chunks; ++c) {
    const int from = static_cast<int>(c % static_cast<unsigned long long>(w.size));
    std::size_t size = 0;
    unsigned long long n = 0;
    if (from == 0) {
      size = build(c, &n);
    } else {
      MPI_Status st;
      MPI_Recv(buf.data(), static_cast<int>(cap), MPI_CHAR, from, 0, MPI_COMM_WORLD, &st);
      int got = 0;
      MPI_Get_count(&st, MPI_CHAR, &got);
      size = static_cast<std::size_t>(got);
      n = c + 1 < chunks ? per : rows - c * per;
    }
    out.write(buf.data(), size);
    prog.add(n);
  }
  out.close();
}
#endif

int run(int argc, char** argv, const world& w) {
  nmlist::options opt;
  std::string error;
  if (!nmlist::parse_args(argc, argv, &opt, &error)) throw usage_error{error};
  if (opt.help || opt.version) {
    if (w.rank == 0) {
      std::fputs(opt.help ? nmlist::usage_text : kVersion, stdout);
      if (std::fflush(stdout) != 0 || std::ferror(stdout)) throw nmlist::io_error{"write error on standard output"};
    }
    return 0;
  }
  // Row numbers past 64 bits: the count, samples and the shuffled order.
  if (opt.count || opt.has_sample || opt.has_shuffle || nmlist::needs_positions(opt)) {
    if (w.mpi && w.size > 1 && opt.has_sample) throw usage_error{"--sample runs as one process, not under mpirun"};
    try {
      if (opt.count) {
        NM_CALC::row128 rows = 0;
        if (!nmlist::wide_rows(opt, &rows, &error)) throw usage_error{error};
        if (w.rank == 0) {
          std::printf("%s\n", NM_CALC::row128_text(rows).c_str());
          if (std::fflush(stdout) != 0 || std::ferror(stdout)) throw nmlist::io_error{"write error on standard output"};
        }
      } else if (opt.has_sample) {
        nmlist::write_sample(opt);
      } else {
        nmlist::write_shuffled(opt, w.rank, w.size);
      }
    } catch (const nmlist::wide_usage& e) {
      throw usage_error{e.message};
    }
    return 0;
  }
  NM_CALC::text_lister lister;
  if (!lister.configure(opt.groups, opt.separator, "\n", &error)) throw usage_error{error};

  unsigned long long total = 0;
  const bool fits = lister.count(&total);
  if (fits && opt.skip > total) {
    throw usage_error{"option --skip " + std::to_string(opt.skip) + " is past the " + std::to_string(total) +
                      " rows of the listing"};
  }
  // Rows selected; past 2^64 without --limit, as many as 64 bits reach.
  unsigned long long rows = fits ? total - opt.skip : ~0ULL - opt.skip;
  if (opt.has_limit && opt.limit < rows) rows = opt.limit;
  const bool known = fits || opt.has_limit;
  if (opt.count) {
    if (!known) throw usage_error{"the count does not fit in 64 bits (use --limit)"};
    if (w.rank == 0) {
      std::printf("%llu\n", rows);
      if (std::fflush(stdout) != 0 || std::ferror(stdout)) throw nmlist::io_error{"write error on standard output"};
    }
    return 0;
  }

  if (opt.output.empty()) {
    nmlist::progress prog(w.rank == 0 && !opt.quiet && isatty(STDERR_FILENO), rows, known);
#ifdef NMLIST_WITH_MPI
    if (w.mpi && w.size > 1) {
      stdout_across_ranks(lister, opt.skip, rows, w, prog);
      prog.finish();
      return 0;
    }
#endif
    if (w.rank == 0) {
      nmlist::fd_writer out(STDOUT_FILENO, "standard output");
      list_into(out, lister, opt.skip, rows, opt.threads, prog);
      out.close();
    }
    prog.finish();
    return 0;
  }

  // The files of this process: its share of the rows, or of the parts.
  const unsigned long long size = static_cast<unsigned long long>(w.size);
  const unsigned long long rank = static_cast<unsigned long long>(w.rank);
  std::vector<job> jobs;
  unsigned long long parts = 0;
  unsigned long long part_lo = 0;
  unsigned long long part_hi = 0;
  std::size_t width = 0;
  if (opt.split_lines > 0) {
    parts = rows == 0 ? 0 : (rows - 1) / opt.split_lines + 1;
    width = std::max<std::size_t>(2, std::to_string(parts > 0 ? parts - 1 : 0).size());
    part_lo = share(parts, rank, size);
    part_hi = share(parts, rank + 1, size);
  } else {
    const unsigned long long lo = share(rows, rank, size);
    const unsigned long long hi = share(rows, rank + 1, size);
    const std::string path = w.mpi ? opt.output + "." + padded(rank, std::to_string(size - 1).size()) : opt.output;
    jobs.push_back({path, opt.skip + lo, hi - lo});
  }
  unsigned long long mine = 0;
  if (opt.split_lines > 0) {
    const unsigned long long end = part_hi == parts ? rows : part_hi * opt.split_lines;
    mine = end - part_lo * opt.split_lines;
  } else {
    mine = jobs[0].rows;
  }
  nmlist::progress prog(w.rank == 0 && !opt.quiet && isatty(STDERR_FILENO), mine, known);
  if (opt.split_lines > 0) {
    for (unsigned long long p = part_lo; p < part_hi; ++p) {
      const unsigned long long lo = p * opt.split_lines;
      const unsigned long long n = rows - lo < opt.split_lines ? rows - lo : opt.split_lines;
      write_job({opt.output + "." + padded(p, width), opt.skip + lo, n}, lister, opt, prog);
    }
  } else {
    write_job(jobs[0], lister, opt, prog);
  }
  prog.finish();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  world w;
#ifdef NMLIST_WITH_MPI
  // Started by an MPI launcher, not on its own: a plain run needs no MPI runtime.
  if (std::getenv("OMPI_COMM_WORLD_SIZE") != nullptr || std::getenv("PMIX_RANK") != nullptr ||
      std::getenv("PMI_RANK") != nullptr) {
    MPI_Init(&argc, &argv);
    MPI_Comm_rank(MPI_COMM_WORLD, &w.rank);
    MPI_Comm_size(MPI_COMM_WORLD, &w.size);
    w.mpi = true;
  }
#endif
  int rc = 0;
  bool everywhere = false;  // every rank meets the same usage error: one message, no abort
  try {
    rc = run(argc, argv, w);
  } catch (const usage_error& e) {
    everywhere = !e.local;
    if (w.rank == 0 || e.local) std::fprintf(stderr, "nmlist: %s\n", e.message.c_str());
    rc = 2;
  } catch (const nmlist::io_error& e) {
    std::fprintf(stderr, "nmlist: %s\n", e.message.c_str());
    rc = 1;
  }
#ifdef NMLIST_WITH_MPI
  if (w.mpi) {
    // A failure of one rank takes the job down; recovery is --resume.
    if (rc != 0 && !everywhere) MPI_Abort(MPI_COMM_WORLD, rc);
    MPI_Finalize();
  }
#else
  (void)everywhere;
#endif
  return rc;
}
