#pragma once
// The product "Demo" in the folder "demo" of a temporary folder; the build
// tests add its targets, each a custom Linux target of commands.

#include <filesystem>
#include <string>
#include <vector>

#include "pl/model/command.hpp"
#include "pl/model/product.hpp"
#include "testkit/testkit.hpp"

namespace build_fixture {

inline pl::model::CommandSpec sh(std::string script) { return pl::model::CommandSpec("sh", {"-c", std::move(script)}); }

struct Demo {
  testkit::TempDir dir;
  std::filesystem::path root = dir / "demo";
  pl::model::Product product;

  Demo() {
    std::filesystem::create_directories(root);
    product.id = "demo";
    product.name = "Demo";
    product.root = root;
    product.added = "2026-01-01T00:00:00Z";
  }
  pl::model::Target& add(std::string id, std::vector<pl::model::CommandSpec> commands,
                         std::vector<std::string> outputs = {}) {
    pl::model::Target t;
    t.id = std::move(id);
    t.name = "Demo " + t.id;
    t.platform = pl::model::Platform::linux;
    t.stack = pl::model::Stack::other_named("custom");
    t.build = std::move(commands);
    t.outputs = std::move(outputs);
    product.targets.push_back(std::move(t));
    return product.targets.back();
  }
};

}  // namespace build_fixture
