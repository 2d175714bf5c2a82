#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>

#include "pl/base/text.hpp"
#include "pl/flow/rollback.hpp"
#include "pl/json/json.hpp"
#include "pl/library/context.hpp"
#include "pl/publish/channel.hpp"
#include "pl/publish/common.hpp"
#include "pl/publish/history.hpp"
#include "pl/publish/input.hpp"
#include "pl/publish/registry.hpp"
#include "pl/publish/request.hpp"
#include "pl/publish/site_files.hpp"
#include "pl/release/rollback.hpp"
#include "pl/release/semver.hpp"
#include "pl/runner/own_pins.hpp"

namespace pl::flow::rollback {

namespace {

using approvals::Approval;
using release::Release;

struct Found {
  model::Product product;
  std::vector<Release> releases;
  std::string version;
  std::optional<Release> target;
};

// The product, its releases and the release asked for, when there is one.
Result<Found> find_target(const Context& ctx, std::string_view product_id, std::string_view typed) {
  Found f;
  f.product = PL_TRY(ctx.store.product(product_id));
  // An unreadable history is said as such, not taken for one without the version.
  f.releases = PL_TRY(release::history::try_releases(ctx.store, f.product.id));
  f.version = std::string(pl::publish::channel::bare_version(typed));
  auto at = std::ranges::find(f.releases, f.version, &Release::version);
  if (at != f.releases.end()) f.target = *at;
  return f;
}

// An agent's request whose own commands run project code it can edit says so.
bool runs_agent_editable_code(const approvals::Plan& plan) {
  return std::ranges::any_of(plan.steps, [](const approvals::PlanStep& step) {
    if (!step.own) return false;
    return !step.own->pins.empty() || (step.command && own_pins::is_runner(step.command->program));
  });
}

struct Resend {
  approvals::PlanStep step;
  std::vector<std::string> notes;
  publish::PublishInput input;
};

// The publish of the target's files as git holds them at `rev`, planned by
// the destination's kind as any publish of a site is.
Result<Resend> resend_step(const model::Product& product, const model::DestinationConfig& dest,
                           const Release& target, const model::Artifact& site, const std::string& rev,
                           std::string_view name, std::optional<std::string> first_time = std::nullopt) {
  auto kind = publish::registry::destination(dest.kind);
  if (!kind) return std::unexpected(msg(fmt::format("unknown destination kind: {}", dest.kind)));
  const auto files = PL_TRY(publish::site_files::exported(site.path, rev, dest.label));
  publish::PublishInput input;
  input.product = product;
  input.config = dest;
  input.channel = dest.channel;
  input.version = target.version;
  model::Artifact copy = site;
  copy.path = files.path();
  copy.sha256.reset();
  input.artifacts = {copy};
  // The release's files, chosen by the publish's own rule and named as the release's.
  auto folder = kind->site_folder(input);
  if (!folder) return std::unexpected(msg(fmt::format("{}: {} sends no site folder", dest.label, dest.kind)));
  folder->release = target.version;
  input.sends = PL_TRY(publish::site_files::select(*folder, dest.label, {}));
  const auto plan = PL_TRY(kind->plan(input));
  Resend out;
  out.step = plan.steps.front();
  // "Again" only where the release was before.
  out.step.description =
      first_time ? fmt::format("Send the files of {} (as {} holds them) to {}, which sends {} there for the first time "
                               "({}): {}.",
                               target.version, rev, name, target.version, *first_time, out.step.description)
                 : fmt::format("Send the files of {} (as {} holds them) again on {}: {}.", target.version, rev, name,
                               out.step.description);
  // The folder is made again when the rollback runs; what it holds is pinned by the listing.
  input.artifacts.front().path = site.path;
  input.sends->folder = publish::common::p(site.path);
  out.notes = publish::site_files::notes(*input.sends);
  out.input = std::move(input);
  return out;
}

// Whether the approved run would do any step itself: send a site's files
// again, run the person's own rollback command or a known tool. Every
// other step is the person's to do.
bool has_work(const Planned& planned) {
  if (const json::Array* resends = planned.resends.as_array(); resends && !resends->empty()) return true;
  return std::ranges::any_of(planned.plan.steps, [](const approvals::PlanStep& s) {
    return s.command && (s.own || tool_of(s.command->program));
  });
}

// Why a plan with steps is not filed: approving it could only fail, as
// nothing in it is Portlark's to run. None when there is work to file.
std::optional<std::string> only_by_hand(const Planned& planned) {
  if (planned.plan.steps.empty() || has_work(planned)) return std::nullopt;
  if (!planned.cannot_run.empty())
    return fmt::format("{} Nothing was filed: Portlark could not run any step of this rollback.",
                       fmt::join(planned.cannot_run, " "));
  std::string out = "Nothing was filed: no step of this rollback is one Portlark runs, so there is nothing to approve.";
  for (const auto& step : planned.plan.steps) out += "\nBy hand: " + step.description;
  for (const auto& note : planned.plan.notes) out += "\nNote: " + note;
  return out;
}

// Why the plan has nothing to do (the release is the current one, or no
// destination had it), in its notes.
std::optional<std::string> idle(const approvals::Plan& plan) {
  if (!plan.steps.empty()) return std::nullopt;
  return plan.notes.empty() ? std::string("There is nothing to roll back.")
                            : fmt::format("{}", fmt::join(plan.notes, " "));
}

// Why nothing is filed: nothing to do, or nothing Portlark would do.
std::optional<std::string> unfiled(const Planned& made) {
  if (auto nothing = idle(made.plan)) return nothing;
  return only_by_hand(made);
}

Status fileable(const Planned& planned) {
  if (auto why = unfiled(planned)) return std::unexpected(msg(std::move(*why)));
  return ok();
}

const std::string* payload_text(const json::Value& payload, std::string_view key) {
  const json::Value* v = payload.find(key);
  return v != nullptr ? v->as_string() : nullptr;
}

// The files the current release's site has that the older one does not:
// sending the older files again leaves them on a destination that deletes
// nothing, so the plan says so. None when nothing is left or it cannot be told.
std::optional<std::string> left_behind(const model::Product& product, const model::DestinationConfig& dest,
                                       std::string_view name, const Release& current, const Resend& older) {
  const auto deletes = dest.settings.find("delete");
  if (deletes != dest.settings.end() && deletes->second == "true") return std::nullopt;
  const model::Artifact* site = release::rollback::site_of(current);
  if (!site || !older.input.sends) return std::nullopt;
  std::string rev = current.commit ? std::string(text::trim_unicode(*current.commit)) : std::string();
  if (rev.empty()) rev = current.tag ? std::string(text::trim_unicode(*current.tag)) : product.tag_for(current.version);
  auto now = resend_step(product, dest, current, *site, rev, dest.label);
  if (!now || !now->input.sends) return std::nullopt;
  std::vector<std::string> added;
  for (const auto& f : now->input.sends->files)
    if (std::ranges::none_of(older.input.sends->files, [&](const auto& o) { return o.path == f.path; }))
      added.push_back(f.path);
  if (added.empty()) return std::nullopt;
  constexpr size_t kNamed = 3;
  std::string named;
  for (size_t i = 0; i < added.size() && i < kNamed; ++i) named += (i == 0 ? "" : ", ") + added[i];
  if (added.size() > kNamed) named += fmt::format(" and {} more", added.size() - kNamed);
  return fmt::format(
      "{}: {} that {} added {} on the server ({}): sending the older files again deletes nothing. Remove them by "
      "hand, or set delete to true (rsync) before rolling back.",
      name, text::count(added.size(), "file"), current.version, added.size() == 1 ? "stays" : "stay", named);
}

}  // namespace

const release::rollback::Recipe* recipe_of(std::string_view kind) {
  auto destination = publish::registry::destination(kind);
  return destination ? destination->rollback_recipe() : nullptr;
}

release::rollback::Reach reach_of(const store::Store& store, const model::Product& product, const Release& current) {
  release::rollback::Reach out;
  auto lines = publish::history::try_history(store, product.id);
  if (!lines) {
    out.planned.assign(product.destinations.size(), false);
    out.notes.push_back(fmt::format(
        "The publish history of {} cannot be read ({}), so Portlark cannot tell where {} went and leaves every "
        "destination as it is.",
        product.name, lines.error().display(), current.version));
  } else {
    std::vector<release::rollback::Reached> records;
    // Oldest first, so the notes follow the order things happened in.
    for (auto line = lines->rbegin(); line != lines->rend(); ++line) {
      if (line->version != current.version || !(line->ok || line->by_hand || line->processing)) continue;
      release::rollback::Reached r{line->destination, line->kind, std::nullopt};
      if (line->index) r.index = static_cast<size_t>(*line->index);
      records.push_back(std::move(r));
    }
    out = release::rollback::reach(product, current.version, records);
  }
  // The names the release records keep each address under, as a publish kept them.
  for (size_t i = 0; i < product.destinations.size(); ++i)
    out.names.push_back(publish::told_apart_name(product, i));
  // What went to each, oldest first: a rollback sends a release for the first
  // time where it never was, and says so.
  out.had.assign(product.destinations.size(), {});
  if (lines)
    for (auto line = lines->rbegin(); line != lines->rend(); ++line) {
      if (!line->ok || line->by_hand || line->processing) continue;
      for (size_t i = 0; i < product.destinations.size(); ++i)
        if (publish::history::is_of(*line, product, i) &&
            std::ranges::find(out.had[i], line->version) == out.had[i].end())
          out.had[i].push_back(line->version);
    }
  return out;
}

approvals::Plan plan(const model::Product& product, const Release& current, const Release& target,
                     const release::rollback::Reach& reach) {
  return planned(product, current, target, reach).plan;
}

Planned planned(const model::Product& product, const Release& current, const Release& target,
                const release::rollback::Reach& reach) {
  std::vector<size_t> origins;
  Planned out{release::rollback::rollback_plan(product, current, target, recipe_of, &reach, &origins),
              json::Value(json::Array{}), {}, json::Value(json::Array{})};
  // Which destination each step Portlark runs acts on (an own command's
  // last step for its destination), so the run records what it holds afterwards.
  std::map<size_t, size_t> last_step;  // destination -> step
  for (size_t i = 0; i < out.plan.steps.size() && i < origins.size(); ++i) {
    const approvals::PlanStep& step = out.plan.steps[i];
    if (step.command && (step.own || tool_of(step.command->program))) last_step[origins[i]] = i;
  }
  for (const auto& [at, i] : last_step) {
    json::Object kept;
    kept.push_back_unchecked("step", json::Value(static_cast<uint64_t>(i)));
    kept.push_back_unchecked("index", json::Value(static_cast<uint64_t>(at)));
    out.points.as_array()->push_back(json::Value(std::move(kept)));
  }
  const model::Artifact* site = release::rollback::site_of(target);
  if (!site || current.version == target.version) return out;
  for (size_t i = 0; i < product.destinations.size(); ++i) {
    // A destination the current release never reached keeps what it has.
    if (i >= reach.planned.size() || !reach.planned[i]) continue;
    const auto& dest = product.destinations[i];
    const auto* recipe = recipe_of(dest.kind);
    if (!recipe || !recipe->resends_site) continue;
    const std::string name = i < reach.names.size() && !reach.names[i].empty() ? reach.names[i] : dest.label;
    std::string rev = target.commit ? std::string(text::trim_unicode(*target.commit)) : std::string();
    if (rev.empty()) rev = target.tag ? std::string(text::trim_unicode(*target.tag)) : product.tag_for(target.version);
    std::optional<std::string> first_time;
    if (release::rollback::never_had(reach, i, target.version)) first_time = release::rollback::had_only(reach, i);
    auto step = resend_step(product, dest, target, *site, rev, name, first_time);
    // Where the files cannot be sent again, the plan says why, as a step left to the person.
    if (!step) {
      out.cannot_run.push_back(step.error().display());
      out.plan.steps.push_back(approvals::PlanStep{step.error().display(), std::nullopt, std::nullopt, std::nullopt});
      continue;
    }
    if (first_time)
      out.plan.notes.push_back(fmt::format("{}: this sends {} there for the first time ({}).", name, target.version,
                                           *first_time));
    for (auto& note : step->notes) out.plan.notes.push_back(fmt::format("{}: {}", name, note));
    if (auto left = left_behind(product, dest, name, current, *step)) out.plan.notes.push_back(std::move(*left));
    json::Object kept;
    kept.push_back_unchecked("step", json::Value(static_cast<uint64_t>(out.plan.steps.size())));
    kept.push_back_unchecked("index", json::Value(static_cast<uint64_t>(i)));
    kept.push_back_unchecked("rev", json::Value(rev));
    kept.push_back_unchecked("input", json::to_value(step->input));
    out.resends.as_array()->push_back(json::Value(std::move(kept)));
    out.plan.steps.push_back(std::move(step->step));
  }
  return out;
}

std::optional<Release> current_release(const std::vector<Release>& releases) {
  // The stable release out now: a prerelease never is the current one while a
  // stable release is out, and a fix published on an older line does not
  // take the place of the newer release.
  const Release* best = nullptr;
  std::optional<release::semver::Version> best_version;
  for (const Release& r : releases) {
    if (r.state != release::ReleaseState::published) continue;
    if (publish::channel::effective(r.channel, r.version) != model::Channel::stable) continue;
    auto v = release::semver::parse_release_form(r.version);
    if (!best) {
      best = &r;
      best_version = v ? std::optional(*v) : std::nullopt;
    } else if (v && best_version && *v > *best_version) {
      best = &r;
      best_version = *v;
    }
  }
  if (best) return *best;
  auto published = std::ranges::find(releases, release::ReleaseState::published, &Release::state);
  if (published != releases.end()) return *published;
  if (releases.empty()) return std::nullopt;
  return releases.front();
}

bool can_go_back_to(const Release& target, const std::optional<Release>& current) {
  if (current && current->version == target.version) return false;
  return target.state == release::ReleaseState::published || target.state == release::ReleaseState::superseded;
}

Result<Approval> request_rollback(const Context& ctx, std::string_view product_id, std::string_view version,
                                  approvals::Requester requester) {
  const Found f = PL_TRY(find_target(ctx, product_id, version));
  if (!f.target) return std::unexpected(not_found(fmt::format("release {} of {}", f.version, f.product.name)));
  // A found target means the list is not empty, so there is a current release.
  const Release current = *current_release(f.releases);
  if (current.version == f.target->version)
    return std::unexpected(msg(fmt::format("{} is already the current release", f.version)));
  Planned made = rollback::planned(f.product, current, *f.target, reach_of(ctx.store, f.product, current));
  PL_TRY(fileable(made));
  approvals::Plan& plan = made.plan;
  json::Value& resends = made.resends;
  if (requester == approvals::Requester::mcp && runs_agent_editable_code(plan))
    plan.notes.emplace_back(kAgentNote);
  json::Object payload;
  payload.push_back_unchecked("from", json::Value(current.version));
  payload.push_back_unchecked("to", json::Value(f.target->version));
  if (!resends.as_array()->empty()) payload.push_back_unchecked("resends", std::move(resends));
  if (!made.points.as_array()->empty()) payload.push_back_unchecked("points", std::move(made.points));
  return ctx.approvals.request(f.product.id, kAction, json::Value(std::move(payload)), std::move(plan), requester);
}

namespace {

// The release to go back to, found.
Result<Found> found_target(const Context& ctx, std::string_view product_id, std::string_view version) {
  Found f = PL_TRY(find_target(ctx, product_id, version));
  if (!f.target)
    return std::unexpected(not_found(
        fmt::format("release {} of {} (portlark releases {} lists them)", f.version, f.product.name, f.product.id)));
  return f;
}

}  // namespace

Result<std::optional<std::string>> nothing_to_roll_back(const Context& ctx, std::string_view product_id,
                                                        std::string_view version) {
  const Found f = PL_TRY(found_target(ctx, product_id, version));
  const Release current = *current_release(f.releases);
  return unfiled(rollback::planned(f.product, current, *f.target, reach_of(ctx.store, f.product, current)));
}

Result<std::pair<Approval, bool>> file_rollback(const Context& ctx, std::string_view product_id,
                                                std::string_view version, approvals::Requester requester) {
  const Found f = PL_TRY(found_target(ctx, product_id, version));
  const Release current = *current_release(f.releases);
  const Planned made = rollback::planned(f.product, current, *f.target, reach_of(ctx.store, f.product, current));
  if (auto nothing = unfiled(made)) return std::unexpected(msg(std::move(*nothing)));
  for (Approval& waiting : ctx.approvals.waiting()) {
    if (waiting.action != kAction || waiting.product_id != f.product.id) continue;
    const std::string* from = payload_text(waiting.payload, "from");
    const std::string* to = payload_text(waiting.payload, "to");
    if (from && to && *from == current.version && *to == f.target->version)
      return std::pair{std::move(waiting), true};
  }
  return std::pair{PL_TRY(request_rollback(ctx, f.product.id, f.version, requester)), false};
}

}  // namespace pl::flow::rollback
