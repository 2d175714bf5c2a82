// pl-probe suggest VERB ...: the destination suggestions of a product on the
// store at PORTLARK_HOME, adding by kind, and what a destination still needs.
#include <fmt/format.h>

#include <string>

#include "pl/base/text.hpp"
#include "pl/flow/suggestion.hpp"
#include "pl/json/json.hpp"
#include "pl/library/context.hpp"
#include "pl/publish/destination.hpp"
#include "given_secrets.hpp"
#include "probe.hpp"

namespace {

namespace json = pl::json;
namespace dest = pl::flow::destinations;

// Answers questions about where a product can be published. Verbs that need a stored product run
// inside on_store, which opens the context, puts in the --secret values, calls the verb's body and
// prints the text or error it returns. For list, answer and add, the product is read first, facts
// are gathered from it, and both lead to the suggestions or the added destination. The still-needs
// and remote verbs skip on_store and work from their arguments.
pl::Result<size_t> number_of(const std::string& text) {
  auto n = pl::text::read_u64(text);
  if (!n) return std::unexpected(pl::msg(fmt::format("\"{}\" is not a number.", text)));
  return static_cast<size_t>(*n);
}

// An absent text becomes JSON null, so its key stays in the object: with no host, remote prints
// "host":null instead of leaving the key out.
json::Value optional_text(const std::optional<std::string>& text) {
  return text ? json::Value(*text) : json::Value(nullptr);
}

// Needs as given: a Need object when it has "how", else a requirement that
// need_of words.
pl::Result<std::vector<dest::Need>> needs_from(const std::string& text, bool agent) {
  // A parse error goes straight back to the caller. Text that parses but is no list, such as {},
  // gets the message below.
  const json::Value list = PL_TRY(json::parse_value(text));
  if (!list.as_array()) return std::unexpected(pl::msg("NEEDS is a JSON list."));
  std::vector<dest::Need> out;
  for (const json::Value& item : *list.as_array()) {
    // Each item is judged by itself, so one list may mix both shapes. The agent flag matters only
    // for requirements; a finished Need is taken as it stands.
    if (item.find("how"))
      out.push_back(PL_TRY(json::from_value<dest::Need>(item)));
    else
      out.push_back(dest::need_of(PL_TRY(json::from_value<pl::publish::Requirement>(item)), agent));
  }
  return out;
}

// The body returns its text or error and leaves the printing to this function, so a PL_TRY inside
// it ends the verb with a printed error.
template <class F>
int on_store(probe::Args a, F&& body) {
  auto ctx = probe::open_context();
  if (!ctx) return probe::fail(ctx.error());
  // The secrets must be in the context before the body runs. A status other than 0 ends the
  // command without calling it.
  probe::GivenSecrets given(a, ctx->secrets);
  if (given.status() != 0) return given.status();
  pl::Result<std::string> answer = body(*ctx);
  return answer ? probe::println(*answer) : probe::fail(answer.error());
}

dest::Facts facts_of(pl::Context& ctx, const pl::model::Product& product, bool offline) {
  return offline ? dest::gather_facts_offline(product) : dest::gather_facts(ctx, product);
}

int run(std::string_view verb, probe::Args a) {
  // --secret is named because a value follows it; ACCOUNT=VALUE must not count as a positional, or
  // the size checks below would pick the wrong verb form.
  const auto p = probe::positional(a, {"--secret"});
  const bool agent = probe::flag(a, "--agent");
  const bool offline = probe::flag(a, "--offline");
  if (verb == "list" && p.size() == 1)
    return on_store(a, [&](pl::Context& ctx) -> pl::Result<std::string> {
      const auto product = PL_TRY(ctx.store.product(p[0]));
      const dest::Facts facts = facts_of(ctx, product, offline);
      // Each record with its prepared settings also beside it, as the answers show them.
      json::Array out;
      for (const auto& s : dest::suggest_with(ctx, product, facts)) {
        json::Value v = json::to_value(s);
        // Needs the record to serialise to an object, since as_object() is used without a test.
        v.as_object()->push_back_unchecked("settings", json::to_value(s.config.settings));
        out.push_back(std::move(v));
      }
      return json::to_compact(json::Value(std::move(out)));
    });
  if (verb == "answer" && p.size() == 1)
    return on_store(a, [&](pl::Context& ctx) -> pl::Result<std::string> {
      const auto product = PL_TRY(ctx.store.product(p[0]));
      const dest::Facts facts = facts_of(ctx, product, offline);
      return json::to_compact(dest::suggestions_answer(ctx, dest::suggest_with(ctx, product, facts), agent));
    });
  if (verb == "add" && p.size() == 3)
    return on_store(a, [&](pl::Context& ctx) -> pl::Result<std::string> {
      // OVERRIDES is parsed first, so malformed JSON fails before the product is read and before
      // add_kind_with can add anything.
      const auto overrides = PL_TRY(json::from_text<dest::Overrides>(p[2]));
      const auto product = PL_TRY(ctx.store.product(p[0]));
      const dest::Facts facts = facts_of(ctx, product, offline);
      const auto added = PL_TRY(dest::add_kind_with(ctx, p[0], p[1], overrides, facts, agent));
      json::Object o;
      o.push_back_unchecked("index", json::Value(added.index));
      o.push_back_unchecked("note", optional_text(added.note));
      return json::to_compact(json::Value(std::move(o)));
    });
  if (verb == "needs" && p.size() == 2)
    return on_store(a, [&](pl::Context& ctx) -> pl::Result<std::string> {
      const auto product = PL_TRY(ctx.store.product(p[0]));
      const size_t index = PL_TRY(number_of(p[1]));
      // INDEX counts from zero: with two destinations, 0 and 1 pass and 2 gets the gone() error.
      // The test must stay ahead of the subscript below.
      if (index >= product.destinations.size())
        return std::unexpected(dest::gone());
      return json::to_compact(dest::needs_for(ctx, product.destinations[index], agent));
    });
  // PRODUCT is handed on as plain text here and not looked up, so it need not be in the library.
  if (verb == "still-needs" && p.size() == 3) {
    auto needs = needs_from(p[0], agent);
    if (!needs) return probe::fail(needs.error());
    auto number = number_of(p[2]);
    if (!number) return probe::fail(number.error());
    return probe::println(dest::still_needs(*needs, agent, p[1], *number));
  }
  if (verb == "remote" && p.size() == 1) {
    // Starts from empty facts, so whatever take_remote leaves unset is printed as null and the
    // three keys are there for any TEXT.
    dest::Facts facts;
    dest::take_remote(facts, p[0]);
    json::Object o;
    o.push_back_unchecked("github", facts.github ? json::Value(fmt::format("{}/{}", facts.github->owner,
                                                                           facts.github->repo))
                                                 : json::Value(nullptr));
    o.push_back_unchecked("host", optional_text(facts.host));
    o.push_back_unchecked("path", optional_text(facts.path));
    return probe::println(json::to_compact(json::Value(std::move(o))));
  }
  return probe::usage("suggest");
}

// The usage text is kept by hand: a new verb or option in run has to be added here too.
PL_PROBE_AREA("suggest", run,
              "list PRODUCT [--offline] (records, settings also at the top) | answer PRODUCT [--offline] [--agent] | "
              "add PRODUCT KIND OVERRIDES [--agent] [--offline] | needs PRODUCT INDEX [--agent] "
              "(each with [--secret ACCOUNT=VALUE]...) | still-needs NEEDS PRODUCT NUMBER [--agent] | remote TEXT");

}  // namespace
