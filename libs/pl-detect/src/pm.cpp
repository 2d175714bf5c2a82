// JavaScript package managers: run, exec and the install command.
#include <array>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "pl/detect/stacks/acc.hpp"
#include "pl/detect/stacks/helpers.hpp"
#include "pl/detect/stacks/pm.hpp"
#include "pl/base/fsx.hpp"
#include "pl/base/text.hpp"

namespace pl::detect::stacks {

namespace {

// Searched in this order in each folder from the package up to root.
constexpr std::array<std::pair<std::string_view, Pm::Kind>, 5> kLockFiles = {{
    {"bun.lockb", Pm::bun},
    {"bun.lock", Pm::bun},
    {"pnpm-lock.yaml", Pm::pnpm},
    {"yarn.lock", Pm::yarn},
    {"package-lock.json", Pm::npm},
}};

// The yarn test reads no more than this of yarn.lock.
constexpr uint64_t kYarnLockPrefix = 65'536;

struct Lock {
  Pm manager;
  fs::path folder;
  std::optional<std::string> note;
};

// Absolute before lexical: a relative root such as "../proj" must keep its "..".
fs::path normal(const fs::path& p) {
  std::error_code ec;
  fs::path abs = fs::absolute(p, ec);
  return fsx::lexical(ec ? p : abs);
}

// The manager "packageManager" names ("yarn@4.1.0"), and the text.
std::optional<std::pair<Pm, std::string>> named_manager(const json::Value& manifest) {
  const json::Value* v = manifest.find("packageManager");
  const std::string* s = v ? v->as_string() : nullptr;
  if (!s) return std::nullopt;
  for (Pm pm : {Pm::pnpm, Pm::yarn, Pm::bun, Pm::npm})
    if (s->starts_with(pm.word())) return std::pair{pm, *s};
  return std::nullopt;
}

std::optional<Lock> find_lock(const fs::path& top, const fs::path& folder, const json::Value& manifest) {
  fs::path dir = normal(folder);
  while (fsx::inside(dir, top)) {
    std::vector<std::pair<std::string_view, Pm>> here;
    for (const auto& [file, kind] : kLockFiles) {
      std::error_code ec;
      if (fs::is_regular_file(dir / file, ec)) here.emplace_back(file, Pm(kind));
    }
    if (!here.empty()) {
      // The manager the package asks for, when its own lock file is here
      // too: another manager's beside it is left from before a switch.
      auto named = named_manager(manifest);
      if (!named)
        if (auto pkg = read_json(dir / "package.json")) named = named_manager(*pkg);
      if (named && named->first != here.front().second) {
        auto own = std::find_if(here.begin(), here.end(), [&](const auto& l) { return l.second == named->first; });
        if (own != here.end()) {
          auto rel = fsx::strip_prefix(dir, top);
          const std::string in = rel ? text::from_utf8_lossy(rel->generic_string()) : std::string();
          std::string others;
          for (auto l = here.begin(); l != own; ++l)
            if (l->second != named->first)
              others += (others.empty() ? "" : " and ") + shown_in(in, l->first);
          return Lock{named->first, dir,
                      fmt::format("The install uses {0}, as \"packageManager\" asks ({1}) and {2} is there; {3}, "
                                  "another package manager's lock file, is passed over (remove it if it is left from "
                                  "before a switch).",
                                  named->first.word(), named->second, shown_in(in, own->first), others)};
        }
      }
      return Lock{here.front().second, dir, std::nullopt};
    }
    fs::path parent = dir.parent_path();
    if (fsx::same_components(dir, top) || parent == dir) break;
    dir = std::move(parent);
  }
  return std::nullopt;
}

bool has_any(const json::Value& manifest) {
  for (std::string_view key : {"dependencies", "devDependencies", "optionalDependencies"}) {
    const json::Value* v = manifest.find(key);
    const json::Object* o = v ? v->as_object() : nullptr;
    if (o && !o->empty()) return true;
  }
  return false;
}

}  // namespace

std::optional<Pm> Pm::from_name(std::string_view word) {
  for (size_t i = 0; i < names.size(); ++i)
    if (names[i] == word) return Pm(static_cast<Kind>(i));
  return std::nullopt;
}

model::CommandSpec Pm::run(std::string_view script, std::vector<std::string> args) const {
  std::vector<std::string> all = {"run", std::string(script)};
  if (kind_ == npm && !args.empty()) all.emplace_back("--");
  all.insert(all.end(), std::make_move_iterator(args.begin()), std::make_move_iterator(args.end()));
  return model::CommandSpec(std::string(word()), std::move(all));
}

model::CommandSpec Pm::exec(std::string_view tool, std::vector<std::string> args) const {
  std::string program;
  std::vector<std::string> all;
  switch (kind_) {
    case npm: program = "npx"; break;
    case pnpm:
      program = "pnpm";
      all.emplace_back("exec");
      break;
    case yarn: program = "yarn"; break;
    case bun: program = "bunx"; break;
  }
  all.emplace_back(tool);
  all.insert(all.end(), std::make_move_iterator(args.begin()), std::make_move_iterator(args.end()));
  return model::CommandSpec(std::move(program), std::move(all));
}

JsInstall js_install(const fs::path& root, const fs::path& folder, const json::Value& manifest) {
  auto lock = find_lock(normal(root), folder, manifest);
  Pm manager = Pm::npm;
  fs::path install_folder = folder;
  if (lock) {
    manager = lock->manager;
    install_folder = lock->folder;
  } else if (auto named = named_manager(manifest)) {
    manager = named->first;
  }
  std::optional<std::string> note = lock ? lock->note : std::nullopt;
  if (!has_any(manifest)) return {manager, {}, std::move(note)};

  std::vector<std::string> args;
  if (!lock) {
    args = {"install"};
  } else {
    switch (manager.kind()) {
      case Pm::npm: args = {"ci"}; break;
      case Pm::pnpm:
      case Pm::bun: args = {"install", "--frozen-lockfile"}; break;
      case Pm::yarn: {
        // Yarn 2 and later write "__metadata" near the top and refuse --frozen-lockfile.
        auto head = fsx::read_project_prefix(install_folder / "yarn.lock", kYarnLockPrefix);
        bool berry = head && head->find("__metadata") != std::string::npos;
        args = {"install", berry ? "--immutable" : "--frozen-lockfile"};
        break;
      }
    }
  }
  auto rel = fsx::strip_prefix(normal(install_folder), normal(root));
  std::string cwd = rel ? rel->string() : std::string();
  return {manager, {model::CommandSpec(std::string(manager.word()), std::move(args)).in_dir(std::move(cwd))},
          std::move(note)};
}

JsInstall js_install(Acc& acc, const fs::path& folder, const json::Value& manifest) {
  JsInstall install = js_install(acc.root, folder, manifest);
  if (install.note) acc.note(*install.note);
  return install;
}

}  // namespace pl::detect::stacks
