// nmserial<T> over random small configurations of every kind (FUNC_PNM ...
// FUNC_MCNM; equal elements make the multisets), batch and block sizes: every
// batch against a brute-force listing of the product, with the caller's row
// vector shrunk, grown or scribbled on between the calls. Now and then groups
// at the edges instead, which serial_nm_begin has to list or refuse.
#include <fuzzer/FuzzedDataProvider.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "nmcalc/nmcalc.h"

namespace {

[[noreturn]] void fail(int line, const char* what) {
  std::fprintf(stderr, "serial_fuzz.cpp:%d: check failed: %s\n", line, what);
  std::abort();
}
#define CHECK(cond) ((cond) ? void(0) : fail(__LINE__, #cond))
// The brute-force listing and the row comparisons would otherwise trace more
// comparisons than the library makes, and tell the fuzzer nothing about it.
#define NO_COVERAGE __attribute__((no_sanitize("coverage")))

constexpr std::size_t kMaxRows = 2000;
constexpr int kMaxGroupSize = 6;

using Selection = std::vector<int>;

// Every m-tuple over the distinct elements in lexicographic order, kept when
// its indices are distinct (permutations, kind 0), strictly ascending
// (combinations, 1), ascending (combinations with repetition, 2), any (tuples,
// 3), take no element more often than the group holds it (distinct
// permutations of the multiset, 4) and ascend as well (its combinations, 5).
// cls gives each position's distinct element, numbered by first occurrence
// (all distinct but for kinds 4 and 5); a selection holds first positions. A
// negative m counts as 0: one empty selection.
NO_COVERAGE std::vector<Selection> brute_selections(const std::vector<int>& cls, int m, int kind) {
  std::vector<Selection> out;
  if (m <= 0) return {Selection{}};
  std::vector<int> first;
  std::vector<int> mult;
  for (std::size_t i = 0; i < cls.size(); ++i) {
    if (cls[i] == static_cast<int>(first.size())) {
      first.push_back(static_cast<int>(i));
      mult.push_back(0);
    }
    ++mult[static_cast<std::size_t>(cls[i])];
  }
  const int n = static_cast<int>(first.size());
  if (n == 0 || (m > static_cast<int>(cls.size()) && kind != 2 && kind != 3)) return out;
  Selection t(static_cast<std::size_t>(m), 0);
  std::vector<int> used(static_cast<std::size_t>(n));
  for (;;) {
    bool keep = true;
    std::fill(used.begin(), used.end(), 0);
    for (int i = 0; i < m && keep; ++i) {
      const bool ascending = i == 0 || t[i - 1] <= t[i];
      switch (kind) {
        case 0:
        case 4:
          keep = ++used[t[i]] <= mult[t[i]];
          break;
        case 1:
          keep = i == 0 || t[i - 1] < t[i];
          break;
        case 2:
          keep = ascending;
          break;
        case 5:
          keep = ascending && ++used[t[i]] <= mult[t[i]];
          break;
        default:
          break;
      }
    }
    if (keep) {
      Selection positions(t.size());
      for (int i = 0; i < m; ++i) positions[i] = first[static_cast<std::size_t>(t[i])];
      out.push_back(std::move(positions));
    }
    int p = m - 1;
    while (p >= 0 && t[p] == n - 1) t[p--] = 0;
    if (p < 0) return out;
    ++t[p];
  }
}

// Each position's distinct element, numbered by first occurrence.
template <class T>
NO_COVERAGE std::vector<int> classes_of(const std::vector<T>& elems) {
  std::vector<int> cls;
  std::vector<std::size_t> firsts;
  for (std::size_t i = 0; i < elems.size(); ++i) {
    std::size_t c = 0;
    while (c < firsts.size() && !(elems[firsts[c]] == elems[i])) ++c;
    if (c == firsts.size()) firsts.push_back(i);
    cls.push_back(static_cast<int>(c));
  }
  return cls;
}

std::string make_element(FuzzedDataProvider& fdp, std::string*) {
  // Mostly short strings (equal lengths make rows be overwritten in place),
  // sometimes ones too long for the small-string buffer.
  const std::size_t len = fdp.ConsumeIntegralInRange(0, 7) == 0 ? fdp.ConsumeIntegralInRange<std::size_t>(16, 40)
                                                                : fdp.ConsumeIntegralInRange<std::size_t>(0, 3);
  std::string s(len, 'a');
  for (char& c : s) c = static_cast<char>('a' + fdp.ConsumeIntegralInRange(0, 3));
  return s;
}
int make_element(FuzzedDataProvider& fdp, int*) { return fdp.ConsumeIntegralInRange(-3, 3); }

NO_COVERAGE bool same(const std::string& a, const std::string& b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size()) == 0;
}
NO_COVERAGE bool same(int a, int b) { return a == b; }
template <class T>
NO_COVERAGE bool same(const std::vector<T>& a, const std::vector<T>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (!same(a[i], b[i])) return false;
  }
  return true;
}

std::string scribble(const std::string& s, FuzzedDataProvider& fdp) {
  std::string out = s;
  if (out.empty() || fdp.ConsumeBool()) return out + "z";
  out[fdp.ConsumeIntegralInRange<std::size_t>(0, out.size() - 1)] = 'y';  // same length, other content
  return out;
}
int scribble(int v, FuzzedDataProvider&) { return v + 100; }

template <class T>
class Run {
 public:
  using Rows = std::vector<std::vector<T>>;

  explicit Run(FuzzedDataProvider& fdp) : fdp_(fdp) {}

  // The listing may be begun on a range and moved to others between batches;
  // single rows by number and back are checked on the way.
  void run() {
    Rows rows;
    // Begin appends behind whatever the vector holds.
    for (int i = fdp_.ConsumeIntegralInRange(0, 2); i > 0; --i) rows.push_back(random_row());

    NM_CALC::nmserial<T> s;
    if (fdp_.ConsumeBool()) {
      const Rows before = rows;
      CHECK(s.serial_nm_next(rows) == 0);  // never begun
      CHECK(!s.serial_nm_seek(0, ~0ULL));
      CHECK(same(rows, before));
    }
    configure(s);
    unsigned long long count = 0;
    CHECK(s.serial_nm_count(&count) && count == expected_.size());
    if (fdp_.ConsumeBool()) {
      s.serial_first = pick_row();
      s.serial_last = pick_end();
    }
    place(s.serial_first, s.serial_last);
    const Rows prefix = rows;
    const unsigned long long total = s.serial_nm_begin(rows);
    CHECK(total == expected_.size());
    check_setup(s);

    const std::size_t first = batch_size(left_);
    CHECK(rows.size() == prefix.size() + first);
    for (std::size_t i = 0; i < prefix.size(); ++i) CHECK(same(rows[i], prefix[i]));
    for (std::size_t i = 0; i < first; ++i) CHECK(same(rows[prefix.size() + i], expected_[pos_ + i]));
    tuple_rows_ = first;
    pos_ += first;
    left_ -= first;

    for (int step = 0; step < 400; ++step) {
      mutate(rows);
      if (fdp_.ConsumeIntegralInRange(0, 4) == 0) {
        const unsigned long long from = pick_row();
        const unsigned long long to = pick_end();
        CHECK(s.serial_nm_seek(from, to));
        CHECK(s.serial_first == from && s.serial_last == to);
        place(from, to);
        const std::size_t batch = batch_size(left_);
        wanted_ = left_ > 0 && batch > tuple_rows_ ? batch : 0;
      }
      if (fdp_.ConsumeIntegralInRange(0, 3) == 0) check_random_access(s);
      const Rows before = rows;
      const int got = s.serial_nm_next(rows);
      const std::size_t want = batch_size(left_);
      CHECK(got >= 0 && static_cast<std::size_t>(got) == want);
      std::size_t size = before.size();
      if (want > 0 && wanted_ > 0) {
        // A seek to larger batches than any before makes room for them.
        tuple_rows_ = std::max(tuple_rows_, wanted_);
        size = std::max(size, wanted_);
        wanted_ = 0;
      }
      CHECK(rows.size() == size);
      // Only the rows that exist are written; the rest keep what they held.
      for (std::size_t i = 0; i < rows.size(); ++i) {
        CHECK(same(rows[i], i < want ? expected_[pos_ + i] : before[i]));
      }
      pos_ += want;
      left_ -= want;
      if (got == 0 && !fdp_.ConsumeBool()) break;
    }
    if (left_ == 0) {
      const Rows after = rows;
      CHECK(s.serial_nm_next(rows) == 0);
      CHECK(same(rows, after));
    }
  }

 private:
  void configure(NM_CALC::nmserial<T>& s) {
    using Kind = typename NM_CALC::nmserial<T>::enum_function;
    const int groups = fdp_.ConsumeIntegralInRange(1, 4);
    std::vector<std::vector<Selection>> sel;
    std::size_t total = 1;
    for (int g = 0; g < groups; ++g) {
      const int n = fdp_.ConsumeIntegralInRange(0, kMaxGroupSize);
      // P, C, R, T, MP or MC; R and T may take more elements than the group
      // has. Equal elements are one element of MP's and MC's multiset.
      const int kind = fdp_.ConsumeIntegralInRange(0, 5);
      int m = fdp_.ConsumeIntegralInRange(0, 15) == 0
                  ? -fdp_.ConsumeIntegralInRange(1, 5)
                  : fdp_.ConsumeIntegralInRange(0, kind == 2 || kind == 3 ? n + 2 : n);
      std::vector<T> elems;
      for (int i = 0; i < n; ++i) elems.push_back(make_element(fdp_, static_cast<T*>(nullptr)));
      std::vector<int> cls(static_cast<std::size_t>(n));
      for (int i = 0; i < n; ++i) cls[static_cast<std::size_t>(i)] = i;
      if (kind >= 4) cls = classes_of(elems);
      std::vector<Selection> list = brute_selections(cls, m, kind);
      // Keep the product small enough to list by brute force.
      if (list.size() * total > kMaxRows) {
        m = 0;
        list = brute_selections(cls, m, kind);
      }
      total *= list.size();
      s.vec_groups.push_back(elems);
      s.group_m.push_back(m);
      s.group_type.push_back(static_cast<Kind>(kind));
      sel.push_back(std::move(list));
      width_ += std::max(m, 0);
    }

    switch (fdp_.ConsumeIntegralInRange(0, 5)) {
      case 0:
        s.serial_batch = fdp_.PickValueInArray({0U, 1048576U, 0x80000000U, 0xFFFFFFFFU});
        break;
      default:
        s.serial_batch = fdp_.ConsumeIntegralInRange(1U, 20U);
        break;
    }
    s.group_block = fdp_.ConsumeIntegralInRange(0, 5) == 0 ? fdp_.PickValueInArray({-2, 0, 65536})
                                                           : fdp_.ConsumeIntegralInRange(1, 8);
    batch_ = s.serial_batch;

    list_product(s.vec_groups, sel, total);
    for (const auto& list : sel) group_sizes_.push_back(list.size());
    sel_ = std::move(sel);
  }

  // The product in order: the last group runs fastest.
  NO_COVERAGE void list_product(const std::vector<std::vector<T>>& groups,
                                const std::vector<std::vector<Selection>>& sel, std::size_t total) {
    std::vector<std::size_t> digit(sel.size(), 0);
    for (std::size_t r = 0; r < total; ++r) {
      std::vector<T> row;
      for (std::size_t g = 0; g < sel.size(); ++g) {
        for (int idx : sel[g][digit[g]]) row.push_back(groups[g][static_cast<std::size_t>(idx)]);
      }
      expected_.push_back(std::move(row));
      for (std::size_t g = sel.size(); g-- > 0;) {
        if (++digit[g] < sel[g].size()) break;
        digit[g] = 0;
      }
    }
  }

  void check_setup(const NM_CALC::nmserial<T>& s) const {
    CHECK(s.serial_count == static_cast<int>(group_sizes_.size()));
    CHECK(s.serial_width == width_);
    CHECK(s.serial_total == expected_.size());
    for (std::size_t g = 0; g < group_sizes_.size(); ++g) CHECK(s.group_total[g] == group_sizes_[g]);
    CHECK(s.pos_group.size() == static_cast<std::size_t>(width_) && s.pos_index.size() == s.pos_group.size());
    std::size_t k = 0;
    for (std::size_t g = 0; g < group_sizes_.size(); ++g) {
      for (int j = 0; j < s.group_m[g]; ++j, ++k) {
        CHECK(s.pos_group[k] == static_cast<int>(g) && s.pos_index[k] == j);
      }
    }
  }

  // Rows in the next batch with `left` rows left in the range; 0 is unlimited.
  std::size_t batch_size(std::size_t left) const { return batch_ == 0 ? left : std::min<std::size_t>(batch_, left); }

  // Row numbers in, at and past the product, now and then far past it.
  unsigned long long pick_row() {
    if (fdp_.ConsumeIntegralInRange(0, 15) == 0) return ~0ULL - fdp_.ConsumeIntegralInRange(0ULL, 2ULL);
    return fdp_.ConsumeIntegralInRange<unsigned long long>(0, expected_.size() + 2);
  }
  unsigned long long pick_end() {
    if (fdp_.ConsumeIntegralInRange(0, 2) == 0) return ~0ULL;
    return fdp_.ConsumeIntegralInRange<unsigned long long>(0, expected_.size() + 3);
  }

  // The listing of rows [first, min(last, total)) from its start.
  void place(unsigned long long first, unsigned long long last) {
    const unsigned long long end = std::min<unsigned long long>(last, expected_.size());
    pos_ = first < end ? static_cast<std::size_t>(first) : 0;
    left_ = first < end ? static_cast<std::size_t>(end - first) : 0;
  }

  // A row by its number against the listing, and its number back from the
  // groups' selections; numbers past the end are refused.
  void check_random_access(const NM_CALC::nmserial<T>& s) {
    std::vector<T> row = random_row();
    const std::vector<T> old = row;
    const unsigned long long k = pick_row();
    if (k >= expected_.size()) {
      CHECK(!s.serial_nm_row(k, row));
      CHECK(same(row, old));
      return;
    }
    CHECK(s.serial_nm_row(k, row));
    CHECK(same(row, expected_[k]));
    std::vector<std::vector<unsigned short>> selections(sel_.size());
    unsigned long long rest = k;
    for (std::size_t g = sel_.size(); g-- > 0;) {
      const Selection& pick = sel_[g][rest % sel_[g].size()];
      rest /= sel_[g].size();
      selections[g].assign(pick.begin(), pick.end());
    }
    unsigned long long back = ~0ULL;
    CHECK(s.serial_nm_rank(selections, &back) && back == k);
  }

  std::vector<T> random_row() {
    std::vector<T> row(fdp_.ConsumeIntegralInRange<std::size_t>(0, 4));
    for (T& v : row) v = make_element(fdp_, static_cast<T*>(nullptr));
    return row;
  }

  // The caller's vector between calls: as it was, fewer rows than a batch
  // (the call lists the batch and writes the rows that exist), more rows, or
  // rows of another width or content.
  void mutate(Rows& rows) {
    switch (fdp_.ConsumeIntegralInRange(0, 7)) {
      case 0:
        rows.resize(rows.size() - std::min(rows.size(), fdp_.ConsumeIntegralInRange<std::size_t>(0, 5)));
        break;
      case 1:
        for (int i = fdp_.ConsumeIntegralInRange(1, 3); i > 0; --i) rows.push_back(random_row());
        break;
      case 2:
      case 3:
        for (int i = fdp_.ConsumeIntegralInRange(1, 4); i > 0 && !rows.empty(); --i) {
          std::vector<T>& row = rows[fdp_.ConsumeIntegralInRange<std::size_t>(0, rows.size() - 1)];
          if (row.empty() || fdp_.ConsumeIntegralInRange(0, 3) == 0) {
            row.resize(fdp_.ConsumeIntegralInRange<std::size_t>(0, static_cast<std::size_t>(width_) + 2));
          } else {
            T& v = row[fdp_.ConsumeIntegralInRange<std::size_t>(0, row.size() - 1)];
            v = scribble(v, fdp_);
          }
        }
        break;
      default:
        break;
    }
  }

  FuzzedDataProvider& fdp_;
  std::vector<std::vector<T>> expected_;
  std::vector<std::vector<Selection>> sel_;  // per group, its selections in order
  std::size_t pos_ = 0;                      // product row of the next batch
  std::size_t left_ = 0;                     // rows left in the range
  std::size_t tuple_rows_ = 0;               // the largest batch so far
  std::size_t wanted_ = 0;                   // the batch a seek made room for
  std::vector<std::size_t> group_sizes_;
  unsigned int batch_ = 0;
  int width_ = 0;
};

// Groups at and past the edges: more than 65536 elements, counts of every
// kind around 2^64, a multiset holding one element 65536 times, products
// around 2^64. What serial_nm_begin must do is worked
// out here with 128-bit arithmetic: list the configuration with the exact
// total, or abort with the check's diagnostic. An abort is awaited in a child.
class Edges {
 public:
  explicit Edges(FuzzedDataProvider& fdp) : fdp_(fdp) {}

  void run() {
    const int groups = fdp_.ConsumeIntegralInRange(1, 4);
    for (int g = 0; g < groups; ++g) draw_group();
    const char* refusal = predicted_refusal();
    if (refusal != nullptr) {
      expect_abort(refusal);
      return;
    }
    NM_CALC::nmserial<int> s;
    configure(s);
    std::vector<std::vector<int>> rows;
    CHECK(s.serial_nm_begin(rows) == static_cast<unsigned long long>(product_));
    const unsigned long long batch = s.serial_batch;
    const unsigned long long total = static_cast<unsigned long long>(product_);
    CHECK(rows.size() == std::min(batch, total));
    // Every group's first selection: elements 0, 1, ..., m-1, element 0 m
    // times for R and T, and a multiset's one element (7) m times.
    std::vector<int> first;
    for (const Drawn& g : drawn_) {
      for (int j = 0; j < g.m; ++j) first.push_back(g.equal ? 7 : g.kind == 2 || g.kind == 3 ? 0 : j);
    }
    CHECK(same(rows[0], first));
    const int next = s.serial_nm_next(rows);
    CHECK(static_cast<unsigned long long>(next) == std::min(batch, total - rows.size()));
  }

 private:
  struct Drawn {
    int n;
    int m;
    int kind;    // P, C, R, T, MP, MC
    bool equal;  // MP and MC: all n elements equal, else all distinct
  };
  using Wide = unsigned __int128;
  static constexpr Wide kLimit = static_cast<Wide>(1) << 64;

  void draw_group() {
    Drawn g{};
    switch (fdp_.ConsumeIntegralInRange(0, 4)) {
      case 0:  // at and past the largest group
        g.n = 65536 + fdp_.ConsumeIntegralInRange(-1, 2);
        g.m = fdp_.ConsumeIntegralInRange(0, 3);
        break;
      case 1:  // counts around 2^64
        g.n = fdp_.ConsumeIntegralInRange(19, 72);
        g.m = fdp_.ConsumeIntegralInRange(0, g.n);
        break;
      case 4:  // R and T: small n, rows long enough for 2^64
        g.n = fdp_.ConsumeIntegralInRange(1, 40);
        g.m = fdp_.ConsumeIntegralInRange(0, 70);
        break;
      case 2:  // nearly all of the largest group
        g.n = 65536 - fdp_.ConsumeIntegralInRange(0, 2);
        g.m = g.n - fdp_.ConsumeIntegralInRange(0, 4);
        break;
      default:
        g.n = fdp_.ConsumeIntegralInRange(0, 6);
        g.m = fdp_.ConsumeIntegralInRange(0, g.n);
        break;
    }
    g.kind = fdp_.ConsumeIntegralInRange(0, 5);
    // Only R and T take more than the group has: the others get m <= n here,
    // so that the predicted refusal is one of those checked below.
    if (g.kind != 2 && g.kind != 3) g.m = std::min(g.m, g.n);
    // nmserial tells a multiset's elements apart with == alone, n * distinct
    // comparisons: large ones here hold one element.
    g.equal = g.kind >= 4 && (g.n > 2048 || fdp_.ConsumeBool());
    drawn_.push_back(g);
  }

  // C(n, k), or kLimit when it is 2^64 or more.
  NO_COVERAGE static Wide binomial(long long n, long long k) {
    // C(n, i + 1) = C(n, i) (n - i) / (i + 1), rising up to i = min(k, n - k).
    Wide c = 1;
    k = std::min(k, n - k);
    for (long long i = 0; i < k && c < kLimit; ++i) c = c * static_cast<Wide>(n - i) / static_cast<Wide>(i + 1);
    return std::min(c, kLimit);
  }

  // The exact count, or kLimit when it is 2^64 or more. A multiset of one
  // element lists it m times, once; one of distinct elements is P or C.
  NO_COVERAGE static Wide count(const Drawn& g) {
    Wide c = 1;
    switch (g.kind) {
      case 0:
      case 4:
        if (g.equal) return 1;
        for (int i = 0; i < g.m && c < kLimit; ++i) c *= static_cast<Wide>(g.n - i);
        return std::min(c, kLimit);
      case 2:
        return g.n == 0 ? (g.m == 0 ? 1 : 0) : binomial(static_cast<long long>(g.n) + g.m - 1, g.m);
      case 3:
        for (int i = 0; i < g.m && c < kLimit; ++i) c *= static_cast<Wide>(g.n);
        return std::min(c, kLimit);
      default:
        return g.equal ? 1 : binomial(g.n, g.m);
    }
  }

  // The first check to fail, in the order serial_nm_begin runs them; null when all pass.
  const char* predicted_refusal() {
    product_ = 1;
    for (const Drawn& g : drawn_) {
      if (g.n > 65536) return "vec_groups[g].size() <= 65536";
      if (count(g) >= kLimit) return "selections_fit_64_bits(group_type[g], n, m)";
      product_ = std::min(product_ * count(g), kLimit);
    }
    return product_ >= kLimit ? "rows_fit_64_bits(group_total)" : nullptr;
  }

  void configure(NM_CALC::nmserial<int>& s) {
    using Kind = NM_CALC::nmserial<int>::enum_function;
    for (const Drawn& g : drawn_) {
      std::vector<int> elems(static_cast<std::size_t>(g.n));
      for (int i = 0; i < g.n; ++i) elems[static_cast<std::size_t>(i)] = g.equal ? 7 : i;
      s.vec_groups.push_back(std::move(elems));
      s.group_m.push_back(g.m);
      s.group_type.push_back(static_cast<Kind>(g.kind));
    }
    s.serial_batch = fdp_.ConsumeIntegralInRange(1U, 4U);
    s.group_block = fdp_.ConsumeIntegralInRange(1, 8);
  }

  void expect_abort(const char* condition) {
    int out[2];
    CHECK(pipe(out) == 0);
    const pid_t pid = fork();
    CHECK(pid >= 0);
    if (pid == 0) {
      // The fuzzer's own handler would report the abort as a crash.
      std::signal(SIGABRT, SIG_DFL);
      dup2(out[1], 2);
      close(out[0]);
      NM_CALC::nmserial<int> s;
      configure(s);
      std::vector<std::vector<int>> rows;
      s.serial_nm_begin(rows);
      _exit(0);
    }
    close(out[1]);
    std::string said;
    char buf[512];
    for (ssize_t got; (got = read(out[0], buf, sizeof buf)) != 0;) {
      if (got < 0) {
        CHECK(errno == EINTR);
        continue;
      }
      said.append(buf, static_cast<std::size_t>(got));
    }
    close(out[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) CHECK(errno == EINTR);
    if (!(WIFSIGNALED(status) && WTERMSIG(status) == SIGABRT)) std::fprintf(stderr, "child said: %s\n", said.c_str());
    CHECK(WIFSIGNALED(status) && WTERMSIG(status) == SIGABRT);
    CHECK(said.find(std::string("Assertion `") + condition + "' failed") != std::string::npos);
  }

  FuzzedDataProvider& fdp_;
  std::vector<Drawn> drawn_;
  Wide product_ = 1;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider fdp(data, size);
  const int pick = fdp.ConsumeIntegralInRange(0, 15);
  if (pick == 0) {
    Edges(fdp).run();
  } else if (pick <= 4) {
    Run<int>(fdp).run();
  } else {
    Run<std::string>(fdp).run();
  }
  return 0;
}
