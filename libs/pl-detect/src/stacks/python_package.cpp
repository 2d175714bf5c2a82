// Python packages described by pyproject.toml: PEP 621's "project" table,
// else Poetry's "tool.poetry".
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

}  // namespace

void python_package(Acc& acc, const Dir& dir) {
  const auto py = read_toml(dir.folder / "pyproject.toml");
  if (!py) return;
  const std::string& rel = dir.rel_dir;
  acc.stack(model::Stack::python_package);
  acc.name(dir.depth, 3, project_text(*py, "name"));
  acc.summary(dir.depth, project_text(*py, "description"));
  acc.version(rel, "pyproject.toml", VersionFormat::py_project, project_text(*py, "version"));
  acc.target("python-package", rel,
             target("python-package", "Python package", model::Platform::package, model::Stack::python_package,
                    {python_build_command(dir.folder).in_dir(rel)},
                    {out(rel, "dist/*.whl"), out(rel, "dist/*.tar.gz")}));
}

}  // namespace pl::detect::stacks
