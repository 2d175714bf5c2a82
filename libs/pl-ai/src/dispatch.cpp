#include "pl/ai/dispatch.hpp"

#include <condition_variable>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "pl/ai/byok.hpp"
#include "pl/ai/local.hpp"
#include "pl/ai/ollama.hpp"
#include "pl/ai/prompts.hpp"
#include "pl/base/clock.hpp"
#include "pl/base/process.hpp"
#include "pl/base/text.hpp"
#include "pl/runner/cancel.hpp"

namespace pl::ai {

namespace {

constexpr std::string_view kAiOff = "AI is off. Choose a provider in Settings, AI.";
constexpr std::string_view kExplainOff = "AI is off. For a fuller answer, turn it on in Settings, AI.";

// The provider's own call, ended early when `stop` is cancelled.
Result<std::string> call(const AiSettings& settings, std::string_view system, std::string_view prompt,
                         secrets::Secrets& secrets, const runner::CancelToken& stop) {
  switch (settings.provider) {
    case ProviderKind::local: return local::complete(settings, system, prompt, stop);
    case ProviderKind::ollama: return ollama::complete(settings, system, prompt, &stop);
    case ProviderKind::off: return std::unexpected(msg(std::string(kAiOff)));
    default: return byok::complete(settings, secrets, settings.provider, system, prompt, &stop);
  }
}

// The call on a worker, raced against the limit. When the limit passes first
// the call is cancelled (the helper's process group stopped, the request
// aborted) and the worker joined, so nothing it uses outlives this call.
Result<std::string> race(const AiSettings& settings, std::string_view system, std::string_view prompt,
                         secrets::Secrets& secrets, std::chrono::milliseconds limit) {
  std::mutex m;
  std::condition_variable cv;
  bool done = false;
  std::optional<Result<std::string>> result;
  runner::CancelToken stop;
  std::thread worker([&] {
    std::optional<Result<std::string>> r;
    std::string crash = catch_all([&] { r = call(settings, system, prompt, secrets, stop); });
    if (!crash.empty()) r = std::unexpected(msg(crash));
    std::lock_guard lock(m);
    result = std::move(r);
    done = true;
    cv.notify_all();
  });
  const auto deadline = clock::steady_now() + limit;
  bool timed_out = false;
  {
    std::unique_lock lock(m);
    while (!done) {
      const auto now = clock::steady_now();
      if (now >= deadline) {
        timed_out = true;
        break;
      }
      // Short slices: the deadline is on the program's clock, the wait on the system's.
      cv.wait_for(lock, std::min<std::chrono::steady_clock::duration>(deadline - now, std::chrono::milliseconds(100)));
    }
  }
  if (timed_out) stop.cancel();
  worker.join();
  if (timed_out)
    return std::unexpected(msg(fmt::format("{} took longer than {} seconds. Try again or choose another provider.",
                                           label(settings.provider),
                                           std::chrono::duration_cast<std::chrono::seconds>(limit).count())));
  return std::move(*result);
}

std::string_view trimmed(std::string_view s) { return text::trim_unicode(s); }

}  // namespace

std::chrono::milliseconds limit_for(ProviderKind kind) {
  return kind == ProviderKind::local ? std::chrono::milliseconds(local::kCompleteLimit)
                                     : std::chrono::milliseconds(byok::kCallLimit);
}

Result<std::string> complete(const AiSettings& settings, std::string_view system, std::string_view prompt,
                             secrets::Secrets& secrets, std::optional<std::chrono::milliseconds> limit) {
  if (settings.provider == ProviderKind::off) return std::unexpected(msg(std::string(kAiOff)));
  auto answer = PL_TRY(race(settings, system, prompt, secrets, limit.value_or(limit_for(settings.provider))));
  std::string_view t = trimmed(answer);
  if (t.empty()) return std::unexpected(msg(fmt::format("{} gave an empty answer.", label(settings.provider))));
  return std::string(t);
}

ProviderCheck check(const AiSettings& settings, ProviderKind kind, secrets::Secrets& secrets) {
  if (kind == ProviderKind::off) return ProviderCheck{kind, false, "Choose a provider to test."};
  AiSettings copy = settings;
  copy.provider = kind;
  const auto started = clock::steady_now();
  auto answer = complete(copy, "You answer with one word.", "Reply with the single word: ready", secrets);
  if (!answer) return ProviderCheck{kind, false, answer.error().display()};
  const double seconds = std::chrono::duration<double>(clock::steady_now() - started).count();
  const std::string with =
      kind == ProviderKind::local || kind == ProviderKind::ollama ? "" : fmt::format(" with {}", copy.model(kind));
  return ProviderCheck{kind, true, fmt::format("Works. {} answered{} in {:.1f} s.", label(kind), with, seconds)};
}

std::vector<ProviderStatus> statuses(const AiSettings& settings, secrets::Secrets& secrets) {
  std::vector<ProviderStatus> out;
  out.push_back(local::provider_status(settings, local::downloads().progress(local::entry().id)));
  auto picked = ollama::pick_model(settings);
  out.push_back(picked ? ProviderStatus{ProviderKind::ollama, true, fmt::format("Ollama is running. Model {}.", *picked)}
                       : ProviderStatus{ProviderKind::ollama, false, picked.error().display()});
  for (auto k = static_cast<uint8_t>(ProviderKind::anthropic); k <= static_cast<uint8_t>(ProviderKind::custom); ++k)
    out.push_back(byok::status(static_cast<ProviderKind>(k), settings, secrets));
  return out;
}

AiText explain_failure(const AiSettings& settings, secrets::Secrets& secrets, std::string_view diagnostics,
                       std::string_view log, const fallback::FailureWords& words,
                       std::optional<std::string_view> off_note) {
  if (settings.provider == ProviderKind::off) {
    const std::string_view note = off_note.value_or(kExplainOff);
    return AiText{fmt::format("{}\n\n{}", fallback::explain(diagnostics, log, words), note), ProviderKind::off, true,
                  std::string(note)};
  }
  auto answer = complete(settings, prompts::EXPLAIN_SYSTEM, prompts::explain_prompt(diagnostics, log), secrets);
  if (!answer)
    return AiText{fallback::explain(diagnostics, log, words), ProviderKind::off, true, answer.error().display()};
  return AiText{prompts::strip_fences(*answer), settings.provider, false, std::nullopt};
}

Result<std::string> polish_changelog(const AiSettings& settings, std::string_view changelog, secrets::Secrets& secrets) {
  if (trimmed(changelog).empty()) return std::unexpected(msg("The changelog is empty."));
  auto answer = PL_TRY(complete(settings, prompts::CHANGELOG_SYSTEM, prompts::changelog_prompt(changelog), secrets));
  return prompts::strip_fences(answer);
}

StoreCopy store_copy(const AiSettings& settings, secrets::Secrets& secrets, const model::Product& product,
                     std::optional<std::string_view> readme, std::string_view store) {
  if (settings.provider == ProviderKind::off) return fallback::enforce_limits(fallback::store_copy(product, readme));
  auto written = [&]() -> Result<StoreCopy> {
    auto answer =
        PL_TRY(complete(settings, prompts::STORE_SYSTEM, prompts::store_prompt(product, readme, store), secrets));
    auto copy = fallback::parse_store_json(answer);
    if (!copy)
      return std::unexpected(msg(fmt::format("{} did not answer in the expected format.", label(settings.provider))));
    if (trimmed(copy->name).empty()) copy->name = product.name;
    copy->provider = settings.provider;
    return std::move(*copy);
  }();
  if (written) return fallback::enforce_limits(std::move(*written));
  StoreCopy copy = fallback::store_copy(product, readme);
  copy.note = written.error().display();
  return fallback::enforce_limits(std::move(copy));
}

}  // namespace pl::ai
