#pragma once
// The desktop application's shared states, its start-up and its shut-down.
//
// `start` prepares what the window and its commands share, in this order: a
// background thread that learns the login shell's PATH, the crash guard, the
// library (or the sentence why it did not open), the four states and the
// dispatcher; then the setup: the updater, and only with an opened library
// the job forwarding, the watcher and the thread "tidy". The host reports the
// window's close requests, the exit request and the exit back to the App.

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "pl/base/error.hpp"
#include "pl/base/locked.hpp"
#include "pl/desktop/crash.hpp"
#include "pl/desktop/host.hpp"
#include "pl/jobs/record.hpp"
#include "pl/runner/cancel.hpp"

namespace pl {
class Context;
}

namespace pl::desktop {

namespace fs = std::filesystem;

inline constexpr std::string_view kOpenFailed = "Portlark could not open its library: ";
inline constexpr std::string_view kTidyFailed = "Portlark could not tidy its records: ";
inline constexpr std::string_view kMainWindow = "main";

// The opened library, shared by every command, task and thread, or the
// sentence that says why it did not open. Never changes once made.
class Core {
 public:
  static Core opened(std::shared_ptr<Context> ctx);
  static Core failed(std::string text);

  bool is_open() const { return ctx_ != nullptr; }
  // The context, or the failure sentence as the error.
  Result<std::shared_ptr<Context>> context() const;
  const std::shared_ptr<Context>& ctx() const { return ctx_; }
  const std::string& failure() const { return failure_; }

 private:
  std::shared_ptr<Context> ctx_;
  std::string failure_;
};

// The library at the root as start-up opens it: secrets in memory when
// PORTLARK_SECRETS says "memory" as secrets_place reads it, else where it says.
Core open_core(const fs::path& root);

// The job whose log the window shows.
class LogJob {
 public:
  // An empty id clears it as none does. A poisoned slot changes nothing.
  void set(std::optional<std::string> id);
  // True only when an id is held and equals `id` byte for byte; false when
  // the slot is poisoned.
  bool is(std::string_view id) const;
  Locked<std::optional<std::string>>& slot() const { return id_; }

 private:
  mutable Locked<std::optional<std::string>> id_;
};

inline constexpr std::string_view kSignInWaiting =
    "A Google sign in is already waiting: finish it in the browser or cancel it first.";
inline constexpr std::string_view kSignInUnavailable = "Sign in state is unavailable.";

// The stop signal of the browser sign-in under way, if any: one at a time.
// The lock is only held to look at the slot, never while a sign-in waits.
struct SignInState {
  mutable Locked<std::optional<runner::CancelToken>> pending;

  // A fresh signal kept as the waiting one; kSignInWaiting while one waits,
  // kSignInUnavailable when the slot is poisoned.
  std::expected<runner::CancelToken, std::string> begin();
  // Empties the slot.
  void end();
  // Signals the waiting sign-in (outside the lock) and says whether one waited;
  // the slot stays until that sign-in ends.
  bool cancel();
};

// The question before a quit that would stop work of this process, from the
// kinds of the jobs it runs: "A build is running. Quit and stop it?", "2
// builds are running. Quit and stop them?", "3 jobs are running. ..." for
// several kinds; none without a job.
std::optional<std::string> quit_question(const std::vector<jobs::JobKind>& running);

class Dispatcher;

class App {
 public:
  App(Host& host, Core core, crash::Crash crash);
  ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  Host& host() const { return host_; }
  const Core& core() const { return core_; }
  const crash::Crash& crash() const { return crash_; }
  LogJob& log_job() { return log_job_; }
  SignInState& sign_in() { return sign_in_; }
  Dispatcher& dispatcher() { return *dispatcher_; }
  // A folder that stands for the running program's own (its programs beside
  // it); set before any call, by tests only.
  void set_bin_dir(fs::path dir) { bin_dir_ = std::move(dir); }
  const std::optional<fs::path>& bin_dir() const { return bin_dir_; }

  // The setup hook: the updater, then (library open only) forward_jobs, the
  // watcher (when the host watches the store) and tidy_in_background.
  void setup();
  // Subscribes now; a thread sends every state event and the lines of the
  // job LogJob names as "job-event".
  void forward_jobs();
  // The thread "tidy": requests an earlier process left undone are failed,
  // then what is left of removed products goes.
  void tidy_in_background();

  // A window asked to close: the window "main" asks the host to exit with 0.
  void close_requested(std::string_view window_label);
  // What to ask before a quit asked in the window (the Quit item, closing
  // the window) while jobs of this process are queued or running; none when
  // nothing would be stopped. A quit asked by the system is never asked.
  std::optional<std::string> quit_question() const;
  // The first exit request or exit stops this process's jobs once (only with
  // an opened library), each recorded as stopped by the quit; the exit also
  // ends the crash guard's run.
  void exit_requested();
  void exited();
  bool jobs_stopped() const { return jobs_stopped_.load(); }

 private:
  void stop_jobs_once();

  Host& host_;
  const Core core_;
  const crash::Crash crash_;
  LogJob log_job_;
  SignInState sign_in_;
  std::unique_ptr<Dispatcher> dispatcher_;
  std::optional<fs::path> bin_dir_;
  std::atomic<bool> jobs_stopped_{false};
  std::atomic<bool> closing_{false};
  std::thread forwarder_;
  std::thread tidy_;
  std::thread watcher_;
};

// Start-up steps 1 to 4 and the setup hook, at store::default_root().
std::unique_ptr<App> start(Host& host);

}  // namespace pl::desktop
