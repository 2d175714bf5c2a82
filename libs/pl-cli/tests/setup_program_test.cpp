// portlark setup end to end: the status, saving, and loading after "yes"
// typed at the person's own terminal.
#include <gtest/gtest.h>

#include "pl/json/json.hpp"
#include "pl/library/context.hpp"
#include "pl/store/store.hpp"
#include "testkit/pty.hpp"
#include "testkit/testkit.hpp"

namespace {

namespace fs = std::filesystem;

struct Setup : ::testing::Test {
  testkit::TempDir dir;
  fs::path store = dir / "store";
  fs::path root = dir / "proj";
  fs::path file = root / ".toviklabs/portlark.json";

  void SetUp() override {
    fs::create_directories(root);
    auto ctx = pl::Context::open_for_tests(store);
    pl::model::Product p;
    p.id = "demo";
    p.name = "Demo";
    p.root = root;
    p.added = "2026-01-01T00:00:00Z";
    p.environments = {{"prod", {}, {}}};
    ASSERT_TRUE(ctx->store.save_product(p));
  }
  testkit::Env env() const {
    return {{"PORTLARK_HOME", store.string()}, {"PORTLARK_SECRETS", "memory"}, {"HOME", dir.str()}};
  }
  testkit::RunResult run(std::vector<std::string> args) const { return testkit::run_portlark(args, env()); }
};

TEST_F(Setup, ShowSaveAndLoad) {
  auto r = run({"setup", "demo"});
  EXPECT_EQ(r.out, file.string() + "\nNo setup file yet. Save one: portlark setup demo --save\n");
  r = run({"setup", "demo", "--load"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "This project has no setup file (.toviklabs/portlark.json). Save one first: portlark setup demo --save.\n");
  r = run({"setup", "demo", "--json"});
  EXPECT_EQ(r.out, "{\n  \"path\": \"" + file.string() +
                       "\",\n  \"exists\": false,\n  \"saved\": null,\n  \"saved_by\": null,\n  \"differs\": [],\n"
                       "  \"left_out\": [],\n  \"problem\": null\n}\n");

  // --save and --load together is a usage error, and nothing is saved.
  r = run({"setup", "demo", "--save", "--load", "--json"});
  EXPECT_EQ(r.status, 2);
  EXPECT_TRUE(r.err.starts_with("error: the argument '--save' cannot be used with '--load'")) << r.err;
  EXPECT_FALSE(fs::exists(file));
  r = run({"setup", "demo", "--save", "--json"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "{\n  \"left_out\": [],\n  \"message\": \"Saved setup to .toviklabs/portlark.json. Commit it to share "
                   "it.\",\n  \"path\": \"" + file.string() + "\",\n  \"written\": true\n}\n");
  EXPECT_EQ(run({"setup", "demo", "--save"}).out, "Already saved in .toviklabs/portlark.json; nothing changed.\n");
  r = run({"setup", "demo"});
  EXPECT_TRUE(r.out.starts_with(file.string() + "\nSaved 20")) << r.out;
  EXPECT_TRUE(r.out.ends_with("\nThis computer and the file agree.\n")) << r.out;

  // The project's file differs: shown, then taken after "yes" at a terminal only.
  testkit::write_file(file, R"({"schema":1,"environments":["staging"]})");
  r = run({"setup", "demo"});
  EXPECT_EQ(r.out, file.string() + "\nSaved \nDiffers from this computer in: environments.\nKeep this computer's: portlark setup "
                                   "demo --save. Take the project's: portlark setup demo --load.\n");
  r = run({"setup", "demo", "--load"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, std::string(testkit::app_beside_portlark()
                                   ? "Approve it in the Portlark app, or run the same command in your own terminal.\n"
                                   : "Run the same command in your own terminal.\n"));
  const std::string question =
      "Replace this computer's environments of Demo with the project's? Waiting requests for changed destinations are "
      "withdrawn. Type yes: ";
  auto no = testkit::run_in_pty(testkit::programs::portlark, {"setup", "demo", "--load"}, env(), {{question, "no\n"}});
  EXPECT_EQ(no.status, 1);
  EXPECT_NE(run({"setup", "demo"}).out.find("Differs from this computer in: environments."), std::string::npos);
  auto yes = testkit::run_in_pty(testkit::programs::portlark, {"setup", "demo", "--load"}, env(), {{question, "yes\n"}});
  EXPECT_EQ(yes.status, 0) << yes.err;
  EXPECT_TRUE(yes.screen.ends_with("Took the project's environments.\n")) << yes.screen;
  EXPECT_TRUE(run({"setup", "demo"}).out.ends_with("This computer and the file agree.\n"));
  // Nothing differs: nothing to approve, so no question.
  auto again = testkit::run_in_pty(testkit::programs::portlark, {"setup", "demo", "--load"}, env(), {});
  EXPECT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(again.screen.find("Type yes"), std::string::npos) << again.screen;
  EXPECT_TRUE(again.screen.ends_with("Nothing to change: this computer already has the project's setup.\n")) << again.screen;
}

// The second time: saved and loaded on the same computer, every destination
// comes back, twins that differ only by their key included, each with its
// key. A file then naming a kind this Portlark does not know says so, and
// what the replace takes from this computer, before the question; no
// changes nothing, and yes keeps two destinations two.
TEST_F(Setup, SavedAndLoadedOnOneComputerLosesNothingAndAFileSaysWhatItLeavesOutFirst) {
  const auto key_a = dir / ".ssh/a", key_b = dir / ".ssh/b";
  {
    auto ctx = pl::Context::open_for_tests(store);
    auto p = ctx->store.product("demo").value();
    for (const auto& key : {key_a, key_b})
      p.destinations.push_back({"server", "Web", {{"host", "example.test"}, {"path", "/srv/www"}, {"key_path", key.string()}},
                                "", pl::model::Channel::stable});
    p.destinations.push_back({"this-mac", "Folder", {}, "", pl::model::Channel::stable});
    ASSERT_TRUE(ctx->store.save_product(p));
  }
  const auto destinations = [&] {
    auto ctx = pl::Context::open_for_tests(store);
    return ctx->store.product("demo").value().destinations;
  };
  const auto before = destinations();
  auto saved = run({"setup", "demo", "--save"});
  ASSERT_EQ(saved.status, 0) << saved.err;
  // Each note names its destination, twins by the number `destinations` lists.
  EXPECT_NE(saved.out.find("Note: The setting key_path of Web (destination 0) is " + key_a.string()), std::string::npos)
      << saved.out;
  EXPECT_NE(saved.out.find("Note: The setting key_path of Web (destination 1) is " + key_b.string()), std::string::npos)
      << saved.out;
  const std::string listed = run({"destinations", "demo"}).out;
  EXPECT_NE(listed.find("  0: Web (server)"), std::string::npos) << listed;
  EXPECT_NE(listed.find("  1: Web (server)"), std::string::npos) << listed;
  auto loaded = testkit::run_in_pty(testkit::programs::portlark, {"setup", "demo", "--load"}, env(), {});
  EXPECT_EQ(loaded.status, 0) << loaded.err << loaded.screen;
  EXPECT_EQ(destinations(), before);

  // The file from another computer: a destination of a newer Portlark, and Web's channel changed.
  auto text = pl::json::parse_value(testkit::read_file(file)).value();
  auto& list = *text.as_object()->find("destinations")->as_array();
  list[1].as_object()->set("channel", pl::json::Value("beta"));
  list.insert(list.begin(), *pl::json::parse_value(R"({"kind":"ftp-next","label":"Old FTP","settings":{"host":"x"}})"));
  testkit::write_file(file, pl::json::to_pretty(text));
  // The key paths are this computer's: no file carries them, so none is lost.
  const std::string told = "The project's file leaves out:\n"
                           "  Left out the destination Old FTP: this Portlark does not know ftp-next.\n";
  const std::string question = "Replace this computer's destinations of Demo with the project's? Waiting requests for "
                               "changed destinations are withdrawn. Type yes: ";
  auto no = testkit::run_in_pty(testkit::programs::portlark, {"setup", "demo", "--load"}, env(), {{question, "no\n"}});
  EXPECT_EQ(no.status, 1);
  EXPECT_NE(no.screen.find(told + question), std::string::npos) << no.screen;
  EXPECT_EQ(destinations(), before);
  auto yes = testkit::run_in_pty(testkit::programs::portlark, {"setup", "demo", "--load"}, env(), {{question, "yes\n"}});
  EXPECT_EQ(yes.status, 0) << yes.err << yes.screen;
  const auto after = destinations();
  ASSERT_EQ(after.size(), 3u);
  EXPECT_EQ(after[0].channel, pl::model::Channel::stable);
  EXPECT_EQ(after[1].channel, pl::model::Channel::beta);
  // The twins are told apart by their order: each keeps its own key.
  EXPECT_EQ(after[0].settings.at("key_path"), key_a.string());
  EXPECT_EQ(after[1].settings.at("key_path"), key_b.string());
  EXPECT_EQ(yes.screen.find("Taking it removes"), std::string::npos) << yes.screen;
}

// An environment holding variables that the file does not name goes with
// them: that is said before the question, and a no keeps it.
TEST_F(Setup, AnEnvironmentTheFileLacksIsToldWithItsVariablesBeforeTheQuestion) {
  const auto environments = [&] {
    auto ctx = pl::Context::open_for_tests(store);
    return ctx->store.product("demo").value().environments;
  };
  {
    auto ctx = pl::Context::open_for_tests(store);
    auto p = ctx->store.product("demo").value();
    p.environments = {{"prod", {{"API_URL", "https://api.example.test"}}, {}}, {"staging", {}, {}}};
    // One of this computer's own commands runs in it; the file does not have that destination.
    p.destinations = {{"command", "Hook", {{"commands", "true"}}, "prod", pl::model::Channel::stable}};
    ASSERT_TRUE(ctx->store.save_product(p));
  }
  const auto before = environments();
  testkit::write_file(file, R"({"schema":1,"environments":["staging"]})");
  const std::string told = "Taking it removes from this computer:\n"
                           "  The environment prod is removed with its variables: the file does not have it.\n"
                           "  Hook is left without an environment: the file does not have prod.\n";
  const std::string question = "Replace this computer's environments, destinations of Demo with the project's? "
                               "Waiting requests for changed destinations are withdrawn. Type yes: ";
  auto no = testkit::run_in_pty(testkit::programs::portlark, {"setup", "demo", "--load"}, env(), {{question, "no\n"}});
  EXPECT_EQ(no.status, 1);
  EXPECT_NE(no.screen.find(told + question), std::string::npos) << no.screen;
  EXPECT_EQ(environments(), before);
  auto ctx = pl::Context::open_for_tests(store);
  EXPECT_EQ(ctx->store.product("demo")->destinations.at(0).environment, "prod");
}

// A file that cannot be taken is refused before the person is asked to type
// yes, at a terminal as from a pipe, and nothing is taken from it.
TEST_F(Setup, AFileThatCannotBeTakenIsRefusedBeforeTheQuestion) {
  struct Case {
    std::string text;
    std::string refusal_start;
  };
  const Case cases[] = {
      {"{ not json", file.string() + " could not be read ("},
      // Cut short in the middle of a destination.
      {R"({"schema":1,"destinations":[{"kind":"server","label":"S","sett)", file.string() + " could not be read ("},
      {R"({"schema":1,"targets":[{"id":"web","enabled":true},{"id":"web","enabled":false}]})",
       file.string() + " (build target web): two build targets of the file have this id"},
      {R"({"schema":1,"destinations":[{"kind":"server","label":"S","settings":{"host":"h","prot":"2222"}}]})",
       file.string() + " (destination S): prot is not a setting of Your server (rsync or scp). Did you mean port?"},
      // Every problem in one sentence, not the first alone.
      {R"({"schema":1,"destinations":[{"kind":"server","label":"S","settings":{"host":"h","prot":"2222"}},)"
       R"({"kind":"server","label":"T","settings":{"hots":"h"}}]})",
       file.string() + " (destination S): prot is not a setting of Your server (rsync or scp). Did you mean port? "
                       "Its settings are host, path, user, key_path, method, source, port, delete, public_url, account, "
                       "url, site_url, timeout_minutes, tool_path.<tool>. Also destination T: hots is not a setting"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    testkit::write_file(file, c.text);
    auto typed = testkit::run_in_pty(testkit::programs::portlark, {"setup", "demo", "--load"}, env(),
                                     {{"Type yes: ", "yes\n"}});
    EXPECT_EQ(typed.status, 1);
    EXPECT_EQ(typed.screen.find("Type yes"), std::string::npos) << typed.screen;
    EXPECT_TRUE(typed.err.starts_with(c.refusal_start)) << typed.err;
    auto piped = run({"setup", "demo", "--load"});
    EXPECT_EQ(piped.err, typed.err) << "the same refusal, not the terminal's";
  }
  auto ctx = pl::Context::open_for_tests(store);
  EXPECT_TRUE(ctx->store.product("demo")->destinations.empty());
}

}  // namespace
