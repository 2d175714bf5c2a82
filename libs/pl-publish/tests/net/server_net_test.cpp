// The own server against a real OpenSSH server on 127.0.0.1, started per test
// with its own host keys and one throwaway client key; and against fakes for
// what a real server never does. Everything runs with a temporary home whose
// ssh adds "-F /dev/null", so the person's ssh config plays no part.
#include <gtest/gtest.h>

#include <pwd.h>
#include <stdlib.h>
#include <unistd.h>

#include "../kind_calls.hpp"
#include "pl/json/json.hpp"
#include "pl/package/zip_write.hpp"
#include "pl/publish/kinds/server.hpp"
#include "pl/publish/kinds/server_ssh.hpp"
#include "pl/publish/request.hpp"
#include "pl/publish/run.hpp"
#include "testkit/scoped_env.hpp"
#include "testkit/http_server.hpp"
#include "testkit/peer.hpp"
#include "testkit/ssh.hpp"
#include "testkit/testkit.hpp"
#include "testkit/unprivileged.hpp"

namespace {

namespace fs = std::filesystem;
namespace server = pl::publish::server;
using Config = pl::model::DestinationConfig;

Config config_of(const std::string& json) { return pl::json::from_text<Config>(json).value(); }

// The connection test, the scan (a line per key: "{kind} {fingerprint}") and
// the trust, answered as a front end shows them, with `env` set for the call.
testkit::RunResult test(const testkit::Env& env, const std::string& config) {
  testkit::ScopedEnv scoped(env);
  return kind_calls::answered(pl::json::to_compact(server::test_connection(config_of(config))));
}
testkit::RunResult scan(const testkit::Env& env, const std::string& config) {
  testkit::ScopedEnv scoped(env);
  auto keys = server::scan_host(config_of(config));
  if (!keys) return kind_calls::answered(std::unexpected(keys.error()));
  std::string lines;
  for (const auto& key : *keys) lines += key.fingerprint.kind + " " + key.fingerprint.fingerprint + "\n";
  return {0, lines, ""};
}
testkit::RunResult trust(const testkit::Env& env, const std::string& config, std::string_view fingerprint) {
  testkit::ScopedEnv scoped(env);
  auto report = server::trust(config_of(config), fingerprint);
  return kind_calls::answered(report ? pl::Result<std::string>(pl::json::to_compact(*report))
                                     : std::unexpected(report.error()));
}

testkit::RunResult sh(const std::string& script) { return testkit::run_program("/bin/sh", {"-c", script}); }

// The loopback server with the calls made in its home, and a publish's input for it.
struct Sshd : testkit::Sshd {
  using testkit::Sshd::Sshd;
  testkit::Env env() const {
    auto env = bin.env();
    env["PORTLARK_HOME"] = (t / "store").string();
    env["-SSH_AUTH_SOCK"] = "";
    return env;
  }
  testkit::RunResult execute(const std::string& input_json) const {
    auto filed = kind_calls::listed(pl::json::from_text<pl::publish::PublishInput>(input_json).value(), env());
    if (!filed) return kind_calls::answered(std::unexpected(filed.error()));
    return kind_calls::execute(*filed, {}, env());
  }
  std::string input(const std::string& settings_more, const std::vector<fs::path>& files,
                    const std::string& version = "1.2.0") const {
    std::string artifacts;
    for (const auto& f : files)
      artifacts += R"({"path":")" + f.string() + R"(","kind":"zip","platform":"web","size":1},)";
    artifacts.pop_back();
    std::string c = config(settings_more);
    return R"({"product":{"id":"p","name":"Notes","root":")" + t.str() +
           R"(","source":{"kind":"local"},"added":"2026-01-01T00:00:00Z","destinations":[)" + config("") + R"(]},"config":)" + c +
           R"(,"version":")" + version + R"(","artifacts":[)" + artifacts + R"(],"notes":"","channel":"stable"})";
  }
};

#define NEEDS(server) PL_NEEDS_SSHD(server)

TEST(ServerSshd, TestTrustThenUpload) {
  Sshd s;
  NEEDS(s);
  testkit::write_file(s.known(), "");
  testkit::write_file(s.t / "a.zip", "a");
  testkit::write_file(s.t / "b.zip", "b");
  const std::string in = s.input("", {s.t / "a.zip", s.t / "b.zip"});

  // The plan says how to trust the server while its key is not trusted.
  // Said as the command line says it; the window names its setup's Test connection.
  const std::string first_time =
      "The first time, run portlark destinations test p 0 to see the server's key and trust it; ssh cannot ask here.";
  const auto planned_notes = [&] {
    testkit::ScopedEnv scoped(s.env());
    auto plan = server::Server().plan(pl::json::from_text<pl::publish::PublishInput>(in).value());
    EXPECT_TRUE(plan) << plan.error().display();
    return plan ? plan->notes : std::vector<std::string>{};
  };
  auto notes = planned_notes();
  EXPECT_NE(std::find(notes.begin(), notes.end(), first_time), notes.end());

  // The failure names the key it saw and the command that trusts it; no key "below".
  const std::string ed25519 = s.fingerprint("ed25519");
  auto untrusted = s.execute(in);
  EXPECT_EQ(untrusted.status, 1);
  EXPECT_NE(untrusted.err.find("Nothing was uploaded. This computer has not seen 127.0.0.1 before. It shows the key " +
                               ed25519 + " (ED25519). If that is the key your server shows, trust it with portlark "
                               "destinations test p 0 --trust " + ed25519),
            std::string::npos)
      << untrusted.err;
  EXPECT_NE(untrusted.err.find(", then publish again."), std::string::npos) << untrusted.err;
  EXPECT_EQ(untrusted.err.find("below"), std::string::npos) << untrusted.err;

  auto tested = test(s.env(), s.config());
  EXPECT_TRUE(tested.out.starts_with(
      R"({"state":"unknown_host","message":"This computer has not seen 127.0.0.1 before. Compare the key below with the one your server shows, then trust it.","fingerprints":[{"kind":"ED25519","fingerprint":")" +
      ed25519 + "\"}"))
      << tested.out << tested.err;
  // Keys after the first keep ssh-keyscan's order.
  auto scanned = scan(s.env(), s.config());
  EXPECT_EQ(testkit::lines(scanned.out).size(), 3u);
  EXPECT_EQ(testkit::lines(scanned.out)[0], "ED25519 " + ed25519);

  auto wrong = trust(s.env(), s.config(), "SHA256:not-this-one");
  EXPECT_EQ(wrong.status, 1);
  EXPECT_EQ(wrong.err, "The server's key is not the one you were shown. Nothing was trusted; test the connection "
                       "again and compare the key.\n");
  EXPECT_EQ(testkit::read_file(s.known()), "");

  for (int twice = 0; twice < 2; ++twice) {
    auto trusted = trust(s.env(), s.config(), "  " + ed25519 + " ");
    EXPECT_EQ(trusted.out, R"({"state":"ready","message":"Connected. The server is trusted and the key works. )" +
                               (s.t / "remote").string() +
                               R"( is not on the server yet; the first upload makes it, with any folder above it that is missing.","fingerprints":[]})"
                               "\n")
        << trusted.err;
    const auto lines = testkit::lines(testkit::read_file(s.known()));
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(lines[0].starts_with("[127.0.0.1]:" + std::to_string(s.port) + " ssh-ed25519 ")) << lines[0];
  }

  notes = planned_notes();
  EXPECT_EQ(std::find(notes.begin(), notes.end(), first_time), notes.end());

  auto sent = s.execute(in);
  ASSERT_EQ(sent.status, 0) << sent.err << sent.out;
  EXPECT_TRUE(sent.out.ends_with("\"remote_id\":\"" + s.user + "@127.0.0.1:" + (s.t / "remote").string() +
                                 "/\",\"manual_steps\":[],\"already_published\":false,\"by_hand\":false,"
                                 "\"processing\":false}\n"))
      << sent.out;
  EXPECT_EQ(testkit::read_file(s.t / "remote/a.zip"), "a");
  EXPECT_EQ(testkit::read_file(s.t / "remote/b.zip"), "b");
  // Their SHA256SUMS goes beside them.
  EXPECT_EQ(testkit::read_file(s.t / "remote/SHA256SUMS"),
            sh("cd '" + (s.t / "remote").string() + "' && sha256sum a.zip b.zip").out);
  // rsync keeps the modes it is given: the sums are as public as the files (a web server serves them),
  // while Portlark's accepted keys stay the person's own.
  EXPECT_NE(fs::status(s.t / "remote/SHA256SUMS").permissions() & fs::perms::others_read, fs::perms::none);
  EXPECT_EQ(fs::status(s.known()).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(fs::status(s.t / "remote/SHA256SUMS").permissions(), fs::status(s.t / "remote/a.zip").permissions());
  EXPECT_EQ(testkit::read_file(s.t / "remote/SHA256SUMS-1.2.0"), testkit::read_file(s.t / "remote/SHA256SUMS"));

  // The next version into the same folder: SHA256SUMS keeps the earlier
  // files' lines beside the new ones, and each version has its own list.
  testkit::write_file(s.t / "c.zip", "c");
  auto next = s.execute(s.input("", {s.t / "c.zip"}, "1.3.0"));
  ASSERT_EQ(next.status, 0) << next.err << next.out;
  const std::string remote = "cd '" + (s.t / "remote").string() + "' && ";
  EXPECT_EQ(testkit::read_file(s.t / "remote/SHA256SUMS"), sh(remote + "sha256sum a.zip b.zip c.zip").out);
  EXPECT_EQ(fs::status(s.t / "remote/SHA256SUMS").permissions(), fs::status(s.t / "remote/c.zip").permissions());
  EXPECT_EQ(testkit::read_file(s.t / "remote/SHA256SUMS-1.3.0"), sh(remote + "sha256sum c.zip").out);
  EXPECT_EQ(testkit::read_file(s.t / "remote/SHA256SUMS-1.2.0"), sh(remote + "sha256sum a.zip b.zip").out);
  EXPECT_EQ(sh(remote + "sha256sum -c SHA256SUMS SHA256SUMS-1.2.0 SHA256SUMS-1.3.0").status, 0);
  // A changed file sent again replaces its own line, and the others stay.
  testkit::write_file(s.t / "a.zip", "a2");
  auto again = s.execute(s.input("", {s.t / "a.zip"}, "1.3.1"));
  ASSERT_EQ(again.status, 0) << again.err << again.out;
  EXPECT_EQ(testkit::read_file(s.t / "remote/SHA256SUMS"), sh(remote + "sha256sum a.zip b.zip c.zip").out);
  // A list past 1 MB is no folder's list: nothing is sent and it stays as it is.
  const std::string big(2 << 20, 'x');
  testkit::write_file(s.t / "remote/SHA256SUMS", big);
  auto refused = s.execute(s.input("", {s.t / "a.zip"}, "1.3.2"));
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.err.find("Web: Nothing was uploaded: the SHA256SUMS in " + s.user + "@127.0.0.1:" +
                             (s.t / "remote").string() + "/ is larger than 1 MB or cannot be read"),
            std::string::npos)
      << refused.err;
  EXPECT_EQ(testkit::read_file(s.t / "remote/SHA256SUMS"), big);
  EXPECT_FALSE(fs::exists(s.t / "remote/SHA256SUMS-1.3.2"));

  // The same over scp, a folder's contents this time.
  testkit::write_file(s.t / "dist/sub/c.txt", "c");
  const std::string scp =
      s.input(R"(,"method":"scp","source":"dist","path":")" + (s.t / "remote-scp").string() + "\"", {s.t / "a.zip"});
  fs::create_directories(s.t / "remote-scp");
  auto copied = s.execute(scp);
  ASSERT_EQ(copied.status, 0) << copied.err << copied.out;
  EXPECT_EQ(testkit::read_file(s.t / "remote-scp/sub/c.txt"), "c");
  // Picked files over scp: the folder's SHA256SUMS is read the same way (none there yet), then merged.
  for (const char* version : {"1.0.0", "1.1.0"}) {
    testkit::write_file(s.t / (std::string("v") + version + ".zip"), version);
    auto picked = s.execute(s.input(R"(,"method":"scp","path":")" + (s.t / "remote-scp").string() + "\"",
                                    {s.t / (std::string("v") + version + ".zip")}, version));
    ASSERT_EQ(picked.status, 0) << picked.err << picked.out;
  }
  EXPECT_EQ(testkit::read_file(s.t / "remote-scp/SHA256SUMS"),
            sh("cd '" + (s.t / "remote-scp").string() + "' && sha256sum v1.0.0.zip v1.1.0.zip").out);
}

// A static site in a git repository, published as a person would: filed,
// approved and run, with Portlark's files under a folder named o'brien.
TEST(ServerSshd, ASiteGoesAsItsFilesIntoThePathItself) {
  Sshd s;
  NEEDS(s);
  const fs::path store = s.t / "o'brien" / "store";
  fs::create_directories(store);
  ASSERT_EQ(sh("ssh-keyscan -p " + std::to_string(s.port) + " 127.0.0.1 > \"" + (store / "known_hosts").string() +
               "\" 2>/dev/null").status,
            0);
  auto env = s.env();
  env["PORTLARK_HOME"] = store.string();
  env["GIT_CONFIG_GLOBAL"] = "/dev/null";
  testkit::ScopedEnv scoped(env);
  testkit::GitRepo repo(s.t / "site");
  repo.write(".gitignore", ".env\n.env.production\n");
  repo.write("index.html", "<h1>hi</h1>");
  repo.write("css/site.css", "h1{}");
  repo.commit("site");
  repo.write(".env", "API_KEY=sk-live-abcdefghijkl");
  // A harmless name that leads to what git ignores stays behind with it.
  repo.write(".env.production", "SECRET=abc");
  fs::create_symlink(".env.production", s.t / "site/notes.txt");

  auto config = pl::json::from_text<Config>(s.config()).value();
  config.settings.erase("known_hosts_file");  // the store's own, under o'brien
  pl::model::Product product;
  product.id = "site";
  product.name = "Site";
  product.root = s.t / "site";
  product.added = "2026-01-01T00:00:00Z";
  product.destinations.push_back(config);
  pl::model::Artifact folder;
  folder.path = product.root;
  folder.kind = "web";
  folder.platform = pl::model::Platform::web;

  auto ctx = kind_calls::open(store);
  ASSERT_TRUE(ctx.store.save_product(product));
  auto filed = pl::publish::request_publish_with(ctx, product, 0, "1.0.0", {folder}, "", pl::approvals::Requester::cli,
                                                 {}, std::nullopt);
  ASSERT_TRUE(filed) << filed.error().display();
  const auto& notes = filed->request.plan.notes;
  EXPECT_NE(std::find(notes.begin(), notes.end(),
                      "Left out: .env (ignored by git), .env.production (ignored by git), .git, .gitignore, "
                      "notes.txt \u2192 .env.production (a link to a left-out file)."),
            notes.end())
      << pl::json::to_compact(pl::json::to_value(notes));
  EXPECT_EQ(filed->request.plan.steps[0].description,
            "Copy 2 files over SSH to " + s.user + "@127.0.0.1:" + (s.t / "remote").string() + "/");
  // The request keeps the site at the size of what goes (index.html and css/site.css), not of its .git.
  const pl::json::Value* kept = filed->request.payload.find("artifacts");
  ASSERT_TRUE(kept && kept->as_array() && kept->as_array()->size() == 1u);
  EXPECT_EQ(*(*kept->as_array())[0].find("size"), pl::json::Value(uint64_t{15}));
  ASSERT_TRUE(ctx.approvals.decide(filed->request.id, true));
  const std::string ran = kind_calls::ended(ctx, pl::publish::run_approved(ctx, filed->request.id));
  EXPECT_TRUE(ran.ends_with("succeeded\n")) << ran;
  EXPECT_EQ(testkit::read_file(s.t / "remote/index.html"), "<h1>hi</h1>");
  EXPECT_EQ(testkit::read_file(s.t / "remote/css/site.css"), "h1{}");
  for (const char* gone : {".git", ".env", ".env.production", "notes.txt", ".gitignore", "site"})
    EXPECT_FALSE(fs::exists(fs::symlink_status(s.t / "remote" / gone))) << gone;

  // The same .env not ignored stops the plan with a sentence naming it; nothing is filed.
  repo.write(".gitignore", ".env.production\n");
  auto stopped = pl::publish::request_publish_with(ctx, product, 0, "1.0.1", {folder}, "",
                                                   pl::approvals::Requester::cli, {}, std::nullopt);
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error().display(),
            "Web: " + (product.root / ".env").string() +
                " looks like an environment file, a secret that must not go to a server. Add it to .gitignore or move "
                "it out of " + product.root.string() + ". Nothing is sent.");

  // Secrets under other names: an editor's backup, "env.*", a credentials
  // file's backup and an armoured OpenPGP key under a harmless name. Not
  // ignored, they stop the filing, every one named in the one sentence.
  repo.write(".gitignore", ".env\n.env.production\n");
  repo.write("prod.env~", "API_KEY=sk-live-older");
  repo.write("env.json", R"({"token":"tok-abc"})");
  repo.write("secrets.yml.bak", "token: tok-abc");
  repo.write("backup.asc", "-----BEGIN PGP PRIVATE KEY BLOCK-----\n\n" + std::string(64, 'l') +
                               "\n-----END PGP PRIVATE KEY BLOCK-----\n");
  stopped = pl::publish::request_publish_with(ctx, product, 0, "1.0.2", {folder}, "", pl::approvals::Requester::cli,
                                              {}, std::nullopt);
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error().display(),
            "Web: 4 files in " + product.root.string() +
                " must not go to a server: backup.asc (holds a private key), env.json (an environment file), "
                "prod.env~ (an environment file), secrets.yml.bak (a credentials file). Add them to .gitignore or "
                "move them out of the folder. Nothing is sent.");
  // Ignored, they stay behind, each named in the plan, and the site goes without them.
  repo.write(".gitignore", ".env\n.env.production\n*~\nenv.json\n*.bak\n*.asc\n");
  auto again = pl::publish::request_publish_with(ctx, product, 0, "1.0.3", {folder}, "",
                                                 pl::approvals::Requester::cli, {}, std::nullopt);
  ASSERT_TRUE(again) << again.error().display();
  const auto& left = again->request.plan.notes;
  EXPECT_NE(std::find(left.begin(), left.end(),
                      "Left out: .env (ignored by git), .env.production (ignored by git), .git, .gitignore, "
                      "backup.asc (ignored by git), env.json (ignored by git), notes.txt \u2192 .env.production (a "
                      "link to a left-out file), prod.env~ (ignored by git), secrets.yml.bak (ignored by git)."),
            left.end())
      << pl::json::to_compact(pl::json::to_value(left));
  ASSERT_TRUE(ctx.approvals.decide(again->request.id, true));
  const std::string sent = kind_calls::ended(ctx, pl::publish::run_approved(ctx, again->request.id));
  EXPECT_TRUE(sent.ends_with("succeeded\n")) << sent;
  EXPECT_EQ(testkit::read_file(s.t / "remote/index.html"), "<h1>hi</h1>");
  for (const char* gone : {"prod.env~", "env.json", "secrets.yml.bak", "backup.asc"})
    EXPECT_FALSE(fs::exists(fs::symlink_status(s.t / "remote" / gone))) << gone;
}

// A site whose tar.gz holds a .env and a token is refused before anything
// is sent, each member named; with a clean archive the same site goes, real
// rsync to a real sshd, and the plan's first note names what the scan could
// not judge (a secret-looking name set to a literal).
TEST(ServerSshd, ASecretInsideAnArchiveNeverReachesTheServer) {
  Sshd s;
  NEEDS(s);
  const fs::path store = s.t / "store";
  fs::create_directories(store);
  ASSERT_EQ(sh("ssh-keyscan -p " + std::to_string(s.port) + " 127.0.0.1 > \"" + (store / "known_hosts").string() +
               "\" 2>/dev/null").status,
            0);
  auto env = s.env();
  env["GIT_CONFIG_GLOBAL"] = "/dev/null";
  testkit::ScopedEnv scoped(env);
  const fs::path site = s.t / "site";
  testkit::write_file(site / "index.html", "<h1>hi</h1>");
  testkit::write_file(site / "config.js", "export default { jwtSecret: \"k3yboard-cat-9d8f7a\" };\n");
  std::string token = "ghp_";
  for (int i = 0; i < 36; ++i) token += "aB3dE5gH7jK9mN2pQ4sT6vW8yZ"[(i * 7 + 3) % 26];
  testkit::write_file(s.t / "backup/.env", "API_KEY=made-up\n");
  testkit::write_file(s.t / "backup/notes/today.txt", "push with " + token + "\n");
  testkit::write_file(s.t / "clean/index.html", "<h1>old</h1>");
  const auto tar_gz = [&](const fs::path& from) {
    namespace zip = pl::package::zip;
    fs::remove(site / "backup.tar.gz");
    auto listing = zip::list_for_zip(from, zip::Top::contents);
    ASSERT_TRUE(listing) << listing.error().display();
    ASSERT_TRUE(zip::write_tar_gz(*listing, site / "backup.tar.gz", 1));
  };
  tar_gz(s.t / "backup");

  auto config = pl::json::from_text<Config>(s.config()).value();
  config.settings.erase("known_hosts_file");  // the store's own
  pl::model::Product product;
  product.id = "site";
  product.name = "Site";
  product.root = site;
  product.added = "2026-01-01T00:00:00Z";
  product.destinations.push_back(config);
  pl::model::Artifact folder;
  folder.path = site;
  folder.kind = "web";
  folder.platform = pl::model::Platform::web;
  auto ctx = kind_calls::open(store);
  ASSERT_TRUE(ctx.store.save_product(product));
  const auto ask = [&](std::string_view version) {
    return pl::publish::request_publish_with(ctx, product, 0, std::string(version), {folder}, "",
                                             pl::approvals::Requester::cli, {}, std::nullopt);
  };

  auto refused = ask("1.0.0");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().display(),
            "Web: 2 files in " + site.string() + " must not go to a server: backup.tar.gz:.env (an environment file), "
            "backup.tar.gz:notes/today.txt (holds a GitHub token). Take them out of the archive, or leave the "
            "archive out of the site (.gitignore). Nothing is sent.");
  EXPECT_FALSE(fs::exists(s.t / "remote/index.html"));

  tar_gz(s.t / "clean");
  auto filed = ask("1.0.1");
  ASSERT_TRUE(filed) << filed.error().display();
  ASSERT_FALSE(filed->request.plan.notes.empty());
  EXPECT_EQ(filed->request.plan.notes.front(),
            "Look at these before you approve; the scan cannot tell whether they hold secrets: config.js: "
            "`jwtSecret` is set to a literal.");
  ASSERT_TRUE(ctx.approvals.decide(filed->request.id, true));
  const std::string ran = kind_calls::ended(ctx, pl::publish::run_approved(ctx, filed->request.id));
  EXPECT_TRUE(ran.ends_with("succeeded\n")) << ran;
  EXPECT_EQ(testkit::read_file(s.t / "remote/index.html"), "<h1>hi</h1>");
  EXPECT_EQ(testkit::read_file(s.t / "remote/backup.tar.gz"), testkit::read_file(site / "backup.tar.gz"));
}

// The programs a publish's job started, by the lines it logged ("info $ ssh …").
std::vector<std::string> programs_run(const std::string& out) {
  std::vector<std::string> run;
  for (const auto& line : testkit::lines(out))
    if (line.starts_with("info $ ")) {
      const std::string program = line.substr(7, line.find(' ', 7) - 7);
      run.push_back(fs::path(program).filename().string());
    }
  return run;
}

// The remote folder is asked for before anything is sent: one the login may
// not write stops the publish there, named with the permission, and the
// connection test says so first; a missing one is made with the folders
// above it ("~/" is the login's home). The server's sessions run without
// privileges, so permissions count also when the tests run as root.
TEST(ServerSshd, TheFolderIsAskedForBeforeAnythingIsSent) {
  Sshd s(testkit::Sshd::Session::unprivileged);
  NEEDS(s);
  ASSERT_EQ(sh("ssh-keyscan -p " + std::to_string(s.port) + " 127.0.0.1 > '" + s.known().string() + "' 2>/dev/null").status, 0);
  const fs::path base = s.home_on_server();
  fs::create_directories(base / "locked");
  fs::permissions(base / "locked", fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                       fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
  testkit::write_file(s.t / "a.zip", "a");
  const std::string u = s.session_user;
  const std::string connected = "Connected. The server is trusted and the key works. ";
  const std::string blocked = (base / "locked/site").string() + " is not on 127.0.0.1 yet, and " + u +
                              " may not make it: " + u + " may not write to " + (base / "locked").string() +
                              " (permission denied). Choose a remote folder (path) that " + u +
                              " can write to, or make " + (base / "locked/site").string() + " on the server for " + u +
                              ".";
  const std::string locked = u + " may not write to " + (base / "locked").string() +
                             " on 127.0.0.1 (permission denied). Choose a remote folder (path) that " + u +
                             " can write to, or let " + u + " write to that folder on the server.";
  struct Case {
    std::string path, method;
    std::string state, message;  // of the connection test
    std::optional<std::string> refused;  // the publish's sentence; none: it is sent
    fs::path placed;                     // where a.zip then is
  };
  const Case cases[] = {
      {(base / "locked/site").string(), "rsync", "other", connected + "But " + blocked, "Nothing was uploaded. " + blocked, {}},
      {(base / "locked/site").string(), "scp", "other", connected + "But " + blocked, "Nothing was uploaded. " + blocked, {}},
      {(base / "locked").string(), "rsync", "other", connected + "But " + locked, "Nothing was uploaded. " + locked, {}},
      {"~/www/gotool", "rsync", "ready",
       connected + "~/www/gotool is not on the server yet; the first upload makes it, with any folder above it that is "
                   "missing.",
       std::nullopt, base / "www/gotool/a.zip"},
      {(base / "deep/er/site").string(), "scp", "ready",
       connected + (base / "deep/er/site").string() +
           " is not on the server yet; the first upload makes it, with any folder above it that is missing.",
       std::nullopt, base / "deep/er/site/a.zip"},
      {(base / "www").string(), "scp", "ready", connected + u + " can write to " + (base / "www").string() + " there.",
       std::nullopt, base / "www/a.zip"},
  };
  for (const auto& c : cases) {
    const std::string more = R"(,"path":")" + c.path + R"(","method":")" + c.method + "\"";
    auto tested = test(s.env(), s.config(more));
    EXPECT_EQ(tested.out, R"({"state":")" + c.state + R"(","message":")" + c.message + R"(","fingerprints":[]})" "\n")
        << c.path << " " << c.method << tested.err;
    auto sent = s.execute(s.input(more, {s.t / "a.zip"}));
    const auto run = programs_run(sent.out);
    if (c.refused) {
      EXPECT_EQ(sent.status, 1) << sent.out;
      EXPECT_EQ(sent.err, *c.refused + "\n") << c.path << " " << c.method;
      // Nothing but the question went to the server: no upload started.
      EXPECT_EQ(std::count(run.begin(), run.end(), c.method), 0) << sent.out;
      EXPECT_TRUE(fs::is_empty(base / "locked"));
    } else {
      EXPECT_EQ(sent.status, 0) << c.path << " " << c.method << sent.err << sent.out;
      EXPECT_GE(std::count(run.begin(), run.end(), c.method), 1) << sent.out;
      EXPECT_EQ(testkit::read_file(c.placed), "a") << c.path;
    }
  }
}

// The server took the folder but not a file in it: rsync's and scp's own
// words, with the permission and the file or folder, not the keys.
TEST(ServerSshd, AFileTheServerWillNotWriteIsNamed) {
  Sshd s(testkit::Sshd::Session::unprivileged);
  NEEDS(s);
  ASSERT_EQ(sh("ssh-keyscan -p " + std::to_string(s.port) + " 127.0.0.1 > '" + s.known().string() + "' 2>/dev/null").status, 0);
  const fs::path site = s.home_on_server() / "site";
  fs::create_directories(site / "css");
  testkit::write_file(s.t / "dist/css/a.css", "a");
  testkit::write_file(s.t / "dist/index.html", "i");
  testkit::write_file(s.t / "a.zip", "a");
  // The folder is the session's own; css in it is closed to writing.
  if (::geteuid() == 0) {
    const passwd* pw = ::getpwnam(testkit::kUnprivilegedAccount);
    ASSERT_TRUE(pw);
    ASSERT_EQ(::chown(site.c_str(), pw->pw_uid, pw->pw_gid), 0);
  }
  fs::permissions(site / "css", fs::perms::owner_read | fs::perms::owner_exec | fs::perms::others_read |
                                    fs::perms::others_exec);
  const std::string advice = " Choose a remote folder (path) that " + s.user + " can write to, or give " + s.user +
                             " permission to write there.";
  const std::pair<std::string, std::string> cases[] = {
      {"rsync", "The upload did not finish. rsync could not write into the folder " + (site / "css").string() +
                    " on 127.0.0.1: Permission denied." + advice},
      {"scp", "The upload did not finish. scp could not write " + (site / "css/a.css").string() +
                  " on 127.0.0.1: Permission denied." + advice},
  };
  for (const auto& [method, sentence] : cases) {
    auto sent = s.execute(s.input(R"(,"path":")" + site.string() + R"(","method":")" + method + R"(","source":"dist")",
                                  {s.t / "a.zip"}));
    EXPECT_EQ(sent.status, 1) << sent.out;
    EXPECT_EQ(sent.err, sentence + "\n") << method << sent.out;
  }
}

TEST(ServerSshd, KeysTheServerRefusesOrThatAreLocked) {
  Sshd s;
  NEEDS(s);
  ASSERT_EQ(sh("ssh-keyscan -p " + std::to_string(s.port) + " 127.0.0.1 > '" + s.known().string() + "' 2>/dev/null").status, 0);
  s.keygen("-t ed25519 -f '" + (s.t / "other").string() + "'");
  auto locked = sh("ssh-keygen -q -t ed25519 -N 'secret words' -f '" + (s.t / "locked").string() + "'");
  ASSERT_EQ(locked.status, 0);
  const auto with_key = [&](const fs::path& key) {
    std::string c = s.config();
    const std::string from = s.client().string() + "\"";
    return c.replace(c.find(from), from.size(), key.string() + "\"");
  };
  auto other = test(s.env(), with_key(s.t / "other"));
  EXPECT_EQ(other.out, R"({"state":"key_not_accepted","message":"127.0.0.1 did not accept the key )" +
                           (s.t / "other").string() + ". Add its public key to the server: ssh-copy-id -p " + std::to_string(s.port) + " -i '" +
                           (s.t / "other").string() + "'.pub " + s.user +
                           R"(@127.0.0.1 in a terminal (it asks for your password once).","fingerprints":[]})" "\n")
      << other.err;
  auto passphrase = test(s.env(), with_key(s.t / "locked"));
  EXPECT_NE(passphrase.out.find(R"("state":"passphrase_key","message":"The key )" + (s.t / "locked").string() +
                                " has a passphrase, and ssh cannot ask for it here. Run ssh-add '"),
            std::string::npos)
      << passphrase.out;
}

// ---------------------------------------------------------------- fakes

TEST(ServerFake, ScanWithOnlyCommentsAndAnSshThatHangs) {
  testkit::TempDir t;
  testkit::FakeTools tools(t / "home");
  tools.fake("ssh-keyscan", R"({"rules":[{"stderr":"# 127.0.0.1:22 SSH-2.0-OpenSSH_9.2\n","stdout":"# only a comment\n\n"}]})");
  tools.fake("ssh", R"({"rules":[{"stderr":"Host key verification failed.\n","exit":255}]})");
  const std::string config =
      R"({"kind":"server","label":"Web","settings":{"host":"127.0.0.1","path":"/srv","known_hosts_file":")" +
      (t / "known").string() + R"("}})";
  auto env = tools.env();
  env["PORTLARK_HOME"] = (t / "store").string();
  const std::string did_not_answer =
      "127.0.0.1 did not answer with a host key. Check the host name and port, and that the server is on.";
  auto scanned = scan(env, config);
  EXPECT_EQ(scanned.status, 1);
  EXPECT_EQ(scanned.err, did_not_answer + "\n");
  auto tested = test(env, config);
  EXPECT_EQ(tested.out, R"({"state":"unreachable","message":")" + did_not_answer + R"(","fingerprints":[]})" "\n");

  // An ssh that outlasts its limit has no exit status, and says nothing.
  tools.fake("ssh", R"({"rules":[{"sleep_ms":60000}]})");
  setenv("PL_FAKE_DIR", tools.dir().c_str(), 1);
  setenv("PORTLARK_NO_SHELL_PATH", "1", 1);
  pl::model::DestinationConfig c{.kind = "server", .label = "Web",
                                 .settings = {{"host", "h"}, {"tool_path.ssh", (tools.bin_dir() / "ssh").string()}}};
  auto asked = pl::publish::server::ask(c, "ssh", {"h", "true"}, std::chrono::milliseconds(300));
  ASSERT_TRUE(asked);
  EXPECT_FALSE(asked->code);
  EXPECT_EQ(pl::publish::server::explain_ssh(c, asked->output).message, "ssh could not log in: no answer");
}

}  // namespace
