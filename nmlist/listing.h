// What nmlist lists: one product of groups, or several one after the other
// (a mask's lengths with -i), addressed by one row number across them.
#ifndef NMLIST_LISTING_H
#define NMLIST_LISTING_H

#include <cstddef>
#include <string>
#include <vector>

#include "group_model.h"
#include "nmcalc/text.h"

namespace nmlist {

__extension__ using u128 = unsigned __int128;

std::string to_decimal(u128 v);

class listing {
 public:
  struct part {
    std::vector<NM_CALC::text_group> groups;
    std::vector<group_model> models;  // the groups as the kind table numbers them
    NM_CALC::text_lister lister;
    unsigned long long rows = 0;  // when fits
    bool fits = false;
  };

  // False with *error when a product cannot be listed.
  bool configure(std::vector<std::vector<NM_CALC::text_group>> products, const std::string& separator,
                 std::string* error);
  // The rows of all products; false when they do not fit in 64 bits.
  bool count(unsigned long long* out) const;
  // The rows of all products, however many; 2^128 - 1 stands for more.
  u128 rows_wide() const;
  const std::vector<part>& parts() const { return parts_; }

  // Row k as text with its line end; empty when k is past the rows.
  std::string row_text(unsigned long long k) const;
  // The first row whose text (without the line end) is word.
  bool find_row(const std::string& word, unsigned long long* k) const;
  // Bytes of rows [first, first + rows), which must be rows of the listing.
  u128 bytes(unsigned long long first, unsigned long long rows) const;

  // Rows [first, first + rows) through sink(data, size, rows), as text_list does.
  template <class Sink>
  unsigned long long list(unsigned long long first, unsigned long long rows, Sink&& sink, int threads,
                          std::size_t chunk, bool overlap, bool sink_copies) const {
    unsigned long long done = 0;
    for (const part& p : parts_) {
      if (rows == done) break;
      if (p.fits && first >= p.rows) {
        first -= p.rows;
        continue;
      }
      const unsigned long long want = rows - done;
      const unsigned long long here = p.fits && p.rows - first < want ? p.rows - first : want;
      const unsigned long long got =
          NM_CALC::text_list(p.lister, first, first + here, sink, threads, chunk, overlap, sink_copies);
      done += got;
      if (got < here) break;
      first = 0;
    }
    return done;
  }

  // No line of any product is longer.
  std::size_t max_line() const { return max_line_; }

  // Rows [from, from + n) into buf, which holds n * max_line() + slack bytes,
  // with own's copies of the parts' listers (made at first use, so each
  // thread keeps its own); returns the bytes.
  std::size_t write_rows(std::vector<NM_CALC::text_lister>* own, unsigned long long from, unsigned long long n,
                         char* buf) const;

  // rows rows from row k on, or every row from k on when unbounded, on this
  // thread, one chunk of up to chunk bytes at a time: rows from index
  // 2^64 - 1 on cannot be sought, so they are listed in turn.
  template <class Sink>
  void list_serial(unsigned long long k, unsigned long long rows, bool unbounded, Sink&& sink,
                   std::size_t chunk) const {
    bool started = false;
    for (const part& p : parts_) {
      if (!unbounded && rows == 0) return;
      if (!started && p.fits && k >= p.rows) {
        k -= p.rows;
        continue;
      }
      NM_CALC::text_lister rest = p.lister;
      const bool here = rest.seek(started ? 0 : k);
      started = true;
      if (!here) continue;
      std::vector<char> buf(chunk + rest.max_line() + NM_CALC::text_lister::slack);
      while (unbounded || rows > 0) {
        unsigned long long n = 0;
        const std::size_t size = rest.write(buf.data(), chunk + rest.max_line(), unbounded ? ~0ULL : rows, &n);
        if (n == 0) break;
        sink(static_cast<const char*>(buf.data()), size, n);
        if (!unbounded) rows -= n;
      }
    }
  }

  // Calls more(length) for the lines from row k on, while it returns true.
  template <class More>
  void each_line(unsigned long long k, More&& more) const {
    for (const part& p : parts_) {
      if (p.fits && k >= p.rows) {
        k -= p.rows;
        continue;
      }
      NM_CALC::text_lister walk = p.lister;
      std::vector<char> line(walk.max_line() + NM_CALC::text_lister::slack);
      if (!walk.seek(k)) return;
      for (;;) {
        unsigned long long got = 0;
        const std::size_t len = walk.write(line.data(), walk.max_line(), 1, &got);
        if (got == 0) break;
        if (!more(len)) return;
      }
      k = 0;
    }
  }

 private:
  u128 prefix_bytes(const part& p, unsigned long long k) const;
  std::vector<part> parts_;
  std::string separator_;
  unsigned long long total_ = 0;
  bool fits_ = false;
  std::size_t max_line_ = 0;
};

}  // namespace nmlist

#endif  // NMLIST_LISTING_H
