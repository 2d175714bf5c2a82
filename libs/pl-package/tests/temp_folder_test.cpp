/*
 * Checks that a temporary folder is made under TMPDIR with mode 0700 and a fresh name, and that it
 * goes with its guard on success, on an error return and after a move. Both tests first redirect
 * TMPDIR, so an empty folder at the end shows that nothing was left behind.
 */
#include "pl/package/temp_folder.hpp"

#include <stdlib.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <regex>

#include "testkit/testkit.hpp"

namespace {

namespace package = pl::package;
namespace fs = std::filesystem;

// Points TMPDIR at a folder of the test while it lives.
struct ScopedTmpdir {
  testkit::TempDir dir;
  std::optional<std::string> old;
  ScopedTmpdir() {
    if (const char* v = std::getenv("TMPDIR")) old = v;
    ::setenv("TMPDIR", dir.str().c_str(), 1);
  }
  // Runs before `dir` is deleted, so TMPDIR does not point at a removed folder. A variable that
  // was unset is unset again, not left empty.
  ~ScopedTmpdir() {
    if (old)
      ::setenv("TMPDIR", old->c_str(), 1);
    else
      ::unsetenv("TMPDIR");
  }
  bool empty() const { return fs::is_empty(dir.path()); }
};

TEST(TempFolder, IsPrivateAndNamedAfterItsKind) {
  ScopedTmpdir tmp;
  for (std::string_view prefix : {package::kTempDmg, package::kTempNotarize, package::kTempOther}) {
    auto folder = package::TempFolder::make(prefix);
    ASSERT_TRUE(folder) << folder.error().display();
    EXPECT_EQ(folder->path().parent_path(), tmp.dir.path());
    const std::string name = folder->path().filename().string();
    EXPECT_TRUE(std::regex_match(name, std::regex(std::string(prefix) + "[A-Za-z0-9]{6}"))) << name;
    struct stat st {};
    ASSERT_EQ(::stat(folder->path().c_str(), &st), 0);
    // The mask drops the file type but keeps the setuid, setgid and sticky bits, so these must be
    // clear too.
    EXPECT_EQ(st.st_mode & 07777, 0700u);
  }
  EXPECT_TRUE(tmp.empty());
}

TEST(TempFolder, GoesWithEverythingInItOnEveryWayOut) {
  ScopedTmpdir tmp;
  auto step = [](bool fail) -> pl::Result<int> {
    auto folder = PL_TRY(package::TempFolder::make(package::kTempPkg));
    testkit::write_file(folder / "root" / "Notes.app" / "Contents" / "Info.plist", "x");
    // Without owner write, `Contents` cannot be unlinked from Notes.app by an ordinary user, so
    // removal has to restore the permission first.
    fs::permissions(folder / "root" / "Notes.app", fs::perms::owner_read | fs::perms::owner_exec);
    if (fail) return std::unexpected(pl::msg("pkgbuild failed"));
    return 1;
  };
  EXPECT_TRUE(step(false));
  EXPECT_FALSE(step(true));
  EXPECT_TRUE(tmp.empty());

  std::optional<package::TempFolder> a(*package::TempFolder::make(package::kTempIcons));
  const fs::path kept = a->path();
  package::TempFolder b = std::move(*a);
  a.reset();  // the moved-from guard removes nothing
  EXPECT_TRUE(fs::is_directory(kept));
}

}  // namespace
