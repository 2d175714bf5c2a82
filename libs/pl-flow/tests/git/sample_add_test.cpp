// Adding the sample in a job: real git makes the one first commit, a
// second add refreshes the copy without touching its repository, and a git
// that fails leaves the copy without one while the product is still added.
#include <gtest/gtest.h>

#include <algorithm>

#include "pl/flow/sample.hpp"
#include "pl/jobs/manager.hpp"
#include "pl/library/context.hpp"
#include "pl/store/store.hpp"
#include "testkit/scoped_env.hpp"
#include "testkit/testkit.hpp"

namespace {

namespace fs = std::filesystem;
using testkit::FakeTools;
using testkit::read_file;
using testkit::write_file;

// The temporary directory is declared first because the other members build their paths from it;
// it is also destroyed last.
struct SampleAdd : ::testing::Test {
  testkit::TempDir t;
  FakeTools tools{t / "home"};
  fs::path from = t / "shipped";
  fs::path copy = t / "store/samples/browser-extension";

  // Besides three ordinary files, the source holds build output, a dependency, a system file and a
  // symbolic link. None of those four may turn up in the copy's commit.
  void SetUp() override {
    write_file(from / "manifest.json", R"({"manifest_version":3,"name":"Sample Extension","version":"1.0.0"})");
    write_file(from / "README.md", "readme");
    write_file(from / "src/popup.js", "popup");
    write_file(from / "src/dist/popup.js", "built");
    write_file(from / "node_modules/x/index.js", "dep");
    write_file(from / ".DS_Store", "ds");
    fs::create_symlink("manifest.json", from / "link.json");
  }
  testkit::Env env() const {
    auto e = tools.env();
    e["PORTLARK_HOME"] = (t / "store").string();
    e["GIT_CONFIG_GLOBAL"] = "/dev/null";  // none of the person's settings
    e["GIT_CONFIG_NOSYSTEM"] = "1";
    return e;
  }
  // Adds the sample and waits for its job: the copy's path and the job's final state.
  std::string add() const {
    namespace sample = pl::flow::sample;
    // The environment is set before the context opens and, being declared first, is restored only
    // after the context is gone, so the job runs under it from start to end.
    testkit::ScopedEnv scoped(env());
    auto ctx = pl::Context::open_for_tests(t / "store");
    // Errors come back as text and not as assertions, so the caller's comparison shows them in
    // place of the expected path and state.
    if (!ctx) return ctx.error().display();
    auto started = sample::add_sample(*ctx, from);
    if (!started) return started.error().display();
    // The add runs as a job, so the copy is looked at only after the wait has returned.
    auto record = ctx->jobs->wait(started->id);
    if (!record) return "the job left no record";
    return sample::copy_path(ctx->root(), sample::kSampleName).string() + "\n" +
           std::string(pl::jobs::state_word(record->state));
  }
  std::string git(std::vector<std::string> args) const {
    // -C is an option of git itself and has to stand before the subcommand, hence the insertion at
    // the front.
    args.insert(args.begin(), {"-C", copy.string()});
    auto r = testkit::run_program("git", args, {{"GIT_CONFIG_GLOBAL", "/dev/null"}});
    EXPECT_EQ(r.status, 0) << r.err;
    return r.out;
  }
  std::vector<std::string> product_ids() const {
    std::vector<std::string> ids;
    // Opens the store afresh, so the ids come from what the job saved and not from the memory of
    // the context that ran it.
    auto store = pl::store::Store::open(t / "store");
    auto products = store->products();
    EXPECT_TRUE(products) << products.error().display();
    for (const auto& p : products.value_or(std::vector<pl::model::Product>{})) ids.push_back(p.id);
    return ids;
  }
  // The fake git calls that carry `word` as an argument.
  std::vector<testkit::FakeCall> git_calls(const std::string& word) const {
    std::vector<testkit::FakeCall> out;
    // Whole arguments are compared: "commit" finds the subcommand but not an option such as
    // "commit.gpgsign=false".
    for (auto& c : tools.calls("git"))
      if (std::ranges::find(c.argv, word) != c.argv.end()) out.push_back(c);
    return out;
  }
};

TEST_F(SampleAdd, MakesOneFirstCommitAndARefreshKeepsThePersonsEdits) {
  EXPECT_EQ(add(), copy.string() + "\nsucceeded");
  // One output line means one commit, and both author and committer have to be the sample's own
  // identity.
  EXPECT_EQ(git({"log", "--format=%an|%ae|%cn|%ce|%s"}),
            "Portlark Sample|sample@portlark.invalid|Portlark Sample|sample@portlark.invalid|"
            "chore: the Portlark sample as it ships\n");
  EXPECT_EQ(git({"ls-files"}), "README.md\nmanifest.json\nsrc/popup.js\n");
  EXPECT_EQ(git({"branch", "--show-current"}), "main\n");
  ASSERT_EQ(product_ids().size(), 1u);
  const std::string id = product_ids()[0];
  auto store = pl::store::Store::open(t / "store");
  EXPECT_TRUE(pl::flow::sample::is_sample(*store, *store->product(id)));

  // Two kinds of change before the second add: an edited file, which has to keep its 1.1.0, and a
  // deleted one, which has to come back from the source.
  write_file(copy / "manifest.json", R"({"manifest_version":3,"name":"Sample Extension","version":"1.1.0"})");
  fs::remove(copy / "README.md");
  EXPECT_EQ(add(), copy.string() + "\nsucceeded");
  EXPECT_NE(read_file(copy / "manifest.json").find("1.1.0"), std::string::npos);
  EXPECT_EQ(read_file(copy / "README.md"), "readme");
  // The count is still one, so the refresh adds no commit for the edit or the restored file.
  EXPECT_EQ(git({"rev-list", "--count", "HEAD"}), "1\n");
  EXPECT_EQ(product_ids(), std::vector<std::string>{id});
}

TEST_F(SampleAdd, AFailingGitLeavesNoRepositoryAndAnExistingOneIsLeftAlone) {
  // The fake init makes a real .git directory and the fake commit fails. The later check for .git
  // therefore proves a clean-up and not just that nothing was ever created.
  tools.fake("git", R"({"record_env":["GIT_AUTHOR_NAME","GIT_COMMITTER_EMAIL"],"rules":[
    {"when":{"contains":["init"]},"mkdir":["{cwd}/.git/objects"]},
    {"when":{"contains":["commit"]},"exit":1,"stderr":"fatal: no commit\n"}]})");
  if (auto why = tools.shadowed()) GTEST_SKIP() << *why;

  EXPECT_EQ(add(), copy.string() + "\nsucceeded");
  EXPECT_FALSE(fs::exists(copy / ".git"));
  EXPECT_EQ(product_ids().size(), 1u);
  auto commits = git_calls("commit");
  ASSERT_EQ(commits.size(), 1u);
  EXPECT_EQ(commits[0].argv,
            (std::vector<std::string>{"-c", "core.fsmonitor=false", "-c", "core.hooksPath=/dev/null", "-c",
                                      "commit.gpgsign=false", "-c", "init.defaultBranch=main", "commit", "-q",
                                      "--no-verify", "-m", "chore: the Portlark sample as it ships"}));
  // The temporary path may lead through a symbolic link, so the copy's path is resolved before it
  // is compared with the recorded directory.
  EXPECT_EQ(commits[0].cwd, fs::canonical(copy).string());
  EXPECT_EQ(commits[0].env.at("GIT_AUTHOR_NAME"), "Portlark Sample");
  EXPECT_EQ(commits[0].env.at("GIT_COMMITTER_EMAIL"), "sample@portlark.invalid");
  EXPECT_EQ(git_calls("init").size(), 1u);
  EXPECT_EQ(git_calls("add").size(), 1u);

  // An empty .git directory is enough to count as an existing repository. The recorded calls add
  // up over both adds, so counts that stay at one mean the second add ran neither init nor commit.
  fs::create_directory(copy / ".git");
  EXPECT_EQ(add(), copy.string() + "\nsucceeded");
  EXPECT_EQ(git_calls("init").size(), 1u);
  EXPECT_EQ(git_calls("commit").size(), 1u);
}

}  // namespace
