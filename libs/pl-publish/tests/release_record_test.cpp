#include <gtest/gtest.h>

#include <future>

#include "pl/json/json.hpp"
#include "pl/publish/release_record.hpp"
#include "pl/release/history.hpp"
#include "pl/store/store.hpp"
#include "testkit/testkit.hpp"

namespace {

namespace record = pl::publish::release_record;
namespace releases = pl::release::history;
using pl::model::Channel;
using pl::release::Release;
using pl::release::ReleaseState;

pl::publish::PublishResult shown_at(std::string url) {
  pl::publish::PublishResult r;
  r.url = std::move(url);
  return r;
}

struct ReleaseRecordTest : ::testing::Test {
  testkit::TempDir t;
  pl::store::Store store = *pl::store::Store::open(t / "store");

  void keep(const char* version, ReleaseState state, Channel channel) {
    Release r(version, channel);
    r.state = state;
    ASSERT_TRUE(releases::save_release(store, "demo", r));
  }
  pl::publish::PublishInput input(std::string version, std::string label, std::string kind = "test-kind") const {
    pl::publish::PublishInput in;
    in.product.id = "demo";
    in.config.kind = std::move(kind);
    in.config.label = std::move(label);
    in.version = std::move(version);
    in.notes = "notes";
    return in;
  }
  Release find(std::string_view version) const {
    for (auto& r : releases::releases(store, "demo"))
      if (r.version == version) return r;
    ADD_FAILURE() << "no release " << version;
    return {};
  }
};

TEST_F(ReleaseRecordTest, PublishesAndSupersedesOlderOnesOfTheChannel) {
  keep("1.3.0", ReleaseState::published, Channel::stable);
  keep("1.2.0", ReleaseState::superseded, Channel::stable);
  keep("1.3.5", ReleaseState::published, Channel::beta);
  keep("1.5.0", ReleaseState::published, Channel::stable);
  keep("junk", ReleaseState::published, Channel::stable);
  ASSERT_TRUE(record::record_published(store, input("1.4.0", "Shelf"), shown_at("https://x.example/1.4.0"), "9-j"));
  const Release r = find("1.4.0");
  EXPECT_EQ(r.state, ReleaseState::published);
  EXPECT_EQ(r.publishes, std::vector<std::string>{"9-j"});
  EXPECT_EQ(r.urls, (std::map<std::string, std::string>{{"Shelf", "https://x.example/1.4.0"}}));
  EXPECT_EQ(r.notes, "notes");
  EXPECT_EQ(find("1.3.0").state, ReleaseState::superseded);
  EXPECT_EQ(find("1.2.0").state, ReleaseState::superseded);
  EXPECT_EQ(find("1.3.5").state, ReleaseState::published);
  EXPECT_EQ(find("1.5.0").state, ReleaseState::published) << "newer ones stay";
  EXPECT_EQ(find("junk").state, ReleaseState::published) << "unreadable versions stay";
}

TEST_F(ReleaseRecordTest, MergesASecondDestinationAndKeepsWhatWasThere) {
  Release old("v2.0.0", Channel::stable);
  old.state = ReleaseState::rolled_back;
  old.left_by_hand = {"Shelf"};
  old.notes = "first";
  old.tag = "v2.0.0";
  ASSERT_TRUE(releases::save_release(store, "demo", old));
  keep("1.9.9", ReleaseState::published, Channel::stable);
  keep("2.0.0-rc.1", ReleaseState::published, Channel::stable);

  pl::publish::PublishResult shelf;
  shelf.url = "";
  shelf.remote_id = "r1";
  ASSERT_TRUE(record::record_published(store, input("v2.0.0", "Shelf"), shelf, "1-a"));
  auto hub = input("v2.0.0", "Hub", "github-releases");
  hub.config.settings["tag_prefix"] = "rel-";
  ASSERT_TRUE(record::record_published(store, hub, shown_at("u"), "1-a"));
  const Release r = find("v2.0.0");
  EXPECT_EQ(r.state, ReleaseState::published);
  EXPECT_TRUE(r.left_by_hand.empty());
  EXPECT_EQ(r.publishes, std::vector<std::string>{"1-a"});
  EXPECT_EQ(r.urls, (std::map<std::string, std::string>{{"Hub", "u"}})) << "an empty address adds nothing";
  EXPECT_EQ(r.remotes, (std::map<std::string, std::string>{{"Shelf", "r1"}}));
  EXPECT_EQ(r.notes, "first");
  EXPECT_EQ(r.tag, "rel-v2.0.0");
  EXPECT_EQ(find("1.9.9").state, ReleaseState::superseded);
  EXPECT_EQ(find("2.0.0-rc.1").state, ReleaseState::superseded);

  ASSERT_TRUE(record::record_published(store, input("2.0.0-rc.1", "Shelf"), {}, "2-b"));
  EXPECT_EQ(find("v2.0.0").state, ReleaseState::published) << "an older version published again supersedes nothing newer";
}

TEST_F(ReleaseRecordTest, NotesTheCommitOnce) {
  ASSERT_TRUE(record::note_commit(store, "demo", "1.0.0", "abc"));
  EXPECT_FALSE(std::filesystem::exists(store.doc_path("demo", releases::kReleasesDoc))) << "nothing to note writes nothing";
  ASSERT_TRUE(record::record_published(store, input("1.0.0", "Shelf"), {}, "1-a"));
  ASSERT_TRUE(record::note_commit(store, "demo", "1.0.0", std::nullopt));
  EXPECT_EQ(find("1.0.0").commit, std::nullopt);
  ASSERT_TRUE(record::note_commit(store, "demo", "1.0.0", "abc"));
  ASSERT_TRUE(record::note_commit(store, "demo", "1.0.0", "def"));
  EXPECT_EQ(find("1.0.0").commit, "abc");
}

// Two processes recording one version at the same moment both keep their change,
// and two appending to one history lose no record.
TEST_F(ReleaseRecordTest, TwoProcessesAtOnceKeepBothChanges) {
  const testkit::Env env{{"PORTLARK_HOME", (t / "store").string()}};
  const std::string product =
      R"({"id":"demo","name":"Demo","root":"/p","source":{"kind":"local"},"added":"2026-01-01T00:00:00Z"})";
  auto publish = [&](std::string label, std::string job) {
    const std::string in = R"({"product":)" + product + R"(,"config":{"kind":"test-kind","label":")" + label +
                           R"("},"version":"1.0.0","artifacts":[],"notes":"","channel":"stable"})";
    return testkit::run_probe({"publish", "record-published", in, R"({"url":"https://x.example/)" + label + "\"}", job},
                              env);
  };
  auto line = [&](std::string job) {
    return testkit::run_probe({"publish", "history-append", "demo",
                               R"({"at":"t","destination":"d","version":"1","channel":"stable","ok":true,"job_id":")" +
                                   job + "\"}"},
                              env);
  };
  for (int round = 0; round < 3; ++round) {
    auto a = std::async(std::launch::async, publish, "A" + std::to_string(round), "a" + std::to_string(round));
    auto b = std::async(std::launch::async, publish, "B" + std::to_string(round), "b" + std::to_string(round));
    auto c = std::async(std::launch::async, line, "c" + std::to_string(round));
    auto d = std::async(std::launch::async, line, "d" + std::to_string(round));
    for (auto* f : {&a, &b, &c, &d}) {
      auto r = f->get();
      ASSERT_EQ(r.status, 0) << r.err;
    }
  }
  const Release r = find("1.0.0");
  EXPECT_EQ(r.urls.size(), 6u);
  EXPECT_EQ(r.publishes.size(), 6u);
  auto lines = testkit::run_probe({"publish", "history", "demo"}, env);
  ASSERT_EQ(lines.status, 0) << lines.err;
  for (const char* job : {"c0", "d0", "c1", "d1", "c2", "d2"})
    EXPECT_NE(lines.out.find(std::string("\"job_id\":\"") + job + "\""), std::string::npos) << job;
}

}  // namespace
