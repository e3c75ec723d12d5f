#include "args.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include "mask_file.h"
#include "nmcalc/product.h"
#include "part.h"
#include "wide_modes.h"

namespace nmlist {

const char* const usage_text =
    "Usage: nmlist [options] GROUP...\n"
    "       nmlist [options] --mask MASK | --mask-file FILE [GROUP...]\n"
    "Lists the serial product of the groups' selections, one row per line, the last group fastest.\n"
    "\n"
    "GROUP is KIND:M:ELEMENTS\n"
    "  KIND      P (ordered selections, P(n,M)) or C (unordered, C(n,M));\n"
    "            R (unordered, with repetition), T (ordered, with repetition, n^M);\n"
    "            MP, MC (distinct ordered or unordered selections, equal elements as one);\n"
    "            D (ordered, no element at its own position: derangements);\n"
    "            IC, IP (compositions, partitions of the integer N into M parts;\n"
    "            ELEMENTS is N, the parts are printed as numbers)\n"
    "            S (set partitions into M nonempty blocks: every element once,\n"
    "            blocks in order of their first elements, a b | c)\n"
    "  M         how many elements one selection takes (0 to n; any for R and T);\n"
    "            MIN-MAX: the selections of M = MIN, then MIN+1, ... up to MAX, as one group\n"
    "  ELEMENTS  a comma-separated list (a,b,c; \\, is a comma, \\\\ a backslash),\n"
    "            or @FILE (one element per line; a \\r before the line end is dropped);\n"
    "            at most 65536 elements a group\n"
    "            X..Y in a list is a range: single characters (a..z) or numbers\n"
    "            (1..20; 00..99 pads to the width of the first)\n"
    "\n"
    "Options\n"
    "  -s, --skip N          start at row N (0-based; up to 2^128-1)\n"
    "  -l, --limit N         list at most N rows (up to 2^128-1)\n"
    "  -c, --count           print the number of rows selected and exit (exact up to 2^128-1)\n"
    "      --combinations    the same as --count (maskprocessor's name)\n"
    "      --sample K        K distinct rows of those selected, uniformly at random (with --seed)\n"
    "      --seed S          the seed of --sample, 0 to 2^64-1: the same rows on every machine\n"
    "      --shuffle SEED    the rows in a shuffled order keyed by SEED (0 to 2^64-1), each once;\n"
    "                        --skip, --limit, -o, --resume, --split-lines and -t act on its positions\n"
    "  -d, --separator STR   between the elements of a row (default: one space)\n"
    "      --block-sep STR   between the blocks of an S group, inside separators (default: |)\n"
    "  -o, --output FILE     write to FILE instead of standard output\n"
    "      --split-lines N   N lines per file: FILE.00, FILE.01, ... (with -o)\n"
    "  -t, --threads N       build the lines on N threads (order unchanged; 0: every core)\n"
    "  -r, --resume          continue an interrupted -o FILE: keep its complete rows, list the rest;\n"
    "                        a file (or part) that is not this very listing up to there is refused\n"
    "      --part K/N        list the K-th of N shares (1 <= K <= N), the rows rank K-1 of N takes under\n"
    "                        mpirun: parts 1..N in order are the listing; with --split-lines, the share's\n"
    "                        files; -o, --resume, --count and --size act on the part\n"
    "      --no-space-check  write even a listing larger than the target's free space (refused\n"
    "                        otherwise, before any write; -z output is not checked)\n"
    "  -q, --quiet           no progress line (it is shown only when stderr is a terminal)\n"
    "      --skip-blank      drop the empty lines of @FILEs (without it an empty line is refused)\n"
    "  -h, --help            this text\n"
    "  -V, --version         the version\n"
    "      --mask MASK       list a maskprocessor mask in place of groups (lines as mp64 MASK lists them):\n"
    "                        ?l a-z, ?u A-Z, ?d 0-9, ?h 0-9a-f, ?H 0-9A-F, ?s punctuation and space,\n"
    "                        ?a bytes 0x20-0x7e, ?b bytes 0x00-0xff, ?? a '?', ?1..?8 the custom charsets,\n"
    "                        other characters as they stand; no separator unless -d is given. A MASK\n"
    "                        ending in .hcmask that names a file is a mask file. Beside groups, one\n"
    "                        product in the order given (GROUP --mask '?d?d': a word, then two digits)\n"
    "      --mask-file FILE  hashcat's mask file: per line up to 8 custom charsets, then the mask, split\n"
    "                        by commas (\\, a comma, \\\\ a backslash, \\# a '#'); '#' lines and empty\n"
    "                        lines skipped; a charset ending in .hcchr is that file's bytes. The lines\n"
    "                        are one listing, numbered across the file\n"
    "  -1, --custom-charset1 CS   charset ?1: characters and built-ins, e.g. ?dabcdef, or FILE.hcchr\n"
    "                        (the file's bytes, as hashcat reads it)\n"
    "  -2, --custom-charset2 CS   charset ?2\n"
    "  -3, --custom-charset3 CS   charset ?3\n"
    "  -4, --custom-charset4 CS   charset ?4\n"
    "  -5, --custom-charset5 CS   charset ?5\n"
    "  -6, --custom-charset6 CS   charset ?6\n"
    "  -7, --custom-charset7 CS   charset ?7\n"
    "  -8, --custom-charset8 CS   charset ?8\n"
    "      --hex-charset     the mask's and the custom charsets' characters are hex pairs (41 is A)\n"
    "      --utf8            the mask's characters, the charsets and X..Y ranges are UTF-8 code points,\n"
    "                        each one element (invalid UTF-8 is refused)\n"
    "  -i, --increment MIN:MAX    the mask's first MIN positions, then MIN+1, ... up to MAX\n"
    "                        (both cut to the mask's length, as mp64 does, with a note)\n"
    "      --increment-inverse  -i takes the mask's last MIN positions, then MIN+1, ... (hashcat's -ii)\n"
    "      --start-at WORD   start at the row WORD (a mask's word, or a row joined with the separator)\n"
    "      --stop-at WORD    stop after the row WORD\n"
    "      --size            print the lines and bytes the listing takes (uncompressed) and exit\n"
    "  -z, --compress NAME   gzip or zstd, to -o FILE or standard output, one frame per chunk;\n"
    "                        --split-lines parts end in .gz/.zst; --resume keeps the whole frames\n"
    "      --level N         compression level: gzip 0-9 (default 6), zstd 1-19 (default 3)\n"
    "      --seq-max N       maskprocessor's -q: no run of N or more equal elements (0: none; N >= 2)\n"
    "      --occurrence-max N  maskprocessor's -r: no element N or more times in a row (0: none; N >= 2)\n"
    "      --max-run K       at most K equal elements one after the other (K >= 1)\n"
    "      --max-repeat K    each element at most K times in a row (K >= 1)\n"
    "      --require POLICY  class counts, e.g. d:1,u:1,s:1-2 (CLASS:N at least N, :N-M, :-M, :N-);\n"
    "                        classes l u d s, and 1-8 the custom charsets; an element is in a class\n"
    "                        when all its bytes are. Rows that pass are numbered 0, 1, ... for every\n"
    "                        option; --count and the options that need it are refused (exit 2) where\n"
    "                        the count's table would pass 4194304 entries\n"
    "\n"
    "Under mpirun with -o FILE each rank writes its share to FILE.RANK (zero-padded); the files in\n"
    "name order are the single-process output. Without -o, rank 0 writes everything to stdout.\n"
    "\n"
    "Exit status: 0 done, 1 a write, read, close or compression failed, 2 a bad option, group\n"
    "or mask, a word that is not a row, or a count that does not fit in 128 bits.\n"
    "\n"
    "Examples\n"
    "  nmlist -d '' C:1:0..9 C:1:0..9 C:1:0..9     all three-digit strings\n"
    "  nmlist P:4:a,b,c,d,e                          the 4-permutations of five letters\n"
    "  nmlist MP:11:m,i,s,s,i,s,s,i,p,p,i --count    34650 distinct arrangements\n"
    "  nmlist --count P:5:@words.txt C:2:0..9\n"
    "  nmlist --mask '?u?l?l?d?d' -z zstd -o words.zst\n"
    "  nmlist -1 '?dabcdef' -i 4:8 --mask '?1?1?1?1?1?1?1?1' --start-at 1234abcd\n";

bool read_file(const std::string& path, std::string* content, std::string* error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    *error = "cannot read " + path + ": " + std::strerror(errno);
    return false;
  }
  // One allocation for a regular file: memory is slow to touch for the first
  // time, and a string that grows touches it twice over.
  std::string text;
  std::error_code ec;
  const std::uintmax_t size = std::filesystem::file_size(path, ec);
  if (!ec) text.reserve(static_cast<std::size_t>(size));
  char piece[1 << 16];
  while (in.read(piece, sizeof piece) || in.gcount() > 0) text.append(piece, static_cast<std::size_t>(in.gcount()));
  if (in.bad()) {
    *error = "cannot read " + path;
    return false;
  }
  *content = std::move(text);
  return true;
}

std::string one_line(const std::string& text) {
  static const char* const hex = "0123456789abcdef";
  std::string out;
  for (const char ch : text) {
    // Compared as unsigned: where char is signed, the bytes of a UTF-8 letter would be negative,
    // fall below 0x20 and be escaped. This way they pass through unchanged.
    const auto c = static_cast<unsigned char>(ch);
    if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c < 0x20 || c == 0x7f) {
      out += "\\x";
      // High half first, so byte 0x1b becomes \x1b.
      out += hex[c >> 4];
      out += hex[c & 15];
    } else {
      out += ch;
    }
  }
  return out;
}

// *out is written only on success. Leading zeros are accepted, so "007" gives 7.
bool parse_number(const std::string& text, unsigned long long* out) {
  if (text.empty()) return false;
  unsigned long long v = 0;
  for (char ch : text) {
    if (ch < '0' || ch > '9') return false;
    // The builtins return true when the result wraps. 18446744073709551615 passes; with a last
    // digit of 6 the multiplication still fits and the addition fails.
    if (__builtin_mul_overflow(v, 10ULL, &v) ||
        __builtin_add_overflow(v, static_cast<unsigned long long>(ch - '0'), &v))
      return false;
  }
  *out = v;
  return true;
}

namespace {

// The messages below spell this limit out as 65536, so they must change along with it.
constexpr std::size_t kMaxElements = NM_CALC::internal::kMaxElements;
// Also spelled out, as 1024, in the message for --threads.
constexpr unsigned long long kMaxThreads = 1024;

// False for an empty string, unlike a plain loop over its characters.
bool all_digits(const std::string& s) {
  if (s.empty()) return false;
  for (char ch : s) {
    if (ch < '0' || ch > '9') return false;
  }
  return true;
}

// X..Y: single characters, or numbers padded to X's width when X has a
// leading zero. False with *error when it is a range that cannot expand.
bool expand_range(const std::string& a, const std::string& b, bool utf8, std::vector<std::string>* out,
                  std::string* error) {
  std::vector<std::string> pa;
  std::vector<std::string> pb;
  std::size_t bad = 0;
  if (utf8 && utf8_points(a, &pa, &bad) && utf8_points(b, &pb, &bad) && pa.size() == 1 && pb.size() == 1 &&
      (a.size() > 1 || b.size() > 1)) {
    return expand_code_points(a, b, out, error);
  }
  if (a.size() == 1 && b.size() == 1 && !(all_digits(a) && all_digits(b))) {
    const unsigned char x = static_cast<unsigned char>(a[0]);
    const unsigned char y = static_cast<unsigned char>(b[0]);
    if (x > y) {
      *error = "range " + a + ".." + b + " runs backwards";
      return false;
    }
    for (unsigned v = x; v <= y; ++v) out->emplace_back(1, static_cast<char>(v));
    return true;
  }
  unsigned long long x = 0;
  unsigned long long y = 0;
  if (!parse_number(a, &x) || !parse_number(b, &y)) {
    *error = "range " + a + ".." + b + " is neither of characters nor of numbers";
    return false;
  }
  if (x > y) {
    *error = "range " + a + ".." + b + " runs backwards";
    return false;
  }
  if (y - x >= kMaxElements) {
    *error = "range " + a + ".." + b + " has more than 65536 elements";
    return false;
  }
  const std::size_t width = a.size() > 1 && a[0] == '0' ? a.size() : 0;
  for (unsigned long long v = x;; ++v) {
    std::string s = std::to_string(v);
    if (s.size() < width) s.insert(0, width - s.size(), '0');
    out->push_back(s);
    if (v == y) break;
  }
  return true;
}

bool parse_list(const std::string& text, bool utf8, std::vector<std::string>* out, std::string* error) {
  std::string cur;
  bool escaped = false;  // the element had an escape: never a range
  auto finish = [&]() {
    if (cur.empty()) {
      *error = "empty element";
      return false;
    }
    const std::size_t dots = cur.find("..");
    if (!escaped && dots != std::string::npos && dots > 0 && dots + 2 < cur.size() &&
        cur.find("..", dots + 1) == std::string::npos) {
      if (!expand_range(cur.substr(0, dots), cur.substr(dots + 2), utf8, out, error)) return false;
    } else {
      out->push_back(cur);
    }
    cur.clear();
    escaped = false;
    return true;
  };
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char ch = text[i];
    if (ch == '\\') {
      if (i + 1 == text.size()) {
        *error = "a backslash ends the list";
        return false;
      }
      cur += text[++i];
      escaped = true;
    } else if (ch == ',') {
      if (!finish()) return false;
    } else {
      cur += ch;
    }
  }
  return finish();
}

// One element per line; a line may end in \r\n, and that \r is not part of it.
// An empty line is refused unless skip_blank drops it.
bool read_elements(const std::string& path, const file_reader& read, bool skip_blank, std::vector<std::string>* out,
                   std::string* error) {
  std::string text;
  if (!read(path, &text, error)) return false;
  std::size_t no = 0;
  for (std::size_t at = 0; at < text.size();) {
    std::size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::size_t stop = end;
    if (stop > at && text[stop - 1] == '\r') --stop;
    ++no;
    if (stop == at && skip_blank) {
      at = end + 1;
      continue;
    }
    if (stop == at) {
      *error = path + " line " + std::to_string(no) + " is empty (--skip-blank drops empty lines)";
      return false;
    }
    out->emplace_back(text, at, stop - at);
    at = end + 1;
  }
  return true;
}

bool parse_group(const std::string& arg, const file_reader& read, bool skip_blank, bool utf8, NM_CALC::text_group* g,
                 std::string* error) {
  const std::size_t c1 = arg.find(':');
  const std::size_t c2 = c1 == std::string::npos ? c1 : arg.find(':', c1 + 1);
  if (c2 == std::string::npos) {
    *error = "not KIND:M:ELEMENTS";
    return false;
  }
  const std::string kind = arg.substr(0, c1);
  const int kind_number = NM_CALC::kind_number(kind.c_str());
  if (kind_number < 0) {
    *error = "KIND '" + kind + "' is none of P, C, R, T, MP, MC, D, IC, IP, S";
    return false;
  }
  g->kind = kind;
  unsigned long long m = 0;
  unsigned long long m_max = 0;
  const std::string mtext = arg.substr(c1 + 1, c2 - c1 - 1);
  const std::size_t dash = mtext.find('-');
  const bool ranged = dash != std::string::npos;
  if (!parse_number(mtext.substr(0, dash), &m) || m > kMaxElements ||
      (ranged && (!parse_number(mtext.substr(dash + 1), &m_max) || m_max > kMaxElements))) {
    *error = "M '" + mtext + "' is not a number from 0 to 65536 (or MIN-MAX of such numbers)";
    return false;
  }
  if (ranged && m_max < m) {
    *error = "M '" + mtext + "' has MAX below MIN";
    return false;
  }
  g->m = static_cast<int>(m);
  g->m_max = ranged ? static_cast<int>(m_max) : -1;
  const std::string elems = arg.substr(c2 + 1);
  g->elements.clear();
  const bool integer = NM_CALC::kind_traits_of(kind_number).integer_n;
  if (integer) {
    // The integer n in place of elements: the part values 1 ... n.
    unsigned long long whole = 0;
    if (!parse_number(elems, &whole) || whole > kMaxElements) {
      *error = kind + " takes the integer N, not '" + elems + "' (a number from 0 to 65536)";
      return false;
    }
    for (unsigned long long v = 1; v <= whole; ++v) g->elements.push_back(std::to_string(v));
  }
  const bool ok = integer || (!elems.empty() && elems[0] == '@'
                                  ? read_elements(elems.substr(1), read, skip_blank, &g->elements, error)
                                  : parse_list(elems, utf8, &g->elements, error));
  if (!ok) return false;
  NM_CALC::group value;
  switch (g->make(&value)) {
    case NM_CALC::internal::refusal::none:
      return true;
    case NM_CALC::internal::refusal::too_many_elements:
      *error = "more than 65536 elements";
      return false;
    case NM_CALC::internal::refusal::group_past_64_bits:
      return true;  // listed by 128-bit row numbers; the product's count is checked there
    case NM_CALC::internal::refusal::one_size_only:
      *error = "M " + mtext + " is a range, but every row of " + kind + " holds all its elements: give one M";
      return false;
    default:
      *error = "M " + mtext + " is more than its " + std::to_string(g->elements.size()) + " elements";
      return false;
  }
}

// short_name is 0 for an option with a long form only. takes_value decides whether the parser
// looks for a value or refuses one.
struct option_def {
  char short_name;
  const char* long_name;
  bool takes_value;
};

const option_def kOptions[] = {
    {'s', "skip", true},
    {'l', "limit", true},
    {'c', "count", false},
    {'d', "separator", true},
    {0, "block-sep", true},
    {'o', "output", true},
    {0, "split-lines", true},
    {'t', "threads", true},
    {'r', "resume", false},
    {0, "part", true},
    {0, "no-space-check", false},
    {'q', "quiet", false},
    {0, "skip-blank", false},
    {'h', "help", false},
    {'V', "version", false},
    {0, "mask", true},
    {'1', "custom-charset1", true},
    {'2', "custom-charset2", true},
    {'3', "custom-charset3", true},
    {'4', "custom-charset4", true},
    {'5', "custom-charset5", true},
    {'6', "custom-charset6", true},
    {'7', "custom-charset7", true},
    {'8', "custom-charset8", true},
    {0, "mask-file", true},
    {0, "utf8", false},
    {0, "increment-inverse", false},
    {0, "hex-charset", false},
    {'i', "increment", true},
    {0, "start-at", true},
    {0, "stop-at", true},
    {0, "size", false},
    {'z', "compress", true},
    {0, "level", true},
    {0, "sample", true},
    {0, "seed", true},
    {0, "shuffle", true},
    {0, "seq-max", true},
    {0, "occurrence-max", true},
    {0, "max-run", true},
    {0, "max-repeat", true},
    {0, "require", true},
};

// Other names of options, as maskprocessor users type them.
const struct {
  const char* name;
  const char* same_as;
} kSynonyms[] = {{"combinations", "count"}};

// maskprocessor's short options that mean another option here: a value that
// the option here refuses gets a pointer to the one it may have meant.
const struct {
  char short_name;
  const char* meant;
} kMp64Shorts[] = {{'s', "start-at"}, {'l', "stop-at"}};

std::string option_name(char short_name) {
  for (const option_def& o : kOptions) {
    if (o.short_name == short_name) return o.long_name;
  }
  return "";
}

std::string mp64_hint(const std::string& shown) {
  for (const auto& h : kMp64Shorts) {
    if (shown.size() == 2 && shown[1] == h.short_name) {
      return " (" + shown + " is --" + option_name(h.short_name) + " here; did you mean --" + h.meant + "?)";
    }
  }
  return "";
}

// The wordlist options; false when name is not one of them.
bool apply_wordlist(const std::string& name, const std::string& shown, const std::string& value, options* out,
                    const file_reader& read, std::string* mask_file_text, std::string* error, bool* ok) {
  *ok = true;
  if (name == "mask" || name == "mask-file") {
    if (out->has_mask) {
      *error = "options --mask and --mask-file cannot be given together";
      *ok = false;
    }
    out->has_mask = true;
    const bool file = name == "mask-file" || (value.size() > 7 && value.compare(value.size() - 7, 7, ".hcmask") == 0);
    std::string why;
    if (file && read(value, mask_file_text, &why)) {
      out->mask_file = value;
    } else if (name == "mask-file") {
      *error = "option " + shown + ": " + why;
      *ok = false;
    } else {
      out->mask.mask = value;
    }
  } else if (name.rfind("custom-charset", 0) == 0) {
    const int k = name.back() - '1';
    // A charset file, as hashcat reads it; anything else is the charset itself, as for mp64.
    if (read_charset_file(value, read, &out->mask.custom[k])) {
      out->mask.custom_file[k] = value;
    } else {
      out->mask.custom[k] = value;
    }
    out->mask.has_custom[k] = true;
  } else if (name == "hex-charset") {
    out->mask.hex = true;
  } else if (name == "utf8") {
    out->mask.utf8 = true;
  } else if (name == "increment-inverse") {
    out->increment_inverse = true;
  } else if (name == "increment") {
    *ok = parse_increment(value, &out->increment_min, &out->increment_max, error);
    if (!*ok) *error = "option " + shown + ": " + *error;
  } else if (name == "start-at") {
    out->has_start = true;
    out->start_at = value;
  } else if (name == "stop-at") {
    out->has_stop = true;
    out->stop_at = value;
  } else if (name == "size") {
    out->size = true;
  } else if (name == "compress") {
    if (value != "gzip" && value != "zstd") {
      *error = "option " + shown + ": '" + value + "' is neither gzip nor zstd";
      *ok = false;
    }
    out->compress = value;
  } else if (name == "level") {
    unsigned long long v = 0;
    if (!parse_number(value, &v) || v > 1000) {
      *error = "option " + shown + ": '" + value + "' is not a level";
      *ok = false;
    }
    out->level = static_cast<int>(v);
  } else {
    return false;
  }
  return true;
}

// Combinations of the wordlist options that cannot be served.
bool check_wordlist(const options& o, std::string* error) {
  bool custom = false;
  for (bool c : o.mask.has_custom) custom = custom || c;
  if (!o.has_mask && (custom || o.mask.hex || o.increment_max > 0 || o.increment_inverse)) {
    std::string name = o.mask.hex ? "--hex-charset" : o.increment_inverse ? "--increment-inverse" : "--increment";
    for (int k = kCustomCharsets - 1; k >= 0; --k) {
      if (o.mask.has_custom[k]) name = "--custom-charset" + std::to_string(k + 1);
    }
    *error = "option " + name + " needs --mask";
  } else if (o.increment_inverse && o.increment_max == 0) {
    *error = "option --increment-inverse needs -i MIN:MAX";
  } else if (o.has_start && o.skip > 0) {
    *error = "options --start-at and --skip cannot be given together";
  } else if (o.has_stop && o.has_limit) {
    *error = "options --stop-at and --limit cannot be given together";
  } else if (o.level >= 0 && o.compress.empty()) {
    *error = "option --level needs --compress";
  } else if (o.level >= 0 && (o.compress == "gzip" ? o.level > 9 : o.level < 1 || o.level > 19)) {
    *error = "option --level " + std::to_string(o.level) + " is outside " +
             (o.compress == "gzip" ? "0 to 9 for gzip" : "1 to 19 for zstd");
  } else if (o.size && (o.count || !o.output.empty() || o.resume)) {
    *error = "option --size writes no file: drop -o, --resume and --count";
  } else if (!o.compress.empty() && o.count) {
    *error = "option --count writes nothing to compress";
  } else {
    return true;
  }
  return false;
}

}  // namespace

bool parse_args(int argc, const char* const* argv, options* out, std::string* error, const file_reader& read) {
  std::vector<std::string> seen;
  std::vector<std::string> group_args;
  std::string mask_file_text;
  auto apply = [&](const option_def& o, const std::string& shown, const std::string& value) {
    const std::string name = o.long_name;
    for (const std::string& s : seen) {
      if (s == name) {
        *error = "option --" + name + " is given twice";
        return false;
      }
    }
    seen.push_back(name);
    unsigned long long v = 0;
    if (name == "threads" && (!parse_number(value, &v) || v > kMaxThreads)) {
      *error = "option " + shown + ": '" + value + "' is not a number from 0 (every core) to 1024";
      return false;
    }
    if (name == "skip" || name == "limit") {
      NM_CALC::row128 w = 0;
      if (!NM_CALC::row128_parse(value.c_str(), &w)) {
        *error = "option " + shown + ": '" + value + "' is not a number from 0 to 2^128-1" + mp64_hint(shown);
        return false;
      }
      (name == "skip" ? out->skip_wide : out->limit_wide) = w;
      // Past 64 bits the listing goes by 128-bit row numbers (nmlist/wide_modes.h).
      v = (w >> 64) == 0 ? static_cast<unsigned long long>(w) : ~0ULL;
    } else if (name == "split-lines" || name == "sample" || name == "seed" || name == "shuffle") {
      if (!parse_number(value, &v)) {
        *error = "option " + shown + ": '" + value + "' is not a number from 0 to 2^64-1";
        return false;
      }
    }
    if (name == "mask" || name == "mask-file") out->mask_at = group_args.size();
    bool wordlist_ok = true;
    if (apply_constraint_option(name, shown, value, &out->constraints, error, &wordlist_ok)) return wordlist_ok;
    if (apply_wordlist(name, shown, value, out, read, &mask_file_text, error, &wordlist_ok)) return wordlist_ok;
    if (name == "skip") {
      out->skip = v;
    } else if (name == "limit") {
      out->limit = v;
      out->has_limit = true;
    } else if (name == "split-lines") {
      if (v == 0) {
        *error = "option " + shown + " needs at least 1 line per file";
        return false;
      }
      out->split_lines = v;
    } else if (name == "threads") {
      out->threads = v == 0 ? static_cast<int>(std::max(1U, std::thread::hardware_concurrency())) : static_cast<int>(v);
    } else if (name == "sample") {
      out->has_sample = true;
      out->sample = v;
    } else if (name == "seed") {
      out->has_seed = true;
      out->seed = v;
    } else if (name == "shuffle") {
      out->has_shuffle = true;
      out->shuffle_seed = v;
    } else if (name == "separator") {
      out->separator = value;
      out->has_separator = true;
    } else if (name == "block-sep") {
      out->block_separator = value;
    } else if (name == "output") {
      if (value.empty()) {
        *error = "option " + shown + " needs a file name";
        return false;
      }
      out->output = value;
    } else if (name == "count") {
      out->count = true;
    } else if (name == "resume") {
      out->resume = true;
    } else if (name == "part") {
      if (!parse_part(value, &out->part_index, &out->part_count)) {
        *error = "option " + shown + ": '" + value + "' is not K/N with 1 <= K <= N < 2^64";
        return false;
      }
    } else if (name == "no-space-check") {
      out->no_space_check = true;
    } else if (name == "quiet") {
      out->quiet = true;
    } else if (name == "skip-blank") {
      out->skip_blank = true;
    } else if (name == "help") {
      out->help = true;
    } else if (name == "version") {
      out->version = true;
    }
    return true;
  };

  bool options_end = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (options_end || arg.size() < 2 || arg[0] != '-') {
      group_args.push_back(arg);
      continue;
    }
    if (arg == "--") {
      options_end = true;
      continue;
    }
    if (arg[1] == '-') {
      const std::size_t eq = arg.find('=');
      const std::string name = arg.substr(2, eq == std::string::npos ? std::string::npos : eq - 2);
      std::string canonical = name;
      for (const auto& s : kSynonyms) {
        if (name == s.name) canonical = s.same_as;
      }
      const option_def* def = nullptr;
      for (const option_def& o : kOptions) {
        if (canonical == o.long_name) def = &o;
      }
      if (def == nullptr) {
        *error = "unknown option --" + name;
        return false;
      }
      std::string value;
      if (def->takes_value) {
        if (eq != std::string::npos) {
          value = arg.substr(eq + 1);
        } else if (i + 1 < argc) {
          value = argv[++i];
        } else {
          *error = "option --" + name + " needs a value";
          return false;
        }
      } else if (eq != std::string::npos) {
        *error = "option --" + name + " takes no value";
        return false;
      }
      if (!apply(*def, "--" + name, value)) return false;
      continue;
    }
    // Short options; flags may be bundled (-qc), a value follows directly or as the next argument.
    for (std::size_t j = 1; j < arg.size(); ++j) {
      const option_def* def = nullptr;
      for (const option_def& o : kOptions) {
        if (o.short_name != 0 && arg[j] == o.short_name) def = &o;
      }
      const std::string shown = std::string("-") + arg[j];
      if (def == nullptr) {
        *error = "unknown option " + shown;
        return false;
      }
      if (!def->takes_value) {
        if (!apply(*def, shown, "")) return false;
        continue;
      }
      std::string value;
      if (j + 1 < arg.size()) {
        value = arg.substr(j + 1);
      } else if (i + 1 < argc) {
        value = argv[++i];
      } else {
        *error = "option " + shown + " needs a value";
        return false;
      }
      if (!apply(*def, shown, value)) return false;
      break;
    }
  }
  if (out->help || out->version) return true;

  if (out->resume && out->output.empty()) {
    *error = "option --resume needs -o FILE";
    return false;
  }
  if (out->split_lines > 0 && out->output.empty()) {
    *error = "option --split-lines needs -o FILE";
    return false;
  }
  if (out->count && (!out->output.empty() || out->resume || out->split_lines > 0)) {
    *error = "option --count writes no file: drop -o, --resume and --split-lines";
    return false;
  }
  if (out->has_seed && !out->has_sample) {
    *error = "option --seed goes with --sample";
    return false;
  }
  if (out->has_sample) {
    if (!out->has_seed) {
      *error = "option --sample needs --seed S";
      return false;
    }
    if (out->has_shuffle || out->count || out->resume || out->split_lines > 0 || out->threads > 1 ||
        out->part_count > 0) {
      *error = "option --sample goes with --skip, --limit, -d and -o only";
      return false;
    }
  }
  if (out->has_shuffle && out->count) {
    *error = "option --count counts the same rows with or without --shuffle: drop --shuffle";
    return false;
  }
  if (!check_wordlist(*out, error)) return false;
  if (out->has_mask) {
    // hashcat's hybrid lines join a word and the mask's characters with nothing between.
    if (!out->has_separator) out->separator.clear();
    if (!out->mask_file.empty() &&
        !parse_mask_file(out->mask_file, std::move(mask_file_text), out->mask, read, &out->mask_lines, error)) {
      return false;
    }
  } else if (group_args.empty()) {
    *error = "no GROUP given (try --help)";
    return false;
  }
  for (const std::string& a : group_args) {
    NM_CALC::text_group g;
    std::string why;
    if (!parse_group(a, read, out->skip_blank, out->mask.utf8, &g, &why)) {
      *error = "bad group '";
      *error += a;
      *error += "': ";
      *error += why;
      return false;
    }
    g.block_separator = out->block_separator;
    out->groups.push_back(std::move(g));
    out->group_args.push_back(a);
  }
  return true;
}

}  // namespace nmlist

namespace nmlist {

void mask_lengths(const options& opt, std::size_t len, std::size_t* lo, std::size_t* hi) {
  *lo = len;
  *hi = len;
  if (opt.increment_max == 0) return;
  *lo = std::min<std::size_t>(opt.increment_min, len);
  *hi = std::min<std::size_t>(opt.increment_max, len);
}

std::size_t mask_product_count(const options& opt) {
  if (!opt.has_mask) return 1;
  std::size_t lo = 0;
  std::size_t hi = 0;
  if (opt.mask_lines.empty()) {
    std::vector<mask_size> sizes;
    std::string unused;
    if (!mask_sizes(opt.mask, &sizes, &unused)) return 1;  // refused where it is listed
    mask_lengths(opt, sizes.size(), &lo, &hi);
    return hi - lo + 1;
  }
  std::size_t n = 0;
  for (std::size_t i = 0; i < opt.mask_lines.size(); ++i) {
    mask_lengths(opt, opt.mask_lines.positions(i), &lo, &hi);
    n += hi - lo + 1;
  }
  return n;
}

namespace {

constexpr NM_CALC::row128 kPast = ~NM_CALC::row128{0};  // 2^128 - 1 stands for more

// Each product of a mask file's listing, line by line and length by length,
// through each(line, length, rows), rows 2^128 - 1 when they are more; false
// when the groups beside the mask do not count in 128 bits.
template <class Each>
bool each_mask_file_part(const options& opt, std::string* error, Each&& each) {
  // The groups beside the mask multiply every line's rows.
  NM_CALC::row128 beside = 1;
  for (const NM_CALC::text_group& g : opt.groups) {
    NM_CALC::row128 n = 0;
    if (!group_count(g, &n) || (n != 0 && beside > kPast / n)) {
      *error = "the count does not fit in 128 bits";
      return false;
    }
    beside *= n;
  }
  for (std::size_t i = 0; i < opt.mask_lines.size(); ++i) {
    const mask_size* sizes = opt.mask_lines.sizes(i);
    const std::size_t len = opt.mask_lines.positions(i);
    std::size_t lo = 0;
    std::size_t hi = 0;
    mask_lengths(opt, len, &lo, &hi);
    for (std::size_t n = lo; n <= hi; ++n) {
      NM_CALC::row128 r = beside;
      const std::size_t from = opt.increment_inverse ? len - n : 0;
      for (std::size_t k = from; k < from + n && r != 0; ++k) {
        const NM_CALC::row128 c = sizes[k].count;
        r = r == kPast || r > kPast / c ? kPast : r * c;
      }
      each(i, n, r);
    }
  }
  return true;
}

}  // namespace

bool mask_file_rows(const options& opt, NM_CALC::row128* rows, std::string* error) {
  NM_CALC::row128 total = 0;
  bool past = false;
  if (!each_mask_file_part(opt, error, [&](std::size_t, std::size_t, NM_CALC::row128 r) {
        past = past || r == kPast || total > kPast - r;
        if (!past) total += r;
      })) {
    return false;
  }
  if (past) {
    *error = "the count does not fit in 128 bits";
    return false;
  }
  *rows = total;
  return true;
}

bool mask_file_parts(const options& opt, std::vector<listing::part>* out, std::string* error) {
  out->clear();
  out->reserve(opt.mask_lines.size());
  return each_mask_file_part(opt, error, [&](std::size_t i, std::size_t n, NM_CALC::row128 r) {
    listing::part p;
    p.fits = r != kPast;
    p.rows = p.fits ? r : 0;
    // One line's texts at a time: the elements of all would not fit in memory.
    // Two words of capture, held in the function itself: no allocation a line.
    p.make = [o = &opt, line = static_cast<std::uint32_t>(i), n = static_cast<std::uint32_t>(n)] {
      const options& opt = *o;
      mask_request req;
      opt.mask_lines.request(line, opt.mask, &req);
      mask_positions positions;
      std::string unused;
      parse_mask(req, &positions, &unused);  // mask_sizes took it
      std::vector<std::vector<NM_CALC::text_group>> one;
      mask_products(opt, std::move(positions), n, n, &one);
      return std::move(one[0]);
    };
    out->push_back(std::move(p));
  });
}

void mask_products(const options& opt, mask_positions positions, std::size_t lo, std::size_t hi,
                   std::vector<std::vector<NM_CALC::text_group>>* out) {
  const auto mask_at = static_cast<long>(std::min(opt.mask_at, opt.groups.size()));
  const std::size_t len = positions.size();
  // Each position is a group taking 1 of its charset, between the groups given before and after the mask.
  std::vector<NM_CALC::text_group> groups(opt.groups.begin(), opt.groups.begin() + mask_at);
  for (std::vector<std::string>& cs : positions) {
    NM_CALC::text_group g;
    g.kind = "C";
    g.m = 1;
    g.elements = std::move(cs);
    groups.push_back(std::move(g));
  }
  groups.insert(groups.end(), opt.groups.begin() + mask_at, opt.groups.end());
  const auto before = static_cast<std::size_t>(mask_at);
  for (std::size_t n = lo; n <= hi; ++n) {
    // -i takes the mask's first n positions; --increment-inverse its last n.
    const auto from = static_cast<long>(before + (opt.increment_inverse ? len - n : 0));
    std::vector<NM_CALC::text_group> product(groups.begin(), groups.begin() + static_cast<long>(before));
    product.insert(product.end(), groups.begin() + from, groups.begin() + from + static_cast<long>(n));
    product.insert(product.end(), groups.begin() + static_cast<long>(before + len), groups.end());
    out->push_back(std::move(product));
  }
}

bool build_products(const options& opt, std::vector<std::vector<NM_CALC::text_group>>* out, std::string* error,
                    std::string* note) {
  out->clear();
  note->clear();
  if (!opt.has_mask) {
    out->push_back(opt.groups);
    return true;
  }
  const std::size_t lines = opt.mask_file.empty() ? 1 : opt.mask_lines.size();
  mask_positions positions;
  mask_request req;
  for (std::size_t i = 0; i < lines; ++i) {
    if (!opt.mask_file.empty()) opt.mask_lines.request(i, opt.mask, &req);
    if (!parse_mask(opt.mask_file.empty() ? opt.mask : req, &positions, error)) return false;
    const std::size_t len = positions.size();
    std::size_t lo = len;
    std::size_t hi = len;
    mask_lengths(opt, len, &lo, &hi);
    if (opt.increment_max > len && opt.mask_file.empty()) {
      *note = "note: --increment " + std::to_string(opt.increment_min) + ":" + std::to_string(opt.increment_max) +
              " goes past the mask's " + std::to_string(len) + " positions: " +
              (lo == hi ? "length " + std::to_string(hi) + " is listed"
                        : "lengths " + std::to_string(lo) + " to " + std::to_string(hi) + " are listed");
    }
    mask_products(opt, std::move(positions), lo, hi, out);
  }
  return true;
}

}  // namespace nmlist
