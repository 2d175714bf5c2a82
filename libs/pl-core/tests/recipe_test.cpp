// Build recipe approval: what a recipe covers, its canonical hash, the
// approved hashes on disk and the request that waits for a yes.
#include "pl/json/json.hpp"
#include "pl/library/recipe.hpp"

#include <thread>

#include "context_fixture.hpp"
#include "testkit/approvals.hpp"
#include "pl/runner/own_pins.hpp"

namespace {

namespace fs = std::filesystem;
namespace recipe = pl::recipe;
namespace ap = pl::approvals;
using pl::json::Value;
using pl::model::CommandSpec;

// Each test gets a project folder with a small web of npm scripts: build runs lint, lint brings
// prelint, and neither reaches unused or dev. The context c, its library folder root, the
// temporary folder t and request_ids come from ctxtest::Fixture.
struct Recipes : ::testing::Test, ctxtest::Fixture {
  // Not const: a test that moves the folder points it at the new place, and line() and lines()
  // follow.
  fs::path proj = t / "projects" / "demo";
  Recipes() {
    testkit::write_file(proj / "package.json",
                        R"({"name":"x","scripts":{"build":"npm run lint && vite build","lint":"eslint .",)"
                        R"("prelint":"echo pre","unused":"rm -rf /","dev":"vite"}})");
    testkit::write_file(proj / "src" / "main.c", "int main(){}");
    testkit::write_file(proj / "build.sh", "echo hi");
    testkit::write_file(proj / "Makefile", "all:\n");
  }
  // A product with one target, app, that runs the given commands, and one environment, prod, whose
  // variable must show up in the hash and the plan.
  pl::model::Product demo(std::vector<CommandSpec> build) {
    auto p = ctxtest::product("demo", "Demo", proj);
    pl::model::Target app;
    app.id = "app";
    app.name = "App";
    app.build = std::move(build);
    p.targets.push_back(app);
    p.environments.push_back({.name = "prod", .vars = {{"MODE", "release"}}, .secret_keys = {}});
    return p;
  }
  std::vector<std::string> lines(CommandSpec c) { return recipe::scripts_of(proj, c); }
  // The file must exist by now, because the result is used without a check.
  std::string line(const std::string& rel) { return *recipe::file_line(proj, proj / rel); }
};

TEST(RecipeText, SortedCompactHash) {
  // Keys are out of order at two depths, and the text holds a non-ASCII letter, a slash and a
  // newline, where JSON writers differ.
  Value v = Value::object({{"b", Value::array({Value::object({{"z", 1}, {"a", "é/\n"}})})}, {"a", nullptr}});
  EXPECT_EQ(pl::json::to_compact(recipe::sorted(v)), "{\"a\":null,\"b\":[{\"a\":\"é/\\n\",\"z\":1}]}");
  testkit::TempDir t;
  testkit::write_file(t / "doc", "{\"a\":null,\"b\":[{\"a\":\"é/\\n\",\"z\":1}]}");
  // The file holds exactly the sorted compact text, so this pins the hash as SHA-256 over those
  // bytes with nothing added.
  EXPECT_EQ(recipe::hash_of(v), *pl::own_pins::sha256_file(t / "doc"));
}

TEST_F(Recipes, NpmReachesScriptsOnce) {
  // build calls itself, so the walk has to stop at a script it has seen. Its bare word tsc is
  // enough to bring in the script of that name.
  testkit::write_file(proj / "package.json",
                      R"({"scripts":{"build":"npm run build; tsc","tsc":"x","preinstall":"a","install":"b",)"
                      R"("postprepare":"c","prepublish":"d","prepare":"e"}})");
  // Results are sorted by script name. install takes in the prepare family but not prepublish;
  // publish takes prepublish but not the install scripts.
  const std::vector<std::pair<std::vector<std::string>, std::vector<std::string>>> cases = {
      {{"run", "build"}, {"build: npm run build; tsc", "tsc: x"}},
      {{"install"}, {"install: b", "postprepare: c", "preinstall: a", "prepare: e"}},
      {{"publish"}, {"postprepare: c", "prepare: e", "prepublish: d"}},
  };
  for (const auto& [args, want] : cases) {
    std::vector<std::string> expected;
    for (const auto& w : want) expected.push_back("package.json scripts." + w);
    EXPECT_EQ(recipe::npm_scripts(proj, proj, args), expected) << args[0];
  }
}

TEST_F(Recipes, PackageJsonThatIsNotReadAddsNothing) {
  const std::vector<std::string> build{"run", "build"};
  // The linked file has a build script, so an empty answer can only come from refusing the link.
  testkit::write_file(t / "outside" / "package.json", R"({"scripts":{"build":"x"}})");
  fs::create_directories(proj / "linked");
  fs::create_symlink(t / "outside" / "package.json", proj / "linked" / "package.json");
  EXPECT_TRUE(recipe::npm_scripts(proj, proj / "linked", build).empty());
  // The padding alone is as long as the limit, so the file is valid JSON and fails by its size.
  testkit::write_file(proj / "big" / "package.json",
                      R"({"scripts":{"build":"x"},"pad":")" + std::string(recipe::package_json_limit, 'x') + "\"}");
  EXPECT_TRUE(recipe::npm_scripts(proj, proj / "big", build).empty());
  testkit::write_file(proj / "bad" / "package.json", "{");
  EXPECT_TRUE(recipe::npm_scripts(proj, proj / "bad", build).empty());
  // This folder does not exist at all.
  EXPECT_TRUE(recipe::npm_scripts(proj, proj / "none", build).empty());
}

TEST_F(Recipes, FilesTheCommandReaches) {
  testkit::write_file(proj / "tools" / "gen", "echo");
  testkit::write_file(t / "outside.sh", "echo");
  fs::create_symlink(t / "outside.sh", proj / "link.sh");
  using L = std::vector<std::string>;
  EXPECT_EQ(lines({"bash", {"tools/gen"}}), L{line("tools/gen")});
  // Naming another file does not drop the default Makefile, and the path after "=" is looked at
  // too. "all" matches no file and adds nothing.
  EXPECT_EQ(lines({"make", {"--file=build.sh", "all"}}), (L{line("Makefile"), line("build.sh")}));
  EXPECT_EQ(lines({"make", {"all"}}), L{line("Makefile")});
  EXPECT_EQ(lines(CommandSpec{"./build.sh", {}}.in_dir(".")), L{line("build.sh")});
  // Four words that add nothing: a path out of the project, an absolute path outside it, a link
  // and a missing file.
  EXPECT_TRUE(lines({"sh", {"../outside.sh", (t / "outside.sh").string(), "link.sh", "missing.sh"}}).empty());
}

// A script's words go through the rule of a command's own: what `npm run
// build` reaches pins the files its scripts run, by the scripts' folder.
TEST_F(Recipes, FilesTheScriptsReach) {
  // The last part uses the delimiter x because its text contains a bracket followed by a quote,
  // which would end a plain raw string.
  testkit::write_file(proj / "package.json",
                      R"({"scripts":{"build":"npm run gen && NODE_ENV=production node tools/pack.mjs --out dist",)"
                      R"("gen":"sh -c 'bash scripts/gen'","postbuild":"./build.sh; make -C . all",)"
                      R"x("prebuild":"(cd x; python3 \"tools/my step.py\")","unused":"sh never.sh"}})x");
  // Each file holds its own name, so no two have the same content. never.sh is named by the unused
  // script alone and must stay out.
  for (const char* f : {"tools/pack.mjs", "scripts/gen", "tools/my step.py", "never.sh"}) testkit::write_file(proj / f, f);
  using L = std::vector<std::string>;
  L want = recipe::npm_scripts(proj, proj, std::vector<std::string>{"run", "build"});
  // build, gen, prebuild and postbuild.
  ASSERT_EQ(want.size(), 4u);
  for (const char* f : {"tools/pack.mjs", "build.sh", "Makefile", "scripts/gen", "tools/my step.py"})
    want.push_back(line(f));
  auto got = lines({"npm", {"run", "build"}});
  // The four script lines come first in a fixed order; the file lines behind them are compared in
  // any order.
  std::sort(got.begin() + 4, got.end());
  std::sort(want.begin() + 4, want.end());
  EXPECT_EQ(got, want);

  // A file the command names itself is listed once, where it names it.
  testkit::write_file(proj / "package.json", R"({"scripts":{"build":"sh build.sh"}})");
  // build.sh is named by the script and again after "--", yet gives one line.
  EXPECT_EQ(lines({"npm", {"run", "build", "--", "build.sh"}}),
            (L{"package.json scripts.build: sh build.sh", line("build.sh")}));

  // After a `cd`, the files are the ones of the folder it moves to, and
  // each `cd` goes on from the last (the package folder's build.sh too, where
  // a failed `cd` would leave the shell).
  testkit::write_file(proj / "package.json",
                      R"({"scripts":{"build":"cd web && sh build.sh; cd tools && node gen.js; cd $HOME && sh x.sh"}})");
  // From web, `cd tools` leads to web/tools, so gen.js is found there. `cd $HOME` depends on the
  // shell's variables, and x.sh adds no line.
  for (const char* f : {"web/build.sh", "web/tools/gen.js"}) testkit::write_file(proj / f, f);
  EXPECT_EQ(lines({"npm", {"run", "build"}}),
            (L{"package.json scripts.build: cd web && sh build.sh; cd tools && node gen.js; cd $HOME && sh x.sh",
               line("build.sh"), line("web/build.sh"), line("web/tools/gen.js")}));

  // Pairs of a script's text and the commands expected from it, program first. Assignments in
  // front of a program are dropped, but "=x" has no name and "1=2" starts with a digit, so both
  // stay words. The text given to `sh -c` is split again, to any depth shown here, after the
  // command that holds it. An open quote runs to the end, and separators alone give no command.
  const std::vector<std::pair<std::string, std::vector<std::vector<std::string>>>> split = {
      {"a && b c||d|e;f&g", {{"a"}, {"b", "c"}, {"d"}, {"e"}, {"f"}, {"g"}}},
      {"X=1 Y=\"2 3\" tsc -p 'a b'\nvite", {{"tsc", "-p", "a b"}, {"vite"}}},
      {"sh -c \"node a.js && sh -c 'b.sh'\"", {{"sh", "-c", "node a.js && sh -c 'b.sh'"}, {"node", "a.js"},
                                                 {"sh", "-c", "b.sh"}, {"b.sh"}}},
      {"echo a\\ b \"c\\\"d\" 'e", {{"echo", "a b", "c\"d", "e"}}},
      {"=x 1=2 y", {{"=x", "1=2", "y"}}},
      {"  ; && ", {}},
  };
  for (const auto& [text, want_words] : split) {
    std::vector<std::vector<std::string>> got_words;
    for (const auto& c : recipe::script_commands(text)) {
      // Puts program and arguments into one list, so that a case can be written as plain words.
      got_words.push_back({c.program});
      got_words.back().insert(got_words.back().end(), c.args.begin(), c.args.end());
    }
    EXPECT_EQ(got_words, want_words) << text;
  }
}

TEST_F(Recipes, WorkspaceCommandsWalkTheProject) {
  testkit::write_file(proj / "packages" / "a" / "package.json", "{}");
  // Installed packages are not part of the walk, so this file must not appear.
  testkit::write_file(proj / "node_modules" / "m" / "package.json", "{}");
  // Lies too deep for the walk, which does not go down without end.
  testkit::write_file(proj / "a" / "b" / "c" / "d" / "e" / "Makefile", "deep");
  auto got = lines({"pnpm", {"-r", "build"}});
  std::vector<std::string> want = recipe::npm_scripts(proj, proj, std::vector<std::string>{"-r", "build"});
  // The walk picks files by name: build.sh and src/main.c are in the project too, but are not
  // listed.
  for (const char* f : {"Makefile", "package.json", "packages/a/package.json"}) want.push_back(line(f));
  EXPECT_EQ(got, want);
}

TEST_F(Recipes, WhatChangesTheHash) {
  auto p = demo({{"npm", {"run", "build"}}});
  const auto& target = p.targets[0];
  // The state that every later step is compared with.
  const auto before = recipe::recipe(p, target, std::nullopt);
  EXPECT_EQ(before.scripts.size(), 3u);  // build, lint, prelint
  testkit::write_file(proj / "src" / "main.c", "int main(){return 1;}");
  auto pkg = testkit::read_file(proj / "package.json");
  // replace() changes pkg itself as well as returning it, so each later edit starts from the one
  // before and the order of these steps matters.
  testkit::write_file(proj / "package.json", pkg.replace(pkg.find("rm -rf /"), 8, "true"));
  EXPECT_EQ(recipe::recipe(p, target, std::nullopt), before) << "unreached script or source edited";
  // prod sets MODE=release, and the variables of the environment count.
  EXPECT_NE(recipe::recipe(p, target, "prod").hash, before.hash);
  testkit::write_file(proj / "package.json", pkg.replace(pkg.find("eslint ."), 8, "eslint src"));
  EXPECT_NE(recipe::recipe(p, target, std::nullopt).hash, before.hash) << "a reached script edited";
  testkit::write_file(proj / "package.json", pkg.replace(pkg.find("eslint src"), 10, "eslint ."));
  // With the script back as it was, the hash returns too, so it depends on content and not on file
  // times. "other" is no environment of this product and counts like none.
  EXPECT_EQ(recipe::recipe(p, target, "other").hash, before.hash);
  auto moved = p;
  moved.root = t / "elsewhere";
  fs::rename(proj, moved.root);
  // The files are the same, but the place of the folder is part of the recipe.
  EXPECT_NE(recipe::recipe(moved, target, std::nullopt).hash, before.hash);
}

TEST_F(Recipes, PlanOfTwoCommands) {
  auto p = demo({CommandSpec{"npm", {"run", "build"}}.in_dir("web"), {"make", {"all"}}});
  auto r = recipe::recipe(p, p.targets[0], "prod");
  auto plan = recipe::plan(p, p.targets[0], r, "prod");
  EXPECT_EQ(plan.title, "Run the build command of Demo (App): npm run build (in web) && make all");
  // Two commands, one step for each script or file line, and one for the variables of prod.
  ASSERT_EQ(plan.steps.size(), 2 + r.scripts.size() + 1);
  EXPECT_EQ(plan.steps[0].description, "Run npm run build (in web)");
  EXPECT_EQ(plan.steps[1].command, p.targets[0].build[1]);
  // The project has no web folder, so the npm command reaches no script and the Makefile is the
  // first line after the commands.
  EXPECT_EQ(plan.steps[2].description, "It runs " + line("Makefile"));
  EXPECT_EQ(plan.steps.back().description, "With MODE=release");
  // A step that only explains carries no command; those that run something do.
  EXPECT_FALSE(plan.steps.back().command);
}

// A target without commands (a site published as its folder) runs nothing:
// there is nothing to say yes to, and no request with an empty command line.
TEST_F(Recipes, NoCommandsNeedNoYes) {
  auto p = demo({});
  // True although no hash was ever stored for this product.
  EXPECT_TRUE(recipe::is_allowed(c, p, p.targets[0], std::nullopt));
  EXPECT_TRUE(recipe::ensure_allowed(c, p, p.targets[0], "prod", ap::Requester::cli));
  EXPECT_TRUE(request_ids().empty());
}

TEST_F(Recipes, EnsureFilesOneRequestUntilAllowed) {
  auto p = demo({{"npm", {"run", "build"}}});
  const auto& target = p.targets[0];
  auto first = recipe::ensure_allowed(c, p, target, std::nullopt, ap::Requester::cli);
  ASSERT_FALSE(first);
  auto ids = request_ids();
  ASSERT_EQ(ids.size(), 1u);
  // The refusal is itself the message for the user, and it has to carry the id of the filed
  // request.
  EXPECT_EQ(first.error().display(),
            "App needs your yes before its build command runs: request " + ids[0] + " waits. Run `portlark approve " +
                ids[0] + "` in your own terminal.");
  EXPECT_EQ(recipe::ensure_allowed(c, p, target, std::nullopt, ap::Requester::cli).error().display(),
            first.error().display());
  EXPECT_EQ(request_ids(), ids);
  auto filed = *c.approvals.get(ids[0]);
  // The payload ties the request to one target, one environment and one hash. No environment is
  // written as null, not left out.
  EXPECT_EQ(filed.payload, Value::object({{"target_id", "app"}, {"env", nullptr},
                                          {"hash", recipe::recipe(p, target, std::nullopt).hash}}));
  EXPECT_FALSE(recipe::ensure_allowed(c, p, target, "prod", ap::Requester::cli));
  EXPECT_EQ(request_ids().size(), 2u) << "another environment is another request";

  // allow stores the hash of the recipe as it is now, and that is what later checks look for; the
  // request itself is not decided here.
  ASSERT_TRUE(recipe::allow(c, p, target, std::nullopt));
  EXPECT_TRUE(recipe::ensure_allowed(c, p, target, std::nullopt, ap::Requester::cli));
  EXPECT_TRUE(recipe::is_allowed(c, p, target, std::nullopt));

  // A source edit asks nothing; an edit of a script the command reaches files a new request.
  testkit::write_file(proj / "src" / "main.c", "int main(){return 2;}");
  EXPECT_TRUE(recipe::ensure_allowed(c, p, target, std::nullopt, ap::Requester::cli));
  auto pkg = testkit::read_file(proj / "package.json");
  testkit::write_file(proj / "package.json", pkg.replace(pkg.find("eslint ."), 8, "eslint src"));
  auto again = recipe::ensure_allowed(c, p, target, std::nullopt, ap::Requester::cli);
  ASSERT_FALSE(again);
  // The first request's id is gone from the message, so the changed recipe waits under one of its
  // own.
  EXPECT_EQ(again.error().display().find(ids[0]), std::string::npos) << again.error().display();
}

TEST_F(Recipes, AYesAskedAgainAfterTheFolderMovedSaysSo) {
  auto p = demo({{"npm", {"run", "build"}}});
  ASSERT_FALSE(recipe::ensure_allowed(c, p, p.targets[0], std::nullopt, ap::Requester::cli));
  const std::string first = request_ids().at(0);
  // The same steps as a real yes: the request is answered first, then the recipe is stored as
  // allowed.
  ASSERT_TRUE(c.approvals.decide(first, true));
  ASSERT_TRUE(recipe::allow(c, p, p.targets[0], std::nullopt));
  EXPECT_EQ(c.approvals.get(first)->plan.notes.size(), 1u) << "a first yes has only its own note";

  // The same folder at another place: asked again, and why.
  fs::rename(proj, t / "projects" / "moved");
  proj = t / "projects" / "moved";
  // The product must point at the new place as well, since the recipe is built from its root.
  p.root = proj;
  auto moved = recipe::ensure_allowed(c, p, p.targets[0], std::nullopt, ap::Requester::cli);
  ASSERT_FALSE(moved);
  EXPECT_TRUE(moved.error().display().starts_with("The folder moved since your yes, so this build asks once more. App needs "))
      << moved.error().display();
  auto ids = request_ids();
  ASSERT_EQ(ids.size(), 2u);
  // Picks the request that is not the first, without relying on the order of the list.
  const std::string second = ids[0] == first ? ids[1] : ids[0];
  EXPECT_TRUE(c.approvals.get(second)->plan.notes.at(0).starts_with("Asked again because the folder moved"));

  // A changed script is a changed recipe, not a move.
  ASSERT_TRUE(c.approvals.decide(second, false));
  auto pkg = testkit::read_file(proj / "package.json");
  testkit::write_file(proj / "package.json", pkg.replace(pkg.find("eslint ."), 8, "eslint src"));
  auto changed = recipe::ensure_allowed(c, p, p.targets[0], std::nullopt, ap::Requester::cli);
  ASSERT_FALSE(changed);
  EXPECT_TRUE(changed.error().display().starts_with("App needs your yes")) << changed.error().display();
}

TEST_F(Recipes, DamagedApprovedFile) {
  auto p = demo({{"make", {}}});
  testkit::write_file(recipe::yeses_path(root), "{not json");
  // A file that cannot be parsed counts as holding no yes, so the build has to ask.
  EXPECT_FALSE(recipe::is_allowed(c, p, p.targets[0], std::nullopt));
  auto r = recipe::allow(c, p, p.targets[0], std::nullopt);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is<pl::error::Json>()) << r.error().display();
  EXPECT_FALSE(recipe::allow_hash(c, "demo", "abc"));
  // Both attempts to add a yes must leave the damaged file as it was; writing a fresh list over it
  // would lose whatever it still holds.
  EXPECT_EQ(testkit::read_file(recipe::yeses_path(root)), "{not json");
}

TEST_F(Recipes, ConcurrentApprovalsKeepEveryHash) {
  std::vector<std::thread> threads;
  // Even numbers go to "a" and odd ones to "b", with hashes counting down: i = 0 adds h7 to "a", i
  // = 1 adds h6 to "b". Each call reads the list, adds to it and writes it back, so two that
  // overlap without a lock would lose a hash.
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([&, i] { EXPECT_TRUE(recipe::allow_hash(c, i % 2 ? "b" : "a", fmt::format("h{}", 7 - i))); });
  for (auto& th : threads) th.join();
  // Already in the list, so it must not appear twice.
  ASSERT_TRUE(recipe::allow_hash(c, "a", "h1"));
  EXPECT_EQ(*recipe::yeses(c), (recipe::Yeses{{"a", {"h1", "h3", "h5", "h7"}}, {"b", {"h0", "h2", "h4", "h6"}}}));
}

// An older library's yes, the version before's file (each hash with its seal
// inside it), a seal of another key: each is asked again, each saying why.
TEST_F(Recipes, AListedHashWithoutItsSealIsAskedAgainSayingWhy) {
  auto p = demo({{"make", {}}});
  const auto& target = p.targets[0];
  const std::string hash = recipe::recipe(p, target, std::nullopt).hash;
  ASSERT_TRUE(recipe::allow_hash(c, "other", hash));
  // A real seal made with the current key for the same hash, but for the product "other". Placed
  // under demo in the last case, it must not count, so a seal is bound to its product too.
  const std::string others_seal = *pl::json::parse_value(testkit::read_file(recipe::seals_path(root)))
                                       ->at_path({"other", hash.c_str()})
                                       ->as_string();
  const std::string zeros(64, '0');
  const std::string once_more = "Portlark now seals each yes; approve this build once more. App needs your yes";
  const std::string other_key = "The yes of this build in " + recipe::seals_path(root).native() +
                                " was sealed with a key other than the one in the memory of one Portlark process "
                                "(PORTLARK_SECRETS=memory), so it is not taken as approved. App needs your yes";
  struct Case {
    std::string hashes, seals, starts;
  };
  // The first two rows have no seals file; the second carries a seal inside the hash list, where
  // it is not accepted. The last two have a seal for demo that does not match, which leads to the
  // other message.
  const std::vector<Case> cases = {
      {R"({"demo": [")" + hash + R"("]})", "", once_more},
      {R"({"demo": {")" + hash + R"(": ")" + others_seal + R"("}})", "", once_more},
      {R"({"demo": [")" + hash + R"("]})", R"({"demo": {")" + hash + R"(": ")" + zeros + R"("}})", other_key},
      {R"({"demo": [")" + hash + R"("]})", R"({"demo": {")" + hash + R"(": ")" + others_seal + R"("}})", other_key},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.hashes + " " + k.seals);
    testkit::write_file(recipe::yeses_path(root), k.hashes);
    // Removed and not just left alone, because the allow_hash above has written one.
    if (k.seals.empty()) fs::remove(recipe::seals_path(root));
    else testkit::write_file(recipe::seals_path(root), k.seals);
    EXPECT_FALSE(recipe::is_allowed(c, p, target, std::nullopt));
    // yeses gives back hashes with a valid seal, so a hash that is merely listed does not show.
    EXPECT_EQ(*recipe::yeses(c), recipe::Yeses{});
    auto stopped = recipe::ensure_allowed(c, p, target, std::nullopt, ap::Requester::cli);
    ASSERT_FALSE(stopped);
    EXPECT_TRUE(stopped.error().display().starts_with(k.starts)) << stopped.error().display();
  }
  // The yes given now holds.
  ASSERT_TRUE(recipe::allow(c, p, target, std::nullopt));
  EXPECT_TRUE(recipe::is_allowed(c, p, target, std::nullopt));
  // The cases above replaced the list with one for demo, so "other" is gone from it.
  EXPECT_EQ(*recipe::yeses(c), (recipe::Yeses{{"demo", {hash}}}));
}

// A yes given while Portlark kept its keys in another store is asked again
// with the store that holds its key and the way back to it, not as a seal
// that does not match; one read back in its own store holds again.
TEST_F(Recipes, AYesSealedInAnotherStoreSaysWhichAndTheWayBack) {
  auto p = demo({{"make", {}}});
  const auto& target = p.targets[0];
  ASSERT_TRUE(recipe::allow(c, p, target, std::nullopt));
  // The same library folder as c, but with its keys in the file store, so both contexts see the
  // same hashes and seals and hold different keys.
  pl::Context file = testkit::lasting_context(root, t / "config");
  const std::string memory = "the memory of one Portlark process (PORTLARK_SECRETS=memory)";
  const std::string file_store = "the file store (PORTLARK_SECRETS=file)";
  // Returns a plain word when the build is not stopped, so that a wrong yes fails the comparison
  // with a readable text.
  const auto asked = [&](pl::Context& ctx) {
    EXPECT_FALSE(recipe::is_allowed(ctx, p, target, std::nullopt));
    auto stopped = recipe::ensure_allowed(ctx, p, target, std::nullopt, ap::Requester::cli);
    return stopped ? std::string("allowed") : stopped.error().display();
  };
  // The key in memory belongs to one process, so the message offers no way back to it, while the
  // file store below comes with the setting to use.
  EXPECT_TRUE(asked(file).starts_with("The yes of this build was sealed with the key in " + memory +
                                      ", but Portlark now keeps its keys in " + file_store +
                                      ", so it cannot be checked here. Approve this build once more. App needs your yes"))
      << asked(file);
  // Seals the same hash again, now with the key in the file store, which turns the roles around
  // for c.
  ASSERT_TRUE(recipe::allow(file, p, target, std::nullopt));
  EXPECT_TRUE(asked(c).starts_with("The yes of this build was sealed with the key in " + file_store +
                                   ", but Portlark now keeps its keys in " + memory +
                                   ", so it cannot be checked here. Set PORTLARK_SECRETS=file to use the file store's "
                                   "key again, or approve this build once more. App needs your yes"))
      << asked(c);
  // Being asked through c has left the seal as it was.
  EXPECT_TRUE(recipe::is_allowed(file, p, target, std::nullopt));
}

// A library copied to another folder keeps the yes of a build in its files
// but not the key that sealed it: the build asks again, saying where the key
// stayed, and at its own place the yes still holds.
TEST_F(Recipes, AYesInACopiedLibrarySaysWhereItsKeyStayed) {
  auto p = demo({{"make", {}}});
  const auto& target = p.targets[0];
  // Both contexts of this test share one config folder, so the place of the library is what
  // differs between them.
  pl::Context here = testkit::lasting_context(t / "here", t / "config");
  ASSERT_FALSE(recipe::ensure_allowed(here, p, target, std::nullopt, ap::Requester::cli));
  // The library is new, so the request just filed is the one in the list.
  ASSERT_TRUE(here.approvals.decide(here.approvals.list(false).at(0).id, true));
  ASSERT_TRUE(recipe::allow(here, p, target, std::nullopt));
  // Takes the approved hashes and their seals along, as a user's copy of the folder would.
  fs::copy(t / "here", t / "copy", fs::copy_options::recursive);
  pl::Context copy = testkit::lasting_context(t / "copy", t / "config");
  auto asked = recipe::ensure_allowed(copy, p, target, std::nullopt, ap::Requester::cli);
  ASSERT_FALSE(asked);
  // The message gives the resolved path, so the expected one is resolved too, in case the
  // temporary folder lies behind a link.
  EXPECT_TRUE(asked.error().display().starts_with("The yes of this build was sealed with the key of the library at " +
                                                  fs::canonical(t / "here").string() +
                                                  "; a yes given there does not hold here. App needs your yes"))
      << asked.error().display();
  EXPECT_TRUE(recipe::is_allowed(here, p, target, std::nullopt));
}

// Builds asked for at once file one request, which each of them names.
TEST_F(Recipes, BuildsAskedAtOnceFileOneRequest) {
  auto p = demo({{"make", {}}});
  // Sized before the threads start: each thread writes to its own element, and the vector must not
  // move meanwhile.
  std::vector<std::string> said(4);
  std::vector<std::thread> threads;
  for (auto& s : said)
    threads.emplace_back([&] {
      // A context each, as processes of their own have, on one library and one key.
      pl::Context mine = testkit::lasting_context(t / "shared", t / "config");
      s = recipe::ensure_allowed(mine, p, p.targets[0], std::nullopt, ap::Requester::cli).error().display();
    });
  for (auto& th : threads) th.join();
  // Counted through a new context, so the number comes from what the threads left on disk.
  EXPECT_EQ(testkit::lasting_context(t / "shared", t / "config").approvals.list(false).size(), 1u);
  // The message contains the request id, so equal messages mean that each build named the same
  // request.
  for (const auto& s : said) EXPECT_EQ(s, said[0]);
}

// The file the version before wrote ({product: {hash: seal}}) is read, and
// the next yes writes it back in its own form: lists of hashes, ascending,
// none removed; the seals go to their own file.
TEST_F(Recipes, TheVersionBeforesFileIsWrittenBackAsLists) {
  // h3 stands before h1, and h2 will go between them, so the order in the file written back shows
  // that it was sorted.
  testkit::write_file(recipe::yeses_path(root),
                      R"({"demo": {"h3": "aa", "h1": "bb"}, "b": ["h0"]})");
  ASSERT_TRUE(recipe::allow_hash(c, "demo", "h2"));
  // Compared byte for byte: two spaces of indent, products and hashes ascending, no newline at the
  // end.
  EXPECT_EQ(testkit::read_file(recipe::yeses_path(root)),
            "{\n  \"b\": [\n    \"h0\"\n  ],\n  \"demo\": [\n    \"h1\",\n    \"h2\",\n    \"h3\"\n  ]\n}");
  auto seals = pl::json::parse_value(testkit::read_file(recipe::seals_path(root)));
  ASSERT_TRUE(seals);
  // The new yes alone is sealed. The values that stood beside the old hashes are not carried over.
  EXPECT_EQ(seals->as_object()->size(), 1u);
  EXPECT_EQ(seals->at_path({"demo"})->as_object()->size(), 1u);
  EXPECT_NE(seals->at_path({"demo", "h2"}), nullptr);
  // h1 and h3 are still listed, but without a seal they do not count.
  EXPECT_EQ(*recipe::yeses(c), (recipe::Yeses{{"demo", {"h2"}}}));
  // Approving an old hash once more seals it and removes nothing.
  ASSERT_TRUE(recipe::allow_hash(c, "demo", "h1"));
  // h1 now has a seal and joins h2, while h3 stays in the file uncounted.
  EXPECT_EQ(*recipe::yeses(c), (recipe::Yeses{{"demo", {"h1", "h2"}}}));
  EXPECT_NE(testkit::read_file(recipe::yeses_path(root)).find("\"h3\""), std::string::npos);
}

// A keyring that does not answer is said as such, not as a missing or a foreign seal.
TEST(RecipeSeals, NoKeyringAnsweringIsSaidSo) {
  testkit::TempDir t;
  const fs::path root = t / "store";
  auto backend = std::make_unique<pl::secrets::ScriptedBackend>();
  // Secrets takes over the backend, so this plain pointer is kept to read its items later; it
  // stays valid while c lives.
  pl::secrets::ScriptedBackend* keyring = backend.get();
  auto c = pl::Context::open_with(root, pl::secrets::Secrets(root / "secret-index.json", std::move(backend)),
                                  {.online = false, .prune = false});
  ASSERT_TRUE(c) << c.error().display();
  testkit::write_file(t / "p" / "Makefile", "all:\n");
  auto p = ctxtest::product("demo", "Demo", t / "p");
  pl::model::Target app;
  app.id = "app";
  app.name = "App";
  app.build = {{"make", {}}};
  p.targets.push_back(app);
  // A yes sealed while the keyring still answers, so that the later failure is the keyring's and
  // not a missing seal.
  ASSERT_TRUE(recipe::allow(*c, p, app, std::nullopt));
  // Another process: the same keyring, which no longer answers.
  auto later = std::make_unique<pl::secrets::ScriptedBackend>();
  // Carries the same keys over, so a key that does not match cannot be the reason for the refusal.
  for (const auto& [account, value] : keyring->items()) later->preset(account, value);
  // Makes the next quiet read fail, which stands for a keyring service that is not there.
  later->fail_next(pl::secrets::ScriptedBackend::Op::get_quiet, pl::msg("Keyring: no Secret Service answers"));
  auto again = pl::Context::open_with(root, pl::secrets::Secrets(root / "secret-index.json", std::move(later)),
                                      {.online = false, .prune = false});
  ASSERT_TRUE(again) << again.error().display();
  auto stopped = recipe::ensure_allowed(*again, p, app, std::nullopt, ap::Requester::cli);
  ASSERT_FALSE(stopped);
  // The message goes on with the cause in brackets, so the comparison stops at the opening one.
  EXPECT_TRUE(stopped.error().display().starts_with("No keyring answers, so the seal of this build's yes cannot be checked ("))
      << stopped.error().display();
}

}  // namespace
