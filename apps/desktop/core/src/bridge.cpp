/*
 * Runs the desktop core without a window, over plain streams. serve() reads one JSON request per
 * line and writes answers and events as JSON lines, watch() performs the watcher's looks when told
 * to, and call_once() runs a single command and prints its answer. Each supplies a Host of its own
 * in place of the window. Answers in serve() may come later than the next request is read, so they
 * are matched to requests by `id`, and the dispatcher must be drained before the App is shut down.
 */
#include "pl/desktop/bridge.hpp"

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "pl/base/clock.hpp"
#include "pl/base/sink.hpp"
#include "pl/base/text.hpp"
#include "pl/base/version.hpp"
#include "pl/desktop/app.hpp"
#include "pl/desktop/dispatch.hpp"
#include "pl/desktop/watch.hpp"
#include "pl/json/document.hpp"
#include "pl/json/json.hpp"
#include "pl/library/context.hpp"
#include "pl/store/names.hpp"

namespace pl::desktop::bridge::line {

// `ms` is the wait before each line, so 3 lines at 100 ms take about 300 ms.
struct TestJob {
  uint64_t lines = 0;
  uint64_t ms = 0;
};

// One input line's fields; `id` is read apart, so a failure can still name it.
struct Line {
  std::string cmd;
  json::Value args;
};

}  // namespace pl::desktop::bridge::line

// A specialization of pl::json::Record has to stand in a namespace enclosing the template and
// before its first use by from_value. That is why the two types come first, in a named namespace
// that can be reached from here.
template <>
struct pl::json::Record<pl::desktop::bridge::line::TestJob> {
  using T = pl::desktop::bridge::line::TestJob;
  static constexpr std::string_view name = "TestJob";
  static constexpr auto fields = std::make_tuple(Field<&T::lines>{"lines", Need::Required}, Field<&T::ms>{"ms", Need::Required});
};

template <>
struct pl::json::Record<pl::desktop::bridge::line::Line> {
  using T = pl::desktop::bridge::line::Line;
  // `args` may be left out of a request, `cmd` may not.
  static constexpr std::string_view name = "Line";
  static constexpr auto fields = std::make_tuple(Field<&T::cmd>{"cmd", Need::Required}, Field<&T::args>{"args", Need::Default});
};

namespace pl::desktop::bridge {

namespace {

using line::Line;
using line::TestJob;

// The text and its newline go out in one write under the lock, so lines from different threads do
// not mix.
void write_line(std::FILE* out, std::mutex& mutex, const json::Value& v) {
  std::string text = json::to_compact(v);
  text += '\n';
  std::lock_guard lock(mutex);
  (void)sink::write(out, text);
}

// Stands in for a window that is not there: it never has the focus and shows no notification or
// count. With no main loop, post_to_main() runs the function at once on the calling thread. exit()
// does nothing, since serve() ends with its input.
class LineHost final : public Host {
 public:
  explicit LineHost(std::FILE* out) : out_(out) {}
  void emit(std::string_view name, json::Value payload) override {
    json::Object o;
    o["event"] = json::Value(name);
    o["payload"] = std::move(payload);
    write_line(out_, mutex_, json::Value(std::move(o)));
  }
  void post_to_main(std::function<void()> fn) override { fn(); }
  bool main_window_focused() override { return false; }
  bool notify(const Notice&) override { return false; }
  bool badge(uint32_t) override { return false; }
  void exit(int) override {}

  void answer(const json::Value& id, const Answer& a) {
    json::Object o;
    // Sent back exactly as it came, of whatever JSON type; null when the request had none.
    o["id"] = id;
    o[a.ok ? "ok" : "err"] = a.value;
    write_line(out_, mutex_, json::Value(std::move(o)));
  }

 private:
  std::FILE* out_;
  std::mutex mutex_;
};

// A job of the kind "build" that prints its lines slowly and stops when asked.
Answer test_job(App& app, const TestJob& asked) {
  auto ctx = app.core().context();
  if (!ctx) return Answer::failure(ctx.error().display());
  auto work = [asked](jobs::JobCtx job) -> Result<jobs::JobOutput> {
    for (uint64_t i = 1; i <= asked.lines; ++i) {
      // Serves as a sleep that cancelling cuts short: true means the job was asked to stop, and
      // the remaining lines are not printed.
      if (job.token().wait_until(std::chrono::steady_clock::now() + std::chrono::milliseconds(asked.ms)))
        return std::unexpected(msg("Stopped."));
      job.line(runner::LogLine{runner::Stream::out, fmt::format("line {}", i)});
    }
    return jobs::JobOutput{};
  };
  // Returns the new job's record without waiting for the work, so the answer can precede the job's
  // lines.
  auto rec = (*ctx)->jobs->spawn(std::nullopt, jobs::JobKind::build, "Test job", false, work);
  if (!rec) return Answer::failure(rec.error().display());
  return Answer::success(json::to_value(*rec));
}

// The window's own built-ins, as a test of the page needs them: the version,
// no-ops for readiness, theme and dragging, and the file dialog's choice
// from PORTLARK_BRIDGE_PICK (JSON; null when unset).
std::optional<Answer> builtin(std::string_view cmd) {
  // These are answered before the dispatcher sees them; a command not matched here yields none and
  // goes on to it.
  if (cmd == "app_version") return Answer::success(kVersion);
  if (cmd == "event_ready" || cmd == "window_set_theme" || cmd == "window_start_dragging")
    return Answer::success(nullptr);
  if (cmd == "dialog_open") {
    const char* pick = std::getenv("PORTLARK_BRIDGE_PICK");
    if (!pick || !*pick) return Answer::success(nullptr);
    auto chosen = json::parse_value(pick);
    if (!chosen) return Answer::failure(fmt::format("PORTLARK_BRIDGE_PICK is not JSON: {}", chosen.error().display()));
    return Answer::success(std::move(*chosen));
  }
  return std::nullopt;
}

// A line that fails to parse is answered under a null id. Every branch but the last answers before
// returning; the last leaves it to the dispatcher's callback.
void handle(App& app, LineHost& host, std::string_view text, std::vector<std::string>& test_jobs) {
  auto parsed = json::parse_value(text);
  if (!parsed) return host.answer(nullptr, Answer::failure(parsed.error().display()));
  const json::Object* obj = parsed->as_object();
  json::Value id = obj && obj->find("id") ? *obj->find("id") : json::Value();
  // A line with both "test_job" and "cmd" is treated as an ordinary command.
  if (obj && obj->find("test_job") && !obj->find("cmd")) {
    auto asked = json::from_value<TestJob>(*obj->find("test_job"));
    if (!asked) return host.answer(id, Answer::failure(asked.error().display()));
    Answer started = test_job(app, *asked);
    // Kept so that serve() can wait for the job after its input ends. This relies on the job
    // record being written with a string under "id".
    if (started.ok) test_jobs.push_back(*started.value.as_object()->find("id")->as_string());
    return host.answer(id, started);
  }
  auto line = json::from_value<Line>(*parsed);
  if (!line) return host.answer(id, Answer::failure(line.error().display()));
  if (auto answer = builtin(line->cmd)) return host.answer(id, *answer);
  // The callback may run after this function has returned, so it copies `id`. It refers to `host`,
  // which serve() keeps alive until after drain().
  app.dispatcher().invoke(Invocation{std::move(line->cmd), std::move(line->args)},
                          [&host, id](const Answer& a) { host.answer(id, a); });
}

// The first key given twice in one object of the node's tree.
std::optional<std::string> repeated_key(const json::Document& doc, uint32_t node) {
  // The tree lies flat in document order, and `next` is the index just past a node's subtree. For
  // {"a":[1,2],"b":3} the object is node 0, key "a" is 1, its array is 2 with `next` 5, key "b" is
  // 5 and its value 6, so the loop visits 1, then 5, and stops at 7.
  const auto& n = doc.node(node);
  const bool object = n.kind == json::Kind::Object;
  if (!object && n.kind != json::Kind::Array) return std::nullopt;
  // One list per object: the same key in two different objects is no repeat. For an array it stays
  // empty and only the elements are searched.
  std::vector<std::string_view> seen;
  for (uint32_t k = node + 1; k < n.next;) {
    uint32_t v = k;
    if (object) {
      const std::string_view key = doc.str(doc.node(k));
      if (std::find(seen.begin(), seen.end(), key) != seen.end()) return std::string(key);
      seen.push_back(key);
      v = k + 1;
    }
    if (auto inner = repeated_key(doc, v)) return inner;
    k = doc.node(v).next;
  }
  return std::nullopt;
}

// The page's own calls cannot repeat a key, but a typed one can, and the
// reader would keep only the last: such arguments are refused, naming the
// argument that holds the repeated key.
std::optional<std::string> repeated_argument(std::string_view cmd, const json::Document& doc) {
  const auto& root = doc.node(doc.root());
  // Arguments that are no object, and unknown commands, are let through for the dispatcher to
  // answer.
  if (root.kind != json::Kind::Object || !find_command(cmd)) return std::nullopt;
  std::vector<std::string_view> seen;
  for (uint32_t k = 1; k < root.next;) {
    const std::string_view key = doc.str(doc.node(k));
    std::optional<std::string> repeated;
    // A key repeated at the top names itself as argument and as field. For
    // {"config":{"x":1,"x":2}} the message names the argument `config` and the field `x`.
    if (std::find(seen.begin(), seen.end(), key) != seen.end()) repeated = std::string(key);
    else repeated = repeated_key(doc, k + 1);
    if (repeated) return fmt::format("invalid args `{}` for command `{}`: duplicate field `{}`", key, cmd, *repeated);
    seen.push_back(key);
    k = doc.node(k + 1).next;
  }
  return std::nullopt;
}

// False only at the end of the input with nothing read, so a last line without a newline still
// counts and an empty line is true with `line` empty. A carriage return is kept; both callers
// allow for it.
bool read_line(std::FILE* in, std::string& line) {
  line.clear();
  // An int, so that EOF stays distinct from the byte 0xFF.
  int c;
  while ((c = std::fgetc(in)) != EOF) {
    if (c == '\n') return true;
    line.push_back(static_cast<char>(c));
  }
  return !line.empty();
}

// Prints what the watcher does, line by line as it happens; the answer of
// the icon's count is the test's to choose.
class WatchHost final : public Host {
 public:
  explicit WatchHost(std::FILE* out) : out_(out) {}
  // Only the event's name is printed; the payload is dropped.
  void emit(std::string_view name, json::Value) override {
    json::Object o;
    o["event"] = json::Value(name);
    write_line(out_, mutex_, json::Value(std::move(o)));
  }
  void post_to_main(std::function<void()> fn) override { fn(); }
  bool main_window_focused() override { return false; }
  bool notify(const Notice& n) override {
    json::Object note;
    note.push_back_unchecked("target", n.target ? desktop::watch::target_value(*n.target) : json::Value());
    note.push_back_unchecked("title", json::Value(n.title));
    note.push_back_unchecked("body", json::Value(n.body));
    json::Object o;
    o["note"] = json::Value(std::move(note));
    write_line(out_, mutex_, json::Value(std::move(o)));
    return true;
  }
  // A refused count prints nothing, so a test sees the failed attempt as a missing "badge" line.
  bool badge(uint32_t count) override {
    if (!badge_ok) return false;
    json::Object o;
    o["badge"] = json::Value(static_cast<uint64_t>(count));
    write_line(out_, mutex_, json::Value(std::move(o)));
    return true;
  }
  void exit(int) override {}
  // Ends the output for one input line, which tells the reader that nothing more belongs to it.
  void done() {
    json::Object o;
    o["done"] = json::Value(true);
    write_line(out_, mutex_, json::Value(std::move(o)));
  }
  void refuse(std::string_view line) {
    json::Object o;
    o["error"] = json::Value(fmt::format("unknown line: {}", line));
    write_line(out_, mutex_, json::Value(std::move(o)));
  }

  // Changed by watch() between looks, on the thread that also runs the looks, so it needs no lock.
  bool badge_ok = true;

 private:
  std::FILE* out_;
  std::mutex mutex_;
};

}  // namespace

int watch(std::FILE* in, std::FILE* out, std::FILE* err) {
  // The watcher reads no secrets, and the history stays as the test left it
  // (no trimming of old jobs at opening).
  auto opened = Context::open_for_tests(store::default_root());
  if (!opened) {
    (void)sink::write(err, fmt::format("{}{}\n", kOpenFailed, opened.error().display()));
    return 1;
  }
  const Context& ctx = *opened;
  WatchHost host(out);
  // One watcher and one setting serve the whole input, so each look is compared with the one
  // before it.
  desktop::watch::Watcher watcher = desktop::watch::Watcher::open(ctx.store);
  desktop::watch::NotificationsSetting setting;
  std::string line;
  // Every line gets a "done", blank and unknown ones included.
  while (read_line(in, line)) {
    const std::string_view asked = text::trim_unicode(line);
    if (asked == "look" || asked == "look focused")
      desktop::watch::look(watcher, ctx, asked == "look focused", setting.get(ctx.store), host);
    else if (asked == "badge fail" || asked == "badge ok")
      host.badge_ok = asked == "badge ok";
    else if (!asked.empty())
      host.refuse(asked);
    host.done();
  }
  return 0;
}

int serve(std::FILE* in, std::FILE* out) {
  LineHost host(out);
  // Declared after `host` and so destroyed before it, since the App keeps a reference to it.
  auto app = start(host);
  std::string line;
  std::vector<std::string> test_jobs;
  while (read_line(in, line)) {
    if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
    handle(*app, host, line, test_jobs);
  }
  // The order matters: pending calls finish first, since they still use the App, then the test
  // jobs are waited for, and only then does exit_requested() stop whatever is left. Stopping
  // earlier would cut the test jobs short.
  app->dispatcher().drain();
  // Test jobs run to their end (they are short), so a piped input sees them whole.
  for (const auto& id : test_jobs) (void)app->core().ctx()->jobs->wait(id);
  app->exit_requested();
  app->exited();
  return 0;
}

int call_once(std::string_view cmd, std::string_view args_json, std::FILE* out, std::FILE* err,
              const std::optional<std::filesystem::path>& bin) {
  // Parsed as a Document rather than a Value, because a repeated key can still be found there. Bad
  // arguments end the call here, before the library is opened.
  auto doc = json::parse(args_json);
  if (!doc) {
    (void)sink::write(err, doc.error().display() + "\n");
    return 1;
  }
  if (auto repeated = repeated_argument(cmd, *doc)) {
    (void)sink::write(err, *repeated + "\n");
    return 1;
  }
  json::Value args = doc->to_value();
  // Events are not shown: only the answer is printed.
  struct Quiet final : Host {
    void emit(std::string_view, json::Value) override {}
    void post_to_main(std::function<void()> fn) override { fn(); }
    bool main_window_focused() override { return false; }
    bool notify(const Notice&) override { return false; }
    bool badge(uint32_t) override { return false; }
    void exit(int) override {}
  } quiet;
  auto app = start(quiet);
  // Set before the command is invoked, so that it already applies to it.
  if (bin) app->set_bin_dir(*bin);
  Answer answer;
  app->dispatcher().invoke(Invocation{std::string(cmd), std::move(args)}, [&](const Answer& a) { answer = a; });
  // The callback fills `answer` by reference, so it must not be read before the drain returns.
  app->dispatcher().drain();
  app->exit_requested();
  app->exited();
  // An error that is a string is printed bare, without JSON quotes; everything else is compact
  // JSON.
  std::string text = answer.value.as_string() && !answer.ok ? *answer.value.as_string() : json::to_compact(answer.value);
  text += '\n';
  (void)sink::write(answer.ok ? out : err, text);
  return answer.ok ? 0 : 1;
}

}  // namespace pl::desktop::bridge

