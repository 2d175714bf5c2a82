// The second npm release: a package built with the real npm and published
// to a real verdaccio on 127.0.0.1, twice. The tarball the registry hands
// out for the second version holds the package's own files and no tarball
// an earlier build made; the build's files are that version's tarball alone.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>

#include "pl/build/start.hpp"
#include "pl/detect/stacks/npm_pack.hpp"
#include "pl/library/context.hpp"
#include "pl/library/recipe.hpp"
#include "pl/publish/hosts.hpp"
#include "pl/publish/request.hpp"
#include "pl/publish/run.hpp"
#include "pl/runner/own_pins.hpp"
#include "testkit/build_record.hpp"
#include "testkit/scoped_env.hpp"
#include "testkit/testkit.hpp"
#include "testkit/verdaccio.hpp"

#include "npm_local.hpp"

namespace {

namespace fs = std::filesystem;
using pl::approvals::Requester;

struct NpmTwice : NpmLocal {
  void version(const std::string& v) {
    testkit::write_file(folder / "package.json",
                        fmt::format(R"({{"name":"twice-pkg","version":"{}","main":"index.js"}})", v));
  }
  // The target built once the person said yes to it; the job's record.
  pl::jobs::JobRecord build() {
    auto started = pl::build::start_build(*ctx, "pkg", "npm-package", std::nullopt);
    if (!started) {
      // A command changed since the last yes: the yes is asked again, and given.
      const auto product = ctx->store.product("pkg").value();
      EXPECT_TRUE(pl::recipe::allow(*ctx, product, product.targets.front(), std::nullopt));
      started = pl::build::start_build(*ctx, "pkg", "npm-package", std::nullopt);
    }
    EXPECT_TRUE(started) << started.error().display();
    auto done = *ctx->jobs->wait(started->id);
    EXPECT_EQ(done.state, pl::jobs::JobState::succeeded) << done.error.value_or("") << log(done.id);
    return done;
  }
  void publish(const std::string& v, const pl::jobs::JobRecord& built) {
    const auto product = ctx->store.product("pkg").value();
    auto filed = pl::publish::request_publish_with(*ctx, product, 0, v, built.artifacts, "", Requester::cli, {},
                                                   std::nullopt);
    ASSERT_TRUE(filed) << filed.error().display();
    ASSERT_TRUE(ctx->approvals.decide(filed->request.id, true));
    auto started = pl::publish::run_approved(*ctx, filed->request.id);
    ASSERT_TRUE(started) << started.error().display();
    const auto done = *ctx->jobs->wait(started->id);
    ASSERT_EQ(done.state, pl::jobs::JobState::succeeded) << done.error.value_or("") << log(done.id);
  }
  // The names of the files in a tarball.
  static std::vector<std::string> listed(const fs::path& tarball) {
    auto r = testkit::run_program("/bin/tar", {"-tzf", tarball.string()});
    EXPECT_EQ(r.status, 0) << r.err;
    return testkit::lines(r.out);
  }
};

// A product an earlier Portlark saved, its target packing into the package's
// own folder, released once that way; then released twice more.
TEST_F(NpmTwice, EachReleaseIsItsOwnTarballAlone) {
  auto& v = testkit::shared_verdaccio();
  version("0.9.0");
  pl::model::Target old;
  old.id = "npm-package";
  old.name = "npm package";
  old.platform = pl::model::Platform::package;
  old.stack = pl::model::Stack::node_package;
  old.build = {pl::model::CommandSpec("npm", {"install"}), pl::model::CommandSpec("npm", {"pack"})};
  old.outputs = {"*.tgz"};
  pl::model::Product p;
  p.id = "pkg";
  p.name = "twice-pkg";
  p.root = folder;
  p.added = "2024-01-01T00:00:00Z";
  p.targets = {old};
  p.destinations = {{"npm", "npm", {{"registry", v.url()}, {"account", "work"}}, "", pl::model::Channel::stable}};
  ASSERT_TRUE(ctx->store.save_product(p));
  // The earlier form's build, as it ran then: its tarball left in the package's folder.
  ASSERT_TRUE(pl::recipe::allow(*ctx, p, old, std::nullopt));
  auto made = testkit::run_program(npm, {"pack"}, {}, std::nullopt, folder);
  ASSERT_EQ(made.status, 0) << made.err;
  const fs::path earlier = folder / "twice-pkg-0.9.0.tgz";
  pl::model::Artifact tarball{earlier, "tarball", pl::model::Platform::package, fs::file_size(earlier),
                              pl::own_pins::sha256_file(earlier).value()};
  testkit::record_build(*ctx, "pkg", "npm-package", true, {tarball}, "0.9.0");

  version("1.0.0");
  // The earlier form's yes does not cover the current one: the build's check says what changed.
  const auto upgrade_said = pl::build::upgrade_targets(*ctx, "pkg").value();
  EXPECT_TRUE(pl::build::upgrade_targets(*ctx, "pkg").value().empty()) << "once";
  const auto first = build();
  // The target took the current form, and says so.
  EXPECT_TRUE(fs::exists(folder / ".portlark/npm/twice-pkg-0.9.0.tgz")) << "moved out of the package";
  EXPECT_FALSE(fs::exists(earlier));
  EXPECT_EQ(upgrade_said, (std::vector<std::string>{
                              "npm pack now writes the tarball into .portlark/npm, which npm leaves out of every "
                              "package, so no earlier tarball goes into the next one.",
                              "Moved the tarballs earlier builds made there into .portlark/npm: twice-pkg-0.9.0.tgz."}));
  const auto stored = ctx->store.product("pkg").value().targets.front();
  EXPECT_EQ(stored.build.back().args, (std::vector<std::string>{"pack", "--pack-destination", ".portlark/npm"}));
  EXPECT_EQ(stored.outputs, std::vector<std::string>{".portlark/npm/*.tgz"});
  ASSERT_EQ(first.artifacts.size(), 1u);
  EXPECT_EQ(first.artifacts[0].path, folder / ".portlark/npm/twice-pkg-1.0.0.tgz");
  publish("1.0.0", first);

  version("1.0.1");
  const auto second = build();
  ASSERT_EQ(second.artifacts.size(), 1u);
  EXPECT_EQ(second.artifacts[0].path, folder / ".portlark/npm/twice-pkg-1.0.1.tgz");
  publish("1.0.1", second);

  // What the registry hands out for each version: the package's own files, as a clean checkout packs them.
  for (const std::string release : {"1.0.0", "1.0.1"}) {
    const fs::path into = t / ("download-" + release);
    fs::create_directories(into);
    auto fetched = testkit::run_program(npm, {"pack", "twice-pkg@" + release, "--registry", v.url()}, {},
                                        std::nullopt, into);
    ASSERT_EQ(fetched.status, 0) << fetched.err;
    EXPECT_EQ(listed(into / ("twice-pkg-" + release + ".tgz")),
              (std::vector<std::string>{"package/index.js", "package/package.json"}))
        << release;
  }
}

}  // namespace
