// Destination editing on a temporary store with secrets in memory and waiting
// publish requests.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "pl/flow/destinations.hpp"
#include "pl/json/json.hpp"
#include "pl/library/context.hpp"
#include "pl/publish/input.hpp"
#include "pl/publish/registry.hpp"
#include "pl/runner/own_command.hpp"
#include "testkit/testkit.hpp"

namespace {

namespace dest = pl::flow::destinations;
using pl::model::DestinationConfig;

// Tests word texts as on a machine without the window.
const std::string kOwnCommandRefusal =
    "Your own command is set up by the person, with `portlark destinations`. An agent cannot add it or change its "
    "commands or secret variables, because they run on this computer with the person's keys. Once it is set up you "
    "can request_publish to it.";

// An empty label gives the automatic one, for example "GitHub Releases (a/b)". A config with a
// truly empty label therefore cannot come from here; the caller has to clear it afterwards.
DestinationConfig github(const std::string& repo, const std::string& label = "") {
  return dest::config("github-releases", label.empty() ? "GitHub Releases (" + repo + ")" : label, {{"repo", repo}});
}
// Every own command made here runs true; callers pass only the settings that matter to them, such
// as env, scope or account. The list is taken by value because commands is added to it.
DestinationConfig own(const std::string& label, std::vector<std::pair<std::string, std::string>> more = {}) {
  more.emplace_back("commands", "true");
  return dest::config("command", label, more);
}

// An empty string stands for success, so a table can hold "" for a row that must pass. Status
// carries no value, hence an overload beside the template for Result.
std::string error_of(const pl::Status& s) { return s ? "" : s.error().display(); }
template <class T>
std::string error_of(const pl::Result<T>& r) {
  return r ? "" : r.error().display();
}

// Unlike a store reopened by path, one context serves the whole test. t is declared before ctx so
// that the directory exists when the store opens and outlives the context.
struct Destinations : ::testing::Test {
  testkit::TempDir t;
  pl::Context ctx = *pl::Context::open_for_tests(t / "store");

  void SetUp() override { product({}); }
  // Saves demo again under the same id, so a test can call it to replace the destinations it
  // starts with. It returns void because ASSERT_TRUE needs that; a failure there leaves only this
  // helper.
  void product(std::vector<DestinationConfig> destinations) {
    pl::model::Product p;
    p.id = "demo";
    p.name = "Demo";
    p.root = t.path();
    p.added = "2024-01-01T00:00:00Z";
    p.destinations = std::move(destinations);
    ASSERT_TRUE(ctx.store.save_product(p));
  }
  // Reads the store on every call and returns a copy. Indexing settings with [] on it gives "" for
  // a missing key and never alters what is saved.
  std::vector<DestinationConfig> stored() { return ctx.store.product("demo")->destinations; }
  // A pending publish request for the destination as it stands.
  std::string waiting(const DestinationConfig& config) {
    // The product is read from the store at this moment, so the request matches the destination
    // only until the next edit. The check is an EXPECT because an ASSERT cannot be used in a
    // function that returns a value.
    pl::publish::PublishInput in;
    in.product = *ctx.store.product("demo");
    in.config = config;
    in.version = "1.0.0";
    auto filed = ctx.approvals.request("demo", "publish", pl::json::to_value(in), {}, pl::approvals::Requester::app);
    EXPECT_TRUE(filed);
    return filed->id;
  }
};

TEST_F(Destinations, CleaningChecksKindLabelSettingsAndTimeout) {
  struct Case {
    DestinationConfig config;
    std::string error;
  };
  // The fixed start of the message, up to the opening quote. Each row adds the refused value and
  // the rest, so "0" ends as (not "0"), for example 30.
  const std::string timeout = "timeout_minutes is how many minutes one command may run, a whole number above zero (not \"";
  auto with_timeout = [](std::string value) {
    auto c = github("a/b");
    c.settings["timeout_minutes"] = std::move(value);
    return c;
  };
  std::string multi;
  // 120 characters but 240 bytes in UTF-8. The row with this label passes and the one with a
  // further é fails, which shows that the limit counts characters and not bytes.
  for (int i = 0; i < 120; ++i) multi += "é";
  std::string kinds;
  // Built from the registry, in its order, so a newly registered kind does not break the expected
  // texts.
  for (const auto& k : pl::publish::registry::all()) kinds += (kinds.empty() ? "" : ", ") + k.kind;
  // With no nearest kind the question is left out completely, along with its leading space, and
  // the known kinds follow directly.
  const auto unknown = [&](std::string_view word, std::string_view nearest) {
    return fmt::format("Portlark does not know the destination {}.{} Known kinds: {}.", word,
                       nearest.empty() ? std::string() : fmt::format(" Did you mean {}?", nearest), kinds);
  };
  // An empty error means the config must pass. The pairs mark the edges: labels of 120 and 121
  // characters, and " +30 " accepted while "0" and "-5" are not. 18446744073709551616 is 2^64, one
  // more than 64 unsigned bits can hold, and must be refused rather than wrap to 0. For npm, the
  // same private registry is refused with the default account and accepted with a named one.
  for (const auto& c : std::vector<Case>{
           {dest::config("gitub-releases", "x", {}), unknown("gitub-releases", "github-releases")},
           {dest::config("Command", "x", {}), unknown("Command", "command")},
           // Words people type for a kind, and words too far from any kind.
           {dest::config("ssh", "x", {}), unknown("ssh", "server")},
           {dest::config("S3", "x", {}), unknown("S3", "bucket")},
           {dest::config("homebrew-tap", "x", {}), unknown("homebrew-tap", "homebrew")},
           {dest::config("github", "x", {}), unknown("github", "github-releases")},
           {dest::config("no-such-kind", "x", {}), unknown("no-such-kind", "")},
           {dest::config("", "x", {}), unknown("", "")},
           {github("a/b", std::string(121, 'x')), "Keep the name under 120 characters."},
           {github("a/b", multi + "é"), "Keep the name under 120 characters."},
           {github("a/b", std::string(120, 'x')), ""},
           {github("a/b", multi), ""},
           {github("a/b", "Staging\tProduction"),
            "The name holds a tab (U+0009); a destination's name is one line without control characters."},
           {github("a/b", "Prod\u202Euction"),
            "The name holds a bidirectional control (U+202E); a destination's name is one line without control characters."},
           {with_timeout(" +30 "), ""},
           {with_timeout("0"), timeout + "0\"), for example 30."},
           {with_timeout("-5"), timeout + "-5\"), for example 30."},
           {with_timeout("30 min"), timeout + "30 min\"), for example 30."},
           {with_timeout("18446744073709551616"), timeout + "18446744073709551616\"), for example 30."},
           {dest::config("command", "Deploy", {{"commands", "a | b"}}),
            "commands: Line 1: this is shell syntax (pipes, &&, $). Nothing runs through a shell: write one command "
            "per line."},
           // npm's registry goes into a file line by line; the default account's token only to the public one.
           {dest::config("npm", "npm", {{"registry", "https://npm.corp.example/\nscript-shell=/tmp/x"}}),
            "npm: the \"registry\" setting must be one absolute http or https address without spaces or control "
            "characters. Nothing was sent."},
           {dest::config("npm", "npm", {{"registry", "https://npm.corp.example"}, {"account", "default"}}),
            "No npm token was sent to https://npm.corp.example/: a token saved for the public registry goes only "
            "there. Save one for this registry with `portlark accounts set npm:token --account NAME`, then set "
            "account=NAME on the destination."},
           {dest::config("npm", "npm", {{"registry", "https://npm.corp.example"}, {"account", "work"}}), ""},
       })
    EXPECT_EQ(error_of(dest::clean_destination(c.config)), c.error) << c.config.kind << " " << c.config.label;

  // Cleaning trims keys, values and the environment. An entry whose key or value is blank after
  // that is dropped, so of three settings only repo=a/b remains.
  auto c = dest::config("github-releases", "   ", {{" repo ", " a/b "}, {"   ", "x"}, {"draft", "  "}});
  c.environment = " prod ";
  auto clean = dest::clean_destination(c);
  ASSERT_TRUE(clean);
  EXPECT_EQ(clean->label, "GitHub Releases");
  EXPECT_EQ(clean->environment, "prod");
  EXPECT_EQ(clean->settings, (std::map<std::string, std::string>{{"repo", "a/b"}}));
}

TEST_F(Destinations, OverridesByKeyOrLabelAndRelabelling) {
  struct Case {
    std::string label;
    dest::Overrides overrides;
    std::string new_label;
    // Empty when the override must remove the setting, as a blank value does.
    std::optional<std::string> repo;
  };
  // An automatic label follows the repository: (a/b) becomes (c/d), and the brackets go when repo
  // is cleared. An empty label is filled in the same way. A label the person chose, such as Mine,
  // stays, and so does the automatic one when only another setting changes.
  for (const auto& c : std::vector<Case>{
           {"GitHub Releases (a/b)", {{"REPOSITORY", "https://github.com/c/d"}}, "GitHub Releases (c/d)", "c/d"},
           {"", {{" repo ", "git@github.com:c/d.git"}}, "GitHub Releases (c/d)", "c/d"},
           {"Mine", {{"Repository", "c/d"}}, "Mine", "c/d"},
           {"GitHub Releases (a/b)", {{"repo", " "}}, "GitHub Releases", std::nullopt},
           {"GitHub Releases (a/b)", {{"draft", "true"}}, "GitHub Releases (a/b)", "a/b"},
       }) {
    auto config = github("a/b", c.label);
    // github() turned the empty label of the second row into the automatic one, so it is put back
    // here.
    config.label = c.label;
    ASSERT_TRUE(dest::apply_overrides(config, c.overrides)) << c.label;
    EXPECT_EQ(config.label, c.new_label);
    // contains() comes first because [] would insert an empty repo and hide that the setting is
    // gone.
    EXPECT_EQ(config.settings.contains("repo") ? std::optional(config.settings["repo"]) : std::nullopt, c.repo);
  }
  auto config = github("a/b");
  // One valid and one invalid override together must change nothing: the config is compared whole,
  // so a draft setting left behind would fail.
  auto before = config;
  EXPECT_EQ(error_of(dest::apply_overrides(config, {{"draft", "true"}, {"repo", "not a repo"}})),
            "\"not a repo\" is not a repository. Write it as owner/name, for example tovik/tiny.");
  EXPECT_EQ(config, before);
}

TEST_F(Destinations, AddingTwiceKeepsOneAndOwnCommandsGetTheirScope) {
  auto first = dest::put_destination_noted(ctx, "demo", std::nullopt, github("a/b"), false);
  ASSERT_TRUE(first);
  // The second add comes from an agent, which may add this kind. It finds the same destination and
  // returns its index 0 instead of appending a copy at 1.
  auto again = dest::put_destination_noted(ctx, "demo", std::nullopt, github("a/b"), true);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->index, 0u);
  EXPECT_TRUE(again->product.updated);

  EXPECT_EQ(error_of(dest::put_destination(ctx, "demo", std::nullopt, own("Deploy"), true)), kOwnCommandRefusal);
  // The scope passed in belongs to another product, so it must not be kept; the check below wants
  // one that belongs to demo.
  auto deploy = dest::put_destination(ctx, "demo", std::nullopt, own("Deploy", {{"scope", "other.0123456789ab"}}), false);
  ASSERT_TRUE(deploy);
  EXPECT_EQ(deploy->second, 1u);
  const std::string scope = stored()[1].settings["scope"];
  EXPECT_TRUE(pl::own_command::is_scope_of(scope, "demo")) << scope;
  // The same commands under another label are another destination; under the same label, the same one.
  EXPECT_EQ(dest::put_destination(ctx, "demo", std::nullopt, own("Deploy"), false)->second, 1u);
  EXPECT_EQ(dest::put_destination(ctx, "demo", std::nullopt, own("Staging"), false)->second, 2u);
  // github, Deploy and Staging. The repeated adds and the refused one left no entry of their own.
  EXPECT_EQ(stored().size(), 3u);

  // Replacing keeps the scope; an agent may not replace it.
  EXPECT_EQ(error_of(dest::put_destination(ctx, "demo", 1, github("x/y"), true)), kOwnCommandRefusal);
  // The new config names no scope, so the stored one has to be carried over. Secrets are saved
  // under names that contain the scope, and a new scope would no longer lead to them.
  ASSERT_TRUE(dest::put_destination(ctx, "demo", 1, own("Deploy", {{"env", "API_KEY"}}), false));
  EXPECT_EQ(stored()[1].settings["scope"], scope);
  // The setup file brings the destination's own scope back; another product's is replaced.
  ASSERT_TRUE(dest::put_inner(ctx, "demo", 2, own("Staging", {{"scope", scope}}), false, true));
  // The scope was taken from Deploy, but it belongs to demo, and so it is accepted as given when
  // the config comes from the setup file.
  EXPECT_EQ(stored()[2].settings["scope"], scope);
  ASSERT_TRUE(dest::put_inner(ctx, "demo", 2, own("Staging", {{"scope", "x.0123456789ab"}}), false, true));
  EXPECT_NE(stored()[2].settings["scope"], "x.0123456789ab");

  // With three stored, index 3 is one past the end. Replacing, changing and removing must all
  // refuse it with the same text.
  for (auto r : {error_of(dest::put_destination(ctx, "demo", 3, github("x/y"), false)),
                 error_of(dest::change_destination_noted(ctx, "demo", 3, {{"draft", "true"}}, false)),
                 error_of(dest::drop_destination(ctx, "demo", 3))})
    EXPECT_EQ(r, "That destination is no longer there.");
  EXPECT_EQ(error_of(dest::put_destination(ctx, "nope", std::nullopt, github("a/b"), false)), "not found: product nope");
}

TEST_F(Destinations, ReplacingAnUnscopedOwnCommandMovesItsSecrets) {
  // Saved directly through the store, not by way of put_destination, so this own command has no
  // scope yet.
  product({own("Deploy", {{"env", "API_KEY"}})});
  ASSERT_TRUE(ctx.secrets.set("command:API_KEY", "shared"));
  // Any edit by the person is enough to give the missing scope; here commands grows from one line
  // to two.
  ASSERT_TRUE(dest::change_destination_noted(ctx, "demo", 0, {{"commands", "true\ntrue"}}, false));
  const std::string scope = stored()[0].settings["scope"];
  EXPECT_TRUE(pl::own_command::is_scope_of(scope, "demo")) << scope;
  EXPECT_EQ(*ctx.secrets.get("command:" + scope + ".API_KEY"), "shared");
  // The secret is moved, not copied: it can now be read under command:, the scope, a dot and
  // API_KEY, and the name without a scope is gone.
  EXPECT_FALSE(ctx.secrets.has("command:API_KEY"));
}

TEST_F(Destinations, ChangingWithdrawsTheRequestsWaitingForTheOldForm) {
  product({github("a/b"), github("e/f")});
  // Two requests for the first destination and one for the second, which must outlast the edit of
  // its neighbour.
  const std::string one = waiting(stored()[0]), two = waiting(stored()[0]), other = waiting(stored()[1]);
  auto changed = dest::change_destination_noted(ctx, "demo", 0, {{"Repository", "c/d"}}, false);
  ASSERT_TRUE(changed) << changed.error().display();
  EXPECT_EQ(changed->withdrawn, 2u);
  // Compared whole: after the change the config equals one built for c/d from the start, label
  // included.
  EXPECT_EQ(stored()[0], github("c/d"));
  for (const auto& id : {one, two}) {
    auto r = *ctx.approvals.get(id);
    EXPECT_EQ(r.state, pl::approvals::ApprovalState::rejected);
    EXPECT_EQ(r.note, "Withdrawn: GitHub Releases (a/b) was changed after this was asked. Ask again to publish with "
                      "the new settings.");
  }
  EXPECT_EQ(ctx.approvals.get(other)->state, pl::approvals::ApprovalState::pending);
  // Setting repo to the value it already has is no change, so the waiting request stays. The
  // removal that follows relies on this, as it expects to withdraw that one.
  EXPECT_EQ(dest::change_destination_noted(ctx, "demo", 1, {{"repo", "e/f"}}, false)->withdrawn, 0u);

  auto dropped = dest::drop_destination_noted(ctx, "demo", 1);
  ASSERT_TRUE(dropped);
  EXPECT_EQ(dropped->withdrawn, 1u);
  // After a removal there are no new settings to publish with, so the note ends with different
  // advice than after a change.
  EXPECT_EQ(ctx.approvals.get(other)->note,
            "Withdrawn: GitHub Releases (e/f) was removed after this was asked. Add the destination again and ask again.");
  EXPECT_EQ(stored().size(), 1u);

  // The last argument marks an agent. The key is trimmed before it is checked, so spaces around it
  // do not get it past the refusal, and the message shows it without them.
  EXPECT_EQ(error_of(dest::change_destination_noted(ctx, "demo", 0, {{" tool_path.gh ", "/x"}}, true)),
            "tool_path.gh is not set through MCP: it names a program that would run with your keys.");
}

TEST_F(Destinations, RemovingAnOwnCommandForgetsOnlyUnusedSecrets) {
  // Both rounds start from a new store and differ only in the account that B uses.
  for (bool same_account : {true, false}) {
    testkit::TempDir store;
    ctx = *pl::Context::open_for_tests(store / "store");
    // A fixed scope, so that the names of the secrets can be spelled out below.
    const std::string scope = "demo.0123456789ab";
    // A and B share the scope and the variable TWO, while ONE is named by A alone. Removing A may
    // therefore take ONE at most.
    product({own("A", {{"scope", scope}, {"env", "ONE TWO"}, {"account", "work"}}),
             own("B", {{"scope", scope}, {"env", "TWO"}, {"account", same_account ? "work" : "home"}})});
    // The account follows the variable after a #, so ONE is saved as
    // command:demo.0123456789ab.ONE#work.
    for (const char* name : {"ONE", "TWO"}) ASSERT_TRUE(ctx.secrets.set("command:" + scope + "." + name + "#work", "v"));
    ASSERT_TRUE(dest::drop_destination(ctx, "demo", 0));
    // When B uses the same account, ONE is forgotten, as nothing else names it. When B is on home
    // instead of work, ONE#work is kept.
    EXPECT_EQ(ctx.secrets.has("command:" + scope + ".ONE#work"), !same_account);
    // TWO stays in both rounds: B names it too, and so its secret is not dropped along with A.
    EXPECT_TRUE(ctx.secrets.has("command:" + scope + ".TWO#work"));
  }
}

TEST_F(Destinations, TextsAroundAnEdit) {
  // A setting may be named by label or by key without causing a note. An unknown one with a blank
  // value is passed over as well, since it would set nothing.
  EXPECT_EQ(dest::setting_notes(github("a/b"), {{"Repository", "c/d"}, {"repo", "x"}, {"colour", " "}}),
            std::vector<std::string>{});
  // The server reads its accepted-keys file and key folder, so setting them is no unused key.
  EXPECT_EQ(dest::setting_notes(dest::config("server", "Web", {}), {{"known_hosts_file", "/k"}, {"ssh_dir", "/s"}}),
            std::vector<std::string>{});
  auto notes = dest::setting_notes(github("a/b"), {{"colour", "red"}});
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_TRUE(notes[0].starts_with("colour is not a setting GitHub Releases uses (it uses: repo, ")) << notes[0];
  EXPECT_NE(notes[0].find("tool_path.<tool>"), std::string::npos) << notes[0];
  // An unknown kind has no list of settings to compare with, so there is no note.
  EXPECT_TRUE(dest::setting_notes(dest::config("nope", "x", {}), {{"colour", "red"}}).empty());

  EXPECT_EQ(dest::withdrawn_line(0), std::nullopt);
  EXPECT_EQ(dest::withdrawn_line(1), "1 waiting request for it was withdrawn.");
  EXPECT_EQ(dest::withdrawn_line(2), "2 waiting requests for it were withdrawn.");
  // The same command for both requesters, but the text for MCP says that the person runs it, as it
  // is read by an agent.
  EXPECT_EQ(dest::remove_how("demo", 2, pl::approvals::Requester::cli),
            "To remove it: `portlark destinations remove demo 2`.");
  EXPECT_EQ(dest::remove_how("demo", 2, pl::approvals::Requester::mcp),
            "To remove it, the person runs `portlark destinations remove demo 2`.");
  // The number asked for comes first, then how many suggestions there are. With a count of zero
  // there is no range to give, so the text below differs.
  EXPECT_EQ(dest::no_such_suggestion(4, 3),
            "There is no suggestion 4: the numbers go from 1 to 3, and they change after each add. Name the kind you "
            "want instead of a number.");
  EXPECT_EQ(dest::no_such_suggestion(1, 0),
            "There are no suggestions left for this product. Name the kind you want (for example this-mac) instead of "
            "a number.");
  EXPECT_EQ(dest::name_of("github-releases"), "GitHub Releases");
  // An unknown kind is returned as it was given, so a message always has something to show.
  EXPECT_EQ(dest::name_of("nope"), "nope");
  // Spaces and capitals do not hide the kind from the refusal.
  EXPECT_EQ(error_of(dest::refuse_agent_kind(" COMMAND ")), kOwnCommandRefusal);
  // The key is recognised in any case, but the message repeats it as typed.
  EXPECT_EQ(error_of(dest::refuse_agent_settings({{"Api_Base", "x"}})),
            "Api_Base is not set through MCP: it only exists for tests and changes where your keys go or whom Portlark "
            "trusts.");
  // All three forms must give the same owner/name. value_or("?") turns a failed parse into a
  // mismatch that prints, and the loop goes on to the next form.
  for (auto [text, repo] : std::vector<std::pair<std::string, std::string>>{
           {"tovik/tiny", "tovik/tiny"}, {"https://github.com/tovik/tiny", "tovik/tiny"},
           {"git@github.com:tovik/tiny.git", "tovik/tiny"}})
    EXPECT_EQ(dest::parse_repo(text).value_or("?"), repo) << text;
}

}  // namespace
