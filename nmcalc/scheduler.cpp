#include "nmcalc/internal/scheduler.h"

#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <new>
#include <system_error>
#include <thread>

#if defined(__linux__)
#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

namespace NM_CALC {
namespace sched {

namespace {

// Sleeping on a 32-bit word until it changes, and waking its sleepers: one
// system call wakes any number of helpers, each going its own way after.
#if defined(__linux__)
void wait_while(std::atomic<std::uint32_t>& word, std::uint32_t value) {
  static_assert(sizeof(std::atomic<std::uint32_t>) == sizeof(std::uint32_t), "a futex is a plain word");
  syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&word), FUTEX_WAIT_PRIVATE, value, nullptr, nullptr, 0);
}
void wake(std::atomic<std::uint32_t>& word, int count) {
  syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&word), FUTEX_WAKE_PRIVATE, count, nullptr, nullptr, 0);
}
#else
std::mutex g_word_lock;
std::condition_variable g_word_changed;
void wait_while(std::atomic<std::uint32_t>& word, std::uint32_t value) {
  std::unique_lock<std::mutex> lock(g_word_lock);
  g_word_changed.wait(lock, [&] { return word.load() != value; });
}
void wake(std::atomic<std::uint32_t>& word, int /*count*/) {
  (void)word;
  const std::lock_guard<std::mutex> hold(g_word_lock);
  g_word_changed.notify_all();
}
#endif

// A run on the board. Its state word holds whether it takes helpers, how many
// more it takes and how many are inside body; helpers claim and leave by
// compare-and-swap on it, and the caller sleeps on it until the last has left.
constexpr std::uint32_t kOpen = 1U << 31;
constexpr std::uint32_t kOneMore = 1U << 16;  // the helpers still taken: bits 16 .. 30
constexpr std::uint32_t kRunning = kOneMore - 1;
constexpr int kMostHelpers = (1 << 15) - 1;

struct alignas(64) slot {
  std::atomic<std::uint32_t> state{0};
  std::atomic<bool> taken{false};  // by a caller, from posting to the end of its wait
  std::atomic<int> next_index{1};
  body_ref body;
};

constexpr std::size_t kSlots = 64;
constexpr int kFanOut = 2;

class pool {
 public:
  void run(int threads, body_ref body) {
    slot* s = post(threads, body);
    if (s == nullptr) {  // as many runs at once as the board holds: this one alone
      body(0);
      return;
    }
    try {
      body(0);
    } catch (...) {
      close(*s);
      throw;
    }
    close(*s);
  }

  // Opens a run to helpers; nullptr when the board is full.
  slot* post(int threads, body_ref body) {
    slot* s = take_slot();
    if (s == nullptr) return nullptr;
    const int helpers = std::min(threads - 1, kMostHelpers);
    s->body = body;
    s->next_index.store(1, std::memory_order_relaxed);
    s->state.store(kOpen | static_cast<std::uint32_t>(helpers) * kOneMore, std::memory_order_release);
    epoch_.fetch_add(1, std::memory_order_release);
    const int sleeping = idle_.load(std::memory_order_relaxed);
    if (sleeping > 0) wake(epoch_, std::min({helpers, sleeping, kFanOut}));
    if (sleeping < helpers) grow(helpers - sleeping);
    return s;
  }

  int size() {
    const std::lock_guard<std::mutex> hold(mu_);
    return static_cast<int>(threads_.size());
  }

  static std::atomic<pool*>& instance() {
    static std::atomic<pool*> p{nullptr};
    return p;
  }

  static void before_fork() {
    if (pool* p = instance().load()) p->mu_.lock();
  }
  static void after_fork_parent() {
    if (pool* p = instance().load()) p->mu_.unlock();
  }
  // The child has none of the parent's threads: joining or destroying them
  // would wait for threads that are not there, or abort. The old pool is
  // left untouched, on purpose, and the child's first run makes a new one
  // (not here: a lock taken in the parent may still be held in the child).
  static void after_fork_child() { instance().store(nullptr); }

 private:
  slot* take_slot() {
    for (std::size_t i = 0; i < kSlots; ++i) {
      bool expected = false;
      if (slots_[i].taken.compare_exchange_strong(expected, true, std::memory_order_acquire)) {
        std::size_t seen = used_.load(std::memory_order_relaxed);
        while (seen < i + 1 && !used_.compare_exchange_weak(seen, i + 1, std::memory_order_relaxed)) {
        }
        return &slots_[i];
      }
    }
    return nullptr;
  }

  // Takes no more helpers and waits for those inside body.
 public:
  static void close(slot& s) {
    std::uint32_t st = s.state.load(std::memory_order_relaxed);
    while (!s.state.compare_exchange_weak(st, st & kRunning, std::memory_order_acq_rel)) {
    }
    st &= kRunning;
    while (st != 0) {
      wait_while(s.state, st);
      st = s.state.load(std::memory_order_acquire);
    }
    s.taken.store(false, std::memory_order_release);
  }

 private:
  // A helper index of an open run, or nullptr.
  slot* claim(int* index) {
    const std::size_t used = used_.load(std::memory_order_acquire);
    for (std::size_t i = 0; i < used; ++i) {
      slot& s = slots_[i];
      std::uint32_t st = s.state.load(std::memory_order_acquire);
      while ((st & kOpen) != 0 && (st & ~kOpen) >= kOneMore) {
        if (s.state.compare_exchange_weak(st, st - kOneMore + 1, std::memory_order_acq_rel)) {
          *index = s.next_index.fetch_add(1, std::memory_order_relaxed);
          return &s;
        }
      }
    }
    return nullptr;
  }

  static bool wanted(const slot& s) {
    const std::uint32_t st = s.state.load(std::memory_order_relaxed);
    return (st & kOpen) != 0 && (st & ~kOpen) >= kOneMore;
  }

  static void leave(slot& s) {
    const std::uint32_t st = s.state.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (st == 0) wake(s.state, 1);  // closed, and the last one out: the caller may sleep on it
  }

  void serve() {
    for (;;) {
      const std::uint32_t e = epoch_.load(std::memory_order_acquire);
      int index = 0;
      if (slot* s = claim(&index)) {
        // Waking costs the waker several microseconds a thread on some
        // machines: each helper wakes a few more, so a run's helpers are
        // woken along a tree rather than one after another by the caller.
        if (wanted(*s) && idle_.load(std::memory_order_relaxed) > 0) wake(epoch_, kFanOut);
        s->body(index);
        leave(*s);
        continue;
      }
      idle_.fetch_add(1, std::memory_order_relaxed);
      wait_while(epoch_, e);
      idle_.fetch_sub(1, std::memory_order_relaxed);
    }
  }

  // Starts up to `count` threads, within a few per core in all.
  void grow(int count) {
    const std::lock_guard<std::mutex> hold(mu_);
    const std::size_t most = static_cast<std::size_t>(cores()) * 4;
    for (int i = 0; i < count && threads_.size() < most; ++i) {
      try {
        threads_.reserve(most);
        threads_.emplace_back([this] { serve(); });
      } catch (const std::system_error&) {
        return;  // the system refused: the run goes on with what it has
      } catch (const std::bad_alloc&) {
        return;
      }
    }
  }

  std::array<slot, kSlots> slots_;
  std::atomic<std::size_t> used_{0};  // slots ever taken: the ones helpers look at
  alignas(64) std::atomic<std::uint32_t> epoch_{0};
  std::atomic<int> idle_{0};
  std::mutex mu_;  // guards threads_
  std::vector<std::thread> threads_;
};

// Never destroyed: parked threads may outlive main, and a destructor run at
// exit would have to join threads that a run may still hold.
pool& the_pool() {
  static std::once_flag once;
  std::call_once(once, [] { pthread_atfork(&pool::before_fork, &pool::after_fork_parent, &pool::after_fork_child); });
  pool* p = pool::instance().load(std::memory_order_acquire);
  if (p != nullptr) return *p;
  std::unique_ptr<pool> fresh = std::make_unique<pool>();
  if (pool::instance().compare_exchange_strong(p, fresh.get(), std::memory_order_acq_rel)) return *fresh.release();
  return *p;  // another thread made it first; fresh has no threads yet and goes
}

}  // namespace

int cores() {
  static const int count = [] {
    cpu_set_t set;
    CPU_ZERO(&set);
    int n = 0;
    if (sched_getaffinity(0, sizeof set, &set) == 0) n = CPU_COUNT(&set);
    if (n <= 0) n = static_cast<int>(std::thread::hardware_concurrency());
    return std::max(n, 1);
  }();
  return count;
}

int plan_threads(int requested, unsigned long long work) {
  const int most = cores();
  const int want = requested <= 0 || requested > most ? most : requested;
  if (work < static_cast<unsigned long long>(want)) return work == 0 ? 1 : static_cast<int>(work);
  return want;
}

void run(int threads, body_ref body) {
  if (threads <= 1) {
    body(0);
    return;
  }
  the_pool().run(threads, body);
}

int pooled_threads() { return the_pool().size(); }

void park_while(std::atomic<std::uint32_t>& word, std::uint32_t value) {
  if (word.load(std::memory_order_acquire) == value) wait_while(word, value);
}
void unpark(std::atomic<std::uint32_t>& word, int count) { wake(word, count); }

void posted_run::start(int threads, body_ref body) {
  join();
  body_ = body;
  started_ = true;
  slot_ = nullptr;
  if (threads <= 1) return;
  pool& p = the_pool();
  pool_ = &p;
  slot_ = p.post(threads, body);
}

bool posted_run::join() noexcept {
  if (!started_) return true;
  started_ = false;
  if (slot_ != nullptr && pool_ != pool::instance().load()) return false;  // forked since start()
  body_(0);
  if (slot_ != nullptr) pool::close(*static_cast<slot*>(slot_));
  slot_ = nullptr;
  return true;
}

}  // namespace sched
}  // namespace NM_CALC
