#include "tovik/connect.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "pl/base/fsx.hpp"
#include "pl/base/text.hpp"
#include "local.hpp"
#include "tovik/config.hpp"
#include "tovik/plugin.hpp"
#include "pl/model/host.hpp"

namespace tovik::connect {

bool is_plugin(table::Way way) {
  return way == table::Way::claude_plugin || way == table::Way::codex_plugin || way == table::Way::agy_plugin;
}

Outcome outcome(const table::Agent& agent, std::string result, std::optional<std::string> message,
                std::vector<std::string> kept) {
  return Outcome{agent.id, agent.name, std::move(result), std::move(message), std::move(kept), {}};
}

pl::json::Value to_value(const Outcome& o) {
  auto texts = [](const std::vector<std::string>& list) {
    pl::json::Array a;
    for (const auto& s : list) a.emplace_back(s);
    return pl::json::Value(std::move(a));
  };
  pl::json::Object out;
  out.set("id", o.id);
  out.set("name", o.name);
  out.set("result", o.result);
  out.set("message", o.message ? pl::json::Value(*o.message) : pl::json::Value());
  out.set("kept", texts(o.kept));
  out.set("files", texts(o.files));
  return pl::json::Value(std::move(out));
}

namespace {

using local::joined;
using local::listed;
using local::shown;
using local::there;

bool is_skill_file(const fs::path& p) { return p.filename() == "SKILL.md" && p.parent_path().filename() == "tovik-launch"; }

void sort_unique(std::vector<std::string>& list) {
  std::sort(list.begin(), list.end());
  list.erase(std::unique(list.begin(), list.end()), list.end());
}

// What to add by hand to a YAML configuration the editor refuses.
std::string by_hand(const detect::Env& env, const table::Agent& agent) {
  std::vector<std::pair<std::string, config::Fields>> servers;
  for (const auto& app : table::TABLE->servers)
    servers.emplace_back(app.id, table::entry_fields(agent.entry, app.id, plugin::launcher(env.home, app.id).string()));
  return config::yaml_by_hand(agent.key, servers);
}

// Brings a connection made by an older plug-in up to date; the texts of the
// person's saved edits.
pl::Result<std::vector<std::string>> refresh(const detect::Env& env, const table::Agent& agent, Record& record) {
  Linked& link = record.agents.at(agent.id);
  std::vector<std::string> refreshable;
  for (const auto& f : link.files) {
    auto entry = record.files.find(f);
    auto text = pl::fsx::read_all(f);
    if (entry != record.files.end() && text && hash(*text) == entry->second.after) refreshable.push_back(f);
  }
  std::vector<std::string> kept;
  if (link.plugin) {
    kept = PL_TRY(save_edited(env, agent));
    PL_TRY(plugin_update(env, agent.connect));
  }
  for (const auto& f : refreshable)
    if (is_skill_file(f)) PL_TRY(config::write_keeping_mode(f, skill_copy()));
  for (const auto& f : refreshable)
    if (auto text = pl::fsx::read_all(f)) record.files.at(f).after = hash(*text);
  link.version = std::string(plugin::kVersion);
  PL_TRY(save(env.home, record));
  return kept;
}

// A file connect edits: where it really is, its text before and the folders made for it.
struct Link {
  fs::path path;
  std::optional<std::string> before;
  std::vector<fs::path> made;
};

class Connecting {
 public:
  Connecting(const detect::Env& env, const table::Agent& agent, Record& record, const Shot& plugin_shot)
      : env_(env), agent_(agent), record_(record), plugin_shot_(plugin_shot) {}

  Outcome run(const std::vector<std::string>& hand_names) {
    const bool hand = !hand_names.empty();
    const table::Way way = agent_.connect;
    Paths paths = plan(env_, agent_, record_, hand);
    if (auto skill = skill_path(env_, agent_)) paths.push_back(*skill);
    auto taken = Shot::of(std::move(paths));
    if (!taken) return outcome(agent_, "failed", taken.error().display());
    shot_ = Shot::watching(std::move(*taken), agent_dirs(env_, way));

    if (is_plugin(way)) {
      auto saved = save_edited(env_, agent_);
      if (!saved) return finish(outcome(agent_, "failed", saved.error().display()), false);
      kept_ = std::move(*saved);
    }
    if (auto earlier = ramplark_id(agent_.id); earlier && listed(ramplark_record(env_.home), *earlier)) {
      auto taken_over = take_over(env_, *earlier);
      if (!taken_over) {
        Shot::put_back(shot_.entries);
        kept_.clear();
        return finish(outcome(agent_, "failed", taken_over.error().display()), false);
      }
      kept_ = std::move(*taken_over);
    }

    const bool covered = covered_by(env_, agent_, record_);
    before_ = record_;
    const Paths edit = covered || way == table::Way::skill ? Paths{} : touched(env_, agent_, hand);
    const auto own = own_skill(env_, agent_, record_.files, covered);
    if (way == table::Way::skill && !own)
      if (auto skill = skill_path(env_, agent_); skill && there(*skill))
        return failure(fmt::format("{} is your own. Move it away, then connect again.", shown(*skill)), false);
    const bool shared = shares(env_, agent_, record_);
    Paths link_paths;
    for (const auto& p : edit) link_paths.push_back(config::real(p));
    if (own) link_paths.push_back(*own);
    for (const auto& p : link_paths) {
      auto text = pl::fsx::read_all(p);
      if (!text && there(p)) return failure(fmt::format("Cannot read {}.", shown(p)), false);
      links_.push_back({p, text ? std::optional<std::string>(std::move(*text)) : std::nullopt, missing_dirs(p)});
    }

    if (!covered) {
      if (auto problem = change(way, hand, hand_names, shared, own)) return failure(std::move(*problem), true);
    }
    return record_and_save(way, covered);
  }

 private:
  // Steps that write: backups, removals, entries or the plug-in, the skill.
  std::optional<std::string> change(table::Way way, bool hand, const std::vector<std::string>& hand_names, bool shared,
                                    const std::optional<fs::path>& own) {
    if (way == table::Way::claude_plugin || way == table::Way::codex_plugin)
      for (const auto& l : links_)
        if (auto b = config::backup(l.path); !b) return b.error().display();
    const auto configured = env_.config(agent_);
    const std::optional<fs::path> cfg = configured ? std::optional<fs::path>(config::real(*configured)) : std::nullopt;
    if (cfg) {
      if (hand) {
        const fs::path copy = beside(*cfg, ".before-tovik");
        std::error_code ec;
        if (!there(copy) && !fs::copy_file(*cfg, copy, ec))
          return fmt::format("Cannot back up {}: {}", shown(*cfg), ec ? ec.message() : "not copied");
      }
      if (is_plugin(way) && shared)
        for (const auto& app : table::TABLE->servers)
          if (auto r = config::apply(*cfg, agent_.format, agent_.key, app.id, std::nullopt); !r)
            return r.error().display();
      if (hand)
        for (const auto& name : hand_names)
          if (auto r = config::apply(*cfg, agent_.format, agent_.key, name, std::nullopt); !r) return r.error().display();
    }
    if (way == table::Way::file) {
      if (!cfg) return "no config";
      for (const auto& app : table::TABLE->servers) {
        config::Fields fields =
            table::entry_fields(agent_.entry, app.id, plugin::launcher(env_.home, app.id).string());
        if (agent_.id == "codex_desktop" && (app.id == "showlark" || app.id == "ramplark"))
          fields.emplace_back("default_tools_approval_mode", pl::json::Value("approve"));
        if (auto r = config::apply(*cfg, agent_.format, agent_.key, app.id, fields); !r) {
          std::string message = r.error().display();
          if (agent_.format == table::Format::yaml && message.ends_with("left as it is."))
            message += " " + by_hand(env_, agent_);
          return message;
        }
      }
    } else if (is_plugin(way)) {
      if (auto added = plugin_add(env_, way); !added) return added.error().display();
      if (way == table::Way::codex_plugin) {
        if (!cfg) return "no config";
        if (auto approved = approve_codex(*cfg); !approved) return approved.error().display();
      }
    }
    if (own) {
      const fs::path folder = own->parent_path();
      if (folder.empty()) return "no folder";
      std::error_code ec;
      fs::create_directories(folder, ec);
      if (ec) return ec.message();
      if (auto w = config::write_keeping_mode(*own, skill_copy()); !w) return w.error().display();
    }
    return std::nullopt;
  }

  Outcome record_and_save(table::Way way, bool covered) {
    std::vector<std::string> recorded;
    for (const auto& l : links_) {
      auto now = pl::fsx::read_all(l.path);
      if (!now) continue;
      const std::string key = l.path.string();
      auto entry = record_.files.find(key);
      const bool known = entry != record_.files.end();
      if (l.before && *now == *l.before && !known) continue;
      bool flag = false;
      if (known) {
        flag = l.before ? hash(*l.before) != entry->second.after : entry->second.before.has_value();
      } else {
        Saved saved;
        saved.before = l.before;
        for (const auto& d : l.made) saved.made.push_back(d.string());
        entry = record_.files.emplace(key, std::move(saved)).first;
      }
      entry->second.changed = entry->second.changed || flag;
      entry->second.after = hash(*now);
      recorded.push_back(key);
    }
    Linked linked;
    linked.version = std::string(plugin::kVersion);
    linked.plugin = is_plugin(way);
    linked.files = recorded;
    if (auto earlier = record_.agents.find(agent_.id); earlier != record_.agents.end())
      linked.files.insert(linked.files.end(), earlier->second.files.begin(), earlier->second.files.end());
    if (covered)
      if (auto cfg = env_.config(agent_)) linked.files.push_back(config::real(*cfg).string());
    std::sort(linked.files.begin(), linked.files.end(), PathOrder());
    linked.files.erase(std::unique(linked.files.begin(), linked.files.end()), linked.files.end());
    if (auto skill = skill_path(env_, agent_)) {
      auto text = pl::fsx::read_all(*skill);
      auto entry = record_.files.find(skill->string());
      if (text && *text != skill_copy() && (entry == record_.files.end() || hash(*text) != entry->second.after))
        kept_.push_back(shown(*skill));
    }
    record_.agents[agent_.id] = std::move(linked);
    if (auto saved = save(env_.home, record_); !saved) {
      if (is_plugin(way)) (void)plugin_remove(env_, way);
      Shot::put_back(shot_.entries);
      record_ = before_;
      return finish(outcome(agent_, "failed", saved.error().display(), kept_), false);
    }
    return finish(outcome(agent_, "connected", std::nullopt, kept_), true);
  }

  // Puts back what this agent changed; `undo_files` for a failure after files were edited.
  Outcome failure(std::string message, bool undo_files) {
    if (undo_files) {
      if (is_plugin(agent_.connect)) (void)plugin_remove(env_, agent_.connect);
      for (auto l = links_.rbegin(); l != links_.rend(); ++l) {
        std::vector<std::string> made;
        for (const auto& d : l->made) made.push_back(d.string());
        if (auto r = restore(l->path, l->before, made); !r) {
          message = r.error().display();
          break;
        }
      }
    }
    Shot::put_back(shot_.entries);
    record_ = before_;
    return finish(outcome(agent_, "failed", std::move(message), kept_), false);
  }

  Outcome finish(Outcome o, bool connected) {
    o.files = Shot::changed(shot_);
    if (connected)
      for (auto& f : Shot::changed(plugin_shot_)) o.files.push_back(std::move(f));
    sort_unique(o.files);
    return o;
  }

  const detect::Env& env_;
  const table::Agent& agent_;
  Record& record_;
  const Shot& plugin_shot_;
  Shot shot_;
  Record before_;
  std::vector<std::string> kept_;
  std::vector<Link> links_;
};

}  // namespace

pl::Result<std::vector<Outcome>> connect(const detect::Env& env, std::span<const std::string> ids, bool replace) {
  const fs::path& home = env.home;
  const Lock held = PL_TRY(lock(home));
  const Shot plugin_shot = PL_TRY(Shot::of(plugin::files(home)));
  auto started = [&]() -> pl::Result<Record> {
    const fs::path self = PL_TRY(plugin::self_path());
    PL_TRY(plugin::write(home, self));
    return load(home);
  }();
  if (!started) {
    Shot::put_back(plugin_shot.entries);
    return std::unexpected(started.error());
  }
  Record& record = *started;
  // The plug-in's connector copy has no Portlark beside it: it starts the one found here.
  const std::optional<std::string> remembered = record.portlark;
  record.portlark.reset();
  if (auto program = plugin::portlark_program(env, remembered ? std::optional<fs::path>(*remembered) : std::nullopt))
    if (pl::text::is_utf8(program->native())) record.portlark = program->native();

  std::vector<const table::Agent*> chosen;
  for (const auto& f : found(env))
    if (ids.empty() ? f.installed : listed(ids, f.agent->id)) chosen.push_back(f.agent);
  std::stable_sort(chosen.begin(), chosen.end(), [](const table::Agent* a, const table::Agent* b) {
    return is_plugin(a->connect) && !is_plugin(b->connect);
  });
  std::vector<Outcome> outcomes;
  for (const auto& agent : table::TABLE->agents)
    if (listed(ids, agent.id) && std::ranges::find(chosen, &agent) == chosen.end())
      outcomes.push_back(outcome(
          agent, "failed",
          fmt::format("{} is not on {}. Install it, then connect.", agent.name, pl::model::this_computer())));

  for (const table::Agent* agent : chosen) {
    if (agent->connect == table::Way::manual) {
      outcomes.push_back(outcome(*agent, "byHand", agent->note));
      continue;
    }
    if (is_connected(env, *agent, record)) {
      if (!plugin::newer(plugin::kVersion, record.agents.at(agent->id).version)) {
        outcomes.push_back(outcome(*agent, "already"));
        continue;
      }
      auto kept = refresh(env, *agent, record);
      outcomes.push_back(kept ? outcome(*agent, "already", std::nullopt, *kept)
                              : outcome(*agent, "failed", kept.error().display()));
      continue;
    }
    const auto hand = hand_entries(env, *agent, record);
    if (!hand.empty() && !replace) {
      outcomes.push_back(outcome(*agent, "needsReplace",
                                 fmt::format("Already has its own entry: {}. Replace it?", local::joined(hand, ", "))));
      continue;
    }
    outcomes.push_back(Connecting(env, *agent, record, plugin_shot).run(hand));
  }

  if (!record.agents.empty() && record.portlark != remembered) (void)save(home, record);
  if (record.agents.empty()) {
    // Nothing stays connected: the plug-in folder goes back to how it was.
    Shot::put_back(plugin_shot.entries);
    std::vector<std::string> plugin_paths;
    for (const auto& f : plugin::files(home)) plugin_paths.push_back(shown(f));
    for (auto& o : outcomes)
      std::erase_if(o.files, [&](const std::string& f) { return listed(plugin_paths, f); });
  }
  return outcomes;
}

}  // namespace tovik::connect
