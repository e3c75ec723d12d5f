/*
 * Turns the selections of several groups into lines of text: a line holds one selection of each
 * group, joined by separators and closed by the end text, and the last group changes fastest.
 * configure checks the groups, sizes a buffer for each, merges small trailing ones and puts the
 * cursor on row 0; seek128 moves the cursor and write continues from it. The text of all groups
 * but the last forms a prefix, rebuilt when one of their digits moves. Each group keeps formatted
 * entries in text and their row starts in off, which load refills on demand. Where the last group
 * can be planned as runs, write hands over to write_runs or write_whole instead of copying line by
 * line.
 */
#include "nmcalc/text.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <iterator>

#include "nmcalc/internal/text_runs.h"
#include "nmcalc/rank.h"

namespace NM_CALC {

namespace {

// The most entries formatted at once per group, and the most rows of
// trailing groups that are merged into one table.
constexpr std::size_t kMaxEntry = std::size_t{1} << 30;
// Caps a group that is reloaded piece by piece; a group held whole may have up to kWhole entries
// instead.
constexpr unsigned long long kMaxBlock = 1ULL << 16;
// A group this small (and within the block bytes) is formatted once, whole:
// the fastest group is read once per line, and a reload costs a format per line.
constexpr unsigned long long kWhole = 1ULL << 18;
// Bounds each of the two groups as well as their product, so the product of the totals is tested
// without overflow.
constexpr unsigned long long kMergeRows = 65536;
constexpr std::size_t kMergeBytes = std::size_t{1} << 20;
// A reload formats at least this many entries, so short requests do not
// reload for every few rows.
constexpr unsigned long long kMinLoad = 1024;
// Selections the window is set up to hand over at a time, so a large block is formatted in several
// batches.
constexpr unsigned long long kSelBatch = 1024;

// Lines are short and their pieces vary in length: fixed 16-byte copies that
// may run past the piece are cheaper than a library call per piece. Source and
// destination have the slack for it.
inline void copy_over(char* dst, const char* src, std::size_t len) {
  // The length is rounded up to whole 16-byte copies: 17 bytes copy 32, so up to 15 bytes behind
  // the piece are read and overwritten; length 0 copies nothing.
  for (std::size_t i = 0; i < len; i += 16) std::memcpy(dst + i, src + i, 16);
}

// n lines: the prefix (Pieces 16-byte copies of it, or a loop when -1), then
// each line's own text from text + off[k].
template <int Pieces>
char* put_rows(char* o, const char* prefix, std::size_t plen, const char* text, const std::uint32_t* off,
               unsigned long long n) {
  // off needs n + 1 entries, since a line's length is the distance to the next offset.
  for (unsigned long long k = 0; k < n; ++k) {
    if constexpr (Pieces < 0) {
      copy_over(o, prefix, plen);
    } else {
      for (std::size_t i = 0; i < static_cast<std::size_t>(Pieces); ++i) std::memcpy(o + 16 * i, prefix + 16 * i, 16);
    }
    // Advances by the true length, so the next copy overwrites whatever the rounded-up prefix copy
    // left behind it.
    o += plen;
    const std::size_t len = off[k + 1] - off[k];
    copy_over(o, text + off[k], len);
    o += len;
  }
  return o;
}

// Indexed by the number of 16-byte copies the prefix needs, so prefixes of up to 64 bytes get an
// unrolled loop; longer ones use put_rows<-1>.
constexpr decltype(&put_rows<0>) kPutRows[] = {put_rows<0>, put_rows<1>, put_rows<2>, put_rows<3>, put_rows<4>};

}  // namespace

namespace internal {

// Builds one byte string with 2n + 1 pieces: n elements with the separator, the same n with the
// suffix, then the suffix alone. For elements a and bb, separator "," and a one-byte suffix, the
// offsets are 0, 2, 5, 7, 10 and the lengths 2, 3, 2, 3, 1. The separator or suffix thus comes
// along in the element's own copy. The suffix must be set before the call.
void text_segment::prepare_pieces() {
  // Per element: the element and the separator, and the element and the suffix.
  pieces.clear();
  piece_off.clear();
  piece_len.clear();
  for (int last = 0; last < 2; ++last) {
    const std::string& tail = last ? suffix : separator;
    for (const std::string& e : elements) {
      piece_off.push_back(static_cast<std::uint32_t>(pieces.size()));
      piece_len.push_back(static_cast<std::uint32_t>(e.size() + tail.size()));
      pieces.insert(pieces.end(), e.begin(), e.end());
      pieces.insert(pieces.end(), tail.begin(), tail.end());
    }
  }
  piece_off.push_back(static_cast<std::uint32_t>(pieces.size()));
  piece_len.push_back(static_cast<std::uint32_t>(suffix.size()));
  pieces.insert(pieces.end(), suffix.begin(), suffix.end());
  // The last pieces are read in 16-byte copies too, so the string needs readable bytes behind its
  // end.
  pieces.resize(pieces.size() + kTextSlack, 0);
}

// Appends count rows to text, starting at row index at, whose start off[at] must already be set.
// Without Varies each row has exactly m indices; with it a row may end early at kNoIndex, while
// rows still lie m entries apart in sel.
template <bool Varies>
void text_segment::format_rows(unsigned long long at, unsigned long long count, const unsigned short* sel) {
  char* out = text.data();
  const char* src = pieces.data();
  const std::uint32_t* inner_off = piece_off.data();
  const std::uint32_t* inner_len = piece_len.data();
  // The second half of the piece tables holds the elements with the suffix, so the last element of
  // a row is looked up n places further on.
  const std::uint32_t* last_off = inner_off + n;
  const std::uint32_t* last_len = inner_len + n;
  std::size_t pos = off[at];
  // Row 0 starts a new load and resets the longest length; later batches of the same load go on
  // from the value reached so far.
  std::size_t longest = at == 0 ? 0 : block_max;
  for (unsigned long long i = 0; i < count; ++i, sel += m) {
    off[at + i] = static_cast<std::uint32_t>(pos);
    const std::size_t start = pos;
    int w = m;
    if constexpr (Varies) {
      w = 0;
      while (w < m && sel[w] != kNoIndex) ++w;
    }
    for (int j = 0; j + 1 < w; ++j) {
      copy_over(out + pos, src + inner_off[sel[j]], inner_len[sel[j]]);
      pos += inner_len[sel[j]];
    }
    if (Varies && w == 0) {  // an empty selection is its suffix alone: the line keeps its separators
      const std::size_t empty = 2 * static_cast<std::size_t>(n);
      copy_over(out + pos, src + inner_off[empty], inner_len[empty]);
      pos += inner_len[empty];
    } else {
      copy_over(out + pos, src + last_off[sel[w - 1]], last_len[sel[w - 1]]);
      pos += last_len[sel[w - 1]];
    }
    longest = std::max(longest, pos - start);
  }
  // Closes the last row and is also the start the next batch reads as off[at].
  off[at + count] = static_cast<std::uint32_t>(pos);
  block_max = longest;
}

// Picks the row format: for blocks > 0 a row gives the block number of each element, otherwise it
// lists element indices.
void text_segment::format(unsigned long long at, unsigned long long count, const unsigned short* sel) {
  if (blocks > 0) {
    format_blocks(at, count, sel);
    return;
  }
  if (varies) {
    format_rows<true>(at, count, sel);
  } else {
    format_rows<false>(at, count, sel);
  }
}

// Writes rows in which sel[e] is the block of element e: the elements block by block, with
// block_piece between blocks. For sel = 1 0 1 0 and two blocks, start becomes 0 2 4 and in_order 1
// 3 0 2, so the line lists elements 1 and 3, the block piece, then 0 and 2.
void text_segment::format_blocks(unsigned long long at, unsigned long long count, const unsigned short* sel) {
  const auto nn = static_cast<std::size_t>(n);
  const auto nb = static_cast<std::size_t>(blocks);
  unsigned short* in_order = order.data();
  unsigned short* start = in_order + nn;  // nb + 1 entries
  std::size_t pos = off[at];
  std::size_t longest = at == 0 ? 0 : block_max;
  for (unsigned long long i = 0; i < count; ++i, sel += nn) {
    off[at + i] = static_cast<std::uint32_t>(pos);
    const std::size_t line_start = pos;
    // Elements by block, each block's in the group's order: a counting sort.
    std::fill(start, start + nb + 1, 0);
    // Counts are kept one place up, so that after the running sum start[b] is the position where
    // block b begins.
    for (std::size_t e = 0; e < nn; ++e) ++start[sel[e] + 1];
    for (std::size_t b = 1; b <= nb; ++b) start[b] += start[b - 1];
    for (std::size_t e = 0; e < nn; ++e) in_order[start[sel[e]]++] = static_cast<unsigned short>(e);
    // start[b] is now where block b + 1 begins.
    std::size_t b = 0;
    for (std::size_t j = 0; j < nn; ++j) {
      const unsigned short e = in_order[j];
      const bool last = j + 1 == nn;
      // The last element takes the piece with the suffix, the others the piece with the separator.
      const std::uint32_t o = piece_off[e + (last ? nn : 0)];
      const std::uint32_t l = piece_len[e + (last ? nn : 0)];
      copy_over(text.data() + pos, pieces.data() + o, l);
      pos += l;
      // Position j + 1 is where the next block begins, so block b is complete. b moves by at most
      // one per element, which relies on no block being empty.
      if (!last && j + 1 == start[b]) {
        // An exact copy, because block_piece is a plain string without slack behind it for 16-byte
        // reads.
        std::memcpy(text.data() + pos, block_piece.data(), block_piece.size());
        pos += block_piece.size();
        ++b;
      }
    }
    longest = std::max(longest, pos - line_start);
  }
  off[at + count] = static_cast<std::uint32_t>(pos);
  block_max = longest;
}

// Makes row s available in text, with s below total, and sets first and len to the rows held. A
// group that fits its block is loaded whole from row 0, whatever s is; otherwise loading starts at
// s. With block 4000, total 1000000, s = 999500 and want 10, the minimum load asks for 1024 rows
// but the 500 that remain are loaded.
void text_segment::load(unsigned long long s, unsigned long long want) {
  if (merged) return;  // holds every row
  unsigned long long count = std::min(block, total - s);
  if (block >= total) {
    // A whole group is formatted once, from its first selection.
    if (len == total) return;
    s = 0;
    count = total;
  } else {
    // The count never exceeds block, for which text and off were sized, however many rows are
    // wanted.
    count = std::min(count, std::max(want, kMinLoad));
  }
  if (text.empty()) text.resize(text_size);
  // Gives format its starting position; later batches start from the end offset the batch before
  // them wrote.
  off[0] = 0;
  unsigned long long got = 0;
  while (got < count) {
    unsigned long long avail = 0;
    const unsigned short* sel = window.get(s + got, count - got, &avail);
    // The window may offer fewer rows than asked for, or more, so the loop takes what is useful
    // and asks again.
    const unsigned long long took = std::min(avail, count - got);
    format(got, took, sel);
    got += took;
  }
  first = s;
  len = got;
}

}  // namespace internal

// Appends one selection to out without any end text. For block rows it scans all elements once per
// block and yields the same text as format_blocks: elements a and b, then c, with separator ","
// and block separator "|" give "a,b,|,c".
void append_selection(const internal::selection_group& g, const unsigned short* sel,
                      const std::vector<std::string>& elements, const std::string& separator,
                      const std::string& block_separator, std::string& out) {
  if (!g.ops->traits.rows_n_wide) {
    const int w = internal::selection_width(g, sel);  // a ranged group's shorter sizes end early
    for (int j = 0; j < w; ++j) {
      if (j > 0) out += separator;
      out += elements[sel[j]];
    }
    return;
  }
  bool first = true;
  for (int b = 0; b < g.m; ++b) {
    // The separator after the block separator is not missing: the next element adds it, because
    // first is false by then.
    if (b > 0) out.append(separator).append(block_separator);
    for (int e = 0; e < g.n; ++e) {
      if (sel[e] != b) continue;
      if (!first) out += separator;
      first = false;
      out += elements[static_cast<std::size_t>(e)];
    }
  }
}

// Prepares the listing and returns false with a reason in *why when a group is refused. Groups are
// checked first; entry lengths follow in a second pass, since a group's suffix depends on whether
// another one comes after it. On success the cursor stands on row 0, or finished_ stays true when
// there are no rows.
bool text_lister::configure(const std::vector<text_group>& groups, const std::string& separator, const std::string& end,
                            std::string* why, std::size_t block_bytes) {
  segs_.clear();
  end_ = end;
  bool no_rows = false;
  for (std::size_t g = 0; g < groups.size(); ++g) {
    const text_group& tg = groups[g];
    const std::size_t n = tg.elements.size();
    const std::string name = "group " + std::to_string(g + 1);
    // Negative m is refused here, where the layer would count it as 0.
    group gr;
    const shape_refusal r = tg.make(&gr);
    switch (r) {
      case internal::refusal::none:
        break;
      case internal::refusal::unknown_kind:
        *why = name + " has no kind '" + tg.kind + "'";
        return false;
      case internal::refusal::too_many_elements:
        *why = name + " has more than 65536 elements";
        return false;
      case internal::refusal::group_past_64_bits:
        *why = name + " has more selections than 64 bits count";
        return false;
      case internal::refusal::sizes_reversed:
        *why = name + " has sizes " + std::to_string(tg.m) + " to " + std::to_string(tg.m_max);
        return false;
      case internal::refusal::one_size_only:
        *why = name + " takes one size: its rows hold every element whatever M is";
        return false;
      default:
        *why = name + " takes " + std::to_string(tg.m) + " of " + std::to_string(n) + " elements";
        return false;
    }
    // Such a group is left out of segs_, so it adds no separator to the line. If its count is 0
    // there are no rows at all, which no_rows remembers for the total.
    if (gr.m() == 0) {  // one empty selection (none for IC and IP of n > 0): neither rows nor text
      no_rows = no_rows || gr.count() == 0;
      continue;
    }
    internal::text_segment s;
    s.repeats = gr.ops().m_may_exceed_n;
    s.varies = gr.ranged();
    s.n = static_cast<int>(n);
    s.m = gr.layer().width;
    if (gr.ops().traits.rows_n_wide) {
      s.blocks = tg.m;
      // The element before a block break already carries a separator, so the piece holds the block
      // separator and the separator that follows it.
      s.block_piece = tg.block_separator + separator;
      // Scratch for format_blocks: n entries for the sorted elements, then one more than the
      // number of blocks for their starts.
      s.order.assign(n + static_cast<std::size_t>(tg.m) + 1, 0);
    }
    s.elements = tg.elements;
    s.separator = separator;
    s.total = gr.count();
    // The source is constant and shared, so copies of the segment refer to the same one.
    s.source = std::make_shared<const internal::group_source>(gr.layer());
    segs_.push_back(std::move(s));
  }

  // Entry lengths: the m longest elements, the separators between them, the suffix.
  std::vector<std::size_t> entry_max(segs_.size());
  for (std::size_t i = 0; i < segs_.size(); ++i) {
    internal::text_segment& s = segs_[i];
    // The last group carries the end text, so copying its entry also finishes the line; the others
    // carry the separator to the next group.
    s.suffix = i + 1 < segs_.size() ? separator : end;
    std::vector<std::size_t> lens;
    lens.reserve(s.elements.size());
    for (const std::string& e : s.elements) lens.push_back(e.size());
    std::size_t longest = s.suffix.size() + separator.size() * static_cast<std::size_t>(s.m - 1);
    // With repeats the longest element may fill all positions, without them the m longest count
    // once each. Element lengths 5, 3, 1 with m = 2 and a one-byte separator and suffix give 2 + 5
    // + 5 = 12 or 2 + 5 + 3 = 10.
    if (s.repeats) {
      if (!lens.empty()) longest += static_cast<std::size_t>(s.m) * *std::max_element(lens.begin(), lens.end());
    } else {
      std::partial_sort(lens.begin(), lens.begin() + s.m, lens.end(), std::greater<>());
      for (int j = 0; j < s.m; ++j) longest += lens[static_cast<std::size_t>(j)];
    }
    if (s.blocks > 1) longest += static_cast<std::size_t>(s.blocks - 1) * s.block_piece.size();
    if (longest > kMaxEntry) {
      *why = "group " + std::to_string(i + 1) + " has selections longer than 1 GiB";
      return false;
    }
    entry_max[i] = longest;
    // Entries that fit the block bytes, at least one, so that a single long entry can still be
    // loaded; an entry length of 0 is divided by as 1.
    const unsigned long long fit = std::max<unsigned long long>(1, block_bytes / std::max<std::size_t>(longest, 1));
    // With 1048576 block bytes and entries of up to 10 bytes, 104857 fit: a group of 100000 is
    // held whole, one of 200000 in blocks of 65536.
    s.block = s.total <= std::min(fit, kWhole) ? std::max<unsigned long long>(s.total, 1) : std::min(fit, kMaxBlock);
    s.window.attach(*s.source, static_cast<int>(std::min(s.block, kSelBatch)));
    // Room for a full block of the longest entries, and slack behind the last one for its
    // rounded-up copy.
    s.text_size = static_cast<std::size_t>(s.block) * longest + slack;  // allocated at the first load
    s.off.assign(static_cast<std::size_t>(s.block) + 1, 0);
    s.prepare_pieces();
    s.first = 0;
    s.len = 0;
  }

  // Trailing groups small enough are merged into one table of all their rows,
  // so the fastest part of a line is one copy and the prefix moves seldom.
  while (segs_.size() >= 2) {
    internal::text_segment& a = segs_[segs_.size() - 2];
    internal::text_segment& b = segs_.back();
    const std::size_t ia = segs_.size() - 2;
    if (a.total == 0 || b.total == 0 || a.total > kMergeRows || b.total > kMergeRows ||
        a.total * b.total > kMergeRows || a.block < a.total || b.block < b.total)
      break;
    // An upper bound from the longest entries, so the exact copies below cannot run past the
    // table.
    const std::size_t bytes = static_cast<std::size_t>(a.total * b.total) * (entry_max[ia] + entry_max[ia + 1]);
    if (bytes > kMergeBytes) break;
    if (a.len == 0) a.load(0, a.total);
    if (b.len == 0) b.load(0, b.total);
    internal::text_segment t;
    t.merged = true;
    t.total = a.total * b.total;
    t.block = t.total;
    t.first = 0;
    t.len = t.total;
    t.text.assign(bytes + slack, 0);
    t.off.assign(static_cast<std::size_t>(t.total) + 1, 0);
    std::size_t pos = 0;
    std::size_t longest = 0;
    for (unsigned long long i = 0; i < a.total; ++i) {
      const std::size_t la = a.off[i + 1] - a.off[i];
      for (unsigned long long j = 0; j < b.total; ++j) {
        const std::size_t lb = b.off[j + 1] - b.off[j];
        // The right group runs fastest, so pair (i, j) gets the number the two separate digits
        // would have given it and the order of lines does not change.
        t.off[i * b.total + j] = static_cast<std::uint32_t>(pos);
        std::memcpy(t.text.data() + pos, a.text.data() + a.off[i], la);
        std::memcpy(t.text.data() + pos + la, b.text.data() + b.off[j], lb);
        pos += la + lb;
        longest = std::max(longest, la + lb);
      }
    }
    t.off[t.total] = static_cast<std::uint32_t>(pos);
    t.block_max = longest;
    // The measured longest pair replaces the sum of the two bounds, which it may undercut.
    entry_max[ia] = longest;
    entry_max.pop_back();
    // t is complete before this point, as dropping the last segment ends the life of b, and the
    // line after it overwrites a.
    segs_.pop_back();
    segs_.back() = std::move(t);
  }

  // With no segments the single row is the end text; otherwise the last segment's suffix already
  // counts it.
  max_line_ = segs_.empty() ? end.size() : 0;
  prefix_len_ = 0;
  total128_ = 1;
  total128_fits_ = true;
  for (std::size_t i = 0; i < segs_.size(); ++i) {
    max_line_ += entry_max[i];
    // After an overflow the product is no longer used, but the loop goes on, because a later group
    // without selections makes the total a known 0 again.
    if (total128_fits_ && __builtin_mul_overflow(total128_, static_cast<row128>(segs_[i].total), &total128_)) {
      total128_fits_ = false;
    }
    if (segs_[i].total == 0) {
      total128_ = 0;
      total128_fits_ = true;
      break;
    }
  }
  if (no_rows) {
    total128_ = 0;
    total128_fits_ = true;
  }
  max_line_ = std::max<std::size_t>(max_line_, 1);
  // The prefix is read in 16-byte copies, so it needs slack behind the longest line.
  prefix_.assign(max_line_ + slack, 0);
  std::vector<internal::selection_number> radix;
  for (const internal::text_segment& s : segs_) radix.push_back(s.total);
  cur_ = internal::odometer128(radix);
  // seek clears the flag if there is a row to stand on. It is also called when the total is past
  // 128 bits, where rows exist but their number cannot be stated.
  finished_ = true;
  if (total128_ > 0 || !total128_fits_) seek(0ULL);
  return true;
}

// Returns false, with *out untouched, when the number of rows needs more than 64 bits; count128
// reaches further.
bool text_lister::count(unsigned long long* out) const {
  if (!total128_fits_ || total128_ > ~0ULL) return false;
  *out = static_cast<unsigned long long>(total128_);
  return true;
}

// Fails when the product of the group totals overflowed 128 bits.
bool text_lister::count128(row128* out) const {
  if (!total128_fits_) return false;
  *out = total128_;
  return true;
}

bool text_lister::seek(unsigned long long k) { return seek128(k); }

// Puts the cursor on row k and reopens a finished listing. A k at or past a known total is refused
// before the cursor is touched; when the total does not fit, the odometer alone decides.
bool text_lister::seek128(row128 k) {
  if ((total128_fits_ && k >= total128_) || !cur_.place(k)) return false;
  if (!segs_.empty() && !segs_.back().runs_planned) {
    // Planned once, on the first seek, and shared by the copies made after it.
    internal::text_segment& t = segs_.back();
    t.runs_planned = true;
    auto r = std::make_shared<internal::tail_runs>();
    if (internal::plan_tail_runs(t, r.get())) {
      t.runs = std::move(r);
      // Room for one selection, which write_runs fills with the first of the current run. The plan
      // itself is shared, this working space belongs to the segment.
      t.run_first.assign(static_cast<std::size_t>(t.m), 0);
    }
  }
  finished_ = false;
  // The prefix is rebuilt by the next write, so a seek formats none of the slower groups.
  stale_ = true;
  return true;
}

// Joins the current entries of all groups but the last, reloading a group whose digit lies outside
// the rows it holds. Each entry ends in its separator, so the last group's entry can follow
// directly.
void text_lister::rebuild_prefix() {
  std::size_t pos = 0;
  for (std::size_t i = 0; i + 1 < segs_.size(); ++i) {
    internal::text_segment& s = segs_[i];
    const unsigned long long c = cur_.digit(i);
    if (c < s.first || c >= s.first + s.len) s.load(c, s.block);
    const std::size_t o = s.off[c - s.first];
    const std::size_t len = s.off[c - s.first + 1] - o;
    std::memcpy(prefix_.data() + pos, s.text.data() + o, len);
    pos += len;
  }
  prefix_len_ = pos;
  stale_ = false;
  // whole_table_ starts with a copy of the prefix, so it has to be filled again before write_whole
  // uses it.
  whole_stale_ = true;
}

// Writes whole lines from the cursor on, returns the bytes and sets *rows. It stops at max_rows,
// at the end of the listing, or when the longest line might not fit the rest of cap; the cursor
// then stands on the first unwritten row. 0 rows can thus mean a finished listing or too small a
// cap. The row loop may write up to 15 bytes past the last line, so out needs that room behind
// cap.
std::size_t text_lister::write(char* out, std::size_t cap, unsigned long long max_rows, unsigned long long* rows) {
  *rows = 0;
  if (finished_ || max_rows == 0) return 0;
  if (segs_.empty()) {  // the one empty row
    if (cap < end_.size()) return 0;
    std::memcpy(out, end_.data(), end_.size());
    *rows = 1;
    finished_ = true;
    return end_.size();
  }
  // Must come before the planning below, which depends on the prefix length.
  if (stale_) rebuild_prefix();
  if (segs_.back().runs) return write_runs(out, cap, max_rows, rows);
  if (!whole_tried_) {
    // The plan is tried once, with the prefix length of this moment; lines with another prefix
    // length take the loop below.
    whole_tried_ = true;
    internal::text_segment& t = segs_.back();
    // The plan looks at the whole table, so a group that fits its block is loaded completely
    // first.
    if (t.block >= t.total && t.len != t.total) t.load(0, t.total);
    auto r = std::make_shared<internal::tail_runs>();
    if (internal::plan_whole_run(t, prefix_len_, r.get())) {
      whole_ = std::move(r);
      whole_plen_ = prefix_len_;
    }
  }
  if (whole_ && prefix_len_ == whole_plen_) return write_whole(out, cap, max_rows, rows);
  internal::text_segment& t = segs_.back();
  const std::size_t last = segs_.size() - 1;
  unsigned long long c = cur_.digit(last);
  const char* prefix = prefix_.data();
  std::size_t pos = 0;
  unsigned long long done = 0;
  while (done < max_rows) {
    if (c < t.first || c >= t.first + t.len) t.load(c, max_rows - done);
    const std::size_t plen = prefix_len_;
    // Taken after the load, which may change block_max. It is the longest line these rows can
    // give, so the check may stop before cap is really full.
    const std::size_t line = plen + t.block_max;
    if (cap - pos < line) break;
    unsigned long long n = std::min(t.first + t.len - c, max_rows - done);
    // Cuts the run at the end of the loaded rows, at max_rows and at the space: 100 bytes left and
    // lines of up to 30 give 3 rows.
    n = std::min<unsigned long long>(n, (cap - pos) / line);
    const char* text = t.text.data();
    // The offsets count from the start of text, so the offset pointer moves to row c while text
    // stays where it is.
    const std::uint32_t* off = t.off.data() + (c - t.first);
    char* o = out + pos;
    // The prefix is the same for the whole run: its copies unrolled by its
    // length, so the row loop holds one short loop, not two (the two loops'
    // placement in the code moved one-thread cycles by 1.3x).
    const std::size_t pieces = (plen + 15) / 16;
    o = (pieces < std::size(kPutRows) ? kPutRows[pieces] : put_rows<-1>)(o, prefix, plen, text, off, n);
    pos = static_cast<std::size_t>(o - out);
    done += n;
    const std::size_t moved = cur_.advance(n);
    c = cur_.digit(last);
    if (moved == cur_.size()) {
      finished_ = true;
      break;
    }
    // A slower digit has moved, so the prefix is out of date; if just the last digit moved it
    // still holds.
    if (moved < last) rebuild_prefix();
  }
  *rows = done;
  return pos;
}

// Moves the cursor n rows on for write_runs and write_whole. Returns false at the end of the
// listing; otherwise the prefix matches the new row.
bool text_lister::step(unsigned long long n) {
  const std::size_t moved = cur_.advance(n);
  if (moved == cur_.size()) {
    finished_ = true;
    return false;
  }
  if (moved + 1 < segs_.size()) rebuild_prefix();
  return true;
}

// Lists a last group planned in runs of r.run rows. The digit splits into the run and the row
// within it: with runs of 10 rows, digit 37 is row 7 of run 3. The selection is unranked once per
// run, and the table filled from it serves the run's rows.
std::size_t text_lister::write_runs(char* out, std::size_t cap, unsigned long long max_rows, unsigned long long* rows) {
  internal::text_segment& t = segs_.back();
  const internal::tail_runs& r = *t.runs;
  const internal::selection_group& g = t.source->sgroup;
  const std::size_t last = segs_.size() - 1;
  std::size_t pos = 0;
  unsigned long long done = 0;
  while (done < max_rows) {
    const unsigned long long c = cur_.digit(last);
    const unsigned long long run = c / r.run;
    const unsigned long long k0 = c - run * r.run;
    const std::size_t line = prefix_len_ + r.line;
    if (cap - pos < line) break;
    // The table depends on the run and not on the prefix, so it stays valid when a slower group
    // moves or a call resumes within the same run.
    if (run != t.run_at) {
      g.ops->unrank(g, run * r.run, t.run_first.data());
      internal::fill_run_table(r, t, t.run_first.data(), t.run_table);
      t.run_at = run;
    }
    // A call to put_run_rows stays within one run, because the table describes that run alone.
    unsigned long long n = std::min(r.run - k0, max_rows - done);
    n = std::min<unsigned long long>(n, (cap - pos) / line);
    char* o = internal::put_run_rows(r, t.run_table, k0, k0 + n, prefix_.data(), prefix_len_, out + pos);
    pos = static_cast<std::size_t>(o - out);
    done += n;
    if (!step(n)) break;
  }
  *rows = done;
  return pos;
}

// Tells whether the last group has a run plan, or is a merged table for which a whole-run plan
// exists. The null result asks for the answer without keeping a plan.
bool text_lister::fastest_in_runs() const {
  if (segs_.empty()) return false;
  const internal::text_segment& t = segs_.back();
  // Held whole: with the longest prefix a line can have.
  const std::size_t entry = t.len > 0 ? t.off[1] - t.off[0] : 0;
  return t.runs != nullptr || (t.merged && internal::plan_whole_run(t, max_line_ - entry, nullptr));
}

// Lists a last group whose rows all form one run, so the digit is the row within the run. A prefix
// of another length ends the call early, so fewer rows than asked for, with space left in out, do
// not mean the end of the listing.
std::size_t text_lister::write_whole(char* out, std::size_t cap, unsigned long long max_rows,
                                     unsigned long long* rows) {
  const internal::tail_runs& r = *whole_;
  const std::size_t last = segs_.size() - 1;
  std::size_t pos = 0;
  unsigned long long done = 0;
  // A prefix of another length ends the call: the next one lists it line by line.
  while (done < max_rows && prefix_len_ == whole_plen_) {
    // r.line already includes the prefix, unlike in write_runs, because the plan was made for this
    // prefix length.
    if (cap - pos < r.line) break;
    if (whole_stale_) {
      std::memcpy(whole_table_, prefix_.data(), prefix_len_);
      std::memcpy(whole_table_ + prefix_len_, r.fixed.data(), r.fixed.size());
      whole_stale_ = false;
    }
    const unsigned long long c = cur_.digit(last);
    unsigned long long n = std::min(r.run - c, max_rows - done);
    n = std::min<unsigned long long>(n, (cap - pos) / r.line);
    // The prefix length passed is 0, since the table itself begins with the prefix.
    char* o = internal::put_run_rows(r, whole_table_, c, c + n, prefix_.data(), 0, out + pos);
    pos = static_cast<std::size_t>(o - out);
    done += n;
    if (!step(n)) break;
  }
  *rows = done;
  return pos;
}

}  // namespace NM_CALC
