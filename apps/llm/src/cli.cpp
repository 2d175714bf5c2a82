// pl-llm's arguments and its failure line.
#include "pl/llm/cli.hpp"

#include "pl/base/text.hpp"

namespace pl::llm {

Args read_args(const std::vector<std::string>& args) {
  if (args.empty()) return {Args::Kind::stdin_request, {}};
  if (args[0] == "--version") return {Args::Kind::version, {}};
  if (args.size() == 1 && (args[0] == "--help" || args[0] == "-h")) return {Args::Kind::help, {}};
  if (args.size() == 2 && args[0] == "--input") return {Args::Kind::file_request, args[1]};
  return {Args::Kind::usage, {}};
}

std::string one_line(std::string_view message) {
  std::string line(message);
  for (char& c : line)
    if (c == '\r' || c == '\n') c = ' ';
  return std::string(text::trim_unicode(line)) + "\n";
}

}  // namespace pl::llm
