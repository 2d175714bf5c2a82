#pragma once
// Approval requests as stored: the request, the plan shown to the person, its
// steps and the own-command settings a step carries. Every program sharing the
// store reads and writes exactly these forms.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "pl/json/record.hpp"
#include "pl/model/actor.hpp"
#include "pl/model/command.hpp"
#include "pl/runner/own_pins.hpp"

namespace pl::approvals {

// Which front end filed a request.
enum class Requester { app, cli, mcp };

enum class ApprovalState { pending, approved, rejected, executed, failed };

std::string_view state_word(ApprovalState s);
std::string_view requester_word(Requester r);

// What a plan shows in place of a secret value.
inline constexpr std::string_view kSecretMask = "••••";

// The settings of a destination of the person's own commands that a step
// needs to run them, as the person saw them when approving.
struct OwnStep {
  std::string destination;  // the destination's label
  std::string rollback;
  std::string env;
  std::string account;
  uint64_t minutes = 30;  // from `timeout_minutes`
  std::string scope;
  std::string check_url;
  std::vector<own_pins::PinnedFile> pins;

  // Reads the six settings through `lookup` (once each, in the stored order).
  // Minutes: an optional "+" and decimal digits after trimming, 30 when
  // missing, unreadable or 0. Pins are left empty for the caller to fill.
  using Lookup = std::function<std::optional<std::string>(std::string_view key)>;
  static OwnStep from_settings(std::string_view destination, const Lookup& lookup);

  // The time limit; a huge number of minutes saturates instead of overflowing.
  std::chrono::milliseconds limit() const;

  friend bool operator==(const OwnStep&, const OwnStep&) = default;
};

// The lookups the callers of from_settings pass: the setting exactly as
// stored, or trimmed with a blank setting counting as missing (rollback
// plans, and the check that rebuilds an approved rollback's step).
OwnStep::Lookup exact_settings(const std::map<std::string, std::string>& settings);
OwnStep::Lookup trimmed_settings(const std::map<std::string, std::string>& settings);

struct PlanStep {
  std::string description;
  std::optional<model::CommandSpec> command;
  // The web request as display text ("POST https://..."), secrets masked.
  std::optional<std::string> request;
  std::optional<OwnStep> own;

  // A step that runs the command; the values of the variables named in
  // `secret_names` show as the mask, so the plan never holds a secret.
  static PlanStep run(std::string description, model::CommandSpec command,
                      std::span<const std::string> secret_names = {});

  friend bool operator==(const PlanStep&, const PlanStep&) = default;
};

struct Plan {
  std::string title;
  std::string destination;  // a destination's label, or "This Mac"
  std::vector<PlanStep> steps;
  std::vector<std::string> files;
  bool irreversible = false;
  std::vector<std::string> notes;
  std::optional<std::string> release_notes;

  friend bool operator==(const Plan&, const Plan&) = default;
};

// What a request keeps of the seal made when it was filed: where the key
// lived, which key it was (a name that tells nothing of the key) and the seal
// over the request as filed (seal.hpp).
struct FiledSeal {
  std::string store;  // "keyring", "file" or "memory" (DecisionKey::store)
  std::string key;    // 16 hexadecimal digits naming the key (DecisionKey::Marked)
  std::string seal;   // 64 hexadecimal digits
  // The library folder whose key sealed it (DecisionKey::library): a request
  // read in a copied or moved library says where its key stayed. Empty in a
  // request filed before it was kept.
  std::string library;

  friend bool operator==(const FiledSeal&, const FiledSeal&) = default;
};

// Why a request read from its file does not stand as the file says.
enum class Doubt {
  // It says approved, but its yes does not hold: it reads as pending and
  // waits for a yes again.
  yes_lost,
  // Its seal cannot be checked now (the keyring does not answer): nothing
  // can approve or run it until it can.
  unchecked,
  // The request as filed does not hold (changed after it was filed, filed by
  // an earlier version, sealed with another store's key or a key that is
  // gone): nothing approves or runs it; it is filed again.
  refused,
};

struct Approval {
  std::string id;  // "ap-" and 10 lowercase hexadecimal digits
  std::string product_id;
  std::string action;  // "build", "publish", "notarize", "rollback", "delete_test_repo"
  json::Value payload;
  Plan plan;
  Requester requested_by = Requester::app;
  ApprovalState state = ApprovalState::pending;
  std::string created;  // RFC 3339
  std::optional<std::string> decided;
  std::optional<std::string> job_id;
  std::optional<model::AgentRef> agent;
  std::optional<std::string> error;
  std::optional<std::string> note;
  // The seal of the decision (seal.hpp), written while the request is approved
  // or rejected; taken off when the approved work starts or fails, so a record
  // set back to approved by hand never runs again.
  std::optional<std::string> mac;
  // The seal made when the request was filed; none in a request an earlier
  // version filed.
  std::optional<FiledSeal> filed;

  // Not stored: what reading the record found, given in every answer that
  // shows the request. A request that does not stand reads as pending (never
  // approved), `reason` the one sentence that says why.
  std::optional<Doubt> doubt;
  std::optional<std::string> reason;

  // Whether a yes can be given to it now: no doubt, or only its earlier yes lost.
  bool decidable() const { return !doubt || *doubt == Doubt::yes_lost; }
  // Pending and decidable: one of the requests `Approvals::waiting` lists.
  bool waits() const { return state == ApprovalState::pending && decidable(); }

  // The Ship run's job waiting for this request: the payload's `scenario_job`
  // when the payload is an object and that member is a string.
  std::optional<std::string> scenario_job() const;

  friend bool operator==(const Approval&, const Approval&) = default;
};

// Whether `portlark again` files a request of its kind once more when it no
// longer stands as filed (refused): a publish, rollback or build, and a
// notarize no Ship run waits for.
bool files_again_refused(const Approval& a);
// Whether `portlark again` files this request once more: one refused, as
// above, or a publish or rollback that failed or was said no to.
bool files_again(const Approval& a);

// What a runner asked to run a request that is not approved says: the
// sentence of its doubt when it has one (the file says approved but its seal
// does not hold, the request was changed after it was filed), else
// `otherwise`.
std::string not_approved(const Approval& a, std::string otherwise);

// Who filed the request, as the person reads it after "Asked by": "the app",
// "the terminal", and for a request filed over MCP always "an agent over
// MCP", with ", calling itself \"{name}\"" when it gave a name. A client names
// itself, so no name it gives ("the terminal") ever reads as the person's
// own program.
std::string asked_by(const Approval& a);

// "ap-" followed by exactly 10 lowercase hexadecimal digits. Ids come from
// outside (the command line, coding agents), so every operation checks this
// before an id becomes part of a path.
bool is_approval_id(std::string_view id);

}  // namespace pl::approvals

template <>
struct pl::json::Enum<pl::approvals::Requester> {
  static constexpr std::string_view names[] = {"app", "cli", "mcp"};
};

template <>
struct pl::json::Enum<pl::approvals::Doubt> {
  static constexpr std::string_view names[] = {"yes_lost", "unchecked", "refused"};
};

template <>
struct pl::json::Record<pl::approvals::FiledSeal> {
  using T = pl::approvals::FiledSeal;
  static constexpr std::string_view name = "FiledSeal";
  static constexpr auto fields =
      std::make_tuple(Field<&T::store>{"store", Need::Required}, Field<&T::key>{"key", Need::Required},
                      Field<&T::seal>{"seal", Need::Required},
                      Field<&T::library>{"library", Need::Default, Emit::OmitIfEmpty});
};

template <>
struct pl::json::Enum<pl::approvals::ApprovalState> {
  static constexpr std::string_view names[] = {"pending", "approved", "rejected", "executed", "failed"};
};

template <>
struct pl::json::Record<pl::approvals::OwnStep> {
  using T = pl::approvals::OwnStep;
  static constexpr std::string_view name = "OwnStep";
  static constexpr auto fields = std::make_tuple(
      Field<&T::destination>{"destination", Need::Required}, Field<&T::rollback>{"rollback", Need::Required},
      Field<&T::env>{"env", Need::Required}, Field<&T::account>{"account", Need::Required},
      Field<&T::minutes>{"minutes", Need::Required}, Field<&T::scope>{"scope", Need::Required},
      Field<&T::check_url>{"check_url", Need::Required},
      Field<&T::pins>{"pins", Need::Default, Emit::OmitIfEmpty});
};

template <>
struct pl::json::Record<pl::approvals::PlanStep> {
  using T = pl::approvals::PlanStep;
  static constexpr std::string_view name = "PlanStep";
  static constexpr auto fields = std::make_tuple(
      Field<&T::description>{"description", Need::Required},
      Field<&T::command>{"command", Need::Optional, Emit::NullIfAbsent},
      Field<&T::request>{"request", Need::Optional, Emit::NullIfAbsent},
      Field<&T::own>{"own", Need::Optional, Emit::OmitIfAbsent});
};

template <>
struct pl::json::Record<pl::approvals::Plan> {
  using T = pl::approvals::Plan;
  static constexpr std::string_view name = "Plan";
  static constexpr auto fields = std::make_tuple(
      Field<&T::title>{"title", Need::Required}, Field<&T::destination>{"destination", Need::Required},
      Field<&T::steps>{"steps", Need::Required}, Field<&T::files>{"files", Need::Default},
      Field<&T::irreversible>{"irreversible", Need::Required}, Field<&T::notes>{"notes", Need::Default},
      Field<&T::release_notes>{"release_notes", Need::Optional, Emit::OmitIfAbsent});
};

template <>
struct pl::json::Record<pl::approvals::Approval> {
  using T = pl::approvals::Approval;
  static constexpr std::string_view name = "Approval";
  static constexpr auto fields = std::make_tuple(
      Field<&T::id>{"id", Need::Required}, Field<&T::product_id>{"product_id", Need::Required},
      Field<&T::action>{"action", Need::Required}, Field<&T::payload>{"payload", Need::Required},
      Field<&T::plan>{"plan", Need::Required}, Field<&T::requested_by>{"requested_by", Need::Required},
      Field<&T::state>{"state", Need::Required}, Field<&T::created>{"created", Need::Required},
      Field<&T::decided>{"decided", Need::Optional, Emit::NullIfAbsent},
      Field<&T::job_id>{"job_id", Need::Optional, Emit::NullIfAbsent},
      Field<&T::agent>{"agent", Need::Optional, Emit::NullIfAbsent},
      Field<&T::error>{"error", Need::Optional, Emit::NullIfAbsent},
      Field<&T::note>{"note", Need::Optional, Emit::NullIfAbsent},
      Field<&T::mac>{"mac", Need::Optional, Emit::OmitIfAbsent},
      Field<&T::filed>{"filed", Need::Optional, Emit::OmitIfAbsent},
      // Never stored (the writer leaves them off and every reader works them
      // out again); in the answers that show a request.
      Field<&T::doubt>{"doubt", Need::Optional, Emit::OmitIfAbsent},
      Field<&T::reason>{"reason", Need::Optional, Emit::OmitIfAbsent});
};
