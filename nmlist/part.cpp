#include "part.h"

#include "args.h"

namespace nmlist {

NM_CALC::row128 share(NM_CALC::row128 n, NM_CALC::row128 i, NM_CALC::row128 shares) {
  // n * i could pass 2^128; (n % shares) * i cannot while i <= shares < 2^64.
  return n / shares * i + n % shares * i / shares;
}

bool parse_part(const std::string& text, unsigned long long* index, unsigned long long* count) {
  const std::size_t slash = text.find('/');
  if (slash == std::string::npos) return false;
  unsigned long long k = 0;
  unsigned long long n = 0;
  if (!parse_number(text.substr(0, slash), &k) || !parse_number(text.substr(slash + 1), &n) || k == 0 || k > n) {
    return false;
  }
  *index = k - 1;
  *count = n;
  return true;
}

}  // namespace nmlist
