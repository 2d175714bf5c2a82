#include "tovik/table.hpp"

#include <mutex>

#include "pl/base/process.hpp"
#include "pl/base/sink.hpp"
#include "pl/json/json.hpp"
#include "tovik/carried.hpp"

using tovik::table::Agent;
using tovik::table::Format;
using tovik::table::Model;
using tovik::table::Server;
using tovik::table::Table;
using tovik::table::Way;

template <>
struct pl::json::Enum<Way> {
  static constexpr std::array<std::string_view, 6> names{"claude-plugin", "codex-plugin", "agy-plugin",
                                                          "file",          "skill",        "manual"};
};
template <>
struct pl::json::Enum<Format> {
  static constexpr std::array<std::string_view, 3> names{"json", "toml", "yaml"};
};

template <>
struct pl::json::Record<Agent> {
  using T = Agent;
  static constexpr std::string_view name = "Agent";
  static constexpr auto fields = std::make_tuple(
      Field<&T::id>{"id", Need::Required}, Field<&T::name>{"name", Need::Required},
      Field<&T::connect>{"connect", Need::Required}, Field<&T::bins>{"bins", Need::Required},
      Field<&T::apps>{"apps", Need::Required}, Field<&T::bundleIds>{"bundleIds", Need::Required},
      Field<&T::configs>{"configs", Need::Required}, Field<&T::format>{"format", Need::Required},
      Field<&T::key>{"key", Need::Required}, Field<&T::entry>{"entry", Need::Required},
      Field<&T::skills>{"skills", Need::Optional}, Field<&T::signIn>{"signIn", Need::Optional},
      Field<&T::homeEnv>{"homeEnv", Need::Optional}, Field<&T::restart>{"restart", Need::Default},
      Field<&T::note>{"note", Need::Optional});
};
template <>
struct pl::json::Record<Model> {
  using T = Model;
  static constexpr std::string_view name = "Model";
  static constexpr auto fields = std::make_tuple(
      Field<&T::id>{"id", Need::Required}, Field<&T::name>{"name", Need::Required},
      Field<&T::port>{"port", Need::Required}, Field<&T::path>{"path", Need::Required},
      Field<&T::bins>{"bins", Need::Default}, Field<&T::apps>{"apps", Need::Default},
      Field<&T::disk>{"disk", Need::Optional}, Field<&T::ext>{"ext", Need::Optional});
};
template <>
struct pl::json::Record<Server> {
  using T = Server;
  static constexpr std::string_view name = "Server";
  static constexpr auto fields = std::make_tuple(
      Field<&T::id>{"id", Need::Required}, Field<&T::name>{"name", Need::Required},
      Field<&T::bundleId>{"bundleId", Need::Required}, Field<&T::app>{"app", Need::Required},
      Field<&T::run>{"run", Need::Required}, Field<&T::alt>{"alt", Need::Default});
};
template <>
struct pl::json::Record<Table> {
  using T = Table;
  static constexpr std::string_view name = "Table";
  static constexpr auto fields =
      std::make_tuple(Field<&T::agents>{"agents", Need::Required}, Field<&T::models>{"models", Need::Required},
                      Field<&T::servers>{"servers", Need::Required});
};

namespace tovik::table {

pl::Result<Table> read(std::string_view text) {
  auto table = pl::json::from_text<Table>(text);
  if (!table) return std::unexpected(pl::msg("shared/agents.json: " + table.error().display()));
  return table;
}

const Table& Cell::operator*() const {
  static std::once_flag once;
  static const Table* table = nullptr;
  std::call_once(once, [] {
    auto read_table = read(carried::agents());
    if (!read_table) {
      (void)pl::sink::write(pl::sink::To::err, read_table.error().display() + "\n");
      pl::exit_now(1);
    }
    // Never freed: the table lives as long as the program.
    table = new Table(std::move(*read_table));
  });
  return *table;
}

const Agent* find_agent(std::string_view id) {
  for (const Agent& a : TABLE->agents)
    if (a.id == id) return &a;
  return nullptr;
}

const Server* find_server(std::string_view id) {
  for (const Server& s : TABLE->servers)
    if (s.id == id) return &s;
  return nullptr;
}

std::string_view word(Way way) { return pl::json::Enum<Way>::names[static_cast<size_t>(way)]; }
std::string_view word(Format format) { return pl::json::Enum<Format>::names[static_cast<size_t>(format)]; }

Fields entry_fields(std::string_view style, std::string_view app_id, std::string_view command) {
  using pl::json::Value;
  const Value args = Value::array({Value("mcp")});
  const Value cmd{command};
  if (style == "typed") return {{"type", "stdio"}, {"command", cmd}, {"args", args}};
  if (style == "copilot")
    return {{"type", "stdio"}, {"command", cmd}, {"args", args}, {"tools", Value::array({Value("*")})}};
  if (style == "cline") return {{"command", cmd}, {"args", args}, {"disabled", false}};
  if (style == "local") return {{"type", "local"}, {"command", Value::array({cmd, Value("mcp")})}, {"enabled", true}};
  if (style == "goose")
    return {{"enabled", true}, {"type", "stdio"},         {"name", Value(app_id)}, {"cmd", cmd},
            {"args", args},    {"envs", pl::json::Object()}, {"timeout", 300}};
  return {{"command", cmd}, {"args", args}};
}

}  // namespace tovik::table
