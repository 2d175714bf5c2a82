// Small read-only questions about one agent: its entries, who wrote them,
// and whether its connection still stands.
#include <algorithm>

#include "pl/base/fsx.hpp"
#include "pl/json/json.hpp"
#include "pl/json/toml.hpp"
#include "tovik/config.hpp"
#include "tovik/connect.hpp"

namespace tovik::connect {

namespace {

std::optional<pl::json::Value> read_json(const fs::path& path) {
  auto text = pl::fsx::read_all(path);
  if (!text) return std::nullopt;
  auto v = pl::json::parse_value(*text);
  if (!v) return std::nullopt;
  return std::move(*v);
}

bool same_config(const detect::Env& env, const table::Agent& a, const table::Agent& b) {
  return env.config(a) == env.config(b);
}

}  // namespace

std::vector<std::string> own_entries(const detect::Env& env, const table::Agent& agent) {
  const auto path = env.config(agent);
  if (!path) return {};
  auto text = pl::fsx::read_all(*path);
  if (!text) return {};
  auto doc = config::parse(agent.format, *text);
  if (!doc) return {};
  const auto* section = doc->find(agent.key);
  if (!section || !section->as_object()) return {};
  std::vector<std::string> out;
  for (const auto& s : table::TABLE->servers)
    if (section->find(s.id)) out.push_back(s.id);
  return out;
}

std::vector<std::string> ramplark_record(const fs::path& home) {
  auto doc = read_json(home / ".ramplark/agent-setup.json");
  if (!doc || !doc->as_object()) return {};
  std::vector<std::string> out;
  for (const auto& [k, v] : *doc->as_object())
    if (k != "other") out.push_back(k);
  std::sort(out.begin(), out.end());
  return out;
}

std::vector<std::string> hand_entries(const detect::Env& env, const table::Agent& agent, const Record& record) {
  if (record.agents.contains(agent.id) || shares(env, agent, record)) return {};
  auto out = own_entries(env, agent);
  if (const auto id = ramplark_id(agent.id)) {
    const auto listed = ramplark_record(env.home);
    if (std::find(listed.begin(), listed.end(), *id) != listed.end()) std::erase(out, "ramplark");
  }
  return out;
}

bool is_connected(const detect::Env& env, const table::Agent& agent, const Record& record) {
  const auto link = record.agents.find(agent.id);
  if (link == record.agents.end()) return false;
  if (link->second.plugin) return plugin_present(env, agent, agent.connect, true);
  if (agent.connect == table::Way::skill)
    return std::all_of(link->second.files.begin(), link->second.files.end(),
                       [](const std::string& f) { return pl::fsx::is_file(f); });
  for (const auto& [id, other] : record.agents) {
    if (!other.plugin) continue;
    const auto* row = table::find_agent(id);
    if (row && same_config(env, *row, agent)) return true;
  }
  return own_entries(env, agent).size() == table::TABLE->servers.size();
}

bool plugin_present(const detect::Env& env, const table::Agent& agent, table::Way way, bool strict) {
  const auto path = env.config(agent);
  if (!path) return false;
  switch (way) {
    case table::Way::claude_plugin: {
      const auto settings = touched(env, agent, false);
      if (settings.empty()) return false;
      auto doc = read_json(settings.front());
      const auto* v = doc ? doc->at_path({"enabledPlugins", "build@tovik"}) : nullptr;
      if (!v) return false;
      return !strict || v->as_bool() == true;
    }
    case table::Way::codex_plugin: {
      auto text = pl::fsx::read_all(*path);
      if (!text) return false;
      auto doc = pl::json::from_toml(*text);
      const auto* p = doc ? doc->at_path({"plugins", "build@tovik"}) : nullptr;
      if (!p) return false;
      const auto* enabled = p->find("enabled");
      return !strict || !enabled || enabled->as_bool() != false;
    }
    case table::Way::agy_plugin: return pl::fsx::is_dir(path->parent_path() / "plugins/build");
    default: return false;
  }
}

bool covered_by(const detect::Env& env, const table::Agent& agent, const Record& record) {
  if (is_plugin(agent.connect)) return false;
  const bool all = own_entries(env, agent).size() == table::TABLE->servers.size();
  for (const auto& [id, link] : record.agents) {
    if (id == agent.id || !(all || link.plugin)) continue;
    const auto* row = table::find_agent(id);
    if (row && same_config(env, *row, agent)) return true;
  }
  return false;
}

bool shares(const detect::Env& env, const table::Agent& agent, const Record& record) {
  for (const auto& [id, link] : record.agents) {
    const auto* row = table::find_agent(id);
    if (row && same_config(env, *row, agent)) return true;
  }
  return false;
}

}  // namespace tovik::connect
