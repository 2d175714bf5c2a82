/*
 * Reads real files from temporary folders through the pl::fsx readers and checks what they accept,
 * what they refuse and how they say so. Links, folders, pipes and devices are refused, sizes are
 * held to a limit, and the text readers also check UTF-8. Most failures are compared by their full
 * message, so a change of wording there has to be made here too. The last two tests cover path and
 * text helpers that touch no file.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "pl/base/fsx.hpp"
#include "pl/base/text.hpp"
#include "testkit/testkit.hpp"
#include "testkit/unprivileged.hpp"

namespace {

namespace fs = std::filesystem;
using namespace pl::fsx;
using testkit::write_file;

// One message serves links, folders and pipes alike.
std::string link_message(const fs::path& p) {
  return p.string() + " is a link or not a plain file, so Portlark does not read it.";
}

TEST(ProjectRead, RefusesEverythingButPlainFiles) {
  testkit::TempDir t;
  write_file(t / "plain", "data");
  fs::create_symlink(t / "plain", t / "link");
  fs::create_directory(t / "dir");
  fs::create_directory_symlink(t / "dir", t / "dirlink");
  ASSERT_EQ(mkfifo((t / "fifo").c_str(), 0600), 0);
  for (const char* name : {"link", "dir", "dirlink", "fifo"}) {
    // The pipe has no writer: a blocking open would hang here.
    auto r = read_project_file(t / name, 100);
    ASSERT_FALSE(r.has_value()) << name;
    EXPECT_EQ(r.error().display(), link_message(t / name));
    // The prefix reader has to refuse the same things, though it wants a few bytes only.
    EXPECT_EQ(read_project_prefix(t / name, 4).error().display(), link_message(t / name));
    EXPECT_FALSE(read_project_string(t / name).has_value());
  }
  // A device opens and reads without trouble, but is still not a plain file.
  EXPECT_EQ(read_project_file("/dev/null", 10).error().display(), "/dev/null is a link or not a plain file, so Portlark does not read it.");
  // Missing files keep the system's error, so callers can tell them apart.
  auto missing = read_project_file(t / "missing", 10);
  EXPECT_EQ(missing.error().get_if<pl::error::Io>()->errnum, ENOENT);
  // "plain" is a file, so the system cannot look below it, and its own error comes through.
  EXPECT_EQ(read_project_file(t / "plain/below", 10).error().display(), "Not a directory (os error 20)");
  EXPECT_TRUE(open_regular(t / "plain").has_value());
}

TEST(ProjectRead, Limits) {
  testkit::TempDir t;
  write_file(t / "ten", "0123456789");
  // The limit is inclusive: ten bytes pass a limit of 10 and fail a limit of 9.
  EXPECT_EQ(*read_project_file(t / "ten", 10), "0123456789");
  // With the largest limit, a sum such as limit + 1 would wrap to 0; the file must still be read
  // whole.
  EXPECT_EQ(*read_project_file(t / "ten", UINT64_MAX), "0123456789");
  EXPECT_EQ(read_project_file(t / "ten", 9).error().display(),
            (t / "ten").string() + " is larger than 9 bytes, so Portlark does not read it.");
  // A prefix is cut at its limit instead of refused, and a shorter file comes back whole.
  EXPECT_EQ(*read_project_prefix(t / "ten", 4), "0123");
  EXPECT_EQ(*read_project_prefix(t / "ten", 40), "0123456789");
  EXPECT_EQ(*read_project_prefix(t / "ten", 0), "");

  write_file(t / "mib", std::string(project_string_limit, 'a'));
  EXPECT_EQ(read_project_string(t / "mib")->size(), project_string_limit);
  write_file(t / "over", std::string(project_string_limit + 1, 'a'));
  EXPECT_FALSE(read_project_string(t / "over").has_value());
  EXPECT_FALSE(read_project_string(t / "missing").has_value());
}

TEST(ProjectRead, Utf8) {
  testkit::TempDir t;
  // E9 opens a three-byte sequence, but a space follows, so the one byte at index 3, after "caf",
  // is invalid.
  write_file(t / "latin1", "caf\xE9 ok");
  // E2 82 is a sound start of a three-byte character that the end of the file cuts off, hence
  // "incomplete" and not "invalid".
  write_file(t / "cut", "ab\xE2\x82");
  write_file(t / "good", "caf\xC3\xA9");
  EXPECT_EQ(read_project_text(t / "latin1", 100).error().display(), "invalid utf-8 sequence of 1 bytes from index 3");
  EXPECT_EQ(read_project_text(t / "cut", 100).error().display(), "incomplete utf-8 byte sequence from index 2");
  EXPECT_EQ(*read_project_text(t / "good", 100), "caf\xC3\xA9");
  EXPECT_FALSE(read_project_string(t / "latin1").has_value());
  EXPECT_EQ(*read_project_string(t / "good"), "caf\xC3\xA9");
}

TEST(ProjectRead, Unreadable) {
  testkit::TempDir t;
  // The link points at itself, so resolving the folder part of loop/x fails in the system before
  // there is a file to judge.
  fs::create_symlink(t / "loop", t / "loop");
  EXPECT_EQ(read_project_file(t / "loop/x", 10).error().display(), "Too many levels of symbolic links (os error 40)");

  // Root reads files whatever their permission bits say, so this part needs an ordinary user.
  PL_AS_UNPRIVILEGED({t.path()}, [&] {
    write_file(t / "secret", "x");
    fs::permissions(t / "secret", fs::perms::none);
    EXPECT_EQ(read_project_file(t / "secret", 10).error().display(), "Permission denied (os error 13)");
  });
}

TEST(ProjectRead, Lexical) {
  struct Case {
    const char* in;
    const char* out;
  };
  // In "a/../../b" the first ".." removes a, and the second has nothing left to remove and is
  // dropped, which leaves "b". No result climbs above its start.
  const Case cases[] = {{"/a/./b/../c", "/a/c"}, {"/..", "/"},       {"/a/../..", "/"}, {"a/../../b", "b"},
                        {"./a//b/", "a/b"},      {"a/..", ""},         {"/", "/"},        {"", ""}};
  for (const auto& c : cases) EXPECT_EQ(lexical(c.in), fs::path(c.out)) << c.in;
  EXPECT_EQ(*strip_prefix("/a/b/c", "/a/b/"), fs::path("c"));
  EXPECT_EQ(*strip_prefix("/a/b", "/a/b"), fs::path());
  // Whole path components are compared, so "bc" does not match "b".
  EXPECT_FALSE(strip_prefix("/a/bc", "/a/b").has_value());
}

TEST(ProjectRead, CountAndShellQuote) {
  using pl::text::count;
  using pl::text::sh_quote;
  EXPECT_EQ(count(1, "file"), "1 file");
  EXPECT_EQ(count(0, "file"), "0 files");
  EXPECT_EQ(count(2, "approval"), "2 approvals");
  // The plural is a plain "s", with no spelling rules.
  EXPECT_EQ(count(1000000, "box"), "1000000 boxs");
  EXPECT_EQ(sh_quote("abc"), "'abc'");
  // A quote closes the word, adds an escaped quote and opens the word again.
  EXPECT_EQ(sh_quote("it's"), "'it'\\''s'");
  EXPECT_EQ(sh_quote(""), "''");
  EXPECT_EQ(sh_quote("$(rm -rf /) `x` \"y\"\n"), "'$(rm -rf /) `x` \"y\"\n'");
  // The quoted word reaches a real shell unchanged.
  const std::string word = "a b'c\"$HOME\\";
  auto r = testkit::run_program("sh", {"-c", "printf %s " + sh_quote(word)});
  EXPECT_EQ(r.out, word);
}

}  // namespace
