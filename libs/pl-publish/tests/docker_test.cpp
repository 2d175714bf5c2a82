// The Docker destination in this process: tags, pages, command lines, the
// requirements, the plan and the registry user (GitHub on a loopback server).
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "pl/net/http.hpp"
#include "pl/publish/common.hpp"
#include "pl/publish/input.hpp"
#include "pl/publish/kinds/docker.hpp"
#include "pl/publish/registry.hpp"
#include "pl/store/secrets.hpp"
#include "testkit/http_server.hpp"
#include "testkit/testkit.hpp"

namespace {

namespace docker = pl::publish::docker;
using pl::publish::PublishInput;

// Puts one space between words so a whole command line can be compared as a single string. The
// separator depends on whether the result is still empty, so there is no leading space. An
// argument that itself holds a space looks the same as two arguments here.
std::string joined(const std::vector<std::string>& words) {
  std::string s;
  for (const auto& w : words) s += (s.empty() ? "" : " ") + w;
  return s;
}

// Smallest input the destination is tested with: each case varies only the settings map and the
// version. The root shows up word for word in the refusal for a context outside the product, so
// changing it means changing that expected text too. The default version has no prerelease part,
// which is why most cases expect the channel tag latest.
PublishInput acme(std::map<std::string, std::string> settings, std::string version = "1.2.3") {
  PublishInput in;
  in.product.id = "acme";
  in.product.name = "Acme";
  in.product.root = "/tmp/acme";
  in.product.added = "2024-01-01T00:00:00Z";
  in.config.kind = "docker";
  in.config.label = "Docker";
  in.config.settings = std::move(settings);
  in.version = std::move(version);
  return in;
}

// The tag pair has a fixed order: index 0 is the version tag, index 1 the channel tag. The channel
// comes from the prerelease part, so 2.0.0-beta.1 gives beta, 2.0.0-alpha.1 gives alpha and plain
// 1.2.3 gives latest.
TEST(Docker, TagsPagesAndAnswers) {
  EXPECT_EQ(docker::tags(acme({}), "app"), (std::array<std::string, 2>{"app:1.2.3", "app:latest"}));
  EXPECT_EQ(docker::tags(acme({}, "2.0.0-beta.1"), "a/b")[1], "a/b:beta");
  EXPECT_EQ(docker::channel_name(acme({}, "2.0.0-alpha.1")), "alpha");
  const std::vector<std::pair<std::string, std::optional<std::string>>> pages = {
      {"app", "https://hub.docker.com/r/library/app"},
      {"team/app", "https://hub.docker.com/r/team/app"},
      {"ghcr.io/acme/app", "https://ghcr.io/acme/app"},
      {"localhost:5000/team/app", std::nullopt},
  };
  for (const auto& [image, page] : pages) EXPECT_EQ(docker::hub_url(image), page) << image;
  // Matching ignores case and accepts several wordings of a missing manifest or repository. The
  // last row matters most: a refused sign-in is not proof that the tag is absent, so it must give
  // false.
  for (auto [said, missing] : std::vector<std::pair<std::string, bool>>{
           {"manifest unknown: manifest unknown", true}, {"MANIFEST UNKNOWN", true}, {"no such manifest: x", true},
           {"name unknown: repository name not known", true}, {"unauthorized: authentication required", false}})
    EXPECT_EQ(docker::says_missing(said), missing) << said;
}

TEST(Docker, CommandLines) {
  // Sets every option the build line can take from settings, so each one can be traced into the
  // words below: dir becomes the working directory, dockerfile follows -f, and context ends the
  // line.
  auto in = acme({{"tool_path.docker", "/opt/docker"}, {"dir", "srv"}, {"platform", "linux/amd64"},
                  {"dockerfile", "ops/Dockerfile"}, {"context", "ops"}});
  auto build = docker::build_cmd(in, "team/app");
  EXPECT_EQ(build.program, "/opt/docker");
  EXPECT_EQ(build.cwd, "srv");
  // Both tags are given to one build, version first, and the context has to be the last word
  // because docker takes it as the positional argument.
  EXPECT_EQ(joined(build.args), "build -f ops/Dockerfile --platform linux/amd64 -t team/app:1.2.3 -t team/app:latest "
                                "--label org.opencontainers.image.version=1.2.3 ops");
  // A platform setting that names one platform does not count as multi-platform; it takes a comma
  // list such as linux/amd64,linux/arm64, used in the plan test below.
  EXPECT_FALSE(docker::multi_platform(in.config));
  EXPECT_EQ(joined(docker::inspect_cmd(in, "team/app").args), "manifest inspect team/app:1.2.3");
  EXPECT_EQ(joined(docker::push_cmd(in, "team/app:latest").args), "push team/app:latest");
  // Moves the channel tag without a build: the new tag follows --tag and the existing version tag
  // is the source, so swapping the two would overwrite the version with the channel.
  EXPECT_EQ(joined(docker::retag_cmd(in, "team/app").args),
            "buildx imagetools create --tag team/app:latest team/app:1.2.3");
  EXPECT_EQ(docker::with_config(build, "/x").env.at("DOCKER_CONFIG"), "/x");
}

TEST(Docker, RequirementsNameTheRegistrysToken) {
  auto kind = pl::publish::registry::destination("docker");
  ASSERT_TRUE(kind);
  EXPECT_EQ(kind->info().docs_url, "https://docs.docker.com/reference/cli/docker/image/push/");
  EXPECT_EQ(kind->info().requirements[1].help, "e.g. ghcr.io/toviklabs/app or toviklabs/app");
  // The token's key is docker: plus the registry host of the image. With no host in the name it
  // falls back to docker.io, and a port stays in the key, as in docker:localhost:5000. The last
  // row expects the generic help text from info(), since that registry has no advice of its own.
  const std::vector<std::tuple<std::string, std::string, std::string>> cases = {
      {"toviklabs/app", "docker:docker.io", "Access permissions: Read and Write."},
      {"ghcr.io/acme/app", "docker:ghcr.io", "Classic token with write:packages (a fine-grained token does not work)."},
      {"localhost:5000/team/app", "docker:localhost:5000", kind->info().requirements[3].help},
  };
  for (const auto& [image, key, help] : cases) {
    auto list = kind->requirements(acme({{"image", image}}).config);
    // Stops the test before indexes 3 and 4 are read from a shorter list.
    ASSERT_EQ(list.size(), 5u);
    EXPECT_EQ(list[3].key, key);
    EXPECT_EQ(list[3].help, help);
    // The Docker ID entry keeps the same key for all three images, even where the registry is not
    // Docker Hub.
    EXPECT_EQ(list[4].key, "dockerhub:user");
  }
}

TEST(Docker, AnImageForOneProcessorNamesTheBuildingMachines) {
  // Host and processor are passed in as arguments, so the wording for both systems can be checked
  // on whichever machine runs the test. The first row spells out the whole note; the others give
  // just its opening, which is why the comparison is a prefix match.
  struct Case {
    pl::model::Host host;
    std::string_view processor, note;
  };
  const Case cases[] = {
      {pl::model::Host::mac, "arm64",
       "The image is built for this Mac's processor only (arm64). A server with another processor cannot run it. "
       "Set \"platform\" to linux/amd64,linux/arm64 to build for both."},
      {pl::model::Host::mac, "amd64", "The image is built for this Mac's processor only (amd64)."},
      {pl::model::Host::linux, "amd64", "The image is built for this computer's processor only (amd64)."},
      {pl::model::Host::linux, "arm64", "The image is built for this computer's processor only (arm64)."},
  };
  for (const auto& c : cases)
    EXPECT_TRUE(docker::own_processor_note(c.host, c.processor).starts_with(c.note)) << c.note;
#if defined(__linux__) && defined(__x86_64__)
  // plan() describes the machine it runs on, so this literal amd64 text holds on 64-bit x86 Linux
  // alone, hence the guard. The note appears because no platform is set.
  const auto plan = docker::make()->plan(acme({{"image", "toviklabs/app"}})).value();
  ASSERT_EQ(plan.notes.size(), 4u);
  EXPECT_TRUE(plan.notes[1].starts_with("The image is built for this computer's processor only (amd64).")) << plan.notes[1];
  for (const auto& note : plan.notes) EXPECT_EQ(note.find("this Mac"), std::string::npos) << note;
#endif
}

TEST(Docker, Plans) {
  // One platform gives five steps: sign in, check, build, then one push for each of the two tags.
  // Steps are addressed by position further down, so a new step shifts those indexes.
  auto plan = docker::make()->plan(acme({{"image", "toviklabs/app"}})).value();
  EXPECT_EQ(plan.title, "Push toviklabs/app:1.2.3");
  std::vector<std::string> steps;
  for (const auto& s : plan.steps) steps.push_back(s.description);
  EXPECT_EQ(steps, (std::vector<std::string>{
                       "Sign in to docker.io as your Docker ID from Accounts with a private temporary config (token from "
                       "docker:docker.io); with no token stored, docker uses its own login",
                       "Check whether toviklabs/app:1.2.3 already exists", "Build the image toviklabs/app",
                       "Push toviklabs/app:1.2.3", "Push toviklabs/app:latest"}));
  // Signing in is described in words but carries no command line in the plan.
  EXPECT_FALSE(plan.steps[0].command);
  // The plan shows a placeholder sentence in place of a directory. Commands that talk to the
  // registry carry it, while the local build at index 2 has an empty environment.
  EXPECT_EQ(plan.steps[1].command->env.at("DOCKER_CONFIG"), "(private temporary Docker config)");
  EXPECT_TRUE(plan.steps[2].command->env.empty()) << "the local build uses the person's own login";
  EXPECT_EQ(plan.steps[4].command->env.at("DOCKER_CONFIG"), "(private temporary Docker config)");
  // The second note is computed for the current machine instead of written out, so this comparison
  // passes on any host. The order of the notes is part of what is checked.
  EXPECT_EQ(plan.notes,
            (std::vector<std::string>{
                "The registry token goes to docker.io and nowhere else.",
                docker::own_processor_note(pl::model::this_host(), pl::model::this_processor()),
                "The tag toviklabs/app:latest moves to this version.",
                "If toviklabs/app:1.2.3 is already in the registry, nothing is built; only the channel tag moves: "
                "docker buildx imagetools create --tag toviklabs/app:latest toviklabs/app:1.2.3"}));
  EXPECT_TRUE(plan.irreversible);

  // Covers three variations at once: a platform list, a named account and a prerelease version.
  // The account work turns the token key into docker:ghcr.io#work, and 2.0.0-beta.1 makes the
  // channel tag beta.
  auto multi = docker::make()
                   ->plan(acme({{"image", "ghcr.io/acme/app"}, {"platform", "linux/amd64,linux/arm64"},
                                {"account", "work"}},
                               "2.0.0-beta.1"))
                   .value();
  // Build and both pushes collapse into one step, because buildx with --push sends the result
  // itself; that leaves sign in, check and build.
  ASSERT_EQ(multi.steps.size(), 3u);
  EXPECT_EQ(multi.steps[0].description,
            "Sign in to ghcr.io as your GitHub login with a private temporary config (token from "
            "docker:ghcr.io#work); with no token stored, docker uses its own login");
  EXPECT_EQ(multi.steps[2].description, "Build the image ghcr.io/acme/app for each platform and push it");
  // Neither dockerfile nor context is set, so this line also pins their defaults, Dockerfile and
  // the current directory.
  EXPECT_EQ(joined(multi.steps[2].command->args),
            "buildx build -f Dockerfile --platform linux/amd64,linux/arm64 -t ghcr.io/acme/app:2.0.0-beta.1 -t "
            "ghcr.io/acme/app:beta --push --label org.opencontainers.image.version=2.0.0-beta.1 .");
  // Unlike the single-platform build, this one pushes and therefore needs the registry sign-in.
  EXPECT_EQ(multi.steps[2].command->env.at("DOCKER_CONFIG"), "(private temporary Docker config)");
  EXPECT_EQ(multi.notes[1],
            "2.0.0-beta.1 is a prerelease version, so it goes out as a beta, not as the latest stable release.");
  EXPECT_EQ(multi.notes[2], "Built for linux/amd64,linux/arm64.");
  auto blank = docker::make()->plan(acme({{"image", "a/b"}, {"username", " "}})).value();
  EXPECT_NE(blank.steps[0].description.find(" as your Docker ID from Accounts "), std::string::npos)
      << "a blank username counts as unset";
}

TEST(Docker, BadImagesAreRefused) {
  // Each row pairs settings with the exact sentence shown to the user. The refusals cover a
  // missing image, values docker could take for options, an image with a space, and a context that
  // climbs out of the product folder.
  const std::vector<std::pair<std::map<std::string, std::string>, std::string>> cases = {
      {{}, "Docker: set \"Image (registry/owner/name)\" (image) in the destination settings"},
      {{{"image", "--output=/tmp/x"}},
       "Docker: the image \"--output=/tmp/x\" begins with - or holds a space or a control character, so it is not "
       "passed to docker. Fix \"image\"."},
      {{{"image", "team/app name"}},
       "Docker: the image \"team/app name\" begins with - or holds a space or a control character, so it is not passed "
       "to docker. Fix \"image\"."},
      {{{"image", "a/b"}, {"context", "../out"}},
       "Docker: the setting context is ../out, which is outside the product folder (/tmp/acme). Name a folder inside "
       "it."},
      {{{"image", "a/b"}, {"context", "--output=/tmp/x"}},
       "Docker: The build folder (context) cannot begin with -: docker would read it as an option. Write ./ before "
       "it."},
      {{{"image", "a/b"}, {"dockerfile", "-"}},
       "Docker: The Dockerfile (dockerfile) cannot begin with -: docker would read it as an option. Write ./ before "
       "it."},
  };
  // The same sentences when the value is set, the catalogue's check being this one.
  EXPECT_EQ(docker::make()->info().check_setting, &docker::check_value);
  // The ./ prefix that the refusal recommends has to be accepted, or the advice would lead
  // nowhere.
  EXPECT_EQ(docker::check_value("context", "./-ops").value_or(""), "");
  // For image this check reports nothing; a leading dash there is refused when the plan is made,
  // as the second row above shows.
  EXPECT_EQ(docker::check_value("image", "-x").value_or(""), "");
  for (const auto& [settings, error] : cases) {
    auto plan = docker::make()->plan(acme(settings));
    ASSERT_FALSE(plan);
    EXPECT_EQ(plan.error().display(), error);
  }
}

// The steps build on each other: the same config and secrets gain an account, a stored ID and
// finally a username, so their order matters.
TEST(Docker, RegistryUser) {
  auto secrets = pl::secrets::Secrets::memory();
  testkit::HttpServer github;
  // Answers with a login only if both the bearer token and the API version header are right, so
  // receiving octo-cat proves that both were sent. Other requests to this path get 401.
  github.on_request("/user", [](const testkit::Seen& s) {
    if (s.header("Authorization") == "Bearer good" && s.header("X-GitHub-Api-Version") == "2022-11-28")
      return testkit::Reply{200, {}, R"({"login":"octo-cat"})"};
    return testkit::Reply{401, {}, "{}"};
  });
  // Has to come before the first ghcr.io lookup, which would otherwise go to the real GitHub.
  pl::http::set_base_for_tests("github", github.url(""));
  auto config = acme({}).config;
  EXPECT_EQ(docker::registry_user(config, "ghcr.io/acme/app", "good", secrets).value(), "octo-cat");
  EXPECT_EQ(docker::registry_user(config, "ghcr.io/acme/app", "bad", secrets).error().display(),
            "Docker: could not ask GitHub whose token this is: set \"username\" to your GitHub login");
  EXPECT_EQ(docker::registry_user(config, "team/app", "t", secrets).error().display(),
            "Docker: add your Docker ID (not your email) in Accounts, next to the Docker Hub token, or set \"username\"");
  // The suffix #work ties this ID to the account set on the next line, and the padding checks that
  // the stored value is trimmed to alice.
  ASSERT_TRUE(secrets.set("dockerhub:user#work", " alice ").has_value());
  config.settings["account"] = "work";
  EXPECT_EQ(docker::registry_user(config, "team/app", "t", secrets).value(), "alice");
  // The stored Docker ID is not borrowed for another registry: alice is still available here, yet
  // the call fails until a username is set.
  EXPECT_EQ(docker::registry_user(config, "registry.example/team/app", "t", secrets).error().display(),
            "Docker: set \"Registry user name\" (username) in the destination settings");
  config.settings["username"] = "bob";
  EXPECT_EQ(docker::registry_user(config, "registry.example/team/app", "t", secrets).value(), "bob");
}

}  // namespace
