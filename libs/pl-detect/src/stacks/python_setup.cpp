// Python packages described by setup.py or setup.cfg.
#include "pl/detect/stacks/dir.hpp"
#include "pl/detect/stacks/extra.hpp"
#include "pl/detect/stacks/helpers.hpp"

namespace pl::detect::stacks::extra {

namespace {

// The name key of setup.cfg's "[metadata]" section; another section's name
// is something else.
std::optional<std::string> metadata_name(std::string_view cfg) {
  constexpr std::string_view kHeader = "[metadata]";
  const size_t at = cfg.find(kHeader);
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view section = cfg.substr(at + kHeader.size());
  section = section.substr(0, section.find(kHeader));
  // The next line that opens with a bracket ends the section. With no such line, find gives npos
  // and substr keeps the rest.
  section = section.substr(0, section.find("\n["));
  // Only whitespace may come before the key, so "long_name = x" does not match, while "name =
  // demo" gives "demo".
  return capture(R"((?m)^\s*name\s*=\s*(\S[^\n]*)$)", section);
}

}  // namespace

void python_setup(Acc& acc, const fs::path& folder, const std::string& rel_dir, size_t depth) {
  const auto setup_py = read(folder / "setup.py");
  const auto setup_cfg = read(folder / "setup.cfg");
  if (!setup_py && !setup_cfg) return;
  acc.stack(model::Stack::python_package);
  std::optional<std::string> name;
  // Only a quoted literal matches: name="demo" gives "demo", but name=NAME does not and leaves the
  // lookup to setup.cfg. The word boundary keeps package_name="x" from matching.
  if (setup_py) name = capture(R"(\bname\s*=\s*["']([^"']+)["'])", *setup_py);
  if (!name && setup_cfg) name = metadata_name(*setup_cfg);
  acc.name(depth, 3, name);
  // The target does not depend on a name having been found above.
  acc.target("python-package", rel_dir,
             target("python-package", "Python package", model::Platform::package, model::Stack::python_package,
                    {python_build_command(folder).in_dir(rel_dir)},
                    {out(rel_dir, "dist/*.whl"), out(rel_dir, "dist/*.tar.gz")}));
}

}  // namespace pl::detect::stacks::extra
