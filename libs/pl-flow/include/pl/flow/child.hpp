#pragma once
// Following a child job (a build a Ship step started) to its end: its lines
// copied into the parent's log, its final record read from the events or,
// every 2 seconds and after lost events, from the job folder. A stop of the
// parent stops the child.

#include <chrono>
#include <string_view>

#include "pl/base/error.hpp"
#include "pl/jobs/broadcast.hpp"
#include "pl/jobs/ctx.hpp"
#include "pl/jobs/record.hpp"

namespace pl::jobs {
class JobManager;
}

namespace pl::flow::child {

using Events = jobs::Broadcast<jobs::JobEvent>::Receiver;

inline constexpr std::chrono::seconds kReread{2};

// The child's final record. `events` was taken before the child started, so
// none of its events is missed. "Stopped." when the parent is asked to stop
// (the child is asked too); "not found: job {id}" when the child is lost.
Result<jobs::JobRecord> run_child(jobs::JobManager& jobs, Events& events, const jobs::JobCtx& parent,
                                  std::string_view child_id);

}  // namespace pl::flow::child
