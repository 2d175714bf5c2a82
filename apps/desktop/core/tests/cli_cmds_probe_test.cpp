// The command-line install and the MCP snippets through the one-call verb,
// with a folder standing for the desktop program's own.
#include <gtest/gtest.h>

#include "pl/model/host.hpp"

#include <filesystem>

#include <fmt/format.h>

#include "driver.hpp"
#include "pl/json/json.hpp"
#include "testkit/testkit.hpp"

namespace {

namespace fs = std::filesystem;

struct Home {
  testkit::TempDir dir;
  testkit::FakeBin bin{dir / "home"};
  fs::path programs = dir / "my tools/bin";
  fs::path link = dir / "home/.local/bin/portlark";

  Home() { fs::create_directories(programs); }
  testkit::RunResult call(const std::string& cmd) const {
    auto env = bin.env();
    env["PORTLARK_HOME"] = (dir / "store").string();
    env["PORTLARK_SECRETS"] = "memory";
    return desktoptest::run_driver({"call", "--bin", programs.string(), cmd, "{}"}, env);
  }
  std::string status(bool installed, std::string_view message) const {
    return fmt::format(R"({{"bundled":"{}","link":"{}","installed":{},"on_path":true,"message":"{}"}})",
                       (programs / "portlark").string(), link.string(), installed, message) + "\n";
  }
};

TEST(CliCommands, InstallLinksTheProgramBesideTheDesktop) {
  Home h;
  auto none = h.call("cli_status");
  ASSERT_EQ(none.status, 0) << none.err;
  EXPECT_NE(none.out.find(R"("bundled":null)"), std::string::npos) << none.out;
  auto refused = h.call("cli_install");
  EXPECT_EQ(refused.status, 1);
  EXPECT_TRUE(refused.err.starts_with("The portlark command line tool is not in this build.")) << refused.err;
  EXPECT_FALSE(fs::exists(fs::symlink_status(h.link)));

  testkit::write_exec_script(h.programs / "portlark", "exit 0");
  auto ready = h.call("cli_status");
  ASSERT_EQ(ready.status, 0) << ready.err;
  EXPECT_EQ(ready.out, h.status(false, "Ready to install into ~/.local/bin."));
  auto installed = h.call("cli_install");
  ASSERT_EQ(installed.status, 0) << installed.err;
  EXPECT_EQ(installed.out,
            h.status(true, "Installed. Type portlark in " + std::string(pl::model::terminal_app()) + "."));
  EXPECT_EQ(fs::read_symlink(h.link), h.programs / "portlark");

  auto snippets = h.call("mcp_snippet");
  ASSERT_EQ(snippets.status, 0) << snippets.err;
  auto s = pl::json::parse_value(snippets.out);
  ASSERT_TRUE(s) << snippets.out;
  EXPECT_EQ(*s->find("command")->as_string(), h.link.string());
  EXPECT_EQ(*s->find("claude_add")->as_string(), fmt::format("claude mcp add portlark -- {} mcp", h.link.string()));
  EXPECT_EQ(s->find("allowed")->as_bool(), true);

  // Not installed: the snippets name the program itself, quoted for the shell.
  fs::remove(h.link);
  s = pl::json::parse_value(h.call("mcp_snippet").out);
  EXPECT_EQ(*s->find("claude_add")->as_string(),
            fmt::format("claude mcp add portlark -- '{}' mcp", (h.programs / "portlark").string()));

  // A file of the person's own is never replaced.
  testkit::write_file(h.link, "mine");
  auto kept = h.call("cli_install");
  EXPECT_EQ(kept.status, 1);
  EXPECT_EQ(kept.err, h.link.string() +
                          " is already a file that Portlark did not put there. Move it away, then install again.\n");
  EXPECT_EQ(testkit::read_file(h.link), "mine");
}

}  // namespace
