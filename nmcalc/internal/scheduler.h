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
#include <cstdint>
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
  body_ref() noexcept = default;
  template <class F, class = std::enable_if_t<!std::is_same_v<std::decay_t<F>, body_ref>>>
  body_ref(F& f) noexcept  // NOLINT(google-explicit-constructor)
      : obj_(&f), call_([](void* o, int worker) { (*static_cast<F*>(o))(worker); }) {}
  void operator()(int worker) const { call_(obj_, worker); }

 private:
  void* obj_ = nullptr;
  void (*call_)(void*, int) = nullptr;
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

// The pool's own parking, for the workers of a job that wait for more of its
// work: park_while sleeps while word holds value (it may return early: look
// again), unpark wakes up to count of the threads parked on word. No lock,
// so sleepers woken together do not queue up on one.
void park_while(std::atomic<std::uint32_t>& word, std::uint32_t value);
void unpark(std::atomic<std::uint32_t>& word, int count);

// run() in two halves, so that the next piece of work is under way on the
// helpers while the caller is still busy: start() hands body to up to
// threads - 1 helpers and returns; join() runs body(0) on the calling thread
// and waits as run() does. body must stay alive until join() has returned.
// A run started before a fork() cannot be joined in the child (its helpers
// are in the parent): join() there runs nothing and returns false, and the
// work is to be done again. Destroying a started run joins it.
class posted_run {
 public:
  posted_run() = default;
  posted_run(const posted_run&) = delete;
  posted_run& operator=(const posted_run&) = delete;
  ~posted_run() { join(); }

  void start(int threads, body_ref body);
  bool join() noexcept;
  bool started() const { return started_; }

 private:
  void* pool_ = nullptr;
  void* slot_ = nullptr;
  body_ref body_;
  bool started_ = false;
};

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
// strictly in chunk order, one call at a time; sink returns false to stop.
// Each worker makes its builder with make_worker(worker) on its own thread
// and calls it as void(chunk, slot), into one of its own `per_worker` Slots
// (at least 1), which it reuses: its chunks are built in memory its core has
// just written. A worker whose slots all wait for the sink sleeps until one
// is sunk, so a slow sink is not fed from many cold chunks, and steps aside
// while the sink has been busy all along (builders are not what it waits
// for), as long as two workers remain, until the sink waits for a chunk again. No thread waits
// for its turn: the one that finishes the due chunk sinks it and every
// consecutive chunk that is ready. The first exception of a builder or of
// the sink is rethrown once every worker has ended; what was sunk stays sunk.
template <class Slot, class MakeWorker, class Sink>
void for_chunks_ordered(unsigned long long chunks, int threads, std::size_t per_worker, MakeWorker&& make_worker,
                        Sink&& sink) {
  if (chunks == 0) return;
  if (per_worker < 1) per_worker = 1;
  const int crew = plan_threads(threads, chunks);
  const std::size_t workers = static_cast<std::size_t>(crew);
  // Chunks out (taken, not sunk) hold a slot each, so they are fewer than
  // the slots and a ring of that many places finds them by number.
  const std::size_t ring_size = workers * per_worker;
  struct place {
    std::size_t slot = 0;
    bool ready = false;
  };
  job_state job;
  std::vector<Slot> slots(ring_size);  // worker w owns slots w * per_worker ...
  std::vector<char> busy(ring_size, 0);
  std::vector<std::size_t> free_slots(workers, per_worker);  // per worker
  std::vector<place> ring(ring_size);
  std::vector<std::condition_variable> room(workers);
  std::mutex mu;
  unsigned long long next = 0;  // the next chunk to build
  unsigned long long due = 0;   // the next chunk to sink
  bool sinking = false;
  // How often the sink has stood idle for want of a built chunk, and the
  // workers building: a worker whose slots all wait while the sink is busy
  // and has not once stood idle since its last chunk is not needed (the sink
  // sets the pace) and steps aside, down to two, until the sink stands idle
  // again. It does not leave for good: a sinking thread that the machine
  // paused looks like a slow sink for a while.
  unsigned long long starved = 0;
  int active = 0;
  int aside = 0;
  std::condition_variable rejoin;
  auto starve = [&] {  // under mu
    ++starved;
    if (aside > 0) rejoin.notify_all();
  };
  auto halt = [&] {
    const std::lock_guard<std::mutex> hold(mu);
    job.stop();
    for (std::condition_variable& r : room) r.notify_all();
    rejoin.notify_all();
  };
  auto body = [&](int w) {
    const std::size_t me = static_cast<std::size_t>(w);
    try {
      auto build = make_worker(w);
      std::unique_lock<std::mutex> lock(mu);
      ++active;
      unsigned long long seen = starved;
      for (;;) {
        if (free_slots[me] == 0 && sinking && seen == starved && active > 2 && !job.stopped() && next < chunks) {
          --active;
          ++aside;
          rejoin.wait(lock, [&] { return job.stopped() || next >= chunks || starved != seen; });
          --aside;
          ++active;
          continue;
        }
        room[me].wait(lock, [&] { return job.stopped() || next >= chunks || free_slots[me] > 0; });
        if (job.stopped() || next >= chunks) {
          --active;
          return;
        }
        seen = starved;
        const unsigned long long c = next++;
        if (next == chunks) {
          for (std::condition_variable& r : room) r.notify_all();  // nothing left for those asleep
          rejoin.notify_all();
        }
        --free_slots[me];
        std::size_t pick = me * per_worker;
        while (busy[pick] != 0) ++pick;
        busy[pick] = 1;
        Slot* slot = &slots[pick];
        place& at = ring[static_cast<std::size_t>(c % ring_size)];
        at.slot = pick;
        at.ready = false;
        lock.unlock();
        build(c, *slot);
        lock.lock();
        at.ready = true;
        if (sinking || c != due) continue;
        starve();  // the sink stood idle, waiting for this chunk
        sinking = true;
        while (!job.stopped() && due < chunks && ring[static_cast<std::size_t>(due % ring_size)].ready) {
          place& d = ring[static_cast<std::size_t>(due % ring_size)];
          const unsigned long long number = due;
          lock.unlock();
          bool go = false;
          try {
            go = sink(number, static_cast<const Slot&>(slots[d.slot]));
          } catch (...) {
            lock.lock();
            sinking = false;
            throw;
          }
          lock.lock();
          d.ready = false;
          busy[d.slot] = 0;
          const std::size_t owner = d.slot / per_worker;
          ++free_slots[owner];
          ++due;
          if (!go) {
            job.stop();
            for (std::condition_variable& r : room) r.notify_all();
            rejoin.notify_all();
          } else if (owner != me) {
            room[owner].notify_one();
          }
        }
        if (!job.stopped() && due < chunks) starve();  // the next one is not built yet
        sinking = false;
      }
    } catch (...) {
      job.fail();
      halt();
    }
  };
  run(crew, body);
  job.rethrow();
}

}  // namespace sched
}  // namespace NM_CALC

#endif  // NMCALC_INTERNAL_SCHEDULER_H
