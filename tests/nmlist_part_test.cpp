// nmlist --part K/N: parts 1..N in order are the single listing, in every
// mode that lists (stdout, -o, --split-lines, masks of several lengths, the
// shuffled order, rows past 2^64), --count and --resume act on the part,
// and malformed parts are refused.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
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

std::string part_arg(int k, int n) { return std::to_string(k) + "/" + std::to_string(n); }

std::size_t lines(const std::string& s) { return static_cast<std::size_t>(std::count(s.begin(), s.end(), '\n')); }

// Parts 1..N of a listing, on stdout and each into its own -o file, join up
// to the single listing; each part's --count is its own line count.
TEST(NmlistPart, PartsInOrderAreTheListing) {
  struct listing {
    const char* what;
    std::vector<std::string> args;
    bool counted;  // --count takes it (not the shuffled order)
  };
  const std::vector<listing> cases = {
      {"groups", {"-d", ",", "P:2:a..e", "C:1:0..2"}, true},  // 60 rows
      {"skip and limit", {"--skip", "7", "--limit", "45", "P:2:a..e", "C:1:0..2"}, true},
      {"mask of lengths 1 to 3", {"-i", "1:3", "--mask", "?d?l?d"}, true},  // 10 + 260 + 2600 rows
      {"shuffled", {"--shuffle", "5", "--limit", "6", "P:2:a..e", "C:1:0..2"}, false},
      // Past 2^64 rows: listed by 128-bit row numbers.
      {"past 2^64", {"--skip", "18446744073709551610", "--limit", "5", "T:65:0,1"}, true},
      {"few rows", {"C:1:a..e"}, true},
      {"empty", {"--limit", "0", "C:1:a"}, true},
  };
  for (const listing& c : cases) {
    SCOPED_TRACE(c.what);
    const result single = run(c.args);
    ASSERT_EQ(single.status, 0) << single.err;
    const std::size_t rows = lines(single.out);
    std::vector<int> counts = {2, 3};
    if (rows < 10) counts.push_back(static_cast<int>(rows) + 3);  // parts of no row
    for (int n : counts) {
      SCOPED_TRACE(std::to_string(n) + " parts");
      std::string out;
      std::string files;
      for (int k = 1; k <= n; ++k) {
        const result r = run(with({"--part", part_arg(k, n)}, c.args));
        ASSERT_EQ(r.status, 0) << r.err;
        out += r.out;
        const std::string file = temp_dir() + "/part" + std::to_string(k);
        ASSERT_EQ(run(with({"--part", part_arg(k, n), "-o", file}, c.args)).status, 0);
        files += slurp(file);
        if (c.counted && n == 3) {
          EXPECT_EQ(run(with({"--count", "--part", part_arg(k, n)}, c.args)).out, std::to_string(lines(r.out)) + "\n");
        }
      }
      EXPECT_TRUE(out == single.out);
      EXPECT_TRUE(files == single.out);
    }
  }
}

// With --split-lines a part writes whole files of the single run, under the
// same names; all parts together write each file once.
TEST(NmlistPart, SplitFilesOfThePartsAreThoseOfTheSingleRun) {
  const std::vector<std::string> groups = {"-d", ",", "P:3:a..f", "C:2:0..5"};  // 1800 rows, 8 files of 250
  const std::string one = temp_dir() + "/split_single";
  std::filesystem::create_directories(one);
  ASSERT_EQ(run(with({"--split-lines", "250", "-o", one + "/x"}, groups)).status, 0);
  for (int n : {3, 8, 11}) {
    SCOPED_TRACE(std::to_string(n) + " parts");
    const std::string dir = temp_dir() + "/split_parts" + std::to_string(n);
    std::filesystem::create_directories(dir);
    for (int k = 1; k <= n; ++k) {
      ASSERT_EQ(run(with({"--part", part_arg(k, n), "--split-lines", "250", "-o", dir + "/x"}, groups)).status, 0);
    }
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir)) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    ASSERT_EQ(names.size(), 8U);
    for (const std::string& name : names) EXPECT_TRUE(slurp(dir + "/" + name) == slurp(one + "/" + name)) << name;
  }
}

// A part cut short is resumed as itself: its rows, not the listing's.
TEST(NmlistPart, ResumeContinuesThePart) {
  const std::vector<std::string> groups = {"-d", ",", "P:3:a..f", "C:2:0..5"};
  const std::string whole = run(groups).out;
  const std::string file = temp_dir() + "/resumed_part";
  ASSERT_EQ(run(with({"--part", "2/3", "-o", file}, groups)).status, 0);
  const std::string part = slurp(file);
  ASSERT_TRUE(part == whole.substr(whole.size() / 3, whole.size() / 3));  // 600 rows of 11 bytes each
  std::ofstream(file, std::ios::binary | std::ios::trunc) << part.substr(0, 1000);
  result r = run(with({"--resume", "--part", "2/3", "-o", file}, groups));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(slurp(file) == part);
  // Another part's rows are not this file's.
  r = run(with({"--resume", "--part", "1/3", "-o", file}, groups));
  EXPECT_EQ(r.status, 2) << r.err;
  EXPECT_TRUE(slurp(file) == part);
}

TEST(NmlistPart, MalformedPartsAreRefused) {
  struct refusal {
    std::vector<std::string> args;
    const char* said;
  };
  const std::vector<refusal> cases = {
      {{"--part", "0/3", "C:1:a"}, "is not K/N"},
      {{"--part", "4/3", "C:1:a"}, "is not K/N"},
      {{"--part", "1/0", "C:1:a"}, "is not K/N"},
      {{"--part", "2", "C:1:a"}, "is not K/N"},
      {{"--part", "1/2/3", "C:1:a"}, "is not K/N"},
      {{"--part", "-1/3", "C:1:a"}, "is not K/N"},
      {{"--part", "1/18446744073709551616", "C:1:a"}, "is not K/N"},
      {{"--part", "1/2", "--part", "2/2", "C:1:a"}, "given twice"},
      {{"--part", "1/2", "--sample", "1", "--seed", "1", "C:1:a"}, "--sample goes with"},
      // Rows past 128 bits cannot be shared.
      {{"--part", "1/2", "-i", "1:17", "--mask", "?b?b?b?b?b?b?b?b?b?b?b?b?b?b?b?b?b"}, "--part needs a --limit"},
  };
  for (const refusal& c : cases) {
    const result r = run(c.args);
    EXPECT_EQ(r.status, 2) << c.args[1];
    EXPECT_NE(r.err.find(c.said), std::string::npos) << c.args[1] << ": " << r.err;
    EXPECT_EQ(r.out, "");
  }
}

}  // namespace
