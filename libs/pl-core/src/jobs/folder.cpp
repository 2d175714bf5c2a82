/*
 * Keeps jobs as files in one directory: a record, a log and a cancel marker per id, plus a folder
 * of live markers that spares a starting manager from reading the whole history. Ids pass
 * is_job_id() before they become part of a path. ids() orders by name alone, and list() reads
 * records in that order, one second's group at a time, until it has enough. The live markers are
 * only an index and can be rebuilt from the records; JobManager::save() sets one before a live
 * record and removes it after a final one.
 */
#include "pl/jobs/folder.hpp"
#include "pl/base/fsx.hpp"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cerrno>
#include <system_error>

#include "pl/json/codec.hpp"
#include "pl/runner/pgroup.hpp"
#include "pl/store/durable.hpp"
#include "pl/base/text.hpp"
#include "pl/store/private.hpp"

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

namespace {

// The leading digits of a job id: its creation time in seconds.
std::string_view seconds_of(std::string_view id) { return id.substr(0, id.find('-')); }

// Newer first: more digits, then greater digits; the id text last.
bool newer_id(std::string_view a, std::string_view b) {
  const std::string_view sa = seconds_of(a), sb = seconds_of(b);
  // Compared as text alone, "999" would come before "1000"; the digit count puts 1000 first as the
  // newer one.
  if (sa.size() != sb.size()) return sa.size() > sb.size();
  if (sa != sb) return sa > sb;
  return a > b;
}

bool newer_record(const JobRecord& a, const JobRecord& b) {
  if (a.created != b.created) return a.created > b.created;
  return a.id > b.id;
}

}  // namespace

std::vector<std::string> JobsFolder::ids() const {
  // The time each id begins with is read once, and small keys are sorted
  // rather than the texts: a history of thousands costs little.
  struct Key {
    uint64_t seconds;
    uint32_t at;
  };
  std::vector<std::string> names;
  std::vector<Key> keys;
  for (std::string& name : fsx::entry_names(dir_).value_or(std::vector<std::string>{})) {
    if (!name.ends_with(".json")) continue;
    name.resize(name.size() - 5);
    if (!is_job_id(name)) continue;
    const std::string_view digits = seconds_of(name);
    uint64_t seconds = 0;
    // Digits too large for 64 bits sort as the newest instead of dropping the job from the list.
    if (std::from_chars(digits.data(), digits.data() + digits.size(), seconds).ec != std::errc()) seconds = UINT64_MAX;
    keys.push_back({seconds, static_cast<uint32_t>(names.size())});
    names.push_back(std::move(name));
  }
  std::sort(keys.begin(), keys.end(), [&](const Key& a, const Key& b) {
    if (a.seconds != b.seconds) return a.seconds > b.seconds;
    // Ids of the same second, and those clamped to UINT64_MAX, tie on the key and are settled by
    // their text.
    return newer_id(names[a.at], names[b.at]);
  });
  std::vector<std::string> out;
  out.reserve(keys.size());
  for (const Key& k : keys) out.push_back(std::move(names[k.at]));
  return out;
}

std::vector<JobRecord> JobsFolder::list(std::optional<std::string_view> product_id, size_t limit) const {
  std::vector<JobRecord> out;
  if (limit == 0) return out;
  const std::vector<std::string> names = ids();
  bool enough = false;
  for (size_t i = 0; i < names.size();) {
    // One second's records at a time; the one after `limit` was reached is the last.
    const std::string_view second = seconds_of(names[i]);
    size_t end = i;
    while (end < names.size() && seconds_of(names[end]) == second) ++end;
    for (; i < end; ++i) {
      auto rec = get(names[i]);
      // Unreadable records and those of other products do not count towards the limit.
      if (!rec || (product_id && rec->product_id != *product_id)) continue;
      out.push_back(std::move(*rec));
    }
    if (enough) break;
    // Set after the check above, so one more group is read once the limit is met: with limit 2 and
    // three records in second 12, second 11 is still read and second 10 is not. A job's created
    // time is taken after its id and may fall into the next second, so a record of that extra
    // group can still belong in the result.
    enough = out.size() >= limit;
  }
  std::stable_sort(out.begin(), out.end(), newer_record);
  if (out.size() > limit) out.resize(limit);
  return out;
}

void JobsFolder::mark_live(std::string_view id) const {
  if (!is_job_id(id)) return;
  (void)store::create_private_dirs(live_dir());
  const fs::path marker = live_dir() / std::string(id);
  // O_EXCL fails on an existing marker, so saving a live job again, as when it goes from queued to
  // running, costs no directory sync.
  int fd = ::open(marker.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, store::kPrivateFile);
  if (fd < 0) return;  // there already, or it cannot be: the full read at the next rebuild still finds it
  ::close(fd);
  fsx::sync_dir(live_dir());
}

void JobsFolder::unmark_live(std::string_view id) const {
  if (!is_job_id(id)) return;
  const fs::path marker = live_dir() / std::string(id);
  if (::unlink(marker.c_str()) == 0) fsx::sync_dir(live_dir());
}

// No value means the marker folder is missing, unreadable or not a real directory, and
// JobManager::open() then calls rebuild_live(). An empty list means that no job is marked live.
std::optional<std::vector<std::string>> JobsFolder::live_ids() const {
  std::error_code ec;
  if (!fs::is_directory(fs::symlink_status(live_dir(), ec))) return std::nullopt;
  auto names = fsx::entry_names(live_dir());
  if (!names) return std::nullopt;
  std::vector<std::string> out;
  for (std::string& name : *names) {
    if (is_job_id(name)) {
      out.push_back(std::move(name));
    } else {
      std::error_code gone;
      fs::remove_all(live_dir() / name, gone);  // nothing of ours
    }
  }
  return out;
}

std::vector<std::string> JobsFolder::rebuild_live() const {
  std::error_code ec;
  // A file or link in the folder's place is removed so that a directory can be created there;
  // fs::remove drops the link itself, not its target.
  if (!fs::is_directory(fs::symlink_status(live_dir(), ec))) fs::remove(live_dir(), ec);
  (void)store::create_private_dirs(live_dir());
  std::vector<std::string> out;
  for (const JobRecord& rec : list(std::nullopt, kNoLimit)) {
    if (!is_live(rec.state)) continue;
    mark_live(rec.id);
    out.push_back(rec.id);
  }
  return out;
}

void JobsFolder::sweep_cancel_markers() const {
  const std::vector<std::string> names = fsx::entry_names(dir_).value_or(std::vector<std::string>{});
  store::sweep_temporaries(dir_, names);
  for (const std::string& name : names) {
    if (!name.ends_with(".cancel")) continue;
    const std::string id = text::from_utf8_lossy(std::string_view(name).substr(0, name.size() - 7));
    auto rec = get(id);
    // A live job's marker stays because the manager running that job looks for the file in tick().
    // A name that is no job id, or one without a readable record, yields no record and its marker
    // goes.
    if (rec && is_live(rec->state)) continue;
    std::error_code ec;
    fs::remove(dir_ / name, ec);
  }
}

bool owner_alive(const JobRecord& record) {
  // kill() takes 0 as the caller's own process group, and a number above INT32_MAX would turn
  // negative in the cast and address a group as well.
  if (!record.pid || *record.pid == 0 || *record.pid > static_cast<uint32_t>(INT32_MAX)) return false;
  auto pid = static_cast<pid_t>(*record.pid);
  // Signal 0 only tests for existence; EPERM means the process exists but may not be signalled by
  // us.
  if (::kill(pid, 0) != 0 && errno != EPERM) return false;
  auto started = runner::process_start(pid);
  // A process number can be reused, so a different start time means the owner is gone. If either
  // time is unknown, the number alone decides.
  if (record.pid_started && started && static_cast<uint64_t>(*started) != *record.pid_started) return false;
  return true;
}

}  // namespace pl::jobs
