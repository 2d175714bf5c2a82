#include "pl/cli/dispatch.hpp"

#include <cstdio>
#include <fmt/format.h>
#include <map>
#include <string>

namespace pl::cli {

namespace {
// Filled by static registrars before main runs, only read afterwards.
std::map<std::string, Handler, std::less<>>& handlers() {
  static auto* m = new std::map<std::string, Handler, std::less<>>();
  return *m;
}
}  // namespace

void register_handler(std::string_view command, Handler handler) {
  handlers().insert_or_assign(std::string(command), handler);
}

int dispatch(const Invocation& invocation) {
  const auto& table = handlers();
  auto it = table.find(invocation.joined());
  if (it == table.end()) it = table.find(invocation.command());
  if (it == table.end()) {
    fmt::print(stderr, "`portlark {}` is not available in this build yet.\n", invocation.command());
    return 1;
  }
  try {
    return it->second(invocation);
  } catch (const ReaderError& e) {
    // The tree and the handler disagree about an argument: report it like the parser would.
    fmt::print(stderr, "error: {}\n", e.what());
    return 2;
  }
}

}  // namespace pl::cli
