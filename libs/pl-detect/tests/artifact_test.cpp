/*
 * Runs the artifact functions on small files and folders made in a temporary directory, and
 * compares what they report with fixed answers or with command line tools. Archives come mostly
 * from zip_bytes, which can also build damaged ones, and property lists come from xml_plist or the
 * binary_plist bytes. Expected digests are computed by sha256sum through oracle and file_digest,
 * so the stream format of a folder digest is spelled out here a second time; one larger tree is
 * held to a fixed digest instead. The tests need sh, zip, sha256sum and cut on the path, and the
 * error texts they expect carry Linux error numbers.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>

#include "pl/detect/artifact.hpp"
#include "pl/json/json.hpp"
#include "testkit/testkit.hpp"
#include "testkit/unprivileged.hpp"

namespace {

using namespace pl::detect::artifact;
using pl::model::Platform;
using testkit::write_file;
namespace json = pl::json;
namespace fs = std::filesystem;

// Writes the low byte first and drops what lies above 16 bits: 0x1234 becomes 34 12. The braces
// build the string from two characters, so zero bytes are kept and the length is 2 whatever the
// value.
std::string le16(uint32_t v) { return {static_cast<char>(v & 0xff), static_cast<char>((v >> 8) & 0xff)}; }
// The low half goes first, so 0x00010002 becomes 02 00 01 00, the byte order ZIP uses for its
// numbers.
std::string le32(uint32_t v) { return le16(v & 0xffff) + le16(v >> 16); }

// A stored (uncompressed, empty-file) ZIP archive holding the names, made by
// hand so that damaged forms can be made too.
// dir_offset replaces the true offset, last_name_len the last header's name length.
std::string zip_bytes(const std::vector<std::string>& names, const std::string& comment = {},
                      std::optional<uint32_t> dir_offset = {}, std::optional<uint16_t> last_name_len = {}) {
  // Local headers and directory entries grow side by side, because a directory entry needs the
  // offset of its local header, while the directory itself has to follow the last local header.
  std::string locals, dir;
  for (size_t i = 0; i < names.size(); ++i) {
    const auto& n = names[i];
    // Taken before the header is appended, so it is the header's own start. A local header is 30
    // bytes plus the name: after "My.app/" with 7 characters the second entry starts at 37.
    uint32_t offset = static_cast<uint32_t>(locals.size());
    // Method, checksum and both sizes are zero, so no file data follows and the next header can
    // start right after the name.
    locals += std::string("PK\x03\x04", 4) + le16(10) + le16(0) + le16(0) + le32(0) + le32(0) + le32(0) + le32(0) +
              le16(static_cast<uint32_t>(n.size())) + le16(0) + n;
    // Changes only the length that the last directory entry claims. The name itself is written
    // unchanged, so a larger number makes a reader run past the entry.
    uint16_t len = i + 1 == names.size() && last_name_len ? *last_name_len : static_cast<uint16_t>(n.size());
    // A directory entry is 46 fixed bytes and then the name; the last fixed field is the offset
    // noted above.
    dir += std::string("PK\x01\x02", 4) + le16(20) + le16(10) + le16(0) + le16(0) + le32(0) + le32(0) + le32(0) +
           le32(0) + le16(len) + le16(0) + le16(0) + le16(0) + le16(0) + le32(0) + le32(offset) + n;
  }
  uint32_t n = static_cast<uint32_t>(names.size());
  // The end record repeats the entry count for this disk and for the whole archive. The directory
  // starts where the local headers end, hence locals.size() unless dir_offset overrides it. The
  // comment's length is stored in 16 bits, so 65535 bytes is the longest comment that can be
  // described truthfully.
  return locals + dir + std::string("PK\x05\x06", 4) + le16(0) + le16(0) + le16(n) + le16(n) +
         le32(static_cast<uint32_t>(dir.size())) + le32(dir_offset.value_or(static_cast<uint32_t>(locals.size()))) +
         le16(static_cast<uint32_t>(comment.size())) + comment;
}

// Folds the optional result into one string such as "tarball/cli", or "none" when nothing was
// recognised, so a failed comparison prints something readable.
std::string kind_and_platform(const std::optional<pl::model::Artifact>& a) {
  return a ? a->kind + "/" + std::string(pl::model::name(a->platform)) : "none";
}

TEST(Identify, Files) {
  testkit::TempDir t;
  struct Case {
    const char* name;
    std::string bytes;
    const char* want;
  };
  // Endings match in any case, as .TGZ and .EXE show. The ELF literal is split because the E would
  // otherwise be read as a third hex digit of \x7f. Program magic needs four bytes: "MZ\x90\x03"
  // is a binary, while the three bytes "MZ\x90" are nothing. For a zip the name is tried, then the
  // contents, and deep.zip, where neither tells, falls back to mac_o_s.
  const Case cases[] = {
      {"app-1.2-linux-x64.tar.gz", "x", "tarball/cli"},
      {"source.tar.gz", "x", "tarball/package"},
      {"Tool-Darwin.TGZ", "x", "tarball/cli"},
      {"tool.app", "\xcf\xfa\xed\xfe rest", "binary/cli"},
      {"tool.xcarchive", "plain text", "none"},
      {"run", "\x7f" "ELF", "binary/cli"},
      {"fat", "\xca\xfe\xba\xbe", "binary/cli"},
      {"be", "\xfe\xed\xfa\xcf", "binary/cli"},
      {"setup", "MZ\x90\x03", "binary/cli"},
      {"short", "MZ\x90", "none"},
      {"notes.txt", "hello", "none"},
      {"Setup.EXE", "", "exe/windows"},
      {"App.msixbundle", "", "msix/windows"},
      {"App.AppImage", "", "appimage/linux"},
      {"x.whl", "", "wheel/package"},
      {"lib.crate", "", "crate/package"},
      {"a.ipa", "", "ipa/i_o_s"},
      {"ext.xpi", "", "xpi/browser_extension"},
      {"App.dmg", "", "dmg/mac_o_s"},
      {"app-windows.zip", "", "zip/windows"},
      {"app-darwin.zip", "", "zip/mac_o_s"},
      {"app-android.zip", "", "zip/android"},
      {"bundle.zip", zip_bytes({"My.app/", "My.app/Contents/Info.plist"}), "zip/mac_o_s"},
      {"pack.zip", zip_bytes({"setup.exe"}), "zip/windows"},
      {"deep.zip", zip_bytes({"dist/sub/index.html"}), "zip/mac_o_s"},
  };
  for (const auto& c : cases) {
    write_file(t / c.name, c.bytes);
    EXPECT_EQ(kind_and_platform(identify_artifact(t / c.name)), c.want) << c.name;
  }
  // The size is the one byte written above, and sha256 is present in the JSON as null rather than
  // left out.
  EXPECT_EQ(json::to_compact(*identify_artifact(t / "app-1.2-linux-x64.tar.gz")),
            R"({"path":")" + t.str() + R"(/app-1.2-linux-x64.tar.gz","kind":"tarball","platform":"cli","size":1,"sha256":null})");
  auto a = identify_artifact(t / "source.tar.gz");
  ASSERT_TRUE(a);
  EXPECT_EQ(a->path, t / "source.tar.gz");
  EXPECT_EQ(a->size, 1u);
  EXPECT_FALSE(a->sha256);
  // A known ending is not enough: the file has to exist.
  EXPECT_FALSE(identify_artifact(t / "missing.zip"));
  EXPECT_FALSE(identify_artifact("/"));
}

// A plain open of a pipe for reading waits for a writer, and there is none here, so opening either
// pipe that way would hang the test instead of failing it.
TEST(Identify, SpecialFileIsNotOpened) {
  testkit::TempDir t;
  ASSERT_EQ(::mkfifo((t / "pipe").c_str(), 0600), 0);
  ASSERT_EQ(::mkfifo((t / "pipe.zip").c_str(), 0600), 0);
  EXPECT_FALSE(identify_artifact(t / "pipe"));
  // The ending alone makes it a zip. Its contents stay unread, so the platform is the same
  // fallback as for an archive that tells nothing.
  EXPECT_EQ(kind_and_platform(identify_artifact(t / "pipe.zip")), "zip/mac_o_s");
}

TEST(Identify, Folders) {
  testkit::TempDir t;
  write_file(t / "App.APP/Contents/MacOS/App", std::string(10, 'x'));
  write_file(t / "App.APP/Contents/Info.plist", std::string(5, 'x'));
  // Following this link would count the 10-byte program twice and give 25, and counting the link's
  // own 9-character target would give 24; the 15 expected below rules out both.
  fs::create_symlink("MacOS/App", t / "App.APP/Contents/link");
  // The place of Info.plist separates the two systems: directly in the bundle means iOS, under
  // Contents means macOS. The archives below are told apart by the app inside them in the same
  // way.
  write_file(t / "Phone.app/Info.plist", "x");
  write_file(t / "site/index.html", "<p>");
  fs::create_directories(t / "plain");
  write_file(t / "Mac.xcarchive/Products/Applications/Mac.app/Contents/Info.plist", "x");
  write_file(t / "Ios.xcarchive/Products/Applications/Ios.app/Info.plist", "x");
  fs::create_directories(t / "Empty.xcarchive");

  // Built as a string to keep the trailing slash. The .APP ending has to be found in spite of it,
  // and the path has to come back exactly as given.
  auto app = identify_artifact(t.str() + "/App.APP/");
  ASSERT_TRUE(app);
  EXPECT_EQ(kind_and_platform(app), "app/mac_o_s");
  EXPECT_EQ(app->size, 15u);  // regular files only; the link adds nothing
  EXPECT_EQ(app->path.string(), t.str() + "/App.APP/");
  EXPECT_EQ(kind_and_platform(identify_artifact(t / "Phone.app")), "app/i_o_s");
  EXPECT_EQ(kind_and_platform(identify_artifact(t / "site")), "web/web");
  EXPECT_EQ(kind_and_platform(identify_artifact(t / "plain")), "none");
  EXPECT_EQ(kind_and_platform(identify_artifact(t / "Mac.xcarchive")), "xcarchive/mac_o_s");
  EXPECT_EQ(kind_and_platform(identify_artifact(t / "Ios.xcarchive")), "xcarchive/i_o_s");
  // With no app inside to ask, an archive counts as macOS.
  EXPECT_EQ(kind_and_platform(identify_artifact(t / "Empty.xcarchive")), "xcarchive/mac_o_s");
  // A missing path has size 0 instead of raising an error.
  EXPECT_EQ(size_of(t / "missing"), 0u);
}

TEST(Zip, NamePlatform) {
  // "darwin" contains "win", so a bare search for "win" would call app-darwin.zip a Windows file.
  // In darwin-winner.zip a second "win" stands outside "darwin", and there Windows takes
  // precedence.
  const std::pair<const char*, std::optional<Platform>> cases[] = {
      {"app-win64.zip", Platform::windows},     {"app-darwin.zip", Platform::mac_o_s},
      {"darwin-winner.zip", Platform::windows}, {"app-linux.zip", Platform::linux},
      {"chrome-ext.zip", Platform::browser_extension}, {"my-site.zip", Platform::web},
      {"app-osx.zip", Platform::mac_o_s},       {"app-android.zip", Platform::android},
      {"bundle.zip", std::nullopt},
  };
  for (const auto& [name, want] : cases) EXPECT_EQ(zip_name_platform(name), want) << name;
}

TEST(Zip, ContentsPlatform) {
  testkit::TempDir t;
  // The largest value the 16-bit comment length can hold. It puts the start of the 22-byte end
  // record 65557 bytes before the end of the file, the farthest back a reader has to search.
  std::string big_comment(65535, 'c');
  struct Case {
    const char* label;
    std::string bytes;
    std::optional<Platform> want;
  };
  std::string ok_archive = zip_bytes({"My.app/Contents/Info.plist"});
  // Web pages and extension manifests stop counting two folders down, and AndroidManifest.xml
  // counts at the top only. The damaged forms follow: 0xFFFFFFFF is the ZIP64 mark for an offset
  // stored elsewhere, 0x7FFFFFFF simply lies past the end, and the 9-byte name "setup.exe" claims
  // 200 bytes. Cutting 5 bytes leaves 17 of the 22-byte end record. Each of these gives no
  // platform rather than an error.
  const Case cases[] = {
      {"mac", ok_archive, Platform::mac_o_s},
      {"msi", zip_bytes({"readme.txt", "Setup.MSI"}), Platform::windows},
      {"android", zip_bytes({"AndroidManifest.xml"}), Platform::android},
      {"android below", zip_bytes({"app/AndroidManifest.xml"}), std::nullopt},
      {"extension", zip_bytes({"ext/", "ext/manifest.json"}), Platform::browser_extension},
      {"extension too deep", zip_bytes({"a/b/manifest.json"}), std::nullopt},
      {"web", zip_bytes({"index.html"}), Platform::web},
      {"web too deep", zip_bytes({"dist/sub/index.html"}), std::nullopt},
      {"longest comment", zip_bytes({"index.html"}, big_comment), Platform::web},
      {"zip64", zip_bytes({"setup.exe"}, "", 0xFFFFFFFFu), std::nullopt},
      {"offset past end", zip_bytes({"setup.exe"}, "", 0x7FFFFFFFu), std::nullopt},
      {"name past end", zip_bytes({"setup.exe"}, "", std::nullopt, uint16_t{200}), std::nullopt},
      {"truncated", ok_archive.substr(0, ok_archive.size() - 5), std::nullopt},
      {"no zip", "just some text", std::nullopt},
      {"empty", "", std::nullopt},
  };
  for (const auto& c : cases) {
    // The name a.zip is reused for each case, so the label is what identifies a failure.
    write_file(t / "a.zip", c.bytes);
    EXPECT_EQ(zip_contents_platform(t / "a.zip"), c.want) << c.label;
  }
  EXPECT_EQ(zip_contents_platform(t / "missing.zip"), std::nullopt);

  write_file(t / "a.zip", zip_bytes({"dist/sub/index.html"}));
  // identify_artifact reports mac_o_s for such an archive, so its answer alone cannot tell a
  // finding from the fallback; this function can.
  EXPECT_FALSE(zip_platform_known(t / "a.zip"));
  EXPECT_TRUE(zip_platform_known(t / "a-Linux.zip"));  // by name, even when missing
}

// Checks the reader against an archive from a real ZIP writer, so that it does not merely agree
// with the layout zip_bytes produces.
TEST(Zip, ArchiveMadeByZip) {
  testkit::TempDir t;
  write_file(t / "src/Game.app/Contents/Info.plist", "<plist/>");
  auto r = testkit::run_program("zip", {"-qr", "../out.zip", "Game.app"}, {}, std::nullopt, t / "src");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(zip_contents_platform(t / "out.zip"), Platform::mac_o_s);
}

TEST(OsArch, FromNames) {
  struct Case {
    const char* name;
    std::optional<Os> os;
    std::optional<Arch> arch;
  };
  // Endings count as hints too: .exe means Windows, .dmg and .App mean macOS. "universal" settles
  // the architecture even beside arm64 and x64, which without it would cancel each other out.
  const Case cases[] = {
      {"App-1.0-windows-x86_64.zip", Os::windows, Arch::x64},
      {"app_linux_aarch64.deb", Os::linux, Arch::arm64},
      {"app-universal.dmg", Os::mac_o_s, Arch::universal},
      {"app-mac-windows.zip", std::nullopt, std::nullopt},
      {"app-arm64-x64.zip", std::nullopt, std::nullopt},
      {"app-i686.exe", Os::windows, Arch::x86},
      {"App-MUSL-AMD64", Os::linux, Arch::x64},
      {"app-universal-arm64-x64.App.tar.gz", Os::mac_o_s, Arch::universal},
      {"readme", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(os_arch_of_name(c.name), (OsArch{c.os, c.arch})) << c.name;
}

// An absent value is written as null and read back from null. The enum spelling is exact: "macos"
// is refused, and the error names both the bad word and the accepted mac_o_s, so a user can
// correct the input.
TEST(OsArch, Json) {
  EXPECT_EQ(json::to_compact(OsArch{Os::mac_o_s, std::nullopt}), R"({"os":"mac_o_s","arch":null})");
  auto back = json::from_text<OsArch>(R"({"os":null,"arch":"universal"})");
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, (OsArch{std::nullopt, Arch::universal}));
  auto bad = json::from_text<OsArch>(R"({"os":"macos","arch":null})");
  ASSERT_FALSE(bad);
  EXPECT_NE(bad.error().display().find("unknown variant `macos`"), std::string::npos) << bad.error().display();
  EXPECT_NE(bad.error().display().find("mac_o_s"), std::string::npos);
}

// Written once from a dictionary with CFBundleName "App", CFBundleShortVersionString
// "2.1.0", CFBundleIdentifier "dev.x.app", CFBundleVersion "  42 " and the
// number LSMinimumSystemVersion 11.
const unsigned char binary_plist[] = {
    0x62, 0x70, 0x6c, 0x69, 0x73, 0x74, 0x30, 0x30, 0xd5, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07,
    0x08, 0x09, 0x0a, 0x5f, 0x10, 0x12, 0x43, 0x46, 0x42, 0x75, 0x6e, 0x64, 0x6c, 0x65, 0x49, 0x64,
    0x65, 0x6e, 0x74, 0x69, 0x66, 0x69, 0x65, 0x72, 0x5c, 0x43, 0x46, 0x42, 0x75, 0x6e, 0x64, 0x6c,
    0x65, 0x4e, 0x61, 0x6d, 0x65, 0x5f, 0x10, 0x1a, 0x43, 0x46, 0x42, 0x75, 0x6e, 0x64, 0x6c, 0x65,
    0x53, 0x68, 0x6f, 0x72, 0x74, 0x56, 0x65, 0x72, 0x73, 0x69, 0x6f, 0x6e, 0x53, 0x74, 0x72, 0x69,
    0x6e, 0x67, 0x5f, 0x10, 0x0f, 0x43, 0x46, 0x42, 0x75, 0x6e, 0x64, 0x6c, 0x65, 0x56, 0x65, 0x72,
    0x73, 0x69, 0x6f, 0x6e, 0x5f, 0x10, 0x16, 0x4c, 0x53, 0x4d, 0x69, 0x6e, 0x69, 0x6d, 0x75, 0x6d,
    0x53, 0x79, 0x73, 0x74, 0x65, 0x6d, 0x56, 0x65, 0x72, 0x73, 0x69, 0x6f, 0x6e, 0x59, 0x64, 0x65,
    0x76, 0x2e, 0x78, 0x2e, 0x61, 0x70, 0x70, 0x53, 0x41, 0x70, 0x70, 0x55, 0x32, 0x2e, 0x31, 0x2e,
    0x30, 0x55, 0x20, 0x20, 0x34, 0x32, 0x20, 0x10, 0x0b, 0x08, 0x13, 0x28, 0x35, 0x52, 0x64, 0x7d,
    0x87, 0x8b, 0x91, 0x97, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x01, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x0b, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x99,
};

// Adds the XML header and DOCTYPE around the body. The body has to bring its own root element,
// which lets a test pass an array where a dictionary is expected.
std::string xml_plist(std::string_view body) {
  return R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0">)" + std::string(body) + "</plist>\n";
}

TEST(InfoPlist, XmlAndBinary) {
  testkit::TempDir t;
  write_file(t / "Mac.app/Contents/Info.plist",
              xml_plist("<dict><key>CFBundleDisplayName</key><string></string><key>CFBundleName</key><string>App</string>"
                        "<key>CFBundleVersion</key><string>$(CURRENT_PROJECT_VERSION)</string>"
                        "<key>SUPublicEDKey</key><string> abc= </string><key>CFBundleShortVersionString</key>"
                        "<integer>3</integer></dict>"));
  // The version is missing because CFBundleShortVersionString holds the integer 3 and a number is
  // not taken as text; the identifier is missing because the list has no such key.
  EXPECT_EQ(app_info(t / "Mac.app"), (AppInfo{"", std::nullopt, std::nullopt}));
  // The value is a build setting that was left unexpanded, $(CURRENT_PROJECT_VERSION), which is no
  // usable build number.
  EXPECT_EQ(app_build(t / "Mac.app"), std::nullopt);
  // Surrounding spaces are trimmed: " abc= " comes back as "abc=".
  EXPECT_EQ(app_update_key(t / "Mac.app"), "abc=");
  EXPECT_EQ(app_plist_string(t / "Mac.app", "CFBundleDisplayName"), std::nullopt);

  // The array holds NUL bytes, so its size is passed along; a plain C string would end at the
  // first of them.
  write_file(t / "Phone.xcarchive/Products/Applications/Phone.app/Info.plist",
              std::string_view(reinterpret_cast<const char*>(binary_plist), sizeof binary_plist));
  // The archive path leads to the app under Products/Applications. This list has no
  // CFBundleDisplayName, so the name is taken from CFBundleName.
  EXPECT_EQ(app_info(t / "Phone.xcarchive"), (AppInfo{"App", "2.1.0", "dev.x.app"}));
  // Stored as "  42 " and trimmed like the key above.
  EXPECT_EQ(app_build(t / "Phone.xcarchive"), "42");
  // The key is there with the number 11, but this lookup answers for strings only.
  EXPECT_EQ(app_plist_string(t / "Phone.xcarchive", "LSMinimumSystemVersion"), std::nullopt);
  EXPECT_EQ(app_platform(t / "Phone.xcarchive/Products/Applications/Phone.app"), Platform::i_o_s);
}

// A DOCTYPE is optional: the same reader has to accept a list that goes straight from the XML
// header to the plist element.
TEST(InfoPlist, PlainXmlWithoutADoctype) {
  testkit::TempDir t;
  write_file(t / "A.app/Contents/Info.plist",
             "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>CFBundleName</key><string>Arc</string>"
             "<key>CFBundleIdentifier</key><string>dev.arc</string></dict></plist>");
  EXPECT_EQ(json::to_compact(app_info(t / "A.app")), R"({"name":"Arc","version":null,"bundle_id":"dev.arc"})");
}

TEST(InfoPlist, DamagedOrMissingGivesNone) {
  testkit::TempDir t;
  // The array is well-formed XML with the wrong root type. A binary list ends in a trailer that
  // locates its objects, so the first 60 bytes alone cannot be read.
  const std::pair<const char*, std::string> cases[] = {
      {"damaged", "<plist><dict><key>CFBundleName</key>"},
      {"array", xml_plist("<array><string>x</string></array>")},
      {"binary cut", std::string(reinterpret_cast<const char*>(binary_plist), 60)},
      {"empty", ""},
  };
  for (const auto& [label, bytes] : cases) {
    // The label doubles as the folder name, so no case sees the files of another.
    write_file(t / label / "Info.plist", bytes);
    EXPECT_FALSE(info_plist(t / label)) << label;
    // An unreadable list gives an AppInfo with nothing set, so callers of app_info meet no
    // separate failure.
    EXPECT_EQ(app_info(t / label), AppInfo{}) << label;
  }
  // The first candidate decides alone, even when a later one would parse.
  write_file(t / "first/Contents/Info.plist", "not a plist");
  // This list is valid by itself, so the result below can come only from stopping at the broken
  // one under Contents.
  write_file(t / "first/Info.plist", xml_plist("<dict><key>CFBundleName</key><string>B</string></dict>"));
  EXPECT_FALSE(info_plist(t / "first"));
  EXPECT_FALSE(info_plist(t / "missing"));
}

TEST(Sizes, HumanSize) {
  // Whole kilobytes are cut down: 12 * 1024 + 1000 is 12.98 KB and prints as 12. The unit changes
  // exactly at 1024, 1048576 and 1073741824, and from megabytes on one decimal is shown, even for
  // 1.0.
  const std::pair<uint64_t, const char*> cases[] = {
      {0, "0 bytes"},          {512, "512 bytes"},       {1023, "1023 bytes"},      {1024, "1 KB"},
      {12 * 1024 + 1000, "12 KB"}, {1048575, "1023 KB"}, {1572864, "1.5 MB"},      {1048576, "1.0 MB"},
      {1610612736, "1.5 GB"},  {1073741824, "1.0 GB"},
  };
  for (const auto& [n, want] : cases) EXPECT_EQ(human_size(n), want) << n;
}

// ---- Digests ---------------------------------------------------------------------

// sha256sum of what the printf format writes.
std::string oracle(const std::string& printf_format, const std::vector<std::string>& args = {}) {
  // The second "sh" becomes $0, so "$@" starts with the format. An argument cannot carry a NUL
  // byte, so formats write \0 and printf makes the byte. A digit from 0 to 7 right after \0 would
  // be read as part of the escape, so no name in that position may begin with one.
  std::vector<std::string> argv = {"-c", "printf \"$@\" | sha256sum | cut -c1-64", "sh", printf_format};
  argv.insert(argv.end(), args.begin(), args.end());
  auto r = testkit::run_program("sh", argv);
  EXPECT_EQ(r.status, 0) << r.err;
  return r.out.substr(0, 64);
}

// The exit status is not examined here: when the tool fails it prints no digest, and the
// comparison in the calling test fails instead.
std::string file_digest(const fs::path& p) {
  auto r = testkit::run_program("sha256sum", {p.string()});
  return r.out.substr(0, 64);
}

TEST(Digest, FileMatchesSha256sum) {
  testkit::TempDir t;
  // 200004 bytes is no multiple of a block size such as 4096, so a reader working in blocks ends
  // on a partial one, and "tail" shows that it is hashed too.
  write_file(t / "f", std::string(200000, 'q') + "tail");
  auto d = sha256_file(t / "f");
  ASSERT_TRUE(d);
  EXPECT_EQ(*d, file_digest(t / "f"));
  EXPECT_FALSE(sha256_file(t / "missing"));
}

TEST(Digest, FolderStreams) {
  testkit::TempDir t;
  const std::string empty = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
  fs::create_directories(t / "empty");
  // An empty folder contributes no bytes, so its digest is SHA-256 of empty input.
  EXPECT_EQ(sha256_dir(t / "empty").value(), empty);

  fs::create_directories(t / "one/x");
  // A folder entry is its name, NUL, "dir", NUL, the entries inside it and a newline. With nothing
  // inside, the newline follows at once.
  EXPECT_EQ(sha256_dir(t / "one").value(), oracle("x\\0dir\\0\\n"));

  write_file(t / "ex/a.txt", "alpha\n");
  write_file(t / "ex/sub/b", "beta");
  // A file entry carries the digest of the content, not the content. Names inside a folder are
  // written from the root, hence "sub/b", and of the two final newlines the first ends the file
  // and the second ends "sub".
  EXPECT_EQ(sha256_dir(t / "ex").value(),
            oracle("a.txt\\0file\\0%s\\nsub\\0dir\\0sub/b\\0file\\0%s\\n\\n",
                   {file_digest(t / "ex/a.txt"), file_digest(t / "ex/sub/b")}));

  // Written out of order on purpose. Entries are sorted by byte value: "B" comes before "a", and
  // "a.txt" before "a0", since '.' is 0x2e and '0' is 0x30.
  for (const char* n : {"a0", "a.txt", "a", "B"}) write_file(t / "order" / n, "");
  // The target does not exist, which does no harm because a link is recorded by its target text.
  // The invalid byte \xff enters the stream as U+FFFD, the bytes \357\277\275 in the expected
  // format, and so does the \xfe in the next name.
  fs::create_symlink("../elsewhere/\xff", t / "order/link");
  write_file(t / "order" / "n\xfe", "");
  EXPECT_EQ(sha256_dir(t / "order").value(),
            oracle("B\\0file\\0%s\\na\\0file\\0%s\\na.txt\\0file\\0%s\\na0\\0file\\0%s\\n"
                   "link\\0link\\0../elsewhere/\\357\\277\\275\\nn\\357\\277\\275\\0file\\0%s\\n",
                   {empty, empty, empty, empty, empty}));
}

TEST(Digest, FolderChangesAndPlaces) {
  testkit::TempDir t;
  write_file(t / "a/f", "one");
  write_file(t / "a/d/g", "two");
  fs::create_symlink("f", t / "a/l");
  const std::string base = sha256_dir(t / "a").value();
  // Without copy_symlinks the link would be copied as the file it points to, and the two digests
  // would differ for that reason.
  fs::copy(t / "a", t / "b", fs::copy_options::recursive | fs::copy_options::copy_symlinks);
  EXPECT_EQ(sha256_dir(t / "b").value(), base);  // the place does not count
  testkit::touch_ago(t / "a/f", 5000);
  EXPECT_EQ(sha256_dir(t / "a").value(), base);  // nor do dates

  // A rename, an edit that keeps the length, an added file and a link with a new target: each
  // alters a different part of the stream, so ignoring one of them shows up by its index.
  std::vector<std::function<void()>> changes = {
      [&] { fs::rename(t / "a/f", t / "a/f2"); },
      [&] { write_file(t / "a/d/g", "twO"); },
      [&] { write_file(t / "a/new", ""); },
      [&] { fs::remove(t / "a/l"), fs::create_symlink("d", t / "a/l"); },
  };
  for (size_t i = 0; i < changes.size(); ++i) {
    // The tree is restored from the untouched copy in b before each change, so changes cannot add
    // up or hide one another.
    fs::remove_all(t / "a");
    fs::copy(t / "b", t / "a", fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    changes[i]();
    EXPECT_NE(sha256_dir(t / "a").value(), base) << i;
  }
}

TEST(Digest, FolderErrors) {
  testkit::TempDir t;
  write_file(t / "file", "x");
  // The root has to be a folder: a single file is refused with the system's own error, not hashed
  // as a tree of one.
  auto r = sha256_dir(t / "file");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "cannot read " + (t / "file").string() + ": Not a directory (os error 20)");

  write_file(t / "p/a", "x");
  ASSERT_EQ(::mkfifo((t / "p/q").c_str(), 0600), 0);
  r = sha256_dir(t / "p");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "cannot read " + (t / "p/q").string() + ": not a regular file");

  write_file(t / "locked/in/x", "x");
  // Permission bits do not stop root, so the refusal can be seen only when the block runs without
  // root's rights.
  PL_AS_UNPRIVILEGED({t.path()}, [&] {
    fs::permissions(t / "locked/in", fs::perms::none);
    auto locked = sha256_dir(t / "locked");
    // Access is restored before the assertions, since a failed ASSERT leaves the lambda at once
    // and the folder would stay closed to the cleanup of the temporary directory.
    fs::permissions(t / "locked/in", fs::perms::owner_all);
    ASSERT_FALSE(locked);
    EXPECT_EQ(locked.error().display(),
              "cannot read " + (t / "locked/in").string() + ": Permission denied (os error 13)");
  });
}

}  // namespace

namespace {

// Pads to four digits, 7 becoming "f0007", so that sorting by bytes equals sorting by number. It
// holds for 0 to 9999; with five digits the padding length would wrap around to a huge value.
std::string fmt_name(int i) {
  std::string n = std::to_string(i);
  return "f" + std::string(4 - n.size(), '0') + n;
}

// A tree with many files of many sizes (one past several read blocks), nested
// folders, links and a name that is not UTF-8; its digest is pinned, so
// reading the files in another way or order cannot change it.
void make_fixture_tree(const fs::path& root) {
  for (int i = 0; i < 240; ++i) {
    // 7 and 3 share no factor, so the 240 files spread over all 21 folder pairs; file 10 goes to
    // d3/s1.
    const fs::path dir = root / ("d" + std::to_string(i % 7)) / ("s" + std::to_string(i % 3));
    std::string body;
    // The length is i * 37 modulo 5000: file 0 is empty, file 1 has 37 bytes and file 136 has 32,
    // since 5032 wraps. The letters start at a different place for neighbouring files.
    for (int k = 0; k < i * 37 % 5000; ++k) body += static_cast<char>('a' + (i + k) % 26);
    write_file(dir / ("f" + std::to_string(i) + ".txt"), body);
  }
  std::string big;
  big.reserve(9 << 20);
  // The product wraps in 32 bits, which is defined for unsigned values, and le32 fixes the byte
  // order, so every machine builds the same file. Growing by 4 bytes, it stops at 9437200, the
  // first multiple of 4 that reaches 9 MiB + 13.
  for (uint32_t k = 0; big.size() < (9u << 20) + 13; ++k) big += le32(k * 2654435761u);
  write_file(root / "big.bin", big);
  write_file(root / "empty", "");
  write_file(root / "n\xfe", "odd name");
  // One link points to a real folder and the next to nothing. Both enter the digest as links, so
  // the files in d0/s0 are not counted twice.
  fs::create_symlink("d0/s0", root / "link-dir");
  fs::create_symlink("nowhere", root / "link-dangling");
}

TEST(Digest, FolderErrorsAmongManyFiles) {
  testkit::TempDir t;
  // The padded names keep numeric order and sort before "zz-pipe".
  for (int i = 0; i < 600; ++i) write_file(t / "many" / fmt_name(i), std::to_string(i));
  ASSERT_EQ(::mkfifo((t / "many/zz-pipe").c_str(), 0600), 0);
  // The pipe comes last in order: it is the error while every file reads.
  auto r = sha256_dir(t / "many");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "cannot read " + (t / "many/zz-pipe").string() + ": not a regular file");
  PL_AS_UNPRIVILEGED({t.path()}, [&] {
    // An unreadable file before it is met first, whichever file a worker reads first.
    for (int i : {577, 300}) fs::permissions(t / "many" / fmt_name(i), fs::perms::none);
    auto unreadable = sha256_dir(t / "many");
    ASSERT_FALSE(unreadable);
    // Unlike the message for the pipe, this one does not name the file.
    EXPECT_EQ(unreadable.error().display(), "Permission denied (os error 13)");
    for (int i : {577, 300}) fs::permissions(t / "many" / fmt_name(i), fs::perms::owner_read | fs::perms::owner_write);
  });
  // A loop of links is two links, never followed; a loop as the folder itself cannot be read.
  fs::create_directories(t / "loop");
  fs::create_symlink("b", t / "loop/a");
  fs::create_symlink("a", t / "loop/b");
  // Reading the targets "b" and "a" as text ends at once, so the loop inside a folder is no error.
  EXPECT_TRUE(sha256_dir(t / "loop"));
  r = sha256_dir(t / "loop/a");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(),
            "cannot read " + (t / "loop/a").string() + ": Too many levels of symbolic links (os error 40)");
}

TEST(Digest, FixtureTreeIsPinned) {
  testkit::TempDir t;
  make_fixture_tree(t / "tree");
  // The tree depends on no date, place or random value, so the digest can be a constant. A change
  // to make_fixture_tree or to the stream format needs a new constant, and digests computed
  // earlier would no longer match either.
  EXPECT_EQ(sha256_dir(t / "tree").value(), "e72814b70ab585fc6ed3ceb01de42ca95fc0f80a3545ccc2a20e37adc6f3a909");
}

}  // namespace
