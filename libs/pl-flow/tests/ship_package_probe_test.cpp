// A browser extension's Package steps through pl-probe, as an outsider drives
// them: the package taken from the recorded build's ZIP and one bill of
// materials for the run.
#include <gtest/gtest.h>

#include <algorithm>

#include "pl/json/json.hpp"
#include "pl/release/history.hpp"
#include "ship_probe_kit.hpp"

namespace {

namespace fs = std::filesystem;
using pl::model::Platform;

// The store is filled in process first, then a separate pl-probe process ships from it, and a
// context opened afterwards reads what that process saved. The inner block ends the first context
// before the probe opens the same home.
TEST(ShipPackageProbe, AnExtensionIsPackagedWithOneBillOfMaterials) {
  testkit::TempDir t;
  const fs::path home = t / "store";
  const fs::path root = t / "ext";
  testkit::FakeBin bin{t / "home"};
  // The format asks for ditto, which this machine stands in for: none is installed.
  testkit::write_file(t / "src/manifest.json", R"({"manifest_version":3,"name":"Ext","version":"1.0.0"})");
  const fs::path zip = root / "build/ext.zip";
  fs::create_directories(zip.parent_path());
  // The working folder is src and the input is ".", so manifest.json lands at the root of the
  // archive and not under a src/ folder.
  auto z = testkit::run_program("/usr/bin/zip", {"-q", "-r", zip.string(), "."}, {}, std::nullopt, t / "src");
  ASSERT_EQ(z.status, 0) << z.err;
  {
    auto p = ship_probe_kit::product("ext", "Ext", root, "1.0.0");
    pl::model::Target target;
    target.id = "ext";
    target.name = "Ext";
    target.platform = Platform::browser_extension;
    target.stack = pl::model::Stack(pl::model::Stack::web_extension);
    p.targets = {target};
    ship_probe_kit::save(home, p);
    auto ctx = pl::Context::open_for_tests(home);
    ASSERT_TRUE(ctx);
    const auto data = pl::json::Value::object({{"target", "ext"}, {"target_id", "ext"}});
    const pl::model::Artifact built{zip, "zip", Platform::browser_extension, fs::file_size(zip), std::nullopt};
    // The job builds nothing: it hands over the ready archive as its artifact, so the Package
    // steps find a finished build of target ext. The lambda captures copies because it runs as a
    // job, apart from this statement.
    auto r = ctx->jobs->spawn_with("ext", pl::jobs::JobKind::build, "Build", false, data,
                                   [=](pl::jobs::JobCtx) -> pl::Result<pl::jobs::JobOutput> {
                                     return pl::jobs::JobOutput{"Built", {built}, data};
                                   });
    ASSERT_TRUE(r);
    // The record must be finished before the context closes, as the probe reads it from the store.
    ASSERT_TRUE(ctx->jobs->wait(r->id));
  }
  auto r = ship_probe_kit::probe(
      bin, home,
      {"ship", "run", "ext",
       R"({"name":"Ship","steps":[{"step":"package","format":"crx-zip"},{"step":"package","format":"crx-zip"}]})",
       "1.0.0"});
  ASSERT_EQ(r.status, 0) << r.err;
  const auto lines = testkit::lines(r.out);
  EXPECT_NE(std::ranges::find(lines, "state succeeded"), lines.end()) << r.out;
  const auto made = std::ranges::find_if(lines, [](const std::string& l) { return l.starts_with("info\tDone: made "); });
  ASSERT_NE(made, lines.end()) << r.out;
  EXPECT_TRUE(made->ends_with(".zip")) << *made;

  // Both steps' packages, and the bill of materials once, beside the first.
  auto ctx = pl::Context::open_for_tests(home);
  ASSERT_TRUE(ctx);
  const auto saved = pl::release::history::releases(ctx->store, "ext");
  ASSERT_EQ(saved.size(), 1u);
  const auto& files = saved[0].artifacts;
  // Two Package steps give two zips, and the bill of materials is added once: 2 + 1 = 3, in the
  // order zip, sbom, zip.
  ASSERT_EQ(files.size(), 3u) << r.out;
  EXPECT_EQ(files[0].kind, "zip");
  EXPECT_EQ(files[1].kind, "sbom");
  EXPECT_EQ(files[1].platform, Platform::package);
  EXPECT_EQ(files[1].path.parent_path(), files[0].path.parent_path());
  EXPECT_EQ(files[1].size, fs::file_size(files[1].path));
  // A SHA-256 written in hex has 64 characters. A missing hash becomes the empty string, so it
  // fails here too instead of being dereferenced.
  EXPECT_EQ(files[1].sha256.value_or("").size(), 64u);
  EXPECT_EQ(files[2].kind, "zip");
}

}  // namespace
