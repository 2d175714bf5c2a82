#include <fmt/format.h>

#include "pl/jobs/ctx.hpp"
#include "pl/publish/common.hpp"
#include "pl/publish/hosts.hpp"
#include "pl/publish/input.hpp"
#include "pl/publish/kinds/crates_io.hpp"

namespace pl::publish::crates_io {

Result<PublishResult> CratesIo::execute(const PublishInput& input, secrets::Secrets& secrets, jobs::JobCtx& job) const {
  PL_TRY(common::check_paths(input));
  const auto& root = input.product.root;
  const std::string crate = PL_TRY(crate_name_of(root, input.config));
  // Again here: the project may have changed since the approval.
  PL_TRY(check_destination(root, input.config, crate));
  PublishResult result;
  result.url = fmt::format("{}/crates/{}/{}", hosts::kCratesWeb, crate, input.version);
  result.remote_id = fmt::format("{}@{}", crate, input.version);
  const auto token = PL_TRY(common::login_secret_for(secrets, input.config, kTokenKey));

  // The version first: one already out ends the run as published, whatever
  // the tree looks like now.
  const std::string address = PL_TRY(check_url(input, crate));
  job.info("GET " + address);
  auto client = PL_TRY(common::http());
  if (PL_TRY(common::remote_exists(client, address, kCheckLimit))) {
    job.info(fmt::format("{} {} is already published.", crate, input.version));
    result.already_published = true;
    return result;
  }

  // A status that cannot run is no failure: cargo's own check still applies.
  auto status = common::exec(job, status_cmd(input.config), root, {}, {});
  if (!status) {
    if (job.token().is_cancelled()) return std::unexpected(std::move(status.error()));
  } else if (status->code == 0) {
    const auto entries = entries_of(status->out);
    if (!entries.empty())
      return std::unexpected(msg(dirty_message(crate, input.version, entries, "Nothing was published",
                                               "Commit them (git add and git commit), then publish again.")));
  }

  common::Env env;
  if (token) env.emplace_back(kTokenVariable, *token);
  PL_TRY(common::exec_ok(job, publish_cmd(input), root, std::move(env), {}));
  return result;
}

}  // namespace pl::publish::crates_io
