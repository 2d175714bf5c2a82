#pragma once
// Signing identities: the certificates with private keys in this Mac's login
// Keychain, as `security find-identity` lists them, what each is for, whether
// it can still sign, and the one question every signing step asks first: can
// the identity the person chose sign here, and if not, why. The ad hoc
// identity "-" always passes.

#include <chrono>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <variant>
#include <vector>

#include "pl/base/error.hpp"
#include "pl/json/record.hpp"

namespace pl::package::sign {

// What a certificate is for, read from how its name begins.
enum class IdentityKind {
  developer_id_application,
  developer_id_installer,
  apple_distribution,
  mac_installer_distribution,
  apple_development,
  other,
};

// One identity found in the Keychain.
struct SigningIdentity {
  std::string name;  // as printed between the double quotes
  std::string sha1;  // the 40 hexadecimal digits exactly as printed
  IdentityKind kind = IdentityKind::other;
  std::optional<std::string> team;     // the name's last parentheses, when they hold a team id
  std::optional<std::string> problem;  // "expired", "revoked", "not trusted" or "not valid"

  friend bool operator==(const SigningIdentity&, const SigningIdentity&) = default;
};

// The answer of check_identity.
struct AdHoc {
  friend bool operator==(const AdHoc&, const AdHoc&) = default;
};
struct Usable {  // the first match that can sign
  SigningIdentity identity;
  friend bool operator==(const Usable&, const Usable&) = default;
};
struct Unusable {  // the first match; every match has a problem
  SigningIdentity identity;
  friend bool operator==(const Unusable&, const Unusable&) = default;
};
struct Missing {
  friend bool operator==(const Missing&, const Missing&) = default;
};
using IdentityCheck = std::variant<AdHoc, Usable, Unusable, Missing>;

// The ad hoc identity: a signature only this Mac trusts, no certificate.
inline constexpr std::string_view kAdHoc = "-";
// How long each `security` command of a listing may take.
inline constexpr std::chrono::seconds kListLimit{15};

// The kind by the name's beginning (exact, case-sensitive).
IdentityKind kind_of(std::string_view name);
// Exactly 40 hexadecimal digits in any case: an identity named by its SHA-1.
bool is_fingerprint(std::string_view text);
// An identity text Apple notarizes: it begins with "Developer ID Application"
// or is a SHA-1 (which may name one).
bool is_developer_id(std::string_view identity);
// The team id in the name's last parentheses: only digits and capital letters.
std::optional<std::string> team_of(std::string_view name);
// The problem a status after the name tells: none for an empty one.
std::optional<std::string> problem_of(std::string_view status);

// The identities of a `security find-identity` listing in their order; lines
// that are no identity (headings, counts, anything malformed) are skipped,
// and a hash seen again keeps its first line.
std::vector<SigningIdentity> parse_identities(std::string_view output);
// Appends, in order, the identities of `more` whose sha1 is not yet in `into`.
void merge_identities(std::vector<SigningIdentity>& into, std::span<const SigningIdentity> more);

// The identities that can sign now, with the installer identities of the
// unfiltered listing added; the first command's failure is the error, the
// second's is ignored. Each command runs in the system's temporary folder
// within `limit`.
Result<std::vector<SigningIdentity>> identities(std::chrono::milliseconds limit = kListLimit);
// Every identity, valid or not, the invalid ones with their problem.
Result<std::vector<SigningIdentity>> all_identities(std::chrono::milliseconds limit = kListLimit);

// The identity `wanted` names: "-", a SHA-1 hash in any case, or a part of a name.
IdentityCheck check_identity(std::span<const SigningIdentity> list, std::string_view wanted);
// The names of the identities that can sign, joined by "; ", or "none".
std::string usable_names(std::span<const SigningIdentity> list);
// Why `wanted` cannot sign here, and what to do; none when it can.
std::optional<std::string> identity_problem(std::span<const SigningIdentity> list, std::string_view wanted);
// Succeeds when `wanted` can sign on this Mac, else fails with the sentence of
// identity_problem. "-" passes without running anything; so does any identity
// when the Keychain cannot be listed.
Status ensure_identity(std::string_view wanted, std::chrono::milliseconds limit = kListLimit);

}  // namespace pl::package::sign

template <>
struct pl::json::Enum<pl::package::sign::IdentityKind> {
  static constexpr std::string_view names[] = {"developer_id_application", "developer_id_installer",
                                               "apple_distribution",       "mac_installer_distribution",
                                               "apple_development",        "other"};
};

// All five keys always written; team and problem as null when absent.
template <>
struct pl::json::Record<pl::package::sign::SigningIdentity> {
  using T = pl::package::sign::SigningIdentity;
  static constexpr std::string_view name = "SigningIdentity";
  static constexpr auto fields = std::make_tuple(
      Field<&T::name>{"name", Need::Required}, Field<&T::sha1>{"sha1", Need::Required},
      Field<&T::kind>{"kind", Need::Required}, Field<&T::team>{"team", Need::Optional, Emit::NullIfAbsent},
      Field<&T::problem>{"problem", Need::Optional, Emit::NullIfAbsent});
};
