// The agents' environment of the command line: its folders from the
// environment, and the program path agents are told to start.
#include <gtest/gtest.h>

#include <cstdlib>

#include "pl/cli/agent_env.hpp"
#include "pl/store/store.hpp"
#include "testkit/testkit.hpp"

namespace {

namespace fs = std::filesystem;

// Checks which program path agents are told to start: the installed link if it leads to the
// running program, otherwise the program's own path. Home makes a temporary home and store and
// points the environment at them, the test puts a link in place, and agent_env is then asked for
// the result. The variable belongs to the whole process, so each new Home overwrites it.
struct Home {
  testkit::TempDir t;
  fs::path home = t / "home";
  fs::path link = home / ".local/bin/portlark";
  pl::store::Store store = std::move(*pl::store::Store::open(t / "store"));

  Home() {
    fs::create_directories(link.parent_path());
    ::setenv("PORTLARK_AGENT_HOME", home.c_str(), 1);
  }
};

TEST(AgentEnv, TheInstalledLinkOnlyWhenItLeadsToThisProgram) {
  // Resolved through Linux's /proc, so the path compared below holds no links.
  const fs::path self = fs::canonical("/proc/self/exe");
  enum class Link { none, to_self, through_another_link, elsewhere, dangling };
  struct Case {
    Link link;
    bool installed;
  };
  const Case cases[] = {{Link::none, false},
                        {Link::to_self, true},
                        {Link::through_another_link, true},
                        {Link::elsewhere, false},
                        {Link::dangling, false}};
  for (const auto& c : cases) {
    Home h;
    switch (c.link) {
      case Link::none: break;
      case Link::to_self: fs::create_symlink(self, h.link); break;
      case Link::through_another_link:
        fs::create_symlink(self, h.t / "middle");
        fs::create_symlink(h.t / "middle", h.link);
        break;
      case Link::elsewhere:
        testkit::write_file(h.t / "other", "#!/bin/sh\n");
        fs::create_symlink(h.t / "other", h.link);
        break;
      // A link can be made to a path that does not exist.
      case Link::dangling: fs::create_symlink(h.t / "gone", h.link); break;
    }
    const auto env = pl::cli::agent_env(h.store);
    // The link's own path is expected, not the file it leads to.
    EXPECT_EQ(env.cli, c.installed ? h.link : self) << static_cast<int>(c.link);
    EXPECT_EQ(env.home, h.home);
    EXPECT_EQ(env.root, h.store.root());
  }
}

}  // namespace
