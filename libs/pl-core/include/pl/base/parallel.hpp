#pragma once
// Work spread over every core: with the results taken in order (the checksum
// file hashes its files this way), or as tasks that add tasks (the tree
// digest's folders).

#include <cstddef>
#include <functional>
#include <memory>

#include "pl/base/error.hpp"

namespace pl::parallel {

// The pool's size: the cores this process may run on (its CPU affinity, so
// `taskset -c 0,1` gives 2), at least 1.
size_t workers();

// Calls work(i) for every i below n on up to workers() threads, and
// consume(i) on the calling thread in the order of i, each after its work.
// Work runs at most a bounded number of items ahead of consume, so results
// kept per item stay few. The first failure in the order of i ends the call
// with its error: a failed work(i) before consume(i), or a failed consume(i);
// no later consume is called and every thread has ended when the call
// returns. work(i) for different i run at the same time: each must touch only
// its own item's state.
Status for_each_ordered(size_t n, const std::function<Status(size_t)>& work,
                        const std::function<Status(size_t)>& consume);

// Work that finds more work as it goes. Tasks::run calls first(tasks) on the
// calling thread; any task may add() further tasks, which run on up to
// workers() threads (the calling thread among them, threads started only while
// tasks wait), the most recently added first, so a walk goes deep before wide.
// run returns when no task is left and every thread has ended. A task that
// throws stops the tasks not yet started; the first exception is rethrown by
// run. Tasks run at the same time: each must touch only its own state.
class Tasks {
 public:
  static void run(const std::function<void(Tasks&)>& first);
  void add(std::function<void()> task);

  struct Shared;

 private:
  explicit Tasks(Shared& s) : s_(s) {}
  Shared& s_;
};

}  // namespace pl::parallel
