// The project's files quote build logs and name hosts, but never a real
// package registry's: fixtures use stand-ins such as registry.npm.example.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "testkit/testkit.hpp"

namespace {

namespace fs = std::filesystem;

// Assembled here so that this file does not name them either.
std::vector<std::string> registry_hosts() {
  const std::string dot = ".";
  return {"npmjs" + dot + "org", "npmjs" + dot + "com", "debian" + dot + "org"};
}

TEST(FixtureHosts, NoFileNamesAPackageRegistryHost) {
  const fs::path root = testkit::programs::source_dir;
  std::vector<std::string> found;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    // Build outputs (the web interface's bundle and its generated notices, which quote the
    // linked libraries' copyright files) are not the project's files.
    if (it->is_directory() && (name == ".git" || name == "node_modules" || name.starts_with("build") ||
                               name == "dist" || name == "generated" || name == "test-results")) {
      it.disable_recursion_pending();
      continue;
    }
    if (!it->is_regular_file() || it->file_size() > (8u << 20)) continue;
    const std::string text = testkit::read_file(it->path());
    for (const auto& host : registry_hosts())
      if (text.find(host) != std::string::npos) found.push_back(fs::relative(it->path(), root).string() + ": " + host);
  }
  EXPECT_TRUE(found.empty()) << testing::PrintToString(found);
}

}  // namespace
