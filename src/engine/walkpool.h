// Worker threads kept for the parallel identification walks.
//
// Starting threads on every call costs some tens of microseconds, which a
// walk over a few thousand users does not earn back. A handle's pool is
// made at its first parallel walk, grows to the most workers a walk has
// asked for, and its threads wait between walks; they are joined when the
// handle is freed (QMFVFinal). A walk that finds the pool busy (another
// thread walking on the same handle) or that cannot get its threads runs
// on threads of its own, or on the caller's thread: results never depend
// on where the stretches run.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "engine/handle.h"

namespace qmfv {

class WalkPool {
 public:
  WalkPool() = default;
  ~WalkPool();
  WalkPool(const WalkPool&) = delete;
  WalkPool& operator=(const WalkPool&) = delete;

  // Runs job(t) for t = 1..tasks - 1 on the pool's workers and job(0) on
  // the caller's thread, and returns when all are done. False (nothing run)
  // when the pool is busy or cannot get tasks - 1 workers.
  template <class Fn>
  bool run(int tasks, Fn& job) {
    std::unique_lock<std::mutex> busy(run_lock_, std::try_to_lock);
    if (!busy.owns_lock() || !grow(tasks - 1)) return false;
    dispatch(tasks, [](void* ctx, int t) { (*static_cast<Fn*>(ctx))(t); }, &job);
    return true;
  }

 private:
  using Call = void (*)(void*, int);
  bool grow(int workers);
  void dispatch(int tasks, Call call, void* ctx);
  void work(int index);

  std::mutex run_lock_;  // one walk at a time
  std::mutex m_;
  std::condition_variable wake_, done_;
  std::vector<std::thread> threads_;
  uint64_t generation_ = 0;  // bumped for every walk
  int tasks_ = 0;            // tasks of the current walk
  int pending_ = 0;          // worker tasks not yet finished
  Call call_ = nullptr;
  void* ctx_ = nullptr;
  bool quit_ = false;
};

// h's pool, made when first asked for (null when memory runs out).
WalkPool* walk_pool_of(const QMFVEngine& h);

}  // namespace qmfv
