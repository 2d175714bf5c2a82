// pl-probe destinations VERB ...: editing a product's destinations on the
// store at PORTLARK_HOME, and the texts around an edit. JSON arguments are
// given as text; --secret ACCOUNT=VALUE (after the verb) fills the memory
// secrets first, and --accounts prints the secret store's account names after
// the call, one per line.
#include <fmt/format.h>

#include <map>
#include <string>

#include "pl/base/text.hpp"
#include "pl/flow/destinations.hpp"
#include "pl/json/json.hpp"
#include "pl/library/context.hpp"
#include "given_secrets.hpp"
#include "probe.hpp"

namespace {

namespace json = pl::json;
namespace dest = pl::flow::destinations;
using Overrides = dest::Overrides;

// On the store: the edit's JSON answer, then the accounts when asked.
template <class F>
int on_store(probe::Args a, F&& edit) {
  auto ctx = probe::open_context();
  if (!ctx) return probe::fail(ctx.error());
  probe::GivenSecrets given(a, ctx->secrets);
  if (given.status() != 0) return given.status();
  pl::Result<std::string> answer = edit(*ctx);
  if (!answer) return probe::fail(answer.error());
  std::string out = *answer + "\n";
  if (probe::flag(a, "--accounts"))
    for (const auto& account : ctx->secrets.accounts()) out += account + "\n";
  return probe::print(out);
}

pl::Result<size_t> index_of(const std::string& text) {
  auto n = pl::text::read_u64(text);
  if (!n) return std::unexpected(pl::msg(fmt::format("\"{}\" is not an index.", text)));
  return static_cast<size_t>(*n);
}

int lines(const std::vector<std::string>& texts) {
  std::string out;
  for (const auto& t : texts) out += t + "\n";
  return probe::print(out);
}

int run(std::string_view verb, probe::Args a) {
  const auto p = probe::positional(a, {"--secret", "--index"});
  const bool agent = probe::flag(a, "--agent");
  if (verb == "put" && p.size() == 2)
    return on_store(a, [&](pl::Context& ctx) -> pl::Result<std::string> {
      auto config = PL_TRY(json::from_text<pl::model::DestinationConfig>(p[1]));
      std::optional<size_t> index;
      if (auto given = probe::option(a, "--index")) index = PL_TRY(index_of(*given));
      auto put = PL_TRY(dest::put_inner(ctx, p[0], index, std::move(config), agent, probe::flag(a, "--from-setup")));
      return fmt::format(R"({{"index":{},"withdrawn":{}}})", put.index, put.withdrawn);
    });
  if (verb == "change" && p.size() == 3)
    return on_store(a, [&](pl::Context& ctx) -> pl::Result<std::string> {
      const size_t index = PL_TRY(index_of(p[1]));
      auto overrides = PL_TRY(json::from_text<Overrides>(p[2]));
      auto changed = PL_TRY(dest::change_destination_noted(ctx, p[0], index, overrides, agent));
      return fmt::format(R"({{"withdrawn":{}}})", changed.withdrawn);
    });
  if (verb == "drop" && p.size() == 2)
    return on_store(a, [&](pl::Context& ctx) -> pl::Result<std::string> {
      auto dropped = PL_TRY(dest::drop_destination_noted(ctx, p[0], PL_TRY(index_of(p[1]))));
      return fmt::format(R"({{"withdrawn":{}}})", dropped.withdrawn);
    });
  if (verb == "clean" && p.size() == 1) {
    auto config = json::from_text<pl::model::DestinationConfig>(p[0]);
    if (!config) return probe::fail(config.error());
    auto clean = dest::clean_destination(std::move(*config));
    return clean ? probe::println(json::to_compact(*clean)) : probe::fail(clean.error());
  }
  if (verb == "parse-repo" && p.size() == 1) {
    auto repo = dest::parse_repo(p[0]);
    return repo ? probe::println(*repo) : probe::fail(repo.error());
  }
  if (verb == "setting-notes" && p.size() == 2) {
    auto config = json::from_text<pl::model::DestinationConfig>(p[0]);
    if (!config) return probe::fail(config.error());
    auto overrides = json::from_text<Overrides>(p[1]);
    if (!overrides) return probe::fail(overrides.error());
    return lines(dest::setting_notes(*config, *overrides));
  }
  if (verb == "refuse-settings" && p.size() == 1) {
    auto overrides = json::from_text<Overrides>(p[0]);
    if (!overrides) return probe::fail(overrides.error());
    auto refused = dest::refuse_agent_settings(*overrides);
    return refused ? 0 : probe::fail(refused.error());
  }
  if (verb == "withdrawn-line" && p.size() == 1) {
    auto n = pl::text::read_u64(p[0]);
    if (!n) return probe::usage("destinations");
    return probe::print(dest::withdrawn_line(*n).value_or("none") + "\n");
  }
  if (verb == "remove-how" && p.size() == 3) {
    auto number = pl::text::read_u64(p[1]);
    auto requester = json::from_text<pl::approvals::Requester>("\"" + p[2] + "\"");
    if (!number || !requester) return probe::usage("destinations");
    return probe::println(dest::remove_how(p[0], *number, *requester));
  }
  if (verb == "no-such-suggestion" && p.size() == 2) {
    auto asked = pl::text::read_u64(p[0]);
    auto count = pl::text::read_u64(p[1]);
    if (!asked || !count) return probe::usage("destinations");
    return probe::println(dest::no_such_suggestion(*asked, *count));
  }
  return probe::usage("destinations");
}

PL_PROBE_AREA("destinations", run,
              "put PRODUCT CONFIG [--index N] [--agent] [--from-setup] | change PRODUCT INDEX OVERRIDES [--agent] | "
              "drop PRODUCT INDEX (each with [--secret ACCOUNT=VALUE]... [--accounts]) | clean CONFIG | "
              "parse-repo TEXT | setting-notes CONFIG OVERRIDES | refuse-settings OVERRIDES | withdrawn-line N | "
              "remove-how PRODUCT NUMBER app|cli|mcp | no-such-suggestion N COUNT");

}  // namespace
