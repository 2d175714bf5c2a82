#pragma once
// Worker threads for the commands that do not run on the window's thread:
// the pool of asynchronous commands and the blocking pool for their stored
// or file work. A pool starts `min` threads and adds one whenever work
// arrives with no thread idle, up to `max`; beyond that work waits its turn.
// Threads live as long as the process; every task runs inside catch_all.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace pl::desktop {

class WorkerPool {
 public:
  WorkerPool(std::string name, size_t min, size_t max);
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  void submit(std::function<void()> task);
  size_t threads() const;

  // The process's pools: at least 4 workers for asynchronous commands, and a
  // blocking pool that grows on demand up to 64.
  static WorkerPool& async();
  static WorkerPool& blocking();

 private:
  struct State;
  void add_thread();  // under the lock
  std::shared_ptr<State> s_;
};

}  // namespace pl::desktop
