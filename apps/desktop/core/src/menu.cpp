#include "pl/desktop/menu.hpp"

#include <algorithm>
#include <array>

#include "pl/desktop/updater.hpp"

namespace pl::desktop::menu {

namespace {

constexpr std::array<std::string_view, 16> kSent = {
    "app_settings", "file_add",      "file_open",      "view_library", "view_approvals", "view_activity",
    "view_accounts", "view_palette", "help_guide",     "help_how",     "help_shortcuts", "help_contact",
    "help_report",  "help_privacy",  "help_terms",     "help_notices"};

Item own(std::string text, std::string id, std::string accel = {}) {
  return Item{Item::Kind::Own, std::move(text), std::move(id), std::move(accel)};
}
Item standard(std::string name) { return Item{Item::Kind::Standard, {}, std::move(name), {}}; }
Item separator() { return Item{Item::Kind::Separator, {}, {}, {}}; }

}  // namespace

std::vector<Menu> build(bool release, model::Host host) {
  const bool mac = host == model::Host::mac;
  std::vector<Menu> out;
  // A Mac keeps About, Settings and Quit in the application's menu; elsewhere
  // people look for Quit under File, Preferences under Edit and About under Help.
  if (mac) {
    Menu app{"Portlark", {standard("about")}};
    if (release) app.items.push_back(own("Check for Updates...", "app_updates"));
    app.items.insert(app.items.end(),
                     {separator(), own("Settings...", "app_settings", "CmdOrCtrl+,"), separator(), standard("quit")});
    out.push_back(std::move(app));
  }
  Menu file{"File",
            {own("Add Product...", "file_add", "CmdOrCtrl+N"), own("Open Folder...", "file_open", "CmdOrCtrl+O"),
             separator(), standard("close_window")}};
  if (!mac) file.items.push_back(standard("quit"));
  out.push_back(std::move(file));
  Menu edit{"Edit",
            {standard("undo"), standard("redo"), separator(), standard("cut"), standard("copy"), standard("paste"),
             standard("select_all")}};
  if (!mac) edit.items.insert(edit.items.end(), {separator(), own("Preferences", "app_settings", "CmdOrCtrl+,")});
  out.push_back(std::move(edit));
  out.push_back(Menu{"View",
                     {own("Library", "view_library", "CmdOrCtrl+1"), own("Approvals", "view_approvals", "CmdOrCtrl+2"),
                      own("Activity", "view_activity", "CmdOrCtrl+3"), own("Accounts", "view_accounts", "CmdOrCtrl+4"),
                      separator(), own("Command Palette", "view_palette", "CmdOrCtrl+K"), separator(),
                      standard("fullscreen")}});
  out.push_back(Menu{"Window", {standard("minimize"), standard("maximize")}});
  Menu help{"Help",
            {own("Show Guide", "help_guide"), own("Contact Support", "help_contact"),
             own("Report a Problem\u2026", "help_report"), own("Privacy", "help_privacy"), own("Terms", "help_terms"),
             separator(), own("How Portlark Works", "help_how"),
             own("Keyboard Shortcuts", "help_shortcuts", "CmdOrCtrl+/"), own("Open-Source Licences", "help_notices")}};
  if (!mac) {
    help.items.push_back(separator());
    if (release) help.items.push_back(own("Check for Updates...", "app_updates"));
    help.items.push_back(standard("about"));
  }
  out.push_back(std::move(help));
  return out;
}

bool is_sent(std::string_view id) { return std::find(kSent.begin(), kSent.end(), id) != kSent.end(); }

void on_event(Host& host, std::string_view id) {
  if (id == "app_updates") return updater::check();
  if (!is_sent(id)) return;
  json::Object payload;
  payload["id"] = json::Value(id);
  host.emit("menu", json::Value(std::move(payload)));
}

}  // namespace pl::desktop::menu
