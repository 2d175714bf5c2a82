#include "pl/desktop/watch.hpp"

#include <pthread.h>

#include <algorithm>
#include <system_error>

#include <fmt/format.h>

#include "pl/base/clock.hpp"
#include "pl/base/process.hpp"
#include "pl/base/fsx.hpp"
#include "pl/base/text.hpp"
#include "pl/base/unicode.hpp"
#include "pl/desktop/settings.hpp"
#include "pl/json/json.hpp"
#include "pl/library/context.hpp"

namespace pl::desktop::watch {

namespace {

// A note's body is one line of at most this many characters.
constexpr size_t kBodyMax = 160;
constexpr size_t kBodyCut = 157;
// How often the thread looks whether the App is going away while it waits.
constexpr std::chrono::milliseconds kStopPoll{100};

// The modification time, none when it cannot be read.
std::optional<fs::file_time_type> stamp_of(const fs::path& path) {
  std::error_code ec;
  const auto t = fs::last_write_time(path, ec);
  if (ec) return std::nullopt;
  return t;
}

// "An agent over MCP, calling itself ...", "The terminal", "Portlark".
std::string who_asked(const approvals::Approval& request) {
  if (request.requested_by == approvals::Requester::app && !request.agent) return "Portlark";
  std::string who = approvals::asked_by(request);
  if (!who.empty()) who[0] = static_cast<char>(who[0] - 'a' + 'A');
  return who;
}

// "Publish 1.2.0" reads "publish 1.2.0" after "asks to"; "PDF export" stays.
std::string as_verb(std::string_view title) {
  size_t i = 0;
  const char32_t first = text::decode_at(title, i);
  const size_t first_end = i;
  if (first_end >= title.size()) return std::string(title);
  const char32_t second = text::decode_at(title, i);
  if (!text::is_unicode_upper(first) || !text::is_unicode_lower(second)) return std::string(title);
  return text::unicode_lower(title.substr(0, first_end)) + std::string(title.substr(first_end));
}

// The first line that is not blank, trimmed, cut to 157 characters and "..."
// when it is longer than 160.
std::string first_line(std::string_view text) {
  std::string_view line;
  while (!text.empty()) {
    const size_t end = text.find('\n');
    std::string_view candidate = text::trim_unicode(text.substr(0, end));
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (!candidate.empty()) {
      line = candidate;
      break;
    }
  }
  if (text::char_count(line) <= kBodyMax) return std::string(line);
  return std::string(text::trim_unicode_end(text::first_chars(line, kBodyCut))) + "...";
}

std::string job_title(const store::Store& store, const jobs::JobRecord& job) {
  const bool failed = job.state == jobs::JobState::failed;
  auto said = [&](std::string_view name, std::string_view bad, std::string_view good) {
    return fmt::format("{} {}", name, failed ? bad : good);
  };
  if (auto name = product_name(store, job.product_id)) {
    switch (job.kind) {
      case jobs::JobKind::build: return said(*name, "build failed", "built");
      case jobs::JobKind::package: return said(*name, "packaging failed", "packaged");
      case jobs::JobKind::publish: return said(*name, "publish failed", "published");
      default: break;
    }
  }
  return fmt::format("{}: {}", job.title, failed ? "failed" : "done");
}

bool announced(const jobs::JobRecord& job) {
  return (job.kind == jobs::JobKind::build || job.kind == jobs::JobKind::package ||
          job.kind == jobs::JobKind::publish) &&
         job.state != jobs::JobState::cancelled;
}

// The newest modification time of the products' own folders: a product
// document written (its releases, its publish history) changes its folder's.
std::optional<fs::file_time_type> docs_stamp(const store::Store& store) {
  std::optional<fs::file_time_type> newest;
  const fs::path products = store.root() / "products";
  for (const std::string& name : fsx::entry_names(products).value_or(std::vector<std::string>{}))
    if (auto t = stamp_of(products / name); t && (!newest || *t > *newest)) newest = t;
  return newest;
}

// Every decided request and its state, in the order the folder lists them.
std::vector<std::pair<std::string, approvals::ApprovalState>> decided_of(const std::vector<approvals::Approval>& all) {
  std::vector<std::pair<std::string, approvals::ApprovalState>> out;
  for (const auto& request : all)
    if (request.state != approvals::ApprovalState::pending) out.emplace_back(request.id, request.state);
  return out;
}

}  // namespace

json::Value target_value(const Target& target) {
  json::Object o;
  o.push_back_unchecked("kind", json::Value(target.kind));
  o.push_back_unchecked("id", json::Value(target.id));
  return json::Value(std::move(o));
}

std::optional<std::string> product_name(const store::Store& store, std::optional<std::string_view> id) {
  if (!id) return std::nullopt;
  auto product = store.product(*id);
  if (!product) return std::nullopt;
  return std::move(product->name);
}

std::optional<std::string> job_id_of(const fs::path& entry) {
  const std::string name = entry.filename().string();
  const size_t dot = name.rfind('.');
  // A name that starts with its only dot (".json") has no extension.
  if (dot == std::string::npos || dot == 0 || std::string_view(name).substr(dot + 1) != "json") return std::nullopt;
  std::string stem = name.substr(0, dot);
  if (!text::is_utf8(stem)) return std::nullopt;
  return stem;
}

std::vector<std::string> job_ids(const fs::path& jobs_dir) {
  std::vector<std::string> out;
  for (const std::string& name : fsx::entry_names(jobs_dir).value_or(std::vector<std::string>{}))
    if (auto id = job_id_of(name)) out.push_back(std::move(*id));
  return out;
}

std::vector<jobs::JobRecord> recent_jobs(const Context& ctx) {
  std::vector<std::string> ids = job_ids(ctx.jobs->dir());
  std::sort(ids.begin(), ids.end(), std::greater<>());
  if (ids.size() > kRecentJobs) ids.resize(kRecentJobs);
  std::vector<jobs::JobRecord> out;
  for (const auto& id : ids)
    if (auto record = ctx.jobs->get(id)) out.push_back(std::move(*record));
  return out;
}

Note approval_note(const store::Store& store, const approvals::Approval& request) {
  const std::string product = product_name(store, request.product_id).value_or(request.product_id);
  Note note;
  note.title = fmt::format("{} asks to {}", who_asked(request), as_verb(request.plan.title));
  // A build goes nowhere: its plan names this computer only as where it runs.
  note.body = request.action == "build" ? fmt::format("{}. Approve or reject it in Portlark.", product)
                                        : fmt::format("{} to {}. Approve or reject it in Portlark.", product,
                                                      request.plan.destination);
  note.target = Target{"approval", request.id};
  return note;
}

Note job_note(const store::Store& store, const jobs::JobRecord& job) {
  std::string body;
  if (job.state == jobs::JobState::failed)
    body = first_line(job.error ? std::string_view(*job.error) : std::string_view("Open Portlark for the log."));
  else if (job.summary)
    body = first_line(*job.summary);
  if (job.agent)
    body = body.empty() ? fmt::format("Started by {}.", job.agent->name)
                        : fmt::format("Started by {}. {}", job.agent->name, body);
  Note note;
  note.title = job_title(store, job);
  note.body = std::move(body);
  note.target = Target{"job", job.id};
  return note;
}

bool NotificationsSetting::get(const store::Store& store) {
  auto stamp = stamp_of(store.global_path("settings"));
  if (read_ && stamp == stamp_) return value_;
  auto settings = settings_of(store);
  read_ = true;
  stamp_ = stamp;
  value_ = settings ? settings->notifications : true;
  return value_;
}

Watcher Watcher::open(const store::Store& store) {
  Watcher w;
  // A missing or unreadable record only means nothing is known yet: the
  // first scan then records without announcing.
  if (auto stored = store.global<Seen>(kSeenDocument); stored && *stored) {
    w.seen_ = std::move(**stored);
    w.primed_ = true;
  }
  return w;
}

void Watcher::set_badge(Host& notifier, uint32_t count) {
  if (notifier.badge(count)) {
    badge_shown_ = true;
    last_badge_ = count;
    badge_failures_ = 0;
  } else {
    ++badge_failures_;
  }
}

bool Watcher::folders_moved(const store::Store& store, bool library_changed) {
  if (library_changed) {
    auto read = store.products();
    // A library that does not read keeps the products last known.
    if (read) products_ = std::move(*read);
  }
  std::set<std::string> gone;
  for (const model::Product& product : products_)
    if (product.missing_path()) gone.insert(product.id);
  const bool moved = gone != gone_;
  gone_ = std::move(gone);
  return moved;
}

bool Watcher::tick(const Context& ctx, bool focused, bool on, Host& notifier) {
  const Stamp approvals_now = stamp_of(ctx.approvals.dir());
  const Stamp jobs_now = stamp_of(ctx.jobs->dir());
  const Stamp library_now = stamp_of(ctx.store.library_path());
  const Stamp docs_now = docs_stamp(ctx.store);
  // A folder moved away changes no stamp of the store: each look checks the
  // folders it knows, so the page offers Locate as soon as one is gone.
  if (folders_moved(ctx.store, !looked_ || library_now != library_stamp_) && looked_) library_changed_ = true;
  if (looked_) {
    if (approvals_now == approvals_stamp_ && jobs_now == jobs_stamp_ && library_now == library_stamp_ &&
        docs_now == docs_stamp_) {
      // Nothing changed; only a badge that failed is tried again, a few times.
      const auto count = static_cast<uint32_t>(pending_ids_.size());
      if (badge_failures_ >= kBadgeAttempts || (badge_shown_ && last_badge_ == count)) return false;
      set_badge(notifier, count);
      return false;
    }
    if (jobs_now != jobs_stamp_) jobs_changed_ = true;
    if (library_now != library_stamp_ || docs_now != docs_stamp_) library_changed_ = true;
  }
  approvals_stamp_ = approvals_now;
  jobs_stamp_ = jobs_now;
  library_stamp_ = library_now;
  docs_stamp_ = docs_now;
  looked_ = true;

  const std::vector<approvals::Approval> all = ctx.approvals.list(/*pending_only=*/false);
  std::vector<approvals::Approval> pending;
  for (const auto& request : all)
    if (request.state == approvals::ApprovalState::pending) pending.push_back(request);
  const std::vector<jobs::JobRecord> recent = recent_jobs(ctx);
  const bool may_notify = on && !focused && primed_;

  Seen now;
  for (const auto& request : pending) {
    if (may_notify && !seen_.approvals.contains(request.id)) (void)notifier.notify(approval_note(ctx.store, request));
    now.approvals.insert(request.id);
  }
  for (const auto& job : recent) {
    if (seen_.jobs.contains(job.id)) {
      now.jobs.insert(job.id);
    } else if (jobs::is_final(job.state)) {
      // Queued and running jobs wait, so they are announced once they end.
      if (may_notify && announced(job)) (void)notifier.notify(job_note(ctx.store, job));
      now.jobs.insert(job.id);
    }
  }
  if (now != seen_ || !primed_) (void)ctx.store.put_global(kSeenDocument, now);
  seen_ = std::move(now);
  primed_ = true;

  const auto count = static_cast<uint32_t>(pending.size());
  if (!badge_shown_ || last_badge_ != count) {
    badge_failures_ = 0;
    set_badge(notifier, count);
  }

  std::vector<std::string> ids;
  ids.reserve(pending.size());
  for (const auto& request : pending) ids.push_back(request.id);
  auto decided = decided_of(all);
  // A request decided, run or failed elsewhere changes what the page lists
  // as much as one filed: the terminal's no shows on an open Approvals page.
  const bool changed = ids != pending_ids_ || decided != decided_;
  pending_ids_ = std::move(ids);
  decided_ = std::move(decided);
  return changed;
}

void look(Watcher& watcher, const Context& ctx, bool focused, bool on, Host& host) {
  if (watcher.tick(ctx, focused, on, host)) host.emit("approvals-changed", json::Value());
  if (watcher.take_library_changed()) host.emit("library-changed", json::Value());
  if (watcher.take_jobs_changed()) host.emit("jobs-changed", json::Value());
}

namespace app {

std::thread start(Host& host, std::shared_ptr<Context> ctx, const std::atomic<bool>& closing) {
  try {
    return std::thread([&host, ctx = std::move(ctx), &closing] {
      ::pthread_setname_np(::pthread_self(), "watch");
      (void)catch_all([&] {
        Watcher watcher = Watcher::open(ctx->store);
        NotificationsSetting setting;
        while (!closing.load()) {
          const bool focused = host.main_window_focused();
          look(watcher, *ctx, focused, setting.get(ctx->store), host);
          for (auto waited = std::chrono::nanoseconds::zero(); waited < kEvery && !closing.load(); waited += kStopPoll)
            clock::sleep_for(kStopPoll);
        }
      });
    });
  } catch (const std::system_error&) {
    return {};
  }
}

}  // namespace app

}  // namespace pl::desktop::watch
