#pragma once
// The own server's connection test: one batch-mode login as an upload would
// make, the diagnosis of a failed SSH run in one sentence, the server's host
// keys with their fingerprints, and trusting one of them. SSH never asks
// anything here; the person decides in the interface.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "pl/base/error.hpp"
#include "pl/json/record.hpp"
#include "pl/model/artifact.hpp"

namespace pl::publish::server {

enum class ConnectionState : uint8_t {
  ready,
  unknown_host,
  host_key_changed,
  no_key,
  passphrase_key,
  key_not_accepted,
  unreachable,
  other,
};

// One host key the server offers, as ssh-keygen -l names it.
struct HostFingerprint {
  std::string kind;  // "ED25519"; empty when the line names none
  std::string fingerprint;
  friend bool operator==(const HostFingerprint&, const HostFingerprint&) = default;
};

struct ConnectionReport {
  ConnectionState state = ConnectionState::other;
  std::string message;
  std::vector<HostFingerprint> fingerprints;  // only for unknown_host after a scan
  friend bool operator==(const ConnectionReport&, const ConnectionReport&) = default;
};

// A scanned host key: its fingerprint and its line as ssh-keyscan printed it.
struct HostKey {
  HostFingerprint fingerprint;
  std::string line;
};

// What one tool run said: both streams in arrival order, and its exit status
// (none when a signal, the limit or a stop ended it).
struct Asked {
  std::string output;
  std::optional<int32_t> code;
};

inline constexpr std::chrono::seconds kAskLimit{30};

// Runs the tool (its "tool_path." setting, else its name) in the home folder
// without a job log; none when it could not run at all.
std::optional<Asked> ask(const model::DestinationConfig& config, std::string_view tool,
                         const std::vector<std::string>& args, std::chrono::milliseconds limit = kAskLimit);
ConnectionReport report(ConnectionState state, std::string message);
// What a failed SSH run's text means, in one sentence; may run ssh-keygen and
// ssh-add to tell a locked key from a refused one.
ConnectionReport explain_ssh(const model::DestinationConfig& config, std::string_view text);
// Whether the ssh-agent holds the key of that file.
bool in_agent(const model::DestinationConfig& config, const std::string& key_file);
// Whether the key file has a passphrase (ssh-keygen cannot read it without
// one) that no agent holds: ssh without a terminal cannot log in with it.
bool locked_out(const model::DestinationConfig& config, const std::string& key_file);
// One login that runs "true" on the server; never fails.
ConnectionReport test_connection(const model::DestinationConfig& config);
// Whether the program's own accepted keys or the person's ~/.ssh/known_hosts
// already hold a key for the host (and port), as ssh-keygen -F finds it.
bool trusted(const model::DestinationConfig& config);
// The server's host keys, ED25519 first.
Result<std::vector<HostKey>> scan_host(const model::DestinationConfig& config);
// Adds the key with that fingerprint (as a fresh scan shows it) to the
// program's own accepted keys, then tests again.
Result<ConnectionReport> trust(const model::DestinationConfig& config, std::string_view fingerprint);

}  // namespace pl::publish::server

template <>
struct pl::json::Enum<pl::publish::server::ConnectionState> {
  static constexpr std::string_view names[] = {"ready",          "unknown_host",     "host_key_changed", "no_key",
                                               "passphrase_key", "key_not_accepted", "unreachable",      "other"};
};

template <>
struct pl::json::Record<pl::publish::server::HostFingerprint> {
  using T = pl::publish::server::HostFingerprint;
  static constexpr std::string_view name = "HostFingerprint";
  static constexpr auto fields = std::make_tuple(Field<&T::kind>{"kind", Need::Required},
                                                 Field<&T::fingerprint>{"fingerprint", Need::Required});
};

template <>
struct pl::json::Record<pl::publish::server::ConnectionReport> {
  using T = pl::publish::server::ConnectionReport;
  static constexpr std::string_view name = "ConnectionReport";
  static constexpr auto fields = std::make_tuple(Field<&T::state>{"state", Need::Required},
                                                 Field<&T::message>{"message", Need::Required},
                                                 Field<&T::fingerprints>{"fingerprints", Need::Required});
};
