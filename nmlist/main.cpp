// nmlist: the serial product of nmcalc on the command line. See --help.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "args.h"
#include "compress.h"
#include "listing.h"
#include "nmcalc/text.h"
#include "output.h"
#include "part.h"
#include "ranks.h"
#include "resume.h"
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

// A request that cannot be served; exit status 2.
struct usage_error {
  std::string message;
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

using nmlist::share;

// Rows [first, first + rows), or every row from first on when unbounded;
// before_write runs ahead of the first write. Rows from index 2^64 - 1 on
// (a product past 2^64 rows) cannot be sought, so they follow the others
// in turn, on the calling thread.
template <class BeforeWrite>
void list_into(nmlist::fd_writer& out, const nmlist::listing& lister, unsigned long long first, unsigned long long rows,
               bool unbounded, const nmlist::options& opt, nmlist::progress& prog, BeforeWrite&& before_write) {
  const int threads = opt.threads;
  if (!opt.compress.empty()) {
    // Refused before when the rows reach past index 2^64 - 1.
    nmlist::list_compressed(out, lister, first, rows, threads, nmlist::codec_named(opt.compress), opt.level,
                            before_write, [&](unsigned long long n) { prog.add(n); });
    return;
  }
  // A sink that takes time (file, pipe, terminal) writes while the next lines
  // are built; into /dev/null building is all there is.
  const bool overlap = out.waits();
  const std::size_t chunk = threads > 1 || overlap ? kChunkBytes : out.write_size();
  auto sink = [&](const char* data, std::size_t size, unsigned long long n) {
    before_write();
    out.write(data, size);
    prog.add(n);
    return true;
  };
  const unsigned long long direct = unbounded ? ~0ULL - first : std::min(rows, ~0ULL - first);
  lister.list(first, direct, sink, threads, chunk, overlap, out.copies());
  if (!unbounded && direct == rows) return;
  lister.list_serial(first + direct, rows - direct, unbounded, sink, chunk);
}

// One file of the plan, continued after `kept` (checked before). The old
// bytes past it are cut only at the first write or the end, so a listing
// that cannot start (out of memory) leaves the file as it was.
void write_job(const job& j, const nmlist::resume_point& kept, const nmlist::listing& lister,
               const nmlist::options& opt, nmlist::progress& prog, bool unbounded) {
  const int fd = open(j.path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) throw nmlist::io_error{"cannot open " + j.path + ": " + std::strerror(errno)};
  nmlist::fd_writer out(fd, j.path);
  struct stat st {};
  // Only a regular file has old bytes to cut (a device or pipe has none).
  bool cut = fstat(fd, &st) == 0 && !S_ISREG(st.st_mode);
  auto cut_once = [&] {
    if (cut) return;
    cut = true;
    // No truncation where nothing is past the kept bytes: ext4 flushes a file
    // truncated and then written at its close (4 ms of a 45 ms listing here).
    const auto keep = static_cast<off_t>(kept.bytes);
    if ((st.st_size > keep && ftruncate(fd, keep) != 0) || lseek(fd, keep, SEEK_SET) < 0) {
      throw nmlist::io_error{"cannot truncate " + j.path + ": " + std::strerror(errno)};
    }
  };
  prog.add(kept.rows);
  // A compressed file that holds every row already is a whole stream.
  const bool complete = !opt.compress.empty() && kept.bytes > 0 && kept.rows == j.rows;
  if (!complete) list_into(out, lister, j.first + kept.rows, j.rows - kept.rows, unbounded, opt, prog, cut_once);
  cut_once();
  out.close();
}

#ifdef NMLIST_WITH_MPI
// Rank 0 writes everything to stdout in order; chunk c is built by rank c % size.
void stdout_across_ranks(const NM_CALC::text_lister& proto, unsigned long long first, unsigned long long rows,
                         const world& w, nmlist::fd_writer& out, nmlist::progress& prog, nmlist::frame_compressor* fc) {
  const std::size_t line = proto.max_line();
  const unsigned long long per = kChunkBytes / line > 0 ? kChunkBytes / line : 1;
  const unsigned long long chunks = rows == 0 ? 0 : (rows - 1) / per + 1;
  const std::size_t cap = static_cast<std::size_t>(per) * line;
  std::vector<char> buf(cap + NM_CALC::text_lister::slack);
  NM_CALC::text_lister lister = proto;
  std::vector<char> frame;
  std::vector<char> got_frame;
  auto build = [&](unsigned long long c, unsigned long long* n) {
    const unsigned long long from = first + c * per;
    const unsigned long long want = rows - c * per < per ? rows - c * per : per;
    *n = 0;
    const std::size_t size = lister.seek(from) ? lister.write(buf.data(), cap, want, n) : 0;
    if (fc == nullptr) return std::make_pair(static_cast<const char*>(buf.data()), size);
    fc->compress(buf.data(), size, &frame);  // each rank compresses the chunks it builds
    return std::make_pair(static_cast<const char*>(frame.data()), frame.size());
  };
  if (w.rank != 0) {
    for (unsigned long long c = static_cast<unsigned long long>(w.rank); c < chunks;
         c += static_cast<unsigned long long>(w.size)) {
      unsigned long long n = 0;
      const auto built = build(c, &n);
      MPI_Send(built.first, static_cast<int>(built.second), MPI_CHAR, 0, 0, MPI_COMM_WORLD);
    }
    return;
  }
  for (unsigned long long c = 0; c < chunks; ++c) {
    const int from = static_cast<int>(c % static_cast<unsigned long long>(w.size));
    std::pair<const char*, std::size_t> piece;
    unsigned long long n = 0;
    if (from == 0) {
      piece = build(c, &n);
    } else {
      // A frame's size is known only once it arrives.
      MPI_Status st;
      MPI_Probe(from, 0, MPI_COMM_WORLD, &st);
      int got = 0;
      MPI_Get_count(&st, MPI_CHAR, &got);
      got_frame.resize(static_cast<std::size_t>(got));
      MPI_Recv(got_frame.data(), got, MPI_CHAR, from, 0, MPI_COMM_WORLD, &st);
      piece = {got_frame.data(), got_frame.size()};
      n = c + 1 < chunks ? per : rows - c * per;
    }
    out.write(piece.first, piece.second);
    prog.add(n);
  }
}

// The products one after the other, each split into chunks over the ranks.
void stdout_across_ranks(const nmlist::listing& lst, unsigned long long first, unsigned long long rows, const world& w,
                         const nmlist::options& opt, nmlist::progress& prog) {
  nmlist::fd_writer out(STDOUT_FILENO, "standard output");
  std::unique_ptr<nmlist::frame_compressor> fc;
  if (!opt.compress.empty())
    fc = std::make_unique<nmlist::frame_compressor>(nmlist::codec_named(opt.compress), opt.level);
  for (const nmlist::listing::part& p : lst.parts()) {
    if (rows == 0) break;
    if (p.fits && first >= p.rows) {
      first -= p.rows;
      continue;
    }
    const unsigned long long here = p.fits && p.rows - first < rows ? p.rows - first : rows;
    stdout_across_ranks(p.lister, first, here, w, out, prog, fc.get());
    rows -= here;
    first = 0;
  }
  if (w.rank == 0) out.close();
}
#endif

// Bytes of rows [first, first + rows), or of every row from first on when
// unbounded: exact where the listing sizes them (rows below index 2^64 - 1),
// else at least as many (exact false).
nmlist::output_size listing_size(const nmlist::listing& lst, const std::string& separator, unsigned long long first,
                                 unsigned long long rows, bool unbounded) {
  nmlist::output_size out;
  if (!unbounded && rows <= ~0ULL - first) {
    out.bytes = lst.bytes(first, rows);
    return out;
  }
  nmlist::u128 left = unbounded ? lst.rows_wide() - first : rows;
  for (const nmlist::listing::part& p : lst.parts()) {
    if (left == 0) break;
    if (p.fits && first >= p.rows) {
      first -= p.rows;
      continue;
    }
    const nmlist::u128 here = p.fits && p.rows - first < left ? p.rows - first : left;
    bool exact = false;
    const nmlist::u128 line = nmlist::least_line(p.groups, separator, &exact);
    out.exact = out.exact && exact;
    out.bytes = here > (~nmlist::u128{0} - out.bytes) / line ? ~nmlist::u128{0} : out.bytes + here * line;
    left -= here;
    first = 0;
  }
  return out;
}

using nmlist::verdict;

// Everything a run does once every rank has agreed that it can.
struct plan {
  nmlist::options opt;
  nmlist::listing lister;
  unsigned long long first = 0;  // the first row selected
  unsigned long long rows = 0;   // rows selected (the limit when they reach past row 2^64 - 1)
  bool known = false;            // rows is exact: every row selected lies below index 2^64 - 1
  bool unbounded = false;        // every row from the first on, past 2^64 of them
  bool by_number = false;        // counted, sampled or listed by 128-bit row numbers (wide_modes.h)
  NM_CALC::row128 selected = 0;
  // The files of this process: its share of the rows, or parts [part_lo, part_hi).
  std::vector<job> jobs;
  unsigned long long parts = 0;
  unsigned long long part_lo = 0;
  unsigned long long part_hi = 0;
  std::size_t width = 0;
  unsigned long long mine = 0;
  nmlist::u128 bytes = 0;  // with --size
  // With --resume: what each existing file of this process keeps, by job or part number.
  std::vector<std::pair<unsigned long long, nmlist::resume_point>> kept;
  bool complete = false;  // with --resume: this process's files hold every row already
  // What this process is to write, for the free-space check (when `space_checked`).
  bool space_checked = false;
  nmlist::output_size out_size;
};

job part_job(const plan& p, unsigned long long part) {
  const unsigned long long lo = part * p.opt.split_lines;
  const unsigned long long n = p.rows - lo < p.opt.split_lines ? p.rows - lo : p.opt.split_lines;
  const std::string suffix = p.opt.compress.empty() ? "" : nmlist::codec_suffix(nmlist::codec_named(p.opt.compress));
  return {p.opt.output + "." + padded(part, p.width) + suffix, p.first + lo, n};
}

// Reads the @FILEs; in an MPI job rank 0 reads them for every rank.
nmlist::file_reader reader_for(const world& w) {
#ifdef NMLIST_WITH_MPI
  if (w.mpi && w.size > 1) return nmlist::rank0_reader(w.rank, w.size);
#else
  (void)w;
#endif
  return nmlist::read_file;
}

// Everything that can refuse the run, and nothing that writes.
void prepare(int argc, char** argv, const world& w, plan* p) {
  nmlist::options& opt = p->opt;
  std::string error;
  if (!nmlist::parse_args(argc, argv, &opt, &error, reader_for(w))) throw usage_error{error};
  if (opt.help || opt.version) return;
  const bool by_part = opt.part_count > 0;
  if (by_part && w.size > 1) throw usage_error{"--part runs as one process, not under mpirun"};
  std::vector<std::vector<NM_CALC::text_group>> products;
  std::string note;
  if (!nmlist::build_products(opt, &products, &error, &note)) throw usage_error{error};
  if (!note.empty() && w.rank == 0) std::fprintf(stderr, "nmlist: %s\n", note.c_str());
  // The 128-bit modes number the rows of one product; a mask of one length is one.
  const bool one_product = products.size() == 1 && !opt.has_start && !opt.has_stop && !opt.size && opt.compress.empty();
  if ((opt.has_sample || opt.has_shuffle) && !one_product) {
    throw usage_error{"--sample and --shuffle take one product: no -i, --start-at, --stop-at, --size or -z"};
  }
  if (one_product && opt.has_mask) {
    opt.groups = products[0];
    opt.group_args.clear();
    for (std::size_t g = 0; g < opt.groups.size(); ++g) {
      opt.group_args.push_back("position " + std::to_string(g + 1) + " of the mask");
    }
  }
  if (one_product && (opt.count || opt.has_sample || opt.has_shuffle || nmlist::needs_positions(opt))) {
    p->by_number = true;
    if (w.mpi && w.size > 1 && opt.has_sample) throw usage_error{"--sample runs as one process, not under mpirun"};
    try {
      nmlist::check_by_number(opt, w.rank, w.size, &p->selected);
      if (!opt.count && !opt.no_space_check) {
        p->out_size = nmlist::wide_output_size(opt, w.rank, w.size);
        p->space_checked = true;
      }
    } catch (const nmlist::wide_usage& e) {
      throw usage_error{e.message};
    }
    if (by_part) {
      const NM_CALC::row128 shares = opt.part_count;
      p->selected = share(p->selected, NM_CALC::row128{opt.part_index} + 1, shares) -
                    share(p->selected, NM_CALC::row128{opt.part_index}, shares);
    }
    return;
  }
  if (!p->lister.configure(std::move(products), opt.separator, &error)) throw usage_error{error};

  unsigned long long total = 0;
  const bool fits = p->lister.count(&total);
  p->first = opt.skip;
  if ((opt.skip_wide >> 64) != 0) {  // opt.skip holds no more than 64 bits
    const std::string skip = NM_CALC::row128_text(opt.skip_wide);
    if (fits) {
      throw usage_error{"option --skip " + skip + " is past the " + std::to_string(total) + " rows of the listing"};
    }
    throw usage_error{"option --skip " + skip +
                      " is past row 2^64 - 1, where a listing with -i, --stop-at, --size or -z cannot start"};
  }
  if (opt.has_start && !p->lister.find_row(opt.start_at, &p->first)) {
    throw usage_error{"--start-at '" + opt.start_at + "' is not a row of this listing"};
  }
  if (fits && p->first > total) {
    throw usage_error{"option --skip " + std::to_string(opt.skip) + " is past the " + std::to_string(total) +
                      " rows of the listing"};
  }
  // Past 64 bits the rows are counted in 128 (saturating past those).
  const nmlist::u128 all = fits ? total : p->lister.rows_wide();
  const nmlist::u128 left = all - p->first;
  if (opt.has_stop) {
    unsigned long long stop = 0;
    if (!p->lister.find_row(opt.stop_at, &stop)) {
      throw usage_error{"--stop-at '" + opt.stop_at + "' is not a row of this listing"};
    }
    if (stop < p->first) throw usage_error{"--stop-at '" + opt.stop_at + "' comes before the first row listed"};
    p->rows = stop - p->first == ~0ULL ? ~0ULL : stop - p->first + 1;  // 2^64 rows: as many as 64 bits reach
  } else if (opt.has_limit || left <= ~0ULL) {
    p->rows = static_cast<unsigned long long>(opt.has_limit && opt.limit < left ? opt.limit : left);
  } else {
    p->rows = ~0ULL;
    p->unbounded = true;
  }
  p->known = !p->unbounded;
  if (by_part) {
    if (p->unbounded || p->rows > ~0ULL - p->first) {
      throw usage_error{"the listing reaches past row 2^64 - 1: --part needs a --limit that ends it before"};
    }
    // --split-lines parts stay numbered in the whole listing: split below.
    if (opt.split_lines == 0) {
      const unsigned long long lo = share(p->rows, opt.part_index, opt.part_count);
      p->rows = share(p->rows, opt.part_index + 1, opt.part_count) - lo;
      p->first += lo;
    }
  }
  if (opt.size) {
    if (!p->known || p->rows > ~0ULL - p->first) {
      throw usage_error{"the size is counted for rows below index 2^64 - 1 (use a --limit that ends there)"};
    }
    p->bytes = p->lister.bytes(p->first, p->rows);
    return;
  }
  if (opt.count) {
    if (!p->known) throw usage_error{"the count does not fit in 64 bits (use --limit)"};
    return;
  }
  // Shares, parts, resume checks and compressed chunks need rows that can be
  // sought, below index 2^64 - 1; one process lists on past them in turn.
  const bool beyond = p->unbounded || p->rows > ~0ULL - p->first;
  if (beyond && (w.size > 1 || opt.split_lines > 0 || opt.resume || !opt.compress.empty())) {
    throw usage_error{std::string("the listing reaches past row 2^64 - 1: ") +
                      (opt.split_lines > 0    ? "--split-lines"
                       : opt.resume           ? "--resume"
                       : opt.compress.empty() ? "a listing across ranks"
                                              : "--compress") +
                      " needs a --limit that ends it before"};
  }
  if (opt.output.empty()) {
    if (w.rank == 0 && opt.compress.empty() && !opt.no_space_check) {
      p->out_size = listing_size(p->lister, opt.separator, p->first, p->rows, p->unbounded);
      p->space_checked = true;
    }
    return;
  }

  const unsigned long long size = static_cast<unsigned long long>(w.size);
  const unsigned long long rank = static_cast<unsigned long long>(w.rank);
  const std::size_t rank_width = std::to_string(size - 1).size();
  if (opt.split_lines > 0) {
    p->parts = p->rows == 0 ? 0 : (p->rows - 1) / opt.split_lines + 1;
    p->width = std::max<std::size_t>(2, std::to_string(p->parts > 0 ? p->parts - 1 : 0).size());
    const unsigned long long share_of = by_part ? opt.part_index : rank;
    const unsigned long long shares = by_part ? opt.part_count : size;
    p->part_lo = share(p->parts, share_of, shares);
    p->part_hi = share(p->parts, share_of + 1, shares);
    const unsigned long long end = p->part_hi == p->parts ? p->rows : p->part_hi * opt.split_lines;
    p->mine = end - p->part_lo * opt.split_lines;
  } else {
    const unsigned long long lo = share(p->rows, rank, size);
    const unsigned long long hi = share(p->rows, rank + 1, size);
    const std::string path = w.mpi ? opt.output + "." + padded(rank, rank_width) : opt.output;
    p->jobs.push_back({path, p->first + lo, hi - lo});
    p->mine = hi - lo;
  }
  nmlist::file_layout own;
  if (opt.split_lines > 0) {
    own = {true, p->parts, p->width,
           opt.compress.empty() ? "" : nmlist::codec_suffix(nmlist::codec_named(opt.compress))};
  } else if (w.mpi) {
    own = {true, size, rank_width, "", true};
  }
  if (opt.resume) {
    // Files of another run's layout would be left beside these: refused, not ignored.
    const nmlist::u128 found = nmlist::check_layout(opt.output, own);
    nmlist::progress shown(w.rank == 0 && !opt.quiet && isatty(STDERR_FILENO), p->mine, true,
                           "comparing " + opt.output + (own.numbered && !own.ranks ? ".*" : "") + ": ");
    shown.show();
    unsigned long long kept_rows = 0;
    auto check = [&](unsigned long long index, const job& j) {
      const nmlist::resume_point kept =
          opt.compress.empty() ? nmlist::check_resume(j.path, p->lister, j.first, j.rows, &shown)
                               : nmlist::check_compressed_resume(j.path, p->lister, j.first, j.rows,
                                                                 nmlist::codec_named(opt.compress), &shown);
      if (kept.bytes > 0) p->kept.emplace_back(index, kept);
      kept_rows += kept.rows;
    };
    if (opt.split_lines > 0) {
      // Parts past the last one there hold nothing to compare.
      for (unsigned long long part = p->part_lo; part < p->part_hi && part < found; ++part) {
        check(part, part_job(*p, part));
      }
    } else {
      try {
        check(0, p->jobs[0]);
      } catch (const nmlist::resume_refused& e) {
        if (own.ranks) throw nmlist::as_ranks_refusal(opt.output, own.count, e);
        throw;
      }
    }
    shown.finish();
    p->complete = kept_rows == p->mine && (p->mine > 0 || !p->kept.empty());
  }
  if (opt.compress.empty() && !opt.no_space_check) {
    const unsigned long long from = opt.split_lines > 0 ? p->first + p->part_lo * opt.split_lines : p->jobs[0].first;
    p->out_size = listing_size(p->lister, opt.separator, from, p->mine, opt.split_lines == 0 && p->unbounded);
    p->out_size.existing = opt.split_lines > 0 ? nmlist::layout_bytes(opt.output, own, p->part_lo, p->part_hi)
                                               : nmlist::layout_bytes(opt.output, own, rank, rank + 1);
    p->space_checked = true;
  }
}

// Refuses a listing larger than the free space of its target's file system:
// under mpirun the ranks' files together, as on one shared folder.
verdict space_verdict(const plan& p, const world& w) {
  nmlist::u128 need =
      p.space_checked && p.out_size.bytes > p.out_size.existing ? p.out_size.bytes - p.out_size.existing : 0;
  bool exact = !p.space_checked || p.out_size.exact;
#ifdef NMLIST_WITH_MPI
  if (w.mpi && w.size > 1) {
    const unsigned long long mine[3] = {static_cast<unsigned long long>(need >> 64),
                                        static_cast<unsigned long long>(need), exact ? 1ULL : 0ULL};
    std::vector<unsigned long long> all(3 * static_cast<std::size_t>(w.size));
    MPI_Allgather(mine, 3, MPI_UNSIGNED_LONG_LONG, all.data(), 3, MPI_UNSIGNED_LONG_LONG, MPI_COMM_WORLD);
    need = 0;
    for (std::size_t r = 0; r < all.size(); r += 3) {
      const nmlist::u128 n = static_cast<nmlist::u128>(all[r]) << 64 | all[r + 1];
      need = n > ~nmlist::u128{0} - need ? ~nmlist::u128{0} : need + n;
      exact = exact && all[r + 2] != 0;
    }
  }
#else
  (void)w;
#endif
  if (!p.space_checked || need == 0) return {};
  const std::string& path = p.opt.output;
  unsigned long long free = 0;
  bool known = false;
  std::string where;
  if (path.empty()) {
    // Standard output is checked only where it is a regular file (a redirection).
    struct stat st {};
    if (fstat(STDOUT_FILENO, &st) != 0 || !S_ISREG(st.st_mode)) return {};
    // Written from its offset on (its end when appending); the bytes past it are overwritten.
    const off_t at = (fcntl(STDOUT_FILENO, F_GETFL) & O_APPEND) != 0 ? st.st_size : lseek(STDOUT_FILENO, 0, SEEK_CUR);
    const nmlist::u128 held = at >= 0 && st.st_size > at ? static_cast<nmlist::u128>(st.st_size - at) : 0;
    if (need <= held) return {};
    need -= held;
    known = nmlist::free_bytes_of(STDOUT_FILENO, &free);
    where = "standard output's file system";
  } else {
    // A device or FIFO given as the file holds nothing.
    struct stat st {};
    if (stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) return {};
    const std::filesystem::path dir = std::filesystem::path(path).has_parent_path()
                                          ? std::filesystem::path(path).parent_path()
                                          : std::filesystem::path(".");
    known = nmlist::free_bytes_in(dir.string(), &free);
    where = "the file system of " + dir.string();
  }
  if (!known || need <= free) return {};
  return {2, std::string("the listing takes ") + (exact ? "" : "at least ") + nmlist::to_decimal(need) +
                 " bytes, more than the " + std::to_string(free) + " bytes free on " + where +
                 " (--no-space-check writes anyway)"};
}

// Whether every rank's flag is set.
bool all_ranks(const world& w, bool flag) {
#ifdef NMLIST_WITH_MPI
  if (w.mpi && w.size > 1) {
    int mine = flag ? 1 : 0;
    int all = 0;
    MPI_Allreduce(&mine, &all, 1, MPI_INT, MPI_MIN, MPI_COMM_WORLD);
    return all != 0;
  }
#else
  (void)w;
#endif
  return flag;
}

void execute(const plan& p, const world& w) {
  const nmlist::options& opt = p.opt;
  if (p.by_number) {
    if (opt.count) {
      if (w.rank == 0) {
        std::printf("%s\n", NM_CALC::row128_text(p.selected).c_str());
        if (std::fflush(stdout) != 0 || std::ferror(stdout)) throw nmlist::io_error{"write error on standard output"};
      }
    } else if (opt.has_sample) {
      nmlist::write_sample(opt);
    } else {
      nmlist::write_shuffled(opt, w.rank, w.size);
    }
    return;
  }
  if (opt.help || opt.version || opt.count || opt.size) {
    if (w.rank == 0) {
      if (opt.size) {
        std::printf("%llu lines\n%s bytes\n", p.rows, nmlist::to_decimal(p.bytes).c_str());
      } else if (opt.count) {
        std::printf("%llu\n", p.rows);
      } else {
        std::fputs(opt.help ? nmlist::usage_text : kVersion, stdout);
      }
      if (std::fflush(stdout) != 0 || std::ferror(stdout)) throw nmlist::io_error{"write error on standard output"};
    }
    return;
  }
  auto nothing_first = [] {};
  if (opt.output.empty()) {
    nmlist::progress prog(w.rank == 0 && !opt.quiet && isatty(STDERR_FILENO), p.rows, p.known);
#ifdef NMLIST_WITH_MPI
    if (w.mpi && w.size > 1) {
      stdout_across_ranks(p.lister, p.first, p.rows, w, opt, prog);
      prog.finish();
      return;
    }
#endif
    if (w.rank == 0) {
      nmlist::fd_writer out(STDOUT_FILENO, "standard output");
      list_into(out, p.lister, p.first, p.rows, p.unbounded, opt, prog, nothing_first);
      out.close();
    }
    prog.finish();
    return;
  }
  nmlist::progress prog(w.rank == 0 && !opt.quiet && isatty(STDERR_FILENO), p.mine, p.known);
  auto kept = p.kept.begin();
  auto kept_for = [&](unsigned long long index) {
    if (kept != p.kept.end() && kept->first == index) return (kept++)->second;
    return nmlist::resume_point{};
  };
  if (opt.split_lines > 0) {
    // Each part is a file of its own: with threads, parts are written side
    // by side, the threads shared among them, where one file's writes would
    // wait for its one copying thread.
    const unsigned long long parts = p.part_hi - p.part_lo;
    std::vector<nmlist::resume_point> keeps;
    for (unsigned long long part = p.part_lo; part < p.part_hi; ++part) keeps.push_back(kept_for(part));
    const int workers =
        static_cast<int>(std::min<unsigned long long>(static_cast<unsigned long long>(opt.threads), parts));
    nmlist::options each = opt;
    each.threads = std::max(1, opt.threads / std::max(1, workers));
    std::atomic<unsigned long long> next{0};
    std::mutex shared;
    std::exception_ptr failed;
    auto work = [&] {
      nmlist::progress own(false, 0, false);
      for (unsigned long long i; (i = next++) < parts;) {
        const job j = part_job(p, p.part_lo + i);
        try {
          write_job(j, keeps[i], p.lister, workers > 1 ? each : opt, workers > 1 ? own : prog, false);
        } catch (...) {
          const std::lock_guard<std::mutex> hold(shared);
          if (!failed) failed = std::current_exception();
          next = parts;
          return;
        }
        if (workers > 1) {
          const std::lock_guard<std::mutex> hold(shared);
          prog.add(j.rows);
        }
      }
    };
    std::vector<std::thread> crew;
    for (int t = 1; t < workers; ++t) crew.emplace_back(work);
    work();
    for (std::thread& t : crew) t.join();
    if (failed) std::rethrow_exception(failed);
  } else {
    write_job(p.jobs[0], kept_for(0), p.lister, opt, prog, p.unbounded);
  }
  prog.finish();
  if (opt.resume && all_ranks(w, p.complete) && w.rank == 0 && !opt.quiet && isatty(STDERR_FILENO)) {
    std::fprintf(stderr, "nmlist: %s%s already complete\n", opt.output.c_str(),
                 opt.split_lines > 0 || w.mpi ? ".* were" : " was");
  }
}

// In an MPI job every rank learns the verdict of the lowest rank that refused,
// so that all of them stop, or none.
verdict agree(const world& w, verdict v) {
#ifdef NMLIST_WITH_MPI
  if (w.mpi && w.size > 1) return nmlist::agree(w.rank, w.size, std::move(v));
#else
  (void)w;
#endif
  return v;
}

int run(int argc, char** argv, const world& w) {
  plan p;
  verdict v;
  bool settled = false;  // the ranks agreed already
  try {
    prepare(argc, argv, w, &p);
  } catch (const nmlist::settled& e) {
    v = e.v;
    settled = true;
  } catch (const usage_error& e) {
    v = {2, e.message};
  } catch (const nmlist::resume_refused& e) {
    v = {2, e.message};
  } catch (const nmlist::io_error& e) {
    v = {1, e.message};
  } catch (const std::bad_alloc&) {
    v = {1, w.size > 1 ? "out of memory on rank " + std::to_string(w.rank) : "out of memory"};
  }
  if (!settled) v = agree(w, std::move(v));
  if (v.status == 0) v = agree(w, space_verdict(p, w));
  if (v.status != 0) {
    if (w.rank == 0) std::fprintf(stderr, "nmlist: %s\n", nmlist::one_line(v.message).c_str());
    return v.status;
  }
  execute(p, w);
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
  std::string failed;
  try {
    rc = run(argc, argv, w);
  } catch (const nmlist::io_error& e) {
    failed = e.message;
  } catch (const std::bad_alloc&) {
    failed = "out of memory";
  } catch (const std::exception& e) {
    failed = e.what();
  }
  if (!failed.empty()) {
    std::fprintf(stderr, "nmlist: %s\n", nmlist::one_line(failed).c_str());
    rc = 1;
  }
#ifdef NMLIST_WITH_MPI
  if (w.mpi) {
    // A rank that fails once writing has begun takes the job down; recovery is --resume.
    if (!failed.empty()) MPI_Abort(MPI_COMM_WORLD, rc);
    MPI_Finalize();
  }
#endif
  return rc;
}
