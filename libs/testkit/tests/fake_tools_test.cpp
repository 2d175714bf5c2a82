// pl-fake and FakeTools: what a fake tool records and how its rules act.
#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <thread>

#include "testkit/testkit.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using testkit::FakeTools;
using testkit::run_program;

struct Fakes {
  testkit::TempDir home;
  FakeTools tools{home.path()};
  testkit::RunResult run(const std::string& tool, const std::vector<std::string>& args,
                         const std::optional<std::string>& input = std::nullopt,
                         const std::optional<fs::path>& cwd = std::nullopt) {
    return run_program((tools.bin_dir() / tool).string(), args, tools.env(), input, cwd);
  }
};

TEST(FakeTools, RecordsEveryCallAndIsSilentWithoutRules) {
  Fakes f;
  f.tools.fake("hdiutil");
  f.tools.fake("xcrun", R"({"record_env":["DEVELOPER_DIR","UNSET_NAME"]})");
  testkit::TempDir work;
  auto env = f.tools.env();
  env["CI"] = "true";
  env["DEVELOPER_DIR"] = "/dev/x";
  env["-TERM"] = "";
  auto r = run_program((f.tools.bin_dir() / "hdiutil").string(), {"imageinfo", "a b.dmg"}, env, "ignored", work.path());
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out + r.err, "");
  r = run_program((f.tools.bin_dir() / "xcrun").string(), {}, env);
  EXPECT_EQ(r.status, 0);

  auto calls = f.tools.calls("hdiutil");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].argv, (std::vector<std::string>{"imageinfo", "a b.dmg"}));
  EXPECT_EQ(calls[0].cwd, work.str());
  EXPECT_EQ(calls[0].env, (std::map<std::string, std::string>{{"CI", "true"}}));
  EXPECT_EQ(calls[0].stdin_text, std::nullopt);
  calls = f.tools.calls("xcrun");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].env, (std::map<std::string, std::string>{{"CI", "true"}, {"DEVELOPER_DIR", "/dev/x"}}));
  EXPECT_TRUE(f.tools.calls("gh").empty());
}

TEST(FakeTools, FirstMatchingRuleActsWithPlaceholders) {
  Fakes f;
  testkit::write_file(f.tools.dir() / "template/README", "from the template\n");
  f.tools.fake("gh", R"({"rules":[
    {"when":{"args":["auth","status"]},"exit":1,"stderr":"not signed in\n"},
    {"when":{"prefix":["repo","clone"],"contains":["--depth"]},
     "mkdir":["{arg:4}/.git"],"write":[["{arg:4}/NAME","{arg:3} in {cwd}"]],
     "copy":[["{dir}/template","{arg:4}/docs"]],"stdout":"cloned {arg:-1} {arg:9}|\n","exit":3},
    {"read_stdin":true,"stdout":"any"},
    {"stdout":"never"}]})");
  testkit::TempDir work;

  auto r = f.run("gh", {"auth", "status"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "not signed in\n");
  EXPECT_EQ(f.run("gh", {"auth", "status", "--hostname", "github.com"}).out, "any");  // `args` is exact

  r = f.run("gh", {"repo", "clone", "o/n", "dest", "--", "--depth", "50"}, std::nullopt, work.path());
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.out, "cloned 50 |\n");
  EXPECT_TRUE(fs::is_directory(work / "dest/.git"));
  EXPECT_EQ(testkit::read_file(work / "dest/NAME"), "o/n in " + work.str());
  EXPECT_EQ(testkit::read_file(work / "dest/docs/README"), "from the template\n");

  r = f.run("gh", {"repo", "clone", "o/n", "dest"}, "the input");  // no --depth: the third rule
  EXPECT_EQ(r.out, "any");
  auto calls = f.tools.calls("gh");
  ASSERT_EQ(calls.size(), 4u);
  EXPECT_EQ(calls[0].stdin_text, std::nullopt);  // read only when the rule asks
  EXPECT_EQ(calls[1].stdin_text, "");
  EXPECT_EQ(calls[2].stdin_text, std::nullopt);
  EXPECT_EQ(calls[3].stdin_text, "the input");
}

TEST(FakeTools, EchoesStandardInputBeforeItsOwnOutput) {
  Fakes f;
  f.tools.fake("xcrun", R"({"rules":[{"echo_stdin":true,"stdout":"!"}]})");
  auto r = f.run("xcrun", {"notarytool"}, "secret\n");
  EXPECT_EQ(r.out, "secret\n!");
  EXPECT_EQ(f.tools.calls("xcrun")[0].stdin_text, "secret\n");
}

TEST(FakeTools, SignalsAndIgnoringTerm) {
  Fakes f;
  f.tools.fake("xcodebuild", R"({"rules":[{"when":{"prefix":["crash"]},"stdout":"half","signal":"SIGTERM"},
                                          {"ignore_term":true,"sleep_ms":60000}]})");
  auto r = f.run("xcodebuild", {"crash"});
  EXPECT_EQ(r.status, 128 + SIGTERM);
  EXPECT_EQ(r.out, "half");

  // A fake that outlives SIGTERM: only SIGKILL ends it.
  std::vector<std::string> envs;
  for (char** e = environ; *e; ++e) envs.emplace_back(*e);
  envs.push_back("PL_FAKE_DIR=" + f.tools.dir().string());
  std::vector<char*> envp;
  for (auto& s : envs) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::string prog = (f.tools.bin_dir() / "xcodebuild").string();
  char* argv[] = {prog.data(), nullptr};
  pid_t pid = -1;
  ASSERT_EQ(posix_spawn(&pid, prog.c_str(), nullptr, nullptr, argv, envp.data()), 0);
  ASSERT_TRUE(testkit::wait_until([&] { return f.tools.calls("xcodebuild").size() == 2; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));  // past the point where SIGTERM is ignored
  kill(pid, SIGTERM);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  int status = 0;
  EXPECT_EQ(waitpid(pid, &status, WNOHANG), 0);
  kill(pid, SIGKILL);
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
}

TEST(FakeTools, ParallelCallsNeverInterleave) {
  Fakes f;
  f.tools.fake("codesign");
  const std::string big(100'000, 'x');  // far above a pipe's atomic size, below one argument's limit
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([&, i] { f.run("codesign", {std::to_string(i), big}); });
  for (auto& t : threads) t.join();
  auto calls = f.tools.calls("codesign");  // throws on a torn line
  ASSERT_EQ(calls.size(), 8u);
  for (const auto& c : calls) EXPECT_EQ(c.argv.at(1), big);
}

TEST(FakeTools, BrokenScenarioIsLoud) {
  Fakes f;
  f.tools.fake("sips", R"({"rules":[{"exit":"one"}]})");
  auto r = f.run("sips", {});
  EXPECT_EQ(r.status, 125);
  EXPECT_EQ(r.err, "pl-fake (sips): `exit` must be a whole number\n");
  f.tools.fake("ditto", "{");
  r = f.run("ditto", {});
  EXPECT_EQ(r.status, 125);
  EXPECT_NE(r.err.find("ditto.json"), std::string::npos) << r.err;
}

// The runner's merged PATH finds the fake before the real program.
TEST(FakeTools, RunnerFindsTheFakeFirst) {
  Fakes f;
  f.tools.fake("git", R"({"rules":[{"when":{"contains":["--version"]},"stdout":"git version 0-fake\n"}]})");
  if (auto why = f.tools.shadowed()) GTEST_SKIP() << *why;
  auto r = testkit::run_probe({"run", "--", "git", "--version"}, f.tools.env());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("stdout git version 0-fake\n"), std::string::npos) << r.out;
  EXPECT_EQ(f.tools.calls("git").size(), 1u);
}

}  // namespace
