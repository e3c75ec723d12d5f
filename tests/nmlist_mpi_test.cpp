// nmlist under mpirun: per-rank files whose concatenation is the
// single-process listing, the same counts, stdout from rank 0, and --resume
// after a rank is killed.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "program_run.h"
#include "scratch_dir.h"

namespace {

using program::result;
using scratch::exists;
using scratch::slurp;
using scratch::temp_dir;

// A job whose ranks disagree can wait for ever: it is ended after this and counts as a failure.
constexpr int kJobSeconds = 60;

// nmlist ARGS, or mpirun -n RANKS nmlist ARGS when ranks > 0.
std::vector<std::string> job(int ranks, const std::vector<std::string>& args) {
  std::vector<std::string> all;
  if (ranks > 0) all = {"-n", std::to_string(ranks), NMLIST_EXE};
  all.insert(all.end(), args.begin(), args.end());
  return all;
}
std::string job_exe(int ranks) { return ranks > 0 ? MPIEXEC : NMLIST_EXE; }

// Standard input from in_path, or from /dev/null so that mpirun does not wait on it.
result run(int ranks, const std::vector<std::string>& args, const std::string& in_path = "") {
  program::how h;
  h.in = in_path.empty() ? "/dev/null" : in_path;
  h.out = temp_dir() + "/stdout";
  h.timeout_seconds = kJobSeconds;
  return program::run(job_exe(ranks), job(ranks, args), h);
}

std::size_t messages(const std::string& err) {
  std::size_t n = 0;
  for (std::size_t at = err.find("nmlist: "); at != std::string::npos; at = err.find("nmlist: ", at + 1)) ++n;
  return n;
}

// Every file in dir with its content.
std::vector<std::pair<std::string, std::string>> files_in(const std::string& dir) {
  std::vector<std::pair<std::string, std::string>> all;
  for (const auto& e : std::filesystem::directory_iterator(dir)) all.emplace_back(e.path(), slurp(e.path()));
  std::sort(all.begin(), all.end());
  return all;
}

// FILE.0, FILE.1, ... (zero-padded to the widest rank) concatenated in name order.
std::string joined(const std::string& base, int ranks) {
  const std::size_t width = std::to_string(ranks - 1).size();
  std::string all;
  for (int r = 0; r < ranks; ++r) {
    std::string n = std::to_string(r);
    n.insert(0, width - n.size(), '0');
    EXPECT_TRUE(exists(base + "." + n)) << base << "." << n;
    all += slurp(base + "." + n);
  }
  return all;
}

const std::vector<std::string> kGroups = {"-d", ",", "P:3:a..f", "C:2:0..5", "P:2:x,y,z"};  // 120 * 15 * 6
// Set partitions, whose rows are n wide and printed in blocks: 6 * 1701 * 2 rows.
const std::vector<std::string> kBlockGroups = {"P:1:a..f", "S:4:a..h", "T:1:0,1"};

TEST(NmlistMpi, RanksWriteSharesWhoseConcatenationIsTheListing) {
  for (const auto& [groups, lines] : {std::pair{kGroups, 10800}, std::pair{kBlockGroups, 20412}}) {
    const result single = run(0, groups);
    ASSERT_EQ(single.status, 0) << single.err;
    ASSERT_EQ(std::count(single.out.begin(), single.out.end(), '\n'), lines);
    for (int ranks : {1, 2, 4}) {
      SCOPED_TRACE(groups[1] + ", " + std::to_string(ranks) + " ranks");
      const std::string base = temp_dir() + "/share" + std::to_string(ranks);
      std::vector<std::string> args = {"-o", base, "-t", "2"};
      args.insert(args.end(), groups.begin(), groups.end());
      result r = run(ranks, args);
      ASSERT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(r.out, "");
      EXPECT_TRUE(joined(base, ranks) == single.out);
      // Without -o, rank 0 writes everything in order.
      r = run(ranks, groups);
      ASSERT_EQ(r.status, 0) << r.err;
      EXPECT_TRUE(r.out == single.out);
      // Counts, skip and limit as in one process.
      std::vector<std::string> part = {"--skip", "1234", "--limit", "5000"};
      part.insert(part.end(), groups.begin(), groups.end());
      r = run(ranks, part);
      EXPECT_TRUE(r.out == run(0, part).out);
      const std::string pbase = base + "part";
      std::vector<std::string> files = {"-o", pbase};
      files.insert(files.end(), part.begin(), part.end());
      ASSERT_EQ(run(ranks, files).status, 0);
      EXPECT_TRUE(joined(pbase, ranks) == run(0, part).out);
      part.insert(part.begin(), "--count");
      r = run(ranks, part);
      EXPECT_EQ(r.out, "5000\n");
      // A bad argument: exit 2 and one message, not one per rank (mpirun adds its own).
      r = run(ranks, {"--limit", "x", "C:1:a"});
      EXPECT_EQ(r.status, 2);
      EXPECT_EQ(messages(r.err), 1U) << r.err;
    }
  }
}

TEST(NmlistMpi, MaskOfSeveralLengthsFromAStartWordAsInOneProcess) {
  // Lengths 2 to 4, so the ranks' shares and stdout chunks cross lengths.
  const std::vector<std::string> mask = {"-i", "2:4", "--start-at", "z9", "--stop-at", "b0ab", "--mask", "?l?d?l?l"};
  const result single = run(0, mask);
  ASSERT_EQ(single.status, 0) << single.err;
  ASSERT_EQ(single.out.substr(0, 7), "z9\na0a\n");
  for (int ranks : {2, 4}) {
    SCOPED_TRACE(std::to_string(ranks) + " ranks");
    EXPECT_TRUE(run(ranks, mask).out == single.out);
    const std::string base = temp_dir() + "/mask" + std::to_string(ranks);
    std::vector<std::string> args = {"-o", base};
    args.insert(args.end(), mask.begin(), mask.end());
    ASSERT_EQ(run(ranks, args).status, 0);
    EXPECT_TRUE(joined(base, ranks) == single.out);
    // Compressed: each rank compresses its chunks, rank 0 writes them in order;
    // the rank files are whole streams whose texts join up.
    if (!exists("/usr/bin/zstd")) continue;
    std::vector<std::string> z = {"-z", "zstd"};
    z.insert(z.end(), mask.begin(), mask.end());
    const std::string stream = temp_dir() + "/mask.zst";
    std::ofstream(stream, std::ios::binary | std::ios::trunc) << run(ranks, z).out;
    EXPECT_TRUE(program::run("/usr/bin/zstd", {"-dc", stream}).out == single.out);
    z.insert(z.begin(), {"-o", base + "z"});
    ASSERT_EQ(run(ranks, z).status, 0);
    std::string texts;
    for (int r = 0; r < ranks; ++r) {
      texts += program::run("/usr/bin/zstd", {"-dc", base + "z." + std::to_string(r)}).out;
    }
    EXPECT_TRUE(texts == single.out);
  }
}

TEST(NmlistMpi, SplitFilesAreNamedAsInOneProcess) {
  const std::string one = temp_dir() + "/split1";
  const std::string four = temp_dir() + "/split4";
  std::vector<std::string> args = {"--split-lines", "1000"};
  args.insert(args.end(), kGroups.begin(), kGroups.end());
  std::vector<std::string> a1 = args;
  a1.insert(a1.end(), {"-o", one});
  std::vector<std::string> a4 = args;
  a4.insert(a4.end(), {"-o", four});
  ASSERT_EQ(run(0, a1).status, 0);
  ASSERT_EQ(run(4, a4).status, 0);
  for (int p = 0; p < 11; ++p) {
    const std::string suffix = p < 10 ? ".0" + std::to_string(p) : "." + std::to_string(p);
    EXPECT_TRUE(slurp(one + suffix) == slurp(four + suffix)) << suffix;
    EXPECT_FALSE(slurp(one + suffix).empty()) << suffix;
  }
  EXPECT_FALSE(exists(four + ".11"));
}

// --part K/N lists what rank K-1 of N writes to its file, for the ordered
// listing and for the shuffled one (listed by 128-bit row numbers).
TEST(NmlistMpi, PartsAreTheRankFiles) {
  const std::vector<std::vector<std::string>> listings = {kGroups, {"--shuffle", "9", "--limit", "1001", "P:3:a..f"}};
  for (const std::vector<std::string>& listing : listings) {
    for (int ranks : {2, 3}) {
      SCOPED_TRACE(listing[0] + ", " + std::to_string(ranks) + " ranks");
      const std::string base = temp_dir() + "/rankparts" + std::to_string(ranks) + listing[0];
      std::vector<std::string> args = {"-o", base};
      args.insert(args.end(), listing.begin(), listing.end());
      ASSERT_EQ(run(ranks, args).status, 0);
      for (int k = 1; k <= ranks; ++k) {
        std::vector<std::string> part = {"--part", std::to_string(k) + "/" + std::to_string(ranks)};
        part.insert(part.end(), listing.begin(), listing.end());
        const result r = run(0, part);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_FALSE(r.out.empty());
        EXPECT_TRUE(r.out == slurp(base + "." + std::to_string(k - 1))) << "part " << k;
      }
    }
  }
  // Under mpirun the ranks are the shares: --part is refused.
  const result r = run(2, {"--part", "1/2", "C:1:a"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(messages(r.err), 1U) << r.err;
}

// Every rank checks its own file, and the ranks agree before any of them
// cuts or writes: a resume with another rank count is refused whole, with one
// message, and leaves every file as it was, so that the right one still works.
TEST(NmlistMpi, ResumeWithAnotherRankCountIsRefusedBeforeAnyWrite) {
  const std::string want = run(0, kGroups).out;
  struct pair {
    int first;
    int then;
    bool cut;  // rank 0's file cut to a third first, so that it would grow
  };
  const std::vector<pair> cases = {{2, 1, false}, {2, 4, true},  {4, 3, true}, {1, 2, false},
                                   {3, 2, true},  {4, 1, false}, {2, 3, true}};
  int n = 0;
  for (const pair& c : cases) {
    SCOPED_TRACE(std::to_string(c.first) + " ranks, resumed with " + std::to_string(c.then));
    const std::string dir = temp_dir() + "/ranks" + std::to_string(n++);
    std::filesystem::create_directories(dir);
    const std::string base = dir + "/out";
    std::vector<std::string> args = {"-q", "-o", base};
    args.insert(args.end(), kGroups.begin(), kGroups.end());
    ASSERT_EQ(run(c.first, args).status, 0);
    if (c.cut) {
      const std::string zero = slurp(base + ".0");
      std::ofstream(base + ".0", std::ios::binary | std::ios::trunc) << zero.substr(0, zero.size() / 3 + 3);
    }
    const auto before = files_in(dir);
    std::vector<std::string> resume = args;
    resume.insert(resume.begin(), "--resume");
    result r = run(c.then, resume);
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_EQ(messages(r.err), 1U) << r.err;
    EXPECT_NE(r.err.find("came from another number of ranks (" + std::to_string(c.first) + ", not " +
                         std::to_string(c.then) + ")"),
              std::string::npos)
        << r.err;
    EXPECT_TRUE(files_in(dir) == before);
    r = run(c.first, resume);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(joined(base, c.first) == want);
  }
}

// Rank 0 reads an @FILE for every rank: one that reads differently elsewhere
// (standard input reaches rank 0 alone) gives the same listing as one process.
TEST(NmlistMpi, AtFileIsReadOnceForEveryRank) {
  const std::string elements = temp_dir() + "/stdin_elements";
  std::ofstream(elements, std::ios::binary) << "a\nbb\r\nc\n";
  const std::vector<std::string> from_file = {"-d", ",", "P:2:@" + elements, "C:1:0..3"};
  const std::string want = run(0, from_file).out;
  ASSERT_EQ(std::count(want.begin(), want.end(), '\n'), 24);
  const std::vector<std::string> from_stdin = {"-d", ",", "P:2:@/dev/stdin", "C:1:0..3"};
  for (int ranks : {1, 2, 3, 4}) {
    SCOPED_TRACE(std::to_string(ranks) + " ranks");
    result r = run(ranks, from_stdin, elements);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, want);
    const std::string base = temp_dir() + "/stdin" + std::to_string(ranks);
    std::vector<std::string> args = {"-o", base};
    args.insert(args.end(), from_stdin.begin(), from_stdin.end());
    r = run(ranks, args, elements);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(joined(base, ranks), want);
    // A refusal found in the file is one message, from every rank count.
    const std::string empty_line = temp_dir() + "/empty_line";
    std::ofstream(empty_line, std::ios::binary) << "a\n\nb\n";
    r = run(ranks, {"C:1:@/dev/stdin"}, empty_line);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(messages(r.err), 1U) << r.err;
    EXPECT_NE(r.err.find("line 2 is empty"), std::string::npos) << r.err;
  }
}

// One rank out of memory while the arguments are read: rank 0 reading an
// @FILE, another rank taking it from rank 0, or another rank splitting it
// into elements while the others go on to the next @FILE. Every rank ends
// with exit 1 and one message, where a rank left alone in a collective used
// to keep the job waiting. The rank runs under a limit on its data segment
// (heap and private mappings, not MPI's shared memory), a real shortage.
TEST(NmlistMpi, OneRankOutOfMemoryWhileReadingArgumentsEndsEveryRank) {
  if (program::kSanitized) GTEST_SKIP() << "the sanitizers map more private memory than the limit";
  // 65536 elements of 1024 bytes, 64 MiB: a rank needs it once to take it
  // from rank 0 and about twice once split into elements (MPI's own data
  // segment takes under 20 MiB).
  const std::string big = temp_dir() + "/oom_elements";
  std::error_code ec;
  const auto space = std::filesystem::space(temp_dir(), ec);
  ASSERT_FALSE(ec) << ec.message();
  if (space.available < (std::uintmax_t{1} << 30)) GTEST_SKIP() << "less than 1 GiB free in " << temp_dir();
  {
    std::ofstream out(big, std::ios::binary);
    std::string line(1024, 'x');
    line.back() = '\n';
    for (int i = 0; i < 65536; ++i) {
      const std::string no = std::to_string(i);
      std::copy(no.begin(), no.end(), line.begin());
      out << line;
    }
  }
  const std::string small = temp_dir() + "/oom_small";
  std::ofstream(small, std::ios::binary) << "a\nb\n";
  const std::vector<std::string> args = {"--count", "C:1:@" + big, "C:1:@" + small};
  struct shortage {
    int rank;
    int limit_mib;
    std::string said;
  };
  const std::vector<shortage> cases = {{0, 32, "out of memory on rank 0 reading "},
                                       {1, 32, "out of memory on rank 1 reading "},
                                       {2, 120, "out of memory on rank 2\n"}};
  for (const shortage& c : cases) {
    SCOPED_TRACE("rank " + std::to_string(c.rank) + " limited to " + std::to_string(c.limit_mib) + " MiB");
    // mpirun -n 1 nmlist ARGS : -n 1 sh -c 'ulimit -d KIB; exec nmlist ARGS' : ... (ranks in that order)
    std::vector<std::string> all;
    for (int r = 0; r < 3; ++r) {
      if (r > 0) all.push_back(":");
      all.insert(all.end(), {"-n", "1"});
      if (r == c.rank) {
        all.insert(all.end(),
                   {"/bin/sh", "-c", "ulimit -d " + std::to_string(c.limit_mib * 1024) + "; exec \"$0\" \"$@\""});
      }
      all.push_back(NMLIST_EXE);
      all.insert(all.end(), args.begin(), args.end());
    }
    program::how h;
    h.in = "/dev/null";
    h.out = temp_dir() + "/stdout";  // a file: ranks left waiting would hold a pipe open
    h.timeout_seconds = kJobSeconds;
    const result r = program::run(MPIEXEC, all, h);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(messages(r.err), 1U) << r.err;
    EXPECT_NE(r.err.find(c.said), std::string::npos) << r.err;
  }
}

TEST(NmlistMpi, RankKilledMidRunThenResumeGivesTheSameFiles) {
  // 5644800 lines, 85 MB: long enough to be caught in the middle.
  const std::vector<std::string> groups = {"-d", ",", "P:4:a..h", "C:2:0..4", "P:3:A..H"};
  const std::string want = run(0, groups).out;
  std::mt19937 rng(static_cast<unsigned>(std::random_device{}()));
  for (int ranks : {2, 4}) {
    SCOPED_TRACE(std::to_string(ranks) + " ranks");
    const std::string base = temp_dir() + "/killed" + std::to_string(ranks);
    std::vector<std::string> args = {"-q", "-o", base};
    args.insert(args.end(), groups.begin(), groups.end());
    bool cut = false;
    for (int attempt = 0; attempt < 8 && !cut; ++attempt) {
      for (int r = 0; r < ranks; ++r) std::remove((base + "." + std::to_string(r)).c_str());
      const int null_in = open("/dev/null", O_RDONLY);
      const int out = open((temp_dir() + "/stdout").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      const int err = open((temp_dir() + "/stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      // A rank lists its share in milliseconds, faster than a kill can be
      // timed: one rank is killed by a file-size limit (SIGXFSZ) at a random
      // byte between a quarter and three quarters of its share instead.
      const std::size_t share = want.size() / static_cast<std::size_t>(ranks);
      const std::size_t blocks = (share / 4 + rng() % (share / 2)) / 512;  // sh's ulimit -f counts 512 bytes
      const std::string victim = std::to_string(rng() % static_cast<unsigned>(ranks));
      std::vector<std::string> wrapped = {"-n",
                                          std::to_string(ranks),
                                          "/bin/sh",
                                          "-c",
                                          "[ \"$OMPI_COMM_WORLD_RANK\" = " + victim + " ] && ulimit -f " +
                                              std::to_string(blocks) + "; exec \"$0\" \"$@\"",
                                          NMLIST_EXE};
      wrapped.insert(wrapped.end(), args.begin(), args.end());
      const pid_t mpirun = program::spawn(MPIEXEC, wrapped, {null_in, out, err});
      for (int fd : {null_in, out, err}) close(fd);
      ASSERT_GT(mpirun, 0);
      const int status = program::wait_status(mpirun, kJobSeconds);
      std::string before;
      for (int r = 0; r < ranks; ++r) before += slurp(base + "." + std::to_string(r));
      cut = status != 0 && before.size() < want.size();
      std::vector<std::string> resume = args;
      resume.insert(resume.begin(), "--resume");
      const result r = run(ranks, resume);
      ASSERT_EQ(r.status, 0) << r.err;
      EXPECT_TRUE(joined(base, ranks) == want);
    }
    EXPECT_TRUE(cut) << "no job was caught before its end";
  }
}

}  // namespace
