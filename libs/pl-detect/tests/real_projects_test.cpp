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
  // Held as a member so that detect, read and any later write a test makes to p.root work on one
  // and the same folder for as long as the Project lives.
  testkit::TempDir root;
  // Entries are written in the order given. Names may hold folders, such as "app/build.gradle",
  // with no entry for the folder itself, so the writing relies on write_file to make the parents.
  explicit Project(std::initializer_list<std::pair<const char*, std::string>> files) {
    for (const auto& [name, text] : files) {
      // For a folder entry the text is ignored. The Tauri test passes "src-tauri/gen/apple/" with
      // an empty text to get a folder with nothing in it.
      if (std::string_view(name).ends_with("/"))
        fs::create_directories(root / name);
      else
        write_file(root / name, text);
    }
  }
  // Nothing is kept between calls: the folder is scanned again each time, so a test that adds,
  // bumps or removes files calls this once more to see the effect. A Detection taken earlier keeps
  // its old values.
  Detection detect() const { return detect_any(root.path()); }
  std::string read(const char* name) const { return testkit::read_file(root / name); }
};

// The ids keep the order in which detection lists its targets, so comparing the result with a
// Strings value checks the order as well as the set.
Strings ids(const Detection& d) {
  Strings out;
  for (const auto& t : d.targets) out.push_back(t.id);
  return out;
}

// The pointer leads into d.targets, so d has to outlive it and stay unchanged; a Detection that is
// a temporary would leave it dangling. When two targets share an id the first one is returned.
const pl::model::Target* target(const Detection& d, std::string_view id) {
  for (const auto& t : d.targets)
    if (t.id == id) return &t;
  // Null tells the caller that detection made no such target. Tests that go on to read the target
  // assert on this first, or compare the id list beforehand.
  return nullptr;
}

// Turns the build steps into one string each, with the working folder in front when there is one:
// a step in ios/ reads "ios: xcodebuild …", a step at the top reads "npm ci". A wrong folder
// therefore fails a comparison just as a wrong command does.
Strings commands(const pl::model::Target& t) {
  Strings out;
  for (const auto& c : t.build) out.push_back((c.cwd.empty() ? "" : c.cwd + ": ") + c.display());
  return out;
}

// Looks for the part anywhere inside a single note, so a test may quote just the stable beginning
// of a message. The part can't span two notes, and an empty part matches as soon as there is one
// note.
bool noted(const Detection& d, std::string_view part) {
  return std::any_of(d.notes.begin(), d.notes.end(), [&](const std::string& n) { return n.find(part) != n.npos; });
}

// ---------------------------------------------------------------- Expo

const char* const kExpoPackage = R"({"name": "lark-pkg", "version": "0.1.0", "dependencies": {"expo": "51"}})";

// The package.json of these projects says "lark-pkg" and "0.1.0", so "Lark Notes" and "2.3.0" in
// the result can only have come from the configuration file under test.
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
      // Without app.json, the one plain object app.config.ts or app.config.js exports.
      {"app.config.ts exporting a typed const", "app.config.ts",
       "import { ExpoConfig } from 'expo/config';\n\n// The app as the stores show it.\nconst config: ExpoConfig = {\n"
       "  name: 'Lark Notes',\n  slug: 'lark-notes',\n  version: '2.3.0',\n  runtimeVersion: { policy: 'appVersion' },\n"
       "  ios: { bundleIdentifier: 'com.lark.notes' },\n  android: { package: 'com.lark.notes.android' },\n};\n\n"
       "export default config;\n"},
      {"app.config.js with an expo member", "app.config.js",
       "module.exports = {\n  expo: {\n    \"name\": \"Lark Notes\",\n    \"version\": \"2.3.0\",\n"
       "    ios: {bundleIdentifier: \"com.lark.notes\"}, /* the store id */\n  },\n};\n"},
  };
  for (const auto& c : cases) {
    // Puts the case's name into the message of a failure in this round of the loop; the assertions
    // themselves are the same for all cases and would not tell them apart.
    SCOPED_TRACE(c.what);
    Project p{{"package.json", kExpoPackage}, {c.file, c.text}};
    const Detection d = p.detect();
    EXPECT_EQ(d.name, "Lark Notes");
    EXPECT_EQ(d.version, "2.3.0");
    EXPECT_EQ(d.bundle_id, "com.lark.notes");
    // Stops the test before the next line indexes an empty list.
    ASSERT_FALSE(d.version_files.empty());
    // Pins the configuration file as the first version file. The rest of the list is left open
    // here, since package.json carries a version too.
    EXPECT_EQ(d.version_files[0], (VersionFile{c.file, VersionFormat::app_json, "2.3.0"}));
    // The iOS project is named after the app, not the package.
    const auto* ios = target(d, "ios-app");
    // An ASSERT and not an EXPECT, because the next line follows the pointer and would crash on
    // null.
    ASSERT_NE(ios, nullptr);
    // The scheme is the app's name without its space: "Lark Notes" gives "LarkNotes". Had the
    // package's name been used, the command would not hold this text.
    EXPECT_NE(commands(*ios).back().find("-scheme LarkNotes"), std::string::npos) << commands(*ios).back();

    // The bump rewrites the version in place and keeps every other byte.
    auto written = version::set_version(p.root.path(), d.version_files, "2.4.0");
    ASSERT_TRUE(written) << written.error().display();
    // The expected text is made from the input and not typed out, so comments, odd quotes and
    // trailing commas have to survive the bump byte for byte.
    std::string want = c.text;
    // 5 is the length of "2.3.0", and that text occurs once in each case, so the first find is the
    // version itself.
    want.replace(want.find("2.3.0"), 5, "2.4.0");
    EXPECT_EQ(p.read(c.file), want);
  }
}

// The iOS build of an Expo app prebuilds its ios folder first, then archives
// the Xcode project prebuild names after the app; with no project named, the
// one prebuild made, found when it builds.
void expect_prebuilt_ios(const Detection& d, std::string_view project) {
  // This helper returns void because gtest's ASSERT macros need that. A failed ASSERT leaves just
  // the helper, and the calling test carries on with its next line.
  const auto* ios = target(d, "ios-app");
  ASSERT_NE(ios, nullptr) << testing::PrintToString(ids(d));
  const Strings cmds = commands(*ios);
  // Keeps size() - 2 below from wrapping around on a shorter list. More than two commands are
  // fine, as steps may come before the prebuild.
  ASSERT_GE(cmds.size(), 2u);
  // Checked from the end, as the prebuild has to come directly before the archive: it makes the
  // ios folder in which the next command runs.
  EXPECT_EQ(cmds[cmds.size() - 2], "npx expo prebuild --platform ios");
  if (project.empty()) {
    // With no name known, the workspace, the scheme and the archive are all given as patterns.
    // They stand in quotes in the displayed command, which marks them as text for the build to
    // resolve and not for a shell to expand.
    EXPECT_EQ(cmds.back(), "ios: xcodebuild -workspace '*.xcworkspace' -scheme '*' -configuration Release "
                           "-destination generic/platform=iOS -archivePath 'build/*.xcarchive' archive");
    EXPECT_EQ(ios->outputs, Strings{"ios/build/*.xcarchive"});
    return;
  }
  // One name fills three places: "LarkNotes" gives LarkNotes.xcworkspace, the scheme LarkNotes and
  // build/LarkNotes.xcarchive.
  EXPECT_EQ(cmds.back(), fmt::format("ios: xcodebuild -workspace {0}.xcworkspace -scheme {0} -configuration Release "
                                     "-destination generic/platform=iOS -archivePath build/{0}.xcarchive archive",
                                     project));
}

// Names a function of the configuration gives as plain text are read; where
// the name is worked out, the build finds the workspace prebuild made.
TEST(ExpoConfig, ANameALocalFunctionReturns) {
  struct Case {
    const char* what;
    std::string text;
    const char* project;  // "" when the build finds it
  };
  // Wraps a helper in a configuration function whose version and bundle identifier are plain text,
  // so that the name is the one member that varies. Doubled braces come out as single ones in the
  // generated TypeScript.
  auto config = [](std::string_view helper, std::string_view name = "getName()") {
    return fmt::format("{}\nexport default ({{ config }}) => ({{\n  ...config,\n  name: {},\n"
                       "  version: '2.3.0',\n  ios: {{ bundleIdentifier: 'com.lark.notes' }},\n}});\n",
                       helper, name);
  };
  // The rule these cases draw: text is read from a string, a template without parts, a const, or
  // the last return of a function. With a return of 'Lark Notes (Dev)' under an if and 'Lark
  // Notes' at the end, the name is "Lark Notes". A last return of pick(), a concatenation or a let
  // variable leaves it unknown, even if an earlier return is plain. A const may stand below the
  // function that returns it.
  const Case cases[] = {
      {"a function declaration", config("function getName() {\n  return \"Lark Notes\";\n}"), "LarkNotes"},
      {"an arrow with a block", config("const getName = () => {\n  // shown under the icon\n  return 'Lark Notes';\n};"),
       "LarkNotes"},
      {"an arrow giving text", config("const getName = (variant) => `Lark Notes`;"), "LarkNotes"},
      {"a function expression", config("const getName = function () { return 'Lark Notes' }"), "LarkNotes"},
      {"typed, returning a constant",
       config("const APP_NAME = 'Lark Notes';\nfunction getName(): string {\n  return APP_NAME;\n}"), "LarkNotes"},
      {"a typed arrow", config("const getName = (): string => \"Lark Notes\";"), "LarkNotes"},
      {"a constant", config("const APP_NAME = `Lark Notes`;", "APP_NAME"), "LarkNotes"},
      {"a variable that may change", config("let APP_NAME = 'Lark Notes';", "APP_NAME"), ""},
      {"a name that depends on the variant: its last return",
       config("const IS_DEV = process.env.APP_VARIANT === 'development';\n"
              "function getName() {\n  if (IS_DEV) return 'Lark Notes (Dev)';\n  return 'Lark Notes';\n}"),
       "LarkNotes"},
      {"variants in blocks, then the release name",
       config("const getName = () => {\n  if (IS_DEV) {\n    return 'Lark Notes (Dev)';\n  }\n"
              "  if (IS_PREVIEW) {\n    return \"Lark Notes (Preview)\";\n  }\n  return APP_NAME;\n};\n"
              "const APP_NAME = 'Lark Notes';"),
       "LarkNotes"},
      {"a last return that is worked out", config("function getName() {\n  if (a) return 'Lark Notes';\n  return pick();\n}"),
       ""},
      {"a name built from parts", config("function getName() { return 'Lark ' + suffix; }"), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Project p{{"package.json", kExpoPackage}, {"app.config.ts", c.text}};
    const Detection d = p.detect();
    // Checked in all cases, since a name that can't be read must not take the plainly written
    // version and identifier down with it.
    EXPECT_EQ(d.version, "2.3.0");
    EXPECT_EQ(d.bundle_id, "com.lark.notes");
    expect_prebuilt_ios(d, c.project);
    // project is never null in this table, so its first character tells an empty string from a
    // name.
    if (*c.project) {
      EXPECT_EQ(d.name, "Lark Notes");
      // A name that was read must not also be reported as missing; "left out" is the wording
      // shared by the notes about values Portlark could not read.
      EXPECT_FALSE(noted(d, "left out")) << testing::PrintToString(d.notes);
    } else {
      // With the configuration's name unknown, the name falls back to that of package.json.
      EXPECT_EQ(d.name, "lark-pkg");
      EXPECT_TRUE(noted(d, "app.config.ts works out the app's name when it runs, so Portlark leaves it out; the iOS "
                           "build takes the workspace `expo prebuild` makes in ios/, whatever it is named."))
          << testing::PrintToString(d.notes);
    }
  }
}

// A name the configuration imports from a module of its own is read there;
// one from a package, or from outside the app's folder, is not.
TEST(ExpoConfig, ANameImportedFromALocalModule) {
  struct Case {
    const char* what;
    const char* imports;  // the configuration's first lines
    const char* name;     // the value of its name member
    const char* file;     // the module's file
    const char* module;   // its text
    // True when the name must be found in the module, false when it must stay unknown and be
    // noted.
    bool read;
  };
  // The package case puts a readable constant under node_modules, so it shows that the import's
  // form decides: a bare 'lark-shared' is not followed even though the file exists. In the last
  // case the env.ts in the app's folder must not be taken for ../shared/env.
  const Case cases[] = {
      {"an exported constant", "import { APP_NAME } from \"./env\";", "APP_NAME", "env.ts",
       "export const APP_NAME = 'Lark Notes';\nexport const SCHEME = 'lark';\n", true},
      {"renamed on the way, from a .js module", "import { title as APP_NAME, scheme } from './constants';", "APP_NAME",
       "constants.js", "export const title = \"Lark Notes\";\n", true},
      {"a function it exports", "import { getName } from './config/names';", "getName()", "config/names.ts",
       "const IS_DEV = process.env.APP_VARIANT === 'development';\n"
       "export function getName(): string {\n  if (IS_DEV) return 'Lark Notes (Dev)';\n  return 'Lark Notes';\n}\n",
       true},
      {"the default export", "import appName from './app-name';", "appName", "app-name.ts",
       "export default 'Lark Notes';\n", true},
      {"through require", "const { APP_NAME } = require('./env');", "APP_NAME", "env.js",
       "const APP_NAME = 'Lark Notes';\nmodule.exports = { APP_NAME };\n", true},
      {"a constant the module works out", "import { APP_NAME } from './env';", "APP_NAME", "env.ts",
       "export const APP_NAME = `Lark ${process.env.SUFFIX}`;\n", false},
      {"from a package", "import { APP_NAME } from 'lark-shared';", "APP_NAME", "node_modules/lark-shared/index.js",
       "export const APP_NAME = 'Lark Notes';\n", false},
      {"from outside the app's folder", "import { APP_NAME } from '../shared/env';", "APP_NAME", "env.ts",
       "export const APP_NAME = 'Lark Notes';\n", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The version is plain text here too, so the name is all that the import can change.
    const std::string config = fmt::format("{}\n\nexport default ({{ config }}) => ({{\n  ...config,\n  name: {},\n"
                                           "  version: '2.3.0',\n}});\n",
                                           c.imports, c.name);
    Project p{{"package.json", kExpoPackage}, {"app.config.ts", config}, {c.file, c.module}};
    const Detection d = p.detect();
    EXPECT_EQ(d.name, c.read ? "Lark Notes" : "lark-pkg");
    // Comparing with !c.read checks both ways: the note must be there when the name was not read
    // and must be absent when it was.
    EXPECT_EQ(noted(d, "app.config.ts works out the app's name when it runs"), !c.read) << testing::PrintToString(d.notes);
    expect_prebuilt_ios(d, c.read ? "LarkNotes" : "");
  }
}

// The file lacks the comma between two members, which JSON5 does not allow either. Columns count
// from 1: the text {"expo": {"name": "Lark" fills columns 1 to 24, a space is 25, and the quote
// that opens "version" is the 26 the note names.
TEST(ExpoConfig, BrokenEvenForJson5IsNotedAndDetectionGoesOn) {
  Project p{{"package.json", kExpoPackage}, {"app.json", "{\"expo\": {\"name\": \"Lark\" \"version\": \"2.3.0\"}}"}};
  const Detection d = p.detect();
  EXPECT_TRUE(noted(d, "app.json could not be read, even as JSON5 (expected `,` or `}` at line 1 column 26), so the "
                       "app's name, version and identifiers are left out; the iOS build takes the workspace `expo "
                       "prebuild` makes in ios/, whatever it is named."))
      << testing::PrintToString(d.notes);
  // Nothing is taken from the broken file, not even the "Lark" that stands before the error, so
  // name and version both come from package.json.
  EXPECT_EQ(d.name, "lark-pkg");
  EXPECT_EQ(d.version, "0.1.0");
  // Every Expo app has its iOS build; the workspace's name is not known
  // until prebuild makes it.
  EXPECT_EQ(ids(d), (Strings{"android-aab", "android-apk", "ios-app"}));
  // The empty project name asks for the command with patterns, as the name in the broken file is
  // unknown.
  expect_prebuilt_ios(d, "");
}

// A configuration that is a function: the object it returns is read, over
// app.json when it spreads the `config` Expo hands it.
TEST(ExpoConfig, AFunctionsReturnedObjectIsRead) {
  struct Case {
    const char* what;
    const char* file;
    std::string text;
    // True for the two cases that rely on app.json for the version. The other two carry their own,
    // and no app.json exists beside them.
    bool with_app_json;
    // The file in which the version is written as text, and so the one a bump has to change; it
    // need not be the file that gives the name.
    const char* version_file;
  };
  // "Old Name" must lose to the name the function returns, while the version has to come through
  // from here in the cases that set none. A result of "Old Name" would mean that the two were laid
  // over each other in the wrong order.
  const char* const kAppJson = "{\"expo\": {\"name\": \"Old Name\", \"slug\": \"lark\", \"version\": \"2.3.0\"}}";
  // The second case has an earlier return of { name: 'x' } inside an if; the expected "Lark Notes"
  // comes from the last return. The fourth wraps its members in expo and spreads config with no
  // app.json beneath, so the spread adds nothing.
  const Case cases[] = {
      {"an arrow function spreading config", "app.config.ts",
       "import { ExpoConfig, ConfigContext } from 'expo/config';\n\n"
       "export default ({ config }: ConfigContext): ExpoConfig => ({\n  ...config,\n  name: \"Lark Notes\",\n"
       "  ios: { ...config.ios, bundleIdentifier: \"com.lark.notes\" },\n"
       "  android: { package: `com.lark.notes.android` },\n  plugins: [\"expo-router\"],\n});\n",
       true, "app.json"},
      {"a function returning an object", "app.config.js",
       "export default function () {\n  const shared = { a: 1 };\n  if (shared.a > 2) { return { name: 'x' }; }\n"
       "  return {\n    name: 'Lark Notes',\n    version: '2.3.0',\n    ios: { bundleIdentifier: 'com.lark.notes' },\n"
       "  };\n}\n",
       false, "app.config.js"},
      {"module.exports of an arrow with a body", "app.config.js",
       "module.exports = ({ config }) => {\n  return {\n    ...config,\n    name: 'Lark Notes',\n"
       "    ios: { bundleIdentifier: 'com.lark.notes' },\n  };\n};\n",
       true, "app.json"},
      {"a named function exported", "app.config.ts",
       "function appConfig({ config }) {\n  return { expo: { ...config, name: 'Lark Notes', version: '2.3.0',"
       " ios: { bundleIdentifier: 'com.lark.notes' } } };\n}\nexport default appConfig;\n",
       false, "app.config.ts"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Project p{{"package.json", kExpoPackage}, {c.file, c.text}};
    // Written after the Project is built and before detect runs, because just some cases want the
    // file.
    if (c.with_app_json) write_file(p.root / "app.json", kAppJson);
    const Detection d = p.detect();
    EXPECT_EQ(d.name, "Lark Notes");
    EXPECT_EQ(d.version, "2.3.0");
    EXPECT_EQ(d.bundle_id, "com.lark.notes");
    ASSERT_FALSE(d.version_files.empty());
    // For the arrow function with app.json this must be app.json, although the name came from
    // app.config.ts: the version follows the file that holds its text.
    EXPECT_EQ(d.version_files[0], (VersionFile{c.version_file, VersionFormat::app_json, "2.3.0"}));
    EXPECT_EQ(ids(d), (Strings{"android-aab", "android-apk", "ios-app"}));
    expect_prebuilt_ios(d, "LarkNotes");
    EXPECT_FALSE(noted(d, "left out")) << testing::PrintToString(d.notes);
  }
}

// What a configuration module works out when it runs is left out and named
// in one note; what it writes plainly is still read, and the iOS build is there.
TEST(ExpoConfig, WhatAModuleComputesIsNotedAndTheRestRead) {
  // The name is an expression with 'Lark' as its fallback, and that fallback must not be taken for
  // the name. The identifier is a template with a part in it and counts as worked out too, and so
  // does extra, which no note mentions.
  Project p{{"package.json", kExpoPackage},
            {"app.config.js",
             "const IS_DEV = process.env.APP_VARIANT === 'development';\n"
             "export default ({ config }) => ({\n  ...config,\n  name: process.env.APP_NAME ?? 'Lark',\n"
             "  version: '2.3.0',\n  ios: { bundleIdentifier: `com.lark.${IS_DEV ? 'dev' : 'notes'}` },\n"
             "  android: { package: 'com.lark.notes' },\n  extra: { eas: { projectId: process.env.EAS_ID } },\n});\n"}};
  const Detection d = p.detect();
  // Both missing values share one sentence, joined by "and", with the plural "leaves them out"; a
  // single missing name gives "leaves it out" in the tests above.
  EXPECT_TRUE(noted(d, "app.config.js works out the app's name and iOS bundle identifier when it runs, so Portlark "
                       "leaves them out; the iOS build takes the workspace `expo prebuild` makes in ios/, whatever it "
                       "is named."))
      << testing::PrintToString(d.notes);
  EXPECT_EQ(d.name, "lark-pkg");
  EXPECT_EQ(d.version, "2.3.0");
  EXPECT_EQ(d.bundle_id, "com.lark.notes");  // the Android package, the one identifier written plainly
  expect_prebuilt_ios(d, "");

  // A module with no object to read at all: one note naming the file and
  // what was left out, and the same builds.
  Project q{{"package.json", kExpoPackage}, {"app.config.js", "export default makeConfig();\n"}};
  // The export is a call, so there is no object from which even a part could be read. The targets
  // still come out whole because the expo dependency in package.json is enough for them.
  const Detection e = q.detect();
  EXPECT_TRUE(noted(e, "app.config.js does not export one plain object Portlark can read (it exports a function or "
                       "an expression, not a plain object), so the app's name, version and identifiers are left out; "
                       "the iOS build takes the workspace `expo prebuild` makes in ios/"))
      << testing::PrintToString(e.notes);
  EXPECT_EQ(ids(e), (Strings{"android-aab", "android-apk", "ios-app"}));
  expect_prebuilt_ios(e, "");
  // No configuration gives a version here, so the one in package.json stands.
  EXPECT_EQ(e.version, "0.1.0");

  // Beside a readable app.json, an unreadable module leaves app.json's values.
  Project r{{"package.json", kExpoPackage},
            {"app.json", "{\"expo\": {\"name\": \"Lark Notes\", \"version\": \"2.3.0\"}}"},
            {"app.config.ts", "export default withPlugins(base, [plugin]);\n"}};
  // The third project differs from the second in having an app.json. Its note therefore says that
  // app.json is read alone, and the workspace's name is known again.
  const Detection f = r.detect();
  EXPECT_TRUE(noted(f, "app.config.ts does not export one plain object Portlark can read (it exports a function or an "
                       "expression, not a plain object), so what it sets is left out and app.json is read alone."))
      << testing::PrintToString(f.notes);
  EXPECT_EQ(f.name, "Lark Notes");
  expect_prebuilt_ios(f, "LarkNotes");
}

// ---------------------------------------------------------------- Android

const char* const kSettings =
    "pluginManagement {\n  includeBuild(\"build-logic\")\n}\nrootProject.name = \"Lark\"\ninclude(\":app\")\n";
// The catalog shows both ways to write a plugin, a table with an id and a single "id:version"
// string. Gradle turns dashes and underscores in an alias into dots, so android_library is reached
// as libs.plugins.android.library and lark-android-application as
// libs.plugins.lark.android.application.
const char* const kCatalog =
    "[versions]\nagp = \"8.5.0\"\n\n[plugins]\nandroid-application = { id = \"com.android.application\", version.ref = "
    "\"agp\" }\nandroid_library = \"com.android.library:8.5.0\"\n"
    "lark-android-application = { id = \"lark.android.application\" }\n";
// The library plugin gives its id as text, the application plugin through the catalog. To resolve
// the latter, libs.plugins.lark.android.application leads to "lark.android.application", and its
// implementationClass leads to the Kotlin class that applies com.android.application. The library
// is registered first, so taking the first registration would pick the wrong class.
const char* const kLogicBuild =
    "plugins { `kotlin-dsl` }\n"
    "gradlePlugin {\n  plugins {\n    register(\"androidLibrary\") {\n      id = \"lark.android.library\"\n"
    "      implementationClass = \"AndroidLibraryConventionPlugin\"\n    }\n"
    "    register(\"androidApplication\") {\n      id = libs.plugins.lark.android.application.get().pluginId\n"
    "      implementationClass = \"AndroidApplicationConventionPlugin\"\n    }\n  }\n}\n";
// The class name is the link to implementationClass in the build script above, and the plugin
// applied inside the class is what makes a module an app.
const char* const kAppPlugin =
    "class AndroidApplicationConventionPlugin : Plugin<Project> {\n  override fun apply(target: Project) {\n"
    "    with(target) { apply(plugin = \"com.android.application\") }\n  }\n}\n";
// The same shape with the library plugin, so that a convention plugin as such does not count as an
// application.
const char* const kLibPlugin =
    "class AndroidLibraryConventionPlugin : Plugin<Project> {\n  override fun apply(target: Project) {\n"
    "    with(target) { apply(plugin = \"com.android.library\") }\n  }\n}\n";

// Makes a module's build script from its plugin line and one line of defaultConfig. An empty
// second argument leaves a blank line there. The namespace, the version code 4 and the version
// 1.4.0 are the same in all scripts, so the cases differ just in how the app plugin is applied.
std::string app_script(std::string_view plugins, std::string_view default_config) {
  return fmt::format("plugins {{\n    {}\n}}\n\nandroid {{\n    namespace = \"com.lark.app\"\n    defaultConfig {{\n"
                     "        {}\n        versionCode = 4\n        versionName = \"1.4.0\"\n    }}\n}}\n",
                     plugins, default_config);
}

TEST(AndroidApp, AppliedThroughTheCatalogAConventionPluginOrItsApplicationId) {
  struct Case {
    const char* what;
    std::string script;
    // Whether the module must be detected as an app; false for the two library cases.
    bool app;
  };
  const std::string id_line = "applicationId = \"com.lark.app\"";
  // An applicationId is enough by itself: the Kotlin plugin in that case says nothing about an
  // app. The other way round, an app plugin without an applicationId is enough too.
  const Case cases[] = {
      {"catalog alias", app_script("alias(libs.plugins.android.application)", id_line), true},
      {"catalog alias without an applicationId", app_script("alias(libs.plugins.android.application)", ""), true},
      {"convention plugin by catalog alias", app_script("alias(libs.plugins.lark.android.application)", ""), true},
      {"convention plugin by id", app_script("id(\"lark.android.application\")", ""), true},
      {"applicationId alone", app_script("id(\"org.jetbrains.kotlin.android\")", id_line), true},
      {"the literal plugin id", app_script("id(\"com.android.application\")", ""), true},
      {"library alias", app_script("alias(libs.plugins.android.library)", ""), false},
      {"library convention plugin", app_script("id(\"lark.android.library\")", ""), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // All cases share the same catalog and build-logic, with both convention plugins present. In
    // the library cases the application plugin therefore exists in the project without being
    // applied by the module, and that must not make it an app.
    Project p{{"settings.gradle.kts", kSettings},
              {"gradlew", "#!/bin/sh\n"},
              {"gradle/libs.versions.toml", kCatalog},
              {"app/build.gradle.kts", c.script},
              {"build-logic/settings.gradle.kts", "rootProject.name = \"build-logic\"\ninclude(\":convention\")\n"},
              {"build-logic/convention/build.gradle.kts", kLogicBuild},
              {"build-logic/convention/src/main/kotlin/AndroidApplicationConventionPlugin.kt", kAppPlugin},
              {"build-logic/convention/src/main/kotlin/AndroidLibraryConventionPlugin.kt", kLibPlugin}};
    const Detection d = p.detect();
    // The included build of plugins is never a product.
    for (const auto& t : d.targets)
      for (const auto& cmd : t.build) EXPECT_FALSE(cmd.cwd.starts_with("build-logic")) << t.id;
    // A library gives no Android stack, and the remaining checks describe an app, so the round
    // ends here.
    if (!c.app) {
      EXPECT_EQ(std::count(d.stacks.begin(), d.stacks.end(), pl::model::Stack::android), 0);
      continue;
    }
    // Compares the whole list: the Kotlin build in build-logic must not add a stack of its own.
    EXPECT_EQ(d.stacks, (std::vector<pl::model::Stack>{pl::model::Stack::android}));
    EXPECT_EQ(ids(d), (Strings{"android-aab", "android-apk"}));
    // The wrapper is run through sh, so the command does not depend on gradlew having its
    // executable bit, which the plainly written test file is not given here.
    EXPECT_EQ(commands(*target(d, "android-aab")), (Strings{"sh gradlew bundleRelease"}));
    EXPECT_EQ(commands(*target(d, "android-apk")), (Strings{"sh gradlew assembleRelease"}));
    // The name comes from rootProject.name in the settings, not from the module's folder app or
    // from build-logic's own settings.
    EXPECT_EQ(d.name, "Lark");
    EXPECT_EQ(d.version, "1.4.0");
    // Decided from the script's text, so the bundle id is checked where the script states one. The
    // scripts without one are not checked, although their namespace holds the same text.
    if (c.script.find("applicationId") != std::string::npos) {
      EXPECT_EQ(d.bundle_id, "com.lark.app");
    }
  }
}

// Gradle names a precompiled script plugin after its file: lark.android-app.gradle.kts gives the
// id lark.android-app, which the module applies. The link from module to plugin is thus a file
// name, with no register block and no catalog. The module's script is Groovy while the plugin is
// Kotlin, so both have to be understood.
TEST(AndroidApp, PrecompiledScriptPluginOfBuildSrc) {
  Project p{{"settings.gradle", "rootProject.name = 'Lark'\ninclude ':app'\n"},
            {"gradlew", "#!/bin/sh\n"},
            {"app/build.gradle", "plugins {\n    id 'lark.android-app'\n}\nandroid { }\n"},
            {"buildSrc/build.gradle.kts", "plugins { `kotlin-dsl` }\n"},
            {"buildSrc/src/main/kotlin/lark.android-app.gradle.kts", "plugins {\n    id(\"com.android.application\")\n}\n"}};
  const Detection d = p.detect();
  EXPECT_EQ(ids(d), (Strings{"android-aab", "android-apk"}));
}

// Flavors change the output folders, and differently for the two kinds of file. For the flavor
// play, bundles go to bundle/playRelease and APKs to apk/play/release.
TEST(AndroidApp, FlavoredReleasesAreFoundInTheirOwnFolders) {
  Project p{{"settings.gradle", "include ':app'\n"},
            {"gradlew", "#!/bin/sh\n"},
            {"app/build.gradle",
             "apply plugin: 'com.android.application'\nandroid {\n  flavorDimensions 'store'\n  productFlavors {\n"
             "    play { dimension 'store' }\n  }\n}\n"}};
  const Detection d = p.detect();
  // The plain release folder is listed next to the pattern for flavors. In the second pattern the
  // star stands for the flavor at the front of the folder's name, as in playRelease.
  EXPECT_EQ(target(d, "android-aab")->outputs,
            (Strings{"app/build/outputs/bundle/release/*.aab", "app/build/outputs/bundle/*Release/*.aab"}));
  // Here the star is a whole folder, as APKs put the flavor and the build type into two levels.
  EXPECT_EQ(target(d, "android-apk")->outputs,
            (Strings{"app/build/outputs/apk/release/*.apk", "app/build/outputs/apk/*/release/*.apk"}));
}

// The module names its plugin through the catalog alone and has no applicationId, so once the
// catalog can't be parsed there is nothing left that shows an app. The Dockerfile is there to
// prove that the other detectors still run.
TEST(AndroidApp, CatalogThatIsNoTomlIsNotedAndDetectionGoesOn) {
  Project p{{"settings.gradle.kts", kSettings},
            {"gradlew", "#!/bin/sh\n"},
            {"gradle/libs.versions.toml", "[plugins\nandroid-application = "},
            {"app/build.gradle.kts", app_script("alias(libs.plugins.android.application)", "")},
            {"Dockerfile", "FROM scratch\n"}};
  const Detection d = p.detect();
  // The quoted part ends at the opening bracket, so the parser's own message behind it is not
  // pinned.
  EXPECT_TRUE(noted(d, "gradle/libs.versions.toml could not be read as TOML (")) << testing::PrintToString(d.notes);
  EXPECT_EQ(std::count(d.stacks.begin(), d.stacks.end(), pl::model::Stack::android), 0);
  EXPECT_NE(target(d, "docker-image"), nullptr);
}

// ---------------------------------------------------------------- Xcode

struct PbxTarget {
  // Has to differ between the targets of one project, or their objects would share ids. The digit
  // at the end tells the object: 1 is the target, 2 its configuration list, 3 the Debug and 4 the
  // Release settings.
  std::string id;  // two letters; its configurations list and settings take ids after it
  std::string name;
  std::string type;
  std::string bundle;
  std::string version;
  // Decides the platform of the target: tests that leave it out get a macOS app, and those that
  // pass "iphoneos" get an iOS app.
  std::string sdk = "macosx";
  std::string settings = "";  // more build settings, each line ending in ";\n"
};

// A project file laid out as Xcode writes it: targets, their configuration
// lists and their Debug and Release build settings, then `more` objects.
std::string pbxproj(const std::vector<PbxTarget>& targets, std::string_view more = "") {
  // Three texts grow side by side in one loop, because the file keeps targets, settings and lists
  // in sections of their own and links them by id.
  std::string targets_text, lists, configs;
  for (const auto& t : targets) {
    // The target points to its list by the id ending in 2, and the list points to the settings
    // ending in 3 and 4. A reader has to follow these two steps to find a target's version and
    // bundle identifier, since the settings don't name their target.
    targets_text += fmt::format(
        "\t\t{0}0000000000000000000001 /* {1} */ = {{\n\t\t\tisa = PBXNativeTarget;\n"
        "\t\t\tbuildConfigurationList = {0}0000000000000000000002 /* Build configuration list for PBXNativeTarget "
        "\"{1}\" */;\n\t\t\tbuildPhases = (\n\t\t\t);\n\t\t\tname = {1};\n\t\t\tproductName = {1};\n"
        "\t\t\tproductType = \"{2}\";\n\t\t}};\n",
        t.id, t.name, t.type);
    lists += fmt::format(
        "\t\t{0}0000000000000000000002 /* Build configuration list for PBXNativeTarget \"{1}\" */ = {{\n"
        "\t\t\tisa = XCConfigurationList;\n\t\t\tbuildConfigurations = (\n"
        "\t\t\t\t{0}0000000000000000000003 /* Debug */,\n\t\t\t\t{0}0000000000000000000004 /* Release */,\n"
        "\t\t\t);\n\t\t\tdefaultConfigurationName = Release;\n\t\t}};\n",
        t.id, t.name);
    // Both configurations get the same values, so each version stands in the file twice per
    // target. The build number is always 3, which the React Native test relies on when it looks
    // for 4 after a bump.
    for (const char* config : {"Debug", "Release"})
      configs += fmt::format(
          "\t\t{0}000000000000000000000{1} /* {2} */ = {{\n\t\t\tisa = XCBuildConfiguration;\n"
          "\t\t\tbuildSettings = {{\n\t\t\t\tCURRENT_PROJECT_VERSION = 3;\n\t\t\t\tMARKETING_VERSION = {3};\n"
          "\t\t\t\tPRODUCT_BUNDLE_IDENTIFIER = {4};\n\t\t\t\tSDKROOT = {5};\n{6}\t\t\t}};\n\t\t\tname = {2};\n\t\t}};\n",
          t.id, config == std::string_view("Debug") ? 3 : 4, config, t.version, t.bundle, t.sdk, t.settings);
  }
  // The settings come before the lists that refer to them, so references have to be resolved by id
  // and not by position. The extra objects go in last, still inside the objects block.
  return "// !$*UTF8*$!\n{\n\tarchiveVersion = 1;\n\tobjects = {\n\n/* Begin PBXNativeTarget section */\n" +
         targets_text + "/* End PBXNativeTarget section */\n\n/* Begin XCBuildConfiguration section */\n" + configs +
         "/* End XCBuildConfiguration section */\n\n/* Begin XCConfigurationList section */\n" + lists +
         "/* End XCConfigurationList section */\n" + std::string(more) +
         "\t};\n\trootObject = AA0000000000000000000000;\n}\n";
}

constexpr const char* kApp = "com.apple.product-type.application";
constexpr const char* kExtension = "com.apple.product-type.app-extension";

// In each case with two targets the wanted app is the second, so reading the first target's
// settings would give a wrong bundle id and version.
TEST(XcodeProject, TheApplicationTargetNotTheFirst) {
  struct Case {
    const char* what;
    std::vector<PbxTarget> targets;
    // The name of the scheme file to write; empty means that the project shares none.
    const char* scheme;  // a shared scheme, when not empty
    const char* bundle;
    const char* version;
    const char* released;
  };
  // In the first case both targets are applications, so the product type can't decide, and the app
  // is the one with the project's own name. In the third neither target is called Lark, and the
  // shared scheme Desk points to the app. In the second the product type is enough, as an
  // extension is no application.
  const Case cases[] = {
      {"a login item first",
       {{"AB", "LarkHelper", kApp, "com.lark.helper", "5.0.0"}, {"CD", "Lark", kApp, "com.lark.app", "2.1.0"}},
       "",
       "com.lark.app",
       "2.1.0",
       "2.1.0"},
      {"an extension first",
       {{"AB", "Share", kExtension, "com.lark.share", "1.0.0"}, {"CD", "Notes", kApp, "com.lark.notes", "0.99"}},
       "",
       "com.lark.notes",
       "0.99",
       "0.99"},
      {"the shared scheme names the app",
       {{"AB", "Helper", kApp, "com.lark.helper", "1.0.0"}, {"CD", "Desk", kApp, "com.lark.desk", "3.2.0"}},
       "Desk",
       "com.lark.desk",
       "3.2.0",
       "3.2.0"},
      {"one field", {{"CD", "Lark", kApp, "com.lark.app", "4"}}, "", "com.lark.app", "4", "4"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Project p{{"Lark.xcodeproj/project.pbxproj", pbxproj(c.targets)}};
    // The scheme's content is an empty element, so its file name is all that can tie it to the
    // target Desk.
    if (*c.scheme)
      write_file(p.root / fmt::format("Lark.xcodeproj/xcshareddata/xcschemes/{}.xcscheme", c.scheme), "<Scheme/>\n");
    const Detection d = p.detect();
    EXPECT_EQ(d.bundle_id, c.bundle);
    // One file holds both targets, and it must be listed once, with the app's version and not the
    // helper's.
    ASSERT_EQ(d.version_files.size(), 1u);
    EXPECT_EQ(d.version_files[0],
              (VersionFile{"Lark.xcodeproj/project.pbxproj", VersionFormat::xcode_project, c.version}));
    // The version as the app shows it.
    EXPECT_EQ(d.version, c.released);
    // Short versions such as "4" and "0.99" must not be flagged as invalid, even though they lack
    // fields that a three-part version has.
    EXPECT_EQ(d.version_invalid, std::nullopt);
    EXPECT_FALSE(noted(d, "cannot read as a version"));
  }
}

// "0.99" is the app's version as it shows it; bumps read it as 0.99.0 and
// write back as few fields as the file had when they say the same.
TEST(XcodeProject, ShortMarketingVersionIsTheVersionAndWrittenInItsOwnFieldCount) {
  // The extension carries the same version as the app, so the file has four lines with 0.99: two
  // targets with two configurations each.
  Project p{{"Lark.xcodeproj/project.pbxproj",
             pbxproj({{"AB", "Share", kExtension, "com.lark.share", "0.99"}, {"CD", "Lark", kApp, "com.lark.app", "0.99"}})}};
  const Detection d = p.detect();
  EXPECT_EQ(d.version, "0.99");
  // Missing fields are filled with zeros, "4" becoming "4.0.0". A full version with a pre-release
  // part stays as it is, and so does text that is no version, such as "next".
  EXPECT_EQ(release_form(*d.version), "0.99.0");
  EXPECT_EQ(release_form("4"), "4.0.0");
  EXPECT_EQ(release_form("1.2.3-beta.1"), "1.2.3-beta.1");
  EXPECT_EQ(release_form("next"), "next");
  // 1.0.0 ends in a zero field, so it fits into the two fields the file had and is written as 1.0.
  auto written = version::set_version(p.root.path(), d.version_files, "1.0.0");
  ASSERT_TRUE(written) << written.error().display();
  const std::string text = p.read("Lark.xcodeproj/project.pbxproj");
  // Finding no old line at all shows that the extension moved with the app, in Debug as well as in
  // Release.
  EXPECT_EQ(text.find("MARKETING_VERSION = 0.99;"), std::string::npos);
  EXPECT_NE(text.find("MARKETING_VERSION = 1.0;"), std::string::npos);
  // A version that needs its third field gets it.
  const Detection again = p.detect();
  // Detected again before the second bump, because the earlier version_files still record 0.99 and
  // not the 1.0 the file now holds.
  EXPECT_EQ(again.version, "1.0");
  // 1.0.1 can't be said in two fields, so the third is written and not dropped.
  ASSERT_TRUE(version::set_version(p.root.path(), again.version_files, "1.0.1"));
  EXPECT_NE(p.read("Lark.xcodeproj/project.pbxproj").find("MARKETING_VERSION = 1.0.1;"), std::string::npos);
}

// A command-line tool is no application target. Its settings are the first in the file and are
// used as the fallback, so the project still has a version, a bundle id and a build, next to the
// note.
TEST(XcodeProject, NoApplicationTargetIsNotedAndTheFirstSettingsServe) {
  Project p{{"Tool.xcodeproj/project.pbxproj",
             pbxproj({{"AB", "Tool", "com.apple.product-type.tool", "com.lark.tool", "1.2.0"}})}};
  const Detection d = p.detect();
  EXPECT_TRUE(noted(d, "Tool.xcodeproj/project.pbxproj has no application target Portlark can read"))
      << testing::PrintToString(d.notes);
  EXPECT_EQ(d.bundle_id, "com.lark.tool");
  EXPECT_EQ(d.version, "1.2.0");
  EXPECT_EQ(ids(d), (Strings{"macos-app"}));
}

// Local Swift packages an app's project builds are its dependencies, not
// products: referenced by path (Xcode's local package references, or file
// references to their folders) or kept as libraries in a Packages folder.
TEST(XcodeProject, LocalSwiftPackagesAreTheAppsNotTargets) {
  // A format string with four places, all of them for the package's name. It holds no other
  // braces, so nothing needs doubling.
  const std::string library = "// swift-tools-version:5.9\nimport PackageDescription\nlet package = Package(\n"
                              "  name: \"{}\",\n  products: [.library(name: \"{}\", targets: [\"{}\"])],\n"
                              "  targets: [.target(name: \"{}\")]\n)\n";
  // The format string is a run-time value, which fmt::format would reject at compile time in
  // modern C++, hence vformat. make_format_args takes references, and name lives until the call is
  // over.
  auto lib = [&](std::string_view name) { return fmt::vformat(library, fmt::make_format_args(name, name, name, name)); };
  // Paths count from the folder that holds the .xcodeproj, here App/: ../Shared/LarkKit is
  // Shared/LarkKit and Modules/LarkUI is App/Modules/LarkUI. LarkSync's path lacks the Frameworks
  // folder it lies in, and LarkNet appears just as a product name without a path, so those two
  // can't be found by joining paths.
  const std::string refs =
      "/* Begin XCLocalSwiftPackageReference section */\n"
      "\t\tEE0000000000000000000001 /* XCLocalSwiftPackageReference \"../Shared/LarkKit\" */ = {\n"
      "\t\t\tisa = XCLocalSwiftPackageReference;\n\t\t\trelativePath = ../Shared/LarkKit;\n\t\t};\n"
      "/* End XCLocalSwiftPackageReference section */\n"
      "/* Begin PBXFileReference section */\n"
      "\t\tEF0000000000000000000001 /* LarkUI */ = {isa = PBXFileReference; lastKnownFileType = wrapper; "
      "path = Modules/LarkUI; sourceTree = \"<group>\"; };\n"
      // A path inside a group of its own, and a product the app links by name.
      "\t\tEF0000000000000000000002 /* LarkSync */ = {isa = PBXFileReference; lastKnownFileType = wrapper; "
      "path = LarkSync; sourceTree = \"<group>\"; };\n"
      "/* End PBXFileReference section */\n"
      "\t\tDD0000000000000000000001 /* LarkNet */ = {isa = XCSwiftPackageProductDependency; productName = LarkNet; };\n";
  // LarkStore is the one library that the project file never mentions; lying in a Packages folder
  // is what makes it the app's own.
  Project p{{"App/Lark.xcodeproj/project.pbxproj",
             pbxproj({{"CD", "Lark", kApp, "com.lark.app", "2.0.0", "iphoneos"}}, refs)},
            {"Shared/LarkKit/Package.swift", lib("LarkKit")},
            {"App/Modules/LarkUI/Package.swift", lib("LarkUI")},
            {"App/Packages/LarkStore/Package.swift", lib("LarkStore")},
            {"App/Kits/LarkNet/Package.swift", lib("LarkNet")},
            {"App/Frameworks/LarkSync/Package.swift", lib("LarkSync")},
            // A package with a program of its own beside them is still a product.
            {"App/Packages/larkctl/Package.swift",
             "let package = Package(\n  name: \"larkctl\",\n  products: [.executable(name: \"larkctl\", targets: [\"larkctl\"])]\n)\n"}};
  const Detection d = p.detect();
  // Five library packages give no target, while larkctl gives "cli" because it offers an
  // executable. Lying in Packages does not hide a program.
  EXPECT_EQ(ids(d), (Strings{"ios-app", "cli"}));
  EXPECT_EQ(d.name, "Lark");
  EXPECT_EQ(d.stacks, (std::vector<pl::model::Stack>{pl::model::Stack::xcode, pl::model::Stack::swift_package}));

  // Without the program, only the app's own target is left, and no Swift package stack.
  fs::remove_all(p.root / "App/Packages/larkctl");
  // With larkctl gone all the packages left belong to the app, so the Swift package stack has to
  // go as well, although the Package.swift files are still there.
  const Detection only = p.detect();
  EXPECT_EQ(ids(only), (Strings{"ios-app"}));
  EXPECT_EQ(only.stacks, (std::vector<pl::model::Stack>{pl::model::Stack::xcode}));

  // A library package the project does not reference, outside Packages, stays a product.
  write_file(p.root / "Tools/Other/Package.swift", lib("Other"));
  EXPECT_EQ(ids(p.detect()), (Strings{"ios-app", "swift-package"}));
  // Removed so that the swift-package target expected next can only come from LarkLint.
  fs::remove_all(p.root / "Tools");
  // This one lies inside App/, beside the project, and is still a product: being near the project
  // is not enough without a reference or a Packages folder.
  write_file(p.root / "App/Tools/LarkLint/Package.swift", lib("LarkLint"));
  EXPECT_EQ(ids(p.detect()), (Strings{"ios-app", "swift-package"}));
}

// A package at the top whose example app references it: the app was found
// after the package, and the package's own target is taken back.
TEST(XcodeProject, APackageReferencedFromDeeperIsTakenBack) {
  // Seen from LarkApp/, the path .. is the project's top, where Package.swift lies.
  const std::string refs =
      "\t\tEE0000000000000000000001 /* XCLocalSwiftPackageReference \"..\" */ = {\n"
      "\t\t\tisa = XCLocalSwiftPackageReference;\n\t\t\trelativePath = ..;\n\t\t};\n";
  Project p{{"Package.swift", "let package = Package(\n  name: \"LarkKit\",\n  products: [.library(name: \"LarkKit\", targets: [\"LarkKit\"])]\n)\n"},
            {"LarkApp/LarkApp.xcodeproj/project.pbxproj", pbxproj({{"CD", "LarkApp", kApp, "com.lark.app", "1.0.0"}}, refs)}};
  const Detection d = p.detect();
  // The package is found first as the upper folder, yet it must leave no target behind. The app is
  // a macOS one because its SDK was left at the default.
  EXPECT_EQ(ids(d), (Strings{"macos-app"}));
}

// An iPad app that runs on the Mac through Mac Catalyst gets its macOS build too.
TEST(XcodeProject, MacCatalystAddsTheMacBuild) {
  struct Case {
    const char* what;
    // Whole lines of build settings, indented and ending in a newline, as pbxproj puts them
    // unchanged into both configurations.
    std::string settings;
    Strings ids;
  };
  // An explicit SUPPORTS_MACCATALYST = NO wins over a device family list that holds 6. The list is
  // read as numbers between commas, with or without a space: "2, 6" counts as having the Mac and
  // "1,2" does not.
  const Case cases[] = {
      {"Catalyst on", "\t\t\t\tSUPPORTS_MACCATALYST = YES;\n", {"macos-app", "ios-app"}},
      {"Catalyst off", "\t\t\t\tSUPPORTS_MACCATALYST = NO;\n", {"ios-app"}},
      {"not named", "", {"ios-app"}},
      // The form Xcode 11 wrote: UIKit for Mac, and the Mac (6) among the device families.
      {"UIKit for Mac", "\t\t\t\tSUPPORTS_UIKITFORMAC = YES;\n\t\t\t\tTARGETED_DEVICE_FAMILY = \"1,2,6\";\n",
       {"macos-app", "ios-app"}},
      {"the Mac device family alone", "\t\t\t\tTARGETED_DEVICE_FAMILY = \"2, 6\";\n", {"macos-app", "ios-app"}},
      {"iPhone and iPad only", "\t\t\t\tTARGETED_DEVICE_FAMILY = \"1,2\";\n\t\t\t\tSUPPORTS_UIKITFORMAC = NO;\n",
       {"ios-app"}},
      {"Catalyst turned off over the older family", "\t\t\t\tSUPPORTS_MACCATALYST = NO;\n\t\t\t\tTARGETED_DEVICE_FAMILY = \"1,2,6\";\n",
       {"ios-app"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Project p{{"Lark.xcodeproj/project.pbxproj",
               pbxproj({{"CD", "Lark", kApp, "com.lark.app", "2.0.0", "iphoneos", c.settings}})}};
    const Detection d = p.detect();
    EXPECT_EQ(ids(d), c.ids);
    // Cases that expect the iOS app alone have no Mac target to look at, so they end here.
    if (c.ids.size() < 2) continue;
    const auto* mac = target(d, "macos-app");
    EXPECT_EQ(mac->name, "macOS app (Mac Catalyst)");
    EXPECT_EQ(mac->platform, pl::model::Platform::mac_o_s);
    // The destination holds a space and is quoted in the displayed command. The SDK is still
    // iphoneos; the variant in the destination is what asks for the Mac build.
    EXPECT_EQ(commands(*mac),
              (Strings{"xcodebuild -project Lark.xcodeproj -scheme Lark -configuration Release -destination "
                       "'generic/platform=macOS,variant=Mac Catalyst' -archivePath build/Lark.xcarchive archive"}));
    // Points into the archive, where the built app lies under Products/Applications. The star
    // stands in for the app's file name.
    EXPECT_EQ(mac->outputs, (Strings{"build/Lark.xcarchive/Products/Applications/*.app"}));
  }
}

// A React Native app's iOS project carries the app's version too: a bump
// moves both platforms.
TEST(ReactNativeApp, TheIosVersionMovesWithTheOthers) {
  // The same version is written in two lengths, 1.2.0 for package.json and Gradle and 1.2 for
  // Xcode. Info.plist just refers to $(MARKETING_VERSION), so it has no version text of its own to
  // bump.
  Project p{{"package.json", R"({"name": "lark", "version": "1.2.0", "dependencies": {"react-native": "0.74"}})"},
            {"android/app/build.gradle", "android {\n  defaultConfig {\n    versionCode 7\n    versionName \"1.2.0\"\n  }\n}\n"},
            {"ios/Lark.xcodeproj/project.pbxproj", pbxproj({{"CD", "Lark", kApp, "com.lark.app", "1.2"}})},
            {"ios/Lark/Info.plist",
             "<plist><dict><key>CFBundleShortVersionString</key><string>$(MARKETING_VERSION)</string></dict></plist>\n"}};
  const Detection d = p.detect();
  // The full list in its order: Info.plist must not appear, and each file records the version in
  // the form it uses.
  EXPECT_EQ(d.version_files,
            (std::vector<VersionFile>{{"package.json", VersionFormat::package_json, "1.2.0"},
                                      {"android/app/build.gradle", VersionFormat::gradle, "1.2.0"},
                                      {"ios/Lark.xcodeproj/project.pbxproj", VersionFormat::xcode_project, "1.2"}}));
  auto written = version::set_version(p.root.path(), d.version_files, "1.3.0");
  ASSERT_TRUE(written) << written.error().display();
  EXPECT_EQ(written->paths.size(), 3u);
  const std::string pbx = p.read("ios/Lark.xcodeproj/project.pbxproj");
  EXPECT_NE(pbx.find("MARKETING_VERSION = 1.3;"), std::string::npos);  // in its own two fields
  // A bump also raises the build number by one, from the 3 that pbxproj writes to 4.
  EXPECT_NE(pbx.find("CURRENT_PROJECT_VERSION = 4;"), std::string::npos);
  // The same for Android: versionCode goes from 7 to 8 along with the new version name.
  EXPECT_NE(p.read("android/app/build.gradle").find("versionCode 8"), std::string::npos);
}

// ---------------------------------------------------------------- Python

TEST(PythonVersion, KeptInThePackagesOwnSource) {
  // In all these projects pyproject.toml declares the version as dynamic and names the place that
  // holds it, so the tool's table has to be read to find the file.
  struct Case {
    const char* what;
    std::string pyproject;
    const char* file;
    std::string source;
  };
  // An attribute path has to be turned into a file: lark.__version__ is a name in
  // lark/__init__.py, while lark.meta.VERSION is a name in the module lark/meta.py, here below
  // src/. The sources vary the quotes, a type annotation and a trailing comment, all of which must
  // be read past.
  const Case cases[] = {
      {"Hatch path",
       "[project]\nname = \"lark\"\ndynamic = [\"version\"]\n\n[tool.hatch.version]\npath = \"src/lark/__about__.py\"\n",
       "src/lark/__about__.py", "# SPDX\n__version__ = \"0.8.1\"\n"},
      {"setuptools attr in a package",
       "[project]\nname = \"lark\"\ndynamic = [\"version\"]\n\n[tool.setuptools.dynamic]\nversion = {attr = "
       "\"lark.__version__\"}\n",
       "lark/__init__.py", "\"\"\"Lark.\"\"\"\n\n__version__: str = '0.8.1'\n"},
      {"setuptools attr in a src layout module",
       "[project]\nname = \"lark\"\ndynamic = [\"version\"]\n\n[tool.setuptools.dynamic]\nversion = {attr = "
       "\"lark.meta.VERSION\"}\n",
       "src/lark/meta.py", "VERSION = \"0.8.1\"\n"},
      {"PDM's file source",
       "[project]\nname = \"lark\"\ndynamic = [\"version\"]\n\n[tool.pdm.version]\nsource = \"file\"\npath = "
       "\"src/lark/__init__.py\"\n",
       "src/lark/__init__.py", "__version__ = \"0.8.1\"  # kept by hand\n"},
      {"PDM's older form",
       "[project]\nname = \"lark\"\ndynamic = [\"version\"]\n\n[tool.pdm]\nversion = {from = \"lark/__version__.py\"}\n",
       "lark/__version__.py", "__version__ = '0.8.1'\n"},
      {"setuptools reading a plain file",
       "[project]\nname = \"lark\"\ndynamic = [\"version\"]\n\n[tool.setuptools.dynamic]\nversion = {file = "
       "[\"lark/VERSION.txt\"]}\n",
       "lark/VERSION.txt", "0.8.1\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Project p{{"pyproject.toml", c.pyproject}, {c.file, c.source}};
    const Detection d = p.detect();
    EXPECT_EQ(d.version, "0.8.1");
    ASSERT_EQ(d.version_files.size(), 1u);
    // The .txt file holds the bare version, while the others assign it to a Python name; the
    // format decides how the file is read and written.
    const auto format = std::string_view(c.file).ends_with(".txt") ? VersionFormat::version_file
                                                                     : VersionFormat::python_assignment;
    EXPECT_EQ(d.version_files[0], (VersionFile{c.file, format, "0.8.1"}));
    // The bump rewrites that line, and no VERSION file is made.
    auto plan = version::plan_version(p.root.path(), d.version_files, "0.9.0");
    ASSERT_TRUE(plan) << plan.error().display();
    // A second edit would mean that the bump also wanted to touch pyproject.toml or to create a
    // file.
    ASSERT_EQ(plan->edits.size(), 1u);
    // Plans carry full paths, whereas version_files holds paths relative to the project.
    EXPECT_EQ(plan->edits[0].path, p.root / c.file);
    ASSERT_TRUE(version::set_version(p.root.path(), d.version_files, "0.9.0"));
    std::string want = c.source;
    // Just the five characters of the version change, so quotes, annotation and comments must be
    // found as they were.
    want.replace(want.find("0.8.1"), 5, "0.9.0");
    EXPECT_EQ(p.read(c.file), want);
    EXPECT_FALSE(fs::exists(p.root / "VERSION"));
  }
}

// The name is imported from another module and not assigned as text, so there is nothing a bump
// could rewrite.
TEST(PythonVersion, SourceWithoutAStringAssignmentIsNoted) {
  Project p{{"pyproject.toml",
             "[project]\nname = \"lark\"\ndynamic = [\"version\"]\n\n[tool.hatch.version]\npath = \"lark/__init__.py\"\n"},
            {"lark/__init__.py", "from ._version import version as __version__\n"}};
  const Detection d = p.detect();
  EXPECT_TRUE(noted(d, "lark/__init__.py has no `__version__ = \"…\"` line that Portlark can read"))
      << testing::PrintToString(d.notes);
  // No version file may be listed, but the project's name and its package build don't depend on
  // the version and have to stay.
  EXPECT_TRUE(d.version_files.empty());
  EXPECT_EQ(d.name, "lark");
  EXPECT_NE(target(d, "python-package"), nullptr);
}

// ---------------------------------------------------------------- Tauri

std::string tauri_package(std::string_view scripts) {
  // The argument is the inside of the scripts object without its braces: {{{}}} gives an opening
  // brace, the argument and a closing brace.
  return fmt::format(R"({{"name": "lark", "version": "1.0.0", "scripts": {{{}}},
  "dependencies": {{"react": "18"}}, "devDependencies": {{"@tauri-apps/cli": "1"}}}})",
                     scripts);
}

// beforeBuildCommand is empty, so Tauri itself builds no front end and the project's scripts have
// to. distDir counts from src-tauri, so ../dist is dist at the top.
const char* const kTauriV1 =
    R"({"package": {"productName": "Lark", "version": "1.0.0"},
  "build": {"beforeBuildCommand": "", "beforeDevCommand": "", "distDir": "../dist", "devPath": "http://localhost:1420"},
  "tauri": {"bundle": {"identifier": "com.lark.app"}}})";
// The newer layout keeps the identifier at the top level and calls the folder frontendDist. Its
// ../build is the folder that the build:web script writes to.
const char* const kTauriV2 =
    R"({"productName": "Lark", "version": "1.0.0", "identifier": "com.lark.app",
  "build": {"beforeBuildCommand": "", "frontendDist": "../build"}})";

TEST(TauriFrontEnd, BuiltByAPreScriptOrAScriptOfItsOwn) {
  struct Case {
    const char* what;
    const char* lock;
    std::string scripts;
    const char* conf;
    const char* built;  // a file that makes the front end built already, when not empty
    // The complete command list for macOS in order, so that a front end built twice or not at all
    // fails the comparison.
    Strings macos;
  };
  // prebuild makes the front end and build runs Tauri, so the hook has to run before build, by
  // whichever tool the lock file names.
  const char* const hook = R"("prebuild": "vite build", "build": "tauri build", "tauri": "tauri")";
  // Yarn 1 and npm run prebuild themselves before build, so asking for it would build the front
  // end twice; pnpm does not do so by default and is asked. npm needs -- to pass arguments on to a
  // script. With build:web no hook exists, so that script runs first. With dist/index.html
  // present, the tauri script is used in place of build, which keeps the hook from running again.
  const Case cases[] = {
      {"Yarn 1 runs the prebuild hook itself", "yarn.lock", hook, kTauriV1, "",
       {"yarn install --frozen-lockfile", "yarn run build --bundles app,dmg"}},
      {"pnpm is asked for the hook", "pnpm-lock.yaml", hook, kTauriV1, "",
       {"pnpm install --frozen-lockfile", "pnpm run prebuild", "pnpm run build --bundles app,dmg"}},
      {"npm runs the hook itself", "package-lock.json", hook, kTauriV1, "",
       {"npm ci", "npm run build -- --bundles app,dmg"}},
      {"a front-end script of its own", "package-lock.json",
       R"("build:web": "vite build --outDir build", "build": "tauri build", "tauri": "tauri")", kTauriV2, "",
       {"npm ci", "npm run build:web", "npm run tauri -- build --bundles app,dmg"}},
      {"front end built already", "yarn.lock", hook, kTauriV1, "dist/index.html",
       {"yarn install --frozen-lockfile", "yarn run tauri build --bundles app,dmg"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The lock file holds one newline, so its name alone chooses the package manager.
    Project p{{"package.json", tauri_package(c.scripts)},
              {c.lock, "\n"},
              {"src-tauri/tauri.conf.json", c.conf},
              {"src-tauri/Cargo.toml", "[package]\nname = \"lark\"\nversion = \"1.0.0\"\n"}};
    // Written before detection, since the file's presence in the folder named by distDir is what
    // counts as a front end already built.
    if (*c.built) write_file(p.root / c.built, "<html></html>\n");
    const Detection d = p.detect();
    const auto* mac = target(d, "macos-app");
    ASSERT_NE(mac, nullptr);
    EXPECT_EQ(commands(*mac), c.macos);
  }

  // A mobile build is no run of the build script: its front end is built by the hook first.
  Project p{{"package.json", tauri_package(hook)},
            {"package-lock.json", "\n"},
            {"src-tauri/tauri.conf.json", kTauriV1},
            {"src-tauri/gen/apple/", ""}};
  const Detection d = p.detect();
  const auto* ios = target(d, "ios-app");
  ASSERT_NE(ios, nullptr);
  // npm runs a hook just for the script of that name. The build here goes through the tauri
  // script, so prebuild would not run unless it had a step of its own.
  EXPECT_EQ(commands(*ios), (Strings{"npm ci", "npm run prebuild", "npm run tauri -- ios build"}));
}

}  // namespace
