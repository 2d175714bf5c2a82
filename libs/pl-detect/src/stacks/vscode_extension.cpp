// Visual Studio Code extensions (`engines.vscode`): packed into a .vsix by
// vsce, whatever bundler builds them; never a website, nor a package for the
// npm registry, even without the `publisher` vsce asks for.
#include <utility>

#include <fmt/format.h>

#include "common.hpp"
#include "pl/base/text.hpp"
#include "pl/detect/stacks/dir.hpp"
#include "pl/detect/stacks/extra.hpp"
#include "pl/detect/stacks/helpers.hpp"
#include "pl/detect/stacks/pm.hpp"
#include "web.hpp"

namespace pl::detect::stacks {

namespace {

// The package's script that packs with vsce, and where it writes the
// package (its "-o"/"--out", relative to the package; "" when not named).
struct VsceScript {
  std::string name;
  std::string out;
};

std::optional<VsceScript> vsce_script(const json::Value& pkg) {
  const json::Value* scripts_v = pkg.find("scripts");
  const json::Object* scripts = scripts_v ? scripts_v->as_object() : nullptr;
  if (!scripts) return std::nullopt;
  for (const auto& [name, value] : *scripts) {
    const std::string* text = value.as_string();
    if (!text || !extra::capture(R"(\b(vsce\s+package)\b)", *text)) continue;
    VsceScript found{name, ""};
    if (auto o = extra::capture(R"((?:\s-o|--out)[= ]+["']?([^\s"'&;|]+))", *text)) {
      std::string_view v = *o;
      while (v.starts_with("./")) v.remove_prefix(2);
      const fs::path p(v);
      if (!p.is_absolute() && v.find("..") == std::string_view::npos) found.out = std::string(v);
    }
    return found;
  }
  return std::nullopt;
}

}  // namespace

bool vscode_extension(Acc& acc, const Dir& dir) {
  if (!dir.pkg) return false;
  const json::Value& pkg = *dir.pkg;
  if (!pkg.at_path({"engines", "vscode"})) return false;
  const model::Stack stack = model::Stack::other_named("VS Code extension");
  web::facts(acc, dir.rel_dir, dir.depth, pkg, stack);
  // An editor extension all the same: never a package for the npm registry.
  if (const auto publisher = web::text_member(pkg, "publisher"); !publisher || text::trim_unicode(*publisher).empty())
    acc.note(fmt::format("{} has no \"publisher\", which vsce needs to pack the extension: add your Visual Studio "
                         "Marketplace publisher id there before building it.",
                         shown_in(dir.rel_dir, "package.json")));
  // The name the marketplace shows, before the package's.
  acc.name(dir.depth, 2, web::text_member(pkg, "displayName"));

  JsInstall install = js_install(acc, dir.folder, pkg);
  std::vector<CommandSpec> commands = std::move(install.commands);
  const auto script = vsce_script(pkg);
  std::string output = "*.vsix";
  if (script) {
    commands.push_back(install.manager.run(script->name).in_dir(dir.rel_dir));
    if (std::string_view(script->out).ends_with(".vsix")) output = glob_escape(script->out);
    else if (!script->out.empty()) output = glob_escape(script->out) + "/*.vsix";
  } else if (has_dep(pkg, "@vscode/vsce") || has_dep(pkg, "vsce")) {
    // vsce runs the "vscode:prepublish" script, the build, itself.
    commands.push_back(install.manager.exec("vsce", {"package"}).in_dir(dir.rel_dir));
  } else {
    commands.push_back(CommandSpec("vsce", {"package"}).in_dir(dir.rel_dir));
  }
  acc.target("vscode-extension", dir.rel_dir,
             target("vscode-extension", "VS Code extension", Platform::package, stack, std::move(commands),
                    {out(dir.rel_dir, output)}, {"node"}));
  return true;
}

}  // namespace pl::detect::stacks
