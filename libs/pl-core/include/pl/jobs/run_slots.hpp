#pragma once
// The run slots shared by builds and packaging runs: a fixed number of
// permits handed out first come, first served. A waiter gives up as soon as
// its stop token fires.

#include <cstdint>
#include <memory>
#include <optional>

#include "pl/runner/cancel.hpp"

namespace pl::jobs {

class RunSlots {
  struct State;

 public:
  explicit RunSlots(int permits);  // the job manager uses 2
  RunSlots(const RunSlots&) = delete;
  RunSlots& operator=(const RunSlots&) = delete;

  // A taken slot; gives it back when destroyed (or on release()).
  class Permit {
   public:
    Permit(Permit&& o) noexcept : s_(std::move(o.s_)) {}
    Permit& operator=(Permit&& o) noexcept;
    Permit(const Permit&) = delete;
    Permit& operator=(const Permit&) = delete;
    ~Permit() { release(); }
    void release();

   private:
    friend class RunSlots;
    explicit Permit(std::shared_ptr<State> s) : s_(std::move(s)) {}
    std::shared_ptr<State> s_;
  };

  // A place in line, taken at once so that the order of arrival holds even
  // when the waiting happens later on another thread. Leaves the line when
  // destroyed without having waited.
  class Place {
   public:
    Place(Place&& o) noexcept;
    Place& operator=(Place&&) = delete;
    Place(const Place&) = delete;
    Place& operator=(const Place&) = delete;
    ~Place();

    // Whether the slot was free on arrival (wait() then returns at once).
    bool granted() const { return permit_.has_value(); }
    // The slot once it is this place's turn; none when the stop comes first
    // (at once when it already has). Call once.
    std::optional<Permit> wait(const runner::CancelToken& stop);

   private:
    friend class RunSlots;
    Place(std::shared_ptr<State> s, std::optional<Permit> permit, std::optional<uint64_t> ticket)
        : s_(std::move(s)), permit_(std::move(permit)), ticket_(ticket) {}
    void leave();
    std::shared_ptr<State> s_;
    std::optional<Permit> permit_;
    std::optional<uint64_t> ticket_;
  };

  // A free slot at once when nobody is waiting, else a place at the end of the line.
  Place arrive();
  // A free slot at once, or none. Never passes a job that is already waiting.
  std::optional<Permit> try_acquire();
  // Waits in line; none when the stop comes first.
  std::optional<Permit> acquire(const runner::CancelToken& stop) { return arrive().wait(stop); }

  int available() const;
  int waiting() const;

 private:
  std::shared_ptr<State> s_;  // shared with permits and places, which may outlive the slots
};

}  // namespace pl::jobs
