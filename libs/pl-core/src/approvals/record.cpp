/*
 * Turns approval data already in memory into words, yes-or-no answers and plan pieces, without
 * reading files or keys itself. Approvals checks an id's form here before locking, reading or
 * removing a record. The rules on filing again and the refusal text depend on the doubt and reason
 * that Approvals sets while reading, so they suit records that came through it. Settings reach an
 * own step through a lookup function, which decides whether a blank value counts as set.
 */
#include <algorithm>
#include <limits>

#include "pl/approvals/record.hpp"

#include <fmt/format.h>
#include "pl/base/dates.hpp"
#include "pl/base/text.hpp"

namespace pl::approvals {

std::string_view state_word(ApprovalState s) { return json::Enum<ApprovalState>::names[static_cast<size_t>(s)]; }
// This word is part of the text both seals cover, so changing it makes seals on existing requests
// stop matching.
std::string_view requester_word(Requester r) { return json::Enum<Requester>::names[static_cast<size_t>(r)]; }

bool is_approval_id(std::string_view id) {
  // Thirteen characters are "ap-" plus ten lowercase hex digits; "ap-00000000AF" fails on its
  // capitals.
  if (id.size() != 13 || !id.starts_with("ap-")) return false;
  return std::all_of(id.begin() + 3, id.end(),
                     [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

std::optional<std::string> Approval::scenario_job() const {
  const json::Object* o = payload.as_object();
  if (!o) return std::nullopt;
  const json::Value* v = o->find("scenario_job");
  if (!v || !v->as_string()) return std::nullopt;
  return *v->as_string();
}

namespace {

bool publish_or_rollback(const Approval& a) { return a.action == "publish" || a.action == "rollback"; }

}  // namespace

bool files_again_refused(const Approval& a) {
  return publish_or_rollback(a) || a.action == "build" || (a.action == "notarize" && !a.scenario_job());
}

bool files_again(const Approval& a) {
  // Doubt comes first because a refused request reads as pending, which the state test below would
  // turn down.
  if (a.doubt == Doubt::refused) return files_again_refused(a);
  return publish_or_rollback(a) && (a.state == ApprovalState::failed || a.state == ApprovalState::rejected);
}

namespace {

// An optional "+" and one or more decimal digits, nothing else; none when it
// does not fit in 64 bits.
std::optional<uint64_t> read_count(std::string_view s) {
  if (s.starts_with('+')) s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  uint64_t n = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    const uint64_t d = static_cast<uint64_t>(c - '0');
    // Tests before multiplying, so n never wraps: with n at 1844674407370955161, a next digit of 5
    // just fits and 6 gives none.
    if (n > (std::numeric_limits<uint64_t>::max() - d) / 10) return std::nullopt;
    n = n * 10 + d;
  }
  return n;
}

constexpr uint64_t kDefaultMinutes = 30;

}  // namespace

OwnStep OwnStep::from_settings(std::string_view destination, const Lookup& lookup) {
  OwnStep s;
  s.destination = std::string(destination);
  auto text = [&](std::string_view key) { return lookup(key).value_or(std::string()); };
  s.rollback = text("rollback");
  s.env = text("env");
  s.account = text("account");
  const auto minutes = lookup("timeout_minutes");
  const auto n = minutes ? read_count(text::trim_unicode(*minutes)) : std::nullopt;
  // A missing, malformed, oversized or zero value falls back to 30; "+45" gives 45.
  s.minutes = n && *n > 0 ? *n : kDefaultMinutes;
  s.scope = text("scope");
  s.check_url = text("check_url");
  return s;
}

std::chrono::milliseconds OwnStep::limit() const { return dates::saturating_minutes(minutes); }

// The returned function keeps a reference to the map, so the map must outlive it.
OwnStep::Lookup exact_settings(const std::map<std::string, std::string>& settings) {
  return [&settings](std::string_view key) -> std::optional<std::string> {
    auto it = settings.find(std::string(key));
    if (it == settings.end()) return std::nullopt;
    return it->second;
  };
}

OwnStep::Lookup trimmed_settings(const std::map<std::string, std::string>& settings) {
  return [&settings](std::string_view key) -> std::optional<std::string> {
    auto it = settings.find(std::string(key));
    if (it == settings.end()) return std::nullopt;
    std::string_view t = text::trim_unicode(it->second);
    if (t.empty()) return std::nullopt;
    return std::string(t);
  };
}

PlanStep PlanStep::run(std::string description, model::CommandSpec command, std::span<const std::string> secret_names) {
  for (const std::string& name : secret_names) {
    auto it = command.env.find(name);
    // Masks only variables the command already has; a secret elsewhere in the command stays as it
    // is.
    if (it != command.env.end()) it->second = std::string(kSecretMask);
  }
  return PlanStep{std::move(description), std::move(command), std::nullopt, std::nullopt};
}

std::string not_approved(const Approval& a, std::string otherwise) {
  return a.reason ? *a.reason : std::move(otherwise);
}

std::string asked_by(const Approval& a) {
  // The connector's name for a client that gave none.
  const bool named = a.agent && !a.agent->name.empty() && a.agent->name != "An agent";
  // A recorded agent outranks the app or terminal as requester.
  if (a.requested_by == Requester::mcp || a.agent) {
    const std::string over = a.requested_by == Requester::mcp ? "an agent over MCP" : "an agent";
    return named ? fmt::format("{}, calling itself \"{}\"", over, a.agent->name) : over;
  }
  return a.requested_by == Requester::app ? "the app" : "the terminal";
}

}  // namespace pl::approvals
