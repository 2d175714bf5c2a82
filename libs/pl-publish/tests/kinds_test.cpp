/*
 * Checks the small helpers of the Docker, Homebrew, GitHub and GitLab kinds that turn a setting, a
 * file name or an environment variable into a registry, a yes or no, a program or a host. Each
 * test hands a helper plain values and compares the answer, mostly from a table, so no job runs.
 * The program test also changes the process's environment, and clears both variables before and
 * after its checks.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "pl/publish/common.hpp"
#include "pl/publish/kinds/docker.hpp"
#include "pl/publish/kinds/github.hpp"
#include "pl/publish/kinds/gitlab.hpp"
#include "pl/publish/kinds/homebrew.hpp"

namespace {

namespace publish = pl::publish;
using pl::model::DestinationConfig;

DestinationConfig config(std::map<std::string, std::string> settings) {
  DestinationConfig c;
  c.label = "Dest";
  c.settings = std::move(settings);
  return c;
}

TEST(Kinds, DockerRegistryAndAccount) {
  // The part before the first slash is a registry when it has a dot or a colon or is "localhost";
  // so "me/app" stays on docker.io while "localhost:5000/app" does not. Letter case is kept, and
  // an empty first part falls back to docker.io.
  const std::pair<std::string, std::string> cases[] = {
      {"me/app", "docker.io"},
      {"app", "docker.io"},
      {"ghcr.io/me/app", "ghcr.io"},
      {"localhost/app", "localhost"},
      {"localhost:5000/app", "localhost:5000"},
      {"Registry.Example.COM/app", "Registry.Example.COM"},
      {"/app", "docker.io"},
      {"", "docker.io"},
  };
  for (const auto& [image, want] : cases) EXPECT_EQ(publish::docker::registry_of(image), want) << image;
  EXPECT_EQ(publish::docker::account(config({})), "docker:docker.io");
  EXPECT_EQ(publish::docker::account(config({{"image", " ghcr.io/me/app "}})), "docker:ghcr.io");
}

TEST(Kinds, ForAMac) {
  // Only a name that speaks of another system is turned down: "App.zip" names none and passes, as
  // does an empty name.
  const std::pair<std::string, bool> cases[] = {
      {"App-windows-x64.zip", false}, {"App-linux.tar.gz", false}, {"App.zip", true},
      {"App-macos.zip", true},        {"App-darwin.tar.gz", true}, {"", true},
  };
  for (const auto& [name, want] : cases) {
    pl::model::Artifact a;
    a.path = "/out/" + name;
    EXPECT_EQ(publish::homebrew::for_a_mac(a), want) << name;
  }
}

TEST(Kinds, ProgramOverrides) {
  ::unsetenv("PORTLARK_GH");
  ::unsetenv("PORTLARK_GLAB");
  EXPECT_EQ(publish::github::gh_program(), "gh");
  EXPECT_EQ(publish::gitlab::glab_program(), "glab");
  EXPECT_EQ(publish::common::tool(config({}), "glab"), "glab");
  ::setenv("PORTLARK_GH", " \t", 1);
  ::setenv("PORTLARK_GLAB", "\xff", 1);
  // A blank value and one that is not valid UTF-8 both count as unset.
  EXPECT_EQ(publish::github::gh_program(), "gh");
  EXPECT_EQ(publish::gitlab::glab_program(), "glab");
  ::setenv("PORTLARK_GH", " /opt/gh ", 1);
  ::setenv("PORTLARK_GLAB", "/opt/glab", 1);
  // Blanks decide only whether the value counts; a value that does is used untrimmed.
  EXPECT_EQ(publish::github::gh_program(), " /opt/gh ");
  EXPECT_EQ(publish::gitlab::glab_program(), "/opt/glab");
  EXPECT_EQ(publish::common::tool(config({}), "glab"), "/opt/glab");
  // The destination's own setting wins over the environment, which still holds /opt/glab here.
  EXPECT_EQ(publish::common::tool(config({{"tool_path.glab", "/mine/glab"}}), "glab"), "/mine/glab");
  ::unsetenv("PORTLARK_GH");
  ::unsetenv("PORTLARK_GLAB");
}

TEST(Kinds, GitLabHosts) {
  const std::pair<std::string, std::optional<std::string>> typed[] = {
      {"HTTPS://GitLab.Example.com:8443/", "GitLab.Example.com:8443"},
      {" gitlab.example.com ", "gitlab.example.com"},
      {"10.0.0.5:8080", "10.0.0.5:8080"},
      {"ftp://gitlab.example.com", std::nullopt},
      {"https://gitlab.example.com/group", std::nullopt},
      {"https://", std::nullopt},
      {"...", std::nullopt},
      {"gitlab example", std::nullopt},
  };
  for (const auto& [text, want] : typed) EXPECT_EQ(publish::gitlab::host_of(text), want) << text;

  const std::pair<std::optional<std::string>, std::optional<std::string>> named[] = {
      {std::nullopt, std::nullopt},
      {"  ", std::nullopt},
      {"https://gitlab.example.com//", "gitlab.example.com"},
      {"ssh://gitlab.example.com/team/", "gitlab.example.com/team"},
      {"https:///", ""},
  };
  for (const auto& [host, want] : named) {
    std::map<std::string, std::string> settings;
    if (host) settings["host"] = *host;
    EXPECT_EQ(publish::gitlab::host_name(config(settings)), want) << host.value_or("(absent)");
  }
}

}  // namespace
