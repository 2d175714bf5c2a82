#pragma once
// A proposed destination and one thing a destination still needs: the records
// the destination suggestions hand to the readiness report, the command line,
// the MCP tools and the desktop.
//
// The suggestions are the destinations that fit a product and that it does
// not have yet, each with its reason, its prepared settings and what the
// person still has to provide. What the rules know of the product's folder
// (`Facts`) is gathered once per call; nothing that goes wrong while gathering
// is an error, it only leaves a fact out.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "pl/base/error.hpp"
#include "pl/detect/existing.hpp"
#include "pl/detect/source.hpp"
#include "pl/flow/destinations.hpp"
#include "pl/json/record.hpp"
#include "pl/json/value.hpp"
#include "pl/model/product.hpp"

namespace pl {
class Context;
}
namespace pl::publish {
struct Requirement;
}

namespace pl::flow::destinations {

struct Suggestion {
  std::string kind;
  std::string label;  // the configuration's label, or the kind's display name
  std::string why;    // one sentence
  std::vector<std::string> needs;  // labels of what is still missing
  model::DestinationConfig config;  // as it would be added, channel stable
};

struct Need {
  std::string label;
  std::string kind;  // "tool", "secret" or "setting"
  std::string key;
  std::string how;
  // "{label} ({how})"
  std::string text() const { return label + " (" + how + ")"; }
};

// What the rules know of the product's folder.
struct Facts {
  // The project's own release files, as the existing-setup reader found them.
  detect::existing::ExistingSetup existing;
  // The origin remote when it is on GitHub.
  std::optional<detect::source::GitHubRepo> github;
  // Otherwise its host (lower case) and repository path.
  std::optional<std::string> host;
  std::optional<std::string> path;
  // The signed-in GitHub user, and whether it was asked for at all.
  std::optional<std::string> login;
  bool login_looked_up = false;
};

// The suggestions for the product, in rule order; fails only when the product
// cannot be read.
Result<std::vector<Suggestion>> suggestions(Context& ctx, std::string_view product_id);
// The facts with the GitHub login, looked up only when GitHub is involved.
Facts gather_facts(Context& ctx, const model::Product& product);
// The facts from the folder alone: its release files and its origin remote.
Facts gather_facts_offline(const model::Product& product);
// Takes the GitHub repository, or else the host and path, of a remote address.
void take_remote(Facts& facts, std::string_view address);
// The rules, then the finishing steps: kinds the registry lacks and
// destinations the product already has are left out.
std::vector<Suggestion> suggest_with(Context& ctx, const model::Product& product, const Facts& facts);

struct Added {
  model::Product product;  // as saved
  size_t index = 0;
  std::optional<std::string> note;  // when the kind was not suggested
};
// Adds a destination of the kind (trimmed, any letter case), prepared from the
// product's suggestion of that kind when there is one, with the overrides.
Result<Added> add_kind_with(Context& ctx, std::string_view product_id, std::string_view kind,
                            const Overrides& overrides, const Facts& facts, bool agent);
// add_kind_with on facts gathered afresh; an agent's refused kind is refused
// before anything is looked up.
Result<Added> add_kind(Context& ctx, std::string_view product_id, std::string_view kind, const Overrides& overrides,
                       bool agent);
// Adds suggestion `number` (from 1) of the product's list, with the overrides.
Result<Added> add_suggested(Context& ctx, std::string_view product_id, uint64_t number, const Overrides& overrides,
                            bool agent);

// What a configured destination still needs, after the live checks (programs
// signed in, Docker running); runs programs, so callers that must stay
// responsive call it from a worker. Empty for a kind the registry lacks.
std::vector<Need> needs_for(Context& ctx, const model::DestinationConfig& config, bool for_agent);
// What a suggestion still needs, without live checks.
std::vector<Need> suggestion_needs(Context& ctx, const Suggestion& suggestion, bool for_agent);
Need need_of(const pl::publish::Requirement& requirement, bool for_agent);
// "Still needs: ..." and how to provide each sort of need; `number` is the destination's index, as the commands take it.
std::string still_needs(const std::vector<Need>& needs, bool for_agent, std::string_view product_id, size_t number);

// The reason for a GitHub release page, and its configuration; the GitLab one.
std::string github_why(const Facts& facts);
model::DestinationConfig github_config(const Facts& facts);
model::DestinationConfig gitlab_config(const Facts& facts);

// A remote address's host in lower case, and its repository path without
// ".git"; none when the address has no such part.
std::optional<std::string> remote_host(std::string_view address);
std::optional<std::string> remote_path(std::string_view address);
// "owner/name" of a manifest's repository field when it names a GitHub repository.
std::optional<std::string> manifest_repo(std::string_view text);
// (file name, owner/name) from the folder's "Cargo.toml", then its "package.json".
std::vector<std::pair<std::string, std::string>> manifest_repositories(const std::filesystem::path& folder);

// The suggestions as the command line and the MCP tools answer them: `number`
// from 1, `kind`, `label`, `why`, `needs` (Need objects in the wording asked
// for) and `settings`, in alphabetical order.
json::Value suggestions_answer(Context& ctx, const std::vector<Suggestion>& list, bool for_agent);

}  // namespace pl::flow::destinations

template <>
struct pl::json::Record<pl::flow::destinations::Suggestion> {
  using T = pl::flow::destinations::Suggestion;
  static constexpr std::string_view name = "Suggestion";
  static constexpr auto fields = std::make_tuple(
      Field<&T::kind>{"kind", Need::Required}, Field<&T::label>{"label", Need::Default},
      Field<&T::why>{"why", Need::Default}, Field<&T::needs>{"needs", Need::Default},
      Field<&T::config>{"config", Need::Required});
};

template <>
struct pl::json::Record<pl::flow::destinations::Need> {
  using T = pl::flow::destinations::Need;
  static constexpr std::string_view name = "Need";
  static constexpr auto fields = std::make_tuple(
      Field<&T::label>{"label", Need::Default}, Field<&T::kind>{"kind", Need::Default},
      Field<&T::key>{"key", Need::Default}, Field<&T::how>{"how", Need::Default});
};
