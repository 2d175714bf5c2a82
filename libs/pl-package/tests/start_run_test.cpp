// The packaging run's body in a job of this process, with the stand-in
// disk-image builder, pl-fake's Apple tools, the real `zip` and `zipinfo`,
// and small scripts standing in for the projects' own build tools.
#include <gtest/gtest.h>

#include "fake_store_fixture.hpp"
#include "pl/json/json.hpp"
#include "pl/package/start/request.hpp"
#include "pl/package/start/run.hpp"
#include "pl/package/vendor.hpp"
#include "testkit/job.hpp"
#include "testkit/scoped_env.hpp"
#include "testkit/testkit.hpp"

namespace {

namespace fs = std::filesystem;
namespace start = pl::package::start;
using pl::model::Platform;
using Stack = pl::model::Stack;
using testkit::lines;
using testkit::write_file;

// Gives the JSON text of a string with its quotes and escapes, so a temporary path can be pasted
// into an expected JSON line as the writer would print it.
std::string quoted(const std::string& s) { return pl::json::to_compact(pl::json::Value(s)); }

// The system tool is the second opinion on checksums: it prints 64 hex digits, then the file name,
// and only the digits are kept.
std::string sha256sum(const fs::path& file) {
  return testkit::run_program("/usr/bin/sha256sum", {file.string()}).out.substr(0, 64);
}

// Each test builds a small project under `root`, sets up the fake tools it needs and calls `run`,
// often several times on the same project. `vendor` and `root` are built from `t`, so the base
// class has to be constructed first, which C++ guarantees.
struct Run : FakeStore {
  fs::path vendor = t / "vendor";
  fs::path root = t / "R";

  // What a run printed: the job's lines, then its output or its error's text.
  struct Ran {
    // When false, `error` holds the error's text while `summary`, `artifacts` and `data` stay
    // empty. `out` is filled either way, so a failed check can print it.
    bool ok = false;
    std::string out;
    // `artifacts` and `data` are compact JSON text, so tests can compare them as strings, key
    // order included.
    std::string summary, artifacts, data, error;
  };
  // The options a run may take beside its product, request, input and output folder.
  struct More {
    // Left empty, `output` becomes the output folder itself and `version` becomes "dev".
    std::optional<fs::path> output;
    std::optional<std::string> version, version_note;
  };

  void SetUp() override {
    fs::create_directories(root);
    // The copy must be recursive, or the fixture's subfolders would be left out. Each test gets
    // its own copy in its temporary folder.
    fs::copy(fs::path(testkit::programs::source_dir) / "libs/pl-package/tests/fixtures/dmg-vendor", vendor,
             fs::copy_options::recursive);
  }
  // An empty `stack` leaves the product with no stacks. The single target is marked as xcode
  // whatever `stack` says, so the Android and extension tests differ from the disk-image one only
  // in the product's own stack, its name and the platform.
  pl::model::Product product(const std::string& name, std::optional<pl::model::Stack::Kind> stack,
                             pl::model::Platform platform) const {
    pl::model::Product p;
    p.id = "p";
    p.name = name;
    p.root = root;
    p.added = "2026-01-01T00:00:00Z";
    p.version = "1.2.0";
    if (stack) p.stacks = {pl::model::Stack(*stack)};
    pl::model::Target target;
    target.id = "t";
    target.name = "t";
    target.platform = platform;
    target.stack = pl::model::Stack(pl::model::Stack::xcode);
    p.targets = {target};
    return p;
  }
  // Fills a `Prepared` by hand from the request's JSON and runs it in this process, then flattens
  // the result or the error into a `Ran`.
  Ran run(const pl::model::Product& product, const std::string& request, const fs::path& input,
          const fs::path& out_dir, const More& more = {}) const {
    auto req = pl::json::from_text<start::PackageRequest>(request);
    // An ASSERT cannot be used in a function that returns a value, so a request that does not
    // parse is reported here and the run goes on with a default one.
    EXPECT_TRUE(req) << request;
    start::Prepared prepared;
    prepared.product = product;
    prepared.request = req.value_or(start::PackageRequest{});
    prepared.input = input;
    prepared.out_dir = out_dir;
    prepared.output = more.output.value_or(out_dir);
    prepared.version = more.version.value_or("dev");
    // The disk-image options are held twice, in the request and beside it, so both must agree.
    prepared.dmg = prepared.request.dmg;
    prepared.version_note = more.version_note;
    // The environment must hold for the whole of `start::run`; it lasts until this function
    // returns.
    testkit::ScopedEnv scoped(env());
    pl::package::set_vendor_dir_for_tests(vendor);
    testkit::TestJob job;
    auto out = start::run(std::move(prepared), job.ctx());
    // The vendor folder is a setting of the whole process. It is cleared once the run is over, or
    // later tests in this program would look into a temporary folder that is gone.
    pl::package::set_vendor_dir_for_tests(std::nullopt);
    // Sets only `ok` and `out`; the other fields start empty and are filled below according to the
    // outcome.
    Ran r{bool(out), job.printed()};
    if (!out) {
      r.error = out.error().display();
      return r;
    }
    r.summary = out->summary.value_or("");
    r.artifacts = pl::json::to_compact(out->artifacts);
    r.data = pl::json::to_compact(out->data);
    return r;
  }
  // Compares whole lines, level word included: "info x" does not match a line that merely contains
  // it.
  static bool has_line(const Ran& r, const std::string& line) {
    // The lines need a name of their own, because the iterator from `find` is compared with their
    // end and must not outlive them.
    auto all = lines(r.out);
    return std::ranges::find(all, line) != all.end();
  }
  // Zips from inside `dir` with "." as the source, so entry names are relative to it: zipping
  // `ext` puts manifest.json at the top, zipping `nested` gives inner/manifest.json. A failed
  // ASSERT leaves only this helper, not the test that called it.
  static void zip_up(const fs::path& dir, const fs::path& zip_file) {
    auto z = testkit::run_program("/usr/bin/zip", {"-q", "-r", zip_file.string(), "."}, {}, std::nullopt, dir);
    ASSERT_EQ(z.status, 0) << z.err;
  }
};

TEST_F(Run, AnUnsignedDiskImageIsMadeCheckedAndSummed) {
  write_file(root / "build/Notes.app/Contents/Info.plist", "<plist/>");
  write_file(root / "build/Notes.app/Contents/MacOS/Notes", "bin");
  tools.fake("hdiutil", R"({"rules":[{"exit":0}]})");
  // codesign's answer for an unsigned file, with exit 1, must not fail the run. It turns up as the
  // first check, at level "warn".
  tools.fake("codesign", R"({"rules":[{"stderr":"x: code object is not signed at all\n","exit":1}]})");
  tools.fake("spctl", R"({"rules":[{"stderr":"x: rejected\n","exit":3}]})");
  const fs::path out = root / "dist/portlark/1.2.0";
  const fs::path dmg = out / "Notes 1.2.0.dmg";
  auto r = run(product("Notes", std::nullopt, Platform::mac_o_s), R"({"format":"dmg"})", root / "build/Notes.app",
               out, {dmg, "1.2.0", "The version is 1.2.0."});
  ASSERT_TRUE(r.ok) << r.out << r.error;
  EXPECT_TRUE(has_line(r, "info The version is 1.2.0.")) << r.out;
  EXPECT_EQ(r.summary, "Made Notes 1.2.0.dmg");
  auto data = pl::json::parse_value(r.data);
  ASSERT_TRUE(data) << r.out;
  std::vector<std::string> keys;
  for (const auto& [k, v] : *data->as_object()) keys.push_back(k);
  // The keys are gathered in written order, so this fixes their order as well as their names.
  EXPECT_EQ(keys, (std::vector<std::string>{"version", "checks", "checksums"}));
  EXPECT_EQ(*data->find("version")->as_string(), "1.2.0");
  const auto& first = (*data->find("checks")->as_array())[0];
  EXPECT_EQ(*first.find("level")->as_string(), "warn");
  EXPECT_EQ(*first.find("title")->as_string(), "The disk image is not signed");
  EXPECT_EQ(*data->find("checksums")->as_string(), (out / "SHA256SUMS").string());
  // The line has the form sha256sum itself writes: digits, two spaces and the bare file name
  // without its folder.
  EXPECT_EQ(testkit::read_file(out / "SHA256SUMS"), sha256sum(dmg) + "  Notes 1.2.0.dmg\n");
  EXPECT_EQ(r.artifacts, R"([{"path":)" + quoted(dmg.string()) +
                                          R"(,"kind":"dmg","platform":"mac_o_s","size":)" +
                                          std::to_string(fs::file_size(dmg)) + R"(,"sha256":")" + sha256sum(dmg) +
                                          "\"}]");
  // The ignore file goes in dist/portlark, above the version folder, so one file covers every
  // version.
  EXPECT_EQ(testkit::read_file(root / "dist/portlark/.gitignore"), "*\n");

  // An existing .gitignore stays as it was; a pkg without a bundle id is
  // refused before any tool runs.
  write_file(root / "dist/portlark/.gitignore", "mine\n");
  // The first run has already called codesign, so only an unchanged count shows that the refused
  // pkg run did not call it.
  const size_t before = tools.calls("codesign").size();
  auto pkg = run(product("Notes", std::nullopt, Platform::mac_o_s), R"({"format":"pkg"})", root / "build/Notes.app",
                 out, {out / "Notes 1.2.0.pkg"});
  EXPECT_FALSE(pkg.ok);
  EXPECT_EQ(pkg.error,
            "The installer needs a bundle id and neither the product nor the app's Info.plist has one: set "
            "CFBundleIdentifier in the project, build again, then package.");
  EXPECT_EQ(tools.calls("codesign").size(), before);
  EXPECT_EQ(testkit::read_file(root / "dist/portlark/.gitignore"), "mine\n");
}

TEST_F(Run, AnExtensionZipIsCopiedOnlyWithItsManifestOnTop) {
  write_file(root / "ext/manifest.json", R"({"manifest_version":3,"name":"E","version":"1"})");
  write_file(root / "ext/bg.js", "x");
  // Two archives that differ in depth: this one has the manifest at its top, the next has it one
  // folder down.
  zip_up(root / "ext", t / "top.zip");
  write_file(t / "nested/inner/manifest.json", "{}");
  zip_up(t / "nested", t / "nested.zip");
  tools.fake("ditto", R"({"rules":[{"zip":true}]})");
  const fs::path out = root / "dist/portlark/1";
  const auto product_file = product("Ext", Stack::web_extension, Platform::browser_extension);

  auto top = run(product_file, R"({"format":"crx-zip"})", t / "top.zip", out, {out / "E.zip"});
  ASSERT_TRUE(top.ok) << top.out << top.error;
  EXPECT_TRUE(has_line(top, "info Using the ZIP the build made: " + (t / "top.zip").string())) << top.out;
  EXPECT_TRUE(has_line(top, "info $ zipinfo -1 " + (t / "top.zip").string())) << top.out;
  // Equal bytes show the build's ZIP was copied, not packed again.
  EXPECT_EQ(testkit::read_file(out / "E.zip"), testkit::read_file(t / "top.zip"));
  EXPECT_EQ(top.summary, "Made E.zip");

  auto nested = run(product_file, R"({"format":"crx-zip"})", t / "nested.zip", out, {out / "N.zip"});
  ASSERT_TRUE(nested.ok) << nested.out << nested.error;
  EXPECT_TRUE(has_line(nested, "info " + (t / "nested.zip").string() +
                                   " has no manifest.json at its top; packing the extension folder instead."))
      << nested.out;
  // The added newline lets the search match the first line of the output too, and the rest of the
  // line is left open.
  EXPECT_NE(("\n" + nested.out).find("\ninfo Compressing "), std::string::npos) << nested.out;
  EXPECT_EQ(("\n" + top.out).find("\ninfo Compressing "), std::string::npos) << top.out;

  // Not a ZIP at all: zipinfo fails, and the folder is packed too.
  write_file(t / "broken.zip", "not a zip");
  auto broken = run(product_file, R"({"format":"crx-zip"})", t / "broken.zip", out, {out / "B.zip"});
  ASSERT_TRUE(broken.ok) << broken.out << broken.error;
  EXPECT_NE(("\n" + broken.out).find("\ninfo Compressing "), std::string::npos) << broken.out;
  EXPECT_NE(testkit::read_file(out / "SHA256SUMS").find("  B.zip\n"), std::string::npos);
}

TEST_F(Run, AndroidPackagesAreFoundWhereGradleWritesThem) {
  const auto product_file = product("Droid", Stack::android, Platform::android);
  const fs::path out = root / "dist/portlark/1.2.0";
  // Replaces the project's gradlew for the next run. With `set -e` the script stops at its first
  // failing command, and it needs the owner's execute bit to be started at all.
  auto gradlew = [&](const std::string& body) {
    write_file(root / "gradlew", "#!/bin/sh\nset -e\n" + body);
    fs::permissions(root / "gradlew", fs::perms::owner_all);
  };
  gradlew("echo building\n");
  // The build succeeds but leaves no package, which is not an error: the data holds only the
  // version and no checksum file is written.
  auto none = run(product_file, R"({"format":"apk"})", root, out);
  ASSERT_TRUE(none.ok) << none.out << none.error;
  EXPECT_TRUE(has_line(none, "info $ " + (root / "gradlew").string() + " assembleRelease")) << none.out;
  EXPECT_EQ(none.summary, "Done; no new package files were found.");
  EXPECT_EQ(none.data, R"({"version":"dev"})");
  EXPECT_FALSE(fs::exists(out / "SHA256SUMS"));

  // Older than the start: not counted.
  const std::string apk_dir = "app/build/outputs/apk/release";
  // The file is in the right folder, but `touch` sets its time back to 2001, long before the run
  // began.
  gradlew("mkdir -p " + apk_dir + "\necho old > " + apk_dir + "/old.apk\ntouch -d '2001-01-01 00:00' " + apk_dir +
          "/old.apk\n");
  EXPECT_EQ(run(product_file, R"({"format":"apk"})", root, out).summary, "Done; no new package files were found.");

  // The paths are relative, so the script has to run in the project root for them to land there.
  // The apk under node_modules must not be picked up, and the one-line SHA256SUMS below confirms
  // it.
  gradlew("mkdir -p " + apk_dir + " node_modules/x\necho apk > " + apk_dir +
          "/app-release.apk\necho no > node_modules/x/dep.apk\n");
  auto made = run(product_file, R"({"format":"apk"})", root, out, {.version = "1.2.0"});
  ASSERT_TRUE(made.ok) << made.out << made.error;
  EXPECT_EQ(made.summary, "Made app-release.apk");
  // Gradle wrote the file deep in the project; the run has put a copy in the output folder.
  EXPECT_EQ(testkit::read_file(out / "app-release.apk"), "apk\n");
  EXPECT_EQ(testkit::read_file(out / "SHA256SUMS"), sha256sum(out / "app-release.apk") + "  app-release.apk\n");
  EXPECT_EQ(made.data, R"({"version":"1.2.0","checksums":)" + quoted((out / "SHA256SUMS").string()) + "}");
  EXPECT_NE(made.artifacts.find(R"("kind":"apk","platform":"android")"), std::string::npos);

  // A file of that name already in the output folder wins over the project's.
  gradlew("mkdir -p " + apk_dir + "\necho again > " + apk_dir + "/app-release.apk\necho direct > '" + out.string() +
          "/app-release.apk'\n");
  auto both = run(product_file, R"({"format":"apk"})", root, out);
  ASSERT_TRUE(both.ok) << both.error;
  EXPECT_EQ(both.summary, "Made app-release.apk");
  // The script wrote "again" in the project and "direct" in the output folder. Reading "direct"
  // shows the second was not overwritten by a copy of the first.
  EXPECT_EQ(testkit::read_file(out / "app-release.apk"), "direct\n");

  // A failing command ends the run with its error; an unknown format runs nothing.
  gradlew("echo broken >&2\nexit 4\n");
  auto failed = run(product_file, R"({"format":"apk"})", root, out);
  EXPECT_FALSE(failed.ok);
  EXPECT_EQ(failed.error, "`" + (root / "gradlew").string() + " assembleRelease` failed (exit 4): broken");
  // The failing gradlew is still in place, so its exit 4 would show in the error if it had been
  // started.
  auto unknown = run(product_file, R"({"format":"msi"})", root, out);
  EXPECT_FALSE(unknown.ok);
  EXPECT_EQ(unknown.error, "msi is not available");
}

}  // namespace
