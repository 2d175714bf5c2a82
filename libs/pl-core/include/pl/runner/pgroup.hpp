#pragma once
// Process groups of the runner's children and the signals sent to them.
//
// Every child leads a group of its own (its pid is the group id), so stopping
// it also stops what it started. Ids below 2 are never signalled.

#include <chrono>
#include <cstdint>
#include <optional>
#include <set>

#include "pl/base/clock.hpp"

namespace pl::runner {

using GroupId = int32_t;

// How long a stopped group has between SIGTERM and SIGKILL.
inline constexpr std::chrono::seconds kKillDelay{3};

// Registers a running child's group; terminates the group when dropped while
// still armed (the run was abandoned).
class GroupGuard {
 public:
  explicit GroupGuard(std::optional<GroupId> pid);
  ~GroupGuard();
  GroupGuard(GroupGuard&& o) noexcept;
  GroupGuard& operator=(GroupGuard&&) = delete;
  GroupGuard(const GroupGuard&) = delete;
  GroupGuard& operator=(const GroupGuard&) = delete;

  // The run ended normally: unregister, send nothing.
  void release();
  bool armed() const { return armed_; }
  GroupId id() const { return id_; }

 private:
  bool armed_ = false;
  GroupId id_ = 0;
};

// The runner's stop for cancellation and time limits: terminate_group when
// an id is given.
void kill_group(std::optional<GroupId> id);
// SIGTERM now, SIGKILL kKillDelay later (sent by one scheduler thread).
void terminate_group(GroupId id);
// SIGTERM when term, else SIGKILL; ids below 2 ignored, result not reported.
void signal_group(GroupId id, bool term);
// Whether any process of the group still exists (EPERM counts as alive).
bool group_alive(GroupId id);
// Whether a process of the group still runs: members that ended and wait to
// be reaped (by their parent, or by init once orphaned) do not count.
bool group_running(GroupId id);
// SIGKILL to every running and stopping group, emptying both sets.
void kill_all_groups();
// Waits for the stopping groups to end, polling every 25 ms; SIGKILLs those
// left when the earliest kill deadline or the limit passes.
void finish_stopping_groups(clock::SteadyTime limit);

// The start time of a process in microseconds since the Unix epoch; none when
// it is gone or cannot be read. Tells a process from a later one with its pid.
std::optional<int64_t> process_start(int64_t pid);

// Snapshots of the two sets, for tests and diagnostics.
std::set<GroupId> running_groups();
std::set<GroupId> stopping_groups();

}  // namespace pl::runner
