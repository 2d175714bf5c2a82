#pragma once
// The models a hosted provider offers: asked of the provider, only those that
// write text, the preset's default first, and kept in the store's global
// document "ai-models" for 24 hours per provider and base address.

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pl/ai/byok.hpp"
#include "pl/ai/settings.hpp"
#include "pl/base/error.hpp"
#include "pl/json/record.hpp"
#include "pl/json/value.hpp"
#include "pl/net/http.hpp"

namespace pl::store {
class Store;
}
namespace pl::secrets {
class Secrets;
}

namespace pl::ai::models {

struct ModelInfo {
  std::string id;
  std::string label;
  bool operator==(const ModelInfo&) const = default;
};

struct ModelList {
  std::vector<ModelInfo> models;
  std::string default_;  // "default": the preset's default model id
  std::string fetched_at;  // RFC 3339
  bool operator==(const ModelList&) const = default;
};

struct CacheEntry {
  std::string base;  // the base address the list came from, as `byok::base_url` gave it
  uint64_t fetched_unix = 0;
  ModelList list;
  bool operator==(const CacheEntry&) const = default;
};

// The document "ai-models": one entry per provider, in kind order.
struct Cache {
  std::map<ProviderKind, CacheEntry> entries;
};

inline constexpr std::string_view kCacheDocument = "ai-models";
// How long a cached list stays fresh.
inline constexpr uint64_t kFreshSeconds = 86'400;

// Words in an id that mark a model that does not write text.
inline constexpr std::array<std::string_view, 12> NOT_TEXT_WORDS = {
    "embed", "whisper", "tts", "dall-e", "moderation", "transcribe", "image", "realtime", "audio", "babbage", "davinci",
    "sora"};

// The provider's models, from the cache when fresh unless `refresh`.
Result<ModelList> list(const store::Store& store, secrets::Secrets& secrets, const AiSettings& settings,
                       ProviderKind kind, bool refresh);
// Asks the provider; the list filtered and without repeated ids. Errors are
// not masked here: the caller knows the key.
Result<std::vector<ModelInfo>> fetch(ProviderKind kind, std::string_view base, const std::optional<std::string>& key);
// One page: the answer's JSON, or the error for a failed send or a refused call.
Result<json::Value> get_json(http::Client& client, const http::Request& request, const byok::Who& who);

std::vector<ModelInfo> parse_anthropic(const json::Value& page);
std::vector<ModelInfo> parse_openai(const json::Value& page, bool use_names);
std::vector<ModelInfo> parse_gemini(const json::Value& page);
// Whether one model object of a list writes text.
bool writes_text(const json::Value& model);
// The label is the trimmed name when it has one, else the id.
ModelInfo info(std::string id, const std::optional<std::string_view>& name);
// The first model whose id is `id` moved to the front; else unchanged.
std::vector<ModelInfo> default_first(std::vector<ModelInfo> models, std::string_view id);

}  // namespace pl::ai::models

template <>
struct pl::json::Record<pl::ai::models::ModelInfo> {
  using T = pl::ai::models::ModelInfo;
  static constexpr std::string_view name = "ModelInfo";
  static constexpr auto fields =
      std::make_tuple(Field<&T::id>{"id", Need::Required}, Field<&T::label>{"label", Need::Required});
};
template <>
struct pl::json::Record<pl::ai::models::ModelList> {
  using T = pl::ai::models::ModelList;
  static constexpr std::string_view name = "ModelList";
  static constexpr auto fields = std::make_tuple(Field<&T::models>{"models", Need::Required},
                                                 Field<&T::default_>{"default", Need::Required},
                                                 Field<&T::fetched_at>{"fetched_at", Need::Required});
};
template <>
struct pl::json::Record<pl::ai::models::CacheEntry> {
  using T = pl::ai::models::CacheEntry;
  static constexpr std::string_view name = "CacheEntry";
  static constexpr auto fields = std::make_tuple(Field<&T::base>{"base", Need::Required},
                                                 Field<&T::fetched_unix>{"fetched_unix", Need::Required},
                                                 Field<&T::list>{"list", Need::Required});
};
// An object keyed by provider words in kind order; a word that names no
// provider fails the read, so the whole cache counts as empty.
template <>
struct pl::json::Codec<pl::ai::models::Cache> {
  static Status read(In in, pl::ai::models::Cache& out);
  static void write(Writer& w, const pl::ai::models::Cache& c);
  static Value to_value(const pl::ai::models::Cache& c);
};
