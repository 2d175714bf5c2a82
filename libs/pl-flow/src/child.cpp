#include "pl/flow/child.hpp"

#include <fmt/format.h>

#include "pl/base/clock.hpp"
#include "pl/jobs/manager.hpp"

namespace pl::flow::child {

namespace {
// The event channel waits on the real monotonic clock in short slices, so a
// stop is seen soon; the re-read timer goes through pl::clock.
constexpr std::chrono::milliseconds kSlice{100};

std::optional<jobs::JobRecord> final_record(const jobs::JobManager& jobs, std::string_view id) {
  auto record = jobs.get(id);
  if (record && jobs::is_final(record->state)) return record;
  return std::nullopt;
}
}  // namespace

Result<jobs::JobRecord> run_child(jobs::JobManager& jobs, Events& events, const jobs::JobCtx& parent,
                                  std::string_view child_id) {
  using Receiver = jobs::Broadcast<jobs::JobEvent>::Receiver;
  auto timer = clock::steady_now() + kReread;
  for (;;) {
    if (parent.token().is_cancelled()) {
      jobs.cancel(child_id);
      return std::unexpected(msg("Stopped."));
    }
    if (auto item = events.recv_until(std::chrono::steady_clock::now() + kSlice)) {
      if (const auto* event = std::get_if<std::shared_ptr<const jobs::JobEvent>>(&*item)) {
        if (const auto* line = (*event)->as_line()) {
          if (line->job_id == child_id) parent.line(line->line);
        } else if (const auto* state = (*event)->as_state()) {
          if (state->job.id == child_id && jobs::is_final(state->job.state)) return state->job;
        }
        continue;
      }
      if (std::holds_alternative<Receiver::Lagged>(*item)) {
        if (auto record = final_record(jobs, child_id)) return *record;
        continue;
      }
      auto record = jobs.wait(child_id);  // the channel closed
      if (!record) return std::unexpected(not_found(fmt::format("job {}", child_id)));
      return *record;
    }
    if (clock::steady_now() >= timer) {
      if (auto record = final_record(jobs, child_id)) return *record;
      timer = clock::steady_now() + kReread;
    }
  }
}

}  // namespace pl::flow::child
