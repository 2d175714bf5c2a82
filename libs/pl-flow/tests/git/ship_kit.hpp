#pragma once
// What the Ship tests with a real git share: Atlas saved in a store of their
// own, fake programs (gh named by PORTLARK_GH) set for the test's own
// process, git run in the project folder, and the scenario read from JSON.

#include <gtest/gtest.h>

#include "pl/flow/scenario.hpp"
#include "pl/json/json.hpp"
#include "pl/library/context.hpp"
#include "testkit/scoped_env.hpp"
#include "testkit/testkit.hpp"

struct ShipKit : ::testing::Test {
  testkit::TempDir t;
  std::filesystem::path root = t / "atlas";
  testkit::FakeBin bin{t / "home"};
  testkit::ScopedEnv scoped{env()};
  pl::Context ctx = std::move(*pl::Context::open_for_tests(t / "store"));
  pl::model::Product product;

  explicit ShipKit(std::string version) {
    product.id = "atlas";
    product.name = "Atlas";
    product.root = root;
    product.added = "2026-01-01T00:00:00Z";
    product.version = std::move(version);
    std::filesystem::create_directories(root);
    EXPECT_TRUE(ctx.store.save_product(product));
  }
  testkit::Env env() const {
    auto e = bin.env();
    e["PORTLARK_GH"] = (bin.bin_dir() / "gh").string();
    return e;
  }
  void git(const std::vector<std::string>& args) const {
    std::vector<std::string> all = {"-c", "user.name=T", "-c", "user.email=t@example.com"};
    all.insert(all.end(), args.begin(), args.end());
    auto r = testkit::run_program("git", all, {}, std::nullopt, root);
    ASSERT_EQ(r.status, 0) << r.err;
  }
  static pl::flow::scenario::Scenario scenario(const std::string& text) {
    auto s = pl::json::from_text<pl::flow::scenario::Scenario>(text);
    EXPECT_TRUE(s) << text;
    return s.value_or(pl::flow::scenario::Scenario{});
  }
};
