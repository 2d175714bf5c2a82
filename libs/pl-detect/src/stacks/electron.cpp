// Electron apps, packaged with Electron Forge or electron-builder.
#include <system_error>

#include "pl/detect/stacks/dir.hpp"
#include "pl/detect/stacks/helpers.hpp"
#include "pl/detect/stacks/pm.hpp"

namespace pl::detect::stacks {

namespace {

std::optional<std::string_view> text_at(const json::Value& v, std::initializer_list<std::string_view> keys) {
  const json::Value* found = v.at_path(keys);
  const std::string* s = found ? found->as_string() : nullptr;
  if (!s) return std::nullopt;
  return *s;
}

bool any_file(const fs::path& folder, std::initializer_list<const char*> names) {
  for (const char* name : names) {
    std::error_code ec;
    if (fs::is_regular_file(folder / name, ec)) return true;
  }
  return false;
}

bool has_script(const json::Value& pkg, std::string_view name) {
  const json::Value* scripts = pkg.find("scripts");
  const json::Object* o = scripts ? scripts->as_object() : nullptr;
  return o && o->contains(name);
}

bool uses_forge(const fs::path& folder, const json::Value& pkg) {
  return has_dep(pkg, "@electron-forge/cli") || pkg.at_path({"config", "forge"}) ||
         any_file(folder, {"forge.config.js", "forge.config.ts", "forge.config.cjs", "forge.config.mjs"});
}

}  // namespace

void electron(Acc& acc, const Dir& dir) {
  if (!dir.pkg) return;
  const json::Value& pkg = *dir.pkg;
  acc.stack(model::Stack::electron);
  auto name = text_at(pkg, {"productName"});
  acc.name(dir.depth, 1, name ? name : text_at(pkg, {"name"}));
  acc.summary(dir.depth, text_at(pkg, {"description"}));
  acc.version(dir.rel_dir, "package.json", VersionFormat::package_json, text_at(pkg, {"version"}));
  acc.bundle(dir.depth, 1, text_at(pkg, {"build", "appId"}));
  acc.icon(2, dir.folder / "build" / "icon.png");

  const JsInstall install = js_install(acc.root, dir.folder, pkg);
  const Pm pm = install.manager;
  using model::Platform;

  if (uses_forge(dir.folder, pkg)) {
    auto commands = install.commands;
    auto make = has_script(pkg, "make") ? pm.run("make") : pm.exec("electron-forge", {"make"});
    commands.push_back(std::move(make).in_dir(dir.rel_dir));
    acc.target("macos-app", dir.rel_dir,
               target("macos-app", "macOS app", Platform::mac_o_s, model::Stack::electron, std::move(commands),
                      {out(dir.rel_dir, "out/make/**/*.dmg"), out(dir.rel_dir, "out/make/**/*.zip")}, {"node"}));
    return;
  }

  if (!has_dep(pkg, "electron-builder") && !pkg.find("build") &&
      !any_file(dir.folder,
                {"electron-builder.yml", "electron-builder.yaml", "electron-builder.json", "electron-builder.json5"}))
    acc.note("No Electron packager config was found, so electron-builder defaults are used.");

  std::string out_dir(text_at(pkg, {"build", "directories", "output"}).value_or("dist"));
  while (out_dir.size() > 1 && out_dir.back() == '/') out_dir.pop_back();  // "release/" is "release"
  const std::string out_rel = dir.rel_dir.empty() ? out_dir : dir.rel_dir + "/" + out_dir;

  struct Row {
    const char* id;
    const char* name;
    Platform platform;
    std::vector<std::string_view> patterns;
    const char* flag;
    const char* host;  // none for the Mac
  };
  const Row rows[] = {
      {"macos-app", "macOS app", Platform::mac_o_s, {"*.dmg", "*.zip", "mac*/*.app"}, "--mac", nullptr},
      {"windows-installer", "Windows installer", Platform::windows, {"*.exe", "*.msi"}, "--win", "windows"},
      {"linux-appimage", "Linux AppImage", Platform::linux, {"*.AppImage", "*.deb"}, "--linux", "linux"},
  };
  for (const Row& row : rows) {
    auto commands = install.commands;
    if (has_script(pkg, "build")) commands.push_back(pm.run("build").in_dir(dir.rel_dir));
    commands.push_back(pm.exec("electron-builder", {row.flag, "--publish", "never"}).in_dir(dir.rel_dir));
    std::vector<std::string> outputs;
    for (auto p : row.patterns) outputs.push_back(out(out_rel, p));
    auto t = target(row.id, row.name, row.platform, model::Stack::electron, std::move(commands), std::move(outputs),
                    {"node"});
    if (row.host) t = off_host(std::move(t), row.host);
    acc.target(row.id, dir.rel_dir, std::move(t));
  }
  acc.note(other_systems_note(acc.host));
}

}  // namespace pl::detect::stacks
