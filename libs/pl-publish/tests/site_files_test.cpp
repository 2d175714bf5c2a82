// Which files of a site folder go up: what is left out and why, what stops
// the publish before anything is sent, and the copy of exactly the approved
// files. git is real; the person's own git configuration plays no part.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <random>
#include <span>

#include "pl/base/encoding.hpp"
#include "pl/json/json.hpp"
#include "pl/package/zip_write.hpp"
#include "pl/publish/secret_scan.hpp"
#include "pl/publish/site_files.hpp"
#include "testkit/scoped_env.hpp"
#include "testkit/testkit.hpp"
#include "testkit/unprivileged.hpp"

namespace {

namespace fs = std::filesystem;
namespace site_files = pl::publish::site_files;
using Strings = std::vector<std::string>;

struct SiteFiles : ::testing::Test {
  testkit::TempDir t;
  testkit::ScopedEnv env{{{"GIT_CONFIG_GLOBAL", "/dev/null"}, {"GIT_CONFIG_NOSYSTEM", "1"}}};

  static Strings paths(const site_files::Selection& s) {
    Strings out;
    for (const auto& f : s.files) out.push_back(f.path);
    return out;
  }
  // The selection's files, or the refusal as a front end shows it.
  static std::string picked(const fs::path& folder, site_files::Use use = site_files::Use::served,
                            const Strings& stored = {}) {
    auto s = site_files::select({folder, use}, "Web", stored);
    if (!s) return s.error().display();
    std::string out;
    for (const auto& p : paths(*s)) out += (out.empty() ? "" : " ") + p;
    return out;
  }
  // A site of index.html and one file, refused for what that file holds
  // (`why`) or, with no why, sent as it is.
  struct Held {
    std::string name, body, why;
  };
  void expect_scanned(std::span<const Held> cases) {
    for (const auto& c : cases) {
      const fs::path dir = t / ("c-" + c.name);
      testkit::write_file(dir / "index.html", "x");
      testkit::write_file(dir / c.name, c.body);
      EXPECT_EQ(picked(dir), c.why.empty() ? (c.name < "index.html" ? c.name + " index.html" : "index.html " + c.name)
                                           : "Web: " + dir.string() + "/" + c.name + " holds " + c.why +
                                                 ". Take it out of the file, or leave the file out of the site "
                                                 "(.gitignore). Nothing is sent.")
          << c.name;
    }
  }
};

TEST_F(SiteFiles, WhatGoesAndWhatIsLeftOut) {
  testkit::GitRepo repo(t / "site");
  repo.write(".gitignore", ".env\nnode_modules/\n*.log\n");
  repo.write("index.html", "<h1>hi</h1>");
  repo.write("css/a.css", "a{}");
  repo.write(".well-known/security.txt", "Contact: x");
  repo.write(".htaccess", "Options -Indexes");
  repo.write(".editorconfig", "root = true");
  repo.write(".nvmrc", "20");
  repo.write("_redirects", "/a /b");
  repo.commit("site");
  repo.write(".env", "API_KEY=sk-live-1234567890");
  repo.write("node_modules/x/y.js", "x");
  repo.write("debug.log", "log");
  repo.write("img/.DS_Store", "x");
  repo.write("new.html", "not committed yet, still the site's");

  auto s = site_files::select({t / "site"}, "Web", {});
  ASSERT_TRUE(s) << s.error().display();
  EXPECT_EQ(paths(*s), (Strings{".htaccess", ".well-known/security.txt", "_redirects", "css/a.css", "index.html",
                                "new.html"}));
  EXPECT_EQ(site_files::notes(*s),
            (Strings{"Sends 6 files (80 B) from " + (t / "site").string() +
                         ": .htaccess, .well-known/security.txt, _redirects, css/a.css, index.html, new.html.",
                     "Left out: .editorconfig, .env (ignored by git), .git, .gitignore, .nvmrc, debug.log (ignored by "
                     "git), img/.DS_Store, node_modules (ignored by git)."}));
  EXPECT_EQ(s->files[4].sha256, "e7fbb6fbbf4ce294913eb62b53ff03a7546649cfdc0d824d9e3a2b4541502f7f");
  // A project the host builds keeps the few dot-files its build reads.
  EXPECT_EQ(picked(t / "site", site_files::Use::built),
            ".htaccess .nvmrc .well-known/security.txt _redirects css/a.css index.html new.html");

  // A build's output that git ignores as a whole is sent as it is, less its dot-files.
  repo.write(".gitignore", "dist/\nout/*\n");
  repo.write("dist/index.html", "x");
  repo.write("dist/app.log", "x");
  repo.write("dist/.DS_Store", "x");
  repo.write("out/index.html", "x");
  EXPECT_EQ(picked(t / "site/dist"), "app.log index.html");
  EXPECT_EQ(picked(t / "site/out"), "index.html");
  // A folder named with a trailing "/." or "/" (a source of ".") is shown as a person writes it.
  for (const std::string tail : {"/.", "/"}) {
    auto named = site_files::select({(t / "site/dist").string() + tail}, "Web", {});
    ASSERT_TRUE(named) << named.error().display();
    EXPECT_EQ(site_files::notes(*named).front(),
              "Sends 2 files (2 B) from " + (t / "site/dist").string() + ": app.log, index.html.");
  }
  // Outside any repository only the names decide.
  testkit::write_file(t / "plain/a.log", "x");
  testkit::write_file(t / "plain/.git/config", "x");
  EXPECT_EQ(picked(t / "plain"), "a.log");
}

TEST_F(SiteFiles, WhatStopsThePublish) {
  const auto folder = [&](const std::string& name) {
    const fs::path dir = t / name;
    testkit::write_file(dir / "index.html", "<h1>hi</h1>");
    return dir;
  };
  struct Case {
    std::string name;
    std::function<void(const fs::path&)> make;
    std::string want;  // the files sent, or the start of the refusal after the folder
  };
  const std::string key = "-----BEGIN OPENSSH PRIVATE KEY-----\n" + std::string(64, 'A') + "\n";
  const Case cases[] = {
      {"env", [](const fs::path& d) { testkit::write_file(d / ".env", "A=1"); },
       "/.env looks like an environment file, a secret that must not go to a server. Add it to .gitignore or move it "
       "out of "},
      {"env-local", [](const fs::path& d) { testkit::write_file(d / "conf/.env.production", "A=1"); },
       "/conf/.env.production looks like an environment file"},
      {"pem", [](const fs::path& d) { testkit::write_file(d / "certs/site.PEM", "x"); },
       "/certs/site.PEM looks like a key or certificate file"},
      {"ssh-key", [](const fs::path& d) { testkit::write_file(d / "id_ed25519", "x"); }, "/id_ed25519 looks like an SSH key"},
      {"templates", [](const fs::path& d) {
         testkit::write_file(d / ".env.example", "A=");
         testkit::write_file(d / "id_card.png", "x");
       }, "id_card.png index.html"},
      {"stored", [](const fs::path& d) { testkit::write_file(d / "app.js", "const k = 'tok-stored-123456', short;"); },
       "/app.js holds one of your stored keys. Take it out of the file, or leave the file out of the site (.gitignore)."},
      {"private-key", [&](const fs::path& d) { testkit::write_file(d / "notes.txt", key); }, "/notes.txt holds a private key."},
      {"key-heading", [](const fs::path& d) { testkit::write_file(d / "lib.js", "s='-----BEGIN RSA PRIVATE KEY-----'"); },
       "index.html lib.js"},
      {"link-nowhere", [](const fs::path& d) { fs::create_symlink(d / "gone", d / "dead"); },
       "/dead is a link that leads nowhere."},
      {"link-inside", [](const fs::path& d) { fs::create_symlink(d / "index.html", d / "home.html"); },
       "home.html index.html"},
      {"link-folder", [](const fs::path& d) {
         fs::create_directories(d / "a");
         fs::create_symlink(d / "a", d / "b");
       }, "/b is a link to a folder."},
      {"line-break", [](const fs::path& d) { testkit::write_file(d / "a\nb.html", "x"); },
       "/a\\nb.html has a line break, another control character or bytes that are not UTF-8 in its name"},
      {"pipe", [](const fs::path& d) { ASSERT_EQ(::mkfifo((d / "p").c_str(), 0600), 0); },
       "/p is neither a file nor a folder"},
      {"empty", [](const fs::path& d) {
         fs::remove(d / "index.html");
         testkit::write_file(d / ".DS_Store", "x");
       }, "has no files to send (everything in it is left out: .DS_Store)."},
  };
  testkit::write_file(t / "elsewhere", "x");
  for (const auto& c : cases) {
    const fs::path dir = folder(c.name);
    c.make(dir);
    // A stored value shorter than a key's would match ordinary text, so "short" is not looked for.
    const std::string got = picked(dir, site_files::Use::served, {"tok-stored-123456", "short"});
    if (c.want.starts_with("/"))
      EXPECT_TRUE(got.starts_with("Web: " + dir.string() + c.want) && got.ends_with(" Nothing is sent."))
          << c.name << ": " << got;
    else if (c.want.starts_with("has "))
      EXPECT_EQ(got, "Web: " + dir.string() + " " + c.want) << c.name;
    else
      EXPECT_EQ(got, c.want) << c.name;
  }
  // A file that cannot be read is named too.
  const fs::path dir = folder("unreadable");
  testkit::write_file(dir / "secret.html", "x");
  PL_AS_UNPRIVILEGED({t.path()}, [&] {
    fs::permissions(dir / "secret.html", fs::perms::none);
    EXPECT_TRUE(picked(dir).starts_with("Web: " + (dir / "secret.html").string() + " cannot be read"))
        << picked(dir);
  });
}

// Names that say a file holds a secret stop the publish; their harmless kin do not.
TEST_F(SiteFiles, SecretNames) {
  const std::pair<std::string, std::string> names[] = {
      {"prod.env", "an environment file"},        {"secrets.env", "an environment file"},
      {"env.production", "an environment file"},  {"env.staging.local", "an environment file"},
      {"app.env.production", "an environment file"}, {"credentials.json", "a credentials file"},
      {"credentials", "a credentials file"},      {"secrets.yml", "a credentials file"},
      {".netrc", "a credentials file"},           {".git-credentials", "a credentials file"},
      {"client_secret_123.apps.json", "a credentials file"}, {"server.key", "a key or certificate file"},
      {"AuthKey_ABC.p8", "a key or certificate file"}, {"release.keystore", "a key or certificate file"},
      {"env.js", ""}, {"environment.html", ""}, {"keys.html", ""}, {"credentials.html", ""}, {".env.sample", ""},
      {"monkey.txt", ""},
      // Backups and editors' copies hold what the file held, whatever they add to its name.
      {"prod.env~", "an environment file"},       {"prod.env-old", "an environment file"},
      {".env.swp", "an environment file"},        {"#prod.env#", "an environment file"},
      {"ENV.Production_bak", "an environment file"}, {"secrets.yml.bak", "a credentials file"},
      {"credentials.json.bak", "a credentials file"}, {"secrets.json.orig.1", "a credentials file"},
      {"id_rsa.bak", "an SSH key"},               {"id_ed25519.old~", "an SSH key"},
      {"server.key.2", "a key or certificate file"}, {"site.pem.save", "a key or certificate file"},
      // Served as text once ".txt" is added, they hold the same; a key's name so changed is judged by its bytes.
      {"secrets.json.txt", "a credentials file"}, {"credentials.txt", "a credentials file"},
      {"wp-config.php.txt", "a WordPress settings file"}, {"server.key.txt", ""},
      // "env.*" is read as ".env.*" is: data is a secret, a template or source code is not.
      {"env.json", "an environment file"},        {"env.yml", "an environment file"},
      {"app.env.toml", "an environment file"},    {"env.example", ""},
      {"env.production.sample", ""},              {"env.d.ts", ""},
      {"app.env.template", ""},                   {"index.html.bak", ""},
      {"notes.1", ""},
      // Written without their dot, and the files of tools that keep every secret they were given.
      {"env", "an environment file"},             {"npmrc", "an npm settings file"},
      {"secrets", "a credentials file"},          {"env~", "an environment file"},
      {"myproj-firebase-adminsdk-ab12c-0123456789.json", "a service account key"},
      {"terraform.tfstate", "a Terraform state file"}, {"terraform.tfstate.backup", "a Terraform state file"},
      {"prod.tfvars", "a Terraform variables file"}, {"prod.tfvars.json", "a Terraform variables file"},
      {"wp-config.php", "a WordPress settings file"}, {"wp-config-sample.php", ""},
      {"secrets.html", ""},                       {"environment", ""},
      {"adminsdk.md", ""},                        {"npmrc.md", ""},
  };
  for (const auto& [name, why] : names) {
    const fs::path dir = t / ("n-" + name);
    testkit::write_file(dir / "index.html", "x");
    testkit::write_file(dir / name, "x");
    const std::string got = picked(dir);
    if (why.empty())
      EXPECT_TRUE(got == "index.html" || got == "index.html " + name || got == name + " index.html") << name << ": " << got;
    else
      EXPECT_EQ(got, "Web: " + (dir / name).string() + " looks like " + why +
                         ", a secret that must not go to a server. Add it to .gitignore or move it out of " +
                         dir.string() + ". Nothing is sent.")
          << name;
  }
}

// Every file that must not go is named in one refusal: by name or by what it
// holds, with what to do for each. A file git already tracks is sent
// whatever .gitignore says, so it is told to leave git's index first.
TEST_F(SiteFiles, EverySecretInOneRefusal) {
  testkit::GitRepo repo(t / "site");
  const fs::path d = t / "site";
  repo.write("index.html", "<h1>hi</h1>");
  repo.write("prod.env", "API_KEY=1");
  repo.write("-prod.env.bak", "TOKEN=1");
  repo.commit("site, with what should never have been committed");
  repo.write(".gitignore", "prod.env\n*.bak\n");
  repo.write("env.json", "{}");
  repo.write("keys/backup.asc", "-----BEGIN PGP PRIVATE KEY BLOCK-----\nComment: backup\n\n" + std::string(64, 'l') +
                                    "\n=abcd\n-----END PGP PRIVATE KEY BLOCK-----\n");
  const std::string root = fs::canonical(d).string();
  EXPECT_EQ(picked(d), "Web: 4 files in " + root +
                           " must not go to a server: -prod.env.bak (an environment file), env.json (an "
                           "environment file), keys/backup.asc (holds a private key), prod.env (an environment file). "
                           "Add env.json and keys/backup.asc to .gitignore or move them out of the folder. Git already "
                           "tracks -prod.env.bak and prod.env, so .gitignore alone cannot leave them out: run "
                           "git rm --cached -- -prod.env.bak prod.env in " + root +
                           ", then add them to .gitignore (earlier commits still hold them). Nothing is sent.");
  // Done as told, the rest are what is left: one tracked file alone, by name and by what it holds.
  repo.git({"rm", "--cached", "-q", "--", "-prod.env.bak", "prod.env"});
  fs::remove(d / "env.json");
  fs::remove(d / "keys/backup.asc");
  EXPECT_EQ(picked(d), "index.html");
  repo.write("app.env", "A=1");
  repo.commit("again");
  EXPECT_EQ(picked(d), "Web: " + root + "/app.env looks like an environment file, a secret that must not go to a "
                       "server. Git already tracks it, so .gitignore alone cannot leave it out: run git rm --cached "
                       "app.env in " + root + ", then add it to .gitignore (earlier commits still hold it). Nothing is "
                       "sent.");
  repo.git({"rm", "-q", "app.env"});
  repo.write("notes.txt", "-----BEGIN OPENSSH PRIVATE KEY-----\n" + std::string(64, 'A') + "\n");
  repo.commit("notes");
  EXPECT_EQ(picked(d), "Web: " + root + "/notes.txt holds a private key. Take it out of the file, or leave the file "
                       "out of the site: Git already tracks it, so .gitignore alone cannot leave it out: run git rm "
                       "--cached notes.txt in " + root + ", then add it to .gitignore (earlier commits still hold it). "
                       "Nothing is sent.");
  // A past release's files are named as its, without advice it cannot follow.
  repo.write("prod.env~", "A=1");
  auto again = site_files::select({d, site_files::Use::served, "1.0.0"}, "Web", {});
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().display(), "Web: the files of 1.0.0 cannot be sent again as they were: 2 files must not go "
                                     "to a server: notes.txt (holds a private key), prod.env~ (an environment file).");
}

// What the content scan reads as a private key: PEM's and OpenPGP's armour
// with key material after it, headers and all; not a heading alone, nor a public key.
TEST_F(SiteFiles, PrivateKeysByTheirArmour) {
  const std::string material = std::string(64, 'Q') + "\n";
  const std::pair<std::string, bool> bodies[] = {
      {"-----BEGIN PGP PRIVATE KEY BLOCK-----\n\n" + material, true},
      {"x\r\n-----BEGIN PGP PRIVATE KEY BLOCK-----\r\nVersion: GnuPG v2\r\nComment: a b\r\n\r\n" + material, true},
      {"-----BEGIN RSA PRIVATE KEY-----\nProc-Type: 4,ENCRYPTED\nDEK-Info: AES-128-CBC,00FF\n\n" + material, true},
      {"-----BEGIN PRIVATE KEY-----\n" + std::string(64, 'Q'), true},
      {"-----BEGIN PGP PUBLIC KEY BLOCK-----\n\n" + material, false},
      {"const h = '-----BEGIN PGP PRIVATE KEY BLOCK-----';\n" + material, false},
      {"-----BEGIN PGP PRIVATE KEY BLOCK-----\n\nshort\n", false},
      {"-----BEGIN a\nPRIVATE KEY-----\n" + material, false},
  };
  int n = 0;
  for (const auto& [body, key] : bodies) {
    const fs::path dir = t / ("k" + std::to_string(n++));
    testkit::write_file(dir / "page.txt", body);
    const std::string got = picked(dir);
    EXPECT_EQ(got, key ? "Web: " + dir.string() + "/page.txt holds a private key. Take it out of the file, or leave "
                         "the file out of the site (.gitignore). Nothing is sent."
                       : "page.txt")
        << body;
  }
  // An armour line across the cut between two chunks read is still found.
  const fs::path big = t / "big";
  testkit::write_file(big / "a.txt", std::string((1 << 20) - 20, ' ') + "-----BEGIN PGP PRIVATE KEY BLOCK-----\n\n" +
                                         material);
  EXPECT_TRUE(picked(big).ends_with("/a.txt holds a private key. Take it out of the file, or leave the file out of "
                                    "the site (.gitignore). Nothing is sent."))
      << picked(big);
}

// Made-up secrets of every written form, made fresh for each run: keys by
// openssl, tokens of the right shapes from random letters.
struct Made {
  fs::path dir;
  std::mt19937 random{20240611};
  // Random bytes, as a picture or a compressed file holds them.
  std::string noise(size_t n) {
    std::string out;
    for (size_t i = 0; i < n; ++i) out += static_cast<char>(random() & 0xff);
    return out;
  }
  std::string letters(size_t n, std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789") {
    std::string out;
    for (size_t i = 0; i < n; ++i) out += alphabet[random() % alphabet.size()];
    return out;
  }
  std::string openssl(const std::vector<std::string>& args, const std::string& out) {
    std::vector<std::string> all = args;
    all.insert(all.end(), {"-out", (dir / out).string()});
    auto r = testkit::run_program("openssl", all);
    EXPECT_EQ(r.status, 0) << r.err;
    return testkit::read_file(dir / out);
  }
  // Each line end written as a string writes it, "\n" or "\\n".
  static std::string escaped(std::string_view pem, std::string_view line_end) {
    std::string out;
    for (char c : pem) out += c == '\n' ? std::string(line_end) : std::string(1, c);
    return out;
  }
};

// What the content scan finds: every form a private key is written in, a
// service account's key, registry tokens, tokens of well-known shapes and a
// password given to a server's settings, each by its whole shape; and what
// it lets pass though it looks near (a crypto library's heading, the word
// "password" in prose, a token too short, a test key, a key id alone).
TEST_F(SiteFiles, SecretsByWhatTheyHold) {
  Made m{t / "made"};
  fs::create_directories(m.dir);
  const std::string pem = m.openssl({"genpkey", "-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:1024"}, "k.pem");
  const std::string pkcs1 = m.openssl({"rsa", "-in", (m.dir / "k.pem").string(), "-traditional", "-outform", "DER"}, "k1.der");
  const std::string pkcs8 = m.openssl({"pkcs8", "-topk8", "-nocrypt", "-in", (m.dir / "k.pem").string(), "-outform", "DER"}, "k8.der");
  const std::string sealed = m.openssl({"pkcs8", "-topk8", "-v2", "aes-256-cbc", "-passout", "pass:made-up", "-in",
                                        (m.dir / "k.pem").string(), "-outform", "DER"}, "enc.der");
  const std::string ec = m.openssl({"ecparam", "-name", "prime256v1", "-genkey", "-noout", "-outform", "DER"}, "ec.der");
  const std::string ed = m.openssl({"genpkey", "-algorithm", "ED25519", "-outform", "DER"}, "ed.der");
  const std::string pub = m.openssl({"pkey", "-in", (m.dir / "k.pem").string(), "-pubout", "-outform", "DER"}, "pub.der");
  const std::string cert = m.openssl({"req", "-x509", "-key", (m.dir / "k.pem").string(), "-subj", "/CN=made.example",
                                      "-days", "1", "-outform", "DER"}, "cert.der");
  const std::string service = R"({"type": "service_account", "project_id": "myproj", "private_key_id": ")" +
                              m.letters(40, "0123456789abcdef") + R"(", "private_key": ")" + Made::escaped(pem, "\\n") +
                              R"(", "client_email": "firebase-adminsdk@myproj.iam.example"})";
  const std::string putty = "PuTTY-User-Key-File-3: ssh-ed25519\nEncryption: none\nComment: made\nPublic-Lines: 2\n" +
                            m.letters(64) + "\n" + m.letters(20) + "\nPrivate-Lines: 1\n" + m.letters(44) +
                            "\nPrivate-MAC: " + m.letters(64, "0123456789abcdef") + "\n";
  const std::string aws_id = "AKIA" + m.letters(16, "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567");
  const std::string noise = m.noise(256 << 10);
  const Held cases[] = {
      {"key.json", service, "a service account key"},
      {"config.json", R"({"signing": ")" + Made::escaped(pem, "\\n") + R"("})", "a private key"},
      {"key.txt", "key = \"" + Made::escaped(pem, "\\\\n") + "\"", "a private key"},
      {"key.yml", "key: \"" + Made::escaped(pem, "\\r\\n") + "\"", "a private key"},
      {"putty.txt", putty, "a private key"},
      {"key1.bin", pkcs1, "a private key"},
      {"key8.bin", pkcs8, "a private key"},
      {"sealed.bin", sealed, "a private key"},
      {"ec.bin", ec, "a private key"},
      {"ed.bin", ed, "a private key"},
      {"deploy.cfg", "//registry.npm.example/:_authToken=" + m.letters(36) + "\n", "a registry token"},
      {"auth.cfg", "registry=https://registry.npm.example/\n_auth=" + m.letters(32) + "==\n", "a registry token"},
      {"token.txt", "ghp_" + m.letters(36) + "\n", "a GitHub token"},
      {"fine.txt", "github_pat_" + m.letters(22) + "_" + m.letters(59), "a GitHub token"},
      {"lab.txt", "token: glpat-" + m.letters(20), "a GitLab token"},
      {"npm.txt", "npm_" + m.letters(36), "an npm token"},
      {"hook.js", "const slack = 'xoxb-" + m.letters(12, "0123456789") + "-" + m.letters(13, "0123456789") + "-" +
                      m.letters(24) + "';", "a Slack token"},
      {"pay.js", "Stripe('sk_live_" + m.letters(24) + "')", "a Stripe live key"},
      {"settings.ini", "[default]\naws_access_key_id = " + aws_id + "\naws_secret_access_key = " +
                           m.letters(40, "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789/+") + "\n",
       "an AWS key"},
      {"config.php", "<?php\ndefine( 'DB_PASSWORD', '" + m.letters(12) + "' );\n", "a password"},
      {"db.ini", "[db]\nhost = 127.0.0.1\npassword = \"" + m.letters(12) + "\"\n", "a password"},
      {"vars.toml", "client_secret = \"" + m.letters(24) + "\"\n", "a password"},
      // Near misses.
      {"lib.js", "// Reads \"-----BEGIN RSA PRIVATE KEY-----\\n\" and the base64 after it.\nconst h = '-----BEGIN "
                 "PRIVATE KEY-----\\\\n';\n", ""},
      {"public.der", pub, ""},
      {"cert.der", cert, ""},
      {"noise.bin", noise, ""},
      {"login.html", "<p>Forgot your password? Your secret question helps. Never share a token.</p>", ""},
      {"README.txt", "Set password = hunter22 in your own settings.ini, never here.", ""},
      {"policy.ini", "[policy]\npassword_min_length = 12\npassword = \nsecret = ${APP_SECRET}\n", ""},
      {"site.php", "<?php define('DB_PASSWORD', getenv('DB_PASSWORD'));", ""},
      {"npmrc.cfg", "//registry.npm.example/:_authToken=${NPM_TOKEN}\n", ""},
      {"short.txt", "ghp_" + m.letters(20) + " npm_config_registry glpat-short", ""},
      {"test.js", "Stripe('sk_test_" + m.letters(24) + "')", ""},
      {"docs.txt", "The key id looks like " + aws_id + ", and commit " + m.letters(40, "0123456789abcdef") + ".", ""},
      {"slack.txt", "xoxb-not-a-token", ""},
  };
  expect_scanned(cases);
  // A secret past the first piece read, and one across the cut between two pieces, is found.
  const std::string token = "ghp_" + m.letters(36);
  for (size_t at : {size_t(3) << 20, (size_t(1) << 20) - 10}) {
    std::string body(at, ' ');
    body += token;
    EXPECT_EQ(pl::publish::secret_scan::scan_text(body, "big.txt"), std::optional<std::string_view>("a GitHub token"));
    testkit::write_file(t / "big" / "big.txt", body);
    EXPECT_TRUE(picked(t / "big").ends_with("/big.txt holds a GitHub token. Take it out of the file, or leave the "
                                            "file out of the site (.gitignore). Nothing is sent."))
        << at;
  }
  // A search its bounds stop is no all-clear: a long PuTTY header line, then
  // a long line, then a real key is still refused.
  const std::string stalled = "PuTTY-User-Key-File-2:" + std::string(2000, 'a') + "\n" + std::string(9 * 1024, 'b') +
                              "\nPuTTY-User-Key-File-2: ssh-rsa\nEncryption: none\nPrivate-Lines: 1\n" + m.letters(64) +
                              "\n";
  EXPECT_EQ(pl::publish::secret_scan::scan_text(stalled, "notes.txt"), std::optional<std::string_view>("a private key"));
}

// A file of 2 GiB is read in bounded pieces to its end: a token in its last
// bytes stops the publish (a pipe and a file that cannot be read are named
// in WhatStopsThePublish).
TEST_F(SiteFiles, AFileOfTwoGigabytesIsReadToItsEnd) {
  const fs::path d = t / "site";
  testkit::write_file(d / "index.html", "x");
  testkit::write_file(d / "video.bin", "");
  const uint64_t size = uint64_t(2) << 30;
  fs::resize_file(d / "video.bin", size);
  const std::string token = "ghp_" + Made{t.path()}.letters(36);
  {
    const int fd = ::open((d / "video.bin").c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::pwrite(fd, token.data(), token.size(), static_cast<off_t>(size - 100)), ssize_t(token.size()));
    ::close(fd);
  }
  EXPECT_EQ(picked(d), "Web: " + d.string() + "/video.bin holds a GitHub token. Take it out of the file, or leave "
                       "the file out of the site (.gitignore). Nothing is sent.");
}

// A site holding each of the secrets people have sent by mistake sends none of
// them, and one refusal names each, by its name or by what it holds; the
// site's own files pass.
TEST_F(SiteFiles, OneRefusalNamesEverySecretOfASite) {
  Made m{t / "made"};
  fs::create_directories(m.dir);
  const std::string pem = m.openssl({"genpkey", "-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:1024"}, "k.pem");
  const std::string der = m.openssl({"rsa", "-in", (m.dir / "k.pem").string(), "-traditional", "-outform", "DER"}, "k.der");
  const fs::path d = t / "site";
  testkit::write_file(d / "index.html", "<h1>hi</h1>");
  testkit::write_file(d / "app.js", "console.log('hi')");
  testkit::write_file(d / "myproj-firebase-adminsdk-ab12c-0123456789.json",
                      R"({"type": "service_account", "private_key": ")" + Made::escaped(pem, "\\n") + "\"}");
  testkit::write_file(d / "pem.txt", "\"" + Made::escaped(pem, "\\n") + "\"");
  testkit::write_file(d / "npmrc", "//registry.npm.example/:_authToken=" + m.letters(36) + "\n");
  testkit::write_file(d / "wp-config.php", "<?php define('DB_PASSWORD', '" + m.letters(12) + "');");
  testkit::write_file(d / "putty.txt", "PuTTY-User-Key-File-2: ssh-rsa\nEncryption: none\nPrivate-Lines: 1\n" +
                                           m.letters(64) + "\n");
  testkit::write_file(d / "key.der", der);
  testkit::write_file(d / "terraform.tfstate", "{}");
  testkit::write_file(d / "settings.ini", "aws_access_key_id = AKIA" + m.letters(16, "ABCDEFGHIJKLMNOPQRSTUVWXYZ") +
                                              "\naws_secret_access_key = " + m.letters(40) + "\n");
  testkit::write_file(d / "token.txt", "ghp_" + m.letters(36));
  testkit::write_file(d / "env", "API_KEY=1");
  testkit::write_file(d / "secrets", "x");
  EXPECT_EQ(picked(d),
            "Web: 11 files in " + d.string() +
                " must not go to a server: env (an environment file), key.der (holds a private key), "
                "myproj-firebase-adminsdk-ab12c-0123456789.json (a service account key), npmrc (an npm settings file), "
                "pem.txt (holds a private key), putty.txt (holds a private key), secrets (a credentials file), "
                "settings.ini (holds an AWS key), terraform.tfstate (a Terraform state file), token.txt (holds a "
                "GitHub token), wp-config.php (a WordPress settings file). Add them to .gitignore or move them out "
                "of the folder. Nothing is sent.");
}

// Neighbours of the secrets above: a key pasted indented into YAML or a
// template string, a keystore (PKCS#12, Java's) under any name, a registry
// login of docker's or Yarn's, a cloud sign-in's refresh token, a web
// server's password hashes, and the credential dot-files written without
// their dot. And what only looks near: the placeholders of documentation and
// sample settings (AWS's own example pair, "YOUR_TOKEN", "password_here",
// "********", a token of x's), a certificate and a public key.
TEST_F(SiteFiles, NeighbouringSecretsAndTheirPlaceholders) {
  Made m{t / "made"};
  fs::create_directories(m.dir);
  const std::string pem = m.openssl({"genpkey", "-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:1024"}, "k.pem");
  const std::string cert_pem = m.openssl({"req", "-x509", "-key", (m.dir / "k.pem").string(), "-subj",
                                          "/CN=made.example", "-days", "1"}, "cert.pem");
  const std::string p12 = m.openssl({"pkcs12", "-export", "-inkey", (m.dir / "k.pem").string(), "-in",
                                     (m.dir / "cert.pem").string(), "-passout", "pass:made-up"}, "k.p12");
  const std::string ssh_pub = "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAI" + m.letters(43) + " made@example";
  const auto indented = [](std::string_view text, std::string_view by) {
    std::string out;
    for (const auto& line : testkit::lines(std::string(text))) out += std::string(by) + line + "\n";
    return out;
  };
  // A Java keystore: its magic number, version 2, one entry, then what it keeps.
  std::string jks("\xfe\xed\xfe\xed\x00\x00\x00\x02\x00\x00\x00\x01\x00\x00\x00\x01", 16);
  jks += m.letters(600);
  const Held cases[] = {
      {"values.yml", "tls:\n  key: |\n" + indented(pem, "    "), "a private key"},
      {"deploy.js", "const key = `\n" + indented(pem, "\t") + "`;\n", "a private key"},
      {"bundle.bin", p12, "a keystore"},
      {"upload-keystore", jks, "a keystore"},
      {"config.json", R"({"auths": {"registry.example": {"auth": ")" + m.letters(28) + R"(=="}}})",
       "a registry login"},
      {"yarnrc.yml", "npmRegistryServer: \"https://registry.npm.example\"\nnpmAuthToken: \"" + m.letters(40) + "\"\n",
       "a registry token"},
      {"adc.json", R"({"client_id": "made.apps.example", "client_secret": ")" + m.letters(24) +
                       R"(", "refresh_token": "1//)" + m.letters(60) + R"(", "type": "authorized_user"})",
       "an OAuth refresh token"},
      {"users.txt", "admin:$apr1$" + m.letters(8) + "$" + m.letters(22) + "\n", "a password hash"},
      {"team.txt", "ops:$2y$05$" + m.letters(53) + "\n", "a password hash"},
      // Near misses.
      {"aws.html", "<pre>aws_access_key_id = AKIAIOSFODNN7EXAMPLE\naws_secret_access_key = "
                   "wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY</pre>", ""},
      {"gh.md", "export GITHUB_TOKEN=ghp_" + std::string(36, 'x'), ""},
      {"npm.md", "//registry.npm.example/:_authToken=YOUR_NPM_TOKEN\n_authToken=<your-token>\n", ""},
      {"wp-config-sample.php", "<?php\ndefine( 'DB_PASSWORD', 'password_here' );\n", ""},
      {"example.ini", "[db]\npassword = ********\nsecret = <your secret>\n", ""},
      {"cert.pem.txt", cert_pem, ""},
      {"id.pub.txt", ssh_pub, ""},
      {"htpasswd.html", "<p>Each line of an htpasswd file reads user:$apr1$salt$hash.</p>", ""},
  };
  expect_scanned(cases);
  // The credential files whose dot-file is left out, written without the dot.
  for (const char* name : {"pgpass", "git-credentials", "netrc", "htpasswd", "pypirc", "dockercfg"}) {
    const fs::path dir = t / (std::string("n-") + name);
    testkit::write_file(dir / "index.html", "x");
    testkit::write_file(dir / name, "x");
    EXPECT_EQ(picked(dir), "Web: " + (dir / name).string() + " looks like a credentials file, a secret that must not "
                           "go to a server. Add it to .gitignore or move it out of " + dir.string() + ". Nothing is sent.")
        << name;
  }
}

// The plan names every file it sends, up to a hundred; past that every file
// that is not of the web's own kinds and every one named like a secret, so
// nothing that looks like data or settings is counted in "and N more".
TEST_F(SiteFiles, ThePlanNamesWhatItSends) {
  const fs::path d = t / "site";
  const Strings eleven = {"a.html", "b.css",  "c.js",        "d.png",      "data.json", "docs/api-keys.html",
                          "e.woff2", "f.map", "id_rsa.pub", "keys/x.txt", "z.html"};
  for (const auto& f : eleven) testkit::write_file(d / f, "x");
  auto s = site_files::select({d}, "Web", {});
  ASSERT_TRUE(s) << s.error().display();
  std::string all;
  for (const auto& f : eleven) all += (all.empty() ? "" : ", ") + f;
  EXPECT_EQ(site_files::notes(*s).front(), "Sends 11 files (11 B) from " + d.string() + ": " + all + ".");

  for (int i = 0; i < 100; ++i) testkit::write_file(d / fmt::format("img/p{:03}.webp", i), "x");
  for (const char* f : {"robots.txt", "sitemap.xml", "site.webmanifest", "config.yml", "backup.7z", "_headers",
                        "notes.txt"})
    testkit::write_file(d / f, "x");
  s = site_files::select({d}, "Web", {});
  ASSERT_TRUE(s) << s.error().display();
  EXPECT_EQ(site_files::notes(*s).front(),
            "Sends 118 files (118 B) from " + d.string() +
                ": _headers, backup.7z, config.yml, data.json, docs/api-keys.html, id_rsa.pub, keys/x.txt, "
                "notes.txt and 110 more.");
}

// A link goes only when what it leads to would go by its own path: links to
// what git ignores, to a version-control folder, to a left-out dot-file or out
// of the folder stay behind and are listed; a link to a sent file goes as it.
TEST_F(SiteFiles, LinksObeyTheSelection) {
  testkit::GitRepo repo(t / "site");
  repo.write(".gitignore", ".env.production\nprivate/\n");
  repo.write("index.html", "<h1>hi</h1>");
  repo.commit("site");
  repo.write(".env.production", "SECRET=abc");
  repo.write("private/plan.txt", "not for the web");
  repo.write(".editorconfig", "root = true");
  testkit::write_file(t / "outside.txt", "x");
  const fs::path d = t / "site";
  fs::create_symlink(".env.production", d / "notes.txt");
  fs::create_symlink(".git/config", d / "about.txt");
  fs::create_symlink("private/plan.txt", d / "plan.txt");
  fs::create_symlink(".editorconfig", d / "style.txt");
  fs::create_symlink(t / "outside.txt", d / "out.txt");
  fs::create_symlink(".git", d / "repo");
  fs::create_symlink("index.html", d / "home.html");

  auto s = site_files::select({d}, "Web", {});
  ASSERT_TRUE(s) << s.error().display();
  EXPECT_EQ(paths(*s), (Strings{"home.html", "index.html"}));
  EXPECT_EQ(s->files[0].sha256, s->files[1].sha256);
  const std::string arrow = "\u2192";
  EXPECT_EQ(s->left_out, (Strings{".editorconfig", ".env.production (ignored by git)", ".git", ".gitignore",
                                  "about.txt " + arrow + " .git/config (a link to a left-out file)",
                                  "notes.txt " + arrow + " .env.production (a link to a left-out file)",
                                  "out.txt " + arrow + " " + fs::canonical(t / "outside.txt").string() +
                                      " (a link out of the folder)",
                                  "plan.txt " + arrow + " private/plan.txt (a link to a left-out file)",
                                  "private (ignored by git)",
                                  "repo " + arrow + " .git (a link to a left-out file)",
                                  "style.txt " + arrow + " .editorconfig (a link to a left-out file)"}));
  // Past the cut of eight, the links are still named.
  EXPECT_EQ(site_files::notes(*s)[1],
            "Left out: .editorconfig, .env.production (ignored by git), .git, .gitignore, about.txt " + arrow +
                " .git/config (a link to a left-out file), notes.txt " + arrow +
                " .env.production (a link to a left-out file), out.txt " + arrow + " " +
                fs::canonical(t / "outside.txt").string() + " (a link out of the folder), plan.txt " + arrow +
                " private/plan.txt (a link to a left-out file), private (ignored by git), repo " + arrow +
                " .git (a link to a left-out file), style.txt " + arrow + " .editorconfig (a link to a left-out file).");
  // The approved copy holds the linked file's bytes under the link's name, and nothing left out.
  auto copy = site_files::copy_approved(*s, "Web", "site");
  ASSERT_TRUE(copy) << copy.error().display();
  EXPECT_EQ(testkit::read_file(copy->path() / "home.html"), "<h1>hi</h1>");
  EXPECT_FALSE(fs::exists(copy->path() / "notes.txt"));

  // A link to a file holding a stored key stops the publish as the file itself would.
  repo.write("keep.txt", "token tok-stored-123456");
  fs::create_symlink("keep.txt", d / "k.txt");
  EXPECT_EQ(picked(d, site_files::Use::served, {"tok-stored-123456"}),
            "Web: 2 files in " + d.string() + " must not go to a server: k.txt (holds one of your stored keys), "
            "keep.txt (holds one of your stored keys). Add them to .gitignore or move them out of the folder. Nothing "
            "is sent.");
}

// A release's files as its commit holds them: git answers for them as for a
// clean checkout of that commit, so what goes is what its publish sent, and
// a link to what the commit leaves out (a .env, an ignored folder, a folder
// the .gitignore above the site names) stays behind, listed, though nothing
// is there.
TEST_F(SiteFiles, AReleaseAsItsCommitHoldsItIsSelectedAsItsPublishWas) {
  testkit::GitRepo repo(t / "repo");
  repo.write(".gitignore", "site/drafts/\n");
  repo.write("site/.gitignore", ".env\nsecrets/\n");
  repo.write("site/index.html", "<h1>one</h1>");
  repo.write("site/css/site.css", "h1{}");
  const fs::path d = t / "repo/site";
  fs::create_symlink(".env", d / "public.txt");
  fs::create_symlink("secrets/plan.txt", d / "plan.txt");
  fs::create_symlink("drafts/next.html", d / "next.html");
  fs::create_symlink("../.env", d / "up.txt");
  fs::create_symlink("../index.html", d / "css/home.html");
  const std::string commit = repo.commit("1.0.0");
  repo.write("site/.env", "API_KEY=sk-live-abcdefghijkl");
  repo.write("site/secrets/plan.txt", "not for the web");
  repo.write("site/drafts/next.html", "soon");
  repo.write(".env", "A=1");

  auto live = site_files::select({d}, "Web", {});
  ASSERT_TRUE(live) << live.error().display();
  auto copy = site_files::exported(d, commit, "Web");
  ASSERT_TRUE(copy) << copy.error().display();
  auto old = site_files::select({copy->path(), site_files::Use::served, "1.0.0"}, "Web", {});
  ASSERT_TRUE(old) << old.error().display();
  EXPECT_EQ(paths(*old), (Strings{"css/home.html", "css/site.css", "index.html"}));
  EXPECT_EQ(paths(*old), paths(*live));
  const std::string arrow = "\u2192";
  Strings links;
  for (const auto& entry : live->left_out)
    if (entry.find(arrow) != std::string::npos) links.push_back(entry);
  EXPECT_EQ(links, (Strings{"next.html " + arrow + " drafts/next.html (a link to a left-out file)",
                            "plan.txt " + arrow + " secrets/plan.txt (a link to a left-out file)",
                            "public.txt " + arrow + " .env (a link to a left-out file)",
                            "up.txt " + arrow + " " + fs::canonical(t / "repo/.env").string() +
                                " (a link out of the folder)"}));
  EXPECT_EQ(old->left_out, (Strings{".gitignore", "next.html " + arrow + " drafts/next.html (a link to a left-out file)",
                                    "plan.txt " + arrow + " secrets/plan.txt (a link to a left-out file)",
                                    "public.txt " + arrow + " .env (a link to a left-out file)",
                                    "up.txt " + arrow + " ../.env (a link out of the folder)"}));
  EXPECT_EQ(old->release, "1.0.0");

  // A link to a file the commit does not hold and git would send: the
  // release cannot be sent again as it was, said of its own files, never of
  // the private copy, and without advice a past release cannot follow.
  fs::create_symlink("notes.md", d / "notes.txt");
  auto gone = site_files::exported(d, repo.commit("1.0.1"), "Web");
  ASSERT_TRUE(gone) << gone.error().display();
  auto refused = site_files::select({gone->path(), site_files::Use::served, "1.0.1"}, "Web", {});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().display(),
            "Web: the files of 1.0.1 cannot be sent again as they were: notes.txt is a link that leads nowhere.");
}

TEST_F(SiteFiles, CopiedExactlyAsApproved) {
  const fs::path dir = t / "site";
  testkit::write_file(dir / "index.html", "<h1>one</h1>");
  testkit::write_file(dir / "css/a.css", "a{}");
  testkit::write_file(dir / "feed/latest.json", "{}");
  auto approved = site_files::select({dir}, "Web", {});
  ASSERT_TRUE(approved);
  fs::path where;
  {
    auto copy = site_files::copy_approved(*approved, "Web", "site", {"feed/latest.json"});
    ASSERT_TRUE(copy) << copy.error().display();
    where = copy->path();
    EXPECT_EQ(where.filename(), "site");
    EXPECT_EQ(testkit::read_file(where / "css/a.css"), "a{}");
    EXPECT_FALSE(fs::exists(where / "feed/latest.json"));
    EXPECT_EQ((fs::status(where.parent_path()).permissions() & fs::perms::all), fs::perms::owner_all);
  }
  EXPECT_FALSE(fs::exists(where.parent_path()));

  const std::string later = " in " + dir.string() +
                            " after you approved the publish, so nothing was sent. Ask for the publish again to see "
                            "what goes now.";
  const std::pair<std::function<void()>, std::string> changes[] = {
      {[&] { testkit::write_file(dir / "index.html", "<h1>two</h1>"); }, "Web: index.html changed" + later},
      {[&] { testkit::write_file(dir / "index.html", "<h1>one</h1>"); testkit::write_file(dir / "new.html", "n"); },
       "Web: new.html was added" + later},
      {[&] { fs::remove(dir / "new.html"); fs::remove(dir / "css/a.css"); }, "Web: css/a.css is gone" + later},
  };
  for (const auto& [change, want] : changes) {
    change();
    auto copy = site_files::copy_approved(*approved, "Web", "site");
    ASSERT_FALSE(copy) << want;
    EXPECT_EQ(copy.error().display(), want);
  }
}

// Archives as Portlark's own writers make them (ZIP, tar.gz), of a folder's contents.
void archive(const fs::path& from, const fs::path& out) {
  namespace zip = pl::package::zip;
  auto listing = zip::list_for_zip(from, zip::Top::contents);
  ASSERT_TRUE(listing) << listing.error().display();
  fs::create_directories(out.parent_path());
  const auto written = out.extension() == ".zip" ? zip::write_zip(*listing, out, 1) : zip::write_tar_gz(*listing, out, 1);
  ASSERT_TRUE(written) << written.error().display();
}

// A ZIP of stored entries written byte by byte, for what no writer makes:
// entries that share their bytes, more entries than the scan reads.
struct Crafted {
  std::string local, central;
  uint16_t entries = 0;
  static void put16(std::string& to, uint32_t v) { to += {char(v & 0xff), char((v >> 8) & 0xff)}; }
  static void put32(std::string& to, uint32_t v) { put16(to, v & 0xffff); put16(to, v >> 16); }
  static uint32_t crc(std::string_view bytes) {
    uint32_t c = 0xffffffff;
    for (const char b : bytes) {
      c ^= static_cast<uint8_t>(b);
      for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xedb88320 & (0 - (c & 1)));
    }
    return ~c;
  }
  // A file whose bytes are stored at the end of what is written so far; its offset.
  uint32_t add(std::string_view name, std::string_view data) {
    const auto at = static_cast<uint32_t>(local.size());
    local += "PK\x03\x04";
    put16(local, 10), put16(local, 0), put16(local, 0), put32(local, 0), put32(local, crc(data));
    put32(local, uint32_t(data.size())), put32(local, uint32_t(data.size()));
    put16(local, uint16_t(name.size())), put16(local, 0);
    local += name;
    local += data;
    list(name, data, at);
    return at;
  }
  // An entry of the list naming the bytes at `at`.
  void list(std::string_view name, std::string_view data, uint32_t at) {
    central += "PK\x01\x02";
    put16(central, 20), put16(central, 10), put16(central, 0), put16(central, 0), put32(central, 0);
    put32(central, crc(data)), put32(central, uint32_t(data.size())), put32(central, uint32_t(data.size()));
    put16(central, uint16_t(name.size())), put16(central, 0), put16(central, 0), put16(central, 0), put16(central, 0);
    put32(central, 0), put32(central, at);
    central += name;
    ++entries;
  }
  std::string bytes() const {
    std::string out = local + central + "PK\x05\x06";
    put16(out, 0), put16(out, 0), put16(out, entries), put16(out, entries);
    put32(out, uint32_t(central.size())), put32(out, uint32_t(local.size())), put16(out, 0);
    return out;
  }
};

// The frame of a P-256 and of an Ed25519 PKCS#8 key with the key's bytes
// left out, as the templates of ring (which every Rust program using rustls
// links) hold them.
const std::string kRingTemplates =
    std::string("\x30\x81\x87\x02\x01\x00\x30\x13\x06\x07\x2a\x86\x48\xce\x3d\x02\x01\x06\x08\x2a\x86\x48\xce\x3d\x03"
                "\x01\x07\x04\x6d\x30\x6b\x02\x01\x01\x04\x20\xa1\x44\x03\x42\x00", 41) +
    std::string("\x30\x53\x02\x01\x01\x30\x05\x06\x03\x2b\x65\x70\x04\x22\x04\x20\xa1\x23\x03\x21\x00", 21);
// A program's bytes as an ELF file holds them, the templates among its data.
std::string elf_with_templates() {
  std::string elf("\x7f" "ELF\x02\x01\x01\x00", 8);
  elf += std::string(4096, '\0') + "rustls ring aead chacha20_poly1305" + std::string(64, '\0') + kRingTemplates;
  elf += std::string(4096, '\0');
  return elf;
}

// Each line of a PEM key as a string of its own, in the forms code writes a
// key in: an array joined by "\n", a "…\n" + concatenation, and one string
// whose line ends are \u000a or \x0a escapes.
std::string joined_lines(std::string_view pem, std::string_view open, std::string_view close) {
  std::string out;
  for (const auto& line : testkit::lines(std::string(pem))) out += std::string(open) + line + std::string(close);
  return out;
}

// Every certain form of a secret is refused and named: a key in the string
// forms code holds it in and in base64, the token formats of the services
// whose keys people paste, connection strings with their keys, and a
// password in a settings file whose name a backup, an editor or ".txt"
// changed, or that is YAML or Java properties.
TEST_F(SiteFiles, CertainFormsInEveryWrittenForm) {
  Made m{t / "made"};
  fs::create_directories(m.dir);
  const std::string pem = m.openssl({"genpkey", "-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:1024"}, "k.pem");
  const std::string pkcs8 = m.openssl({"pkcs8", "-topk8", "-nocrypt", "-in", (m.dir / "k.pem").string(), "-outform", "DER"}, "k8.der");
  const auto b64 = [](std::string_view bytes) { return pl::base64::encode(pl::crypto::as_bytes(bytes)); };
  std::string wrapped;
  for (size_t i = 0, n = b64(pem).size(); i < n; i += 76) wrapped += b64(pem).substr(i, 76) + "\n";
  const std::string token = "ghp_" + m.letters(36);
  const std::string pypi = "pypi-AgEIcHlwaS5vcmc" + m.letters(70, "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_");
  const std::string key88 = m.letters(86, "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/") + "==";
  const std::string password = "Wq9k2" + m.letters(8);
  const Held cases[] = {
      {"array.js", "const key = [\n" + joined_lines(pem, "  '", "',\n") + "].join('\\n');\n", "a private key"},
      {"forge.js", "var pem =\n" + joined_lines(pem, "  \"", "\\n\" +\n") + "  '';\n", "a private key"},
      {"unicode.json", R"({"key": ")" + Made::escaped(pem, "\\u000a") + "\"}", "a private key"},
      {"hex.c", "static const char *key = \"" + Made::escaped(pem, "\\x0a") + "\";\n", "a private key"},
      {"saml.xml", "<Key>" + Made::escaped(pem, "&#xA;") + "</Key>", "a private key"},
      {"web.config", "<add key=\"k\" value=\"" + Made::escaped(pem, "&#13;&#10;") + "\" />", "a private key"},
      {"link.html", "<a href=\"/import?key=" + Made::escaped(pem, "%0A") + "\">", "a private key"},
      {"kubeconfig.yml", "users:\n- name: admin\n  user:\n    client-key-data: " + b64(pem) + "\n",
       "a private key written in base64"},
      {"blob.txt", wrapped, "a private key written in base64"},
      {"der.json", R"({"key": ")" + b64(pkcs8) + R"("})", "a private key written in base64"},
      {"secret.yaml", "kind: Secret\ndata:\n  GITHUB_TOKEN: " + b64(token) + "\n", "a GitHub token written in base64"},
      {"openai.js", "const key = 'sk-proj-" + m.letters(120, "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_") + "';",
       "an OpenAI key"},
      {"claude.py", "client = Anthropic(api_key=\"sk-ant-api03-" + m.letters(93) + "AA\")", "an Anthropic key"},
      {"upload.cfg", "[pypi]\nusername = __token__\npassword = " + pypi + "\n", "a PyPI token"},
      {"docker.sh", "echo dckr_pat_" + m.letters(27) + " | docker login -u made --password-stdin", "a Docker Hub token"},
      {"hf.py", "login(token=\"hf_" + m.letters(34, "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz") + "\")",
       "a Hugging Face token"},
      {"mail.js", "sgMail.setApiKey('SG." + m.letters(22) + "." + m.letters(43) + "');", "a SendGrid key"},
      {"oauth.json", R"({"web": {"client_id": "1.apps.example", "secret": "GOCSPX-)" + m.letters(28) + R"("}})",
       "a Google OAuth client secret"},
      {"storage.cs", "var c = \"DefaultEndpointsProtocol=https;AccountName=made;AccountKey=" + key88 +
                         ";EndpointSuffix=core.example\";", "an Azure storage connection string with its key"},
      {"bus.json", R"({"bus": "Endpoint=sb://made.servicebus.example/;SharedAccessKeyName=Root;SharedAccessKey=)" +
                       m.letters(43) + R"(="})", "an Azure connection string with its access key"},
      {"storage.env.js", "const c = 'defaultendpointsprotocol=https;accountname=made;accountkey=" + key88 + "';",
       "an Azure storage connection string with its key"},
      {"db.js", "const url = 'postgres://app:" + password + "@db.internal:5432/app';", "a database address with its password"},
      {"config.php~", "<?php define('DB_PASSWORD', '" + password + "');", "a password"},
      {"config.php.bak", "<?php define('DB_PASSWORD', '" + password + "');", "a password"},
      {"config.php.save", "<?php $db_password = '" + password + "';", "a password"},
      {"database.yml", "production:\n  adapter: postgresql\n  password: " + password + "\n", "a password"},
      {"application.properties.old", "spring.datasource.password=" + password + "\n", "a password"},
      {"my.cnf.txt", "[client]\nuser = app\npassword = " + password + "\n", "a password"},
  };
  expect_scanned(cases);
}

// What the scan cannot judge goes, and the plan's first note names each such
// file and why: a secret-looking name set to a literal in source, a key's
// frame inside a program, a long base64 text that is no key, archives of a
// kind not looked into and an encrypted member.
TEST_F(SiteFiles, WhatTheScanCannotJudgeIsNamedFirst) {
  Made m{t / "made"};
  const fs::path d = t / "site";
  testkit::write_file(d / "index.html", "<h1>hi</h1>");
  testkit::write_file(d / "config.js", "module.exports = { port: 8080, jwtSecret: \"k3yboard-cat-9d8f7a\" };\n");
  testkit::write_file(d / "settings.py", "DEBUG = False\nSECRET_KEY = 'django-" + m.letters(40) + "'\n");
  testkit::write_file(d / "bin/tool", elf_with_templates());
  testkit::write_file(d / "data.txt", "payload: " + pl::base64::encode(pl::crypto::as_bytes(m.noise(300))) + "\n");
  testkit::write_file(d / "backup.7z", "7z\xbc\xaf\x27\x1c");
  testkit::write_file(d / "logs.tar.xz", "\xfd" "7zXZ");
  testkit::write_file(t / "sealed/notes.txt", "hello");
  const auto zipped = testkit::run_program("zip", {"-q", "-P", "made-up", (d / "sealed.zip").string(), "notes.txt"}, {},
                                           std::nullopt, t / "sealed");
  ASSERT_EQ(zipped.status, 0) << zipped.err;
  auto s = site_files::select({d}, "Web", {});
  ASSERT_TRUE(s) << s.error().display();
  EXPECT_EQ(paths(*s), (Strings{"backup.7z", "bin/tool", "config.js", "data.txt", "index.html", "logs.tar.xz",
                                "sealed.zip", "settings.py"}));
  const std::vector<site_files::Doubt> doubts = {
      {"backup.7z", "a 7z archive, not looked into"},
      {"bin/tool", "bytes shaped like a private key (DER) inside a program"},
      {"config.js", "`jwtSecret` is set to a literal"},
      {"data.txt", "a long base64 text that decodes to no key the scan knows"},
      {"logs.tar.xz", "an xz archive, not looked into"},
      {"sealed.zip:notes.txt", "encrypted, not looked into"},
      {"settings.py", "`SECRET_KEY` is set to a literal"},
  };
  EXPECT_EQ(s->doubts, doubts);
  EXPECT_EQ(site_files::doubts_note(*s),
            "Look at these before you approve; the scan cannot tell whether they hold secrets: backup.7z: a 7z "
            "archive, not looked into; bin/tool: bytes shaped like a private key (DER) inside a program; config.js: "
            "`jwtSecret` is set to a literal; data.txt: a long base64 text that decodes to no key the scan knows; "
            "logs.tar.xz: an xz archive, not looked into; sealed.zip:notes.txt: encrypted, not looked into; "
            "settings.py: `SECRET_KEY` is set to a literal.");
  // Kept in the request as they were found.
  EXPECT_EQ(pl::json::from_text<site_files::Selection>(pl::json::to_compact(pl::json::to_value(*s))).value(), *s);
}

// Honest sites go with no refusal and nothing to look at: npm's own
// documentation of its settings file (tokens written as the variables and
// capital words that stand for them), a page's inline fonts and integrity
// digests, a source map; and a Rust program for download, whose key frames
// are told of but stop nothing, while the same frames outside a program are
// no key at all.
TEST_F(SiteFiles, HonestSitesGoWithoutARefusal) {
  const fs::path d = t / "site";
  testkit::write_file(d / "npmrc.html",
                      "<pre>//registry.npm.example/:_authToken=MYTOKEN\n_authToken=NPM_TOKEN\n"
                      "//registry.npm.example/:_authToken=${NPM_TOKEN}\nemail=you@example.com\nalways-auth=true\n"
                      "</pre><p>Set <code>_authToken</code> to your token.</p>\n");
  std::string font;
  for (int i = 0; i < 400; ++i) font += static_cast<char>((i * 7919) & 0xff);
  testkit::write_file(d / "style.css", "@font-face{src:url(data:font/woff2;base64," +
                                           pl::base64::encode(pl::crypto::as_bytes("wOF2" + font)) + ")}");
  testkit::write_file(d / "index.html", "<script src=\"a.js\" integrity=\"sha384-" +
                                            pl::base64::encode(pl::crypto::as_bytes(font.substr(0, 48))) +
                                            "\"></script>");
  testkit::write_file(d / "a.js.map", R"({"version":3,"mappings":"AAAA,SAASA,IAAIC;AACb,OAAO,KAAKC","names":["x"]})");
  testkit::write_file(d / "download/selenium-manager", elf_with_templates());
  testkit::write_file(d / "download/templates.bin", std::string(64, '\0') + kRingTemplates + std::string(64, '\0'));
  // A library's self-test key, and the frame of an X25519 key that code fills,
  // followed in a compiled Python file by its bytecode.
  testkit::write_file(d / "download/libtls.so", std::string("\x7f" "ELF\x02\x01\x01\x00", 8) + std::string(512, '\0') +
                                                    "-----BEGIN PRIVATE KEY-----\n" + Made{t.path()}.letters(64) +
                                                    "\n-----END PRIVATE KEY-----\n");
  testkit::write_file(d / "py/backend.pyc", std::string("z&An X25519 private key is 32 bytes long") +
                                                std::string("0.\x02\x01\x000\x05\x06\x03+en\x04\"\x04 ", 16) +
                                                std::string("\xe9\x30\0\0\0r\x02\0\0\0\xe9\x10\0\0\0)\x0fr\xb8\0\0\0r\xf0\0\0\0"
                                                            "\xda\x11_zeroed_bytearray", 42));
  // A settings file's switches and unset values are no passwords.
  testkit::write_file(d / "admin/config.yml", "backend:\n  show_password: false\n  password: true\n  secret: null\n"
                                              "  client_secret: ~\n");
  testkit::write_file(d / "admin/site.ini", "[login]\npassword = None\nsecret = nil\n");
  // Source code's own field, named as npm's setting is.
  testkit::write_file(d / "py/credentials_store.py", "class Store:\n    def __init__(self, password):\n        "
                                                     "self._password = password\n        self._auth = password_hash\n");
  // Translations: a field's label in any language is no secret.
  testkit::write_file(d / "i18n.js", "form:{username:`Usuario`,password:`Contrase\u00f1a`},"
                                     "placeholder:{password:`\u5c3d\u53ef\u80fd\u5065\u58ee\u7684\u5bc6\u7801`}");
  auto s = site_files::select({d}, "Web", {});
  ASSERT_TRUE(s) << s.error().display();
  EXPECT_EQ(paths(*s), (Strings{"a.js.map", "admin/config.yml", "admin/site.ini", "download/libtls.so", "download/selenium-manager", "download/templates.bin",
                                "i18n.js", "index.html", "npmrc.html", "py/backend.pyc", "py/credentials_store.py",
                                "style.css"}));
  EXPECT_EQ(s->doubts, (std::vector<site_files::Doubt>{
                           {"download/libtls.so", "a private key inside a program"},
                           {"download/selenium-manager", "bytes shaped like a private key (DER) inside a program"}}));
}

// A ZIP, a tar, a tar.gz and a lone gzip file are read member by member,
// each member scanned as a file (its name too), archives inside archives as
// well; what they hold is named inside them. Clean ones go.
TEST_F(SiteFiles, ArchivesAreLookedIntoMemberByMember) {
  Made m{t / "made"};
  const std::string token = "ghp_" + m.letters(36);
  const fs::path src = t / "src";
  testkit::write_file(src / "clean/index.html", "<h1>old</h1>");
  testkit::write_file(src / "env/.env", "API_KEY=x");
  testkit::write_file(src / "env/index.html", "x");
  testkit::write_file(src / "token/notes/today.txt", "push with " + token);
  archive(src / "clean", src / "inner/clean.zip");
  archive(src / "env", src / "nested/inner.zip");
  archive(src / "nested", src / "outer/middle.tar.gz");
  testkit::write_file(src / "gz/feed.json", "{\"token\": \"" + token + "\"}");
  ASSERT_EQ(testkit::run_program("gzip", {"-n", (src / "gz/feed.json").string()}).status, 0);
  const auto tar = [&](const std::string& dir, const fs::path& out) {
    ASSERT_EQ(testkit::run_program("tar", {"-cf", out.string(), "-C", (src / dir).string(), "."}).status, 0);
  };

  const fs::path d = t / "site";
  testkit::write_file(d / "index.html", "x");
  archive(src / "env", d / "backup.zip");
  archive(src / "token", d / "old/site.tar.gz");
  tar("token", d / "plain.tar");
  archive(src / "outer", d / "deep.zip");
  fs::copy_file(src / "gz/feed.json.gz", d / "feed.json.gz");
  // An archive too large to keep in memory while it is read, a secret in its last member.
  testkit::write_file(src / "large/a-video.bin", m.noise(9 << 20));
  testkit::write_file(src / "large/z-notes.txt", token);
  archive(src / "large", d / "large.zip");
  EXPECT_EQ(picked(d), "Web: 6 files in " + d.string() + " must not go to a server: backup.zip:.env (an environment "
                       "file), deep.zip:middle.tar.gz:inner.zip:.env (an environment file), feed.json.gz:feed.json "
                       "(holds a GitHub token), large.zip:z-notes.txt (holds a GitHub token), "
                       "old/site.tar.gz:notes/today.txt (holds a GitHub token), plain.tar:notes/today.txt (holds a "
                       "GitHub token). Add them to .gitignore or move them out of the folder. Nothing is sent.");
  // One archive alone is told what to do with it.
  const fs::path one = t / "one";
  archive(src / "env", one / "backup.zip");
  EXPECT_EQ(picked(one), "Web: " + (one / "backup.zip").string() + ":.env looks like an environment file, a secret "
                         "that must not go to a server. Take it out of the archive, or leave the archive out of the "
                         "site (.gitignore). Nothing is sent.");

  const fs::path clean = t / "clean";
  archive(src / "clean", clean / "a.zip");
  archive(src / "inner", clean / "b.tar.gz");
  tar("clean", clean / "c.tar");
  EXPECT_EQ(picked(clean), "a.zip b.tar.gz c.tar");
}

// Archives that cannot be read whole are named and never sent unscanned:
// cut short, a member that fails its checksum, a bomb that inflates far
// past its size, one whose entries share their bytes, more members than the
// scan reads, and archives nested deeper than it looks. Each is bounded, so
// none of them takes long.
TEST_F(SiteFiles, DamagedArchivesAndBombsAreBoundedAndNamed) {
  const fs::path src = t / "src";
  testkit::write_file(src / "one/index.html", std::string(5000, 'x') + "<h1>hi</h1>");
  archive(src / "one", src / "whole.zip");
  archive(src / "one", src / "whole.tar.gz");
  const std::string zip = testkit::read_file(src / "whole.zip"), tgz = testkit::read_file(src / "whole.tar.gz");
  testkit::write_file(src / "zeros/disk.img", "");
  fs::resize_file(src / "zeros/disk.img", 80 << 20);
  archive(src / "zeros", src / "bomb/disk.zip");
  testkit::write_file(src / "deep/d/.env", "A=1");
  archive(src / "deep/d", src / "deep/c/d.zip");
  archive(src / "deep/c", src / "deep/b/c.zip");
  archive(src / "deep/b", src / "deep/a/b.zip");
  Crafted shared;
  const uint32_t at = shared.add("a.txt", "hello");
  shared.list("b.txt", "hello", at);
  Crafted many;
  for (int i = 0; i <= 10'000; ++i) many.add(fmt::format("f{:05}.txt", i), "");
  Crafted checksum;
  checksum.add("a.txt", "hello");
  std::string broken = checksum.bytes();
  broken[broken.find("hello")] = 'j';

  const std::pair<std::string, std::string> cases[] = {
      {"cut.zip", zip.substr(0, zip.size() - 10)},
      {"cut.tar.gz", tgz.substr(0, tgz.size() / 2)},
      {"sum.zip", broken},
      {"shared.zip", shared.bytes()},
      {"many.zip", many.bytes()},
  };
  const std::string whys[] = {
      "a damaged archive: its end is cut short or it is no ZIP archive",
      "a damaged archive: it is cut short",
      "a damaged archive: a.txt in it is damaged",
      "an archive bomb: its files overlap one another",
      "an archive too large to look into: more than 10,000 files",
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    const fs::path dir = t / ("c" + std::to_string(i));
    testkit::write_file(dir / cases[i].first, cases[i].second);
    EXPECT_EQ(picked(dir), "Web: " + (dir / cases[i].first).string() + " is " + whys[i] +
                               ", so it cannot go unscanned. Leave it out of the site (.gitignore) or move it out of " +
                               dir.string() + ". Nothing is sent.");
  }
  const fs::path d = t / "site";
  fs::create_directories(d);
  fs::copy_file(src / "bomb/disk.zip", d / "disk.zip");
  archive(src / "bomb", src / "outer/inner.zip");
  archive(src / "outer", d / "nested.zip");
  archive(src / "deep/a", d / "deep.zip");
  EXPECT_EQ(picked(d), "Web: 3 files in " + d.string() + " must not go to a server: deep.zip:b.zip:c.zip:d.zip (an archive "
                       "inside 3 others, deeper than the scan looks), disk.zip (an archive bomb: a file in it "
                       "inflates to more than 200 times its size), nested.zip:inner.zip:disk.zip (an archive bomb: a "
                       "file in it inflates to more than 200 times its size). Add them to .gitignore or move them out of the "
                       "folder. Nothing is sent.");
}

// A file changed while the plan reads it never goes out: one swapped for
// another after its first block, and one that grows, stop the selection
// naming the file, whatever the bytes read so far held.
TEST_F(SiteFiles, AFileChangedWhileReadStopsThePlan) {
  Made m{t / "made"};
  const fs::path d = t / "site";
  testkit::write_file(d / "index.html", "x");
  const std::string clean(3 << 20, 'a');
  const std::string token = "ghp_" + m.letters(36);
  const std::pair<std::string, std::function<void(const fs::path&)>> changes[] = {
      {"swapped", [&](const fs::path& file) {
         testkit::write_file(t / "twin", std::string(clean.size() - token.size(), 'a') + token);
         fs::rename(t / "twin", file);
       }},
      {"grown", [&](const fs::path& file) {
         const int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
         ASSERT_GE(fd, 0);
         ASSERT_EQ(::write(fd, token.data(), token.size()), ssize_t(token.size()));
         ::close(fd);
       }},
  };
  struct Reset {
    ~Reset() { pl::publish::secret_scan::set_read_hook(nullptr); }
  } reset;
  for (const auto& [what, change] : changes) {
    testkit::write_file(d / "big.bin", clean);
    bool done = false;
    pl::publish::secret_scan::set_read_hook([&](const fs::path& file, uint64_t read) {
      if (done || file.filename() != "big.bin" || read >= clean.size()) return;
      done = true;
      change(file);
    });
    EXPECT_EQ(picked(d), "Web: " + (d / "big.bin").string() + " changed while it was read, so what it holds is not "
                         "known. Ask for the publish again once nothing writes to it. Nothing is sent.")
        << what;
    EXPECT_TRUE(done) << what;
  }
}

// A text of armour endings with no beginning (as a crafted file holds them)
// is read once, not back to its start for each ending: the scan of a file
// holding one ends at its usual pace (it took minutes a MiB), with no refusal.
TEST_F(SiteFiles, ArmourEndingsWithoutABeginningAreReadInOnePass) {
  std::string endings;
  while (endings.size() < (16u << 20)) endings += "-----END RSA PRIVATE KEY-----PRIVATE KEY BLOCK-----\n";
  EXPECT_EQ(pl::publish::secret_scan::scan_text(endings, "endings.txt"), std::nullopt);
}

}  // namespace
