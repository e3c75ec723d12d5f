#include "wide_modes.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "group_model.h"
#include "listing.h"
#include "nmcalc/rows.h"
#include "nmcalc/text.h"
#include "nmcalc/threads.h"
#include "output.h"
#include "part.h"
#include "resume.h"

namespace nmlist {

using NM_CALC::row128;

bool group_of(const NM_CALC::text_group& g, NM_CALC::group128* out) {
  NM_CALC::group value;
  if (g.make(&value, true, true) != NM_CALC::shape_refusal::none) return false;
  *out = NM_CALC::group128_of(value);
  return true;
}

// The count is taken from a product of this one group. False covers an unknown kind as well as a
// count the product cannot hold.
bool group_count(const NM_CALC::text_group& g, row128* out) {
  NM_CALC::group128 one;
  NM_CALC::product128 p;
  if (!group_of(g, &one) || !p.assign({one})) return false;
  *out = p.count();
  return true;
}

namespace {

std::string text(row128 v) { return NM_CALC::row128_text(v); }

// labels: each group as messages name it (none: "group N").
bool product_of(const std::vector<NM_CALC::text_group>& of, const std::vector<std::string>& labels,
                NM_CALC::product128* p, std::string* error) {
  std::vector<NM_CALC::group128> groups;
  for (std::size_t i = 0; i < of.size(); ++i) {
    NM_CALC::group128 g;
    NM_CALC::product128 alone;
    if (!group_of(of[i], &g) || !alone.assign({g})) {
      *error = "bad group '" + (i < labels.size() ? labels[i] : "group " + std::to_string(i + 1)) +
               "': more than 2^128 - 1 selections";
      return false;
    }
    groups.push_back(std::move(g));
  }
  if (!p->assign(groups)) {
    *error = "the count does not fit in 128 bits";
    return false;
  }
  return true;
}

bool make_product(const options& opt, NM_CALC::product128* p, std::string* error) {
  return product_of(opt.groups, opt.group_args, p, error);
}

// Rows as text by their numbers: one unrank and the elements' bytes.
class row_writer {
 public:
  row_writer(const std::vector<NM_CALC::text_group>& groups, const std::string& separator,
             const std::string& block_separator, const NM_CALC::product128& p)
      : p_(p), sep_(separator), block_sep_(block_separator), idx_(p.width()) {
    for (const NM_CALC::text_group& g : groups) groups_.push_back(&g.elements);
  }
  void append(row128 k, std::string& out) {
    p_.unrank(k, idx_.data());
    std::size_t at = 0;
    bool first = true;
    // Each group's selection between separators; a ranged group's empty one is empty text there.
    for (std::size_t g = 0; g < groups_.size(); ++g) {
      const NM_CALC::internal::selection_group& sh = *p_.groups()[g].sgroup;
      if (sh.width == 0) continue;
      if (!first) out += sep_;
      first = false;
      NM_CALC::append_selection(sh, idx_.data() + at, *groups_[g], sep_, block_sep_, out);
      at += static_cast<std::size_t>(sh.width);
    }
    out += '\n';
  }

 private:
  const NM_CALC::product128& p_;
  std::string sep_;
  std::string block_sep_;
  std::vector<const std::vector<std::string>*> groups_;
  std::vector<unsigned short> idx_;
};

// A listing of several products (a mask file's lines, a mask's lengths),
// numbered across them: where each starts.
struct part_table {
  std::vector<listing::part> parts;
  std::vector<row128> starts;
  row128 count = 0;
};

// False with *error past 2^128 - 1 rows.
bool make_parts(const options& opt, part_table* t, std::string* error) {
  if (!opt.mask_lines.empty()) {
    if (!mask_file_parts(opt, &t->parts, error)) return false;
  } else {
    std::vector<std::vector<NM_CALC::text_group>> products;
    std::string note;
    if (!build_products(opt, &products, error, &note)) return false;
    for (std::vector<NM_CALC::text_group>& groups : products) {
      listing::part part;
      NM_CALC::product128 one;
      if (!product_of(groups, {}, &one, error)) return false;
      part.rows = one.count();
      part.fits = true;
      part.groups = std::move(groups);
      t->parts.push_back(std::move(part));
    }
  }
  for (const listing::part& part : t->parts) {
    if (!part.fits || t->count > ~row128{0} - part.rows) {
      *error = "the count does not fit in 128 bits";
      return false;
    }
    t->starts.push_back(t->count);
    t->count += part.rows;
  }
  return true;
}

// Rows of a part_table by their numbers: each in its part, the parts' texts
// made when a row of theirs is asked, kept while they are few.
class parts_writer {
 public:
  parts_writer(const part_table& t, const std::string& separator, const std::string& block_separator)
      : t_(t), sep_(separator), block_sep_(block_separator), made_(t.parts.size()) {}
  void append(row128 k, std::string& out) {
    const auto at =
        static_cast<std::size_t>(std::upper_bound(t_.starts.begin(), t_.starts.end(), k) - t_.starts.begin() - 1);
    if (!made_[at]) make(at);
    made_[at]->rows.append(k - t_.starts[at], out);
  }

 private:
  static constexpr std::size_t kKeptElements = std::size_t{1} << 18;
  struct made {
    std::vector<NM_CALC::text_group> groups;
    NM_CALC::product128 product;
    row_writer rows;
    made(std::vector<NM_CALC::text_group> g, NM_CALC::product128 p, const std::string& sep,
         const std::string& block_sep)
        : groups(std::move(g)), product(std::move(p)), rows(groups, sep, block_sep, product) {}
  };
  void make(std::size_t at) {
    const listing::part& part = t_.parts[at];
    std::vector<NM_CALC::text_group> groups = part.make ? part.make() : part.groups;
    std::size_t elements = 0;
    for (const NM_CALC::text_group& g : groups) elements += g.elements.size();
    if (kept_ + elements > kKeptElements) {
      for (const std::size_t i : kept_at_) made_[i].reset();
      kept_at_.clear();
      kept_ = 0;
    }
    NM_CALC::product128 p;
    std::string unused;
    product_of(groups, {}, &p, &unused);  // make_parts counted it
    made_[at] = std::make_unique<made>(std::move(groups), std::move(p), sep_, block_sep_);
    kept_ += elements;
    kept_at_.push_back(at);
  }
  const part_table& t_;
  std::string sep_;
  std::string block_sep_;
  std::vector<std::unique_ptr<made>> made_;
  std::vector<std::size_t> kept_at_;
  std::size_t kept_ = 0;
};

// The same text for products of fewer than 2^64 rows whose groups are small
// enough to hold every selection's text: a row is then its groups' numbers,
// split into its groups' selections by the library's row_splitter, and one copy each.
class table_writer {
 public:
  // The first limit holds for one group's selections, the second for the texts of all groups
  // together.
  static constexpr std::size_t kMaxSelections = std::size_t{1} << 20;
  static constexpr std::size_t kMaxBytes = std::size_t{64} << 20;
  static constexpr std::size_t kSlack = 16;
  static constexpr std::size_t kVaries = ~std::size_t{0};  // readable past every text, writable past every line

  // False when the product does not suit: row_writer serves it.
  bool build(const options& opt, const NM_CALC::product128& p) {
    if ((p.count() >> 64) != 0) return false;
    std::size_t bytes = 0;
    for (const row128 c : p.group_counts()) {
      if (c > kMaxSelections) return false;
    }
    groups_.clear();
    std::vector<std::uint64_t> counts;
    std::vector<unsigned short> sel;
    for (std::size_t g = 0; g < p.groups().size(); ++g) {
      const NM_CALC::group128& sh = p.groups()[g];
      const auto count = static_cast<std::size_t>(p.group_counts()[g]);
      const std::vector<std::string>& elems = opt.groups[g].elements;
      table t;
      t.count = count;
      counts.push_back(count);
      t.offset.reserve(count + 1);
      t.offset.push_back(0);
      sel.resize(static_cast<std::size_t>(sh.sgroup->width));
      for (std::size_t s = 0; s < count; ++s) {
        NM_CALC::group128_unrank(sh, count, s, sel.data());
        NM_CALC::append_selection(*sh.sgroup, sel.data(), elems, opt.separator, opt.block_separator, t.text);
        t.offset.push_back(t.text.size());
        if ((bytes += t.text.size() - t.offset[s]) > kMaxBytes) return false;
      }
      // Selections of one length (elements of one length) need no offsets: one cache miss less per row.
      // A group of no selection has no text (and the product no row).
      t.width = count == 0 ? 0 : t.offset[1] - t.offset[0];
      for (std::size_t q = 1; q < count && t.width != kVaries; ++q) {
        if (t.offset[q + 1] - t.offset[q] != t.width) t.width = kVaries;
      }
      if (t.width != kVaries) std::vector<std::size_t>{0, t.width}.swap(t.offset);
      t.text.append(kSlack, '\0');
      t.empty = sh.sgroup->width == 0;
      groups_.push_back(std::move(t));
    }
    splitter_ = NM_CALC::internal::row_splitter(counts);
    sep_ = opt.separator;
    sep_.append(kSlack, '\0');
    sep_size_ = opt.separator.size();
    return true;
  }

  // Rows numbers[0 .. n - 1] (n <= row_splitter::kBlock) as lines into out;
  // returns their end. Room for n * max_line() bytes.
  char* write_block(const std::uint64_t* numbers, std::size_t n, char* out) const {
    // Room for at most 64 groups, which list_positions makes sure of before it calls build. The
    // splitter's result is laid out by group: the selection of group g for row i is at g * kBlock
    // + i.
    std::uint64_t digits[64 * NM_CALC::internal::row_splitter::kBlock];
    splitter_.split_block(numbers, n, digits);
    const std::size_t groups = groups_.size();
    for (std::size_t i = 0; i < n; ++i) {
      bool first = true;
      for (std::size_t g = 0; g < groups; ++g) {
        const table& t = groups_[g];
        // A group of no elements must be passed over before the separator is written, or the line
        // would get one too many.
        if (t.empty) continue;
        if (!first) out = copy(sep_.data(), sep_size_, out);
        first = false;
        const std::uint64_t part = digits[g * NM_CALC::internal::row_splitter::kBlock + i];
        if (t.width != kVaries) {
          out = copy(t.text.data() + part * t.width, t.width, out);
        } else {
          const std::size_t a = t.offset[part];
          out = copy(t.text.data() + a, t.offset[part + 1] - a, out);
        }
      }
      *out++ = '\n';
    }
    return out;
  }
  std::size_t max_line() const {
    // The 1 is for the newline, and one separator per group is an upper bound. With a 1-byte
    // separator and groups of at most 3 and 5 bytes this gives 1 + 16 + 2 + 8 = 27, while the
    // longest line has 10. The slack takes what copy writes past the end of the last line in a
    // buffer.
    std::size_t w = 1 + kSlack + sep_size_ * groups_.size();
    for (const table& t : groups_) {
      std::size_t most = t.width;
      if (most == kVaries) {
        most = 0;
        for (std::size_t s = 0; s < t.count; ++s) most = std::max(most, t.offset[s + 1] - t.offset[s]);
      }
      w += most;
    }
    return w;
  }

 private:
  struct table {
    std::size_t count = 1;
    std::size_t width = 0;            // bytes of every selection's text, or kVaries
    std::vector<std::size_t> offset;  // where each selection's text starts, when they vary
    std::string text;
    bool empty = false;
  };
  // A fixed 16-byte copy is two moves where a sized one is a library call;
  // the bytes past n are overwritten next, or lie in the slack.
  static char* copy(const char* from, std::size_t n, char* to) {
    if (n <= kSlack) {
      std::memcpy(to, from, kSlack);
    } else {
      std::memcpy(to, from, n);
    }
    // The end moves by n, not by the bytes copied, so the next copy starts over the surplus.
    return to + n;
  }
  std::vector<table> groups_;
  NM_CALC::internal::row_splitter splitter_;  // row numbers to each group's selection, 64 rows at a time
  std::string sep_;
  std::size_t sep_size_ = 0;
};

// The row at a position: of the shuffled order, or (null) of the listing order.
row128 row_at(const NM_CALC::shuffle128* order, row128 position) {
  // The result is still a row number of the whole product, ready for row_writer.
  return order != nullptr ? order->at(position) : position;
}

struct selection {
  NM_CALC::product128 product;  // without parts
  std::shared_ptr<const part_table> parts;
  row128 count = 0;  // every row
  row128 first = 0;  // --skip
  row128 rows = 0;   // selected from first on
};

// A listing of several products is numbered across them.
bool across_parts(const options& opt) { return mask_product_count(opt) > 1; }

// False with *error: past 2^128 - 1 rows, or --skip past them.
bool select(const options& opt, selection* s, std::string* error) {
  if (across_parts(opt)) {
    auto t = std::make_shared<part_table>();
    if (!make_parts(opt, t.get(), error)) return false;
    s->count = t->count;
    s->parts = std::move(t);
  } else {
    if (!make_product(opt, &s->product, error)) return false;
    s->count = s->product.count();
  }
  if (opt.skip_wide > s->count) {
    *error = "option --skip " + text(opt.skip_wide) + " is past the " + text(s->count) + " rows of the listing";
    return false;
  }
  s->first = opt.skip_wide;
  s->rows = s->count - opt.skip_wide;
  if (opt.has_limit && opt.limit_wide < s->rows) s->rows = opt.limit_wide;
  return true;
}

selection select_rows(const options& opt) {
  selection s;
  std::string error;
  if (!select(opt, &s, &error)) throw wide_usage{error};
  return s;
}

// A row by its number, of the one product or across the parts.
class numbered_rows {
 public:
  numbered_rows(const options& opt, const selection& s) {
    if (s.parts) {
      parts_.emplace(*s.parts, opt.separator, opt.block_separator);
    } else {
      one_.emplace(opt.groups, opt.separator, opt.block_separator, s.product);
    }
  }
  void append(row128 k, std::string& out) {
    if (one_) {
      one_->append(k, out);
    } else {
      parts_->append(k, out);
    }
  }

 private:
  std::optional<row_writer> one_;
  std::optional<parts_writer> parts_;
};

int open_out(const std::string& path, bool resume) {
  // With resume the file is opened without O_TRUNC, since its matching lines are to stay;
  // positions_file cuts it to length afterwards.
  const int flags = resume ? O_RDWR | O_CREAT : O_WRONLY | O_CREAT | O_TRUNC;
  const int fd = open(path.c_str(), flags | O_CLOEXEC, 0666);
  if (fd < 0) throw io_error{"cannot open " + path + ": " + std::strerror(errno)};
  return fd;
}

// Positions [from, from + n) of the shuffled order (or the listing order, for a group
// of 2^64 selections or more) into out: chunks built on
// the scheduler's threads, written in order.
void list_positions(fd_writer& out, const selection& s, const NM_CALC::shuffle128* order, const options& opt,
                    row128 from, row128 n) {
  if (n == 0) return;
  constexpr row128 kChunkRows = 16384;
  table_writer table;
  const bool tabled = !s.parts && s.product.groups().size() <= 64 && table.build(opt, s.product);
  const std::size_t line = tabled ? table.max_line() : 0;
  struct slot {
    std::vector<char> bytes;
    std::size_t used = 0;
    std::string text;
  };
  const auto chunks = static_cast<unsigned long long>((n + kChunkRows - 1) / kChunkRows);
  NM_CALC::sched::for_chunks_ordered<slot>(
      chunks, opt.threads, 2,
      [&](int) {
        return [&, rows = numbered_rows(opt, s)](unsigned long long c, slot& sl) mutable {
          const row128 lo = from + static_cast<row128>(c) * kChunkRows;
          const row128 hi = std::min(from + n, lo + kChunkRows);
          if (tabled) {
            sl.bytes.resize(static_cast<std::size_t>(kChunkRows) * line);
            char* at = sl.bytes.data();
            constexpr std::size_t kBlock = NM_CALC::internal::row_splitter::kBlock;
            std::uint64_t numbers[kBlock];
            for (row128 i = lo; i < hi; i += kBlock) {
              const auto n = static_cast<std::size_t>(std::min<row128>(kBlock, hi - i));
              NM_CALC::internal::row_numbers_at(order, i, n, numbers);
              at = table.write_block(numbers, n, at);
            }
            sl.used = static_cast<std::size_t>(at - sl.bytes.data());
            return;
          }
          sl.text.clear();
          for (row128 i = lo; i < hi; ++i) rows.append(row_at(order, i), sl.text);
        };
      },
      [&](unsigned long long, const slot& sl) {
        if (tabled) {
          out.write(sl.bytes.data(), sl.used);
        } else {
          out.write(sl.text.data(), sl.text.size());
        }
        return true;
      });
}

// Positions [first, first + rows) as the resume check reads them, one
// thread, a row by its number at a time (list and each_line, as listing's).
class positions_rows {
 public:
  positions_rows(const options& opt, const selection& s, const NM_CALC::shuffle128* order)
      : rows_(opt, s), order_(order), end_(s.count) {}
  template <class Sink>
  row128 list(row128 first, row128 rows, Sink&& sink, int, std::size_t chunk, bool, bool) const {
    row128 done = 0;
    while (done < rows) {
      text_.clear();
      unsigned long long n = 0;
      while (done + n < rows && text_.size() < chunk) rows_.append(row_at(order_, first + done + n++), text_);
      if (!sink(static_cast<const char*>(text_.data()), text_.size(), n)) break;
      done += n;
    }
    return done;
  }
  template <class More>
  void each_line(row128 k, More&& more) const {
    for (; k < end_; ++k) {
      text_.clear();
      rows_.append(row_at(order_, k), text_);
      if (!more(text_.size())) return;
    }
  }

 private:
  mutable numbered_rows rows_;
  const NM_CALC::shuffle128* order_;
  row128 end_;
  mutable std::string text_;
};

// One file of positions [first, first + rows); with --resume continued after
// what check_rows keeps.
void positions_file(const std::string& path, const selection& s, const NM_CALC::shuffle128* order, const options& opt,
                    row128 first, row128 rows) {
  const resume_point kept =
      opt.resume ? check_rows(path, positions_rows(opt, s, order), first, rows, nullptr) : resume_point{};
  continue_file(path, kept, [&](fd_writer& out, const std::function<void()>& cut) {
    cut();
    list_positions(out, s, order, opt, first + kept.rows, rows - kept.rows);
  });
}

}  // namespace

bool wide_rows(const options& opt, row128* rows, std::string* error) {
  selection s;
  if (!select(opt, &s, error)) return false;
  *rows = s.rows;
  return true;
}

void write_sample(const options& opt) {
  const selection s = select_rows(opt);
  if (opt.sample > s.rows) {
    throw wide_usage{"option --sample " + std::to_string(opt.sample) + " is more than the " + text(s.rows) +
                     " rows selected"};
  }
  std::vector<row128> picks(static_cast<std::size_t>(opt.sample));
  NM_CALC::sample128(s.rows, picks.size(), opt.seed, picks.data());
  const int fd = opt.output.empty() ? STDOUT_FILENO : open_out(opt.output, false);
  fd_writer out(fd, opt.output.empty() ? "standard output" : opt.output);
  numbered_rows rw(opt, s);
  std::string buf;
  for (const row128 r : picks) {
    rw.append(s.first + r, buf);
    if (buf.size() >= (1U << 20)) {
      out.write(buf.data(), buf.size());
      buf.clear();
    }
  }
  out.write(buf.data(), buf.size());
  out.close();
}

bool needs_positions(const options& opt) {
  for (const NM_CALC::text_group& g : opt.groups) {
    row128 c = 0;
    if (!group_count(g, &c) || (c >> 64) != 0) return true;
  }
  // Refused there, as the count past 128 bits.
  NM_CALC::product128 p;
  std::string error;
  return !make_product(opt, &p, &error);
}

namespace {

// One file a rank writes: its path and the positions it holds.
struct file_plan {
  std::string path;
  row128 first = 0;
  row128 rows = 0;
};
// The share this process lists: its rank's of the ranks, or with --part K/N
// (one process) share K - 1 of N, written into FILE itself.
struct own_share {
  row128 index = 0;
  row128 count = 1;
  bool part = false;
};
own_share share_of(const options& opt, int rank, int ranks) {
  if (opt.part_count > 0) return {opt.part_index, opt.part_count, true};
  return {static_cast<row128>(rank), static_cast<row128>(ranks), false};
}

// This rank's files, without visiting them.
file_share files_of(const options& opt, const selection& s, int rank, int ranks) {
  const own_share sh = share_of(opt, rank, ranks);
  return share_files(s.rows, opt.split_lines, sh.index, sh.count);
}

// The files this rank writes, its share of the positions or of the parts,
// through each(file, its number) one at a time while each returns true:
// past 2^64 rows the parts are too many to hold. Returns their layout.
template <class Each>
file_layout each_file(const options& opt, const selection& s, int rank, int ranks, Each&& each) {
  const own_share sh = share_of(opt, rank, ranks);
  const file_share mine = files_of(opt, s, rank, ranks);
  if (opt.split_lines == 0) {
    const bool numbered_files = !sh.part && ranks > 1;
    const std::size_t width = std::to_string(ranks - 1).size();
    each(file_plan{numbered_files ? numbered(opt.output, sh.index, width) : opt.output, s.first + mine.lo, mine.rows},
         sh.index);
    return numbered_files ? file_layout{true, static_cast<row128>(ranks), width, "", true} : file_layout{};
  }
  const row128 per = opt.split_lines;
  for (row128 part = mine.lo; part < mine.hi; ++part) {
    const row128 lo = part * per;
    if (!each(file_plan{numbered(opt.output, part, mine.width), s.first + lo, std::min(per, s.rows - lo)}, part)) break;
  }
  return {true, mine.files, mine.width, ""};
}

std::optional<NM_CALC::shuffle128> order_of(const options& opt, const selection& s) {
  if (!opt.has_shuffle) return std::nullopt;
  return NM_CALC::shuffle128(s.count, opt.shuffle_seed);
}

}  // namespace

void check_by_number(const options& opt, int rank, int ranks, row128* selected) {
  std::string error;
  if (!wide_rows(opt, selected, &error)) throw wide_usage{error};
  if (opt.has_sample && opt.sample > *selected) {
    throw wide_usage{"option --sample " + std::to_string(opt.sample) + " is more than the " + text(*selected) +
                     " rows selected"};
  }
  if (opt.count || opt.has_sample || !opt.resume || opt.output.empty()) return;
  const selection s = select_rows(opt);
  const std::optional<NM_CALC::shuffle128> order = order_of(opt, s);
  const file_layout own = each_file(opt, s, rank, ranks, [](const file_plan&, row128) { return false; });
  const row128 found = check_layout(opt.output, own);
  // Its rows in 64 bits are enough for the line shown; past them the count is unknown.
  const row128 mine = files_of(opt, s, rank, ranks).rows;
  progress shown(rank == 0 && !opt.quiet && isatty(STDERR_FILENO), static_cast<unsigned long long>(mine),
                 (mine >> 64) == 0, "comparing " + opt.output + (own.numbered && !own.ranks ? ".*" : "") + ": ");
  shown.show();
  row128 kept = 0;
  // Parts past the last one there hold nothing to compare, however many
  // there are to write.
  each_file(opt, s, rank, ranks, [&](const file_plan& f, row128 part) {
    if (opt.split_lines > 0 && part >= found) return false;
    try {
      kept += check_rows(f.path, positions_rows(opt, s, order ? &*order : nullptr), f.first, f.rows, &shown).rows;
    } catch (const resume_refused& e) {
      if (own.ranks) throw as_ranks_refusal(opt.output, own.count, e);
      throw;
    }
    return true;
  });
  shown.finish();
  if (rank == 0 && shown.enabled() && kept == mine && mine > 0 && ranks == 1) {
    std::fprintf(stderr, "nmlist: %s%s already complete\n", opt.output.c_str(), own.numbered ? ".* were" : " was");
  }
}

row128 least_line(const std::vector<NM_CALC::text_group>& groups, const std::string& separator, bool* exact) {
  *exact = true;
  row128 bytes = 1;
  row128 elements = 0;
  for (const NM_CALC::text_group& g : groups) {
    if (g.m <= 0 || g.elements.empty()) continue;
    group_model whole;
    std::string unused;
    if (model_of(g, &whole, &unused) && whole.whole) {
      bytes += whole.whole_bytes;
      elements += static_cast<row128>(whole.m);
      continue;
    }
    std::size_t least = g.elements[0].size();
    for (const std::string& e : g.elements) {
      *exact = *exact && e.size() == least;
      least = std::min(least, e.size());
    }
    bytes += static_cast<row128>(g.m) * least;
    elements += static_cast<row128>(g.m);
  }
  if (elements > 1) bytes += (elements - 1) * separator.size();
  return bytes;
}

namespace {

// least_line for the listing's rows, across its parts.
row128 least_row(const options& opt, bool* exact) {
  if (!across_parts(opt)) return least_line(opt.groups, opt.separator, exact);
  *exact = false;
  if (!opt.mask_lines.empty()) {
    // Each position at least a byte, the groups beside as they are (separators aside): no line is made.
    std::size_t fewest = ~std::size_t{0};
    for (std::size_t i = 0; i < opt.mask_lines.size(); ++i) {
      std::size_t lo = 0;
      std::size_t hi = 0;
      mask_lengths(opt, opt.mask_lines.positions(i), &lo, &hi);
      fewest = std::min(fewest, lo);
    }
    bool unused = false;
    return least_line(opt.groups, "", &unused) + fewest;
  }
  std::vector<std::vector<NM_CALC::text_group>> products;
  std::string error;
  std::string note;
  row128 least = ~row128{0};
  if (!build_products(opt, &products, &error, &note)) return 1;  // refused before
  for (const std::vector<NM_CALC::text_group>& groups : products)
    least = std::min(least, least_line(groups, opt.separator, exact));
  *exact = false;
  return least;
}

}  // namespace

output_size wide_output_size(const options& opt, int rank, int ranks) {
  output_size out;
  const row128 line = least_row(opt, &out.exact);
  // Past 2^128 - 1 bytes the figure stays there: no file system holds that.
  auto times = [](row128 rows, row128 per) { return per != 0 && rows > ~row128{0} / per ? ~row128{0} : rows * per; };
  if (opt.has_sample) {
    out.bytes = rank == 0 ? times(opt.sample, line) : 0;
    if (!opt.output.empty()) out.existing = layout_bytes(opt.output, {}, 0, 0);
    return out;
  }
  const selection s = select_rows(opt);
  if (opt.output.empty()) {
    out.bytes = rank == 0 ? times(s.rows, line) : 0;
    return out;
  }
  const file_layout own = each_file(opt, s, rank, ranks, [](const file_plan&, row128) { return false; });
  const file_share mine = files_of(opt, s, rank, ranks);
  out.bytes = times(mine.rows, line);
  if (opt.split_lines > 0) {
    out.existing = layout_bytes(opt.output, own, mine.lo, mine.hi);
  } else {
    out.existing = layout_bytes(opt.output, own, rank, rank + 1);
  }
  return out;
}

void write_shuffled(const options& opt, int rank, int ranks) {
  const selection s = select_rows(opt);
  const std::optional<NM_CALC::shuffle128> shuffled = order_of(opt, s);
  const NM_CALC::shuffle128* order = shuffled ? &*shuffled : nullptr;
  if (opt.output.empty()) {
    if (rank != 0) return;
    fd_writer out(STDOUT_FILENO, "standard output");
    row128 lo = 0;
    row128 hi = s.rows;
    if (opt.part_count > 0) {
      lo = share(s.rows, row128{opt.part_index}, row128{opt.part_count});
      hi = share(s.rows, row128{opt.part_index} + 1, row128{opt.part_count});
    }
    list_positions(out, s, order, opt, s.first + lo, hi - lo);
    out.close();
    return;
  }
  each_file(opt, s, rank, ranks, [&](const file_plan& f, row128) {
    positions_file(f.path, s, order, opt, f.first, f.rows);
    return true;
  });
}

}  // namespace nmlist
