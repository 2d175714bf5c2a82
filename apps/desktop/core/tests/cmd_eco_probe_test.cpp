// The AI settings commands through the one-call verb, as another process
// sees them: what one call saves, the next one reads.
#include <gtest/gtest.h>

#include <filesystem>

#include "driver.hpp"
#include "testkit/testkit.hpp"

namespace {

namespace fs = std::filesystem;

struct Home {
  testkit::TempDir dir;
  testkit::RunResult call(const std::string& cmd, const std::string& args) const {
    return desktoptest::run_driver({"call", cmd, args},
                                   {{"PORTLARK_HOME", (dir / "store").string()}, {"PORTLARK_SECRETS", "memory"}});
  }
};

TEST(AiSettingsProbe, SavedAcrossCallsAndRefusalsSaveNothing) {
  Home h;
  const std::string fresh =
      R"({"provider":"off","ollama_url":"http://127.0.0.1:11434","ollama_model":null,"models":{},"custom_url":"",)"
      R"("base_urls":{},"local_model":"qwen3.5-4b-q4km","local_dir":null,"local_helper":null,"provider_chosen":false})";
  EXPECT_EQ(h.call("get_ai_settings", "{}").out, fresh + "\n");
  EXPECT_EQ(h.call("ai_check", R"({"provider":"off"})").out,
            R"({"kind":"off","ok":false,"message":"Choose a provider to test."})" "\n");

  auto saved = h.call("set_ai_settings", R"({"settings":{"provider":"ollama","models":{"ollama":"x","openai":"  "}}})");
  ASSERT_EQ(saved.status, 0) << saved.err;
  auto off = h.call("set_ai_settings", R"({"settings":{"provider":"off"}})");
  ASSERT_EQ(off.status, 0) << off.err;
  const std::string chosen = h.call("get_ai_settings", "{}").out;
  EXPECT_NE(chosen.find(R"("models":{},)"), std::string::npos) << chosen;
  EXPECT_NE(chosen.find(R"("provider_chosen":true})"), std::string::npos) << chosen;

  auto refused = h.call("set_ai_settings", R"({"settings":{"provider":"groq","custom_url":"ftp://h/v1"}})");
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.out, "");
  EXPECT_EQ(h.call("get_ai_settings", "{}").out, chosen);

  auto no_list = h.call("ai_models", R"({"kind":"ollama","refresh":null})");
  EXPECT_EQ(no_list.status, 1);
  EXPECT_EQ(no_list.err, "Ollama has no model list.\n");
}

}  // namespace
