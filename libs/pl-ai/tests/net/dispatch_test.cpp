// The completion dispatch against a fake Anthropic on 127.0.0.1: trimming,
// the sentences of AI off and empty answers, testing a provider, the provider
// list, and the three answers that fall back (or not) on the rules.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "pl/ai/dispatch.hpp"
#include "pl/ai/fallback.hpp"
#include "pl/base/clock.hpp"
#include "pl/json/codec.hpp"
#include "pl/store/secrets.hpp"
#include "testkit/http_server.hpp"
#include "testkit/testkit.hpp"

namespace {

using namespace pl::ai;
using testkit::Reply;

std::string anthropic_says(std::string_view text) {
  std::string body;
  pl::json::Writer w(body);
  w.begin_object();
  w.key("content");
  w.begin_array();
  w.begin_object();
  w.key("type");
  w.string("text");
  w.key("text");
  w.string(text);
  w.end_object();
  w.end_array();
  w.end_object();
  return body;
}

class Dispatch : public ::testing::Test {
 protected:
  testkit::HttpServer server;
  const testkit::RefusedPort ollama;
  pl::secrets::Secrets secrets = pl::secrets::Secrets::memory();
  AiSettings settings;
  void SetUp() override {
    ASSERT_TRUE(secrets.set("ai:anthropic", "k1234"));
    settings.provider = ProviderKind::anthropic;
    settings.base_urls[ProviderKind::anthropic] = server.url("");
    settings.ollama_url = ollama.url();
  }
  void answer(std::string_view text) { server.on("POST", "/v1/messages", Reply{200, {}, anthropic_says(text)}); }
  size_t calls() const { return server.count("POST", "/v1/messages"); }
};

TEST_F(Dispatch, CompleteTrimsAndNamesTheProvider) {
  answer("  ready \n");
  EXPECT_EQ(complete(settings, "s", "p", secrets).value(), "ready");
  answer(" \n\t ");
  EXPECT_EQ(complete(settings, "s", "p", secrets).error().display(), "Anthropic gave an empty answer.");
  AiSettings off;
  EXPECT_EQ(complete(off, "s", "p", secrets).error().display(), "AI is off. Choose a provider in Settings, AI.");
  EXPECT_EQ(limit_for(ProviderKind::local), std::chrono::seconds(180));
  EXPECT_EQ(limit_for(ProviderKind::off), std::chrono::seconds(60));
}

TEST_F(Dispatch, CheckTestsTheSavedModel) {
  pl::clock::FakeClock fake;
  pl::clock::ScopedClock scoped(fake);
  answer("ready");
  settings.provider = ProviderKind::off;
  EXPECT_EQ(pl::json::to_compact(check(settings, ProviderKind::anthropic, secrets)),
            R"({"kind":"anthropic","ok":true,"message":"Works. Anthropic answered with claude-sonnet-5-5 in 0.0 s."})");
  EXPECT_EQ(pl::json::to_compact(check(settings, ProviderKind::off, secrets)),
            R"({"kind":"off","ok":false,"message":"Choose a provider to test."})");
  const auto ollama = check(settings, ProviderKind::ollama, secrets);
  EXPECT_FALSE(ollama.ok);
  EXPECT_TRUE(ollama.message.starts_with("Ollama is not running at ")) << ollama.message;
  EXPECT_EQ(calls(), 1u);
}

TEST_F(Dispatch, StatusesAlwaysElevenLines) {
  const auto lines = statuses(settings, secrets);
  ASSERT_EQ(lines.size(), 11u);
  EXPECT_EQ(lines.front().kind, ProviderKind::local);
  EXPECT_EQ(lines[1].kind, ProviderKind::ollama);
  EXPECT_FALSE(lines[1].available);
  EXPECT_EQ(lines[2].kind, ProviderKind::anthropic);
  EXPECT_EQ(lines.back().kind, ProviderKind::custom);
}

TEST_F(Dispatch, ExplainFallsBackWithTheReason) {
  const std::string diags = R"([{"title":"E1"}])";
  const std::string rules = fallback::explain(diags, "log");
  AiSettings off;
  EXPECT_EQ(explain_failure(off, secrets, diags, "log"),
            (AiText{rules + "\n\nAI is off. For a fuller answer, turn it on in Settings, AI.", ProviderKind::off, true,
                    "AI is off. For a fuller answer, turn it on in Settings, AI."}));

  answer("```markdown\nFix **E1**.\n```");
  EXPECT_EQ(explain_failure(settings, secrets, diags, "log"),
            (AiText{"Fix **E1**.", ProviderKind::anthropic, false, std::nullopt}));

  answer("   ");
  EXPECT_EQ(explain_failure(settings, secrets, diags, "log"),
            (AiText{rules, ProviderKind::off, true, "Anthropic gave an empty answer."}));
}

TEST_F(Dispatch, PolishHasNoFallback) {
  EXPECT_EQ(polish_changelog(settings, " \n ", secrets).error().display(), "The changelog is empty.");
  EXPECT_EQ(calls(), 0u);
  answer("```\n## 1.0\n- Faster\n```");
  EXPECT_EQ(polish_changelog(settings, "## 1.0\n- perf", secrets).value(), "## 1.0\n- Faster");
  AiSettings off;
  EXPECT_EQ(polish_changelog(off, "x", secrets).error().display(), "AI is off. Choose a provider in Settings, AI.");
}

TEST_F(Dispatch, StoreCopyFallsBackOnAnUnreadableAnswer) {
  pl::model::Product product;
  product.name = "Lark";
  product.summary = "A small app that keeps notes.";
  const StoreCopy rules = fallback::enforce_limits(fallback::store_copy(product, std::nullopt));

  AiSettings off;
  EXPECT_EQ(store_copy(off, secrets, product, std::nullopt, "App Store"), rules);

  answer("I cannot help with that.");
  StoreCopy with_note = rules;
  with_note.note = "Anthropic did not answer in the expected format.";
  EXPECT_EQ(store_copy(settings, secrets, product, std::nullopt, "App Store"), with_note);

  answer(R"(Here: {"name":" ","subtitle":"Notes","short":"Keeps notes.","description":"Keeps notes.","keywords":"notes"})");
  const StoreCopy ai = store_copy(settings, secrets, product, std::nullopt, "App Store");
  EXPECT_EQ(ai.name, "Lark");
  EXPECT_EQ(ai.provider, ProviderKind::anthropic);
  EXPECT_FALSE(ai.fallback);
  EXPECT_FALSE(ai.note);
}

TEST(DispatchOff, OffAndTheProviderList) {
  testkit::TempDir home;
  auto secrets = pl::secrets::Secrets::memory();
  EXPECT_EQ(complete(AiSettings{}, "s", "p", secrets, std::nullopt).error().display(),
            "AI is off. Choose a provider in Settings, AI.");
  const auto ollama = testkit::refused_port();
  const auto settings = *pl::json::from_text<AiSettings>(
      fmt::format(R"({{"ollama_url":"{}","local_dir":"{}"}})", ollama.url(), home.str()));
  const auto all = statuses(settings, secrets);
  ASSERT_EQ(all.size(), 11u);
  const std::string first = pl::json::to_compact(all.front());
  EXPECT_TRUE(first.starts_with(R"({"kind":"local","available":false,"detail":"The built-in model's )"
                                R"(checksum is not pinned in this build)"))
      << first;
  EXPECT_TRUE(pl::json::to_compact(all.back()).starts_with(R"({"kind":"custom",)"));
}

}  // namespace
