#pragma once
// The Ollama client: its model list, the model to use, one chat, and the
// settings screen's line. Ollama sits at the settings' address, usually on
// this machine.

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "pl/ai/settings.hpp"
#include "pl/base/error.hpp"
#include "pl/json/value.hpp"

namespace pl::ai::ollama {

inline constexpr std::chrono::seconds kListLimit{3};
inline constexpr std::chrono::seconds kChatLimit{60};

// `ollama_url` trimmed, without trailing "/".
std::string base(const AiSettings& settings);
// "Ollama is not running at {}. Open the Ollama app or run `ollama serve`."
Error not_running(const AiSettings& settings);
// The names of the models Ollama has, in its order.
Result<std::vector<std::string>> models(const AiSettings& settings);
// The model names of an "/api/tags" answer: each entry's "name", else its
// "model"; empty when "models" is no list.
std::vector<std::string> model_names(const json::Value& body);
// The chosen model as Ollama writes it, or the first one when none is chosen.
Result<std::string> pick_model(const AiSettings& settings);
// Ollama's answer to the two prompts, untrimmed.
Result<std::string> complete(const AiSettings& settings, std::string_view system, std::string_view prompt);
// The settings screen's line for Ollama.
ProviderStatus status(const AiSettings& settings);

}  // namespace pl::ai::ollama
