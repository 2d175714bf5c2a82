// Starting builds: names and titles, every refusal before a job exists, the
// approved-request start and a recipe that changes while the job waits.
// Builds that run are tested through the programs (build_program_test.cpp).
#include "pl/build/start.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <future>

#include "pl/build/artifacts.hpp"
#include "pl/json/json.hpp"
#include "pl/library/context.hpp"
#include "pl/library/recipe.hpp"
#include "testkit/testkit.hpp"

namespace {

namespace fs = std::filesystem;
namespace build = pl::build;
using pl::model::CommandSpec;
using pl::model::Target;

// With no commands given the target has an empty build list, which is how the tests make a target
// that has nothing to run.
Target target(std::string id, std::string name, std::vector<CommandSpec> commands = {}) {
  Target t;
  t.id = std::move(id);
  t.name = std::move(name);
  t.platform = pl::model::Platform::web;
  t.stack = pl::model::Stack::other_named("custom");
  t.build = std::move(commands);
  return t;
}

// A target name equal to the product's adds nothing, and one that is the product's name followed
// by a part in parentheses is taken whole. "Notes app" only begins with the product's name, so it
// goes into parentheses like any other name.
TEST(BuildTitle, NamesTheProductOnce) {
  EXPECT_EQ(build::build_title("Notes", "Notes"), "Build Notes");
  EXPECT_EQ(build::build_title("Notes", "Notes (macOS)"), "Build Notes (macOS)");
  EXPECT_EQ(build::build_title("Notes", "Website"), "Build Notes (Website)");
  EXPECT_EQ(build::build_title("Notes", "Notes app"), "Build Notes (Notes app)");
  EXPECT_EQ(build::build_title("Notes", "Notes ()"), "Build Notes ()");
}

TEST(UniqueTargetNames, FolderThenIdThenNumber) {
  // In the second entry only the later command has a folder, and that folder ends in a slash; the
  // name must still come out as "web".
  const std::vector<Target> targets = {
      target("mac", "App"),
      target("web", "App", {CommandSpec("npm", {"ci"}), CommandSpec("npm", {"run", "build"}).in_dir("/apps/web/")}),
      target("ios", "App"),
      target("web2", "App", {CommandSpec("make", {}).in_dir("web")}),
      target("cli", "App (ios)"),
      target("cli", "App (ios)"),
      target("site", "Site"),
  };
  // The first "App" keeps its name. "web2" also builds in a folder called web, but "App (web)" is
  // taken by then, so its id is used. The third target's made-up "App (ios)" collides with the
  // real name of the two "cli" targets: the first becomes "App (ios) (cli)", and the second, with
  // the same id, needs the number 2.
  EXPECT_EQ(build::unique_target_names(targets),
            (std::vector<std::string>{"App", "App (web)", "App (ios)", "App (web2)", "App (ios) (cli)",
                                      "App (ios) (cli 2)", "Site"}));
}

TEST(BuildLimits, MinutesBecomeSecondsHeldAtTheLongest) {
  // Zero minutes means no limit, not a limit of zero: total comes back empty.
  auto limits = build::limits_of({15, 0});
  EXPECT_EQ(limits.idle, build::Millis(15 * 60 * 1000));
  EXPECT_EQ(limits.total, std::nullopt);
  // UINT64_MAX / 59 fits in 64 bits, but times 60 it no longer does, so the limit must be held
  // before the multiplication can wrap round to a smaller number.
  limits = build::limits_of({UINT64_MAX / 59, UINT64_MAX});
  EXPECT_EQ(limits.idle, build::Millis(build::kLongestLimitSeconds * 1000));
  EXPECT_EQ(limits.total, limits.idle);
}

TEST(BuiltSummary, AlwaysOneDecimal) {
  EXPECT_EQ(build::built_summary("1 file", 0), "Built 1 file in 0.0 s");
  EXPECT_EQ(build::built_summary("dist/", 1249), "Built dist/ in 1.2 s");
  // Exactly half a tenth rounds up. Formatting 1.25 as a double with one decimal would give 1.2,
  // since ties go to the even digit there.
  EXPECT_EQ(build::built_summary("dist/", 1250), "Built dist/ in 1.3 s");
  EXPECT_EQ(build::built_summary("2 files", 61'000), "Built 2 files in 61.0 s");
}

// Member order matters: root and ctx are initialised from dir, and because members are destroyed
// in reverse, ctx is gone before the temporary folder is.
struct Library {
  testkit::TempDir dir;
  fs::path root = dir / "demo";
  pl::model::Product product;
  pl::Context ctx = std::move(*pl::Context::open_for_tests(dir / "store"));

  Library() {
    fs::create_directories(root);
    testkit::write_file(root / "build.sh", "echo one\n");
    product.id = "demo";
    product.name = "Demo";
    product.root = root;
    product.added = "2026-01-01T00:00:00Z";
    // The tests use these positions: approve(0) is for "app", approve(1) for "bad". "app" runs a
    // script file, so its recipe can change while its command line stays the same.
    product.targets = {target("app", "App", {CommandSpec("sh", {"build.sh"})}), target("bad", "Bad")};
    product.targets[1].build = {CommandSpec("sh", {"-c", "exit 3"})};
    save();
  }
  // ASSERT_TRUE needs a function that returns void, so a constructor cannot use it directly. A
  // failure here ends only this call, not the test that made it. start_build is given ids and not
  // this product, so edits to it count only once saved.
  void save() { ASSERT_TRUE(ctx.store.save_product(product)); }
  // Gives the yes directly, with no request filed, for the recipe as it stands now; rewriting
  // build.sh afterwards makes it out of date.
  void approve(size_t i) { ASSERT_TRUE(pl::recipe::allow(ctx, product, product.targets[i], std::nullopt)); }
  // SIZE_MAX as the limit keeps the list from being cut short.
  size_t job_count() const { return ctx.jobs->list(std::nullopt, SIZE_MAX).size(); }
};

TEST(StartBuild, RefusesBeforeAnyJob) {
  Library lib;
  lib.product.targets.push_back(target("old", "Old", {CommandSpec("true", {})}));
  lib.product.targets.back().enabled = false;
  lib.save();
  // With "app" approved, the unknown environment is the only thing left to refuse in its case.
  lib.approve(0);
  struct Case {
    std::string product, target;
    std::optional<std::string> env;
    std::string error;
  };
  // The last case takes its sentence from targets[2], the "old" target just switched off, so its
  // place in the list matters.
  std::vector<Case> cases = {
      {"nope", "app", std::nullopt, "not found: product nope"},
      {"demo", "zip", std::nullopt, "not found: target zip of Demo"},
      {"demo", "app", "prod", "not found: environment prod of Demo. Environments: none yet"},
      {"demo", "old", std::nullopt, *build::off_for_this_host(lib.product.targets[2])},
  };
  // Switched on, a target that runs a program only macOS has is refused off
  // a Mac before its recipe is asked about: no request is filed for it.
  lib.product.targets.push_back(target("icons", "Icons", {CommandSpec("sips", {"-z", "16", "16", "icon.png"})}));
  lib.save();
  // On a Mac this refusal does not apply, so the case is added only elsewhere.
  if (pl::model::this_host() != pl::model::Host::mac)
    cases.push_back({"demo", "icons", std::nullopt,
                     "Icons cannot be built on this Linux machine: sips comes only with macOS. Needs macOS or a macOS "
                     "CI runner."});
  for (const auto& c : cases) {
    auto r = build::start_build(lib.ctx, c.product, c.target, c.env);
    ASSERT_FALSE(r) << c.target;
    EXPECT_EQ(r.error().display(), c.error);
  }
  // The refusal lists environments in the product's own order: staging stays before beta,
  // unsorted.
  lib.product.environments = {{"staging", {}, {}}, {"beta", {}, {}}};
  lib.save();
  auto r = build::start_build(lib.ctx, "demo", "app", std::string("prod"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "not found: environment prod of Demo. Environments: staging, beta");

  // Unapproved: the gate files a request and its sentence is the refusal.
  r = build::start_build(lib.ctx, "demo", "bad", std::nullopt);
  ASSERT_FALSE(r);
  auto requests = lib.ctx.approvals.list(true);
  // Exactly one request also proves that none of the refusals above filed any.
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(r.error().display(),
            fmt::format("Bad needs your yes before its build command runs: request {0} waits. Run `portlark "
                        "approve {0}` in your own terminal.",
                        requests[0].id));
  EXPECT_EQ(requests[0].requested_by, pl::approvals::Requester::app);
  // Checked last, so it covers every start in this test.
  EXPECT_EQ(lib.job_count(), 0u);
}

// With the folder gone nothing could run: the refusal says so before the gate,
// so no request waits for a yes (approved or not, no job starts).
TEST(StartBuild, AFolderThatIsGoneFilesNoRequest) {
  Library lib;
  // Only "app" is approved, so the loop below meets the missing folder once with a yes and once
  // without.
  lib.approve(0);
  // The store lies beside the project folder, not in it, so the product can still be looked up and
  // still names the old path.
  fs::rename(lib.root, lib.dir / "elsewhere");
  for (const std::string target : {"app", "bad"}) {
    auto r = build::start_build(lib.ctx, "demo", target, std::nullopt);
    ASSERT_FALSE(r) << target;
    EXPECT_EQ(r.error().display(), *lib.product.folder_not_found(pl::model::folder_hint(lib.product, pl::front_end())));
  }
  // Passing false lists decided requests as well as waiting ones, so nothing was filed and then
  // closed either.
  EXPECT_TRUE(lib.ctx.approvals.list(false).empty());
  EXPECT_EQ(lib.job_count(), 0u);
}

TEST(RunApproved, OnlyAnApprovedBuildRequestWithTheSameRecipeRuns) {
  Library lib;
  // This start is meant to fail: being refused is what files the request whose id is read next.
  ASSERT_FALSE(build::start_build(lib.ctx, "demo", "app", std::nullopt));
  const std::string id = lib.ctx.approvals.list(true).at(0).id;
  auto r = build::run_approved(lib.ctx, id);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "only an approved build request can run");
  ASSERT_TRUE(lib.ctx.approvals.decide(id, true));
  // The command is still "sh build.sh"; only the script's content differs, and that alone must
  // stop the run.
  testkit::write_file(lib.root / "build.sh", "echo two\n");
  r = build::run_approved(lib.ctx, id);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(),
            "The build command or a script it runs changed since the request. Build again to see it.");
  // The refused run does not use up or withdraw the yes: the request stays approved.
  EXPECT_EQ(lib.ctx.approvals.get(id)->state, pl::approvals::ApprovalState::approved);
  EXPECT_EQ(lib.job_count(), 0u);

  ASSERT_FALSE(build::start_build(lib.ctx, "demo", "bad", std::nullopt));
  // The first request is already decided and no longer listed as waiting, so position 0 is the one
  // for "bad".
  auto rejected = lib.ctx.approvals.list(true).at(0).id;
  ASSERT_TRUE(lib.ctx.approvals.decide(rejected, false));
  r = build::run_approved(lib.ctx, rejected);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "only an approved build request can run");
}

// The yes for `npm run build` covers the script file its package.json script
// runs: that file rewritten after the yes files a new request and runs nothing.
TEST(RunApproved, AScriptNpmRunsIsPartOfTheYes) {
  if (::access("/usr/bin/npm", X_OK) != 0) GTEST_SKIP() << "npm is not installed (scripts/install-deps installs it)";
  Library lib;
  testkit::write_file(lib.root / "package.json", R"({"name":"demo","scripts":{"build":"sh build.sh"}})");
  // The script appends, so ran.txt counts the runs: a second run would leave a second line.
  testkit::write_file(lib.root / "build.sh", "echo one >> ran.txt\n");
  lib.product.targets.push_back(target("web", "Web", {CommandSpec("npm", {"run", "build"})}));
  lib.save();
  ASSERT_FALSE(build::start_build(lib.ctx, "demo", "web", std::nullopt));
  const auto asked = lib.ctx.approvals.list(true).at(0);
  // Taken before build.sh is rewritten below, so it describes the file as the request saw it.
  const std::string pinned = *pl::recipe::file_line(lib.root, lib.root / "build.sh");
  EXPECT_TRUE(std::any_of(asked.plan.steps.begin(), asked.plan.steps.end(),
                          [&](const auto& step) { return step.description == "It runs " + pinned; }));
  ASSERT_TRUE(lib.ctx.approvals.decide(asked.id, true));
  auto started = build::run_approved(lib.ctx, asked.id);
  ASSERT_TRUE(started) << started.error().display();
  // The start returns before the job is done, so ran.txt may be read only after this wait.
  auto end = lib.ctx.jobs->wait(started->id);
  ASSERT_TRUE(end);
  ASSERT_EQ(end->state, pl::jobs::JobState::succeeded) << end->error.value_or("");
  EXPECT_EQ(testkit::read_file(lib.root / "ran.txt"), "one\n");

  testkit::write_file(lib.root / "build.sh", "echo two >> ran.txt\n");
  // The approved run already left a job, so the check below compares with this count and not with
  // zero.
  const size_t jobs = lib.job_count();
  auto again = build::start_build(lib.ctx, "demo", "web", std::nullopt);
  ASSERT_FALSE(again);
  const auto waiting = lib.ctx.approvals.list(true);
  // The first request was decided, so the one waiting must be new; the next line confirms that its
  // id differs.
  ASSERT_EQ(waiting.size(), 1u);
  EXPECT_NE(waiting[0].id, asked.id);
  EXPECT_NE(again.error().display().find("request " + waiting[0].id + " waits"), std::string::npos)
      << again.error().display();
  EXPECT_EQ(lib.job_count(), jobs);
  EXPECT_EQ(testkit::read_file(lib.root / "ran.txt"), "one\n");
}

// A site published as its folder has no commands: it builds at once, with no
// request and no password, and says why nothing ran.
TEST(StartBuild, ATargetWithoutCommandsAsksNothing) {
  Library lib;
  lib.product.targets.push_back(target("site", "Site"));
  // The output is the project folder itself, which is what the summary below speaks of.
  lib.product.targets.back().outputs = {"."};
  lib.save();
  auto started = build::start_build(lib.ctx, "demo", "site", std::nullopt);
  ASSERT_TRUE(started) << started.error().display();
  EXPECT_TRUE(lib.ctx.approvals.list(false).empty());
  auto end = lib.ctx.jobs->wait(started->id);
  ASSERT_TRUE(end);
  EXPECT_EQ(end->state, pl::jobs::JobState::succeeded) << end->error.value_or("");
  EXPECT_EQ(end->summary, "Nothing to build: the project folder is published as it is.");
  ASSERT_EQ(end->artifacts.size(), 1u);
  // The version the files were built for, which packaging compares with the version then.
  const auto now = lib.ctx.store.product("demo")->version;
  // The key must be there even when the product has no version; its value is then null. The check
  // also guards the dereference that follows.
  ASSERT_NE(end->data.find("version"), nullptr);
  EXPECT_EQ(*end->data.find("version"), now ? pl::json::Value(*now) : pl::json::Value());
}

TEST(StartBuild, ARecipeChangedWhileWaitingForASlotFailsTheJob) {
  Library lib;
  lib.approve(0);
  // Declared after lib, so it is destroyed first. If an assertion ends the test early, the
  // destroyed promise wakes the holding jobs instead of leaving them waiting while lib is torn
  // down.
  std::promise<void> release;
  // Shared, because both holding jobs wait for the same signal and each needs its own copy of the
  // future.
  std::shared_future<void> released = release.get_future().share();
  auto hold = [released](pl::jobs::JobCtx) -> pl::Result<pl::jobs::JobOutput> {
    released.wait();
    return pl::jobs::JobOutput{};
  };
  // Two holding jobs fill the slots, so the build started next has to wait; the first log line
  // checked below confirms it.
  for (int i = 0; i < 2; ++i)
    ASSERT_TRUE(lib.ctx.jobs->spawn(std::nullopt, pl::jobs::JobKind::package, "hold", true, hold));
  auto started = build::start_build(lib.ctx, "demo", "app", std::nullopt);
  ASSERT_TRUE(started) << started.error().display();
  EXPECT_EQ(started->title, "Build Demo (App)");
  EXPECT_EQ(*started->data.find("target_id"), pl::json::Value("app"));
  EXPECT_TRUE(started->data.find("env")->is_null());

  // A second start while the first waits is refused; another target is not blocked by it.
  auto again = build::start_build(lib.ctx, "demo", "app", std::nullopt);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().display(), "already building: " + started->id);
  // Without this yes the gate would refuse "bad", and the test could not tell whether the waiting
  // build blocks it.
  lib.approve(1);
  auto other = build::start_build(lib.ctx, "demo", "bad", std::nullopt);
  ASSERT_TRUE(other) << other.error().display();
  // Cancelled while the slots are still held, so its "exit 3" never runs and it ends as cancelled,
  // not failed.
  EXPECT_TRUE(lib.ctx.jobs->cancel(other->id));

  // The script must change before the slots are released; the other way round, the build could
  // start with the approved content.
  testkit::write_file(lib.root / "build.sh", "echo changed\n");
  release.set_value();
  auto end = lib.ctx.jobs->wait(started->id);
  ASSERT_TRUE(end);
  EXPECT_EQ(end->state, pl::jobs::JobState::failed);
  EXPECT_EQ(end->error, "The build command or a script it runs changed since you said yes. Build again to see it.");
  auto log = lib.ctx.jobs->log(started->id, 10);
  // The limit of 10 is above the expected three lines, so extra lines would show up here.
  ASSERT_EQ(log.size(), 3u);
  EXPECT_TRUE(log[0].text.starts_with("Waiting for a free slot")) << log[0].text;
  EXPECT_EQ(log[1].text, "Building App for Web");
  auto stopped = lib.ctx.jobs->wait(other->id);
  ASSERT_TRUE(stopped);
  EXPECT_EQ(stopped->state, pl::jobs::JobState::cancelled);
}

}  // namespace
