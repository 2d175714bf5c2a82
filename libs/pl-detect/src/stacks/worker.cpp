// Cloudflare Workers (wrangler configuration).
#include "pl/detect/stacks/dir.hpp"
#include "pl/detect/stacks/helpers.hpp"
#include "pl/detect/stacks/pm.hpp"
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

}  // namespace

void worker(Acc& acc, const Dir& dir) {
  acc.stack(model::Stack::cloudflare_worker);
  acc.name(dir.depth, 4, worker_name(dir.folder));

  const std::vector<std::string> deploy = {"deploy", "--dry-run", "--outdir", "dist-worker"};
  std::vector<model::CommandSpec> build;
  model::CommandSpec wrangler("wrangler", deploy);
  if (dir.pkg) {
    acc.version(dir.rel_dir, "package.json", VersionFormat::package_json, web::text_member(*dir.pkg, "version"));
    JsInstall install = js_install(acc.root, dir.folder, *dir.pkg);
    build = std::move(install.commands);
    // The project's own wrangler when it has one, so its pinned version deploys.
    if (has_dep(*dir.pkg, "wrangler")) wrangler = install.manager.exec("wrangler", deploy);
  }
  build.push_back(std::move(wrangler).in_dir(dir.rel_dir));

  auto t = target("worker", "Cloudflare Worker", model::Platform::api, model::Stack::cloudflare_worker,
                  std::move(build), {out(dir.rel_dir, "dist-worker")});
  acc.target("worker", dir.rel_dir, std::move(t));
}

}  // namespace pl::detect::stacks
