// The built-in model's catalogue: one entry. Address, digest and size describe
// one and the same file and change together.
#include "pl/ai/local.hpp"

#include <atomic>
#include <deque>
#include <mutex>

namespace pl::ai::local {

namespace {

constexpr ModelEntry kEntry{
    .id = kDefaultLocalModel,
    .name = "Qwen3.5 4B",
    .licence = "Apache-2.0",
    .url = "https://huggingface.co/unsloth/Qwen3.5-4B-GGUF/resolve/main/Qwen3.5-4B-Q4_K_M.gguf",
    .file = "Qwen3.5-4B-Q4_K_M.gguf",
    // Not yet pinned: the host's object id for the file of exactly this size
    // goes here. Until then no download starts (see `pinned`).
    .sha256 = "0000000000000000000000000000000000000000000000000000000000000000",
    .size = 2'740'937'888,
};

// Set by tests before any use.
std::atomic<const ModelEntry*> g_replacement{nullptr};

}  // namespace

const ModelEntry& entry() {
  const ModelEntry* r = g_replacement.load();
  return r ? *r : kEntry;
}

void set_entry_for_tests(std::optional<ModelEntry> replacement) {
  static std::mutex mutex;
  static auto* kept = new std::deque<ModelEntry>();  // never freed: a reader may still hold one
  std::lock_guard lock(mutex);
  if (!replacement) {
    g_replacement.store(nullptr);
    return;
  }
  kept->push_back(*replacement);
  g_replacement.store(&kept->back());
}

}  // namespace pl::ai::local
