// The release settings read from a project's own files: which file wins, what
// the walk skips, the checks on each value, and the YAML reader's limits.
#include <gtest/gtest.h>

#include "pl/detect/existing.hpp"
#include "pl/json/codec.hpp"
#include "testkit/testkit.hpp"

namespace {

namespace fs = std::filesystem;
namespace existing = pl::detect::existing;
using existing::Found;
using testkit::write_file;

std::optional<Found> found(std::string value, std::string origin) { return Found{std::move(value), std::move(origin)}; }

TEST(Existing, GoReleaserTopFileFirstThenSubFolderForEmptyFields) {
  testkit::TempDir t;
  write_file(t / ".goreleaser.yaml", "release:\n  github:\n    owner: acme\n    name: tool\n");
  write_file(t / "cli/goreleaser.yml",
             "release:\n  github: {owner: other, name: thing}\n"
             "brews:\n  - tap: {owner: acme, name: homebrew-old}\n"
             "homebrew_casks:\n  - name: no-repository\n  - repository: {owner: acme, name: homebrew-tap}\n");
  write_file(t / "deeper/x/goreleaser.yaml", "brews:\n  - tap: {owner: late, name: tap}\n");
  auto s = existing::existing_setup(t.path());
  EXPECT_EQ(s.github, found("acme/tool", ".goreleaser.yaml (release.github)"));
  EXPECT_EQ(s.tap, found("acme/homebrew-tap", "cli/goreleaser.yml (homebrew_casks)"));
  EXPECT_TRUE(s.notes.empty());
}

TEST(Existing, GoReleaserTemplatesAndBrews) {
  testkit::TempDir t;
  write_file(t / ".goreleaser.yml",
             "release:\n  github:\n    owner: \"{{ .Env.OWNER }}\"\n    name: tool\n"
             "brews:\n  - repository: {owner: 'has blank', name: x}\n  - tap: {owner: acme, name: homebrew-tap}\n");
  auto s = existing::existing_setup(t.path());
  EXPECT_EQ(s.github, std::nullopt);
  EXPECT_EQ(s.tap, found("acme/homebrew-tap", ".goreleaser.yml (brews)"));
}

TEST(Existing, ElectronBuilderPublish) {
  testkit::TempDir t;
  write_file(t / "package.json", R"({"name":"app","build":{"publish":"github"}})");
  write_file(t / "electron-builder.yml",
             "publish:\n  - provider: generic\n    url: ftp://updates.example.com\n"
             "  - {provider: s3, bucket: ' my-bucket '}\n  - github\n"
             "  - {provider: github, owner: o, repo: r}\n");
  write_file(t / "desktop/electron-builder.json",
             R"({"publish":{"provider":"generic","url":"https://updates.example.com/app"}})");
  write_file(t / "web/package.json", R"({"build":{"publish":[{"provider":"s3","bucket":"later"}]}})");
  auto s = existing::existing_setup(t.path());
  EXPECT_EQ(s.github, found("o/r", "electron-builder.yml (publish)"));
  EXPECT_EQ(s.bucket, found("my-bucket", "electron-builder.yml (publish)"));
  EXPECT_EQ(s.update_url, found("https://updates.example.com/app", "desktop/electron-builder.json (publish)"));

  // A plain "github" alone names no repository.
  testkit::TempDir u;
  write_file(u / "package.json", R"({"build":{"publish":["github",7,{"provider":"generic","url":"${URL}"}]}})");
  EXPECT_EQ(existing::existing_setup(u.path()), existing::ExistingSetup{});
}

TEST(Existing, TauriEndpointsAndFastlane) {
  testkit::TempDir t;
  const std::string gh = "https://github.com/owner/app/releases/latest/download/latest.json";
  write_file(t / "src-tauri/tauri.conf.json",
             R"({"plugins":{"updater":{"endpoints":[" )" + gh +
                 R"( ","https://updates.example.com/{{target}}","ftp://x",5]}},
                 "tauri":{"updater":{"endpoints":["https://never.example.com"]}}})");
  write_file(t / "v1/Tauri.toml", "[tauri.updater]\nendpoints = [\"" + gh + "\", \"http://mirror.example.com/u\"]\n");
  write_file(t / "Appfile", "app_identifier(\"com.wrong.place\")\n");  // not in a fastlane folder
  write_file(t / "fastlane/Appfile",
             "# comments and blanks are skipped\r\n\r\n"
             "app_identifier(\"com.example.app\")\r\n"
             "apple_id \"#{ENV['APPLE_ID']}\"\n"
             "team_id('ABC') # too short\n"
             "apple_id  (  'me@example.com')\n"
             "itc_team_id(\"1234567890\")\n");
  write_file(t / "ios/fastlane/Appfile", "team_id(\"AB12cd34EF\")\napple_id \"other@example.com\"\n");
  auto s = existing::existing_setup(t.path());
  const std::string from = "src-tauri/tauri.conf.json (updater endpoints)";
  EXPECT_EQ(s.endpoints, (std::vector<Found>{{gh, from},
                                             {"https://updates.example.com/{{target}}", from},
                                             {"http://mirror.example.com/u", "v1/Tauri.toml (updater endpoints)"}}));
  EXPECT_EQ(s.github, found("owner/app", from));
  EXPECT_EQ(s.app_identifier, found("com.example.app", "fastlane/Appfile (app_identifier)"));
  EXPECT_EQ(s.apple_id, found("me@example.com", "fastlane/Appfile (apple_id)"));
  EXPECT_EQ(s.team_id, found("AB12cd34EF", "ios/fastlane/Appfile (team_id)"));
}

TEST(Existing, CompactJsonInFieldOrder) {
  testkit::TempDir t;
  write_file(t / "electron-builder.yml", "a: &x 1\nb: *x\npublish: github\n");
  write_file(t / "src-tauri/tauri.conf.json",
             R"({"plugins":{"updater":{"endpoints":["https://github.com/owner/app/releases/latest/download/latest.json"]}}})");
  const std::string from = "src-tauri/tauri.conf.json (updater endpoints)";
  EXPECT_EQ(pl::json::to_compact(existing::existing_setup(t.path())),
            R"j({"endpoints":[{"value":"https://github.com/owner/app/releases/latest/download/latest.json",)j"
            R"j("origin":")j" + from + R"j("}],"notes":["electron-builder.yml was not read: it uses YAML aliases"],)j"
            R"j("github":{"value":"owner/app","origin":")j" + from + R"j("},)j"
            R"j("update_url":null,"bucket":null,"tap":null,"app_identifier":null,"team_id":null,"apple_id":null})j");
}

TEST(Existing, EarlierPassesWinGitHub) {
  testkit::TempDir t;
  write_file(t / "src-tauri/tauri.conf.json",
             R"({"plugins":{"updater":{"endpoints":["https://github.com/owner/app/releases/download/x"]}}})");
  write_file(t / "a/b/electron-builder.yaml", "publish: {provider: github, owner: deep, repo: one}\n");
  EXPECT_EQ(existing::existing_setup(t.path()).github, found("deep/one", "a/b/electron-builder.yaml (publish)"));
}

TEST(Existing, WalkSkipsDependencyFoldersDepthSixAndLinks) {
  testkit::TempDir t;
  const std::string config = "release:\n  github: {owner: o, name: n}\n";
  write_file(t / "node_modules/.goreleaser.yaml", config);
  write_file(t / "app/dist/.goreleaser.yaml", config);
  write_file(t / "a/b/c/d/e/.goreleaser.yaml", config);  // depth 6
  write_file(t / "elsewhere/.goreleaser.yaml", config);
  fs::create_directories(t / "proj");
  fs::create_directory_symlink(t / "elsewhere", t / "proj/linked");
  fs::create_symlink(t / "elsewhere/.goreleaser.yaml", t / "proj/.goreleaser.yaml");
  fs::rename(t / "node_modules", t / "proj/node_modules");
  fs::rename(t / "app", t / "proj/app");
  fs::rename(t / "a", t / "proj/a");
  EXPECT_EQ(existing::existing_setup(t / "proj"), existing::ExistingSetup{});

  write_file(t / "proj/a/b/c/d/.goreleaser.yaml", config);  // depth 5 counts
  EXPECT_EQ(existing::existing_setup(t / "proj").github, found("o/n", "a/b/c/d/.goreleaser.yaml (release.github)"));
  // The project folder itself is entered whatever its name.
  write_file(t / "build/.goreleaser.yaml", config);
  EXPECT_TRUE(existing::existing_setup(t / "build").github);
}

TEST(Existing, YamlProblemsLeaveANoteAndNothingElse) {
  std::string events = "[";
  for (int i = 0; i < 99'996; ++i) events += "1,";
  events += "]\n";
  const std::string nested = std::string(65, '[') + std::string(65, ']') + "\n";
  struct Case {
    std::string text;
    std::string reason;
  };
  const Case cases[] = {
      {"base: &b {provider: github, owner: o, repo: r}\npublish: *b\n", "it uses YAML aliases"},
      {"publish: {provider: github, owner: o, repo: r}\nx: " + nested, "it is nested too deeply"},
      {"publish: {provider: github, owner: o, repo: r}\nx: " + events, "it is too large to read"},
      {"publish: {provider: github, owner: o, repo: r}\nx: [unclosed\n", "it is not valid YAML"},
  };
  for (const auto& c : cases) {
    testkit::TempDir t;
    write_file(t / "electron-builder.yml", c.text);
    write_file(t / "tools/.goreleaser.yaml", "");  // no document: nothing, no note
    auto s = existing::existing_setup(t.path());
    EXPECT_EQ(s.notes, std::vector<std::string>{"electron-builder.yml was not read: " + c.reason}) << c.reason;
    EXPECT_EQ(s.github, std::nullopt) << c.reason;
  }
}

TEST(Existing, YamlLimitsAreExact) {
  EXPECT_FALSE(existing::parse_yaml(std::string(64, '[') + std::string(64, ']')).problem);
  EXPECT_EQ(existing::parse_yaml(std::string(65, '[') + std::string(65, ']')).problem, "it is nested too deeply");
  // Stream, document and list events around the items: 100,000 in all still read.
  std::string list = "[";
  for (int i = 0; i < 99'995; ++i) list += "1,";
  auto r = existing::parse_yaml(list + "]");
  ASSERT_TRUE(r.value) << r.problem.value_or("");
  EXPECT_EQ(r.value->as_array()->size(), 99'995u);
  EXPECT_EQ(existing::parse_yaml(list + "1]").problem, "it is too large to read");
}

TEST(Existing, YamlValues) {
  const std::string text =
      "int: 42\nneg: -7\nplus: +3\nhex: 0x1F\noct: 0o17\nfloat: 1.5\nexp: 1e3\ninf: .inf\nhuge: 1e999\n"
      "big: 18446744073709551616\nt: true\nf: False\nyes: yes\nn: ~\nempty:\nquoted: \"42\"\nsingle: 'true'\n"
      "block: |\n  12\nword: hello world\n1: one\ntrue: b\n2.5: c\n~: d\n[1, x]: e\n"
      "dup: first\nlist: [a, {k: null}]\ndup: second\n---\nsecond: document\n";
  auto r = existing::parse_yaml(text);
  ASSERT_TRUE(r.value) << r.problem.value_or("");
  EXPECT_EQ(pl::json::to_compact(*r.value),
            R"({"int":42,"neg":-7,"plus":3,"hex":31,"oct":15,"float":1.5,"exp":1000.0,"inf":".inf","huge":"1e999",)"
            R"("big":1.8446744073709552e19,"t":true,"f":false,"yes":"yes","n":null,"empty":null,"quoted":"42",)"
            R"("single":"true","block":"12\n","word":"hello world","1":"one","true":"b","2.5":"c","null":"d",)"
            R"("[1,\"x\"]":"e","dup":"second","list":["a",{"k":null}]})");
  EXPECT_FALSE(existing::parse_yaml("").value);
  EXPECT_FALSE(existing::parse_yaml("# only a comment\n").problem);
  EXPECT_EQ(existing::parse_yaml("--- plain\n").value, pl::json::Value("plain"));
}

TEST(Existing, Helpers) {
  EXPECT_EQ(existing::plain("  v  "), "v");
  for (auto no : {"", "  ", "{{ .Tag }}", "a${X}", "two\nlines"}) EXPECT_EQ(existing::plain(no), std::nullopt) << no;
  EXPECT_EQ(existing::plain(std::nullopt), std::nullopt);
  EXPECT_EQ(existing::repo_name(" my-org ", "app_v1.2"), "my-org/app_v1.2");
  EXPECT_EQ(existing::repo_name("o", std::nullopt), std::nullopt);
  EXPECT_EQ(existing::repo_name("o/x", "n"), std::nullopt);
  EXPECT_EQ(existing::repo_name("ö", "n"), std::nullopt);
  EXPECT_EQ(existing::rel("/p/root", "/p/root/a/b.yml"), "a/b.yml");
  EXPECT_EQ(existing::rel("/p/root/", "/p/root/a\\b.yml"), "a/b.yml");
  EXPECT_EQ(existing::rel("/p/root", "/p/rooted/x"), "/p/rooted/x");
}

}  // namespace
