#pragma once
// The nine providers answered with a key of the person's own: eight hosted
// services and a custom OpenAI-compatible server. Data only.

#include <array>
#include <optional>
#include <span>
#include <string_view>

#include "pl/ai/settings.hpp"
#include "pl/json/record.hpp"

namespace pl::ai::byok {

// The wire protocol: the Anthropic Messages API or OpenAI Chat Completions.
enum class Api : uint8_t { anthropic, openai };

struct Preset {
  ProviderKind kind;
  std::string_view name;
  std::string_view blurb;
  Api api;
  std::string_view base_url;       // empty for the custom server
  std::string_view default_model;  // empty for the custom server
  std::string_view account;        // the secret-store account of the key
  std::optional<std::string_view> key_url;
  std::optional<std::string_view> signup_url;
  std::string_view key_hint;
  bool key_optional;
};

// The nine presets in the order the settings screen lists them.
std::span<const Preset> presets();
// The preset of a kind; none for `local`, `ollama` and `off`.
const Preset* preset(ProviderKind k);

}  // namespace pl::ai::byok

template <>
struct pl::json::Enum<pl::ai::byok::Api> {
  static constexpr std::array<std::string_view, 2> names = {"anthropic", "openai"};
};

// Written only: the list the settings screen receives.
template <>
struct pl::json::Codec<pl::ai::byok::Preset> {
  static void write(Writer& w, const pl::ai::byok::Preset& p);
  static Value to_value(const pl::ai::byok::Preset& p);
};
