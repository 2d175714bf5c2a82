#include "pl/jobs/record.hpp"

#include <algorithm>
#include <system_error>

#include "pl/json/json.hpp"

namespace pl::jobs {

std::string_view kind_word(JobKind k) { return json::Enum<JobKind>::names[static_cast<size_t>(k)]; }
std::string_view state_word(JobState s) { return json::Enum<JobState>::names[static_cast<size_t>(s)]; }

bool files_gone(const JobRecord& job, const std::filesystem::path& root) {
  const bool makes = job.kind == JobKind::build || job.kind == JobKind::package || job.kind == JobKind::sign ||
                     job.kind == JobKind::notarize;
  if (!makes || job.state != JobState::succeeded || job.artifacts.empty()) return false;
  return std::ranges::any_of(job.artifacts, [&](const model::Artifact& a) {
    std::error_code ec;
    return !std::filesystem::exists(root / a.path, ec);
  });
}

bool is_job_id(std::string_view id) {
  size_t dash = id.find('-');
  if (dash == std::string_view::npos || dash == 0 || dash > 20) return false;
  for (char c : id.substr(0, dash))
    if (c < '0' || c > '9') return false;
  std::string_view hex = id.substr(dash + 1);
  if (hex.size() != 8) return false;
  for (char c : hex)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

}  // namespace pl::jobs

namespace pl::json {

using jobs::JobEvent;

namespace {
constexpr std::string_view kEventTypes[] = {"line", "state"};
}

Status Codec<JobEvent>::read(In in, JobEvent& out) {
  size_t i = PL_TRY(read_union_tag(in, "type", kEventTypes, "JobEvent"));
  In body = in.pinned_after();
  if (i == 0) return read_tagged<JobEvent::Line>(body, out.value);
  return read_tagged<JobEvent::State>(body, out.value);
}

void Codec<JobEvent>::write(Writer& w, const JobEvent& e) {
  if (auto* l = e.as_line())
    write_tagged(w, "type", kEventTypes[0], *l);
  else
    write_tagged(w, "type", kEventTypes[1], *e.as_state());
}

Value Codec<JobEvent>::to_value(const JobEvent& e) {
  if (auto* l = e.as_line()) return tagged_to_value("type", kEventTypes[0], *l);
  return tagged_to_value("type", kEventTypes[1], *e.as_state());
}

}  // namespace pl::json
