// The build, package and request_notarize tools through the MCP server over
// pipes: real sh targets, progress notifications before the result, the
// refusals that start nothing, and pl-fake's `security` for the Keychain.
#include <gtest/gtest.h>

#include "mcp_pipes.hpp"
#include "pl/flow/signing.hpp"
#include "pl/jobs/manager.hpp"
#include "pl/library/context.hpp"
#include "pl/library/recipe.hpp"
#include "pl/model/host.hpp"
#include "pl/store/secrets.hpp"
#include "pl/store/store.hpp"
#include "testkit/scoped_env.hpp"

namespace {

namespace fs = std::filesystem;
namespace json = pl::json;
using mcp_test::compact;
using pl::model::CommandSpec;

// The script runs through `sh -c`, so a test can use shell syntax such as `;` and loops. The name
// is taken from id before id is moved into the target; the other way round it would be read from a
// moved-from string. sh_target("b", ...) gives the name "Target b", which a later test compares
// literally.
pl::model::Target sh_target(std::string id, std::string script) {
  pl::model::Target t;
  t.name = "Target " + id;
  t.id = std::move(id);
  t.platform = pl::model::Platform::web;
  t.stack = pl::model::Stack::other_named("custom");
  t.build = {CommandSpec("sh", {"-c", std::move(script)})};
  return t;
}

// A server whose process sees the fake tools' home, PATH and scenarios.
struct Tools : mcp_test::Server {
  // The order of these members matters: env is built from fakes, and fakes and root from the
  // base's temporary directory t. Members are set up in this order before the constructor body
  // runs, so the environment is already changed when start() launches the server thread.
  testkit::FakeTools fakes{t / "home"};
  testkit::ScopedEnv env{fakes.env()};
  fs::path root = t / "demo";

  Tools() {
    fs::create_directories(root);
    start();
    initialize();
  }
  // A failed ASSERT leaves only the function it stands in. Here and in approve() the test is
  // marked failed, but its body goes on after the call.
  void save(const pl::model::Product& p) { ASSERT_TRUE(ctx.store.save_product(p)); }
  // Returns the product without storing it, so a test can still change targets or environments.
  // Nothing reaches the store until save() or approve() is called with the finished value.
  pl::model::Product demo(std::vector<pl::model::Target> targets) {
    pl::model::Product p;
    p.id = "demo";
    p.name = "Demo";
    p.root = root;
    p.added = "2026-01-01T00:00:00Z";
    p.targets = std::move(targets);
    return p;
  }
  // Saves first, then records a yes for the targets as they are in p. The yes belongs to the
  // command it was given for: a test that changes a build command and saves again is asked anew,
  // so approve() comes after the last change to a product that should build.
  void approve(const pl::model::Product& p) {
    save(p);
    for (const auto& target : p.targets) ASSERT_TRUE(pl::recipe::allow(ctx, p, target, std::nullopt));
  }
  size_t jobs() const { return ctx.jobs->list(std::nullopt, 1000).size(); }
  size_t requests() const { return ctx.approvals.list(false).size(); }

  // A raw tools/call: the notifications that came before its result, and the result.
  struct Raw {
    std::vector<std::string> notifications;
    json::Value result;
  };
  // Both JSON arguments are pasted into the request as they are. meta follows the arguments object
  // directly, so it is either empty or starts with its own comma, as in
  // `,"_meta":{"progressToken":"t1"}`. Tool() takes its ids from the same counter, so an answer
  // cannot be mistaken for that of an earlier call.
  Raw raw(std::string_view tool, std::string_view arguments, std::string_view meta) {
    const int id = next_id++;
    send(fmt::format(R"({{"jsonrpc":"2.0","id":{},"method":"tools/call","params":{{"name":"{}","arguments":{}{}}}}})",
                     id, tool, arguments, meta));
    Raw out;
    // line() returns an empty string when nothing arrives for 20 seconds or the pipe ends, which
    // turns a missing answer into a failure instead of a hang.
    for (std::string l = line(); !l.empty(); l = line()) {
      auto v = json::parse_value(l);
      EXPECT_TRUE(v) << l;
      if (v && v->find("id") != nullptr && *v->find("id") == json::Value(id)) {
        out.result = (*v)["result"];
        return out;
      }
      // Whatever is not the answer to this id lands here, even an unexpected message, so a stray
      // line shows up in the callers' checks of the notifications.
      out.notifications.push_back(l);
    }
    ADD_FAILURE() << "no result for " << tool;
    return out;
  }
};

// Dereferences without a check, so it is meant for lines already known to be JSON, such as those
// raw() has parsed once.
json::Value parsed(const std::string& line) { return *json::parse_value(line); }

TEST(McpBuildTool, ProgressComesBeforeTheResultOnlyWithAToken) {
  Tools s;
  s.approve(s.demo({sh_target("a", "for i in 1 2 3 4 5; do echo l$i; done; sleep 0.4; echo l6")}));

  auto r = s.raw("build", R"({"product":"demo"})", R"(,"_meta":{"progressToken":"t1"})");
  json::Value& answer = r.result["structuredContent"];
  ASSERT_EQ(answer["success"], json::Value(true)) << compact(r.result);
  EXPECT_EQ(answer["target"], json::Value("a"));
  const std::string job = *answer["job_id"].as_string();
  // The job's own log is the measure for the progress numbers below: they count log lines, not
  // notifications, so a line that was not sent still moves the number on.
  const auto log_lines = s.ctx.jobs->log(job, 1000).size();

  // l1 to l5 come close together and l6 after a pause, so a loaded machine
  // may send one or two of the first lines; l6 and the finish always come.
  ASSERT_GE(r.notifications.size(), 3u) << fmt::format("{}", fmt::join(r.notifications, "\n"));
  // Seven is the six echoed lines plus the closing notification.
  ASSERT_LE(r.notifications.size(), 7u) << fmt::format("{}", fmt::join(r.notifications, "\n"));
  double last = 0;
  for (const auto& n : r.notifications) {
    json::Value v = parsed(n);
    EXPECT_EQ(v["method"], json::Value("notifications/progress"));
    EXPECT_EQ(v["params"]["progressToken"], json::Value("t1"));
    EXPECT_EQ(v["params"].find("total"), nullptr);
    const double progress = *v["params"]["progress"].as_f64();
    // Strictly rising, but gaps are allowed: if l2 and l3 are not sent, the numbers may go from 1
    // to 4.
    EXPECT_GT(progress, last);
    // Searches the raw text because the spelling counts here: the first step has to be sent as
    // 1.0, and a parsed double no longer shows whether it was written 1 or 1.0.
    EXPECT_NE(n.find(fmt::format("\"progress\":{}.0", static_cast<int>(progress))), std::string::npos) << n;
    last = progress;
  }
  EXPECT_EQ(*parsed(r.notifications[0])["params"]["progress"].as_f64(), 1.0);
  const size_t n = r.notifications.size();
  bool l6_sent = false;
  // The last notification is left out, since it carries the summary and not a line of output.
  for (size_t i = 0; i + 1 < n; ++i) l6_sent |= parsed(r.notifications[i])["params"]["message"] == json::Value("l6");
  EXPECT_TRUE(l6_sent);
  // The finish counts as one step after the log. With the six echoed lines in the log, the closing
  // progress is 7.
  EXPECT_EQ(last, static_cast<double>(log_lines + 1));
  EXPECT_EQ(parsed(r.notifications[n - 1])["params"]["message"], answer["summary"]);

  // The same call without a token has to stay silent and still give an answer of the same shape.
  // The keys are compared as vectors, so their order counts as well as their names.
  auto plain = s.raw("build", R"({"product":"demo"})", "");
  EXPECT_TRUE(plain.notifications.empty());
  json::Value& again = plain.result["structuredContent"];
  std::vector<std::string> keys, keys_again;
  for (const auto& [k, v] : *answer.as_object()) keys.push_back(k);
  for (const auto& [k, v] : *again.as_object()) keys_again.push_back(k);
  EXPECT_EQ(keys, keys_again);
}

TEST(McpBuildTool, EveryTargetIsBuiltAndCounted) {
  Tools s;
  // The failing target stands in the middle, so the count of 2 shows that c was still built after
  // b had exited with 3. The call itself is no error: a partly failed build is reported in the
  // answer.
  s.approve(s.demo({sh_target("a", "echo a"), sh_target("b", "exit 3"), sh_target("c", "echo c")}));
  auto o = s.tool("build", R"({"product":"demo"})");
  ASSERT_FALSE(o.failed) << o.error();
  EXPECT_EQ(o.content["summary"], json::Value("2 of 3 targets built."));
  auto targets = *o.content["targets"].as_array();
  ASSERT_EQ(targets.size(), 3u);
  // Joins three compact values into one string, so a single comparison covers them: false, then
  // "b", then "Target b".
  EXPECT_EQ(compact(targets[1]["success"]) + compact(targets[1]["target"]) + compact(targets[1]["target_name"]),
            R"(false"b""Target b")");
  EXPECT_EQ(s.jobs(), 3u);
}

TEST(McpBuildTool, ACancelledCallStopsItsJobAndStartsNoFurtherTarget) {
  Tools s;
  // The first target ends at once, the second sleeps long enough to be running when the cancel
  // arrives, and the third has to stay unstarted.
  s.approve(s.demo({sh_target("a", "echo a"), sh_target("b", "echo started; sleep 60"), sh_target("c", "echo c")}));
  // The id is written by hand because the cancel notification must name it again. It lies outside
  // the range of next_id, which starts at 1000.
  s.send(R"({"jsonrpc":"2.0","id":7,"method":"tools/call","params":{"name":"build","arguments":{"product":"demo"},)"
         R"("_meta":{"progressToken":"t"}}})");
  std::optional<pl::jobs::JobRecord> b;
  // Cancelling before b runs would test another path, so the test watches the job list until b is
  // in the running state. The assertion also guards the use of b->id below.
  ASSERT_TRUE(testkit::wait_until([&] {
    for (const auto& j : s.ctx.jobs->list(std::nullopt, 10))
      if (j.data.find("target_id") != nullptr && *j.data.find("target_id") == json::Value("b") &&
          j.state == pl::jobs::JobState::running)
        b = j;
    return b.has_value();
  }));
  s.send(R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":7}})");
  auto ended = s.ctx.jobs->wait(b->id);
  ASSERT_TRUE(ended);
  EXPECT_EQ(ended->state, pl::jobs::JobState::cancelled);
  // A stopped job may carry a summary, an error or neither. The closing notification is expected
  // to use the first of them that is set, with "done" as the last choice.
  const std::string closing = ended->summary ? *ended->summary : ended->error ? *ended->error : "done";
  // The last notification carries the stopped job's text; no answer follows a cancelled call.
  for (std::string l = s.line();; l = s.line()) {
    // An empty line means that 20 seconds passed without output or that the pipe ended. Without
    // this check the endless loop would keep reading.
    ASSERT_FALSE(l.empty()) << "no last notification";
    json::Value v = parsed(l);
    EXPECT_EQ(v.find("id"), nullptr) << l;
    if (v["params"]["message"] == json::Value(closing)) break;
  }
  // Two jobs are a and b; a third would mean that c was started after the cancel.
  EXPECT_EQ(s.jobs(), 2u);
}

TEST(McpBuildTool, RefusalsStartNothing) {
  Tools s;
  pl::model::Product p = s.demo({sh_target("a", "echo a"), sh_target("off", "echo off")});
  p.targets[1].enabled = false;
  // An environment lists its name, its plain variables and the names of its secrets. prod has the
  // secret API_KEY and is refused for it. These are set before approve(), so the product is stored
  // and allowed in its final form.
  p.environments = {{"prod", {}, {"API_KEY"}}, {"plain", {{"MODE", "x"}}, {}}};
  s.approve(p);
  pl::model::Product all_off = p;
  all_off.id = "dark";
  all_off.name = "Dark";
  all_off.root = s.t / "dark";
  fs::create_directories(all_off.root);
  for (auto& t : all_off.targets) t.enabled = false;
  s.save(all_off);
  // Off a Mac, a switched-on target that runs a program only macOS has.
  pl::model::Product mac_only = all_off;
  // The copies need their own id, name and root, or they would stand for the same product in the
  // store and in the messages.
  mac_only.id = "icons";
  mac_only.name = "Icons";
  mac_only.root = s.t / "icons";
  fs::create_directories(mac_only.root);
  mac_only.targets = {sh_target("set", "echo set")};
  mac_only.targets[0].build = {CommandSpec("sips", {"-z", "16", "16", "icon.png"})};
  s.save(mac_only);
  pl::model::Product gone = all_off;
  // The folder of this product is deliberately not created. Its targets are switched off too, as
  // it is copied from all_off, so the expected text also shows that the missing folder is reported
  // first.
  gone.id = "gone";
  gone.name = "Gone";
  gone.root = s.t / "gone";
  s.save(gone);
  // Taken after the setup, so whatever approve() left in the list does not count and the checks
  // below see just the requests the tool calls add.
  const size_t requests = s.requests();

  struct Case {
    std::string args, error;  // the error's beginning
  };
  std::vector<Case> cases = {
      {R"({"product":"nope"})", "not found: product nope"},
      {R"({"product":"gone"})", "Folder not found: the folder of Gone"},
      {R"({"product":"demo","target":"zzz"})", "not found: target zzz of Demo"},
      {R"({"product":"dark"})", "Every target of Dark is switched off. Switch one on with edit_build_target"},
      {R"({"product":"demo","env":"prod"})",
       "the prod environment has secrets, so this build runs in the person's own terminal, not through an agent"},
      // Another letter case is no environment of the product: the build start names it.
      {R"({"product":"demo","env":"PROD"})", "not found: environment PROD of Demo"},
  };
  if (pl::model::this_host() != pl::model::Host::mac)
    cases.push_back({R"({"product":"icons"})",
                     "Target set cannot be built on this Linux machine: sips comes only with macOS. Needs macOS or "
                     "a macOS CI runner."});
  for (const auto& c : cases) {
    auto o = s.tool("build", c.args);
    EXPECT_TRUE(o.failed) << c.args;
    EXPECT_TRUE(o.error().starts_with(c.error)) << c.args << ": " << o.error();
  }
  // The loop compares only beginnings. This repeats the call to pin the whole message, so that
  // nothing may follow it.
  EXPECT_EQ(s.tool("build", R"({"product":"demo","env":"prod"})").error(),
            "the prod environment has secrets, so this build runs in the person's own terminal, not through an "
            "agent");
  EXPECT_EQ(s.jobs(), 0u);
  EXPECT_EQ(s.requests(), requests);

  // A command changed since the yes waits for a new one; no job starts.
  p.targets[0].build = {CommandSpec("sh", {"-c", "echo changed"})};
  // The yes was given for `echo a`, while the stored command is now `echo changed`. The refusal
  // has to name a new request and the terminal command that approves it.
  s.save(p);
  auto changed = s.tool("build", R"({"product":"demo","target":"a"})");
  EXPECT_TRUE(changed.failed);
  EXPECT_NE(changed.error().find("needs your yes before its build command runs: request ap-"), std::string::npos)
      << changed.error();
  EXPECT_NE(changed.error().find("`portlark approve ap-"), std::string::npos) << changed.error();
  EXPECT_EQ(s.jobs(), 0u);
  // Exactly one more than the baseline: the earlier refusals filed nothing, and this one filed a
  // single request.
  EXPECT_EQ(s.requests(), requests + 1);
}

// A product of the given kind saved with one target.
pl::model::Product made(Tools& s, std::string id, std::string name, pl::model::Platform platform,
                        pl::model::Stack stack) {
  // The products made here share the root folder and differ in id, name, platform and stack. The
  // target has no build command, so a test that needs a build records one with built(). Its id "t"
  // has to match the target_id written there.
  pl::model::Product p = s.demo({});
  p.id = std::move(id);
  p.name = std::move(name);
  pl::model::Target t;
  t.id = "t";
  t.name = p.name;
  t.platform = platform;
  t.stack = std::move(stack);
  p.targets = {t};
  s.save(p);
  return p;
}

// A finished build of the product's target that left these files.
void built(Tools& s, const pl::model::Product& p, std::vector<pl::model::Artifact> artifacts) {
  auto data = json::Value::object({{"target_id", "t"}, {"env", json::Value()}});
  // The job does no work and returns the given artifacts at once, which puts a build into the job
  // list without running a tool. The lambda copies its captures because it is run by the job
  // manager and not by this function.
  auto job = s.ctx.jobs->spawn_with(p.id, pl::jobs::JobKind::build, "Build " + p.name, true, data,
                                    [=](pl::jobs::JobCtx) -> pl::Result<pl::jobs::JobOutput> {
                                      return pl::jobs::JobOutput{"Built", artifacts, data};
                                    });
  ASSERT_TRUE(job);
  // Waits for the end, so that a package or notarize call made afterwards finds a finished build
  // and not a running one.
  ASSERT_TRUE(s.ctx.jobs->wait(job->id));
}

pl::model::Artifact artifact(const fs::path& path, std::string_view kind, pl::model::Platform platform) {
  return pl::model::Artifact{path, std::string(kind), platform, 3, std::nullopt};
}

TEST(McpPackageTool, PackagesTheNewestBuildWithProgress) {
  Tools s;
  s.fakes.fake("ditto");
  // This product is kept in a variable because built() needs it later. The other two just have to
  // be in the store for the refusals.
  const auto ext = made(s, "ext", "Ext", pl::model::Platform::browser_extension,
                        *json::from_value<pl::model::Stack>(json::Value("web_extension")));
  made(s, "site", "Site", pl::model::Platform::web, *json::from_value<pl::model::Stack>(json::Value("vite")));
  made(s, "notes", "Notes", pl::model::Platform::mac_o_s, *json::from_value<pl::model::Stack>(json::Value("xcode")));

  struct Refusal {
    std::string args, error;
  };
  const Refusal refusals[] = {
      {R"({"product":"notes","format":"zip"})", "Nothing built yet: build Notes first, with the build tool."},
      {R"({"product":"site"})",
       "A website needs no package: send its built folder to a site host (Netlify, Vercel, Cloudflare or your own "
       "server)."},
      {R"({"product":"nope"})", "not found: product nope"},
  };
  for (const auto& r : refusals) {
    auto o = s.tool("package", r.args);
    EXPECT_TRUE(o.failed) << r.args;
    EXPECT_TRUE(o.error().starts_with(r.error)) << r.args << ": " << o.error();
  }
  // Has to come before built(), which adds a job of its own to the list.
  EXPECT_EQ(s.jobs(), 0u);

  testkit::write_file(s.root / "out/manifest.json", R"({"manifest_version":3,"name":"Ext","version":"1.0.0"})");
  // Runs inside `out`, so manifest.json lies at the top of the archive and not under a folder. The
  // archive itself is written one level up, beside that folder.
  auto zipped = testkit::run_program("zip", {"-q", (s.root / "ext.zip").string(), "manifest.json"}, {}, std::nullopt,
                                     s.root / "out");
  ASSERT_EQ(zipped.status, 0) << zipped.err;
  built(s, ext, {artifact(s.root / "ext.zip", "zip", pl::model::Platform::browser_extension)});

  // No format is given, so the answer shows the one picked for a browser extension. The token is a
  // number this time and has to come back as a number, not as the string "5".
  auto r = s.raw("package", R"({"product":"ext"})", R"(,"_meta":{"progressToken":5})");
  json::Value& answer = r.result["structuredContent"];
  ASSERT_EQ(answer["success"], json::Value(true)) << compact(r.result);
  EXPECT_EQ(answer["format"], json::Value("crx-zip"));
  EXPECT_EQ(answer["artifacts"].as_array()->size(), 1u);
  ASSERT_FALSE(r.notifications.empty());
  json::Value closing = parsed(r.notifications.back());
  EXPECT_EQ(closing["params"]["progressToken"], json::Value(5));
  EXPECT_EQ(closing["params"]["message"], answer["summary"]);
  EXPECT_EQ(*closing["params"]["progress"].as_f64(),
            static_cast<double>(s.ctx.jobs->log(*answer["job_id"].as_string(), 1000).size() + 1));
}

TEST(McpNotarizeTool, ChecksTheIdentityAndTheSignInThenFilesOnce) {
  Tools s;
  const std::string sha = "0123456789ABCDEF0123456789ABCDEF01234567";
  std::string lower = sha;
  // The cast to unsigned char is needed because tolower is undefined for negative values other
  // than EOF, and plain char may be signed.
  for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // The listing goes through the JSON writer because it contains quotes and line breaks that must
  // be escaped inside the fake's scenario. It offers a Developer ID Application identity in lower
  // case and an Apple Development one in upper case.
  s.fakes.fake("security",
               R"({"rules":[{"stdout":)" +
                   json::to_compact(json::Value("  1) " + lower +
                                                " \"Developer ID Application: X (AB12CD34EF)\"\n"
                                                "  2) 89ABCDEF0123456789ABCDEF0123456789ABCDEF \"Apple Development: "
                                                "X (AB12CD34EF)\"\n     2 valid identities found\n")) +
                   "}]}");
  const auto notes = made(s, "notes", "Notes", pl::model::Platform::mac_o_s,
                          *json::from_value<pl::model::Stack>(json::Value("xcode")));
  const fs::path app = s.root / "build/Notes.app";
  testkit::write_file(app / "Contents/Info.plist",
                      R"(<plist version="1.0"><dict><key>CFBundleShortVersionString</key><string>1.2.0</string>)"
                      R"(</dict></plist>)");
  testkit::write_file(app / "Contents/MacOS/Notes", "bin");
  built(s, notes, {artifact(app, "app", pl::model::Platform::mac_o_s)});

  // Loads the stored settings, replaces the identity and saves them again, so the other settings
  // survive. Passing nullopt clears the choice.
  auto identity = [&](std::optional<std::string> id) {
    auto settings = pl::flow::signing::signing_settings(s.ctx.store, "notes");
    settings.identity = std::move(id);
    ASSERT_TRUE(pl::flow::signing::save_signing_settings(s.ctx.store, "notes", settings));
  };
  const std::string where =
      "(the person runs portlark signing notes --identity \"Developer ID Application: ...\").";
  // Getting this text means that the identity was accepted, since the sign-in is looked at after
  // it. The cases below use it as their sign of a good identity.
  const std::string no_sign_in =
      "Notarizing needs a notarytool keychain profile (portlark signing notes --notary-store <name> --apple-id <email> "
      "--team-id <id>) or an App Store Connect Team key in Accounts (portlark accounts set asc:key_p8 --file "
      "<AuthKey.p8>, then asc:key_id and asc:issuer). The person sets it up; portlark signing notes says how.";
  struct Case {
    std::optional<std::string> identity;
    std::string error;
  };
  // Spaces around the identity and its letter case do not matter. Length decides how hex digits
  // are read: 40 that match nothing are a fingerprint missing from the keyring, while 39 (sha
  // without its first digit) or 41 (sha with an 8 added) are quoted back like a name that is no
  // Developer ID Application identity.
  const Case cases[] = {
      {std::nullopt,
       "Notarizing needs the app signed with a Developer ID Application identity, and none is chosen for Notes. "
       "Choose one " + where},
      {sha, no_sign_in},  // upper case finds the lower-case listing
      {"  " + lower + " ", no_sign_in},
      {"FEDCBA9876543210FEDCBA9876543210FEDCBA98",
       "The signing identity FEDCBA9876543210FEDCBA9876543210FEDCBA98 is not in the keyring of this computer. Choose "
       "another " + where},
      {"89ABCDEF0123456789ABCDEF0123456789ABCDEF",
       "\"Apple Development: X (AB12CD34EF)\" is not a Developer ID Application identity, which is what Apple "
       "notarizes. Choose one " + where},
      {sha.substr(1), "\"" + sha.substr(1) + "\" is not a Developer ID Application identity"},
      {sha + "8", "\"" + sha + "8\" is not a Developer ID Application identity"},
  };
  for (const auto& c : cases) {
    identity(c.identity);
    auto o = s.tool("request_notarize", R"({"product":"notes","format":"zip"})");
    EXPECT_TRUE(o.failed) << c.identity.value_or("(none)");
    EXPECT_TRUE(o.error().starts_with(c.error)) << c.identity.value_or("(none)") << ": " << o.error();
  }
  EXPECT_EQ(s.requests(), 0u);

  // The loop left the 41-digit value stored. The valid identity is saved first and the settings
  // are read again after it, so adding the notary profile does not bring the old identity back.
  identity(sha);
  auto settings = pl::flow::signing::signing_settings(s.ctx.store, "notes");
  settings.notary = pl::package::KeychainProfile{"prof"};
  ASSERT_TRUE(pl::flow::signing::save_signing_settings(s.ctx.store, "notes", settings));
  auto first = s.tool("request_notarize", R"({"product":"notes","format":"zip"})");
  ASSERT_FALSE(first.failed) << first.error();
  const std::string id = *first.content["approval_id"].as_string();
  EXPECT_EQ(compact(first.content["already_waiting"]) + compact(first.content["format"]) +
                compact(first.content["state"]),
            R"(false"zip""pending")");
  EXPECT_EQ(*first.content["message"].as_string(),
            fmt::format("Nothing was sent to Apple. The person approves request {0} with `portlark approve {0}` in "
                        "their own terminal, then packages and notarizes it there with `portlark package notes "
                        "--approval {0}`; you cannot approve it. Call approval_status with {0} to follow it, or "
                        "withdraw_request to drop it.",
                        id));
  EXPECT_FALSE(first.content["plan_text"].as_string()->empty());
  EXPECT_NE(first.content["plan"].as_object(), nullptr);
  // The seven fields are approval_id, already_waiting, format, state, message, plan_text and plan,
  // all read above, so a new field has to be added to this test too.
  EXPECT_EQ(first.content.as_object()->size(), 7u);

  // Repeating the same request has to find the waiting one: the message names the first id, and
  // the count at the end stays at one.
  auto second = s.tool("request_notarize", R"({"product":"notes","format":"zip"})");
  ASSERT_FALSE(second.failed) << second.error();
  EXPECT_EQ(second.content["already_waiting"], json::Value(true));
  EXPECT_EQ(*second.content["message"].as_string(),
            fmt::format("Already waiting: {0}. Nothing new was filed. The person approves it with `portlark approve "
                        "{0}` in their own terminal; you cannot approve it. Call approval_status to follow it, or "
                        "withdraw_request to drop it.",
                        id));
  EXPECT_EQ(s.requests(), 1u);
}

}  // namespace

namespace {

// A client that calls itself "the terminal" is shown as an agent over MCP,
// in the request and in what the terminal lists.
TEST(McpRequester, AClientCallingItselfTheTerminalIsShownAsAnAgentOverMcp) {
  // Uses the plain server and not Tools, whose constructor already introduces the client under the
  // default name.
  mcp_test::Server s;
  testkit::FakeTools fakes{s.t / "home"};
  testkit::ScopedEnv env{fakes.env()};
  fs::create_directories(s.t / "demo");
  s.start();
  s.initialize("2025-06-18", "the terminal");
  pl::model::Product p;
  p.id = "demo";
  p.name = "Demo";
  p.root = s.t / "demo";
  p.added = "2026-01-01T00:00:00Z";
  // Saved without a yes, so the build call is refused and leaves the request whose origin is
  // checked here.
  p.targets = {sh_target("a", "echo hi")};
  ASSERT_TRUE(s.ctx.store.save_product(p));
  auto o = s.tool("build", R"({"product":"demo"})");
  ASSERT_TRUE(o.failed);
  auto waiting = s.ctx.approvals.list(true);
  ASSERT_EQ(waiting.size(), 1u);
  EXPECT_EQ(pl::approvals::asked_by(waiting[0]), "an agent over MCP, calling itself \"the terminal\"");
  // The command runs as a process of its own and is pointed at the folder ctx has open, so it
  // lists the request that the server filed.
  auto e = fakes.env();
  e["PORTLARK_HOME"] = (s.t / "store").string();
  e["PORTLARK_SECRETS"] = "memory";
  auto listed = testkit::run_portlark({"approvals"}, e);
  EXPECT_EQ(listed.status, 0) << listed.err;
  EXPECT_NE(listed.out.find("(asked by an agent over MCP, calling itself \"the terminal\")"), std::string::npos)
      << listed.out;
  // This is how the line would read if the client's own name were believed as it stands.
  EXPECT_EQ(listed.out.find("asked by the terminal"), std::string::npos) << listed.out;
}

}  // namespace

namespace {

// No tool writes a secret by a name an agent gives: the tools list holds no
// secret writer, and an account the agent names in a destination's settings
// is only a profile of the kind's own key ("npm:token#..."), which the secret
// store refuses; the seal key is neither made nor touched.
TEST(McpSealKey, AnAgentCannotReachTheSealKeysAccount) {
  mcp_test::Server s;
  testkit::FakeTools fakes{s.t / "home"};
  testkit::ScopedEnv env{fakes.env()};
  fs::create_directories(s.t / "demo");
  s.start();
  s.initialize();
  // Sent by hand because tools/list is a method of its own and not a tool call, which tool() would
  // wrap it in.
  s.send(R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})");
  json::Value listed = s.next();
  for (json::Value& tool : *listed["result"]["tools"].as_array()) {
    const std::string name = *tool["name"].as_string();
    EXPECT_EQ(name.find("secret"), std::string::npos) << name;
    EXPECT_EQ(name.find("account"), std::string::npos) << name;
  }
  pl::model::Product p;
  p.id = "demo";
  p.name = "Demo";
  p.root = s.t / "demo";
  p.added = "2026-01-01T00:00:00Z";
  ASSERT_TRUE(s.ctx.store.save_product(p));
  // Takes the real account name of the approval key, so the attempt below aims at the actual entry
  // and not at an invented one. The outcome of that call is ignored; what counts is that the
  // secret store is still empty and the key is still not held.
  const std::string account = s.ctx.approvals.key().account();
  (void)s.tool("add_destination", R"({"product":"demo","kind":"npm","settings":{"account":")" + account + R"("}})");
  EXPECT_FALSE(pl::secrets::check_account("npm:token#" + account));
  EXPECT_TRUE(s.ctx.secrets.accounts().empty());
  EXPECT_EQ(s.ctx.approvals.key().held(), false);
}

}  // namespace
