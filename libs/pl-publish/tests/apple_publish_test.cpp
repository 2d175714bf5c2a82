// The Apple destinations' plans and publishes, against a loopback App Store
// Connect and pl-fake as xcrun.
#include <gtest/gtest.h>

#include "fake_asc.hpp"
#include "kind_calls.hpp"
#include "pl/json/json.hpp"
#include "pl/model/artifact.hpp"
#include "pl/publish/kinds/apple.hpp"
#include "pl/publish/registry.hpp"
#include "testkit/testkit.hpp"

namespace {

using pl::publish::PublishInput;

std::string last_line(const std::string& out) {
  auto lines = testkit::lines(out);
  return lines.empty() ? std::string() : lines.back();
}

struct AppleCalls : ::testing::Test {
  testkit::TempDir t;
  testkit::FakeTools tools{t / "home"};
  std::string key = fake_asc::p256_key(t.path());

  testkit::Env env() {
    auto env = tools.env();
    env["PORTLARK_HOME"] = (t / "store").string();
    return env;
  }
  testkit::RunResult planned(const PublishInput& in) { return kind_calls::plan(in, env()); }
  testkit::RunResult execute(const PublishInput& in) {
    return kind_calls::execute(in,
                               {{"asc:key_id", "KEY123ABCD"},
                                {"asc:issuer", "69a6de70-0000-47e3-e053-5b8c7c11a4d1"},
                                {"asc:key_p8", key}},
                               env());
  }
};

TEST_F(AppleCalls, PlanOfATestFlightUpload) {
  auto in = fake_asc::acme(t.path(), 2'500'000);
  auto r = planned(in);
  ASSERT_EQ(r.status, 0) << r.err;
  auto plan = pl::json::parse_value(r.out).value();
  EXPECT_EQ(*plan.find("title")->as_string(), "Upload Acme 1.0.0 to App Store Connect");
  const auto& steps = *plan.find("steps")->as_array();
  ASSERT_EQ(steps.size(), 8u);
  EXPECT_EQ(*steps[0].find("description")->as_string(), "Create the upload of build 7 (version 1.0.0, IOS)");
  EXPECT_EQ(*steps[0].find("request")->as_string(),
            "POST https://api.appstoreconnect.apple.com/v1/buildUploads (App Store Connect key ••••)");
  EXPECT_EQ(*steps[1].find("description")->as_string(), "Declare App.ipa (2.5 MB)");
  EXPECT_EQ(*steps[6].find("description")->as_string(),
            "Once processed, add the build to the TestFlight groups: Internal, External");
  const std::string notes = pl::json::to_compact(*plan.find("notes"));
  EXPECT_NE(notes.find("Portlark stops before the upload if a named group does not exist."), std::string::npos);
  EXPECT_NE(notes.find("The build is in Internal, External. Internal groups get it at once; an external group gets it "
                       "after Beta App Review, so submit it there if it asks."),
            std::string::npos);

  in.config.settings.erase("groups");
  EXPECT_EQ(pl::json::parse_value(planned(in).out)->find("steps")->as_array()->size(), 6u);
  in.config.settings["groups"] = "Internal";
  in.config.settings["uploader"] = "altool";
  in.config.settings["tool_path.xcrun"] = "/usr/local/bin/xcrun";
  in.product.bundle_id = "com.acme.app";
  EXPECT_EQ(pl::json::parse_value(planned(in).out)->find("steps")->as_array()->size(), 4u);
}

TEST_F(AppleCalls, UploadThroughTheApiIntoTwoGroups) {
  fake_asc::Server s({{0, 2000}, {2000, 1000}});
  std::string bytes;
  for (int i = 0; i < 3000; ++i) bytes.push_back(static_cast<char>(i % 251));
  testkit::write_file(t / "App.ipa", bytes);
  auto in = fake_asc::acme(t.path(), 3000);
  in.config.settings["api_base"] = s.base();
  in.config.settings["poll_seconds"] = "0";
  auto r = execute(in);
  ASSERT_EQ(r.status, 0) << r.err << r.out;
  for (std::string_view line : {"Sending part 1 of 2 (2.0 KB)", "Sending part 2 of 2 (1.0 KB)", "Build 7: VALID",
                                "Internal gets every build already.", "Added to External."})
    EXPECT_NE(r.out.find(line), std::string::npos) << line << "\n" << r.out;
  EXPECT_EQ(last_line(r.out),
            R"({"url":"https://appstoreconnect.apple.com/apps/123456789/distribution","remote_id":"B7","manual_steps":)"
            R"(["Open https://appstoreconnect.apple.com/apps/123456789/testflight and answer the export compliance )"
            R"(question for build 7 if asked.","The build is in Internal, External. Internal groups get it at once; an )"
            R"(external group gets it after Beta App Review, so submit it there if it asks."],)"
            R"("already_published":false,"by_hand":false,"processing":false})");
  EXPECT_EQ(s.seen("PUT", "/part/1").at(0).body, bytes.substr(0, 2000));
  EXPECT_EQ(s.seen("PUT", "/part/2").at(0).body, bytes.substr(2000));
  EXPECT_EQ(s.seen("PUT", "/part/1").at(0).header("Content-Type"), "application/octet-stream");
  const std::string sha = testkit::run_program("sha256sum", {(t / "App.ipa").string()}).out.substr(0, 64);
  EXPECT_NE(s.seen("PATCH", "/v1/buildUploadFiles/F1").at(0).body.find(R"({"hash":")" + sha + R"(","algorithm":"SHA_256"})"),
            std::string::npos);
  EXPECT_EQ(s.seen("POST", "/v1/betaBuildLocalizations").at(0).body,
            R"({"data":{"type":"betaBuildLocalizations","attributes":{"locale":"en-US","whatsNew":"Fixed the crash"},)"
            R"("relationships":{"build":{"data":{"type":"builds","id":"B7"}}}}})");
  EXPECT_EQ(r.out.find(key.substr(40, 20)), std::string::npos);
}

TEST_F(AppleCalls, MissingGroupStopsBeforeTheUpload) {
  fake_asc::Server s({{0, 3}});
  testkit::write_file(t / "App.ipa", "ipa");
  auto in = fake_asc::acme(t.path(), 3);
  in.config.settings["api_base"] = s.base();
  in.config.settings["groups"] = "Beta";
  auto r = execute(in);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "TestFlight has no group named \"Beta\" for this app (groups: Internal, External). Fix the \"groups\" "
            "setting or make the group in App Store Connect. Nothing was uploaded.\n");
  EXPECT_EQ(s.seen("POST", "/v1/buildUploads").size(), 0u);
}

TEST_F(AppleCalls, AltoolThatSaysRedundantBinaryIsADuplicate) {
  fake_asc::Server s({});
  testkit::write_file(t / "App.ipa", "ipa");
  tools.fake("xcrun", R"({"rules":[{"list":[["{env:API_PRIVATE_KEYS_DIR}","{dir}/keys.txt"]],)"
                      R"("stdout":"ERROR: Redundant Binary Upload\n","exit":0}],"record_env":["API_PRIVATE_KEYS_DIR"]})");
  auto in = fake_asc::acme(t.path(), 3);
  in.config.settings = {{"apple_id", "123456789"}, {"build_number", "7"}, {"uploader", "altool"},
                        {"bundle_id", "com.acme.app"}, {"api_base", s.base()}, {"poll_seconds", "0"},
                        {"tool_path.xcrun", (tools.bin_dir() / "xcrun").string()}};
  auto r = execute(in);
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_EQ(r.err,
            "Not uploaded: App Store Connect already has build 7 of version 1.0.0. Raise the build number (the "
            "\"build_number\" setting; every upload needs a new one) and publish again.\n");
  auto calls = tools.calls("xcrun");
  ASSERT_EQ(calls.size(), 1u);
  const std::string dir = calls[0].env.at("API_PRIVATE_KEYS_DIR");
  EXPECT_EQ(testkit::read_file(tools.dir() / "keys.txt"), "AuthKey_KEY123ABCD.p8 600\n");
  EXPECT_FALSE(std::filesystem::exists(dir));
  EXPECT_EQ(calls[0].argv[0], "altool");
  EXPECT_EQ(calls[0].argv[calls[0].argv.size() - 3], "KEY123ABCD");
}

TEST_F(AppleCalls, SetupStepsAndFillFromTheBuiltApp) {
  namespace apple = pl::publish::apple;
  EXPECT_TRUE(apple::to_json(apple::setup_steps("testflight"))
                  .starts_with(R"([{"text":"Join the Apple Developer Program (paid, yearly). A free Apple )"
                               R"(Account cannot upload builds.","link":["Enroll","https://developer.apple.com/)"
                               R"(programs/enroll/"]},)"));
  EXPECT_EQ(apple::to_json(apple::setup_steps("npm")), "[]");

  testkit::write_file(t / "Acme.app/Contents/Info.plist",
                      R"(<?xml version="1.0" encoding="UTF-8"?><plist version="1.0"><dict>)"
                      R"(<key>CFBundleVersion</key><string>42</string></dict></plist>)");
  const auto built = *pl::json::from_text<std::vector<pl::model::Artifact>>(
      R"([{"path":")" + (t / "App.ipa").string() + R"(","kind":"ipa","platform":"i_o_s","size":1},)"
      R"({"path":")" + (t / "Acme.app").string() + R"(","kind":"app","platform":"mac_o_s","size":1}])");
  auto filled = [&](std::string_view config) {
    auto c = *pl::json::from_text<pl::model::DestinationConfig>(config);
    pl::publish::registry::destination(c.kind)->fill_from_build(c, built);
    return pl::json::to_compact(c);
  };
  EXPECT_EQ(filled(R"({"kind":"testflight","label":"TF","settings":{"apple_id":"1"}})"),
            R"({"kind":"testflight","label":"TF","settings":{"apple_id":"1","build_number":"42"},"environment":"",)"
            R"("channel":"stable"})");
  EXPECT_NE(filled(R"({"kind":"testflight","label":"TF","settings":{"build_number":"3"}})").find(R"("build_number":"3")"),
            std::string::npos);
}

}  // namespace
