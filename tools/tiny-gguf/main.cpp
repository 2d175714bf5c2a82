// pl-tiny-gguf FLAVOUR OUT: writes a tiny llama model for tests, with the
// tokenizer of one of llama.cpp's vocabulary-only files and random weights
// from a fixed seed, so the same file comes out every time.
//   spm     the SentencePiece vocabulary, no chat template ("chatml" is used)
//   qwen35  the Qwen 3.5 vocabulary and its chat template (it has the thinking switch)
#include <gguf.h>
#include <ggml.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

#include "pl/base/sink.hpp"

namespace {

// Builds a small llama model from an existing tokenizer and made-up weights. main copies the
// vocabulary file's keys, drops those outside the tokenizer, sets the model's own keys, creates
// the tensors through add and writes the result. The sizes here feed the header keys, the tensor
// shapes and the memory estimate, so these must change together. All weights draw on one Random,
// so the order of the add calls helps decide their values.
constexpr int64_t kEmbd = 32, kLayers = 2, kHeads = 4, kFf = 64;
constexpr uint32_t kContext = 512;

int fail(const std::string& text) {
  pl::sink::write(pl::sink::To::err, "pl-tiny-gguf: " + text + "\n");
  return 1;
}

// xorshift64*: the same numbers on every machine.
struct Random {
  // Must not be zero: shifts and xors of zero stay zero, and every number would then be the same.
  uint64_t state = 0x9E3779B97F4A7C15ull;
  float next() {
    state ^= state >> 12;
    state ^= state << 25;
    state ^= state >> 27;
    const uint64_t r = state * 0x2545F4914F6CDD1Dull;
    // The top 24 bits, divided by 2^24 and lowered by a half, give a value from -0.5 up to but not
    // including 0.5. For example, 2^23 gives 0.
    return static_cast<float>(static_cast<double>(r >> 40) / static_cast<double>(1ull << 24) - 0.5);
  }
};

// An ne1 of 0 asks for a one-dimensional tensor filled with 1.0, as the norm weights use; it
// ignores scale and draws no random numbers. Otherwise values span scale around zero: 0.3 gives
// -0.15 to 0.15.
void add(gguf_context* out, ggml_context* ctx, Random& random, const std::string& name, int64_t ne0, int64_t ne1,
         float scale) {
  ggml_tensor* t = ne1 == 0 ? ggml_new_tensor_1d(ctx, GGML_TYPE_F32, ne0) : ggml_new_tensor_2d(ctx, GGML_TYPE_F32, ne0, ne1);
  ggml_set_name(t, name.c_str());
  auto* data = static_cast<float*>(t->data);
  for (int64_t i = 0; i < ggml_nelements(t); ++i) data[i] = ne1 == 0 ? 1.0f : random.next() * scale;
  gguf_add_tensor(out, t);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return fail("usage: pl-tiny-gguf spm|qwen35 OUT");
  const std::string flavour = argv[1];
  if (flavour != "spm" && flavour != "qwen35") return fail("unknown flavour " + flavour);
  const std::string models = PL_LLAMA_MODELS;
  const std::string vocab_file = models + (flavour == "spm" ? "/ggml-vocab-llama-spm.gguf" : "/ggml-vocab-qwen35.gguf");

  // The true is no_alloc: only the file's metadata is wanted, so no tensor data is loaded.
  gguf_init_params params{true, nullptr};
  gguf_context* vocab = gguf_init_from_file(vocab_file.c_str(), params);
  if (vocab == nullptr) return fail("cannot read " + vocab_file);

  gguf_context* out = gguf_init_empty();
  gguf_set_kv(out, vocab);
  // Only the tokenizer is taken: every other key is dropped.
  for (int64_t i = gguf_get_n_kv(out) - 1; i >= 0; --i) {
    const std::string key = gguf_get_key(out, i);
    if (!key.starts_with("tokenizer.")) gguf_remove_key(out, key.c_str());
  }
  // Removed for both flavours, so spm ends up without a template and qwen35 gets the one read from
  // its own file below.
  gguf_remove_key(out, "tokenizer.chat_template");
  const int64_t tokens_key = gguf_find_key(out, "tokenizer.ggml.tokens");
  if (tokens_key < 0) return fail(vocab_file + " has no tokens");
  // The token count sets the second dimension of the embedding and output tensors, which must
  // match the copied vocabulary.
  const auto n_vocab = static_cast<int64_t>(gguf_get_arr_n(out, tokens_key));

  gguf_set_val_str(out, "general.architecture", "llama");
  gguf_set_val_str(out, "general.name", ("tiny-" + flavour).c_str());
  gguf_set_val_u32(out, "llama.context_length", kContext);
  gguf_set_val_u32(out, "llama.embedding_length", kEmbd);
  gguf_set_val_u32(out, "llama.block_count", kLayers);
  gguf_set_val_u32(out, "llama.feed_forward_length", kFf);
  gguf_set_val_u32(out, "llama.attention.head_count", kHeads);
  gguf_set_val_u32(out, "llama.attention.head_count_kv", kHeads);
  // Dimensions per head: 32 / 4 = 8. kEmbd must stay divisible by kHeads.
  gguf_set_val_u32(out, "llama.rope.dimension_count", kEmbd / kHeads);
  gguf_set_val_f32(out, "llama.attention.layer_norm_rms_epsilon", 1e-5f);
  gguf_set_val_u32(out, "general.file_type", 0);
  if (flavour == "qwen35") {
    std::ifstream in(std::string(PL_LLAMA_MODELS) + "/templates/Qwen3.5-4B.jinja", std::ios::binary);
    const std::string tmpl((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // A file that cannot be opened also reads as empty, so this one test covers both cases.
    if (tmpl.empty()) return fail("cannot read the Qwen 3.5 chat template");
    gguf_set_val_str(out, "tokenizer.chat_template", tmpl.c_str());
  }

  // Four bytes per float: the two vocabulary tables take 256 bytes per token, and the rest is
  // 20640 floats, or 82560 bytes. The 64 tensor headers and the extra 1 MiB leave room beyond the
  // 21 tensors made below; a new tensor's data must be added to the sum.
  const size_t bytes = static_cast<size_t>((2 * n_vocab * kEmbd + kLayers * (4 * kEmbd * kEmbd + 3 * kEmbd * kFf + 2 * kEmbd) + kEmbd) * 4) +
                       64 * ggml_tensor_overhead() + (1 << 20);
  // With no buffer given and no_alloc false, ggml allocates the memory itself and each new tensor
  // has data that add can fill.
  ggml_init_params gp{bytes, nullptr, false};
  ggml_context* ctx = ggml_init(gp);
  Random random;
  add(out, ctx, random, "token_embd.weight", kEmbd, n_vocab, 0.5f);
  add(out, ctx, random, "output_norm.weight", kEmbd, 0, 0);
  add(out, ctx, random, "output.weight", kEmbd, n_vocab, 0.5f);
  for (int64_t l = 0; l < kLayers; ++l) {
    const std::string b = "blk." + std::to_string(l) + ".";
    add(out, ctx, random, b + "attn_norm.weight", kEmbd, 0, 0);
    add(out, ctx, random, b + "attn_q.weight", kEmbd, kEmbd, 0.3f);
    add(out, ctx, random, b + "attn_k.weight", kEmbd, kEmbd, 0.3f);
    add(out, ctx, random, b + "attn_v.weight", kEmbd, kEmbd, 0.3f);
    add(out, ctx, random, b + "attn_output.weight", kEmbd, kEmbd, 0.3f);
    add(out, ctx, random, b + "ffn_norm.weight", kEmbd, 0, 0);
    add(out, ctx, random, b + "ffn_gate.weight", kEmbd, kFf, 0.3f);
    add(out, ctx, random, b + "ffn_up.weight", kEmbd, kFf, 0.3f);
    // The dimensions are swapped against gate and up, since this layer leads from 64 back to 32;
    // ggml puts the input size first.
    add(out, ctx, random, b + "ffn_down.weight", kFf, kEmbd, 0.3f);
  }
  // The false asks for tensor data as well as metadata. This must come before ggml_free, because
  // the tensors added to out still point into ctx's memory.
  const bool written = gguf_write_to_file(out, argv[2], false);
  ggml_free(ctx);
  gguf_free(out);
  gguf_free(vocab);
  return written ? 0 : fail(std::string("cannot write ") + argv[2]);
}
