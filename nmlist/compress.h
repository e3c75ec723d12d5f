// Compressed output: every chunk of lines becomes one whole gzip member or
// zstd frame, so the file is a valid stream after any chunk, chunks can be
// compressed on several threads, and --resume can cut a killed run's file
// back to its last whole frame.
#ifndef NMLIST_COMPRESS_H
#define NMLIST_COMPRESS_H

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "listing.h"
#include "output.h"
#include "resume.h"

namespace nmlist {

enum class codec { gzip, zstd };

// ".gz" or ".zst", for --split-lines parts.
const char* codec_suffix(codec c);
codec codec_named(const std::string& name);  // "gzip" or "zstd"

// One thread's compressor; throws io_error when the library fails.
class frame_compressor {
 public:
  frame_compressor(codec c, int level);  // level < 0: the codec's default
  ~frame_compressor();
  frame_compressor(const frame_compressor&) = delete;
  frame_compressor& operator=(const frame_compressor&) = delete;
  // data as one whole frame into *out (replaced, its capacity kept).
  void compress(const char* data, std::size_t size, std::vector<char>* out);

 private:
  struct state;
  std::unique_ptr<state> s_;
};

// Rows [first, first + rows) of lst, compressed chunk by chunk on threads
// threads and written to out in order; no rows make one empty frame.
// before_write runs ahead of the first write, wrote(n) after each chunk of n
// rows.
void list_compressed(fd_writer& out, const listing& lst, unsigned long long first, unsigned long long rows, int threads,
                     codec c, int level, const std::function<void()>& before_write,
                     const std::function<void(unsigned long long)>& wrote);

// What of a compressed file --resume may keep: its whole frames while what
// they hold is rows [first, first + rows) of lst, up to the last frame that
// ends on a row. A frame cut short (a killed run) is dropped; bytes that are
// not this listing, or a frame that does not decode, refuse the file
// (resume_refused). bytes in the result are compressed bytes.
resume_point check_compressed_resume(const std::string& path, const listing& lst, unsigned long long first,
                                     unsigned long long rows, codec c, progress* shown = nullptr);

}  // namespace nmlist

#endif  // NMLIST_COMPRESS_H
