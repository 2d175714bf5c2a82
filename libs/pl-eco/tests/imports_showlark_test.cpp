// Demo-film import: projects found in the libraries and copied into a product.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "pl/eco/imports/showlark.hpp"
#include "pl/json/json.hpp"
#include "testkit/testkit.hpp"

namespace {

namespace fs = std::filesystem;
namespace showlark = pl::eco::showlark;

std::vector<std::string> titles(const std::vector<showlark::DemoProject>& list) {
  std::vector<std::string> out;
  for (const auto& p : list) out.push_back(p.title + (p.created ? " " + *p.created : ""));
  return out;
}

TEST(Showlark, ProjectsInTheLibraries) {
  testkit::TempDir t;
  const fs::path lib = t / "lib", other = t / "other";
  testkit::write_file(lib / "Spring promo-20250301-101500/demo.mp4", "v");
  testkit::write_file(lib / "trip-to-x-20250302-090000/stills/a.png", "p");
  testkit::write_file(lib / "Alpha/social/IMG.PNG", "p");
  testkit::write_file(lib / "beta/demo.mp4", "v");
  testkit::write_file(lib / "20250301-101500/demo.mp4", "v");    // two pieces
  testkit::write_file(lib / "-20250301-101500/demo.mp4", "v");   // an empty title
  testkit::write_file(lib / "x-2025031-101500/demo.mp4", "v");   // seven date digits
  testkit::write_file(lib / "jpeg only/stills/a.jpg", "j");
  fs::create_directories(lib / "folder film/demo.mp4");
  testkit::write_file(lib / "loose.png", "p");
  testkit::write_file(other / "Gamma/demo.mp4", "v");
  fs::create_directory_symlink(lib / "beta", other / "beta link");
  const auto found = showlark::projects_in({lib, other, lib, t / "missing", lib / "loose.png"});
  EXPECT_EQ(titles(found), (std::vector<std::string>{"trip-to-x 2025-03-02T09:00:00", "Spring promo 2025-03-01T10:15:00",
                                                     "-20250301-101500", "20250301-101500", "Alpha", "Gamma", "beta",
                                                     "x-2025031-101500"}));
  auto alpha = showlark::project(lib / "Alpha");
  ASSERT_TRUE(alpha);
  EXPECT_EQ(pl::json::to_compact(*alpha), R"({"dir":")" + (lib / "Alpha").string() +
                                              R"(","title":"Alpha","created":null,"video":null,"stills":[],"social":[")" +
                                              (lib / "Alpha/social/IMG.PNG").string() + R"("]})");
  EXPECT_FALSE(showlark::project(lib / "folder film"));
  EXPECT_FALSE(showlark::project(lib / "jpeg only"));
}

TEST(Showlark, LibrariesFollowTheVariable) {
  ::setenv("SHOWLARK_LIBRARY", "", 1);
  auto libs = showlark::libraries();
  ASSERT_EQ(libs.size(), 3u);
  EXPECT_EQ(libs[0], fs::path(""));
  EXPECT_EQ(libs[2].filename(), "Reel Crate");
  ::unsetenv("SHOWLARK_LIBRARY");
  EXPECT_EQ(showlark::libraries().size(), 2u);
}

TEST(Showlark, ImportCopiesFilmThenImages) {
  testkit::TempDir t;
  const fs::path project = t / "lib/My film: part 2";
  testkit::write_file(project / "demo.mp4", "film");
  ::chmod((project / "demo.mp4").c_str(), 0640);
  testkit::write_file(project / "stills/b.png", "b");
  testkit::write_file(project / "stills/A.PNG", "a");
  testkit::write_file(project / "social/s.png", "s");
  testkit::write_file(t / "assets/My-film--part-2/stills/b.png", "old");
  auto written = showlark::import_showlark(project, t / "assets");
  ASSERT_TRUE(written) << written.error().display();
  const fs::path to = t / "assets/My-film--part-2";
  EXPECT_EQ(*written, (std::vector<fs::path>{to / "demo.mp4", to / "stills/A.PNG", to / "stills/b.png", to / "social/s.png"}));
  EXPECT_EQ(testkit::read_file(to / "stills/b.png"), "b");
  EXPECT_EQ(fs::status(to / "demo.mp4").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);

  testkit::write_file(t / "lib/.../demo.mp4", "v");
  ASSERT_TRUE(showlark::import_showlark(t / "lib/...", t / "assets"));
  EXPECT_TRUE(fs::exists(t / "assets/x/demo.mp4"));
}

TEST(Showlark, ImportRefusals) {
  testkit::TempDir t;
  auto r = showlark::import_showlark(t / "empty", t / "assets");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), (t / "empty").string() + " has no demo.mp4, stills or social images to import.");
  // A destination that cannot be written: earlier copies stay.
  testkit::write_file(t / "p/demo.mp4", "v");
  testkit::write_file(t / "p/stills/a.png", "a");
  fs::create_directories(t / "assets/p/stills/a.png");
  r = showlark::import_showlark(t / "p", t / "assets");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().display().starts_with("Cannot copy " + (t / "p/stills/a.png").string() + ": "))
      << r.error().display();
  EXPECT_EQ(testkit::read_file(t / "assets/p/demo.mp4"), "v");
}

}  // namespace
