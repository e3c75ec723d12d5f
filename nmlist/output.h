// Where nmlist's lines go: checked writes sized for the sink, and the
// progress line.
#ifndef NMLIST_OUTPUT_H
#define NMLIST_OUTPUT_H

#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

namespace nmlist {

// A failed read, write or close; what() is the message for the user.
struct io_error {
  std::string message;
};

// Small writes suit pipes and terminals, large ones files and devices.
std::size_t write_size_for(int fd);
// Whether lines are worth building on another thread while a write runs:
// false for a device that takes writes at no cost (/dev/null) and for a
// regular file, whose writes are copies on the writing thread.
bool sink_waits(int fd);

class fd_writer {
 public:
  fd_writer(int fd, std::string name);
  std::size_t write_size() const { return size_; }
  bool waits() const { return waits_; }
  // Whether a write copies the bytes on the writing thread (a regular file).
  bool copies() const { return regular_; }
  // Writes all of data, in pieces of at most write_size(); throws io_error.
  // Into a regular file one write per call that ends on a page boundary,
  // the bytes past it waiting for the next call or close().
  void write(const char* data, std::size_t size);
  // Writes what waits, gives back the blocks reserved past the end and
  // closes the descriptor (standard output too); throws io_error.
  void close();

 private:
  void write_out(const char* data, std::size_t size);
  void reserve_to(unsigned long long end);

  int fd_;
  std::string name_;
  std::size_t size_;
  bool waits_;
  bool regular_ = false;
  bool paged_ = false;               // regular, and its offset known
  unsigned long long at_ = 0;        // its offset after the bytes written and waiting
  std::vector<char> held_;           // bytes waiting for the rest of their page
  bool reserving_ = false;           // blocks are reserved ahead of the writes
  unsigned long long reserved_ = 0;  // the end of the blocks reserved (from at_ on)
};

// The bytes an ordinary writer may still put on the file system that holds
// dir (f_bavail * f_frsize), or that holds the open file fd; false when it
// cannot be told.
bool free_bytes_in(const std::string& dir, unsigned long long* out);
bool free_bytes_of(int fd, unsigned long long* out);

// Rows, rate and time left on stderr, at most a few times a second.
class progress {
 public:
  // what (say "comparing FILE: ") comes before the figures.
  progress(bool enabled, unsigned long long total, bool total_known, std::string what = "");
  bool enabled() const { return enabled_; }
  void add(unsigned long long rows);
  // The line now, not only once a quarter second has passed (for a step
  // that may be over before then).
  void show() {
    if (enabled_) print(true);
  }
  void finish();

 private:
  void print(bool force);
  bool enabled_;
  std::string what_;
  unsigned long long total_;
  bool known_;
  unsigned long long done_ = 0;
  std::chrono::steady_clock::time_point start_;
  std::chrono::steady_clock::time_point last_;
  bool printed_ = false;
};

}  // namespace nmlist

#endif  // NMLIST_OUTPUT_H
