// `portlark release`: picks the next version of a product, shows what would
// happen and checks that the Ship run can start, all without writing; with
// --yes and the person's typed yes it writes the version, saves the draft and
// follows the Ship run to its end.
#include <fmt/format.h>
#include <fmt/ranges.h>

#include "pl/cli/answers.hpp"
#include "pl/cli/confirm.hpp"
#include "pl/cli/dispatch.hpp"
#include "pl/cli/frame.hpp"
#include "pl/cli/helpers.hpp"
#include "pl/flow/release.hpp"
#include "pl/flow/scenario.hpp"
#include "pl/json/json.hpp"
#include "pl/model/host.hpp"

#include "handlers.hpp"

namespace pl::cli {

namespace {

namespace rel = flow::release;
namespace sc = flow::scenario;
using pl::release::Bump;

struct ReleaseArgs {
  std::string product;
  std::optional<BumpArg> bump;
  std::optional<std::string> set;
  bool resume = false, yes = false, json = false, move_latest = false;
};

// What the command shows about one preparation; sorted when printed.
json::Value release_answer(const model::Product& product, const std::optional<std::string>& reason,
                           const std::vector<std::string>& labels, const rel::PreparedRelease& p) {
  json::Value o = json::Value(json::Object());
  o["product"] = product.id;
  o["previous"] = p.previous;
  o["version"] = p.release.version;
  o["channel"] = std::string(model::name(p.release.channel));
  o["bump_reason"] = reason ? json::Value(*reason) : json::Value();
  o["reused_draft"] = p.reused;
  o["files"] = json::to_value(p.files);
  o["tag"] = p.tag ? json::Value(*p.tag) : json::Value();
  o["steps"] = json::to_value(labels);
  o["notes"] = p.release.notes;
  o["messages"] = json::to_value(p.messages);
  return o;
}

std::string preview_text(const model::Product& product, bool first, const std::optional<std::string>& reason,
                         const std::vector<std::string>& labels, const rel::PreparedRelease& p) {
  // The name, the versions, the files and the tag come from the project:
  // each kept to its line.
  using sink::one_line;
  std::string out;
  for (const auto& m : p.messages) out += m + "\n";
  const std::string version = one_line(p.release.version);
  const std::string name = one_line(product.name);
  if (p.reused) {
    out += fmt::format("{}: continuing {} (the files already say it)\n", name, version);
  } else {
    if (first)
      out += fmt::format("{}: First release: {}\n", name, version);
    else
      out += fmt::format("{}: {} -> {}{}\n", name, one_line(p.previous), version,
                         reason ? fmt::format(" ({})", *reason) : std::string());
    for (const auto& f : p.files) out += fmt::format("  writes version {} in {}\n", version, one_line(f));
    if (p.tag)
      out += fmt::format("  tags the release's commit {} (annotated) once these steps have run\n", one_line(*p.tag));
    else if (p.files.empty())
      out += fmt::format("  keeps version {} in Portlark's records; no file in the folder changes\n", version);
  }
  out += fmt::format("Then: {}\n", fmt::join(labels, ", "));
  return out;
}

// The requests the finished run filed that still wait, in the run's order;
// ids that cannot be read are passed over.
std::vector<approvals::Approval> waiting_requests(const Context& ctx, const jobs::JobRecord& record) {
  std::vector<approvals::Approval> out;
  const json::Value* ids = record.data.find("approvals");
  if (ids == nullptr || ids->as_array() == nullptr) return out;
  for (const json::Value& id : *ids->as_array()) {
    const std::string* text = id.as_string();
    if (text == nullptr) continue;
    auto request = ctx.approvals.get(*text);
    if (request && request->state == approvals::ApprovalState::pending) out.push_back(std::move(*request));
  }
  return out;
}

// The command as the person gave it, by the product's id: the way on once a
// yes is given.
std::string again_command(const model::Product& product, const ReleaseArgs& a, std::string_view version) {
  std::string out = "portlark release " + product.id;
  if (a.set) out += fmt::format(" --set {}", version);
  if (a.bump) out += fmt::format(" --bump {}", bump_word(*a.bump));
  if (a.resume) out += " --resume";
  if (a.move_latest) out += " --move-latest";
  return out + " --yes";
}

Result<rel::PreparedRelease> prepare(Context& ctx, const model::Product& product,
                                     const std::optional<std::string>& exact, Bump bump, bool preview,
                                     bool move_latest) {
  if (exact) return rel::set_release(ctx, product.id, *exact, preview, move_latest);
  return rel::prepare_release(ctx, product.id, bump, preview, move_latest);
}

Result<int> release_product(Context& ctx, const ReleaseArgs& a) {
  const model::Product product = PL_TRY(product_with_folder(ctx, a.product, false));

  const bool bump_auto = !a.bump || *a.bump == BumpArg::auto_;
  std::optional<std::string> first;
  if (!a.set && !a.resume && bump_auto) first = rel::first_release_version(ctx, product);
  const std::optional<std::string> exact = first ? first : a.set;

  Bump bump{Bump::patch};
  std::optional<std::string> reason;
  if (!bump_auto) {
    bump = *pl::release::semver::bump_named(bump_word(*a.bump));
  } else if (!exact && !a.resume) {
    if (auto s = rel::suggested_bump(ctx, product)) {
      bump = s->bump;
      reason = s->reason;
    } else {
      // The plan says when and why it fell back to a patch.
      reason = rel::patch_reason(ctx, product);
      if (!reason && a.bump) reason = "patch: the history is not Conventional Commits, or nothing is new";
    }
  }

  const pl::release::Scenario steps = PL_TRY(sc::load(ctx, product));
  const rel::PreparedRelease preview = PL_TRY(prepare(ctx, product, exact, bump, true, a.move_latest));
  if (a.resume && !preview.reused)
    return std::unexpected(msg(fmt::format(
        "{} has no empty draft to continue. Run `portlark release {} --bump patch` (or minor, major) for a new "
        "version.",
        product.name, product.id)));
  std::vector<std::string> labels;
  for (const auto& step : steps.steps) labels.push_back(sc::step_label(step));
  if (!a.json) sink::out(preview_text(product, first.has_value(), reason, labels, preview));

  const std::optional<std::string> checked =
      preview.reused ? std::nullopt : std::optional<std::string>(preview.release.version);
  if (auto ready = sc::check_ready_to_ship_for(ctx, product, steps, checked, approvals::Requester::cli); !ready)
    return stopped(a.json, ready.error().display(), std::nullopt);
  if (!a.json && !preview.release.notes.empty()) sink::out(fmt::format("\n{}\n", preview.release.notes));

  if (!a.yes) {
    if (a.json) {
      json::Value answer = release_answer(product, reason, labels, preview);
      answer["success"] = true;
      answer["changed_nothing"] = true;
      print_json(json::sorted_deep(std::move(answer)));
    } else {
      sink::out("Nothing was changed. Run again with --yes to write the version, save the draft and run these steps.\n");
    }
    return 0;
  }
  // A build that waits for a yes stops the release before the prompt and
  // before anything is written (no version, draft or tag for work not run).
  // The request filed is the answer, as `build` gives it: the command worked.
  if (const auto waiting = PL_TRY(sc::builds_waiting(ctx, product, steps, approvals::Requester::cli));
      !waiting.empty()) {
    std::vector<std::string> sentences;
    std::vector<approvals::Approval> requests;
    for (const auto& w : waiting) {
      sentences.push_back(w.sentence);
      requests.push_back(w.request);
    }
    const std::string message =
        fmt::format("{} cannot start yet, and nothing was changed. It needs:\n  - {}\nThen run `{}` again.",
                    steps.name, fmt::join(sentences, "\n  - "), again_command(product, a, preview.release.version));
    if (a.json) {
      json::Value answer = answers::build_waiting_answer(requests, message);
      answer["changed_nothing"] = true;
      answer["success"] = true;
      print_json(json::sorted_deep(std::move(answer)));
    } else {
      sink::out(message + "\n");
    }
    return 0;
  }
  PL_TRY(confirm_at_terminal("Type yes to write the version, save the draft and run these steps: ", "yes"));

  const rel::PreparedRelease prepared = PL_TRY(prepare(ctx, product, exact, bump, false, a.move_latest));
  const std::string& version = prepared.release.version;
  const LineHandler on_line = a.json ? LineHandler([](const runner::LogLine&) {}) : LineHandler(print_line);
  const jobs::JobRecord record = PL_TRY(follow(
      ctx,
      [&] {
        return sc::run_scenario(ctx, product.id, steps, version, prepared.release.channel, approvals::Requester::cli,
                                a.move_latest);
      },
      on_line));
  const std::vector<approvals::Approval> waiting = waiting_requests(ctx, record);
  const bool succeeded = record.state == jobs::JobState::succeeded;
  // Asked after the run: its build changes lock files beside the version files.
  const auto note = rel::uncommitted_note(product, prepared.files, version);

  if (a.json) {
    // The advice as it stands after the run, in place of the one made when the version was written.
    rel::PreparedRelease shown = prepared;
    if (prepared.commit_note) std::erase(shown.messages, *prepared.commit_note);
    if (note) shown.messages.push_back(*note);
    shown.commit_note = note;
    json::Value answer = release_answer(product, reason, labels, shown);
    finished_json(answer, record);
    answer["artifacts"] = json::to_value(record.artifacts);
    answer["approvals"] = answers::approvals_list(waiting);
    print_json(json::sorted_deep(std::move(answer)));
  } else {
    std::string out = outcome_text(record, false);
    if (record.state == jobs::JobState::failed)
      out += fmt::format(
          "\nDraft {} has no files yet. Fix the step above, then run `portlark release {} --resume` to continue it "
          "without a new version number.\n",
          version, product.id);
    if (!waiting.empty()) {
      out += model::app_here() ? "\nWaiting for your approval in the Portlark app (or `portlark approve <id>` here):\n"
                               : "\nWaiting for your approval (`portlark approve <id>` here):\n";
      for (const auto& request : waiting)
        out += fmt::format("  {}: {}\n", request.id, sink::one_line(request.plan.title));
    }
    if (note) out += "\n" + sink::one_line(*note) + "\n";
    sink::out(out);
  }
  return succeeded ? 0 : 1;
}

}  // namespace

Result<int> release_command(Context& ctx, const Invocation& inv) {
  const auto& args = inv.args();
  ReleaseArgs a;
  a.product = args.text("product");
  a.bump = args.bump("bump");
  a.set = args.get("set");
  a.resume = args.flag("resume");
  a.yes = args.flag("yes");
  a.json = args.flag("json");
  a.move_latest = args.flag("move_latest");
  return release_product(ctx, a);
}

}  // namespace pl::cli
