#pragma once
// The one entry point of every AI answer, `complete`, with its time limit per
// provider, and the operations the front ends call on top of it: testing a
// provider, the provider list, a failed build's explanation, a change log's
// rewrite and store copy. Explanation and store copy fall back on the answers
// without AI.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pl/ai/fallback.hpp"
#include "pl/ai/settings.hpp"
#include "pl/base/error.hpp"
#include "pl/json/record.hpp"
#include "pl/model/product.hpp"

namespace pl::secrets {
class Secrets;
}

namespace pl::ai {

// An AI-written text for the front ends.
struct AiText {
  std::string text;  // Markdown
  ProviderKind provider = ProviderKind::off;  // off: the answer without AI
  bool fallback = false;
  std::optional<std::string> note;  // why there was no AI answer
  bool operator==(const AiText&) const = default;
};

// The result of testing one provider.
struct ProviderCheck {
  ProviderKind kind = ProviderKind::off;
  bool ok = false;
  std::string message;
  bool operator==(const ProviderCheck&) const = default;
};

// 180 seconds for the built-in model, 60 for every other kind.
std::chrono::milliseconds limit_for(ProviderKind kind);

// The chosen provider's answer, trimmed, within `limit` (default: limit_for);
// past it the call is cancelled and the answer is the took-longer sentence.
Result<std::string> complete(const AiSettings& settings, std::string_view system, std::string_view prompt,
                             secrets::Secrets& secrets, std::optional<std::chrono::milliseconds> limit = std::nullopt);
// Asks `kind` (with the saved models and addresses) for one word.
ProviderCheck check(const AiSettings& settings, ProviderKind kind, secrets::Secrets& secrets);
// Eleven lines, `local` first and `custom` last.
std::vector<ProviderStatus> statuses(const AiSettings& settings, secrets::Secrets& secrets);
// A failed build explained, by AI or else by rules (in `words`; `off_note`
// follows them when AI is off).
AiText explain_failure(const AiSettings& settings, secrets::Secrets& secrets, std::string_view diagnostics,
                       std::string_view log, const fallback::FailureWords& words = {},
                       std::optional<std::string_view> off_note = std::nullopt);
// The change log rewritten for users; no rule-based fallback.
Result<std::string> polish_changelog(const AiSettings& settings, std::string_view changelog, secrets::Secrets& secrets);
// Store copy for one store, by AI or else by rules, always cut to the store's limits.
StoreCopy store_copy(const AiSettings& settings, secrets::Secrets& secrets, const model::Product& product,
                     std::optional<std::string_view> readme, std::string_view store);

}  // namespace pl::ai

template <>
struct pl::json::Record<pl::ai::AiText> {
  using T = pl::ai::AiText;
  static constexpr std::string_view name = "AiText";
  static constexpr auto fields = std::make_tuple(
      Field<&T::text>{"text", Need::Required}, Field<&T::provider>{"provider", Need::Required},
      Field<&T::fallback>{"fallback", Need::Required}, Field<&T::note>{"note", Need::Optional, Emit::NullIfAbsent});
};

template <>
struct pl::json::Record<pl::ai::ProviderCheck> {
  using T = pl::ai::ProviderCheck;
  static constexpr std::string_view name = "ProviderCheck";
  static constexpr auto fields =
      std::make_tuple(Field<&T::kind>{"kind", Need::Required}, Field<&T::ok>{"ok", Need::Required},
                      Field<&T::message>{"message", Need::Required});
};
