// Runs a program with its standard output read to the end and its standard
// error kept, for tests that compare programs' outputs.
#ifndef NMCALC_TESTS_PROGRAM_RUN_H
#define NMCALC_TESTS_PROGRAM_RUN_H

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "scratch_dir.h"

extern char** environ;

namespace program {

struct result {
  int status = -1;  // exit status, or 128 + signal
  std::string out;
  std::string err;
};

inline pid_t spawn(const std::string& exe, const std::vector<std::string>& args, int out_fd, int err_fd) {
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(exe.c_str()));
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  if (out_fd >= 0) posix_spawn_file_actions_adddup2(&fa, out_fd, STDOUT_FILENO);
  if (err_fd >= 0) posix_spawn_file_actions_adddup2(&fa, err_fd, STDERR_FILENO);
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, exe.c_str(), &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  return rc == 0 ? pid : -1;
}

inline int wait_status(pid_t pid) {
  int st = 0;
  if (waitpid(pid, &st, 0) != pid) return -1;
  return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
}

inline result run(const std::string& exe, const std::vector<std::string>& args) {
  result r;
  int p[2];
  if (pipe(p) != 0) return r;
  const std::string err_path = scratch::temp_dir() + "/program_stderr";
  const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  const pid_t pid = spawn(exe, args, p[1], err);
  close(p[1]);
  close(err);
  char buf[65536];
  for (ssize_t n; (n = read(p[0], buf, sizeof buf)) > 0;) r.out.append(buf, static_cast<std::size_t>(n));
  close(p[0]);
  r.status = pid > 0 ? wait_status(pid) : -1;
  r.err = scratch::slurp(err_path);
  return r;
}

}  // namespace program

#endif  // NMCALC_TESTS_PROGRAM_RUN_H
