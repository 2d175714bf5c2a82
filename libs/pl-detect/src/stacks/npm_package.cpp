// Publishable npm packages.
#include "pl/detect/stacks/dir.hpp"
#include "pl/detect/stacks/helpers.hpp"
#include "pl/detect/stacks/pm.hpp"
#include "web.hpp"

namespace pl::detect::stacks {

namespace {

// Text name and version, something to publish, and not marked private. Only
// the boolean true makes a package private: npm ignores "private": "yes".
bool publishable(const json::Value& pkg) {
  const json::Object* o = pkg.as_object();
  if (!o || !web::text_member(pkg, "name") || !web::text_member(pkg, "version")) return false;
  bool entry = false;
  for (const char* key : {"main", "exports", "bin", "module", "types", "files"}) entry = entry || o->contains(key);
  const json::Value* priv = o->find("private");
  return entry && !(priv && priv->as_bool() == true);
}

}  // namespace

void npm_package(Acc& acc, const Dir& dir) {
  // A site's package.json holds its styling tools, never a package to publish.
  if (!dir.pkg || dir.site || !publishable(*dir.pkg)) return;
  const json::Value& pkg = *dir.pkg;
  web::facts(acc, dir.rel_dir, dir.depth, pkg, model::Stack::node_package);

  JsInstall install = js_install(acc.root, dir.folder, pkg);
  std::vector<model::CommandSpec> build = std::move(install.commands);
  if (web::has_build_script(pkg)) build.push_back(install.manager.run("build").in_dir(dir.rel_dir));
  // Always npm: the tarball npm makes is what the registry takes, whatever installed the project.
  build.push_back(model::CommandSpec("npm", {"pack"}).in_dir(dir.rel_dir));

  auto t = target("npm-package", "npm package", model::Platform::package, model::Stack::node_package,
                  std::move(build), {out(dir.rel_dir, "*.tgz")});
  acc.target("npm-package", dir.rel_dir, std::move(t));
}

}  // namespace pl::detect::stacks
