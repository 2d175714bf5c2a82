// Arbitrary bytes into the electron-builder YAML line reader, the ".git/config"
// origin reader and github_slug. None may crash; what they give must hold the
// shapes the callers rely on.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "pl/release/electron.hpp"

namespace el = pl::release::electron;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto f = el::yaml_fields(text); f && f->provider.empty()) std::abort();
  auto slug_ok = [](const auto& s) {
    return !s || (!s->first.empty() && !s->second.empty() && s->second.find('/') == std::string::npos);
  };
  if (!slug_ok(el::git_config_origin(text))) std::abort();
  if (!slug_ok(el::github_slug(text))) std::abort();
  if (auto w = el::word(text); w && el::scalar(*w).empty()) std::abort();
  return 0;
}
