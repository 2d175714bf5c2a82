#pragma once
// One external program to run, without a shell: program, arguments, folder and
// extra variables, with its one-line display form and its JSON form.

#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "pl/json/record.hpp"

namespace pl::model {

struct CommandSpec {
  std::string program;
  std::vector<std::string> args;
  std::string cwd;  // relative to the caller's folder, or absolute; empty: that folder
  std::map<std::string, std::string> env;  // byte order of names

  CommandSpec() = default;
  CommandSpec(std::string program, std::vector<std::string> args)
      : program(std::move(program)), args(std::move(args)) {}

  // The same command with cwd replaced (never joined).
  [[nodiscard]] CommandSpec in_dir(std::string dir) const& {
    CommandSpec c = *this;
    c.cwd = std::move(dir);
    return c;
  }
  [[nodiscard]] CommandSpec in_dir(std::string dir) && {
    cwd = std::move(dir);
    return std::move(*this);
  }

  // The folder the command runs in: `base` joined with cwd (an absolute cwd
  // replaces it; an empty one is `base` itself).
  std::filesystem::path workdir(const std::filesystem::path& base) const;

  // git with "-c core.fsmonitor=false -c core.hooksPath=/dev/null" before args:
  // no file-system monitor and no hook of the repository runs.
  static CommandSpec git(std::vector<std::string> args);

  // "NAME=value ... program arg ...", each word quoted with quote(); cwd not shown.
  std::string display() const;

  bool operator==(const CommandSpec&) const = default;
};

// The commands run one after another, each display() joined with " && ".
std::string display_all(const std::vector<CommandSpec>& commands);

// The word unchanged when it is only ASCII letters, digits and "-_./:=@+,%";
// otherwise in single quotes, with each ' written as '\''.
std::string quote(std::string_view word);

}  // namespace pl::model

template <>
struct pl::json::Record<pl::model::CommandSpec> {
  using T = pl::model::CommandSpec;
  static constexpr std::string_view name = "CommandSpec";
  static constexpr auto fields = std::make_tuple(Field<&T::program>{"program", Need::Required},
                                                 Field<&T::args>{"args", Need::Default},
                                                 Field<&T::cwd>{"cwd", Need::Default},
                                                 Field<&T::env>{"env", Need::Default});
};
