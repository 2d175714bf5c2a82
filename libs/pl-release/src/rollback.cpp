/*
 * Builds the plan for going back from one release to another: steps with commands, steps to do by
 * hand, and notes. `reach` first matches the release records to today's destinations and decides
 * which are planned. `rollback_plan` then looks up a recipe per destination and lets
 * `destination_steps` fill its templates from a table of named texts, or hands over to
 * `command_steps` for the user's own commands. Nothing is run here. Where a value or a match is
 * missing, the plan gets a note or a step by hand instead of a guess.
 */
#include "pl/release/rollback.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <functional>

#include "pl/runner/own_command.hpp"
#include "pl/runner/own_pins.hpp"
#include "pl/release/semver.hpp"
#include "pl/base/text.hpp"
#include "pl/tools/known.hpp"
#include "pl/model/host.hpp"

namespace pl::release::rollback {

namespace {

using approvals::Plan;
using approvals::PlanStep;
using model::CommandSpec;
using model::DestinationConfig;

// Replaces each "{name}" whose name is set, in one pass, so a value holding
// braces is never filled again.
std::string fill_text(std::string_view tmpl, const Texts& texts) {
  std::string out;
  size_t i = 0;
  while (i < tmpl.size()) {
    size_t open = tmpl.find('{', i);
    size_t close = open == std::string_view::npos ? open : tmpl.find('}', open + 1);
    if (close == std::string_view::npos) break;
    out.append(tmpl, i, open - i);
    auto it = texts.find(tmpl.substr(open + 1, close - open - 1));
    if (it == texts.end()) {
      // An unknown name gives up only its opening brace, and the search resumes right behind it.
      // So with tag "v1", "{{tag}" first looks up "{tag", keeps one brace, then fills "{tag}" and
      // yields "{v1".
      out += '{';
      i = open + 1;
    } else {
      out += it->second;
      i = close + 1;
    }
  }
  // Copies what follows the last filled name, including an opening brace that is never closed.
  out.append(tmpl.substr(std::min(i, tmpl.size())));
  return out;
}

// Whether every "{name}" of the template is set.
bool all_set(std::string_view tmpl, const Texts& texts) {
  for (size_t open = tmpl.find('{'); open != std::string_view::npos; open = tmpl.find('{', open + 1)) {
    size_t close = tmpl.find('}', open + 1);
    // A brace without a closing one is plain text, as in `fill_text`, so it does not make the
    // template unset.
    if (close == std::string_view::npos) break;
    if (!texts.contains(tmpl.substr(open + 1, close - open - 1))) return false;
  }
  return true;
}

// Sparkle, Tauri and Electron apps update themselves from a feed.
bool has_updater(const model::Product& product) {
  return std::ranges::any_of(product.stacks, [](const model::Stack& s) {
    return s.kind() == model::Stack::xcode || s.kind() == model::Stack::tauri || s.kind() == model::Stack::electron;
  });
}

constexpr std::string_view kUnknownKind = "{label}: Portlark does not know how to roll back a `{kind}` destination.";

// A step with a description and no command, for the person to carry out.
PlanStep by_hand(std::string description) { return PlanStep{std::move(description), std::nullopt, std::nullopt, std::nullopt}; }

// {tag}: the target's recorded tag, else the product's tag for its version.
std::string tag_of(const model::Product& product, const Release& target) {
  if (target.tag) {
    std::string_view t = text::trim_unicode(*target.tag);
    // A blank recorded tag counts as none and falls through to the product's own form.
    if (!t.empty()) return std::string(t);
  }
  return product.tag_for(target.version);
}

// A value recorded per destination label, when it is not blank.
std::optional<std::string> recorded(const std::map<std::string, std::string>& by_label, const std::string& label) {
  auto it = by_label.find(label);
  // Trimming only serves the blank test; the value is returned as it was recorded.
  if (it == by_label.end() || text::trim_unicode(it->second).empty()) return std::nullopt;
  return it->second;
}

Texts texts_for(const model::Product& product, const DestinationConfig& dest, const std::string& name,
                std::string_view current, const Release& target, std::string_view next) {
  Texts t = {
      {"product", product.name},
      {"label", name},
      {"kind", dest.kind},
      {"current", std::string(current)},
      {"target", target.version},
      {"tag", tag_of(product, target)},
      {"next", std::string(next)},
      {"channel-tag", std::string(channel_tag(dest.channel))},
      {"release-channel", std::string(model::name(target.channel))},
  };
  // These two names exist only when something was recorded for the destination, so a recipe can
  // test for them through `needs`, `when` or `otherwise`.
  if (auto address = recorded(target.urls, name)) t["address"] = *address;
  if (auto remote = recorded(target.remotes, name)) t["remote"] = *remote;
  return t;
}

void read_values(const Recipe& row, const DestinationConfig& dest, Texts& t) {
  // Order matters: each value goes into the table before the next read, so a later `derive` or
  // `otherwise` can use an earlier name.
  for (const Read& r : row.reads) {
    std::optional<std::string> value;
    if (r.derive) {
      value = r.derive(t);
    } else if (!r.keys.empty()) {
      value = setting(dest.settings, r.keys);
      // A `shape` that gives nothing drops the setting, and the read goes on to its `otherwise`
      // templates.
      if (value && r.shape) value = r.shape(*value);
    }
    if (!value)
      for (std::string_view alt : r.otherwise)
        if (all_set(alt, t)) {
          value = fill_text(alt, t);
          break;
        }
    // A name already in the table is replaced by a value found here; without one, the earlier
    // value stays.
    if (value) t.insert_or_assign(std::string(r.name), std::move(*value));
  }
}

}  // namespace

std::optional<std::string> text_of(const Texts& texts, std::string_view name) {
  auto it = texts.find(name);
  if (it == texts.end()) return std::nullopt;
  return it->second;
}

bool has_update_feed(const model::Product& product, const Release& release) {
  return has_updater(product) || std::ranges::any_of(release.artifacts, [](const model::Artifact& a) { return a.kind == "feed"; });
}

// The pointer leads into `release`, so it is valid only while that record lives and its artifacts
// are not changed.
const model::Artifact* site_of(const Release& release) {
  for (const auto& a : release.artifacts)
    if (a.kind == "web") return &a;
  return nullptr;
}

std::string_view channel_tag(model::Channel channel) {
  switch (channel) {
    case model::Channel::beta: return "beta";
    case model::Channel::alpha: return "alpha";
    case model::Channel::stable: break;
  }
  // Stable shares this return with any value outside the enumerators.
  return "latest";
}

std::optional<std::string> setting(const std::map<std::string, std::string>& settings,
                                   std::span<const std::string_view> keys) {
  for (std::string_view key : keys) {
    auto it = settings.find(std::string(key));
    if (it == settings.end()) continue;
    std::string_view value = text::trim_unicode(it->second);
    // The first key present decides, even when blank: with keys "a" and "b", a blank "a" gives
    // nothing although "b" is set.
    if (value.empty()) return std::nullopt;
    return std::string(value);
  }
  return std::nullopt;
}

std::optional<std::string> setting(const DestinationConfig& dest, std::span<const std::string_view> keys) {
  return setting(dest.settings, keys);
}

std::optional<std::string> setting(const DestinationConfig& dest, std::initializer_list<std::string_view> keys) {
  // The span only borrows the list's array, which lives until the caller's full expression ends,
  // long enough for this call.
  return setting(dest.settings, std::span<const std::string_view>(keys.begin(), keys.size()));
}

CommandSpec tool_command(const std::map<std::string, std::string>& settings, std::string_view tool,
                         std::vector<std::string> args) {
  // For a tool "npm" the key is "tool_path.npm"; without that setting the bare name is the
  // program.
  std::string path_key = fmt::format("tool_path.{}", tool);
  std::string_view keys[] = {path_key};
  CommandSpec command(setting(settings, keys).value_or(std::string(tool)), std::move(args));
  std::string_view account_key[] = {"account"};
  // An account called "default", in any letter case, is the same as none, so the variable is left
  // out.
  if (auto account = setting(settings, account_key); account && !text::eq_ignore_ascii_case(*account, "default"))
    command.env.emplace("PORTLARK_ACCOUNT", std::move(*account));
  return command;
}

// Goes through the cases in order and stops at the first that fits. The order counts: own commands
// do not use the recipe's reads, and the site and feed cases must end before a step is built. A
// destination can therefore add several steps, one, or none.
void destination_steps(Plan& plan, const model::Product& product, const DestinationConfig& dest,
                       std::string_view current, const Release& target, std::string_view next,
                       const Recipe* row, std::string_view name) {
  Texts t = texts_for(product, dest, name.empty() ? dest.label : std::string(name), current, target, next);
  if (!row) {
    plan.steps.push_back(by_hand(fill_text(kUnknownKind, t)));
    return;
  }
  if (row->own_commands) {
    command_steps(plan, product, dest, current, target);
    return;
  }
  // No step is added because the site's files are sent by the caller's own step.
  if (row->resends_site && site_of(target)) return;
  if (row->feed_only && !has_update_feed(product, target)) {
    plan.notes.push_back(fmt::format("{}: no update feed points people at {} there, so Portlark changes nothing on it.",
                                     dest.label, current));
    return;
  }
  // Has to run before the templates below are filled and `needs` is tested, since both use the
  // names it sets.
  read_values(*row, dest, t);
  if (row->tool.empty()) {
    plan.steps.push_back(by_hand(fill_text(model::said_on(row->description), t)));
    return;
  }
  // A required name without a value would leave a "{name}" in the command, so the recipe's
  // fallback text is used and no command is built.
  if (!std::ranges::all_of(row->needs, [&](std::string_view need) { return t.contains(need); })) {
    std::string fallback = fill_text(row->fallback, t);
    if (row->fallback_is_note)
      plan.notes.push_back(std::move(fallback));
    else
      plan.steps.push_back(by_hand(std::move(fallback)));
    return;
  }
  std::vector<std::string> args;
  // An argument is left out when one of its `when` names is unset; an empty `when` keeps it. Each
  // template makes one argument, so a value with spaces is not split.
  for (const Arg& arg : row->args)
    if (std::ranges::all_of(arg.when, [&](std::string_view name) { return t.contains(name); }))
      args.push_back(fill_text(arg.text, t));
  plan.steps.push_back(PlanStep{fill_text(model::said_on(row->description), t),
                                tool_command(dest.settings, row->tool, std::move(args)), std::nullopt, std::nullopt});
  // Tested on the table after the reads, so a recipe that sets its own channel tag is judged by
  // that one. A target 2.0.0-rc.1 going to "latest" gets the note; 2.0.0 does not.
  if (!row->prerelease_note.empty() && text_of(t, "channel-tag") == "latest")
    if (auto to = semver::parse_release_form(target.version); to && !to->pre.empty())
      plan.notes.push_back(fill_text(row->prerelease_note, t));
}

// Reads and fills every command before the first step is added. A failure on the way gives one
// step by hand with the reason, so the plan never holds only part of the user's commands.
void command_steps(Plan& plan, const model::Product& product, const DestinationConfig& dest,
                   std::string_view current, const Release& target) {
  const std::string& label = dest.label;
  auto refuse = [&](std::string_view reason) {
    // The reason is followed by a space and a new sentence, so it has to end with its own full
    // stop.
    plan.steps.push_back(by_hand(fmt::format("{}: {} Undo {} the way you deploy it, so people get {}.", label, reason,
                                             current, target.version)));
  };

  auto commands = own_command::parse_commands(setting(dest, {"rollback"}).value_or(""));
  if (!commands) return refuse(fmt::format("Its rollback commands cannot be read ({}).", commands.error()));
  if (commands->empty()) return refuse("No rollback commands are saved for it.");
  auto secret_names = own_command::env_names(setting(dest, {"env"}).value_or(""));
  if (!secret_names) return refuse(fmt::format("Its secret variables cannot be read ({}).", secret_names.error()));

  const own_command::Values values{target.version, tag_of(product, target), product.name, std::nullopt, std::nullopt};
  std::vector<CommandSpec> filled;
  filled.reserve(commands->size());
  for (size_t i = 0; i < commands->size(); ++i) {
    auto command = own_command::fill((*commands)[i], values, product.root);
    // The number counts from 1, as the person reading the plan would.
    if (!command) return refuse(fmt::format("Rollback command {} cannot run here: {}", i + 1, command.error()));
    filled.push_back(std::move(*command));
  }
  // The plan shows (and the pins cover) the program that would start.
  for (CommandSpec& command : filled)
    if (command.program.find('/') == std::string::npos && !command.program.starts_with('~'))
      if (auto found = tools::find(command.program)) command.program = text::from_utf8_lossy(found->native());

  auto own = approvals::OwnStep::from_settings(label, approvals::trimmed_settings(dest.settings));
  // Must follow the program lookup above, so the pins are made from the resolved paths, and come
  // before the loop below, which moves the commands away.
  own.pins = own_pins::pins_for(product.root, filled);
  if (auto note = own_pins::code_note(product.root, filled, own.pins))
    plan.notes.push_back(fmt::format("{}: {}", label, *note));

  const size_t n = filled.size();
  for (size_t i = 0; i < n; ++i) {
    CommandSpec& command = filled[i];
    // The plan carries the mask under each secret's name, not a value. It also replaces a value
    // the command already had for that name.
    for (const std::string& name : *secret_names) command.env.insert_or_assign(name, std::string(approvals::kSecretMask));
    // A single command is not numbered; of three, the second reads "Run rollback command 2 of 3".
    std::string action =
        n == 1 ? std::string("Run your rollback command") : fmt::format("Run rollback command {} of {}", i + 1, n);
    // The command is moved out, so `filled` is used up after this loop. `own` is copied, which
    // gives each step the same settings and pins.
    plan.steps.push_back(PlanStep{fmt::format("{} on {} to go back to {}.", action, label, target.version),
                                  std::move(command), std::nullopt, own});
  }
  plan.notes.push_back(fmt::format(
      "{}: Portlark cannot tell what your rollback commands change. They run in the product folder in this order, and "
      "the first that fails stops the rest.",
      label));
}

// Sorts each record into one of three outcomes: exactly one destination fits and is planned,
// several fit and all are unsure, or none fits. Only `planned` and `notes` are filled here; the
// other fields keep their defaults.
Reach reach(const model::Product& product, std::string_view current, std::span<const Reached> records) {
  const auto& dests = product.destinations;
  Reach out;
  // Runs parallel to the product's destinations, one flag per index.
  out.planned.assign(dests.size(), false);
  // Destinations a record names but cannot be told apart: neither planned
  // nor said never to have had the release.
  std::vector<bool> unsure(dests.size(), false);
  std::vector<std::string> said;
  auto note = [&](std::string text) {
    // Several records can lead to the same sentence; it is kept once, at its first place.
    if (std::ranges::find(said, text) == said.end()) said.push_back(std::move(text));
  };
  for (const Reached& r : records) {
    // A record without a kind is matched by its label alone.
    const auto fits = [&](const DestinationConfig& d) { return d.label == r.label && (!r.kind || d.kind == *r.kind); };
    std::vector<size_t> found;
    if (r.index) {
      // The index counts only if the destination there still fits. If the list was reordered, the
      // record does not go looking for another match but is handled as changed below.
      if (*r.index < dests.size() && fits(dests[*r.index])) found.push_back(*r.index);
    } else {
      for (size_t i = 0; i < dests.size(); ++i)
        if (fits(dests[i])) found.push_back(i);
    }
    if (found.size() == 1) {
      // A planned flag is not taken back by a later unsure one. With twins 0 and 1, a record
      // without an index makes both unsure, and one with index 0 still plans the first.
      out.planned[found.front()] = true;
      continue;
    }
    if (found.size() > 1) {
      for (size_t i : found) unsure[i] = true;
      note(fmt::format("{} had {}, but {} destinations have that name and the record does not say which, so "
                       "Portlark leaves them as they are.",
                       r.label, current, found.size()));
      continue;
    }
    // Not where the record says: one of that name now may be another.
    bool named = false;
    for (size_t i = 0; i < dests.size(); ++i)
      if (dests[i].label == r.label) named = unsure[i] = true;
    if (named)
      note(fmt::format("{} had {}, but the destinations have changed since, so Portlark cannot be sure it is the same "
                       "one and leaves it as it is.",
                       r.label, current));
    else
      note(fmt::format("{} had {}, but it is no longer one of {}'s destinations, so Portlark leaves it as it is.",
                       r.label, current, product.name));
  }
  // With destinations A and B and records for A alone, A is planned and B gets this note.
  for (size_t i = 0; i < dests.size(); ++i)
    if (!out.planned[i] && !unsure[i])
      out.notes.push_back(fmt::format("{} never had {}, so it is left as it is.",
                                      model::destination_name(product.destinations, i), current));
  out.notes.insert(out.notes.end(), said.begin(), said.end());
  return out;
}

bool never_had(const Reach& reach, size_t index, std::string_view version) {
  // No list of versions means that the records cannot tell, which is not the same as never having
  // had it, so the answer is no.
  if (index >= reach.had.size() || reach.had[index].empty()) return false;
  return std::ranges::find(reach.had[index], version) == reach.had[index].end();
}

std::string had_only(const Reach& reach, size_t index) {
  if (index >= reach.had.size() || reach.had[index].empty()) return "it had another release";
  const auto& had = reach.had[index];
  if (had.size() == 1) return fmt::format("it had only {}", had.front());
  // Three versions read "it had only 1.0.0, 1.1.0 and 1.2.0": all but the last are joined by
  // commas.
  return fmt::format("it had only {} and {}", fmt::join(had.begin(), had.end() - 1, ", "), had.back());
}

// Without a `reach` every destination gets its steps. `origins`, when given, receives for each
// step the index of its destination and should start empty; the early returns below add no steps
// and leave it untouched.
Plan rollback_plan(const model::Product& product, const Release& current, const Release& target,
                   const Recipes& recipes, const Reach* reach, std::vector<size_t>* origins) {
  Plan plan;
  plan.title = fmt::format("Roll back {} from {} to {}", product.name, current.version, target.version);
  if (product.destinations.empty()) {
    plan.destination = "No destinations";
  } else {
    for (size_t i = 0; i < product.destinations.size(); ++i) {
      if (!plan.destination.empty()) plan.destination += ", ";
      plan.destination += reach && i < reach->names.size() ? reach->names[i] : product.destinations[i].label;
    }
  }
  for (const auto& artifact : target.artifacts) plan.files.push_back(text::from_utf8_lossy(artifact.path.native()));
  plan.irreversible = false;

  // Compared as text, before any parsing, so two equal versions that are no valid release form
  // also end here.
  if (current.version == target.version) {
    plan.notes.push_back(fmt::format("{} is already the current release.", target.version));
    return plan;
  }
  auto from = semver::parse_release_form(current.version);
  auto to = semver::parse_release_form(target.version);
  // Both versions have to parse; otherwise their order is unknown and nothing is claimed about it.
  if (from && to && *to > *from)
    plan.notes.push_back(
        fmt::format("{} is newer than {}, so this moves forward, not back.", target.version, current.version));
  if (target.state == ReleaseState::withdrawn)
    plan.notes.push_back(fmt::format("{} was withdrawn earlier. Check why before going back to it.", target.version));
  if (product.destinations.empty()) {
    plan.notes.push_back("No destinations are set up, so there is nothing to roll back.");
    return plan;
  }

  // With 1.4.2 current this is 1.4.3, the release that could move people on. If no version can be
  // made, the words stand in its place and still read well in the sentences that use them.
  const std::string next =
      semver::bump(model::release_form(current.version), semver::Bump{semver::Bump::patch}).value_or("a higher version");
  if (reach) {
    plan.notes.insert(plan.notes.end(), reach->notes.begin(), reach->notes.end());
    // What the person approves names only the destinations the rollback acts
    // on: by the names the release records keep them under where the reach
    // gives them, else twins by their number.
    std::vector<std::string> acted;
    for (size_t i = 0; i < product.destinations.size() && i < reach->planned.size(); ++i)
      if (reach->planned[i])
        acted.push_back(i < reach->names.size() && !reach->names[i].empty()
                            ? reach->names[i]
                            : model::destination_name(product.destinations, i));
    // Replaces the full list of names set above. When nothing is planned, that full list stays.
    if (!acted.empty()) plan.destination = fmt::format("{}", fmt::join(acted, ", "));
  }
  for (size_t i = 0; i < product.destinations.size(); ++i) {
    // An index beyond `planned` counts as not planned, so a shorter list leaves the remaining
    // destinations alone.
    if (reach && (i >= reach->planned.size() || !reach->planned[i])) continue;
    const auto& dest = product.destinations[i];
    // An empty name makes `destination_steps` use the destination's label.
    const std::string_view name = reach && i < reach->names.size() ? std::string_view(reach->names[i]) : "";
    const Recipe* recipe = recipes(dest.kind);
    // A tool points a tag back only at a version the destination has (the
    // records may not know one sent before Portlark kept them, so the step
    // stays); a site's files are sent there for the first time by the caller's step.
    if (reach && never_had(*reach, i, target.version) && !(recipe && recipe->resends_site && site_of(target))) {
      const std::string shown = name.empty() ? dest.label : std::string(name);
      // Only a recipe with a tool adds a step that can fail for lack of the version; the other
      // kinds get the shorter note.
      if (recipe && !recipe->tool.empty() && !recipe->own_commands)
        plan.notes.push_back(fmt::format(
            "{}: the records say it never had {} ({}); its step fails there unless {} is on it, and it stays on {}.",
            shown, target.version, had_only(*reach, i), target.version, current.version));
      else
        plan.notes.push_back(fmt::format("{}: the records say it never had {} ({}).", shown, target.version,
                                         had_only(*reach, i)));
    }
    // `origins` is brought up to the number of steps right after this call, so only the new
    // entries take this index: two steps from destination 0 and one from destination 1 give 0, 0,
    // 1. A destination that added only notes leaves no entry.
    destination_steps(plan, product, dest, current.version, target, next, recipe, name);
    // The steps just added are this destination's.
    if (origins) origins->resize(plan.steps.size(), i);
  }

  // Goes by the product's stacks alone, so a feed among the artifacts does not bring this note.
  if (has_updater(product))
    plan.notes.push_back(fmt::format(
        "Apps that already updated to {} stay on it: Sparkle, Tauri and Electron updaters never install an older "
        "version. Ship the fix as {} to move them.",
        current.version, next));
  return plan;
}

}  // namespace pl::release::rollback
