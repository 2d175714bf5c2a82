// The shared project manifest: reading with the older spellings, and the
// merge that keeps the keys of the maker's other apps.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "pl/eco/shared/manifest.hpp"
#include "pl/json/json.hpp"
#include "testkit/testkit.hpp"

namespace {

namespace fs = std::filesystem;
namespace json = pl::json;
using pl::eco::TovikManifest;

TovikManifest manifest(std::string_view text) { return pl::eco::manifest_from_text(text).value(); }

TEST(Manifest, ReadsOlderSpellingsAndRefusesWhatDoesNotFit) {
  testkit::TempDir t;
  struct Case {
    std::string file;
    std::optional<std::string> want;
  };
  const Case cases[] = {
      {R"({"x":1,"showlarkProject":"s","name":"N","bundleId":"b","ramplarkReport":"r","icon":null})",
       R"({"name":"N","bundle_id":"b","ramplark_report":"r","showlark_project":"s","apps":[]})"},
      {R"({"name":"N","version":"1.2","summary":"S","icon":"i","apps":["portlark"]})",
       R"({"name":"N","version":"1.2","summary":"S","icon":"i","apps":["portlark"]})"},
      {R"({"name":"N","version":1})", std::nullopt},
      {R"({"name":"N","bundle_id":"a","bundleId":"b"})", std::nullopt},
      {R"({"name":"N","ramplarkReport":"a","ramplark_report":"b"})", std::nullopt},
      {R"({"name":"N","name":"M"})", std::nullopt},
      {R"({"name":"N","apps":"portlark"})", std::nullopt},
      {R"({"name":"N","apps":[1]})", std::nullopt},
      {R"({"version":"1"})", std::nullopt},
      {R"(["name"])", std::nullopt},
      {"name: N", std::nullopt},
  };
  for (const auto& c : cases) {
    testkit::write_file(t / ".toviklabs/product.json", c.file);
    auto m = pl::eco::read_manifest(t.path());
    EXPECT_EQ(m ? std::optional(json::to_compact(*m)) : std::nullopt, c.want) << c.file;
  }
  EXPECT_EQ(pl::eco::read_manifest(t / "missing"), std::nullopt);
}

TEST(Manifest, WriteMergesIntoTheFile) {
  testkit::TempDir t;
  struct Case {
    std::optional<std::string> file;
    std::string manifest, want;
  };
  const Case cases[] = {
      // No folder yet: the manifest's keys only.
      {std::nullopt, R"({"name":"Notes","version":"1.0","apps":["portlark"]})",
       "{\n  \"name\": \"Notes\",\n  \"version\": \"1.0\",\n  \"apps\": [\n    \"portlark\"\n  ]\n}"},
      // Older spelling and a cleared summary removed, each taking the last member into its place.
      {R"({"other":true,"bundleId":"a.b","summary":"s","name":"N"})",
       R"({"name":"Notes","bundle_id":"c.d","apps":["portlark"]})",
       "{\n  \"other\": true,\n  \"name\": \"Notes\",\n  \"bundle_id\": \"c.d\",\n  \"apps\": [\n    \"portlark\"\n  ]\n}"},
      {R"({"a":1,"version":"0.9","b":{"y":1,"x":2},"c":3,"apps":["ramplark","showlark"],"ramplarkReport":"old"})",
       R"({"name":"N","ramplark_report":"/r.json","apps":["portlark"]})",
       "{\n  \"a\": 1,\n  \"apps\": [\n    \"portlark\"\n  ],\n  \"b\": {\n    \"y\": 1,\n    \"x\": 2\n  },\n"
       "  \"c\": 3,\n  \"name\": \"N\",\n  \"ramplark_report\": \"/r.json\"\n}"},
      {R"(["not","an","object"])", R"({"name":"N"})", "{\n  \"name\": \"N\",\n  \"apps\": []\n}"},
      {"plain text", R"({"name":"N"})", "{\n  \"name\": \"N\",\n  \"apps\": []\n}"},
  };
  for (auto order : {json::ObjectOrder::Insertion, json::ObjectOrder::Sorted}) {
    json::set_object_order(order);
    for (const auto& c : cases) {
      fs::remove_all(t / ".toviklabs");
      if (c.file) testkit::write_file(t / ".toviklabs/product.json", *c.file);
      ASSERT_TRUE(pl::eco::write_manifest(t.path(), manifest(c.manifest))) << c.manifest;
      EXPECT_EQ(testkit::read_file(t / ".toviklabs/product.json"), c.want) << c.manifest;
    }
  }
  json::set_object_order(json::ObjectOrder::Insertion);
}

TEST(Manifest, AFileThatCannotBeReadIsNotReplaced) {
  testkit::TempDir t;
  const fs::path file = t / ".toviklabs/product.json";
  fs::create_directories(file.parent_path());
  // A pipe is never waited on, a folder is no file, a link is not followed:
  // each fails, and whatever the path holds stays.
  ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
  EXPECT_FALSE(pl::eco::write_manifest(t.path(), manifest(R"({"name":"N"})")));
  EXPECT_TRUE(fs::is_fifo(file));
  fs::remove(file);
  testkit::write_file(t / "elsewhere.json", R"({"keep":1})");
  fs::create_symlink(t / "elsewhere.json", file);
  auto r = pl::eco::write_manifest(t.path(), manifest(R"({"name":"N"})"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), file.string() + " is a link or not a plain file, so Portlark does not read it.");
  EXPECT_TRUE(fs::is_symlink(file));
  EXPECT_EQ(testkit::read_file(t / "elsewhere.json"), R"({"keep":1})");
}

}  // namespace
