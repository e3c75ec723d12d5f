#include "nmcalc/internal/scheduler.h"

#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <memory>
#include <new>
#include <system_error>
#include <thread>

namespace NM_CALC {
namespace sched {

namespace {

// One job on the board: helpers take indices 1 .. wanted-1 while it is open.
struct job {
  job(body_ref b, int threads) : body(b), wanted(threads) {}
  body_ref body;
  int wanted;
  int given = 1;    // indices handed out, the caller's 0 included
  int running = 0;  // helpers inside body
  bool open = true;
  std::condition_variable finished;
};

class pool {
 public:
  void run(int threads, body_ref body) {
    job j(body, threads);
    int wake = 0;
    bool every = false;
    {
      std::unique_lock<std::mutex> lock(mu_);
      board_.push_back(&j);
      const int helpers = threads - 1;
      // Only as many wakes as there are helpers to find; the rest stay asleep.
      wake = std::min(helpers, idle_);
      every = wake == idle_;
      waiting_ += helpers;
      grow();
    }
    if (every) {
      wanted_.notify_all();
    } else {
      for (int i = 0; i < wake; ++i) wanted_.notify_one();
    }
    try {
      body(0);
    } catch (...) {
      close(j);
      throw;
    }
    close(j);
  }

  int size() {
    const std::lock_guard<std::mutex> hold(mu_);
    return static_cast<int>(threads_.size());
  }

 private:
  // Withdraws the helper indices not taken and waits for those that were.
  void close(job& j) {
    std::unique_lock<std::mutex> lock(mu_);
    j.open = false;
    waiting_ -= j.wanted - j.given;
    board_.erase(std::find(board_.begin(), board_.end(), &j));
    j.finished.wait(lock, [&] { return j.running == 0; });
  }

  // Starts threads while helpers are wanted that no idle thread will take.
  void grow() {
    const std::size_t most = static_cast<std::size_t>(cores()) * 4;
    while (waiting_ > idle_ + starting_ && threads_.size() < most) {
      ++starting_;
      try {
        threads_.emplace_back([this] { work(); });
      } catch (const std::system_error&) {
        --starting_;  // the system refused: the job runs on what it has
        return;
      } catch (const std::bad_alloc&) {
        --starting_;
        return;
      }
    }
  }

  void work() {
    std::unique_lock<std::mutex> lock(mu_);
    --starting_;
    for (;;) {
      job* j = nullptr;
      for (job* candidate : board_) {
        if (candidate->open && candidate->given < candidate->wanted) {
          j = candidate;
          break;
        }
      }
      if (j == nullptr) {
        ++idle_;
        wanted_.wait(lock);
        --idle_;
        continue;
      }
      const int index = j->given++;
      --waiting_;
      ++j->running;
      lock.unlock();
      j->body(index);
      lock.lock();
      if (--j->running == 0 && !j->open) j->finished.notify_one();
    }
  }

  static pool*& instance_slot() {
    static pool* p = nullptr;
    return p;
  }

  static void before_fork() {
    if (pool* p = instance_slot()) p->mu_.lock();
  }
  static void after_fork_parent() {
    if (pool* p = instance_slot()) p->mu_.unlock();
  }
  // The child has none of the parent's threads: forget them (joining or
  // destroying them would wait for threads that are not there, or abort) and
  // start afresh. The old pool is left as it is, on purpose.
  static void after_fork_child() {
    pool* old = instance_slot();
    if (old == nullptr) return;
    instance_slot() = std::make_unique<pool>().release();
    (void)old;
  }

  friend pool& the_pool();

  std::mutex mu_;
  std::condition_variable wanted_;
  std::vector<job*> board_;
  std::vector<std::thread> threads_;
  int idle_ = 0;
  int starting_ = 0;
  int waiting_ = 0;  // helper indices wanted by open jobs and not yet taken
};

// Never destroyed: parked threads may outlive main, and a destructor run at
// exit would have to join threads that a job may still hold.
pool& the_pool() {
  static std::once_flag once;
  std::call_once(once, [] {
    pool::instance_slot() = std::make_unique<pool>().release();
    pthread_atfork(&pool::before_fork, &pool::after_fork_parent, &pool::after_fork_child);
  });
  return *pool::instance_slot();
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

}  // namespace sched
}  // namespace NM_CALC
