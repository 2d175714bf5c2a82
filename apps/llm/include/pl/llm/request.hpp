#pragma once
// The request pl-llm answers, and what is done to it without the model: the
// prompt put into the rendered conversation, shortened until it fits the
// context, and the answer cleaned of reasoning blocks. Tokenizing and counting
// are handed in by the engine. Lengths count Unicode scalar values.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace pl::llm {

template <class T>
using Answer = std::expected<T, std::string>;  // or a sentence for the user

// Stands in the rendered conversation where the prompt goes: U+E000
// "pl-prompt" U+E000 (15 bytes).
inline constexpr std::string_view kPlaceholder = "\xEE\x80\x80pl-prompt\xEE\x80\x80";
// Put where the middle of a prompt was cut out (68 bytes).
inline constexpr std::string_view kCutMarker =
    "\n\n[Portlark cut part of this text here to fit the model's memory.]\n\n";
inline constexpr std::string_view kThinkOpen = "<think>";
inline constexpr std::string_view kThinkClose = "</think>";
inline constexpr std::string_view kThinkingSwitch = "enable_thinking";

struct Request {
  std::string model_path;
  std::string system;
  std::string prompt;
  uint32_t max_tokens = 1024;  // 16 ... 4096
  float temperature = 0.7f;    // 0 ... 2

  // Reads, checks and clamps a request's JSON text.
  static Answer<Request> parse(std::string_view text);
};
// {"model_path","system","prompt","max_tokens","temperature"}, the
// temperature written as its double expansion.
std::string to_json(const Request& request);

// Tokens of a text: whether the model's start tokens are added, whether
// control-token text is read as control tokens.
using Tokenize = std::function<std::vector<int32_t>(std::string_view text, bool add_special, bool parse_special)>;
// The conversation's tokens with the prompt, as plain text, in the placeholder's place.
Answer<std::vector<int32_t>> assemble(std::string_view rendered, std::string_view prompt, const Tokenize& tokenize);

using Count = std::function<Answer<size_t>(std::string_view prompt)>;
// The prompt, its middle cut out when needed, so that its count is at most the budget.
Answer<std::string> fit_prompt(std::string_view prompt, size_t budget, const Count& count);

// Whether a chat template has the thinking switch.
bool has_thinking_switch(std::string_view chat_template);
// The answer without its reasoning blocks, trimmed.
std::string strip_think(std::string_view answer);

// What the engine gives llama.cpp for a model trained on `train_ctx` tokens.
struct Budget {
  uint32_t n_ctx = 0;
  uint32_t answer = 0;  // tokens of the answer at most
  uint32_t prompt = 0;  // tokens of the rendered prompt at most
};
Budget budget(uint32_t train_ctx, uint32_t max_tokens);
// Threads for llama.cpp: the machine's parallelism within 1 ... 4; 4 when unknown (0).
uint32_t thread_count(uint32_t hardware);

}  // namespace pl::llm
