// The in-process ZIP writer: what unzip reads back, the same bytes whatever
// the number of threads, and the inputs it refuses.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <map>
#include <random>

#include "pl/package/zip.hpp"
#include "pl/package/zip_write.hpp"
#include "testkit/job.hpp"
#include "testkit/testkit.hpp"
#include "testkit/unprivileged.hpp"

namespace {

namespace fs = std::filesystem;
namespace zip = pl::package::zip;
using testkit::write_file;

// -Z1 prints one entry name per line in the order of the archive's directory, so callers can check
// order as well as presence. A failing unzip is recorded without ending the test, and the caller
// then compares whatever was printed.
std::vector<std::string> listed(const fs::path& archive) {
  auto r = testkit::run_program("/usr/bin/unzip", {"-Z1", archive.string()});
  EXPECT_EQ(r.status, 0) << r.err;
  return testkit::lines(r.out);
}

// Bytes that deflate well and bytes that do not, `n` of each kind in turn.
std::string mixed(size_t n, unsigned seed) {
  // The same n and seed give the same bytes, since the standard fixes the sequence of mt19937;
  // tests rely on this to restore a file exactly. The result can be longer than n, because text is
  // added in whole lines: mixed(13, 1) is one line of 18 bytes. mixed(0, s) is empty.
  std::mt19937 gen(seed);
  std::string out;
  while (out.size() < n) {
    for (int i = 0; i < 3000 && out.size() < n; ++i) out += "line " + std::to_string(i % 97) + " of the log\n";
    for (int i = 0; i < 40000 && out.size() < n; ++i) out.push_back(static_cast<char>(gen()));
  }
  return out;
}

// With AT_SYMLINK_NOFOLLOW a link would get the time itself, not its target. A failed ASSERT
// leaves this helper only, so the calling test runs on.
void set_mtime(const fs::path& p, time_t t) {
  const struct timespec times[2] = {{t, 0}, {t, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << p;
}

// An app-like tree: folders, an executable, a link, an empty file, a large file.
void write_app(const fs::path& app) {
  write_file(app / "Contents/Info.plist", "<plist/>");
  write_file(app / "Contents/MacOS/Notes", "#!/bin/sh\necho notes\n");
  fs::permissions(app / "Contents/MacOS/Notes", fs::perms(0755));
  write_file(app / "Contents/Resources/empty", "");
  write_file(app / "Contents/Resources/big.bin", mixed(700'000, 7));
  fs::create_directories(app / "Contents/Frameworks/Lib.framework/Versions/A");
  write_file(app / "Contents/Frameworks/Lib.framework/Versions/A/Lib", "lib");
  // Both links hold relative text, and the second leads nowhere, so an archiver that followed
  // links could neither keep the first as a link nor read the second.
  fs::create_symlink("Versions/A/Lib", app / "Contents/Frameworks/Lib.framework/Lib");
  fs::create_symlink("../nowhere", app / "Contents/dangling");
  // The odd second is deliberate in effect: the basic ZIP time field counts in steps of two
  // seconds, so 1'600'000'001 comes back exactly only if the archive also carries a finer time.
  set_mtime(app / "Contents/Info.plist", 1'600'000'001);
}

// Listing and writing are separate steps, and a listing error is passed on before the output is
// touched. Tests that change the tree between the two steps call them directly instead.
pl::Status write(const fs::path& source, zip::Top top, const fs::path& out, unsigned workers) {
  auto listing = zip::list_for_zip(source, top);
  if (!listing) return std::unexpected(listing.error());
  return zip::write_zip(*listing, out, workers);
}

TEST(ZipWrite, UnzipGetsTheTreeBackWithLinksModesAndTimes) {
  testkit::TempDir t;
  const fs::path app = t / "src/Notes.app";
  write_app(app);
  ASSERT_TRUE(write(app, zip::Top::folder, t / "a.zip", 3));

  const auto names = listed(t / "a.zip");
  ASSERT_FALSE(names.empty());
  EXPECT_EQ(names.front(), "Notes.app/");
  // __MACOSX is where ditto puts sequestered resource data; this writer adds no such entries.
  EXPECT_EQ(std::ranges::count_if(names, [](const std::string& n) { return n.starts_with("__MACOSX"); }), 0);
  // 8 folders counting Notes.app itself, 5 files and 2 links.
  EXPECT_EQ(names.size(), 15u);

  // -t decompresses the entries and checks their CRCs without writing files, which separates a
  // damaged archive from a problem in extracting it.
  auto test = testkit::run_program("/usr/bin/unzip", {"-tq", (t / "a.zip").string()});
  EXPECT_EQ(test.status, 0) << test.out << test.err;
  auto r = testkit::run_program("/usr/bin/unzip", {"-q", (t / "a.zip").string(), "-d", (t / "out").string()});
  ASSERT_EQ(r.status, 0) << r.err;
  const fs::path back = t / "out/Notes.app";
  for (const char* f : {"Contents/Info.plist", "Contents/MacOS/Notes", "Contents/Resources/empty",
                        "Contents/Resources/big.bin", "Contents/Frameworks/Lib.framework/Versions/A/Lib"})
    EXPECT_EQ(testkit::read_file(back / f), testkit::read_file(app / f)) << f;
  EXPECT_TRUE(fs::is_symlink(back / "Contents/Frameworks/Lib.framework/Lib"));
  EXPECT_EQ(fs::read_symlink(back / "Contents/Frameworks/Lib.framework/Lib"), "Versions/A/Lib");
  // read_symlink reads the link's own text, so it works although the target does not exist.
  EXPECT_EQ(fs::read_symlink(back / "Contents/dangling"), "../nowhere");
  struct stat st {};
  ASSERT_EQ(::stat((back / "Contents/MacOS/Notes").c_str(), &st), 0);
  // The mask removes the file type bits and leaves the permissions.
  EXPECT_EQ(st.st_mode & 07777, 0755u);
  ASSERT_EQ(::stat((back / "Contents/Info.plist").c_str(), &st), 0);
  EXPECT_EQ(st.st_mtim.tv_sec, 1'600'000'001);
}

TEST(ZipWrite, TheSameTreeGivesTheSameBytesWhateverTheThreads) {
  testkit::TempDir t;
  const fs::path app = t / "Notes.app";
  write_app(app);
  // Several pieces of one file, and many small files after it.
  write_file(app / "Contents/Resources/huge.bin", mixed(1'900'000, 11));
  // Sizes climb in steps of 13 from an empty f0, rounded up to whole lines by mixed: f1 asks for
  // 13 bytes and gets 18.
  for (int i = 0; i < 300; ++i) write_file(app / "Contents/Resources/many" / ("f" + std::to_string(i)), mixed(i * 13, i));
  std::string first;
  // The second 1 repeats a run with an equal thread count, which catches differences that come
  // from the run and not from the threads.
  for (unsigned workers : {1u, 2u, 8u, 1u}) {
    // first is still empty in the first round, so that archive is w1-0.zip. The last round has the
    // same thread count but a non-zero size in its name, and so does not overwrite it.
    const fs::path out = t / ("w" + std::to_string(workers) + "-" + std::to_string(first.size()) + ".zip");
    ASSERT_TRUE(write(app, zip::Top::folder, out, workers));
    const std::string bytes = testkit::read_file(out);
    if (first.empty()) first = bytes;
    // Compared inside EXPECT_TRUE so that a mismatch does not print both archives, which hold
    // megabytes of binary data.
    EXPECT_TRUE(bytes == first) << workers << " threads";
  }
  auto test = testkit::run_program("/usr/bin/unzip", {"-tq", (t / "w1-0.zip").string()});
  EXPECT_EQ(test.status, 0) << test.out << test.err;
}

TEST(ZipWrite, ContentsAtTheTopAndAFileAsItself) {
  testkit::TempDir t;
  write_file(t / "ext/manifest.json", "{}");
  write_file(t / "ext/icons/16.png", "png");
  write_file(t / "tool", "#!/bin/sh\n");
  fs::create_symlink("tool", t / "tool-link");
  struct Case {
    fs::path source;
    zip::Top top;
    std::vector<std::string> names;
  } cases[] = {
      {t / "ext", zip::Top::contents, {"icons/", "icons/16.png", "manifest.json"}},
      {t / "ext/", zip::Top::folder, {"ext/", "ext/icons/", "ext/icons/16.png", "ext/manifest.json"}},
      {t / "tool", zip::Top::folder, {"tool"}},
      // A link to a file is the file under the link's name.
      {t / "tool-link", zip::Top::folder, {"tool-link"}},
  };
  int i = 0;
  for (const auto& c : cases) {
    // The number is the position of the case, so c3.zip below is the archive made from tool-link.
    const fs::path out = t / ("c" + std::to_string(i++) + ".zip");
    ASSERT_TRUE(write(c.source, c.top, out, 2)) << c.source;
    EXPECT_EQ(listed(out), c.names) << c.source;
  }
  // -p prints the data of the entry. Had the link been stored as a link, its data would be the
  // target text "tool" and not the script.
  auto r = testkit::run_program("/usr/bin/unzip", {"-p", (t / "c3.zip").string(), "tool-link"});
  EXPECT_EQ(r.out, "#!/bin/sh\n");
}

TEST(ZipWrite, RefusesSourcesItCannotArchiveNamingThem) {
  testkit::TempDir t;
  write_file(t / "app/file", "x");
  // A link to a folder is refused, whereas a link to a file is archived as that file. The refusals
  // in this test come from the listing, before an output path is even given.
  fs::create_directory_symlink(t / "app", t / "app-link");
  ::mkfifo((t / "pipe").c_str(), 0600);
  struct Case {
    fs::path source;
    zip::Top top;
    std::string error;
  } cases[] = {
      {t / "app-link", zip::Top::folder, (t / "app-link").string() + " is a symbolic link: give the folder itself to archive"},
      {t / "app/file", zip::Top::contents, (t / "app/file").string() + " is not a folder"},
      {t / "pipe", zip::Top::folder, (t / "pipe").string() + " is not a folder"},
      {t / "none", zip::Top::folder, "not found: " + (t / "none").string()},
  };
  for (const auto& c : cases) {
    auto listing = zip::list_for_zip(c.source, c.top);
    ASSERT_FALSE(listing) << c.source;
    EXPECT_EQ(listing.error().display(), c.error);
  }
}

TEST(ZipWrite, AFileThatChangesOrCannotBeReadEndsTheArchive) {
  testkit::TempDir t;
  write_file(t / "app/a", std::string(5000, 'a'));
  write_file(t / "app/b", mixed(600'000, 3));
  write_file(t / "app/c", "c");
  struct Case {
    std::string name;
    std::function<void()> change;
    std::string error;
  } cases[] = {
      {"shrunk", [&] { fs::resize_file(t / "app/b", 1000); }, (t / "app/b").string() + " changed while it was being archived"},
      {"grew", [&] { write_file(t / "app/a", std::string(5001, 'a')); }, (t / "app/a").string() + " changed while it was being archived"},
      {"gone", [&] { fs::remove(t / "app/c"); }, (t / "app/c").string() + " changed while it was being archived"},
      {"replaced", [&] {
         // The new file has the same name, size and content, so none of these can give the swap
         // away. Renaming the old one keeps it in existence, so its inode number cannot be handed
         // to the new file.
         fs::rename(t / "app/c", t / "c-old");
         write_file(t / "app/c", "c");
       }, (t / "app/c").string() + " changed while it was being archived"},
  };
  for (const auto& c : cases) {
    // The previous case has shrunk, grown or removed one of these, so the tree is restored before
    // the next listing.
    write_file(t / "app/a", std::string(5000, 'a'));
    write_file(t / "app/b", mixed(600'000, 3));
    write_file(t / "app/c", "c");
    auto listing = zip::list_for_zip(t / "app", zip::Top::folder);
    ASSERT_TRUE(listing);
    // Must come between the listing and the writing: the writer is expected to notice that a file
    // no longer matches what was listed. A removed file is reported as changed too, not as
    // missing.
    c.change();
    const fs::path out = t / (c.name + ".zip");
    auto written = zip::write_zip(*listing, out, 4);
    ASSERT_FALSE(written) << c.name;
    EXPECT_EQ(written.error().display(), c.error) << c.name;
  }
}

TEST(ZipWrite, AFileThatCannotBeReadIsNamed) {
  testkit::TempDir t;
  write_file(t / "app/a", "a");
  write_file(t / "app/c", "c");
  PL_AS_UNPRIVILEGED({t.path()}, [&] {
    // Listing needs access to the folder but not to the file's content, so it still succeeds. The
    // error appears when the writer opens the file, and it gives the system's reason instead of
    // saying the file changed.
    fs::permissions(t / "app/c", fs::perms::none);
    auto listing = zip::list_for_zip(t / "app", zip::Top::folder);
    ASSERT_TRUE(listing);
    auto written = zip::write_zip(*listing, t / "unreadable.zip", 2);
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().display(), "cannot read " + (t / "app/c").string() + ": Permission denied (os error 13)");
  });
}

// The general-purpose flags of each local header, by name, read from the archive itself.
std::map<std::string, uint16_t> name_flags(const std::string& zip) {
  std::map<std::string, uint16_t> out;
  // ZIP numbers are little-endian: bytes 50 4B read as 0x4B50. The uint8_t casts matter where char
  // is signed, since a byte such as E9 would otherwise turn negative and spoil the upper bits.
  auto u16 = [&](size_t at) { return static_cast<uint16_t>(uint8_t(zip[at]) | (uint8_t(zip[at + 1]) << 8)); };
  auto u32 = [&](size_t at) { return uint32_t(u16(at)) | (uint32_t(u16(at + 2)) << 16); };
  // Walks from one local header to the next and stops at the first other signature, normally the
  // central directory. The 30 bytes checked are the fixed part of a header, so the reads at 6, 18,
  // 26 and 28 stay inside the archive.
  for (size_t at = 0; at + 30 <= zip.size() && u32(at) == 0x04034b50;) {
    const size_t name_len = u16(at + 26), extra = u16(at + 28);
    out[zip.substr(at + 30, name_len)] = u16(at + 6);
    // Skips the fixed part, name, extra field and data. This needs the compressed size at offset
    // 18 to be filled in; an archive that put it after the data would lead the walk astray. For
    // "plain" the step is 30 + 5 + extra + compressed size.
    at += 30 + name_len + extra + u32(at + 18);
  }
  return out;
}

TEST(ZipWrite, NamesAreKeptByteForByte) {
  testkit::TempDir t;
  // E9 alone is not valid UTF-8, while C3 A9 in the next name is. The file system has to accept
  // names of arbitrary bytes for this test to work.
  const std::string latin1 = "caf\xe9";
  write_file(t / "app" / latin1, "x");
  write_file(t / "app/caf\xc3\xa9", "y");
  write_file(t / "app/plain", "z");
  ASSERT_TRUE(write(t / "app", zip::Top::contents, t / "n.zip", 2));
  const auto flags = name_flags(testkit::read_file(t / "n.zip"));
  // Checked first because at() throws for a name that was altered on the way. Bit 11, value 2048,
  // declares a name as UTF-8; plain ASCII reads the same without it.
  ASSERT_EQ(flags.size(), 3u);
  EXPECT_EQ(flags.at(latin1), 0);                 // not UTF-8: the flag stays off
  EXPECT_EQ(flags.at("caf\xc3\xa9"), 1 << 11);    // UTF-8
  EXPECT_EQ(flags.at("plain"), 0);
}

TEST(ZipWrite, MakeZipRefusesADestinationInsideTheSourceAndLeavesNothing) {
  testkit::TempDir t;
  write_file(t / "app/file", "x");
  testkit::TestJob job;
  // The refusal has to come before the parent folder is made, or app/out would be left behind in
  // the source.
  auto r = zip::make_zip(t / "app", t / "app/out/app.zip", zip::Top::folder, job.ctx());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "cannot archive " + (t / "app").string() + " into " + (t / "app/out/app.zip").string() +
                                     ": the archive would be inside what it archives");
  EXPECT_FALSE(fs::exists(t / "app/out"));

  // A failed archive leaves neither a partial file nor the archive.
  fs::create_directories(t / "pk");
  auto missing = zip::make_zip(t / "gone", t / "pk/x.zip", zip::Top::folder, job.ctx());
  EXPECT_FALSE(missing);
  // The folder was created empty, so this covers a temporary file under whatever name as well as
  // x.zip.
  EXPECT_TRUE(fs::is_empty(t / "pk"));

  auto made = zip::make_zip(t / "app", t / "pk/app.zip", zip::Top::folder, job.ctx());
  ASSERT_TRUE(made) << made.error().display();
  EXPECT_EQ(listed(t / "pk/app.zip"), (std::vector<std::string>{"app/", "app/file"}));
  EXPECT_EQ(fs::directory_iterator(t / "pk")->path(), t / "pk/app.zip");
  // The folder itself counts as an item: app/ and app/file make 2. The text is searched for, not
  // compared whole, because the same job also served the two calls above.
  EXPECT_NE(job.log_text().find("Compressing " + (t / "app").string() + " (2 items) into "), std::string::npos)
      << job.log_text();
}

}  // namespace
