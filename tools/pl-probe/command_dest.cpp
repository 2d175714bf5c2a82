// pl-probe command check-settings|pins-file|ensure-scope|migrate|env-accounts|
// check-address ...: the own-command destination's settings check, the place
// of its pins file, its secret scopes (on the store at PORTLARK_HOME, secrets
// from --secret ACCOUNT=VALUE, the secret store's accounts printed after the
// call) and the address check after its commands.
#include "command_dest.hpp"

#include <map>
#include <string>

#include "pl/base/fsx.hpp"
#include "pl/base/text.hpp"
#include "pl/json/json.hpp"
#include "pl/library/context.hpp"
#include "pl/publish/input.hpp"
#include "given_secrets.hpp"
#include "in_job.hpp"

namespace probe {

std::optional<pl::publish::command::Waits> waits_option(Args args, std::string_view name, bool& bad) {
  auto text = option(args, name);
  if (!text) return std::nullopt;
  pl::publish::command::Waits waits{};
  size_t i = 0;
  std::string_view rest = *text;
  while (i < waits.size()) {
    const size_t comma = rest.find(',');
    auto n = pl::text::read_u64(rest.substr(0, comma));
    if (!n || *n > (uint64_t{1} << 40)) break;
    waits[i++] = std::chrono::milliseconds(*n);
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  bad = i != waits.size() || rest.find(',') != std::string_view::npos;
  return waits;
}

}  // namespace probe

namespace {

namespace json = pl::json;
namespace command = pl::publish::command;

// Runs the scope work on the store at PORTLARK_HOME, then lists the accounts.
template <class F>
int on_store(probe::Args a, F&& work) {
  auto ctx = probe::open_context();
  if (!ctx) return probe::fail(ctx.error());
  probe::GivenSecrets given(a, ctx->secrets);
  if (given.status() != 0) return given.status();
  if (auto done = work(*ctx); !done) return probe::fail(done.error());
  std::string out;
  for (const auto& account : ctx->secrets.accounts()) out += account + "\n";
  return probe::print(out);
}

int check_address(const std::string& url, probe::Args a) {
  bool bad = false;
  const auto waits = probe::waits_option(a, "--waits-ms", bad).value_or(command::kCheckWaits);
  if (bad) return probe::usage("command");
  return probe::in_job("command", a, "Check " + url, [url, waits](const pl::jobs::JobCtx& job) -> pl::Result<std::string> {
    PL_TRY(command::check_address_with(job, url, waits));
    return std::string("ok");
  });
}

int run(std::string_view verb, probe::Args a) {
  auto pos = probe::positional(a, {"--secret", "--waits-ms", "--cancel-after-ms"});
  if (verb == "check-settings" && pos.size() == 1) {
    auto settings = json::from_text<std::map<std::string, std::string>>(pos[0]);
    if (!settings) return probe::fail(settings.error());
    auto checked = command::check_settings(*settings);
    return checked ? 0 : probe::fail(checked.error());
  }
  if (verb == "pins-file" && pos.size() == 1) {
    auto text = pl::fsx::read_all(pos[0]);
    if (!text) return probe::fail(text.error());
    auto input = json::from_text<pl::publish::PublishInput>(*text);
    if (!input) return probe::fail(input.error());
    auto ctx = probe::open_context();
    if (!ctx) return probe::fail(ctx.error());
    return probe::println(command::pins_file(ctx->store, *input).string());
  }
  if (verb == "ensure-scope" && pos.size() == 2) {
    auto index = pl::text::read_u64(pos[1]);
    if (!index) return probe::usage("command");
    return on_store(a, [&](pl::Context& ctx) { return command::ensure_scope(ctx, pos[0], *index); });
  }
  if (verb == "migrate" && pos.empty())
    return on_store(a, [](pl::Context& ctx) { return command::migrate_legacy(ctx, std::nullopt); });
  if (verb == "env-accounts" && pos.size() == 1) {
    auto config = json::from_text<pl::model::DestinationConfig>(pos[0]);
    if (!config) return probe::fail(config.error());
    std::string out;
    for (const auto& account : command::env_accounts(*config)) out += account + "\n";
    return probe::print(out);
  }
  if (verb == "check-address" && pos.size() == 1) return check_address(pos[0], a);
  return probe::usage("command");
}

PL_PROBE_VERBS("command", "check-settings pins-file ensure-scope migrate env-accounts check-address", run,
               "check-settings SETTINGS | pins-file INPUT | ensure-scope PRODUCT_ID INDEX [--secret ACCOUNT=VALUE]... | "
               "migrate [--secret ACCOUNT=VALUE]... | env-accounts CONFIG | "
               "check-address URL [--waits-ms A,B,C,D] [--cancel-after-ms N]");

}  // namespace
