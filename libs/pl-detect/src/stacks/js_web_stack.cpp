// Further web tools: Create React App, Angular, Vue CLI, Gatsby, Docusaurus, webpack.
#include <system_error>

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
  for (uint32_t k = projects + 1; k < doc.node(projects).next; k = doc.node(k + 1).next) {
    std::string key(doc.str(doc.node(k)));
    if (std::find(keys.begin(), keys.end(), key) == keys.end()) keys.push_back(std::move(key));
  }
  return keys;
}

// Where `ng build` writes: the application project's outputPath, else "dist/{project}".
std::string angular_output(const fs::path& folder) {
  const std::string fallback = "dist";
  auto text = read(folder / "angular.json");
  if (!text) return fallback;
  auto doc = json::parse(*text);
  if (!doc) return fallback;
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
  const json::Value* path = project.at_path({"architect", "build", "options", "outputPath"});
  if (!path) path = project.at_path({"targets", "build", "options", "outputPath"});
  const std::string* found = nullptr;
  if (path && path->as_string()) {
    found = path->as_string();
  } else if (path && path->as_object()) {
    const json::Value* base = path->find("base");
    found = base ? base->as_string() : nullptr;
  }
  if (found) {
    std::string_view v = *found;
    while (v.ends_with('/')) v.remove_suffix(1);
    // "/" alone would leave no folder at all.
    if (!v.empty()) return std::string(v);
  }
  return "dist/" + *key;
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

struct Tool {
  const char* label;
  const char* program;
  std::vector<std::string> args;
  std::string output;
  model::Platform platform = model::Platform::web;
};

std::optional<Tool> tool_of(const fs::path& folder, const json::Value& pkg) {
  if (has_dep(pkg, "react-scripts")) return Tool{"Create React App", "react-scripts", {"build"}, "build"};
  if (is_file(folder / "angular.json") && (has_dep(pkg, "@angular/cli") || has_dep(pkg, "@angular/core")))
    return Tool{"Angular", "ng", {"build"}, angular_output(folder)};
  if (has_dep(pkg, "@vue/cli-service")) return Tool{"Vue CLI", "vue-cli-service", {"build"}, "dist"};
  if (has_dep(pkg, "gatsby")) return Tool{"Gatsby", "gatsby", {"build"}, "public"};
  if (has_dep(pkg, "@docusaurus/core")) return Tool{"Docusaurus", "docusaurus", {"build"}, "build"};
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
  auto tool = tool_of(folder, pkg);
  if (!tool) return false;
  const auto stack = model::Stack::other_named(tool->label);
  web::facts(acc, rel_dir, depth, pkg, stack);
  auto build = web::commands(acc.root, folder, rel_dir, pkg, tool->program, std::move(tool->args));
  web::add_target(acc, rel_dir, "Website", tool->platform, stack, std::move(build), tool->output);
  return true;
}

}  // namespace pl::detect::stacks::extra
