#pragma once
// The shared stop signal that runs and jobs watch.
//
// There is no asynchronous runtime: a waiter blocks in wait_until, polls fd()
// next to its other descriptors, or registers a callback with on_cancel.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

namespace pl::runner {

class CancelToken {  // copies share one state
 public:
  CancelToken();  // fresh, not cancelled

  // Sets the flag (release), runs the registered callbacks on this thread,
  // wakes every waiter and makes fd() readable. A second call does nothing.
  void cancel() const;
  bool is_cancelled() const;  // acquire load
  // Blocks until the token is cancelled (true) or t passes (false).
  bool wait_until(std::chrono::steady_clock::time_point t) const;
  // An eventfd made on first use, readable for ever once the token is
  // cancelled. Owned by the token: poll it, never read or close it.
  // -1 when the kernel refuses one (then only the other two ways work).
  int fd() const;

  // Keeps a callback registered; unregisters on destruction and, when the
  // callback is running on another thread at that moment, waits for it to end.
  class Registration {
   public:
    Registration() = default;
    Registration(Registration&& o) noexcept;
    Registration& operator=(Registration&& o) noexcept;
    Registration(const Registration&) = delete;
    Registration& operator=(const Registration&) = delete;
    ~Registration();
    void reset();

   private:
    friend class CancelToken;
    struct State;
    Registration(std::shared_ptr<State> s, uint64_t id) : s_(std::move(s)), id_(id) {}
    std::shared_ptr<State> s_;
    uint64_t id_ = 0;
  };
  // Runs f once when the token is cancelled; at once, on this thread, when it
  // already is. f must not throw.
  [[nodiscard]] Registration on_cancel(std::function<void()> f) const;

  // Whether two tokens share one state.
  bool same(const CancelToken& o) const { return s_ == o.s_; }

 private:
  using State = Registration::State;
  std::shared_ptr<State> s_;
};

}  // namespace pl::runner
