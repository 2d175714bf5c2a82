#pragma once
// A product's destinations as people and agents edit them: the one road for
// adding, replacing, changing and removing one, so every front end and the
// project setup file pass the same checks and get the same sentences.
//
// The product is read, checked and written inside the store's locked update,
// against the product as it stands then, so another process's change is never
// lost. The clean-ups after a change run once the lock is released and never
// fail the edit: publish requests still waiting for the old form of the
// destination are withdrawn, and secrets of an own-command destination that
// nothing uses any more are deleted.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "pl/approvals/record.hpp"
#include "pl/base/error.hpp"
#include "pl/model/artifact.hpp"
#include "pl/model/product.hpp"

namespace pl {
class Context;
}

namespace pl::flow::destinations {

// Setting changes as typed: a key or a setting's label, and the new value
// (empty removes the setting).
using Overrides = std::map<std::string, std::string>;

struct Put {
  model::Product product;  // as saved
  size_t index = 0;        // where the destination stands
  uint64_t withdrawn = 0;  // waiting requests withdrawn
};
struct Changed {
  model::Product product;
  uint64_t withdrawn = 0;
};

// Adds (no index) or replaces (index) a destination. `agent`: a coding agent
// asked; `from_setup`: the project setup file applies it; `was`: the
// destination it is, as it was before a setup load moved it (its values are
// not asked again), else the one at `index`.
Result<Put> put_inner(Context& ctx, std::string_view product_id, std::optional<size_t> index,
                      model::DestinationConfig config, bool agent, bool from_setup,
                      const model::DestinationConfig* was = nullptr);
Result<Put> put_destination_noted(Context& ctx, std::string_view product_id, std::optional<size_t> index,
                                  model::DestinationConfig config, bool agent);
Result<std::pair<model::Product, size_t>> put_destination(Context& ctx, std::string_view product_id,
                                                          std::optional<size_t> index,
                                                          model::DestinationConfig config, bool agent);
// Changes settings of the destination at `index`.
Result<Changed> change_destination_noted(Context& ctx, std::string_view product_id, size_t index,
                                         const Overrides& overrides, bool agent);
Result<Changed> drop_destination_noted(Context& ctx, std::string_view product_id, size_t index);
Result<model::Product> drop_destination(Context& ctx, std::string_view product_id, size_t index);

// The index of the destination a typed text means: a number counted from 0
// (digits, with at most one leading "+"), else the first destination whose
// kind or label equals the text in lower case. The not-found error lists the
// known ones, or says how to add one in the terminal's or an agent's words.
Result<size_t> resolve_destination_on(const model::Product& product, std::string_view text, bool for_agent);
Result<size_t> resolve_destination(const model::Product& product, std::string_view text);

// Applies the overrides to the configuration; a bad `repo` changes nothing.
Status apply_overrides(model::DestinationConfig& config, const Overrides& overrides);
// The configuration checked and trimmed by the kind's rules.
Result<model::DestinationConfig> clean_destination(model::DestinationConfig config);
// The same with every value checked as typed, exactly as a save in place of
// `before` checks it (a value `before` already holds is not asked again).
Result<model::DestinationConfig> clean_to_save(model::DestinationConfig config,
                                               const model::DestinationConfig* before);

// After the setup file replaced the product's destinations: the secrets of
// each configuration of `before` that no saved destination uses are deleted.
void forget_after_load(Context& ctx, std::string_view product_id, const std::vector<model::DestinationConfig>& before);
void forget_removed_secrets(Context& ctx, const model::DestinationConfig& removed,
                            const std::vector<model::DestinationConfig>& remaining);
// Rejects the product's waiting publish requests made for `old` with the note,
// and its waiting rollbacks that send files to `old` with `rollback_note`;
// how many were rejected.
uint64_t withdraw_waiting(Context& ctx, std::string_view product_id, const model::DestinationConfig& old,
                          std::string_view note, std::string_view rollback_note);
// withdraw_waiting with the note of `old` changed, or `removed`.
uint64_t withdraw_for(Context& ctx, std::string_view product_id, const model::DestinationConfig& old, bool removed);
// Rejects each of the product's waiting requests that `why` gives a note for,
// with that note; how many were rejected.
uint64_t withdraw_waiting_if(Context& ctx, std::string_view product_id,
                             const std::function<std::optional<std::string>(const approvals::Approval&)>& why);
// Sets `updated` and saves the product whole.
Result<model::Product> save(Context& ctx, model::Product product);

model::DestinationConfig config(std::string_view kind, std::string_view label,
                                const std::vector<std::pair<std::string, std::string>>& settings);
// The kind's display name, or the kind itself when unknown.
std::string name_of(std::string_view kind);
// Lower-case setting label -> setting key.
std::map<std::string, std::string> label_keys(const model::DestinationConfig& config);
// Notes on override keys the kind does not read.
std::vector<std::string> setting_notes(const model::DestinationConfig& config, const Overrides& overrides);
Status refuse_agent_kind(std::string_view kind);
Status refuse_agent_settings(const Overrides& overrides);
std::optional<std::string> withdrawn_line(uint64_t count);
// `number` counts from 1.
std::string remove_how(std::string_view product_id, size_t number, approvals::Requester requester);
std::string no_such_suggestion(size_t asked, size_t count);
// "That destination is no longer there.": its index went away meanwhile.
Error gone();
// "owner/name" from any form of a GitHub repository.
Result<std::string> parse_repo(std::string_view text);

}  // namespace pl::flow::destinations
