// Taking the maker's apps out of coding agents again: the plug-in removed
// through the agent's own program (or by hand when it is missing), the files
// put back while the person has not touched them, only the connector's own
// entries taken out of files the person has edited since.
#include <fmt/format.h>

#include <algorithm>

#include "pl/base/fsx.hpp"
#include "pl/base/text.hpp"
#include "local.hpp"
#include "tovik/config.hpp"
#include "tovik/connect.hpp"
#include "tovik/plugin.hpp"
#include "tovik/programs.hpp"
#include "tovik/toml_doc.hpp"

namespace tovik::connect {

namespace {

using local::joined;
using local::listed;
using local::shown;
using local::there;

// The agents to disconnect: the given ones and those sharing a file with
// them (all, with none given), agents without a plug-in first.
std::vector<std::string> choose(const Record& record, std::span<const std::string> ids) {
  std::vector<std::string> out;
  for (const auto& [id, link] : record.agents) {
    bool pick = ids.empty() || listed(ids, id);
    for (auto given = ids.begin(); !pick && given != ids.end(); ++given) {
      auto other = record.agents.find(*given);
      if (other == record.agents.end()) continue;
      for (const auto& f : link.files) pick = pick || listed(other->second.files, f);
    }
    if (pick) out.push_back(id);
  }
  std::stable_sort(out.begin(), out.end(), [&](const std::string& a, const std::string& b) {
    return !record.agents.at(a).plugin && record.agents.at(b).plugin;
  });
  return out;
}

bool unchanged_since_written(const Record& record, const std::string& path) {
  auto entry = record.files.find(path);
  if (entry == record.files.end() || entry->second.changed) return false;
  auto text = pl::fsx::read_all(path);
  return text && hash(*text) == entry->second.after;
}

// Takes the plug-in's table out of a Codex configuration the person edited.
std::optional<std::string> drop_codex_plugin(const fs::path& path) {
  auto text = pl::fsx::read_all(path);
  if (!text) return std::nullopt;
  auto doc = config::toml_doc::parse(*text);
  if (!doc) return fmt::format("{}: {}", shown(path), doc.error().display());
  using Kind = config::toml_doc::Kind;
  const Kind plugins = doc->kind({"plugins"});
  if (plugins == Kind::value || plugins == Kind::array_of_tables || plugins == Kind::none) return std::nullopt;
  if (doc->kind({"plugins", "build@tovik"}) == Kind::none || !doc->remove({"plugins", "build@tovik"})) return std::nullopt;
  if (auto b = config::backup(path); !b) return b.error().display();
  if (auto w = config::write_keeping_mode(path, doc->text()); !w) return w.error().display();
  return std::nullopt;
}

// Removes the plug-in from the agent's files when its program is missing.
std::optional<std::string> clean_by_hand(const detect::Env& env, const table::Agent& agent) {
  const Paths touched_files = touched(env, agent, false);
  if (touched_files.empty()) return std::nullopt;
  const fs::path& first = touched_files.front();
  auto remove_pair = [&](std::string_view plugins_key, std::string_view markets_key) -> std::optional<std::string> {
    if (auto r = config::apply(first, agent.format, plugins_key, "build@tovik", std::nullopt); !r)
      return r.error().display();
    if (auto r = config::apply(first, agent.format, markets_key, "tovik", std::nullopt); !r) return r.error().display();
    return std::nullopt;
  };
  switch (agent.connect) {
    case table::Way::claude_plugin: return remove_pair("enabledPlugins", "extraKnownMarketplaces");
    case table::Way::codex_plugin: return remove_pair("plugins", "marketplaces");
    case table::Way::agy_plugin: {
      const fs::path folder = first.parent_path() / "plugins/build";
      auto manifest = pl::fsx::read_all(folder / "plugin.json");
      if (!manifest || manifest->find("Tovik Labs") == std::string::npos) return std::nullopt;
      std::error_code ec;
      fs::remove_all(folder, ec);
      if (ec) return fmt::format("Cannot remove {}: {}", shown(folder), ec.message());
      return std::nullopt;
    }
    default: return std::nullopt;
  }
}

void tidy_state(const fs::path& home) {
  // The lock file stays: a process waiting on it must never lock a file a later run no longer uses.
  std::error_code ec;
  fs::remove_all(plugin::root(home), ec);
  fs::remove(state_dir(home) / "connect.json", ec);
}

}  // namespace

pl::Status restore(const fs::path& path, const std::optional<std::string>& before, const std::vector<std::string>& made) {
  if (before) return config::write_keeping_mode(path, *before);
  std::error_code ec;
  fs::remove(path, ec);
  for (const auto& dir : made) fs::remove(fs::path(dir), ec);  // only an empty folder goes
  return pl::ok();
}

pl::Result<std::vector<Outcome>> disconnect(const detect::Env& env, std::span<const std::string> ids) {
  const fs::path& home = env.home;
  const Lock held = PL_TRY(lock(home));
  Record record = PL_TRY(load(home));
  const Shot plugin_shot = Shot::of(plugin::files(home)).value_or(Shot{});
  std::vector<Outcome> outcomes;
  for (const std::string& id : choose(record, ids)) {
    const table::Agent* agent = table::find_agent(id);
    if (agent == nullptr) continue;
    const Linked link = record.agents.at(id);
    record.agents.erase(id);
    const table::Way way = agent->connect;

    Paths paths;
    for (const auto& f : link.files) {
      paths.push_back(f);
      paths.push_back(beside(f, ".tovik.bak"));
      paths.push_back(beside(f, ".before-tovik"));
    }
    for (auto& p : agent_files(env, *agent, false)) paths.push_back(std::move(p));
    if (way == table::Way::claude_plugin)
      paths.push_back(claude_dir(env) / "plugins/cache/tovik/build" / std::string(plugin::kVersion) / ".orphaned_at");
    const Shot shot = Shot::watching(Shot::of(paths).value_or(Shot{}), agent_dirs(env, way));

    std::vector<std::pair<std::string, bool>> to_put_right;
    for (const auto& f : link.files) {
      bool still_linked = false;
      for (const auto& [other, l] : record.agents) still_linked = still_linked || listed(l.files, f);
      if (!still_linked) to_put_right.emplace_back(f, unchanged_since_written(record, f));
    }
    std::vector<std::string> kept, errors;

    std::optional<fs::path> program;
    if (is_plugin(way)) {
      auto saved = save_edited(env, *agent);
      if (!saved) {
        record.agents[id] = link;
        outcomes.push_back(outcome(*agent, "failed", saved.error().display()));
        continue;
      }
      kept = std::move(*saved);
      program = env.find(programs::plugin_lines(way, programs::Step::remove).front().program);
      if (program) {
        auto removal = plugin_remove(env, way);
        if (!plugin_present(env, *agent, way, false)) removal.clear();
        if (!removal.empty()) {
          record.agents[id] = link;
          outcomes.push_back(outcome(*agent, "failed", joined(removal, " "), kept));
          continue;
        }
      }
    }

    for (const auto& [path, unchanged] : to_put_right) {
      auto entry = record.files.find(path);
      if (entry == record.files.end()) continue;
      const fs::path file(path);
      std::optional<std::string> problem;
      if (unchanged) {
        std::error_code ec;
        fs::remove(beside(file, ".before-tovik"), ec);
        if (auto r = restore(file, entry->second.before, entry->second.made); r) config::forget_backup(file);
        else problem = r.error().display();
      } else {
        const fs::path before_copy = beside(file, ".before-tovik");
        if (there(before_copy)) kept.push_back(shown(before_copy));
        if (file.filename() == "SKILL.md" && file.parent_path().filename() == "tovik-launch") {
          if (there(file)) kept.push_back(path);
        } else if (!is_plugin(way)) {
          for (const auto& app : table::TABLE->servers)
            if (auto r = config::apply(file, agent->format, agent->key, app.id, std::nullopt); !r) {
              problem = r.error().display();
              break;
            }
        } else if (way == table::Way::codex_plugin) {
          problem = drop_codex_plugin(file);
        }
      }
      if (problem) errors.push_back(std::move(*problem));
      else record.files.erase(entry);
    }

    if (is_plugin(way) && !program)
      if (auto problem = clean_by_hand(env, *agent)) errors.push_back(std::move(*problem));

    if (!errors.empty()) record.agents[id] = link;
    PL_TRY(save(home, record));
    Outcome o = errors.empty() ? outcome(*agent, "removed", std::nullopt, kept)
                               : outcome(*agent, "failed", joined(errors, " "), kept);
    o.files = Shot::changed(shot);
    outcomes.push_back(std::move(o));
  }
  const bool all_removed = std::ranges::all_of(outcomes, [](const Outcome& o) { return o.result == "removed"; });
  if (record.agents.empty() && all_removed) tidy_state(home);
  if (!outcomes.empty()) {
    auto& files = outcomes.back().files;
    for (auto& f : Shot::changed(plugin_shot)) files.push_back(std::move(f));
    std::sort(files.begin(), files.end());
    files.erase(std::unique(files.begin(), files.end()), files.end());
  }
  return outcomes;
}

}  // namespace tovik::connect
