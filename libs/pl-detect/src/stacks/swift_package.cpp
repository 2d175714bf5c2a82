// Swift packages (Package.swift): a package build, or one command-line target
// per executable product.
#include <algorithm>
#include <unordered_set>

#include "pl/detect/stacks/apple.hpp"
#include "pl/detect/stacks/dir.hpp"
#include "pl/detect/stacks/helpers.hpp"
#include "pl/base/fsx.hpp"
#include "pl/store/names.hpp"
#include "pl/base/text.hpp"

namespace pl::detect::stacks {

std::vector<std::string> names_after(std::string_view text, std::string_view marker) {
  std::vector<std::string> names;
  std::unordered_set<std::string> listed;
  if (marker.empty()) return names;
  for (size_t at = text.find(marker); at != std::string_view::npos; at = text.find(marker, at + marker.size())) {
    std::string_view rest = text::trim_unicode_start(text.substr(at + marker.size()));
    if (!rest.starts_with("name:")) continue;
    rest = text::trim_unicode_start(rest.substr(5));
    if (!rest.starts_with('"')) continue;
    size_t close = rest.find('"', 1);
    if (close == std::string_view::npos) break;  // no quote closes it, nor any name after it
    std::string name(rest.substr(1, close - 1));
    if (listed.insert(name).second) names.push_back(std::move(name));
  }
  return names;
}

std::vector<std::string> swift_executables(std::string_view package_text) {
  auto programs = names_after(package_text, ".executable(");
  if (programs.empty()) programs = names_after(package_text, ".executableTarget(");
  return programs;
}

bool is_swift_dep(const Acc& acc, const fs::path& folder) {
  if (acc.swift_deps.empty()) return false;
  return acc.swift_deps.contains(fsx::canonical_or_self(folder));
}

void swift_package(Acc& acc, const Dir& dir) {
  // A local package of an Xcode app is built by the app's scheme: no product of its own.
  if (is_swift_dep(acc, dir.folder)) return;
  // An unreadable manifest still says this is a package; it only names nothing.
  const std::string manifest = read(dir.folder / "Package.swift").value_or(std::string());
  acc.stack(model::Stack::swift_package);
  if (auto names = names_after(manifest, "Package("); !names.empty()) acc.name(dir.depth, 4, names.front());

  const auto programs = swift_executables(manifest);
  if (programs.empty()) {
    auto build = model::CommandSpec("swift", {"build", "-c", "release"}).in_dir(dir.rel_dir);
    acc.target("swift-package", dir.rel_dir,
               target("swift-package", "Swift package", model::Platform::package, model::Stack::swift_package,
                      {std::move(build)}, {}));
    return;
  }
  for (const auto& program : programs) {
    std::string id = programs.size() == 1 ? "cli" : "cli-" + store::slug(program);
    auto build = model::CommandSpec("swift", {"build", "-c", "release", "--product", program}).in_dir(dir.rel_dir);
    auto t = target(id, program + " (command line)", model::Platform::cli, model::Stack::swift_package,
                    {std::move(build)}, {out(dir.rel_dir, ".build/release/" + glob_escape(program))});
    acc.target(std::move(id), dir.rel_dir, std::move(t));
  }
}

}  // namespace pl::detect::stacks
