// Connect planning: which files a connection of an agent may change, and how
// the agent relates to agents that are connected already. Nothing is written.
#include <algorithm>

#include "pl/base/fsx.hpp"
#include "pl/base/text.hpp"
#include "pl/json/json.hpp"
#include "tovik/carried.hpp"
#include "tovik/config.hpp"
#include "tovik/connect.hpp"
#include "tovik/plugin.hpp"

namespace tovik::connect {

namespace {

constexpr std::string_view kSkillFolder = "tovik-launch";


// A path of the earlier setup: "~" is the home folder, a relative path lies under it.
fs::path from_home(const fs::path& home, const std::string& text) {
  const fs::path p(text);
  auto it = p.begin();
  if (it != p.end() && *it == "~") {
    fs::path rest;
    for (++it; it != p.end(); ++it) rest /= *it;
    return home / rest;
  }
  return home / p;  // an absolute path stays as it is
}

void add(Paths& out, const Paths& more) { out.insert(out.end(), more.begin(), more.end()); }

}  // namespace

std::optional<std::string> ramplark_id(std::string_view agent_id) {
  static const std::pair<std::string_view, std::string_view> ids[] = {
      {"codex", "codex"},   {"goose", "goose"},   {"cursor", "cursor"},
      {"lm_studio", "lmstudio"}, {"claude_code", "claude"}, {"claude_desktop", "claude-desktop"},
  };
  for (const auto& [ours, theirs] : ids)
    if (ours == agent_id) return std::string(theirs);
  return std::nullopt;
}

Paths ramplark_files(const detect::Env& env, const table::Agent& agent) {
  const auto id = ramplark_id(agent.id);
  if (!id) return {};
  auto text = pl::fsx::read_all(env.home / ".ramplark/agent-setup.json");
  if (!text) return {};
  auto doc = pl::json::parse_value(*text);
  if (!doc || !doc->find(*id)) return {};
  std::vector<std::string> texts;
  auto member = [&](const pl::json::Value* m, bool files) {
    if (!m) return;
    if (files) {
      if (const auto* f = m->find("files"); f && f->as_object())
        for (const auto& [k, v] : *f->as_object()) texts.push_back(k);
    } else if (const auto* c = m->find("config"); c && c->as_string()) {
      texts.emplace_back(*c->as_string());
    }
  };
  Paths out;
  if (auto c = env.config(agent)) out.push_back(*c);
  member(doc->find(*id), true);
  member(doc->find(*id), false);
  member(doc->find("other"), true);
  member(doc->find("other"), false);
  for (const auto& t : texts) out.push_back(from_home(env.home, t));
  return out;
}

fs::path claude_dir(const detect::Env& env) {
  if (auto dir = env.var("CLAUDE_CONFIG_DIR")) return *dir;
  return env.home / ".claude";
}

Paths touched(const detect::Env& env, const table::Agent& agent, bool hand) {
  const auto config = env.config(agent);
  if (!config) return {};
  if (agent.connect != table::Way::claude_plugin) return {*config};
  Paths out{claude_dir(env) / "settings.json"};
  if (hand) out.push_back(*config);
  return out;
}

Paths cached(const detect::Env& env, const fs::path& folder) {
  const fs::path b = plugin::build_dir(env.home);
  Paths out;
  for (const auto& f : plugin::files(env.home))
    if (auto below = pl::fsx::strip_prefix(f, b)) out.push_back(folder / *below);
  return out;
}

Paths cache_copies(const fs::path& folder) {
  Paths out;
  const fs::path cache = folder / "plugins/cache/tovik/build";
  auto names = pl::fsx::entry_names(cache);
  if (!names) return out;
  for (const auto& n : *names) {
    std::error_code ec;
    if (fs::symlink_status(cache / n, ec).type() == fs::file_type::directory) out.push_back(cache / n);
  }
  return out;
}

Paths agent_files(const detect::Env& env, const table::Agent& agent, bool with_config) {
  Paths out;
  for (const auto& t : touched(env, agent, with_config)) {
    const fs::path real = config::real(t);
    if (pl::fsx::is_file(real)) out.push_back(config::backup_path(real));
    out.push_back(real);
  }
  const auto config = env.config(agent);
  if (with_config && config) out.push_back(beside(config::real(*config), ".before-tovik"));
  const fs::path version(plugin::kVersion);
  switch (agent.connect) {
    case table::Way::claude_plugin: {
      const fs::path c = claude_dir(env);
      add(out, {c / "plugins/known_marketplaces.json", c / "plugins/installed_plugins.json", env.home / ".claude.json"});
      add(out, cached(env, c / "plugins/cache/tovik/build" / version));
      break;
    }
    case table::Way::codex_plugin:
      if (config) add(out, cached(env, config->parent_path() / "plugins/cache/tovik/build" / version));
      break;
    case table::Way::agy_plugin:
      if (config) {
        add(out, cached(env, config->parent_path() / "plugins/build"));
        out.push_back(config->parent_path() / "import_manifest.json");
      }
      break;
    default: break;
  }
  return out;
}

Paths agent_dirs(const detect::Env& env, table::Way way) {
  if (way == table::Way::claude_plugin) return {claude_dir(env) / "backups"};
  return {};
}

std::optional<fs::path> skill_path(const detect::Env& env, const table::Agent& agent) {
  if (!agent.skills || is_plugin(agent.connect)) return std::nullopt;
  return env.home / *agent.skills / kSkillFolder / "SKILL.md";
}

std::string skill_copy() {
  std::string text(carried::skill());
  constexpr std::string_view line = "name: launch\n";
  if (const size_t at = text.find(line); at != std::string::npos)
    text.replace(at, line.size(), "name: " + std::string(kSkillFolder) + "\n");
  return text;
}

std::optional<fs::path> own_skill(const detect::Env& env, const table::Agent& agent,
                                  const std::map<std::string, Saved, PathOrder>& files, bool covered) {
  if (covered) return std::nullopt;
  const auto path = skill_path(env, agent);
  if (!path) return std::nullopt;
  const auto entry = files.find(config::real(*path).string());
  auto text = pl::fsx::read_all(*path);
  if (!text || !pl::text::is_utf8(*text)) return path;
  if (entry != files.end()) return hash(*text) == entry->second.after ? path : std::nullopt;
  return *text == skill_copy() ? path : std::nullopt;
}

Paths plan(const detect::Env& env, const table::Agent& agent, const Record& record, bool hand) {
  if (agent.connect == table::Way::manual) return {};
  const auto link = record.agents.find(agent.id);
  const bool linked = link != record.agents.end();
  if (linked && is_connected(env, agent, record)) return Paths(link->second.files.begin(), link->second.files.end());
  const bool covered = covered_by(env, agent, record);
  Paths out = ramplark_files(env, agent);
  if (agent.connect != table::Way::skill && !covered) add(out, agent_files(env, agent, hand));
  if (auto skill = own_skill(env, agent, record.files, covered)) out.push_back(*skill);
  if (linked) out.insert(out.end(), link->second.files.begin(), link->second.files.end());
  add(out, plugin::pending(env.home));
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

}  // namespace tovik::connect
