// The worker threads a handle keeps for its parallel identification walks:
// made at the first parallel walk, waiting between walks, joined at QMFVFinal.
#include "engine/walkpool.h"

#include <memory>
#include <new>

namespace qmfv {

WalkPool::~WalkPool() {
  {
    std::lock_guard<std::mutex> g(m_);
    quit_ = true;
  }
  wake_.notify_all();
  for (std::thread& t : threads_) t.join();
}

bool WalkPool::grow(int workers) {
  if (static_cast<int>(threads_.size()) >= workers) return true;
  try {
    threads_.reserve(static_cast<size_t>(workers));
    while (static_cast<int>(threads_.size()) < workers) {
      const int index = static_cast<int>(threads_.size()) + 1;
      threads_.emplace_back([this, index] { work(index); });
    }
  } catch (...) {
    return false;  // the workers started so far stay for later walks
  }
  return true;
}

void WalkPool::dispatch(int tasks, Call call, void* ctx) {
  {
    std::lock_guard<std::mutex> g(m_);
    call_ = call;
    ctx_ = ctx;
    tasks_ = tasks;
    pending_ = tasks - 1;
    ++generation_;
  }
  wake_.notify_all();
  call(ctx, 0);
  std::unique_lock<std::mutex> g(m_);
  done_.wait(g, [this] { return pending_ == 0; });
}

void WalkPool::work(int index) {
  uint64_t seen = 0;
  std::unique_lock<std::mutex> g(m_);
  for (;;) {
    wake_.wait(g, [&] { return quit_ || generation_ != seen; });
    if (quit_) return;
    seen = generation_;
    if (index >= tasks_) continue;  // this walk needs fewer workers
    const Call call = call_;
    void* const ctx = ctx_;
    g.unlock();
    call(ctx, index);
    g.lock();
    if (--pending_ == 0) done_.notify_one();
  }
}

WalkPool* walk_pool_of(const QMFVEngine& h) {
  static std::mutex make;
  std::lock_guard<std::mutex> g(make);
  return made_when_needed(h.walk_pool);
}

}  // namespace qmfv
