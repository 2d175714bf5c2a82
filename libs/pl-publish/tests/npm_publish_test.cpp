// The npm kind: the real npm publishing to a local verdaccio on 127.0.0.1,
// and pl-fake as npm for the answers a local registry never gives. npm's
// public registry is a stand-in; the npm first on the PATH gives the same one
// and hands every other call to the real npm.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "kind_calls.hpp"
#include "pl/json/json.hpp"
#include "pl/net/http.hpp"
#include "pl/publish/hosts.hpp"
#include "pl/library/context.hpp"
#include "pl/publish/input.hpp"
#include "pl/publish/keycheck.hpp"
#include "pl/store/secrets.hpp"
#include "pl/store/store.hpp"
#include "testkit/http_server.hpp"
#include "testkit/testkit.hpp"
#include "testkit/verdaccio.hpp"

namespace {

namespace fs = std::filesystem;
using pl::publish::PublishInput;

// Used where pl-fake plays npm: each recorded argument is searched for this text, so it must be
// distinctive enough not to turn up in an argument by chance.
constexpr std::string_view kToken = "vtok-3f9a1c77e2b54d10";

// Each test gets its own home, product and temporary folders under t. input() writes the package
// and builds the request, env() builds the environment, and planned() or execute() passes both to
// kind_calls, so a test judges a run by its status, output and errors. t comes first because the
// members after it are built from its path, and members are initialised in the order they are
// declared.
struct NpmPublish : ::testing::Test {
  testkit::TempDir t;
  testkit::FakeTools tools{t / "home"};
  fs::path product = t / "product";
  // A test opts in to this one through the tool_path.npm setting. Without that setting, npm is the
  // script SetUp adds to tools.
  fs::path fake_npm = t / "fake/npm";  // pl-fake under the name npm, for tool_path.npm
  // Kept as a path and not as the bare name: the script SetUp adds is called npm as well, so an
  // exec by name could find the script again.
  std::string real_npm = testkit::find_on_path("npm");

  void SetUp() override {
    // The real npm and verdaccio are what these tests are about: without them they fail, saying why.
    ASSERT_FALSE(real_npm.empty()) << "npm is not installed (scripts/install-deps test installs it)";
    // The script looks at its first three arguments, answers `npm config get registry` itself and
    // turns into the real npm for the rest. "$@" keeps arguments with spaces whole, and exec makes
    // npm's exit status and output the script's own.
    tools.add("npm",
              "if [ \"$1 $2 $3\" = 'config get registry' ]; then echo https://registry.npm.example/; exit 0; fi\n"
              "exec '" + real_npm + "' \"$@\"");
    fs::create_directories(fake_npm.parent_path());
    // The link's file name matters: the scenario is read from npm.json and the calls are fetched
    // as those of npm.
    fs::create_symlink(testkit::programs::fake, fake_npm);
    // env() points TMPDIR here. The fixture puts nothing else in it, so a test can take an empty
    // folder after a run as proof that the private .npmrc was removed.
    fs::create_directories(t / "tmp");
    // The same address as the script echoes, so that code asking this process and code asking npm
    // get one answer. The override outlives the test object, so it has to be cleared in TearDown.
    pl::publish::hosts::set_npm_public_for_tests("https://registry.npm.example/");
  }
  // googletest calls this even when an ASSERT in SetUp failed, so the override does not reach the
  // next test.
  void TearDown() override { pl::publish::hosts::set_npm_public_for_tests(std::nullopt); }
  // Every call rewrites package.json, so the folder holds the name and version of the input built
  // last, even if an earlier PublishInput is still in use. A test that keeps one around has to
  // finish with it before building another with a different name or version.
  PublishInput input(std::string name, std::map<std::string, std::string> settings = {},
                     std::string version = "1.2.0") {
    // The doubled braces are fmt's way of writing literal ones. Name and version go in as they
    // are, so they must hold nothing that JSON would need escaped.
    testkit::write_file(product / "package.json",
                        fmt::format(R"({{"name":"{}","version":"{}","description":"a test package"}})", name, version));
    testkit::write_file(product / "index.js", "module.exports = 1;\n");
    PublishInput in;
    in.product.id = "tool";
    in.product.name = "Tool";
    in.product.root = product;
    in.product.added = "2024-01-01T00:00:00Z";
    in.config.kind = "npm";
    in.config.label = "npm";
    in.config.settings = std::move(settings);
    // The move has to come after package.json is written, since the text there is formatted from
    // version.
    in.version = std::move(version);
    return in;
  }
  testkit::Env env() const {
    auto e = tools.env();
    e["PORTLARK_HOME"] = (t / "store").string();
    e["TMPDIR"] = (t / "tmp").string();
    // npm reads npm_config_ variables as settings. Without retries an unreachable registry fails
    // at once, where npm would otherwise wait between attempts and slow the tests down.
    e["npm_config_fetch_retries"] = "0";
    e["npm_config_update_notifier"] = "false";
    return e;
  }
  testkit::RunResult planned(const PublishInput& in, const testkit::Env& more = {}) {
    auto e = env();
    // Assignment through operator[] lets an entry in more replace one of env() with the same name.
    for (const auto& [k, v] : more) e[k] = v;
    return kind_calls::plan(in, e);
  }
  // With a log pointer the caller also gets the run's log, which holds npm lines that the printed
  // output leaves out, such as the expected 404.
  testkit::RunResult execute(const PublishInput& in, const kind_calls::Given& given = {}, std::string* log = nullptr) {
    return kind_calls::execute(in, given, env(), {}, log);
  }
  // A successful run ends its output with one line of result JSON, after the info lines. With no
  // output this gives an empty string, so the comparison fails cleanly and back() is not called on
  // an empty vector.
  static std::string last_line(const std::string& out) {
    auto lines = testkit::lines(out);
    return lines.empty() ? "" : lines.back();
  }
  // Replaces the whole scenario file, so rules of an earlier case do not carry over into the next.
  void fake_scenario(std::string_view scenario) { testkit::write_file(tools.dir() / "npm.json", scenario); }
};

TEST_F(NpmPublish, PlanWithNpmsOwnPublicRegistry) {
  auto r = planned(input("tool"));
  ASSERT_EQ(r.status, 0) << r.err;
  auto plan = pl::json::parse_value(r.out).value();
  EXPECT_EQ(*plan.find("title")->as_string(), "Publish tool@1.2.0 to npm");
  // Index 1 is the publish command. The check for an existing version stands before it at 0, and
  // the dist-tag step after it at 2.
  const auto& publish = (*plan.find("steps")->as_array())[1];
  std::string args;
  for (const auto& a : *publish.find("command")->find("args")->as_array()) args += (args.empty() ? "" : " ") + *a.as_string();
  // The private file appears as a placeholder and not as a path. Since the placeholder has spaces
  // of its own, this string proves the words and their order, not where one argument ends and the
  // next begins.
  EXPECT_EQ(args, "publish --tag latest --userconfig (private temporary .npmrc) --registry https://registry.npm.example/");
  // planned() hands over no token, yet the variable is listed with a mask: the plan shows that npm
  // would be given one, not whether one is stored.
  EXPECT_EQ(*publish.find("command")->find("env")->find("NPM_TOKEN")->as_string(), "••••");
  // Comparing the compact JSON of the whole list pins the number and order of the notes as well as
  // their text.
  EXPECT_EQ(pl::json::to_compact(*plan.find("notes")),
            R"(["The npm token goes to registry.npm.example and nowhere else.","npm never lets the same version be )"
            R"(published twice; after 72 hours it cannot be unpublished. With no token in Accounts npm uses its own )"
            R"(login (npm login) and config."])");
}

TEST_F(NpmPublish, HomeAndEnvironmentRegistriesDisagree) {
  testkit::write_file(tools.home() / ".npmrc", "registry=https://npm.corp.example/\n");
  auto r = planned(input("tool"));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "npm: your ~/.npmrc says https://npm.corp.example/, but this destination has no registry set, which means "
            "https://registry.npm.example/. Nothing was published. Pick one: set \"registry\" on the destination to "
            "the project's address, or change your ~/.npmrc.\n");
  // With the home file gone, the next refusal can come from the environment variable alone.
  fs::remove(tools.home() / ".npmrc");
  r = planned(input("tool"), {{"npm_config_registry", "https://env.example/"}});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(r.err.starts_with("npm: npm_config_registry says https://env.example/, but")) << r.err;
  // With the destination's own registry neither is asked.
  r = planned(input("tool", {{"registry", "https://env.example"}}), {{"npm_config_registry", "https://other.example/"}});
  EXPECT_EQ(r.status, 0) << r.err;
}

TEST_F(NpmPublish, PublishesToALocalRegistryOnce) {
  // The registry is shared between tests, and a version stays there once published. That is why
  // the tests that publish use package names of their own: a reused name and version would take
  // the path for a version that is there already.
  auto& v = testkit::shared_verdaccio();
  ASSERT_TRUE(v.why_not().empty()) << v.why_not();
  const std::string name = "@acme/tool";
  auto in = input(name, {{"registry", v.url()}, {"account", "work"}});
  std::string log;
  // The part after # in the secret's name is the account, and it has to match account=work on the
  // destination. The end of this test shows what happens when the token is stored without it.
  auto first = execute(in, {{"npm:token#work", v.token()}}, &log);
  ASSERT_EQ(first.status, 0) << first.err << first.out;
  // The registry's 404 for the version not published yet is expected: in the log, not in what the person follows.
  EXPECT_EQ(first.out.find("404"), std::string::npos) << first.out;
  EXPECT_NE(first.out.find(fmt::format("info @acme/tool@1.2.0 is not on 127.0.0.1:{} yet.\n", v.port())),
            std::string::npos)
      << first.out;
  EXPECT_NE(log.find("err npm error 404"), std::string::npos) << log;
  EXPECT_NE(log.find("inf $ npm view @acme/tool@1.2.0 version"), std::string::npos) << log;
  EXPECT_NE(first.out.find("info $ npm publish"), std::string::npos) << first.out;
  // The slash of a scoped name is encoded so that the name stays one path segment: @acme/tool
  // becomes @acme%2ftool.
  EXPECT_EQ(last_line(first.out),
            fmt::format(R"({{"url":"http://127.0.0.1:{}/@acme%2ftool","remote_id":"@acme/tool@1.2.0",)", v.port()) +
                R"("manual_steps":[],"already_published":false,"by_hand":false,"processing":false,"tag":"latest"})");
  EXPECT_EQ((first.out + first.err).find(v.token()), std::string::npos) << "the token shows nowhere";
  // Shows that a private configuration was in use, so the empty folder checked next means that it
  // was deleted and not that it was never written.
  EXPECT_NE(first.out.find("--userconfig"), std::string::npos);
  EXPECT_TRUE(fs::is_empty(t / "tmp")) << "the private .npmrc is gone";

  // Asks the registry directly with the real npm, so the success does not rest on the run's own
  // report.
  auto seen = testkit::run_program(real_npm, {"view", "@acme/tool@1.2.0", "version", "--registry", v.url()}, env());
  EXPECT_EQ(seen.out, "1.2.0\n") << seen.err;

  // The same input once more: 1.2.0 is there now, which counts as success, with already_published
  // telling the two outcomes apart.
  auto second = execute(in, {{"npm:token#work", v.token()}});
  ASSERT_EQ(second.status, 0) << second.err;
  EXPECT_NE(second.out.find("@acme/tool@1.2.0 is already published."), std::string::npos) << second.out;
  EXPECT_NE(last_line(second.out).find(R"("already_published":true)"), std::string::npos);
  EXPECT_EQ((second.out + second.err).find(v.token()), std::string::npos);

  // The same destination without an account: npm's own sign-in, no private configuration.
  in.config.settings.erase("account");
  auto plan = planned(in);
  ASSERT_EQ(plan.status, 0) << plan.err;
  const std::string host = fmt::format("127.0.0.1:{}", v.port());
  // Starting the search at the opening of the list means these two must be the first notes, in
  // this order.
  EXPECT_NE(plan.out.find("\"notes\":[\"The package goes to " + host +
                          " with npm's own sign in: the stored npm token is not sent there. To use a stored one, name "
                          "an account on the destination.\",\"" +
                          host +
                          " is not the public npm registry (registry.npm.example). Publish there only if you run or "
                          "trust it.\""),
            std::string::npos)
      << plan.out;
  EXPECT_EQ(plan.out.find("--userconfig"), std::string::npos);
  // Unsigned, a new version is refused by the registry and the run says so.
  auto refused = execute(input(name, {{"registry", v.url()}}, "1.3.0"), {{"npm:token", v.token()}});
  // The token was stored under the plain npm:token, but its value is one this registry accepts.
  // Had it been sent, 1.3.0 would have been published, so the failure itself proves that it was
  // held back.
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.out.find("$ npm publish"), std::string::npos) << refused.out;
  EXPECT_EQ(refused.out.find("--userconfig"), std::string::npos);
  // The token saved for the public registry was not sent, and the failure says so: no expired key.
  EXPECT_EQ(refused.err, fmt::format("No npm token was sent to http://127.0.0.1:{}/: a token saved for the public "
                                     "registry goes only there. Save one for this registry with `portlark accounts "
                                     "set npm:token --account NAME`, then set account=NAME on the destination.\n",
                                     v.port()));
}

// Saving a token for an account whose destination publishes to the local
// registry checks it there, with the right token accepted by name, and asks
// no other host: npm's public registry here is a server that records what
// reaches it.
TEST_F(NpmPublish, ATokensCheckAsksItsDestinationsRegistryAlone) {
  auto& v = testkit::shared_verdaccio();
  ASSERT_TRUE(v.why_not().empty()) << v.why_not();
  testkit::HttpServer public_registry;
  // The check runs in this process on a store of its own, apart from the one env() names for the
  // runs.
  auto opened = pl::Context::open_for_tests(t / "check-store");
  ASSERT_TRUE(opened) << opened.error().display();
  pl::Context& ctx = *opened;
  pl::model::Product p;
  p.id = p.name = "tool";
  p.root = product;
  p.added = "2024-01-01T00:00:00Z";
  // The account ties the two together: npm:token#local belongs to the destination with
  // account=local, and that destination's registry is the host to ask.
  p.destinations.push_back({.kind = "npm", .label = "Local registry", .settings = {{"registry", v.url()}, {"account", "local"}}});
  // check_key_with() gets the context and the secret's name but no product, so the destination
  // must be in the store before the check.
  ASSERT_TRUE(ctx.store.save_product(p));
  ASSERT_TRUE(ctx.secrets.set("npm:token#local", v.token()));
  auto endpoints = pl::publish::keycheck::Endpoints::defaults();
  // Replaces the default public address, so that a check sent to the wrong host would show up in
  // requests() and would not leave the machine.
  endpoints.npm = public_registry.url("");
  const auto check = pl::publish::keycheck::check_key_with(ctx, endpoints, "npm:token#local");
  EXPECT_EQ(pl::publish::keycheck::to_json(check),
            fmt::format(R"({{"state":"ok","text":"Connected as alice on 127.0.0.1:{}"}})", v.port()));
  EXPECT_TRUE(public_registry.requests().empty());
  // A wrong token there is refused there, named by its host.
  ASSERT_TRUE(ctx.secrets.set("npm:token#local", "made-up-wrong-token"));
  // (verdaccio answers a token it does not know as for nobody: 200 and "{}").
  EXPECT_EQ(pl::publish::keycheck::to_json(pl::publish::keycheck::check_key_with(ctx, endpoints, "npm:token#local")),
            fmt::format(R"({{"state":"rejected","text":"Token not recognised by 127.0.0.1:{}: it named no user for it"}})",
                        v.port()));
  EXPECT_TRUE(public_registry.requests().empty());
}

TEST_F(NpmPublish, PrereleaseGoesOutUnderItsOwnTag) {
  auto& v = testkit::shared_verdaccio();
  ASSERT_TRUE(v.why_not().empty()) << v.why_not();
  auto in = input("pre-tool", {{"registry", v.url()}, {"account", "work"}}, "2.0.0-rc.1");
  auto r = execute(in, {{"npm:token#work", v.token()}});
  ASSERT_EQ(r.status, 0) << r.err;
  auto tags = testkit::run_program(real_npm, {"view", "pre-tool", "dist-tags", "--json", "--registry", v.url()}, env());
  // The tag is the word in the version's prerelease part: 2.0.0-rc.1 gives rc. latest is not
  // checked, because npm may point it at the first version of a new package whatever tag was asked
  // for.
  EXPECT_NE(tags.out.find(R"("rc": "2.0.0-rc.1")"), std::string::npos) << tags.out << tags.err;
}

// A version published again: nothing is sent, but its channel's tag goes
// back to it only with the person's word (the request's moves_back); without
// it the registry's tag above it stops the run before anything moves. Where
// the tag cannot move the run fails and says where it stays.
TEST_F(NpmPublish, AVersionThereAlreadyGetsItsTagBack) {
  auto& v = testkit::shared_verdaccio();
  ASSERT_TRUE(v.why_not().empty()) << v.why_not();
  const kind_calls::Given token = {{"npm:token#work", v.token()}};
  const std::map<std::string, std::string> signed_in = {{"registry", v.url()}, {"account", "work"}};
  // Reads the tag afresh from the registry at each call, so the expectations test what is stored
  // there and not what a run claims.
  const auto latest = [&] {
    auto r = testkit::run_program(real_npm, {"view", "back-tool", "dist-tags.latest", "--registry", v.url()}, env());
    return r.out;
  };
  // Oldest first, so that latest ends on 1.0.2 and asking for 1.0.1 afterwards means moving it
  // back.
  for (const char* version : {"1.0.1", "1.0.2"})
    ASSERT_EQ(execute(input("back-tool", signed_in, version), token).status, 0) << version;
  ASSERT_EQ(latest(), "1.0.2\n");
  // 1.0.1 again without the person's word: latest is above it, so nothing moves.
  auto kept = execute(input("back-tool", signed_in, "1.0.1"), token);
  EXPECT_EQ(kept.status, 1) << kept.out;
  // The tag offered instead is built from the major and minor numbers: 1.0.1 gives latest-1.0.
  EXPECT_EQ(kept.err, fmt::format("The dist-tag latest of back-tool on 127.0.0.1:{} points at 1.0.2, above 1.0.1, which "
                                  "Portlark's records did not know when this was asked for: nothing was published, and "
                                  "latest stays at 1.0.2. Ask for the publish again: 1.0.1 then goes out under its own "
                                  "tag latest-1.0, unless you choose to move latest back.\n",
                                  v.port()));
  EXPECT_EQ(latest(), "1.0.2\n");
  // With it, as a rollback or --move-latest asks.
  auto asked_back = input("back-tool", signed_in, "1.0.1");
  // Holds the version the tag is to leave, 1.0.2, while the input's version is the one it returns
  // to, 1.0.1.
  asked_back.moves_back = "1.0.2";
  auto back = execute(asked_back, token);
  ASSERT_EQ(back.status, 0) << back.err << back.out;
  EXPECT_EQ(latest(), "1.0.1\n");
  EXPECT_NE(back.out.find("info $ npm dist-tag add back-tool@1.0.1 latest --userconfig"), std::string::npos) << back.out;
  EXPECT_NE(back.out.find("info The dist-tag latest of back-tool now points at 1.0.1."), std::string::npos) << back.out;
  // moved_tag is present because a tag moved in this run; the result of a first publish, compared
  // in full further up, has no such field.
  EXPECT_NE(last_line(back.out).find(R"("already_published":true,"by_hand":false,"processing":false,)"
                                     R"("moved_tag":"latest","tag":"latest"})"),
            std::string::npos)
      << back.out;
  EXPECT_EQ(back.out.find("$ npm publish"), std::string::npos) << "nothing is sent again";
  EXPECT_EQ((back.out + back.err).find(v.token()), std::string::npos);

  // Unsigned, the registry refuses the tag: it stays, and the run fails saying where.
  auto unsigned_back = input("back-tool", {{"registry", v.url()}}, "1.0.2");
  // latest stands at 1.0.1 now, so going to 1.0.2 is a move forward and needs no moves_back. The
  // run therefore gets as far as the registry, and the refusal is the registry's.
  auto refused = execute(unsigned_back);
  EXPECT_EQ(refused.status, 1) << refused.out;
  // The reason inside the brackets is worded by npm and the registry, so the test checks the text
  // before and after it.
  EXPECT_TRUE(refused.err.starts_with(fmt::format("back-tool@1.0.2 is on 127.0.0.1:{} already, but its dist-tag latest "
                                                  "could not be moved to it (",
                                                  v.port())))
      << refused.err;
  EXPECT_TRUE(refused.err.ends_with("), so latest stays at 1.0.1 there and the release is not marked current. Publish "
                                    "it again to move the tag.\n"))
      << refused.err;
  EXPECT_EQ(latest(), "1.0.1\n");

  // The plan shows the tag step as the run runs it.
  auto plan = pl::json::parse_value(planned(input("back-tool", signed_in, "1.0.2")).out).value();
  const auto& steps = *plan.find("steps")->as_array();
  // An ASSERT, because steps[2] is read next and would be out of range in a shorter plan.
  ASSERT_EQ(steps.size(), 3u);
  EXPECT_EQ(*steps[2].find("description")->as_string(),
            fmt::format("Or, when back-tool@1.0.2 is on 127.0.0.1:{} already, point its dist-tag \"latest\" at it",
                        v.port()));
  std::string args;
  for (const auto& a : *steps[2].find("command")->find("args")->as_array())
    args += (args.empty() ? "" : " ") + *a.as_string();
  EXPECT_EQ(args, "dist-tag add back-tool@1.0.2 latest --userconfig (private temporary .npmrc) --registry " + v.url());
}

TEST_F(NpmPublish, AnswersOfARegistryThatFails) {
  struct Case {
    std::string scenario;
    std::string error;
    std::string last;  // the last npm command that ran
  };
  // Ends in an open bracket for npm's own reason. In the first case stderr has a code line, a
  // detail line and a pointer to a log file, and the detail line alone is kept.
  const std::string unreachable =
      "The npm registry could not be reached, so nothing was published. Check your connection and publish again (";
  // A rule applies when npm's arguments begin with its prefix. E404 from view means the version is
  // not there yet, so the run goes on to publish; the other view errors stop it at view. In the
  // final case the version question is answered with 1.2.0 and the question about the package with
  // 1.1.0. The last command is then a view again, because the run reads the tag after the refused
  // dist-tag to say where it stays.
  const std::vector<Case> cases = {
      {R"({"rules":[{"when":{"prefix":["view"]},"exit":1,"stderr":"npm error code ENOTFOUND\nnpm error getaddrinfo ENOTFOUND x\n\nnpm error A complete log of this run can be found in: /x\n"}]})",
       unreachable + "npm error getaddrinfo ENOTFOUND x).", "view"},
      {R"({"rules":[{"when":{"prefix":["view"]},"exit":1}]})", "could not ask the npm registry about tool: unknown error",
       "view"},
      {R"({"rules":[{"when":{"prefix":["view"]},"exit":1,"stderr":"npm error code E403\n"}]})",
       "could not ask the npm registry about tool: npm error code E403", "view"},
      {R"({"rules":[{"when":{"prefix":["view"]},"exit":1,"stderr":"npm error code E404\n"},)"
       R"({"when":{"prefix":["publish"]},"exit":1,"stderr":"npm error code EOTP\n"}]})",
       "npm wants a one-time password (EOTP), and Portlark cannot type one. Make a granular access token on "
       "npm.example (Access Tokens, Generate New Token, Granular) with write access to this package and Bypass "
       "two-factor authentication ticked, put it in Accounts under npm, then publish again.",
       "publish"},
      // There already: its tag is pointed at it, and nothing is published.
      {R"({"rules":[{"when":{"prefix":["view"]},"stdout":"1.2.0\n"}]})", "", "dist-tag"},
      {R"({"rules":[{"when":{"prefix":["view","tool@1.2.0"]},"stdout":"1.2.0\n"},)"
       R"({"when":{"prefix":["dist-tag"]},"exit":1,"stderr":"npm error code EOTP\n"}]})",
       "npm wants a one-time password (EOTP), and Portlark cannot type one. Make a granular access token on "
       "npm.example (Access Tokens, Generate New Token, Granular) with write access to this package and Bypass "
       "two-factor authentication ticked, put it in Accounts under npm, then publish again.",
       "dist-tag"},
      // A tag npm refuses to move: npm's reason, not its advice, and where the tag stays.
      {R"({"rules":[{"when":{"prefix":["view","tool@1.2.0"]},"stdout":"1.2.0\n"},)"
       R"({"when":{"prefix":["view","tool"]},"stdout":"1.1.0\n"},)"
       R"({"when":{"prefix":["dist-tag"]},"exit":1,"stderr":"npm error code E401\nnpm error Unable to authenticate, )"
       R"(your authentication token seems to be invalid.\nnpm error To correct this please try logging in again )"
       R"(with:\nnpm error   npm login\nnpm error A complete log of this run can be found in: /x\n"}]})",
       "tool@1.2.0 is on registry.npm.example already, but its dist-tag latest could not be moved to it (Unable to "
       "authenticate, your authentication token seems to be invalid), so latest stays at 1.1.0 there and the release "
       "is not marked current. Publish it again to move the tag.",
       "view"},
  };
  for (const auto& c : cases) {
    fake_scenario(c.scenario);
    // Clears the calls recorded for the previous case, so that calls.back() below belongs to this
    // one.
    fs::remove(tools.dir() / "calls.jsonl");
    auto r = execute(input("tool", {{"tool_path.npm", fake_npm.string()}}), {{"npm:token", std::string(kToken)}});
    if (c.error.empty()) {
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_NE(last_line(r.out).find(R"("already_published":true)"), std::string::npos) << r.out;
    } else {
      EXPECT_EQ(r.status, 1) << c.scenario;
      EXPECT_EQ(r.err, c.error + "\n");
    }
    auto calls = tools.calls("npm");
    ASSERT_FALSE(calls.empty());
    // argv holds the arguments without the program, so its first entry is npm's subcommand.
    EXPECT_EQ(calls.back().argv[0], c.last) << c.scenario;
    // The token reached npm only through its environment variable.
    for (const auto& call : calls)
      for (const auto& a : call.argv) EXPECT_EQ(a.find(kToken), std::string::npos);
  }
}

TEST_F(NpmPublish, ARefusedConnectionIsAnUnreachableRegistry) {
  // This run uses the real npm, so it is npm's own wording for a refused connection that must be
  // recognised as unreachable, not a line written for a scenario.
  const auto closed = testkit::refused_port();
  auto r = execute(input("tool", {{"registry", closed.url("/")}}));
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(r.err.starts_with("The npm registry could not be reached, so nothing was published. Check your "
                                "connection and publish again ("))
      << r.err;
}

}  // namespace
