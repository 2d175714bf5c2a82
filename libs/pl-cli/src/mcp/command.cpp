// `portlark mcp`: the MCP server over standard input and output.
#include "pl/cli/dispatch.hpp"
#include "pl/cli/mcp/server.hpp"

#include "../handlers.hpp"

namespace pl::cli::mcp {

namespace {

Result<int> run_mcp(Context& context, const Invocation&) {
  PL_TRY(serve_stdio(context));
  return 0;
}

}  // namespace

}  // namespace pl::cli::mcp

namespace pl::cli {

Result<int> mcp_command(Context& ctx, const Invocation& inv) { return mcp::run_mcp(ctx, inv); }

}  // namespace pl::cli
