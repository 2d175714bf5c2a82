// Signing settings: the "signing" document, changes to it, what the Keychain
// says of the chosen identity, the notarization sign-in in force, moving an
// API key file into Accounts, the Developer ID guide and the next-step texts.
#include "pl/flow/signing.hpp"

#include <fmt/format.h>

#include <system_error>
#include <variant>

#include "pl/base/crypto.hpp"
#include "pl/base/text.hpp"
#include "pl/detect/existing.hpp"
#include "pl/json/codec.hpp"
#include "pl/library/context.hpp"
#include "pl/store/credfile.hpp"
#include "pl/store/secrets.hpp"
#include "pl/store/store.hpp"
#include "pl/model/host.hpp"
#include "pl/package/notary/run.hpp"

namespace pl::flow::signing {

namespace sign = package::sign;
namespace notary = package::notary;
using sign::IdentityKind;

namespace {

// The ending " in Settings, Signing" matters: cli_wording finds it and swaps it for a command.
// Reword both together.
constexpr std::string_view kChooseDeveloperId = "Choose a Developer ID identity in Settings, Signing";
// The readiness report's action for a key its service refused.
constexpr std::string_view kNewKey = "Save a new key in Accounts";

// Takes the place of a trailing " in Accounts" when an action is shown in a terminal.
constexpr std::string_view kAccountsWording =
    "(portlark accounts set asc:key_p8 --file <AuthKey.p8>, then asc:key_id and asc:issuer)";

// For messages only: bytes that are not UTF-8 are replaced, so the result may not name the file
// any more.
std::string shown(const fs::path& path) { return text::from_utf8_lossy(path.native()); }

std::string trimmed(std::string_view s) { return std::string(text::trim_unicode(s)); }

// An identity of an unrecognized kind is treated like a development certificate, so it is never
// presented as fit for sharing.
bool is_development(IdentityKind kind) {
  return kind == IdentityKind::apple_development || kind == IdentityKind::other;
}

// A value the account holds that is more than white space; a failed read
// counts as none.
std::optional<std::string> held(secrets::Secrets& secrets, std::string_view account) {
  auto value = secrets.get(account);
  if (!value || !*value || text::trim_unicode(**value).empty()) return std::nullopt;
  return std::move(**value);
}

// The caller must have tested that s ends with suffix; with a longer suffix the subtraction would
// wrap around.
std::string_view before_suffix(std::string_view s, std::string_view suffix) {
  return s.substr(0, s.size() - suffix.size());
}

}  // namespace

// Clearing counts as a change even when no new value comes with it.
bool SigningChange::is_empty() const {
  return !identity && !installer_identity && !entitlements && !notary_profile && !notary_accounts_key && !clear;
}

// A failed read and a document that was never saved both give default settings, so callers cannot
// tell the two apart here.
SigningSettings signing_settings(const store::Store& store, std::string_view product_id) {
  auto stored = store.doc<SigningSettings>(product_id, kDocName);
  if (!stored || !*stored) return {};
  return std::move(**stored);
}

// Writes the whole document, so a setting changed by someone else since it was read is
// overwritten. Code that changes a single setting uses update_doc instead.
Status save_signing_settings(const store::Store& store, std::string_view product_id, const SigningSettings& settings) {
  return store.put_doc(product_id, kDocName, settings);
}

// Saves a complete set of settings, as against change_signing, which applies single changes and
// saves nothing. A blank identity here means "none" and is unset, while change_signing refuses it.
// Nothing is written until each test has passed.
Result<SigningSettings> replace_signing(const store::Store& store, std::string_view product_id,
                                        SigningSettings settings) {
  // Fails for an unknown product, so no signing document is saved without its product.
  PL_TRY(store.product(product_id));
  for (std::optional<std::string>* identity : {&settings.identity, &settings.installer_identity}) {
    if (!*identity) continue;
    std::string kept = trimmed(**identity);
    if (kept.empty())
      identity->reset();
    else
      **identity = std::move(kept);
  }
  if (settings.entitlements) {
    // With an error code the test does not throw: a path that cannot be examined is reported as
    // not there.
    std::error_code ec;
    if (!fs::is_regular_file(*settings.entitlements, ec))
      return std::unexpected(msg(fmt::format("The entitlements file {} is not there.", shown(*settings.entitlements))));
  }
  PL_TRY(save_signing_settings(store, product_id, settings));
  return settings;
}

// Works on a copy and returns it, so a refused change leaves the current settings as they were.
// Fields absent from the change keep their value.
Result<SigningSettings> change_signing(const SigningSettings& current, const SigningChange& change) {
  // Clearing happens first, then the other fields are applied: clear together with an identity
  // gives settings that hold just that identity.
  SigningSettings out = change.clear ? SigningSettings{} : current;
  if (change.identity) {
    std::string id = trimmed(*change.identity);
    if (id.empty()) return std::unexpected(msg("The signing identity is empty"));
    out.identity = std::move(id);
  }
  if (change.installer_identity) {
    std::string id = trimmed(*change.installer_identity);
    if (id.empty()) return std::unexpected(msg("The installer identity is empty"));
    // Ad hoc is allowed for the app's identity above but not for an installer.
    if (id == sign::kAdHoc)
      return std::unexpected(msg("An installer cannot be signed ad hoc: choose a Developer ID Installer identity."));
    out.installer_identity = std::move(id);
  }
  if (change.entitlements) {
    std::error_code ec;
    if (!fs::is_regular_file(*change.entitlements, ec))
      return std::unexpected(not_found(fmt::format("entitlements {}", shown(*change.entitlements))));
    // A relative path is resolved against the current folder now, because a later run may start in
    // another folder and would look for the file in the wrong place.
    fs::path absolute = fs::absolute(*change.entitlements, ec);
    if (ec) return std::unexpected(io_error(ec.value()));
    out.entitlements = std::move(absolute);
  }
  if (change.notary_profile) {
    std::string name = trimmed(*change.notary_profile);
    if (name.empty()) return std::unexpected(msg("The notarytool profile name is empty"));
    out.notary = package::KeychainProfile{std::move(name)};
  }
  // Runs after the profile, so when a change names both, the Accounts key is what stays.
  if (change.notary_accounts_key) out.notary = package::FromAccounts{};
  return out;
}

// Gives text to put straight after an identity, hence the leading space in each note. It is empty
// when the Keychain could not be read, because nothing can then be said of the identity, and also
// when the identity is good for sharing.
std::string identity_note(Identities identities, std::string_view identity) {
  if (!identities) return {};
  auto found = sign::check_identity(*identities, identity);
  if (auto* usable = std::get_if<sign::Usable>(&found))
    return is_development(usable->identity.kind) ? " (a development certificate: not for sharing)" : "";
  if (auto* unusable = std::get_if<sign::Unusable>(&found))
    return fmt::format(" ({}: it cannot sign)", unusable->identity.problem.value_or("not valid"));
  if (std::holds_alternative<sign::Missing>(found))
    return fmt::format(" (not in {}'s {})", model::this_computer(), model::keychain());
  return {};  // ad hoc
}

// Counts just the targets that are switched on; nothing_to_sign words the switched-off case
// separately.
bool has_apple_target(const model::Product& product) {
  return std::ranges::any_of(product.targets, [](const model::Target& t) {
    return t.enabled && (t.platform == model::Platform::mac_o_s || t.platform == model::Platform::i_o_s ||
                         t.platform == model::Platform::i_pad_o_s);
  });
}

// No value means that signing applies. That is always so on a Mac host, even for a product without
// Apple targets; elsewhere it takes a Mac, iPhone or iPad target that is switched on.
std::optional<std::string> nothing_to_sign(const model::Product& product, model::Host host) {
  if (host == model::Host::mac || has_apple_target(product)) return std::nullopt;
  // A target that is there but switched off is said as such, not as none.
  const auto off = std::ranges::find_if(product.targets, [](const model::Target& t) {
    return t.platform == model::Platform::mac_o_s || t.platform == model::Platform::i_o_s ||
           t.platform == model::Platform::i_pad_o_s;
  });
  // has_apple_target was false above, so an Apple target found here must be switched off. The
  // message falls back to its id when it has no name.
  if (off != product.targets.end())
    return fmt::format(
        "Nothing to sign: signing here is Apple's code signing of Mac and iOS apps, which needs macOS, and {}'s {} "
        "target {} is switched off. Nothing is needed for it on {} while it is off.",
        product.name, model::display_name(off->platform), off->name.empty() ? off->id : off->name,
        model::this_computer());
  return fmt::format(
      "Nothing to sign: signing here is Apple's code signing of Mac and iOS apps, which needs macOS, and {} has no "
      "Mac or iOS target. Nothing is needed for it on {}.",
      product.name, model::this_computer());
}

// Gives four lines in a fixed order: identity, installer identity, entitlements, notarization. The
// caller reads the Keychain and Accounts beforehand and passes the results in, so this only turns
// them into text.
std::vector<std::string> signing_lines(const SigningSettings& settings, Identities identities,
                                       bool accounts_key_ready, std::string_view product_id) {
  std::vector<std::string> lines;
  if (!settings.identity)
    lines.push_back(fmt::format("Identity: not set (ad hoc is enough on {}; other people need a Developer ID)",
                                model::this_computer()));
  else if (*settings.identity == sign::kAdHoc)
    lines.push_back(fmt::format("Identity: - (ad hoc: {} only)", model::this_computer()));
  else
    lines.push_back(fmt::format("Identity: {}{}", *settings.identity, identity_note(identities, *settings.identity)));

  if (!settings.installer_identity)
    lines.emplace_back("Installer identity: not set");
  else
    lines.push_back(fmt::format("Installer identity: {}{}", *settings.installer_identity,
                                identity_note(identities, *settings.installer_identity)));

  lines.push_back(settings.entitlements ? fmt::format("Entitlements: {}", shown(*settings.entitlements))
                                        : std::string("Entitlements: not set"));

  constexpr std::string_view kFromAccounts = "Notarization: the App Store Connect key from Accounts";
  // With no saved choice, a complete key in Accounts is shown as in use, which matches what
  // effective_notary picks.
  if (!settings.notary) {
    lines.emplace_back(accounts_key_ready ? kFromAccounts : "Notarization: not set");
  } else if (auto* profile = std::get_if<package::KeychainProfile>(&*settings.notary)) {
    lines.push_back(fmt::format("Notarization: notarytool keychain profile {}", profile->name));
  } else if (auto* key = std::get_if<package::ApiKey>(&*settings.notary)) {
    lines.push_back(fmt::format(
        "Notarization: App Store Connect API key {} from a file (portlark signing {} --move-notary-key puts "
        "it in Accounts)",
        key->key_id, product_id));
  } else {
    lines.emplace_back(kFromAccounts);
  }
  return lines;
}

// The SHA-1 must match in full, in either letter case; for the name, any part of it is enough,
// with case counting.
bool identity_known(std::span<const SigningIdentity> identities, std::string_view identity) {
  if (identity == sign::kAdHoc) return true;
  for (const auto& id : identities)
    if (text::eq_ignore_ascii_case(id.sha1, identity) || id.name.find(identity) != std::string::npos) return true;
  return false;
}

// Reads the identities and leaves the verdict to check_identity_saved, which touches no Keychain
// and can be called with a list already at hand.
SigningCheck check_chosen_identity(const std::optional<std::string>& identity) {
  std::optional<std::string> wanted;
  if (identity && !text::trim_unicode(*identity).empty()) wanted = trimmed(*identity);
  // Neither no identity nor ad hoc signing needs the Keychain.
  std::optional<std::vector<SigningIdentity>> listed;
  if (wanted && *wanted != sign::kAdHoc) {
    // A failed listing leaves listed unset, and the verdict then says that the Keychain could not
    // be read, not that the identity is missing.
    if (auto all = sign::all_identities()) listed = std::move(*all);
  }
  Identities identities;
  // The span points into listed, which must therefore live until the check below has returned.
  if (listed) identities = std::span<const SigningIdentity>(*listed);
  return check_identity_saved(wanted, identities);
}

std::optional<std::string> identity_team(std::span<const SigningIdentity> identities, std::string_view identity) {
  const std::string_view wanted = text::trim_unicode(identity);
  // A blank name part would match every identity.
  if (wanted.empty()) return std::nullopt;
  // An identity that cannot sign, an expired one for instance, still tells its team. Ad hoc and
  // missing identities give none.
  const auto found = sign::check_identity(identities, wanted);
  if (const auto* u = std::get_if<sign::Usable>(&found)) return u->identity.team;
  if (const auto* u = std::get_if<sign::Unusable>(&found)) return u->identity.team;
  return std::nullopt;
}

// The states used in this file are "ready", "attention" and "blocked". The action is a short text
// that cli_wording and mcp_wording later turn into a command or tool name, so its exact words
// count.
SigningCheck check(std::string state, std::string detail, std::optional<std::string> action) {
  return SigningCheck{std::move(state), std::move(detail), std::move(action)};
}

// The order matters: blank and ad hoc are settled first because they need no Keychain, then an
// unreadable Keychain, then an identity that is missing or cannot sign. Only a usable identity
// reaches the switch on its kind. "blocked" is kept for a chosen identity that was looked up and
// cannot be used.
SigningCheck check_identity_saved(const std::optional<std::string>& identity, Identities identities) {
  const std::string wanted = identity ? trimmed(*identity) : std::string();
  // A blank identity is no choice: as a name part it would match every identity.
  if (wanted.empty())
    return check("attention",
                 fmt::format("No signing identity chosen. Ad hoc signing is enough to try it on {}. To ship it "
                             "to other people you need a Developer ID (Apple Developer Program, {}).",
                             model::this_computer(), kProgramPage),
                 std::string(kChooseDeveloperId));
  if (wanted == sign::kAdHoc)
    return check("attention",
                 fmt::format("Signs ad hoc (-): good on {} only, other Macs will block the app. A Developer ID "
                             "identity signs it for other people (Apple Developer Program, {}).",
                             model::this_computer(), kProgramPage),
                 std::string(kChooseDeveloperId));
  if (!identities)
    return check("attention", fmt::format("Signs with {}, but the {} could not be read to check it.", *identity,
                                          model::keychain()));
  auto found = sign::check_identity(*identities, wanted);
  auto* usable = std::get_if<sign::Usable>(&found);
  // Covers both an identity that is not in the Keychain and one that is there but cannot sign;
  // identity_problem words the difference.
  if (!usable)
    return check("blocked", sign::identity_problem(*identities, wanted).value_or(""),
                 "Choose another identity in Settings, Signing");
  const std::string& name = usable->identity.name;
  // The two kinds that break out share the message after the switch; they are the same pair as in
  // is_development.
  switch (usable->identity.kind) {
    case IdentityKind::developer_id_application:
      return check("ready", fmt::format("Signs with {}.", name));
    case IdentityKind::apple_distribution:
      return check("ready",
                   fmt::format("Signs with {}. It is for the Mac App Store; outside it other Macs block the app.", name));
    case IdentityKind::developer_id_installer:
    case IdentityKind::mac_installer_distribution:
      return check("attention", fmt::format("{} signs installers, not apps.", name), std::string(kChooseDeveloperId));
    case IdentityKind::apple_development:
    case IdentityKind::other:
      break;
  }
  return check("attention",
               fmt::format("{} is a development certificate: it signs apps to run on your own Macs, not to share.", name),
               std::string(kChooseDeveloperId));
}

// Ready means that no part of the key is missing; whether Apple accepts it is not asked here.
bool accounts_key_ready(secrets::Secrets& secrets) { return notary::accounts_key_missing(secrets).empty(); }

// A saved choice wins even when it cannot work at the moment, for instance the Accounts key with a
// part missing. The key in Accounts is the fallback only when nothing was chosen.
std::optional<NotaryAuth> effective_notary(const SigningSettings& settings, secrets::Secrets& secrets) {
  if (settings.notary) return settings.notary;
  if (accounts_key_ready(secrets)) return NotaryAuth(package::FromAccounts{});
  return std::nullopt;
}

// Names just the parts that are missing, joined with "and" when there are several.
SigningCheck check_accounts_key(secrets::Secrets& secrets) {
  auto missing = notary::accounts_key_missing(secrets);
  if (missing.empty()) return check("ready", "Notarizes with the App Store Connect key from Accounts.");
  return check("attention",
               fmt::format("The App Store Connect key in Accounts lacks its {}. It must be a Team key (an Individual "
                           "key has no Issuer ID).",
                           fmt::join(missing, " and ")),
               "Add it in Accounts");
}

// Looks for the team first in the chosen identity and then in the project's own setup.
// team_id_from is filled only in the second case, so an empty origin beside a team means that it
// came from the identity.
NotaryView notary_view(Context& ctx, std::string_view product_id) {
  const SigningSettings settings = signing_settings(ctx.store, product_id);
  NotaryView view;
  // Ad hoc or no identity has no team, so the Keychain is not read for it.
  if (settings.identity && !text::trim_unicode(*settings.identity).empty() &&
      text::trim_unicode(*settings.identity) != sign::kAdHoc) {
    if (auto all = sign::all_identities()) view.team_id = identity_team(*all, *settings.identity);
  }
  // Also reached when the chosen identity is not in the Keychain or names no team. An unknown
  // product just leaves the team empty; it is not an error here.
  if (!view.team_id) {
    if (auto product = ctx.store.product(product_id)) {
      if (auto found = detect::existing::existing_setup(product->root).team_id) {
        view.team_id = std::move(found->value);
        view.team_id_from = std::move(found->origin);
      }
    }
  }
  view.uses = effective_notary(settings, ctx.secrets);
  view.accounts_missing = notary::accounts_key_missing(ctx.secrets);
  // Derived from the same list that is shown, so the flag and the missing parts cannot contradict
  // each other.
  view.accounts_key_ready = view.accounts_missing.empty();
  return view;
}

// Hands the password to the store command as its input and returns the trimmed profile name. It
// saves nothing in the product's settings; store_notary_profile does that.
Result<std::string> make_notary_profile(const notary::ProfileForm& form, PasswordEnd end) {
  if (auto problem = form.problem()) return std::unexpected(msg(std::move(*problem)));
  std::string input = trimmed(form.password);
  // The caller chooses whether a line feed ends the password, as the Enter key would when it is
  // typed.
  if (end == PasswordEnd::line_feed) input += '\n';
  auto ran = notary::run_collect(notary::store_command(form), input);
  // Stands before the two error returns, so this buffer is wiped whether the command worked or
  // not. Using the capacity also covers bytes past the current length.
  crypto::memzero(input.data(), input.capacity());
  // A command that could not run keeps its own error; one that ran and failed has its output
  // turned into an explanation.
  if (!ran) return std::unexpected(std::move(ran.error()));
  if (!ran->ok) return std::unexpected(msg(notary::explain_failure(ran->text)));
  return trimmed(form.profile);
}

// The product is looked up before the profile is made, so an unknown product leaves no new profile
// in the Keychain. The settings name the profile only once the command has succeeded.
Result<std::string> store_notary_profile(Context& ctx, std::string_view product_id, const notary::ProfileForm& form) {
  PL_TRY(ctx.store.product(product_id));
  const std::string name = PL_TRY(make_notary_profile(form, PasswordEnd::line_feed));
  // Under the lock, so a change of the other three settings made meanwhile stays.
  PL_TRY(ctx.store.update_doc<SigningSettings>(
      product_id, kDocName, [&](SigningSettings& s) { s.notary = package::KeychainProfile{name}; }));
  return fmt::format("Saved the notarytool profile \"{}\" in the {}. Apple accepted the credentials.", name,
                     model::keychain());
}

Result<std::string> test_notary_profile(std::string_view profile) {
  PL_TRY(notary::test_profile(profile));
  return fmt::format("The profile \"{}\" signs in: Apple answered.", text::trim_unicode(profile));
}

// Copies the key into Accounts and then points the settings at it; the file itself is left for the
// person to delete. Only a product whose notarization uses an API key file qualifies: no choice, a
// profile or the Accounts key is refused.
Result<std::string> move_notary_key_to_accounts(Context& ctx, std::string_view product_id) {
  const SigningSettings settings = signing_settings(ctx.store, product_id);
  const auto* key = settings.notary ? std::get_if<package::ApiKey>(&*settings.notary) : nullptr;
  if (!key) return std::unexpected(msg("This product has no API key file to move."));
  // An unreadable key file ends the move here, before Accounts or the settings have been touched.
  credfile::Loaded file = PL_TRY(credfile::read_file(notary::kKeyP8Account, key->key_path));

  const std::string key_id = trimmed(key->key_id);
  auto& secrets = ctx.secrets;
  if (held(secrets, notary::kKeyP8Account)) {
    // The stored private key stays only when it is this same key.
    auto stored_id = held(secrets, notary::kKeyIdAccount);
    // Sameness is judged by the key ID, not by the key's text. A stored private key without an ID
    // cannot be matched, so it counts as a different one and is not replaced.
    if (!stored_id || trimmed(*stored_id) != key_id)
      return std::unexpected(
          msg("Accounts already holds a different App Store Connect key. Remove one of the two keys, or choose "
              "\"Use the Accounts key\" to notarize with the one in Accounts."));
  } else {
    PL_TRY(secrets.set(notary::kKeyP8Account, trimmed(file.text)));
  }
  if (!held(secrets, notary::kKeyIdAccount)) PL_TRY(secrets.set(notary::kKeyIdAccount, key_id));
  if (!held(secrets, notary::kIssuerAccount)) PL_TRY(secrets.set(notary::kIssuerAccount, trimmed(key->issuer)));

  // Comes last: if storing any part fails, the settings still name the file and notarization goes
  // on using it.
  PL_TRY(ctx.store.update_doc<SigningSettings>(product_id, kDocName,
                                               [](SigningSettings& s) { s.notary = package::FromAccounts{}; }));
  return fmt::format(
      "The key {} is now in Accounts and notarization uses it. The file {} is no longer read; delete it if you keep "
      "no other copy.",
      key_id, shown(key->key_path));
}

GuideStep guide_step(std::string text, std::optional<GuideLink> link) {
  return GuideStep{std::move(text), std::move(link)};
}

// Returns the guide as data with no layout, so each front end can show it in its own way;
// developer_id_lines is the form for a terminal.
DeveloperIdGuide developer_id_guide() {
  return DeveloperIdGuide{
      .title = "Get a Developer ID",
      .steps =
          {
              guide_step("Join the Apple Developer Program (paid, yearly).",
                         GuideLink{"Enroll", std::string(kEnrollUrl)}),
              guide_step("Only the Account Holder can make Developer ID certificates."),
              guide_step("In Xcode: Settings, Accounts, Manage Certificates, +, Developer ID Application."),
              guide_step("Or on the website, with a certificate signing request.",
                         GuideLink{"Certificates page", std::string(kCertificatesUrl)}),
              guide_step("For a .pkg installer, make a Developer ID Installer too."),
              guide_step("Then press Check again."),
          },
      .ad_hoc =
          fmt::format("Runs on {} only. Other Macs refuse it, and it cannot be notarized.", model::this_computer()),
  };
}

std::vector<std::string> developer_id_lines(const DeveloperIdGuide& guide) {
  std::vector<std::string> lines{guide.title + ":"};
  for (size_t i = 0; i < guide.steps.size(); ++i) {
    const auto& step = guide.steps[i];
    // Numbers start at 1 and a link is written out as its address, since its title would mean
    // nothing in plain text: the first step becomes "  1. Join the Apple Developer Program", its
    // note and the address in brackets.
    lines.push_back(
        fmt::format("  {}. {}{}", i + 1, step.text, step.link ? fmt::format(" ({})", step.link->url) : ""));
  }
  lines.emplace_back("  Then run this command again to see the certificate.");
  lines.push_back("  " + guide.ad_hoc);
  return lines;
}

// Only an application certificate without a problem settles it. An expired one, a Developer ID
// Installer or an empty list all leave the need open.
bool developer_id_needed(std::span<const SigningIdentity> identities) {
  for (const auto& id : identities)
    if (id.kind == IdentityKind::developer_id_application && !id.problem) return false;
  return true;
}

// Turns an action text into words that name a command. Texts are matched literally, so rewording
// an action where it is made, without changing it here, silently drops its command: an unmatched
// text is returned unchanged. Exact matches come first and the general endings last.
std::string cli_wording(std::string_view action, std::string_view product_id) {
  if (action == "Set a version") return fmt::format("Set a version (portlark release {} --set 0.1.0)", product_id);
  if (action == "Use project setup") return fmt::format("Use project setup (portlark setup {} --load)", product_id);
  if (action == "Raise the version")
    return fmt::format("Raise the version (portlark release {} --bump patch, or another --bump)", product_id);
  if (action == "Locate the folder")
    return fmt::format("Point Portlark at the new place (portlark relink {} <folder>)", product_id);
  if (action == "Add a build command")
    return fmt::format(
        "Add a build command (portlark target add {} --run \"<command>\" --output <folder or file>)", product_id);
  if (action == "Save setup to project") return fmt::format("Save setup to project (portlark setup {} --save)", product_id);
  if (action == "Look at the warnings")
    return fmt::format("Look at the warnings above, each with what to fix; portlark package {} lists every store check",
                       product_id);
  // Only the beginning is compared, so the action may go on with more words.
  if (action.starts_with("Import the updater key in Releases"))
    return fmt::format(
        "Make the updater key with portlark update-key {} (it prints the public key for tauri.conf.json), or build "
        "with TAURI_SIGNING_PRIVATE_KEY",
        product_id);
  // A key its service refused: the destinations list names which one.
  if (action == kNewKey)
    return fmt::format("Save a new key (portlark accounts set <key> --account <name>; portlark destinations {} names the key)",
                       product_id);
  // "Add it in Accounts" becomes "Add it" followed by the accounts commands. kNewKey has this
  // ending too, so its exact test must stay above this one.
  constexpr std::string_view kInAccounts = " in Accounts";
  if (action.ends_with(kInAccounts)) return fmt::format("{} {}", before_suffix(action, kInAccounts), kAccountsWording);
  constexpr std::string_view kInSigning = " in Settings, Signing";
  if (action.ends_with(kInSigning)) {
    // "Choose another identity in Settings, Signing" leaves "Choose another identity", to which
    // the signing command is added.
    std::string_view before = before_suffix(action, kInSigning);
    // Both kinds of action share the ending, so this word is what tells a notarization action from
    // one about the identity.
    if (before.find("notarytool") != std::string_view::npos)
      return fmt::format("Add a notarytool profile (portlark signing {} --notary-profile ...), or an App Store Connect "
                         "Team key {}",
                         product_id, kAccountsWording);
    return fmt::format("{} (portlark signing {} --identity ...; portlark signing {} says how to get a Developer ID)",
                       before, product_id, product_id);
  }
  return std::string(action);
}

// Words an action for an agent: it names a tool where there is one and says so where the person
// must act. Actions without a special case fall through to cli_wording, so a new action needs a
// line here only if the command is the wrong advice for an agent.
std::string mcp_wording(std::string_view action, std::string_view product_id) {
  if (action == "Set a version") return "Set a version (the set_version tool: version, like 0.1.0)";
  // Loading a project's setup is left to the person, and the app is mentioned only where app_here
  // says that there is one.
  if (action == "Use project setup")
    return model::app_here()
               ? fmt::format("The person chooses: Use project setup in the Portlark app, or portlark setup {} --load",
                             product_id)
               : fmt::format("The person chooses: portlark setup {} --load", product_id);
  if (action == "Add a build command") return "Add a build command (the add_build_target tool: run, outputs)";
  if (action == "Save setup to project") return "Save setup to project (the save_project_setup tool)";
  if (action == "Look at the warnings") return "Look at the warnings in the detail; the package tool lists every store check";
  // Saving a key stays with the person, in the app or in their own terminal, so the secret does
  // not pass through the agent.
  if (action == kNewKey)
    return model::app_here()
               ? "The person saves a new key in the Portlark app (Accounts) or with portlark accounts set in their own "
                 "terminal"
               : "The person saves a new key with portlark accounts set in their own terminal";
  return cli_wording(action, product_id);
}

// Looks for a gatekeeper check that failed, and gives no step for other checks or levels. Missing
// checks, or a value that is not a list, also give none.
std::optional<std::string> blocked_next_step(const std::optional<json::Value>& checks, std::string_view product_id) {
  const auto* list = checks ? checks->as_array() : nullptr;
  if (!list) return std::nullopt;
  for (const auto& item : *list) {
    const auto* id = item.find("id");
    const auto* level = item.find("level");
    // Both members must be strings before they are compared; an entry of another shape is passed
    // over and does not end the search.
    if (id && level && id->as_string() && level->as_string() && *id->as_string() == "gatekeeper" &&
        *level->as_string() == "fail")
      return fmt::format("Other Macs will block it: sign with a Developer ID and notarize (portlark signing {} "
                         "--identity ...).",
                         product_id);
  }
  return std::nullopt;
}

}  // namespace pl::flow::signing
