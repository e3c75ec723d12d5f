/*
 * Splits a listing into shares with integer arithmetic alone. Adjacent shares compute their common
 * bound by the same formula, so together they cover each item once, without gap or overlap.
 */
#include "part.h"

#include <algorithm>

#include "args.h"

namespace nmlist {

// Seven items in three shares get the bounds 0, 2, 4 and 7.
NM_CALC::row128 share(NM_CALC::row128 n, NM_CALC::row128 i, NM_CALC::row128 shares) {
  // n * i could pass 2^128; (n % shares) * i cannot while i <= shares < 2^64.
  return n / shares * i + n % shares * i / shares;
}

file_share share_files(NM_CALC::row128 rows, NM_CALC::row128 per, NM_CALC::row128 index, NM_CALC::row128 shares) {
  file_share f;
  if (per == 0) {
    f.lo = share(rows, index, shares);
    f.hi = share(rows, index + 1, shares);
    f.rows = f.hi - f.lo;
    return f;
  }
  f.files = rows == 0 ? 0 : (rows - 1) / per + 1;
  f.width = std::max<std::size_t>(2, NM_CALC::row128_text(f.files > 0 ? f.files - 1 : 0).size());
  f.lo = share(f.files, index, shares);
  f.hi = share(f.files, index + 1, shares);
  // The last file may be short: 25 rows at 10 a file make 3 files, and share 1 of 2 holds files 1
  // and 2, so 25 - 10 = 15 rows.
  f.rows = (f.hi == f.files ? rows : f.hi * per) - f.lo * per;
  return f;
}

std::string numbered(const std::string& base, NM_CALC::row128 n, std::size_t width) {
  std::string digits = NM_CALC::row128_text(n);
  if (digits.size() < width) digits.insert(0, width - digits.size(), '0');
  return base + "." + digits;
}

bool parse_part(const std::string& text, unsigned long long* index, unsigned long long* count) {
  const std::size_t slash = text.find('/');
  if (slash == std::string::npos) return false;
  unsigned long long k = 0;
  unsigned long long n = 0;
  // k > n also turns away n == 0, since k is at least 1 by then.
  if (!parse_number(text.substr(0, slash), &k) || !parse_number(text.substr(slash + 1), &n) || k == 0 || k > n) {
    return false;
  }
  *index = k - 1;
  *count = n;
  return true;
}

}  // namespace nmlist
