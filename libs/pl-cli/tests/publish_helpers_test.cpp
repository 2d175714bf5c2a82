// Which destination a typed text means, --set settings and joined notes.
#include <gtest/gtest.h>

#include "pl/cli/helpers.hpp"

namespace {

// A product held in memory only, with no store or folder behind it. Error texts name it by `name`,
// "Demo", and not by `id`.
pl::model::Product demo(std::vector<pl::model::DestinationConfig> destinations) {
  pl::model::Product p;
  p.id = "demo";
  p.name = "Demo";
  p.destinations = std::move(destinations);
  return p;
}

TEST(ResolveDestination, NumbersThenKindOrLabelInListOrder) {
  // The first destination's label is the second one's kind: the label wins.
  const auto p = demo({{"this-mac", "Command", {}, "", pl::model::Channel::stable},
                       {"command", "Deploy", {}, "", pl::model::Channel::stable}});
  // The tail for text that is not taken as a number. A plain number past the end gets the shorter
  // "it has 2" instead. A sign is accepted only as one leading plus, and a digit string too long
  // for an index is treated as a name.
  const std::string known = ". Known: 0: Command (this-mac), 1: Deploy (command)";
  struct Case {
    std::string typed;
    std::optional<size_t> index;
    std::string error;
  } cases[] = {
      {"0", 0, ""},
      {" +1 ", 1, ""},
      {"01", 1, ""},
      {"command", 0, ""},
      {"DEPLOY", 1, ""},
      {"This-Mac", 0, ""},
      {"2", std::nullopt, "not found: destination 2 of Demo (it has 2)"},
      {"+0002", std::nullopt, "not found: destination 2 of Demo (it has 2)"},
      {"-1", std::nullopt, "not found: destination -1 of Demo" + known},
      {"+", std::nullopt, "not found: destination + of Demo" + known},
      {"++1", std::nullopt, "not found: destination ++1 of Demo" + known},
      {"123456789012345678901234567890", std::nullopt,
       "not found: destination 123456789012345678901234567890 of Demo" + known},
  };
  for (const auto& c : cases) {
    auto got = pl::cli::resolve_destination(p, c.typed);
    // A case with an index must resolve to it; a case without one must fail with exactly its error
    // text.
    if (c.index) {
      ASSERT_TRUE(got) << c.typed << ": " << got.error().display();
      EXPECT_EQ(*got, *c.index) << c.typed;
    } else {
      ASSERT_FALSE(got) << c.typed;
      EXPECT_EQ(got.error().display(), c.error);
    }
  }
}

// A kind word that two destinations share names neither: one sentence lists them.
TEST(ResolveDestination, AKindTwoDestinationsShareIsRefused) {
  const auto p = demo({{"server", "Web", {}, "", pl::model::Channel::stable},
                       {"npm", "Registry", {}, "", pl::model::Channel::stable},
                       {"server", "Box", {}, "", pl::model::Channel::stable}});
  // Only the destinations that match are listed, with their places in the full list: 0 and 2,
  // because the npm one at 1 does not match.
  EXPECT_EQ(pl::cli::resolve_destination(p, "server").error().display(),
            "Demo has 2 destinations that server names: 0: Web (server), 2: Box (server). Name one by its number, such "
            "as 0, or by a label only it has.");
  // The shared kind does not matter when the label is typed: "box" matches only the label at 2.
  EXPECT_EQ(pl::cli::resolve_destination(p, "box").value(), 2u);
  EXPECT_EQ(pl::cli::resolve_destination(p, "npm").value(), 1u);
  // Labels are compared without regard to case, so "Site" and "site" are one label held twice, and
  // "SITE" cannot choose between them.
  const auto same = demo({{"server", "Site", {}, "", pl::model::Channel::stable},
                          {"bucket", "site", {}, "", pl::model::Channel::stable}});
  EXPECT_FALSE(pl::cli::resolve_destination(same, "SITE"));
  // A label wins over another destination's kind.
  const auto labelled = demo({{"npm", "Registry", {}, "", pl::model::Channel::stable},
                              {"server", "npm", {}, "", pl::model::Channel::stable}});
  EXPECT_EQ(pl::cli::resolve_destination(labelled, "npm").value(), 1u);
}

TEST(ResolveDestination, WithNoneItSaysHowToAddOne) {
  // The last argument picks the wording of the hint: false names the terminal command, true names
  // `add_destination`. The typed text is quoted back trimmed.
  EXPECT_EQ(pl::cli::resolve_destination_on(demo({}), "npm", false).error().display(),
            "not found: destination npm of Demo. Known: none yet; add one with portlark destinations add");
  EXPECT_EQ(pl::cli::resolve_destination_on(demo({}), " npm ", true).error().display(),
            "not found: destination npm of Demo. Known: none yet; add one with add_destination");
  // A number is judged against the count even when the list is empty, so 0 gets the range message
  // and no hint on adding one.
  EXPECT_EQ(pl::cli::resolve_destination_on(demo({}), "0", true).error().display(),
            "not found: destination 0 of Demo (it has 0)");
}

TEST(ParseSettings, KeyValueTextsAndTheRepository) {
  using Map = std::map<std::string, std::string>;
  // Each text is split at its first equals sign and both sides are trimmed: "a=b=c" gives key a
  // with value "b=c". An empty key or value is kept, a later setting replaces an earlier one of
  // the same key, and the repository argument, reduced to owner/name, wins over a `repo` given in
  // the sets.
  struct Case {
    std::optional<std::string> repo;
    std::vector<std::string> sets;
    Map settings;
  } cases[] = {
      {std::nullopt, {"a=b=c", " k = v ", "k2=", "=v2"}, Map{{"a", "b=c"}, {"k", "v"}, {"k2", ""}, {"", "v2"}}},
      {std::nullopt, {"a=1", "a=2"}, Map{{"a", "2"}}},
      {"https://github.com/o/r", {"repo=x", "a = b=c"}, Map{{"a", "b=c"}, {"repo", "o/r"}}},
      {"git@github.com:o/r.git", {}, Map{{"repo", "o/r"}}},
  };
  for (const auto& c : cases) {
    auto got = pl::cli::parse_settings(c.repo, c.sets);
    ASSERT_TRUE(got) << got.error().display();
    EXPECT_EQ(*got, c.settings);
  }
  // A valid setting in front does not rescue the list: the whole parse fails and the error quotes
  // the text without an equals sign.
  const std::vector<std::string> bad = {"a=b", "abc"};
  EXPECT_EQ(pl::cli::parse_settings(std::nullopt, bad).error().display(), "--set wants key=value, not \"abc\"");
  EXPECT_FALSE(pl::cli::parse_settings(std::string("not a repository"), {}));
}

TEST(JoinNotes, PresentNonEmptyNotesWithOneSpace) {
  // The empty first entry must add no extra space. With nothing left to join the result is no
  // value rather than an empty string, and a single note keeps its own spaces, as " a " shows.
  const std::vector<std::string> none, more = {"", "b.", "c."};
  EXPECT_EQ(pl::cli::join_notes(std::nullopt, none), std::nullopt);
  EXPECT_EQ(pl::cli::join_notes(std::string(""), none), std::nullopt);
  EXPECT_EQ(pl::cli::join_notes(std::string(" a "), none), " a ");
  EXPECT_EQ(pl::cli::join_notes(std::string("a."), more), "a. b. c.");
  EXPECT_EQ(pl::cli::join_notes(std::nullopt, more), "b. c.");
}

}  // namespace
