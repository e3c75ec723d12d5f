// Runs programs for the tests that compare their outputs: with standard output
// read to the end (through a pipe, or from the file it went to) and standard
// error kept; or started and left to the test (spawn), to be killed or awaited.
#ifndef NMCALC_TESTS_PROGRAM_RUN_H
#define NMCALC_TESTS_PROGRAM_RUN_H

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <string>
#include <thread>
#include <vector>

#include "scratch_dir.h"

extern char** environ;

namespace program {

struct result {
  int status = -1;  // exit status, 128 + signal, -1 when it did not start, -2 when its time ran out
  std::string out;
  std::string err;
};

// The child's standard streams; -1 keeps the parent's.
struct fds {
  int in = -1;
  int out = -1;
  int err = -1;
};

// Starts exe with args; -1 when it cannot be started. A limit on the address
// space (bytes, 0 for none) needs a fork, as posix_spawn cannot set one.
inline pid_t spawn(const std::string& exe, const std::vector<std::string>& args, fds io = {},
                   std::size_t address_space = 0) {
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(exe.c_str()));
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  if (address_space > 0) {
    const pid_t pid = fork();
    if (pid == 0) {
      const rlimit limit{address_space, address_space};
      setrlimit(RLIMIT_AS, &limit);
      if (io.in >= 0) dup2(io.in, STDIN_FILENO);
      if (io.out >= 0) dup2(io.out, STDOUT_FILENO);
      if (io.err >= 0) dup2(io.err, STDERR_FILENO);
      execv(exe.c_str(), argv.data());
      _exit(127);
    }
    return pid;
  }
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  if (io.in >= 0) posix_spawn_file_actions_adddup2(&fa, io.in, STDIN_FILENO);
  if (io.out >= 0) posix_spawn_file_actions_adddup2(&fa, io.out, STDOUT_FILENO);
  if (io.err >= 0) posix_spawn_file_actions_adddup2(&fa, io.err, STDERR_FILENO);
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, exe.c_str(), &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  return rc == 0 ? pid : -1;
}

inline int status_of(int st) { return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st); }

// The child's status as in result. With a time limit, a child that outlives
// it (an MPI job whose ranks disagree can wait for ever) gets SIGTERM, which
// mpirun passes on to its ranks, then SIGKILL, and counts as -2.
inline int wait_status(pid_t pid, int timeout_seconds = 0) {
  int st = 0;
  if (timeout_seconds <= 0) return waitpid(pid, &st, 0) == pid ? status_of(st) : -1;
  for (int i = 0; i < timeout_seconds * 100; ++i) {
    const pid_t got = waitpid(pid, &st, WNOHANG);
    if (got == pid) return status_of(st);
    if (got < 0) return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  kill(pid, SIGTERM);
  std::this_thread::sleep_for(std::chrono::seconds(2));
  kill(pid, SIGKILL);
  waitpid(pid, &st, 0);
  return -2;
}

// How run connects the child; the defaults read standard output through a
// pipe and keep the parent's standard input.
struct how {
  std::string in;           // standard input from this file
  std::string out;          // standard output into this file, read back when it is a regular one
  bool merge_err = false;   // standard error into standard output, as 2>&1
  int timeout_seconds = 0;  // as for wait_status
};

inline result run(const std::string& exe, const std::vector<std::string>& args, const how& h = {}) {
  result r;
  fds io;
  int p[2] = {-1, -1};
  if (h.out.empty()) {
    if (pipe(p) != 0) return r;
    io.out = p[1];
  } else {
    io.out = open(h.out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  }
  const std::string err_path = scratch::temp_dir() + "/program_stderr";
  io.err = h.merge_err ? io.out : open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (!h.in.empty()) io.in = open(h.in.c_str(), O_RDONLY);
  const pid_t pid = spawn(exe, args, io);
  for (int fd : {io.in, io.out, h.merge_err ? -1 : io.err}) {
    if (fd >= 0) close(fd);
  }
  if (p[0] >= 0) {
    char buf[65536];
    for (ssize_t n; (n = read(p[0], buf, sizeof buf)) > 0;) r.out.append(buf, static_cast<std::size_t>(n));
    close(p[0]);
  }
  r.status = pid > 0 ? wait_status(pid, h.timeout_seconds) : -1;
  struct stat st {};
  if (!h.out.empty() && stat(h.out.c_str(), &st) == 0 && S_ISREG(st.st_mode)) r.out = scratch::slurp(h.out);
  if (!h.merge_err) r.err = scratch::slurp(err_path);
  return r;
}

// The first `lines` lines of standard output (fewer if it ends sooner), then
// the program is killed: for listings too long to wait for.
inline std::string head(const std::string& exe, const std::vector<std::string>& args, int lines) {
  int p[2];
  if (pipe(p) != 0) return "";
  fds io;
  io.out = p[1];
  const pid_t pid = spawn(exe, args, io);
  close(p[1]);
  std::string out;
  char buf[4096];
  while (std::count(out.begin(), out.end(), '\n') < lines) {
    const ssize_t n = read(p[0], buf, sizeof buf);
    if (n <= 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  close(p[0]);
  if (pid > 0) {
    kill(pid, SIGKILL);
    wait_status(pid);
  }
  std::size_t end = 0;
  for (int i = 0; i < lines; ++i) {
    const std::size_t nl = out.find('\n', end);
    if (nl == std::string::npos) return out;
    end = nl + 1;
  }
  return out.substr(0, end);
}

// Arguments a followed by b.
inline std::vector<std::string> with(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The sanitizers reserve terabytes of address space: a run under them cannot
// be held to a few gigabytes.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

}  // namespace program

#endif  // NMCALC_TESTS_PROGRAM_RUN_H
