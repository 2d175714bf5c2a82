// The artifact verbs of pl-probe, as an outsider runs them.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "probe_fixture.hpp"
#include "testkit/testkit.hpp"

namespace {

namespace fs = std::filesystem;
using probe_fixture::out_of;
using testkit::run_probe;
using testkit::write_file;

// Takes the digest from the coreutils tool, which prints 64 hex digits before the file name, so
// the probe is compared with an independent implementation.
std::string sha256sum(const fs::path& p) { return testkit::run_program("sha256sum", {p.string()}).out.substr(0, 64); }

TEST(ArtifactProbe, Identify) {
  testkit::TempDir t;
  write_file(t / "app-1.2-linux-x64.tar.gz", "abc");
  write_file(t / "source.tar.gz", "");
  write_file(t / "tool.app", "\xcf\xfa\xed\xfe");
  write_file(t / "src/My.app/Contents/Info.plist", "<plist/>");
  // zip runs inside src and gets a relative name, so the entries begin with "My.app/" and the
  // archive lands one folder up, outside the tree being packed.
  auto z = testkit::run_program("zip", {"-qr", "../bundle.zip", "My.app"}, {}, std::nullopt, t / "src");
  ASSERT_EQ(z.status, 0) << z.err;

  // The whole line is compared: three bytes of "abc" give size 3, and sha256 stays null because
  // identifying a file does not hash it.
  EXPECT_EQ(out_of({"artifact", "identify", t.str() + "/app-1.2-linux-x64.tar.gz"}),
            R"({"path":")" + t.str() + R"(/app-1.2-linux-x64.tar.gz","kind":"tarball","platform":"cli","size":3,"sha256":null})" "\n");
  EXPECT_NE(out_of({"artifact", "identify", t.str() + "/source.tar.gz"}).find(R"("kind":"tarball","platform":"package")"),
            std::string::npos);
  // This is a plain file, not a folder, so the .app ending does not make it an app; its four bytes
  // are the magic number of a 64-bit Mach-O program.
  EXPECT_NE(out_of({"artifact", "identify", t.str() + "/tool.app"}).find(R"("kind":"binary","platform":"cli","size":4)"),
            std::string::npos);
  // The name bundle.zip holds no hint of a platform, so mac_o_s has to come from the My.app
  // entries inside.
  EXPECT_NE(out_of({"artifact", "identify", t.str() + "/bundle.zip"}).find(R"("kind":"zip","platform":"mac_o_s")"),
            std::string::npos);
  EXPECT_EQ(out_of({"artifact", "zip-contents", t.str() + "/bundle.zip"}), "mac_o_s\n");
  EXPECT_EQ(out_of({"artifact", "zip-contents", t.str() + "/source.tar.gz"}), "unknown\n");
  EXPECT_EQ(out_of({"artifact", "identify", t.str() + "/missing"}), "none\n");
}

TEST(ArtifactProbe, OsArchAndSizes) {
  // No such files are created: the answer comes from the name alone. Two systems or two
  // architectures in one name cancel out to null.
  const std::pair<const char*, const char*> names[] = {
      {"App-1.0-windows-x86_64.zip", R"({"os":"windows","arch":"x64"})"},
      {"app_linux_aarch64.deb", R"({"os":"linux","arch":"arm64"})"},
      {"app-mac-windows.zip", R"({"os":null,"arch":null})"},
      {"app-arm64-x64.zip", R"({"os":null,"arch":null})"},
  };
  for (const auto& [name, want] : names) EXPECT_EQ(out_of({"artifact", "os-arch", name}), std::string(want) + "\n");
  // Kilobytes are cut, not rounded: 1048575 / 1024 is 1023.99 and prints as 1023. From a megabyte
  // on there is one decimal, as 1572864 / 1048576 = 1.5.
  const std::pair<const char*, const char*> sizes[] = {
      {"1023", "1023 bytes"}, {"1024", "1 KB"}, {"1048575", "1023 KB"}, {"1572864", "1.5 MB"}};
  for (const auto& [n, want] : sizes) EXPECT_EQ(out_of({"artifact", "human-size", n}), std::string(want) + "\n");
  EXPECT_EQ(run_probe({"artifact", "human-size", "12x"}).status, 1);
}

TEST(ArtifactProbe, AppInfo) {
  testkit::TempDir t;
  write_file(t / "A.app/Contents/Info.plist",
              "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>CFBundleName</key><string>Arc</string>"
              "<key>CFBundleIdentifier</key><string>dev.arc</string></dict></plist>");
  EXPECT_EQ(out_of({"artifact", "app-info", t.str() + "/A.app"}),
            R"({"name":"Arc","version":null,"bundle_id":"dev.arc"})" "\n");
}

TEST(ArtifactProbe, Digests) {
  testkit::TempDir t;
  write_file(t / "f", "some bytes\n");
  EXPECT_EQ(out_of({"artifact", "sha256", t.str() + "/f"}), sha256sum(t / "f") + "\n");

  fs::create_directories(t / "empty");
  EXPECT_EQ(out_of({"artifact", "sha256-dir", t.str() + "/empty"}),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855\n");

  write_file(t / "d/a.txt", "A");
  write_file(t / "d/sub/b", "B");
  // The doubled backslashes leave \0 for printf to turn into NUL. The second "sh" fills $0, so the
  // two digests arrive as $1 and $2. The last newline closes the folder "sub".
  auto want = testkit::run_program(
      "sh", {"-c", "printf 'a.txt\\0file\\0%s\\nsub\\0dir\\0sub/b\\0file\\0%s\\n\\n' \"$1\" \"$2\" | sha256sum", "sh",
             sha256sum(t / "d/a.txt"), sha256sum(t / "d/sub/b")});
  EXPECT_EQ(out_of({"artifact", "sha256-dir", t.str() + "/d"}), want.out.substr(0, 64) + "\n");

  // One pipe fails the whole digest: nothing goes to standard output, so a caller cannot take a
  // partial result for a digest.
  ASSERT_EQ(::mkfifo((t / "d/p").c_str(), 0600), 0);
  auto r = run_probe({"artifact", "sha256-dir", t.str() + "/d"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "cannot read " + t.str() + "/d/p: not a regular file\n");
}

}  // namespace
