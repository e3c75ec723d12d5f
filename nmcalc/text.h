// The serial product of nmcalc.h listed as lines of text: each row's elements
// joined by a separator and ended by a line end, in the listing order of
// nmserial (the last group fastest). Each group's selections are formatted as
// text once per block and a line is put together from a few copies; the
// prefix of the groups before the fastest one is rebuilt only when one of them
// moves. Memory is bounded by the block sizes, not by the product.
//
//   NM_CALC::text_lister lister;
//   std::string why;
//   if (!lister.configure({{true, 2, {"a", "b", "c"}}, {false, 1, {"x", "y"}}}, " ", "\n", &why)) fail(why);
//   NM_CALC::text_list(lister, 0, ~0ULL, [](const char* text, std::size_t size, unsigned long long) {
//     return std::fwrite(text, 1, size, stdout) == size;  // "a b x\na b y\na c x\n..."
//   });
#ifndef NMCALC_TEXT_H
#define NMCALC_TEXT_H

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "nmcalc/internal/scheduler.h"
#include "nmcalc/internal/text_segment.h"
#include "nmcalc/nmcalc.h"
#include "nmcalc/wide.h"

namespace NM_CALC {

struct text_group {
  bool ordered = true;  // P(n, m) when true, C(n, m) otherwise
  int m = 0;
  std::vector<std::string> elements;
  // "P", "C", "R", "T", "MP" or "MC" (nmcalc/kinds.h), in place of ordered;
  // for MP and MC equal texts are one element. Empty: P or C by ordered.
  std::string kind{};
  // At m or above: the sizes m ... m_max, each in turn (group::make_ranged).
  int m_max = -1;
  // For a set partition (S): what stands between blocks, inside the separators.
  std::string block_separator = "|";

  // The kind table's number of the group's kind (product.h), or -1:
  // text_group{false, 2, {"a", "b"}}.kind_number() is kind_number("C").
  int kind_number() const { return NM_CALC::kind_number(kind.empty() ? (ordered ? "P" : "C") : kind.c_str()); }
  // The group value of its kind, elements and sizes (group::make, or
  // group::make_ranged when m_max is set), as group::make takes accept_empty
  // and wide; a negative m is refused as m_above_n.
  shape_refusal make(group* out, bool wide = false, bool accept_empty = false) const {
    if (m < 0) return shape_refusal::m_above_n;
    return m_max < 0 ? group::make(kind_number(), elements, m, out, accept_empty, wide)
                     : group::make_ranged(kind_number(), elements, m, m_max, out, accept_empty, wide);
  }
};

// One group's selection (g.width indices) as text, appended to out: its
// elements joined by separator; a set partition (S) block by block in order
// of the blocks' first elements, block_separator between blocks inside
// separators: "a b | c". For rows made one at a time, not for the lister's loop.
void append_selection(const internal::selection_group& g, const unsigned short* sel,
                      const std::vector<std::string>& elements, const std::string& separator,
                      const std::string& block_separator, std::string& out);

class text_lister {
 public:
  // Bytes past the returned length that write may overwrite in its buffer.
  static constexpr std::size_t slack = internal::kTextSlack;

  // False with *why set when a group cannot be listed: m above the group's
  // element count or negative, more than 65536 elements, or more selections
  // than 64 bits count. The product itself may exceed 64 bits. block_bytes
  // bounds the text formatted at a time per group.
  bool configure(const std::vector<text_group>& groups, const std::string& separator, const std::string& end,
                 std::string* why, std::size_t block_bytes = std::size_t{8} << 20);

  // The exact number of rows; false when it does not fit in 64 bits, or for
  // count128 in 128.
  bool count(unsigned long long* out) const;
  bool count128(row128* out) const;
  // No line is longer.
  std::size_t max_line() const { return max_line_; }

  // Positions on row k; false (position kept) when k is not below the count.
  bool seek(unsigned long long k);
  bool seek128(row128 k);
  // Appends whole lines from the current row on to out[0, cap), at most
  // max_rows of them, stopping before a line that might not fit; out must
  // have cap + slack bytes. Returns the bytes written; *rows gets the lines.
  // After the last row nothing more is written.
  std::size_t write(char* out, std::size_t cap, unsigned long long max_rows, unsigned long long* rows);
  bool finished() const { return finished_; }
  // Whether the fastest group is written a run at a time (text_runs.h):
  // lines made at several times the speed a file write copies them.
  bool fastest_in_runs() const;

 private:
  void rebuild_prefix();
  std::size_t write_runs(char* out, std::size_t cap, unsigned long long max_rows, unsigned long long* rows);
  // Moves on n rows, rebuilding the prefix when it moved; false after the last row.
  bool step(unsigned long long n);
  std::size_t write_whole(char* out, std::size_t cap, unsigned long long max_rows, unsigned long long* rows);

  std::vector<internal::text_segment> segs_;  // the last one runs fastest
  internal::odometer128 cur_;                 // the segments' entries of the current row
  std::vector<char> prefix_;
  std::size_t prefix_len_ = 0;
  std::string end_;
  std::size_t max_line_ = 0;
  row128 total128_ = 0;
  bool total128_fits_ = false;
  bool finished_ = false;
  bool stale_ = true;  // the prefix is built at the first write after a seek
  // The fastest segment held whole and the prefix as one run (text_runs.h),
  // planned at this copy's first write for the prefix's length then.
  std::shared_ptr<const internal::tail_runs> whole_;
  std::size_t whole_plen_ = 0;
  bool whole_tried_ = false;
  bool whole_stale_ = true;  // its table waits for the prefix
  unsigned char whole_table_[64] = {};
};

namespace internal {

inline bool count_rows(const text_lister& l, unsigned long long* out) { return l.count(out); }
inline bool count_rows(const text_lister& l, row128* out) { return l.count128(out); }
inline bool seek_row(text_lister& l, unsigned long long k) { return l.seek(k); }
inline bool seek_row(text_lister& l, row128 k) { return l.seek128(k); }

// text_list and text_list128, by the type of their row numbers.
template <class Row, class Sink>
Row list_text_rows(const text_lister& proto, Row first, Row last, Sink& sink, int threads, std::size_t chunk_bytes,
                   bool overlap, bool sink_copies) {
  Row total = 0;
  if (count_rows(proto, &total) && last > total) last = total;
  if (first >= last) return 0;
  constexpr unsigned long long kMostRows = ~0ULL;
  auto at_most = [](Row n) { return n > kMostRows ? kMostRows : static_cast<unsigned long long>(n); };
  const std::size_t line = proto.max_line();
  const std::size_t cap = chunk_bytes > line ? chunk_bytes : line;
  if (threads < 1) threads = 1;
  // Into a copying sink more than four builders only wait for the copy,
  // stepping aside and back: on a busy machine 8 to 64 threads ran at
  // 0.80-0.95x one thread with eight of them, 1.00-1.02x with four; on a
  // quiet one four ran as fast as eight.
  if (sink_copies && threads > 4) threads = 4;
  // Lines written in runs are made faster than a file takes them: more
  // builders only take turns with the copy (2 to 8 threads ran at 0.5-0.9x
  // of one into a file).
  if (sink_copies && proto.fastest_in_runs()) threads = 1;
  // Two threads into a copying sink: one of them only copies the other's
  // text, colder than its own (0.84x of building and copying in turn); from
  // three on the sinking moves between them and the overlap gains (1.03-1.08x).
  const bool in_turn = threads == 1 || (sink_copies && sched::plan_threads(threads, ~0ULL) == 2);
  if (in_turn && (!overlap || (threads == 1 && proto.fastest_in_runs()))) {
    text_lister lister = proto;
    if (!seek_row(lister, first)) return 0;
    std::vector<char> buf(cap + text_lister::slack);
    Row done = 0;
    while (first + done < last) {
      unsigned long long rows = 0;
      const std::size_t size = lister.write(buf.data(), cap, at_most(last - first - done), &rows);
      if (rows == 0 || !sink(static_cast<const char*>(buf.data()), size, rows)) break;
      done += rows;
    }
    return done;
  }

  // Chunk c covers rows [from + c * per, from + (c + 1) * per). Each thread
  // builds into four chunk buffers of its own: some wait for the sink while
  // it builds into another, and a thread with all four waiting sleeps. With
  // two, a builder paused by a busy machine held the others up sooner.
  // Chunks are numbered in 64 bits: a range of more is listed a span at a time.
  const unsigned long long per = cap / line;
  constexpr Row kSpanChunks = Row{1} << 62;
  struct built {
    std::vector<char> buf;
    std::size_t size = 0;
    unsigned long long rows = 0;
  };
  Row done = 0;  // written by the sinking thread only
  for (Row from = first; from < last;) {
    const Row need = (last - from - 1) / per + 1;
    const Row chunks = need < kSpanChunks ? need : kSpanChunks;
    const Row to = need > kSpanChunks ? from + kSpanChunks * per : last;  // more rows than that: no overflow
    int crew = sched::plan_threads(threads, static_cast<unsigned long long>(chunks));
    if (crew < 2 && overlap && chunks > 1 && sched::cores() > 1) crew = 2;
    Row span = 0;
    sched::for_chunks_ordered<built>(
        static_cast<unsigned long long>(chunks), crew, 4,
        [&](int) {
          return [&, lister = proto](unsigned long long c, built& out) mutable {
            const Row at = from + static_cast<Row>(c) * per;
            const unsigned long long want = to - at < per ? static_cast<unsigned long long>(to - at) : per;
            if (out.buf.empty()) out.buf.resize(per * line + text_lister::slack);
            out.rows = 0;
            out.size = seek_row(lister, at) ? lister.write(out.buf.data(), per * line, want, &out.rows) : 0;
          };
        },
        [&](unsigned long long, const built& out) {
          if (out.rows == 0 || !sink(static_cast<const char*>(out.buf.data()), out.size, out.rows)) return false;
          span += out.rows;
          return true;
        });
    done += span;
    if (span < to - from) break;
    from = to;
  }
  return done;
}

}  // namespace internal

// Lists rows [first, min(last, count)) through sink(data, size, rows), which
// receives whole lines in listing order, one call at a time, and returns false
// to stop. With threads > 1, or with overlap, up to that many threads (at
// least two, no more than the cores or the chunks, the calling thread one of
// them) build chunks of chunk_bytes of text, and the thread that finishes the
// chunk due hands it, and the built ones after it, to the sink: a sink that
// waits (a write into a file or pipe) then no longer holds up the building,
// and the text mostly reaches the sink from the cache of the core that built
// it. Otherwise the calling thread builds and sinks in turn. A sink that
// copies the text it gets (sink_copies, a write into a file) gets at most
// four builders, and the calling thread alone where two would run. Returns
// the rows the sink took (a call that returns false takes none).
template <class Sink>
unsigned long long text_list(const text_lister& proto, unsigned long long first, unsigned long long last, Sink&& sink,
                             int threads = 1, std::size_t chunk_bytes = 1 << 20, bool overlap = false,
                             bool sink_copies = false) {
  return internal::list_text_rows<unsigned long long>(proto, first, last, sink, threads, chunk_bytes, overlap,
                                                      sink_copies);
}

// text_list with row numbers up to 2^128 - 1, for products past 2^64 rows;
// the sink is called as text_list calls it.
//
//   NM_CALC::text_list128(lister, NM_CALC::row128{1} << 70, ~NM_CALC::row128{0}, sink, 8);
template <class Sink>
row128 text_list128(const text_lister& proto, row128 first, row128 last, Sink&& sink, int threads = 1,
                    std::size_t chunk_bytes = 1 << 20, bool overlap = false, bool sink_copies = false) {
  return internal::list_text_rows<row128>(proto, first, last, sink, threads, chunk_bytes, overlap, sink_copies);
}

}  // namespace NM_CALC

#endif  // NMCALC_TEXT_H
