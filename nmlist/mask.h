// maskprocessor's and hashcat's masks: each position of a mask is one
// charset, the listing is their product in maskprocessor's order.
//
//   nmlist::mask_request req;
//   req.mask = "?1?d";
//   req.custom[0] = "ab";
//   req.has_custom[0] = true;
//   nmlist::mask_positions pos;
//   std::string why;
//   if (!nmlist::parse_mask(req, &pos, &why)) fail(why);  // pos: {"a", "b"}, {"0", ..., "9"}
#ifndef NMLIST_MASK_H
#define NMLIST_MASK_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace nmlist {

constexpr int kCustomCharsets = 8;  // ?1 .. ?8

struct mask_request {
  std::string mask;
  std::array<std::string, kCustomCharsets> custom{};
  std::array<bool, kCustomCharsets> has_custom{};
  // Not empty: custom[k] holds the bytes of this charset file, each byte (code
  // point with utf8, hex pair with hex) one character, '?' included.
  std::array<std::string, kCustomCharsets> custom_file{};
  bool hex = false;   // literals of the mask and the custom charsets are in hex pairs
  bool utf8 = false;  // literals are UTF-8 code points, each one element
};

// A position's charset without its elements: how many (a custom charset is
// refused from 2^32 bytes on). Small: a mask file keeps one a position.
struct mask_size {
  std::uint32_t count = 0;
};

// A mask file's lines, kept compact (a file has tens of thousands): each
// line's place in the file's text, its positions' sizes, and the bytes of the
// charset files it names. A line's request is made again when it is asked
// for (mask_file.h).
class mask_file_lines {
 public:
  bool empty() const { return lines_.empty(); }
  std::size_t size() const { return lines_.size(); }
  std::size_t positions(std::size_t i) const { return lines_[i].positions; }
  const mask_size* sizes(std::size_t i) const { return sizes_.data() + lines_[i].sizes_at; }
  // Line i over base (the command line's charsets): its mask and custom charsets.
  void request(std::size_t i, const mask_request& base, mask_request* out) const;

  // Filling, by parse_mask_file: the file's text first, then each line with
  // the charset files it names before it.
  void assign_text(std::string text) { text_ = std::move(text); }
  // Room for the lines and positions of text at most: untouched room costs nothing.
  void reserve(std::size_t lines, std::size_t positions) {
    lines_.reserve(lines);
    sizes_.reserve(positions);
  }
  void add_file(int k, std::string path, std::string bytes);
  void add_line(std::size_t at, std::size_t size, const std::vector<mask_size>& sizes);

 private:
  struct entry {
    std::size_t at = 0;  // in text_
    std::size_t sizes_at = 0;
    std::uint32_t size = 0;  // bytes of the line (refused from 2^32 on)
    std::uint32_t positions = 0;
  };
  struct charset_file {
    std::size_t line = 0;
    int k = 0;
    std::string path;
    std::string bytes;
  };
  std::string text_;
  std::vector<entry> lines_;
  std::vector<mask_size> sizes_;
  std::vector<charset_file> files_;
};

// Each position's elements (one byte each, or one code point with utf8), in listing order.
using mask_positions = std::vector<std::vector<std::string>>;

// Where parse_mask found a fault: in custom charset `field` (0 .. 7) or in
// the mask (field kCustomCharsets), at byte `at` of its text.
struct mask_place {
  int field = kCustomCharsets;
  std::size_t at = 0;
};

// False with *error naming what is wrong (and *where, when given, where).
bool parse_mask(const mask_request& req, mask_positions* positions, std::string* error, mask_place* where = nullptr);
// The same checks, each position's size only: no element is made.
bool mask_sizes(const mask_request& req, std::vector<mask_size>* sizes, std::string* error,
                mask_place* where = nullptr);

// The code points of text, each as its UTF-8 bytes; false with *bad at the
// offset of the first byte that is not well-formed UTF-8.
bool utf8_points(const std::string& text, std::vector<std::string>* points, std::size_t* bad);
// "byte 0xHH at offset N" for the fault utf8_points found.
std::string bad_utf8(const std::string& text, std::size_t bad);

// The code points from a to b (one each), as UTF-8, for a group's range X..Y with --utf8.
bool expand_code_points(const std::string& a, const std::string& b, std::vector<std::string>* out, std::string* error);

// MIN:MAX with 1 <= MIN <= MAX.
bool parse_increment(const std::string& text, unsigned* min, unsigned* max, std::string* error);

}  // namespace nmlist

#endif  // NMLIST_MASK_H
