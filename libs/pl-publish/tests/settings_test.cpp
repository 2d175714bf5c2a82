#include "pl/publish/settings.hpp"

#include <gtest/gtest.h>

#include <set>

#include "pl/json/json.hpp"
#include "pl/publish/registry.hpp"
#include "pl/publish/testing.hpp"

namespace {

namespace json = pl::json;
namespace settings = pl::publish::settings;
using pl::publish::DestinationInfo;
using pl::publish::Requirement;
using pl::publish::RequirementKind;

struct Settings : ::testing::Test {
  void SetUp() override { pl::publish::testing::install(); }
};

std::vector<std::string> keys_of(const std::vector<Requirement>& reqs) {
  std::vector<std::string> out;
  for (const auto& r : reqs) out.push_back(r.key);
  return out;
}

TEST_F(Settings, FurtherSettingsComeInTableOrderAsOptionalExtras) {
  using V = std::vector<std::string>;
  EXPECT_EQ(keys_of(settings::more("firefox")), (V{"amo_channel", "amo_metadata", "source_dir"}));
  EXPECT_EQ(keys_of(settings::more("cloudflare")), (V{"env", "production_branch", "publish_dir", "dir"}));
  EXPECT_EQ(keys_of(settings::more("command")), (V{"check_url"}));
  EXPECT_TRUE(settings::more("announce").empty());
  EXPECT_TRUE(settings::more("Firefox").empty()) << "kinds compare exactly";
  for (const auto& r : settings::more("google-play"))
    EXPECT_TRUE(r.optional && r.more && r.kind == RequirementKind::setting);

  EXPECT_EQ(json::to_compact(*settings::declared("firefox", "amo_metadata")),
            R"({"kind":"setting","key":"amo_metadata","label":"Metadata file","help":"A JSON file with the name, )"
            R"(summary, categories and license. Needed for the first listed version of a new add-on.",)"
            R"("optional":true,"more":true})");
  EXPECT_FALSE(settings::declared("firefox", "addon_id")) << "a declared requirement, not a further setting";
  EXPECT_EQ(settings::declared("gitlab-releases", "host")->help,
            "Only for a self managed GitLab: its host name, e.g. gitlab.example.com. gitlab.com when empty.");
  EXPECT_EQ(settings::declared("npm", "registry")->help, "Another npm registry address. npm's default when empty.");
  EXPECT_EQ(settings::declared("server", "public_url")->help,
            "Shown as the result link after the upload, e.g. https://example.com/downloads.");
  EXPECT_EQ(settings::declared("firefox", "amo_channel")->help,
            "listed (public on addons.mozilla.org, reviewed by Mozilla) or unlisted (signed file only). listed when "
            "empty.");
  for (const char* apple : {"app-store", "testflight", "mac-app-store"})
    EXPECT_EQ(settings::declared(apple, "bundle_id")->help,
              "The app's identifier, e.g. com.example.app. Read from the product when empty.");
  EXPECT_EQ(settings::declared("google-play", "build_number")->label, "Version code");

  EXPECT_EQ(keys_of(settings::more("netlify")), (V{"site_name", "account_slug", "dir"}));
  for (const auto& info : pl::publish::registry::all()) {
    auto keys = keys_of(settings::more(info.kind));
    EXPECT_EQ(std::set<std::string>(keys.begin(), keys.end()).size(), keys.size()) << info.kind << ": each once";
  }
}

TEST_F(Settings, SettingKeysOfARegisteredKindEndWithTheCommonOnes) {
  using V = std::vector<std::string>;
  const V keys = settings::setting_keys("test-kind");
  ASSERT_GE(keys.size(), 5u);
  EXPECT_EQ(V(keys.end() - 5, keys.end()), (V{"account", "url", "site_url", "timeout_minutes", "tool_path.*"}));
  EXPECT_TRUE(settings::setting_keys("not-a-kind").empty()) << "not even the common ones";
  EXPECT_EQ(settings::setting_keys("github-releases").front(), "repo") << "the built kind's own keys first";

  DestinationInfo github;
  github.kind = "github-releases";
  github.requirements = {Requirement::tool("gh", "GitHub CLI", ""),
                         Requirement(RequirementKind::setting, "repo", "Repository", ""),
                         Requirement(RequirementKind::secret, "github:token", "Token", "")};
  EXPECT_EQ(settings::setting_keys(github), (V{"repo", "draft", "target", "tag_prefix", "create_repo", "account", "url",
                                               "site_url", "timeout_minutes", "tool_path.*"}));
}

TEST_F(Settings, ReadsSettingTakesTheStarAsLongerKeysOnly) {
  struct Case {
    const char* kind;
    const char* key;
    bool reads;
  };
  const Case cases[] = {
      {"test-kind", "tool_path.gh", true}, {"test-kind", "tool_path.", false}, {"test-kind", "timeout_minutes", true},
      {"test-kind", "tool_path", false},   {"test-kind", "test_eror", false}, {"npm", "item_id", false},
      {"npm", "account", true},   {"crates-io", "account", true},    {"crates-io", "api_base", true},
  };
  for (const auto& c : cases) EXPECT_EQ(settings::reads_setting(c.kind, c.key), c.reads) << c.kind << " " << c.key;
}

TEST_F(Settings, KeyClasses) {
  EXPECT_TRUE(settings::is_tool_path("tool_path."));
  EXPECT_TRUE(settings::is_tool_path("tool_path.gh"));
  EXPECT_FALSE(settings::is_tool_path("tool_path"));
  EXPECT_FALSE(settings::is_tool_path("Tool_path.gh"));
  for (auto key : settings::kTestOnly) EXPECT_TRUE(settings::is_test_only(key));
  EXPECT_FALSE(settings::is_test_only("API_BASE"));
  EXPECT_TRUE(settings::is_path_setting("amo_metadata"));
  EXPECT_FALSE(settings::is_path_setting("path")) << "the server's remote path is no local file";
  EXPECT_TRUE(settings::is_person_only_kind(" Command "));
  EXPECT_TRUE(settings::is_person_only_kind("COMMAND\t"));
  EXPECT_FALSE(settings::is_person_only_kind("commands"));

  EXPECT_EQ(settings::refused_for_agents_and_files("api_base"),
            "it only exists for tests and changes where your keys go or whom Portlark trusts");
  EXPECT_EQ(settings::refused_for_agents_and_files("tool_path.gh"), "it names a program that would run with your keys");
  EXPECT_EQ(settings::refused_for_agents_and_files("tool_path"), std::nullopt);
  EXPECT_EQ(settings::refused_for_agents_and_files("repo"), std::nullopt);
}

TEST_F(Settings, WhatStaysOnThisMacAndWhatMayBeShared) {
  struct Case {
    const char* kind;
    const char* key;
    bool kept;
    bool shareable;
  };
  const Case cases[] = {
      {" Command ", "check_url", true, false},
      {"command", "account", true, false},
      {"command", "timeout_minutes", false, true},  // shared because the kind reads it
      {"command", "tool_path.sh", false, false},
      {"npm", "registry", false, true},
      {"npm", "tool_path.npm", false, false},
      {"bucket", "provider", false, true},
      {"chrome-web-store", "poll_seconds", false, false},
      {"github-releases", "create_repo", false, false},
      {"github-releases", "draft", false, true},
      {"github-releases", "account", false, true},
      {"test-kind", "account", false, true},
      {"test-kind", "url", false, true},
      {"test-kind", "test_error", false, false},
      {"Bucket", "provider", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(settings::kept_on_this_mac(c.kind, c.key), c.kept) << c.kind << " " << c.key;
    EXPECT_EQ(settings::shareable_in_setup(c.kind, c.key), c.shareable) << c.kind << " " << c.key;
  }
}

}  // namespace
