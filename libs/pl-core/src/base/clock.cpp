/*
 * Supplies wall time, steady time and sleeping through one replaceable process-wide clock. get
 * returns the clock installed by set, or the real one while the pointer is null, so set(nullptr)
 * restores real time. set takes no ownership: an installed clock must outlive its use. FakeClock
 * moves both its times together under a mutex.
 */
#include "pl/base/clock.hpp"

#include <atomic>
#include <thread>

namespace pl::clock {

namespace {
class RealClock final : public Clock {
 public:
  SystemTime now() override { return std::chrono::system_clock::now(); }
  SteadyTime steady() override { return std::chrono::steady_clock::now(); }
  void sleep_for(std::chrono::nanoseconds d) override { std::this_thread::sleep_for(d); }
};

RealClock& real() {
  static auto* c = new RealClock();  // never destroyed: threads may still ask at exit
  return *c;
}
std::atomic<Clock*> current{nullptr};
}  // namespace

Clock& get() {
  Clock* c = current.load(std::memory_order_acquire);
  return c ? *c : real();
}

void set(Clock* clock) { current.store(clock, std::memory_order_release); }

int64_t unix_seconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(now().time_since_epoch()).count();
}

// Steady time starts an hour past its epoch, so subtracting up to an hour stays non-negative.
FakeClock::FakeClock(SystemTime start) : system_(start), steady_(SteadyTime{} + std::chrono::hours(1)) {}

SystemTime FakeClock::now() {
  std::lock_guard l(mutex_);
  return system_;
}
SteadyTime FakeClock::steady() {
  std::lock_guard l(mutex_);
  return steady_;
}
// Returns at once: the fake time jumps by d and no thread waits.
void FakeClock::sleep_for(std::chrono::nanoseconds d) { advance(d); }
void FakeClock::advance(std::chrono::nanoseconds d) {
  std::lock_guard l(mutex_);
  system_ += std::chrono::duration_cast<std::chrono::system_clock::duration>(d);
  steady_ += std::chrono::duration_cast<std::chrono::steady_clock::duration>(d);
}

}  // namespace pl::clock
