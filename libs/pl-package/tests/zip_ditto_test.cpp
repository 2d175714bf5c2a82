// pl-fake's ditto (its zip action over Debian's zip, read back by unzip), the
// extension packed by a job, and checksum merges of parallel runs.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "extension_fixture.hpp"
#include "pl/json/json.hpp"
#include "pl/model/artifact.hpp"
#include "pl/package/checksum.hpp"
#include "pl/package/zip.hpp"
#include "pl/runner/run.hpp"
#include "testkit/job.hpp"
#include "testkit/scoped_env.hpp"
#include "testkit/testkit.hpp"

namespace {

namespace fs = std::filesystem;
using testkit::write_file;

using testkit::lines;

// The entries of a ZIP file as `unzip -Z1` lists them, in archive order.
std::vector<std::string> entries(const fs::path& zip) {
  auto r = testkit::run_program("/usr/bin/unzip", {"-Z1", zip.string()});
  EXPECT_EQ(r.status, 0) << r.err;
  return lines(r.out);
}

// Names ending in a slash are folder entries. Dropping them and sorting makes the comparison
// independent of archive order and of whether the archiver stores folders.
std::vector<std::string> files_only(std::vector<std::string> names) {
  std::erase_if(names, [](const std::string& n) { return n.ends_with('/'); });
  std::ranges::sort(names);
  return names;
}

// A test's private world: tools, store and temporary folder all lie under `dir`, which is declared
// first because the others are built from it.
struct Home {
  testkit::TempDir dir;
  testkit::FakeTools tools{dir / "home"};
  fs::path tmp = dir / "tmp";
  Home() {
    // TMPDIR must name an existing folder before a job makes anything in it.
    fs::create_directories(tmp);
    tools.fake("ditto", R"({"rules":[{"zip":true}]})");
  }
  testkit::Env env() const {
    auto e = tools.env();
    e["PORTLARK_HOME"] = (dir / "store").string();
    e["PORTLARK_SECRETS"] = "memory";
    e["TMPDIR"] = tmp.string();
    return e;
  }
  // Packs the extension in a job: its lines as "{stream} {text}", then the
  // Artifact as JSON or the error's text.
  std::vector<std::string> pack(const fs::path& from, const fs::path& zip) const {
    // The environment has to be in place before the job runs, since packing happens in this
    // process and reads TMPDIR from it.
    testkit::ScopedEnv scoped(env());
    testkit::TestJob job;
    auto made = pl::package::zip::make_extension_zip(from, zip, job.ctx());
    std::vector<std::string> out;
    for (const auto& l : job.lines()) out.push_back(std::string(pl::runner::stream_name(l.stream)) + " " + l.text);
    // The last entry is the outcome, so callers read `back()` for the artifact or for the text
    // after "error: ".
    out.push_back(made ? pl::json::to_compact(*made) : "error: " + made.error().display());
    return out;
  }
  // What is left in the temporary folder.
  std::vector<std::string> leftovers() const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(tmp)) out.push_back(e.path().filename().string());
    return out;
  }
};

TEST(Zip, TheFakeDittoArchivesAsDittoDoes) {
  Home h;
  const fs::path t = h.dir / "t";
  write_file(t / "Notes.app/Contents/Info.plist", "<plist/>");
  write_file(t / "Notes.app/Contents/MacOS/Notes", "bin");
  // The target is relative to the link's own folder, so it resolves to `Contents/MacOS/Notes`.
  fs::create_symlink("MacOS/Notes", t / "Notes.app/Contents/link");
  write_file(t / "tool", "#!/bin/sh\n");
  const std::string ditto = (h.tools.bin_dir() / "ditto").string();
  // With `--keepParent` the entries start with "Notes.app/"; without it they start inside the
  // folder, at "Contents/". A single file is stored under its own name.
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> files;
  } cases[] = {
      {{"-c", "-k", "--sequesterRsrc", "--keepParent", (t / "Notes.app").string(), "app.zip"},
       {"Notes.app/Contents/Info.plist", "Notes.app/Contents/MacOS/Notes", "Notes.app/Contents/link"}},
      {{"-c", "-k", "--norsrc", (t / "Notes.app").string(), "contents"},
       {"Contents/Info.plist", "Contents/MacOS/Notes", "Contents/link"}},
      {{"-c", "-k", "--norsrc", (t / "tool").string(), (t / "tool.zip").string()}, {"tool"}},
  };
  for (const auto& c : cases) {
    // The destination is made absolute against the working folder, and
    // replaced rather than added to.
    write_file(t / "work/contents", "not a zip");
    auto r = testkit::run_program(ditto, c.args, h.env(), std::nullopt, t / "work");
    ASSERT_EQ(r.status, 0) << r.err;
    // Resolves the name as the tool should have: "app.zip" becomes `t/work/app.zip`. "contents"
    // has no extension and must be used as it stands, although zip by itself would add ".zip".
    fs::path dest = c.args.back();
    if (dest.is_relative()) dest = t / "work" / dest;
    EXPECT_EQ(files_only(entries(dest)), c.files) << dest;
  }
  // A link is archived as a link.
  auto link = testkit::run_program("/usr/bin/zipinfo", {(t / "work/app.zip").string(), "Notes.app/Contents/link"});
  // zipinfo starts the line with the entry's mode string, whose first letter is "l" for a symbolic
  // link.
  EXPECT_TRUE(link.out.starts_with("l")) << link.out;
  auto missing = testkit::run_program(ditto, {"-c", "-k", (t / "none").string(), (t / "none.zip").string()}, h.env());
  EXPECT_NE(missing.status, 0);
  EXPECT_NE(missing.status, 125);
}

// The base is built first, so `dir` exists by the time `ext` is derived from it and filled.
struct ExtensionHome : Home {
  fs::path ext = dir / "ext";
  ExtensionHome() { package_tests::write_sample_extension(ext); }
};

// The count in the log and the names in the archive must agree: two files, with the rest of the
// sample folder left out.
TEST(Zip, PacksTheExtensionWithoutItsLeftovers) {
  ExtensionHome h;
  const fs::path zip = h.dir / "pk/ext.zip";
  auto out = h.pack(h.ext, zip);
  EXPECT_NE(std::ranges::find(out, "info Packing 2 files of the extension in " + h.ext.string()), out.end());
  // Off macOS the archive is written in process.
  EXPECT_NE(std::ranges::find_if(out, [](const std::string& l) { return l.starts_with("info Compressing "); }),
            out.end());
  EXPECT_TRUE(h.tools.calls("ditto").empty());
  EXPECT_EQ(files_only(entries(zip)), (std::vector<std::string>{"icons/16.png", "manifest.json"}));
  // An independent tool computes the sum. Its output is the 64 hex digits followed by the file
  // name, so the first 64 characters are taken.
  auto sha = testkit::run_program("/usr/bin/sha256sum", {zip.string()});
  EXPECT_EQ(out.back(), R"({"path":")" + zip.string() + R"(","kind":"zip","platform":"browser_extension","size":)" +
                            std::to_string(fs::file_size(zip)) + R"(,"sha256":")" + sha.out.substr(0, 64) + "\"}");
  EXPECT_EQ(fs::directory_iterator(zip.parent_path())->path(), zip);
  EXPECT_TRUE(h.leftovers().empty());

  // An extension of one file; its packages folder inside it stays out.
  testkit::TempDir one;
  write_file(one / "manifest.json", "{}");
  const fs::path inner = one / "releases/1.0/ext.zip";
  // The second pass finds the first archive already inside the folder being packed. The count must
  // stay at 1, or each run would pack the result of the one before.
  for (int i = 0; i < 2; ++i) {
    auto again = h.pack(one.path(), inner);
    ASSERT_FALSE(again.back().starts_with("error: ")) << again.back();
    EXPECT_NE(std::ranges::find(again, "info Packing 1 file of the extension in " + one.str()), again.end());
    EXPECT_EQ(files_only(entries(inner)), std::vector<std::string>{"manifest.json"});
  }
}

TEST(Zip, WithoutAManifestNothingIsMade) {
  ExtensionHome h;
  fs::remove(h.ext / "manifest.json");
  EXPECT_EQ(h.pack(h.ext, h.dir / "other/ext.zip").back(), "error: not found: manifest.json in " + h.ext.string());
  // The manifest is looked for before the destination's parent folder is made, so a refused run
  // leaves no trace.
  EXPECT_FALSE(fs::exists(h.dir / "other"));
  EXPECT_TRUE(h.leftovers().empty());
  EXPECT_TRUE(h.tools.calls("ditto").empty());
}

// ---- checksum ---------------------------------------------------------------

std::string artifact_json(const fs::path& path) {
  // The sum is null and the size does not match the file, so correct lines in the checksum file
  // must come from reading the file itself.
  return R"({"path":")" + path.string() + R"(","kind":"zip","platform":"package","size":1,"sha256":null})";
}

// Eight processes add ten files each to the same SHA256SUMS. If a merge read the list before
// another one wrote it, lines would go missing from the expected 80.
TEST(Checksum, ParallelMergesLoseNoLine) {
  Home h;
  const fs::path out = h.dir / "out";
  constexpr int kRuns = 8, kFiles = 10;
  std::vector<pid_t> pids;
  for (int run = 0; run < kRuns; ++run) {
    std::string list = "[";
    for (int f = 0; f < kFiles; ++f) {
      const fs::path file = out / ("run" + std::to_string(run) + "-" + std::to_string(f) + ".zip");
      // Each file holds its own path, so all contents differ and a sum listed under the wrong name
      // would be noticed.
      write_file(file, file.string());
      list += (f ? "," : "") + artifact_json(file);
    }
    list += "]";
    const auto artifacts = pl::json::from_text<std::vector<pl::model::Artifact>>(list);
    ASSERT_TRUE(artifacts) << artifacts.error().display();
    // A process of its own for each merge: the checksum file's lock is
    // taken across processes.
    pid_t pid = ::fork();
    // `_exit` ends the child at once, without running exit handlers or flushing buffers copied
    // from the test process. It also keeps the child from going on with the loop and forking more.
    // The merge's result becomes the exit status.
    if (pid == 0) ::_exit(pl::package::checksum::write_checksums(*artifacts, out) ? 0 : 1);
    pids.push_back(pid);
  }
  // Waiting starts after the last fork, so the merges can overlap. Waiting inside the loop above
  // would run them one by one.
  for (pid_t pid : pids) {
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    // A child killed by a signal counts as failed too, as WEXITSTATUS is meaningful just for a
    // normal exit.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  // The count finds lost or doubled lines, and `sha256sum -c`, run inside the folder, then checks
  // each listed sum against its file.
  EXPECT_EQ(lines(testkit::read_file(out / "SHA256SUMS")).size(), size_t{kRuns * kFiles});
  auto check = testkit::run_program("/bin/sh", {"-c", "cd '" + out.string() + "' && sha256sum -c --quiet SHA256SUMS"});
  EXPECT_EQ(check.status, 0) << check.out << check.err;
}

}  // namespace
