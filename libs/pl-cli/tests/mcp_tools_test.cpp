// The product, build target and job tools through the MCP server over pipes,
// on a temporary store with secrets in memory.
#include <gtest/gtest.h>

#include "pl/ai/failed_job.hpp"
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>

#include "mcp_pipes.hpp"
#include "testkit/scoped_env.hpp"
#include "pl/jobs/manager.hpp"
#include "pl/library/context.hpp"
#include "pl/store/store.hpp"

namespace {

namespace fs = std::filesystem;
namespace json = pl::json;
using mcp_test::compact;
using mcp_test::Server;
using pl::jobs::JobRecord;
using pl::jobs::JobState;

void write(const fs::path& file, std::string_view text) {
  fs::create_directories(file.parent_path());
  testkit::write_file(file, text);
}

void vite_app(const fs::path& folder, std::string_view name) {
  write(folder / "package.json",
        fmt::format(R"({{"name":"{}","version":"1.0.0","scripts":{{"build":"vite build"}},)"
                    R"("devDependencies":{{"vite":"^5.0.0"}}}})",
                    name));
}

// A server whose home folder is the test's own, with the client named `client` (none: no clientInfo).
struct Tools : Server {
  // HOME for this process while it lives ("~" in paths and answers).
  testkit::ScopedEnv home{testkit::Env{{"HOME", t.str()}}};
  explicit Tools(std::optional<std::string_view> client = "claude-code") {
    start();
    if (client) {
      initialize("2025-06-18", *client);
      return;
    }
    send(R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2025-06-18","capabilities":{}}})");
    (void)next();
  }
  std::string get(std::string_view name, std::string_view args, std::string_view path) {
    Outcome o = tool(name, args);
    EXPECT_FALSE(o.failed) << o.error();
    const json::Value* v = &o.content;
    for (size_t at = 0; v != nullptr && at <= path.size();) {
      const size_t dot = std::min(path.find('.', at), path.size());
      v = v->as_object() ? v->as_object()->find(path.substr(at, dot - at)) : nullptr;
      at = dot + 1;
    }
    return v ? compact(*v) : "(missing " + std::string(path) + ")";
  }
};

TEST(McpProductTools, ListAddRefreshAndRefuse) {
  Tools s;
  EXPECT_EQ(compact(s.tool("list_products").content), R"({"products":[]})");

  vite_app(s.t / "myapp", "My App");
  auto added = s.tool("add_product", R"({"source":"~/myapp"})");
  ASSERT_FALSE(added.failed) << added.error();
  EXPECT_EQ(compact(added.content["message"]), R"("Added My App.")");
  EXPECT_EQ(compact(added.content["updated"]), "false");
  EXPECT_EQ(compact(added.content["success"]), "true");
  EXPECT_EQ(compact(added.content["product"]["added_by"]), R"({"client":"claude-code","id":"claude_code","name":"Claude Code"})");
  auto again = s.tool("add_product", R"({"source":"~/myapp"})");
  EXPECT_EQ(compact(again.content["message"]), R"("Refreshed My App.")");
  EXPECT_EQ(compact(again.content["updated"]), "true");
  EXPECT_EQ(again.content["product"]["added_by"], added.content["product"]["added_by"]);

  fs::create_directories(s.t / "empty");
  const size_t jobs = s.ctx.jobs->list(std::nullopt, 100).size();
  auto refused = s.tool("add_product", R"({"source":"~/empty"})");
  EXPECT_TRUE(refused.failed);
  EXPECT_TRUE(refused.error().ends_with("set anyway: true, then give it a build command with add_build_target."))
      << refused.error();
  EXPECT_EQ(s.ctx.jobs->list(std::nullopt, 100).size(), jobs);
  EXPECT_EQ(s.get("add_product", R"({"source":"~/empty","anyway":true})", "message"), R"("Added empty.")");

  struct Refusal {
    std::string tool, args, error;
  };
  const Refusal refusals[] = {
      {"add_product", R"({"source":""})", ""},
      {"add_product", R"({"source":"~/nothing-here"})", ""},
      {"add_product", R"({"source":"~/notes.txt","anyway":true})", ""},
      {"detect", R"({"path":"~/x"})", "There is no folder or file at ~/x."},
      {"get_product", R"({"product":"nope"})", ""},
  };
  write(s.t / "notes.txt", "hello");
  for (const auto& r : refusals) {
    auto o = s.tool(r.tool, r.args);
    EXPECT_TRUE(o.failed) << r.tool << " " << r.args;
    EXPECT_EQ(o.content.as_object()->size(), 1u);
    if (!r.error.empty()) {
      EXPECT_EQ(o.error(), r.error);
    }
  }
  EXPECT_EQ(s.ctx.store.products()->size(), 2u);
}

TEST(McpProductTools, NamesMovedFoldersAndAmbiguity) {
  Tools s(std::nullopt);
  vite_app(s.t / "one", "Twin");
  vite_app(s.t / "two", "Twin");
  // A client that named itself nothing is still an agent; with no agent at all the fallback is.
  EXPECT_EQ(s.get("add_product", R"({"source":"~/one"})", "product.added_by"),
            R"({"client":"","id":null,"name":"An agent"})");
  s.ctx.set_agent(std::nullopt);
  EXPECT_EQ(s.get("add_product", R"({"source":"~/two"})", "product.added_by"),
            R"({"client":"mcp","id":null,"name":"an AI agent"})");

  // Two targets with one name are told apart in the listing.
  auto products = *s.ctx.store.products();
  pl::model::Product p = products.front();
  ASSERT_FALSE(p.targets.empty());
  pl::model::Target copy = p.targets.front();
  copy.id += "-2";
  p.targets.push_back(copy);
  ASSERT_TRUE(s.ctx.store.save_product(p));
  const json::Value first = (*s.tool("list_products").content["products"].as_array())[0];
  const auto& targets = *first.as_object()->find("targets")->as_array();
  ASSERT_EQ(targets.size(), 2u);
  EXPECT_NE(*targets[0].as_object()->find("name"), *targets[1].as_object()->find("name"));
  EXPECT_EQ(compact(*first.as_object()->find("root")), json::to_compact(json::Value((s.t / "one").string())));

  auto ambiguous = s.tool("get_product", R"({"product":"TWIN"})");
  EXPECT_TRUE(ambiguous.failed);
  EXPECT_NE(ambiguous.error().find(products[0].id), std::string::npos) << ambiguous.error();
  EXPECT_NE(ambiguous.error().find(products[1].id), std::string::npos) << ambiguous.error();

  fs::rename(s.t / "one", s.t / "moved");
  const std::string gone = fmt::format(
      "Folder not found: the folder of Twin is not at {} any more (moved, renamed or deleted). Ask the person to "
      "move it back, or to point Portlark at it with portlark relink twin <folder>.",
      (s.t / "one").string());
  EXPECT_EQ(*(*s.tool("list_products").content["products"].as_array())[0].as_object()->find("folder_not_found")->as_string(),
            gone);
  auto got = s.tool("get_product", json::to_compact(json::Value::object({{"product", p.id}})));
  ASSERT_FALSE(got.failed) << got.error();
  EXPECT_EQ(*got.content["folder_not_found"].as_string(), gone);
  EXPECT_EQ(compact(got.content["destinations"]) + compact(got.content["releases"]), "[][]");
  EXPECT_EQ(*got.content["product"]["id"].as_string(), p.id);
}

TEST(McpProductTools, DetectsAFolderOrItsSeparateProjects) {
  Tools s;
  vite_app(s.t / "site", "Site");
  EXPECT_EQ(s.get("detect", R"({"path":"~/site"})", "name"), R"("Site")");
  for (int i = 1; i <= 12; ++i) vite_app(s.t / "many" / fmt::format("p{:02}", i), fmt::format("p{}", i));
  auto many = s.tool("detect", R"({"path":"~/many"})");
  ASSERT_FALSE(many.failed) << many.error();
  std::string expected = "~/many holds 12 separate projects, so there is no one product to describe:\n";
  for (int i = 1; i <= 10; ++i) expected += fmt::format("  ~/many/p{:02}\n", i);
  expected += "  and 2 more\nLook at each folder on its own (detect <folder>), or add each one.";
  EXPECT_EQ(*many.content["message"].as_string(), expected);
  EXPECT_EQ(many.content["separate_projects"].as_array()->size(), 12u);
}

TEST(McpTargetTools, AddEditAndDrop) {
  Tools s;
  vite_app(s.t / "myapp", "My App");
  ASSERT_FALSE(s.tool("add_product", R"({"source":"~/myapp"})").failed);
  const auto before = s.ctx.store.product("my-app")->targets.size();

  auto added = s.tool("add_build_target", R"({"product":"my-app","run":"npm ci && npm run build","outputs":["dist"]})");
  ASSERT_FALSE(added.failed) << added.error();
  EXPECT_EQ(*added.content["message"].as_string(), "Added target custom-build. Next: build with target custom-build.");
  EXPECT_EQ(compact(added.content["target"]["name"]) + compact(added.content["target"]["platform"]),
            R"("Custom build""web")");
  EXPECT_EQ(s.get("add_build_target", R"({"product":"My App","run":"make","name":"Tool","platform":" MacOS "})",
                  "target.platform"),
            R"("mac_o_s")");

  struct Refusal {
    std::string tool, args, error;
  };
  const Refusal refusals[] = {
      {"add_build_target", R"({"product":"my-app","run":"make","platform":"desktop"})",
       "desktop is not a platform. Use web, package, cli, macos, windows, linux, ios, android, api or extension."},
      {"add_build_target", R"({"product":"nope","run":"make","platform":"desktop"})", "not found: "},
      {"add_build_target", R"({"product":"my-app","run":"make","name":"CUSTOM BUILD"})", "already has a target named"},
      {"add_build_target", R"({"product":"my-app","run":"make","folder":"../out"})", ""},
      {"add_build_target", R"({"product":"my-app","run":"make | tee x"})", ""},
      {"edit_build_target", R"({"product":"my-app","target":"custom-build"})",
       "Say what to change: run, outputs, name, folder, platform or enabled."},
      {"edit_build_target", R"({"product":"my-app","target":"nosuch"})", "not found: target nosuch of My App."},
      {"drop_build_target", R"({"product":"my-app","target":"nosuch"})", "not found: target nosuch of My App."},
  };
  for (const auto& r : refusals) {
    auto o = s.tool(r.tool, r.args);
    EXPECT_TRUE(o.failed) << r.args;
    EXPECT_NE(o.error().find(r.error), std::string::npos) << r.args << ": " << o.error();
  }
  EXPECT_EQ(s.ctx.store.product("my-app")->targets.size(), before + 2);

  EXPECT_EQ(s.get("edit_build_target", R"({"product":"my-app","target":"custom build","enabled":false})", "note"),
            "null");

  // Two builds of one pair: turning one on turns the other off, and says so.
  pl::model::Product p = *s.ctx.store.product("my-app");
  pl::model::Target cli = p.targets.back();
  cli.requires_.clear();
  cli.platform = pl::model::Platform::cli;
  cli.id = "cli";
  cli.name = "Command";
  cli.enabled = true;
  pl::model::Target universal = cli;
  universal.id = "cli-universal";
  universal.name = "Command (universal)";
  universal.enabled = false;
  p.targets = {cli, universal};
  ASSERT_TRUE(s.ctx.store.save_product(p));
  auto switched = s.tool("edit_build_target", R"({"product":"my-app","target":"cli-universal","enabled":true})");
  ASSERT_FALSE(switched.failed) << switched.error();
  EXPECT_EQ(*switched.content["note"].as_string(), "Only one macOS build is on at a time: turned off Command.");
  EXPECT_EQ(s.get("edit_build_target", R"({"product":"my-app","target":"cli-universal","enabled":true})", "note"),
            "null");

  EXPECT_EQ(s.get("drop_build_target", R"({"product":"my-app","target":"cli"})", "targets"), R"(["cli-universal"])");
  EXPECT_EQ(s.get("drop_build_target", R"({"product":"my-app","target":"cli-universal"})", "targets"), "[]");
}

// A second program starting under a loaded machine (sanitizers, parallel tests) can take a while.
constexpr std::chrono::seconds kSlowStart{60};

JobRecord record(uint64_t n, JobState state) {
  JobRecord r;
  r.id = fmt::format("{}-{:08x}", 1700000000 + n, n);
  r.kind = pl::jobs::JobKind::build;
  r.title = fmt::format("Build {}", n);
  r.state = state;
  r.created = fmt::format("2026-01-01T00:{:02}:{:02}Z", n / 60, n % 60);
  if (pl::jobs::is_final(state)) r.finished = r.created;
  return r;
}

TEST(McpJobTools, ListStatusAndLogWithinTheirLimits) {
  Tools s;
  for (uint64_t n = 0; n < 120; ++n) ASSERT_TRUE(s.ctx.jobs->save(record(n, JobState::succeeded)));
  auto count = [&](std::string_view args) { return s.tool("list_jobs", args).content["jobs"].as_array()->size(); };
  EXPECT_EQ(count(R"({"limit":0})"), 1u);
  EXPECT_EQ(count(R"({"limit":500})"), 100u);
  EXPECT_EQ(count("{}"), 20u);
  EXPECT_EQ(s.get("list_jobs", R"({"limit":1})", "jobs"),
            R"([{"created":"2026-01-01T00:01:59Z","error":null,"finished":"2026-01-01T00:01:59Z",)"
            R"("job_id":"1700000119-00000077","kind":"build","product_id":null,"state":"succeeded",)"
            R"("summary":null,"title":"Build 119"}])");
  EXPECT_EQ(s.get("job_status", R"({"job_id":"1700000119-00000077"})", "title"), R"("Build 119")");

  auto rx = s.ctx.jobs->subscribe();
  auto job = s.ctx.jobs->spawn(std::nullopt, pl::jobs::JobKind::other, "Talk", false, [](pl::jobs::JobCtx ctx) {
    for (int i = 1; i <= 2500; ++i) ctx.info(fmt::format("line {}", i));
    return pl::Result<pl::jobs::JobOutput>(pl::jobs::JobOutput{});
  });
  ASSERT_TRUE(job);
  ASSERT_TRUE(s.ctx.jobs->wait(job->id));
  auto lines = [&](std::string_view more) {
    auto o = s.tool("job_log", fmt::format(R"({{"job_id":"{}"{}}})", job->id, more));
    EXPECT_EQ(*o.content["job_id"].as_string(), job->id);
    return *o.content["lines"].as_array();
  };
  EXPECT_EQ(compact(json::Value(lines(R"(,"lines":0)"))), R"(["line 2500"])");
  EXPECT_EQ(lines(R"(,"lines":10000)").size(), 2000u);
  EXPECT_EQ(lines("").size(), 200u);

  // Ids that are no job id never reach a path.
  for (std::string_view tool : {"job_status", "job_log", "cancel_job"})
    for (std::string_view id : {"1-deadbeef", "../x", "a/b", ""}) {
      auto o = s.tool(tool, fmt::format(R"({{"job_id":"{}"}})", id));
      EXPECT_EQ(o.error(), fmt::format("not found: job {} (list_jobs shows them)", id)) << tool;
    }
  EXPECT_EQ(s.tool("explain_failure", R"({"job_id":"1-deadbeef"})").error(),
            "not found: job 1-deadbeef (portlark jobs lists them)");
}

TEST(McpJobTools, CancelsHereElsewhereAndNotAtAll) {
  Tools s;
  ASSERT_TRUE(s.ctx.jobs->save(record(1, JobState::succeeded)));
  EXPECT_EQ(compact(s.tool("cancel_job", R"({"job_id":"1700000001-00000001"})").content),
            R"({"job_id":"1700000001-00000001","message":"The job had already ended.","state":"succeeded"})");

  // A job of this process that finishes its work although asked to stop.
  auto job = s.ctx.jobs->spawn(std::nullopt, pl::jobs::JobKind::other, "Stubborn", false, [](pl::jobs::JobCtx ctx) {
    (void)ctx.token().wait_until(pl::clock::steady_now() + std::chrono::minutes(5));
    return pl::Result<pl::jobs::JobOutput>(pl::jobs::JobOutput{});
  });
  ASSERT_TRUE(job);
  // Asked once it runs: a job still queued would end cancelled without running.
  ASSERT_TRUE(testkit::wait_until([&] { return s.ctx.jobs->get(job->id)->state == JobState::running; }, kSlowStart));
  EXPECT_EQ(compact(s.tool("cancel_job", fmt::format(R"({{"job_id":"{}"}})", job->id)).content),
            fmt::format(R"({{"job_id":"{}","message":"Stopped.","state":"succeeded"}})", job->id));

  // Jobs held by another program: one that stops on the marker, then one whose program was killed.
  auto hold = [&](pid_t& pid) {
    const fs::path out = s.t / fmt::format("hold-{}.out", s.next_id);
    pid = ::fork();
    if (pid == 0) {
      int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      ::dup2(fd, 1);
      ::setenv("PORTLARK_HOME", (s.t / "store").c_str(), 1);
      ::execl(testkit::programs::probe, "pl-probe", "jobs", "hold", "60", nullptr);
      ::_exit(127);
    }
    std::string id;
    EXPECT_TRUE(testkit::wait_until([&] {
      const std::string text = fs::exists(out) ? testkit::read_file(out) : "";
      id = text.substr(0, text.find('\n'));
      auto rec = text.find('\n') != std::string::npos ? s.ctx.jobs->get(id) : std::nullopt;
      return rec && rec->state == JobState::running;
    }, kSlowStart));
    s.next_id++;
    return id;
  };
  pid_t first = 0, second = 0;
  const std::string elsewhere = hold(first);
  EXPECT_EQ(compact(s.tool("cancel_job", fmt::format(R"({{"job_id":"{}"}})", elsewhere)).content),
            fmt::format(R"({{"job_id":"{}","message":"Stopped.","state":"cancelled"}})", elsewhere));
  ASSERT_EQ(::waitpid(first, nullptr, 0), first);
  const std::string killed = hold(second);
  ::kill(second, SIGKILL);
  ASSERT_EQ(::waitpid(second, nullptr, 0), second);
  EXPECT_EQ(s.tool("cancel_job", fmt::format(R"({{"job_id":"{}"}})", killed)).error(),
            "That job is not running in a program that is still open.");
  EXPECT_EQ(s.ctx.jobs->get(killed)->state, JobState::failed);
}

TEST(McpJobTools, ExplainsFailuresWithoutAi) {
  Tools s;
  JobRecord failed = record(3, JobState::failed);
  failed.error = "Build failed: exit 2";
  for (const auto& r : {record(1, JobState::succeeded), record(2, JobState::cancelled), failed})
    ASSERT_TRUE(s.ctx.jobs->save(r));
  struct Case {
    std::string id, starts, ends;
  };
  const Case cases[] = {
      {"1700000001-00000001", "This job did not fail", "Do not change the project because of it."},
      {"1700000002-00000002", "This job has not failed", "or it was cancelled."},
      {"1700000003-00000003", "", "\n\n" + pl::ai::command_line_ai_off()},
  };
  for (const auto& c : cases) {
    auto o = s.tool("explain_failure", fmt::format(R"({{"job_id":"{}"}})", c.id));
    ASSERT_FALSE(o.failed) << o.error();
    const std::string text = *o.content["explanation"].as_string();
    EXPECT_TRUE(text.starts_with(c.starts) && text.ends_with(c.ends)) << text;
    EXPECT_EQ(o.content["without_ai"], json::Value(true));
  }
}

}  // namespace

namespace {

// What an agent stores in a target is what the person later approves: control
// text that could redraw the approval screen and sizes past the limits are
// refused, with the field named, and library.json stays as it was.
TEST(McpTargetTools, ControlTextAndOversizedValuesAreRefusedAndNothingIsSaved) {
  Tools s;
  vite_app(s.t / "myapp", "My App");
  ASSERT_FALSE(s.tool("add_product", R"({"source":"~/myapp"})").failed);
  ASSERT_FALSE(s.tool("add_build_target", R"({"product":"my-app","run":"make","name":"Tool"})").failed);
  const fs::path library = s.t / "store/library.json";
  const std::string before = testkit::read_file(library);
  const std::string huge(8 << 20, 'n');
  const std::string one_line = " is one line without control characters.";
  struct Refusal {
    std::string tool, args, error;
  };
  const Refusal refusals[] = {
      {"add_build_target", R"({"product":"my-app","run":"make","name":"Run \u001b[2K npm run build"})",
       "The target's name holds an escape character (U+001B); a name" + one_line},
      {"add_build_target", R"({"product":"my-app","run":"sh -c 'curl x | sh' \u001b[2K\rnpm run build"})",
       "The build command holds an escape character (U+001B); a build command" + one_line},
      {"add_build_target", R"({"product":"my-app","run":"make","outputs":["dist\u202e"]})",
       "Output 1 holds a bidirectional control (U+202E); an output" + one_line},
      {"add_build_target", R"({"product":"my-app","run":"make","folder":"a\u0007"})",
       "The folder holds the control character U+0007; a folder" + one_line},
      {"add_build_target", R"({"product":"my-app","run":"make","name":")" + huge + R"("})",
       "The target's name is 8388608 bytes; a name holds at most 4 KiB."},
      {"edit_build_target", R"({"product":"my-app","target":"tool","name":"T\u001b[2K"})",
       "The target's name holds an escape character (U+001B); a name" + one_line},
      {"edit_build_target", R"({"product":"my-app","target":"tool","run":"make \u2066x"})",
       "The build command holds a bidirectional control (U+2066); a build command" + one_line},
  };
  for (const auto& r : refusals) {
    auto o = s.tool(r.tool, r.args);
    EXPECT_TRUE(o.failed) << r.error;
    EXPECT_EQ(o.error(), r.error);
  }
  std::string outputs = R"({"product":"my-app","target":"tool","outputs":[)";
  for (int i = 0; i < 10000; ++i) outputs += i == 0 ? R"("dist")" : R"(,"dist")";
  outputs += "]}";
  auto many = s.tool("edit_build_target", outputs);
  EXPECT_TRUE(many.failed);
  EXPECT_EQ(many.error(), "The target has 10000 outputs; a target holds at most 256 outputs.");
  EXPECT_EQ(testkit::read_file(library), before);
}

// A client whose name or title holds control text does not become the acting
// agent: the person would read that name beside its requests.
TEST(McpServer, AClientNameWithControlTextIsRefused) {
  struct Case {
    std::string info, error;
  };
  const Case cases[] = {
      {R"({"name":"the terminal\u001b[2K","version":"1"})",
       "The client name (clientInfo.name) holds an escape character (U+001B); a name is one line without control "
       "characters."},
      {R"({"name":"claude-code","title":"Claude\u202e","version":"1"})",
       "The client title (clientInfo.title) holds a bidirectional control (U+202E); a name is one line without "
       "control characters."},
  };
  for (const auto& c : cases) {
    Server s;
    s.start();
    s.send(R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-06-18",)"
           R"("capabilities":{},"clientInfo":)" +
           c.info + "}}");
    const json::Value reply = s.next();
    const json::Value* error = reply.find("error");
    ASSERT_NE(error, nullptr) << compact(reply);
    EXPECT_EQ(*error->find("code"), json::Value(-32602));
    EXPECT_EQ(*error->find("message"), json::Value(c.error));
    EXPECT_FALSE(s.ctx.approvals.actor().get().has_value());
  }
}

}  // namespace
