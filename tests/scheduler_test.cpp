// The scheduler: every chunk handed out exactly once (and sunk in order where
// order is promised) at 1, 2, all and four times all cores, with early stops,
// exceptions on some threads and a sink that sleeps at random; the thread cap;
// jobs started from inside jobs; fork().
#include "nmcalc/internal/scheduler.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <mutex>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "nmcalc/parallel.h"

namespace {

namespace sched = NM_CALC::sched;

// The sanitizers' runtimes take locks of their own, which a child of a
// threaded process may inherit held.
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer) || __has_feature(address_sanitizer)
constexpr bool kSanitizer = true;
#else
constexpr bool kSanitizer = false;
#endif
#else
constexpr bool kSanitizer = false;
#endif

enum class mode { plain, early_stop, exception, ordered_sleepy_sink, ordered_stop, ordered_exception };

// As test names: the sink modes are the ordered ones (builders throwing for sink_throws).
const char* name_of(mode m) {
  switch (m) {
    case mode::plain:
      return "plain";
    case mode::early_stop:
      return "stop";
    case mode::exception:
      return "throw";
    case mode::ordered_sleepy_sink:
      return "sleepy_sink";
    case mode::ordered_stop:
      return "sink_stops";
    case mode::ordered_exception:
      return "sink_throws";
  }
  return "?";
}

// What a run saw: per chunk how often it was worked on, and which threads.
struct tally {
  explicit tally(unsigned long long chunks) : hits(chunks) {}
  std::vector<std::atomic<int>> hits;
  std::atomic<int> active{0};  // bodies inside a chunk right now
  std::mutex lock;
  std::set<std::thread::id> threads;
  std::set<int> workers;
  void joined(int worker) {
    const std::lock_guard<std::mutex> hold(lock);
    threads.insert(std::this_thread::get_id());
    EXPECT_TRUE(workers.insert(worker).second) << "worker index " << worker << " handed out twice";
  }
};

// Where the early stops stop.
constexpr unsigned long long kStopAt = 137;

struct slot {
  unsigned long long chunk = ~0ULL;
  std::vector<unsigned long long> rows;
};

class SchedulerTable : public ::testing::TestWithParam<std::tuple<int, mode>> {};

TEST_P(SchedulerTable, EveryChunkOnceAndInOrderWherePromised) {
  const int cores = sched::cores();
  const int ask = std::get<0>(GetParam()) == -4   ? 4 * cores
                  : std::get<0>(GetParam()) == -1 ? cores
                                                  : std::get<0>(GetParam());
  const mode m = std::get<1>(GetParam());
  const bool ordered = m == mode::ordered_sleepy_sink || m == mode::ordered_stop || m == mode::ordered_exception;
  // Many more chunks than threads, but a sleeping sink keeps it short.
  const unsigned long long chunks = m == mode::ordered_sleepy_sink ? 400 : 20000;
  tally t(chunks);
  std::vector<unsigned long long> sunk;
  bool threw = false;

  auto worker_of = [&](int worker) {
    t.joined(worker);
    // Some threads fail as they start, the others on some chunks.
    if (m == mode::exception && worker % 3 == 2) throw std::runtime_error("worker " + std::to_string(worker));
    return [&t, m](unsigned long long c, const std::atomic<bool>&) {
      ++t.active;
      t.hits[c].fetch_add(1);
      const bool go = !(m == mode::early_stop && c == kStopAt);
      const bool fail = m == mode::exception && c % 1000 == 999;
      --t.active;
      if (fail) throw std::runtime_error("chunk " + std::to_string(c));
      return go;
    };
  };
  try {
    if (!ordered) {
      sched::for_chunks(chunks, ask, worker_of);
    } else {
      std::mt19937 rng(7);
      std::uniform_int_distribution<int> pause_us(0, 300);
      sched::for_chunks_ordered<slot>(
          chunks, ask, 2,
          [&](int worker) {
            t.joined(worker);
            return [&t, m](unsigned long long c, slot& s) {
              ++t.active;
              t.hits[c].fetch_add(1);
              s.chunk = c;
              s.rows.assign(1 + c % 5, c);
              --t.active;
              if (m == mode::ordered_exception && c % 97 == 96) throw std::runtime_error("chunk " + std::to_string(c));
            };
          },
          [&](unsigned long long c, const slot& s) {
            EXPECT_EQ(s.chunk, c);
            EXPECT_EQ(s.rows, std::vector<unsigned long long>(1 + c % 5, c)) << "chunk " << c;
            sunk.push_back(c);
            if (m == mode::ordered_sleepy_sink) std::this_thread::sleep_for(std::chrono::microseconds(pause_us(rng)));
            return !(m == mode::ordered_stop && c == kStopAt);
          });
    }
  } catch (const std::runtime_error& e) {
    threw = true;
    const std::string what = e.what();
    EXPECT_TRUE(what.rfind("worker ", 0) == 0 || what.rfind("chunk ", 0) == 0) << what;
  }
  // Returned (or threw) only after every body had left.
  EXPECT_EQ(t.active.load(), 0);
  EXPECT_EQ(threw, m == mode::exception || m == mode::ordered_exception);

  const int used = sched::plan_threads(ask, chunks);
  EXPECT_LE(used, cores);
  EXPECT_LE(static_cast<int>(t.threads.size()), used);
  for (int w : t.workers) EXPECT_TRUE(w >= 0 && w < used) << w;
  EXPECT_EQ(t.workers.count(0), 1u) << "the caller takes part";

  unsigned long long seen = 0;
  for (unsigned long long c = 0; c < chunks; ++c) {
    const int h = t.hits[c].load();
    ASSERT_LE(h, 1) << "chunk " << c << " worked on " << h << " times";
    seen += static_cast<unsigned long long>(h);
  }
  switch (m) {
    case mode::plain:
    case mode::ordered_sleepy_sink:
      EXPECT_EQ(seen, chunks);
      break;
    case mode::early_stop:
    case mode::exception:
    case mode::ordered_exception:
      // The others stop at their next chunk: far short of the whole.
      EXPECT_LT(seen, chunks / 2);
      break;
    case mode::ordered_stop:
      EXPECT_EQ(t.hits[kStopAt].load(), 1);
      break;
  }
  if (m == mode::early_stop) {
    EXPECT_EQ(t.hits[kStopAt].load(), 1);
  }
  if (ordered) {
    // Sunk: a prefix 0, 1, 2, ... of what was built.
    for (std::size_t i = 0; i < sunk.size(); ++i) ASSERT_EQ(sunk[i], i);
    if (m == mode::ordered_sleepy_sink) {
      EXPECT_EQ(sunk.size(), chunks);
    }
    if (m == mode::ordered_stop) {
      EXPECT_EQ(sunk.size(), kStopAt + 1);
    }
    if (m == mode::ordered_exception) {
      EXPECT_LE(sunk.size(), 96u);
    }
  }
  EXPECT_LE(sched::pooled_threads(), 4 * cores);
}

// Thread counts: 1, 2, every core (-1) and four times as many (-4). Names fit
// within 80 columns, as Modes/SchedulerTable.EveryChunk...Promised/4xcores_sink_throws.
INSTANTIATE_TEST_SUITE_P(
    Modes, SchedulerTable,
    ::testing::Combine(::testing::Values(1, 2, -1, -4),
                       ::testing::Values(mode::plain, mode::early_stop, mode::exception, mode::ordered_sleepy_sink,
                                         mode::ordered_stop, mode::ordered_exception)),
    [](const ::testing::TestParamInfo<std::tuple<int, mode>>& info) {
      const int t = std::get<0>(info.param);
      const std::string threads = t == -1 ? "cores" : t == -4 ? "4xcores" : std::to_string(t) + "thread";
      return threads + "_" + name_of(std::get<1>(info.param));
    });

TEST(Scheduler, ThreadCountsAreCappedAtWhatCanRunAndAtTheWork) {
  const int cores = sched::cores();
  struct Case {
    int requested;
    unsigned long long work;
    int want;
  };
  const Case cases[] = {{0, 1ULL << 40, cores},
                        {-5, 1ULL << 40, cores},
                        {INT_MAX, 1ULL << 40, cores},
                        {1, 1ULL << 40, 1},
                        {3, 2, 2},
                        {0, 0, 1},
                        {0, 1, 1},
                        {cores + 1, 1ULL << 40, cores}};
  for (const Case& c : cases) {
    EXPECT_EQ(sched::plan_threads(c.requested, c.work), std::min(c.want, std::max(cores, 1)))
        << c.requested << " threads for " << c.work;
  }
}

// A job started from a body runs even while every pooled thread is busy.
TEST(Scheduler, JobsInsideJobsFinish) {
  const int cores = sched::cores();
  std::atomic<unsigned long long> inner{0};
  sched::for_chunks(64, 4 * cores, [&](int) {
    return [&](unsigned long long, const std::atomic<bool>&) {
      sched::for_chunks(50, 0, [&](int) {
        return [&](unsigned long long, const std::atomic<bool>&) {
          inner.fetch_add(1);
          return true;
        };
      });
      return true;
    };
  });
  EXPECT_EQ(inner.load(), 64u * 50u);
}

TEST(Scheduler, SerialForEachWithIntMaxThreadsRunsOnWhatCanRun) {
  NM_CALC::nmserial<int> product;
  product.vec_groups = {std::vector<int>(9), std::vector<int>(9)};
  for (auto& g : product.vec_groups) {
    for (int i = 0; i < 9; ++i) g[static_cast<std::size_t>(i)] = i;
  }
  product.group_m = {5, 4};
  product.group_type = {NM_CALC::nmserial<int>::FUNC_PNM, NM_CALC::nmserial<int>::FUNC_PNM};
  std::mutex lock;
  std::set<std::thread::id> ids;
  const unsigned long long n = NM_CALC::serial_for_each(
      product, 0, ~0ULL,
      [&](unsigned long long, const NM_CALC::serial_row_view<int>&) {
        thread_local bool noted = false;
        if (noted) return;
        noted = true;
        const std::lock_guard<std::mutex> hold(lock);
        ids.insert(std::this_thread::get_id());
      },
      INT_MAX);
  EXPECT_EQ(n, 15120ULL * 3024ULL);
  EXPECT_LE(static_cast<int>(ids.size()), sched::cores());
  EXPECT_LE(sched::pooled_threads(), 4 * sched::cores());
}

// A child of a process whose pool has threads: jobs run in it, and one that
// only exits does so cleanly.
TEST(Scheduler, ForkedChildRunsJobsAndExitsCleanly) {
  if (kSanitizer) GTEST_SKIP() << "a sanitizer's runtime cannot start threads in the child of a threaded process";
  auto count_chunks = [] {
    std::atomic<unsigned long long> n{0};
    sched::for_chunks(10000, 0, [&](int) {
      return [&](unsigned long long, const std::atomic<bool>&) {
        n.fetch_add(1);
        return true;
      };
    });
    return n.load();
  };
  ASSERT_EQ(count_chunks(), 10000u);  // the parent's pool now has threads
  for (const bool work : {true, false}) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      if (!work) std::exit(0);  // static destructors and all
      const bool ok = count_chunks() == 10000 && count_chunks() == 10000;
      std::exit(ok ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << (work ? "working" : "exiting") << " child, status " << status;
  }
  EXPECT_EQ(count_chunks(), 10000u);  // and the parent's pool still works
}

// start() leaves the work to the helpers until join(); a run started before
// fork() cannot be joined in the child, which must do the work again.
TEST(Scheduler, PostedRunsJoinHereAndAreRedoneAfterFork) {
  const int cores = sched::cores();
  struct shared_work {
    std::vector<std::atomic<int>> hits = std::vector<std::atomic<int>>(5000);
    std::atomic<unsigned long long> next{0};
    void operator()(int) {
      for (unsigned long long c = next.fetch_add(1); c < hits.size(); c = next.fetch_add(1)) hits[c].fetch_add(1);
    }
    bool each_once() const {
      for (const std::atomic<int>& h : hits) {
        if (h.load() != 1) return false;
      }
      return true;
    }
  };
  for (const int threads : {1, 2, cores}) {
    shared_work a, b;
    {
      sched::posted_run ra, rb;
      ra.start(threads, a);
      rb.start(threads, b);  // two under way at once
      EXPECT_TRUE(ra.started());
      EXPECT_TRUE(ra.join());
      EXPECT_FALSE(ra.started());
      EXPECT_TRUE(a.each_once()) << threads << " threads";
    }  // rb joined by its destructor
    EXPECT_TRUE(b.each_once()) << threads << " threads";
  }
  shared_work c;
  sched::posted_run rc;
  rc.start(cores, c);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // With helpers the run belongs to the parent; without, it is all here.
    const bool joined = rc.join();
    _exit(joined == (cores == 1) ? 0 : 1);
  }
  EXPECT_TRUE(rc.join());
  EXPECT_TRUE(c.each_once());
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

}  // namespace
