// The in-process tar.gz writer, read back by GNU tar and gzip: modes, links,
// long names, fixed owners and times, and the same bytes however and whenever
// it is packed.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <random>

#include "pl/package/program_system.hpp"
#include "pl/package/zip.hpp"
#include "pl/package/zip_write.hpp"
#include "testkit/job.hpp"
#include "testkit/testkit.hpp"

namespace {

namespace fs = std::filesystem;
namespace zip = pl::package::zip;
using testkit::write_file;

// tar prints times in the local zone, so the expected 1980-01-01 00:00 holds only with UTC; the C
// locale keeps its output the same on every machine.
const testkit::Env kUtc = {{"TZ", "UTC"}, {"LC_ALL", "C"}};

// `tar -tv` lines with each run of spaces as one: its column widths vary.
std::vector<std::string> squeezed(const std::string& out) {
  std::vector<std::string> lines;
  for (const auto& line : testkit::lines(out)) {
    std::string s;
    for (char c : line)
      if (c != ' ' || s.empty() || s.back() != ' ') s += c;
    lines.push_back(s);
  }
  return lines;
}

// Bytes that look random but are the same on every run, since the standard fixes what mt19937
// gives for a seed. Repeated text mixed with single random bytes gives the compressor something to
// shorten without making it trivial.
std::string noise(size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::string out;
  while (out.size() < n) out += (gen() % 3 == 0) ? std::string(1, static_cast<char>(gen())) : "tool output\n";
  // The last piece added may overshoot by up to 11 bytes, as the text is 12 long, so the result is
  // cut to exactly `n`.
  return out.substr(0, n);
}

// 121 characters, too long for ustar's name field of 100, but it can be split at a slash into the
// prefix of 155.
const std::string kLongDir = std::string(60, 'd') + "/" + std::string(60, 'e');  // fits ustar's prefix
// A single component of 130 characters has no slash inside it to split at.
const std::string kLongName = std::string(130, 'n');                            // fits nowhere: pax
// 123 characters, over the 100 that ustar allows for a link's target.
const std::string kLongTarget = "../" + std::string(120, 't');

// A command-line tool's folder: the program, a script, a large file of
// several pieces, an empty file, links, and names ustar cannot hold.
void write_tool(const fs::path& dir) {
  // The literal is split because E is a hex digit and would otherwise be read as part of the
  // escape. Four bytes and 5000 of noise give the 5004 in the listing below.
  write_file(dir / "bin/tool", "\x7f" "ELF" + noise(5000, 1));
  fs::permissions(dir / "bin/tool", fs::perms(0755));
  write_file(dir / "README.md", "# tool\n");
  // An unusual mode, so the listing shows that modes come from the files and not from a default.
  fs::permissions(dir / "README.md", fs::perms(0640));
  write_file(dir / "share/big.bin", noise(700'000, 2));
  write_file(dir / "share/empty", "");
  write_file(dir / kLongDir / "deep.txt", "deep\n");
  write_file(dir / kLongName, "long\n");
  fs::create_symlink("bin/tool", dir / "run");
  // The target does not exist: a link has to be stored as a link, without opening what it points
  // to.
  fs::create_symlink(kLongTarget, dir / "far");
}

// Lists the folder and packs it with the given number of threads. `Top::folder` keeps the folder's
// own name as the first part of each entry, which is why the listings start with "tool/". An error
// from the listing is passed on and nothing is packed.
pl::Status write(const fs::path& source, const fs::path& out, unsigned workers) {
  auto listing = zip::list_for_zip(source, zip::Top::folder);
  if (!listing) return std::unexpected(listing.error());
  return zip::write_tar_gz(*listing, out, workers);
}

TEST(TarGz, TarReadsTheTreeBackWithModesLinksAndFixedOwners) {
  testkit::TempDir t;
  write_tool(t / "src/tool");
  ASSERT_TRUE(write(t / "src/tool", t / "a.tar.gz", 3));

  EXPECT_EQ(testkit::run_program("/usr/bin/gzip", {"-t", (t / "a.tar.gz").string()}).status, 0);
  auto listing = testkit::run_program("/usr/bin/tar", {"-tvzf", (t / "a.tar.gz").string()}, kUtc);
  ASSERT_EQ(listing.status, 0) << listing.err;
  // tar can succeed and still warn about an odd header, so its error output must be empty too.
  EXPECT_EQ(listing.err, "");
  const auto lines = squeezed(listing.out);
  // The folder itself, five entries in its top and bin/tool make seven; the long folders with
  // deep.txt add three, and share with its two files three more. Extra headers for long names are
  // not entries and must not show.
  ASSERT_EQ(lines.size(), 13u) << listing.out;
  // The folder first, then its entries sorted by name, each with owner 0/0 and the one time.
  const std::vector<std::string> want = {
      "drwxr-xr-x 0/0 0 1980-01-01 00:00 tool/",
      "-rw-r----- 0/0 7 1980-01-01 00:00 tool/README.md",
      "drwxr-xr-x 0/0 0 1980-01-01 00:00 tool/bin/",
      "-rwxr-xr-x 0/0 5004 1980-01-01 00:00 tool/bin/tool",
  };
  for (size_t i = 0; i < want.size(); ++i) EXPECT_EQ(lines[i], want[i]) << listing.out;
  EXPECT_NE(listing.out.find("tool/run -> bin/tool\n"), std::string::npos) << listing.out;
  EXPECT_NE(listing.out.find("tool/far -> " + kLongTarget + "\n"), std::string::npos) << listing.out;
  EXPECT_NE(listing.out.find(" tool/" + kLongDir + "/deep.txt\n"), std::string::npos) << listing.out;
  EXPECT_NE(listing.out.find(" tool/" + kLongName + "\n"), std::string::npos) << listing.out;

  fs::create_directories(t / "out");
  auto r = testkit::run_program("/usr/bin/tar", {"-xzf", (t / "a.tar.gz").string(), "-C", (t / "out").string()});
  ASSERT_EQ(r.status, 0) << r.err;
  for (const std::string& f : std::vector<std::string>{"bin/tool", "README.md", "share/big.bin", "share/empty",
                                                        kLongDir + "/deep.txt", kLongName})
    EXPECT_EQ(testkit::read_file(t / "out/tool" / f), testkit::read_file(t / "src/tool" / f)) << f;
  EXPECT_EQ(fs::read_symlink(t / "out/tool/far"), kLongTarget);
  struct stat st {};
  ASSERT_EQ(::stat((t / "out/tool/bin/tool").c_str(), &st), 0);
  // The mask keeps the setuid, setgid and sticky bits in view, so none of them may have been
  // added.
  EXPECT_EQ(st.st_mode & 07777, 0755u);
}

TEST(TarGz, TheSameFilesGiveTheSameBytesWhateverTheThreadsAndTimes) {
  testkit::TempDir t;
  write_tool(t / "tool");
  // A second large file, bigger than big.bin, gives several threads more work to finish out of
  // order.
  write_file(t / "tool/share/huge.bin", noise(1'300'000, 3));
  std::string first;
  // The first round sets the reference with one thread; the next two compare against it with other
  // thread counts and, after the loop below, other file times.
  for (unsigned workers : {1u, 4u, 2u}) {
    const fs::path out = t / ("w" + std::to_string(workers) + ".tar.gz");
    ASSERT_TRUE(write(t / "tool", out, workers));
    const std::string bytes = testkit::read_file(out);
    if (first.empty()) first = bytes;
    // Compares inside EXPECT_TRUE so that a failure prints the thread count and not the whole
    // binary archive.
    EXPECT_TRUE(bytes == first) << workers << " threads";
    // A later build touches every file; the archive does not change.
    const struct timespec now[2] = {{1'700'000'000, 0}, {1'700'000'000, 0}};
    // Links are touched themselves rather than followed; the target of `far` does not exist, so
    // following it would fail.
    for (const auto& e : fs::recursive_directory_iterator(t / "tool"))
      ::utimensat(AT_FDCWD, e.path().c_str(), now, AT_SYMLINK_NOFOLLOW);
  }
}

TEST(TarGz, APackageStepArchivesAProgramAsItself) {
  testkit::TempDir t;
  write_file(t / "target/release/tool", "\x7f" "ELF binary");
  fs::permissions(t / "target/release/tool", fs::perms(0755));
  testkit::TestJob job;
  // The source is a single file, so the archive has one entry named "tool" with no folder before
  // it. The dist folder does not exist yet and has to be made by the call.
  ASSERT_TRUE(zip::make_tar_gz(t / "target/release/tool", t / "dist/Tool 0.1.0.tar.gz", job.ctx()));
  auto listing = testkit::run_program("/usr/bin/tar", {"-tvzf", (t / "dist/Tool 0.1.0.tar.gz").string()}, kUtc);
  // The size of 11 is the first byte plus the ten characters of "ELF binary".
  EXPECT_EQ(squeezed(listing.out), std::vector<std::string>{"-rwxr-xr-x 0/0 11 1980-01-01 00:00 tool"}) << listing.err;
  EXPECT_NE(job.log_text().find("Packing " + (t / "target/release/tool").string() + " (1 item) into "),
            std::string::npos);
  // Nothing is left beside the archive but the archive.
  EXPECT_EQ(std::distance(fs::directory_iterator(t / "dist"), fs::directory_iterator()), 1);

  // Refused before anything is written: the archive inside the folder it packs, a missing source.
  auto inside = zip::make_tar_gz(t / "target", t / "target/out.tar.gz", job.ctx());
  ASSERT_FALSE(inside);
  EXPECT_EQ(inside.error().display(), "cannot archive " + (t / "target").string() + " into " +
                                          (t / "target/out.tar.gz").string() +
                                          ": the archive would be inside what it archives");
  EXPECT_FALSE(fs::exists(t / "target/out.tar.gz"));
  auto missing = zip::make_tar_gz(t / "gone", t / "gone.tar.gz", job.ctx());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().display(), "not found: " + (t / "gone").string());
}

TEST(ProgramSystem, ReadsTheProgramInsideEitherArchive) {
  using Os = pl::detect::artifact::Os;
  testkit::TempDir t;
  const std::string elf("\x7f" "ELF\x02\x01\x01\0" + std::string(56, '\0'));
  const std::string macho("\xcf\xfa\xed\xfe\x07\0\0\x01" + std::string(56, '\0'));
  struct Case {
    std::string name;
    std::vector<std::pair<std::string, std::string>> files;  // name, bytes; a name ending in "*" is executable
    // Empty when no program should be recognised in the archive.
    std::optional<Os> os;
  };
  // The mac case has an executable script that sorts before the real program, so the search must
  // go on past it. The last case has an executable file of plain noise, which must not be taken
  // for a program.
  const Case cases[] = {
      {"linux", {{"README", elf}, {"bin/tool*", elf}}, Os::linux},
      {"mac", {{"a-script*", "#!/bin/sh\n"}, {"b-tool*", macho}}, Os::mac_o_s},
      {"windows", {{"tool.exe*", "MZ" + std::string(60, 'x')}}, Os::windows},
      {"none", {{"data.bin*", noise(4000, 5)}, {"notes.txt", "text"}}, std::nullopt},
  };
  for (const auto& c : cases) {
    for (const auto& [name, bytes] : c.files) {
      const bool exec = name.ends_with('*');
      // The star is only a mark and is cut from the name: "bin/tool*" becomes bin/tool with mode
      // 0755, "README" stays with 0644.
      const fs::path file = t / c.name / name.substr(0, name.size() - (exec ? 1 : 0));
      write_file(file, bytes);
      fs::permissions(file, fs::perms(exec ? 0755 : 0644));
    }
    ASSERT_TRUE(write(t / c.name, t / (c.name + ".tar.gz"), 2));
    EXPECT_EQ(pl::package::program_system(t / (c.name + ".tar.gz")), c.os) << c.name << ".tar.gz";
    auto listing = zip::list_for_zip(t / c.name, zip::Top::folder);
    // The listing is tested first, because it may be used only if it succeeded.
    ASSERT_TRUE(listing && zip::write_zip(*listing, t / (c.name + ".zip"), 2));
    EXPECT_EQ(pl::package::program_system(t / (c.name + ".zip")), c.os) << c.name << ".zip";
  }
  // A ZIP of another writer, stored; and files that are no archive.
  auto z = testkit::run_program("/usr/bin/zip", {"-q", "-0", "-X", (t / "plain.zip").string(), "b-tool"}, {},
                                std::nullopt, t / "mac");
  ASSERT_EQ(z.status, 0) << z.err;
  EXPECT_EQ(pl::package::program_system(t / "plain.zip"), Os::mac_o_s);
  // This file is a bare program, not an archive, and so gives no system even though the archive
  // holding it did.
  EXPECT_EQ(pl::package::program_system(t / "linux/bin/tool"), std::nullopt);
  // A missing file also gives an empty answer rather than an error.
  EXPECT_EQ(pl::package::program_system(t / "gone.tar.gz"), std::nullopt);
}

}  // namespace
