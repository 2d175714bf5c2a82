#pragma once
// Rollback plans: taking a product from its current release back to an earlier
// one, destination by destination. Steps with a command are work Portlark does
// once the request is approved; steps without one are instructions for the
// person. Planning never fails and writes nothing: its only outside reads are
// the PATH lookup of own commands' programs and the hashing of the project
// files those commands run.

#include <functional>
#include <initializer_list>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "pl/approvals/record.hpp"
#include "pl/model/artifact.hpp"
#include "pl/model/command.hpp"
#include "pl/model/platform.hpp"
#include "pl/model/product.hpp"
#include "pl/release/history.hpp"

namespace pl::release::rollback {

// The values a recipe's texts are filled from, by name ("{label}", "{target}",
// ...); a name that is not set is absent.
using Texts = std::map<std::string, std::string, std::less<>>;
// A value worked out from the values set before it.
using Derive = std::optional<std::string> (*)(const Texts&);

// One value a recipe reads: from the settings (`keys`, first present decides),
// or worked out (`derive`); when neither gives it, the first template of
// `otherwise` whose names are all set; else it stays unset.
struct Read {
  std::string_view name = {};
  std::vector<std::string_view> keys = {};
  std::vector<std::string_view> otherwise = {};
  Derive derive = nullptr;
  std::string (*shape)(std::string_view) = nullptr;  // applied to a setting that is set
};

// One argument template, given only when every value of `when` is set.
struct Arg {
  std::string_view text = {};
  std::vector<std::string_view> when = {};
};

// How a destination of one kind goes back to an earlier release: a command of
// the kind's tool, a step the person does by hand (no tool), or the
// destination's own rollback commands. Each kind declares its recipe.
struct Recipe {
  std::vector<Read> reads = {};
  std::string_view tool = {};  // empty: a step the person does by hand
  std::vector<Arg> args = {};
  std::string_view description = {};
  std::vector<std::string_view> needs = {};  // the command cannot be made without them
  std::string_view fallback = {};            // the by-hand step then
  bool fallback_is_note = false;             // ... or a plan note instead of a step
  bool own_commands = false;                 // the steps come from command_steps
  // The stored token the tool's run gets, and the variable it goes in; empty: none.
  std::string_view token_account = {};
  std::string_view token_variable = {};
  // The step puts an update feed back: a release that has none gets no step
  // but a note, and nothing is filed for it.
  bool feed_only = false;
  // A release that is a site goes back by sending its files again; the caller
  // that can send them plans that step (site_step), so none is planned here.
  bool resends_site = false;
  // A plan note when the step would point `latest` at a prerelease; empty: none.
  std::string_view prerelease_note = {};
};

// Whether the release had an update feed: one of its files is a feed, or the
// product is an app whose updater reads one.
bool has_update_feed(const model::Product& product, const Release& release);
// Whether the release is a site: one of its files is a website folder.
const model::Artifact* site_of(const Release& release);

// The recipe of a destination kind, or nullptr for a kind without one.
using Recipes = std::function<const Recipe*(std::string_view kind)>;

// One record of a release reaching a destination: the destination's label,
// and its kind and position in the product when the record keeps them (older
// records keep the label alone).
struct Reached {
  std::string label;
  std::optional<std::string> kind;
  std::optional<size_t> index;
};

// Which of the product's destinations a rollback of `current` acts on: those
// its records say it reached, each found where the record says. Every other
// destination, and every record that names a destination no longer there as
// it was, is said once in a note and left alone.
struct Reach {
  std::vector<bool> planned;  // by position in the product's destinations
  std::vector<std::string> notes;
  // By position: the name the release records keep each destination's
  // address under and the plan gives it, which tells two destinations of one
  // label apart; empty: their labels.
  std::vector<std::string> names;
  // By position: the versions the records say went to each destination,
  // oldest first; empty where they do not say.
  std::vector<std::vector<std::string>> had;
};
// Whether the records say destination `index` never had `version` (they
// name others it had); false where they do not say.
bool never_had(const Reach& reach, size_t index, std::string_view version);
// "it had only 2.0.0", "it had only 1.1.0 and 2.0.0": what it had instead.
std::string had_only(const Reach& reach, size_t index);
Reach reach(const model::Product& product, std::string_view current, std::span<const Reached> records);

// The value set under `name`, if any.
std::optional<std::string> text_of(const Texts& texts, std::string_view name);

// The whole plan for going from `current` back to `target`; with `reach`,
// only for the destinations it plans, its notes said first. With `origins`,
// the position in the product's destinations of each step's destination.
approvals::Plan rollback_plan(const model::Product& product, const Release& current, const Release& target,
                              const Recipes& recipes, const Reach* reach = nullptr,
                              std::vector<size_t>* origins = nullptr);

// Appends the steps and notes of one destination. `next` is the version a fix
// should ship as ("a higher version" when none can be worked out).
// `recipe` is the kind's (nullptr: a step saying the kind is unknown).
// `name` is the destination's name in the release records (Reach::names;
// empty: its label).
void destination_steps(approvals::Plan& plan, const model::Product& product, const model::DestinationConfig& dest,
                       std::string_view current, const Release& target, std::string_view next,
                       const Recipe* recipe, std::string_view name = {});

// The steps of a destination of the person's own rollback commands, or the
// single by-hand step when they cannot be run.
void command_steps(approvals::Plan& plan, const model::Product& product, const model::DestinationConfig& dest,
                   std::string_view current, const Release& target);

// The command of a destination's tool: the setting "tool_path.{tool}" or the
// tool's name, the arguments, and PORTLARK_ACCOUNT when the setting `account`
// is set and is not "default" in any case.
model::CommandSpec tool_command(const std::map<std::string, std::string>& settings, std::string_view tool,
                                std::vector<std::string> args);

// "latest", "beta", "alpha".
std::string_view channel_tag(model::Channel channel);

// The first of `keys` present in the settings decides: its value trimmed, or
// nothing when that is blank. Nothing when no key is present.
std::optional<std::string> setting(const std::map<std::string, std::string>& settings,
                                   std::span<const std::string_view> keys);
std::optional<std::string> setting(const model::DestinationConfig& dest, std::span<const std::string_view> keys);
std::optional<std::string> setting(const model::DestinationConfig& dest, std::initializer_list<std::string_view> keys);

}  // namespace pl::release::rollback
