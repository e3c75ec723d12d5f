// nmlist as a program: its output against the library's listing, its counts,
// its refusals, write errors and resuming after a hard kill.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "lines_reference.h"
#include "program_run.h"
#include "scratch_dir.h"

namespace {

using program::result;
using scratch::exists;
using scratch::slurp;
using scratch::temp_dir;

result run(const std::vector<std::string>& args) { return program::run(NMLIST_EXE, args); }

// Runs nmlist with stdout on a file, as a redirection would.
result run_to(const std::string& path, const std::vector<std::string>& args) {
  program::how h;
  h.out = path;
  return program::run(NMLIST_EXE, args, h);
}

NM_CALC::text_group group(bool ordered, int m, std::vector<std::string> e) { return {ordered, m, std::move(e)}; }

std::vector<std::string> letters(const std::string& s) {
  std::vector<std::string> out;
  for (char c : s) out.emplace_back(1, c);
  return out;
}

struct listing_case {
  const char* name;
  std::vector<std::string> args;  // the groups as nmlist takes them
  std::vector<NM_CALC::text_group> groups;
};

std::vector<listing_case> listing_cases() {
  const std::vector<std::string> digits = letters("0123456789");
  return {
      {"mask",
       {"C:1:0..9", "C:1:0..9", "C:1:0..9"},
       {group(false, 1, digits), group(false, 1, digits), group(false, 1, digits)}},
      {"permutations", {"P:4:a,b,c,d,e"}, {group(true, 4, letters("abcde"))}},
      {"combinations", {"C:3:a..f"}, {group(false, 3, letters("abcdef"))}},
      {"mixed",
       {"P:2:x,yy,zzz", "C:2:00..04", "P:1:-,+"},
       {group(true, 2, {"x", "yy", "zzz"}), group(false, 2, {"00", "01", "02", "03", "04"}),
        group(true, 1, {"-", "+"})}},
      {"m_zero",
       {"P:0:a,b", "C:2:a,b,c", "C:0:q"},
       {group(true, 0, {"a", "b"}), group(false, 2, letters("abc")), group(false, 0, {"q"})}},
      {"only_m_zero", {"P:0:a"}, {group(true, 0, {"a"})}},
      {"one_group_whole", {"P:5:1..5"}, {group(true, 5, letters("12345"))}},
      {"escapes", {"C:1:a\\,b,c\\\\d,e\\..f"}, {group(false, 1, {"a,b", "c\\d", "e..f"})}},
  };
}

TEST(Nmlist, ListsWhatTheLibraryListsWithSkipAndLimitAtTheEdges) {
  for (const listing_case& c : listing_cases()) {
    for (const std::string sep : {" ", "", "::"}) {
      SCOPED_TRACE(std::string(c.name) + " separator '" + sep + "'");
      const std::string want = lines_ref::listing(c.groups, sep);
      const std::vector<std::size_t> at = lines_ref::line_starts(want);
      const unsigned long long total = at.size() - 1;
      std::vector<std::string> base = {"-d", sep};
      base.insert(base.end(), c.args.begin(), c.args.end());
      result all = run(base);
      ASSERT_EQ(all.status, 0) << all.err;
      EXPECT_EQ(all.out, want);
      for (unsigned long long skip : {0ULL, 1ULL, total / 2, total - 1, total}) {
        for (unsigned long long limit : {0ULL, 1ULL, 2ULL, total - skip, total + 1}) {
          std::vector<std::string> args = {"--skip", std::to_string(skip), "-l", std::to_string(limit)};
          args.insert(args.end(), base.begin(), base.end());
          const unsigned long long end = skip + limit < total ? skip + limit : total;
          const std::string part = want.substr(at[skip], at[end] - at[skip]);
          result r = run(args);
          ASSERT_EQ(r.status, 0) << r.err;
          ASSERT_EQ(r.out, part) << "skip " << skip << " limit " << limit;
          args.insert(args.begin(), "--count");
          r = run(args);
          ASSERT_EQ(r.status, 0) << r.err;
          ASSERT_EQ(r.out, std::to_string(end - skip) + "\n");
        }
      }
      // The same bytes into a file, from several threads.
      std::vector<std::string> threaded = {"-t", "3", "-o", temp_dir() + "/threads"};
      threaded.insert(threaded.end(), base.begin(), base.end());
      result r = run(threaded);
      ASSERT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(slurp(temp_dir() + "/threads"), want);
    }
  }
}

TEST(Nmlist, LargeListingIsTheSameThroughPipeFileThreadsAndRedirection) {
  // 10^6 lines, more than the write sizes of both sinks.
  const std::vector<std::string> groups = {"C:1:0..9", "C:1:0..9", "C:1:0..9", "P:3:a..j", "C:0:z"};
  std::vector<NM_CALC::text_group> ref;
  for (int i = 0; i < 3; ++i) ref.push_back(group(false, 1, letters("0123456789")));
  ref.push_back(group(true, 3, letters("abcdefghij")));
  const std::string want = lines_ref::listing(ref, ",");
  std::vector<std::string> args = {"-d,"};
  args.insert(args.end(), groups.begin(), groups.end());
  EXPECT_EQ(run(args).out, want);
  EXPECT_EQ(run_to(temp_dir() + "/redirected", args).out, want);
  args.insert(args.begin(), {"--threads", "4"});
  EXPECT_EQ(run(args).out, want);
  EXPECT_EQ(run_to(temp_dir() + "/redirected", args).out, want);
}

// A file holds the listing and no more blocks than its bytes, whichever way
// it was opened; appended, the listing follows what was there.
TEST(Nmlist, FilesHoldTheListingAndNoBlocksPastItsEnd) {
  const std::vector<std::string> groups = {"P:3:a..j", "C:2:0..9", "C:1:0..9"};  // 324000 lines, 2.9 MB
  const std::string want = run(groups).out;
  ASSERT_GT(want.size(), std::size_t{1} << 20);
  const std::string path = temp_dir() + "/blocks";
  auto blocks_fit = [&] {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) return false;
    return static_cast<unsigned long long>(st.st_blocks) * 512 <=
           (static_cast<unsigned long long>(st.st_size) | 4095) + 1;
  };
  for (const char* threads : {"1", "3"}) {
    SCOPED_TRACE(std::string("threads ") + threads);
    std::vector<std::string> args = {"-t", threads};
    args.insert(args.end(), groups.begin(), groups.end());
    std::remove(path.c_str());
    std::vector<std::string> to_file = {"-o", path};
    to_file.insert(to_file.end(), args.begin(), args.end());
    ASSERT_EQ(run(to_file).status, 0);
    EXPECT_EQ(slurp(path), want);
    EXPECT_TRUE(blocks_fit());
    EXPECT_EQ(run_to(path, args).out, want);
    EXPECT_TRUE(blocks_fit());

    std::ofstream(path, std::ios::binary | std::ios::trunc) << "before\n";
    program::fds io;
    io.out = open(path.c_str(), O_WRONLY | O_APPEND);
    const pid_t pid = program::spawn(NMLIST_EXE, args, io);
    close(io.out);
    ASSERT_GT(pid, 0);
    EXPECT_EQ(program::wait_status(pid), 0);
    EXPECT_EQ(slurp(path), "before\n" + want);
    EXPECT_TRUE(blocks_fit());
  }
}

TEST(Nmlist, CountIsExactAndRefusedPast128Bits) {
  // P(10,10) = 3628800, P(9,9) = 362880: 3628800^2 * 362880 * 2 fits in 64 bits, twice that does not,
  // and counts go on exactly to 2^128 - 1.
  const std::string p10 = "P:10:0..9";
  result r = run({"--count", p10, p10, "P:9:0..8", "C:1:a,b"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "9556945167974400000\n");
  r = run({"--count", p10, p10, "P:9:0..8", "C:1:a,b,c,d"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "19113890335948800000\n");
  r = run({"--count", p10, p10, p10});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "47784725839872000000\n");
  // 65536^8 = 2^128 rows: one too many.
  const std::string c16 = "C:1:0..65535";
  r = run({"--count", c16, c16, c16, c16, c16, c16, c16, c16});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("does not fit in 128 bits"), std::string::npos) << r.err;
  // The limit caps what the skip leaves.
  r = run({"--count", "--skip", "47784725839872000000", "--limit", "5", p10, p10, p10});
  EXPECT_EQ(r.out, "0\n");
  r = run({"--count", "--skip", "18446744073709551000", "--limit", "18446744073709551615", p10, p10, p10});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "18446744073709551615\n");
  r = run({"--count", "-l", "5", p10, p10, p10});
  EXPECT_EQ(r.out, "5\n");
  // A skip past 2^64 / P(10,10)^2 rows still reaches its row.
  r = run({"-d", "", "-s", "18446744073709551000", "-l", "1", "C:1:0..9", p10, p10, p10});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.size(), 32U);
}

std::string head(const std::vector<std::string>& args, int lines) { return program::head(NMLIST_EXE, args, lines); }

// Twenty digit groups: row k is k itself, 20 digits wide, and the product
// (10^20 rows) reaches past row 2^64 - 1, which is where 64-bit row numbers end.
TEST(Nmlist, ListingsPastRowTwoToTheSixtyFourAreNeverCutShort) {
  std::vector<std::string> digits = {"-d", ""};
  for (int i = 0; i < 20; ++i) digits.emplace_back("C:1:0..9");
  auto rows_from = [](const char* first, int n) {
    // first as a 20-digit number, counted on in decimal.
    std::string k = first;
    std::string out;
    for (int i = 0; i < n; ++i) {
      out += k + "\n";
      for (std::size_t d = k.size(); d-- > 0;) {
        if (k[d] != '9') {
          ++k[d];
          break;
        }
        k[d] = '0';
      }
    }
    return out;
  };
  struct past_case {
    std::vector<std::string> options;
    int lines;  // read this many (the listing may run on)
    bool all;   // and the run ends by itself, exit 0
    const char* first;
  };
  const std::vector<past_case> cases = {
      {{"-s", "18446744073709551613"}, 7, false, "18446744073709551613"},
      {{"-s", "18446744073709551613", "-t", "3"}, 7, false, "18446744073709551613"},
      {{"-s", "18446744073709551615"}, 3, false, "18446744073709551615"},
      {{"-s", "18446744073709551613", "-l", "5"}, 5, true, "18446744073709551613"},
      {{"-s", "18446744073709551613", "-l", "5", "-t", "4"}, 5, true, "18446744073709551613"},
      {{"-s", "18446744073709551610", "-l", "5"}, 5, true, "18446744073709551610"},
  };
  for (const past_case& c : cases) {
    std::vector<std::string> args = c.options;
    args.insert(args.end(), digits.begin(), digits.end());
    std::string shown;
    for (const std::string& a : c.options) shown += a + " ";
    SCOPED_TRACE(shown);
    const std::string want = rows_from(c.first, c.lines);
    if (c.all) {
      const result r = run(args);
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(r.out, want);
      args.insert(args.begin(), "--count");
      EXPECT_EQ(run(args).out, std::to_string(c.lines) + "\n");
    } else {
      EXPECT_EQ(head(args, c.lines), want);
    }
  }
  // Parts and --resume reach there too, by 128-bit row numbers.
  const std::string want = rows_from("18446744073709551613", 5);
  std::vector<std::string> parts = {"--split-lines",        "2",  "-o", temp_dir() + "/past", "-s",
                                    "18446744073709551613", "-l", "5"};
  parts.insert(parts.end(), digits.begin(), digits.end());
  ASSERT_EQ(run(parts).status, 0);
  EXPECT_EQ(slurp(temp_dir() + "/past.00") + slurp(temp_dir() + "/past.01") + slurp(temp_dir() + "/past.02"), want);
  const std::string file = temp_dir() + "/past_resumed";
  {
    std::ofstream cut(file, std::ios::binary);
    cut << want.substr(0, 30);  // a line and a half
  }
  std::vector<std::string> resumed = {"--resume", "-o", file, "-s", "18446744073709551613", "-l", "5"};
  resumed.insert(resumed.end(), digits.begin(), digits.end());
  ASSERT_EQ(run(resumed).status, 0);
  EXPECT_EQ(slurp(file), want);
  // Counted exactly in 128 bits: 10^20 rows less the skip.
  std::vector<std::string> count = {"--count", "-s", "18446744073709551613"};
  count.insert(count.end(), digits.begin(), digits.end());
  const result r = run(count);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "81553255926290448387\n");
}

// One \r before each line end of an @FILE is the line end's, not the element's.
TEST(Nmlist, AtFileLinesMayEndInCarriageReturnLineFeed) {
  const std::string file = temp_dir() + "/crlf";
  struct crlf_case {
    const char* content;
    const char* listing;  // of C:1:@file, or "" for a refusal naming line 2
  };
  const std::vector<crlf_case> cases = {
      {"a\r\nb\r\n", "a\nb\n"},         {"a\r\nb", "a\nb\n"},   {"a\nb\r\n", "a\nb\n"}, {"a\r\r\nb\r\n", "a\r\nb\n"},
      {"a b\r\n\rc\r\n", "a b\n\rc\n"}, {"a\r\n\r\nb\r\n", ""},
  };
  for (const crlf_case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(std::string(c.content)));
    std::ofstream(file, std::ios::binary | std::ios::trunc) << c.content;
    const result r = run({"C:1:@" + file});
    if (*c.listing == '\0') {
      EXPECT_EQ(r.status, 2);
      EXPECT_NE(r.err.find("line 2 is empty"), std::string::npos) << r.err;
    } else {
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(r.out, c.listing);
    }
  }
}

// --skip-blank drops the empty lines of an @FILE (CRLF ones too), nothing else.
TEST(Nmlist, SkipBlankDropsTheEmptyLinesOfAtFiles) {
  const std::string file = temp_dir() + "/blanks";
  std::ofstream(file, std::ios::binary | std::ios::trunc) << "\nx\n\r\n\n y\r\n\n";
  result r = run({"--skip-blank", "P:2:@" + file, "C:1:0,1"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "x  y 0\nx  y 1\n y x 0\n y x 1\n");
  r = run({"--skip-blank", "--count", "P:1:@" + file, "C:1:@" + file});
  EXPECT_EQ(r.out, "4\n");
}

TEST(Nmlist, ThreadsZeroIsEveryCore) {
  const std::vector<std::string> groups = {"C:1:0..9", "P:3:a..h", "C:2:0..5"};
  const std::string want = run(groups).out;
  std::vector<std::string> args = {"--threads", "0"};
  args.insert(args.end(), groups.begin(), groups.end());
  const result r = run(args);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(r.out == want);
}

TEST(Nmlist, RefusesBadArgumentsWithExitTwoAndWritesNothing) {
  const std::string elems = temp_dir() + "/elements";
  std::ofstream(elems) << "x\n\ny\n";
  const std::string blank = temp_dir() + "/blank_lines";
  std::ofstream(blank) << "\n\r\n\n";
  struct bad {
    std::vector<std::string> args;
    const char* names;  // must appear in the message
  };
  const std::vector<bad> cases = {
      {{}, "no GROUP"},
      {{"--skip", "-1", "C:1:a"}, "--skip"},
      {{"--skip", "+1", "C:1:a"}, "--skip"},
      {{"--limit", "340282366920938463463374607431768211456", "C:1:a"}, "--limit"},  // 2^128
      {{"--limit", "12x", "C:1:a"}, "--limit"},
      {{"--limit", "", "C:1:a"}, "--limit"},
      {{"-l"}, "-l"},
      {{"--threads", "1025", "C:1:a"}, "--threads: '1025' is not a number from 0 (every core) to 1024"},
      {{"--threads=abc", "C:1:a"}, "from 0 (every core) to 1024"},
      // An argument holding a line end stays on the message's one line.
      {{"Q:1:a\nb"}, "'Q:1:a\\nb'"},
      {{"--limit", "1\r\n2", "C:1:a"}, "'1\\r\\n2'"},
      {{"--split-lines", "0", "-o", "f", "C:1:a"}, "--split-lines"},
      {{"--split-lines", "5", "C:1:a"}, "--split-lines"},
      {{"--resume", "C:1:a"}, "--resume"},
      {{"--count", "-o", "f", "C:1:a"}, "--count"},
      {{"--bogus", "C:1:a"}, "--bogus"},
      {{"-x", "C:1:a"}, "-x"},
      {{"--quiet=yes", "C:1:a"}, "--quiet"},
      {{"-q", "-q", "C:1:a"}, "--quiet"},
      {{"--skip", "3", "C:1:a,b"}, "--skip 3"},
      {{"Q:1:a"}, "Q:1:a"},
      {{"C:x:a"}, "C:x:a"},
      {{"C:-1:a"}, "C:-1:a"},
      {{"C:1"}, "C:1"},
      {{"C:3:a,b"}, "C:3:a,b"},
      {{"C:1:a,,b"}, "C:1:a,,b"},
      {{"C:1:a,b\\"}, "C:1:a,b\\"},
      {{"C:1:z..a"}, "z..a"},
      {{"C:1:1..70000"}, "1..70000"},
      {{"C:1:@" + temp_dir() + "/missing"}, "missing"},
      {{"C:1:@" + elems}, "line 2 is empty (--skip-blank drops empty lines)"},
      {{"--skip-blank", "C:1:@" + blank}, "more than its 0 elements"},
      {{"--skip-blank", "C:1:a,,b"}, "C:1:a,,b"},  // lists keep refusing empty elements
      {{"--skip-blank=1", "C:1:a"}, "--skip-blank takes no value"},
      // maskprocessor's -s and -l are start and stop words.
      {{"-s", "aaa", "C:1:a"}, "-s is --skip here; did you mean --start-at?"},
      {{"-lzz", "C:1:a"}, "-l is --limit here; did you mean --stop-at?"},
      {{"--skip", "aaa", "C:1:a"}, "'aaa' is not a number from 0 to 2^128-1\n"},
      {{"--combinations", "-c", "C:1:a"}, "--count is given twice"},
      {{"P:21:0..99"}, "P:21:0..99"},
      {{"C:1:0..9", "p:1:a"}, "p:1:a"},
  };
  for (const bad& c : cases) {
    std::string shown;
    for (const std::string& a : c.args) shown += a + " ";
    SCOPED_TRACE(shown);
    const std::string out = temp_dir() + "/bad_output";
    std::remove(out.c_str());
    std::vector<std::string> args = c.args;
    // Every case also with -o, where it is not the fault itself: no file appears.
    result r = run(args);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find(c.names), std::string::npos) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    if (shown.find("-o ") == std::string::npos && shown.find("--count") == std::string::npos &&
        shown.find("--split") == std::string::npos && shown.find("--resume") == std::string::npos) {
      args.insert(args.begin(), {"-o", out});
      r = run(args);
      EXPECT_EQ(r.status, 2);
      EXPECT_FALSE(exists(out));
    }
  }
}

TEST(Nmlist, WriteErrorsExitOne) {
  if (!exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  for (const std::vector<std::string>& extra : {std::vector<std::string>{}, std::vector<std::string>{"-t", "2"}}) {
    std::vector<std::string> args = extra;
    args.insert(args.end(), {"C:1:0..9", "C:1:0..9"});
    result r = run_to("/dev/full", args);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("No space left"), std::string::npos) << r.err;
    args.insert(args.begin(), {"-o", "/dev/full"});
    r = run(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("/dev/full"), std::string::npos) << r.err;
  }
  // A small listing still fails at its one write.
  result r = run_to("/dev/full", {"C:1:a"});
  EXPECT_EQ(r.status, 1);
  // A device has nothing to cut or keep, with --resume or without.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"-o", "/dev/null", "C:1:a"}, {"--resume", "-o", "/dev/null", "C:1:a"}}) {
    r = run(args);
    EXPECT_EQ(r.status, 0) << args[0] << ": " << r.err;
  }
  r = run({"-o", temp_dir() + "/no/such/dir/f", "C:1:a"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("no/such/dir"), std::string::npos) << r.err;
}

// Out of memory is exit 1 with a message, and the -o file that was there is
// left as it was: it is cut only once the listing has started.
TEST(Nmlist, OutOfMemoryExitsOneAndLeavesTheFile) {
  if (program::kSanitized) GTEST_SKIP() << "the sanitizers reserve more address space than the limit";
  // One element of 64 MiB: its line is built in a buffer of that size per thread.
  const std::string big = temp_dir() + "/big_element";
  std::ofstream(big, std::ios::binary) << std::string(std::size_t{64} << 20, 'x') << "\n";
  const std::string file = temp_dir() + "/kept";
  const std::string err_path = temp_dir() + "/oom_stderr";
  // Limits that the reading of the element passes and the listing does not
  // (at 300 MiB one thread fails there, at 800 MiB eight do).
  for (const auto& [threads, mib] : {std::pair<const char*, std::size_t>{"1", 300}, {"8", 800}}) {
    SCOPED_TRACE(std::string("threads ") + threads);
    std::ofstream(file, std::ios::binary | std::ios::trunc) << "keep me\n";
    program::fds io;
    io.err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const pid_t pid = program::spawn(NMLIST_EXE, {"-t", threads, "-o", file, "C:1:@" + big, "C:1:a,b"}, io, mib << 20);
    close(io.err);
    ASSERT_GT(pid, 0);
    EXPECT_EQ(program::wait_status(pid), 1);
    const std::string msg = slurp(err_path);
    EXPECT_EQ(msg, "nmlist: out of memory\n");
    EXPECT_EQ(slurp(file), "keep me\n");
  }
}

// 5644800 lines, 85 MB: long enough to be killed in the middle.
const std::vector<std::string> kLong = {"-d", ",", "P:4:a..h", "C:2:0..4", "P:3:A..H"};

TEST(Nmlist, ResumeAfterSigkillEqualsAnUninterruptedRun) {
  const std::string whole = temp_dir() + "/whole";
  std::vector<std::string> args = {"-q", "-o", whole};
  args.insert(args.end(), kLong.begin(), kLong.end());
  ASSERT_EQ(run(args).status, 0);
  const std::string want = slurp(whole);
  ASSERT_GT(want.size(), 10000000U);

  std::mt19937 rng(static_cast<unsigned>(std::random_device{}()));
  const std::string part = temp_dir() + "/part";
  // Killed once the file has begun, at a random moment in the next 30 ms
  // (the whole listing takes some 40 ms and more); until four runs were cut.
  int cut_runs = 0;
  for (int attempt = 0; attempt < 16 && cut_runs < 4; ++attempt) {
    std::vector<std::string> a = {"-q", "-o", part};
    if (attempt % 2 == 1) a.insert(a.end(), {"-t", "3"});
    a.insert(a.end(), kLong.begin(), kLong.end());
    std::remove(part.c_str());
    const pid_t pid = program::spawn(NMLIST_EXE, a);
    ASSERT_GT(pid, 0);
    struct stat st {};
    for (int i = 0; i < 20000 && !(stat(part.c_str(), &st) == 0 && st.st_size > 0); ++i) {
      std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    std::this_thread::sleep_for(std::chrono::microseconds(rng() % 30000));
    kill(pid, SIGKILL);
    const int status = program::wait_status(pid);
    const std::string cut = slurp(part);
    SCOPED_TRACE("killed with status " + std::to_string(status) + " after " + std::to_string(cut.size()) + " bytes");
    ASSERT_EQ(want.compare(0, cut.size(), cut), 0) << "the file is not a prefix of the listing";
    if (cut.size() < want.size()) ++cut_runs;
    a.insert(a.begin(), "--resume");
    result r = run(a);
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_TRUE(slurp(part) == want);
  }
  EXPECT_GT(cut_runs, 0) << "no run was caught before its end";
  // A partial last line is dropped and written again; a finished file stays as it is.
  {
    std::ofstream(part, std::ios::binary) << want.substr(0, want.size() / 3 + 5);
    std::vector<std::string> a = {"--resume", "-o", part};
    a.insert(a.end(), kLong.begin(), kLong.end());
    ASSERT_EQ(run(a).status, 0);
    EXPECT_TRUE(slurp(part) == want);
    ASSERT_EQ(run(a).status, 0);
    EXPECT_TRUE(slurp(part) == want);
  }
}

// Resuming any prefix of a listing, cut at every byte, gives the listing:
// rows are found by listing them, not by counting line ends.
TEST(Nmlist, ResumeFromEveryCutOfTheListingGivesTheListing) {
  struct sound {
    const char* name;
    std::vector<std::string> args;
  };
  const std::vector<sound> cases = {
      {"plain", {"-d", ",", "C:2:a..d", "P:1:x,yy"}},
      {"newline element", {"P:1:a,b\nx,x,y"}},
      {"newline separator", {"-d", "\n", "C:1:a,b", "P:2:c,d,e"}},
      {"separator of line ends only", {"-d", "\n\n", "C:1:a,b", "C:1:c,d"}},
      {"newline element and separator", {"-d", "\n", "C:1:\n,a", "C:1:b\n"}},
  };
  const std::string path = temp_dir() + "/cut";
  for (const sound& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string want = run(c.args).out;
    ASSERT_FALSE(want.empty());
    for (const std::vector<std::string>& threads : {std::vector<std::string>{}, std::vector<std::string>{"-t", "3"}}) {
      for (std::size_t cut = 0; cut <= want.size(); ++cut) {
        std::ofstream(path, std::ios::binary | std::ios::trunc) << want.substr(0, cut);
        std::vector<std::string> args = {"--resume", "-o", path};
        args.insert(args.end(), threads.begin(), threads.end());
        args.insert(args.end(), c.args.begin(), c.args.end());
        const result r = run(args);
        ASSERT_EQ(r.status, 0) << "cut at " << cut << ": " << r.err;
        ASSERT_EQ(slurp(path), want) << "cut at " << cut;
      }
    }
  }
}

// A file that is not this very listing up to its end is refused with exit 2,
// naming where it differs, and no file is touched.
TEST(Nmlist, ResumeRefusesAFileThatIsNotThisListing) {
  const std::string dir = temp_dir() + "/refused";
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  const std::string elems = dir + "/elements";
  const std::string file = dir + "/out";
  struct refusal {
    const char* name;
    std::vector<std::string> first_run;                      // writes the files (after -o FILE); empty: none
    std::vector<std::pair<std::string, std::string>> edits;  // file suffix, new content ("" suffix: FILE)
    std::vector<std::string> resume;                         // the resumed run's arguments after --resume -o FILE
    const char* names;                                       // in the message
  };
  const std::vector<std::string> digits = {"C:1:0..9", "C:1:0..9"};  // 100 rows
  const std::vector<refusal> cases = {
      // The elements file edited between the runs: the last kept line still matches.
      {"edited @FILE", {}, {{"", "a\nb\nc\n"}, {"@", "a\nB\nc\nd\n"}}, {"C:1:@" + elems}, "in row 1"},
      {"tampered middle line", digits, {{"", "0 0\n0 1\n0 X\n0 3\n"}}, digits, "byte 10, in row 2"},
      {"foreign file without a line end", {}, {{"", "precious"}}, digits, "byte 0, in row 0"},
      {"longer than the listing", {"C:1:a,b"}, {{"", "a\nb\na\n"}}, {"C:1:a,b"}, "more than the 2 rows"},
      {"another --split-lines leaves parts",
       {"--split-lines", "10", "C:1:0..9", "C:1:0..9"},
       {},
       {"--split-lines", "25", "C:1:0..9", "C:1:0..9"},
       "out.04"},
      {"a part with more rows than it gets",
       {"--split-lines", "25", "C:1:0..9", "C:1:0..9"},
       {},
       {"--split-lines", "10", "C:1:0..9", "C:1:0..9"},
       "more than the 10 rows"},
      {"a part beyond the run's own",
       {"--split-lines", "50", "C:1:0..9", "C:1:0..9"},
       {{".000", "0 0\n"}},
       {"--split-lines", "50", "C:1:0..9", "C:1:0..9"},
       "out.000"},
      {"a later part differs",
       {"--split-lines", "40", "C:1:0..9", "C:1:0..9"},
       {{".02", "8 0\nX 1\n8 2\n"}},
       {"--split-lines", "40", "C:1:0..9", "C:1:0..9"},
       "out.02 differs from this listing at byte 4, in row 81"},
  };
  auto files = [&] {
    std::vector<std::pair<std::string, std::string>> all;
    for (const auto& e : std::filesystem::directory_iterator(dir)) all.emplace_back(e.path(), slurp(e.path()));
    std::sort(all.begin(), all.end());
    return all;
  };
  for (const refusal& c : cases) {
    SCOPED_TRACE(c.name);
    for (const auto& e : std::filesystem::directory_iterator(dir)) std::filesystem::remove(e.path());
    for (const auto& [suffix, text] : c.edits) {
      if (suffix == "@") std::ofstream(elems, std::ios::binary) << text;
    }
    if (!c.first_run.empty()) {
      std::vector<std::string> args = {"-o", file};
      args.insert(args.end(), c.first_run.begin(), c.first_run.end());
      ASSERT_EQ(run(args).status, 0);
    }
    for (const auto& [suffix, text] : c.edits) {
      if (suffix != "@") std::ofstream(file + suffix, std::ios::binary | std::ios::trunc) << text;
    }
    const auto before = files();
    for (const char* threads : {"1", "4"}) {
      std::vector<std::string> args = {"--resume", "-t", threads, "-o", file};
      args.insert(args.end(), c.resume.begin(), c.resume.end());
      const result r = run(args);
      EXPECT_EQ(r.status, 2) << r.err;
      EXPECT_NE(r.err.find(c.names), std::string::npos) << r.err;
      EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
      EXPECT_EQ(files(), before);
    }
  }
}

void split_lines_resume(const char* threads);

TEST(Nmlist, SplitLinesGivesNumberedFilesThatResume) {
  // One thread writes the parts in turn; more write them side by side.
  for (const char* threads : {"1", "3", "8"}) {
    SCOPED_TRACE(std::string("threads ") + threads);
    split_lines_resume(threads);
  }
}

void split_lines_resume(const char* threads) {
  const std::string base = temp_dir() + "/split" + threads;
  const std::vector<std::string> groups = {"C:2:a..e", "P:2:0..3"};  // 120 lines
  std::vector<std::string> args = {"-t", threads, "--split-lines", "25", "-o", base};
  args.insert(args.end(), groups.begin(), groups.end());
  ASSERT_EQ(run(args).status, 0);
  const std::string want = run(groups).out;
  std::string joined;
  for (int p = 0; p < 5; ++p) {
    const std::string f = base + ".0" + std::to_string(p);
    const std::string text = slurp(f);
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), p < 4 ? 25 : 20) << f;
    joined += text;
  }
  EXPECT_FALSE(exists(base + ".05"));
  EXPECT_EQ(joined, want);
  // Cut the third part inside a line and drop the later ones: resume restores all.
  const std::string third = slurp(base + ".02");
  std::ofstream(base + ".02", std::ios::binary) << third.substr(0, third.size() / 2 + 1);
  std::remove((base + ".03").c_str());
  std::remove((base + ".04").c_str());
  args.insert(args.begin(), "--resume");
  ASSERT_EQ(run(args).status, 0);
  joined.clear();
  for (int p = 0; p < 5; ++p) joined += slurp(base + ".0" + std::to_string(p));
  EXPECT_EQ(joined, want);
}

TEST(Nmlist, HelpAndVersion) {
  result r = run({"--help"});
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("KIND:M:ELEMENTS"), std::string::npos);
  r = run({"-V"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out.rfind("nmlist ", 0), 0U) << r.out;
}

}  // namespace
