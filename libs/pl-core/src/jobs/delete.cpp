// Deleting jobs and pruning the finished ones: the history is nothing but the
// files of the jobs folder, so deleting is removing them.
#include <algorithm>
#include <charconv>
#include <set>
#include <chrono>
#include <system_error>

#include "pl/base/dates.hpp"
#include "pl/jobs/manager.hpp"

namespace pl::jobs {

Result<std::vector<std::string>> JobManager::delete_(const std::vector<std::string>& ids) {
  std::vector<std::string> removed;
  for (const std::string& id : ids) {
    auto rec = get(id);
    if (!rec || runs_elsewhere(*rec)) continue;
    // From here on the job's own end writes nothing and announces nothing.
    (void)deleted_.with([&](auto& d) { d.insert(id); });
    (void)cancel_local(id);
    for (auto path : {folder_.record_path(id), folder_.log_path(id), folder_.cancel_marker(id)}) {
      std::error_code ec;
      fs::remove(*path, ec);  // a missing file is no error here
      if (ec) return std::unexpected(io_error(ec.value()));
    }
    folder_.unmark_live(id);
    removed.push_back(id);
  }
  return removed;
}

Result<std::vector<std::string>> JobManager::clear_finished() {
  std::vector<std::string> ids;
  for (const JobRecord& r : list(std::nullopt, kNoLimit))
    if (is_final(r.state)) ids.push_back(r.id);
  return delete_(ids);
}

Result<std::vector<std::string>> JobManager::prune_finished(uint64_t max_age_days, uint64_t keep) {
  uint64_t days = std::min(max_age_days, kMaxKeepDays);
  auto cutoff = dates::moment(clock::now() - std::chrono::seconds(static_cast<int64_t>(days) * 86'400));
  // Ids begin with their creation time and a job finishes after it starts, so
  // a second's records that are all within the count and younger than the
  // age limit are never read: the cost stays with what may go.
  const auto marked = folder_.live_ids();
  std::set<std::string, std::less<>> live;
  if (marked) live.insert(marked->begin(), marked->end());
  const std::vector<std::string> all = folder_.ids();
  std::vector<std::string> ids;
  uint64_t number = 0;
  for (size_t i = 0; i < all.size();) {
    const std::string_view second = std::string_view(all[i]).substr(0, all[i].find('-'));
    size_t end = i;
    while (end < all.size() && std::string_view(all[end]).starts_with(second) && all[end][second.size()] == '-') ++end;
    int64_t created = 0;
    const auto [p, ec] = std::from_chars(second.data(), second.data() + second.size(), created);
    const bool young = days == 0 || (ec == std::errc() && created >= cutoff.unix_seconds);
    const bool none_live = marked && std::none_of(all.begin() + static_cast<ptrdiff_t>(i),
                                                  all.begin() + static_cast<ptrdiff_t>(end),
                                                  [&](const std::string& id) { return live.contains(id); });
    if (young && none_live && number + (end - i) <= keep) {
      number += end - i;
      i = end;
      continue;
    }
    std::vector<JobRecord> group;
    for (; i < end; ++i)
      if (auto rec = get(all[i])) group.push_back(std::move(*rec));
    std::stable_sort(group.begin(), group.end(), [](const JobRecord& a, const JobRecord& b) {
      if (a.created != b.created) return a.created > b.created;
      return a.id > b.id;
    });
    for (const JobRecord& r : group) {
      if (!is_final(r.state)) continue;
      bool condemned = number++ >= keep;
      if (!condemned && days > 0) {
        const std::string& when = r.finished ? *r.finished : r.created;
        // A time that does not parse leaves the record to the count rule.
        auto t = dates::parse_rfc3339(when);
        condemned = t && *t < cutoff;
      }
      if (condemned) ids.push_back(r.id);
    }
  }
  return delete_(ids);
}

}  // namespace pl::jobs
