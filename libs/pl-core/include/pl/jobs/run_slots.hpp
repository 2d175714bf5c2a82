#pragma once
// The run slots shared by builds and packaging runs: a fixed number of
// permits handed out first come, first served. Declared here so that every
// layer agrees on its shape; the definitions come with the job manager.

#include <optional>

#include "pl/runner/cancel.hpp"

namespace pl::jobs {

class RunSlots {
 public:
  explicit RunSlots(int permits);  // the job manager uses 2
  class Permit;                    // gives the slot back when destroyed
  std::optional<Permit> try_acquire();
  // Waits in line; none when the stop comes first.
  std::optional<Permit> acquire(const runner::CancelToken& stop);
};

}  // namespace pl::jobs
