// `portlark sample` end to end on a temporary store, the sample it ships, and
// where a built, an installed and a bare copy of the program find it.
#include <gtest/gtest.h>

#include "pl/base/paths.hpp"
#include "pl/detect/detect.hpp"
#include "testkit/testkit.hpp"

namespace {

namespace fs = std::filesystem;
using testkit::run_portlark;

const fs::path kShipped = fs::path(testkit::programs::source_dir) / "apps/desktop/resources/sample/extension";

struct Store {
  testkit::TempDir dir;
  // The program creates this folder itself; the tests only look into it.
  fs::path copy = dir / "store/samples/browser-extension";
  testkit::Env env() const {
    return {{"PORTLARK_HOME", (dir / "store").string()}, {"PORTLARK_SECRETS", "memory"}, {"HOME", dir.str()}};
  }
  std::vector<std::string> commits() const {
    // %s prints one subject line for each commit, so the number of lines is the number of commits.
    auto r = testkit::run_program("git", {"-C", copy.string(), "log", "--format=%s"});
    return testkit::lines(r.out);
  }
};

TEST(Sample, FromAFolderTwice) {
  Store s;
  const fs::path from = s.dir / "tab-counter";
  testkit::write_file(from / "manifest.json",
                      R"({"manifest_version":3,"name":"Tab Counter","version":"1.0.0","action":{"default_popup":"p.html"}})");
  testkit::write_file(from / "p.html", "<p>tabs</p>");
  // This file and the next two are the kind a copy must leave behind; the loop below checks that
  // none of them arrives.
  testkit::write_file(from / "node_modules/x/index.js", "x");
  testkit::write_file(from / "dist/out.zip", "z");
  testkit::write_file(from / ".DS_Store", "d");

  auto r = run_portlark({"sample", "--from", from.string()}, s.env());
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  const auto out = testkit::lines(r.out);
  // Guards out[0] and out[1] below: a shorter output ends the test here instead of reading past
  // the end.
  ASSERT_GE(out.size(), 2u);
  EXPECT_EQ(out[0], "Added Tab Counter (id tab-counter)");
  EXPECT_TRUE(out[1].starts_with("  target ")) << r.out;
  EXPECT_TRUE(fs::exists(s.copy / "manifest.json"));
  for (const char* gone : {"node_modules", "dist", ".DS_Store"}) EXPECT_FALSE(fs::exists(s.copy / gone)) << gone;
  EXPECT_EQ(s.commits(), std::vector<std::string>{"chore: the Portlark sample as it ships"});

  // The same unchanged folder again: the product is updated rather than added twice, and no second
  // commit is made.
  r = run_portlark({"sample", "--from", from.string()}, s.env());
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(testkit::lines(r.out).at(0), "Updated Tab Counter (id tab-counter)");
  EXPECT_EQ(s.commits().size(), 1u);

  r = run_portlark({"sample", "--from", (s.dir / "missing").string()}, s.env());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "The sample is missing from this copy of Portlark (" + (s.dir / "missing").string() + ").\n");
}

TEST(Sample, TheShippedOneIsOneExtension) {
  const auto found = pl::detect::detect(kShipped);
  // Stops the test before targets[0] is read from an empty list.
  ASSERT_EQ(found.targets.size(), 1u);
  EXPECT_EQ(found.targets[0].platform, pl::model::Platform::browser_extension);
  EXPECT_EQ(found.name, "Portlark Sample");
}

TEST(Sample, BuiltInstalledAndBareCopies) {
  Store s;
  // The program in the build tree takes the sample from the source tree.
  auto r = run_portlark({"sample"}, s.env());
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  // Only this first run says Added. The runs below share the store, so they find the product there
  // and say Updated.
  EXPECT_EQ(testkit::lines(r.out).at(0), "Added Portlark Sample (id portlark-sample)");

  // An installed copy, and a link to it from elsewhere, find it under share/portlark.
  const fs::path inst = s.dir / "inst";
  fs::create_directories(inst / "bin");
  // A real copy, because the sample is looked for relative to where the program file lies.
  fs::copy_file(testkit::programs::portlark, inst / "bin/portlark");
  fs::create_directories(inst / "share/portlark/sample");
  fs::copy(kShipped, inst / "share/portlark/sample/extension", fs::copy_options::recursive);
  fs::create_directories(s.dir / "links");
  // The links folder has no share folder near it, so this works only if the program follows the
  // link back to inst.
  fs::create_symlink(inst / "bin/portlark", s.dir / "links/portlark");
  for (const fs::path& program : {inst / "bin/portlark", s.dir / "links/portlark"}) {
    r = testkit::run_program(program.string(), {"sample"}, s.env());
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(testkit::lines(r.out).at(0), "Updated Portlark Sample (id portlark-sample)");
  }

  // A copy with nothing beside it has no sample.
  fs::create_directories(s.dir / "bare/bin");
  // Moved away from its share folder, the program must fail although the store still holds the
  // sample from the earlier runs.
  fs::rename(inst / "bin/portlark", s.dir / "bare/bin/portlark");
  r = testkit::run_program((s.dir / "bare/bin/portlark").string(), {"sample"}, s.env());
  EXPECT_EQ(r.status, 1);
  // Named by where it looked, never by a Mac's app bundle here.
  EXPECT_EQ(r.err, "this portlark has no sample installed with it (" +
                       (s.dir / "bare/share/portlark/sample/extension").string() + " is missing); pass --from <folder>\n");
}

TEST(Sample, ResourcesFolderOfAProgram) {
  testkit::TempDir dir;
  EXPECT_EQ(pl::paths::resources_dir().value(), fs::path(testkit::programs::source_dir) / "apps/desktop/resources");
  // An empty file will do, as only its location matters.
  testkit::write_file(dir / "p/bin/portlark", "");
  fs::create_symlink(dir / "p/bin/portlark", dir / "elsewhere");
  // The temporary folder may itself be reached through a link, so it is resolved first. The share
  // folder is never created: the function works out the path without needing it to exist.
  const fs::path want = fs::canonical(dir.path()) / "p/share/portlark";
  EXPECT_EQ(pl::paths::resources_dir_for(dir / "p/bin/portlark").value(), want);
  EXPECT_EQ(pl::paths::resources_dir_for(dir / "elsewhere").value(), want);
  // A program path that does not exist gives no folder at all, rather than a guessed one.
  EXPECT_FALSE(pl::paths::resources_dir_for(dir / "none"));
}

}  // namespace
