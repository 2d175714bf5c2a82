#pragma once
// How far long work has come, as `portlark wait` reports it.

#include <cstdint>
#include <optional>
#include <string>

#include "pl/approvals/record.hpp"
#include "pl/base/clock.hpp"
#include "pl/jobs/record.hpp"

namespace pl {
class Context;
}

namespace pl::cli {

enum class Reading { pending, done, failed };

struct Progress {
  Reading outcome = Reading::pending;
  std::string text;
};

// A job's reading; a queued or running job whose owner is gone has failed.
Progress job_progress(const Context& ctx, const jobs::JobRecord& job);
// A request's reading, through its job's when it has one.
Progress request_progress(const Context& ctx, const approvals::Approval& request,
                          const std::optional<jobs::JobRecord>& job);
// The job of an id typed on the command line; an id not in the job form never
// reaches the jobs folder.
std::optional<jobs::JobRecord> find_job(const Context& ctx, std::string_view id);
// now + seconds, held at the largest time instead of overflowing.
clock::SteadyTime deadline_after(clock::SteadyTime now, uint64_t seconds);

}  // namespace pl::cli
