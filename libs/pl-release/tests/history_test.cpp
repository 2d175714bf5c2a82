/*
 * Follows release records from their JSON form through sorting to the history kept in a store.
 * Records are mostly built with fixed times, so the order never depends on when a test runs. Store
 * tests save through save_release and read back through try_releases, releases and
 * last_published_commit, all sharing one document on disk. Some overwrite that document directly,
 * which shows how each of these calls treats content it cannot read.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pl/base/clock.hpp"
#include "pl/json/json.hpp"
#include "pl/release/history.hpp"
#include "pl/store/store.hpp"
#include "testkit/testkit.hpp"

namespace {

namespace history = pl::release::history;
using history::Release;
using history::ReleaseState;
using pl::model::Channel;

// Starts from the default constructor, which leaves created free to be set to any text, even one
// that is no time. The other fields keep their defaults, such as draft and stable.
Release at(std::string version, std::string created) {
  Release r;
  r.version = std::move(version);
  r.created = std::move(created);
  return r;
}

std::vector<std::string> versions(const std::vector<Release>& list) {
  std::vector<std::string> out;
  for (const auto& r : list) out.push_back(r.version);
  return out;
}

// The order of the members matters: the store opens the temporary directory, so tmp must be
// initialised first, and it is destroyed last.
struct StoreFixture {
  testkit::TempDir tmp;
  pl::store::Store store = pl::store::Store::open(tmp.path()).value();
  std::filesystem::path doc() const { return store.doc_path("demo", "releases"); }
};

TEST(History, RecordJson) {
  Release r = at("1.2.0", "2024-05-01T00:00:00Z");
  // Given as web, app but written as app, web: the keys come out sorted, so the JSON does not
  // depend on insertion order.
  r.urls = {{"web", "https://b"}, {"app", "https://a"}};
  EXPECT_EQ(pl::json::to_compact(r),
            R"({"version":"1.2.0","channel":"stable","created":"2024-05-01T00:00:00Z","notes":"","artifacts":[],)"
            R"("commit":null,"tag":null,"publishes":[],"state":"draft","urls":{"app":"https://a","web":"https://b"},)"
            R"("remotes":{},"left_by_hand":[]})");
  // Only version and created are required; the other fields fall back to defaults and the unknown
  // key is skipped. A created of "x" is accepted here, so code that uses the time must cope with
  // text that does not parse.
  auto read = pl::json::from_text<Release>(
      R"({"version":"v2","created":"x","state":"partly_rolled_back","channel":"beta","commit":"abc","extra":1})");
  ASSERT_TRUE(read) << read.error().display();
  EXPECT_EQ(read->state, ReleaseState::partly_rolled_back);
  EXPECT_EQ(read->channel, Channel::beta);
  EXPECT_EQ(read->commit, "abc");
  EXPECT_TRUE(read->notes.empty() && read->artifacts.empty() && read->urls.empty() && !read->tag);
  for (const char* bad : {R"({"created":"x"})", R"({"version":"1"})", R"({"version":1,"created":"x"})",
                          R"({"version":"1","created":"x","state":"gone"})"})
    EXPECT_FALSE(pl::json::from_text<Release>(bad)) << bad;
  // The display form differs from the JSON form: partly_rolled_back in the file is
  // PartlyRolledBack here.
  EXPECT_EQ(history::display_name(ReleaseState::draft), "Draft");
  EXPECT_EQ(history::display_name(ReleaseState::partly_rolled_back), "PartlyRolledBack");
  EXPECT_EQ(history::display_name(ReleaseState::withdrawn), "Withdrawn");
}

TEST(History, NewRecordIsADraftOfNow) {
  pl::clock::FakeClock fake;
  // The fake clock must be in place before the record is made, because this constructor takes
  // created from the clock.
  pl::clock::ScopedClock scoped(fake);
  Release r("1.0.0", Channel::beta);
  EXPECT_EQ(r.created, "2023-11-14T22:13:20Z");
  EXPECT_EQ(r.state, ReleaseState::draft);
  EXPECT_EQ(r.channel, Channel::beta);
  EXPECT_FALSE(r.commit);
}

TEST(History, NewestFirst) {
  const std::string t = "2024-05-01T10:00:00Z";
  struct Case {
    std::vector<Release> in;
    std::vector<std::string> out;
  };
  // The time decides first and the version only breaks ties. For example 11:00+02:00 is 09:00Z, so
  // it ties with 09:00Z and 9.0.0 wins, although the text "11:00" is the larger one. Versions
  // compare by number where both parse, so 1.10.0 beats 1.9.0; otherwise by text, so "nightly"
  // beats "1.0.0".
  for (const Case& c : std::vector<Case>{
           {{at("1.9.0", t), at("1.10.0", t)}, {"1.10.0", "1.9.0"}},
           {{at("2.0.0-beta.1", t), at("2.0.0", t)}, {"2.0.0", "2.0.0-beta.1"}},
           {{at("1.2.9", t), at("v1.3.0", t)}, {"v1.3.0", "1.2.9"}},
           {{at("1.0.0+a", t), at("1.0.0+b", t)}, {"1.0.0+b", "1.0.0+a"}},
           // Instants on the UTC time line: equal ones leave it to the versions.
           {{at("1.0.0", "2024-05-01T11:00:00+02:00"), at("9.0.0", "2024-05-01T09:00:00Z")}, {"9.0.0", "1.0.0"}},
           {{at("1.0.0", "2024-05-01T12:00:00+02:00"), at("2.0.0", t)}, {"2.0.0", "1.0.0"}},
           // Unparseable times last, whatever the version.
           {{at("9.0.0", "yesterday"), at("1.0.0", t)}, {"1.0.0", "9.0.0"}},
           {{at("1.0.0", "?"), at("nightly", "?")}, {"nightly", "1.0.0"}},
           // Equal records keep their order.
           {{at("x", "?"), at("x", "?")}, {"x", "x"}},
           // Not a strict weak ordering (1.10.0 > 1.9.0 by version, 1.9.0 > "1.2.x" and "1.2.x" > 1.10.0 by
           // text): each record is placed after the first one it does not come before.
           {{at("1.9.0", t), at("1.2.x", t), at("1.10.0", t)}, {"1.9.0", "1.2.x", "1.10.0"}},
           {{at("1.2.x", t), at("1.10.0", t), at("1.9.0", t)}, {"1.2.x", "1.10.0", "1.9.0"}},
       }) {
    std::vector<Release> list = c.in;
    // Because the comparison can run in a circle, std::sort would have undefined behaviour here.
    // In the last case 1.9.0 stays behind 1.10.0, which is newer, and so is never moved ahead of
    // "1.2.x", although it would win that comparison.
    history::sort_newest_first(list);
    EXPECT_EQ(versions(list), c.out);
  }
  // Equal records keep their stored order.
  std::vector<Release> same{at("x", "?"), at("x", "?")};
  // The versions are equal, so only the notes can show whether the two were swapped.
  same[0].notes = "first";
  history::sort_newest_first(same);
  EXPECT_EQ(same[0].notes, "first");
}

TEST(History, SaveReplacesOrAddsAndSorts) {
  StoreFixture f;
  // A product without a history yet gives an empty list, not an error.
  EXPECT_TRUE(history::try_releases(f.store, "demo").value().empty());
  Release a = at("1.0.0", "2024-05-01T00:00:00Z");
  a.state = ReleaseState::published;
  a.publishes = {"web"};
  a.urls = {{"web", "https://x"}};
  ASSERT_TRUE(history::save_release(f.store, "demo", a));
  EXPECT_TRUE(std::filesystem::exists(f.doc()));
  // The backup exists after the very first save and matches the document.
  EXPECT_EQ(testkit::read_file(f.doc()), testkit::read_file(f.doc().string() + ".bak"));
  EXPECT_EQ(testkit::read_file(f.doc()), pl::json::to_pretty(std::vector<Release>{a}));

  ASSERT_TRUE(history::save_release(f.store, "demo", at("1.1.0", "2024-06-01T00:00:00Z")));
  // Records are matched by the exact version text, so "v1.0.0" is added beside "1.0.0" and does
  // not replace it. Its April time puts it last.
  ASSERT_TRUE(history::save_release(f.store, "demo", at("v1.0.0", "2024-04-01T00:00:00Z")));
  EXPECT_EQ(versions(history::try_releases(f.store, "demo").value()),
            (std::vector<std::string>{"1.1.0", "1.0.0", "v1.0.0"}));
  // The same version replaces the whole record in place.
  ASSERT_TRUE(history::save_release(f.store, "demo", at("1.0.0", "2024-05-01T00:00:00Z")));
  auto list = history::releases(f.store, "demo");
  ASSERT_EQ(list.size(), 3u);
  // The new record is a plain draft, so equality shows that state, publishes and urls of the old
  // one were dropped, not merged.
  EXPECT_EQ(list[1], at("1.0.0", "2024-05-01T00:00:00Z"));
}

TEST(History, UnreadableHistory) {
  StoreFixture f;
  Release good = at("1.0.0", "2024-05-01T00:00:00Z");
  good.state = ReleaseState::published;
  good.commit = "abc";
  // This leaves a published commit in the history and a readable .bak, so the empty results below
  // come from the broken document: neither call falls back to the backup.
  ASSERT_TRUE(history::save_release(f.store, "demo", good));
  // All three are valid JSON with the wrong shape: a missing version, a number as created and an
  // unknown state.
  for (const char* bad : {R"([{"created":"2024-05-01T00:00:00Z"}])", R"([{"version":"1","created":5}])",
                          R"([{"version":"1","created":"2024-05-01T00:00:00Z","state":"lost"}])"}) {
    testkit::write_file(f.doc(), bad);
    auto r = history::try_releases(f.store, "demo");
    ASSERT_FALSE(r) << bad;
    EXPECT_TRUE(r.error().is<pl::error::Json>()) << r.error().display();
    // releases and last_published_commit turn the error into an empty result. A caller that must
    // tell a broken history from an empty one needs try_releases.
    EXPECT_TRUE(history::releases(f.store, "demo").empty());
    EXPECT_EQ(history::last_published_commit(f.store, "demo"), std::nullopt);
    // Saving fails too and leaves the file as it is.
    EXPECT_FALSE(history::save_release(f.store, "demo", good));
    // A save that started from an empty list instead would wipe out the records still in the file.
    EXPECT_EQ(testkit::read_file(f.doc()), bad);
  }
}

TEST(History, LastPublishedCommit) {
  auto release = [](std::string v, std::string created, ReleaseState s, std::optional<std::string> commit) {
    Release r = at(std::move(v), std::move(created));
    r.state = s;
    r.commit = std::move(commit);
    return r;
  };
  struct Case {
    std::vector<Release> list;
    std::optional<std::string> commit;
  };
  // The newest published release decides alone. If its commit is missing or blank, the result is
  // empty and the older "old" is not used instead. A release that was rolled back is passed over,
  // so there "old" is the answer.
  for (const Case& c : std::vector<Case>{
           {{}, std::nullopt},
           {{release("1.0.0", "2024-01-01T00:00:00Z", ReleaseState::draft, "aaa")}, std::nullopt},
           {{release("1.0.0", "2024-01-01T00:00:00Z", ReleaseState::published, " \n\tabc \n")}, "abc"},
           {{release("1.0.0", "2024-01-01T00:00:00Z", ReleaseState::published, "old"),
             release("1.1.0", "2024-02-01T00:00:00Z", ReleaseState::published, std::nullopt)},
            std::nullopt},
           {{release("1.0.0", "2024-01-01T00:00:00Z", ReleaseState::published, "old"),
             release("1.1.0", "2024-02-01T00:00:00Z", ReleaseState::published, "  ")},
            std::nullopt},
           {{release("1.0.0", "2024-01-01T00:00:00Z", ReleaseState::published, "old"),
             release("1.1.0", "2024-02-01T00:00:00Z", ReleaseState::rolled_back, "new")},
            "old"},
       }) {
    StoreFixture f;
    for (const auto& r : c.list) ASSERT_TRUE(history::save_release(f.store, "demo", r));
    EXPECT_EQ(history::last_published_commit(f.store, "demo"), c.commit);
  }
}

TEST(History, LastCommitTrimmedAndTheFileNamedInItsError) {
  StoreFixture f;
  for (const char* v : {"1.9.0", "1.10.0"}) ASSERT_TRUE(history::save_release(f.store, "demo", at(v, "2024-05-01T00:00:00Z")));
  EXPECT_EQ(versions(history::try_releases(f.store, "demo").value()), (std::vector<std::string>{"1.10.0", "1.9.0"}));
  EXPECT_EQ(history::last_published_commit(f.store, "demo"), std::nullopt);
  Release published = at("1.9.0", "2024-05-01T00:00:00Z");
  published.state = ReleaseState::published;
  published.commit = " c1 ";
  // Replaces the 1.9.0 draft. The commit is then found in second place, because the newer 1.10.0
  // is still a draft.
  ASSERT_TRUE(history::save_release(f.store, "demo", published));
  EXPECT_EQ(history::last_published_commit(f.store, "demo"), "c1");
  testkit::write_file(f.doc(), "[{}]");
  auto list = history::try_releases(f.store, "demo");
  ASSERT_FALSE(list);
  // Column 3 is the closing brace of "[{}]", where the object ends without a version. The file
  // name is put in front of the reader's message.
  EXPECT_EQ(list.error().display(), "releases.json: missing field `version` at line 1 column 3");
}

}  // namespace
