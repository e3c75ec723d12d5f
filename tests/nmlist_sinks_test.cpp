// nmlist's standard output into pipes and sockets: what each reader gets is
// byte for byte the listing written into a file, whatever the reader does
// with the pipe's pages (reads them, or splices them on into a pipe of its
// own and holds them there while nmlist writes on, as pv or tee may).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "program_run.h"
#include "scratch_dir.h"

namespace {

using program::with;

// Everything readable on fd until its end.
bool read_all(int fd, std::string* out) {
  char buf[65536];
  for (;;) {
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n == 0) return true;
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    out->append(buf, static_cast<std::size_t>(n));
  }
}

// What is waiting in a non-blocking pipe, read until it is empty.
bool drain(int fd, std::string* out) {
  char buf[65536];
  for (;;) {
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n > 0) {
      out->append(buf, static_cast<std::size_t>(n));
      continue;
    }
    return n < 0 && errno == EAGAIN;
  }
}

// The pages of `in` spliced into a pipe of this reader's, left there until it
// is full and only then read: while they wait, nmlist writes on.
bool splice_on(int in, std::string* out) {
  int hold[2];
  if (pipe2(hold, O_NONBLOCK) != 0) return false;
  (void)fcntl(hold[1], F_SETPIPE_SZ, 1 << 20);
  bool ok = true;
  for (;;) {
    pollfd p = {in, POLLIN, 0};
    if (poll(&p, 1, -1) < 0 && errno != EINTR) {
      ok = false;
      break;
    }
    const ssize_t n = splice(in, nullptr, hold[1], nullptr, 1 << 20, SPLICE_F_NONBLOCK);
    if (n > 0) continue;
    if (n == 0) break;  // the writer is done
    if (errno == EINTR) continue;
    if (errno != EAGAIN) {
      ok = false;
      break;
    }
    int waiting = 0;
    // Input ready but nowhere to go: the holding pipe is full.
    if (ioctl(hold[0], FIONREAD, &waiting) == 0 && waiting > 0 && !drain(hold[0], out)) {
      ok = false;
      break;
    }
  }
  ok = drain(hold[0], out) && ok;
  close(hold[0]);
  close(hold[1]);
  return ok;
}

enum class sink { pipe_read, pipe_spliced_on, socket_read };

const char* name_of(sink s) {
  switch (s) {
    case sink::pipe_read:
      return "pipe, read";
    case sink::pipe_spliced_on:
      return "pipe, spliced on and held";
    case sink::socket_read:
      return "Unix socket, read";
  }
  return "";
}

// nmlist's standard output as the reader of that sink got it; status in *status.
std::string through(sink s, const std::vector<std::string>& args, int* status) {
  int ends[2] = {-1, -1};
  const bool made = s == sink::socket_read ? socketpair(AF_UNIX, SOCK_STREAM, 0, ends) == 0 : pipe(ends) == 0;
  if (!made) return "";
  program::fds io;
  io.out = ends[1];
  const pid_t pid = program::spawn(NMLIST_EXE, args, io);
  close(ends[1]);
  std::string got;
  const bool read_ok = s == sink::pipe_spliced_on ? splice_on(ends[0], &got) : read_all(ends[0], &got);
  close(ends[0]);
  *status = pid > 0 ? program::wait_status(pid, 300) : -1;
  if (!read_ok) *status = -3;
  return got;
}

// Every shape is several megabytes, so that each sink takes many full
// writes; the lines are made in runs (fastest P or T of equal elements),
// one by one, by a mask, past a --skip that starts inside a run, and on
// several threads.
TEST(NmlistSinks, EveryReaderGetsTheListingsBytes) {
  struct shape {
    const char* what;
    std::vector<std::string> args;
  };
  const std::vector<shape> shapes = {
      {"heavy product, fastest P in runs", {"-l", "150000", "P:4:a..e", "P:4:f..j", "P:4:k..o", "P:6:0..9"}},
      {"one permutation group, no separator", {"-d", "", "P:9:1..9"}},
      {"8-digit mask", {"-l", "600000", "--mask", "?d?d?d?d?d?d?d?d"}},
      {"multi-byte elements of unequal length and separator",
       {"-d", "\xe2\x86\x92", "T:3:a,\xc3\x9f\xc3\x9f,c", "P:6:\xce\xb1,\xce\xb2\xce\xb2,g,h,i,j,k"}},
      {"skip into a run, odd limit", {"-s", "12345", "-l", "300001", "-d", ",", "C:2:a..f", "P:8:0..7"}},
      {"four threads", {"-t", "4", "-l", "300000", "C:3:a..h", "T:4:0..7"}},
  };
  const std::string file = scratch::temp_dir() + "/sinks_listing";
  for (const shape& sh : shapes) {
    SCOPED_TRACE(sh.what);
    const std::vector<std::string> args = with({"-q"}, sh.args);
    const program::result ref = program::run(NMLIST_EXE, with(args, {"-o", file}));
    ASSERT_EQ(ref.status, 0) << ref.err;
    const std::string want = scratch::slurp(file);
    ASSERT_GT(want.size(), std::size_t{2} << 20);
    for (sink s : {sink::pipe_read, sink::pipe_spliced_on, sink::socket_read}) {
      SCOPED_TRACE(name_of(s));
      int status = -1;
      const std::string got = through(s, args, &status);
      EXPECT_EQ(status, 0);
      ASSERT_EQ(got.size(), want.size());
      EXPECT_TRUE(got == want) << "first difference at byte "
                               << std::mismatch(got.begin(), got.end(), want.begin()).first - got.begin();
    }
  }
}

}  // namespace
