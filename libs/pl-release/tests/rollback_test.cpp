/*
 * Pins how a rollback reads destination settings, builds a tool's command line and decides which
 * destinations it acts on. reach compares the records of a release with the product's present
 * destinations and returns one flag per destination, plus notes on what is left alone.
 * rollback_plan can take that result and then names just the flagged destinations. All of it works
 * on values built in memory.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "pl/json/json.hpp"
#include "pl/release/rollback.hpp"

// The plans of each destination kind are tested with the kinds' recipes in
// pl-flow (rollback_plan_test.cpp).
namespace {

namespace rb = pl::release::rollback;
using pl::model::Channel;
using pl::model::DestinationConfig;
using Settings = std::map<std::string, std::string>;

DestinationConfig dest(std::string kind, std::string label, Settings settings = {}) {
  DestinationConfig d;
  d.kind = std::move(kind);
  d.label = std::move(label);
  d.settings = std::move(settings);
  return d;
}

TEST(Rollback, SettingsToolsAndChannels) {
  DestinationConfig d = dest("npm", "npm", {{"package", "  "}, {"name", "x"}, {"registry", " r \n"}});
  EXPECT_EQ(rb::setting(d, {"package", "name"}), std::nullopt);  // the first present key decides, blank or not
  EXPECT_EQ(rb::setting(d, {"missing", "name"}), "x");
  // The value is returned without its surrounding whitespace, so " r \n" reads as "r".
  EXPECT_EQ(rb::setting(d, {"registry"}), "r");
  EXPECT_EQ(rb::setting(d, {"missing"}), std::nullopt);

  EXPECT_EQ(rb::channel_tag(Channel::stable), "latest");
  EXPECT_EQ(rb::channel_tag(Channel::beta), "beta");
  EXPECT_EQ(rb::channel_tag(Channel::alpha), "alpha");

  struct Case {
    Settings settings;
    std::string json;
  };
  // The account is trimmed and compared with "default" without regard to case: "DeFault" and a
  // blank one add nothing to env, while " work " sets PORTLARK_ACCOUNT to work. An empty
  // tool_path.npm falls back to the plain program name, and tool_path.gh has no effect on npm.
  for (const Case& c : std::vector<Case>{
           {{}, R"({"program":"npm","args":["a"],"cwd":"","env":{}})"},
           {{{"account", "DeFault"}, {"tool_path.npm", " /opt/npm "}}, R"({"program":"/opt/npm","args":["a"],"cwd":"","env":{}})"},
           {{{"account", " work "}, {"tool_path.npm", ""}, {"tool_path.gh", "/x/gh"}},
            R"({"program":"npm","args":["a"],"cwd":"","env":{"PORTLARK_ACCOUNT":"work"}})"},
           {{{"account", "  "}}, R"({"program":"npm","args":["a"],"cwd":"","env":{}})"},
       })
    EXPECT_EQ(pl::json::to_compact(rb::tool_command(c.settings, "npm", {"a"})), c.json);
}

// Which destinations a rollback acts on: those the records place where they
// still are; a record that points elsewhere or nowhere is said, never guessed.
TEST(Rollback, ReachFollowsTheRecordsAndNeverGuesses) {
  pl::model::Product p;
  p.name = "Site";
  // The two destinations called Box share label and kind, so only their place tells them apart.
  // Places count from 0, in the records as well as in the notes: the twins are 2 and 3.
  p.destinations = {dest("server", "Staging"), dest("server", "Production"), dest("server", "Box"),
                    dest("server", "Box"), dest("this-mac", "Folder")};
  using R = rb::Reached;
  struct Case {
    std::string name;
    // A record holds a label, a kind and a place. Older ones have the label alone, which is enough
    // only while a single destination carries it.
    std::vector<R> records;
    std::vector<bool> planned;
    // Destinations without any record come first, in product order, followed by the records that
    // could not be matched. A destination whose label occurs in a record gets no "never had" note,
    // even when that record does not match it.
    std::vector<std::string> notes;
  };
  const std::string never_box = "Box (destination 2) never had 2.0.0, so it is left as it is.";
  const std::string never_box2 = "Box (destination 3) never had 2.0.0, so it is left as it is.";
  const std::string never_folder = "Folder never had 2.0.0, so it is left as it is.";
  // A full record counts only if place, label and kind all agree. In the last case Production is
  // recorded at 0, where Staging is now; Folder is at 4 as recorded, but its kind is this-mac and
  // not server; Old is at 7, beyond the five destinations, and its label is gone. None of them is
  // planned. In the first case the repeated record changes nothing.
  const Case cases[] = {
      {"one destination, as recorded",
       {{"Production", "server", 1}, {"Production", "server", 1}},
       {false, true, false, false, false},
       {"Staging never had 2.0.0, so it is left as it is.", never_box, never_box2, never_folder}},
      {"an older record by its label alone",
       {{"Staging", std::nullopt, std::nullopt}},
       {true, false, false, false, false},
       {"Production never had 2.0.0, so it is left as it is.", never_box, never_box2, never_folder}},
      {"a label two destinations share, without a place",
       {{"Box", std::nullopt, std::nullopt}, {"Folder", "this-mac", 4}},
       {false, false, false, false, true},
       {"Staging never had 2.0.0, so it is left as it is.", "Production never had 2.0.0, so it is left as it is.",
        "Box had 2.0.0, but 2 destinations have that name and the record does not say which, so Portlark leaves "
        "them as they are."}},
      {"a destination that moved, one of another kind there now, and one that is gone",
       {{"Production", "server", 0}, {"Folder", "server", 4}, {"Old", "server", 7}},
       {false, false, false, false, false},
       {"Staging never had 2.0.0, so it is left as it is.", never_box, never_box2,
        "Production had 2.0.0, but the destinations have changed since, so Portlark cannot be sure it is the same "
        "one and leaves it as it is.",
        "Folder had 2.0.0, but the destinations have changed since, so Portlark cannot be sure it is the same one "
        "and leaves it as it is.",
        "Old had 2.0.0, but it is no longer one of Site's destinations, so Portlark leaves it as it is."}},
  };
  for (const Case& c : cases) {
    const rb::Reach reach = rb::reach(p, "2.0.0", c.records);
    EXPECT_EQ(reach.planned, c.planned) << c.name;
    EXPECT_EQ(reach.notes, c.notes) << c.name;
  }

  // What the person approves names the destinations the rollback acts on, twins by their number.
  pl::release::Release current("2.0.0", Channel::stable), target("1.0.0", Channel::stable);
  // The lookup finds no recipe for any kind, which is enough here because only the plan's
  // destination text is compared.
  const auto none = [](std::string_view) -> const rb::Recipe* { return nullptr; };
  const std::vector<R> records = {{"Production", "server", 1}, {"Box", "server", 3}};
  const rb::Reach reach = rb::reach(p, "2.0.0", records);
  EXPECT_EQ(rb::rollback_plan(p, current, target, none, &reach).destination, "Production, Box (destination 3)");
  // Without a Reach the plan names all five destinations, and the twins appear without their
  // numbers.
  EXPECT_EQ(rb::rollback_plan(p, current, target, none).destination, "Staging, Production, Box, Box, Folder");
}

}  // namespace
