#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <functional>

#include "pl/json/json.hpp"
#include "pl/publish/history.hpp"
#include "pl/publish/release_record.hpp"
#include "pl/publish/site_files.hpp"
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

// A prerelease is on the record under the channel it went out on, whatever
// the destination's: it never supersedes the stable release nor becomes it,
// while a stable release supersedes the prereleases below it.
TEST_F(ReleaseRecordTest, APrereleaseStaysOnItsChannel) {
  keep("1.2.0", ReleaseState::published, Channel::stable);
  keep("1.3.0-beta.0", ReleaseState::published, Channel::beta);
  ASSERT_TRUE(record::record_published(store, input("1.3.0-beta.1", "npm"), {}, "1-a"));
  EXPECT_EQ(find("1.3.0-beta.1").channel, Channel::beta);
  EXPECT_EQ(find("1.2.0").state, ReleaseState::published) << "a beta never supersedes a stable release";
  EXPECT_EQ(find("1.3.0-beta.0").state, ReleaseState::superseded);
  // A draft a stable destination saved for it takes the channel it goes out on.
  keep("1.4.0-alpha.1", ReleaseState::draft, Channel::stable);
  ASSERT_TRUE(record::record_published(store, input("1.4.0-alpha.1", "npm"), {}, "2-b"));
  EXPECT_EQ(find("1.4.0-alpha.1").channel, Channel::alpha);
  ASSERT_TRUE(record::record_published(store, input("1.3.0", "npm"), {}, "3-c"));
  EXPECT_EQ(find("1.2.0").state, ReleaseState::superseded);
  EXPECT_EQ(find("1.3.0-beta.1").state, ReleaseState::superseded);
  EXPECT_EQ(find("1.4.0-alpha.1").state, ReleaseState::published) << "newer ones stay";
}

// What a publish did decides what the record says: one that sent nothing
// changes no state; the tag it gave is kept per destination; a tag moved
// back as the person chose supersedes the releases above it.
TEST_F(ReleaseRecordTest, WhatThePublishDidDecides) {
  keep("1.0.0", ReleaseState::superseded, Channel::stable);
  keep("1.1.0", ReleaseState::published, Channel::stable);
  ASSERT_TRUE(record::record_published(store, input("1.0.0", "npm"), {}, "1-a", "", {}, {.nothing = true, .tag = ""}));
  EXPECT_EQ(find("1.0.0").state, ReleaseState::superseded) << "nothing sent, nothing changed";
  EXPECT_EQ(find("1.1.0").state, ReleaseState::published);
  EXPECT_TRUE(find("1.0.0").tags.empty());

  ASSERT_TRUE(record::record_published(store, input("1.0.5", "npm"), {}, "2-b", "", {}, {.nothing = false, .tag = "latest-1.0"}));
  EXPECT_EQ(find("1.0.5").tags, (std::map<std::string, std::string>{{"npm", "latest-1.0"}}));
  EXPECT_EQ(find("1.1.0").state, ReleaseState::published) << "its own line's tag leaves the current release";

  auto back = input("1.0.6", "npm");
  back.moves_back = "1.1.0";
  ASSERT_TRUE(record::record_published(store, back, {}, "3-c", "", {}, {.nothing = false, .tag = "latest"}));
  EXPECT_EQ(find("1.1.0").state, ReleaseState::superseded);
  EXPECT_EQ(find("1.0.5").state, ReleaseState::superseded);
  EXPECT_EQ(find("1.0.6").state, ReleaseState::published);
  // A record of another time keeps reading: the tags are left out while there are none.
  EXPECT_EQ(pl::json::to_compact(pl::json::to_value(find("1.1.0"))).find("\"tags\""), std::string::npos);

  // A site's files take the place of what the server had: an older version
  // sent there is what it serves, so the release above it is no longer current.
  auto site = input("1.0.7", "Web", "server");
  site.sends = pl::publish::site_files::Selection{};
  ASSERT_TRUE(record::record_published(store, site, {}, "4-d", "", {}, {.nothing = false, .tag = "latest"}));
  EXPECT_EQ(find("1.0.6").state, ReleaseState::superseded);
  EXPECT_EQ(find("1.0.7").state, ReleaseState::published);
  // The second time too, with nothing said of moving a tag.
  auto older = input("1.0.3", "Web", "server");
  older.sends = pl::publish::site_files::Selection{};
  ASSERT_TRUE(record::record_published(store, older, {}, "5-e", "", {}, {.nothing = false, .tag = "latest"}));
  EXPECT_EQ(find("1.0.7").state, ReleaseState::superseded);
  EXPECT_EQ(find("1.0.3").state, ReleaseState::published);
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
  const std::string product =
      R"({"id":"demo","name":"Demo","root":"/p","source":{"kind":"local"},"added":"2026-01-01T00:00:00Z"})";
  // Each change in a process of its own, forked from this one: the locks are
  // taken across processes.
  auto in_child = [](const std::function<pl::Status()>& change) {
    pid_t pid = ::fork();
    if (pid == 0) ::_exit(change() ? 0 : 1);
    return pid;
  };
  auto publish = [&](std::string label, std::string job) {
    return in_child([&, label, job] {
      auto in = pl::json::from_text<pl::publish::PublishInput>(
          R"({"product":)" + product + R"(,"config":{"kind":"test-kind","label":")" + label +
          R"("},"version":"1.0.0","artifacts":[],"notes":"","channel":"stable"})");
      return in ? record::record_published(store, *in, shown_at("https://x.example/" + label), job)
                : pl::Status(std::unexpected(in.error()));
    });
  };
  auto line = [&](std::string job) {
    return in_child([&, job] {
      auto record = pl::json::from_text<pl::publish::history::PublishRecord>(
          R"({"at":"t","destination":"d","version":"1","channel":"stable","ok":true,"job_id":")" + job + "\"}");
      return record ? pl::publish::history::append(store, "demo", *record) : pl::Status(std::unexpected(record.error()));
    });
  };
  for (int round = 0; round < 3; ++round) {
    const std::string n = std::to_string(round);
    for (pid_t pid : {publish("A" + n, "a" + n), publish("B" + n, "b" + n), line("c" + n), line("d" + n)}) {
      int status = 0;
      ASSERT_EQ(::waitpid(pid, &status, 0), pid);
      ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
  }
  const Release r = find("1.0.0");
  EXPECT_EQ(r.urls.size(), 6u);
  EXPECT_EQ(r.publishes.size(), 6u);
  auto lines = pl::publish::history::try_history(store, "demo");
  ASSERT_TRUE(lines) << lines.error().display();
  const std::string text = pl::json::to_compact(*lines);
  for (const char* job : {"c0", "d0", "c1", "d1", "c2", "d2"})
    EXPECT_NE(text.find(std::string("\"job_id\":\"") + job + "\""), std::string::npos) << job;
}

}  // namespace
