// What the person asks to add: GitHub forms, git addresses, names and the
// classification of a typed text.
#include <gtest/gtest.h>

#include <cstdlib>

#include "pl/detect/source.hpp"
#include "pl/json/json.hpp"
#include "testkit/testkit.hpp"

namespace {

namespace fs = std::filesystem;
namespace source = pl::detect::source;
using source::ImportInput;

const std::string kList =
    "a folder (~/Projects/app), a ready-made file (App.dmg, site.zip), a GitHub repository "
    "(https://github.com/owner/repo, git@github.com:owner/repo.git or owner/repo) or the git address of another "
    "host (https://gitlab.com/group/project.git)";

std::string refusal(const std::string& text) {
  return "\"" + text +
         "\" is not a GitHub repository. Use https://github.com/owner/repo, git@github.com:owner/repo.git or "
         "owner/repo.";
}

TEST(Source, GitHubForms) {
  for (const char* text :
       {"owner/repo", " owner/repo.git ", "https://github.com/owner/repo", "https://github.com/owner/repo/tree/main",
        "http://github.com/owner/repo.git", "https://www.github.com/owner/repo/", "ssh://git@github.com/owner/repo",
        "git://github.com/owner/repo.git", "git@github.com:owner/repo.git", "github.com/owner/repo?tab=readme",
        "https://github.com/owner/repo#readme", "https://github.com//owner//repo/issues/4"}) {
    auto r = source::parse_github(text);
    ASSERT_TRUE(r) << text << ": " << r.error().display();
    EXPECT_EQ(*r, (source::GitHubRepo{"owner", "repo"})) << text;
  }
  for (const char* text : {"owner/repo/extra", "https://github.com/owner/repo/settings", "-owner/repo", "owner/.repo",
                           "owner", "https://gitlab.com/owner/repo", "me@example.com/x", " owner/re po",
                           "owner/repo/tree/main", "https://github.com/owner"}) {
    auto r = source::parse_github(text);
    ASSERT_FALSE(r) << text;
    EXPECT_EQ(r.error().display(), refusal(text));  // the text exactly as received
  }
}

TEST(Source, GitAddresses) {
  const std::pair<const char*, const char*> cases[] = {
      {"https://gitlab.com/group/project.git", "https://gitlab.com/group/project.git"},
      {"  ssh://git@host:2222/group/project.git// ", "ssh://git@host:2222/group/project.git"},
      {"git://host/x", "git://host/x"},
      {"git@host:group/project.git", "git@host:group/project.git"},
      {"git@host:group/project.git/", "git@host:group/project.git"},
      {"https://name@host/group/project.git", "https://name@host/group/project.git"},
      {"-c foo", nullptr},
      {"https://host/with blank", nullptr},
      {"https://host/a\u00a0b", nullptr},
      {"git@host:", nullptr},
      {"@host:path", nullptr},
      {"git@:path", nullptr},
      {"us/er@host:path", nullptr},
      {"git@ho/st:path", nullptr},
      {"file:///srv/repo.git", nullptr},
      {"/srv/repo.git", nullptr},
      {"https://", nullptr},
      {"https:///path", nullptr},
      {"https://host", nullptr},
      {"", nullptr},
      // A user or host beginning with "-" would reach ssh as an option.
      {"ssh://-oProxyCommand=touch${IFS}/tmp/x/x", nullptr},
      {"ssh://git@-oProxyCommand=x/path", nullptr},
      {"u@-oProxyCommand=x:p", nullptr},
      {"ssh://-oProxyCommand=x/y", nullptr},
  };
  for (const auto& [text, want] : cases) {
    auto got = source::parse_git_url(text);
    if (want)
      EXPECT_EQ(got, std::optional<std::string>(want)) << text;
    else
      EXPECT_EQ(got, std::nullopt) << text;
  }
}

TEST(Source, NamesAndFolderNames) {
  for (const char* yes : {"app", "My_App-2.0", "a.b"}) EXPECT_TRUE(source::good_name(yes)) << yes;
  for (const char* no : {"", "-x", ".x", "a b", "a/b", "ä"}) EXPECT_FALSE(source::good_name(no)) << no;
  const std::pair<const char*, const char*> cases[] = {
      {"git@host:group/project.git/", "project"}, {"https://host/", "host"},
      {"", "repository"},                         {"https://host/group/.hidden", "repository"},
      {"https://host/group/x.git", "x"},          {"https://host/group/.git", "repository"},
      {"https://host/a/b%20c", "repository"}};
  for (const auto& [address, want] : cases) EXPECT_EQ(source::repo_name(address), want) << address;
}

TEST(Source, PasswordsAndTokens) {
  struct Case {
    const char* address;
    bool refused;
    const char* shown;
  };
  const Case cases[] = {
      {"https://name:secret@host/g/p.git", true, "https://••••@host/g/p.git"},
      {"ssh://u:p@host/x", true, "ssh://••••@host/x"},
      {"name:secret@host:g/p.git", true, "••••@host:g/p.git"},
      {"name:secret@github.com/o/r", true, "••••@github.com/o/r"},
      // A token written as the user of an https address is a secret too.
      {"https://ghp_SECRETTOKEN123@github.com/acme/app", true, "https://••••@github.com/acme/app"},
      {"http://name@host/g/p.git", true, "http://••••@host/g/p.git"},
      {"https://a@b@host/g?x=1", true, "https://••••@host/g?x=1"},
      {"git://tok@host/x", true, "git://••••@host/x"},
      {" https://tok@host/x\n", true, " https://••••@host/x\n"},
      // The ssh login is no secret.
      {"git@host:g/p.git", false, "git@host:g/p.git"},
      {"ssh://git@host/g/p.git", false, "ssh://git@host/g/p.git"},
      {"https://host/a:b@c", false, "https://host/a:b@c"},
      {"ssh://host:22/x", false, "ssh://host:22/x"},
      {"owner/repo", false, "owner/repo"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(source::holds_password(c.address), c.refused) << c.address;
    EXPECT_EQ(source::masked_address(c.address), c.shown) << c.address;
  }
}

TEST(Source, ClassifiesWhatWasTyped) {
  testkit::TempDir t;
  fs::create_directories(t / "app");
  fs::create_directories(t / "Demo.APP");
  testkit::write_file(t / "site.zip", "zip");
  auto parse = [](const std::string& text, std::optional<std::string> branch = std::nullopt) {
    return source::parse_source(text, std::move(branch));
  };

  EXPECT_EQ(parse(" " + (t / "app/").string() + " ", "main"), (ImportInput{ImportInput::Local{t / "app/"}}));
  EXPECT_EQ(parse((t / "Demo.APP/").string()), (ImportInput{ImportInput::Artifact{t / "Demo.APP/"}}));
  EXPECT_EQ(parse((t / "site.zip").string()), (ImportInput{ImportInput::Artifact{t / "site.zip"}}));
  EXPECT_EQ(parse("someowner-x/repo", "dev"),
            (ImportInput{ImportInput::GitHub{"https://github.com/someowner-x/repo", "dev"}}));
  EXPECT_EQ(parse("git@github.com:o/r.git"), (ImportInput{ImportInput::GitHub{"https://github.com/o/r", {}}}));
  EXPECT_EQ(parse("https://gitlab.com/group/project.git/", "b"),
            (ImportInput{ImportInput::Git{"https://gitlab.com/group/project.git", "b"}}));
  EXPECT_EQ(parse("git@host:group/project.git"), (ImportInput{ImportInput::Git{"git@host:group/project.git", {}}}));

  const std::string missing = (t / "missing").string();
  const std::pair<std::string, std::string> refusals[] = {
      {"", "Say what to add: " + kList + "."},
      {" \t\u3000", "Say what to add: " + kList + "."},
      {missing, "There is no folder or file at " + missing + ". To add it, use " + kList + "."},
      {"./missing", "There is no folder or file at ./missing. To add it, use " + kList + "."},
      {"owner/repo/extra", "There is no folder or file at owner/repo/extra. To add it, use " + kList + "."},
      {"git@host:", "\"git@host:\" is not something Portlark can add. Use " + kList + "."},
      {" @host:path ", "\"@host:path\" is not something Portlark can add. Use " + kList + "."},
      {"hello", "\"hello\" is not something Portlark can add. Use " + kList + "."},
  };
  for (const auto& [text, want] : refusals) {
    auto r = parse(text);
    ASSERT_FALSE(r) << text;
    EXPECT_EQ(r.error().display(), want);
  }
  // A password is refused and never repeated, whether or not the rest reads as an address.
  for (const char* text : {"https://name:hunter2@gitlab.com/g/p.git", "https://name:hunter2@host", "u:hunter2@h:p",
                           "u:hunter2@github.com/o/r", "https://hunter2@github.com/acme/app"}) {
    auto r = parse(text);
    ASSERT_FALSE(r) << text;
    EXPECT_EQ(r.error().display(),
              "That git address holds a password. Portlark keeps no passwords in addresses: take it out, and let git "
              "use its credential helper or your SSH key.");
  }
}

// "~" is the person's HOME, and a relative text is read in the working folder:
// a folder "owner" there makes owner/repo a mistyped path.
TEST(Source, HomeAndWorkingFolder) {
  testkit::TempDir t;
  const fs::path home = t / "home";
  fs::create_directories(home / "Projects/app");
  fs::create_directories(home / "Projects/App.app");
  fs::create_directories(t / "owner");
  const char* old_home = std::getenv("HOME");
  const std::optional<std::string> saved_home = old_home ? std::optional<std::string>(old_home) : std::nullopt;
  const fs::path saved_dir = fs::current_path();
  ::setenv("HOME", home.c_str(), 1);
  fs::current_path(t.path());
  auto compact = [](const std::string& text, std::optional<std::string> branch = std::nullopt) {
    auto r = source::parse_source(text, std::move(branch));
    return r ? pl::json::to_compact(*r) : r.error().display();
  };
  const std::pair<std::string, std::string> cases[] = {
      {"  ~/Projects/app/ ", R"({"kind":"local","path":")" + home.string() + "/Projects/app/\"}"},
      {"~/Projects/App.app", R"({"kind":"artifact","path":")" + home.string() + "/Projects/App.app\"}"},
      {"~/Projects/missing",
       "There is no folder or file at " + home.string() + "/Projects/missing. To add it, use " + kList + "."},
      {"owner/repo", "There is no folder or file at owner/repo. To add it, use " + kList + "."},
      {"https://gitlab.com/group/project.git", R"({"kind":"git","url":"https://gitlab.com/group/project.git","branch":null})"},
  };
  std::vector<std::string> got;
  for (const auto& [text, want] : cases)
    got.push_back(compact(text, text.starts_with("  ~") ? std::optional<std::string>("dev") : std::nullopt));
  got.push_back(compact("github.com/owner/repo", "dev"));
  fs::current_path(saved_dir);
  if (saved_home)
    ::setenv("HOME", saved_home->c_str(), 1);
  else
    ::unsetenv("HOME");
  for (size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(got[i], cases[i].second) << cases[i].first;
  EXPECT_EQ(got.back(), R"({"kind":"git_hub","url":"https://github.com/owner/repo","branch":"dev"})");
}

TEST(Source, ImportInputJson) {
  const std::pair<ImportInput, const char*> cases[] = {
      {ImportInput{ImportInput::Local{"/p/app"}}, R"({"kind":"local","path":"/p/app"})"},
      {ImportInput{ImportInput::Artifact{"/p/A.dmg"}}, R"({"kind":"artifact","path":"/p/A.dmg"})"},
      {ImportInput{ImportInput::GitHub{"https://github.com/o/r", "dev"}},
       R"({"kind":"git_hub","url":"https://github.com/o/r","branch":"dev"})"},
      {ImportInput{ImportInput::Git{"git@h:g/p", {}}}, R"({"kind":"git","url":"git@h:g/p","branch":null})"},
  };
  for (const auto& [input, text] : cases) {
    EXPECT_EQ(pl::json::to_compact(input), text);
    EXPECT_EQ(pl::json::to_value(input), *pl::json::parse_value(text));
    auto back = pl::json::from_text<ImportInput>(text);
    ASSERT_TRUE(back) << back.error().display();
    EXPECT_EQ(*back, input);
  }
  EXPECT_FALSE(pl::json::from_text<ImportInput>(R"({"kind":"svn"})"));
}

}  // namespace
