// Model lists: the filters and parsers, the paging of Anthropic and Gemini,
// and the 24-hour cache in the store, against a fake provider on 127.0.0.1.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "pl/ai/models.hpp"
#include "pl/base/clock.hpp"
#include "pl/json/codec.hpp"
#include "pl/json/document.hpp"
#include "pl/store/secrets.hpp"
#include "pl/store/store.hpp"
#include "testkit/http_server.hpp"
#include "testkit/testkit.hpp"

namespace {

using namespace pl::ai;
using namespace pl::ai::models;
using testkit::Reply;

pl::json::Value parse(std::string_view text) { return *pl::json::parse_value(text); }

std::string ids(const std::vector<ModelInfo>& list) {
  std::string out;
  for (const auto& m : list) out += (out.empty() ? "" : ",") + m.id + (m.label == m.id ? "" : "=" + m.label);
  return out;
}

TEST(ModelText, WritesText) {
  struct Case {
    std::string model;
    bool want;
  } cases[] = {
      {R"({"id":"gpt-x"})", true},
      {R"({"id":"text-embedding-3-small"})", false},
      {R"({"id":"whisper-1"})", false},
      {R"({"id":"DALL-E-3"})", false},
      {R"({"id":"o1-audio"})", false},
      {R"({"id":"gpt-x","active":false})", false},
      {R"({"id":"gpt-x","active":"no"})", true},
      {R"({"id":"image-gen","capabilities":{"completion_chat":true}})", true},
      {R"({"id":"gpt-x","capabilities":{"completion_chat":false}})", false},
      {R"({"id":"x","architecture":{"output_modalities":["image"]}})", false},
      {R"({"id":"x","architecture":{"output_modalities":["text","image"]}})", true},
      {R"({"id":"x","architecture":{"output_modalities":[]}})", false},
      {R"({"id":5})", true},
      {R"([])", true},
  };
  for (const auto& c : cases) EXPECT_EQ(writes_text(parse(c.model)), c.want) << c.model;
}

TEST(ModelText, Parsers) {
  EXPECT_EQ(ids(parse_anthropic(parse(R"({"data":[{"id":"a","display_name":" Claude A "},{"id":5},{"id":"b","display_name":" "}]})"))),
            "a=Claude A,b");
  EXPECT_EQ(ids(parse_anthropic(parse(R"({"data":{}})"))), "");
  const auto page = parse(R"({"data":[{"id":"z","name":"Zed"},{"id":"tts-1"},{"id":"a","name":"Ay"}]})");
  EXPECT_EQ(ids(parse_openai(page, false)), "z,a");
  EXPECT_EQ(ids(parse_openai(page, true)), "z=Zed,a=Ay");
  EXPECT_EQ(ids(parse_gemini(parse(
                R"({"models":[{"name":"models/gemini-x","displayName":"Gemini X","supportedGenerationMethods":["generateContent"]},)"
                R"({"name":"models/emb","supportedGenerationMethods":["embedContent"]},)"
                R"({"name":"plain","supportedGenerationMethods":["countTokens","generateContent"]},)"
                R"({"name":"models/odd","supportedGenerationMethods":["GenerateContent"]}]})"))),
            "gemini-x=Gemini X,plain");
  EXPECT_EQ(ids(default_first({{"a", "a"}, {"b", "b"}, {"c", "c"}, {"b", "B"}}, "b")), "b,a,c,b=B");
  EXPECT_EQ(ids(default_first({{"a", "a"}, {"b", "b"}}, "x")), "a,b");
}

// A store, memory secrets, a fake clock and a fake provider.
class ModelList_ : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = pl::store::Store::open(home.path());
    ASSERT_TRUE(opened);
    store.emplace(std::move(*opened));
  }
  pl::Result<ModelList> get(ProviderKind kind, bool refresh = false) {
    return models::list(*store, secrets, settings, kind, refresh);
  }
  testkit::TempDir home;
  std::optional<pl::store::Store> store;
  pl::secrets::Secrets secrets = pl::secrets::Secrets::memory();
  pl::clock::FakeClock clock;
  pl::clock::ScopedClock scoped{clock};
  testkit::HttpServer server;
  AiSettings settings;
};

TEST_F(ModelList_, CustomServerListCachedForADay) {
  settings.custom_url = server.url("/v1");
  server.on("GET", "/v1/models",
            Reply{200, {}, R"({"data":[{"id":"whisper-1"},{"id":"gpt-x"},{"id":"text-embedding-3-small"},{"id":"dall-e-3"},{"id":"a-model"},{"id":"gpt-x"}]})"});
  auto got = get(ProviderKind::custom);
  ASSERT_TRUE(got) << got.error().display();
  EXPECT_EQ(pl::json::to_compact(*got), R"({"models":[{"id":"a-model","label":"a-model"},{"id":"gpt-x","label":"gpt-x"}],"default":"","fetched_at":"2023-11-14T22:13:20Z"})");
  EXPECT_EQ(server.requests().at(0).header("authorization"), "");
  const std::string doc = testkit::read_file(home / "ai-models.json");
  EXPECT_NE(doc.find(R"("base": ")" + server.url("/v1") + "\""), std::string::npos) << doc;

  clock.advance(std::chrono::seconds(86'399));
  EXPECT_EQ(*get(ProviderKind::custom), *got);
  EXPECT_EQ(server.requests().size(), 1u);
  clock.advance(std::chrono::seconds(1));
  EXPECT_TRUE(get(ProviderKind::custom));
  EXPECT_EQ(server.requests().size(), 2u);
  EXPECT_TRUE(get(ProviderKind::custom, true));
  EXPECT_EQ(server.requests().size(), 3u);
  server.on("GET", "/v2/models", Reply{200, {}, R"({"data":[{"id":"b"}]})"});
  settings.custom_url = server.url("/v2/");  // another base address
  EXPECT_EQ(ids(get(ProviderKind::custom)->models), "b");
  settings.custom_url = server.url("/v1/chat/completions/");  // the first address again: the one entry changed
  EXPECT_EQ(ids(get(ProviderKind::custom)->models), "a-model,gpt-x");
  EXPECT_EQ(server.requests().size(), 5u);
  EXPECT_TRUE(get(ProviderKind::custom));
  EXPECT_EQ(server.requests().size(), 5u) << "the same base address written otherwise";

  for (std::string_view broken : {"not json", R"({"custom":{"base":"x","list":{}}})", R"({"nobody":{}})"}) {
    testkit::write_file(home / "ai-models.json", broken);
    testkit::write_file(home / "ai-models.json.bak", broken);
    EXPECT_TRUE(get(ProviderKind::custom));
  }
  EXPECT_EQ(server.requests().size(), 8u);
}

TEST_F(ModelList_, RefusalsAndMaskedErrors) {
  EXPECT_EQ(get(ProviderKind::ollama).error().display(), "Ollama has no model list.");
  EXPECT_EQ(get(ProviderKind::openai).error().display(), "No OpenAI API key. Add one in Settings, AI.");
  EXPECT_EQ(fetch(ProviderKind::local, "x", std::nullopt).error().display(), "No model list.");
  settings.base_urls[ProviderKind::openai] = server.url("/v1");
  ASSERT_TRUE(secrets.set("ai:openai", " sk-openai-123 "));
  server.on("GET", "/v1/models", Reply{401, {}, R"({"error":{"message":"key sk-openai-123 revoked"}})"});
  EXPECT_EQ(get(ProviderKind::openai).error().display(),
            "OpenAI did not accept the API key. Check that it is complete and still active. Details: key \u2022\u2022\u2022\u2022 revoked");
  EXPECT_EQ(server.requests().at(0).header("authorization"), "Bearer sk-openai-123");
  server.on("GET", "/v1/models", Reply{200, {}, "<html>"});
  EXPECT_EQ(get(ProviderKind::openai).error().display(), "OpenAI listed no models that write text.");
  server.on("GET", "/v1/models", Reply{200, {}, R"({"data":[{"id":"b","name":"B"},{"id":"gpt-6.1-terra"},{"id":"a"}]})"});
  EXPECT_EQ(ids(get(ProviderKind::openai)->models), "gpt-6.1-terra,a,b");
}

TEST_F(ModelList_, AnthropicPagesStopAfterTen) {
  settings.base_urls[ProviderKind::anthropic] = server.url("/");
  ASSERT_TRUE(secrets.set("ai:anthropic", "sk-ant-1234"));
  std::vector<Reply> pages;
  for (int i = 1; i <= 11; ++i)
    pages.push_back(Reply{200, {}, fmt::format(R"({{"data":[{{"id":"m{0}","display_name":"M {0}"}}],"has_more":true,"last_id":"m{0}&x"}})", i)});
  server.on_sequence("GET", "/v1/models", pages);
  auto got = get(ProviderKind::anthropic);
  ASSERT_TRUE(got) << got.error().display();
  EXPECT_EQ(got->models.size(), 10u);
  const auto seen = server.requests();
  ASSERT_EQ(seen.size(), 10u);
  EXPECT_EQ(seen[0].query, "limit=1000");
  EXPECT_EQ(seen[1].query, "limit=1000&after_id=m1%26x");
  EXPECT_EQ(seen[0].header("x-api-key"), "sk-ant-1234");
  EXPECT_EQ(seen[0].header("anthropic-version"), "2023-06-01");

  // A failed page drops the pages already read.
  server.on_sequence("GET", "/v1/models",
                     {Reply{200, {}, R"({"data":[{"id":"a"}],"has_more":true,"last_id":"a"})"}, Reply{500, {}, "{}"}});
  EXPECT_EQ(get(ProviderKind::anthropic, true).error().display(), "Anthropic is having trouble (500).");
  server.on_sequence("GET", "/v1/models", {Reply{200, {}, R"({"data":[{"id":"a"}],"has_more":false,"last_id":"a"})"}});
  EXPECT_EQ(ids(get(ProviderKind::anthropic, true)->models), "a");
}

TEST_F(ModelList_, GeminiPagesWithoutTheOpenaiPath) {
  settings.base_urls[ProviderKind::gemini] = server.url("/v1beta/openai/");
  ASSERT_TRUE(secrets.set("ai:gemini", "g-key-1234"));
  const std::string method = R"("supportedGenerationMethods":["generateContent"])";
  server.on_sequence("GET", "/v1beta/models",
                     {Reply{200, {}, fmt::format(R"({{"models":[{{"name":"models/b",{}}}],"nextPageToken":"t/1"}})", method)},
                      Reply{200, {}, fmt::format(R"({{"models":[{{"name":"models/gemini-4-hydrogen",{}}}],"nextPageToken":""}})", method)}});
  auto got = get(ProviderKind::gemini);
  ASSERT_TRUE(got) << got.error().display();
  EXPECT_EQ(ids(got->models), "gemini-4-hydrogen,b");
  const auto seen = server.requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].query, "pageSize=1000");
  EXPECT_EQ(seen[1].query, "pageSize=1000&pageToken=t%2F1");
  EXPECT_EQ(seen[1].header("x-goog-api-key"), "g-key-1234");
}

}  // namespace
