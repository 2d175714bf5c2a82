// The packaging run as an outsider drives it: `pl-probe request` and
// `pl-probe package run` with the stand-in disk-image builder, pl-fake's
// Apple tools, the real `zip` and `zipinfo`, and small scripts standing in
// for the projects' own build tools.
#include <gtest/gtest.h>

#include "pl/json/json.hpp"
#include "probe_store_fixture.hpp"
#include "testkit/testkit.hpp"

namespace {

namespace fs = std::filesystem;
using testkit::lines;
using testkit::write_file;

// Runs pl-probe as a separate process and judges it by exit status, printed lines and the files it
// leaves. The Run fixture holds a project root and a vendor folder; a test writes its inputs and
// sets up its tools, product writes the product file, run starts the program, and value_of and
// has_line read its answer. The product file has one fixed path, so the latest call to product
// decides what a run sees. Strings that go into JSON pass through quoted, which adds the quotes
// and escapes. The tests outside the fixture send single questions to the probe.
std::string quoted(const std::string& s) { return pl::json::to_compact(pl::json::Value(s)); }

// The system tool prints the digest, then the file name. A SHA-256 digest is 256 bits, so 64
// hexadecimal digits, and cutting there leaves the digest alone. It gives the tests a value that
// does not come from the code under test.
std::string sha256sum(const fs::path& file) {
  return testkit::run_program("/usr/bin/sha256sum", {file.string()}).out.substr(0, 64);
}

// The answer to a request that names only its format: absent fields are written out as null, in
// this fixed order, because the test compares the text as a whole.
const std::string kDmgOnly =
    R"({"format":"dmg","input":null,"sign_identity":null,"installer_identity":null,"entitlements":null,)"
    R"("notarize":null,"dmg":null,"out_dir":null,"approval_id":null})";

TEST(RequestProbe, ReadEqualAndPlatform) {
  using testkit::run_probe;
  EXPECT_EQ(run_probe({"request", "read", R"({"format":"dmg"})"}).out, kDmgOnly + "\n");
  // input_sha256 and scenario_job are not part of what makes two requests equal, so adding them
  // changes nothing.
  EXPECT_EQ(run_probe({"request", "equal", R"({"format":"dmg"})",
                       R"({"format":"dmg","input_sha256":"x","scenario_job":"y"})"})
                .out,
            "true\n");
  // Inputs are compared as paths and not as text, so a doubled slash makes no difference.
  EXPECT_EQ(run_probe({"request", "equal", R"({"format":"dmg","input":"/a//b"})", R"({"format":"dmg","input":"/a/b"})"}).out,
            "true\n");
  EXPECT_EQ(run_probe({"request", "equal", R"({"format":"dmg"})", R"({"format":"zip"})"}).out, "false\n");
  // Format ids match by exact case. "AppImage" is therefore not the Linux format and gets the
  // answer for an unrecognised id, browser_extension.
  EXPECT_EQ(run_probe({"request", "platform-for", "AppImage"}).out, "browser_extension\n");
  EXPECT_EQ(run_probe({"request", "platform-for", "appimage"}).out, "linux\n");
  // The format has no default: a request without it is an error, with status 1 and the field named
  // on the error stream.
  auto bad = run_probe({"request", "read", R"({"input":"/a"})"});
  EXPECT_EQ(bad.status, 1);
  EXPECT_NE(bad.err.find("missing field `format`"), std::string::npos) << bad.err;
  EXPECT_EQ(run_probe({"package", "extensions-for", "xpi"}).out, "zip\nxpi\n");
}

// The vendor folder is copied afresh for each test, so nothing a run does to it reaches the
// fixtures in the source tree or another test.
struct Run : ProbeStore {
  fs::path vendor = t / "vendor";
  fs::path root = t / "R";

  void SetUp() override {
    fs::create_directories(root);
    fs::copy(fs::path(testkit::programs::source_dir) / "libs/pl-package/tests/fixtures/dmg-vendor", vendor,
             fs::copy_options::recursive);
  }
  // stacks is pasted in as raw JSON, so callers pass the quotes themselves, or an empty string for
  // no stacks; platform goes in without quotes. The version is always 1.2.0, but a run reports it
  // only when it is also passed as --version.
  fs::path product(const std::string& name, const std::string& stacks, const std::string& platform) const {
    const fs::path file = t / "product.json";
    write_file(file, R"({"id":"p","name":)" + quoted(name) + R"(,"root":)" + quoted(root.string()) +
                         R"(,"source":{"kind":"local"},"added":"2026-01-01T00:00:00Z","version":"1.2.0","stacks":[)" +
                         stacks + R"(],"targets":[{"id":"t","name":"t","platform":")" + platform +
                         R"(","stack":"xcode","build":[]}]})");
    return file;
  }
  // Passes what every run needs and puts the extra options last. It does not check the status,
  // since some tests expect a failure.
  testkit::RunResult run(const fs::path& product_file, const std::string& request, const fs::path& input,
                         const fs::path& out_dir, std::vector<std::string> more = {}) const {
    std::vector<std::string> args = {"package",   "run",           "--product", product_file.string(),
                                     "--request", request,         "--input",   input.string(),
                                     "--out-dir", out_dir.string(), "--vendor",  vendor.string()};
    args.insert(args.end(), more.begin(), more.end());
    return testkit::run_program(testkit::programs::probe, args, env());
  }
  // The value after "{key} " on its line.
  static std::string value_of(const testkit::RunResult& r, const std::string& key) {
    for (const auto& l : lines(r.out))
      if (l.starts_with(key + " ")) return l.substr(key.size() + 1);
    // A missing line gives a text naming the key instead of an empty string, so the failed
    // comparison says what was not printed.
    return "(no " + key + " line)";
  }
  static bool has_line(const testkit::RunResult& r, const std::string& line) {
    // The whole line has to match, so a longer line that merely contains the text does not count.
    auto all = lines(r.out);
    return std::ranges::find(all, line) != all.end();
  }
  static void zip_up(const fs::path& dir, const fs::path& zip_file) {
    // zip runs inside the folder and packs ".", so entry names are relative to it. Packing the
    // folder by its path would put manifest.json below other folders and spoil the tests that need
    // it on top.
    auto z = testkit::run_program("/usr/bin/zip", {"-q", "-r", zip_file.string(), "."}, {}, std::nullopt, dir);
    ASSERT_EQ(z.status, 0) << z.err;
  }
};

TEST_F(Run, AnUnsignedDiskImageIsMadeCheckedAndSummed) {
  write_file(root / "build/Notes.app/Contents/Info.plist", "<plist/>");
  write_file(root / "build/Notes.app/Contents/MacOS/Notes", "bin");
  tools.fake("hdiutil", R"({"rules":[{"exit":0}]})");
  // codesign and spctl both answer with a failure, and the run still ends with status 0: a missing
  // signature becomes a warning among the checks and does not stop the packaging.
  tools.fake("codesign", R"({"rules":[{"stderr":"x: code object is not signed at all\n","exit":1}]})");
  tools.fake("spctl", R"({"rules":[{"stderr":"x: rejected\n","exit":3}]})");
  const fs::path out = root / "dist/portlark/1.2.0";
  const fs::path dmg = out / "Notes 1.2.0.dmg";
  auto r = run(product("Notes", "", "mac_o_s"), R"({"format":"dmg"})", root / "build/Notes.app", out,
               {"--output", dmg.string(), "--version", "1.2.0", "--version-note", "The version is 1.2.0."});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_TRUE(has_line(r, "info The version is 1.2.0.")) << r.out;
  EXPECT_EQ(value_of(r, "summary"), "Made Notes 1.2.0.dmg");
  auto data = pl::json::parse_value(value_of(r, "data"));
  ASSERT_TRUE(data) << r.out;
  // Key order is part of the output, so the names are gathered in the order printed.
  std::vector<std::string> keys;
  for (const auto& [k, v] : *data->as_object()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"version", "checks", "checksums"}));
  EXPECT_EQ(*data->find("version")->as_string(), "1.2.0");
  const auto& first = (*data->find("checks")->as_array())[0];
  EXPECT_EQ(*first.find("level")->as_string(), "warn");
  EXPECT_EQ(*first.find("title")->as_string(), "The disk image is not signed");
  EXPECT_EQ(*data->find("checksums")->as_string(), (out / "SHA256SUMS").string());
  // This is the format sha256sum itself reads: digest, two spaces, and the bare file name, so the
  // list still works when the folder is moved.
  EXPECT_EQ(testkit::read_file(out / "SHA256SUMS"), sha256sum(dmg) + "  Notes 1.2.0.dmg\n");
  EXPECT_EQ(value_of(r, "artifacts"), R"([{"path":)" + quoted(dmg.string()) +
                                          R"(,"kind":"dmg","platform":"mac_o_s","size":)" +
                                          std::to_string(fs::file_size(dmg)) + R"(,"sha256":")" + sha256sum(dmg) +
                                          "\"}]");
  // The file sits one level above the version folder, so one "*" keeps the packages of all
  // versions out of git.
  EXPECT_EQ(testkit::read_file(root / "dist/portlark/.gitignore"), "*\n");

  // An existing .gitignore stays as it was; a pkg without a bundle id is
  // refused before any tool runs.
  write_file(root / "dist/portlark/.gitignore", "mine\n");
  // The call log already holds the first run's entries, so the count is taken now and compared
  // again after the refusal.
  const size_t before = tools.calls("codesign").size();
  auto pkg = run(product("Notes", "", "mac_o_s"), R"({"format":"pkg"})", root / "build/Notes.app", out,
                 {"--output", (out / "Notes 1.2.0.pkg").string()});
  EXPECT_EQ(pkg.status, 1);
  EXPECT_EQ(pkg.err,
            "The installer needs a bundle id and neither the product nor the app's Info.plist has one: set "
            "CFBundleIdentifier in the project, build again, then package.\n");
  EXPECT_EQ(tools.calls("codesign").size(), before);
  EXPECT_EQ(testkit::read_file(root / "dist/portlark/.gitignore"), "mine\n");
}

TEST_F(Run, AnExtensionZipIsCopiedOnlyWithItsManifestOnTop) {
  write_file(root / "ext/manifest.json", R"({"manifest_version":3,"name":"E","version":"1"})");
  write_file(root / "ext/bg.js", "x");
  zip_up(root / "ext", t / "top.zip");
  write_file(t / "nested/inner/manifest.json", "{}");
  // Here manifest.json ends up at inner/manifest.json, which is in the archive but not on top.
  zip_up(t / "nested", t / "nested.zip");
  tools.fake("ditto", R"({"rules":[{"zip":true}]})");
  const fs::path out = root / "dist/portlark/1";
  const std::string product_file = product("Ext", R"("web_extension")", "browser_extension").string();

  auto top = run(product_file, R"({"format":"crx-zip"})", t / "top.zip", out, {"--output", (out / "E.zip").string()});
  ASSERT_EQ(top.status, 0) << top.out << top.err;
  EXPECT_TRUE(has_line(top, "info Using the ZIP the build made: " + (t / "top.zip").string())) << top.out;
  EXPECT_TRUE(has_line(top, "info $ zipinfo -1 " + (t / "top.zip").string())) << top.out;
  // The bytes are equal to the input's, so the archive was copied and not packed again.
  EXPECT_EQ(testkit::read_file(out / "E.zip"), testkit::read_file(t / "top.zip"));
  EXPECT_EQ(value_of(top, "summary"), "Made E.zip");

  auto nested =
      run(product_file, R"({"format":"crx-zip"})", t / "nested.zip", out, {"--output", (out / "N.zip").string()});
  // An unsuitable ZIP is not an error: the run says why it is passed over and packs the folder
  // holding the manifest in the project.
  ASSERT_EQ(nested.status, 0) << nested.out << nested.err;
  EXPECT_TRUE(has_line(nested, "info " + (t / "nested.zip").string() +
                                   " has no manifest.json at its top; packing the extension folder instead."))
      << nested.out;
  // The newline in front ties the match to the start of a line, so the word inside another message
  // does not count.
  EXPECT_NE(nested.out.find("\ninfo Compressing "), std::string::npos) << nested.out;
  EXPECT_EQ(top.out.find("\ninfo Compressing "), std::string::npos) << top.out;

  // Not a ZIP at all: zipinfo fails, and the folder is packed too.
  write_file(t / "broken.zip", "not a zip");
  auto broken =
      run(product_file, R"({"format":"crx-zip"})", t / "broken.zip", out, {"--output", (out / "B.zip").string()});
  ASSERT_EQ(broken.status, 0) << broken.out << broken.err;
  EXPECT_NE(broken.out.find("\ninfo Compressing "), std::string::npos) << broken.out;
  EXPECT_NE(testkit::read_file(out / "SHA256SUMS").find("  B.zip\n"), std::string::npos);
}

TEST_F(Run, AndroidPackagesAreFoundWhereGradleWritesThem) {
  const std::string product_file = product("Droid", R"("android")", "android").string();
  const fs::path out = root / "dist/portlark/1.2.0";
  // Each call replaces the script. With set -e its first failing command ends it, and the
  // permissions are needed because a newly written file is not executable. The bodies use relative
  // paths, which land in the project because that is where the script is run.
  auto gradlew = [&](const std::string& body) {
    write_file(root / "gradlew", "#!/bin/sh\nset -e\n" + body);
    fs::permissions(root / "gradlew", fs::perms::owner_all);
  };
  gradlew("echo building\n");
  auto none = run(product_file, R"({"format":"apk"})", root, out);
  // A build that succeeds but leaves no package is no failure; the summary says so and no checksum
  // file is written.
  ASSERT_EQ(none.status, 0) << none.out << none.err;
  EXPECT_TRUE(has_line(none, "info $ " + (root / "gradlew").string() + " assembleRelease")) << none.out;
  EXPECT_EQ(value_of(none, "summary"), "Done; no new package files were found.");
  // Without --version the run reports "dev", although the product file says 1.2.0.
  EXPECT_EQ(value_of(none, "data"), R"({"version":"dev"})");
  EXPECT_FALSE(fs::exists(out / "SHA256SUMS"));

  // Older than the start: not counted.
  const std::string apk_dir = "app/build/outputs/apk/release";
  // The script makes the file during the run but dates it back to 2001, so it is the modification
  // time that rules it out.
  gradlew("mkdir -p " + apk_dir + "\necho old > " + apk_dir + "/old.apk\ntouch -d '2001-01-01 00:00' " + apk_dir +
          "/old.apk\n");
  EXPECT_EQ(value_of(run(product_file, R"({"format":"apk"})", root, out), "summary"),
            "Done; no new package files were found.");

  // Both files are new, but the one below node_modules belongs to a dependency and is not taken as
  // a result.
  gradlew("mkdir -p " + apk_dir + " node_modules/x\necho apk > " + apk_dir +
          "/app-release.apk\necho no > node_modules/x/dep.apk\n");
  auto made = run(product_file, R"({"format":"apk"})", root, out, {"--version", "1.2.0"});
  ASSERT_EQ(made.status, 0) << made.out << made.err;
  EXPECT_EQ(value_of(made, "summary"), "Made app-release.apk");
  // The package is copied from the build folder to the output folder, and the digest below is that
  // of the copy.
  EXPECT_EQ(testkit::read_file(out / "app-release.apk"), "apk\n");
  EXPECT_EQ(testkit::read_file(out / "SHA256SUMS"), sha256sum(out / "app-release.apk") + "  app-release.apk\n");
  EXPECT_EQ(value_of(made, "data"), R"({"version":"1.2.0","checksums":)" + quoted((out / "SHA256SUMS").string()) + "}");
  EXPECT_NE(value_of(made, "artifacts").find(R"("kind":"apk","platform":"android")"), std::string::npos);

  // A file of that name already in the output folder wins over the project's.
  gradlew("mkdir -p " + apk_dir + "\necho again > " + apk_dir + "/app-release.apk\necho direct > '" + out.string() +
          "/app-release.apk'\n");
  auto both = run(product_file, R"({"format":"apk"})", root, out);
  ASSERT_EQ(both.status, 0) << both.err;
  EXPECT_EQ(value_of(both, "summary"), "Made app-release.apk");
  EXPECT_EQ(testkit::read_file(out / "app-release.apk"), "direct\n");

  // A failing command ends the run with its error; an unknown format runs nothing.
  gradlew("echo broken >&2\nexit 4\n");
  auto failed = run(product_file, R"({"format":"apk"})", root, out);
  EXPECT_EQ(failed.status, 1);
  // The message is made of the command, its exit code and what it wrote to the error stream,
  // without doubling the final newline.
  EXPECT_EQ(failed.err, "`" + (root / "gradlew").string() + " assembleRelease` failed (exit 4): broken\n");
  auto unknown = run(product_file, R"({"format":"msi"})", root, out);
  EXPECT_EQ(unknown.status, 1);
  EXPECT_EQ(unknown.err, "msi is not available\n");
}

// The two files differ by half a second within the same second, so comparing whole seconds could
// not tell them apart.
TEST(PackageProbe, NewOutputsSinceAFractionOfASecond) {
  testkit::TempDir t;
  write_file(t / "a/x.apk", "x");
  write_file(t / "b.apk", "x");
  ASSERT_EQ(testkit::run_program("/usr/bin/touch", {"-d", "@1800000000.25", (t / "a/x.apk").string()}).status, 0);
  ASSERT_EQ(testkit::run_program("/usr/bin/touch", {"-d", "@1800000000.75", (t / "b.apk").string()}).status, 0);
  // With the limit at .5, the file from .25 is left out and the one from .75 is listed.
  EXPECT_EQ(testkit::run_probe({"package", "new-outputs", t.str(), "1800000000.5", "apk"}).out,
            (t / "b.apk").string() + "\n");
  // With the limit at exactly .25 both are listed: a file as old as the limit counts as new.
  EXPECT_EQ(testkit::run_probe({"package", "new-outputs", t.str(), "1800000000.25", "apk"}).out,
            (t / "a/x.apk").string() + "\n" + (t / "b.apk").string() + "\n");
}

}  // namespace
