#include "pl/desktop/permissions.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "pl/desktop/app.hpp"
#include "pl/desktop/commands.hpp"

namespace pl::desktop {

const std::vector<Permission>& permissions() {
  static const auto* list = [] {
    auto* out = new std::vector<Permission>();
    for (const CommandEntry& c : commands()) {
      std::string dashed(c.name);
      std::replace(dashed.begin(), dashed.end(), '_', '-');
      out->push_back(Permission{"allow-" + dashed, c.name, true});
      out->push_back(Permission{"deny-" + dashed, c.name, false});
    }
    return out;
  }();
  return *list;
}

const std::vector<Access>& access_table() {
  static const auto* table = [] {
    auto* out = new std::vector<Access>();
    // A command is granted through its "allow-" permission; none is denied.
    for (const Permission& p : permissions())
      if (p.allow) out->push_back(Access{p.command, true});
    for (std::string_view b : kGrantedBuiltins) out->push_back(Access{b, true});
    for (std::string_view b : kRefusedBuiltins) out->push_back(Access{b, false});
    return out;
  }();
  return *table;
}

bool allowed(std::string_view key, std::string_view window, bool local) {
  if (window != kMainWindow || !local) return false;
  const auto& table = access_table();
  auto it = std::find_if(table.begin(), table.end(), [&](const Access& a) { return a.key == key; });
  return it != table.end() && it->granted;
}

std::string not_allowed(std::string_view key) { return fmt::format("Command {} not allowed by ACL", key); }

}  // namespace pl::desktop
