// `portlark mcp`: the MCP server over standard input and output.
#include <system_error>
#include <thread>

#include "pl/base/process.hpp"
#include "pl/cli/dispatch.hpp"
#include "pl/cli/mcp/server.hpp"
#include "pl/tools/user_path.hpp"

#include "../handlers.hpp"

namespace pl::cli::mcp {

namespace {

Result<int> run_mcp(Context& context, const Invocation&) {
  // The login shell is asked while the client starts up, as the window does,
  // so the tools' first calls find programs on the PATH the jobs use.
  try {
    std::thread([] { (void)catch_all([] { (void)tools::user_path(); }); }).detach();
  } catch (const std::system_error&) {
    // Without a thread the first call that needs the PATH asks for it.
  }
  PL_TRY(serve_stdio(context));
  return 0;
}

}  // namespace

}  // namespace pl::cli::mcp

namespace pl::cli {

Result<int> mcp_command(Context& ctx, const Invocation& inv) { return mcp::run_mcp(ctx, inv); }

}  // namespace pl::cli
