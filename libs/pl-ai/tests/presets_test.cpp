/*
 * Checks the table of hosted providers from three sides: its order and lookup, its JSON form, and
 * the values in its rows. The lookup test ties a row's position to the numeric value of its kind,
 * and the later tests rely on lookup by kind to reach the rows. The first and last rows are
 * compared as whole JSON texts, the seven between them column by column.
 */
#include "pl/ai/presets.hpp"

#include <gtest/gtest.h>

#include "pl/json/json.hpp"

namespace {

namespace byok = pl::ai::byok;
namespace json = pl::json;
using pl::ai::ProviderKind;

TEST(Presets, NineInKindOrderFoundByKind) {
  const auto all = byok::presets();
  ASSERT_EQ(all.size(), 9u);
  for (size_t i = 0; i < all.size(); ++i) {
    // The kinds local and ollama come first in the enum and have no preset, so row 0 is kind 2
    // (anthropic) and row 8 is kind 10 (custom). A kind inserted before custom shifts this
    // mapping.
    const auto k = static_cast<ProviderKind>(i + 2);
    EXPECT_EQ(all[i].kind, k);
    // Compares addresses, not contents: the lookup must point into the same table that the list
    // shows, not at a copy.
    EXPECT_EQ(byok::preset(k), &all[i]);
    EXPECT_EQ(all[i].account, "ai:" + std::string(pl::ai::word(k)));
    EXPECT_EQ(all[i].key_optional, k == ProviderKind::custom);
    EXPECT_EQ(all[i].key_url.has_value(), k != ProviderKind::custom);
    EXPECT_EQ(all[i].signup_url.has_value(), k != ProviderKind::custom);
  }
  for (ProviderKind k : {ProviderKind::local, ProviderKind::ollama, ProviderKind::off}) EXPECT_EQ(byok::preset(k), nullptr);
}

TEST(Presets, JsonFormOfTheFirstAndTheCustomServer) {
  // The whole text is compared, so the order of the keys counts as well as their values.
  EXPECT_EQ(json::to_compact(*byok::preset(ProviderKind::anthropic)),
            R"j({"kind":"anthropic","name":"Anthropic","blurb":"Claude models","api":"anthropic",)j"
            R"j("base_url":"https://api.anthropic.com","default_model":"claude-sonnet-5-5","account":"ai:anthropic",)j"
            R"j("key_url":"https://console.anthropic.com/settings/keys","signup_url":"https://console.anthropic.com",)j"
            R"j("key_hint":"Any name, pick when it expires","key_optional":false})j");
  // An absent URL is written as null and its key stays, while an empty text is written as "".
  EXPECT_EQ(json::to_compact(*byok::preset(ProviderKind::custom)),
            R"j({"kind":"custom","name":"Custom (OpenAI-compatible)","blurb":"LM Studio, Together and others",)j"
            R"j("api":"openai","base_url":"","default_model":"","account":"ai:custom","key_url":null,)j"
            R"j("signup_url":null,"key_hint":"","key_optional":true})j");
  const auto v = json::to_value(*byok::preset(ProviderKind::custom));
  EXPECT_EQ(v.as_object()->size(), 11u);
  EXPECT_TRUE(v.find("signup_url")->is_null());
}

TEST(Presets, TableColumns) {
  struct Row {
    ProviderKind kind;
    std::string_view blurb, base, model, hint;
  };
  const std::vector<Row> rows = {
      {ProviderKind::openai, "GPT models", "https://api.openai.com/v1", "gpt-6.1-terra", "Permissions: All"},
      {ProviderKind::gemini, "Gemini models from Google AI Studio",
       "https://generativelanguage.googleapis.com/v1beta/openai/", "gemini-4-hydrogen", "Any project"},
      {ProviderKind::openrouter, "Hundreds of models with one key", "https://openrouter.ai/api/v1",
       "anthropic/claude-sonnet-5.5", "Credit limit: optional"},
      {ProviderKind::mistral, "Mistral models, hosted in Europe", "https://api.mistral.ai/v1",
       "mistral-medium-latest", "Any name and expiry"},
      {ProviderKind::groq, "Open models, answered very fast", "https://api.groq.com/openai/v1",
       "openai/gpt-oss-120b", "Any name"},
      {ProviderKind::deepseek, "DeepSeek models", "https://api.deepseek.com", "deepseek-flash", "Any name"},
      {ProviderKind::xai, "Grok models", "https://api.x.ai/v1", "grok-4.7", "Any name"},
  };
  for (const Row& r : rows) {
    const byok::Preset* p = byok::preset(r.kind);
    EXPECT_EQ(p->blurb, r.blurb);
    // The API style is the same for all seven rows, so it is no column of the table.
    EXPECT_EQ(p->api, byok::Api::openai);
    EXPECT_EQ(p->base_url, r.base);
    EXPECT_EQ(p->default_model, r.model);
    EXPECT_EQ(p->key_hint, r.hint);
    EXPECT_TRUE(p->key_url->starts_with("https://") && p->signup_url->starts_with("https://"));
  }
}

}  // namespace
