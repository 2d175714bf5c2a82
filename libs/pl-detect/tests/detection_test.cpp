#include <gtest/gtest.h>

#include "pl/base/clock.hpp"
#include "pl/detect/detection.hpp"
#include "pl/json/json.hpp"

namespace {

using namespace pl::detect;
namespace model = pl::model;
namespace json = pl::json;

TEST(ReleaseVersion, Table) {
  struct Case {
    const char* text;
    bool release;
  };
  const Case cases[] = {
      {"1.2.3", true},           {"0.10.0-beta.1", true},  {"1.0.0+build.7", true},   {"0.0.0", true},
      {"1.0.0-rc.01", true},     {"1.0.0-a-b+x-y.2", true}, {"10.20.30", true},
      {"1.2", false},            {"v1.2.3", false},        {"01.2.3", false},         {"1.2.3-", false},
      {"1.2.3-beta..1", false},  {"1.2.3+", false},        {"1.2.3.4", false},        {"1..3", false},
      {"1.2.3-be_ta", false},    {"", false},              {"1.2.3 ", false},         {"1.2.x", false},
      {"1.2.3+a+b", false},      {"1.2.3-+a", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_release_version(c.text), c.release) << c.text;
}

TEST(SuggestVersion, Table) {
  struct Case {
    const char* text;
    std::optional<std::string> suggestion;
  };
  const Case cases[] = {
      {"v1.2", "1.2.0"},          {"2", "2.0.0"},          {"1.4-rc.1", "1.4.0-rc.1"}, {"V3.1.4", "3.1.4"},
      {"1.0+b.2", "1.0.0+b.2"},   {"1.2.3.4", std::nullopt}, {"01.2", std::nullopt},   {"1.x", std::nullopt},
      {"", std::nullopt},         {"vv1", std::nullopt},   {"1.0 beta", std::nullopt}, {"1..2", std::nullopt},
      {"1.2-", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(suggest_version(c.text), c.suggestion) << c.text;
}

TEST(FolderName, LastComponentOrProduct) {
  EXPECT_EQ(folder_name("/work/My App"), "My App");
  EXPECT_EQ(folder_name("/work/app/"), "app");
  EXPECT_EQ(folder_name("/work/caf\xFF"), "caf\xEF\xBF\xBD");
  EXPECT_EQ(folder_name("/"), "Product");
  EXPECT_EQ(folder_name("/work/.."), "Product");
  const std::string here = std::filesystem::current_path().filename().string();
  if (!here.empty())
    for (const char* typed : {".", "./"}) EXPECT_EQ(folder_name(typed), here) << typed;
}

TEST(Detection, WrittenWithEveryKeyInOrder) {
  Detection d;
  d.name = "Demo";
  EXPECT_EQ(json::to_compact(d),
            R"({"name":"Demo","stacks":[],"targets":[],"version":null,"bundle_id":null,"summary":null,)"
            R"("icon":null,"version_files":[],"notes":[],"found_in":[],"version_invalid":null,"ready_made":false})");
  d.version_files.push_back({"src-tauri/Cargo.toml", VersionFormat::cargo_toml, "1.0.0"});
  d.icon = "/p/icon.png";
  auto v = json::to_value(d);
  EXPECT_EQ(*v.find("icon")->as_string(), "/p/icon.png");
  EXPECT_EQ(json::to_compact(d.version_files), R"([{"path":"src-tauri/Cargo.toml","format":"cargo_toml","version":"1.0.0"}])");
}

TEST(VersionFormat, WordsInDeclarationOrder) {
  EXPECT_EQ(json::to_compact(VersionFormat::package_json), "\"package_json\"");
  EXPECT_EQ(json::to_compact(VersionFormat::version_file), "\"version_file\"");
  EXPECT_LT(VersionFormat::gradle_kts, VersionFormat::gradle);
  for (size_t i = 0; i < version_format_names.size(); ++i)
    EXPECT_EQ(version_format_from_name(version_format_names[i]), static_cast<VersionFormat>(i));
  EXPECT_EQ(version_format_from_name("toml"), std::nullopt);
}

TEST(ProductFrom, CopiesTheDetectionAndStampsNow) {
  pl::clock::FakeClock fake;
  pl::clock::ScopedClock scoped(fake);
  Detection d;
  d.name = "Demo";
  d.stacks = {model::Stack::tauri};
  d.version = "1.2.3";
  d.summary = "A demo";
  d.notes = {"kept out"};
  d.version_invalid = "x";
  d.ready_made = true;
  auto p = product_from("demo", "/p/demo", model::Source::Local{}, d);
  EXPECT_EQ(p.id, "demo");
  EXPECT_EQ(p.name, "Demo");
  EXPECT_EQ(p.root, "/p/demo");
  EXPECT_EQ(p.stacks, d.stacks);
  EXPECT_EQ(p.version, "1.2.3");
  EXPECT_EQ(p.summary, "A demo");
  EXPECT_EQ(p.added, "2023-11-14T22:13:20Z");
  EXPECT_TRUE(p.environments.empty());
  EXPECT_TRUE(p.destinations.empty());
  EXPECT_FALSE(p.updated || p.added_by || p.tag_prefix);
}

}  // namespace
