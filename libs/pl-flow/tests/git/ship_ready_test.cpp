// The checks before a Ship run: the problems per step kind, the refusal that
// lists them, and the CI state read with a real git and a fake gh (and with
// gh missing).
#include <gtest/gtest.h>

#include "ship_kit.hpp"

namespace {

namespace fs = std::filesystem;
namespace sc = pl::flow::scenario;
using pl::approvals::Requester;

struct ShipReady : ShipKit {
  ShipReady() : ShipKit("1.2.0") {}
  // The problems, one a line.
  std::string preflight(const std::string& steps, const std::string& version = "1.2.0") {
    std::string out;
    for (const auto& problem :
         sc::preflight_for(ctx, product, scenario(R"({"name":"S","steps":[)" + steps + "]}"), version, Requester::cli))
      out += problem + "\n";
    return out;
  }
  // The refusal's text, or "ready".
  std::string check_ready(const std::string& text, Requester by = Requester::cli) {
    auto r = sc::check_ready_to_ship_for(ctx, product, scenario(text), std::nullopt, by);
    return r ? "ready" : r.error().display();
  }
};

TEST_F(ShipReady, ProblemsPerStepKind) {
  const std::string ci_version =
      "Files from other systems are part of Ship, and CI builds only what is committed. Set the version first, "
      "commit and push, then Ship.\n";
  const std::string no_base =
      "The update feed needs to know where files are downloaded from: set the repository of a GitHub Releases or "
      "GitLab Releases destination, or the public URL of a server or bucket destination.\n";
  struct Case {
    std::string steps, version, out;
  };
  const std::vector<Case> cases = {
      {R"({"step":"changelog"},{"step":"check","url":"http://127.0.0.1:1/"})", "1.2.0", ""},
      {R"({"step":"build","target":"mac"},{"step":"build","target":"mac"})", "1.2.0",
       "Atlas has no build target mac.\n"},
      {R"({"step":"publish","destination":5})", "1.2.0",
       "Destination 5 of Atlas is gone: remove the Publish step or add the destination.\n"},
      {R"({"step":"ci_files"})", "1.3.0", ci_version},
      {R"({"step":"ci_files"})", "v1.2.0",
       "Files from other systems: CI could not be checked (is this project on GitHub, and is gh signed in? gh auth "
       "login).\n"},
      {R"({"step":"feed","kind":"sparkle"})", "1.2.0", no_base},
      {R"({"step":"feed","kind":"tauri"})", "1.2.0",
       "The Tauri feed needs the updater set up: a public key in tauri.conf.json (plugins.updater.pubkey). Remove the "
       "feed step or set the updater up.\n" +
           no_base},
      // Sign with no identity chosen: nothing; Notarize after a non-macOS package, in the command line's words.
      {R"({"step":"sign"},{"step":"package","format":"zip"},{"step":"package","format":"ipa"},{"step":"notarize"})",
       "1.2.0",
       "zip is not a package format for Atlas. It has no package formats.\n"
       "ipa is not a package format for Atlas. It has no package formats.\n"
       "Notarize needs a DMG, ZIP or PKG Package step right before it.\n"
       "Notarizing needs the app signed with a Developer ID Application identity, and none is chosen for Atlas. "
       "Choose one with portlark signing atlas --identity \"Developer ID Application: ...\".\n"
       "Notarizing needs a notarytool keychain profile or an App Store Connect API key: portlark signing atlas "
       "--notary-profile NAME (or an API key: portlark accounts set asc:key_p8 --file <AuthKey.p8>).\n"},
  };
  // The version is in a file CI builds from.
  testkit::write_file(root / "VERSION", "1.2.0\n");
  for (const auto& c : cases) EXPECT_EQ(preflight(c.steps, c.version), c.out) << c.steps;

  // A version no file holds (a tool versioned by its tags, a plain site) is
  // nothing CI builds: only the commit is compared, so a new one is no problem.
  std::filesystem::remove(root / "VERSION");
  EXPECT_EQ(preflight(R"({"step":"ci_files"})", "1.3.0"),
            "Files from other systems: CI could not be checked (is this project on GitHub, and is gh signed in? gh "
            "auth login).\n");
}

TEST_F(ShipReady, CheckReadyListsEveryProblem) {
  const std::string two = R"({"name":"Ship","steps":[{"step":"build","target":"mac"},{"step":"publish","destination":5}]})";
  EXPECT_EQ(check_ready(two),
            "Ship cannot start yet, and nothing was changed. It needs:\n  - Atlas has no build target mac.\n  - "
            "Destination 5 of Atlas is gone: remove the Publish step or add the destination.");
  // The window shows the same problems without the list marks.
  EXPECT_EQ(check_ready(two, Requester::app),
            "Ship cannot start yet, and nothing was changed. It needs:\nAtlas has no build target mac.\n"
            "Destination 5 of Atlas is gone: remove the Publish step or add the destination.");
  EXPECT_EQ(check_ready(R"({"name":"Ship","steps":[{"step":"changelog"}]})"), "ready");
}

TEST_F(ShipReady, TheCiStateOfTheCurrentCommit) {
  git({"init", "-q"});
  testkit::write_file(root / "a.txt", "a");
  git({"add", "a.txt"});
  git({"commit", "-q", "-m", "one"});
  git({"remote", "add", "origin", "https://github.com/example/atlas.git"});
  auto head = testkit::run_program("git", {"rev-parse", "HEAD"}, {}, std::nullopt, root);
  const std::string commit = head.out.substr(0, 40);
  const std::string steps = R"({"step":"ci_files"})";

  bin.add("gh", "echo '[]'");
  EXPECT_EQ(preflight(steps), "Files from other systems: CI has not finished for " + commit.substr(0, 7) + " yet.\n");
  bin.add("gh", R"(echo '[{"databaseId":7,"status":"completed","conclusion":"success","url":"u","headSha":")" +
                    commit + R"("}]')");
  EXPECT_EQ(preflight(steps), "");
  auto calls = bin.calls("gh");
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls.back(), (std::vector<std::string>{"run", "list", "-R", "example/atlas", "--commit", commit,
                                                    "--workflow", "portlark-other-systems.yml", "--json",
                                                    "databaseId,status,conclusion,createdAt,url,workflowName,headSha",
                                                    "--limit", "20"}));
  bin.add("gh", "echo not json");
  EXPECT_NE(preflight(steps).find("CI could not be checked"), std::string::npos);
}

}  // namespace
