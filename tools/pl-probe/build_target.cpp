// pl-probe build target PRODUCT_ID TARGET_ID ...: builds one target of a
// product of the library at PORTLARK_HOME as a build job (with a run slot),
// printing each line of the job as "{stream} {text}" while it runs and then
// the outcome as compact JSON. An error prints its sentence on standard error.
//
// For tests: --secret ACCOUNT=VALUE puts values into this process's secret
// store first (PORTLARK_SECRETS=memory), --key-state WORD stands in for the
// updater-key state ("unreadable" for a read error), --scheme-limit-ms N
// bounds the scheme listing.
#include <memory>

#include <fmt/format.h>

#include "pl/build/build_target.hpp"
#include "pl/cli/frame.hpp"
#include "pl/json/json.hpp"
#include "given_secrets.hpp"
#include "pl/library/context.hpp"
#include "probe.hpp"

namespace {

namespace build = pl::build;
namespace jobs = pl::jobs;
namespace tauri = pl::release::tauri;

std::optional<build::KeyState> key_state(std::string_view word) {
  if (word == "unreadable")
    return [](pl::Context&, const pl::model::Product&) -> pl::Result<tauri::TauriKeyState> {
      return std::unexpected(pl::msg("The updater key cannot be read."));
    };
  for (size_t i = 0; i < tauri::tauri_key_state_names.size(); ++i)
    if (tauri::tauri_key_state_names[i] == word) {
      auto state = static_cast<tauri::TauriKeyState>(i);
      return [state](pl::Context&, const pl::model::Product&) -> pl::Result<tauri::TauriKeyState> { return state; };
    }
  return std::nullopt;
}

}  // namespace

int probe::area::build_target(std::string_view, probe::Args a) {
  auto pos = probe::positional(
      a, {"--env", "--idle-ms", "--max-ms", "--cancel-after-ms", "--secret", "--key-state", "--scheme-limit-ms",
          "--host"});
  if (pos.size() != 2) return probe::usage("build");
  const std::string product_id = pos[0], target_id = pos[1];
  bool bad = false;
  build::BuildLimits limits{probe::ms_option(a, "--idle-ms", bad), probe::ms_option(a, "--max-ms", bad)};
  auto cancel_after = probe::ms_option(a, "--cancel-after-ms", bad);
  auto scheme_limit = probe::ms_option(a, "--scheme-limit-ms", bad);
  build::BuildSeams seams = build::real_seams();
  if (auto word = probe::option(a, "--key-state")) {
    auto state = key_state(*word);
    if (!state) return probe::usage("build");
    seams.key_state = std::move(*state);
  }
  if (scheme_limit) seams.scheme_limit = *scheme_limit;
  if (auto host = probe::host_option(a))
    seams.host = *host;
  else
    bad = true;
  if (bad) return probe::usage("build");
  std::optional<std::string> env = probe::option(a, "--env");

  auto ctx = pl::cli::open_context();
  if (!ctx) return probe::fail(ctx.error());
  probe::GivenSecrets given(a, ctx->secrets);
  if (given.status() != 0) return given.status();
  auto product = ctx->store.product(product_id);
  if (!product) return probe::fail(product.error());

  // The job keeps no error text of a stopped job, so the work hands its result over itself.
  auto outcome = std::make_shared<std::optional<pl::Result<build::BuildOutcome>>>();
  pl::Context* c = &*ctx;
  jobs::Work work = [=](jobs::JobCtx job) -> pl::Result<jobs::JobOutput> {
    *outcome = build::build_target_with(*c, *product, target_id, env, job, limits, seams);
    if (!**outcome) return std::unexpected((**outcome).error());
    return jobs::JobOutput{std::nullopt, (**outcome)->artifacts, nullptr};
  };
  auto data = pl::json::Value::object(
      {{"target_id", target_id}, {"env", env ? pl::json::Value(*env) : pl::json::Value()}});
  const auto deadline = cancel_after ? std::optional(pl::clock::steady_now() + *cancel_after) : std::nullopt;
  auto followed = pl::cli::follow_until(
      *ctx,
      [&] {
        return ctx->jobs->spawn_with(product_id, jobs::JobKind::build, fmt::format("Build {}", target_id), true,
                                     data, work);
      },
      [](const pl::runner::LogLine& line) {
        pl::cli::sink::out(fmt::format("{} {}\n", pl::runner::stream_name(line.stream), line.text));
      },
      [&] { return deadline && pl::clock::steady_now() >= *deadline; });
  if (!followed) return probe::fail(followed.error());
  if (!*outcome) return probe::fail(followed->record.error.value_or("The build job ended without an outcome."));
  if (!**outcome) return probe::fail((**outcome).error());
  return probe::println(pl::json::to_compact(***outcome));
}
