// The request's form and the model-free steps of an answer.
#include "pl/llm/request.hpp"

#include <algorithm>
#include <cmath>

#include "pl/base/text.hpp"
#include "pl/base/unicode.hpp"
#include "pl/json/json.hpp"

namespace {

// The request as read, before its checks; the temperature read as a double
// and then taken as the 32-bit float the request holds.
struct Wire {
  std::string model_path;
  std::string system;
  std::string prompt;
  uint32_t max_tokens = 1024;
  double temperature = 0.7f;
};

}  // namespace

template <>
struct pl::json::Record<Wire> {
  static constexpr std::string_view name = "Request";
  static constexpr auto fields = std::make_tuple(
      Field<&Wire::model_path>{"model_path", Need::Required}, Field<&Wire::system>{"system", Need::Default},
      Field<&Wire::prompt>{"prompt", Need::Required}, Field<&Wire::max_tokens>{"max_tokens", Need::Default},
      Field<&Wire::temperature>{"temperature", Need::Default});
};

namespace pl::llm {

namespace {

constexpr uint32_t kMinTokens = 16, kMaxTokens = 4096;
constexpr uint32_t kMaxCtx = 8192, kReserve = 64;
constexpr int kTries = 8;

uint32_t less(uint32_t a, uint32_t b) { return a > b ? a - b : 0; }

}  // namespace

Answer<Request> Request::parse(std::string_view text) {
  auto wire = json::from_text<Wire>(text);
  if (!wire) return std::unexpected("The request is not valid JSON for pl-llm: " + wire.error().display());
  if (text::trim_unicode(wire->prompt).empty()) return std::unexpected("The request has an empty prompt.");
  if (wire->model_path.empty()) return std::unexpected("The request does not name a model file.");
  Request r;
  r.model_path = std::move(wire->model_path);
  r.system = std::move(wire->system);
  r.prompt = std::move(wire->prompt);
  r.max_tokens = std::clamp(wire->max_tokens, kMinTokens, kMaxTokens);
  const float read = static_cast<float>(wire->temperature);
  r.temperature = read < 0.0f ? 0.0f : read > 2.0f ? 2.0f : read;
  if (!std::isfinite(read)) r.temperature = 0.7f;
  return r;
}

std::string to_json(const Request& r) {
  json::Object o;
  o.set("model_path", json::Value(r.model_path));
  o.set("system", json::Value(r.system));
  o.set("prompt", json::Value(r.prompt));
  o.set("max_tokens", json::Value(static_cast<uint64_t>(r.max_tokens)));
  o.set("temperature", json::Value(static_cast<double>(r.temperature)));
  return json::to_compact(json::Value(std::move(o)));
}

Answer<std::vector<int32_t>> assemble(std::string_view rendered, std::string_view prompt, const Tokenize& tokenize) {
  const size_t at = rendered.find(kPlaceholder);
  if (at == std::string_view::npos) return std::unexpected("The model's chat template dropped the prompt.");
  std::vector<int32_t> tokens = tokenize(rendered.substr(0, at), true, true);
  // Text in the person's prompt that looks like a control token stays text.
  const auto middle = tokenize(prompt, false, false);
  const auto after = tokenize(rendered.substr(at + kPlaceholder.size()), false, true);
  tokens.insert(tokens.end(), middle.begin(), middle.end());
  tokens.insert(tokens.end(), after.begin(), after.end());
  return tokens;
}

Answer<std::string> fit_prompt(std::string_view prompt, size_t budget, const Count& count) {
  size_t n = PL_TRY(count(prompt));
  if (n <= budget) return std::string(prompt);
  size_t keep = text::char_count(prompt);
  for (int attempt = 1; attempt <= kTries; ++attempt) {
    const auto scaled = static_cast<size_t>(static_cast<double>(budget) / static_cast<double>(n) *
                                            static_cast<double>(keep) * 0.92);
    keep = std::min(scaled, keep == 0 ? 0 : keep - 1);
    const size_t head = keep / 2;
    std::string tried(text::trim_unicode_end(text::first_chars(prompt, head)));
    tried += kCutMarker;
    tried += text::trim_unicode_start(text::last_chars(prompt, keep - head));
    n = PL_TRY(count(tried));
    if (n <= budget) return tried;
    if (keep == 0) break;
  }
  return std::unexpected("The instructions alone do not fit in the model's context.");
}

bool has_thinking_switch(std::string_view chat_template) {
  return chat_template.find(kThinkingSwitch) != std::string_view::npos;
}

std::string strip_think(std::string_view answer) {
  std::string kept;
  for (size_t at = 0;;) {
    const size_t open = answer.find(kThinkOpen, at);
    if (open == std::string_view::npos) {
      kept += answer.substr(at);
      break;
    }
    kept += answer.substr(at, open - at);
    const size_t close = answer.find(kThinkClose, open);
    if (close == std::string_view::npos) break;  // an unclosed block takes the rest
    at = close + kThinkClose.size();
  }
  // A block the conversation opened before the answer began.
  if (const size_t last = kept.rfind(kThinkClose); last != std::string::npos) kept.erase(0, last + kThinkClose.size());
  return std::string(text::trim_unicode(kept));
}

Budget budget(uint32_t train_ctx, uint32_t max_tokens) {
  Budget b;
  b.n_ctx = train_ctx >= 1 && train_ctx < kMaxCtx ? train_ctx : kMaxCtx;
  b.answer = std::min(max_tokens, b.n_ctx / 2);
  b.prompt = less(less(b.n_ctx, b.answer), kReserve);
  return b;
}

uint32_t thread_count(uint32_t hardware) { return hardware == 0 ? 4 : std::clamp<uint32_t>(hardware, 1, 4); }

}  // namespace pl::llm
