// Signing settings: the document, changes, the Keychain comparison and its
// sentences, the Accounts key, moving a key file, the guide and the wordings.
#include <gtest/gtest.h>

#include "pl/flow/signing.hpp"
#include "pl/json/codec.hpp"
#include "pl/json/json.hpp"
#include "pl/library/context.hpp"
#include "pl/store/credfile.hpp"
#include "pl/store/secrets.hpp"
#include "pl/store/store.hpp"
#include "testkit/testkit.hpp"

namespace {

using namespace pl::flow::signing;
namespace fs = std::filesystem;
namespace sign = pl::package::sign;

const std::string kDevId = "Developer ID Application: Ann Lee (AB12CD34EF)";
const std::string kDistribution = "Apple Distribution: Ann Lee (AB12CD34EF)";
const std::string kDevelopment = "Apple Development: ann@mail.example (XY98ZW76VU)";
const std::string kInstaller = "Developer ID Installer: Ann Lee (AB12CD34EF)";
const std::string kExpired = "Developer ID Application: Old Co (OLD0000001)";
const std::string kDevIdSha = "ABCDEF0123456789ABCDEF0123456789ABCDEF01";

// This Mac's identities as the listing's records.
std::vector<SigningIdentity> mac_identities() {
  auto list = pl::json::from_text<std::vector<SigningIdentity>>(R"J([
    {"name":"Developer ID Application: Ann Lee (AB12CD34EF)","sha1":"ABCDEF0123456789ABCDEF0123456789ABCDEF01",
     "kind":"developer_id_application","team":"AB12CD34EF","problem":null},
    {"name":"Apple Distribution: Ann Lee (AB12CD34EF)","sha1":"2222222222222222222222222222222222222222",
     "kind":"apple_distribution","team":"AB12CD34EF","problem":null},
    {"name":"Apple Development: ann@mail.example (XY98ZW76VU)","sha1":"3333333333333333333333333333333333333333",
     "kind":"apple_development","team":"XY98ZW76VU","problem":null},
    {"name":"Developer ID Installer: Ann Lee (AB12CD34EF)","sha1":"4444444444444444444444444444444444444444",
     "kind":"developer_id_installer","team":"AB12CD34EF","problem":null},
    {"name":"Developer ID Application: Old Co (OLD0000001)","sha1":"5555555555555555555555555555555555555555",
     "kind":"developer_id_application","team":"OLD0000001","problem":"expired"}])J");
  EXPECT_TRUE(list.has_value());
  return list ? *list : std::vector<SigningIdentity>{};
}

SigningSettings settings_of(std::string_view text) {
  auto s = pl::json::from_text<SigningSettings>(text);
  EXPECT_TRUE(s.has_value()) << s.error().display();
  return s ? *s : SigningSettings{};
}

std::string changed(std::string_view current, std::string_view change) {
  auto c = pl::json::from_text<SigningChange>(change);
  if (!c) return "bad change: " + c.error().display();
  auto r = change_signing(settings_of(current), *c);
  return r ? pl::json::to_compact(*r) : "error: " + r.error().display();
}

TEST(SigningChange, Table) {
  testkit::TempDir t;
  testkit::write_file(t / "app.entitlements", "<plist/>");
  const std::string file = (t / "app.entitlements").string();
  const std::string full =
      R"({"identity":"X","installer_identity":"Y","entitlements":"/e","notary":{"kind":"keychain_profile","value":"p"}})";
  struct Case {
    std::string current, change, want;
  } cases[] = {
      {full, R"({"clear":true})", R"({"identity":null,"installer_identity":null,"entitlements":null,"notary":null})"},
      {full, R"({"clear":true,"identity":"-"})",
       R"({"identity":"-","installer_identity":null,"entitlements":null,"notary":null})"},
      {"{}", R"({"identity":"  Developer ID Application: Ann  "})",
       R"({"identity":"Developer ID Application: Ann","installer_identity":null,"entitlements":null,"notary":null})"},
      {full, R"({"installer_identity":" Developer ID Installer "})",
       R"({"identity":"X","installer_identity":"Developer ID Installer","entitlements":"/e","notary":{"kind":"keychain_profile","value":"p"}})"},
      {"{}", R"({"entitlements":")" + file + R"("})",
       R"({"identity":null,"installer_identity":null,"entitlements":")" + file + R"(","notary":null})"},
      {"{}", R"({"notary_profile":" notary "})",
       R"({"identity":null,"installer_identity":null,"entitlements":null,"notary":{"kind":"keychain_profile","value":"notary"}})"},
      {full, R"({"notary_profile":"p2","notary_accounts_key":true})",
       R"({"identity":"X","installer_identity":"Y","entitlements":"/e","notary":{"kind":"accounts_key"}})"},
      {full, R"({"identity":"   "})", "error: The signing identity is empty"},
      {full, R"({"installer_identity":"\t"})", "error: The installer identity is empty"},
      {full, R"({"installer_identity":" - "})",
       "error: An installer cannot be signed ad hoc: choose a Developer ID Installer identity."},
      {full, R"({"notary_profile":" "})", "error: The notarytool profile name is empty"},
      {full, R"({"entitlements":")" + t.str() + R"("})", "error: not found: entitlements " + t.str()},
      {full, R"({"entitlements":"no/such.plist"})", "error: not found: entitlements no/such.plist"},
      // A refusal after an accepted field still refuses the whole change.
      {"{}", R"({"identity":"A","installer_identity":"-"})",
       "error: An installer cannot be signed ad hoc: choose a Developer ID Installer identity."},
  };
  for (const auto& c : cases) EXPECT_EQ(changed(c.current, c.change), c.want) << c.change;
}

TEST(SigningChange, EntitlementsMadeAbsoluteWithoutResolvingLinks) {
  testkit::TempDir t;
  testkit::write_file(t / "real.plist", "<plist/>");
  fs::create_symlink(t / "real.plist", t / "link.plist");
  SigningChange c;
  c.entitlements = (t / "link.plist").lexically_relative(fs::current_path());
  ASSERT_TRUE(c.entitlements->is_relative());
  auto r = change_signing({}, c);
  ASSERT_TRUE(r.has_value()) << r.error().display();
  EXPECT_EQ(r->entitlements, fs::current_path() / *c.entitlements);
  EXPECT_EQ(r->entitlements->filename(), "link.plist");
}

TEST(SigningChange, IsEmpty) {
  EXPECT_TRUE(SigningChange{}.is_empty());
  SigningChange profile;
  profile.notary_profile = "";
  EXPECT_FALSE(profile.is_empty());
  SigningChange clear;
  clear.clear = true;
  EXPECT_FALSE(clear.is_empty());
  SigningChange accounts;
  accounts.notary_accounts_key = true;
  EXPECT_FALSE(accounts.is_empty());
}

TEST(SigningDocument, WrittenWholeAndReadWithoutFailing) {
  testkit::TempDir t;
  auto st = std::move(*pl::store::Store::open(t / "store"));
  EXPECT_EQ(signing_settings(st, "p1"), SigningSettings{});

  SigningSettings s;
  s.identity = "-";
  s.notary = pl::package::ApiKey{"K1", "I1", "/k/AuthKey_K1.p8"};
  ASSERT_TRUE(save_signing_settings(st, "p1", s).has_value());
  EXPECT_EQ(testkit::read_file(st.doc_path("p1", "signing")),
            "{\n  \"identity\": \"-\",\n  \"installer_identity\": null,\n  \"entitlements\": null,\n  \"notary\": {\n"
            "    \"kind\": \"api_key\",\n    \"value\": {\n      \"key_id\": \"K1\",\n      \"issuer\": \"I1\",\n"
            "      \"key_path\": \"/k/AuthKey_K1.p8\"\n    }\n  }\n}");
  EXPECT_EQ(signing_settings(st, "p1"), s);

  // Unknown keys are ignored; a damaged document or an unknown notary kind reads as empty.
  const fs::path path = st.doc_path("p1", "signing");
  for (const auto& [text, want] : std::vector<std::pair<std::string, SigningSettings>>{
           {R"({"identity":"X","extra":1})", settings_of(R"({"identity":"X"})")},
           {"not json", {}},
           {R"({"identity":"X","notary":{"kind":"password"}})", {}}}) {
    fs::remove(st.doc_path("p1", "signing").string() + ".bak");
    testkit::write_file(path, text);
    EXPECT_EQ(signing_settings(st, "p1"), want) << text;
  }
}

TEST(SigningLines, Table) {
  const auto ids = mac_identities();
  const Identities mac = std::span<const SigningIdentity>(ids);
  struct Case {
    std::string settings;
    Identities ids;
    bool accounts;
    std::vector<std::string> want;
  } cases[] = {
      {"{}", mac, false,
       {"Identity: not set (ad hoc is enough on this computer; other people need a Developer ID)",
        "Installer identity: not set", "Entitlements: not set", "Notarization: not set"}},
      {R"({"identity":"-","installer_identity":"Ann Lee","entitlements":"/p/app.entitlements"})", std::nullopt, true,
       {"Identity: - (ad hoc: this computer only)", "Installer identity: Ann Lee", "Entitlements: /p/app.entitlements",
        "Notarization: the App Store Connect key from Accounts"}},
      {R"({"identity":"Apple Development","installer_identity":"Developer ID Installer","notary":{"kind":"keychain_profile","value":"np"}})",
       mac, false,
       {"Identity: Apple Development (a development certificate: not for sharing)",
        "Installer identity: Developer ID Installer", "Entitlements: not set",
        "Notarization: notarytool keychain profile np"}},
      {R"({"identity":"Old Co","installer_identity":"Nobody","notary":{"kind":"api_key","value":{"key_id":"K1","issuer":"I","key_path":"/k.p8"}}})",
       mac, false,
       {"Identity: Old Co (expired: it cannot sign)", "Installer identity: Nobody (not in this computer's keyring)",
        "Entitlements: not set",
        "Notarization: App Store Connect API key K1 from a file (portlark signing p1 --move-notary-key puts it "
        "in Accounts)"}},
      {R"({"notary":{"kind":"accounts_key"}})", mac, false,
       {"Identity: not set (ad hoc is enough on this computer; other people need a Developer ID)",
        "Installer identity: not set", "Entitlements: not set",
        "Notarization: the App Store Connect key from Accounts"}},
  };
  for (const auto& c : cases) EXPECT_EQ(signing_lines(settings_of(c.settings), c.ids, c.accounts, "p1"), c.want) << c.settings;
}

TEST(IdentityNote, Table) {
  const auto ids = mac_identities();
  const Identities mac = std::span<const SigningIdentity>(ids);
  struct Case {
    Identities list;
    std::string identity, want;
  } cases[] = {
      {std::nullopt, kDevId, ""},
      {mac, "-", ""},
      {mac, kDevId, ""},
      {mac, kDevIdSha, ""},
      {mac, "abcdef0123456789abcdef0123456789abcdef01", ""},
      {mac, kDistribution, ""},
      {mac, "Apple Development", " (a development certificate: not for sharing)"},
      {mac, "Installer", ""},
      {mac, "Old Co", " (expired: it cannot sign)"},
      {mac, "Someone Else", " (not in this computer's keyring)"},
      {std::span<const SigningIdentity>(), "Someone Else", " (not in this computer's keyring)"},
  };
  for (const auto& c : cases) EXPECT_EQ(identity_note(c.list, c.identity), c.want) << c.identity;
}

TEST(IdentityKnown, Table) {
  const auto ids = mac_identities();
  EXPECT_TRUE(identity_known({}, "-"));
  EXPECT_TRUE(identity_known(ids, "Ann Lee"));
  EXPECT_TRUE(identity_known(ids, "abcdef0123456789abcdef0123456789abcdef01"));
  EXPECT_TRUE(identity_known(ids, kDevIdSha));
  EXPECT_TRUE(identity_known(ids, "Old Co"));  // known, even though it cannot sign
  EXPECT_FALSE(identity_known(ids, "ann lee"));
  EXPECT_FALSE(identity_known(ids, "Ann Lee  "));  // not trimmed here
  EXPECT_FALSE(identity_known({}, "Ann Lee"));
}

TEST(CheckIdentitySaved, Table) {
  const auto ids = mac_identities();
  const Identities mac = std::span<const SigningIdentity>(ids);
  const std::string choose = "Choose a Developer ID identity in Settings, Signing";
  const std::string another = "Choose another identity in Settings, Signing";
  struct Case {
    std::optional<std::string> identity;
    Identities list;
    SigningCheck want;
  } cases[] = {
      {std::nullopt, mac,
       check("attention",
             "No signing identity chosen. Ad hoc signing is enough to try it on this computer. To ship it to other people "
             "you need a Developer ID (Apple Developer Program, developer.apple.com/programs/).",
             choose)},
      {"  ", mac, check_identity_saved(std::nullopt, mac)},
      {" - ", std::nullopt,
       check("attention",
             "Signs ad hoc (-): good on this computer only, other Macs will block the app. A Developer ID identity signs it "
             "for other people (Apple Developer Program, developer.apple.com/programs/).",
             choose)},
      {" Ann ", std::nullopt, check("attention", "Signs with  Ann , but the keyring could not be read to check it.")},
      {" Developer ID Application: Ann ", mac, check("ready", "Signs with " + kDevId + ".")},
      {"abcdef0123456789abcdef0123456789abcdef01", mac, check("ready", "Signs with " + kDevId + ".")},
      {"Distribution", mac,
       check("ready", "Signs with " + kDistribution +
                          ". It is for the Mac App Store; outside it other Macs block the app.")},
      {"Apple Development", mac,
       check("attention",
             kDevelopment + " is a development certificate: it signs apps to run on your own Macs, not to share.",
             choose)},
      {"Installer", mac, check("attention", kInstaller + " signs installers, not apps.", choose)},
      {"Old Co", mac, check("blocked", *sign::identity_problem(ids, "Old Co"), another)},
      {"Nobody", mac, check("blocked", *sign::identity_problem(ids, "Nobody"), another)},
      {"Nobody", std::span<const SigningIdentity>(),
       check("blocked", sign::identity_problem({}, "Nobody").value_or(""), another)},
  };
  for (const auto& c : cases)
    EXPECT_EQ(pl::json::to_compact(check_identity_saved(c.identity, c.list)), pl::json::to_compact(c.want))
        << c.identity.value_or("(none)");
}

TEST(DeveloperId, NeededAndGuideLines) {
  auto ids = mac_identities();
  EXPECT_TRUE(developer_id_needed({}));
  EXPECT_FALSE(developer_id_needed(ids));
  ids.erase(ids.begin());  // the expired one is left
  EXPECT_TRUE(developer_id_needed(ids));

  EXPECT_EQ(developer_id_lines(developer_id_guide()),
            (std::vector<std::string>{
                "Get a Developer ID:",
                "  1. Join the Apple Developer Program (paid, yearly). (https://developer.apple.com/programs/enroll/)",
                "  2. Only the Account Holder can make Developer ID certificates.",
                "  3. In Xcode: Settings, Accounts, Manage Certificates, +, Developer ID Application.",
                "  4. Or on the website, with a certificate signing request. "
                "(https://developer.apple.com/account/resources/certificates/add)",
                "  5. For a .pkg installer, make a Developer ID Installer too.",
                "  6. Then press Check again.",
                "  Then run this command again to see the certificate.",
                "  Runs on this computer only. Other Macs refuse it, and it cannot be notarized.",
            }));
  const std::string json = pl::json::to_compact(developer_id_guide());
  EXPECT_TRUE(json.starts_with(R"({"title":"Get a Developer ID","steps":[{"text":"Join the Apple Developer Program )"
                               R"J((paid, yearly).","link":{"label":"Enroll","url":)J"))
      << json;
  EXPECT_TRUE(json.ends_with(R"({"text":"Then press Check again.","link":null}],"ad_hoc":"Runs on this computer only. )"
                             R"(Other Macs refuse it, and it cannot be notarized."})"))
      << json;
}

TEST(Wording, CommandLineAndAgent) {
  const std::string accounts = "(portlark accounts set asc:key_p8 --file <AuthKey.p8>, then asc:key_id and asc:issuer)";
  struct Case {
    std::string action, cli, mcp;
  } cases[] = {
      {"Set a version", "Set a version (portlark release p1 --set 0.1.0)",
       "Set a version (the set_version tool: version, like 0.1.0)"},
      {"Use project setup", "Use project setup (portlark setup p1 --load)",
       "The person chooses: portlark setup p1 --load"},  // no window on this machine
      {"Locate the folder", "Point Portlark at the new place (portlark relink p1 <folder>)", ""},
      {"Add a build command",
       "Add a build command (portlark target add p1 --run \"<command>\" --output <folder or file>)",
       "Add a build command (the add_build_target tool: run, outputs)"},
      {"Save setup to project", "Save setup to project (portlark setup p1 --save)",
       "Save setup to project (the save_project_setup tool)"},
      {"Import the updater key in Releases, or set TAURI_SIGNING_PRIVATE_KEY",
       "Make the updater key with portlark update-key p1 (it prints the public key for tauri.conf.json), or build "
       "with TAURI_SIGNING_PRIVATE_KEY",
       ""},
      {"Add it in Accounts", "Add it " + accounts, ""},
      // A refused key of any service is that service's own, never the App Store Connect key.
      {"Save a new key in Accounts",
       "Save a new key (portlark accounts set <key> --account <name>; portlark destinations p1 names the key)",
       "The person saves a new key with portlark accounts set in their own terminal"},  // no window on this machine
      {"Add the App Store Connect Team key in Accounts, or a notarytool profile in Settings, Signing",
       "Add a notarytool profile (portlark signing p1 --notary-profile ...), or an App Store Connect Team key " +
           accounts,
       ""},
      {"Choose a Developer ID identity in Settings, Signing",
       "Choose a Developer ID identity (portlark signing p1 --identity ...; portlark signing p1 says how to get a "
       "Developer ID)",
       ""},
      {"", "", ""},
      {"Set a version ", "Set a version ", ""},
      {"Look at the warnings",
       "Look at the warnings above, each with what to fix; portlark package p1 lists every store check",
       "Look at the warnings in the detail; the package tool lists every store check"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(cli_wording(c.action, "p1"), c.cli) << c.action;
    EXPECT_EQ(mcp_wording(c.action, "p1"), c.mcp.empty() ? c.cli : c.mcp) << c.action;
  }
}

TEST(BlockedNextStep, OnlyAFailedGatekeeperCheck) {
  const std::string want =
      "Other Macs will block it: sign with a Developer ID and notarize (portlark signing p1 --identity ...).";
  struct Case {
    std::string checks;
    bool step;
  } cases[] = {
      {R"([{"id":"gatekeeper","level":"fail"}])", true},
      {R"([{"id":"size","level":"fail"},{"id":"gatekeeper","level":"fail","title":"t"}])", true},
      {R"([{"id":"gatekeeper","level":"warn"}])", false},
      {R"({"id":"gatekeeper","level":"fail"})", false},
      {R"([1,"gatekeeper",{"id":"gatekeeper"}])", false},
      {"[]", false},
  };
  for (const auto& c : cases) {
    auto v = pl::json::parse_value(c.checks);
    ASSERT_TRUE(v.has_value());
    EXPECT_EQ(blocked_next_step(*v, "p1"), c.step ? std::optional(want) : std::nullopt) << c.checks;
  }
  EXPECT_EQ(blocked_next_step(std::nullopt, "p1"), std::nullopt);
}

// ---- The Accounts key and moving a key file into it -----------------------

struct Library {
  testkit::TempDir t;
  pl::Context ctx = std::move(*pl::Context::open_for_tests(t / "store"));
  void put(std::string_view account, std::string_view value) { ASSERT_TRUE(ctx.secrets.set(account, value)); }
  std::string get(std::string_view account) {
    auto v = ctx.secrets.get(account);
    return v && *v ? **v : "(none)";
  }
  // A PKCS #8 key file like the ones App Store Connect hands out.
  fs::path make_p8() {
    const fs::path p = t / "AuthKey_K1.p8";
    auto r = testkit::run_program("openssl", {"genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256",
                                              "-out", p.string()});
    EXPECT_EQ(r.status, 0) << r.err;
    return p;
  }
  void save_api_key(const fs::path& key) {
    SigningSettings s;
    s.identity = "Developer ID Application: Ann";
    s.notary = pl::package::ApiKey{" K1 ", " I1 ", key};
    ASSERT_TRUE(save_signing_settings(ctx.store, "demo", s));
  }
  std::string moved() {
    auto r = move_notary_key_to_accounts(ctx, "demo");
    return r ? *r : "error: " + r.error().display();
  }
};

TEST(AccountsKey, EffectiveNotaryAndVerdict) {
  Library lib;
  const SigningSettings none;
  EXPECT_FALSE(accounts_key_ready(lib.ctx.secrets));
  EXPECT_EQ(effective_notary(none, lib.ctx.secrets), std::nullopt);
  EXPECT_EQ(check_accounts_key(lib.ctx.secrets),
            check("attention",
                  "The App Store Connect key in Accounts lacks its Key ID and Issuer ID and private key (.p8). It must "
                  "be a Team key (an Individual key has no Issuer ID).",
                  "Add it in Accounts"));
  lib.put("asc:key_id", "K1");
  lib.put("asc:key_p8", "-----BEGIN PRIVATE KEY-----\nMIGH\n-----END PRIVATE KEY-----");
  EXPECT_EQ(check_accounts_key(lib.ctx.secrets).detail,
            "The App Store Connect key in Accounts lacks its Issuer ID. It must be a Team key (an Individual key has no "
            "Issuer ID).");
  lib.put("asc:issuer", "I1");
  EXPECT_TRUE(accounts_key_ready(lib.ctx.secrets));
  EXPECT_EQ(check_accounts_key(lib.ctx.secrets), check("ready", "Notarizes with the App Store Connect key from Accounts."));
  EXPECT_EQ(effective_notary(none, lib.ctx.secrets), NotaryAuth(pl::package::FromAccounts{}));
  SigningSettings profile;
  profile.notary = pl::package::KeychainProfile{"np"};
  EXPECT_EQ(effective_notary(profile, lib.ctx.secrets), profile.notary);
}

TEST(MoveNotaryKey, IntoEmptyAccounts) {
  Library lib;
  const fs::path key = lib.make_p8();
  lib.save_api_key(key);
  EXPECT_EQ(lib.moved(), "The key K1 is now in Accounts and notarization uses it. The file " + key.string() +
                             " is no longer read; delete it if you keep no other copy.");
  EXPECT_EQ(lib.get("asc:key_p8") + "\n", testkit::read_file(key));
  EXPECT_EQ(lib.get("asc:key_id"), "K1");
  EXPECT_EQ(lib.get("asc:issuer"), "I1");
  auto after = signing_settings(lib.ctx.store, "demo");
  EXPECT_EQ(after.notary, NotaryAuth(pl::package::FromAccounts{}));
  EXPECT_EQ(after.identity, "Developer ID Application: Ann");
  EXPECT_TRUE(fs::exists(key));  // the person deletes it
  EXPECT_EQ(lib.moved(), "error: This product has no API key file to move.");
}

TEST(MoveNotaryKey, SameKeyKeptDifferentKeyRefused) {
  Library lib;
  const fs::path key = lib.make_p8();
  lib.save_api_key(key);
  const std::string stored = "-----BEGIN PRIVATE KEY-----\nSTORED\n-----END PRIVATE KEY-----";
  lib.put("asc:key_p8", stored);
  const std::string refused =
      "error: Accounts already holds a different App Store Connect key. Remove one of the two keys, or choose \"Use "
      "the Accounts key\" to notarize with the one in Accounts.";
  EXPECT_EQ(lib.moved(), refused);  // no key id stored
  lib.put("asc:key_id", "K2");
  EXPECT_EQ(lib.moved(), refused);
  EXPECT_TRUE(std::holds_alternative<pl::package::ApiKey>(*signing_settings(lib.ctx.store, "demo").notary));

  lib.put("asc:key_id", " K1");
  lib.put("asc:issuer", "I-kept");
  EXPECT_TRUE(lib.moved().starts_with("The key K1 is now in Accounts"));
  EXPECT_EQ(lib.get("asc:key_p8"), stored);
  EXPECT_EQ(lib.get("asc:issuer"), "I-kept");
  EXPECT_EQ(signing_settings(lib.ctx.store, "demo").notary, NotaryAuth(pl::package::FromAccounts{}));
}

TEST(MoveNotaryKey, FileThatIsNoKey) {
  Library lib;
  testkit::write_file(lib.t / "AuthKey_K1.p8", "not a key\n");
  lib.save_api_key(lib.t / "AuthKey_K1.p8");
  auto direct = pl::credfile::read_file("asc:key_p8", lib.t / "AuthKey_K1.p8");
  ASSERT_FALSE(direct.has_value());
  EXPECT_EQ(lib.moved(), "error: " + direct.error().display());
  EXPECT_EQ(lib.get("asc:key_p8"), "(none)");
}

}  // namespace

namespace {

// Nothing to sign off a Mac says why: no Apple target at all, or one that is
// there but switched off, named.
TEST(NothingToSign, SaysWhetherTheAppleTargetIsMissingOrSwitchedOff) {
  pl::model::Product p;
  p.name = "Ext";
  pl::model::Target web;
  web.id = "web";
  web.platform = pl::model::Platform::web;
  p.targets = {web};
  EXPECT_EQ(pl::flow::signing::nothing_to_sign(p, pl::model::Host::mac), std::nullopt);
  EXPECT_EQ(pl::flow::signing::nothing_to_sign(p, pl::model::Host::linux),
            "Nothing to sign: signing here is Apple's code signing of Mac and iOS apps, which needs macOS, and Ext has "
            "no Mac or iOS target. Nothing is needed for it on " + std::string(pl::model::this_computer()) + ".");
  pl::model::Target app;
  app.id = "macos-app";
  app.name = "Mac app";
  app.platform = pl::model::Platform::mac_o_s;
  app.enabled = false;
  p.targets.push_back(app);
  EXPECT_EQ(pl::flow::signing::nothing_to_sign(p, pl::model::Host::linux),
            "Nothing to sign: signing here is Apple's code signing of Mac and iOS apps, which needs macOS, and Ext's "
            "macOS target Mac app is switched off. Nothing is needed for it on " +
                std::string(pl::model::this_computer()) + " while it is off.");
  p.targets.back().enabled = true;
  EXPECT_EQ(pl::flow::signing::nothing_to_sign(p, pl::model::Host::linux), std::nullopt);
}

}  // namespace
