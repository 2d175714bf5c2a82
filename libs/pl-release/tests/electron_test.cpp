/*
 * Checks how an Electron project's publish target is found and how the update YAML and its SHA-512
 * are written. Tables cover the small text readers by themselves: scalars, words, repository
 * addresses, YAML lines and git configuration. Project then puts real files into a temporary
 * folder and runs the full lookup over them, which shows the order of sources and the fallbacks
 * between them. The digest test needs openssl and base64 on the machine, as their output is the
 * reference.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "pl/release/electron.hpp"
#include "testkit/testkit.hpp"

namespace {

namespace el = pl::release::electron;
namespace fs = std::filesystem;
using EP = el::ElectronPublish;

EP github(std::string owner, std::string repo) { return EP{EP::GitHub{std::move(owner), std::move(repo)}}; }

// Inside single quotes the shell treats no character specially except the closing quote. A quote
// is therefore written as close, escaped quote, reopen: a'b becomes 'a'\''b'.
std::string shell_quote(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

TEST(ElectronScalar, Table) {
  // Text is quoted when plain YAML could read it as a number, boolean or null, or when it holds a
  // character outside a small plain set. 1.2 would turn into a number, while 1.2.3 cannot.
  // Reserved words must match whole and in any case, so nope stays plain, and a quote inside is
  // doubled.
  const std::pair<const char*, const char*> cases[] = {
      {"1.2.3", "1.2.3"},         {"1.2", "'1.2'"},       {"10", "'10'"},
      {".5", "'.5'"},             {"1e3", "'1e3'"},       {"1E+3", "'1E+3'"},
      {"inf", "'inf'"},           {"Infinity", "'Infinity'"}, {"NaN", "'NaN'"},
      {"1.", "'1.'"},             {"1e", "1e"},           {"e3", "e3"},
      {"yes", "'yes'"},           {"On", "'On'"},         {"null", "'null'"},
      {"FALSE", "'FALSE'"},       {"y", "'y'"},           {"~", "'~'"},
      {"", "''"},                 {"it's", "'it''s'"},    {"a b.dmg", "'a b.dmg'"},
      {"-app.zip", "'-app.zip'"}, {"+x", "'+x'"},         {"App-1.2.dmg", "App-1.2.dmg"},
      {"_x", "_x"},               {"/p/q", "/p/q"},       {"https://u.example/a?b=c&d=%20~", "https://u.example/a?b=c&d=%20~"},
      {"c2hh+NTEy/==", "c2hh+NTEy/=="}, {"é", "'é'"},     {"a#b", "'a#b'"},
      {"nope", "nope"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(el::scalar(in), out) << in;
}

TEST(ElectronWord, Table) {
  // Spaces around the text and one pair of quotes are taken off, and the rest must be letters,
  // digits or hyphens. A trailing comment is not cut away; it makes the whole text fail.
  EXPECT_EQ(el::word("  'github' "), "github");
  EXPECT_EQ(el::word("\"s3\""), "s3");
  EXPECT_EQ(el::word("my-provider2"), "my-provider2");
  EXPECT_EQ(el::word("github # main"), std::nullopt);
  EXPECT_EQ(el::word("''"), std::nullopt);
  EXPECT_EQ(el::word("git_hub"), std::nullopt);
}

TEST(ElectronYml, Text) {
  // With no files the files key is still written, but the top-level path and sha512 lines are left
  // out, as there is no first file to take them from.
  EXPECT_EQ(el::electron_latest_yml("1.2.3", {}, "2024-05-01"), "version: 1.2.3\nfiles:\nreleaseDate: '2024-05-01'\n");
  // The path and sha512 at the end repeat the first file. The version is quoted here because 1.2
  // reads as a number, and the date because of its apostrophe.
  EXPECT_EQ(el::electron_latest_yml("1.2", {{"App-1.2.dmg", "c2hhNTEy", 10}, {"b c.zip", "x", 0}}, "it's"),
            "version: '1.2'\nfiles:\n"
            "  - url: App-1.2.dmg\n    sha512: c2hhNTEy\n    size: 10\n"
            "  - url: 'b c.zip'\n    sha512: x\n    size: 0\n"
            "path: App-1.2.dmg\nsha512: c2hhNTEy\nreleaseDate: 'it''s'\n");
}

TEST(ElectronSlug, Table) {
  using P = std::pair<std::string, std::string>;
  // An address must come down to exactly one owner and one repository on github.com. A full URL
  // may end in a slash and has repeated .git endings removed, but the short owner/name form may
  // not end in a slash. Deeper paths such as /tree/main are refused, not shortened.
  const std::pair<const char*, std::optional<P>> cases[] = {
      {"https://github.com/acme/app.git", P{"acme", "app"}},
      {"git+https://github.com/acme/app.git", P{"acme", "app"}},
      {"git@github.com:acme/app.git", P{"acme", "app"}},
      {"ssh://git@github.com/acme/app", P{"acme", "app"}},
      {"  acme/app  ", P{"acme", "app"}},
      {"github:acme/app", P{"acme", "app"}},
      {"https://github.com/acme/app/", P{"acme", "app"}},
      {"https://github.com/acme/app.git.git/", P{"acme", "app"}},
      {"acme/app/", std::nullopt},
      {"https://gitlab.com/acme/app", std::nullopt},
      {"https://github.com/acme/app/tree/main", std::nullopt},
      {"https://github.com/acme", std::nullopt},
      {"acme", std::nullopt},
      {"/app", std::nullopt},
      {"me@host/app", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(el::github_slug(in), out) << in;
}

TEST(ElectronYaml, LineReader) {
  using F = el::Fields;
  // The publish key counts only at the start of a line, and the first one wins. In a list of
  // entries each field keeps the first value found, even from a later entry: github and acme come
  // from the first entry, the url from the second. The next unindented key ends the block, so the
  // s3 under mac is not seen. A list word that fails the word check is skipped, and a tab indent
  // gives nothing.
  const std::pair<const char*, std::optional<F>> cases[] = {
      {"appId: x\npublish: github\n", F{"github", {}, {}, {}}},
      {"publish: [github, s3]\r\n", F{"github", {}, {}, {}}},
      {"publish: github # main\n", std::nullopt},
      {"  publish: github\n", std::nullopt},
      {"publish: []\n", std::nullopt},
      {"publish:\n  provider: generic\n  url: \"https://u.example/\"\n", F{"generic", "https://u.example/", {}, {}}},
      {"publish:\n\n  - provider: github\n    owner: acme\n  - provider: generic\n    url: https://u\n    owner: x\n"
       "mac:\n  provider: s3\n",
       F{"github", "https://u", "acme", {}}},
      {"publish:\n  - github\n  - s3\n", F{"github", {}, {}, {}}},
      {"publish:\n  - 'bad word'\n  - s3\n", F{"s3", {}, {}, {}}},
      {"publish:\n  url: x\n", std::nullopt},
      {"publish:\n\tprovider: github\n", std::nullopt},
      {"publish:\n  provider: ''\n  repo: r\n", std::nullopt},
      {"nothing: here\n", std::nullopt},
      {"publish: s3\npublish: github\n", F{"s3", {}, {}, {}}},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(el::yaml_fields(in), out) << in;
}

TEST(ElectronGitConfig, Origin) {
  using P = std::pair<std::string, std::string>;
  // A url counts only while the reader is inside the origin section, so those under core, upstream
  // or a branch are ignored. A url line without an equals sign ends in no answer even though a
  // good line follows. The value found goes through the same GitHub address rules, hence nothing
  // for gitlab.com.
  const std::pair<const char*, std::optional<P>> cases[] = {
      {"[core]\n\turl = https://github.com/x/y\n[remote \"origin\"]\n\tfetch = +refs/*\n\turl = git@github.com:acme/app.git\n",
       P{"acme", "app"}},
      {"[remote \"upstream\"]\n\turl = https://github.com/up/app\n[ remote \"origin\" ]\n  url=acme/app\n", P{"acme", "app"}},
      {"[remote \"origin\"]\n\turl https://github.com/acme/app\n\turl = https://github.com/acme/app\n", std::nullopt},
      {"[remote \"origin\"]\n[branch \"main\"]\n\turl = https://github.com/acme/app\n", std::nullopt},
      {"[remote \"origin\"]\n\turl = https://gitlab.com/acme/app\n", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(el::git_config_origin(in), out) << in;
}

// A throwaway project folder. file returns the project so that calls can be chained, and publish
// reads the folder anew on each call, so a test can add a file and ask again. Writing .git/config
// into a fresh project relies on write_file creating the parent folder.
struct Project {
  testkit::TempDir dir;
  Project& file(const std::string& rel, std::string_view text) {
    testkit::write_file(dir / rel, text);
    return *this;
  }
  std::optional<EP> publish() const { return el::electron_publish(dir.path()); }
};

TEST(ElectronPublish, SourcesInOrder) {
  {
    Project p;
    // The provider comes from electron-builder.json, yet the owner and repository come from
    // package.json: a source that loses on publish can still supply the address.
    p.file("electron-builder.json", R"({"publish":"github"})")
        .file("package.json", R"({"repository":"acme/app","build":{"publish":{"provider":"generic","url":"https://u"}}})");
    EXPECT_EQ(p.publish(), github("acme", "app"));
  }
  {
    // A broken JSON file counts as absent; the yml comes next, before the .yaml.
    Project p;
    p.file("electron-builder.json", "{ no").file("electron-builder.yml", "publish:\n  provider: s3\n");
    p.file("electron-builder.yaml", "publish: github\n");
    EXPECT_EQ(p.publish(), EP{EP::Other{"s3"}});
  }
  {
    Project p;
    // The indented publish key gives no provider, so a file that exists and can be read still
    // passes the question on to the next one.
    p.file("electron-builder.yml", "  publish: s3\n").file("electron-builder.yaml", "publish:\n  - provider: generic\n    url: 'https://f.example'\n");
    EXPECT_EQ(p.publish(), EP{EP::Generic{"https://f.example"}});
  }
  {
    Project p;
    // Values from JSON are trimmed as well, both provider and url, and a list stands for its first
    // entry.
    p.file("package.json", R"({"build":{"publish":[{"provider":" generic ","url":" https://g.example "}]}})");
    EXPECT_EQ(p.publish(), EP{EP::Generic{"https://g.example"}});
  }
  {
    // A generic provider without an address is no answer at all, even with later sources.
    Project p;
    p.file("electron-builder.json", R"({"publish":{"provider":"generic","url":"  "}})")
        .file("package.json", R"({"build":{"publish":"s3"}})");
    EXPECT_EQ(p.publish(), std::nullopt);
  }
  {
    // A linked configuration file is not read.
    Project p;
    // The link target names s3, so getting bitbucket shows that the link was skipped and not
    // followed.
    p.file("elsewhere.json", R"({"publish":"s3"})").file("package.json", R"({"build":{"publish":"bitbucket"}})");
    fs::create_symlink(p.dir / "elsewhere.json", p.dir / "electron-builder.json");
    EXPECT_EQ(p.publish(), EP{EP::Other{"bitbucket"}});
  }
  {
    // Not UTF-8, then too big: both absent.
    Project p;
    p.file("electron-builder.json", "{\"publish\":\"s3\xff\"}");
    // The usable line comes first and the filler is a YAML comment, so nothing but the size, just
    // over 1 MiB, can rule this file out.
    p.file("electron-builder.yml", "publish: s3\n" + std::string(1048577, '#'));
    p.file("package.json", R"({"build":{"publish":["GitHub"]}})");
    // Provider names are case-sensitive: GitHub does not start the owner and repository lookup and
    // is returned as written.
    EXPECT_EQ(p.publish(), EP{EP::Other{"GitHub"}});
  }
  {
    Project p;
    // A number in the list names no provider, and the package.json has no build section to fall
    // back on.
    p.file("electron-builder.json", R"({"publish":[7]})").file("package.json", R"({"name":"x"})");
    EXPECT_EQ(p.publish(), std::nullopt);
  }
}

TEST(ElectronPublish, GitHubOwnerAndRepository) {
  const char* config = "[core]\n\tbare = false\n[remote \"origin\"]\n\turl = https://github.com/org/fromgit.git\n";
  {
    Project p;
    p.file("electron-builder.json", R"({"publish":{"provider":"github","owner":"me"}})");
    // With the repository still unknown the answer is the bare provider name, not an empty result.
    EXPECT_EQ(p.publish(), EP{EP::Other{"github"}});
    p.file(".git/config", config);
    // The origin remote fills only the gap: the configured owner me stays, the repository fromgit
    // is taken, and the remote's owner org is dropped.
    EXPECT_EQ(p.publish(), github("me", "fromgit"));
  }
  {
    Project p;
    p.file("package.json", R"({"repository":{"type":"git","url":"git+https://github.com/acme/app.git"},"build":{"publish":"github"}})");
    // The origin remote is present on purpose, to show that the repository field of package.json
    // wins over it.
    p.file(".git/config", config);
    EXPECT_EQ(p.publish(), github("acme", "app"));
  }
  {
    // A repository address that is not GitHub's falls back to the origin remote.
    Project p;
    p.file("package.json", R"({"repository":"https://gitlab.com/a/b","build":{"publish":"github"}})");
    p.file(".git/config", config);
    EXPECT_EQ(p.publish(), github("org", "fromgit"));
  }
  {
    Project p;
    p.file("electron-builder.json", R"({"publish":{"provider":"github","owner":"o","repo":"r"}})");
    EXPECT_EQ(p.publish(), github("o", "r"));
  }
}

TEST(ElectronSha512, MatchesOpenssl) {
  testkit::TempDir dir;
  std::string big;
  // i * 7 alone would repeat every 256 bytes, so swapped blocks could go unnoticed. The i / 251
  // term shifts the pattern against that period.
  for (int i = 0; i < 200000; ++i) big += static_cast<char>(i * 7 + i / 251);
  const std::pair<const char*, std::string> files[] = {{"empty", ""}, {"small", "hello\n"}, {"big", big}};
  for (const auto& [name, content] : files) {
    auto path = dir / name;
    testkit::write_file(path, content);
    // -binary passes the raw digest instead of hex, and -w0 keeps base64 from wrapping its output
    // or ending it with a newline, so the two texts can be compared exactly.
    auto want = testkit::run_program(
        "/bin/sh", {"-c", "openssl dgst -sha512 -binary " + shell_quote(path.string()) + " | base64 -w0"});
    ASSERT_EQ(want.status, 0) << want.err;
    auto got = el::sha512_base64(path);
    ASSERT_TRUE(got) << got.error().display();
    EXPECT_EQ(*got, want.out) << name;
    // A SHA-512 digest has 64 bytes, and base64 turns each started group of three into four
    // characters: 22 * 4 = 88.
    EXPECT_EQ(got->size(), 88u);
  }
  // A missing file is reported as an error that carries the path and the system's reason, not as
  // the digest of empty content.
  auto missing = el::sha512_base64(dir / "missing");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().display(),
            "cannot read " + (dir / "missing").string() + ": No such file or directory (os error 2)");
}

}  // namespace
