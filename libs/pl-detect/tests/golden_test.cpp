// Golden answers of `portlark detect --json`. Each folder in tests/golden is
// copied to a fresh place under its own name and detected there; the answer,
// with that place written as "{root}", must equal the file "<folder>.json"
// beside it. PL_GOLDEN_UPDATE=1 writes the answers instead of comparing, to be
// read over before they are committed.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include "testkit/testkit.hpp"

namespace {

namespace fs = std::filesystem;

fs::path golden_dir() { return fs::path(testkit::programs::source_dir) / "libs/pl-detect/tests/golden"; }

std::vector<std::string> cases() {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(golden_dir()))
    if (e.is_directory()) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

std::string replace_all(std::string text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

class Golden : public testing::TestWithParam<std::string> {};

TEST_P(Golden, DetectJson) {
  const std::string name = GetParam();
  testkit::TempDir place;
  const fs::path root = place / name;
  fs::copy(golden_dir() / name, root, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
  auto r = testkit::run_portlark({"detect", root.string(), "--json"});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string got = replace_all(r.out, root.string(), "{root}");
  const fs::path expected = golden_dir() / (name + ".json");
  if (std::getenv("PL_GOLDEN_UPDATE")) {
    testkit::write_file(expected, got);
    return;
  }
  EXPECT_EQ(got, testkit::read_file(expected));
}

INSTANTIATE_TEST_SUITE_P(Stacks, Golden, testing::ValuesIn(cases()), [](const auto& info) {
  std::string id = info.param;
  std::replace_if(id.begin(), id.end(), [](char c) { return !std::isalnum(static_cast<unsigned char>(c)); }, '_');
  return id;
});

}  // namespace
