#pragma once
// The permission manifest: an "allow-" and a "deny-" permission for every
// command of commands.def (the name with "_" written as "-"), and the access
// table the check consults. One capability, for the window "main" on pages
// the application serves itself, grants every command and a few of the
// host's built-ins; everything else is refused with
// "Command {key} not allowed by ACL".

#include <string>
#include <string_view>
#include <vector>

namespace pl::desktop {

struct Permission {
  std::string id;         // "allow-list-products"
  std::string_view command;
  bool allow = true;
};

// For each command in list order, its "allow-" then its "deny-" permission.
const std::vector<Permission>& permissions();

// The host's built-in commands the page may call, and those it may not.
inline constexpr std::string_view kGrantedBuiltins[] = {"app_version", "window_start_dragging", "window_set_theme",
                                                       "dialog_open", "event_ready"};
inline constexpr std::string_view kRefusedBuiltins[] = {"notification_notify", "dialog_message", "window_close",
                                                       "window_set_size"};

// One key of the access table and its one grant.
struct Access {
  std::string_view key;
  bool granted = false;
};
// The commands, then the built-ins, each key once.
const std::vector<Access>& access_table();

// Whether a call of `key` from the window labelled `window` passes; a page
// from elsewhere (`local` false) never does.
bool allowed(std::string_view key, std::string_view window, bool local);
std::string not_allowed(std::string_view key);

}  // namespace pl::desktop
