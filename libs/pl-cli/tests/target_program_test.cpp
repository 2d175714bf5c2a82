// portlark target and portlark tag-prefix end to end on a store made by this test.
#include <gtest/gtest.h>

#include "pl/json/json.hpp"
#include "pl/store/store.hpp"
#include "testkit/testkit.hpp"

namespace {

namespace fs = std::filesystem;
namespace model = pl::model;
using testkit::run_portlark;

// The whole of standard error for a refused pipe, final newline included, because the test
// compares it for equality. A command joined with && is not refused this way: it is split into
// separate commands.
const std::string kPipe =
    "\"|\" is a shell feature and the build runs without a shell. Put it inside a script, or write the command as "
    "sh -c '...'.\n";

// The tests and the commands they run share one store folder: `st` opens it here, and `run` passes
// the same path as PORTLARK_HOME. Members are initialised in the order they are declared, so `dir`
// has to stay above the paths built from it, and `root` above `st`. GoogleTest makes a new fixture
// for each test, so nothing carries over from one to the next.
struct Targets : ::testing::Test {
  testkit::TempDir dir;
  fs::path root = dir / "store";
  fs::path repo = dir / "repo";
  pl::store::Store st = std::move(*pl::store::Store::open(root));

  void SetUp() override { add("demo", "Demo", repo / "demo"); }
  // Saves the product straight through the store, so a test can start from a state without running
  // any command for it. ASSERT_TRUE needs a function that returns void, and a failed save leaves
  // only this function: the test itself goes on.
  void add(std::string id, std::string name, fs::path folder, std::vector<model::Target> targets = {}) {
    fs::create_directories(folder);
    model::Product p;
    p.id = std::move(id);
    p.name = std::move(name);
    p.root = std::move(folder);
    p.targets = std::move(targets);
    p.added = "2024-01-01T00:00:00Z";
    ASSERT_TRUE(st.save_product(p));
  }
  testkit::RunResult run(std::vector<std::string> args) const {
    return run_portlark(args, {{"PORTLARK_HOME", root.string()},
                               {"PORTLARK_SECRETS", "memory"},
                               {"HOME", (dir / "home").string()}});
  }
  // The raw text of the stored library. Comparing it before and after a refused command catches
  // any change at all, even one that would read back as the same product.
  std::string library() const { return testkit::read_file(root / "library.json"); }
  // Read through the store opened before the commands ran, so it has to see what they saved since
  // then.
  model::Product demo() const { return *st.product("demo"); }
};

// A target with one build command and no platform set; a test that depends on the platform sets it
// itself.
model::Target target(std::string id, std::string name, bool on) {
  model::Target t;
  t.id = std::move(id);
  t.name = std::move(name);
  t.enabled = on;
  t.build = {model::CommandSpec("make", {"app"})};
  return t;
}

// The steps build on one store: ids, names and on/off states made by one step appear in the
// expected text of later ones, so a step can't be moved or dropped alone.
TEST_F(Targets, AddListEditRemoveGolden) {
  auto r = run({"target", "demo"});
  // A product without targets is an answer, not a failure; leaving out the product, as the next
  // command does, exits 1.
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "Demo has no build command yet. Add one: portlark target add demo --run \"<command>\" --output "
                   "<folder or file>.\n");
  r = run({"target"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Which product? Try `portlark target <product>`, or `portlark target add <product> --run "
                   "\"<command>\"`.\n");

  r = run({"target", "add", "demo", "--run", "npm run build && npm run package", "--output", "dist"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "Added target custom-build: Custom build (Web)  npm run build && npm run package\n"
                   "  Makes: dist\n"
                   "Build it: portlark build demo --target custom-build\n");
  const model::Target added = demo().targets.at(0);
  // The one --run text became two commands, split at &&, and the output above shows them joined
  // again.
  EXPECT_EQ(added.build.size(), 2u);
  EXPECT_EQ(pl::json::to_compact(added.stack), R"({"other":"Your build command"})");

  // The folder is looked up inside the product's own folder. It does not exist yet, so the command
  // is refused; the same words succeed once it has been made.
  r = run({"target", "add", "demo", "--run", "./pack.sh", "--folder", "tools", "--name", "Pack", "--platform", "cli"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "The folder tools is not inside " + (repo / "demo").string() + ".\n");
  fs::create_directories(repo / "demo/tools");
  r = run({"target", "add", "demo", "--run", "./pack.sh", "--folder", "tools", "--name", "Pack", "--platform", "cli"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "Added target pack: Pack (Command line)  ./pack.sh (in tools/)\n"
                   "Build it: portlark build demo --target pack\n");

  // Taken while custom-build and pack are both stored. Every command from here to the comparison
  // is refused, so the library must still match byte for byte.
  const std::string before = library();
  r = run({"target", "add", "demo", "--run", "a | b"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, kPipe);
  r = run({"target", "add", "demo", "--run", "make", "--platform", "tv"});
  EXPECT_EQ(r.err, "tv is not a platform. Use web, package, cli, macos, windows, linux, ios, android, api or "
                   "extension.\n");
  r = run({"target", "edit", "demo", "custom-build", "--json"});
  EXPECT_EQ(r.status, 1);
  // With --json the failure is answered as JSON too, and said on standard error.
  EXPECT_EQ(r.out, "{\n  \"error\": \"Say what to change: --run, --output, --name, --folder, --platform, --enable or "
                   "--disable.\",\n  \"job_id\": null,\n  \"success\": false\n}\n");
  EXPECT_EQ(r.err, "Say what to change: --run, --output, --name, --folder, --platform, --enable or --disable.\n");
  r = run({"target", "edit", "nosuch", "x"});
  EXPECT_EQ(r.err, "not found: product nosuch (portlark list shows the products)\n");
  r = run({"target", "edit", "demo", "web", "--name", "x"});
  EXPECT_EQ(r.err, "not found: target web of Demo. Targets: custom-build, pack\n");
  EXPECT_EQ(library(), before);

  // The stored name is "Custom build", so the capital B shows that a target is found whatever the
  // case. Only the output and the on/off state change; the id and the commands stay.
  r = run({"target", "edit", "demo", "Custom Build", "--output", "out", "--disable"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "Changed target custom-build: Custom build (Web), off  npm run build && npm run package\n"
                   "  Makes: out\n"
                   "Build it: portlark build demo --target custom-build\n");
  r = run({"target", "demo"});
  EXPECT_EQ(r.out, "custom-build: Custom build (Web), off  npm run build && npm run package\n"
                   "pack: Pack (Command line)  ./pack.sh (in tools/)\n");

  // A new name leaves the id alone: the target is still pack after it becomes Packer.
  r = run({"target", "edit", "demo", "pack", "--name", "Packer", "--json"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, R"({
  "target": {
    "build": [
      {
        "args": [],
        "cwd": "tools",
        "env": {},
        "program": "./pack.sh"
      }
    ],
    "enabled": true,
    "id": "pack",
    "name": "Packer",
    "outputs": [],
    "platform": "cli",
    "requires": [],
    "stack": {
      "other": "Your build command"
    }
  }
}
)");
  r = run({"target", "--json", "demo"});
  auto listed = pl::json::parse_value(r.out);
  ASSERT_TRUE(listed) << r.out;
  EXPECT_EQ(*listed->find("product"), pl::json::Value("demo"));
  EXPECT_EQ(listed->find("targets")->as_array()->size(), 2u);

  // PACKER matches only the new name, as the id is still pack. The answer repeats the word as it
  // was typed.
  r = run({"target", "remove", "demo", "PACKER"});
  EXPECT_EQ(r.out, "Removed target PACKER. 1 target left.\n");
  // The last target may be removed, and this one is already off.
  r = run({"target", "remove", "demo", "custom-build"});
  EXPECT_EQ(r.out, "Removed target custom-build. 0 targets left.\n");
}

// Both targets carry the platform cli, so the rule that pairs them can't be resting on the
// platform.
TEST_F(Targets, OnlyOneMacBuildIsOn) {
  // A platform every machine builds, so that the pair rule is what decides here.
  const auto anywhere = [](model::Target t) {
    t.platform = model::Platform::cli;
    return t;
  };
  add("mac", "Mac", dir / "mac",
      {anywhere(target("macos-app", "Mac App", false)), anywhere(target("macos-universal", "Mac Universal", true))});
  auto r = run({"target", "on", "mac", "macos-app"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "Mac App is on.\nOnly one macOS build is on at a time: turned off Mac Universal.\n");
  // Mac Universal was turned off by the step before, so this would leave no target on.
  r = run({"target", "off", "mac", "macos-app"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "Mac App is the only target that is on. Keep one on, or remove the product.\n");

  // This turns Mac Universal back on, which the next edit needs: its note appears only when there
  // is another Mac build to turn off.
  r = run({"target", "edit", "mac", "macos-universal", "--enable", "--json"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.find("Only one"), std::string::npos) << "the note is left out of the JSON answer";
  r = run({"target", "edit", "mac", "macos-app", "--enable"});
  EXPECT_TRUE(r.out.ends_with("\nOnly one macOS build is on at a time: turned off Mac Universal.\n")) << r.out;
  // Mac Universal is already off after the edit above. Turning it off again gets the plain answer,
  // not the refusal about keeping one on.
  r = run({"target", "off", "mac", "macos-universal"});
  EXPECT_EQ(r.out, "Mac Universal is off.\n");
}

TEST_F(Targets, TagPrefixGolden) {
  auto r = run({"tag-prefix", "demo"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "Demo: tags start with v (version 1.2.0 is v1.2.0).\n");

  const std::string before = library();
  // The space is not the reason for the refusal, since " v " is accepted below; the leading - is.
  // The message quotes the text as typed, space included.
  r = run({"tag-prefix", "demo", " -v"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "` -v` is not a tag prefix. Use letters, digits and . _ - / (for example v or cli-v), up to 40 "
                   "characters.\n");
  // Each character of a..b is on the allowed list, and the prefix is still refused.
  r = run({"tag-prefix", "demo", "a..b", "--json"});
  EXPECT_EQ(r.status, 1);
  auto failure = pl::json::parse_value(r.out);
  ASSERT_TRUE(failure) << r.out;
  EXPECT_EQ(*failure->find("success"), pl::json::Value(false));
  EXPECT_EQ(library(), before);

  r = run({"tag-prefix", "demo", "cli-v"});
  EXPECT_EQ(r.out, "Demo: tags start with cli-v (version 1.2.0 is cli-v1.2.0).\n");
  EXPECT_EQ(demo().tag_prefix, "cli-v");

  // Spaces around the prefix are dropped, and going from cli-v to v counts as a change.
  r = run({"tag-prefix", "demo", " v ", "--json"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, R"({
  "changed": true,
  "example": "v1.2.0",
  "product": "demo",
  "same_tags_as": [],
  "success": true,
  "tag_prefix": "v"
}
)");
  // v is what a product has when nothing is stored, so setting it clears the field and leaves no
  // key in the library.
  EXPECT_EQ(demo().tag_prefix, std::nullopt);
  EXPECT_EQ(library().find("tag_prefix"), std::string::npos);
}

TEST_F(Targets, TagPrefixWarnsAboutAnotherProductOfTheSameRepository) {
  // The folder sits above both demo and apps/app, which makes them one repository. Elsewhere has
  // the same prefix but lies outside, so the warning must not name it.
  fs::create_directories(repo / ".git");
  add("app", "App", repo / "apps/app");
  add("elsewhere", "Elsewhere", dir / "elsewhere");
  auto r = run({"tag-prefix", "demo"});
  EXPECT_EQ(r.out, "Demo: tags start with v (version 1.2.0 is v1.2.0).\n"
                   "It shares a repository and this prefix with app: give one its own, for example portlark "
                   "tag-prefix demo demo-v.\n");
  // Asked without a new prefix, the command only reports, so "changed" is false. The clash is seen
  // from either side: demo names app, and app names demo.
  r = run({"tag-prefix", "app", "--json"});
  auto answer = pl::json::parse_value(r.out);
  ASSERT_TRUE(answer) << r.out;
  EXPECT_EQ(*answer->find("changed"), pl::json::Value(false));
  EXPECT_EQ(pl::json::to_compact(*answer->find("same_tags_as")), R"(["demo"])");

  r = run({"tag-prefix", "demo", "demo-v"});
  EXPECT_EQ(r.out, "Demo: tags start with demo-v (version 1.2.0 is demo-v1.2.0).\n");
}

}  // namespace

namespace {

// A value a person could not read as stored is bad input: one sentence
// naming the field and the character or the limit, exit 1, nothing saved.
TEST_F(Targets, ControlTextAndOversizedValuesAreRefusedWithExit1) {
  // Gives the edit case a target to change, and is saved before the snapshot so that it does not
  // count as a difference.
  add("tool", "Tool", repo / "tool", {target("app", "App", true)});
  const std::string before = library();
  const std::string one_line = " is one line without control characters.\n";
  struct Case {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"target", "add", "demo", "--run", "make", "--name", "Run \x1b[2K"},
       "The target's name holds an escape character (U+001B); a name" + one_line},
      {{"target", "add", "demo", "--run", "make \u202e", "--output", "dist"},
       "The build command holds a bidirectional control (U+202E); a build command" + one_line},
      {{"target", "add", "demo", "--run", "make", "--output", "dist\x07"},
       "Output 1 holds the control character U+0007; an output" + one_line},
      {{"target", "add", "demo", "--run", "make", "--name", std::string(5000, 'n')},
       "The target's name is 5000 bytes; a name holds at most 4 KiB.\n"},
      {{"target", "edit", "tool", "app", "--run", "make\tinstall"},
       "The build command holds a tab (U+0009); a build command" + one_line},
  };
  // The limit is 4 KiB, or 4096 bytes, so the name of 5000 is over it. A tab is refused inside a
  // command just as an escape character is inside a name.
  for (const auto& c : cases) {
    auto r = run(c.args);
    EXPECT_EQ(r.status, 1) << c.err;
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.out, "");
  }
  // One comparison covers all the cases, since none of them may write; if it fails, it does not
  // tell which case did.
  EXPECT_EQ(library(), before);
}

}  // namespace
