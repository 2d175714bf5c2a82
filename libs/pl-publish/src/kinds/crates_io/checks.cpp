// What the project says of where its crate may go: the manifest's publish
// rule (also inherited from a workspace) and the default registry of Cargo's
// configuration. Files and environment variables only; nothing is changed.
#include <fmt/format.h>

#include <cstdlib>

#include "pl/base/fsx.hpp"
#include "pl/base/text.hpp"
#include "pl/json/toml.hpp"
#include "pl/publish/common.hpp"
#include "pl/publish/hosts.hpp"
#include "pl/publish/kinds/crates_io.hpp"

namespace pl::publish::crates_io {

namespace {

// A file that can't be read and one that isn't valid TOML look the same to callers: no document.
std::optional<json::Value> toml_file(const fs::path& path) {
  auto text = fsx::read_project_string(path);
  if (!text) return std::nullopt;
  auto doc = json::from_toml(*text);
  return doc ? std::optional(std::move(*doc)) : std::nullopt;
}

// The result points into `doc` and dies with it, so a caller that outlives the document must copy
// the value.
const json::Value* at(const json::Value& doc, std::initializer_list<std::string_view> keys) {
  const json::Value* v = &doc;
  for (std::string_view key : keys)
    if (v = v->find(key); !v) return nullptr;
  return v;
}

// Absolute and without a trailing separator, so that walking up visits each
// folder once.
fs::path walk_start(const fs::path& folder) {
  std::error_code ec;
  fs::path p = fs::absolute(folder, ec).lexically_normal();
  if (ec) p = folder.lexically_normal();
  // A path like "/a/b/" has an empty file name, and its parent is "/a/b". The root also has an
  // empty file name but is its own parent, so it stays as it is.
  if (p.filename().empty() && p.has_parent_path()) p = p.parent_path();
  return p;
}

// Each folder from `folder` up to the root.
template <typename F>
void up_from(const fs::path& folder, F&& visit) {
  // `visit` returns true to stop the walk. It runs before the test for the top, so the root folder
  // is visited too.
  for (fs::path p = walk_start(folder);; p = p.parent_path()) {
    if (visit(p)) return;
    if (!p.has_parent_path() || p.parent_path() == p) return;
  }
}

// The rule a manifest inherits from its workspace: [workspace.package]
// publish of the manifest itself, else of the nearest Cargo.toml above the
// crate's folder that has one.
std::optional<json::Value> inherited_rule(const Manifest& m) {
  // A manifest can be package and workspace root at once; its own table then comes before those of
  // the folders above.
  if (const json::Value* own = at(m.doc, {"workspace", "package", "publish"})) return *own;
  std::optional<json::Value> rule;
  // `m.path` is the Cargo.toml itself, so its parent is the crate's folder. The walk starts one
  // level higher, as the crate's own manifest was just tried.
  const fs::path crate_dir = walk_start(m.path).parent_path();
  if (!crate_dir.has_parent_path() || crate_dir.parent_path() == crate_dir) return std::nullopt;
  up_from(crate_dir.parent_path(), [&](const fs::path& dir) {
    auto doc = toml_file(dir / "Cargo.toml");
    if (!doc) return false;
    // A Cargo.toml without the key doesn't end the walk. For a crate in /w/crates/a, a plain
    // manifest in /w/crates is passed over and the rule in /w is found. The value is copied
    // because `doc` ends with this call.
    if (const json::Value* found = at(*doc, {"workspace", "package", "publish"})) rule = *found;
    return rule.has_value();
  });
  return rule;
}

// Why the rule keeps the crate off the public registry; none when it allows it.
std::optional<std::string> refusal(const json::Value& rule) {
  if (rule.type() == json::Value::Type::Bool)
    return *rule.as_bool() ? std::nullopt : std::optional<std::string>("publish = false");
  // A rule that is neither a boolean nor a list refuses nothing.
  const json::Array* list = rule.as_array();
  if (!list) return std::nullopt;
  if (list->empty()) return "publish = false (an empty list)";
  // One match is enough: a list that names the public registry among others allows the crate.
  for (const json::Value& name : *list)
    if (name.as_string() && *name.as_string() == kRegistryName) return std::nullopt;
  return "publish = " + json::to_toml_text(rule);
}

Error refused(const model::DestinationConfig& config, std::string_view why) {
  return msg(fmt::format("{}: {}. Portlark publishes only to {}, so nothing was published.", config.label, why,
                         hosts::kCratesName));
}

// A default registry and where it was set, so that the refusal can tell the person what to change.
struct Finding {
  std::string source;
  std::string name;
};

// A file that is missing, not UTF-8, not TOML or without a default gives none, and the search goes
// on to the next place.
std::optional<Finding> in_file(const fs::path& path) {
  auto text = fsx::read_all(path);
  if (!text || !text::is_utf8(*text)) return std::nullopt;
  auto name = default_registry(*text);
  if (!name) return std::nullopt;
  return Finding{common::p(path), std::move(*name)};
}

// The first place that names a default wins: the environment variable, then the folders from the
// package upward, then Cargo's home. A setting near the crate thus hides one further up.
std::optional<Finding> default_finding(const fs::path& package, const Environment& env) {
  if (env.registry_default) return Finding{"CARGO_REGISTRY_DEFAULT", *env.registry_default};
  std::optional<Finding> found;
  up_from(package, [&](const fs::path& dir) {
    for (const char* name : {".cargo/config.toml", ".cargo/config"})
      if ((found = in_file(dir / name))) return true;
    return false;
  });
  // Cargo's home is itself the folder that holds the configuration, so no ".cargo" is added here.
  if (found || !env.cargo_home) return found;
  for (const char* name : {"config.toml", "config"})
    if ((found = in_file(*env.cargo_home / name))) return found;
  return std::nullopt;
}

}  // namespace

// An empty CARGO_HOME counts as unset and falls back to HOME. With neither, `cargo_home` stays
// unset and default_finding ends with the folder walk.
Environment environment_now() {
  Environment env;
  if (const char* v = std::getenv("CARGO_REGISTRY_DEFAULT"); v && text::is_utf8(v)) env.registry_default = v;
  if (const char* v = std::getenv("CARGO_HOME"); v && *v)
    env.cargo_home = fs::path(v);
  else if (const char* h = std::getenv("HOME"); h && *h)
    env.cargo_home = fs::path(h) / ".cargo";
  return env;
}

Result<std::string> crate_name_of(const fs::path& product_dir, const model::DestinationConfig& config) {
  const fs::path folder = common::package_dir(product_dir, config);
  std::optional<std::string> name = common::opt(config, "package");
  // The manifest is read only when the setting is absent, so a given "package" wins over the name
  // in Cargo.toml.
  if (!name) name = common::manifest_name(folder, "Cargo.toml");
  if (!name || text::trim_unicode(*name).empty())
    return std::unexpected(msg(
        fmt::format("{}: no Cargo.toml with [package] name in {}; set \"package\"", config.label, common::p(folder))));
  // cargo gets the name after "-p": never one it would read as an option.
  if (common::reads_as_option(*name))
    return std::unexpected(msg(fmt::format(
        "{}: the crate name \"{}\" begins with - or holds a space or a control character, so it is not passed to "
        "cargo. Fix \"package\" or the name in Cargo.toml.",
        config.label, *name)));
  return *name;
}

// Tries the folder itself, then its subfolders depth first, and returns the first manifest whose
// package name matches exactly. `depth` is the number of levels to go down: 0 looks at `folder`
// alone. A folder that can't be listed gives none.
std::optional<Manifest> manifest_of(const fs::path& folder, std::string_view name, int depth) {
  if (auto doc = toml_file(folder / "Cargo.toml")) {
    const json::Value* n = at(*doc, {"package", "name"});
    if (n && n->as_string() && *n->as_string() == name) return Manifest{folder / "Cargo.toml", std::move(*doc)};
  }
  if (depth <= 0) return std::nullopt;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string entry = fsx::file_name_text(it->path());
    // Build output and installed packages can hold copies of manifests; cargo unpacks a crate
    // under target/package to verify it, with the same name in its Cargo.toml.
    if (entry == "target" || entry == "node_modules" || entry.starts_with('.')) continue;
    // Kept apart from `ec`, which ends the loop: an entry whose type can't be read is skipped and
    // the rest are still searched.
    std::error_code kind_ec;
    // symlink_status: a link to a folder is no folder here.
    if (!fs::is_directory(it->symlink_status(kind_ec)) || kind_ec) continue;
    if (auto found = manifest_of(it->path(), name, depth - 1)) return found;
  }
  return std::nullopt;
}

std::optional<std::string> default_registry(std::string_view text) {
  auto doc = json::from_toml(text);
  if (!doc) return std::nullopt;
  const json::Value* name = at(*doc, {"registry", "default"});
  if (!name || !name->as_string()) return std::nullopt;
  return *name->as_string();
}

Status check_destination(const fs::path& product_dir, const model::DestinationConfig& config, std::string_view crate) {
  return check_destination(product_dir, config, crate, environment_now());
}

// Two checks in turn: the crate's own publish rule, then the default registry. If no manifest of
// that name is found, only the second one applies.
Status check_destination(const fs::path& product_dir, const model::DestinationConfig& config, std::string_view crate,
                         const Environment& env) {
  const fs::path package = common::package_dir(product_dir, config);
  // The configured folder is tried alone first, so that its manifest wins over another of the same
  // name elsewhere in the product.
  auto manifest = manifest_of(package, crate, 0);
  if (!manifest) manifest = manifest_of(product_dir, crate, kSearchDepth);
  if (manifest) {
    std::optional<json::Value> rule;
    if (const json::Value* own = at(manifest->doc, {"package", "publish"})) {
      const json::Value* ws = own->find("workspace");
      // With `publish.workspace = true` the value lies in another table or file. If none is found
      // there, `rule` stays empty and the manifest refuses nothing.
      rule = ws && ws->as_bool() == true ? inherited_rule(*manifest) : std::optional(*own);
    }
    if (rule)
      if (auto why = refusal(*rule))
        return std::unexpected(refused(config, fmt::format("Cargo.toml of {} says {}", crate, *why)));
  }
  // publish_cmd names the registry on its command line, which overrides a configured default.
  // Without this check, a project set up for another registry would still go to the public one.
  auto finding = default_finding(package, env);
  if (!finding || finding->name == kRegistryName) return ok();
  return std::unexpected(
      refused(config, fmt::format("{} makes the registry {} the default", finding->source, finding->name)));
}

}  // namespace pl::publish::crates_io
