#pragma once
// What runs each MCP tool: one function per row of tools.def, named after the
// tool, defined in the mcp_*.cpp file of its area.

#include "pl/base/error.hpp"
#include "pl/cli/mcp/catalogue.hpp"
#include "pl/cli/mcp/records.hpp"
#include "pl/json/value.hpp"

namespace pl::cli::mcp::body {

#define PL_MCP_TOOL(name, Record, description) \
  Result<json::Value> name(PortlarkMcp& server, const Record& args, const RequestContext& request);
#include "tools.def"
#undef PL_MCP_TOOL

}  // namespace pl::cli::mcp::body
