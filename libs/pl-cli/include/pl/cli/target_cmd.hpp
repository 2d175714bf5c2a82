#pragma once
// `portlark target`: listing a product's build targets and changing them at
// the terminal, and the one-line text forms of a target other commands use.
// Every check and change belongs to flow::targets; this module reads the
// options into its arguments and writes what changed.

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "pl/cli/parse.hpp"
#include "pl/base/error.hpp"
#include "pl/model/host.hpp"
#include "pl/model/platform.hpp"
#include "pl/model/product.hpp"
#include "pl/model/target.hpp"

namespace pl {
class Context;
}

namespace pl::cli::target_cmd {

struct Add {
  std::string product;
  std::string run;
  std::vector<std::string> output;
  std::optional<std::string> name;
  std::optional<std::string> folder;
  std::optional<std::string> platform;
  bool json = false;
};
struct Edit {
  std::string product;
  std::string target;
  std::optional<std::string> run;
  std::optional<std::vector<std::string>> output;  // none: --output was not given
  std::optional<std::string> name;
  std::optional<std::string> folder;
  std::optional<std::string> platform;
  bool enable = false;
  bool disable = false;
  bool json = false;
};
struct On {
  std::string product;
  std::string target;
};
struct Off {
  std::string product;
  std::string target;
};
struct Remove {
  std::string product;
  std::string target;
};
using TargetCmd = std::variant<Add, Edit, On, Off, Remove>;

// The subcommand's parsed values; a missing required value throws the
// parser's ReaderError, an unknown subcommand too.
TargetCmd read(std::string_view subcommand, const ArgValues& values);

// The platform a word names, none without a word; an unknown word is refused.
Result<std::optional<model::Platform>> platform_of(const std::optional<std::string>& word);

// The product's targets, a line each (or the advice when it has none); with
// json {"product", "targets"}.
Result<int> list(const Context& ctx, std::string_view product, bool json);
Result<int> run(const Context& ctx, const TargetCmd& cmd);
// Switches a target on or off: "{name} is on." and, when a partner build
// went off, the sentence naming it.
Result<int> switch_(const Context& ctx, std::string_view product, std::string_view target, bool on);
// "{verb} target {line}", "  Makes: ..." with outputs, "Build it: ..." (with
// the product's id); with json {"target"}.
Result<int> say(std::string_view verb, const model::Product& product, const model::Target& target, bool json);

// The build commands as shell-style lines joined by " && ", each with
// " (in {folder}/)" when it runs in a sub-folder; "no commands" without any.
std::string commands_text(const model::Target& target);
// "" when switched on; ", off", or ", off (needs a Mac)" when `host` cannot build it.
std::string switch_text(const model::Target& target, model::Host host);
// "{id}: {title}", the switch text on this machine, two spaces, the commands text.
std::string target_line(const model::Target& target);

}  // namespace pl::cli::target_cmd
