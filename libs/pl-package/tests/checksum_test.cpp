// SHA256SUMS: merged, sorted, never lost; sha256sum reads what is written.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "pl/package/checksum.hpp"
#include "testkit/testkit.hpp"

namespace {

namespace fs = std::filesystem;
namespace checksum = pl::package::checksum;
using pl::model::Artifact;
using testkit::read_file;
using testkit::write_file;

// sha256 of "a", "b" and "c".
const std::string kA = "ca978112ca1bbdcafac231b39a23dc4da786eff8147c4e72b9807785afee48bb";
const std::string kB = "3e23e8160039594a33894f6564e1b1348bbd7a0088d42c4acb73eeaed59c009d";
const std::string kC = "2e7d2c03a9507ae265ecf5b5356885a53393a2029d241394997265a1a25aefc6";

// Without a digest the file itself must be read; a given digest stands in for reading it. The size
// of 1 is just a filler.
Artifact made(const fs::path& path, std::optional<std::string> sha256 = std::nullopt) {
  return Artifact{path, "zip", pl::model::Platform::package, 1, std::move(sha256)};
}

TEST(Sha256File, DigestsAFileAndNamesWhatItCannotRead) {
  testkit::TempDir t;
  write_file(t / "a", "a");
  EXPECT_EQ(checksum::sha256_file(t / "a").value_or(""), kA);
  // A pipe without a writer would block a plain open for reading, so this case must fail instead
  // of hanging.
  ASSERT_EQ(::mkfifo((t / "pipe").c_str(), 0644), 0);
  for (const fs::path& p : {t.path(), t / "missing", t / "pipe"}) {
    auto d = checksum::sha256_file(p);
    ASSERT_FALSE(d) << p;
    EXPECT_TRUE(d.error().display().starts_with("cannot read " + p.string() + ": ")) << d.error().display();
  }
}

TEST(WriteChecksums, MergesItsOwnLinesIntoTheFolderFileInByteOrder) {
  testkit::TempDir t;
  write_file(t / "B.zip", "b");
  write_file(t / "a.dmg", "a");
  write_file(t / "c.pkg", "c");
  write_file(t / ".SHA256SUMS.lock", "");
  // The old file mixes lines to keep and to drop: an outdated digest for a.dmg, a good line with a
  // CRLF ending, an empty line, a line in the "*" binary form, a name with two spaces inside and a
  // line without a digest.
  write_file(t / "SHA256SUMS", std::string(64, '0') + "  a.dmg\r\n" + kC + "  c.pkg\r\n\n" + kB +
                                   " *binary.zip\n" + kA + "  two  spaces.txt\nno-newline");
  auto file = checksum::write_checksums({made(t / "B.zip"), made(t / "a.dmg")}, t.path());
  ASSERT_TRUE(file) << file.error().display();
  EXPECT_EQ(*file, t / "SHA256SUMS");
  // a.dmg has its new digest, c.pkg lost its carriage return, and the binary and digestless lines
  // are gone. "B" sorts before "a" because bytes are compared, not letters.
  EXPECT_EQ(read_file(*file), kB + "  B.zip\n" + kA + "  a.dmg\n" + kC + "  c.pkg\n" + kA + "  two  spaces.txt\n");
  // No lock file or temporary file is left beside it, and an earlier merge's empty lock file goes.
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(t.path())) names.push_back(e.path().filename().string());
  std::ranges::sort(names);
  EXPECT_EQ(names, (std::vector<std::string>{"B.zip", "SHA256SUMS", "a.dmg", "c.pkg"}));

  // sha256sum fails on a listed file that is missing, so the name carried over from the old list
  // needs a file with matching contents.
  write_file(t / "two  spaces.txt", "a");
  auto r = testkit::run_program("/bin/sh", {"-c", "cd '" + t.str() + "' && sha256sum -c --strict SHA256SUMS"});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
}

TEST(WriteChecksums, CarriedDigestsAreTrustedAndTheLaterOfTwoNamesWins) {
  testkit::TempDir t;
  write_file(t / "x/a.dmg", "a");
  // The same file name as in x but with other contents; the list holds bare names, so the two
  // collide and the digest of "b" must win.
  write_file(t / "y/a.dmg", "b");
  // No file is read for an artifact that carries its digest.
  auto file = checksum::write_checksums(
      {made(t / "x/a.dmg"), made(t / "y/a.dmg"), made(t / "gone/c.pkg", "ABCDEF")}, t / "out/sums.txt");
  ASSERT_TRUE(file) << file.error().display();
  EXPECT_EQ(*file, t / "out/sums.txt");
  // "ABCDEF" is no real digest and gone/c.pkg doesn't exist: the carried text is written as it
  // stands, without a check or a change of case.
  EXPECT_EQ(read_file(*file), kB + "  a.dmg\nABCDEF  c.pkg\n");
  EXPECT_FALSE(fs::exists(t / "out/.sums.txt.lock"));
}

TEST(WriteChecksums, AForeignOrDamagedFileStartsFromNothing) {
  testkit::TempDir t;
  write_file(t / "a.dmg", "a");
  const std::string ours = kA + "  a.dmg\n";
  // Not UTF-8: every line goes.
  write_file(t / "latin1/SHA256SUMS", kB + "  caf\xe9.zip\n");
  // A pipe is never waited on.
  fs::create_directories(t / "pipe");
  // Reading the old list from this pipe would wait for a writer that never comes; the pipe must be
  // replaced by a regular file.
  ASSERT_EQ(::mkfifo((t / "pipe/SHA256SUMS").c_str(), 0644), 0);
  for (const char* dir : {"latin1", "pipe"}) {
    auto file = checksum::write_checksums({made(t / "a.dmg")}, t / dir);
    ASSERT_TRUE(file) << dir << ": " << file.error().display();
    EXPECT_EQ(read_file(*file), ours) << dir;
  }
}

TEST(WriteChecksums, NothingIsWrittenWhenAnArtifactFails) {
  testkit::TempDir t;
  write_file(t / "a.dmg", "a");
  write_file(t / "SHA256SUMS", kB + "  b.zip\n");
  // The first two paths don't end in a usable file name; the other two have one but can't be read.
  struct Case {
    Artifact bad;
    std::string error;
  } cases[] = {
      {made(t.str() + "/"), "not a file: " + t.str() + "/"},
      {made(t / ".."), "not a file: " + (t / "..").string()},
      {made(t / "missing.zip"),
       "cannot read " + (t / "missing.zip").string() + ": No such file or directory (os error 2)"},
      {made(t / "d"), "cannot read " + (t / "d").string() + ": Is a directory (os error 21)"},
  };
  fs::create_directories(t / "d");
  for (const auto& c : cases) {
    // The good artifact comes first, so a failure on the second shows that nothing is written
    // until all digests are known.
    auto file = checksum::write_checksums({made(t / "a.dmg"), c.bad}, t.path());
    ASSERT_FALSE(file) << c.error;
    EXPECT_EQ(file.error().display(), c.error);
    EXPECT_EQ(read_file(t / "SHA256SUMS"), kB + "  b.zip\n");
  }
}

}  // namespace
