// nmlist's files: what a run refuses before it writes (another run's file
// layout, a listing that cannot fit), listings whose parts are too many to
// plan, and groups of no selection.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "program_run.h"
#include "scratch_dir.h"

namespace {

using program::result;
using program::with;
using scratch::exists;
using scratch::slurp;
using scratch::temp_dir;

result run(const std::vector<std::string>& args) { return program::run(NMLIST_EXE, args); }

// A fresh folder of the scratch directory.
std::string fresh_dir(const std::string& name) {
  const std::string dir = temp_dir() + "/" + name;
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  return dir;
}

std::vector<std::pair<std::string, std::string>> files_in(const std::string& dir) {
  std::vector<std::pair<std::string, std::string>> all;
  for (const auto& e : std::filesystem::directory_iterator(dir)) all.emplace_back(e.path(), slurp(e.path()));
  std::sort(all.begin(), all.end());
  return all;
}

// Waits up to a generous bound for path to hold at least bytes bytes.
bool grows_to(const std::string& path, std::uintmax_t bytes) {
  for (int i = 0; i < 3000; ++i) {
    std::error_code ec;
    if (std::filesystem::file_size(path, ec) >= bytes && !ec) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// Runs nmlist with standard error on a terminal (where the progress line
// shows) and standard output on /dev/null; returns what the terminal got.
std::string run_on_tty(const std::vector<std::string>& args, int* status) {
  *status = -1;
  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return "no terminal";
  const int tty = open(ptsname(master), O_RDWR | O_NOCTTY);
  const int null = open("/dev/null", O_WRONLY);
  program::fds io;
  io.err = tty;
  io.out = null;
  const pid_t pid = program::spawn(NMLIST_EXE, args, io);
  close(tty);
  close(null);
  std::string got;
  char buf[4096];
  // Read to the end: EIO once the last holder of the terminal has closed it.
  for (ssize_t n; (n = read(master, buf, sizeof buf)) > 0;) got.append(buf, static_cast<std::size_t>(n));
  close(master);
  *status = pid > 0 ? program::wait_status(pid) : -1;
  return got;
}

// A group with no selection (T:2 of no elements) makes a product of no row:
// the shuffled listing is empty, and reads nothing of the group's tables.
TEST(NmlistFiles, ShuffleWithAGroupOfNoSelectionIsEmpty) {
  const std::string dir = fresh_dir("no_selection");
  const std::string empty = dir + "/empty.txt";
  std::ofstream(empty, std::ios::binary).flush();
  const std::vector<std::string> groups = {"T:1:a", "T:2:@" + empty};
  ASSERT_EQ(run(with({"--count"}, groups)).out, "0\n");
  for (const std::vector<std::string>& opts : {std::vector<std::string>{"--shuffle", "1"},
                                               {"--shuffle", "1", "-t", "4"},
                                               {"--shuffle", "1", "-o", dir + "/out"},
                                               {"--shuffle", "1", "--split-lines", "2", "-o", dir + "/parts"}}) {
    const result r = run(with(opts, groups));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
  }
  EXPECT_EQ(slurp(dir + "/out"), "");
}

// 2^70 rows in parts of 1000: the parts are made one at a time as they are
// written, not planned first (1.2e18 of them would not fit in memory).
TEST(NmlistFiles, SplitLinesPastTwoToTheSixtyFourWritesItsFirstPartsAtOnce) {
  const std::string dir = fresh_dir("split_past_64");
  const std::string base = dir + "/x";
  // Under a sanitizer the address space cannot be limited; the run is bounded by the kill below.
  const std::size_t limit = program::kSanitized ? 0 : std::size_t{2} << 30;
  const pid_t pid = program::spawn(
      NMLIST_EXE, {"-q", "--no-space-check", "-o", base, "--split-lines", "1000", "T:70:0,1"}, {}, limit);
  ASSERT_GT(pid, 0);
  const std::string second = base + ".0000000000000000001";
  const std::string want = run({"-l", "2000", "T:70:0,1"}).out;
  const bool grew = grows_to(second, want.size() / 2);
  kill(pid, SIGKILL);
  program::wait_status(pid);
  ASSERT_TRUE(grew) << "no second part";
  EXPECT_EQ(slurp(base + ".0000000000000000000") + slurp(second).substr(0, want.size() / 2), want);
}

// --resume with another file layout than the first run's would leave that
// run's files beside a second listing: refused, naming them, nothing touched.
TEST(NmlistFiles, ResumeAfterAnotherFileLayoutIsRefused) {
  struct layout {
    const char* name;
    std::vector<std::string> opts;
    const char* first_file;  // after the base name
  };
  const std::vector<std::string> digits = {"C:1:0..9", "C:1:0..9"};  // 100 rows
  const std::vector<layout> ordered = {
      {"one file", {}, ""},
      {"parts", {"--split-lines", "10"}, ".00"},
      {"one gzip file", {"-z", "gzip"}, ""},
      {"gzip parts", {"--split-lines", "10", "-z", "gzip"}, ".00.gz"},
      {"zstd parts", {"--split-lines", "10", "-z", "zstd"}, ".00.zst"},
  };
  const std::vector<layout> shuffled = {
      {"one shuffled file", {"--shuffle", "7"}, ""},
      {"shuffled parts", {"--shuffle", "7", "--split-lines", "10"}, ".00"},
  };
  const std::string dir = fresh_dir("layouts");
  const std::string base = dir + "/out";
  for (const std::vector<layout>* family : {&ordered, &shuffled}) {
    for (const layout& first : *family) {
      for (const layout& then : *family) {
        if (&first == &then) continue;
        SCOPED_TRACE(std::string(first.name) + ", resumed as " + then.name);
        for (const auto& e : std::filesystem::directory_iterator(dir)) std::filesystem::remove(e.path());
        ASSERT_EQ(run(with(with({"-o", base}, first.opts), digits)).status, 0);
        const auto before = files_in(dir);
        const result r = run(with(with({"--resume", "-o", base}, then.opts), digits));
        EXPECT_EQ(r.status, 2) << r.err;
        EXPECT_NE(r.err.find(base + first.first_file), std::string::npos) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_EQ(files_in(dir), before);
        // The first layout itself still resumes, to the same files.
        EXPECT_EQ(run(with(with({"--resume", "-o", base}, first.opts), digits)).status, 0);
        EXPECT_EQ(files_in(dir), before);
      }
    }
  }
}

// 10^18 rows of 36 bytes: no disk holds them. Refused before a byte is
// written, whatever the layout, naming the size and the free space.
TEST(NmlistFiles, AListingLargerThanTheFreeSpaceIsRefusedUpFront) {
  // The runs inherit a cap on the size of a file, so that a run that wrongly
  // starts stops at 256 MiB (SIGXFSZ) rather than filling the disk.
  struct file_size_cap {
    rlimit before{};
    file_size_cap() {
      getrlimit(RLIMIT_FSIZE, &before);
      const rlimit cap{std::min<rlim_t>(rlim_t{256} << 20, before.rlim_max), before.rlim_max};
      setrlimit(RLIMIT_FSIZE, &cap);
    }
    file_size_cap(const file_size_cap&) = delete;
    file_size_cap& operator=(const file_size_cap&) = delete;
    ~file_size_cap() { setrlimit(RLIMIT_FSIZE, &before); }
  } cap;
  std::vector<std::string> huge;
  for (int i = 0; i < 18; ++i) huge.push_back("C:1:0..9");
  const std::string dir = fresh_dir("no_room");
  const std::string base = dir + "/big";
  const std::string lines = "36000000000000000000 bytes";
  struct refusal {
    const char* name;
    std::vector<std::string> args;
    bool to_stdout_file;  // standard output redirected to a file
    const char* size;     // in the message
  };
  const std::vector<refusal> cases = {
      {"one file", with({"-o", base}, huge), false, lines.c_str()},
      {"parts", with({"-o", base, "--split-lines", "1000000"}, huge), false, lines.c_str()},
      {"standard output into a file", huge, true, lines.c_str()},
      {"resumed", with({"--resume", "-o", base}, huge), false, lines.c_str()},
      {"2^70 rows by row numbers", {"-o", base, "T:70:0,1"}, false, "165282826900437582479360 bytes"},
      {"2^70 shuffled rows in parts",
       {"-o", base, "--split-lines", "9", "--shuffle", "1", "T:70:0,1"},
       false,
       "165282826900437582479360 bytes"},
      {"rows of several lengths", {"-o", base, "T:70:0,11"}, false, "at least 165282826900437582479360 bytes"},
      {"a mask", {"-o", base, "--mask", "?a?a?a?a?a?a?a?a?a"}, false, "6302494097246093750 bytes"},
      {"a mask past 2^64 rows",
       {"-o", base, "--mask", "?a?a?a?a?a?a?a?a?a?a?a"},
       false,
       "68256011073175195312500 bytes"},
  };
  for (const refusal& c : cases) {
    SCOPED_TRACE(c.name);
    program::how h;
    if (c.to_stdout_file) h.out = dir + "/stdout";
    const result r = program::run(NMLIST_EXE, c.args, h);
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_NE(r.err.find("takes " + std::string(c.size) + ", more than the "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(" bytes free on "), std::string::npos) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_EQ(r.out, "");
    std::vector<std::string> made;
    for (const auto& e : std::filesystem::directory_iterator(dir)) made.push_back(e.path().filename());
    EXPECT_EQ(made, c.to_stdout_file ? std::vector<std::string>{"stdout"} : std::vector<std::string>{});
    if (c.to_stdout_file) std::filesystem::remove(h.out);
  }
  // Written anyway: with --no-space-check, compressed, and into a pipe.
  for (const std::vector<std::string>& opts :
       {std::vector<std::string>{"--no-space-check", "-o", base}, {"-z", "gzip", "-o", base}}) {
    SCOPED_TRACE(opts[0]);
    const pid_t pid = program::spawn(NMLIST_EXE, with(with({"-q"}, opts), huge));
    ASSERT_GT(pid, 0);
    const bool grew = grows_to(base, 1 << 16);
    kill(pid, SIGKILL);
    program::wait_status(pid);
    EXPECT_TRUE(grew);
    std::filesystem::remove(base);
  }
  EXPECT_EQ(program::head(NMLIST_EXE, huge, 2),
            "0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0\n0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 1\n");
}

// --resume shows the compare on the progress line and says when there was
// nothing left to write; -q and a stderr that is not a terminal show neither.
TEST(NmlistFiles, ResumeShowsItsCompareAndSaysWhenTheFileIsComplete) {
  const std::string dir = fresh_dir("resume_shown");
  const std::string base = dir + "/out";
  const std::vector<std::string> groups = {"P:3:a..h", "C:1:0..9"};  // 3360 rows
  struct layout {
    const char* name;
    std::vector<std::string> opts;
    std::string first_file;  // the file cut short
    const char* complete;    // the message
  };
  const std::vector<layout> layouts = {
      {"one file", {}, base, "out was already complete"},
      {"parts", {"--split-lines", "1000"}, base + ".01", "out.* were already complete"},
      {"gzip", {"-z", "gzip"}, base, "out was already complete"},
      {"shuffled", {"--shuffle", "3"}, base, "out was already complete"},
  };
  for (const layout& l : layouts) {
    SCOPED_TRACE(l.name);
    for (const auto& e : std::filesystem::directory_iterator(dir)) std::filesystem::remove(e.path());
    const std::vector<std::string> args = with(with({"-o", base}, l.opts), groups);
    ASSERT_EQ(run(args).status, 0);
    const auto whole = files_in(dir);
    int status = 0;
    std::string shown = run_on_tty(with({"--resume"}, args), &status);
    EXPECT_EQ(status, 0) << shown;
    EXPECT_NE(shown.find("nmlist: comparing " + base), std::string::npos) << shown;
    EXPECT_NE(shown.find(l.complete), std::string::npos) << shown;
    EXPECT_EQ(files_in(dir), whole);
    EXPECT_EQ(run_on_tty(with({"--resume", "-q"}, args), &status), "");
    const result quiet = run(with({"--resume"}, args));
    EXPECT_EQ(quiet.err, "");
    EXPECT_EQ(files_in(dir), whole);
    // Cut short (gzip: to no whole frame), the rest is written: not complete.
    const std::string text = slurp(l.first_file);
    std::ofstream(l.first_file, std::ios::binary | std::ios::trunc) << text.substr(0, text.size() / 2);
    shown = run_on_tty(with({"--resume"}, args), &status);
    EXPECT_EQ(status, 0) << shown;
    EXPECT_NE(shown.find("nmlist: comparing " + base), std::string::npos) << shown;
    EXPECT_EQ(shown.find("already complete"), std::string::npos) << shown;
    EXPECT_EQ(files_in(dir), whole);
  }
}

}  // namespace
