// The data-removal listing's size texts, the survey and the removals.
#include <gtest/gtest.h>

#include "fake_connector.hpp"
#include "pl/ai/local.hpp"
#include "pl/eco/remove_data.hpp"
#include "pl/jobs/record.hpp"
#include "pl/json/json.hpp"
#include "pl/library/context.hpp"
#include "pl/store/durable.hpp"
#include "pl/store/secrets.hpp"
#include "testkit/testkit.hpp"

namespace {

namespace fs = std::filesystem;
namespace rd = pl::remove_data;
namespace local = pl::ai::local;

TEST(RemoveData, SizeTextChoosesTheUnitBeforeRounding) {
  struct Case {
    uint64_t bytes;
    std::string text;
  };
  const Case cases[] = {
      {0, "0 bytes"},
      {999, "999 bytes"},
      {1'000, "1 KB"},
      {1'499, "1 KB"},
      {1'500, "2 KB"},
      {999'999, "1000 KB"},
      {1'000'000, "1 MB"},
      {1'499'999, "1 MB"},
      {999'999'999, "1000 MB"},
      {1'000'000'000, "1.0 GB"},
      {2'500'000'000, "2.5 GB"},
      {1'949'999'999, "1.9 GB"},
      {18'446'744'073'709'551'615ULL, "18446744073.7 GB"},
  };
  for (const auto& c : cases) EXPECT_EQ(pl::remove_data::size_text(c.bytes), c.text) << c.bytes;
}


// A library with two finished jobs and a running one, a sparse model file
// and its partial download, and two saved keys.
struct Data {
  eco_test::FakeConnector f;
  testkit::TempDir t;
  pl::Context ctx = std::move(*pl::Context::open_for_tests(t / "store"));
  fs::path model = local::models_dir(ctx.store.root()) / local::entry().file;
  pl::agents::AgentEnv env{f.tools.home(), "", std::nullopt, std::nullopt};

  Data() {
    env.connector_path = f.tools.bin_dir() / "tovik-connect";
    const std::pair<const char*, pl::jobs::JobState> jobs[] = {
        {"1700000000-aaaaaaa1", pl::jobs::JobState::succeeded},
        {"1700000000-aaaaaaa2", pl::jobs::JobState::failed},
        {"1700000000-aaaaaaa3", pl::jobs::JobState::running}};
    for (const auto& [id, state] : jobs) {
      pl::jobs::JobRecord r;
      r.id = id;
      r.title = id;
      r.state = state;
      r.created = "2026-01-01T00:00:00Z";
      EXPECT_TRUE(pl::store::write_json(t / "store/jobs" / (std::string(id) + ".json"), r));
    }
    testkit::write_file(model, "");
    fs::resize_file(model, 2'400'000'000);
    testkit::write_file(local::part_of(model), "12345");
    EXPECT_TRUE(ctx.secrets.set("b-key", "1"));
    EXPECT_TRUE(ctx.secrets.set("a-key", "2"));
  }
};

TEST(RemoveData, SurveyThenRemoveEachPart) {
  Data d;
  d.f.answers(R"({"agents":[{"id":"a","name":"A","installed":true,"connected":true},)"
              R"({"id":"b","name":"B","installed":true},{"id":"c","name":"C","installed":true,"connected":true}],)"
              R"("results":[{"id":"x","name":"X","result":"failed","message":"Locked."}]})");
  auto data = rd::survey(d.ctx, d.env);
  EXPECT_EQ(data.agents.size(), 2u);
  EXPECT_EQ(data.model_files, (std::vector<std::string>{d.model.string(), local::part_of(d.model).string()}));
  EXPECT_EQ(data.model_bytes, 2'400'000'005u);
  EXPECT_FALSE(data.model_busy);
  EXPECT_EQ(data.keys, (std::vector<std::string>{"a-key", "b-key"}));
  EXPECT_EQ(data.jobs, 2u);
  EXPECT_EQ(data.running, 1u);

  // Every connected agent is tried; the failures' messages are joined.
  auto agents = rd::disconnect_agents(d.ctx, d.env);
  ASSERT_FALSE(agents);
  EXPECT_EQ(agents.error().display(), "Locked. Locked.");
  EXPECT_EQ(d.f.words(), (std::vector<std::vector<std::string>>{
                             {"status"}, {"status"}, {"disconnect", "--agent", "a"}, {"disconnect", "--agent", "c"}}));

  // A running download keeps the model.
  auto token = local::downloads().begin(rd::kModelId, 10);
  ASSERT_TRUE(token);
  EXPECT_TRUE(rd::survey(d.ctx, d.env).model_busy);
  auto busy = rd::delete_model(d.ctx.store);
  ASSERT_FALSE(busy);
  EXPECT_EQ(busy.error().display(), "The model is downloading. Stop the download first.");
  EXPECT_TRUE(fs::exists(d.model));
  local::downloads().end(rd::kModelId);

  EXPECT_EQ(rd::delete_model(d.ctx.store), 2'400'000'005u);
  EXPECT_FALSE(fs::exists(d.model) || fs::exists(local::part_of(d.model)));
  EXPECT_EQ(rd::delete_model(d.ctx.store), 0u);
  EXPECT_EQ(rd::delete_keys(d.ctx), 2u);
  EXPECT_TRUE(d.ctx.secrets.accounts().empty());
  EXPECT_EQ(rd::clear_history(d.ctx), 2u);
  auto after = rd::survey(d.ctx, d.env);
  EXPECT_EQ(after.jobs, 0u);
  EXPECT_EQ(after.running, 1u);
}

// What the connector keeps goes once no agent is connected, after an agent
// its record still names is taken out; the guide beside it stays.
TEST(RemoveData, TheConnectorsFolderGoesWhenNoAgentIsLeft) {
  Data d;
  const fs::path folder = d.f.tools.home() / ".local/share/tovik-build";
  testkit::write_file(folder / "plugin/plugins/build/plugin.json", "{}");
  testkit::write_file(folder / "connect.json", R"({"agents":{"zed":{"plugin":false,"files":[]}}})");
  testkit::write_file(folder / ".lock", "");
  testkit::write_file(folder / "guide.json", "{}");
  const std::vector<std::string> kept{(folder / "plugin").string(), (folder / "connect.json").string(),
                                      (folder / ".lock").string()};
  EXPECT_EQ(rd::survey(d.ctx, d.env).connector_files, kept);

  d.f.answers(R"({"agents":[],"results":[{"id":"zed","name":"Zed","result":"failed","message":"Locked."}]})");
  auto refused = rd::disconnect_agents(d.ctx, d.env);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().display(), "Locked.");
  EXPECT_EQ(rd::survey(d.ctx, d.env).connector_files, kept);

  d.f.answers(R"({"agents":[],"results":[{"id":"zed","name":"Zed","result":"removed"}]})");
  ASSERT_TRUE(rd::disconnect_agents(d.ctx, d.env));
  EXPECT_EQ(d.f.words().back(), std::vector<std::string>{"disconnect"});
  EXPECT_TRUE(rd::survey(d.ctx, d.env).connector_files.empty());
  EXPECT_TRUE(fs::exists(folder / "guide.json"));
}

TEST(RemoveData, ALinkedModelFileIsRemovedItself) {
  Data d;
  fs::remove(d.model);
  testkit::write_file(d.t / "elsewhere.gguf", "abc");
  fs::create_symlink(d.t / "elsewhere.gguf", d.model);
  EXPECT_EQ(rd::delete_model(d.ctx.store), 8u);  // the target's 3 bytes and the partial file's 5
  EXPECT_TRUE(fs::exists(d.t / "elsewhere.gguf"));
  EXPECT_FALSE(fs::is_symlink(d.model));
}

TEST(RemoveData, PartWords) {
  EXPECT_EQ(pl::json::from_value<rd::Part>(pl::json::Value("history")), rd::Part::history);
  auto bad = pl::json::from_value<rd::Part>(pl::json::Value("logs"));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().display(), "unknown variant `logs`, expected one of `agents`, `model`, `keys`, `history`");
}

}  // namespace
