#pragma once
// Whether a configured destination is ready to publish: the settings,
// programs and stored secrets it still lacks, the live checks of sign-ins and
// the Docker daemon, the one refusal sentence every front end shows, and the
// account a publish will use.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pl/approvals/record.hpp"
#include "pl/json/record.hpp"
#include "pl/model/product.hpp"
#include "pl/publish/destination.hpp"

namespace pl::secrets {
class Secrets;
}

namespace pl::publish {

struct SetupStatus {
  bool ready = true;  // exactly when `missing` is empty
  std::vector<Requirement> missing;
  // The stored keys among `missing` that their service refused (a key check
  // or a publish it answered with a refusal): a new one is needed.
  std::vector<std::string> refused;
  friend bool operator==(const SetupStatus&, const SetupStatus&) = default;
};

// What a configured destination needs, checked without running anything.
// Never fails; an unknown kind checks the info's own list.
SetupStatus setup_status(const DestinationInfo& info, const model::DestinationConfig& config,
                         const secrets::Secrets& secrets);
// setup_status with the sign-in of the kind's program and, for docker, the
// daemon. Runs programs and waits for them on the calling thread: callers
// that must stay responsive call it from a worker.
SetupStatus setup_status_checked(const DestinationInfo& info, const model::DestinationConfig& config,
                                 const secrets::Secrets& secrets);

// The stored keys a destination publishes with: its secret requirements
// under its account, whether they are saved or not.
std::vector<std::string> key_accounts(const Destination& kind, const model::DestinationConfig& config);

// Marks the destination's stored keys refused by its service, after a
// publish it answered with a refusal; answers the sentence of the failure,
// or none when nothing it holds was refused.
std::optional<std::string> note_refused_keys(secrets::Secrets& secrets, const Destination& kind,
                                             const model::DestinationConfig& config, std::string_view output);

// The refusal of a publish for a destination that is not ready, worded for
// the front end that asked.
std::string not_ready_message(std::string_view product_id, size_t index, std::string_view label,
                              const std::vector<Requirement>& missing, approvals::Requester requester);

// "Account: GitHub (work)." for the first secret the destination needs; none
// when it needs no secret.
std::optional<std::string> account_note(const Destination& destination, const model::DestinationConfig& config);

// "portlark accounts set npm:token", and for the key of a named account
// "portlark accounts set npm:token --account work": the one spelling help
// and the README use, never "npm:token#work".
std::string accounts_set_command(std::string_view account);

// Whether a stored key's name (without its profile) is the one a kind's key
// names: itself, or for a key with a "<…>" part, any name with text in its
// place (docker:<registry> names docker:ghcr.io).
bool key_matches(std::string_view kind_key, std::string_view stored);
// Whether some kind reads a stored key of this name (without its profile): a
// secret it needs, or one its key checks, sign-ins, programs, key lives or
// `stored_keys` name.
bool reads_stored_key(std::string_view key);

// Where the person sets a stored secret: the own-command kind's setup for its
// "command:" secrets, Accounts for every other.
std::string_view secret_place(std::string_view account);

// The sentence, with a space before it, that says how missing secrets are
// stored: by the command line's `portlark accounts set`, and by the person in
// the app's Accounts where the window is on this machine.
std::string secrets_how(approvals::Requester by);

// Whether a missing tool requirement is a program to install: neither a
// sign-in ("…_login") nor the Docker daemon, nor a program only macOS has,
// which no install brings elsewhere.
bool installable_tool(std::string_view key);

// How the person supplies one missing need, in the asking front end's words:
// the command line names `portlark` commands and options, the app and agents
// the settings and the app's Accounts.
std::string how_to_provide(const Requirement& requirement, approvals::Requester by);

namespace registry {
// The kind's requirements for the config, then its further settings (optional
// and `more`) whose keys are not already listed; empty for an unknown kind.
std::vector<Requirement> requirements_for(const model::DestinationConfig& config);
// The same for a kind value at hand; the further settings are the config's kind's.
std::vector<Requirement> requirements_for(const Destination& kind, const model::DestinationConfig& config);
}  // namespace registry

}  // namespace pl::publish

template <>
struct pl::json::Record<pl::publish::SetupStatus> {
  using T = pl::publish::SetupStatus;
  static constexpr std::string_view name = "SetupStatus";
  static constexpr auto fields =
      std::make_tuple(Field<&T::ready>{"ready", Need::Required}, Field<&T::missing>{"missing", Need::Required},
                      Field<&T::refused>{"refused", Need::Default, Emit::OmitIfEmpty});
};
