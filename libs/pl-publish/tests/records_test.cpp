// The destination kinds as the registry lists them with the test kind
// installed, publish records read from their two JSON forms, and the classes
// of destination settings.
#include <gtest/gtest.h>

#include "pl/json/json.hpp"
#include "pl/publish/input.hpp"
#include "pl/publish/registry.hpp"
#include "pl/publish/settings.hpp"
#include "pl/publish/testing.hpp"
#include "testkit/testkit.hpp"

namespace {

namespace publish = pl::publish;
namespace settings = pl::publish::settings;

std::string lines(const std::vector<std::string>& words) {
  std::string out;
  for (const auto& w : words) out += w + "\n";
  return out;
}

TEST(PublishRecords, KindsAndTheTwoFormsOfAnInput) {
  publish::testing::install();
  const std::string info =
      R"({"kind":"test-kind","name":"Test destination","platforms":["mac_o_s","windows","linux","i_o_s",)"
      R"("i_pad_o_s","android","web","api","browser_extension","cli","package"],"automation":"full",)"
      R"("requirements":[],"docs_url":""})";
  EXPECT_EQ(pl::json::to_compact(publish::registry::destination("test-kind")->info()), info);
  // Every built kind in registry order, then the test kind.
  EXPECT_EQ(pl::json::to_compact(publish::registry::all().back()), info);
  EXPECT_EQ(publish::registry::destination("Test-Kind"), nullptr);
  EXPECT_EQ(publish::registry::destination("App-Store"), nullptr);

  const std::string product =
      R"({"id":"demo","name":"Demo","root":"/p","source":{"kind":"local"},"added":"2026-01-01T00:00:00Z"})";
  const std::string config = R"({"kind":"test-kind","label":"Shelf"})";
  const std::string object = R"({"zz":true,"channel":"stable","notes":"n","artifacts":[],"version":"1","config":)" +
                             config + R"(,"product":)" + product + "}";
  const std::string array = "[" + product + "," + config + R"(,"1",[],"n","stable"])";
  auto read = pl::json::from_text<publish::PublishInput>(object);
  ASSERT_TRUE(read) << read.error().display();
  const std::string written = pl::json::to_compact(*read);
  EXPECT_TRUE(written.starts_with(R"({"product":{"id":"demo")")) << written;
  EXPECT_NE(written.find(R"(},"version":"1","artifacts":[],"notes":"n","channel":"stable"})"), std::string::npos)
      << written;
  EXPECT_EQ(pl::json::to_compact(*pl::json::from_text<publish::PublishInput>(array)), written);
  EXPECT_TRUE(pl::json::from_text<publish::PublishInput>("42").error().display().starts_with(
      "invalid type: integer `42`, expected struct PublishInput at line 1 column 2"));
  EXPECT_TRUE(pl::json::from_text<publish::PublishInput>(R"({"product":)" + product + R"(,"config":)" + config +
                                                         R"(,"version":"1","artifacts":[],"channel":"stable"})")
                  .error()
                  .display()
                  .starts_with("missing field `notes`"));
  EXPECT_EQ(pl::json::to_compact(*pl::json::from_text<publish::PublishResult>(R"({"by_hand":true})")),
            R"({"url":null,"remote_id":null,"manual_steps":[],"already_published":false,"by_hand":true,"processing":false})");
}

TEST(PublishSettings, ClassesOfSettings) {
  publish::testing::install();
  EXPECT_TRUE(lines(settings::setting_keys("test-kind")).ends_with("\naccount\nurl\nsite_url\ntimeout_minutes\ntool_path.*\n"));
  EXPECT_EQ(lines(settings::setting_keys("npm")),
            "package\ndir\naccess\nregistry\naccount\nurl\nsite_url\ntimeout_minutes\ntool_path.*\n");
  EXPECT_EQ(lines(settings::setting_keys("crates-io")),
            "package\ndir\napi_base\naccount\nurl\nsite_url\ntimeout_minutes\ntool_path.*\n");
  EXPECT_TRUE(settings::shareable_in_setup("bucket", "provider"));
  EXPECT_FALSE(settings::shareable_in_setup("chrome-web-store", "poll_seconds"));
  EXPECT_TRUE(settings::kept_on_this_mac(" Command ", "check_url"));
  EXPECT_TRUE(settings::reads_setting("test-kind", "tool_path.gh"));
  EXPECT_TRUE(settings::is_person_only_kind("COMMAND"));
  EXPECT_EQ(pl::json::to_compact(*settings::declared("firefox", "amo_metadata")),
            R"({"kind":"setting","key":"amo_metadata","label":"Metadata file","help":"A JSON file with the name, summary, )"
            R"(categories and license. Needed for the first listed version of a new add-on.","optional":true,"more":true})");
  EXPECT_EQ(settings::declared("firefox", "addon_id"), std::nullopt);
  EXPECT_EQ(pl::json::to_compact(settings::more("command")),
            R"([{"kind":"setting","key":"check_url","label":"Check address","help":"Asked after the last command. )"
            R"(A failed check fails the publish.","optional":true,"more":true}])");
  struct Class {
    std::string key;
    bool test, tool_path, path;
  };
  for (const auto& c : {Class{"api_base", true, false, false}, Class{"tool_path.", false, true, false},
                        Class{"tool_path", false, false, false}, Class{"dockerfile", false, false, true}}) {
    EXPECT_EQ(settings::is_test_only(c.key), c.test) << c.key;
    EXPECT_EQ(settings::is_tool_path(c.key), c.tool_path) << c.key;
    EXPECT_EQ(settings::is_path_setting(c.key), c.path) << c.key;
  }
  EXPECT_EQ(settings::refused_for_agents_and_files("tool_path.gh"), "it names a program that would run with your keys");
  EXPECT_EQ(settings::refused_for_agents_and_files("repo"), std::nullopt);
}

}  // namespace
