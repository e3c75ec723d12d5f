#include "constraint_options.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <optional>
#include <thread>

#include "args.h"
#include "compress.h"
#include "mask.h"
#include "nmcalc/constraint.h"
#include "output.h"
#include "part.h"
#include "resume.h"
#include "wide_modes.h"

namespace nmlist {

using NM_CALC::row128;

namespace {

std::string text(row128 v) { return NM_CALC::row128_text(v); }

[[noreturn]] void refuse(const std::string& why) { throw wide_usage{why}; }

// One product as positions of elements: each group taking one element, or a
// T group's M positions. Other groups (P or C taking more, R, MP, MC) make a
// row of several elements that is checked as it comes.
struct part {
  NM_CALC::constrained_rows rows;
  std::vector<std::vector<std::string>> texts;  // per position, per index
  std::vector<std::vector<char>> bytes;         // one byte per element and no separator: the bytes
  bool one_byte = false;
  bool fixed = false;  // every line of the same length
  std::size_t max_line = 0;
  std::size_t line = 0;  // when fixed
};

std::vector<std::string> builtin_class(char name) {
  mask_request r;
  r.mask = std::string("?") + name;
  mask_positions pos;
  std::string why;
  return parse_mask(r, &pos, &why) ? pos[0] : std::vector<std::string>();
}

// --require's classes: NAME:N (at least N), NAME:N-M, NAME:-M, NAME:N-.
struct class_rule {
  char name = 0;
  int least = 0;
  int most = -1;
};
std::vector<class_rule> parse_require(const std::string& text_in) {
  std::vector<class_rule> out;
  std::size_t at = 0;
  const std::string bad = "option --require '" + text_in + "': ";
  while (at <= text_in.size()) {
    const std::size_t comma = std::min(text_in.find(',', at), text_in.size());
    const std::string item = text_in.substr(at, comma - at);
    at = comma + 1;
    if (item.size() < 3 || item[1] != ':' || std::string("luds12345678").find(item[0]) == std::string::npos) {
      refuse(std::string(bad).append("'").append(item).append(
          "' is not CLASS:N, CLASS:N-M, CLASS:-M or CLASS:N- (CLASS one of l u d s 1 ... 8)"));
    }
    class_rule r;
    r.name = item[0];
    const std::string span = item.substr(2);
    const std::size_t dash = span.find('-');
    unsigned long long lo = 0;
    unsigned long long hi = 0;
    const std::string lo_text = span.substr(0, dash);
    const std::string hi_text = dash == std::string::npos ? "" : span.substr(dash + 1);
    if ((!lo_text.empty() && (!parse_number(lo_text, &lo) || lo > 255)) ||
        (!hi_text.empty() && (!parse_number(hi_text, &hi) || hi > 255)) || (lo_text.empty() && hi_text.empty())) {
      refuse(std::string(bad).append("'").append(item).append("' needs counts from 0 to 255"));
    }
    r.least = static_cast<int>(lo);
    if (!hi_text.empty()) r.most = static_cast<int>(hi);
    if (r.most >= 0 && r.most < r.least)
      refuse(std::string(bad).append("'").append(item).append("' has its most below its least"));
    for (const class_rule& o : out) {
      if (o.name == r.name) refuse(bad + "class " + std::string(1, r.name) + " is given twice");
    }
    out.push_back(r);
    if (comma == text_in.size()) break;
  }
  return out;
}

// The group as positions, or false.
bool as_positions(const NM_CALC::text_group& g, std::vector<std::vector<std::string>>* out) {
  if (g.m < 1 || !NM_CALC::positions_free(g.kind_number(), g.m)) return false;
  std::vector<std::string> sorted = g.elements;
  std::sort(sorted.begin(), sorted.end());
  if (std::adjacent_find(sorted.begin(), sorted.end()) != sorted.end()) return false;  // equal texts: two indices
  for (int i = 0; i < g.m; ++i) out->push_back(g.elements);
  return true;
}

}  // namespace

struct constrained_plan {
  options opt;
  std::vector<part> parts;
  std::vector<row128> starts;  // each part's first global row
  row128 total = 0;
  bool counted = true;
  std::string why_uncounted;
  row128 first = 0;     // the first position listed
  row128 rows = 0;      // positions listed
  bool to_end = false;  // uncounted: every row from first on
  std::optional<NM_CALC::shuffle128> order;
  unsigned long long kept_rows = 0;  // --resume: rows the file keeps
  unsigned long long kept_bytes = 0;
  std::string path;  // -o FILE, or FILE.RANK
};

bool apply_constraint_option(const std::string& name, const std::string& shown, const std::string& value,
                             constraint_request* out, std::string* error, bool* ok) {
  unsigned long long* field = name == "seq-max"          ? &out->seq_max
                              : name == "occurrence-max" ? &out->occurrence_max
                              : name == "max-run"        ? &out->max_run
                              : name == "max-repeat"     ? &out->max_repeat
                                                         : nullptr;
  *ok = true;
  if (name == "require") {
    out->require = value;
    out->has_require = true;
    return true;
  }
  if (field == nullptr) return false;
  unsigned long long v = 0;
  const bool mp = name == "seq-max" || name == "occurrence-max";
  if (!parse_number(value, &v) || v > 65536) {
    *error = "option " + shown + ": '" + value + "' is not a number from " + (mp ? "0" : "1") + " to 65536";
    *ok = false;
  } else if (mp && v == 1) {
    *error = "option " + shown + " must be at least 2 (0: no limit), as in maskprocessor";
    *ok = false;
  } else if (!mp && v == 0) {
    *error = "option " + shown + " needs at least 1";
    *ok = false;
  }
  *field = v;
  return true;
}

namespace {

// The constraint of the request, its classes over the symbols of texts.
NM_CALC::row_constraint constraint_of(const options& opt, const std::map<std::string, unsigned short>& symbols) {
  const constraint_request& q = opt.constraints;
  NM_CALC::row_constraint c;
  auto tighter = [](unsigned long long a, unsigned long long b) { return a == 0 ? b : b == 0 ? a : std::min(a, b); };
  c.max_run = static_cast<int>(tighter(q.seq_max > 0 ? q.seq_max - 1 : 0, q.max_run));
  c.max_repeat = static_cast<int>(tighter(q.occurrence_max > 0 ? q.occurrence_max - 1 : 0, q.max_repeat));
  if (!q.has_require) return c;
  for (const class_rule& r : parse_require(q.require)) {
    std::vector<std::string> set;
    if (r.name >= '1' && r.name <= '8') {
      const int k = r.name - '1';
      if (!opt.has_mask || !opt.mask.has_custom[k]) {
        refuse("option --require: class " + std::string(1, r.name) + " needs --mask with custom charset -" + r.name);
      }
      mask_request m = opt.mask;
      m.mask = std::string("?") + r.name;
      mask_positions pos;
      std::string why;
      if (!parse_mask(m, &pos, &why)) refuse(why);
      set = pos[0];
    } else {
      set = builtin_class(r.name);
    }
    bool in[256] = {};
    for (const std::string& e : set) {
      if (e.size() == 1) in[static_cast<unsigned char>(e[0])] = true;
    }
    NM_CALC::row_constraint::bound b;
    b.least = r.least;
    b.most = r.most;
    // An element is in the class when it is one of the class's characters, or every byte of it is.
    for (const auto& s : symbols) {
      bool all = !s.first.empty();
      for (char ch : s.first) all = all && in[static_cast<unsigned char>(ch)];
      all = all || std::find(set.begin(), set.end(), s.first) != set.end();
      if (all) b.symbols.push_back(s.second);
    }
    c.classes.push_back(std::move(b));
  }
  return c;
}

// Which positions of the mask are literals (maskprocessor's -r leaves them out).
std::vector<bool> mask_literals(const mask_request& m) {
  std::vector<bool> out;
  for (std::size_t i = 0; i < m.mask.size();) {
    const bool literal = m.mask[i] != '?';
    out.push_back(literal);
    i += literal && !m.hex ? 1 : 2;
  }
  return out;
}

// The positions maskprocessor's -r counts in a word of the mask's first n
// positions: all but the last literal.
std::vector<bool> mp64_uncounted(const std::vector<bool>& literal, std::size_t n) {
  std::vector<bool> out(n, false);
  for (std::size_t i = n; i-- > 0;) {
    if (literal[i]) {
      out[i] = true;
      break;
    }
  }
  return out;
}

// maskprocessor's -r as it lists (checked against mp64 1.x): a word's last
// literal is not counted, and from the second length of -i on each character
// is allowed as many more times as the previous length's first word holds it
// in the positions counted there.
void mp64_occurrences(const options& opt, const std::vector<std::vector<std::string>>& texts, bool first_length,
                      const std::map<std::string, unsigned short>& symbols, NM_CALC::row_constraint* c) {
  if (!opt.has_mask || opt.constraints.occurrence_max == 0) return;
  std::vector<bool> literal = mask_literals(opt.mask);
  literal.resize(std::max(literal.size(), texts.size()), false);
  c->repeat_free = mp64_uncounted(literal, texts.size());
  if (first_length) return;
  const std::vector<bool> before = mp64_uncounted(literal, texts.size() - 1);
  std::map<unsigned short, int> extra;
  for (std::size_t i = 0; i + 1 < texts.size(); ++i) {
    if (!before[i]) ++extra[symbols.at(texts[i][0])];
  }
  c->repeat_extra.assign(extra.begin(), extra.end());
}

void make_part(const options& opt, const std::vector<NM_CALC::text_group>& groups, bool first_length, part* p) {
  std::vector<std::vector<std::string>> texts;
  for (const NM_CALC::text_group& g : groups) {
    if (!as_positions(g, &texts)) {
      refuse("constraints take groups of M 1 (P, C, R, T) and T groups, with distinct elements, or a mask");
    }
  }
  std::map<std::string, unsigned short> symbols;
  for (const auto& pos : texts) {
    for (const std::string& t : pos) {
      if (symbols.size() == 65536 && symbols.count(t) == 0) refuse("constraints take at most 65536 distinct elements");
      symbols.emplace(t, static_cast<unsigned short>(symbols.size()));
    }
  }
  std::vector<std::vector<unsigned short>> sets;
  sets.reserve(texts.size());
  for (const auto& pos : texts) {
    std::vector<unsigned short> s;
    s.reserve(pos.size());
    for (const std::string& t : pos) s.push_back(symbols[t]);
    sets.push_back(std::move(s));
  }
  std::string why;
  NM_CALC::row_constraint c = constraint_of(opt, symbols);
  mp64_occurrences(opt, texts, first_length, symbols, &c);
  if (!p->rows.assign(sets, c, &why)) refuse(why);
  p->texts = std::move(texts);
  const std::size_t sep = opt.separator.size();
  p->one_byte = sep == 0;
  p->fixed = true;
  std::size_t longest = 0;
  std::size_t line = 0;
  for (const auto& pos : p->texts) {
    std::size_t lo = ~std::size_t{0};
    std::size_t hi = 0;
    for (const std::string& t : pos) {
      lo = std::min(lo, t.size());
      hi = std::max(hi, t.size());
    }
    p->fixed = p->fixed && lo == hi;
    p->one_byte = p->one_byte && lo == 1 && hi == 1;
    longest += hi;
    line += lo;
  }
  const std::size_t seps = sep * (p->texts.size() - 1) + 1;
  p->max_line = longest + seps;
  p->line = line + seps;
  if (p->one_byte) {
    for (const auto& pos : p->texts) {
      std::vector<char> b;
      b.reserve(pos.size());
      for (const std::string& t : pos) b.push_back(t[0]);
      p->bytes.push_back(std::move(b));
    }
  }
}

// One thread's lines: a cursor on a part and the line it stands on.
class line_maker {
 public:
  line_maker(const part& p, const std::string& sep)
      : p_(&p),
        sep_(&sep),
        line_(std::max<std::size_t>(p.max_line, 16)),
        off_(p.texts.size()),
        choices_(p.texts.back().size()) {}

  // Stands on row k (counted), or the first row (k 0, uncounted).
  bool seek(row128 k) {
    const bool ok = p_->rows.counted() ? p_->rows.seek(k, &cur_) : k == 0 && p_->rows.first(&cur_);
    if (ok) render(0);
    fresh_ = false;
    at_ = ok ? k : 0;
    on_ = ok;
    return ok;
  }
  bool on() const { return on_; }
  row128 at() const { return at_; }

  // Lines from the current row on into out (cap bytes, max_line + kSlack
  // past them free), at most max_rows; moves past them. Returns the bytes.
  // The last position is varied here over the indices its prefix allows.
  std::size_t write(char* out, std::size_t cap, unsigned long long max_rows, unsigned long long* rows) {
    std::size_t used = 0;
    unsigned long long n = 0;
    const std::size_t P = p_->texts.size();
    const std::size_t last = P - 1;
    const NM_CALC::constrained_rows& r = p_->rows;
    while (on_ && n < max_rows) {
      if (!fresh_) {
        nch_ = r.last_choices(&cur_, choices_.data());
        pos_ = 0;
        while (pos_ < nch_ && choices_[pos_] != cur_.row()[last]) ++pos_;
        fresh_ = true;
      }
      if (p_->one_byte && len_ <= 16) {
        // The line's 16 bytes copied whole and its last byte put after: a
        // byte stored into the line and read back wide stalls the store
        // forwarding (4x the time per line).
        const char* bytes = p_->bytes[last].data();
        const char* line = line_.data();
        const unsigned short* ch = choices_.data();
        const std::size_t len = len_;
        std::size_t pos = pos_;
        for (; pos < nch_ && n < max_rows && used + len <= cap; ++pos, ++n) {
          std::memcpy(out + used, line, 16);  // within the slack past cap
          out[used + last] = bytes[ch[pos]];
          used += len;
        }
        pos_ = pos;
      } else {
        for (; pos_ < nch_ && n < max_rows && used + len_ <= cap; ++pos_, ++n) {
          if (choices_[pos_] != cur_.row()[last]) {
            r.move_last(&cur_, choices_[pos_]);
            render(last);
          }
          std::memcpy(out + used, line_.data(), len_);
          used += len_;
        }
      }
      if (pos_ < nch_) {
        // Stopped inside the prefix: the cursor stands on the row due next.
        if (choices_[pos_] != cur_.row()[last]) {
          r.move_last(&cur_, choices_[pos_]);
          render(last);
        }
        break;
      }
      fresh_ = false;
      if (!r.next_prefix(&cur_)) {
        on_ = false;
        break;
      }
      render(cur_.changed());
    }
    at_ += n;
    *rows = n;
    return used;
  }

  // The current row's line alone.
  const char* line() const { return line_.data(); }
  std::size_t size() const { return len_; }

 private:
  void render(std::size_t from) {
    const std::size_t P = p_->texts.size();
    std::size_t o = from == 0 ? 0 : off_[from];
    const unsigned short* q = cur_.row();
    for (std::size_t i = from; i < P; ++i) {
      off_[i] = o;
      const std::string& t = p_->texts[i][q[i]];
      std::memcpy(line_.data() + o, t.data(), t.size());
      o += t.size();
      if (i + 1 < P) {
        std::memcpy(line_.data() + o, sep_->data(), sep_->size());
        o += sep_->size();
      }
    }
    line_[o] = '\n';
    len_ = o + 1;
  }

  const part* p_;
  const std::string* sep_;
  NM_CALC::constrained_rows::cursor cur_;
  std::vector<char> line_;
  std::vector<std::size_t> off_;
  std::size_t len_ = 0;
  row128 at_ = 0;
  bool on_ = false;
  std::vector<unsigned short> choices_;  // the last position's indices for this prefix
  std::size_t nch_ = 0;
  std::size_t pos_ = 0;  // the cursor's among them
  bool fresh_ = false;   // choices_ are this prefix's
};

// The part holding global row k, and k within it.
std::size_t part_of(const constrained_plan& p, row128* k) {
  std::size_t i = 0;
  while (i + 1 < p.parts.size() && *k >= p.starts[i + 1]) ++i;
  *k -= p.starts[i];
  return i;
}

std::size_t most_line(const constrained_plan& p) {
  std::size_t m = 1;
  for (const part& q : p.parts) m = std::max(m, q.max_line);
  return m;
}

// Bytes past a chunk's lines that a line's copy may overwrite.
constexpr std::size_t kSlack = 16;

// One chunk of positions [from, from + n) as text; makers[i] serves part i.
struct chunk {
  std::vector<char> buf;
  std::size_t size = 0;
  unsigned long long rows = 0;
  std::vector<char> frame;
};

class chunk_builder {
 public:
  explicit chunk_builder(const constrained_plan& p) : p_(&p) {
    for (const part& q : p.parts) makers_.emplace_back(q, p.opt.separator);
  }
  // Positions from `from` on, at most n, into c (cap bytes of lines).
  void build(row128 from, unsigned long long n, std::size_t cap, chunk* c) {
    const std::size_t line = most_line(*p_);
    if (c->buf.size() < cap + line + kSlack) c->buf.resize(cap + line + kSlack);
    c->size = 0;
    c->rows = 0;
    if (p_->order) {
      for (; c->rows < n && c->size + line <= cap; ++c->rows) {
        row128 k = p_->order->at(from + c->rows);
        line_maker& m = makers_[part_of(*p_, &k)];
        m.seek(k);
        std::memcpy(c->buf.data() + c->size, m.line(), m.size());
        c->size += m.size();
      }
      return;
    }
    row128 k = from;
    std::size_t i = p_->counted ? part_of(*p_, &k) : 0;
    if (!p_->counted) {
      // Uncounted: one walk from the first row of each part in turn, in order.
      while (i < makers_.size() && done_[i]) ++i;
    }
    while (c->rows < n && i < makers_.size()) {
      line_maker& m = makers_[i];
      if (p_->counted) {
        if (!m.on() || m.at() != k) m.seek(k);
      } else if (!m.on() && !started_[i]) {
        started_[i] = true;
        m.seek(0);
      }
      unsigned long long got = 0;
      c->size += m.write(c->buf.data() + c->size, cap - std::min(cap, c->size), n - c->rows, &got);
      c->rows += got;
      if (m.on()) break;  // the chunk is full
      if (!p_->counted) done_[i] = true;
      ++i;
      k = 0;
    }
  }

 private:
  const constrained_plan* p_;
  std::vector<line_maker> makers_;
  std::map<std::size_t, bool> done_;
  std::map<std::size_t, bool> started_;
};

constexpr std::size_t kChunk = std::size_t{1} << 20;

// Positions [first, first + rows) (all of them from first on when to_end)
// through sink(data, size, rows), which returns false to stop; on threads,
// chunks in order; compressed into frames with codec.
template <class Sink>
void list_positions(const constrained_plan& p, row128 first, row128 rows, bool to_end, int threads, Sink&& sink) {
  const bool z = !p.opt.compress.empty();
  if (!p.counted) threads = 1;
  threads = std::max(1, std::min(threads, 64));
  const std::size_t line = most_line(p);
  const std::size_t cap = std::max(kChunk, line);
  std::vector<chunk_builder> builders;
  builders.reserve(static_cast<std::size_t>(threads));
  for (int t = 0; t < threads; ++t) builders.emplace_back(p);
  std::vector<std::unique_ptr<frame_compressor>> fcs;
  for (int t = 0; z && t < threads; ++t) {
    fcs.push_back(std::make_unique<frame_compressor>(codec_named(p.opt.compress), p.opt.level));
  }
  std::vector<chunk> chunks(static_cast<std::size_t>(threads));
  const row128 per = cap / line;
  row128 done = 0;
  // An uncounted walk cannot split: one builder, chunk after chunk.
  const row128 step = threads > 1 ? per : ~row128{0} >> 1;
  for (;;) {
    if (!to_end && done >= rows) break;
    const row128 left = to_end ? ~row128{0} : rows - done;
    auto job = [&](int t) {
      const row128 off = static_cast<row128>(t) * step;
      chunk& c = chunks[static_cast<std::size_t>(t)];
      c.rows = 0;
      c.size = 0;
      if (off >= left) return;
      const row128 want = std::min<row128>(left - off, step);
      builders[static_cast<std::size_t>(t)].build(
          first + done + off, static_cast<unsigned long long>(std::min<row128>(want, ~0ULL)), cap, &c);
      if (z && c.rows > 0) fcs[static_cast<std::size_t>(t)]->compress(c.buf.data(), c.size, &c.frame);
    };
    if (threads == 1) {
      job(0);
    } else {
      std::vector<std::thread> crew;
      for (int t = 1; t < threads; ++t) crew.emplace_back(job, t);
      job(0);
      for (std::thread& th : crew) th.join();
    }
    bool more = false;
    for (const chunk& c : chunks) {
      if (c.rows == 0) break;
      const bool ok = z ? sink(c.frame.data(), c.frame.size(), c.rows) : sink(c.buf.data(), c.size, c.rows);
      if (!ok) return;
      done += c.rows;
      more = true;
    }
    if (!more) break;
  }
}

// The positions of rank `rank`'s file: its share of [first, first + rows).
void share_of(const constrained_plan& p, int rank, int ranks, row128* first, row128* rows) {
  const row128 lo = share(p.rows, static_cast<row128>(rank), static_cast<row128>(ranks));
  const row128 hi = share(p.rows, static_cast<row128>(rank) + 1, static_cast<row128>(ranks));
  *first = p.first + lo;
  *rows = hi - lo;
}

// The global row number of a word, when it is a row that passes.
bool find_word(const constrained_plan& p, const std::string& word, row128* out) {
  for (std::size_t i = 0; i < p.parts.size(); ++i) {
    const part& q = p.parts[i];
    std::vector<unsigned short> idx;
    std::size_t at = 0;
    bool ok = true;
    for (std::size_t j = 0; ok && j < q.texts.size(); ++j) {
      const std::string& sep = p.opt.separator;
      if (j > 0) {
        ok = word.compare(at, sep.size(), sep) == 0;
        at += sep.size();
      }
      // The element that continues the word (the longest, for elements that are prefixes of others).
      std::size_t best = q.texts[j].size();
      for (std::size_t e = 0; ok && e < q.texts[j].size(); ++e) {
        const std::string& t = q.texts[j][e];
        if (word.compare(at, t.size(), t) == 0 && (best == q.texts[j].size() || t.size() > q.texts[j][best].size())) {
          best = e;
        }
      }
      ok = ok && best < q.texts[j].size();
      if (ok) {
        idx.push_back(static_cast<unsigned short>(best));
        at += q.texts[j][best].size();
      }
    }
    row128 k = 0;
    if (ok && at == word.size() && q.rows.rank(idx.data(), &k)) {
      *out = p.starts[i] + k;
      return true;
    }
  }
  return false;
}

std::string padded(int v, std::size_t width) {
  std::string s = std::to_string(v);
  if (s.size() < width) s.insert(0, width - s.size(), '0');
  return s;
}

// --resume: how many whole rows of the file are this listing's; a byte that
// differs refuses it.
void check_kept(constrained_plan* p, row128 first, row128 rows) {
  const int fd = open(p->path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;  // nothing to keep
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return;
  }
  std::vector<char> have;
  unsigned long long at = 0;
  unsigned long long whole_rows = 0;
  unsigned long long whole_bytes = 0;
  bool differs = false;
  bool ended = false;
  list_positions(*p, first, rows, false, 1, [&](const char* data, std::size_t size, unsigned long long) {
    have.resize(size);
    std::size_t got = 0;
    while (got < size) {
      const ssize_t r = ::read(fd, have.data() + got, size - got);
      if (r < 0 && errno == EINTR) continue;
      if (r < 0) throw io_error{"cannot read " + p->path + ": " + std::strerror(errno)};
      if (r == 0) break;
      got += static_cast<std::size_t>(r);
    }
    for (std::size_t i = 0; i < got; ++i) {
      if (have[i] != data[i]) {
        differs = true;
        return false;
      }
      if (data[i] == '\n') {
        ++whole_rows;
        whole_bytes = at + i + 1;
      }
    }
    at += got;
    ended = got < size;
    return !ended;
  });
  char extra = 0;
  const bool longer = !differs && !ended && ::read(fd, &extra, 1) == 1;
  ::close(fd);
  if (differs || longer) {
    throw resume_refused{p->path + " is not this listing: its bytes differ from it after " +
                         std::to_string(whole_bytes) + " bytes (" + std::to_string(whole_rows) + " rows)"};
  }
  p->kept_rows = whole_rows;
  p->kept_bytes = whole_bytes;
}

}  // namespace

std::shared_ptr<const constrained_plan> plan_constrained(const options& opt,
                                                         const std::vector<std::vector<NM_CALC::text_group>>& products,
                                                         int rank, int ranks) {
  auto p = std::make_shared<constrained_plan>();
  p->opt = opt;
  if (opt.split_lines > 0 || opt.part_count > 0) refuse("constraints take neither --split-lines nor --part");
  if (opt.has_sample && ranks > 1) refuse("--sample runs as one process, not under mpirun");
  if (!opt.compress.empty() && opt.resume) refuse("constraints with -z take no --resume");
  if (opt.constraints.occurrence_max > 0 && opt.constraints.max_repeat > 0) {
    refuse("give --occurrence-max (maskprocessor's -r) or --max-repeat, not both");
  }
  p->parts.resize(products.size());
  for (std::size_t i = 0; i < products.size(); ++i) make_part(opt, products[i], i == 0, &p->parts[i]);
  for (const part& q : p->parts) {
    p->starts.push_back(p->total);
    if (!q.rows.counted()) {
      p->counted = false;
      p->why_uncounted = q.rows.why_uncounted();
      continue;
    }
    if (q.rows.count() > ~row128{0} - p->total) {
      p->counted = false;
      p->why_uncounted = "the filtered rows are more than 2^128 - 1";
    }
    p->total += q.rows.count();
  }
  const bool needs_count = opt.count || opt.size || opt.skip_wide > 0 || opt.has_start || opt.has_stop ||
                           opt.has_sample || opt.has_shuffle || opt.resume || ranks > 1 || opt.threads > 1;
  if (!p->counted) {
    if (needs_count && (opt.count || opt.size || opt.skip_wide > 0 || opt.has_start || opt.has_stop || opt.has_sample ||
                        opt.has_shuffle || opt.resume || ranks > 1)) {
      refuse("the constrained rows are not counted (" + p->why_uncounted +
             "): --count, --size, --skip, --start-at, --stop-at, --sample, --shuffle, --resume and mpirun need "
             "the count; a plain listing filters row by row");
    }
    p->first = 0;
    p->to_end = !opt.has_limit;
    p->rows = opt.has_limit ? opt.limit_wide : 0;
    p->path = opt.output;
    return p;
  }
  p->first = opt.skip_wide;
  if (opt.has_start && !find_word(*p, opt.start_at, &p->first)) {
    refuse("--start-at '" + opt.start_at + "' is not a row of this listing");
  }
  if (p->first > p->total) {
    refuse("option --skip " + text(p->first) + " is past the " + text(p->total) + " rows of the listing");
  }
  row128 left = p->total - p->first;
  if (opt.has_stop) {
    row128 stop = 0;
    if (!find_word(*p, opt.stop_at, &stop)) refuse("--stop-at '" + opt.stop_at + "' is not a row of this listing");
    if (stop < p->first) refuse("--stop-at '" + opt.stop_at + "' comes before the first row listed");
    left = stop - p->first + 1;
  }
  p->rows = opt.has_limit && opt.limit_wide < left ? opt.limit_wide : left;
  if (opt.has_sample && opt.sample > p->rows) {
    refuse("option --sample " + std::to_string(opt.sample) + " is more than the " + text(p->rows) + " rows selected");
  }
  if (opt.has_shuffle) p->order.emplace(p->total, opt.shuffle_seed);
  if (opt.size) {
    for (const part& q : p->parts) {
      if (!q.fixed) refuse("--size with constraints takes elements of one length per position");
    }
  }
  if (!opt.output.empty()) {
    const std::size_t width = std::to_string(ranks - 1).size();
    p->path = ranks > 1 ? opt.output + "." + padded(rank, width) : opt.output;
    if (opt.resume) {
      row128 first = 0;
      row128 rows = 0;
      share_of(*p, rank, ranks, &first, &rows);
      check_kept(p.get(), first, rows);
    }
  }
  return p;
}

void run_constrained(const constrained_plan& p, int rank, int ranks) {
  const options& opt = p.opt;
  if (opt.count || opt.size) {
    if (rank != 0) return;
    if (opt.count) {
      std::printf("%s\n", text(p.rows).c_str());
    } else {
      row128 bytes = 0;
      for (std::size_t i = 0; i < p.parts.size(); ++i) {
        const row128 lo = std::max(p.first, p.starts[i]);
        const row128 end = p.starts[i] + p.parts[i].rows.count();
        const row128 hi = std::min(p.first + p.rows, end);
        if (hi > lo) bytes += (hi - lo) * p.parts[i].line;
      }
      std::printf("%s lines\n%s bytes\n", text(p.rows).c_str(), text(bytes).c_str());
    }
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) throw io_error{"write error on standard output"};
    return;
  }
  if (opt.output.empty() && rank != 0) return;
  const int fd = opt.output.empty()
                     ? STDOUT_FILENO
                     : open(p.path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | (opt.resume ? 0 : O_TRUNC), 0666);
  if (fd < 0) throw io_error{"cannot open " + p.path + ": " + std::strerror(errno)};
  if (opt.resume) {
    if (ftruncate(fd, static_cast<off_t>(p.kept_bytes)) != 0 ||
        lseek(fd, static_cast<off_t>(p.kept_bytes), SEEK_SET) < 0) {
      throw io_error{"cannot truncate " + p.path + ": " + std::strerror(errno)};
    }
  }
  fd_writer out(fd, opt.output.empty() ? "standard output" : p.path);
  auto sink = [&](const char* data, std::size_t size, unsigned long long) {
    out.write(data, size);
    return true;
  };
  if (opt.has_sample) {
    std::vector<row128> picks(static_cast<std::size_t>(opt.sample));
    NM_CALC::sample128(p.rows, picks.size(), opt.seed, picks.data());
    std::vector<line_maker> makers;
    for (const part& q : p.parts) makers.emplace_back(q, opt.separator);
    std::string buf;
    for (const row128 r : picks) {
      row128 k = p.first + r;
      line_maker& m = makers[part_of(p, &k)];
      m.seek(k);
      buf.append(m.line(), m.size());
      if (buf.size() >= kChunk) {
        out.write(buf.data(), buf.size());
        buf.clear();
      }
    }
    out.write(buf.data(), buf.size());
  } else if (!p.counted) {
    list_positions(p, 0, p.rows, p.to_end, 1, sink);
  } else {
    row128 first = p.first;
    row128 rows = p.rows;
    if (!opt.output.empty()) share_of(p, rank, ranks, &first, &rows);
    list_positions(p, first + p.kept_rows, rows - p.kept_rows, false, opt.threads, sink);
  }
  out.close();
}

}  // namespace nmlist
