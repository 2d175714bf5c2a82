#include <gtest/gtest.h>

#include "pl/build/diagnostic.hpp"
#include "pl/json/json.hpp"

namespace b = pl::build;

TEST(Diagnostic, WritesAllSevenKeysInOrder) {
  auto d = b::error("tsc", "  Bad type  ", "src/a.ts(1,2): error");
  EXPECT_EQ(pl::json::to_compact(d),
            R"({"severity":"error","tool":"tsc","title":"Bad type","message":"src/a.ts(1,2): error",)"
            R"("file":null,"line":null,"hint":null})");
  d = b::hint(b::at(b::sev(d, "Warning"), "src/a.ts", "12"), "Fix it.");
  auto back = pl::json::from_text<b::Diagnostic>(pl::json::to_compact(d));
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, d);
  EXPECT_EQ(back->severity, b::Severity::warning);
}

TEST(Diagnostic, ShortCountsCharactersNotBytes) {
  EXPECT_EQ(b::short_(std::string(200, 'a')), std::string(200, 'a'));
  EXPECT_EQ(b::short_(std::string(250, 'a')), std::string(199, 'a') + "\u2026");
  std::string accents;
  for (int i = 0; i < 201; ++i) accents += "\u00e9";
  std::string cut;
  for (int i = 0; i < 199; ++i) cut += "\u00e9";
  EXPECT_EQ(b::short_(accents), cut + "\u2026");
  EXPECT_EQ(b::short_(" \t x \n"), "x");
}

TEST(Diagnostic, AtTakesFileAndLine) {
  struct Case {
    std::string_view file;
    std::optional<std::string_view> line;
    std::optional<std::string> want_file;
    std::optional<uint32_t> want_line;
  };
  const Case cases[] = {
      {"file:///Users/me/app/src/a.ts", "12", "/Users/me/app/src/a.ts", 12},
      {" file://file://x.ts ", "+7", "x.ts", 7},
      {"a.ts", "4294967295", "a.ts", 4294967295u},
      {"a.ts", "4294967296", "a.ts", std::nullopt},
      {"a.ts", "-1", "a.ts", std::nullopt},
      {"a.ts", "x", "a.ts", std::nullopt},
      {"a.ts", "", "a.ts", std::nullopt},
      {"a.ts", std::nullopt, "a.ts", std::nullopt},
      {"   ", "3", "kept.ts", 3},
      {"file://", "3", "kept.ts", 3},
  };
  for (const auto& c : cases) {
    b::Diagnostic d = b::error("x", "t", "m");
    d.file = "kept.ts";
    d.line = 99;
    d = b::at(d, c.file, c.line);
    EXPECT_EQ(d.file, c.want_file) << c.file;
    EXPECT_EQ(d.line, c.want_line) << c.file << " " << c.line.value_or("(none)");
  }
}

TEST(Diagnostic, SevOnlyTurnsWordsStartingWithWIntoWarnings) {
  for (auto [word, want] : {std::pair{"Warning", b::Severity::warning}, {"w", b::Severity::warning},
                            {"error", b::Severity::error}, {"fatal error", b::Severity::error}, {"", b::Severity::error}})
    EXPECT_EQ(b::sev(b::error("x", "t", "m"), word).severity, want) << word;
  b::Diagnostic w = b::sev(b::error("x", "t", "m"), "warning");
  EXPECT_EQ(b::sev(w, "error").severity, b::Severity::warning);
}
