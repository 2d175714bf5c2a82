#pragma once
// The person's AI choices: which provider answers, the Ollama address and
// model, a model and a base address per hosted provider, the custom server,
// and where the built-in model and its helper are. Stored as the global
// document "ai"; the same reader takes the desktop's payloads, so older files
// and older payloads go through one migration.

#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "pl/base/error.hpp"
#include "pl/json/record.hpp"

namespace pl::store {
class Store;
}

namespace pl::ai {

namespace fs = std::filesystem;

// Which provider answers; the order decides map key order and comparison.
enum class ProviderKind : uint8_t {
  local,
  ollama,
  anthropic,
  openai,
  gemini,
  openrouter,
  mistral,
  groq,
  deepseek,
  xai,
  custom,
  off,
};

inline constexpr std::array<std::string_view, 12> provider_words = {
    "local", "ollama", "anthropic", "openai", "gemini", "openrouter",
    "mistral", "groq", "deepseek", "xai", "custom", "off"};

// The stored word ("openrouter").
std::string_view word(ProviderKind k);
// The name in messages ("Built-in model", "Google Gemini", "Off").
std::string_view label(ProviderKind k);
// The kind of exactly this word, none for any other text.
std::optional<ProviderKind> provider_from_word(std::string_view w);

// At most one entry per kind, in kind order; blank entries count as absent.
using ProviderMap = std::map<ProviderKind, std::string>;

inline constexpr std::string_view kDefaultOllamaUrl = "http://127.0.0.1:11434";
inline constexpr std::string_view kDefaultLocalModel = "qwen3.5-4b-q4km";

struct AiSettings {
  ProviderKind provider = ProviderKind::off;
  std::string ollama_url{kDefaultOllamaUrl};
  std::optional<std::string> ollama_model;
  ProviderMap models;
  std::string custom_url;
  ProviderMap base_urls;
  std::string local_model{kDefaultLocalModel};
  std::optional<fs::path> local_dir;
  std::optional<fs::path> local_helper;
  bool provider_chosen = false;

  // The stored settings, the defaults when there are none. Errors of the
  // store and of the reader come back unchanged; nothing is written.
  static Result<AiSettings> load(const store::Store& store);
  // Writes the document "ai" with its ".bak" copy. A path that is not valid
  // UTF-8 fails with "path contains invalid UTF-8 characters" before anything
  // is written.
  Status save(const store::Store& store) const;
  // The model to use for a kind: the trimmed entry when not blank, else the
  // preset's default model for the hosted kinds, else "".
  std::string model(ProviderKind k) const;
  // What to save once the built-in model is downloaded: the built-in model
  // becomes the provider while the person has not chosen one.
  AiSettings after_local_download() const;
  // The settings screen's save merged into these: the provider, the Ollama
  // address and model, the hosted models (blank ones and kinds without a
  // preset left out) and the custom address (trimmed; checked but stored as
  // typed) come from `page`; the base addresses and the built-in model's
  // fields stay. Once chosen, the provider stays chosen. A custom address
  // that is not usable is refused with custom_base's sentence.
  Checked<AiSettings> merged(const AiSettings& page) const;

  bool operator==(const AiSettings&) const = default;
};

// The form the reader takes (stored files, desktop payloads, older files):
// every field of AiSettings plus four older keys, every key optional.
struct SettingsFile {
  ProviderKind provider = ProviderKind::off;
  std::string ollama_url{kDefaultOllamaUrl};
  std::optional<std::string> ollama_model;
  ProviderMap models;
  std::string custom_url;
  ProviderMap base_urls;
  std::string local_model{kDefaultLocalModel};
  std::optional<fs::path> local_dir;
  std::optional<fs::path> local_helper;
  bool provider_chosen = false;
  std::optional<std::string> anthropic_model;
  std::optional<std::string> openai_model;
  std::optional<std::string> anthropic_url;
  std::optional<std::string> openai_url;

  // The older keys moved into the maps where the new keys hold nothing.
  AiSettings migrate() const;
};

// One line of the provider list on the settings screen.
struct ProviderStatus {
  ProviderKind kind = ProviderKind::off;
  bool available = false;
  std::string detail;

  bool operator==(const ProviderStatus&) const = default;
};

}  // namespace pl::ai

// A provider word; any other text reads as `off`, anything but a text is
// refused as a "variant identifier".
template <>
struct pl::json::Codec<pl::ai::ProviderKind> {
  static Status read(In in, pl::ai::ProviderKind& out);
  static void write(Writer& w, pl::ai::ProviderKind k);
  static Value to_value(pl::ai::ProviderKind k);
};

// An object keyed by provider words in kind order; unknown words read as `off`
// and a later entry for the same kind wins.
template <>
struct pl::json::Codec<pl::ai::ProviderMap> {
  static Status read(In in, pl::ai::ProviderMap& out);
  static void write(Writer& w, const pl::ai::ProviderMap& m);
  static Value to_value(const pl::ai::ProviderMap& m);
};

// Read through SettingsFile and the migration; written as the ten fields.
template <>
struct pl::json::Codec<pl::ai::AiSettings> {
  static Status read(In in, pl::ai::AiSettings& out);
  static void write(Writer& w, const pl::ai::AiSettings& s);
  static Value to_value(const pl::ai::AiSettings& s);
};

template <>
struct pl::json::Record<pl::ai::ProviderStatus> {
  using T = pl::ai::ProviderStatus;
  static constexpr std::string_view name = "ProviderStatus";
  static constexpr auto fields =
      std::make_tuple(Field<&T::kind>{"kind", Need::Required}, Field<&T::available>{"available", Need::Required},
                      Field<&T::detail>{"detail", Need::Required});
};
