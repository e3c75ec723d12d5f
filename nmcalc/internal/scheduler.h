// The one scheduler behind every threaded listing: a process-wide pool of
// parked threads that join the caller's thread on a job, chunks handed out
// one at a time, and the ordered hand-off of built chunks to a sink.
//
// Waits block on condition variables only; nothing spins or sleeps for a
// time. A helper that has not started by the time the caller's own share is
// done is withdrawn rather than waited for, so a busy machine (or more
// threads asked for than can run) costs the caller nothing, and a job started
// from inside a job never deadlocks. The pool survives fork(): the child drops
// the parent's threads without touching them and starts its own on demand.
#ifndef NMCALC_INTERNAL_SCHEDULER_H
#define NMCALC_INTERNAL_SCHEDULER_H

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <mutex>
#include <type_traits>
#include <utility>
#include <vector>

namespace NM_CALC {
namespace sched {

// Threads that can run at once: the CPUs this process may use, at least 1.
int cores();

// The threads worth starting for `work` independent pieces when `requested`
// were asked for (<= 0: every core): never more than cores() or than the
// pieces, at least 1.
int plan_threads(int requested, unsigned long long work);

// A non-owning reference to a callable void(int) that outlives the call.
class body_ref {
 public:
  template <class F, class = std::enable_if_t<!std::is_same_v<std::decay_t<F>, body_ref>>>
  body_ref(F& f) noexcept  // NOLINT(google-explicit-constructor)
      : obj_(&f), call_([](void* o, int worker) { (*static_cast<F*>(o))(worker); }) {}
  void operator()(int worker) const { call_(obj_, worker); }

 private:
  void* obj_;
  void (*call_)(void*, int);
};

// Runs body(0) on the calling thread and body(1), ..., body(threads - 1) on
// pooled threads, each index at most once; returns when every started body
// has returned. Helpers still unstarted when body(0) returns never run, so a
// body must be a loop over work shared with the others (which body(0) alone
// can finish). body must not throw. The pool grows to what concurrent jobs
// ask for, up to a few threads per core; past that a job gets fewer helpers.
void run(int threads, body_ref body);

// Threads parked in the pool (for tests).
int pooled_threads();

// What the workers of one job share: the first exception, and the stop.
class job_state {
 public:
  bool stopped() const { return stop_.load(std::memory_order_relaxed); }
  const std::atomic<bool>& stop_flag() const { return stop_; }
  void stop() { stop_.store(true, std::memory_order_relaxed); }
  // Keeps the first exception caught and stops the job.
  void fail() noexcept {
    {
      const std::lock_guard<std::mutex> hold(lock_);
      if (!error_) error_ = std::current_exception();
    }
    stop();
  }
  void rethrow() const {
    if (error_) std::rethrow_exception(error_);
  }

 private:
  std::atomic<bool> stop_{false};
  std::mutex lock_;
  std::exception_ptr error_;
};

// Chunks 0 .. chunks-1 on up to plan_threads(threads, chunks) threads, the
// caller's included, handed out one at a time so a thread slowed down by the
// machine simply takes fewer. Each worker makes its own state with
// make_worker(worker) on its own thread, then calls it as
// bool(chunk, const std::atomic<bool>& stop) per chunk; false stops the job
// (the others at their next chunk or when they look at stop). The first
// exception is rethrown once every worker has ended.
template <class MakeWorker>
void for_chunks(unsigned long long chunks, int threads, MakeWorker&& make_worker) {
  if (chunks == 0) return;
  job_state job;
  std::atomic<unsigned long long> next{0};
  auto body = [&](int worker) {
    try {
      auto work = make_worker(worker);
      while (!job.stopped()) {
        const unsigned long long c = next.fetch_add(1, std::memory_order_relaxed);
        if (c >= chunks) break;
        if (!work(c, job.stop_flag())) job.stop();
      }
    } catch (...) {
      job.fail();
    }
  };
  run(plan_threads(threads, chunks), body);
  job.rethrow();
}

// Chunks 0 .. chunks-1 built in parallel and handed to sink(chunk, slot)
// strictly in chunk order, one call at a time, by whichever worker finds the
// chunk due; sink returns false to stop. Each worker makes its builder with
// make_worker(worker) on its own thread and calls it as void(chunk, slot).
// At most `window` chunks (at least 2) are built ahead of the one due, each
// in a Slot of its own that is reused: when the sink is slower than the
// builders, the builders sleep instead of piling up chunks. No thread waits
// for its turn: the one that finishes the due chunk sinks it and every
// consecutive chunk that is ready. The first exception of a builder or of
// the sink is rethrown once every worker has ended; what was sunk stays sunk.
template <class Slot, class MakeWorker, class Sink>
void for_chunks_ordered(unsigned long long chunks, int threads, std::size_t window, MakeWorker&& make_worker,
                        Sink&& sink) {
  if (chunks == 0) return;
  if (window < 2) window = 2;
  job_state job;
  std::vector<Slot> slots(window);
  std::vector<char> ready(window, 0);
  std::mutex mu;
  std::condition_variable room;
  unsigned long long next = 0;  // the next chunk to build
  unsigned long long due = 0;   // the next chunk to sink
  bool sinking = false;
  auto halt = [&] {
    const std::lock_guard<std::mutex> hold(mu);
    job.stop();
    room.notify_all();
  };
  auto body = [&](int worker) {
    try {
      auto build = make_worker(worker);
      std::unique_lock<std::mutex> lock(mu);
      for (;;) {
        room.wait(lock, [&] { return job.stopped() || next >= chunks || next - due < window; });
        if (job.stopped() || next >= chunks) return;
        const unsigned long long c = next++;
        Slot& slot = slots[static_cast<std::size_t>(c % window)];
        lock.unlock();
        build(c, slot);
        lock.lock();
        ready[static_cast<std::size_t>(c % window)] = 1;
        if (sinking || c != due) continue;
        sinking = true;
        while (!job.stopped() && due < chunks && ready[static_cast<std::size_t>(due % window)] != 0) {
          const unsigned long long d = due;
          lock.unlock();
          bool go = false;
          try {
            go = sink(d, slots[static_cast<std::size_t>(d % window)]);
          } catch (...) {
            lock.lock();
            sinking = false;
            lock.unlock();
            throw;
          }
          lock.lock();
          ready[static_cast<std::size_t>(d % window)] = 0;
          ++due;
          if (!go) job.stop();
          room.notify_all();
        }
        sinking = false;
      }
    } catch (...) {
      job.fail();
      halt();
    }
  };
  run(plan_threads(threads, chunks), body);
  job.rethrow();
}

}  // namespace sched
}  // namespace NM_CALC

#endif  // NMCALC_INTERNAL_SCHEDULER_H
