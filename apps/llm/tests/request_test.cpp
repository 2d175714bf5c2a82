// The request of pl-llm, prompt fitting with a counter of our own, the
// answer's cleaning, the budgets and the command line's rules.
#include <gtest/gtest.h>

#include <cmath>

#include "pl/llm/cli.hpp"
#include "pl/llm/request.hpp"

namespace {

namespace llm = pl::llm;

TEST(LlmRequest, Parse) {
  struct Case {
    std::string json;
    std::string want;  // to_json of the request, or the start of the message
  };
  const Case cases[] = {
      {R"({"model_path":"m","prompt":"hi"})",
       R"({"model_path":"m","system":"","prompt":"hi","max_tokens":1024,"temperature":0.699999988079071})"},
      {R"({"model_path":"m","prompt":" hi ","system":"s","max_tokens":0,"temperature":-1,"x":[1]})",
       R"({"model_path":"m","system":"s","prompt":" hi ","max_tokens":16,"temperature":0.0})"},
      {R"({"model_path":"m","prompt":"hi","max_tokens":10000,"temperature":3.5})",
       R"({"model_path":"m","system":"","prompt":"hi","max_tokens":4096,"temperature":2.0})"},
      {R"({"model_path":"m","prompt":"hi","temperature":1e300})",
       R"({"model_path":"m","system":"","prompt":"hi","max_tokens":1024,"temperature":0.699999988079071})"},
      {R"({"model_path":"","prompt":" \n "})", "The request has an empty prompt."},
      {R"({"model_path":"","prompt":"hi"})", "The request does not name a model file."},
      {R"({"model_path":"m"})", "The request is not valid JSON for pl-llm: missing field `prompt` at line 1 column"},
      {R"({"prompt":"hi"})", "The request is not valid JSON for pl-llm: missing field `model_path`"},
      {R"({"model_path":"m","prompt":"a","prompt":"b"})",
       "The request is not valid JSON for pl-llm: duplicate field `prompt` at line 1 column"},
      {R"({"model_path":"m","prompt":"hi","temperature":"1"})", "The request is not valid JSON for pl-llm: invalid type"},
      {R"({"model_path":"m","prompt":"hi","max_tokens":-1})", "The request is not valid JSON for pl-llm: invalid"},
      {R"({"model_path":"m","prompt":"hi","max_tokens":2.5})", "The request is not valid JSON for pl-llm: invalid"},
      {"not json", "The request is not valid JSON for pl-llm: "},
  };
  for (const auto& c : cases) {
    auto r = llm::Request::parse(c.json);
    const std::string got = r ? llm::to_json(*r) : r.error();
    EXPECT_TRUE(got.starts_with(c.want)) << c.json << "\n" << got;
  }
}

// Characters divided by the rate, rounded up: a stand-in for the tokenizer.
llm::Count per_chars(size_t rate) {
  return [rate](std::string_view s) -> llm::Answer<size_t> {
    size_t chars = 0;
    for (unsigned char c : s) chars += (c & 0xC0) != 0x80;
    return (chars + rate - 1) / rate;
  };
}

TEST(LlmRequest, FitPrompt) {
  const std::string prompt = std::string(5000, 'a') + std::string(5000, 'b');
  auto fitted = llm::fit_prompt(prompt, 1000, per_chars(2));
  ASSERT_TRUE(fitted) << fitted.error();
  EXPECT_EQ(*fitted, std::string(920, 'a') + std::string(llm::kCutMarker) + std::string(920, 'b'));
  EXPECT_EQ(llm::kCutMarker.size(), 68u);
  EXPECT_EQ(llm::kPlaceholder.size(), 15u);

  // A prompt that fits comes back byte for byte.
  EXPECT_EQ(llm::fit_prompt("  a b \n", 10, per_chars(1)), "  a b \n");
  // Whitespace at the cut goes; characters are cut whole.
  fitted = llm::fit_prompt("\u00e9\u00e9" + std::string(200, ' ') + "\u00fc\u00fc", 80, per_chars(1));
  ASSERT_TRUE(fitted);
  EXPECT_EQ(*fitted, "\u00e9\u00e9" + std::string(llm::kCutMarker) + "\u00fc\u00fc");
  // Every try keeps less; the marker alone is the last thing that can fit.
  EXPECT_EQ(llm::fit_prompt(std::string(100, 'x'), 68, per_chars(1)).error(),
            "The instructions alone do not fit in the model's context.");
  int calls = 0;
  auto failing = [&](std::string_view) -> llm::Answer<size_t> {
    if (++calls == 2) return std::unexpected("The model's chat template dropped the prompt.");
    return 1000;
  };
  EXPECT_EQ(llm::fit_prompt("abc", 10, failing).error(), "The model's chat template dropped the prompt.");
  calls = 0;
  auto never = [&](std::string_view) -> llm::Answer<size_t> {
    ++calls;
    return 1'000'000;
  };
  EXPECT_FALSE(llm::fit_prompt(std::string(1000, 'q'), 999'999, never));
  EXPECT_EQ(calls, 9);  // the prompt, then eight tries
}

TEST(LlmRequest, Assemble) {
  std::vector<std::tuple<std::string, bool, bool>> seen;
  const llm::Tokenize tok = [&](std::string_view s, bool add, bool special) {
    seen.emplace_back(std::string(s), add, special);
    return std::vector<int32_t>{static_cast<int32_t>(s.size())};
  };
  const std::string rendered = "<s>user: " + std::string(llm::kPlaceholder) + " end";
  auto tokens = llm::assemble(rendered, "hello", tok);
  ASSERT_TRUE(tokens);
  EXPECT_EQ(*tokens, (std::vector<int32_t>{9, 5, 4}));
  EXPECT_EQ(seen, (std::vector<std::tuple<std::string, bool, bool>>{
                      {"<s>user: ", true, true}, {"hello", false, false}, {" end", false, true}}));
  EXPECT_EQ(llm::assemble("no place", "x", tok).error(), "The model's chat template dropped the prompt.");
}

TEST(LlmRequest, StripThinkAndSwitch) {
  struct Case {
    std::string in, want;
  };
  const Case cases[] = {
      {"<think>x</think>word", "word"},
      {"a<think>x</think>b<think>y", "ab"},
      {"reasoning</think>\n\nword", "word"},
      {"  word  ", "word"},
      {"<think>only", ""},
      {"a</think>b</think> c ", "c"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(llm::strip_think(c.in), c.want) << c.in;
  EXPECT_TRUE(llm::has_thinking_switch("{% if enable_thinking is defined %}"));
  EXPECT_FALSE(llm::has_thinking_switch("{% if enable-thinking %}"));
  EXPECT_FALSE(llm::has_thinking_switch(""));
}

TEST(LlmRequest, Budgets) {
  struct Case {
    uint32_t train, max_tokens, n_ctx, answer, prompt;
  };
  const Case cases[] = {
      {4096, 4096, 4096, 2048, 1984}, {32768, 1024, 8192, 1024, 7104}, {0, 1024, 8192, 1024, 7104},
      {8191, 16, 8191, 16, 8111},     {100, 4096, 100, 50, 0},         {1, 16, 1, 0, 0},
  };
  for (const auto& c : cases) {
    const auto b = llm::budget(c.train, c.max_tokens);
    EXPECT_EQ(b.n_ctx, c.n_ctx) << c.train;
    EXPECT_EQ(b.answer, c.answer) << c.train;
    EXPECT_EQ(b.prompt, c.prompt) << c.train;
  }
  EXPECT_EQ(llm::thread_count(0), 4u);
  EXPECT_EQ(llm::thread_count(1), 1u);
  EXPECT_EQ(llm::thread_count(64), 4u);
}

TEST(LlmCli, ArgsAndFailureLine) {
  using K = llm::Args::Kind;
  struct Case {
    std::vector<std::string> args;
    K kind;
  };
  const Case cases[] = {{{}, K::stdin_request},           {{"--input", "r.json"}, K::file_request},
                        {{"--version"}, K::version},      {{"--version", "extra"}, K::version},
                        {{"--input"}, K::usage},          {{"--input", "a", "b"}, K::usage},
                        {{"-x"}, K::usage},               {{"word"}, K::usage},
                        {{"--help"}, K::help},            {{"-h"}, K::help},
                        {{"--help", "x"}, K::usage}};
  for (const auto& c : cases) EXPECT_EQ(llm::read_args(c.args).kind, c.kind);
  EXPECT_EQ(llm::read_args({"--input", "r.json"}).path, "r.json");
  EXPECT_EQ(llm::one_line("  a\r\nb\nc \n"), "a  b c\n");
}

}  // namespace
