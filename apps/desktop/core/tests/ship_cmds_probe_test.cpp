// Destinations and publish requests from the window, as another process sees
// them through the one-call verb: a product saved on a temporary store, its
// requests filed through pl-probe, fakes for the programs readiness asks.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include <fmt/format.h>

#include "driver.hpp"
#include "pl/json/json.hpp"
#include "pl/library/context.hpp"
#include "testkit/ssh.hpp"
#include "testkit/approvals.hpp"
#include "testkit/testkit.hpp"

namespace {

namespace fs = std::filesystem;
using pl::model::DestinationConfig;

// Sets only the kind, label and settings; everything else keeps its default, so a test that needs
// more, such as a channel, sets it on the result. Settings are copied entry by entry into the
// config's own container.
DestinationConfig destination(std::string kind, std::string label, std::map<std::string, std::string> settings = {}) {
  DestinationConfig d;
  d.kind = std::move(kind);
  d.label = std::move(label);
  for (auto& [k, v] : settings) d.settings[k] = v;
  return d;
}

// A test destination that needs nothing and uploads no files.
DestinationConfig quiet(std::string label) { return destination("test-kind", std::move(label), {{"test_uploads", "false"}}); }

// Fixture for one product, "acme", in a store that lasts for one test. product() writes the store
// in process, while probe() and call() run other programs with env(), so the two sides meet only
// through files under the same store path. bin and store are built from t, so t has to stay
// declared before them.
struct Ship : ::testing::Test {
  testkit::TempDir t;
  testkit::FakeBin bin{t / "home"};
  fs::path store = t / "store";

  // Saves under the same id each time, so a second call replaces the whole record: the list passed
  // in becomes the full list of destinations, and leaving out the version clears an earlier one.
  // The context ends with this method, before a test starts a program on the store. A failed
  // ASSERT here leaves only this helper, not the calling test.
  void product(std::vector<DestinationConfig> destinations, std::optional<std::string> version = std::nullopt) {
    auto ctx = pl::Context::open_for_tests(store);
    ASSERT_TRUE(ctx);
    pl::model::Product p;
    p.id = "acme";
    p.name = "Acme";
    p.root = t / "acme";
    fs::create_directories(p.root);
    p.added = "2024-01-01T00:00:00Z";
    p.version = std::move(version);
    p.destinations = std::move(destinations);
    ASSERT_TRUE(ctx->store.save_product(p));
  }
  // PORTLARK_HOME has to name the same folder that product() opens, or the programs would look at
  // another store.
  testkit::Env env() const {
    auto e = bin.env();
    e["PORTLARK_HOME"] = store.string();
    // Requests one process files, the next finds: the seal key lasts.
    return testkit::lasting_secrets(std::move(e), t / "config");
  }
  testkit::RunResult probe(const std::vector<std::string>& args) const { return testkit::run_probe(args, env()); }
  testkit::RunResult call(const std::string& cmd, const std::string& args) const {
    return desktoptest::run_driver({"call", cmd, args}, env());
  }
  // For calls that should succeed. EXPECT does not stop the test, so a failed call is still
  // parsed, and output that is not JSON gives a default value. Tests then follow find() without a
  // check, so they count on the key being there.
  pl::json::Value answer(const std::string& cmd, const std::string& args) const {
    auto r = call(cmd, args);
    EXPECT_EQ(r.status, 0) << cmd << " " << r.err;
    auto v = pl::json::parse_value(r.out);
    return v ? *v : pl::json::Value();
  }
  // Files a publish request and returns its id, the output up to the first space. Without a space,
  // find gives npos and substr returns the whole output, line end included. `by` ends up as the
  // requester, which the tests for filing again depend on.
  std::string filed(const std::string& index, const std::string& version, const std::string& by = "cli") const {
    auto r = probe({"publish", "request", "acme", index, version, "--by", by});
    EXPECT_EQ(r.status, 0) << r.err;
    return r.out.substr(0, r.out.find(' '));
  }
  // Reads the request's own file in the store instead of asking a command, so it shows what was
  // really written. The result is used unchecked: the id must belong to a request that exists.
  pl::json::Value request(const std::string& id) const {
    return *pl::json::parse_value(testkit::read_file(store / "approvals" / (id + ".json")));
  }
  // Counts what a fresh process finds in the store, so a refused save that still wrote something
  // would show up here.
  size_t destinations() const {
    return pl::json::parse_value(probe({"store", "product", "acme"}).out)->find("destinations")->as_array()->size();
  }
};

// Gives "" for a missing key, a null and a value that is not text alike. Where null itself
// matters, the tests use is_null() instead.
std::string word(const pl::json::Value& v, std::string_view key) {
  const auto* s = v.find(key) ? v.find(key)->as_string() : nullptr;
  return s ? *s : "";
}

TEST_F(Ship, TheListHasTheCatalogAndEachDestinationCheckedAtOnceInOrder) {
  product({});
  auto empty = answer("destinations", R"({"productId":"acme"})");
  EXPECT_EQ(pl::json::to_compact(*empty.find("configured")), "[]");
  // The probe prints one JSON object per line. Gathered into an array they must equal the window's
  // catalog, order included.
  pl::json::Array kinds;
  for (const auto& line : testkit::lines(probe({"publish", "kinds"}).out)) kinds.push_back(*pl::json::parse_value(line));
  EXPECT_EQ(*empty.find("catalog"), pl::json::Value(kinds));

  // Each daemon check waits until all three have started: one at a time,
  // the first would outwait its limit and report Docker as not running.
  bin.add("docker", R"sh([ "$1" = info ] || exit 0
mkdir -p "$HOME/started"; touch "$HOME/started/$$"
for i in $(seq 1 600); do [ "$(ls "$HOME/started" | wc -l)" -ge 3 ] && exit 0; sleep 0.05; done
echo "Cannot connect to the Docker daemon" >&2; exit 1)sh");
  // By its own path: a docker installed on the machine would come first on PATH.
  const auto image = std::map<std::string, std::string>{{"image", "acme/web"},
                                                        {"tool_path.docker", (bin.bin_dir() / "docker").string()}};
  // The fake counts to three, so three docker destinations are needed: with two, each check would
  // poll 600 times at 0.05 s, about 30 s, and then fail. The unknown kind sits between them to
  // show that it keeps its place. product() can store it because it bypasses the check that
  // save_destination makes.
  product({destination("docker", "D1", image), destination("made-up", "Odd"), destination("docker", "D2", image),
           destination("docker", "D3", image)});
  auto view = answer("destinations", R"({"productId":"acme"})");
  const auto& configured = *view.find("configured")->as_array();
  ASSERT_EQ(configured.size(), 4u);
  // Only calls with the single argument "info" count. Three means that each docker destination was
  // checked once, even though their settings are equal, and that the unknown kind ran nothing.
  EXPECT_EQ(std::ranges::count_if(bin.calls("docker"), [](const auto& args) { return args == std::vector<std::string>{"info"}; }),
            3);
  // The checks may finish in any order, but the entries must come back in the saved order, each
  // with its own index, since the window sends that index back to change or remove a destination.
  for (size_t i = 0; i < configured.size(); ++i) {
    const auto& entry = configured[i];
    EXPECT_EQ(*entry.find("index"), pl::json::Value(uint64_t{i}));
    EXPECT_EQ(word(*entry.find("config"), "label"), std::vector<std::string>({"D1", "Odd", "D2", "D3"})[i]);
    // An unknown kind still has its index and config in the list, but info and setup are null, so
    // the checks below cannot apply to it.
    if (i == 1) {
      EXPECT_TRUE(entry.find("info")->is_null());
      EXPECT_TRUE(entry.find("setup")->is_null());
      continue;
    }
    EXPECT_EQ(word(*entry.find("info"), "kind"), "docker");
    // A docker_running entry in setup would mean that this check gave up before the other two had
    // started.
    const std::string setup = pl::json::to_compact(*entry.find("setup"));
    EXPECT_EQ(setup.find("docker_running"), std::string::npos) << setup;
  }
}

// A prerelease says the channel it goes out on where the person decides:
// a stable destination sends it as a beta, with the channel rule's note.
TEST_F(Ship, EachDestinationSaysTheChannelTheVersionGoesOutOn) {
  auto beta = destination("this-mac", "Beta shelf");
  beta.channel = pl::model::Channel::beta;
  // The first destination has no channel set and the second is set to beta, so one prerelease
  // version meets both cases in a single answer.
  product({destination("this-mac", "Shelf"), beta}, "1.0.1-beta.1");
  auto view = answer("destinations", R"({"productId":"acme"})");
  const auto& configured = *view.find("configured")->as_array();
  ASSERT_EQ(configured.size(), 2u);
  EXPECT_EQ(word(configured[0], "goes_out"), "beta");
  EXPECT_EQ(word(configured[0], "channel_note"),
            "1.0.1-beta.1 is a prerelease version, so it goes out as a beta, not as the latest stable release.");
  // Both go out as beta, but only the first needs a note, because there the version overrides the
  // destination's own channel.
  EXPECT_EQ(word(configured[1], "goes_out"), "beta");
  EXPECT_TRUE(configured[1].find("channel_note")->is_null());
  // Saved again without a version, there is no channel to tell. The key must still be present and
  // hold null, as find() is followed without a check.
  product({destination("this-mac", "Shelf")});
  EXPECT_TRUE((*answer("destinations", R"({"productId":"acme"})").find("configured")->as_array())[0].find("goes_out")->is_null());
}

TEST_F(Ship, SavingAndRemovingDestinations) {
  // With one destination, index 1 is the first one past the end. It must be refused, not taken as
  // the last entry.
  product({quiet("T")});
  auto gone = call("remove_destination", R"({"productId":"acme","index":1})");
  EXPECT_EQ(gone.status, 1);
  EXPECT_EQ(gone.err, "That destination is no longer there.\n");

  // The same config that quiet("T") stored, sent without an index. The answer points at place 0
  // and the count stays at one, so saving an equal destination again adds no second copy.
  const std::string same = R"({"kind":"test-kind","label":"T","settings":{"test_uploads":"false"}})";
  auto kept = call("save_destination", R"({"productId":"acme","config":)" + same + "}");
  ASSERT_EQ(kept.status, 0) << kept.err;
  EXPECT_TRUE(kept.out.ends_with(R"(,"withdrawn":0,"at":0})" "\n")) << kept.out;
  EXPECT_EQ(destinations(), 1u);

  auto long_label = call("save_destination", R"({"productId":"acme","config":{"kind":"test-kind","label":")" +
                                                 std::string(121, 'x') + R"("}})");
  EXPECT_EQ(long_label.status, 1);
  EXPECT_EQ(long_label.err, "Keep the name under 120 characters.\n");
  auto odd = call("save_destination", R"({"productId":"acme","config":{"kind":"made-up","label":"x"}})");
  EXPECT_EQ(odd.status, 1);
  EXPECT_TRUE(odd.err.starts_with("Portlark does not know the destination made-up.")) << odd.err;
  // The window saves through the same check of each value, the kind's own rule included.
  for (const auto& [setting, refusal] : std::vector<std::pair<std::string, std::string>>{
           {R"("test_refused":"x")", "test_refused: the test destination refuses x."},
           {R"("test_error":"a\nb")",
            "The value of test_error holds a line break (U+000A); a setting is one line without control characters."},
           {R"("tset_error":"x")", "tset_error is not a setting of Test destination. Did you mean test_error?"}}) {
    // Each setting is spliced into the request text, and the three closing braces end settings,
    // config and the request. In the raw string, a\nb is still a backslash and an n; it becomes a
    // real line break only when the JSON is parsed, which is what the second refusal is about.
    auto refused = call("save_destination", R"({"productId":"acme","index":0,"config":{"kind":"test-kind",)"
                                             R"("label":"T","settings":{)" + setting + "}}}");
    EXPECT_EQ(refused.status, 1);
    EXPECT_TRUE(refused.err.starts_with(refusal)) << refused.err;
  }
  // A refusal that says where to act names the place in the window, not a command.
  auto npm = call("save_destination", R"({"productId":"acme","config":{"kind":"npm","label":"N","settings":)"
                                      R"({"registry":"https://npm.corp.example","account":"default"}}})");
  EXPECT_EQ(npm.status, 1);
  EXPECT_EQ(npm.err,
            "No npm token was sent to https://npm.corp.example/: a token saved for the public registry goes only "
            "there. Give this registry a token of its own in the destination's Set up: under Account choose New "
            "account…, name it and paste the token there.\n");
  // Some of the refused saves had no index and would have added an entry, so a count of one shows
  // that they stored nothing.
  EXPECT_EQ(destinations(), 1u);

  // A change withdraws the requests still waiting for the old settings.
  const std::string first = filed("0", "1.0.0"), second = filed("0", "1.0.1");
  // Kind and label stay the same and only test_notes is new, so a changed setting is enough to
  // withdraw both waiting requests.
  auto changed = call("save_destination", R"({"productId":"acme","index":0,"config":{"kind":"test-kind","label":"T",)"
                                          R"("settings":{"test_uploads":"false","test_notes":"true"}}})");
  ASSERT_EQ(changed.status, 0) << changed.err;
  EXPECT_TRUE(changed.out.ends_with(R"(,"withdrawn":2,"at":0})" "\n")) << changed.out;
  // The state and the reason are read from the stored requests, not from the answer. The reason is
  // searched for in the whole record, so the test does not depend on which key holds it.
  for (const auto& id : {first, second}) {
    EXPECT_EQ(word(request(id), "state"), "rejected");
    EXPECT_NE(pl::json::to_compact(request(id)).find(
                  "Withdrawn: T was changed after this was asked. Ask again to publish with the new settings."),
              std::string::npos);
  }

  // The answer carries the product as it is after the removal; the count below then confirms the
  // same in the store.
  auto removed = answer("remove_destination", R"({"productId":"acme","index":0})");
  EXPECT_EQ(*removed.find("at"), pl::json::Value(uint64_t{0}));
  EXPECT_EQ(removed.find("product")->find("destinations")->as_array()->size(), 0u);
  EXPECT_EQ(destinations(), 0u);
  // An unknown product has an empty history and is no error here, unlike publish_prefill, which
  // fails for one.
  EXPECT_EQ(call("publish_history", R"({"productId":"nobody"})").out, "[]\n");
}

TEST_F(Ship, PrefillAndFilingFromTheWindow) {
  product({quiet("T")});
  EXPECT_EQ(call("publish_prefill", R"({"productId":"acme"})").out,
            R"({"version":"","files_are":null,"notes":"","files":[]})" "\n");
  // The version comes back as stored, with its leading v. Only the start of the answer is
  // compared, so the notes are left open.
  product({quiet("T")}, "v2.0");
  auto stored = call("publish_prefill", R"({"productId":"acme"})");
  EXPECT_TRUE(stored.out.starts_with(R"({"version":"v2.0","files_are":null,"notes":")")) << stored.out;
  auto unknown = call("publish_prefill", R"({"productId":"nobody"})");
  EXPECT_EQ(unknown.status, 1);

  // Filed by the window, so requested_by is "app", where filed() would give "cli" unless told
  // otherwise.
  auto asked = answer("request_publish", R"({"productId":"acme","destIndex":0,"version":"2.0","notes":"Fixes."})");
  EXPECT_EQ(word(asked, "state"), "pending");
  EXPECT_EQ(word(asked, "action"), "publish");
  EXPECT_EQ(word(asked, "requested_by"), "app");
  EXPECT_EQ(word(*asked.find("payload"), "notes"), "Fixes.");
  // fmt turns doubled braces into single ones: an id of ap-1 would give {"id":"ap-1"}.
  auto pending = call("request_again", fmt::format(R"({{"id":"{}"}})", word(asked, "id")));
  EXPECT_EQ(pending.status, 1);
  EXPECT_EQ(pending.err, "Only a failed request, or a publish or rollback said no to, can be filed again; this one is pending.\n");

  auto build = probe({"approvals", "request", "acme", "build", "{}"});
  ASSERT_EQ(build.status, 0) << build.err;
  const std::string build_id = testkit::lines(build.out).at(0);
  // The build request has to fail first. Left pending, it could be refused for its state, and the
  // test would not reach the refusal for its action.
  ASSERT_EQ(probe({"approvals", "fail", build_id, "boom"}).status, 0);
  auto not_here = call("request_again", fmt::format(R"({{"id":"{}"}})", build_id));
  EXPECT_EQ(not_here.status, 1);
  // It says what does file a new one: building again.
  EXPECT_EQ(not_here.err, "A build request cannot be filed again from here. Build the product again to file a new one.\n");
  auto missing = call("request_again", R"({"id":"ap-0123456789"})");
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.err, "not found: approval ap-0123456789\n");

  // A failed request an agent filed goes again from the window to where its destination stands now.
  const std::string agents = filed("0", "1.0.0", "mcp");
  ASSERT_EQ(probe({"approvals", "fail", agents, "boom"}).status, 0);
  // The request was filed for index 0, which was T. Now index 0 is Other and T is at 1, so
  // following the old index would publish to the wrong place; the label checked below must still
  // be T. The product has no version now either, so 1.0.0 can only come from the old request.
  product({quiet("Other"), quiet("T")});
  auto again = answer("request_again", fmt::format(R"({{"id":"{}"}})", agents));
  EXPECT_EQ(word(again, "requested_by"), "app");
  EXPECT_EQ(word(again, "state"), "pending");
  EXPECT_NE(word(again, "id"), agents);
  EXPECT_EQ(word(*again.find("payload"), "version"), "1.0.0");
  EXPECT_EQ(word(*again.find("payload")->find("config"), "label"), "T");
}

TEST(ShipServer, TrustingTheServersKey) {
  testkit::Sshd s;
  PL_NEEDS_SSHD(s);
  auto env = s.bin.env();
  env["PORTLARK_HOME"] = (s.t / "store").string();
  env["-SSH_AUTH_SOCK"] = "";
  auto call = [&](const std::string& cmd, const std::string& args) {
    return desktoptest::run_driver({"call", cmd, args}, env);
  };
  // The file's last line has no line feed yet.
  testkit::write_file(s.known(), "other.example ssh-ed25519 AAAA");
  // The config is JSON text holding the path of the known-hosts file, which is spliced into each
  // request below.
  const std::string config = s.config();
  auto untrusted = call("server_test_connection", R"({"config":)" + config + "}");
  EXPECT_TRUE(untrusted.out.starts_with(R"({"state":"unknown_host",)")) << untrusted.out << untrusted.err;

  auto wrong = call("server_trust_host", R"({"config":)" + config + R"(,"fingerprint":"SHA256:not-this-one"})");
  EXPECT_EQ(wrong.status, 1);
  EXPECT_EQ(wrong.err, "The server's key is not the one you were shown. Nothing was trusted; test the connection "
                       "again and compare the key.\n");
  // Compared byte for byte: a refused fingerprint must not even add the missing line feed.
  EXPECT_EQ(testkit::read_file(s.known()), "other.example ssh-ed25519 AAAA");

  // A known-hosts file that cannot be read is never replaced by the new line alone.
  std::string unreadable = config;
  const std::string known = s.known().string();
  // Points the config at a folder, which cannot be read as a file. If the path were not found in
  // the text, replace would throw, so the test cannot go on with the good path by mistake.
  unreadable.replace(unreadable.find(known), known.size(), (s.t / "folder").string());
  fs::create_directories(s.t / "folder");
  // The fingerprint is the right one this time, so the refusal can only come from the file.
  auto refused = call("server_trust_host", R"({"config":)" + unreadable + fmt::format(R"(,"fingerprint":"{}"}})", s.fingerprint("ed25519")));
  EXPECT_EQ(refused.status, 1);
  EXPECT_FALSE(refused.err.empty());
  EXPECT_TRUE(fs::is_empty(s.t / "folder"));

  // Spaces before and a line break after the fingerprint, as a paste may bring, must not make it
  // differ.
  const std::string padded = fmt::format(R"(,"fingerprint":"  {}\n"}})", s.fingerprint("ed25519"));
  // The second round trusts a key that is already listed: the file must stay at two lines. Two
  // lines also show that a line feed was put after the old entry first, or the new one would have
  // run on from it.
  for (int twice = 0; twice < 2; ++twice) {
    auto trusted = call("server_trust_host", R"({"config":)" + config + padded);
    ASSERT_EQ(trusted.status, 0) << trusted.err;
    EXPECT_TRUE(trusted.out.starts_with(R"({"state":"ready",)")) << trusted.out;
    const auto lines = testkit::lines(testkit::read_file(s.known()));
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "other.example ssh-ed25519 AAAA");
    // OpenSSH writes a host on a port other than 22 in brackets, followed by the port.
    EXPECT_TRUE(lines[1].starts_with("[127.0.0.1]:" + std::to_string(s.port) + " ssh-ed25519 ")) << lines[1];
  }
}

TEST_F(Ship, SetupAidsOfSingleKinds) {
  // product() also creates the project folder, where the listing file is written further down.
  product({});
  EXPECT_EQ(call("apple_setup_steps", R"({"kind":"github-releases"})").out, "[]\n");
  auto steps = answer("apple_setup_steps", R"({"kind":"testflight"})");
  ASSERT_TRUE(steps.as_array() && !steps.as_array()->empty());
  EXPECT_TRUE(steps.as_array()->front().find("text")->as_string());
  // Only the presence of the link key is required; its value may be null for a step that leads
  // nowhere.
  EXPECT_TRUE(steps.as_array()->front().find("link"));

  // test_needs is a setting whose text is itself JSON, so its quotes are escaped once for the
  // outer request.
  auto needs = answer("destination_requirements",
                      R"({"config":{"kind":"test-kind","label":"T","settings":{"test_needs":)"
                      R"("[{\"kind\":\"setting\",\"key\":\"where\",\"label\":\"Where\",\"help\":\"h\"}]"}}})");
  ASSERT_TRUE(needs.as_array() && !needs.as_array()->empty()) << pl::json::to_compact(needs);
  EXPECT_EQ(word(needs.as_array()->front(), "key"), "where");
  // Asking what an unknown kind needs gives an empty list, while saving one is refused.
  EXPECT_EQ(call("destination_requirements", R"({"config":{"kind":"made-up","label":"x"}})").out, "[]\n");
  EXPECT_TRUE(answer("destination_suggestions", R"({"productId":"acme"})").as_array());
  EXPECT_EQ(call("destination_suggestions", R"({"productId":"nobody"})").status, 1);

  // An existing listing file is answered and left as it is.
  const fs::path listing = t / "acme" / "amo-metadata.json";
  auto made = call("make_amo_metadata", R"({"productId":"acme"})");
  ASSERT_EQ(made.status, 0) << made.err;
  EXPECT_EQ(made.out, "\"" + listing.string() + "\"\n");
  ASSERT_TRUE(fs::exists(listing));
  testkit::write_file(listing, "mine");
  // The same path must come back as on the first call, while the text put there in between
  // survives.
  EXPECT_EQ(call("make_amo_metadata", R"({"productId":"acme"})").out, made.out);
  EXPECT_EQ(testkit::read_file(listing), "mine");
}

}  // namespace
