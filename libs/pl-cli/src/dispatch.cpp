#include "pl/cli/dispatch.hpp"

#include <algorithm>
#include <array>
#include <cstdio>
#include <fmt/format.h>
#include <map>
#include <string>
#include <variant>
#include <vector>

#include "handlers.hpp"
#include "pl/cli/sink.hpp"

namespace pl::cli {

namespace {

const AnyHandler* find(const HandlerTable& table, const Invocation& invocation) {
  auto it = table.find(invocation.joined());
  if (it == table.end()) it = table.find(invocation.command());
  if (it == table.end()) {
    sink::err(fmt::format("`portlark {}` is not available in this build yet.\n", invocation.command()));
    return nullptr;
  }
  return &it->second;
}

}  // namespace

const HandlerTable& handlers() {
  static const HandlerTable table{
#define PL_CLI_COMMAND(name, path) {path, ContextHandler{&name##_command}},
#define PL_CLI_SUBCOMMAND(name, path) {path, ContextHandler{&name##_command}},
#define PL_CLI_PLAIN(name, path) {path, Handler{&name##_command}},
#include "commands.def"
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
    sink::err(fmt::format("error: {}\n", e.what()));
    return 2;
  }
}

int dispatch(const Invocation& invocation) { return dispatch(handlers(), invocation); }

int dispatch(const HandlerTable& table, const Invocation& invocation) {
  const AnyHandler* handler = find(table, invocation);
  if (handler == nullptr) return 1;
  const auto* plain = std::get_if<Handler>(handler);
  if (plain == nullptr) {
    sink::err(fmt::format("`portlark {}` needs the Portlark library.\n", invocation.command()));
    return 1;
  }
  try {
    return (*plain)(invocation);
  } catch (const ReaderError& e) {
    sink::err(fmt::format("error: {}\n", e.what()));
    return 2;
  }
}

namespace {

// The commands under c that can run, each checked for a handler of its path
// or of its top-level command (the two that find() tries).
void find_unhandled(const Command& c, Invocation& at, const HandlerTable& table, std::vector<std::string>& out) {
  if (!at.path.empty() && c.sub_mode != SubMode::required && !table.contains(at.joined()) &&
      !table.contains(at.command()))
    out.push_back(fmt::format("`portlark {}` has no handler", at.joined()));
  for (const Command& sub : c.subcommands) {
    at.path.push_back(sub.name);
    find_unhandled(sub, at, table, out);
    at.path.pop_back();
  }
}

}  // namespace

std::vector<std::string> unmatched(const Command& root, const HandlerTable& table) {
  std::vector<std::string> out;
  for (const auto& [path, handler] : table) {
    const Command* c = &root;
    for (std::string_view rest = path; c != nullptr;) {
      const size_t space = rest.find(' ');
      c = c->find_subcommand(rest.substr(0, space));
      if (space == std::string_view::npos) break;
      rest.remove_prefix(space + 1);
    }
    if (c == nullptr) out.push_back(fmt::format("`portlark {}` has a handler but no command", path));
  }
  Invocation at;
  find_unhandled(root, at, table, out);
  return out;
}

bool json_failure(const Invocation& invocation) {
  // Every command that takes --json answers its failures as JSON too, at
  // whichever level the flag was given (`agents --json connect x`).
  return std::ranges::any_of(invocation.levels, [](const ArgValues& level) { return level.flag("json"); });
}

}  // namespace pl::cli
