#include "pl/desktop/pool.hpp"

#include <pthread.h>

#include <system_error>
#include <thread>

#include "pl/base/process.hpp"

namespace pl::desktop {

struct WorkerPool::State {
  std::string name;
  size_t max = 1;
  mutable std::mutex mutex;
  std::condition_variable cv;
  std::deque<std::function<void()>> queue;
  size_t threads = 0;
  size_t idle = 0;
};

WorkerPool::WorkerPool(std::string name, size_t min, size_t max) : s_(std::make_shared<State>()) {
  s_->name = std::move(name);
  s_->max = std::max<size_t>({max, min, 1});
  std::lock_guard lock(s_->mutex);
  for (size_t i = 0; i < min; ++i) add_thread();
}

void WorkerPool::add_thread() {
  try {
    std::thread([s = s_] {
      ::pthread_setname_np(::pthread_self(), s->name.substr(0, 15).c_str());
      std::unique_lock lock(s->mutex);
      for (;;) {
        ++s->idle;
        s->cv.wait(lock, [&] { return !s->queue.empty(); });
        --s->idle;
        auto task = std::move(s->queue.front());
        s->queue.pop_front();
        lock.unlock();
        (void)catch_all(task);
        task = nullptr;  // what the task holds goes before the next wait
        lock.lock();
      }
    }).detach();
    ++s_->threads;
  } catch (const std::system_error&) {
    // No new thread: the work waits for one of those that exist.
  }
}

void WorkerPool::submit(std::function<void()> task) {
  {
    std::lock_guard lock(s_->mutex);
    s_->queue.push_back(std::move(task));
    if (s_->idle < s_->queue.size() && s_->threads < s_->max) add_thread();
  }
  s_->cv.notify_one();
}

size_t WorkerPool::threads() const {
  std::lock_guard lock(s_->mutex);
  return s_->threads;
}

WorkerPool& WorkerPool::async() {
  static auto* pool = new WorkerPool("desktop-async", 4, 32);
  return *pool;
}

WorkerPool& WorkerPool::blocking() {
  static auto* pool = new WorkerPool("desktop-block", 0, 64);
  return *pool;
}

}  // namespace pl::desktop
