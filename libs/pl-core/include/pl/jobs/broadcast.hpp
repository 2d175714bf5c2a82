#pragma once
// The job events' channel: bounded, lossy for slow receivers, never blocks
// the sender. Declared here so that every layer agrees on its shape; the
// definitions come with the job manager.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <variant>

namespace pl::jobs {

template <class E>
class Broadcast {
 public:
  explicit Broadcast(size_t capacity);  // the job manager uses 4096
  // Stored as shared_ptr<const E>, numbered, wakes the receivers.
  void send(E event);
  void close();

  class Receiver {
   public:
    struct Lagged {
      uint64_t missed;
    };
    struct Closed {};
    using Item = std::variant<std::shared_ptr<const E>, Lagged, Closed>;
    Item recv();  // blocks
    // None when t passes first.
    std::optional<Item> recv_until(std::chrono::steady_clock::time_point t);
  };
  // Sees only events sent after this call.
  Receiver subscribe();
};

}  // namespace pl::jobs
