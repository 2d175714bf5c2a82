// Reading back CI-built files: artifact names, the recognition of one file,
// versions and processors in names, walking the download folder, and moving
// a file across volumes.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cerrno>

#include "ci_products.hpp"
#include "pl/flow/ci/files.hpp"
#include "pl/flow/ci/recognise.hpp"
#include "pl/flow/ci/workflow.hpp"
#include "testkit/testkit.hpp"

namespace {

using namespace ci_test;
using namespace pl::flow::ci;
using model::Platform;
using model::Stack;
namespace fs = std::filesystem;

std::string parsed(std::string_view name) {
  auto a = parse_artifact_name(name);
  if (!a) return "none";
  return a->target_id + "/" + std::string(pl::flow::ci_plan::os_word(a->os)) + "/" +
         std::string(pl::flow::ci_plan::arch_word(a->arch));
}

TEST(CiArtifactName, Table) {
  struct Case {
    std::string name, want;
  } cases[] = {
      {"portlark-cli-x86_64-linux-arm64", "cli-x86_64/linux/arm64"},
      {"portlark-app-windows-x64", "app/windows/x64"},
      {"portlark-windows-installer-windows-x64", "windows-installer/windows/x64"},
      {"portlark-a-macos-universal", "a/macos/universal"},
      {"portlark-a-linux-x86", "a/linux/x86"},
      {"portlark-app-win-x64", "none"},
      {"portlark-windows-x64", "none"},
      {"portlark--windows-x64", "none"},
      {"portlark-app-windows-amd64", "none"},
      {"portlark-app-windows-X64", "none"},
      {"PORTLARK-app-windows-x64", "none"},
      {"portlark-", "none"},
      {"portlark-release-all-all", "none"},
      {"", "none"},
  };
  for (const auto& c : cases) EXPECT_EQ(parsed(c.name), c.want) << c.name;
}

TEST(CiArtifactName, ReadFromAWorkflow) {
  const std::string text =
      "jobs:\n  a:\n    name: Windows (x64)\n      - name: Upload files\n        with:\n"
      "          name: portlark-cli-windows-x64\n          name: 'portlark-b-linux-x64'\r\n"
      "  name:  \"portlark-c\"  \nname: portlark-d\nxname: portlark-e\n";
  EXPECT_EQ(workflow_artifacts(text),
            (std::vector<std::string>{"portlark-cli-windows-x64", "portlark-b-linux-x64", "portlark-c", "portlark-d"}));
  const auto plan = pl::flow::ci_plan::ci_plan(atlas());
  EXPECT_EQ(workflow_artifacts(pl::flow::ci_workflow::workflow_text(atlas(), *plan, pl::flow::ci_workflow::Updater::none, "main")),
            (std::vector<std::string>{"portlark-cli-windows-x64", "portlark-cli-linux-x64", "portlark-cli-linux-arm64"}));
}

std::string recognised(std::string_view artifact, std::string_view file, const model::Product& p) {
  const auto r = recognise(artifact, file, p);
  if (r.get_if<Recognition::Signature>()) return "signature";
  if (r.get_if<Recognition::Skip>()) return "skip";
  if (r.get_if<Recognition::Unplaced>()) return "unplaced";
  const auto& f = *r.get_if<Recognition::File>();
  return f.target_id + "/" + f.kind + "/" + std::string(pl::flow::ci_plan::os_word(f.os)) + "/" +
         (f.arch ? std::string(pl::flow::ci_plan::arch_word(*f.arch)) : "-") + "/" +
         std::string(model::name(f.platform));
}

TEST(CiRecognise, Table) {
  const auto app = product("a", "A", {Stack::tauri},
                           {target("windows-installer", Platform::windows), target("cli", Platform::cli)});
  const auto tools = product("t", "T", {Stack::go_module}, {target("cli", Platform::cli), target("x", Platform::cli)});
  const auto empty = product("e", "E", {Stack::go_module});
  struct Case {
    std::string artifact, file;
    const model::Product* product;
    std::string want;
  } cases[] = {
      {"portlark-app-linux-x64", "App.exe", &app, "app/exe/linux/x64/linux"},
      {"portlark-app-windows-arm64", "App.MSI.SIG", &app, "signature"},
      {"", "App_1.0_x64-setup.exe", &app, "/exe/windows/x64/windows"},
      {"", "app-aarch64.AppImage", &app, "/appimage/linux/arm64/linux"},
      {"", "a.deb", &app, "/deb/linux/-/linux"},
      {"", "a.rpm", &app, "/rpm/linux/-/linux"},
      {"", "A.dmg", &app, "/dmg/macos/-/mac_o_s"},
      {"", "A.app.tar.gz", &app, "/updater/macos/-/mac_o_s"},
      {"portlark-app-linux-x64", "A.app.tar.gz", &app, "app/updater/linux/x64/linux"},
      {"dl", "app.zip", &app, "unplaced"},
      {"", "app-linux.zip", &app, "/zip/linux/-/linux"},
      {"portlark-tool-linux-x64", "tool.tar.gz", &tools, "tool/tarball/linux/x64/cli"},
      {"portlark-cli-linux-arm64", "tool.tgz", &tools, "cli/tarball/linux/arm64/cli"},
      {"portlark-cli-windows-x64", "tool.zip", &app, "cli/zip/windows/x64/cli"},
      {"portlark-windows-installer-windows-x64", "tool.zip", &app, "windows-installer/zip/windows/x64/windows"},
      {"portlark-other-linux-x64", "tool.zip", &app, "other/zip/linux/x64/linux"},
      {"portlark-tool-linux-x64", "tool.tar.gz", &empty, "tool/tarball/linux/x64/linux"},
      {"", "tool.tar.gz", &tools, "unplaced"},
      {"", "RELEASES", &app, "skip"},
      {"", "latest.yml", &app, "skip"},
      {"", "latest-linux.YAML", &app, "skip"},
      {"", "builder-debug.yml", &app, "skip"},
      {"", "app.exe.blockmap", &app, "skip"},
      {"", "app.pdb", &app, "skip"},
      {"", "App-1.0-full.nupkg", &app, "skip"},
      {"", ".DS_Store", &app, "skip"},
      {"", "other.yml", &app, "unplaced"},
      {"", "latest.json", &app, "unplaced"},
      {"", "notes.txt", &app, "unplaced"},
  };
  for (const auto& c : cases) EXPECT_EQ(recognised(c.artifact, c.file, *c.product), c.want) << c.artifact << " " << c.file;
}

TEST(CiNames, VersionAndArch) {
  struct V {
    std::string name;
    std::optional<std::string> want;
  } versions[] = {
      {"app-1.2.3-beta.dmg", "1.2.3"}, {"app_1.2.3.zip", "1.2.3"},     {"app-1.2.3.4.zip", "1.2.3"},
      {"1.2.3", "1.2.3"},             {"app-v1.2.3.deb", std::nullopt}, {"app-1.2.deb", std::nullopt},
      {"x-1..2.3-4.5.6", "4.5.6"},    {"a-10.20.30", "10.20.30"},     {"a-1.2.", std::nullopt},
      {"app2.0.1-3.4.5", "3.4.5"},    {"", std::nullopt},
  };
  for (const auto& v : versions) EXPECT_EQ(version_in_name(v.name), v.want) << v.name;

  using pl::flow::ci_plan::Arch;
  struct A {
    std::string name;
    std::optional<Arch> arch;
    std::string want;
  } arches[] = {
      {"App.app.tar.gz", Arch::arm64, "App_aarch64.app.tar.gz"},
      {"App.app.tar.gz", Arch::x64, "App_x64.app.tar.gz"},
      {"App.app.tar.gz", Arch::universal, "App_universal.app.tar.gz"},
      {"App.app.tar.gz", Arch::x86, "App.app.tar.gz"},
      {"App.app.tar.gz", std::nullopt, "App.app.tar.gz"},
      {"App_x64.app.tar.gz", Arch::arm64, "App_x64.app.tar.gz"},
      {"App.tar.gz", Arch::arm64, "App.tar.gz"},
  };
  for (const auto& a : arches) EXPECT_EQ(with_arch(a.name, a.arch), a.want) << a.name;
}

TEST(CiFiles, WalkNamesEachFileByItsArtifact) {
  testkit::TempDir dir;
  testkit::write_file(dir / "top.txt", "");
  testkit::write_file(dir / "portlark-b-linux-x64/x/deep/b.deb", "");
  testkit::write_file(dir / "portlark-b-linux-x64/a.deb", "");
  testkit::write_file(dir / "B/c", "");
  fs::create_symlink(dir / "top.txt", dir / "link.txt");
  fs::create_directory_symlink(dir / "B", dir / "linked");
  ::mkfifo((dir / "fifo").c_str(), 0600);
  std::vector<std::string> got;
  for (const auto& [artifact, path] : walk(dir.path()))
    got.push_back(artifact + "|" + fs::relative(path, dir.path()).string());
  EXPECT_EQ(got, (std::vector<std::string>{"B|B/c", "portlark-b-linux-x64|portlark-b-linux-x64/a.deb",
                                           "portlark-b-linux-x64|portlark-b-linux-x64/x/deep/b.deb", "|top.txt"}));
  EXPECT_TRUE(walk(dir / "missing").empty());
}

int cross_device(const char*, const char*) {
  errno = EXDEV;
  return -1;
}

TEST(CiFiles, MoveAcrossVolumesCopiesThenRemovesTheSource) {
  testkit::TempDir dir;
  testkit::write_file(dir / "src/app.deb", "bytes");
  fs::permissions(dir / "src/app.deb", fs::perms(0751));
  fs::create_directory(dir / "out");
  testkit::write_file(dir / "out/.app.deb.portlark-tmp", "stale");
  ASSERT_TRUE(move_file_with(dir / "src/app.deb", dir / "out/app.deb", &cross_device));
  EXPECT_EQ(testkit::read_file(dir / "out/app.deb"), "bytes");
  EXPECT_EQ(fs::status(dir / "out/app.deb").permissions() & fs::perms::all, fs::perms(0751));
  EXPECT_FALSE(fs::exists(dir / "src/app.deb"));
  EXPECT_FALSE(fs::exists(dir / "out/.app.deb.portlark-tmp"));

  // A failed copy keeps the source and leaves no temporary file.
  testkit::write_file(dir / "src/b.deb", "b");
  auto failed = move_file_with(dir / "src/b.deb", dir / "gone/b.deb", &cross_device);
  ASSERT_FALSE(failed);
  EXPECT_NE(failed.error().display().find("gone/.b.deb.portlark-tmp"), std::string::npos) << failed.error().display();
  EXPECT_TRUE(fs::exists(dir / "src/b.deb"));
  fs::create_directory(dir / "out/c.deb");  // the final rename onto a folder fails
  testkit::write_file(dir / "src/c.deb", "c");
  ASSERT_FALSE(move_file_with(dir / "src/c.deb", dir / "out/c.deb", &cross_device));
  EXPECT_TRUE(fs::exists(dir / "src/c.deb"));
  EXPECT_FALSE(fs::exists(dir / "out/.c.deb.portlark-tmp"));
  EXPECT_FALSE(move_file_with(dir / "src/none", dir / "out/none", &cross_device));

  // The plain rename.
  ASSERT_TRUE(move_file(dir / "src/c.deb", dir / "out/d.deb"));
  EXPECT_EQ(testkit::read_file(dir / "out/d.deb"), "c");
}

}  // namespace
