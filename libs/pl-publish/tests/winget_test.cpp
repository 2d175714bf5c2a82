// winget: names, manifests (read back as YAML), settings, plan, and the wait
// for a fresh fork.
#include "pl/publish/kinds/winget.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "pl/base/clock.hpp"
#include "pl/base/text.hpp"
#include "pl/detect/existing.hpp"
#include "pl/jobs/ctx.hpp"
#include "pl/json/json.hpp"
#include "pl/publish/registry.hpp"
#include "testkit/testkit.hpp"

namespace {

namespace winget = pl::publish::winget;
using pl::model::Platform;
using pl::publish::PublishInput;

pl::model::Artifact file(std::string name, std::string kind, Platform platform = Platform::windows) {
  pl::model::Artifact a;
  a.path = "/p/" + name;
  a.kind = std::move(kind);
  a.platform = platform;
  return a;
}

PublishInput acme(std::vector<pl::model::Artifact> files = {file("Setup.exe", "exe")}) {
  PublishInput in;
  in.product.id = "acme";
  in.product.name = "Acme";
  in.product.summary = "Notes";
  in.product.root = "/p";
  in.config.kind = "winget";
  in.config.label = "winget";
  in.config.settings = {{"identifier", "Tovik.MyApp"}, {"repo", "tovik/app"}, {"license", "MIT"}};
  in.version = "1.0.0";
  in.artifacts = std::move(files);
  return in;
}

std::string joined(const std::vector<std::string>& words) {
  std::string s;
  for (const auto& w : words) s += (s.empty() ? "" : " ") + w;
  return s;
}

TEST(Winget, Names) {
  EXPECT_EQ(winget::y("a\"b\"\\\nCafé\x01\x7f"), "\"a\\\"b\\\"\\\\\\nCafé\\u0001\\u007f\"");
  for (auto [id, dir] : std::vector<std::pair<std::string, std::string>>{
           {"Tovik.MyApp", "manifests/t/Tovik/MyApp"}, {"7zip.7zip", "manifests/7/7zip/7zip"}, {"", "manifests/_/"}})
    EXPECT_EQ(winget::package_dir(id), dir);
  EXPECT_EQ(winget::manifest_dir("Tovik.MyApp", "1.2.3"), "manifests/t/Tovik/MyApp/1.2.3");
  for (auto [version, branch] : std::vector<std::pair<std::string, std::string>>{
           {"1.2.3+build 5", "portlark-Tovik.MyApp-1.2.3-build-5"}, {"1.0_rc/é", "portlark-Tovik.MyApp-1.0_rc--"}})
    EXPECT_EQ(winget::branch_of("Tovik.MyApp", version), branch);
  EXPECT_EQ(winget::pr_title("A.B", "1", true), "New version: A.B version 1");
  EXPECT_EQ(winget::pr_title("A.B", "1", false), "New package: A.B version 1");

  auto in = acme();
  for (auto [f, type] :
       std::vector<std::pair<pl::model::Artifact, std::string>>{{file("app-setup.zip", "zip"), "zip"},
                                                                {file("MyApp-Setup-1.0.exe", "exe"), "nullsoft"},
                                                                {file("myapp-INSTALLER.exe", "exe"), "nullsoft"},
                                                                {file("myapp.exe", "exe"), "portable"},
                                                                {file("a.msi", "msi"), "msi"},
                                                                {file("a.msix", "msix"), "msix"}})
    EXPECT_EQ(winget::installer_type(in, f), type) << f.path;
  in.config.settings["installer_type"] = "inno";
  EXPECT_EQ(winget::installer_type(in, file("a.msi", "msi")), "inno");

  const auto p = acme();
  EXPECT_EQ(joined(winget::login_cmd(p).args), "api user");
  EXPECT_EQ(joined(winget::fork_cmd(p).args), "repo fork microsoft/winget-pkgs --clone=false");
  EXPECT_EQ(joined(winget::pulls_cmd(p, "me", "portlark-A.B-1").args),
            "api repos/microsoft/winget-pkgs/pulls?head=me:portlark-A.B-1&state=all");
  const auto pr = winget::pr_cmd(p, "me", "b", "T i t", "B o");
  EXPECT_EQ(pr.args, (std::vector<std::string>{"pr", "create", "--repo", "microsoft/winget-pkgs", "--head", "me:b",
                                               "--base", "master", "--title", "T i t", "--body", "B o"}));
}

// Golden texts, each read back by the YAML reader with its values intact.
TEST(Winget, Manifests) {
  const std::string h = "PackageIdentifier: \"Tovik.MyApp\"\nPackageVersion: \"1.2.3\"\n";
  const std::string tail = "ManifestType: \"defaultLocale\"\nManifestVersion: \"1.12.0\"\n";
  const std::string locale_head = h +
                                  "PackageLocale: \"en-US\"\nPublisher: \"Tovik\"\nPackageName: \"Acme\"\n"
                                  "PackageUrl: \"https://github.com/tovik/app\"\nLicense: \"MIT\"\n";
  const winget::Installer x64{"nullsoft", "https://x.example/Setup.exe", "ab12cd", std::nullopt, "x64"};
  const winget::Installer zip{"zip", "https://x.example/a.zip", "ef", "tool.exe", "arm64"};
  const std::string x64_text =
      "- Architecture: \"x64\"\n  InstallerType: \"nullsoft\"\n  InstallerUrl: "
      "\"https://x.example/Setup.exe\"\n  InstallerSha256: \"AB12CD\"\n";
  const std::string zip_text =
      "- Architecture: \"arm64\"\n  InstallerType: \"zip\"\n  InstallerUrl: "
      "\"https://x.example/a.zip\"\n  InstallerSha256: \"EF\"\n  NestedInstallerType: "
      "\"portable\"\n  NestedInstallerFiles:\n  - RelativeFilePath: \"tool.exe\"\n    "
      "PortableCommandAlias: \"tool\"\n";
  const std::string s300(300, 's');
  const std::string s256(256, 'k');
  struct Case {
    std::optional<std::string> summary;
    std::string notes;
    std::vector<winget::Installer> installers;
    std::string installer_text;
    std::string locale_tail;
  };
  const std::vector<Case> cases = {
      {"Notes.", "", {x64}, x64_text, "ShortDescription: \"Notes.\"\n"},
      {" Fast \"notes\" ",
       "  Fixed:\n- crash  ",
       {x64, zip},
       x64_text + zip_text,
       "ShortDescription: \"Fast \\\"notes\\\"\"\nReleaseNotes: \"Fixed:\\n- crash\"\n"},
      {s300,
       std::string(12000, 'n'),
       {zip},
       zip_text,
       "ShortDescription: \"" + std::string(253, 's') + "...\"\nReleaseNotes: \"" + std::string(10000, 'n') + "\"\n"},
      {s256, "", {zip}, zip_text, "ShortDescription: \"" + s256 + "\"\n"},
      {"   ", "", {x64}, x64_text, "ShortDescription: \"\"\n"},
      {std::nullopt, "", {x64}, x64_text, "ShortDescription: \"Acme\"\n"},
  };
  for (const auto& c : cases) {
    auto in = acme();
    in.version = "1.2.3";
    in.product.summary = c.summary;
    in.notes = c.notes;
    auto m = winget::manifests(in, "Tovik.MyApp", "Tovik", "Acme", "https://github.com/tovik/app", "MIT", c.installers);
    EXPECT_EQ(m.version, h + "DefaultLocale: \"en-US\"\nManifestType: \"version\"\nManifestVersion: \"1.12.0\"\n");
    EXPECT_EQ(m.installer,
              h + "Installers:\n" + c.installer_text + "ManifestType: \"installer\"\nManifestVersion: \"1.12.0\"\n");
    EXPECT_EQ(m.locale, locale_head + c.locale_tail + tail);
    for (const std::string* text : {&m.version, &m.installer, &m.locale}) {
      auto read = pl::detect::existing::parse_yaml(*text, pl::detect::existing::Scalars::text);
      ASSERT_TRUE(read.value) << *text;
      EXPECT_EQ(*read.value->find("PackageVersion")->as_string(), "1.2.3");
    }
    auto locale = pl::detect::existing::parse_yaml(m.locale, pl::detect::existing::Scalars::text).value;
    if (c.summary && c.summary->size() < 256) {
      EXPECT_EQ(*locale->find("ShortDescription")->as_string(), std::string(pl::text::trim_unicode(*c.summary)));
    }
    auto installer = pl::detect::existing::parse_yaml(m.installer, pl::detect::existing::Scalars::text).value;
    ASSERT_EQ(installer->find("Installers")->as_array()->size(), c.installers.size());
  }
}

TEST(Winget, Spec) {
  const std::string id_sentence =
      " is not a winget package identifier. Write it Publisher.Package (for example Tovik.MyApp): letters, digits, - "
      "and _, parts separated by dots, each part up to 32 characters";
  const std::string p32(32, 'p');
  const std::string id128 = std::string(31, 'a') + "." + std::string(31, 'b') + "." + std::string(31, 'c') + "." + p32;
  const std::string id129 = std::string(32, 'a') + "." + std::string(31, 'b') + "." + std::string(31, 'c') + "." + p32;
  struct Case {
    std::map<std::string, std::string> settings;
    std::vector<pl::model::Artifact> files;
    std::string version;
    pl::model::Channel channel;
    std::string out;
  };
  const auto stable = pl::model::Channel::stable;
  const auto setup = file("Setup.exe", "exe");
  std::vector<Case> cases = {
      {{}, {setup}, "1.0.0", stable, "Tovik.MyApp Tovik Acme x64 Setup.exe?"},
      {{{"identifier", "Tovik.Tools.Cli"}, {"name", "Tools"}},
       {setup},
       "1.0.0",
       stable,
       "Tovik.Tools.Cli Tovik Tools x64 Setup.exe?"},
      {{{"identifier", "A." + p32}, {"publisher", "Me"}, {"fork", "me/pkgs"}},
       {setup},
       "1.0.0",
       stable,
       "A." + p32 + " Me Acme x64 Setup.exe?"},
      {{{"identifier", id128}}, {setup}, "1.0.0", stable, id128 + " " + std::string(31, 'a') + " Acme x64 Setup.exe?"},
      {{{"identifier", ""}},
       {setup},
       "1.0.0",
       stable,
       "winget: set \"Package identifier (Publisher.Package)\" (identifier) in the destination settings"},
      {{{"repo", ""}},
       {setup},
       "1.0.0",
       stable,
       "winget: set \"Release repository (owner/name)\" (repo) in the destination settings"},
      {{{"repo", "tovik/app/x"}},
       {setup},
       "1.0.0",
       stable,
       "winget: the repository is written owner/name, not \"tovik/app/x\"."},
      {{{"license", " "}},
       {setup},
       "1.0.0",
       stable,
       "winget: set \"License (for example MIT)\" (license) in the destination settings"},
      {{},
       {setup},
       "2.0.0-rc.1",
       stable,
       "winget: winget has no beta channel: a beta release would be listed as the newest version for everyone. Send "
       "the stable release only"},
      {{},
       {setup},
       "2.0.0",
       pl::model::Channel::alpha,
       "winget: winget has no beta channel: a alpha release would be listed as the newest version for everyone. "
       "Send the stable release only"},
      {{},
       {file("App.dmg", "dmg", Platform::mac_o_s)},
       "1.0.0",
       stable,
       "winget: no Windows installer to publish (looked for .msix, .msi, .exe, .zip); build or collect it first"},
  };
  for (std::string id : std::vector<std::string>{"MyApp", "a.b.c.d.e.f.g.h.i", "Tovik..MyApp", "Tovik.My App",
                                                 "Tovik.Café", "Tovik." + p32 + "x", id129})
    cases.push_back({{{"identifier", id}}, {setup}, "1.0.0", stable, id + id_sentence});
  for (std::string fork : {"me", "/winget-pkgs", "me/", "me/winget/pkgs", "me/x?y", "m e/pkgs"})
    cases.push_back({{{"fork", fork}}, {setup}, "1.0.0", stable, fork + " is not a fork. Write it owner/winget-pkgs"});
  for (const auto& c : cases) {
    auto in = acme(c.files);
    in.version = c.version;
    in.channel = c.channel;
    for (const auto& [k, v] : c.settings) in.config.settings[k] = v;
    auto s = winget::spec(in);
    std::string got = s ? s->identifier + " " + s->publisher + " " + s->name : s.error().display();
    if (s)
      for (const auto& f : s->files)
        got += " " + std::string(winget::arch_word(f.arch)) + " " + f.file->path.filename().string() +
               (f.guessed ? "?" : "");
    EXPECT_EQ(got, c.out);
  }
  EXPECT_TRUE(winget::check_fork("me/winget-pkgs"));
}

TEST(Winget, Plans) {
  auto plan = pl::publish::registry::destination("winget")->plan(acme());
  ASSERT_TRUE(plan) << plan.error().display();
  EXPECT_EQ(plan->title, "Send Tovik.MyApp 1.0.0 to winget");
  std::vector<std::string> steps;
  for (const auto& s : plan->steps) steps.push_back(s.description + " | " + joined(s.command->args));
  const std::string body =
      "Tovik.MyApp 1.0.0, sent with Portlark. The installers are the files of the GitHub release tovik/app (their "
      "SHA-256 is in the installer manifest).";
  const std::string folder = "manifests/t/Tovik/MyApp/1.0.0";
  EXPECT_EQ(steps,
            (std::vector<std::string>{
                "Find Setup.exe in the GitHub release v1.0.0 of tovik/app | release view v1.0.0 --repo tovik/app "
                "--json assets",
                "Look up the GitHub account that is signed in (it owns the fork) | api user",
                "Check that 1.0.0 was not sent already (an open or merged pull request from branch "
                "portlark-Tovik.MyApp-1.0.0) | api repos/microsoft/winget-pkgs/pulls?head=<your-login>:portlark-"
                "Tovik.MyApp-1.0.0&state=all",
                "Check that 1.0.0 is not in microsoft/winget-pkgs already | api "
                "repos/microsoft/winget-pkgs/contents/" +
                    folder,
                "Only if you have no fork yet: fork microsoft/winget-pkgs to <your-login>/winget-pkgs (a copy under "
                "your account) | repo fork microsoft/winget-pkgs --clone=false",
                "Bring <your-login>/winget-pkgs up to date, then make the branch portlark-Tovik.MyApp-1.0.0 in it | "
                "api --method POST repos/<your-login>/winget-pkgs/git/refs -f "
                "ref=refs/heads/portlark-Tovik.MyApp-1.0.0 -f sha=(head of the fork)",
                "Commit the three files Tovik.MyApp.yaml, Tovik.MyApp.installer.yaml and "
                "Tovik.MyApp.locale.en-US.yaml in " +
                    folder +
                    " on that branch | api --method PUT "
                    "repos/<your-login>/winget-pkgs/contents/" +
                    folder +
                    "/Tovik.MyApp.installer.yaml --input (request "
                    "body file)",
                "Open the pull request to microsoft/winget-pkgs | pr create --repo microsoft/winget-pkgs --head "
                "<your-login>:portlark-Tovik.MyApp-1.0.0 --base master --title New version: Tovik.MyApp version "
                "1.0.0 --body " +
                    body}));
  EXPECT_EQ(plan->notes.size(), 6u);
  EXPECT_EQ(plan->notes[3], "Setup.exe does not say which processor it is for, so it is listed as x64.");
  EXPECT_EQ(plan->notes[4],
            "Setup.exe is sent as installer type nullsoft. Set \"installer_type\" if that is wrong (for example inno "
            "or wix).");
  EXPECT_EQ(plan->notes[5],
            "Publisher is Tovik and the package name Acme: they should match what the program shows in Windows "
            "Settings, Installed apps.");

  auto in = acme({file("app-x64.msi", "msi"), file("app-arm64.zip", "zip")});
  in.config.settings["fork"] = "me/winget-pkgs";
  plan = pl::publish::registry::destination("winget")->plan(in);
  ASSERT_TRUE(plan);
  ASSERT_EQ(plan->steps.size(), 6u);
  EXPECT_EQ(joined(plan->steps[1].command->args),
            "api repos/microsoft/winget-pkgs/pulls?head=me:portlark-Tovik.MyApp-1.0.0&state=all");
  EXPECT_TRUE(plan->steps[3].description.starts_with("Bring me/winget-pkgs up to date"));
  EXPECT_EQ(plan->files, (std::vector<std::string>{"/p/app-x64.msi", "/p/app-arm64.zip"}));
  EXPECT_EQ(plan->notes.size(), 6u);
  EXPECT_EQ(plan->notes[3].substr(0, 42), "app-x64.msi is sent as installer type msi.");

  auto info = pl::publish::registry::destination("winget")->info();
  EXPECT_EQ(info.docs_url, "https://learn.microsoft.com/windows/package-manager/package/manifest");
  ASSERT_EQ(info.requirements.size(), 4u);
  for (const auto& r : info.requirements) EXPECT_FALSE(r.optional);
}

// A stop that comes while a fresh fork is waited for ends the wait at once.
struct StopOnSleep final : pl::clock::Clock {
  pl::runner::CancelToken token;
  int sleeps = 0;
  pl::clock::SystemTime now() override { return std::chrono::system_clock::now(); }
  pl::clock::SteadyTime steady() override { return std::chrono::steady_clock::now(); }
  // The runner's own short polls really wait; the fork wait's slices count.
  void sleep_for(std::chrono::nanoseconds d) override {
    if (d < std::chrono::milliseconds(50)) return std::this_thread::sleep_for(d);
    if (++sleeps == 3) token.cancel();
  }
};

TEST(Winget, StopDuringTheForkWait) {
  testkit::TempDir t;
  auto in = acme();
  in.product.root = t.path();
  StopOnSleep clock;
  pl::clock::ScopedClock scoped(clock);
  pl::jobs::JobCtx job{"1700000000-0000abcd", clock.token, nullptr, nullptr};
  const auto failing = pl::model::CommandSpec("/bin/false", {});
  auto out = winget::exec_ok_patient(job, in, failing, true, std::chrono::seconds(5));
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().display(), "Stopped while waiting for the fork.");
  EXPECT_EQ(clock.sleeps, 3);

  pl::runner::CancelToken fresh;
  pl::jobs::JobCtx impatient{"1700000000-0000abce", fresh, nullptr, nullptr};
  out = winget::exec_ok_patient(impatient, in, failing, false, std::chrono::seconds(5));
  ASSERT_FALSE(out);
  EXPECT_NE(out.error().display().find("/bin/false"), std::string::npos) << out.error().display();
  EXPECT_EQ(clock.sleeps, 3);
}

}  // namespace
