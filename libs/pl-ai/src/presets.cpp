#include "pl/ai/presets.hpp"

#include "pl/json/codec.hpp"
#include "pl/json/document.hpp"

namespace pl::ai::byok {

namespace {

using K = ProviderKind;

constexpr std::array<Preset, 9> kPresets = {{
    {K::anthropic, "Anthropic", "Claude models", Api::anthropic, "https://api.anthropic.com", "claude-sonnet-5-5",
     "ai:anthropic", "https://console.anthropic.com/settings/keys", "https://console.anthropic.com",
     "Any name, pick when it expires", false},
    {K::openai, "OpenAI", "GPT models", Api::openai, "https://api.openai.com/v1", "gpt-6.1-terra", "ai:openai",
     "https://platform.openai.com/api-keys", "https://platform.openai.com/signup", "Permissions: All", false},
    {K::gemini, "Google Gemini", "Gemini models from Google AI Studio", Api::openai,
     "https://generativelanguage.googleapis.com/v1beta/openai/", "gemini-4-hydrogen", "ai:gemini",
     "https://aistudio.google.com/apikey", "https://aistudio.google.com", "Any project", false},
    {K::openrouter, "OpenRouter", "Hundreds of models with one key", Api::openai, "https://openrouter.ai/api/v1",
     "anthropic/claude-sonnet-5.5", "ai:openrouter", "https://openrouter.ai/keys", "https://openrouter.ai",
     "Credit limit: optional", false},
    {K::mistral, "Mistral", "Mistral models, hosted in Europe", Api::openai, "https://api.mistral.ai/v1",
     "mistral-medium-latest", "ai:mistral", "https://console.mistral.ai/api-keys", "https://console.mistral.ai",
     "Any name and expiry", false},
    {K::groq, "Groq", "Open models, answered very fast", Api::openai, "https://api.groq.com/openai/v1",
     "openai/gpt-oss-120b", "ai:groq", "https://console.groq.com/keys", "https://console.groq.com", "Any name",
     false},
    {K::deepseek, "DeepSeek", "DeepSeek models", Api::openai, "https://api.deepseek.com", "deepseek-flash",
     "ai:deepseek", "https://platform.deepseek.com/api_keys", "https://platform.deepseek.com", "Any name", false},
    {K::xai, "xAI", "Grok models", Api::openai, "https://api.x.ai/v1", "grok-4.7", "ai:xai", "https://console.x.ai",
     "https://accounts.x.ai", "Any name", false},
    {K::custom, "Custom (OpenAI-compatible)", "LM Studio, Together and others", Api::openai, "", "", "ai:custom",
     std::nullopt, std::nullopt, "", true},
}};

}  // namespace

std::span<const Preset> presets() { return kPresets; }

const Preset* preset(ProviderKind k) {
  // The hosted kinds sit in the same order as the presets, two places later.
  const auto i = static_cast<size_t>(k);
  if (i < 2 || i - 2 >= kPresets.size()) return nullptr;
  return &kPresets[i - 2];
}

}  // namespace pl::ai::byok

namespace pl::json {

using ai::byok::Preset;

void Codec<Preset>::write(Writer& w, const Preset& p) {
  w.begin_object();
  w.key("kind");
  json::write(w, p.kind);
  w.key("name");
  w.string(p.name);
  w.key("blurb");
  w.string(p.blurb);
  w.key("api");
  json::write(w, p.api);
  w.key("base_url");
  w.string(p.base_url);
  w.key("default_model");
  w.string(p.default_model);
  w.key("account");
  w.string(p.account);
  w.key("key_url");
  json::write(w, p.key_url);
  w.key("signup_url");
  json::write(w, p.signup_url);
  w.key("key_hint");
  w.string(p.key_hint);
  w.key("key_optional");
  w.boolean(p.key_optional);
  w.end_object();
}

// The same members as the writer, in the process's object order.
Value Codec<Preset>::to_value(const Preset& p) { return *parse_value(to_compact(p)); }

}  // namespace pl::json
