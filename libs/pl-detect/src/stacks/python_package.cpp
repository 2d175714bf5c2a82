// Python packages described by pyproject.toml: PEP 621's "project" table,
// else Poetry's "tool.poetry"; a dynamic version from the package's source.
#include <algorithm>

#include <fmt/format.h>

#include "common.hpp"
#include "pl/base/regex.hpp"
#include "pl/base/text.hpp"
#include "pl/detect/stacks/dir.hpp"
#include "pl/detect/stacks/helpers.hpp"

namespace pl::detect::stacks {

namespace {

// The text at project.{key}, else at tool.poetry.{key}.
std::optional<std::string_view> project_text(const json::Value& py, std::string_view key) {
  for (const json::Value* v : {py.at_path({"project", key}), py.at_path({"tool", "poetry", key})})
    if (const std::string* s = v ? v->as_string() : nullptr) return *s;
  return std::nullopt;
}

// A version the package keeps in its own source: Hatch's
// [tool.hatch.version] path, PDM's file source, setuptools' dynamic version
// attribute, or a plain file setuptools reads whole.
struct SourceVersion {
  std::string file;  // relative to the folder
  std::string names;  // the names it may be assigned to, as a pattern; empty for a whole file
};

std::optional<std::string> inside_path(const fs::path& folder, const std::string* path) {
  // Only a file inside the project is ever read or rewritten.
  if (!path || path->empty() || !fsx::inside((folder / *path).lexically_normal(), folder)) return std::nullopt;
  return fs::path(*path).lexically_normal().generic_string();
}

std::optional<SourceVersion> source_version(const json::Value& py, const fs::path& folder) {
  if (const std::string* hatch = text_at(py, {"tool", "hatch", "version", "path"})) {
    auto file = inside_path(folder, hatch);
    if (!file) return std::nullopt;
    return SourceVersion{*file, "__version__|VERSION"};
  }
  // PDM: {source = "file", path = "…"}, or the older {from = "…"}.
  if (const json::Value* pdm = py.at_path({"tool", "pdm", "version"}); pdm && pdm->as_object()) {
    const std::string* source = text_at(*pdm, {"source"});
    const std::string* path = source && *source == "file" ? text_at(*pdm, {"path"}) : text_at(*pdm, {"from"});
    if (path) {
      auto file = inside_path(folder, path);
      if (!file) return std::nullopt;
      return SourceVersion{*file, "__version__"};
    }
  }
  // setuptools reading a plain file: {file = "VERSION"} or a list of them.
  if (const json::Value* file = py.at_path({"tool", "setuptools", "dynamic", "version", "file"})) {
    const std::string* first = file->as_string();
    if (!first && file->as_array() && !file->as_array()->empty()) first = file->as_array()->front().as_string();
    auto inside = inside_path(folder, first);
    if (!inside) return std::nullopt;
    return SourceVersion{*inside, ""};
  }
  const json::Value* setuptools = py.at_path({"tool", "setuptools", "dynamic", "version", "attr"});
  const std::string* attr = setuptools ? setuptools->as_string() : nullptr;
  if (!attr) return std::nullopt;
  const size_t dot = attr->rfind('.');
  if (dot == std::string::npos || dot == 0 || dot + 1 == attr->size()) return std::nullopt;
  std::string module = attr->substr(0, dot);
  const std::string name = attr->substr(dot + 1);
  auto word = [](std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) {
      return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '.';
    });
  };
  if (!word(module) || !word(name) || name.find('.') != std::string::npos) return std::nullopt;
  std::replace(module.begin(), module.end(), '.', '/');
  std::vector<std::string> places;
  for (std::string_view base : {"", "src/"})
    for (std::string_view file : {"/__init__.py", ".py"}) places.push_back(fmt::format("{}{}{}", base, module, file));
  for (const auto& place : places)
    if (is_file(folder / place)) return SourceVersion{place, name};
  return SourceVersion{places.front(), name};
}

// The string assigned to one of the names at the start of a line.
std::optional<std::string> assigned_string(std::string_view source, std::string_view names) {
  auto re = regex::Regex::compile(fmt::format(
      R"re((?m)^[ \t]*(?:{})[ \t]*(?::[ \t]*str[ \t]*)?=[ \t]*(["'])([^"'\r\n]*)\1)re", names));
  if (!re) return std::nullopt;
  auto m = re->find(source);
  if (!m || m->size() < 3 || !(*m)[2]) return std::nullopt;
  return std::string(source.substr((*m)[2]->begin, (*m)[2]->end - (*m)[2]->begin));
}

void add_package_target(Acc& acc, const Dir& dir) {
  const std::string& rel = dir.rel_dir;
  acc.target("python-package", rel,
             target("python-package", "Python package", model::Platform::package, model::Stack::python_package,
                    {python_build_command(dir.folder).in_dir(rel)},
                    {out(rel, "dist/*.whl"), out(rel, "dist/*.tar.gz")}));
}

}  // namespace

void python_package(Acc& acc, const Dir& dir) {
  const auto py = read_toml(dir.folder / "pyproject.toml");
  if (!py) return;
  const std::string& rel = dir.rel_dir;
  acc.stack(model::Stack::python_package);
  acc.name(dir.depth, 3, project_text(*py, "name"));
  acc.summary(dir.depth, project_text(*py, "description"));
  const auto version = project_text(*py, "version");
  acc.version(rel, "pyproject.toml", VersionFormat::py_project, version);
  // A dynamic version read from the package's own source, which bumps rewrite there.
  if (!version) {
    if (auto source = source_version(*py, dir.folder)) {
      const std::string shown = rel.empty() ? source->file : rel + "/" + source->file;
      const auto text = read(dir.folder / source->file);
      if (source->names.empty()) {
        // The whole file is the version, as setuptools reads it.
        const auto value = text ? std::optional(std::string(text::trim_unicode(*text))) : std::nullopt;
        if (value && !value->empty() && value->find('\n') == std::string::npos)
          acc.version(rel, source->file, VersionFormat::version_file, *value);
        else
          acc.note(fmt::format("{} does not hold one version line Portlark can read, so the package's version is not "
                               "known.",
                               shown));
        return add_package_target(acc, dir);
      }
      const auto value = text ? assigned_string(*text, source->names) : std::nullopt;
      if (value)
        acc.version(rel, source->file, VersionFormat::python_assignment, *value);
      else
        acc.note(fmt::format("{} has no `{} = \"…\"` line that Portlark can read, so the package's version is not "
                             "known.",
                             shown, source->names.substr(0, source->names.find('|'))));
    }
  }
  add_package_target(acc, dir);
}

}  // namespace pl::detect::stacks
