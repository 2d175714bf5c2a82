// Google Play, the Microsoft Store and Edge Add-ons: their words in this
// process, Edge against a loopback API, and Play and the Store as the publish
// job runs them, with pl-fake as fastlane.
#include <gtest/gtest.h>

#include "fake_asc.hpp"
#include "kind_calls.hpp"
#include "pl/json/json.hpp"
#include "pl/publish/kinds/edge.hpp"
#include "pl/publish/kinds/google_play.hpp"
#include "pl/store/secrets.hpp"
#include "testkit/job.hpp"

namespace {

namespace play = pl::publish::google_play;
namespace edge = pl::publish::edge;
using fake_asc::json_reply;
using pl::publish::PublishInput;

std::string err(const auto& result) { return result ? std::string("(no error)") : result.error().display(); }

PublishInput acme(const std::string& kind, const std::string& label, const std::filesystem::path& file,
                  const std::string& artifact_kind) {
  PublishInput in;
  in.product.id = "acme";
  in.product.name = "Acme";
  in.product.root = file.parent_path();
  in.product.added = "2024-01-01T00:00:00Z";
  in.product.bundle_id = "com.acme.app";
  in.config.kind = kind;
  in.config.label = label;
  in.version = "1.0.0";
  in.notes = "Fixed the crash";
  pl::model::Artifact a;
  a.path = file;
  a.kind = artifact_kind;
  a.size = 12;
  in.artifacts.push_back(a);
  return in;
}

TEST(GooglePlay, RolloutsTracksAndNotes) {
  auto in = acme("google-play", "Play", "/p/app.aab", "aab");
  struct Case {
    std::string status, share;
    std::optional<std::string> want;  // nullopt: an error; "": no rollout
  };
  const std::string need = "Play: a staged rollout (release_status inProgress) needs \"rollout\", the share of users "
                           "to start with (0.1 is 10 percent)";
  const std::string range = "Play: \"rollout\" is the share of users to start with, between 0 and 1 (0.1 is 10 percent)";
  for (const auto& c : std::vector<Case>{{"inProgress", "0.1", "0.1"}, {"inProgress", "1", "1"},
                                         {"inProgress", "0.05", "0.05"}, {"inProgress", "0", std::nullopt},
                                         {"inProgress", "1.5", std::nullopt}, {"inProgress", "abc", std::nullopt},
                                         {"inProgress", "0.1x", std::nullopt}, {"InProgress", "abc", ""},
                                         {"completed", "7", ""}}) {
    in.config.settings = {{"release_status", c.status}, {"rollout", c.share}};
    auto r = play::rollout(in);
    if (!c.want)
      EXPECT_EQ(err(r), range) << c.share;
    else
      EXPECT_EQ(r.value().value_or(""), *c.want) << c.status << " " << c.share;
  }
  in.config.settings = {{"release_status", "inProgress"}};
  EXPECT_EQ(err(play::rollout(in)), need);

  in.config.settings.clear();
  for (auto [channel, track, place] : std::vector<std::tuple<pl::model::Channel, std::string, std::string>>{
           {pl::model::Channel::stable, "production", "Test and release, Production"},
           {pl::model::Channel::beta, "beta", "Test and release, Testing, the \"beta\" track"},
           {pl::model::Channel::alpha, "internal", "Test and release, Testing, Internal testing"}}) {
    in.channel = channel;
    EXPECT_EQ(play::track(in), track);
    EXPECT_EQ(play::manual_steps(in, "/p/app.aab", "x")[1], "Go to " + place + " and click \"Create new release\".");
  }
  EXPECT_FALSE(play::release_notes(" \n"));
  EXPECT_EQ(play::release_notes(" " + std::string(501, 'a')).value(), std::string(500, 'a'));

  in.product.bundle_id.reset();
  in.config.settings["tool_path.fastlane"] = "/bin/true";
  EXPECT_EQ(err(play::GooglePlay().plan(in)), "Play: set \"package_name\" (e.g. com.example.app)");
  in.config.settings["package_name"] = "com.acme.app";
  in.artifacts[0].kind = "apk";
  in.notes = std::string(499, 'n') + "\nsecond line";
  auto plan = play::GooglePlay().plan(in).value();
  EXPECT_EQ(plan.steps[0].command->args[1], "--apk");
  EXPECT_EQ(plan.notes[2], "Your release notes are sent as the changelog, cut to Play's limit of 500 characters (en-US): " +
                               std::string(499, 'n') + "...");
}

TEST(Edge, OperationIdsAndAddresses) {
  for (auto [location, want] : std::vector<std::pair<std::string, std::optional<std::string>>>{
           {"https://x/v1/products/p/submissions/draft/package/operations/abc/", "abc"},
           {"abc", "abc"}, {"///", std::nullopt}, {"/ops/a\xC3\xA9", std::nullopt}, {"\t/ops/x1\t", "x1"}})
    EXPECT_EQ(edge::operation_id({{"location", location}}), want) << location;
  EXPECT_FALSE(edge::operation_id({}));

  auto in = acme("edge-addons", "Edge", "/p/ext.zip", "zip");
  EXPECT_EQ(err(edge::base(in)), "Edge: set \"Product ID\" (product_id) in the destination settings");
  in.config.settings = {{"product_id", "x/../other?"}, {"api_base", "http://127.0.0.1:1///"}};
  EXPECT_EQ(edge::base(in).value(), "http://127.0.0.1:1/v1/products/x%2F..%2Fother%3F");
  for (std::string dots : {".", ".."}) {
    in.config.settings["product_id"] = dots;
    const std::string refused =
        "Edge: \"product_id\" cannot be empty, \".\" or \"..\": it goes into the service's address as one part. "
        "Nothing was sent.";
    EXPECT_EQ(err(edge::base(in)), refused);
    EXPECT_EQ(err(edge::EdgeAddons().plan(in)), refused);
  }
}

struct EdgeRun : ::testing::Test {
  testkit::TempDir t;
  testkit::HttpServer api;
  testkit::TestJob job;
  pl::secrets::Secrets secrets = pl::secrets::Secrets::memory();
  const std::string product = "0b1c2d3e-0000-1111-2222-333344445555";
  const std::string base = "/v1/products/" + product;
  void SetUp() override {
    ASSERT_TRUE(secrets.set("edge:client_id", "client-0001"));
    ASSERT_TRUE(secrets.set("edge:api_key", "edge-key-secret"));
    testkit::write_file(t / "ext.zip", "zip bytes");
    testkit::Reply accepted;
    accepted.status = 202;
    accepted.headers = {{"Location", api.url(base + "/submissions/draft/package/operations/abc/")}};
    api.on("POST", base + "/submissions/draft/package", accepted);
    accepted.headers = {{"Location", "pub-op-7"}};
    api.on("POST", base + "/submissions", accepted);
    api.on_sequence("GET", base + "/submissions/draft/package/operations/abc",
                    {json_reply(200, R"({"status":"InProgress"})"), json_reply(200, R"({"status":"Succeeded"})")});
    api.on("GET", base + "/submissions/operations/pub-op-7", json_reply(200, R"({"status":"Succeeded"})"));
  }
  pl::Result<pl::publish::PublishResult> run() {
    auto in = acme("edge-addons", "Edge", t / "ext.zip", "zip");
    in.notes = "  ";
    in.config.settings = {{"product_id", product}, {"api_base", api.url("")}, {"poll_seconds", "0"}};
    pl::jobs::JobCtx ctx = job.ctx();
    return edge::EdgeAddons().execute(in, secrets, ctx);
  }
};

TEST_F(EdgeRun, UploadsWaitsAndPublishes) {
  auto r = run();
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_EQ(r->remote_id, "pub-op-7");
  EXPECT_EQ(r->url, "https://partner.microsoft.com/dashboard/microsoftedge/" + product + "/packages/dashboard");
  auto seen = api.requests();
  ASSERT_EQ(seen.size(), 5u);
  EXPECT_EQ(seen[0].body, "zip bytes");
  EXPECT_EQ(seen[0].header("Authorization"), "ApiKey edge-key-secret");
  EXPECT_EQ(seen[0].header("X-ClientID"), "client-0001");
  EXPECT_EQ(seen[2].path, base + "/submissions/draft/package/operations/abc");
  EXPECT_EQ(seen[3].body, R"({"notes":"Acme 1.0.0"})");
}

TEST_F(EdgeRun, AFailedOperationStopsBeforeThePublish) {
  api.on_sequence("GET", base + "/submissions/draft/package/operations/abc",
                  {json_reply(200, R"({"status":"Failed","message":"bad","errors":[{"code":1}]})")});
  EXPECT_EQ(err(run()), R"(Edge upload Failed: bad [{"code":1}])");
  EXPECT_EQ(api.count("POST", base + "/submissions"), 0u);
  api.on_sequence("GET", base + "/submissions/draft/package/operations/abc", {json_reply(200, "{}")});
  EXPECT_EQ(err(run()), "Edge upload is still running at Microsoft; check Partner Center");
  EXPECT_EQ(api.count("GET", base + "/submissions/draft/package/operations/abc"), 1u + 120u);
  testkit::Reply no_location;
  no_location.status = 202;
  api.on("POST", base + "/submissions/draft/package", no_location);
  EXPECT_EQ(err(run()), "Edge upload: no operation id in the answer");
}

struct StoresPublish : ::testing::Test {
  testkit::TempDir t;
  testkit::FakeTools tools{t / "home"};
  testkit::Env env() {
    auto env = tools.env();
    env["PORTLARK_HOME"] = (t / "store").string();
    return env;
  }
  testkit::RunResult planned(const PublishInput& in) { return kind_calls::plan(in, env()); }
  testkit::RunResult execute(const PublishInput& in, const kind_calls::Given& given = {}) {
    return kind_calls::execute(in, given, env());
  }
};

TEST_F(StoresPublish, PlayByHandWhenFastlaneIsMissing) {
  testkit::write_file(t / "app.aab", "bundle bytes");
  auto in = acme("google-play", "Play", t / "app.aab", "aab");
  in.channel = pl::model::Channel::alpha;
  in.config.settings["tool_path.fastlane"] = (t / "no-fastlane").string();
  auto plan = pl::json::parse_value(planned(in).out).value();
  EXPECT_EQ(*plan.find("title")->as_string(), "Release Acme 1.0.0 on Google Play (by hand)");
  EXPECT_EQ(pl::json::to_compact(*plan.find("steps")),
            R"([{"description":"Check app.aab and compute its SHA-256","command":null,"request":null}])");
  EXPECT_EQ(plan.find("irreversible")->as_bool(), false);

  auto r = execute(in);
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string sha = testkit::run_program("sha256sum", {(t / "app.aab").string()}).out.substr(0, 64);
  EXPECT_NE(r.out.find("app.aab is ready (SHA-256 " + sha + "). fastlane is not installed; the steps follow."),
            std::string::npos);
  const auto result = pl::json::parse_value(testkit::lines(r.out).back()).value();
  EXPECT_EQ(*result.find("url")->as_string(), "https://play.google.com/store/apps/details?id=com.acme.app");
  EXPECT_TRUE(result.find("remote_id")->is_null());
  EXPECT_EQ(result.find("by_hand")->as_bool(), true);
  EXPECT_EQ(pl::json::to_compact(*result.find("manual_steps")),
            R"(["Open https://play.google.com/console and choose Acme.","Go to Test and release, Testing, Internal )"
            R"(testing and click \"Create new release\".","Upload )" + (t / "app.aab").string() + " (SHA-256 " + sha +
                R"().","Set the release name to 1.0.0 and paste these release notes (Play shows up to 500 characters): )"
                R"(Fixed the crash","Click \"Next\", fix anything the review page flags, then \"Save and publish\" )"
                R"((or \"Start rollout\")."])");
}

TEST_F(StoresPublish, PlayThroughFastlane) {
  testkit::write_file(t / "app.aab", "bundle bytes");
  auto in = acme("google-play", "Play", t / "app.aab", "aab");
  in.channel = pl::model::Channel::alpha;
  in.config.settings["tool_path.fastlane"] = (tools.bin_dir() / "fastlane").string();
  tools.fake("fastlane", R"({"rules":[{"list":[["{arg:13}/..","{dir}/folder.txt"]],)"
                         R"("copy":[["{env:SUPPLY_JSON_KEY}","{dir}/key.json"],)"
                         R"(["{arg:13}/en-US/changelogs/default.txt","{dir}/notes.txt"]],"exit":0}],)"
                         R"("record_env":["SUPPLY_JSON_KEY"]})");
  auto plan = pl::json::parse_value(planned(in).out).value();
  const auto& step = plan.find("steps")->as_array()->front();
  EXPECT_EQ(pl::json::to_compact(*step.find("command")->find("args")),
            R"(["supply","--aab",")" + (t / "app.aab").string() +
                R"(","--track","internal","--package_name","com.acme.app","--release_status","completed",)"
                R"x("--skip_upload_metadata","true","--metadata_path","(private temporary folder with the release notes)",)x"
                R"("--skip_upload_images","true","--skip_upload_screenshots","true"])");

  const std::string key = R"({"client_email":"bot@x","private_key":"-----BEGIN PRIVATE KEY-----\nMIIEvQIBADANBgkqhkiG9w0BAQ\n-----END PRIVATE KEY-----\n"})";
  auto r = execute(in, {{"play:service_account_json", key}});
  ASSERT_EQ(r.status, 0) << r.err << r.out;
  EXPECT_NE(testkit::lines(r.out).back().find(R"("remote_id":"com.acme.app@internal")"), std::string::npos);
  EXPECT_EQ(testkit::read_file(tools.dir() / "key.json"), key);
  EXPECT_EQ(testkit::read_file(tools.dir() / "notes.txt"), "Fixed the crash");
  EXPECT_EQ(testkit::read_file(tools.dir() / "folder.txt"), "android 700\nplay-service-account.json 600\n");
  const auto key_path = tools.calls("fastlane")[0].env.at("SUPPLY_JSON_KEY");
  EXPECT_FALSE(std::filesystem::exists(key_path));

  tools.fake("fastlane", R"({"rules":[{"stderr":"Version code 7 Has Already Been Used; Package not found\n","exit":1}]})");
  r = execute(in, {{"play:service_account_json", key}});
  EXPECT_EQ(r.err,
            "Not uploaded: Google Play already has this version code. Every upload needs a higher versionCode: raise it "
            "in your app (build.gradle, defaultConfig, versionCode), build the bundle again and publish again.\n");
}

TEST_F(StoresPublish, MicrosoftStoreStepsAndHelpers) {
  testkit::write_file(t / "App.msi", "installer");
  auto in = acme("microsoft-store", "Store", t / "App.msi", "msi");
  auto plan = planned(in);
  EXPECT_NE(plan.out.find("Under Packages, set the package URL to the HTTPS link where the installer is hosted (for "
                          "example its GitHub release asset) for App.msi (SHA-256 (computed when run)), with its silent "
                          "install switches."),
            std::string::npos)
      << plan.out;
  auto r = execute(in);
  EXPECT_NE(r.out.find(R"("url":"https://partner.microsoft.com/dashboard/apps-and-games/overview")"), std::string::npos);
  EXPECT_NE(r.out.find(R"("by_hand":true)"), std::string::npos);

  in.config.settings = {{"release_status", "inProgress"}, {"rollout", "0.25"}};
  EXPECT_EQ(pl::publish::google_play::rollout(in).value(), std::optional<std::string>("0.25"));
  EXPECT_EQ(pl::publish::google_play::track(in), "production");
  EXPECT_EQ(pl::publish::google_play::release_notes("  "), std::nullopt);
  EXPECT_EQ(pl::publish::edge::operation_id({{"Location", "https://h/ops/xyz/"}}), "xyz");
  EXPECT_EQ(pl::publish::edge::operation_id({{"Location", "//"}}), std::nullopt);
}

}  // namespace
