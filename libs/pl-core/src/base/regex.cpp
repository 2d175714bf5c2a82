#define PCRE2_CODE_UNIT_WIDTH 8
#include "pl/base/regex.hpp"

#include <pcre2.h>

namespace pl::regex {

struct Regex::Compiled {
  pcre2_code* code = nullptr;
  pcre2_match_context* context = nullptr;  // only when limits are set
  uint32_t groups = 0;
  ~Compiled() {
    pcre2_match_context_free(context);
    pcre2_code_free(code);
  }
};

namespace {

// Enough for the groups of most patterns; a pattern with more gets its own
// match data for each call.
constexpr uint32_t kPairs = 32;

// Match data of this thread, freed when the thread ends.
struct ThreadMatchData {
  pcre2_match_data* md = pcre2_match_data_create(kPairs, nullptr);
  ~ThreadMatchData() { pcre2_match_data_free(md); }
};

using OwnMatchData = std::unique_ptr<pcre2_match_data, decltype(&pcre2_match_data_free)>;

// JIT code backtracks on a stack of its own: 32 KiB by default, which a
// repeated group runs out of within one long line. Each thread gets a larger
// one (a JIT stack must not be shared between threads), so that the bounds a
// caller sets are the ones that stop a search.
pcre2_jit_stack* thread_jit_stack(void*) {
  struct Holder {
    pcre2_jit_stack* stack = pcre2_jit_stack_create(32 * 1024, 8 * 1024 * 1024, nullptr);
    ~Holder() { pcre2_jit_stack_free(stack); }
  };
  thread_local Holder holder;
  return holder.stack;
}

}  // namespace

std::optional<Regex> Regex::compile(std::string_view pattern, const Options& options) {
  uint32_t flags = PCRE2_UTF | PCRE2_UCP;
  if (options.dollar_end_only) flags |= PCRE2_DOLLAR_ENDONLY;
#ifdef PCRE2_MATCH_INVALID_UTF
  if (options.match_invalid_utf) flags |= PCRE2_MATCH_INVALID_UTF;
#endif
  int err = 0;
  PCRE2_SIZE offset = 0;
  // An empty view may have no data; PCRE2 wants a real pointer even then.
  const char* source = pattern.data() ? pattern.data() : "";
  auto compiled = std::make_shared<Compiled>();
  compiled->code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(source), pattern.size(), flags, &err, &offset, nullptr);
  if (!compiled->code) return std::nullopt;
  pcre2_jit_compile(compiled->code, PCRE2_JIT_COMPLETE);  // the interpreter runs when JIT is not available
  pcre2_pattern_info(compiled->code, PCRE2_INFO_CAPTURECOUNT, &compiled->groups);
  if (options.match_limit || options.depth_limit) {
    compiled->context = pcre2_match_context_create(nullptr);
    if (!compiled->context) return std::nullopt;
    if (options.match_limit) pcre2_set_match_limit(compiled->context, options.match_limit);
    if (options.depth_limit) pcre2_set_depth_limit(compiled->context, options.depth_limit);
    pcre2_jit_stack_assign(compiled->context, thread_jit_stack, nullptr);
  }
  return Regex(std::move(compiled));
}

uint32_t Regex::groups() const { return compiled_->groups; }

std::optional<Match> Regex::find(std::string_view text, size_t from, bool checked) const {
  return search(text, from, checked).match;
}

Regex::Found Regex::search(std::string_view text, size_t from, bool checked) const {
  if (from > text.size()) return {};
  OwnMatchData own(nullptr, &pcre2_match_data_free);
  pcre2_match_data* md = nullptr;
  if (compiled_->groups < kPairs) {
    thread_local ThreadMatchData data;
    md = data.md;
  } else {
    own.reset(pcre2_match_data_create_from_pattern(compiled_->code, nullptr));
    md = own.get();
  }
  if (!md) return {};
  const char* subject = text.data() ? text.data() : "";
  int rc = pcre2_match(compiled_->code, reinterpret_cast<PCRE2_SPTR>(subject), text.size(), from,
                       checked ? PCRE2_NO_UTF_CHECK : 0, md, compiled_->context);
  // Below zero: no match, a limit hit or bad input.
  if (rc == PCRE2_ERROR_MATCHLIMIT || rc == PCRE2_ERROR_DEPTHLIMIT || rc == PCRE2_ERROR_HEAPLIMIT ||
      rc == PCRE2_ERROR_JIT_STACKLIMIT)
    return Found{std::nullopt, true};
  if (rc <= 0) return {};
  const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(md);
  Match m(compiled_->groups + 1);
  for (uint32_t g = 0; g < m.size() && g < static_cast<uint32_t>(rc); ++g)
    if (ov[2 * g] != PCRE2_UNSET) m[g] = Span{ov[2 * g], ov[2 * g + 1]};
  return Found{std::move(m), false};
}

std::vector<Match> Regex::find_all(std::string_view text) const {
  std::vector<Match> all;
  size_t from = 0;
  while (from <= text.size()) {
    auto m = find(text, from, !all.empty());
    if (!m) break;
    const Span whole = *(*m)[0];
    all.push_back(std::move(*m));
    from = whole.end;
    if (whole.end == whole.begin) {
      // An empty match: step over one whole character.
      if (from == text.size()) break;
      ++from;
      while (from < text.size() && (static_cast<unsigned char>(text[from]) & 0xC0) == 0x80) ++from;
    }
  }
  return all;
}

std::string Regex::replace_all(std::string_view text, std::string_view with) const {
  std::string out;
  size_t copied = 0;
  for (const auto& m : find_all(text)) {
    out.append(text.substr(copied, (*m[0]).begin - copied));
    out.append(with);
    copied = (*m[0]).end;
  }
  out.append(text.substr(copied));
  return out;
}

}  // namespace pl::regex
