// Package requests, the format-table road's helpers and the run's small steps.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include "pl/json/json.hpp"
#include "pl/package/start/request.hpp"
#include "pl/package/start/run.hpp"
#include "pl/package/start/stack_format.hpp"
#include "testkit/testkit.hpp"

namespace {

namespace fs = std::filesystem;
namespace start = pl::package::start;
using start::PackageRequest;
using testkit::write_file;

// The written form of a request with only a format: nine fields in fixed order, with null for each
// one not given.
const std::string kDmgOnly =
    R"({"format":"dmg","input":null,"sign_identity":null,"installer_identity":null,"entitlements":null,)"
    R"("notarize":null,"dmg":null,"out_dir":null,"approval_id":null})";

// Reads a request and writes it again. A failure comes back as text starting with "error: ", which
// no expected JSON equals, so the comparison then shows the reason.
std::string read_back(std::string_view text) {
  auto r = pl::json::from_text<PackageRequest>(text);
  return r ? pl::json::to_compact(*r) : "error: " + r.error().display();
}

TEST(Request, ReadsWritesAndRefuses) {
  EXPECT_EQ(read_back(R"({"format":"dmg"})"), kDmgOnly);
  // `input_sha256` and `scenario_job` are accepted on reading but dropped on writing.
  EXPECT_EQ(read_back(R"({"format":"dmg","input":null,"input_sha256":"x","scenario_job":"y"})"), kDmgOnly);
  const std::string full =
      R"({"format":"zip","input":"/p/Notes.app","sign_identity":"-","installer_identity":"I","entitlements":"/p/e.plist",)"
      R"("notarize":{"kind":"keychain_profile","value":"ac"},"dmg":null,"out_dir":"/p/out","approval_id":"ap-0123456789"})";
  auto r = pl::json::from_text<PackageRequest>(full);
  ASSERT_TRUE(r) << r.error().display();
  const std::string written = pl::json::to_compact(*r);
  // The written text is compared with its own second reading, not with `full`: reading and writing
  // once more must change nothing.
  EXPECT_EQ(read_back(written), written);
  // A request may also be an array, its values taken by position in the order of the written
  // fields. Nine elements fit; the ten tried further down are refused.
  EXPECT_EQ(read_back(R"(["dmg",null,null,null,null,null,null,null,null])"), kDmgOnly);

  // Gives "ok" when the text is accepted, so a request that should have been refused fails the
  // search for its message.
  auto err = [](std::string_view text) {
    auto r = pl::json::from_text<PackageRequest>(text);
    return r ? std::string("ok") : r.error().display();
  };
  EXPECT_NE(err(R"({"input":"/a"})").find("missing field `format`"), std::string::npos);
  // A repeated key is an error, rather than the last value winning.
  EXPECT_NE(err(R"({"format":"dmg","out_dir":"/a","out_dir":"/b"})").find("duplicate field `out_dir`"),
            std::string::npos);
  EXPECT_NE(err(R"(["dmg",null,null,null,null,null,null,null,null,null])")
                .find("invalid length 10, expected fewer elements in array"),
            std::string::npos);
}

TEST(Request, EqualityFieldByFieldWithPathsByComponent) {
  // The doubled slash is deliberate: `fs::path` compares by component, so "/p//Notes.app" equals
  // "/p/Notes.app" although the strings differ.
  PackageRequest a{.format = "dmg", .input = fs::path("/p//Notes.app"), .sign_identity = "A"};
  PackageRequest b = a;
  b.input = fs::path("/p/Notes.app");
  EXPECT_EQ(a, b);
  b.sign_identity = "B";
  EXPECT_NE(a, b);
  // `b` goes back to a copy of `a` before each change, so every inequality rests on a single
  // field.
  b = a;
  b.out_dir = fs::path("/o");
  EXPECT_NE(a, b);
  b = a;
  b.notarize = pl::package::NotaryAuth(pl::package::FromAccounts{});
  EXPECT_NE(a, b);
  // What is read but never written takes no part.
  EXPECT_EQ(*pl::json::from_text<PackageRequest>(R"({"format":"dmg"})"),
            *pl::json::from_text<PackageRequest>(R"({"format":"dmg","input_sha256":"x","scenario_job":"y"})"));
  EXPECT_NE(*pl::json::from_text<PackageRequest>(R"({"format":"dmg"})"),
            *pl::json::from_text<PackageRequest>(R"({"format":"zip"})"));
}

TEST(Request, PlatformAndExtensionsOfFormats) {
  using P = pl::model::Platform;
  // The last pair shows that ids are matched by exact case: "appimage" is Linux, while "AppImage"
  // is not recognised as that and ends up as a browser extension.
  const std::pair<std::string, P> platforms[] = {
      {"exe", P::windows}, {"msix", P::windows}, {"rpm", P::linux}, {"appimage", P::linux},
      {"ipa", P::i_o_s},   {"aab", P::android},  {"xpi", P::browser_extension},
      {"crx-zip", P::browser_extension}, {"AppImage", P::browser_extension}};
  for (const auto& [id, platform] : platforms) EXPECT_EQ(start::platform_for(id), platform) << id;
  using V = std::vector<std::string>;
  EXPECT_EQ(start::extensions_for("apk"), V{"apk"});
  // One format may be looked for under several extensions, in this order.
  EXPECT_EQ(start::extensions_for("xpi"), (V{"zip", "xpi"}));
  EXPECT_EQ(start::extensions_for("msix"), (V{"msix", "appx"}));
  // The id is lower case but the extension is not, and the search for files minds the case.
  EXPECT_EQ(start::extensions_for("appimage"), V{"AppImage"});
  EXPECT_EQ(start::extensions_for("dmg"), V{});
  // The team is the text in the parentheses that close the name, with spaces and newlines after
  // them ignored. Without a pair of parentheses there is none, as "x)" shows.
  EXPECT_EQ(start::team_of("Apple Distribution: Ann (ABCDE12345)  \n"), "ABCDE12345");
  EXPECT_EQ(start::team_of("Apple Distribution: Ann"), std::nullopt);
  EXPECT_EQ(start::team_of("x)"), std::nullopt);
}

// Puts files with exact times around `since` in a temporary folder and asks `new_outputs` which of
// them count as new.
struct Outputs : ::testing::Test {
  testkit::TempDir t;
  // The extra half second gives the moment a nanosecond part, so a comparison by whole seconds
  // would give wrong answers in the tests.
  const std::chrono::system_clock::time_point since =
      std::chrono::system_clock::time_point(std::chrono::seconds(1'800'000'000) + std::chrono::milliseconds(500));

  // A file changed at `since` plus `ms`.
  void file(const std::string& rel, int ms = 0) {
    // The file is written first, because writing would set its time to now and undo the time set
    // below.
    write_file(t / rel, "x");
    const auto at = since + std::chrono::milliseconds(ms);
    // Splits the time into seconds and nanoseconds. With `ms` at -1 it is 1'800'000'000 seconds
    // and 499'000'000 nanoseconds, against 500'000'000 for `since`: same second, yet older.
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(at.time_since_epoch()).count();
    struct timespec times[2] = {{ns / 1'000'000'000, ns % 1'000'000'000}, {ns / 1'000'000'000, ns % 1'000'000'000}};
    ASSERT_EQ(::utimensat(AT_FDCWD, (t / rel).c_str(), times, 0), 0);
  }
  // Paths are made relative to the temporary folder but kept in the order they came, so the tests
  // check that order too.
  std::vector<std::string> found(const std::vector<std::string>& exts, const std::vector<fs::path>& skip = {}) {
    std::vector<std::string> out;
    for (const auto& p : start::new_outputs(t.path(), exts, since, skip)) out.push_back(fs::relative(p, t.path()));
    return out;
  }
};

TEST_F(Outputs, NewFilesByExtensionAndTimeOnly) {
  file("b/app-release.apk");
  file("a.apk", 1);
  // A file changed at exactly `since` counts as new.
  file("at.apk", 0);
  file("old.apk", -1);  // half a second before: seconds equal, nanoseconds less
  file("much-older.apk", -2000);
  file("node_modules/x.apk", 5);
  file("sub/.git/y.apk", 5);
  file("Notes.APK", 5);
  // A name that is only ".apk" has no extension by the rules of `fs::path`, so it is not a match.
  file(".apk", 5);
  // The depth limit lies between these two: a file under nine folders is found, one under ten is
  // not.
  file("1/2/3/4/5/6/7/8/9/ten.apk", 5);
  file("1/2/3/4/5/6/7/8/9/10/eleven.apk", 5);
  file("skipped/z.apk", 5);
  // Links met on the way are not followed: otherwise b/app-release.apk would be listed a second
  // time through the folder link, and a.apk through link.apk.
  fs::create_directory_symlink(t / "b", t / "link-to-b");
  fs::create_symlink(t / "a.apk", t / "link.apk");
  EXPECT_EQ(found({"apk"}, {t / "skipped"}),
            (std::vector<std::string>{"1/2/3/4/5/6/7/8/9/ten.apk", "a.apk", "at.apk", "b/app-release.apk"}));
  file("x.AppImage", 5);
  file("y.appimage", 5);
  EXPECT_EQ(found({"AppImage"}), std::vector<std::string>{"x.AppImage"});
  EXPECT_TRUE(found({}).empty());
  // A folder that does not exist gives an empty list, not an error.
  EXPECT_TRUE(start::new_outputs(t / "missing", {"apk"}, since).empty());
}

TEST_F(Outputs, TheStartingFolderMayBeALink) {
  file("real/a.apk", 5);
  fs::create_directory_symlink(t / "real", t / "out");
  auto r = start::new_outputs(t / "out", {"apk"}, since);
  // A link given as the starting folder is followed, and the results keep the path as it was
  // given: out/a.apk, not real/a.apk.
  EXPECT_EQ(r, std::vector<fs::path>{t / "out/a.apk"});
}

TEST(IpaCommands, MissingExportOptionsPointAtOneFallback) {
  testkit::TempDir t;
  write_file(t / "root/ios/Own.plist", "<plist/>");
  pl::package::formats::PackageFormat f;
  f.id = "ipa";
  // The option comes in two shapes: here its path is the next argument, in the follow-ups it is
  // joined with "=".
  f.command = pl::model::CommandSpec("xcodebuild", {"-exportArchive", "-exportOptionsPlist", "build/ExportOptions.plist"});
  // This path is relative to the command's own folder, so Own.plist is looked for in root/ios,
  // where it exists, and the argument stays as it is.
  f.follow_up = {pl::model::CommandSpec("flutter", {"build", "ipa", "--export-options-plist=Own.plist"}).in_dir("ios"),
                 pl::model::CommandSpec("flutter", {"--export-options-plist=gone.plist", "other"})};
  fs::create_directories(t / "temp");
  auto r = start::ipa_commands(t / "root", f, std::nullopt, t / "temp");
  ASSERT_TRUE(r) << r.error().display();
  const std::string fallback = (t / "temp/ExportOptions.plist").string();
  // The main command comes first in the result, then the follow-ups in their order. Commands whose
  // file is missing all get the same fallback path.
  EXPECT_EQ((*r)[0].args[2], fallback);
  EXPECT_EQ((*r)[1].args[2], "--export-options-plist=Own.plist");
  EXPECT_EQ((*r)[1].cwd, "ios");
  EXPECT_EQ((*r)[2].args, (std::vector<std::string>{"--export-options-plist=" + fallback, "other"}));
  const std::string plist = testkit::read_file(t / "temp/ExportOptions.plist");
  EXPECT_EQ(plist, pl::package::formats::export_options_plist("app-store-connect", std::nullopt));
  EXPECT_EQ(plist.find("teamID"), std::string::npos);

  // temp2 was not created beforehand, so the call has to make the folder before it writes the
  // plist.
  auto with_team = start::ipa_commands(t / "root", f, "ABCDE12345", t / "temp2");
  ASSERT_TRUE(with_team);
  EXPECT_EQ(testkit::read_file(t / "temp2/ExportOptions.plist"),
            pl::package::formats::export_options_plist("app-store-connect", "ABCDE12345"));
}

TEST(RunSteps, OutputFolderAndItsGitignore) {
  testkit::TempDir t;
  const fs::path root = t / "p";
  ASSERT_TRUE(start::make_out_dir(root, root / "dist/portlark/1.2.0"));
  EXPECT_EQ(testkit::read_file(root / "dist/portlark/.gitignore"), "*\n");
  struct stat st {};
  ASSERT_EQ(::stat((root / "dist/portlark/.gitignore").c_str(), &st), 0);
  // A new file gets 0666 less the bits of the umask, for instance 0644 under 022. The umask can
  // only be read by setting it, so the lambda sets 0 and puts the old value straight back.
  EXPECT_EQ(st.st_mode & 0777, 0666 & ~[] { mode_t m = ::umask(0); ::umask(m); return m; }());
  write_file(root / ".portlark/.gitignore", "keep me");
  // The doubled slash must not keep .portlark from being recognised, and the ignore file already
  // there is kept.
  ASSERT_TRUE(start::make_out_dir(root, root / ".portlark//packages/dev"));
  EXPECT_EQ(testkit::read_file(root / ".portlark/.gitignore"), "keep me");
  fs::create_directories(root / "dist/other");
  // A folder the user chose elsewhere is created without any ignore file, even under dist.
  ASSERT_TRUE(start::make_out_dir(root, root / "dist/other/x"));
  EXPECT_FALSE(fs::exists(root / "dist/.gitignore"));
  EXPECT_FALSE(fs::exists(root / "dist/other/.gitignore"));
  // A folder called ".gitignore" counts as there.
  fs::create_directories(t / "q/dist/portlark/.gitignore");
  EXPECT_TRUE(start::make_out_dir(t / "q", t / "q/dist/portlark/1"));
  write_file(t / "file", "");
  // The root is a regular file here, so no folder can be made below it; the failure is returned,
  // not thrown.
  EXPECT_FALSE(start::make_out_dir(t / "file", t / "file/dist/portlark/1"));
}

TEST(RunSteps, NotarizeStageMarksTheDetail) {
  // Gives the error's attached data as JSON, or "none" if it carries none.
  auto data_of = [](const pl::Error& e) -> std::string {
    const auto* d = e.get_if<pl::error::WithData>();
    return d && d->data ? pl::json::to_compact(*d->data) : "none";
  };
  auto marked = start::notarize_stage(pl::with_data("Apple did not accept x", pl::json::Value::object({{"id", "1"}})));
  EXPECT_EQ(marked.display(), "Apple did not accept x");
  // The stage is added after the keys already there, and the message stays the same.
  EXPECT_EQ(data_of(marked), R"({"id":"1","stage":"notarize"})");
  auto listed = start::notarize_stage(pl::with_data("m", pl::json::Value::array({1})));
  // An array has no place for a key, so it passes through unchanged.
  EXPECT_EQ(data_of(listed), "[1]");
  auto plain = start::notarize_stage(pl::not_installed("xcrun"));
  EXPECT_EQ(plain.display(), "xcrun is not installed (or not on PATH)");
  // An error without data gains an object holding just the stage.
  EXPECT_EQ(data_of(plain), R"({"stage":"notarize"})");
}

}  // namespace
