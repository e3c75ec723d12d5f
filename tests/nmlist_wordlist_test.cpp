// nmlist for wordlists: masks against maskprocessor itself, start and stop
// words, --size against the bytes written, resuming a listing of several
// lengths, compressed output read back by the system's gzip and zstd, and the
// refusals of bad masks and options.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "program_run.h"
#include "scratch_dir.h"

namespace {

using scratch::exists;
using scratch::slurp;
using scratch::temp_dir;

// A fixed path, not a search through PATH: an mp64 installed elsewhere counts as missing and the
// comparison with it is skipped.
const char* const kMp64 = "/usr/bin/mp64";

// Runs the program under test as a child process, so the tests judge it by its exit status,
// standard output and standard error alone.
program::result nmlist(const std::vector<std::string>& args) { return program::run(NMLIST_EXE, args); }

// Takes the first list by value, so a shared argument list can be extended again and again without
// changing. Order is kept: a, then b.
std::vector<std::string> cat(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Quotes each argument, so that an empty one, such as the '' given to -d, can still be seen in a
// failure message.
std::string shown(const std::vector<std::string>& args) {
  std::string s;
  for (const std::string& a : args) s += "'" + a + "' ";
  return s;
}

// Only text closed by a line end becomes an entry: "a\n\nb" gives "a" and "", and the unfinished
// "b" is dropped. The size therefore equals the number of line ends in the text.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::size_t at = 0;
  for (std::size_t nl; (nl = text.find('\n', at)) != std::string::npos; at = nl + 1) {
    out.push_back(text.substr(at, nl - at));
  }
  return out;
}

// One mask with its options, run through both programs. The bounds are kept apart from the shared
// options because the two programs spell them differently.
struct mask_case {
  std::vector<std::string> shared;  // options both programs take alike
  std::string mask;
  std::string start;  // nmlist --start-at, mp64 -s; empty: none
  std::string stop;
  bool mp64_counts = true;  // false: mp64 --combinations miscounts this mask
};

TEST(NmlistMask, ListsWhatMaskprocessorLists) {
  if (!exists(kMp64)) GTEST_SKIP() << "maskprocessor (mp64) is not installed: Debian package maskprocessor";
  const std::vector<mask_case> cases = {
      {{}, "?l?u?d", "", ""},
      {{}, "?s?s", "", ""},
      {{}, "?a?a", "", ""},
      {{}, "?b?b", "", ""},  // every byte, the line end among them
      {{}, "ab??c?d", "", ""},
      {{}, "x", "", ""},
      {{"-1", "?dabcdef"}, "?1?1?1", "", ""},
      {{"-1", "zy?lA", "-2", "?s?d", "-3", "aaa", "-4", "?u?l"}, "?1?2?3?4", "", ""},
      {{"--custom-charset2=ba?d", "--custom-charset4",
        "?"
        "?!"},
       "?2-?4",
       "",
       ""},
      {{"--hex-charset", "-1", "61?d"}, "41?1ff", "", ""},
      {{"--hex-charset", "-1", "AAaa0041"}, "?1?b", "", ""},  // a NUL is dropped from a charset
      {{"--hex-charset"}, "3f3f?d7E", "", ""},
      {{"--hex-charset"}, "4100?d", "", "", false},  // a NUL in the mask stays; mp64 counts 0 words
      {{"-i", "1:4"}, "?d?l?u?s", "", ""},
      {{"-i", "3:3"}, "?d?d?d", "", ""},
      {{"-i", "2:3", "-1", "xy"}, "?1?d?1", "", ""},
      {{"--increment=1:2", "--hex-charset", "-2", "0a0d"}, "?2?2", "", ""},
      {{"-i", "1:5"}, "?d?l", "", ""},  // both cut MIN and MAX to the mask's length
      {{"-i", "3:4", "-1", "ab"}, "?1?d", "", ""},
      {{}, "?l?d", "c5", "d2"},
      {{}, "?l?l?l", "abc", ""},
      {{}, "?l?l?l", "", "aab"},
      {{}, "?l?l?l", "mmm", "mmn"},
      {{}, "?a?a", " !", "~~"},
      {{"-1", "?dabcdef"}, "?1x?1", "fx0", ""},
  };
  for (const mask_case& c : cases) {
    std::vector<std::string> ours = c.shared;
    std::vector<std::string> theirs = c.shared;
    if (!c.start.empty()) {
      ours.insert(ours.end(), {"--start-at", c.start});
      theirs.insert(theirs.end(), {"-s", c.start});
    }
    if (!c.stop.empty()) {
      ours.insert(ours.end(), {"--stop-at", c.stop});
      theirs.insert(theirs.end(), {"-l", c.stop});
    }
    ours.insert(ours.end(), {"--mask", c.mask});
    theirs.push_back(c.mask);
    SCOPED_TRACE("mp64 " + shown(theirs));
    const program::result want = program::run(kMp64, theirs);
    ASSERT_EQ(want.status, 0) << want.err;
    ASSERT_FALSE(want.out.empty());
    const program::result got = nmlist(ours);
    ASSERT_EQ(got.status, 0) << got.err;
    EXPECT_TRUE(got.out == want.out) << "outputs differ: " << got.out.size() << " bytes against " << want.out.size();
    // Threads, a file and the announced size give the same bytes.
    const std::string file = temp_dir() + "/mask_out";
    const program::result threaded = nmlist(cat({"-t", "3", "-o", file}, ours));
    ASSERT_EQ(threaded.status, 0) << threaded.err;
    EXPECT_TRUE(slurp(file) == want.out);
    // Lines as maskprocessor counts them: ?b and 0a put line ends inside words.
    if (c.start.empty() && c.stop.empty() && c.mp64_counts) {
      const program::result combinations = program::run(kMp64, cat(cat({"--combinations"}, c.shared), {c.mask}));
      std::string lines = combinations.out;
      EXPECT_EQ(nmlist(cat({"--combinations"}, ours)).out, combinations.out);
      if (!lines.empty() && lines.back() == '\n') lines.pop_back();
      EXPECT_EQ(nmlist(cat({"--size"}, ours)).out, lines + " lines\n" + std::to_string(want.out.size()) + " bytes\n");
    }
  }
}

TEST(NmlistMask, AnIncrementPastTheMaskSaysItIsCut) {
  EXPECT_EQ(nmlist({"-i", "1:5", "--mask", "?d?d", "--count"}).err,
            "nmlist: note: --increment 1:5 goes past the mask's 2 positions: lengths 1 to 2 are listed\n");
  EXPECT_EQ(nmlist({"-i", "4:4", "--mask", "?d?d", "--count"}).err,
            "nmlist: note: --increment 4:4 goes past the mask's 2 positions: length 2 is listed\n");
  EXPECT_EQ(nmlist({"-i", "1:2", "--mask", "?d?d", "--count"}).err, "");
}

// Both bounds are inclusive, so equal words leave exactly one row. This has its own test because
// the expected output can't come from mp64.
TEST(NmlistMask, StartAndStopOnOneWordListOnlyIt) {
  // maskprocessor lists to the end when -s and -l are the same word.
  EXPECT_EQ(nmlist({"--start-at", "mmm", "--stop-at", "mmm", "--mask", "?l?l?l"}).out, "mmm\n");
  // zz is also the last word of the mask, so here the single row lies at the very end of the
  // listing.
  EXPECT_EQ(nmlist({"--start-at", "zz", "--stop-at", "zz", "--mask", "?l?l"}).out, "zz\n");
}

// The full listing is taken once and each skip and limit is checked against a slice of it. Row
// numbers run on across the lengths: rows 0 to 9 have one character, 10 to 269 two, and 270 to
// 2869 three.
TEST(NmlistMask, IncrementsAreOneListingForSkipLimitAndCount) {
  // Lengths 1 to 3 of ?d?l?d: 10 + 260 + 2600 rows; cuts on and around the borders.
  const std::vector<std::string> mask = {"-i", "1:3", "--mask", "?d?l?d"};
  const program::result all = nmlist(mask);
  ASSERT_EQ(all.status, 0) << all.err;
  const std::vector<std::string> lines = lines_of(all.out);
  ASSERT_EQ(lines.size(), 2870U);
  // These three rows pin the borders: the last word of length 1, the first of length 2 and the
  // first of length 3. The slices below are only as good as this order.
  EXPECT_EQ(lines[9], "9");
  EXPECT_EQ(lines[10], "0a");
  EXPECT_EQ(lines[270], "0a0");
  EXPECT_EQ(nmlist(cat({"--count"}, mask)).out, "2870\n");
  // 2869 leaves a single row. 2870 skips every row, which must give empty output and still exit
  // with 0.
  for (unsigned skip : {0U, 9U, 10U, 11U, 269U, 270U, 2869U, 2870U}) {
    // From row 0 a limit of 300 crosses both borders, at 10 and at 270. 5000 is more than the
    // whole listing holds and must simply end with it.
    for (unsigned limit : {0U, 1U, 2U, 300U, 5000U}) {
      const program::result r =
          nmlist(cat({"-t", skip % 2 == 0 ? "1" : "2", "-s", std::to_string(skip), "-l", std::to_string(limit)}, mask));
      ASSERT_EQ(r.status, 0) << r.err;
      std::string want;
      for (std::size_t i = skip; i < lines.size() && i < skip + limit; ++i) want += lines[i] + "\n";
      EXPECT_EQ(r.out, want) << "skip " << skip << " limit " << limit;
    }
  }
  // A word picks its length's part.
  EXPECT_EQ(nmlist(cat({"--start-at", "9z", "--stop-at", "0a1"}, mask)).out, "9z\n0a0\n0a1\n");
}

// A named argument list. The name appears only in failure traces.
struct group_case {
  const char* name;
  std::vector<std::string> args;
};

// Words that repeat (a+aa and aa+a) and separators inside elements.
const std::vector<group_case> kGroupCases = {
    {"mixed", {"P:2:x,yy,zzz", "C:0:q", "C:2:0..3"}},
    {"repeating", {"-d", "", "P:2:a,aa,b", "C:1:a,ab"}},
    {"separator_inside", {"-d", "::", "C:2:a:,:b,c", "P:1:::,x"}},
    {"one_group", {"P:3:a..d"}},
};

// Every row of each list serves once as start word and once as stop word. Where a text occurs
// several times, both options must settle on its first row, so the expected outputs are built from
// that row and not from k.
TEST(NmlistWords, StartAndStopAtEveryRowOfGroupLists) {
  for (const group_case& c : kGroupCases) {
    SCOPED_TRACE(c.name);
    const std::string all = nmlist(c.args).out;
    const std::vector<std::string> lines = lines_of(all);
    ASSERT_GT(lines.size(), 3U);
    for (std::size_t k = 0; k < lines.size(); ++k) {
      const std::string& word = lines[k];
      // The first row of that text, when several rows read the same.
      const std::size_t first = static_cast<std::size_t>(std::find(lines.begin(), lines.end(), word) - lines.begin());
      std::string from;
      std::string upto;
      // Rows from the first match on go to one string and the rows before it to the other. The
      // stop word's own row is added afterwards because the stop is inclusive. If rows 0 and 4
      // read the same, k = 4 expects the whole list for the start and row 0 alone for the stop.
      for (std::size_t i = 0; i < lines.size(); ++i) (i >= first ? from : upto) += lines[i] + "\n";
      upto += word + "\n";
      program::result r = nmlist(cat({"--start-at", word}, c.args));
      ASSERT_EQ(r.status, 0) << word << ": " << r.err;
      EXPECT_EQ(r.out, from) << word;
      r = nmlist(cat({"--stop-at", word}, c.args));
      ASSERT_EQ(r.status, 0) << word << ": " << r.err;
      EXPECT_EQ(r.out, upto) << word;
      // Counts from the row halfway to k up to row k. Without repeats, k = 4 starts at row 2 and
      // must give 4 - 2 + 1 = 3.
      r = nmlist(cat({"--count", "--start-at", lines[k / 2], "--stop-at", word}, c.args));
      const std::size_t from_half =
          static_cast<std::size_t>(std::find(lines.begin(), lines.end(), lines[k / 2]) - lines.begin());
      // With repeats the first row of the stop word can lie before that of the start word, even
      // though k / 2 is never above k. Such a range is backwards and must be refused with exit 2,
      // not counted as zero.
      if (from_half <= first) {
        EXPECT_EQ(r.out, std::to_string(first - from_half + 1) + "\n") << lines[k / 2] << " to " << word;
      } else {
        EXPECT_EQ(r.status, 2) << lines[k / 2] << " to " << word;
      }
    }
  }
}

// Compares --size with a real listing under the same skip and limit. The added cases mix elements
// of different widths, so the bytes of a slice depend on which rows it holds and can't be had from
// a row count times one line length.
TEST(NmlistWords, SizeIsWhatIsWritten) {
  std::vector<group_case> cases = kGroupCases;
  cases.push_back({"unequal_permutations", {"P:3:x,yy,zzz,wwww,v", "C:1:1..12"}});
  cases.push_back({"unequal_combinations", {"-d", ",", "C:3:x,yy,zzz,wwww,v,uuuuuu", "P:0:q"}});
  cases.push_back({"only_m_zero", {"C:0:a"}});
  cases.push_back({"increments", {"-i", "2:4", "-d", "--", "--mask", "?d?1?d?l", "-1", "ab??"}});
  for (const group_case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<std::string> lines = lines_of(nmlist(c.args).out);
    const std::size_t total = lines.size();
    // The values are unsigned, so total - 1 needs every case to list at least one line. With skip
    // equal to total nothing is left, and the size must be 0 lines and 0 bytes.
    for (std::size_t skip : {std::size_t{0}, std::size_t{1}, total / 3, total - 1, total}) {
      for (std::size_t limit : {std::size_t{0}, std::size_t{1}, total / 2 + 1, total}) {
        const std::vector<std::string> args = cat({"-s", std::to_string(skip), "-l", std::to_string(limit)}, c.args);
        const program::result listed = nmlist(args);
        const program::result size = nmlist(cat({"--size"}, args));
        ASSERT_EQ(size.status, 0) << size.err;
        const auto n = std::count(listed.out.begin(), listed.out.end(), '\n');
        EXPECT_EQ(size.out, std::to_string(n) + " lines\n" + std::to_string(listed.out.size()) + " bytes\n")
            << "skip " << skip << " limit " << limit;
      }
    }
  }
  // Past 64 bits of bytes: 2^64 - 1 rows of 41 bytes each.
  const program::result big =
      nmlist({"--size", "--limit", "18446744073709551615", "--mask",
              "?b?b?b?b?b?b?b?b?b?b?b?b?b?b?b?b?b?b?b?b?b?b?b?b?b?b?b?b?b?b?b?b?b?b?b?b?b?b?b?b"});
  // 18446744073709551615 * 41 = 756316507022091616215, about 41 times what an unsigned 64-bit
  // integer can hold. A byte total kept in one would wrap round and print a much smaller number.
  EXPECT_EQ(big.out, "18446744073709551615 lines\n756316507022091616215 bytes\n") << big.err;
}

// A finished file is cut at chosen bytes and resumed, and must come out identical to the
// uninterrupted one. The resumed run has to work out from the bytes present which length and which
// word come next.
TEST(NmlistWords, ResumeAcrossTheLengthsOfAMask) {
  const std::string file = temp_dir() + "/increments";
  const std::vector<std::string> args = {"-q", "-o", file, "-i", "1:4", "--mask", "?d?l?d?l"};
  ASSERT_EQ(nmlist(args).status, 0);
  const std::string want = slurp(file);
  // The four lengths take 20, 780, 10400 and 338000 bytes, each line counted with its line end.
  // Hence byte 20 is the border of the first two lengths, and byte 803 falls just before the line
  // end of the first three-character word.
  ASSERT_EQ(want.size(), 10U * 2 + 260 * 3 + 2600 * 4 + 67600 * 5);
  // Cut inside the first length, on the border of two, and inside a line of the last.
  for (std::size_t cut : {std::size_t{7}, std::size_t{20}, std::size_t{803}, want.size() - 3}) {
    // The unnamed stream is destroyed at the end of the statement, which flushes and closes the
    // file before the child process opens it.
    std::ofstream(file, std::ios::binary | std::ios::trunc) << want.substr(0, cut);
    const program::result r = nmlist(cat({"--resume", "-t", "2"}, args));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(slurp(file) == want) << "cut at " << cut;
  }
}

TEST(NmlistWordlist, RefusesBadInputWithExitTwoAndWritesNothing) {
  struct bad {
    std::vector<std::string> args;
    const char* names;  // must appear in the message
  };
  const std::vector<bad> cases = {
      {{"--mask", "?l?x"}, "?x"},
      {{"--mask", "ab?"}, "lone '?'"},
      {{"--mask", ""}, "empty"},
      {{"--mask", "?3"}, "?3"},
      {{"-1", "", "--mask", "?1"}, "custom charset 1 '' is empty"},
      {{"-1", "?1a", "--mask", "?1"}, "refers to itself"},
      {{"-1", "a", "-2", "?1b", "--mask", "?2"}, "refers to custom charset ?1"},
      {{"-2", "?q", "--mask", "?2"}, "?q"},
      {{"-2", "a?b", "--mask", "?2"}, "?b"},
      {{"--hex-charset", "-1", "0000", "--mask", "?1"}, "is empty"},
      {{"-i", "0:2", "--mask", "?d?d"}, "0:2"},
      {{"-i", "3:2", "--mask", "?d?d?d"}, "3:2"},
      {{"-i", "2", "--mask", "?d?d"}, "'2'"},
      {{"--hex-charset", "--mask", "414"}, "odd number of hex digits"},
      {{"--hex-charset", "--mask", "4G"}, "4G"},
      {{"--hex-charset", "-1", "6", "--mask", "?1"}, "custom charset 1 '6'"},
      {{"-1", "ab", "C:1:a"}, "option --custom-charset1 needs --mask"},
      {{"-3", "ab", "--custom-charset2=c", "C:1:a"}, "option --custom-charset2 needs --mask"},
      {{"-i", "1:1", "C:1:a"}, "--increment"},
      {{"--hex-charset", "C:1:a"}, "--hex-charset"},
      {{"--start-at", "zz", "--mask", "?l?d"}, "'zz'"},
      {{"--start-at", "a", "--mask", "?l?d"}, "'a'"},
      {{"--stop-at", "a a", "C:2:a,b"}, "'a a'"},
      {{"--start-at", "b", "--stop-at", "a", "--mask", "?l"}, "comes before"},
      {{"--start-at", "b", "--skip", "1", "--mask", "?l"}, "--skip"},
      {{"--stop-at", "b", "--limit", "1", "--mask", "?l"}, "--limit"},
      {{"-z", "bzip2", "--mask", "?l"}, "bzip2"},
      {{"-z", "gzip", "--level", "10", "--mask", "?l"}, "--level 10"},
      {{"-z", "zstd", "--level", "0", "--mask", "?l"}, "--level 0"},
      {{"-z", "zstd", "--level", "20", "--mask", "?l"}, "--level 20"},
      {{"--level", "3", "--mask", "?l"}, "--level"},
      {{"--size", "--count", "--mask", "?l"}, "--size"},
      {{"--size", "--mask", "?b?b?b?b?b?b?b?b?b?b?b?b?b?b?b?b?b"}, "2^128 - 1"},
      {{"--size", "-l", "340282366920938463463374607431768211455", "--mask", "?b?b?b?b?b?b?b?b?b?b?b?b?b?b?b?b?b"},
       "2^128 - 1"},
      {{"-z", "zstd", "--mask", "?b?b?b?b?b?b?b?b?b"}, "--compress"},
  };
  for (const bad& c : cases) {
    SCOPED_TRACE(shown(c.args));
    program::result r = nmlist(c.args);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find(c.names), std::string::npos) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    if (std::find(c.args.begin(), c.args.end(), "--size") == c.args.end() &&
        std::find(c.args.begin(), c.args.end(), "--count") == c.args.end()) {
      const std::string out = temp_dir() + "/bad_output";
      std::remove(out.c_str());
      r = nmlist(cat({"-o", out}, c.args));
      EXPECT_EQ(r.status, 2);
      EXPECT_FALSE(exists(out));
    }
  }
}

// Ties the name given to -z to the system tool that reads the result back and to the ending
// expected on split parts.
struct codec_case {
  const char* name;
  const char* decompressor;
  const char* suffix;
};
const codec_case kCodecs[] = {{"gzip", "/bin/gzip", ".gz"}, {"zstd", "/usr/bin/zstd", ".zst"}};

// The system's own tool is the judge here, so the output must be valid for other programs and not
// just for nmlist. A failed exit is recorded, but whatever text came out is still returned for the
// caller to compare.
std::string decompressed(const codec_case& c, const std::string& path) {
  const program::result r = program::run(c.decompressor, {"-dc", path});
  EXPECT_EQ(r.status, 0) << c.decompressor << " " << path << ": " << r.err;
  return r.out;
}

// The stream is closed when the statement ends, so the bytes are in the file before any child
// process reads it.
void write_file(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// The same listing goes to a file, to standard output and to split parts, and each must decompress
// to the plain text whatever the number of threads.
TEST(NmlistCompress, DecompressesToTheListingFromEverySink) {
  // 2 MB of text: several frames; with a long and a short line length.
  const std::vector<std::vector<std::string>> listings = {{"--mask", "?l?l?d?d?d"},
                                                          {"-d", ",", "P:3:a..p", "C:2:0..9"}};
  for (const codec_case& c : kCodecs) {
    if (!exists(c.decompressor)) {
      // A missing tool is a failure here and not a skip. The other tests that need it just pass
      // over the codec, so this is the one place that reports it.
      ADD_FAILURE() << c.decompressor << " is missing (Debian packages gzip, zstd)";
      continue;
    }
    for (const std::vector<std::string>& listing : listings) {
      const std::string want = nmlist(listing).out;
      // The mask gives 676000 lines of 6 bytes, 4056000 bytes in all. A listing below 1 MiB might
      // be too small to be divided among frames and threads.
      ASSERT_GT(want.size(), std::size_t{1} << 20);
      for (const char* threads : {"1", "3", "16"}) {
        SCOPED_TRACE(std::string(c.name) + " " + shown(listing) + " on " + threads + " threads");
        const std::vector<std::string> z = cat({"-z", c.name, "-t", threads}, listing);
        const std::string file = temp_dir() + "/compressed";
        ASSERT_EQ(nmlist(cat({"-o", file}, z)).status, 0);
        EXPECT_TRUE(decompressed(c, file) == want);
        const program::result piped = nmlist(z);
        ASSERT_EQ(piped.status, 0) << piped.err;
        write_file(file, piped.out);
        EXPECT_TRUE(decompressed(c, file) == want);
        // Parts are whole streams each, named with the codec's suffix.
        const std::string base = temp_dir() + "/zsplit" + std::to_string(want.size()) + c.name + threads;
        // 676000 lines in parts of 70000 make ten parts, .00 to .09. That is the most the loop
        // below can find, as it puts a single digit after ".0"; a smaller part size would need
        // wider numbering there.
        ASSERT_EQ(nmlist(cat({"--split-lines", "70000", "-o", base}, z)).status, 0);
        std::string joined;
        // Stops at the first number with no file. A missing part therefore shows up as joined text
        // that is too short.
        for (int part = 0; exists(base + ".0" + std::to_string(part) + c.suffix); ++part) {
          joined += decompressed(c, base + ".0" + std::to_string(part) + c.suffix);
        }
        EXPECT_TRUE(joined == want);
      }
      // Every level the option takes gives the same text.
      for (const char* level : {"1", "9"}) {
        // 1 and 9 are levels that both codecs accept: gzip refuses 10, and zstd refuses 0 and 20.
        const std::string file = temp_dir() + "/level";
        ASSERT_EQ(nmlist(cat({"-z", c.name, "--level", level, "-o", file}, listing)).status, 0);
        EXPECT_TRUE(decompressed(c, file) == want) << "level " << level;
      }
    }
  }
}

// Kills a compressing run at a random moment, resumes it and compares the decompressed text with
// that of a run left alone. Up to twelve attempts are made for each codec, until three of them
// ended inside a frame.
TEST(NmlistCompress, ResumeAfterSigkillDecompressesToAnUninterruptedRun) {
  // 5644800 lines, 85 MB of text.
  const std::vector<std::string> listing = {"-q", "-d", ",", "P:4:a..h", "C:2:0..4", "P:3:A..H"};
  const std::string want = nmlist(cat({"-d", ","}, {"P:4:a..h", "C:2:0..4", "P:3:A..H"})).out;
  ASSERT_GT(want.size(), 80000000U);
  std::mt19937 rng(static_cast<unsigned>(std::random_device{}()));
  const std::string part = temp_dir() + "/zpart";
  for (const codec_case& c : kCodecs) {
    if (!exists(c.decompressor)) continue;
    int cut_runs = 0;
    for (int attempt = 0; attempt < 12 && cut_runs < 3; ++attempt) {
      std::vector<std::string> args =
          cat({"-z", c.name, "--level", "1", "-o", part, "-t", attempt % 2 ? "4" : "1"}, listing);
      // Must come before the start of the child: the loop below takes a non-empty file as the sign
      // that this run has begun to write, and a leftover would satisfy it at once.
      std::remove(part.c_str());
      const pid_t pid = program::spawn(NMLIST_EXE, args);
      ASSERT_GT(pid, 0);
      struct stat st {};
      // Polls every 100 microseconds, at most 20000 times, so about two seconds or somewhat more.
      // A kill before the first byte would leave nothing to resume from.
      for (int i = 0; i < 20000 && !(stat(part.c_str(), &st) == 0 && st.st_size > 0); ++i) {
        std::this_thread::sleep_for(std::chrono::microseconds(100));
      }
      // Adds up to a tenth of a second, so that the kill falls at a different place in the stream
      // each time.
      std::this_thread::sleep_for(std::chrono::microseconds(rng() % 100000));
      // SIGKILL can't be caught, so the program gets no chance to finish a frame or tidy its file.
      kill(pid, SIGKILL);
      // The child must be gone before the file is read, or its size and content could still change
      // under the checks.
      program::wait_status(pid);
      SCOPED_TRACE(std::string(c.name) + " killed after " + std::to_string(slurp(part).size()) + " bytes");
      // The tool's -t tests the file without writing it out. It fails on a stream that ends inside
      // a frame, while a file of whole frames passes even if the listing is incomplete.
      const program::result probe = program::run(c.decompressor, {"-t", part});
      if (probe.status != 0) ++cut_runs;  // cut inside a frame, not only between two
      const program::result r = nmlist(cat({"--resume"}, args));
      ASSERT_EQ(r.status, 0) << r.err;
      ASSERT_TRUE(decompressed(c, part) == want);
    }
    // If every kill fell between two frames or after the end, the runs above would never have made
    // resume drop a partial frame, and passing them would mean little.
    EXPECT_GT(cut_runs, 0) << c.name << ": no run was cut inside a frame";
  }
}

// Covers both sides of resuming compressed output: a file that is a true beginning of this listing
// is completed, and one that is not is refused and left unchanged.
TEST(NmlistCompress, ResumeRefusesWhatIsNotThisListingAndCutsAPartialFrame) {
  const std::vector<std::string> listing = {"--mask", "?l?l?d?d?d"};
  const std::string text = nmlist(listing).out;
  for (const codec_case& c : kCodecs) {
    if (!exists(c.decompressor)) continue;
    SCOPED_TRACE(c.name);
    const std::string file = temp_dir() + "/zresume";
    const std::vector<std::string> args = cat({"-z", c.name, "-o", file}, listing);
    ASSERT_EQ(nmlist(args).status, 0);
    const std::string whole = slurp(file);
    // Cut anywhere, even in the first frame's header: the rest is listed again.
    for (std::size_t cut : {std::size_t{0}, std::size_t{5}, whole.size() / 2, whole.size() - 1, whole.size()}) {
      write_file(file, whole.substr(0, cut));
      const program::result r = nmlist(cat({"--resume"}, args));
      ASSERT_EQ(r.status, 0) << "cut at " << cut << ": " << r.err;
      EXPECT_TRUE(decompressed(c, file) == text) << "cut at " << cut;
      if (cut == whole.size()) {
        EXPECT_TRUE(slurp(file) == whole) << "a finished file is left as it was";
      }
    }
    // No rows: one empty frame, a valid stream, and resumed it stays one.
    for (int run = 0; run < 2; ++run) {
      // The first pass writes the file anew, the second resumes it. -q only fills the place of
      // --resume in the first pass, as an argument list can't hold a gap.
      ASSERT_EQ(nmlist({"-z", c.name, "-o", file, "-l", "0", "--mask", "?d", run ? "--resume" : "-q"}).status, 0);
      EXPECT_EQ(decompressed(c, file), "");
    }
    const std::string empty = slurp(file);
    EXPECT_FALSE(empty.empty());
    // Standard output must carry the same non-empty stream as the file. Zero bytes would not be a
    // valid compressed file.
    EXPECT_EQ(nmlist({"-z", c.name, "-l", "0", "--mask", "?d"}).out, empty);
    // The whole frames before a cut are kept: written at another level, they
    // are still there after the rest is written at this one.
    {
      const std::vector<std::string> big = {"--mask", "?l?l?l?d?d"};  // 10 MB of text, some ten frames
      ASSERT_EQ(nmlist(cat({"-z", c.name, "--level", "1", "-o", file}, big)).status, 0);
      const std::string fast = slurp(file);
      // Three quarters of the file hold several whole frames and very likely part of another,
      // which has to be dropped.
      write_file(file, fast.substr(0, fast.size() * 3 / 4));
      const program::result r = nmlist(cat({"--resume", "-z", c.name, "--level", "5", "-o", file}, big));
      ASSERT_EQ(r.status, 0) << r.err;
      const std::string resumed = slurp(file);
      // The form with both end iterators stops at the shorter file, so the two may differ in
      // length. The result is the length of their common beginning.
      const auto same = std::mismatch(fast.begin(), fast.end(), resumed.begin(), resumed.end()).first - fast.begin();
      // With some ten frames, losing the partial one from three quarters still leaves well over
      // half. Had the run started over at level 5, the bytes would be expected to part much
      // earlier.
      EXPECT_GE(static_cast<std::size_t>(same), fast.size() / 2);
      EXPECT_TRUE(decompressed(c, file) == nmlist(big).out);
    }
    struct refused {
      const char* name;
      std::string bytes;
    };
    const std::string other = temp_dir() + "/zother";
    ASSERT_EQ(nmlist({"-z", c.name, "-o", other, "--mask", "?l?l?d?d?u"}).status, 0);
    // The other listing differs only in its last position, aa00A against aa000. The longer file
    // begins with this whole listing, so checking the beginning alone would accept it. The damaged
    // one keeps its length, as bytes 40 to 103 are overwritten.
    const std::vector<refused> cases = {
        {"another listing", slurp(other)},
        {"the text uncompressed", text.substr(0, 1000)},
        {"a longer listing", whole + slurp(other)},
        {"damaged inside a frame", whole.substr(0, 40) + std::string(64, 'x') + whole.substr(104)},
    };
    for (const refused& bad : cases) {
      write_file(file, bad.bytes);
      const program::result r = nmlist(cat({"--resume"}, args));
      EXPECT_EQ(r.status, 2) << bad.name;
      EXPECT_NE(r.err.find(file), std::string::npos) << bad.name << ": " << r.err;
      // A refusal must come before anything is cut off or written, since the file may be something
      // else the user wants to keep.
      EXPECT_TRUE(slurp(file) == bad.bytes) << bad.name << ": the file was touched";
    }
  }
}

// Resumes a split listing with parts in different states, then checks that a part which can't
// belong to it is refused.
TEST(NmlistCompress, SplitPartsResumeAndStrayPartsAreRefused) {
  const std::vector<std::string> listing = {"--mask", "?l?d?d?d"};  // 26000 lines
  const std::string text = nmlist(listing).out;
  for (const codec_case& c : kCodecs) {
    if (!exists(c.decompressor)) continue;
    SCOPED_TRACE(c.name);
    const std::string base = temp_dir() + "/zparts" + c.name;
    const std::vector<std::string> args = cat({"-z", c.name, "--split-lines", "6000", "-o", base}, listing);
    ASSERT_EQ(nmlist(args).status, 0);
    auto part = [&](int p) { return base + ".0" + std::to_string(p) + c.suffix; };
    auto joined = [&] {
      std::string all;
      // 26000 lines in parts of 6000 make five parts, the last with 2000 lines.
      for (int p = 0; p < 5; ++p) all += decompressed(c, part(p));
      return all;
    };
    ASSERT_TRUE(joined() == text);
    const std::string third = slurp(part(2));
    // Now .00 and .01 are complete, .02 is cut in the middle, and .03 and .04 are gone, as if the
    // run had stopped during the third part.
    write_file(part(2), third.substr(0, third.size() / 2));
    std::remove(part(3).c_str());
    std::remove(part(4).c_str());
    program::result r = nmlist(cat({"--resume"}, args));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(joined() == text);
    // A part of a run with more parts is not left among these.
    write_file(base + ".07" + c.suffix, "");
    r = nmlist(cat({"--resume"}, args));
    // This listing ends with .04. Anyone joining the parts by pattern would take .07 in as well,
    // so its mere presence is refused, empty though it is.
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find(".07"), std::string::npos) << r.err;
  }
}

// On Linux every write to /dev/full fails as if the disk were full. That must end in exit 1, apart
// from the 2 for bad input, with one thread and with several, where the failure may reach a
// different thread from the one that reports it.
TEST(NmlistCompress, WriteFailureExitsOne) {
  if (!exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  for (const codec_case& c : kCodecs) {
    for (const char* threads : {"1", "4"}) {
      const program::result r = nmlist({"-z", c.name, "-t", threads, "-o", "/dev/full", "--mask", "?l?l?l?d"});
      EXPECT_EQ(r.status, 1) << c.name;
      EXPECT_NE(r.err.find("/dev/full"), std::string::npos) << r.err;
    }
  }
}

}  // namespace
