// The serial product of nmcalc.h listed as lines of text: each row's elements
// joined by a separator and ended by a line end, in the listing order of
// nmserial (the last group fastest). Each group's selections are formatted as
// text once per block and a line is put together from a few copies; the
// prefix of the groups before the fastest one is rebuilt only when one of them
// moves. Memory is bounded by the block sizes, not by the product.
#ifndef NMCALC_TEXT_H
#define NMCALC_TEXT_H

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "nmcalc/nmcalc.h"

namespace NM_CALC {

struct text_group {
  bool ordered = true;  // P(n, m) when true, C(n, m) otherwise
  int m = 0;
  std::vector<std::string> elements;
};

class text_lister {
 public:
  // Bytes past the returned length that write may overwrite in its buffer.
  static constexpr std::size_t slack = 32;

  // False with *why set when a group cannot be listed: m above the group's
  // element count or negative, more than 65536 elements, or more selections
  // than 64 bits count. The product itself may exceed 64 bits. block_bytes
  // bounds the text formatted at a time per group.
  bool configure(const std::vector<text_group>& groups, const std::string& separator, const std::string& end,
                 std::string* why, std::size_t block_bytes = std::size_t{8} << 20);

  // The exact number of rows; false when it does not fit in 64 bits.
  bool count(unsigned long long* out) const;
  // No line is longer.
  std::size_t max_line() const { return max_line_; }

  // Positions on row k; false (position kept) when k is not below the count.
  bool seek(unsigned long long k);
  // Appends whole lines from the current row on to out[0, cap), at most
  // max_rows of them, stopping before a line that might not fit; out must
  // have cap + slack bytes. Returns the bytes written; *rows gets the lines.
  // After the last row nothing more is written.
  std::size_t write(char* out, std::size_t cap, unsigned long long max_rows, unsigned long long* rows);
  bool finished() const { return finished_; }

 private:
  // One group's selections as text, a block of consecutive selections at a
  // time: entry i of the block is selection first + i, its text
  // text[off[i], off[i + 1]), ended by the separator or the line end. A
  // merged tail holds every row of several small trailing groups.
  struct segment {
    bool ordered = true;
    int n = 0;
    int m = 0;
    std::vector<std::string> elements;
    std::string separator;
    std::string suffix;
    unsigned long long total = 0;
    unsigned long long block = 0;  // most entries formatted at a time
    unsigned long long first = 0;
    unsigned long long len = 0;
    std::vector<char> text;
    std::vector<std::uint32_t> off;
    std::size_t block_max = 0;  // longest entry of the block
    tag_NM_State state;
    unsigned long long state_at = 0;  // selection the state stands on; ~0 for none
    std::vector<std::vector<unsigned short>> sels;
    std::vector<char> pieces;  // per element: with the separator, then with the suffix
    std::vector<std::uint32_t> piece_off;
    std::vector<std::uint32_t> piece_len;
    bool merged = false;

    void prepare_pieces();

    // Makes the block hold selection s (and at most want entries from it on).
    void load(unsigned long long s, unsigned long long want);
    void format(unsigned long long count);
  };

  void rebuild_prefix();
  void carry();

  std::vector<segment> segs_;  // the last one runs fastest
  std::vector<unsigned long long> cur_;
  std::vector<char> prefix_;
  std::size_t prefix_len_ = 0;
  std::string end_;
  std::size_t max_line_ = 0;
  unsigned long long total_ = 0;
  bool total_fits_ = false;
  bool finished_ = false;
  bool stale_ = true;  // the prefix is built at the first write after a seek
};

// Lists rows [first, min(last, count)) through sink(data, size, rows), which
// receives whole lines in listing order and returns false to stop. With
// threads > 1, or with overlap, the lines are built by that many threads (at
// least one) beside the calling thread, chunk_bytes of text per chunk, and
// handed to the sink in order from the calling thread: a sink that waits (a
// write into a file or pipe) then no longer holds up the building. Otherwise
// the calling thread builds and sinks in turn. Returns the rows the sink took
// (a call that returns false takes none).
template <class Sink>
unsigned long long text_list(const text_lister& proto, unsigned long long first, unsigned long long last, Sink&& sink,
                             int threads = 1, std::size_t chunk_bytes = 1 << 20, bool overlap = false) {
  unsigned long long total = 0;
  if (proto.count(&total) && last > total) last = total;
  if (first >= last) return 0;
  const std::size_t line = proto.max_line();
  const std::size_t cap = chunk_bytes > line ? chunk_bytes : line;
  if (threads < 1) threads = 1;
  if (threads == 1 && !overlap) {
    text_lister lister = proto;
    if (!lister.seek(first)) return 0;
    std::vector<char> buf(cap + text_lister::slack);
    unsigned long long done = 0;
    while (first + done < last) {
      unsigned long long rows = 0;
      const std::size_t size = lister.write(buf.data(), cap, last - first - done, &rows);
      if (rows == 0 || !sink(static_cast<const char*>(buf.data()), size, rows)) break;
      done += rows;
    }
    return done;
  }

  // Chunk c covers rows [first + c * per, first + (c + 1) * per); slot
  // c % nslots carries it from its worker to the sink.
  const unsigned long long per = cap / line;
  const unsigned long long chunks = (last - first - 1) / per + 1;
  const std::size_t nslots = static_cast<std::size_t>(threads) * 2 + 1;
  struct slot {
    std::vector<char> buf;
    std::size_t size = 0;
    unsigned long long rows = 0;
    unsigned long long chunk = ~0ULL;  // the chunk it holds, ready for the sink
  };
  std::vector<slot> slots(nslots);
  std::mutex mu;
  std::condition_variable filled;
  std::condition_variable freed;
  unsigned long long next_chunk = 0;
  unsigned long long consumed = 0;  // chunks handed to the sink
  bool stop = false;
  std::exception_ptr failure;

  auto work = [&] {
    try {
      text_lister lister = proto;
      std::vector<char> buf(per * line + text_lister::slack);
      for (;;) {
        unsigned long long c = 0;
        {
          std::unique_lock<std::mutex> lock(mu);
          if (stop || next_chunk >= chunks) return;
          c = next_chunk++;
        }
        const unsigned long long from = first + c * per;
        const unsigned long long want = last - from < per ? last - from : per;
        unsigned long long rows = 0;
        std::size_t size = 0;
        if (lister.seek(from)) size = lister.write(buf.data(), per * line, want, &rows);
        std::unique_lock<std::mutex> lock(mu);
        slot& s = slots[static_cast<std::size_t>(c % nslots)];
        freed.wait(lock, [&] { return stop || consumed + nslots > c; });
        if (stop) return;
        s.buf.swap(buf);
        if (buf.size() < per * line + text_lister::slack) buf.resize(per * line + text_lister::slack);
        s.size = size;
        s.rows = rows;
        s.chunk = c;
        filled.notify_all();
      }
    } catch (...) {
      std::lock_guard<std::mutex> lock(mu);
      if (!failure) failure = std::current_exception();
      stop = true;
      filled.notify_all();
      freed.notify_all();
    }
  };
  std::vector<std::thread> pool;
  pool.reserve(static_cast<std::size_t>(threads));
  for (int t = 0; t < threads; ++t) pool.emplace_back(work);

  unsigned long long done = 0;
  std::exception_ptr sink_failure;
  for (unsigned long long c = 0; c < chunks; ++c) {
    std::size_t size = 0;
    unsigned long long rows = 0;
    {
      std::unique_lock<std::mutex> lock(mu);
      slot& s = slots[static_cast<std::size_t>(c % nslots)];
      filled.wait(lock, [&] { return stop || s.chunk == c; });
      if (s.chunk != c) break;
      size = s.size;
      rows = s.rows;
    }
    // No worker touches the slot until it is counted as consumed.
    slot& s = slots[static_cast<std::size_t>(c % nslots)];
    bool go = false;
    try {
      go = rows > 0 && sink(static_cast<const char*>(s.buf.data()), size, rows);
    } catch (...) {
      sink_failure = std::current_exception();
    }
    if (go) done += rows;
    std::lock_guard<std::mutex> lock(mu);
    s.chunk = ~0ULL;
    ++consumed;
    if (!go) stop = true;
    freed.notify_all();
    if (!go) break;
  }
  {
    std::lock_guard<std::mutex> lock(mu);
    stop = true;
    freed.notify_all();
  }
  for (std::thread& t : pool) t.join();
  if (sink_failure) std::rethrow_exception(sink_failure);
  if (failure) std::rethrow_exception(failure);
  return done;
}

}  // namespace NM_CALC

#endif  // NMCALC_TEXT_H
