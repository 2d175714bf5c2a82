// CMake, .NET and Deno projects, and the output-folder guesses that Deno and
// the custom builds share.
#include <algorithm>
#include <map>
#include <set>
#include <system_error>
#include <unordered_map>

#include <fmt/format.h>

#include "common.hpp"
#include "pl/base/fsx.hpp"
#include "pl/detect/detect.hpp"
#include "pl/detect/detection.hpp"
#include "pl/detect/stacks/extra.hpp"
#include "pl/detect/stacks/helpers.hpp"
#include "pl/store/names.hpp"
#include "pl/base/text.hpp"
#include "pl/json/document.hpp"

namespace pl::detect::stacks::extra {

namespace {

const std::string* string_at(const json::Value& v, std::string_view key) {
  const json::Value* found = v.find(key);
  return found ? found->as_string() : nullptr;
}

// An entry named by the project itself: a path that stays inside the folder.
bool stays_inside(std::string_view rel) {
  const fs::path p(rel);
  if (rel.empty() || p.is_absolute()) return false;
  return std::none_of(p.begin(), p.end(), [](const fs::path& part) { return part == ".."; });
}

// A Fresh app: its imports name the framework ("$fresh/" of Fresh 1,
// "jsr:@fresh/core" of Fresh 2), in the configuration or its import map.
bool uses_fresh(const fs::path& folder, const json::Value& config) {
  auto names_fresh = [](const json::Value* imports) {
    const json::Object* o = imports ? imports->as_object() : nullptr;
    if (!o) return false;
    for (const auto& [key, value] : *o) {
      const std::string* target = value.as_string();
      if (key == "$fresh/" || (target && target->starts_with("jsr:@fresh/core"))) return true;
    }
    return false;
  };
  if (names_fresh(config.find("imports"))) return true;
  const std::string* map = string_at(config, "importMap");
  if (!map || !stays_inside(*map)) return false;
  const auto imports = read_jsonc(folder / *map);
  return imports && names_fresh(imports->find("imports"));
}

}  // namespace

// CMake text without its comments: a "#[[", "#[=[", … opens a bracket
// comment that runs to its "]]", "]=]", …, any other "#" a comment to the
// line's end (also a bracket that never closes). One pass: every closer is
// listed once beforehand, by its number of "="s, so no opener scans for one.
std::string without_cmake_comments(std::string_view text) {
  std::unordered_map<size_t, std::vector<size_t>> closers;  // "="s -> where each "]=…=]" ends, in order
  for (size_t i = text.find(']'); i != std::string_view::npos;) {
    size_t k = i + 1;
    while (k < text.size() && text[k] == '=') ++k;
    if (k < text.size() && text[k] == ']') closers[k - i - 1].push_back(k + 1);
    i = text.find(']', k);
  }
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    if (text[i] != '#') {
      out += text[i++];
      continue;
    }
    if (i + 1 < text.size() && text[i + 1] == '[') {
      size_t k = i + 2;
      while (k < text.size() && text[k] == '=') ++k;
      if (k < text.size() && text[k] == '[') {
        const size_t level = k - i - 2;
        if (const auto list = closers.find(level); list != closers.end()) {
          // The first closer whose "]" comes after the opener's "[".
          const auto end = std::upper_bound(list->second.begin(), list->second.end(), k + level + 2);
          if (end != list->second.end()) {
            i = *end;
            continue;
          }
        }
      }
    }
    const size_t line_end = text.find('\n', i);  // the line break stays
    i = line_end == std::string_view::npos ? text.size() : line_end;
  }
  return out;
}

GuessedOutput guess_output(const fs::path& folder, std::string_view fallback) {
  for (const char* name : {"dist", "build", "out", "public"})
    if (is_dir(folder / name)) return {name, true};
  return {std::string(fallback), false};
}

Platform guess_platform(const fs::path& folder, std::string_view output, bool exists) {
  if (!exists) return Platform::package;
  return is_file(folder / output / "index.html") ? Platform::web : Platform::package;
}

void cmake(Acc& acc, const fs::path& folder, const std::string& rel_dir, size_t depth) {
  auto read_text = read(folder / "CMakeLists.txt");
  if (!read_text) return;
  // CMake reads no comment: neither a bracket comment nor a line one.
  const std::string text = without_cmake_comments(*read_text);
  const Stack stack = Stack::other_named("CMake");

  std::vector<std::string> programs;
  for (auto& name : capture_all(R"((?i)\badd_executable\s*\(\s*([A-Za-z0-9_.${}-]+))", text)) {
    // A variable is only known once CMake runs.
    if (name.find('$') != std::string::npos) continue;
    if (!programs.empty() && programs.back() == name) continue;
    programs.push_back(std::move(name));
  }

  // Without a project() call the file is one part of the build above it
  // (add_subdirectory): its programs land in the matching folder of that build.
  const bool own_project = capture(R"((?i)\b(project)\s*\()", text).has_value();
  if (!own_project && depth > 0) {
    ProposedTarget* above = nullptr;
    for (auto& p : acc.targets) {
      if (p.id != "cmake" || p.target.stack != stack) continue;
      auto below = fsx::strip_prefix(rel_dir, p.folder);
      if (!below || below->empty()) continue;
      if (!above || p.folder.size() > above->folder.size()) above = &p;
    }
    if (!above || programs.empty()) return;
    model::Target& t = above->target;
    if (t.platform == Platform::package) t.outputs.clear();  // only the fallback "build" was there
    t.platform = Platform::cli;
    const std::string sub = text::from_utf8_lossy(fsx::strip_prefix(rel_dir, above->folder)->generic_string());
    for (const auto& name : programs)
      t.outputs.push_back(out(above->folder, "build/" + glob_escape(sub) + "/" + glob_escape(name)));
    return;
  }

  acc.stack(stack);
  acc.name(depth, 3, capture(R"((?i)\bproject\s*\(\s*([A-Za-z0-9_.-]+))", text));
  std::vector<std::string> outputs;
  for (const auto& name : programs) outputs.push_back(out(rel_dir, "build/" + glob_escape(name)));
  const Platform platform = outputs.empty() ? Platform::package : Platform::cli;
  if (outputs.empty()) outputs.push_back(out(rel_dir, "build"));

  std::vector<CommandSpec> commands{
      CommandSpec("cmake", {"-S", ".", "-B", "build", "-DCMAKE_BUILD_TYPE=Release"}).in_dir(rel_dir),
      CommandSpec("cmake", {"--build", "build"}).in_dir(rel_dir)};
  acc.target("cmake", rel_dir, target("cmake", "CMake build", platform, stack, std::move(commands), std::move(outputs)));
}

namespace {

// What a .NET project file makes. A program says so (OutputType Exe or
// WinExe) or is built on an app SDK (Web, Worker); tests, fuzzing and
// benchmark harnesses are programs too, but never released.
enum class DotnetKind { program, web, library, harness };

DotnetKind dotnet_kind(std::string_view project) {
  for (const char* marker : {"Microsoft.NET.Test.Sdk", "SharpFuzz", "BenchmarkDotNet", "\"xunit", "\"NUnit", "\"MSTest"})
    if (project.find(marker) != std::string_view::npos) return DotnetKind::harness;
  if (capture(R"((?i)<IsTestProject>\s*(true)\s*</IsTestProject>)", project)) return DotnetKind::harness;
  // A Blazor WebAssembly app is a site on its own SDK.
  if (project.find("Microsoft.NET.Sdk.Web") != std::string_view::npos ||
      project.find("Microsoft.NET.Sdk.BlazorWebAssembly") != std::string_view::npos)
    return DotnetKind::web;
  if (capture(R"((?i)<OutputType\b[^>]*>\s*((?:Win)?Exe)\s*</OutputType\s*>)", project) ||
      project.find("Microsoft.NET.Sdk.Worker") != std::string_view::npos)
    return DotnetKind::program;
  return DotnetKind::library;
}

// What the project file `file` in `folder` makes; none when it is not there.
// One that does not read, or is cut short (its <Project> never closes), is
// noted and taken as a program unless what is there says otherwise.
std::optional<DotnetKind> project_kind(Acc& acc, const fs::path& folder, const std::string& rel, const std::string& file) {
  auto text = read_noted(acc, folder, rel, file, "Portlark cannot tell whether it is a program and publishes it as one");
  if (!text) {
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(folder / file, ec))) return std::nullopt;
    return DotnetKind::program;
  }
  const DotnetKind kind = dotnet_kind(*text);
  // The root's own closing tag: "</ProjectReference>" closes no <Project>.
  if (capture(R"((</Project\s*>))", *text)) return kind;
  acc.note(fmt::format("{} is cut short (its <Project> never closes), so dotnet cannot build it as it stands.",
                       shown_in(rel, file)));
  return kind == DotnetKind::library ? DotnetKind::program : kind;
}

// The project files a solution lists (.sln lines or .slnx elements), with "/"
// between folders; none when it cannot be read or lists none.
std::vector<std::string> solution_projects(Acc& acc, const fs::path& folder, const std::string& rel,
                                           const std::string& file) {
  auto text = read_noted(acc, folder, rel, file, "the projects it lists are not known and it is published whole");
  if (!text) return {};
  std::vector<std::string> out = capture_all(R"re(Project\("[^"]*"\)\s*=\s*"[^"]*"\s*,\s*"([^"]+\.[cfv][sb]proj)")re", *text);
  for (auto& p : capture_all(R"re(<Project\s+Path\s*=\s*"([^"]+\.[cfv][sb]proj)")re", *text)) out.push_back(std::move(p));
  for (auto& p : out) std::replace(p.begin(), p.end(), '\\', '/');
  // Each once, and no more than any solution holds: each is read.
  constexpr size_t kMostProjects = 1024;
  std::vector<std::string> once;
  for (auto& p : out)
    if (once.size() < kMostProjects && std::find(once.begin(), once.end(), p) == once.end()) once.push_back(std::move(p));
  return once;
}

}  // namespace

namespace {

// Whether a project file a solution lists lies inside the solution's folder.
bool listed_inside(std::string_view path) {
  const fs::path p(path);
  return !path.empty() && !p.is_absolute() &&
         std::none_of(p.begin(), p.end(), [](const fs::path& part) { return part == ".."; });
}

// A project file's place, so a solution and the walk name it alike.
fs::path project_key(const fs::path& path) { return fsx::lexical(fsx::canonical_or_self(path)); }

}  // namespace

void dotnet(Acc& acc, const fs::path& folder, const std::string& rel_dir, size_t depth) {
  std::vector<std::string> projects, solutions;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    const fs::path name = it->path().filename();
    const std::string ext = text::from_utf8_lossy(name.extension().native());
    if (ext == ".csproj" || ext == ".fsproj" || ext == ".vbproj")
      projects.push_back(text::from_utf8_lossy(name.native()));
    else if (ext == ".sln" || ext == ".slnx")
      solutions.push_back(text::from_utf8_lossy(name.native()));
  }
  if (ec) return;  // an unreadable listing gives none
  if (projects.empty() && solutions.empty()) return;
  std::sort(projects.begin(), projects.end());
  std::sort(solutions.begin(), solutions.end());
  const Stack stack = Stack::other_named(".NET");
  acc.stack(stack);
  // Projects a solution above already publishes are its programs, not products of their own.
  std::erase_if(projects, [&](const std::string& p) { return acc.dotnet_projects.contains(project_key(folder / p)); });
  if (projects.empty() && solutions.empty()) return;

  // Only programs are published: libraries and harnesses are parts of them.
  std::vector<std::string> programs;
  bool web = false;
  for (const auto& project : projects) {
    const DotnetKind kind = project_kind(acc, folder, rel_dir, project).value_or(DotnetKind::program);
    if (kind != DotnetKind::program && kind != DotnetKind::web) continue;
    if (programs.empty()) web = kind == DotnetKind::web;
    programs.push_back(project);
  }
  if (projects.empty()) {
    // The programs each solution lists, read once however many list them.
    // A program in a folder the walk passes over (tests, samples, docs) is
    // no part of the product, as there.
    struct Program {
      std::string path;
      bool web;
    };
    // Keyed by the project's place, as solutions may spell one path two ways
    // ("Lark\\Lark.csproj", ".\\Lark\\Lark.csproj"); each keeps its own spelling.
    std::map<fs::path, std::optional<Program>> read_once;
    auto program_of = [&](const std::string& path) -> std::optional<Program> {
      const fs::path file = folder / path;
      const fs::path key = project_key(file);
      if (auto known = read_once.find(key); known != read_once.end()) {
        std::optional<Program> same = known->second;
        if (same) same->path = path;
        return same;
      }
      std::optional<Program> program;
      const fs::path where = fs::path(path).parent_path();
      const bool passed_over = std::any_of(where.begin(), where.end(), [](const fs::path& part) {
        return part != "." && walk_skips(text::from_utf8_lossy(part.native()));
      });
      if (listed_inside(path) && !passed_over && !acc.dotnet_projects.contains(key)) {
        const std::string shown = where.generic_string();
        // Listed, but not in this folder: nothing to publish.
        const auto kind = project_kind(acc, file.parent_path(), rel_dir.empty() ? shown : rel_dir + "/" + shown,
                                       text::from_utf8_lossy(file.filename().native()));
        if (kind == DotnetKind::program || kind == DotnetKind::web) program = Program{path, kind == DotnetKind::web};
      }
      read_once.emplace(key, program);
      return program;
    };
    // The solution listing the most programs names the product (the first
    // by name of equals); the programs only another one lists are its too,
    // so a folder of a main solution and a smaller one stays one product.
    std::optional<size_t> chosen;
    std::vector<std::vector<Program>> listed_by(solutions.size());
    for (size_t s = 0; s < solutions.size(); ++s) {
      const std::vector<std::string> listed = solution_projects(acc, folder, rel_dir, solutions[s]);
      for (const auto& path : listed)
        if (auto program = program_of(path)) listed_by[s].push_back(std::move(*program));
      if (!listed.empty() && (!chosen || listed_by[s].size() > listed_by[*chosen].size())) chosen = s;
    }
    if (chosen) {
      // The chosen solution's programs first, then those only the others list.
      std::vector<Program> listed_programs = listed_by[*chosen];
      std::set<fs::path> taken;
      for (const Program& program : listed_programs) taken.insert(project_key(folder / program.path));
      for (size_t s = 0; s < solutions.size(); ++s)
        if (s != *chosen)
          for (const Program& program : listed_by[s])
            if (taken.insert(project_key(folder / program.path)).second) listed_programs.push_back(program);
      const std::string name = text::from_utf8_lossy(fs::path(solutions[*chosen]).stem().native());
      // A single program is left to its own folder, which the walk reaches.
      if (listed_programs.size() < 2) {
        acc.name(depth, 3, name);
        return;
      }
      // Each program published from the solution's folder, so the product
      // is the solution's however its projects are laid out.
      acc.name(depth, 2, name);
      for (const Program& program : listed_programs) {
        acc.dotnet_projects.insert(project_key(folder / program.path));
        const fs::path file(program.path);
        const std::string stem = text::from_utf8_lossy(file.stem().native());
        const std::string place = file.parent_path().generic_string();
        const std::string id = "dotnet-" + store::slug(stem);
        acc.target(id, rel_dir,
                   target(id, fmt::format(".NET app ({})", stem), program.web ? Platform::api : Platform::cli, stack,
                          {CommandSpec("dotnet", {"publish", program.path, "-c", "Release"}).in_dir(rel_dir)},
                          {out(rel_dir, (place.empty() ? std::string() : glob_escape(place) + "/") +
                                            "bin/Release/**/publish")}));
      }
      return;
    }
  }
  if (!projects.empty() && programs.empty()) return;

  const std::string& chosen = programs.empty() ? solutions.front() : programs.front();
  // With one program its own file is enough; with several the solution ties them together.
  std::optional<std::string> argument;
  if (programs.size() == 1)
    argument = projects.size() == 1 && solutions.empty() ? std::nullopt : std::optional(programs.front());
  else if (!solutions.empty())
    argument = solutions.front();
  else
    argument = programs.front();
  const bool solution = argument && std::find(solutions.begin(), solutions.end(), *argument) != solutions.end();

  acc.name(depth, 3, text::from_utf8_lossy(fs::path(chosen).stem().native()));
  std::vector<std::string> args{"publish"};
  if (argument) args.push_back(*argument);
  args.insert(args.end(), {"-c", "Release"});
  acc.target("dotnet", rel_dir,
             target("dotnet", ".NET app", web ? Platform::api : Platform::cli, stack,
                    {CommandSpec("dotnet", std::move(args)).in_dir(rel_dir)},
                    {out(rel_dir, solution ? "**/bin/Release/**/publish" : "bin/Release/**/publish")}));
}

void deno(Acc& acc, const fs::path& folder, const std::string& rel_dir, size_t depth) {
  std::string file;
  std::optional<json::Value> config;
  std::vector<std::pair<std::string, std::string>> unread;  // a file there that does not read, and why
  for (const char* name : {"deno.json", "deno.jsonc"}) {
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(folder / name, ec))) continue;
    auto text = fsx::read_project_text(folder / name, kProjectFileLimit);
    auto parsed = text ? json::parse_value(strip_json_comments(*text)) : Result<json::Value>(std::unexpected(text.error()));
    if (parsed) {
      config = std::move(*parsed);
      file = name;
      break;
    }
    unread.emplace_back(name, parsed.error().display());
  }
  for (const auto& [name, why] : unread)
    acc.note(fmt::format("{} could not be read ({}), so {}.", shown_in(rel_dir, name), why,
                         config ? fmt::format("{} is read in its place", file) : std::string("the Deno project in it is left out")));
  if (!config) return;
  const Stack stack = Stack::other_named("Deno");
  acc.stack(stack);

  std::optional<std::string> name;
  if (const std::string* full = string_at(*config, "name")) {
    const size_t slash = full->rfind('/');
    name = slash == std::string::npos ? *full : full->substr(slash + 1);
    if (name->empty()) name.reset();
  }
  acc.name(depth, 3, name);
  if (const std::string* version = string_at(*config, "version"))
    acc.version(rel_dir, file, VersionFormat::package_json, *version);

  if (uses_fresh(folder, *config)) {
    // A server app: its build writes the assets it serves into _fresh/.
    if (!config->at_path({"tasks", "build"})) {
      acc.note(fmt::format("{} is a Fresh app without a build task; add \"build\" to the tasks of {} to build it.",
                           rel_dir.empty() ? std::string("This folder") : rel_dir, file));
      return;
    }
    acc.target("deno", rel_dir,
               target("deno", "Fresh app (runs a server)", Platform::api, stack,
                      {CommandSpec("deno", {"task", "build"}).in_dir(rel_dir)}, {out(rel_dir, "_fresh")}));
    return;
  }

  if (config->at_path({"tasks", "build"})) {
    const GuessedOutput output = guess_output(folder, "dist");
    acc.target("deno", rel_dir,
               target("deno", "Deno build", guess_platform(folder, output.folder, output.exists), stack,
                      {CommandSpec("deno", {"task", "build"}).in_dir(rel_dir)}, {out(rel_dir, output.folder)}));
    return;
  }

  // A library, exporting several modules by name or set up for publishing,
  // is imported by others, not compiled into a program.
  if (const json::Value* exports = config->find("exports"); (exports && exports->as_object()) || config->find("publish"))
    return;

  std::vector<std::string> entries;
  if (const std::string* exports = string_at(*config, "exports")) {
    std::string_view e = *exports;
    while (e.starts_with("./")) e.remove_prefix(2);
    // Only a file of this project is compiled, never one the configuration
    // points at elsewhere on the machine.
    if (stays_inside(e)) entries.emplace_back(e);
  }
  entries.insert(entries.end(), {"main.ts", "main.js", "mod.ts", "mod.js", "src/main.ts"});
  auto entry = std::find_if(entries.begin(), entries.end(), [&](const std::string& e) { return is_file(folder / e); });
  if (entry == entries.end()) return;

  const std::string output = "build/" + store::sanitize(name ? *name : folder_name(folder));
  acc.target("deno", rel_dir,
             target("deno", "Deno executable", Platform::cli, stack,
                    {CommandSpec("deno", {"compile", "-o", output, *entry}).in_dir(rel_dir)},
                    {out(rel_dir, glob_escape(output))}));
}

}  // namespace pl::detect::stacks::extra
