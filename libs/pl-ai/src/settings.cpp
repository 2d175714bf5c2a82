#include "pl/ai/settings.hpp"

#include <algorithm>

#include "pl/ai/byok.hpp"
#include "pl/ai/presets.hpp"
#include "pl/base/text.hpp"
#include "pl/json/codec.hpp"
#include "pl/json/document.hpp"
#include "pl/json/path.hpp"
#include "pl/model/artifact.hpp"
#include "pl/store/store.hpp"

template <>
struct pl::json::Record<pl::ai::AiSettings> {
  using T = pl::ai::AiSettings;
  static constexpr std::string_view name = "AiSettings";
  static constexpr auto fields = std::make_tuple(
      Field<&T::provider>{"provider", Need::Default}, Field<&T::ollama_url>{"ollama_url", Need::Default},
      Field<&T::ollama_model>{"ollama_model", Need::Optional, Emit::NullIfAbsent},
      Field<&T::models>{"models", Need::Default}, Field<&T::custom_url>{"custom_url", Need::Default},
      Field<&T::base_urls>{"base_urls", Need::Default}, Field<&T::local_model>{"local_model", Need::Default},
      Field<&T::local_dir>{"local_dir", Need::Optional, Emit::NullIfAbsent},
      Field<&T::local_helper>{"local_helper", Need::Optional, Emit::NullIfAbsent},
      Field<&T::provider_chosen>{"provider_chosen", Need::Default});
};

template <>
struct pl::json::Record<pl::ai::SettingsFile> {
  using T = pl::ai::SettingsFile;
  static constexpr std::string_view name = "SettingsFile";
  static constexpr auto fields = std::make_tuple(
      Field<&T::provider>{"provider", Need::Default}, Field<&T::ollama_url>{"ollama_url", Need::Default},
      Field<&T::ollama_model>{"ollama_model", Need::Optional}, Field<&T::models>{"models", Need::Default},
      Field<&T::custom_url>{"custom_url", Need::Default}, Field<&T::base_urls>{"base_urls", Need::Default},
      Field<&T::local_model>{"local_model", Need::Default}, Field<&T::local_dir>{"local_dir", Need::Optional},
      Field<&T::local_helper>{"local_helper", Need::Optional},
      Field<&T::provider_chosen>{"provider_chosen", Need::Default},
      Field<&T::anthropic_model>{"anthropic_model", Need::Optional},
      Field<&T::openai_model>{"openai_model", Need::Optional},
      Field<&T::anthropic_url>{"anthropic_url", Need::Optional},
      Field<&T::openai_url>{"openai_url", Need::Optional});
};

namespace pl::ai {

namespace {

constexpr std::array<std::string_view, 12> kLabels = {
    "Built-in model", "Ollama", "Anthropic", "OpenAI", "Google Gemini", "OpenRouter",
    "Mistral", "Groq", "DeepSeek", "xAI", "Custom (OpenAI-compatible)", "Off"};

// Earlier versions' defaults, which mean "nothing chosen" in older files.
constexpr std::string_view kOldAnthropicModel = "claude-sonnet-5-5";
constexpr std::string_view kOldOpenaiModel = "gpt-5-mini";

std::string_view without_trailing_slashes(std::string_view s) {
  while (!s.empty() && s.back() == '/') s.remove_suffix(1);
  return s;
}

// Step of the migration for an older model key.
void move_model(ProviderMap& models, ProviderKind k, const std::optional<std::string>& old,
                std::string_view old_default) {
  if (!old) return;
  const std::string_view v = text::trim_unicode(*old);
  if (v.empty() || v == old_default || models.contains(k)) return;
  models.emplace(k, std::string(v));
}

std::string_view openai_root() {
  std::string_view base = byok::preset(ProviderKind::openai)->base_url;
  if (base.ends_with("/v1")) base.remove_suffix(3);
  return base;
}

}  // namespace

std::string_view word(ProviderKind k) { return provider_words[static_cast<size_t>(k)]; }

std::string_view label(ProviderKind k) { return kLabels[static_cast<size_t>(k)]; }

std::optional<ProviderKind> provider_from_word(std::string_view w) {
  auto it = std::find(provider_words.begin(), provider_words.end(), w);
  if (it == provider_words.end()) return std::nullopt;
  return static_cast<ProviderKind>(it - provider_words.begin());
}

AiSettings SettingsFile::migrate() const {
  AiSettings s;
  s.provider = provider;
  s.ollama_url = ollama_url;
  s.ollama_model = ollama_model;
  s.models = models;
  s.custom_url = custom_url;
  s.base_urls = base_urls;
  s.local_model = local_model;
  s.local_dir = local_dir;
  s.local_helper = local_helper;
  s.provider_chosen = provider_chosen;

  move_model(s.models, ProviderKind::anthropic, anthropic_model, kOldAnthropicModel);
  move_model(s.models, ProviderKind::openai, openai_model, kOldOpenaiModel);
  if (anthropic_url) {
    const std::string_view v = without_trailing_slashes(text::trim_unicode(*anthropic_url));
    if (!v.empty() && v != byok::preset(ProviderKind::anthropic)->base_url &&
        !s.base_urls.contains(ProviderKind::anthropic))
      s.base_urls.emplace(ProviderKind::anthropic, std::string(v));
  }
  if (openai_url) {
    const std::string_view v = without_trailing_slashes(text::trim_unicode(*openai_url));
    if (!v.empty() && v != openai_root() && !s.base_urls.contains(ProviderKind::openai))
      s.base_urls.emplace(ProviderKind::openai, std::string(v) + "/v1");
  }
  return s;
}

Result<AiSettings> AiSettings::load(const store::Store& store) {
  std::optional<AiSettings> stored = PL_TRY(store.global<AiSettings>("ai"));
  return stored ? std::move(*stored) : AiSettings{};
}

Status AiSettings::save(const store::Store& store) const {
  // The writer would store such a path mangled; refuse before touching the file.
  if (local_dir) PL_TRY(model::check_path(*local_dir));
  if (local_helper) PL_TRY(model::check_path(*local_helper));
  return store.put_global("ai", *this);
}

std::string AiSettings::model(ProviderKind k) const {
  if (auto it = models.find(k); it != models.end()) {
    const std::string_view v = text::trim_unicode(it->second);
    if (!v.empty()) return std::string(v);
  }
  if (const byok::Preset* p = byok::preset(k)) return std::string(p->default_model);
  return {};
}

Checked<AiSettings> AiSettings::merged(const AiSettings& page) const {
  AiSettings out = *this;
  out.custom_url = text::trim_unicode(page.custom_url);
  if (!out.custom_url.empty()) PL_TRY(byok::custom_base(out.custom_url));
  out.models.clear();
  for (const auto& [kind, name] : page.models) {
    const std::string_view v = text::trim_unicode(name);
    if (byok::preset(kind) && !v.empty()) out.models.emplace(kind, std::string(v));
  }
  out.ollama_url = text::trim_unicode(page.ollama_url);
  out.ollama_model.reset();
  if (page.ollama_model) {
    const std::string_view v = text::trim_unicode(*page.ollama_model);
    if (!v.empty()) out.ollama_model = std::string(v);
  }
  out.provider = page.provider;
  out.provider_chosen = provider_chosen || page.provider != provider;
  return out;
}

AiSettings AiSettings::after_local_download() const {
  AiSettings out = *this;
  if (provider == ProviderKind::off && !provider_chosen) out.provider = ProviderKind::local;
  return out;
}

}  // namespace pl::ai

namespace pl::json {

using ai::ProviderKind;

Status Codec<ProviderKind>::read(In in, ProviderKind& out) {
  if (in.kind() != Kind::String) return std::unexpected(in.type_error("variant identifier"));
  // A word that is not one of ours (a newer or a mistyped provider) means no AI.
  out = ai::provider_from_word(in.str()).value_or(ProviderKind::off);
  return ok();
}

void Codec<ProviderKind>::write(Writer& w, ProviderKind k) { w.string(ai::word(k)); }

Value Codec<ProviderKind>::to_value(ProviderKind k) { return Value(ai::word(k)); }

Status Codec<ai::ProviderMap>::read(In in, ai::ProviderMap& out) {
  PL_TRY(expect_object(in));
  out.clear();
  auto c = in.cursor();
  std::string_view key;
  In item = in;
  uint32_t key_end = 0;
  while (c.next_member(key, item, key_end)) {
    std::string v;
    PL_TRY(read_into(item, v));
    out.insert_or_assign(ai::provider_from_word(key).value_or(ProviderKind::off), std::move(v));
  }
  return ok();
}

void Codec<ai::ProviderMap>::write(Writer& w, const ai::ProviderMap& m) {
  w.begin_object();
  for (const auto& [k, v] : m) {
    w.key(ai::word(k));
    w.string(v);
  }
  w.end_object();
}

Value Codec<ai::ProviderMap>::to_value(const ai::ProviderMap& m) {
  Object o;
  for (const auto& [k, v] : m) o[ai::word(k)] = Value(v);
  return Value(std::move(o));
}

Status Codec<ai::AiSettings>::read(In in, ai::AiSettings& out) {
  ai::SettingsFile file;
  PL_TRY(read_record(in, record_ops<ai::SettingsFile>(), &file));
  out = file.migrate();
  return ok();
}

void Codec<ai::AiSettings>::write(Writer& w, const ai::AiSettings& s) {
  write_record(w, record_ops<ai::AiSettings>(), &s);
}

Value Codec<ai::AiSettings>::to_value(const ai::AiSettings& s) {
  Object o;
  fields_to_object(o, record_ops<ai::AiSettings>(), &s);
  return Value(std::move(o));
}

}  // namespace pl::json
