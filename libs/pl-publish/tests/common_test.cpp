#include "pl/publish/common.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "pl/jobs/manager.hpp"
#include "pl/runner/run.hpp"
#include "testkit/testkit.hpp"

namespace common = pl::publish::common;
namespace jobs = pl::jobs;
using pl::model::DestinationConfig;

namespace {

DestinationConfig config(std::string kind, std::map<std::string, std::string> settings = {}) {
  DestinationConfig c;
  c.kind = std::move(kind);
  c.label = "My releases";
  c.settings = std::move(settings);
  return c;
}

TEST(Common, OptReqTool) {
  auto c = config("github-releases", {{"repo", "  o/r \n"}, {"blank", "   "}, {"tool_path.gh", "/opt/gh bin/gh"},
                                      {"tool_path.npm", " \t"}});
  EXPECT_EQ(common::opt(c, "repo"), "o/r");
  EXPECT_FALSE(common::opt(c, "blank"));
  EXPECT_FALSE(common::opt(c, "missing"));
  EXPECT_EQ(*common::req(c, "repo", "Release repository (owner/name)"), "o/r");
  auto e = common::req(c, "blank", "Release repository (owner/name)");
  ASSERT_FALSE(e);
  EXPECT_EQ(e.error().display(),
            "My releases: set \"Release repository (owner/name)\" (blank) in the destination settings");
  EXPECT_EQ(common::tool(c, "gh"), "/opt/gh bin/gh");
  EXPECT_EQ(common::tool(c, "npm"), "npm");
  EXPECT_EQ(common::tool(c, "wrangler"), "wrangler");
}

TEST(Common, TimeoutMinutes) {
  struct Case {
    std::string kind;
    std::optional<std::string> value;
    uint64_t want;
  };
  const Case cases[] = {
      {"docker", std::nullopt, 90},  {"this-mac", std::nullopt, 5},  {"github-releases", std::nullopt, 60},
      {"no-such-kind", std::nullopt, 60}, {"npm", std::nullopt, 20},  {"netlify", std::nullopt, 30},
      {"npm", "0", 20},              {"npm", "-5", 20},              {"npm", "+", 20},
      {"npm", "", 20},               {"npm", "abc", 20},             {"npm", " 7 ", 7},
      {"npm", "+45", 45},            {"npm", "18446744073709551616", 20},
      {"npm", "18446744073709551615", UINT64_MAX},
  };
  for (const auto& c : cases) {
    auto cfg = config(c.kind);
    if (c.value) cfg.settings["timeout_minutes"] = *c.value;
    EXPECT_EQ(common::timeout_minutes(cfg), c.want) << c.kind << " " << c.value.value_or("(none)");
  }
  // A huge setting saturates instead of wrapping into a short limit.
  auto huge = config("npm", {{"timeout_minutes", "18446744073709551615"}});
  EXPECT_EQ(common::command_limit(huge), std::chrono::milliseconds::max());
  EXPECT_EQ(common::command_limit(config("docker")), std::chrono::minutes(90));
}

TEST(Common, LimitWords) {
  using std::chrono::seconds;
  EXPECT_EQ(common::limit_words(seconds(1)), "1 second");
  EXPECT_EQ(common::limit_words(seconds(59)), "59 seconds");
  EXPECT_EQ(common::limit_words(seconds(90)), "1 minute");
  EXPECT_EQ(common::limit_words(seconds(3600)), "60 minutes");
  EXPECT_EQ(common::limit_words(std::chrono::milliseconds::max()), "153722867280912 minutes");
}

TEST(Common, FindUrl) {
  struct Case {
    std::string_view text, part;
    std::optional<std::string> want;
  };
  const Case cases[] = {
      {"Deployed to https://app.example.net.", "", "https://app.example.net"},
      {"Live (see https://app.example.net/x).", "", "https://app.example.net/x"},
      {"see https://a.example],", "a.example", "https://a.example"},
      {"http://plain.example https://b.example", "", "https://b.example"},
      {"http://plain.example only", "", std::nullopt},
      {"https://a.example https://b.example/path", "b.example", "https://b.example/path"},
      {"https://a.example", "c.example", std::nullopt},
      {"at\u00a0https://x.example\u3000next", "", "https://x.example"},
      {"at https://x.example/a.", "x.example", "https://x.example/a"},
      {"at http://x.example/a", "", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(common::find_url(c.text, c.part), c.want) << c.text;
}

common::Output output(std::string out, std::string err, std::optional<int32_t> code,
                      std::vector<std::string> masks = {}) {
  return common::Output{std::move(out), std::move(err), pl::runner::Redactor(std::move(masks)), code};
}

TEST(Common, ExecFail) {
  auto c = common::cmd("gh", {"release", "create", "tok-123456"}, "");
  EXPECT_FALSE(common::exec_fail(c, output("x\n", "y\n", 0)));

  std::string many;
  for (int i = 1; i <= 20; ++i) many += "line " + std::to_string(i) + "\r\n";
  auto e = common::exec_fail(c, output(many, " \n", 1));
  ASSERT_TRUE(e);
  auto* f = e->get_if<pl::error::CommandFailed>();
  ASSERT_TRUE(f);
  EXPECT_EQ(f->code, 1);
  EXPECT_TRUE(f->tail.starts_with("line 6\nline 7\n")) << f->tail;
  EXPECT_TRUE(f->tail.ends_with("line 20")) << f->tail;

  e = common::exec_fail(c, output(many, "only this\n", 2, {"tok-123456"}));
  EXPECT_EQ(e->display(), "`gh release create ••••` failed (exit 2): only this");

  e = common::exec_fail(c, output("", "HTTP 401: Bad credentials tok-123456\n", std::nullopt, {"tok-123456"}));
  EXPECT_EQ(e->display(),
            "`gh release create ••••` failed (no exit status (it was stopped)): This key has expired: "
            "make a new one here "
            "https://github.com/settings/personal-access-tokens/new?name=Portlark&contents=write&expires_in=90 and "
            "save it in Accounts.\n\nHTTP 401: Bad credentials ••••");

  // A refused token with an exit code, and a killed program that said nothing.
  e = common::exec_fail(common::cmd("gh", {"release", "create", "v1"}, ""),
                        output("", "HTTP 401: Bad credentials\n", 1));
  EXPECT_EQ(e->display(),
            "`gh release create v1` failed (exit 1): This key has expired: "
            "make a new one here "
            "https://github.com/settings/personal-access-tokens/new?name=Portlark&contents=write&expires_in=90 and "
            "save it in Accounts.\n\nHTTP 401: Bad credentials");
  // The caller's own sentence, when it knows the cause better, comes first the same way.
  e = common::exec_fail(common::cmd("twine", {"upload"}, ""), output("", "ERROR NonInteractive\n", 1),
                        std::string("No token went there."));
  EXPECT_EQ(e->display(), "`twine upload` failed (exit 1): No token went there.\n\nERROR NonInteractive");
  e = common::exec_fail(common::cmd("npm", {"die"}, ""), output("", "", std::nullopt));
  EXPECT_EQ(e->display(), "`npm die` failed (no exit status (it was stopped))");
}

// Runs one exec as the work of a job and keeps its result and log.
struct ExecJob {
  testkit::TempDir t;
  std::shared_ptr<jobs::JobManager> m = *jobs::JobManager::open(t / "jobs");
  std::optional<pl::Result<common::Output>> result;
  std::string id;

  void start(pl::model::CommandSpec spec, common::Env env = {}, std::vector<std::string> secrets = {},
             bool ok = false, std::optional<std::chrono::milliseconds> limit = std::nullopt) {
    auto rec = m->spawn(std::nullopt, jobs::JobKind::other, "exec", false,
                        [=, this](jobs::JobCtx ctx) -> pl::Result<jobs::JobOutput> {
                          common::CommandTimeout scope(limit);
                          result = ok ? common::exec_ok(ctx, spec, t.path(), env, secrets)
                                      : common::exec(ctx, spec, t.path(), env, secrets);
                          return jobs::JobOutput{};
                        });
    ASSERT_TRUE(rec) << rec.error().display();
    id = rec->id;
  }
  void finish() { ASSERT_TRUE(m->wait(id)); }
  std::string log() {
    std::string s;
    for (const auto& l : m->log(id, jobs::kNoLimit))
      s += std::string(pl::runner::stream_name(l.stream)) + " " + l.text + "\n";
    return s;
  }
};

TEST(CommonExec, CollectsStreamsMasksAndLogs) {
  ExecJob r;
  const std::string token = "abcdefghijklmnopqrstuvwxyz0123";
  r.start(common::cmd("sh", {"-c", "echo \"x${TOKEN}y abc\"; echo \"err $1\" >&2; exit 3", "sh", "tok-99999"}, ""),
          {{"TOKEN", token}}, {"tok-99999", "abc"});
  r.finish();
  ASSERT_TRUE(*r.result) << r.result->error().display();
  const auto& out = **r.result;
  EXPECT_EQ(out.out, "x••••y abc\n");
  EXPECT_EQ(out.err, "err ••••\n");
  EXPECT_EQ(out.code, 3);
  EXPECT_EQ(out.redactor.values(), (std::vector<std::string>{token, "tok-99999"}));
  auto log = r.log();
  EXPECT_NE(log.find("stdout x••••y abc\n"), std::string::npos) << log;
  EXPECT_NE(log.find("stderr err ••••\n"), std::string::npos) << log;
  EXPECT_TRUE(log.starts_with("info $ ")) << log;
  EXPECT_NE(log.find("' sh ••••\n"), std::string::npos) << "the argument masked in the command line: " << log;
  EXPECT_EQ(log.find(token), std::string::npos);
  EXPECT_EQ(log.find("tok-99999"), std::string::npos);
}

TEST(CommonExec, RunnerErrorsPassThrough) {
  ExecJob missing;
  missing.start(common::cmd("pl-no-such-program-here", {}, ""));
  missing.finish();
  ASSERT_FALSE(*missing.result);
  EXPECT_TRUE(missing.result->error().is<pl::error::NotInstalled>()) << missing.result->error().display();

  ExecJob folder;
  folder.start(common::cmd("true", {}, "nowhere"));
  folder.finish();
  ASSERT_FALSE(*folder.result);
  EXPECT_EQ(folder.result->error().display(), "folder not found: " + (folder.t / "nowhere").string());
}

TEST(CommonExec, SignalHasNoCode) {
  ExecJob r;
  r.start(common::cmd("sh", {"-c", "kill -9 $$"}, ""));
  r.finish();
  ASSERT_TRUE(*r.result);
  EXPECT_FALSE((*r.result)->code);
  auto e = common::exec_fail(common::cmd("sh", {}, ""), **r.result);
  ASSERT_TRUE(e);
  EXPECT_NE(e->display().find("(killed by signal 9)"), std::string::npos);

  ExecJob ok;
  ok.start(common::cmd("sh", {"-c", "echo fine; kill -9 $$"}, ""), {}, {}, true);
  ok.finish();
  ASSERT_FALSE(*ok.result);
  EXPECT_EQ(ok.result->error().display(), "`sh -c 'echo fine; kill -9 $$'` failed (killed by signal 9): fine");
}

TEST(CommonExec, StoppingTheJobStopsTheProgram) {
  ExecJob r;
  auto marker = r.t / "started";
  r.start(common::cmd("sh", {"-c", "touch started; sleep 30; touch finished"}, ""));
  ASSERT_TRUE(testkit::wait_until([&] { return std::filesystem::exists(marker); }));
  EXPECT_TRUE(r.m->cancel(r.id));
  r.finish();
  ASSERT_FALSE(*r.result);
  EXPECT_EQ(r.result->error().display(), "stopped");
  EXPECT_FALSE(std::filesystem::exists(r.t / "finished"));
}

TEST(CommonExec, TotalLimitStopsTheProgram) {
  ExecJob r;
  r.start(common::cmd("sh", {"-c", "sleep 30"}, ""), {}, {}, true, std::chrono::milliseconds(1000));
  r.finish();
  ASSERT_FALSE(*r.result);
  EXPECT_EQ(r.result->error().display(),
            "sh took longer than 1 second and was stopped. It may have finished on the destination, so check there "
            "before publishing again. For a slow upload raise timeout_minutes in the destination settings.");
}

TEST(CommonExec, LimitOnlyInsideTheScope) {
  EXPECT_FALSE(common::CommandTimeout::current());
  {
    common::CommandTimeout outer(std::chrono::seconds(5));
    {
      common::CommandTimeout inner(std::nullopt);
      EXPECT_FALSE(common::CommandTimeout::current());
    }
    EXPECT_EQ(common::CommandTimeout::current(), std::chrono::seconds(5));
    std::optional<std::chrono::milliseconds> seen_elsewhere = std::chrono::seconds(1);
    std::thread([&] { seen_elsewhere = common::CommandTimeout::current(); }).join();
    EXPECT_FALSE(seen_elsewhere);
  }
  EXPECT_FALSE(common::CommandTimeout::current());
}

}  // namespace
