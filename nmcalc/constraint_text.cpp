#include "nmcalc/constraint_text.h"

#include <algorithm>
#include <cstring>

namespace NM_CALC {

namespace {

// Fewer elements per block than this and refilling the table costs more
// than the lines' copies it saves.
constexpr std::size_t kMinSlots = 4;

}  // namespace

bool last_element_lines::plan(std::size_t head, const std::vector<std::string>& last) {
  if (last.empty()) return false;
  const std::size_t elem = last[0].size();
  for (const std::string& e : last) {
    if (e.size() != elem) return false;
  }
  constexpr std::size_t room = internal::tail_runs::kMaxTable;
  if (elem == 0 || head + 1 + elem * kMinSlots > room) return false;
  const std::size_t slots = std::min(last.size(), (room - 1 - head) / elem);
  if (slots < std::min(last.size(), kMinSlots)) return false;
  internal::tail_runs r;
  r.line = head + elem + 1;
  r.table_size = head + slots * elem + 1;
  r.run = slots;
  r.tmpl.reserve(slots * r.line + internal::kTextSlack);
  // The table: the elements' slots, the line end, the head (last, so that
  // a fixed-size copy of it may run past its end).
  const auto end_byte = static_cast<unsigned char>(slots * elem);
  for (std::size_t j = 0; j < slots; ++j) {
    for (std::size_t b = 0; b < head; ++b) r.tmpl.push_back(static_cast<unsigned char>(end_byte + 1 + b));
    for (std::size_t b = 0; b < elem; ++b) r.tmpl.push_back(static_cast<unsigned char>(j * elem + b));
    r.tmpl.push_back(end_byte);
  }
  r.tmpl.resize(r.tmpl.size() + internal::kTextSlack, 0);
  runs_ = std::move(r);
  bytes_.clear();
  for (const std::string& e : last) bytes_.insert(bytes_.end(), e.begin(), e.end());
  head_ = head;
  elem_ = elem;
  slots_ = slots;
  holds_whole_ = ~std::size_t{0};
  std::memset(table_, 0, sizeof table_);
  table_[end_byte] = '\n';
  return true;
}

void last_element_lines::set_head(const char* head) {
  unsigned char* to = table_ + slots_ * elem_ + 1;
  if (head_ <= kHeadCopy) {
    std::memcpy(to, head, kHeadCopy);  // a call for head_ bytes cost more than the lines it heads
  } else {
    std::memcpy(to, head, head_);
  }
}

char* last_element_lines::put(const unsigned short* choices, std::size_t from, std::size_t to, bool whole, char* out) {
  while (from < to) {
    const std::size_t k = std::min(slots_, to - from);
    // A block of all elements starts at a multiple of slots_: its table is reused as it is.
    const std::size_t block = whole ? from - from % slots_ : ~std::size_t{0};
    const std::size_t skip = whole ? from - block : 0;
    const std::size_t lines = whole ? std::min(slots_ - skip, to - from) : k;
    if (!whole || holds_whole_ != block) {
      const std::size_t start = whole ? block : from;
      const std::size_t fill = whole ? std::min(slots_, bytes_.size() / elem_ - block) : k;
      if (whole) {
        std::memcpy(table_, bytes_.data() + start * elem_, fill * elem_);
      } else if (elem_ == 1) {
        for (std::size_t j = 0; j < fill; ++j) table_[j] = static_cast<unsigned char>(bytes_[choices[start + j]]);
      } else {
        for (std::size_t j = 0; j < fill; ++j)
          std::memcpy(table_ + j * elem_, bytes_.data() + choices[start + j] * elem_, elem_);
      }
      holds_whole_ = block;
    }
    out = internal::put_run_rows(runs_, table_, skip, skip + lines, reinterpret_cast<const char*>(table_), 0, out);
    from += lines;
  }
  return out;
}

}  // namespace NM_CALC
