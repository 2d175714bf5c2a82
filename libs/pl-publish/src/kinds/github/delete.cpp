#include <fmt/format.h>

#include <algorithm>
#include <memory>

#include "pl/approvals/approvals.hpp"
#include "pl/jobs/go.hpp"
#include "pl/jobs/manager.hpp"
#include "pl/json/json.hpp"
#include "pl/library/context.hpp"
#include "pl/publish/common.hpp"
#include "pl/model/host.hpp"
#include "pl/publish/kinds/github.hpp"
#include "pl/store/names.hpp"

namespace pl::publish::github {

namespace {

constexpr std::string_view kAction = "delete_test_repo";

bool is_test_of(const model::DestinationConfig& config, std::string_view repo) {
  return makes_test_repo(config) && common::opt(config, "repo") == repo;
}

Status delete_now(Context& ctx, const jobs::JobCtx& job, const DeleteTestRepo& what) {
  const model::Product product = PL_TRY(ctx.store.product(what.product_id));
  PL_TRY(check_host(product.root, what.config));
  common::Env env;
  if (auto token = PL_TRY(common::login_secret_for(ctx.secrets, what.config, kTokenKey)))
    env.emplace_back("GH_TOKEN", std::move(*token));
  const auto command = repo_delete_cmd(what.config, what.repo);
  auto out = PL_TRY(common::exec(job, command, store::home_dir(), std::move(env), {}));
  if (out.code != 0) {
    if ((out.out + "\n" + out.err).find("delete_repo") != std::string::npos)
      return std::unexpected(
          msg(fmt::format("GitHub needs one more permission to delete a repository. Run gh auth refresh -s "
                          "delete_repo in {}, then try again.",
                          model::terminal_app())));
    auto failed = common::exec_fail(command, out);
    return std::unexpected(failed ? std::move(*failed) : msg(fmt::format("gh could not delete {}", what.repo)));
  }
  job.info(fmt::format("Deleted {}.", what.repo));
  return ok();
}

}  // namespace

Result<jobs::JobOutput> delete_repo(Context& ctx, const jobs::JobCtx& job, const DeleteTestRepo& what,
                                    std::future<bool>& go) {
  if (!jobs::go_ahead(go)) return std::unexpected(msg(std::string(jobs::kAlreadyStarted)));
  if (auto done = delete_now(ctx, job, what); !done) {
    (void)ctx.approvals.mark_failed(what.request_id);
    return std::unexpected(std::move(done).error());
  }
  // The repository is gone either way; a product that cannot be changed now
  // keeps a destination that the person can remove by hand.
  (void)ctx.store.update_product(what.product_id, [&](model::Product& p) {
    std::erase_if(p.destinations, [&](const model::DestinationConfig& d) { return is_test_of(d, what.repo); });
  });
  json::Object data;
  data["repo"] = what.repo;
  return jobs::JobOutput{fmt::format("Deleted {}.", what.repo), {}, json::Value(std::move(data))};
}

Result<jobs::JobRecord> run_approved_delete(Context& ctx, std::string_view request_id) {
  if (!approvals::is_approval_id(request_id))
    return std::unexpected(not_found(fmt::format("approval {}", request_id)));
  const approvals::Approval request = PL_TRY(ctx.approvals.get(request_id));
  if (request.action != kAction)
    return std::unexpected(msg(fmt::format("request {} is a {} request, not a test repository delete", request.id,
                                           request.action)));
  if (request.state != approvals::ApprovalState::approved)
    return std::unexpected(msg(approvals::not_approved(
        request, fmt::format("request {} is not approved; only an approved request can run", request.id))));
  const json::Value* config = request.payload.find("config");
  DeleteTestRepo what;
  what.config = PL_TRY(json::from_value<model::DestinationConfig>(config ? *config : json::Value()));
  if (const json::Value* repo = request.payload.find("repo"); repo && repo->as_string()) what.repo = *repo->as_string();
  if (!is_test_of(what.config, what.repo) || what.config.kind != kKind)
    return std::unexpected(msg("this request does not name a test repository"));
  // gh takes the repository positionally: never one that reads as an option.
  if (!checked_repo(what.config)) return std::unexpected(msg("this request does not name a test repository"));
  what.request_id = request.id;
  what.product_id = request.product_id;

  auto signal = std::make_shared<std::promise<bool>>();
  auto go = std::make_shared<std::future<bool>>(signal->get_future());
  Context* c = &ctx;
  const jobs::JobRecord record = PL_TRY(ctx.jobs->spawn_with(
      what.product_id, jobs::JobKind::publish, fmt::format("Delete test repository {}", what.repo), false,
      json::Value(), [c, go, what](jobs::JobCtx job) { return delete_repo(*c, job, what, *go); }));
  if (auto started = ctx.approvals.start(request.id, record.id); !started) {
    signal->set_value(false);
    ctx.jobs->cancel(record.id);
    return std::unexpected(std::move(started).error());
  }
  signal->set_value(true);
  return record;
}

}  // namespace pl::publish::github
