// Change logs read from real git repositories.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "pl/json/json.hpp"
#include "pl/release/changelog.hpp"
#include "pl/release/semver.hpp"
#include "testkit/scoped_env.hpp"
#include "testkit/testkit.hpp"

namespace {

namespace cl = pl::release::changelog;
using testkit::GitRepo;
using testkit::TempDir;

// Keeps the order of the log, so comparisons against this list also check the order of the
// entries.
std::vector<std::string> texts(const cl::Changelog& log) {
  std::vector<std::string> out;
  for (const auto& e : log.entries) out.push_back(e.text);
  return out;
}

// Tagged v1.2.0, then a breaking feature and a fix: the acceptance repository.
struct Tagged {
  // tmp has to be declared before repo: members are initialised in declaration order, and the
  // repository path is built from tmp.
  TempDir tmp;
  GitRepo repo{tmp / "r"};
  std::string feat, fix;
  Tagged() {
    repo.write("a.txt", "1");
    repo.commit("chore: start");
    repo.tag("v1.2.0");
    repo.write("a.txt", "2");
    feat = repo.commit("feat(api)!: add tokens");
    repo.write("a.txt", "3");
    fix = repo.commit("fix: crash on start");
  }
};

TEST(ChangelogGit, SinceTheLastTag) {
  Tagged t;
  auto log = cl::changelog_for(t.repo.dir(), std::nullopt, "v").value();
  EXPECT_EQ(log.from, "v1.2.0");
  EXPECT_FALSE(log.first_release);
  // The end of the range is given as git's short hash of HEAD, while a start found by tag keeps
  // the tag's name.
  EXPECT_EQ(log.to, t.repo.git({"rev-parse", "--short", "HEAD"}));
  // The tagged commit itself lies outside the range, so "chore: start" is not counted.
  ASSERT_EQ(log.entries.size(), 2u);
  // Newest first: the fix was committed after the feature. The entry holds the full hash, which is
  // shortened only when rendered.
  EXPECT_EQ(log.entries[0], (cl::Entry{"fix", std::nullopt, "crash on start", t.fix, "Test Person"}));
  // The exclamation mark replaces the kind feat with breaking; the scope is kept.
  EXPECT_EQ(log.entries[1], (cl::Entry{"breaking", "api", "add tokens", t.feat, "Test Person"}));

  // A named start; the whole history without tags of the prefix.
  EXPECT_EQ(texts(cl::changelog_for(t.repo.dir(), t.feat, "v").value()), std::vector<std::string>{"crash on start"});
  // No tag starts with release-, so v1.2.0 is not used as a start and all three commits are
  // listed, the chore included.
  auto whole = cl::changelog_for(t.repo.dir(), std::nullopt, "release-").value();
  EXPECT_TRUE(whole.first_release);
  EXPECT_EQ(whole.from, std::nullopt);
  EXPECT_EQ(whole.entries.size(), 3u);
}

TEST(ChangelogGit, RenderedSuggestedAndRefused) {
  Tagged t;
  auto log = cl::changelog_for(t.repo.dir(), std::nullopt, "v").value();
  // Sections follow their own order, breaking changes before fixes, although the log lists the fix
  // first. Rendering also raises the first letter of the text and cuts hashes to seven characters.
  EXPECT_EQ(cl::render_markdown(log, "1.3.0", "2024-05-01"),
            "## 1.3.0 (2024-05-01)\n\n### Breaking changes\n\n- **api:** Add tokens (" + t.feat.substr(0, 7) +
                ")\n\n### Fixed\n\n- Crash on start (" + t.fix.substr(0, 7) + ")\n");
  // The heaviest entry decides: one breaking change outweighs the fix and moves 1.2.0 to 2.0.0.
  // Starting after the feature, as in the next check, leaves the fix alone and gives 1.2.1.
  EXPECT_EQ(pl::release::semver::suggest_bump(log, "1.2.0")->line(), "2.0.0 (major: 1 breaking change)");
  EXPECT_EQ(pl::release::semver::suggest_bump(cl::changelog_for(t.repo.dir(), t.feat, "v").value(), "1.2.0")->line(),
            "1.2.1 (patch: 1 fix)");
  auto refused = cl::changelog_for(t.repo.dir(), "-n", "v");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().display(), "-n is not a tag or commit here. Recent tags: v1.2.0.");
  // Starting at HEAD gives an empty log that is still not a first release, because a start was
  // named. That start is echoed as given, in full, next to the short hash of the end.
  EXPECT_EQ(pl::json::to_compact(cl::changelog_for(t.repo.dir(), t.fix, "v").value()),
            R"({"from":")" + t.fix + R"(","to":")" + t.repo.git({"rev-parse", "--short", "HEAD"}) +
                R"(","entries":[],"first_release":false})");
  // A BREAKING CHANGE line in the body has the same effect as the exclamation mark. The commit
  // hash and author are unset for a parsed subject and are left out of the JSON.
  EXPECT_EQ(pl::json::to_compact(cl::parse_subject("feat(x): y", "BREAKING CHANGE: z")),
            "{\"kind\":\"breaking\",\"scope\":\"x\",\"text\":\"y\"}");
}

TEST(ChangelogGit, UnknownStarts) {
  Tagged t;
  // Together with v1.2.0 this makes seven tags, more than the message will list.
  for (int i = 0; i < 6; ++i) t.repo.tag("t" + std::to_string(i));
  // At most five tags are named.
  struct Case {
    const char* start;
    const char* shown;
  };
  // The start is trimmed before it is shown. A blank one is refused like any other unknown start
  // and not treated as if none had been given.
  for (const Case& c : std::vector<Case>{{"nope", "nope"}, {" -n ", "-n"}, {"a..b", "a..b"}, {"  ", ""},
                                         {"HEAD..", "HEAD.."}, {"--all", "--all"}}) {
    auto r = cl::changelog_for(t.repo.dir(), std::string_view(c.start), "v");
    ASSERT_FALSE(r) << c.start;
    std::string text = r.error().display();
    EXPECT_TRUE(text.starts_with(std::string(c.shown) + " is not a tag or commit here. Recent tags: ")) << text;
    // Five names are joined by four commas, so this count holds as long as the rest of the
    // sentence has no comma.
    EXPECT_EQ(std::count(text.begin(), text.end(), ','), 4) << text;
  }
  TempDir tmp;
  GitRepo bare(tmp / "r");
  bare.commit("first");
  EXPECT_EQ(cl::changelog_for(bare.dir(), std::string_view("v9"), "v").error().display(),
            "v9 is not a tag or commit here. This project has no tags yet; name a commit instead.");
}

TEST(ChangelogGit, NoHistory) {
  TempDir tmp;
  // Not a repository, and a repository without commits: an empty first release.
  GitRepo empty(tmp / "empty");
  for (const auto& dir : {tmp.path(), empty.dir()}) {
    // With no start named, a failing git is taken as no history yet: the end stays empty and
    // first_release is true, with no error raised.
    auto log = cl::changelog_for(dir, std::nullopt, "v").value();
    EXPECT_EQ(log, (cl::Changelog{std::nullopt, "", {}, true}));
  }
  // A named start needs the history.
  auto r = cl::changelog_for(tmp.path(), std::string_view("v1.0.0"), "v");
  ASSERT_FALSE(r);
  // The message goes on with the git command that failed, so only the part before it is compared.
  EXPECT_TRUE(r.error().display().starts_with("no git history in " + tmp.str() + ": `git ")) << r.error().display();
}

TEST(ChangelogGit, LastTag) {
  TempDir tmp;
  GitRepo repo(tmp / "r");
  repo.commit("one");
  repo.tag("v1.2.0");
  // Both tags sit on the same commit, so the prefix alone decides which one is found. The v inside
  // app-v1.x5 does not count for the prefix "v".
  repo.tag("app-v1.x5");
  EXPECT_EQ(cl::last_tag_with(repo.dir(), "v"), "v1.2.0");
  repo.commit("two");
  repo.tag("1.3.0");
  // Bare numeric tags count for the prefix "v" only.
  EXPECT_EQ(cl::last_tag_with(repo.dir(), "v"), "1.3.0");
  // The newer 1.3.0 does not hide a tag of another prefix that lies one commit further back.
  EXPECT_EQ(cl::last_tag_with(repo.dir(), "app-v"), "app-v1.x5");
  // The asterisk of a prefix is taken literally: app-v1.x5 does not match app-v1.*.
  EXPECT_EQ(cl::last_tag_with(repo.dir(), "app-v1.*"), std::nullopt);
  // What follows the prefix must start with a digit. After "app-v1." comes x5, so nothing is
  // found; after "app-v1.x" comes 5, and the tag matches.
  EXPECT_EQ(cl::last_tag_with(repo.dir(), "app-v1."), std::nullopt);
  EXPECT_EQ(cl::last_tag_with(repo.dir(), "app-v1.x"), "app-v1.x5");
  EXPECT_EQ(cl::last_tag_with(tmp.path(), "v"), std::nullopt);
}

TEST(ChangelogGit, SubFolderListsItsOwnCommits) {
  TempDir tmp;
  GitRepo repo(tmp / "r");
  repo.write("app/a.txt", "1");
  repo.commit("feat: app one");
  repo.write("other.txt", "1");
  repo.commit("feat: elsewhere");
  repo.write("app/a.txt", "2");
  repo.commit("fix: app two");
  // Run from a sub-folder, the log keeps only commits that touch it, so "elsewhere" is missing
  // here while the root still lists all three.
  EXPECT_EQ(texts(cl::changelog_for(repo.dir() / "app", std::nullopt, "v").value()),
            (std::vector<std::string>{"app two", "app one"}));
  EXPECT_EQ(cl::changelog_for(repo.dir(), std::nullopt, "v").value().entries.size(), 3u);
}

TEST(ChangelogGit, MergesSkippedAndBadBytesReplaced) {
  TempDir tmp;
  GitRepo repo(tmp / "r");
  repo.commit("base");
  repo.git({"checkout", "-q", "-b", "side"});
  // git commit would store the bytes as Latin-1; write the object itself.
  testkit::write_file(tmp / "obj", "tree " + repo.git({"write-tree"}) + "\nparent " + repo.git({"rev-parse", "HEAD"}) +
                                       "\nauthor A\xff <a@x> 1700000000 +0000\ncommitter A <a@x> 1700000000 +0000\n\n"
                                       "fix: on side \xff\xfe\n");
  // Stores the hand-written commit and moves the side branch onto it. Its parent is the base
  // commit, so it joins the history like an ordinary one.
  repo.git({"update-ref", "HEAD", repo.git({"hash-object", "-t", "commit", "-w", (tmp / "obj").string()})});
  repo.git({"checkout", "-q", "main"});
  repo.commit("feat: on main");
  // Main has a commit of its own by now, so the two branches have diverged. The subject of this
  // merge must not appear among the entries below.
  repo.git({"merge", "-q", "--no-ff", "-m", "Merge branch side", "side"});
  auto log = cl::changelog_for(repo.dir(), std::nullopt, "v").value();
  std::vector<std::string> t = texts(log);
  // The hand-written commit carries a fixed time far from that of the others, so its place in the
  // log is not what is being tested.
  std::sort(t.begin(), t.end());
  // Each bad byte becomes its own U+FFFD: FF FE turns into two of them, not one for the pair.
  EXPECT_EQ(t, (std::vector<std::string>{"base", "on main", "on side \xEF\xBF\xBD\xEF\xBF\xBD"}));
  auto side = std::find_if(log.entries.begin(), log.entries.end(), [](const auto& e) { return e.kind == "fix"; });
  ASSERT_NE(side, log.entries.end());
  EXPECT_EQ(side->author, "A\xEF\xBF\xBD");
}

TEST(ChangelogGit, SinceRelease) {
  TempDir tmp;
  GitRepo repo(tmp / "r");
  std::string c1 = repo.commit("feat: one");
  std::string c2 = repo.commit("feat: two");
  repo.tag("v1.0.0");
  std::string c3 = repo.commit("feat: three");
  std::string c4 = repo.commit("feat: four");
  // Reports only the start that was chosen. The rule under test is that the later of the recorded
  // commit and the last matching tag wins, and a commit that cannot be used is passed over without
  // an error.
  auto from_of = [&](std::optional<std::string_view> commit, std::string_view prefix = "v") {
    return cl::changelog_since_release(repo.dir(), commit, prefix).value().from;
  };
  EXPECT_EQ(from_of(std::nullopt), "v1.0.0");
  EXPECT_EQ(from_of(std::string_view(" \n")), "v1.0.0");
  EXPECT_EQ(from_of(std::string_view(c3)), c3);                         // released after the tag
  EXPECT_EQ(from_of(std::string_view(" " + c3 + "\n")), c3);
  EXPECT_EQ(from_of(std::string_view(c1)), "v1.0.0");                   // the tag is later
  EXPECT_EQ(from_of(std::string_view(c2)), "v1.0.0");                   // the tag's own commit
  EXPECT_EQ(from_of(std::string_view("0123456789abcdef")), "v1.0.0");  // no such commit
  EXPECT_EQ(from_of(std::string_view("--all")), "v1.0.0");
  EXPECT_EQ(from_of(std::string_view(c3), "none-"), c3);                // no tag
  // With neither a recorded commit nor a matching tag there is no start, and all four commits are
  // listed.
  auto whole = cl::changelog_since_release(repo.dir(), std::nullopt, "none-").value();
  EXPECT_TRUE(whole.first_release);
  EXPECT_EQ(whole.entries.size(), 4u);
  // A commit that HEAD does not contain is not used.
  repo.git({"checkout", "-q", "-b", "side", c2});
  // This commit exists in the repository but is not an ancestor of main, so merely finding it must
  // not be enough to start from it.
  std::string s1 = repo.commit("fix: side");
  repo.git({"checkout", "-q", "main"});
  EXPECT_EQ(from_of(std::string_view(s1)), "v1.0.0");
  // The recorded commit was already released, so the list begins with the one after it.
  EXPECT_EQ(texts(cl::changelog_since_release(repo.dir(), std::string_view(c3), "v").value()),
            std::vector<std::string>{"four"});
  (void)c4;
}

// The notes of a release whose own tag is already there count from the
// release before it, never "0 changes since" that tag.
TEST(ChangelogGit, AReleasesOwnTagIsPassedOver) {
  TempDir tmp;
  GitRepo repo(tmp / "r");
  repo.commit("feat: one");
  repo.tag("v1.0.0");
  repo.commit("fix: two");
  repo.tag("v1.0.1", true);
  // With no tags named to pass over, the tag on HEAD becomes the start and nothing is left to
  // list.
  EXPECT_EQ(cl::changelog_since_release(repo.dir(), std::nullopt, "v").value().entries.size(), 0u);
  const std::vector<std::string> own_tag{"v1.0.1"};
  // Passing over v1.0.1 moves the start back to v1.0.0, and the fix tagged as v1.0.1 is listed
  // again.
  const auto own = cl::changelog_since_release(repo.dir(), std::nullopt, "v", own_tag).value();
  EXPECT_EQ(own.from, "v1.0.0");
  EXPECT_EQ(texts(own), std::vector<std::string>{"two"});
  // A tag made by hand on top is passed over too: the notes go back past both.
  repo.commit("feat: three");
  repo.tag("v9.0.0");
  const std::vector<std::string> both{"v1.0.1", "v9.0.0"};
  // With two of the three tags passed over, v1.0.0 is the start again and both later commits
  // appear, newest first.
  EXPECT_EQ(texts(cl::changelog_since_release(repo.dir(), std::nullopt, "v", both).value()),
            (std::vector<std::string>{"three", "two"}));
  EXPECT_EQ(cl::tags_with(repo.dir(), "v"), (std::vector<std::string>{"v1.0.0", "v1.0.1", "v9.0.0"}));
  // The first release's own tag leaves the whole history.
  const std::vector<std::string> none_tag{"none-1.0.1"};
  // The tag to pass over does not exist in this repository, which is accepted and changes nothing.
  const auto first = cl::changelog_since_release(repo.dir(), std::nullopt, "none-", none_tag).value();
  EXPECT_TRUE(first.first_release);
  // With v1.0.0 deleted, the tags that remain are exactly the ones passed over, so no start is
  // left and the log covers all three commits.
  repo.git({"tag", "-d", "v1.0.0"});
  const auto whole = cl::changelog_since_release(repo.dir(), std::nullopt, "v", both).value();
  EXPECT_TRUE(whole.first_release);
  EXPECT_EQ(whole.entries.size(), 3u);
}

// Starts that git could read as an option or a range never reach it.
TEST(ChangelogGit, DangerousStartsNeverReachGit) {
  TempDir home;
  testkit::FakeBin bin(home.path());
  bin.add("git", "exit 1");
  {
    // The inner block ends the changed environment before the recorded calls are read.
    testkit::ScopedEnv env(bin.env());
    for (const char* start : {"-n", "a..b", "--output=/tmp/x"}) {
      auto r = cl::changelog_for(home.path(), std::string_view(start), "v");
      ASSERT_FALSE(r) << start;
      // The tag listing fails as well, so the message takes its form for a project without tags.
      EXPECT_EQ(r.error().display(),
                std::string(start) + " is not a tag or commit here. This project has no tags yet; name a commit instead.");
    }
  }
  auto calls = bin.calls("git");
  // Without this check the loop below would pass on an empty list and prove nothing.
  ASSERT_FALSE(calls.empty());
  for (const auto& args : calls)
    for (const auto& a : args) {
      // The option is compared as a whole argument, while the range and the output option are
      // searched for inside each one, so a start joined to other text would be found too.
      EXPECT_NE(a, "-n");
      EXPECT_EQ(a.find(".."), std::string::npos) << a;
      EXPECT_EQ(a.find("--output"), std::string::npos) << a;
    }
}

}  // namespace
