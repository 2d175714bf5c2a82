// Publishable npm packages.
#include <algorithm>
#include <system_error>
#include <utility>

#include "common.hpp"
#include "pl/detect/stacks/dir.hpp"
#include "pl/detect/stacks/helpers.hpp"
#include "pl/detect/stacks/npm_pack.hpp"
#include "pl/detect/stacks/pm.hpp"
#include "web.hpp"

namespace pl::detect::stacks {

namespace {

// Text name and version, something to publish, and not marked private. Only
// the boolean true makes a package private: npm ignores "private": "yes".
bool publishable(const json::Value& pkg) {
  const json::Object* o = pkg.as_object();
  if (!o || !web::text_member(pkg, "name") || !web::text_member(pkg, "version")) return false;
  bool entry = false;
  for (const char* key : {"main", "exports", "bin", "module", "types", "files"}) entry = entry || o->contains(key);
  const json::Value* priv = o->find("private");
  return entry && !(priv && priv->as_bool() == true);
}

// Every path text below a member: a text itself, the texts of a list, the
// values of an object (conditional exports nest).
void paths_in(const json::Value& v, std::vector<std::string_view>& out, int depth = 0) {
  if (depth > 8) return;
  if (const std::string* s = v.as_string()) out.push_back(*s);
  if (const json::Array* a = v.as_array())
    for (const auto& item : *a) paths_in(item, out, depth + 1);
  if (const json::Object* o = v.as_object())
    for (const auto& [key, item] : *o) paths_in(item, out, depth + 1);
}

// Whether the package's "main", "module", "types", "bin", "exports" and
// "files" name nothing there is: no file or folder they name exists, and the
// package has no build that may still make them (a build that only runs
// web-ext packs an extension, never the package's files).
bool publishes_nothing(const fs::path& folder, const json::Value& pkg) {
  if (web::has_build_script(pkg) && !web::build_runs(pkg, "web-ext")) return false;
  std::vector<std::string_view> named;
  for (const char* key : {"main", "module", "types", "typings", "bin", "exports", "files"})
    if (const json::Value* v = pkg.find(key)) paths_in(*v, named);
  for (std::string_view path : named) {
    if (path.starts_with('!')) continue;  // an exclusion of "files"
    while (path.starts_with("./")) path.remove_prefix(2);
    // What comes before the first wildcard names a file or folder there is.
    const size_t wild = path.find_first_of("*?[{");
    if (wild != std::string_view::npos) {
      const size_t slash = path.substr(0, wild).rfind('/');
      path = slash == std::string_view::npos ? std::string_view() : path.substr(0, slash);
    }
    while (path.ends_with('/')) path.remove_suffix(1);
    if (path.empty() || path == ".") return false;  // the whole package
    const fs::path p(path);
    if (p.is_absolute() || std::any_of(p.begin(), p.end(), [](const fs::path& c) { return c == ".."; })) continue;
    std::error_code ec;
    if (fs::exists(fs::symlink_status(folder / p, ec))) return false;
  }
  return true;
}

void add_package(Acc& acc, const fs::path& folder, const std::string& rel, size_t depth, const json::Value& pkg) {
  web::facts(acc, rel, depth, pkg, model::Stack::node_package);

  JsInstall install = js_install(acc, folder, pkg);
  std::vector<model::CommandSpec> build = std::move(install.commands);
  if (web::has_build_script(pkg)) build.push_back(install.manager.run("build").in_dir(rel));
  // Always npm: the tarball npm makes is what the registry takes, whatever
  // installed the project. It goes into Portlark's ignored folder, so no
  // earlier tarball is packed into it.
  build.push_back(npm::pack_command(rel));

  auto t = target("npm-package", "npm package", model::Platform::package, model::Stack::node_package,
                  std::move(build), {npm::pack_output(rel)});
  acc.target("npm-package", rel, std::move(t));
}

}  // namespace

void npm_package(Acc& acc, const Dir& dir) {
  // A site's package.json holds its styling tools, never a package to publish.
  if (!dir.pkg || dir.site || !publishable(*dir.pkg)) return;
  if (publishes_nothing(dir.folder, *dir.pkg)) {
    // The version is the project's all the same, in the walk's order.
    acc.version(dir.rel_dir, "package.json", VersionFormat::package_json, web::text_member(*dir.pkg, "version"));
    acc.held_packages.push_back({dir.folder, dir.rel_dir, dir.depth});
    return;
  }
  add_package(acc, dir.folder, dir.rel_dir, dir.depth, *dir.pkg);
}

void settle_held_packages(Acc& acc) {
  const std::vector<HeldPackage> held = std::exchange(acc.held_packages, {});
  if (acc.targets.empty() && acc.crate_targets.empty()) {
    for (const HeldPackage& h : held)
      if (auto pkg = read_json(h.folder / "package.json")) add_package(acc, h.folder, h.rel, h.depth, *pkg);
    return;
  }
  // Its tooling's package.json is no product of an extension or app. A
  // browser extension carries its version in its manifest, which the stores
  // read: the tooling's own number is not kept in step with it.
  const bool extension = std::any_of(acc.targets.begin(), acc.targets.end(), [](const ProposedTarget& p) {
    return p.target.stack == model::Stack::web_extension;
  });
  const bool manifest_version = std::any_of(acc.version_files.begin(), acc.version_files.end(), [](const VersionFile& f) {
    return f.format == VersionFormat::extension_manifest;
  });
  if (!extension || !manifest_version) return;
  for (const HeldPackage& h : held) {
    const std::string file = h.rel.empty() ? std::string("package.json") : (fs::path(h.rel) / "package.json").string();
    std::erase_if(acc.version_files, [&](const VersionFile& f) { return fsx::same_components(f.path, file); });
  }
}

}  // namespace pl::detect::stacks
