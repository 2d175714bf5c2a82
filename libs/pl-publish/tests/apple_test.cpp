// The Apple destinations in this process: their words, plans and altool
// judgements, and the App Store Connect client against a loopback server.
#include <gtest/gtest.h>

#include <cstdlib>

#include "fake_asc.hpp"
#include "pl/base/text.hpp"
#include "pl/publish/kinds/apple.hpp"
#include "pl/publish/kinds/apple_api.hpp"
#include "pl/publish/registry.hpp"
#include "pl/store/secrets.hpp"
#include "testkit/job.hpp"

namespace {

namespace apple = pl::publish::apple;
using apple::Variant;

std::string err(const auto& result) { return result ? std::string("(no error)") : result.error().display(); }

TEST(AppleWords, PlatformsWhatsNewAndAltoolVerdicts) {
  for (auto [word, want] : std::vector<std::pair<std::string, std::string>>{
           {"ios", "IOS"}, {" macOS ", "MAC_OS"}, {"osx", "MAC_OS"}, {"tvOS", "TV_OS"}, {"appletvos", "TV_OS"},
           {"xros", "VISION_OS"}, {"visionOS", "VISION_OS"}})
    EXPECT_EQ(apple::asc_platform(word).value(), want) << word;
  EXPECT_EQ(err(apple::asc_platform(" watchOS")),
            "The platform \"watchos\" is not one App Store Connect takes. Use ios, macos, appletvos or visionos.");

  EXPECT_FALSE(apple::whats_new(" \n "));
  const std::string e = "\xC3\xA9";  // one character, two bytes
  std::string exact, over;
  for (int i = 0; i < 4000; ++i) exact += e;
  over = exact + "x";
  auto whole = apple::whats_new(exact);
  EXPECT_FALSE(whole->cut);
  EXPECT_EQ(whole->text, exact);
  auto cut = apple::whats_new(" " + over + " ");
  EXPECT_TRUE(cut->cut);
  EXPECT_EQ(cut->text, exact);

  const std::string no_line =
      "altool did not say the upload succeeded (no \"No errors uploading\" or \"UPLOAD SUCCEEDED\" line)";
  for (auto [output, want] : std::vector<std::pair<std::string, std::optional<std::string>>>{
           {"No errors uploading 'App.ipa'\n", std::nullopt},
           {"  ** upload succeeded **\n", std::nullopt},
           {"No errors uploading\n  *** Error: Redundant Binary Upload  \n", "*** Error: Redundant Binary Upload"},
           {"note\nERROR ITMS-90062: bad\nUPLOAD SUCCEEDED", "ERROR ITMS-90062: bad"},
           {"the Upload Failed here", "the Upload Failed here"},
           {"", no_line},
           {"Some other words\n", no_line}})
    EXPECT_EQ(apple::altool_failure(output), want) << output;

  const std::string id = "0f1e2d3c-4b5a-6978-8a9b-0c1d2e3f4a5b";
  EXPECT_EQ(apple::delivery_id("No errors uploading. Delivery UUID: " + id + "\n"), id);
  EXPECT_EQ(apple::delivery_id("{\"delivery-uuid\":\"" + id + "\",\"x\":1}"), id);
  EXPECT_FALSE(apple::delivery_id(id + " before the Delivery word"));
}

TEST(AppleSettings, GroupsUploaderPlatformAndTool) {
  pl::model::DestinationConfig c;
  c.label = "TF";
  c.settings["groups"] = " Internal, ,External ,";
  EXPECT_EQ(apple::Apple::groups(Variant::testflight, c), (std::vector<std::string>{"Internal", "External"}));
  EXPECT_TRUE(apple::Apple::groups(Variant::app_store, c).empty());
  EXPECT_FALSE(apple::Apple(Variant::app_store).publishes_notes(c));
  EXPECT_TRUE(apple::Apple(Variant::testflight).publishes_notes(c));

  for (auto [word, altool] : std::vector<std::pair<std::string, bool>>{{"", false}, {" API ", false}, {"ALTOOL", true}}) {
    c.settings["uploader"] = word;
    EXPECT_EQ(apple::Apple::uploader(c).value(), altool) << word;
  }
  c.settings["uploader"] = "Transporter";
  EXPECT_EQ(err(apple::Apple::uploader(c)),
            "TF: the upload method \"transporter\" is not known. Use api or altool (or leave it empty for api).");
  // An unknown method leaves out the tool; altool puts Xcode first.
  EXPECT_EQ(apple::Apple(Variant::testflight).requirements(c).size(), 5u);

  c.settings["uploader"] = "altool";
  auto tool_key = [&](const char* developer_dir) {
    ::setenv("DEVELOPER_DIR", developer_dir, 1);
    auto reqs = apple::Apple(Variant::testflight).requirements(c);
    ::unsetenv("DEVELOPER_DIR");
    EXPECT_EQ(reqs.size(), 6u);
    EXPECT_EQ(reqs[0].label, "Xcode");
    return reqs[0].key;
  };
  EXPECT_EQ(tool_key("/Library/Developer/CommandLineTools"), "altool");
  EXPECT_EQ(tool_key("/Applications/Xcode.app/Contents/Developer"), "xcrun");
  c.settings["tool_path.xcrun"] = "/opt/xcrun";
  EXPECT_EQ(tool_key("/Library/Developer/CommandLineTools"), "xcrun");

  pl::publish::PublishInput in = fake_asc::acme("/p", 1);
  in.config.settings.erase("groups");
  EXPECT_EQ(apple::Apple::platform_type(Variant::testflight, in, "pkg"), "macos");
  EXPECT_EQ(apple::Apple::platform_type(Variant::testflight, in, "ipa"), "ios");
  EXPECT_EQ(apple::Apple::platform_type(Variant::mac_app_store, in, "ipa"), "macos");
  in.config.settings["platform"] = "tvOS";
  EXPECT_EQ(apple::Apple::platform_type(Variant::mac_app_store, in, "pkg"), "tvOS");
}

TEST(ApplePlan, StepsNotesAndRefusals) {
  struct Case {
    std::map<std::string, std::string> settings;
    std::string notes;
    size_t steps;
  };
  const std::vector<Case> cases = {
      {{}, "Fixed", 6},
      {{{"groups", "Internal"}}, "Fixed", 8},
      {{{"groups", "Internal"}}, " ", 7},
      {{{"uploader", "altool"}, {"bundle_id", "com.acme.app"}}, "Fixed", 2},
      {{{"uploader", "altool"}, {"bundle_id", "com.acme.app"}, {"groups", "Internal"}}, "Fixed", 4},
  };
  for (const auto& c : cases) {
    auto in = fake_asc::acme("/p", 2'500'000);
    in.config.settings = {{"apple_id", "123456789"}};
    for (const auto& [k, v] : c.settings) in.config.settings[k] = v;
    in.notes = c.notes;
    auto plan = apple::Apple(Variant::testflight).plan(in);
    ASSERT_TRUE(plan) << plan.error().display();
    EXPECT_EQ(plan->steps.size(), c.steps) << pl::json::to_compact(*plan);
    const std::string shown = pl::json::to_compact(*plan);
    EXPECT_EQ(shown.find("AuthKey_K"), std::string::npos);
  }

  auto in = fake_asc::acme("/p", 2'500'000);
  in.notes = std::string(4001, 'n');
  auto plan = apple::Apple(Variant::testflight).plan(in);
  ASSERT_TRUE(plan);
  EXPECT_NE(std::find(plan->notes.begin(), plan->notes.end(),
                      "The release notes are longer than the 4000 characters What to Test takes, so they are cut."),
            plan->notes.end());
  in.notes = "";
  plan = apple::Apple(Variant::testflight).plan(in);
  EXPECT_NE(std::find(plan->notes.begin(), plan->notes.end(),
                      "There are no release notes, so What to Test is left as it is."),
            plan->notes.end());

  // The altool step shows neither key nor folder; a Bundle ID is needed only there.
  in.config.settings["uploader"] = "altool";
  EXPECT_EQ(err(apple::Apple(Variant::testflight).plan(in)),
            "TestFlight: the Bundle ID is not set (like com.example.app). Register it under Certificates, Identifiers & "
            "Profiles, Identifiers, then set bundle_id in the destination.");
  in.product.bundle_id = "com.acme.app";
  plan = apple::Apple(Variant::testflight).plan(in);
  ASSERT_TRUE(plan) << plan.error().display();
  EXPECT_EQ(plan->steps[0].command->display(),
            "API_PRIVATE_KEYS_DIR='(private temporary folder with AuthKey_••••.p8)' xcrun altool --upload-package "
            "/p/App.ipa --type ios --apple-id 123456789 --bundle-id com.acme.app --bundle-version 7 "
            "--bundle-short-version-string 1.0.0 --apiKey '••••' --apiIssuer '••••'");

  struct Bad {
    std::string key, value, error;
  };
  for (const auto& b : std::vector<Bad>{
           {"apple_id", " ", "TestFlight: set \"Apple ID of the app (numbers)\" (apple_id) in the destination settings"},
           {"platform", "watchOS",
            "The platform \"watchos\" is not one App Store Connect takes. Use ios, macos, appletvos or visionos."},
           {"uploader", "Transporter",
            "TestFlight: the upload method \"transporter\" is not known. Use api or altool (or leave it empty for "
            "api)."},
           {"api_base", "https://asc.example.com",
            "TestFlight: the test setting api_base may only point at this machine (localhost, 127.0.0.1 or [::1]), "
            "not at asc.example.com. Remove it."}}) {
    auto bad = fake_asc::acme("/p", 1);
    bad.config.settings[b.key] = b.value;
    EXPECT_EQ(err(apple::Apple(Variant::testflight).plan(bad)), b.error) << b.key;
  }
  auto pkg = fake_asc::acme("/p", 1);
  EXPECT_NE(err(apple::Apple(Variant::mac_app_store).plan(pkg)).find("no signed installer package (.pkg) to publish"),
            std::string::npos);
}

TEST(AppleSetup, StepsAsJson) {
  EXPECT_EQ(apple::setup_steps("app-store").size(), 5u);
  EXPECT_EQ(apple::setup_steps("mac-app-store").size(), 6u);
  EXPECT_TRUE(apple::setup_steps("google-play").empty());
  const std::string json = apple::to_json({apple::step("a"), apple::step("b", std::pair{"T", "https://x.example/"})});
  EXPECT_EQ(json, R"([{"text":"a","link":null},{"text":"b","link":["T","https://x.example/"]}])");
}

// The client and the publish against the loopback App Store Connect.
struct AppleRun : ::testing::Test {
  testkit::TempDir t;
  std::string key = fake_asc::p256_key(t.path());
  testkit::TestJob job;
  pl::secrets::Secrets secrets = pl::secrets::Secrets::memory();
  std::string bytes;

  void SetUp() override {
    for (size_t i = 0; i < 3000; ++i) bytes.push_back(static_cast<char>('a' + i % 26));
    testkit::write_file(t / "App.ipa", bytes);
    ASSERT_TRUE(secrets.set("asc:key_id", "KEY123ABCD"));
    ASSERT_TRUE(secrets.set("asc:issuer", "issuer-0000-1111"));
    ASSERT_TRUE(secrets.set("asc:key_p8", key));
  }
  apple::Asc client(const fake_asc::Server& s, std::string key_text = {}) {
    return apple::Asc::create(s.base(), "KEY123ABCD", "issuer-0000-1111", key_text.empty() ? key : key_text,
                              job.ctx(), std::chrono::seconds(0))
        .value();
  }
  pl::publish::PublishInput input(const fake_asc::Server& s) {
    auto in = fake_asc::acme(t.path(), bytes.size());
    in.config.settings["api_base"] = s.base() + "//";
    in.config.settings["poll_seconds"] = "0";
    return in;
  }
  pl::Result<pl::publish::PublishResult> run(const pl::publish::PublishInput& in) {
    pl::jobs::JobCtx ctx = job.ctx();
    return pl::publish::registry::destination(in.config.kind)->execute(in, secrets, ctx);
  }
  std::string lines() {
    std::string out;
    for (const auto& l : job.lines()) out += l.text + "\n";
    return out;
  }
};

TEST_F(AppleRun, ConflictsAreWordedByWhatAppleSaid) {
  fake_asc::Server s({{0, 3000}});
  auto in = input(s);
  for (auto [status, body, want] : std::vector<std::tuple<int, std::string, std::string>>{
           {409, "A DUPLICATE build exists",
            "Not uploaded: App Store Connect already has build 7 of version 1.0.0. Raise the build number (the "
            "\"build_number\" setting; every upload needs a new one) and publish again. Apple said: Creating the build "
            "upload failed (409 Conflict): A DUPLICATE build exists"},
           {409, "locked", "Not uploaded: Creating the build upload failed (409 Conflict): locked"},
           {500, "KEY123ABCD broke", "Creating the build upload failed (500 Internal Server Error): •••• broke"}}) {
    s.server.on("POST", "/v1/buildUploads", fake_asc::json_reply(status, body));
    auto asc = client(s);
    EXPECT_EQ(err(asc.create_upload(in, "1", "1.0.0", "7", "IOS")), want);
  }
  // One slash between base and path, and a blank answer is null.
  auto asc = client(s);
  EXPECT_TRUE(asc.commit("F1", "00").has_value());
  EXPECT_EQ(s.seen("PATCH", "/v1/buildUploadFiles/F1").size(), 1u);
  // A key that cannot sign sends nothing.
  const size_t before = s.server.requests().size();
  auto bad = client(s, "-----BEGIN PRIVATE KEY-----\nAAAA\n-----END PRIVATE KEY-----\n");
  EXPECT_EQ(err(bad.find_groups("1", {"Internal"})),
            "The App Store Connect key is not a valid .p8 private key. Add the key again in Accounts.");
  EXPECT_EQ(s.server.requests().size(), before);
}

TEST_F(AppleRun, PartsAreRetriedCheckedAndBounded) {
  fake_asc::Server s({});
  auto asc = client(s);
  auto ops = [&](std::string json) { return pl::json::parse_value(json).value().as_array()->front(); };
  const std::string a = s.server.url("/a"), b = s.server.url("/b"), c = s.server.url("/c");
  // Twice 500, then 200: the part goes on; no method means PUT, no offset 0.
  s.server.on_sequence("PUT", "/a", {fake_asc::json_reply(500, ""), fake_asc::json_reply(500, ""), testkit::Reply{}});
  EXPECT_TRUE(asc.send_parts(t / "App.ipa", {ops(R"([{"url":")" + a + R"(","length":10}])")}).has_value());
  ASSERT_EQ(s.seen("PUT", "/a").size(), 3u);
  EXPECT_EQ(s.seen("PUT", "/a")[2].body, bytes.substr(0, 10));
  EXPECT_EQ(s.seen("PUT", "/a")[2].header("Authorization"), "");

  s.server.on("PUT", "/a", testkit::Reply{});
  s.server.on("PUT", "/c", testkit::Reply{});
  s.server.on("PUT", "/b", fake_asc::json_reply(500, ""));
  pl::json::Array three = {ops(R"([{"url":")" + a + R"(","offset":0,"length":1000}])"),
                           ops(R"([{"url":")" + b + R"(","offset":1000,"length":1000}])"),
                           ops(R"([{"url":")" + c + R"(","offset":2000,"length":1000}])")};
  EXPECT_EQ(err(asc.send_parts(t / "App.ipa", three)), "Sending part 2 of 3 failed: answered 500 Internal Server Error");
  EXPECT_EQ(s.seen("PUT", "/c").size(), 0u);

  struct Bad {
    std::string op, error;
  };
  for (const auto& bad : std::vector<Bad>{
           {R"({"url":")" + a + R"("})", "An upload operation has no length"},
           {R"({"length":1})", "An upload operation has no address"},
           {R"({"method":"GET /x","url":")" + a + R"(","length":1})", "An upload operation has the method GET /x"},
           {R"({"url":")" + a + R"(","offset":2999,"length":2})",
            "An upload operation asks for 2 bytes from byte 2999, but the file has 3000 bytes"},
           {R"({"url":")" + a + R"(","offset":1,"length":18446744073709551615})",
            "An upload operation asks for 18446744073709551615 bytes from byte 1, but the file has 3000 bytes"}}) {
    const size_t before = s.server.requests().size();
    EXPECT_EQ(err(asc.send_parts(t / "App.ipa", {ops("[" + bad.op + "]")})), bad.error);
    EXPECT_EQ(s.server.requests().size(), before) << bad.op;
  }
}

TEST_F(AppleRun, WaitsRunOutQuietlyOrStopOnARefusal) {
  fake_asc::Server s({});
  auto asc = client(s);
  s.server.on("GET", "/v1/buildUploads/U1", fake_asc::json_reply(200, R"({"data":{"attributes":{"state":{"state":"PROCESSING"}}}})"));
  EXPECT_EQ(asc.wait_upload("U1").value(), std::nullopt);
  EXPECT_EQ(s.seen("GET", "/v1/buildUploads/U1").size(), 60u);
  s.server.on("GET", "/v1/buildUploads/U1",
              fake_asc::json_reply(200, R"({"data":{"attributes":{"state":{"state":"FAILED","errors":[)"
                                        R"({"code":"E1","description":"Bad icon"},{"code":"E2","description":7}]}}}})"));
  EXPECT_EQ(err(asc.wait_upload("U1")), "App Store Connect refused the build: E1 Bad icon; E2");

  s.server.on("GET", "/v1/builds", fake_asc::json_reply(200, R"({"data":[]})"));
  auto landing = asc.land("1", "1.0.0", "7", "IOS").value();
  EXPECT_EQ(std::get<apple::Landing::NotYet>(landing.v).note, "App Store Connect still shows it as not listed yet");
  EXPECT_EQ(s.seen("GET", "/v1/builds").size(), 120u);
  s.server.on("GET", "/v1/builds", fake_asc::json_reply(200, R"({"data":[{"id":"B7","attributes":{"processingState":"INVALID"}}]})"));
  EXPECT_EQ(err(asc.land("1", "1.0.0", "7", "IOS")),
            "Apple processed build 7 of 1.0.0 and marked it INVALID. App Store Connect, the app, TestFlight shows why, "
            "and Apple usually emails the reason. Fix it, raise the build number and upload again.");
  const std::string q = s.seen("GET", "/v1/builds").back().query;
  EXPECT_EQ(q, "filter%5Bapp%5D=1&filter%5Bversion%5D=7&filter%5BpreReleaseVersion.version%5D=1.0.0&"
               "filter%5BpreReleaseVersion.platform%5D=IOS&limit=5");
}

TEST_F(AppleRun, GroupsPartlyAddedAndWhatToTestPatched) {
  fake_asc::Server s({{0, 3000}});
  s.server.on("GET", "/v1/builds/B7/betaBuildLocalizations",
              fake_asc::json_reply(200, R"({"data":[{"id":"L9","attributes":{"locale":"EN-us"}}]})"));
  s.server.on("PATCH", "/v1/betaBuildLocalizations/L9", fake_asc::json_reply(200, "{}"));
  s.server.on("POST", "/v1/builds/B7/relationships/betaGroups", fake_asc::json_reply(403, "no"));
  auto in = input(s);
  in.config.settings["groups"] = "internal,EXTERNAL";
  auto r = run(in);
  ASSERT_TRUE(r) << r.error().display();
  const std::string log = lines();
  EXPECT_NE(log.find("Internal gets every build already."), std::string::npos) << log;
  EXPECT_NE(log.find("Could not add the build to External: Adding the build to the groups failed (403 Forbidden): no"),
            std::string::npos);
  EXPECT_EQ(r->manual_steps.back(),
            "Add build 7 to the group External by hand: Adding the build to the groups failed (403 Forbidden): no");
  EXPECT_NE(r->manual_steps[1].find("The build is in Internal."), std::string::npos);
  EXPECT_EQ(s.seen("PATCH", "/v1/betaBuildLocalizations/L9")[0].body,
            R"({"data":{"type":"betaBuildLocalizations","id":"L9","attributes":{"whatsNew":"Fixed the crash"}}})");
  EXPECT_EQ(s.seen("POST", "/v1/builds/B7/relationships/betaGroups")[0].body,
            R"({"data":[{"type":"betaGroups","id":"G2"}]})");
}

TEST_F(AppleRun, NotProcessedYetAndAppStoreSteps) {
  fake_asc::Server s({{0, 3000}});
  s.server.on("GET", "/v1/builds", fake_asc::json_reply(200, R"({"data":[]})"));
  auto in = input(s);
  in.config.settings.erase("groups");
  auto r = run(in);
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_TRUE(r->processing);
  EXPECT_EQ(r->remote_id, "B7");  // the id Apple gave when it took the file
  EXPECT_EQ(r->manual_steps[0],
            "Apple has not finished processing build 7 (App Store Connect still shows it as not listed yet). Wait for "
            "its email, usually within 30 minutes, and check that the build is listed in App Store Connect.");

  s.server.on("GET", "/v1/builds", fake_asc::json_reply(200, R"({"data":[{"id":"B7","attributes":{"processingState":"VALID"}}]})"));
  in.config.kind = "app-store";
  auto ready = run(in);
  ASSERT_TRUE(ready) << ready.error().display();
  EXPECT_FALSE(ready->processing);
  ASSERT_EQ(ready->manual_steps.size(), 4u);
  EXPECT_EQ(ready->manual_steps[0],
            "Open https://appstoreconnect.apple.com/apps/123456789/distribution and add the iOS version 1.0.0 (the + "
            "next to the platform) if it is not there.");
  EXPECT_EQ(ready->manual_steps[3], "Click \"Add for Review\", then \"Submit for Review\".");
  const auto created = s.seen("POST", "/v1/buildUploads").back();
  EXPECT_EQ(created.body,
            R"({"data":{"type":"buildUploads","attributes":{"cfBundleShortVersionString":"1.0.0","cfBundleVersion":"7",)"
            R"("platform":"IOS"},"relationships":{"app":{"data":{"type":"apps","id":"123456789"}}}}})");
  EXPECT_TRUE(created.header("Authorization").starts_with("Bearer ey"));
  EXPECT_EQ(s.seen("POST", "/v1/buildUploadFiles").back().body,
            R"({"data":{"type":"buildUploadFiles","attributes":{"fileName":"App.ipa","fileSize":3000,)"
            R"("uti":"com.apple.ipa","assetType":"ASSET"},"relationships":{"buildUpload":{"data":)"
            R"({"type":"buildUploads","id":"U1"}}}}})");
}

}  // namespace
