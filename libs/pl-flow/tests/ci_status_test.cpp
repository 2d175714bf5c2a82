// The CI records, the status and files answers read back from job records,
// and the small texts the collection describes its files with.
#include "pl/flow/ci/status.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

#include "ci_products.hpp"
#include "pl/flow/ci/collect.hpp"
#include "pl/flow/ci/workflow.hpp"
#include "pl/json/json.hpp"
#include "pl/library/context.hpp"
#include "testkit/testkit.hpp"

namespace {

namespace fs = std::filesystem;
namespace ci = pl::flow::ci;
namespace json = pl::json;
using ci::Arch;
using ci::Os;

TEST(CiTexts, VersionsNamesAndLabels) {
  const std::tuple<std::string, std::string, std::string> named[] = {
      {"mytool-x86_64-pc-windows-msvc.zip", "1.4.0", "mytool-1.4.0-x86_64-pc-windows-msvc.zip"},
      {"tool-windows_amd64.zip", "1.4.0", "tool-1.4.0-windows_amd64.zip"},
      {"tool_windows_amd64.zip", "1.4.0", "tool_windows_amd64.zip"},
      {"app-1.2.3-x86_64-unknown-linux-gnu.tar.gz", "1.2.3", "app-1.2.3-x86_64-unknown-linux-gnu.tar.gz"},
      {"t-aarch64-apple-darwin-x86_64-.zip", "2.0", "t-aarch64-apple-darwin-2.0-x86_64-.zip"},
  };
  for (const auto& [name, version, out] : named) EXPECT_EQ(ci::with_version(name, version), out) << name;

  for (const auto& [v, core] : std::vector<std::pair<std::string, std::string>>{
           {"2.0.0-beta.1", "2.0.0"}, {"2.0.0+build.7", "2.0.0"}, {"2.0.0", "2.0.0"}, {"-x", ""}})
    EXPECT_EQ(ci::core_version(v), core);

  const std::tuple<Os, std::optional<Arch>, std::string> labels[] = {
      {Os::mac_o_s, Arch::x64, "macOS Intel"},      {Os::mac_o_s, Arch::arm64, "macOS Apple silicon"},
      {Os::mac_o_s, std::nullopt, "macOS"},         {Os::mac_o_s, Arch::universal, "macOS universal"},
      {Os::windows, Arch::x64, "Windows x64"},      {Os::linux, Arch::arm64, "Linux arm64"},
      {Os::linux, std::nullopt, "Linux"},           {Os::windows, Arch::x86, "Windows x86"},
  };
  for (const auto& [os, arch, label] : labels) EXPECT_EQ(ci::group_label(os, arch), label);
}

TEST(CiRecords, RunsAndFilesReadAndWrite) {
  auto runs = ci::read_runs(
      R"([{"databaseId":42,"status":"completed","conclusion":"success","createdAt":"x","url":"u","workflowName":"w",)"
      R"("headSha":"abc"},{"databaseId":7}])");
  ASSERT_TRUE(runs) << runs.error().display();
  ASSERT_EQ(runs->size(), 2u);
  EXPECT_EQ((*runs)[0], (ci::RunInfo{42, "completed", "success", "u", "abc"}));
  EXPECT_EQ((*runs)[1], (ci::RunInfo{7, "", "", "", ""}));
  for (const std::string bad : {R"([{"status":"completed"}])", R"([{"databaseId":1,"status":null}])",
                                R"([{"databaseId":1,"databaseId":2}])", R"({"databaseId":1})"})
    EXPECT_FALSE(ci::read_runs(bad)) << bad;

  const ci::CiFile file{"/p/a.zip", Os::windows, std::nullopt, "cli", true};
  EXPECT_EQ(json::to_compact(file), R"({"path":"/p/a.zip","os":"windows","arch":null,"target_id":"cli","sig":true})");
  EXPECT_EQ(json::from_text<ci::CiFile>(json::to_compact(file)), file);
  auto bare = json::from_text<ci::CiFile>(R"({"path":"/a","target_id":"","sig":false,"extra":1})");
  ASSERT_TRUE(bare);
  EXPECT_FALSE(bare->os || bare->arch);
  for (const std::string bad : {R"({"path":"/a","sig":false})", R"({"path":"/a","target_id":""})"})
    EXPECT_FALSE(json::from_text<ci::CiFile>(bad)) << bad;
  auto pair = json::from_text<ci::CiMissing>(R"j(["linux-arm64","Linux (arm64)"])j");
  ASSERT_TRUE(pair) << pair.error().display();
  EXPECT_EQ(pair->leg, "linux-arm64");
}

TEST(CiJudge, RunsThatCannotBeCollected) {
  const std::string commit = "0123456789abcdef";
  EXPECT_FALSE(ci::judge({42, "completed", "success", "u", commit}, commit));
  auto building = ci::judge({42, "queued", "", "https://x/42", commit}, commit);
  ASSERT_TRUE(building);
  EXPECT_EQ(building->first, "building");
  EXPECT_EQ(building->second, "CI is still building 0123456 (https://x/42). Run this again when it ends.");
  auto failed = ci::judge({42, "completed", "cancelled", "https://x/42", commit}, commit);
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->first, "failed");
  EXPECT_EQ(failed->second, "The CI run for 0123456 failed: https://x/42. gh run view 42 --log-failed shows why.");
  EXPECT_EQ(ci::short_id("abc"), "abc");
}

TEST(CiMissingLegs, LegsWithoutFiles) {
  testkit::TempDir dir;
  auto atlas = ci_test::atlas();
  atlas.root = dir.path();
  const std::vector<ci::CiFile> two = {{"/a.zip", Os::windows, Arch::x64, "cli", false},
                                       {"/a.tar.gz", Os::linux, Arch::x64, "cli", false}};
  EXPECT_EQ(ci::missing_legs(atlas, two), (std::vector<ci::CiMissing>{{"linux-arm64", "Linux (arm64)"}}));
  const std::vector<ci::CiFile> unknown = {{"/a.zip", Os::windows, std::nullopt, "cli", false},
                                           {"/a.tar.gz", Os::linux, std::nullopt, "cli", false}};
  EXPECT_TRUE(ci::missing_legs(atlas, unknown).empty());
  EXPECT_EQ(ci::missing_legs(atlas, {}).size(), 3u);
  // A workflow on disk that no longer builds a leg never reports it.
  testkit::write_file(dir / pl::flow::ci_workflow::workflow_path, "      name: portlark-cli-windows-x64\n");
  EXPECT_EQ(ci::missing_legs(atlas, {}), (std::vector<ci::CiMissing>{{"windows-x64", "Windows (x64)"}}));
}

TEST(CiSignatures, OneNotePerSystemWithoutAnUpdateSignature) {
  testkit::TempDir dir;
  auto ctx = pl::Context::open_for_tests(dir / "store");
  ASSERT_TRUE(ctx);
  auto app = ci_test::product("app", "App", {pl::model::Stack::tauri});
  app.root = dir / "app";
  fs::create_directories(app.root);
  const std::vector<ci::CiFile> files = {{dir / "App_1.0.0_x64.msi", Os::windows, Arch::x64, "w", false},
                                         {dir / "App_1.0.0_x64-setup.exe", Os::windows, Arch::x64, "w", false},
                                         {dir / "app_1.0.0_amd64.deb", Os::linux, Arch::x64, "l", false},
                                         {dir / "app_1.0.0_amd64.AppImage", Os::linux, Arch::x64, "l", false}};
  for (const auto& f : files) testkit::write_file(f.path, "x");
  EXPECT_TRUE(ci::signature_gaps(*ctx, app, files).empty()) << "no updater key in the project";
  testkit::write_file(app.root / "src-tauri/tauri.conf.json", R"({"plugins":{"updater":{"pubkey":"abc"}}})");
  EXPECT_EQ(ci::signature_gaps(*ctx, app, files),
            (std::vector<std::string>{"No update signature for the Windows file: latest.json will leave Windows out.",
                                      "No update signature for the Linux file: latest.json will leave Linux out."}));
}

// Job records of CI files jobs, as the collection leaves them.
struct CiJobs : ::testing::Test {
  testkit::TempDir dir;
  std::optional<pl::Context> ctx;
  pl::model::Product product = ci_test::atlas();

  void SetUp() override {
    auto opened = pl::Context::open_for_tests(dir / "store");
    ASSERT_TRUE(opened);
    ctx.emplace(std::move(*opened));
    product.root = dir / "atlas";
    fs::create_directories(product.root);
  }
  pl::jobs::JobRecord job(pl::Result<pl::jobs::JobOutput> outcome) {
    auto started = ctx->jobs->spawn_with(product.id, pl::jobs::JobKind::other, "Files from CI", false,
                                         json::Value::object({{"step", "ci-files"}}),
                                         [outcome](pl::jobs::JobCtx) { return outcome; });
    EXPECT_TRUE(started);
    return *ctx->jobs->wait(started->id);
  }
  pl::jobs::JobRecord collection(const std::string& version, const std::string& file, json::Value run_id) {
    testkit::write_file(dir / file, "x");
    const ci::CiFile f{dir / file, Os::linux, Arch::x64, "cli", false};
    json::Value data = json::Value::object({{"step", "ci-files"},
                                            {"state", "collected"},
                                            {"version", version},
                                            {"commit", "c0ffee"},
                                            {"run_id", std::move(run_id)},
                                            {"run_url", "https://x/42"},
                                            {"files", json::to_value(std::vector{f})},
                                            {"missing", json::Value(json::Array())},
                                            {"notes", json::to_value(std::vector<std::string>{"a note"})}});
    pl::model::Artifact a{dir / file, "tarball", pl::model::Platform::cli, 1, std::nullopt};
    return job(pl::jobs::JobOutput{"1 file", {a}, std::move(data)});
  }
};

TEST_F(CiJobs, StatusAndCollectedReadTheNewestCollectionWithFiles) {
  auto none = ci::status(*ctx, product);
  EXPECT_EQ(json::to_compact(none),
            R"({"workflow_path":)" + json::to_compact(json::Value((product.root / pl::flow::ci_workflow::workflow_path).string())) +
                R"(,"workflow_exists":false,"version":null,"commit":null,"run_id":null,"run_url":null,"at":null,)"
                R"("files":[],"missing":[],"notes":[],"job_id":null})");

  const auto older = collection("1.0.0", "old.tar.gz", json::Value(uint64_t{42}));
  const auto newer = collection("1.1.0", "new.tar.gz", json::Value(int64_t{-1}));
  auto s = ci::status(*ctx, product);
  EXPECT_EQ(s.job_id, newer.id);
  EXPECT_EQ(s.run_id, std::nullopt) << "a negative run id reads as none";
  EXPECT_EQ(s.notes, std::vector<std::string>{"a note"});

  fs::remove(dir / "new.tar.gz");
  s = ci::status(*ctx, product);
  EXPECT_EQ(s.job_id, older.id);
  EXPECT_EQ(s.version, "1.0.0");
  EXPECT_EQ(s.run_id, 42u);
  ASSERT_EQ(s.files.size(), 1u);
  EXPECT_EQ(s.at, older.finished);

  EXPECT_FALSE(ci::collected(*ctx, product.id, "1.1.0")) << "its files are gone; older ones are not tried";
  auto found = ci::collected(*ctx, product.id, "1.0.0");
  ASSERT_TRUE(found);
  EXPECT_EQ(found->job.id, older.id);
  EXPECT_FALSE(ci::collected_for_head(*ctx, product, "1.0.0")) << "no commit in this folder";
}

TEST_F(CiJobs, FilesAnswers) {
  const auto building = job(std::unexpected(ci::fail("building", "CI is still building.",
                                                     json::Value::object({{"run_url", "https://x/42"}}))));
  auto a = ci::files_answer(building);
  EXPECT_EQ(json::to_compact(a),
            R"({"files":[],"job_id":")" + building.id +
                R"(","message":"CI is still building.","missing":[],"notes":[],"run_url":"https://x/42",)"
                R"("state":"building","success":false})");
  const auto plain = job(std::unexpected(pl::msg("gh is not signed in: gh auth login.")));
  EXPECT_EQ(*ci::files_answer(plain).find("state"), json::Value("none"));
  const auto done = collection("1.0.0", "a.tar.gz", json::Value(uint64_t{42}));
  a = ci::files_answer(done);
  EXPECT_EQ(*a.find("state"), json::Value("collected"));
  EXPECT_EQ(*a.find("message"), json::Value("1 file"));
  EXPECT_EQ(a.find("files")->as_array()->size(), 1u);
}

}  // namespace
