// pl-probe llm parse|fit|strip-think|has-switch|budget: the local model
// helper's steps that need no model.
#include "pl/base/fsx.hpp"
#include "pl/base/text.hpp"
#include "pl/base/unicode.hpp"
#include "pl/llm/request.hpp"
#include "probe.hpp"

namespace {

namespace llm = pl::llm;

int run(std::string_view verb, probe::Args a) {
  if (verb == "parse" && a.size() == 1) {
    auto r = llm::Request::parse(a[0]);
    return r ? probe::println(llm::to_json(*r)) : probe::fail(r.error());
  }
  if (verb == "fit" && a.size() == 3) {
    auto prompt = pl::fsx::read_all(a[0]);
    if (!prompt) return probe::fail(prompt.error());
    const auto budget = pl::text::read_u64(a[1]);
    const auto rate = pl::text::read_u64(a[2]);
    if (!budget || !rate || *rate == 0) return probe::usage("llm");
    // The prompt in an empty conversation, one token per `rate` characters.
    const llm::Count count = [rate = *rate](std::string_view text) -> llm::Answer<size_t> {
      return (pl::text::char_count(text) + rate - 1) / rate;
    };
    auto fitted = llm::fit_prompt(*prompt, *budget, count);
    return fitted ? probe::print(*fitted) : probe::fail(fitted.error());
  }
  if (verb == "strip-think" && a.size() == 1) return probe::println(llm::strip_think(a[0]));
  if (verb == "has-switch" && a.size() == 1) return probe::println(llm::has_thinking_switch(a[0]) ? "true" : "false");
  if (verb == "budget" && a.size() == 2) {
    const auto train = pl::text::read_u64(a[0]);
    const auto max = pl::text::read_u64(a[1]);
    if (!train || !max || *train > UINT32_MAX || *max > UINT32_MAX) return probe::usage("llm");
    const auto b = llm::budget(static_cast<uint32_t>(*train), static_cast<uint32_t>(*max));
    return probe::println(std::to_string(b.n_ctx) + " " + std::to_string(b.answer) + " " + std::to_string(b.prompt));
  }
  return probe::usage("llm");
}

PL_PROBE_AREA("llm", run,
              "llm parse JSON | llm fit PROMPT_FILE BUDGET CHARS_PER_TOKEN | llm strip-think TEXT | "
              "llm has-switch TEXT | llm budget TRAIN_CTX MAX_TOKENS");

}  // namespace
