#include <gtest/gtest.h>

#include <filesystem>

#include "pl/model/product.hpp"
#include "testkit/testkit.hpp"

namespace {

namespace fs = std::filesystem;
using pl::model::Product;
using pl::model::Source;

Product product(std::string id, fs::path root, Source source = Source::Local{}) {
  Product p;
  p.id = std::move(id);
  p.name = p.id;
  p.root = std::move(root);
  p.source = std::move(source);
  p.added = "2024-01-01T00:00:00Z";
  return p;
}

TEST(Product, TagPrefixAndTagFor) {
  struct Case {
    std::optional<std::string> prefix;
    std::string version;
    std::string tag;
  };
  const Case cases[] = {
      {std::nullopt, "1.2.0", "v1.2.0"},
      {std::nullopt, "v1.2.0", "v1.2.0"},
      {std::nullopt, " vv1.2.0\n", "v1.2.0"},
      {std::nullopt, "V1.2.0", "vV1.2.0"},
      {std::nullopt, "", "v"},
      {std::nullopt, "  ", "v"},
      {std::nullopt, "vvv", "v"},
      {"   ", "1.0", "v1.0"},
      {"app-v", "1.2.0", "app-v1.2.0"},
      {" app-v\t", "v1.2.0", "app-v1.2.0"},
      {"\u00a0app-\u3000", "\u20021", "app-1"},
  };
  for (const auto& c : cases) {
    auto p = product("a", "/x");
    p.tag_prefix = c.prefix;
    EXPECT_EQ(p.tag_for(c.version), c.tag) << c.version;
  }
}

TEST(Product, SourceEquality) {
  EXPECT_EQ(Source(Source::Artifact{"/a//b/"}), Source(Source::Artifact{"/a/b"}));
  EXPECT_EQ(Source(Source::Artifact{"/a/./b"}), Source(Source::Artifact{"/a/b"}));
  EXPECT_NE(Source(Source::Artifact{"/a/b"}), Source(Source::Artifact{"/a/c"}));
  EXPECT_NE(Source(Source::Artifact{"a/b"}), Source(Source::Artifact{"/a/b"}));
  EXPECT_EQ(Source(Source::GitHub{"u", std::nullopt}), Source(Source::GitHub{"u", std::nullopt}));
  EXPECT_NE(Source(Source::GitHub{"u", std::nullopt}), Source(Source::GitHub{"u", "main"}));
  EXPECT_NE(Source(Source::GitHub{"u", std::nullopt}), Source(Source::Git{"u", std::nullopt}));
  EXPECT_EQ(Source(), Source(Source::Local{}));
}

TEST(Product, GitTopLevel) {
  testkit::TempDir tmp;
  fs::create_directories(tmp / "repo/.git");
  fs::create_directories(tmp / "repo/app/src");
  testkit::write_file(tmp / "wt/.git", "gitdir: /elsewhere\n");  // a worktree or submodule
  fs::create_directories(tmp / "plain/dir");
  fs::create_directories(tmp / "dangling");
  fs::create_symlink(tmp / "nowhere", tmp / "dangling/.git");
  fs::create_symlink(tmp / "repo/app", tmp / "link");

  const auto top = fs::canonical(tmp / "repo");
  EXPECT_EQ(pl::model::git_top_level(tmp / "repo/app/src"), top);
  EXPECT_EQ(pl::model::git_top_level(tmp / "link"), top);
  EXPECT_EQ(pl::model::git_top_level(tmp / "repo/deleted/folder"), top);  // works from the stored path
  EXPECT_EQ(pl::model::git_top_level(tmp / "wt"), fs::canonical(tmp / "wt"));
  if (!pl::model::git_top_level(tmp.path())) {  // only meaningful outside any repository
    EXPECT_FALSE(pl::model::git_top_level(tmp / "plain/dir"));
    EXPECT_FALSE(pl::model::git_top_level(tmp / "dangling"));
  }
}

TEST(Product, DefaultTagPrefixAndClashes) {
  testkit::TempDir tmp;
  fs::create_directories(tmp / "mono/.git");
  fs::create_directories(tmp / "mono/app");
  fs::create_directories(tmp / "mono/web");
  fs::create_directories(tmp / "solo/.git");
  testkit::write_file(tmp / "mono/app.zip", "zip");

  auto app = product("app", tmp / "mono/app");
  auto web = product("web", tmp / "mono/web//");
  auto solo = product("solo", tmp / "solo");
  auto zip = product("zip", tmp / "mono", Source::Artifact{tmp / "mono/app.zip"});
  std::vector<Product> library = {zip, solo, web};

  EXPECT_EQ(app.default_tag_prefix(library), "app-v");
  EXPECT_EQ(web.default_tag_prefix({app}), "web-v");
  EXPECT_FALSE(solo.default_tag_prefix(library));
  EXPECT_FALSE(zip.default_tag_prefix({app, web}));
  EXPECT_FALSE(app.default_tag_prefix({app}));  // itself does not count

  auto clashes = app.tag_clashes(library);
  ASSERT_EQ(clashes.size(), 1u);
  EXPECT_EQ(clashes[0], &library[2]);
  EXPECT_TRUE(zip.tag_clashes({app, web}).empty());

  app.tag_prefix = "app-v";
  EXPECT_TRUE(app.tag_clashes(library).empty());
  library[2].tag_prefix = " app-v ";  // equal once trimmed
  EXPECT_EQ(app.tag_clashes(library).size(), 1u);
  app.tag_prefix = "  ";  // blank counts as none
  library[2].tag_prefix.reset();
  EXPECT_EQ(app.tag_clashes(library).size(), 1u);
}

TEST(Product, MissingPathAndSentence) {
  testkit::TempDir tmp;
  fs::create_directories(tmp / "here");
  testkit::write_file(tmp / "file.txt", "x");
  fs::create_directories(tmp / "build.zip");  // replaced by a folder of the same name

  EXPECT_FALSE(product("a", tmp / "here").missing_path());
  EXPECT_EQ(product("a", tmp / "file.txt").missing_path(), tmp / "file.txt");  // not a folder
  EXPECT_FALSE(product("a", "/nope", Source::Artifact{tmp / "build.zip"}).missing_path());
  EXPECT_FALSE(product("a", "/nope", Source::Artifact{tmp / "file.txt"}).missing_path());
  EXPECT_EQ(product("a", tmp / "here", Source::Artifact{tmp / "gone.dmg"}).missing_path(), tmp / "gone.dmg");

  auto demo = product("demo", "/nope");
  demo.name = "Demo";
  EXPECT_EQ(demo.folder_not_found(pl::model::relink_hint(demo.id)),
            "Folder not found: the folder of Demo is not at /nope any more (moved, renamed or deleted). "
            "Point Portlark at it again: portlark relink demo <folder>.");
  demo.source = Source::Artifact{"/gone/App.dmg"};
  EXPECT_EQ(demo.folder_not_found("Add it again."),
            "Folder not found: the file of Demo is not at /gone/App.dmg any more (moved, renamed or deleted). "
            "Add it again.");
  EXPECT_FALSE(product("a", tmp / "here").folder_not_found("x"));
}

// The window names its own Locate action, never a command it has no line for.
TEST(Product, FolderHintForItsReader) {
  auto folder = product("demo", "/nope");
  auto file = product("demo", "/nope", Source::Artifact{"/gone/App.dmg"});
  struct Case {
    const pl::model::Product* p;
    pl::FrontEnd reader;
    std::string hint;
  };
  for (const Case& c : std::vector<Case>{
           {&folder, pl::FrontEnd::Desktop, "Choose where it is now with Locate folder."},
           {&file, pl::FrontEnd::Desktop, "Choose where it is now with Locate file."},
           {&folder, pl::FrontEnd::Cli, pl::model::relink_hint("demo")},
           {&file, pl::FrontEnd::Probe, pl::model::relink_hint("demo")},
       })
    EXPECT_EQ(pl::model::folder_hint(*c.p, c.reader), c.hint);
}

}  // namespace
