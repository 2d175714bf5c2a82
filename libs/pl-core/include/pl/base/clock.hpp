#pragma once
// The one seam for time: the current time, the monotonic clock and sleeping.
// Tests install a FakeClock so that no test waits out a real limit.

#include <chrono>
#include <cstdint>
#include <mutex>

namespace pl::clock {

using SystemTime = std::chrono::system_clock::time_point;
using SteadyTime = std::chrono::steady_clock::time_point;

class Clock {
 public:
  virtual ~Clock() = default;
  virtual SystemTime now() = 0;
  virtual SteadyTime steady() = 0;
  virtual void sleep_for(std::chrono::nanoseconds d) = 0;
};

// The clock in use; the real one unless a test installed another.
Clock& get();
// Installs a clock for the whole process; nullptr restores the real clock.
void set(Clock* clock);

inline SystemTime now() { return get().now(); }
inline SteadyTime steady_now() { return get().steady(); }
inline void sleep_for(std::chrono::nanoseconds d) { get().sleep_for(d); }
// Seconds since the Unix epoch.
int64_t unix_seconds();

// A clock that only moves when told to; sleeping advances it at once.
class FakeClock final : public Clock {
 public:
  explicit FakeClock(SystemTime start = SystemTime{} + std::chrono::seconds(1'700'000'000));
  SystemTime now() override;
  SteadyTime steady() override;
  void sleep_for(std::chrono::nanoseconds d) override;
  void advance(std::chrono::nanoseconds d);

 private:
  std::mutex mutex_;
  SystemTime system_;
  SteadyTime steady_;
};

// Installs a clock for one scope.
class ScopedClock {
 public:
  explicit ScopedClock(Clock& c) { set(&c); }
  ~ScopedClock() { set(nullptr); }
  ScopedClock(const ScopedClock&) = delete;
  ScopedClock& operator=(const ScopedClock&) = delete;
};

}  // namespace pl::clock
