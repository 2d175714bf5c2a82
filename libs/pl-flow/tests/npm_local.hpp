#pragma once
// A store opened for tests beside the shared verdaccio on 127.0.0.1: npm's
// one registry is the local one (npm asks nothing of the internet), the
// public registry a stand-in, alice's token saved for the account "work",
// and `folder` the package's folder with its index.js.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "pl/library/context.hpp"
#include "pl/publish/hosts.hpp"
#include "testkit/scoped_env.hpp"
#include "testkit/testkit.hpp"
#include "testkit/verdaccio.hpp"

struct NpmLocal : ::testing::Test {
  testkit::TempDir t;
  testkit::FakeBin bin{t / "home"};
  std::filesystem::path folder = t / "pkg";
  std::optional<testkit::ScopedEnv> env;
  std::optional<pl::Context> ctx;
  std::string npm = testkit::find_on_path("npm");

  void SetUp() override {
    // The real npm and verdaccio are what these tests are about: without them they fail, saying why.
    ASSERT_FALSE(npm.empty()) << "npm is not installed (scripts/install-deps test installs it)";
    auto& v = testkit::shared_verdaccio();
    ASSERT_TRUE(v.why_not().empty()) << v.why_not();
    auto vars = bin.env();
    vars["npm_config_registry"] = v.url();
    for (const char* off : {"audit", "fund", "update_notifier"}) vars[std::string("npm_config_") + off] = "false";
    vars["npm_config_fetch_retries"] = "0";
    env.emplace(vars);
    pl::publish::hosts::set_npm_public_for_tests("https://registry.npm.example/");
    auto opened = pl::Context::open_for_tests(t / "store");
    ASSERT_TRUE(opened) << opened.error().display();
    ctx.emplace(std::move(*opened));
    ASSERT_TRUE(ctx->secrets.set("npm:token#work", v.token()));
    testkit::write_file(folder / "index.js", "module.exports = 1;\n");
  }
  void TearDown() override { pl::publish::hosts::set_npm_public_for_tests(std::nullopt); }
  std::string log(const std::string& job) const {
    std::string out;
    for (const auto& l : ctx->jobs->log(job, 1000)) out += l.text + "\n";
    return out;
  }
};
