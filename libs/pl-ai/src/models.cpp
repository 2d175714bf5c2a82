// Model lists of the hosted providers, cached per provider in "ai-models".
#include "pl/ai/models.hpp"

#include <algorithm>
#include <set>

#include <fmt/format.h>

#include "pl/base/dates.hpp"
#include "pl/base/text.hpp"
#include "pl/json/codec.hpp"
#include "pl/runner/redact.hpp"
#include "pl/store/secrets.hpp"
#include "pl/store/store.hpp"

namespace pl::ai::models {

namespace {

constexpr int kMaxPages = 10;

std::optional<std::string_view> string_at(const json::Value& v, std::string_view key) {
  const auto* m = v.find(key);
  if (!m || !m->as_string()) return std::nullopt;
  return std::string_view(*m->as_string());
}

const json::Array* array_at(const json::Value& v, std::string_view key) {
  const auto* m = v.find(key);
  return m ? m->as_array() : nullptr;
}

http::Request get(std::string url, http::Headers headers) {
  http::Request r;
  r.url = std::move(url);
  r.headers = std::move(headers);
  r.carries_secret = true;
  return r;
}

Result<std::vector<ModelInfo>> anthropic_pages(http::Client& client, std::string_view base,
                                               const std::optional<std::string>& key, const byok::Who& who) {
  std::vector<ModelInfo> out;
  std::optional<std::string> after;
  for (int page = 0; page < kMaxPages; ++page) {
    std::string url = fmt::format("{}/v1/models?limit=1000", base);
    if (after) url += "&after_id=" + http::query_escape(*after);
    auto value = PL_TRY(get_json(client, get(std::move(url), {{"x-api-key", key.value_or("")}, {"anthropic-version", "2023-06-01"}}), who));
    std::ranges::move(parse_anthropic(value), std::back_inserter(out));
    const auto last = string_at(value, "last_id");
    const auto* more = value.find("has_more");
    if (!last || !more || more->as_bool() != true) break;
    after = std::string(*last);
  }
  return out;
}

Result<std::vector<ModelInfo>> gemini_pages(http::Client& client, std::string_view base,
                                            const std::optional<std::string>& key, const byok::Who& who) {
  if (base.ends_with("/openai")) base.remove_suffix(7);
  std::vector<ModelInfo> out;
  std::optional<std::string> token;
  for (int page = 0; page < kMaxPages; ++page) {
    std::string url = fmt::format("{}/models?pageSize=1000", base);
    if (token) url += "&pageToken=" + http::query_escape(*token);
    auto value = PL_TRY(get_json(client, get(std::move(url), {{"x-goog-api-key", key.value_or("")}}), who));
    std::ranges::move(parse_gemini(value), std::back_inserter(out));
    const auto next = string_at(value, "nextPageToken");
    if (!next || next->empty()) break;
    token = std::string(*next);
  }
  return out;
}

}  // namespace

ModelInfo info(std::string id, const std::optional<std::string_view>& name) {
  if (name) {
    const std::string_view trimmed = text::trim_unicode(*name);
    if (!trimmed.empty()) return {std::move(id), std::string(trimmed)};
  }
  std::string label = id;
  return {std::move(id), std::move(label)};
}

bool writes_text(const json::Value& model) {
  if (const auto* active = model.find("active"); active && active->as_bool() == false) return false;
  if (const auto* caps = model.find("capabilities"))
    if (const auto* chat = caps->find("completion_chat"); chat && chat->as_bool()) return *chat->as_bool();
  if (const auto* arch = model.find("architecture"))
    if (const auto* outs = array_at(*arch, "output_modalities"))
      return std::ranges::any_of(*outs, [](const json::Value& v) { return v.as_string() && *v.as_string() == "text"; });
  const std::string id = text::to_ascii_lower(string_at(model, "id").value_or(""));
  return std::ranges::none_of(NOT_TEXT_WORDS, [&](std::string_view w) { return id.find(w) != std::string::npos; });
}

std::vector<ModelInfo> parse_anthropic(const json::Value& page) {
  std::vector<ModelInfo> out;
  if (const auto* data = array_at(page, "data"))
    for (const auto& m : *data)
      if (auto id = string_at(m, "id")) out.push_back(info(std::string(*id), string_at(m, "display_name")));
  return out;
}

std::vector<ModelInfo> parse_openai(const json::Value& page, bool use_names) {
  std::vector<ModelInfo> out;
  if (const auto* data = array_at(page, "data"))
    for (const auto& m : *data) {
      auto id = string_at(m, "id");
      if (!id || !writes_text(m)) continue;
      out.push_back(info(std::string(*id), use_names ? string_at(m, "name") : std::nullopt));
    }
  return out;
}

std::vector<ModelInfo> parse_gemini(const json::Value& page) {
  std::vector<ModelInfo> out;
  if (const auto* list = array_at(page, "models"))
    for (const auto& m : *list) {
      const auto* methods = array_at(m, "supportedGenerationMethods");
      auto name = string_at(m, "name");
      if (!methods || !name) continue;
      if (std::ranges::none_of(*methods, [](const json::Value& v) {
            return v.as_string() && *v.as_string() == "generateContent";
          }))
        continue;
      std::string_view id = *name;
      if (id.starts_with("models/")) id.remove_prefix(7);
      out.push_back(info(std::string(id), string_at(m, "displayName")));
    }
  return out;
}

std::vector<ModelInfo> default_first(std::vector<ModelInfo> models, std::string_view id) {
  auto it = std::ranges::find(models, id, &ModelInfo::id);
  if (it != models.end()) std::rotate(models.begin(), it, it + 1);
  return models;
}

Result<json::Value> get_json(http::Client& client, const http::Request& request, const byok::Who& who) {
  auto [status, value] = PL_TRY([&]() -> Result<std::pair<uint16_t, json::Value>> {
    auto sent = byok::send(client, request, who);
    if (!sent) return std::unexpected(msg(sent.error()));
    return std::move(*sent);
  }());
  if (status < 200 || status > 299) return std::unexpected(msg(byok::api_error(who.name, status, value)));
  return std::move(value);
}

Result<std::vector<ModelInfo>> fetch(ProviderKind kind, std::string_view base, const std::optional<std::string>& key) {
  const byok::Preset* p = byok::preset(kind);
  if (!p) return std::unexpected(msg("No model list."));
  const byok::Who who = byok::Who::of(*p, base);
  base = byok::without_trailing_slashes(base);
  auto made = byok::client();
  if (!made) return std::unexpected(msg(made.error()));
  http::Client& client = *made;
  std::vector<ModelInfo> models;
  if (p->api == byok::Api::anthropic) {
    models = PL_TRY(anthropic_pages(client, base, key, who));
  } else if (kind == ProviderKind::gemini) {
    models = PL_TRY(gemini_pages(client, base, key, who));
  } else {
    http::Headers headers;
    if (key) headers.emplace_back("Authorization", fmt::format("Bearer {}", *key));
    auto request = get(fmt::format("{}/models", base), std::move(headers));
    // As in the chat call: a custom server may be plain http on the person's network.
    request.carries_secret = key.has_value() && kind != ProviderKind::custom;
    auto value = PL_TRY(get_json(client, request, who));
    models = parse_openai(value, kind == ProviderKind::openrouter);
    std::ranges::stable_sort(models, std::less<>(), &ModelInfo::id);
  }
  std::set<std::string, std::less<>> seen;
  std::erase_if(models, [&](const ModelInfo& m) { return !seen.insert(m.id).second; });
  if (models.empty()) return std::unexpected(msg(fmt::format("{} listed no models that write text.", who.name)));
  return models;
}

Result<ModelList> list(const store::Store& store, secrets::Secrets& secrets, const AiSettings& settings,
                       ProviderKind kind, bool refresh) {
  const byok::Preset* p = byok::preset(kind);
  if (!p) return std::unexpected(msg(fmt::format("{} has no model list.", label(kind))));
  auto base = byok::base_url(kind, settings);
  if (!base) return std::unexpected(msg(base.error()));
  std::optional<std::string> key;
  if (p->key_optional || secrets.has(p->account)) key = PL_TRY(byok::saved_key(secrets, p->account));
  if (!key && !p->key_optional)
    return std::unexpected(msg(fmt::format("No {} API key. Add one in Settings, AI.", p->name)));

  Cache cache;
  if (auto stored = store.global<Cache>(kCacheDocument); stored && *stored) cache = std::move(**stored);
  const uint64_t now = dates::now_unix();
  if (!refresh) {
    auto it = cache.entries.find(kind);
    if (it != cache.entries.end() && it->second.base == *base) {
      const uint64_t age = now > it->second.fetched_unix ? now - it->second.fetched_unix : 0;
      if (age < kFreshSeconds) return it->second.list;
    }
  }
  auto fetched = fetch(kind, *base, key);
  if (!fetched) {
    runner::Redactor redactor;
    if (key) redactor.add(*key);
    return std::unexpected(msg(redactor.apply(fetched.error().display())));
  }
  ModelList out{default_first(std::move(*fetched), p->default_model), std::string(p->default_model),
                dates::now_rfc3339()};
  cache.entries.insert_or_assign(kind, CacheEntry{*base, now, out});
  (void)store.put_global(kCacheDocument, cache);  // a cache that cannot be written is only slower next time
  return out;
}

}  // namespace pl::ai::models

namespace pl::json {

using ai::models::Cache;
using ai::models::CacheEntry;

Status Codec<Cache>::read(In in, Cache& out) {
  PL_TRY(expect_object(in));
  out.entries.clear();
  auto c = in.cursor();
  std::string_view key;
  In item = in;
  uint32_t key_end = 0;
  while (c.next_member(key, item, key_end)) {
    auto kind = ai::provider_from_word(key);
    if (!kind) return std::unexpected(json_error(fmt::format("unknown variant `{}`, expected a provider word", key)));
    CacheEntry entry;
    PL_TRY(read_into(item, entry));
    out.entries.insert_or_assign(*kind, std::move(entry));
  }
  return ok();
}

void Codec<Cache>::write(Writer& w, const Cache& c) {
  w.begin_object();
  for (const auto& [k, entry] : c.entries) {
    w.key(ai::word(k));
    json::write(w, entry);
  }
  w.end_object();
}

Value Codec<Cache>::to_value(const Cache& c) {
  Object o;
  for (const auto& [k, entry] : c.entries) o[ai::word(k)] = json::to_value(entry);
  return Value(std::move(o));
}

}  // namespace pl::json
