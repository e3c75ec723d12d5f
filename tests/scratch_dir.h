// A scratch directory for tests that run programs on files, made once per test
// process and removed when it ends: the listings written there run to hundreds
// of megabytes.
#ifndef NMCALC_TESTS_SCRATCH_DIR_H
#define NMCALC_TESTS_SCRATCH_DIR_H

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <system_error>

namespace scratch {

inline std::string temp_dir() {
  static const std::string dir = [] {
    const char* base = std::getenv("TMPDIR");
    std::string tmpl = std::string(base != nullptr ? base : "/tmp") + "/nmcalc_test.XXXXXX";
    const char* d = mkdtemp(&tmpl[0]);
    return std::string(d != nullptr ? d : "/tmp");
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
  // Made first, the directory's name outlives this object.
  remove_temp_dir() { temp_dir(); }
  remove_temp_dir(const remove_temp_dir&) = delete;
  remove_temp_dir& operator=(const remove_temp_dir&) = delete;
  ~remove_temp_dir() {
    std::error_code ec;
    std::filesystem::remove_all(temp_dir(), ec);
  }
};
inline const remove_temp_dir kCleanup;

}  // namespace scratch

#endif  // NMCALC_TESTS_SCRATCH_DIR_H
