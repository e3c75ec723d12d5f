// What nmlist lists: one product of groups, or several one after the other
// (a mask's lengths with -i), addressed by one row number across them.
#ifndef NMLIST_LISTING_H
#define NMLIST_LISTING_H

#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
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
    // Set: the groups are made by it when the part is listed, sized or
    // searched (a mask file's line), and rows and fits are its maker's.
    std::function<std::vector<NM_CALC::text_group>()> make;
    u128 rows = 0;      // when fits
    bool fits = false;  // the rows count in 128 bits
  };

  // False with *error when a product cannot be listed.
  bool configure(std::vector<std::vector<NM_CALC::text_group>> products, const std::string& separator,
                 std::string* error);
  // Parts that make their groups, each counted already (the maker checked them).
  void configure_made(std::vector<part> parts, const std::string& separator);
  // The rows of all products; false when they do not fit in 128 bits.
  bool count(u128* out) const;
  // The rows of all products, however many; 2^128 - 1 stands for more.
  u128 rows_wide() const;
  const std::vector<part>& parts() const { return parts_; }
  // Part i's lister, configured on the calling thread when not cached: a
  // mask file's thousands of parts would not fit in memory all at once.
  std::shared_ptr<const NM_CALC::text_lister> lister(std::size_t i) const;

  // Row k as text with its line end; empty when k is past the rows.
  std::string row_text(u128 k) const;
  // The first row whose text (without the line end) is word.
  bool find_row(const std::string& word, u128* k) const;
  // Bytes of rows [first, first + rows), which must be rows of the listing;
  // 2^128 - 1 stands for more.
  u128 bytes(u128 first, u128 rows) const;

  // Rows [first, first + rows) through sink(data, size, rows), as text_list
  // does: by 64-bit row numbers while they reach, by 128-bit ones past them.
  template <class Sink>
  u128 list(u128 first, u128 rows, Sink&& sink, int threads, std::size_t chunk, bool overlap, bool sink_copies) const {
    u128 done = 0;
    for (std::size_t i = 0; i < parts_.size(); ++i) {
      const part& p = parts_[i];
      if (rows == done) break;
      if (p.fits && first >= p.rows) {
        first -= p.rows;
        continue;
      }
      const u128 want = rows - done;
      const u128 here = p.fits && p.rows - first < want ? p.rows - first : want;
      const std::shared_ptr<const NM_CALC::text_lister> l = lister(i);
      u128 got = 0;
      if (first <= ~0ULL && here <= ~0ULL - first) {
        const auto lo = static_cast<unsigned long long>(first);
        got = NM_CALC::text_list(*l, lo, lo + static_cast<unsigned long long>(here), sink, threads, chunk, overlap,
                                 sink_copies);
      } else {
        const u128 last = here > ~u128{0} - first ? ~u128{0} : first + here;
        got = NM_CALC::text_list128(*l, first, last, sink, threads, chunk, overlap, sink_copies);
      }
      done += got;
      if (got < here) break;
      first = 0;
    }
    return done;
  }

  // No line of any product is longer (configures every part once, one at a
  // time, at the first call).
  std::size_t max_line() const;

  // A thread's own lister of the part it last wrote.
  struct cursor {
    std::size_t part = ~std::size_t{0};
    NM_CALC::text_lister lister;
  };
  // Rows [from, from + n) into buf, which holds n * max_line() + slack bytes,
  // through own (so each thread keeps its own); returns the bytes.
  std::size_t write_rows(cursor* own, u128 from, unsigned long long n, char* buf) const;

  // Calls more(length) for the lines from row k on, while it returns true.
  template <class More>
  void each_line(u128 k, More&& more) const {
    for (std::size_t i = 0; i < parts_.size(); ++i) {
      const part& p = parts_[i];
      if (p.fits && k >= p.rows) {
        k -= p.rows;
        continue;
      }
      NM_CALC::text_lister walk = *lister(i);
      std::vector<char> line(walk.max_line() + NM_CALC::text_lister::slack);
      if (!walk.seek128(k)) return;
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
  u128 prefix_bytes(const part& p, u128 k) const;
  // f(p's groups), made for the call when p makes them.
  template <class F>
  static auto with_groups(const part& p, F&& f) {
    if (!p.make) return f(p.groups);
    return f(p.make());
  }
  // The groups as the kind table numbers them, made when asked: a long mask
  // file's models would not fit in memory all at once.
  std::vector<group_model> models_of(const part& p) const;
  bool configure_part(const part& p, NM_CALC::text_lister* l, std::string* error) const;
  std::vector<part> parts_;
  std::string separator_;
  u128 total_ = 0;
  bool fits_ = false;
  mutable std::size_t max_line_ = 0;  // 0 until asked
  mutable std::mutex cache_mutex_;
  mutable std::size_t cached_ = ~std::size_t{0};
  mutable std::shared_ptr<const NM_CALC::text_lister> cache_;
};

}  // namespace nmlist

#endif  // NMLIST_LISTING_H
