// Cloudflare Workers (wrangler configuration).
#include <system_error>

#include "pl/detect/stacks/dir.hpp"
#include "pl/detect/stacks/helpers.hpp"
#include "pl/detect/stacks/pm.hpp"
#include "pl/base/fsx.hpp"
#include "web.hpp"

namespace pl::detect::stacks {

namespace {

// The first text "name" of wrangler.toml, wrangler.jsonc and wrangler.json;
// an unreadable file simply names nothing.
std::optional<std::string> worker_name(const fs::path& folder) {
  const std::optional<json::Value> configs[] = {read_toml(folder / "wrangler.toml"),
                                                read_jsonc(folder / "wrangler.jsonc"),
                                                read_jsonc(folder / "wrangler.json")};
  for (const auto& config : configs)
    if (config)
      if (auto name = web::text_member(*config, "name")) return std::string(*name);
  return std::nullopt;
}

// The first wrangler configuration that reads, in the order of the names.
std::optional<json::Value> worker_config(const fs::path& folder) {
  if (auto toml = read_toml(folder / "wrangler.toml")) return toml;
  if (auto jsonc = read_jsonc(folder / "wrangler.jsonc")) return jsonc;
  return read_jsonc(folder / "wrangler.json");
}

// Whether the configuration names an assets folder or a main file inside the
// project that is not there yet: something the project's build makes first.
bool names_built_files(const json::Value& config, const fs::path& folder, const fs::path& root) {
  const json::Value* named[] = {config.at_path({"assets", "directory"}), config.at_path({"site", "bucket"}),
                                config.find("main")};
  for (const json::Value* v : named) {
    const std::string* text = v ? v->as_string() : nullptr;
    if (!text || text->empty()) continue;
    const fs::path path = fsx::lexical(folder / *text);
    if (!fsx::inside(path, fsx::lexical(root))) continue;
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(path, ec))) return true;
  }
  return false;
}

}  // namespace

void worker(Acc& acc, const Dir& dir) {
  acc.stack(model::Stack::cloudflare_worker);
  acc.name(dir.depth, 4, worker_name(dir.folder));

  const std::vector<std::string> deploy = {"deploy", "--dry-run", "--outdir", "dist-worker"};
  std::vector<model::CommandSpec> build;
  model::CommandSpec wrangler("wrangler", deploy);
  if (dir.pkg) {
    acc.version(dir.rel_dir, "package.json", VersionFormat::package_json, web::text_member(*dir.pkg, "version"));
    JsInstall install = js_install(acc, dir.folder, *dir.pkg);
    build = std::move(install.commands);
    if (web::has_build_script(*dir.pkg)) {
      auto config = worker_config(dir.folder);
      if (config && names_built_files(*config, dir.folder, acc.root))
        build.push_back(install.manager.run("build").in_dir(dir.rel_dir));
    }
    // The project's own wrangler when it has one, so its pinned version deploys.
    if (has_dep(*dir.pkg, "wrangler")) wrangler = install.manager.exec("wrangler", deploy);
  }
  build.push_back(std::move(wrangler).in_dir(dir.rel_dir));

  auto t = target("worker", "Cloudflare Worker", model::Platform::api, model::Stack::cloudflare_worker,
                  std::move(build), {out(dir.rel_dir, "dist-worker")});
  acc.target("worker", dir.rel_dir, std::move(t));
}

}  // namespace pl::detect::stacks
