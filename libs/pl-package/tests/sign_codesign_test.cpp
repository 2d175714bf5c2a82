// Code-signing plans and the nested-code walk on bundles made here, and the
// readers of `codesign -dvv` and `spctl` answers. Nothing here runs a program.
#include "pl/package/sign/codesign.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>

#include "pl/base/fsx.hpp"
#include "pl/package/sign/signature.hpp"
#include "sign_fixtures.hpp"

namespace {

namespace sign = pl::package::sign;
namespace fs = std::filesystem;
using pl::package::Check;
using pl::package::Level;
using sign_fixtures::mach_o;

// Checks how a path becomes an ordered list of signing commands, and how the tools' printed
// answers become checks. The bundle tests lay out files in a temporary folder, call nested_code
// for the paths found under it, then codesign_plan for the commands built from those paths, with
// the bundle itself last. A file system may list a folder in its own order, so results of equal
// depth are sorted or searched before they are compared, save in the one test about that order.
// The tests share no state: each one that needs files makes its own TempDir.
std::vector<std::string> displays(const std::vector<pl::model::CommandSpec>& plan) {
  std::vector<std::string> out;
  for (const auto& c : plan) out.push_back(c.display());
  return out;
}

// Paths are compared as written, with nothing resolved, so build the wanted path from the same
// root that was given to nested_code.
bool has(const std::vector<fs::path>& paths, const fs::path& p) {
  return std::find(paths.begin(), paths.end(), p) != paths.end();
}
// An absent path gives paths.size() and no error. index_of(a) < index_of(b) would therefore also
// hold when only b is absent, so check that b is present before relying on the comparison.
size_t index_of(const std::vector<fs::path>& paths, const fs::path& p) {
  return static_cast<size_t>(std::find(paths.begin(), paths.end(), p) - paths.begin());
}

TEST(SignExt, LowerCaseExtensionOfTheName) {
  struct Case {
    fs::path path;
    std::string ext;
  };
  // Only the last component counts, so "/a/b.dmg/c" has no extension, while the trailing slash of
  // "Notes.app/" is ignored. A leading dot or a bare final dot gives none, and neither does an
  // extension that is not valid UTF-8 (the 0xFF byte). Lower-casing is ASCII only: "GZ" becomes
  // "gz" but "Ärger" keeps its capital.
  for (const auto& c : std::vector<Case>{{"/a/Notes.PKG", "pkg"},
                                         {"Notes.app/", "app"},
                                         {"/a/b.dmg/c", ""},
                                         {"/a/archive.tar.GZ", "gz"},
                                         {"/a/.pkg", ""},
                                         {"/a/x.", ""},
                                         {"/a/x.d\xFFg", ""},
                                         {"/a/x.Ärger", "Ärger"},
                                         {"", ""}}) {
    EXPECT_EQ(sign::ext(c.path), c.ext) << c.path;
  }
}

TEST(SignCmd, ArgumentsInOrder) {
  using V = std::vector<std::string>;
  // The identity "-" is what turns --timestamp into --timestamp=none. With the runtime flag set
  // and no entitlements file, the command keeps the entitlements already in the code through
  // --preserve-metadata.
  EXPECT_EQ(sign::sign_cmd("-", "/a/A.app", true, std::nullopt).args,
            (V{"--force", "--sign", "-", "--timestamp=none", "--options", "runtime",
               "--preserve-metadata=entitlements,flags,runtime", "/a/A.app"}));
  // A given entitlements file takes the place of --preserve-metadata; the two do not appear
  // together. The path to sign stays the last argument, which the plan tests rely on when they
  // read args.back().
  EXPECT_EQ(sign::sign_cmd("Developer ID Application: X (T1)", "/a/A.app", true, fs::path("/e/A.entitlements")).args,
            (V{"--force", "--sign", "Developer ID Application: X (T1)", "--timestamp", "--options", "runtime",
               "--entitlements", "/e/A.entitlements", "/a/A.app"}));
  // With the spaces around it the dash is no longer the ad hoc identity, so a real timestamp is
  // asked for. Without the runtime flag and an entitlements file, neither --options nor
  // --preserve-metadata is added.
  EXPECT_EQ(sign::sign_cmd(" - ", "/a/A.dmg", false, std::nullopt).args,
            (V{"--force", "--sign", " - ", "--timestamp", "/a/A.dmg"}));  // the identity exactly as given
  EXPECT_EQ(sign::sign_cmd("X", "/a/tool", false, fs::path("/e/t.plist")).args,
            (V{"--force", "--sign", "X", "--timestamp", "--entitlements", "/e/t.plist", "/a/tool"}));
  // The 0xFF byte cannot stand in UTF-8 text, so the argument carries the replacement character
  // U+FFFD (EF BF BD) in its place.
  auto c = sign::sign_cmd("X", "/a/N\xFF.app", false, std::nullopt);
  EXPECT_EQ(c.program, "codesign");
  EXPECT_EQ(c.args.back(), "/a/N\xEF\xBF\xBD.app");
  // productsign writes its result to a second file. The suffix goes after the whole name, so the
  // result lies in the same folder as the package and cannot take the package's own name.
  EXPECT_EQ(sign::productsign_tmp("/a/App.pkg"), fs::path("/a/App.pkg.signing"));
}

// Starts from the four Mach-O files of my_app and adds two deeper ones. Of the six, the three main
// executables drop out; the two bundle folders inside the app come in, which makes five entries.
// The app itself is the root of the walk and is not part of its own list.
TEST(SignNested, SignsInsideOutWithoutMainExecutables) {
  testkit::TempDir t;
  const fs::path app = sign_fixtures::my_app(t.path());
  const fs::path companion = app / "Contents/Library/LoginItems/Companion.app";
  const fs::path foo = app / "Contents/Frameworks/Foo.framework";
  // A tool beside Foo's code and a library inside the login item.
  mach_o(foo / "Versions/A/Resources/helper", "\xFE\xED\xFA\xCF");
  mach_o(companion / "Contents/Frameworks/libc2.dylib", "\xCE\xFA\xED\xFE");

  auto nested = sign::nested_code(app);
  ASSERT_EQ(nested.size(), 5u) << testing::PrintToString(nested);
  // Both seven levels down, so in the order the walk met them.
  std::vector<fs::path> deepest = {nested[0], nested[1]};
  // The listing order of the file system decides which of the two comes first, so they are sorted
  // before the comparison. The expected list is written in path order too, Frameworks before
  // Library.
  std::sort(deepest.begin(), deepest.end());
  EXPECT_EQ(deepest, (std::vector<fs::path>{foo / "Versions/A/Resources/helper",
                                            companion / "Contents/Frameworks/libc2.dylib"}));
  // Companion.app is four levels below the app, Foo.framework and libbar.dylib three. So its place
  // is fixed at index 2, while the other two may swap.
  EXPECT_EQ(nested[2], companion);
  for (const auto& p : {foo, app / "Contents/Frameworks/libbar.dylib"}) EXPECT_TRUE(has(nested, p)) << p;
  // codesign signs a bundle's main executable along with the bundle, so listing it as well would
  // sign it twice. The framework's main file sits under Versions/A and is left out in the same
  // way.
  for (const auto& main :
       {app / "Contents/MacOS/MyApp", foo / "Versions/A/Foo", companion / "Contents/MacOS/Companion"})
    EXPECT_FALSE(has(nested, main)) << main;
  // Deepest first: never a shallower path before a deeper one.
  for (size_t i = 1; i < nested.size(); ++i)
    EXPECT_GE(std::distance(nested[i - 1].begin(), nested[i - 1].end()),
              std::distance(nested[i].begin(), nested[i].end()));
}

TEST(SignNested, OnlyMarkedRegularFilesAreCode) {
  testkit::TempDir t;
  const fs::path app = t / "Tools.app";
  const fs::path dir = app / "Contents/Resources";
  int n = 0;
  // Makes one file per marker, named m0, m1 and so on. The expected list below counts six of them,
  // so a marker added to or removed from kMachOMarkers means changing that loop too.
  for (std::string_view marker : sign::kMachOMarkers) mach_o(dir / ("m" + std::to_string(n++)), marker);
  mach_o(dir / "data.txt", "\xCA\xFE\xBA\xBE");        // code whatever its name
  // These are the first three bytes of mach_o's default marker: a partial match at the end of a
  // file must not count as code.
  testkit::write_file(dir / "short", "\xCF\xFA\xED");  // three bytes
  testkit::write_file(dir / "readme.txt", "plain text\n");
  testkit::write_file(dir / "empty", "");
  // m0 does hold a marker, so the file behind the link would pass; the link itself has to be
  // recognised and skipped.
  fs::create_symlink(dir / "m0", dir / "link.dylib");  // a link to a library
  fs::create_directories(app / "Contents/PlugIns");
  // If the walk followed this link, the code in Resources would turn up a second time below
  // Linked.bundle. The link does not count as a bundle either, in spite of its name.
  fs::create_directory_symlink(dir, app / "Contents/PlugIns/Linked.bundle");  // a link to a folder
  // Opening a pipe for reading blocks until something opens it for writing, so a walk that opened
  // each file to look for a marker would hang here. mkfifo makes no parent folders, so both pipes
  // need the folders created above.
  ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);  // never opened, so the walk never waits on it
  // This pipe stands where the folder of the main executable would be, so the walk also has to
  // cope with a Contents/MacOS that is not a folder.
  ASSERT_EQ(::mkfifo((app / "Contents/MacOS").c_str(), 0600), 0);
  // A bundle folder is listed because of its name, even with nothing in it.
  fs::create_directories(app / "Contents/PlugIns/Empty.plugin");
  fs::create_directories(app / "Contents/PlugIns/Lower.Plugin");  // extensions are exact

  auto nested = sign::nested_code(app);
  // Eight paths in all: the empty plug-in, data.txt and m0 to m5. The comparison is exact, so it
  // also proves that the pipes, links, short file, text file, empty file and Lower.Plugin stay
  // out.
  std::vector<fs::path> want = {app / "Contents/PlugIns/Empty.plugin", dir / "data.txt"};
  for (int i = 0; i < 6; ++i) want.push_back(dir / ("m" + std::to_string(i)));
  std::sort(want.begin(), want.end());
  auto got = nested;
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, want);
  // A missing folder gives an empty list, not an error. A caller that has to tell "nothing nested"
  // from "not there" must check for itself, as codesign_plan does with its "not found" refusal.
  EXPECT_TRUE(sign::nested_code(t / "missing").empty());
  EXPECT_TRUE(sign::nested_code(dir / "m0").empty());  // a file is no folder to walk
}

TEST(SignNested, EqualDepthsKeepTheListingOrder) {
  testkit::TempDir t;
  const fs::path app = t / "Order.app";
  const fs::path dir = app / "Contents/Helpers";
  // Six .xpc folders and eighteen files share one depth. The number matters: common std::sort
  // implementations fall back to insertion sort on short ranges, which leaves ties in place, so a
  // handful of entries would not show that the ordering has to be stable.
  for (int i = 0; i < 24; ++i) {
    if (i % 4 == 0)
      fs::create_directories(dir / ("h" + std::to_string(i) + ".xpc"));
    else
      mach_o(dir / ("h" + std::to_string(i)));
  }
  // Six levels down against three, so it comes before the whole listing. Without an Info.plist the
  // main executable of h0.xpc would be "h0", so inner.dylib counts as nested code.
  mach_o(app / "Contents/Helpers/h0.xpc/Contents/MacOS/inner.dylib");
  // Read only after the last entry of the folder is made, since a new entry may change the
  // listing. Ties in nested_code must follow this same order, with files and bundle folders mixed.
  auto names = pl::fsx::entry_names(dir);
  ASSERT_TRUE(names);
  std::vector<fs::path> want = {app / "Contents/Helpers/h0.xpc/Contents/MacOS/inner.dylib"};
  for (const auto& n : *names) want.push_back(dir / n);
  EXPECT_EQ(sign::nested_code(app), want);
}

TEST(SignNested, TheMainExecutableComesFromInfoPlistOrTheBundleName) {
  testkit::TempDir t;
  struct Case {
    std::string name;
    std::optional<std::string> plist;  // none: no Info.plist
    std::string main, other;           // in Contents/MacOS
  };
  // The first two rows take the name from CFBundleExecutable, in XML and in binary form. In the
  // others the file is absent, cut short, holds a number, or has an array at the top; then the
  // folder name without its extension is used, so "Broken.app" gives "Broken" and "Main" becomes
  // ordinary nested code.
  for (const auto& c : std::vector<Case>{
           {"Xml", sign_fixtures::xml_plist("Main"), "Main", "Xml"},
           {"Binary", sign_fixtures::binary_plist_main(), "Main", "Binary"},
           {"NoPlist", std::nullopt, "NoPlist", "Main"},
           {"Broken", std::string("<plist><dict><key>CF"), "Broken", "Main"},
           {"NotString",
            std::string("<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>CFBundleExecutable</key>"
                        "<integer>1</integer></dict></plist>"),
            "NotString", "Main"},
           {"ArrayTop", std::string("<?xml version=\"1.0\"?><plist version=\"1.0\"><array/></plist>"), "ArrayTop",
            "Main"},
       }) {
    // The bundle under test sits inside an outer one because the root of a walk is not listed.
    // Only so can the last check see the bundle itself in the result.
    const fs::path outer = t / (c.name + "Outer.app");
    const fs::path app = outer / "Contents/Helpers" / (c.name + ".app");
    if (c.plist) testkit::write_file(app / "Contents/Info.plist", *c.plist);
    mach_o(app / "Contents/MacOS" / c.main);
    mach_o(app / "Contents/MacOS" / c.other);
    mach_o(app / "Contents/Deeper/MacOS" / c.main);  // not the bundle's own MacOS folder
    auto nested = sign::nested_code(outer);
    EXPECT_FALSE(has(nested, app / "Contents/MacOS" / c.main)) << c.name;
    EXPECT_TRUE(has(nested, app / "Contents/MacOS" / c.other)) << c.name;
    EXPECT_TRUE(has(nested, app / "Contents/Deeper/MacOS" / c.main)) << c.name;
    EXPECT_TRUE(has(nested, app)) << c.name;
  }
}

TEST(SignNested, FrameworkLayoutsAndCodeOutsideAnyBundle) {
  testkit::TempDir t;
  const fs::path root = t / "Plain";  // no bundle extension: nothing is a main executable
  const fs::path flat = root / "Lib/Flat.framework";
  mach_o(flat / "Flat");                  // directly in the framework
  mach_o(flat / "Versions/B/Flat");       // the versioned layout
  mach_o(flat / "Other/Deep/Flat");       // neither
  mach_o(root / "Contents/MacOS/Plain");  // no bundle above it inside the root
  // Both accepted places of a framework's main file are left out: directly in Flat.framework and
  // in Versions/B. The same name in Other/Deep is plain nested code, so the name alone does not
  // decide.
  auto nested = sign::nested_code(root);
  EXPECT_FALSE(has(nested, flat / "Flat"));
  EXPECT_FALSE(has(nested, flat / "Versions/B/Flat"));
  EXPECT_TRUE(has(nested, flat / "Other/Deep/Flat"));
  EXPECT_TRUE(has(nested, root / "Contents/MacOS/Plain"));
  EXPECT_TRUE(has(nested, flat));
  // Five levels against two. The check above has already shown that the framework is in the list,
  // so the comparison cannot pass merely because it is absent.
  EXPECT_LT(index_of(nested, flat / "Other/Deep/Flat"), index_of(nested, flat));
}

TEST(SignNested, UpperCaseAppIsNoBundleInsideAWalk) {
  testkit::TempDir t;
  const fs::path app = t / "X.APP";
  testkit::write_file(app / "Contents/Info.plist", sign_fixtures::xml_plist("X"));
  mach_o(app / "Contents/MacOS/X");
  mach_o(app / "Contents/Helpers/Inner.APP/Contents/MacOS/Inner");
  // The walk compares bundle extensions exactly, so ".APP" is an ordinary folder to it: Inner.APP
  // is not listed, and both executables are, although Info.plist names X as the main one.
  auto nested = sign::nested_code(app);
  std::sort(nested.begin(), nested.end());
  EXPECT_EQ(nested,
            (std::vector<fs::path>{app / "Contents/Helpers/Inner.APP/Contents/MacOS/Inner", app / "Contents/MacOS/X"}));
  // Still a folder of the bundle rule: its nested code, then the folder itself.
  auto plan = sign::codesign_plan(app, "-", std::nullopt);
  ASSERT_TRUE(plan) << plan.error().display();
  // The two executables found by the walk, then X.APP itself. The plan goes by the lower-cased
  // extension, so here, unlike in the walk, the folder is treated as an app.
  ASSERT_EQ(plan->size(), 3u);
  EXPECT_EQ(plan->back().args.back(), app.string());
}

TEST(SignPlan, TheAcceptanceBundle) {
  testkit::TempDir t;
  const fs::path app = sign_fixtures::my_app(t.path());
  // The file has to exist, since the plan refuses an entitlements path that is not there.
  testkit::write_file(t / "App.entitlements", "<plist/>");
  const std::string id = "Developer ID Application: X (AB12CD34EF)";
  auto plan = sign::codesign_plan(app, id, t / "App.entitlements");
  ASSERT_TRUE(plan) << plan.error().display();
  auto lines = displays(*plan);
  ASSERT_EQ(lines.size(), 4u);
  // display() puts single quotes around an argument with spaces or parentheses. The temporary
  // paths are appended below without quotes, so the comparison expects them to need none.
  const std::string start = "codesign --force --sign 'Developer ID Application: X (AB12CD34EF)' --timestamp ";
  const std::string nested = start + "--options runtime --preserve-metadata=entitlements,flags,runtime ";
  // Nested code keeps its own entitlements through --preserve-metadata. Only the last command, for
  // the app itself, gets the caller's file.
  EXPECT_EQ(lines[0], nested + (app / "Contents/Library/LoginItems/Companion.app").string());
  std::vector<std::string> middle = {lines[1], lines[2]};
  std::sort(middle.begin(), middle.end());
  EXPECT_EQ(middle, (std::vector<std::string>{nested + (app / "Contents/Frameworks/Foo.framework").string(),
                                              nested + (app / "Contents/Frameworks/libbar.dylib").string()}));
  EXPECT_EQ(lines[3],
            start + "--options runtime --entitlements " + (t / "App.entitlements").string() + " " + app.string());

  auto ad_hoc = sign::codesign_plan(app, "-", std::nullopt);
  ASSERT_TRUE(ad_hoc);
  ASSERT_EQ(ad_hoc->size(), 4u);
  // The ad hoc choice has to reach each of the four steps, not just the one for the app.
  for (const auto& c : *ad_hoc)
    EXPECT_NE(std::find(c.args.begin(), c.args.end(), "--timestamp=none"), c.args.end()) << c.display();
}

TEST(SignPlan, PackagesDiskImagesAndSingleFiles) {
  testkit::TempDir t;
  testkit::write_file(t / "Notes.PKG", "xar");
  testkit::write_file(t / "Notes.dmg", "koly");
  mach_o(t / "tool");
  testkit::write_file(t / "e.plist", "<plist/>");

  // e.plist is handed to all three calls, but only the command for the single tool carries it. The
  // package goes to productsign by its extension in either case, and the disk image is signed
  // without the hardened runtime.
  auto pkg = sign::codesign_plan(t / "Notes.PKG", "Developer ID Installer: X (T1)", t / "e.plist");
  ASSERT_TRUE(pkg);
  EXPECT_EQ(displays(*pkg),
            std::vector<std::string>{"productsign --sign 'Developer ID Installer: X (T1)' --timestamp " +
                                     (t / "Notes.PKG").string() + " " + (t / "Notes.PKG.signing").string()});
  auto dmg = sign::codesign_plan(t / "Notes.dmg", "X", t / "e.plist");
  ASSERT_TRUE(dmg);
  EXPECT_EQ(displays(*dmg),
            std::vector<std::string>{"codesign --force --sign X --timestamp " + (t / "Notes.dmg").string()});
  auto tool = sign::codesign_plan(t / "tool", "-", t / "e.plist");
  ASSERT_TRUE(tool);
  EXPECT_EQ(displays(*tool), std::vector<std::string>{"codesign --force --sign - --timestamp=none --options runtime "
                                                      "--entitlements " +
                                                      (t / "e.plist").string() + " " + (t / "tool").string()});
}

TEST(SignPlan, RefusalsInOrder) {
  testkit::TempDir t;
  testkit::write_file(t / "Notes.PKG", "xar");
  fs::create_directories(t / "folder.entitlements");
  struct Case {
    fs::path path;
    std::string identity;
    std::optional<fs::path> entitlements;
    std::string error;
  };
  // The second row has two faults, a missing path and a blank identity, and the missing path is
  // the one reported. The entitlements path is checked even for a package, whose command would not
  // use it, and a folder does not pass as an entitlements file.
  for (const auto& c : std::vector<Case>{
           {t / "gone.app", "X", std::nullopt, "not found: " + (t / "gone.app").string()},
           {t / "gone.app", " ", std::nullopt, "not found: " + (t / "gone.app").string()},
           {t / "Notes.PKG", " \t", std::nullopt, "choose a signing identity"},
           {t / "Notes.PKG", "-", std::nullopt,
            "installer packages cannot be signed ad hoc; choose a Developer ID Installer identity"},
           {t / "Notes.PKG", "X", t / "missing.plist", "not found: entitlements " + (t / "missing.plist").string()},
           {t / "Notes.PKG", "X", t / "folder.entitlements",
            "not found: entitlements " + (t / "folder.entitlements").string()},
       }) {
    auto plan = sign::codesign_plan(c.path, c.identity, c.entitlements);
    ASSERT_FALSE(plan) << c.path << " " << c.identity;
    EXPECT_EQ(plan.error().display(), c.error);
  }
}

TEST(SignDetails, SignerAndRuntimeLines) {
  const std::string runtime_line = "CodeDirectory v=20500 size=1 flags=0x10000(runtime) hashes=1+1 location=embedded\n";
  const Check runtime_on("codesign.runtime", Level::pass, "Hardened runtime is on", "");
  const Check runtime_off =
      Check("codesign.runtime", Level::warn, "Hardened runtime is off", "Notarization requires it.")
          .with_fix("Sign with --options runtime (Portlark does this by default).");
  struct Case {
    std::string text;
    Check identity, runtime;
  };
  const std::string id = "codesign.identity";
  // The first Authority line names the signer, with the spaces around it trimmed, but
  // Signature=adhoc wins over an Authority line. An empty value is still reported as a development
  // identity. With no signer at all, the detail is the last six lines: of eight, "3" to "runtime".
  // That lone word does not switch the runtime on.
  for (const auto& c : std::vector<Case>{
           {"Authority=Apple Development: A (XYZ)\nAuthority=Apple Worldwide\n" + runtime_line,
            Check(id, Level::warn, "Signed with a development identity", "Apple Development: A (XYZ)")
                .with_fix("Use Developer ID Application for direct downloads."),
            runtime_on},
           {"Executable=/a\n  Authority=Developer ID Application: X (T1)  \nCodeDirectory v=20500 flags=0x0(none)\n",
            Check(id, Level::pass, "Signed with Developer ID", "Developer ID Application: X (T1)"), runtime_off},
           {"Authority=Apple Distribution: X (T1)\n",
            Check(id, Level::pass, "Signed for the App Store", "Apple Distribution: X (T1)"), runtime_off},
           {"Authority=3rd Party Mac Developer Application: X\n",
            Check(id, Level::pass, "Signed for the App Store", "3rd Party Mac Developer Application: X"), runtime_off},
           {"Signature=adhoc\nAuthority=Developer ID Application: X\n" + runtime_line,
            Check(id, Level::warn, "Signed ad hoc", "Only this computer trusts an ad hoc signature.")
                .with_fix("Choose a Developer ID Application identity to ship outside the App Store."),
            runtime_on},
           {"Authority=\n",
            Check(id, Level::warn, "Signed with a development identity", "")
                .with_fix("Use Developer ID Application for direct downloads."),
            runtime_off},
           {"1\n2\n3\n4\n5\n6\n7\nruntime\n", Check(id, Level::warn, "Signer not shown", "3\n4\n5\n6\n7\nruntime"),
            runtime_off},
       }) {
    auto checks = sign::signature_details(c.text);
    // The result has a fixed order, the identity check first and the runtime check second.
    EXPECT_EQ(checks[0], c.identity) << c.text;
    EXPECT_EQ(checks[1], c.runtime) << c.text;
  }
}

TEST(SignGatekeeper, OnlyExitZeroPasses) {
  // A Probe is filled as output, error output, exit code. Here the answer arrives on the error
  // output and still becomes the detail, without its final newline.
  pl::package::exec::Probe accepted{"", "/a/N.app: accepted\nsource=Notarized Developer ID\n", 0};
  EXPECT_EQ(sign::gatekeeper(accepted, "app"), Check("gatekeeper", Level::pass, "Gatekeeper accepts the app",
                                                     "/a/N.app: accepted\nsource=Notarized Developer ID"));
  const std::string fix = "Sign with a Developer ID identity, then notarize and staple.";
  EXPECT_EQ(sign::gatekeeper({"", "rejected\n", 3}, "disk image"),
            Check("gatekeeper", Level::fail, "Gatekeeper rejects the disk image", "rejected").with_fix(fix));
  // An absent exit code is treated like a non-zero one, so a missing answer cannot pass as
  // acceptance.
  EXPECT_EQ(sign::gatekeeper({"", "", std::nullopt}, "installer"),
            Check("gatekeeper", Level::fail, "Gatekeeper rejects the installer", "").with_fix(fix));
  std::string many;
  for (int i = 1; i <= 20; ++i) many += std::to_string(i) + "\n";
  // The detail joins output and error output in that order and keeps the last twelve lines. Of 21
  // lines, the numbers 1 to 9 are dropped, leaving 10 to 20 and "err".
  EXPECT_EQ(sign::detail({many, "err\n", 1}), "10\n11\n12\n13\n14\n15\n16\n17\n18\n19\n20\nerr");
}

}  // namespace
