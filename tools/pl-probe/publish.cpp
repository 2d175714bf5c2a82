// pl-probe publish kinds: the destination kinds as a child process knows them
// (the test kind last); publish settings: each kind's settings as a refused
// value names them (the further ones the catalogue leaves out, and those every
// kind reads). scripts/destinations-table prints the README's table from both.
#include "pl/flow/setting_check.hpp"
#include "pl/json/json.hpp"
#include "pl/publish/registry.hpp"
#include "probe.hpp"

namespace {

namespace json = pl::json;

}  // namespace

int probe::area::publish(std::string_view verb, probe::Args a) {
  if (verb == "kinds" && a.empty()) {
    for (const auto& info : pl::publish::registry::all()) probe::println(json::to_compact(info));
    return 0;
  }
  if (verb == "settings" && a.empty()) {
    for (const auto& info : pl::publish::registry::all()) {
      json::Array keys;
      const std::string listed = pl::flow::destinations::known_settings_text(info.kind);
      for (size_t at = 0; at < listed.size();) {
        const size_t comma = std::min(listed.find(", ", at), listed.size());
        keys.emplace_back(listed.substr(at, comma - at));
        at = comma + 2;
      }
      probe::println(
          json::to_compact(json::Value::object({{"kind", info.kind}, {"settings", json::Value(std::move(keys))}})));
    }
    return 0;
  }
  return probe::usage("publish");
}
