#pragma once
// The window's own parts beside the page, shared by the files of
// pl_desktop_gtk: questions drawn by GTK outside the web page, the owner
// check before a yes, and the test driver of test builds.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pl/base/error.hpp"
#include "pl/desktop/app.hpp"
#include "pl/desktop/dispatch.hpp"

namespace pl::desktop::gtk {

// ---- questions (dialogs.cpp) ---------------------------------------------------

// A question of the window's own: modal on the window, outside the page, so
// nothing the page runs can answer it.
struct Question {
  std::string primary;               // the first line, in bold
  std::vector<std::string> lines;    // further lines, in order
  std::optional<std::string> entry;  // the label of a field to type in, when there is one
  bool hidden = false;               // what is typed there is not shown
  std::vector<std::string> buttons;  // left to right
  size_t default_button = 0;         // pressed by Return
};

// The pressed button (none when the question was closed) and what was typed.
struct Response {
  std::optional<size_t> button;
  std::string typed;
};

// Shows the question and returns at once; `done` runs once on the window's
// thread, also when the question goes with the window.
void ask(GtkWindow* parent, Question question, std::function<void(Response)> done);

// The newest open question, for the test driver: whether it had one.
bool type_into_question(std::string_view text);
bool press_in_question(std::string_view label);
// Called with each question when it opens (the test driver prints it).
void watch_questions(std::function<void(const Question&)> watcher);

// ---- the owner check before a yes (owner_dialog.cpp) ---------------------------

// The page's yes to an approval request: decide_approval with a string id
// and approve true, and the filing seal of the request as the page showed it
// when it gave one. Anything else (a no, arguments the dispatcher refuses)
// needs no password and gives none.
struct Yes {
  std::string id;
  std::optional<std::string> shown;
};
std::optional<Yes> yes_of(const Invocation& call);

// The owner check of the request, the terminal's PAM check with its texts,
// asked in questions of the window's own; PAM runs on a thread of its own.
// `then` runs on the window's thread with the filing seal of the request the
// question showed (the yes may go on, sealing exactly that request) or the
// refusal. One check at a time: a second yes meanwhile is refused at once.
void check_owner(GtkWindow* parent, Host& host, const App& app, Yes yes, std::function<void(Result<std::string>)> then);
// Puts the seal check_owner gave into the call, so the decision refuses a
// request changed since the question showed it.
void mark_shown(Invocation& call, const std::string& seal);

// ---- the test driver (test_driver.cpp) ----------------------------------------

// Tests only: builds made with the tests carry a driver that a test switches
// on with PL_DESKTOP_TEST_DRIVER=1. It reads lines on standard input ("eval
// BODY": BODY run as an async function in the page, its value printed as
// "eval: JSON" or "eval-error: TEXT"; "type TEXT" and "press LABEL" for the
// newest question; "close": the window closes as by its close button;
// "quit": the Quit item; "menu TITLE": that menu of the menu bar opens,
// printing "menu: X Y W H" where it shows on the screen; "menu": it closes;
// "colours X Y W H": prints "colours: N", how many colours the screen shows
// there; "drawn X Y W H": prints "drawn: N", the percent of the
// rectangle's pixels where the screen differs from what the view draws there;
// every popup window that shows (a tooltip) prints "popup: TYPE X Y W H",
// and "popup-gone: TYPE" when it goes;
// "chooser": prints "chooser: TITLE | folder PATH" of the open file
// chooser; "choose PATH": opens PATH there and accepts it) and prints "ready" once the page is, "question: ..." for each
// question and "pid N" at start. Where the environment's
// PL_DESKTOP_TEST_DRIVER_SOCKET names a Unix socket a test listens on (a
// program WebKitWebDriver starts has no standard input the test can write),
// the driver connects there at start, reads commands from it as from
// standard input and writes every line it prints there too. Other builds
// have none.
struct DriverHooks {
  GtkWindow* window = nullptr;
  WebKitWebView* view = nullptr;
  std::function<void()> quit;  // the Quit item
  GtkMenuShell* menu_bar = nullptr;
};
bool test_driver_on();
void start_test_driver(DriverHooks hooks);
void test_driver_page_ready();

}  // namespace pl::desktop::gtk
