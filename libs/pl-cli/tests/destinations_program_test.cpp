// portlark destinations end to end: the listing, add, set, remove,
// make-metadata, and the refusals that leave the product as it was.
#include <gtest/gtest.h>

#include "pl/base/text.hpp"
#include "pl/cli/answers.hpp"
#include "pl/json/json.hpp"
#include "pl/library/context.hpp"
#include "pl/publish/input.hpp"
#include "pl/publish/registry.hpp"
#include "pl/store/store.hpp"
#include "testkit/ssh.hpp"
#include "testkit/kinds.hpp"
#include "testkit/testkit.hpp"

namespace {

namespace fs = std::filesystem;

// The end of a listing while this computer is not yet a destination. It is compared byte for byte
// with the program's output.
const std::string kSuggested =
    "Suggested:\n  this-mac: This computer (test). Copies the files to a folder here. No account.\n"
    "Add one: portlark destinations add demo <kind>\n";
// The line after a change that leaves nothing to fill in. It names destination 0 by index and the
// product by id, so it fits only tests whose one destination is the first.
const std::string kReady =
    "Ready. Next: portlark publish demo --to 0  (files a request; nothing goes out until a person approves it)\n";

// Runs the real program against a store in a temporary folder. The test opens the same store
// itself, before a run to prepare it and after a run to see what was saved. dir comes first
// because the other members build their paths from it.
struct Destinations : ::testing::Test {
  testkit::TempDir dir;
  // gh answers every call as a GitHub program that is not signed in.
  testkit::FakeBin bin{dir / "home"};
  fs::path store = dir / "store";
  fs::path root = dir / "proj";

  void SetUp() override {
    bin.add("gh", "exit 1");
    fs::create_directories(root);
    auto ctx = pl::Context::open_for_tests(store);
    pl::model::Product p;
    p.id = "demo";
    p.name = "Demo";
    p.root = root;
    p.added = "2026-01-01T00:00:00Z";
    ASSERT_TRUE(ctx->store.save_product(p));
  }
  // PORTLARK_HOME points the program at the store the test opens, and PORTLARK_GH at the stub. The
  // two git variables keep the settings of the machine running the tests out of the result.
  testkit::Env env() const {
    auto env = bin.env();
    env["PORTLARK_HOME"] = store.string();
    env["PORTLARK_SECRETS"] = "memory";
    env["PORTLARK_GH"] = (bin.bin_dir() / "gh").string();
    env["GIT_CONFIG_GLOBAL"] = "/dev/null";
    env["GIT_CONFIG_NOSYSTEM"] = "1";
    return env;
  }
  testkit::RunResult run(std::vector<std::string> args) const {
    // Puts the command word in front, so the tests write only what follows it.
    args.insert(args.begin(), "destinations");
    return testkit::run_portlark(args, env());
  }
  // Opens the store anew on each call, since the change to look for was made by another process.
  pl::model::Product stored() const { return *pl::Context::open_for_tests(store)->store.product("demo"); }
  // A publish request waiting for the product's destination `index`.
  void waiting(size_t index) const {
    auto ctx = pl::Context::open_for_tests(store);
    pl::publish::PublishInput in;
    in.product = *ctx->store.product("demo");
    // Takes the destination as it stands in the store now, so a test calls this after its last
    // change to the settings. at() throws for an index the product does not have.
    in.config = in.product.destinations.at(index);
    in.version = "1.0.0";
    // Pinned as filing pins it.
    pl::publish::registry::destination(in.config.kind)->pin(in);
    ASSERT_TRUE(ctx->approvals.request("demo", "publish", pl::json::to_value(in), {}, pl::approvals::Requester::app));
  }
};

TEST_F(Destinations, ListAddSetRemove) {
  auto r = run({"demo"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "Demo\nNo destinations yet.\n" + kSuggested);
  r = run({"demo", "--json"});
  EXPECT_EQ(r.out, "{\n  \"destinations\": [],\n  \"product\": \"demo\",\n  \"suggestions\": [\n    {\n"
                   "      \"kind\": \"this-mac\",\n      \"label\": \"This computer (test)\",\n      \"needs\": [],\n"
                   "      \"number\": 1,\n      \"settings\": {},\n"
                   "      \"why\": \"Copies the files to a folder here. No account.\"\n    }\n  ]\n}\n");

  // Suggestions are numbered from 1 and destinations from 0, so suggestion 1 becomes destination 0
  // here.
  r = run({"add", "demo", "--suggested", "1"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "Added destination 0: This computer (test) (this-mac).\n" + kReady);
  // Nothing is left to suggest, so the listing ends with the destination.
  EXPECT_EQ(run({"Demo"}).out, "Demo\n  0: This computer (test) (this-mac), ready\n");
  // Adding a kind that is already there succeeds and points to the existing entry: index 0 again,
  // already_there true, and no second destination.
  r = run({"add", "demo", "this-mac", "--json"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "{\n  \"already_there\": true,\n  \"index\": 0,\n  \"kind\": \"this-mac\",\n"
                   "  \"label\": \"This computer (test)\",\n  \"needs\": [],\n  \"note\": null,\n  \"settings\": {}\n}\n");
  // Named by its name, the product is still given by its id in the next step.
  EXPECT_EQ(run({"add", "Demo", "This-Mac"}).out, "Already there: destination 0 (This computer (test)).\n" + kReady);
  EXPECT_EQ(stored().destinations.size(), 1u);

  // A folder of its own, so a request pinned here matches the destination as portlark pins it.
  r = run({"set", "demo", "0", "--set", "Folder=" + (dir / "out").string()});
  EXPECT_EQ(r.out, "Changed destination 0: This computer (test) (this-mac).\n" + kReady);
  // The setting was given by its label, Folder, and is stored under its key, folder.
  EXPECT_EQ(stored().destinations[0].settings.at("folder"), (dir / "out").string());

  // A key saved before settings were checked, which the kind never reads:
  // an empty value removes it, a change whatever the kind reads.
  ASSERT_TRUE(pl::Context::open_for_tests(store)->store.update_product("demo", [](pl::model::Product& p) {
    p.destinations[0].settings["nothing_here"] = "1";
    return p;
  }));
  // A key the kind does not have is refused when given a value, but the empty value means removal
  // and has to work, or an old key could never be taken out.
  r = run({"set", "demo", "0", "--set", "nothing_here="});
  EXPECT_EQ(r.out, "Changed destination 0: This computer (test) (this-mac).\n" + kReady);
  EXPECT_FALSE(stored().destinations[0].settings.contains("nothing_here"));

  waiting(0);
  // "+0" is read as the index 0. The request filed just above waits for that destination, so
  // removing it must withdraw the request as well.
  r = run({"remove", "demo", "+0"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "Removed destination 0: This computer (test).\n1 waiting request for it was withdrawn.\n");
  EXPECT_TRUE(stored().destinations.empty());
  auto ctx = pl::Context::open_for_tests(store);
  // list(false) returns requests that are already decided too; the wait below relies on that to
  // find the withdrawn one.
  for (const auto& a : ctx->approvals.list(false)) EXPECT_EQ(a.state, pl::approvals::ApprovalState::rejected);
  // Waited for, it is told as Portlark's withdrawal with why, not as the person's no.
  auto waited = testkit::run_portlark({"wait", ctx->approvals.list(false).at(0).id}, env());
  // A withdrawn request ends the wait with status 1, so a script does not take it for an approval.
  EXPECT_EQ(waited.status, 1);
  // Only the start and the end are compared; the part between them is left open.
  EXPECT_TRUE(waited.out.starts_with("Withdrawn: ")) << waited.out;
  EXPECT_TRUE(waited.out.ends_with(". Portlark withdrew it, not the person: This computer (test) was removed after this "
                                   "was asked. Add the destination again and ask again. Nothing was published.\n"))
      << waited.out;
}

TEST_F(Destinations, ASettingTheKindDoesNotHaveOrAValueOfSeveralLinesIsRefusedAndNothingSaved) {
  // This becomes destination 0, which the cases below reach both by its kind, "server", and by its
  // number.
  ASSERT_EQ(run({"add", "demo", "server", "--set", "host=127.0.0.1", "--set", "path=/srv/x/"}).status, 0);
  // Kept to compare with at the end. A single stray change by any case, plain or with --json,
  // would show there.
  const auto before = stored();
  struct Case {
    std::vector<std::string> args;
    std::string refusal;
  };
  // prot is close enough to port to earn a suggestion, while colour gets only the list of
  // settings. The 5000 byte host is over the limit of 4 KiB, which is 4096 bytes.
  for (const Case& c : std::vector<Case>{
           {{"set", "demo", "server", "--set", "prot=2222"},
            "prot is not a setting of Your server (rsync or scp). Did you mean port? Its settings are host, path, "},
           {{"add", "demo", "this-mac", "--set", "colour=blue"},
            "colour is not a setting of This computer (test). Its settings are folder, "},
           {{"set", "demo", "0", "--set", "key_path=x\n-oProxyCommand=touch P"},
            "The value of key_path holds a line break (U+000A); a setting is one line without control characters.\n"},
           {{"add", "demo", "server", "--set", "host=" + std::string(5000, 'h')},
            "The value of host is 5000 bytes; a setting holds at most 4 KiB.\n"},
       }) {
    auto r = run(c.args);
    EXPECT_EQ(r.status, 1) << c.args[3];  // a bad value, as help says; 2 is the parser's
    EXPECT_TRUE(r.err.starts_with(c.refusal)) << r.err;
    EXPECT_EQ(r.out, "");
    // With --json the same refusal is the failure object as well.
    auto args = c.args;
    args.emplace_back("--json");
    auto j = run(args);
    EXPECT_EQ(j.status, 1);
    // --json adds an object on standard output and leaves the text on standard error as it was.
    EXPECT_EQ(j.err, r.err);
    auto answer = pl::json::parse_value(j.out);
    ASSERT_TRUE(answer) << j.out;
    // The error in the object has no line end, so the last character of the standard error text is
    // cut off before comparing. job_id is null because no job was started.
    EXPECT_EQ(pl::json::to_compact(*answer),
              pl::json::to_compact(pl::json::Value::object({{"error", pl::json::Value(r.err.substr(0, r.err.size() - 1))},
                                                            {"job_id", pl::json::Value()},
                                                            {"success", false}})));
  }
  EXPECT_EQ(stored().destinations, before.destinations);
}

TEST_F(Destinations, AGitHubProjectIsSuggestedItsReleasePagesUntilGhIsSignedIn) {
  testkit::GitRepo repo(root);
  // The remote address is where owner/app comes from; nothing else in the test names the
  // repository before the listing does.
  repo.git({"remote", "add", "origin", "https://github.com/owner/app.git"});
  auto r = run({"demo"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("\n  github-releases: GitHub Releases (owner/app). "), std::string::npos) << r.out;
  // The gh stub exits with 1 on every call, so the sign in stays an open need.
  EXPECT_NE(r.out.find(" Needs: GitHub sign in ("), std::string::npos) << r.out;
  r = run({"add", "demo", "github-releases"});
  ASSERT_EQ(r.status, 0) << r.err;
  // Adding succeeds with status 0 even though a need is open. The answer then tells what is
  // missing in place of the line about publishing.
  EXPECT_TRUE(r.out.starts_with("Added destination 0: GitHub Releases (owner/app) (github-releases).\nStill needs: "
                                "GitHub sign in ("))
      << r.out;
  EXPECT_EQ(r.out.find("Ready. Next"), std::string::npos) << r.out;
  r = run({"demo", "--json"});
  auto answer = pl::json::parse_value(r.out);
  ASSERT_TRUE(answer) << r.out;
  const auto& added = (*answer->find("destinations")->as_array())[0];
  // The repository was filled in from the git remote: the add command was given no --repo and no
  // --set.
  EXPECT_EQ(pl::json::to_compact(*added.find("settings")), R"({"repo":"owner/app"})");
  EXPECT_FALSE(*added.find("ready")->as_bool());
}

TEST_F(Destinations, BadInputFailsAndChangesNothing) {
  // The expected texts include the final line end, because they are compared with the whole of
  // standard error.
  const std::string which = "Which product? Try `portlark destinations <product>`.\n";
  struct Case {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{}, which},
      {{"--json"}, which},
      {{"nobody"}, "not found: product nobody (portlark list shows the products)\n"},
      {{"add", "demo"},
       "Say what to add: a kind (github-releases, npm, this-mac...). `portlark destinations <product>` lists them.\n"},
      {{"add", "demo", "--set", "oops"}, "--set wants key=value, not \"oops\"\n"},
      {{"add", "demo", "github-releases", "--repo", "no repo"},
       "\"no repo\" is not a repository. Write it as owner/name, for example tovik/tiny.\n"},
      {{"add", "demo", "--suggested", "0"},
       "There is no suggestion 0: the numbers go from 1 to 1, and they change after each add. Name the kind you want "
       "instead of a number.\n"},
      {{"add", "demo", "--suggested", "2"},
       "There is no suggestion 2: the numbers go from 1 to 1, and they change after each add. Name the kind you want "
       "instead of a number.\n"},
      {{"add", "demo", "no-such-kind"},
       "Portlark does not know the destination no-such-kind. Known kinds: " + testkit::destination_kinds() + ".\n"},
      {{"add", "demo", "ssh"},
       "Portlark does not know the destination ssh. Did you mean server? Known kinds: " + testkit::destination_kinds() + ".\n"},
      {{"add", "demo", "homebrew-tap"},
       "Portlark does not know the destination homebrew-tap. Did you mean homebrew? Known kinds: " + testkit::destination_kinds() +
           ".\n"},
      {{"set", "demo", "npm", "--set", "a=1"},
       "not found: destination npm of Demo. Known: none yet; add one with portlark destinations add\n"},
      {{"remove", "demo", "0"}, "not found: destination 0 of Demo (it has 0)\n"},
      {{"test", "demo", "0"}, "not found: destination 0 of Demo (it has 0)\n"},
  };
  // None of these may save anything, so the cases do not depend on each other, and the product
  // still has no destination in the later rows, as "it has 0" expects.
  for (const auto& c : cases) {
    auto r = run(c.args);
    EXPECT_EQ(r.status, 1) << testing::PrintToString(c.args);
    const bool json = std::find(c.args.begin(), c.args.end(), "--json") != c.args.end();
    // In the row with --json the same message is also the failure object, without its line end,
    // which trim_unicode takes off. The other rows must leave standard output empty.
    EXPECT_EQ(r.out, json ? pl::json::to_pretty(pl::cli::answers::failure_answer(
                                pl::text::trim_unicode(c.err), std::nullopt)) + "\n"
                          : "")
        << testing::PrintToString(c.args);
    EXPECT_EQ(r.err, c.err) << testing::PrintToString(c.args);
  }
  EXPECT_TRUE(stored().destinations.empty());

  // The second table needs one destination in place. Taking the only suggestion also uses up the
  // list, so asking for number 1 again gets a different refusal than a number out of range.
  ASSERT_EQ(run({"add", "demo", "--suggested", "1"}).status, 0);
  for (const auto& c : std::vector<Case>{
           {{"add", "demo", "--suggested", "1"},
            "There are no suggestions left for this product. Name the kind you want (for example this-mac) instead of "
            "a number.\n"},
           {{"set", "demo", "0"},
            "Say what to change: --repo owner/name or --set key=value (a setting can be named by its label too).\n"},
           {{"test", "demo", "0"},
            "This computer (test) is a this-mac destination. Testing a connection is only for a server destination.\n"},
       }) {
    auto r = run(c.args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, c.err);
  }
  // Still the one destination from the add above; the three refusals added and removed nothing.
  EXPECT_EQ(stored().destinations.size(), 1u);
}

TEST_F(Destinations, MakeMetadataNeverOverwrites) {
  // The file is made in the product's own folder, not in the store.
  const fs::path file = root / "amo-metadata.json";
  const std::string answer = file.string() +
                             "\nFill it in, then: portlark destinations set Demo <firefox destination> --set "
                             "amo_metadata=" + file.string() + "\n";
  auto r = run({"make-metadata", "Demo"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, answer);
  EXPECT_NE(testkit::read_file(file).find("\"en-US\""), std::string::npos);
  // A text the program would never write itself, so the last check can tell a kept file from a
  // rewritten one.
  testkit::write_file(file, "edited");
  // The second run succeeds with the same answer although the file is already there; only the
  // writing is skipped.
  EXPECT_EQ(run({"make-metadata", "Demo"}).out, answer);
  EXPECT_EQ(testkit::read_file(file), "edited");
}

// The product Demo with the loopback server as its one destination ("web"),
// its settings `more` added, in the store; and the environment the command sees.
testkit::Env server_product(const testkit::Sshd& s, const std::string& more = "") {
  // The inner block closes the context before the function returns, so the test does not hold the
  // store open while the program uses it.
  const fs::path store = s.t / "store";
  {
    auto ctx = pl::Context::open_for_tests(store);
    pl::model::Product p;
    p.id = "demo";
    p.name = "Demo";
    p.root = s.t.path();
    p.added = "2026-01-01T00:00:00Z";
    // The settings in more are spliced into JSON text, so more has to start with a comma, as in
    // ,"path":"/srv". Left empty, the server's own settings stand alone.
    p.destinations.push_back(*pl::json::from_text<pl::model::DestinationConfig>(s.config(more)));
    // EXPECT_TRUE and not ASSERT_TRUE, because ASSERT_TRUE returns without a value and this
    // function has to return the environment.
    EXPECT_TRUE(ctx->store.save_product(p));
  }
  auto env = s.bin.env();
  env["PORTLARK_HOME"] = store.string();
  env["PORTLARK_SECRETS"] = "memory";
  env["-SSH_AUTH_SOCK"] = "";
  return env;
}

TEST(DestinationsTest, FirstSightThenTrustOnceThenReady) {
  testkit::Sshd s;
  PL_NEEDS_SSHD(s);
  const auto env = server_product(s);
  // Each call is a new process, so what one run trusted reaches the next only through files.
  auto test = [&](std::vector<std::string> more) {
    std::vector<std::string> args = {"destinations", "test", "Demo", "web"};
    args.insert(args.end(), more.begin(), more.end());
    return testkit::run_portlark(args, env);
  };
  // A last line without its line end gets one before the key's line.
  testkit::write_file(s.known(), "# mine");
  const std::string ed25519 = s.fingerprint("ed25519");

  auto first = test({});
  EXPECT_EQ(first.status, 1) << first.err;
  // The message, then every host key with the ED25519 one first.
  const auto out = testkit::lines(first.out);
  // Stops the test before out[1] is read if the output is shorter than expected.
  ASSERT_GE(out.size(), 5u) << first.out;
  EXPECT_EQ(out[1], "  ED25519 " + ed25519);
  EXPECT_NE(first.out.find("\n  ECDSA " + s.fingerprint("ecdsa") + "\n"), std::string::npos) << first.out;
  // The last line is a complete command with the fingerprint filled in, so trusting repeats
  // exactly the key that was shown.
  EXPECT_TRUE(first.out.ends_with("\nIf it matches the key on your server, trust it: portlark destinations test Demo web "
                                  "--trust " + ed25519 + "\n"))
      << first.out;

  auto wrong = test({"--trust", "SHA256:not-this-one"});
  EXPECT_EQ(wrong.status, 1);
  EXPECT_EQ(wrong.out, "");
  EXPECT_EQ(wrong.err, "The server's key is not the one you were shown. Nothing was trusted; test the connection again "
                       "and compare the key.\n");
  // Unchanged to the byte: not even the missing line end was added, since the wrong fingerprint is
  // refused before the file is touched.
  EXPECT_EQ(testkit::read_file(s.known()), "# mine");

  // Trusting the same key twice must succeed both times and add it once. The fingerprint is typed
  // with a space on each side: the comparison ignores them, but the answer repeats the value as
  // typed, hence the two spaces before it and the one before the full stop.
  for (int i = 0; i < 2; ++i) {
    auto trusted = test({"--trust", " " + ed25519 + " "});
    EXPECT_EQ(trusted.status, 0) << trusted.out << trusted.err;
    EXPECT_TRUE(trusted.out.starts_with("Trusted the server with the key  " + ed25519 +
                                        " . Portlark keeps it in its own known_hosts file.\n"))
        << trusted.out;
  }
  const auto lines = testkit::lines(testkit::read_file(s.known()));
  // Two lines after two runs: the old one, now with its line end, and one for the key. A missing
  // line end would have joined them, and a repeated entry would make three.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "# mine");
  // No --trust this time: the key kept by the earlier runs is enough.
  EXPECT_EQ(test({}).status, 0);
}

// The test also asks the server for the remote folder: one the login may not
// write is said first, naming the folder and the permission, and the
// command fails; a missing one is said to be made by the first upload.
TEST(DestinationsTest, SaysFirstWhetherTheFolderCanBeWritten) {
  // The session must run as a user without special rights, because root may write to a folder
  // whatever its permission bits say.
  testkit::Sshd s(testkit::Sshd::Session::unprivileged);
  PL_NEEDS_SSHD(s);
  // Records the server's keys beforehand, so the tests below get past the question of trust and
  // reach the folder check. Only the keys go into the file; the remarks ssh-keyscan prints on
  // standard error are dropped.
  ASSERT_EQ(testkit::run_program("/bin/sh", {"-c", "ssh-keyscan -p " + std::to_string(s.port) + " 127.0.0.1 > '" +
                                                       s.known().string() + "' 2>/dev/null"})
                .status,
            0);
  const fs::path base = s.home_on_server();
  fs::create_directories(base / "locked");
  // Read and enter for the owner and for others, write for nobody. Even if the session user owns
  // the folder, it cannot make anything in it.
  fs::permissions(base / "locked", fs::perms::owner_read | fs::perms::owner_exec | fs::perms::others_read |
                                       fs::perms::others_exec);
  const std::string u = s.session_user;
  const std::string connected = "Connected. The server is trusted and the key works. ";
  // The folder itself is never created, only its parent. The answer therefore has to name both:
  // the missing site, and locked as the place where writing is denied.
  const std::string site = (base / "locked/site").string();
  const std::tuple<std::string, int, std::string> cases[] = {
      {site, 1,
       connected + "But " + site + " is not on 127.0.0.1 yet, and " + u + " may not make it: " + u +
           " may not write to " + (base / "locked").string() + " (permission denied). Choose a remote folder (path) "
           "that " + u + " can write to, or make " + site + " on the server for " + u + ".\n"},
      {"~/www/gotool", 0,
       connected + "~/www/gotool is not on the server yet; the first upload makes it, with any folder above it that is "
                   "missing.\n"},
  };
  for (const auto& [path, status, out] : cases) {
    // Every case saves the product demo again with another path into the same store, replacing the
    // one before. The pieces join to ,"path":"~/www/gotool" for the second case.
    const auto env = server_product(s, R"(,"path":")" + path + "\"");
    auto tested = testkit::run_portlark({"destinations", "test", "Demo", "web"}, env);
    // A missing folder that can be made counts as success, with status 0; one that cannot be made
    // fails with 1, although the connection worked in both cases.
    EXPECT_EQ(tested.status, status) << tested.err;
    EXPECT_EQ(tested.out, out);
    // Asking made nothing.
    EXPECT_FALSE(fs::exists(base / "www"));
  }
}

}  // namespace
