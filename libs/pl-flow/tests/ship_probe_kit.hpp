#pragma once
// What the Ship tests that drive pl-probe share: a product saved in a store
// of their own, the probe's environment with fake tools (gh named by
// PORTLARK_GH), and git run in a project folder.

#include <gtest/gtest.h>

#include "pl/library/context.hpp"
#include "testkit/testkit.hpp"

namespace ship_probe_kit {

namespace fs = std::filesystem;

inline pl::model::Product product(std::string id, std::string name, const fs::path& root, std::string version) {
  pl::model::Product p;
  p.id = std::move(id);
  p.name = std::move(name);
  p.root = root;
  p.added = "2026-01-01T00:00:00Z";
  p.version = std::move(version);
  return p;
}

inline void save(const fs::path& home, const pl::model::Product& p) {
  fs::create_directories(p.root);
  auto ctx = pl::Context::open_for_tests(home);
  ASSERT_TRUE(ctx);
  ASSERT_TRUE(ctx->store.save_product(p));
}

inline testkit::RunResult probe(const testkit::FakeBin& bin, const fs::path& home,
                                const std::vector<std::string>& args) {
  auto env = bin.env();
  env["PORTLARK_HOME"] = home.string();
  env["PORTLARK_SECRETS"] = "memory";
  env["PORTLARK_GH"] = (bin.bin_dir() / "gh").string();
  return testkit::run_probe(args, env);
}

inline void git(const fs::path& root, const std::vector<std::string>& args) {
  std::vector<std::string> all = {"-c", "user.name=T", "-c", "user.email=t@example.com"};
  all.insert(all.end(), args.begin(), args.end());
  auto r = testkit::run_program("git", all, {}, std::nullopt, root);
  ASSERT_EQ(r.status, 0) << r.err;
}

}  // namespace ship_probe_kit
