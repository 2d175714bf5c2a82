// Browser extensions (manifest.json with manifest_version), packed into a ZIP
// by web-ext when the project uses it, else by the system's zip.
#include <cstdint>

#include "common.hpp"
#include "pl/detect/detection.hpp"
#include "pl/detect/stacks/dir.hpp"
#include "pl/detect/stacks/helpers.hpp"
#include "pl/detect/stacks/pm.hpp"
#include "pl/store/names.hpp"
#include "pl/model/webext.hpp"

namespace pl::detect::stacks {

namespace {

// A text member that is not a localised message reference ("__MSG_name__"),
// which only the browser can resolve.
std::optional<std::string_view> plain_text(const json::Value& manifest, std::string_view key) {
  const json::Value* v = manifest.find(key);
  const std::string* s = v ? v->as_string() : nullptr;
  if (!s || s->starts_with("__MSG_")) return std::nullopt;
  return *s;
}

// An icon key: an optional "+" and decimal digits, up to 2^32 - 1.
std::optional<uint32_t> icon_size(std::string_view key) {
  if (key.starts_with('+')) key.remove_prefix(1);
  if (key.empty()) return std::nullopt;
  uint64_t n = 0;
  for (char c : key) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + static_cast<uint64_t>(c - '0');
    if (n > UINT32_MAX) return std::nullopt;
  }
  return static_cast<uint32_t>(n);
}

// The browser reads icon paths from the extension's own folder, a leading "/"
// included; a path that climbs out would offer a file that is not the project's.
std::optional<fs::path> extension_file(const fs::path& folder, std::string_view rel) {
  while (rel.starts_with('/')) rel.remove_prefix(1);
  const fs::path p(rel);
  if (p.empty() || p.has_root_path()) return std::nullopt;
  for (const auto& part : p)
    if (part == "..") return std::nullopt;
  return folder / p;
}

// The path of the icon with the largest size key; on equal sizes the later one.
std::optional<std::string_view> largest_icon(const json::Value& manifest) {
  const json::Value* icons = manifest.find("icons");
  const json::Object* o = icons ? icons->as_object() : nullptr;
  if (!o) return std::nullopt;
  std::optional<uint32_t> best_size;
  std::optional<std::string_view> best;
  for (const auto& [key, value] : *o) {
    const auto size = icon_size(key);
    const std::string* path = value.as_string();
    if (!size || !path || (best_size && *size < *best_size)) continue;
    best_size = size;
    best = *path;
  }
  return best;
}

}  // namespace

void extension(Acc& acc, const Dir& dir) {
  const auto manifest = read_json(dir.folder / "manifest.json");
  if (!manifest || !manifest->as_object() || !manifest->as_object()->contains("manifest_version")) return;
  const std::string& rel = dir.rel_dir;
  const auto ext_name = plain_text(*manifest, "name");

  acc.stack(model::Stack::web_extension);
  acc.name(dir.depth, 3, ext_name);
  acc.summary(dir.depth, plain_text(*manifest, "description"));
  const json::Value* version = manifest->find("version");
  acc.version(rel, "manifest.json", VersionFormat::extension_manifest,
              version && version->as_string() ? std::optional<std::string_view>(*version->as_string()) : std::nullopt);

  acc.icon(2, dir.folder / "store-assets" / "icon.png");
  if (auto icon = largest_icon(*manifest))
    if (auto path = extension_file(dir.folder, *icon)) acc.icon(3, std::move(*path));

  std::vector<CommandSpec> commands;
  std::string pattern;
  if (dir.pkg && has_dep(*dir.pkg, "web-ext")) {
    JsInstall install = js_install(acc.root, dir.folder, *dir.pkg);
    commands = std::move(install.commands);
    commands.push_back(install.manager.exec("web-ext", {"build", "--overwrite-dest"}).in_dir(rel));
    pattern = "web-ext-artifacts/*.zip";
  } else {
    const std::string zip_file = "build/" + store::slug(ext_name ? *ext_name : folder_name(dir.folder)) + ".zip";
    std::vector<std::string> args{"-r", "-X", "-FS", zip_file, ".", "-x"};
    for (auto& p : webext::zip_excludes(webext::referenced_dirs(*manifest))) args.push_back(std::move(p));
    commands.push_back(CommandSpec("mkdir", {"-p", "build"}).in_dir(rel));
    commands.push_back(CommandSpec("zip", std::move(args)).in_dir(rel));
    pattern = "build/*.zip";
  }
  acc.target("extension-zip", rel,
             target("extension-zip", "Browser extension", model::Platform::browser_extension,
                    model::Stack::web_extension, std::move(commands), {out(rel, pattern)}));
}

}  // namespace pl::detect::stacks
