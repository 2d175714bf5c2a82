#pragma once
// pl-llm's command line without the model: what the arguments ask for and
// the one line a failure prints.

#include <string>
#include <string_view>
#include <vector>

namespace pl::llm {

inline constexpr std::string_view kUsage = "Usage: pl-llm [--input request.json] (or the request on stdin)";

struct Args {
  enum class Kind { stdin_request, file_request, version, help, usage } kind = Kind::usage;
  std::string path;  // for file_request
};
// The arguments after the program's name.
Args read_args(const std::vector<std::string>& args);
// The message as one line: each CR and LF a space, trimmed, one LF at the end.
std::string one_line(std::string_view message);

}  // namespace pl::llm
