// Packaging from the window: the ZIP input taken from the newest build,
// packaging runs and notarize requests refused or filed once, the checks over
// the newest files and the bill of materials.
#include "pl/desktop/ship_package.hpp"

#include <gtest/gtest.h>

#include "fake_host.hpp"
#include "pl/library/context.hpp"
#include "pl/package/formats.hpp"
#include "ship_home.hpp"

namespace {

using desktoptest::text_of;
using pl::jobs::JobKind;
using pl::jobs::JobState;
using shiptest::Home;
using shiptest::str;
namespace json = pl::json;
namespace fs = std::filesystem;

TEST(ShipPackage, AZipWithoutInputPacksTheNewestBuildsFirstFileStillThere) {
  struct Job {
    JobKind kind;
    JobState state;
    std::vector<std::string> files;  // under the project folder
    std::string artifact_kind = "file";
  };
  struct Case {
    std::string name;
    std::vector<Job> jobs;  // oldest first
    std::string format = "zip";
    std::optional<std::string> input;  // the request's input, under the project folder
    std::optional<std::string> filled;
    bool app_folder = false;  // the product's expected app is there
  };
  const Case cases[] = {
      {"plain program", {{JobKind::build, JobState::succeeded, {"gone", "bin/tool", "bin/other"}}}, "zip", {}, "bin/tool"},
      {"a newer build without files is passed over",
       {{JobKind::build, JobState::succeeded, {"bin/tool"}},
        {JobKind::build, JobState::succeeded, {}},
        {JobKind::build, JobState::failed, {"bin/other"}},
        {JobKind::package, JobState::succeeded, {"bin/other"}}},
       "zip", {}, "bin/tool"},
      {"an app by extension", {{JobKind::build, JobState::succeeded, {"bin/tool", "Demo.app"}}}, "zip", {}, {}},
      {"an app by kind", {{JobKind::build, JobState::succeeded, {"bin/tool"}, "app"}}, "zip", {}, {}},
      {"the expected app is there", {{JobKind::build, JobState::succeeded, {"bin/tool"}}}, "zip", {}, {}, true},
      {"every file deleted", {{JobKind::build, JobState::succeeded, {"gone"}}}, "zip", {}, {}},
      {"no build", {}, "zip", {}, {}},
      {"a disk image", {{JobKind::build, JobState::succeeded, {"bin/tool"}}}, "dmg", {}, {}},
      {"an input given", {{JobKind::build, JobState::succeeded, {"bin/tool"}}}, "zip", "bin/other", "bin/other"},
  };
  for (const auto& c : cases) {
    testkit::TempDir t;
    auto ctx = pl::Context::open_for_tests(t / "store");
    ASSERT_TRUE(ctx);
    pl::model::Product product;
    product.id = "demo";
    product.name = "Demo";
    product.root = t / "demo";
    testkit::write_file(product.root / "bin/tool", "x");
    testkit::write_file(product.root / "bin/other", "x");
    if (c.app_folder) fs::create_directories(pl::package::formats::expected_app(product));
    int n = 0;
    for (const auto& job : c.jobs) {
      std::vector<fs::path> files;
      for (const auto& f : job.files) files.push_back(product.root / f);
      shiptest::write_job(t / "store", ++n, job.kind, job.state, files, job.artifact_kind);
    }
    pl::package::start::PackageRequest request;
    request.format = c.format;
    if (c.input) request.input = product.root / *c.input;
    auto filled = pl::desktop::fill_input(*ctx, product, request);
    EXPECT_EQ(filled.input, c.filled ? std::optional<fs::path>(product.root / *c.filled) : std::nullopt) << c.name;
    filled.input = request.input;
    EXPECT_EQ(filled, request) << c.name;
  }
}

TEST(ShipPackage, NotarizingNeedsAnApprovedRequestFiledOnce) {
  Home h;
  h.product();
  EXPECT_EQ(h.failure("start_package", R"({"productId":"demo","request":{"format":"zip",)"
                                       R"("notarize":{"kind":"keychain_profile","value":"abc"}}})"),
            "notarizing uploads to Apple and needs an approved request first");
  EXPECT_EQ(h.failure("start_package", R"({"productId":"demo","request":{"input":"x"}})"),
            "invalid args `request` for command `start_package`: missing field `format`");
  EXPECT_EQ(h.job_files(), 0u);

  desktoptest::Started s;
  const auto& ctx = s.app->core().ctx();
  auto p = shiptest::demo(s.dir / "demo");
  pl::model::Target tool;
  tool.id = "tool";
  tool.name = "Tool";
  tool.platform = pl::model::Platform::cli;
  tool.build = {pl::model::CommandSpec("true", {})};
  tool.outputs = {"bin/tool"};
  p.targets = {tool};
  ASSERT_TRUE(ctx->store.save_product(p));
  testkit::write_file(p.root / "bin/tool", "x");
  const std::string request = R"({"format":"zip","input":")" + (p.root / "bin/tool").string() +
                              R"(","notarize":{"kind":"keychain_profile","value":"abc"},"sign_identity":)";
  auto ask = [&](const std::string& identity) {
    return s.call("request_notarize", R"({"productId":"demo","request":)" + request + identity + "}}");
  };
  auto blank = ask(R"("  ")");
  EXPECT_FALSE(blank.ok);
  EXPECT_EQ(text_of(blank),
            "Notarizing needs the app signed with a Developer ID Application identity, and none is chosen for Demo. "
            "Choose one in Settings, Signing.");
  EXPECT_TRUE(ctx->approvals.list(false).empty());

  auto first = ask(R"x("Developer ID Application: Example (AB12CD34EF)")x");
  auto second = ask(R"x("Developer ID Application: Example (AB12CD34EF)")x");
  ASSERT_TRUE(first.ok) << text_of(first);
  ASSERT_TRUE(second.ok) << text_of(second);
  EXPECT_EQ(json::to_compact(*first.value.find("already_waiting")), "false");
  EXPECT_EQ(json::to_compact(*second.value.find("already_waiting")), "true");
  EXPECT_EQ(str(*first.value.find("approval"), "id"), str(*second.value.find("approval"), "id"));
  EXPECT_EQ(str(*first.value.find("approval"), "action"), "notarize");
  EXPECT_EQ(ctx->approvals.list(false).size(), 1u);
}

TEST(ShipPackage, FormatsChecksAndTheBillOfMaterials) {
  desktoptest::Started s;
  const auto& ctx = s.app->core().ctx();
  const std::string id = R"({"productId":"demo"})";
  EXPECT_EQ(text_of(s.call("package_formats", R"({"productId":"gone"})")), "not found: product gone");
  const fs::path root = s.dir / "demo";
  fs::create_directories(root);
  ASSERT_TRUE(ctx->store.save_product(shiptest::demo(root)));
  EXPECT_TRUE(s.call("package_formats", id).value.as_array());

  // The newest build's files, then those of the newest packaging run, notarizing included.
  auto details = [&] {
    std::vector<std::string> out;
    const auto checks = s.call("compliance", id);
    for (const auto& check : *checks.value.as_array())
      if (str(check, "id") == "plist.readable") out.push_back(str(check, "detail"));
    return out;
  };
  EXPECT_TRUE(details().empty());
  int n = 0;
  for (auto [kind, state, file] : {std::tuple{JobKind::build, JobState::succeeded, "/d/Built.app"},
                                   std::tuple{JobKind::package, JobState::succeeded, "/d/Packed.app"},
                                   std::tuple{JobKind::notarize, JobState::succeeded, "/d/Notarized.app"},
                                   std::tuple{JobKind::package, JobState::failed, "/d/Failed.app"}})
    shiptest::write_job(s.dir / "store", ++n, kind, state, {file});
  EXPECT_EQ(details(), (std::vector<std::string>{"/d/Built.app/Contents/Info.plist", "/d/Notarized.app/Contents/Info.plist"}));

  const fs::path dev = root / "dist/portlark/dev/Demo dev sbom.cdx.json";
  EXPECT_EQ(text_of(s.call("write_sbom", id)), dev.string());
  EXPECT_TRUE(fs::is_regular_file(dev));

  // The project's own version wins and is kept in the library.
  testkit::write_file(root / "VERSION", "1.4.0\n");
  const fs::path written = root / "dist/portlark/1.4.0/Demo 1.4.0 sbom.cdx.json";
  EXPECT_EQ(text_of(s.call("write_sbom", id)), written.string());
  EXPECT_TRUE(fs::is_regular_file(written));
  EXPECT_EQ(ctx->store.product("demo")->version, "1.4.0");
}

}  // namespace
