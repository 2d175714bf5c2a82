// The CI screen's commands through the one-call verb: a Rust command-line
// tool in a real git repository whose GitHub origin is never contacted, and
// pl-fake as gh.
#include <gtest/gtest.h>

#include <filesystem>

#include <fmt/format.h>

#include "driver.hpp"
#include "pl/json/json.hpp"
#include "testkit/testkit.hpp"

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kPath = ".github/workflows/portlark-other-systems.yml";
constexpr std::string_view kNoRemote =
    "Files from other systems come from GitHub Actions; this project has no GitHub remote.\n";

std::string json_text(const std::string& s) { return pl::json::to_compact(pl::json::Value(s)); }

struct Ci : ::testing::Test {
  testkit::TempDir t;
  testkit::FakeTools tools{t / "home"};
  fs::path root = t / "atlas";
  testkit::GitRepo repo{root};

  void SetUp() override {
    tools.fake("gh", R"({"rules":[{"stdout":"[]\n"}]})");
    repo.write("Cargo.toml", "[package]\nname = \"atlas\"\nversion = \"1.0.0\"\nedition = \"2021\"\n");
    repo.write("src/main.rs", "fn main() {}\n");
    repo.commit("first");
    // No origin/HEAD and a detached checkout of another branch: "main" it is.
    repo.git({"checkout", "-q", "-b", "work"});
    repo.git({"checkout", "-q", "--detach"});
    auto added = testkit::run_portlark({"add", root.string()}, env());
    ASSERT_EQ(added.status, 0) << added.err;
  }
  testkit::Env env() const {
    auto e = tools.env();
    e["PORTLARK_HOME"] = (t / "store").string();
    e["PORTLARK_SECRETS"] = "memory";
    e["PORTLARK_GH"] = (tools.bin_dir() / "gh").string();
    return e;
  }
  testkit::RunResult call(const std::string& cmd, const std::string& args) const {
    return desktoptest::run_driver({"call", cmd, args}, env());
  }
  pl::json::Value answer(const std::string& cmd, const std::string& args) const {
    auto r = call(cmd, args);
    EXPECT_EQ(r.status, 0) << cmd << " " << args << ": " << r.err;
    auto v = pl::json::parse_value(r.out);
    return v ? std::move(*v) : pl::json::Value();
  }
  std::string state(const std::string& args) const {
    auto v = answer("ci_init", args);
    return v.find("state") ? *v.find("state")->as_string() : "";
  }
};

TEST_F(Ci, WithoutAGitHubRemoteNothingIsPlanned) {
  for (const std::string cmd : {"ci_preview", "ci_init"}) {
    auto r = call(cmd, R"({"productId":"atlas","replace":false})");
    EXPECT_EQ(r.status, 1) << cmd;
    EXPECT_EQ(r.err, kNoRemote) << cmd;
  }
  EXPECT_FALSE(fs::exists(root / kPath));
}

TEST_F(Ci, PreviewWriteAndHandMadeFiles) {
  repo.git({"remote", "add", "origin", "https://github.com/o/r.git"});
  const std::string next = fmt::format(
      "Commit and push {}. GitHub builds the other systems on the next push to main.", kPath);

  auto preview = answer("ci_preview", R"({"productId":"atlas","only":null})");
  EXPECT_EQ(pl::json::to_compact(*preview.find("exists")) + pl::json::to_compact(*preview.find("same")), "falsefalse");
  EXPECT_EQ(*preview.find("path")->as_string(), (root / kPath).string());
  EXPECT_EQ(pl::json::to_compact(preview.find("legs")->as_array()->at(0)),
            R"j({"token":"windows","label":"Windows (x64)","runner":"windows-latest"})j");
  EXPECT_EQ(answer("ci_preview", R"({"productId":"atlas","only":["linux"]})").find("legs")->as_array()->size(), 1u);
  EXPECT_FALSE(fs::exists(root / kPath));

  auto written = answer("ci_init", R"({"productId":"atlas","replace":false})");
  EXPECT_EQ(pl::json::to_compact(written),
            pl::json::to_compact(pl::json::Value::object({{"path", (root / kPath).string()},
                                                          {"state", "written"},
                                                          {"message", fmt::format("Wrote {}. {}", kPath, next)},
                                                          {"next_step", next},
                                                          {"notes", *preview.find("notes")},
                                                          {"backup", pl::json::Value()},
                                                          {"branch", "main"}})));
  EXPECT_EQ(testkit::read_file(root / kPath), *preview.find("text")->as_string());
  auto same = answer("ci_init", R"({"productId":"atlas","replace":false})");
  EXPECT_EQ(*same.find("message")->as_string(), fmt::format("{} is already there and up to date. {}", kPath, next));
  EXPECT_EQ(pl::json::to_compact(*answer("ci_preview", R"({"productId":"atlas"})").find("same")), "true");

  // Someone else's file, one too large and one not UTF-8 are left byte for byte.
  const std::string own = "name: mine\n";
  const std::string large(1048577, 'x');
  const std::string latin = "name: caf\xe9\n";
  for (const std::string& text : {own, large, latin}) {
    testkit::write_file(root / kPath, text);
    EXPECT_EQ(state(R"({"productId":"atlas","replace":false})"), "refused");
    EXPECT_TRUE(testkit::read_file(root / kPath) == text);
  }
  testkit::write_file(root / kPath, own);
  auto refused = answer("ci_init", R"({"productId":"atlas","replace":false})");
  EXPECT_NE(refused.find("message")->as_string()->find("(your own workflow)"), std::string::npos);
  auto replaced = answer("ci_init", R"({"productId":"atlas","replace":true})");
  EXPECT_EQ(*replaced.find("state")->as_string(), "replaced");
  const fs::path backup = *replaced.find("backup")->as_string();
  EXPECT_EQ(backup.parent_path(), t / "store/tmp/ci");
  EXPECT_EQ(testkit::read_file(backup), own);

  auto status = answer("ci_status", R"({"productId":"atlas"})");
  EXPECT_EQ(pl::json::to_compact(*status.find("workflow_exists")) + pl::json::to_compact(*status.find("version")) +
                pl::json::to_compact(*status.find("files")),
            "truenull[]");
}

TEST_F(Ci, AChangedBuildCommandWaitsForApproval) {
  repo.git({"remote", "add", "origin", "https://github.com/o/r.git"});
  auto product = pl::json::parse_value(testkit::run_probe({"store", "product", "atlas"}, env()).out);
  ASSERT_TRUE(product);
  (*product)["targets"].as_array()->at(0).as_object()->set(
      "build", *pl::json::parse_value(R"([{"program":"cargo","args":["build","--locked"]}])"));
  testkit::write_file(t / "changed.json", pl::json::to_compact(*product));
  ASSERT_EQ(testkit::run_probe({"store", "save-product", (t / "changed.json").string()}, env()).status, 0);

  auto r = call("ci_init", R"({"productId":"atlas","replace":false})");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("needs your yes"), std::string::npos) << r.err;
  auto filed = pl::json::parse_value(testkit::run_portlark({"approvals", "--all", "--json"}, env()).out);
  ASSERT_TRUE(filed && filed->as_array() && filed->as_array()->size() == 1u);
  EXPECT_EQ(*filed->as_array()->at(0).find("requested_by")->as_string(), "app");
  EXPECT_FALSE(fs::exists(root / kPath));
  EXPECT_EQ(call("ci_preview", R"({"productId":"atlas"})").status, 0);
}

TEST_F(Ci, FilesJobAndAMovedFolder) {
  auto job = answer("ci_files", R"({"productId":"atlas","run":7})");
  EXPECT_EQ(*job.find("title")->as_string(), "Files from CI for atlas 1.0.0");
  EXPECT_EQ(pl::json::to_compact(*job.find("data")), R"({"step":"ci-files"})");

  fs::rename(root, t / "elsewhere");
  const std::string gone = fmt::format(
      "Folder not found: the folder of atlas is not at {} any more (moved, renamed or deleted). Choose where it is now "
      "with Locate folder.\n",
      root.string());
  for (const std::string cmd : {"ci_status", "ci_files", "ci_preview", "ci_init"}) {
    auto r = call(cmd, R"({"productId":"atlas","replace":false})");
    EXPECT_EQ(r.status, 1) << cmd;
    EXPECT_EQ(r.err, gone) << cmd;
  }
}

}  // namespace
