// pl-probe publish VERB ...: whether a configured destination is ready, and
// the sentences about it. CONFIG is a DestinationConfig as JSON; its kind's
// information is the registered kind's, or --info INFO_JSON for one that is
// not registered. Verbs that read secrets take --secret ACCOUNT=VALUE
// (PORTLARK_SECRETS=memory).
#include "pl/base/text.hpp"
#include "pl/json/json.hpp"
#include "pl/publish/kinds/docker.hpp"
#include "pl/publish/readiness.hpp"
#include "pl/publish/registry.hpp"
#include "pl/store/secrets.hpp"
#include "pl/store/store.hpp"
#include "given_secrets.hpp"
#include "probe.hpp"

namespace {

namespace json = pl::json;
namespace publish = pl::publish;
using pl::model::DestinationConfig;

int setup_status(probe::Args a, const DestinationConfig& config) {
  publish::DestinationInfo info;
  if (auto given = probe::option(a, "--info")) {
    auto read = json::from_text<publish::DestinationInfo>(*given);
    if (!read) return probe::fail(read.error());
    info = std::move(*read);
  } else if (auto kind = publish::registry::destination(config.kind)) {
    info = kind->info();
  } else {
    info.kind = config.kind;
  }
  auto secrets = pl::secrets::Secrets::from_env(pl::store::default_root());
  probe::GivenSecrets given(a, secrets);
  if (given.status() != 0) return given.status();
  auto status = probe::flag(a, "--checked") ? publish::setup_status_checked(info, config, secrets)
                                            : publish::setup_status(info, config, secrets);
  return probe::println(json::to_compact(status));
}

int not_ready(const std::vector<std::string>& p) {
  auto index = pl::text::read_u64(p[1]);
  auto missing = json::from_text<std::vector<publish::Requirement>>(p[3]);
  // The requester's word read as the JSON string its record holds.
  auto by = json::from_text<pl::approvals::Requester>("\"" + p[4] + "\"");
  if (!index) return probe::usage("publish");
  if (!missing) return probe::fail(missing.error());
  if (!by) return probe::fail(by.error());
  return probe::println(publish::not_ready_message(p[0], *index, p[2], *missing, *by));
}

int run(std::string_view verb, probe::Args a) {
  const std::vector<std::string> p = probe::positional(a, {"--secret", "--info"});
  if (verb == "not-ready") return p.size() == 5 ? not_ready(p) : probe::usage("publish");
  if (verb == "secret-place" && p.size() == 1) return probe::println(publish::secret_place(p[0]));
  if (p.size() != 1) return probe::usage("publish");
  auto config = json::from_text<DestinationConfig>(p[0]);
  if (!config) return probe::fail(config.error());
  if (verb == "setup-status") return setup_status(a, *config);
  if (verb == "requirements-for") return probe::println(json::to_compact(publish::registry::requirements_for(*config)));
  if (verb == "account-note") {
    auto kind = publish::registry::destination(config->kind);
    auto note = kind ? publish::account_note(*kind, *config) : std::nullopt;
    return note ? probe::println(*note) : 0;
  }
  if (verb == "docker-running") {
    auto r = publish::docker::daemon_requirement(*config);
    return probe::println(r ? json::to_compact(*r) : "none");
  }
  return probe::usage("publish");
}

PL_PROBE_VERBS("publish", "setup-status not-ready account-note requirements-for docker-running secret-place", run,
               "setup-status CONFIG [--checked] [--info INFO_JSON] [--secret ACCOUNT=VALUE]... | "
               "not-ready PRODUCT_ID INDEX LABEL MISSING_JSON app|cli|mcp | account-note CONFIG | "
               "requirements-for CONFIG | docker-running CONFIG | secret-place ACCOUNT");

}  // namespace
