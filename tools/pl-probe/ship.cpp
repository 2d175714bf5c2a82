// pl-probe ship VERB ...: the Ship run on the store at PORTLARK_HOME (secrets
// in memory with --secret ACCOUNT=VALUE) and its small rules.
//   ship run PRODUCT_ID SCENARIO_JSON VERSION [--channel stable|beta|alpha] [--by app|cli|mcp]
//            [--cancel-after-ms N] [--network]
//       each line of the job's log as "{stream}\t{text}", then "state {state}", "summary {...}" or
//       "error {...}", and "data {compact JSON}" when the record has data; a refusal before any job
//       on standard error, exit 1; --network lets the run read live feeds
//   ship preflight PRODUCT_ID SCENARIO_JSON [VERSION] [--by app|cli|mcp]   one problem per line
//   ship check-ready PRODUCT_ID SCENARIO_JSON [VERSION]   nothing, or the refusal and exit 1
//   ship order PRODUCT_JSON SCENARIO_JSON      the labels in run order, one per line
//   ship label STEP_JSON
//   ship later-native SCENARIO_JSON POSITION   "true" or "false"
//   ship signing-where app|cli|mcp PRODUCT_ID ARGS
//   ship load PRODUCT_ID                       the scenario as compact JSON
#include <fmt/format.h>

#include <limits>

#include "given_secrets.hpp"
#include "pl/base/text.hpp"
#include "pl/flow/scenario.hpp"
#include "pl/jobs/manager.hpp"
#include "pl/json/json.hpp"
#include "pl/library/context.hpp"
#include "probe.hpp"
#include "product_json.hpp"
#include "requester.hpp"

namespace {

namespace json = pl::json;
namespace sc = pl::flow::scenario;

template <class E>
std::optional<E> word_of(std::string_view word) {
  auto v = json::from_value<E>(json::Value(std::string(word)));
  return v ? std::optional<E>(*v) : std::nullopt;
}

int print_job(const pl::Context& ctx, const pl::jobs::JobRecord& done) {
  for (const auto& line : ctx.jobs->log(done.id, std::numeric_limits<size_t>::max()))
    probe::println(fmt::format("{}\t{}", pl::runner::stream_name(line.stream), line.text));
  probe::println(fmt::format("state {}", pl::jobs::state_word(done.state)));
  if (done.summary) probe::println("summary " + *done.summary);
  if (done.error) probe::println("error " + *done.error);
  if (!done.data.is_null()) probe::println("data " + json::to_compact(done.data));
  return 0;
}

int run(probe::Args a, const std::vector<std::string>& p) {
  if (p.size() != 3) return probe::usage("ship");
  auto channel = word_of<pl::model::Channel>(probe::option(a, "--channel").value_or("stable"));
  auto by = probe::requester(a);
  bool bad = false;
  auto cancel_after = probe::ms_option(a, "--cancel-after-ms", bad);
  if (!channel || !by || bad) return probe::usage("ship");
  auto scenario = json::from_text<sc::Scenario>(p[1]);
  if (!scenario) return probe::fail(scenario.error());
  auto ctx = probe::open_context();
  if (!ctx) return probe::fail(ctx.error());
  ctx->online = probe::flag(a, "--network");
  probe::GivenSecrets given(a, ctx->secrets);
  if (given.status() != 0) return given.status();
  auto started = sc::run_scenario(*ctx, p[0], *scenario, p[2], *channel, *by);
  if (!started) return probe::fail(started.error());
  std::optional<pl::jobs::JobRecord> done;
  if (cancel_after) {
    done = ctx->jobs->wait(started->id, pl::clock::steady_now() + *cancel_after);
    if (!done) ctx->jobs->cancel(started->id);
  }
  if (!done) done = ctx->jobs->wait(started->id);
  if (!done) return probe::fail("the job's record cannot be read");
  return print_job(*ctx, *done);
}

// preflight and check-ready: the problems before a Ship run.
int ready(std::string_view verb, probe::Args a, const std::vector<std::string>& p) {
  if (p.size() != 2 && p.size() != 3) return probe::usage("ship");
  auto by = probe::requester(a);
  if (!by) return probe::usage("ship");
  auto scenario = json::from_text<sc::Scenario>(p[1]);
  if (!scenario) return probe::fail(scenario.error());
  auto ctx = probe::open_context();
  if (!ctx) return probe::fail(ctx.error());
  auto product = ctx->store.product(p[0]);
  if (!product) return probe::fail(product.error());
  const std::optional<std::string> version = p.size() == 3 ? std::optional<std::string>(p[2]) : std::nullopt;
  if (verb == "check-ready") {
    auto checked = sc::check_ready_to_ship_for(*ctx, *product, *scenario, version, *by);
    return checked ? 0 : probe::fail(checked.error());
  }
  std::string out;
  for (const auto& problem : sc::preflight_for(*ctx, *product, *scenario, version, *by)) out += problem + "\n";
  return probe::print(out);
}

int ship(std::string_view verb, probe::Args a) {
  const std::vector<std::string> p = probe::positional(a, {"--channel", "--by", "--cancel-after-ms", "--secret"});
  if (verb == "run") return run(a, p);
  if (verb == "preflight" || verb == "check-ready") return ready(verb, a, p);
  if (verb == "order" && p.size() == 2) {
    auto product = probe::product_from_json(p[0]);
    if (!product) return probe::fail(product.error());
    auto scenario = json::from_text<sc::Scenario>(p[1]);
    if (!scenario) return probe::fail(scenario.error());
    std::string out;
    for (const auto& step : sc::announce_last(*product, *scenario).steps) out += sc::step_label(step) + "\n";
    return probe::print(out);
  }
  if (verb == "label" && p.size() == 1) {
    auto step = json::from_text<sc::ScenarioStep>(p[0]);
    return step ? probe::println(sc::step_label(*step)) : probe::fail(step.error());
  }
  if (verb == "later-native" && p.size() == 2) {
    auto scenario = json::from_text<sc::Scenario>(p[0]);
    auto position = pl::text::read_u64(p[1]);
    if (!position) return probe::usage("ship");
    if (!scenario) return probe::fail(scenario.error());
    sc::Run r;
    r.steps = scenario->steps;
    return probe::println(r.later_native(*position) ? "true" : "false");
  }
  if (verb == "signing-where" && a.size() == 3) {  // ARGS starts with "--": taken whole
    auto by = word_of<pl::approvals::Requester>(a[0]);
    if (!by) return probe::usage("ship");
    return probe::println(sc::signing_where(*by, a[1], a[2]));
  }
  if (verb == "load" && p.size() == 1) {
    auto ctx = probe::open_context();
    if (!ctx) return probe::fail(ctx.error());
    auto product = ctx->store.product(p[0]);
    if (!product) return probe::fail(product.error());
    auto scenario = sc::load(*ctx, *product);
    return scenario ? probe::println(json::to_compact(*scenario)) : probe::fail(scenario.error());
  }
  return probe::usage("ship");
}

PL_PROBE_AREA("ship", ship,
              "ship run PRODUCT_ID SCENARIO_JSON VERSION [--channel stable|beta|alpha] [--by app|cli|mcp] "
              "[--cancel-after-ms N] [--secret ACCOUNT=VALUE] [--network] | ship preflight PRODUCT_ID SCENARIO_JSON [VERSION] "
              "[--by app|cli|mcp] | ship check-ready PRODUCT_ID SCENARIO_JSON [VERSION] | ship order PRODUCT_JSON SCENARIO_JSON | ship label "
              "STEP_JSON | ship later-native SCENARIO_JSON POSITION | ship signing-where app|cli|mcp PRODUCT_ID ARGS | "
              "ship load PRODUCT_ID");

}  // namespace
