// The command-line program's link and its MCP snippets.
#include <gtest/gtest.h>

#include "pl/model/host.hpp"

#include "pl/eco/agents/cli.hpp"
#include "pl/json/json.hpp"
#include "testkit/testkit.hpp"

namespace {

namespace fs = std::filesystem;
namespace cli = pl::agents::cli;

struct Tree {
  testkit::TempDir t;
  fs::path exe = t / "build/debug/portlark-desktop";
  fs::path home = t / "home";
  fs::path link = home / ".local/bin/portlark";
  std::string path = "/usr/bin:" + (home / ".local/bin").string();
};

TEST(CliLink, TheProgramIsTheFirstCandidateThatIsAFile) {
  Tree tr;
  fs::create_directories(tr.exe.parent_path());
  EXPECT_EQ(cli::candidates(tr.exe),
            (std::vector<fs::path>{tr.t / "build/debug/portlark", tr.t / "build/Resources/portlark",
                                   tr.t / "build/debug/portlark", tr.t / "build/release/portlark"}));
  EXPECT_EQ(cli::candidates("/no/such/folder/portlark-desktop"),
            std::vector<fs::path>{"/no/such/folder/portlark"});  // U is not there

  auto none = cli::cli_status_with(tr.exe, tr.home, tr.path);
  EXPECT_EQ(none.bundled, std::nullopt);
  EXPECT_TRUE(none.message.starts_with("The portlark command line tool is not in this build. ")) << none.message;
  EXPECT_TRUE(none.message.ends_with(", then install.")) << none.message;
  EXPECT_EQ(cli::cli_install_with(tr.exe, tr.home, tr.path).error(), none.message);

  testkit::write_exec_script(tr.t / "build/release/portlark", "exit 0");
  EXPECT_EQ(cli::cli_status_with(tr.exe, tr.home, tr.path).bundled, tr.t / "build/release/portlark");
  testkit::write_exec_script(tr.t / "build/debug/portlark", "exit 0");
  EXPECT_EQ(cli::cli_status_with(tr.exe, tr.home, tr.path).bundled, tr.t / "build/debug/portlark");
}

TEST(CliLink, InstalledOnlyWithTheProgramAsTheStoredTarget) {
  Tree tr;
  const fs::path program = tr.t / "build/debug/portlark";
  testkit::write_exec_script(program, "exit 0");
  fs::create_directories(tr.link.parent_path());
  enum class There { nothing, direct, through_link, dangling, file };
  struct Case {
    There there;
    bool installed_before;
    std::string install_error;  // empty: installs
  };
  const Case cases[] = {
      {There::nothing, false, ""},
      {There::direct, true, ""},
      {There::through_link, false, ""},
      {There::dangling, false, ""},
      {There::file, false, tr.link.string() +
                               " is already a file that Portlark did not put there. Move it away, then install again."},
  };
  for (const auto& c : cases) {
    std::error_code ec;
    fs::remove(tr.link, ec);
    switch (c.there) {
      case There::nothing: break;
      case There::direct: fs::create_symlink(program, tr.link); break;
      case There::through_link:
        fs::remove(tr.t / "middle", ec);
        fs::create_symlink(program, tr.t / "middle");
        fs::create_symlink(tr.t / "middle", tr.link);
        break;
      case There::dangling: fs::create_symlink(tr.t / "gone", tr.link); break;
      case There::file: testkit::write_file(tr.link, "mine"); break;
    }
    const auto before = cli::cli_status_with(tr.exe, tr.home, tr.path);
    EXPECT_EQ(before.installed, c.installed_before) << static_cast<int>(c.there);
    EXPECT_EQ(before.message, c.installed_before
                                  ? "Installed. Type portlark in " + std::string(pl::model::terminal_app()) + "."
                                  : "Ready to install into ~/.local/bin.");
    auto after = cli::cli_install_with(tr.exe, tr.home, tr.path);
    if (!c.install_error.empty()) {
      ASSERT_FALSE(after);
      EXPECT_EQ(after.error(), c.install_error);
      EXPECT_EQ(testkit::read_file(tr.link), "mine");
      continue;
    }
    ASSERT_TRUE(after) << after.error();
    EXPECT_TRUE(after->installed);
    EXPECT_EQ(fs::read_symlink(tr.link), program);
  }

  // On the PATH only as the full folder; a tilde is not expanded.
  fs::remove(tr.link);
  fs::create_symlink(program, tr.link);
  const std::string tilde = "/usr/bin:~/.local/bin";
  auto off = cli::cli_status_with(tr.exe, tr.home, tilde);
  EXPECT_FALSE(off.on_path);
  EXPECT_EQ(off.message, "Installed, but ~/.local/bin is not in your PATH. Add it in your shell profile.");
  EXPECT_EQ(cli::snippet_program(off), tr.link);
  auto value = cli::status_value(off);
  ASSERT_TRUE(value);
  EXPECT_EQ(pl::json::to_compact(*value),
            R"({"bundled":")" + program.string() + R"(","link":")" + tr.link.string() +
                R"(","installed":true,"on_path":false,"message":"Installed, but ~/.local/bin is not in your PATH. Add it in your shell profile."})");
  off.link = "/x/\xff";
  EXPECT_EQ(cli::status_value(off).error(), "path contains invalid UTF-8 characters");
}

TEST(CliLink, SnippetsQuoteTheProgramForEachReader) {
  struct Case {
    std::string program, claude_add, toml_command;
  };
  const Case cases[] = {
      {"/opt/my tools/portlark", "claude mcp add portlark -- '/opt/my tools/portlark' mcp",
       R"(command = "/opt/my tools/portlark")"},
      {"/usr/local/bin/port-lark_1.0~x", "claude mcp add portlark -- /usr/local/bin/port-lark_1.0~x mcp",
       R"(command = "/usr/local/bin/port-lark_1.0~x")"},
      {R"(/a/it's "q"\b)", R"(claude mcp add portlark -- '/a/it'\''s "q"\b' mcp)", R"(command = "/a/it's \"q\"\\b")"},
      {"", "claude mcp add portlark --  mcp", R"(command = "")"},
  };
  for (const auto& c : cases) {
    const auto s = cli::mcp_snippets(c.program, true);
    EXPECT_EQ(s.command, c.program);
    EXPECT_EQ(s.claude_add, c.claude_add);
    EXPECT_EQ(s.codex_toml, "[mcp_servers.portlark]\n" + c.toml_command + "\nargs = [\"mcp\"]\n");
    EXPECT_TRUE(s.allowed);
  }
  EXPECT_EQ(cli::mcp_snippets("/p", true).claude_json,
            "{\n  \"mcpServers\": {\n    \"portlark\": {\n      \"command\": \"/p\",\n      \"args\": [\n        "
            "\"mcp\"\n      ]\n    }\n  }\n}");
}

}  // namespace
