#define PCRE2_CODE_UNIT_WIDTH 8
#include "pl/build/pattern.hpp"

#include <pcre2.h>

namespace pl::build {

namespace {

// Enough for every pattern's groups; a match with more groups counts as none.
constexpr uint32_t kPairs = 32;
// Bounds on one match, so a pathological line cannot stall a build's diagnosis.
constexpr uint32_t kMatchLimit = 1'000'000;
constexpr uint32_t kDepthLimit = 10'000;

// Created once, then only read: safe to share between threads.
pcre2_match_context* match_context() {
  static pcre2_match_context* ctx = [] {
    pcre2_match_context* c = pcre2_match_context_create(nullptr);
    if (c) {
      pcre2_set_match_limit(c, kMatchLimit);
      pcre2_set_depth_limit(c, kDepthLimit);
    }
    return c;
  }();
  return ctx;
}

// Match data of this thread, freed when the thread ends.
struct ThreadMatchData {
  pcre2_match_data* md = pcre2_match_data_create(kPairs, nullptr);
  ~ThreadMatchData() { pcre2_match_data_free(md); }
};

// The match data after a successful match of p on text, or null.
pcre2_match_data* match(const Pattern& p, std::string_view text) {
  auto* code = static_cast<const pcre2_code*>(p.code());
  if (!code) return nullptr;
  thread_local ThreadMatchData data;
  if (!data.md) return nullptr;
  // An empty view may have no data; PCRE2 wants a real pointer even then.
  const char* subject = text.data() ? text.data() : "";
  int rc = pcre2_match(code, reinterpret_cast<PCRE2_SPTR>(subject), text.size(), 0, 0, data.md, match_context());
  // Below zero: no match, a limit hit or bad input; zero: too many groups.
  return rc > 0 ? data.md : nullptr;
}

}  // namespace

const void* Pattern::code() const {
  std::call_once(once_, [this] {
    uint32_t options = PCRE2_UTF | PCRE2_UCP | PCRE2_DOLLAR_ENDONLY;
#ifdef PCRE2_MATCH_INVALID_UTF
    options |= PCRE2_MATCH_INVALID_UTF;  // a log line with stray bytes is still searched
#endif
    int err = 0;
    PCRE2_SIZE offset = 0;
    pcre2_code* c =
        pcre2_compile(reinterpret_cast<PCRE2_SPTR>(source_.data()), source_.size(), options, &err, &offset, nullptr);
    if (c) pcre2_jit_compile(c, PCRE2_JIT_COMPLETE);  // the interpreter runs when JIT is not available
    code_ = c;  // kept for the life of the process
  });
  return code_;
}

std::optional<Groups> cap(const Pattern& p, std::string_view text) {
  pcre2_match_data* md = match(p, text);
  if (!md) return std::nullopt;
  uint32_t count = 0;
  pcre2_pattern_info(static_cast<const pcre2_code*>(p.code()), PCRE2_INFO_CAPTURECOUNT, &count);
  PCRE2_SIZE* ov = pcre2_get_ovector_pointer(md);
  Groups groups;
  groups.reserve(count + 1);
  for (uint32_t n = 0; n <= count; ++n) {
    if (ov[2 * n] == PCRE2_UNSET)
      groups.emplace_back(std::nullopt);
    else
      groups.emplace_back(std::string(text.substr(ov[2 * n], ov[2 * n + 1] - ov[2 * n])));
  }
  return groups;
}

bool is_match(const Pattern& p, std::string_view text) { return match(p, text) != nullptr; }

std::string g(const Groups& groups, size_t n) { return opt(groups, n).value_or(std::string()); }

std::optional<std::string> opt(const Groups& groups, size_t n) {
  if (n >= groups.size()) return std::nullopt;
  return groups[n];
}

namespace pat {
const Pattern NETWORK(
    R"((?i)\b(?:ECONNREFUSED|ENOTFOUND|EAI_AGAIN|ETIMEDOUT|ECONNRESET)\b|could not resolve host|network is unreachable|error trying to connect|spurious network error|failed to download|unable to update registry|failed to establish a new connection|temporary failure in name resolution|could not get '?https?://|failed to connect to)");
const Pattern GRADLE_RESOLVE_ALL("Could not resolve all ");
const Pattern DYLD_MISSING(R"(^dyld(?:\[\d+\])?: Library not loaded: (\S+))");
const Pattern DYLD_FROM(R"(^\s*Referenced from: (?:<[^>]*> )?(\S+))");
}  // namespace pat

}  // namespace pl::build
