#pragma once
// Temporary stand-in until the command record lands with the JSON facility.
#include <map>
#include <string>
#include <vector>

namespace pl::model {
struct CommandSpec {
  std::string program;
  std::vector<std::string> args;
  std::string cwd;
  std::map<std::string, std::string> env;
  friend bool operator==(const CommandSpec&, const CommandSpec&) = default;
};
}  // namespace pl::model
