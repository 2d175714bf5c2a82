#pragma once
// The menu bar as data: the window toolkit draws it, and a chosen item's id
// comes back to on_event. Items of the program's own carry an id and maybe a
// shortcut ("CmdOrCtrl" is Ctrl here); the system's items are "standard"
// with a name the host knows (about, quit, close_window, undo, redo, cut,
// copy, paste, select_all, fullscreen, minimize, maximize). The Mac's
// Services, Hide, Hide Others and Show All have no form here and are left out.

#include <string>
#include <string_view>
#include <vector>

#include "pl/desktop/host.hpp"
#include "pl/model/host.hpp"

namespace pl::desktop::menu {

struct Item {
  enum class Kind { Own, Standard, Separator };
  Kind kind = Kind::Own;
  std::string text;   // Own only
  std::string id;     // Own: the id sent; Standard: the standard item's name
  std::string accel;  // "CmdOrCtrl+1", or empty
};

struct Menu {
  std::string title;
  std::vector<Item> items;
};

// The menus in order, laid out as `host` people expect: on a Mac the
// application's menu holds About, Settings and Quit; elsewhere Quit ends File,
// Preferences ends Edit and About ends Help. "Check for Updates..." only when
// `release`.
std::vector<Menu> build(bool release, model::Host host = model::this_host());
// "app_updates" starts the update check; the program's own ids go to the
// page as the event "menu" {"id":...}; anything else is ignored.
void on_event(Host& host, std::string_view id);
// The ids on_event sends to the page.
bool is_sent(std::string_view id);

}  // namespace pl::desktop::menu
