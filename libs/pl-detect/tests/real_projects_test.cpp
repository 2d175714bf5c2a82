// Projects laid out the way their own tools make them today: Expo's lenient
// app.json, Android apps applied through a version catalog or a convention
// plugin, Xcode projects whose first target is a helper, Python versions kept
// in the package, Tauri front ends built by a pre-script. Each is detected
// whole, and where it carries a version, bumped through the version files.
#include <gtest/gtest.h>

#include <algorithm>

#include <fmt/format.h>

#include "pl/detect/detect.hpp"
#include "pl/detect/version.hpp"
#include "testkit/testkit.hpp"

namespace {

using namespace pl::detect;
namespace fs = std::filesystem;
using testkit::write_file;
using Strings = std::vector<std::string>;

// A fresh project folder holding `files` (a name ending in "/" is a folder).
struct Project {
  testkit::TempDir root;
  explicit Project(std::initializer_list<std::pair<const char*, std::string>> files) {
    for (const auto& [name, text] : files) {
      if (std::string_view(name).ends_with("/"))
        fs::create_directories(root / name);
      else
        write_file(root / name, text);
    }
  }
  Detection detect() const { return detect_any(root.path()); }
  std::string read(const char* name) const { return testkit::read_file(root / name); }
};

Strings ids(const Detection& d) {
  Strings out;
  for (const auto& t : d.targets) out.push_back(t.id);
  return out;
}

const pl::model::Target* target(const Detection& d, std::string_view id) {
  for (const auto& t : d.targets)
    if (t.id == id) return &t;
  return nullptr;
}

Strings commands(const pl::model::Target& t) {
  Strings out;
  for (const auto& c : t.build) out.push_back((c.cwd.empty() ? "" : c.cwd + ": ") + c.display());
  return out;
}

bool noted(const Detection& d, std::string_view part) {
  return std::any_of(d.notes.begin(), d.notes.end(), [&](const std::string& n) { return n.find(part) != n.npos; });
}

// ---------------------------------------------------------------- Expo

const char* const kExpoPackage = R"({"name": "lark-pkg", "version": "0.1.0", "dependencies": {"expo": "51"}})";

TEST(ExpoConfig, ReadAsJson5LikeExpoReadsIt) {
  struct Case {
    const char* what;
    const char* file;
    std::string text;
  };
  const Case cases[] = {
      {"trailing commas", "app.json",
       "{\n  \"expo\": {\n    \"name\": \"Lark Notes\",\n    \"version\": \"2.3.0\",\n"
       "    \"ios\": {\"bundleIdentifier\": \"com.lark.notes\",},\n  },\n}\n"},
      {"comments, bare keys and single quotes", "app.json",
       "// made by hand\n{\n  expo: {\n    /* shown on the phone */ name: 'Lark Notes',\n    'version': '2.3.0',\n"
       "    ios: {bundleIdentifier: 'com.lark.notes'},\n  },\n}\n"},
      {"app.config.json without app.json", "app.config.json",
       "{\"expo\": {\"name\": \"Lark Notes\", \"version\": \"2.3.0\", "
       "\"ios\": {\"bundleIdentifier\": \"com.lark.notes\"},},}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Project p{{"package.json", kExpoPackage}, {c.file, c.text}};
    const Detection d = p.detect();
    EXPECT_EQ(d.name, "Lark Notes");
    EXPECT_EQ(d.version, "2.3.0");
    EXPECT_EQ(d.bundle_id, "com.lark.notes");
    ASSERT_FALSE(d.version_files.empty());
    EXPECT_EQ(d.version_files[0], (VersionFile{c.file, VersionFormat::app_json, "2.3.0"}));
    // The iOS project is named after the app, not the package.
    const auto* ios = target(d, "ios-app");
    ASSERT_NE(ios, nullptr);
    EXPECT_NE(commands(*ios).back().find("-scheme LarkNotes"), std::string::npos) << commands(*ios).back();

    // The bump rewrites the version in place and keeps every other byte.
    auto written = version::set_version(p.root.path(), d.version_files, "2.4.0");
    ASSERT_TRUE(written) << written.error().display();
    std::string want = c.text;
    want.replace(want.find("2.3.0"), 5, "2.4.0");
    EXPECT_EQ(p.read(c.file), want);
  }
}

TEST(ExpoConfig, BrokenEvenForJson5IsNotedAndDetectionGoesOn) {
  Project p{{"package.json", kExpoPackage}, {"app.json", "{\"expo\": {\"name\": \"Lark\" \"version\": \"2.3.0\"}}"}};
  const Detection d = p.detect();
  EXPECT_TRUE(noted(d, "app.json could not be read, even as JSON5 (expected `,` or `}` at line 1 column 26)")) << d.notes.front();
  EXPECT_EQ(d.name, "lark-pkg");
  EXPECT_EQ(d.version, "0.1.0");
  EXPECT_EQ(ids(d), (Strings{"android-aab", "android-apk", "ios-app"}));
}

}  // namespace
