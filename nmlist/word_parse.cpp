#include "word_parse.h"

#include <algorithm>
#include <cstdint>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

namespace nmlist {

namespace {

using NM_CALC::internal::index_t;

// A group's units by text: equal texts are one class, its units ascending.
struct text_class {
  std::size_t bytes = 0;
  std::vector<std::size_t> units;
};

struct group_texts {
  const group_model* model = nullptr;
  std::vector<text_class> classes;
  std::unordered_map<std::string_view, std::size_t> by_text;
  std::vector<std::size_t> lengths;  // the texts' lengths, each once, ascending
  // The classes whose text starts at byte offset lo + i of the word, once looked up.
  std::size_t lo = 0;
  std::vector<std::vector<std::size_t>> at;
  std::vector<char> looked;
};

class parser {
 public:
  parser(const std::vector<NM_CALC::text_group>& groups, const std::vector<group_model>& models, const std::string& sep,
         const std::string& word)
      : sep_(sep), word_(word) {
    const std::size_t len = word.size();
    texts_.resize(groups.size());
    used_.resize(groups.size());
    for (std::size_t g = 0; g < groups.size(); ++g) {
      group_texts& t = texts_[g];
      t.model = &models[g];
      for (std::size_t u = 0; u < t.model->units.size(); ++u) {
        const std::string& text = groups[g].elements[t.model->units[u].text];
        const auto hit = t.by_text.emplace(std::string_view(text), t.classes.size());
        if (hit.second) {
          t.classes.push_back({text.size(), {}});
          t.lengths.push_back(text.size());
        }
        t.classes[hit.first->second].units.push_back(u);
      }
      std::sort(t.lengths.begin(), t.lengths.end());
      t.lengths.erase(std::unique(t.lengths.begin(), t.lengths.end()), t.lengths.end());
      used_[g].assign(t.classes.size(), 0);
      first_.push_back(group_of_.size());
      for (int i = 0; i < t.model->m; ++i) group_of_.push_back(g);
    }
    const std::size_t w = group_of_.size();
    chosen_.assign(w, 0);
    chosen_class_.assign(w, 0);
    runs_.assign(w, 0);
    // The fewest and most bytes that positions j ... on take.
    least_.assign(w + 1, 0);
    most_.assign(w + 1, 0);
    for (std::size_t j = w; j-- > 0;) {
      const std::vector<std::size_t>& l = texts_[group_of_[j]].lengths;
      const std::size_t s = j > 0 ? sep.size() : 0;
      least_[j] = least_[j + 1] + s + (l.empty() ? 0 : l.front());
      most_[j] = l.empty() ? 0 : most_[j + 1] + s + l.back();
    }
    // A group's texts start within its span of the word only.
    for (std::size_t g = 0; g < groups.size(); ++g) {
      group_texts& t = texts_[g];
      t.lo = least_[0] - least_[first_[g]];
      const std::size_t after = first_[g] + static_cast<std::size_t>(t.model->m);
      const std::size_t hi = len - std::min(len, least_[after]);
      if (t.lo > hi) continue;
      t.at.resize(hi - t.lo + 1);
      t.looked.assign(hi - t.lo + 1, 0);
    }
    build_ends();
  }

  std::size_t positions() const { return group_of_.size(); }

  bool run(std::vector<index_t>* row) {
    if (group_of_.empty() ? !word_.empty() : !search(0, 0)) return false;
    row->clear();
    for (std::size_t j = 0; j < group_of_.size(); ++j) {
      row->push_back(texts_[group_of_[j]].model->units[chosen_[j]].row);
    }
    return true;
  }

 private:
  bool in_bounds(std::size_t j, std::size_t p) const {
    const std::size_t left = word_.size() - p;
    return left >= least_[j] && left <= most_[j];
  }

  // Where position j's text starts from offset p, or npos when the separator is not there.
  std::size_t text_start(std::size_t j, std::size_t p) const {
    if (j == 0 || sep_.empty()) return p;
    return word_.compare(p, sep_.size(), sep_) == 0 ? p + sep_.size() : npos;
  }

  const std::vector<std::size_t>& matches(std::size_t g, std::size_t p) {
    static const std::vector<std::size_t> kNone;
    group_texts& t = texts_[g];
    if (p < t.lo || p - t.lo >= t.at.size()) return kNone;
    const std::size_t i = p - t.lo;
    if (t.looked[i] == 0) {
      t.looked[i] = 1;
      const std::string_view w(word_);
      for (const std::size_t l : t.lengths) {
        if (l > w.size() - p) break;
        const auto hit = t.by_text.find(w.substr(p, l));
        if (hit != t.by_text.end()) t.at[i].push_back(hit->second);
      }
    }
    return t.at[i];
  }

  // Per group, for each byte offset p of its span and each r up to its m:
  // whether r more of its texts (each after a separator), and then the later
  // groups, can read word[p ...] at all, copies and order aside. One bit set
  // per offset, built from the word's end back; none when it would be large.
  struct ends {
    std::size_t lo = 0;  // the span's first offset
    std::size_t hi = 0;  // and last
    std::size_t words = 0;
    std::vector<std::uint64_t> bits;
    bool test(std::size_t p, std::size_t r) const {
      return p >= lo && p <= hi && ((bits[(p - lo) * words + r / 64] >> (r % 64)) & 1) != 0;
    }
  };

  void build_ends() {
    constexpr std::size_t kMostWords = std::size_t{1} << 23;  // 64 MiB
    const std::size_t len = word_.size();
    std::size_t size = 0;
    std::vector<ends> e(texts_.size());
    for (std::size_t g = 0; g < texts_.size(); ++g) {
      const std::size_t j = first_[g];
      const std::size_t after = j + static_cast<std::size_t>(texts_[g].model->m);
      e[g].lo = least_[0] - least_[j];
      e[g].hi = len - std::min(len, least_[after]);
      e[g].words = static_cast<std::size_t>(texts_[g].model->m) / 64 + 1;
      if (e[g].lo > e[g].hi) return;  // no row is this long: in_bounds says so
      size += (e[g].hi - e[g].lo + 1) * e[g].words;
      if (size > kMostWords) return;
    }
    for (std::size_t g = texts_.size(); g-- > 0;) {
      ends& t = e[g];
      t.bits.assign((t.hi - t.lo + 1) * t.words, 0);
      for (std::size_t p = t.hi + 1; p-- > t.lo;) {
        std::uint64_t* here = &t.bits[(p - t.lo) * t.words];
        if (g + 1 == texts_.size() ? p == len : e[g + 1].test(p, static_cast<std::size_t>(texts_[g + 1].model->m))) {
          here[0] |= 1;
        }
        if (p + sep_.size() > len || word_.compare(p, sep_.size(), sep_) != 0) continue;
        for (const std::size_t c : matches(g, p + sep_.size())) {
          const std::size_t q = p + sep_.size() + texts_[g].classes[c].bytes;
          if (q > t.hi) continue;
          const std::uint64_t* there = &t.bits[(q - t.lo) * t.words];
          std::uint64_t carry = 0;
          for (std::size_t w = 0; w < t.words; ++w) {
            here[w] |= (there[w] << 1) | carry;
            carry = there[w] >> 63;
          }
        }
      }
    }
    ends_ = std::move(e);
  }

  // Whether position j on can read word[p ...] (true when no table was built).
  bool can_end(std::size_t j, std::size_t p) const {
    if (ends_.empty() || j == 0) return true;
    const std::size_t g = group_of_[j];
    return ends_[g].test(p, first_[g] + static_cast<std::size_t>(texts_[g].model->m) - j);
  }

  // P and MP: where the search stands and the copies taken of each text so
  // far in this group, as the taken texts sorted or the count of each text,
  // whichever is shorter (the same for every state at one position).
  std::string taken_key(std::size_t g, std::size_t j, std::uint64_t spot) const {
    std::string key(reinterpret_cast<const char*>(&spot), sizeof spot);
    const std::size_t i = j - first_[g];
    if (i < used_[g].size()) {
      std::vector<std::uint32_t> taken(chosen_class_.begin() + static_cast<long>(first_[g]),
                                       chosen_class_.begin() + static_cast<long>(j));
      std::sort(taken.begin(), taken.end());
      key.append(reinterpret_cast<const char*>(taken.data()), taken.size() * sizeof(std::uint32_t));
    } else {
      key.append(reinterpret_cast<const char*>(used_[g].data()), used_[g].size() * sizeof(int));
    }
    return key;
  }

  // One position of the search: the texts it may take next, in listing order.
  struct frame {
    std::size_t j = 0;
    std::size_t at = 0;  // where its text starts
    std::uint64_t spot = 0;
    std::pair<std::size_t, int> state;
    std::vector<std::pair<std::size_t, std::size_t>> next;  // (unit, class)
    std::size_t tried = 0;
  };
  enum class opened { failed, done, pushed };

  // Position j at byte p: failed (known or seen to fail), done (every
  // position read, the word used up) or pushed onto the search's stack.
  opened open(std::size_t j, std::size_t p, std::vector<frame>* stack) {
    if (j == group_of_.size()) return p == word_.size() ? opened::done : opened::failed;
    if (!in_bounds(j, p) || !can_end(j, p)) return opened::failed;
    const std::size_t at = text_start(j, p);
    if (at == npos) return opened::failed;
    const std::size_t g = group_of_[j];
    const group_texts& t = texts_[g];
    const group_model& model = *t.model;
    const bool fresh = j == first_[g];
    const std::uint64_t spot = static_cast<std::uint64_t>(j) * (word_.size() + 1) + p;
    // Sorted kinds: the state is the last unit and its copies so far (0, 0 at
    // the group's start); a state at or past one that failed fails too.
    const std::pair<std::size_t, int> state = fresh || !model.ascending
                                                  ? std::make_pair(std::size_t{0}, 0)
                                                  : std::make_pair(chosen_[j - 1] + 1, runs_[j - 1]);
    if (model.ascending) {
      const auto hit = failed_from_.find(spot);
      if (hit != failed_from_.end() && state >= hit->second) return opened::failed;
    } else if (model.unlimited) {
      if (failed_.count(std::string(reinterpret_cast<const char*>(&spot), sizeof spot)) != 0) return opened::failed;
    } else {
      if (failed_.count(taken_key(g, j, spot)) != 0) return opened::failed;
    }
    frame f;
    f.j = j;
    f.at = at;
    f.spot = spot;
    f.state = state;
    // Each matching text's first unit this state may take next.
    for (const std::size_t c : matches(g, at)) {
      const std::vector<std::size_t>& units = t.classes[c].units;
      if (model.ascending) {
        auto it = units.begin();
        if (!fresh) {
          const std::size_t last = chosen_[j - 1];
          it = std::lower_bound(units.begin(), units.end(), last);
          if (it != units.end() && *it == last && runs_[j - 1] >= model.units[last].copies) ++it;
        }
        if (it != units.end()) f.next.emplace_back(*it, c);
      } else if (model.unlimited) {
        f.next.emplace_back(units.front(), c);
      } else if (model.layer.ops().multiset) {
        if (used_[g][c] < model.units[units.front()].copies) f.next.emplace_back(units.front(), c);
      } else if (static_cast<std::size_t>(used_[g][c]) < units.size()) {
        f.next.emplace_back(units[static_cast<std::size_t>(used_[g][c])], c);
      }
    }
    std::sort(f.next.begin(), f.next.end());
    stack->push_back(std::move(f));
    return opened::pushed;
  }

  // Remembers that position f.j failed in its state.
  void record_failure(const frame& f) {
    const std::size_t g = group_of_[f.j];
    const group_model& model = *texts_[g].model;
    if (model.ascending) {
      const auto hit = failed_from_.find(f.spot);
      if (hit == failed_from_.end() || f.state < hit->second) failed_from_[f.spot] = f.state;
    } else if (model.unlimited) {
      failed_.insert(std::string(reinterpret_cast<const char*>(&f.spot), sizeof f.spot));
    } else {
      failed_.insert(taken_key(g, f.j, f.spot));
    }
  }

  // Depth first, one frame per position on a stack of its own: rows of
  // 65536 positions go as deep as that, past any thread's stack.
  bool search(std::size_t j0, std::size_t p0) {
    std::vector<frame> stack;
    const opened first = open(j0, p0, &stack);
    if (first != opened::pushed) return first == opened::done;
    while (!stack.empty()) {
      frame& f = stack.back();
      const std::size_t g = group_of_[f.j];
      if (f.tried > 0) --used_[g][f.next[f.tried - 1].second];
      if (f.tried == f.next.size()) {
        record_failure(f);
        stack.pop_back();
        continue;
      }
      const auto [unit, c] = f.next[f.tried++];
      const std::size_t j = f.j;
      const bool fresh = j == first_[g];
      chosen_[j] = unit;
      chosen_class_[j] = static_cast<std::uint32_t>(c);
      runs_[j] = !fresh && chosen_[j - 1] == unit ? runs_[j - 1] + 1 : 1;
      ++used_[g][c];
      // f may move when the stack grows.
      if (open(j + 1, f.at + texts_[g].classes[c].bytes, &stack) == opened::done) {
        for (const frame& open_frame : stack)
          --used_[group_of_[open_frame.j]][open_frame.next[open_frame.tried - 1].second];
        return true;
      }
    }
    return false;
  }

  static constexpr std::size_t npos = ~std::size_t{0};
  const std::string& sep_;
  const std::string& word_;
  std::vector<group_texts> texts_;
  std::vector<std::vector<int>> used_;  // per group, copies taken of each class
  std::vector<std::size_t> group_of_;   // per position
  std::vector<std::size_t> first_;      // per group, its first position
  std::vector<std::size_t> chosen_;     // per position, the unit taken
  std::vector<std::uint32_t> chosen_class_;
  std::vector<int> runs_;  // per position, copies of its unit taken up to it (sorted kinds)
  std::vector<std::size_t> least_;
  std::vector<std::size_t> most_;
  std::vector<ends> ends_;
  std::unordered_map<std::uint64_t, std::pair<std::size_t, int>> failed_from_;
  std::unordered_set<std::string> failed_;
};

// Products with set partitions (S, model.whole): the word is cut at each S
// group's text, which the S search reads block by block, and the runs of
// other groups between go to the parser above. Every reading is collected
// (up to a bound) and the one of the smallest row number kept.
class block_reader {
 public:
  block_reader(const std::vector<NM_CALC::text_group>& groups, const std::vector<group_model>& models,
               const std::string& sep, const std::string& word)
      : groups_(groups), models_(models), sep_(sep), word_(word) {}

  bool run(std::vector<index_t>* row) {
    std::vector<index_t> got;
    read_from(0, 0, false, &got);
    if (!found_) return false;
    *row = best_row_;
    return found_;
  }

 private:
  static constexpr std::size_t kMostSteps = std::size_t{1} << 22;

  bool at(std::size_t p, const std::string& text) const { return word_.compare(p, text.size(), text) == 0; }

  // Groups g on from byte p; started: some text stands before p.
  void read_from(std::size_t g, std::size_t p, bool started, std::vector<index_t>* row) {
    if (++steps_ > kMostSteps) return;
    if (g == groups_.size()) {
      if (p == word_.size()) keep(*row);
      return;
    }
    if (models_[g].whole) {
      const int width = models_[g].layer.layer().width;
      if (width == 0) {
        read_from(g + 1, p, started, row);
        return;
      }
      if (started && !at(p, sep_)) return;
      const std::size_t from = started ? p + sep_.size() : p;
      std::vector<index_t> sel(static_cast<std::size_t>(width), 0);
      std::vector<char> used(static_cast<std::size_t>(width), 0);
      const std::size_t mark = row->size();
      read_block_start(g, from, 0, 0, &sel, &used, [&](std::size_t end) {
        row->resize(mark);
        row->insert(row->end(), sel.begin(), sel.end());
        read_from(g + 1, end, true, row);
      });
      row->resize(mark);
      return;
    }
    std::size_t j = g;
    int positions = 0;
    while (j < groups_.size() && !models_[j].whole) positions += models_[j++].m;
    const std::vector<NM_CALC::text_group> sub_groups(groups_.begin() + static_cast<long>(g),
                                                      groups_.begin() + static_cast<long>(j));
    const std::vector<group_model> sub_models(models_.begin() + static_cast<long>(g),
                                              models_.begin() + static_cast<long>(j));
    if (positions == 0) {
      std::vector<index_t> none;
      parser empty(sub_groups, sub_models, sep_, std::string());
      if (empty.run(&none)) read_on(j, p, started, none, row);
      return;
    }
    if (started && !at(p, sep_)) return;
    const std::size_t from = started ? p + sep_.size() : p;
    for (std::size_t q = from; q <= word_.size(); ++q) {
      if (j == groups_.size() && q != word_.size()) continue;
      std::vector<index_t> part;
      parser run(sub_groups, sub_models, sep_, word_.substr(from, q - from));
      if (run.run(&part)) read_on(j, q, true, part, row);
      if (steps_ > kMostSteps) return;
    }
  }

  void read_on(std::size_t j, std::size_t q, bool started, const std::vector<index_t>& part,
               std::vector<index_t>* row) {
    const std::size_t mark = row->size();
    row->insert(row->end(), part.begin(), part.end());
    read_from(j, q, started, row);
    row->resize(mark);
  }

  // A new block opens with the first element not yet placed.
  template <class Done>
  void read_block_start(std::size_t g, std::size_t p, int block, int placed, std::vector<index_t>* sel,
                        std::vector<char>* used, const Done& done) {
    const std::size_t n = used->size();
    std::size_t x = 0;
    while (x < n && (*used)[x] != 0) ++x;
    place(g, p, block, placed, x, sel, used, done);
  }

  template <class Done>
  void place(std::size_t g, std::size_t p, int block, int placed, std::size_t x, std::vector<index_t>* sel,
             std::vector<char>* used, const Done& done) {
    if (++steps_ > kMostSteps) return;
    const std::string& text = groups_[g].elements[x];
    if (!at(p, text)) return;
    (*used)[x] = 1;
    (*sel)[x] = static_cast<index_t>(block);
    const std::size_t end = p + text.size();
    const std::size_t n = used->size();
    const int blocks = models_[g].layer.m();
    if (static_cast<std::size_t>(placed) + 1 == n) {
      if (block + 1 == blocks) done(end);
    } else {
      // The same block goes on with a later element after a separator...
      if (at(end, sep_)) {
        for (std::size_t y = x + 1; y < n; ++y) {
          if ((*used)[y] == 0) place(g, end + sep_.size(), block, placed + 1, y, sel, used, done);
        }
      }
      // ...or the next block opens after the block separator.
      const std::string between = sep_ + groups_[g].block_separator + sep_;
      if (block + 1 < blocks && at(end, between)) {
        read_block_start(g, end + between.size(), block + 1, placed + 1, sel, used, done);
      }
    }
    (*used)[x] = 0;
  }

  // A full reading: kept when its row comes first.
  void keep(const std::vector<index_t>& row) {
    std::vector<NM_CALC::internal::selection_number> numbers;
    const index_t* entries = row.data();
    for (const group_model& g : models_) {
      NM_CALC::internal::selection_number r = 0;
      if (!g.layer.rank(entries, &r)) return;
      numbers.push_back(r);
      entries += g.layer.layer().width;
    }
    if (!found_ || numbers < best_) {
      best_ = numbers;
      best_row_ = row;
      found_ = true;
    }
  }

  const std::vector<NM_CALC::text_group>& groups_;
  const std::vector<group_model>& models_;
  const std::string& sep_;
  const std::string& word_;
  std::size_t steps_ = 0;
  bool found_ = false;
  std::vector<NM_CALC::internal::selection_number> best_;
  std::vector<index_t> best_row_;
};

}  // namespace

namespace {

// Groups of several sizes: every choice of one size per such group, each read
// as fixed groups, the first row of them kept. A size-0 selection of a group
// that has wider ones is empty text between its separators: one position of
// one empty element, padded away again.
bool parse_ranged(const std::vector<NM_CALC::text_group>& groups, const std::vector<group_model>& models,
                  const std::string& separator, const std::string& word, std::vector<index_t>* row) {
  // No selection takes more elements than the word has separators, plus one.
  std::size_t fields = word.size() + 1;
  if (!separator.empty()) {
    fields = 1;
    for (std::size_t at = word.find(separator); at != std::string::npos;
         at = word.find(separator, at + separator.size())) {
      ++fields;
    }
  }
  std::vector<int> size(groups.size());
  std::vector<int> top(groups.size());
  for (std::size_t g = 0; g < groups.size(); ++g) {
    size[g] = groups[g].m;
    top[g] = groups[g].m_max < 0 ? groups[g].m : std::min({groups[g].m_max, models[g].m, static_cast<int>(fields)});
    if (size[g] > top[g]) return false;
  }
  bool found = false;
  std::vector<NM_CALC::internal::selection_number> best;
  for (;;) {
    std::vector<NM_CALC::text_group> fixed = groups;
    std::vector<group_model> fixed_models(groups.size());
    bool ok = true;
    for (std::size_t g = 0; g < groups.size() && ok; ++g) {
      NM_CALC::text_group& f = fixed[g];
      f.m_max = -1;
      f.m = size[g];
      if (size[g] == 0 && models[g].m > 0) f = NM_CALC::text_group{true, 1, {std::string()}, "T"};
      std::string unused;
      ok = model_of(f, &fixed_models[g], &unused) && fixed_models[g].layer.count() > 0;
    }
    std::vector<index_t> got;
    if (ok && parser(fixed, fixed_models, separator, word).run(&got)) {
      std::vector<index_t> padded;
      std::vector<NM_CALC::internal::selection_number> numbers;
      const index_t* at = got.data();
      for (std::size_t g = 0; g < groups.size(); ++g) {
        const auto here = static_cast<std::size_t>(size[g]);
        padded.insert(padded.end(), at, at + here);
        padded.resize(padded.size() + static_cast<std::size_t>(models[g].m) - here, NM_CALC::kNoElement);
        at += fixed_models[g].m;
        numbers.emplace_back();
        if (!models[g].layer.rank(padded.data() + padded.size() - static_cast<std::size_t>(models[g].m),
                                  &numbers.back())) {
          numbers.back() = ~NM_CALC::internal::selection_number{0};
        }
      }
      if (!found || numbers < best) {
        best = numbers;
        *row = padded;
        found = true;
      }
    }
    std::size_t g = groups.size();
    while (g-- > 0 && size[g] == top[g]) size[g] = groups[g].m;
    if (g == ~std::size_t{0}) return found;
    ++size[g];
  }
}

}  // namespace

bool parse_word(const std::vector<NM_CALC::text_group>& groups, const std::vector<group_model>& models,
                const std::string& separator, const std::string& word, std::vector<index_t>* row) {
  for (const NM_CALC::text_group& g : groups) {
    if (g.m_max >= 0) return parse_ranged(groups, models, separator, word, row);
  }
  for (const group_model& g : models) {
    if (g.whole) return block_reader(groups, models, separator, word).run(row);
  }
  parser p(groups, models, separator, word);
  return p.run(row);
}

}  // namespace nmlist
