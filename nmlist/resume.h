// What of an existing file --resume may keep: the file must be the listing's
// own bytes, checked in full, up to its last complete row.
#ifndef NMLIST_RESUME_H
#define NMLIST_RESUME_H

#include <algorithm>
#include <cstddef>
#include <string>
#include <vector>

#include "listing.h"

namespace nmlist {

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
template <class Read, class OnChunk>
listing_match match_listing(const listing& lister, unsigned long long first, unsigned long long rows,
                            std::size_t chunk_bytes, Read&& read, OnChunk&& on_chunk) {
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

// Compares path against rows [first, first + rows) as lister lists them and
// returns what may be kept; a missing file keeps nothing. Throws
// resume_refused naming the first byte that differs, or io_error. Reads the
// file only.
resume_point check_resume(const std::string& path, const listing& lister, unsigned long long first,
                          unsigned long long rows);

// The numbered files base.DIGITS (with suffix after the digits) in base's directory that are not among the
// `count` names base.NN (NN zero-padded to width) of this run: the first one
// found, or "" when there is none.
std::string stray_part(const std::string& base, unsigned long long count, std::size_t width,
                       const std::string& suffix = "");

}  // namespace nmlist

#endif  // NMLIST_RESUME_H
