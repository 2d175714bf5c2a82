#pragma once
// A Makefile read as make reads it, as far as detection needs: its logical
// lines without comments, its variables, and its rules with their recipes.
// Nothing is run; a value make works out (a function, the shell) stays unknown.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace pl::detect::stacks::make {

struct Rule {
  std::vector<std::string> goals;          // as written, comments removed
  std::vector<std::string> prerequisites;  // as written, order-only ones included
  std::vector<std::string> recipe;         // its lines, without the tab and comments
};

struct Makefile {
  std::vector<std::string> lines;  // logical lines: "\" continuations joined, comments removed
  std::vector<std::pair<std::string, std::string>> variables;  // each name once, with its last value
  std::vector<Rule> rules;
};

// The text of a file an `include` line names (relative to the Makefile's
// folder, variables written out), or none when it cannot be read.
using IncludeReader = std::function<std::optional<std::string>(const std::string& name)>;

// Comments run from an unquoted "#" to the end of the line; in a recipe, as
// the shell reads it, only a "#" that starts a word begins one. Included
// files are read in place when `include` is given.
Makefile parse(std::string_view text, const IncludeReader& include = {});

// A rule for `goal` that starts in the first column: "goal:" or "goal::",
// never the assignment "goal := ...".
bool has_rule(const Makefile& m, std::string_view goal);

// The file ending in `ending` (or the folder of that name a path inside it
// names) that the goal's recipe writes, else the recipes of the rules it
// depends on, as a pattern below the Makefile's folder: variables holding
// paths are written out, the others match any name. None when no recipe
// names such a file inside the folder.
std::optional<std::string> goal_output(const Makefile& m, std::string_view goal, std::string_view ending);

}  // namespace pl::detect::stacks::make
