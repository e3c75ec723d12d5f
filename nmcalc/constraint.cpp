#include "nmcalc/constraint.h"

#include <algorithm>
#include <atomic>
#include <map>
#include <tuple>
#include <unordered_map>

namespace NM_CALC {

namespace {

// a * b + c, saturating at 2^128 - 1 (*over set).
row128 mul_add(row128 a, std::uint32_t b, row128 c, bool* over) {
  const row128 most = ~row128{0};
  if (b != 0 && a > most / b) {
    *over = true;
    return most;
  }
  const row128 p = a * b;
  if (p > most - c) {
    *over = true;
    return most;
  }
  return p + c;
}

}  // namespace

bool constrained_rows::assign(const std::vector<std::vector<unsigned short>>& positions, const row_constraint& c,
                              std::string* why, std::size_t max_table) {
  if (positions.empty()) {
    *why = "no position";
    return false;
  }
  if (c.max_run < 0 || c.max_repeat < 0) {
    *why = "a negative run or repeat bound";
    return false;
  }
  if (c.classes.size() > 32) {
    *why = "more than 32 classes";
    return false;
  }
  std::size_t symbols = 0;
  for (const auto& set : positions) {
    if (set.empty()) {
      *why = "an empty position";
      return false;
    }
    for (unsigned short s : set) symbols = std::max<std::size_t>(symbols, std::size_t{s} + 1);
  }
  for (const auto& b : c.classes) {
    if (b.least < 0) {
      *why = "a negative least count";
      return false;
    }
    for (unsigned short s : b.symbols) symbols = std::max<std::size_t>(symbols, std::size_t{s} + 1);
  }
  std::vector<std::uint32_t> sym_class(symbols, 0);
  for (std::size_t k = 0; k < c.classes.size(); ++k) {
    for (unsigned short s : c.classes[k].symbols) sym_class[s] |= std::uint32_t{1} << k;
  }
  std::vector<unsigned char> seen(symbols, 0);
  for (const auto& set : positions) {
    for (unsigned short s : set) {
      if (seen[s] != 0) {
        *why = "a position lists symbol " + std::to_string(s) + " twice";
        return false;
      }
      seen[s] = 1;
    }
    for (unsigned short s : set) seen[s] = 0;
  }
  static std::atomic<std::uint64_t> ids{0};
  id_ = ++ids;
  for (const auto& e : c.repeat_extra) {
    if (e.second < 0) {
      *why = "a negative extra repeat";
      return false;
    }
    symbols = std::max<std::size_t>(symbols, std::size_t{e.first} + 1);
  }
  sym_class.resize(symbols, 0);
  sets_ = positions;
  c_ = c;
  symbols_ = symbols;
  sym_class_ = std::move(sym_class);
  free_ = c.repeat_free;
  free_.resize(positions.size(), false);
  limit_.assign(symbols, c.max_repeat);
  int most = c.max_repeat;
  for (const auto& e : c.repeat_extra) {
    if (c.max_repeat > 0) limit_[e.first] = c.max_repeat + e.second;
    most = std::max(most, limit_[e.first]);
  }
  // Use levels 0 ... most: at a free position a symbol used its most times
  // may still be taken.
  uses_ = c.max_repeat > 0 ? most + 1 : 1;
  counted_ = false;
  count_ = 0;
  why_uncounted_.clear();
  layers_.clear();
  local_.clear();
  if (!build(max_table)) layers_.clear();
  last_at_.assign(symbols_, -1);
  const std::vector<unsigned short>& last = sets_.back();
  for (std::size_t q = 0; q < last.size(); ++q) last_at_[last[q]] = static_cast<int>(q);
  return true;
}

bool constrained_rows::build(std::size_t max_table) {
  const std::size_t P = sets_.size();
  if (P > 255) {
    why_uncounted_ = "rows of more than 255 positions are not counted";
    return false;
  }
  const int R = c_.max_run;
  const int M = c_.max_repeat;
  const std::size_t C = c_.classes.size();
  // A symbol's type: the positions that draw it and its classes.
  std::map<std::tuple<std::vector<bool>, std::uint32_t, int>, std::size_t> type_of_key;
  std::vector<std::size_t> type_of(symbols_, 0);
  std::vector<std::uint32_t> type_size;
  std::vector<std::uint32_t> type_class;
  std::vector<int> type_limit;
  {
    std::vector<std::vector<bool>> member(symbols_, std::vector<bool>(P, false));
    std::vector<unsigned char> in_any(symbols_, 0);
    for (std::size_t i = 0; i < P; ++i) {
      for (unsigned short s : sets_[i]) {
        member[s][i] = true;
        in_any[s] = 1;
      }
    }
    for (std::size_t s = 0; s < symbols_; ++s) {
      if (in_any[s] == 0) continue;
      const auto key = std::make_tuple(member[s], sym_class_[s], limit_[s]);
      auto it = type_of_key.find(key);
      if (it == type_of_key.end()) {
        it = type_of_key.emplace(key, type_size.size()).first;
        type_size.push_back(0);
        type_class.push_back(sym_class_[s]);
        type_limit.push_back(limit_[s]);
      }
      type_of[s] = it->second;
      ++type_size[it->second];
    }
  }
  const std::size_t T = type_size.size();
  // Per position the types it draws, in order of first appearance.
  std::vector<std::vector<std::size_t>> types_at(P);
  local_.assign(P, {});
  for (std::size_t i = 0; i < P; ++i) {
    std::vector<int> loc(T, -1);
    for (unsigned short s : sets_[i]) {
      const std::size_t t = type_of[s];
      if (loc[t] < 0) {
        loc[t] = static_cast<int>(types_at[i].size());
        types_at[i].push_back(t);
      }
      local_[i].push_back(static_cast<unsigned short>(loc[t]));
    }
  }
  std::vector<int> cap(C);
  for (std::size_t k = 0; k < C; ++k) {
    const int most = c_.classes[k].most;
    cap[k] = std::min<int>(static_cast<int>(P), most >= 0 ? most : c_.classes[k].least);
  }
  // State bytes: [last type + 1, last use, run] when R, class counts, then
  // per type the symbols used 1 ... M times when M.
  const std::size_t head = R > 0 ? 3 : 0;
  const std::size_t hist = head + C;
  const std::size_t levels = M > 0 ? static_cast<std::size_t>(uses_ - 1) : 0;  // uses 1 ... most kept
  const std::size_t width = hist + T * levels;
  std::vector<std::vector<std::uint32_t>> mult(P);  // per layer, beside child
  layers_.assign(P + 1, {});
  std::vector<std::string> states{std::string(width, '\0')};
  std::size_t table = 0;
  for (std::size_t i = 0; i < P; ++i) {
    const std::size_t nl = types_at[i].size();
    const bool free = free_[i];
    const std::size_t per = nl * static_cast<std::size_t>(uses_);
    table += states.size() * (per + 1);
    if (table > max_table) {
      why_uncounted_ = "the count's table would pass " + std::to_string(max_table) + " entries";
      return false;
    }
    layer& L = layers_[i];
    L.per = per;
    L.child.assign(states.size() * per, kNone);
    L.same.assign(states.size(), kNone);
    mult[i].assign(states.size() * per, 0);
    std::unordered_map<std::string, std::uint32_t> next_id;
    std::vector<std::string> next;
    auto intern = [&](const std::string& key) {
      auto it = next_id.find(key);
      if (it != next_id.end()) return it->second;
      const auto id = static_cast<std::uint32_t>(next.size());
      if (table + next.size() > max_table) return id;  // refused below, before the ids are used
      next_id.emplace(key, id);
      next.push_back(key);
      return id;
    };
    auto add_classes = [&](std::string& key, std::uint32_t bits) {
      for (std::size_t k = 0; k < C; ++k) {
        if ((bits >> k & 1U) == 0) continue;
        const int v = static_cast<unsigned char>(key[head + k]) + 1;
        const int most = c_.classes[k].most;
        if (most >= 0 && v > most) return false;
        key[head + k] = static_cast<char>(std::min(v, cap[k]));
      }
      return true;
    };
    for (std::size_t s = 0; s < states.size(); ++s) {
      const std::string& st = states[s];
      const int last = R > 0 ? static_cast<unsigned char>(st[0]) - 1 : -1;
      const int last_use = R > 0 ? static_cast<unsigned char>(st[1]) : 0;
      for (std::size_t l = 0; l < nl; ++l) {
        const std::size_t t = types_at[i][l];
        const std::size_t at = hist + t * levels;
        auto h = [&](int j) { return static_cast<unsigned char>(st[at + static_cast<std::size_t>(j) - 1]); };
        std::uint32_t used = 0;
        for (int j = 1; M > 0 && j <= type_limit[t]; ++j) used += h(j);
        for (int j = 0; j < uses_; ++j) {
          if (M > 0 && (j > type_limit[t] || (!free && j == type_limit[t]))) continue;
          std::uint32_t n = M == 0 ? type_size[t] : j == 0 ? type_size[t] - used : h(j);
          if (R > 0 && last == static_cast<int>(t) && (M == 0 || last_use == j)) --n;
          if (n == 0) continue;
          std::string key = st;
          if (!add_classes(key, type_class[t])) continue;
          if (M > 0 && !free) {
            if (j > 0) --key[at + static_cast<std::size_t>(j) - 1];
            ++key[at + static_cast<std::size_t>(j)];
          }
          if (R > 0) {
            key[0] = static_cast<char>(t + 1);
            key[1] = static_cast<char>(M > 0 ? (free ? j : j + 1) : 0);
            key[2] = 1;
          }
          L.child[s * per + l * uses_ + j] = intern(key);
          mult[i][s * per + l * uses_ + j] = n;
        }
      }
      // The last symbol again, when position i draws it.
      if (R > 0 && last >= 0 && static_cast<unsigned char>(st[2]) < R &&
          (M == 0 || free || last_use < type_limit[static_cast<std::size_t>(last)])) {
        const auto t = static_cast<std::size_t>(last);
        if (std::find(types_at[i].begin(), types_at[i].end(), t) == types_at[i].end()) continue;
        std::string key = st;
        if (!add_classes(key, type_class[t])) continue;
        if (M > 0 && !free) {
          const std::size_t at = hist + t * levels;
          if (last_use > 0) --key[at + static_cast<std::size_t>(last_use) - 1];
          ++key[at + static_cast<std::size_t>(last_use)];
          key[1] = static_cast<char>(last_use + 1);
        }
        ++key[2];
        L.same[s] = intern(key);
      }
    }
    // Each state of the next layer takes at least one entry there.
    if (table + next.size() > max_table) {
      why_uncounted_ = "the count's table would pass " + std::to_string(max_table) + " entries";
      return false;
    }
    states = std::move(next);
  }
  // Completions, from the end back.
  layer& end = layers_[P];
  end.count.assign(states.size(), 0);
  for (std::size_t s = 0; s < states.size(); ++s) {
    bool ok = true;
    for (std::size_t k = 0; k < C; ++k)
      ok = ok && static_cast<unsigned char>(states[s][head + k]) >= c_.classes[k].least;
    end.count[s] = ok ? 1 : 0;
  }
  bool over = false;
  for (std::size_t i = P; i-- > 0;) {
    layer& L = layers_[i];
    const std::vector<row128>& below = layers_[i + 1].count;
    const std::size_t n = L.same.size();
    const std::size_t per = n == 0 ? 0 : L.child.size() / n;
    L.count.assign(n, 0);
    for (std::size_t s = 0; s < n; ++s) {
      row128 sum = L.same[s] == kNone ? 0 : below[L.same[s]];
      for (std::size_t e = s * per; e < (s + 1) * per; ++e) {
        if (L.child[e] != kNone) sum = mul_add(below[L.child[e]], mult[i][e], sum, &over);
      }
      L.count[s] = sum;
    }
  }
  if (over) {
    why_uncounted_ = "the filtered rows are more than 2^128 - 1";
    return false;
  }
  // A child with no completions is as good as none: the walks then test one
  // word per choice instead of reading a count from a table too large to stay cached.
  for (std::size_t i = 0; i < P; ++i) {
    const std::vector<row128>& below = layers_[i + 1].count;
    for (std::uint32_t& e : layers_[i].child) {
      if (e != kNone && below[e] == 0) e = kNone;
    }
    for (std::uint32_t& e : layers_[i].same) {
      if (e != kNone && below[e] == 0) e = kNone;
    }
  }
  count_ = layers_[0].count[0];
  counted_ = true;
  return true;
}

std::uint32_t constrained_rows::child_of(const cursor& c, std::size_t i, unsigned short q) const {
  const layer& L = layers_[i];
  const std::uint32_t s = c.sid_[i];
  const unsigned short x = sets_[i][q];
  if (c_.max_run > 0 && i > 0 && x == sets_[i - 1][c.q_[i - 1]]) return L.same[s];
  const int j = c_.max_repeat > 0 ? c.use_[x] : 0;
  if (c_.max_repeat > 0 && !free_[i] && j >= limit_[x]) return kNone;
  return L.child[s * L.per + static_cast<std::size_t>(local_[i][q]) * static_cast<std::size_t>(uses_) +
                 static_cast<std::size_t>(j)];
}

bool constrained_rows::fits_choice(const cursor& c, std::size_t i, unsigned short q) const {
  if (counted_) {
    const std::uint32_t child = child_of(c, i, q);
    return child != kNone && layers_[i + 1].count[child] != 0;
  }
  const unsigned short x = sets_[i][q];
  if (c_.max_repeat > 0 && !free_[i] && c.use_[x] >= limit_[x]) return false;
  if (c_.max_run > 0) {
    const int run = i > 0 && x == sets_[i - 1][c.q_[i - 1]] ? c.run_[i - 1] + 1 : 1;
    if (run > c_.max_run) return false;
  }
  const std::size_t C = c_.classes.size();
  const auto left = static_cast<int>(sets_.size() - 1 - i);
  for (std::size_t k = 0; k < C; ++k) {
    const int v = (i > 0 ? c.cls_[(i - 1) * C + k] : 0) + static_cast<int>(sym_class_[x] >> k & 1U);
    const row_constraint::bound& b = c_.classes[k];
    if ((b.most >= 0 && v > b.most) || v + left < b.least) return false;
  }
  return true;
}

void constrained_rows::take(cursor* c, std::size_t i, unsigned short q) const {
  place(c, i, q, counted_ ? child_of(*c, i, q) : kNone);
}

void constrained_rows::place(cursor* c, std::size_t i, unsigned short q, std::uint32_t child) const {
  const unsigned short x = sets_[i][q];
  if (counted_) c->sid_[i + 1] = child;
  c->q_[i] = q;
  if (c_.max_repeat > 0 && !free_[i]) ++c->use_[x];
  c->run_[i] = static_cast<unsigned short>(i > 0 && x == sets_[i - 1][c->q_[i - 1]] ? c->run_[i - 1] + 1 : 1);
  const std::size_t C = c_.classes.size();
  for (std::size_t k = 0; k < C; ++k) {
    c->cls_[i * C + k] = (i > 0 ? c->cls_[(i - 1) * C + k] : 0) + static_cast<int>(sym_class_[x] >> k & 1U);
  }
  if (i < c->changed_) c->changed_ = i;
}

void constrained_rows::drop(cursor* c, std::size_t i) const {
  if (c_.max_repeat > 0 && !free_[i]) --c->use_[sets_[i][c->q_[i]]];
}

bool constrained_rows::class_ends_ok(const cursor& c) const {
  // Counted: a leaf reached through nonzero completions is a row.
  if (counted_) return true;
  const std::size_t C = c_.classes.size();
  const std::size_t last = sets_.size() - 1;
  for (std::size_t k = 0; k < C; ++k) {
    if (c.cls_[last * C + k] < c_.classes[k].least) return false;
  }
  return true;
}

// From position `from` on (choices before it taken, q the first index to
// try there), the next row that passes; backtracks below `from` when needed.
bool constrained_rows::fill(cursor* c, std::size_t from, unsigned q) const {
  const std::size_t P = sets_.size();
  std::size_t i = from;
  for (;;) {
    const auto n = static_cast<unsigned>(sets_[i].size());
    std::uint32_t child = kNone;
    if (counted_) {
      // fits_choice's test, its child kept for place().
      for (; q < n; ++q) {
        child = child_of(*c, i, static_cast<unsigned short>(q));
        if (child != kNone) break;
      }
    } else {
      while (q < n && !fits_choice(*c, i, static_cast<unsigned short>(q))) ++q;
    }
    if (q < n) {
      place(c, i, static_cast<unsigned short>(q), child);
      if (i + 1 == P) {
        if (class_ends_ok(*c)) return true;
        drop(c, i);
        ++q;
        continue;
      }
      ++i;
      q = 0;
      continue;
    }
    if (i == 0) return false;
    --i;
    drop(c, i);
    q = c->q_[i] + 1U;
  }
}

void constrained_rows::reset(cursor* c) const {
  const std::size_t P = sets_.size();
  c->owner_ = id_;
  c->q_.assign(P, 0);
  c->sid_.assign(P + 1, 0);
  c->run_.assign(P, 0);
  c->cls_.assign(P * c_.classes.size(), 0);
  c->use_.assign(symbols_, 0);
  c->changed_ = 0;
}

bool constrained_rows::first(cursor* c) const {
  reset(c);
  return fill(c, 0, 0);
}

bool constrained_rows::next(cursor* c) const {
  const std::size_t last = sets_.size() - 1;
  c->changed_ = last;
  drop(c, last);
  return fill(c, last, c->q_[last] + 1U);
}

std::size_t constrained_rows::last_choices(cursor* c, unsigned short* out) const {
  const std::size_t last = sets_.size() - 1;
  const auto n = static_cast<unsigned>(sets_[last].size());
  const unsigned short held = c->q_[last];
  const std::size_t changed = c->changed_;
  drop(c, last);  // the uses before the last position
  std::size_t got = 0;
  if (counted_) {
    // fits_choice's counted test, its lookups hoisted out of the loop.
    const layer& L = layers_[last];
    const std::uint32_t s = c->sid_[last];
    const std::uint32_t* child = L.child.data() + s * L.per;
    const row128* below = layers_[last + 1].count.data();
    const bool runs = c_.max_run > 0 && last > 0;
    const int prev = runs ? sets_[last - 1][c->q_[last - 1]] : -1;
    const bool same_ok = runs && L.same[s] != kNone && below[L.same[s]] != 0;
    const bool counts = c_.max_repeat > 0 && !free_[last];
    const bool uses = c_.max_repeat > 0;
    const unsigned short* set = sets_[last].data();
    const unsigned short* loc = local_[last].data();
    const unsigned char* use = c->use_.data();
    const int* limit = limit_.data();
    const auto stride = static_cast<std::size_t>(uses_);
    if (L.per <= n) {
      // Fewer (type, use) entries than symbols: each entry's verdict once.
      c->live_.resize(L.per);
      unsigned char* live = c->live_.data();
      for (std::size_t e = 0; e < L.per; ++e) live[e] = child[e] != kNone && below[child[e]] != 0 ? 1 : 0;
      for (unsigned q = 0; q < n; ++q) {
        const unsigned short x = set[q];
        const bool ok = x == static_cast<unsigned short>(prev) && runs
                            ? same_ok
                            : live[loc[q] * stride + static_cast<std::size_t>(uses ? use[x] : 0)] != 0;
        if (ok) out[got++] = static_cast<unsigned short>(q);
      }
    } else {
      for (unsigned q = 0; q < n; ++q) {
        const unsigned short x = set[q];
        bool ok = false;
        if (x == prev) {
          ok = same_ok;
        } else {
          const int j = uses ? use[x] : 0;
          if (counts && j >= limit[x]) continue;
          const std::uint32_t e = child[loc[q] * stride + static_cast<std::size_t>(j)];
          ok = e != kNone && below[e] != 0;
        }
        if (ok) out[got++] = static_cast<unsigned short>(q);
      }
    }
  } else {
    // At the last position fits_choice is exact (classes checked with nothing left).
    for (unsigned q = 0; q < n; ++q) {
      if (fits_choice(*c, last, static_cast<unsigned short>(q))) out[got++] = static_cast<unsigned short>(q);
    }
  }
  // Back to the row held: its state, run and class counts are as they were.
  if (c_.max_repeat > 0 && !free_[last]) ++c->use_[sets_[last][held]];
  c->changed_ = changed;
  return got;
}

// A symbol the prefix did not use is judged as its type at no uses, so only
// the prefix's own symbols need a look each; when some type at no uses is
// out, most symbols may be, and the list is the better answer.
bool constrained_rows::last_left_out(const cursor& c, unsigned short* out, std::size_t* outs) const {
  if (!counted_) return false;
  const std::size_t last = sets_.size() - 1;
  const layer& L = layers_[last];
  const std::uint32_t s = c.sid_[last];
  const std::uint32_t* child = L.child.data() + s * L.per;
  const auto stride = static_cast<std::size_t>(uses_);
  for (std::size_t e = 0; e < L.per; e += stride) {
    if (child[e] == kNone) return false;
  }
  const bool runs = c_.max_run > 0 && last > 0;
  const int prev = runs ? sets_[last - 1][c.q_[last - 1]] : -1;
  const bool same_ok = runs && L.same[s] != kNone;
  const bool counts = c_.max_repeat > 0 && !free_[last];
  const bool uses = c_.max_repeat > 0;
  const unsigned short* loc = local_[last].data();
  const unsigned char* use = c.use_.data();
  // The uses before the last position: the row held counts its own last symbol.
  const unsigned short held = sets_[last][c.q_[last]];
  const int held_use = counts ? 1 : 0;
  const int* limit = limit_.data();
  const int* last_at = last_at_.data();
  std::size_t k = 0;
  for (std::size_t i = 0; i < last; ++i) {
    const unsigned short x = sets_[i][c.q_[i]];
    const int at = last_at[x];
    if (at < 0) continue;
    bool ok = false;
    if (x == prev) {
      ok = same_ok;
    } else {
      const int j = uses ? use[x] - (x == held ? held_use : 0) : 0;
      if (!(counts && j >= limit[x])) {
        const std::uint32_t e = child[loc[at] * stride + static_cast<std::size_t>(j)];
        ok = e != kNone;
      }
    }
    if (!ok && std::find(out, out + k, static_cast<unsigned short>(at)) == out + k) {
      out[k++] = static_cast<unsigned short>(at);
    }
  }
  std::sort(out, out + k);
  *outs = k;
  return true;
}

void constrained_rows::move_last(cursor* c, unsigned short q) const {
  const std::size_t last = sets_.size() - 1;
  drop(c, last);
  c->changed_ = last;
  take(c, last, q);
}

bool constrained_rows::next_prefix(cursor* c) const {
  const std::size_t last = sets_.size() - 1;
  c->changed_ = last;
  drop(c, last);
  return fill(c, last, static_cast<unsigned>(sets_[last].size()));
}

bool constrained_rows::seek(row128 k, cursor* c) const {
  if (!counted_ || k >= count_) return false;
  if (c->owner_ == id_ && c->q_.size() == sets_.size() && c->use_.size() == symbols_ &&
      c->cls_.size() == sets_.size() * c_.classes.size()) {
    // Undo the row held, cheaper than clearing every symbol's uses.
    for (std::size_t i = 0; i < sets_.size(); ++i) {
      if (c_.max_repeat > 0 && !free_[i] && c->use_[sets_[i][c->q_[i]]] > 0) --c->use_[sets_[i][c->q_[i]]];
    }
    c->sid_[0] = 0;
    c->changed_ = 0;
  } else {
    reset(c);
  }
  for (std::size_t i = 0; i < sets_.size(); ++i) {
    const std::vector<row128>& below = layers_[i + 1].count;
    const auto n = static_cast<unsigned short>(sets_[i].size());
    unsigned short q = 0;
    for (;; ++q) {
      if (q == n) return false;  // not reached: k is below the count
      const std::uint32_t child = child_of(*c, i, q);
      if (child == kNone) continue;
      if (k < below[child]) break;
      k -= below[child];
    }
    take(c, i, q);
  }
  return true;
}

bool constrained_rows::unrank(row128 k, unsigned short* idx) const {
  thread_local cursor c;
  if (!seek(k, &c)) return false;
  std::copy(c.q_.begin(), c.q_.end(), idx);
  return true;
}

bool constrained_rows::rank(const unsigned short* idx, row128* k) const {
  if (!counted_) return false;
  cursor c;
  reset(&c);
  row128 r = 0;
  for (std::size_t i = 0; i < sets_.size(); ++i) {
    if (idx[i] >= sets_[i].size()) return false;
    const std::vector<row128>& below = layers_[i + 1].count;
    for (unsigned short q = 0; q < idx[i]; ++q) {
      const std::uint32_t child = child_of(c, i, q);
      if (child != kNone) r += below[child];
    }
    if (!fits_choice(c, i, idx[i])) return false;
    take(&c, i, idx[i]);
  }
  *k = r;
  return true;
}

bool constrained_rows::admits(const unsigned short* idx) const {
  cursor c;
  reset(&c);
  for (std::size_t i = 0; i < sets_.size(); ++i) {
    if (idx[i] >= sets_[i].size() || !fits_choice(c, i, idx[i])) return false;
    take(&c, i, idx[i]);
  }
  return class_ends_ok(c);
}

}  // namespace NM_CALC
