// `portlark detect --json` as an outsider runs it, over the small projects in
// tests/golden: each folder's answer must equal the file beside it named after
// the folder with ".json" (the folder's own path written as "{root}").
// PL_UPDATE_GOLDEN=1 writes the answers into those files instead.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include "testkit/testkit.hpp"

namespace {

namespace fs = std::filesystem;

std::string with_root_marked(std::string text, const std::string& root) {
  for (size_t at = text.find(root); at != std::string::npos; at = text.find(root, at))
    text.replace(at, root.size(), "{root}");
  return text;
}

TEST(DetectGolden, EveryProjectFolder) {
  const fs::path dir = fs::path(testkit::programs::source_dir) / "libs/pl-detect/tests/golden";
  std::vector<fs::path> folders;
  for (const auto& entry : fs::directory_iterator(dir))
    if (entry.is_directory()) folders.push_back(entry.path());
  std::sort(folders.begin(), folders.end());
  ASSERT_GE(folders.size(), 9u);

  const bool update = std::getenv("PL_UPDATE_GOLDEN") != nullptr;
  for (const auto& folder : folders) {
    auto r = testkit::run_portlark({"detect", folder.string(), "--json"});
    ASSERT_EQ(r.status, 0) << folder << r.err;
    const std::string answer = with_root_marked(r.out, folder.string());
    fs::path golden = folder;
    golden += ".json";
    if (update) {
      testkit::write_file(golden, answer);
      continue;
    }
    ASSERT_TRUE(fs::exists(golden)) << golden << " is missing; run with PL_UPDATE_GOLDEN=1";
    EXPECT_EQ(answer, testkit::read_file(golden)) << folder.filename();
  }
}

}  // namespace
