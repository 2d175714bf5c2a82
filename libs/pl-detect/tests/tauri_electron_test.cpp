// Tauri and Electron apps: how the commands are chosen, beyond the golden projects.
#include <gtest/gtest.h>

#include "pl/detect/detect.hpp"
#include "pl/detect/stacks/helpers.hpp"
#include "testkit/testkit.hpp"

namespace {

using namespace pl::detect;
namespace fs = std::filesystem;
using testkit::write_file;

using Files = std::vector<std::pair<const char*, std::string>>;

Detection detect_files(const testkit::TempDir& dir, const Files& files) {
  for (const auto& [path, text] : files) write_file(dir / path, text);
  return detect(dir.path());
}

// The build commands of one target, one display line each.
std::vector<std::string> commands(const Detection& d, std::string_view id) {
  for (const auto& t : d.targets) {
    if (t.id != id) continue;
    std::vector<std::string> lines;
    for (const auto& c : t.build) lines.push_back(c.display());
    return lines;
  }
  return {"no target " + std::string(id)};
}

bool has_note(const Detection& d, std::string_view start) {
  for (const auto& n : d.notes)
    if (n.starts_with(start)) return true;
  return false;
}

TEST(Tauri, CommandForms) {
  using Lines = std::vector<std::string>;
  const std::string cli_dev = R"("devDependencies":{"@tauri-apps/cli":"2"})";
  struct Case {
    const char* what;
    std::string conf;
    std::string pkg;  // empty: no package.json
    Lines lines;
  };
  const Case cases[] = {
      {"script form", "{}", R"({"scripts":{"tauri":"tauri","build":"vite build"},)" + cli_dev + "}",
       {"npm install", "npm run build", "npm run tauri -- build --bundles app,dmg"}},
      {"exec form, cli in dependencies", "{}", R"({"dependencies":{"@tauri-apps/cli":"2"}})",
       {"npm install", "npx tauri build --bundles app,dmg"}},
      {"a before-build command builds the front end", R"({"build":{"beforeBuildCommand":"npm run build"}})",
       R"({"scripts":{"build":"vite build"}})", {"cargo tauri build --bundles app,dmg"}},
      {"so does one of version 1", R"({"tauri":{"build":{"beforeBuildCommand":"npm run build"}}})",
       R"({"scripts":{"build":"vite build"}})", {"cargo tauri build --bundles app,dmg"}},
      {"an object with a member counts", R"({"build":{"beforeBuildCommand":{"script":"make ui"}}})",
       R"({"scripts":{"build":"vite build"}})", {"cargo tauri build --bundles app,dmg"}},
      {"an empty object does not", R"({"build":{"beforeBuildCommand":{}}})", R"({"scripts":{"build":"vite build"}})",
       {"npm run build", "cargo tauri build --bundles app,dmg"}},
      {"a build script that runs tauri is never the front-end step", "{}",
       R"({"scripts":{"build":"tauri build"}})", {"cargo tauri build --bundles app,dmg"}},
      {"a configuration that is not JSON", "{ nope", "", {"cargo tauri build --bundles app,dmg"}},
  };
  for (const auto& c : cases) {
    testkit::TempDir dir;
    Files files = {{"src-tauri/tauri.conf.json", c.conf}};
    if (!c.pkg.empty()) files.emplace_back("package.json", c.pkg);
    auto d = detect_files(dir, files);
    EXPECT_EQ(commands(d, "macos-app"), c.lines) << c.what;
    EXPECT_EQ(d.stacks, std::vector<pl::model::Stack>{pl::model::Stack::tauri}) << c.what;
    EXPECT_EQ(d.targets.size(), 4u) << c.what;
  }
}

TEST(Tauri, InAWorkspaceWithAVersionFileReference) {
  testkit::TempDir dir;
  auto d = detect_files(dir, {{"Cargo.toml", "[workspace]\nmembers = [\"src-tauri\"]\n"},
                              {"src-tauri/Cargo.toml", "[package]\nname = \"app\"\nversion = \"1.0.0\"\n"},
                              {"src-tauri/tauri.conf.json", R"({"version":"../package.json"})"},
                              {"package.json", R"({"version":"1.0.0"})"}});
  ASSERT_FALSE(d.targets.empty());
  // The app's output lands in the workspace's target folder.
  EXPECT_EQ(d.targets[0].outputs.front(), "target/release/bundle/macos/*.app");
  // A version taken from another file is no version of its own.
  EXPECT_EQ(d.notes.size(), 1u);
  ASSERT_EQ(d.version_files.size(), 2u);
  EXPECT_EQ(d.version_files[0].path, "package.json");
  EXPECT_EQ(d.version, "1.0.0");
}

TEST(Electron, ForgeAndBuilderChoices) {
  const std::string electron = R"("devDependencies":{"electron":"30"})";
  const char* kDefaults = "No Electron packager config was found";
  struct Case {
    const char* what;
    Files files;
    std::vector<std::string> ids;
    std::vector<std::string> macos;
    bool defaults_note;
  };
  const Case cases[] = {
      {"forge by config.forge",
       {{"package.json", R"({"config":{"forge":{}},)" + electron + "}"}},
       {"macos-app"},
       {"npm install", "npx electron-forge make"},
       false},
      {"forge by forge.config.ts", {{"package.json", "{" + electron + "}"}, {"forge.config.ts", ""}}, {"macos-app"},
       {"npm install", "npx electron-forge make"}, false},
      {"builder file, no build script",
       {{"package.json", "{" + electron + "}"}, {"electron-builder.yml", "appId: x\n"}},
       {"macos-app", "windows-installer", "linux-appimage"},
       {"npm install", "npx electron-builder --mac --publish never"},
       false},
      {"a build member", {{"package.json", R"({"build":{},)" + electron + "}"}},
       {"macos-app", "windows-installer", "linux-appimage"},
       {"npm install", "npx electron-builder --mac --publish never"}, false},
      {"nothing", {{"package.json", "{" + electron + "}"}}, {"macos-app", "windows-installer", "linux-appimage"},
       {"npm install", "npx electron-builder --mac --publish never"}, true},
  };
  for (const auto& c : cases) {
    testkit::TempDir dir;
    auto d = detect_files(dir, c.files);
    std::vector<std::string> ids;
    for (const auto& t : d.targets) ids.push_back(t.id);
    EXPECT_EQ(ids, c.ids) << c.what;
    EXPECT_EQ(commands(d, "macos-app"), c.macos) << c.what;
    EXPECT_EQ(has_note(d, kDefaults), c.defaults_note) << c.what;
    const auto off_note = pl::detect::stacks::other_systems_note(pl::model::this_host());
    EXPECT_EQ(has_note(d, off_note), c.ids.size() == 3) << c.what;
  }
}

// electron-builder's own file wins over package.json's "build" key, as
// electron-builder reads it.
TEST(Electron, BuilderOwnConfigurationFile) {
  const std::string pkg = R"({"name":"lark-app","productName":"Pkg Name","version":"1.2.0",
      "build":{"appId":"com.pkg.id","directories":{"output":"pkg-out"}},"devDependencies":{"electron":"30"}})";
  struct Case {
    const char* what;
    const char* file;
    std::string text;
    std::string name;
    std::string bundle;
    std::string mac_output;  // the first pattern of the macOS target
    std::string mac_command;
    const char* note;  // the start of a note, when one is due
  };
  const Case cases[] = {
      {"YAML", "electron-builder.yml", "appId: com.lark.app\nproductName: Lark\ndirectories:\n  output: build\n", "Lark",
       "com.lark.app", "build/*.dmg", "npx electron-builder --mac --publish never", ""},
      {"JSON5", "electron-builder.json5", "{appId: 'com.lark.app', productName: 'Lark', // x\n directories: {output: 'out/${version}'},}",
       "Lark", "com.lark.app", "out/*/*.dmg", "npx electron-builder --mac --publish never", ""},
      {"a plain config module", "electron-builder.config.js",
       "/** @type {import('electron-builder').Configuration} */\nconst config = {\n  appId: 'com.lark.app', // id\n"
       "  productName: \"Lark\",\n  directories: { output: 'release/' },\n};\nmodule.exports = config;\n",
       "Lark", "com.lark.app", "release/*.dmg",
       "npx electron-builder --mac --publish never --config electron-builder.config.js", ""},
      {"a config module that computes", "electron-builder.config.js",
       "module.exports = { appId: process.env.APP_ID, productName: 'Lark' };\n", "Pkg Name", "com.pkg.id",
       "pkg-out/*.dmg", "npx electron-builder --mac --publish never", "electron-builder.config.js could not be read ("},
      {"YAML that does not read", "electron-builder.yml", "appId: &a x\nproductName: *a\n", "Pkg Name", "com.pkg.id",
       "pkg-out/*.dmg", "npx electron-builder --mac --publish never", "electron-builder.yml could not be read ("},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testkit::TempDir dir;
    auto d = detect_files(dir, {{"package.json", pkg}, {c.file, c.text}});
    EXPECT_EQ(d.name, c.name);
    EXPECT_EQ(d.bundle_id, c.bundle);
    ASSERT_FALSE(d.targets.empty());
    EXPECT_EQ(d.targets[0].outputs.at(0), c.mac_output);
    EXPECT_EQ(commands(d, "macos-app").back(), c.mac_command);
    if (*c.note) EXPECT_TRUE(has_note(d, c.note)) << testing::PrintToString(d.notes);
  }
}

}  // namespace
