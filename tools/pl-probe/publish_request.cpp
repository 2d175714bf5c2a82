// pl-probe publish VERB ...: filing publish requests on the store at
// PORTLARK_HOME, the checks before filing and their sentences. ARTIFACT is
// an Artifact as JSON, INPUT a PublishInput and CONFIG a DestinationConfig.
// `request` takes --secret ACCOUNT=VALUE (PORTLARK_SECRETS=memory).
#include <cstdlib>

#include "pl/base/text.hpp"
#include "pl/json/json.hpp"
#include "pl/library/context.hpp"
#include "pl/publish/request.hpp"
#include "pl/publish/store_checks.hpp"
#include "given_secrets.hpp"
#include "probe.hpp"

namespace {

namespace json = pl::json;
namespace publish = pl::publish;
namespace store_checks = pl::publish::store_checks;

int request(probe::Args a, const std::vector<std::string>& p) {
  if (p.size() != 3) return probe::usage("publish");
  auto index = pl::text::read_u64(p[1]);
  if (!index) return probe::usage("publish");
  std::vector<pl::model::Artifact> files;
  for (const auto& text : probe::options(a, "--file")) {
    auto file = json::from_text<pl::model::Artifact>(text);
    if (!file) return probe::fail(file.error());
    files.push_back(std::move(*file));
  }
  // The requester's word read as the JSON string its record holds.
  auto by = json::from_text<pl::approvals::Requester>("\"" + probe::option(a, "--by").value_or("cli") + "\"");
  if (!by) return probe::fail(by.error());
  auto ctx = probe::open_context();
  if (!ctx) return probe::fail(ctx.error());
  probe::GivenSecrets given(a, ctx->secrets);
  if (given.status() != 0) return given.status();
  auto product = ctx->store.product(p[0]);
  if (!product) return probe::fail(product.error());
  auto filed = publish::request_publish_with(*ctx, *product, *index, p[2], std::move(files),
                                             probe::option(a, "--notes").value_or(""), *by,
                                             probe::options(a, "--extra"), probe::option(a, "--target"));
  if (!filed) return probe::fail(filed.error());
  return probe::println(filed->request.id + (filed->already_waiting ? " waiting" : " new"));
}

int package_notes(const std::vector<std::string>& p) {
  auto files = json::from_text<std::vector<pl::model::Artifact>>(p[1]);
  if (!files) return probe::fail(files.error());
  auto ctx = probe::open_context();
  if (!ctx) return probe::fail(ctx.error());
  for (const auto& note : publish::package_notes(*ctx->jobs, p[0], *files)) probe::println(note);
  return 0;
}

int request_is_for(const std::vector<std::string>& p) {
  auto input = json::from_text<publish::PublishInput>(p[0]);
  auto config = json::from_text<pl::model::DestinationConfig>(p[1]);
  if (!input) return probe::fail(input.error());
  if (!config) return probe::fail(config.error());
  return probe::println(publish::request_is_for(*input, *config) ? "true" : "false");
}

int run(std::string_view verb, probe::Args a) {
  const auto p = probe::positional(a, {"--secret", "--file", "--notes", "--by", "--extra", "--target"});
  const size_t n = p.size();
  if (verb == "request") return request(a, p);
  if (verb == "check-version" && n == 1) {
    auto r = publish::check_version(p[0]);
    return r ? 0 : probe::fail(r.error());
  }
  if (verb == "request-is-for" && n == 2) return request_is_for(p);
  if (verb == "package-notes" && n == 2) return package_notes(p);
  if (verb == "check-prefixes" && n == 1) {
    for (auto prefix : store_checks::check_prefixes(p[0])) probe::println(prefix);
    return 0;
  }
  if (verb == "store-refusal" && n == 2) {
    auto checks = json::from_text<std::vector<pl::package::Check>>(p[1]);
    if (!checks) return probe::fail(checks.error());
    return probe::println(store_checks::refusal(p[0], *checks));
  }
  if (verb == "sentence" && n == 1) return probe::println(store_checks::sentence(p[0]));
  return probe::usage("publish");
}

PL_PROBE_VERBS("publish", "request check-version request-is-for package-notes check-prefixes store-refusal sentence",
               run,
               "request PRODUCT INDEX VERSION [--file ARTIFACT_JSON]... [--notes TEXT] [--by app|cli|mcp] "
               "[--extra NOTE]... [--target T] [--secret ACCOUNT=VALUE]... | check-version TEXT | "
               "request-is-for INPUT CONFIG | package-notes PRODUCT ARTIFACTS | check-prefixes KIND | "
               "store-refusal LABEL CHECKS_JSON | sentence TEXT");

}  // namespace
