// The person's edits of an agent's cached copies of the plug-in, saved under
// the state folder before the plug-in is removed or replaced.
#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>

#include "pl/base/fsx.hpp"
#include "pl/base/text.hpp"
#include "pl/json/document.hpp"
#include "local.hpp"
#include "tovik/connect.hpp"
#include "tovik/plugin.hpp"
#include "tovik/record.hpp"

namespace tovik::connect {

namespace {

using local::shown;

// The folders holding the agent's copies of the plug-in, by way.
Paths copy_folders(const detect::Env& env, const table::Agent& agent) {
  const auto config = env.config(agent);
  if (!config || !config->has_parent_path()) return {};
  const fs::path folder = config->parent_path();
  switch (agent.connect) {
    case table::Way::claude_plugin: return cache_copies(claude_dir(env));
    case table::Way::codex_plugin: return cache_copies(folder);
    case table::Way::agy_plugin: return {folder / "plugins/build"};
    default: return {};
  }
}

bool current(const fs::path& copy) {
  auto text = pl::fsx::read_all(copy / "plugin.json");
  auto v = text ? pl::json::parse_value(*text) : pl::Result<pl::json::Value>(std::unexpected(pl::msg("")));
  const pl::json::Object* o = v ? v->as_object() : nullptr;
  const pl::json::Value* version = o ? o->find("version") : nullptr;
  return version && version->as_string() && *version->as_string() == plugin::kVersion;
}

bool skipped(const std::string& rel, bool is_current) {
  if (rel == ".orphaned_at" || rel == "bin/tovik-connect" || fs::path(rel).filename() == ".DS_Store") return true;
  return !is_current && (rel == "plugin.json" || rel == ".claude-plugin/plugin.json" || rel == ".codex-plugin/plugin.json");
}

// Writes the edit at the saved place, or at the place with ".2", ".3" ...
// when that name holds other bytes; the same bytes there count as saved.
void save_one(const fs::path& file, const fs::path& place, const std::string& bytes, std::vector<std::string>& saved,
              std::vector<std::string>& errors) {
  auto cannot = [&](std::string why) { errors.push_back(fmt::format("Cannot save {}: {}", shown(file), why)); };
  if (!place.has_parent_path()) return cannot("no folder");
  std::error_code ec;
  fs::create_directories(place.parent_path(), ec);
  if (ec) return cannot(ec.message());
  for (unsigned n = 1;; ++n) {
    const fs::path at = n == 1 ? place : beside(place, fmt::format(".{}", n));
    const int fd = ::open(at.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd >= 0) {
      auto written = pl::fsx::write_all(fd, bytes);
      ::close(fd);
      if (!written) return cannot(written.error().display());
      saved.push_back(shown(at));
      return;
    }
    if (errno != EEXIST) return cannot(std::strerror(errno));
    if (auto there = pl::fsx::read_all(at); there && *there == bytes) {
      saved.push_back(shown(at));
      return;
    }
  }
}

}  // namespace

void files_under(const fs::path& folder, std::vector<fs::path>& files, std::vector<std::string>& errors) {
  std::error_code ec;
  if (fs::symlink_status(folder, ec).type() == fs::file_type::not_found) return;
  fs::directory_iterator it(folder, ec);
  if (ec) {
    errors.push_back(fmt::format("Cannot read {}: {}", shown(folder), ec.message()));
    return;
  }
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    std::error_code tec;
    const fs::file_status st = it->symlink_status(tec);
    if (tec) {
      errors.push_back(fmt::format("Cannot read {}: {}", shown(it->path()), tec.message()));
      continue;
    }
    if (st.type() == fs::file_type::regular) files.push_back(it->path());
    else if (st.type() == fs::file_type::directory) files_under(it->path(), files, errors);
  }
}

pl::Result<std::vector<std::string>> save_edited(const detect::Env& env, const table::Agent& agent) {
  const fs::path build = plugin::build_dir(env.home);
  std::map<std::string, fs::path> own;
  for (const auto& f : plugin::files(env.home))
    if (auto rel = pl::fsx::strip_prefix(f, build)) own.emplace(rel->generic_string(), f);
  std::vector<std::string> saved, errors;
  const fs::path edited = state_dir(env.home) / "edited" / agent.id;
  for (const auto& copy : copy_folders(env, agent)) {
    const bool is_current = current(copy);
    std::vector<fs::path> files;
    files_under(copy, files, errors);
    std::sort(files.begin(), files.end());
    for (const auto& file : files) {
      const fs::path rel_path = file.lexically_relative(copy);
      const std::string rel = rel_path.generic_string();
      if (skipped(rel, is_current)) continue;
      auto bytes = pl::fsx::read_all(file);
      if (!bytes) {
        const auto* io = bytes.error().get_if<pl::error::Io>();
        errors.push_back(fmt::format("Cannot read {}: {}", shown(file),
                                     io && io->errnum ? std::strerror(io->errnum) : bytes.error().display()));
        continue;
      }
      if (auto mine = own.find(rel); mine != own.end()) {
        auto theirs = pl::fsx::read_all(mine->second);
        if (!theirs || *theirs == *bytes) continue;
      }
      save_one(file, edited / rel_path, *bytes, saved, errors);
    }
  }
  if (!errors.empty()) {
    return std::unexpected(pl::msg("Your edit was not saved, so nothing was removed. " + local::joined(errors, " ")));
  }
  std::sort(saved.begin(), saved.end());
  saved.erase(std::unique(saved.begin(), saved.end()), saved.end());
  return saved;
}

}  // namespace tovik::connect
