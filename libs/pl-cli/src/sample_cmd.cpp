// `portlark sample`: the sample this program ships (or another folder), copied
// into the store, made a repository and added like any product.
#include <fmt/format.h>

#include "pl/base/fsx.hpp"
#include "pl/base/paths.hpp"
#include "pl/cli/dispatch.hpp"
#include "pl/cli/frame.hpp"
#include "pl/cli/product_cmd.hpp"
#include "pl/flow/sample.hpp"
#include "pl/jobs/manager.hpp"
#include "pl/model/host.hpp"

#include "handlers.hpp"

namespace pl::cli {

Result<std::filesystem::path> bundled_sample() {
  const auto dir = PL_TRY(paths::resources_dir()) / "sample" / "extension";
  if (!fsx::is_dir(dir))
    return std::unexpected(msg(model::this_host() == model::Host::mac
                                   ? std::string("this portlark is not the one inside Portlark.app, so it has no "
                                                 "sample; pass --from <folder>")
                                   : fmt::format("this portlark has no sample installed with it ({} is missing); pass "
                                                 "--from <folder>",
                                                 dir.string())));
  return dir;
}

Result<int> sample_command(Context& ctx, const Invocation& inv) {
  const auto typed = inv.args().get("from");
  const std::filesystem::path from = typed ? std::filesystem::path(*typed) : PL_TRY(bundled_sample());
  const jobs::JobRecord queued = PL_TRY(flow::sample::add_sample(ctx, from));
  // Quietly: the answer is the product the job made.
  auto ended = ctx.jobs->wait(queued.id);
  if (!ended) return std::unexpected(not_found(fmt::format("job {}", queued.id)));
  return print_added(ctx.store, *ended);
}

}  // namespace pl::cli
