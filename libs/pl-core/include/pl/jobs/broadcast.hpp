#pragma once
// The job events' channel: bounded, lossy for slow receivers, never blocks
// the sender.
//
// Events live in one ring of the last `capacity` events, each numbered. A
// receiver keeps the number of the next event it wants; when the sender has
// moved on by more than the ring holds, the receiver is told how many it
// missed (Lagged) and continues with the oldest event still kept. After
// close(), receivers still get what is kept, then Closed.

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <variant>

namespace pl::jobs {

template <class E>
class Broadcast {
  struct State {
    explicit State(size_t cap) : capacity(std::max<size_t>(cap, 1)) {}
    const size_t capacity;
    std::mutex mutex;
    std::condition_variable cv;
    std::deque<std::shared_ptr<const E>> ring;
    uint64_t next_seq = 0;  // number the next sent event gets
    bool closed = false;
    uint64_t oldest() const { return next_seq - ring.size(); }
  };

 public:
  explicit Broadcast(size_t capacity) : s_(std::make_shared<State>(capacity)) {}  // the job manager uses 4096
  Broadcast(const Broadcast&) = delete;
  Broadcast& operator=(const Broadcast&) = delete;

  // Stored as shared_ptr<const E>, numbered, wakes the receivers. Sending on
  // a closed channel drops the event.
  void send(E event) {
    auto item = std::make_shared<const E>(std::move(event));
    {
      std::lock_guard lock(s_->mutex);
      if (s_->closed) return;
      s_->ring.push_back(std::move(item));
      if (s_->ring.size() > s_->capacity) s_->ring.pop_front();
      ++s_->next_seq;
    }
    s_->cv.notify_all();
  }

  void close() {
    {
      std::lock_guard lock(s_->mutex);
      s_->closed = true;
    }
    s_->cv.notify_all();
  }

  class Receiver {
   public:
    struct Lagged {
      uint64_t missed;
    };
    struct Closed {};
    using Item = std::variant<std::shared_ptr<const E>, Lagged, Closed>;

    Item recv() {  // blocks
      std::unique_lock lock(s_->mutex);
      for (;;) {
        if (auto item = take(); item) return std::move(*item);
        s_->cv.wait(lock);
      }
    }
    // None when t passes first.
    std::optional<Item> recv_until(std::chrono::steady_clock::time_point t) {
      std::unique_lock lock(s_->mutex);
      for (;;) {
        if (auto item = take(); item) return item;
        if (s_->cv.wait_until(lock, t) == std::cv_status::timeout) return take();
      }
    }

   private:
    friend class Broadcast;
    Receiver(std::shared_ptr<State> s, uint64_t next) : s_(std::move(s)), next_(next) {}

    // Under the lock: the next item, or none when the receiver has to wait.
    std::optional<Item> take() {
      uint64_t oldest = s_->oldest();
      if (next_ < oldest) {
        Lagged lag{oldest - next_};
        next_ = oldest;
        return Item(lag);
      }
      if (next_ < s_->next_seq) return Item(s_->ring[next_++ - oldest]);
      if (s_->closed) return Item(Closed{});
      return std::nullopt;
    }

    std::shared_ptr<State> s_;
    uint64_t next_ = 0;
  };

  // Sees only events sent after this call.
  Receiver subscribe() {
    std::lock_guard lock(s_->mutex);
    return Receiver(s_, s_->next_seq);
  }

 private:
  std::shared_ptr<State> s_;
};

}  // namespace pl::jobs
