/*
 * Settles what an npm publish works from: package name, registry address, scope, folder and
 * tarball. The destination's settings are read first, then package.json, then the .npmrc files
 * from the package folder upward, the environment and the home folder. A registry found in the
 * project is only compared with the one the destination stands for; a disagreement ends in an
 * error instead of a choice. The environment comes in as a value, so the whole decision can be
 * repeated for a given variable and home folder.
 */
#include <fmt/format.h>

#include <cstdlib>

#include "pl/base/fsx.hpp"
#include "pl/base/text.hpp"
#include "pl/json/document.hpp"
#include "pl/json/json.hpp"
#include "pl/publish/common.hpp"
#include "pl/publish/hosts.hpp"
#include "pl/publish/input.hpp"
#include "pl/publish/kinds/npm.hpp"

namespace pl::publish::npm {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kPublishConfig = "publishConfig in package.json";
constexpr std::string_view kProjectNpmrc = "the project's .npmrc";
constexpr std::string_view kEnvRegistry = "npm_config_registry";
constexpr std::string_view kHomeNpmrc = "your ~/.npmrc";

bool is_quote(char c) { return c == '"' || c == '\''; }

// A link whose target is gone still exists here: it is there, only unreadable.
bool is_there(const fs::path& path) {
  // symlink_status looks at the link itself, where exists on the path would follow it and report a
  // dangling link as missing. The error_code form keeps a failed lookup from throwing.
  std::error_code ec;
  return fs::exists(fs::symlink_status(path, ec));
}

// "/a/b/" and "/a/b/." both name "/a/b".
fs::path clean(const fs::path& path) {
  fs::path n = path.lexically_normal();
  // Normalising leaves a trailing separator as an empty last part, so one parent_path removes just
  // that. The root has no file name either and must stay as it is.
  if (!n.has_filename() && n != n.root_path()) n = n.parent_path();
  return n;
}

// The package folder, then each folder above it up to the product folder.
std::vector<fs::path> walk(const fs::path& folder, const fs::path& product) {
  std::vector<fs::path> out;
  const fs::path top = clean(product);
  // For folder /p/a/b and product /p this gives /p/a/b, /p/a, /p. The push comes before the test,
  // so the product folder is in the list too. A folder outside the product never meets top; the
  // climb then ends where no parent is left.
  for (fs::path at = clean(folder);; at = at.parent_path()) {
    out.push_back(at);
    if (at == top || !at.has_relative_path() || at.parent_path() == at) break;
  }
  return out;
}

// The order is the precedence: registry_for takes the first source with an answer, so the nearest
// .npmrc has to come first. A project file that exists but cannot be read is an error, since
// skipping it could hide a registry; an unreadable home file is passed over.
Result<std::vector<Source>> sources(const fs::path& folder, const PublishInput& input, bool destination_registry,
                                    const Environment& env) {
  std::vector<Source> out;
  for (const fs::path& at : walk(folder, input.product.root)) {
    const fs::path file = at / ".npmrc";
    if (!is_there(file)) continue;
    auto text = fsx::read_project_string(file);
    if (!text) return std::unexpected(msg(fmt::format("{}: {} cannot be read", input.config.label, common::p(file))));
    out.push_back(Source{std::string(kProjectNpmrc), std::move(*text)});
  }
  // With a registry set on the destination only the project's own files can contradict it, so the
  // variable and the home file are left out.
  if (destination_registry) return out;
  // Written as one .npmrc line so that npmrc_value reads it like the files. It answers the key
  // "registry" only, not a scope's key, and an empty variable answers nothing.
  if (env.npm_config_registry)
    out.push_back(Source{std::string(kEnvRegistry), "registry=" + *env.npm_config_registry});
  if (env.home)
    if (auto text = fsx::read_project_string(*env.home / ".npmrc"))
      out.push_back(Source{std::string(kHomeNpmrc), std::move(*text)});
  return out;
}

// A package name npm would read as an option, or that splits into words.
Status check_name(const model::DestinationConfig& config, const std::string& name) {
  if (!common::reads_as_option(name)) return {};
  return std::unexpected(msg(fmt::format(
      "{}: the package name \"{}\" begins with - or holds a space or a control character, so it is not passed to "
      "npm. Fix \"package\".",
      config.label, name)));
}

}  // namespace

Environment environment_now() {
  Environment env;
  if (const char* v = std::getenv("npm_config_registry")) env.npm_config_registry = v;
  // An empty HOME counts as none: joined with ".npmrc" it would name a file in the current
  // directory.
  if (const char* v = std::getenv("HOME"); v && *v) env.home = fs::path(v);
  return env;
}

// Gives exactly one trailing slash, so host/npm and host/npm// compare equal as host/npm/.
std::string normalise(std::string_view address) {
  std::string_view t = text::trim_unicode(address);
  while (t.ends_with('/')) t.remove_suffix(1);
  return std::string(t) + "/";
}

// The last assignment of the key wins. A line such as "; registry=x" needs no special case,
// because its key reads "; registry" and does not match.
std::optional<std::string> npmrc_value(std::string_view text, std::string_view key) {
  std::optional<std::string> found;
  while (!text.empty()) {
    const size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (line.ends_with('\r') && end != std::string_view::npos) line.remove_suffix(1);
    line = text::trim_unicode(line);
    // Split at the first =, so a value may hold further ones: k=a=b gives a=b.
    const size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    std::string_view k = text::trim_unicode(line.substr(0, eq));
    while (!k.empty() && is_quote(k.front())) k.remove_prefix(1);
    while (!k.empty() && is_quote(k.back())) k.remove_suffix(1);
    if (k != key) continue;
    std::string_view v = text::trim_unicode(line.substr(eq + 1));
    // Quotes protect ; and #: "a;b" gives a;b, while a bare a;b gives a. With no closing quote the
    // rest of the line is taken.
    if (!v.empty() && is_quote(v.front())) {
      const char mark = v.front();
      v.remove_prefix(1);
      v = v.substr(0, v.find(mark));
    } else {
      v = text::trim_unicode(v.substr(0, v.find_first_of(";#")));
    }
    // A later empty assignment clears an earlier one, and registry_for then goes on to the next
    // source.
    if (v.empty())
      found.reset();
    else
      found = std::string(v);
  }
  return found;
}

// publishConfig comes before every source, and the label travels with the value so that an error
// can say where the address was written.
std::optional<Found> registry_for(const json::Value* package_json, const std::vector<Source>& sources,
                                  std::string_view key) {
  if (package_json)
    if (const json::Value* config = package_json->find("publishConfig"); config && config->as_object())
      if (const json::Value* value = config->find(key); value && value->as_string())
        return Found{std::string(kPublishConfig), *value->as_string()};
  for (const Source& s : sources)
    if (auto value = npmrc_value(s.text, key)) return Found{s.label, std::move(*value)};
  return std::nullopt;
}

Result<Steps> steps(const PublishInput& input) { return steps(input, environment_now()); }

Result<Steps> steps(const PublishInput& input, const Environment& env) {
  const auto& config = input.config;
  const std::string& label = config.label;
  PL_TRY(common::check_paths(input));
  const auto dir = common::opt(config, "dir");
  const fs::path folder = dir ? input.product.root / *dir : input.product.root;

  std::optional<std::string> name = common::opt(config, "package");
  if (!name) name = common::manifest_name(folder, "package.json");
  if (!name)
    return std::unexpected(
        msg(fmt::format("{}: no package.json with a name in {}; set \"package\"", label, common::p(folder))));

  std::optional<json::Value> manifest;
  const fs::path manifest_path = folder / "package.json";
  if (auto text = fsx::read_project_string(manifest_path)) {
    auto parsed = json::parse_value(*text);
    if (!parsed)
      return std::unexpected(msg(fmt::format("{}: package.json cannot be read: {}", label, parsed.error().display())));
    // pkg below points into this optional, so manifest must stay in place and unchanged until the
    // last lookup.
    manifest = std::move(*parsed);
  } else if (is_there(manifest_path)) {
    // A missing package.json is fine once "package" is set. One that is there but unreadable is
    // not: its private flag and publishConfig would go unseen.
    return std::unexpected(msg(fmt::format("{}: package.json cannot be read", label)));
  }
  const json::Value* pkg = manifest ? &*manifest : nullptr;

  if (pkg)
    if (const json::Value* p = pkg->find("private"); p && (p->as_bool() == true || (p->as_string() && *p->as_string() == "true")))
      return std::unexpected(msg(fmt::format(
          "{}: package.json says \"private\": true, so this package is never published. Remove that line if it "
          "should be.",
          label)));
  PL_TRY(check_name(config, *name));

  // The scope follows the name in package.json when there is one, and the "package" setting
  // otherwise. "@acme/tool" gives "@acme"; "tool" gives none.
  std::string scoped = *name;
  if (pkg)
    if (const json::Value* n = pkg->find("name"); n && n->as_string()) scoped = *n->as_string();
  std::optional<std::string> scope;
  if (const size_t slash = scoped.find('/'); slash != std::string::npos && scoped.starts_with('@'))
    scope = scoped.substr(0, slash);

  std::optional<std::string> destination_registry;
  if (auto r = common::opt(config, "registry")) {
    // It goes into the private .npmrc line by line.
    PL_TRY(check_registry(label, *r));
    destination_registry = normalise(*r);
  }

  const auto found_sources = PL_TRY(sources(folder, input, destination_registry.has_value(), env));
  std::optional<Found> project;
  // The scope's key is tried through all the sources before the plain one, so "@acme:registry" in
  // ~/.npmrc outranks "registry" in package.json.
  if (scope) project = registry_for(pkg, found_sources, *scope + ":registry");
  if (!project) project = registry_for(pkg, found_sources, "registry");

  std::string registry;
  if (destination_registry) {
    registry = *destination_registry;
  } else if (auto public_registry = hosts::npm_public_registry()) {
    registry = normalise(*public_registry);
  } else {
    return std::unexpected(not_installed("npm"));
  }

  // Both sides are normalised, so a missing trailing slash is no disagreement. The project's value
  // is never adopted, only checked.
  if (project && normalise(project->value) != registry)
    return std::unexpected(msg(fmt::format(
        "{}: {} says {}, but {} {}. Nothing was published. Pick one: set \"registry\" on the destination to the "
        "project's address, or change {}.",
        label, project->label, normalise(project->value),
        destination_registry ? "this destination is set to" : "this destination has no registry set, which means",
        registry, project->label)));

  // The moves come last because the messages above still use the name and the registry.
  Steps out;
  out.package = std::move(*name);
  out.registry = std::move(registry);
  out.dir = dir.value_or("");
  out.scope = std::move(scope);
  // The first tarball artifact ending in .tgz is taken; without one the field keeps its default.
  for (const auto& a : input.artifacts)
    if (a.kind == "tarball" && common::p(a.path).ends_with(".tgz")) {
      out.tarball = common::p(a.path);
      break;
    }
  return out;
}

// Asks after the same two addresses steps chooses between; when this is true, steps has no
// registry to settle on.
bool lacks_registry(const model::DestinationConfig& config) {
  return !common::opt(config, "registry") && !hosts::npm_public_registry();
}

}  // namespace pl::publish::npm
