#pragma once
// `portlark ci`: the GitHub Actions workflow that builds a product's Windows
// and Linux files (init), the files of its run taken into the packages folder
// (files), and what was taken last (status). The decisions belong to
// flow::ci; this module reads the options and writes the answers.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "pl/base/error.hpp"
#include "pl/cli/parse.hpp"
#include "pl/runner/run.hpp"

namespace pl {
class Context;
}

namespace pl::cli::ci_cmd {

struct Init {
  std::string product;
  std::optional<std::string> only;
  bool replace = false;
  bool print = false;
  bool json = false;
};
struct Files {
  std::string product;
  std::optional<uint64_t> run;
  bool json = false;
};
struct Status {
  std::string product;
  bool json = false;
};
using CiCmd = std::variant<Init, Files, Status>;

// The subcommand's parsed values; a missing subcommand or required value
// throws the parser's ReaderError.
CiCmd read(std::string_view subcommand, const ArgValues& values);

// The exit status (0, or 1 for a refused workflow or a collection that did
// not succeed); library errors come back unchanged.
Result<int> run(Context& ctx, const CiCmd& cmd);

// The --only words: split at commas, trimmed, lower-cased, empty ones
// dropped. None without --only.
std::optional<std::vector<std::string>> only_list(const std::optional<std::string>& only);

// One line of the followed collection job, as every followed job shows it.
void live(const runner::LogLine& line);

}  // namespace pl::cli::ci_cmd
