// The Package step of a Ship run: one packaging job followed as a child, with
// the notarize request filed and waited for first when this package is the
// one a later Notarize step refers to.
#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>

#include "pl/base/fsx.hpp"
#include "pl/flow/child.hpp"
#include "pl/flow/scenario.hpp"
#include "pl/flow/signing.hpp"
#include "pl/jobs/manager.hpp"
#include "pl/library/context.hpp"
#include "pl/package/checksum.hpp"
#include "pl/package/compliance.hpp"
#include "pl/package/notary/auth.hpp"
#include "pl/package/sbom.hpp"
#include "pl/package/sign/identity.hpp"
#include "pl/package/start/notarize.hpp"
#include "pl/package/start/package.hpp"
#include "pl/publish/common.hpp"
#include "pl/model/host.hpp"

namespace pl::flow::scenario {

namespace {

using S = ScenarioStep;
using package::start::PackageRequest;

inline constexpr std::chrono::seconds kApprovalWait{86'400};
inline constexpr std::string_view kNoNotarySignIn =
    "Notarizing needs the App Store Connect Team key in Accounts, or a notarytool keychain profile in Settings, "
    "Signing.";

bool native_format(std::string_view format) { return format == "dmg" || format == "zip" || format == "pkg"; }

// Files the notarize request and waits for the person's decision; the approved
// request's id.
Result<std::string> approved_notarize(Run& run, PackageRequest& request, const jobs::JobCtx& job) {
  const auto filed = PL_TRY(package::start::request_notarize_for_scenario(*run.ctx, run.product.id, request,
                                                                          run.requester, job.id()));
  run.approvals.push_back(filed.id);
  job.info(fmt::format("Waiting for approval {} to notarize (uploads to Apple). The person approves it {}; this job "
                       "then continues.",
                       filed.id, model::where_to_approve(filed.id)));
  const auto deadline = clock::steady_now() + kApprovalWait;
  for (;;) {
    const auto read = PL_TRY(run.ctx->approvals.get(filed.id));
    using St = approvals::ApprovalState;
    // One that no longer stands as it was filed can never be approved.
    if (read.doubt == approvals::Doubt::refused) return std::unexpected(msg(*read.reason));
    if (read.state == St::approved) return filed.id;
    if (read.state != St::pending)
      return std::unexpected(msg(fmt::format("request {} was {}", filed.id, approvals::state_word(read.state))));
    if (clock::steady_now() >= deadline)
      return std::unexpected(msg(fmt::format("request {} was not approved within a day", filed.id)));
    if (!publish::common::pause(job, kRequestPoll)) return std::unexpected(msg(std::string(kStopped)));
  }
}

// The sign-in, the request and the wait; every failure belongs to the
// notarize stage.
Status notarize_phase(Run& run, PackageRequest& request, const signing::SigningSettings& settings,
                      const jobs::JobCtx& job) {
  if (settings.notary) request.notarize = settings.notary;
  else if (package::notary::accounts_key_missing(run.ctx->secrets).empty())
    request.notarize = package::NotaryAuth(package::FromAccounts{});
  else return std::unexpected(msg(std::string(kNoNotarySignIn)));
  request.approval_id = PL_TRY(approved_notarize(run, request, job));
  return {};
}

// The bill of materials of the run, next to the first package file.
Status write_bill(Run& run, const fs::path& first) {
  const auto path = PL_TRY(package::sbom::write_sbom(run.product.root, run.product.name, run.version,
                                                     first.parent_path()));
  std::error_code ec;
  const auto size = fs::file_size(path, ec);
  if (ec) return std::unexpected(msg(fmt::format("cannot read {}: {}", path.string(), ec.message())));
  auto sha = package::checksum::sha256_file(path);
  run.files.push_back({path, "sbom", model::Platform::package, size,
                       sha ? std::optional<std::string>(*sha) : std::nullopt});
  run.sbom_written = true;
  return {};
}

}  // namespace

Result<std::string> Run::package(size_t position, const std::string& format, const jobs::JobCtx& job) {
  const auto settings = signing::signing_settings(ctx->store, product.id);
  const bool has_sign = std::ranges::any_of(steps, [](const S& s) { return s.as<S::Sign>() != nullptr; });
  const bool native = native_format(format);
  const bool notarize_follows =
      std::any_of(steps.begin() + static_cast<std::ptrdiff_t>(std::min(position + 1, steps.size())), steps.end(),
                  [](const S& s) { return s.as<S::Notarize>() != nullptr; });
  const bool to_notarize = native && notarize_follows && !later_native(position);

  PackageRequest request;
  request.format = format;
  if (native) {
    request.input = newest_app();
    if (has_sign || to_notarize) request.sign_identity = settings.identity.value_or(std::string(package::sign::kAdHoc));
  }
  if (format == "pkg") request.installer_identity = settings.installer_identity;
  if (has_sign) request.entitlements = settings.entitlements;

  if (to_notarize) {
    if (auto phase = notarize_phase(*this, request, settings, job); !phase)
      return std::unexpected(notarize_stage(phase.error()));
  }

  auto& manager = *ctx->jobs;
  auto events = manager.subscribe();  // before the start, so no event is missed
  const auto started = PL_TRY(package::start::start_package(*ctx, product.id, request));
  job.info(fmt::format("{} (job {})", started.title, started.id));
  const auto ended = PL_TRY(child::run_child(manager, events, job, started.id));
  const auto record = PL_TRY(child_ok(ended));
  if (request.notarize) notarized = true;

  for (const auto& check : package::compliance::compliance(product, record.artifacts))
    if (check.level == package::Level::fail) job.info(fmt::format("Check failed: {}. {}", check.title, check.detail));

  packaged.insert(packaged.end(), record.artifacts.begin(), record.artifacts.end());
  files.insert(files.end(), record.artifacts.begin(), record.artifacts.end());
  if (!sbom_written && !record.artifacts.empty() && record.artifacts.front().path.has_parent_path())
    PL_TRY(write_bill(*this, record.artifacts.front().path));

  std::vector<std::string> names;
  for (const auto& a : record.artifacts)
    if (auto name = fsx::file_name_text(a.path); !name.empty()) names.push_back(std::move(name));
  return fmt::format("made {}", fmt::join(names, ", "));
}

}  // namespace pl::flow::scenario
