/*
 * Decides whether a product's newest files pass the checks that matter to a destination kind, and
 * words a refusal when they do not. ensure_passes calls failed_checks, which runs a report over
 * newest_files and keeps the checks that block the kind. The overloads that take a Context supply
 * the job list and the compliance report themselves; the others accept both as functions.
 */
#include "pl/publish/store_checks.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <memory>

#include "pl/base/text.hpp"
#include "pl/library/context.hpp"
#include "pl/package/compliance.hpp"
#include "pl/publish/registry.hpp"

namespace pl::publish::store_checks {

namespace {

using jobs::JobKind;
using jobs::JobRecord;
using jobs::JobState;

// The built kind's information, or none.
const DestinationInfo* info_of(std::string_view kind) {
  for (const DestinationInfo& info : registry::built())
    if (info.kind == kind) return &info;
  return nullptr;
}

// A check counts only when its id starts with one of the kind's prefixes. Of those, a fail blocks,
// while a warn blocks only if its id equals the kind's blocking_warning.
bool blocks(const package::Check& check, std::string_view kind, const std::vector<std::string_view>& prefixes) {
  const bool ours = std::any_of(prefixes.begin(), prefixes.end(),
                                [&](std::string_view p) { return check.id.starts_with(p); });
  if (!ours) return false;
  if (check.level == package::Level::fail) return true;
  const DestinationInfo* info = info_of(kind);
  return info && !info->blocking_warning.empty() && check.id == info->blocking_warning &&
         check.level == package::Level::warn;
}

bool blank(std::string_view text) { return text::trim_unicode(text).empty(); }

}  // namespace

std::vector<std::string_view> check_prefixes(std::string_view kind) {
  const DestinationInfo* info = info_of(kind);
  if (!info) return {};
  return {info->check_prefixes.begin(), info->check_prefixes.end()};
}

// Expects the jobs newest first, as the first success of each kind is taken. With a failed build
// ahead of a succeeded one, the older build's files are used; a kind with no success adds nothing.
std::vector<model::Artifact> newest_files(std::span<const JobRecord> jobs) {
  std::vector<model::Artifact> out;
  for (JobKind kind : {JobKind::build, JobKind::package, JobKind::notarize}) {
    auto newest = std::find_if(jobs.begin(), jobs.end(), [&](const JobRecord& j) {
      return j.kind == kind && j.state == JobState::succeeded;
    });
    if (newest != jobs.end()) out.insert(out.end(), newest->artifacts.begin(), newest->artifacts.end());
  }
  return out;
}

std::vector<model::Artifact> newest_files(const Context& ctx, std::string_view product_id) {
  return newest_files(jobs_once(ctx, product_id)());
}

// Reads the list at the first call and gives the same list afterwards, so a job that ends in
// between is not seen. Copies of the function share that list, and the span points into it, so the
// span is valid while one copy lives. The id is copied because the function may outlive the text
// behind the view.
JobsOnce jobs_once(const Context& ctx, std::string_view product_id) {
  auto read = std::make_shared<std::optional<std::vector<JobRecord>>>();
  return [read, manager = ctx.jobs, id = std::string(product_id)]() -> std::span<const JobRecord> {
    if (!*read) *read = manager->list(id, kJobLimit);
    return **read;
  };
}

std::vector<package::Check> failed_checks(const model::Product& product, std::string_view kind, const JobsOnce& jobs,
                                          const Report& report) {
  const auto prefixes = check_prefixes(kind);
  // With no prefixes nothing can block, as for a kind that is not built in, so neither the jobs
  // are read nor the report run.
  if (prefixes.empty()) return {};
  std::vector<package::Check> out;
  for (auto& check : report(product, newest_files(jobs())))
    if (blocks(check, kind, prefixes)) out.push_back(std::move(check));
  return out;
}

std::vector<package::Check> failed_checks(const Context& ctx, const model::Product& product, std::string_view kind) {
  return failed_checks(product, kind, jobs_once(ctx, product.id), package::compliance::compliance);
}

Status ensure_passes(const model::Product& product, std::string_view kind, std::string_view label,
                     const JobsOnce& jobs, const Report& report) {
  auto failed = failed_checks(product, kind, jobs, report);
  if (failed.empty()) return ok();
  return std::unexpected(msg(refusal(label, failed)));
}

Status ensure_passes(const Context& ctx, const model::Product& product, std::string_view kind, std::string_view label) {
  return ensure_passes(product, kind, label, jobs_once(ctx, product.id), package::compliance::compliance);
}

std::string refusal(std::string_view label, const std::vector<package::Check>& checks) {
  const std::string header =
      checks.size() == 1 ? "A store check failed:" : fmt::format("{} store checks failed:", checks.size());
  std::string texts;
  for (const auto& check : checks) {
    if (!texts.empty()) texts += ' ';
    texts += sentence(check.title);
    if (!blank(check.detail)) texts += " " + sentence(check.detail);
    if (check.fix && !blank(*check.fix)) texts += " Fix: " + sentence(*check.fix);
  }
  return fmt::format("{} is not ready to publish, so no request was filed. {} {}", label, header, texts);
}

// Blank text stays empty rather than becoming a lone full stop.
std::string sentence(std::string_view text) {
  std::string out(text::trim_unicode(text));
  if (out.empty() || out.ends_with('.') || out.ends_with('!') || out.ends_with('?')) return out;
  return out + ".";
}

}  // namespace pl::publish::store_checks
