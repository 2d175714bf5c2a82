// Destination editing through pl-probe, as the front ends see it.
#include <gtest/gtest.h>

#include "pl/json/json.hpp"
#include "pl/library/context.hpp"
#include "pl/publish/input.hpp"
#include "pl/runner/own_command.hpp"
#include "testkit/kinds.hpp"
#include "testkit/testkit.hpp"

namespace {

// SetUp fills the store directly and the tests then edit it by running pl-probe on the same
// directory. That directory is all the two share, so a result counts only once it has been saved
// there.
struct DestinationsProbe : ::testing::Test {
  testkit::TempDir t;
  std::filesystem::path home = t / "store";
  // PORTLARK_HOME points the run at this fixture's store. Without it the probe would not find the
  // product demo that SetUp saved.
  testkit::RunResult probe(const std::vector<std::string>& args) {
    return testkit::run_probe(args, {{"PORTLARK_HOME", home.string()}, {"PORTLARK_SECRETS", "memory"}});
  }
  void SetUp() override {
    auto ctx = pl::Context::open_for_tests(home);
    ASSERT_TRUE(ctx);
    pl::model::Product p;
    p.id = "demo";
    p.name = "Demo";
    p.root = t.path();
    p.added = "2024-01-01T00:00:00Z";
    p.destinations.push_back({"github-releases", "GitHub Releases (a/b)", {{"repo", "a/b"}}});
    ASSERT_TRUE(ctx->store.save_product(p));
    // Two requests, so the change below has to report 2 and not merely that something was
    // withdrawn.
    for (int i = 0; i < 2; ++i) {
      pl::publish::PublishInput in;
      in.product = p;
      in.config = p.destinations[0];
      in.version = "1.0.0";
      ASSERT_TRUE(ctx->approvals.request("demo", "publish", pl::json::to_value(in), {}, pl::approvals::Requester::app));
    }
  }
};

TEST_F(DestinationsProbe, ChangeWithdrawsAndAgentsCannotAddOwnCommands) {
  // Everything arrives as text: the index as a digit string, the overrides as one JSON object.
  auto changed = probe({"destinations", "change", "demo", "0", R"({"Repository":"c/d"})"});
  ASSERT_EQ(changed.status, 0) << changed.err;
  // The whole output is compared, final newline included, so any extra line on standard output
  // fails here.
  EXPECT_EQ(changed.out, "{\"withdrawn\":2}\n");
  // Opened after the probe has finished, so the checks read what the command left behind.
  auto ctx = pl::Context::open_for_tests(home);
  for (const auto& a : ctx->approvals.list(false)) {
    EXPECT_EQ(a.state, pl::approvals::ApprovalState::rejected);
    EXPECT_EQ(a.note, "Withdrawn: GitHub Releases (a/b) was changed after this was asked. Ask again to publish with "
                      "the new settings.");
  }
  const auto stored = ctx->store.product("demo")->destinations[0];
  EXPECT_EQ(stored.label, "GitHub Releases (c/d)");
  EXPECT_EQ(stored.settings.at("repo"), "c/d");

  // Both runs below get this same text, so --agent alone decides between refusal and success.
  const std::string deploy = R"({"kind":"command","label":"Deploy","settings":{"commands":"true"}})";
  auto agent = probe({"destinations", "put", "demo", deploy, "--agent"});
  EXPECT_EQ(agent.status, 1);
  EXPECT_TRUE(agent.err.starts_with("Your own command is set up by the person")) << agent.err;
  auto person = probe({"destinations", "put", "demo", deploy});
  ASSERT_EQ(person.status, 0) << person.err;
  EXPECT_EQ(person.out, "{\"index\":1,\"withdrawn\":0}\n");
  // Opened again because the put ran after the first context was opened.
  ctx = pl::Context::open_for_tests(home);
  EXPECT_TRUE(pl::own_command::is_scope_of(ctx->store.product("demo")->destinations[1].settings.at("scope"), "demo"));
}

TEST_F(DestinationsProbe, TextVerbs) {
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string out;  // standard output, or standard error when the status is 1
  };
  // Rows run one after another on the same store, and none of them changes it: the drop asks for
  // index 1 while only 0 exists. The probe's list of known kinds ends with test-kind, beyond those
  // testkit names, and it prints none where the library returns no line.
  for (const auto& c : std::vector<Case>{
           {{"destinations", "parse-repo", "not a repo"},
            1,
            "\"not a repo\" is not a repository. Write it as owner/name, for example tovik/tiny.\n"},
           {{"destinations", "parse-repo", "git@github.com:tovik/tiny.git"}, 0, "tovik/tiny\n"},
           {{"destinations", "clean", R"({"kind":"gitub-releases","label":"x"})"},
            1,
            "Portlark does not know the destination gitub-releases. Did you mean github-releases? Known kinds: " +
                testkit::destination_kinds() + ", test-kind.\n"},
           {{"destinations", "clean", R"({"kind":"github-releases","label":" ","settings":{" repo ":"a/b"}})"},
            0,
            R"({"kind":"github-releases","label":"GitHub Releases","settings":{"repo":"a/b"},"environment":"","channel":"stable"})"
            "\n"},
           {{"destinations", "withdrawn-line", "0"}, 0, "none\n"},
           {{"destinations", "refuse-settings", R"({"create_repo":"private"})"},
            1,
            "create_repo is not set through MCP: it only exists for tests and changes where your keys go or whom "
            "Portlark trusts.\n"},
           {{"destinations", "drop", "demo", "1"}, 1, "That destination is no longer there.\n"},
       }) {
    auto r = probe(c.args);
    // args[2] tells the rows apart in a failure message and is read without a bounds check, so
    // every row needs at least three arguments.
    EXPECT_EQ(r.status, c.status) << c.args[2] << r.err;
    // The expected status picks the stream: 0 compares standard output, anything else standard
    // error.
    EXPECT_EQ(c.status == 0 ? r.out : r.err, c.out) << c.args[2];
  }
}

}  // namespace
