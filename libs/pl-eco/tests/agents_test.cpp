// The agent list: rows joined with last use and launch kind, installed first.
#include <gtest/gtest.h>

#include "fake_connector.hpp"
#include "pl/eco/agents/agents.hpp"
#include "pl/json/json.hpp"
#include "testkit/testkit.hpp"

namespace {

namespace agents = pl::agents;
using agents::AgentEnv;

agents::Row row(std::string id, bool installed, bool connected) {
  agents::Row r;
  r.id = id;
  r.name = "N" + id;
  r.installed = installed;
  r.connected = connected;
  return r;
}

std::string ids(const agents::AgentList& list) {
  std::string out;
  for (const auto& s : list.agents) out += s.id;
  return out;
}

TEST(AgentList, InstalledFirstInTheConnectorsOrder) {
  AgentEnv env("/h", "", std::nullopt, std::nullopt);
  agents::Found found;
  found.agents = {row("B", false, false), row("A", true, false), row("C", false, true), row("D", true, true)};
  found.message = "move me";
  auto list = agents::list_of(env, found);
  EXPECT_EQ(ids(list), "ADBC");
  EXPECT_EQ(list.message, "move me");
  EXPECT_FALSE(list.wrong_place);
  // Connected only when both installed and connected.
  EXPECT_EQ(list.agents[0].state, agents::State::off);
  EXPECT_EQ(list.agents[1].state, agents::State::connected);
  EXPECT_EQ(list.agents[3].state, agents::State::off);

  found.agents.clear();
  found.wrong_place = true;
  found.message.reset();
  EXPECT_EQ(pl::json::to_compact(agents::list_of(env, found)), R"({"agents":[],"wrong_place":true,"message":null})");
}

TEST(AgentList, StatusCarriesTheRowAndReadsLastUseOnlyWithARoot) {
  testkit::TempDir root;
  testkit::write_file(root / "agents/claude_code.json",
                      R"({"agent":{"client":"c","name":"Claude Code","id":"claude_code"},"last":"2026-03-04T05:06:07Z"})");
  auto r = pl::json::from_text<agents::Row>(
      R"({"id":"claude_code","name":"Claude Code","installed":true,"way":"plugin","connected":true,)"
      R"("signIn":{"state":"in"},"restart":true,"note":"a note","handEntries":[{"file":"/x","text":"y"}],)"
      R"("files":["/a","/b"]})");
  ASSERT_TRUE(r) << r.error().display();

  AgentEnv with_root("/h", "", std::nullopt, root.path());
  EXPECT_EQ(pl::json::to_compact(agents::status_of(with_root, *r)),
            R"({"id":"claude_code","name":"Claude Code","state":"connected","installed":true,"way":"plugin",)"
            R"("note":"a note","restart":true,"files":["/a","/b"],"hand_entries":[{"file":"/x","text":"y"}],)"
            R"("sign_in":{"state":"in"},"last_used":"2026-03-04T05:06:07Z","launch":"terminal"})");

  AgentEnv without_root("/h", "", std::nullopt, std::nullopt);
  EXPECT_EQ(agents::status_of(without_root, *r).last_used, std::nullopt);
  // The launch kind follows the recipe of the exact id.
  r->id = "cursor";
  EXPECT_EQ(agents::status_of(without_root, *r).launch, pl::agents::launch::LaunchKind::app);
  r->id = "cline";
  EXPECT_EQ(agents::status_of(without_root, *r).launch, std::nullopt);
}

TEST(AgentList, StatusesThroughTheConnector) {
  eco_test::FakeConnector f;
  f.answers(R"({"agents":[{"id":"b","name":"B"},{"id":"a","name":"A","installed":true,"connected":true,)"
            R"("files":["/x"]}],"wrongPlace":true})");
  AgentEnv env(f.tools.home(), "", std::nullopt, std::nullopt);
  env.connector_path = f.tools.bin_dir() / "tovik-connect";
  auto list = agents::agent_statuses_with(env);
  ASSERT_TRUE(list) << list.error();
  EXPECT_EQ(pl::json::to_compact(*list),
            R"({"agents":[{"id":"a","name":"A","state":"connected","installed":true,"way":"","note":null,)"
            R"("restart":false,"files":["/x"],"hand_entries":[],"sign_in":null,"last_used":null,"launch":null},)"
            R"({"id":"b","name":"B","state":"off","installed":false,"way":"","note":null,"restart":false,)"
            R"("files":[],"hand_entries":[],"sign_in":null,"last_used":null,"launch":null}],)"
            R"("wrong_place":true,"message":null})");
  EXPECT_EQ(f.words(), std::vector<std::vector<std::string>>{{"status"}});

  f.answers("", "Nothing to see.\n", 2);
  EXPECT_EQ(eco_test::sentence(agents::agent_statuses_with(env)), "Nothing to see.");
}

}  // namespace
