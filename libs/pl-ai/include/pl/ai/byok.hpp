#pragma once
// Hosted providers answered with a key of the person's own: the base address
// and the status line of each, and the one call that sends a system and a
// user prompt over the Anthropic Messages API or OpenAI Chat Completions.
// Keys come from the secret store at each call and never reach an error text.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "pl/ai/presets.hpp"
#include "pl/ai/settings.hpp"
#include "pl/base/error.hpp"
#include "pl/json/value.hpp"
#include "pl/net/http.hpp"

namespace pl::secrets {
class Secrets;
}
namespace pl::json {
class Writer;
}

namespace pl::ai::byok {

// A provider as messages name it.
struct Who {
  std::string name;
  std::string unreachable;  // the sentence when it cannot be reached
  static Who of(const Preset& preset, std::string_view base);
};

// The time limit of one provider call.
inline constexpr std::chrono::seconds kCallLimit{60};

// A custom server's address, checked and normalised ("/v1" added to a bare host).
Checked<std::string> custom_base(std::string_view address);
// The base address for a kind under these settings.
Checked<std::string> base_url(ProviderKind kind, const AiSettings& settings);
// The client of one provider call: 60 seconds in all, no user agent of its
// own, redirects not followed (a key never follows one).
Checked<http::Client> client();
// The settings screen's line for a provider; reads only the secret index.
ProviderStatus status(ProviderKind kind, const AiSettings& settings, const secrets::Secrets& secrets);
// The sentence for a refused call, with the answer's detail when it has one.
std::string api_error(std::string_view name, uint16_t status, const json::Value& body);
// Sends one request: the status and the body read as JSON (null when it is
// not JSON), whatever the status; or the sentence of a failed send.
Checked<std::pair<uint16_t, json::Value>> send(http::Client& client, const http::Request& request, const Who& who);

// The provider's answer to the two prompts, untrimmed.
Result<std::string> complete(const AiSettings& settings, secrets::Secrets& secrets, ProviderKind kind,
                             std::string_view system, std::string_view prompt);

// The two wire protocols; `base` has no trailing "/".
Checked<std::string> anthropic(std::string_view base, const std::optional<std::string>& key, std::string_view model,
                               std::string_view system, std::string_view prompt);
Checked<std::string> chat_completions(const Preset& preset, std::string_view base, const std::optional<std::string>& key,
                                      std::string_view model, std::string_view system, std::string_view prompt);

// A client with the library's own defaults: the given total time, no user
// agent, redirects not followed; `no_proxy` keeps it off every proxy.
Checked<http::Client> plain_client(std::chrono::milliseconds total, bool no_proxy = false);
// An answer's body read as text (lossy UTF-8) and parsed; none when it is not JSON.
std::optional<json::Value> answer_json(const http::Answer& answer);
// The "messages" member of a chat body: the system prompt, then the user's.
void write_chat_messages(json::Writer& w, std::string_view system, std::string_view prompt);

// The base address without its trailing "/"s.
std::string_view without_trailing_slashes(std::string_view text);
// The key saved under an account, trimmed; none when missing or blank.
Result<std::optional<std::string>> saved_key(secrets::Secrets& secrets, std::string_view account);

}  // namespace pl::ai::byok
