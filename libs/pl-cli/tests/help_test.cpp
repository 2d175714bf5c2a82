// Help, version and the bare command lines that show help.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pl/cli/parse.hpp"

namespace {

using pl::cli::Exit;

const char* const kClosing =
    "Exit codes:\n"
    "  0    it worked: a build, package or release ran to the end, a request was filed, a waited-for job or request\n"
    "       succeeded (or a notarize request was approved), `ready --check` found nothing blocked\n"
    "  1    it failed: a build, package or publish failed, a request was rejected or failed, `ready --check` found\n"
    "       a blocker, or the command could not run (an unknown product, a missing file, a bad value)\n"
    "  2    `wait` ran out of time (--timeout); the argument parser also uses 2 for a mistake in the command line\n"
    "  130  stopped with Ctrl+C or a signal; the job it ran was stopped too\n"
    "\n"
    "--json prints one JSON object at the end, the same fields an agent gets from the MCP tool of that action.\n"
    "A failure is {\"success\": false, \"error\": ...} with exit code 1. Publishing and notarizing are never run\n"
    "by a script: `publish` files a request and `portlark wait <request>` waits for the person to approve it.";

const std::vector<std::string> kCommands = {
    "add",       "sample",  "list",     "show",      "detect",       "build",    "target",    "ci",     "cancel",
    "relink",    "package", "signing",  "setup",     "ready",        "update-key", "changelog", "release", "publish",
    "destinations", "accounts", "approvals", "approve", "reject",   "again",    "wait",      "releases", "rollback",
    "tag-prefix", "jobs",   "log",      "tools",     "ai",           "mcp",      "agents",    "remove", "uninstall"};

Exit run(std::vector<std::string> words) {
  auto outcome = pl::cli::parse(words);
  EXPECT_TRUE(std::holds_alternative<Exit>(outcome));
  return std::holds_alternative<Exit>(outcome) ? std::get<Exit>(outcome) : Exit{-1, {}, {}};
}

TEST(Help, TreeHasTheCommandsInOrder) {
  std::vector<std::string> names;
  for (const auto& c : pl::cli::portlark_command().subcommands) names.push_back(c.name);
  EXPECT_EQ(names, kCommands);
  EXPECT_EQ(std::string(kClosing).size(), 918u);
  EXPECT_EQ(pl::cli::portlark_command().closing, kClosing);
}

TEST(Help, RootHelpListsCommandsInOrderThenHelpThenClosingText) {
  for (const char* word : {"--help", "-h", "help"}) {
    SCOPED_TRACE(word);
    Exit e = run({word});
    EXPECT_EQ(e.code, 0);
    EXPECT_EQ(e.err, "");
    EXPECT_TRUE(e.out.starts_with("Build, package, sign, publish and release your products.\n")) << e.out;
    size_t at = 0;
    for (const std::string& name : kCommands) {
      const size_t next = e.out.find("\n  " + name + " ", at);
      ASSERT_NE(next, std::string::npos) << name;
      at = next + 1;
    }
    EXPECT_NE(e.out.find("\n  help ", at), std::string::npos);
    EXPECT_TRUE(e.out.ends_with(std::string(kClosing) + "\n"));
  }
}

// Off a Mac, without the window beside the program (as in this test
// process), no help names the Mac's own facilities or sends the person to an
// app that is not there.
TEST(Help, SaysNothingOfAMacOffAMac) {
#if defined(__linux__)
  std::vector<std::vector<std::string>> all = {{"--help"}};
  for (const auto& c : pl::cli::portlark_command().subcommands) {
    all.push_back({c.name, "--help"});
    for (const auto& sub : c.subcommands) all.push_back({c.name, sub.name, "--help"});
  }
  for (const auto& words : all) {
    const Exit e = run(words);
    for (std::string_view mac : {"Keychain", "pbpaste", "Portlark.app", "Portlark app"})
      EXPECT_EQ(e.out.find(mac), std::string::npos) << words.front() << " " << words.at(1) << ": " << mac;
  }
#endif
}

TEST(Help, NothingAfterTheProgramShowsRootHelpAsAUsageError) {
  Exit e = run({});
  EXPECT_EQ(e.code, 2);
  EXPECT_EQ(e.out, "");
  EXPECT_TRUE(e.err.ends_with(std::string(kClosing) + "\n"));
}

TEST(Help, Version) {
  for (const char* word : {"--version", "-V"}) {
    Exit e = run({word});
    EXPECT_EQ(e.code, 0);
    EXPECT_EQ(e.out, "portlark 0.1.0\n");
  }
}

TEST(Help, CommandsThatNeedASubcommandShowTheirHelpAsAUsageError) {
  for (const auto& [word, description] : {std::pair{"ci", "Files from other systems: "}, {"ai", "AI helpers\n"}}) {
    Exit e = run({word});
    EXPECT_EQ(e.code, 2);
    EXPECT_EQ(e.out, "");
    EXPECT_TRUE(e.err.starts_with(description)) << e.err;
    EXPECT_EQ(e.err.find("Exit codes:"), std::string::npos);  // the closing text is the root's only
  }
}

TEST(Help, HelpOfANamedCommand) {
  const std::string edit = "Change a target: its command, outputs, name, folder or platform, or switch it on or off. A "
                           "detected target keeps your changes when the product is added again or relinked";
  const std::string connect = "Connect one agent (its id from `portlark agents`), or every agent found with --all";
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"target", "help", "edit"}, edit},
      {{"help", "target", "edit"}, edit},
      {{"target", "edit", "--help"}, edit},
      {{"target", "edit", "myapp", "-h"}, edit},
      {{"agents", "help", "connect"}, connect},
      {{"accounts", "help"}, "The keys (store keys, tokens) stored for the destinations"},
      {{"destinations", "help", "add"}, "Add a destination by its kind (github-releases, npm, netlify, this-mac...)"},
      {{"ci", "help"}, "Files from other systems"},
      {{"help", "release"}, "Bump the version, write notes and run the Ship scenario."},
  };
  for (const auto& [words, start] : cases) {
    SCOPED_TRACE(words.front() + " " + words.back());
    Exit e = run(words);
    EXPECT_EQ(e.code, 0);
    EXPECT_TRUE(e.out.starts_with(start)) << e.out;
  }
  EXPECT_EQ(run({"help", "relese"}).code, 2);
  EXPECT_EQ(run({"target", "help", "bogus"}).code, 2);
#if !defined(__APPLE__)
  // No Mac file is built here, nor taken from the workflow.
  EXPECT_NE(run({"ci", "help", "init"}).out.find("on GitHub Actions (Mac files need a Mac: Portlark takes none from "
                                                 "CI). It never replaces"),
            std::string::npos);
#endif
}

// The help line that begins (after its indent) with start; empty when none.
std::string line_of(const std::string& help, const std::string& start) {
  const size_t at = help.find("  " + start);
  if (at == std::string::npos) return {};
  const size_t begin = help.rfind('\n', at) + 1;
  std::string line = help.substr(begin, help.find('\n', at) - begin);
  return line.substr(line.find_first_not_of(' '));
}

// "--limit <LIMIT>" and its help, with the padding between them squeezed.
std::string squeezed(const std::string& help, const std::string& start) {
  std::string line = line_of(help, start);
  const size_t gap = line.find("  ");
  if (gap == std::string::npos) return line;
  return line.substr(0, gap) + " | " + line.substr(line.find_first_not_of(' ', gap));
}

TEST(Help, ArgumentsValueNamesDefaultsAndHiddenArguments) {
  const std::string bump_words = "[possible values: auto, major, minor, patch, beta, alpha]";
  const std::string auto_help = "- auto: What Conventional Commits ask for (patch when the history is not conventional)";
  std::string short_help = run({"release", "-h"}).out;
  EXPECT_NE(short_help.find("--bump <BUMP>"), std::string::npos);
  EXPECT_NE(short_help.find(bump_words), std::string::npos);
  EXPECT_EQ(short_help.find(auto_help), std::string::npos);
  EXPECT_NE(run({"release", "--help"}).out.find(auto_help), std::string::npos);

  EXPECT_EQ(squeezed(run({"jobs", "-h"}).out, "--limit"), "--limit <LIMIT> | [default: 20]");
  EXPECT_EQ(squeezed(run({"log", "-h"}).out, "--lines"), "--lines <LINES> | [default: 2000]");
  EXPECT_EQ(squeezed(run({"wait", "-h"}).out, "--timeout"),
            "--timeout <SECONDS> | Give up after this many seconds (exit 2). Without it, wait as long as it takes");
  std::string update_key = run({"update-key", "-h"}).out;
  EXPECT_TRUE(line_of(update_key, "--import").starts_with("--import <FILE>  "));
  EXPECT_TRUE(line_of(update_key, "--export").starts_with("--export <FILE>  "));
  EXPECT_EQ(squeezed(run({"signing", "-h"}).out, "--installer-identity"),
            "--installer-identity <INSTALLER_IDENTITY> | Developer ID Installer identity for a PKG (a name or "
            "SHA-1; not `-`)");
  EXPECT_EQ(squeezed(run({"target", "add", "-h"}).out, "--run"),
            "--run <RUN> | The command line, for example \"make dist\" or \"npm ci && npm run build\"");
  EXPECT_EQ(line_of(run({"list", "-h"}).out, "--json"), "--json");  // no help text: the option alone

  std::string set = run({"accounts", "set", "--help"}).out;
  EXPECT_EQ(set.find("VALUE"), std::string::npos);  // the catch for typed secrets stays out of help
  EXPECT_NE(set.find("a .p8 with a -----BEGIN PRIVATE KEY----- block, a service account key, up to 64 KB"),
            std::string::npos);
  EXPECT_NE(run({"destinations", "set", "-h"}).out.find("or by its label (\"Site ID\")\n"), std::string::npos);
}

}  // namespace
