#pragma once
// A store for Ship runs on a real job manager: Atlas 1.3.0, whose target
// "site" writes out/a.txt, "slow" sleeps and "bad" fails, every recipe
// approved; runs started as the command line starts them.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include "pl/flow/scenario.hpp"
#include "pl/jobs/manager.hpp"
#include "pl/json/json.hpp"
#include "pl/library/context.hpp"
#include "pl/library/recipe.hpp"
#include "pl/release/history.hpp"
#include "pl/runner/run.hpp"
#include "testkit/testkit.hpp"

namespace ship_fixture {

namespace fs = std::filesystem;
namespace sc = pl::flow::scenario;
using pl::jobs::JobRecord;
using pl::jobs::JobState;
using pl::json::Value;
using pl::model::CommandSpec;
using S = pl::release::ScenarioStep;

inline pl::model::Target target(std::string id, std::string script, std::string output) {
  pl::model::Target t;
  t.id = std::move(id);
  t.name = t.id;
  t.platform = pl::model::Platform::web;
  t.stack = pl::model::Stack::other_named("custom");
  t.build = {CommandSpec("sh", {"-c", std::move(script)})};
  t.outputs = {std::move(output)};
  return t;
}

// Atlas 1.3.0: "site" writes out/a.txt, "slow" sleeps, "bad" fails; all approved.
struct ShipRun : ::testing::Test {
  testkit::TempDir dir;
  fs::path root = dir / "atlas";
  std::optional<pl::Context> ctx;
  pl::model::Product product;

  void SetUp() override {
    ::setenv("PORTLARK_NO_SHELL_PATH", "1", 1);
    fs::create_directories(root);
    auto opened = pl::Context::open_for_tests(dir / "store");
    ASSERT_TRUE(opened) << opened.error().display();
    ctx.emplace(std::move(*opened));
    product.id = "atlas";
    product.name = "Atlas";
    product.root = root;
    product.added = "2026-01-01T00:00:00Z";
    product.version = "1.3.0";
    product.targets = {target("site", "mkdir -p out && printf x > out/a.txt", "out/a.txt"),
                       target("slow", "sleep 60", "out/b.txt"), target("bad", "echo broken; exit 3", "out/c.txt")};
    ASSERT_TRUE(ctx->store.save_product(product));
    for (const auto& t : product.targets) ASSERT_TRUE(pl::recipe::allow(*ctx, product, t, std::nullopt));
  }

  pl::Result<JobRecord> start(std::vector<S> steps, std::optional<std::string> version = std::nullopt,
                              pl::model::Channel channel = pl::model::Channel::stable) {
    return sc::run_scenario(*ctx, "atlas", {"Ship", std::move(steps)}, version, channel,
                            pl::approvals::Requester::cli);
  }
  JobRecord ship(std::vector<S> steps, std::optional<std::string> version = std::nullopt,
                 pl::model::Channel channel = pl::model::Channel::stable) {
    auto started = start(std::move(steps), std::move(version), channel);
    EXPECT_TRUE(started) << started.error().display();
    if (!started) return {};
    auto done = ctx->jobs->wait(started->id);
    EXPECT_TRUE(done);
    return done.value_or(JobRecord{});
  }
  std::vector<std::string> log(const std::string& id) {
    std::vector<std::string> out;
    for (const auto& l : ctx->jobs->log(id, SIZE_MAX)) out.push_back(l.text);
    return out;
  }
  // The same lines as "{stream}\t{text}".
  std::vector<std::string> streamed(const std::string& id) {
    std::vector<std::string> out;
    for (const auto& l : ctx->jobs->log(id, SIZE_MAX))
      out.push_back(std::string(pl::runner::stream_name(l.stream)) + "\t" + l.text);
    return out;
  }
  std::vector<JobRecord> jobs(pl::jobs::JobKind kind) {
    auto all = ctx->jobs->list(std::nullopt, SIZE_MAX);
    std::erase_if(all, [&](const JobRecord& r) { return r.kind != kind; });
    return all;
  }
  std::vector<pl::release::Release> releases() { return pl::release::history::releases(ctx->store, "atlas"); }
};

inline bool has(const std::vector<std::string>& lines, std::string_view line) {
  return std::ranges::find(lines, line) != lines.end();
}

}  // namespace ship_fixture
