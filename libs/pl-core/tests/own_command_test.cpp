#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pl/runner/own_command.hpp"
#include "testkit/scoped_env.hpp"
#include "testkit/testkit.hpp"

namespace {

namespace oc = pl::own_command;
using pl::model::CommandSpec;

const std::string kShell =
    "this is shell syntax (pipes, &&, $). Nothing runs through a shell: write one command per line.";
const std::string kUnknownTail = "} is not a placeholder. Use {version}, {tag}, {product}, {files}, {notes}.";

CommandSpec cmd(std::string program, std::vector<std::string> args = {}) {
  CommandSpec c;
  c.program = std::move(program);
  c.args = std::move(args);
  return c;
}

std::vector<std::string> words_of(const std::string& text) {
  auto r = oc::parse_commands(text);
  EXPECT_TRUE(r.has_value()) << r.error();
  if (!r || r->size() != 1) return {};
  std::vector<std::string> out{(*r)[0].program};
  out.insert(out.end(), (*r)[0].args.begin(), (*r)[0].args.end());
  return out;
}

std::string parse_error(const std::string& text) {
  auto r = oc::parse_commands(text);
  EXPECT_FALSE(r.has_value()) << text;
  return r ? std::string() : r.error();
}

TEST(OwnCommand, SplitsWordsLikeAShell) {
  struct Case {
    std::string line;
    std::vector<std::string> words;
  };
  const Case cases[] = {
      {"echo hi", {"echo", "hi"}},
      {"  echo   a\tb  ", {"echo", "a", "b"}},
      {"echo '' x", {"echo", "", "x"}},
      {"echo a\\ b", {"echo", "a b"}},
      {"echo 'a\\b'", {"echo", "a\\b"}},
      {"echo \"say \\\"hi\\\"\"", {"echo", "say \"hi\""}},
      {"echo pre\"mid dle\"post", {"echo", "premid dlepost"}},
      {"echo end\\", {"echo", "end\\"}},
      {"echo a#b # not a comment", {"echo", "a#b", "#", "not", "a", "comment"}},
      {"echo 'a|b' \"c;d\" '$HOME' \"x > y\"", {"echo", "a|b", "c;d", "$HOME", "x > y"}},
      {"echo caf\xC3\xA9\xE3\x80\x80x", {"echo", "caf\xC3\xA9", "x"}},  // U+3000 is white space
  };
  for (const auto& c : cases) EXPECT_EQ(words_of(c.line), c.words) << c.line;
}

TEST(OwnCommand, LinesCommentsAndLimits) {
  auto r = oc::parse_commands("# publish\n\n  npm publish\r\n#x\ngh release upload {tag} {files}");
  ASSERT_TRUE(r) << r.error();
  ASSERT_EQ(r->size(), 2u);
  EXPECT_EQ((*r)[0], cmd("npm", {"publish"}));
  EXPECT_EQ((*r)[1], cmd("gh", {"release", "upload", "{tag}", "{files}"}));
  EXPECT_TRUE((*r)[1].cwd.empty() && (*r)[1].env.empty());
  EXPECT_TRUE(oc::parse_commands("")->empty());

  std::string exact(20000, ' ');
  exact.replace(0, 7, "echo hi");
  EXPECT_EQ(oc::parse_commands(exact)->size(), 1u);
  // Refused before any line is read, even one that would fail itself.
  EXPECT_EQ(parse_error("echo 'open\n" + exact), "Keep the commands under 20000 characters.");

  std::string fifty;
  for (int i = 0; i < 50; ++i) fifty += "echo " + std::to_string(i) + "\n\n# note\n";
  EXPECT_EQ(oc::parse_commands(fifty)->size(), 50u);
  EXPECT_EQ(parse_error(fifty + "echo 51"), "Keep it to 50 commands.");
  EXPECT_EQ(parse_error(fifty + "echo 'open"), "Line 151: A quote is not closed.");
}

TEST(OwnCommand, RefusalsNameTheirLine) {
  struct Case {
    std::string text;
    std::string error;
  };
  const Case cases[] = {
      {"echo hi | wc", "Line 1: " + kShell},
      {"# c\n\necho \"open", "Line 3: A quote is not closed."},
      {"make && make install", "Line 1: " + kShell},
      {"a; b", "Line 1: " + kShell},
      {"cat < in", "Line 1: " + kShell},
      {"echo `id`", "Line 1: " + kShell},
      {"echo $HOME", "Line 1: " + kShell},
      {"echo \\$HOME", "Line 1: " + kShell},   // a backslash does not make it ordinary
      {"echo \\\"a|b", "Line 1: " + kShell},   // the escaped quote still opens a section, unpaired: dropped
      {"ok\n{tag}/run x", "Line 2: placeholders go in the arguments, not in the program ({tag}/run)."},
      {"echo {Version}", "Line 1: {Version" + kUnknownTail},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_error(c.text), c.error) << c.text;
}

TEST(OwnCommand, Pieces) {
  using P = oc::Piece;
  struct Case {
    std::string arg;
    std::vector<P> pieces;
  };
  const Case cases[] = {
      {"", {}},
      {"plain", {{false, "plain"}}},
      {"{tag}-{version}", {{true, "tag"}, {false, "-"}, {true, "version"}}},
      {"v={{version}}!", {{false, "v={version}!"}}},
      {"{1x}{}{ a}", {{false, "{1x}{}{ a}"}}},
      {"{{x y}}", {{false, "{{x y}}"}}},
      {"a{b", {{false, "a{b"}}},
  };
  for (const auto& c : cases) EXPECT_EQ(oc::pieces(c.arg), c.pieces) << c.arg;
  EXPECT_TRUE(oc::parse_commands("echo {{nope}} {1} {}"));
  EXPECT_TRUE(oc::is_name("_a1") && !oc::is_name("1a") && !oc::is_name("") && !oc::is_name("\xC3\xA9"));
}

TEST(OwnCommand, Fill) {
  oc::Values v{"1.2.0", "v1.2.0", "My App", "/run/files dir", std::nullopt};
  auto filled = oc::fill(cmd("gh", {"{tag}-{version}", "{files}", "{{notes}}", "by {product}"}), v, "/proj");
  ASSERT_TRUE(filled) << filled.error();
  EXPECT_EQ(filled->args, (std::vector<std::string>{"v1.2.0-1.2.0", "/run/files dir", "{notes}", "by My App"}));

  EXPECT_EQ(oc::fill(cmd("x", {"{notes}"}), v, "/p").error(), "{notes} has no release notes file here.");
  oc::Values no_files = v;
  no_files.files.reset();
  EXPECT_EQ(oc::fill(cmd("x", {"{files}"}), no_files, "/p").error(),
            "{files} needs packaged files here, and there are none.");
  EXPECT_EQ(oc::fill(cmd("x", {"{bad}"}), v, "/p").error(), "{bad" + kUnknownTail);

  // Values are checked whether or not the command uses them.
  oc::Values dash = v;
  dash.version = "-rf";
  EXPECT_EQ(oc::fill(cmd("x"), dash, "/p").error(),
            "{version} is \"-rf\", which starts with a dash, so a command could read it as an option.");
  oc::Values hidden = v;
  hidden.tag = "v1\xE2\x80\x8B";  // U+200B
  EXPECT_EQ(oc::fill(cmd("x"), hidden, "/p").error(),
            "{tag} holds a control or hidden character, so it is not passed to a command.");
  // A relative program belongs to the folder the command runs in.
  CommandSpec in_sub = cmd("./up.sh");
  in_sub.cwd = "deploy";
  EXPECT_EQ(oc::fill(in_sub, v, "/proj")->program, "/proj/deploy/up.sh");
  in_sub.cwd = "/elsewhere";
  EXPECT_EQ(oc::fill(in_sub, v, "/proj")->program, "/elsewhere/up.sh");
  for (std::string ok : {"", "Caf\xC3\xA9 cr\xC3\xA8me", "\xE6\x97\xA5\xE6\x9C\xAC a-b"})
    EXPECT_TRUE(oc::check_value("product", ok)) << ok;
  for (std::string bad : {"a\tb", "a\x7F", "a\xC2\xAD", "a\xEF\xBB\xBF", "a\xF3\xA0\x80\x81", "a\xFF"})
    EXPECT_FALSE(oc::check_value("product", bad)) << bad;
}

TEST(OwnCommand, FillResolvesTheProgram) {
  // fill reads HOME at the call.
  testkit::TempDir home;
  testkit::ScopedEnv scoped(testkit::Env{{"HOME", home.str()}});
  struct Case {
    std::string program;
    std::string resolved;
  };
  const Case cases[] = {
      {"~/bin/up", home.str() + "/bin/up"},
      {"./scripts/up.sh", "/proj/scripts/up.sh"},
      {"././up.sh", "/proj/up.sh"},
      {"scripts/up.sh", "/proj/scripts/up.sh"},
      {"~bob/up", "/proj/~bob/up"},
      {"~", "~"},
      {"npm", "npm"},
      {"/usr/bin/true", "/usr/bin/true"},
  };
  const oc::Values v{"1", "v1", "p", std::nullopt, std::nullopt};
  for (const auto& c : cases) {
    auto parsed = oc::parse_commands(c.program);
    ASSERT_TRUE(parsed && parsed->size() == 1) << c.program;
    auto filled = oc::fill(parsed->front(), v, "/proj");
    ASSERT_TRUE(filled) << c.program;
    EXPECT_EQ(filled->program, c.resolved) << c.program;
  }
}

TEST(OwnCommand, Uses) {
  std::vector<CommandSpec> cmds = {cmd("{files}/x", {"{{notes}}"}), cmd("echo", {"{{files}}", "a{tag}"})};
  EXPECT_TRUE(oc::uses(cmds, "tag"));
  EXPECT_FALSE(oc::uses(cmds, "files"));  // only the program and a doubled-brace literal
  EXPECT_FALSE(oc::uses(cmds, "notes"));
}

TEST(OwnCommand, EnvNames) {
  EXPECT_EQ(*oc::env_names("NPM_TOKEN, API_KEY API_KEY,,\n"), (std::vector<std::string>{"NPM_TOKEN", "API_KEY"}));
  EXPECT_TRUE(oc::env_names("")->empty());
  EXPECT_EQ(*oc::env_names("GIT_CONFIG ld"), (std::vector<std::string>{"GIT_CONFIG", "ld"}));
  struct Case {
    std::string text;
    std::string error;
  };
  const std::string not_name = " is not a variable name. Use letters, digits and _, not starting with a digit.";
  const Case cases[] = {
      {"path", "path is set by Portlark. Pick another name."},
      {"PORTLARK_", "PORTLARK_ is set by Portlark. Pick another name."},
      {"ld_preload", "ld_preload changes how programs start or load code. Pick another name."},
      {"LD_", "LD_ changes how programs start or load code. Pick another name."},
      {"Node_Options", "Node_Options changes how programs start or load code. Pick another name."},
      {"1ABC", "\"1ABC\"" + not_name},
      {"A-B", "\"A-B\"" + not_name},
      {std::string(65, 'A'), "\"" + std::string(65, 'A') + "\"" + not_name},
  };
  for (const auto& c : cases) EXPECT_EQ(oc::env_names(c.text).error(), c.error) << c.text;
  EXPECT_TRUE(oc::env_names(std::string(64, 'A')));

  std::string many;
  for (int i = 0; i < 31; ++i) many += "V" + std::to_string(i) + " ";
  EXPECT_EQ(oc::env_names(many).error(), "Keep it to 30 variables.");
  EXPECT_EQ(oc::env_names(many + "1x").error(), "\"1x\"" + not_name);  // a bad name wins over the count
}

TEST(OwnCommand, AccountsAndScopes) {
  EXPECT_EQ(oc::account_for(std::nullopt, "TOKEN"), "command:TOKEN");
  EXPECT_EQ(oc::account_for("", "TOKEN"), "command:TOKEN");
  EXPECT_EQ(oc::account_for("demo.0123456789ab", "TOKEN"), "command:demo.0123456789ab.TOKEN");

  auto scope = oc::new_scope("demo");
  EXPECT_TRUE(oc::is_scope_of(scope, "demo")) << scope;
  EXPECT_NE(scope, oc::new_scope("demo"));
  EXPECT_TRUE(oc::is_scope_of("demo.0123456789AB", "demo"));
  for (std::string bad : {"demo.0123456789a", "demo.0123456789abc", "demo.0123456789ag", "demo-0123456789ab",
                          "demox.0123456789ab", "other.0123456789ab"})
    EXPECT_FALSE(oc::is_scope_of(bad, "demo")) << bad;
  EXPECT_FALSE(oc::is_scope_of("demo.x.0123456789ab", "demo"));
}

}  // namespace
