/*
 * Pins the scenario a product gets by default, the JSON form of its steps, and what loading
 * returns before and after a save. default_scenario turns targets, destinations and hints into an
 * ordered list: builds, signing and packaging, the changelog, feeds, publishing, then address
 * checks. Most expectations are compact JSON, so the order of steps and fields counts as much as
 * their content. load_scenario returns that default until save_scenario has stored a document, and
 * from then on the stored one.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pl/json/json.hpp"
#include "pl/release/scenario.hpp"
#include "pl/store/store.hpp"
#include "testkit/testkit.hpp"

namespace {

namespace json = pl::json;
namespace sc = pl::release::scenario;
using pl::model::DestinationConfig;
using pl::model::Platform;
using pl::model::Product;
using pl::model::Stack;
using pl::model::Target;
using Step = sc::ScenarioStep;

// The name repeats the id, and the defaults describe an enabled Xcode target, so a case spells out
// only what matters to it.
Target target(std::string id, Platform platform, Stack stack = Stack::xcode, bool enabled = true) {
  Target t;
  t.id = std::move(id);
  t.name = t.id;
  t.platform = platform;
  t.stack = stack;
  t.enabled = enabled;
  return t;
}

DestinationConfig dest(std::string kind, std::map<std::string, std::string> settings = {}) {
  DestinationConfig d;
  d.kind = std::move(kind);
  d.label = d.kind;
  d.settings = std::move(settings);
  return d;
}

// The id is also the key under which the store tests save and load, and the name is what "Ship
// Demo" is made from.
Product product(std::vector<Target> targets, std::vector<DestinationConfig> dests = {}) {
  Product p;
  p.id = "demo";
  p.name = "Demo";
  p.root = "/tmp/demo";
  p.added = "2024-01-01T00:00:00Z";
  p.targets = std::move(targets);
  p.destinations = std::move(dests);
  return p;
}

// The answers the destinations' kinds give the caller (pl-publish's own
// tests hold the kinds to them).
sc::ScenarioHints with_kinds(sc::ScenarioHints hints) {
  // A bucket serves a feed only when its public_url holds something other than spaces. The two
  // bucket cases in the Rules test depend on this.
  hints.serves_feed = [](const DestinationConfig& d) {
    if (d.kind == "server" || d.kind == "github-releases") return true;
    auto url = d.settings.find("public_url");
    return d.kind == "bucket" && url != d.settings.end() && url->second.find_first_not_of(' ') != std::string::npos;
  };
  hints.publishes_last = [](const DestinationConfig& d) { return d.kind == "announce"; };
  return hints;
}

// The hints are taken by value, so adding the callbacks leaves the case's own hints as they were.
// The cases themselves set nothing but flags.
std::string steps_json(const Product& p, sc::ScenarioHints hints = {}) {
  return json::to_compact(sc::default_scenario(p, with_kinds(hints)).steps);
}

TEST(ScenarioDefault, Rules) {
  struct Case {
    const char* what;
    // A disabled target counts as absent: that case expects the same list as a product with no
    // targets at all, just the changelog.
    Product product;
    // notarize adds a step right after the dmg package, and ci_workflow adds ci_files before the
    // changelog. updater_key allows the Tauri feed: without it the "feeds by stack" case gets only
    // the Electron one, although github-releases serves feeds.
    sc::ScenarioHints hints;
    // A feed step needs a destination that serves feeds, and it comes before the publishing steps.
    // The plain Xcode Mac gets a sparkle feed once its bucket has an address, and none while the
    // address is blank.
    const char* steps;
  };
  // The sign step appears in the cases with a macOS target; the iPad target without a Mac gets its
  // ipa but no signing. Formats are listed once, so two Macs share a single sign and a single dmg
  // step. Windows and web targets are built and add no package.
  const Case cases[] = {
      {"nothing", product({}), {}, R"([{"step":"changelog"}])"},
      {"one mac", product({target("mac", Platform::mac_o_s)}), {},
       R"([{"step":"build","target":"mac"},{"step":"sign"},{"step":"package","format":"dmg"},{"step":"changelog"}])"},
      {"two macs notarized",
       product({target("a", Platform::mac_o_s), target("b", Platform::mac_o_s)}),
       {.notarize = true},
       R"([{"step":"build","target":"a"},{"step":"build","target":"b"},{"step":"sign"},)"
       R"({"step":"package","format":"dmg"},{"step":"notarize"},{"step":"changelog"}])"},
      {"disabled target", product({target("off", Platform::mac_o_s, Stack::xcode, false)}), {},
       R"([{"step":"changelog"}])"},
      {"package formats",
       product({target("w", Platform::windows), target("l", Platform::linux), target("p", Platform::i_pad_o_s),
                target("x", Platform::browser_extension), target("c", Platform::cli), target("web", Platform::web)}),
       {.ci_workflow = true},
       R"([{"step":"build","target":"w"},{"step":"build","target":"l"},{"step":"build","target":"p"},)"
       R"({"step":"build","target":"x"},{"step":"build","target":"c"},{"step":"build","target":"web"},)"
       // A command-line program's tarball: what Linux users expect.
       R"({"step":"package","format":"ipa"},{"step":"package","format":"crx-zip"},{"step":"package","format":"tar.gz"},)"
       R"({"step":"ci_files"},{"step":"changelog"}])"},
      {"feeds by stack",
       product({target("t", Platform::mac_o_s, Stack::tauri), target("e", Platform::mac_o_s, Stack::electron),
                target("i", Platform::i_o_s, Stack::electron)},
               {dest("github-releases")}),
       {},
       R"([{"step":"build","target":"t"},{"step":"build","target":"e"},{"step":"build","target":"i"},)"
       R"({"step":"sign"},{"step":"package","format":"dmg"},{"step":"package","format":"ipa"},)"
       R"({"step":"changelog"},{"step":"feed","kind":"electron"},{"step":"publish","destination":0}])"},
      {"tauri feed with key", product({target("t", Platform::mac_o_s, Stack::tauri)}, {dest("server")}),
       {.updater_key = true},
       R"([{"step":"build","target":"t"},{"step":"sign"},{"step":"package","format":"dmg"},{"step":"changelog"},)"
       R"({"step":"feed","kind":"tauri"},{"step":"publish","destination":0}])"},
      {"blank bucket serves no feed",
       product({target("m", Platform::mac_o_s)}, {dest("bucket", {{"public_url", "  "}})}), {},
       R"([{"step":"build","target":"m"},{"step":"sign"},{"step":"package","format":"dmg"},{"step":"changelog"},)"
       R"({"step":"publish","destination":0}])"},
      {"bucket with address serves a sparkle feed",
       product({target("m", Platform::mac_o_s)}, {dest("bucket", {{"public_url", "https://b.example"}})}), {},
       R"([{"step":"build","target":"m"},{"step":"sign"},{"step":"package","format":"dmg"},{"step":"changelog"},)"
       R"({"step":"feed","kind":"sparkle"},{"step":"publish","destination":0}])"},
      {"announcements last, checks once",
       product({}, {dest("announce"), dest("npm", {{"url", "https://a.example"}}),
                    dest("announce", {{"url", "host.example"}, {"site_url", "https://s.example"}}),
                    dest("github-releases", {{"site_url", "http://a.example"}}),
                    dest("server", {{"url", "https://a.example"}})}),
       {},
       R"([{"step":"changelog"},{"step":"publish","destination":1},{"step":"publish","destination":3},)"
       R"({"step":"publish","destination":4},{"step":"publish","destination":0},{"step":"publish","destination":2},)"
       R"({"step":"check","url":"https://a.example"},{"step":"check","url":"http://a.example"}])"},
  };
  for (const auto& c : cases) EXPECT_EQ(steps_json(c.product, c.hints), c.steps) << c.what;
  EXPECT_EQ(sc::default_scenario(product({}), {}).name, "Ship Demo");
}

TEST(ScenarioStep, ReadsTagAnywhereAndWritesItFirst) {
  // The tag may follow the fields it governs, `name` may follow `steps`, and the keys `extra` and
  // `x`, which no step knows, are ignored.
  auto s = json::from_text<sc::Scenario>(
      R"({"steps":[{"target":"mac","step":"build"},{"step":"sign","extra":1},{"destination":2,"x":"y","step":"publish"}],"name":"N"})");
  ASSERT_TRUE(s) << s.error().display();
  EXPECT_EQ(s->steps, (std::vector<Step>{Step::Build{"mac"}, Step::Sign{}, Step::Publish{2}}));
  // Writing uses a fixed order whatever the input had, and the ignored keys are gone.
  EXPECT_EQ(json::to_compact(*s),
            R"({"name":"N","steps":[{"step":"build","target":"mac"},{"step":"sign"},{"step":"publish","destination":2}]})");
  // The value built directly must equal the one parsed back from the text, so the two ways of
  // writing cannot drift apart.
  EXPECT_EQ(json::to_value(*s), *json::parse_value(json::to_compact(*s)));
}

TEST(ScenarioStep, BadInput) {
  struct Case {
    const char* text;
    // Only the start is compared, because a position follows each message. That position is looked
    // for separately, without fixing its column.
    const char* starts;
  };
  // A number in quotes is not converted: "0" is refused as a destination. An unknown step lists
  // the accepted ones in a fixed order.
  const Case cases[] = {
      {R"({"steps":[]})", "missing field `name`"},
      {R"({"name":"N"})", "missing field `steps`"},
      {R"({"name":"N","steps":[{"target":"x"}]})", "missing field `step`"},
      {R"({"name":"N","steps":[{"step":"build"}]})", "missing field `target`"},
      {R"({"name":"N","steps":[{"step":"publish","destination":"0"}]})", "invalid type: string \"0\""},
      {R"({"name":"N","steps":[{"step":"deploy"}]})",
       "unknown variant `deploy`, expected one of `build`, `package`, `sign`, `notarize`, `ci_files`, `changelog`, "
       "`feed`, `publish`, `check`"},
  };
  for (const auto& c : cases) {
    auto s = json::from_text<sc::Scenario>(c.text);
    ASSERT_FALSE(s) << c.text;
    EXPECT_TRUE(s.error().display().starts_with(c.starts)) << s.error().display();
    EXPECT_NE(s.error().display().find(" at line 1 column "), std::string::npos) << s.error().display();
  }
}

TEST(ScenarioStep, Equality) {
  EXPECT_EQ(Step(Step::Publish{1}), Step(Step::Publish{1}));
  EXPECT_NE(Step(Step::Publish{1}), Step(Step::Publish{2}));
  EXPECT_NE(Step(Step::Feed{"sparkle"}), Step(Step::Feed{"tauri"}));
  EXPECT_EQ(Step(Step::Sign{}), Step(Step::Sign{}));
  EXPECT_NE(Step(Step::Sign{}), Step(Step::Notarize{}));
  // The same steps in another order make a different scenario, since the order is the order of
  // work.
  sc::Scenario a{"S", {Step::Sign{}, Step::Changelog{}}}, b{"S", {Step::Changelog{}, Step::Sign{}}};
  EXPECT_NE(a, b);
  b.steps = a.steps;
  EXPECT_EQ(a, b);
}

TEST(ScenarioStore, DefaultUntilSavedThenAsStored) {
  testkit::TempDir dir;
  auto st = pl::store::Store::open(dir.path());
  ASSERT_TRUE(st);
  Product p = product({target("mac", Platform::mac_o_s)});
  auto first = sc::load_scenario(*st, p, {});
  ASSERT_TRUE(first);
  EXPECT_EQ(*first, sc::default_scenario(p, {}));
  // Loading must not write the default. A stored default would stop following the hints, which the
  // next expectation relies on.
  EXPECT_FALSE(std::filesystem::exists(st->doc_path("demo", "scenario")));
  // The default follows the hints while nothing is stored.
  EXPECT_EQ(*sc::load_scenario(*st, p, {.notarize = true}), sc::default_scenario(p, {.notarize = true}));

  // The stored steps name a target the product does not have and leave out the changelog. They
  // come back unchanged, so loading neither matches them against the product nor mixes in steps
  // from the hints.
  sc::Scenario stored{"Mine", {Step::Build{"gone"}, Step::Check{"https://x.example"}}};
  ASSERT_TRUE(sc::save_scenario(*st, "demo", stored));
  EXPECT_EQ(*sc::load_scenario(*st, p, {.notarize = true}), stored);

  // A damaged document comes back from its copy.
  testkit::write_file(st->doc_path("demo", "scenario"), "{ damaged");
  auto recovered = sc::load_scenario(*st, p, {});
  ASSERT_TRUE(recovered) << recovered.error().display();
  EXPECT_EQ(*recovered, stored);

  // This text is valid JSON with a step that does not exist. Unlike the damaged text above, it is
  // reported as an error and not replaced by the copy or by the default.
  testkit::write_file(st->doc_path("demo", "scenario"), R"({"name":"N","steps":[{"step":"deploy"}]})");
  auto bad = sc::load_scenario(*st, p, {});
  ASSERT_FALSE(bad);
  EXPECT_NE(bad.error().display().find("unknown variant `deploy`"), std::string::npos);
}

TEST(ScenarioDefault, MixedPlatformsAndAnnouncementsLast) {
  const Product mixed = product({target("mac", Platform::mac_o_s), target("ios", Platform::i_o_s),
                                 target("android", Platform::android, Stack::android)});
  // notarize follows the dmg directly and comes before the ipa and aab packages. This product has
  // no destinations, so the hints go in without the callbacks.
  EXPECT_EQ(json::to_compact(sc::default_scenario(mixed, {.notarize = true, .ci_workflow = true})),
            R"({"name":"Ship Demo","steps":[{"step":"build","target":"mac"},{"step":"build","target":"ios"},)"
            R"({"step":"build","target":"android"},{"step":"sign"},{"step":"package","format":"dmg"},)"
            R"({"step":"notarize"},{"step":"package","format":"ipa"},{"step":"package","format":"aab"},)"
            R"({"step":"ci_files"},{"step":"changelog"}]})");
  // Electron on Windows gets neither a package nor a feed step here, although github-releases
  // serves feeds; the Electron target on macOS in the Rules test gets both.
  const Product win = product({target("win", Platform::windows, Stack::electron)},
                              {dest("announce"), dest("npm"), dest("announce"), dest("github-releases")});
  EXPECT_EQ(json::to_compact(sc::default_scenario(win, with_kinds({}))),
            R"({"name":"Ship Demo","steps":[{"step":"build","target":"win"},{"step":"changelog"},)"
            R"({"step":"publish","destination":1},{"step":"publish","destination":3},)"
            R"({"step":"publish","destination":0},{"step":"publish","destination":2}]})");
}

}  // namespace
