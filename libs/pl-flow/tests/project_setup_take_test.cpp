// Taking the project setup file into the library: loading it, taking it on
// add and relink, the notes on hosts and on what this Mac lacks, and the
// update-key guard.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "pl/build/start.hpp"
#include "pl/detect/detect.hpp"
#include "pl/flow/feeds.hpp"
#include "pl/flow/destinations.hpp"
#include "pl/flow/project_setup.hpp"
#include "pl/flow/setting_check.hpp"
#include "pl/flow/publish.hpp"
#include "pl/flow/readiness.hpp"
#include "pl/flow/signing.hpp"
#include "pl/json/in_order.hpp"
#include "pl/json/json.hpp"
#include "pl/library/context.hpp"
#include "pl/publish/hosts.hpp"
#include "pl/publish/input.hpp"
#include "pl/release/sparkle.hpp"
#include "pl/store/secrets.hpp"
#include "pl/store/store.hpp"
#include "pl/model/host.hpp"
#include "testkit/testkit.hpp"

namespace {

namespace setup = pl::flow::project_setup;
namespace fs = std::filesystem;
namespace json = pl::json;
using pl::model::DestinationConfig;
using Strings = std::vector<std::string>;
using setup::Sec;

// The two constants are a pair: with kSeed stored under the product's Sparkle account,
// feeds::update_key returns exactly kKey. Change one and the other must follow, or the tests that
// store the seed stop matching. A test that puts kKey in the file without storing kSeed plays a
// computer that lacks the key.
const std::string kKey = "11qYAYKxCrfVS/7TyWQHOg7hcvPapiMlrwIaaPcHURo=";
const std::string kSeed = "nWGxne/9WmC6hEr0kuwsxERJxWl7MmkZcDusAxyuf2A=";

// The id doubles as the name, so a note that names a target reads the same whichever of the two it
// prints.
pl::model::Target target(std::string id, pl::model::Platform platform, bool enabled) {
  pl::model::Target t;
  t.id = id;
  t.name = id;
  t.platform = platform;
  t.enabled = enabled;
  return t;
}

// The braces fill the fields by position: kind, label, settings, environment, channel. The
// environment is left empty, so removing environments does not touch these destinations.
DestinationConfig github(std::string label, std::string repo) {
  return {"github-releases", std::move(label), {{"repo", std::move(repo)}}, "", pl::model::Channel::stable};
}

// The product "demo" rooted in a project folder, with a setup file written on demand.
struct Project : ::testing::Test {
  // The order of the members matters: root and ctx are built from t, so t has to be declared
  // before them. It is also destroyed after them, so the directory object outlives the context
  // whose store lies in it.
  testkit::TempDir t;
  fs::path root = t / "proj";
  pl::Context ctx = std::move(*pl::Context::open_for_tests(t / "store"));
  // The test's own draft. It reaches the store only through keep(), and a load changes the stored
  // product, not this one, so results have to be read through stored().
  pl::model::Product product;

  // Saving the product here is what lets stored() dereference the lookup without a check. Tests
  // that need other targets, destinations or environments change the draft and call keep() again.
  void SetUp() override {
    fs::create_directories(root);
    product.id = "demo";
    product.name = "Demo";
    product.root = root;
    product.added = "2026-01-01T00:00:00Z";
    product.targets = {target("macos-app", pl::model::Platform::mac_o_s, true)};
    keep();
  }
  // Saves the whole draft over what is stored, so it also puts back anything an earlier load
  // changed; the tests that loop over rows rely on that. A failed assertion here leaves only this
  // helper, and the calling test runs on.
  void keep() { ASSERT_TRUE(ctx.store.save_product(product)); }
  // Reads the store again on each call and returns a copy. A copy taken before a load therefore
  // still shows the state before it.
  pl::model::Product stored() { return *ctx.store.product("demo"); }
  // Takes the members without the outer braces and writes the whole file anew. An empty string
  // gives {"schema":1}; anything else follows a comma, as in {"schema":1,"environments":["prod"]}.
  void file(const std::string& members) {
    testkit::write_file(setup::file_path(root), R"({"schema":1)" + (members.empty() ? "" : "," + members) + "}");
  }
  // Folds both outcomes into one string, so a single comparison covers them: the compact JSON of
  // changed, notes and withdrawn, or the message after "error: ". This calls load without a
  // preview; other tests pass the one they got from load_preview.
  std::string load() {
    auto r = setup::load(ctx, stored());
    return r ? json::to_compact(*r) : "error: " + r.error().display();
  }
  // Parses the text in memory and applies it without touching the project's file. Only the listed
  // sections are taken, and replace chooses between replace mode (true) and fill mode (false). The
  // members must not be empty, because the comma after the schema is written regardless.
  setup::Applied apply(const std::string& members, std::vector<Sec> sections, bool replace) {
    auto s = setup::parse(R"({"schema":1,)" + members + "}");
    EXPECT_TRUE(s) << s.error().display();
    auto r = setup::apply_sections(ctx, stored(), *s, sections, replace);
    EXPECT_TRUE(r) << r.error().display();
    return r ? *r : setup::Applied{};
  }
  // Files a publish request for the given destination and returns its id. The config inside the
  // payload is the request's only link to the destination, so pass it exactly as it is stored if a
  // load is to find the request again.
  std::string waiting(const DestinationConfig& config) {
    pl::publish::PublishInput in;
    in.product = stored();
    in.config = config;
    in.version = "1.0.0";
    return ctx.approvals.request("demo", "publish", json::to_value(in), {}, pl::approvals::Requester::app)->id;
  }
};

TEST_F(Project, LoadRefusesWithoutAFileAndForAReadyMadeBuild) {
  // SetUp makes the project folder but no setup file, so this is the refusal for a missing file.
  EXPECT_EQ(load(), "error: This project has no setup file (.toviklabs/portlark.json). Save one first.");
  product.source.value = pl::model::Source::Artifact{};
  keep();
  // The file exists now, so the second refusal can only come from the product's source. The keep()
  // before it is needed because load() reads the stored product, not the draft.
  file("");
  EXPECT_EQ(load(), "error: A ready-made file has no project folder to keep setup in.");
}

TEST_F(Project, EnvironmentsRemovedKeptAndAdded) {
  // One environment that goes and has a variable, one that stays, and one that goes with nothing
  // in it. The expected note names dev alone: an empty environment is removed without a word.
  product.environments = {{"dev", {{"A", "1"}}, {}}, {"prod", {{"B", "2"}}, {}}, {"empty", {}, {}}};
  keep();
  file(R"("environments":["staging","prod"])");
  EXPECT_EQ(load(),
            R"({"changed":["environments"],"notes":["Removed the environments dev: the project's file does not have them."],)"
            R"("withdrawn":0})");
  // The environments that stay come first with their variables, and the new ones follow empty. The
  // file lists staging before prod, yet prod is first here.
  const auto envs = stored().environments;
  ASSERT_EQ(envs.size(), 2u);
  EXPECT_EQ(envs[0], (pl::model::Environment{"prod", {{"B", "2"}}, {}}));
  EXPECT_EQ(envs[1], (pl::model::Environment{"staging", {}, {}}));
  // The stored order still differs from the file's, and the load finds nothing to change: the
  // order of environments does not count as a difference.
  EXPECT_EQ(load(), R"({"changed":[],"notes":[],"withdrawn":0})");
}

TEST_F(Project, TargetsSwitchedAndCustomOnesTaken) {
  // Two targets switched off and one detected web target whose id, site, is the one the file's
  // custom target claims.
  product.targets = {target("macos-app", pl::model::Platform::mac_o_s, false),
                     target("linux-app", pl::model::Platform::linux, false),
                     target("site", pl::model::Platform::web, true)};
  keep();
  // The second command has an argument with a space in it, so the note has to quote it: make 'a
  // b'. Without the quotes it would read as two arguments.
  const std::string custom =
      R"({"id":"site","enabled":true,"custom":{"name":"Site","platform":"web",)"
      R"("build":[{"program":"npm","args":["run","build"],"cwd":"","env":{}},{"program":"make","args":["a b"],"cwd":"","env":{}}]}})";
  const std::string members = R"("targets":[{"id":"macos-app","enabled":true},{"id":"linux-app","enabled":true},)"
                              R"({"id":"nosuch","enabled":true},)" + custom + "]";
  // Four entries, four outcomes: macos-app stays off with a note, linux-app is switched on, nosuch
  // matches no target and is passed over without a note, and the custom site is added with its
  // build command spelled out.
  auto applied = apply(members, {Sec::build_targets}, true);
  EXPECT_EQ(applied.changed, Strings{"build targets"});
  // The host decides which one stays off; this machine is Linux.
  EXPECT_EQ(applied.notes, (Strings{"macos-app needs a macOS machine, so it stays off here.",
                                    "Build command Site from the project will run: npm run build && make 'a b'"}));
  auto p = stored();
  // Three stored targets plus the custom one make four; the unknown id added none.
  ASSERT_EQ(p.targets.size(), 4u);
  EXPECT_FALSE(p.targets[0].enabled);
  EXPECT_TRUE(p.targets[1].enabled);
  // The file's custom target gets the id site, and the product's earlier target of that id is kept
  // as site-detected. No id stands twice, and the detected target is not lost.
  EXPECT_EQ(p.targets[2].id, "site-detected");
  EXPECT_EQ(p.targets[3].id, "site");
  EXPECT_TRUE(setup::is_own_target(p.targets[3]));
  // Again: nothing changes; only the target this machine cannot build is named again.
  applied = apply(members, {Sec::build_targets}, true);
  EXPECT_TRUE(applied.changed.empty());
  EXPECT_EQ(applied.notes, Strings{"macos-app needs a macOS machine, so it stays off here."});
  // Replace mode drops a custom target the file no longer defines; fill mode keeps it.
  EXPECT_EQ(apply(R"("targets":[])", {Sec::build_targets}, false).changed, Strings{});
  EXPECT_EQ(apply(R"("targets":[])", {Sec::build_targets}, true).changed, Strings{"build targets"});
  // Only the custom site went, so four became three. The other targets stay although the file's
  // list is empty, because the file never defined them.
  EXPECT_EQ(stored().targets.size(), 3u);
}

TEST_F(Project, CustomTargetFromTheFileWaitsForApproval) {
  file(R"("targets":[{"id":"own","enabled":true,"custom":{"name":"Own","platform":"web",)"
       R"("build":[{"program":"sh","args":["-c","echo hi"],"cwd":"","env":{}}]}}])");
  // Position 1 is right after the opening brace, so changed is the first member and build targets
  // is the only thing in it.
  ASSERT_EQ(load().find(R"("changed":["build targets"])"), 1u);
  // Taking the target from the file succeeds; the approval is asked for only when a build is
  // started. The start fails and leaves a request behind, which is the one counted at the end.
  auto started = pl::build::start_build(ctx, "demo", "own", {});
  ASSERT_FALSE(started);
  EXPECT_TRUE(started.error().display().starts_with("Own needs your yes before its build command runs: request "))
      << started.error().display();
  EXPECT_EQ(ctx.approvals.list(true).size(), 1u);
}

TEST_F(Project, DestinationsReplacedInPlaceOwnCommandsKept) {
  // Two kinds of entry: GitHub destinations, which the file may replace freely, and a command
  // destination whose commands stay on this computer.
  product.destinations = {github("A", "o/a"), {"command", "Deploy", {{"commands", "true"}, {"timeout_minutes", "5"}}, "", {}},
                          github("B", "o/b"), github("C", "o/c")};
  keep();
  // Copied before the load, because the requests below must carry the destinations as they were
  // then.
  const auto old = stored().destinations;
  // One request for A and two for C. Neither is in the file below, so all three are withdrawn: the
  // count is of requests, not of destinations.
  waiting(old[0]);
  waiting(old[3]);
  waiting(old[3]);
  // The file's Deploy has no commands but brings another timeout and the beta channel. It is
  // matched with this computer's Deploy, so the result below mixes both: commands from here, the
  // rest from the file.
  auto applied = apply(R"("destinations":[{"kind":"github-releases","label":"X","settings":{"repo":"o/x"}},)"
                       R"({"kind":"command","label":"Deploy","channel":"beta","settings":{"timeout_minutes":"9"}},)"
                       R"({"kind":"github-releases","label":"Y","settings":{"repo":"o/y"}}])",
                       {Sec::destinations}, true);
  EXPECT_EQ(applied.changed, Strings{"destinations"});
  EXPECT_EQ(applied.withdrawn, 3u);
  const auto now = stored().destinations;
  ASSERT_EQ(now.size(), 3u);
  // The kept one stands where the file has it, so the file and this computer agree after.
  EXPECT_EQ(now[0].label, "X");
  EXPECT_EQ(now[1].label, "Deploy");
  EXPECT_EQ(now[2].label, "Y");
  EXPECT_EQ(now[1].settings.at("commands"), "true");
  EXPECT_EQ(now[1].settings.at("timeout_minutes"), "9");
  EXPECT_EQ(now[1].channel, pl::model::Channel::beta);
  // A file without destinations still keeps the own command.
  apply(R"("destinations":[])", {Sec::destinations}, true);
  ASSERT_EQ(stored().destinations.size(), 1u);
  EXPECT_EQ(stored().destinations[0].kind, "command");
}

// What no file carries stays with the destination it belongs to through a
// load, whatever else of it the file changes; a destination the file brings
// without it says how to set it here.
TEST_F(Project, ALoadKeepsWhatNoFileCarries) {
  const fs::path key = t / "keys/web";  // outside the project
  testkit::write_file(root / "keys/deploy", "k");
  testkit::write_file(key, "k");
  // Host, path and user are settings a file can carry. A key file outside the project and the tool
  // path belong to this computer, so a file without them says nothing about them.
  const DestinationConfig web{"server", "Web", {{"host", "old.example.test"}, {"path", "/srv"}, {"key_path", key.string()},
                              {"tool_path.rsync", "/opt/rsync"}, {"user", "me"}}, "", {}};
  const DestinationConfig deploy{"command", "Deploy", {{"commands", "make deploy"}}, "", {}};
  // Mirror starts with the same outside key as Web, but the file below gives it one of its own.
  // The two show both outcomes for a key: kept for Web, replaced for Mirror.
  product.destinations = {web, deploy, {"server", "Mirror", {{"host", "m.example.test"}, {"path", "/m"},
                                                             {"key_path", key.string()}}, "", {}}};
  keep();
  // From another computer: Web's host changed and its user gone, Mirror's key
  // is one inside the project, and two destinations this computer lacks.
  file(R"("destinations":[{"kind":"server","label":"Web","settings":{"host":"new.example.test","path":"/srv"}},)"
       R"({"kind":"command","label":"Deploy","channel":"beta"},)"
       R"({"kind":"server","label":"Mirror","settings":{"host":"m.example.test","path":"/m"},"paths":{"key_path":"keys/deploy"}},)"
       R"({"kind":"server","label":"Backup","settings":{"host":"b.example.test","path":"/b"}},)"
       R"({"kind":"command","label":"Hook"}])");
  // The preview writes nothing. It is handed to load further down, so the load carries out what
  // the person was told.
  auto told = setup::load_preview(ctx, stored());
  ASSERT_TRUE(told) << told.error().display();
  // Only what the file itself drops is told as lost; Mirror's key is the file's now.
  EXPECT_EQ(told->removed, Strings{"Web loses the setting user: the file does not carry it."});
  auto loaded = setup::load(ctx, stored(), *told);
  ASSERT_TRUE(loaded) << loaded.error().display();
  const auto now = stored().destinations;
  ASSERT_EQ(now.size(), 5u);
  // The whole map is compared, so this checks three things at once: the new host is in, user is
  // out, and the two settings of this computer are still there.
  EXPECT_EQ(now[0].settings, (std::map<std::string, std::string>{
                                 {"host", "new.example.test"}, {"path", "/srv"}, {"key_path", key.string()},
                                 {"tool_path.rsync", "/opt/rsync"}}));
  EXPECT_EQ(now[1].settings.at("commands"), "make deploy");
  EXPECT_EQ(now[1].channel, pl::model::Channel::beta);
  // The file holds this path relative to the project, under paths, and the load turns it into a
  // full path below root. The full path therefore differs between computers while the file stays
  // the same.
  EXPECT_EQ(now[2].settings.at("key_path"), (root / "keys/deploy").string());
  // Counts the notes that begin with the given text. Comparing the count with 1 catches a note
  // given twice as well as one that is missing.
  const auto said = [&](const std::string& start) {
    return std::ranges::count_if(loaded->notes, [&](const std::string& n) { return n.starts_with(start); });
  };
  // The 3 in the command is the destination's place counted from zero: Web 0, Deploy 1, Mirror 2,
  // Backup 3, Hook 4. A note with the wrong number would have the person change another
  // destination.
  EXPECT_EQ(said("Backup: the setting SSH key file (key_path) stays on each computer, and this computer has none for "
                 "it (e.g. ~/.ssh/id_ed25519; ssh-agent when empty). Set it: portlark destinations set demo 3 --set "
                 "key_path=<value>"),
            1);
  EXPECT_EQ(said("Hook: the setting Commands (commands) stays on each computer, and this computer has none for it. "
                 "Set it: portlark destinations set demo 4 --set commands=<value>"),
            1);
  // Exactly two in all, so Web, Deploy and Mirror, which have their values, get no such note.
  EXPECT_EQ(std::ranges::count_if(loaded->notes, [](const std::string& n) {
              return n.find("stays on each computer") != std::string::npos;
            }),
            2)
      << pl::json::to_compact(loaded->notes);
  // Taken again: the same, and the file and this computer agree.
  EXPECT_EQ(setup::load_preview(ctx, stored())->changes, Strings{});
  EXPECT_EQ(setup::status(ctx, stored())->differs, Strings{});
  EXPECT_EQ(stored().destinations, now);
}

// Two destinations of one kind and label are two: paired by their order with
// this computer's, never merged into one or dropped, and loading again
// changes nothing.
TEST_F(Project, TwoOfOneNameStayTwo) {
  // These two differ only in their commands, which the file does not carry, so their order is all
  // there is to pair them by.
  product.destinations = {{"command", "Deploy", {{"commands", "first"}}, "", {}},
                          {"command", "Deploy", {{"commands", "second"}}, "", {}}};
  keep();
  // The timeouts 3 and 4 mark which entry of the file went to which destination. The third entry
  // has no partner on this computer.
  file(R"("destinations":[{"kind":"command","label":"Deploy","settings":{"timeout_minutes":"3"}},)"
       R"({"kind":"command","label":"Deploy","settings":{"timeout_minutes":"4"}},)"
       R"({"kind":"command","label":"Deploy"}])");
  auto loaded = setup::load(ctx, stored());
  ASSERT_TRUE(loaded) << loaded.error().display();
  const auto now = stored().destinations;
  ASSERT_EQ(now.size(), 3u);
  EXPECT_EQ(now[0].settings.at("commands"), "first");
  EXPECT_EQ(now[0].settings.at("timeout_minutes"), "3");
  EXPECT_EQ(now[1].settings.at("commands"), "second");
  EXPECT_EQ(now[1].settings.at("timeout_minutes"), "4");
  // The third stays without commands. Copying those of a namesake would make it run something
  // nobody set for it.
  EXPECT_FALSE(now[2].settings.contains("commands"));
  // Three destinations share the label, so the note adds the place, counted from zero: destination
  // 2 is the third.
  EXPECT_EQ(std::ranges::count_if(loaded->notes, [](const std::string& n) {
              return n.starts_with("Deploy (destination 2): the setting Commands (commands) stays on each computer");
            }),
            1);
  EXPECT_EQ(setup::status(ctx, stored())->differs, Strings{});
  // Nothing changes any more, but the missing commands are named on every load until they are set.
  // That is no difference to the file, as the status above shows.
  EXPECT_EQ(load(), R"({"changed":[],"notes":["Deploy (destination 2): the setting Commands (commands) stays on each )"
                    R"(computer, and this computer has none for it. Set it: portlark destinations set demo 2 --set )"
                    R"(commands=<value>"],"withdrawn":0})");

  // One of this computer's own commands the file lacks stays, and is said
  // to stay, where nothing else changes: no question to ask.
  file(R"("destinations":[{"kind":"command","label":"Deploy","settings":{"timeout_minutes":"3"}},)"
       R"({"kind":"command","label":"Deploy","settings":{"timeout_minutes":"4"}}])");
  auto told = setup::load_preview(ctx, stored());
  // Preview and status answer different questions here: the preview lists what a load would
  // change, which is nothing, while status compares the two sides, and the third Deploy is on one
  // of them only.
  EXPECT_EQ(told->changes, Strings{});
  EXPECT_EQ(setup::status(ctx, stored())->differs, Strings{"destinations"});
  loaded = setup::load(ctx, stored(), *told);
  ASSERT_TRUE(loaded);
  // The note that the destination stays comes first and is compared in full; of the second only
  // its presence is checked.
  ASSERT_EQ(loaded->notes.size(), 2u);
  EXPECT_EQ(loaded->notes[0], "Deploy (destination 2) stays: it runs your own commands on this computer, and the file "
                              "does not have it. Save to put it in the file (portlark setup demo --save).");
  EXPECT_EQ(stored().destinations, now);
}

// Two servers of one name, each with its own key file here: the file from
// another computer lists them in another order, or only one of them. Each
// key stays with the server the file says the same of (its host and folder),
// never with the one that happens to stand at its place.
TEST_F(Project, TwoOfOneNameKeepEachItsOwnKey) {
  // Only the paths of the two keys matter; the key files are never created, and the load takes the
  // destinations all the same.
  const DestinationConfig prod{"server", "Your server", {{"host", "prod.example.test"}, {"path", "/p"},
                               {"key_path", (t / "keys/prod").string()}}, "", {}};
  const DestinationConfig staging{"server", "Your server", {{"host", "staging.example.test"}, {"path", "/s"},
                                  {"key_path", (t / "keys/staging").string()}}, "", {}};
  // Neither entry names a key, so a key in the result can only have come from this computer's
  // destination.
  const std::string p = R"({"kind":"server","label":"Your server","settings":{"host":"prod.example.test","path":"/p"}})";
  const std::string s =
      R"({"kind":"server","label":"Your server","settings":{"host":"staging.example.test","path":"/s"}})";
  struct Row {
    std::string destinations;
    std::vector<DestinationConfig> want;
  };
  // In the row with staging alone, pairing by place would join it with prod, which stands first
  // here, and staging's host would end up with prod's key. The wanted lists hold this computer's
  // full destinations, keys included.
  const Row rows[] = {
      {s + "," + p, {staging, prod}},
      {s, {staging}},
      {p, {prod}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.destinations);
    // Each row starts again from both servers, because the load of the row before may have
    // reordered or removed them.
    product.destinations = {prod, staging};
    keep();
    file(R"("destinations":[)" + row.destinations + "]");
    auto loaded = setup::load(ctx, stored());
    ASSERT_TRUE(loaded) << loaded.error().display();
    EXPECT_EQ(json::to_compact(stored().destinations), json::to_compact(row.want));
  }
}

// A load that removes an environment leaves no destination using it, and
// says so before the yes; a destination of the file naming an environment
// the file lacks is said as left out.
TEST_F(Project, NoDestinationIsLeftUsingARemovedEnvironment) {
  // One environment with a variable and one without. The file has neither, and each is used by one
  // destination.
  product.environments = {{"prod", {{"A", "1"}}, {}}, {"old", {}, {}}};
  product.destinations = {{"command", "Hook", {{"commands", "true"}}, "prod", {}},
                          {"command", "Tidy", {{"commands", "true"}}, "old", {}}};
  keep();
  // X names qa, which is neither in the file's own list nor on this computer, so X has to arrive
  // without an environment.
  file(R"("environments":["staging"],"destinations":[{"kind":"github-releases","label":"X","environment":"qa",)"
       R"("settings":{"repo":"o/x"}}])");
  auto told = setup::load_preview(ctx, stored());
  ASSERT_TRUE(told) << told.error().display();
  EXPECT_EQ(told->left_out, Strings{"Left out the environment qa of X: the file's environments do not have it."});
  // Removing prod is told because its variables go with it. The empty old gets no line of its own
  // and shows up only through Tidy, which loses it.
  EXPECT_EQ(told->removed, (Strings{"The environment prod is removed with its variables: the file does not have it.",
                                    "Hook is left without an environment: the file does not have prod.",
                                    "Tidy is left without an environment: the file does not have old."}));
  // What the person was told is what a no keeps: nothing changed yet.
  EXPECT_EQ(stored().destinations[0].environment, "prod");
  auto loaded = setup::load(ctx, stored(), *told);
  ASSERT_TRUE(loaded) << loaded.error().display();
  const auto now = stored();
  // X from the file comes first, and the two command destinations, which the file lacks, stay
  // behind it.
  ASSERT_EQ(now.destinations.size(), 3u);
  EXPECT_EQ(now.destinations[0].label, "X");
  EXPECT_EQ(now.destinations[0].environment, "");
  // The empty name means no environment. Had the old name been left, these two would point at an
  // environment the product no longer has.
  for (size_t i : {1u, 2u}) EXPECT_EQ(now.destinations[i].environment, "") << now.destinations[i].label;
  EXPECT_NE(std::ranges::find(loaded->notes, "Hook no longer uses the environment prod: the project's file does not "
                                             "have it."),
            loaded->notes.end());
  ASSERT_EQ(now.environments.size(), 1u);
  EXPECT_EQ(now.environments[0].name, "staging");
}

// A setting an older Portlark left on a destination is checked as the load
// writes it: against that destination wherever it moves, so it is not asked
// again and the load is taken whole, never refused half way.
TEST_F(Project, ALoadChecksEachDestinationAsItWritesIt) {
  DestinationConfig server{"server", "Your server", {{"host", "h.example.test"}, {"path", "/p"}, {"old_key", "x"}}, "", {}};
  DestinationConfig hook{"command", "Hook", {{"commands", "true"}, {"old_key", "x"}}, "", {}};
  // Both kinds go through the same move: the third destination here is the second in the file, and
  // what stood at that place was of another kind. A check against the old place would judge
  // old_key by the wrong destination.
  for (const auto& moved : {server, hook}) {
    SCOPED_TRACE(moved.kind);
    product.destinations = {github("Site", "o/s"), github("Docs", "o/d"), moved};
    keep();
    const std::string entry = moved.kind == "server"
        ? R"({"kind":"server","label":"Your server","settings":{"host":"h.example.test","path":"/p"}})"
        : R"({"kind":"command","label":"Hook"})";
    // Site and Pages share the repo but not the label, Docs moves from second to third, and the
    // destination under test goes between them.
    file(R"("destinations":[{"kind":"github-releases","label":"Pages","settings":{"repo":"o/s"}},)" + entry +
         R"(,{"kind":"github-releases","label":"Docs","settings":{"repo":"o/d"}}])");
    auto told = setup::load_preview(ctx, stored());
    ASSERT_TRUE(told) << told.error().display();
    auto loaded = setup::load(ctx, stored(), *told);
    ASSERT_TRUE(loaded) << loaded.error().display();
    const auto now = stored().destinations;
    ASSERT_EQ(now.size(), 3u);
    EXPECT_EQ(now[0].label, "Pages");
    EXPECT_EQ(now[1].label, moved.label);
    // The file says nothing of old_key, and it is still there after the load and after the move.
    EXPECT_EQ(now[1].settings.at("old_key"), "x");
    EXPECT_EQ(now[2].label, "Docs");
  }
}

// A load withdraws the waiting requests of a destination it removes or
// changes, each said so, and keeps those of one it only moves.
TEST_F(Project, ALoadKeepsTheRequestsOfADestinationItOnlyMoves) {
  const std::string b = R"({"kind":"github-releases","label":"B","settings":{"repo":"o/b"}})";
  struct Row {
    std::string destinations;
    std::string a_note;  // of A's request, withdrawn
  };
  // In both rows B goes from second to first. A is gone in the first row; in the second it has the
  // repo o/a2 instead of o/a, which counts as changed.
  const Row rows[] = {
      {b, "Withdrawn: A was removed after this was asked. Add the destination again and ask again."},
      {b + R"(,{"kind":"github-releases","label":"A","settings":{"repo":"o/a2"}})",
       "Withdrawn: A was changed after this was asked. Ask again to publish with the new settings."},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.destinations);
    product.destinations = {github("A", "o/a"), github("B", "o/b")};
    keep();
    // Filed before the load with the destinations exactly as kept, so each request can be matched
    // with its own.
    const std::string for_a = waiting(product.destinations[0]);
    const std::string for_b = waiting(product.destinations[1]);
    file(R"("destinations":[)" + row.destinations + "]");
    // One withdrawn, which is A's; B's would make it two if moving counted as changing.
    EXPECT_NE(load().find(R"("withdrawn":1})"), std::string::npos);
    EXPECT_EQ(stored().destinations[0], product.destinations[1]);
    EXPECT_EQ(ctx.approvals.get(for_a)->note, row.a_note);
    EXPECT_EQ(ctx.approvals.get(for_b)->note, std::nullopt);
    EXPECT_TRUE(std::ranges::any_of(ctx.approvals.list(true), [&](const auto& a) { return a.id == for_b; }));
    // Turns down whatever still waits, so the next row starts without requests left over from this
    // one.
    for (const auto& a : ctx.approvals.list(true)) (void)ctx.approvals.reject_with_note(a.id, "tidy");
  }
}

// The preview names a destination replaced only where one takes another's
// place; one that only moves down is no replacement.
TEST_F(Project, APreviewTellsAMoveFromAReplacement) {
  product.destinations = {github("Site", "o/s"), {"npm", "npm", {{"registry", "http://127.0.0.1:4873/"}}, "", {}}};
  keep();
  // Site was first, and the file puts a server there and Pages second. With three entries for two
  // places npm moves from second to third, so nothing clearly took Site's place and the preview
  // calls it removed.
  file(R"("destinations":[{"kind":"server","label":"Your server","settings":{"host":"h","path":"/p"}},)"
       R"({"kind":"github-releases","label":"Pages","settings":{"repo":"o/s"}},)"
       R"({"kind":"npm","label":"npm","settings":{"registry":"http://127.0.0.1:4873/"}}])");
  auto told = setup::load_preview(ctx, stored());
  ASSERT_TRUE(told) << told.error().display();
  EXPECT_EQ(told->removed, Strings{"Site is removed: the file does not have it."});
  // Now the file has two entries as well and npm keeps its place. Pages stands exactly where Site
  // stood, so this one is told as a replacement.
  file(R"("destinations":[{"kind":"github-releases","label":"Pages","settings":{"repo":"o/s"}},)"
       R"({"kind":"npm","label":"npm","settings":{"registry":"http://127.0.0.1:4873/"}}])");
  EXPECT_EQ(setup::load_preview(ctx, stored())->removed, Strings{"Site is replaced by the file's Pages."});
}

TEST_F(Project, ShipStepsFollowTheirDestinations) {
  // A step names its destination by its place in the file's own list, here A as 0 and B as 1.
  // Those places mean nothing on a computer with other destinations, so they have to be
  // translated.
  const std::string dests = R"("destinations":[{"kind":"github-releases","label":"A","settings":{"repo":"o/a"}},)"
                            R"({"kind":"github-releases","label":"B","settings":{"repo":"o/b"}}],)";
  const std::string steps = R"("scenario":{"name":"Go","steps":[{"step":"publish","destination":1},)"
                            R"({"step":"publish","destination":0},{"step":"changelog"}]})";
  // With the destinations in the same call: their final positions.
  product.destinations = {github("Z", "o/z")};
  keep();
  auto applied = apply(dests + steps, {Sec::destinations, Sec::ship_steps}, false);
  EXPECT_EQ(applied.changed, (Strings{"destinations", "Ship steps"}));
  auto saved = ctx.store.doc<pl::release::Scenario>("demo", "scenario");
  EXPECT_EQ(json::to_compact(**saved),
            R"({"name":"Go","steps":[{"step":"publish","destination":2},{"step":"publish","destination":1},{"step":"changelog"}]})");

  // Without them: matched by kind, label and settings, then by kind and
  // settings; a destination this Mac lacks leaves its step out.
  product.destinations = {github("Renamed", "o/b"), github("A", "o/a")};
  keep();
  const std::string three = R"("destinations":[{"kind":"github-releases","label":"A","settings":{"repo":"o/a"}},)"
                            R"({"kind":"github-releases","label":"B","settings":{"repo":"o/b"}},)"
                            R"({"kind":"github-releases","label":"C","settings":{"repo":"o/c"}}],)";
  // Here A stands at 1 and Renamed, with B's repo, at 0. Step 0 finds A by its label and becomes
  // 1; step 1 finds Renamed by its settings and becomes 0. C is not on this computer, and 7 lies
  // beyond the file's three entries, so both steps are left out.
  applied = apply(three + R"("scenario":{"name":"Go","steps":[{"step":"publish","destination":0},)"
                          R"({"step":"publish","destination":1},{"step":"publish","destination":2},)"
                          R"({"step":"publish","destination":7}]})",
                  {Sec::ship_steps}, true);
  // One note for each step left out, so the same text stands twice.
  EXPECT_EQ(applied.notes, Strings(2, "Left out a Ship step that publishes to a destination this computer does not have."));
  saved = ctx.store.doc<pl::release::Scenario>("demo", "scenario");
  EXPECT_EQ(json::to_compact((*saved)->steps),
            R"([{"step":"publish","destination":1},{"step":"publish","destination":0}])");
  // No steps in the file: the stored ones go.
  EXPECT_EQ(apply(R"("environments":[])", {Sec::ship_steps}, true).changed, Strings{"Ship steps"});
  // The star takes the result of the read, and what is then false is the optional inside it: the
  // read worked and found no steps.
  EXPECT_FALSE(*ctx.store.doc<pl::release::Scenario>("demo", "scenario"));
}

TEST_F(Project, SigningWholeAndTheApiKeyKept) {
  pl::flow::signing::SigningSettings mine;
  mine.identity = "Old";
  // The API key points to a file on this computer, which is why a load treats it differently from
  // the identity beside it.
  mine.notary = pl::package::ApiKey{"K", "I", "/keys/k.p8"};
  ASSERT_TRUE(pl::flow::signing::save_signing_settings(ctx.store, "demo", mine));
  // A file without a signing section clears the identity in replace mode but leaves the API key,
  // so the person need not set it up again.
  EXPECT_EQ(apply(R"("environments":[])", {Sec::signing}, true).changed, Strings{"signing"});
  auto now = pl::flow::signing::signing_settings(ctx.store, "demo");
  EXPECT_EQ(now, (pl::flow::signing::SigningSettings{std::nullopt, std::nullopt, std::nullopt, mine.notary}));

  // This file brings its own way to notarize, so the keychain profile takes the place of the kept
  // API key.
  apply(R"("signing":{"identity":"Dev","entitlements":"app.entitlements","notary":{"kind":"keychain_profile","name":"p"}})",
        {Sec::signing}, true);
  now = pl::flow::signing::signing_settings(ctx.store, "demo");
  EXPECT_EQ(now.identity, "Dev");
  // The file holds a path relative to the project and the stored settings the full one. The repeat
  // below changes nothing, so the two forms must compare as equal.
  EXPECT_EQ(now.entitlements, root / "app.entitlements");
  EXPECT_EQ(now.notary, pl::package::NotaryAuth(pl::package::KeychainProfile{"p"}));
  EXPECT_TRUE(apply(R"("signing":{"identity":"Dev","entitlements":"app.entitlements","notary":{"kind":"keychain_profile","name":"p"}})",
                    {Sec::signing}, true).changed.empty());
}

TEST(SetupKeyHosts, OnlyUnusualHostsAreNamed) {
  // This address is shared by the whole test program, not held by an object. It has to be put back
  // at the end, or later tests would take the example registry for the public one.
  pl::publish::hosts::set_npm_public_for_tests("https://registry.npm.example/");
  struct Case {
    std::string kind, setting, value;
    std::string note;  // empty: none
  };
  // A note names the host with its port if there is one, without the user, path, query or
  // fragment: pypi.example.test:8443 of the third PyPI-style address. Usual hosts, a blank value
  // and a Docker image without a registry give none, and a GitHub repo is not read as a host even
  // when it looks like one.
  const Case cases[] = {
      {"npm", "registry", "https://u@registry.example.test/x", "sends your npm token to registry.example.test"},
      {"npm", "registry", "https://registry.npm.example/", ""},
      {"npm", "registry", "  ", ""},
      {"pypi", "repository_url", "https://upload.pypi.org/legacy/", ""},
      {"pypi", "repository_url", "https://pypi.example.test:8443/simple?x#y", "sends your PyPI token to pypi.example.test:8443"},
      {"gitlab-releases", "host", "gitlab.com", ""},
      {"gitlab-releases", "host", "git.example.test", "sends your GitLab token to git.example.test"},
      {"bucket", "endpoint", "https://s3.example.test", "signs its requests to s3.example.test with your bucket access key"},
      {"server", "host", "deploy@box.example.test", "signs in to box.example.test with your SSH key"},
      {"docker", "image", "ghcr.io/o/app", ""},
      {"docker", "image", "o/app", ""},
      {"docker", "image", "registry.example.test:5000/o/app", "sends your registry token to registry.example.test:5000"},
      {"github-releases", "repo", "evil.example.test/x", ""},
  };
  for (const auto& c : cases) {
    const setup::SetupDestination d{c.kind, "L", {}, "", {{c.setting, c.value}}, {}};
    const Strings want =
        c.note.empty() ? Strings{}
                       : Strings{"L: the file " + c.note + ". Check it is the host you mean before you publish."};
    EXPECT_EQ(setup::key_host_notes({d}), want) << c.kind << " " << c.value;
  }
  pl::publish::hosts::set_npm_public_for_tests(std::nullopt);
  // With the override gone, the same address is no longer the public registry and does get a note.
  EXPECT_EQ(setup::key_host_notes({{"npm", "L", {}, "", {{"registry", "https://registry.npm.example/"}}, {}}}).size(), 1u);
}

TEST_F(Project, WhatThisMacLacks) {
  product.destinations = {github("GitHub", "o/r")};
  keep();
  setup::ProjectSetup file;
  // An empty file asks for no key, so there is nothing to name.
  EXPECT_EQ(setup::this_mac_notes_sync(ctx, stored(), file), Strings{});
  file.update_keys.sparkle = kKey;
  file.update_keys.tauri = kKey;
  // The product here is a plain macOS one without a Tauri stack, and Tauri is still named: the
  // notes follow the keys in the file. Tauri comes first, and each note gives its own way to
  // import.
  EXPECT_EQ(setup::this_mac_notes_sync(ctx, stored(), file),
            (Strings{"The project's Tauri updates are signed with a key this computer does not hold. Import it before you "
                     "release (Releases, Import key).",
                     "The project's Sparkle updates are signed with a key this computer does not hold. Import it before you "
                     "release (portlark update-key --import <file>)."}));
  ASSERT_TRUE(ctx.secrets.set(pl::sparkle::sparkle_account("demo"), kSeed));
  // The stored seed settles Sparkle only; the Tauri key is still missing, so one note remains.
  EXPECT_EQ(setup::this_mac_notes_sync(ctx, stored(), file).size(), 1u);
}

TEST_F(Project, MergeTakesEmptySectionsAndNamesConflicts) {
  const std::string two = R"("saved":"2025-01-02T10:00:00Z","saved_by":"Portlark 0.1.0","destinations":[)"
                          R"({"kind":"github-releases","label":"A","settings":{"repo":"o/a"}},)"
                          R"({"kind":"github-releases","label":"B","settings":{"repo":"o/b"}}])";
  // Runs the merge and keeps only whether something was taken and the notes. Each call acts on the
  // store, so the order of the checks below matters.
  auto merged = [&](bool is_new) {
    auto m = setup::merge_on_add(ctx, stored(), is_new);
    return std::pair{m.took, m.notes};
  };
  EXPECT_EQ(merged(true), (std::pair{false, Strings{}}));  // no file
  file(two);
  // The product has no destinations yet, so both are taken. The note shortens the saved time to
  // its day.
  EXPECT_EQ(merged(true), (std::pair{true, Strings{"Setup taken from .toviklabs/portlark.json (saved 2025-01-02 by "
                                                   "Portlark 0.1.0): 2 destinations."}}));
  EXPECT_EQ(stored().destinations.size(), 2u);
  // The file was taken just before, so the same call finds both sides equal and reports that
  // nothing was taken.
  EXPECT_EQ(merged(true), (std::pair{false, Strings{"Setup matches .toviklabs/portlark.json."}}));

  product.destinations = {github("Mine", "o/m")};
  keep();
  // This computer has a destination of its own now, so the section is no longer empty. The merge
  // does not mix the two lists; it names the section and leaves the choice to the person.
  EXPECT_EQ(merged(true),
            (std::pair{false, Strings{"The project's setup differs from this computer's in destinations. Nothing was changed. "
                                      "Keep this computer's: Save setup to project (portlark setup demo --save). Take the "
                                      "project's: Use project setup (portlark setup demo --load)."}}));

  // A short date, relinking's wording, and a conflict on the update keys.
  product.destinations.clear();
  keep();
  // Gives this computer a key of its own, which differs from the AAAA in the file and so makes the
  // update keys a conflict.
  ASSERT_TRUE(ctx.secrets.set(pl::sparkle::sparkle_account("demo"), kSeed));
  file(R"("saved":"2025-01","saved_by":"X","environments":["prod"],"update_keys":{"sparkle":"AAAA"})");
  // The saved date has no day, so the note leaves out the part in brackets. Only the first note is
  // compared here; the conflict on the keys is checked with the full list below.
  EXPECT_EQ(merged(true).second.front(), "Setup taken from .toviklabs/portlark.json: environments.");
  // Emptied again so that the second merge has something to fill. Passing false for a product that
  // is not new turns "Setup taken from" into "Filled from".
  product.environments.clear();
  keep();
  EXPECT_EQ(merged(false).second,
            (Strings{"Filled from .toviklabs/portlark.json: environments.",
                     "The project's setup differs from this computer's in update keys. Nothing was changed. Keep this computer's: "
                     "Save setup to project (portlark setup demo --save). Take the project's: Use project setup "
                     "(portlark setup demo --load)."}));

  // Files that cannot be used: the message alone.
  file(R"("schema":2)");
  testkit::write_file(setup::file_path(root), R"({"schema":2})");
  EXPECT_EQ(merged(true).second,
            Strings{setup::file_path(root).string() + " was made by a newer Portlark (schema 2). Update Portlark to use it."});
  testkit::write_file(setup::file_path(root), "{");
  // Only the end is compared, since what stands before it describes why the text could not be
  // read.
  EXPECT_TRUE(merged(true).second.at(0).ends_with(". Nothing was taken from it."));
  product.source.value = pl::model::Source::Artifact{};
  keep();
  // The broken file is still there and is not mentioned: a ready-made build takes no setup from a
  // project, so the merge stays silent.
  EXPECT_EQ(merged(true), (std::pair{false, Strings{}}));
}

TEST_F(Project, MergeKeepsSwitchedTargetsAsConflict) {
  // A Cargo project detects a command-line target; this Mac switched it off.
  testkit::write_file(root / "Cargo.toml", "[package]\nname = \"tool\"\nversion = \"0.1.0\"\n");
  auto detected = pl::detect::detect(root).targets;
  ASSERT_FALSE(detected.empty());
  product.targets = detected;
  // The targets equal the detected ones except for this one switch. That is enough to count as a
  // choice made here, so the section is not treated as empty even for a new product.
  product.targets[0].enabled = !detected[0].enabled;
  keep();
  // The file says what detection says, so the only thing that differs from it is the switch made
  // on this computer.
  file(R"("targets":[{"id":")" + detected[0].id + R"(","enabled":)" + (detected[0].enabled ? "true" : "false") + "}]");
  auto m = setup::merge_on_add(ctx, stored(), true);
  EXPECT_FALSE(m.took);
  EXPECT_TRUE(m.notes.back().starts_with(
      fmt::format("The project's setup differs from {}'s in build targets. Noth", pl::model::this_computer())))
      << m.notes.back();
  EXPECT_EQ(stored().targets[0].enabled, !detected[0].enabled);
}

TEST_F(Project, RelinkNotesAndTheUpdateKeyGuard) {
  // The file names a key this computer does not hold yet; storing kSeed further down is what
  // changes the answers.
  file(R"("scenario":{"name":"Ship","steps":[]},"update_keys":{"sparkle":")" + kKey + R"("})");
  EXPECT_EQ(setup::apply_on_relink(ctx, stored()),
            (Strings{"Filled from .toviklabs/portlark.json: Ship steps.",
                     "The project's Sparkle updates are signed with a key this computer does not hold. Import it before you "
                     "release (portlark update-key --import <file>)."}));
  const std::string refusal =
      "This project's updates are checked against the key in .toviklabs/portlark.json. A new key would make installed "
      "copies reject updates. Import the key from the other Mac: portlark update-key demo --import <file> (Sparkle), "
      "or Releases, Import key (Tauri).";
  auto p = stored();
  // With no kind asked for, the kind comes from the product: its macOS target means Sparkle, and
  // the file has a Sparkle key that is not here.
  EXPECT_EQ(setup::guard_new_update_key(ctx.secrets, p, std::nullopt).error().display(), refusal);
  // The file has no Tauri key, so a new one would contradict nothing and the guard lets it
  // through.
  EXPECT_TRUE(setup::guard_new_update_key(ctx.secrets, p, "tauri"));
  // Asking for the update key is held back by the same guard, so no fresh key comes into being by
  // that way either.
  EXPECT_EQ(pl::flow::feeds::update_key(ctx, p).error().display(), refusal);
  EXPECT_EQ(setup::update_key_missing_detail(ctx, p), "Updates are signed with a key that is not on this computer.");
  EXPECT_FALSE(pl::flow::feeds::has_update_key(ctx.secrets, p));
  // From here the computer holds the key the file names, and each answer above turns round: the
  // guard passes, nothing is missing, and update_key returns kKey.
  ASSERT_TRUE(ctx.secrets.set(pl::sparkle::sparkle_account("demo"), kSeed));
  EXPECT_TRUE(setup::guard_new_update_key(ctx.secrets, p, std::nullopt));
  EXPECT_EQ(setup::update_key_missing_detail(ctx, p), std::nullopt);
  EXPECT_EQ(pl::flow::feeds::update_key(ctx, p), kKey);
  EXPECT_TRUE(pl::flow::feeds::has_update_key(ctx.secrets, p));
  EXPECT_EQ(pl::flow::feeds::update_key(ctx, p, "gpg").error().display(),
            "gpg is not an update key kind: use tauri or sparkle");
  // Changes only the local copy, which is what the calls below are given. The key is deleted as
  // well, so their answers come from the source being a ready-made file and not from a key that is
  // still held.
  p.source.value = pl::model::Source::Artifact{};
  ASSERT_TRUE(ctx.secrets.delete_(pl::sparkle::sparkle_account("demo")));
  EXPECT_TRUE(setup::guard_new_update_key(ctx.secrets, p, std::nullopt));
  EXPECT_EQ(setup::update_key_missing_detail(ctx, p), std::nullopt);
}

TEST(UpdateKeys, KindOfEachProduct) {
  struct Case {
    std::string name;
    std::vector<pl::model::Platform> platforms;
    std::optional<pl::model::Stack::Kind> stack;
    std::optional<std::string> requested;
    std::string kind;  // or the error
  };
  using P = pl::model::Platform;
  // The stack outweighs the target: a Tauri app on macOS gets tauri, and an Electron app gets no
  // key unless one is asked for. Asking for sparkle does not help a Windows tool. The gpg row
  // passes here because unknown kinds are refused by update_key, not by key_kind. Two Windows
  // targets are named once in the message.
  const Case cases[] = {
      {"Mac", {P::mac_o_s}, std::nullopt, std::nullopt, "sparkle"},
      {"Tool", {P::windows, P::windows, P::linux, P::cli}, std::nullopt, std::nullopt,
       "Tool has no updater, so it needs no update key (Windows, Linux, Command line, not a Mac app). Only a Mac app "
       "(Sparkle) or a Tauri app has one."},
      {"Tool", {P::windows}, std::nullopt, "sparkle",
       "Tool has no updater, so it needs no update key (Windows, not a Mac app). Only a Mac app (Sparkle) or a Tauri "
       "app has one."},
      {"Tau", {P::mac_o_s}, pl::model::Stack::tauri, std::nullopt, "tauri"},
      {"El", {P::mac_o_s}, pl::model::Stack::electron, std::nullopt,
       "An Electron app's updates need no key: electron-updater checks the file hashes in latest-mac.yml."},
      {"El", {P::mac_o_s}, pl::model::Stack::electron, "tauri", "tauri"},
      {"Mac", {P::mac_o_s}, std::nullopt, "gpg", "gpg"},
  };
  for (const auto& c : cases) {
    pl::model::Product p;
    p.id = "x";
    p.name = c.name;
    for (auto platform : c.platforms) p.targets.push_back(target("t", platform, true));
    if (c.stack) p.stacks = {pl::model::Stack(*c.stack)};
    auto k = pl::flow::feeds::key_kind(p, c.requested);
    EXPECT_EQ(k ? *k : k.error().display(), c.kind) << c.name;
  }
}

// One project, two computers (two homes and libraries), its setup file
// edited by hand between them, three rounds: each computer keeps its own key
// file and commands, the file keeps what neither reads, two destinations of
// one name stay two, and readiness and the publish agree on each computer.
TEST(SetupRoundTrip, TwoHomesAndHandEditsThreeTimesLoseNothing) {
  testkit::TempDir t;
  const fs::path root = t / "proj";
  testkit::write_file(root / "dist/app.zip", "zip");
  // One computer: its own key file, commands and store. The project folder is not in here, because
  // both computers share the one folder and its setup file.
  struct Home {
    std::string name;
    fs::path key;
    std::string commands;
    pl::Context ctx;
  };
  std::vector<Home> homes;
  for (const std::string name : {"a", "b"}) {
    const fs::path key = t / name / ".ssh/id_ed25519";
    testkit::write_file(key, "key");
    homes.push_back({name, key, "sh " + name + ".sh", std::move(*pl::Context::open_for_tests(t / name / "store"))});
    pl::model::Product p;
    p.id = "demo";
    p.name = "Demo";
    p.root = root;
    p.version = "1.0.0";
    p.added = "2026-01-01T00:00:00Z";
    // Both start with the same host and path but each with its own key and commands. Any of the
    // other's values turning up later would show as a mix-up.
    p.destinations = {{"server", "Web", {{"host", "127.0.0.1"}, {"path", "/srv"}, {"key_path", key.string()}}, "", {}},
                      {"command", "Deploy", {{"commands", "sh " + name + ".sh"}}, "", {}}};
    ASSERT_TRUE(homes.back().ctx.store.save_product(p));
  }
  const fs::path file = setup::file_path(root);
  // Stands in for a person editing the file. Parsing in order keeps the members where they were,
  // so only what the change touches differs.
  const auto edit = [&](const std::function<void(json::Object&)>& change) {
    auto text = json::parse_in_order(testkit::read_file(file)).value();
    change(*text.as_object());
    testkit::write_file(file, json::to_pretty(text) + "\n");
  };
  // Joins the labels in the order of the file, so a lost, doubled or moved destination shows in
  // one comparison.
  const auto labels = [&] {
    std::string out;
    const auto text = json::parse_value(testkit::read_file(file)).value();
    for (const auto& d : *text.find("destinations")->as_array()) out += *d.find("label")->as_string() + ";";
    return out;
  };
  for (int round = 1; round <= 3; ++round) {
    // Each round goes both ways, first a to b and then b to a, which makes six handovers through
    // the same file.
    for (size_t from = 0; from < 2; ++from) {
      Home& saver = homes[from];
      Home& taker = homes[1 - from];
      SCOPED_TRACE(fmt::format("round {}, {} to {}", round, saver.name, taker.name));
      auto saved = setup::save(saver.ctx, *saver.ctx.store.product("demo"));
      ASSERT_TRUE(saved) << saved.error().display();
      // By hand: a destination and a key of a newer Portlark the first time,
      // another own command named like the first the second time, and the
      // server's folder every time.
      edit([&](json::Object& top) {
        auto& list = *top.find("destinations")->as_array();
        list[0].as_object()->find("settings")->as_object()->set("path", json::Value(fmt::format("/srv/{}", round)));
        // Goes in after Web and the first Deploy, before the Old FTP entry that has been in the
        // file since round one.
        if (round == 2 && from == 0)
          list.insert(list.begin() + 2, *json::parse_value(R"({"kind":"command","label":"Deploy"})"));
        if (round == 1 && from == 0) {
          list.push_back(*json::parse_value(R"({"kind":"ftp-next","label":"Old FTP","settings":{"host":"x"}})"));
          json::set_in_place(top, "mirrors", json::Value("eu"));  // last: it moves the members
        }
      });
      auto told = setup::load_preview(taker.ctx, *taker.ctx.store.product("demo"));
      ASSERT_TRUE(told) << told.error().display();
      // The edits add entries and change the folder but drop nothing, so the preview must not
      // announce a loss.
      EXPECT_EQ(told->removed, Strings{});
      auto loaded = setup::load(taker.ctx, *taker.ctx.store.product("demo"), *told);
      ASSERT_TRUE(loaded) << loaded.error().display();
      // A second Deploy the file brings has no commands here: set as the note says.
      auto product = *taker.ctx.store.product("demo");
      // This happens in round two, once on each computer: a adds the entry to the file only after
      // its own save, so neither has the second Deploy when it takes the file. The note must name
      // place 2, and following it sets the commands.
      for (size_t i = 0; i < product.destinations.size(); ++i)
        if (product.destinations[i].kind == "command" && !product.destinations[i].settings.contains("commands")) {
          const std::string how = fmt::format("portlark destinations set demo {} --set commands=<value>", i);
          EXPECT_NE(std::ranges::find_if(loaded->notes, [&](const std::string& n) { return n.ends_with(how); }),
                    loaded->notes.end());
          ASSERT_TRUE(pl::flow::destinations::change_destination_noted(taker.ctx, "demo", i,
                                                                       {{"commands", taker.commands + " again"}}, false));
        }
      // Read again, because the change above was written to the store and the copy does not have
      // it.
      product = *taker.ctx.store.product("demo");
      EXPECT_EQ(product.destinations[0].settings.at("key_path"), taker.key.string());
      EXPECT_EQ(product.destinations[0].settings.at("path"), fmt::format("/srv/{}", round));
      // The second Deploy was given the same text with " again" behind it, so commands that
      // changed places between the two would be noticed here.
      EXPECT_EQ(product.destinations[1].settings.at("commands"), taker.commands);
      // Nothing of the file is lost by a save on either computer.
      const std::string want = round == 1 ? "Web;Deploy;Old FTP;" : "Web;Deploy;Deploy;Old FTP;";
      // The taker now writes the file. The ftp-next destination and the mirrors member have to
      // come through this save as well, as the two checks after it show.
      ASSERT_TRUE(setup::save(taker.ctx, product));
      EXPECT_EQ(labels(), want);
      EXPECT_EQ(json::to_compact(*json::parse_value(testkit::read_file(file))->find("mirrors")), R"("eu")");
      EXPECT_EQ(setup::status(taker.ctx, product)->differs, Strings{});

      // Readiness of the destinations and the publish to Web give one verdict.
      auto ready = pl::flow::readiness::readiness(taker.ctx, "demo");
      ASSERT_TRUE(ready) << ready.error().display();
      auto line = std::ranges::find(*ready, std::string("destinations"), &pl::flow::readiness::ReadinessItem::id);
      ASSERT_NE(line, ready->end());
      pl::flow::publish::FileAsk ask;
      // Place 0 is Web, the server whose key and folder were just checked.
      ask.to = size_t{0};
      ask.version = "1.0.0";
      ask.files = std::vector<pl::model::Artifact>{{root / "dist/app.zip", "zip", pl::model::Platform::web, 3, {}}};
      auto filed = pl::flow::publish::file(taker.ctx, product, ask);
      // Both have to agree: a destination shown as ready whose publish is then refused would
      // mislead the person, so the two are checked side by side in each handover.
      EXPECT_EQ(line->state, pl::flow::readiness::ReadyState::ready) << line->detail;
      EXPECT_TRUE(filed) << filed.error().display();
    }
  }
}

TEST(SetupTake, ThroughTheStore) {
  testkit::TempDir t;
  pl::publish::hosts::set_npm_public_for_tests("https://registry.npm.example/");
  const fs::path root = t / "proj";
  fs::create_directories(root);
  // Kept in its result and not unpacked at once, so the assertion can stop the test if the store
  // does not open.
  auto ctx = pl::Context::open_for_tests(t / "store");
  ASSERT_TRUE(ctx);
  {
    pl::model::Product p;
    p.id = "demo";
    p.name = "Demo";
    p.root = root;
    p.added = "2026-01-01T00:00:00Z";
    p.targets = {target("macos-app", pl::model::Platform::mac_o_s, true)};
    ASSERT_TRUE(ctx->store.save_product(p));
    // The same object serves for the second product, so tool keeps demo's root and date and
    // differs in id, name and targets.
    p.id = "tool";
    p.name = "Tool";
    p.targets = {target("w", pl::model::Platform::windows, true), target("w2", pl::model::Platform::windows, true),
                 target("l", pl::model::Platform::linux, true)};
    ASSERT_TRUE(ctx->store.save_product(p));
  }
  // Reads the product anew at each use, so a later call sees what an earlier merge or load stored.
  auto demo = [&] { return *ctx->store.product("demo"); };
  auto loaded = setup::load(*ctx, demo());
  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.error().display(), "This project has no setup file (.toviklabs/portlark.json). Save one first.");
  auto hosts = pl::json::from_text<std::vector<setup::SetupDestination>>(
      R"([{"kind":"npm","label":"npm","settings":{"registry":"https://u@registry.example.test/x"}},)"
      R"({"kind":"npm","label":"npm2","settings":{"registry":"https://registry.npm.example/"}},)"
      R"({"kind":"docker","label":"img","settings":{"image":"ghcr.io/o/app"}}])");
  ASSERT_TRUE(hosts);
  EXPECT_EQ(pl::json::to_compact(setup::key_host_notes(*hosts)),
            "[\"npm: the file sends your npm token to registry.example.test. Check it is the host you mean before you "
            "publish.\"]");
  auto kind = pl::flow::feeds::key_kind(*ctx->store.product("tool"));
  ASSERT_FALSE(kind);
  EXPECT_EQ(kind.error().display(), "Tool has no updater, so it needs no update key (Windows, Linux, not a Mac app). Only "
                                    "a Mac app (Sparkle) or a Tauri app has one.");

  testkit::write_file(root / ".toviklabs/portlark.json",
                      R"({"schema":1,"environments":["prod"],"update_keys":{"sparkle":")" + kKey + R"("}})");
  auto guarded = setup::guard_new_update_key(ctx->secrets, demo(), "sparkle");
  ASSERT_FALSE(guarded);
  EXPECT_TRUE(guarded.error().display().starts_with(
      "This project's updates are checked against the key in .toviklabs/portlark.json."));
  EXPECT_EQ(setup::update_key_missing_detail(*ctx, demo()),
            "Updates are signed with a key that is not on this computer.");
  auto read = setup::read_noted(root);
  // Two things are checked: the outer value says the read worked, the inner one that there was a
  // file to read.
  ASSERT_TRUE(read && *read);
  // The first 31 characters reach exactly to the end of the word updates, so the rest of the
  // sentence is left to the test that compares it in full.
  EXPECT_EQ(pl::json::to_compact(setup::this_mac_notes_sync(*ctx, demo(), (*read)->setup)).substr(0, 31),
            "[\"The project's Sparkle updates");
  auto merged = setup::merge_on_add(*ctx, demo(), true);
  EXPECT_TRUE(merged.took);
  // The merge tells only what it took; the missing Sparkle key is not among its notes here.
  EXPECT_EQ(pl::json::to_compact(merged.notes), R"(["Setup taken from .toviklabs/portlark.json: environments."])");
  // Everything the file offers is already here, so relinking gives this one note.
  EXPECT_EQ(pl::json::to_compact(setup::apply_on_relink(*ctx, demo())), R"(["Setup matches .toviklabs/portlark.json."])");
  loaded = setup::load(*ctx, demo());
  ASSERT_TRUE(loaded) << loaded.error().display();
  // Nothing changes, and the load still names the missing key, as it does with missing commands:
  // it concerns this computer and not a difference to the file.
  EXPECT_TRUE(pl::json::to_compact(*loaded).starts_with(R"({"changed":[],"notes":["The project's Sparkle)"));

  ASSERT_TRUE(ctx->secrets.set(pl::sparkle::sparkle_account("demo"), kSeed));
  EXPECT_TRUE(setup::guard_new_update_key(ctx->secrets, demo(), "sparkle"));
  EXPECT_TRUE(pl::flow::feeds::has_update_key(ctx->secrets, demo()));
  EXPECT_EQ(pl::flow::feeds::update_key(*ctx, demo()), kKey);
  // Puts the public npm address back for the tests that run after this one.
  pl::publish::hosts::set_npm_public_for_tests(std::nullopt);
}

}  // namespace
