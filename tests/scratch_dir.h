// A scratch directory for tests that run programs on files, made once per test
// process and removed when it ends: the listings written there run to hundreds
// of megabytes.
#ifndef NMCALC_TESTS_SCRATCH_DIR_H
#define NMCALC_TESTS_SCRATCH_DIR_H

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <system_error>

namespace scratch {

// Made in $TMPDIR (or /tmp) when first asked for. When it cannot be made the
// process stops: any folder put in its place would be removed at exit, and
// that folder holds other programs' files.
inline const std::string& temp_dir() {
  static const std::string dir = [] {
    const char* base = std::getenv("TMPDIR");
    std::string tmpl = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/nmcalc_test.XXXXXX";
    if (mkdtemp(&tmpl[0]) == nullptr) {
      const int e = errno;
      std::fprintf(stderr, "cannot make a scratch folder %s: %s (TMPDIR must name a writable folder)\n", tmpl.c_str(),
                   std::strerror(e));
      std::fflush(stderr);
      std::_Exit(2);
    }
    return tmpl;
  }();
  return dir;
}

inline std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

inline bool exists(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0;
}

struct remove_temp_dir {
  // Made first, the directory's name outlives this object. Only the process
  // that made it removes it: a forked child that exits leaves it to its parent.
  remove_temp_dir() : maker(getpid()) { temp_dir(); }
  remove_temp_dir(const remove_temp_dir&) = delete;
  remove_temp_dir& operator=(const remove_temp_dir&) = delete;
  ~remove_temp_dir() {
    if (getpid() != maker) return;
    std::error_code ec;
    std::filesystem::remove_all(temp_dir(), ec);
  }
  pid_t maker;
};
inline const remove_temp_dir kCleanup;

}  // namespace scratch

#endif  // NMCALC_TESTS_SCRATCH_DIR_H
