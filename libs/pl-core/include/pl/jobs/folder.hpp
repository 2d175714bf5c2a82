#pragma once
// The jobs folder and the read-only operations over it: one record, the
// listing newest first, the owner test, the per-job paths and the sweep of
// stale cancel markers. Several processes read the folder; none of this
// takes a lock or reports an error.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <optional>
#include <string_view>
#include <vector>

#include "pl/jobs/record.hpp"

namespace pl::jobs {

namespace fs = std::filesystem;

// For callers that want every record.
inline constexpr size_t kNoLimit = std::numeric_limits<size_t>::max();

// The jobs folder of a store.
inline fs::path jobs_dir(const fs::path& store_root) { return store_root / "jobs"; }

class JobsFolder {
 public:
  explicit JobsFolder(fs::path dir) : dir_(std::move(dir)) {}
  const fs::path& dir() const { return dir_; }

  // "{id}.json", "{id}.log" and "{id}.cancel" in the folder; none when the id
  // is not of the job-id form.
  std::optional<fs::path> record_path(std::string_view id) const;
  std::optional<fs::path> log_path(std::string_view id) const;
  std::optional<fs::path> cancel_marker(std::string_view id) const;

  // The job's record; none when the id is not a job id, or the file is
  // missing, unreadable or no job record.
  std::optional<JobRecord> get(std::string_view id) const;
  // Records newest first (by `created`, then by id, both compared as text),
  // only the product's when one is given, at most `limit`. Files that are not
  // job records are left out. Ids begin with their creation time, so only the
  // records of the newest seconds are read until `limit` are found (and those
  // of one second more, for a record created just after its id was made).
  std::vector<JobRecord> list(std::optional<std::string_view> product_id, size_t limit) const;
  // The ids of the records in the folder from their file names alone (no
  // record read), newest first by the time they begin with, then by id text.
  std::vector<std::string> ids() const;
  // Removes the cancel markers of jobs that have ended or are unknown, and
  // the temporary files of killed writes (store::sweep_temporaries), from one
  // reading of the folder.
  void sweep_cancel_markers() const;

  // A marker per job that may be queued or running ("live/{id}"), so that
  // finding the jobs a process left behind reads only those records, however
  // long the history. Written before a live record and removed after a final
  // one, each forced to the drive like the records.
  fs::path live_dir() const { return dir_ / "live"; }
  void mark_live(std::string_view id) const;
  void unmark_live(std::string_view id) const;
  // The ids marked live; none when the markers' folder is missing or is no
  // folder (a store written before the markers, or damaged by hand): the
  // caller rebuilds it with rebuild_live.
  std::optional<std::vector<std::string>> live_ids() const;
  // Marks every live record after one full read of the folder, and gives
  // their ids.
  std::vector<std::string> rebuild_live() const;

 private:
  std::optional<fs::path> path_for(std::string_view id, std::string_view ext) const;
  fs::path dir_;
};

// Whether the process that owns the job is alive: its pid exists (a process
// that may not be signalled counts) and, when both are known, its start time
// is the recorded one, so a reused pid does not pass for the owner.
bool owner_alive(const JobRecord& record);

}  // namespace pl::jobs
