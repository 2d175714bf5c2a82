// Arbitrary bytes as a JavaScript or TypeScript configuration module: the
// member-by-member reader (Expo's app.config, Vite), the whole-object reader
// (electron-builder, web-ext) with every local import answered by the same
// text, and then the same bytes as the files a detection reads them from
// (app.config.ts of an Expo app, webpack.config.js and a helper module of a
// browser add-on's build, vite.config.ts of a site). Nothing may crash or run
// away; what the walk proposes keeps the shapes callers rely on.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string_view>

#include "pl/detect/detect.hpp"
#include "pl/detect/stacks/helpers.hpp"
#include "pl/json/json.hpp"
#include "project_folder.hpp"

namespace stacks = pl::detect::stacks;

namespace {

const fuzz::ProjectFolder& project() {
  static const fuzz::ProjectFolder folder(
      "pl-config-fuzz",
      {{"expo/package.json", R"({"name":"lark","version":"1.0.0","dependencies":{"expo":"51"}})"},
       {"addon/package.json",
        R"({"name":"lark-addon","version":"0.0.0","scripts":{"build":"webpack --mode production --env browser=firefox"},)"
        R"("devDependencies":{"webpack":"5","copy-webpack-plugin":"12","zip-webpack-plugin":"4"}})"},
       {"addon/src/manifest.json",
        R"({"manifest_version":3,"name":"Lark","version":"1.0.0","background":{"service_worker":"background.ts"}})"},
       {"site/package.json", R"({"name":"site","scripts":{"build":"vite build"},"devDependencies":{"vite":"5"}})"}});
  return folder;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto same = [&](std::string_view) { return std::optional<std::string>(text); };
  if (auto module = stacks::parse_config_module(text, same); module && !module->value.as_object()) std::abort();
  if (auto object = stacks::parse_exported_object(text); object && *object && !(*object)->as_object()) std::abort();

  const fuzz::ProjectFolder& folder = project();
  for (const char* file : {"expo/app.config.ts", "expo/env.ts", "addon/webpack.config.js", "addon/webpack/helper.js",
                           "site/vite.config.ts"})
    folder.put(file, text);
  const pl::detect::Detection d = pl::detect::detect_any(folder.root());
  std::set<std::string> ids;
  for (const auto& t : d.targets)
    if (t.id.empty() || !ids.insert(t.id).second || t.build.empty()) std::abort();
  // Outputs stay inside the project: no root, no component climbing out.
  for (const auto& t : d.targets)
    for (const auto& o : t.outputs)
      if (o.starts_with('/') || o == ".." || o.starts_with("../") || o.find("/../") != std::string::npos ||
          o.ends_with("/.."))
        std::abort();
  return 0;
}
