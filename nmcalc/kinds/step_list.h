// The block protocol of kinds.h's listings, once for every kind listed by
// stepping from one selection to the next: a kind K gives the size of its
// state's vec_used, its first selection, the move to the next one and the
// check of a started state; list() runs the protocol into one of the sinks.
//
//   struct K {
//     std::size_t used_size() const;          // vec_used[0] is the start marker
//     void start(unsigned short* used);       // a fresh vec_used
//     bool first(unsigned short* idx, int m); // false: no selection
//     bool next(unsigned short* idx, int m);  // false: idx was the last
//     bool sound(unsigned short* used, const unsigned short* idx, int m);
//     // Optional: the selections right after idx that differ from it only by
//     // the last place rising one each, and the move over `by` of them.
//     int tail_run(const unsigned short* idx) const;
//     void raise_tail(unsigned short* idx, int by);
//   };
//   list(kind, m, FlatSink{out, rows, nullptr}, state, limit);
#ifndef NMCALC_KINDS_STEP_LIST_H
#define NMCALC_KINDS_STEP_LIST_H

#include <cstddef>
#include <type_traits>
#include <vector>

#include "nmcalc/internal/copy_short.h"
#include "nmcalc/state.h"

// A kind's next() keeps its common step inline in list()'s loop and the rare
// long one out of it, so that the loop keeps its registers.
#if defined(__GNUC__)
#define NMCALC_NO_INLINE __attribute__((noinline))
#else
#define NMCALC_NO_INLINE
#endif

namespace NM_CALC {
namespace kinds {
namespace step {

using Block = std::vector<std::vector<unsigned short>>;

// Where a call's rows go: appended to a block, over rows 0, 1, ... of a
// block, or into flat memory of `rows` selections. With labels, element v is
// written as labels[v]. put() is false where there is no room.
struct AppendSink {
  Block& block;
  const unsigned short* labels;
  bool put(const unsigned short* idx, std::size_t width, int) {
    block.emplace_back(idx, idx + width);
    if (labels != nullptr) {
      for (unsigned short& e : block.back()) e = labels[e];
    }
    return true;
  }
};
struct OverwriteSink {
  std::vector<unsigned short>* rows;
  std::size_t nrows;
  const unsigned short* labels;
  bool put(const unsigned short* idx, std::size_t width, int at) {
    const std::size_t r = static_cast<std::size_t>(at);
    if (r >= nrows || rows[r].size() < width) return false;
    unsigned short* dst = rows[r].data();
    write(dst, idx, width, labels);
    return true;
  }
  static void write(unsigned short* dst, const unsigned short* idx, std::size_t width, const unsigned short* labels) {
    if (labels != nullptr) {
      for (std::size_t j = 0; j < width; ++j) dst[j] = labels[idx[j]];
    } else {
      internal::copy_short(dst, idx, width * sizeof(unsigned short));
    }
  }
};
struct FlatSink {
  unsigned short* out;
  int rows;
  const unsigned short* labels;
  bool put(const unsigned short* idx, std::size_t width, int at) {
    if (at >= rows) return false;
    unsigned short* dst = out + static_cast<std::size_t>(at) * width;
    if (labels == nullptr) {
      copy_each(dst, idx, width);
      return true;
    }
    OverwriteSink::write(dst, idx, width, labels);
    return true;
  }
  // Rows at, at + 1, ... of idx with its last place raised by 1, 2, ...,
  // `run` of them at most; how many were written. idx's places are settled
  // by now, so wide copies read them.
  int put_run(const unsigned short* idx, std::size_t width, int at, int run) {
    if (labels != nullptr || width == 0) return 0;
    const int n = run < rows - at ? run : rows - at;
    unsigned short* dst = out + static_cast<std::size_t>(at) * width;
    const std::size_t last = width - 1;
    for (int k = 1; k <= n; ++k, dst += width) {
      internal::copy_short(dst, idx, last * sizeof(unsigned short));
      dst[last] = static_cast<unsigned short>(idx[last] + k);
    }
    return n > 0 ? n : 0;
  }
  // Element by element: next() has just stored some of idx's places one by
  // one, and a wider load over them would wait for those stores to land.
  static void copy_each(unsigned short* dst, const unsigned short* idx, std::size_t width) {
    std::size_t j = 0;
    for (; j + 4 <= width; j += 4) {
      dst[j] = idx[j];
      dst[j + 1] = idx[j + 1];
      dst[j + 2] = idx[j + 2];
      dst[j + 3] = idx[j + 3];
      keep_apart();
    }
    for (; j < width; ++j) {
      dst[j] = idx[j];
      keep_apart();
    }
  }
  // Keeps the compiler from merging the loads into one wide load.
  static void keep_apart() {
#if defined(__GNUC__)
    __asm__ volatile("" ::: "memory");
#endif
  }
};

// Whether K lists runs of its last place and Sink writes them in one go.
template <class K, class Sink, class = void>
struct runs_tail : std::false_type {};
template <class K, class Sink>
struct runs_tail<K, Sink,
                 std::void_t<decltype(std::declval<const K&>().tail_run(nullptr)),
                             decltype(std::declval<Sink&>().put_run(nullptr, std::size_t{}, 0, 0))>> : std::true_type {
};

template <class K, class Sink>
int list(K& kind, int m, Sink sink, tag_NM_State* state, int limit) {
  tag_NM_State& st = *state;
  if (st.vec_used.empty()) {
    if (!st.vec_index.empty()) return 0;
    st.vec_index.assign(static_cast<std::size_t>(m), 0);
    st.vec_used.assign(kind.used_size(), 0);
    kind.start(st.vec_used.data());
    st.finished = false;
    st.depth = m;
    if (!kind.first(st.vec_index.data(), m)) {
      st.depth = -1;
      st.finished = true;
      return 0;
    }
  } else {
    if (st.vec_index.size() != static_cast<std::size_t>(m) || st.vec_used.size() != kind.used_size()) return 0;
    if (st.finished) return 0;
    if (st.depth != m || st.vec_used[0] != 0 || !kind.sound(st.vec_used.data(), st.vec_index.data(), m)) return 0;
  }
  unsigned short* idx = st.vec_index.data();
  const std::size_t width = static_cast<std::size_t>(m);
  int count = 0;
  for (;;) {
    if (!sink.put(idx, width, count)) return count;
    ++count;
    if constexpr (runs_tail<K, Sink>::value) {
      // Most rows of such a kind only raise the last place: no step for them.
      int run = kind.tail_run(idx);
      if (limit > 0 && run > limit - count) run = limit - count;
      if (run > 0) {
        const int put = sink.put_run(idx, width, count, run);
        if (put > 0) {
          count += put;
          kind.raise_tail(idx, put);
        }
      }
    }
    if (!kind.next(idx, m)) {
      st.depth = -1;
      st.finished = true;
      return count;
    }
    if (limit > 0 && count >= limit) return count;
  }
}

inline AppendSink append_to(Block& b, const unsigned short* labels = nullptr) { return {b, labels}; }
inline OverwriteSink over(Block& b, const unsigned short* labels = nullptr) { return {b.data(), b.size(), labels}; }

}  // namespace step
}  // namespace kinds
}  // namespace NM_CALC

#endif  // NMCALC_KINDS_STEP_LIST_H
