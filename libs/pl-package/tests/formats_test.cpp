// The format table: which rows a product gets from its targets, stacks and
// project folder, their commands and notes, and the naming rules packaging
// shares.
#include <gtest/gtest.h>

#include "pl/json/json.hpp"
#include "pl/package/formats.hpp"
#include "testkit/scoped_env.hpp"
#include "testkit/testkit.hpp"

namespace {

namespace fs = std::filesystem;
namespace formats = pl::package::formats;
using pl::model::CommandSpec;
using pl::model::Host;
using pl::model::Platform;
using pl::model::Product;
using pl::model::Stack;
using pl::model::Target;
using testkit::write_file;

// By default the target is switched on and lists no outputs, which makes the table fall back to
// paths derived from the product's name and root.
Target target(Platform platform, bool enabled = true, std::vector<std::string> outputs = {}) {
  Target t;
  t.id = "t";
  t.platform = platform;
  t.enabled = enabled;
  t.outputs = std::move(outputs);
  return t;
}

// Version and bundle id are filled in because most expected commands contain them; a test of the
// fallbacks resets them on its own copy.
Product product(const fs::path& root, std::vector<Target> targets, std::vector<Stack> stacks = {}) {
  Product p;
  p.id = "notes";
  p.name = "Notes";
  p.root = root;
  p.version = "1.2.0";
  p.bundle_id = "com.acme.notes";
  p.targets = std::move(targets);
  p.stacks = std::move(stacks);
  return p;
}

// One string compares the number, order and repeats of the rows at once. An empty table gives an
// empty string.
std::string ids(const std::vector<formats::PackageFormat>& rows) {
  std::string out;
  for (const auto& r : rows) out += (out.empty() ? "" : " ") + r.id;
  return out;
}

// The result refers into rows, so the table must outlive it. The first match wins, which matters
// where two stacks give rows with the same id; a missing id throws and fails the test instead of
// handing back a dangling row.
const formats::PackageFormat& row(const std::vector<formats::PackageFormat>& rows, std::string_view id) {
  for (const auto& r : rows)
    if (r.id == id) return r;
  throw std::runtime_error("no row " + std::string(id));
}

// The placeholder keeps a row without a note apart from a row whose note is empty.
std::string note(const formats::PackageFormat& f) { return f.note_text.value_or("<none>"); }

// The project folder exists but starts empty, so each test adds just the files whose discovery it
// checks. The members depend on each other in this order: root is built from t, and out from root.
struct Formats : ::testing::Test {
  testkit::TempDir t;
  fs::path root = t / "proj";
  fs::path out = root / "dist/portlark/1.2.0";
  void SetUp() override { fs::create_directories(root); }
};

TEST_F(Formats, MacRowsWithTheirCommands) {
  auto rows = formats::formats_for(product(root, {target(Platform::mac_o_s)}), Host::mac);
  ASSERT_EQ(ids(rows), "dmg zip pkg");
  const fs::path temp = fs::temp_directory_path();

  const auto& dmg = *row(rows, "dmg").command;
  EXPECT_EQ(dmg.program, "/usr/bin/python3");
  // The last four arguments are compared: the settings file, the volume name and the image to
  // write.
  EXPECT_EQ(std::vector<std::string>(dmg.args.end() - 4, dmg.args.end()),
            (std::vector<std::string>{"-s", (temp / "portlark-dmg/settings.py").string(), "Notes",
                                      (out / "Notes 1.2.0.dmg").string()}));
  EXPECT_EQ(row(rows, "dmg").requires_, (std::vector<std::string>{"python3", "hdiutil"}));

  const auto& zip = row(rows, "zip");
  EXPECT_EQ(zip.platform, Platform::mac_o_s);
  EXPECT_EQ(zip.command->args.back(), (out / "Notes 1.2.0.zip").string());
  // The app to pack comes second to last and the archive last. Nothing lists a built app here, so
  // the app is expected at the project root under the product's name.
  EXPECT_EQ(zip.command->args[zip.command->args.size() - 2], (root / "Notes.app").string());
  EXPECT_FALSE(zip.note_text);

  const auto& pkg = row(rows, "pkg");
  const std::string s = (temp / "portlark-pkg").string();
  // The installer is made in two steps. pkgbuild writes component.pkg into the temporary staging
  // folder, and the follow-up productbuild reads that same path and writes the final file into the
  // output folder.
  EXPECT_EQ(*pkg.command, CommandSpec("pkgbuild", {"--root", s + "/root", "--component-plist", s + "/component.plist",
                                                   "--identifier", "com.acme.notes", "--version", "1.2.0",
                                                   "--install-location", "/Applications", s + "/component.pkg"}));
  ASSERT_EQ(pkg.follow_up.size(), 1u);
  EXPECT_EQ(pkg.follow_up[0],
            CommandSpec("productbuild", {"--package", s + "/component.pkg", "--identifier", "com.acme.notes",
                                         "--version", "1.2.0", (out / "Notes 1.2.0.pkg").string()}));
  EXPECT_EQ(note(pkg),
            "The app is staged with ditto and made non-relocatable first; sign with a Developer ID Installer identity.");
  for (const auto& r : rows) EXPECT_TRUE(r.host_ok);
}

TEST_F(Formats, AMissingTemporaryFolderDoesNotBreakTheTable) {
  // fs::temp_directory_path() throws when TMPDIR names a folder that does not exist. The table
  // must still list its rows, with /tmp in the paths.
  testkit::ScopedEnv tmpdir({{"TMPDIR", (t / "gone").string()}});
  auto rows = formats::formats_for(product(root, {target(Platform::mac_o_s)}), Host::mac);
  ASSERT_EQ(ids(rows), "dmg zip pkg");
  const auto& dmg = row(rows, "dmg").command->args;
  EXPECT_EQ(dmg.at(dmg.size() - 3), "/tmp/portlark-dmg/settings.py");
}

TEST_F(Formats, WithoutVersionOrBundleId) {
  auto p = product(root, {target(Platform::mac_o_s)});
  p.version.reset();
  p.bundle_id.reset();
  // File names keep the accents, but a bundle id made up from the name is reduced to plain
  // lower-case letters and hyphens: "Ünï Notes" gives "uni-notes".
  p.name = "Ünï Notes";
  auto rows = formats::formats_for(p, Host::mac);
  // Without a version the folder is called dev and the file name carries no version at all, while
  // pkgbuild below still needs one and gets 1.0.
  EXPECT_EQ(row(rows, "zip").command->args.back(), (root / "dist/portlark/dev/Ünï Notes.zip").string());
  const auto& pkg = row(rows, "pkg");
  // Index 5 is the value after --identifier and index 7 the value after --version.
  EXPECT_EQ(pkg.command->args[5], "com.example.uni-notes");
  EXPECT_EQ(pkg.command->args[7], "1.0");
  EXPECT_EQ(note(pkg), "The installer takes its bundle id from the built app's Info.plist.");
}

TEST_F(Formats, PlatformsFromStacksWhenNoTargetIsOn) {
  // Stacks decide the platforms when no target is switched on. One enabled target is enough to
  // turn that off: web, api and package targets beside Tauri give no rows. A target whose stack
  // has no packager, such as Windows with Vite, gives none either.
  struct Case {
    std::vector<Target> targets;
    std::vector<Stack> stacks;
    std::string ids;
  } cases[] = {
      {{target(Platform::mac_o_s, false)}, {Stack::flutter}, "apk aab ipa"},
      {{}, {Stack::react_native}, "apk aab ipa"},
      {{}, {Stack::swift_package}, "dmg zip pkg"},
      {{}, {Stack::android}, "apk aab"},
      {{}, {Stack::web_extension}, "crx-zip xpi"},
      {{}, {Stack::vite, Stack::docker}, ""},
      {{target(Platform::web), target(Platform::api), target(Platform::package)}, {Stack::tauri}, ""},
      {{target(Platform::windows)}, {Stack::vite}, ""},
      // A macOS target zips the app; the command line adds no second "zip",
      // only its tarball off a Mac.
      {{target(Platform::cli), target(Platform::mac_o_s)}, {}, "dmg zip pkg tar.gz"},
      {{target(Platform::i_pad_o_s)}, {Stack::flutter}, "ipa"},
  };
  for (const auto& c : cases) {
    // No host is passed, so the table is the one for the machine that runs the test; the tar.gz in
    // the list above belongs to a machine that is not a Mac.
    auto rows = formats::formats_for(product(root, c.targets, c.stacks));
    EXPECT_EQ(ids(rows), c.ids);
  }
  auto both = formats::formats_for(product(root, {target(Platform::cli), target(Platform::mac_o_s)}));
  // The command-line target comes first in the list, yet the one zip row left is the macOS app's.
  EXPECT_EQ(row(both, "zip").platform, Platform::mac_o_s);
  auto ipad = formats::formats_for(product(root, {target(Platform::i_pad_o_s)}, {Stack::flutter}));
  // An iPad target has no row of its own kind; it is served by the iOS one.
  EXPECT_EQ(ipad[0].platform, Platform::i_o_s);
}

TEST_F(Formats, CommandLineZipsTheFirstPlainOutput) {
  struct Case {
    std::vector<Target> targets;
    fs::path source;
  } cases[] = {
      {{target(Platform::cli, true, {"target/*/tool", "bin/tool", "other"})}, root / "bin/tool"},
      {{target(Platform::cli, false, {"off"}), target(Platform::cli, true, {"dist/*"})}, root},
      {{target(Platform::cli)}, root},
  };
  for (const auto& c : cases) {
    auto rows = formats::formats_for(product(root, c.targets), Host::mac);
    ASSERT_EQ(ids(rows), "zip");
    EXPECT_EQ(rows[0].platform, Platform::cli);
    const auto& args = rows[0].command->args;
    EXPECT_EQ(args[args.size() - 2], c.source.string());
    // The expected name is built with the same function because it contains the processor of the
    // machine the test runs on.
    EXPECT_EQ(args.back(), (out / (formats::program_archive_base("Notes", "1.2.0", Host::mac) + ".zip")).string());
  }
}

// Off a Mac a command-line program's first format, so the default and the
// Ship run's, is the tarball Linux users expect, whatever its language.
TEST_F(Formats, ALinuxProgramShipsAsATarballFirst) {
  // A compiled and a scripted stack give the same order here, unlike on a Mac, where the stack
  // decides whether there is a tarball.
  for (const std::vector<Stack>& stacks : {std::vector<Stack>{Stack::go_module}, std::vector<Stack>{Stack::node_package}}) {
    const auto p = product(root, {target(Platform::cli, true, {"bin/tool"})}, stacks);
    EXPECT_EQ(ids(formats::formats_for(p, Host::linux)), "tar.gz zip");
  }
  const auto p = product(root, {target(Platform::cli, true, {"bin/tool"})}, {Stack::go_module});
  EXPECT_EQ(formats::default_format(p)->id, "tar.gz");  // on this Linux machine
}

TEST_F(Formats, ProgramArchiveNamesCarryThePlatformAndNoSpaces) {
  struct Case {
    Host host;
    std::string machine, platform;
  } cases[] = {
      {Host::linux, "x86_64", "linux-x86_64"}, {Host::linux, "amd64", "linux-x86_64"},
      {Host::linux, "aarch64", "linux-aarch64"}, {Host::linux, "arm64", "linux-aarch64"},
      {Host::mac, "arm64", "macos-arm64"},      {Host::linux, "riscv64", "linux-riscv64"},
  };
  // On Linux the two spellings of one processor fold into one name: amd64 becomes x86_64 and arm64
  // becomes aarch64. A Mac keeps arm64, and a name without a second spelling passes through as it
  // is.
  for (const auto& c : cases) EXPECT_EQ(formats::archive_platform(c.host, c.machine), c.platform) << c.machine;
  const std::string base = formats::program_archive_base("My Go tool", "1.2.0", Host::linux);
  // The check stops at "linux-" since the rest depends on the machine running the test.
  EXPECT_TRUE(base.starts_with("My-Go-tool-1.2.0-linux-")) << base;
  EXPECT_EQ(base.find(' '), std::string::npos) << base;
}

TEST_F(Formats, GoAndRustProgramsAlsoShipAsTarballs) {
  // On a Mac the ZIP stays first, and the tarball is added for Go and Rust but not for a Node
  // package.
  const std::pair<std::vector<Stack>, std::string> cases[] = {
      {{Stack::go_module}, "zip tar.gz"}, {{Stack::rust_crate}, "zip tar.gz"}, {{Stack::node_package}, "zip"}};
  for (const auto& [stacks, want] : cases)
    EXPECT_EQ(ids(formats::formats_for(product(root, {target(Platform::cli, true, {"bin/tool"})}, stacks), Host::mac)),
              want);
  for (Host host : {Host::linux, Host::mac}) {
    auto rows = formats::formats_for(product(root, {target(Platform::cli, true, {"bin/tool"})}, {Stack::go_module}), host);
    const auto& tar = row(rows, "tar.gz");
    EXPECT_EQ(tar.platform, Platform::cli);
    EXPECT_TRUE(tar.host_ok);
    EXPECT_TRUE(tar.requires_.empty()) << "made in process";
    // -C enters the folder of the program and the bare name follows, so bin/tool is stored as
    // "tool" with no folders above it.
    EXPECT_EQ(*tar.command,
              CommandSpec("tar", {"-czf", (out / (formats::program_archive_base("Notes", "1.2.0", host) + ".tar.gz")).string(),
                                  "-C", (root / "bin").string(), "tool"}));
  }
}

TEST_F(Formats, WindowsAndLinuxRowsByStack) {
  // The stacks are given with Electron first, but Tauri's exe and msi come before Electron's exe,
  // msi and msix. Ids repeat, so the rows are picked by index below.
  auto win = formats::formats_for(product(root, {target(Platform::windows)}, {Stack::electron, Stack::tauri}));
  ASSERT_EQ(ids(win), "exe msi exe msi msix");
  for (const auto& r : win) {
    EXPECT_FALSE(r.host_ok);
    EXPECT_EQ(note(r), "Needs Windows or a Windows CI runner.");
    EXPECT_EQ(r.platform, Platform::windows);
  }
  // Without a package.json, Tauri is run through cargo, and its exe row is the nsis bundle.
  EXPECT_EQ(*win[0].command, CommandSpec("cargo", {"tauri", "build", "--bundles", "nsis"}));
  EXPECT_EQ(win[0].requires_, std::vector<std::string>{"cargo"});
  // The msix row asks electron-builder for its appx target, so id and command line argument
  // differ.
  EXPECT_EQ(*win[4].command, CommandSpec("npx", {"electron-builder", "--win", "appx"}));
  EXPECT_EQ(win[4].requires_, std::vector<std::string>{"node"});

  // This file alone switches Tauri's commands from cargo to npx. It stays for the rest of the
  // test, which is why the Linux rows below use npx as well.
  write_file(root / "package.json", "{}");
  auto with_js = formats::formats_for(product(root, {target(Platform::windows)}, {Stack::tauri, Stack::flutter}));
  ASSERT_EQ(ids(with_js), "exe msi exe");
  EXPECT_EQ(*with_js[1].command, CommandSpec("npx", {"tauri", "build", "--bundles", "msi"}));
  EXPECT_EQ(with_js[2].label, "Windows app");
  EXPECT_EQ(*with_js[2].command, CommandSpec("flutter", {"build", "windows", "--release"}));

  // The Mac host is passed so that the Linux rows count as not makeable even when the test runs on
  // Linux.
  auto linux =
      formats::formats_for(product(root, {target(Platform::linux)}, {Stack::tauri, Stack::electron}), Host::mac);
  ASSERT_EQ(ids(linux), "appimage deb rpm appimage deb rpm");
  EXPECT_EQ(*linux[0].command, CommandSpec("npx", {"tauri", "build", "--bundles", "appimage"}));
  // Index 3 is the first Electron row, after Tauri's three.
  EXPECT_EQ(*linux[3].command, CommandSpec("npx", {"electron-builder", "--linux", "AppImage"}));
  EXPECT_EQ(note(linux[5]), "Needs Linux or a Linux CI runner.");
  EXPECT_FALSE(linux[5].host_ok);
}

// Which rows the machine Portlark runs on can make: a Mac the macOS ones, a
// Linux machine the Linux ones; ZIP archives are made anywhere.
TEST_F(Formats, HostOkFollowsTheMachine) {
  // One product with three desktop platforms lets a single table show, for each host, which rows
  // it can make and which it cannot.
  const auto p = product(root, {target(Platform::mac_o_s), target(Platform::linux), target(Platform::windows)},
                         {Stack::tauri});
  const std::string mac_note = "Needs macOS or a macOS CI runner.";
  const std::string linux_note = "Needs Linux or a Linux CI runner.";
  const std::string windows_note = "Needs Windows or a Windows CI runner.";
  struct Case {
    Host host;
    std::vector<std::pair<std::string, std::string>> rows;  // id, the note or "" when host_ok
  } cases[] = {
      {Host::linux,
       {{"dmg", mac_note}, {"zip", ""}, {"pkg", mac_note}, {"exe", windows_note}, {"msi", windows_note},
        {"appimage", ""}, {"deb", ""}, {"rpm", ""}}},
      {Host::mac,
       {{"dmg", ""}, {"zip", ""}, {"pkg", ""}, {"exe", windows_note}, {"msi", windows_note},
        {"appimage", linux_note}, {"deb", linux_note}, {"rpm", linux_note}}},
      {Host::windows,
       {{"dmg", mac_note}, {"zip", ""}, {"pkg", mac_note}, {"exe", ""}, {"msi", ""},
        {"appimage", linux_note}, {"deb", linux_note}, {"rpm", linux_note}}},
  };
  for (const auto& c : cases) {
    const auto rows = formats::formats_for(p, c.host);
    ASSERT_EQ(rows.size(), c.rows.size());
    for (size_t i = 0; i < rows.size(); ++i) {
      const auto& [id, why] = c.rows[i];
      EXPECT_EQ(rows[i].id, id);
      // An empty note in the case stands for "can be made here", so one field gives both the
      // expected flag and the expected text.
      EXPECT_EQ(rows[i].host_ok, why.empty()) << id << " on " << pl::model::host_word(c.host);
      // A row made here keeps its own note (only dmg and pkg have one).
      if (!why.empty()) {
        EXPECT_EQ(note(rows[i]), why) << id;
      }
    }
    // The tools a row requires do not change with the host. There is no package.json in this test,
    // so Tauri needs cargo.
    EXPECT_EQ(row(rows, "appimage").requires_, std::vector<std::string>{"cargo"});
  }
  // Leaving the host out must mean exactly the machine in use, down to each field of each row.
  EXPECT_EQ(formats::formats_for(p), formats::formats_for(p, pl::model::this_host()));
  // The temporary table lives until the end of the full expression, so the reference that row
  // returns is still valid when note reads it.
  EXPECT_EQ(note(row(formats::formats_for(p, Host::linux), "appimage")), "<none>");
}

TEST_F(Formats, AndroidFindsTheGradleWrapper) {
  const std::string expo = "Run npx expo prebuild once to create the android folder.";
  const auto android = target(Platform::android);

  // With no wrapper the rows stay in the table but carry no command, and the note says what was
  // looked for.
  auto none = formats::formats_for(product(root, {android}));
  ASSERT_EQ(ids(none), "apk aab");
  EXPECT_FALSE(none[0].command);
  EXPECT_EQ(note(none[1]), "No gradlew found in the root or android/.");
  // For an Expo project the note tells how to create the android folder in place of the plain "not
  // found" text.
  EXPECT_EQ(note(formats::formats_for(product(root, {android}, {Stack::expo}))[0]), expo);

  write_file(root / "android/gradlew", "#!/bin/sh\n");
  auto nested = formats::formats_for(product(root, {android}));
  // The wrapper is named by its full path while the working folder is the relative "android", so
  // finding the program does not depend on the folder it runs in.
  EXPECT_EQ(*nested[0].command,
            CommandSpec((root / "android/gradlew").string(), {"assembleRelease"}).in_dir("android"));
  EXPECT_EQ(*nested[1].command, CommandSpec((root / "android/gradlew").string(), {"bundleRelease"}).in_dir("android"));
  EXPECT_FALSE(nested[0].note_text);
  EXPECT_EQ(nested[0].requires_, std::vector<std::string>{"java"});
  // The Expo note stays even when a wrapper has been found.
  EXPECT_EQ(note(formats::formats_for(product(root, {android}, {Stack::expo}))[1]), expo);

  // A folder named gradlew is no wrapper; the root's file wins over android/.
  fs::create_directories(root / "gradlew");
  EXPECT_EQ(formats::formats_for(product(root, {android}))[0].command->cwd, "android");
  // The folder has to go first: a file cannot be written under a name that a folder still holds.
  fs::remove(root / "gradlew");
  write_file(root / "gradlew", "#!/bin/sh\n");
  // The root wrapper runs in the project root, which is expressed by an empty working folder.
  EXPECT_EQ(*formats::formats_for(product(root, {android}))[0].command,
            CommandSpec((root / "gradlew").string(), {"assembleRelease"}));

  // Flutter's own build commands replace Gradle's although gradlew still lies in the root. Java
  // remains a requirement, since the Android build runs on it.
  auto flutter = formats::formats_for(product(root, {android}, {Stack::flutter}));
  ASSERT_EQ(ids(flutter), "apk aab");
  EXPECT_EQ(*flutter[1].command, CommandSpec("flutter", {"build", "appbundle", "--release"}));
  EXPECT_EQ(flutter[1].requires_, (std::vector<std::string>{"flutter", "java"}));
  EXPECT_EQ(note(flutter[1]), "Google Play takes the AAB.");
  EXPECT_FALSE(flutter[0].note_text);
}

TEST_F(Formats, IosFindsTheXcodeProject) {
  const auto ios = target(Platform::i_o_s);
  // The scheme appears twice, as the -scheme value and in the archive path; "Zed" gives
  // build/Zed.xcarchive, the path the export step has to read.
  auto archive = [](std::string flag, std::string name, std::string scheme) {
    return CommandSpec("xcodebuild", {"archive", flag, name, "-scheme", scheme, "-configuration", "Release",
                                      "-destination", "generic/platform=iOS", "-archivePath",
                                      "build/" + scheme + ".xcarchive"});
  };
  // With neither a project nor a workspace there is nothing to archive, so the export step is left
  // out along with the command.
  auto none = formats::formats_for(product(root, {ios}));
  ASSERT_EQ(ids(none), "ipa");
  EXPECT_FALSE(none[0].command);
  EXPECT_TRUE(none[0].follow_up.empty());
  EXPECT_EQ(note(none[0]), "No .xcodeproj or .xcworkspace found in the root or ios/.");
  // A project folder that is not there counts as empty.
  EXPECT_FALSE(formats::formats_for(product(t / "gone", {ios}))[0].command);

  fs::create_directories(root / "ios/Zed.xcodeproj");
  auto nested = formats::formats_for(product(root, {ios}))[0];
  // The scheme is the project's name without its extension. The project is named relative to ios/
  // because the command runs there.
  EXPECT_EQ(*nested.command, archive("-project", "Zed.xcodeproj", "Zed").in_dir("ios"));
  ASSERT_EQ(nested.follow_up.size(), 1u);
  // The export must use the same archive path and the same folder as the archive step, or it would
  // look for build/Zed.xcarchive in the wrong place.
  EXPECT_EQ(nested.follow_up[0],
            CommandSpec("xcodebuild", {"-exportArchive", "-archivePath", "build/Zed.xcarchive", "-exportOptionsPlist",
                                       "build/ExportOptions.plist", "-exportPath", "build/ipa"})
                .in_dir("ios"));
  EXPECT_EQ(note(nested),
            "Needs the full Xcode app. Uses the project's build/ExportOptions.plist when there is one; otherwise "
            "Portlark makes one (method app-store-connect).");

  fs::create_directories(root / "My.App.xcodeproj");
  // A project in the root wins over the one in ios/. Just the last extension is cut off, so
  // My.App.xcodeproj gives the scheme My.App.
  EXPECT_EQ(*formats::formats_for(product(root, {ios}))[0].command, archive("-project", "My.App.xcodeproj", "My.App"));
  fs::create_directories(root / "App.xcworkspace");
  fs::create_directories(root / "App.xcodeproj");
  // A workspace wins over the projects, even over the App.xcodeproj of the same name beside it.
  auto ws = formats::formats_for(product(root, {ios}))[0];
  EXPECT_EQ(*ws.command, archive("-workspace", "App.xcworkspace", "App"));
  EXPECT_EQ(ws.follow_up[0].cwd, "");

  // Flutter archives and exports in one command, so no follow-up is needed, though xcodebuild must
  // still be installed.
  auto flutter = formats::formats_for(product(root, {ios}, {Stack::flutter}))[0];
  EXPECT_EQ(*flutter.command, CommandSpec("flutter", {"build", "ipa", "--release",
                                                      "--export-options-plist=ios/ExportOptions.plist"}));
  EXPECT_TRUE(flutter.follow_up.empty());
  EXPECT_EQ(flutter.requires_, (std::vector<std::string>{"flutter", "xcodebuild"}));
}

TEST_F(Formats, ExtensionRowsPackTheManifestsFolder) {
  // Two manifests must be passed over: this one has no manifest_version, and the one in
  // node_modules belongs to a dependency. That leaves ext, a folder below the root.
  write_file(root / "manifest.json", R"({"name":"no version key"})");
  write_file(root / "node_modules/x/manifest.json", R"({"manifest_version":3})");
  write_file(root / "ext/manifest.json", R"({"manifest_version":3,"background":{"service_worker":"dist/bg.js"}})");
  EXPECT_EQ(formats::extension_dir(root), root / "ext");
  // When the folder to search does not exist, it is handed back unchanged and no error is raised.
  EXPECT_EQ(formats::extension_dir(t / "gone"), t / "gone");

  auto rows = formats::formats_for(product(root, {target(Platform::browser_extension)}));
  ASSERT_EQ(ids(rows), "crx-zip xpi");
  // The manifest's own folder is packed, not the project root. The archive name gains "chrome" to
  // keep it apart from other ZIP files of the same version.
  EXPECT_EQ(*rows[0].command,
            CommandSpec("ditto", {"-c", "-k", "--norsrc", (root / "ext").string(), (out / "Notes 1.2.0 chrome.zip").string()}));
  EXPECT_EQ(note(rows[0]), "The store signs the extension; upload this ZIP with manifest.json at its top.");
  const auto& xpi = *rows[1].command;
  const std::vector<std::string> head = {"build", "--source-dir", (root / "ext").string(), "--artifacts-dir",
                                         out.string(), "--overwrite-dest", "--ignore-files"};
  // This guards the iterator arithmetic below, which steps seven arguments in; the ignored names
  // start there.
  ASSERT_GT(xpi.args.size(), head.size());
  EXPECT_EQ(std::vector<std::string>(xpi.args.begin(), xpi.args.begin() + 7), head);
  // The manifest points into dist, so dist is not ignored.
  const std::vector<std::string> rest(xpi.args.begin() + 7, xpi.args.end());
  EXPECT_EQ(std::ranges::count(rest, "dist"), 0);
  // Dependencies are ignored whatever the manifest says, and listed once.
  EXPECT_EQ(std::ranges::count(rest, "node_modules"), 1);
  EXPECT_FALSE(rows[1].note_text);
}

TEST_F(Formats, RowsAsJson) {
  auto rows = formats::formats_for(product(root, {target(Platform::i_o_s)}));
  // A missing command is written as null and empty lists as [], so each key is present in every
  // row. The member requires_ has its underscore because requires is a C++20 keyword; the JSON key
  // goes without it.
  EXPECT_EQ(pl::json::to_compact(rows[0]),
            R"j({"id":"ipa","label":"iOS app (IPA)","platform":"i_o_s","command":null,"follow_up":[],)j"
            R"("requires":["xcodebuild"],"host_ok":true,"note":"No .xcodeproj or .xcworkspace found in the root or ios/."})");
  auto f = formats::fmt("x", "X", Platform::linux, CommandSpec("a", {"b"}), {});
  // The later note replaces the text, but the row stays marked as not makeable here, so host_ok
  // and the note are separate settings.
  EXPECT_EQ(pl::json::to_compact(std::move(f).elsewhere("far").note("near")),
            R"({"id":"x","label":"X","platform":"linux","command":{"program":"a","args":["b"],"cwd":"","env":{}},)"
            R"("follow_up":[],"requires":[],"host_ok":false,"note":"near"})");
}

TEST(FormatNames, SafeFileNamesAndBases) {
  // Each forbidden or control character becomes one hyphen, counted by character and not by byte:
  // U+0085 takes two bytes in UTF-8 and still gives one. Dots and spaces are trimmed from both
  // ends, and a name with nothing left becomes "app".
  struct Case {
    std::string in, out;
  } cases[] = {
      {"a/b: c?", "a-b- c-"},  {". . .", "app"},          {"", "app"},
      {" .Notes. ", "Notes"},  {"x\x01y\x7f", "x-y-"},     {"A\u0085B", "A-B"},
      {"Ünï|\"<>*\\", "Ünï------"}, {"..  Notes  ..", "Notes"}, {". .hidden", "hidden"},
  };
  for (const auto& c : cases) EXPECT_EQ(formats::safe_file_name(c.in), c.out) << c.in;
  EXPECT_EQ(formats::file_base_for("Notes", "1.2.0"), "Notes 1.2.0");
  // Both parts are cleaned before they are joined: "a/b" becomes "a-b", and "../2" loses its
  // leading dots and keeps "-2", so neither can lead out of the output folder.
  EXPECT_EQ(formats::file_base_for("a/b", "../2"), "a-b -2");
}

TEST(FormatNames, OutputFoldersAndTheExpectedApp) {
  // /p need not exist, because these functions work out paths from the product alone. The slash in
  // the version becomes a hyphen, or it would add another folder level.
  auto p = product("/p", {target(Platform::mac_o_s)});
  p.version = "1.0/beta";
  EXPECT_EQ(formats::default_out_dir(p), fs::path("/p/dist/portlark/1.0-beta"));
  // An enabled web target moves the packages from dist to .portlark/packages. Switching the target
  // off below moves them back, so the enabled flag counts and not the mere presence of the target.
  p.targets.push_back(target(Platform::web));
  p.version.reset();
  EXPECT_EQ(formats::default_out_dir(p), fs::path("/p/.portlark/packages/dev"));
  p.targets.back().enabled = false;
  EXPECT_EQ(formats::default_out_dir(p), fs::path("/p/dist/portlark/dev"));

  struct Case {
    std::vector<Target> targets;
    std::vector<Stack> stacks;
    std::string app;
  } cases[] = {
      {{target(Platform::mac_o_s, false, {"out/*.zip", "out/*/*.app"})}, {Stack::tauri}, "/p/out/Notes/Notes.app"},
      {{target(Platform::i_o_s, true, {"x.app"})}, {Stack::docker, Stack::xcode, Stack::electron},
       "/p/dist/mac-arm64/Notes.app"},
      {{}, {Stack::tauri}, "/p/src-tauri/target/release/bundle/macos/Notes.app"},
      {{}, {Stack::flutter, Stack::xcode}, "/p/build/macos/Build/Products/Release/Notes.app"},
      {{}, {Stack::xcode}, "/p/build/Release/Notes.app"},
      {{}, {}, "/p/Notes.app"},
  };
  for (const auto& c : cases) EXPECT_EQ(formats::expected_app(product("/p", c.targets, c.stacks)), fs::path(c.app));
}

TEST(FormatNames, WebsitesAndUnknownFormats) {
  auto web = product("/nonexistent", {target(Platform::web)});
  // A product is a website while web is what its enabled targets amount to: adding a macOS target
  // below ends that, and a web target that is switched off does not count.
  EXPECT_TRUE(formats::is_website(web));
  EXPECT_TRUE(formats::formats_for(web).empty());
  // The answer for a website does not repeat the id that was asked for, since no other id would
  // work either.
  EXPECT_EQ(formats::unknown_format_message(web, "dmg"),
            "A website needs no package: send its built folder to a site host (Netlify, Vercel, Cloudflare or your "
            "own server).");
  web.targets.push_back(target(Platform::mac_o_s));
  EXPECT_FALSE(formats::is_website(web));
  // The formats listed come from the product's own table, so the message shows what can be chosen
  // instead.
  EXPECT_EQ(formats::unknown_format_message(web, "exe"), "exe is not a package format for Notes. It has: dmg, zip, pkg.");
  auto off = product("/nonexistent", {target(Platform::web, false)});
  EXPECT_FALSE(formats::is_website(off));
  EXPECT_EQ(formats::unknown_format_message(off, "dmg"), "dmg is not a package format for Notes. It has no package formats.");
}

TEST(FormatNames, ExportOptions) {
  // Both plists share this beginning. The team is an optional last entry, added just before the
  // closing tags, and without one the key is left out entirely.
  const std::string head =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
      "<plist version=\"1.0\">\n<dict>\n"
      "\t<key>method</key>\n\t<string>app-store-connect</string>\n"
      "\t<key>signingStyle</key>\n\t<string>automatic</string>\n"
      "\t<key>destination</key>\n\t<string>export</string>\n"
      "\t<key>uploadSymbols</key>\n\t<true/>\n";
  EXPECT_EQ(formats::export_options_plist("app-store-connect", std::nullopt), head + "</dict>\n</plist>\n");
  EXPECT_EQ(formats::export_options_plist("app-store-connect", "AB12CD34EF"),
            head + "\t<key>teamID</key>\n\t<string>AB12CD34EF</string>\n</dict>\n</plist>\n");
  // Values are escaped for XML, as a bare < or & would make the plist unreadable.
  EXPECT_NE(formats::export_options_plist("a<b&c", std::nullopt).find("<string>a&lt;b&amp;c</string>"),
            std::string::npos);
}

}  // namespace
