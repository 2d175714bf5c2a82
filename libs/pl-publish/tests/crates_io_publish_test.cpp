// The crate registry kind: real git repositories, a loopback server as the
// registry's JSON interface, pl-fake as cargo, and the environment variables
// Cargo reads set per call.
#include <gtest/gtest.h>

#include <filesystem>

#include "kind_calls.hpp"
#include "pl/approvals/record.hpp"
#include "pl/json/json.hpp"
#include "pl/publish/input.hpp"
#include "pl/publish/kinds/crates_io.hpp"
#include "testkit/http_server.hpp"
#include "testkit/scoped_env.hpp"
#include "testkit/testkit.hpp"

namespace {

namespace fs = std::filesystem;
namespace crates = pl::publish::crates_io;
using pl::publish::PublishInput;

// Searched for in the run's whole output and compared with what cargo received, so it has to be
// text that no path or message would contain by chance.
constexpr std::string_view kToken = "cio-test-token-5521";
constexpr std::string_view kVersionPath = "/api/v1/crates/acme/1.2.0";
// Holds a space at both ends, so a case joins the count before it and the advice after it without
// adding any.
const std::string kTail =
    " cargo publish refuses to run with uncommitted changes, because the published crate must "
    "match your code. ";

struct CratesPublish : ::testing::Test {
  // Declared first because the tools and the repository live in folders under it; members are
  // destroyed in reverse order, so the folder outlasts both.
  testkit::TempDir t;
  testkit::FakeTools tools{t / "home"};
  testkit::HttpServer server;
  testkit::GitRepo repo{t / "product"};

  // The commit comes after every write, so each test starts from a clean tree and whatever it
  // rewrites later is exactly what git reports. Both manifests name the crate acme, which lets a
  // case move to crates/acme without changing the expected name.
  void SetUp() override {
    repo.write("Cargo.toml", "[package]\nname = \"acme\"\nversion = \"1.1.0\"\n");
    repo.write("src/a.rs", "");
    repo.write("src/b.rs", "");
    repo.write("crates/acme/Cargo.toml", "[package]\nname = \"acme\"\n");
    repo.commit("first");
    // Only the variables listed under record_env can be read back from a recorded call, so the
    // token checks depend on this entry.
    tools.fake("cargo", R"({"rules":[{"stdout":"Uploaded acme"}],"record_env":["CARGO_REGISTRY_TOKEN"]})");
  }
  PublishInput input(std::map<std::string, std::string> more = {}, std::string version = "1.2.0",
                     pl::model::Channel channel = pl::model::Channel::stable) const {
    PublishInput in;
    in.product.id = "acme";
    in.product.name = "Acme";
    in.product.root = repo.dir();
    in.product.added = "2024-01-01T00:00:00Z";
    in.config.kind = "crates-io";
    in.config.label = "crates";
    in.config.settings = {{"api_base", server.url("/")}, {"tool_path.cargo", (tools.bin_dir() / "cargo").string()}};
    // Applied after the defaults, so a case can replace a setting such as tool_path.git as well as
    // add one.
    for (auto& [k, v] : more) in.config.settings[k] = v;
    in.version = std::move(version);
    in.channel = channel;
    return in;
  }
  // A key with a leading minus takes the variable out of the environment. That is different from
  // setting it to "": an empty CARGO_REGISTRY_DEFAULT is itself refused, as the default registry
  // cases show.
  testkit::Env env() const {
    auto env = tools.env();
    env["PORTLARK_HOME"] = (t / "store").string();
    // Cargo's own variables only where a case sets them.
    for (const char* name : {"CARGO_HOME", "CARGO_REGISTRY_DEFAULT"}) env[std::string("-") + name] = "";
    return env;
  }
  testkit::RunResult check(const PublishInput& in) { return kind_calls::check(in, env()); }
  testkit::RunResult planned(const PublishInput& in) { return kind_calls::plan(in, env()); }
  // Without the token the given list stays empty, which is how a run looks when nothing is saved
  // in Accounts.
  testkit::RunResult execute(const PublishInput& in, bool token = true) {
    kind_calls::Given given;
    if (token) given.emplace_back("crates:token", kToken);
    return kind_calls::execute(in, given, env());
  }
  // A run prints its steps first and its result as one JSON line at the end; no output at all
  // gives "", so a comparison fails instead of reading past an empty list.
  static std::string last_line(const std::string& out) {
    auto lines = testkit::lines(out);
    return lines.empty() ? "" : lines.back();
  }
};

// One edit seen from two folders: from the product root it is a pending change of the package,
// while with dir set to crates/acme it lies outside the folder that is examined, so the same tree
// passes.
TEST_F(CratesPublish, RequestCheckRefusesUncommittedFilesOfThePackage) {
  repo.write("Cargo.toml", "[package]\nname = \"acme\"\nversion = \"1.2.0\"\n");
  auto r = check(input());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Commit the version change first: 1 file of acme 1.2.0 is not committed (M Cargo.toml)." + kTail +
                       "Commit them (git add and git commit), then ask again.\n");
  r = check(input({{"dir", "crates/acme"}}));
  EXPECT_EQ(r.status, 0) << r.err;
}

TEST_F(CratesPublish, PlanRefusesWhatTheManifestForbidsAndShowsTheSteps) {
  // The rule is read from the file on disk, so this uncommitted edit already decides the plan.
  repo.write("Cargo.toml", "[package]\nname = \"acme\"\npublish = false\n");
  auto r = planned(input());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "crates: Cargo.toml of acme says publish = false. Portlark publishes only to crates.io, so nothing "
            "was published.\n");

  const std::string first =
      "cargo publish refuses to run while the crate has uncommitted changes. Portlark looks (git "
      "status, read only) before it publishes and stops with the list if there are any.";
  const std::string last =
      "A published crate version can be yanked but never deleted or replaced. With no token in "
      "Accounts cargo uses its own login (cargo login).";
  // The extra note needs both a beta channel and a version without a pre-release part: 1.0.0 on
  // beta gets it between the two fixed notes, 1.0.0-beta.1 on beta does not. The lists are
  // compared whole, so order counts.
  const struct {
    std::string version;
    pl::model::Channel channel;
    std::vector<std::string> notes;
  } cases[] = {
      {"1.2.0", pl::model::Channel::stable, {first, last}},
      {"1.0.0",
       pl::model::Channel::beta,
       {first,
        "crates.io has no beta channel: a version is a pre-release only when its number says so (like "
        "1.0.0-beta.1). 1.0.0 goes out as an ordinary release.",
        last}},
      {"1.0.0-beta.1", pl::model::Channel::beta, {first, last}},
  };
  // Lifts the publish rule but still differs from the commit, which had a version line. The plans
  // below succeed all the same, so planning does not depend on a clean tree.
  repo.write("Cargo.toml", "[package]\nname = \"acme\"\n");
  for (const auto& c : cases) {
    r = planned(input({}, c.version, c.channel));
    ASSERT_EQ(r.status, 0) << r.err;
    auto plan = pl::json::from_text<pl::approvals::Plan>(r.out);
    ASSERT_TRUE(plan) << r.out;
    EXPECT_EQ(plan->notes, c.notes) << c.version;
    EXPECT_EQ(plan->title, "Publish acme " + c.version + " to crates.io");
    EXPECT_TRUE(plan->irreversible && plan->files.empty() && !plan->release_notes);
    ASSERT_EQ(plan->steps.size(), 2u);
    EXPECT_EQ(plan->steps[0].description, "Check whether acme " + c.version + " is already on crates.io");
    // The configured base already ends in a slash, and the address must not come out with two.
    EXPECT_EQ(plan->steps[0].request, "GET " + server.url("/api/v1/crates/acme/" + c.version));
    EXPECT_FALSE(plan->steps[0].command);
    EXPECT_EQ(plan->steps[1].description, "Package, verify and upload acme " + c.version);
    ASSERT_TRUE(plan->steps[1].command);
    // The variable is listed with dots in place of a value, so the person sees that a token would
    // be passed without seeing one. No token is given to these plans either.
    EXPECT_EQ(pl::json::to_compact(*plan->steps[1].command),
              R"({"program":")" + (tools.bin_dir() / "cargo").string() +
                  R"(","args":["publish","--registry","crates-io"],"cwd":"","env":{"CARGO_REGISTRY_TOKEN":"••••"}})");
  }
  EXPECT_TRUE(server.requests().empty()) << "a plan asks no one";
}

TEST_F(CratesPublish, VersionOnTheRegistryEndsTheRunBeforeAnyProgram) {
  // A 200 for this path is what tells the run that the version exists.
  server.on(std::string(kVersionPath), {200, {}, R"({"version":{"num":"1.2.0"}})"});
  // Leaves the tree dirty on purpose: a run that got as far as the git check would stop with
  // status 1 instead of ending well.
  repo.write("src/a.rs", "changed");
  // This git does nothing but leave a marker file, so the missing marker further down proves that
  // it was never started.
  testkit::write_exec_script(t / "bin/git", "touch " + (t / "git-ran").string() + "\n");
  auto r = execute(input({{"tool_path.git", (t / "bin/git").string()}}));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("GET " + server.url(std::string(kVersionPath))), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("acme 1.2.0 is already published."), std::string::npos) << r.out;
  EXPECT_EQ(last_line(r.out),
            R"({"url":"https://crates.io/crates/acme/1.2.0","remote_id":"acme@1.2.0","manual_steps":[],)"
            R"("already_published":true,"by_hand":false,"processing":false})");
  EXPECT_FALSE(fs::exists(t / "git-ran"));
  EXPECT_TRUE(tools.calls("cargo").empty());
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(server.requests()[0].header("User-Agent"), "Portlark/0.1.0");
}

TEST_F(CratesPublish, UncommittedFilesOrARegistryFailureStopTheRun) {
  repo.write("Cargo.toml", "[package]\nname = \"acme\"\nversion = \"1.2.0\"\n");
  repo.write("src/a.rs", "changed");
  repo.write("src/b.rs", "changed");
  // The server has no route for the version yet, and the run treats that as not published and goes
  // on to the working tree.
  auto r = execute(input());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "Nothing was published: 3 files of acme 1.2.0 are not committed (M Cargo.toml; M src/a.rs; M "
            "src/b.rs)." +
                kTail + "Commit them (git add and git commit), then publish again.\n");

  // The tree is still dirty here, yet the error is now the registry's. That fixes the order: the
  // registry is asked before git, and an answer of 500 is not taken for a missing version.
  server.on(std::string(kVersionPath), {500, {}, "down"});
  r = execute(input());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, server.url(std::string(kVersionPath)) + " answered 500\n");
  EXPECT_TRUE(tools.calls("cargo").empty());
}

TEST_F(CratesPublish, CargoPublishesWithTheTokenOnlyInItsEnvironment) {
  auto r = execute(input());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("$ git -c core.fsmonitor=false -c core.hooksPath=/dev/null status --porcelain"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(last_line(r.out),
            R"({"url":"https://crates.io/crates/acme/1.2.0","remote_id":"acme@1.2.0","manual_steps":[],)"
            R"("already_published":false,"by_hand":false,"processing":false})");
  // Output and errors are joined before the search, so a leak into either one fails the test.
  EXPECT_EQ((r.out + r.err).find(kToken), std::string::npos) << "the token shows nowhere";

  // Without a token cargo signs in itself; "package" goes to cargo with -p.
  // A folder that is no repository leaves the check to cargo.
  fs::create_directories(t / "plain/crates/acme");
  testkit::write_file(t / "plain/crates/acme/Cargo.toml", "[package]\nname = \"other\"\n");
  // The manifest in that folder says other, so the acme in cargo's arguments and in the -p option
  // can only come from the setting.
  auto in = input({{"package", "acme"}, {"dir", "crates/acme"}});
  in.product.root = t / "plain";
  r = execute(in, false);
  ASSERT_EQ(r.status, 0) << r.err;

  // Holds the calls of both runs in order: index 0 is the run with the token in the repository,
  // index 1 the one without it in the plain folder.
  auto calls = tools.calls("cargo");
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].argv, (std::vector<std::string>{"publish", "--registry", "crates-io"}));
  EXPECT_EQ(calls[0].cwd, repo.dir().string());
  EXPECT_EQ(calls[0].env.at("CARGO_REGISTRY_TOKEN"), kToken);
  EXPECT_EQ(calls[1].argv, (std::vector<std::string>{"publish", "--registry", "crates-io", "-p", "acme"}));
  EXPECT_EQ(calls[1].cwd, (t / "plain/crates/acme").string());
  // The variable has to be absent, not empty, for cargo to fall back on its own login.
  EXPECT_FALSE(calls[1].env.contains("CARGO_REGISTRY_TOKEN"));
}

// The crate's destination check in this process, with the fakes' environment
// and Cargo's own variables only where a case sets them: "" or the refusal.
std::string crate_check(const testkit::FakeTools& tools, const PublishInput& in, const testkit::Env& more = {}) {
  auto env = tools.env();
  // A variable that the case sets itself is skipped, since the map would otherwise hold both its
  // removal and its value.
  for (const char* name : {"CARGO_HOME", "CARGO_REGISTRY_DEFAULT"})
    if (!more.contains(name)) env[std::string("-") + name] = "";
  for (const auto& [k, v] : more) env[k] = v;
  // Lives until the function returns, so the name lookup and the destination check both read this
  // environment from the process.
  testkit::ScopedEnv scoped(env);
  auto name = crates::crate_name_of(in.product.root, in.config);
  if (!name) return name.error().display();
  auto checked = crates::check_destination(in.product.root, in.config, *name);
  return checked ? "" : checked.error().display();
}

TEST_F(CratesPublish, DefaultRegistryFromTheEnvironment) {
  repo.write(".cargo/config.toml", "[registry]\ndefault = \"company\"\n");
  // Has no effect until a case points CARGO_HOME at this folder.
  testkit::write_file(t / "cargo/config", "[registry]\ndefault = \"other\"\n");
  const std::string tail = " Portlark publishes only to crates.io, so nothing was published.";
  // With the same project file in place, no variable lets the file decide, an empty variable is
  // refused as a registry with an empty name (hence the two spaces), and crates-io overrides the
  // file and passes.
  const struct {
    testkit::Env env;
    std::string err;
  } cases[] = {
      {{},
       "crates: " + (repo.dir() / ".cargo/config.toml").string() + " makes the registry company the default." + tail},
      {{{"CARGO_REGISTRY_DEFAULT", ""}}, "crates: CARGO_REGISTRY_DEFAULT makes the registry  the default." + tail},
      {{{"CARGO_REGISTRY_DEFAULT", "crates-io"}}, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(crate_check(tools, input(), c.env), c.err);
  // Removes the project's own default, so the answer below has to come from the folder that
  // CARGO_HOME names.
  fs::remove(repo.dir() / ".cargo/config.toml");
  EXPECT_EQ(crate_check(tools, input(), {{"CARGO_HOME", (t / "cargo").string()}}),
            "crates: " + (t / "cargo/config").string() + " makes the registry other the default." + tail);
  // This home folder was never created, so no configuration is found there and the crate passes.
  EXPECT_EQ(crate_check(tools, input(), {{"HOME", (t / "cargo-less").string()}}), "");
}

TEST_F(CratesPublish, SmallHelpers) {
  const auto in = input();
  EXPECT_EQ(crates::dirty_message("acme", "1.0.0", {"a", "b", "c", "d", "e", "f", "g"}, "H", "T"),
            "H: 7 files of acme 1.0.0 are not committed (a; b; c; d; e; and more)." + kTail + "T");
  EXPECT_EQ(crates::crate_name_of(in.product.root, in.config).value(), "acme");
  // Depth 0 still looks into the starting folder itself.
  EXPECT_EQ(crates::manifest_of(repo.dir(), "acme", 0)->path, repo.dir() / "Cargo.toml");
  // The search goes down and never up: six levels below src hold no manifest, although the one
  // directly above has the right name.
  EXPECT_FALSE(crates::manifest_of(repo.dir() / "src", "acme", 6));
  EXPECT_EQ(crates::default_registry("[registry]\ndefault = \"company\"\n"), "company");
  // A JSON object is not valid TOML, and text that cannot be parsed counts as naming no default.
  EXPECT_EQ(crates::default_registry(pl::json::to_compact(in)), std::nullopt);
}

}  // namespace
