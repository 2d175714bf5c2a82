// The own-command destination through pl-probe, as the filing flow and a
// person see it: the plan, the request check, the requirements and the
// settings check.
#include <gtest/gtest.h>

#include "pl/json/json.hpp"
#include "pl/publish/input.hpp"
#include "testkit/testkit.hpp"

namespace {

namespace fs = std::filesystem;

struct OwnCommandProbe : ::testing::Test {
  testkit::TempDir t;
  fs::path home = t / "store";
  fs::path root = t / "app";

  void SetUp() override { testkit::write_file(root / "deploy.sh", "echo ok\n"); }
  std::string input_file(const std::string& commands, std::optional<std::string> work_dir = std::nullopt,
                         std::vector<fs::path> artifacts = {}) {
    pl::publish::PublishInput in;
    in.product.id = "app";
    in.product.name = "App";
    in.product.root = root;
    in.product.added = "2024-01-01T00:00:00Z";
    in.config.kind = "command";
    in.config.label = "Deploy";
    in.config.settings["commands"] = commands;
    in.version = "1.0.0";
    in.work_dir = std::move(work_dir);
    for (const auto& p : artifacts) {
      pl::model::Artifact a;
      a.path = p;
      a.kind = "zip";
      in.artifacts.push_back(a);
    }
    const fs::path file = t / "in.json";
    testkit::write_file(file, pl::json::to_compact(in));
    return file.string();
  }
  testkit::RunResult probe(const std::vector<std::string>& args) {
    return testkit::run_probe(args, {{"PORTLARK_HOME", home.string()}, {"PORTLARK_SECRETS", "memory"}});
  }
};

TEST_F(OwnCommandProbe, RefusalsNameTheDestination) {
  auto piped = probe({"dest", "plan", input_file("echo hi | tee x")});
  EXPECT_EQ(piped.status, 1);
  EXPECT_EQ(piped.err,
            "Deploy: the commands setting. Line 1: this is shell syntax (pipes, &&, $). Nothing runs through a shell: "
            "write one command per line.\n");

  auto missing = probe({"dest", "check", input_file("sh deploy.sh\nnosuchprog x")});
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.err,
            "Deploy: command 2 runs nosuchprog, which is not installed (or not on PATH), so nothing was filed.\n");
  auto fine = probe({"dest", "check", input_file("sh deploy.sh")});
  EXPECT_EQ(fine.status, 0) << fine.err;
  EXPECT_EQ(fine.out, "");

  testkit::write_file(root / ".env.local", "KEY=1");
  auto secret = probe({"dest", "plan", input_file("sh deploy.sh {files}", (home / "tmp/run/ap-00112233aabb").string(),
                                                  {root / ".env.local"})});
  EXPECT_EQ(secret.status, 1);
  EXPECT_EQ(secret.err, "Deploy: " + root.string() +
                            "/.env.local is a repository or secrets file (.git, .env), so it is not passed on in "
                            "{files}.\n");
}

TEST_F(OwnCommandProbe, PlanPinsAndNotes) {
  const std::string file = input_file("sh deploy.sh");
  auto pinned = probe({"dest", "pin", file});
  ASSERT_EQ(pinned.status, 0) << pinned.err;
  testkit::write_file(t / "in.json", pinned.out);
  auto plan = probe({"dest", "plan", file});
  ASSERT_EQ(plan.status, 0) << plan.err;
  auto v = pl::json::parse_value(plan.out);
  ASSERT_TRUE(v);
  EXPECT_EQ(*v->find("steps")->as_array()->at(0).find("description")->as_string(), "Run your command");

  EXPECT_EQ(probe({"dest", "notes", file, "--requester", "mcp"}).out,
            "Filed by an agent. This runs project code the agent can edit.\n");
  EXPECT_EQ(probe({"dest", "after-success", file}).status, 0);
  const auto where = probe({"command", "pins-file", file});
  EXPECT_EQ(where.out, (home / "command-pins/app.Deploy.json").string() + "\n");
  EXPECT_TRUE(fs::exists(home / "command-pins/app.Deploy.json"));
  EXPECT_EQ(probe({"dest", "notes", file, "--requester", "cli"}).out, "");
}

TEST_F(OwnCommandProbe, RequirementsAndSettingsCheck) {
  auto reqs = probe({"dest", "requirements", R"({"kind":"command","label":"Deploy","settings":{"env":"API_KEY"}})"});
  ASSERT_EQ(reqs.status, 0) << reqs.err;
  auto v = pl::json::parse_value(reqs.out);
  ASSERT_TRUE(v && v->as_array() && v->as_array()->size() == 4u) << reqs.out;
  EXPECT_EQ(*v->as_array()->at(3).find("key")->as_string(), "command:API_KEY");

  EXPECT_EQ(probe({"command", "check-settings", R"({"commands":"true"})"}).status, 0);
  auto bad = probe({"command", "check-settings", R"({"check_url":"ftp://x.example"})"});
  EXPECT_EQ(bad.status, 1);
  EXPECT_EQ(bad.err, "check_url: use an address that starts with https:// (or http://).\n");
  // The area's own verbs stay.
  EXPECT_EQ(probe({"command", "quote", "a b"}).out, "'a b'\n");
}

}  // namespace
