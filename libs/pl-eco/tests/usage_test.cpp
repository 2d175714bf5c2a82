// Reading an agent's last-use record.
#include <gtest/gtest.h>

#include "pl/eco/agents/usage.hpp"
#include "testkit/testkit.hpp"

namespace {

namespace usage = pl::agents::usage;

TEST(Usage, LastUsedReadsTheRecordOrNothing) {
  testkit::TempDir root;
  const std::string good = R"({"agent":{"client":"claude-code","name":"Claude Code","id":"claude_code"},)"
                           R"("last":"2026-01-02T03:04:05.123+01:00","other":1})";
  struct Case {
    std::string id, file, text;
    std::optional<std::string> want;
  };
  const Case cases[] = {
      {"claude_code", "claude_code.json", good, "2026-01-02T03:04:05.123+01:00"},
      {"a/b", "a-b.json", R"({"agent":{"client":"c","name":"N"},"last":"  kept as is "})", "  kept as is "},
      {"codex", "codex.json", "{not json", std::nullopt},
      {"zed", "zed.json", R"({"last":"2026-01-02T03:04:05Z"})", std::nullopt},
      {"kiro", "kiro.json", R"({"agent":{"client":"c","name":"N"}})", std::nullopt},
      {"amp", "amp.json", R"({"agent":"amp","last":"2026-01-02T03:04:05Z"})", std::nullopt},
      {"qwen", "qwen.json", R"({"agent":{"client":"c","name":"N"},"last":5})", std::nullopt},
  };
  for (const auto& c : cases) testkit::write_file(root / "agents" / c.file, c.text);
  for (const auto& c : cases) {
    EXPECT_EQ(usage::last_used(root.path(), c.id), c.want) << c.id;
    // Damaged records stay exactly as they were.
    EXPECT_EQ(testkit::read_file(root / "agents" / c.file), c.text) << c.id;
  }
  EXPECT_EQ(usage::last_used(root.path(), "goose"), std::nullopt);
  EXPECT_EQ(usage::last_used(root / "missing", "claude_code"), std::nullopt);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(root / "agents"), {}), 7);
}

}  // namespace
