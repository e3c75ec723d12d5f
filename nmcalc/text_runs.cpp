/*
 * Turns listing lines into byte-table lookups, so that many rows are written with hardly any work
 * per element. A planner lays out a template in which each byte of a run of rows is replaced by
 * its position in a small table. The same template then serves every later run, since only the
 * table changes. plan_tail_runs fixes the leading positions of a selection per run, and
 * fill_run_table must rebuild its table whenever they move; plan_whole_run covers a segment held
 * whole, with the prefix in the table too. put_run_rows writes a range of rows from a plan and its
 * filled table, by AVX2 shuffles or one byte at a time.
 */
#include "nmcalc/internal/text_runs.h"

#include <algorithm>
#include <cstring>
#include <string>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define NMCALC_RUNS_X86 1
#endif

namespace NM_CALC {
namespace internal {

namespace {

// A run this long stays in the second-level cache with the text it makes,
// and the table is refilled seldom enough to cost nothing.
constexpr unsigned long long kRunRows = 8192;
// Bounds the template, rows times line length: lines over 16 bytes reach this limit before
// kRunRows.
constexpr std::size_t kRunBytes = std::size_t{128} << 10;

// Rows of the tail over `slots` elements, t positions; 0 past kRunRows.
unsigned long long tail_rows(bool repeats, int slots, int t) {
  // The product is checked after each factor, so it cannot overflow. P over 5 slots with t = 3
  // gives 5 * 4 * 3 = 60.
  unsigned long long rows = 1;
  for (int i = 0; i < t; ++i) {
    const unsigned long long f =
        repeats ? static_cast<unsigned long long>(slots) : static_cast<unsigned long long>(slots - i);
    if (f == 0) return 0;
    rows *= f;
    if (rows > kRunRows) return 0;
  }
  return rows;
}

// Every tail of t positions in listing order, as slot numbers: the
// arrangements of t of the slots (P) or the t-tuples over them (T).
void each_tail(bool repeats, int slots, int t, std::vector<int>& cur, std::vector<char>& used, std::vector<int>& all) {
  // Depth first with slots tried in ascending order, so the last position runs fastest: 3 slots
  // and t = 2 without repeats give 01 02 10 12 20 21. The result is flat, t numbers per row, and
  // cur and used are back as they were on return.
  if (static_cast<int>(cur.size()) == t) {
    all.insert(all.end(), cur.begin(), cur.end());
    return;
  }
  for (int s = 0; s < slots; ++s) {
    if (!repeats && used[static_cast<std::size_t>(s)]) continue;
    used[static_cast<std::size_t>(s)] = 1;
    cur.push_back(s);
    each_tail(repeats, slots, t, cur, used, all);
    cur.pop_back();
    used[static_cast<std::size_t>(s)] = 0;
  }
}

// One byte looked up per template byte: where no shuffle is available.
char* look_up_scalar(const unsigned char* table, const unsigned char* src, std::size_t len, char* out) {
  for (std::size_t i = 0; i < len; ++i) out[i] = static_cast<char>(table[src[i]]);
  return out + len;
}

#ifdef NMCALC_RUNS_X86
// 32 bytes per step, up to Tables 16-byte tables; writes up to 31 bytes past
// len, and reads as far past src.
template <int Tables>
__attribute__((target("avx2"))) inline void look_up_avx2(const __m256i* tab, const unsigned char* src, std::size_t len,
                                                         char* out) {
  // The shuffle yields 0 where an index byte has its high bit set, and otherwise uses the low four
  // bits. Adding 0x70 with saturation keeps 0 to 15 below 0x80 and pushes the rest to 0x80 or
  // above, so one table answers and the OR merges them. Number 18 becomes 0x82 for table 0, giving
  // 0, and 0x72 for table 1, giving its byte 2.
  const __m256i bias = _mm256_set1_epi8(0x70);
  for (std::size_t i = 0; i < len; i += 32) {
    const __m256i idx = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + i));
    __m256i v = _mm256_shuffle_epi8(tab[0], _mm256_adds_epu8(idx, bias));
    for (int k = 1; k < Tables; ++k) {
      // Numbers of table k become 0..15; all others get their high bit set.
      const __m256i shifted = _mm256_sub_epi8(idx, _mm256_set1_epi8(static_cast<char>(16 * k)));
      v = _mm256_or_si256(v, _mm256_shuffle_epi8(tab[k], _mm256_adds_epu8(shifted, bias)));
    }
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), v);
  }
}

template <int Tables>
__attribute__((target("avx2"))) char* put_rows_avx2(const tail_runs& r, const unsigned char* table,
                                                    unsigned long long k0, unsigned long long k1, const char* prefix,
                                                    std::size_t plen, char* out) {
  __m256i tab[Tables];
  for (int k = 0; k < Tables; ++k) {
    // The shuffle works within each 128-bit half, so both halves need the same 16 bytes.
    tab[k] = _mm256_broadcastsi128_si256(
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(table + std::size_t{16} * static_cast<std::size_t>(k))));
  }
  const unsigned char* src = r.tmpl.data() + k0 * r.line;
  // Without a prefix the template rows lie as they will in the output, so the whole range is one
  // lookup.
  if (plen == 0) {
    const std::size_t len = static_cast<std::size_t>(k1 - k0) * r.line;
    look_up_avx2<Tables>(tab, src, len, out);
    return out + len;
  }
  for (unsigned long long k = k0; k < k1; ++k) {
    // Copies in steps of 16, reading and writing up to 15 bytes past plen. The row's text then
    // covers the excess, and the next row covers the lookup's own, so rows must go in ascending
    // order and the prefix buffer needs padding.
    for (std::size_t i = 0; i < plen; i += 16) std::memcpy(out + i, prefix + i, 16);
    out += plen;
    look_up_avx2<Tables>(tab, src, r.line, out);
    out += r.line;
    src += r.line;
  }
  return out;
}

bool have_avx2() {
  static const bool yes = __builtin_cpu_supports("avx2");
  return yes;
}
#endif

}  // namespace

// Accepts only P and T segments whose elements have equal sizes: then each byte of a line keeps
// its place whatever elements stand there, and one template fits every head. On false, *out is
// untouched.
bool plan_tail_runs(const text_segment& s, tail_runs* out) {
  if (s.merged || !s.source || s.m < 1 || s.elements.empty() || s.varies) return false;
  const char letter = s.source->sgroup.ops->letter;
  if (letter != 'P' && letter != 'T') return false;
  const bool repeats = letter == 'T';
  const std::size_t elem = s.elements[0].size();
  for (const std::string& e : s.elements) {
    if (e.size() != elem) return false;
  }
  const std::size_t n = s.elements.size();
  const std::size_t line =
      static_cast<std::size_t>(s.m) * elem + static_cast<std::size_t>(s.m - 1) * s.separator.size() + s.suffix.size();
  if (line == 0) return false;
  // The longest tail that fits, as long as its table fits.
  for (int t = s.m; t >= 1; --t) {
    const int head = s.m - t;
    // With repeats every element can stand in the tail; without, only those the head leaves.
    const int slots = repeats ? static_cast<int>(n) : static_cast<int>(n) - head;
    const unsigned long long rows = tail_rows(repeats, slots, t);
    // Too many rows come back as 0, and a single row is no run; both go on to a shorter tail.
    // P(10, 5) of one-byte elements with one-byte separator and suffix has 10-byte lines: t = 5
    // gives 30240 rows, too many, while t = 4 gives 9 * 8 * 7 * 6 = 3024 rows and 30240 bytes.
    if (rows < 2 || rows * line > kRunBytes) continue;
    // Table order is head elements, slot elements, separator, suffix; fill_run_table must write
    // the same order.
    const std::size_t table = static_cast<std::size_t>(head + slots) * elem + s.separator.size() + s.suffix.size();
    if (table > tail_runs::kMaxTable) continue;
    tail_runs r;
    r.head = head;
    r.slots = slots;
    r.elem = elem;
    r.line = line;
    r.table_size = table;
    r.run = rows;
    r.sep_at = static_cast<std::size_t>(head + slots) * elem;
    std::vector<int> cur;
    std::vector<char> used(static_cast<std::size_t>(slots), 0);
    std::vector<int> all;
    each_tail(repeats, slots, t, cur, used, all);
    r.tmpl.reserve(static_cast<std::size_t>(rows) * line + kTextSlack);
    const auto sep_byte = [&](std::size_t j) { return static_cast<unsigned char>(r.sep_at + j); };
    const auto suffix_byte = [&](std::size_t j) {
      return static_cast<unsigned char>(r.sep_at + s.separator.size() + j);
    };
    for (unsigned long long k = 0; k < rows; ++k) {
      for (int p = 0; p < s.m; ++p) {
        // Head position p reads table entry p and a tail slot reads entry head + slot: with head 1
        // and two-byte elements, slot 3 starts at byte 8.
        const std::size_t at =
            p < head ? static_cast<std::size_t>(p) * elem
                     : static_cast<std::size_t>(head + all[static_cast<std::size_t>(k) * static_cast<std::size_t>(t) +
                                                           static_cast<std::size_t>(p - head)]) *
                           elem;
        for (std::size_t j = 0; j < elem; ++j) r.tmpl.push_back(static_cast<unsigned char>(at + j));
        if (p + 1 < s.m) {
          for (std::size_t j = 0; j < s.separator.size(); ++j) r.tmpl.push_back(sep_byte(j));
        } else {
          for (std::size_t j = 0; j < s.suffix.size(); ++j) r.tmpl.push_back(suffix_byte(j));
        }
      }
    }
    // Padding for the vector loads that read past the last row.
    r.tmpl.resize(r.tmpl.size() + kTextSlack, 0);
    *out = std::move(r);
    return true;
  }
  return false;
}

// Needs every entry in memory, all of one size, and few enough distinct bytes to fit in the table
// beside the prefix. The plan holds for one prefix length; another prefix of that length changes
// only table bytes.
bool plan_whole_run(const text_segment& s, std::size_t plen, tail_runs* out) {
  if (s.len != s.total || s.first != 0 || s.total < 2 || s.off.size() <= s.total) return false;
  const std::size_t entry = s.off[1] - s.off[0];
  const std::size_t line = plen + entry;
  if (entry == 0 || s.total * line > kRunBytes) return false;
  for (unsigned long long k = 0; k <= s.total; ++k) {
    if (s.off[k] != k * entry) return false;
  }
  unsigned char slot[256];
  // 0xff marks a byte value not met yet.
  std::memset(slot, 0xff, sizeof slot);
  tail_runs r;
  for (std::size_t i = 0; i < s.off[s.total]; ++i) {
    const auto b = static_cast<unsigned char>(s.text[i]);
    if (slot[b] != 0xff) continue;
    if (plen + r.fixed.size() >= tail_runs::kMaxTable) return false;
    // Numbers follow first appearance: the text "abac" gives a = 0, b = 1, c = 2.
    slot[b] = static_cast<unsigned char>(r.fixed.size());
    r.fixed.push_back(b);
  }
  // A null out asks only whether a plan is possible, before the template is built.
  if (out == nullptr) return true;
  r.line = line;
  r.table_size = plen + r.fixed.size();
  r.run = s.total;
  r.tmpl.reserve(static_cast<std::size_t>(s.total) * line + kTextSlack);
  for (unsigned long long k = 0; k < s.total; ++k) {
    // Table bytes 0 to plen - 1 are the prefix, so each template row already includes it.
    for (std::size_t j = 0; j < plen; ++j) r.tmpl.push_back(static_cast<unsigned char>(j));
    for (std::size_t j = 0; j < entry; ++j) {
      r.tmpl.push_back(static_cast<unsigned char>(plen + slot[static_cast<unsigned char>(s.text[k * entry + j])]));
    }
  }
  r.tmpl.resize(r.tmpl.size() + kTextSlack, 0);
  *out = std::move(r);
  return true;
}

// For plans of plan_tail_runs only. Reads the first r.head entries of sel and writes all kMaxTable
// bytes of table.
void fill_run_table(const tail_runs& r, const text_segment& s, const index_t* sel, unsigned char* table) {
  std::memset(table, 0, tail_runs::kMaxTable);
  unsigned char* o = table;
  const auto put = [&](const std::string& text) { o = std::copy(text.begin(), text.end(), o); };
  for (int p = 0; p < r.head; ++p) put(s.elements[sel[p]]);
  if (s.source->sgroup.ops->letter == 'T') {
    for (const std::string& e : s.elements) put(e);
  } else {
    // The elements the head leaves, in index order: the tail lists them so.
    for (std::size_t e = 0; e < s.elements.size(); ++e) {
      // With elements a b c d and a head of index 2, the table starts c, a b d, so slot 1 means b;
      // with a head of index 0 it starts a, b c d, and slot 1 means c.
      bool taken = false;
      for (int h = 0; h < r.head && !taken; ++h) taken = sel[h] == e;
      if (!taken) put(s.elements[e]);
    }
  }
  put(s.separator);
  put(s.suffix);
}

char* put_run_rows(const tail_runs& r, const unsigned char* table, unsigned long long k0, unsigned long long k1,
                   const char* prefix, std::size_t plen, char* out) {
#ifdef NMCALC_RUNS_X86
  if (have_avx2()) {
    // Rounds up to whole 16-byte tables, as fewer shuffles are faster: 12 bytes take one, 17 take
    // two.
    switch ((r.table_size + 15) / 16) {
      case 1:
        return put_rows_avx2<1>(r, table, k0, k1, prefix, plen, out);
      case 2:
        return put_rows_avx2<2>(r, table, k0, k1, prefix, plen, out);
      case 3:
        return put_rows_avx2<3>(r, table, k0, k1, prefix, plen, out);
      default:
        return put_rows_avx2<4>(r, table, k0, k1, prefix, plen, out);
    }
  }
#endif
  // The scalar path writes exactly plen + line bytes per row, with nothing past the end.
  const unsigned char* src = r.tmpl.data() + k0 * r.line;
  for (unsigned long long k = k0; k < k1; ++k) {
    std::memcpy(out, prefix, plen);
    out = look_up_scalar(table, src, r.line, out + plen);
    src += r.line;
  }
  return out;
}

}  // namespace internal
}  // namespace NM_CALC
