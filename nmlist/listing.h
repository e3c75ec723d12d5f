// What nmlist lists: one product of groups, or several one after the other
// (a mask's lengths with -i), addressed by one row number across them.
#ifndef NMLIST_LISTING_H
#define NMLIST_LISTING_H

#include <string>
#include <vector>

#include "nmcalc/text.h"

namespace nmlist {

__extension__ using u128 = unsigned __int128;

std::string to_decimal(u128 v);

class listing {
 public:
  struct part {
    std::vector<NM_CALC::text_group> groups;
    NM_CALC::text_lister lister;
    unsigned long long rows = 0;  // when fits
    bool fits = false;
  };

  // False with *error when a product cannot be listed.
  bool configure(std::vector<std::vector<NM_CALC::text_group>> products, const std::string& separator,
                 std::string* error);
  // The rows of all products; false when they do not fit in 64 bits.
  bool count(unsigned long long* out) const;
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
                          std::size_t chunk, bool overlap) const {
    unsigned long long done = 0;
    for (const part& p : parts_) {
      if (rows == done) break;
      if (p.fits && first >= p.rows) {
        first -= p.rows;
        continue;
      }
      const unsigned long long want = rows - done;
      const unsigned long long here = p.fits && p.rows - first < want ? p.rows - first : want;
      const unsigned long long got = NM_CALC::text_list(p.lister, first, first + here, sink, threads, chunk, overlap);
      done += got;
      if (got < here) break;
      first = 0;
    }
    return done;
  }

 private:
  u128 prefix_bytes(const part& p, unsigned long long k) const;
  std::vector<part> parts_;
  std::string separator_;
  unsigned long long total_ = 0;
  bool fits_ = false;
};

}  // namespace nmlist

#endif  // NMLIST_LISTING_H
