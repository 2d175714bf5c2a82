// Running approved publishes through pl-probe, as a person would see them.
#include <gtest/gtest.h>

#include "acme_store.hpp"
#include "pl/publish/input.hpp"

namespace {

namespace fs = std::filesystem;

struct RunProbe : AcmeStore {
  void SetUp() override {
    AcmeStore::SetUp();
    pl::model::DestinationConfig play;
    play.kind = "test-kind";
    play.label = "Play";
    play.settings["test_result"] = R"({"url":"https://x.example/r","manual_steps":["Open the console","Press send"]})";
    pl::model::DestinationConfig broken = play;
    broken.label = "Broken";
    broken.settings = {{"test_error", "boom"}};
    product({play, broken});
  }
  std::string filed(const std::string& index) {
    auto r = probe({"publish", "request", "acme", index, "1.0.0", "--file", zip});
    EXPECT_EQ(r.status, 0) << r.err;
    return r.out.substr(0, r.out.find(' '));
  }
  size_t job_records() {
    size_t n = 0;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(home / "jobs", ec)) n += e.path().extension() == ".json";
    return n;
  }
};

TEST_F(RunProbe, AnApprovedPublishRunsOnce) {
  const std::string id = filed("0");
  auto pending = probe({"publish", "run-approved", id});
  EXPECT_EQ(pending.status, 1);
  EXPECT_EQ(pending.err, "request " + id + " is pending; only an approved request can run\n");
  EXPECT_EQ(job_records(), 0u);

  ASSERT_EQ(probe({"approvals", "decide", id, "yes"}).status, 0);
  auto ran = probe({"publish", "run-approved", id});
  EXPECT_EQ(ran.status, 0) << ran.err;
  EXPECT_EQ(ran.out,
            "info Publishing Acme 1.0.0 to Play\n"
            "info Acme 1.0.0 is ready for Play; 2 manual steps left. https://x.example/r\n"
            "info Next: Open the console\n"
            "info Next: Press send\n"
            "state succeeded\n");
  const auto record = request(id);
  EXPECT_EQ(*record.find("state")->as_string(), "executed");
  ASSERT_TRUE(record.find("job_id")->as_string());

  auto history = pl::json::parse_value(probe({"publish", "history", "acme"}).out);
  ASSERT_TRUE(history && history->as_array() && history->as_array()->size() == 1) << probe({"publish", "history", "acme"}).out;
  const auto& line = (*history->as_array())[0];
  EXPECT_EQ(*line.find("ok"), pl::json::Value(true));
  EXPECT_EQ(*line.find("steps_left"), pl::json::Value(uint64_t{2}));
  EXPECT_EQ(*line.find("url")->as_string(), "https://x.example/r");

  auto again = probe({"publish", "run-approved", id});
  EXPECT_EQ(again.status, 1);
  EXPECT_EQ(again.err, "request " + id + " is executed; only an approved request can run\n");
}

TEST_F(RunProbe, AFailedPublishFailsItsRequest) {
  const std::string id = filed("1");
  ASSERT_EQ(probe({"approvals", "decide", id, "yes"}).status, 0);
  auto ran = probe({"publish", "run-approved", id});
  EXPECT_EQ(ran.status, 0) << ran.err;
  EXPECT_TRUE(ran.out.ends_with("info Failed: boom\nstate failed\n")) << ran.out;
  const auto record = request(id);
  EXPECT_EQ(*record.find("state")->as_string(), "failed");
  EXPECT_EQ(*record.find("error")->as_string(), "boom");
}

TEST_F(RunProbe, AWorkFolderOutsideTheStoreRunsNothing) {
  pl::publish::PublishInput input;
  input.product.id = "acme";
  input.product.name = "Acme";
  input.config.kind = "test-kind";
  input.config.label = "Play";
  input.version = "1.0.0";
  input.work_dir = (t / "elsewhere").string();
  auto filed = probe({"approvals", "request", "acme", "publish", pl::json::to_compact(input)});
  ASSERT_EQ(filed.status, 0) << filed.err;
  const std::string id = filed.out.substr(0, filed.out.find('\n'));
  ASSERT_EQ(probe({"approvals", "decide", id, "yes"}).status, 0);
  auto r = probe({"publish", "run-approved", id});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "request " + id + " names " + (t / "elsewhere").string() +
                       " as its work folder, which is not one of Portlark's; nothing ran. Ask for the publish "
                       "again.\n");
  EXPECT_EQ(*request(id).find("state")->as_string(), "approved");

  EXPECT_EQ(probe({"publish", "build-of", pl::json::to_compact(input)}).out, "none\n");
  EXPECT_EQ(probe({"publish", "published-before", pl::json::to_compact(input)}).out, "not published\n");
  EXPECT_EQ(probe({"publish", "summary", pl::json::to_compact(input), R"({"url":"https://x.example"})"}).out,
            "Published Acme 1.0.0 to Play. https://x.example\n");
}

}  // namespace
