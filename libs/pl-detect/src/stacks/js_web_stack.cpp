// Further web tools: Create React App, Angular, Vue CLI, Gatsby, Docusaurus,
// Eleventy, webpack.
#include <algorithm>
#include <system_error>
#include <unordered_set>

#include <fmt/format.h>

#include "../js_text.hpp"
#include "build_output.hpp"
#include "common.hpp"
#include "pl/base/fsx.hpp"
#include "pl/detect/stacks/dir.hpp"
#include "pl/detect/stacks/helpers.hpp"
#include "pl/json/document.hpp"
#include "pl/json/json.hpp"
#include "web.hpp"

namespace pl::detect::stacks::extra {

namespace {

// The keys of the object "projects" in the order the file writes them (the
// parsed value may keep its members sorted), each once.
std::vector<std::string> project_keys_in_file_order(const json::Document& doc) {
  const auto& root = doc.node(doc.root());
  if (root.kind != json::Kind::Object) return {};
  uint32_t projects = 0;  // a repeated key counts with its last value, like the parsed value
  for (uint32_t k = doc.root() + 1; k < root.next; k = doc.node(k + 1).next)
    if (doc.str(doc.node(k)) == "projects") projects = k + 1;
  if (projects == 0 || doc.node(projects).kind != json::Kind::Object) return {};
  std::vector<std::string> keys;
  std::unordered_set<std::string> listed;
  for (uint32_t k = projects + 1; k < doc.node(projects).next; k = doc.node(k + 1).next) {
    std::string key(doc.str(doc.node(k)));
    if (listed.insert(key).second) keys.push_back(std::move(key));
  }
  return keys;
}

// Where `ng build` writes: the application project's outputPath, else
// "dist/{project}". The application builder (Angular 17 on) writes the site
// into a "browser" folder below it, or the folder `outputPath.browser` names
// ("" for the base itself). A file that does not read is noted.
std::string angular_output(Acc& acc, const fs::path& folder, const std::string& rel_dir) {
  const std::string fallback = "dist";
  auto text = read_noted(acc, folder, rel_dir, "angular.json", "the site is taken from dist");
  if (!text) return fallback;
  // The Angular CLI reads comments in it too.
  auto doc = json::parse(strip_json_comments(*text));
  if (!doc) {
    acc.note(fmt::format("{} could not be read as JSON ({}), so the site is taken from dist.",
                         shown_in(rel_dir, "angular.json"), doc.error().display()));
    return fallback;
  }
  const json::Value config = doc->to_value();
  const json::Value* projects_v = config.find("projects");
  const json::Object* projects = projects_v ? projects_v->as_object() : nullptr;
  const auto keys = project_keys_in_file_order(*doc);
  if (!projects || projects->empty() || keys.empty()) return fallback;

  const std::string* key = &keys.front();
  for (const auto& k : keys) {
    const json::Value* type = projects->find(k)->find("projectType");
    if (type && type->as_string() && *type->as_string() == "application") {
      key = &k;
      break;
    }
  }
  const json::Value& project = *projects->find(*key);
  const json::Value* build = project.at_path({"architect", "build"});
  if (!build) build = project.at_path({"targets", "build"});
  const json::Value* builder = build ? build->find("builder") : nullptr;
  const std::string* builder_name = builder ? builder->as_string() : nullptr;
  const bool application = builder_name && (*builder_name == "@angular/build:application" ||
                                            *builder_name == "@angular-devkit/build-angular:application");
  const json::Value* path = project.at_path({"architect", "build", "options", "outputPath"});
  if (!path) path = project.at_path({"targets", "build", "options", "outputPath"});
  const std::string* found = nullptr;
  std::string browser = "browser";
  if (path && path->as_string()) {
    found = path->as_string();
  } else if (path && path->as_object()) {
    const json::Value* base = path->find("base");
    found = base ? base->as_string() : nullptr;
    if (const json::Value* b = path->find("browser"); b && b->as_string()) browser = *b->as_string();
  }
  std::string base = "dist/" + *key;
  if (found) {
    std::string_view v = *found;
    while (v.ends_with('/')) v.remove_suffix(1);
    // "/" alone would leave no folder at all.
    if (!v.empty()) base = std::string(v);
  }
  if (!application) return base;
  std::string_view inner = browser;
  while (inner.starts_with("./")) inner.remove_prefix(2);
  while (inner.ends_with('/')) inner.remove_suffix(1);
  // A browser folder outside the base is no folder of the site's.
  const fs::path p(inner);
  if (inner.empty() || p.is_absolute() || std::any_of(p.begin(), p.end(), [](const fs::path& c) { return c == ".."; }))
    return base;
  return base + "/" + std::string(inner);
}

// A webpack folder is a site when it builds an HTML page; else a package.
model::Platform webpack_platform(const fs::path& folder, const json::Value& pkg) {
  if (has_dep(pkg, "html-webpack-plugin")) return model::Platform::web;
  for (const char* dir : {"public", "src", "."})
    if (is_file(folder / dir / "index.html")) return model::Platform::web;
  return model::Platform::package;
}

bool webpack_config(const fs::path& folder) {
  for (const char* file : {"webpack.config.js", "webpack.config.ts", "webpack.config.cjs", "webpack.config.mjs"})
    if (is_file(folder / file)) return true;
  return false;
}

// The folder an `eleventy` command of the build names with `--output` (the
// build script's, else a script it runs): it overrides the configuration. A
// script the build never runs (a serve script) says nothing of its output.
std::optional<std::string> eleventy_flag(const json::Value& pkg) {
  for (const std::string* text : build_texts(pkg))
    for (const auto& words : shell_commands(*text)) {
      auto tool = std::find_if(words.begin(), words.end(), [](const std::string& w) {
        return w == "eleventy" || w == "@11ty/eleventy" || w.ends_with("/eleventy");
      });
      for (auto w = tool; w != words.end(); ++w) {
        if (*w == "--output" && w + 1 != words.end()) return usable_folder(*(w + 1));
        if (w->starts_with("--output=")) return usable_folder(w->substr(9));
      }
    }
  return std::nullopt;
}

// Where Eleventy writes the site: the `--output` its script passes, else
// the configuration's `dir.output` (returned by the function it exports, or
// in the `config` it exports beside it) or `setOutputDirectory(…)`, else
// Eleventy's own "_site". Found folders are output patterns.
std::string eleventy_output(Acc& acc, const fs::path& folder, const std::string& rel_dir, const json::Value& pkg) {
  if (auto flag = eleventy_flag(pkg)) return glob_escape(*flag);
  for (const char* file : {".eleventy.js", "eleventy.config.js", "eleventy.config.mjs", "eleventy.config.cjs",
                           "eleventy.config.ts", "eleventy.config.mts"}) {
    auto text = read_noted(acc, folder, rel_dir, file, "the site is taken from _site, Eleventy's own folder");
    if (!text) continue;
    const std::string code = js::without_js_comments(*text);
    auto reader = [&](std::string_view specifier) { return read_local_module(folder, specifier); };
    // `export const config = {…}` (Eleventy 3) read as if it were the export.
    for (const std::string& module : {code, "module.exports = config;\n" + code})
      if (auto read = parse_config_module(module, reader))
        if (const std::string* named = text_at(read->value, {"dir", "output"}))
          if (auto found = usable_folder(*named)) return glob_escape(*found);
    if (const size_t call = code.find("setOutputDirectory"); call != std::string::npos) {
      const size_t open = js::skip_space(code, call + 18);
      if (open < code.size() && code[open] == '(')
        if (auto found = usable_folder(js::literal_at(code, open + 1))) return glob_escape(*found);
    }
    break;  // Eleventy reads the first configuration file it finds
  }
  return "_site";
}

struct Tool {
  const char* label;
  const char* program;
  std::vector<std::string> args;
  std::string output;
  model::Platform platform = model::Platform::web;
};

std::optional<Tool> tool_of(Acc& acc, const fs::path& folder, const std::string& rel_dir, const json::Value& pkg) {
  if (has_dep(pkg, "react-scripts")) return Tool{"Create React App", "react-scripts", {"build"}, "build"};
  if (is_file(folder / "angular.json") && (has_dep(pkg, "@angular/cli") || has_dep(pkg, "@angular/core")))
    return Tool{"Angular", "ng", {"build"}, angular_output(acc, folder, rel_dir)};
  if (has_dep(pkg, "@vue/cli-service")) return Tool{"Vue CLI", "vue-cli-service", {"build"}, "dist"};
  if (has_dep(pkg, "gatsby")) return Tool{"Gatsby", "gatsby", {"build"}, "public"};
  if (has_dep(pkg, "@docusaurus/core")) return Tool{"Docusaurus", "docusaurus", {"build"}, "build"};
  if (has_dep(pkg, "@11ty/eleventy")) return Tool{"Eleventy", "eleventy", {}, eleventy_output(acc, folder, rel_dir, pkg)};
  if (has_dep(pkg, "webpack")) {
    // webpack alone is often only a dependency of something else; it builds
    // this folder when a script, the CLI or a configuration says so.
    if (!web::has_build_script(pkg) && !has_dep(pkg, "webpack-cli") && !webpack_config(folder)) return std::nullopt;
    return Tool{"webpack", "webpack", {}, "dist", webpack_platform(folder, pkg)};
  }
  return std::nullopt;
}

}  // namespace

bool js_web_stack(Acc& acc, const fs::path& folder, const std::string& rel_dir, size_t depth,
                  const json::Value& pkg) {
  auto tool = tool_of(acc, folder, rel_dir, pkg);
  if (!tool) return false;
  const auto stack = model::Stack::other_named(tool->label);
  web::facts(acc, rel_dir, depth, pkg, stack);
  auto build = web::commands(acc, folder, rel_dir, pkg, tool->program, std::move(tool->args));
  web::add_target(acc, rel_dir, "Website", tool->platform, stack, std::move(build), tool->output);
  return true;
}

}  // namespace pl::detect::stacks::extra
