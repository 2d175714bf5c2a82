#pragma once
// Job records, their kinds and states, the events watchers receive, and the
// form of a job id.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <variant>
#include <vector>

#include "pl/json/record.hpp"
#include "pl/model/actor.hpp"
#include "pl/model/artifact.hpp"
#include "pl/runner/run.hpp"

namespace pl::jobs {

enum class JobKind { import, build, package, sign, notarize, publish, release, check, other };

// Live states first: a state is final exactly when it comes after `running`.
enum class JobState { queued, running, succeeded, failed, cancelled };

inline bool is_final(JobState s) { return s > JobState::running; }
inline bool is_live(JobState s) { return !is_final(s); }

std::string_view kind_word(JobKind k);
std::string_view state_word(JobState s);

// One job, as its record file holds it.
struct JobRecord {
  std::string id;
  std::optional<std::string> product_id;
  JobKind kind = JobKind::other;
  std::string title;
  JobState state = JobState::queued;
  std::string created;  // RFC 3339
  std::optional<std::string> started;
  std::optional<std::string> finished;
  std::optional<std::string> summary;
  std::optional<std::string> error;
  std::vector<model::Artifact> artifacts;
  json::Value data;
  std::optional<uint32_t> pid;           // the owning process
  std::optional<uint64_t> pid_started;   // its start time, microseconds since the epoch
  std::optional<model::AgentRef> agent;  // the coding agent acting when the job was started

  friend bool operator==(const JobRecord&, const JobRecord&) = default;
};

// A build or packaging run that succeeded, one of whose files is not there
// any more (its folder moved or cleaned since): a publish of its files would
// be refused, so it is to run again. `root` is the product's folder now.
bool files_gone(const JobRecord& job, const std::filesystem::path& root);

// What watchers of this process receive: a line that went through a job's
// context, or a job's record each time the job manager emits it.
struct JobEvent {
  struct Line {
    std::string job_id;
    runner::LogLine line;
    friend bool operator==(const Line&, const Line&) = default;
  };
  struct State {
    JobRecord job;
    friend bool operator==(const State&, const State&) = default;
  };
  std::variant<Line, State> value;

  static JobEvent line(std::string job_id, runner::LogLine line) { return {Line{std::move(job_id), std::move(line)}}; }
  static JobEvent state(JobRecord job) { return {State{std::move(job)}}; }
  const Line* as_line() const { return std::get_if<Line>(&value); }
  const State* as_state() const { return std::get_if<State>(&value); }
  friend bool operator==(const JobEvent&, const JobEvent&) = default;
};

// The job-id form: Unix seconds (1 to 20 digits), "-", 8 lowercase
// hexadecimal digits. Every entry point that takes an id checks it before the
// id becomes part of a path, so an id such as "../../x" never names a file
// outside the jobs folder.
bool is_job_id(std::string_view id);

}  // namespace pl::jobs

template <>
struct pl::json::Enum<pl::jobs::JobKind> {
  static constexpr std::string_view names[] = {"import",  "build",   "package", "sign", "notarize",
                                               "publish", "release", "check",   "other"};
};

template <>
struct pl::json::Enum<pl::jobs::JobState> {
  static constexpr std::string_view names[] = {"queued", "running", "succeeded", "failed", "cancelled"};
};

template <>
struct pl::json::Record<pl::jobs::JobRecord> {
  using T = pl::jobs::JobRecord;
  static constexpr std::string_view name = "JobRecord";
  static constexpr auto fields = std::make_tuple(
      Field<&T::id>{"id", Need::Required}, Field<&T::product_id>{"product_id", Need::Default},
      Field<&T::kind>{"kind", Need::Required}, Field<&T::title>{"title", Need::Required},
      Field<&T::state>{"state", Need::Required}, Field<&T::created>{"created", Need::Required},
      Field<&T::started>{"started", Need::Default}, Field<&T::finished>{"finished", Need::Default},
      Field<&T::summary>{"summary", Need::Default}, Field<&T::error>{"error", Need::Default},
      Field<&T::artifacts>{"artifacts", Need::Default}, Field<&T::data>{"data", Need::Default},
      Field<&T::pid>{"pid", Need::Default}, Field<&T::pid_started>{"pid_started", Need::Default},
      Field<&T::agent>{"agent", Need::Default});
};

template <>
struct pl::json::Record<pl::jobs::JobEvent::Line> {
  using T = pl::jobs::JobEvent::Line;
  static constexpr std::string_view name = "JobEvent::Line";
  static constexpr auto fields =
      std::make_tuple(Field<&T::job_id>{"job_id", Need::Required}, Field<&T::line>{"line", Need::Required});
};

template <>
struct pl::json::Record<pl::jobs::JobEvent::State> {
  using T = pl::jobs::JobEvent::State;
  static constexpr std::string_view name = "JobEvent::State";
  static constexpr auto fields = std::make_tuple(Field<&T::job>{"job", Need::Required});
};

// Tagged by "type": "line" or "state".
template <>
struct pl::json::Codec<pl::jobs::JobEvent> {
  static Status read(In in, pl::jobs::JobEvent& out);
  static void write(Writer& w, const pl::jobs::JobEvent& e);
  static Value to_value(const pl::jobs::JobEvent& e);
};
