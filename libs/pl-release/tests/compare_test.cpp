/*
 * Builds releases in memory, compares them in pairs and checks the version change, days apart,
 * notes flag, file statuses and byte delta that come back. Two helpers fill in defaults, so a case
 * spells out just the fields it is about. Direction matters throughout: the first argument is the
 * old side and the second the new one, and deltas are new minus old. The last test checks the file
 * name helper by itself, since its result is what the artifact list shows.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pl/json/json.hpp"
#include "pl/release/compare.hpp"

namespace {

namespace cmp = pl::release::compare;
using cmp::ArtifactChange;
using cmp::ArtifactStatus;
using cmp::VersionChange;
using pl::model::Artifact;
using pl::model::Platform;
using pl::release::Release;

// Two releases built without a date share the same creation time, so the day count between them is
// 0 and cannot disturb a test about something else.
Release rel(std::string version, std::vector<Artifact> files = {}, std::string created = "2024-05-01T00:00:00Z") {
  Release r;
  r.version = std::move(version);
  r.created = std::move(created);
  r.artifacts = std::move(files);
  return r;
}

// The kind is passed in, not read from the path: file("a.zip", 1) has the kind "dmg". Without a
// digest, size is what is left to tell two files apart.
Artifact file(std::string path, uint64_t size, std::optional<std::string> sha = {}, std::string kind = "dmg",
              Platform p = Platform::mac_o_s) {
  return Artifact{std::move(path), std::move(kind), p, size, std::move(sha)};
}

TEST(Compare, ItselfIsTheSame) {
  Release r = rel("1.2.0", {file("/d/App-1.2.0.dmg", 10)});
  r.notes = "Notes";
  // Comparing the whole text pins member names and their order as well as the values. Notes are
  // set on the release, so notes_changed is false because they are equal, not because they are
  // missing.
  EXPECT_EQ(pl::json::to_compact(cmp::compare(r, r)),
            R"({"from":"1.2.0","to":"1.2.0","change":"same","from_channel":"stable","to_channel":"stable",)"
            R"("days_apart":0,"artifacts":[{"name":"App-1.2.0.dmg","platform":"mac_o_s","kind":"dmg","status":"same",)"
            R"("before":10,"after":10}],"size_delta":0,"notes_changed":false})");
}

TEST(Compare, VersionChanges) {
  struct Case {
    const char* from;
    const char* to;
    VersionChange change;
  };
  // The core numbers decide before any prerelease part, so 1.2.0 to 2.0.0-beta.1 is major. A
  // leading v is ignored and 1.2 counts as 1.2.0. Build metadata still orders: +a to +b is
  // reported as prerelease, and the reverse as downgrade.
  for (const Case& c : std::vector<Case>{
           {"1.2.0", "1.1.9", VersionChange::downgrade},     {"1.2.0", "2.0.0-beta.1", VersionChange::major},
           {"1.2.0-beta.1", "1.2.0", VersionChange::prerelease}, {"nightly", "1.2.0", VersionChange::unknown},
           {"1.2.0", "1.3.0", VersionChange::minor},          {"1.2.0", "v1.2.1", VersionChange::patch},
           {"1.2.0", "v1.2.0", VersionChange::same},          {"1.2.0+a", "1.2.0+b", VersionChange::prerelease},
           {"1.2.0+b", "1.2.0+a", VersionChange::downgrade},  {"1.2.0", "1.2", VersionChange::same},
       })
    EXPECT_EQ(cmp::compare(rel(c.from), rel(c.to)).change, c.change) << c.from << " " << c.to;
}

TEST(Compare, DaysAndNotes) {
  auto days = [](std::string a, std::string b) { return cmp::compare(rel("1", {}, a), rel("1", {}, b)).days_apart; };
  EXPECT_EQ(days("2024-05-01T00:00:00Z", "2024-05-02T12:00:00Z"), 1);
  // Minus 36 hours gives -1: the count drops the part day towards zero, where rounding down would
  // give -2.
  EXPECT_EQ(days("2024-05-02T12:00:00Z", "2024-05-01T00:00:00Z"), -1);
  // Elapsed time counts, not calendar dates or rounding: one millisecond short of a day is still
  // 0.
  EXPECT_EQ(days("2024-05-01T00:00:00Z", "2024-05-01T23:59:59.999Z"), 0);
  // The fractions matter: this span is a tenth of a second short of two days, so the result is 1.
  // Dropping them first would give 2.
  EXPECT_EQ(days("2024-05-01T00:00:00.5Z", "2024-05-03T00:00:00.4Z"), 1);
  // 02:00 at +02:00 is midnight UTC, exactly 24 hours before the second time. Ignoring the offset
  // would leave 22 hours and a result of 0.
  EXPECT_EQ(days("2024-05-01T02:00:00+02:00", "2024-05-02T00:00:00Z"), 1);
  EXPECT_EQ(days("2024-05-01", "2024-05-02T00:00:00Z"), std::nullopt);
  // One unreadable date empties the day count alone; the change, notes and size delta (3 - 1 = 2)
  // are still worked out.
  Release a = rel("1.0.0", {file("a.zip", 1)}, "soon"), b = rel("1.1.0", {file("a.zip", 3)});
  a.notes = "  Fixed.\n";
  b.notes = "Fixed.";
  auto d = cmp::compare(a, b);
  EXPECT_EQ(d.days_apart, std::nullopt);
  EXPECT_FALSE(d.notes_changed);
  EXPECT_EQ(d.change, VersionChange::minor);
  EXPECT_EQ(d.size_delta, 2);
  b.notes = "Fixed!";
  EXPECT_TRUE(cmp::compare(a, b).notes_changed);
}

TEST(Compare, MatchesFilesByKindPlatformAndNameWithoutVersion) {
  const std::string h1(64, 'a'), h2(64, 'b');
  Release from = rel("1.2.0", {
                                  file("/d/App-1.2.0.dmg", 10),
                                  file("/d/App-1.2.0.zip", 5, h1, "zip"),
                                  file("/d/App-1.2.0-x.exe", 7, h1, "exe", Platform::windows),
                                  file("/d/dup.tar.gz", 1, {}, "tar"),
                                  file("/d/dup.tar.gz", 2, {}, "tar"),
                                  file("/d/old.deb", 9, {}, "deb", Platform::linux),
                              });
  Release to = rel("1.3.0", {
                                file("/e/App-1.3.0.dmg", 12),                             // changed size
                                file("/e/App-1.3.0.zip", 5, h2, "zip"),                   // changed digest
                                file("/e/App-1.3.0-x.exe", 7, {}, "exe", Platform::windows),  // one digest missing
                                file("/e/dup.tar.gz", 1, {}, "tar"),
                                file("/e/dup.tar.gz", 2, {}, "tar"),
                                file("/e/dup.tar.gz", 3, {}, "tar"),                      // third of a key: added
                                file("/e/App-1.3.0.dmg", 4, {}, "dmg", Platform::windows),  // other platform
                            });
  auto d = cmp::compare(from, to);
  // Order is part of the expectation: the new release's files in their own order, then the old
  // files left without a partner. Files with an equal key pair up in sequence, so the dup sizes 1
  // and 2 meet 1 and 2, and the third has no old size.
  std::vector<ArtifactChange> want{
      {"App-1.3.0.dmg", Platform::mac_o_s, "dmg", ArtifactStatus::changed, 10, 12},
      {"App-1.3.0.zip", Platform::mac_o_s, "zip", ArtifactStatus::changed, 5, 5},
      {"App-1.3.0-x.exe", Platform::windows, "exe", ArtifactStatus::same, 7, 7},
      {"dup.tar.gz", Platform::mac_o_s, "tar", ArtifactStatus::same, 1, 1},
      {"dup.tar.gz", Platform::mac_o_s, "tar", ArtifactStatus::same, 2, 2},
      {"dup.tar.gz", Platform::mac_o_s, "tar", ArtifactStatus::added, std::nullopt, 3},
      {"App-1.3.0.dmg", Platform::windows, "dmg", ArtifactStatus::added, std::nullopt, 4},
      {"old.deb", Platform::linux, "deb", ArtifactStatus::removed, 9, std::nullopt},
  };
  EXPECT_EQ(d.artifacts, want);
  // Added files count in full and removed ones are subtracted in full. Both sums come to 34 here,
  // so the expected delta is 0.
  EXPECT_EQ(d.size_delta, (12 + 5 + 7 + 1 + 2 + 3 + 4) - (10 + 5 + 7 + 1 + 2 + 9));
  // An empty version replaces nothing.
  EXPECT_EQ(cmp::compare(rel("", {file("a.dmg", 1)}), rel("", {file("a.dmg", 1)})).artifacts[0].status,
            ArtifactStatus::same);
}

TEST(Compare, SizeDeltaSaturates) {
  Release small = rel("1", {file("a", 0)});
  // Two files of the largest size overflow even an unsigned 64-bit total, so the sum itself has to
  // be guarded, not just the final subtraction.
  Release big = rel("1", {file("a", UINT64_MAX), file("b", UINT64_MAX)});
  EXPECT_EQ(cmp::compare(small, big).size_delta, INT64_MAX);
  EXPECT_EQ(cmp::compare(big, small).size_delta, INT64_MIN);
  // Here nothing needs clamping: 0 minus 2^63 is exactly INT64_MIN, the lowest value that fits.
  EXPECT_EQ(cmp::compare(rel("1", {file("a", 1ull << 63)}), small).size_delta, INT64_MIN);
}

TEST(Compare, FileName) {
  struct Case {
    const char* path;
    const char* name;
  };
  // A trailing slash or "." is passed over to reach the last real name. Where there is none, as
  // with "..", "/" or an empty path, the path comes back as it is. A byte that is not UTF-8 turns
  // into U+FFFD, the three bytes EF BF BD.
  for (const Case& c : std::vector<Case>{{"/d/App.dmg", "App.dmg"},
                                         {"App.dmg", "App.dmg"},
                                         {"/d/sub/", "sub"},
                                         {"/d/sub/.", "sub"},
                                         {"/d/..", "/d/.."},
                                         {"/", "/"},
                                         {".", "."},
                                         {"", ""},
                                         {"/d/b\xff.dmg", "b\xEF\xBF\xBD.dmg"}})
    EXPECT_EQ(cmp::file_name(c.path), c.name) << c.path;
}

}  // namespace
