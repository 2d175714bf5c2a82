#include "pl/cli/dispatch.hpp"

#include <array>
#include <cstdio>
#include <fmt/format.h>
#include <map>
#include <string>
#include <variant>

#include "handlers.hpp"

namespace pl::cli {

namespace {

const AnyHandler* find(const HandlerTable& table, const Invocation& invocation) {
  auto it = table.find(invocation.joined());
  if (it == table.end()) it = table.find(invocation.command());
  if (it == table.end()) {
    fmt::print(stderr, "`portlark {}` is not available in this build yet.\n", invocation.command());
    return nullptr;
  }
  return &it->second;
}

}  // namespace

const HandlerTable& handlers() {
  static const HandlerTable table{
#define PL_CLI_COMMAND(name, path) {path, ContextHandler{&name##_command}},
#define PL_CLI_PLAIN(name, path) {path, Handler{&name##_command}},
#include "commands.def"
#undef PL_CLI_COMMAND
#undef PL_CLI_PLAIN
  };
  return table;
}

Result<int> dispatch(Context& ctx, const Invocation& invocation) {
  const AnyHandler* handler = find(handlers(), invocation);
  if (handler == nullptr) return 1;
  try {
    if (const auto* plain = std::get_if<Handler>(handler)) return (*plain)(invocation);
    return std::get<ContextHandler>(*handler)(ctx, invocation);
  } catch (const ReaderError& e) {
    // The tree and the handler disagree about an argument: report it like the parser would.
    fmt::print(stderr, "error: {}\n", e.what());
    return 2;
  }
}

int dispatch(const Invocation& invocation) { return dispatch(handlers(), invocation); }

int dispatch(const HandlerTable& table, const Invocation& invocation) {
  const AnyHandler* handler = find(table, invocation);
  if (handler == nullptr) return 1;
  const auto* plain = std::get_if<Handler>(handler);
  if (plain == nullptr) {
    fmt::print(stderr, "`portlark {}` needs the Portlark library.\n", invocation.command());
    return 1;
  }
  try {
    return (*plain)(invocation);
  } catch (const ReaderError& e) {
    fmt::print(stderr, "error: {}\n", e.what());
    return 2;
  }
}

bool json_failure(const Invocation& invocation) {
  static constexpr std::array<std::string_view, 16> kCommands = {
      "add",     "build",   "ci",     "cancel", "relink", "package", "setup",    "release",
      "publish", "approve", "reject", "again",  "wait",   "releases", "rollback", "tag-prefix"};
  if (std::find(kCommands.begin(), kCommands.end(), invocation.command()) == kCommands.end()) return false;
  return invocation.args().flag("json");
}

}  // namespace pl::cli
