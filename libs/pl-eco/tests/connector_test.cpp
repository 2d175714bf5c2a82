// The connector's calls: the words sent, the child's environment and folder,
// the answers read and every failure sentence.
#include <gtest/gtest.h>

#include "fake_connector.hpp"
#include "pl/eco/agents/connector.hpp"
#include "pl/json/json.hpp"
#include "testkit/testkit.hpp"

namespace {

namespace connector = pl::agents::connector;
using eco_test::FakeConnector;
using std::chrono::milliseconds;

const std::string kUnreadable = "The part that connects agents answered something unreadable: ";

TEST(Connector, StatusReadsRowsWithDefaultsAndSendsOneWordWithHome) {
  FakeConnector f;
  f.answers(R"({"agents":[{"id":"a","name":"A","models":["x"]},)"
            R"({"id":"b","name":"B","installed":true,"way":"mcp","connected":true,"signIn":{"ok":[1]},)"
            R"("restart":true,"note":"n","handEntries":[{"k":"v"},2],"files":["/f"]}],"wrongPlace":true,"message":"m"})"
            "\n",
            "a warning on the side\n");
  auto found = f.connector().status();
  ASSERT_TRUE(found) << found.error();
  ASSERT_EQ(found->agents.size(), 2u);
  const auto& a = found->agents[0];
  EXPECT_EQ(a.id, "a");
  EXPECT_FALSE(a.installed || a.connected || a.restart);
  EXPECT_EQ(a.way, "");
  EXPECT_FALSE(a.sign_in || a.note);
  EXPECT_TRUE(a.hand_entries.empty() && a.files.empty());
  const auto& b = found->agents[1];
  EXPECT_TRUE(b.installed && b.connected && b.restart);
  EXPECT_EQ(b.way, "mcp");
  EXPECT_EQ(pl::json::to_compact(*b.sign_in), R"({"ok":[1]})");
  EXPECT_EQ(pl::json::to_compact(b.hand_entries), R"([{"k":"v"},2])");
  EXPECT_EQ(b.files, std::vector<std::string>{"/f"});
  EXPECT_TRUE(found->wrong_place);
  EXPECT_EQ(found->message, "m");

  auto calls = f.tools.calls("tovik-connect");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].argv, std::vector<std::string>{"status"});
  EXPECT_EQ(calls[0].cwd, "/");
  EXPECT_EQ(calls[0].env.at("HOME"), f.tools.home().string());
  EXPECT_EQ(calls[0].env.at("CI"), "true");
}

TEST(Connector, WordListsAreExactlyThePartsAsked) {
  FakeConnector f;
  auto c = f.connector();
  ASSERT_TRUE(c.detect());
  ASSERT_TRUE(c.connect(std::nullopt, true));
  ASSERT_TRUE(c.connect("cursor", false));
  ASSERT_TRUE(c.connect("zed", true));
  ASSERT_TRUE(c.disconnect("zed"));
  ASSERT_TRUE(c.disconnect(std::nullopt));
  using W = std::vector<std::string>;
  EXPECT_EQ(f.words(), (std::vector<W>{{"detect"},
                                       {"connect", "--replace"},
                                       {"connect", "--agent", "cursor"},
                                       {"connect", "--agent", "zed", "--replace"},
                                       {"disconnect", "--agent", "zed"},
                                       {"disconnect"}}));
}

TEST(Connector, DoneIsWrittenWithEveryKey) {
  FakeConnector f;
  f.answers(R"({"results":[{"id":"zed","result":"connected","extra":1},)"
            R"({"id":"c","name":"C","result":"failed","message":"no","kept":["k"],"files":["/x"]}]})");
  auto done = f.connector().disconnect("zed");
  ASSERT_TRUE(done) << done.error();
  EXPECT_EQ(pl::json::to_compact(*done),
            R"({"results":[{"id":"zed","name":"","result":"connected","message":null,"kept":[],"files":[]},)"
            R"({"id":"c","name":"C","result":"failed","message":"no","kept":["k"],"files":["/x"]}],)"
            R"("wrongPlace":false,"message":null})");
}

TEST(Connector, UnreadableAnswers) {
  struct Case {
    std::string out;
    std::string why;  // what follows the unreadable sentence's colon
    bool done = false;
  };
  const Case cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"  \n", "EOF while parsing a value at line 2 column 0"},
      {"{}\nmore\n", "trailing characters at line 2 column 1"},
      {R"({"agents":null})", "invalid type: null, expected a sequence at line 1 column 14"},
      {R"({"agents":[{"id":"a"}]})", "missing field `name` at line 1 column 21"},
      {R"({"message":"a","message":"b"})", "duplicate field `message` at line 1 column 24"},
      {R"({"agents":[3]})", "invalid type: integer `3`, expected struct Row at line 1 column 12"},
      {"[1]", "invalid type: integer `1`, expected a sequence at line 1 column 2"},
      {R"("x")", "invalid type: string \"x\", expected struct Found at line 1 column 3"},
      {R"({"results":[{"id":"a"}]})", "missing field `result` at line 1 column 22", true},
      {R"({"results":[{"result":"ok"}]})", "missing field `id` at line 1 column 27", true},
      {"7", "invalid type: integer `7`, expected struct Done at line 1 column 1", true},
  };
  FakeConnector f;
  for (const auto& c : cases) {
    f.answers(c.out);
    auto why = c.done ? eco_test::sentence(f.connector().connect(std::nullopt, false))
                      : eco_test::sentence(f.connector().status());
    EXPECT_EQ(why, kUnreadable + c.why) << c.out;
  }
}

TEST(Connector, FailedRunsGiveStandardErrorOrTheFixedSentence) {
  FakeConnector f;
  f.answers(R"({"agents":[]})", "  Cursor is not installed.\n", 1);
  EXPECT_EQ(eco_test::sentence(f.connector().connect("cursor", false)), "Cursor is not installed.");
  f.answers("", "   \n\t\n", 1);
  EXPECT_EQ(eco_test::sentence(f.connector().status()), "The part that connects agents could not do it.");
  f.scenario(R"({"rules":[{"stderr":"killed\n","signal":"KILL"}]})");
  EXPECT_EQ(eco_test::sentence(f.connector().status()), "killed");
  f.scenario(R"({"rules":[{"signal":"KILL"}]})");
  EXPECT_EQ(eco_test::sentence(f.connector().status()), "The part that connects agents could not do it.");
}

TEST(Connector, TooLongAndOverlongLines) {
  FakeConnector f;
  f.scenario(R"({"rules":[{"stdout":"{\"agents\":[]}\n","sleep_ms":30000}]})");
  EXPECT_EQ(eco_test::sentence(f.connector().status(milliseconds(300))),
            "The part that connects agents took too long to answer.");

  // A whole answer on one line past 64 KiB is cut by the runner, so it no longer reads.
  std::string note(100 * 1024, 'n');
  f.answers(R"({"agents":[{"id":"a","name":"A","note":")" + note + "\"}]}\n");
  auto r = f.connector().status();
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with(kUnreadable)) << r.error().substr(0, 200);
}

TEST(Connector, MissingProgramIsTheRunnersSentence) {
  FakeConnector f;
  pl::agents::Connector c{f.t / "nowhere/tovik-connect", f.tools.home()};
  EXPECT_EQ(eco_test::sentence(c.status()),
            pl::not_installed((f.t / "nowhere/tovik-connect").string()).display());
}

TEST(Connector, LocateTakesTheVariableAsGivenUnlessEmpty) {
  testkit::TempDir t;
  ::setenv("PORTLARK_CONNECT", "no-such-connector", 1);
  auto c = pl::agents::Connector::locate(t.path());
  ASSERT_TRUE(c) << c.error();
  EXPECT_EQ(c->program, "no-such-connector");
  EXPECT_EQ(c->home, t.path());

  // Empty counts as unset (what lies beside the test program is tested from
  // a copy of pl-probe).
  ::setenv("PORTLARK_CONNECT", "", 1);
  auto empty = pl::agents::Connector::locate(t.path());
  ::unsetenv("PORTLARK_CONNECT");
  auto unset = pl::agents::Connector::locate(t.path());
  EXPECT_EQ(empty.has_value(), unset.has_value());
  if (empty && unset) {
    EXPECT_EQ(empty->program, unset->program);
  } else if (!empty && !unset) {
    EXPECT_EQ(empty.error(), unset.error());
  }
}

TEST(Connector, Said) {
  struct Case {
    std::string json, want;
  };
  const Case cases[] = {
      {R"({"id":"a","result":"failed","message":"Disk full."})", "Disk full."},
      {R"({"id":"a","result":"failed"})", "Could not connect."},
      {R"({"id":"a","result":"Failed"})", ""},
      {R"({"id":"a","result":"connected","message":"Restart Zed."})", "Restart Zed."},
      {R"({"id":"a","result":"connected","message":null})", ""},
  };
  for (const auto& c : cases) {
    auto o = pl::json::from_text<connector::Outcome>(c.json);
    ASSERT_TRUE(o) << c.json;
    EXPECT_EQ(connector::said(*o), c.want) << c.json;
  }
}

TEST(Connector, ResolveIdTakesIdThenKeyThenTheClientTable) {
  using connector::Row;
  const std::vector<Row> rows{
      {.id = "claude_code", .name = "Claude Code"}, {.id = "cursor", .name = "Cursor"},
      {.id = "vscode", .name = "VS Code"},          {.id = "gemini_cli", .name = "Gemini CLI"},
      {.id = "x", .name = "Cursor"},                {.id = "devin", .name = "Devin Desktop (Windsurf)"},
  };
  struct Case {
    std::string text;
    std::optional<std::string> id;
  };
  const Case cases[] = {
      {"claude_code", "claude_code"},
      {"Claude", "claude_code"},          // "claude" alone is Claude Code
      {"claude-code", "claude_code"},
      {"Cursor", "cursor"},               // by key; the first row of that key wins
      {"x", "x"},                         // an exact id before any key
      {"GEMINI-cli", "gemini_cli"},
      {"Visual Studio Code", "vscode"},   // through the client table
      {"windsurf", "devin"},
      {"zed", std::nullopt},              // the table knows it, the rows do not
      {"no such agent", std::nullopt},
      {"", std::nullopt},
      {"---", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(connector::resolve_id(c.text, rows), c.id) << c.text;
  EXPECT_EQ(connector::resolve_id("claude", {}), std::nullopt);
}

TEST(Connector, TableIdJoinsTheTypedWords) {
  struct Case {
    std::string text, id;
  };
  const Case cases[] = {
      {"LM Studio", "lm_studio"}, {"Gemini-CLI", "gemini_cli"}, {"claude", "claude_code"},
      {" Claude ", "claude_code"}, {"claude code", "claude_code"}, {"--a..b--", "a_b"},
      {"", ""},                   {"Ünï Côde", "ünï_côde"},      {"claude-", "claude_code"},
  };
  for (const auto& c : cases) EXPECT_EQ(connector::table_id(c.text), c.id) << c.text;
}

TEST(Connector, SavedEditLine) {
  EXPECT_EQ(connector::saved_edit_line("/h/.x/plugin.json.mine"),
            "You had changed this agent's plugin file. Your version is saved here: /h/.x/plugin.json.mine");
}

}  // namespace
