#include "pl/flow/ci/init.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <cerrno>

#include "pl/base/dates.hpp"
#include "pl/base/fsx.hpp"
#include "pl/base/text.hpp"
#include "pl/detect/detect.hpp"
#include "pl/flow/ci/workflow.hpp"
#include "pl/flow/github_remote.hpp"
#include "pl/flow/products.hpp"
#include "pl/library/context.hpp"
#include "pl/library/recipe.hpp"
#include "pl/model/command.hpp"
#include "pl/release/tauri.hpp"
#include "pl/runner/run.hpp"
#include "pl/store/durable.hpp"
#include "pl/store/names.hpp"

namespace pl::flow::ci {

namespace {

constexpr std::chrono::seconds kGitLimit{5};
constexpr std::string_view kNoRemote =
    "Files from other systems come from GitHub Actions; this project has no GitHub remote.";

std::optional<std::string> git(const model::Product& product, std::vector<std::string> args) {
  auto out = runner::capture(model::CommandSpec::git(std::move(args)), product.root, kGitLimit);
  if (!out) return std::nullopt;
  return std::string(text::trim_unicode(*out));
}

// The build commands GitHub would run are the person's: either what
// detection proposes for the project, or approved.
Status recipes_allowed(const Context& ctx, const model::Product& product, const ci_plan::CiPlan& plan,
                       approvals::Requester who) {
  const detect::Detection found = detect::detect(product.root);
  for (const model::Target& target : product.targets) {
    if (std::ranges::none_of(plan.legs, [&](const ci_plan::CiLeg& l) { return l.target == target.id; })) continue;
    const bool proposed = std::ranges::any_of(found.targets, [&](const model::Target& t) { return t.build == target.build; });
    if (!proposed) PL_TRY(recipe::ensure_allowed(ctx, product, target, std::nullopt, who));
  }
  return ok();
}

// A linked ".github" or ".github/workflows" would put the file (and the
// rename) outside the project.
std::optional<std::string> linked_folder(const fs::path& root) {
  for (std::string_view folder : {".github", ".github/workflows"}) {
    std::error_code ec;
    if (fs::is_symlink(fs::symlink_status(root / folder, ec)))
      return fmt::format("{} is a link, so the workflow was not written: replace it with a plain folder.", folder);
  }
  return std::nullopt;
}

}  // namespace

Result<detect::source::GitHubRepo> github_repo(const model::Product& product) {
  const std::string remote = git(product, {"remote", "get-url", "origin"}).value_or("");
  auto repo = destinations::github_remote(remote);
  if (!repo) return std::unexpected(msg(std::string(kNoRemote)));
  return std::move(*repo);
}

std::string default_branch(const model::Product& product) {
  if (auto origin = git(product, {"symbolic-ref", "--short", "refs/remotes/origin/HEAD"});
      origin && origin->starts_with("origin/") && origin->size() > 7)
    return origin->substr(7);
  if (auto head = git(product, {"rev-parse", "--abbrev-ref", "HEAD"}); head && !head->empty() && *head != "HEAD")
    return *head;
  return "main";
}

Result<Planned> workflow_for(Context& ctx, const model::Product& product, std::span<const std::string> only) {
  PL_TRY(github_repo(product));
  Planned p;
  p.plan = PL_TRY(ci_plan::ci_plan(product, only));
  ci_workflow::Updater updater = ci_workflow::Updater::none;
  if (p.plan.kind == ci_plan::CiKind::tauri) {
    const release::tauri::TauriKeyStatus key = PL_TRY(release::tauri::tauri_key_status(ctx.secrets, product, {}));
    switch (key.state) {
      case release::tauri::TauriKeyState::not_set:
        break;
      case release::tauri::TauriKeyState::matches:
        updater = ci_workflow::Updater::signed_here;
        break;
      case release::tauri::TauriKeyState::build_signed:
      case release::tauri::TauriKeyState::differs:
      case release::tauri::TauriKeyState::invalid:
        updater = ci_workflow::Updater::signed_in_ci;
        break;
    }
  }
  PL_TRY(ci_workflow::check_file_names(product, p.plan));
  p.branch = default_branch(product);
  p.text = ci_workflow::workflow_text(product, p.plan, updater, p.branch);
  return p;
}

std::vector<std::string> other_release_workflows(const fs::path& product_folder) {
  std::vector<std::string> names;
  std::error_code ec;
  fs::directory_iterator it(product_folder / ".github/workflows", ec);
  if (ec) return names;
  for (const auto& entry : it) {
    const std::string name = text::from_utf8_lossy(entry.path().filename().native());
    if (name == fs::path(ci_workflow::workflow_path).filename() || !(name.ends_with(".yml") || name.ends_with(".yaml")))
      continue;
    auto text = fsx::read_project_string(entry.path());
    if (text && (text->find("upload-artifact") != std::string::npos || text->find("gh release") != std::string::npos))
      names.push_back(name);
  }
  std::ranges::sort(names);
  return names;
}

Status write_workflow(const fs::path& path, std::string_view text) {
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  if (ec) return std::unexpected(io_error(ec.value()));
  return store::write_atomic(path, text);
}

fs::path backup_path(const fs::path& store_root, const model::Product& product) {
  std::string stamp = store::sanitize(dates::now_rfc3339());
  std::ranges::replace(stamp, ' ', '-');
  return store_root / "tmp" / "ci" / fmt::format("{}-{}.yml", product.id, stamp);
}

Result<InitOutcome> init(Context& ctx, const model::Product& product, std::span<const std::string> only, bool replace,
                         bool dry_run, std::optional<approvals::Requester> who) {
  const bool agent = ctx.approvals.actor().get().has_value();
  const approvals::Requester asking = who.value_or(agent ? approvals::Requester::mcp : approvals::Requester::cli);
  PL_TRY(products::ensure_folder(product, asking == approvals::Requester::mcp));
  Planned planned = PL_TRY(workflow_for(ctx, product, only));
  if (!dry_run) PL_TRY(recipes_allowed(ctx, product, planned.plan, asking));

  const std::string relative(ci_workflow::workflow_path);
  InitOutcome out;
  out.path = product.root / ci_workflow::workflow_path;
  out.branch = planned.branch;
  out.legs = planned.plan.legs;
  out.notes = planned.plan.notes;
  if (planned.plan.kind == ci_plan::CiKind::tauri &&
      planned.text.find("secrets.TAURI_SIGNING_PRIVATE_KEY") != std::string::npos)
    out.notes.emplace_back(
        "Add TAURI_SIGNING_PRIVATE_KEY in GitHub: Settings, Secrets and variables, Actions (and "
        "TAURI_SIGNING_PRIVATE_KEY_PASSWORD if the key has one). Portlark never sends keys to GitHub.");
  if (auto others = other_release_workflows(product.root); !others.empty())
    out.notes.push_back(fmt::format("Other workflows here: {}. Portlark reads only artifacts named portlark-*.",
                                    fmt::join(others, ", ")));
  out.next_step = fmt::format("Commit and push {}. GitHub builds the other systems on the next push to {}.", relative,
                              out.branch);
  out.text = std::move(planned.text);

  auto refused = [&](std::string message) {
    out.state = InitState::refused;
    out.message = std::move(message);
    return out;
  };
  if (auto link = linked_folder(product.root)) return refused(std::move(*link));

  std::string message;
  auto old = fsx::read_project_text(out.path, kWorkflowLimit);
  if (!old) {
    const auto* io = old.error().get_if<error::Io>();
    if (io == nullptr || io->errnum != ENOENT)
      return refused(fmt::format("{} was left alone: {} Nothing was written.", relative, old.error().display()));
    if (!dry_run) PL_TRY(write_workflow(out.path, out.text));
    out.state = InitState::written;
    message = fmt::format("Wrote {}.", relative);
  } else if (*old == out.text) {
    out.state = InitState::same;
    message = fmt::format("{} is already there and up to date.", relative);
  } else if (!replace) {
    return refused(fmt::format(
        "{} is already there and differs from what Portlark would write ({}). Nothing was written. Replace it with "
        "--replace; see the new one with --print.",
        relative, ci_workflow::is_ours(*old) ? "your edits, or an older Portlark" : "your own workflow"));
  } else {
    const fs::path backup = backup_path(ctx.root(), product);
    if (!dry_run) {
      std::error_code ec;
      fs::create_directories(backup.parent_path(), ec);
      if (ec) return std::unexpected(io_error(ec.value()));
      PL_TRY(store::write_atomic(backup, *old));
      PL_TRY(write_workflow(out.path, out.text));
    }
    out.state = InitState::replaced;
    out.backup = backup;
    message = fmt::format("Replaced {}. The old file is kept in {}.", relative, backup.string());
  }
  out.message = fmt::format("{} {}", message, out.next_step);
  return out;
}

}  // namespace pl::flow::ci
