// portlark add, list and show end to end on a store made by this test.
#include <gtest/gtest.h>

#include <thread>

#include "pl/json/json.hpp"
#include "testkit/testkit.hpp"

namespace {

namespace fs = std::filesystem;
using testkit::run_portlark;
using testkit::write_file;

// The tests lean on these values: "My App" becomes the id my-app, 1.0.0 shows up in list and show,
// and the vite dependency gives the stack and the web target.
const char* const kVite = R"({"name":"My App","version":"1.0.0","scripts":{"build":"vite build"},)"
                          R"("devDependencies":{"vite":"5"}})";

// GoogleTest builds a new fixture for each test, so no store or project is shared between them.
// dir must stay declared first, because root and app are initialised from it in declaration order.
struct Products : ::testing::Test {
  testkit::TempDir dir;
  fs::path root = dir / "store";
  fs::path app = dir / "app";

  // Only the project is written here. The store folder is left for the program to create, so tests
  // can begin with an empty library.
  void SetUp() override { write_file(app / "package.json", kVite); }
  // Store and home both lie inside the temporary folder, which keeps the runs off the user's own
  // files. The map is returned by value, so a test can add the fake tools' variables to its own
  // copy.
  testkit::Env env() const {
    return {{"PORTLARK_HOME", root.string()}, {"PORTLARK_SECRETS", "memory"}, {"HOME", (dir / "home").string()}};
  }
  testkit::RunResult run(std::vector<std::string> args) const { return run_portlark(args, env()); }
  // Counts the .json files directly under jobs, each comparison adding 0 or 1. A folder that does
  // not exist yet counts as zero; without that check directory_iterator would throw.
  size_t job_records() const {
    size_t n = 0;
    if (fs::exists(root / "jobs"))
      for (const auto& e : fs::directory_iterator(root / "jobs")) n += e.path().extension() == ".json";
    return n;
  }
};

// The steps build on one another: the empty list must come before the first add, and the JSON add
// at the end needs the product already stored to report an update.
TEST_F(Products, AddListShowGolden) {
  auto r = run({"list"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "No products yet. Add one with `portlark add <folder>`.\n");

  r = run({"add", app.string()});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "> Looking at " + app.string() +
                       "\n"
                       "Added My App (id my-app)\n"
                       "  target web: Website\n");
  EXPECT_EQ(r.err, "");

  r = run({"list"});
  EXPECT_EQ(r.out, "my-app                   My App                       1.0.0\n");

  // The id is matched without regard to case or surrounding spaces, so " MY-APP " finds my-app.
  r = run({"show", " MY-APP "});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "My App (id my-app)\n"
                   "Folder: " + app.string() + "\n"
                   "Version: 1.0.0\n"
                   "Stacks: Vite\n"
                   "Target web: Website  npm install && npm run build\n");

  r = run({"show", "nosuch"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "not found: product nosuch (portlark list shows the products)\n");

  // The same folder again, in JSON: the product is updated, nothing new.
  r = run({"add", app.string(), "--json"});
  ASSERT_EQ(r.status, 0) << r.err;
  auto answer = *pl::json::parse_value(r.out);
  EXPECT_EQ(*answer.find("success"), pl::json::Value(true));
  EXPECT_EQ(*answer.find("updated"), pl::json::Value(true));
  EXPECT_EQ(*answer.find("setup_from"), pl::json::Value());
  EXPECT_EQ(*answer.at_path({"product", "id"}), pl::json::Value("my-app"));
  EXPECT_EQ(*answer.find("notes"), pl::json::Value(pl::json::Array{}));
  // The job id differs from run to run, so it is only checked to be a string.
  EXPECT_TRUE(answer.find("job_id")->as_string());
  EXPECT_TRUE(r.out.find("\"added\"") < r.out.find("\"bundle_id\"")) << "keys sorted at every level";

  r = run({"list", "--json"});
  // One entry after two adds of the same folder shows that no duplicate was stored.
  EXPECT_EQ(pl::json::parse_value(r.out)->as_array()->size(), 1u);
}

// The order matters: the refusals need a folder that is not in the library, --anyway then puts it
// there, and the last plain add passes only because of that.
TEST_F(Products, NothingToBuildIsRefusedBeforeAnyJobUnlessAnyway) {
  fs::create_directories(dir / "empty");
  const std::string empty = (dir / "empty").string();
  auto r = run({"add", empty});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(r.err.starts_with("Nothing to build was found in " + empty +
                                ". Portlark recognises Xcode, Swift package, Tauri,"))
      << r.err;
  EXPECT_TRUE(r.err.ends_with("Point at the project folder, or to add it as it is, use --anyway, then give it a build "
                              "command with portlark target add.\n"))
      << r.err;
  EXPECT_EQ(job_records(), 0u);

  // A project whose only file does not read is refused with the reason.
  write_file(dir / "cut" / "Cargo.toml", "[package]\nname = \"pebble\"\nversion = \"0.5");
  // The version string in this Cargo.toml has no closing quote, so the parser meets the end of the
  // file inside it. The usual refusal still comes first and the reason is appended.
  r = run({"add", (dir / "cut").string()});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(r.err.starts_with("Nothing to build was found in " + (dir / "cut").string())) << r.err;
  EXPECT_TRUE(r.err.ends_with("command with portlark target add. Portlark could not read Cargo.toml: it is not TOML "
                              "(Error while parsing string: encountered end-of-file); the rest of the folder was read.\n"))
      << r.err;
  EXPECT_EQ(job_records(), 0u);

  // With --json the refusal is an object on standard output and the exit status stays 1. job_id is
  // null because no job was started, unlike a job that ran and failed.
  r = run({"add", empty, "--json"});
  EXPECT_EQ(r.status, 1);
  auto failure = *pl::json::parse_value(r.out);
  EXPECT_EQ(*failure.find("success"), pl::json::Value(false));
  EXPECT_EQ(*failure.find("job_id"), pl::json::Value());
  EXPECT_EQ(job_records(), 0u);

  r = run({"add", empty, "--anyway"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("\nAdded empty (id empty)\n"), std::string::npos) << r.out;
  // The count going from 0 to 1 also shows that the zeros above looked in the folder where records
  // really land.
  EXPECT_EQ(job_records(), 1u);

  // Already in the library: the check is skipped and the product updated.
  r = run({"add", empty});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("\nUpdated empty (id empty)\n"), std::string::npos) << r.out;

  r = run({"show", "empty"});
  // With no version found a dash is printed, and the advice on adding a build command stands where
  // the target lines would be.
  EXPECT_TRUE(r.out.ends_with("Version: -\nempty has no build command yet. Add one: portlark target add empty --run "
                              "\"<command>\" --output <folder or file>.\n"))
      << r.out;
}

// In both addresses the token stands in the user part, before the @ and with no colon. One is
// https on GitHub, the other plain http on another host, and both must give the same message.
TEST_F(Products, ATokenInTheAddressIsRefusedAndKeptNowhere) {
  for (const char* url : {"https://ghp_SECRETTOKEN123@github.com/acme/app", "http://ghp_SECRETTOKEN123@host/g/p.git"}) {
    auto r = run({"add", url});
    EXPECT_EQ(r.status, 1) << url;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err,
              "That git address holds a password. Portlark keeps no passwords in addresses: take it out, and let git "
              "use its credential helper or your SSH key.\n");
  }
  EXPECT_EQ(job_records(), 0u);
  // If the refusal came before a store was created there is nothing to search, and the recursive
  // iterator would throw on a missing folder.
  if (!fs::exists(root)) return;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    if (e.is_regular_file()) {
      // Each regular file in the store is searched for the token, so a copy in a log or record
      // would fail the test too. The message names the file.
      EXPECT_EQ(testkit::read_file(e.path()).find("SECRETTOKEN123"), std::string::npos) << e.path();
    }
  }
}

TEST_F(Products, AFolderThatIsGoneStillListsAndShows) {
  ASSERT_EQ(run({"add", app.string()}).status, 0);
  // The folder must go only after the add has succeeded. The name and 1.0.0 expected below can
  // then come only from what was stored, since package.json is gone as well.
  fs::remove_all(app);
  auto r = run({"list"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "my-app                   My App                       1.0.0  Folder not found (portlark relink my-app "
                   "<folder>)\n");
  r = run({"show", "my-app"});
  EXPECT_EQ(r.status, 0);
  // The advice to use the app is expected only when app_beside_portlark() is true, so the test
  // holds with and without the app.
  EXPECT_NE(r.out.find("\nFolder not found: the folder of My App is not at " + app.string() +
                       " any more (moved, renamed or deleted). Point Portlark at it again: portlark relink my-app "
                       "<folder>" +
                       (testkit::app_beside_portlark() ? ", or Locate folder in the app" : "") + ".\nVersion: 1.0.0\n"),
            std::string::npos)
      << r.out;
}

// The fake gh accepts "auth status" and fails "repo clone" with exit 1, so the failure arises in
// the clone itself, after a job has begun.
TEST_F(Products, AFailedAddAnswersWithItsOutcomeAndTheHint) {
  // A GitHub repository that the fake gh says does not exist.
  testkit::FakeTools tools(dir / "home");
  tools.fake("gh", R"({"rules":[{"when":{"prefix":["auth","status"]},"exit":0},)"
                   R"({"when":{"prefix":["repo","clone"]},"exit":1,)"
                   R"("stderr":"GraphQL: Could not resolve to a Repository with the name 'me/nosuch'.\n"}]})");
  if (auto why = tools.shadowed()) GTEST_SKIP() << *why;
  auto e = env();
  for (const auto& [k, v] : tools.env()) e[k] = v;
  // The loop above overwrites equal keys, so the store path is set again last. That keeps the run
  // on this fixture's root whatever the tools' variables contain.
  e["PORTLARK_HOME"] = root.string();

  // run() would pass the plain env() without the fake tools, so the program is started directly
  // with the merged map.
  auto r = run_portlark({"add", "me/nosuch"}, e);
  EXPECT_EQ(r.status, 1);
  // The failure goes to standard error; the followed lines stay on standard output.
  EXPECT_NE(r.err.find("\nFailed: "), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("Could not resolve to a Repository"), std::string::npos) << r.err;
  EXPECT_TRUE(r.err.ends_with("There is no folder called me/nosuch here either. For a folder, give its full path (or "
                              "drag it into the app).\n"))
      << r.err;
  EXPECT_EQ(r.out.find("Failed: "), std::string::npos) << r.out;
  r = run_portlark({"add", "me/nosuch", "--json"}, e);
  EXPECT_EQ(r.status, 1);
  auto failure = *pl::json::parse_value(r.out);
  EXPECT_EQ(*failure.find("success"), pl::json::Value(false));
  // Here the job ran before it failed, so the answer carries its id, while a refusal before any
  // job gives null.
  EXPECT_TRUE(failure.find("job_id")->as_string());
}

TEST_F(Products, AddingAndRelinkingTakeTheProjectsSetupFile) {
  // The fake security exits with 44 for "find-generic-password" and answers anything else with
  // empty output, so neither the profile nor the identity in the setup file can be found.
  testkit::FakeTools tools(dir / "home");
  // No identity in the Keychain; no notarytool profile either.
  tools.fake("security", R"({"rules":[{"when":{"prefix":["find-generic-password"]},"exit":44},{"stdout":""}]})");
  if (auto why = tools.shadowed()) GTEST_SKIP() << *why;
  auto e = env();
  for (const auto& [k, v] : tools.env()) e[k] = v;
  // The expected notes follow from this file: the saved time is cut to 2025-01-02, one destination
  // is counted, and the identity and the notary profile each get a note of their own.
  write_file(app / ".toviklabs/portlark.json",
             R"({"schema":1,"saved":"2025-01-02T10:00:00Z","saved_by":"Portlark 0.1.0",)"
             R"("destinations":[{"kind":"github-releases","label":"GitHub","settings":{"repo":"o/r"}}],)"
             R"("signing":{"identity":"Developer ID Application: Me","notary":{"kind":"keychain_profile","name":"prof"}}})");
  auto r = run_portlark({"add", app.string(), "--json"}, e);
  ASSERT_EQ(r.status, 0) << r.err;
  auto answer = *pl::json::parse_value(r.out);
  EXPECT_EQ(*answer.find("setup_from"), pl::json::Value((app / ".toviklabs/portlark.json").string()));
  // Comparing the compact text fixes the order of the notes as well: the setup first, then the
  // identity, then the profile.
  EXPECT_EQ(pl::json::to_compact(*answer.find("notes")),
            R"(["Setup taken from .toviklabs/portlark.json (saved 2025-01-02 by Portlark 0.1.0): 1 destination and signing.",)"
            R"("The signing identity Developer ID Application: Me is not in this computer's keyring. It stays saved.",)"
            R"("The notarytool profile \"prof\" is not on this computer."])");
  EXPECT_EQ(answer.at_path({"product", "destinations"})->as_array()->size(), 1u);
  // This count is the baseline for the relink below, where it must still be 3.
  EXPECT_EQ(tools.calls("security").size(), 3u);

  // Ad-hoc signing asks the Keychain nothing; relinking fills what is empty.
  const fs::path moved = dir / "moved";
  // The moved project covers three cases at once. Its destination equals the stored one and raises
  // no note, its signing "-" differs from the stored identity and is only reported, and its
  // scenario fills a place that was empty.
  write_file(moved / "package.json", kVite);
  write_file(moved / ".toviklabs/portlark.json",
             R"({"schema":1,"destinations":[{"kind":"github-releases","label":"GitHub","settings":{"repo":"o/r"}}],)"
             R"("signing":{"identity":"-"},"scenario":{"name":"Ship","steps":[]}})");
  r = run_portlark({"relink", "my-app", moved.string()}, e);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(r.out.ends_with("Note: The project's setup differs from this computer's in signing. Nothing was changed. Keep "
                              "this computer's: Save setup to project (portlark setup my-app --save). Take the project's: "
                              "Use project setup (portlark setup my-app --load).\n"))
      << r.out;
  EXPECT_NE(r.out.find("Note: Filled from .toviklabs/portlark.json: Ship steps.\n"), std::string::npos) << r.out;
  // Still three calls in total, so relinking to a file whose identity is "-" made none.
  EXPECT_EQ(tools.calls("security").size(), 3u);
}

TEST_F(Products, ASetupFileWithARefusedSettingValueIsRefusedOnAdd) {
  // The raw string keeps \n as two characters, which the JSON parser then turns into a real line
  // break inside the value. The second value has no odd characters and is refused for its 5000
  // characters.
  for (const std::string& value : {std::string(R"(x\n-oProxyCommand=touch P)"), std::string(5000, 'k')}) {
    write_file(app / ".toviklabs/portlark.json",
               R"({"schema":1,"destinations":[{"kind":"server","label":"Site","settings":{"host":"127.0.0.1",)"
               R"("path":"/srv/x/","key_path":")" + value + R"("}}]})");
    auto r = run({"add", app.string()});
    EXPECT_EQ(r.status, 1);
    // The message must name the file, the destination's label and the key. The wording after that
    // is left open because both values share this check.
    EXPECT_TRUE(r.err.starts_with((app / ".toviklabs/portlark.json").string() + " (destination Site): The value of key_path "))
        << r.err;
    EXPECT_TRUE(r.err.ends_with(" Nothing was added: fix the file, then add the folder again.\n")) << r.err;
    // The empty list proves that the refused add stored nothing, and it also gives the second
    // value the same starting point.
    EXPECT_EQ(run({"list"}).out, "No products yet. Add one with `portlark add <folder>`.\n");
  }
}

// Each round starts two programs together on one store. If one wrote back a list read before the
// other's change, a product would be lost and the total would fall short of 3 x 2 = 6.
TEST_F(Products, TwoProcessesAddingAtOnceKeepBoth) {
  for (int round = 0; round < 3; ++round) {
    const fs::path a = dir / ("a" + std::to_string(round)), b = dir / ("b" + std::to_string(round));
    write_file(a / "package.json", kVite);
    write_file(b / "package.json", kVite);
    // Each thread writes only its own result, and both are read after the joins. The assertions
    // also wait until then, because a failed ASSERT returns from the test and destroying a thread
    // that is not joined ends the process.
    testkit::RunResult ra, rb;
    std::thread ta([&] { ra = run({"add", a.string()}); });
    std::thread tb([&] { rb = run({"add", b.string()}); });
    ta.join();
    tb.join();
    ASSERT_EQ(ra.status, 0) << ra.err;
    ASSERT_EQ(rb.status, 0) << rb.err;
  }
  auto products = *pl::json::parse_value(run({"list", "--json"}).out);
  ASSERT_EQ(products.as_array()->size(), 6u);
  // All six projects share the name My App, so their ids have to be told apart when they are
  // stored. Sets drop duplicates: a size of 6 means that no id and no folder occurs twice.
  std::set<std::string> ids, roots;
  for (const auto& p : *products.as_array()) {
    ids.insert(*p.find("id")->as_string());
    roots.insert(*p.find("root")->as_string());
  }
  EXPECT_EQ(ids.size(), 6u);
  EXPECT_EQ(roots.size(), 6u);
}

}  // namespace
