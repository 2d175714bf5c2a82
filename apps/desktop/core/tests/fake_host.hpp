#pragma once
// A host without a window: records events, runs posted work at once, and an
// App opened on a temporary store (secrets in memory, no login shell).

#include <stdlib.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "pl/base/process.hpp"
#include "pl/desktop/app.hpp"
#include "pl/desktop/dispatch.hpp"
#include "pl/json/json.hpp"
#include "testkit/testkit.hpp"

namespace desktoptest {

struct Event {
  std::string name;
  pl::json::Value payload;
};

class FakeHost final : public pl::desktop::Host {
 public:
  void emit(std::string_view name, pl::json::Value payload) override {
    std::lock_guard lock(mutex);
    events.push_back(Event{std::string(name), std::move(payload)});
  }
  void post_to_main(std::function<void()> fn) override { fn(); }
  bool main_window_focused() override { return true; }
  bool notify(const pl::desktop::Notice& n) override {
    std::lock_guard lock(mutex);
    notices.push_back(n);
    return true;
  }
  // Every attempt is recorded; `badge_ok` is the answer.
  bool badge(uint32_t count) override {
    std::lock_guard lock(mutex);
    badges.push_back(count);
    return badge_ok;
  }
  bool watches_store() const override { return watch; }
  void exit(int code) override {
    std::lock_guard lock(mutex);
    exits.push_back(code);
  }
  std::vector<Event> seen() {
    std::lock_guard lock(mutex);
    return events;
  }

  std::mutex mutex;
  std::vector<Event> events;
  std::vector<pl::desktop::Notice> notices;
  std::vector<uint32_t> badges;
  std::vector<int> exits;
  bool badge_ok = true;
  bool watch = false;
};

// PORTLARK_HOME at `root` for start-up's default root.
inline void use_store(const std::filesystem::path& root) {
  ::setenv("PORTLARK_HOME", root.c_str(), 1);
  ::setenv("PORTLARK_SECRETS", "memory", 1);
  ::setenv("PORTLARK_NO_SHELL_PATH", "1", 1);
}

struct Started {
  testkit::TempDir dir;
  FakeHost host;
  std::unique_ptr<pl::desktop::App> app;

  explicit Started(bool broken = false) {
    if (broken) testkit::write_file(dir / "store", "not a folder");
    use_store(dir / "store");
    hook = pl::set_internal_error_hook({});
    pl::set_internal_error_hook(hook);
    app = pl::desktop::start(host);
  }
  // The crash guard's hook names this temporary store: it goes with it.
  ~Started() {
    app.reset();
    pl::set_internal_error_hook(hook);
  }

  pl::InternalErrorHook hook;

  // One call from the window "main", answered before this returns.
  pl::desktop::Answer call(const std::string& cmd, std::string_view args = "{}") {
    pl::desktop::Answer out;
    auto v = pl::json::parse_value(args);
    app->dispatcher().invoke(pl::desktop::Invocation{cmd, *v}, [&](const pl::desktop::Answer& a) { out = a; });
    app->dispatcher().drain();
    return out;
  }
};

inline std::string text_of(const pl::desktop::Answer& a) {
  return a.value.as_string() ? *a.value.as_string() : pl::json::to_compact(a.value);
}

}  // namespace desktoptest
