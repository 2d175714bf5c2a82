/*
 * Opens the library and runs the desktop core from start to quit. start() builds a Core and an App
 * around it, and setup() then starts the background threads, which it does only when the library
 * opened; a failed opening stays in the Core as a text that context() returns. The forwarding
 * thread and the watcher share `closing_`, which the destructor sets before it joins them. At
 * quit, exit_requested() and exited() both pass through stop_jobs_once(), so the jobs are stopped
 * a single time.
 */
#include "pl/desktop/app.hpp"

#include <pthread.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <system_error>

#include <fmt/format.h>

#include "pl/base/process.hpp"
#include "pl/base/sink.hpp"
#include "pl/desktop/dispatch.hpp"
#include "pl/desktop/updater.hpp"
#include "pl/desktop/watch.hpp"
#include "pl/flow/publish.hpp"
#include "pl/jobs/broadcast.hpp"
#include "pl/json/json.hpp"
#include "pl/library/context.hpp"
#include "pl/store/names.hpp"
#include "pl/tools/user_path.hpp"

namespace pl::desktop {

namespace {

// How often the forwarding thread looks whether the App is going away.
constexpr std::chrono::milliseconds kForwardPoll{200};

// Linux takes at most 15 characters for a thread's name and refuses a longer one, leaving the old
// name in place.
void name_thread(const char* name) { ::pthread_setname_np(::pthread_self(), name); }

}  // namespace

Core Core::opened(std::shared_ptr<Context> ctx) {
  Core c;
  c.ctx_ = std::move(ctx);
  return c;
}

Core Core::failed(std::string text) {
  Core c;
  c.failure_ = std::move(text);
  return c;
}

Result<std::shared_ptr<Context>> Core::context() const {
  if (!ctx_) return std::unexpected(msg(failure_));
  return ctx_;
}

Core open_core(const fs::path& root) {
  // Read as the command line reads it; a word it refuses fails the opening below, with its sentence.
  const auto place = secrets_place();
  const bool in_memory = place && *place == SecretsPlace::memory;
  auto ctx = in_memory ? Context::open_for_tests(root) : Context::open(root);
  if (!ctx) return Core::failed(fmt::format("{}{}", kOpenFailed, ctx.error().display()));
  return Core::opened(std::make_shared<Context>(std::move(*ctx)));
}

void LogJob::set(std::optional<std::string> id) {
  // An empty id is stored as none, so is("") never matches.
  if (id && id->empty()) id.reset();
  (void)id_.with([&](std::optional<std::string>& held) { held = std::move(id); });
}

// Also false when `with` gives no result; forward_jobs() then drops the job's lines.
bool LogJob::is(std::string_view id) const {
  auto same = id_.with([&](std::optional<std::string>& held) { return held && *held == id; });
  return same && *same;
}

// Two optionals are nested here: the outer one is empty when `with` could not run, the inner one
// when a sign-in already holds the slot. The caller gets a copy of the token while the slot keeps
// its own for cancel(), and until end() empties the slot each further begin() is refused.
std::expected<runner::CancelToken, std::string> SignInState::begin() {
  auto begun = pending.with([](std::optional<runner::CancelToken>& held) -> std::optional<runner::CancelToken> {
    if (held) return std::nullopt;
    held.emplace();
    return *held;
  });
  if (!begun) return std::unexpected(std::string(kSignInUnavailable));
  if (!*begun) return std::unexpected(std::string(kSignInWaiting));
  return **begun;
}

void SignInState::end() {
  (void)pending.with([](std::optional<runner::CancelToken>& held) { held.reset(); });
}

// True means only that a sign-in was pending. The slot stays filled until the sign-in itself calls
// end().
bool SignInState::cancel() {
  auto held = pending.with([](std::optional<runner::CancelToken>& slot) { return slot; });
  if (!held || !*held) return false;
  // Woken outside the lock: the sign-in's own end takes it again.
  (*held)->cancel();
  return true;
}

App::App(Host& host, Core core, crash::Crash crash)
    : host_(host), core_(std::move(core)), crash_(std::move(crash)), dispatcher_(std::make_unique<Dispatcher>(*this)) {}

App::~App() {
  dispatcher_.reset();  // the calls still running use the App
  // Must be set before the joins, or the forwarding loop would not end. The tidy thread does not
  // look at it, so its join waits for the whole run.
  closing_.store(true);
  if (forwarder_.joinable()) forwarder_.join();
  if (tidy_.joinable()) tidy_.join();
  if (watcher_.joinable()) watcher_.join();
}

void App::setup() {
  // The updater starts whether or not the library opened; this build has no
  // updater to start on this machine.
  (void)updater::start();
  if (!core_.is_open()) return;
  forward_jobs();
  if (host_.watches_store() && !watcher_.joinable()) watcher_ = watch::app::start(host_, core_.ctx(), closing_);
  tidy_in_background();
}

void App::forward_jobs() {
  // The joinable() check matters on a second call: assigning to a std::thread that is still
  // joinable ends the program.
  if (!core_.is_open() || forwarder_.joinable()) return;
  auto receiver = core_.ctx()->jobs->subscribe();
  forwarder_ = std::thread([this, receiver = std::move(receiver)]() mutable {
    name_thread("job-events");
    (void)catch_all([&] {
      using Receiver = jobs::Broadcast<jobs::JobEvent>::Receiver;
      // Each wait lasts at most kForwardPoll, so `closing_` is noticed within about 200 ms even
      // when no event comes.
      while (!closing_.load()) {
        auto item = receiver.recv_until(std::chrono::steady_clock::now() + kForwardPoll);
        if (!item) continue;
        if (std::holds_alternative<Receiver::Closed>(*item)) return;
        auto* event = std::get_if<std::shared_ptr<const jobs::JobEvent>>(&*item);
        if (!event) continue;  // missed events are skipped without notice
        // Only log lines are filtered, by the one job held in `log_job_`; events of other sorts go
        // to the page for every job.
        if (auto* line = (*event)->as_line(); line && !log_job_.is(line->job_id)) continue;
        host_.emit("job-event", json::to_value(**event));
      }
    });
  });
}

void App::tidy_in_background() {
  if (!core_.is_open() || tidy_.joinable()) return;
  try {
    // The thread holds its own shared_ptr, so the Context outlives the run. The result of the
    // recovery is ignored, and pruning follows either way.
    tidy_ = std::thread([ctx = core_.ctx()] {
      name_thread("tidy");
      (void)catch_all([&] {
        (void)flow::publish::recover_interrupted(*ctx);
        if (auto removed = ctx->prune_orphans(); !removed) {
          (void)sink::write(sink::To::err, fmt::format("{}{}\n", kTidyFailed, removed.error().display()));
        }
      });
    });
  } catch (const std::system_error&) {
    // No thread, no tidy: the next start tries again.
  }
}

std::optional<std::string> quit_question(const std::vector<jobs::JobKind>& running) {
  if (running.empty()) return std::nullopt;
  // One job said with its article, several of one kind counted.
  struct Words {
    jobs::JobKind kind;
    std::string_view one, several;
  };
  // `other` must stay last: the last row is the fallback for mixed kinds and for a kind without a
  // row.
  static constexpr Words kWords[] = {
      {jobs::JobKind::import, "An import", "imports"},
      {jobs::JobKind::build, "A build", "builds"},
      {jobs::JobKind::package, "A packaging run", "packaging runs"},
      {jobs::JobKind::sign, "A signing run", "signing runs"},
      {jobs::JobKind::notarize, "A notarization", "notarizations"},
      {jobs::JobKind::publish, "A publish", "publishes"},
      {jobs::JobKind::release, "A Ship run", "Ship runs"},
      {jobs::JobKind::check, "A check", "checks"},
      {jobs::JobKind::other, "A job", "jobs"},
  };
  // Two builds give "2 builds are running. Quit and stop them?", while a build and a publish give
  // "2 jobs are running. Quit and stop them?".
  const bool one_kind = std::all_of(running.begin(), running.end(), [&](jobs::JobKind k) { return k == running[0]; });
  const Words* words = &kWords[std::size(kWords) - 1];
  if (one_kind)
    for (const Words& w : kWords)
      if (w.kind == running[0]) words = &w;
  if (running.size() == 1) return fmt::format("{} is running. Quit and stop it?", words->one);
  return fmt::format("{} {} are running. Quit and stop them?", running.size(), words->several);
}

void App::close_requested(std::string_view window_label) {
  if (window_label == kMainWindow) host_.exit(0);
}

std::optional<std::string> App::quit_question() const {
  // Once stopping has begun there is nothing left to ask, so a repeated quit gets no question.
  if (!core_.is_open() || jobs_stopped_.load()) return std::nullopt;
  const jobs::JobManager& manager = *core_.ctx()->jobs;
  std::vector<jobs::JobKind> running;
  for (const jobs::JobRecord& job : manager.list(std::nullopt, jobs::kNoLimit))
    if (!jobs::is_final(job.state) && manager.holds(job.id)) running.push_back(job.kind);
  return desktop::quit_question(running);
}

void App::stop_jobs_once() {
  // The exchange lets one caller through. A second caller returns at once, without waiting for
  // stop_all() to finish.
  if (jobs_stopped_.exchange(true)) return;
  if (core_.is_open()) core_.ctx()->jobs->stop_all(jobs::kStopGrace, jobs::kStoppedByQuit);
}

void App::exit_requested() { stop_jobs_once(); }

// Stops the jobs itself too, for an exit that did not pass through exit_requested().
void App::exited() {
  stop_jobs_once();
  crash::end(store::default_root());
}

std::unique_ptr<App> start(Host& host) {
  // The login shell's PATH is learnt in the background, so the first program
  // started later does not wait for it.
  try {
    // Detached, so nothing waits for it at quit; it must not touch the App.
    std::thread([] { (void)catch_all([] { (void)tools::user_path(); }); }).detach();
  } catch (const std::system_error&) {
  }
  crash::Crash crash = crash::install(store::default_root());
  Core core = open_core(store::default_root());
  // The App needs a fixed address before setup(), because the threads keep `this` and a reference
  // to `closing_`.
  auto app = std::make_unique<App>(host, std::move(core), std::move(crash));
  app->setup();
  return app;
}

}  // namespace pl::desktop
