#pragma once
// Decisions the build, target, publish and approval commands share with the
// agents' tools.

#include <cstddef>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "pl/approvals/record.hpp"
#include "pl/flow/destinations.hpp"
#include "pl/flow/signing.hpp"
#include "pl/base/error.hpp"
#include "pl/library/recipe.hpp"
#include "pl/model/artifact.hpp"
#include "pl/model/product.hpp"
#include "pl/model/target.hpp"
#include "pl/package/start/request.hpp"

namespace pl {
class Context;
}

namespace pl::cli {

// The product a query names (in an agent's wording or the terminal's) whose
// project folder is still there.
Result<model::Product> product_with_folder(const Context& ctx, std::string_view query, bool for_agent);

// The target's name, then its platform's label in parentheses unless the
// name already holds that label (in any case): "Mac app (macOS)", "Website".
std::string target_title(const model::Target& target);

// The ids of the targets a build covers: the one asked for (by id, or by
// name in any case; switched on or not), else every switched-on target in
// order. Refuses with what to do when there is nothing to build; the advice
// names portlark commands, or for an agent its tools.
Result<std::vector<std::string>> pick_targets(const model::Product& product, const std::optional<std::string>& asked,
                                              bool for_agent);
// Refuses with the sentence of each chosen target that is not built here
// (switched off, or needing another system), a line each, before anything is
// filed; otherwise checks the build recipe of every chosen target, filing a
// request for each one not yet approved, and gives the requests that wait.
Result<std::vector<recipe::Waiting>> recipes_waiting(const Context& ctx, const model::Product& product,
                                                     std::span<const std::string> ids,
                                                     const std::optional<std::string>& env, approvals::Requester who);
// The waiting requests' sentences, a line each.
std::string waiting_text(std::span<const recipe::Waiting> waiting);
// recipes_waiting, with one error of all their sentences when any waits.
Status ask_for_recipes(const Context& ctx, const model::Product& product, std::span<const std::string> ids,
                       const std::optional<std::string>& env, approvals::Requester who);

// A packaging request of one format with the product's saved signing
// choices; `sign_identity`, when given, stands in for the saved identity
// ("-" signs ad hoc).
package::start::PackageRequest saved_package_request(std::string format,
                                                     const flow::signing::SigningSettings& saved,
                                                     const std::optional<std::string>& sign_identity);

// Why notarizing cannot be asked for yet: no notarytool profile and no
// complete App Store Connect key; for an agent it adds that the person sets
// it up.
std::string no_notary_sign_in(std::string_view product_id, bool for_agent);

// A request's plan as the person reads it before deciding: the title, where
// it goes, the numbered steps with their commands, the files, the release
// notes, whether it can be undone, and the notes; every line ends in "\n".
std::string plan_text(const approvals::Plan& plan);
// What the terminal says after filing request `id`: "Nothing was
// {nothing_was}.", then how the person approves it and how to wait for it.
std::string waiting_note(std::string_view nothing_was, std::string_view id);
// The answer to a request filed (or found waiting) from the terminal: with
// `json` the filed answer; otherwise "already waiting: {id}" when so, the
// plan as text, an empty line and the note.
void answer_filed(const approvals::Approval& request, bool already_waiting, std::string note, bool json);

// Which destination a typed text means, in the terminal's or an agent's words.
using flow::destinations::resolve_destination;
using flow::destinations::resolve_destination_on;

// The --set key=value texts (split at the first "=", both sides trimmed, a
// later key wins), with the repository read from `repo` under "repo".
Result<std::map<std::string, std::string>> parse_settings(const std::optional<std::string>& repo,
                                                          std::span<const std::string> sets);

// The first note (when given), then the further ones: the non-empty ones
// joined with one space; none when no note is left.
std::optional<std::string> join_notes(const std::optional<std::string>& first, std::span<const std::string> more);

}  // namespace pl::cli
