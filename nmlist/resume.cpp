/*
 * Finds how much of an existing file is a correct start of a listing, and looks for numbered files
 * that do not belong to a run. check_resume opens the file through resume_file, lets match_listing
 * compare it chunk by chunk with bytes from read_at, and then walks the chunk where that stopped,
 * so that the result ends on a row boundary. Nothing here changes a file: a mismatch or surplus is
 * thrown as resume_refused, a failed open or read as io_error.
 */
#include "resume.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <vector>

#include "output.h"

namespace nmlist {

namespace {

constexpr std::size_t kChunkBytes = std::size_t{1} << 20;

// Reads up to size bytes at offset at; fewer only at the end of the file.
std::size_t read_at(int fd, const std::string& path, char* buf, std::size_t size, unsigned long long at) {
  // pread may give fewer bytes than asked, so the loop runs until the buffer is full or 0 marks
  // the end. Callers can then take a short count as the end of the file.
  std::size_t got = 0;
  while (got < size) {
    const ssize_t n = pread(fd, buf + got, size - got, static_cast<off_t>(at + got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw io_error{"cannot read " + path + ": " + std::strerror(errno)};
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  return got;
}

}  // namespace

resume_file::resume_file(const std::string& path) {
  // Non-blocking: a FIFO given as the file must not wait here for a writer.
  fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    if (errno == ENOENT) return;
    throw io_error{"cannot open " + path + ": " + std::strerror(errno)};
  }
  struct stat st {};
  if (fstat(fd, &st) != 0) {
    // The destructor does not run when the constructor throws, so fd is closed by hand, and errno
    // is saved first because close may change it.
    const int e = errno;
    ::close(fd);
    throw io_error{"cannot read " + path + ": " + std::strerror(e)};
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    fd = -1;
  }
}

resume_file::~resume_file() {
  if (fd >= 0) ::close(fd);
}

resume_point check_resume(const std::string& path, const listing& lister, unsigned long long first,
                          unsigned long long rows) {
  const resume_file file(path);
  const int fd = file.fd;
  if (fd < 0) return {};
  // The listing is compared chunk by chunk; the chunk where the file ends or
  // differs is then walked row by row to find the row that byte falls in.
  unsigned long long offset = 0;
  const listing_match m = match_listing(
      lister, first, rows, kChunkBytes,
      [&](char* buf, std::size_t size) {
        const std::size_t got = read_at(fd, path, buf, size, offset);
        offset += got;
        return got;
      },
      [](unsigned long long, unsigned long long) {});
  unsigned long long at = m.at;
  unsigned long long row = m.row;
  const bool stopped = m.stopped;
  const bool differs = m.differs;
  const unsigned long long where = m.where;
  // All rows matched, so what is left to rule out is a byte after the last one.
  if (!stopped) {
    char extra = 0;
    if (read_at(fd, path, &extra, 1, at) == 1) {
      throw resume_refused{path + " holds more than the " + std::to_string(rows) + " rows it is to get (byte " +
                           std::to_string(at) + " on): not this listing"};
    }
    return {row, at};
  }
  if (row < rows) {
    // at starts at the first row of the stopped chunk. With rows of 6 bytes, at = 0 and where =
    // 15, the rows ending at 6 and 12 are kept and the one ending at 18 stops the walk. A row
    // ending exactly at where is complete and is kept.
    lister.each_line(first + row, [&](std::size_t len) {
      if (at + len > where) return false;
      at += len;
      ++row;
      return true;
    });
  }
  if (differs) {
    throw resume_refused{path + " differs from this listing at byte " + std::to_string(where) + ", in row " +
                         std::to_string(first + row) + ": not this listing"};
  }
  return {row, at};
}

std::string stray_part(const std::string& base, unsigned long long count, std::size_t width,
                       const std::string& suffix) {
  namespace fs = std::filesystem;
  const fs::path p(base);
  const fs::path dir = p.has_parent_path() ? p.parent_path() : fs::path(".");
  const std::string prefix = p.filename().string() + ".";
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  // A directory that cannot be read counts as holding no stray.
  if (ec) return "";
  std::string first;  // the least name, whatever order the directory lists them in
  for (const fs::directory_entry& e : it) {
    const std::string name = e.path().filename().string();
    if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0) continue;
    if (name.size() < prefix.size() + suffix.size() + 1 ||
        name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0) {
      continue;
    }
    const std::string digits = name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
    if (digits.find_first_not_of("0123456789") != std::string::npos) continue;
    // A name is the run's own with exactly width digits and a value below count: for count 12 and
    // width 2, 07 is own, while 7, 007 and 12 are strays. A number too large for v clears own and
    // is a stray too.
    bool own = digits.size() == width;
    unsigned long long v = 0;
    for (char ch : digits) {
      if (!own) break;
      own = !__builtin_mul_overflow(v, 10ULL, &v) && !__builtin_add_overflow(v, static_cast<unsigned>(ch - '0'), &v);
    }
    if ((!own || v >= count) && (first.empty() || name < first)) first = name;
  }
  if (first.empty()) return "";
  return p.has_parent_path() ? (dir / first).string() : first;
}

}  // namespace nmlist
