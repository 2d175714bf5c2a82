// Running approved publishes, as a person would see them.
#include <gtest/gtest.h>

#include "acme_store.hpp"
#include "kind_calls.hpp"
#include "pl/publish/history.hpp"
#include "pl/publish/input.hpp"
#include "pl/publish/request.hpp"
#include "pl/publish/run.hpp"
#include "pl/publish/testing.hpp"

namespace {

namespace fs = std::filesystem;
namespace publish = pl::publish;

struct RunApproved : AcmeStore {
  void SetUp() override {
    AcmeStore::SetUp();
    pl::publish::testing::install();
    pl::model::DestinationConfig play;
    play.kind = "test-kind";
    play.label = "Play";
    play.settings["test_result"] = R"({"url":"https://x.example/r","manual_steps":["Open the console","Press send"]})";
    pl::model::DestinationConfig broken = play;
    broken.label = "Broken";
    broken.settings = {{"test_error", "boom"}};
    product({play, broken});
  }
  pl::Context open() const { return kind_calls::open(home); }
  std::string filed(size_t index) {
    auto ctx = open();
    auto product = ctx.store.product("acme");
    EXPECT_TRUE(product);
    auto file = pl::json::from_text<pl::model::Artifact>(zip);
    EXPECT_TRUE(file);
    auto r = publish::request_publish_with(ctx, *product, index, "1.0.0", {*file}, "", pl::approvals::Requester::cli,
                                           {}, std::nullopt);
    EXPECT_TRUE(r) << r.error().display();
    return r ? r->request.id : "";
  }
  void approve(const std::string& id) {
    auto ctx = open();
    ASSERT_TRUE(ctx.approvals.decide(id, true));
  }
  // The job's lines, error and state; or the refusal on `err`.
  testkit::RunResult run(const std::string& id) {
    testkit::ScopedEnv env({{"PORTLARK_HOME", home.string()}});
    auto ctx = open();
    auto started = publish::run_approved(ctx, id);
    if (!started) return kind_calls::answered(std::unexpected(started.error()));
    return {0, kind_calls::ended(ctx, started), ""};
  }
  size_t job_records() {
    size_t n = 0;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(home / "jobs", ec)) n += e.path().extension() == ".json";
    return n;
  }
};

TEST_F(RunApproved, AnApprovedPublishRunsOnce) {
  const std::string id = filed(0);
  auto pending = run(id);
  EXPECT_EQ(pending.status, 1);
  EXPECT_EQ(pending.err, "request " + id + " is pending; only an approved request can run\n");
  EXPECT_EQ(job_records(), 0u);

  approve(id);
  auto ran = run(id);
  EXPECT_EQ(ran.status, 0) << ran.err;
  EXPECT_EQ(ran.out,
            "info Publishing Acme 1.0.0 to Play\n"
            "info Copied 1 file (3 B) into a private folder, each checked against the SHA-256 you approved; only "
            "the copy is sent.\n"
            "info Acme 1.0.0 is ready for Play; 2 manual steps left. https://x.example/r\n"
            "info Next: Open the console\n"
            "info Next: Press send\n"
            "succeeded\n");
  const auto record = request(id);
  EXPECT_EQ(*record.find("state")->as_string(), "executed");
  ASSERT_TRUE(record.find("job_id")->as_string());

  auto history = publish::history::try_history(open().store, "acme");
  ASSERT_TRUE(history && history->size() == 1);
  const auto line = pl::json::to_value((*history)[0]);
  EXPECT_EQ(*line.find("ok"), pl::json::Value(true));
  EXPECT_EQ(*line.find("steps_left"), pl::json::Value(uint64_t{2}));
  EXPECT_EQ(*line.find("url")->as_string(), "https://x.example/r");

  auto again = run(id);
  EXPECT_EQ(again.status, 1);
  EXPECT_EQ(again.err, "request " + id + " is executed; only an approved request can run\n");
}

TEST_F(RunApproved, AFailedPublishFailsItsRequest) {
  const std::string id = filed(1);
  approve(id);
  auto ran = run(id);
  EXPECT_EQ(ran.status, 0) << ran.err;
  EXPECT_TRUE(ran.out.ends_with("info Failed: boom\nerror boom\nfailed\n")) << ran.out;
  const auto record = request(id);
  EXPECT_EQ(*record.find("state")->as_string(), "failed");
  EXPECT_EQ(*record.find("error")->as_string(), "boom");
}

TEST_F(RunApproved, AWorkFolderOutsideTheStoreRunsNothing) {
  pl::publish::PublishInput input;
  input.product.id = "acme";
  input.product.name = "Acme";
  input.config.kind = "test-kind";
  input.config.label = "Play";
  input.version = "1.0.0";
  input.work_dir = (t / "elsewhere").string();
  std::string id;
  {
    auto ctx = open();
    pl::approvals::Plan plan;
    plan.title = "publish for acme";
    auto filed = ctx.approvals.request("acme", "publish", pl::json::to_value(input), plan, pl::approvals::Requester::cli);
    ASSERT_TRUE(filed) << filed.error().display();
    id = filed->id;
  }
  approve(id);
  auto r = run(id);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "request " + id + " names " + (t / "elsewhere").string() +
                       " as its work folder, which is not one of Portlark's; nothing ran. Ask for the publish "
                       "again.\n");
  EXPECT_EQ(*request(id).find("state")->as_string(), "approved");

  EXPECT_EQ(publish::build_of(input), std::nullopt);
  EXPECT_EQ(publish::sent_before_words(publish::published_before(open(), input, std::nullopt).value()), "not published");
  EXPECT_EQ(publish::summary(input, *pl::json::from_text<publish::PublishResult>(R"({"url":"https://x.example"})")),
            "Published Acme 1.0.0 to Play. https://x.example");
}

}  // namespace
