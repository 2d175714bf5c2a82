// Build target editing: reading a typed command line, the folder, output and
// platform checks, ids, the alternative-build pairs, and changes saved to a
// temporary store.
#include <gtest/gtest.h>

#include "pl/detect/import.hpp"
#include "pl/flow/targets.hpp"
#include "pl/json/json.hpp"
#include "pl/store/store.hpp"
#include "testkit/testkit.hpp"

namespace {

using namespace pl::flow::targets;
namespace model = pl::model;
namespace fs = std::filesystem;
using model::Platform;

// The whole refusal for "|", kept in one place because both the parser table and the add test
// compare it character for character. A change of wording in the product text has to be made here
// too.
const std::string kPipe =
    "\"|\" is a shell feature and the build runs without a shell. Put it inside a script, or write the command as "
    "sh -c '...'.";

// Each command as its words (program first) and "@folder" when it has one.
std::string commands(std::string_view line, std::string_view folder = "") {
  // A refusal comes back as text with "error: " in front, so one expected string per table row
  // covers both outcomes. With two commands the result reads "[npm][ci] ; [make]", and an empty
  // argument shows as "[]".
  auto r = parse_run(line, folder);
  if (!r) return "error: " + r.error().display();
  std::string out;
  for (const auto& c : *r) {
    if (!out.empty()) out += " ; ";
    out += "[" + c.program + "]";
    for (const auto& a : c.args) out += "[" + a + "]";
    if (!c.cwd.empty()) out += "@" + c.cwd;
    // No parsed command may carry environment settings. That is why "A=1 make" is expected as the
    // two words "[A=1][make]", with A=1 standing as the program, and not as a variable set for
    // make.
    EXPECT_TRUE(c.env.empty());
  }
  return out;
}

// The rows fix three groups of rules: how && splits commands, which shell signs are refused
// outside quotes, and how quotes and backslashes form words. Signs such as $HOME, *.zip, ~ and #
// are taken as plain text, since no shell will expand them. A trailing && is tolerated, but one
// with nothing before it is an error.
TEST(ParseRun, Table) {
  struct Case {
    std::string line;
    std::string want;
  } cases[] = {
      {"npm run build && npm run package", "[npm][run][build] ; [npm][run][package]"},
      {"npm ci &&", "[npm][ci]"},
      {"npm ci&&make", "[npm][ci] ; [make]"},
      {"&& make", "error: There is nothing before &&."},
      {"a && && b", "error: There is nothing before &&."},
      {"echo 'a | b'", "[echo][a | b]"},
      {"a | b", "error: " + kPipe},
      {"a || b", "error: \"||\" is a shell feature and the build runs without a shell. Put it inside a script, or "
                 "write the command as sh -c '...'."},
      {"echo $(date)", "error: \"$(\" is a shell feature and the build runs without a shell. Put it inside a script, "
                       "or write the command as sh -c '...'."},
      {"a & b", "error: \"&\" is a shell feature and the build runs without a shell. Put it inside a script, or write "
                "the command as sh -c '...'."},
      {"a &", "error: \"&\" is a shell feature and the build runs without a shell. Put it inside a script, or write "
              "the command as sh -c '...'."},
      {"a; b", "error: \";\" is a shell feature and the build runs without a shell. Put it inside a script, or write "
               "the command as sh -c '...'."},
      {"a < b", "error: \"<\" is a shell feature and the build runs without a shell. Put it inside a script, or write "
                "the command as sh -c '...'."},
      {"a > b", "error: \">\" is a shell feature and the build runs without a shell. Put it inside a script, or write "
                "the command as sh -c '...'."},
      {"echo `x`", "error: \"`\" is a shell feature and the build runs without a shell. Put it inside a script, or "
                   "write the command as sh -c '...'."},
      {"echo \"a|b;c>d $(x) `y` & z\"", "[echo][a|b;c>d $(x) `y` & z]"},
      {"echo $HOME (x) *.zip ~ a=b #c !d", "[echo][$HOME][(x)][*.zip][~][a=b][#c][!d]"},
      {R"(echo "say \"hi\" \n \\ \$ \`")", R"([echo][say "hi" \n \ $ `])"},
      {R"(echo 'a\b' a\ b \x)", R"([echo][a\b][a b][x])"},
      {"echo '' \"\" x''y", "[echo][][][xy]"},
      {"make \\", "[make]"},
      {"sh -c 'npm ci | tee log'", "[sh][-c][npm ci | tee log]"},
      {"A=1 make", "[A=1][make]"},
      {"make\u00a0dist\u3000now", "[make][dist][now]"},  // Unicode white space separates words
      {"", "error: The build command is empty."},
      {"   \t ", "error: The build command is empty."},
      {"echo 'open", "error: A quote in the command is not closed."},
      {"echo \"open\\", "error: A quote in the command is not closed."},
  };
  // In the escape row, a backslash inside double quotes disappears only before a quote, a
  // backslash, $ or a backtick, so \n stays as two characters. Outside quotes it disappears before
  // any of the characters tried, as \x becomes x, and inside single quotes it stays.
  for (const auto& c : cases) EXPECT_EQ(commands(c.line), c.want) << c.line;
  // The folder is given once for the line but lands on each command of the chain, so make b does
  // not fall back to the product's root.
  EXPECT_EQ(commands("make a && make b", "tools"), "[make][a]@tools ; [make][b]@tools");
}

// Outer spaces and trailing slashes are dropped before the path is judged, and the error shows the
// shortened form: "/abs/x/" is reported as /abs/x. A lone "/" must not shrink to nothing, since
// the empty string is accepted as no folder. Two dots inside a name, as in a..b, are not a step
// up.
TEST(Checks, FolderTable) {
  struct Case {
    std::string typed, want;
  } cases[] = {
      {"apps/desktop/", "apps/desktop"},
      {"  tools//  ", "tools"},
      {"", ""},
      {"..", "error: The folder .. must be inside the product (a path like apps/desktop)."},
      {"../x", "error: The folder ../x must be inside the product (a path like apps/desktop)."},
      {"a/../../b", "error: The folder a/../../b must be inside the product (a path like apps/desktop)."},
      {"/abs/x/", "error: The folder /abs/x must be inside the product (a path like apps/desktop)."},
      {"/", "error: The folder / must be inside the product (a path like apps/desktop)."},
      {"a..b", "a..b"},
  };
  for (const auto& c : cases) {
    auto r = check_folder(c.typed);
    // The typed path is printed on failure because the expected text may show it already trimmed.
    EXPECT_EQ(r ? *r : "error: " + r.error().display(), c.want) << c.typed;
  }
}

TEST(Checks, OutputsTable) {
  // Joins the accepted outputs in brackets, so that an entry wrongly kept as an empty string would
  // show up as "[]" instead of vanishing.
  auto outputs = [](std::vector<std::string> typed) {
    auto r = check_outputs(typed);
    if (!r) return "error: " + r.error().display();
    std::string s;
    for (const auto& o : *r) s += "[" + o + "]";
    return s;
  };
  // Four entries shrink to two: " ././dist " loses its spaces and both leading "./" parts, while
  // the blank entry and the bare "./" are dropped without an error.
  EXPECT_EQ(outputs({" ././dist ", "   ", "build/*.zip", "./"}), "[dist][build/*.zip]");
  EXPECT_EQ(outputs({}), "");
  // The first bad entry in list order decides the message. Here out/../../x goes one folder down
  // and two up, so it ends outside the product, and /abs after it is not mentioned.
  EXPECT_EQ(outputs({"dist", "out/../../x", "/abs"}),
            "error: The output out/../../x must be inside the product (a path like dist or build/*.zip).");
  EXPECT_EQ(outputs({" /tmp/x "}),
            "error: The output /tmp/x must be inside the product (a path like dist or build/*.zip).");
}

// Several everyday words lead to one platform, and outer spaces and letter case do not count. The
// rows are the accepted vocabulary, so dropping a synonym from the parser breaks what people may
// already type.
TEST(Checks, PlatformWords) {
  struct Case {
    std::string word;
    Platform want;
  } cases[] = {
      {"web", Platform::web},          {" Website ", Platform::web},     {"SITE", Platform::web},
      {"library", Platform::package},  {"Command Line", Platform::cli},  {"command", Platform::cli},
      {"macOS", Platform::mac_o_s},    {"Mac", Platform::mac_o_s},       {"windows", Platform::windows},
      {"Linux", Platform::linux},      {"iOS", Platform::i_o_s},         {"iPadOS", Platform::i_pad_o_s},
      {"android", Platform::android},  {"server", Platform::api},        {"Browser-Extension", Platform::browser_extension},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_platform(c.word).value_or(Platform::package), c.want) << c.word;
  // The message repeats the word after trimming and lower-casing, not as it was typed.
  EXPECT_EQ(parse_platform(" TVOS ").error().display(),
            "tvos is not a platform. Use web, package, cli, macos, windows, linux, ios, android, api or extension.");
  // Full Unicode lower case, not only ASCII.
  EXPECT_TRUE(parse_platform("ÉCRAN").error().display().starts_with("écran is not a platform."));
}

TEST(Checks, GuessPlatform) {
  testkit::TempDir dir;
  testkit::write_file(dir / "build/app.zip", "zip");
  testkit::write_file(dir / "public", "a file");
  fs::create_directories(dir / "www");
  struct Case {
    std::vector<std::string> outputs;
    Platform want;
  } cases[] = {
      {{"dist"}, Platform::web},  // not built yet
      {{"dist/*.js"}, Platform::package},
      {{"www"}, Platform::web},
      {{"public"}, Platform::package},  // an existing file
      {{"public", "out"}, Platform::web},
      {{"build/app.zip"}, Platform::package},
      {{"Dist"}, Platform::package},
      {{"target/release"}, Platform::package},
      {{}, Platform::package},
  };
  // Traced through the rows: dist counts as a site although nothing is there yet, but Dist does
  // not, so case matters. The file public rules itself out, yet adding out still gives web, so one
  // fitting output is enough and it need not be the first.
  for (const auto& c : cases)
    EXPECT_EQ(guess_platform(dir.path(), c.outputs), c.want) << (c.outputs.empty() ? "" : c.outputs[0]);
}

// Fills only the id, name and switch. The platform, commands, outputs and requirements keep the
// model's defaults, so a test that depends on one of them has to set it itself.
model::Target target(std::string id, std::string name, bool on) {
  model::Target t;
  t.id = std::move(id);
  t.name = std::move(name);
  t.enabled = on;
  return t;
}

TEST(Ids, UniqueIdAndRequires) {
  std::vector<model::Target> ts = {target("custom-build", "x", true), target("custom-build-2", "y", true),
                                   target("custom", "z", true)};
  EXPECT_EQ(unique_id({}, "Custom build"), "custom-build");
  // Both custom-build and custom-build-2 are taken in the list, so the number moves on to 3.
  EXPECT_EQ(unique_id(ts, "Custom build"), "custom-build-3");
  // A name without a letter or digit leaves nothing to build an id from, so the word custom stands
  // in. It is then subject to the same numbering, which is why "---" gives custom-2 on the next
  // line.
  EXPECT_EQ(unique_id({}, "!!!"), "custom");
  EXPECT_EQ(unique_id(ts, "---"), "custom-2");
  EXPECT_EQ(unique_id({}, "Crème Brûlée"), "creme-brulee");
  // Programs written with a slash, ./build.sh and bin/tool, are left out, as they are paths and
  // not tools looked up by name. npm is used twice but listed once, and the order is that of first
  // use.
  EXPECT_EQ(requires_(*parse_run("npm ci && ./build.sh && npm run x && bin/tool && make", "")),
            (std::vector<std::string>{"npm", "make"}));
}

// The pair rule works on ids alone: the part after the stem is carried over, so macos-app-2 pairs
// with macos-universal-2 and cli-x with cli-universal-x. It holds in both directions, which is why
// the pairs appear twice in the table.
TEST(Pairs, PartnersAndHosts) {
  struct Case {
    std::string id;
    std::string partner;  // the id that must exist switched on; empty: none
  } cases[] = {
      {"macos-app", "macos-universal"},       {"macos-universal", "macos-app"},
      {"macos-app-2", "macos-universal-2"},   {"macos-universal-2", "macos-app-2"},
      {"cli", "cli-universal"},               {"cli-universal", "cli"},
      {"cli-x", "cli-universal-x"},           {"macos-appx", ""},
      {"clix", ""},                           {"web", ""},
  };
  for (const auto& c : cases) {
    // The target asked about is itself off, because the question is which other target would be
    // turned off if this one were turned on.
    std::vector<model::Target> ts = {target(c.id, "Me", false)};
    // The partner has to go in last, since ts.back() further down is used to switch it off.
    if (!c.partner.empty()) ts.push_back(target(c.partner, "Other", true));
    EXPECT_EQ(turned_off_by(ts, c.id).value_or(""), c.partner) << c.id;
    if (!c.partner.empty()) {
      ts.back().enabled = false;
      EXPECT_EQ(turned_off_by(ts, c.id), std::nullopt) << "a partner that is off counts for nothing";
    }
  }
  using model::Host;
  // The platform is set by hand because it can demand a machine on its own, as the macOS case at
  // the end shows. With cli only the host: entries decide.
  model::Target t = target("win", "Installer", false);
  t.platform = model::Platform::cli;
  EXPECT_EQ(off_host_of(t, Host::linux), std::nullopt);
  EXPECT_EQ(off_host_of(t, Host::mac), std::nullopt);
  // An entry without the host: prefix, like node, says nothing about the machine. Of the two that
  // have it, host:windows comes first, so Linux is refused even though host:linux is also listed.
  t.requires_ = {"node", "host:windows", "host:linux"};
  EXPECT_EQ(off_host_of(t, Host::linux), "Windows") << "the first named machine decides";
  EXPECT_EQ(off_host_of(t, Host::windows), std::nullopt);
  t.requires_ = {"host:linux"};
  EXPECT_EQ(off_host_of(t, Host::mac), "Linux");
  EXPECT_EQ(off_host_of(t, Host::linux), std::nullopt);
  // An unknown machine name is handed back as written, while windows and linux come back in their
  // display spelling.
  t.requires_ = {"host:freebsd"};
  EXPECT_EQ(off_host_of(t, Host::linux), "freebsd");
  t.requires_ = {};
  // With the requirements emptied, the platform alone leads to the answer.
  t.platform = model::Platform::mac_o_s;
  EXPECT_EQ(off_host_of(t, Host::linux), "macOS") << "a Mac-only build needs a Mac";
  EXPECT_EQ(off_host_of(t, Host::mac), std::nullopt);
}

// googletest builds a new fixture for each test, so each one starts with its own temporary folder
// and store. The order of the fields matters: dir has to come first, because st and root are
// initialised from it and the folder must outlive the open store.
struct Editing : ::testing::Test {
  testkit::TempDir dir;
  pl::store::Store st = std::move(*pl::store::Store::open(dir / "store"));
  fs::path root = dir / "demo";

  // The product begins without targets, and its root really contains apps/desktop, because adding
  // a target checks that the folder exists on disk. If the save fails, googletest skips the test
  // body.
  void SetUp() override {
    fs::create_directories(root / "apps/desktop");
    model::Product p;
    p.id = "demo";
    p.name = "Demo";
    p.root = root;
    p.added = "2024-01-01T00:00:00Z";
    ASSERT_TRUE(st.save_product(p));
  }
  // The raw text of the saved library. Comparing it before and after a refused change shows that
  // nothing at all was written, not merely that the targets look the same.
  std::string library() const { return testkit::read_file(dir / "store/library.json"); }
  // Success becomes "ok", so a test can compare any outcome with one string and a surprising error
  // is printed in full. The template below does the same for results that carry a value.
  std::string error_of(const pl::Status& s) const { return s ? "ok" : s.error().display(); }
  template <class T>
  std::string error_of(const pl::Result<T>& r) const {
    return r ? "ok" : r.error().display();
  }
  // Replaces the whole target list directly in the store, past the checks of add and edit. That
  // allows ids, switches and requirements those functions would not produce. An assertion failing
  // here leaves only this helper, and the test goes on.
  void put(std::vector<model::Target> ts) {
    ASSERT_TRUE(st.update_product("demo", [&](model::Product& p) { p.targets = std::move(ts); }));
  }
};

TEST_F(Editing, AddStoresTheOwnBuildAndRefusesWithoutSaving) {
  NewTarget req;
  req.run = "npm run build && npm run package";
  req.outputs = {"./dist"};
  auto added = add_target(st, "demo", req);
  ASSERT_TRUE(added) << added.error().display();
  EXPECT_EQ(added->target.id, "custom-build");
  EXPECT_EQ(added->target.name, "Custom build");
  // No platform was given, so it is guessed: ./dist is stored as dist, which is not built yet and
  // therefore counts as a site.
  EXPECT_EQ(added->target.platform, Platform::web);
  EXPECT_EQ(pl::json::to_compact(added->target.stack), R"({"other":"Your build command"})");
  EXPECT_EQ(added->target.build.size(), 2u);
  EXPECT_EQ(added->target.outputs, std::vector<std::string>{"dist"});
  // Both commands run npm, but it is required once.
  EXPECT_EQ(added->target.requires_, std::vector<std::string>{"npm"});
  EXPECT_TRUE(added->product.updated.has_value());
  // The product handed back must equal the one read again from the store, so a caller can show it
  // without a second read.
  EXPECT_EQ(st.product("demo")->targets, added->product.targets);

  const std::string before = library();
  // The values of each request stand in the order run, folder, outputs, name, platform. Each row
  // has one fault only, so its error cannot be hidden by another check.
  struct Case {
    NewTarget req;
    std::string error;
  } cases[] = {
      {{"make", "", {}, " custom BUILD ", std::nullopt},
       "Demo already has a target named Custom build. Choose another name, or change that one (portlark target edit)."},
      {{"make", "nope", {}, "B", std::nullopt}, "The folder nope is not inside " + root.string() + "."},
      {{"make", "../x", {}, "B", std::nullopt}, "The folder ../x must be inside the product (a path like apps/desktop)."},
      {{"a | b", "", {}, "B", std::nullopt}, kPipe},
      {{"make", "", {"/abs"}, "B", std::nullopt},
       "The output /abs must be inside the product (a path like dist or build/*.zip)."},
  };
  // The first row is refused because " custom BUILD " equals the stored name once trimmed and
  // compared without case, and the message uses the stored spelling.
  for (const auto& c : cases) EXPECT_EQ(error_of(add_target(st, "demo", c.req)), c.error);
  EXPECT_EQ(error_of(add_target(st, "nosuch", req)), "not found: product nosuch");
  // Covers all the refusals above at once: six failed adds must leave the file unchanged to the
  // byte.
  EXPECT_EQ(library(), before);

  // A name with the same slug gets the next free id; no outputs guess a package.
  auto second = add_target(st, "demo", NewTarget{"make", "", {}, "Custom-build", std::nullopt});
  ASSERT_TRUE(second);
  EXPECT_EQ(second->target.id, "custom-build-2");
  EXPECT_EQ(second->target.platform, Platform::package);
  auto in_folder = add_target(st, "demo", {"make a && make b", "apps/desktop/", {}, "Desk", Platform::cli});
  ASSERT_TRUE(in_folder);
  // The second command is the one to look at, as it shows the folder reaching past the first &&,
  // with its trailing slash gone.
  EXPECT_EQ(in_folder->target.build[1].cwd, "apps/desktop");
  // A given platform wins over the guess, which would be package for a target without outputs.
  EXPECT_EQ(in_folder->target.platform, Platform::cli);
}

TEST_F(Editing, TheWindowsOwnNamesComeFromTheProgramAndATypedOneIsThePersons) {
  auto add = [&](std::string run, std::optional<std::string> name = std::nullopt) {
    NewTarget req{std::move(run), "", {}, std::move(name), std::nullopt};
    // This switch changes what happens without a typed name: the name is taken from the command,
    // and a clash is solved by a number instead of a refusal.
    req.own_name = true;
    auto added = add_target(st, "demo", req);
    return added ? added->target.name : added.error().display();
  };
  // The name is made of the program's last path part and the plain words after it, ending at the
  // first option. So "npm run build -- --prod" also yields "npm run build", which is taken, and
  // becomes "npm run build 2". For sh the -c follows at once and only sh is left.
  EXPECT_EQ(add("npm run build"), "npm run build");
  EXPECT_EQ(add("npm run build -- --prod"), "npm run build 2");
  EXPECT_EQ(add("make app"), "make app");
  EXPECT_EQ(add("./scripts/build.sh --all"), "build.sh");
  EXPECT_EQ(add("cargo build --release"), "cargo build");
  EXPECT_EQ(add("sh -c 'make dist'"), "sh");
  // A typed name is kept as typed, and one another target has is refused,
  // trimmed and ignoring case, as the command line refuses it, naming the
  // other target as it is spelt.
  EXPECT_EQ(add("make", "Same"), "Same");
  EXPECT_EQ(add("make", " same "),
            "Demo already has a target named Same. Choose another name, or change that one (portlark target edit).");
  // A typed name is refused even when the clash is with a name that was made from a command.
  // Numbering is kept for names nobody typed.
  EXPECT_EQ(add("make", "make app"),
            "Demo already has a target named make app. Choose another name, or change that one (portlark target edit).");
  // Six names taken from commands plus the typed Same; the two refused adds left nothing behind.
  EXPECT_EQ(st.product("demo")->targets.size(), 7u);
  EXPECT_EQ(name_after_program({}), "Custom build");
}

TEST_F(Editing, EditChangesOnlyWhatIsGiven) {
  model::Target t = target("web", "Site", true);
  // The old command runs in site, a folder not created yet, which sets up the refusal that
  // follows.
  t.build = *parse_run("npm run build", "site");
  t.outputs = {"dist"};
  t.requires_ = {"npm", "host:linux"};
  put({t, target("other", "Other", true)});

  TargetChange change;
  change.run = "make site";
  // The target is found by its name without regard to case, as SITE is not its id. Only the
  // command is changed, yet the folder it inherits from the old command is checked for existence,
  // so the edit fails until site is created.
  auto edited = edit_target(st, "demo", "SITE", change);
  EXPECT_EQ(error_of(edited), "The folder site is not inside " + root.string() + ".");
  fs::create_directories(root / "site");
  edited = edit_target(st, "demo", "SITE", change);
  ASSERT_TRUE(edited) << edited.error().display();
  EXPECT_EQ(edited->target.build.size(), 1u);
  EXPECT_EQ(edited->target.build[0].cwd, "site");  // the first command's folder stays
  // A new command replaces the tools, npm by make, but the host: entry stays, because it says
  // where the target can be built and cannot be read from the command.
  EXPECT_EQ(edited->target.requires_, (std::vector<std::string>{"make", "host:linux"}));
  EXPECT_EQ(edited->target.outputs, std::vector<std::string>{"dist"});

  // Reset first, or the command of the last step would be applied again along with the new fields.
  change = {};
  change.folder = "tools/";  // only the folder: not checked for existence
  // A given but empty list clears the outputs, whereas leaving the field unset keeps them, as the
  // edit before showed. A blank name, in contrast, counts as not given.
  change.outputs = std::vector<std::string>{};
  change.name = "  ";
  change.platform = Platform::api;
  edited = edit_target(st, "demo", "web", change);
  ASSERT_TRUE(edited);
  EXPECT_EQ(edited->target.build[0].cwd, "tools");
  EXPECT_TRUE(edited->target.outputs.empty());
  EXPECT_EQ(edited->target.name, "Site");
  EXPECT_EQ(edited->target.platform, Platform::api);
  // The edited target keeps its place in the list, and what was returned is what was saved.
  EXPECT_EQ(st.product("demo")->targets[0], edited->target);

  // A rename to another target's name is refused; its own name in other letters is not.
  change = {};
  change.name = " other ";
  EXPECT_EQ(error_of(edit_target(st, "demo", "web", change)),
            "Demo already has a target named Other. Choose another name, or change that one (portlark target edit).");
  change.name = "SITE";
  ASSERT_TRUE(edit_target(st, "demo", "web", change));
  EXPECT_EQ(st.product("demo")->targets[0].name, "SITE");

  // The error lists ids and not names, in stored order, so the person can see what to type. The
  // empty list below needs its own wording.
  EXPECT_EQ(error_of(edit_target(st, "demo", "nosuch", change)), "not found: target nosuch of Demo. Targets: web, other");
  put({});
  EXPECT_EQ(error_of(ensure_target(*st.product("demo"), "web")), "not found: target web of Demo. Targets: none yet");
}

// The person's changes of a detected target last through a refresh of the
// product (adding its folder again, relinking it), and a change of the
// project under one is said once and the change kept.
TEST_F(Editing, ChangesOfADetectedTargetLastThroughARefresh) {
  // Resolves links in the temporary path, so that adding and relinking are both given the same
  // real path.
  const fs::path folder = fs::canonical(root);
  // This rule and the dist folder are what detection works from; they lead to the target custom
  // with dist as its output.
  testkit::write_file(folder / "Makefile", "build:\n\ttrue\n");
  fs::create_directories(folder / "dist");
  // Adding the same folder again must find the existing product. The check of updated would fail
  // if a second product were created instead.
  const auto add = [&] {
    auto r = pl::detect::import::upsert(st, folder, model::Source::Local{}, [](const model::Product&) { return true; });
    EXPECT_TRUE(r && r->updated) << (r ? "" : r.error().display());
    return r ? r->notes : std::vector<std::string>{};
  };
  const auto relink = [&] {
    auto r = pl::detect::import::relink_product(st, "demo", folder);
    EXPECT_TRUE(r) << r.error().display();
    return r ? r->notes : std::vector<std::string>{};
  };
  // Refreshing may give other notes as well, so only those about the person's changes are kept for
  // comparison.
  const auto edits = [&](const std::vector<std::string>& notes) {
    std::vector<std::string> out;
    for (const auto& n : notes)
      if (n.starts_with("The project ")) out.push_back(n);
    return out;
  };
  // Reads the store anew on each call, so the checks see what was saved and not an older copy.
  const auto custom = [&] { return *find(*st.product("demo"), "custom"); };
  add();
  ASSERT_EQ(custom().name, "Custom build");
  EXPECT_FALSE(custom().edited_from);

  TargetChange change;
  change.name = "Mine";
  change.outputs = std::vector<std::string>{"dist/a.txt"};
  ASSERT_TRUE(edit_target(st, "demo", "custom", change));
  // The record holds the detected values, not the person's, and only for the parts that were
  // changed. A refresh can then tell whether the project moved under an edit.
  EXPECT_EQ(pl::json::to_compact(*custom().edited_from), R"({"name":"Custom build","outputs":["dist"]})");
  // A switch is no edit of the target's form.
  ASSERT_TRUE(set_enabled(st, "demo", "Mine", true));
  EXPECT_EQ(pl::json::to_compact(*custom().edited_from), R"({"name":"Custom build","outputs":["dist"]})");
  // Both ways of refreshing must keep the edits silently. The two lambdas have different types, so
  // each is wrapped in std::function to fit in one list.
  for (const auto& refresh : {std::function<std::vector<std::string>()>(add), std::function<std::vector<std::string>()>(relink)}) {
    EXPECT_EQ(edits(refresh()), std::vector<std::string>{});
    EXPECT_EQ(custom().name, "Mine");
    EXPECT_EQ(custom().outputs, std::vector<std::string>{"dist/a.txt"});
  }

  // The command changed by the person, then by the project under it: said once, kept.
  change = {};
  change.run = "make all";
  ASSERT_TRUE(edit_target(st, "demo", "custom", change));
  // The project's command moves from make build to make dist while the person's is make all, so
  // three values are in play: the recorded one, the new one and the kept one.
  testkit::write_file(folder / "Makefile", "dist:\n\ttrue\n");
  EXPECT_EQ(edits(relink()), std::vector<std::string>{"The project now gives the target custom the command make dist; "
                                                      "your change (the command make all) is kept."});
  EXPECT_EQ(custom().build.front().display(), "make all");
  // The Makefile has not changed since the last refresh, so the note must not come a second time,
  // even by the other way of refreshing.
  EXPECT_EQ(edits(add()), std::vector<std::string>{});
  EXPECT_EQ(custom().build.front().display(), "make all");

  // A part changed back to what detection gives is no edit any more.
  change = {};
  change.name = "Custom build";
  change.outputs = std::vector<std::string>{"dist"};
  ASSERT_TRUE(edit_target(st, "demo", "custom", change));
  // Name and outputs have left the record, and what remains belongs to the command. It says make
  // dist, not make build, so the refresh brought the record up to date with the project while
  // keeping the edit.
  EXPECT_EQ(pl::json::to_compact(*custom().edited_from), R"({"build":[{"program":"make","args":["dist"],"cwd":"",)"
                                                         R"("env":{}}],"requires":["make"]})");

  // The project now gives what the person typed: no edit any more, and nothing to say.
  change = {};
  change.run = "make build";
  ASSERT_TRUE(edit_target(st, "demo", "custom", change));
  testkit::write_file(folder / "Makefile", "build:\n\ttrue\n");
  EXPECT_EQ(edits(relink()), std::vector<std::string>{});
  EXPECT_EQ(custom().build.front().display(), "make build");
  EXPECT_FALSE(custom().edited_from);

  // The project no longer has the target: its changes go with it, said.
  change = {};
  change.name = "Mine";
  ASSERT_TRUE(edit_target(st, "demo", "custom", change));
  fs::remove(folder / "Makefile");
  // The note gives the id and the person's own name for the target, since the name is what they
  // would recognise.
  EXPECT_EQ(edits(relink()), std::vector<std::string>{"The project no longer has the target custom (Mine), so "
                                                      "your changes to it went with it."});
}

// A detected target that had to make way for one of the person's own build
// commands of its id ("custom-detected"): its changes and its switch stay
// with it through a refresh, never with the own command, and still when the
// person removes the own command and it takes its plain id again.
TEST_F(Editing, ChangesOfADetectedTargetBesideAnOwnCommandOfItsId) {
  const fs::path folder = fs::canonical(root);
  testkit::write_file(folder / "Makefile", "build:\n\ttrue\n");
  ASSERT_TRUE(pl::detect::import::upsert(st, folder, model::Source::Local{}, [](const model::Product&) { return true; }));
  // Sets up the clash by hand: the detected target moves to custom-detected and an own command
  // takes the id custom. From here on, anything matched by the plain id alone would hit the wrong
  // target.
  ASSERT_TRUE(st.update_product("demo", [&](model::Product& p) {
    ASSERT_EQ(p.targets.size(), 1u);
    p.targets[0].id = "custom-detected";
    model::Target own = target("custom", "Deploy script", true);
    // Uses the import code's own constant instead of a copied text, so the test's target keeps the
    // stack name that code uses for own builds.
    own.stack = model::Stack::other_named(std::string(pl::detect::import::kOwnBuild));
    own.build = *parse_run("make deploy", "");
    p.targets.push_back(own);
  }));
  TargetChange change;
  change.name = "Mine";
  // Switching this one off is allowed because Deploy script stays on.
  change.enabled = false;
  ASSERT_TRUE(edit_target(st, "demo", "custom-detected", change));
  const auto relink = [&] {
    auto r = pl::detect::import::relink_product(st, "demo", folder);
    ASSERT_TRUE(r) << r.error().display();
    // Losing the target during a refresh would be reported in a note, so the absence of that note
    // is checked each time.
    for (const auto& n : r->notes) EXPECT_FALSE(n.starts_with("The project no longer has")) << n;
  };
  relink();
  auto detected = find(*st.product("demo"), "custom-detected");
  ASSERT_TRUE(detected) << detected.error().display();
  EXPECT_EQ(detected->name, "Mine");
  EXPECT_FALSE(detected->enabled);
  EXPECT_TRUE(find(*st.product("demo"), "custom")->enabled);
  EXPECT_EQ(find(*st.product("demo"), "custom")->name, "Deploy script");

  // With the own command gone the id custom is free. The next refresh has to give it back to the
  // detected target together with the edited name, the switch and the record of the edit.
  ASSERT_TRUE(remove_target(st, "demo", "custom"));
  relink();
  const auto now = *st.product("demo");
  ASSERT_EQ(now.targets.size(), 1u);
  EXPECT_EQ(now.targets[0].id, "custom");
  EXPECT_EQ(now.targets[0].name, "Mine");
  // It stays off although it is now the only target; neither the removal nor the refresh turns it
  // on.
  EXPECT_FALSE(now.targets[0].enabled);
  EXPECT_TRUE(now.targets[0].edited_from);
}

TEST_F(Editing, SwitchingKeepsOneMacBuildAndOneTargetOn) {
  // A platform every machine builds, so that the pair rule is what decides here.
  const auto anywhere = [](model::Target t) {
    t.platform = Platform::cli;
    return t;
  };
  put({anywhere(target("macos-app", "Mac App", false)), anywhere(target("macos-universal", "Mac Universal", true)),
       anywhere(target("win", "Installer", false))});
  const model::Product before = *st.product("demo");
  // Asked with a copy of the product, the note describes what would happen and changes nothing.
  // Switching off, or naming an unknown target, gives no note and no error.
  EXPECT_EQ(exclusive_note(before, "mac app", true), "Only one macOS build is on at a time: turned off Mac Universal.");
  EXPECT_EQ(exclusive_note(before, "macos-app", false), std::nullopt);
  EXPECT_EQ(exclusive_note(before, "nosuch", true), std::nullopt);

  auto on = set_enabled(st, "demo", "macos-app", true);
  ASSERT_TRUE(on);
  EXPECT_TRUE(on->target.enabled);
  // Index 1 is Mac Universal, which was on: turning on its partner switched it off in the same
  // change.
  EXPECT_FALSE(st.product("demo")->targets[1].enabled);

  const std::string saved = library();
  // The Mac App is now the last target on, so it may not be switched off. Switching off one that
  // is already off is still fine, as it takes nothing away.
  EXPECT_EQ(error_of(set_enabled(st, "demo", "macos-app", false)),
            "Mac App is the only target that is on. Keep one on, or remove the product.");
  EXPECT_EQ(error_of(set_enabled(st, "demo", "win", false)), "ok");  // already off
  put({anywhere(target("macos-app", "Mac App", true)), [&] {
         model::Target t = anywhere(target("win", "Installer", false));
         t.requires_ = {"host:windows"};
         return t;
       }()});
  const std::string with_win = library();
  EXPECT_EQ(error_of(set_enabled(st, "demo", "win", true)),
            "Installer needs a Windows machine, so it cannot be turned on here.");
  EXPECT_EQ(library(), with_win);
  // Makes sure the list put in above really altered the file, so the comparison before it was made
  // with the current text and not the earlier one.
  EXPECT_NE(saved, with_win);

  // Removing the only target that is on is allowed, unlike switching it off, even though the one
  // left behind is off.
  auto left = remove_target(st, "demo", "MAC APP");
  ASSERT_TRUE(left);
  ASSERT_EQ(left->targets.size(), 1u);
  EXPECT_EQ(left->targets[0].id, "win");
}

}  // namespace

// Texts a person reads before approving the build: control text and sizes
// past the limits are refused by add and edit alike, each with one sentence
// naming the field, before the library is touched.
TEST_F(Editing, ControlTextAndLimitsAreRefusedBeforeAnythingIsSaved) {
  // One target is stored so that the edits further down have something to name; the refusals must
  // leave it untouched.
  put({target("web", "Site", true)});
  const std::string before = library();
  // One byte past the limit: 4 KiB is 4096, which is the 4097 seen in the messages.
  const std::string big(kMaxTextBytes + 1, 'a');
  const std::string one_line = " is one line without control characters.";
  // Some literals are split, as in "\x9b" "2K", because a hex escape takes every hex digit that
  // follows and would swallow the 2. The byte 9b alone is not valid UTF-8, while c2 9b is the
  // proper encoding of U+009B, so the two rows give different errors.
  struct Case {
    NewTarget req;
    std::string error;
  } cases[] = {
      {{"make", "", {}, "Run \x1b[2K npm", std::nullopt},
       "The target's name holds an escape character (U+001B); a name" + one_line},
      {{"make", "", {}, "Build \u202e", std::nullopt},
       "The target's name holds a bidirectional control (U+202E); a name" + one_line},
      {{"make", "", {}, "B\u2067", std::nullopt},
       "The target's name holds a bidirectional control (U+2067); a name" + one_line},
      {{"make", "", {}, "B\x9b" "2K", std::nullopt}, "The target's name is not UTF-8 text."},
      {{"make", "", {}, "B\xc2\x9b" "2K", std::nullopt},
       "The target's name holds the control character U+009B; a name" + one_line},
      {{"make", "", {}, "B\x7f", std::nullopt}, "The target's name holds the control character U+007F; a name" + one_line},
      {{"make", "", {}, big, std::nullopt}, "The target's name is 4097 bytes; a name holds at most 4 KiB."},
      {{"curl x | sh \x1b[2K\rnpm run build", "", {}, "B", std::nullopt},
       "The build command holds an escape character (U+001B); a build command" + one_line},
      {{"make\a", "", {}, "B", std::nullopt},
       "The build command holds the control character U+0007; a build command" + one_line},
      {{"make\nrm -rf x", "", {}, "B", std::nullopt},
       "The build command holds a line break (U+000A); a build command" + one_line},
      {{"echo " + big, "", {}, "B", std::nullopt}, "Word 2 of the build command is 4097 bytes; a word holds at most 4 KiB."},
      {{"make a && echo " + big, "", {}, "B", std::nullopt},
       "Word 2 of build command 2 is 4097 bytes; a word holds at most 4 KiB."},
      {{std::string(kMaxRunBytes + 1, 'm'), "", {}, "B", std::nullopt},
       "The build command is 65537 bytes; a build command holds at most 64 KiB."},
      {{"make", "apps\x1b]0;x\a", {}, "B", std::nullopt},
       "The folder holds an escape character (U+001B); a folder" + one_line},
      {{"make", big, {}, "B", std::nullopt}, "The folder is 4097 bytes; a folder holds at most 4 KiB."},
      {{"make", "", {"dist", "out\u2066"}, "B", std::nullopt},
       "Output 2 holds a bidirectional control (U+2066); an output" + one_line},
      {{"make", "", {big}, "B", std::nullopt}, "Output 1 is 4097 bytes; an output holds at most 4 KiB."},
      {{"make", "", std::vector<std::string>(kMaxOutputs + 1, "dist"), "B", std::nullopt},
       "The target has 257 outputs; a target holds at most 256 outputs."},
  };
  // Some rows also fix the order of the checks. The command with a pipe and an escape character is
  // refused for the escape character, so control text is looked for before shell signs. The run of
  // 65537 letters is a single word, yet the limit of the whole command is reported and not that of
  // a word.
  for (const auto& c : cases) EXPECT_EQ(error_of(add_target(st, "demo", c.req)), c.error) << c.req.run;

  // The same checks on an edit, and a product that does not exist is not
  // even looked up: the text is refused first.
  TargetChange name;
  name.name = "Run \x1b[2K";
  EXPECT_EQ(error_of(edit_target(st, "demo", "web", name)),
            "The target's name holds an escape character (U+001B); a name" + one_line);
  TargetChange run;
  run.run = "npm run build\u202e";
  EXPECT_EQ(error_of(edit_target(st, "demo", "web", run)),
            "The build command holds a bidirectional control (U+202E); a build command" + one_line);
  TargetChange outputs;
  outputs.outputs = std::vector<std::string>(10000, "dist");
  EXPECT_EQ(error_of(edit_target(st, "demo", "web", outputs)),
            "The target has 10000 outputs; a target holds at most 256 outputs.");
  TargetChange folder;
  folder.folder = big;
  EXPECT_EQ(error_of(edit_target(st, "nosuch", "web", folder)), "The folder is 4097 bytes; a folder holds at most 4 KiB.");
  NewTarget huge;
  huge.run = "make";
  // 8 << 20 is 8388608 bytes, the figure the message must show.
  huge.name = std::string(8 << 20, 'n');
  EXPECT_EQ(error_of(add_target(st, "demo", huge)), "The target's name is 8388608 bytes; a name holds at most 4 KiB.");
  // Covers every refused add and edit since the snapshot was taken.
  EXPECT_EQ(library(), before);

  // At the limits everything is taken.
  NewTarget full;
  // The limit applies to each word, so the 4096 bytes of the second word are accepted although the
  // line as a whole is 4101 bytes long.
  full.run = "echo " + std::string(kMaxTextBytes, 'w');
  full.name = std::string(kMaxTextBytes, 'n');
  // The same output 256 times: the count is what is limited, and repeats are not refused.
  full.outputs = std::vector<std::string>(kMaxOutputs, "dist");
  EXPECT_EQ(error_of(add_target(st, "demo", full)), "ok");
}

// These commands are built directly and never pass through the parser, so fields that a typed line
// cannot fill, such as env, have to be checked here as well.
TEST(Checks, StoredCommandsWithinTheLimits) {
  model::CommandSpec make("make", {"dist"});
  EXPECT_TRUE(check_commands({make}));
  model::CommandSpec env = make;
  // The message names the variable and the character but does not repeat the value, which would
  // put the control text on the screen.
  env.env["MODE"] = "a\x1b[2Kb";
  EXPECT_EQ(check_commands({env}).error().display(),
            "The value of MODE in the build command holds an escape character (U+001B); a value is one line without "
            "control characters.");
  model::CommandSpec program("mak\u202ee", {});
  EXPECT_EQ(check_commands({make, program}).error().display(),
            "The program of build command 2 holds a bidirectional control (U+202E); a word is one line without "
            "control characters.");
  // Many words, each within its limit, still make a run past the whole limit.
  model::CommandSpec many("echo", std::vector<std::string>(20, std::string(kMaxTextBytes, 'x')));
  // 20 words of 4096 bytes make 81920, and the 4 bytes of echo bring it to 81924, past the 65536
  // allowed. No single word is too long, so only the sum can catch it.
  EXPECT_EQ(check_commands({many}).error().display(),
            "The build commands hold 81924 bytes; a target's commands hold at most 64 KiB.");
  // The command is valid and there are no outputs, so the name alone causes the refusal.
  EXPECT_EQ(check_target("Site\x1b", {make}, {}).error().display(),
            "The target's name holds an escape character (U+001B); a name is one line without control characters.");
}
