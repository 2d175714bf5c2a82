// The command-line frame: opening the library, output, stop signals and
// following a job.
#include "pl/cli/frame.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cctype>
#include <memory>

#include <fmt/format.h>

#include "pl/cli/answers.hpp"
#include "pl/base/clock.hpp"
#include "pl/flow/publish.hpp"
#include "pl/jobs/manager.hpp"
#include "pl/base/process.hpp"
#include "pl/json/codec.hpp"
#include "pl/library/context.hpp"
#include "pl/store/names.hpp"
#include "pl/base/text.hpp"

namespace pl::cli {

namespace {

std::atomic<bool> g_stop_on_signal{false};

volatile std::sig_atomic_t g_signal_seen = 0;

void on_stop_signal(int) { g_signal_seen = 1; }

// Handlers for the three stop signals while a job is followed; the earlier
// actions come back when the follow ends.
class StopSignals {
 public:
  StopSignals() {
    g_signal_seen = 0;
    struct sigaction action {};
    action.sa_handler = on_stop_signal;
    sigemptyset(&action.sa_mask);
    for (size_t i = 0; i < 3; ++i) {
      if (sigaction(kSignals[i], &action, &old_[i]) != 0) {
        // One listener missing: none at all, and the stop never fires.
        for (size_t j = 0; j < i; ++j) sigaction(kSignals[j], &old_[j], nullptr);
        armed_ = 0;
        return;
      }
      armed_ = i + 1;
    }
  }
  ~StopSignals() {
    for (size_t i = 0; i < armed_; ++i) sigaction(kSignals[i], &old_[i], nullptr);
  }
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;
  bool fired() const { return armed_ == 3 && g_signal_seen != 0; }

 private:
  static constexpr int kSignals[3] = {SIGINT, SIGTERM, SIGHUP};
  struct sigaction old_[3] {};
  size_t armed_ = 0;
};

constexpr std::chrono::seconds kTick{2};
// How often the follow looks at the stop between events.
constexpr std::chrono::milliseconds kStopPoll{50};

bool word_char_at(std::string_view text, size_t pos) {
  const unsigned char c = static_cast<unsigned char>(text[pos]);
  if (c >= 0x80) return true;  // any non-ASCII character counts as part of a word: the path stays whole
  return std::isalnum(c) != 0 || c == '-' || c == '_';
}

}  // namespace

Result<Context> open_context() {
  const auto place = PL_TRY(secrets_place());
  const fs::path root = store::default_root();
  if (auto note = store::old_root_note(root)) sink::err(*note + "\n");
  const bool in_memory = place == SecretsPlace::memory;
  Result<Context> ctx = in_memory ? Context::open_for_tests(root) : Context::open(root);
  if (ctx) sink::stop_on_closed_pipe(ctx->jobs);
  // Requests an earlier process left half done are marked failed before any
  // command can list or run them.
  if (ctx) (void)flow::publish::recover_interrupted(*ctx);
  return ctx;
}

void print_line(const runner::LogLine& line) {
  if (line.stream == runner::Stream::info) {
    if (line.text.starts_with("Failed: ") || line.text == "Stopped.") return;
    sink::job_line("> ", line.text);
  } else {
    sink::job_line("  ", line.text);
  }
}

namespace {

std::atomic<bool> g_serving_mcp{false};
// The write end of the live EndSignal's pipe; -1 without one.
std::atomic<int> g_end_write{-1};

void on_end_signal(int) {
  const int saved = errno;
  if (const int fd = g_end_write.load(); fd >= 0) (void)!::write(fd, "x", 1);
  errno = saved;
}

constexpr int kEndSignals[3] = {SIGINT, SIGTERM, SIGHUP};

}  // namespace

EndSignal::EndSignal() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return;
  read_fd_ = fds[0];
  g_end_write.store(fds[1]);
  struct sigaction action {};
  action.sa_handler = on_end_signal;
  sigemptyset(&action.sa_mask);
  for (size_t i = 0; i < 3; ++i) {
    if (sigaction(kEndSignals[i], &action, &old_[i]) != 0) {
      // One listener missing: none at all, and the end never comes this way.
      for (size_t j = 0; j < i; ++j) sigaction(kEndSignals[j], &old_[j], nullptr);
      return;
    }
  }
  armed_ = true;
}

EndSignal::~EndSignal() {
  if (armed_)
    for (size_t i = 0; i < 3; ++i) sigaction(kEndSignals[i], &old_[i], nullptr);
  const int write_fd = g_end_write.exchange(-1);
  if (write_fd >= 0) ::close(write_fd);
  if (read_fd_ >= 0) ::close(read_fd_);
}

void serving_mcp() { g_serving_mcp.store(true); }

void stop_jobs_on_signal() { g_stop_on_signal.store(true, std::memory_order_seq_cst); }
bool stop_on_signal() { return g_stop_on_signal.load(std::memory_order_seq_cst); }

Result<FollowOutcome> follow_until(const Context& ctx, const StartJob& start, const LineHandler& on_line,
                                   const std::function<bool()>& stop) {
  auto& manager = *ctx.jobs;
  auto events = manager.subscribe();
  auto started = start();
  if (!started) return std::unexpected(started.error());
  const std::string id = started->id;
  auto next_tick = clock::steady_now() + kTick;
  for (;;) {
    if (stop()) {
      manager.cancel(id);
      // Bounded: a job that ignores its stop must not hold the terminal for ever.
      auto record = manager.wait(id, clock::steady_now() + jobs::kStopGrace);
      if (!record) record = manager.get(id);
      if (!record) return std::unexpected(not_found(fmt::format("job {}", id)));
      return FollowOutcome{std::move(*record), true};
    }
    auto item = events.recv_until(std::chrono::steady_clock::now() + kStopPoll);
    if (item) {
      if (const auto* event = std::get_if<0>(&*item)) {
        if (const auto* l = (*event)->as_line()) {
          if (l->job_id == id) on_line(l->line);
        } else if (const auto* s = (*event)->as_state()) {
          if (s->job.id == id && jobs::is_final(s->job.state)) return FollowOutcome{s->job, false};
        }
        continue;
      }
      if (std::holds_alternative<jobs::Broadcast<jobs::JobEvent>::Receiver::Closed>(*item)) {
        auto record = manager.wait(id);
        if (!record) return std::unexpected(not_found(fmt::format("job {}", id)));
        return FollowOutcome{std::move(*record), false};
      }
      continue;  // lagged: the tick still finds the end
    }
    if (clock::steady_now() >= next_tick) {
      next_tick = clock::steady_now() + kTick;
      if (auto record = manager.get(id); record && jobs::is_final(record->state))
        return FollowOutcome{std::move(*record), false};
    }
  }
}

Result<jobs::JobRecord> follow(const Context& ctx, const StartJob& start, const LineHandler& on_line) {
  std::optional<StopSignals> signals;
  if (stop_on_signal()) signals.emplace();
  auto outcome = follow_until(ctx, start, on_line, [&] { return signals && signals->fired(); });
  if (!outcome) return std::unexpected(outcome.error());
  if (outcome->stopped) {
    ctx.jobs->stop_all(jobs::kStopGrace);
    // Under `mcp` standard output carries protocol messages only.
    if (!g_serving_mcp.load()) {
      (void)sink::try_out("\nStopped.\n");
    }
    std::_Exit(kStoppedExit);
  }
  return std::move(outcome->record);
}

namespace {

bool letters_and_spaces(std::string_view text) {
  return std::ranges::all_of(text, [](char c) { return c == ' ' || std::isalpha(static_cast<unsigned char>(c)); });
}

// "Build failed: ..." reads well alone; anything else gets "Failed: " before it.
std::string failure_line(const jobs::JobRecord& record) {
  const bool cancelled = record.state == jobs::JobState::cancelled;
  if (!record.error) return cancelled ? "Stopped." : "Failed: see the log";
  const std::string& error = *record.error;
  if (cancelled) return "Stopped: " + error;
  const size_t at = error.find(" failed: ");
  if (at != std::string::npos && at > 0) {
    const std::string_view before(error.data(), at);
    if (letters_and_spaces(before) && std::ranges::count(before, ' ') <= 1) return error;
  }
  return "Failed: " + error;
}

}  // namespace

void print_outcome(const jobs::JobRecord& record, bool with_task) { sink::out(outcome_text(record, with_task)); }

std::string outcome_text(const jobs::JobRecord& record, bool with_task) {
  std::string out = "\n";
  if (record.state == jobs::JobState::succeeded) {
    out += record.summary ? *record.summary : "Done.";
    out += '\n';
    for (const auto& artifact : record.artifacts) out += fmt::format("  {}\n", sink::one_line(artifact.path.string()));
    return out;
  }
  out += failure_line(record);
  out += '\n';
  if (std::string diagnostics = answers::diagnostics_text(record.data); !diagnostics.empty())
    out += "\nDiagnostics:\n" + diagnostics;
  if (with_task) {
    const json::Value* task = record.data.find("task");
    if (task != nullptr && task->as_string() != nullptr) out += fmt::format("Agent task:\n\n{}\n", *task->as_string());
  }
  out += fmt::format("Job {}. `portlark ai explain {}` explains it and has the task for an agent.\n", record.id,
                     record.id);
  return out;
}

void finished_json(json::Value& answer, const jobs::JobRecord& record) {
  auto text_or_null = [](const std::optional<std::string>& t) { return t ? json::Value(*t) : json::Value(); };
  answer["job_id"] = record.id;
  answer["success"] = record.state == jobs::JobState::succeeded;
  answer["summary"] = text_or_null(record.summary);
  answer["error"] = text_or_null(record.error);
  const json::Value* url = record.data.find("url");
  answer["url"] = url != nullptr ? *url : json::Value();
}

int stopped(bool json, std::string_view message, const std::optional<std::string>& job_id) {
  if (json) {
    print_json(answers::failure_answer(message, job_id));
  } else {
    std::string line(message);
    line += '\n';
    sink::err(line);
  }
  return 1;
}

Error job_not_found(std::string_view id) { return not_found(fmt::format("job {} (portlark jobs lists them)", id)); }

std::string tilde_in(std::string_view text, std::string_view home) {
  while (!home.empty() && home.back() == '/') home.remove_suffix(1);
  if (home.empty()) return std::string(text);
  std::string out;
  size_t pos = 0;
  for (;;) {
    const size_t hit = text.find(home, pos);
    if (hit == std::string_view::npos) break;
    const size_t end = hit + home.size();
    out.append(text.substr(pos, hit - pos));
    if (end == text.size() || !word_char_at(text, end))
      out += '~';
    else
      out.append(home);
    pos = end;
  }
  out.append(text.substr(pos));
  return out;
}

std::string tilde(std::string_view text) {
  const char* home = std::getenv("HOME");
  if (home == nullptr || !pl::text::is_utf8(home)) return std::string(text);
  return tilde_in(text, home);
}

}  // namespace pl::cli
