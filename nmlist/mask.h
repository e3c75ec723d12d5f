// maskprocessor's masks: each position of a mask is one charset, the listing
// is their product in maskprocessor's order.
#ifndef NMLIST_MASK_H
#define NMLIST_MASK_H

#include <string>
#include <vector>

namespace nmlist {

struct mask_request {
  std::string mask;
  std::string custom[4];  // charsets ?1 .. ?4
  bool has_custom[4] = {false, false, false, false};
  bool hex = false;  // literals of the mask and the custom charsets are in hex pairs
};

// One charset (its bytes in listing order) per position; false with *error
// naming what is wrong.
bool parse_mask(const mask_request& req, std::vector<std::string>* positions, std::string* error);

// MIN:MAX with 1 <= MIN <= MAX.
bool parse_increment(const std::string& text, unsigned* min, unsigned* max, std::string* error);

}  // namespace nmlist

#endif  // NMLIST_MASK_H
