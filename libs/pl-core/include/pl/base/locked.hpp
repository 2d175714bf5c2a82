#pragma once
// Process-wide state behind a lock. A holder that leaves by an exception marks
// the lock broken ("poisoned"): later users get Poisoned instead of data that
// may be half-changed.

#include <exception>
#include <expected>
#include <mutex>
#include <shared_mutex>
#include <type_traits>
#include <utility>

namespace pl {

struct Poisoned {};

template <class T, class M = std::mutex>
class Locked {
 public:
  Locked() = default;
  explicit Locked(T value) : data_(std::move(value)) {}
  Locked(const Locked&) = delete;
  Locked& operator=(const Locked&) = delete;

  // Locks, runs f(data), unlocks.
  template <class F>
  auto with(F&& f) -> std::expected<std::invoke_result_t<F, T&>, Poisoned> {
    using R = std::invoke_result_t<F, T&>;
    std::unique_lock lock(mutex_);
    if (poisoned_) return std::unexpected(Poisoned{});
    Guard guard(poisoned_);
    if constexpr (std::is_void_v<R>) {
      std::forward<F>(f)(data_);
      return {};
    } else {
      return std::forward<F>(f)(data_);
    }
  }

  // Shared read path, only with a shared mutex.
  template <class F>
    requires std::is_same_v<M, std::shared_mutex>
  auto read(F&& f) const -> std::expected<std::invoke_result_t<F, const T&>, Poisoned> {
    using R = std::invoke_result_t<F, const T&>;
    std::shared_lock lock(mutex_);
    if (poisoned_) return std::unexpected(Poisoned{});
    if constexpr (std::is_void_v<R>) {
      std::forward<F>(f)(data_);
      return {};
    } else {
      return std::forward<F>(f)(data_);
    }
  }

  bool poisoned() const {
    std::unique_lock lock(mutex_);
    return poisoned_;
  }

 private:
  struct Guard {
    explicit Guard(bool& flag) : flag_(flag), uncaught_(std::uncaught_exceptions()) {}
    ~Guard() {
      if (std::uncaught_exceptions() > uncaught_) flag_ = true;
    }
    bool& flag_;
    int uncaught_;
  };

  mutable M mutex_;
  T data_{};
  bool poisoned_ = false;
};

}  // namespace pl
