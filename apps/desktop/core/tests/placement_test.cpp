// Where the app bundle lies and the careful placing of a copy: bundles made
// here with XML and binary Info.plist files, `hdiutil info -plist` listings
// and a fake `codesign` that answers by path.
#include <gtest/gtest.h>

#include <plist/plist.h>

#include <cstdlib>
#include <filesystem>
#include <memory>

#include "pl/desktop/placement.hpp"
#include "testkit/testkit.hpp"

namespace {

namespace fs = std::filesystem;
namespace up = pl::desktop::updater;

// The result carries an explicit length because a binary plist holds zero bytes, at which a plain
// C string would stop. The string nodes belong to the dictionary once set, so freeing the
// dictionary frees them too.
std::string plist_bytes(const std::vector<std::pair<std::string, std::string>>& strings, bool binary) {
  plist_t dict = plist_new_dict();
  for (const auto& [k, v] : strings) plist_dict_set_item(dict, k.c_str(), plist_new_string(v.c_str()));
  char* bytes = nullptr;
  uint32_t length = 0;
  if (binary) plist_to_bin(dict, &bytes, &length);
  else plist_to_xml(dict, &bytes, &length);
  plist_free(dict);
  // libplist hands over a malloc'd buffer. The owner releases it after the return value has been
  // built, even if building the string throws.
  std::unique_ptr<char, void (*)(void*)> owner(bytes, std::free);
  return std::string(bytes, length);
}

// DIR/NAME with its Info.plist and one file inside; an empty id or version is left out.
fs::path bundle(const fs::path& dir, const std::string& name, const std::string& id, const std::string& version,
                bool binary = false) {
  // The version goes into the plist and is also the content of Contents/MacOS/app, so a test can
  // check that metadata and payload came from the same copy. Calling this on an existing bundle
  // rewrites those two files and leaves the others in it, which is how tests turn one version into
  // another in place.
  std::vector<std::pair<std::string, std::string>> keys;
  if (!id.empty()) keys.emplace_back("CFBundleIdentifier", id);
  if (!version.empty()) keys.emplace_back("CFBundleVersion", version);
  testkit::write_file(dir / name / "Contents/Info.plist", plist_bytes(keys, binary));
  testkit::write_file(dir / name / "Contents/MacOS/app", version);
  return dir / name;
}

// Directory iteration has no fixed order, so the names are sorted before they are compared. Dot
// names are listed too, which is how a leftover temporary copy shows up in the checks.
std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

struct Place {
  testkit::TempDir tmp;
  // The temporary directory can itself lie behind a link, as /var does on macOS. Resolving it once
  // here lets expected paths equal the resolved paths that the code under test returns. The
  // members below derive from this one, so the declaration order matters.
  fs::path root = fs::canonical(tmp.path());
  fs::path from = root / "from";
  fs::path into = root / "into";
  // Paths holding "unsigned" fail the check, as do temporary copies when `damaging`.
  fs::path codesign(bool damaging = false) const {
    // The two variants get different file names, so a path handed out earlier keeps its behaviour
    // when the other variant is written.
    const fs::path p = root / (damaging ? "codesign-damaging" : "codesign");
    // The script judges its fourth argument, so it depends on the path being passed in that
    // position. With the damaging variant, from/X.app passes while a copy whose name ends in
    // .moving fails, which looks like a bundle broken during copying.
    testkit::write_exec_script(p, damaging ? R"(case "$4" in *unsigned*|*.moving) exit 1;; esac; exit 0)"
                                           : R"(case "$4" in *unsigned*) exit 1;; esac; exit 0)");
    return p;
  }
};

TEST(Placement, InfoReadsXmlAndBinaryAndOrdersVersionsByNumbers) {
  Place t;
  for (bool binary : {false, true}) {
    const auto b = bundle(t.root / (binary ? "bin" : "xml"), "X.app", "com.example.x", "1.10", binary);
    EXPECT_EQ(up::info(b, "CFBundleVersion"), "1.10");
    // A key that is absent from a readable plist gives no value, the same answer as the unreadable
    // plist and the missing bundle below.
    EXPECT_EQ(up::info(b, "SUFeedURL"), std::nullopt);
  }
  testkit::write_file(t.root / "bad.app/Contents/Info.plist", "not a plist");
  EXPECT_EQ(up::info(t.root / "bad.app", "CFBundleIdentifier"), std::nullopt);
  EXPECT_EQ(up::info(t.root / "none.app", "CFBundleIdentifier"), std::nullopt);

  struct Case {
    const char* a;
    const char* b;
    int want;
  };
  // Runs of digits compare as numbers: 1.10 comes after 1.9 because 10 is more than 9, although
  // text order says the opposite. Leading zeros do not count, so 1.01 equals 1.1, and digits after
  // a letter follow the same rule, so 1.0b2 comes before 1.0b10. A version that merely continues
  // another, such as 1.0.1 after 1.0, is the later one.
  for (const auto& c : std::vector<Case>{{"1.10", "1.9", 1}, {"1.2", "1.10", -1}, {"1.0", "1.0", 0},
                                         {"1.0", "1.0.1", -1}, {"", "1", -1}, {"2", "10", -1},
                                         {"1.01", "1.1", 0}, {"1.0b2", "1.0b10", -1}, {"1.0a", "1.0b", -1}}) {
    const auto o = up::numeric_order(c.a, c.b);
    // The ordering is folded to -1, 0 or 1 so that it can be compared with the table and printed
    // on failure.
    EXPECT_EQ(o < 0 ? -1 : o > 0 ? 1 : 0, c.want) << c.a << " vs " << c.b;
  }
}

TEST(Placement, LocationsAreJudgedWithLinksResolved) {
  Place t;
  const fs::path home = t.root / "home";
  fs::create_directories(home / "Applications/X.app");
  fs::create_directories(home / "Downloads");
  fs::create_directory_symlink(home / "Applications/X.app", t.root / "link.app");
  struct Installed {
    fs::path path;
    bool want;
  };
  // The Applications folder itself does not count as an installed app, just what lies in it.
  // /Applications2 guards against comparing by text prefix, and link.app lies outside both folders
  // but counts because it leads into one.
  for (const auto& c : std::vector<Installed>{{"/Applications", false},
                                              {"/Applications/X.app", true},
                                              {"/Applications2/X.app", false},
                                              {home / "Applications", false},
                                              {home / "Applications/X.app", true},
                                              {t.root / "link.app", true},
                                              {home / "Downloads/X.app", false}})
    EXPECT_EQ(up::is_installed(c.path, home), c.want) << c.path;

  // One mount point has a trailing slash and one has none. Both must match at a folder boundary,
  // so "/Volumes/Tool 2" is not inside "/Volumes/Tool", and the answer is the entry exactly as it
  // was listed.
  const std::vector<std::string> mounts = {"/Volumes/Tool", "/Volumes/Other/"};
  EXPECT_EQ(up::mount_containing("/Volumes/Tool 2/X.app", mounts), std::nullopt);
  EXPECT_EQ(up::mount_containing("/Volumes/Tool/X.app", mounts), "/Volumes/Tool");
  EXPECT_EQ(up::mount_containing("/Volumes/Other/X.app", mounts), "/Volumes/Other/");
  struct Download {
    fs::path path;
    bool want;
  };
  // A place under /Volumes counts when a listed mount holds it, so the unlisted "/Volumes/Tool 2"
  // gives false. The AppTranslocation path counts without any mount. Most of these paths do not
  // exist on disk, so the judgement must also work for missing ones.
  for (const auto& c : std::vector<Download>{{"/Volumes/Tool 2/X.app", false},
                                             {"/Volumes/Tool/X.app", true},
                                             {home / "Downloads/X.app", true},
                                             {home / "Downloads", false},
                                             {home / "Desktop/X.app", false},
                                             {"/private/var/folders/ab/AppTranslocation/1/d/X.app", true}})
    EXPECT_EQ(up::is_download_place(c.path, mounts, home), c.want) << c.path;

  // A home folder reached through a link is the folder it leads to.
  fs::create_directory_symlink(home, t.root / "home-link");
  // Here the app path is the real one and the home folder is the link; the next line reaches both
  // through the link. Resolving just one side would break one of the two checks.
  EXPECT_TRUE(up::is_installed(home / "Applications/X.app", t.root / "home-link"));
  EXPECT_TRUE(up::is_download_place(t.root / "home-link/Downloads/X.app", {}, t.root / "home-link"));
}

TEST(Placement, MountPointsOfAnyListingFormat) {
  // The first image has no system-entities and the first entity of the second has no mount-point.
  // Both are skipped without losing the mount that follows them.
  const std::string xml =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
      "<key>framework</key><string>1</string><key>images</key><array>"
      "<dict><key>image-path</key><string>/tmp/a.dmg</string></dict>"
      "<dict><key>system-entities</key><array>"
      "<dict><key>content-hint</key><string>GUID_partition_scheme</string></dict>"
      "<dict><key>mount-point</key><string>/Volumes/Tool</string></dict>"
      "</array></dict></array></dict></plist>";
  EXPECT_EQ(up::mount_points_from_hdiutil_info(xml), std::vector<std::string>{"/Volumes/Tool"});

  // The same listing is converted to binary, so both formats must lead to the same answer from
  // identical content.
  plist_t root = nullptr;
  plist_from_xml(xml.data(), static_cast<uint32_t>(xml.size()), &root);
  ASSERT_NE(root, nullptr);
  char* bytes = nullptr;
  uint32_t length = 0;
  plist_to_bin(root, &bytes, &length);
  plist_free(root);
  std::unique_ptr<char, void (*)(void*)> owner(bytes, std::free);
  EXPECT_EQ(up::mount_points_from_hdiutil_info(std::string(bytes, length)), std::vector<std::string>{"/Volumes/Tool"});

  // Besides bytes that are no plist, two inputs parse well but have the wrong shape: images as a
  // string where an array belongs, and an array as the root. Each has to end in an empty list.
  for (const std::string bad : {"not a plist", "", "<plist version=\"1.0\"><dict><key>images</key><string>x</string></dict></plist>",
                                "<plist version=\"1.0\"><array/></plist>"})
    EXPECT_TRUE(up::mount_points_from_hdiutil_info(bad).empty()) << bad;
  // A tool that cannot be started counts as no mounts rather than as an error.
  EXPECT_TRUE(up::disk_image_mounts("/nonexistent/hdiutil").empty());
}

TEST(Placement, TheInstalledCopyIsTheFirstEqualOrNewerSignedEnough) {
  Place t;
  const fs::path a = t.root / "A";
  const fs::path b = t.root / "B";
  const auto running = bundle(t.from, "X.app", "com.example.x", "1.9");
  bundle(a, "X.app", "com.example.x", "1.8");       // older
  bundle(a, "Y.app", "com.example.other", "2.0");   // another app
  bundle(b, "X.app", "com.example.x", "1.10");
  bundle(b, "Y.app", "com.example.x", "1.9", true);
  const auto codesign = t.codesign();
  // In A, X.app is older than 1.9 and Y.app has another identifier, so neither covers the running
  // copy. In B both fit, and the order of the names decides: X.app first here, Y.app first in the
  // next check, where an equal version is enough.
  EXPECT_EQ(up::installed_cover(running, {"X.app", "Y.app"}, {a, b}, codesign), b / "X.app");
  EXPECT_EQ(up::installed_cover(running, {"Y.app", "X.app"}, {a, b}, codesign), b / "Y.app");

  // A signed running copy passes over an unsigned candidate; an unsigned one takes it.
  bundle(t.root / "unsigned", "X.app", "com.example.x", "3");
  EXPECT_EQ(up::installed_cover(running, {"X.app"}, {t.root / "unsigned", b}, codesign), b / "X.app");
  // The folder name contains "unsigned", so the fake codesign refuses the running copy as well.
  // The unsigned 3 then wins over the signed 1.10 because its folder is listed first.
  const auto loose = bundle(t.root / "from-unsigned", "X.app", "com.example.x", "1.9");
  EXPECT_EQ(up::installed_cover(loose, {"X.app"}, {t.root / "unsigned", b}, codesign), t.root / "unsigned/X.app");

  // Without a version of its own, the running copy cannot be called equal or older, so no
  // candidate covers it even though the identifiers match.
  const auto no_version = bundle(t.root / "nv", "X.app", "com.example.x", "");
  EXPECT_EQ(up::installed_cover(no_version, {"X.app"}, {a, b}, codesign), std::nullopt);
}

TEST(Placement, PlaceKeepsReplacesOrRefuses) {
  Place t;
  const auto codesign = t.codesign();
  const auto source = bundle(t.from, "X.app", "com.example.x", "1.9", true);
  up::PlaceChecks checks{codesign, nullptr};

  // The target holds 1.10 and the source 1.9, so placing keeps the newer copy and reports success,
  // not an error.
  bundle(t.into, "X.app", "com.example.x", "1.10");
  auto kept = up::place(source, t.into, checks);
  ASSERT_TRUE(kept) << kept.error().display();
  EXPECT_EQ(kept->how, up::Placed::How::kept);
  EXPECT_EQ(up::info(t.into / "X.app", "CFBundleVersion"), "1.10");

  bundle(t.into, "X.app", "com.example.x", "1.2");
  // This file exists in the old bundle and not in the source. It tells a full replacement from a
  // copy merged over the old one.
  testkit::write_file(t.into / "X.app/Contents/old-only", "x");
  testkit::write_file(t.into / ".X.app.0A1B-LEFT.moving/junk", "x");  // an interrupted placing
  testkit::write_file(t.into / ".Y.app.0A1B.moving", "x");           // another name's: left alone
  // The target is now 1.2, older than the source, so it would be replaced if it were not running.
  // A running target is kept, again as a success.
  checks.is_running = [&](const fs::path& p) { return p == t.into / "X.app"; };
  auto running = up::place(source, t.into, checks);
  ASSERT_TRUE(running);
  EXPECT_EQ(running->how, up::Placed::How::kept);
  EXPECT_EQ(up::info(t.into / "X.app", "CFBundleVersion"), "1.2");

  // With no running check set, the same call goes on to replace the older copy.
  checks.is_running = nullptr;
  auto copied = up::place(source, t.into, checks);
  ASSERT_TRUE(copied) << copied.error().display();
  EXPECT_EQ(copied->how, up::Placed::How::copied);
  EXPECT_EQ(copied->target, t.into / "X.app");
  EXPECT_EQ(up::info(t.into / "X.app", "CFBundleVersion"), "1.9");
  EXPECT_EQ(testkit::read_file(t.into / "X.app/Contents/MacOS/app"), "1.9");
  EXPECT_FALSE(fs::exists(t.into / "X.app/Contents/old-only"));
  // The interrupted placing of X.app is cleared away and this placing leaves no temporary of its
  // own, while the entry for Y.app stays.
  EXPECT_EQ(names_in(t.into), (std::vector<std::string>{".Y.app.0A1B.moving", "X.app"}));

  fs::remove_all(t.into / "X.app");
  // A path ending in a slash has an empty filename() in std::filesystem, so the target name must
  // be worked out with that in mind. The result still has to be X.app.
  auto fresh = up::place(fs::path(source.string() + "/"), t.into, checks);
  ASSERT_TRUE(fresh) << fresh.error().display();
  EXPECT_EQ(fresh->how, up::Placed::How::copied);
  EXPECT_EQ(names_in(t.into), (std::vector<std::string>{".Y.app.0A1B.moving", "X.app"}));
}

TEST(Placement, FailuresLeaveTargetAndFolderAsTheyWere) {
  Place t;
  const auto source = bundle(t.from, "X.app", "com.example.x", "2");
  // Reads the folder anew on each call, so it gives the names at the time of the check rather than
  // a snapshot.
  const auto before = [&] { return names_in(t.into); };
  bundle(t.into, "X.app", "com.example.other", "1");
  // The target has the same name but another identifier, so it must not be overwritten, even
  // though the source has the higher version.
  auto other = up::place(source, t.into, {t.codesign(), nullptr});
  ASSERT_FALSE(other);
  EXPECT_EQ(other.error().display(), up::kAnotherApp);
  EXPECT_EQ(up::info(t.into / "X.app", "CFBundleIdentifier"), "com.example.other");

  fs::remove_all(t.into / "X.app");
  // From here on the target is the same app in an older version, so each refusal below comes from
  // the source or its copy and not from the target.
  bundle(t.into, "X.app", "com.example.x", "1");
  struct Case {
    fs::path source;
    bool damaging;
    std::string_view why;
  };
  const auto no_id = bundle(t.root / "noid", "X.app", "", "2");
  // The Info.plist is a link out of the bundle, so the copy's link leads nowhere.
  const auto linked = t.root / "linked/X.app";
  fs::create_directories(linked / "Contents");
  testkit::write_file(t.root / "linked/real.plist",
                      plist_bytes({{"CFBundleIdentifier", "com.example.x"}, {"CFBundleVersion", "5"}}, false));
  // Seen from X.app/Contents the link leads to linked/real.plist, so the source reads as version 5
  // of the right app. In a copy under the target folder the same link points to a real.plist that
  // is not there, so the copy no longer identifies itself.
  fs::create_symlink("../../real.plist", linked / "Contents/Info.plist");
  for (const auto& c : std::vector<Case>{{no_id, false, up::kNoBundleId},
                                         {source, true, up::kDamaged},
                                         {linked, false, up::kNotTheApp}}) {
    // The cases share one target, which works because each refusal leaves it at version 1. A
    // temporary copy left behind would appear as a second name in the folder.
    auto r = up::place(c.source, t.into, {t.codesign(c.damaging), nullptr});
    ASSERT_FALSE(r) << c.why;
    EXPECT_EQ(r.error().display(), c.why);
    EXPECT_EQ(before(), std::vector<std::string>{"X.app"}) << c.why;
    EXPECT_EQ(up::info(t.into / "X.app", "CFBundleVersion"), "1") << c.why;
  }
  // An unsigned source is neither checked nor cleared: the damaging checker lets it through.
  const auto loose = bundle(t.root / "unsigned", "X.app", "com.example.x", "2");
  auto r = up::place(loose, t.into, {t.codesign(true), nullptr});
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_EQ(up::info(t.into / "X.app", "CFBundleVersion"), "2");
}

// Output plays no part in the result: the script that prints and exits with 3 is a failure. A
// program that does not exist gives false as well, without throwing.
TEST(Placement, SucceedsByExitStatus) {
  Place t;
  testkit::write_exec_script(t.root / "yes", "exit 0");
  testkit::write_exec_script(t.root / "no", "echo loud; exit 3");
  EXPECT_TRUE(up::succeeds(t.root / "yes", {}));
  EXPECT_FALSE(up::succeeds(t.root / "no", {"a"}));
  EXPECT_FALSE(up::succeeds(t.root / "missing", {}));
}

}  // namespace
