// One npm package on two real registries (two verdaccio on 127.0.0.1), each
// destination with its own account, through the week a person has with it:
// publishes, a rollback, the rolled-back version published again. The person's
// yes is given in this process, as the window gives it; `portlark releases`
// and the registries themselves are asked what they hold.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "pl/base/text.hpp"
#include "pl/flow/approved.hpp"
#include "pl/flow/publish.hpp"
#include "pl/flow/rollback.hpp"
#include "pl/jobs/manager.hpp"
#include "pl/json/json.hpp"
#include "pl/library/context.hpp"
#include "pl/publish/hosts.hpp"
#include "pl/store/store.hpp"
#include "testkit/approvals.hpp"
#include "testkit/scoped_env.hpp"
#include "testkit/testkit.hpp"
#include "testkit/verdaccio.hpp"

namespace {

namespace fs = std::filesystem;
using pl::approvals::Approval;

testkit::Verdaccio& first() {
  static testkit::Verdaccio v;
  return v;
}
testkit::Verdaccio& second() {
  static testkit::Verdaccio v;
  return v;
}

struct TwoRegistries : ::testing::Test {
  testkit::TempDir dir;
  fs::path store_root = dir / "store";
  fs::path root = dir / "swpkg";
  fs::path config = dir / "config";
  testkit::FakeTools tools{dir / "home"};
  std::string real_npm = testkit::find_on_path("npm");
  std::optional<testkit::ScopedEnv> scoped;
  std::optional<pl::Context> ctx;

  void SetUp() override {
    // The real npm and verdaccio are what these tests are about: without them they fail, saying why.
    ASSERT_FALSE(real_npm.empty()) << "npm is not installed (scripts/install-deps test installs it)";
    for (auto* v : {&first(), &second()})
      ASSERT_TRUE(v->why_not().empty()) << v->why_not();
    // npm's public registry is a stand-in; every other call goes to the real npm.
    tools.add("npm",
              "if [ \"$1 $2 $3\" = 'config get registry' ]; then echo https://registry.npm.example/; exit 0; fi\n"
              "exec '" + real_npm + "' \"$@\"");
    pl::publish::hosts::set_npm_public_for_tests("https://registry.npm.example/");
    scoped.emplace(env());
    testkit::GitRepo repo(root);
    repo.write("package.json", R"({"name":"swpkg","version":"1.0.1"})");
    repo.write("index.js", "module.exports = 1;\n");
    repo.commit("feat: first");
    ctx.emplace(testkit::lasting_context(store_root, config));
    pl::model::Product p;
    p.id = "swpkg";
    p.name = "swpkg";
    p.root = root;
    p.version = "1.0.1";
    p.added = "2026-01-01T00:00:00Z";
    // Two destinations of one kind and one label, as adding them twice makes them.
    for (auto [v, account] : {std::pair{&first(), "a"}, std::pair{&second(), "b"}}) {
      p.destinations.push_back(
          {"npm", "npm (swpkg)", {{"registry", v->url()}, {"account", account}}, "", pl::model::Channel::stable});
      ASSERT_TRUE(ctx->secrets.set(fmt::format("npm:token#{}", account), v->token()));
    }
    ASSERT_TRUE(ctx->store.save_product(p));
  }
  void TearDown() override { pl::publish::hosts::set_npm_public_for_tests(std::nullopt); }
  testkit::Env env() const {
    auto e = testkit::lasting_secrets(tools.store_env(store_root), config);
    e["TMPDIR"] = (dir / "tmp").string();
    e["npm_config_fetch_retries"] = "0";
    e["npm_config_update_notifier"] = "false";
    fs::create_directories(dir / "tmp");
    return e;
  }
  static std::string host(const testkit::Verdaccio& v) { return fmt::format("127.0.0.1:{}", v.port()); }

  // The person's yes, and the work it starts, followed to its end; the job's summary.
  std::string approve_and_run(const Approval& request) {
    auto decided = ctx->approvals.decide(request.id, true);
    EXPECT_TRUE(decided) << decided.error().display();
    if (!decided) return {};
    auto started = pl::flow::approved::start(*ctx, *decided, pl::flow::approved::Decider::terminal);
    EXPECT_TRUE(started.job) << (started.why ? started.why->display() : "no job");
    if (!started.job) return {};
    auto done = ctx->jobs->wait(started.job->id);
    EXPECT_TRUE(done);
    if (!done) return {};
    EXPECT_EQ(done->state, pl::jobs::JobState::succeeded) << done->error.value_or("") << " " << done->title;
    return done->summary.value_or("");
  }
  // `publish swpkg --to N --version V` as every front end files it.
  Approval filed(size_t index, const std::string& version) {
    pl::flow::publish::FileAsk ask;
    ask.to = index;
    ask.version = version;
    ask.requester = pl::approvals::Requester::cli;
    auto got = pl::flow::publish::file(*ctx, *ctx->store.product("swpkg"), std::move(ask));
    EXPECT_TRUE(got) << got.error().display();
    return got ? got->request : Approval{};
  }
  void publish_everywhere(const std::string& version) {
    testkit::write_file(root / "package.json", fmt::format(R"({{"name":"swpkg","version":"{}"}})", version));
    // The closing line tells each registry's publish from the other's.
    for (size_t i = 0; i < 2; ++i)
      EXPECT_TRUE(approve_and_run(filed(i, version))
                      .starts_with(fmt::format("Published swpkg {} to npm (swpkg) at {}.", version,
                                               host(i == 0 ? first() : second()))));
  }
  std::string latest(const testkit::Verdaccio& v) const {
    auto r = testkit::run_program(real_npm, {"view", "swpkg", "dist-tags.latest", "--registry", v.url()}, env());
    return std::string(pl::text::trim_unicode(r.out));
  }
  std::string current() const {
    auto r = testkit::run_portlark({"releases", "swpkg", "--json"}, env());
    auto answer = pl::json::parse_value(r.out);
    if (!answer) return "unreadable: " + r.err;
    const auto* c = answer->find("current")->as_string();
    return c ? *c : "none";
  }
};

TEST_F(TwoRegistries, ARolledBackVersionPublishedAgainIsWhatEveryRegistryServes) {
  publish_everywhere("1.0.1");
  // Each registry's address is kept under the name that tells it from the other.
  auto listed_json = pl::json::parse_value(testkit::run_portlark({"releases", "swpkg", "--json"}, env()).out);
  ASSERT_TRUE(listed_json);
  const auto* urls = listed_json->at_path({"releases"})->as_array()->at(0).find("urls");
  ASSERT_TRUE(urls);
  ASSERT_TRUE(urls->as_object());
  EXPECT_EQ(urls->as_object()->size(), 2u) << pl::json::to_compact(*urls);
  for (const testkit::Verdaccio* v : {&first(), &second()}) {
    const auto* url = urls->find("npm (swpkg) at " + host(*v));
    EXPECT_TRUE(url && url->as_string() && *url->as_string() == v->url() + "swpkg") << pl::json::to_compact(*urls);
  }
  publish_everywhere("1.0.2");
  EXPECT_EQ(current(), "1.0.2");
  EXPECT_EQ(latest(first()), "1.0.2");
  EXPECT_EQ(latest(second()), "1.0.2");

  auto rollback = pl::flow::rollback::file_rollback(*ctx, "swpkg", "1.0.1", pl::approvals::Requester::cli);
  ASSERT_TRUE(rollback) << rollback.error().display();
  approve_and_run(rollback->first);
  EXPECT_EQ(current(), "1.0.1");
  EXPECT_EQ(latest(first()), "1.0.1");
  EXPECT_EQ(latest(second()), "1.0.1");

  // 1.0.2 again: each plan tells its registry by its host and says the tag moves back.
  testkit::write_file(root / "package.json", R"({"name":"swpkg","version":"1.0.2"})");
  for (size_t i = 0; i < 2; ++i) {
    const testkit::Verdaccio& v = i == 0 ? first() : second();
    const Approval request = filed(i, "1.0.2");
    EXPECT_EQ(request.plan.title, "Publish swpkg@1.0.2 to npm at " + host(v));
    EXPECT_EQ(request.plan.destination, "npm (swpkg) at " + host(v));
    EXPECT_NE(std::ranges::find(request.plan.notes, "1.0.2 is on " + host(v) + " already; latest moves to it."),
              request.plan.notes.end())
        << pl::json::to_compact(pl::json::to_value(request.plan.notes));
    approve_and_run(request);
  }
  EXPECT_EQ(latest(first()), "1.0.2");
  EXPECT_EQ(latest(second()), "1.0.2");
  EXPECT_EQ(current(), "1.0.2");
  auto listed = testkit::run_portlark({"releases", "swpkg"}, env());
  EXPECT_NE(listed.out.find("1.0.2          published"), std::string::npos) << listed.out;
  EXPECT_NE(listed.out.find("(current)"), std::string::npos) << listed.out;
}

}  // namespace
