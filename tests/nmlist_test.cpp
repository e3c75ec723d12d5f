// nmlist as a program: its output against the library's listing, its counts,
// its refusals, write errors and resuming after a hard kill.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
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
#include "scratch_dir.h"

extern char** environ;

namespace {

struct result {
  int status = -1;  // exit status, or 128 + signal
  std::string out;
  std::string err;
};

using scratch::exists;
using scratch::slurp;
using scratch::temp_dir;

pid_t spawn(const std::vector<std::string>& args, int out_fd, int err_fd) {
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(NMLIST_EXE));
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  if (out_fd >= 0) posix_spawn_file_actions_adddup2(&fa, out_fd, STDOUT_FILENO);
  if (err_fd >= 0) posix_spawn_file_actions_adddup2(&fa, err_fd, STDERR_FILENO);
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, NMLIST_EXE, &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  return rc == 0 ? pid : -1;
}

int wait_status(pid_t pid) {
  int st = 0;
  if (waitpid(pid, &st, 0) != pid) return -1;
  return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
}

// Runs nmlist with its stdout on a pipe (read to the end) and stderr in a file.
result run(const std::vector<std::string>& args) {
  result r;
  int p[2];
  if (pipe(p) != 0) return r;
  const std::string err_path = temp_dir() + "/stderr";
  const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  const pid_t pid = spawn(args, p[1], err);
  close(p[1]);
  close(err);
  char buf[65536];
  for (ssize_t n; (n = read(p[0], buf, sizeof buf)) > 0;) r.out.append(buf, static_cast<std::size_t>(n));
  close(p[0]);
  r.status = pid > 0 ? wait_status(pid) : -1;
  r.err = slurp(err_path);
  return r;
}

// Runs nmlist with stdout on a file, as a redirection would.
result run_to(const std::string& path, const std::vector<std::string>& args) {
  result r;
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  const std::string err_path = temp_dir() + "/stderr";
  const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  const pid_t pid = spawn(args, fd, err);
  close(fd);
  close(err);
  r.status = pid > 0 ? wait_status(pid) : -1;
  struct stat st {};
  if (stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) r.out = slurp(path);  // not /dev/full
  r.err = slurp(err_path);
  return r;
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

TEST(Nmlist, RefusesBadArgumentsWithExitTwoAndWritesNothing) {
  const std::string elems = temp_dir() + "/elements";
  std::ofstream(elems) << "x\n\ny\n";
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
      {{"--threads", "0", "C:1:a"}, "--threads"},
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
      {{"C:1:@" + elems}, "line 2"},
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
  r = run({"-o", temp_dir() + "/no/such/dir/f", "C:1:a"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("no/such/dir"), std::string::npos) << r.err;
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
    const pid_t pid = spawn(a, -1, -1);
    ASSERT_GT(pid, 0);
    struct stat st {};
    for (int i = 0; i < 20000 && !(stat(part.c_str(), &st) == 0 && st.st_size > 0); ++i) {
      std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    std::this_thread::sleep_for(std::chrono::microseconds(rng() % 30000));
    kill(pid, SIGKILL);
    const int status = wait_status(pid);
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
  // A file from another listing is refused and left alone.
  {
    const std::string other = "a,b,c\nd,e,f\n";
    std::ofstream(part, std::ios::binary) << other;
    std::vector<std::string> a = {"--resume", "-o", part};
    a.insert(a.end(), kLong.begin(), kLong.end());
    result r = run(a);
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("does not end with row 1"), std::string::npos) << r.err;
    EXPECT_EQ(slurp(part), other);
  }
}

TEST(Nmlist, SplitLinesGivesNumberedFilesThatResume) {
  const std::string base = temp_dir() + "/split";
  const std::vector<std::string> groups = {"C:2:a..e", "P:2:0..3"};  // 120 lines
  std::vector<std::string> args = {"--split-lines", "25", "-o", base};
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
