#pragma once
// The command line as data: a command is its name, description, arguments,
// the rules that tie arguments together, and its subcommands. The parser and
// the help both read this one definition.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pl::cli {

enum class Kind {
  text,       // one word, valid UTF-8, kept as typed
  path,       // one word, any bytes
  flag,       // no value
  u64,        // decimal digits, 0 ..= 2^64-1
  usize,      // decimal digits within the machine word
  bump,       // one of the BumpArg words
  text_list,  // repeatable option (or a positional taking every further word)
};

struct Arg {
  std::string id;
  bool positional = false;
  Kind kind = Kind::text;
  bool required = false;
  std::string value_name;  // empty: the id in upper case
  std::string help;
  std::optional<uint64_t> default_number;
  bool hidden = false;
  // A value such as -1 may follow the option as its own word (a number a
  // resolver reads as text); other values that begin with "-" still need "=".
  bool negative_numbers = false;

  // The option's long name without dashes: the id with '_' written as '-'.
  std::string long_name() const;
  std::string shown_value_name() const;

  Arg& req() { required = true; return *this; }
  Arg& named(std::string v) { value_name = std::move(v); return *this; }
  Arg& defaults_to(uint64_t v) { default_number = v; return *this; }
  Arg& hide() { hidden = true; return *this; }
  Arg& allows_negative_numbers() { negative_numbers = true; return *this; }
};

// Builders used by the tree; every argument starts optional.
Arg positional(std::string id, Kind kind, std::string help = {});
Arg option(std::string id, Kind kind, std::string help = {});
Arg flag(std::string id, std::string help = {});

struct Rule {
  enum class Type {
    excludes,         // a and b may not both be given
    needs,            // a given requires b given
    required_unless,  // a is required unless b is given
  };
  Type type;
  std::string a;
  std::string b;
};

enum class SubMode {
  none,
  required,            // a subcommand must follow; the bare command shows its help (exit 2)
  optional_exclusive,  // a subcommand name counts only before the command's own first argument
  optional_after_own,  // own options may precede the subcommand; no positional may
};

struct Command {
  std::string name;
  std::string description;
  std::vector<Arg> args;
  std::vector<Rule> rules;
  SubMode sub_mode = SubMode::none;
  std::vector<Command> subcommands;
  // Root only.
  std::string version;
  std::string closing;

  const Arg* find_option(std::string_view long_name) const;
  const Command* find_subcommand(std::string_view name) const;
};

// The whole `portlark` tree, built once.
const Command& portlark_command();

}  // namespace pl::cli
