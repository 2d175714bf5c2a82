#include "pl/package/start/package.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <memory>
#include <system_error>

#include <fmt/format.h>

#include "pl/base/fsx.hpp"
#include "pl/base/regex.hpp"
#include "pl/base/text.hpp"
#include "pl/detect/artifact.hpp"
#include "pl/json/json.hpp"
#include "pl/library/context.hpp"
#include "pl/package/notary/run.hpp"
#include "pl/package/start/prepare.hpp"
#include "pl/package/start/run.hpp"
#include "pl/package/temp_folder.hpp"

namespace pl::package::start {

namespace {

constexpr std::array<std::string_view, 4> kRunFolders = {kTempPackage, kTempDmg, kTempPkg, kTempNotarize};

std::string shown(const fs::path& path) { return text::from_utf8_lossy(path.native()); }

// Only the exact names partial files get, so a caller's own hidden files in
// a folder it named stay.
bool is_partial_name(std::string_view name) {
  static const auto pattern = regex::Regex::compile(R"(^\..+\.[0-9a-f]{8}\.partial(\.[^.]*)?$)");
  return pattern && pattern->find(name).has_value();
}

clock::SystemTime modified(const struct stat& st) {
  const auto since = std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec);
  return clock::SystemTime(std::chrono::duration_cast<clock::SystemTime::duration>(since));
}

template <class Keep>
void sweep(const fs::path& dir, std::vector<fs::path>& removed, const Keep& keep) {
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return;
    const fs::path path = it->path();
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) continue;
    const std::string name = fsx::file_name_text(path);
    if (!keep(name, st)) continue;
    std::error_code gone;
    if (S_ISDIR(st.st_mode)) fs::remove_all(path, gone);
    else fs::remove(path, gone);
    if (!gone) removed.push_back(path);
  }
}

// What the job holds for its whole life.
struct PackageWork {
  std::shared_ptr<Prepared> prepared;
  approvals::Approvals approvals;
  std::optional<std::string> approval_id;
  std::optional<fs::path> input;

  Result<jobs::JobOutput> operator()(const jobs::JobCtx& job) const {
    if (approval_id) {
      const approvals::Approval started = PL_TRY(approvals.start(*approval_id, job.id()));
      if (auto unchanged = verify_input_unchanged(started, input); !unchanged) {
        (void)approvals.mark_failed(*approval_id);
        return std::unexpected(std::move(unchanged.error()));
      }
    }
    auto out = run(std::move(*prepared), job);
    if (!out && approval_id) (void)approvals.mark_failed(*approval_id);
    return out;
  }
};

// Step 1 of a start: the approved request the run carries out, or the refusal.
Result<PackageRequest> approved_request(const Context& ctx, std::string_view product_id,
                                        const PackageRequest& request) {
  if (!request.approval_id) return std::unexpected(msg("notarizing uploads to Apple and needs an approved request first"));
  const approvals::Approval approval = PL_TRY(ctx.approvals.get(*request.approval_id));
  if (approval.action != "notarize" || approval.product_id != product_id)
    return std::unexpected(msg("that approval is for something else"));
  if (approval.state != approvals::ApprovalState::approved)
    return std::unexpected(msg(approvals::not_approved(
        approval, text::to_ascii_lower(
                      fmt::format("the notarize request is {}, not approved", approvals::state_word(approval.state))))));
  PackageRequest approved = PL_TRY(json::from_value<PackageRequest>(approval.payload));
  PL_TRY(verify_input_unchanged(approval, approved.input));
  PackageRequest incoming = request;
  incoming.approval_id.reset();
  if (!incoming.input) incoming.input = approved.input;
  if (!incoming.out_dir) incoming.out_dir = approved.out_dir;
  if (!(incoming == approved)) return std::unexpected(msg("the request differs from what was approved; ask again"));
  approved.approval_id = request.approval_id;
  return approved;
}

}  // namespace

Result<std::string> input_sha256(const fs::path& input) {
  if (fsx::is_dir(input)) return detect::artifact::sha256_dir(input);
  return detect::artifact::sha256_file(input);
}

Status verify_input_unchanged(const approvals::Approval& request, const std::optional<fs::path>& input) {
  if (!input) return ok();
  const json::Value* pin_value = request.payload.find("input_sha256");
  const std::string* pin = pin_value != nullptr ? pin_value->as_string() : nullptr;
  if (pin == nullptr)
    return std::unexpected(
        msg("this notarize request did not pin the app it approved; nothing was sent to Apple. Ask again"));
  std::error_code ec;
  if (!fs::exists(*input, ec))
    return std::unexpected(msg(fmt::format(
        "{} is gone (moved or deleted): nothing was sent to Apple. Build it again and ask again", shown(*input))));
  const std::string digest = PL_TRY(input_sha256(*input));
  if (digest != *pin)
    return std::unexpected(msg(fmt::format(
        "{} changed after approval (a newer build or another edit): nothing was sent to Apple. Ask again",
        shown(*input))));
  return ok();
}

bool packaging_live(const jobs::JobManager& jobs) {
  for (const auto& r : jobs.list(std::nullopt, kJobSearch)) {
    const bool packaging = r.kind == jobs::JobKind::package || r.kind == jobs::JobKind::notarize;
    const bool live = r.state == jobs::JobState::queued || r.state == jobs::JobState::running;
    if (packaging && live) return true;
  }
  return false;
}

std::vector<fs::path> clear_leftovers(const jobs::JobManager& jobs, const fs::path& out_dir, const fs::path& temp_dir) {
  std::vector<fs::path> removed;
  if (packaging_live(jobs)) return removed;
  sweep(out_dir, removed, [](const std::string& name, const struct stat& st) {
    return S_ISREG(st.st_mode) && is_partial_name(name);
  });
  // The temporary folder may be shared by every user of the machine: only
  // this user's own folders, never through a link.
  const clock::SystemTime now = clock::now();
  sweep(temp_dir, removed, [&](const std::string& name, const struct stat& st) {
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) return false;
    if (std::ranges::none_of(kRunFolders, [&](std::string_view p) { return name.starts_with(p); })) return false;
    return now - modified(st) >= kLeftoverAge;
  });
  return removed;
}

Result<jobs::JobRecord> start_package(Context& ctx, std::string_view product_id, PackageRequest request) {
  std::optional<std::string> approval_id;
  if (request.notarize) {
    request = PL_TRY(approved_request(ctx, product_id, request));
    approval_id = request.approval_id;
  } else {
    // Only a notarizing run carries its approval.
    request.approval_id.reset();
  }
  Prepared prepared = PL_TRY(prepare(ctx, product_id, request, Wording::app));
  (void)clear_leftovers(*ctx.jobs, prepared.out_dir, notary::system_temp());
  if (request.dmg) PL_TRY(save_dmg_layout(ctx.store, prepared.product.id, *request.dmg));

  const jobs::JobKind kind = request.notarize ? jobs::JobKind::notarize : jobs::JobKind::package;
  std::string title = fmt::format("Package {} as {}", prepared.product.name, text::to_ascii_upper(request.format));
  std::string id = prepared.product.id;
  // The version it packages, from the start: a failed run says which one it was for as well.
  json::Value data = json::Value::object({{"version", prepared.version}});
  PackageWork work{std::make_shared<Prepared>(std::move(prepared)), ctx.approvals, approval_id, request.input};
  jobs::JobRecord record =
      PL_TRY(ctx.jobs->spawn_with(std::move(id), kind, std::move(title), true, std::move(data),
                                  [work = std::move(work)](jobs::JobCtx job) { return work(job); }));
  if (approval_id) (void)ctx.approvals.attach_job(*approval_id, record.id);
  return record;
}

}  // namespace pl::package::start
