// pl-llm's engine on llama.cpp: load, render, fit, feed, sample, clean.
#include "engine.hpp"

#include <llama.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "pl/base/error.hpp"
#include "pl/base/text.hpp"

namespace pl::llm::engine {

namespace {

constexpr int32_t kGpuLayers = 999;
constexpr uint32_t kBatch = 1024, kMicroBatch = 512;
constexpr int32_t kPenaltyLastN = 256;
constexpr std::string_view kEmptyThinking = "<think>\n\n</think>\n\n";

// llama.cpp and ggml print nothing; their last error line is kept as the
// reason of a failure their C interface reports without one.
std::string& last_error() {
  static std::string text;
  return text;
}
void quiet(ggml_log_level level, const char* text, void*) {
  if (level == GGML_LOG_LEVEL_ERROR && text != nullptr) {
    std::string line = std::string(pl::text::trim_unicode(text));
    if (!line.empty()) last_error() = std::move(line);
  }
}
std::string reason(std::string_view fallback) {
  std::string r = last_error().empty() ? std::string(fallback) : last_error();
  last_error().clear();
  return r;
}

struct Free {
  void operator()(llama_model* m) const { llama_model_free(m); }
  void operator()(llama_context* c) const { llama_free(c); }
  void operator()(llama_sampler* s) const { llama_sampler_free(s); }
};
using Model = std::unique_ptr<llama_model, Free>;
using Ctx = std::unique_ptr<llama_context, Free>;
using Sampler = std::unique_ptr<llama_sampler, Free>;

class Batch {
 public:
  Batch() : b_(llama_batch_init(static_cast<int32_t>(kBatch), 0, 1)) {}
  ~Batch() { llama_batch_free(b_); }
  Batch(const Batch&) = delete;
  Batch& operator=(const Batch&) = delete;
  void clear() { b_.n_tokens = 0; }
  bool add(llama_token token, llama_pos pos, bool output) {
    if (b_.n_tokens >= static_cast<int32_t>(kBatch)) return false;
    const int32_t i = b_.n_tokens++;
    b_.token[i] = token;
    b_.pos[i] = pos;
    b_.n_seq_id[i] = 1;
    b_.seq_id[i][0] = 0;
    b_.logits[i] = output;
    return true;
  }
  int32_t size() const { return b_.n_tokens; }
  llama_batch get() const { return b_; }

 private:
  llama_batch b_;
};

std::vector<int32_t> tokenize(const llama_vocab* vocab, std::string_view text, bool add_special, bool parse_special) {
  std::vector<llama_token> out(text.size() + 8);
  int32_t n = llama_tokenize(vocab, text.data(), static_cast<int32_t>(text.size()), out.data(),
                             static_cast<int32_t>(out.size()), add_special, parse_special);
  if (n < 0 && n != INT32_MIN) {
    out.resize(static_cast<size_t>(-n));
    n = llama_tokenize(vocab, text.data(), static_cast<int32_t>(text.size()), out.data(),
                       static_cast<int32_t>(out.size()), add_special, parse_special);
  }
  out.resize(n > 0 ? static_cast<size_t>(n) : 0);
  return out;
}

std::string piece(const llama_vocab* vocab, llama_token token) {
  std::string buf(64, '\0');
  int32_t n = llama_token_to_piece(vocab, token, buf.data(), static_cast<int32_t>(buf.size()), 0, false);
  if (n < 0) {
    buf.resize(static_cast<size_t>(-n));
    n = llama_token_to_piece(vocab, token, buf.data(), static_cast<int32_t>(buf.size()), 0, false);
  }
  buf.resize(n > 0 ? static_cast<size_t>(n) : 0);
  return buf;
}

Answer<std::string> render(const char* tmpl, const std::vector<llama_chat_message>& chat) {
  std::string out(4096, '\0');
  int32_t n = llama_chat_apply_template(tmpl, chat.data(), chat.size(), true, out.data(), static_cast<int32_t>(out.size()));
  if (n > static_cast<int32_t>(out.size())) {
    out.resize(static_cast<size_t>(n));
    n = llama_chat_apply_template(tmpl, chat.data(), chat.size(), true, out.data(), static_cast<int32_t>(out.size()));
  }
  if (n < 0) return std::unexpected("The model's chat template failed: " + reason("the template is not supported"));
  out.resize(static_cast<size_t>(n));
  return out;
}

uint32_t seed() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  if (since.count() < 0) return 42;
  return static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(since).count() % 1'000'000'000);
}

Sampler sampler(const llama_vocab* vocab, float temperature) {
  Sampler chain(llama_sampler_chain_init(llama_sampler_chain_default_params()));
  if (temperature <= 0.0f) {
    llama_sampler_chain_add(chain.get(), llama_sampler_init_greedy());
    return chain;
  }
  llama_sampler_chain_add(chain.get(),
                          llama_sampler_init_penalties(llama_vocab_n_tokens(vocab), kPenaltyLastN, 1.0f, 0.0f, 0.5f));
  llama_sampler_chain_add(chain.get(), llama_sampler_init_top_k(20));
  llama_sampler_chain_add(chain.get(), llama_sampler_init_top_p(0.8f, 1));
  llama_sampler_chain_add(chain.get(), llama_sampler_init_temp(temperature));
  llama_sampler_chain_add(chain.get(), llama_sampler_init_dist(seed()));
  return chain;
}

}  // namespace

Answer<llama_chat_message> message(const char* role, std::string& content) {
  std::erase(content, '\0');
  if (role == nullptr) return std::unexpected(fmt::format("The {} text could not be read: no role", "message"));
  return llama_chat_message{role, content.c_str()};
}

Answer<std::string> answer(const Request& request) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(request.model_path, ec))
    return std::unexpected("The model file is missing: " + request.model_path);

  llama_log_set(quiet, nullptr);
  ggml_log_set(quiet, nullptr);
  llama_backend_init();

  llama_model_params mp = llama_model_default_params();
  mp.n_gpu_layers = kGpuLayers;
  Model model(llama_model_load_from_file(request.model_path.c_str(), mp));
  if (!model)
    return std::unexpected("The model could not be loaded (" + reason("unknown error") +
                           "). The file may be damaged; delete it and download it again.");
  const llama_vocab* vocab = llama_model_get_vocab(model.get());
  const int32_t train = llama_model_n_ctx_train(model.get());
  const Budget b = budget(train > 0 ? static_cast<uint32_t>(train) : 0, request.max_tokens);

  const char* own = llama_model_chat_template(model.get(), nullptr);
  const char* tmpl = own != nullptr ? own : "chatml";
  const bool thinking = own != nullptr && has_thinking_switch(own);

  std::string system = request.system, user(kPlaceholder);
  std::vector<llama_chat_message> chat;
  if (!text::trim_unicode(system).empty()) chat.push_back(PL_TRY(message("system", system)));
  chat.push_back(PL_TRY(message("user", user)));
  std::string rendered = PL_TRY(render(tmpl, chat));
  if (thinking) rendered += kEmptyThinking;

  const Tokenize tok = [vocab](std::string_view text, bool add, bool special) {
    return tokenize(vocab, text, add, special);
  };
  const Count count = [&](std::string_view prompt) -> Answer<size_t> {
    return PL_TRY(assemble(rendered, prompt, tok)).size();
  };
  const std::string prompt = PL_TRY(fit_prompt(request.prompt, b.prompt, count));
  const std::vector<int32_t> tokens = PL_TRY(assemble(rendered, prompt, tok));

  const auto threads = static_cast<int32_t>(thread_count(std::thread::hardware_concurrency()));
  llama_context_params cp = llama_context_default_params();
  cp.n_ctx = b.n_ctx;
  cp.n_batch = kBatch;
  cp.n_ubatch = kMicroBatch;
  cp.n_threads = threads;
  cp.n_threads_batch = threads;
  Ctx ctx(llama_init_from_model(model.get(), cp));
  if (!ctx)
    return std::unexpected("The model could not get its working memory (" + reason("unknown error") +
                           "). Close other apps and try again.");

  Batch batch;
  for (size_t start = 0; start < tokens.size(); start += kBatch) {
    batch.clear();
    const size_t end = std::min(tokens.size(), start + kBatch);
    for (size_t i = start; i < end; ++i)
      if (!batch.add(tokens[i], static_cast<llama_pos>(i), i + 1 == tokens.size()))
        return std::unexpected(std::string("The prompt did not fit in a batch: the batch is full"));
    if (const int32_t rc = llama_decode(ctx.get(), batch.get()); rc != 0)
      return std::unexpected("The model could not read the prompt: " + reason(fmt::format("llama_decode gave {}", rc)));
  }

  Sampler chain = sampler(vocab, request.temperature);
  std::string bytes;
  const size_t last = std::min<size_t>(b.n_ctx, tokens.size() + b.answer);
  for (size_t pos = tokens.size(); pos < last;) {
    const llama_token t = llama_sampler_sample(chain.get(), ctx.get(), batch.size() - 1);
    llama_sampler_accept(chain.get(), t);
    if (llama_vocab_is_eog(vocab, t)) break;
    bytes += piece(vocab, t);
    batch.clear();
    if (!batch.add(t, static_cast<llama_pos>(pos), true))
      return std::unexpected(std::string("The answer did not fit in a batch: the batch is full"));
    if (const int32_t rc = llama_decode(ctx.get(), batch.get()); rc != 0)
      return std::unexpected("The model stopped while answering: " + reason(fmt::format("llama_decode gave {}", rc)));
    ++pos;
  }

  std::string cleaned = strip_think(text::from_utf8_lossy(bytes));
  if (cleaned.empty()) return std::unexpected(std::string("The model gave an empty answer."));
  return cleaned;
}

}  // namespace pl::llm::engine
