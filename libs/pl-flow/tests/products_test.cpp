// Finding products by what people and agents type, folder checks, and
// whether a source is already in the library.
#include <gtest/gtest.h>

#include "pl/library/context.hpp"

#include "pl/flow/products.hpp"
#include "pl/flow/targets.hpp"
#include "pl/json/json.hpp"
#include "pl/store/store.hpp"
#include "testkit/testkit.hpp"

namespace {

using namespace pl::flow::products;
namespace model = pl::model;
namespace fs = std::filesystem;
using pl::detect::source::ImportInput;

struct Lookup : ::testing::Test {
  testkit::TempDir dir;
  pl::store::Store st = std::move(*pl::store::Store::open(dir / "store"));

  void add(std::string id, std::string name, fs::path root, model::Source source = model::Source::Local{}) {
    model::Product p;
    p.id = std::move(id);
    p.name = std::move(name);
    p.root = std::move(root);
    p.source = std::move(source);
    p.added = "2024-01-01T00:00:00Z";
    ASSERT_TRUE(st.save_product(p));
  }
  std::string found(std::string_view query, bool agent = false) const {
    auto r = find_product_on(st, query, agent);
    return r ? r->id : "error: " + r.error().display();
  }
};

TEST_F(Lookup, IdThenNameOrIdInAnyCaseThenFolderName) {
  add("Tiny", "Other", dir / "a");
  add("tiny-app", "tiny", dir / "b");
  add("ÉCLAIR", "Pâtisserie", dir / "c");
  add("web", "Web", dir / "projects/shop");
  add("api", "API", dir / "shop-api");
  EXPECT_EQ(found("Tiny"), "Tiny");           // the exact id wins over a name in other case
  EXPECT_EQ(found("  TINY \t"), "error: more than one product matches TINY: Other (Tiny) in " + (dir / "a").string() +
                                    "; tiny (tiny-app) in " + (dir / "b").string() + ". Use its id (portlark list)");
  EXPECT_EQ(found("pâtisserie"), "ÉCLAIR");  // full Unicode case
  EXPECT_EQ(found("éclair"), "ÉCLAIR");
  EXPECT_EQ(found("SHOP"), "web");  // folder name, only when no name or id matched
  EXPECT_EQ(found("api"), "api");
  EXPECT_EQ(found("nosuch"), "error: not found: product nosuch (portlark list shows the products)");
  EXPECT_EQ(found("nosuch", true), "error: not found: product nosuch (list_products shows the products)");
  add("web2", "Web 2", dir / "elsewhere/shop");
  EXPECT_EQ(found("shop", true), "error: more than one product matches shop: Web (web) in " +
                                    (dir / "projects/shop").string() + "; Web 2 (web2) in " +
                                    (dir / "elsewhere/shop").string() + ". Use its id (list_products shows them)");
}

TEST_F(Lookup, EnsureFolderNamesTheFolderAndHowToRelink) {
  add("app", "My App", dir / "gone");
  add("file", "Built", dir / "x", model::Source::Artifact{dir / "Built.dmg"});
  EXPECT_EQ(ensure_folder(*find_product(st, "app"), false).error().display(),
            "Folder not found: the folder of My App is not at " + (dir / "gone").string() +
                " any more (moved, renamed or deleted). Point Portlark at it again with portlark relink app <folder>.");
  EXPECT_EQ(ensure_folder(*find_product(st, "file"), true).error().display(),
            "Folder not found: the file of Built is not at " + (dir / "Built.dmg").string() +
                " any more (moved, renamed or deleted). Ask the person to move it back, or to point Portlark at it "
                "with portlark relink file <folder>.");
  fs::create_directories(dir / "gone");
  EXPECT_TRUE(ensure_folder(*find_product(st, "app"), false));
}

TEST_F(Lookup, AlreadyInTheLibrary) {
  fs::create_directories(dir / "real");
  fs::create_directory_symlink(dir / "real", dir / "link");
  add("a", "A", dir / "link");
  add("b", "B", dir / "repos/b", model::Source::GitHub{"https://github.com/Owner/Repo", std::nullopt});
  add("c", "C", dir / "repos/c", model::Source::Git{"https://gitlab.com/Group/Proj.git/", std::nullopt});
  struct Case {
    ImportInput input;
    bool in;
  } cases[] = {
      {{ImportInput::Local{dir / "real/"}}, true},
      {{ImportInput::Local{dir / "other"}}, false},
      {{ImportInput::GitHub{"https://github.com/owner/repo", std::nullopt}}, true},
      {{ImportInput::GitHub{"https://github.com/owner/other", std::nullopt}}, false},
      {{ImportInput::Git{"https://GITLAB.com/group/proj", std::nullopt}}, true},
      {{ImportInput::Git{"https://gitlab.com/group/proj2", std::nullopt}}, false},
      {{ImportInput::Artifact{dir / "real"}}, false},
  };
  for (const auto& c : cases) EXPECT_EQ(already_in_library(st, c.input), c.in) << pl::json::to_compact(c.input);
}

TEST(Advice, NoTargetInBothWordings) {
  model::Product p;
  p.id = "app";
  p.name = "My App";
  EXPECT_EQ(pl::flow::targets::no_target_advice(p, false),
            "My App has no build command yet. Add one: portlark target add app --run \"<command>\" --output <folder or "
            "file>.");
  EXPECT_EQ(pl::flow::targets::no_target_advice(p, true),
            "My App has no build command yet. Add one with add_build_target (run, outputs).");
  EXPECT_EQ(anyway_how(false), "use --anyway, then give it a build command with portlark target add");
}

}  // namespace

namespace {

TEST_F(Lookup, RelinkFindsTheProductAndRefusesAnotherProjectUnlessAnyway) {
  const fs::path base = fs::canonical(dir.path());
  pl::Context ctx = std::move(*pl::Context::open_for_tests(dir / "store"));
  add("shop", "Shop", base / "web-shop");
  testkit::write_file(base / "shop-new/package.json",
                      R"({"name":"Blog","scripts":{"build":"vite build"},"devDependencies":{"vite":"5"}})");
  auto refused = relink(ctx, " SHOP ", base / "shop-new", false);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().display(), (base / "shop-new").string() +
                                           " is a project called Blog, not Shop. That is not the same project, so "
                                           "Shop was not changed. If it is, run it again with --anyway.");
  EXPECT_EQ(st.product("shop")->root, base / "web-shop");
  EXPECT_EQ(relink(ctx, "nosuch", base / "shop-new", true).error().display(),
            "not found: product nosuch (portlark list shows the products)");

  auto moved = relink(ctx, "Shop", base / "shop-new", true);
  ASSERT_TRUE(moved) << moved.error().display();
  EXPECT_EQ(moved->product.id, "shop");
  EXPECT_EQ(moved->product.name, "Blog");
  EXPECT_EQ(st.product("shop")->root, base / "shop-new");
}

}  // namespace

namespace {

TEST(TagPrefix, CheckedAndTrimmedOrRefusedAsTyped) {
  const std::string forty(40, 'a');
  struct Case {
    std::string typed;
    std::string result;  // empty: refused
  } cases[] = {
      {"v", "v"},          {" cli-v\t", "cli-v"}, {"app/v", "app/v"}, {"a.b_c-1", "a.b_c-1"}, {forty, forty},
      {" -v", ""},         {"/v", ""},            {".v", ""},         {"a..b", ""},           {"x//y", ""},
      {"a b", ""},         {"é", ""},             {"", ""},           {"  ", ""},             {forty + "a", ""},
  };
  for (const auto& c : cases) {
    auto r = check_tag_prefix(c.typed);
    if (c.result.empty()) {
      ASSERT_FALSE(r) << c.typed;
      EXPECT_EQ(r.error().display(), "`" + c.typed +
                                         "` is not a tag prefix. Use letters, digits and . _ - / (for example v or "
                                         "cli-v), up to 40 characters.");
    } else {
      EXPECT_EQ(r.value_or("refused"), c.result) << c.typed;
    }
  }
}

TEST_F(Lookup, SetTagPrefixStoresItAndVClearsIt) {
  add("demo", "Demo", dir / "demo");
  auto set = set_tag_prefix(st, "DEMO", " cli-v ");
  ASSERT_TRUE(set) << set.error().display();
  EXPECT_EQ(set->tag_prefix, "cli-v");
  EXPECT_TRUE(set->updated.has_value());
  EXPECT_EQ(st.product("demo")->tag_prefix, "cli-v");

  const std::string before = testkit::read_file(dir / "store/library.json");
  EXPECT_EQ(set_tag_prefix(st, "nosuch", "a..b").error().display().substr(0, 7), "`a..b` ");  // checked first
  EXPECT_EQ(set_tag_prefix(st, "nosuch", "x").error().display(),
            "not found: product nosuch (portlark list shows the products)");
  EXPECT_EQ(testkit::read_file(dir / "store/library.json"), before);

  ASSERT_TRUE(set_tag_prefix(st, "demo", " v "));
  EXPECT_EQ(st.product("demo")->tag_prefix, std::nullopt);
  EXPECT_EQ(testkit::read_file(dir / "store/library.json").find("tag_prefix"), std::string::npos);
}

}  // namespace
