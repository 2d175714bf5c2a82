#include "pl/package/start/notarize.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "pl/base/text.hpp"
#include "pl/json/json.hpp"
#include "pl/library/context.hpp"
#include "pl/model/artifact.hpp"
#include "pl/package/notary/run.hpp"
#include "pl/package/sign/identity.hpp"
#include "pl/package/start/package.hpp"
#include "pl/package/start/prepare.hpp"
#include "pl/model/host.hpp"

namespace pl::package::start {

namespace {

std::string trimmed(const std::optional<std::string>& identity) {
  return identity ? std::string(text::trim_unicode(*identity)) : std::string();
}

// The request's JSON form as the approved run will need it, with the pin.
Result<json::Value> payload_of(const PackageRequest& request, const Prepared& prepared,
                               const std::optional<std::string>& scenario_job) {
  PackageRequest copy = request;
  copy.input = prepared.input;
  copy.out_dir = prepared.out_dir;
  copy.approval_id.reset();
  PL_TRY(model::check_path(prepared.input));
  PL_TRY(model::check_path(prepared.out_dir));
  json::Value payload = json::to_value(copy);
  std::string digest = PL_TRY(input_sha256(prepared.input));
  json::Object* members = payload.as_object();
  members->push_back_unchecked("input_sha256", json::Value(std::move(digest)));
  if (scenario_job) members->push_back_unchecked("scenario_job", json::Value(*scenario_job));
  return payload;
}

}  // namespace

std::string choose_identity_where(approvals::Requester requester, std::string_view product_id) {
  switch (requester) {
    case approvals::Requester::cli:
      return fmt::format("with portlark signing {} --identity \"Developer ID Application: ...\"", product_id);
    case approvals::Requester::mcp:
      if (model::app_here()) return "in the Portlark app (Settings, Signing)";
      return fmt::format("(the person runs portlark signing {} --identity \"Developer ID Application: ...\")",
                         product_id);
    case approvals::Requester::app: break;
  }
  return "in Settings, Signing";
}

std::optional<std::string> notarize_identity_problem(const std::optional<std::string>& identity,
                                                     const model::Product& product, approvals::Requester requester) {
  const std::string id = trimmed(identity);
  const std::string where = choose_identity_where(requester, product.id);
  if (id.empty())
    return fmt::format(
        "Notarizing needs the app signed with a Developer ID Application identity, and none is chosen for {}. "
        "Choose one {}.",
        product.name, where);
  if (id == sign::kAdHoc)
    return fmt::format("{} is signed ad hoc, which Apple does not notarize. Choose a Developer ID Application identity {}.",
                       product.name, where);
  if (sign::is_developer_id(id)) return std::nullopt;
  return fmt::format(
      "\"{}\" is not a Developer ID Application identity, which is what Apple notarizes. Choose one {}.", id, where);
}

std::optional<std::string> notarize_identity_check(const std::optional<std::string>& identity,
                                                   const model::Product& product, approvals::Requester requester) {
  const std::string id = trimmed(identity);
  if (!sign::is_fingerprint(id)) return notarize_identity_problem(identity, product, requester);
  const auto listed = sign::identities();
  const std::vector<sign::SigningIdentity> none;
  const auto& list = listed ? *listed : none;
  auto found = std::ranges::find_if(list, [&](const sign::SigningIdentity& s) { return text::eq_ignore_ascii_case(s.sha1, id); });
  if (found == list.end())
    return fmt::format("The signing identity {} is not in the {} of {}. Choose another {}.", id, model::keychain(),
                       model::this_computer(), choose_identity_where(requester, product.id));
  if (found->kind == sign::IdentityKind::developer_id_application) return std::nullopt;
  return notarize_identity_problem(found->name, product, requester);
}

Result<Filed> file_notarize(Context& ctx, std::string_view product_id, const PackageRequest& request,
                            approvals::Requester requester, const std::optional<std::string>& scenario_job) {
  if (!request.notarize) return std::unexpected(msg("the request does not ask for notarization"));
  const Prepared prepared = PL_TRY(prepare(ctx, product_id, request, Wording::app));
  if (auto problem = notarize_identity_problem(request.sign_identity, prepared.product, requester))
    return std::unexpected(msg(std::move(*problem)));

  const bool zip = request.format == "zip";
  approvals::Plan plan = notary::notarize_plan(zip ? prepared.input : prepared.output, *request.notarize);
  if (!zip)
    plan.notes.insert(plan.notes.begin(),
                      fmt::format("Portlark builds {} first.", text::from_utf8_lossy(prepared.output.native())));
  json::Value payload = PL_TRY(payload_of(request, prepared, scenario_job));

  if (!scenario_job) {
    for (auto& waiting : ctx.approvals.waiting())
      if (waiting.action == "notarize" && waiting.product_id == prepared.product.id && !waiting.scenario_job() &&
          waiting.payload == payload)
        return Filed{std::move(waiting), true};
  }
  approvals::Approval filed =
      PL_TRY(ctx.approvals.request(prepared.product.id, "notarize", std::move(payload), std::move(plan), requester));
  return Filed{std::move(filed), false};
}

Result<Filed> request_notarize_once(Context& ctx, std::string_view product_id, const PackageRequest& request,
                                    approvals::Requester requester) {
  return file_notarize(ctx, product_id, request, requester, std::nullopt);
}

Result<approvals::Approval> request_notarize_for_scenario(Context& ctx, std::string_view product_id,
                                                          const PackageRequest& request,
                                                          approvals::Requester requester, std::string_view job_id) {
  Filed filed = PL_TRY(file_notarize(ctx, product_id, request, requester, std::string(job_id)));
  return std::move(filed.request);
}

}  // namespace pl::package::start
