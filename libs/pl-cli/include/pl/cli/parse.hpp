#pragma once
// Parsing a command line against the tree. The result is plain data: the
// command path and, for each level of it, the values by argument id. Later
// command handlers read it; they never need the parser itself.

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "pl/cli/tree.hpp"

namespace pl::cli {

// The words of `release --bump`, in help order.
enum class BumpArg { auto_, major, minor, patch, beta, alpha };
std::optional<BumpArg> bump_from_word(std::string_view word);
std::string_view bump_word(BumpArg b);
inline constexpr std::string_view kBumpWords[] = {"auto", "major", "minor", "patch", "beta", "alpha"};

// Raised by the readers below only when tree and handler disagree (the
// parser has refused such a line first); the dispatcher reports it as a
// usage error.
struct ReaderError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The values of one command level, by argument id. Numbers with a default
// are always present.
struct ArgValues {
  std::map<std::string, std::string, std::less<>> single;  // text, path, number, bump: as typed
  std::map<std::string, std::vector<std::string>, std::less<>> lists;
  std::set<std::string, std::less<>> flags;  // the flags that were given

  bool flag(std::string_view id) const { return flags.contains(id); }
  bool has(std::string_view id) const { return single.contains(id); }
  std::optional<std::string> get(std::string_view id) const;
  // A required value; ReaderError "the following required argument was not provided: id".
  const std::string& text(std::string_view id) const;
  std::vector<std::string> list(std::string_view id) const;
  std::optional<uint64_t> number(std::string_view id) const;
  std::optional<BumpArg> bump(std::string_view id) const;

  bool operator==(const ArgValues&) const = default;
};

struct Invocation {
  // {"build"}, {"target", "add"}: the top-level command first.
  std::vector<std::string> path;
  // One entry per element of path; the parent's own values stay in its entry
  // (`agents --json connect x`).
  std::vector<ArgValues> levels;

  const std::string& command() const { return path.front(); }
  // The values of the chosen (deepest) command.
  const ArgValues& args() const { return levels.back(); }
  // "target add"
  std::string joined() const;

  bool operator==(const Invocation&) const = default;
};

// The process ends with these texts and status: help, version, usage errors.
struct Exit {
  int code = 0;
  std::string out;
  std::string err;
};

using Outcome = std::variant<Invocation, Exit>;

// words: the arguments after the program's path.
Outcome parse(const Command& root, std::span<const std::string> words);
Outcome parse(std::span<const std::string> words);  // the portlark tree
Outcome parse(int argc, char** argv);

}  // namespace pl::cli
