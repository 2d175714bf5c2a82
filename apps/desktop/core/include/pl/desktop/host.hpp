#pragma once
// What the desktop core needs of the program that hosts it (the window, or a
// headless stand-in): sending events to the page, running work on the
// window's thread, the focus of the window "main", system notifications, the
// count on the program's icon and the request to quit. The core never reaches the window any other way, so
// everything it decides can be checked without a display.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "pl/json/value.hpp"

namespace pl::desktop {

// What a notification's action opens: `kind` "job" or "approval", and its id.
struct NoticeTarget {
  std::string kind;
  std::string id;
};

struct Notice {
  std::string title;
  std::string body;
  std::optional<NoticeTarget> target;
};

class Host {
 public:
  virtual ~Host() = default;
  // Sends an event to the page; a failed send is dropped.
  virtual void emit(std::string_view name, json::Value payload) = 0;
  // Runs fn on the window's thread, after the calls queued before it.
  virtual void post_to_main(std::function<void()> fn) = 0;
  virtual bool main_window_focused() = 0;
  // Posts a system notification; true when it was handed to the system.
  virtual bool notify(const Notice& notice) = 0;
  // Shows the count on the program's icon (none at 0); true when delivered.
  virtual bool badge(uint32_t count) = 0;
  // Whether the store watcher runs beside this host: the window's does, the
  // headless hosts (tests, one-shot calls) do not, so nothing writes the
  // store behind their backs.
  virtual bool watches_store() const { return false; }
  // Asks the event loop to end with this status; the exit request and the
  // exit itself come back to the core through App.
  virtual void exit(int code) = 0;
};

}  // namespace pl::desktop
