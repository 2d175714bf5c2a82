#pragma once
// A job's failure explained: what of the job record and its log the
// explanation reads, for the command line (and its MCP tool) and the window.
// Both read it here, so they read it the same way.

#include <cstddef>
#include <string>
#include <string_view>

#include "pl/ai/dispatch.hpp"
#include "pl/base/error.hpp"
#include "pl/jobs/record.hpp"

namespace pl {
class Context;
}
namespace pl::jobs {
class JobManager;
}

namespace pl::ai {

// How much of a job's log an explanation carries: its last `read` lines, the
// record's error after them when `with_error`, and of these the last `keep`.
struct LogTail {
  size_t read = 0;
  size_t keep = 0;
  bool with_error = false;
};
inline constexpr LogTail kCommandLineTail{40, 40, false};
inline constexpr LogTail kWindowTail{400, 80, true};

// What an explanation is made of.
struct FailureInput {
  std::string diagnostics;  // the record's "diagnostics" data as compact JSON; "[]" without
  std::string log;          // the tail's lines joined with "\n"
};
FailureInput failure_input(const jobs::JobManager& jobs, const jobs::JobRecord& job, LogTail tail);

// The command line's answer for one job record.
struct JobExplanation {
  std::string text;  // Markdown
  bool without_ai = false;
};
// What an explanation calls the work of a job of this kind: "build",
// "publish", "packaging", "Ship run", ...
std::string_view failed_work(jobs::JobKind kind);
// What the command line says under an explanation made without AI: it has no
// AI settings of its own, so it says where AI is turned on, the window, and,
// where the window is not beside it, that it is built apart.
std::string command_line_ai_off();
// A failed job explained by the chosen provider, or by rules when AI is off
// or the provider fails, in the command line's words (the job's own work,
// `portlark log` for more); a job that did not fail gets a sentence saying so.
// Settings that cannot be read count as the defaults.
JobExplanation explain_job(Context& ctx, const jobs::JobRecord& job);

inline constexpr std::string_view kNotFailed = "This job did not fail, so there is nothing to explain.";
// The window's: "Job {id} is no longer in the list." for a job that is gone
// or unreadable, kNotFailed for one that did not fail, the settings' read
// error; else the explanation (by rules when AI is off or fails).
Result<AiText> explain_failed_job(Context& ctx, std::string_view id);

}  // namespace pl::ai
