#pragma once
// JavaScript package managers: how a project is installed and how its
// scripts and tools are run.

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pl/json/value.hpp"
#include "pl/model/command.hpp"

namespace pl::detect::stacks {

namespace fs = std::filesystem;

class Pm {
 public:
  enum Kind : uint8_t { npm, pnpm, yarn, bun };
  static constexpr std::array<std::string_view, 4> names = {"npm", "pnpm", "yarn", "bun"};

  constexpr Pm(Kind kind = npm) : kind_(kind) {}  // NOLINT: implicit, so `Pm pm = Pm::yarn;`
  static std::optional<Pm> from_name(std::string_view word);

  Kind kind() const { return kind_; }
  // The word, which is also the program.
  std::string_view word() const { return names[kind_]; }

  // `{pm} run {script}`; npm puts "--" before further arguments.
  model::CommandSpec run(std::string_view script, std::vector<std::string> args = {}) const;
  // npx, `pnpm exec`, yarn or bunx with the tool and its arguments.
  model::CommandSpec exec(std::string_view tool, std::vector<std::string> args = {}) const;

  friend bool operator==(Pm, Pm) = default;

 private:
  Kind kind_;
};

struct JsInstall {
  Pm manager;
  std::vector<model::CommandSpec> commands;  // none or one; cwd relative to root
  // Said when another manager's lock file lies beside the one used.
  std::optional<std::string> note;
};

// The manager of the package in `folder` (at or below `root`) from the
// nearest lock file up to root, else the manifest's "packageManager"; the
// install command when the manifest has dependencies. Where that folder holds
// the lock file of the manager "packageManager" names (the package's, else
// that folder's package.json), that manager wins over the fixed order of lock
// files, and the note names the other manager's lock file it passes over.
JsInstall js_install(const fs::path& root, const fs::path& folder, const json::Value& manifest);

struct Acc;
// The same for a recogniser: the note goes into the detection.
JsInstall js_install(Acc& acc, const fs::path& folder, const json::Value& manifest);

}  // namespace pl::detect::stacks
