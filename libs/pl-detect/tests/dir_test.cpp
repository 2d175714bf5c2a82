// Directory recognition with stand-in recognisers: which ones see a folder,
// in which order, and the checks of detect_dir itself.
#include <gtest/gtest.h>

#include "pl/detect/stacks.hpp"
#include "stand_ins.hpp"
#include "testkit/testkit.hpp"

namespace {

using namespace pl::detect;
using namespace pl::detect::stacks;
namespace model = pl::model;
namespace fs = std::filesystem;
using testkit::write_file;

// Every stand-in writes its name into `calls`; the ones named in `targets`
// also propose a target, and `claims` decides the two chain steps that answer.
struct StandIns {
  std::vector<std::string> calls;
  std::set<std::string> targets;
  std::map<std::string, std::vector<fs::path>> claims;  // recogniser -> sub-folders it claims
  bool web_framework_matches = false;
  bool js_web_stack_matches = false;

  Recognisers make() {
    return stand_ins::make(
        [this](const std::string& name, Acc& acc, const Dir& d) {
          calls.push_back(name);
          for (const auto& c : claims[name]) acc.claimed.insert(d.folder / c);
          if (targets.contains(name))
            acc.target(name, d.rel_dir, target(name, name, model::Platform::cli, model::Stack::docker, {}, {"x"}));
        },
        [this](const std::string& name) { return name == "web_framework" ? web_framework_matches : js_web_stack_matches; },
        [this](Acc&) { calls.push_back("custom_builds"); });
  }
};

using Calls = std::vector<std::string>;

// The steps that run for a folder with no marker at all.
const Calls kAlways = {"python_setup", "dir_stacks"};

Calls with(Calls head, const Calls& tail = kAlways) {
  head.insert(head.end(), tail.begin(), tail.end());
  return head;
}

TEST(DetectDir, GateOrder) {
  struct Case {
    const char* what;
    std::vector<std::pair<const char*, const char*>> files;
    Calls calls;
  };
  const char* kRn = R"({"dependencies":{"react-native":"0.74"}})";
  const char* kElectron = R"({"devDependencies":{"electron":"30"}})";
  const Case cases[] = {
      {"nothing", {}, kAlways},
      {"tauri beats react native and the web chain",
       {{"src-tauri/tauri.conf.json", "{}"}, {"package.json", kRn}},
       with({"tauri"})},
      {"flutter ends the call",
       {{"pubspec.yaml", "name: a\nflutter:\n  uses-material-design: true\n"}, {"Dockerfile", ""}, {"go.mod", ""}},
       {"flutter"}},
      {"sdk: flutter, indented", {{"pubspec.yaml", "dependencies:\n  flutter:\n    sdk: flutter\n"}}, {"flutter"}},
      {"pubspec without flutter beside electron",
       {{"pubspec.yaml", "name: dart_tool\n  flutter: no\n"}, {"package.json", kElectron}},
       with({"electron"})},
      {"expo", {{"package.json", R"({"dependencies":{"expo":"50","electron":"1"}})"}}, with({"react_native"})},
      {"electron and a worker",
       {{"package.json", kElectron}, {"wrangler.toml", ""}},
       with({"electron", "worker"})},
      {"wrangler.jsonc without package.json", {{"wrangler.jsonc", "{}"}}, with({"worker"})},
      {"plain package runs the whole chain",
       {{"package.json", "{}"}},
       with({"web_framework", "js_web_stack", "npm_package", "node_server"})},
      {"invalid package.json counts as absent", {{"package.json", "{"}}, kAlways},
      {"xcode, swift, rust, go, python, docker, extension",
       {{"App.xcodeproj/project.pbxproj", ""},
        {"Package.swift", ""},
        {"Cargo.toml", ""},
        {"go.mod", ""},
        {"pyproject.toml", ""},
        {"Dockerfile", ""},
        {"manifest.json", R"({"manifest_version":3})"}},
       {"xcode", "swift_package", "rust", "go_module", "python_package", "docker", "dir_stacks", "extension"}},
      {"android markers", {{"gradlew", ""}}, with({"android"})},
      {"settings.gradle.kts", {{"settings.gradle.kts", ""}}, with({"android"})},
      {"manifest without manifest_version", {{"manifest.json", R"({"name":"x"})"}}, kAlways},
      {"a Cargo.toml folder is no file", {{"Cargo.toml/x", ""}}, kAlways},
  };
  for (const auto& c : cases) {
    testkit::TempDir dir;
    for (const auto& [path, text] : c.files) write_file(dir / path, text);
    StandIns s;
    Acc acc(dir.path());
    detect_dir(acc, dir.path(), 1, s.make());
    EXPECT_EQ(s.calls, c.calls) << c.what;
  }
}

TEST(DetectDir, FirstMatchEndsTheWebChain) {
  for (int matches = 0; matches < 2; ++matches) {
    testkit::TempDir dir;
    write_file(dir / "package.json", "{}");
    StandIns s;
    (matches == 0 ? s.web_framework_matches : s.js_web_stack_matches) = true;
    Acc acc(dir.path());
    detect_dir(acc, dir.path(), 0, s.make());
    EXPECT_EQ(s.calls, matches == 0 ? with({"web_framework"}) : with({"web_framework", "js_web_stack"}));
  }
}

TEST(DetectDir, AClaimedFolderSkipsXcodeAndroidRustFurtherStacksAndTheCandidate) {
  testkit::TempDir dir;
  for (const char* f : {"App.xcodeproj/x", "gradlew", "Cargo.toml", "Makefile", "go.mod"}) write_file(dir / f, "");
  // The Android recogniser claims its own folder; what follows in the same call sees it.
  StandIns s;
  s.claims["android"] = {""};
  Acc acc(dir.path());
  detect_dir(acc, dir.path(), 0, s.make());
  EXPECT_EQ(s.calls, (Calls{"xcode", "android", "go_module", "python_setup"}));
  EXPECT_TRUE(acc.build_candidates.empty());

  // Claimed by an earlier folder: the same folder one level down.
  testkit::TempDir root;
  write_file(root / "ios/App.xcodeproj/x", "");
  write_file(root / "ios/Cargo.toml", "");
  StandIns t;
  Acc acc2(root.path());
  acc2.claimed.insert(root / "ios");
  detect_dir(acc2, root / "ios", 1, t.make());
  EXPECT_EQ(t.calls, (Calls{"python_setup"}));
}

TEST(DetectDir, StaticSiteOnlyAtTheTopWithoutPackageOrTargets) {
  struct Case {
    const char* what;
    const char* index;  // where index.html goes
    bool package;
    bool docker_target;
    bool site;
  };
  const Case cases[] = {
      {"top", "index.html", false, false, true},
      {"one level down", "sub/index.html", false, false, false},
      {"beside package.json", "index.html", true, false, false},
      {"after a target", "index.html", false, true, false},
  };
  for (const auto& c : cases) {
    testkit::TempDir dir;
    write_file(dir / c.index, "<html></html>");
    if (c.package) write_file(dir / "package.json", "{}");
    if (c.docker_target) write_file(dir / "Dockerfile", "");
    StandIns s;
    if (c.docker_target) s.targets.insert("docker");
    Acc acc(dir.path());
    const bool sub = std::string_view(c.index).starts_with("sub/");
    detect_dir(acc, sub ? dir / "sub" : dir.path(), sub ? 1 : 0, s.make());
    const bool has = !acc.targets.empty() && acc.targets.back().id == "web";
    EXPECT_EQ(has, c.site) << c.what;
    if (!c.site) continue;
    const auto& t = acc.targets.back().target;
    EXPECT_EQ(t.name, "Website");
    EXPECT_EQ(t.platform, model::Platform::web);
    EXPECT_EQ(t.stack, model::Stack::static_site);
    EXPECT_TRUE(t.build.empty());
    EXPECT_EQ(t.outputs, std::vector<std::string>{"."});
    EXPECT_TRUE(t.requires_.empty());
    EXPECT_EQ(acc.stacks, std::vector<model::Stack>{model::Stack::static_site});
  }
}

TEST(DetectDir, VersionFile) {
  struct Case {
    std::string text;
    std::optional<std::string> version;
  };
  const Case cases[] = {
      {"1.2.3\n\n", "1.2.3"},
      {"\n  2.0.0  \r\n", "2.0.0"},
      {"1.2.3\nbeta\n", std::nullopt},
      {"\n\n", std::nullopt},
      {"1.2.3" + std::string(295, ' '), std::nullopt},  // 300 bytes
      {"1.2.3" + std::string(251, ' '), "1.2.3"},       // 256 bytes
      {"1.2.\xff", std::nullopt},
  };
  for (const auto& c : cases) {
    testkit::TempDir dir;
    write_file(dir / "VERSION", c.text);
    EXPECT_EQ(version_file_text(dir.path()), c.version) << c.text;
    Acc acc(dir.path());
    StandIns s;
    detect_dir(acc, dir.path(), 0, s.make());
    if (c.version) {
      ASSERT_EQ(acc.version_files.size(), 1u);
      EXPECT_EQ(acc.version_files[0], (VersionFile{"VERSION", VersionFormat::version_file, *c.version}));
    } else {
      EXPECT_TRUE(acc.version_files.empty());
    }
  }
  // Only the top folder's VERSION counts.
  testkit::TempDir dir;
  write_file(dir / "sub/VERSION", "1.0.0");
  Acc acc(dir.path());
  StandIns s;
  detect_dir(acc, dir / "sub", 1, s.make());
  EXPECT_TRUE(acc.version_files.empty());
}

TEST(DetectDir, CustomBuildCandidates) {
  struct Case {
    const char* file;
    bool target;
    bool candidate;
  };
  const Case cases[] = {
      {"Makefile", false, true}, {"makefile", false, true}, {"GNUmakefile", false, true},
      {"package.json", false, true}, {"Makefile", true, false}, {"README.md", false, false},
  };
  for (const auto& c : cases) {
    testkit::TempDir dir;
    write_file(dir / "sub" / c.file, c.file == std::string("package.json") ? "{}" : "");
    if (c.target) write_file(dir / "sub/Dockerfile", "");
    StandIns s;
    s.targets.insert("docker");
    Acc acc(dir.path());
    detect_dir(acc, dir / "sub", 2, s.make());
    ASSERT_EQ(acc.build_candidates.size(), c.candidate ? 1u : 0u) << c.file;
    if (!c.candidate) continue;
    EXPECT_EQ(acc.build_candidates[0].folder, dir / "sub");
    EXPECT_EQ(acc.build_candidates[0].rel, "sub");
    EXPECT_EQ(acc.build_candidates[0].depth, 2u);
  }
}

TEST(DetectDir, RelDirGoesToEveryRecogniser) {
  testkit::TempDir dir;
  write_file(dir / "a/b/go.mod", "");
  std::vector<std::string> seen;
  StandIns s;
  Recognisers r = s.make();
  r.go_module = [&](Acc&, const Dir& d) { seen.push_back(d.rel_dir + "@" + std::to_string(d.depth)); };
  Acc acc(dir.path());
  detect_dir(acc, dir / "a/b", 2, r);
  Acc outside(dir / "elsewhere");
  detect_dir(outside, dir / "a/b", 2, r);
  EXPECT_EQ(seen, (std::vector<std::string>{"a/b@2", "@2"}));
}

TEST(DetectDir, FallbackIconsRankFiveInOrder) {
  testkit::TempDir dir;
  write_file(dir / "build/icon.png", "b");
  write_file(dir / "assets/icon.png", "a");
  fs::create_directories(dir / "public/icon.png");  // a folder is no icon
  StandIns s;
  Acc acc(dir.path());
  detect_dir(acc, dir.path(), 0, s.make());
  ASSERT_EQ(acc.icons.size(), 2u);
  EXPECT_EQ(acc.icons[0].value, dir / "assets/icon.png");
  EXPECT_EQ(acc.icons[1].value, dir / "build/icon.png");
  EXPECT_EQ(acc.icons[0].rank, 5);
}

}  // namespace
