// The publish request and destination tools through the MCP server over
// pipes: a temporary store with secrets in memory, two products in git
// folders, a recorded build of one file, npm and gh faked and an npm token.
#include <gtest/gtest.h>

#include <functional>
#include <map>

#include "mcp_pipes.hpp"
#include "pl/base/replace.hpp"
#include "pl/flow/publish.hpp"
#include "pl/library/context.hpp"
#include "pl/publish/hosts.hpp"
#include "pl/store/store.hpp"
#include "testkit/scoped_env.hpp"

namespace {

namespace fs = std::filesystem;
namespace json = pl::json;
using mcp_test::compact;
using pl::model::Channel;

// The server runs in this process, which words its texts as on a machine without the window.
constexpr std::string_view kOwnCommand =
    "Your own command is set up by the person, with `portlark destinations`. An agent cannot add it or change its "
    "commands or secret variables, because they run on this computer with the person's keys. Once it is set up you "
    "can request_publish to it.";

// Demo (version 1.4.0, an npm package built for the command line, one own
// command "Deploy", a recorded build of one file) and Tool (0.2.0, no build,
// its own command and This Mac, so nothing is left to suggest).
struct Publishing : mcp_test::Server {
  // Members are built in this order, after the base server with its temporary folder t. The fake
  // tools come first because env takes its variables from them, and they are torn down after env
  // is gone.
  testkit::FakeTools fakes{t / "home"};
  // The server runs in this process, so the fake tools reach it through this process's own
  // environment.
  testkit::ScopedEnv env{fakes.env()};
  fs::path demo_root = t / "demo", tool_root = t / "tool";

  // Fills the store before the server starts: fake tools, the npm token, two git folders, two
  // products and a build record, then start and initialize. The build record names product demo
  // and target cli, both saved just before it.
  Publishing() {
    fakes.fake("npm");
    fakes.fake("gh");
    pl::publish::hosts::set_npm_public_for_tests("https://registry.npm.example/");
    // With this token the npm destination needs nothing, and a request for it can be filed. GitHub
    // has no sign in here, so GitHub Releases stays not ready through the whole table.
    EXPECT_TRUE(ctx.secrets.set("npm:token", "npm-test-token"));
    testkit::GitRepo demo(demo_root);
    demo.write("package.json", R"({"name":"demo-pkg","version":"1.4.0"})");
    // Three bytes, the size given in the build record below. The steps `file gone` and `file back`
    // remove this file and restore it with the same content.
    demo.write("dist/demo.tgz", "tgz");
    demo.commit("feat: first");
    // This folder has no package.json and the product saved for it has no targets, so a request
    // for it reports 0 files.
    testkit::GitRepo tool(tool_root);
    tool.write("README", "tool");
    tool.commit("feat: first");

    // One configuration serves both products, so each has Deploy as its destination 0. {version}
    // is stored as written: list_destinations shows it unreplaced.
    const pl::model::DestinationConfig deploy{
        "command", "Deploy", {{"commands", "sh deploy.sh {version}"}}, "", Channel::stable};
    pl::model::Target cli;
    cli.id = "cli";
    cli.name = "Command";
    cli.platform = pl::model::Platform::cli;
    cli.stack = pl::model::Stack::node_package;
    save("demo", "Demo", demo_root, "1.4.0", {cli}, {deploy});
    save("tool", "Tool", tool_root, "0.2.0", {}, {deploy, {"this-mac", "This computer (test)", {}, "", Channel::stable}});
    // to_compact gives the path as a JSON string with its quotes and escapes, so it is pasted
    // below without quotes of its own.
    const std::string file = json::to_compact(json::Value((demo_root / "dist/demo.tgz").string()));
    // The probe writes to the store folder given in its environment, the same t/store that the
    // command line run in the second test reads. Requests for demo report `1 file` because of this
    // record.
    auto built = testkit::run_probe(
        {"jobs", "record-build", "demo", "cli", "succeeded",
         R"([{"path":)" + file + R"(,"kind":"tgz","platform":"cli","size":3}])"},
        fakes.store_env(t / "store"));
    EXPECT_EQ(built.status, 0) << built.err;
    // The handshake belongs to the fixture, so a test can call tools at once and needs another
    // initialize only to change the agent.
    start();
    initialize();
  }
  // Returns nothing because ASSERT_TRUE can only be used in a void function. A failed save is
  // recorded as a failure, but the constructor that called it still goes on.
  void save(std::string id, std::string name, fs::path root, std::string version,
            std::vector<pl::model::Target> targets, std::vector<pl::model::DestinationConfig> destinations) {
    pl::model::Product p;
    p.id = std::move(id);
    p.name = std::move(name);
    p.root = std::move(root);
    p.version = std::move(version);
    p.added = "2026-01-01T00:00:00Z";
    // The stacks are read from targets before targets is moved away below; the other way round,
    // this loop would find nothing to read.
    for (const auto& target : targets) p.stacks.push_back(target.stack);
    p.targets = std::move(targets);
    p.destinations = std::move(destinations);
    ASSERT_TRUE(ctx.store.save_product(p));
  }
  // The answer as compact JSON without the plan, or "error: " and its text.
  std::string seen(std::string_view tool_name, std::string_view arguments) {
    // Not const, since the plan fields are cut out of the answer in place. A refusal returns at
    // once as its text with `error: ` before it, so one column of the table can hold both kinds of
    // outcome.
    Outcome o = tool(tool_name, arguments);
    if (o.failed) return "error: " + o.error();
    // Content that is not an object has no fields to cut and is compacted as it is. For the others
    // the plan is left out, so a table row proves nothing about the plan.
    if (json::Object* fields = o.content.as_object()) {
      fields->erase("plan");
      fields->erase("plan_text");
    }
    return compact(o.content);
  }
};

// "<0>", "<1>" ... stand for the request ids met so far, "<T>" for the temporary folder.
std::string filled(std::string text, const std::vector<std::string>& ids, const fs::path& temp) {
  // The closing bracket is part of the mark, so <1> cannot match inside <10>. A number with no id
  // yet stays in the text as it is, for example <3> while only three ids are known.
  for (size_t i = 0; i < ids.size(); ++i) text = pl::text::replace_all(text, fmt::format("<{}>", i), ids[i]);
  return pl::text::replace_all(text, "<T>", temp.string());
}

TEST(McpPublishTools, CallsAndTheirAnswers) {
  // One server and one store live through the whole table. Rows depend on what earlier rows filed,
  // added or withdrew, so a row put in, moved or removed can shift the destination numbers,
  // request ids and counts in the texts after it.
  Publishing s;
  // In the order met: <0> demo to Deploy, <1> demo to npm, <2> tool to Deploy, <3> filed by the
  // app, <4> filed from the terminal, <5> demo to This computer, <6> the same destination again
  // after its folder changed.
  std::vector<std::string> ids;
  // Steps between calls, by name.
  std::map<std::string, std::function<void()>> steps = {
      {"as codex", [&] { s.initialize("2025-06-18", "codex"); }},
      {"as claude", [&] { s.initialize(); }},
      {"no agent", [&] { s.ctx.set_agent(std::nullopt); }},
      {"app files", [&] {
         // Filed straight into the approvals with the app as requester, not through a tool, so
         // that withdraw_request can be seen refusing a request no agent made.
         auto filed = s.ctx.approvals.request("demo", "publish", json::Value(json::Object()), {.title = "By hand"},
                                              pl::approvals::Requester::app);
         // An ASSERT in a lambda leaves only the lambda. If filing fails here no id is added and
         // the table goes on with later ids in the wrong places, so the first failure is the one
         // to read.
         ASSERT_TRUE(filed);
         ids.push_back(filed->id);
       }},
      {"person rejects", [&] { ASSERT_TRUE(s.ctx.approvals.decide(ids[2], false)); }},
      {"terminal files", [&] {
         // Destination 0 is Deploy. By now <0> is withdrawn, so a new request for Deploy can be
         // filed. It has the version, destination and files that the request_publish of the same
         // row asks for, which therefore answers that <4> is already waiting.
         pl::flow::publish::FileAsk ask;
         ask.to = size_t{0};
         ask.requester = pl::approvals::Requester::cli;
         // The product is loaded afresh, since earlier rows have added a destination to it.
         auto filed = pl::flow::publish::file(s.ctx, *s.ctx.store.product("demo"), std::move(ask));
         ASSERT_TRUE(filed) << filed.error().display();
         ids.push_back(filed->request.id);
       }},
      {"file gone", [&] { fs::remove(s.demo_root / "dist/demo.tgz"); }},
      {"file back", [&] { testkit::write_file(s.demo_root / "dist/demo.tgz", "tgz"); }},
  };
  // The tail of an answer: it starts with the message text and closes the object, so a row puts
  // its own fields and the message key before it. The <0> marks are filled in only when the row is
  // compared.
  const std::string waiting_0 =
      R"("Nothing was published. The person approves request <0> with `portlark approve <0>` in their own )"
      R"(terminal; you cannot approve it. Call approval_status with <0> to follow it, or withdraw_request to drop )"
      R"(it.","state":"pending"})";
  // before names an entry of steps to run first; empty means none. An empty want means the text of
  // the answer is not compared here, but with new_id set its approval_id must still be there and
  // is kept.
  struct Case {
    std::string before, tool, args, want;
    bool new_id = false;  // the answer files a request: its id joins the list
  };
  // A destination can be a number, that number as text ("0", " +1 "), or a kind or label without
  // regard to case ("deploy", "GitHub-Releases"). request_publish adds a kind the product does not
  // have yet: npm becomes destination 1. If no request can be filed, the reason decides what
  // stays: GitHub Releases still lacks settings and is kept as 2, while This Mac needs nothing and
  // is taken out again when the built file is gone, so the later add gets number 3.
  const Case cases[] = {
      {"", "list_destinations", R"({"product":"Demo"})",
       R"({"destinations":[{"index":0,"kind":"command","label":"Deploy","needs":[],"ready":true,"settings":)"
       R"~({"commands":"sh deploy.sh {version}"}}],"product":"demo","suggestions":[{"kind":"npm","label":"npm )~"
       R"~((demo-pkg)","needs":[],"number":1,"settings":{"package":"demo-pkg"},"why":"package.json has a public )~"
       R"(name."},{"kind":"github-releases","label":"GitHub Releases","needs":[{"how":"settings: {repo: ...}",)"
       R"("key":"repo","kind":"setting","label":"Repository"}],"number":2,"settings":{},"why":"Needs a GitHub )"
       R"~(repository (owner/name)."},{"kind":"this-mac","label":"This computer (test)","needs":[],"number":3,)~"
       R"("settings":{},"why":"Copies the files to a folder here. No account."}]})"},
      {"", "request_publish", R"({"product":"demo","destination":0})",
       R"({"added_destination":null,"already_waiting":false,"approval_id":"<0>","message":)" + waiting_0, true},
      {"", "request_publish", R"({"product":"demo","destination":"0"})",
       R"({"added_destination":null,"already_waiting":true,"approval_id":"<0>","message":"Already waiting: <0>. A )"
       R"(pending request has the same version (1.4.0), destination (Deploy) and files (1 file), so nothing new was )"
       R"(filed. To change any of these, call withdraw_request with <0> first, then request_publish again. The person )"
       R"(approves it with `portlark approve <0>` in their own terminal; you cannot approve it. Call approval_status )"
       R"(to follow it.",)"
       R"("state":"pending"})"},
      {"", "request_publish", R"({"product":"demo","destination":"+1"})",
       "error: not found: destination 1 of Demo (it has 1)"},
      {"", "request_publish", R"({"product":"demo","destination":0,"notes":"Other notes."})",
       R"({"added_destination":null,"already_waiting":true,"approval_id":"<0>","message":"Already waiting: <0>. A )"
       R"(pending request has the same version (1.4.0), destination (Deploy) and files (1 file), but not the notes )"
       R"(you sent, so nothing new was filed. To change any of these, call withdraw_request with <0> first, then )"
       R"(request_publish again. The person approves it with `portlark approve <0>` in their own terminal; you )"
       R"(cannot approve it. Call approval_status to follow it.","state":"pending"})"},
      {"", "request_publish", R"({"product":"demo","destination":0,"notes":" \n "})",
       R"({"added_destination":null,"already_waiting":true,"approval_id":"<0>","message":"Already waiting: <0>. A )"
       R"(pending request has the same version (1.4.0), destination (Deploy) and files (1 file), so nothing new was )"
       R"(filed. To change any of these, call withdraw_request with <0> first, then request_publish again. The person )"
       R"(approves it with `portlark approve <0>` in their own terminal; you cannot approve it. Call approval_status )"
       R"(to follow it.",)"
       R"("state":"pending"})"},
      {"", "request_publish", R"({"product":"demo","destination":"npm"})",
       R"~({"added_destination":{"index":1,"label":"npm (demo-pkg)"},"already_waiting":false,"approval_id":"<1>",)~"
       R"("message":"Added destination 1: npm (demo-pkg). Nothing was published. The person approves request <1> )"
       R"(with `portlark approve <1>` in their own terminal; you cannot approve it. Call approval_status with <1> to )"
       R"(follow it, or withdraw_request to drop it.","state":"pending"})",
       true},
      {"", "request_publish", R"({"product":"demo","destination":" +1 "})",
       R"({"added_destination":null,"already_waiting":true,"approval_id":"<1>","message":"Already waiting: <1>. A )"
       R"(pending request has the same version (1.4.0), destination (npm (demo-pkg)) and files (1 file), so nothing )"
       R"(new was filed. To change any of these, call withdraw_request with <1> first, then request_publish again. )"
       R"(The person approves it with `portlark approve <1>` in their own terminal; you cannot approve it. Call )"
       R"(approval_status to follow it.","state":"pending"})"},
      {"", "request_publish", R"({"product":"tool","destination":"deploy","notes":"First."})", "", true},
      {"", "request_publish", R"({"product":"tool","destination":"deploy","notes":" First. "})",
       R"({"added_destination":null,"already_waiting":true,"approval_id":"<2>","message":"Already waiting: <2>. A )"
       R"(pending request has the same version (0.2.0), destination (Deploy) and files (0 files), so nothing new was )"
       R"(filed. To change any of these, call withdraw_request with <2> first, then request_publish again. The person )"
       R"(approves it with `portlark approve <2>` in their own terminal; you cannot approve it. Call approval_status )"
       R"(to follow it.",)"
       R"("state":"pending"})"},
      {"", "approval_status", R"({"approval_id":"<0>"})",
       R"({"approval_id":"<0>","decided":null,"job":null,"job_id":null,"message":"Waiting for the person to approve )"
       R"(it with `portlark approve <0>` in their own terminal. Nothing was published. Ask them, or call )"
       R"(withdraw_request with <0> to drop it.","reason":null,"result":null,"state":"pending","title":"Run your )"
       R"(commands for )"
       R"(Demo 1.4.0"})"},
      // Another agent may drop what an agent filed: request_publish sent it here.
      {"as codex", "withdraw_request", R"({"approval_id":"<0>"})",
       R"~({"approval_id":"<0>","message":"Withdrew request <0> (filed by Claude Code): Run your commands for Demo )~"
       R"(1.4.0. Nothing was published.","withdrawn":true})"},
      // Asking again answers that it is gone already, not that it was never there.
      {"as claude", "withdraw_request", R"({"approval_id":"<0>"})",
       R"({"approval_id":"<0>","message":"Request <0> is already withdrawn. Nothing was published.","withdrawn":true})"},
      {"", "withdraw_request", R"({"approval_id":"nosuch"})", "error: not found: request nosuch (is the id right?)"},
      // Kept, turned down by the agent that withdrew it (its decision time is the table's only unknown).
      {"", "approval_status", R"({"approval_id":"<0>"})", ""},
      {"", "approval_status", R"({"approval_id":"../x"})",
       "error: not found: request ../x (it may have been withdrawn, or the id is wrong)"},
      {"app files", "withdraw_request", R"({"approval_id":"<3>"})",
       "error: Request <3> was not filed by an agent, so only the person can drop it: ask the person to reject it "
       "with `portlark reject <3>` in their own terminal. Call approval_status to follow it."},
      {"no agent", "withdraw_request", R"({"approval_id":"<1>"})",
       R"({"approval_id":"<1>","message":"Withdrew request <1>: Publish demo-pkg@1.4.0 to npm. Nothing was )"
       R"(published.","withdrawn":true})"},
      {"person rejects", "withdraw_request", R"({"approval_id":"<2>"})",
       "error: Request <2> was not withdrawn: this request is already rejected. Call approval_status to see it."},
      // The person's own request is not withdrawn: the advice is what the agent can do instead, never a loop.
      {"terminal files", "request_publish", R"({"product":"demo","destination":0})",
       R"({"added_destination":null,"already_waiting":true,"approval_id":"<4>","message":"Already waiting: <4>. A )"
       R"(pending request has the same version (1.4.0), destination (Deploy) and files (1 file), so nothing new was )"
       R"(filed. The person filed it, so you cannot withdraw it: to change any of these, ask the person to reject it )"
       R"(with `portlark reject <4>` in their own terminal, then request_publish again. The person approves it with )"
       R"(`portlark approve <4>` in their own terminal; you cannot approve it. Call approval_status to follow it.",)"
       R"("state":"pending"})"},
      {"", "approval_status", R"({"approval_id":"<4>"})",
       R"({"approval_id":"<4>","decided":null,"job":null,"job_id":null,"message":"Waiting for the person to approve )"
       R"(it with `portlark approve <4>` in their own terminal. Nothing was published. The person filed it, so only )"
       R"(they can drop it: ask the person to reject it with `portlark reject <4>` in their own terminal.",)"
       R"("reason":null,"result":null,"state":"pending","title":"Run your commands for Demo 1.4.0"})"},
      // Added and still needing a repository: kept, with how to remove it.
      {"", "request_publish", R"({"product":"demo","destination":"GitHub-Releases"})",
       "error: Added destination 2: GitHub Releases, and kept it so it can be filled in. GitHub Releases is not ready "
       "to publish, so no request was filed. Still needs: Repository (settings: {repo: ...}), GitHub sign in (gh "
       "auth login). Set settings with add_destination with destination 2 and settings. To remove it, the person "
       "runs `portlark destinations remove demo 2`."},
      // Added, needing nothing, and the filing fails: taken out again.
      {"file gone", "request_publish", R"({"product":"demo","destination":"this-mac"})",
       "error: <T>/demo/dist/demo.tgz is gone (moved or deleted): build again."},
      {"", "request_publish", R"({"product":"demo","destination":"nothing"})",
       "error: not found: destination nothing of Demo. Known: 0: Deploy (command), 1: npm (demo-pkg) (npm), 2: GitHub "
       "Releases (github-releases)"},
      {"", "request_publish", R"({"product":"gone","destination":0})",
       "error: not found: product gone (list_products shows the products)"},
      {"file back", "request_publish", R"({"product":"demo","destination":"this-mac"})", "", true},
      {"", "list_destinations", R"({"product":"nope"})",
       "error: not found: product nope (list_products shows the products)"},
      // Destinations: the choice of what to do, checked after the settings and the repository.
      {"", "add_destination", R"({"product":"demo"})",
       "error: Say which destination: a `kind` from list_destinations, or `destination` to change one."},
      {"", "add_destination", R"({"product":"demo","kind":"npm","suggested":1})",
       "error: Pass `kind` or `suggested`, not both: say which one to add."},
      {"", "add_destination", R"({"product":"demo","destination":0,"kind":"npm"})",
       "error: Pass `destination` to change one, or `kind` / `suggested` to add one, not both."},
      {"", "add_destination", R"({"product":"demo","destination":0,"suggested":1})",
       "error: Pass `destination` to change one, or `kind` / `suggested` to add one, not both."},
      {"", "add_destination", R"({"product":"demo","destination":0})",
       "error: Say what to change: `settings` (by key or label) or `repo`."},
      {"", "add_destination", R"({"product":"demo","kind":"npm","settings":{" API_BASE ":"http://x"}})",
       "error: API_BASE is not set through MCP: it only exists for tests and changes where your keys go or whom "
       "Portlark trusts."},
      {"", "add_destination", R"({"product":"demo","settings":{"tool_path.gh":"/bin/sh"}})",
       "error: tool_path.gh is not set through MCP: it names a program that would run with your keys."},
      {"", "add_destination", R"({"product":"demo","repo":" not a repo "})",
       "error: \"not a repo\" is not a repository. Write it as owner/name, for example tovik/tiny."},
      {"", "add_destination", R"({"product":"tool","suggested":1})",
       "error: There are no suggestions left for this product. Name the kind you want (for example this-mac) instead "
       "of a number."},
      {"", "add_destination", R"({"product":"demo","kind":" Command "})", "error: " + std::string(kOwnCommand)},
      {"", "add_destination", R"({"product":"demo","destination":0,"settings":{"commands":"true"}})",
       "error: " + std::string(kOwnCommand)},
      {"", "add_destination", R"({"product":"demo","destination":"9","settings":{"a":"b"}})",
       "error: not found: destination 9 of Demo (it has 4)"},
      {"", "add_destination", R"({"product":"nope","kind":"npm"})",
       "error: not found: product nope (list_products shows the products)"},
      {"", "add_destination", R"({"product":"demo","destination":2,"repo":"https://github.com/octo/demo"})",
       R"~({"already_there":false,"destination":2,"kind":"github-releases","label":"GitHub Releases (octo/demo)",)~"
       R"("message":"Changed. Nothing was published. Still needs: GitHub sign in (gh auth login).","needs":[{"how":)"
       R"("gh auth login","key":"gh_login",)"
       R"("kind":"tool","label":"GitHub sign in"}],"note":null,"settings":{"repo":"octo/demo"}})"},
      {"", "add_destination", R"({"product":"demo","destination":"this-mac","settings":{"folder":"<T>/out"}})",
       R"~({"already_there":false,"destination":3,"kind":"this-mac","label":"This computer (test)","message":"Changed. )~"
       R"(Nothing was published. 1 waiting request for it was withdrawn. Next: request_publish with this )"
       R"(destination.","needs":[],"note":"1 waiting request for it was withdrawn.","settings":{"folder":"<T>/out"}})"},
      // This Mac, changed, differs from its suggestion, which comes back.
      {"", "add_destination", R"({"product":"demo","suggested":0})",
       "error: There is no suggestion 0: the numbers go from 1 to 1, and they change after each add. Name the kind "
       "you want instead of a number."},
      {"", "add_destination", R"({"product":"demo","suggested":1})",
       R"~({"already_there":false,"destination":4,"kind":"this-mac","label":"This computer (test)","message":"Added. )~"
       R"(Nothing was published. Next: request_publish with this destination.","needs":[],"note":null,"settings":{}})"},
      {"", "add_destination", R"({"product":"demo","kind":"NPM"})",
       R"~({"already_there":true,"destination":1,"kind":"npm","label":"npm (demo-pkg)","message":"Already there: )~"
       R"(destination 1 (npm (demo-pkg)). Nothing was published. Next: request_publish with this destination.",)"
       R"("needs":[],"note":null,"settings":{"package":"demo-pkg"}})"},
      // A key the kind does not have, a value of several lines, one too long: refused, nothing saved.
      {"", "add_destination", R"({"product":"demo","kind":"bucket","settings":{"colour":"blue"}})",
       "error: colour is not a setting of S3 compatible bucket. Its settings are bucket, provider, endpoint, region, "
       "prefix, public_url, account, url, site_url, timeout_minutes, tool_path.<tool>."},
      // Two this-mac destinations now: the kind word names neither, so the number does.
      {"", "add_destination", R"({"product":"demo","destination":"this-mac","settings":{"folder":"<T>/c"}})",
       "error: Demo has 2 destinations that this-mac names: 3: This computer (test) (this-mac), 4: This computer "
       "(test) (this-mac). Name one by its number, such as 3, or by a label only it has."},
      {"", "add_destination", R"({"product":"demo","destination":3,"settings":{"folder":"<T>/a\nb"}})",
       "error: The value of folder holds a line break (U+000A); a setting is one line without control characters."},
      {"", "add_destination",
       R"({"product":"demo","destination":3,"settings":{"folder":")" + std::string(6'000'000, 'f') + "\"}}",
       "error: The value of folder is 6000000 bytes; a setting holds at most 4 KiB."},
      // Two destinations of one label: the one waiting is named as its plan names it.
      {"", "request_publish", R"({"product":"demo","destination":3})", "", true},
      {"", "request_publish", R"({"product":"demo","destination":3})",
       R"({"added_destination":null,"already_waiting":true,"approval_id":"<6>","message":"Already waiting: <6>. A )"
       R"(pending request has the same version (1.4.0), destination (This computer (test) at <T>/out) and files (1 )"
       R"(file), so nothing new was filed. To change any of these, call withdraw_request with <6> first, then )"
       R"(request_publish again. The person approves it with `portlark approve <6>` in their own terminal; you )"
       R"(cannot approve it. Call approval_status to follow it.","state":"pending"})"},
  };
  // Rows run strictly from top to bottom, for the ids and for the suggestions too. Suggestions are
  // numbered from 1 and change after each add: This computer comes back as the only one left once
  // the folder of destination 3 differs from what was suggested. Adding suggestion 1 then makes
  // destination 4, and from there the word this-mac names two destinations and is refused.
  for (const Case& c : cases) {
    // at throws on a name that is not in steps, so a misspelt step fails the test instead of being
    // skipped.
    if (!c.before.empty()) steps.at(c.before)();
    // The arguments are filled after the step has run: `app files` adds <3>, which the same row
    // then asks to withdraw.
    const std::string got = s.seen(c.tool, filled(c.args, ids, s.t.path()));
    // The new id joins the list before want is filled below, so a row can name the request it
    // files itself: the first one answers with its own <0>. A filing row with an empty want needs
    // new_id as well, or the numbers after it would shift.
    if (c.new_id) {
      auto answer = json::parse_value(got);
      // Stops the whole test, since later rows would be filled with the wrong ids.
      ASSERT_TRUE(answer && answer->find("approval_id")) << c.tool << " " << c.args << ": " << got;
      ids.push_back(*answer->find("approval_id")->as_string());
    }
    // EXPECT lets the remaining rows run; the tool and its arguments in the message tell which row
    // differed.
    if (!c.want.empty()) EXPECT_EQ(got, filled(c.want, ids, s.t.path())) << c.tool << " " << c.args;
  }
  // <2> is rejected by now and can still be read: a decided request is kept, together with who
  // filed it.
  EXPECT_EQ(s.ctx.approvals.get(ids[2])->requested_by, pl::approvals::Requester::mcp);
  // Deploy, npm, GitHub Releases and two of This computer. The refused adds, and the one undone
  // because its file was gone, must leave nothing behind.
  EXPECT_EQ(s.ctx.store.product("demo")->destinations.size(), 5u);

  // An agent's withdrawal stays among the decisions, saying which agent withdrew it.
  const auto withdrew = s.ctx.approvals.get(ids[0]);
  // The record is dereferenced next, so a missing one has to stop the test here.
  ASSERT_TRUE(withdrew);
  // A withdrawal is stored as rejected, the same state as a no from the person; the note is what
  // tells them apart.
  EXPECT_EQ(withdrew->state, pl::approvals::ApprovalState::rejected);
  // The agent named is the one that withdrew, set by the step before that row, not the one that
  // filed <0>.
  EXPECT_EQ(withdrew->note, "Withdrawn: Codex withdrew it before it was decided.");
  // Picks a single field from the answer, so the time of the decision, which differs from run to
  // run, does not matter.
  auto status = json::parse_value(s.seen("approval_status", R"({"approval_id":")" + ids[0] + "\"}"));
  ASSERT_TRUE(status);
  // The message leaves out the note's `Withdrawn: ` prefix and adds what the agent may do next.
  EXPECT_EQ(*status->find("message"), json::Value("Codex withdrew it before it was decided. Nothing was published. "
                                                  "File it again when the person wants it published."));

  // What Portlark withdrew (its destination changed) is told from what the person turned down.
  const std::string withdrawn_note =
      "Withdrawn: This computer (test) was changed after this was asked. Ask again to publish with the new settings.";
  // reason is a JSON value and not a string because it can be null: the person's rejection came
  // without one.
  struct Status {
    std::string id;
    json::Value reason;
    std::string message;
  };
  // <5> asked for destination 3 and was withdrawn when add_destination changed that destination's
  // folder; <2> was turned down in the step `person rejects`. Both end as rejected, so the reason
  // and the message have to tell the agent whether it may ask again.
  const Status statuses[] = {
      {ids[5], json::Value(withdrawn_note),
       "Portlark withdrew it, not the person: This computer (test) was changed after this was asked. Ask again to "
       "publish with the new settings. Nothing was published. File it again when the person wants it published."},
      {ids[2], json::Value(), "The person rejected it. Nothing was published. Do not file it again unless they ask."},
  };
  for (const Status& st : statuses) {
    // The arguments are put together from the real id, so they do not go through filled.
    auto answer = json::parse_value(s.seen("approval_status", R"({"approval_id":")" + st.id + "\"}"));
    ASSERT_TRUE(answer) << st.id;
    EXPECT_EQ(*answer->find("state"), json::Value("rejected")) << st.id;
    // Compared as JSON values, so a null reason does not pass for an empty text.
    EXPECT_EQ(*answer->find("reason"), st.reason) << st.id;
    EXPECT_EQ(*answer->find("message"), json::Value(st.message)) << st.id;
  }
}

// The list an agent reads is `portlark destinations --json`'s, in the agents' words.
TEST(McpPublishTools, ListsWhatTheCommandLineLists) {
  // A new store, untouched by the table above: demo has only Deploy, so the lists compared are
  // that destination and the three suggestions.
  Publishing s;
  auto agent = s.tool("list_destinations", R"({"product":"demo"})");
  ASSERT_FALSE(agent.failed) << agent.error();
  // The command line reads the same store folder while the server is still running, and gets its
  // environment from the same fake tools, so both sides judge the needs of the same state.
  auto run = testkit::run_portlark({"destinations", "demo", "--json"}, s.fakes.store_env(s.t / "store"));
  ASSERT_EQ(run.status, 0) << run.err;
  auto terminal = json::parse_value(run.out);
  ASSERT_TRUE(terminal) << run.out;
  // Takes its argument by value: the cut is made on a copy, so the last check can still compare
  // the full answers.
  auto without_hows = [](json::Value v) {
    // Entries in both lists must have a needs array, even an empty one, as the loops use it
    // without a check.
    for (const char* list : {"destinations", "suggestions"})
      for (json::Value& entry : *v[list].as_array())
        for (json::Value& need : *entry["needs"].as_array()) need.as_object()->erase("how");
    return compact(v);
  };
  EXPECT_EQ(without_hows(agent.content), without_hows(*terminal));
  // Keeps the check above meaningful: with the hows left in, the two must differ. The agent is
  // told which argument to pass, such as `settings: {repo: ...}`, so this fails if both sides come
  // to use the same words.
  EXPECT_NE(compact(agent.content), compact(*terminal));
}

}  // namespace
