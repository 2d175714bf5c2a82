#pragma once
// A product's macOS signing choices, the document "signing": which identity
// signs the app and the installer, the entitlements file, and how
// notarization signs in. Every front end reads, changes and explains them
// through here, so the rules and sentences are the same everywhere. This
// module never lists the Keychain itself: callers hand in the identities.

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "pl/base/error.hpp"
#include "pl/json/record.hpp"
#include "pl/model/host.hpp"
#include "pl/model/product.hpp"
#include "pl/package/notary/auth.hpp"
#include "pl/package/notary/profiles.hpp"
#include "pl/package/sign/identity.hpp"

namespace pl {
class Context;
}
namespace pl::store {
class Store;
}
namespace pl::secrets {
class Secrets;
}

namespace pl::flow::signing {

namespace fs = std::filesystem;
using package::NotaryAuth;
using package::sign::SigningIdentity;

// The per-product document's name.
inline constexpr std::string_view kDocName = "signing";

// The Apple Developer Program's page, without a scheme as the identity
// sentences show it, and the two pages the Developer ID guide links to.
inline constexpr std::string_view kProgramPage = "developer.apple.com/programs/";
inline constexpr std::string_view kEnrollUrl = "https://developer.apple.com/programs/enroll/";
inline constexpr std::string_view kCertificatesUrl = "https://developer.apple.com/account/resources/certificates/add";

struct SigningSettings {
  std::optional<std::string> identity;
  std::optional<std::string> installer_identity;
  std::optional<fs::path> entitlements;  // absolute
  std::optional<NotaryAuth> notary;
  friend bool operator==(const SigningSettings&, const SigningSettings&) = default;
};

// What a person asked to change; absent fields stay as they are.
struct SigningChange {
  std::optional<std::string> identity;
  std::optional<std::string> installer_identity;
  std::optional<fs::path> entitlements;
  std::optional<std::string> notary_profile;
  bool notary_accounts_key = false;  // wins over notary_profile
  bool clear = false;                // start from empty settings
  bool is_empty() const;
};

// A verdict in the readiness report's words: state is "ready", "attention",
// "blocked" or "skipped".
struct SigningCheck {
  std::string state;
  std::string detail;
  std::optional<std::string> action;
  friend bool operator==(const SigningCheck&, const SigningCheck&) = default;
};

struct GuideLink {
  std::string label;
  std::string url;
  friend bool operator==(const GuideLink&, const GuideLink&) = default;
};
struct GuideStep {
  std::string text;
  std::optional<GuideLink> link;
  friend bool operator==(const GuideStep&, const GuideStep&) = default;
};
struct DeveloperIdGuide {
  std::string title;
  std::vector<GuideStep> steps;
  std::string ad_hoc;
};

// How notarization will sign in for a product, as the window shows it.
struct NotaryView {
  std::optional<NotaryAuth> uses;
  bool accounts_key_ready = false;
  std::vector<std::string> accounts_missing;  // "Key ID", "Issuer ID", "private key (.p8)"
  std::optional<std::string> team_id;
  std::optional<std::string> team_id_from;  // only for a team ID found in the project
};

// This Mac's identities, or none when the Keychain could not be read.
using Identities = std::optional<std::span<const SigningIdentity>>;

// The stored settings; a missing or unreadable document gives empty ones.
SigningSettings signing_settings(const store::Store& store, std::string_view product_id);
// Writes the whole document (no lock: the later writer wins).
Status save_signing_settings(const store::Store& store, std::string_view product_id, const SigningSettings& settings);
// Replaces the product's settings whole, identities trimmed (blank: none),
// after every check passed; the settings as saved. The entitlements path is
// taken as given and must name a regular file.
Result<SigningSettings> replace_signing(const store::Store& store, std::string_view product_id,
                                        SigningSettings settings);
// The settings after the change, or the refusal; saves nothing.
Result<SigningSettings> change_signing(const SigningSettings& current, const SigningChange& change);

// Whether the product has a switched-on Mac, iOS or iPadOS target: the only
// ones Apple's code signing is for.
bool has_apple_target(const model::Product& product);
// Off a Mac, for a product without an Apple target: the sentence that says
// signing is Apple's, needs macOS, and this product needs none. None on a Mac
// or for an Apple app.
std::optional<std::string> nothing_to_sign(const model::Product& product, model::Host host);

// The four lines that show the settings: identity, installer, entitlements,
// notarization (its hint names the product by `product_id`).
std::vector<std::string> signing_lines(const SigningSettings& settings, Identities identities,
                                       bool accounts_key_ready, std::string_view product_id);
// What the Keychain says of an identity: empty, or a note beginning with a space.
std::string identity_note(Identities identities, std::string_view identity);
// "-", a SHA-1 in any ASCII case, or a part of some identity's name (untrimmed).
bool identity_known(std::span<const SigningIdentity> identities, std::string_view identity);
// The verdict on the chosen identity.
SigningCheck check_identity_saved(const std::optional<std::string>& identity, Identities identities);
// The verdict on an identity as this Mac's Keychain sees it: a blank one and
// "-" are judged without reading the Keychain, and an unreadable Keychain
// counts as no list.
SigningCheck check_chosen_identity(const std::optional<std::string>& identity);
// The Team ID the identity carries when the listing has it, usable or not;
// none for a blank identity or "-".
std::optional<std::string> identity_team(std::span<const SigningIdentity> identities, std::string_view identity);
SigningCheck check(std::string state, std::string detail, std::optional<std::string> action = std::nullopt);

// The sign-in notarization uses: the settings' own, else the Accounts key
// when it is complete, else none.
std::optional<NotaryAuth> effective_notary(const SigningSettings& settings, secrets::Secrets& secrets);
// Whether the Accounts key has all three parts.
bool accounts_key_ready(secrets::Secrets& secrets);
// The notarization verdict for the Accounts key: what it lacks, or ready.
SigningCheck check_accounts_key(secrets::Secrets& secrets);

// The sign-in in force, the Accounts key's state and the Team ID that goes
// with the product: the saved identity's, else the one the project's own
// release files name. Never fails.
NotaryView notary_view(Context& ctx, std::string_view product_id);

// How the app-specific password reaches notarytool: the trimmed text alone,
// or followed by one line feed.
enum class PasswordEnd { bare, line_feed };
// Makes the form's notarytool keychain profile, the password only on the
// program's standard input; the trimmed profile name. The form's first
// problem, the runner's error or Apple's answer explained otherwise.
Result<std::string> make_notary_profile(const package::notary::ProfileForm& form, PasswordEnd end);
// The product's profile made and then only its `notary` changed, under the
// documents lock; the confirmation sentence. Nothing is saved when notarytool
// refused.
Result<std::string> store_notary_profile(Context& ctx, std::string_view product_id,
                                         const package::notary::ProfileForm& form);
// Asks Apple for the profile's history; the sentence that it signs in.
Result<std::string> test_notary_profile(std::string_view profile);

// Puts the product's API key file into Accounts and switches notarization to
// the Accounts key; the confirmation sentence names the file left behind.
Result<std::string> move_notary_key_to_accounts(Context& ctx, std::string_view product_id);

DeveloperIdGuide developer_id_guide();
// The guide as terminal lines, every line after the title indented by two spaces.
std::vector<std::string> developer_id_lines(const DeveloperIdGuide& guide);
// True unless some Developer ID Application identity can sign.
bool developer_id_needed(std::span<const SigningIdentity> identities);
GuideStep guide_step(std::string text, std::optional<GuideLink> link = std::nullopt);

// A readiness action in the command line's words (naming portlark commands)
// or an agent's (naming MCP tools).
std::string cli_wording(std::string_view action, std::string_view product_id);
std::string mcp_wording(std::string_view action, std::string_view product_id);
// What to do when packaging's checks say other Macs will block the app.
std::optional<std::string> blocked_next_step(const std::optional<json::Value>& checks, std::string_view product_id);

}  // namespace pl::flow::signing

// Every key written, null when absent; absent keys read as null.
template <>
struct pl::json::Record<pl::flow::signing::SigningSettings> {
  using T = pl::flow::signing::SigningSettings;
  static constexpr std::string_view name = "SigningSettings";
  static constexpr auto fields = std::make_tuple(
      Field<&T::identity>{"identity", Need::Optional, Emit::NullIfAbsent},
      Field<&T::installer_identity>{"installer_identity", Need::Optional, Emit::NullIfAbsent},
      Field<&T::entitlements>{"entitlements", Need::Optional, Emit::NullIfAbsent},
      Field<&T::notary>{"notary", Need::Optional, Emit::NullIfAbsent});
};

template <>
struct pl::json::Record<pl::flow::signing::SigningChange> {
  using T = pl::flow::signing::SigningChange;
  static constexpr std::string_view name = "SigningChange";
  static constexpr auto fields = std::make_tuple(
      Field<&T::identity>{"identity", Need::Optional, Emit::OmitIfAbsent},
      Field<&T::installer_identity>{"installer_identity", Need::Optional, Emit::OmitIfAbsent},
      Field<&T::entitlements>{"entitlements", Need::Optional, Emit::OmitIfAbsent},
      Field<&T::notary_profile>{"notary_profile", Need::Optional, Emit::OmitIfAbsent},
      Field<&T::notary_accounts_key>{"notary_accounts_key", Need::Default},
      Field<&T::clear>{"clear", Need::Default});
};

template <>
struct pl::json::Record<pl::flow::signing::SigningCheck> {
  using T = pl::flow::signing::SigningCheck;
  static constexpr std::string_view name = "SigningCheck";
  static constexpr auto fields =
      std::make_tuple(Field<&T::state>{"state", Need::Required}, Field<&T::detail>{"detail", Need::Required},
                      Field<&T::action>{"action", Need::Optional, Emit::NullIfAbsent});
};

template <>
struct pl::json::Record<pl::flow::signing::NotaryView> {
  using T = pl::flow::signing::NotaryView;
  static constexpr std::string_view name = "NotaryView";
  static constexpr auto fields = std::make_tuple(
      Field<&T::uses>{"uses", Need::Optional, Emit::NullIfAbsent},
      Field<&T::accounts_key_ready>{"accounts_key_ready", Need::Default},
      Field<&T::accounts_missing>{"accounts_missing", Need::Default},
      Field<&T::team_id>{"team_id", Need::Optional, Emit::NullIfAbsent},
      Field<&T::team_id_from>{"team_id_from", Need::Optional, Emit::OmitIfAbsent});
};

template <>
struct pl::json::Record<pl::flow::signing::GuideLink> {
  using T = pl::flow::signing::GuideLink;
  static constexpr std::string_view name = "GuideLink";
  static constexpr auto fields =
      std::make_tuple(Field<&T::label>{"label", Need::Required}, Field<&T::url>{"url", Need::Required});
};

template <>
struct pl::json::Record<pl::flow::signing::GuideStep> {
  using T = pl::flow::signing::GuideStep;
  static constexpr std::string_view name = "GuideStep";
  static constexpr auto fields = std::make_tuple(Field<&T::text>{"text", Need::Required},
                                                 Field<&T::link>{"link", Need::Optional, Emit::NullIfAbsent});
};

template <>
struct pl::json::Record<pl::flow::signing::DeveloperIdGuide> {
  using T = pl::flow::signing::DeveloperIdGuide;
  static constexpr std::string_view name = "DeveloperIdGuide";
  static constexpr auto fields =
      std::make_tuple(Field<&T::title>{"title", Need::Required}, Field<&T::steps>{"steps", Need::Required},
                      Field<&T::ad_hoc>{"ad_hoc", Need::Required});
};
