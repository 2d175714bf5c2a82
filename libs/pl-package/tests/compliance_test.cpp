/*
 * Builds small project trees on disk, runs the compliance checks over them and compares the ids,
 * levels and exact wording that come back. A test makes a Project, writes manifests under its
 * root, sets stacks, targets or a bundle id on its product, then calls run() for a whole report or
 * group() for one group function. The tree and the product are the shared state: each run reads
 * them again, so a test can rewrite a file and run a second time. Most expectations are order
 * sensitive, so reordering checks or rewording a title, detail or fix in the library breaks tests
 * here.
 */
#include "pl/package/compliance.hpp"

#include <plist/plist.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

#include <fmt/format.h>

#include "pl/json/json.hpp"
#include "testkit/testkit.hpp"

namespace {

namespace compliance = pl::package::compliance;
namespace fs = std::filesystem;
namespace model = pl::model;
using pl::package::Check;
using pl::package::Level;
using model::Platform;
using model::Stack;

// Leaves bundle_id, stacks and targets at their defaults, so a test adds just the conditions it
// wants; without a product bundle id the report has no plist.bundle-id-match line.
model::Product product_at(const fs::path& root) {
  model::Product p;
  p.id = "notes";
  p.name = "Notes";
  p.root = root;
  return p;
}

model::Target target(Platform platform, bool enabled = true) {
  model::Target t;
  t.platform = platform;
  t.enabled = enabled;
  return t;
}

// The default kind stays "dmg" even when the path ends in .app, and such artifacts are still read
// as app bundles: the path decides, not the kind.
model::Artifact app(const fs::path& path, std::string kind = "dmg") {
  model::Artifact a;
  a.path = path;
  a.kind = std::move(kind);
  return a;
}

// "id level" per check, one line each: a whole report at a glance.
std::string outline(const std::vector<Check>& checks) {
  std::string out;
  // to_compact writes the level as a JSON string, quotes included, which is why expected outlines
  // read ios.privacy-manifest "pass" with the quotes escaped.
  for (const auto& c : checks) out += c.id + " " + pl::json::to_compact(c.level) + "\n";
  return out;
}

// Returns a copy, so callers may search a temporary such as find(p.run(), ...) and bind the result
// to a const reference; a reference into the vector would dangle. The first match wins when two
// apps give the same id.
Check find(const std::vector<Check>& checks, std::string_view id) {
  for (const auto& c : checks)
    if (c.id == id) return c;
  // gtest's ASSERT macros need a void function, so a missing id is recorded with ADD_FAILURE and
  // this placeholder lets the caller carry on comparing without a crash.
  const Check none("(missing)", Level::pass, "", "");
  ADD_FAILURE() << "no check " << id << " in\n" << outline(checks);
  return none;
}

// The top element name is used for both the opening and the closing tag, so "array" gives a
// well-formed list whose root is not a dictionary. The body goes in unescaped and must already be
// valid XML.
std::string plist(std::string_view body, std::string_view top = "dict") {
  return fmt::format(R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0"><{0}>{1}</{0}></plist>
)",
                     top, body);
}

std::string str(std::string_view key, std::string_view value) {
  return fmt::format("<key>{}</key><string>{}</string>", key, value);
}

// A fragment of keys and not a document: tests append further keys before wrapping it with
// plist(). It satisfies the five unconditional bundle checks and holds no usage string, so any
// usage check comes from what a case adds.
const std::string kCompleteInfo = str("CFBundleIdentifier", "com.example.notes") +
                                  str("CFBundleShortVersionString", "1.2.0") + str("CFBundleVersion", "42") +
                                  str("LSMinimumSystemVersion", "12.0") + str("CFBundleIconFile", "AppIcon");

// An entitlements file is itself a property list with a dictionary on top, so the same wrapper
// serves; an empty body gives a readable file that turns nothing on.
std::string entitlements(std::string_view body) { return plist(body); }
std::string on(std::string_view key) { return fmt::format("<key>{}</key><true/>", key); }

// Member order matters: root is built from tmp and product from root, and members are initialised
// in the order they are declared.
struct Project {
  testkit::TempDir tmp;
  fs::path root = tmp / "project";
  model::Product product = product_at(root);

  // Several tests run before writing anything, so the root has to exist as an empty directory for
  // "nothing found" to be what they measure.
  Project() { fs::create_directories(root); }
  // Bundles go under out, beside the project root and not inside it, so the search through the
  // project does not meet them. The info text is written as given, which lets callers pass binary
  // or broken content.
  fs::path bundle(std::string_view name, std::string_view info) const {
    const fs::path b = tmp / "out" / name;
    testkit::write_file(b / "Contents" / "Info.plist", info);
    return b;
  }
  void write(const fs::path& rel, std::string_view text) const { testkit::write_file(root / rel, text); }
  // A FIFO with no writer blocks a plain open for reading, so a reader that does not guard against
  // it would hang the test instead of failing it. The name must be free, since mkfifo fails on an
  // existing path; tests remove a regular file first.
  void fifo(const fs::path& rel) const {
    fs::create_directories((root / rel).parent_path());
    // ASSERT is allowed because this helper returns void, but a failure leaves only the helper;
    // the calling test goes on.
    ASSERT_EQ(::mkfifo((root / rel).c_str(), 0600), 0);
  }
  std::vector<Check> run(const std::vector<model::Artifact>& built = {}) const {
    return compliance::compliance(product, built);
  }
  // Calls one group function directly, past the stack and target conditions that run() applies, so
  // no product setup is needed. The function appends to the list it is handed.
  std::vector<Check> group(void (*fn)(const fs::path&, std::vector<Check>&)) const {
    std::vector<Check> out;
    fn(root, out);
    return out;
  }
};

// ---- Order and conditions ----

TEST(Compliance, AProductWithNothingToCheckGivesNoChecks) {
  Project p;
  p.write("README.md", "notes");
  p.write("AppDebug.entitlements", entitlements(on("com.apple.security.get-task-allow")));
  // An enabled iOS target brings in the privacy manifest check even in an empty project, so the
  // false flag is what keeps the list empty here. The entitlements file above is left out because
  // its name contains "Debug".
  p.product.targets = {target(Platform::i_o_s, false), target(Platform::web, false)};
  EXPECT_EQ(pl::json::to_compact(p.run()), "[]");
}

TEST(Compliance, AnEnabledIosOrIpadTargetAsksForThePrivacyManifest) {
  Project p;
  // iPadOS alone is enough to bring in the ios group, and its check keeps the ios prefix.
  p.product.targets = {target(Platform::i_pad_o_s)};
  auto checks = p.run();
  ASSERT_EQ(checks.size(), 1u);
  EXPECT_EQ(pl::json::to_compact(checks[0]),
            R"({"id":"ios.privacy-manifest","level":"warn","title":"No PrivacyInfo.xcprivacy",)"
            R"("detail":"The App Store asks for a privacy manifest when the app or its SDKs use required reason APIs.",)"
            R"("fix":"Add a Privacy manifest in Xcode (File, New, File, App Privacy)."})");

  // The content is not a property list, yet the check passes: it looks for the file's presence and
  // does not judge what is inside.
  p.write("a/b/c/d/PrivacyInfo.xcprivacy", "{}");  // depth 5
  EXPECT_EQ(outline(p.run()), "ios.privacy-manifest \"pass\"\n");
  EXPECT_EQ(find(p.run(), "ios.privacy-manifest").title, "Privacy manifest present");
}

TEST(Compliance, GroupsFollowInTheirFixedOrder) {
  Project p;
  // The stacks are listed in the reverse of the expected npm, crate, pypi order, so the test fails
  // if groups follow the product's list. No package.json or pyproject.toml is written; those
  // groups still show up through their failure check.
  p.product.stacks = {Stack::python_package, Stack::rust_crate, Stack::node_package, Stack::vite};
  p.product.targets = {target(Platform::browser_extension), target(Platform::i_o_s)};
  p.write("App.entitlements", entitlements(""));
  p.write("android/app/src/main/AndroidManifest.xml", "<manifest/>");
  p.write("index.html", "<title>Notes</title>");
  p.write("Cargo.toml", "[package]\nname = \"notes\"\n");
  auto checks = p.run();
  std::vector<std::string> areas;
  for (const auto& c : checks) {
    std::string area = c.id.substr(0, c.id.find('.'));
    // Only neighbours are merged, so an area that came back later would be listed twice and fail
    // the comparison. The test thus also proves that each group's checks stand together.
    if (areas.empty() || areas.back() != area) areas.push_back(area);
  }
  EXPECT_EQ(areas, (std::vector<std::string>{"entitlements", "ios", "ext", "android", "web", "npm", "crate", "pypi"}));
}

// ---- App bundles ----

TEST(ComplianceApp, ACompleteInfoPlistPassesInOrder) {
  Project p;
  // With the product id set to the same value as the plist's, a sixth check,
  // plist.bundle-id-match, appears at index 3, ahead of min-macos and icon.
  p.product.bundle_id = "com.example.notes";
  auto checks = p.run({app(p.bundle("Notes.app", plist(kCompleteInfo)))});
  EXPECT_EQ(outline(checks),
            "plist.bundle-id \"pass\"\nplist.version \"pass\"\nplist.build \"pass\"\n"
            "plist.bundle-id-match \"pass\"\nplist.min-macos \"pass\"\nplist.icon \"pass\"\n");
  EXPECT_EQ(checks[1].title, "Version (CFBundleShortVersionString) is set");
  EXPECT_EQ(checks[3].title, "Bundle identifier matches the product");
}

TEST(ComplianceApp, ABinaryInfoPlistReadsLikeAnXmlOne) {
  Project p;
  p.product.bundle_id = "com.example.other";
  plist_t dict = plist_new_dict();
  // The dictionary takes ownership of each new node, so freeing the dictionary is enough and the
  // nodes must not be freed one by one.
  plist_dict_set_item(dict, "CFBundleIdentifier", plist_new_string("com.example.notes"));
  plist_dict_set_item(dict, "CFBundleShortVersionString", plist_new_string("1.2.0"));
  // Three spaces, not an absent key: a blank value counts as missing, so plist.build is expected
  // to fail.
  plist_dict_set_item(dict, "CFBundleVersion", plist_new_string("   "));
  plist_dict_set_item(dict, "NSCameraUsageDescription", plist_new_string("Scans pages."));
  char* bytes = nullptr;
  uint32_t length = 0;
  plist_to_bin(dict, &bytes, &length);
  // The serialised bytes are a separate buffer, so the tree can go now, before an ASSERT could
  // return early and leak it.
  plist_free(dict);
  ASSERT_NE(bytes, nullptr);
  // Frees the buffer on every way out of the test, including a failed ASSERT below.
  std::unique_ptr<char, void (*)(void*)> owner(bytes, std::free);
  // The length is passed because a binary property list can hold zero bytes, and a plain C string
  // copy would stop at the first one.
  const std::string binary(bytes, length);
  ASSERT_TRUE(binary.starts_with("bplist00"));

  auto checks = p.run({app(p.bundle("Notes.app", binary), "app")});
  // Missing minimum system version and icon are warnings, while the blank build number is a
  // failure. The camera string is checked although no entitlement asks for it, and no entitlements
  // line follows because the project has no such file.
  EXPECT_EQ(outline(checks),
            "plist.bundle-id \"pass\"\nplist.version \"pass\"\nplist.build \"fail\"\n"
            "plist.bundle-id-match \"warn\"\nplist.min-macos \"warn\"\nplist.icon \"warn\"\n"
            "usage.NSCameraUsageDescription \"pass\"\n");
  EXPECT_EQ(pl::json::to_compact(checks[2]),
            R"({"id":"plist.build","level":"fail","title":"Build number (CFBundleVersion) is missing",)"
            R"("detail":"CFBundleVersion","fix":"Set CFBundleVersion in the app's Info.plist."})");
  EXPECT_EQ(checks[3].detail, "The app says com.example.notes, the product says com.example.other.");
  EXPECT_EQ(checks[5].detail, "CFBundleIconFile and CFBundleIconName are both empty.");
  EXPECT_EQ(checks[6].title, "NSCameraUsageDescription explains the request");
}

TEST(ComplianceApp, AnUnreadableInfoPlistIsTheAppsOnlyCheck) {
  struct Case {
    const char* what;
    std::optional<std::string> info;
  };
  // A null info means the file is not written at all, which is a different case from the empty
  // file at the end of the list.
  for (const Case& c : {Case{"missing", std::nullopt}, Case{"not a plist", std::string("<plist><dict>")},
                        Case{"array at the top", plist("<string>x</string>", "array")},
                        Case{"empty", std::string()}}) {
    Project p;
    // This entitlement would cause a failure of its own after a readable app, so a list of exactly
    // one check shows that an unreadable Info.plist ends that app's group early.
    p.write("App.entitlements", entitlements(on("com.apple.security.get-task-allow")));
    // Built by hand because Project::bundle writes an Info.plist in every case, and the first case
    // needs the file to be absent.
    fs::path b = p.tmp / "Notes.app";
    fs::create_directories(b / "Contents");
    if (c.info) testkit::write_file(b / "Contents" / "Info.plist", *c.info);
    auto checks = p.run({app(b)});
    ASSERT_EQ(checks.size(), 1u) << c.what << "\n" << outline(checks);
    EXPECT_EQ(pl::json::to_compact(checks[0]),
              R"({"id":"plist.readable","level":"fail","title":"Info.plist is missing or unreadable","detail":")" +
                  (b / "Contents" / "Info.plist").string() +
                  R"(","fix":"Build the app again; every app bundle needs Contents/Info.plist."})")
        << c.what;
  }
}

TEST(ComplianceApp, OnlyAppBundlesAreReadAndABundleIdIsComparedOnlyWhenBothHaveOne) {
  Project p;
  const fs::path b = p.bundle("Notes.app/", plist(kCompleteInfo));
  // Notes.dmg is not created on disk and gives no check, not even plist.readable, so it is passed
  // over by its name.
  auto checks = p.run({app(p.tmp / "Notes.dmg"), app(b)});  // a trailing slash still names an app
  EXPECT_EQ(checks.size(), 5u) << outline(checks);             // no bundle-id-match without a product id

  p.product.bundle_id = "com.example.notes";
  const fs::path no_id = p.bundle("Other.app", plist(str("CFBundleIdentifier", "")));
  checks = p.run({app(no_id)});
  EXPECT_EQ(find(checks, "plist.bundle-id").title, "Bundle identifier is missing");
  EXPECT_EQ(find(checks, "plist.bundle-id-match").detail,
            "The app says , the product says com.example.notes.");  // a blank string is still compared
}

TEST(ComplianceApp, UsageStringsFollowTheEntitlementsAndTheInfoPlist) {
  struct Case {
    const char* what;
    std::string entitled;
    std::string info;
    std::string want;  // "key level detail" per usage check
  };
  // The microphone case shows that two entitlements wanting one key give one line, and that the
  // detail names audio-input although microphone is written first in the file. For location, a key
  // already in the plist decides which name is reported, but its blank value still fails. In the
  // last case the plist's own key and the one wanted by the entitlement come out in name order,
  // Apple before Calendars; the passing one has no detail, hence the space before its line break.
  const Case cases[] = {
      {"camera on, no string", on("com.apple.security.device.camera"), "",
       "NSCameraUsageDescription fail The entitlement com.apple.security.device.camera needs it.\n"},
      {"an empty string nobody asks for", "", str("NSPhotoLibraryUsageDescription", ""),
       "NSPhotoLibraryUsageDescription fail The string is empty.\n"},
      {"location satisfied by its second key, even empty", on("com.apple.security.personal-information.location"),
       str("NSLocationWhenInUseUsageDescription", " "),
       "NSLocationWhenInUseUsageDescription fail The entitlement com.apple.security.personal-information.location "
       "needs it.\n"},
      {"two entitlements, one key", on("com.apple.security.device.microphone") + on("com.apple.security.device.audio-input"),
       "", "NSMicrophoneUsageDescription fail The entitlement com.apple.security.device.audio-input needs it.\n"},
      {"a false entitlement asks nothing", "<key>com.apple.security.device.camera</key><false/>", "", ""},
      {"sorted keys, set ones pass", on("com.apple.security.personal-information.calendars"),
       str("NSAppleEventsUsageDescription", "Talks to Finder."),
       "NSAppleEventsUsageDescription pass \n"
       "NSCalendarsUsageDescription fail The entitlement com.apple.security.personal-information.calendars needs it.\n"},
  };
  for (const Case& c : cases) {
    Project p;
    p.write("App.entitlements", entitlements(c.entitled));
    auto checks = p.run({app(p.bundle("Notes.app", plist(kCompleteInfo + c.info)))});
    std::string got;
    for (const auto& check : checks) {
      if (!check.id.starts_with("usage.")) continue;
      // "usage." is six characters, so substr(6) leaves the bare key. Anything other than a pass
      // is printed as "fail", so a warning would look like a failure here.
      got += check.id.substr(6) + " " + std::string(check.level == Level::pass ? "pass" : "fail") + " " + check.detail + "\n";
      // fix is optional, so it is dereferenced only for a failure, where a fix is expected.
      if (check.level == Level::fail)
        EXPECT_EQ(*check.fix, fmt::format("Add {} to Info.plist with one sentence on why the app asks.", check.id.substr(6)));
    }
    EXPECT_EQ(got, c.want) << c.what;
    // The get-task-allow check has to come after the app's usage checks, whatever the entitlements
    // contain.
    EXPECT_EQ(checks.back().id, "entitlements.get-task-allow") << c.what;
  }
}

// ---- Entitlements ----

TEST(ComplianceEntitlements, OnlyReleaseEntitlementFilesCount) {
  struct Case {
    std::string name;
    bool counts;
  };
  // The suffix match is case sensitive while the search for "debug" is not: App.Entitlements and
  // app-DEBUG.entitlements are both refused, for opposite reasons. The last name is not valid
  // UTF-8 and is refused too. None of these paths is created, so the answer rests on the name
  // alone.
  for (const Case& c : {Case{"App.entitlements", true}, Case{"Release.entitlements", true},
                        Case{"AppDebug.entitlements", false}, Case{"Debug.entitlements", false},
                        Case{"app-DEBUG.entitlements", false}, Case{".entitlements", true},
                        Case{"App.Entitlements", false}, Case{"App.entitlements.bak", false},
                        Case{"\xff.entitlements", false}})
    EXPECT_EQ(compliance::entitlement_files("/p/" + c.name, c.name), c.counts) << c.name;
}

TEST(ComplianceEntitlements, GetTaskAllowNamesTheFilesThatTurnItOn) {
  Project p;
  p.write("Debug.entitlements", entitlements(on("com.apple.security.get-task-allow")));  // never read
  p.write("macOS/Release.entitlements", entitlements(""));
  EXPECT_EQ(outline(p.run()), "entitlements.get-task-allow \"pass\"\n");
  EXPECT_EQ(p.run()[0].title, "Release entitlements do not allow debugging");

  // Three release files are now added: App and Zed turn the key on and Broken does not parse. The
  // detail lists just the first two, by file name without the folder, and the broken one is
  // skipped without a check. Camera gives no usage check because there is no app bundle to hold
  // the string.
  p.write("App.entitlements", entitlements(on("com.apple.security.get-task-allow") + on("com.apple.security.device.camera")));
  p.write("Broken.entitlements", "not a plist");
  p.write("Zed/Zed.entitlements", entitlements(on("com.apple.security.get-task-allow")));
  EXPECT_EQ(pl::json::to_compact(p.run()),
            R"([{"id":"entitlements.get-task-allow","level":"fail","title":"Release entitlements allow debugging",)"
            R"("detail":"get-task-allow is on in App.entitlements, Zed.entitlements",)"
            R"("fix":"Remove com.apple.security.get-task-allow from release entitlements; notarization refuses it."}])");
  // An empty list of files means no check at all, which is not the same as a pass.
  EXPECT_EQ(compliance::get_task_allow({}), std::nullopt);
}

TEST(ComplianceEntitlements, EveryAppGroupEndsWithTheSameCheck) {
  Project p;
  p.write("App.entitlements", entitlements(on("com.apple.security.get-task-allow") + on("com.apple.security.device.camera")));
  // Helper.app's plist is unreadable, so its group is the single plist.readable line; the
  // entitlements check closes only the group of the app that could be read.
  auto checks = p.run({app(p.bundle("Notes.app", plist(kCompleteInfo))), app(p.bundle("Helper.app", "x"))});
  EXPECT_EQ(outline(checks),
            "plist.bundle-id \"pass\"\nplist.version \"pass\"\nplist.build \"pass\"\nplist.min-macos \"pass\"\n"
            "plist.icon \"pass\"\nusage.NSCameraUsageDescription \"fail\"\nentitlements.get-task-allow \"fail\"\n"
            "plist.readable \"fail\"\n");
  EXPECT_EQ(find(checks, "usage.NSCameraUsageDescription").detail,
            "The entitlement com.apple.security.device.camera needs it.");
  // Index 6 follows the five plist checks and the one usage check; there is no bundle-id-match
  // because the product has no bundle id.
  EXPECT_EQ(checks[6].detail, "get-task-allow is on in App.entitlements");

  checks = p.run({app(p.bundle("Notes.app", plist(kCompleteInfo))), app(p.bundle("Two.app", plist(kCompleteInfo)))});
  // Seven checks per app: five for the plist, one for usage, one for entitlements. The last of
  // each group sits at 6 and 13, and both must be equal since the entitlements belong to the
  // project and not to an app.
  ASSERT_EQ(checks.size(), 14u);
  EXPECT_EQ(checks[6], checks[13]);
}

// ---- Property lists ----

TEST(CompliancePlist, KeepsTheValuesTheChecksNeedInTheListsOrder) {
  testkit::TempDir tmp;
  // The keys are out of alphabetical order on purpose, so a reader that sorted them would fail the
  // order comparison below.
  testkit::write_file(tmp / "x.plist",
                      plist("<key>b</key><string>text</string><key>a</key><true/><key>n</key><integer>-5</integer>"
                            "<key>r</key><real>1.5</real><key>list</key><array><integer>7</integer><false/></array>"
                            "<key>when</key><date>2001-01-01T00:00:10Z</date><key>raw</key><data>aGk=</data>"
                            "<key>inner</key><dict><key>k</key><string>v</string></dict>"));
  auto d = compliance::plist_dict(tmp / "x.plist");
  ASSERT_TRUE(d);
  std::vector<std::string> keys;
  for (const auto& [k, v] : *d) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"b", "a", "n", "r", "list", "when", "raw", "inner"}));
  // Types without a JSON counterpart become text: the date keeps its ISO form and the data stays
  // in base64. Integers keep their sign, and nested lists and dictionaries are converted too.
  pl::json::Value v(*d);
  EXPECT_EQ(*v.find("b")->as_string(), "text");
  EXPECT_EQ(v.find("a")->as_bool(), true);
  EXPECT_EQ(v.find("n")->as_i64(), -5);
  EXPECT_EQ(v.find("r")->as_f64(), 1.5);
  EXPECT_EQ(pl::json::to_compact(*v.find("list")), "[7,false]");
  EXPECT_EQ(*v.find("when")->as_string(), "2001-01-01T00:00:10Z");
  EXPECT_EQ(*v.find("raw")->as_string(), "aGk=");
  EXPECT_EQ(*v.at_path({"inner", "k"})->as_string(), "v");

  ASSERT_EQ(::mkfifo((tmp / "pipe.plist").c_str(), 0600), 0);
  EXPECT_FALSE(compliance::plist_dict(tmp / "pipe.plist"));  // never blocks
  EXPECT_FALSE(compliance::plist_dict(tmp / "missing.plist"));
}

// ---- Browser extension ----

std::vector<Check> extension(std::string_view manifest) {
  Project p;
  p.write("extension/manifest.json", manifest);
  return p.group(compliance::extension_checks);
}

TEST(ComplianceExtension, AGoodManifestPassesAllFive) {
  auto checks = extension(R"({"manifest_version":3,"description":"Notes in the toolbar.",
      "icons":{"16":"a","32":"b","48":"c","128":"d"},"host_permissions":["https://example.com/*"],
      "browser_specific_settings":{"gecko":{"id":"notes@example.com"}}})");
  EXPECT_EQ(outline(checks), "ext.manifest-v3 \"pass\"\next.hosts \"pass\"\next.icons \"pass\"\n"
                             "ext.description \"pass\"\next.gecko-id \"pass\"\n");
  EXPECT_EQ(checks[2].title, "Icons 16, 32, 48 and 128 are set");
}

TEST(ComplianceExtension, EachRuleOnItsEdges) {
  struct Case {
    std::string manifest;
    std::string id;
    Level level;
    std::string title;
    std::string detail;
  };
  // Exactly at the store limit of 132, so it must still pass.
  const std::string d132(132, 'x');
  // Each accented letter takes two bytes. The expected detail says 133, so a length counted in
  // bytes, 135, would fail the case.
  const std::string u133 = std::string(131, 'x') + "\xc3\xa9\xc3\xa9";  // 133 characters, 135 bytes
  const Case cases[] = {
      {R"({"manifest_version":2})", "ext.manifest-v3", Level::fail, "Manifest V2",
       "The Chrome Web Store only accepts Manifest V3."},
      {R"({"manifest_version":"3"})", "ext.manifest-v3", Level::fail, "Manifest V0",
       "The Chrome Web Store only accepts Manifest V3."},
      {R"({"manifest_version":3.0})", "ext.manifest-v3", Level::fail, "Manifest V0",
       "The Chrome Web Store only accepts Manifest V3."},
      {R"({"manifest_version":3,"icons":{"128":"i.png"}})", "ext.icons", Level::warn, "Some icon sizes are missing",
       "Missing: 16, 32, 48"},
      {R"({"manifest_version":3,"icons":["16"]})", "ext.icons", Level::warn, "Some icon sizes are missing",
       "Missing: 16, 32, 48, 128"},
      {R"({"manifest_version":3,"description":")" + d132 + "\"}", "ext.description", Level::pass, "Description fits", ""},
      {R"({"manifest_version":3,"description":")" + u133 + "\"}", "ext.description", Level::fail,
       "Description is too long", "133 characters; the Chrome Web Store allows 132."},
      {R"({"manifest_version":3,"description":" \t"})", "ext.description", Level::warn, "No description", ""},
      {R"({"manifest_version":3,"description":5})", "ext.description", Level::warn, "No description", ""},
      {R"({"manifest_version":3,"permissions":["tabs","<all_urls>"],"host_permissions":["*://*/*"],
          "optional_host_permissions":["https://*/*","*://*/*"]})",
       "ext.hosts", Level::warn, "Access to every website", "*://*/*, <all_urls>, https://*/*, *://*/*"},
      {R"({"manifest_version":3,"browser_specific_settings":{"gecko":{"id":5}},"applications":{"gecko":{"id":"n@example.com"}}})",
       "ext.gecko-id", Level::pass, "Firefox add-on ID is set", ""},
      {R"({"manifest_version":3,"browser_specific_settings":{"gecko":{"id":" "}},"applications":{"gecko":{"id":"n@example.com"}}})",
       "ext.gecko-id", Level::warn, "No Firefox add-on ID in the manifest",
       "manifest.json has no browser_specific_settings.gecko.id. Firefox (addons.mozilla.org) cannot sign the add-on "
       "without it."},
  };
  for (const Case& c : cases) {
    auto checks = extension(c.manifest);
    // A poor manifest does not cut the group short: all five checks appear even for Manifest V2 or
    // wrongly typed fields.
    ASSERT_EQ(checks.size(), 5u) << c.manifest;
    const Check& got = find(checks, c.id);
    EXPECT_EQ(got.level, c.level) << c.manifest;
    EXPECT_EQ(got.title, c.title) << c.manifest;
    EXPECT_EQ(got.detail, c.detail) << c.manifest;
  }
  EXPECT_EQ(find(extension(R"({"manifest_version":3})"), "ext.gecko-id").fix,
            R"(Add "browser_specific_settings": {"gecko": {"id": "my-extension@example.com"}} to manifest.json. )"
            "Use a name you own; it stays the same for every version.");
}

TEST(ComplianceExtension, TheManifestIsTheFirstUsableOneOfTheWalk) {
  Project p;
  p.product.stacks = {Stack::web_extension};
  EXPECT_EQ(pl::json::to_compact(p.run()),
            R"([{"id":"ext.manifest","level":"fail","title":"No extension manifest.json found","detail":"",)"
            R"("fix":"Add manifest.json at the extension's root."}])");
  p.write("a/manifest.json", R"({"name":"web app manifest"})");  // passed over
  p.write("b/manifest.json", "{not json");
  p.fifo("c/manifest.json");
  // Usable means that it parses and has a manifest_version, not that it passes: this V2 manifest
  // is chosen over the V3 one in e, because the walk reaches it first.
  p.write("d/manifest.json", R"({"manifest_version":2})");
  p.write("e/manifest.json", R"({"manifest_version":3})");
  p.write("node_modules/x/manifest.json", R"({"manifest_version":3})");
  EXPECT_EQ(find(p.run(), "ext.manifest-v3").title, "Manifest V2");
}

// ---- Android ----

TEST(ComplianceAndroid, DebuggableCountsOnlySpacesAroundTheEqualsSign) {
  struct Case {
    std::string manifest;
    Level level;
  };
  // The manifest is searched as text, so spacing matters: plain spaces around the equals sign are
  // accepted, but a tab before it means no match and a pass.
  for (const Case& c : {Case{R"(<application android:debuggable = "true">)", Level::fail},
                        Case{R"(<application android:debuggable="true">)", Level::fail},
                        Case{"<application android:debuggable\t=\"true\">", Level::pass},
                        Case{R"(<application android:debuggable="false">)", Level::pass}}) {
    Project p;
    p.write("app/src/main/AndroidManifest.xml", c.manifest);
    auto checks = p.run();
    // One check for debuggable and one for the target SDK, which is reported even though the
    // project has no Gradle file.
    ASSERT_EQ(checks.size(), 2u) << c.manifest;
    EXPECT_EQ(checks[0].level, c.level) << c.manifest;
  }
  Project p;
  p.write("app/src/main/AndroidManifest.xml", R"(android:debuggable = "true")");
  p.write("lib/AndroidManifest.xml", R"(android:debuggable="true")");
  p.fifo("x/AndroidManifest.xml");  // unreadable: never debuggable, never blocks
  const Check& c = find(p.run(), "android.debuggable");
  EXPECT_EQ(c.title, "android:debuggable is true");
  // Paths are relative to the project root, in contrast to the entitlements check, which prints
  // bare file names.
  EXPECT_EQ(c.detail, "app/src/main/AndroidManifest.xml, lib/AndroidManifest.xml");
  EXPECT_EQ(c.fix, "Remove android:debuggable from the manifest; Google Play refuses debuggable builds.");
}

TEST(ComplianceAndroid, TheTargetSdkComesFromTheFirstGradleLineNamingIt) {
  struct Case {
    std::string gradle;
    Level level;
    std::string title;
  };
  // A line that names the keyword without a number is passed over, so libs.versions.target
  // followed by 34 gives 34. The number must stand on the same line as the keyword. 34 fails and
  // 35 passes, which fixes the boundary, and 4294967296 is one more than 32 bits can hold, so it
  // counts as not found.
  for (const Case& c : {Case{"android {\n    targetSdkVersion 34\n}", Level::fail, "Target SDK 34 is too old"},
                        Case{"targetSdkVersion(34)\r\n", Level::fail, "Target SDK 34 is too old"},
                        Case{"  targetSdk = 35\n", Level::pass, "Target SDK 35"},
                        Case{"targetSdk=36", Level::pass, "Target SDK 36"},
                        Case{"targetSdk = libs.versions.target\ntargetSdk = 34", Level::fail, "Target SDK 34 is too old"},
                        Case{"targetSdk = libs.versions.target", Level::warn, "Target SDK not found"},
                        Case{"targetSdk =\n35", Level::warn, "Target SDK not found"},
                        Case{"targetSdk = 4294967296", Level::warn, "Target SDK not found"}}) {
    Project p;
    p.write("app/src/main/AndroidManifest.xml", "<manifest/>");
    p.write("app/build.gradle", c.gradle);
    const Check& got = find(p.run(), "android.target-sdk");
    EXPECT_EQ(got.level, c.level) << c.gradle;
    EXPECT_EQ(got.title, c.title) << c.gradle;
  }
  Project p;
  p.write("AndroidManifest.xml", "<manifest/>");
  // A Gradle file that cannot be read does not end the search; the Kotlin script in b supplies the
  // number.
  p.fifo("a/build.gradle");
  p.write("b/build.gradle.kts", "targetSdk = 34");
  const Check& got = find(p.run(), "android.target-sdk");
  EXPECT_EQ(got.detail, "Google Play needs 35 or newer.");
  EXPECT_EQ(got.fix, "Set targetSdk = 35 (or newer) in the app's build.gradle and test again.");
}

TEST(ComplianceAndroid, NumberAfterReadsOnlyTheKeywordsOwnNumber) {
  struct Case {
    std::string line, keyword;
    std::optional<uint32_t> want;
  };
  // Between keyword and digits only spaces, "=" and "(" are skipped, so a tab or the V of
  // targetSdkVersion ends the attempt; the longer keyword has to be looked up by its own name.
  // Digits stop at the first other character, and leading zeros do not count as overflow:
  // 0000000000035x gives 35. 4294967295 is the largest value that fits, and one more gives
  // nothing.
  for (const Case& c : {Case{"targetSdk = 35", "targetSdk", 35u}, Case{"targetSdk(= 7)", "targetSdk", 7u},
                        Case{"targetSdk 4294967295", "targetSdk", 4294967295u},
                        Case{"targetSdk 4294967296", "targetSdk", std::nullopt},
                        Case{"targetSdk 0000000000035x", "targetSdk", 35u},
                        Case{"targetSdkVersion 34", "targetSdk", std::nullopt},
                        Case{"targetSdk\t34", "targetSdk", std::nullopt}, Case{"targetSdk =", "targetSdk", std::nullopt},
                        Case{"minSdk 21", "targetSdk", std::nullopt}})
    EXPECT_EQ(compliance::number_after(c.line, c.keyword), c.want) << c.line;
}

// ---- Web page ----

TEST(ComplianceWeb, TagsAreFoundInAnyCase) {
  Project p;
  p.product.targets = {target(Platform::web)};
  p.write("public/index.html",
          R"(<HTML><HEAD><TITLE>Notes</TITLE><META NAME="description" CONTENT="x">)"
          R"(<meta property="OG:TITLE"><meta property="og:Image"></HEAD></HTML>)");
  EXPECT_EQ(outline(p.run()), "web.title \"pass\"\nweb.description \"pass\"\nweb.og \"pass\"\n");

  // This page wins over public/index.html, which would pass. Its title is blank, and og:title
  // without og:image is not enough, so all three checks warn.
  p.write("index.html", "<HTML><TITLE> </TITLE><meta property=\"og:title\"></HTML>");  // the first candidate decides
  auto checks = p.run();
  EXPECT_EQ(outline(checks), "web.title \"warn\"\nweb.description \"warn\"\nweb.og \"warn\"\n");
  EXPECT_EQ(pl::json::to_compact(checks[0]),
            R"({"id":"web.title","level":"warn","title":"No page title","detail":"index.html","fix":"Add a <title> to index.html."})");
}

TEST(ComplianceWeb, NoReadablePageLeavesTheGroupOut) {
  Project p;
  p.product.stacks = {Stack::static_site};
  EXPECT_EQ(p.run().size(), 0u);
  // A page that is not valid UTF-8 counts as unreadable, so the group stays empty instead of
  // reporting a missing title.
  p.write("out/index.html", "\xff\xfe not UTF-8");
  EXPECT_EQ(p.run().size(), 0u);
  p.write("dist/index.html", "<title>Notes</title>");
  EXPECT_EQ(p.run().size(), 3u);
  // The link leads to a page that would give three checks, yet the result is none: a link at the
  // first candidate is taken as the page and then refused, with no fall back to dist. The FIFO
  // below is treated differently and is passed over.
  fs::create_symlink(p.root / "dist" / "index.html", p.root / "index.html");  // a link is never read
  EXPECT_EQ(p.run().size(), 0u);
  fs::remove(p.root / "index.html");
  p.fifo("index.html");  // no file: the next candidate is the page, and nothing blocks
  EXPECT_EQ(p.run().size(), 3u);
}

// ---- npm ----

TEST(ComplianceNpm, EachKeyOnItsOwnLine) {
  Project p;
  p.product.stacks = {Stack::node_package};
  // An empty name and a null description count as missing, while an empty object for license
  // counts as present. A private value of false passes just as an ordinary publishable package
  // should.
  p.write("package.json", R"({"name":"","version":"1.0.0","private":false,"description":null,"license":{},"repository":"x"})");
  auto checks = p.run();
  EXPECT_EQ(outline(checks), "npm.name \"fail\"\nnpm.version \"pass\"\nnpm.private \"pass\"\nnpm.description \"warn\"\n"
                             "npm.license \"pass\"\nnpm.repository \"pass\"\n");
  EXPECT_EQ(pl::json::to_compact(checks[0]),
            R"({"id":"npm.name","level":"fail","title":"name is missing","detail":"npm needs it to publish.","fix":"Add \"name\" to package.json."})");
  EXPECT_EQ(checks[2].title, "Not marked private");
  EXPECT_EQ(checks[3].detail, "It shows in npm search.");

  p.write("package.json", R"({"private":true})");
  EXPECT_EQ(pl::json::to_compact(find(p.run(), "npm.private")),
            R"({"id":"npm.private","level":"fail","title":"The package is private","detail":"npm publish refuses packages with \"private\": true.","fix":"Remove \"private\": true if this package is meant for npm."})");
}

// A package.json that is missing is to be added; one that is there but does
// not read is mended, and says why.
TEST(ComplianceNpm, AnUnreadablePackageJsonIsOneFailure) {
  const std::string missing =
      R"([{"id":"npm.manifest","level":"fail","title":"No readable package.json","detail":"","fix":"Add package.json at the root."}])";
  // Both arguments are pasted into the JSON text unescaped, so they must not contain quotes or
  // backslashes.
  const auto unread = [](std::string why, std::string fix) {
    return R"([{"id":"npm.manifest","level":"fail","title":"package.json cannot be read","detail":")" + why +
           R"(","fix":")" + fix + R"("}])";
  };
  const std::string plain = "Make package.json a plain file of valid JSON.";
  const std::string not_plain = "it is a link, not a plain file, or larger than 1 MiB";
  const std::string merged =
      "{\n<<<<<<< HEAD\n  \"version\": \"1.0.5\",\n=======\n  \"version\": \"1.1.0\",\n>>>>>>> main\n  \"name\": \"x\"\n}\n";
  // Indexed by kind in the loop below, so the two must stay in step: 0 missing, 1 broken JSON, 2
  // FIFO, 3 symbolic link, 4 merge conflict. The last one is not JSON either, but the markers are
  // reported in place of the parse error.
  const std::string want[] = {
      missing,
      unread("it is not JSON (EOF while parsing an object at line 1 column 1)", plain),
      unread(not_plain, plain),
      unread(not_plain, plain),
      unread("it holds git's merge-conflict markers (<<<<<<< at line 2)",
             "Finish the merge in package.json (keep one side, remove the markers) and commit."),
  };
  for (int kind = 0; kind < 5; ++kind) {
    Project p;
    p.product.stacks = {Stack::node_package};
    if (kind == 1) p.write("package.json", "{");
    if (kind == 2) p.fifo("package.json");
    if (kind == 3) {
      // The link's target is valid JSON, so the link itself is the only cause of the failure.
      p.write("real.json", R"({"name":"x"})");
      fs::create_symlink(p.root / "real.json", p.root / "package.json");
    }
    if (kind == 4) p.write("package.json", merged);
    EXPECT_EQ(pl::json::to_compact(p.run()), want[kind]) << kind;
  }
}

// ---- Crate ----

TEST(ComplianceCrate, ReadsThePackageTable) {
  Project p;
  p.product.stacks = {Stack::rust_crate};
  // license-file alone satisfies the licence check. An empty description fails like a missing one,
  // while the missing repository is just a warning.
  p.write("Cargo.toml", "[package]\nname = \"notes\"\nlicense-file = \"LICENSE\"\npublish = false\ndescription = \"\"\n");
  auto checks = p.run();
  EXPECT_EQ(outline(checks), "crate.description \"fail\"\ncrate.license \"pass\"\ncrate.repository \"warn\"\n"
                             "crate.publish \"fail\"\n");
  EXPECT_EQ(checks[0].detail, "crates.io refuses crates without one.");
  EXPECT_EQ(checks[1].title, "Licence is set");
  EXPECT_EQ(checks[2].detail, "It links crates.io to the source.");
  EXPECT_EQ(pl::json::to_compact(checks[3]),
            R"({"id":"crate.publish","level":"fail","title":"publish = false","detail":"cargo publish will refuse.","fix":"Remove publish = false to publish this crate."})");

  // A repository inherited from the workspace counts as set. crate.publish appears when publish is
  // false; a list of registries gives no such check, so three lines are left.
  p.write("Cargo.toml", "[package]\ndescription = \"d\"\nrepository = { workspace = true }\npublish = [\"mine\"]\n");
  checks = p.run();
  EXPECT_EQ(outline(checks), "crate.description \"pass\"\ncrate.license \"fail\"\ncrate.repository \"pass\"\n");
  EXPECT_EQ(checks[1].detail, "crates.io refuses crates without license or license-file.");

  // No package table, a package that is not a table and broken TOML all leave the group out
  // without a failure. The npm and PyPI groups instead report a manifest they cannot use.
  for (const char* workspace : {"[workspace]\nmembers = [\"a\"]\n", "package = 5\n", "[package\n"}) {
    p.write("Cargo.toml", workspace);
    EXPECT_EQ(p.run().size(), 0u) << workspace;
  }
  fs::remove(p.root / "Cargo.toml");
  p.fifo("Cargo.toml");
  EXPECT_EQ(p.run().size(), 0u);
}

// ---- PyPI ----

TEST(CompliancePypi, DynamicKeysCountAsPresent) {
  Project p;
  p.product.stacks = {Stack::python_package};
  EXPECT_EQ(pl::json::to_compact(p.run()),
            R"([{"id":"pypi.project","level":"fail","title":"No [project] table in pyproject.toml","detail":"",)"
            R"("fix":"Add a [project] table with name and version."}])");
  // version and readme are absent as keys but named in dynamic, so they pass; the number 5 in that
  // list is ignored. description is in neither place and warns, while the empty license still
  // counts as present.
  p.write("pyproject.toml", "[project]\nname = \"notes\"\ndynamic = [\"version\", 5, \"readme\"]\nlicense = \"\"\n");
  auto checks = p.run();
  EXPECT_EQ(outline(checks), "pypi.name \"pass\"\npypi.version \"pass\"\npypi.description \"warn\"\n"
                             "pypi.license \"pass\"\npypi.readme \"pass\"\n");
  EXPECT_EQ(pl::json::to_compact(checks[2]),
            R"({"id":"pypi.description","level":"warn","title":"description is missing","detail":"It shows on the PyPI page.","fix":"Add description under [project]."})");

  // dynamic must be a list: as a plain string it is ignored, so version is reported missing
  // although the string names it.
  p.write("pyproject.toml", "[project]\ndynamic = \"version\"\n");
  EXPECT_EQ(find(p.run(), "pypi.version").title, "version is missing");
  EXPECT_EQ(find(p.run(), "pypi.name").detail, "PyPI needs it.");

  // The old file has to go first, because mkfifo fails on an existing path. The FIFO then gives
  // the same failure as a missing file.
  fs::remove(p.root / "pyproject.toml");
  p.fifo("pyproject.toml");
  EXPECT_EQ(outline(p.run()), "pypi.project \"fail\"\n");
}

TEST(CompliancePypi, TomlTableGivesOnlyATable) {
  testkit::TempDir tmp;
  testkit::write_file(tmp / "a.toml", "title = \"x\"\n[project]\nname = \"n\"\n");
  auto t = compliance::toml_table(tmp / "a.toml", "project");
  ASSERT_TRUE(t);
  EXPECT_EQ(*t->find("name")->as_string(), "n");
  // title exists but is a string, tool does not exist and none.toml is no file; all three give an
  // empty result, so a caller cannot tell them apart.
  EXPECT_FALSE(compliance::toml_table(tmp / "a.toml", "title"));
  EXPECT_FALSE(compliance::toml_table(tmp / "a.toml", "tool"));
  EXPECT_FALSE(compliance::toml_table(tmp / "none.toml", "project"));
}

}  // namespace
