// The accounts command's parts in-process: the list, storing and removing
// with memory secrets, the notes, `find` against loopback servers through the
// base table, and the sign-in with a test opener.
#include <gtest/gtest.h>

#include <thread>

#include "pl/cli/accounts_cmd.hpp"
#include "pl/cli/sign_in_cmd.hpp"
#include "pl/json/json.hpp"
#include "pl/library/context.hpp"
#include "pl/net/http.hpp"
#include "pl/net/url.hpp"
#include "pl/publish/registry.hpp"
#include "pl/store/secrets.hpp"
#include "testkit/http_server.hpp"
#include "testkit/testkit.hpp"

namespace {

namespace accounts = pl::cli::accounts_cmd;
using pl::publish::DestinationInfo;
using pl::publish::Requirement;
using pl::publish::RequirementKind;

DestinationInfo kind(std::string name, std::vector<std::pair<std::string, std::string>> secret_needs) {
  DestinationInfo info;
  info.kind = name;
  info.name = name;
  info.requirements.emplace_back(RequirementKind::tool, "npm", "npm", "");
  for (auto& [key, label] : secret_needs) info.requirements.emplace_back(RequirementKind::secret, key, label, "");
  return info;
}

struct Accounts : ::testing::Test {
  testkit::TempDir dir;
  // Values that outlive the process, as the keyring's do (memory secrets say
  // otherwise: the program tests show that).
  pl::secrets::Secrets secrets{dir / "store/secret-index.json", std::make_unique<pl::secrets::ScriptedBackend>()};
  const std::vector<DestinationInfo> kinds = {kind("npm", {{"npm:token", "npm token"}}),
                                              kind("GitHub Releases", {{"github:token", "GitHub token"}}),
                                              kind("GitHub Packages", {{"npm:token", "npm token"}})};
};

TEST_F(Accounts, ListShowsKeysAccountsAndOthers) {
  ASSERT_TRUE(secrets.set("npm:token#work", "a").has_value());
  ASSERT_TRUE(secrets.set("npm:token#beta", "a").has_value());
  ASSERT_TRUE(secrets.set("github:token", "g").has_value());
  ASSERT_TRUE(secrets.set("zz:qq", "z").has_value());
  ASSERT_TRUE(secrets.set("ai:openai", "o").has_value());
  auto list = accounts::rows(kinds, secrets);
  ASSERT_EQ(list.rows.size(), 2u);
  EXPECT_EQ(list.rows[0].used_by, (std::vector<std::string>{"npm", "GitHub Packages"}));
  EXPECT_EQ(list.rows[0].stored, (std::vector<std::string>{"beta", "work"}));
  EXPECT_FALSE(list.rows[0].saved_at);
  ASSERT_TRUE(list.rows[1].saved_at);
  const int64_t now = *list.rows[1].saved_at + 3 * 86400;
  EXPECT_EQ(accounts::render(list, now),
            "npm:token  npm token: stored (beta, work)  [npm, GitHub Packages]\n"
            "github:token  GitHub token: stored (default). Saved 3 days ago, expires in about 87 days  [GitHub Releases]\n"
            "Other stored keys: ai:openai, zz:qq\n"
            "Store one: portlark accounts set <key> [--account <name>] (the value is typed at a hidden prompt, or "
            "piped in; a key that comes as a file takes --file <path>). Remove: portlark accounts remove <key> "
            "[--account <name>].\n");
  auto json = pl::json::to_compact(accounts::rows_json(list, now));
  EXPECT_NE(json.find(R"("saved_at":null,"age":null)"), std::string::npos) << json;
  EXPECT_NE(json.find(R"("other":["ai:openai","zz:qq"])"), std::string::npos) << json;
  EXPECT_NE(json.find(R"("age":"Saved 3 days ago, expires in about 87 days")"), std::string::npos) << json;
}

// The index can list what the keyring no longer holds (the keyring changed,
// an item was removed outside Portlark): the list looks and says so.
TEST_F(Accounts, ListedButMissingFromTheKeyring) {
  ASSERT_TRUE(secrets.set("github:token", "g").has_value());
  ASSERT_TRUE(secrets.set("npm:token", "n").has_value());
  ASSERT_TRUE(secrets.set("npm:token#work", "w").has_value());
  ASSERT_TRUE(secrets.set("zz:qq", "z").has_value());
  for (const char* gone : {"github:token", "npm:token#work", "zz:qq"}) ASSERT_TRUE(secrets.backend().delete_(gone));
  auto list = accounts::rows(kinds, secrets);
  EXPECT_FALSE(list.unchecked);
  EXPECT_EQ(list.rows[0].stored, (std::vector<std::string>{"default"}));
  EXPECT_EQ(list.rows[0].missing, (std::vector<std::string>{"work"}));
  EXPECT_TRUE(list.rows[1].stored.empty());
  EXPECT_EQ(list.rows[1].missing, (std::vector<std::string>{"default"}));
  const std::string text = accounts::render(list, 0);
  EXPECT_NE(text.find("npm:token  npm token: stored (default); listed but missing from the keyring (work). Saved "),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("github:token  GitHub token: listed but missing from the keyring (default)  [GitHub Releases]\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("Other stored keys: zz:qq\nListed but missing from the keyring: zz:qq\n"), std::string::npos)
      << text;
  auto json = pl::json::to_compact(accounts::rows_json(list, 0));
  EXPECT_NE(json.find(R"("other_missing":["zz:qq"],"unchecked":null)"), std::string::npos) << json;
}

// A key its service refused is said so beside the account, until a new value is saved.
TEST_F(Accounts, ARefusedKeyIsSaidUntilANewOneIsSaved) {
  ASSERT_TRUE(secrets.set("npm:token#work", "a").has_value());
  ASSERT_TRUE(secrets.set("github:token", "g").has_value());
  ASSERT_TRUE(secrets.mark_refused("npm:token#work", "Token not recognised by 127.0.0.1: it named no user for it"));
  auto list = accounts::rows(kinds, secrets);
  const std::string text = accounts::render(list, 0);
  EXPECT_NE(text.find("npm:token  npm token: stored (work); refused, save a new one (work: Token not recognised by "
                      "127.0.0.1: it named no user for it)  [npm, GitHub Packages]\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("github:token  GitHub token: stored (default). Saved"), std::string::npos) << text;
  auto json = pl::json::to_compact(accounts::rows_json(list, 0));
  EXPECT_NE(json.find(R"("refused":{"work":"Token not recognised by 127.0.0.1: it named no user for it"})"),
            std::string::npos)
      << json;
  ASSERT_TRUE(secrets.set("npm:token#work", "b").has_value());
  EXPECT_EQ(accounts::render(accounts::rows(kinds, secrets), 0).find("refused"), std::string::npos);
}

TEST_F(Accounts, AccountNamesAndPhrases) {
  EXPECT_EQ(accounts::account_name(" npm:token ", std::nullopt), "npm:token");
  EXPECT_EQ(accounts::account_name("npm:token", "default"), "npm:token");
  EXPECT_EQ(accounts::account_name("npm:token", "work"), "npm:token#work");
  EXPECT_EQ(accounts::account_name("npm:token#home", std::nullopt), "npm:token#home");
  auto twice = accounts::account_name("npm:token#home", "work");
  ASSERT_FALSE(twice);
  EXPECT_EQ(twice.error().display(), "npm:token#home already names its account; drop --account work.");
  EXPECT_FALSE(accounts::account_name("npm:token", "a#b"));
  EXPECT_FALSE(accounts::account_name("", std::nullopt));

  EXPECT_EQ(accounts::store(secrets, "npm:token", "work", "tok").value(), "Stored npm:token for the work account.");
  EXPECT_EQ(secrets.get("npm:token#work").value(), "tok");
  EXPECT_EQ(accounts::remove(secrets, "npm:token", "work").value(), "Removed npm:token for the work account.");
  EXPECT_EQ(accounts::remove(secrets, "npm:token", std::nullopt).value(), "Nothing is stored for npm:token (default account).");
  EXPECT_FALSE(secrets.has("npm:token#work"));
}

TEST_F(Accounts, KeysThatComeAsFiles) {
  EXPECT_TRUE(accounts::refuse_file_key_without_file("npm:token"));
  EXPECT_EQ(accounts::refuse_file_key_without_file("asc:key_p8#work").error().display(),
            "asc:key_p8 comes as a file: portlark accounts set asc:key_p8 --account work --file <path>.");
  EXPECT_EQ(accounts::refuse_file_key_without_file("play:service_account_json").error().display(),
            "play:service_account_json comes as a file: portlark accounts set play:service_account_json --file <path>.");

  auto made = testkit::run_program("/bin/sh", {"-c", "openssl genpkey -algorithm RSA 2>/dev/null"});
  ASSERT_EQ(made.status, 0);
  const auto file = dir / "service.json";
  testkit::write_file(file, pl::json::to_compact(pl::json::Value::object({{"type", "service_account"},
                                                                          {"client_email", "bot@p.iam.example"},
                                                                          {"private_key", made.out}})));
  EXPECT_EQ(accounts::store_file(secrets, "play:service_account_json", "work", file).value(),
            "Stored play:service_account_json for the work account from service.json.\n"
            "Invite bot@p.iam.example in Play Console (Users and permissions) so it can publish.");
  // An App Store Connect key stores its key id only where none is stored.
  auto p8 = testkit::run_program("/bin/sh", {"-c", "openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 2>/dev/null"});
  const auto key = dir / "AuthKey_ABCDE12345.p8";
  testkit::write_file(key, p8.out);
  EXPECT_EQ(accounts::store_file(secrets, "asc:key_p8", "work", key).value(),
            "Stored asc:key_p8 for the work account from AuthKey_ABCDE12345.p8.\n"
            "Key ID ABCDE12345 was taken from the file name and stored as asc:key_id#work.");
  EXPECT_EQ(secrets.get("asc:key_id#work").value(), "ABCDE12345");
  ASSERT_TRUE(secrets.set("asc:key_id", "OTHER").has_value());
  EXPECT_EQ(accounts::store_file(secrets, "asc:key_p8", std::nullopt, key).value(),
            "Stored asc:key_p8 (default account) from AuthKey_ABCDE12345.p8.");
  EXPECT_EQ(secrets.get("asc:key_id").value(), "OTHER");
  testkit::write_file(dir / "notes.txt", "not a key");
  EXPECT_FALSE(accounts::store_file(secrets, "asc:key_p8", std::nullopt, dir / "notes.txt"));
}

TEST_F(Accounts, NotesAndDistance) {
  auto list = accounts::rows(kinds, secrets);
  EXPECT_EQ(accounts::unknown_key_note(list.rows, "npm:token"), std::nullopt);
  EXPECT_EQ(accounts::unknown_key_note(list.rows, "env:NPM_TOKEN"), std::nullopt);
  EXPECT_EQ(accounts::unknown_key_note(list.rows, "command:X"), std::nullopt);
  EXPECT_EQ(accounts::unknown_key_note(list.rows, "nmp:token#work"),
            "Note: nmp:token is not a key any destination uses. Did you mean npm:token? Remove it with: portlark "
            "accounts remove nmp:token --account work");
  EXPECT_EQ(accounts::unknown_key_note(list.rows, "zz:qq"),
            "Note: zz:qq is not a key any destination uses, so nothing reads it. Remove it with: portlark accounts "
            "remove zz:qq");
  const std::tuple<std::string, std::string, size_t> cases[] = {
      {"", "", 0}, {"abc", "", 3}, {"kitten", "sitting", 3}, {"npm", "NPM", 3},
      {"\xc3\xa9t\xc3\xa9", "ete", 2}, {"nmp:token", "npm:token", 2},
  };
  for (const auto& [a, b, want] : cases) EXPECT_EQ(accounts::distance(a, b), want) << a << " " << b;
}

// Every key a kind reads, as a requirement, for its key check, its sign-in,
// its programs, a key's life or a stored setting, is no "key nothing reads",
// in every kind; so is a registry's own docker:HOST.
TEST_F(Accounts, NoKeyAKindReadsIsCalledUnused) {
  const auto list = accounts::rows(pl::publish::registry::built(), secrets);
  std::vector<std::string> read;
  for (const auto& info : pl::publish::registry::built()) {
    for (const auto& r : info.requirements)
      if (r.kind == pl::publish::RequirementKind::secret) read.push_back(r.key);
    for (const auto& route : info.key_checks) read.insert(read.end(), route.accounts.begin(), route.accounts.end());
    for (const auto& [key, label] : info.stored_keys) read.push_back(key);
    for (const auto& life : info.lives) read.push_back(life.account);
    for (const auto& sign_in : info.sign_ins)
      if (!sign_in.account.empty()) read.push_back(sign_in.account);
  }
  for (const char* more : {"docker:ghcr.io", "docker:registry.acme.example:5000", "gitlab:host", "gitlab:host#work",
                           "chrome:service_account_json"})
    read.emplace_back(more);
  for (std::string key : read) {
    if (key.find('<') != std::string::npos) continue;  // the family's own spelling is refused where it is typed
    EXPECT_EQ(accounts::unknown_key_note(list.rows, key), std::nullopt) << key;
    EXPECT_EQ(accounts::unknown_key_note(list.rows, key + "#work"), std::nullopt) << key;
  }
  EXPECT_TRUE(accounts::unknown_key_note(list.rows, "gitlab:hots"));
  // A registry's key is listed in its row by its host, never among the other keys.
  ASSERT_TRUE(secrets.set("docker:ghcr.io", "t").has_value());
  ASSERT_TRUE(secrets.set("docker:registry.acme.example#work", "t").has_value());
  ASSERT_TRUE(secrets.set("gitlab:host", "gitlab.acme.example").has_value());
  const std::string text = accounts::render(accounts::rows(pl::publish::registry::built(), secrets), 0);
  EXPECT_NE(text.find("docker:<registry>  Registry token (stored per registry host: docker:ghcr.io, docker:docker.io, "
                      "...): stored (ghcr.io, registry.acme.example (work))"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("gitlab:host  Your GitLab host (for a token of your own GitLab): stored (default)"),
            std::string::npos)
      << text;
  EXPECT_EQ(text.find("Other stored keys"), std::string::npos) << text;
  // So is every key a kind reads, stored: each stands in its kind's rows.
  for (const std::string& key : read)
    if (key.find('<') == std::string::npos) ASSERT_TRUE(secrets.set(key, "v").has_value()) << key;
  const auto all = accounts::rows(pl::publish::registry::built(), secrets);
  EXPECT_TRUE(all.others.empty()) << accounts::render(all, 0);
  // Typed as the list spells the family, the key says how it is written.
  EXPECT_EQ(accounts::account_name("docker:<registry>", std::nullopt).error().display(),
            "docker:<registry> stands for a key per registry: write the registry's host in place of <registry>, as "
            "in docker:ghcr.io or docker:docker.io.");
}

TEST(AccountsChoices, Render) {
  using pl::publish::pick::Choice;
  EXPECT_EQ(accounts::render_choices({}, "netlify"),
            "No site was found. Make one first (for Cloudflare, sign in with wrangler login or save a token that can "
            "read account settings).\n");
  EXPECT_EQ(accounts::render_choices({Choice{"p1", "web", "Personal", std::nullopt}, Choice{"p2", "api", "acme", "t1"}},
                                     "vercel"),
            "web (Personal)  --set project_id=p1\napi (acme)  --set project_id=p2 --set org_id=t1\n"
            "Use one: portlark destinations set <product> <number> <the flags of that project>.\n");
  EXPECT_EQ(accounts::render_choices({Choice{"a1", "Acme", "", std::nullopt}}, "cloudflare"),
            "Acme  --set account_id=a1\nUse one: portlark destinations set <product> <number> <the flags of that "
            "account>.\n");
}

TEST_F(Accounts, FindThroughTheBaseTable) {
  testkit::HttpServer server;
  pl::http::set_base_for_tests("netlify", server.url(""));
  server.on("/api/v1/sites", testkit::Reply{.body = R"([{"id":"s1","name":"blog","ssl_url":"https://b.example"}])",
                                            .content_type = "application/json"});
  EXPECT_EQ(accounts::find(secrets, "netlify", std::nullopt).error().display(),
            "No Netlify token is stored: portlark accounts set netlify:token");
  ASSERT_TRUE(secrets.set("netlify:token#work", " nt ").has_value());
  EXPECT_EQ(accounts::find(secrets, " netlify ", "work").value(),
            "blog (https://b.example)  --set site_id=s1\n"
            "Use one: portlark destinations set <product> <number> <the flags of that site>.\n");
  EXPECT_EQ(server.requests().at(0).header("Authorization"), "Bearer nt");
  server.on("/api/v1/sites", testkit::Reply{.status = 500});
  EXPECT_EQ(accounts::find(secrets, "netlify", "work").error().display(), "Netlify answered 500.");
  EXPECT_EQ(accounts::find(secrets, "Vercel", std::nullopt).error().display(),
            "There is nothing to find for \"Vercel\". It works for: netlify, vercel, cloudflare.");
  EXPECT_EQ(accounts::find(secrets, "vercel", "a#b").error().display(),
            pl::secrets::parse_profile("a#b").error().display());
}

TEST_F(Accounts, SignInSteps) {
  namespace sign_in = pl::cli::sign_in_cmd;
  ASSERT_TRUE(sign_in::steps_for(" chrome-web-store "));
  EXPECT_TRUE(sign_in::steps_for("chrome")->starts_with("Before you sign in (once, in Google Cloud):\n"));
  EXPECT_EQ(sign_in::steps_for("Chrome").error().display(), "There is no sign in for \"Chrome\". It exists for: chrome.");
  EXPECT_EQ(sign_in::check_client(secrets, "work").error().display(),
            "Save the OAuth client ID and secret first (Accounts, Chrome Web Store, or portlark accounts set "
            "chrome:client_id and chrome:client_secret): chrome:client_id#work is empty.");
  EXPECT_EQ(sign_in::open_browser("file:///etc/passwd").error().display(),
            "Only web addresses (https://...) can be opened.");

  // The sign-in with the default endpoints, pointed at loopback through the base table.
  testkit::HttpServer server;
  pl::http::set_base_for_tests("oauth", server.url(""));
  server.on("/token", testkit::Reply{.body = R"({"refresh_token":"rt"})", .content_type = "application/json"});
  ASSERT_TRUE(secrets.set("chrome:client_id#work", "cid").has_value());
  ASSERT_TRUE(secrets.set("chrome:client_secret#work", "cs").has_value());
  ASSERT_TRUE(sign_in::check_client(secrets, "work"));
  std::thread browser;
  auto got = sign_in::run(secrets, "chrome", "work", [&](const std::string& address) -> pl::Status {
    EXPECT_TRUE(address.starts_with("https://accounts.google.com/o/oauth2/v2/auth?client_id=cid&")) << address;
    const auto pairs = pl::http::query_pairs(address).value();
    std::string redirect, state;
    for (const auto& [k, v] : pairs) {
      if (k == "redirect_uri") redirect = v;
      if (k == "state") state = v;
    }
    browser = std::thread([redirect, state] {
      testkit::run_program("/bin/bash", {"-c", "exec 3<>/dev/tcp/127.0.0.1/" + redirect.substr(redirect.rfind(':') + 1) +
                                                 "; printf 'GET /?code=c&state=" + state +
                                                 " HTTP/1.1\\r\\n\\r\\n' >&3; cat <&3 >/dev/null"});
    });
    return {};
  });
  if (browser.joinable()) browser.join();
  ASSERT_TRUE(got) << got.error().display();
  EXPECT_EQ(*got, "Signed in. The Chrome Web Store refresh token is stored for Chrome Web Store (work).");
  EXPECT_EQ(secrets.get("chrome:refresh_token#work").value(), "rt");
}

}  // namespace
