// Flutter apps: the pubspec's texts as YAML reads them.
#include <gtest/gtest.h>

#include "pl/detect/detect.hpp"
#include "testkit/testkit.hpp"

namespace {

using namespace pl::detect;

struct Texts {
  std::optional<std::string> name, summary, version;
};

Texts read_pubspec(const std::string& pubspec) {
  testkit::TempDir dir;
  testkit::write_file(dir / "app/pubspec.yaml", pubspec + "dependencies:\n  flutter:\n    sdk: flutter\n");
  const Detection d = detect_folder(dir / "app");
  std::optional<std::string> version;
  if (!d.version_files.empty()) version = d.version_files.front().version;
  return {d.name, d.summary, version};
}

TEST(Flutter, PubspecBlockScalarsAndQuotes) {
  struct Case {
    std::string pubspec;
    std::optional<std::string> summary;
  };
  const Case cases[] = {
      {"description: >-\n  Keeps a log\n  of the tides.\n\n", "Keeps a log of the tides."},
      {"description: >\n  Folded\n  text\n", "Folded text"},
      {"description: |\n  Line one\n  line two\n", "Line one\nline two"},
      {"description: |+\n  Kept\n\n", "Kept"},  // the summary is trimmed whatever the chomping
      {"description: \"Quoted \\\"text\\\"\" # a comment\n", "Quoted \"text\""},
      {"description: 'it''s'\n", "it's"},
      {"description:\n  nested: value\n", std::nullopt},
      // Text that is no YAML is read line by line, as before.
      {"description: a: b\n", "a: b"},
  };
  for (const auto& c : cases) {
    const Texts t = read_pubspec("name: tide_log\n" + c.pubspec + "version: 1.2.0+3\n");
    EXPECT_EQ(t.summary, c.summary) << c.pubspec;
    EXPECT_EQ(t.name, "tide_log") << c.pubspec;
    EXPECT_EQ(t.version, "1.2.0+3") << c.pubspec;
  }
  // A plain number stays the text it is written with.
  EXPECT_EQ(read_pubspec("name: app\nversion: 1.0\n").version, "1.0");
  EXPECT_EQ(read_pubspec("name: 2048\n").name, "2048");
}

}  // namespace

namespace {

// A plugin package's platform folders hold the plugin's code; its app is
// the example.
TEST(Flutter, APluginHasNoAppTargets) {
  const std::string plugin =
      "name: lark_camera\nversion: 0.3.0\nenvironment:\n  sdk: '>=3.0.0 <4.0.0'\n\nflutter:\n  plugin:\n    "
      "platforms:\n      android:\n        package: com.lark.camera\n        pluginClass: LarkCameraPlugin\n      ios:\n"
      "        pluginClass: LarkCameraPlugin\n";
  for (const std::string& text : {plugin, plugin + "broken: [\n"}) {  // read as YAML, and line by line
    testkit::TempDir dir;
    testkit::write_file(dir / "pubspec.yaml", text);
    for (const char* sub : {"android/src", "ios/Classes", "example/lib", "example/android", "example/ios"})
      std::filesystem::create_directories(dir / sub);
    const Detection d = detect_folder(dir.path());
    EXPECT_TRUE(d.targets.empty()) << text;
    EXPECT_EQ(d.name, "lark_camera");
    EXPECT_EQ(d.version, "0.3.0");
    EXPECT_NE(std::find(d.notes.begin(), d.notes.end(),
                        "This folder is a Flutter plugin, not an app, so it has no app to build. The app that shows it "
                        "is in example/: add that folder as a product to build it."),
              d.notes.end())
        << testing::PrintToString(d.notes);
  }
  // The example is an app.
  testkit::TempDir dir;
  testkit::write_file(dir / "pubspec.yaml", "name: example\nflutter:\n  uses-material-design: true\n");
  std::filesystem::create_directories(dir / "android");
  EXPECT_EQ(detect_folder(dir.path()).targets.size(), 2u);
}

}  // namespace
