// pl-probe where a child is the point: secrets given on its command line, and
// npm's public registry asked of a fake npm (asked once per process; what it
// feeds is tested in this process with a stand-in answer, in hosts_test).
#include <gtest/gtest.h>

#include "testkit/testkit.hpp"

namespace {

namespace fs = std::filesystem;

struct Probe {
  testkit::TempDir t;
  testkit::FakeTools tools{t / "home"};
  testkit::Env env(bool memory = true) const {
    auto e = tools.env();
    e["PORTLARK_HOME"] = (t / "store").string();
    e["TMPDIR"] = (t / "tmp").string();
    if (memory) e["PORTLARK_SECRETS"] = "memory";
    return e;
  }
  Probe() { fs::create_directories(t / "tmp"); }
  testkit::RunResult run(std::vector<std::string> args, bool memory = true) {
    return testkit::run_program(testkit::programs::probe, args, env(memory), std::nullopt, t.path());
  }
};

// --secret is pl-probe's own: refused without the memory store, and when it
// is not ACCOUNT=VALUE, before anything runs.
TEST(HelpersProbe, SecretsGivenOnTheCommandLine) {
  Probe p;
  testkit::write_file(p.t / "in.json",
                      R"({"product":{"id":"p","name":"App","root":"/","source":{"kind":"local"},)"
                      R"("added":"2026-01-01T00:00:00Z"},"config":{"kind":"github-releases","label":"GH"},)"
                      R"("version":"1.0.0","artifacts":[],"notes":"","channel":"stable"})");
  const std::string input = (p.t / "in.json").string();
  auto keyring = p.run({"dest", "execute", input, "--secret", "github:token=x"}, false);
  EXPECT_EQ(keyring.status, 1);
  EXPECT_EQ(keyring.err,
            "--secret needs PORTLARK_SECRETS=memory, or =file with XDG_CONFIG_HOME set, so that no test value reaches "
            "the keyring.\n");
  auto malformed = p.run({"dest", "execute", input, "--secret", "novalue"});
  EXPECT_EQ(malformed.status, 1);
  EXPECT_EQ(malformed.err, "--secret takes ACCOUNT=VALUE.\n");
  EXPECT_TRUE(fs::is_empty(p.t / "tmp")) << "nothing ran";
}

// A child: npm's public registry is asked once per process.
TEST(HelpersProbe, NpmPublicRegistryIsAskedOfNpm) {
  Probe p;
  p.tools.fake("npm", R"({"rules":[{"when":{"prefix":["config","get","registry"]},)"
                      R"("stdout":" https://registry.npm.example \n"}],"record_env":["npm_config_registry","NPM_CONFIG_REGISTRY"]})");
  auto env = p.env();
  env["npm_config_registry"] = "https://private.example/";
  env["NPM_CONFIG_REGISTRY"] = "https://private.example/";
  auto r = testkit::run_program(testkit::programs::probe, {"publish", "npm-public"}, env, std::nullopt, p.t.path());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "https://registry.npm.example/\nhttps://npm.example\n");
  auto calls = p.tools.calls("npm");
  ASSERT_EQ(calls.size(), 1u);
  const auto& argv = calls[0].argv;
  ASSERT_EQ(argv.size(), 7u);
  EXPECT_EQ(std::vector<std::string>(argv.begin(), argv.begin() + 3),
            (std::vector<std::string>{"config", "get", "registry"}));
  EXPECT_EQ(argv[3], "--userconfig");
  EXPECT_EQ(argv[5], "--globalconfig");
  EXPECT_EQ(fs::path(argv[4]), fs::path(calls[0].cwd) / "u");
  EXPECT_EQ(fs::path(argv[6]), fs::path(calls[0].cwd) / "g");
  EXPECT_FALSE(calls[0].env.contains("npm_config_registry")) << "npm's own settings in the environment are left out";
  EXPECT_FALSE(calls[0].env.contains("NPM_CONFIG_REGISTRY"));
  EXPECT_FALSE(fs::exists(calls[0].cwd)) << "the private folder is gone";
}

// A child for each answer, for the same reason.
TEST(HelpersProbe, NpmPublicRegistryAbsent) {
  Probe p;
  p.tools.fake("npm", R"({"rules":[{"stdout":"http://registry.npm.example/\n"}]})");
  EXPECT_EQ(p.run({"publish", "npm-public"}).out, "none\n");
  p.tools.fake("npm", R"({"rules":[{"stdout":"https://registry.npm.example/\n","exit":1}]})");
  EXPECT_EQ(p.run({"publish", "npm-public"}).out, "none\n");
}

}  // namespace
