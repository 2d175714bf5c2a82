// The agent environment: its folders, the program search and the connector.
#include <gtest/gtest.h>

#include <cstdlib>

#include "pl/eco/agents/env.hpp"
#include "pl/tools/user_path.hpp"
#include "testkit/testkit.hpp"

namespace {

namespace fs = std::filesystem;
using pl::agents::AgentEnv;

TEST(AgentEnv, NewSplitsThePathAtEveryColon) {
  AgentEnv env("/Users/me", "/a::/b:", std::nullopt, fs::path("/store"));
  EXPECT_EQ(env.home, "/Users/me");
  EXPECT_EQ(env.apps, (std::vector<fs::path>{"/Applications", "/Users/me/Applications"}));
  EXPECT_EQ(env.path, (std::vector<fs::path>{"/a", "", "/b", ""}));
  EXPECT_EQ(env.cli, std::nullopt);
  EXPECT_EQ(env.root, fs::path("/store"));
  EXPECT_EQ(env.connector_path, std::nullopt);
  EXPECT_EQ(AgentEnv("/h", "", fs::path("/h/.local/bin/portlark"), std::nullopt).path, std::vector<fs::path>{""});
}

TEST(AgentEnv, FindTakesTheFirstExecutableFileAlongThePath) {
  testkit::TempDir t;
  testkit::write_file(t / "one/agent", "not executable");
  testkit::write_exec_script(t / "two/agent", "exit 0");
  fs::create_directories(t / "three/agent");  // a folder of that name
  testkit::write_exec_script(t / "home/Applications/appagent", "exit 0");
  testkit::write_exec_script(t / "cwd/here", "exit 0");
  fs::create_symlink(t / "two/agent", t / "cwd/linked");

  const std::string path = (t / "three").string() + ":" + (t / "one").string() + "::" + (t / "two").string();
  AgentEnv env(t / "home", path, std::nullopt, std::nullopt);
  EXPECT_EQ(env.find("agent"), t / "two/agent");
  EXPECT_EQ(env.find("appagent"), std::nullopt);  // application folders are never searched
  EXPECT_EQ(env.find("missing"), std::nullopt);

  // The empty piece stands for the current folder.
  const fs::path before = fs::current_path();
  fs::current_path(t / "cwd");
  EXPECT_EQ(env.find("here"), fs::path("here"));
  EXPECT_EQ(env.find("linked"), fs::path("linked"));
  EXPECT_EQ(AgentEnv(t / "home", (t / "two").string(), std::nullopt, std::nullopt).find("here"), std::nullopt);
  fs::current_path(before);
}

TEST(AgentEnv, ASetConnectorIsTakenWithoutAnyTest) {
  AgentEnv env("/h", "/bin", std::nullopt, std::nullopt);
  env.connector_path = "/no/such/connector";
  auto c = env.connector();
  ASSERT_TRUE(c) << c.error();
  EXPECT_EQ(c->program, "/no/such/connector");
  EXPECT_EQ(c->home, "/h");

  ::setenv("PORTLARK_CONNECT", "from-variable", 1);
  env.connector_path.reset();
  c = env.connector();
  ::unsetenv("PORTLARK_CONNECT");
  ASSERT_TRUE(c) << c.error();
  EXPECT_EQ(c->program, "from-variable");
  EXPECT_EQ(c->home, "/h");
}

TEST(AgentEnv, RealUsesHomeAndTheDefaultRoot) {
  testkit::TempDir t;
  const std::string old_home = std::getenv("HOME") != nullptr ? std::getenv("HOME") : "/";
  ::setenv("HOME", t.str().c_str(), 1);
  ::setenv("PORTLARK_HOME", (t / "store").c_str(), 1);
  ::setenv("PORTLARK_NO_SHELL_PATH", "1", 1);
  auto env = AgentEnv::real();
  EXPECT_EQ(env.home, t.path());
  EXPECT_EQ(env.root, t / "store");
  EXPECT_EQ(env.cli, std::nullopt);
  EXPECT_FALSE(env.path.empty());
  fs::create_directories(t / ".local/bin");
  fs::create_symlink(t / "gone", t / ".local/bin/portlark");  // a broken link is no program
  EXPECT_EQ(AgentEnv::real().cli, std::nullopt);
  testkit::write_exec_script(t / "gone", "exit 0");
  EXPECT_EQ(AgentEnv::real().cli, t / ".local/bin/portlark");
  ::setenv("HOME", old_home.c_str(), 1);
  ::unsetenv("PORTLARK_HOME");
}

TEST(AgentEnv, AgentHomeIsTheVariableUnlessEmpty) {
  const std::string old_home = std::getenv("HOME") != nullptr ? std::getenv("HOME") : "/";
  ::setenv("HOME", "/home/someone", 1);
  ::setenv("PORTLARK_AGENT_HOME", "/agents/here", 1);
  EXPECT_EQ(pl::agents::agent_home(), "/agents/here");
  ::setenv("PORTLARK_AGENT_HOME", "", 1);
  EXPECT_EQ(pl::agents::agent_home(), "/home/someone");
  ::unsetenv("PORTLARK_AGENT_HOME");
  EXPECT_EQ(pl::agents::agent_home(), "/home/someone");
  ::unsetenv("HOME");
  EXPECT_EQ(pl::agents::agent_home(), "/");
  ::setenv("HOME", old_home.c_str(), 1);
}

TEST(AgentEnv, FoldersFromTheEnvironmentReplaceTheDefaults) {
  testkit::TempDir t;
  ::setenv("PORTLARK_AGENT_HOME", (t / "home").c_str(), 1);
  ::unsetenv("PORTLARK_AGENT_PATH");
  ::unsetenv("PORTLARK_AGENT_APPS");
  auto env = pl::agents::agent_env(fs::path("/bin/portlark"), t / "store");
  EXPECT_EQ(env.home, t / "home");
  EXPECT_EQ(env.cli, fs::path("/bin/portlark"));
  EXPECT_EQ(env.root, t / "store");
  EXPECT_EQ(env.apps, (std::vector<fs::path>{"/Applications", t / "home/Applications"}));
  EXPECT_EQ(env.path, AgentEnv(t / "home", pl::tools::quick_path(), std::nullopt, std::nullopt).path);

  ::setenv("PORTLARK_AGENT_PATH", "/x/bin:/y/bin", 1);
  ::setenv("PORTLARK_AGENT_APPS", "/apps/one:/apps/two", 1);
  env = pl::agents::agent_env(std::nullopt, std::nullopt);
  EXPECT_EQ(env.path, (std::vector<fs::path>{"/x/bin", "/y/bin"}));
  EXPECT_EQ(env.apps, (std::vector<fs::path>{"/apps/one", "/apps/two"}));

  // A search path that is no valid text is not taken.
  ::setenv("PORTLARK_AGENT_PATH", "/x/\xff", 1);
  EXPECT_NE(pl::agents::agent_env(std::nullopt, std::nullopt).path, (std::vector<fs::path>{"/x/\xff"}));
  ::unsetenv("PORTLARK_AGENT_PATH");
  ::unsetenv("PORTLARK_AGENT_APPS");
  ::unsetenv("PORTLARK_AGENT_HOME");
}

}  // namespace
