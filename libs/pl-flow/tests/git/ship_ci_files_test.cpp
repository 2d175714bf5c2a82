// The Files from CI step: a collection recorded for the folder's current
// commit is reused; one of another commit makes the step start a CI files
// job of its own, whose failure ends the run.
#include <gtest/gtest.h>

#include <algorithm>

#include "ci_record.hpp"
#include "pl/jobs/manager.hpp"
#include "pl/release/history.hpp"
#include "pl/runner/run.hpp"
#include "ship_kit.hpp"

namespace {

namespace fs = std::filesystem;
namespace sc = pl::flow::scenario;

// Each test plants one CI collection in the store with record(), and ship() then runs a scenario
// whose only step is the CI files one and waits for its job, so the checks read a finished record
// and a complete log. SetUp leaves a repository with a single empty commit, and its hash in head
// decides the path: record(head) matches the folder, any other commit does not.
struct ShipCiFiles : ShipKit {
  std::string head;

  ShipCiFiles() : ShipKit("1.3.0") {}
  void SetUp() override {
    git({"init", "-q"});
    git({"commit", "-q", "--allow-empty", "-m", "one"});
    // rev-parse ends its output with a newline; the first 40 characters are the bare SHA-1 hash.
    head = testkit::run_program("git", {"rev-parse", "HEAD"}, {}, std::nullopt, root).out.substr(0, 40);
    testkit::write_file(root / "dist/ci.zip", "zip");
    bin.add("gh", "exit 1");
  }
  void record(const std::string& commit) {
    // The doubled slash is harmless to the later comparison: std::filesystem::path compares
    // element by element, so this path equals root / "dist/ci.zip".
    record_ci(ctx, "atlas", "1.3.0", commit,
              {{root / "dist//ci.zip", "zip", pl::model::Platform::web, 3, std::nullopt}});
  }
  // The finished run and its log's lines as "{stream}\t{text}".
  std::pair<pl::jobs::JobRecord, std::vector<std::string>> ship() {
    auto started = sc::run_scenario(ctx, "atlas", scenario(R"({"name":"Ship","steps":[{"step":"ci_files"}]})"),
                                    "1.3.0", pl::model::Channel::stable, pl::approvals::Requester::cli);
    EXPECT_TRUE(started) << started.error().display();
    // EXPECT_TRUE lets the function go on, so a refused start has to leave here, before
    // started->id is read.
    if (!started) return {};
    auto done = ctx.jobs->wait(started->id).value_or(pl::jobs::JobRecord{});
    std::vector<std::string> lines;
    for (const auto& l : ctx.jobs->log(started->id, SIZE_MAX))
      lines.push_back(std::string(pl::runner::stream_name(l.stream)) + "\t" + l.text);
    return {done, lines};
  }
};

TEST_F(ShipCiFiles, TheCollectionOfThisCommitIsReused) {
  record(head);
  auto [done, lines] = ship();
  EXPECT_NE(std::ranges::find(lines, "info\tUsing the files already taken from CI for this commit."), lines.end());
  EXPECT_EQ(done.state, pl::jobs::JobState::succeeded) << done.error.value_or("");
  const auto saved = pl::release::history::releases(ctx.store, "atlas");
  ASSERT_EQ(saved.size(), 1u);
  ASSERT_EQ(saved[0].artifacts.size(), 1u);
  EXPECT_EQ(saved[0].artifacts[0].path, root / "dist/ci.zip");
}

TEST_F(ShipCiFiles, AnotherCommitsCollectionStartsANewOne) {
  record(std::string(40, 'a'));
  auto [done, lines] = ship();
  EXPECT_EQ(std::ranges::find(lines, "info\tUsing the files already taken from CI for this commit."), lines.end());
  // The job's id differs from run to run, so only the fixed part of the line is looked for.
  EXPECT_NE(std::ranges::find_if(lines, [](const std::string& l) { return l.find(" (job ") != std::string::npos; }),
            lines.end());
  EXPECT_EQ(done.state, pl::jobs::JobState::failed);
  EXPECT_NE(pl::json::to_compact(done.data).find("\"failed_step\":\"files from CI\""), std::string::npos)
      << pl::json::to_compact(done.data);
}

}  // namespace
