/*
 * Checks how git commit subjects become release notes. The tests follow the data: a log text is
 * split into records, each subject is parsed into an entry with kind, scope and text, and a list
 * of entries is rendered as Markdown. Small text helpers and the JSON form are checked on their
 * own. Most tests are tables of input and exact output, so a change in wording or spacing shows up
 * here.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pl/json/json.hpp"
#include "pl/release/changelog.hpp"

namespace {

namespace cl = pl::release::changelog;
using cl::Changelog;
using cl::Entry;

// Kinds match in any letter case, and aliases are folded: "feature" to feat, "hotfix" to fix. An
// empty scope becomes null. If the kind is unknown, the scope is malformed or no text follows the
// colon, the entry is "other" and keeps the whole trimmed subject. A "!" or a breaking footer in
// the body overrides the kind, even for a plain subject; the footer may be indented but must be in
// capitals.
TEST(Changelog, ParseSubject) {
  struct Case {
    const char* subject;
    const char* body;
    const char* json;
  };
  for (const Case& c : std::vector<Case>{
           {"feat(api)!: add tokens", "", R"({"kind":"breaking","scope":"api","text":"add tokens"})"},
           {"Fix: crash on start", "", R"({"kind":"fix","scope":null,"text":"crash on start"})"},
           {"feature: x", "", R"({"kind":"feat","scope":null,"text":"x"})"},
           {"HOTFIX( ui ): y ", "", R"({"kind":"fix","scope":"ui","text":"y"})"},
           {"docs(): tidy", "", R"({"kind":"docs","scope":null,"text":"tidy"})"},
           {"feat(api: x", "", R"({"kind":"other","scope":null,"text":"feat(api: x"})"},
           {"feat (api): x", "", R"({"kind":"other","scope":null,"text":"feat (api): x"})"},
           {"feat(: x", "", R"({"kind":"other","scope":null,"text":"feat(: x"})"},
           {"wip: stuff", "", R"({"kind":"other","scope":null,"text":"wip: stuff"})"},
           {"fé: x", "", R"({"kind":"other","scope":null,"text":"fé: x"})"},
           {"!: x", "", R"({"kind":"other","scope":null,"text":"!: x"})"},
           {"Merge branch main", "", R"({"kind":"other","scope":null,"text":"Merge branch main"})"},
           {"update readme", "a\n  BREAKING CHANGE: removed x",
            R"({"kind":"breaking","scope":null,"text":"update readme"})"},
           {"chore: deps", "BREAKING-CHANGE: node 20", R"({"kind":"breaking","scope":null,"text":"deps"})"},
           {"chore: deps", "breaking change: lower case", R"({"kind":"chore","scope":null,"text":"deps"})"},
           {"fix:", "", R"({"kind":"other","scope":null,"text":"fix:"})"},
           {"fix:   ", "", R"({"kind":"other","scope":null,"text":"fix:"})"},
           {"refactor!: drop v1", "", R"({"kind":"breaking","scope":null,"text":"drop v1"})"},
       })
    EXPECT_EQ(pl::json::to_compact(cl::parse_subject(c.subject, c.body)), c.json) << c.subject;
}

// Capitalizing works on the first Unicode character, not the first byte, and may lengthen the
// text: "ß" turns into "SS". glob_literal escapes "*", "?", "[" and the backslash, but leaves "]"
// alone.
TEST(Changelog, SmallHelpers) {
  EXPECT_EQ(cl::capitalize("add tokens"), "Add tokens");
  EXPECT_EQ(cl::capitalize("émoji ok"), "Émoji ok");
  EXPECT_EQ(cl::capitalize("ßtraße"), "SStraße");
  EXPECT_EQ(cl::capitalize(""), "");
  EXPECT_EQ(cl::capitalize("1st"), "1st");
  EXPECT_EQ(cl::glob_literal(R"(app-v1.*?[x]\)"), R"(app-v1.\*\?\[x]\\)");
}

TEST(Changelog, SplitsTheLog) {
  // A record is hash, author, subject and body, split by 0x1f and ended by 0x1e. The literals are
  // broken up because a hex escape swallows every hex digit after it: "\x1fAnn" would read the "A"
  // as part of the escape.
  std::string out =
      "h1\x1f" "Ann\x1f" " feat: one \x1f" "body\x1f" "more\x1e\n"
      "h2\x1f\x1f" "fix: two\x1f\x1e\n"
      "\r\nh3\x1f" "Bo\x1f" "plain\x1e\n"
      "h4\x1f" "only one separator\x1e\n"
      " \x1f" "Cy\x1f" "no hash\x1f\x1e\n"
      "h6\x1f" "Di\x1f" "  \x1f" "no subject\x1e";
  auto entries = cl::parse_log(out);
  // Three of the six records survive. h4 has too few separators, one has a blank hash and h6 a
  // blank subject. h3 is kept although it has no body, and the line break before its hash is
  // stripped.
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0], (Entry{"feat", std::nullopt, "one", "h1", "Ann"}));
  EXPECT_EQ(entries[1], (Entry{"fix", std::nullopt, "two", "h2", std::nullopt}));
  EXPECT_EQ(entries[2], (Entry{"other", std::nullopt, "plain", "h3", "Bo"}));
  // The body after the third separator keeps any further separators.
  EXPECT_EQ(cl::parse_log("h\x1f" "a\x1f" "x\x1f" "l1\x1f" "BREAKING CHANGE: y\x1e")[0].kind, "other");
  EXPECT_EQ(cl::parse_log("h\x1f" "a\x1f" "x\x1f" "l1\nBREAKING CHANGE: y\x1e")[0].kind, "breaking");
}

// The author is fixed to "A", which JsonForm expects in its output.
Entry entry(const char* kind, const char* text, const char* hash, std::optional<std::string> scope = {}) {
  return Entry{kind, std::move(scope), text, hash, "A"};
}

// Sections come in a fixed order, and entries keep their input order within one: feats "a" and "d"
// end up together although others stand between them. Hashes are cut to 7 characters. Chore, ci
// and test entries are not listed. Docs appear under "Changes" when alone and under "Other" beside
// a named section. The first-release line takes the place of "No notable changes." and also
// precedes any sections.
TEST(Changelog, RendersNotes) {
  struct Case {
    std::vector<Entry> entries;
    bool first;
    const char* notes;
  };
  for (const Case& c : std::vector<Case>{
           {{entry("breaking", "add tokens", "0123456789abcdef", "api"), entry("fix", "crash on start", "fedcba98765")},
            false,
            "## 1.3.0 (2024-05-01)\n\n### Breaking changes\n\n- **api:** Add tokens (0123456)\n\n### Fixed\n\n"
            "- Crash on start (fedcba9)\n"},
           {{entry("chore", "deps", "aaaaaaaa"), entry("ci", "cache", "bbbbbbbb")}, false,
            "## 1.3.0 (2024-05-01)\n\nNo notable changes.\n"},
           {{entry("chore", "deps", "aaaaaaaa"), entry("test", "more", "bbbbbbbb")}, true,
            "## 1.3.0 (2024-05-01)\n\nFirst release.\n"},
           {{}, false, "## 1.3.0 (2024-05-01)\n\nNo notable changes.\n"},
           {{entry("docs", "readme", "cccccccc")}, false, "## 1.3.0 (2024-05-01)\n\n### Changes\n\n- Readme (ccccccc)\n"},
           {{entry("docs", "readme", "cccccccc"), entry("fix", "leak", "dddddddd")}, false,
            "## 1.3.0 (2024-05-01)\n\n### Fixed\n\n- Leak (ddddddd)\n\n### Other\n\n- Readme (ccccccc)\n"},
           {{entry("feat", "a", "1111111111"), entry("perf", "b", "2222222222"), entry("revert", "c", "3333333333"),
             entry("feat", "d", "4444444444", "ui")},
            true,
            "## 1.3.0 (2024-05-01)\n\nFirst release.\n\n### New\n\n- A\n- **ui:** D\n\n### Faster\n\n- B\n\n"
            "### Other\n\n- C\n"},
       }) {
    Changelog log;
    log.entries = c.entries;
    log.first_release = c.first;
    EXPECT_EQ(cl::render_markdown(log, "1.3.0", "2024-05-01"), c.notes);
  }
}

TEST(Changelog, JsonForm) {
  // A first release has no earlier tag, so from is null and is still written out.
  Changelog log{std::nullopt, "abc1234", {entry("feat", "x", "h", "s")}, true};
  EXPECT_EQ(pl::json::to_compact(log),
            R"({"from":null,"to":"abc1234","entries":[{"kind":"feat","scope":"s","text":"x","hash":"h","author":"A"}],)"
            R"("first_release":true})");
}

}  // namespace
