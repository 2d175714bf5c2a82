// portlark releases and rollback end to end, and the approved rollback run
// through pl-probe: a store made by this test, the product's own rollback
// command a shell script in its folder, and fakes for the known tools.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "pl/json/json.hpp"
#include "pl/publish/history.hpp"
#include "pl/release/history.hpp"
#include "pl/store/store.hpp"
#include "testkit/approvals.hpp"
#include "testkit/testkit.hpp"

namespace {

namespace fs = std::filesystem;
using pl::release::Release;
using pl::release::ReleaseState;

// Sets the three fields these tests care about and leaves the rest at their defaults.
Release release(std::string version, ReleaseState state, std::string created) {
  Release r;
  r.version = std::move(version);
  r.state = state;
  r.created = std::move(created);
  return r;
}

// The settings decide what a rollback can do at the destination, as with the rollback command
// given to Deploy in SetUp.
pl::model::DestinationConfig dest(std::string kind, std::string label, std::map<std::string, std::string> settings) {
  return {std::move(kind), std::move(label), std::move(settings), "", pl::model::Channel::stable};
}

struct Releases : ::testing::Test {
  testkit::TempDir dir;
  fs::path store_root = dir / "store";
  fs::path root = dir / "demo";
  testkit::FakeTools tools{dir / "home"};

  void SetUp() override {
    // Writes its first argument without a newline, so rolled.txt holds exactly the version it was
    // given. If the file is missing, the script never ran.
    testkit::write_file(root / "rollback.sh", "printf '%s' \"$1\" > rolled.txt\n");
    // One destination has a rollback command and the ftp one has none, so a rollback of demo has
    // one step to run and one left by hand. Releases are passed newest first.
    add("demo", "Demo",
        {dest("command", "Deploy", {{"rollback", "sh rollback.sh {version}"}}), dest("ftp", "Files", {})},
        {release("1.2.0", ReleaseState::published, "2024-02-01T10:00:00Z"),
         release("1.1.0", ReleaseState::published, "2024-01-01T10:00:00Z")});
  }
  // Saves a product with its releases and a publish history to match. Releases must be given
  // newest first, because the history is written from the back of the list and the last entry for
  // a destination is what it holds now. All products share the folder root.
  void add(const std::string& id, const std::string& name, std::vector<pl::model::DestinationConfig> dests,
           const std::vector<Release>& releases) {
    auto store = pl::store::Store::open(store_root);
    ASSERT_TRUE(store);
    pl::model::Product p;
    p.id = id;
    p.name = name;
    p.root = root;
    p.added = "2024-01-01T00:00:00Z";
    p.destinations = std::move(dests);
    ASSERT_TRUE(store->save_product(p));
    for (const auto& r : releases) ASSERT_TRUE(pl::release::history::save_release(*store, id, r));
    // A published release reached every destination, as its publish history
    // says, the oldest first as they went out.
    for (auto r = releases.rbegin(); r != releases.rend(); ++r) {
      // A draft or a partly rolled back release gets no publish entry, so no destination is said
      // to hold it.
      if (r->state != ReleaseState::published) continue;
      for (size_t i = 0; i < p.destinations.size(); ++i)
        ASSERT_TRUE(pl::publish::history::append(
            *store, id, pl::publish::history::reached(p.destinations[i], i, r->version, "job")));
    }
  }
  // Requests filed by one program are found and approved by others.
  testkit::Env env() const { return testkit::lasting_secrets(tools.store_env(store_root), dir / "config"); }
  testkit::RunResult portlark(const std::vector<std::string>& args) const { return testkit::run_portlark(args, env()); }
  testkit::RunResult probe(const std::vector<std::string>& args) const { return testkit::run_probe(args, env()); }
  // A rollback filed; its id. The probe that runs it approves it (--yes):
  // with secrets in memory a yes holds in the process that gave it.
  std::string filed(const std::string& product, const std::string& version) {
    // The probe prints the id first and then a space, so the id is the text up to it.
    auto filed = probe({"rollback", "file", product, version});
    EXPECT_EQ(filed.status, 0) << filed.err;
    return filed.out.substr(0, filed.out.find(' '));
  }
  // An answer that does not parse becomes a text no state equals, so the comparison fails and
  // shows the error.
  std::string request_state(const std::string& id) const {
    auto r = probe({"approvals", "get", id});
    auto record = pl::json::parse_value(r.out);
    return record ? *record->find("state")->as_string() : "unreadable: " + r.err;
  }
};

// Pads to the list's columns: 1.2.0 fills 14 characters, published 17 and stable 7. Suffixes such
// as (current) are added by the callers.
std::string row(const std::string& version, const std::string& state, const std::string& channel,
                const std::string& date) {
  return fmt::format("{:<14} {:<17} {:<7} {}", version, state, channel, date);
}

TEST_F(Releases, ListsTheHistoryWithTheCurrentRelease) {
  // A product with a draft and no published release, the case in which nothing can be current.
  add("tool", "Tool", {}, {release("0.2.0", ReleaseState::draft, "2024-03-01T00:00:00Z")});
  {
    auto store = pl::store::Store::open(store_root);
    // Saved apart from add(), since release() sets no tag. The block closes this store before the
    // program opens its own.
    Release tagged = release("0.1.0", ReleaseState::partly_rolled_back, "2024-02-01T00:00:00Z");
    tagged.tag = "tool-v0.1.0";
    ASSERT_TRUE(pl::release::history::save_release(*store, "tool", tagged));
  }
  add("empty", "Empty", {}, {});

  auto r = portlark({"releases", "demo"});
  EXPECT_EQ(r.status, 0) << r.err;
  // Beside the list, what each destination holds by the publish history.
  EXPECT_EQ(r.out, row("1.2.0", "published", "stable", "2024-02-01") + "  (current)\n" +
                       row("1.1.0", "published", "stable", "2024-01-01") +
                       "\nNow on each destination:\n  Deploy: latest 1.2.0\n  Files: latest 1.2.0\n"
                       "Go back to one: portlark rollback demo <version>\n");

  // No published release: nothing is marked current.
  r = portlark({"releases", "tool"});
  // Newest first, and the tag is added just to the release that has one. Without destinations the
  // "Now on each destination" part is left out.
  EXPECT_EQ(r.out, row("0.2.0", "draft", "stable", "2024-03-01") + "\n" +
                       row("0.1.0", "partlyrolledback", "stable", "2024-02-01") +
                       "  tag tool-v0.1.0\nGo back to one: portlark rollback tool <version>\n");
  r = portlark({"releases", "tool", "--json"});
  auto answer = pl::json::parse_value(r.out);
  ASSERT_TRUE(answer) << r.out;
  // The key is present and null, so a reader of the JSON can tell "none" from an answer without
  // the field.
  EXPECT_TRUE(answer->find("current")->is_null());
  EXPECT_EQ(*answer->find("product"), pl::json::Value("tool"));
  // The prefix is v even though one release carries the tag tool-v0.1.0.
  EXPECT_EQ(*answer->find("tag_prefix"), pl::json::Value("v"));
  EXPECT_EQ(answer->find("releases")->as_array()->size(), 2u);
  EXPECT_NE(portlark({"releases", "demo", "--json"}).out.find("\"current\": \"1.2.0\""), std::string::npos);

  r = portlark({"releases", "empty"});
  EXPECT_EQ(r.out, "Empty has no releases yet. `portlark release empty` makes the first.\n");
  r = portlark({"releases", "nosuch"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err, "");
}

TEST_F(Releases, RollbackFilesOneRequestAndNothingElse) {
  // Spaces and a leading v are dropped: the plan names 1.1.0, and the two spellings further down
  // find the same request.
  auto r = portlark({"rollback", "demo", " v1.1.0 "});
  ASSERT_EQ(r.status, 0) << r.err;
  const auto at = r.out.find("ap-");
  ASSERT_NE(at, std::string::npos);
  // An id is 13 characters long: ap- and ten more.
  const std::string id = r.out.substr(at, 13);
  auto out = testkit::lines(r.out);
  EXPECT_EQ(out.front(), "Roll back Demo from 1.2.0 to 1.1.0");
  EXPECT_EQ(out.back(), testkit::app_beside_portlark()
                            ? "Nothing was rolled back. The person approves request " + id +
                                  " in the Portlark app (or types `portlark approve " + id +
                                  "` in their own terminal). `portlark wait " + id + "` waits for it."
                            : "Nothing was rolled back. The person approves request " + id + " with `portlark approve " +
                                  id + "` in their own terminal. `portlark wait " + id + "` waits for it.");
  // A blank line sets the closing message apart from the plan.
  EXPECT_EQ(out[out.size() - 2], "");

  // Asking again does not file a second request: it gives the waiting one's id, with a line in
  // front of the same plan.
  r = portlark({"rollback", "demo", "1.1.0"});
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(r.out.starts_with("already waiting: " + id + "\nRoll back Demo")) << r.out;

  r = portlark({"rollback", "demo", "v1.1.0", "--json"});
  EXPECT_EQ(r.status, 0);
  auto answer = pl::json::parse_value(r.out);
  ASSERT_TRUE(answer) << r.out;
  EXPECT_EQ(*answer->find("already_waiting"), pl::json::Value(true));
  // Present but null, as this rollback added no destination.
  EXPECT_TRUE(answer->find("added_destination")->is_null());
  EXPECT_EQ(*answer->find("state"), pl::json::Value("pending"));
  EXPECT_EQ(*answer->find("approval_id"), pl::json::Value(id));
  EXPECT_EQ(*answer->find("plan")->find("title"), pl::json::Value("Roll back Demo from 1.2.0 to 1.1.0"));
  EXPECT_TRUE(answer->find("plan_text")->as_string()->starts_with("Roll back Demo from 1.2.0 to 1.1.0\n"));
  EXPECT_TRUE(answer->find("message")->as_string()->starts_with("Nothing was rolled back."));

  // Going back to the release that is current has nothing to do: said as an
  // answer (help's 0), nothing filed.
  r = portlark({"rollback", "demo", "1.2.0"});
  // Exit 0 and an empty stderr, because the wish is already fulfilled. The JSON has a null
  // approval_id, so a script must not expect a request to wait for.
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "1.2.0 is already the current release.\n");
  EXPECT_EQ(r.err, "");
  r = portlark({"rollback", "demo", "1.2.0", "--json"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "{\n  \"approval_id\": null,\n  \"changed_nothing\": true,\n  \"message\": \"1.2.0 is already the "
                   "current release.\"\n}\n");

  // An empty error text means that the wording is not fixed here; some message on stderr is still
  // required.
  const std::pair<std::vector<std::string>, std::string> refused[] = {
      {{"rollback", "demo", "9.9.9"}, "not found: release 9.9.9 of Demo (portlark releases demo lists them)\n"},
      {{"rollback", "nosuch", "1.1.0"}, ""},
  };
  for (const auto& [args, error] : refused) {
    r = portlark(args);
    EXPECT_EQ(r.status, 1) << args[2];
    if (!error.empty()) {
      EXPECT_EQ(r.err, error);
    }
    EXPECT_NE(r.err, "");
  }
  // Lists requests in all states, so it would also show one filed by the calls that changed
  // nothing or were refused.
  auto listed = pl::json::parse_value(portlark({"approvals", "--all", "--json"}).out);
  ASSERT_TRUE(listed);
  EXPECT_EQ(listed->as_array()->size(), 1u) << "one request, filed once";
  // Filing alone never ran the script.
  EXPECT_FALSE(fs::exists(root / "rolled.txt"));
}

// A rollback with nothing for Portlark to run files nothing and asks for no
// yes: the steps left to the person are the answer, and the command worked.
TEST_F(Releases, ARollbackOnlyByHandFilesNothing) {
  // Its one destination has no step Portlark can run, unlike demo, where one of the two does.
  add("folder", "Folder", {dest("this-mac", "Releases folder", {})},
      {release("1.1.0", ReleaseState::published, "2024-02-01T10:00:00Z"),
       release("1.0.0", ReleaseState::published, "2024-01-01T10:00:00Z")});
  auto r = portlark({"rollback", "folder", "1.0.0"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  const auto out = testkit::lines(r.out);
  // Needed before out[1] is read: one line says why nothing was filed and one tells what to do by
  // hand.
  ASSERT_EQ(out.size(), 2u) << r.out;
  EXPECT_EQ(out[0], "Nothing was filed: no step of this rollback is one Portlark runs, so there is nothing to approve.");
  EXPECT_TRUE(out[1].starts_with("By hand: Releases folder: every version has its own folder on this ")) << out[1];
  r = portlark({"rollback", "folder", "1.0.0", "--json"});
  EXPECT_EQ(r.status, 0) << r.err;
  auto answer = pl::json::parse_value(r.out);
  ASSERT_TRUE(answer) << r.out;
  EXPECT_TRUE(answer->find("approval_id")->is_null());
  EXPECT_EQ(*answer->find("changed_nothing"), pl::json::Value(true));
  // Neither run, plain or JSON, left a request.
  EXPECT_EQ(portlark({"approvals", "--all", "--json"}).out, "[]\n");
}

TEST_F(Releases, TheApprovedRollbackRunsThroughTheProbe) {
  auto pending = probe({"rollback", "request", "demo", "1.1.0"});
  ASSERT_EQ(pending.status, 0) << pending.err;
  // The answer starts with the id, 13 characters long.
  const std::string waiting = pending.out.substr(0, 13);
  // A request of another kind, to show that run-approved checks the kind as well as the state.
  // Both requests are still pending, yet this one is refused for its kind.
  auto build = probe({"approvals", "request", "demo", "build", "{}"});
  const std::string build_id = build.out.substr(0, 13);
  const std::pair<std::string, std::string> refused[] = {
      {waiting, "request " + waiting + " is pending; only an approved request can run\n"},
      {build_id, "request " + build_id + " is a build request, not a rollback\n"},
  };
  for (const auto& [id, error] : refused) {
    auto r = probe({"rollback", "run-approved", id});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, error);
  }

  // Works on the request refused just above, so that refusal left it pending and usable.
  auto r = probe({"rollback", "run-approved", waiting, "--yes"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("info\tBy hand: Files: Portlark does not know how to roll back a `ftp` destination.\n"),
            std::string::npos)
      << r.out;
  // Succeeded, although one step is left: the state tells how the run went, and the summary says
  // "Partly" and counts both kinds of step.
  EXPECT_NE(r.out.find("state succeeded\nsummary Partly rolled back Demo from 1.2.0 to 1.1.0: 1 step run, 1 step "
                       "left to do by hand.\ndata {"),
            std::string::npos)
      << r.out;
  // The {version} in the destination's command was filled in with the release gone back to.
  EXPECT_EQ(testkit::read_file(root / "rolled.txt"), "1.1.0");
  EXPECT_EQ(request_state(waiting), "executed");
  // The own command's run points Deploy back; Files, left to the person, still says 1.2.0.
  EXPECT_EQ(portlark({"releases", "demo"}).out, row("1.2.0", "partlyrolledback", "stable", "2024-02-01") + "\n" +
                                                    row("1.1.0", "published", "stable", "2024-01-01") +
                                                    "  (current)\nNow on each destination:\n  Deploy: latest 1.1.0\n"
                                                    "  Files: latest 1.2.0\nGo back to one: portlark rollback demo "
                                                    "<version>\n");
  auto listed = pl::json::parse_value(portlark({"releases", "demo", "--json"}).out);
  ASSERT_TRUE(listed);
  // Entry 0 is 1.2.0, the newest and the release that was left. The steps still to do by hand are
  // recorded there, not on 1.1.0.
  EXPECT_EQ(pl::json::to_compact(*(*listed->find("releases")->as_array())[0].find("left_by_hand")),
            R"(["Files: Portlark does not know how to roll back a `ftp` destination."])");

  // The small rules behind the job.
  EXPECT_EQ(probe({"rollback", "current", R"([{"version":"2.0","state":"draft","created":"x"}])"}).out, "2.0\n");
  // An empty list gives the word none, not an error.
  EXPECT_EQ(probe({"rollback", "current", "[]"}).out, "none\n");
  // The tool is known by the last part of its path.
  EXPECT_EQ(probe({"rollback", "tool-of", "/usr/bin/gh"}).out, "gh\n");
  // The message has three parts: the step it stopped at, the error, and the steps already done, so
  // the person knows what has changed.
  EXPECT_EQ(probe({"rollback", "stopped-at", "Step.", "boom", R"(["A."])"}).out,
            "Rollback stopped at: Step.\nboom\nAlready done: A.\n");
}

TEST_F(Releases, AScriptChangedAfterApprovalRunsNothing) {
  // The order is the point: the request is filed while the old script is in place, and the script
  // changes before the run.
  const std::string id = filed("demo", "1.1.0");
  testkit::write_file(root / "rollback.sh", "echo other > rolled.txt\n");
  auto r = probe({"rollback", "run-approved", id, "--yes"});
  // The probe itself worked, so it exits 0; the failure is in the state line and the request's
  // state.
  EXPECT_EQ(r.status, 0);
  const auto error = r.out.find("\nerror Deploy: ");
  ASSERT_NE(error, std::string::npos) << r.out;
  // Searched from the error onwards, so the sentence is known to follow Deploy's error.
  EXPECT_NE(r.out.find("Nothing ran. Ask for the rollback again.\n", error), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("state failed\n"), std::string::npos);
  // Neither the old script nor the new one ran, as both write this file.
  EXPECT_FALSE(fs::exists(root / "rolled.txt"));
  // The request is used up by the failed run, so the rollback has to be asked for again.
  EXPECT_EQ(request_state(id), "failed");
}

TEST_F(Releases, ToolStepsGetTheChosenAccountsToken) {
  if (auto why = tools.shadowed()) GTEST_SKIP() << *why;
  // The first rule answers the registry question. The second, for dist-tag, copies the file named
  // by the last argument into the fakes' folder, because the program deletes its private folder
  // after the run and the test could not read it then. record_env keeps the listed variables for
  // the checks below.
  tools.fake("npm", R"({"rules":[{"when":{"prefix":["config","get","registry"]},)"
                    R"("stdout":"https://registry.npm.example/\n"},)"
                    R"({"when":{"prefix":["dist-tag"]},"copy":[["{arg:-1}","{dir}/npmrc"]]}],)"
                    R"("record_env":["NPM_TOKEN","PORTLARK_ACCOUNT"]})");
  tools.fake("gh", R"({"record_env":["GH_TOKEN","PORTLARK_ACCOUNT"]})");
  tools.fake("cargo", R"({"record_env":["CARGO_REGISTRY_TOKEN","PORTLARK_ACCOUNT"]})");
  // Three destinations with three cases: npm names the account work, GitHub has a token but no
  // account, and crates.io is given neither.
  add("pkg", "Pkg",
      {dest("npm", "npm", {{"package", "pkg"}, {"account", "work"}}),
       dest("github-releases", "GitHub", {{"repo", "acme/pkg"}}), dest("crates-io", "Crates", {{"crate", "pkg"}})},
      {release("1.2.0", ReleaseState::published, "2024-02-01T10:00:00Z"),
       release("1.1.0", ReleaseState::published, "2024-01-01T10:00:00Z")});

  // A profile without a stored token stops the run before the tool starts.
  std::string id = filed("pkg", "1.1.0");
  // Run without --secret, so no token for the account work can be found. npm is the first step, so
  // nothing has changed when it stops.
  auto r = probe({"rollback", "run-approved", id, "--yes"});
  EXPECT_NE(r.out.find("error Rollback stopped at: Point the npm `latest` tag of pkg at 1.1.0. Installs pinned to "
                       "1.2.0 keep it.\nno secret stored for npm:token#work: add it in Accounts for the account "
                       "\"work\", or pick another account for this destination\nNothing had been changed before "
                       "this step.\n"),
            std::string::npos)
      << r.out;
  // Only npm's own registry setting may have been read: the tag never moved.
  const auto moved = [&] {
    // Reads the calls afresh each time, and looks for dist-tag because that is the command that
    // moves the tag.
    const auto calls = tools.calls("npm");
    return std::ranges::any_of(calls, [](const auto& c) { return !c.argv.empty() && c.argv[0] == "dist-tag"; });
  };
  EXPECT_FALSE(moved());
  // Calls so far, from the stopped run, so that the later check can tell that new ones were made.
  const size_t before = tools.calls("npm").size();

  // A new request for the second run. The secret's name carries the account after the #,
  // npm:token#work, while github:token has none because that destination names no account.
  id = filed("pkg", "1.1.0");
  r = probe({"rollback", "run-approved", id, "--yes", "--secret", "npm:token#work=npm-token-value", "--secret",
             "github:token=gh-token-value"});
  // All three destinations have a step Portlark runs, so the summary says "Rolled" and not
  // "Partly".
  ASSERT_NE(r.out.find("state succeeded\nsummary Rolled Pkg back from 1.2.0 to 1.1.0: 3 steps run.\n"),
            std::string::npos)
      << r.out;
  // Both given secrets end in token-value, so one search covers them.
  EXPECT_EQ(r.out.find("token-value"), std::string::npos) << "tokens never reach the log";

  auto npm = tools.calls("npm");
  ASSERT_GT(npm.size(), before);
  // The last call is the tag move. It refers into npm, which has to stay alive while tag is used.
  const auto& tag = npm.back();
  ASSERT_GE(tag.argv.size(), 2u);
  // The last two arguments are left out because the path of the private folder differs in each
  // run; they are checked on their own below.
  EXPECT_EQ(std::vector<std::string>(tag.argv.begin(), tag.argv.end() - 2),
            (std::vector<std::string>{"dist-tag", "add", "pkg@1.1.0", "latest"}));
  EXPECT_EQ(tag.argv[tag.argv.size() - 2], "--userconfig");
  EXPECT_EQ(fs::path(tag.argv.back()).filename(), ".npmrc");
  EXPECT_FALSE(fs::exists(fs::path(tag.argv.back()).parent_path())) << "the private folder is gone";
  // The same private .npmrc as a publish writes: the registry, and the token only for it.
  EXPECT_EQ(testkit::read_file(tools.dir() / "npmrc"),
            "registry=https://registry.npm.example/\n//registry.npm.example/:_authToken=${NPM_TOKEN}\n");
  // The token travels in the environment. The .npmrc names just the variable, so the value is not
  // written into that file.
  EXPECT_EQ(tag.env.at("NPM_TOKEN"), "npm-token-value");
  EXPECT_FALSE(tag.env.contains("PORTLARK_ACCOUNT")) << "the account stays with Portlark";

  auto gh = tools.calls("gh");
  ASSERT_EQ(gh.size(), 1u);
  // The version gets its v back here, since GitHub's releases go by tag.
  EXPECT_EQ(gh[0].argv, (std::vector<std::string>{"release", "edit", "v1.1.0", "--latest", "--repo", "acme/pkg"}));
  EXPECT_EQ(gh[0].env.at("GH_TOKEN"), "gh-token-value");
  auto cargo = tools.calls("cargo");
  ASSERT_EQ(cargo.size(), 1u);
  // The yank names 1.2.0, the release being left, where npm and GitHub are pointed at 1.1.0. Cargo
  // has no latest mark to move, so the newer version is withdrawn from new use instead.
  EXPECT_EQ(cargo[0].argv, (std::vector<std::string>{"yank", "--version", "1.2.0", "pkg"}));
  EXPECT_FALSE(cargo[0].env.contains("CARGO_REGISTRY_TOKEN")) << "no account and no token: it runs without one";
}

}  // namespace
