// pl-probe mcp VERB ...: the MCP tools' argument records and their schemas,
// tool results, the refusals of malformed tool calls and the catalogue.
#include <fmt/format.h>
#include <fmt/ranges.h>

#include "pl/cli/mcp/catalogue.hpp"
#include "pl/cli/mcp/records.hpp"
#include "pl/json/document.hpp"
#include "pl/json/json.hpp"
#include "probe.hpp"

namespace {

namespace args = pl::cli::args;
namespace json = pl::json;
namespace mcp = pl::cli::mcp;

// ARGUMENTS is the call's "arguments" as JSON text; "-" when the call had none.
int read_args(const std::string& tool, const std::string& arguments) {
  const mcp::ToolArgs* t = mcp::find_tool(tool);
  if (t == nullptr) return probe::fail("tool not found");
  std::optional<json::Value> given;
  if (arguments != "-") {
    auto v = json::parse_value(arguments);
    if (!v) return probe::fail(v.error());
    if (v->as_object() == nullptr) return probe::fail("The arguments of a tool call are a JSON object.");
    given = std::move(*v);
  }
  auto record = t->read(tool, given ? given->as_object() : nullptr);
  if (!record) return probe::fail(record.error().message);
  return probe::println(json::to_compact(*record));
}

// The server's own rules: objects with their keys in byte order.
int server_verb(std::string_view verb, const std::vector<std::string>& pos) {
  json::set_object_order(json::ObjectOrder::Sorted);
  if (verb == "done") {
    auto answer = json::parse_value(pos[0]);
    if (!answer) return probe::fail(answer.error());
    return probe::println(json::to_compact(mcp::done(*answer)));
  }
  if (verb == "done-error") return probe::println(json::to_compact(mcp::done(std::unexpected(pl::msg(pos[0])))));
  std::optional<json::Value> params;
  if (pos[0] != "-") {
    auto v = json::parse_value(pos[0]);
    if (!v) return probe::fail(v.error());
    params = std::move(*v);
  }
  return probe::println(mcp::bad_call_reason(params ? &*params : nullptr));
}

int run(std::string_view verb, probe::Args a) {
  auto pos = probe::positional(a, {});
  if ((verb == "done" || verb == "done-error" || verb == "bad-call") && a.size() == 1)
    return server_verb(verb, {a[0]});
  if (verb == "tools" && a.empty()) {
    for (const auto& name : mcp::build_catalogue().names()) probe::println(name);
    return 0;
  }
  if (verb == "args" && pos.size() == 2) return read_args(pos[0], pos[1]);
  if ((verb == "schema" || verb == "record-schema" || verb == "fields") && pos.size() == 1) {
    const args::RecordOps* record = mcp::find_record(pos[0]);
    if (record == nullptr) return probe::fail(fmt::format("No argument record is called {}.", pos[0]));
    if (verb == "fields") return probe::println(fmt::format("{}", fmt::join(args::fields_of(*args::record_schema(*record)), ", ")));
    auto schema = verb == "schema" ? args::input_schema(*record) : args::record_schema(*record);
    return probe::println(json::to_compact(*schema));
  }
  return probe::usage("mcp");
}

PL_PROBE_AREA("mcp", run,
              "mcp args TOOL JSON|- | schema RECORD | record-schema RECORD | fields RECORD | done JSON | "
              "done-error TEXT | bad-call PARAMS|- | tools");

}  // namespace
