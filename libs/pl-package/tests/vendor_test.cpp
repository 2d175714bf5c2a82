/*
 * Checks where the vendor folder is looked up: in the resources of the bundle around the program
 * if they hold `dmgbuild`, otherwise in the source tree. A test can override the answer.
 */
#include "pl/package/vendor.hpp"

#include <gtest/gtest.h>

#include "testkit/testkit.hpp"

namespace {

namespace package = pl::package;
namespace fs = std::filesystem;

TEST(VendorDir, FallsBackToTheSourceFolderAndTakesATestOverride) {
  // The test program lies in no application bundle.
  const fs::path fallback = package::vendor_dir();
  EXPECT_TRUE(fallback.is_absolute());
  EXPECT_EQ(fallback, fs::path(testkit::programs::source_dir) / "libs" / "pl-package" / "vendor");
  EXPECT_TRUE(fs::is_regular_file(fallback / "README.md"));

  testkit::TempDir tmp;
  package::set_vendor_dir_for_tests(tmp.path());
  EXPECT_EQ(package::vendor_dir(), tmp.path());
  package::set_vendor_dir_for_tests(std::nullopt);
  // Passing nullopt clears the override, which would otherwise reach later tests in this process.
  EXPECT_EQ(package::vendor_dir(), fallback);
}

TEST(VendorDir, PrefersTheApplicationsOwnResourcesWhenTheyHoldTheBuilder) {
  testkit::TempDir tmp;
  const fs::path contents = tmp / "Portlark.app" / "Contents";
  const fs::path program = contents / "MacOS" / "portlark";
  fs::create_directories(contents / "Resources" / "vendor" / "dmgbuild");
  EXPECT_EQ(package::vendor_dir_of(program), contents / "Resources" / "vendor");

  // Without the builder, the folder fixed at build time.
  fs::remove(contents / "Resources" / "vendor" / "dmgbuild");
  // `Resources/vendor` still exists here but is empty, so the folder alone is not enough to be
  // chosen.
  EXPECT_EQ(package::vendor_dir_of(program), package::vendor_dir());
  // A bare program name has no bundle path to search.
  EXPECT_EQ(package::vendor_dir_of("portlark"), package::vendor_dir());
}

}  // namespace
