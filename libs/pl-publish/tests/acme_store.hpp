#pragma once
// For tests that run jobs on a store: the store of one product, Acme (folder:
// the temporary folder), saved by the test, and a file a.zip with its Artifact
// JSON. Secrets live in memory.
#include <gtest/gtest.h>

#include "pl/json/json.hpp"
#include "pl/library/context.hpp"
#include "testkit/testkit.hpp"

struct AcmeStore : ::testing::Test {
  testkit::TempDir t;
  std::filesystem::path home = t / "store";
  std::string zip;

  void SetUp() override {
    testkit::write_file(t / "a.zip", "zip");
    zip = R"({"path":")" + (t / "a.zip").string() + R"(","kind":"zip","platform":"web","size":3})";
  }
  void product(std::vector<pl::model::DestinationConfig> destinations) {
    auto ctx = pl::Context::open_for_tests(home);
    ASSERT_TRUE(ctx);
    pl::model::Product p;
    p.id = "acme";
    p.name = "Acme";
    p.root = t.path();
    p.added = "2024-01-01T00:00:00Z";
    p.destinations = std::move(destinations);
    ASSERT_TRUE(ctx->store.save_product(p));
  }
  // The stored approval request.
  pl::json::Value request(const std::string& id) {
    return *pl::json::parse_value(testkit::read_file(home / "approvals" / (id + ".json")));
  }
};
