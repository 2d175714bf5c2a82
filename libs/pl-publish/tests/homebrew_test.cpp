// The Homebrew tap: its texts, settings, plan, and the repository-file
// commands and readings it shares with the other manifest kinds.
#include "pl/publish/kinds/homebrew.hpp"
#include "pl/publish/kinds/repo_files.hpp"

#include <gtest/gtest.h>

#include "pl/base/encoding.hpp"
#include "pl/json/json.hpp"
#include "pl/publish/registry.hpp"
#include "testkit/testkit.hpp"

namespace {

namespace fs = std::filesystem;
namespace homebrew = pl::publish::homebrew;
namespace repo_files = pl::publish::repo_files;
using pl::publish::PublishInput;

constexpr std::string_view kSha = "4f2a6b1c9d8e7f6a5b4c3d2e1f0a9b8c7d6e5f4a3b2c1d0e9f8a7b6c5d4e3f2a";

pl::model::Artifact file(std::string path, std::string kind) {
  pl::model::Artifact a;
  a.path = std::move(path);
  a.kind = std::move(kind);
  return a;
}

PublishInput acme() {
  PublishInput in;
  in.product.id = "acme";
  in.product.name = "Acme";
  in.product.summary = "Notes for people...";
  in.product.root = "/work/acme";
  in.config.kind = "homebrew";
  in.config.label = "Brew";
  in.config.settings = {{"tap", "acme/homebrew-tap"}, {"repo", "acme/app"}};
  in.version = "2.1.0";
  in.artifacts = {file("/work/acme/App-2.1.0.dmg", "dmg")};
  return in;
}

std::string joined(const std::vector<std::string>& words) {
  std::string s;
  for (const auto& w : words) s += (s.empty() ? "" : " ") + w;
  return s;
}

TEST(Homebrew, InTheRegistry) {
  auto d = pl::publish::registry::destination("homebrew");
  ASSERT_NE(d, nullptr);
  auto info = d->info();
  EXPECT_EQ(info.name, "Homebrew tap");
  EXPECT_EQ(info.docs_url, "https://docs.brew.sh/How-to-Create-and-Maintain-a-Tap");
  ASSERT_EQ(info.requirements.size(), 4u);
  EXPECT_EQ(info.requirements[0].key, "gh");
  EXPECT_EQ(info.requirements[3].key, "github:token");
  EXPECT_TRUE(info.requirements[3].optional);
  EXPECT_FALSE(info.requirements[1].optional);
}

TEST(Homebrew, SmallTexts) {
  for (auto [in, out] : std::vector<std::pair<std::string, std::string>>{
           {R"(a\b"c#{d})", R"(a\\b\"c\#{d})"}, {"plain # {x}", "plain \\# {x}"}, {"##{", "\\#\\#{"}, {"abc", "abc"}})
    EXPECT_EQ(homebrew::ruby(in), out) << in;
  for (auto [in, out] : std::vector<std::pair<std::string, std::string>>{{"acme-notes_cli", "AcmeNotesCli"},
                                                                         {"tool@2", "ToolAT2"},
                                                                         {"tool@2.1", "ToolAT21"},
                                                                         {"a+b", "Axb"},
                                                                         {"my.tool", "MyTool"},
                                                                         {"tool", "Tool"},
                                                                         {"a--b.", "AB"}})
    EXPECT_EQ(homebrew::class_name(in), out) << in;
  for (auto [name, arch] :
       std::vector<std::pair<std::string, std::optional<std::string>>>{{"App-mac-arm64.zip", "arm64"},
                                                                       {"App-x86_64.dmg", "x86_64"},
                                                                       {"App-universal.dmg", std::nullopt},
                                                                       {"App.dmg", std::nullopt}})
    EXPECT_EQ(homebrew::arch_word(name), arch) << name;
  for (auto [name, mac] : std::vector<std::pair<std::string, bool>>{{"App-windows-x64.zip", false},
                                                                    {"App-linux.tar.gz", false},
                                                                    {"App.zip", true},
                                                                    {"App-macos.zip", true},
                                                                    {"App-darwin.tar.gz", true}})
    EXPECT_EQ(homebrew::for_a_mac(file(name, "zip")), mac) << name;

  auto in = acme();
  EXPECT_EQ(homebrew::desc(in), "Notes for people");
  for (auto [summary, out] : std::vector<std::pair<std::optional<std::string>, std::string>>{
           {"  Say \"hi\".  ", "Say \\\"hi\\\""}, {"...", ""}, {"Dots . ..", "Dots . "}, {std::nullopt, "Acme"}}) {
    in.product.summary = summary;
    EXPECT_EQ(homebrew::desc(in), out);
  }
}

TEST(Homebrew, GoldenTexts) {
  auto in = acme();
  EXPECT_EQ(homebrew::cask(in, "acme", "https://github.com/acme/app/releases/download/v2.1.0/App-2.1.0.dmg", kSha,
                           "https://github.com/acme/app", "Acme.app", "arm64"),
            "cask \"acme\" do\n  version \"2.1.0\"\n  sha256 \"" + std::string(kSha) +
                "\"\n\n  url \"https://github.com/acme/app/releases/download/v#{version}/App-#{version}.dmg\"\n"
                "  name \"Acme\"\n  desc \"Notes for people\"\n  homepage \"https://github.com/acme/app\"\n\n"
                "  depends_on arch: :arm64\n\n  app \"Acme.app\"\nend\n");
  in.product.summary = "Notes";
  in.config.settings["binary"] = "acme-cli";
  in.version = "1.0.0";
  EXPECT_EQ(homebrew::formula(in, "acme-notes", "https://x.example/a-1.0.0.tar.gz", kSha, "https://acme.example",
                              std::nullopt),
            "class AcmeNotes < Formula\n  desc \"Notes\"\n  homepage \"https://acme.example\"\n"
            "  url \"https://x.example/a-1.0.0.tar.gz\"\n  sha256 \"" +
                std::string(kSha) +
                "\"\n  version \"1.0.0\"\n\n  def install\n    bin.install \"acme-cli\"\n  end\n\n  test do\n"
                "    system bin/\"acme-cli\", \"--version\"\n  end\nend\n");
  // A quote in a setting stays inside its Ruby string.
  auto text =
      homebrew::cask(in, "acme", "https://x.example/a.dmg", kSha, "https://a\"; system \"x", "A.app", std::nullopt);
  EXPECT_NE(text.find("homepage \"https://a\\\"; system \\\"x\"\n"), std::string::npos) << text;
}

TEST(Homebrew, CommandLines) {
  auto in = acme();
  in.config.settings["tool_path.gh"] = "/opt/gh";
  in.config.settings["tag_prefix"] = "release-";
  struct Case {
    pl::model::CommandSpec cmd;
    std::string args;
  };
  const std::vector<Case> cases = {
      {repo_files::contents_get(in.config, "acme/homebrew-tools", "Casks/app.rb", "main"),
       "api repos/acme/homebrew-tools/contents/Casks/app.rb?ref=main"},
      {repo_files::contents_get(in.config, "acme/homebrew-tools", "Casks/app.rb", std::nullopt),
       "api repos/acme/homebrew-tools/contents/Casks/app.rb"},
      {repo_files::contents_get(in.config, "a/b", "F/x.rb", "feat/new x&y=1#z"),
       "api repos/a/b/contents/F/x.rb?ref=feat/new%20x%26y%3D1%23z"},
      {repo_files::contents_put(in.config, "a/b", "F/x.rb", "/tmp/body.json"),
       "api --method PUT repos/a/b/contents/F/x.rb --input /tmp/body.json"},
      {repo_files::repo_view_cmd(in, "a/b"), "repo view a/b --json name"},
      {repo_files::repo_create_cmd(in, "a/b", "Homebrew tap made by Portlark"),
       "repo create a/b --public --add-readme --description Homebrew tap made by Portlark"},
      {repo_files::release_view_cmd(in, "acme/app"), "release view release-2.1.0 --repo acme/app --json assets"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(joined(c.cmd.args), c.args);
    EXPECT_EQ(c.cmd.program, "/opt/gh");
    EXPECT_TRUE(c.cmd.env.empty());
    EXPECT_TRUE(c.cmd.cwd.empty());
  }
}

TEST(Homebrew, ContentsAnswers) {
  const std::string text = "cask \"acme\" do\n  version \"1.4.0\"\nend\n";
  std::string b64 = pl::base64::encode(text);
  std::string wrapped;
  for (size_t i = 0; i < b64.size(); i += 20) wrapped += b64.substr(i, 20) + "\r\n";
  struct Case {
    std::string answer;
    std::optional<std::string> content, sha;
  };
  const std::vector<Case> cases = {
      {"\n\n{\"content\":" + pl::json::to_compact(pl::json::Value(wrapped)) + ",\"sha\":\"abc\"}\n\n", text, "abc"},
      {R"({"content":"bm90 base64!","sha":"abc"})", std::nullopt, "abc"},
      {R"({"content":"YQ=","sha":7})", std::nullopt, std::nullopt},
      {R"([{"name":"a.rb","sha":"x"}])", std::nullopt, std::nullopt},
      {R"({"content":"/w=="})", "\xEF\xBF\xBD", std::nullopt},
  };
  for (const auto& c : cases) {
    auto f = repo_files::existing_file(c.answer);
    ASSERT_TRUE(f) << c.answer;
    EXPECT_EQ(f->content, c.content) << c.answer;
    EXPECT_EQ(f->sha, c.sha) << c.answer;
  }
  auto bad = repo_files::existing_file("Not Found");
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().display().starts_with("unexpected gh api output: ")) << bad.error().display();

  EXPECT_EQ(pl::json::to_compact(repo_files::put_body("acme 1.4.0", "hi", std::nullopt, std::nullopt)),
            R"({"message":"acme 1.4.0","content":"aGk="})");
  EXPECT_EQ(pl::json::to_compact(repo_files::put_body("m", "", "abc", "main")),
            R"({"message":"m","content":"","sha":"abc","branch":"main"})");
}

TEST(Homebrew, ReleaseAnswers) {
  auto in = acme();
  in.config.settings["tag_prefix"] = "release-";
  in.version = "1.2.0";
  struct Case {
    std::string file;
    std::string answer;
    std::string out;  // the address, or the error
  };
  const std::string none =
      "the GitHub release release-1.2.0 of acme/app has no asset for App.dmg; publish the "
      "release with this file first";
  const std::vector<Case> cases = {
      {"App.dmg", R"({"assets":[{"name":"App.dmg","url":"https://elsewhere.example/x"}]})",
       "https://elsewhere.example/x"},
      {"App 1.2.0+b5.dmg", R"({"assets":[{"name":"App 1.2.0+b5.dmg"}]})",
       "https://github.com/acme/app/releases/download/release-1.2.0/App%201.2.0+b5.dmg"},
      {"Café (x64).zip", R"( {"assets":[{"size":1},{"name":"Caf.x64.zip"}]} )",
       "https://github.com/acme/app/releases/download/release-1.2.0/Caf.x64.zip"},
      {"App.dmg", R"({"url":"u"})", none},
      {"App.dmg", R"({"assets":[{"name":"Other.dmg"}]})", none},
  };
  for (const auto& c : cases) {
    auto url = repo_files::asset_url_in(in, "acme/app", c.file, c.answer);
    EXPECT_EQ(url ? *url : url.error().display(), c.out) << c.answer;
  }
  auto bad = repo_files::asset_url_in(in, "acme/app", "App.dmg", "release not found");
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().display().starts_with("unexpected gh output: ")) << bad.error().display();
  EXPECT_EQ(repo_files::asset_url("a/b", "v1", "é ~x"), "https://github.com/a/b/releases/download/v1/%C3%A9%20~x");
}

TEST(Homebrew, Spec) {
  const std::string tap_sentence =
      " is not a Homebrew tap name. A tap is a GitHub repository named homebrew-<something>, written "
      "owner/homebrew-<something> (for example tovik/homebrew-tap); people then install with brew tap "
      "owner/<something>";
  const std::string name_sentence =
      "\" cannot name a file in the tap. Use letters, digits, ., -, _, + and @, not beginning with . or -.";
  struct Case {
    std::map<std::string, std::string> settings;
    std::vector<pl::model::Artifact> files;
    std::string version;
    std::string out;  // "path file formula" or the error
  };
  const auto dmg = file("/p/App.dmg", "dmg");
  const auto zip = file("/p/App-mac.zip", "zip");
  const auto linux_tar = file("/p/app-linux-x64.tar.gz", "tarball");
  const auto tar = file("/p/app-darwin.tar.gz", "tarball");
  std::vector<Case> cases = {
      {{}, {dmg}, "1.0.0", "Casks/acme.rb App.dmg false"},
      {{}, {zip, dmg}, "1.0.0", "Casks/acme.rb App-mac.zip false"},
      {{}, {linux_tar, tar}, "1.0.0", "Formula/acme.rb app-darwin.tar.gz true"},
      {{{"type", "cask"}}, {tar, zip}, "1.0.0", "Casks/acme.rb App-mac.zip false"},
      {{{"type", "Formula"}}, {tar, zip}, "1.0.0", "Formula/acme.rb app-darwin.tar.gz true"},
      {{{"name", "acme@2"}}, {dmg}, "1.0.0", "Casks/acme@2.rb App.dmg false"},
      {{}, {dmg}, "1.1.0-rc.1", "Casks/acme@beta.rb App.dmg false"},
      {{}, {dmg}, "1.1.0-alpha.2", "Casks/acme@alpha.rb App.dmg false"},
      {{{"tap", " "}},
       {dmg},
       "1.0.0",
       "Brew: set \"Tap repository (owner/homebrew-tap)\" (tap) in the destination settings"},
      {{{"repo", ""}},
       {dmg},
       "1.0.0",
       "Brew: set \"Release repository (owner/name)\" (repo) in the destination settings"},
      {{}, {linux_tar}, "1.0.0", "Brew: no tarball to publish (looked for tarball, zip); build or package it first"},
      {{{"type", "cask"}},
       {file("/p/App-windows.zip", "zip")},
       "1.0.0",
       "Brew: no macOS DMG or ZIP to publish (looked for dmg, zip); build or package it first"},
      {{},
       {tar},
       "1.1.0-beta.1",
       "Brew: a beta release would replace the stable formula acme in the tap. Homebrew formulas have no beta "
       "channel here: give this destination its own \"name\" (and tap), or publish betas as a cask"},
      {{{"name", "2fa-tool"}}, {tar}, "1.0.0", "A Homebrew formula name must start with a letter: 2fa-tool."},
      {{{"name", "tool@2"}}, {tar}, "1.0.0", "Formula/tool@2.rb app-darwin.tar.gz true"},
      // A cask has no class: its token may start with a digit.
      {{{"name", "2fa-tool"}}, {dmg}, "1.0.0", "Casks/2fa-tool.rb App.dmg false"},
  };
  for (std::string tap : {"acme/tools", "/homebrew-tools", "acme/homebrew-", "acme/homebrew-tools/x",
                          "acme/Homebrew-tools", "-acme/homebrew-x", "acme/homebrew-a?b", "ac_me/homebrew-x"})
    cases.push_back({{{"tap", tap}}, {dmg}, "1.0.0", tap + tap_sentence});
  for (std::string repo : {"acme", "acme/..", "acme/app/x", "-x/app", "acme/a?b"})
    cases.push_back(
        {{{"repo", repo}}, {dmg}, "1.0.0", "Brew: the repository is written owner/name, not \"" + repo + "\"."});
  for (std::string name : {"../.github/x", "a?b", ".hidden", "-x", "a b", "né"})
    cases.push_back({{{"name", name}}, {dmg}, "1.0.0", "Brew: the name \"" + name + name_sentence});

  for (const auto& c : cases) {
    auto in = acme();
    in.artifacts = c.files;
    in.version = c.version;
    for (const auto& [k, v] : c.settings) in.config.settings[k] = v;
    auto s = homebrew::spec(in);
    const std::string got =
        s ? s->path + " " + pl::publish::common::file_name(s->artifact->path) + (s->formula ? " true" : " false")
          : s.error().display();
    EXPECT_EQ(got, c.out);
    EXPECT_EQ(static_cast<bool>(homebrew::make()->plan(in)), static_cast<bool>(s));
  }
  auto in = acme();
  in.product.name = "My App";
  EXPECT_EQ(homebrew::spec(in)->name, "my-app");
  in.product.name = "2FA Tool";
  in.artifacts = {tar};
  EXPECT_EQ(homebrew::spec(in).error().display(), "A Homebrew formula name must start with a letter: 2fa-tool.");
}

TEST(Homebrew, SettingsItCannotPublishToAreRefusedWithTheReason) {
  const auto check = homebrew::make()->info().check_setting;
  ASSERT_NE(check, nullptr);
  const std::string tap_sentence =
      " is not a Homebrew tap name. A tap is a GitHub repository named homebrew-<something>, written "
      "owner/homebrew-<something> (for example tovik/homebrew-tap); people then install with brew tap "
      "owner/<something>";
  const std::tuple<std::string, std::string, std::optional<std::string>> cases[] = {
      {"tap", "acme/homebrew-tap", std::nullopt},
      {"tap", "  ", std::nullopt},
      {"tap", "acme/tools", "acme/tools" + tap_sentence},
      {"tap", "gitlab.com/acme/homebrew-tap",
       "\"tap\" is on gitlab.com, and Portlark publishes Homebrew taps through GitHub only (gh): give a GitHub "
       "repository, written owner/homebrew-<something>."},
      {"tap", "https://GitHub.com/acme/homebrew-tap.git",
       "Write \"tap\" as owner/homebrew-<something>, not as an address: acme/homebrew-tap."},
      {"repo", "acme/app", std::nullopt},
      {"repo", "git@codeberg.org:acme/app.git",
       "\"repo\" is on codeberg.org, and Portlark publishes Homebrew taps through GitHub only (gh): give a GitHub "
       "repository, written owner/name."},
      {"repo", "acme",
       "\"repo\" is the GitHub repository whose release holds the files, written owner/name, not \"acme\"."},
      {"name", "gitlab.com/x", std::nullopt},
  };
  for (const auto& [key, value, why] : cases) EXPECT_EQ(check(key, value), why) << key << "=" << value;
  // A plan gives the same reason.
  auto in = acme();
  in.config.settings["tap"] = "gitlab.com/acme/homebrew-tap";
  EXPECT_EQ(homebrew::spec(in).error().display(), *check("tap", "gitlab.com/acme/homebrew-tap"));
}

TEST(Homebrew, ACommandLineProgramGetsAFormulaThatSaysWhenItIsForLinux) {
  testkit::TempDir t;
  const std::string elf("\x7f" "ELF\x02\x01\x01\0" + std::string(56, '\0'));
  const std::string macho("\xcf\xfa\xed\xfe\x07\0\0\x01" + std::string(56, '\0'));
  testkit::write_file(t / "linux/tool", elf);
  testkit::write_file(t / "mac/tool", macho);
  for (const char* dir : {"linux", "mac"}) fs::permissions(t / dir / "tool", fs::perms(0755));
  ASSERT_EQ(testkit::run_program("/usr/bin/tar", {"-czf", (t / "Tool 2.1.0.tar.gz").string(), "-C",
                                                   (t / "linux").string(), "tool"}).status, 0);
  ASSERT_EQ(testkit::run_program("/usr/bin/zip", {"-q", (t / "Tool 2.1.0.zip").string(), "tool"}, {}, std::nullopt,
                                 t / "mac").status, 0);
  const auto linux_tar = file((t / "Tool 2.1.0.tar.gz").string(), "tarball");
  const auto mac_zip = file((t / "Tool 2.1.0.zip").string(), "zip");

  auto in = acme();
  pl::model::Target cli;
  cli.id = "cli";
  cli.platform = pl::model::Platform::cli;
  in.product.targets = {cli};
  struct Case {
    std::vector<pl::model::Artifact> files;
    std::string out;  // "path file linux"
  };
  const Case cases[] = {
      {{mac_zip}, "Formula/acme.rb Tool 2.1.0.zip false"},  // a ZIP alone: still a formula
      {{linux_tar}, "Formula/acme.rb Tool 2.1.0.tar.gz true"},
      {{linux_tar, mac_zip}, "Formula/acme.rb Tool 2.1.0.zip false"},  // the Mac's file first
  };
  for (const auto& c : cases) {
    in.artifacts = c.files;
    auto sp = homebrew::spec(in);
    ASSERT_TRUE(sp) << sp.error().display();
    EXPECT_EQ(sp->path + " " + pl::publish::common::file_name(sp->artifact->path) +
                  (sp->linux_program ? " true" : " false"),
              c.out);
  }
  in.artifacts = {linux_tar};
  auto plan = homebrew::make()->plan(in);
  ASSERT_TRUE(plan);
  EXPECT_EQ(plan->title, "Update the Homebrew Formula acme to 2.1.0");
  EXPECT_NE(std::find(plan->notes.begin(), plan->notes.end(),
                      "Tool 2.1.0.tar.gz holds a program built for Linux, so the formula says depends_on :linux: "
                      "Homebrew on Linux installs it, and a Mac refuses it. For Macs, add a macOS build of the "
                      "program to the release (made on a Mac or a macOS CI runner) and publish again."),
            plan->notes.end());
  const std::string text = homebrew::formula(in, "acme", "https://x.example/t.tar.gz", kSha, "https://a.example",
                                             "x86_64", true);
  EXPECT_NE(text.find("  version \"2.1.0\"\n\n  depends_on :linux\n  depends_on arch: :x86_64\n\n  def install\n"),
            std::string::npos)
      << text;
  // A Mac app's ZIP stays a cask.
  in.product.targets[0].platform = pl::model::Platform::mac_o_s;
  in.artifacts = {file("/work/acme/App-mac.zip", "zip")};
  EXPECT_EQ(homebrew::spec(in)->path, "Casks/acme.rb");
}

TEST(Homebrew, RubyPrintsEveryValueAsItIs) {
  // scripts/install-deps installs ruby; without it the texts above are all that is checked.
  if (testkit::run_program("sh", {"-c", "command -v ruby"}).status != 0) GTEST_SKIP() << "ruby is not installed (scripts/install-deps test installs it)";
  const std::string values[] = {"#{`id`}", "#$0 and #$PROGRAM_NAME", "#@x #@@y", "a \\\" b", "50% #1", "tab\there"};
  std::string script;
  for (const auto& v : values) script += "puts \"" + homebrew::ruby(v) + "\"\n";
  auto ran = testkit::run_program("ruby", {"-e", script});
  ASSERT_EQ(ran.status, 0) << ran.err;
  std::string want;
  for (const auto& v : values) want += v + "\n";
  EXPECT_EQ(ran.out, want);
}

TEST(Homebrew, FormulasAreRuby) {
  auto in = acme();
  in.product.summary = "Notes \"quoted\" #{x}\nand\r\x01 more";
  testkit::TempDir t;
  for (std::string name : {"tool@2", "a+b", "acme-notes_cli", "tool@2.1"}) {
    const std::string text =
        homebrew::formula(in, name, "https://x.example/a.tar.gz", kSha, "https://a.example", "arm64", name == "a+b");
    EXPECT_TRUE(text.starts_with("class " + homebrew::class_name(name) + " < Formula\n")) << text;
    if (name == "tool@2") EXPECT_TRUE(text.starts_with("class ToolAT2 < Formula\n"));
    // scripts/install-deps installs ruby; without it only the texts are checked.
    if (testkit::run_program("sh", {"-c", "command -v ruby"}).status != 0) continue;
    testkit::write_file(t / "f.rb", text);
    auto checked = testkit::run_program("ruby", {"-c", (t / "f.rb").string()});
    EXPECT_EQ(checked.status, 0) << name << checked.err;
    EXPECT_EQ(checked.out, "Syntax OK\n") << name;
  }
}

TEST(Homebrew, Plans) {
  auto in = acme();
  in.artifacts = {file("/work/acme/App-2.1.0-arm64.dmg", "dmg")};
  in.config.settings["branch"] = "main";
  auto plan = homebrew::make()->plan(in);
  ASSERT_TRUE(plan) << plan.error().display();
  EXPECT_EQ(plan->title, "Update the Homebrew Cask acme to 2.1.0");
  EXPECT_EQ(plan->destination, "Brew");
  EXPECT_FALSE(plan->irreversible);
  EXPECT_EQ(plan->files, std::vector<std::string>{"/work/acme/App-2.1.0-arm64.dmg"});
  std::vector<std::string> steps;
  for (const auto& s : plan->steps) {
    steps.push_back(s.description + " | " + joined(s.command->args));
    EXPECT_EQ(s.command->env.at("GH_TOKEN"), "••••");
  }
  EXPECT_EQ(steps,
            (std::vector<std::string>{
                "Find App-2.1.0-arm64.dmg in the GitHub release v2.1.0 of acme/app | release view v2.1.0 --repo "
                "acme/app --json assets",
                "Read the current Casks/acme.rb in acme/homebrew-tap | api "
                "repos/acme/homebrew-tap/contents/Casks/acme.rb?ref=main",
                "Only if acme/homebrew-tap does not exist yet: make it as a public repository (with a README) | repo "
                "create acme/homebrew-tap --public --add-readme --description Homebrew tap made by Portlark",
                "Commit Casks/acme.rb pointing at the release asset for App-2.1.0-arm64.dmg (with its SHA-256) | api "
                "--method PUT repos/acme/homebrew-tap/contents/Casks/acme.rb --input (request body file)"}));
  const std::string first =
      "Publish the GitHub release v2.1.0 first: the Cask downloads its asset. Portlark checks "
      "that the release exists before it writes anything.";
  const std::string last =
      "If the tap repository acme/homebrew-tap does not exist, it is made first as a public "
      "repository.";
  EXPECT_EQ(plan->notes,
            (std::vector<std::string>{
                first,
                "The name of the .app is read from inside the download (opened read only), not guessed from the "
                "product name.",
                "The file name says it is only for arm64, so the Cask says depends_on arch: :arm64 and other Macs "
                "will not install it.",
                last}));

  in.version = "2.2.0-beta.1";
  in.config.settings["app"] = "Acme Beta.app";
  plan = homebrew::make()->plan(in);
  ASSERT_TRUE(plan);
  EXPECT_EQ(plan->title, "Update the Homebrew Cask acme@beta to 2.2.0-beta.1");
  EXPECT_EQ(plan->notes[1],
            "2.2.0-beta.1 is a prerelease version, so it goes out as a beta, not as the latest stable release.");
  EXPECT_EQ(plan->notes[2],
            "This is a beta release, so it goes to its own cask acme@beta and the stable cask is not touched. People "
            "install it with brew install --cask acme@beta.");
  EXPECT_EQ(plan->notes[3], "The cask installs Acme Beta.app (your setting).");

  in = acme();
  in.artifacts = {file("/work/acme/acme.tar.gz", "tarball")};
  in.config.settings["name"] = "acme@2";
  plan = homebrew::make()->plan(in);
  ASSERT_TRUE(plan);
  EXPECT_EQ(plan->title, "Update the Homebrew Formula acme@2 to 2.1.0");
  EXPECT_EQ(plan->notes.size(), 3u);
  EXPECT_EQ(plan->notes[1],
            "This is a latest release, so it goes to its own cask acme@2 and the stable cask is not touched. People "
            "install it with brew install --cask acme@2.");
  EXPECT_EQ(joined(plan->steps[1].command->args), "api repos/acme/homebrew-tap/contents/Formula/acme@2.rb");
}

}  // namespace
