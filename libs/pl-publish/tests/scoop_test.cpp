// The choice of Windows files, and the Scoop bucket's settings, plan and
// manifest text.
#include "pl/publish/kinds/scoop.hpp"

#include <gtest/gtest.h>

#include "pl/publish/kinds/winpkg.hpp"
#include "pl/publish/registry.hpp"
#include "testkit/testkit.hpp"

namespace {

namespace scoop = pl::publish::scoop;
namespace winpkg = pl::publish::winpkg;
using pl::model::Platform;
using pl::publish::PublishInput;

pl::model::Artifact file(std::string name, std::string kind, Platform platform = Platform::windows) {
  pl::model::Artifact a;
  a.path = "/p/" + name;
  a.kind = std::move(kind);
  a.platform = platform;
  return a;
}

PublishInput acme(std::vector<pl::model::Artifact> files = {file("app-1.0-x64.zip", "zip")}) {
  PublishInput in;
  in.product.id = "acme";
  in.product.name = "Acme";
  in.product.summary = "A fast note taker.";
  in.product.root = "/p";
  in.config.kind = "scoop";
  in.config.label = "Scoop";
  in.config.settings = {{"bucket", "acme/scoop-apps"}, {"repo", "acme/app"}};
  in.version = "1.0";
  in.artifacts = std::move(files);
  return in;
}

std::string picked(const std::vector<winpkg::WinFile>& files) {
  static constexpr std::string_view kWords[] = {"x64", "arm64", "x86"};
  std::string out;
  for (const auto& f : files)
    out += (out.empty() ? "" : ", ") + std::string(kWords[static_cast<size_t>(f.arch)]) + " " +
           f.file->path.filename().string() + (f.guessed ? "?" : "");
  return out;
}

TEST(WinPkg, Pick) {
  const std::vector<std::string_view> winget = {"msix", "msi", "exe", "zip"};
  const std::vector<std::string_view> scoop_formats = {"zip", "exe"};
  struct Case {
    std::vector<pl::model::Artifact> files;
    bool for_scoop;
    std::string out;  // "{arch} {name}" per file, "?" when guessed
  };
  const std::vector<Case> cases = {
      {{}, false, ""},
      {{file("app-x64.zip", "zip", Platform::mac_o_s), file("app.dmg", "dmg", Platform::windows)}, false, ""},
      {{file("App-1.0-x64.msi", "msi"), file("App-1.0-x64.exe", "exe"), file("app-universal.zip", "zip")},
       false,
       "x64 App-1.0-x64.msi"},
      {{file("app-1.0.msi", "msi"), file("app-1.0-x64.msi", "msi")}, false, "x64 app-1.0-x64.msi"},
      {{file("app-universal.zip", "zip")}, false, "x64 app-universal.zip?"},
      {{file("app-arm64-x64.zip", "zip")}, false, "x64 app-arm64-x64.zip?"},
      {{file("app-x86_64.zip", "zip"), file("app-win32-x86.zip", "zip")},
       false,
       "x64 app-x86_64.zip, x86 app-win32-x86.zip"},
      {{file("MyApp-Setup.exe", "exe"), file("myapp-installer.zip", "zip")}, true, ""},
      {{file("MyApp-Setup.exe", "exe"), file("myapp-installer.zip", "zip")}, false, "x64 MyApp-Setup.exe?"},
      {{file("app-arm64.zip", "zip"), file("app-x64.zip", "zip")}, false, "x64 app-x64.zip, arm64 app-arm64.zip"},
      {{file("c-x86.zip", "zip"), file("a-x86.zip", "zip"), file("b-x86.zip", "zip")}, false, "x86 a-x86.zip"},
      {{file("app-x64.exe", "exe"), file("app-x64.zip", "zip")}, true, "x64 app-x64.zip"},
      {{file("app-x64.zip", "ZIP")}, false, ""},
  };
  for (const auto& c : cases) {
    auto in = acme(c.files);
    auto got = c.for_scoop ? winpkg::pick(in, scoop_formats, winpkg::portable)
                           : winpkg::pick(in, winget, [](std::string_view) { return true; });
    EXPECT_EQ(picked(got), c.out) << (c.files.empty() ? "none" : c.files[0].path.string());
  }
}

TEST(Scoop, InTheRegistry) {
  auto d = pl::publish::registry::destination("scoop");
  ASSERT_NE(d, nullptr);
  auto info = d->info();
  EXPECT_EQ(info.name, "Scoop bucket");
  EXPECT_EQ(info.docs_url, "https://github.com/ScoopInstaller/Scoop/wiki/Buckets");
  ASSERT_EQ(info.requirements.size(), 4u);
  EXPECT_EQ(info.requirements[1].help, "owner/scoop-bucket (made for you when it does not exist)");
  EXPECT_TRUE(info.requirements[3].optional);
  // The accounts list names every kind that uses the GitHub token.
  std::vector<std::string> users;
  for (const auto& kind : pl::publish::registry::all())
    for (const auto& need : kind.requirements)
      if (need.key == "github:token") users.push_back(kind.name);
  for (std::string name : {"GitHub Releases", "Homebrew tap", "Scoop bucket"})
    EXPECT_NE(std::find(users.begin(), users.end(), name), users.end()) << name;
}

TEST(Scoop, Spec) {
  const std::string bucket_sentence =
      " is not a bucket repository. Write it owner/name, usually owner/scoop-<name> (for example "
      "tovik/scoop-bucket); people then run scoop bucket add <name> https://github.com/owner/name";
  const std::string channel_sentence =
      " release would replace the stable manifest acme in the bucket. Scoop has no beta channel here: give this "
      "destination its own \"name\" (and bucket) for betas";
  struct Case {
    std::map<std::string, std::string> settings;
    std::vector<pl::model::Artifact> files;
    std::string version;
    pl::model::Channel channel;
    std::string out;
  };
  const auto zip = file("app-1.0-x64.zip", "zip");
  const auto stable = pl::model::Channel::stable;
  std::vector<Case> cases = {
      {{}, {zip}, "1.0", stable, "bucket/acme.json 64bit app-1.0-x64.zip"},
      {{{"bucket", "a/b"}}, {zip}, "1.0", stable, "bucket/acme.json 64bit app-1.0-x64.zip"},
      {{{"bucket", ""}},
       {zip},
       "1.0",
       stable,
       "Scoop: set \"Bucket repository (owner/scoop-bucket)\" (bucket) in the destination settings"},
      {{{"repo", " "}},
       {zip},
       "1.0",
       stable,
       "Scoop: set \"Release repository (owner/name)\" (repo) in the destination settings"},
      {{{"repo", "acme/a b"}}, {zip}, "1.0", stable, "Scoop: the repository is written owner/name, not \"acme/a b\"."},
      {{}, {zip}, "1.4.0-rc.1", stable, "Scoop: a beta" + channel_sentence},
      {{}, {zip}, "2.0.0-alpha.3", stable, "Scoop: a alpha" + channel_sentence},
      {{}, {zip}, "1.4.0", pl::model::Channel::beta, "Scoop: a beta" + channel_sentence},
      {{},
       {file("App-Setup-1.0.exe", "exe"), file("app_installer.zip", "zip"), file("a.zip", "zip", Platform::linux)},
       "1.0",
       stable,
       "Scoop: no Windows ZIP or portable .exe to publish (a setup program cannot be installed by Scoop); build or "
       "collect it first"},
      {{{"name", "../x"}},
       {zip},
       "1.0",
       stable,
       "Scoop: the name \"../x\" cannot name a file in the bucket. Use letters, digits, ., -, _, + and @, not "
       "beginning with . or -."},
  };
  for (std::string bucket : {"/scoop-apps", "acme/", "acme/scoop/apps", "acme /scoop-apps", "acme/x?y", "-a/b"})
    cases.push_back({{{"bucket", bucket}}, {zip}, "1.0", stable, bucket + bucket_sentence});
  for (const auto& c : cases) {
    auto in = acme(c.files);
    in.version = c.version;
    in.channel = c.channel;
    for (const auto& [k, v] : c.settings) in.config.settings[k] = v;
    auto s = scoop::spec(in);
    std::string got = s ? s->path : s.error().display();
    if (s)
      for (const auto& f : s->files)
        got += " " + std::string(scoop::arch_word(f.arch)) + " " + f.file->path.filename().string();
    EXPECT_EQ(got, c.out);
    EXPECT_EQ(static_cast<bool>(pl::publish::registry::destination("scoop")->plan(in)), static_cast<bool>(s));
  }
  auto in = acme();
  in.product.name = "My App";
  EXPECT_EQ(scoop::spec(in)->path, "bucket/my-app.json");

  for (auto [settings, bin] : std::vector<std::pair<std::map<std::string, std::string>, std::string>>{
           {{{"bin", "tools/app.exe"}, {"binary", "x"}}, "tools/app.exe"},
           {{{"binary", "app-cli"}}, "app-cli.exe"},
           {{}, "myapp.exe"}}) {
    in.config.settings = settings;
    EXPECT_EQ(scoop::bin_of(in, "myapp"), bin);
  }
}

// Each golden text, also read by jq to prove it is JSON.
TEST(Scoop, GoldenManifests) {
  using D = scoop::Download;
  const std::string head =
      "{\n    \"version\": \"1.2.3\",\n    \"description\": \"A fast note taker\",\n    \"homepage\": "
      "\"https://acme.example\",\n    \"license\": \"MIT\",\n    \"architecture\": {\n";
  const std::string tail = "    \"checkver\": {\n        \"github\": \"https://github.com/acme/app\"\n    },\n";
  const std::string u64 = "https://github.com/acme/app/releases/download/v1.2.3/app-1.2.3-x64.zip";
  const std::string uarm = "https://github.com/acme/app/releases/download/v1.2.3/app-1.2.3-arm64.zip";
  const std::string uexe = "https://github.com/acme/app/releases/download/v1.2.3/app.exe#/app.exe";
  struct Case {
    std::optional<std::string> summary;
    std::vector<D> downloads;
    std::string bin;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"A fast note taker.",
       {D{"64bit", u64, "aa"}},
       "acme.exe",
       head + "        \"64bit\": {\n            \"url\": \"" + u64 +
           "\",\n            \"hash\": \"aa\"\n        }\n    },\n    \"bin\": \"acme.exe\",\n" + tail +
           "    \"autoupdate\": {\n        \"architecture\": {\n            \"64bit\": {\n                \"url\": "
           "\"https://github.com/acme/app/releases/download/v$version/app-$version-x64.zip\"\n            }\n"
           "        }\n    }\n}\n"},
      {"A fast note taker...",
       {D{"64bit", u64, "aa"}, D{"arm64", uarm, "bb"}},
       "acme.exe",
       head + "        \"64bit\": {\n            \"url\": \"" + u64 +
           "\",\n            \"hash\": \"aa\"\n        },\n        \"arm64\": {\n            \"url\": \"" + uarm +
           "\",\n            \"hash\": \"bb\"\n        }\n    },\n    \"bin\": \"acme.exe\",\n" + tail +
           "    \"autoupdate\": {\n        \"architecture\": {\n            \"64bit\": {\n                \"url\": "
           "\"https://github.com/acme/app/releases/download/v$version/app-$version-x64.zip\"\n            },\n"
           "            \"arm64\": {\n                \"url\": "
           "\"https://github.com/acme/app/releases/download/v$version/app-$version-arm64.zip\"\n            }\n"
           "        }\n    }\n}\n"},
      {" A fast note taker ",
       {D{"64bit", uexe, "cc"}},
       "app.exe",
       head + "        \"64bit\": {\n            \"url\": \"" + uexe +
           "\",\n            \"hash\": \"cc\"\n        }\n    },\n    \"bin\": \"app.exe\",\n" + tail +
           "    \"autoupdate\": {\n        \"architecture\": {\n            \"64bit\": {\n                \"url\": "
           "\"https://github.com/acme/app/releases/download/v$version/app.exe#/app.exe\"\n            }\n"
           "        }\n    }\n}\n"},
  };
  testkit::TempDir t;
  for (const auto& c : cases) {
    auto in = acme();
    in.version = "1.2.3";
    in.product.summary = c.summary;
    auto text = scoop::manifest(in, c.downloads, "https://acme.example", "acme/app", "MIT", c.bin);
    EXPECT_EQ(text, c.text);
    testkit::write_file(t / "m.json", text);
    auto jq = testkit::run_program("jq", {"-e", ".checkver.github", (t / "m.json").string()});
    EXPECT_EQ(jq.status, 0) << jq.err;
  }
  auto in = acme();
  in.product.summary = "Say \"hi\"\nnow\x01.";
  auto text = scoop::manifest(in, {}, "h", "a/b", "MIT", "x.exe");
  EXPECT_NE(text.find("    \"description\": \"Say \\\"hi\\\"\\nnow\\u0001\",\n"), std::string::npos) << text;
  EXPECT_NE(text.find("    \"architecture\": {\n    },\n"), std::string::npos) << text;
  testkit::write_file(t / "q.json", text);
  auto jq = testkit::run_program("jq", {"-r", ".description", (t / "q.json").string()});
  EXPECT_EQ(jq.out, "Say \"hi\"\nnow\x01\n");
  EXPECT_EQ(winpkg::quoted("a/é\t\x7f"), "\"a/é\\t\\u007f\"");
}

TEST(Scoop, Plans) {
  auto in = acme({file("app-1.0-x64.zip", "zip"), file("app-1.0-arm64.zip", "zip")});
  in.config.settings["license"] = "MIT";
  auto plan = pl::publish::registry::destination("scoop")->plan(in);
  ASSERT_TRUE(plan) << plan.error().display();
  EXPECT_EQ(plan->title, "Update the Scoop manifest acme to 1.0");
  ASSERT_EQ(plan->steps.size(), 4u);
  EXPECT_EQ(plan->steps[0].description,
            "Find app-1.0-x64.zip, app-1.0-arm64.zip in the GitHub release v1.0 of acme/app");
  EXPECT_EQ(plan->steps[3].description, "Commit bucket/acme.json pointing at the release assets (with their SHA-256)");
  EXPECT_EQ(plan->steps[3].command->args.back(), "(request body file)");
  EXPECT_EQ(plan->steps[2].command->args.back(), "Scoop bucket made by Portlark");
  EXPECT_EQ(plan->files, (std::vector<std::string>{"/p/app-1.0-x64.zip", "/p/app-1.0-arm64.zip"}));
  EXPECT_EQ(plan->notes,
            (std::vector<std::string>{
                "Publish the GitHub release v1.0 first: the manifest downloads its assets. Portlark checks that the "
                "release exists before it writes anything.",
                "The manifest installs acme.exe onto the PATH and checks this release repository for new versions by "
                "itself afterwards.",
                "If the bucket repository acme/scoop-apps does not exist, it is made first as a public repository."}));

  in = acme({file("app-1.0.zip", "zip")});
  plan = pl::publish::registry::destination("scoop")->plan(in);
  ASSERT_TRUE(plan);
  ASSERT_EQ(plan->notes.size(), 5u);
  EXPECT_EQ(plan->notes[1], "app-1.0.zip does not say which processor it is for, so it is listed as 64bit.");
  EXPECT_EQ(plan->notes[2],
            "No license is set, so the manifest says Unknown. Set \"license\" (an SPDX name such as MIT) before "
            "sharing the bucket.");
}

}  // namespace
