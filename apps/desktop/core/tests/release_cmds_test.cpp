// The release screen's commands on fixture releases and git histories: saving
// a version's notes, comparing, the bumps offered, the change log and the
// release preparation.
#include <gtest/gtest.h>

#include <filesystem>

#include <fmt/format.h>

#include "fake_host.hpp"
#include "pl/desktop/cmd_release.hpp"
#include "pl/json/json.hpp"
#include "pl/library/context.hpp"
#include "pl/publish/history.hpp"
#include "pl/release/history.hpp"

namespace {

using namespace desktoptest;
namespace fs = std::filesystem;
using pl::json::Value;
using pl::release::Release;

// The context is a reference into the running app, so the app must be declared first and outlive
// it. Tests write through the context and then ask through commands, so both sides work on the
// same store.
struct Releases : ::testing::Test {
  Started s;
  pl::Context& ctx = *s.app->core().ctx();
  fs::path folder = s.dir / "demo";

  void SetUp() override { save(std::nullopt); }
  // Saves the whole product again under the same id, so a test changes the version by calling this
  // once more. With nullopt the product has no version at all, which differs from a blank one. The
  // assertion ends this helper, not the test that called it.
  void save(std::optional<std::string> version) {
    pl::model::Product p;
    p.id = "demo";
    p.name = "Demo";
    p.root = folder;
    p.added = "2024-01-01T00:00:00Z";
    p.version = std::move(version);
    fs::create_directories(folder);
    ASSERT_TRUE(ctx.store.save_product(p));
  }
  // Stores a release directly, past the checks of the save command, so that names such as nightly
  // can be in the history.
  void release(const std::string& version, const std::string& created) {
    Release r(version, pl::model::Channel::stable);
    r.created = created;
    ASSERT_TRUE(pl::release::history::save_release(ctx.store, "demo", r));
  }
  std::vector<Release> saved() { return pl::release::history::releases(ctx.store, "demo"); }
  std::string field(const pl::desktop::Answer& a, std::string_view key) {
    const Value* v = a.value.find(key);
    return v == nullptr ? "<none>" : v->as_string() ? *v->as_string() : pl::json::to_compact(*v);
  }
};

// Spaces around the typed version and leading v letters are dropped, so " v1.4.0 " is saved as
// 1.4.0 and "vv1.5.0" as 1.5.0. Just the bare 0.0.0 is refused as a placeholder; its prerelease
// 0.0.0-rc.1 is accepted.
TEST_F(Releases, SaveTakesTheTypedVersionAndKeepsWhatTheReleaseHolds) {
  struct Case {
    std::string typed, answer;
    bool ok;
  };
  for (const Case& c : {
           Case{" v1.4.0 ", "1.4.0", true},
           Case{"vv1.5.0", "1.5.0", true},
           Case{"0.0.0-rc.1", "0.0.0-rc.1", true},
           Case{"0.0.0", "0.0.0 is a placeholder, not a release. Give a real first version, for example 0.1.0 or 1.0.0.",
                false},
           Case{"nightly", "`nightly` is not a version like 1.2.3", false},
       }) {
    // The doubled braces are fmt's way of writing a literal brace; the single pairs are filled
    // with the product's typed version.
    auto a = s.call("save_release", fmt::format(R"({{"productId":"demo","version":"{}","channel":"beta","notes":"n"}})",
                                                c.typed));
    EXPECT_EQ(a.ok, c.ok) << c.typed;
    EXPECT_EQ(a.ok ? field(a, "version") : text_of(a), c.answer) << c.typed;
  }
  // Five calls leave three releases, so the two refused versions stored nothing.
  EXPECT_EQ(saved().size(), 3u);
  EXPECT_EQ(text_of(s.call("save_release", R"({"productId":"nope","version":"1.0.0","channel":"stable","notes":""})")),
            "not found: product nope");

  // A release that already holds files keeps them, its state and its time;
  // only channel and notes change, and empty notes clear them.
  Release kept = pl::desktop::cmd_release::find_release(ctx.store, "demo", "1.5.0").value();
  // The artifact and the published state are put in through the store, as the save command takes
  // neither. They are what the edit below could lose if it built a new release instead of changing
  // the saved one.
  kept.artifacts.push_back({});
  kept.artifacts.back().path = "dist/demo.zip";
  kept.artifacts.back().kind = "zip";
  kept.state = pl::release::ReleaseState::published;
  ASSERT_TRUE(pl::release::history::save_release(ctx.store, "demo", kept));
  auto edited = s.call("save_release", R"({"productId":"demo","version":"1.5.0","channel":"alpha","notes":""})");
  ASSERT_TRUE(edited.ok) << text_of(edited);
  // The expectation is the stored release with two fields changed. Comparing whole releases, in
  // the answer and again in the store, catches a change to any other compared field.
  Release expected = kept;
  expected.channel = pl::model::Channel::alpha;
  expected.notes = "";
  EXPECT_EQ(pl::json::from_value<Release>(edited.value).value(), expected);
  EXPECT_EQ(pl::desktop::cmd_release::find_release(ctx.store, "demo", "1.5.0").value(), expected);

  auto listed = s.call("list_releases", R"({"productId":"demo"})");
  ASSERT_TRUE(listed.ok);
  EXPECT_EQ(listed.value.as_array()->size(), 3u);
  // Listing an unknown product gives an empty list, whereas saving to one is answered with an
  // error.
  EXPECT_EQ(pl::json::to_compact(s.call("list_releases", R"({"productId":"nope"})").value), "[]");
}

// Each release says whether Go back is offered for it and when it went out:
// a superseded one after an ordinary second release is offered, the current
// one and a draft are not; the date is its first publish, not its draft's.
TEST_F(Releases, ListSaysWhereGoBackIsOfferedAndWhenEachWentOut) {
  const std::pair<std::string, pl::release::ReleaseState> states[] = {
      {"1.0.0", pl::release::ReleaseState::superseded},
      {"1.1.0", pl::release::ReleaseState::published},
      {"1.2.0", pl::release::ReleaseState::draft}};
  // The counter runs on into the second loop, so each release is created a day after the one
  // before it. The format puts a fixed zero before the digit, so it holds up to day 9.
  int day = 1;
  for (const auto& [version, state] : states) {
    Release r(version, pl::model::Channel::stable);
    r.created = fmt::format("2024-01-0{}T00:00:00Z", day++);
    r.state = state;
    ASSERT_TRUE(pl::release::history::save_release(ctx.store, "demo", r));
  }
  // The publish history is the source of the date. 1.1.0 is marked published but has no record
  // here, so its date is null, and 1.0.0 shows the time of its record rather than its creation on
  // the first of January.
  pl::publish::history::PublishRecord line;
  line.at = "2024-01-05T10:00:00Z";
  line.destination = "Shelf";
  line.version = "1.0.0";
  line.ok = true;
  line.job_id = "j";
  ASSERT_TRUE(pl::publish::history::append(ctx.store, "demo", line));
  auto listed = s.call("list_releases", R"({"productId":"demo"})");
  ASSERT_TRUE(listed.ok) << text_of(listed);
  std::string rows;
  // The rows are joined in the order of the answer, so the comparison also checks that the most
  // recently created release comes first.
  for (const Value& r : *listed.value.as_array())
    rows += fmt::format("{} {} {}; ", *r.find("version")->as_string(), pl::json::to_compact(*r.find("can_go_back")),
                        pl::json::to_compact(*r.find("went_out")));
  EXPECT_EQ(rows, R"(1.2.0 false null; 1.1.0 false null; 1.0.0 true "2024-01-05T10:00:00Z"; )");

  // A fix on the older line and a beta, both out after 1.1.0: the current
  // release stays 1.1.0, as `portlark releases` marks it, and each row says
  // so for the window's History.
  for (const auto& [version, channel] : {std::pair{"1.0.5", pl::model::Channel::stable},
                                         std::pair{"1.3.0-beta.1", pl::model::Channel::beta}}) {
    Release r(version, channel);
    r.created = fmt::format("2024-01-0{}T00:00:00Z", day++);
    // These two are created on the fourth and fifth of January, after 1.1.0 and the draft. They
    // head the list, yet the newest row is not the current one.
    r.state = pl::release::ReleaseState::published;
    ASSERT_TRUE(pl::release::history::save_release(ctx.store, "demo", r));
  }
  listed = s.call("list_releases", R"({"productId":"demo"})");
  ASSERT_TRUE(listed.ok) << text_of(listed);
  rows.clear();
  for (const Value& r : *listed.value.as_array()) {
    // A row without the key prints "-", so a missing flag shows up as a readable difference
    // instead of a null dereference.
    const Value* current = r.find("current");
    rows += fmt::format("{} {} {}; ", *r.find("version")->as_string(), current ? pl::json::to_compact(*current) : "-",
                        pl::json::to_compact(*r.find("can_go_back")));
  }
  // 1.1.0 is current, so going back to it is not offered, nor is it for the draft 1.2.0. The other
  // three are offered, including the beta, whose version is higher than the current one.
  EXPECT_EQ(rows, "1.3.0-beta.1 false true; 1.0.5 false true; 1.2.0 false false; 1.1.0 true false; 1.0.0 false true; ");
}

TEST_F(Releases, CompareOrdersBySemanticVersionElseByTime) {
  // Versions and times deliberately disagree: 1.10.0 is the oldest by time and the highest by
  // version. The name nightly is no semantic version, so time decides for it, and being created
  // last it ends up as the newer side.
  release("1.10.0", "2024-01-01T00:00:00Z");
  release("1.2.0", "2024-02-01T00:00:00Z");
  release("nightly", "2024-03-01T00:00:00Z");
  struct Case {
    std::string a, b, from, to;
  };
  for (const Case& c : {Case{"1.10.0", "1.2.0", "1.2.0", "1.10.0"}, Case{"1.2.0", "1.10.0", "1.2.0", "1.10.0"},
                        Case{"1.2.0", "1.2.0", "1.2.0", "1.2.0"}, Case{"nightly", "1.10.0", "1.10.0", "nightly"},
                        Case{"1.2.0", "nightly", "1.2.0", "nightly"}}) {
    // The order in which the two are given does not matter; the answer sorts them into from and
    // to. Comparing a release with itself is allowed and gives the same version twice.
    auto a = s.call("compare_releases", fmt::format(R"({{"productId":"demo","a":"{}","b":"{}"}})", c.a, c.b));
    ASSERT_TRUE(a.ok) << text_of(a);
    EXPECT_EQ(field(a, "from") + " " + field(a, "to"), c.from + " " + c.to) << c.a << " " << c.b;
  }
  EXPECT_EQ(text_of(s.call("compare_releases", R"({"productId":"demo","a":"1.2.0","b":"9.9.9"})")),
            "There is no release 9.9.9.");
  // An unknown product is reported through the release that could not be found, not as a missing
  // product.
  EXPECT_EQ(text_of(s.call("compare_releases", R"({"productId":"nope","a":"1.2.0","b":"1.2.0"})")),
            "There is no release 1.2.0.");
}

TEST_F(Releases, BumpPreviewStartsFromTheProductThenTheNewestRelease) {
  // Flattens the answer to one line: the current version, where it came from, then
  // id=bump/channel/version for each option. An error becomes its message, so refusals can be
  // compared in the same way.
  auto preview = [&] {
    auto a = s.call("bump_preview", R"({"productId":"demo"})");
    if (!a.ok) return text_of(a);
    std::string out = field(a, "current") + " " + field(a, "source") + ":";
    for (const Value& o : *a.value.find("options")->as_array())
      out += fmt::format(" {}={}/{}/{}", *o.find("id")->as_string(), pl::json::to_compact(*o.find("bump")),
                         *o.find("channel")->as_string(), *o.find("version")->as_string());
    return out;
  };
  // With neither a product version nor a release, counting starts at 0.0.0 and the source says
  // none.
  EXPECT_EQ(preview(),
            R"(0.0.0 none: patch="patch"/stable/0.0.1 minor="minor"/stable/0.1.0 major="major"/stable/1.0.0 )"
            R"(beta={"prerelease":"beta"}/beta/0.0.1-beta.1 alpha={"prerelease":"alpha"}/alpha/0.0.1-alpha.1)");
  release("2.0.0-beta.1", "2024-02-01T00:00:00Z");
  // A blank product version counts as none, so the saved prerelease is the start. Patch, minor and
  // major all finish 2.0.0, because 2.0.0-beta.1 comes before it. Beta counts on to beta.2, but
  // alpha moves to 2.0.1-alpha.1, since 2.0.0-alpha.1 would sort below the current version.
  save("   ");
  EXPECT_EQ(preview(),
            R"(2.0.0-beta.1 release: patch="patch"/stable/2.0.0 minor="minor"/stable/2.0.0 major="major"/stable/2.0.0 )"
            R"(beta={"prerelease":"beta"}/beta/2.0.0-beta.2 alpha={"prerelease":"alpha"}/alpha/2.0.1-alpha.1)");
  // The product's own version wins even though the saved release 2.0.0-beta.1 is higher.
  save("1.2.3");
  EXPECT_EQ(preview(),
            R"(1.2.3 product: patch="patch"/stable/1.2.4 minor="minor"/stable/1.3.0 major="major"/stable/2.0.0 )"
            R"(beta={"prerelease":"beta"}/beta/1.2.4-beta.1 alpha={"prerelease":"alpha"}/alpha/1.2.4-alpha.1)");
  // The current version's own channel, where the Releases tab opens.
  EXPECT_EQ(field(s.call("bump_preview", R"({"productId":"demo"})"), "channel"), "stable");
  save("1.0.1-beta.1");
  EXPECT_EQ(field(s.call("bump_preview", R"({"productId":"demo"})"), "channel"), "beta");
  // A product version that cannot be read is an error; the preview does not fall back to the
  // newest release.
  save("one");
  EXPECT_EQ(preview(), "`one` is not a version like 1.2.3");
  EXPECT_EQ(text_of(s.call("bump_preview", R"({"productId":"nope"})")), "not found: product nope");
}

TEST_F(Releases, ChangelogSinceTheLastReleaseWithTheSuggestedBump) {
  // Outside git everything is the first release.
  const std::string today = pl::store::now_rfc3339().substr(0, 10);
  // The raw strings end and start inside the parentheses around the date: the first one's text
  // ends with the opening one and the second's begins with the closing one. The \n in them stay
  // two characters, as they appear in the compact JSON.
  EXPECT_EQ(text_of(s.call("changelog", R"({"productId":"demo","version":"1.1.0"})")),
            R"({"version":"1.1.0","markdown":"## 1.1.0 ()" + today +
                R"()\n\nFirst release.\n","from":null,"to":"","count":0,"suggested":null})");
  EXPECT_EQ(text_of(s.call("changelog", R"({"productId":"nope","version":"1.1.0"})")), "not found: product nope");

  // The folder becomes a repository here, after the check without git. The first commit lies
  // before the tag and must not be counted, which leaves the feature and the fix: a count of 2.
  testkit::GitRepo repo(folder);
  repo.write("a.txt", "a");
  repo.commit("chore: start");
  repo.tag("v1.0.0");
  repo.write("b.txt", "b");
  repo.commit("feat: add exports");
  repo.write("c.txt", "c");
  const std::string head = repo.commit("fix: keep the window size");

  auto without = s.call("changelog", R"({"productId":"demo","version":"1.1.0"})");
  ASSERT_TRUE(without.ok) << text_of(without);
  // The product has no version yet, so there is nothing to raise and no suggestion, although the
  // commits are there.
  EXPECT_EQ(field(without, "suggested"), "null");
  EXPECT_EQ(field(without, "count"), "2");
  EXPECT_EQ(field(without, "from"), "v1.0.0");
  // The answer may shorten the commit id, so it is checked as a prefix of the full one.
  EXPECT_TRUE(head.starts_with(field(without, "to"))) << field(without, "to");
  const std::string markdown = field(without, "markdown");
  // The feature comes under New with its "feat:" prefix removed and its first letter raised.
  EXPECT_TRUE(markdown.starts_with(fmt::format("## 1.1.0 ({})\n\n### New\n\n- Add exports", today))) << markdown;

  // With 1.0.0 as the base, the feature commit makes the suggestion a minor bump to 1.1.0. The
  // version asked for is no valid one, and it is echoed with its spaces rather than refused.
  save("1.0.0");
  auto with = s.call("changelog", R"({"productId":"demo","version":" next "})");
  ASSERT_TRUE(with.ok) << text_of(with);
  EXPECT_EQ(field(with, "version"), " next ");
  // The first 32 characters cover the id and the version; the fields after them are left out of
  // the comparison.
  EXPECT_EQ(pl::json::to_compact(*with.value.find("suggested")).substr(0, 32), R"({"id":"minor","version":"1.1.0",)");
  // The Beta card offers a prerelease of that minor, as the release makes it.
  auto preview = s.call("bump_preview", R"({"productId":"demo"})");
  ASSERT_TRUE(preview.ok) << text_of(preview);
  std::map<std::string, std::string> offered;
  for (const Value& o : *preview.value.find("options")->as_array())
    offered[*o.find("id")->as_string()] = *o.find("version")->as_string();
  // Without commits to go by, a prerelease starts from the next patch, as 1.2.3 gave 1.2.4-beta.1
  // in the preview test. Here the feature lifts beta and alpha to 1.1.0, while the patch option
  // stays 1.0.1.
  EXPECT_EQ(offered["beta"], "1.1.0-beta.1");
  EXPECT_EQ(offered["alpha"], "1.1.0-alpha.1");
  EXPECT_EQ(offered["patch"], "1.0.1");
}

TEST_F(Releases, PrepareBumpsWritesAndResumesTheEmptyDraft) {
  testkit::write_file(folder / "VERSION", "1.0.0\n");
  save("1.0.0");
  // The bump is inserted as raw JSON because it comes in two forms: a string such as "minor", or
  // an object naming the prerelease channel.
  auto prepare = [&](const std::string& bump, bool preview) {
    return s.call("prepare_release",
                  fmt::format(R"({{"productId":"demo","bump":{},"preview":{}}})", bump, preview ? "true" : "false"));
  };

  EXPECT_EQ(text_of(prepare(R"({"prerelease":"stable"})", false)),
            "stable is not a prerelease channel; use a major, minor or patch bump");
  auto preview = prepare(R"("minor")", true);
  ASSERT_TRUE(preview.ok) << text_of(preview);
  EXPECT_EQ(field(preview, "previous"), "1.0.0");
  EXPECT_EQ(*preview.value.find("release")->find("version")->as_string(), "1.1.0");
  // A preview names the files that would change. The two checks below make sure that it wrote
  // neither the file nor a release.
  EXPECT_EQ(field(preview, "files"), R"(["VERSION"])");
  EXPECT_EQ(testkit::read_file(folder / "VERSION"), "1.0.0\n");
  EXPECT_TRUE(saved().empty());

  auto real = prepare(R"({"prerelease":"beta"})", false);
  ASSERT_TRUE(real.ok) << text_of(real);
  // The earlier minor preview left no trace, so this bump starts from 1.0.0 again and gives
  // 1.0.1-beta.1.
  EXPECT_EQ(*real.value.find("release")->find("version")->as_string(), "1.0.1-beta.1");
  EXPECT_EQ(*real.value.find("release")->find("channel")->as_string(), "beta");
  EXPECT_EQ(field(real, "files"), R"(["VERSION"])");
  EXPECT_EQ(testkit::read_file(folder / "VERSION"), "1.0.1-beta.1\n");
  ASSERT_EQ(saved().size(), 1u);

  // Nothing built since: the draft is continued, not bumped again.
  auto again = prepare(R"("major")", false);
  // A major bump was asked for, but the draft from the step before is handed back with its own
  // version. The empty file list and the unchanged VERSION show that nothing was written the
  // second time.
  ASSERT_TRUE(again.ok) << text_of(again);
  EXPECT_EQ(field(again, "reused"), "true");
  EXPECT_EQ(field(again, "files"), "[]");
  EXPECT_EQ(*again.value.find("release")->find("version")->as_string(), "1.0.1-beta.1");
  EXPECT_EQ(testkit::read_file(folder / "VERSION"), "1.0.1-beta.1\n");
  EXPECT_EQ(saved().size(), 1u);

  // With the folder gone, the answer names it and how to find it again.
  fs::rename(folder, s.dir / "demo-moved");
  // The product still records the old path, so preparing must stop with a message naming that path
  // instead of continuing the draft.
  const std::string refused = text_of(prepare(R"("patch")", false));
  EXPECT_TRUE(refused.starts_with(fmt::format("Folder not found: the folder of Demo is not at {} any more", folder.string())))
      << refused;
}

}  // namespace
