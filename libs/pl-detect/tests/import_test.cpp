// Saving imported products: ids, what an update keeps, the same-name note,
// appending beside another add, and the small path rules.
#include <gtest/gtest.h>

#include "pl/base/clock.hpp"
#include "pl/detect/import.hpp"
#include "pl/store/store.hpp"
#include "testkit/testkit.hpp"

namespace {

using namespace pl::detect::import;
namespace model = pl::model;
namespace store = pl::store;
namespace fs = std::filesystem;
using testkit::write_file;

const char* const kVite = R"({"name":"My App","version":"1.0.0","scripts":{"build":"vite build"},)"
                          R"("devDependencies":{"vite":"5"}})";

bool is_local(const model::Product& p) { return p.source.get_if<model::Source::Local>() != nullptr; }

struct Library {
  testkit::TempDir dir;
  store::Store st = std::move(*store::Store::open(dir / "store"));

  fs::path project(const std::string& name, const char* manifest = kVite) {
    write_file(dir / name / "package.json", manifest);
    return fs::canonical(dir / name);
  }
  model::Product bare(std::string id, std::string name = "X") {
    model::Product p;
    p.id = std::move(id);
    p.name = std::move(name);
    p.root = dir / p.id;
    p.added = "2024-01-01T00:00:00Z";
    return p;
  }
  ImportOutcome add(const fs::path& folder) {
    auto r = upsert(st, folder, model::Source::Local{}, is_local);
    EXPECT_TRUE(r) << r.error().display();
    return r ? *r : ImportOutcome{};
  }
  std::vector<std::string> ids() const {
    std::vector<std::string> out;
    const auto products = *st.products();
    for (const auto& p : products) out.push_back(p.id);
    return out;
  }
};

TEST(UniqueId, SlugsNumbersAndNamesWithoutLetters) {
  Library lib;
  ASSERT_TRUE(lib.st.save_product(lib.bare("my-app")));
  ASSERT_TRUE(lib.st.save_product(lib.bare("my-app-2")));
  EXPECT_EQ(unique_id(lib.st, "My App"), "my-app-3");
  EXPECT_EQ(unique_id(lib.st, "Product"), "product");
  EXPECT_EQ(unique_id(lib.st, "   "), "product");

  // "!!!" keeps nothing after the slug: its id comes from its SHA-256.
  const std::string bangs = *unique_id(lib.st, "!!!");
  EXPECT_EQ(bangs, "product-e84c53");
  EXPECT_EQ(*unique_id(lib.st, " !!! "), bangs);  // trimmed first
  const std::string other = *unique_id(lib.st, "???");
  EXPECT_TRUE(other.starts_with("product-") && other.size() == 14) << other;
  EXPECT_NE(other, bangs);

  ASSERT_TRUE(lib.st.save_product(lib.bare("product")));
  EXPECT_EQ(unique_id(lib.st, "PRODUCT"), "product-2");
}

TEST(Upsert, NewProductThenAnUpdateKeepsWhatThePersonSetUp) {
  pl::clock::FakeClock fake;
  pl::clock::ScopedClock scoped(fake);
  Library lib;
  const fs::path folder = lib.project("app");
  auto first = lib.add(folder);
  EXPECT_FALSE(first.updated);
  EXPECT_EQ(first.product.id, "my-app");
  EXPECT_EQ(first.product.name, "My App");
  EXPECT_EQ(first.product.version, "1.0.0");
  EXPECT_EQ(first.product.root, folder);
  EXPECT_FALSE(first.product.updated);
  ASSERT_EQ(first.product.targets.size(), 1u);
  EXPECT_EQ(first.product.targets[0].id, "web");

  // The person's own setup: an environment, a destination, a tag prefix, the
  // detected target switched off and a build command of their own named "web" too.
  ASSERT_TRUE(lib.st.update_product("my-app", [](model::Product& p) {
    p.environments.push_back({"prod", {{"A", "1"}}, {}});
    p.destinations.push_back({});
    p.destinations.back().kind = "this-mac";
    p.tag_prefix = "app-v";
    p.targets[0].enabled = false;
    model::Target own;
    own.id = "web";
    own.name = "Mine";
    own.stack = model::Stack::other_named("Your build command");
    own.build.push_back(model::CommandSpec("make", {"site"}));
    p.targets.push_back(own);
    p.icon = "/no/such/icon.png";
  }));
  const std::string added = lib.st.product("my-app")->added;

  fake.advance(std::chrono::hours(2));
  auto second = lib.add(folder);
  EXPECT_TRUE(second.updated);
  const model::Product stored = *lib.st.product("my-app");
  EXPECT_EQ(lib.ids(), std::vector<std::string>{"my-app"});
  EXPECT_EQ(stored.added, added);
  EXPECT_EQ(stored.updated, store::now_rfc3339());
  ASSERT_EQ(stored.environments.size(), 1u);
  EXPECT_EQ(stored.environments[0].name, "prod");
  ASSERT_EQ(stored.destinations.size(), 1u);
  EXPECT_EQ(stored.tag_prefix, "app-v");
  EXPECT_FALSE(stored.icon);  // the old icon file is gone
  ASSERT_EQ(stored.targets.size(), 2u);
  EXPECT_EQ(stored.targets[0].id, "web-detected");
  EXPECT_FALSE(stored.targets[0].enabled);
  EXPECT_EQ(stored.targets[1].name, "Mine");
  EXPECT_EQ(stored.targets[1].id, "web");
  EXPECT_EQ(second.product.targets, stored.targets);
}

TEST(Upsert, AStoredIconThatStillExistsStays) {
  Library lib;
  const fs::path folder = lib.project("app");
  lib.add(folder);
  write_file(lib.dir / "icon.png", "png");
  ASSERT_TRUE(lib.st.update_product("my-app", [&](model::Product& p) { p.icon = lib.dir / "icon.png"; }));
  EXPECT_EQ(lib.add(folder).product.icon, lib.dir / "icon.png");
}

TEST(Upsert, OnlyTheSameFolderAndRuleMatch) {
  Library lib;
  auto a = lib.add(lib.project("one"));
  // Another folder with the same name: a new product, with the note naming the first.
  auto b = lib.add(lib.project("two", R"({"name":"my app","devDependencies":{"vite":"5"}})"));
  EXPECT_FALSE(b.updated);
  EXPECT_EQ(b.product.id, "my-app-2");
  EXPECT_EQ(b.notes.back(), "Another product is also called my app (id my-app, in " + a.product.root.string() +
                                "). This one is my-app-2.");
  // The same folder through a rule that refuses it: a new product again.
  auto r = upsert(lib.st, a.product.root, model::Source::Local{}, [](const model::Product&) { return false; });
  ASSERT_TRUE(r);
  EXPECT_EQ(r->product.id, "my-app-3");
}

TEST(Upsert, NothingToBuildIsStillSaved) {
  Library lib;
  fs::create_directories(lib.dir / "empty");
  auto out = lib.add(fs::canonical(lib.dir / "empty"));
  EXPECT_EQ(out.product.id, "empty");
  EXPECT_TRUE(out.product.targets.empty());
  EXPECT_FALSE(out.notes.empty());
}

TEST(Upsert, SecondProductOfOneWorkTreeGetsItsOwnTagPrefix) {
  Library lib;
  fs::create_directories(lib.dir / "mono/.git");
  write_file(lib.dir / "mono/site/package.json", R"({"name":"site","scripts":{"build":"vite build"}})");
  write_file(lib.dir / "mono/docs/package.json", R"({"name":"docs","scripts":{"build":"vite build"}})");
  auto first = lib.add(fs::canonical(lib.dir / "mono/site"));
  auto second = lib.add(fs::canonical(lib.dir / "mono/docs"));
  EXPECT_FALSE(first.product.tag_prefix);
  EXPECT_EQ(second.product.tag_prefix, "docs-v");
  EXPECT_FALSE(lib.st.product("site")->tag_prefix);
}

TEST(Upsert, AFolderNameThatIsNoTextIsRefusedAndNothingSaved) {
  Library lib;
  const fs::path folder = lib.dir / std::string("bad\xff");
  write_file(folder / "package.json", kVite);
  auto r = upsert(lib.st, folder, model::Source::Local{}, is_local);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "path contains invalid UTF-8 characters");
  EXPECT_TRUE(lib.ids().empty());
  EXPECT_TRUE(lib.st.load());  // the library still reads
}

TEST(Upsert, AnUnreadableLibraryStopsTheSave) {
  Library lib;
  const fs::path folder = lib.project("app");
  write_file(lib.st.library_path(), "{not json");
  auto r = upsert(lib.st, folder, model::Source::Local{}, is_local);
  ASSERT_FALSE(r);
  EXPECT_EQ(testkit::read_file(lib.st.library_path()), "{not json");
}

TEST(SaveNew, AnIdTakenMeanwhileMovesToTheNextFreeOne) {
  Library lib;
  model::Product mine = lib.bare("my-app", "My App");
  // Another add saved "my-app" and "my-app-2" after this one chose its id.
  ASSERT_TRUE(lib.st.save_product(lib.bare("my-app", "Theirs")));
  ASSERT_TRUE(lib.st.save_product(lib.bare("my-app-2", "Theirs too")));
  ASSERT_TRUE(save_new(lib.st, mine));
  EXPECT_EQ(mine.id, "my-app-3");
  EXPECT_EQ(lib.ids(), (std::vector<std::string>{"my-app", "my-app-2", "my-app-3"}));
  EXPECT_EQ(lib.st.product("my-app")->name, "Theirs");
}

TEST(SaveNew, ARepositoryAddedMeanwhileByAnotherAddIsUpdatedNotDoubled) {
  Library lib;
  const fs::path folder = lib.project("clone");
  model::Product other = lib.bare("other");
  other.source = model::Source::Git{"https://gitlab.com/g/other.git", std::nullopt};
  ASSERT_TRUE(lib.st.save_product(other));
  const std::string url = "https://gitlab.com/g/app.git";
  bool raced = false;
  // The first look at the library finds nothing; then another add saves the
  // same repository before this one takes the lock.
  auto rule = [&](const model::Product& p) {
    if (!raced) {
      raced = true;
      model::Product theirs = lib.bare("theirs");
      theirs.source = model::Source::Git{url, std::nullopt};
      theirs.tag_prefix = "t-v";
      EXPECT_TRUE(lib.st.save_product(theirs));
    }
    const auto* git = p.source.get_if<model::Source::Git>();
    return git != nullptr && git->url == url;
  };
  auto r = upsert(lib.st, folder, model::Source::Git{url, std::nullopt}, rule);
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_TRUE(r->updated);
  EXPECT_EQ(r->product.id, "theirs");
  EXPECT_EQ(r->product.name, "My App");
  EXPECT_EQ(r->product.tag_prefix, "t-v");
  EXPECT_EQ(lib.ids(), (std::vector<std::string>{"other", "theirs"}));
}

TEST(Paths, CanonicalDirDisplayNameAndRoot) {
  testkit::TempDir t;
  write_file(t / "real/file.txt", "x");
  fs::create_directory_symlink(t / "real", t / "link");
  EXPECT_EQ(canonical_dir(t / "link"), fs::canonical(t / "real"));
  EXPECT_EQ(canonical_dir(t / "real/../real"), fs::canonical(t / "real"));
  EXPECT_EQ(canonical_dir(t / "real/file.txt").error().display(), (t / "real/file.txt").string() + " is a file, not a folder.");
  EXPECT_EQ(canonical_dir(t / "gone").error().display(), "folder not found: " + (t / "gone").string());

  EXPECT_EQ(display_name("/work/My App/"), "My App");
  EXPECT_EQ(display_name("/"), "/");
  EXPECT_EQ(display_name("a/.."), "a/..");
  EXPECT_EQ(root_of(t / "link"), fs::canonical(t / "real"));
  EXPECT_EQ(root_of(t / "gone"), t / "gone");
}

}  // namespace

namespace {

// `portlark detect` shows the version an add would take: a Go module whose
// only version is its release tag shows that tag's version, as `add` saves it.
TEST(DetectAsAdded, TheTagVersionAsAnAddTakesIt) {
  Library lib;
  const fs::path folder = lib.dir / "tool";
  testkit::GitRepo repo(folder);
  repo.write("go.mod", "module example.com/lark/tool\n\ngo 1.22\n");
  repo.write("main.go", "package main\n\nfunc main() {}\n");
  repo.commit("first");
  repo.tag("v0.1.0");

  EXPECT_EQ(detect_as_added(folder).version, "0.1.0");
  auto shown = testkit::run_portlark({"detect", folder.string(), "--json"});
  ASSERT_EQ(shown.status, 0) << shown.err;
  EXPECT_NE(shown.out.find("\"version\": \"0.1.0\""), std::string::npos) << shown.out;
  EXPECT_EQ(lib.add(fs::canonical(folder)).product.version, "0.1.0");

  // A version file wins over the tag; without a tag there is no version.
  repo.write("VERSION", "0.4.0\n");
  repo.commit("a version file");
  EXPECT_EQ(detect_as_added(folder).version, "0.4.0");
  const fs::path untagged = lib.dir / "untagged";
  testkit::GitRepo other(untagged);
  other.write("go.mod", "module example.com/lark/other\n");
  other.write("main.go", "package main\n");
  other.commit("first");
  EXPECT_EQ(detect_as_added(untagged).version, std::nullopt);
}

}  // namespace
