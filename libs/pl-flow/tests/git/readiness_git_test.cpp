// The readiness report on real git repositories and a store with the
// product's job records: the folder, build, tools, version, changes, tags,
// git and setup lines.
#include "pl/flow/readiness.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "demo_library.hpp"
#include "pl/flow/project_setup.hpp"
#include "pl/flow/release.hpp"
#include "pl/flow/signing.hpp"
#include "pl/json/json.hpp"
#include "pl/model/host.hpp"
#include "pl/release/history.hpp"
#include "pl/store/durable.hpp"
#include "pl/store/names.hpp"
#include "testkit/scoped_env.hpp"
#include "testkit/testkit.hpp"

namespace {

namespace fs = std::filesystem;
namespace readiness = pl::flow::readiness;
using pl::jobs::JobKind;
using pl::jobs::JobState;
using readiness::ReadinessItem;
using readiness::ReadyState;

// Product "demo" in a repository with one commit on "main"; its target
// "web" builds with `true`.
struct Ready : DemoLibrary {
  // Shared by all job() calls of a test and not reset between cases, so ids and times keep rising
  // even after the jobs folder is wiped.
  int jobs = 0;

  // The base must run first: it opens the store and fills in the product. The second save is
  // needed because the report reads the product from the store, not from this fixture.
  void SetUp() override {
    DemoLibrary::SetUp();
    product.targets.push_back(target("web", "true"));
    save();
    repo.write("README.md", "demo\n");
    // The single commit is what the tests below read as "1 change in the whole history".
    repo.commit("docs: start");
  }
  // The program is the target's one build command, without arguments, and so the tool the tools
  // line looks for. `true` is found on an ordinary system, which keeps that line ready.
  static pl::model::Target target(std::string id, std::string program) {
    pl::model::Target t;
    t.id = t.name = std::move(id);
    t.platform = pl::model::Platform::web;
    t.build.push_back({std::move(program), {}});
    return t;
  }
  // Computed anew from the store on each call, so a change to the product shows only after save(),
  // while changes to files and job records show at once.
  std::vector<ReadinessItem> report() {
    auto r = readiness::readiness(*ctx, "demo");
    EXPECT_TRUE(r) << r.error().display();
    return r ? *r : std::vector<ReadinessItem>{};
  }
  // Nullopt means the report has no such line, which for git, tags and setup is how it says that
  // nothing is wrong.
  std::optional<ReadinessItem> line(std::string_view id) {
    // The loop keeps the temporary list alive while l refers into it, and the return copies the
    // item out.
    for (auto& l : report())
      if (l.id == id) return l;
    return std::nullopt;
  }
  // The state is printed as JSON and so keeps its quotes. An absent action shows as "-", as in
  // "ready" | Built | -, and an absent line as "none".
  static std::string brief(const std::optional<ReadinessItem>& l) {
    if (!l) return "none";
    return fmt::format("{} | {} | {}", pl::json::to_compact(l->state), l->detail, l->action.value_or("-"));
  }
  // A job record of the product, each newer than the one before.
  pl::jobs::JobRecord& job(std::vector<pl::jobs::JobRecord>& list, JobState state) {
    // The reference holds until the next job() on the same list, which may move the records.
    // Finish setting up one record before asking for another.
    auto& r = list.emplace_back();
    ++jobs;
    // Id and creation time rise together: the third job gets 1700000003-00000003 and a time ending
    // in 00:00:03Z, so both give the same order.
    r.id = fmt::format("17000000{:02}-{:08x}", jobs, jobs);
    r.product_id = "demo";
    r.kind = JobKind::build;
    r.title = "Build";
    r.state = state;
    r.created = fmt::format("2026-01-01T00:00:{:02}Z", jobs);
    return r;
  }
};

TEST_F(Ready, GitLine) {
  const std::string_view dirty = "Commit or set aside the changes (git status shows them) before releasing";
  // A clean branch, with untracked build outputs only.
  repo.write("dist/portlark/App.dmg", "x");
  repo.write(".portlark/state", "x");
  // The output is set below as an absolute path in lower case with a slash at its end, and this
  // file under Build/Out must still count as build output.
  repo.write("Build/Out/a.o", "x");
  product.targets[0].outputs = {(repo.dir() / "build/out/").string()};
  save();
  EXPECT_EQ(brief(line("git")), "none");

  repo.git({"checkout", "-q", "--detach"});
  EXPECT_EQ(brief(line("git")),
            "\"attention\" | The folder is on no branch (detached HEAD), so a release commit would belong to no "
            "branch. | Check out a branch (git switch <branch>) before releasing");

  // One tracked file changed and two new ones make 3. The outputs written earlier are still there
  // and must not be counted.
  repo.write("README.md", "changed\n");
  repo.write("notes.txt", "x");
  repo.write("src/new.txt", "x");
  // Both findings share one line, joined by a semicolon, and the uncommitted changes decide the
  // action.
  EXPECT_EQ(brief(line("git")),
            "\"attention\" | 3 changes not committed, so the build is not what the history shows; the folder is on no "
            "branch (detached HEAD), so a release commit would belong to no branch. | " + std::string(dirty));

  // main is at the commit that was detached, so the switch carries the changes along: the count
  // stays 3 and the part about the branch goes.
  repo.git({"checkout", "-q", "main"});
  EXPECT_EQ(brief(line("git")),
            "\"attention\" | 3 changes not committed, so the build is not what the history shows. | " +
                std::string(dirty));
}

// After a release was prepared, the version it wrote and left uncommitted is
// said as Prepare says it: which files, and the command that commits them alone.
TEST_F(Ready, GitLineAfterPrepareSaysWhatToCommit) {
  repo.write("VERSION", "0.9.0\n");
  repo.commit("chore: version");
  // Overwritten after the commit, so git shows one changed tracked file, holding the same version
  // the product is given below.
  repo.write("VERSION", "1.0.0\n");
  product.version = "1.0.0";
  save();
  const std::string changed = "\"attention\" | 1 change not committed, so the build is not what the history shows. | ";
  // Without the draft a preparation leaves, the change is anybody's.
  EXPECT_EQ(brief(line("git")), changed + "Commit or set aside the changes (git status shows them) before releasing");
  pl::release::Release draft;
  draft.version = "1.0.0";
  // The draft for 1.0.0 is all that changes between the two checks, so it alone turns the general
  // advice into the release's own.
  ASSERT_TRUE(pl::release::history::save_release(ctx->store, "demo", draft));
  // The expected text comes from the function that words it for a release. Its start is checked by
  // itself first, so that an empty or unrelated text cannot make both sides agree.
  const auto note = pl::flow::release::uncommitted_note(*ctx->store.product("demo"), {"VERSION"}, "1.0.0");
  ASSERT_TRUE(note);
  EXPECT_TRUE(note->starts_with("The release wrote 1.0.0 into VERSION")) << *note;
  EXPECT_EQ(brief(line("git")), changed + *note);
}

TEST_F(Ready, NoGitLineOutsideAWorkTree) {
  const fs::path plain = dir / "plain";
  fs::create_directories(plain);
  // git also looks in the folders above, so a temporary folder inside some repository would count
  // as a work tree. The test then proves nothing and is skipped.
  if (readiness::git_state(plain, {"rev-parse", "--is-inside-work-tree"}))
    GTEST_SKIP() << "the temporary folder is inside a repository";
  product.root = plain;
  save();
  auto r = report();
  std::vector<std::string> ids;
  for (const auto& l : r) ids.push_back(l.id);
  // The whole list is compared, so the order of the lines is fixed along with the absence of git,
  // tags and setup.
  EXPECT_EQ(ids, (std::vector<std::string>{"build", "tools", "version", "changelog", "compliance", "signing",
                                           "notarization", "updater", "dependencies", "ramplark", "assets",
                                           "destinations"}));
}

TEST_F(Ready, BuildLine) {
  // Switched off, and there so that one case below can record a build for it.
  product.targets.push_back(target("old", "true"));
  product.targets.back().enabled = false;
  save();
  const std::string finished = "2026-01-02T03:04:05Z";
  // The one artifact that exists. gone.zip is never written, so it stands for a built file that
  // was deleted.
  const fs::path kept = dir / "App.zip";
  testkit::write_file(kept, "x");
  // Each case fills a list of records, oldest first, and the loop below writes them to disk before
  // the line is read.
  struct Case {
    const char* what;
    std::function<void(std::vector<pl::jobs::JobRecord>&)> write;
    std::string expected;
  };
  const Case cases[] = {
      {"none", [](auto&) {}, "\"attention\" | Not built yet. | Build it"},
      {"newest running, an older one succeeded",
       [&](auto& l) {
         // The success has one file left of two, which is enough for ready, and the newer running
         // build does not replace it as the last result.
         auto& ok = job(l, JobState::succeeded);
         ok.summary = "Built 1 file";
         ok.finished = finished;
         ok.artifacts.emplace_back().path = kept;
         ok.artifacts.emplace_back().path = dir / "gone.zip";
         auto& running = job(l, JobState::running);
         // The test's own process id belongs to a live process for as long as the report is being
         // read.
         running.pid = static_cast<uint32_t>(::getpid());
       },
       "\"ready\" | Built 1 file " + pl::store::short_time(finished) + " | -"},
      {"without summary or time", [&](auto& l) { job(l, JobState::succeeded); }, "\"ready\" | Built | -"},
      {"a switched-off target is passed over",
       [&](auto& l) {
         // The newer success belongs to the disabled target "old", so the older failure is the one
         // that speaks.
         job(l, JobState::failed);
         job(l, JobState::succeeded).data = pl::json::Value::object({{"target", "old"}});
       },
       "\"blocked\" | The last build failed. | Read the diagnostics, fix, then build again"},
      {"a target the product no longer has counts",
       [&](auto& l) {
         // Same shape as the case before, but "removed" is not a target of the product at all. Its
         // success counts, so the failure is no longer the newest result.
         job(l, JobState::failed);
         job(l, JobState::succeeded).data = pl::json::Value::object({{"target", "removed"}});
       },
       "\"ready\" | Built | -"},
      {"cancelled with an error", [&](auto& l) { job(l, JobState::cancelled).error = "Stopped."; },
       "\"blocked\" | Stopped. | Read the diagnostics, fix, then build again"},
      {"files all gone",
       [&](auto& l) { job(l, JobState::succeeded).artifacts.emplace_back().path = dir / "gone.zip"; },
       "\"attention\" | The built files are gone. | Build it again"},
  };
  for (const auto& c : cases) {
    // Records of the case before would still be found, so the folder is made afresh for each.
    fs::remove_all(home / "jobs");
    fs::create_directories(home / "jobs");
    // This name sorts after the 17000000 ids, so the unreadable record looks like the newest one.
    // It must be passed over without hiding the others or failing the report.
    testkit::write_file(home / "jobs/1900000000-0000000f.json", "{ not a record");
    std::vector<pl::jobs::JobRecord> list;
    c.write(list);
    for (const auto& r : list) ASSERT_TRUE(pl::store::write_json(home / "jobs" / (r.id + ".json"), r));
    EXPECT_EQ(brief(line("build")), c.expected) << c.what;
  }
  // A build whose yes is asked for says so, by its request, before it ever ran or once its files are gone.
  auto asked = ctx->approvals.request("demo", "build", pl::json::Value::object({}), {}, pl::approvals::Requester::cli);
  ASSERT_TRUE(asked);
  const std::string waits = "\"attention\" | Waits for your yes (" + asked->id + "). | Approve the build request";
  // Here the jobs folder itself is absent, not just empty, and the line must still be given.
  fs::remove_all(home / "jobs");
  EXPECT_EQ(brief(line("build")), waits);
  std::vector<pl::jobs::JobRecord> gone;
  job(gone, JobState::succeeded).artifacts.emplace_back().path = dir / "gone.zip";
  ASSERT_TRUE(pl::store::write_json(home / "jobs" / (gone[0].id + ".json"), gone[0]));
  EXPECT_EQ(brief(line("build")), waits);
  // Answered with no, so the request stops waiting and cannot colour the check without targets.
  ASSERT_TRUE(ctx->approvals.decide(asked->id, false));
  // Without targets.
  fs::remove_all(home / "jobs");
  product.targets.clear();
  save();
  EXPECT_EQ(brief(line("build")), "\"attention\" | No build command yet. | Add a build command");
}

// The build line speaks of the version the project is at now: a build of
// another version does not make it ready.
TEST_F(Ready, BuildLineNamesTheVersion) {
  // Left uncommitted and not set on the product: the line takes the version from the project's
  // files.
  repo.write("VERSION", "1.0.0\n");
  const std::string finished = "2026-01-02T03:04:05Z";
  // Each pair holds the version a record carries and the line it leads to. Another version is
  // named, a null one brings no number for the newest build, and the matching one is ready with
  // "1.0.0: " in front.
  const std::pair<pl::json::Value, std::string> cases[] = {
      {pl::json::Value("0.9.0"), "\"attention\" | 1.0.0 is not built yet; the newest build is of 0.9.0. | Build it"},
      {pl::json::Value(), "\"attention\" | 1.0.0 is not built yet. | Build it"},
      {pl::json::Value("1.0.0"), "\"ready\" | 1.0.0: Built 1 file " + pl::store::short_time(finished) + " | -"},
  };
  for (const auto& [was, expected] : cases) {
    fs::remove_all(home / "jobs");
    fs::create_directories(home / "jobs");
    std::vector<pl::jobs::JobRecord> list;
    auto& ok = job(list, JobState::succeeded);
    ok.summary = "Built 1 file";
    ok.finished = finished;
    ok.data = pl::json::Value::object({{"target_id", "web"}, {"version", was}});
    ASSERT_TRUE(pl::store::write_json(home / "jobs" / (ok.id + ".json"), ok));
    EXPECT_EQ(brief(line("build")), expected) << pl::json::to_compact(was);
  }
  // A failed build, or one whose files are gone, names the version it was of;
  // with none built, the line names the version it waits for.
  const std::pair<JobState, std::string> named[] = {
      {JobState::failed, "\"blocked\" | 0.9.0: The last build failed. | Read the diagnostics, fix, then build again"},
      {JobState::succeeded, "\"attention\" | 0.9.0: The built files are gone. | Build it again"},
  };
  // The project is at 1.0.0, yet both lines must begin with 0.9.0, the version the record carries.
  for (const auto& [state, expected] : named) {
    fs::remove_all(home / "jobs");
    fs::create_directories(home / "jobs");
    std::vector<pl::jobs::JobRecord> built;
    auto& b = job(built, state);
    b.data = pl::json::Value::object({{"target_id", "web"}, {"version", "0.9.0"}});
    // Needed for the success alone: a build without any artifact would read as built, not as
    // having lost its files.
    if (state == JobState::succeeded) b.artifacts.emplace_back().path = dir / "gone.zip";
    ASSERT_TRUE(pl::store::write_json(home / "jobs" / (b.id + ".json"), b));
    EXPECT_EQ(brief(line("build")), expected);
  }
  fs::remove_all(home / "jobs");
  EXPECT_EQ(brief(line("build")), "\"attention\" | 1.0.0: Not built yet. | Build it");

  // A record from before builds kept their version counts as this version's.
  fs::remove_all(home / "jobs");
  fs::create_directories(home / "jobs");
  std::vector<pl::jobs::JobRecord> list;
  // This record has no data at all, unlike the null version in the first table, which was not
  // taken as a build of 1.0.0.
  auto& old = job(list, JobState::succeeded);
  ASSERT_TRUE(pl::store::write_json(home / "jobs" / (old.id + ".json"), old));
  EXPECT_EQ(brief(line("build")), "\"ready\" | 1.0.0: Built | -");
}

TEST_F(Ready, ToolsLine) {
  EXPECT_EQ(brief(line("tools")), "\"ready\" | All installed. | -");
  product.targets = {target("a", "no-such-tool-here"), target("b", "no-such-tool-here")};
  // `true` is installed and so must stay out of the list, which leaves two missing names.
  product.targets[1].requires_ = {"true", "other-missing-tool"};
  save();
  const std::string tools = line("tools")->detail;
  EXPECT_TRUE(tools.starts_with("Missing: no-such-tool-here")) << tools;
  // "Missing: " takes 9 characters, so the first mention starts at 9. A search from 20 begins
  // inside that mention and can find only a second one.
  EXPECT_EQ(tools.find("no-such-tool-here", 20), std::string::npos) << "listed once: " << tools;
  EXPECT_NE(tools.find(", other-missing-tool"), std::string::npos) << tools;
  EXPECT_EQ(line("tools")->action, "Install the missing tools");
  // A program only macOS has is not something to install here, nor is the
  // machine a target must be built on; a script of the project must be an
  // executable file.
  if (pl::model::this_host() != pl::model::Host::mac) {
    // The target is taken by value, so a changed copy is returned and the one passed in stays as
    // it was.
    auto on = [](pl::model::Target t, pl::model::Platform platform, std::vector<std::string> needs = {}) {
      t.platform = platform;
      t.requires_ = std::move(needs);
      return t;
    };
    using pl::model::Platform;
    // For a Mac target the platform alone asks for a Mac, while the Windows one names its machine
    // with host:windows.
    const pl::model::Target mac_app = on(target("m", "true"), Platform::mac_o_s);
    const pl::model::Target windows_app = on(target("w", "true"), Platform::windows, {"host:windows"});
    // Written without the right to execute, so the file is found and is still reported, with the
    // chmod that mends it.
    repo.write("tools/x", "echo\n");
    const std::string a_mac = "A Mac (Build this target on macOS, for example in a GitHub Actions runner.)";
    const std::string a_windows =
        "A Windows machine (Build this target on Windows, for example in a GitHub Actions runner.)";
    // Programs that come with macOS, given by name or by path, get a sentence of their own, and a
    // machine gets an entry under Missing. Two machines join in one action that names both. The
    // script is blocked as well, but its action is to install, as it can be mended here.
    const struct {
      std::vector<pl::model::Target> targets;
      std::string expected;
    } cases[] = {
        {{target("a", "sips"), target("b", "iconutil")},
         "\"blocked\" | sips, iconutil come only with macOS. Needs macOS or a macOS CI runner. | Build it on macOS or "
         "a macOS CI runner"},
        {{target("a", "/usr/bin/xcrun")},
         "\"blocked\" | /usr/bin/xcrun comes only with macOS. Needs macOS or a macOS CI runner. | Build it on macOS or "
         "a macOS CI runner"},
        {{mac_app}, "\"blocked\" | Missing: " + a_mac + " | Build it on macOS or a macOS CI runner"},
        {{windows_app}, "\"blocked\" | Missing: " + a_windows + " | Build it on Windows or a Windows CI runner"},
        {{mac_app, windows_app},
         "\"blocked\" | Missing: " + a_mac + ", " + a_windows + " | Build them on macOS and Windows or in their CI runners"},
        {{target("s", "./tools/x")},
         "\"blocked\" | Missing: ./tools/x (not executable: chmod +x " +
             (repo.dir() / "tools/x").lexically_normal().string() + ") | Install the missing tools"},
    };
    for (const auto& c : cases) {
      product.targets = c.targets;
      save();
      EXPECT_EQ(brief(line("tools")), c.expected);
    }
    // Of the two kinds, the tool that can be installed comes first and sets the action, and the
    // macOS sentence follows it.
    product.targets = {target("a", "sips"), target("b", "no-such-tool-here")};
    save();
    const std::string both = line("tools")->detail;
    EXPECT_TRUE(both.starts_with("Missing: no-such-tool-here")) << both;
    EXPECT_TRUE(both.ends_with(". sips comes only with macOS. Needs macOS or a macOS CI runner.")) << both;
    EXPECT_EQ(line("tools")->action, "Install the missing tools");
  }
  // With every target off nothing is needed, so the line is ready. With no targets, below, it is
  // skipped: the two are different answers.
  for (auto& t : product.targets) t.enabled = false;
  save();
  EXPECT_EQ(brief(line("tools")), "\"ready\" | All installed. | -");
  product.targets.clear();
  save();
  EXPECT_EQ(brief(line("tools")), "\"skipped\" | No build targets yet. | -");
}

TEST_F(Ready, VersionAndChanges) {
  // No version anywhere, then one the project cannot release.
  EXPECT_EQ(brief(line("version")), "\"attention\" | No version found in the project files. | Set a version");
  EXPECT_EQ(brief(line("changelog")), "\"ready\" | 1 change in the whole history. | -");
  // Never committed: the version is read from the working folder, and two numbers are not enough
  // for a release.
  repo.write("VERSION", "1.0\n");
  EXPECT_EQ(brief(line("version")),
            "\"attention\" | VERSION says version \"1.0\", which Portlark cannot release (use three numbers, like "
            "1.0.0). | Set a version");
  repo.write("VERSION", "1.2.0\n");
  // Both files hold valid versions here, so the disagreement is the sole complaint.
  repo.write("package.json", R"({"name":"demo","version":"1.1.0","scripts":{"build":"vite build"}})");
  EXPECT_EQ(brief(line("version")),
            "\"attention\" | The version files disagree: VERSION 1.2.0, package.json 1.1.0. A release goes on from "
            "1.2.0 and sets every file. | Make them agree, or run release to set them all");

  // Tagged, then two commits: the refresh takes the files' version.
  fs::remove(repo.dir() / "package.json");
  repo.write("VERSION", "1.0.0\n");
  repo.commit("chore: version");
  repo.tag("v1.0.0");
  // The tag is on HEAD itself, so there is nothing to release until the next commits.
  EXPECT_EQ(brief(line("changelog")), "\"attention\" | No commits since v1.0.0. | -");
  repo.write("a.txt", "a");
  repo.commit("feat: add a");
  repo.write("b.txt", "b");
  repo.commit("fix: mend b");
  auto r = report();
  // Guards the indexing below, where the version line is at 2 and the changes line at 3, after
  // build and tools.
  ASSERT_GE(r.size(), 4u);
  // Of the two commits the feature decides: 1.0.0 goes to 1.1.0, where the fix alone would not
  // raise the minor number.
  EXPECT_EQ(brief(r[2]), "\"ready\" | Version 1.0.0. Next release: 1.1.0 (minor: 1 feature). | -");
  EXPECT_EQ(brief(r[3]), "\"ready\" | 2 changes since v1.0.0. | -");
  // Reading the report also stored the version found in the files. The fixture's own product does
  // not have it, so a later save() writes the older copy over it.
  EXPECT_EQ(ctx->store.product("demo")->version, "1.0.0");

  // An empty draft of the version waits: no next release.
  pl::release::Release draft;
  draft.version = "1.0.0";
  draft.created = "2026-01-01T00:00:00Z";
  // The same version now has a draft waiting, so the part about the next release is left out
  // although the two commits are still there.
  ASSERT_TRUE(pl::release::history::save_release(ctx->store, "demo", draft));
  EXPECT_EQ(brief(line("version")), "\"ready\" | Version 1.0.0. | -");

  // A repository without commits.
  testkit::GitRepo empty(dir / "empty");
  // A new repository without a commit: git works here, but there is no history to count.
  product.root = empty.dir();
  product.version.reset();
  save();
  EXPECT_EQ(brief(line("changelog")), "\"ready\" | No git history yet: the notes say First release. | -");
}

TEST_F(Ready, VersionRolledBack) {
  // 1.0.0 out, 1.1.0 out after it and taken back: the files still say 1.1.0,
  // and the report does not call it ready to release again.
  repo.write("VERSION", "1.1.0\n");
  // An ASSERT in a lambda returns from the lambda alone, so a failed save marks the test as failed
  // and the lines after the call still run.
  const auto record = [&](std::string version, pl::release::ReleaseState state) {
    pl::release::Release r;
    r.version = std::move(version);
    r.state = state;
    r.created = "2026-01-01T00:00:00Z";
    ASSERT_TRUE(pl::release::history::save_release(ctx->store, "demo", r));
  };
  // The report needs this older release to be able to say which version is out again.
  record("1.0.0", pl::release::ReleaseState::published);
  record("1.1.0", pl::release::ReleaseState::rolled_back);
  const std::string said =
      "\"attention\" | Version 1.1.0 was rolled back; 1.0.0 is out again. Raise the version to release again. | "
      "Raise the version";
  EXPECT_EQ(brief(line("version")), said);
  // Saved under the same version with the other state. A release taken back in part is worded just
  // like one taken back whole.
  record("1.1.0", pl::release::ReleaseState::partly_rolled_back);
  EXPECT_EQ(brief(line("version")), said);
  // Raised past it: an ordinary version again.
  repo.write("VERSION", "1.1.1\n");
  EXPECT_TRUE(brief(line("version")).starts_with("\"ready\" | Version 1.1.1.")) << brief(line("version"));
  // The report keeps the short action, and this function adds the command for the terminal with
  // the product's id in it.
  EXPECT_EQ(pl::flow::signing::cli_wording("Raise the version", "demo"),
            "Raise the version (portlark release demo --bump patch, or another --bump)");
}

TEST_F(Ready, TagsAndSetupLines) {
  EXPECT_EQ(brief(line("tags")), "none");
  EXPECT_EQ(brief(line("setup")), "none");  // no setup file

  // A copy of demo under another id and in a folder of the same repository. Neither has a tag
  // prefix set, so both end up with "v" and would make the same tag for the same version.
  pl::model::Product other = product;
  other.id = "site";
  other.name = "Site";
  other.root = repo.dir() / "site";
  fs::create_directories(other.root);
  ASSERT_TRUE(ctx->store.save_product(other));
  EXPECT_EQ(brief(line("tags")),
            "\"attention\" | Demo is in the same repository as Site and both use the tag prefix \"v\". They would "
            "make the same tags and start each other's changelog. | Give one its own tag prefix: portlark "
            "tag-prefix demo demo-v");

  ASSERT_TRUE(pl::flow::project_setup::save(*ctx, product));
  EXPECT_EQ(brief(line("setup")), "none");  // the same as the library
  // Added to the library after the setup file was saved, so the two differ in destinations and in
  // nothing else.
  product.destinations.push_back({"github-releases", "GitHub Releases (a/b)", {{"repo", "a/b"}}, "", {}});
  save();
  EXPECT_EQ(brief(line("setup")),
            "\"attention\" | The project's setup file differs from this computer's: destinations. | Save setup to project");
  testkit::write_file(repo.dir() / ".toviklabs/portlark.json", "{ not json");
  const auto broken = line("setup");
  // Checked before the reads below, since an optional without a value must not be dereferenced.
  ASSERT_TRUE(broken);
  EXPECT_EQ(broken->action, "Save setup to project");
  // The text for a file that is not JSON is left open here; it only has to say something.
  EXPECT_FALSE(broken->detail.empty());
}

TEST_F(Ready, MissingFolderOrFileAndUnknownProduct) {
  // These two patterns are there for a target that names no outputs of its own.
  EXPECT_EQ(readiness::build_output_patterns(product), (std::vector<std::string>{"dist/portlark", ".portlark"}));
  const fs::path old = repo.dir();
  // The product still points at the old path, so the folder is missing without the product having
  // been changed.
  fs::rename(old, dir / "moved");
  // The complete report is compared: without the folder no other line is worked out, and the path
  // asked for is named.
  EXPECT_EQ(pl::json::to_compact(report()),
            R"([{"id":"folder","title":"Folder","state":"blocked","detail":"Folder not found at )" + old.string() +
                R"(.","action":"Locate the folder"}])");

  // For a ready-made file it is the file that must exist. The root folder is missing here too, and
  // the report speaks of the file alone.
  product.source = pl::model::Source::Artifact{dir / "App.dmg"};
  save();
  auto file = report();
  ASSERT_EQ(file.size(), 1u);
  EXPECT_EQ(file[0].detail, "File not found at " + (dir / "App.dmg").string() + ".");

  auto unknown = readiness::readiness(*ctx, "nobody");
  // An id the store does not know is an error, not a report with a blocked line.
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().display(), "not found: product nobody");
}

TEST_F(Ready, ReadyMadeFile) {
  testkit::write_file(dir / "App.dmg", "x");
  product.source = pl::model::Source::Artifact{dir / "App.dmg"};
  // The root is still the repository, which is why the changes line below counts its one commit
  // while the build, tools and version lines are skipped.
  product.targets.clear();
  save();
  auto r = report();
  std::vector<std::string> lines;
  for (const auto& l : r) lines.push_back(l.id + ": " + brief(l));
  // min keeps a shorter report at its own length, where a plain resize to 5 would pad it with
  // empty strings.
  lines.resize(std::min<size_t>(lines.size(), 5));  // no tags, git or setup line before the store checks
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "build: \"skipped\" | Nothing to build: this product is a ready-made file. | -",
                       "tools: \"skipped\" | No build targets yet. | -",
                       "version: \"skipped\" | A ready-made file has no version files. | -",
                       "changelog: \"ready\" | 1 change in the whole history. | -",
                       "compliance: \"skipped\" | No checks apply yet. | -",
                   }));
}

// A git whose log fails: the change log is skipped, and every git command
// carries the options that keep the repository's own programs from running.
TEST_F(Ready, FailingGit) {
  testkit::FakeBin bin(dir / "home");
  // Calls with log among their arguments fail, and the others print abc and succeed. The one line
  // that status prints therefore counts as one change.
  bin.add("git", R"(case "$*" in *" log "*) exit 1 ;; *) echo abc ;; esac)");
  std::string out;
  {
    // The fake git is in place for this one report and the environment is put back at the end of
    // the block, before the results are looked at.
    testkit::ScopedEnv scoped(bin.env());
    out = pl::json::to_compact(report());
  }
  EXPECT_NE(out.find(R"({"id":"changelog","title":"Changes","state":"skipped","detail":"No git history, so no )"
                       R"(changelog.","action":"Write the release notes by hand"})"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find(R"("detail":"1 change not committed, so the build is not what the history shows.")"),
            std::string::npos)
      << out;
  const auto calls = bin.calls("git");
  const std::vector<std::string> status{"-c", "core.fsmonitor=false", "-c", "core.hooksPath=/dev/null",
                                        "status", "--porcelain", "--ignore-submodules=dirty"};
  // The full argument list is searched for, so a changed order or a dropped option fails here as
  // well.
  EXPECT_NE(std::ranges::find(calls, status), calls.end());
  for (const auto& args : calls) {
    // Checked for config calls too, as it comes before they are passed over. For the rest it makes
    // taking the first four arguments valid.
    ASSERT_GE(args.size(), 4u);
    if (args[0] == "config") continue;  // the runner's own look at the git configuration
    EXPECT_EQ(std::vector<std::string>(args.begin(), args.begin() + 4),
              (std::vector<std::string>{"-c", "core.fsmonitor=false", "-c", "core.hooksPath=/dev/null"}));
  }
}

}  // namespace
