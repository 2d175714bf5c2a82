/*
 * Stops process groups in two steps, SIGTERM at once and SIGKILL after a delay, and reads process
 * state from /proc. A GroupGuard enters its group in the running set; on destruction it takes it
 * out and calls terminate_group, which notes the deadline in the stopping map and queues it for
 * one background thread. kill_all_groups and finish_stopping_groups empty these tables early,
 * without waiting for that thread.
 */
#include "pl/runner/pgroup.hpp"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <queue>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "pl/base/locked.hpp"
#include "pl/base/process.hpp"
#include "pl/base/text.hpp"

namespace pl::runner {

namespace {

using namespace std::chrono_literals;

// Process-wide and never destroyed: the scheduler thread may still use them
// while the program ends.
Locked<std::set<GroupId>>& running() {
  static auto* s = new Locked<std::set<GroupId>>();
  return *s;
}
Locked<std::map<GroupId, clock::SteadyTime>>& stopping() {
  static auto* m = new Locked<std::map<GroupId, clock::SteadyTime>>();
  return *m;
}

// One thread sends every delayed SIGKILL, instead of one sleeping thread per
// stopped group. It waits in short steps so that a test clock is followed.
class KillScheduler {
 public:
  // False when the thread could not be started.
  bool schedule(GroupId id, clock::SteadyTime due) {
    std::lock_guard lock(mutex_);
    // The thread is started by the first request. If that fails, started_ stays false and the next
    // request tries again. The new thread blocks on mutex_ until the item is queued, so it cannot
    // miss it.
    if (!started_ && !start()) return false;
    queue_.push({due, id});
    cv_.notify_one();
    return true;
  }

 private:
  struct Item {
    clock::SteadyTime due;
    GroupId id;
    // Together with std::greater this turns the queue round, so that top() is the earliest
    // deadline: of 5 s and 2 s, the 2 s item comes first.
    bool operator>(const Item& o) const { return due > o.due; }
  };

  bool start() {
    try {
      std::thread([this] { pl::catch_all([this] { loop(); }); }).detach();
    } catch (const std::system_error&) {
      return false;
    }
    started_ = true;
    return true;
  }

  void loop() {
    std::unique_lock lock(mutex_);
    while (true) {
      if (queue_.empty()) {
        cv_.wait(lock);
        continue;
      }
      auto now = clock::steady_now();
      if (queue_.top().due > now) {
        // With 3 s left it sleeps 100 ms and looks again; with 40 ms left it sleeps 40 ms. A new
        // item with an earlier deadline wakes it through notify_one.
        cv_.wait_for(lock, std::min<std::chrono::nanoseconds>(queue_.top().due - now, 100ms));
        continue;
      }
      GroupId id = queue_.top().id;
      queue_.pop();
      // The item is copied and popped before unlocking, since other threads may push meanwhile.
      // Signalling without the lock keeps schedule from waiting, and mutex_ is not held while the
      // stopping map is locked.
      lock.unlock();
      signal_group(id, false);
      (void)stopping().with([&](auto& m) { m.erase(id); });
      lock.lock();
    }
  }

  std::mutex mutex_;
  std::condition_variable cv_;
  std::priority_queue<Item, std::vector<Item>, std::greater<>> queue_;
  bool started_ = false;
};

KillScheduler& scheduler() {
  static auto* s = new KillScheduler();
  return *s;
}

}  // namespace

GroupGuard::GroupGuard(std::optional<GroupId> pid) {
  if (!pid || *pid <= 1) return;
  armed_ = true;
  id_ = *pid;
  (void)running().with([&](auto& s) { s.insert(id_); });
}

// Disarming the source leaves one guard in charge, so the group is terminated once. The running
// set needs no change because the id is the same.
GroupGuard::GroupGuard(GroupGuard&& o) noexcept : armed_(std::exchange(o.armed_, false)), id_(o.id_) {}

GroupGuard::~GroupGuard() {
  if (!armed_) return;
  (void)running().with([&](auto& s) { s.erase(id_); });
  terminate_group(id_);
}

// Gives the group up without a signal; afterwards the destructor does nothing.
void GroupGuard::release() {
  if (!armed_) return;
  armed_ = false;
  (void)running().with([&](auto& s) { s.erase(id_); });
}

void kill_group(std::optional<GroupId> id) {
  if (id) terminate_group(*id);
}

// Returns at once; the SIGKILL comes from the scheduler. Calling it again for the same group
// repeats SIGTERM but does not move the deadline that finish_stopping_groups sees.
void terminate_group(GroupId id) {
  if (id > 1) signal_group(id, true);
  auto due = clock::steady_now() + kKillDelay;
  (void)stopping().with([&](auto& m) { m.emplace(id, due); });  // an earlier deadline stays
  if (!scheduler().schedule(id, due)) {
    // No thread to wait with: do not leave a group that ignores SIGTERM behind.
    signal_group(id, false);
    (void)stopping().with([&](auto& m) { m.erase(id); });
  }
}

void signal_group(GroupId id, bool term) {
  // Group 0 means the caller's own group, and 1 would turn into kill(-1), which reaches every
  // process the caller may signal.
  if (id < 2) return;
  ::killpg(id, term ? SIGTERM : SIGKILL);
}

bool group_alive(GroupId id) {
  if (id < 2) return false;
  // Signal 0 only tests for existence. EPERM means that the group exists but may not be signalled,
  // so it counts as alive, and so does a group of zombies.
  if (::killpg(id, 0) == 0) return true;
  return errno == EPERM;
}

// Stricter than group_alive: a group with only zombies left is not running. In "42 (a) b) S 1 42"
// the text after the last ')' gives state S, parent 1 and group 42.
bool group_running(GroupId id) {
  if (!group_alive(id)) return false;
  std::error_code ec;
  for (std::filesystem::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
    std::ifstream stat(it->path() / "stat");
    std::string line;
    if (!stat || !std::getline(stat, line)) continue;  // not a process, or gone meanwhile
    // "pid (comm) state ppid pgrp ...": the command name may hold anything.
    auto close = line.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(line.substr(close + 1));
    char state = 0;
    long long ppid = 0, pgrp = 0;
    if (!(rest >> state >> ppid >> pgrp)) continue;
    if (pgrp == id && state != 'Z' && state != 'X') return true;
  }
  return false;
}

void kill_all_groups() {
  // The ids are swapped out under the lock and signalled after it is released. Merging into one
  // set sends a single SIGKILL to a group found in both tables.
  std::set<GroupId> ids = running().with([](auto& s) { return std::exchange(s, {}); }).value_or(std::set<GroupId>{});
  auto stop = stopping().with([](auto& m) { return std::exchange(m, {}); });
  if (stop)
    for (const auto& [id, due] : *stop) ids.insert(id);
  for (GroupId id : ids)
    if (id > 1) signal_group(id, false);
}

void finish_stopping_groups(clock::SteadyTime limit) {
  while (true) {
    std::optional<clock::SteadyTime> earliest;
    bool any = stopping()
                   .with([&](auto& m) {
                     // Groups that have ended are dropped on each pass, so the wait ends early
                     // when none is left. If the map is not empty, earliest is set, which the
                     // dereference below relies on.
                     std::erase_if(m, [](const auto& e) { return !group_alive(e.first); });
                     for (const auto& [id, due] : m)
                       if (!earliest || due < *earliest) earliest = due;
                     return !m.empty();
                   })
                   .value_or(false);
    if (!any) return;
    auto now = clock::steady_now();
    // Waits until the earliest deadline or limit, whichever comes first, then kills all that
    // remain. With deadlines at 3 s and 5 s and a limit of 10 s, both groups are killed at 3 s.
    if (now < *earliest && now < limit) {
      clock::sleep_for(25ms);
      continue;
    }
    auto left = stopping().with([](auto& m) { return std::exchange(m, {}); });
    if (left)
      for (const auto& [id, due] : *left) signal_group(id, false);
    return;
  }
}

std::optional<int64_t> process_start(int64_t pid) {
  if (pid < 0) return std::nullopt;
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!stat || !std::getline(stat, line)) return std::nullopt;
  // The command name (field 2) is in parentheses and may hold anything,
  // spaces and ')' included: count fields from the last ')'.
  auto close = line.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::istringstream rest(line.substr(close + 1));
  std::string field;
  // Fields 1 and 2 end at the last ')', so counting starts at 3, and after the loop field holds
  // number 22, the start time in clock ticks since boot.
  for (int i = 3; i <= 22; ++i)
    if (!(rest >> field)) return std::nullopt;
  const std::optional<uint64_t> started = text::read_u64(field);
  if (!started) return std::nullopt;
  const uint64_t ticks = *started;

  std::ifstream st("/proc/stat");
  std::optional<uint64_t> btime;
  while (std::getline(st, line)) {
    if (line.starts_with("btime ")) {
      btime = text::read_u64(text::trim_unicode(std::string_view(line).substr(6)));
      break;
    }
  }
  long hz = ::sysconf(_SC_CLK_TCK);
  if (!btime || hz <= 0) return std::nullopt;
  // Microseconds since the epoch: boot time plus ticks. At 100 ticks a second, 250 ticks give
  // 2,000,000 for the whole seconds and 50 * 1,000,000 / 100 = 500,000 for the rest. Splitting
  // keeps the part below a second.
  return static_cast<int64_t>(*btime) * 1'000'000 +
         static_cast<int64_t>(ticks / hz) * 1'000'000 + static_cast<int64_t>(ticks % hz) * 1'000'000 / hz;
}

std::set<GroupId> running_groups() { return running().with([](auto& s) { return s; }).value_or(std::set<GroupId>{}); }
// Like running_groups, returns a copy made under the lock, so the caller can walk it freely, but
// it may be outdated by then.
std::set<GroupId> stopping_groups() {
  std::set<GroupId> out;
  (void)stopping().with([&](auto& m) {
    for (const auto& [id, due] : m) out.insert(id);
  });
  return out;
}

}  // namespace pl::runner
