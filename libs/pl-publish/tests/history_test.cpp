#include <gtest/gtest.h>

#include "pl/json/json.hpp"
#include "pl/publish/history.hpp"
#include "pl/publish/input.hpp"
#include "pl/publish/registry.hpp"
#include "pl/publish/standing.hpp"
#include "pl/store/store.hpp"
#include "testkit/testkit.hpp"

namespace {

namespace history = pl::publish::history;
using history::PublishRecord;

PublishRecord line(std::string job_id, std::string version) {
  PublishRecord r;
  r.at = "2026-01-02T03:04:05Z";
  r.destination = "GitHub";
  r.version = std::move(version);
  r.channel = pl::model::Channel::beta;
  r.ok = true;
  r.job_id = std::move(job_id);
  return r;
}

struct HistoryTest : ::testing::Test {
  testkit::TempDir t;
  pl::store::Store store = *pl::store::Store::open(t / "store");
  std::filesystem::path doc() const { return store.doc_path("demo", history::kDocument); }
};

TEST_F(HistoryTest, AppendsInOrderAndReadsNewestFirst) {
  EXPECT_TRUE(history::history(store, "demo").empty());
  EXPECT_FALSE(std::filesystem::exists(doc())) << "reading creates nothing";
  for (const char* id : {"a", "b", "c", "c"}) ASSERT_TRUE(history::append(store, "demo", line(id, "1.0.0")));
  auto lines = history::history(store, "demo");
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0].job_id, "c");
  EXPECT_EQ(lines[3].job_id, "a");
  const std::string text = testkit::read_file(doc());
  EXPECT_NE(text.find(R"("build": null)"), std::string::npos);
  EXPECT_NE(text.find(R"("url": null)"), std::string::npos);
  EXPECT_NE(text.find(R"("channel": "beta")"), std::string::npos);
}

// A version went out at its first publish that went through: a failed one
// before it and one sent again after it do not move the date.
TEST_F(HistoryTest, WentOutAtTheFirstPublishThatWentThrough) {
  auto at = [](std::string job, std::string version, std::string when, bool ok, bool already = false) {
    PublishRecord r = line(std::move(job), std::move(version));
    r.at = std::move(when);
    r.ok = ok;
    r.already = already;
    return r;
  };
  for (const auto& r : {at("a", "1.0.0", "2026-01-01T00:00:00Z", false), at("b", "1.0.0", "2026-01-02T00:00:00Z", true),
                        at("c", "1.1.0", "2026-01-03T00:00:00Z", false), at("d", "1.0.0", "2026-01-04T00:00:00Z", true),
                        at("e", "1.2.0", "2026-01-05T00:00:00Z", false, true)})
    ASSERT_TRUE(history::append(store, "demo", r));
  EXPECT_EQ(history::went_out(history::history(store, "demo")),
            (std::map<std::string, std::string>{{"1.0.0", "2026-01-02T00:00:00Z"}, {"1.2.0", "2026-01-05T00:00:00Z"}}));
}

// What each tag of a destination points at, by the lines that are its own:
// a line's own tag, else (older lines) its channel's as the kind names it;
// a line that moved nothing, left to the person or of another destination
// changes nothing; without its place, a line counts only while its label is
// the destination's alone.
TEST_F(HistoryTest, WhatEachTagPointsAt) {
  pl::model::Product p;
  p.destinations = {{"npm", "npm", {}, "", pl::model::Channel::stable},
                    {"server", "Web", {}, "", pl::model::Channel::stable},
                    {"server", "Web", {{"path", "/b"}}, "", pl::model::Channel::stable}};
  auto at = [](std::string dest, std::string kind, std::optional<uint64_t> index, std::string version,
               std::optional<std::string> tag, pl::model::Channel channel = pl::model::Channel::stable) {
    PublishRecord r = line("j", std::move(version));
    r.destination = std::move(dest);
    r.kind = std::move(kind);
    r.index = index;
    r.tag = std::move(tag);
    r.channel = channel;
    return r;
  };
  std::vector<PublishRecord> oldest_first = {
      at("npm", "npm", 0, "1.0.0", std::nullopt),                               // older: its channel's tag
      at("npm", "npm", 0, "1.1.0-rc.1", std::nullopt),                          // npm names it by its word
      at("npm", "npm", 0, "1.1.0", "latest"),
      at("npm", "npm", 0, "1.0.5", "latest-1.0"),
      at("npm", "npm", 0, "1.0.6", ""),                                         // moved nothing
      at("Web", "server", 1, "2.0.0", std::nullopt),
      at("Web", "server", std::nullopt, "9.9.9", std::nullopt),                 // which Web? neither
      at("Web", "server", 2, "2.1.0-beta.1", std::nullopt, pl::model::Channel::beta),
  };
  PublishRecord left = at("npm", "npm", 0, "3.0.0", std::nullopt);
  left.by_hand = true;
  oldest_first.push_back(left);
  std::vector<PublishRecord> newest_first(oldest_first.rbegin(), oldest_first.rend());
  EXPECT_EQ(history::holding(newest_first, p, 0),
            (std::map<std::string, std::string>{{"latest", "1.1.0"}, {"rc", "1.1.0-rc.1"}, {"latest-1.0", "1.0.5"}}));
  EXPECT_EQ(history::holding(newest_first, p, 1), (std::map<std::string, std::string>{{"latest", "2.0.0"}}));
  EXPECT_EQ(history::holding(newest_first, p, 2), (std::map<std::string, std::string>{{"beta", "2.1.0-beta.1"}}));
  EXPECT_TRUE(history::holding(newest_first, p, 3).empty());
  // The tag is kept only where it is known: an older line reads without it.
  PublishRecord plain = line("x", "1.0.0");
  EXPECT_EQ(pl::json::to_compact(plain).find("\"tag\""), std::string::npos);
}

// A version below the current release there, as the plan says it: npm keeps
// it under its line's tag, a server's files take the place of what it had,
// and an index that ranks by version (PyPI, crates.io) goes on installing
// the higher one, moved back or not.
TEST_F(HistoryTest, WhatAnOlderVersionDoesAtEachKindOfDestination) {
  struct Case {
    std::string kind;
    bool move_back;
    std::string said;
  };
  const Case cases[] = {
      {"npm", false,
       "1.0.5 is below 1.1.0, the current release on Dest's latest, so it goes out under its own tag latest-1.0 and "
       "latest stays at 1.1.0. To move latest back to 1.0.5, publish it with --move-latest."},
      {"server", false,
       "1.0.5 is below 1.1.0, the current release on Dest's latest: publishing it puts 1.0.5 in the place of 1.1.0 "
       "there."},
      {"pypi", false,
       "1.0.5 is below 1.1.0, the current release on Dest: installs go on getting 1.1.0, the highest version there; "
       "1.0.5 is for those who ask for it by its version."},
      {"pypi", true,
       "1.0.5 is below 1.1.0, the current release on Dest: installs go on getting 1.1.0, the highest version there; "
       "1.0.5 is for those who ask for it by its version."},
      {"crates-io", false,
       "1.0.5 is below 1.1.0, the current release on Dest: installs go on getting 1.1.0, the highest version there; "
       "1.0.5 is for those who ask for it by its version."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    pl::model::Product p;
    p.destinations = {{c.kind, "Dest", {}, "", pl::model::Channel::stable}};
    PublishRecord out = line("j", "1.1.0");
    out.destination = "Dest";
    out.kind = c.kind;
    out.index = 0;
    out.channel = pl::model::Channel::stable;
    const auto kind = pl::publish::registry::destination(c.kind);
    ASSERT_NE(kind, nullptr);
    const auto st = pl::publish::standing::of(*kind, p, 0, "1.0.5", {out});
    EXPECT_TRUE(st.below);
    EXPECT_EQ(pl::publish::standing::below_note(st, "1.0.5", c.move_back, "publish it with --move-latest"), c.said);
  }
}

TEST_F(HistoryTest, ReadsDefaultsAndRefusesRecordsWithoutRequiredKeys) {
  std::filesystem::create_directories(doc().parent_path());
  testkit::write_file(doc(), R"([{"at":"t","destination":"d","version":"1","channel":"stable","ok":false,
                                 "job_id":"j","extra":1}])");
  auto lines = *history::try_history(store, "demo");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].build, std::nullopt);
  EXPECT_EQ(lines[0].steps_left, 0u);
  EXPECT_FALSE(lines[0].by_hand || lines[0].processing || lines[0].already);

  testkit::write_file(doc(), R"([{"at":"t","destination":"d","version":"1","channel":"stable","ok":false}])");
  auto missing = history::try_history(store, "demo");
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().display().find("missing field `job_id`"), std::string::npos);
  EXPECT_TRUE(history::history(store, "demo").empty());
  EXPECT_FALSE(history::append(store, "demo", line("x", "2"))) << "never overwrites what it could not read";
}

TEST(PublishInputTest, OptionalKeysStayOutAndRequiredOnesAreNamed) {
  pl::publish::PublishInput input;
  input.product.id = "demo";
  input.product.name = "Demo";
  input.config.kind = "github-releases";
  input.config.label = "GitHub";
  input.version = "1.2.0";
  const std::string text = pl::json::to_compact(input);
  for (const char* key : {"announce", "work_dir", "project_files", "programs"})
    EXPECT_EQ(text.find(key), std::string::npos) << key;
  auto back = pl::json::from_text<pl::publish::PublishInput>(text);
  ASSERT_TRUE(back) << back.error().display();
  EXPECT_EQ(back->config.label, "GitHub");
  EXPECT_FALSE(back->work_dir);

  auto value = pl::json::to_value(input);
  value.as_object()->erase("notes");
  auto no_notes = pl::json::from_value<pl::publish::PublishInput>(value);
  ASSERT_FALSE(no_notes);
  EXPECT_NE(no_notes.error().display().find("missing field `notes`"), std::string::npos);
}

}  // namespace
