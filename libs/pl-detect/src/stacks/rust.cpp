// Rust crates and Cargo workspaces.
#include <algorithm>
#include <system_error>
#include <unordered_set>

#include "pl/detect/stacks/dir.hpp"
#include "pl/detect/stacks/helpers.hpp"
#include "pl/detect/stacks/rust.hpp"
#include "pl/base/fsx.hpp"
#include "pl/base/text.hpp"

namespace pl::detect::stacks {

namespace {

// The folder's components below root; none when it does not lie at or below root.
std::optional<std::vector<fs::path>> below(const fs::path& root, const fs::path& folder) {
  auto rel = fsx::strip_prefix(folder, root);
  if (!rel) return std::nullopt;
  std::vector<fs::path> out;
  for (const auto& c : *rel)
    if (!c.empty() && c != "." && c != "/") out.push_back(c);
  return out;
}

// A folder's "target" as text, the folder given relative to root.
std::string with_target(const fs::path& rel) {
  return text::from_utf8_lossy((rel / "target").generic_string());
}

// Calls f with each folder from the parent of `folder` up to root itself and
// its path relative to root; stops when f returns true. The folders are built
// from root, so a relative root is used as the caller gave it.
template <class F>
void each_folder_above(const fs::path& root, const fs::path& folder, F f) {
  auto parts = below(root, folder);
  if (!parts) return;
  for (size_t n = parts->size(); n-- > 0;) {
    fs::path rel;
    for (size_t i = 0; i < n; ++i) rel /= (*parts)[i];
    if (f(root / rel, rel)) return;
  }
}

// The manifest of the nearest workspace root above the crate, within root:
// the first Cargo.toml that parses and has a `workspace` key.
std::optional<json::Value> workspace_above(const fs::path& root, const fs::path& folder) {
  std::optional<json::Value> found;
  each_folder_above(root, folder, [&](const fs::path& dir, const fs::path&) {
    auto manifest = read_toml(dir / "Cargo.toml");
    if (!manifest || !manifest->find("workspace")) return false;
    found = std::move(manifest);
    return true;
  });
  return found;
}

bool publish_off(const json::Value* publish) {
  if (!publish) return false;
  if (publish->as_bool() == false) return true;
  const json::Array* list = publish->as_array();
  return list && list->empty();
}

// Whether a library crate may go to a registry.
bool publishable(const fs::path& root, const fs::path& folder, const json::Value& manifest) {
  const json::Value* publish = manifest.at_path({"package", "publish"});
  if (publish_off(publish)) return false;
  const json::Value* inherit = publish ? publish->find("workspace") : nullptr;
  if (inherit && inherit->as_bool() == true) {
    auto workspace = workspace_above(root, folder);
    // An empty registry list publishes nowhere, as false does.
    if (workspace && publish_off(workspace->at_path({"workspace", "package", "publish"}))) return false;
  }
  return true;
}

// A program name becomes a path in the build commands: one that Cargo could
// never build (a path of its own) is left out rather than let `lipo` write
// outside the target folder.
bool program_name(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find_first_of("/\\") == std::string_view::npos;
}

std::vector<std::string> programs(const fs::path& folder, const std::string& package, const json::Value& manifest) {
  std::vector<std::string> out;
  // A set beside the list: a manifest of endless [[bin]] entries is read once.
  std::unordered_set<std::string> names;
  auto listed = [&](const std::string& name) { return names.contains(name); };
  // Cargo builds src/main.rs once: a bin entry that names it under another
  // name takes the place of the package-named program.
  bool main_taken = false;
  if (const json::Value* bins = manifest.find("bin"); bins && bins->as_array()) {
    for (const auto& entry : *bins->as_array()) {
      const json::Value* name = entry.find("name");
      const std::string* text = name ? name->as_string() : nullptr;
      if (text && program_name(*text) && !listed(*text)) {
        names.insert(*text);
        out.push_back(*text);
      }
      const json::Value* path = entry.find("path");
      if (const std::string* p = path ? path->as_string() : nullptr)
        main_taken = main_taken || fs::path(*p).lexically_normal() == fs::path("src/main.rs");
    }
  }
  std::error_code ec;
  if (!main_taken && fs::is_regular_file(folder / "src" / "main.rs", ec) && program_name(package) && !listed(package)) {
    names.insert(package);
    out.insert(out.begin(), package);
  }

  std::vector<std::string> stems;
  fs::directory_iterator it(folder / "src" / "bin", ec);
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    const fs::path name = it->path().filename();
    if (name.extension() != ".rs") continue;
    std::string stem = text::from_utf8_lossy(name.stem().native());
    if (program_name(stem) && !listed(stem)) stems.push_back(std::move(stem));
  }
  std::sort(stems.begin(), stems.end());
  stems.erase(std::unique(stems.begin(), stems.end()), stems.end());
  out.insert(out.end(), stems.begin(), stems.end());
  return out;
}

model::CommandSpec cargo(std::vector<std::string> args, const std::vector<std::string>& package_args,
                         const std::string& rel) {
  args.insert(args.end(), package_args.begin(), package_args.end());
  return model::CommandSpec("cargo", std::move(args)).in_dir(rel);
}

void program_targets(Acc& acc, const std::string& rel, const std::string& package, const std::string& tdir,
                     const std::vector<std::string>& bins, const std::vector<std::string>& package_args) {
  std::vector<std::string> outputs;
  for (const auto& b : bins) outputs.push_back(out(tdir, "release/" + glob_escape(b)));
  auto cli = target("cli", package + " (command line)", model::Platform::cli, model::Stack::rust_crate,
                    {cargo({"build", "--release"}, package_args, rel)}, std::move(outputs));
  acc.target("cli", rel, std::move(cli));

  // The commands run in the crate's folder, so the paths lead from there.
  const std::string from = path_from(rel, tdir);
  const std::string universal = from + "/universal-apple-darwin/release";
  std::vector<model::CommandSpec> build = {
      cargo({"build", "--release", "--target", "aarch64-apple-darwin"}, package_args, rel),
      cargo({"build", "--release", "--target", "x86_64-apple-darwin"}, package_args, rel),
      model::CommandSpec("mkdir", {"-p", universal}).in_dir(rel),
  };
  std::vector<std::string> universal_outputs;
  for (const auto& b : bins) {
    build.push_back(model::CommandSpec("lipo", {"-create", "-output", universal + "/" + b,
                                                from + "/aarch64-apple-darwin/release/" + b,
                                                from + "/x86_64-apple-darwin/release/" + b})
                        .in_dir(rel));
    universal_outputs.push_back(out(tdir, "universal-apple-darwin/release/" + glob_escape(b)));
  }
  auto fat = target("cli-universal", package + " (command line, Apple silicon and Intel)", model::Platform::cli,
                    model::Stack::rust_crate, std::move(build), std::move(universal_outputs),
                    {"lipo", "rustup-target:aarch64-apple-darwin", "rustup-target:x86_64-apple-darwin"});
  fat.enabled = false;
  acc.target("cli-universal", rel, std::move(fat));
}

}  // namespace

std::string path_from(std::string_view from, std::string_view to) {
  auto split = [](std::string_view s) {
    std::vector<std::string_view> parts;
    while (!s.empty()) {
      size_t slash = s.find('/');
      std::string_view piece = s.substr(0, slash);
      if (!piece.empty()) parts.push_back(piece);
      if (slash == std::string_view::npos) break;
      s.remove_prefix(slash + 1);
    }
    return parts;
  };
  auto a = split(from);
  auto b = split(to);
  size_t shared = 0;
  while (shared < a.size() && shared < b.size() && a[shared] == b[shared]) ++shared;
  std::string out;
  auto add = [&](std::string_view piece) {
    if (!out.empty()) out += '/';
    out += piece;
  };
  for (size_t i = shared; i < a.size(); ++i) add("..");
  for (size_t i = shared; i < b.size(); ++i) add(b[i]);
  return out;
}

std::string cargo_target_dir(const fs::path& root, const fs::path& crate) {
  std::optional<fs::path> workspace;
  each_folder_above(root, crate, [&](const fs::path& dir, const fs::path& rel) {
    auto text = read(dir / "Cargo.toml");
    if (!text || text->find("[workspace]") == std::string::npos) return false;
    workspace = rel;
    return true;
  });
  if (workspace) return with_target(*workspace);
  fs::path rel;
  if (auto parts = below(root, crate))
    for (const auto& c : *parts) rel /= c;
  return with_target(rel);
}

bool cargo_fuzz_crate(const fs::path& folder) {
  auto manifest = read_toml(folder / "Cargo.toml");
  const json::Value* marked = manifest ? manifest->at_path({"package", "metadata", "cargo-fuzz"}) : nullptr;
  return marked && marked->as_bool() == true;
}

void record_path_deps(Acc& acc, const fs::path& folder, const json::Value& manifest) {
  const json::Value* tables[] = {manifest.find("dependencies"), manifest.find("dev-dependencies"),
                                 manifest.find("build-dependencies"),
                                 manifest.at_path({"workspace", "dependencies"})};
  for (const json::Value* table : tables) {
    const json::Object* deps = table ? table->as_object() : nullptr;
    if (!deps) continue;
    for (const auto& [name, dep] : *deps) {
      const json::Value* path = dep.find("path");
      if (path && path->as_string()) acc.path_deps.insert(fsx::canonical_or_self(folder / *path->as_string()));
    }
  }
}

void rust(Acc& acc, const fs::path& folder, const std::string& rel_dir, size_t depth) {
  auto manifest = read_toml(folder / "Cargo.toml");
  if (!manifest) return;
  record_path_deps(acc, folder, *manifest);
  if (const std::string* version = text_at(*manifest, {"workspace", "package", "version"}))
    acc.version(rel_dir, "Cargo.toml", VersionFormat::cargo_toml, *version);

  const std::string* package = text_at(*manifest, {"package", "name"});
  if (!package) return;
  acc.stack(model::Stack::rust_crate);
  // A member of a virtual workspace is one part of a larger product: its
  // package name does not name the product.
  auto workspace = workspace_above(acc.root, folder);
  if (!workspace || workspace->find("package")) acc.name(depth, 3, *package);
  if (const std::string* about = text_at(*manifest, {"package", "description"})) acc.summary(depth, *about);
  const auto bins = programs(folder, *package, *manifest);
  if (const std::string* version = text_at(*manifest, {"package", "version"})) {
    acc.version(rel_dir, "Cargo.toml", VersionFormat::cargo_toml, *version);
    // A library's number is the product's only while no other crate uses it by path.
    if (bins.empty())
      acc.crate_versions.push_back({folder, rel_dir.empty() ? std::string("Cargo.toml") : rel_dir + "/Cargo.toml"});
  }

  const std::string tdir = cargo_target_dir(acc.root, folder);
  std::vector<std::string> package_args;
  // A shared workspace target folder holds every member's output.
  if (!fsx::same_components(tdir, with_target(fs::path(rel_dir)))) package_args = {"-p", *package};

  if (!bins.empty()) {
    // A program another manifest already builds into the same place (a root
    // package whose [[bin]] entries name its members' files) is proposed once.
    std::unordered_set<std::string_view> proposed;
    for (const ProposedTarget& p : acc.targets)
      if (p.id == "cli" && p.target.stack == model::Stack::rust_crate)
        proposed.insert(p.target.outputs.begin(), p.target.outputs.end());
    std::vector<std::string> fresh;
    for (const auto& b : bins)
      if (!proposed.contains(out(tdir, "release/" + glob_escape(b)))) fresh.push_back(b);
    if (!fresh.empty()) program_targets(acc, rel_dir, *package, tdir, fresh, package_args);
    return;
  }
  if (!publishable(acc.root, folder, *manifest)) return;
  auto crate = target("crate", *package + " crate", model::Platform::package, model::Stack::rust_crate,
                      {model::CommandSpec("cargo", {"package", "--allow-dirty"}).in_dir(rel_dir)},
                      {out(tdir, "package/*.crate")});
  acc.crate_targets.push_back({folder, rel_dir, std::move(crate)});
}

}  // namespace pl::detect::stacks
