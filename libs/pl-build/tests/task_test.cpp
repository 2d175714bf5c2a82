// The fix task of a failed build. Whole tasks are compared with the files in
// tests/golden-tasks; PL_GOLDEN_UPDATE=1 writes them instead, to be read over
// before they are committed.
#include "pl/build/task.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <cstdlib>

#include "testkit/testkit.hpp"

namespace {

namespace fs = std::filesystem;
using pl::build::Diagnostic;
using pl::model::CommandSpec;
using pl::runner::LogLine;
using pl::runner::Stream;

// A fixed root, not a temporary folder, keeps the tasks the same on every machine, as the golden
// files need.
pl::model::Product demo() {
  pl::model::Product p;
  p.id = "demo";
  p.name = "Demo";
  p.root = "/Users/me/demo";
  return p;
}

pl::model::Target app(std::vector<CommandSpec> build) {
  pl::model::Target t;
  t.id = "app";
  t.name = "App";
  t.platform = pl::model::Platform::web;
  t.build = std::move(build);
  return t;
}

Diagnostic with_hint(Diagnostic d, std::string h) { return pl::build::hint(std::move(d), std::move(h)); }
// Built as an error and then lowered to a warning. The title also serves as the detail, so it is
// copied and not moved.
Diagnostic warning(std::string tool, std::string title) {
  return pl::build::sev(pl::build::error(std::move(tool), title, title), "warning");
}

// The name is also the golden file's name: "network-only" is compared with network-only.md, so
// renaming a case means renaming its file.
struct Case {
  std::string name;
  pl::model::Target target;
  std::vector<Diagnostic> diagnostics;
  std::vector<LogLine> log;
};

std::vector<Case> cases() {
  // Shared by several cases. It is const, so in_dir gives a changed copy and the other cases keep
  // the command without a folder.
  const CommandSpec npm("npm", {"run", "build"});
  return {
      {"network-only",
       app({npm}),
       {with_hint(pl::build::error("network", "Could not reach the network", "getaddrinfo ENOTFOUND registry.npm.example"),
                  "Check the internet connection or proxy, then build again.")},
       {{Stream::info, "Building App for Web"},
        {Stream::info, "$ npm run build"},
        {Stream::err, "npm ERR! getaddrinfo ENOTFOUND registry.npm.example"}}},
      {"env-and-tsc",
       app({CommandSpec("npm", {"ci"}), npm.in_dir("web")}),
       {with_hint(pl::build::error("env", "Missing environment variable API_KEY", "API_KEY is not set"),
                  "Add API_KEY to the build environment."),
        pl::build::at(pl::build::error("tsc", "Type 'string' is not assignable to type 'number'.",
                                       "src/a.ts(12,3): error TS2322"),
                      "src/a.ts", "12"),
        pl::build::at(pl::build::error("tsc", "Cannot find module './b'", "src/c.ts: error TS2307"), "src/c.ts",
                      std::nullopt)},
       {{Stream::info, "$ npm ci"}, {Stream::info, "$ npm run build"}, {Stream::out, "src/a.ts(12,3): error TS2322"}}},
      {"no-diagnostics",
       app({CommandSpec("sh", {"-c", "exit 3"})}),
       {},
       {{Stream::info, "$ sh -c 'exit 3'"}}},
      {"warnings-only",
       app({npm}),
       {warning("npm", "deprecated inflight@1.0.6"), warning("npm", "deprecated glob@7.2.3")},
       {{Stream::info, "$ npm run build"}, {Stream::err, "npm WARN deprecated inflight@1.0.6"}}},
      {"backticks-in-command",
       app({CommandSpec("sh", {"-c", "echo ````; exit 1"})}),
       {pl::build::error("sh", "`sh -c 'echo ````; exit 1'` failed (exit 1)", "exit code 1")},
       {}},
  };
}

// Built from the source folder, so the test finds its files from whatever directory it is run in.
fs::path golden_dir() { return fs::path(testkit::programs::source_dir) / "libs/pl-build/tests/golden-tasks"; }

TEST(AgentTask, MatchesGoldenTasks) {
  for (const auto& c : cases()) {
    SCOPED_TRACE(c.name);
    const std::string got = pl::build::agent_task(demo(), c.target, c.diagnostics, c.log);
    const fs::path expected = golden_dir() / (c.name + ".md");
    // Only whether the variable is set counts, not its value: PL_GOLDEN_UPDATE=0 rewrites the
    // files too.
    if (std::getenv("PL_GOLDEN_UPDATE")) {
      testkit::write_file(expected, got);
      // An updating run compares nothing, so its passing says nothing about the tasks.
      continue;
    }
    EXPECT_EQ(got, testkit::read_file(expected));
  }
}

TEST(AgentTask, KeepsTheLastFortyLogLinesOfEveryStream) {
  std::vector<LogLine> log;
  for (int i = 1; i <= 100; ++i) log.push_back({i % 2 ? Stream::info : Stream::out, fmt::format("$ line {}", i)});
  const std::string task = pl::build::agent_task(demo(), app({CommandSpec("make", {})}), {}, log);
  // Cut at the heading, so the checks below see only the log part. If the heading were gone,
  // substr would throw and the test would fail.
  auto tail = task.substr(task.find("## Last log lines"));
  EXPECT_EQ(tail.find("$ line 60\n"), std::string::npos);
  EXPECT_NE(tail.find("```text\n$ line 61\n$ line 62\n"), std::string::npos);
  // The fence closes right after the newest line, with nothing added in between.
  EXPECT_NE(tail.find("$ line 100\n```\n\n## Done when"), std::string::npos);
  // The failing command is the last echoed command of the info stream, marks removed.
  EXPECT_NE(task.find("```sh\nline 99\n```"), std::string::npos);
}

TEST(AgentTask, NeedsOfTheMac) {
  struct Row {
    Diagnostic d;
    std::string need;
  };
  // The need is worded from the diagnostic's title: "is not installed" turns into "installed", and
  // both dots after "disk space" are dropped because the sentence brings its own.
  const std::vector<Row> rows = {
      {pl::build::error("setup", "pnpm is not installed", ""), "pnpm installed"},
      {pl::build::error("xcodebuild", "Full Xcode is needed, not the Command Line Tools", ""), "Xcode"},
      {pl::build::error("setup", "Free some disk space..", ""), "Free some disk space"},
      {pl::build::error("setup", "sips comes only with macOS", ""), "macOS, the one system that has sips"},
  };
  for (const auto& r : rows) {
    // Each diagnostic stands alone, with no commands and no log, so the wording can come only from
    // it.
    const std::vector<Diagnostic> list{r.d};
    const std::string task = pl::build::agent_task(demo(), app({}), list, {});
    EXPECT_TRUE(task.starts_with("# The App build of Demo needs something on this computer\n")) << task;
    // The tests run on Linux: the person's computer, not a Mac.
    EXPECT_NE(task.find(fmt::format("the person's computer needs {}.\n", r.need)), std::string::npos) << task;
  }
}

TEST(CommandLine, QuotesWordsAndFolders) {
  // A single quote cannot stand inside single quotes, so the word is closed, given an escaped
  // quote and opened again. The empty argument must appear as '' or the shell would drop it.
  EXPECT_EQ(pl::build::command_line(CommandSpec("echo", {"don't", "a b", ""})), "echo 'don'\\''t' 'a b' ''");
  // The parentheses make a subshell, so the cd ends with the command.
  EXPECT_EQ(pl::build::command_line(CommandSpec("npm", {"run", "build"}).in_dir("my web")),
            "(cd 'my web' && npm run build)");
  // Here that matters: without the subshell, a command after make would start in web. The && stops
  // at the first command that fails.
  EXPECT_EQ(pl::build::build_command_line(app({CommandSpec("npm", {"ci"}), CommandSpec("make", {}).in_dir("web")})),
            "npm ci && (cd web && make)");
  // No commands give an empty line, not a stray "&&" or a pair of parentheses.
  EXPECT_EQ(pl::build::build_command_line(app({})), "");
}

}  // namespace
