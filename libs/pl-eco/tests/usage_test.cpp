// Writing and reading an agent's last-use record.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>

#include "pl/eco/agents/usage.hpp"
#include "testkit/testkit.hpp"
#include "testkit/unprivileged.hpp"

namespace {

namespace usage = pl::agents::usage;
namespace fs = std::filesystem;
using pl::model::AgentRef;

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

TEST(Usage, KeyIsTheIdOrTheClientName) {
  EXPECT_EQ(usage::usage_key(AgentRef{"claude-code", "Claude Code", "claude_code"}), "claude_code");
  EXPECT_EQ(usage::usage_key(AgentRef{"my tool/1.0", "my tool/1.0", std::nullopt}), "client-my-tool-1.0");
  EXPECT_EQ(usage::usage_key(AgentRef{"", "An agent", std::nullopt}), "client-x");
}

TEST(Usage, RecordWritesTheWholeFileAndReplacesIt) {
  testkit::TempDir root;
  ASSERT_TRUE(usage::record(root.path(), AgentRef{"my tool/1.0", "my tool/1.0", std::nullopt},
                            "2024-05-01T10:00:00Z"));
  EXPECT_EQ(testkit::read_file(root / "agents" / "client-my-tool-1.0.json"),
            "{\n  \"agent\": {\n    \"client\": \"my tool/1.0\",\n    \"name\": \"my tool/1.0\",\n"
            "    \"id\": null\n  },\n  \"last\": \"2024-05-01T10:00:00Z\"\n}");

  const AgentRef claude{"claude-code", "Claude Code", "claude_code"};
  ASSERT_TRUE(usage::record(root.path(), claude, "2024-05-01T10:00:00Z"));
  ASSERT_TRUE(usage::record(root.path(), AgentRef{"Claude Code 2", "Claude Code", "claude_code"}, "2024-05-02T00:00:00Z"));
  EXPECT_EQ(usage::last_used(root.path(), "claude_code"), "2024-05-02T00:00:00Z");
  EXPECT_NE(testkit::read_file(root / "agents" / "claude_code.json").find("\"Claude Code 2\""), std::string::npos);
  // Nothing else is left in the folder: no copies, no temporary files.
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(root / "agents")) names.push_back(e.path().filename().string());
  std::ranges::sort(names);
  EXPECT_EQ(names, (std::vector<std::string>{"claude_code.json", "client-my-tool-1.0.json"}));
}

TEST(Usage, RecordFailsWhenTheFolderCannotBeWritten) {
  testkit::TempDir root;
  testkit::write_file(root / "agents", "a file");
  const AgentRef agent{"zed", "Zed", "zed"};
  EXPECT_FALSE(usage::record(root.path(), agent, "2024-05-01T10:00:00Z"));
  EXPECT_EQ(testkit::read_file(root / "agents"), "a file");
  EXPECT_EQ(std::distance(fs::directory_iterator(root.path()), {}), 1);
}

TEST(Usage, RecordFailsInAReadOnlyFolder) {
  const AgentRef agent{"zed", "Zed", "zed"};
  testkit::TempDir locked;
  fs::create_directory(locked / "agents");
  PL_AS_UNPRIVILEGED({locked.path()}, [&] {
    fs::permissions(locked / "agents", fs::perms::owner_read | fs::perms::owner_exec);
    auto st = usage::record(locked.path(), agent, "2024-05-01T10:00:00Z");
    fs::permissions(locked / "agents", fs::perms::owner_all);
    ASSERT_FALSE(st);
    EXPECT_TRUE(fs::is_empty(locked / "agents"));
  });
}

}  // namespace
