// What of an existing file --resume may keep: the file must be the listing's
// own bytes, checked in full, up to its last complete row.
#ifndef NMLIST_RESUME_H
#define NMLIST_RESUME_H

#include <algorithm>
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "listing.h"

namespace nmlist {

class progress;
class fd_writer;

// A file that is not a prefix of the rows it is to get; exit status 2.
struct resume_refused {
  std::string message;
};

struct resume_point {
  unsigned long long rows = 0;   // complete rows kept
  unsigned long long bytes = 0;  // their bytes; anything after them is written again
};

// The file --resume is to check, open for reading and closed with the
// object; fd is -1 when there is nothing to keep (no such file, or a device
// or pipe, which must not be waited on). Throws io_error.
class resume_file {
 public:
  explicit resume_file(const std::string& path);
  ~resume_file();
  resume_file(const resume_file&) = delete;
  resume_file& operator=(const resume_file&) = delete;
  int fd = -1;
};

// How far rows [first, first + rows) match the bytes read(buf, size) gives in
// turn (fewer only at the end): the bytes and rows of the chunks that match
// whole, and where the first chunk that does not stopped matching.
struct listing_match {
  unsigned long long at = 0;
  unsigned long long row = 0;
  bool stopped = false;          // a chunk differed or the file ended inside one
  bool differs = false;          // a byte differed (not only the end of the file)
  unsigned long long where = 0;  // the first differing byte, or the end of the file
};
// on_chunk(at, row) is called as each chunk begins. One thread: the compare
// takes the chunks in turn, and with more threads handing them over cost more
// than building them (100 MB: 0.1 s on one, 0.5 s on eight).
template <class Source, class Read, class OnChunk>
listing_match match_listing(const Source& lister, u128 first, u128 rows, std::size_t chunk_bytes, Read&& read,
                            OnChunk&& on_chunk) {
  listing_match r;
  std::vector<char> file;
  lister.list(
      first, rows,
      [&](const char* data, std::size_t size, unsigned long long n) {
        on_chunk(r.at, r.row);
        if (file.size() < size) file.resize(size);
        const std::size_t got = read(file.data(), size);
        const auto same = static_cast<std::size_t>(std::mismatch(data, data + got, file.data()).first - data);
        if (same < got || got < size) {
          r.stopped = true;
          r.differs = same < got;
          r.where = r.at + same;
          return false;
        }
        r.at += size;
        r.row += n;
        return true;
      },
      1, chunk_bytes, false, false);
  return r;
}

// Up to size bytes of fd at offset at; fewer only at the end of the file. Throws io_error.
std::size_t read_at(int fd, const std::string& path, char* buf, std::size_t size, unsigned long long at);
void add_shown(progress* shown, unsigned long long rows);

// Compares path against rows [first, first + rows) as source lists them
// (list and each_line, as listing's) and returns what may be kept; a missing
// file keeps nothing. Throws resume_refused naming the first byte that
// differs, or io_error. Reads the file only; the rows compared go to shown.
template <class Source>
resume_point check_rows(const std::string& path, const Source& source, u128 first, u128 rows, progress* shown) {
  const resume_file file(path);
  const int fd = file.fd;
  if (fd < 0) return {};
  // The rows are compared chunk by chunk; the chunk where the file ends or
  // differs is then walked row by row to find the row that byte falls in.
  unsigned long long offset = 0;
  const listing_match m = match_listing(
      source, first, rows, std::size_t{1} << 20,
      [&](char* buf, std::size_t size) {
        const std::size_t got = read_at(fd, path, buf, size, offset);
        offset += got;
        return got;
      },
      [&, last = 0ULL](unsigned long long, unsigned long long row) mutable {
        add_shown(shown, row - last);
        last = row;
      });
  unsigned long long at = m.at;
  unsigned long long row = m.row;
  if (!m.stopped) {
    char extra = 0;
    if (read_at(fd, path, &extra, 1, at) == 1) {
      throw resume_refused{path + " holds more than the " + to_decimal(rows) + " rows it is to get (byte " +
                           std::to_string(at) + " on): not this listing"};
    }
    return {row, at};
  }
  if (row < rows) {
    source.each_line(first + row, [&](std::size_t len) {
      if (at + len > m.where) return false;
      at += len;
      ++row;
      return true;
    });
  }
  if (m.differs) {
    throw resume_refused{path + " differs from this listing at byte " + std::to_string(m.where) + ", in row " +
                         to_decimal(first + row) + ": not this listing"};
  }
  return {row, at};
}
resume_point check_resume(const std::string& path, const listing& lister, u128 first, u128 rows,
                          progress* shown = nullptr);

// Writes path on from the kept bytes (checked before): list(out, cut)
// writes the rows after them and calls cut ahead of its first write, where
// the old bytes past them go, so that a listing that cannot start (out of
// memory) leaves the file as it was. Throws io_error.
void continue_file(const std::string& path, const resume_point& kept,
                   const std::function<void(fd_writer& out, const std::function<void()>& cut)>& list);

// The files of one run's layout: base itself, or `count` numbered files
// base.NN (NN zero-padded to width) with suffix after the digits: the parts
// of --split-lines (.gz/.zst when compressed) or the ranks' files.
struct file_layout {
  bool numbered = false;
  u128 count = 0;
  std::size_t width = 0;
  std::string suffix;
  bool ranks = false;  // the numbered files are the ranks' (mpirun without --split-lines)
};
// With --resume: refuses (resume_refused) when base's directory holds files
// of another layout (base itself, or base.DIGITS with or without .gz/.zst),
// or numbered files past this run's own, naming what it found (rank files
// of another rank count as such); a resume
// would leave them beside a second listing. Reads the directory only.
// Returns one past the highest numbered file of this layout found (0: none).
u128 check_layout(const std::string& base, const file_layout& own);

// A refusal of a rank's file (with `ranks` ranks) said as what it is when
// base's numbered files are those of another rank count.
resume_refused as_ranks_refusal(const std::string& base, u128 ranks, const resume_refused& e);

// The bytes the files of own's layout hold now: base itself, or the
// numbered files from lo to before hi. Reads the directory only.
u128 layout_bytes(const std::string& base, const file_layout& own, u128 lo, u128 hi);

}  // namespace nmlist

#endif  // NMLIST_RESUME_H
