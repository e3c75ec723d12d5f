#include "listing.h"

#include <algorithm>

#include "row_bytes.h"
#include "word_parse.h"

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

constexpr u128 kMore = ~u128{0};  // saturation mark: more than 128 bits count

u128 saturated_mul(u128 a, u128 b) {
  if (a == 0 || b == 0) return 0;
  return a > kMore / b ? kMore : a * b;
}

u128 saturated_add(u128 a, u128 b) { return a > kMore - b ? kMore : a + b; }

}  // namespace

bool listing::configure(std::vector<std::vector<NM_CALC::text_group>> products, const std::string& separator,
                        std::string* error) {
  parts_.clear();
  max_line_ = 0;
  {
    const std::lock_guard<std::mutex> hold(cache_mutex_);
    cached_ = ~std::size_t{0};
    cache_.reset();
  }
  separator_ = separator;
  u128 total = 0;
  bool fits = true;
  for (std::vector<NM_CALC::text_group>& groups : products) {
    part p;
    p.groups = std::move(groups);
    // The lister refuses what the kind table does not, with its own words:
    // it has the last word where the model refuses or a group may be one of those.
    bool ask_lister = false;
    std::string refused;
    p.rows = 1;
    p.fits = true;
    bool none = false;
    for (const NM_CALC::text_group& g : p.groups) {
      NM_CALC::group layer;
      if (g.make(&layer) != NM_CALC::shape_refusal::none) {
        group_model unused;
        if (refused.empty()) model_of(g, &unused, &refused);
        ask_lister = true;
        continue;
      }
      std::size_t longest = 0;
      for (const std::string& e : g.elements) longest = std::max(longest, e.size() + separator.size());
      if (layer.m() > 0 && longest > (std::size_t{1} << 29) / static_cast<std::size_t>(layer.m())) ask_lister = true;
      // Rows as the lister counts them: a product of the groups' selections, none when one has none.
      const u128 c = layer.count();
      if (c == 0) none = true;
      if (p.fits && __builtin_mul_overflow(p.rows, c, &p.rows)) p.fits = false;
    }
    if (ask_lister) {
      NM_CALC::text_lister check;
      if (!configure_part(p, &check, error)) return false;
      if (!refused.empty()) {
        *error = refused;
        return false;
      }
    }
    if (none) {
      p.rows = 0;
      p.fits = true;
    }
    if (!p.fits) p.rows = 0;
    fits = fits && p.fits && total <= kMore - p.rows;
    if (fits) total += p.rows;
    parts_.push_back(std::move(p));
  }
  fits_ = fits;
  total_ = fits_ ? total : 0;
  return true;
}

void listing::configure_made(std::vector<part> parts, const std::string& separator) {
  {
    const std::lock_guard<std::mutex> hold(cache_mutex_);
    cached_ = ~std::size_t{0};
    cache_.reset();
  }
  max_line_ = 0;
  separator_ = separator;
  parts_ = std::move(parts);
  fits_ = true;
  total_ = 0;
  for (const part& p : parts_) {
    fits_ = fits_ && p.fits && total_ <= kMore - p.rows;
    if (fits_) total_ += p.rows;
  }
  if (!fits_) total_ = 0;
}

namespace {

std::vector<group_model> models_for(const std::vector<NM_CALC::text_group>& groups) {
  std::vector<group_model> models(groups.size());
  std::string error;
  for (std::size_t g = 0; g < groups.size(); ++g)
    model_of(groups[g], &models[g], &error);  // configure() saw it succeed
  return models;
}

}  // namespace

std::vector<group_model> listing::models_of(const part& p) const { return with_groups(p, models_for); }

bool listing::configure_part(const part& p, NM_CALC::text_lister* l, std::string* error) const {
  return with_groups(
      p, [&](const std::vector<NM_CALC::text_group>& groups) { return l->configure(groups, separator_, "\n", error); });
}

std::shared_ptr<const NM_CALC::text_lister> listing::lister(std::size_t i) const {
  const std::lock_guard<std::mutex> hold(cache_mutex_);
  if (cached_ != i || !cache_) {
    cache_.reset();  // one part's tables at a time
    auto l = std::make_shared<NM_CALC::text_lister>();
    std::string error;
    configure_part(parts_[i], l.get(), &error);  // configure() saw it succeed
    cache_ = std::move(l);
    cached_ = i;
  }
  return cache_;
}

std::size_t listing::max_line() const {
  const std::lock_guard<std::mutex> hold(cache_mutex_);
  if (max_line_ == 0) {
    std::size_t longest = 0;
    for (const part& p : parts_) {
      NM_CALC::text_lister l;
      std::string error;
      configure_part(p, &l, &error);
      longest = std::max(longest, l.max_line());
    }
    max_line_ = longest;
  }
  return max_line_;
}

bool listing::count(u128* out) const {
  if (fits_) *out = total_;
  return fits_;
}

u128 listing::rows_wide() const { return fits_ ? total_ : kMore; }

std::string listing::row_text(u128 k) const {
  for (std::size_t i = 0; i < parts_.size(); ++i) {
    const part& p = parts_[i];
    if (p.fits && k >= p.rows) {
      k -= p.rows;
      continue;
    }
    NM_CALC::text_lister l = *lister(i);
    std::vector<char> buf(l.max_line() + NM_CALC::text_lister::slack);
    unsigned long long rows = 0;
    std::size_t n = 0;
    if (l.seek128(k)) n = l.write(buf.data(), l.max_line(), 1, &rows);
    return std::string(buf.data(), n);
  }
  return {};
}

bool listing::find_row(const std::string& word, u128* k) const {
  u128 before = 0;
  std::vector<NM_CALC::internal::index_t> row;
  for (const part& p : parts_) {
    std::vector<group_model> models;
    if (with_groups(p, [&](const std::vector<NM_CALC::text_group>& groups) {
          models = models_for(groups);
          return parse_word(groups, models, separator_, word, &row);
        })) {
      u128 at = 0;
      const NM_CALC::internal::index_t* entries = row.data();
      for (const group_model& g : models) {
        NM_CALC::internal::selection_number r = 0;
        if (!g.layer.rank(entries, &r)) return false;  // cannot be: the parse is a selection
        entries += g.layer.layer().width;
        at = saturated_add(saturated_mul(at, g.layer.count()), r);
      }
      at = saturated_add(at, before);
      if (at == kMore) return false;  // no row number holds it
      *k = at;
      return true;
    }
    if (!p.fits) return false;
    before = saturated_add(before, p.rows);
  }
  return false;
}

u128 listing::prefix_bytes(const part& p, u128 k) const {
  const std::vector<group_model> gs = models_of(p);
  const std::size_t count = gs.size();
  const std::size_t sep = separator_.size();
  // rest[g]: rows of groups g.. (saturated); their element bytes in all (saturated).
  std::vector<u128> rest(count + 1, 1);
  for (std::size_t g = count; g-- > 0;) rest[g] = saturated_mul(rest[g + 1], gs[g].layer.count());
  std::vector<u128> rest_bytes(count + 1, 0);
  for (std::size_t g = count; g-- > 0;) {
    if (rest[g] == kMore) break;
    const u128 c = gs[g].layer.count();
    rest_bytes[g] = saturated_add(saturated_mul(selection_text_bytes(gs[g], gs[g].layer.count(), sep), rest[g + 1]),
                                  saturated_mul(c, rest_bytes[g + 1]));
  }
  // The separators within each group's selection are counted with it; those
  // between the groups that show (m above 0) and the line end are per line.
  std::size_t shown = 0;
  for (const group_model& g : gs) shown += g.m > 0 ? 1 : 0;
  const u128 per_line = (shown > 1 ? static_cast<u128>(shown - 1) * sep : 0) + 1;
  u128 total = saturated_mul(k, per_line);
  u128 left = k;
  for (std::size_t g = 0; g < count && left > 0; ++g) {
    const u128 q = left / rest[g + 1];
    const u128 r = left % rest[g + 1];
    // q is below the group's selections, which 64 bits count.
    const u128 below = selection_text_bytes(gs[g], static_cast<unsigned long long>(q), sep);
    total = saturated_add(total, saturated_add(saturated_mul(below, rest[g + 1]), saturated_mul(q, rest_bytes[g + 1])));
    if (r > 0) {  // the r rows left all carry selection q of this group
      total = saturated_add(
          total, saturated_mul(selection_text_bytes(gs[g], static_cast<unsigned long long>(q + 1), sep) - below, r));
    }
    left = r;
  }
  return total;
}

std::size_t listing::write_rows(cursor* own, u128 from, unsigned long long n, char* buf) const {
  const std::size_t line = max_line();
  std::size_t size = 0;
  for (std::size_t i = 0; i < parts_.size() && n > 0; ++i) {
    const part& p = parts_[i];
    if (p.fits && from >= p.rows) {
      from -= p.rows;
      continue;
    }
    if (own->part != i) {
      own->lister = *lister(i);
      own->part = i;
    }
    NM_CALC::text_lister& l = own->lister;
    if (!l.seek128(from)) break;
    while (n > 0) {
      unsigned long long got = 0;
      size += l.write(buf + size, static_cast<std::size_t>(n) * line, n, &got);
      if (got == 0) break;
      n -= got;
    }
    from = 0;
  }
  return size;
}

u128 listing::bytes(u128 first, u128 rows) const {
  u128 total = 0;
  for (const part& p : parts_) {
    if (rows == 0) break;
    if (p.fits && first >= p.rows) {
      first -= p.rows;
      continue;
    }
    const u128 here = p.fits && p.rows - first < rows ? p.rows - first : rows;
    const u128 end = prefix_bytes(p, first + here);
    if (end == kMore) return kMore;
    total = saturated_add(total, end - prefix_bytes(p, first));
    rows -= here;
    first = 0;
  }
  return total;
}

}  // namespace nmlist
