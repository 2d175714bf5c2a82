// Which files of a site folder go up: what is left out and why, what stops
// the publish before anything is sent, and the copy of exactly the approved
// files. git is real; the person's own git configuration plays no part.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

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
                         ": .htaccess, .well-known/security.txt, _redirects, css/a.css, index.html and 1 more.",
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
  EXPECT_TRUE(picked(d, site_files::Use::served, {"tok-stored-123456"})
                  .starts_with("Web: " + (d / "k.txt").string() + " holds one of your stored keys."))
      << picked(d, site_files::Use::served, {"tok-stored-123456"});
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

}  // namespace
