// Electron apps, packaged with Electron Forge or electron-builder.
#include <system_error>

#include <fmt/format.h>

#include "pl/detect/existing.hpp"
#include "pl/detect/stacks/dir.hpp"
#include "pl/detect/stacks/helpers.hpp"
#include "pl/detect/stacks/pm.hpp"
#include "pl/json/json.hpp"
#include "pl/json/json5.hpp"

namespace pl::detect::stacks {

namespace {

// The view points into `v`, so `v` must outlive it. A missing path and a value that is not a
// string both give none.
std::optional<std::string_view> view_at(const json::Value& v, std::initializer_list<std::string_view> keys) {
  const json::Value* found = v.at_path(keys);
  const std::string* s = found ? found->as_string() : nullptr;
  if (!s) return std::nullopt;
  return *s;
}

// The error code keeps a failed lookup from throwing: a name that cannot be checked counts as
// absent, and so does a folder of that name.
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

// electron-builder's own configuration file, which it prefers to the
// "build" key of package.json. A file that does not read is noted and left out.
struct BuilderConfig {
  json::Value value;
  std::string file;
  bool named = false;  // electron-builder finds it only through --config
};

// The first file found decides: YAML, then JSON, TOML and the JavaScript or TypeScript forms. A
// YAML, JSON or script file that gives no value ends the search instead of passing to the next
// name, and the caller then falls back to package.json.
std::optional<BuilderConfig> builder_config(Acc& acc, const Dir& dir) {
  auto shown = [&](std::string_view file) {
    return dir.rel_dir.empty() ? std::string(file) : dir.rel_dir + "/" + std::string(file);
  };
  auto noted = [&](std::string_view file, std::string_view why) {
    acc.note(fmt::format("{} could not be read ({}), so its productName, appId and output folder are left out.",
                         shown(file), why));
  };
  for (const char* file : {"electron-builder.yml", "electron-builder.yaml"}) {
    auto text = read(dir.folder / file);
    if (!text) continue;
    auto yaml = existing::parse_yaml(*text, existing::Scalars::text);
    if (yaml.problem) noted(file, *yaml.problem);
    // A problem alone does not end the search with nothing; a missing value does.
    if (!yaml.value) return std::nullopt;
    return BuilderConfig{std::move(*yaml.value), file};
  }
  for (const char* file : {"electron-builder.json", "electron-builder.json5"}) {
    auto text = read(dir.folder / file);
    if (!text) continue;
    // The last character picks the parser: "electron-builder.json5" goes to JSON5,
    // "electron-builder.json" to plain JSON.
    auto value = std::string_view(file).ends_with("5") ? json::parse_json5(*text) : json::parse_value(*text);
    if (!value) {
      noted(file, value.error().display());
      return std::nullopt;
    }
    return BuilderConfig{std::move(*value), file};
  }
  if (auto toml = read_toml(dir.folder / "electron-builder.toml")) return BuilderConfig{std::move(*toml), "electron-builder.toml"};
  for (const char* file : {"electron-builder.config.js", "electron-builder.config.cjs", "electron-builder.config.mjs",
                           "electron-builder.config.ts"}) {
    auto value = read_exported_object(dir.folder / file);
    if (!value) continue;
    // Two layers: an empty outer value moves on to the next name, while an inner error means the
    // file was found but gave no object.
    if (!*value) {
      noted(file, value->error().display());
      return std::nullopt;
    }
    return BuilderConfig{std::move(**value), file, true};
  }
  return std::nullopt;
}

// The output folder as a pattern: "release/" is "release", and a file macro
// such as "${version}" matches any folder name.
std::string output_pattern(std::string_view dir) {
  std::string out;
  for (size_t i = 0; i < dir.size(); ++i) {
    if (dir[i] == '$' && i + 1 < dir.size() && dir[i + 1] == '{') {
      const size_t close = dir.find('}', i);
      // A "${" that is never closed is no macro, so its characters are copied as they stand.
      if (close != std::string_view::npos) {
        out += '*';
        // The loop's own increment then steps past the closing brace.
        i = close;
        continue;
      }
    }
    const char c = dir[i];
    // Wildcard characters in the configured name are literal there, so they are escaped to keep
    // them apart from the "*" a macro leaves.
    if (c == '*' || c == '?' || c == '[' || c == ']') out += glob_escape(std::string_view(&dir[i], 1));
    else out += c;
  }
  while (out.size() > 1 && out.back() == '/') out.pop_back();
  return out;
}

// One sign is enough: the CLI dependency, a "config.forge" entry in package.json, or a Forge
// configuration file.
bool uses_forge(const fs::path& folder, const json::Value& pkg) {
  return has_dep(pkg, "@electron-forge/cli") || pkg.at_path({"config", "forge"}) ||
         any_file(folder, {"forge.config.js", "forge.config.ts", "forge.config.cjs", "forge.config.mjs"});
}

}  // namespace

// Proposes one macOS target for a Forge project, or macOS, Windows and Linux targets for
// electron-builder. Without a package.json it adds nothing.
void electron(Acc& acc, const Dir& dir) {
  if (!dir.pkg) return;
  const json::Value& pkg = *dir.pkg;
  acc.stack(model::Stack::electron);
  const bool forge = uses_forge(dir.folder, pkg);
  // Forge wins when both tools are set up, and the builder files are then not even read, so no
  // note about them appears. `config` has to stay alive to the end, since the name, app id and
  // output folder may be views into it.
  const std::optional<BuilderConfig> config = forge ? std::nullopt : builder_config(acc, dir);
  const json::Value* own = config ? &config->value : nullptr;
  // electron-builder's own file first, then package.json.
  auto from_config = [&](std::initializer_list<std::string_view> keys) {
    return own ? view_at(*own, keys) : std::nullopt;
  };
  auto name = from_config({"productName"});
  if (!name) name = view_at(pkg, {"productName"});
  acc.name(dir.depth, 1, name ? name : view_at(pkg, {"name"}));
  acc.summary(dir.depth, view_at(pkg, {"description"}));
  acc.version(dir.rel_dir, "package.json", VersionFormat::package_json, view_at(pkg, {"version"}));
  auto app_id = from_config({"appId"});
  acc.bundle(dir.depth, 1, app_id ? app_id : view_at(pkg, {"build", "appId"}));
  acc.icon(2, dir.folder / "build" / "icon.png");

  const JsInstall install = js_install(acc, dir.folder, pkg);
  const Pm pm = install.manager;
  using model::Platform;

  if (forge) {
    auto commands = install.commands;
    // The project's own "make" script is preferred, as it may do more than the bare Forge command.
    auto make = has_script(pkg, "make") ? pm.run("make") : pm.exec("electron-forge", {"make"});
    commands.push_back(std::move(make).in_dir(dir.rel_dir));
    acc.target("macos-app", dir.rel_dir,
               target("macos-app", "macOS app", Platform::mac_o_s, model::Stack::electron, std::move(commands),
                      {out(dir.rel_dir, "out/make/**/*.dmg"), out(dir.rel_dir, "out/make/**/*.zip")}, {"node"}));
    return;
  }

  // This looks for the files themselves, not at `config`, so a configuration that was found but
  // could not be read is not also reported as missing.
  if (!has_dep(pkg, "electron-builder") && !pkg.find("build") &&
      !any_file(dir.folder, {"electron-builder.yml", "electron-builder.yaml", "electron-builder.json",
                             "electron-builder.json5", "electron-builder.toml", "electron-builder.config.js",
                             "electron-builder.config.cjs", "electron-builder.config.mjs", "electron-builder.config.ts"}))
    acc.note("No Electron packager config was found, so electron-builder defaults are used.");

  auto output = from_config({"directories", "output"});
  if (!output) output = view_at(pkg, {"build", "directories", "output"});
  // "dist" is electron-builder's default output folder.
  const std::string out_dir = output_pattern(output.value_or("dist"));
  // Patterns go below the folder as they are: the folder part is escaped here.
  const std::string out_rel = out(dir.rel_dir, out_dir);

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
    // Copied, not moved: every row needs the install commands again.
    auto commands = install.commands;
    // Packaging takes what is already built, so the project's build script has to run first.
    if (has_script(pkg, "build")) commands.push_back(pm.run("build").in_dir(dir.rel_dir));
    // "--publish never" stops electron-builder from uploading the result, which it may otherwise
    // do by itself, for instance on a CI server.
    std::vector<std::string> args{row.flag, "--publish", "never"};
    // The bare file name is enough because the command runs in the folder that holds the file.
    if (config && config->named) args.insert(args.end(), {"--config", config->file});
    commands.push_back(pm.exec("electron-builder", std::move(args)).in_dir(dir.rel_dir));
    std::vector<std::string> outputs;
    for (auto p : row.patterns) outputs.push_back(out_rel + "/" + std::string(p));
    auto t = target(row.id, row.name, row.platform, model::Stack::electron, std::move(commands), std::move(outputs),
                    {"node"});
    // The macOS row has a null host and stays as it is; the other two are marked with the system
    // they belong to.
    if (row.host) t = off_host(std::move(t), row.host);
    acc.target(row.id, dir.rel_dir, std::move(t));
  }
  acc.note(other_systems_note(acc.host));
}

}  // namespace pl::detect::stacks
