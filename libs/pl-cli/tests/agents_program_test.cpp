// portlark agents, agents connect and agents disconnect end to end, with the
// agent connector faked by pl-fake (each call's words recorded).
#include <gtest/gtest.h>

#include "fake_connector.hpp"
#include "pl/eco/agents/usage.hpp"
#include "pl/store/names.hpp"

namespace {

namespace fs = std::filesystem;
namespace json = pl::json;
using cli_test::Words;

// Claude Code must be restarted to load Portlark; Cursor need not.
constexpr std::string_view kTwo =
    R"({"agents":[{"id":"claude_code","name":"Claude Code","installed":true,"restart":true},)"
    R"({"id":"cursor","name":"Cursor","installed":true}]})";

// Runs portlark against a fake connector and a store of its own. A test sets the connector's
// answers, runs a command, and compares its output and exit status, then the words the connector
// was called with. Each run is a new process; the answers and recorded words are kept by fake
// between runs.
struct Agents {
  testkit::TempDir t;
  cli_test::FakeConnector fake{t / "home"};
  fs::path root = t / "store";

  // The connector answers "status" with `status`, and connect and disconnect
  // with `done` on standard output, `err` on standard error and `exit`.
  void connector(std::string_view status, std::string_view done = "{}", std::string_view err = {}, int exit = 0) {
    // Status succeeds whatever exit is, so a failure given here reaches only the connect or
    // disconnect call that follows it. A test may call this again to change the answers between
    // runs.
    fake.answers({{"status", std::string(status), "", 0},
                  {"connect", std::string(done), std::string(err), exit},
                  {"disconnect", std::string(done), std::string(err), exit}});
  }
  testkit::RunResult run(const std::vector<std::string>& args) const {
    return testkit::run_portlark(args, fake.env(root));
  }
  Words words() const { return fake.words(); }
};

TEST(AgentsProgram, ListsEachAgentWithItsState) {
  Agents a;
  // The connector names b first, but a is expected first in the output. b is said to be connected
  // without being installed, and the words for an agent that is not installed win.
  a.connector(R"({"agents":[{"id":"b","name":"B","connected":true},)"
              R"({"id":"a","name":"A","installed":true,"connected":true}]})");
  // The time of last use comes from the store, not from the connector's answer, so it has to be
  // recorded before the run.
  ASSERT_TRUE(pl::agents::usage::record(a.root, {"client", "A", "a"}, "2026-03-04T05:06:07Z"));
  auto r = a.run({"agents"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "a                A                connected  used " + pl::store::short_time("2026-03-04T05:06:07Z") +
                       "\nb                B                settings file found, agent not installed\n");
  auto j = a.run({"agents", "--json"});
  EXPECT_EQ(j.status, 0) << j.err;
  auto list = json::parse_value(j.out);
  ASSERT_TRUE(list) << j.out;
  ASSERT_EQ(list->as_array()->size(), 2u);
  EXPECT_EQ(*(*list->as_array())[0].find("status"), json::Value("connected"));
  EXPECT_EQ(*(*list->as_array())[1].find("status"), json::Value("settings file found, agent not installed"));
  // Listing asks the connector for its status once per run, in either output form.
  EXPECT_EQ(a.words(), (Words{{"status"}, {"status"}}));

  // The wrong place: its message alone, yet JSON still lists the agents.
  a.connector(R"({"agents":[{"id":"a","name":"A","installed":true}],"wrongPlace":true,"message":"Move it."})");
  EXPECT_EQ(a.run({"agents"}).out, "Move it.\n");
  EXPECT_NE(a.run({"agents", "--json"}).out.find("\"status\": \"not connected\""), std::string::npos);
  a.connector("{}");
  EXPECT_EQ(a.run({"agents"}).out, "No agents found on this computer.\n");
  // Replaces all three answers by a failing status. The connector's message is passed on to
  // standard error with a line break added.
  a.fake.answers({{"status", "", "The connector broke.", 1}});
  auto broken = a.run({"agents"});
  EXPECT_EQ(broken.status, 1);
  EXPECT_EQ(broken.out, "");
  EXPECT_EQ(broken.err, "The connector broke.\n");
}

TEST(AgentsProgram, ConnectAndDisconnectReportEachOutcome) {
  const std::string indent(17, ' ');
  // One command, what the connector answers and what must come of it. call is the connector's
  // second call, after status.
  struct Case {
    std::vector<std::string> args;
    std::string done;
    std::string err_said;  // the connector's standard error, with exit status 1
    std::vector<std::string> call;
    std::string out, err;
    int status;
  };
  // The agent's name may be typed loosely: "Claude" becomes claude_code, " cursor " loses its
  // spaces and "LM Studio" becomes lm_studio though status does not list it. --all sends no
  // --agent. One failed result makes the exit status 1 even if another succeeded, and the failed
  // agents are named on standard error.
  const Case cases[] = {
      {{"agents", "connect", "Claude"},
       R"({"results":[{"id":"claude_code","name":"Claude Code","result":"connected","files":["/h/.claude.json"]}]})",
       "",
       {"connect", "--agent", "claude_code"},
       "Claude Code      connected, restart Claude Code to load it\n" + indent + "/h/.claude.json\n",
       "",
       0},
      {{"agents", "connect", " cursor ", "--replace"},
       R"({"results":[{"id":"cursor","name":"Cursor","result":"needsReplace",)"
       R"("message":"Cursor has a portlark entry you added."}]})",
       "",
       {"connect", "--agent", "cursor", "--replace"},
       "Cursor has a portlark entry you added. Run again with --replace to replace it.\n",
       "Not connected: Cursor.\n",
       1},
      {{"agents", "connect", "LM Studio"},
       R"({"results":[{"id":"lm_studio","name":"LM Studio","result":"failed"},)"
       R"({"id":"cursor","name":"Cursor","result":"already"}]})",
       "",
       {"connect", "--agent", "lm_studio"},
       "LM Studio        Could not connect.\nCursor           already connected\n",
       "Not connected: LM Studio.\n",
       1},
      // An agent the person connects with its own command is listed with it, which is no failure.
      {{"agents", "connect", "--all"},
       R"({"results":[{"id":"cursor","name":"Cursor","result":"connected"},)"
       R"({"id":"codex","name":"Codex","result":"byHand","message":"run codex mcp add portlark -- portlark mcp"}]})",
       "",
       {"connect"},
       "Cursor           connected\nCodex            by hand: run codex mcp add portlark -- portlark mcp\n",
       "",
       0},
      {{"agents", "connect", "cursor"}, R"({"results":[{"id":"cursor","name":"Cursor","result":"byHand"}]})", "",
       {"connect", "--agent", "cursor"}, "Cursor           by hand: see the agent's own docs\n", "", 0},
      {{"agents", "disconnect", "cursor"},
       R"({"results":[{"id":"cursor","name":"Cursor","result":"removed"}]})",
       "",
       {"disconnect", "--agent", "cursor"},
       "Cursor           disconnected\n",
       "",
       0},
      {{"agents", "connect", "--all"}, R"({"results":[]})", "", {"connect"},
       "No agents found on this computer. Works with any agent that supports MCP.\n", "", 0},
      {{"agents", "connect", "--all"}, R"({"results":[{"id":"cursor","name":"Cursor","result":"connected"}],)"
       R"("wrongPlace":true})", "", {"connect"},
       "Move Portlark to Applications, open it again, then connect.\n", "", 1},
      {{"agents", "disconnect", "Zed"}, "", "unknown agent: zed", {"disconnect", "--agent", "zed"}, "",
       "Portlark does not know the agent Zed. Found on this computer: claude_code, cursor.\n", 1},
      {{"agents", "disconnect", "cursor"}, "", "Cursor's settings file is locked.", {"disconnect", "--agent", "cursor"},
       "", "Cursor's settings file is locked.\n", 1},
  };
  // A new fixture for each case, so the recorded words hold this case's calls alone.
  for (const auto& c : cases) {
    Agents a;
    // A connector message stands for failure: the exit status is 1 when err_said has text and 0
    // when it is empty.
    a.connector(kTwo, c.done, c.err_said, c.err_said.empty() ? 0 : 1);
    auto r = a.run(c.args);
    // The third word names the agent or is --all, and every case has one, so it can label the
    // failure.
    EXPECT_EQ(r.out, c.out) << c.args[2];
    EXPECT_EQ(r.err, c.err) << c.args[2];
    EXPECT_EQ(r.status, c.status) << c.args[2];
    // Status comes first, and the exact list also shows that no further call is made, such as a
    // second try after a failure.
    EXPECT_EQ(a.words(), (Words{{"status"}, c.call})) << c.args[2];
  }
}

// An agent Portlark does not know, where the connector found none: it says
// no agent was found, never an empty list; with --json the failure is the
// promised object.
TEST(AgentsProgram, AnUnknownAgentWhereNoneWasFound) {
  Agents a;
  // The connector's "unknown agent" is replaced by a sentence of portlark's own. Other messages,
  // such as the locked settings file above, are passed on as they are.
  a.connector(R"({"agents":[]})", "", "unknown agent: zz", 1);
  auto r = a.run({"agents", "connect", "zz"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "Portlark does not know the agent zz. No agents were found on this computer.\n");
  // With --json the error moves to standard output as an object. The exit status stays 1.
  r = a.run({"agents", "--json", "connect", "zz"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "{\n  \"error\": \"Portlark does not know the agent zz. No agents were found on this computer.\",\n"
                   "  \"job_id\": null,\n  \"success\": false\n}\n");
}

TEST(AgentsProgram, JsonGivesTheConnectorsAnswerWithTheSameExitCode) {
  Agents a;
  // The connector itself exits with 0 here. The 1 expected below comes from the needsReplace
  // result it reports.
  a.connector(kTwo, R"({"results":[{"id":"cursor","name":"Cursor","result":"needsReplace"}]})");
  auto r = a.run({"agents", "--json", "connect", "cursor"});
  EXPECT_EQ(r.status, 1) << r.err;
  auto done = json::parse_value(r.out);
  ASSERT_TRUE(done) << r.out;
  EXPECT_EQ(*done->at_path({"results"})->as_array()->front().find("result"), json::Value("needsReplace"));
  // The connector's answer did not have this key, so portlark fills in false before printing.
  EXPECT_EQ(*done->find("wrongPlace"), json::Value(false));
}

// A copy of portlark reached through a link finds the connector beside the
// copy, not beside the link; a named connector is looked up on the merged PATH.
TEST(AgentsProgram, TheConnectorBesideTheRunningProgram) {
  Agents a;
  fs::create_directories(a.t / "real");
  fs::create_directories(a.t / "linked");
  std::error_code ec;
  // A hard link makes real/portlark a program path of its own. A symbolic link would resolve to
  // the built program and its folder instead. Where a hard link cannot be made, for example across
  // file systems, the file is copied.
  fs::create_hard_link(testkit::programs::portlark, a.t / "real/portlark", ec);
  if (ec) fs::copy_file(testkit::programs::portlark, a.t / "real/portlark");
  fs::create_symlink(a.t / "real/portlark", a.t / "linked/portlark");
  // A decoy: if portlark looked beside the link it would find this file, and the message about a
  // missing part would not appear.
  testkit::write_file(a.t / "linked/tovik-connect", "beside the link");
  auto e = a.fake.env(a.root);
  // The variable would name a connector directly. It is taken out so that the search beside the
  // program is what gets tested.
  e.erase("PORTLARK_CONNECT");
  e["-PORTLARK_CONNECT"] = "";
  const std::string linked = (a.t / "linked/portlark").string();

  auto r = testkit::run_program(linked, {"agents"}, e);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "The part that connects agents (tovik-connect) is missing from this copy of Portlark. Install Portlark "
            "again.\n");

  fs::create_directories(a.t / "real/tovik-connect");  // a folder is no program
  r = testkit::run_program(linked, {"agents"}, e);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "The part that connects agents (tovik-connect) is missing from this copy of Portlark. Install Portlark "
            "again.\n");
  // The folder has to go before a script can be written under the same name.
  fs::remove(a.t / "real/tovik-connect");

  // The script notes its first argument in a file in its own folder and answers with an empty
  // object, which portlark reads as no agents.
  testkit::write_exec_script(a.t / "real/tovik-connect", "echo \"$1\" > \"$(dirname \"$0\")/called\"; echo '{}'");
  e["PORTLARK_CONNECT"] = "";  // set but empty counts as not set
  r = testkit::run_program(linked, {"agents"}, e);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "No agents found on this computer.\n");
  // The file lies in real and holds the word status, which shows that the script beside the copy
  // was the one started.
  EXPECT_EQ(testkit::read_file(a.t / "real/called"), "status\n");

  // The working script still lies beside the program, but a connector named in the variable is not
  // replaced by it when it cannot be found.
  e["PORTLARK_CONNECT"] = "no-such-connector";
  r = testkit::run_program(linked, {"agents"}, e);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "no-such-connector is not installed (or not on PATH)\n");
}

}  // namespace
