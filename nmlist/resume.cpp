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

struct fd_closer {
  int fd;
  ~fd_closer() { ::close(fd); }
};

}  // namespace

resume_point check_resume(const std::string& path, const NM_CALC::text_lister& lister, unsigned long long first,
                          unsigned long long rows) {
  // Non-blocking: a FIFO given as the file must not wait here for a writer.
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    if (errno == ENOENT) return {};
    throw io_error{"cannot open " + path + ": " + std::strerror(errno)};
  }
  const fd_closer closer{fd};
  struct stat st {};
  if (fstat(fd, &st) != 0) throw io_error{"cannot read " + path + ": " + std::strerror(errno)};
  if (!S_ISREG(st.st_mode)) return {};  // a device or pipe holds nothing to keep
  // The listing is compared chunk by chunk; the chunk where the file ends or
  // differs is then walked row by row to find the row that byte falls in.
  // One thread: the compare takes the chunks in turn, and with more threads
  // handing them over cost more than building them (100 MB: 0.1 s on one,
  // 0.5 s on eight).
  unsigned long long at = 0;
  unsigned long long row = 0;
  bool stopped = false;
  bool differs = false;
  unsigned long long where = 0;  // the first differing byte, or the end of the file
  std::vector<char> file;
  NM_CALC::text_list(
      lister, first, first + rows,
      [&](const char* data, std::size_t size, unsigned long long n) {
        if (file.size() < size) file.resize(size);
        const std::size_t got = read_at(fd, path, file.data(), size, at);
        const std::size_t same = static_cast<std::size_t>(std::mismatch(data, data + got, file.data()).first - data);
        if (same < got || got < size) {
          stopped = true;
          differs = same < got;
          where = at + same;
          return false;
        }
        at += size;
        row += n;
        return true;
      },
      1, kChunkBytes, false);
  if (!stopped) {
    char extra = 0;
    if (read_at(fd, path, &extra, 1, at) == 1) {
      throw resume_refused{path + " holds more than the " + std::to_string(rows) + " rows it is to get (byte " +
                           std::to_string(at) + " on): not this listing"};
    }
    return {row, at};
  }
  NM_CALC::text_lister walk = lister;
  std::vector<char> line(walk.max_line() + NM_CALC::text_lister::slack);
  if (row < rows && walk.seek(first + row)) {
    for (;;) {
      unsigned long long got = 0;
      const std::size_t len = walk.write(line.data(), walk.max_line(), 1, &got);
      if (got == 0 || at + len > where) break;
      at += len;
      ++row;
    }
  }
  if (differs) {
    throw resume_refused{path + " differs from this listing at byte " + std::to_string(where) + ", in row " +
                         std::to_string(first + row) + ": not this listing"};
  }
  return {row, at};
}

std::string stray_part(const std::string& base, unsigned long long count, std::size_t width) {
  namespace fs = std::filesystem;
  const fs::path p(base);
  const fs::path dir = p.has_parent_path() ? p.parent_path() : fs::path(".");
  const std::string prefix = p.filename().string() + ".";
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return "";
  std::string first;  // the least name, whatever order the directory lists them in
  for (const fs::directory_entry& e : it) {
    const std::string name = e.path().filename().string();
    if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0) continue;
    const std::string digits = name.substr(prefix.size());
    if (digits.find_first_not_of("0123456789") != std::string::npos) continue;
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
