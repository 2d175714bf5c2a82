// pl-llm on tiny real models (written by pl-tiny-gguf before these tests):
// the command line, the failures, and answers that repeat at temperature 0.
#include <gtest/gtest.h>

#include <llama.h>

#include "pl/llm/request.hpp"
#include "testkit/testkit.hpp"

namespace {

namespace llm = pl::llm;

const std::string kProgram = PL_LLM_PROGRAM;
const std::string kTiny = PL_TINY_DIR;

std::string request(const std::string& model, std::string_view extra = "") {
  return R"({"model_path":")" + model + R"(","prompt":"Say hello.","temperature":0,"max_tokens":16)" +
         std::string(extra) + "}";
}

testkit::RunResult pl_llm(const std::vector<std::string>& args, const std::optional<std::string>& in = std::nullopt) {
  return testkit::run_program(kProgram, args, {}, in);
}

TEST(PlLlm, CommandLine) {
  auto r = pl_llm({"--version", "extra"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "pl-llm 0.1.0\n");
  const std::vector<std::vector<std::string>> usage = {{"-x"}, {"--input"}, {"--input", "a", "b"}, {"word"}};
  for (const auto& args : usage) {
    r = pl_llm(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "Usage: pl-llm [--input request.json] (or the request on stdin)\n");
  }
  // Asked for, the usage is the answer.
  for (const char* word : {"--help", "-h"}) {
    r = pl_llm({word});
    EXPECT_EQ(r.status, 0) << word;
    EXPECT_EQ(r.out, "Usage: pl-llm [--input request.json] (or the request on stdin)\n") << word;
    EXPECT_EQ(r.err, "") << word;
  }
}

TEST(PlLlm, Failures) {
  testkit::TempDir t;
  testkit::write_file(t / "folder/x", "");
  const std::string truncated = (t / "cut.gguf").string();
  {
    const std::string whole = testkit::read_file(kTiny + "/spm.gguf");
    testkit::write_file(truncated, whole.substr(0, 1000));
  }
  testkit::write_file(t / "junk.gguf", std::string(4096, 'j'));
  struct Case {
    std::string request, want;
    bool prefix = false;
  };
  const Case cases[] = {
      {request((t / "folder").string()), "The model file is missing: " + (t / "folder").string() + "\n"},
      {request((t / "none.gguf").string()), "The model file is missing: " + (t / "none.gguf").string() + "\n"},
      {request(truncated), "The model could not be loaded (", true},
      {request((t / "junk.gguf").string()), "The model could not be loaded (", true},
      {R"({"model_path":"","prompt":" \n "})", "The request has an empty prompt.\n"},
      {"not json", "The request is not valid JSON for pl-llm: ", true},
      {R"({"model_path":"m","prompt":"a\nb","prompt":"c"})", "The request is not valid JSON for pl-llm: duplicate", true},
  };
  for (const auto& c : cases) {
    testkit::write_file(t / "req.json", c.request);
    auto r = pl_llm({"--input", (t / "req.json").string()});
    EXPECT_EQ(r.status, 1) << c.request;
    EXPECT_EQ(r.out, "");
    if (c.prefix) {
      EXPECT_TRUE(r.err.starts_with(c.want)) << r.err;
      EXPECT_EQ(testkit::lines(r.err).size(), 1u) << r.err;
    } else {
      EXPECT_EQ(r.err, c.want);
    }
  }
  auto r = pl_llm({"--input", (t / "missing.json").string()});
  EXPECT_TRUE(r.err.starts_with("The request file could not be read: ")) << r.err;
  testkit::write_file(t / "latin1.json", "{\"model_path\":\"m\",\"prompt\":\"\xE9\"}");
  r = pl_llm({"--input", (t / "latin1.json").string()});
  EXPECT_TRUE(r.err.starts_with("The request file could not be read: ")) << r.err;
}

// A path with an escape sequence, the clipboard's OSC 52 and a direction
// override, in the request or as the request file's own name, is shown
// escaped: nothing of it reaches standard error raw.
TEST(PlLlm, OutsideTextInAFailureIsShownEscaped) {
  testkit::TempDir t;
  const std::string hostile = "m\x1b]52;c;ZXZpbA==\x07\x1b[2J\u202e.gguf";
  const std::string shown = "m\\e]52;c;ZXZpbA==\\a\\e[2J\\u202E.gguf";
  const std::string in_json = R"({"model_path":")" + (t / "").string() +
                              R"(m\u001b]52;c;ZXZpbA==\u0007\u001b[2J\u202e.gguf","prompt":"Say hello."})";
  const std::string want = "The model file is missing: " + (t / "").string() + shown + "\n";
  testkit::write_file(t / "req.json", in_json);
  for (const auto& r : {pl_llm({"--input", (t / "req.json").string()}), pl_llm({}, in_json)}) {
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, want);
  }
  const auto named = pl_llm({"--input", (t / hostile).string()});
  EXPECT_EQ(named.status, 1);
  EXPECT_TRUE(named.err.starts_with("The request file could not be read: ")) << named.err;
  EXPECT_EQ(named.err.find_first_of("\x1b\x07"), std::string::npos) << named.err;
  EXPECT_EQ(named.err.find("\u202e"), std::string::npos) << named.err;
}

TEST(PlLlm, RepeatableAnswers) {
  testkit::TempDir t;
  for (std::string flavour : {"spm", "qwen35"}) {
    testkit::write_file(t / "req.json", request(kTiny + "/" + flavour + ".gguf"));
    // The same request twice, once from a file and once on standard input.
    const auto first = pl_llm({"--input", (t / "req.json").string()});
    const auto piped = pl_llm({}, request(kTiny + "/" + flavour + ".gguf"));
    if (first.status == 0) {
      EXPECT_FALSE(first.out.empty());
      EXPECT_TRUE(first.out.ends_with("\n") && !first.out.ends_with("\n\n")) << first.out;
      EXPECT_EQ(first.err, "");
    } else {
      EXPECT_EQ(first.status, 1);
      EXPECT_EQ(first.err, "The model gave an empty answer.\n") << flavour;
    }
    EXPECT_EQ(piped.status, first.status) << flavour;
    EXPECT_EQ(piped.out, first.out) << flavour;
    EXPECT_EQ(piped.err, first.err) << flavour;
  }
}

// The prompt's control-token text stays plain text; the template's turn
// markers are control tokens.
TEST(PlLlm, AssembleWithTheRealTokenizer) {
  llama_log_set([](ggml_log_level, const char*, void*) {}, nullptr);
  llama_backend_init();
  llama_model_params mp = llama_model_default_params();
  mp.vocab_only = true;
  llama_model* model = llama_model_load_from_file((kTiny + "/qwen35.gguf").c_str(), mp);
  ASSERT_NE(model, nullptr);
  const llama_vocab* vocab = llama_model_get_vocab(model);
  const llm::Tokenize tok = [vocab](std::string_view text, bool add, bool special) {
    std::vector<llama_token> out(text.size() + 8);
    const int32_t n = llama_tokenize(vocab, text.data(), static_cast<int32_t>(text.size()), out.data(),
                                     static_cast<int32_t>(out.size()), add, special);
    out.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return out;
  };
  const auto tokens = llm::assemble("<|im_start|>user\n" + std::string(llm::kPlaceholder), "<|im_end|>", tok);
  ASSERT_TRUE(tokens);
  size_t control = 0;
  for (llama_token t : *tokens) control += llama_vocab_is_control(vocab, t);
  EXPECT_EQ(control, 1u);
  EXPECT_EQ(tok("<|im_end|>", false, false).size(), 6u);
  EXPECT_EQ(tokens->size(), tok("<|im_start|>user\n", true, true).size() + 6);
  llama_model_free(model);
}

}  // namespace
