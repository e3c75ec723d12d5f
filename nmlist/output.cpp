#include "output.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/uio.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/vfs.h>
#endif

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>
#include <vector>

namespace nmlist {

namespace {

std::string failed(const char* what, const std::string& name) {
  return std::string(what) + " " + name + ": " + std::strerror(errno);
}

}  // namespace

std::size_t write_size_for(int fd) {
  struct stat st {};
  if (fstat(fd, &st) != 0) return std::size_t{1} << 20;
  // A pipe's buffer holds 64 KiB: small writes keep both ends busy, large ones
  // make them take turns. Files and devices take large writes best.
  if (S_ISFIFO(st.st_mode) || isatty(fd)) return std::size_t{8} << 10;
  // A Unix socket pair read by cat took 1 MiB writes at 7.1-8.5 GB/s, 64 KiB
  // ones at 5.6-6.2 and 8 KiB ones at 2.1-2.3 (three runs of 4 GB each).
  return std::size_t{1} << 20;
}

bool sink_waits(int fd) {
  struct stat st {};
  if (fstat(fd, &st) != 0) return true;
  // A write into a regular file is a copy into the page cache on the writing
  // thread: measured, text built on another core meanwhile reached it colder
  // than that copy gained (0.87-0.90x of building and writing in turn).
  if (S_ISREG(st.st_mode)) return false;
  return !(S_ISCHR(st.st_mode) && !isatty(fd));
}

namespace {

// A write that starts or ends inside a page makes the page cache update a
// partial page: 1 MiB writes off the page grid ran about 1.2x slower here.
constexpr std::size_t kPage = 4096;

// ext4 writes into blocks reserved ahead (fallocate) 1.4x faster than into
// blocks it must first set aside page by page; on tmpfs a reservation is
// zeroed memory, 0.75x. Ahead by this much, the rest given back at close.
constexpr unsigned long long kReserveAhead = 16ULL << 20;

bool reserves_ahead(int fd) {
#ifdef __linux__
  constexpr long kExt4 = 0xEF53;
  struct statfs fs {};
  const int flags = fcntl(fd, F_GETFL);
  // An appending descriptor writes where the file ends, not at the offset known here.
  return flags >= 0 && (flags & O_APPEND) == 0 && fstatfs(fd, &fs) == 0 && static_cast<long>(fs.f_type) == kExt4;
#else
  (void)fd;
  return false;
#endif
}

}  // namespace

// A pipe enlarged to this takes writes of its size, and both ends switch
// less: 1 MiB writes into a 1 MiB pipe beat 8 KiB writes into a 64 KiB one.
// Pages handed over by vmsplice would spare the copy, but a reader may splice
// them on and hold them, so each would have to be fresh memory, written once:
// fresh 2 MiB huge pages, filled and handed over, ran 1.2-2.3x slower here than
// these writes (bench/plain_writer mode v), nmlist so 1.3-2.9x slower.
constexpr int kPipeBytes = 1 << 20;
// Smaller than this (the resize refused by the user's pipe limits), the
// pipe keeps the small writes.
constexpr int kLargePipe = 256 << 10;

fd_writer::fd_writer(int fd, std::string name)
    : fd_(fd), name_(std::move(name)), size_(write_size_for(fd)), waits_(sink_waits(fd)) {
  struct stat st {};
  regular_ = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
#ifdef F_SETPIPE_SZ
  if (!regular_ && S_ISFIFO(st.st_mode)) {
    int got = fcntl(fd, F_SETPIPE_SZ, kPipeBytes);
    if (got < 0) got = fcntl(fd, F_GETPIPE_SZ);
    if (got >= kLargePipe) size_ = static_cast<std::size_t>(got);
  }
#endif
  if (regular_) {
    held_.reserve(kPage);
    reserving_ = reserves_ahead(fd);
  }
}

void fd_writer::reserve_to(unsigned long long end) {
#ifdef __linux__
  if (!reserving_ || end <= reserved_) return;
  const unsigned long long len = end - reserved_ > kReserveAhead ? end - reserved_ : kReserveAhead;
  // A reservation refused (no room, no support) only costs the speed: the writes report what fails.
  if (fallocate(fd_, FALLOC_FL_KEEP_SIZE, static_cast<off_t>(reserved_), static_cast<off_t>(len)) != 0) {
    reserving_ = false;
    return;
  }
  reserved_ += len;
#else
  (void)end;
#endif
}

void fd_writer::write(const char* data, std::size_t size) {
  if (!regular_) {
    write_out(data, size);
    return;
  }
  if (!paged_) {
    // The offset is read at the first write: a resumed file starts after its kept lines.
    const off_t pos = lseek(fd_, 0, SEEK_CUR);
    if (pos < 0) {
      regular_ = false;
      write_out(data, size);
      return;
    }
    at_ = static_cast<unsigned long long>(pos);
    reserved_ = at_;
    paged_ = true;
  }
  const unsigned long long end = at_ + size;
  const std::size_t over = static_cast<std::size_t>(end % kPage);
  if (size <= over || end - over <= at_ - held_.size()) {  // no page boundary reached
    held_.insert(held_.end(), data, data + size);
    at_ = end;
    return;
  }
  // The waiting bytes and data up to the last page boundary in one write, the rest waits.
  const std::size_t take = size - over;
  reserve_to(end - over);
  struct iovec iov[2] = {{held_.data(), held_.size()}, {const_cast<char*>(data), take}};
  int first = held_.empty() ? 1 : 0;
  while (first < 2) {
    const ssize_t n = ::writev(fd_, iov + first, 2 - first);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw io_error{failed("write error on", name_)};
    }
    std::size_t left = static_cast<std::size_t>(n);
    while (first < 2 && left >= iov[first].iov_len) left -= iov[first++].iov_len;
    if (first < 2) {
      iov[first].iov_base = static_cast<char*>(iov[first].iov_base) + left;
      iov[first].iov_len -= left;
    }
  }
  held_.assign(data + take, data + size);
  at_ = end;
}

void fd_writer::write_out(const char* data, std::size_t size) {
  while (size > 0) {
    const std::size_t piece = size < size_ ? size : size_;
    const ssize_t n = ::write(fd_, data, piece);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw io_error{failed("write error on", name_)};
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
}

void fd_writer::close() {
  if (!held_.empty()) {
    std::vector<char> last;
    last.swap(held_);
    write_out(last.data(), last.size());
  }
  if (reserved_ > at_) {
    // Cutting at the size it has frees the blocks reserved past it; only
    // when the size is the one counted here, so no byte is ever cut.
    struct stat st {};
    if (fstat(fd_, &st) == 0 && static_cast<unsigned long long>(st.st_size) == at_) {
      (void)ftruncate(fd_, st.st_size);
    }
  }
  const int fd = fd_;
  fd_ = -1;
  if (fd >= 0 && ::close(fd) != 0 && errno != EINTR) throw io_error{failed("cannot close", name_)};
}

namespace {

unsigned long long room(const struct statvfs& fs) {
  unsigned long long bytes = 0;
  return __builtin_mul_overflow(static_cast<unsigned long long>(fs.f_bavail),
                                static_cast<unsigned long long>(fs.f_frsize), &bytes)
             ? ~0ULL
             : bytes;
}

}  // namespace

bool free_bytes_in(const std::string& dir, unsigned long long* out) {
  struct statvfs fs {};
  if (statvfs(dir.c_str(), &fs) != 0) return false;
  *out = room(fs);
  return true;
}

bool free_bytes_of(int fd, unsigned long long* out) {
  struct statvfs fs {};
  if (fstatvfs(fd, &fs) != 0) return false;
  *out = room(fs);
  return true;
}

progress::progress(bool enabled, unsigned long long total, bool total_known, std::string what)
    : enabled_(enabled), what_(std::move(what)), total_(total), known_(total_known) {
  start_ = last_ = std::chrono::steady_clock::now();
}

void progress::add(unsigned long long rows) {
  done_ += rows;
  if (enabled_) print(false);
}

void progress::print(bool force) {
  const auto now = std::chrono::steady_clock::now();
  if (!force && now - last_ < std::chrono::milliseconds(250)) return;
  last_ = now;
  const double secs = std::chrono::duration<double>(now - start_).count();
  const double rate = secs > 0 ? static_cast<double>(done_) / secs : 0;
  char line[400];
  if (known_ && total_ > 0) {
    const double left = rate > 0 ? static_cast<double>(total_ - done_) / rate : 0;
    const auto l = static_cast<unsigned long long>(left);
    std::snprintf(line, sizeof line,
                  "\r\033[Knmlist: %s%llu of %llu rows (%.1f%%), %.1f M rows/s, %llu:%02llu:%02llu left", what_.c_str(),
                  done_, total_, 100.0 * static_cast<double>(done_) / static_cast<double>(total_), rate / 1e6, l / 3600,
                  l / 60 % 60, l % 60);
  } else {
    std::snprintf(line, sizeof line, "\r\033[Knmlist: %s%llu rows, %.1f M rows/s", what_.c_str(), done_, rate / 1e6);
  }
  std::fputs(line, stderr);
  std::fflush(stderr);
  printed_ = true;
}

void progress::finish() {
  if (!printed_) return;
  std::fputs("\r\033[K", stderr);
  std::fflush(stderr);
}

}  // namespace nmlist
