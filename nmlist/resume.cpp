/*
 * Decides whether files from an earlier run belong to this listing, and writes on from the part
 * that does. check_layout looks at file names in the directory, check_resume compares the contents
 * of one file, and continue_file cuts that file back and appends. continue_file compares nothing
 * itself, so its resume_point must come from a check of the same path. System errors leave as
 * io_error, files that do not fit the listing as resume_refused.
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

// Repeats short and interrupted reads, so a result below size means the end of the file;
// match_listing and check_rows rely on that to find where a file stops. pread leaves the
// descriptor's own offset alone.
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

resume_file::resume_file(const std::string& path) {
  // Non-blocking: a FIFO given as the file must not wait here for a writer.
  fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    if (errno == ENOENT) return;
    throw io_error{"cannot open " + path + ": " + std::strerror(errno)};
  }
  struct stat st {};
  if (fstat(fd, &st) != 0) {
    // close may overwrite errno, and the destructor does not run when a constructor throws, so the
    // error is saved and the descriptor closed here.
    const int e = errno;
    ::close(fd);
    throw io_error{"cannot read " + path + ": " + std::strerror(e)};
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    // Tells check_rows there is nothing to keep, and stops the destructor from closing the
    // descriptor again.
    fd = -1;
  }
}

resume_file::~resume_file() {
  if (fd >= 0) ::close(fd);
}

void add_shown(progress* shown, unsigned long long rows) {
  if (shown != nullptr) shown->add(rows);
}

resume_point check_resume(const std::string& path, const listing& lister, u128 first, u128 rows, progress* shown) {
  return check_rows(path, lister, first, rows, shown);
}

void continue_file(const std::string& path, const resume_point& kept,
                   const std::function<void(fd_writer& out, const std::function<void()>& cut)>& list) {
  // No O_TRUNC: the old bytes must survive until cut_once runs.
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) throw io_error{"cannot open " + path + ": " + std::strerror(errno)};
  fd_writer out(fd, path);
  struct stat st {};
  // Only a regular file has old bytes to cut (a device or pipe has none).
  bool cut = fstat(fd, &st) == 0 && !S_ISREG(st.st_mode);
  // Does its work once, however often list calls it. The seek is needed even when nothing is
  // truncated, because the descriptor was opened at offset 0 and the new rows belong after the
  // kept bytes.
  const std::function<void()> cut_once = [&] {
    if (cut) return;
    cut = true;
    // No truncation where nothing is past the kept bytes: ext4 flushes a file
    // truncated and then written at its close (4 ms of a 45 ms listing here).
    const auto keep = static_cast<off_t>(kept.bytes);
    if ((st.st_size > keep && ftruncate(fd, keep) != 0) || lseek(fd, keep, SEEK_SET) < 0) {
      throw io_error{"cannot truncate " + path + ": " + std::strerror(errno)};
    }
  };
  list(out, cut_once);
  // For a list that had no rows to write and never called cut: a broken row after the kept bytes
  // still has to go.
  cut_once();
  out.close();
}

namespace {

// The files of base's layouts in its directory: those of another layout than
// own (or numbered past it), and own's numbered files with their numbers.
struct layout_scan {
  std::vector<std::string> foreign;
  std::vector<std::pair<u128, std::string>> own;
  std::vector<std::string> plain;  // the digits of every base.DIGITS without a suffix
};
layout_scan scan_layout(const std::string& base, const file_layout& own) {
  namespace fs = std::filesystem;
  const fs::path p(base);
  const fs::path dir = p.has_parent_path() ? p.parent_path() : fs::path(".");
  const std::string name = p.filename().string();
  const std::string prefix = name + ".";
  layout_scan scan;
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  // A directory that cannot be opened gives an empty scan, for which check_layout returns 0.
  if (ec) return scan;
  for (const fs::directory_entry& e : it) {
    const std::string n = e.path().filename().string();
    const std::string shown = p.has_parent_path() ? (dir / n).string() : n;
    if (n == name) {
      if (own.numbered) scan.foreign.push_back(shown);
      continue;
    }
    if (n.size() <= prefix.size() || n.compare(0, prefix.size(), prefix) != 0) continue;
    std::string rest = n.substr(prefix.size());
    std::string suffix;
    for (const char* s : {".gz", ".zst"}) {
      const std::size_t len = std::strlen(s);
      if (rest.size() > len && rest.compare(rest.size() - len, len, s) == 0) {
        suffix = s;
        rest.resize(rest.size() - len);
      }
    }
    if (rest.empty() || rest.find_first_not_of("0123456789") != std::string::npos) continue;
    if (suffix.empty()) scan.plain.push_back(rest);
    // The width must match exactly: with width 2, base.3 and base.003 are foreign.
    bool own_name = own.numbered && suffix == own.suffix && rest.size() == own.width;
    u128 v = 0;
    for (const char ch : rest) {
      if (!own_name) break;
      // Checked before the multiplication, so that v * 10 + 9 cannot overflow; a number too long
      // for u128 makes the file foreign.
      own_name = v <= (~u128{0} - 9) / 10;
      v = v * 10 + static_cast<unsigned>(ch - '0');
    }
    // Numbers start at 0, so with a count of 4 the file numbered 04 is already foreign.
    if (own_name && v < own.count) {
      scan.own.emplace_back(v, shown);
    } else {
      scan.foreign.push_back(shown);
    }
  }
  return scan;
}

u128 size_of(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) ? static_cast<u128>(st.st_size) : 0;
}

// n when plain (sorted) is 0 to n - 1 padded to the width of n - 1, as a
// run of n ranks names its files; else 0.
std::size_t rank_files(std::vector<std::string>& plain) {
  // Text order is number order here, as all names must have one width. Eleven files have to be 00
  // to 10; a gap or an unpadded 1 gives 0, and so does an empty list. The caller's vector stays
  // sorted.
  std::sort(plain.begin(), plain.end());
  const std::size_t n = plain.size();
  for (std::size_t i = 0; i < n; ++i) {
    std::string want = std::to_string(i);
    want.insert(0, std::to_string(n - 1).size() - want.size(), '0');
    if (plain[i] != want) return 0;
  }
  return n;
}

// plain must be non-empty and sorted, as rank_files leaves it, since its first and last entries
// name the range.
resume_refused another_rank_count(const std::string& base, const std::vector<std::string>& plain, u128 ranks,
                                  const std::string& found) {
  const std::size_t n = plain.size();
  return resume_refused{base + "." + plain.front() + (n > 1 ? " to " + base + "." + plain.back() : "") +
                        " came from another number of ranks (" + std::to_string(n) + ", not " + to_decimal(ranks) +
                        "): resume under mpirun -n " + std::to_string(n) + found};
}

}  // namespace

// The default layout will do for this scan, because plain is collected whatever the layout. e
// comes back unchanged when the files form no full rank set or one of the right size.
resume_refused as_ranks_refusal(const std::string& base, u128 ranks, const resume_refused& e) {
  std::vector<std::string> plain = scan_layout(base, {}).plain;
  const std::size_t n = rank_files(plain);
  if (n == 0 || n == ranks) return e;
  return another_rank_count(base, plain, ranks, " (" + e.message + ")");
}

u128 check_layout(const std::string& base, const file_layout& own) {
  layout_scan scan = scan_layout(base, own);
  u128 end = 0;
  // Gaps do not matter: files 0 and 3 alone give 4.
  for (const auto& f : scan.own) end = std::max(end, f.first + 1);
  std::vector<std::string>& found = scan.foreign;
  if (found.empty()) return end;
  // The two rank cases come before the general refusal because they can tell the user how to
  // resume.
  if (own.ranks) {
    const std::size_t n = rank_files(scan.plain);
    if (n > 0 && n != own.count) throw another_rank_count(base, scan.plain, own.count, "");
  }
  if (own.ranks && scan.plain.empty() && found.size() == 1 && found.front() == base) {
    throw resume_refused{base + " came from one process, not " + to_decimal(own.count) +
                         " ranks: resume it without mpirun"};
  }
  // In name order, whatever order the directory lists them in.
  std::sort(found.begin(), found.end());
  std::string names;
  // Names at most three files: five found are listed as three and "2 more".
  const std::size_t shown = std::min<std::size_t>(found.size(), 3);
  for (std::size_t i = 0; i < shown; ++i) names += (i > 0 ? ", " : "") + found[i];
  if (found.size() > shown) names += " and " + std::to_string(found.size() - shown) + " more";
  throw resume_refused{names + (found.size() == 1 ? " is not a file" : " are not files") +
                       " of this listing's layout (another --split-lines, -z or rank count?): nothing written"};
}

// lo and hi count for numbered layouts alone; a file that is missing or not regular adds 0.
u128 layout_bytes(const std::string& base, const file_layout& own, u128 lo, u128 hi) {
  if (!own.numbered) return size_of(base);
  u128 total = 0;
  for (const auto& f : scan_layout(base, own).own) {
    if (f.first >= lo && f.first < hi) total += size_of(f.second);
  }
  return total;
}

}  // namespace nmlist
