/*
 * Checks how the folders an extension manifest mentions steer what its package leaves out.
 * referenced_dirs turns the manifest's strings into a set of top-level folder names, and
 * zip_excludes, web_ext_ignores and leave_out take such a set so that a needed build folder is
 * kept. The first two answer with patterns in a fixed order, leave_out with a verdict on one path.
 */
#include <gtest/gtest.h>

#include "pl/json/json.hpp"
#include "pl/model/webext.hpp"

namespace {

using namespace pl::webext;

TEST(Webext, ReferencedDirs) {
  // Only the first folder of a relative path counts, after a leading "./" or "/" is dropped:
  // "/scripts/bg.js" gives scripts. The web address, the path climbing with ".." and the "__MSG_"
  // strings add nothing.
  auto manifest = pl::json::parse_value(R"({
    "manifest_version": 3,
    "name": "__MSG_name__",
    "icons": {"16": "icons/16.png", "48": "./icons/48.png"},
    "default_locale": "en",
    "background": {"service_worker": "/scripts/bg.js"},
    "action": {"default_popup": "./popup/index.html"},
    "homepage_url": "https://example.com/a/b",
    "x": ["../up/file.js", "__MSG_dir/x__", "build/main.js", ".//_locales/en", 7, null, true],
    "icons/not-a-value": "README"
  })");
  ASSERT_TRUE(manifest.has_value());
  EXPECT_EQ(referenced_dirs(*manifest), (Referenced{"_locales", "build", "icons", "popup", "scripts"}));
}

TEST(Webext, Patterns) {
  auto zip = zip_excludes({});
  EXPECT_EQ(zip.size(), 28u);
  EXPECT_EQ(std::vector<std::string>(zip.begin(), zip.begin() + 5),
            (std::vector<std::string>{".*", "*/.*", "build/*", "*/build/*", "dist/*"}));
  EXPECT_EQ(std::vector<std::string>(zip.end() - 8, zip.end()),
            (std::vector<std::string>{"dist/portlark/*", "*.zip", "*.xpi", "*.crx", "*.pem", "*.tgz", "*.7z", "*.rar"}));
  auto with_build = zip_excludes({"build"});
  EXPECT_EQ(with_build.size(), 27u);
  EXPECT_EQ(with_build[2], "*/build/*");

  auto ignores = web_ext_ignores({});
  EXPECT_EQ(ignores.size(), 45u);
  EXPECT_EQ(std::vector<std::string>(ignores.begin(), ignores.begin() + 4),
            (std::vector<std::string>{"build", "build/**/*", "*/**/build", "*/**/build/**/*"}));
  EXPECT_EQ(ignores[36], "dist/portlark");
  EXPECT_EQ(ignores[37], "dist/portlark/**/*");
  EXPECT_EQ(ignores.back(), "**/*.rar");
  // Two referenced names take away four ignore patterns, 45 down to 41, while zip_excludes above
  // loses one for build, 28 down to 27.
  EXPECT_EQ(web_ext_ignores({"dist", "node_modules"}).size(), 41u);
}

TEST(Webext, LeaveOut) {
  struct Case {
    const char* path;
    bool dir;
    bool build_referenced;
    bool out;
  };
  // A reference saves only the top-level folder: src/build/x.js and build/node_modules/x.js are
  // out although build is referenced. A plain file called dist is kept, a folder of that name is
  // not.
  const Case cases[] = {
      {"build/main.js", false, true, false},      {"build/main.js", false, false, true},
      {"src/build/x.js", false, true, true},      {"build/node_modules/x.js", false, true, true},
      {"build", true, true, false},                {"build", true, false, true},
      {"src/build", true, true, true},             {"dist", false, false, false},
      {"dist", true, false, true},                 {"dist/portlark/a.zip", false, true, false},
      {"icons/.hidden.png", false, false, true},   {".git", true, false, true},
      {"keys/KEY.PEM", false, false, true},        {"pkg.tgz", false, false, true},
      {"pkg.tar.gz", false, false, false},         {"src/app.js", false, false, false},
      {"src/out", false, false, false},            {"zip", false, false, false},
      {"src/target", true, false, true},           {"__MACOSX/x", false, false, true},
  };
  for (const auto& c : cases) {
    Referenced refs;
    // This assignment replaces the whole set, so it must come before the insert below;
    // dist/portlark/a.zip ends up with both build and dist.
    if (c.build_referenced) refs = {"build"};
    // "dist/portlark" is matched below: an entry inside it is out even when dist is referenced.
    if (std::string_view(c.path).starts_with("dist/portlark")) refs.insert("dist");
    bool want = std::string_view(c.path).starts_with("dist/portlark") ? true : c.out;
    EXPECT_EQ(leave_out(c.path, c.dir, refs), want) << c.path << (c.dir ? " (folder)" : "");
  }
  EXPECT_TRUE(leave_out("dist/portlark", true, {"dist"}));
}

}  // namespace
