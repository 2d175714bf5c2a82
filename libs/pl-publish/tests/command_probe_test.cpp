// The own-command destination through pl-probe, as the filing flow and a
// person see it: the plan, the request check, the requirements and the
// settings check.
#include <gtest/gtest.h>

#include "pl/json/json.hpp"
#include "pl/library/context.hpp"
#include "pl/publish/input.hpp"
#include "pl/publish/kinds/command.hpp"
#include "pl/runner/own_command.hpp"
#include "own_command_input.hpp"
#include "testkit/http_server.hpp"
#include "testkit/job.hpp"
#include "testkit/testkit.hpp"

namespace {

namespace fs = std::filesystem;

// Checks the own-command destination from outside by running pl-probe subcommands and comparing
// exit status, stdout and stderr word for word. The publish input travels as JSON in one file,
// in.json: a test writes it, dest pin prints a pinned copy, the test saves that over the same
// path, and later subcommands read it from there. The temporary folder holds the store (home) and
// the product folder (root), so a missing marker file or run folder shows that nothing ran. Where
// stdout is not enough, tests open a context on the same store or call the library directly.
struct OwnCommandProbe : ::testing::Test {
  testkit::TempDir t;
  fs::path home = t / "store";
  fs::path root = t / "app";

  // Commands run this script as an argument of sh. The test that starts ./deploy.sh directly
  // replaces it through write_exec_script first.
  void SetUp() override { testkit::write_file(root / "deploy.sh", "echo ok\n"); }
  // Writes to the same in.json on each call, so a returned path stands for the latest input only.
  // Finish with one input before building the next.
  std::string input_file(const std::string& commands, std::optional<std::string> work_dir = std::nullopt,
                         std::vector<fs::path> artifacts = {}, std::map<std::string, std::string> more = {}) {
    auto in = own_command_input(root, commands);
    // Applied after own_command_input has filled the settings, so an entry in more replaces one
    // with the same key.
    for (auto& [k, v] : more) in.config.settings[k] = v;
    in.work_dir = std::move(work_dir);
    for (const auto& p : artifacts) {
      // No sha256 is set. The one caller that passes artifacts asks for a plan, and the refusal it
      // expects is about the file's name, not its content.
      pl::model::Artifact a;
      a.path = p;
      a.kind = "zip";
      in.artifacts.push_back(a);
    }
    const fs::path file = t / "in.json";
    testkit::write_file(file, pl::json::to_compact(in));
    return file.string();
  }
  // State that must last from one call to the next has to sit in a file, in in.json or under home,
  // because secrets are asked for in memory.
  testkit::RunResult probe(const std::vector<std::string>& args) {
    return testkit::run_probe(args, {{"PORTLARK_HOME", home.string()}, {"PORTLARK_SECRETS", "memory"}});
  }
  // Pins the input as filing does, then runs it.
  testkit::RunResult pin_and_execute(const std::string& file, const std::function<void()>& between = {},
                                     std::vector<std::string> options = {}) {
    auto pinned = probe({"dest", "pin", file});
    EXPECT_EQ(pinned.status, 0) << pinned.err;
    // Execution has to read the pinned document. With the unpinned one there would be no approved
    // hashes to compare the scripts with.
    testkit::write_file(file, pinned.out);
    if (between) between();
    std::vector<std::string> args{"dest", "execute", file};
    args.insert(args.end(), options.begin(), options.end());
    return probe(args);
  }
};

TEST_F(OwnCommandProbe, RefusalsNameTheDestination) {
  // The line number in the refusal counts lines of the commands setting, and a plan is enough to
  // get it: no command has to start.
  auto piped = probe({"dest", "plan", input_file("echo hi | tee x")});
  EXPECT_EQ(piped.status, 1);
  EXPECT_EQ(piped.err,
            "Deploy: the commands setting. Line 1: this is shell syntax (pipes, &&, $). Nothing runs through a shell: "
            "write one command per line.\n");

  // The first command resolves and the second does not, so the message counts to 2. The check
  // reports this before anything is filed.
  auto missing = probe({"dest", "check", input_file("sh deploy.sh\nnosuchprog x")});
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.err,
            "Deploy: command 2 runs nosuchprog, which is not installed (or not on PATH), so nothing was filed.\n");
  auto fine = probe({"dest", "check", input_file("sh deploy.sh")});
  EXPECT_EQ(fine.status, 0) << fine.err;
  EXPECT_EQ(fine.out, "");

  testkit::write_file(root / ".env.local", "KEY=1");
  // The expected text names .env, and this shows that a longer name such as .env.local counts too.
  // The command uses {files}, so the input also gets a work folder path in the form the store
  // uses.
  auto secret = probe({"dest", "plan", input_file("sh deploy.sh {files}", (home / "tmp/run/ap-00112233aabb").string(),
                                                  {root / ".env.local"})});
  EXPECT_EQ(secret.status, 1);
  EXPECT_EQ(secret.err, "Deploy: " + root.string() +
                            "/.env.local is a repository or secrets file (.git, .env), so it is not passed on in "
                            "{files}.\n");
}

TEST_F(OwnCommandProbe, PlanPinsAndNotes) {
  const std::string file = input_file("sh deploy.sh");
  auto pinned = probe({"dest", "pin", file});
  ASSERT_EQ(pinned.status, 0) << pinned.err;
  // This is the path that file already holds, so the plan and the calls after it read the pinned
  // input.
  testkit::write_file(t / "in.json", pinned.out);
  auto plan = probe({"dest", "plan", file});
  ASSERT_EQ(plan.status, 0) << plan.err;
  auto v = pl::json::parse_value(plan.out);
  ASSERT_TRUE(v);
  EXPECT_EQ(*v->find("steps")->as_array()->at(0).find("description")->as_string(), "Run your command");

  EXPECT_EQ(probe({"dest", "notes", file, "--requester", "mcp"}).out,
            "Filed by an agent. This runs project code the agent can edit.\n");
  // The pins record checked further down has to exist once this call has returned.
  EXPECT_EQ(probe({"dest", "after-success", file}).status, 0);
  {
    // The block closes this context before the next pl-probe call uses the same store. Inside it
    // only the computed path is compared; whether the file exists is checked afterwards.
    auto ctx = pl::Context::open_for_tests(home);
    ASSERT_TRUE(ctx);
    const auto pinned_input = pl::json::from_text<pl::publish::PublishInput>(testkit::read_file(file));
    ASSERT_TRUE(pinned_input);
    EXPECT_EQ(pl::publish::command::pins_file(ctx->store, *pinned_input), home / "command-pins/app.Deploy.json");
  }
  EXPECT_TRUE(fs::exists(home / "command-pins/app.Deploy.json"));
  EXPECT_EQ(probe({"dest", "notes", file, "--requester", "cli"}).out, "");
}

TEST_F(OwnCommandProbe, RequirementsAndSettingsCheck) {
  // The destination is passed as inline JSON here, not as a file path. With one name in env there
  // are four requirements and the variable comes last, at index 3. Its key has no scope part
  // because the settings have no scope.
  auto reqs = probe({"dest", "requirements", R"({"kind":"command","label":"Deploy","settings":{"env":"API_KEY"}})"});
  ASSERT_EQ(reqs.status, 0) << reqs.err;
  auto v = pl::json::parse_value(reqs.out);
  ASSERT_TRUE(v && v->as_array() && v->as_array()->size() == 4u) << reqs.out;
  EXPECT_EQ(*v->as_array()->at(3).find("key")->as_string(), "command:API_KEY");

  EXPECT_TRUE(pl::publish::command::check_settings({{"commands", "true"}}));
  // The map has no commands entry either, yet the expected error is about the address scheme.
  auto bad = pl::publish::command::check_settings({{"check_url", "ftp://x.example"}});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "check_url: use an address that starts with https:// (or http://).");
}

TEST_F(OwnCommandProbe, RunStopsAtTheFirstFailure) {
  testkit::write_exec_script(root / "fail.sh", "echo bad >&2\nexit 1");
  testkit::write_exec_script(root / "ok.sh", "touch ran-ok");
  // The failing command is named in the error by its full path, although the setting says
  // ./fail.sh, and its stderr follows the exit code. Command 2 would have left ran-ok in the
  // product folder.
  auto r = pin_and_execute(input_file("./fail.sh\n./ok.sh"));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Command 1 of 2 failed, so the other 1 did not run. `" + root.string() +
                       "/fail.sh` failed (exit 1): bad\n");
  EXPECT_FALSE(fs::exists(root / "ran-ok"));
}

TEST_F(OwnCommandProbe, ScriptChangedAfterApprovalRunsNothing) {
  testkit::write_exec_script(root / "deploy.sh", "touch ran");
  const fs::path work = home / "tmp/run/ap-00112233aabb";
  // {notes} makes this command need a run folder, so the missing folder below shows that the hash
  // comparison comes before the folder is made. Both versions of the script touch ran, so its
  // absence shows that neither one started.
  auto r = pin_and_execute(input_file("./deploy.sh {notes}", work.string()),
                           [&] { testkit::write_exec_script(root / "deploy.sh", "touch ran; echo changed"); });
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "Deploy: deploy.sh changed after you approved this (its SHA-256 is not the approved one). Nothing ran. "
            "Prepare the publish again.\n");
  EXPECT_FALSE(fs::exists(work));
  EXPECT_FALSE(fs::exists(root / "ran"));
}

TEST_F(OwnCommandProbe, AddressIsCheckedAfterTheCommands) {
  testkit::HttpServer server;
  // HEAD and GET get the same answers. Whether a try uses HEAD, GET, or HEAD followed by GET, the
  // first 200 comes on the third try.
  server.on_sequence("HEAD", "/up", {{503}, {503}, {200}});
  server.on_sequence("GET", "/up", {{503}, {503}, {200}});
  const std::string url = server.url("/up");
  // Four waits mean four tries, and the leading 0 lets the first one start at once. Two tries fail
  // with 503 and the third succeeds, so the fourth is not used.
  auto r = pin_and_execute(input_file("true", std::nullopt, {}, {{"check_url", url}}), {},
                           {"--check-waits-ms", "0,20,20,20"});
  ASSERT_EQ(r.status, 0) << r.err;
  const auto lines = testkit::lines(r.out);
  ASSERT_GE(lines.size(), 4u) << r.out;
  EXPECT_NE(r.out.find("info " + url + " is not up yet (status 503), try 1 of 4.\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("info " + url + " is not up yet (status 503), try 2 of 4.\n"), std::string::npos) << r.out;
  // The time taken varies, so only the start of this line is compared. It comes just before the
  // last line, which is the result as JSON.
  EXPECT_TRUE(lines[lines.size() - 2].starts_with("info " + url + " answered 200 in ")) << r.out;
  EXPECT_EQ(*pl::json::parse_value(lines.back())->find("url")->as_string(), url);

  testkit::TestJob job;
  // Nothing is registered for /none, so the server answers 404. The wording says the commands
  // finished because this step is meant to follow them, though none ran here.
  auto down = pl::publish::command::check_address_with(job.ctx(), server.url("/none"), {});
  ASSERT_FALSE(down);
  EXPECT_EQ(down.error().display(), "The commands finished, but " + server.url("/none") +
                                        " did not answer well: status 404. They may have gone through, so look at "
                                        "your service before trying again.");
}

TEST_F(OwnCommandProbe, MigrationScopesEveryProductAndDropsTheSharedAccount) {
  {
    auto ctx = pl::Context::open_for_tests(home);
    ASSERT_TRUE(ctx);
    for (const char* id : {"one", "two"}) {
      pl::model::Product p;
      p.id = id;
      p.name = id;
      p.root = root;
      p.added = "2024-01-01T00:00:00Z";
      // Both products name the same variable and have no scope, so before the migration both read
      // the one account command:API_KEY.
      p.destinations.push_back({"command", "Deploy", {{"commands", "true"}, {"env", "API_KEY"}}});
      ASSERT_TRUE(ctx->store.save_product(p));
    }
  }
  std::vector<std::string> accounts;
  {
    auto ctx = pl::Context::open_for_tests(home);
    ASSERT_TRUE(ctx);
    ASSERT_TRUE(ctx->secrets.set("command:API_KEY", "shared"));
    // With no product given, the migration covers the whole store. One shared account becomes two
    // scoped ones, and the exact count of two below also shows that the shared one is gone.
    auto migrated = pl::publish::command::migrate_legacy(*ctx, std::nullopt);
    ASSERT_TRUE(migrated) << migrated.error().display();
    accounts = ctx->secrets.accounts();
  }
  ASSERT_EQ(accounts.size(), 2u);
  auto ctx = pl::Context::open_for_tests(home);
  std::vector<std::string> scoped;
  for (const char* id : {"one", "two"}) {
    // The generated part of a scope is not known beforehand, so the expected account names are
    // built from what the migration stored.
    const std::string scope = ctx->store.product(id)->destinations[0].settings["scope"];
    EXPECT_TRUE(pl::own_command::is_scope_of(scope, id)) << scope;
    scoped.push_back("command:" + scope + ".API_KEY");
  }
  std::sort(scoped.begin(), scoped.end());
  auto sorted = accounts;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(sorted, scoped);

  // Without a scope the name is command:, the variable, then # and the profile. The space in "A B"
  // separates two variables.
  EXPECT_EQ(pl::publish::command::env_accounts({"command", "D", {{"env", "A B"}, {"account", "w"}}}),
            (std::vector<std::string>{"command:A#w", "command:B#w"}));
  {
    auto c = pl::Context::open_for_tests(home);
    ASSERT_TRUE(c);
    // A destination that is not there changes no account.
    auto want = c->secrets.accounts();
    ASSERT_TRUE(c->secrets.set("command:X", "1"));
    want.push_back("command:X");
    // Product one has a single destination at index 0, so index 5 is out of range. That counts as
    // success and must leave the accounts alone, including command:X, which was added by hand to
    // both sides of the comparison.
    EXPECT_TRUE(pl::publish::command::ensure_scope(*c, "one", 5));
    auto after = c->secrets.accounts();
    std::sort(want.begin(), want.end());
    std::sort(after.begin(), after.end());
    EXPECT_EQ(after, want);
  }
}

}  // namespace
