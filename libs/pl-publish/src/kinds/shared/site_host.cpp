/*
 * Shared steps for deploying a web folder with a hosting service's command line tool. A Host value
 * supplies the program, the secret's key and the variable that carries the token. The caller
 * builds one command, shows it in the plan through step, and later passes it to run together with
 * the environment from token_env.
 */
#include "pl/publish/kinds/site_host.hpp"

#include <fmt/format.h>

#include "pl/base/fsx.hpp"
#include "pl/publish/input.hpp"

namespace pl::publish::site_host {

model::CommandSpec command(const PublishInput& input, const Host& host, std::vector<std::string> args) {
  return common::cmd(common::tool(input.config, host.program), std::move(args),
                     common::opt(input.config, "dir").value_or(""));
}

std::filesystem::path run_dir(const PublishInput& input) {
  return common::package_dir(input.product.root, input.config);
}

// The setting wins, then the first web artifact that is a directory on disk. The last resort,
// "dist", is returned without a check that it exists.
std::string publish_dir(const PublishInput& input) {
  if (auto dir = common::opt(input.config, "publish_dir")) return *dir;
  for (const auto& a : input.artifacts)
    if (a.kind == "web" && fsx::is_dir(a.path)) return common::p(a.path);
  return "dist";
}

std::string message(const PublishInput& input) { return fmt::format("{} {}", input.product.name, input.version); }

approvals::PlanStep step(std::string description, const model::CommandSpec& command, const Host& host) {
  return approvals::PlanStep{std::move(description), common::masked(command, {std::string(host.token_var)}),
                             std::nullopt, std::nullopt};
}

approvals::Plan plan_frame(const PublishInput& input, std::string_view host_word) {
  approvals::Plan plan;
  plan.title = fmt::format("Deploy {} {} to {}", input.product.name, input.version, host_word);
  plan.destination = input.config.label;
  plan.irreversible = false;
  return plan;
}

// Without a stored token the environment is empty and no error is raised, so the tool runs without
// that variable being set here.
Result<common::Env> token_env(secrets::Secrets& secrets, const PublishInput& input, const Host& host) {
  common::Env env;
  if (auto token = PL_TRY(common::login_secret_for(secrets, input.config, host.secret_key)))
    env.emplace_back(std::string(host.token_var), std::move(*token));
  return env;
}

Result<common::Output> run(jobs::JobCtx& job, const PublishInput& input, const model::CommandSpec& command,
                           const common::Env& env) {
  return common::exec_ok(job, command, input.product.root, env, {});
}

PublishResult result(std::optional<std::string> url, std::optional<std::string> remote_id) {
  PublishResult r;
  r.url = std::move(url);
  r.remote_id = std::move(remote_id);
  return r;
}

}  // namespace pl::publish::site_host
