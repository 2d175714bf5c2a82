// Hosted provider calls against a fake provider on 127.0.0.1: the request as
// sent, the answers read back, the refusals, and the key kept out of errors.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "pl/ai/byok.hpp"
#include "pl/json/json.hpp"
#include "pl/json/document.hpp"
#include "pl/store/secrets.hpp"
#include "testkit/http_server.hpp"
#include "testkit/testkit.hpp"

namespace {

using namespace pl::ai;
using testkit::Reply;

constexpr std::string_view kKey = "sk-test-1234567890";

TEST(ByokText, CustomBase) {
  const std::string refusal = "The server address must start with http:// or https://, like http://127.0.0.1:1234/v1.";
  struct Case {
    std::string in, want;
  } cases[] = {
      {"http://127.0.0.1:1234", "http://127.0.0.1:1234/v1"},
      {" https://h.example/api// ", "https://h.example/api"},
      {"http://h:1/v1/chat/completions/", "http://h:1/v1"},
      {"http://h:1/chat/completions", "http://h:1/v1"},
      {"HTTP://h", "error: " + refusal},
      {"ftp://h/v1", "error: " + refusal},
      {"http://h /v1", "error: " + refusal},
      {"http://", "error: " + refusal},
      {"", "error: " + refusal},
  };
  for (const auto& c : cases) {
    auto got = byok::custom_base(c.in);
    EXPECT_EQ(got ? *got : "error: " + got.error(), c.want) << c.in;
  }
  AiSettings s;
  EXPECT_EQ(byok::base_url(ProviderKind::custom, s).error(), "Add the address of your server in Settings, AI.");
  EXPECT_EQ(byok::base_url(ProviderKind::ollama, s).error(), "Ollama does not use an API key.");
  s.base_urls[ProviderKind::openai] = " http://proxy.example/v1/ ";
  EXPECT_EQ(*byok::base_url(ProviderKind::openai, s), "http://proxy.example/v1/");
  EXPECT_EQ(*byok::base_url(ProviderKind::mistral, s), "https://api.mistral.ai/v1");
}

TEST(ByokText, ApiError) {
  const std::string long_detail(1000, 'd');
  struct Case {
    int status;
    std::string body, want;
  } cases[] = {
      {401, R"({"error":{"message":" bad key "}})", "X did not accept the API key. Check that it is complete and still active. Details: bad key"},
      {402, "null", "X says the account is out of credit."},
      {403, R"({"error":"no"})", "X did not allow this request. The key may not have access to this model or region. Details: no"},
      {404, R"({"message":"m","detail":"d"})", "X does not know this model or address. Details: m"},
      {408, R"({"detail":"d"})", "X took too long to answer. Details: d"},
      {413, "[]", "The request was too large for X."},
      {429, R"([{"error":{"message":"first"}},{"error":"second"}])", "X says slow down (rate limit or no credit). Details: first"},
      {503, "{}", "X is busy right now (503). Try again in a minute."},
      {529, "{}", "X is busy right now (529). Try again in a minute."},
      {500, "{}", "X is having trouble (500)."},
      {302, R"({"error":{"message":5}})", "X refused the request (302)."},
      {400, fmt::format(R"({{"error":"{}"}})", long_detail), "X refused the request (400). Details: " + std::string(300, 'd') + "..."},
      {400, R"({"error":")" + std::string(299, 'e') + R"(   xyz"})", "X refused the request (400). Details: " + std::string(299, 'e') + "..."},
  };
  for (const auto& c : cases) {
    auto body = pl::json::parse_value(c.body);
    ASSERT_TRUE(body) << c.body;
    EXPECT_EQ(byok::api_error("X", static_cast<uint16_t>(c.status), *body), c.want) << c.status;
  }
}

TEST(ByokText, Status) {
  auto secrets = pl::secrets::Secrets::memory();
  AiSettings s;
  EXPECT_EQ(byok::status(ProviderKind::openai, s, secrets).detail, "No OpenAI API key. Add one in Settings, AI.");
  ASSERT_TRUE(secrets.set("ai:openai", "k-123456"));
  const auto st = byok::status(ProviderKind::openai, s, secrets);
  EXPECT_TRUE(st.available);
  EXPECT_EQ(st.detail, "Key saved in the keyring. Model gpt-6.1-terra.");
  EXPECT_EQ(byok::status(ProviderKind::custom, s, secrets).detail, "Add the address of your server in Settings, AI.");
  s.custom_url = "ftp://x";
  EXPECT_EQ(byok::status(ProviderKind::custom, s, secrets).detail,
            "The server address must start with http:// or https://, like http://127.0.0.1:1234/v1.");
  s.custom_url = "http://127.0.0.1:1234";
  EXPECT_EQ(byok::status(ProviderKind::custom, s, secrets).detail, "Add the model name your server uses.");
  s.models[ProviderKind::custom] = "qwen";
  EXPECT_EQ(byok::status(ProviderKind::custom, s, secrets).detail, "http://127.0.0.1:1234/v1, model qwen. No key.");
  EXPECT_FALSE(byok::status(ProviderKind::local, s, secrets).available);
  EXPECT_EQ(byok::status(ProviderKind::off, s, secrets).detail, "Off does not use an API key.");
}

// The fake provider's settings: every hosted kind and the custom server at it.
std::string settings_for(const testkit::HttpServer& server, std::string_view extra = "") {
  return fmt::format(R"({{"base_urls":{{"anthropic":"{0}","openai":"{0}/v1//"}},"custom_url":"{0}/v1"{1}}})",
                     server.url(""), extra);
}

// A completion with settings_for(server, extra) and the key (if any) in
// memory: the answer, or the refusal's display text after "error: ". A blank
// key goes to the store as it is (the front ends never save one), so the
// reader that counts it as missing is tried.
std::string complete_at(const testkit::HttpServer& server, ProviderKind kind, std::optional<std::string_view> key,
                        std::string_view system = "s", std::string_view prompt = "p", std::string_view extra = "") {
  auto secrets = pl::secrets::Secrets::memory();
  const std::string account(byok::preset(kind)->account);
  if (key) {
    if (key->find_first_not_of(" \t") == std::string_view::npos) {
      EXPECT_TRUE(secrets.backend().set(account, std::string(*key)));
    } else {
      EXPECT_TRUE(secrets.set(account, std::string(*key)));
    }
  }
  auto settings = pl::json::from_text<AiSettings>(settings_for(server, extra));
  EXPECT_TRUE(settings);
  auto r = byok::complete(*settings, secrets, kind, system, prompt);
  return r ? *r : "error: " + r.error().display();
}

TEST(ByokComplete, AnthropicRequestAndAnswer) {
  testkit::HttpServer server;
  server.on("POST", "/v1/messages",
            Reply{200, {}, R"({"content":[{"type":"text","text":"Hel"},{"type":"tool_use"},{"type":"text","text":"lo"}]})"});
  EXPECT_EQ(complete_at(server, ProviderKind::anthropic, kKey, "Be brief.", "Hi"), "Hello");
  const auto seen = server.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "POST");
  EXPECT_EQ(seen[0].header("x-api-key"), kKey);
  EXPECT_EQ(seen[0].header("anthropic-version"), "2023-06-01");
  EXPECT_EQ(seen[0].header("anthropic-beta"), "server-side-fallback-2026-07-01");
  EXPECT_EQ(seen[0].header("user-agent"), "");
  EXPECT_EQ(seen[0].body,
            R"({"model":"claude-sonnet-5-5","max_tokens":16000,"system":"Be brief.","messages":[{"role":"user","content":"Hi"}],"fallbacks":"default"})");

  // Refusals: the key masked in the detail, a bare 500, a declined answer.
  auto with_reply = [&](Reply reply, std::string_view extra = "") {
    server.on("POST", "/v1/messages", std::move(reply));
    return complete_at(server, ProviderKind::anthropic, kKey, "s", "p", extra);
  };
  EXPECT_EQ(with_reply(Reply{401, {}, R"({"error":{"message":"bad key sk-test-1234567890"}})"}),
            "error: Anthropic did not accept the API key. Check that it is complete and still active. Details: bad key "
            "\u2022\u2022\u2022\u2022");
  EXPECT_EQ(with_reply(Reply{500, {}, "{}"}), "error: Anthropic is having trouble (500).");
  EXPECT_EQ(with_reply(Reply{200, {}, R"({"stop_reason":"refusal","content":[{"type":"text","text":"no"}]})"}),
            "error: Anthropic declined this request.");
  EXPECT_EQ(with_reply(Reply{200, {}, "not json"}), "error: Anthropic gave an empty answer.");
  EXPECT_EQ(with_reply(Reply{301, {{"Location", "/elsewhere"}}, ""}), "error: Anthropic refused the request (301).");
  EXPECT_EQ(server.count("POST", "/elsewhere"), 0u) << "a key never follows a redirect";
  // Another model sends neither the fallback member nor its header.
  EXPECT_EQ(with_reply(Reply{200, {}, R"({"content":[{"type":"text","text":"x"}]})"},
                       R"(,"models":{"anthropic":"claude-sonnet-5-55"})"),
            "x");
  const auto last = server.requests().back();
  EXPECT_EQ(last.header("anthropic-beta"), "");
  EXPECT_EQ(last.body.find("fallbacks"), std::string::npos);
}

TEST(ByokComplete, NoKeyNoRequest) {
  testkit::HttpServer server;
  EXPECT_EQ(complete_at(server, ProviderKind::openai, std::nullopt), "error: No OpenAI API key. Add one in Settings, AI.");
  EXPECT_EQ(complete_at(server, ProviderKind::openai, "   "), "error: No OpenAI API key. Add one in Settings, AI.");
  EXPECT_TRUE(server.requests().empty());
}

class Chat : public ::testing::Test {
 protected:
  pl::Result<std::string> ask(ProviderKind kind, Reply reply, std::optional<std::string> key = std::nullopt) {
    server.on("POST", path, std::move(reply));
    if (key) {
      EXPECT_TRUE(secrets.set(byok::preset(kind)->account, *key));
    }
    return byok::complete(settings, secrets, kind, "sys", "user");
  }
  testkit::HttpServer server;
  pl::secrets::Secrets secrets = pl::secrets::Secrets::memory();
  AiSettings settings;
  std::string path = "/v1/chat/completions";
};

TEST_F(Chat, CustomServerWithoutAKeySendsNoAuthorization) {
  settings.custom_url = server.url("/v1/chat/completions/");
  settings.models[ProviderKind::custom] = "m";
  auto r = ask(ProviderKind::custom, Reply{200, {}, R"({"choices":[{"message":{"content":[{"text":"a"},{"x":1},{"text":"b"}]}}]})"});
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_EQ(*r, "ab");
  const auto seen = server.requests().at(0);
  EXPECT_EQ(seen.header("authorization"), "");
  EXPECT_EQ(seen.body, R"({"model":"m","messages":[{"role":"system","content":"sys"},{"role":"user","content":"user"}]})");

  r = ask(ProviderKind::custom, Reply{200, {}, R"({"choices":[{"message":{"content":"  ok  "}}]})"}, "key-456789");
  EXPECT_EQ(*r, "  ok  ");
  EXPECT_EQ(server.requests().back().header("authorization"), "Bearer key-456789");
  r = ask(ProviderKind::custom, Reply{200, {}, R"({"choices":[{"finish_reason":"content_filter"}]})"});
  EXPECT_EQ(r.error().display(), "Your server declined this request.");
  r = ask(ProviderKind::custom, Reply{200, {}, R"({"choices":[]})"});
  EXPECT_EQ(r.error().display(), "Your server gave an empty answer.");
  r = ask(ProviderKind::custom, Reply{404, {}, R"({"error":"unknown model key-456789"})"});
  EXPECT_EQ(r.error().display(), "Your server does not know this model or address. Details: unknown model \u2022\u2022\u2022\u2022");
  settings.models[ProviderKind::custom] = " ";
  EXPECT_EQ(ask(ProviderKind::custom, Reply{}).error().display(), "Add the model name for Custom (OpenAI-compatible) in Settings, AI.");
}

TEST_F(Chat, GeminiDefaultPathKeepsOneSlash) {
  path = "/v1beta/openai/chat/completions";
  settings.base_urls[ProviderKind::gemini] = server.url("/v1beta/openai/");
  auto r = ask(ProviderKind::gemini, Reply{200, {}, R"({"choices":[{"message":{"content":"hi"}}]})"}, "g-123456");
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_EQ(server.requests().at(0).header("authorization"), "Bearer g-123456");
  EXPECT_EQ(server.requests().at(0).body.find(R"("model":"gemini-4-hydrogen")"), 1u);
}

TEST_F(Chat, UnreachableServers) {
  const auto refused = testkit::refused_port();
  const std::string closed = refused.url("/v1");
  settings.custom_url = closed;
  settings.models[ProviderKind::custom] = "m";
  EXPECT_EQ(ask(ProviderKind::custom, Reply{}).error().display(),
            fmt::format("Could not reach your server at {}. Check that it is running and the address is right.", closed));
  settings.base_urls[ProviderKind::xai] = closed;
  EXPECT_EQ(ask(ProviderKind::xai, Reply{}, "x-123456").error().display(), "Could not reach xAI. Check the connection.");
  // A hosted provider's key never goes over plain http to another machine.
  settings.base_urls[ProviderKind::xai] = "http://192.0.2.1/v1";
  EXPECT_EQ(ask(ProviderKind::xai, Reply{}).error().display(),
            "Portlark sends secrets only over https, and http://192.0.2.1/v1/chat/completions is a plain http address.");
}

}  // namespace
