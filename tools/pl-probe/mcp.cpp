// pl-probe mcp VERB ...: the MCP tools' argument records and their schemas.
#include <fmt/format.h>
#include <fmt/ranges.h>

#include "pl/cli/mcp/records.hpp"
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

int run(std::string_view verb, probe::Args a) {
  auto pos = probe::positional(a, {});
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

PL_PROBE_AREA("mcp", run, "mcp args TOOL JSON|- | schema RECORD | record-schema RECORD | fields RECORD");

}  // namespace
