// Web frameworks: Next.js, SvelteKit, Nuxt, Remix, Astro and Vite; and what
// every JavaScript web recogniser shares.
#include <algorithm>
#include <system_error>

#include <sys/stat.h>

#include "pl/detect/stacks/extra.hpp"
#include "pl/detect/stacks/helpers.hpp"
#include "pl/detect/stacks/pm.hpp"
#include "pl/base/text.hpp"
#include "web.hpp"

namespace pl::detect::stacks {

namespace web {

std::optional<std::string_view> text_member(const json::Value& v, std::string_view key) {
  const json::Value* m = v.find(key);
  const std::string* s = m ? m->as_string() : nullptr;
  if (!s) return std::nullopt;
  return std::string_view(*s);
}

bool has_build_script(const json::Value& pkg) {
  const json::Value* scripts = pkg.find("scripts");
  const json::Object* o = scripts ? scripts->as_object() : nullptr;
  return o && o->contains("build");
}

namespace {

// A character of a script's name as commands call it.
bool name_part(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == ':' ||
         c == '-' || c == '.';
}

}  // namespace

ScriptCalls::ScriptCalls(std::string_view command) : command_(command) {
  for (size_t i = 0; i < command.size();) {
    if (!name_part(command[i])) {
      ++i;
      continue;
    }
    size_t end = i;
    while (end < command.size() && name_part(command[end])) ++end;
    runs_.insert(command.substr(i, end - i));
    i = end;
  }
}

bool ScriptCalls::calls(std::string_view name) {
  if (name.empty()) return false;
  if (std::all_of(name.begin(), name.end(), name_part)) return runs_.contains(name);
  return searches_left_-- > 0 && calls_script(command_, name);
}

bool calls_script(std::string_view command, std::string_view name) {
  if (name.empty()) return false;
  auto part = name_part;
  for (size_t at = command.find(name); at != std::string_view::npos; at = command.find(name, at + 1))
    if ((at == 0 || !part(command[at - 1])) && (at + name.size() == command.size() || !part(command[at + name.size()])))
      return true;
  return false;
}

bool build_runs(const json::Value& pkg, std::string_view text) {
  const json::Value* scripts_v = pkg.find("scripts");
  const json::Object* scripts = scripts_v ? scripts_v->as_object() : nullptr;
  const json::Value* build_v = scripts ? scripts->find("build") : nullptr;
  const std::string* build = build_v ? build_v->as_string() : nullptr;
  if (!build) return false;
  if (build->find(text) != std::string::npos) return true;
  ScriptCalls calls(*build);
  for (const auto& [name, value] : *scripts) {
    const std::string* command = value.as_string();
    if (name != "build" && command && command->find(text) != std::string::npos && calls.calls(name)) return true;
  }
  return false;
}

void facts(Acc& acc, const std::string& rel_dir, size_t depth, const json::Value& pkg, model::Stack stack) {
  acc.stack(std::move(stack));
  acc.name(depth, 3, text_member(pkg, "name"));
  acc.summary(depth, text_member(pkg, "description"));
  acc.version(rel_dir, "package.json", VersionFormat::package_json, text_member(pkg, "version"));
}

std::vector<model::CommandSpec> commands(Acc& acc, const fs::path& folder, const std::string& rel_dir,
                                         const json::Value& pkg, std::string_view tool,
                                         std::vector<std::string> args) {
  JsInstall install = js_install(acc, folder, pkg);
  std::vector<model::CommandSpec> all = std::move(install.commands);
  model::CommandSpec build =
      has_build_script(pkg) ? install.manager.run("build") : install.manager.exec(tool, std::move(args));
  all.push_back(std::move(build).in_dir(rel_dir));
  return all;
}

void add_target(Acc& acc, const std::string& rel_dir, std::string name, model::Platform platform, model::Stack stack,
                std::vector<model::CommandSpec> build, std::string_view output) {
  auto t = target("web", std::move(name), platform, std::move(stack), std::move(build), {out(rel_dir, output)},
                  {"node"});
  acc.target("web", rel_dir, std::move(t));
}

}  // namespace web

namespace {

const std::string kServerNote =
    "This Next.js site runs a server, so it is not a folder of static files. Vercel runs it; a static host needs "
    "`output: 'export'` in the Next config.";

// The text without any Unicode white space, so `output :\n 'export'` reads as one word.
std::string without_spaces(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    const size_t start = i;
    const char32_t c = text::decode_at(text, i);
    if (!text::is_unicode_space(c)) out.append(text, start, i - start);
  }
  return out;
}

// A static export is named in the first Next config file that can be read and names it.
bool next_static_export(const fs::path& folder) {
  for (const char* file : {"next.config.js", "next.config.mjs", "next.config.ts", "next.config.cjs"}) {
    auto config = read(folder / file);
    if (!config) continue;
    const std::string plain = without_spaces(*config);
    if (plain.find("output:'export'") != std::string::npos || plain.find("output:\"export\"") != std::string::npos)
      return true;
  }
  return false;
}

// The largest "icon*.png" entry of public/, by the size the folder listing gives.
std::optional<fs::path> public_icon(const fs::path& folder) {
  struct Candidate {
    fs::path path;
    uint64_t size;
  };
  std::vector<Candidate> found;
  std::error_code ec;
  fs::directory_iterator it(folder / "public", ec);
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    const std::string name = text::from_utf8_lossy(it->path().filename().native());
    if (!name.starts_with("icon") || !name.ends_with(".png")) continue;
    // The entry itself, not what a link points at; a folder has a size too and
    // is then dropped by the accumulator, which takes regular files only.
    struct stat st {};
    uint64_t size = ::lstat(it->path().c_str(), &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
    found.push_back({it->path(), size});
  }
  std::stable_sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.size > b.size; });
  if (found.empty()) return std::nullopt;
  return found.front().path;
}

// Whether the folder's Vite configuration builds a library (`build.lib`),
// whose output is a package to publish, not a site. A configuration that
// cannot be read is noted.
bool vite_library(Acc& acc, const Dir& dir) {
  for (const char* file : {"vite.config.ts", "vite.config.js", "vite.config.mts", "vite.config.mjs",
                           "vite.config.cts", "vite.config.cjs"}) {
    auto text = read_noted(acc, dir.folder, dir.rel_dir, file, "whether it builds a library or a site is not known");
    if (!text) continue;
    auto module = parse_config_module(*text);
    const bool names_lib = extra::capture(R"(\b(lib)\s*:)", strip_json_comments(*text)).has_value();
    if (!module) return names_lib;  // what the module works out: its text decides
    if (module->value.at_path({"build", "lib"})) return true;
    for (const auto& path : module->computed)
      if (path == "build.lib" || path.starts_with("build.lib.") || (path == "build" && names_lib)) return true;
    return false;
  }
  return false;
}

struct Framework {
  model::Stack stack;
  const char* tool;
  std::string output;
  std::string name = "Website";
};

std::optional<Framework> framework_of(Acc& acc, const Dir& dir) {
  const fs::path& folder = dir.folder;
  const json::Value& pkg = *dir.pkg;
  if (has_dep(pkg, "next")) {
    if (next_static_export(folder)) return Framework{model::Stack::next_js, "next", "out"};
    acc.note(kServerNote);
    return Framework{model::Stack::next_js, "next", ".next", "Website (runs a server)"};
  }
  if (has_dep(pkg, "@sveltejs/kit"))
    return Framework{model::Stack::svelte_kit, "vite",
                     has_dep(pkg, "@sveltejs/adapter-static") ? "build" : ".svelte-kit/output"};
  if (has_dep(pkg, "nuxt")) return Framework{model::Stack::nuxt, "nuxt", ".output"};
  if (has_dep(pkg, "@remix-run/react") || has_dep(pkg, "@remix-run/dev"))
    return Framework{model::Stack::remix, "remix", "build"};
  if (has_dep(pkg, "astro")) return Framework{model::Stack::astro, "astro", "dist"};
  // A library built by Vite is a package (the npm package check takes it).
  if (has_dep(pkg, "vite") && !vite_library(acc, dir)) return Framework{model::Stack::vite, "vite", "dist"};
  return std::nullopt;
}

}  // namespace

bool web_framework(Acc& acc, const Dir& dir) {
  if (!dir.pkg) return false;
  // WXT and Plasmo build on Vite and Parcel, but make an extension, not a site.
  if (extension_framework(acc, dir)) return true;
  // So does an editor's extension, built by whatever bundler.
  if (vscode_extension(acc, dir)) return true;
  const json::Value& pkg = *dir.pkg;
  auto fw = framework_of(acc, dir);
  if (!fw) return false;
  web::facts(acc, dir.rel_dir, dir.depth, pkg, fw->stack);
  auto build = web::commands(acc, dir.folder, dir.rel_dir, pkg, fw->tool, {"build"});
  if (auto icon = public_icon(dir.folder)) acc.icon(4, std::move(*icon));
  web::add_target(acc, dir.rel_dir, std::move(fw->name), model::Platform::web, fw->stack, std::move(build),
                  fw->output);
  return true;
}

}  // namespace pl::detect::stacks
