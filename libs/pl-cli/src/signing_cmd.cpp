#include "pl/cli/signing_cmd.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "pl/base/text.hpp"
#include "pl/cli/accounts_cmd.hpp"
#include "pl/cli/dispatch.hpp"
#include "pl/cli/frame.hpp"
#include "pl/flow/products.hpp"
#include "pl/json/json.hpp"
#include "pl/library/context.hpp"
#include "pl/package/notary/profiles.hpp"
#include "pl/package/notary/run.hpp"
#include "pl/model/host.hpp"

#include "handlers.hpp"

namespace pl::cli::signing_cmd {

namespace {

namespace signing = flow::signing;
namespace notary = package::notary;
using package::sign::SigningIdentity;

bool usable(const SigningIdentity& identity) { return !identity.problem; }

struct NotaryTest {
  bool ok = false;
  std::string message;
};

// Makes the notarytool profile of --notary-store and gives its trimmed name.
Result<std::string> store_profile(const signing::SigningSettings& settings, std::span<const SigningIdentity> listed,
                                  const SigningAsk& ask) {
  if (!ask.apple_id) return std::unexpected(msg("--notary-store needs --apple-id <the email you sign in to Apple with>."));
  std::optional<std::string> team = ask.team_id ? ask.team_id : team_of_saved(settings, listed);
  if (!team)
    return std::unexpected(msg(fmt::format(
        "--notary-store needs --team-id (10 letters and digits; {}, Membership details).", notary::kDeveloperAccountPage)));
  std::string password = PL_TRY(accounts_cmd::read_from_stdin("the app-specific password"));
  const notary::ProfileForm form{*ask.notary_store, *ask.apple_id, *team, std::move(password)};
  return signing::make_notary_profile(form, signing::PasswordEnd::bare);
}

NotaryTest notary_test(const signing::SigningSettings& settings) {
  const auto* profile = settings.notary ? std::get_if<package::KeychainProfile>(&*settings.notary) : nullptr;
  if (profile == nullptr)
    return {false,
            "No notarytool profile is saved for this product (--notary-profile <name>, or --notary-store <name> to "
            "make one)."};
  if (auto refused = notary::profile_name_error(profile->name)) return {false, std::move(*refused)};
  auto ran = notary::run_collect(notary::history_command(profile->name), std::nullopt);
  if (!ran) return {false, ran.error().display()};
  if (!ran->ok) return {false, notary::explain_failure(ran->text)};
  return {true, fmt::format("The notarytool profile \"{}\" signs in: Apple answered its submission history.",
                            profile->name)};
}

}  // namespace

std::string_view kind_label(package::sign::IdentityKind kind) {
  using K = package::sign::IdentityKind;
  switch (kind) {
    case K::developer_id_application:
      return "Developer ID Application";
    case K::developer_id_installer:
      return "Developer ID Installer";
    case K::apple_distribution:
      return "Apple Distribution";
    case K::mac_installer_distribution:
      return "Mac Installer Distribution";
    case K::apple_development:
      return "Apple Development";
    case K::other:
      break;
  }
  return "Other";
}

std::optional<std::string> team_of_saved(const signing::SigningSettings& settings,
                                         std::span<const SigningIdentity> identities) {
  if (!settings.identity) return std::nullopt;
  return signing::identity_team(identities, *settings.identity);
}

std::string unknown_identity_note(std::string_view label, std::string_view value,
                                  std::span<const SigningIdentity> identities) {
  std::string note = fmt::format(
      "No identity on {here} matches {} \"{}\". It is saved anyway; signing fails until the certificate is in the "
      "{store}.",
      label, value, fmt::arg("here", model::this_computer()), fmt::arg("store", model::keychain()));
  if (std::ranges::none_of(identities, usable)) note += " No signing certificate that can sign was found.";
  return note;
}

Status run(Context& ctx, std::string_view query, const SigningAsk& ask, bool json) {
  const model::Product product = PL_TRY(flow::products::find_product(ctx.store, query));
  signing::SigningSettings settings = signing::signing_settings(ctx.store, product.id);
  std::vector<SigningIdentity> listed;
  std::optional<std::string> list_error;
  bool no_lister = false;  // security is not here (off a Mac): nothing to read, nothing broken
  if (auto all = package::sign::all_identities()) {
    listed = std::move(*all);
  } else {
    list_error = all.error().display();
    no_lister = all.error().get_if<error::NotInstalled>() != nullptr;
  }

  signing::SigningChange change;
  change.identity = ask.identity;
  change.installer_identity = ask.installer_identity;
  change.entitlements = ask.entitlements;
  change.notary_profile = ask.notary_profile;
  change.notary_accounts_key = ask.notary_accounts_key;
  change.clear = ask.clear;

  std::vector<std::string> messages;
  if (ask.notary_store) {
    const std::string name = PL_TRY(store_profile(settings, listed, ask));
    messages.push_back(
        fmt::format("Saved the notarytool profile \"{}\" in the {} (Apple accepted the credentials).", name,
                    model::keychain()));
    change.notary_profile = name;
  }
  bool saved = false;
  if (!change.is_empty()) {
    signing::SigningSettings next = PL_TRY(signing::change_signing(settings, change));
    PL_TRY(signing::save_signing_settings(ctx.store, product.id, next));
    settings = std::move(next);
    saved = true;
  }
  bool moved = false;
  if (ask.move_notary_key) {
    messages.push_back(PL_TRY(signing::move_notary_key_to_accounts(ctx, product.id)));
    settings = signing::signing_settings(ctx.store, product.id);
    moved = true;
  }
  std::optional<NotaryTest> tested;
  if (ask.notary_test) tested = notary_test(settings);

  const bool key_ready = signing::accounts_key_ready(ctx.secrets);
  std::optional<signing::DeveloperIdGuide> guide;
  if (signing::developer_id_needed(listed)) guide = signing::developer_id_guide();

  if (json) {
    json::Object answer;
    answer["product"] = product.id;
    answer["signing"] = json::to_value(settings);
    answer["identities"] = json::to_value(listed);
    answer["changed"] = saved || moved;
    const auto uses = signing::effective_notary(settings, ctx.secrets);
    answer["notary_uses"] = uses ? json::to_value(*uses) : json::Value();
    answer["get_a_developer_id"] = guide ? json::to_value(*guide) : json::Value();
    if (tested) {
      json::Object t;
      t["message"] = tested->message;
      t["ok"] = tested->ok;
      answer["notary_test"] = json::Value(std::move(t));
    } else {
      answer["notary_test"] = json::Value();
    }
    answer["messages"] = json::to_value(messages);
    print_json(json::sorted_deep(json::Value(std::move(answer))));
    return ok();
  }

  std::string out;
  auto line = [&](std::string_view text) {
    out += text;
    out += '\n';
  };
  // A plain look at a product Apple's signing is not for, off a Mac: no talk
  // of ad hoc signing, the Keychain or an Apple sign-in.
  const bool only_looking = !saved && !moved && !tested && messages.empty();
  if (auto none = signing::nothing_to_sign(product, model::this_host()); none && only_looking) {
    line(fmt::format("{} ({}): signing", sink::one_line(product.name), product.id));
    line(*none);
    sink::out(out);
    return ok();
  }
  if (saved) line("Saved.");
  for (const std::string& m : messages) line(m);
  const std::pair<std::string_view, const std::optional<std::string>*> asked[] = {
      {"the identity", &ask.identity}, {"the installer identity", &ask.installer_identity}};
  std::vector<SigningIdentity> usable_ones;
  std::ranges::copy_if(listed, std::back_inserter(usable_ones), usable);
  for (const auto& [label, value] : asked) {
    if (!*value) continue;
    const std::string_view trimmed = text::trim_unicode(**value);
    if (!signing::identity_known(usable_ones, trimmed)) line(unknown_identity_note(label, trimmed, listed));
  }
  line(fmt::format("{} ({}): signing", sink::one_line(product.name), product.id));
  const signing::Identities shown =
      list_error ? signing::Identities() : signing::Identities(std::span<const SigningIdentity>(listed));
  for (const std::string& l : signing::signing_lines(settings, shown, key_ready, product.id)) line(l);
  if (tested) line(tested->ok ? tested->message : fmt::format("The notarytool profile test failed: {}", tested->message));
  line(fmt::format("Identities on {}:", model::this_computer()));
  if (list_error && no_lister) {
    line(fmt::format("  None: {}", *list_error));
  } else if (list_error) {
    line(fmt::format("  The {} could not be read: {}", model::keychain(), *list_error));
  } else if (listed.empty()) {
    line(fmt::format("  None. Ad hoc signing (--identity -) works on {} only.", model::this_computer()));
  } else {
    for (const SigningIdentity& i : listed)
      line(sink::one_line(fmt::format("  {} ({}{}, SHA-1 {})", i.name, kind_label(i.kind),
                                      i.problem ? fmt::format(", {}: it cannot sign", *i.problem) : std::string(),
                                      i.sha1)));
  }
  if (!list_error && guide) {
    line("");
    for (const std::string& l : signing::developer_id_lines(*guide)) line(l);
  }
  if (!settings.notary && !key_ready) {
    line("");
    line("Notarization sign in (pick one):");
    line("  - An App Store Connect Team key in Accounts: portlark accounts set asc:key_p8 --file <AuthKey.p8>, then "
         "asc:key_id and asc:issuer (a Team key has an Issuer ID; an Individual key has none and cannot notarize).");
    line(fmt::format("  - A notarytool profile: portlark signing {} --notary-store <name> --apple-id <your Apple ID "
                     "email> --team-id {}; it asks for an app-specific password.",
                     product.id, team_of_saved(settings, listed).value_or("<TEAM ID>")));
    line(fmt::format("    Make that password at {}: Sign-In and Security, App-Specific Passwords (it needs two-factor "
                     "authentication). It is not your Apple ID password.",
                     notary::kAppleAccountSite));
  } else if (settings.notary && std::holds_alternative<package::KeychainProfile>(*settings.notary)) {
    line(fmt::format("Check the profile with Apple (read only): portlark signing {} --notary-test", product.id));
  }
  line(fmt::format("Change it: portlark signing {} --identity <name, SHA-1 or -> [--installer-identity <name>] "
                   "[--entitlements <file>] [--notary-profile <name> | --notary-accounts-key | --notary-store <name> "
                   "--apple-id <email> --team-id <id>] [--notary-test] [--move-notary-key] [--clear]",
                   product.id));
  sink::out(out);
  return ok();
}

namespace {

Result<int> signing_command(Context& ctx, const Invocation& inv) {
  const auto& args = inv.args();
  SigningAsk ask;
  ask.identity = args.get("identity");
  ask.installer_identity = args.get("installer_identity");
  if (auto path = args.get("entitlements")) ask.entitlements = std::filesystem::path(*path);
  ask.notary_profile = args.get("notary_profile");
  ask.notary_accounts_key = args.flag("notary_accounts_key");
  ask.notary_store = args.get("notary_store");
  ask.apple_id = args.get("apple_id");
  ask.team_id = args.get("team_id");
  ask.notary_test = args.flag("notary_test");
  ask.move_notary_key = args.flag("move_notary_key");
  ask.clear = args.flag("clear");
  PL_TRY(run(ctx, args.text("product"), ask, args.flag("json")));
  return 0;
}

}  // namespace

}  // namespace pl::cli::signing_cmd

namespace pl::cli {

Result<int> signing_command(Context& ctx, const Invocation& inv) { return signing_cmd::signing_command(ctx, inv); }

}  // namespace pl::cli
