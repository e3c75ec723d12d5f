/*
 * Treats several products as one long list of rows, numbered from 0 across all of them. configure
 * comes first and stores one part per product. The row methods then walk the parts, subtracting
 * the row count of each part they pass, until the row number falls inside one. A part whose count
 * does not fit in 64 bits takes in all row numbers that reach it. Rows are written by text_lister
 * copies, byte totals are computed without writing any text, and find_row turns a word back into
 * its row number.
 */
#include "listing.h"

#include <algorithm>
#include <map>
#include <optional>

#include "nmcalc/rank.h"

namespace nmlist {

// The standard library has no to_string for 128-bit values. The loop runs at least once, so 0
// gives "0".
std::string to_decimal(u128 v) {
  std::string s;
  do {
    s.insert(s.begin(), static_cast<char>('0' + static_cast<int>(v % 10)));
    v /= 10;
  } while (v != 0);
  return s;
}

namespace {

constexpr u128 kPast64 = static_cast<u128>(1) << 64;  // saturation mark: more than 64 bits count

unsigned long long selections(const NM_CALC::text_group& g) {
  unsigned long long c = 0;
  const int n = static_cast<int>(g.elements.size());
  // Refused by configure when it does not fit.
  if (!(g.ordered ? NM_CALC::pnm_count(n, g.m, &c) : NM_CALC::cnm_count(n, g.m, &c))) c = 0;
  return c;
}

// Exact below 2^64, otherwise kPast64. Zero is tested first, so zero times a saturated value stays
// 0. Two factors below 2^64 cannot wrap 128 bits.
u128 saturated_mul(u128 a, u128 b) {
  if (a == 0 || b == 0) return 0;
  if (a >= kPast64 || b >= kPast64) return kPast64;
  const u128 p = a * b;
  return p >= kPast64 ? kPast64 : p;
}

// Arguments out of range give 0, which selection_prefix relies on when it passes m - 2 = -1. Each
// division is exact because r is a binomial coefficient after every step: for 5 over 2 it goes 1,
// 5, 20 / 2 = 10.
u128 binom(long long n, long long k) {
  if (k < 0 || n < 0 || k > n) return 0;
  k = std::min(k, n - k);
  u128 r = 1;
  for (long long i = 0; i < k; ++i) r = r * static_cast<u128>(n - i) / static_cast<u128>(i + 1);
  return r;
}

// n(n-1)... with k factors: 20 for 5 and 2, and 1 when k is 0. Out-of-range arguments give 0, as
// in binom.
u128 falling(long long n, long long k) {
  if (k < 0 || n < 0 || k > n) return 0;
  u128 r = 1;
  for (long long i = 0; i < k; ++i) r *= static_cast<u128>(n - i);
  return r;
}

// Sum of the element lengths of a group's first q selections (lexicographic order).
u128 selection_prefix(const NM_CALC::text_group& g, unsigned long long q) {
  const std::vector<std::string>& e = g.elements;
  const long long n = static_cast<long long>(e.size());
  long long m = g.m;
  // A selection of no elements has no text. q must not exceed the group's number of selections, or
  // the loops below would index past the elements.
  if (q == 0 || m == 0) return 0;
  u128 total = 0;
  if (m == 1) {
    for (unsigned long long i = 0; i < q; ++i) total += e[i].size();
    return total;
  }
  bool equal = true;
  for (const std::string& s : e) equal = equal && s.size() == e[0].size();
  // With equal lengths the order of selections does not matter, so the sum is a plain product.
  if (equal) return static_cast<u128>(q) * static_cast<u128>(m) * e[0].size();
  if (!g.ordered) {
    std::vector<u128> suffix(static_cast<std::size_t>(n) + 1, 0);
    // suffix[i] is the total length of elements i to n - 1.
    for (long long i = n - 1; i >= 0; --i) suffix[i] = suffix[i + 1] + e[i].size();
    long long lo = 0;
    u128 left = q;
    while (left > 0) {
      for (long long a = lo; left > 0; ++a) {
        const u128 block = binom(n - a - 1, m - 1);  // combinations that start with a
        if (left >= block) {
          // The block's first element appears in each of its combinations, and each later element
          // in binom(n-a-2, m-2) of them. With lengths 1, 2, 3, 4, m = 2 and q = 4, the block of
          // element 0 gives 3 * 1 + 1 * 9 = 12. The one combination left adds 2 and then 3, making
          // 17.
          total += block * e[a].size() + binom(n - a - 2, m - 2) * suffix[a + 1];
          left -= block;
          continue;
        }
        // The cut falls inside this block: the remaining combinations share element a, and the
        // search goes on among the later elements with one place fewer. At m = 1 every block is 1,
        // so this is not reached and m stays positive.
        total += left * e[a].size();
        lo = a + 1;
        --m;
        break;
      }
    }
    return total;
  }
  // Indexes not yet fixed in a leading place, kept ascending so that position follows
  // lexicographic order.
  std::vector<long long> free;
  u128 free_sum = 0;
  for (long long i = 0; i < n; ++i) {
    free.push_back(i);
    free_sum += e[i].size();
  }
  u128 left = q;
  while (left > 0) {
    const long long f = static_cast<long long>(free.size());
    const u128 block = falling(f - 1, m - 1);  // permutations that start with one element
    // The number of leading elements whose blocks are taken whole. For lengths 1, 2, 3, m = 2 and
    // q = 3, a block is 2 and whole is 1. That adds 2 * 1 + 1 * (6 - 1) = 7, and the last
    // selection adds 2 + 1, making 10.
    const u128 whole = left / block;
    u128 first_sum = 0;
    for (u128 j = 0; j < whole; ++j) first_sum += e[free[static_cast<std::size_t>(j)]].size();
    // Each other element sits in m - 1 places of P(f - 2, m - 2) selections per block.
    total += block * first_sum + static_cast<u128>(m - 1) * falling(f - 2, m - 2) * (whole * free_sum - first_sum);
    left -= whole * block;
    if (left == 0) break;
    // The rows left over all start with this element, so it is counted for them and removed before
    // the next place is handled.
    const long long a = free[static_cast<std::size_t>(whole)];
    total += left * e[a].size();
    free.erase(free.begin() + static_cast<long long>(whole));
    free_sum -= e[a].size();
    --m;
  }
  return total;
}

// Parses a word into one selection per group, the smallest row first.
class word_parser {
 public:
  word_parser(const std::vector<NM_CALC::text_group>& groups, const std::string& sep, const std::string& word)
      : groups_(groups), sep_(sep), word_(word) {
    int before = 0;
    for (const NM_CALC::text_group& g : groups) {
      first_element_.push_back(before);
      before += g.m;
    }
  }

  // Selection ranks of the smallest row from group g on at text position p.
  std::optional<std::vector<unsigned long long>> best(std::size_t g, std::size_t p) {
    if (g == groups_.size()) {
      // Text left over after the last group means that this split fails.
      if (p == word_.size()) return std::vector<unsigned long long>{};
      return std::nullopt;
    }
    const auto key = std::make_pair(g, p);
    const auto hit = memo_.find(key);
    // Failures are remembered as well as hits, so a dead end reached by several routes is explored
    // once.
    if (hit != memo_.end()) return hit->second;
    std::optional<std::vector<unsigned long long>> result;
    std::vector<unsigned short> sel;
    each_selection(g, p, &sel, [&](std::size_t end) {
      unsigned long long r = 0;
      const NM_CALC::text_group& grp = groups_[g];
      const int n = static_cast<int>(grp.elements.size());
      // each_selection tries indexes in any order and with repeats, so a selection counts only if
      // the rank call accepts it.
      if (!(grp.ordered ? NM_CALC::pnm_rank(n, grp.m, sel.data(), &r) : NM_CALC::cnm_rank(n, grp.m, sel.data(), &r)))
        return;
      // An earlier group weighs more than all later ones, so a larger rank here cannot lead to a
      // smaller row and the rest need not be parsed.
      if (result && r > result->front()) return;
      std::optional<std::vector<unsigned long long>> rest = best(g + 1, end);
      if (!rest) return;
      rest->insert(rest->begin(), r);
      if (!result || *rest < *result) result = std::move(rest);
    });
    memo_[key] = result;
    return result;
  }

 private:
  template <class Found>
  void each_selection(std::size_t g, std::size_t p, std::vector<unsigned short>* sel, Found&& found) {
    const NM_CALC::text_group& grp = groups_[g];
    const std::size_t j = sel->size();
    if (j == static_cast<std::size_t>(grp.m)) {
      found(p);
      return;
    }
    // A separator comes before each element except the first of the row. Groups with M of 0 add no
    // elements, so they do not bring one in.
    if (first_element_[g] + static_cast<int>(j) > 0) {
      // p moves only over matched text, so it stays within the word and compare does not throw. At
      // the end of the word only an empty separator or element still matches.
      if (word_.compare(p, sep_.size(), sep_) != 0) return;
      p += sep_.size();
    }
    for (std::size_t i = 0; i < grp.elements.size(); ++i) {
      const std::string& e = grp.elements[i];
      if (word_.compare(p, e.size(), e) != 0) continue;
      sel->push_back(static_cast<unsigned short>(i));
      each_selection(g, p + e.size(), sel, found);
      // Restores sel for the next candidate; found must therefore read it during the call.
      sel->pop_back();
    }
  }

  const std::vector<NM_CALC::text_group>& groups_;
  const std::string& sep_;
  const std::string& word_;
  std::vector<int> first_element_;
  std::map<std::pair<std::size_t, std::size_t>, std::optional<std::vector<unsigned long long>>> memo_;
};

}  // namespace

// The listing is ready for use only after true, since a refused product leaves the parts before it
// in place.
bool listing::configure(std::vector<std::vector<NM_CALC::text_group>> products, const std::string& separator,
                        std::string* error) {
  parts_.clear();
  max_line_ = 0;
  separator_ = separator;
  u128 total = 0;
  for (std::vector<NM_CALC::text_group>& groups : products) {
    part p;
    if (!p.lister.configure(groups, separator, "\n", error)) return false;
    p.fits = p.lister.count(&p.rows);
    // Moved only after the lister has been configured from it.
    p.groups = std::move(groups);
    max_line_ = std::max(max_line_, p.lister.max_line());
    // Once the total reaches kPast64 it stays there, so later products cannot bring it back into
    // range.
    total = p.fits && total < kPast64 ? total + p.rows : kPast64;
    parts_.push_back(std::move(p));
  }
  fits_ = total < kPast64;
  total_ = fits_ ? static_cast<unsigned long long>(total) : 0;
  return true;
}

// *out is left alone when the count does not fit.
bool listing::count(unsigned long long* out) const {
  if (fits_) *out = total_;
  return fits_;
}

u128 listing::rows_wide() const {
  u128 total = 0;
  for (const part& p : parts_) {
    u128 rows = 1;
    for (const NM_CALC::text_group& g : p.groups) {
      const u128 n = selections(g);
      // Tests by division before multiplying, so nothing wraps. The result stops at 2^128 - 1,
      // which then means that many or more.
      if (n != 0 && rows > ~u128{0} / n) return ~u128{0};
      rows *= n;
    }
    if (total > ~u128{0} - rows) return ~u128{0};
    total += rows;
  }
  return total;
}

std::string listing::row_text(unsigned long long k) const {
  for (const part& p : parts_) {
    if (p.fits && k >= p.rows) {
      k -= p.rows;
      continue;
    }
    // Seeking moves a lister, so a copy is used and the method stays const. A row past the end
    // gives an empty string.
    NM_CALC::text_lister l = p.lister;
    std::vector<char> buf(l.max_line() + NM_CALC::text_lister::slack);
    unsigned long long rows = 0;
    std::size_t n = 0;
    if (l.seek(k)) n = l.write(buf.data(), l.max_line(), 1, &rows);
    return std::string(buf.data(), n);
  }
  return {};
}

bool listing::find_row(const std::string& word, unsigned long long* k) const {
  u128 before = 0;
  for (const part& p : parts_) {
    word_parser parser(p.groups, separator_, word);
    const std::optional<std::vector<unsigned long long>> ranks = parser.best(0, 0);
    if (ranks) {
      u128 row = 0;
      for (std::size_t g = 0; g < p.groups.size(); ++g) {
        // The ranks are digits of a mixed-radix number, with the last group as the lowest digit.
        // Two groups of 10 selections with ranks 3 and 7 give 3 * 10 + 7 = 37.
        row = saturated_mul(row, selections(p.groups[g]));
        row = row + (*ranks)[g] >= kPast64 ? kPast64 : row + (*ranks)[g];
      }
      row += before;
      if (row >= kPast64) return false;
      *k = static_cast<unsigned long long>(row);
      return true;
    }
    // Rows after this part have numbers past 64 bits, so a later match could not be returned.
    if (!p.fits) return false;
    before += p.rows;
  }
  return false;
}

// Bytes of the part's first k rows, separators and line ends included. bytes subtracts two such
// values to get a range.
u128 listing::prefix_bytes(const part& p, unsigned long long k) const {
  const std::vector<NM_CALC::text_group>& gs = p.groups;
  const std::size_t count = gs.size();
  // rest[g]: rows of groups g.. (saturated); their element bytes in all, when they fit.
  std::vector<u128> rest(count + 1, 1);
  for (std::size_t g = count; g-- > 0;) rest[g] = saturated_mul(rest[g + 1], selections(gs[g]));
  std::vector<u128> rest_bytes(count + 1, 0);
  for (std::size_t g = count; g-- > 0;) {
    // The entries left at 0 do no harm: k is below 2^64, so dividing by a saturated row count
    // gives q = 0 and cancels them.
    if (rest[g] >= kPast64) break;
    const u128 c = selections(gs[g]);
    rest_bytes[g] = selection_prefix(gs[g], static_cast<unsigned long long>(c)) * rest[g + 1] + c * rest_bytes[g + 1];
  }
  int elements = 0;
  for (const NM_CALC::text_group& g : gs) elements += g.m;
  // One separator fewer than there are elements, plus the newline.
  const u128 per_line = (elements > 1 ? static_cast<u128>(elements - 1) * separator_.size() : 0) + 1;
  u128 total = static_cast<u128>(k) * per_line;
  u128 left = k;
  for (std::size_t g = 0; g < count && left > 0; ++g) {
    // q is how many selections of this group are run through completely. For groups a,bb and
    // x,yy,zzz with a one-byte separator and k = 4, separators and newlines give 8. The first
    // group has q = 1 and r = 1 and adds 3 + 6 + 2, the second adds 1, making 20.
    const u128 q = left / rest[g + 1];
    const u128 r = left % rest[g + 1];
    total += selection_prefix(gs[g], static_cast<unsigned long long>(q)) * rest[g + 1] + q * rest_bytes[g + 1];
    if (r > 0) {  // the r rows left all carry selection q of this group
      total += (selection_prefix(gs[g], static_cast<unsigned long long>(q + 1)) -
                selection_prefix(gs[g], static_cast<unsigned long long>(q))) *
               r;
    }
    left = r;
  }
  return total;
}

// own belongs to one thread and is filled on its first call, then reused. buf needs n times the
// longest line plus the lister's slack. Rows past the end are not written, so the size returned
// may cover fewer than n.
std::size_t listing::write_rows(std::vector<NM_CALC::text_lister>* own, unsigned long long from, unsigned long long n,
                                char* buf) const {
  if (own->size() < parts_.size()) {
    for (std::size_t i = own->size(); i < parts_.size(); ++i) own->push_back(parts_[i].lister);
  }
  std::size_t size = 0;
  for (std::size_t i = 0; i < parts_.size() && n > 0; ++i) {
    const part& p = parts_[i];
    if (p.fits && from >= p.rows) {
      from -= p.rows;
      continue;
    }
    NM_CALC::text_lister& l = (*own)[i];
    if (!l.seek(from)) break;
    while (n > 0) {
      // One call may write fewer rows than asked, so it is repeated until n are done or the part
      // has none left.
      unsigned long long got = 0;
      size += l.write(buf + size, static_cast<std::size_t>(n) * max_line_, n, &got);
      if (got == 0) break;
      n -= got;
    }
    // The next part is read from its first row.
    from = 0;
  }
  return size;
}

u128 listing::bytes(unsigned long long first, unsigned long long rows) const {
  u128 total = 0;
  for (const part& p : parts_) {
    if (rows == 0) break;
    if (p.fits && first >= p.rows) {
      first -= p.rows;
      continue;
    }
    // The share of the range that lies in this part; the remainder carries on at row 0 of the
    // next.
    const unsigned long long here = p.fits && p.rows - first < rows ? p.rows - first : rows;
    total += prefix_bytes(p, first + here) - prefix_bytes(p, first);
    rows -= here;
    first = 0;
  }
  return total;
}

}  // namespace nmlist
