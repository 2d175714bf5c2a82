// `portlark mcp`: the MCP server over standard input and output.
#include "pl/cli/dispatch.hpp"
#include "pl/cli/mcp/server.hpp"

namespace pl::cli::mcp {

namespace {

Result<int> run_mcp(Context& context, const Invocation&) {
  PL_TRY(serve_stdio(context));
  return 0;
}

PL_CLI_COMMAND("mcp", run_mcp);

}  // namespace

}  // namespace pl::cli::mcp
