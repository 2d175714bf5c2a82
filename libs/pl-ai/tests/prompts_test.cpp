/*
 * Pins the texts sent to a model and the cleaning of what comes back. The system texts are fixed
 * constants, checked by size and by key phrases, while the prompt builders are compared with whole
 * expected strings, so a changed line break fails too. The long inputs show which end of a text
 * survives the limit: the start of a README, but the end of a build log.
 */
#include "pl/ai/prompts.hpp"

#include <gtest/gtest.h>

namespace {

namespace prompts = pl::ai::prompts;
using pl::model::Platform;
using pl::model::Product;

// Builds a product with one target for each platform given, in that order and with repeats kept.
// Version and summary stay unset, which the store prompt treats differently from empty.
Product product(std::vector<Platform> platforms) {
  Product p;
  p.id = "p";
  p.name = "Lark";
  for (Platform pl : platforms) {
    pl::model::Target t;
    t.platform = pl;
    p.targets.push_back(t);
  }
  return p;
}

TEST(Prompts, SystemTextsAreFixed) {
  // Sizes are in bytes, so any edit of a text that changes its length must change the number here,
  // and for this one also the 464 expected of the probe's output.
  EXPECT_EQ(prompts::STORE_SYSTEM.size(), 463u);
  EXPECT_EQ(prompts::EXPLAIN_SYSTEM.size(), 379u);
  EXPECT_EQ(prompts::CHANGELOG_SYSTEM.size(), 301u);
  EXPECT_TRUE(prompts::STORE_SYSTEM.starts_with("You write store listings for apps, extensions and packages."));
  EXPECT_TRUE(prompts::STORE_SYSTEM.ends_with(
      R"(, "keywords" (comma separated, at most 100 characters in total, no spaces after commas).)"));
  EXPECT_NE(prompts::STORE_SYSTEM.find(
                R"(fields: "name" (at most 30 characters), "subtitle" (at most 30), "short" (at most 80), )"
                R"("description" (at most 4000, plain text paragraphs, no Markdown), "keywords")"),
            std::string_view::npos);
  EXPECT_TRUE(prompts::EXPLAIN_SYSTEM.ends_with("short paragraphs and a numbered list. No headings."));
  EXPECT_TRUE(prompts::CHANGELOG_SYSTEM.ends_with("Answer with the changelog only."));
  for (auto t : {prompts::STORE_SYSTEM, prompts::EXPLAIN_SYSTEM, prompts::CHANGELOG_SYSTEM})
    EXPECT_EQ(t.find('\n'), std::string_view::npos);
}

TEST(Prompts, StorePrompt) {
  // The repeats of macOS are not all adjacent and Windows comes first, so the expected line shows
  // both that repeats go and that the order is not that of the targets.
  Product full = product({Platform::windows, Platform::mac_o_s, Platform::cli, Platform::mac_o_s, Platform::mac_o_s});
  full.version = "1.2.0";
  // A summary that is set but empty still gets its line; only an unset one leaves it out.
  full.summary = "";
  EXPECT_EQ(prompts::store_prompt(full, "\n  # Lark\n\nA bird.  \n", "Mac App Store"),
            "Store: Mac App Store\nProduct name: Lark\nVersion: 1.2.0\nSummary: \n"
            "Platforms: macOS, Windows, Command line\n\nREADME:\n# Lark\n\nA bird.\n");
  // A README of nothing but whitespace counts as none, so its heading goes too, as does the
  // platforms line when there are no targets.
  EXPECT_EQ(prompts::store_prompt(product({}), " \n\t", "S"), "Store: S\nProduct name: Lark\n");
  EXPECT_EQ(prompts::store_prompt(product({}), std::nullopt, "S"), "Store: S\nProduct name: Lark\n");

  std::string long_readme;
  // Alternates one-byte and two-byte characters, 10000 in all, so that a limit counted in bytes
  // would give another result than one counted in characters. The first 6000 characters take 3000
  // + 3000 * 2 = 9000 bytes.
  for (int i = 0; i < 10000; ++i) long_readme += i % 2 ? "é" : "a";
  const std::string out = prompts::store_prompt(product({}), long_readme, "S");
  // The 8 is the length of the heading with its line feed.
  const std::string_view body = std::string_view(out).substr(out.find("README:\n") + 8);
  EXPECT_EQ(body, long_readme.substr(0, 9000) + "\n") << "6000 characters, 3000 of them two bytes long";
}

TEST(Prompts, ExplainAndChangelogPrompts) {
  // The JSON is trimmed at both ends, but the log only at its end, so the indent of its first line
  // survives.
  EXPECT_EQ(prompts::explain_prompt("  [{\"title\":\"x\"}]\n", "  line 1\nline 2 \n\n"),
            "Diagnostics Portlark found (JSON):\n[{\"title\":\"x\"}]\n\nLast lines of the build log:\n```\n"
            "  line 1\nline 2\n```");
  std::string log(4000, 'a');
  log += std::string(6000, 'b');
  const std::string out = prompts::explain_prompt("[]", log);
  EXPECT_NE(out.find("```\n" + std::string(6000, 'b') + "\n```"), std::string::npos);
  // Looks for two letters in a row because a single "a" also occurs in the prompt's own wording.
  EXPECT_EQ(out.find("aa"), std::string::npos) << "the last 6000 characters only";
  EXPECT_EQ(prompts::explain_prompt("", ""),
            "Diagnostics Portlark found (JSON):\n\n\nLast lines of the build log:\n```\n\n```");
  EXPECT_EQ(prompts::changelog_prompt("\n## 1.0\n- New\n\n"),
            "Here is the changelog of an app, to rewrite for the people who use it.\n\n## 1.0\n- New");
}

TEST(Prompts, StripFences) {
  // Fences go only when an opening line and a closing fence are both there. An answer with just
  // one of them, or with everything on one line, is only trimmed, so backticks that belong to the
  // answer stay.
  const std::vector<std::pair<std::string_view, std::string_view>> cases = {
      {"```json\n{\"a\":1}\n```", "{\"a\":1}"},
      {"  ```\n  text here \n```  \n", "text here"},
      {"```markdown\nopen only", "```markdown\nopen only"},
      {"```json {\"a\":1}```", "```json {\"a\":1}```"},
      {" plain answer ", "plain answer"},
      {"answer with ``` inside```", "answer with ``` inside```"},
      {"```\n```", ""},
      {"``", "``"},
      {"", ""},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(prompts::strip_fences(in), want) << in;
}

}  // namespace
