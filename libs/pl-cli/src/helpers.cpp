// Helpers shared by the build, target and publish commands and tools.
#include "pl/cli/helpers.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>

#include "pl/base/text.hpp"
#include "pl/build/artifacts.hpp"
#include "pl/build/start.hpp"
#include "pl/cli/answers.hpp"
#include "pl/cli/frame.hpp"
#include "pl/flow/destinations.hpp"
#include "pl/flow/products.hpp"
#include "pl/flow/targets.hpp"
#include "pl/json/codec.hpp"
#include "pl/library/context.hpp"
#include "pl/library/recipe.hpp"
#include "pl/model/host.hpp"

namespace pl::cli {

// Holds the steps that several commands share: finding a product and its targets, asking for the
// yes a recipe needs, and wording plans and notes. A build takes ids from pick_targets and hands
// them to ask_for_recipes, which lets it go on only when recipes_waiting comes back empty.
// Problems travel back as error results, and for_agent chooses wording that names tools instead of
// terminal commands. Of these functions only answer_filed prints. product_with_folder looks the
// product up first and then fails if its folder cannot be ensured.
Result<model::Product> product_with_folder(const Context& ctx, std::string_view query, bool for_agent) {
  model::Product product = PL_TRY(flow::products::find_product_on(ctx.store, query, for_agent));
  PL_TRY(flow::products::ensure_folder(product, for_agent));
  return product;
}

// The label is added only when the name does not already contain it, ignoring ASCII case. With a
// label "Mac", the name "mac nightly" stays as it is and "nightly" becomes "nightly (Mac)".
std::string target_title(const model::Target& target) {
  const std::string_view label = model::label(target.platform);
  if (text::to_ascii_lower(target.name).find(text::to_ascii_lower(label)) != std::string::npos) return target.name;
  return target.name + " (" + std::string(label) + ")";
}

// On success the list holds at least one id; having nothing to build is an error that says what to
// do next.
Result<std::vector<std::string>> pick_targets(const model::Product& product, const std::optional<std::string>& asked,
                                              bool for_agent) {
  // A target asked for by name is taken even when it is switched off, since enabled is looked at
  // only for the default choice.
  if (asked) return std::vector<std::string>{PL_TRY(flow::targets::find(product, *asked)).id};
  std::vector<std::string> chosen;
  for (const auto& t : product.targets)
    if (t.enabled) chosen.push_back(t.id);
  if (!chosen.empty()) return chosen;
  // The order of these checks picks the advice: a ready-made file is told to go to packaging
  // before its targets are considered, and the last message is left for a product with no targets
  // at all.
  if (product.source.is_artifact())
    return std::unexpected(msg(fmt::format(
        "{} is a ready-made file, so there is nothing to build. {}", product.name,
        for_agent ? std::string("Package it with the package tool.")
                  : fmt::format("Package it with portlark package {}.", product.id))));
  if (!product.targets.empty())
    return std::unexpected(msg(fmt::format(
        "Every target of {} is switched off. {}", product.name,
        for_agent ? std::string("Switch one on with edit_build_target (enabled: true).")
                  : fmt::format("Switch one on: portlark target edit {} {} --enable.", product.id,
                                product.targets.front().id))));
  return std::unexpected(msg(flow::targets::no_target_advice(product, for_agent)));
}

// Returns one entry per chosen target that still needs a yes; an empty list means the build may go
// on. The order is refusals first, then upgrades, then requests, so a refused build changes and
// files nothing here.
Result<std::vector<recipe::Waiting>> recipes_waiting(const Context& ctx, const model::Product& product,
                                                     std::span<const std::string> ids,
                                                     const std::optional<std::string>& env, approvals::Requester who) {
  // A view into the caller's string, which outlives this call.
  const std::optional<std::string_view> env_name = env ? std::optional<std::string_view>(*env) : std::nullopt;
  // A chosen target this machine does not build refuses the whole build
  // before any request is filed or any yes asked for.
  std::string refused;
  // Gathers the refusals of the chosen targets, one per line, so the user sees them together
  // instead of one per attempt.
  for (const auto& t : product.targets)
    if (std::ranges::find(ids, t.id) != ids.end())
      if (auto off = build::off_for_this_host(t)) refused += (refused.empty() ? "" : "\n") + *off;
  if (!refused.empty()) return std::unexpected(msg(std::move(refused)));
  // A target of an earlier form takes the current one first: its yes is then asked for what will run.
  const std::vector<std::string> upgraded = PL_TRY(build::upgrade_targets(ctx, product.id));
  // The product passed in still holds the targets as they were before the upgrade, so it is read
  // again from the store when something changed.
  const model::Product current = upgraded.empty() ? product : PL_TRY(ctx.store.product(product.id));
  std::vector<recipe::Waiting> waiting;
  for (const auto& t : current.targets) {
    // Requests follow the product's own order of targets, not the order of ids. An id the product
    // does not have is passed over.
    if (std::ranges::find(ids, t.id) == ids.end()) continue;
    // An empty result means this target needs no yes. An error leaves the function at once and
    // drops the list gathered so far.
    if (auto asked = PL_TRY(recipe::ask_yes(ctx, current, t, env_name, who))) waiting.push_back(std::move(*asked));
  }
  // The upgrade messages go in front of the first sentence only, so waiting_text shows them once,
  // above the requests.
  if (!upgraded.empty() && !waiting.empty())
    waiting.front().sentence = fmt::format("{}\n{}", fmt::join(upgraded, "\n"), waiting.front().sentence);
  return waiting;
}

std::string waiting_text(std::span<const recipe::Waiting> waiting) {
  std::string out;
  for (const auto& w : waiting) out += (out.empty() ? "" : "\n") + w.sentence;
  return out;
}

// Turns the waiting list into a stop: the error carries the sentences to show, and ok comes back
// only when nothing waits.
Status ask_for_recipes(const Context& ctx, const model::Product& product, std::span<const std::string> ids,
                       const std::optional<std::string>& env, approvals::Requester who) {
  const auto waiting = PL_TRY(recipes_waiting(ctx, product, ids, env, who));
  if (waiting.empty()) return ok();
  return std::unexpected(msg(waiting_text(waiting)));
}

package::start::PackageRequest saved_package_request(std::string format,
                                                     const flow::signing::SigningSettings& saved,
                                                     const std::optional<std::string>& sign_identity) {
  package::start::PackageRequest request;
  request.format = std::move(format);
  // An identity given for this run wins over the saved one. The installer identity and
  // entitlements come from the saved settings alone.
  request.sign_identity = sign_identity ? sign_identity : saved.identity;
  request.installer_identity = saved.installer_identity;
  request.entitlements = saved.entitlements;
  return request;
}

// The id fills {0} in both commands. The agent's sentence ends in a space so that the closing one
// follows it cleanly, and for a person it is left out whole.
std::string no_notary_sign_in(std::string_view product_id, bool for_agent) {
  return fmt::format(
      "Notarizing needs a notarytool keychain profile (portlark signing {0} --notary-store <name> --apple-id <email> "
      "--team-id <id>) or an App Store Connect Team key in Accounts (portlark accounts set asc:key_p8 --file "
      "<AuthKey.p8>, then asc:key_id and asc:issuer). {1}portlark signing {0} says how.",
      product_id, for_agent ? "The person sets it up; " : "");
}

std::string plan_text(const approvals::Plan& plan) {
  // Escaped here as well as by the sink: the text also travels in JSON
  // answers, and each part keeps to its own line.
  using sink::one_line;
  std::string out = fmt::format("{}\nTo: {}\n", one_line(plan.title), one_line(plan.destination));
  // Raised before use, so the steps count from 1.
  size_t number = 0;
  for (const auto& step : plan.steps) {
    out += fmt::format("  {}. {}\n", ++number, one_line(step.description));
    if (step.command) out += fmt::format("     $ {}\n", one_line(step.command->display()));
    if (step.request) out += fmt::format("     {}\n", one_line(*step.request));
  }
  if (!plan.files.empty()) {
    out += "Files:\n";
    for (const auto& file : plan.files) out += fmt::format("  {}\n", one_line(file));
  }
  if (plan.release_notes) {
    out += "Release notes (these go public):\n";
    std::string_view rest = *plan.release_notes;
    // Cuts the notes at each line feed. "a\r\nb" gives "a" and "b", a blank line in the middle is
    // kept, and a line feed at the very end adds no empty line.
    while (!rest.empty()) {
      const size_t end = rest.find('\n');
      std::string_view line = rest.substr(0, end);
      // The carriage return is dropped only as part of a CRLF ending; one on a last line without a
      // line feed stays and goes through shown.
      if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
      // Each line on its own: a tab stays, every other control is shown.
      out += fmt::format("  {}\n", sink::shown(line));
      // Without a further line feed rest becomes empty, which ends the loop; adding 1 to npos
      // would wrap to 0 and take the same text again.
      rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    }
  }
  if (plan.irreversible) out += "This cannot be undone from Portlark.\n";
  for (const auto& note : plan.notes) out += fmt::format("Note: {}\n", one_line(note));
  return out;
}

// nothing_was is a participle that completes the sentence: "published" gives "Nothing was
// published." The app is mentioned only where app_here says there is one.
std::string waiting_note(std::string_view nothing_was, std::string_view id) {
  if (!model::app_here())
    return fmt::format(
        "Nothing was {0}. The person approves request {1} with `portlark approve {1}` in their own terminal. "
        "`portlark wait {1}` waits for it.",
        nothing_was, id);
  return fmt::format(
      "Nothing was {0}. The person approves request {1} in the Portlark app (or types `portlark approve {1}` in their "
      "own terminal). `portlark wait {1}` waits for it.",
      nothing_was, id);
}

void answer_filed(const approvals::Approval& request, bool already_waiting, std::string note, bool json) {
  // JSON mode prints a single object and returns, so no plain text mixes into it.
  if (json) {
    print_json(answers::filed_answer(request, std::nullopt, already_waiting, std::move(note)));
    return;
  }
  std::string out = already_waiting ? fmt::format("already waiting: {}\n", request.id) : std::string();
  out += plan_text(request.plan);
  // plan_text ends with a line break, so this one leaves a blank line before the note.
  out += "\n" + note + "\n";
  sink::out(out);
}

Result<std::map<std::string, std::string>> parse_settings(const std::optional<std::string>& repo,
                                                          std::span<const std::string> sets) {
  std::map<std::string, std::string> out;
  for (const std::string& set : sets) {
    // Splits at the first equals sign, so a value may hold more of them: "a=b=c" gives key "a" and
    // value "b=c". Both sides are trimmed, and a key given twice keeps its last value.
    const size_t eq = set.find('=');
    if (eq == std::string::npos) return std::unexpected(msg(fmt::format("--set wants key=value, not \"{}\"", set)));
    out.insert_or_assign(std::string(text::trim_unicode(std::string_view(set).substr(0, eq))),
                         std::string(text::trim_unicode(std::string_view(set).substr(eq + 1))));
  }
  // Put in last so that the separate repo option replaces a repo key given through --set. Unlike
  // that key, it goes through parse_repo, whose error ends the call.
  if (repo) out.insert_or_assign("repo", PL_TRY(flow::destinations::parse_repo(*repo)));
  return out;
}

// Empty notes are skipped and add no space: "A" with "" and "B" gives "A B". When nothing is left
// the answer is nullopt, not an empty string.
std::optional<std::string> join_notes(const std::optional<std::string>& first, std::span<const std::string> more) {
  std::string out;
  auto add = [&](const std::string& note) {
    if (note.empty()) return;
    if (!out.empty()) out += ' ';
    out += note;
  };
  if (first) add(*first);
  for (const auto& note : more) add(note);
  if (out.empty()) return std::nullopt;
  return out;
}

}  // namespace pl::cli
