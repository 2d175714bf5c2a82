#include "testkit/product.hpp"

#include "testkit/testkit.hpp"

namespace testkit {

pl::model::Product script_product(const std::filesystem::path& root,
                                  const std::vector<std::pair<std::string, std::string>>& scripts) {
  std::filesystem::create_directories(root);
  pl::model::Product product;
  product.id = "demo";
  product.name = "Demo";
  product.root = root;
  product.added = "2026-01-01T00:00:00Z";
  for (const auto& [id, body] : scripts) {
    pl::model::Target t;
    t.id = id;
    t.name = id;
    t.platform = pl::model::Platform::web;
    t.stack = pl::model::Stack::other_named("custom");
    t.build = {pl::model::CommandSpec("sh", {id + ".sh"})};
    product.targets.push_back(t);
    write_file(root / (id + ".sh"), body);
  }
  return product;
}

}  // namespace testkit
