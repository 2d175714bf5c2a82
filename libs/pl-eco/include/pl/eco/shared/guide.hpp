#pragma once
// The getting-started guide the maker's apps share: "guide.json" with the
// guide's state and its steps. A missing, damaged or newer file never breaks
// a reader; a damaged file is rewritten only when the guide starts again, and
// a file of a newer format never.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "pl/base/error.hpp"
#include "pl/json/record.hpp"
#include "pl/json/value.hpp"

namespace pl::eco::guide {

namespace fs = std::filesystem;

// What every operation answers.
struct Guide {
  std::string state;
  std::string agent;
  std::string audit;
  std::string demo;
  std::string package;
  bool exists = false;
  bool damaged = false;
  bool newer = false;
};

// The file's object (the fresh document when it is missing or damaged).
struct Raw {
  json::Object doc;
  bool exists = false;
  bool damaged = false;
};

struct Step {
  std::string id;
  std::string state;
};

// The folder the maker's apps share under the home folder (store::shared_dir_under):
// the connector's record lies beside the guide.
fs::path dir();
Raw raw(const fs::path& dir);
// Whether the file's `v` is an integer above 1 (written by a newer version).
bool newer_v(const fs::path& dir);
Guide read(const fs::path& dir);
// The document as one compact line through ".guide.{pid}.tmp" and a rename.
Status write(const fs::path& dir, const json::Object& document);
// Creates the file when it is missing; an existing one is only read.
Result<Guide> open(const fs::path& dir, bool skip, const std::optional<std::string>& sample);
// Starts the guide again; a damaged file is replaced, a newer one left alone.
Result<Guide> reopen(const fs::path& dir, const std::optional<std::string>& sample);
// Records a known step state and guide state; anything else is ignored.
Result<Guide> update(const fs::path& dir, const std::optional<Step>& step, const std::optional<std::string>& state);
// The ids of the connected agents from "connect.json".
std::vector<std::string> agents(const fs::path& dir);
// The `id` of a sample project's "project.json".
std::optional<std::string> sample_id(const fs::path& folder);

}  // namespace pl::eco::guide

template <>
struct pl::json::Record<pl::eco::guide::Guide> {
  using G = pl::eco::guide::Guide;
  static constexpr std::string_view name = "Guide";
  static constexpr auto fields = std::make_tuple(
      Field<&G::state>{"state", Need::Required}, Field<&G::agent>{"agent", Need::Required},
      Field<&G::audit>{"audit", Need::Required}, Field<&G::demo>{"demo", Need::Required},
      Field<&G::package>{"package", Need::Required}, Field<&G::exists>{"exists", Need::Required},
      Field<&G::damaged>{"damaged", Need::Required}, Field<&G::newer>{"newer", Need::Required});
};
