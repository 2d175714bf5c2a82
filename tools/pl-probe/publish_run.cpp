// pl-probe publish VERB ...: running approved publish requests on the store
// at PORTLARK_HOME, and the small rules of the publish job. INPUT is a
// PublishInput and RESULT a PublishResult, each as JSON.
#include <fmt/format.h>

#include "pl/json/json.hpp"
#include "pl/library/context.hpp"
#include "pl/publish/run.hpp"
#include "given_secrets.hpp"
#include "probe.hpp"

namespace {

namespace json = pl::json;
namespace publish = pl::publish;

// Every line the job logged, then its final state.
int run_approved(const std::string& id) {
  auto ctx = probe::open_context();
  if (!ctx) return probe::fail(ctx.error());
  auto started = publish::run_approved(*ctx, id);
  if (!started) return probe::fail(started.error());
  auto done = ctx->jobs->wait(started->id);
  if (!done) return probe::fail("the job's record cannot be read");
  for (const auto& line : ctx->jobs->log(done->id, std::numeric_limits<size_t>::max()))
    probe::println(fmt::format("{} {}", pl::runner::stream_name(line.stream), line.text));
  return probe::println(fmt::format("state {}", pl::jobs::state_word(done->state)));
}

int published_before(const std::vector<std::string>& p) {
  auto input = json::from_text<publish::PublishInput>(p[0]);
  if (!input) return probe::fail(input.error());
  auto ctx = probe::open_context();
  if (!ctx) return probe::fail(ctx.error());
  std::optional<std::string> build;
  if (p.size() == 2) build = p[1];
  auto sent = publish::published_before(*ctx, *input, build);
  return sent ? probe::println(publish::sent_before_words(*sent)) : probe::fail(sent.error());
}

int run(std::string_view verb, probe::Args a) {
  const std::vector<std::string> p(a.begin(), a.end());
  if (verb == "run-approved" && p.size() == 1) return run_approved(p[0]);
  if (verb == "published-before" && (p.size() == 1 || p.size() == 2)) return published_before(p);
  if (verb == "build-of" && p.size() == 1) {
    auto input = json::from_text<publish::PublishInput>(p[0]);
    if (!input) return probe::fail(input.error());
    return probe::println(publish::build_of(*input).value_or("none"));
  }
  if (verb == "summary" && p.size() == 2) {
    auto input = json::from_text<publish::PublishInput>(p[0]);
    auto result = json::from_text<publish::PublishResult>(p[1]);
    if (!input) return probe::fail(input.error());
    if (!result) return probe::fail(result.error());
    return probe::println(publish::summary(*input, *result));
  }
  return probe::usage("publish");
}

PL_PROBE_VERBS("publish", "run-approved published-before build-of summary", run,
               "run-approved ID | published-before INPUT [BUILD] | build-of INPUT | summary INPUT RESULT");

}  // namespace
