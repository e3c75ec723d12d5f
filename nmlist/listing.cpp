#include "listing.h"

#include <algorithm>

#include "row_bytes.h"
#include "word_parse.h"

namespace nmlist {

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

u128 saturated_mul(u128 a, u128 b) {
  if (a == 0 || b == 0) return 0;
  if (a >= kPast64 || b >= kPast64) return kPast64;
  const u128 p = a * b;
  return p >= kPast64 ? kPast64 : p;
}

}  // namespace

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
    for (const NM_CALC::text_group& g : groups) {
      p.models.emplace_back();
      if (!model_of(g, &p.models.back(), error)) return false;
    }
    p.groups = std::move(groups);
    max_line_ = std::max(max_line_, p.lister.max_line());
    total = p.fits && total < kPast64 ? total + p.rows : kPast64;
    parts_.push_back(std::move(p));
  }
  fits_ = total < kPast64;
  total_ = fits_ ? static_cast<unsigned long long>(total) : 0;
  return true;
}

bool listing::count(unsigned long long* out) const {
  if (fits_) *out = total_;
  return fits_;
}

u128 listing::rows_wide() const {
  u128 total = 0;
  for (const part& p : parts_) {
    u128 rows = 1;
    for (const group_model& g : p.models) {
      const u128 n = g.layer.count;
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
  std::vector<NM_CALC::internal::index_t> row;
  for (const part& p : parts_) {
    if (parse_word(p.groups, p.models, separator_, word, &row)) {
      u128 at = 0;
      const NM_CALC::internal::index_t* entries = row.data();
      for (const group_model& g : p.models) {
        NM_CALC::internal::selection_number r = 0;
        if (!g.layer.ops->rank(g.layer, entries, &r)) return false;  // cannot be: the parse is a selection
        entries += g.m;
        at = saturated_mul(at, g.layer.count);
        at = at + r >= kPast64 ? kPast64 : at + r;
      }
      at += before;
      if (at >= kPast64) return false;
      *k = static_cast<unsigned long long>(at);
      return true;
    }
    if (!p.fits) return false;
    before += p.rows;
  }
  return false;
}

u128 listing::prefix_bytes(const part& p, unsigned long long k) const {
  const std::vector<group_model>& gs = p.models;
  const std::size_t count = gs.size();
  // rest[g]: rows of groups g.. (saturated); their element bytes in all, when they fit.
  std::vector<u128> rest(count + 1, 1);
  for (std::size_t g = count; g-- > 0;) rest[g] = saturated_mul(rest[g + 1], gs[g].layer.count);
  std::vector<u128> rest_bytes(count + 1, 0);
  for (std::size_t g = count; g-- > 0;) {
    if (rest[g] >= kPast64) break;
    const u128 c = gs[g].layer.count;
    rest_bytes[g] = selection_bytes(gs[g], gs[g].layer.count) * rest[g + 1] + c * rest_bytes[g + 1];
  }
  int elements = 0;
  for (const group_model& g : gs) elements += g.m;
  const u128 per_line = (elements > 1 ? static_cast<u128>(elements - 1) * separator_.size() : 0) + 1;
  u128 total = static_cast<u128>(k) * per_line;
  u128 left = k;
  for (std::size_t g = 0; g < count && left > 0; ++g) {
    const u128 q = left / rest[g + 1];
    const u128 r = left % rest[g + 1];
    const u128 below = selection_bytes(gs[g], static_cast<unsigned long long>(q));
    total += below * rest[g + 1] + q * rest_bytes[g + 1];
    if (r > 0) {  // the r rows left all carry selection q of this group
      total += (selection_bytes(gs[g], static_cast<unsigned long long>(q + 1)) - below) * r;
    }
    left = r;
  }
  return total;
}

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
      unsigned long long got = 0;
      size += l.write(buf + size, static_cast<std::size_t>(n) * max_line_, n, &got);
      if (got == 0) break;
      n -= got;
    }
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
    const unsigned long long here = p.fits && p.rows - first < rows ? p.rows - first : rows;
    total += prefix_bytes(p, first + here) - prefix_bytes(p, first);
    rows -= here;
    first = 0;
  }
  return total;
}

}  // namespace nmlist
