// The CI tools through the MCP server over pipes: a Rust command-line tool in
// a real git repository with a GitHub origin, and pl-fake as gh.
#include <gtest/gtest.h>

#include "mcp_pipes.hpp"
#include "pl/flow/ci/init.hpp"
#include "pl/jobs/manager.hpp"
#include "pl/library/context.hpp"
#include "pl/store/store.hpp"
#include "testkit/scoped_env.hpp"

namespace {

namespace fs = std::filesystem;
namespace json = pl::json;
using mcp_test::compact;

// Relative to the repository. Messages show it in this form, while the `path` field and the checks
// on disk join it to the root.
constexpr std::string_view kPath = ".github/workflows/portlark-other-systems.yml";
constexpr std::string_view kNext =
    "Commit and push .github/workflows/portlark-other-systems.yml. GitHub builds the other systems on the next push to "
    "main.";

struct Atlas : mcp_test::Server {
  testkit::FakeTools fakes{t / "home"};
  // The lambda runs while the members are being set up, so fakes has to be declared before env. It
  // adds the path of the fake gh to the fake tools' environment before the server starts.
  testkit::ScopedEnv env{[this] {
    auto e = fakes.env();
    e["PORTLARK_GH"] = (fakes.bin_dir() / "gh").string();
    return e;
  }()};
  fs::path root = t / "atlas";
  testkit::GitRepo repo{root};

  // The repository gets its files, a commit and its origin before add_product looks at it, and the
  // server has to be running by then because the product is added through a tool call. EXPECT is
  // used because ASSERT returns from its function and does not compile in a constructor; the same
  // holds for state_and_message, which returns a string.
  Atlas() {
    repo.write("Cargo.toml", "[package]\nname = \"atlas\"\nversion = \"1.0.0\"\nedition = \"2021\"\n");
    repo.write("src/main.rs", "fn main() {}\n");
    repo.commit("first");
    repo.git({"remote", "add", "origin", "git@github.com:o/r.git"});
    start();
    initialize();
    Outcome added = tool("add_product", json::to_compact(json::Value::object({{"source", root.string()}})));
    EXPECT_FALSE(added.failed) << added.error();
  }
  std::string state_and_message(std::string_view args) {
    Outcome o = tool("ci_init", args);
    EXPECT_FALSE(o.failed) << o.error();
    return *o.content["state"].as_string() + ": " + *o.content["message"].as_string();
  }
};

TEST(McpCiTools, InitPreviewsWritesAndKeepsHandWrittenFiles) {
  Atlas s;
  auto dry = s.tool("ci_init", R"({"product":"atlas","dry_run":true})");
  ASSERT_FALSE(dry.failed) << dry.error();
  // A reference into dry, whose text is needed again at the end to compare with the file on disk.
  json::Value& a = dry.content;
  EXPECT_EQ(a.as_object()->size(), 10u);
  EXPECT_EQ(compact(a["state"]) + compact(a["backup"]) + compact(a["branch"]) + compact(a["product"]),
            R"("written"null"main""atlas")");
  // A dry run answers in the same words as a real one, down to the state "written". That nothing
  // was written shows in the missing file and the empty request list below.
  EXPECT_EQ(*a["message"].as_string(), fmt::format("Wrote {}. {}", kPath, kNext));
  EXPECT_EQ(*a["next_step"].as_string(), kNext);
  EXPECT_EQ(compact(a["jobs"]), R"j(["Windows (x64)","Linux (x64)","Linux (arm64)"])j");
  EXPECT_EQ(*a["path"].as_string(), (s.root / kPath).string());
  auto product = s.ctx.store.product("atlas");
  ASSERT_TRUE(product);
  EXPECT_EQ(*a["text"].as_string(), pl::flow::ci::workflow_for(s.ctx, *product, {})->text);
  EXPECT_FALSE(fs::exists(s.root / kPath));
  EXPECT_TRUE(s.ctx.approvals.list(false).empty());

  EXPECT_EQ(s.state_and_message(R"({"product":"atlas"})"), fmt::format("written: Wrote {}. {}", kPath, kNext));
  // The file now equals what would be written, so the state turns to "same" and the text is left
  // out as null.
  auto again = s.tool("ci_init", R"({"product":"atlas"})");
  EXPECT_EQ(*again.content["message"].as_string(), fmt::format("{} is already there and up to date. {}", kPath, kNext));
  EXPECT_EQ(compact(again.content["state"]) + compact(again.content["text"]), R"("same"null)");

  testkit::write_file(s.root / kPath, "name: mine\n");
  // The helper also checks that the call did not fail: a refusal to overwrite is an answer with
  // the state "refused", not a tool error.
  EXPECT_EQ(s.state_and_message(R"({"product":"atlas"})"),
            fmt::format("refused: {} is already there and differs from what Portlark would write (your own workflow). "
                        "Nothing was written. Replace it with --replace; see the new one with --print.",
                        kPath));
  EXPECT_EQ(testkit::read_file(s.root / kPath), "name: mine\n");
  auto replaced = s.tool("ci_init", R"({"product":"atlas","replace":true})");
  ASSERT_FALSE(replaced.failed) << replaced.error();
  const fs::path backup = *replaced.content["backup"].as_string();
  EXPECT_EQ(compact(replaced.content["state"]), R"("replaced")");
  EXPECT_EQ(*replaced.content["message"].as_string(),
            fmt::format("Replaced {}. The old file is kept in {}. {}", kPath, backup.string(), kNext));
  // The backup has to hold the hand-written content, and the new file the very text the dry run
  // had shown.
  EXPECT_EQ(testkit::read_file(backup), "name: mine\n");
  EXPECT_EQ(testkit::read_file(s.root / kPath), *a["text"].as_string());
}

TEST(McpCiTools, InitRefusals) {
  Atlas s;
  // The `only` list is split at commas. " Linux " and "WINDOWS" are accepted despite spaces and
  // case and the empty item is skipped, but one unknown name refuses the whole call.
  const struct {
    std::string_view args, error;
  } cases[] = {
      {R"({"product":"atlas","only":" Linux ,,WINDOWS, mac"})",
       "mac is not one of the jobs for atlas. Choose from: windows, linux, linux-arm."},
      {R"({"product":"nope"})", "not found: product nope (list_products shows the products)"},
  };
  for (const auto& c : cases) EXPECT_EQ(s.tool("ci_init", c.args).error(), c.error) << c.args;
  // The same list without mac passes. The jobs come back as Windows, then Linux, so their order is
  // the workflow's and not that of the request.
  EXPECT_EQ(compact(s.tool("ci_init", R"({"product":"atlas","only":" Linux ,,WINDOWS","dry_run":true})")
                        .content["jobs"]),
            R"j(["Windows (x64)","Linux (x64)"])j");

  // A build command the person changed waits for their yes; nothing is written.
  pl::model::Product p = *s.ctx.store.product("atlas");
  p.targets[0].build = {pl::model::CommandSpec("cargo", {"build", "--locked"})};
  ASSERT_TRUE(s.ctx.store.save_product(p));
  auto gated = s.tool("ci_init", R"({"product":"atlas"})");
  // Exactly one request also shows that the calls before this one filed none.
  ASSERT_EQ(s.ctx.approvals.list(false).size(), 1u);
  const std::string id = s.ctx.approvals.list(false)[0].id;
  EXPECT_EQ(gated.error(), fmt::format("atlas (command line) needs your yes before its build command runs: request {0} "
                                       "waits. Run `portlark approve {0}` in your own terminal.",
                                       id));
  EXPECT_FALSE(fs::exists(s.root / kPath));

  // The request from above is still waiting, yet this dry run is answered with the missing remote.
  s.repo.git({"remote", "remove", "origin"});
  EXPECT_EQ(s.tool("ci_init", R"({"product":"atlas","dry_run":true})").error(),
            "Files from other systems come from GitHub Actions; this project has no GitHub remote.");
}

// A collection that fails is an answer, not an error, and its progress ends
// with what the job said.
TEST(McpCiTools, FilesFromAFailedRun) {
  Atlas s;
  // The fake answers `gh api user` normally and fails on `gh run list`, so the job ends at listing
  // the runs and not before it.
  s.fakes.fake("gh", R"({"rules":[{"when":{"prefix":["api","user"]},"stdout":"octo\n"},)"
                     R"({"when":{"prefix":["run","list"]},"stderr":"HTTP 502\n","exit":1}]})");
  const int id = s.next_id++;
  s.send(fmt::format(R"({{"jsonrpc":"2.0","id":{},"method":"tools/call","params":{{"name":"ci_files",)"
                     R"("arguments":{{"product":"atlas"}},"_meta":{{"progressToken":7}}}}}})",
                     id));
  std::vector<json::Value> notes;
  json::Value result;
  // Lines without an id are kept as notifications, and the first one with an id is the answer. The
  // loop also ends on an empty line, when nothing more came.
  for (std::string l = s.line(); !l.empty(); l = s.line()) {
    json::Value v = *json::parse_value(l);
    if (v.find("id") == nullptr) {
      notes.push_back(v);
      continue;
    }
    result = v["result"];
    break;
  }
  ASSERT_FALSE(notes.empty());
  json::Value& answer = result["structuredContent"];
  EXPECT_EQ(compact(answer["success"]) + compact(answer["product"]), R"(false"atlas")") << compact(result);
  // The tool call worked although the collection did not, so isError is false while success is
  // false as well.
  EXPECT_EQ(compact(result["isError"]), "false");
  auto job = s.ctx.jobs->get(*answer["job_id"].as_string());
  // Guards the uses of job->error below, and makes sure that a failed job has an error and no
  // summary.
  ASSERT_TRUE(job && job->error && !job->summary);
  EXPECT_TRUE(job->error->starts_with("gh could not list the CI runs: ")) << *job->error;
  EXPECT_EQ(notes.back()["params"]["message"], json::Value(*job->error));
}

}  // namespace
