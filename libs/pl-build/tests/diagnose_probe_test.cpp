// `pl-probe diagnose` as an outsider runs it: log lines in, diagnostics out.
#include <gtest/gtest.h>

#include "testkit/testkit.hpp"

using testkit::run_probe;

namespace {

// Each string becomes its own argument after the subcommand. A non-zero exit status is reported
// with the program's stderr, but the output is still returned, so the caller's comparison runs as
// well.
std::string diagnose(const std::vector<std::string>& lines) {
  std::vector<std::string> args{"diagnose"};
  args.insert(args.end(), lines.begin(), lines.end());
  auto r = run_probe(args);
  EXPECT_EQ(r.status, 0) << r.err;
  return r.out;
}

// Puts quotes around the first four values only. File, line and hint go in raw, so callers pass
// null, a bare number or a string with its own quotes, and a title or message must already be
// JSON-escaped. Key order and the final newline matter, because the tests compare the whole text.
std::string json(std::string_view severity, std::string_view tool, std::string_view title, std::string_view message,
                 std::string_view file, std::string_view line, std::string_view hint) {
  return fmt::format(R"([{{"severity":"{}","tool":"{}","title":"{}","message":"{}","file":{},"line":{},"hint":{}}}])"
                     "\n",
                     severity, tool, title, message, file, line, hint);
}

}  // namespace

TEST(DiagnoseProbe, CommandNotFound) {
  EXPECT_EQ(diagnose({"zsh: command not found: pnpm"}),
            json("error", "shell", "pnpm is not installed or not on PATH", "zsh: command not found: pnpm", "null",
                 "null", R"("Install it: npm i -g pnpm")"));
  EXPECT_EQ(diagnose({"bash: line 3: pnpm: command not found"}),
            json("error", "shell", "pnpm is not installed or not on PATH", "bash: line 3: pnpm: command not found",
                 "null", "null", R"("Install it: npm i -g pnpm")"));
  EXPECT_EQ(diagnose({"zsh: command not found: vite"}),
            json("error", "shell", "vite is not installed or not on PATH", "zsh: command not found: vite", "null",
                 "null",
                 R"("Install the project's packages first (for example `npm install`), or add vite to devDependencies.")"));
}

TEST(DiagnoseProbe, RustNpmPythonGo) {
  EXPECT_EQ(diagnose({"error[E0308]: mismatched types", "  --> src/main.rs:4:18"}),
            json("error", "rustc", "mismatched types E0308", R"(error[E0308]: mismatched types\n  --> src/main.rs:4:18)",
                 R"("src/main.rs")", "4", "null"));
  EXPECT_EQ(diagnose({"error: could not compile `app`"}), "[]\n");
  // The npm prefix is gone from all three message lines. The title also drops the quotes around
  // build, which the message keeps in escaped form.
  EXPECT_EQ(diagnose({"npm ERR! code ELIFECYCLE", "npm ERR! errno 1", "npm ERR! Missing script: \"build\""}),
            json("error", "npm", "Missing script: build", R"(code ELIFECYCLE\nerrno 1\nMissing script: \"build\")",
                 "null", "null",
                 R"("Add a \"build\" script to package.json, or change this target's build command.")"));
  // The whole traceback arrives as one argument with line breaks inside it.
  std::string env = diagnose({"Traceback (most recent call last):\n  File \"/app/s.py\", line 3, in <module>\n"
                              "    KEY = os.environ['API_KEY']\nKeyError: 'API_KEY'"});
  EXPECT_NE(env.find(R"("tool":"env","title":"Missing environment variable API_KEY")"), std::string::npos) << env;
  EXPECT_EQ(diagnose({"go: downloading foo v1.0.0"}), "[]\n");
  EXPECT_EQ(diagnose({"   ", ""}), "[]\n");
}

TEST(DiagnoseProbe, StandardInputAndPatterns) {
  // With "-" the log comes from standard input; the title loses its leading "go: ".
  auto r = run_probe({"diagnose", "-"}, {}, std::string("go: downloading x\ngo: foo@v1.0.0: missing go.sum entry\n"));
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find(R"("tool":"go","title":"foo@v1.0.0: missing go.sum entry")"), std::string::npos) << r.out;
  auto patterns = run_probe({"diagnose", "--patterns"});
  // One line per pattern, so adding or removing a pattern changes this count.
  EXPECT_EQ(std::ranges::count(patterns.out, '\n'), 50);
  EXPECT_NE(patterns.out.find("GRADLE_RESOLVE_ALL\tCould not resolve all \n"), std::string::npos);
}
