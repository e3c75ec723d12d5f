#include "compress.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>
#include <zstd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include "nmcalc/threads.h"

namespace nmlist {

namespace {

// Text per frame: big enough that frames cost little in ratio, small enough
// that --resume loses little and every thread has chunks to take.
constexpr std::size_t kFrameText = std::size_t{1} << 20;
// Compressed bytes asked for in one read call.
constexpr std::size_t kReadPiece = std::size_t{1} << 20;
// Frames a worker may have built ahead of the writer: a frame's time varies
// with its text, and a worker whose every frame waits for an earlier, slower
// one sits idle.
constexpr std::size_t kFramesPerWorker = 2;

const char* codec_name(codec c) { return c == codec::gzip ? "gzip" : "zstd"; }

}  // namespace

const char* codec_suffix(codec c) { return c == codec::gzip ? ".gz" : ".zst"; }

// Every name but "gzip" gives zstd, so the caller has to reject unknown names beforehand.
codec codec_named(const std::string& name) { return name == "gzip" ? codec::gzip : codec::zstd; }

// One of the two contexts is in use, depending on kind; the other stays in its initial state.
struct frame_compressor::state {
  codec kind;
  int level;
  z_stream z{};
  // Set once deflateInit2 has succeeded, so the destructor calls deflateEnd on an initialised
  // stream only.
  bool z_ready = false;
  ZSTD_CCtx* zc = nullptr;
};

// The settings are made once and hold for every later frame. A negative level becomes 6 for gzip
// and 3 for zstd. The zstd checksum flag stores a checksum in each frame, so damaged content shows
// up when the frame is decoded.
frame_compressor::frame_compressor(codec c, int level) : s_(std::make_unique<state>()) {
  s_->kind = c;
  s_->level = level;
  if (c == codec::gzip) {
    // 15 + 16: a gzip wrapper, as gzip -dc reads it.
    if (deflateInit2(&s_->z, level < 0 ? 6 : level, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
      throw io_error{"gzip: cannot start the compressor"};
    }
    s_->z_ready = true;
  } else {
    s_->zc = ZSTD_createCCtx();
    if (s_->zc == nullptr ||
        ZSTD_isError(ZSTD_CCtx_setParameter(s_->zc, ZSTD_c_compressionLevel, level < 0 ? 3 : level)) ||
        ZSTD_isError(ZSTD_CCtx_setParameter(s_->zc, ZSTD_c_checksumFlag, 1))) {
      throw io_error{"zstd: cannot start the compressor"};
    }
  }
}

frame_compressor::~frame_compressor() {
  if (s_->z_ready) deflateEnd(&s_->z);
  // A null context, as with gzip, is accepted and ignored.
  ZSTD_freeCCtx(s_->zc);
}

// Uses the shared context, so one object must not be used by two threads at once. The vector may
// grow to the worst-case size and is then cut to the real one.
void frame_compressor::compress(const char* data, std::size_t size, std::vector<char>* out) {
  if (s_->kind == codec::zstd) {
    // With room for the worst case, a single call can finish the frame.
    out->resize(ZSTD_compressBound(size));
    const std::size_t n = ZSTD_compress2(s_->zc, out->data(), out->size(), data, size);
    if (ZSTD_isError(n)) throw io_error{std::string("zstd: ") + ZSTD_getErrorName(n)};
    out->resize(n);
    return;
  }
  z_stream& z = s_->z;
  out->resize(deflateBound(&z, static_cast<uLong>(size)));
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data));
  z.avail_in = static_cast<uInt>(size);
  z.next_out = reinterpret_cast<Bytef*>(out->data());
  z.avail_out = static_cast<uInt>(out->size());
  // Z_FINISH with deflateBound bytes of room ends the member in one call, so any result but
  // Z_STREAM_END is a failure.
  const int rc = deflate(&z, Z_FINISH);
  if (rc != Z_STREAM_END) throw io_error{"gzip: the compressor failed"};
  out->resize(out->size() - z.avail_out);
  // Starts the next member afresh while keeping the allocated memory and the level. Without it the
  // next call would find a finished stream.
  deflateReset(&z);
}

namespace {

// One thread's lister copies, text buffer and compressor.
struct chunk_builder {
  const listing& lst;
  nmlist::listing::cursor own;
  std::vector<char> text;
  frame_compressor fc;
  chunk_builder(const listing& l, codec c, int level, unsigned long long per)
      : lst(l), text(static_cast<std::size_t>(per) * l.max_line() + NM_CALC::text_lister::slack), fc(c, level) {}
  void build(unsigned long long from, unsigned long long n, std::vector<char>* frame) {
    const std::size_t size = lst.write_rows(&own, from, n, text.data());
    fc.compress(text.data(), size, frame);
  }
};

}  // namespace

void list_compressed(fd_writer& out, const listing& lst, unsigned long long first, unsigned long long rows, int threads,
                     codec c, int level, const std::function<void()>& before_write,
                     const std::function<void(unsigned long long)>& wrote) {
  // before_write still runs here, but wrote does not, since there are no rows to report.
  if (rows == 0) {
    // An empty file is no gzip or zstd stream; an empty frame is.
    frame_compressor fc(c, level);
    std::vector<char> frame;
    fc.compress(nullptr, 0, &frame);
    before_write();
    out.write(frame.data(), frame.size());
    return;
  }
  const std::size_t line = std::max<std::size_t>(1, lst.max_line());
  // With lines of at most 16 bytes this is 65536 rows per frame. Lines longer than kFrameText give
  // one row per frame.
  const unsigned long long per = std::max<unsigned long long>(1, kFrameText / line);
  // Rounds up without the overflow that rows + per - 1 could have. For 130 rows at 64 per frame,
  // 129 / 64 + 1 is 3, and the last chunk gets 130 - 128 = 2 rows.
  const unsigned long long chunks = (rows - 1) / per + 1;
  auto rows_of = [&](unsigned long long k) { return k + 1 < chunks ? per : rows - k * per; };
  bool started = false;
  auto put = [&](const std::vector<char>& frame, unsigned long long k) {
    // Held back until the first frame exists, so a failure before that leaves before_write
    // uncalled. The flag has no lock, so calls to put must not overlap.
    if (!started) before_write();
    started = true;
    out.write(frame.data(), frame.size());
    wrote(rows_of(k));
  };
  // Each worker compresses its own frames into its own slots; whoever
  // completes the frame due writes it and the ready ones after it.
  NM_CALC::sched::for_chunks_ordered<std::vector<char>>(
      chunks, threads < 1 ? 1 : threads, kFramesPerWorker,
      [&](int) {
        // Each worker gets a builder of its own, since lister positions, text buffer and
        // compressor all change in use. It sits behind a pointer because a frame_compressor can be
        // neither copied nor moved.
        return [b = std::make_unique<chunk_builder>(lst, c, level, per), first, per, &rows_of](
                   unsigned long long k, std::vector<char>& frame) { b->build(first + k * per, rows_of(k), &frame); };
      },
      [&](unsigned long long k, const std::vector<char>& frame) {
        put(frame, k);
        return true;
      });
}

namespace {

// Decompresses a file frame by frame and notes where each whole frame ends.
class frame_reader {
 public:
  frame_reader(int fd, std::string path, codec c) : fd_(fd), path_(std::move(path)), kind_(c), in_(kReadPiece) {
    if (c == codec::gzip) {
      if (inflateInit2(&z_, 15 + 16) != Z_OK) throw io_error{"gzip: cannot start the decompressor"};
    } else {
      zd_ = ZSTD_createDCtx();
      if (zd_ == nullptr) throw io_error{"zstd: cannot start the decompressor"};
    }
  }
  ~frame_reader() {
    if (kind_ == codec::gzip) inflateEnd(&z_);
    ZSTD_freeDCtx(zd_);
  }
  frame_reader(const frame_reader&) = delete;
  frame_reader& operator=(const frame_reader&) = delete;

  // Up to n decompressed bytes; fewer only where the whole or cut-short frames end.
  std::size_t read(char* out, std::size_t n) {
    std::size_t got = 0;
    while (got < n && !done_) {
      // Input is fetched only when the buffer is used up, so one buffer may serve several frames
      // and one frame may span several buffers.
      if (in_pos_ == in_size_ && !refill()) break;
      if (kind_ == codec::zstd) {
        ZSTD_inBuffer ib{in_.data(), in_size_, in_pos_};
        ZSTD_outBuffer ob{out + got, n - got, 0};
        const std::size_t rc = ZSTD_decompressStream(zd_, &ob, &ib);
        // Output of the failing call is not counted; the bytes from earlier passes are still
        // returned.
        if (ZSTD_isError(rc)) return fail(got, ZSTD_getErrorName(rc));
        in_pos_ = ib.pos;
        got += ob.pos;
        decoded_ += ob.pos;
        // 0 means the frame is fully decoded and flushed. The context then starts the next frame
        // by itself, unlike inflate below, which has to be reset.
        if (rc == 0) end_frame();
      } else {
        z_.next_in = reinterpret_cast<Bytef*>(in_.data() + in_pos_);
        z_.avail_in = static_cast<uInt>(in_size_ - in_pos_);
        z_.next_out = reinterpret_cast<Bytef*>(out + got);
        z_.avail_out = static_cast<uInt>(n - got);
        const int rc = inflate(&z_, Z_NO_FLUSH);
        // Z_BUF_ERROR just means that no progress was possible with this input and room, so the
        // loop goes on.
        if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR) return fail(got, z_.msg ? z_.msg : "bad data");
        const std::size_t made = (n - got) - z_.avail_out;
        // inflate may stop before the end of the buffer, at the end of a member. What it left
        // belongs to the next one.
        in_pos_ = in_size_ - z_.avail_in;
        got += made;
        decoded_ += made;
        if (rc == Z_STREAM_END) {
          end_frame();
          inflateReset(&z_);
        }
      }
    }
    return got;
  }

  struct frame_end {
    unsigned long long decoded;     // bytes of text up to here
    unsigned long long compressed;  // bytes of the file up to here
  };
  const std::vector<frame_end>& ends() const { return ends_; }
  bool corrupt() const { return corrupt_; }
  const std::string& why() const { return why_; }
  // Where the frame being read began in the file.
  unsigned long long frame_start() const { return ends_.empty() ? 0 : ends_.back().compressed; }

 private:
  bool refill() {
    // The old buffer is used up when this runs, so its whole size moves into the file offset
    // before it is overwritten.
    consumed_ += in_size_;
    in_pos_ = in_size_ = 0;
    for (;;) {
      const ssize_t r = ::read(fd_, in_.data(), in_.size());
      if (r < 0 && errno == EINTR) continue;
      if (r < 0) throw io_error{"cannot read " + path_ + ": " + std::strerror(errno)};
      // End of file is final: done_ makes later reads return 0 without touching the descriptor.
      if (r == 0) {
        done_ = true;
        return false;
      }
      in_size_ = static_cast<std::size_t>(r);
      return true;
    }
  }
  // in_pos_ must already be advanced past the frame. With 1048576 bytes consumed earlier and
  // in_pos_ at 500, the frame ends at file byte 1049076.
  void end_frame() { ends_.push_back({decoded_, consumed_ + in_pos_}); }
  std::size_t fail(std::size_t got, const char* what) {
    corrupt_ = true;
    // Stops all further decoding, since nothing after a bad spot can be located reliably.
    done_ = true;
    why_ = what;
    return got;
  }

  int fd_;
  std::string path_;
  codec kind_;
  z_stream z_{};
  ZSTD_DCtx* zd_ = nullptr;
  std::vector<char> in_;
  std::size_t in_pos_ = 0;
  std::size_t in_size_ = 0;
  unsigned long long consumed_ = 0;  // file bytes before in_
  unsigned long long decoded_ = 0;
  bool done_ = false;
  bool corrupt_ = false;
  std::string why_;
  std::vector<frame_end> ends_;
};

}  // namespace

resume_point check_compressed_resume(const std::string& path, const listing& lst, unsigned long long first,
                                     unsigned long long rows, codec c, progress* shown) {
  const resume_file file(path);
  const int fd = file.fd;
  if (fd < 0) return {};
  frame_reader rd(fd, path, c);
  struct mark {
    unsigned long long at;
    unsigned long long row;
  };
  std::vector<mark> chunk_starts;  // where each piece of the listing began
  const listing_match m = match_listing(
      lst, first, rows, kFrameText, [&](char* buf, std::size_t size) { return rd.read(buf, size); },
      [&](unsigned long long at, unsigned long long row) {
        if (shown != nullptr) shown->add(row - (chunk_starts.empty() ? 0 : chunk_starts.back().row));
        chunk_starts.push_back({at, row});
      });
  unsigned long long at = m.at;
  unsigned long long row = m.row;
  const bool stopped = m.stopped;
  const bool differs = m.differs;
  const unsigned long long where = m.where;
  const std::string kind = codec_name(c);
  if (rd.corrupt()) {
    throw resume_refused{path + " is not a whole " + kind + " stream of this listing (" + rd.why() +
                         " in the frame from byte " + std::to_string(rd.frame_start()) + ")"};
  }
  if (differs) {
    throw resume_refused{path + " differs from this listing at byte " + std::to_string(where) +
                         " of its text: not this listing"};
  }
  if (!stopped) {
    char extra = 0;
    if (rd.read(&extra, 1) == 1) {
      throw resume_refused{path + " holds more than the " + std::to_string(rows) +
                           " rows it is to get: not this listing"};
    }
    if (rd.corrupt()) {
      throw resume_refused{path + " is not a whole " + kind + " stream (" + rd.why() + ")"};
    }
  }
  const unsigned long long matched = stopped ? where : at;
  // The last whole frame within what matched that ends on a row.
  const std::vector<frame_reader::frame_end>& ends = rd.ends();
  for (auto e = ends.rbegin(); e != ends.rend(); ++e) {
    if (e->decoded > matched) continue;
    if (e->decoded == at && !stopped) return {row, e->compressed};
    const auto start = std::upper_bound(chunk_starts.begin(), chunk_starts.end(), e->decoded,
                                        [](unsigned long long v, const mark& m) { return v < m.at; });
    if (start == chunk_starts.begin()) continue;
    const mark from = *(start - 1);
    unsigned long long pos = from.at;
    unsigned long long r = from.row;
    if (pos < e->decoded) {
      lst.each_line(first + r, [&](std::size_t len) {
        if (pos + len > e->decoded) return false;
        pos += len;
        ++r;
        return pos < e->decoded;
      });
    }
    if (pos == e->decoded) return {r, e->compressed};
  }
  return {};
}

}  // namespace nmlist
