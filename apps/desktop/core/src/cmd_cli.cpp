// The command-line install and the MCP snippets: the program beside the
// desktop program, the home folder and the login shell's PATH.
#include "pl/desktop/cmd_cli.hpp"

#include <system_error>

#include <fmt/format.h>

#include "pl/base/text.hpp"
#include "pl/desktop/app.hpp"
#include "pl/desktop/bodies.hpp"
#include "pl/desktop/dispatch.hpp"
#include "pl/eco/agents/cli.hpp"
#include "pl/json/json.hpp"
#include "pl/store/names.hpp"
#include "pl/tools/user_path.hpp"

namespace pl::desktop {

namespace fs = std::filesystem;
namespace cli = agents::cli;

namespace cmd_cli {

Checked<fs::path> exe(const App& app) {
  // Only the folder counts: the stand-in names a program inside it.
  if (const auto& bin = app.bin_dir()) return *bin / "portlark-desktop";
  std::error_code ec;
  fs::path self = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return std::unexpected(fmt::format("Cannot find Portlark's own program: {}", io_error(ec.value()).display()));
  return self;
}

}  // namespace cmd_cli

namespace {

// The status of the program found from the running one; its failure is the answer.
template <class F>
Answer with_status_inputs(const App& app, F&& f) {
  auto self = cmd_cli::exe(app);
  if (!self) return Answer::failure(std::move(self.error()));
  return f(*self, store::home_dir(), tools::user_path());
}

Answer status_answer(const Checked<cli::CliStatus>& status) {
  if (!status) return Answer::failure(status.error());
  auto value = cli::status_value(*status);
  if (!value) return Answer::failure(std::move(value.error()));
  return Answer::success(std::move(*value));
}

}  // namespace

namespace body {

Answer cli_status(Call& call) {
  const App& app = call.app();
  return blocking([&app] {
    return with_status_inputs(app, [](const fs::path& self, const fs::path& home, const std::string& path) {
      return status_answer(cli::cli_status_with(self, home, path));
    });
  });
}

Answer cli_install(Call& call) {
  const App& app = call.app();
  return blocking([&app] {
    return with_status_inputs(app, [](const fs::path& self, const fs::path& home, const std::string& path) {
      return status_answer(cli::cli_install_with(self, home, path));
    });
  });
}

Answer mcp_snippet(Call& call) {
  const App& app = call.app();
  return blocking([&app] {
    return with_status_inputs(app, [](const fs::path& self, const fs::path& home, const std::string& path) {
      const fs::path program = cli::snippet_program(cli::cli_status_with(self, home, path));
      return Answer::success(json::to_value(cli::mcp_snippets(text::from_utf8_lossy(program.native()), true)));
    });
  });
}

}  // namespace body

}  // namespace pl::desktop
