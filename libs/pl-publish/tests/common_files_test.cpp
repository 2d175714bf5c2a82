/*
 * Checks the helpers that destinations share for files, paths, names and short texts, on temporary
 * folders and small literal inputs. Two builders make artifacts and a publish input, and most
 * tests compare the exact error text a user would read. The pin test is the one where order
 * matters: hashes are stored first, then files are changed and put back between checks against the
 * approved copies. The remaining tests stand alone and mostly run tables of inputs and expected
 * results.
 */
#include <gtest/gtest.h>

#include "pl/detect/artifact.hpp"
#include "pl/json/json.hpp"
#include "pl/publish/common.hpp"
#include "pl/publish/input.hpp"
#include "pl/publish/kinds/homebrew.hpp"
#include "pl/publish/stage.hpp"
#include "testkit/testkit.hpp"

namespace {

namespace common = pl::publish::common;
namespace fs = std::filesystem;
using pl::model::Artifact;
using pl::publish::PublishInput;

// Leaves sha256 unset, which the pin test relies on for files that were never pinned.
Artifact file(fs::path path, std::string kind = "zip") {
  Artifact a;
  a.path = std::move(path);
  a.kind = std::move(kind);
  return a;
}

// The label "Tap" is what the expected errors start with. The product root is not set, so a test
// that checks paths has to fill it in.
PublishInput input(std::vector<Artifact> artifacts, std::map<std::string, std::string> settings = {}) {
  PublishInput in;
  in.config.kind = "homebrew";
  in.config.label = "Tap";
  in.config.settings = std::move(settings);
  in.version = "1.2.0";
  in.artifacts = std::move(artifacts);
  return in;
}

// The order of the artifacts decides, not the order of the kinds: asked for zip then dmg, the
// result is App.dmg because it is listed first. A predicate narrows this further, so for_a_mac
// passes over App-windows.zip and takes App.zip.
TEST(CommonFiles, ArtifactFollowsTheFilesOrder) {
  auto in = input({file("/out/App.dmg", "dmg"), file("/out/App-windows.zip", "zip"), file("/out/App.zip", "zip")});
  EXPECT_EQ(common::artifact(in, {"zip", "dmg"}, "macOS DMG or ZIP").value()->path, "/out/App.dmg");
  EXPECT_EQ(common::artifact(in, {"zip"}, "ZIP").value()->path, "/out/App-windows.zip");
  EXPECT_EQ(common::artifact_where(in, {"zip"}, "ZIP", pl::publish::homebrew::for_a_mac).value()->path,
            "/out/App.zip");

  // Both kinds are present, but neither file is for a Mac. The error is the same as if the kinds
  // were missing, and it lists them in the order they were asked for.
  auto none = input({file("/out/App-windows-x64.zip"), file("/out/App-linux.tar.gz", "tarball")});
  EXPECT_EQ(common::artifact_where(none, {"tarball", "zip"}, "tarball", pl::publish::homebrew::for_a_mac)
                .error()
                .display(),
            "Tap: no tarball to publish (looked for tarball, zip); build or package it first");
  EXPECT_EQ(common::artifact(none, {"aab", "apk"}, "Android App Bundle (.aab) or APK").error().display(),
            "Tap: no Android App Bundle (.aab) or APK to publish (looked for aab, apk); build or package it first");
}

// Pinning stores one hash per file or folder, and the later check has to notice any difference
// from it. The steps build on each other, so a changed file is restored before the next change is
// tried.
TEST(CommonFiles, PinsCatchChangesAfterApproval) {
  testkit::TempDir t;
  testkit::write_file(t / "App.zip", "zip bytes");
  testkit::write_file(t / "site" / "index.html", "<p>hi</p>");
  std::vector<Artifact> files = {file(t / "App.zip"), file(t / "site", "folder"), file(t / "gone.zip")};
  // A value set beforehand, to show that pinning neither clears it nor fails when the path does
  // not exist.
  files[2].sha256 = "kept";
  ASSERT_TRUE(common::pin_artifacts(files));
  EXPECT_EQ(files[0].sha256, pl::detect::artifact::sha256_file(t / "App.zip").value());
  EXPECT_EQ(files[1].sha256, pl::detect::artifact::sha256_dir(t / "site").value());
  EXPECT_EQ(files[2].sha256, "kept") << "a missing path keeps its value";
  EXPECT_EQ(common::sha256_of(files[0]).value(), *files[0].sha256);
  // The run's check is the private copy it makes of them.
  const auto verify_approved_artifacts = [&](const std::vector<Artifact>& approved) -> pl::Status {
    // Just success or failure matters here, so the copies themselves are dropped. PL_TRY passes an
    // error on to the caller of the lambda.
    PL_TRY(pl::publish::stage::approved_copies(approved, t / "store" / "tmp", std::nullopt));
    return {};
  };

  // The gone file is named before anything is hashed.
  EXPECT_EQ(verify_approved_artifacts(files).error().display(),
            (t / "gone.zip").string() + " is gone (moved or deleted): package again.");
  // Without the gone file, the two that are left match their pins and the check passes.
  files.pop_back();
  EXPECT_TRUE(verify_approved_artifacts(files));

  // The new text has the same 9 bytes in length, so the size cannot give the change away and the
  // hash has to.
  testkit::write_file(t / "App.zip", "zip bytez");
  EXPECT_EQ(verify_approved_artifacts(files).error().display(),
            (t / "App.zip").string() +
                " changed after approval (its SHA-256 is not the approved one); nothing was uploaded, prepare the "
                "publish again");
  testkit::write_file(t / "App.zip", "zip bytes");
  // An empty file adds no content, so the folder's hash must also cover the names in it. App.zip
  // is restored first, otherwise it would be the one reported.
  testkit::write_file(t / "site" / "extra.js", "");
  EXPECT_EQ(verify_approved_artifacts(files).error().display(),
            (t / "site").string() +
                " changed after approval (what is in the folder is not what you approved); nothing was uploaded, "
                "prepare the publish again");

  // Never pinned: a folder passes, a file does not.
  EXPECT_TRUE(verify_approved_artifacts({file(t / "site", "folder")}));
  // The artifact has no hash at all, and the error is the same as for a wrong one: a file without
  // a pin counts as not approved.
  EXPECT_EQ(verify_approved_artifacts({file(t / "App.zip")}).error().display(),
            (t / "App.zip").string() +
                " changed after approval (its SHA-256 is not the approved one); nothing was uploaded, prepare the "
                "publish again");
  // Two files are missing and the first in the list is named.
  EXPECT_EQ(common::ensure_present({file(t / "App.zip"), file(t / "x"), file(t / "y")}).error().display(),
            (t / "x").string() + " is gone (moved or deleted): package again.");
}

// A path setting may name something inside the product folder, including folders that do not exist
// yet. Dots, a leading ~, absolute paths elsewhere and links that lead out are refused, and the
// error repeats the value as it was typed.
TEST(CommonFiles, PathSettingsStayInsideTheProduct) {
  testkit::TempDir t;
  fs::create_directories(t / "app" / "dist");
  fs::create_directories(t / "outside");
  // The link lies inside the product but its target does not. A check on the text alone would
  // accept "out-link", so the path has to be resolved.
  fs::create_directory_symlink(t / "outside", t / "app" / "out-link");
  const fs::path root = t / "app";
  auto outside = [&](std::string_view key, std::string_view value) {
    return "Site: the setting " + std::string(key) + " is " + std::string(value) +
           ", which is outside the product folder (" + root.string() + "). Name a folder inside it.";
  };
  struct Case {
    std::string value;
    bool inside;
  };
  const Case cases[] = {
      {"dist", true},
      {"dist/not-yet/deeper", true},
      {"./dist", true},
      {(root / "dist").string(), true},
      {"..", false},
      {"../x", false},
      {"dist/../../outside", false},
      {"~", false},
      {"~/x", false},
      {(t / "outside").string(), false},
      {"out-link", false},
      {"out-link/sub", false},
  };
  for (const auto& c : cases) {
    auto r = common::inside_product(root, "Site", "publish_dir", c.value);
    if (c.inside) {
      ASSERT_TRUE(r) << c.value << ": " << r.error().display();
      // The accepted path is returned joined but not normalised, so "./dist" keeps its dot. For an
      // absolute value, the / operator drops root and yields the value itself.
      EXPECT_EQ(*r, root / c.value);
    } else {
      ASSERT_FALSE(r) << c.value;
      EXPECT_EQ(r.error().display(), outside("publish_dir", c.value));
    }
  }

  // Both context and dockerfile lead outside, while dir is fine and the blank source is passed
  // over. Removing the bad ones one at a time shows which is reported first.
  auto in = input({}, {{"dir", "dist"}, {"source", " "}, {"context", "../ctx"}, {"dockerfile", "/etc/x"}});
  in.config.label = "Site";
  in.product.root = root;
  EXPECT_EQ(common::check_paths(in).error().display(), outside("context", "../ctx")) << "the list's order decides";
  in.config.settings.erase("context");
  EXPECT_EQ(common::check_paths(in).error().display(), outside("dockerfile", "/etc/x"));
  in.config.settings.erase("dockerfile");
  EXPECT_TRUE(common::check_paths(in));
}

// Resolves links in the part of a path that exists and adds the missing rest unchanged: link/a/b
// becomes real/a/b. A relative path that does not exist comes back as it was, and so does one with
// ".." after a missing folder, where there is nothing on disk to resolve it against.
TEST(CommonFiles, CanonLenient) {
  testkit::TempDir t;
  fs::create_directories(t / "real");
  fs::create_directory_symlink(t / "real", t / "link");
  const fs::path canon_t = fs::canonical(t.path());
  EXPECT_EQ(common::canon_lenient(t / "link"), canon_t / "real");
  EXPECT_EQ(common::canon_lenient(t / "link" / "a" / "b"), canon_t / "real" / "a" / "b");
  EXPECT_EQ(common::canon_lenient("no-such-relative/x"), "no-such-relative/x");
  EXPECT_EQ(common::canon_lenient(t / "missing" / ".."), t / "missing" / "..");
}

// The name is taken when it is a string in the table that belongs to the file: [package] for
// Cargo.toml and [project] for pyproject.toml. Broken text, a number, another table or a missing
// folder all give no name rather than an error.
TEST(CommonFiles, ManifestNames) {
  testkit::TempDir t;
  struct Case {
    std::string file, text;
    std::optional<std::string> want;
  };
  const Case cases[] = {
      {"package.json", R"({"name":"@me/tool","version":"1.0.0"})", "@me/tool"},
      {"package.json", R"({"name":42})", std::nullopt},
      {"package.json", R"({"name":)", std::nullopt},
      {"Cargo.toml", "[package]\nname = \"my-crate\"\n", "my-crate"},
      {"Cargo.toml", "[workspace]\nmembers = [\"a\"]\n", std::nullopt},
      {"Cargo.toml", "[package\n", std::nullopt},
      {"pyproject.toml", "[project]\nname = \"my-lib\"\n[package]\nname = \"no\"\n", "my-lib"},
      {"pyproject.toml", "[tool.poetry]\nname = \"x\"\n", std::nullopt},
  };
  for (const auto& c : cases) {
    // Rows with the same file name overwrite each other, so each one is checked before the next is
    // written.
    testkit::write_file(t / c.file, c.text);
    EXPECT_EQ(common::manifest_name(t.path(), c.file), c.want) << c.text;
  }
  EXPECT_EQ(common::manifest_name(t / "nowhere", "package.json"), std::nullopt);
}

// Reading a release is lenient. An entry whose name is not a string is skipped, so four entries
// give three assets, while a bad size or url just leaves that field empty: -1 and 1.5 are not
// sizes.
TEST(CommonFiles, ReleaseAssetsAndHostNames) {
  auto release = pl::json::parse_value(R"({"assets":[
      {"name":"My.App.x64.zip","url":"https://u/1","size":12,"digest":"sha256:ab"},
      {"name":7},
      {"name":"notes.txt","size":-1},
      {"name":"big.bin","size":1.5,"url":null}]})");
  ASSERT_TRUE(release);
  auto assets = common::release_assets(*release);
  ASSERT_EQ(assets.size(), 3u);
  EXPECT_EQ(assets[0], (common::ReleaseAsset{"My.App.x64.zip", "https://u/1", 12, "sha256:ab"}));
  EXPECT_EQ(assets[1], (common::ReleaseAsset{"notes.txt", std::nullopt, std::nullopt, std::nullopt}));
  EXPECT_EQ(assets[2].size, std::nullopt);
  // An object where a list is expected gives no assets and no error.
  EXPECT_TRUE(common::release_assets(*pl::json::parse_value(R"({"assets":{}})")).empty());

  // The local name is turned into the form GitHub would give it, My.App.x64.zip, before comparing.
  // The result points into the vector, so it is valid as long as assets is neither changed nor
  // destroyed.
  EXPECT_EQ(common::find_asset(assets, "My App (x64).zip"), &assets[0]);
  EXPECT_EQ(common::find_asset(assets, "notes.txt"), &assets[1]);
  EXPECT_EQ(common::find_asset(assets, "other.zip"), nullptr);

  // A run of other characters and dots becomes one dot, and dots at the start are dropped. In "My
  // App (x64).zip" the space and bracket make one dot, and so do the closing bracket and the dot
  // after it. Nothing is left of "...".
  const std::pair<std::string, std::string> names[] = {
      {"My App (x64).zip", "My.App.x64.zip"}, {"a..b", "a.b"},       {".hidden", "hidden"},
      {"Ünïcode ☃.tar.gz", "n.code.tar.gz"},  {"c++_-x", "c++_-x"}, {"...", ""},
  };
  for (const auto& [in, want] : names) EXPECT_EQ(common::github_asset_name(in), want) << in;
}

// The tag is a prefix and the version. The destination's setting wins over the product's prefix,
// blanks around it are trimmed, and "v" is used when neither is there.
TEST(CommonFiles, SmallTexts) {
  auto in = input({});
  in.product.tag_prefix = " app-v ";
  EXPECT_EQ(common::tag(in), "app-v1.2.0");
  // An empty setting still counts as set, so the tag has no prefix and the product's one is not
  // used.
  in.config.settings["tag_prefix"] = "";
  EXPECT_EQ(common::tag(in), "1.2.0");
  in.config.settings["tag_prefix"] = "release-";
  EXPECT_EQ(common::tag(in), "release-1.2.0");
  in.config.settings.clear();
  in.product.tag_prefix.reset();
  EXPECT_EQ(common::tag(in), "v1.2.0");

  // Units go by 1000 and the unit is chosen before rounding: 999,999 is below a million, so it
  // reads 1000.0 KB. MB is the largest unit in these rows, even for 1234.6 of them.
  const std::pair<uint64_t, std::string> sizes[] = {
      {0, "0 B"},           {999, "999 B"},           {1000, "1.0 KB"},          {1500, "1.5 KB"},
      {999'999, "1000.0 KB"}, {1'000'000, "1.0 MB"}, {2'500'000, "2.5 MB"}, {1'234'567'890, "1234.6 MB"},
  };
  for (const auto& [n, want] : sizes) EXPECT_EQ(common::size(n), want) << n;

  EXPECT_EQ(common::file_name("/out/App.zip"), "App.zip");
  EXPECT_EQ(common::file_name("/out/site/"), "site");
  // A path that ends in ".." or is just "/" has no usable last name, so the whole text is
  // returned.
  EXPECT_EQ(common::file_name("/out/.."), "/out/..");
  EXPECT_EQ(common::file_name("/"), "/");
  // The byte 0xFF cannot occur in UTF-8 and is replaced by U+FFFD, which is written as the three
  // bytes EF BF BD.
  EXPECT_EQ(common::file_name(std::string("/out/b\xffz")), "b\xEF\xBF\xBDz");
  EXPECT_EQ(common::goes_to("The GitHub token", "github.com"), "The GitHub token goes to github.com and nowhere else.");
}

}  // namespace
