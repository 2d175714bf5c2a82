// Further stacks: Hugo and Jekyll sites, Ruby gems, Gradle and Maven libraries,
// then CMake, .NET and Deno (native_stacks.cpp), each on its own.
#include <algorithm>
#include <system_error>

#include "common.hpp"
#include "gradle.hpp"
#include "pl/detect/stacks/dir.hpp"
#include "pl/detect/stacks/extra.hpp"
#include "pl/detect/stacks/helpers.hpp"
#include "pl/base/fsx.hpp"
#include "pl/base/text.hpp"

namespace pl::detect::stacks::extra {

namespace {

// The text of the first of the files that reads.
std::optional<std::string> first_text(const fs::path& folder, std::initializer_list<const char*> names) {
  // The order of `names` is the order of preference, and a name that does not read is passed over
  // in silence, so a later one can still answer.
  for (const char* name : names)
    if (auto text = read(folder / name)) return text;
  return std::nullopt;
}

// Passes on a missing document, a missing title or a title that is not a string as none. The
// string is copied out because `title` points into `v`, which callers pass as a temporary.
std::optional<std::string> title_of(const std::optional<json::Value>& v) {
  const json::Value* title = v ? v->find("title") : nullptr;
  const std::string* s = title ? title->as_string() : nullptr;
  if (!s) return std::nullopt;
  return *s;
}

// Gives the name of the configuration file, not its text, because `hugo` picks the parser by its
// ending. A `hugo.*` name is enough by itself.
std::optional<std::string> hugo_config(const fs::path& folder) {
  for (const char* name : {"hugo.toml", "hugo.yaml", "hugo.yml", "hugo.json"})
    if (is_file(folder / name)) return name;
  // The old configuration names are common to other tools, so only a folder
  // laid out as a site counts.
  if (!is_dir(folder / "content") && !is_dir(folder / "layouts") && !is_dir(folder / "archetypes"))
    return std::nullopt;
  // With a `content` folder, `config.toml` is found here; without `content`, `layouts` or
  // `archetypes`, the same file has already been turned down above.
  for (const char* name : {"config.toml", "config.yaml", "config.yml", "config.json"})
    if (is_file(folder / name)) return name;
  return std::nullopt;
}

// A Jekyll site's configuration text, when the Gemfile names jekyll.
std::optional<std::string> jekyll_config(const fs::path& folder) {
  auto config = first_text(folder, {"_config.yml", "_config.yaml"});
  if (!config) return std::nullopt;
  auto gemfile = read(folder / "Gemfile");
  // A plain substring test: a Gemfile that lists only `jekyll-feed` counts as well.
  if (!gemfile || gemfile->find("jekyll") == std::string::npos) return std::nullopt;
  return config;
}

}  // namespace

// Applies the same tests as `hugo` and `jekyll` but records nothing, having no `Acc` to write to.
bool site_generator(const fs::path& folder) { return hugo_config(folder) || jekyll_config(folder); }

void hugo(Acc& acc, const fs::path& folder, const std::string& rel_dir, size_t depth) {
  auto config = hugo_config(folder);
  if (!config) return;
  const Stack stack = Stack::other_named("Hugo");
  acc.stack(stack);
  const fs::path file = folder / *config;
  // The ending chooses the parser, and what is neither TOML nor JSON is read as YAML. A title that
  // cannot be had costs only the name: the stack is already recorded and the target still follows.
  if (config->ends_with(".toml"))
    acc.name(depth, 3, title_of(read_toml(file)));
  else if (config->ends_with(".json"))
    acc.name(depth, 3, title_of(read_json(file)));
  else if (auto text = read(file))
    acc.name(depth, 3, yaml_value(*text));
  acc.target("web", rel_dir,
             target("web", "Website", Platform::web, stack, {CommandSpec("hugo", {}).in_dir(rel_dir)},
                    {out(rel_dir, "public")}));
}

void ruby_gem(Acc& acc, const fs::path& folder, const std::string& rel_dir, size_t depth) {
  struct GemFile {
    std::string name;
    fs::path path;
  };
  std::vector<GemFile> gems;
  std::error_code ec;
  // The error code keeps a folder that cannot be listed from throwing; the loop then ends with the
  // gemspecs gathered so far.
  for (fs::directory_iterator it(folder, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    std::string name = text::from_utf8_lossy(it->path().filename().native());
    if (name.size() >= 8 && name.ends_with(".gemspec")) gems.push_back({std::move(name), it->path()});
  }
  if (gems.empty()) return;
  // Directory order is unspecified, so the smallest name is taken to get the same gem on every
  // run: of `b.gemspec` and `a.gemspec`, `a.gemspec` is built.
  const GemFile& gem = *std::min_element(gems.begin(), gems.end(),
                                       [](const GemFile& a, const GemFile& b) { return a.name < b.name; });
  // A gemspec that does not read counts as empty text, so the gem still gets its target, named
  // after the file.
  const std::string text = read(gem.path).value_or(std::string());
  const Stack stack = Stack::other_named("Ruby gem");
  acc.stack(stack);
  // Needs a quoted literal, whatever the block variable is called: `s.name = "tidy"` gives `tidy`,
  // while `s.name = NAME` falls back to the file name, so `tidy.gemspec` gives `tidy` too.
  auto name = capture(R"(\.name\s*=\s*["']([^"']+)["'])", text);
  if (!name) {
    std::string stem = gem.name;
    while (stem.ends_with(".gemspec")) stem.resize(stem.size() - 8);
    name = std::move(stem);
  }
  acc.name(depth, 3, name);
  acc.target("gem", rel_dir,
             target("gem", "Ruby gem", Platform::package, stack, {CommandSpec("gem", {"build", gem.name}).in_dir(rel_dir)},
                    {out(rel_dir, "*.gem")}));
}

void jekyll(Acc& acc, const fs::path& folder, const std::string& rel_dir, size_t depth) {
  auto config = jekyll_config(folder);
  if (!config) return;
  const Stack stack = Stack::other_named("Jekyll");
  acc.stack(stack);
  acc.name(depth, 3, yaml_value(*config));
  // Runs through Bundler, so the Jekyll used is the one the Gemfile selects; `jekyll_config` has
  // made sure that there is a Gemfile.
  acc.target("web", rel_dir,
             target("web", "Website", Platform::web, stack,
                    {CommandSpec("bundle", {"exec", "jekyll", "build"}).in_dir(rel_dir)}, {out(rel_dir, "_site")}));
}

void gradle(Acc& acc, const fs::path& folder, const std::string& rel_dir, size_t depth) {
  auto script = first_text(folder, {"build.gradle.kts", "build.gradle"});
  auto settings = first_text(folder, {"settings.gradle.kts", "settings.gradle"});
  // Either file is enough, since a root project may have settings and no build script. The claims
  // below come before the Android test, so an Android project's plugin builds are claimed as well.
  if (!script && !settings) return;
  // The plugin builds it includes are part of the build, never products.
  for (const auto& build : stacks::gradle::plugin_builds(folder, settings.value_or("")))
    acc.claimed.insert(folder / build);
  // An Android project is the Android recogniser's.
  for (const auto& text : {read(folder / "app" / "build.gradle.kts"), read(folder / "app" / "build.gradle"), script})
    if (text && text->find("com.android.") != std::string::npos) return;
  const Stack stack = Stack::other_named("Gradle");
  acc.stack(stack);
  if (settings) acc.name(depth, 3, gradle_value(*settings, "rootProject.name"));
  // The project's wrapper goes before an installed Gradle, as it brings the version the project
  // asks for. Starting it with `sh` works even when the file has lost its executable bit.
  CommandSpec build = is_file(folder / "gradlew") ? CommandSpec("sh", {"gradlew", "build"}) : CommandSpec("gradle", {"build"});
  acc.target("jar", rel_dir,
             target("jar", "Java archive (Gradle)", Platform::package, stack, {std::move(build).in_dir(rel_dir)},
                    {out(rel_dir, "build/libs/*.jar")}, {"java"}));
}

void maven(Acc& acc, const fs::path& folder, const std::string& rel_dir, size_t depth) {
  auto pom = read(folder / "pom.xml");
  if (!pom) return;
  // The parent's artifact id and packaging are not the project's.
  const std::string own = remove_all("(?s)<parent>.*?</parent>", *pom);
  const Stack stack = Stack::other_named("Maven");
  acc.stack(stack);
  acc.name(depth, 3, capture("<artifactId>([^<]+)</artifactId>", own));
  const auto packaging = capture("<packaging>([^<]+)</packaging>", own);
  const std::string ext = packaging && (*packaging == "war" || *packaging == "ear") ? *packaging : "jar";
  acc.target("jar", rel_dir,
             target("jar", "Java archive (Maven)", Platform::package, stack,
                    {CommandSpec("mvn", {"package"}).in_dir(rel_dir)}, {out(rel_dir, "target/*." + ext)}, {"java"}));
}

// The recognisers do not exclude one another, so a folder with both a gemspec and a `pom.xml` gets
// a target from each.
void dir_stacks(Acc& acc, const fs::path& folder, const std::string& rel_dir, size_t depth) {
  hugo(acc, folder, rel_dir, depth);
  ruby_gem(acc, folder, rel_dir, depth);
  jekyll(acc, folder, rel_dir, depth);
  // Holds `gradle` back from folders that an enclosing build's settings have claimed, which works
  // only if that build's folder was handled first. The other recognisers run there regardless.
  const bool claimed = std::any_of(acc.claimed.begin(), acc.claimed.end(),
                                   [&](const fs::path& c) { return fsx::inside(folder, c); });
  if (!claimed) gradle(acc, folder, rel_dir, depth);
  maven(acc, folder, rel_dir, depth);
  cmake(acc, folder, rel_dir, depth);
  dotnet(acc, folder, rel_dir, depth);
  deno(acc, folder, rel_dir, depth);
}

}  // namespace pl::detect::stacks::extra
