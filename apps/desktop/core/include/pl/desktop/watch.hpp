#pragma once
// The watcher: work done outside the window (a build finished by the command
// line, a publish request filed by a coding agent, a product added by another
// process, a product folder moved away) made visible in it. Every second it
// compares the modification times of the approvals folder, the jobs folder,
// "library.json" and the products' own folders (their releases and other
// documents), and looks whether each product's folder (or file) is still
// there, so a folder gone is "library-changed" at once; any stamp's
// change starts a full scan that tells the page what changed, notifies new
// waiting requests and finished builds, packaging runs and publishes (only
// with notifications on and the window in the background), keeps the icon's
// count equal to the waiting requests, and records what it announced in the
// global document "notified" so that nothing is announced twice, also across
// restarts.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "pl/approvals/record.hpp"
#include "pl/desktop/host.hpp"
#include "pl/jobs/record.hpp"
#include "pl/json/record.hpp"
#include "pl/model/product.hpp"

namespace pl {
class Context;
}
namespace pl::store {
class Store;
}

namespace pl::desktop::watch {

namespace fs = std::filesystem;

// What a notification opens (the payload of "notify-open") and the
// notification itself are the host's.
using Target = NoticeTarget;
using Note = Notice;

// {"kind":..,"id":..} in that order, as "notify-open" carries it.
json::Value target_value(const Target& target);

inline constexpr std::string_view kSeenDocument = "notified";
// The newest job records a full scan reads.
inline constexpr size_t kRecentJobs = 100;
// Attempts in a row to set the icon's count before it waits for a full scan.
inline constexpr uint8_t kBadgeAttempts = 5;
inline constexpr std::chrono::seconds kEvery{1};

// What has been announced: sets, written sorted, `approvals` first.
struct Seen {
  std::set<std::string> approvals;  // the requests waiting at the last full scan
  std::set<std::string> jobs;       // finished jobs announced or passed over

  friend bool operator==(const Seen&, const Seen&) = default;
};

// The product's name; none without an id or when the product cannot be read.
std::optional<std::string> product_name(const store::Store& store, std::optional<std::string_view> id);
// The job id of an entry of the jobs folder: the name without ".json" when
// that is exactly its extension and the name is UTF-8; none otherwise.
std::optional<std::string> job_id_of(const fs::path& entry);
// The job ids of the folder's records in listing order; none when it cannot be listed.
std::vector<std::string> job_ids(const fs::path& jobs_dir);
// The newest records: ids in descending byte order, the first 100, each read
// through the job manager (unreadable ones left out).
std::vector<jobs::JobRecord> recent_jobs(const Context& ctx);

// "{who} asks to {action}" / "{product} to {destination}. Approve or reject it in Portlark."
Note approval_note(const store::Store& store, const approvals::Approval& request);
// The title by kind and outcome, the first non-blank line of the error or
// summary (at most 160 characters) and who started it.
Note job_note(const store::Store& store, const jobs::JobRecord& job);

// The desktop setting `notifications`, read again only when the modification
// time of "settings.json" changed (on when the settings cannot be read).
class NotificationsSetting {
 public:
  bool get(const store::Store& store);

 private:
  bool read_ = false;
  std::optional<fs::file_time_type> stamp_;
  bool value_ = true;
};

// The change detector; owned by one thread.
class Watcher {
 public:
  // The seen sets from "notified"; primed only when it exists and reads.
  static Watcher open(const store::Store& store);

  // One look; true when the list of waiting requests or the state of a
  // decided one changed.
  bool tick(const Context& ctx, bool focused, bool on, Host& notifier);
  // The flags a look set, cleared as they are taken.
  bool take_library_changed() { return std::exchange(library_changed_, false); }
  bool take_jobs_changed() { return std::exchange(jobs_changed_, false); }

  bool primed() const { return primed_; }
  const Seen& seen() const { return seen_; }

 private:
  using Stamp = std::optional<fs::file_time_type>;
  void set_badge(Host& notifier, uint32_t count);
  // Whether the set of products whose folder (or file) is gone changed; the
  // products are read again only when the library changed.
  bool folders_moved(const store::Store& store, bool library_changed);

  bool badge_shown_ = false;
  uint32_t last_badge_ = 0;
  std::vector<std::string> pending_ids_;
  std::vector<std::pair<std::string, approvals::ApprovalState>> decided_;
  Stamp approvals_stamp_, jobs_stamp_, library_stamp_, docs_stamp_;
  bool looked_ = false;
  Seen seen_;
  bool jobs_changed_ = false;
  bool library_changed_ = false;
  bool primed_ = false;
  uint8_t badge_failures_ = 0;
  std::vector<model::Product> products_;
  std::set<std::string> gone_;
};

// One look of the thread with its events: "approvals-changed", then
// "library-changed", then "jobs-changed".
void look(Watcher& watcher, const Context& ctx, bool focused, bool on, Host& host);

namespace app {
// The thread "watch": a look every second until `closing` is set. An empty
// thread when none could be started (the window then works without it).
std::thread start(Host& host, std::shared_ptr<Context> ctx, const std::atomic<bool>& closing);
}  // namespace app

}  // namespace pl::desktop::watch

template <>
struct pl::json::Record<pl::desktop::watch::Seen> {
  using T = pl::desktop::watch::Seen;
  static constexpr std::string_view name = "Seen";
  static constexpr auto fields =
      std::make_tuple(Field<&T::approvals>{"approvals", Need::Default}, Field<&T::jobs>{"jobs", Need::Default});
};
