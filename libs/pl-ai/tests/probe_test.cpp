// The ai verbs of pl-probe, run as a child: exit statuses, the two streams and
// the settings file in the store at PORTLARK_HOME.
#include <gtest/gtest.h>

#include "testkit/testkit.hpp"

namespace {

TEST(AiProbe, SettingsSaveLoadAndRefusals) {
  testkit::TempDir home;
  // Points the child process at the temporary folder, so the settings file it writes can be read
  // back here.
  const testkit::Env env = {{"PORTLARK_HOME", home.str()}};
  auto saved = testkit::run_probe({"ai", "settings", "save", R"({"anthropic_model":" claude-x ","openai_url":"http://h//"})"}, env);
  ASSERT_EQ(saved.status, 0) << saved.err;
  const std::string file = testkit::read_file(home / "ai.json");
  // The model name loses its outer spaces, and the trailing comma shows that further keys follow
  // at the same indent.
  EXPECT_NE(file.find("  \"models\": {\n    \"anthropic\": \"claude-x\"\n  },"), std::string::npos) << file;
  EXPECT_NE(file.find("  \"base_urls\": {\n    \"openai\": \"http://h/v1\"\n  },"), std::string::npos) << file;
  EXPECT_EQ(file.find("anthropic_model"), std::string::npos);
  EXPECT_TRUE(file.ends_with("}"));

  auto loaded = testkit::run_probe({"ai", "settings", "load"}, env);
  EXPECT_EQ(loaded.status, 0);
  EXPECT_NE(loaded.out.find(R"("models":{"anthropic":"claude-x"},)"), std::string::npos) << loaded.out;

  // Column 28 in the message below is the closing quote of the second key: 18 characters up to the
  // comma, then ten for the quoted word.
  auto bad = testkit::run_probe({"ai", "settings", "save", R"({"provider":"off","provider":"local"})"}, env);
  EXPECT_EQ(bad.status, 1);
  EXPECT_EQ(bad.out, "");
  EXPECT_EQ(bad.err, "duplicate field `provider` at line 1 column 28\n");
  EXPECT_EQ(testkit::read_file(home / "ai.json"), file) << "nothing written";

  // This is valid JSON with a wrong type, so load must report it, with the file's name in front,
  // rather than fall back on the copy kept beside it.
  testkit::write_file(home / "ai.json", R"({"provider":5})");
  auto wrong = testkit::run_probe({"ai", "settings", "load"}, env);
  EXPECT_EQ(wrong.status, 1);
  EXPECT_EQ(wrong.err, "ai.json: invalid type: integer `5`, expected variant identifier at line 1 column 13\n");
}

TEST(AiProbe, TextVerbs) {
  auto store = testkit::run_probe({"ai", "system", "store"});
  EXPECT_EQ(store.status, 0);
  EXPECT_EQ(store.out.size(), 464u) << "463 bytes and a line feed";
  auto fences = testkit::run_probe({"ai", "strip-fences", "```json\n{\"a\":1}\n```"});
  EXPECT_EQ(fences.out, "{\"a\":1}\n");
  // Repeats are found without regard to case and the first spelling stays; runs of spaces inside a
  // keyword shrink to one. The result has 15 characters, so the limit of 100 cuts nothing.
  auto clip = testkit::run_probe({"ai", "fallback", "clip-keywords", "Rust, rust,  cli   tool,x", "100"});
  EXPECT_EQ(clip.out, "Rust,cli tool,x\n");
  // A text without a number must fail; which nonzero status it gives is left open.
  auto usage = testkit::run_probe({"ai", "fallback", "clip-text", "a"});
  EXPECT_NE(usage.status, 0);
}

}  // namespace
