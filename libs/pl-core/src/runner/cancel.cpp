#include "pl/runner/cancel.hpp"

#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace pl::runner {

struct CancelToken::Registration::State {
  std::atomic<bool> cancelled{false};
  std::mutex mutex;
  std::condition_variable cv;
  int efd = -1;
  uint64_t next_id = 1;
  std::map<uint64_t, std::function<void()>> callbacks;
  // While cancel() runs the callbacks it took out of the map.
  bool running = false;
  std::thread::id runner;

  ~State() {
    if (efd >= 0) ::close(efd);
  }

  void signal_fd() {
    if (efd < 0) return;
    uint64_t one = 1;
    ssize_t r;
    do r = ::write(efd, &one, sizeof one);
    while (r < 0 && errno == EINTR);
  }
};

CancelToken::CancelToken() : s_(std::make_shared<State>()) {}

void CancelToken::cancel() const {
  if (s_->cancelled.exchange(true, std::memory_order_acq_rel)) return;
  std::map<uint64_t, std::function<void()>> taken;
  {
    std::lock_guard lock(s_->mutex);
    taken.swap(s_->callbacks);
    s_->running = !taken.empty();
    s_->runner = std::this_thread::get_id();
    s_->signal_fd();
  }
  s_->cv.notify_all();
  if (taken.empty()) return;
  for (auto& [id, f] : taken) {
    try {
      f();
    } catch (...) {
      // A callback that throws must not keep the others from running.
    }
  }
  {
    std::lock_guard lock(s_->mutex);
    s_->running = false;
  }
  s_->cv.notify_all();
}

bool CancelToken::is_cancelled() const { return s_->cancelled.load(std::memory_order_acquire); }

bool CancelToken::wait_until(std::chrono::steady_clock::time_point t) const {
  std::unique_lock lock(s_->mutex);
  return s_->cv.wait_until(lock, t, [&] { return s_->cancelled.load(std::memory_order_acquire); });
}

int CancelToken::fd() const {
  std::lock_guard lock(s_->mutex);
  if (s_->efd < 0) {
    s_->efd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    // Checked under the lock that cancel() takes after setting the flag, so a
    // cancel racing with this call either sees the new fd or is seen here.
    if (s_->cancelled.load(std::memory_order_acquire)) s_->signal_fd();
  }
  return s_->efd;
}

CancelToken::Registration CancelToken::on_cancel(std::function<void()> f) const {
  {
    std::lock_guard lock(s_->mutex);
    if (!s_->cancelled.load(std::memory_order_acquire)) {
      uint64_t id = s_->next_id++;
      s_->callbacks.emplace(id, std::move(f));
      return Registration(s_, id);
    }
  }
  try {
    f();
  } catch (...) {
  }
  return Registration();
}

CancelToken::Registration::Registration(Registration&& o) noexcept
    : s_(std::move(o.s_)), id_(std::exchange(o.id_, 0)) {}

CancelToken::Registration& CancelToken::Registration::operator=(Registration&& o) noexcept {
  if (this != &o) {
    reset();
    s_ = std::move(o.s_);
    id_ = std::exchange(o.id_, 0);
  }
  return *this;
}

CancelToken::Registration::~Registration() { reset(); }

void CancelToken::Registration::reset() {
  if (!s_) return;
  {
    std::unique_lock lock(s_->mutex);
    if (s_->callbacks.erase(id_) == 0 && s_->runner != std::this_thread::get_id()) {
      // Taken by cancel(): wait until it has run, so whatever the callback
      // refers to may be destroyed after this returns.
      s_->cv.wait(lock, [&] { return !s_->running; });
    }
  }
  s_.reset();
  id_ = 0;
}

}  // namespace pl::runner
