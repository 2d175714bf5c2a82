#pragma once
// Short runs of the agent code's own programs (the opener, an agent's
// command-line program): one program in a folder to its end under a total
// limit, everything it printed kept and nothing written to a job log.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "pl/base/error.hpp"
#include "pl/json/record.hpp"

namespace pl::agents::exec {

namespace fs = std::filesystem;

struct ProgramOutput {
  std::string stdout;  // every line, each followed by a line feed
  std::string stderr;
  std::optional<int32_t> code;  // absent when a signal ended the program
};

// Runs program with args in folder (no shell, empty closed input, no silence
// limit). A non-zero exit is an answer; failing to start, a missing folder
// and running past the limit ("{} took too long to answer.") are sentences.
Checked<ProgramOutput> exec_within(std::chrono::milliseconds limit, const std::string& program,
                                   const std::vector<std::string>& args, const fs::path& folder);

}  // namespace pl::agents::exec

namespace pl::agents {
using exec::exec_within;
using exec::ProgramOutput;
}  // namespace pl::agents

template <>
struct pl::json::Record<pl::agents::exec::ProgramOutput> {
  using T = pl::agents::exec::ProgramOutput;
  static constexpr std::string_view name = "ProgramOutput";
  static constexpr auto fields =
      std::make_tuple(Field<&T::stdout>{"stdout", Need::Default}, Field<&T::stderr>{"stderr", Need::Default},
                      Field<&T::code>{"code", Need::Optional, Emit::NullIfAbsent});
};
