// Tauri apps: the src-tauri configuration, its app and bundle targets.
#include <algorithm>
#include <system_error>

#include "common.hpp"
#include "pl/base/fsx.hpp"
#include "pl/detect/stacks/dir.hpp"
#include "pl/detect/stacks/helpers.hpp"
#include "pl/detect/stacks/pm.hpp"
#include "pl/detect/stacks/rust.hpp"
#include "pl/base/text.hpp"

namespace pl::detect::stacks {

namespace {

// The first of the places that holds text.
std::optional<std::string_view> first_text(const json::Value& v,
                                           std::initializer_list<std::initializer_list<std::string_view>> places) {
  for (auto keys : places)
    if (const std::string* s = text_at(v, keys)) return *s;
  return std::nullopt;
}

// A before-build command in the configuration builds the front end itself.
bool has_before(const json::Value& conf) {
  const json::Value* before = conf.at_path({"build", "beforeBuildCommand"});
  if (!before) before = conf.at_path({"tauri", "build", "beforeBuildCommand"});
  if (!before) return false;
  if (const std::string* s = before->as_string()) return !text::trim_unicode(*s).empty();
  const json::Object* o = before->as_object();
  return o && !o->empty();
}

bool has_cli(const json::Value* pkg) {
  if (!pkg) return false;
  for (std::string_view deps : {"dependencies", "devDependencies"}) {
    const json::Value* table = pkg->find(deps);
    const json::Object* o = table ? table->as_object() : nullptr;
    if (o && o->contains("@tauri-apps/cli")) return true;
  }
  return false;
}

bool has_script(const json::Value* pkg, std::string_view name) {
  const json::Value* scripts = pkg ? pkg->find("scripts") : nullptr;
  const json::Object* o = scripts ? scripts->as_object() : nullptr;
  return o && o->contains(name);
}

// The front end's output folder the configuration names (distDir in version
// 1, frontendDist in version 2), when it is a local folder that is not built
// yet: missing or empty. An address or a built folder needs no build first.
bool front_end_unbuilt(const json::Value& conf, const fs::path& st) {
  const std::string* dist = text_at(conf, {"build", "frontendDist"});
  if (!dist) dist = text_at(conf, {"build", "distDir"});
  if (!dist || dist->empty() || dist->find("://") != std::string::npos) return false;
  const fs::path folder = st / *dist;
  std::error_code ec;
  if (!fs::is_directory(folder, ec)) return !fs::exists(folder, ec);
  return fs::directory_iterator(folder, ec) == fs::directory_iterator();
}

// The scripts other than "build" that build the front end into `dist`'s
// folder: named build-something, naming the folder, not running Tauri.
std::optional<std::string> front_end_script(const json::Value& pkg, const json::Value& conf) {
  const std::string* dist = text_at(conf, {"build", "frontendDist"});
  if (!dist) dist = text_at(conf, {"build", "distDir"});
  const json::Value* scripts = pkg.find("scripts");
  const json::Object* o = scripts ? scripts->as_object() : nullptr;
  if (!dist || !o) return std::nullopt;
  const std::string folder = fs::path(*dist).lexically_normal().filename().string();
  if (folder.empty() || folder == "..") return std::nullopt;
  for (const auto& [name, value] : *o) {
    const std::string* cmd = value.as_string();
    if (!cmd || name == "build" || !name.starts_with("build") || cmd->find("tauri") != std::string::npos) continue;
    if (cmd->find(folder) != std::string::npos) return name;
  }
  return std::nullopt;
}

// The arguments of the install step, empty without one.
const std::vector<std::string>& install_args(const std::vector<model::CommandSpec>& steps) {
  static const std::vector<std::string> none;
  return steps.empty() ? none : steps.front().args;
}

}  // namespace

void tauri(Acc& acc, const Dir& dir) {
  const fs::path st = dir.folder / "src-tauri";
  const std::string st_rel = dir.rel_dir.empty() ? std::string("src-tauri") : dir.rel_dir + "/src-tauri";
  acc.claimed.insert(st);
  acc.stack(model::Stack::tauri);

  // Version 1 keeps the app's facts under "package" and "tauri", version 2 at the top.
  const json::Value conf = read_json(st / "tauri.conf.json").value_or(json::Value());
  acc.name(dir.depth, 0, first_text(conf, {{"productName"}, {"package", "productName"}}));
  acc.bundle(dir.depth, 0, first_text(conf, {{"identifier"}, {"tauri", "bundle", "identifier"}}));

  auto version = first_text(conf, {{"version"}, {"package", "version"}});
  // Version 2 may name a JSON file to take the version from instead.
  if (version && version->ends_with(".json")) version.reset();
  acc.version(st_rel, "tauri.conf.json", VersionFormat::tauri_conf, version);
  if (dir.pkg) {
    const std::string* pkg_version = text_at(*dir.pkg, {"version"});
    acc.version(dir.rel_dir, "package.json", VersionFormat::package_json,
                pkg_version ? std::optional<std::string_view>(*pkg_version) : std::nullopt);
    if (const std::string* about = text_at(*dir.pkg, {"description"})) acc.summary(dir.depth, *about);
  }
  if (auto manifest = read_toml(st / "Cargo.toml")) {
    record_path_deps(acc, st, *manifest);
    if (const std::string* v = text_at(*manifest, {"package", "version"}))
      acc.version(st_rel, "Cargo.toml", VersionFormat::cargo_toml, *v);
  }
  acc.icon(1, st / "icons" / "icon.png");

  Pm pm = Pm::npm;
  std::vector<model::CommandSpec> steps;
  bool through_build = false;  // the bundles come from the package's own build script
  bool hooks_run = false;      // and its manager runs the pre-hook itself
  if (dir.pkg) {
    auto install = js_install(acc, dir.folder, *dir.pkg);
    pm = install.manager;
    steps = std::move(install.commands);
    // The front end is built first, unless the configuration does it or the
    // build script is the Tauri build itself.
    const std::string* build = text_at(*dir.pkg, {"scripts", "build"});
    if (build && !build->empty() && !has_before(conf) && build->find("tauri") == std::string::npos)
      steps.push_back(pm.run("build").in_dir(dir.rel_dir));
    // A build script that is the Tauri build itself, with the front end built
    // by its pre-hook or by a script of its own: run through the package
    // manager, a direct Tauri run would skip them and find no web assets.
    else if (build && build->find("tauri") != std::string::npos && !has_before(conf) && front_end_unbuilt(conf, st)) {
      if (has_script(dir.pkg, "prebuild")) {
        through_build = true;
        // npm and Yarn 1 run a script's pre-hook themselves (Yarn 1 installs
        // with --frozen-lockfile); pnpm, Bun and later Yarns are asked for it.
        const auto& installs = install_args(steps);
        hooks_run = pm == Pm::npm || (pm == Pm::yarn && std::find(installs.begin(), installs.end(),
                                                                  "--frozen-lockfile") != installs.end());
        if (!hooks_run) steps.push_back(pm.run("prebuild").in_dir(dir.rel_dir));
      } else if (auto script = front_end_script(*dir.pkg, conf)) {
        steps.push_back(pm.run(*script).in_dir(dir.rel_dir));
      }
    }
  }

  const bool cli = has_cli(dir.pkg);
  std::vector<std::string> base_requires = {"cargo"};
  if (!cli) base_requires.emplace_back("cargo-tauri");
  const std::string tdir = cargo_target_dir(acc.root, st);

  auto commands = [&](std::vector<std::string> args) {
    std::vector<model::CommandSpec> all = steps;
    model::CommandSpec tauri_cmd;
    const bool desktop = !args.empty() && args.front() == "build";
    // The build script takes the same bundle arguments after "build"; a
    // mobile build has its front end built by the hook first.
    if (through_build && !desktop && hooks_run) all.push_back(pm.run("prebuild").in_dir(dir.rel_dir));
    if (through_build && desktop)
      tauri_cmd = pm.run("build", std::vector<std::string>(args.begin() + 1, args.end()));
    else if (cli && has_script(dir.pkg, "tauri"))
      tauri_cmd = pm.run("tauri", std::move(args));
    else if (cli)
      tauri_cmd = pm.exec("tauri", std::move(args));
    else {
      args.insert(args.begin(), "tauri");
      tauri_cmd = model::CommandSpec("cargo", std::move(args));
    }
    all.push_back(std::move(tauri_cmd).in_dir(dir.rel_dir));
    return all;
  };
  auto bundles = [&](std::string_view prefix, std::initializer_list<std::string_view> patterns) {
    std::vector<std::string> outputs;
    for (auto p : patterns) outputs.push_back(out(tdir, std::string(prefix) + std::string(p)));
    return outputs;
  };
  auto plus = [&](std::initializer_list<const char*> more) {
    std::vector<std::string> all = base_requires;
    all.insert(all.end(), more.begin(), more.end());
    return all;
  };
  auto add = [&](model::Target t) {
    std::string id = t.id;
    acc.target(std::move(id), dir.rel_dir, std::move(t));
  };
  using model::Platform;
  const model::Stack stack = model::Stack::tauri;

  add(target("macos-app", "macOS app", Platform::mac_o_s, stack, commands({"build", "--bundles", "app,dmg"}),
             bundles("release/bundle/", {"macos/*.app", "dmg/*.dmg", "macos/*.app.tar.gz"}), base_requires));
  auto universal = target(
      "macos-universal", "macOS app (Apple silicon and Intel)", Platform::mac_o_s, stack,
      commands({"build", "--target", "universal-apple-darwin", "--bundles", "app,dmg"}),
      bundles("universal-apple-darwin/release/bundle/", {"macos/*.app", "dmg/*.dmg", "macos/*.app.tar.gz"}),
      plus({"rustup-target:aarch64-apple-darwin", "rustup-target:x86_64-apple-darwin"}));
  universal.enabled = false;
  add(std::move(universal));
  add(off_host(target("windows-installer", "Windows installer", Platform::windows, stack,
                      commands({"build", "--bundles", "msi,nsis"}),
                      bundles("release/bundle/", {"msi/*.msi", "nsis/*.exe"}), base_requires),
               "windows"));
  add(off_host(target("linux-appimage", "Linux AppImage and .deb", Platform::linux, stack,
                      commands({"build", "--bundles", "appimage,deb"}),
                      bundles("release/bundle/", {"appimage/*.AppImage", "deb/*.deb"}), base_requires),
               "linux"));
  if (is_dir(st / "gen" / "apple"))
    add(target("ios-app", "iOS app", Platform::i_o_s, stack, commands({"ios", "build"}),
               {out(st_rel, "gen/apple/build/arm64/*.ipa")}, plus({"xcodebuild"})));
  if (is_dir(st / "gen" / "android"))
    add(target("android-aab", "Android App Bundle", Platform::android, stack, commands({"android", "build", "--aab"}),
               {out(st_rel, "gen/android/app/build/outputs/bundle/universalRelease/*.aab")}, plus({"java"})));

  acc.note(other_systems_note(acc.host));
}

}  // namespace pl::detect::stacks
