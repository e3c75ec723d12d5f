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
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "args.h"
#include "compress.h"
#include "listing.h"
#include "nmcalc/text.h"
#include "nmcalc/threads.h"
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

using nmlist::u128;

struct job {
  std::string path;
  u128 first = 0;
  u128 rows = 0;
};

using nmlist::share;

// Rows [first, first + rows); before_write runs ahead of the first write.
template <class BeforeWrite>
void list_into(nmlist::fd_writer& out, const nmlist::listing& lister, u128 first, u128 rows, const nmlist::options& opt,
               nmlist::progress& prog, BeforeWrite&& before_write) {
  const int threads = opt.threads;
  if (!opt.compress.empty()) {
    // Refused before when the rows reach past index 2^64 - 1.
    nmlist::list_compressed(out, lister, static_cast<unsigned long long>(first), static_cast<unsigned long long>(rows),
                            threads, nmlist::codec_named(opt.compress), opt.level, before_write,
                            [&](unsigned long long n) { prog.add(n); });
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
  lister.list(first, rows, sink, threads, chunk, overlap, out.copies());
}

// One file of the plan, continued after `kept` (checked before). The old
// bytes past it are cut only at the first write or the end, so a listing
// that cannot start (out of memory) leaves the file as it was.
void write_job(const job& j, const nmlist::resume_point& kept, const nmlist::listing& lister,
               const nmlist::options& opt, nmlist::progress& prog) {
  prog.add(kept.rows);
  // A compressed file that holds every row already is a whole stream.
  const bool complete = !opt.compress.empty() && kept.bytes > 0 && kept.rows == j.rows;
  nmlist::continue_file(j.path, kept, [&](nmlist::fd_writer& out, const std::function<void()>& cut) {
    if (!complete) list_into(out, lister, j.first + kept.rows, j.rows - kept.rows, opt, prog, cut);
  });
}

#ifdef NMLIST_WITH_MPI
// Rank 0 writes everything to stdout in order; chunk c is built by rank c % size.
void stdout_across_ranks(const NM_CALC::text_lister& proto, u128 first, u128 rows, const world& w,
                         nmlist::fd_writer& out, nmlist::progress& prog, nmlist::frame_compressor* fc) {
  const std::size_t line = proto.max_line();
  const unsigned long long per = kChunkBytes / line > 0 ? kChunkBytes / line : 1;
  const u128 chunks = rows == 0 ? 0 : (rows - 1) / per + 1;
  const std::size_t cap = static_cast<std::size_t>(per) * line;
  std::vector<char> buf(cap + NM_CALC::text_lister::slack);
  NM_CALC::text_lister lister = proto;
  std::vector<char> frame;
  std::vector<char> got_frame;
  auto build = [&](u128 c, unsigned long long* n) {
    const u128 from = first + c * per;
    const unsigned long long want = rows - c * per < per ? static_cast<unsigned long long>(rows - c * per) : per;
    *n = 0;
    const std::size_t size = lister.seek128(from) ? lister.write(buf.data(), cap, want, n) : 0;
    if (fc == nullptr) return std::make_pair(static_cast<const char*>(buf.data()), size);
    fc->compress(buf.data(), size, &frame);  // each rank compresses the chunks it builds
    return std::make_pair(static_cast<const char*>(frame.data()), frame.size());
  };
  if (w.rank != 0) {
    for (u128 c = static_cast<u128>(w.rank); c < chunks; c += static_cast<u128>(w.size)) {
      unsigned long long n = 0;
      const auto built = build(c, &n);
      MPI_Send(built.first, static_cast<int>(built.second), MPI_CHAR, 0, 0, MPI_COMM_WORLD);
    }
    return;
  }
  for (u128 c = 0; c < chunks; ++c) {
    const int from = static_cast<int>(c % static_cast<u128>(w.size));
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
      n = c + 1 < chunks ? per : static_cast<unsigned long long>(rows - c * per);
    }
    out.write(piece.first, piece.second);
    prog.add(n);
  }
}

// The products one after the other, each split into chunks over the ranks.
void stdout_across_ranks(const nmlist::listing& lst, u128 first, u128 rows, const world& w, const nmlist::options& opt,
                         nmlist::progress& prog) {
  nmlist::fd_writer out(STDOUT_FILENO, "standard output");
  std::unique_ptr<nmlist::frame_compressor> fc;
  if (!opt.compress.empty())
    fc = std::make_unique<nmlist::frame_compressor>(nmlist::codec_named(opt.compress), opt.level);
  for (std::size_t i = 0; i < lst.parts().size(); ++i) {
    const nmlist::listing::part& p = lst.parts()[i];
    if (rows == 0) break;
    if (p.fits && first >= p.rows) {
      first -= p.rows;
      continue;
    }
    const u128 here = p.fits && p.rows - first < rows ? p.rows - first : rows;
    stdout_across_ranks(*lst.lister(i), first, here, w, out, prog, fc.get());
    rows -= here;
    first = 0;
  }
  if (w.rank == 0) out.close();
}
#endif

// Bytes of rows [first, first + rows), exact (2^128 - 1 stands for more).
nmlist::output_size listing_size(const nmlist::listing& lst, u128 first, u128 rows) {
  nmlist::output_size out;
  out.bytes = lst.bytes(first, rows);
  return out;
}

using nmlist::verdict;

// Everything a run does once every rank has agreed that it can.
struct plan {
  nmlist::options opt;
  nmlist::listing lister;
  u128 first = 0;          // the first row selected
  u128 rows = 0;           // rows selected (2^128 - 1 for every row on, when they are more)
  bool known = false;      // rows is exact
  bool by_number = false;  // counted, sampled or listed by 128-bit row numbers (wide_modes.h)
  NM_CALC::row128 selected = 0;
  // The files of this process: its share of the rows, or parts [part_lo, part_hi).
  std::vector<job> jobs;
  u128 parts = 0;
  u128 part_lo = 0;
  u128 part_hi = 0;
  std::size_t width = 0;
  u128 mine = 0;
  u128 bytes = 0;  // with --size
  // With --resume: what each existing file of this process keeps, by job or part number.
  std::vector<std::pair<u128, nmlist::resume_point>> kept;
  bool complete = false;  // with --resume: this process's files hold every row already
  // What this process is to write, for the free-space check (when `space_checked`).
  bool space_checked = false;
  nmlist::output_size out_size;
  std::shared_ptr<const nmlist::constrained_plan> constrained;  // with constraints: the whole run
};

job part_job(const plan& p, u128 part) {
  const u128 lo = part * p.opt.split_lines;
  const u128 n = p.rows - lo < p.opt.split_lines ? p.rows - lo : p.opt.split_lines;
  const std::string suffix = p.opt.compress.empty() ? "" : nmlist::codec_suffix(nmlist::codec_named(p.opt.compress));
  return {nmlist::numbered(p.opt.output, part, p.width) + suffix, p.first + lo, n};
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
  if (!opt.mask_lines.empty() && opt.count && !opt.has_start && !opt.has_stop) {
    // A mask file's count is a sum of products: no line needs to be listed.
    NM_CALC::row128 all = 0;
    if (!nmlist::mask_file_rows(opt, &all, &error)) throw usage_error{error};
    const NM_CALC::row128 left = opt.skip_wide < all ? all - opt.skip_wide : 0;
    if (opt.skip_wide > all)
      throw usage_error{"option --skip " + NM_CALC::row128_text(opt.skip_wide) + " is past the rows"};
    p->selected = opt.has_limit && opt.limit_wide < left ? opt.limit_wide : left;
    const NM_CALC::row128 k = opt.part_index;
    const NM_CALC::row128 n = opt.part_count;
    if (by_part) p->selected = share(p->selected, k + 1, n) - share(p->selected, k, n);
    p->by_number = true;
    return;
  }
  // A mask file of several products: each line's texts are made when it is listed.
  const bool several = nmlist::mask_product_count(opt) > 1;
  const bool made = !opt.mask_lines.empty() && !opt.constraints.any() && several;
  std::vector<std::vector<NM_CALC::text_group>> products;
  std::string note;
  if (!made && !nmlist::build_products(opt, &products, &error, &note)) throw usage_error{error};
  if (!note.empty() && w.rank == 0) std::fprintf(stderr, "nmlist: %s\n", note.c_str());
  // The 128-bit modes number the rows of one product; a mask of one length is one.
  const bool by_rows = !opt.has_start && !opt.has_stop && !opt.size && opt.compress.empty();
  const bool one_product = products.size() == 1 && by_rows;
  // Several products (a mask file's lines, a mask's lengths) are sampled and shuffled across them.
  const bool across = (opt.has_sample || opt.has_shuffle) && several && by_rows && !opt.constraints.any();
  if ((opt.has_sample || opt.has_shuffle) && !one_product && !across) {
    throw usage_error{"--sample and --shuffle take no --start-at, --stop-at, --size or -z"};
  }
  if (opt.constraints.any()) {
    try {
      p->constrained = nmlist::plan_constrained(opt, products, w.rank, w.size);
      if (!opt.no_space_check) {
        p->space_checked = nmlist::constrained_output_size(*p->constrained, w.rank, &p->out_size);
      }
    } catch (const nmlist::wide_usage& e) {
      throw usage_error{e.message};
    }
    return;
  }
  if (one_product && opt.has_mask) {
    // Groups beside the mask keep their own names; the mask's positions are named by place.
    const std::size_t before = std::min(opt.mask_at, opt.group_args.size());
    const std::size_t positions = products[0].size() - opt.groups.size();
    std::vector<std::string> labels(opt.group_args.begin(), opt.group_args.begin() + static_cast<long>(before));
    for (std::size_t g = 0; g < positions; ++g) labels.push_back("position " + std::to_string(g + 1) + " of the mask");
    labels.insert(labels.end(), opt.group_args.begin() + static_cast<long>(before), opt.group_args.end());
    opt.group_args = std::move(labels);
    opt.groups = products[0];
  }
  if (across || (one_product && (opt.count || opt.has_sample || opt.has_shuffle || nmlist::needs_positions(opt)))) {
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
  if (made) {
    std::vector<nmlist::listing::part> parts;
    if (!nmlist::mask_file_parts(opt, &parts, &error)) throw usage_error{error};
    nmlist::listing first;  // the groups beside the mask, as the lister takes them
    if (!first.configure({parts[0].make()}, opt.separator, &error)) throw usage_error{error};
    p->lister.configure_made(std::move(parts), opt.separator);
  } else if (!p->lister.configure(std::move(products), opt.separator, &error)) {
    throw usage_error{error};
  }

  u128 total = 0;
  const bool fits = p->lister.count(&total);
  p->first = opt.skip_wide;
  if (opt.has_start && !p->lister.find_row(opt.start_at, &p->first)) {
    throw usage_error{"--start-at '" + opt.start_at + "' is not a row of this listing"};
  }
  if (fits && p->first > total) {
    throw usage_error{"option --skip " + nmlist::to_decimal(opt.skip_wide) + " is past the " +
                      nmlist::to_decimal(total) + " rows of the listing"};
  }
  // Past 128 bits the rows are counted to 2^128 - 1, which stands for more.
  const u128 left = (fits ? total : ~u128{0}) - p->first;
  p->known = fits || opt.has_stop || opt.has_limit;  // past 128 bits a limit is below the rows left
  if (opt.has_stop) {
    u128 stop = 0;
    if (!p->lister.find_row(opt.stop_at, &stop)) {
      throw usage_error{"--stop-at '" + opt.stop_at + "' is not a row of this listing"};
    }
    if (stop < p->first) throw usage_error{"--stop-at '" + opt.stop_at + "' comes before the first row listed"};
    p->rows = stop - p->first + 1;  // find_row leaves 2^128 - 1 unnamed
  } else {
    p->rows = opt.has_limit && opt.limit_wide < left ? opt.limit_wide : left;
  }
  // Shares, parts and resume checks need the rows counted.
  if (!p->known && (by_part || w.size > 1 || opt.split_lines > 0 || opt.resume || opt.size || opt.count)) {
    throw usage_error{std::string("the listing holds more than 2^128 - 1 rows: ") +
                      (opt.size              ? "--size"
                       : opt.count           ? "--count"
                       : by_part             ? "--part"
                       : opt.split_lines > 0 ? "--split-lines"
                       : opt.resume          ? "--resume"
                                             : "a listing across ranks") +
                      " needs a --limit"};
  }
  if (by_part && opt.split_lines == 0) {  // --split-lines parts stay numbered in the whole listing: split below
    const u128 lo = share(p->rows, u128{opt.part_index}, u128{opt.part_count});
    p->rows = share(p->rows, u128{opt.part_index} + 1, u128{opt.part_count}) - lo;
    p->first += lo;
  }
  if (opt.size) {
    p->bytes = p->lister.bytes(p->first, p->rows);
    if (p->bytes == ~u128{0}) throw usage_error{"the size passes 2^128 - 1 bytes (use a --limit)"};
    return;
  }
  if (opt.count) return;
  // Compressed chunks are numbered in 64 bits.
  if (!opt.compress.empty() && (!p->known || p->first + p->rows > ~0ULL)) {
    throw usage_error{"the listing reaches past row 2^64 - 1: --compress needs a --limit that ends it before"};
  }
  if (opt.output.empty()) {
    if (w.rank == 0 && opt.compress.empty() && !opt.no_space_check) {
      p->out_size = listing_size(p->lister, p->first, p->rows);
      p->space_checked = true;
    }
    return;
  }

  const u128 size = static_cast<u128>(w.size);
  const u128 rank = static_cast<u128>(w.rank);
  const std::size_t rank_width = std::to_string(w.size - 1).size();
  // --part without --split-lines shared the rows above, as one process.
  const bool part_files = by_part && opt.split_lines > 0;
  const nmlist::file_share mine = nmlist::share_files(p->rows, opt.split_lines, part_files ? opt.part_index : rank,
                                                      part_files ? opt.part_count : size);
  p->mine = mine.rows;
  if (opt.split_lines > 0) {
    p->parts = mine.files;
    p->width = mine.width;
    p->part_lo = mine.lo;
    p->part_hi = mine.hi;
  } else {
    const std::string path = w.mpi ? nmlist::numbered(opt.output, rank, rank_width) : opt.output;
    p->jobs.push_back({path, p->first + mine.lo, mine.rows});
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
    const u128 found = nmlist::check_layout(opt.output, own);
    nmlist::progress shown(w.rank == 0 && !opt.quiet && isatty(STDERR_FILENO), static_cast<unsigned long long>(p->mine),
                           (p->mine >> 64) == 0,
                           "comparing " + opt.output + (own.numbered && !own.ranks ? ".*" : "") + ": ");
    shown.show();
    u128 kept_rows = 0;
    auto check = [&](u128 index, const job& j) {
      const nmlist::resume_point kept =
          opt.compress.empty()
              ? nmlist::check_resume(j.path, p->lister, j.first, j.rows, &shown)
              : nmlist::check_compressed_resume(j.path, p->lister, static_cast<unsigned long long>(j.first),
                                                static_cast<unsigned long long>(j.rows),
                                                nmlist::codec_named(opt.compress), &shown);
      if (kept.bytes > 0) p->kept.emplace_back(index, kept);
      kept_rows += kept.rows;
    };
    if (opt.split_lines > 0) {
      // Parts past the last one there hold nothing to compare.
      for (u128 part = p->part_lo; part < p->part_hi && part < found; ++part) check(part, part_job(*p, part));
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
    const u128 from = opt.split_lines > 0 ? p->first + p->part_lo * opt.split_lines : p->jobs[0].first;
    p->out_size = listing_size(p->lister, from, p->mine);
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
  if (p.constrained) return nmlist::run_constrained(*p.constrained, w.rank, w.size);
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
        std::printf("%s lines\n%s bytes\n", nmlist::to_decimal(p.rows).c_str(), nmlist::to_decimal(p.bytes).c_str());
      } else if (opt.count) {
        std::printf("%s\n", nmlist::to_decimal(p.rows).c_str());
      } else {
        std::fputs(opt.help ? nmlist::usage_text : kVersion, stdout);
      }
      if (std::fflush(stdout) != 0 || std::ferror(stdout)) throw nmlist::io_error{"write error on standard output"};
    }
    return;
  }
  auto nothing_first = [] {};
  if (opt.output.empty()) {
    nmlist::progress prog(w.rank == 0 && !opt.quiet && isatty(STDERR_FILENO), static_cast<unsigned long long>(p.rows),
                          p.known && (p.rows >> 64) == 0);
#ifdef NMLIST_WITH_MPI
    if (w.mpi && w.size > 1) {
      stdout_across_ranks(p.lister, p.first, p.rows, w, opt, prog);
      prog.finish();
      return;
    }
#endif
    if (w.rank == 0) {
      nmlist::fd_writer out(STDOUT_FILENO, "standard output");
      list_into(out, p.lister, p.first, p.rows, opt, prog, nothing_first);
      out.close();
    }
    prog.finish();
    return;
  }
  nmlist::progress prog(w.rank == 0 && !opt.quiet && isatty(STDERR_FILENO), static_cast<unsigned long long>(p.mine),
                        p.known && (p.mine >> 64) == 0);
  auto kept = p.kept.begin();
  auto kept_for = [&](u128 index) {
    if (kept != p.kept.end() && kept->first == index) return (kept++)->second;
    return nmlist::resume_point{};
  };
  if (opt.split_lines > 0) {
    // Each part is a file of its own: with threads, parts are written side
    // by side, the threads shared among them, where one file's writes would
    // wait for its one copying thread.
    const auto parts = static_cast<unsigned long long>(p.part_hi - p.part_lo);
    std::vector<nmlist::resume_point> keeps;
    keeps.reserve(parts);
    for (u128 part = p.part_lo; part < p.part_hi; ++part) keeps.push_back(kept_for(part));
    const int workers = static_cast<int>(
        std::min<unsigned long long>(static_cast<unsigned long long>(std::max(1, opt.threads)), parts));
    nmlist::options each = opt;
    each.threads = std::max(1, opt.threads / std::max(1, workers));
    std::atomic<unsigned long long> next{0};
    std::mutex shared;
    std::exception_ptr failed;
    auto work = [&](int) {
      nmlist::progress own(false, 0, false);
      for (unsigned long long i; (i = next++) < parts;) {
        const job j = part_job(p, p.part_lo + i);
        try {
          write_job(j, keeps[i], p.lister, workers > 1 ? each : opt, workers > 1 ? own : prog);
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
    NM_CALC::sched::run(workers, work);
    if (failed) std::rethrow_exception(failed);
  } else {
    write_job(p.jobs[0], kept_for(0), p.lister, opt, prog);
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
#ifdef NMLIST_MPI_PROGRAM
  // A rank of an MPI job: the MPI build lists its share.
  if (nmlist::launched_by_mpi()) {
    std::fprintf(stderr, "nmlist: %s\n", nmlist::run_beside(NMLIST_MPI_PROGRAM, argv).c_str());
    return 1;
  }
#endif
#ifdef NMLIST_WITH_MPI
  // Started by an MPI launcher, not on its own: a plain run needs no MPI runtime.
  if (nmlist::launched_by_mpi()) {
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
