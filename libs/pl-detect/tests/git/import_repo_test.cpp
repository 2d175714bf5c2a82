// The add-a-product job for repositories: real git against local bare
// repositories reached through url.insteadOf, pl-fake as a gh that is not
// signed in (found through the merged PATH of the HOME the test sets).
#include <gtest/gtest.h>

#include "pl/detect/import.hpp"
#include "pl/detect/source.hpp"
#include "pl/json/json.hpp"
#include "pl/library/context.hpp"
#include "testkit/scoped_env.hpp"
#include "testkit/testkit.hpp"

namespace {

namespace fs = std::filesystem;
using testkit::FakeTools;

struct RepoAdds : ::testing::Test {
  testkit::TempDir t;
  FakeTools tools{t / "home"};
  fs::path store = t / "store";
  std::string config;

  void SetUp() override {
    tools.fake("gh", R"({"rules":[{"when":{"prefix":["auth","status"]},"exit":1}]})");
  }
  testkit::Env env() const {
    auto e = tools.env();
    e["PORTLARK_HOME"] = store.string();
    e["GIT_CONFIG_GLOBAL"] = (t / "gitconfig").string();
    e["GIT_CONFIG_NOSYSTEM"] = "1";
    return e;
  }
  // A bare repository named `name` with the files on main (and DEV.txt on
  // dev), reached as `address`.
  void bare(const std::string& name, const std::map<std::string, std::string>& files, const std::string& address) {
    testkit::GitRepo src(t / ("src-" + name));
    for (const auto& [path, text] : files) src.write(path, text);
    src.commit("first");
    src.git({"checkout", "-q", "-b", "dev"});
    src.write("DEV.txt", "dev\n");
    src.commit("dev work");
    src.git({"checkout", "-q", "main"});
    const fs::path dest = t / (name + ".git");
    auto r = testkit::run_program("git", {"clone", "-q", "--bare", src.dir().string(), dest.string()},
                                  {{"GIT_CONFIG_GLOBAL", "/dev/null"}});
    ASSERT_EQ(r.status, 0) << r.err;
    config += "[url \"file://" + dest.string() + "\"]\n\tinsteadOf = " + address + "\n";
    testkit::write_file(t / "gitconfig", config);
  }
  struct Added {
    std::string log;
    pl::json::Value record;
    std::string state() const { return *record.find("state")->as_string(); }
    std::string error() const {
      const auto* e = record.find("error")->as_string();
      return e ? *e : "";
    }
  };
  // Runs the job for SOURCE [--branch B] [--hint TEXT] to its end: its log
  // lines as "<stream> <text>" and its final record.
  Added add(const std::vector<std::string>& args) const {
    namespace import = pl::detect::import;
    auto option = [&](std::string_view name) -> std::optional<std::string> {
      for (size_t i = 1; i + 1 < args.size(); ++i)
        if (args[i] == name) return args[i + 1];
      return std::nullopt;
    };
    testkit::ScopedEnv scoped(env());
    Added a;
    auto input = pl::detect::source::parse_source(args.at(0), option("--branch"));
    EXPECT_TRUE(input) << input.error().display();
    if (!input) return a;
    import::ImportOptions options;
    options.as_is_hint = option("--hint");
    auto ctx = pl::Context::open_for_tests(store);
    EXPECT_TRUE(ctx) << ctx.error().display();
    if (!ctx) return a;
    auto started = import::import_product_with(*ctx, std::move(*input), std::move(options));
    EXPECT_TRUE(started) << started.error().display();
    if (!started) return a;
    auto record = ctx->jobs->wait(started->id);
    EXPECT_TRUE(record);
    if (!record) return a;
    for (const auto& line : ctx->jobs->log(record->id, 10000))
      a.log += std::string(pl::runner::stream_name(line.stream)) + ' ' + line.text + '\n';
    a.record = pl::json::to_value(*record);
    return a;
  }
  pl::json::Value library() const { return *pl::json::parse_value(testkit::read_file(store / "library.json")); }
};

const char* const kSite = R"({"name":"site","devDependencies":{"vite":"5"}})";

TEST_F(RepoAdds, GitHubCloneThenReuseAndBranchSwitch) {
  if (auto why = tools.shadowed()) GTEST_SKIP() << *why;
  bare("name", {{"package.json", kSite}}, "https://github.com/owner/name.git");
  const fs::path folder = store / "repos/owner-name";

  auto first = add({"owner/name"});
  ASSERT_EQ(first.state(), "succeeded") << first.log << first.error();
  EXPECT_EQ(*first.record.find("title"), pl::json::Value("Add https://github.com/owner/name"));
  EXPECT_NE(first.log.find("info $ GIT_TERMINAL_PROMPT=0 git "), std::string::npos) << first.log;
  EXPECT_TRUE(fs::exists(folder / "package.json"));
  auto product = library().find("products")->as_array()->at(0);
  EXPECT_EQ(*product.find("id"), pl::json::Value("site"));
  EXPECT_EQ(pl::json::to_compact(*product.find("source")),
            R"({"kind":"git_hub","url":"https://github.com/owner/name","branch":null})");
  EXPECT_EQ(*product.find("root"), pl::json::Value(folder.string()));

  // Typed in other letters: the same product, its folder as it stands, no git at all.
  auto again = add({"https://github.com/OWNER/Name"});
  ASSERT_EQ(again.state(), "succeeded") << again.error();
  EXPECT_EQ(again.log,
            "info OWNER/Name is already in the library; checking it again without cloning.\n");
  EXPECT_EQ(*again.record.find("summary"), pl::json::Value("Updated site"));

  auto dev = add({"owner/name", "--branch", "dev"});
  ASSERT_EQ(dev.state(), "succeeded") << dev.log << dev.error();
  EXPECT_NE(dev.log.find("info Switching to the branch dev.\n"), std::string::npos);
  EXPECT_TRUE(fs::exists(folder / "DEV.txt"));
  EXPECT_EQ(*library().at_path({"products"})->as_array()->at(0).at_path({"source", "branch"}), pl::json::Value("dev"));
  auto same = add({"owner/name", "--branch", "dev"});
  EXPECT_EQ(same.log.find("Switching"), std::string::npos) << same.log;

  // The folder is gone: a new clone, the same product.
  fs::remove_all(folder);
  auto back = add({"owner/name"});
  ASSERT_EQ(back.state(), "succeeded") << back.error();
  EXPECT_EQ(back.log.find("already in the library"), std::string::npos);
  auto products = *library().find("products")->as_array();
  ASSERT_EQ(products.size(), 1u);
  EXPECT_EQ(*products[0].find("root"), pl::json::Value(folder.string()));
  EXPECT_EQ(*products[0].find("id"), pl::json::Value("site"));
}

TEST_F(RepoAdds, FreshClonesWithAHintAreRefusedAndRemoved) {
  if (auto why = tools.shadowed()) GTEST_SKIP() << *why;
  bare("multi", {{"app/package.json", kSite}, {"web/package.json", kSite}}, "https://gitlab.com/group/multi.git");
  bare("bare", {{"README", "hello\n"}}, "https://gitlab.com/group/bare.git");
  const std::string hint = "use --anyway";

  auto multi = add({"https://gitlab.com/group/multi.git", "--hint", hint});
  EXPECT_EQ(multi.state(), "failed");
  EXPECT_EQ(multi.error(),
            "https://gitlab.com/group/multi.git holds 2 separate projects: app/, web/. Add each folder on its own. "
            "To add https://gitlab.com/group/multi.git as one product, use --anyway.");
  EXPECT_FALSE(fs::exists(store / "repos/multi"));

  auto nothing = add({"https://gitlab.com/group/bare.git", "--hint", hint});
  EXPECT_EQ(nothing.state(), "failed");
  EXPECT_TRUE(nothing.error().starts_with("Nothing to build was found in https://gitlab.com/group/bare.git. "))
      << nothing.error();
  EXPECT_FALSE(fs::exists(store / "repos/bare"));
  EXPECT_FALSE(fs::exists(store / "library.json") && !library().find("products")->as_array()->empty());

  // Without a hint the same clone becomes a product without targets; a
  // reused folder is then never refused or removed.
  auto plain = add({"https://gitlab.com/group/bare.git"});
  ASSERT_EQ(plain.state(), "succeeded") << plain.error();
  auto reused = add({"https://gitlab.com/group/bare", "--hint", hint});
  ASSERT_EQ(reused.state(), "succeeded") << reused.error();
  EXPECT_TRUE(fs::exists(store / "repos/bare/README"));
  auto products = *library().find("products")->as_array();
  ASSERT_EQ(products.size(), 1u);
  EXPECT_TRUE(products[0].find("targets")->as_array()->empty());
}

}  // namespace
