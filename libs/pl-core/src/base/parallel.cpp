#include "pl/base/parallel.hpp"

#include <sched.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>


namespace pl::parallel {

size_t workers() {
  // hardware_concurrency counts the machine's cores, also those this process
  // may not use, and a pool that large on two allowed cores only contends.
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) == 0) return std::max(1, CPU_COUNT(&set));
  return std::max<size_t>(1, std::thread::hardware_concurrency());
}

namespace {

enum class Slot : unsigned char { waiting, done, failed };

struct Shared {
  std::mutex mutex;
  std::condition_variable ready;  // a slot finished, or the run stopped
  std::condition_variable room;   // consume moved on, or the run stopped
  std::vector<Slot> slots;
  std::vector<std::optional<Error>> errors;
  std::vector<std::exception_ptr> thrown;
  size_t next = 0;      // the next item a worker takes
  size_t consumed = 0;  // items consumed so far
  bool stop = false;
};

}  // namespace

Status for_each_ordered(size_t n, const std::function<Status(size_t)>& work,
                        const std::function<Status(size_t)>& consume) {
  const size_t threads = std::min(workers(), n);
  if (threads <= 1) {
    for (size_t i = 0; i < n; ++i) {
      PL_TRY(work(i));
      PL_TRY(consume(i));
    }
    return ok();
  }
  // Far enough ahead to keep every thread busy past a slow item, near enough
  // to keep the results few.
  const size_t ahead = threads * 64;
  Shared s;
  s.slots.assign(n, Slot::waiting);
  s.errors.resize(n);
  s.thrown.resize(n);

  auto worker = [&] {
    for (;;) {
      size_t i;
      {
        std::unique_lock lock(s.mutex);
        s.room.wait(lock, [&] { return s.stop || s.next >= n || s.next < s.consumed + ahead; });
        if (s.stop || s.next >= n) return;
        i = s.next++;
      }
      Status r = ok();
      std::exception_ptr thrown;
      try {
        r = work(i);
      } catch (...) {
        thrown = std::current_exception();  // rethrown on the calling thread
      }
      {
        std::lock_guard lock(s.mutex);
        if (r && !thrown) {
          s.slots[i] = Slot::done;
        } else {
          s.slots[i] = Slot::failed;
          if (!r) s.errors[i] = std::move(r.error());
          s.thrown[i] = thrown;
        }
      }
      s.ready.notify_all();
    }
  };

  // Every thread has ended when this scope is left, whichever way.
  struct Pool {
    Shared& s;
    std::vector<std::thread> threads;
    ~Pool() {
      {
        std::lock_guard lock(s.mutex);
        s.stop = true;
      }
      s.room.notify_all();
      for (auto& t : threads) t.join();
    }
  } pool{s, {}};
  try {
    for (size_t t = 0; t < threads; ++t) pool.threads.emplace_back(worker);
  } catch (const std::system_error&) {
    // Fewer threads than asked for still finish the work.
    if (pool.threads.empty()) throw;
  }

  for (size_t i = 0; i < n; ++i) {
    std::optional<Error> failed;
    std::exception_ptr thrown;
    {
      std::unique_lock lock(s.mutex);
      s.ready.wait(lock, [&] { return s.slots[i] != Slot::waiting; });
      if (s.slots[i] == Slot::failed) {
        failed = std::move(s.errors[i]);
        thrown = s.thrown[i];
      }
    }
    if (thrown) std::rethrow_exception(thrown);
    if (failed) return std::unexpected(std::move(*failed));
    PL_TRY(consume(i));
    {
      std::lock_guard lock(s.mutex);
      s.consumed = i + 1;
    }
    s.room.notify_all();
  }
  return ok();
}

struct Tasks::Shared {
  std::mutex mutex;
  std::condition_variable wake;  // a task was added, or the work is over
  std::deque<std::function<void()>> queue;
  std::vector<std::thread> threads;
  size_t limit = 1;    // threads in all, the calling one included
  size_t waiting = 0;  // threads waiting for a task
  size_t active = 0;   // tasks running now
  std::exception_ptr thrown;
  bool stop = false;

  void perform(std::function<void()>& task) {
    try {
      task();
    } catch (...) {
      std::lock_guard lock(mutex);
      if (!thrown) thrown = std::current_exception();
      stop = true;
    }
    task = nullptr;  // what the task held goes before the next one starts
  }

  // Takes tasks until none is left and none is running (or a task threw).
  void serve() {
    std::unique_lock lock(mutex);
    for (;;) {
      while (!stop && queue.empty() && active > 0) {
        ++waiting;
        wake.wait(lock);
        --waiting;
      }
      if (stop || queue.empty()) break;
      auto task = std::move(queue.back());
      queue.pop_back();
      ++active;
      lock.unlock();
      perform(task);
      lock.lock();
      --active;
    }
    wake.notify_all();  // the work is over for every waiting thread
  }
};

void Tasks::add(std::function<void()> task) {
  std::lock_guard lock(s_.mutex);
  if (s_.stop) return;
  s_.queue.push_back(std::move(task));
  if (s_.waiting > 0) {
    s_.wake.notify_one();
    return;
  }
  if (s_.threads.size() + 1 >= s_.limit) return;
  try {
    s_.threads.emplace_back([&s = s_] { s.serve(); });
  } catch (const std::system_error&) {
    // The threads there are, the calling one at least, still do the work.
  }
}

void Tasks::run(const std::function<void(Tasks&)>& first) {
  Shared s;
  s.limit = workers();
  Tasks tasks(s);
  {
    std::lock_guard lock(s.mutex);
    ++s.active;
  }
  std::function<void()> seed = [&] { first(tasks); };
  s.perform(seed);
  {
    std::lock_guard lock(s.mutex);
    --s.active;
  }
  s.serve();
  // No thread is added once serve has seen the work over: every task that
  // could add one has ended.
  for (auto& t : s.threads) t.join();
  if (s.thrown) std::rethrow_exception(s.thrown);
}

}  // namespace pl::parallel
