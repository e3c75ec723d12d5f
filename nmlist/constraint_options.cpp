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

#include "args.h"
#include "compress.h"
#include "mask.h"
#include "nmcalc/constraint.h"
#include "nmcalc/constraint_text.h"
#include "nmcalc/rows.h"
#include "nmcalc/threads.h"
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
// T group's M positions. A product with another group (P or C taking more,
// R, MP, MC, D, IC, IP) is listed by the library and each row checked as it
// comes (by_row): the count cannot follow such a group's own rule.
struct part {
  NM_CALC::constrained_rows rows;
  bool by_row = false;
  std::vector<NM_CALC::internal::index_rows::GroupShape> shapes;  // by_row: the product as listed
  std::vector<std::vector<unsigned short>> local;                 // by_row: per column, element -> index in texts
  std::vector<std::vector<std::string>> texts;                    // per position, per index
  std::vector<std::vector<char>> bytes;                           // one byte per element and no separator: the bytes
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

// The group's columns as positions of the count, each the texts it may hold
// in listing order, or false. A group taking one element is a position of
// its selections' texts; a group whose m columns each take any element in
// turn (as the kind table tells it) is m positions. Texts must be distinct:
// equal texts would be two indices of one element.
bool as_positions(const NM_CALC::text_group& g, std::vector<std::vector<std::string>>* out) {
  if (g.m_max >= 0) return false;  // positions that come and go are none of a row's places
  NM_CALC::group gr;
  if (g.m < 1 ||
      NM_CALC::group::make(g.kind_number(), g.elements, g.m, &gr, false, false) != NM_CALC::shape_refusal{}) {
    return false;
  }
  std::vector<std::string> texts;
  if (g.m == 1) {
    if (!gr.fits64() || gr.count() > g.elements.size()) return false;
    for (unsigned long long s = 0; s < gr.count(); ++s) {
      unsigned short sel = 0;
      if (!gr.unrank(s, &sel)) return false;
      texts.push_back(g.elements[sel]);
    }
  } else if (NM_CALC::positions_free(g.kind_number(), g.m)) {
    texts = g.elements;
  } else {
    return false;
  }
  std::vector<std::string> sorted = texts;
  std::sort(sorted.begin(), sorted.end());
  if (sorted.empty() || std::adjacent_find(sorted.begin(), sorted.end()) != sorted.end()) return false;
  const std::size_t columns = g.m == 1 ? 1 : static_cast<std::size_t>(g.m);
  for (std::size_t i = 0; i < columns; ++i) out->push_back(texts);
  return true;
}

// A product that is not all positions, as by_row lists it: each group's m
// columns draw its distinct texts (by first occurrence).
void by_row_columns(const std::vector<NM_CALC::text_group>& groups, part* p,
                    std::vector<std::vector<std::string>>* texts) {
  p->by_row = true;
  for (const NM_CALC::text_group& g : groups) {
    const int k = g.kind_number();
    p->shapes.push_back(
        {false, static_cast<int>(g.elements.size()), g.m, k, NM_CALC::group::classes_of(k, g.elements)});
    std::vector<std::string> distinct;
    std::vector<unsigned short> local;
    for (const std::string& e : g.elements) {
      const auto at = std::find(distinct.begin(), distinct.end(), e);
      local.push_back(static_cast<unsigned short>(at - distinct.begin()));
      if (at == distinct.end()) distinct.push_back(e);
    }
    for (int i = 0; i < g.m; ++i) {
      texts->push_back(distinct);
      p->local.push_back(local);
    }
  }
}

// Why a by_row part has no count, naming its first group of several elements.
std::string why_by_row(const std::vector<NM_CALC::text_group>& groups) {
  std::vector<std::vector<std::string>> scratch;
  for (std::size_t i = 0; i < groups.size(); ++i) {
    if (!as_positions(groups[i], &scratch)) {
      const int k = groups[i].kind_number();
      return "group " + std::to_string(i + 1) + " (" + (k >= 0 ? NM_CALC::kind_name(k) : "?") + " of " +
             std::to_string(groups[i].m) +
             ") is checked row by row: the count follows only groups of one element, T groups and masks, each "
             "element one text";
    }
  }
  return {};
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
  // With -o: this process's files (FILE, FILE.RANK, or --split-lines parts
  // FILE.NN), each a window of the positions listed.
  struct file_job {
    std::string path;
    row128 first = 0;
    row128 rows = 0;
    unsigned long long kept_rows = 0;  // --resume: rows the file keeps
    unsigned long long kept_bytes = 0;
  };
  // Without --split-lines the one file; with it the parts that --resume
  // found (the others are made as they are listed, being as many as rows).
  std::vector<file_job> jobs;
  file_layout layout;    // the files as --resume and the free-space check see them
  row128 layout_lo = 0;  // this process's: its rank's file, or its parts
  row128 layout_hi = 1;
  row128 mine_first = 0;  // this process's positions, all files together
  row128 mine_rows = 0;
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

void make_part(const options& opt, const std::vector<NM_CALC::text_group>& groups, bool first_length, bool by_row,
               part* p) {
  std::vector<std::vector<std::string>> texts;
  for (const NM_CALC::text_group& g : groups) {
    if (g.m_max >= 0) refuse("constraints take no group of several sizes");
  }
  if (by_row) by_row_columns(groups, p, &texts);
  for (const NM_CALC::text_group& g : groups) {
    if (by_row) break;
    if (!as_positions(g, &texts)) {
      texts.clear();
      by_row_columns(groups, p, &texts);
      break;
    }
  }
  if (texts.empty()) refuse("constraints need a row of at least one element");
  if (texts.size() > 65535) refuse("constraints take rows of at most 65535 elements");
  // Numbered in the order first seen, one lookup an element.
  std::map<std::string, unsigned short> symbols;
  std::vector<std::vector<unsigned short>> sets;
  sets.reserve(texts.size());
  for (const auto& pos : texts) {
    std::vector<unsigned short> s;
    s.reserve(pos.size());
    for (const std::string& t : pos) {
      auto at = symbols.lower_bound(t);
      if (at == symbols.end() || at->first != t) {
        if (symbols.size() == 65536) refuse("constraints take at most 65536 distinct elements");
        at = symbols.emplace_hint(at, t, static_cast<unsigned short>(symbols.size()));
      }
      s.push_back(at->second);
    }
    sets.push_back(std::move(s));
  }
  std::string why;
  NM_CALC::row_constraint c = constraint_of(opt, symbols);
  mp64_occurrences(opt, texts, first_length, symbols, &c);
  // by_row: the rows only check rows; their count would be of free columns.
  if (!p->rows.assign(sets, c, &why, p->by_row ? 0 : NM_CALC::kMaxConstraintTable)) refuse(why);
  if (p->by_row) {
    try {
      NM_CALC::internal::index_rows::Core probe(p->shapes);
    } catch (const std::exception&) {
      refuse("constraints check rows of groups of fewer than 2^64 selections each");
    }
  }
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
        line_(std::max<std::size_t>(p.max_line, 16) + NM_CALC::last_element_lines::kHeadCopy),
        off_(p.texts.size()),
        choices_(p.texts.back().size()),
        outs_(p.texts.size()) {
    // Lines of one length: the last position's lines a block at a time.
    blocks_on_ = p.fixed && blocks_.plan(p.line - 1 - p.texts.back()[0].size(), p.texts.back());
  }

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
        // Mostly a prefix rules out a few of the last position's indices:
        // then the lines are the whole set's, in the ranges between them.
        ranges_ = blocks_on_ && r.last_left_out(cur_, outs_.data(), &nouts_);
        pos_ = 0;
        if (ranges_) {
          nch_ = p_->texts.back().size();
          pos_ = cur_.row()[last];
          oi_ = static_cast<std::size_t>(std::lower_bound(outs_.data(), outs_.data() + nouts_, pos_) - outs_.data());
        } else {
          nch_ = r.last_choices(&cur_, choices_.data());
          while (pos_ < nch_ && choices_[pos_] != cur_.row()[last]) ++pos_;
        }
        fresh_ = true;
        if (blocks_on_) blocks_.set_head(line_.data());
      }
      if (blocks_on_) {
        const unsigned long long most = max_rows - n;
        const std::size_t room = (cap - std::min(cap, used)) / len_;
        const std::size_t can = static_cast<std::size_t>(std::min<unsigned long long>(most, room));
        std::size_t k = 0;
        char* o = out + used;
        if (!ranges_) {
          k = std::min(nch_ - pos_, can);
          o = blocks_.put(choices_.data(), pos_, pos_ + k, false, o);
          pos_ += k;
        } else {
          while (pos_ < nch_ && k < can) {
            const std::size_t stop = std::min<std::size_t>(oi_ < nouts_ ? outs_[oi_] : nch_, pos_ + can - k);
            o = blocks_.put(nullptr, pos_, stop, true, o);
            k += stop - pos_;
            pos_ = stop;
            while (oi_ < nouts_ && outs_[oi_] == pos_) ++oi_, ++pos_;
          }
        }
        used = static_cast<std::size_t>(o - out);
        n += k;
      } else if (p_->one_byte && len_ <= 16) {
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
        const unsigned short due = ranges_ ? static_cast<unsigned short>(pos_) : choices_[pos_];
        if (due != cur_.row()[last]) {
          r.move_last(&cur_, due);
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
  NM_CALC::last_element_lines blocks_;
  bool blocks_on_ = false;
  bool ranges_ = false;               // choices are every index but outs_: choices_ is not filled
  std::vector<unsigned short> outs_;  // the indices left out, in order
  std::size_t nouts_ = 0;
  std::size_t oi_ = 0;  // the first of them past pos_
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
constexpr std::size_t kSlack = NM_CALC::last_element_lines::slack;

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
  const std::size_t line = most_line(p);
  // A short listing takes a buffer of its own size: clearing a whole chunk's
  // would cost more than its lines.
  const row128 fits = to_end ? kChunk : std::min<row128>(rows, kChunk) * line;
  const std::size_t cap = std::max(line, static_cast<std::size_t>(std::min<row128>(kChunk, fits)));
  if (threads > 1) {
    // The library's pool: chunks built on parked threads, sunk in order as
    // they are done, so a thread the loaded machine holds back holds no round.
    const row128 per = cap / line;
    const row128 count = (rows + per - 1) / per;
    const auto chunks = static_cast<unsigned long long>(std::min<row128>(count, ~0ULL));
    NM_CALC::sched::for_chunks_ordered<chunk>(
        chunks, NM_CALC::sched::plan_threads(threads, chunks), 2,
        [&](int) {
          return [&first, &rows, per, cap, z, build = chunk_builder(p),
                  fc = z ? std::make_unique<frame_compressor>(codec_named(p.opt.compress), p.opt.level)
                         : std::unique_ptr<frame_compressor>()](unsigned long long k, chunk& c) mutable {
            const row128 off = static_cast<row128>(k) * per;
            const row128 want = std::min<row128>(rows - off, per);
            build.build(first + off, static_cast<unsigned long long>(want), cap, &c);
            if (z && c.rows > 0) fc->compress(c.buf.data(), c.size, &c.frame);
          };
        },
        [&](unsigned long long, const chunk& c) {
          return z ? sink(c.frame.data(), c.frame.size(), c.rows) : sink(c.buf.data(), c.size, c.rows);
        });
    return;
  }
  // One thread, or an uncounted walk that cannot split: one builder, chunk after chunk.
  chunk_builder builder(p);
  const std::unique_ptr<frame_compressor> fc =
      z ? std::make_unique<frame_compressor>(codec_named(p.opt.compress), p.opt.level) : nullptr;
  chunk c;
  row128 done = 0;
  while (to_end || done < rows) {
    const row128 left = to_end ? ~row128{0} : rows - done;
    builder.build(first + done, static_cast<unsigned long long>(std::min<row128>(left, ~0ULL)), cap, &c);
    if (c.rows == 0) break;
    if (z) fc->compress(c.buf.data(), c.size, &c.frame);
    if (!(z ? sink(c.frame.data(), c.frame.size(), c.rows) : sink(c.buf.data(), c.size, c.rows))) return;
    done += c.rows;
  }
}

// The rows of by_row parts in order, each checked, through sink as
// list_positions feeds it: at most p.rows of them unless p.to_end.
template <class Sink>
void list_by_row(const constrained_plan& p, Sink&& sink) {
  namespace ir = NM_CALC::internal::index_rows;
  constexpr std::size_t kBatch = 4096;
  std::unique_ptr<frame_compressor> fc;
  if (!p.opt.compress.empty()) fc = std::make_unique<frame_compressor>(codec_named(p.opt.compress), p.opt.level);
  const std::size_t line = most_line(p);
  std::vector<char> buf(kChunk + line);
  std::vector<char> frame;
  std::size_t used = 0;
  unsigned long long held = 0;
  row128 left = p.rows;
  auto flush = [&] {
    if (held == 0) return true;
    const bool ok = fc ? (fc->compress(buf.data(), used, &frame), sink(frame.data(), frame.size(), held))
                       : sink(buf.data(), used, held);
    used = 0;
    held = 0;
    return ok;
  };
  const std::string& sep = p.opt.separator;
  for (const part& q : p.parts) {
    const ir::Core core(q.shapes);
    ir::Filler filler(core);
    filler.position(0ULL);
    const auto width = static_cast<std::size_t>(core.width());
    std::vector<ir::Index> idx(kBatch * width);
    std::vector<unsigned short> loc(width);
    // A product past 2^64 rows is walked as far as anyone waits.
    unsigned long long todo = core.empty() ? 0 : core.total_fits() ? core.total() : ~0ULL;
    while (todo > 0 && (p.to_end || left > 0)) {
      const std::size_t n = static_cast<std::size_t>(std::min<unsigned long long>(todo, kBatch));
      filler.fill(idx.data(), n);
      todo -= n;
      for (std::size_t r = 0; r < n && (p.to_end || left > 0); ++r) {
        const ir::Index* row = idx.data() + r * width;
        for (std::size_t c = 0; c < width; ++c) loc[c] = q.local[c][row[c]];
        if (!q.rows.admits(loc.data())) continue;
        for (std::size_t c = 0; c < width; ++c) {
          const std::string& t = q.texts[c][loc[c]];
          std::memcpy(buf.data() + used, t.data(), t.size());
          used += t.size();
          if (c + 1 < width) {
            std::memcpy(buf.data() + used, sep.data(), sep.size());
            used += sep.size();
          }
        }
        buf[used++] = '\n';
        ++held;
        if (!p.to_end) --left;
        if (used + line > buf.size() && !flush()) return;
      }
    }
  }
  flush();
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

// --split-lines part f.
constrained_plan::file_job split_job(const constrained_plan& p, row128 f) {
  const row128 lo = f * p.opt.split_lines;
  return {numbered(p.opt.output, f, p.layout.width) + p.layout.suffix, p.first + lo,
          std::min<row128>(p.opt.split_lines, p.rows - lo)};
}

// --resume: how many whole rows of the file are this listing's; a byte that
// differs refuses it.
void check_kept(const constrained_plan& p, constrained_plan::file_job* job) {
  const std::string& path = job->path;
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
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
  list_positions(p, job->first, job->rows, false, 1, [&](const char* data, std::size_t size, unsigned long long) {
    have.resize(size);
    std::size_t got = 0;
    while (got < size) {
      const ssize_t r = ::read(fd, have.data() + got, size - got);
      if (r < 0 && errno == EINTR) continue;
      if (r < 0) throw io_error{"cannot read " + path + ": " + std::strerror(errno)};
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
    throw resume_refused{path + " is not this listing: its bytes differ from it after " + std::to_string(whole_bytes) +
                         " bytes (" + std::to_string(whole_rows) + " rows)"};
  }
  job->kept_rows = whole_rows;
  job->kept_bytes = whole_bytes;
}

}  // namespace

std::shared_ptr<const constrained_plan> plan_constrained(const options& opt,
                                                         const std::vector<std::vector<NM_CALC::text_group>>& products,
                                                         int rank, int ranks) {
  auto p = std::make_shared<constrained_plan>();
  p->opt = opt;
  if (opt.has_sample && ranks > 1) refuse("--sample runs as one process, not under mpirun");
  if (!opt.compress.empty() && opt.resume) refuse("constraints with -z take no --resume");
  if (opt.constraints.occurrence_max > 0 && opt.constraints.max_repeat > 0) {
    refuse("give --occurrence-max (maskprocessor's -r) or --max-repeat, not both");
  }
  p->parts.resize(products.size());
  // One product checked row by row makes them all so: one walk lists them in turn.
  std::string by_row;
  for (std::size_t i = 0; i < products.size() && by_row.empty(); ++i) by_row = why_by_row(products[i]);
  for (std::size_t i = 0; i < products.size(); ++i) {
    make_part(opt, products[i], i == 0, !by_row.empty(), &p->parts[i]);
  }
  for (const part& q : p->parts) {
    p->starts.push_back(p->total);
    if (!q.rows.counted()) {
      p->counted = false;
      p->why_uncounted = by_row.empty() ? q.rows.why_uncounted() : by_row;
      continue;
    }
    if (q.rows.count() > ~row128{0} - p->total) {
      p->counted = false;
      p->why_uncounted = "the filtered rows are more than 2^128 - 1";
    }
    p->total += q.rows.count();
  }
  const bool needs_count = opt.count || opt.size || opt.skip_wide > 0 || opt.has_start || opt.has_stop ||
                           opt.has_sample || opt.has_shuffle || opt.resume || ranks > 1 || opt.split_lines > 0 ||
                           opt.part_count > 0;
  if (!p->counted) {
    if (needs_count) {
      refuse("the constrained rows are not counted (" + p->why_uncounted +
             "): --count, --size, --skip, --start-at, --stop-at, --sample, --shuffle, --resume, --split-lines, "
             "--part and mpirun need the count; a plain listing filters row by row");
    }
    p->first = 0;
    p->to_end = !opt.has_limit;
    p->rows = opt.has_limit ? opt.limit_wide : 0;
    if (!opt.output.empty()) p->jobs.push_back({opt.output, 0, p->rows});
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
  // --part without --split-lines is the share a rank lists; with it, whole parts as below.
  if (opt.part_count > 0 && opt.split_lines == 0) {
    const row128 lo = share(p->rows, row128{opt.part_index}, row128{opt.part_count});
    p->rows = share(p->rows, row128{opt.part_index} + 1, row128{opt.part_count}) - lo;
    p->first += lo;
  }
  if (opt.has_sample && opt.sample > p->rows) {
    refuse("option --sample " + std::to_string(opt.sample) + " is more than the " + text(p->rows) + " rows selected");
  }
  if (opt.has_shuffle) p->order.emplace(p->total, opt.shuffle_seed);
  if (opt.size) {
    for (const part& q : p->parts) {
      if (!q.fixed) refuse("--size with constraints takes elements of one length per position");
    }
  }
  if (opt.output.empty()) return p;
  if (opt.split_lines > 0) {
    // Whole parts per process, numbered in the whole listing as without constraints.
    const bool by_part = opt.part_count > 0;
    const file_share mine = share_files(p->rows, opt.split_lines, by_part ? opt.part_index : row128(rank),
                                        by_part ? opt.part_count : row128(ranks));
    const std::string suffix = opt.compress.empty() ? "" : codec_suffix(codec_named(opt.compress));
    p->layout = {true, mine.files, mine.width, suffix};
    p->layout_lo = mine.lo;
    p->layout_hi = mine.hi;
    p->mine_first = p->first + mine.lo * opt.split_lines;
    p->mine_rows = mine.rows;
  } else {
    const std::size_t width = std::to_string(ranks - 1).size();
    row128 first = 0;
    row128 rows = 0;
    share_of(*p, rank, ranks, &first, &rows);
    p->jobs.push_back({ranks > 1 ? numbered(opt.output, row128(rank), width) : opt.output, first, rows});
    p->mine_first = first;
    p->mine_rows = rows;
    if (ranks > 1) p->layout = {true, row128(ranks), width, "", true};
    p->layout_lo = ranks > 1 ? row128(rank) : 0;
    p->layout_hi = p->layout_lo + 1;
  }
  if (opt.resume) {
    // Files of another layout would be left beside these: refused, as without constraints.
    const row128 found = check_layout(opt.output, p->layout);
    if (opt.split_lines > 0) {
      for (row128 f = p->layout_lo; f < p->layout_hi && f < found; ++f) p->jobs.push_back(split_job(*p, f));
    }
    for (constrained_plan::file_job& j : p->jobs) check_kept(*p, &j);
  }
  return p;
}

namespace {

// The bytes of positions [first, first + rows): at least, and *exact when
// every line there is of one width.
row128 window_bytes(const constrained_plan& p, row128 first, row128 rows, bool* exact) {
  row128 bytes = 0;
  *exact = true;
  if (p.order || p.opt.has_sample) {
    // Positions of a shuffle or a sample are anywhere among the rows.
    std::size_t least = ~std::size_t{0};
    for (const part& q : p.parts) {
      *exact = *exact && q.fixed && (least == ~std::size_t{0} || least == q.line);
      least = std::min(least, q.line);
    }
    return (p.opt.has_sample ? row128{p.opt.sample} : rows) * least;
  }
  for (std::size_t i = 0; i < p.parts.size(); ++i) {
    const row128 lo = std::max(first, p.starts[i]);
    const row128 hi = std::min(first + rows, p.starts[i] + p.parts[i].rows.count());
    if (hi <= lo) continue;
    bytes += (hi - lo) * p.parts[i].line;
    *exact = *exact && p.parts[i].fixed;
  }
  return bytes;
}

// The rows of one file (job) or, without one, of standard output: the sample,
// the rows checked one by one, or the window of positions.
void list_window(const constrained_plan& p, const constrained_plan::file_job* job, fd_writer* out) {
  const options& opt = p.opt;
  auto sink = [&](const char* data, std::size_t size, unsigned long long) {
    out->write(data, size);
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
        out->write(buf.data(), buf.size());
        buf.clear();
      }
    }
    out->write(buf.data(), buf.size());
  } else if (!p.counted && p.parts[0].by_row) {
    list_by_row(p, sink);
  } else if (!p.counted) {
    list_positions(p, 0, p.rows, p.to_end, 1, sink);
  } else if (job == nullptr) {
    list_positions(p, p.first, p.rows, false, opt.threads, sink);
  } else {
    list_positions(p, job->first + job->kept_rows, job->rows - job->kept_rows, false, opt.threads, sink);
  }
}

}  // namespace

bool constrained_output_size(const constrained_plan& p, int rank, output_size* out) {
  const options& opt = p.opt;
  if (opt.count || opt.size || !p.counted || !opt.compress.empty() || (opt.output.empty() && rank != 0)) return false;
  *out = {};
  if (opt.output.empty()) {
    out->bytes = window_bytes(p, p.first, p.rows, &out->exact);
    return true;
  }
  out->bytes = window_bytes(p, p.mine_first, p.mine_rows, &out->exact);
  out->existing = layout_bytes(opt.output, p.layout, p.layout_lo, p.layout_hi);
  return true;
}

void run_constrained(const constrained_plan& p, int rank, int /*ranks: the plan holds this rank's files*/) {
  const options& opt = p.opt;
  if (opt.count || opt.size) {
    if (rank != 0) return;
    if (opt.count) {
      std::printf("%s\n", text(p.rows).c_str());
    } else {
      bool exact = true;
      const row128 bytes = window_bytes(p, p.first, p.rows, &exact);
      std::printf("%s lines\n%s bytes\n", text(p.rows).c_str(), text(bytes).c_str());
    }
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) throw io_error{"write error on standard output"};
    return;
  }
  if (opt.output.empty() && rank != 0) return;
  if (opt.output.empty()) {
    fd_writer out(STDOUT_FILENO, "standard output");
    list_window(p, nullptr, &out);
    out.close();
    return;
  }
  auto write_file = [&](const constrained_plan::file_job& j) {
    const int fd = open(j.path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | (opt.resume ? 0 : O_TRUNC), 0666);
    if (fd < 0) throw io_error{"cannot open " + j.path + ": " + std::strerror(errno)};
    if (opt.resume && (ftruncate(fd, static_cast<off_t>(j.kept_bytes)) != 0 ||
                       lseek(fd, static_cast<off_t>(j.kept_bytes), SEEK_SET) < 0)) {
      const int e = errno;
      ::close(fd);
      throw io_error{"cannot truncate " + j.path + ": " + std::strerror(e)};
    }
    fd_writer out(fd, j.path);
    list_window(p, &j, &out);
    out.close();
  };
  if (opt.split_lines == 0) return write_file(p.jobs[0]);
  // The parts --resume compared come first, in order, then the rest.
  for (row128 f = p.layout_lo; f < p.layout_hi; ++f) {
    const row128 at = f - p.layout_lo;
    write_file(at < p.jobs.size() ? p.jobs[static_cast<std::size_t>(at)] : split_job(p, f));
  }
}

}  // namespace nmlist
