// The serial product of nmcalc.h listed as lines of text: each row's elements
// joined by a separator and ended by a line end, in the listing order of
// nmserial (the last group fastest). Each group's selections are formatted as
// text once per block and a line is put together from a few copies; the
// prefix of the groups before the fastest one is rebuilt only when one of them
// moves. Memory is bounded by the block sizes, not by the product.
#ifndef NMCALC_TEXT_H
#define NMCALC_TEXT_H

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "nmcalc/internal/selection.h"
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
    std::vector<char> text;  // text_size bytes once loaded: a copy of an unloaded lister is cheap
    std::size_t text_size = 0;
    std::vector<std::uint32_t> off;
    std::size_t block_max = 0;  // longest entry of the block
    // The group's selections, shared by every copy of the lister, read through
    // this copy's own window.
    std::shared_ptr<const internal::group_source> source;
    internal::selection_window window;
    std::vector<char> pieces;  // per element: with the separator, then with the suffix
    std::vector<std::uint32_t> piece_off;
    std::vector<std::uint32_t> piece_len;
    bool merged = false;

    void prepare_pieces();

    // Makes the block hold selection s (and at most want entries from it on).
    void load(unsigned long long s, unsigned long long want);
    // Formats count selections from sel on (m indices each) as entries at,
    // at + 1, ... of the block.
    void format(unsigned long long at, unsigned long long count, const unsigned short* sel);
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
// receives whole lines in listing order, one call at a time, and returns false
// to stop. With threads > 1, or with overlap, that many threads (at least two,
// the calling thread one of them) each build a chunk of chunk_bytes of text
// and, in chunk order, hand it to the sink themselves: a sink that waits (a
// write into a file or pipe) then no longer holds up the building, and the
// text reaches the sink from the cache of the core that built it. Otherwise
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

  // Chunk c covers rows [first + c * per, first + (c + 1) * per). Each thread
  // holds at most one chunk, so the chunks not yet sunk are [turn, turn +
  // crew) and chunk c's thread waits on waiter c % crew alone.
  const unsigned long long per = cap / line;
  const unsigned long long chunks = (last - first - 1) / per + 1;
  const std::size_t crew = threads > 1 ? static_cast<std::size_t>(threads) : 2;
  std::mutex mu;
  std::vector<std::condition_variable> waiter(crew);
  std::condition_variable room;  // for a thread kept from taking a chunk
  std::atomic<unsigned long long> next_chunk{0};
  std::atomic<unsigned long long> turn{0};  // the chunk whose sink call is next
  std::atomic<bool> stop{false};
  unsigned long long done = 0;  // written by the thread whose turn it is
  std::exception_ptr failure;

  // A spin that leaves the core to its sibling thread and does not give up the time slice.
  auto relax = [] {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
  };
  // Typical times of a sink call and of building a chunk; from how many
  // chunks before its turn a thread stays awake (those taking about 200 us in
  // all); and how many chunks are out at a time: enough to keep the sink busy,
  // no more, so a slow sink is not fed from many cold caches.
  std::atomic<long long> sink_ns{0};
  std::atomic<long long> build_ns{0};
  auto average = [](std::atomic<long long>& avg, std::chrono::steady_clock::time_point since) {
    const long long took =
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - since).count();
    avg.store((avg.load(std::memory_order_relaxed) * 3 + took) / 4, std::memory_order_relaxed);
  };
  auto window = [&]() -> unsigned long long {
    const long long sink_t = sink_ns.load(std::memory_order_relaxed);
    const long long build_t = build_ns.load(std::memory_order_relaxed);
    if (sink_t <= 0 || build_t <= 0) return crew;
    const unsigned long long w = static_cast<unsigned long long>(build_t / sink_t) + 2;
    return w > crew ? crew : w;
  };
  auto lead = [&]() -> unsigned long long {
    const long long ns = sink_ns.load(std::memory_order_relaxed);
    const unsigned long long most = crew - 1;
    const unsigned long long l = ns > 0 ? static_cast<unsigned long long>(200000 / ns) : most;
    return l < 1 ? 1 : l > most ? most : l;
  };
  // Turn first: both only grow, so the difference never wraps.
  auto has_room = [&] {
    const unsigned long long t = turn.load();
    const unsigned long long n = next_chunk.load();
    return n >= chunks || n - t < window();
  };
  auto halt = [&] {
    std::lock_guard<std::mutex> lock(mu);
    stop.store(true);
    for (std::condition_variable& w : waiter) w.notify_all();
    room.notify_all();
  };
  auto work = [&] {
    try {
      text_lister lister = proto;
      std::vector<char> buf(per * line + text_lister::slack);
      for (;;) {
        if (!has_room()) {
          std::unique_lock<std::mutex> lock(mu);
          room.wait(lock, [&] { return stop.load() || has_room(); });
        }
        const unsigned long long c = next_chunk.fetch_add(1);
        if (c >= chunks || stop.load()) {
          std::lock_guard<std::mutex> lock(mu);
          room.notify_all();  // the others kept out find nothing left either
          return;
        }
        if (has_room()) {  // the sink keeps up with one thread more
          std::lock_guard<std::mutex> lock(mu);
          room.notify_one();
        }
        const unsigned long long from = first + c * per;
        const unsigned long long want = last - from < per ? last - from : per;
        unsigned long long rows = 0;
        std::size_t size = 0;
        const auto build_start = std::chrono::steady_clock::now();
        if (lister.seek(from)) size = lister.write(buf.data(), per * line, want, &rows);
        average(build_ns, build_start);
        std::condition_variable& mine = waiter[static_cast<std::size_t>(c % crew)];
        // Awake (spinning) from shortly before the turn, asleep before that: a
        // thread woken only at its turn would add its wake-up to every chunk,
        // and spinning through a slow sink's writes would take cores for
        // nothing. The spin is bounded for a sink that stalls.
        auto spin_from = std::chrono::steady_clock::now();
        for (bool slept = false;;) {
          const unsigned long long t = turn.load(std::memory_order_acquire);
          if (t == c || stop.load()) break;
          if (!slept && c - t > lead()) {
            std::unique_lock<std::mutex> lock(mu);
            mine.wait(lock, [&] { return stop.load() || turn.load() + lead() >= c; });
            slept = true;
            spin_from = std::chrono::steady_clock::now();
            continue;
          }
          if (std::chrono::steady_clock::now() - spin_from > std::chrono::milliseconds(2)) {
            std::unique_lock<std::mutex> lock(mu);
            mine.wait(lock, [&] { return stop.load() || turn.load() == c; });
            break;
          }
          relax();
        }
        if (stop.load()) return;
        const auto sink_start = std::chrono::steady_clock::now();
        const bool go = rows > 0 && sink(static_cast<const char*>(buf.data()), size, rows);
        average(sink_ns, sink_start);
        if (!go) {
          halt();
          return;
        }
        done += rows;
        turn.store(c + 1, std::memory_order_release);
        std::lock_guard<std::mutex> lock(mu);  // a waiter between its check and its sleep sees the new turn
        waiter[static_cast<std::size_t>((c + 1) % crew)].notify_all();
        waiter[static_cast<std::size_t>((c + 1 + lead()) % crew)].notify_all();
      }
    } catch (...) {
      {
        std::lock_guard<std::mutex> lock(mu);
        if (!failure) failure = std::current_exception();
      }
      halt();
    }
  };
  std::vector<std::thread> pool;
  pool.reserve(crew - 1);
  for (std::size_t t = 1; t < crew; ++t) pool.emplace_back(work);
  work();
  for (std::thread& t : pool) t.join();
  if (failure) std::rethrow_exception(failure);
  return done;
}

}  // namespace NM_CALC

#endif  // NMCALC_TEXT_H
