#pragma once
// A store opened for tests (secrets in memory) whose library holds product
// "demo" in a fresh git repository; the login shell is never asked for PATH.
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "pl/library/context.hpp"
#include "testkit/testkit.hpp"

struct DemoLibrary : ::testing::Test {
  testkit::TempDir dir;
  testkit::GitRepo repo{dir / "demo"};
  std::filesystem::path home = dir / "store";
  std::optional<pl::Context> ctx;
  pl::model::Product product;

  void SetUp() override {
    ::setenv("PORTLARK_NO_SHELL_PATH", "1", 1);
    auto opened = pl::Context::open_for_tests(home);
    ASSERT_TRUE(opened) << opened.error().display();
    ctx.emplace(std::move(*opened));
    product.id = "demo";
    product.name = "Demo";
    product.root = repo.dir();
    product.added = "2024-01-01T00:00:00Z";
    save();
  }
  void save() { ASSERT_TRUE(ctx->store.save_product(product)); }
};

// Product "demo"'s package.json at a version.
inline std::string demo_package_json(std::string_view version) {
  return "{\n  \"name\": \"demo\",\n  \"main\": \"index.js\",\n  \"version\": \"" + std::string(version) + "\"\n}\n";
}
