#include "pl/jobs/folder.hpp"
#include "pl/base/fsx.hpp"

#include <signal.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include "pl/runner/pgroup.hpp"
#include "pl/store/durable.hpp"
#include "pl/base/text.hpp"

namespace pl::jobs {

std::optional<fs::path> JobsFolder::path_for(std::string_view id, std::string_view ext) const {
  if (!is_job_id(id)) return std::nullopt;
  std::string name(id);
  name += ext;
  return dir_ / name;
}

std::optional<fs::path> JobsFolder::record_path(std::string_view id) const { return path_for(id, ".json"); }
std::optional<fs::path> JobsFolder::log_path(std::string_view id) const { return path_for(id, ".log"); }
std::optional<fs::path> JobsFolder::cancel_marker(std::string_view id) const { return path_for(id, ".cancel"); }

namespace {

// A record whose own id is not of the job-id form is no record of ours: every
// later operation on it would have to refuse the id anyway.
std::optional<JobRecord> read_record(const fs::path& path) {
  auto r = store::read_json<JobRecord>(path);
  if (!r || !*r || !is_job_id((**r).id)) return std::nullopt;
  return std::move(**r);
}

}  // namespace

std::optional<JobRecord> JobsFolder::get(std::string_view id) const {
  auto path = record_path(id);
  if (!path) return std::nullopt;
  return read_record(*path);
}

std::vector<JobRecord> JobsFolder::list(std::optional<std::string_view> product_id, size_t limit) const {
  std::vector<JobRecord> out;
  for (const fs::path& p : fsx::files_with_extension(dir_, ".json")) {
    auto rec = read_record(p);
    if (!rec) continue;
    if (product_id && rec->product_id != *product_id) continue;
    out.push_back(std::move(*rec));
  }
  std::stable_sort(out.begin(), out.end(), [](const JobRecord& a, const JobRecord& b) {
    if (a.created != b.created) return a.created > b.created;
    return a.id > b.id;
  });
  if (out.size() > limit) out.resize(limit);
  return out;
}

void JobsFolder::sweep_cancel_markers() const {
  std::error_code ec;
  fs::directory_iterator it(dir_, ec);
  if (ec) return;
  std::vector<fs::path> markers;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    if (it->path().extension() == ".cancel") markers.push_back(it->path());
  }
  for (const fs::path& marker : markers) {
    std::string id = text::from_utf8_lossy(marker.stem().native());
    auto rec = get(id);
    if (rec && is_live(rec->state)) continue;
    fs::remove(marker, ec);
  }
}

bool owner_alive(const JobRecord& record) {
  if (!record.pid || *record.pid == 0 || *record.pid > static_cast<uint32_t>(INT32_MAX)) return false;
  auto pid = static_cast<pid_t>(*record.pid);
  if (::kill(pid, 0) != 0 && errno != EPERM) return false;
  auto started = runner::process_start(pid);
  if (record.pid_started && started && static_cast<uint64_t>(*started) != *record.pid_started) return false;
  return true;
}

}  // namespace pl::jobs
