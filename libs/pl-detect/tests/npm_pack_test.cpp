// The npm package target's tarball goes into Portlark's ignored folder; a
// target saved in the earlier form takes that form, and no other target does.
#include <gtest/gtest.h>

#include "pl/detect/stacks/npm_pack.hpp"
#include "testkit/testkit.hpp"

namespace {

namespace npm = pl::detect::stacks::npm;
using pl::model::CommandSpec;
using pl::model::Stack;
using pl::model::Target;

// Builds a target with a fixed id, so the cases differ only in commands, outputs and stack. The
// stack defaults to the node package one; the single case that passes another shows that a
// matching command and output are not enough for the upgrade.
Target package(std::vector<CommandSpec> build, std::vector<std::string> outputs, Stack stack = Stack::node_package) {
  Target t;
  t.id = "npm-package";
  t.stack = std::move(stack);
  t.build = std::move(build);
  t.outputs = std::move(outputs);
  return t;
}

TEST(NpmPack, OnlyTheEarlierFormIsUpgraded) {
  struct Case {
    std::string name;
    Target target;
    bool upgraded;
    std::vector<std::string> args, outputs;
  };
  const CommandSpec install("npm", {"install"});
  const Case cases[] = {
      {"the earlier form", package({install, CommandSpec("npm", {"pack"})}, {"*.tgz"}), true,
       {"pack", "--pack-destination", ".portlark/npm"}, {".portlark/npm/*.tgz"}},
      {"the earlier form in a sub-folder", package({CommandSpec("npm", {"pack"}).in_dir("lib")}, {"lib/*.tgz"}), true,
       {"pack", "--pack-destination", ".portlark/npm"}, {"lib/.portlark/npm/*.tgz"}},
      {"the current form", package({npm::pack_command("")}, {npm::pack_output("")}), false,
       {"pack", "--pack-destination", ".portlark/npm"}, {".portlark/npm/*.tgz"}},
      {"a pack the person gave arguments", package({CommandSpec("npm", {"pack", "--dry-run"})}, {"*.tgz"}), false,
       {"pack", "--dry-run"}, {"*.tgz"}},
      {"another output", package({CommandSpec("npm", {"pack"})}, {"dist/*.tgz"}), false, {"pack"}, {"dist/*.tgz"}},
      {"the person's own target", package({CommandSpec("npm", {"pack"})}, {"*.tgz"}, Stack::other_named("Your build command")),
       false, {"pack"}, {"*.tgz"}},
  };
  // Each case is copied because upgrade_pack changes the target in place, and the table is const.
  for (Case c : cases) {
    EXPECT_EQ(npm::upgrade_pack(c.target), c.upgraded) << c.name;
    // The pack command is the last build step: in the first case the install stands before it, so
    // back() skips the install.
    EXPECT_EQ(c.target.build.back().args, c.args) << c.name;
    EXPECT_EQ(c.target.outputs, c.outputs) << c.name;
  }
}

// The folder is made with its ignore file before npm packs into it; npm's
// own other commands and a link in its place are left alone.
TEST(NpmPack, TheFolderIsMadeIgnored) {
  testkit::TempDir t;
  // A command that is not a pack succeeds without making anything. This has to run first, since
  // the next call creates .portlark in the same folder.
  ASSERT_TRUE(npm::make_pack_folder(CommandSpec("npm", {"install"}), t.path()));
  EXPECT_FALSE(std::filesystem::exists(t / ".portlark"));
  ASSERT_TRUE(npm::make_pack_folder(npm::pack_command(""), t.path()));
  EXPECT_TRUE(std::filesystem::is_directory(t / ".portlark/npm"));
  // The pattern "*" makes git ignore everything in the folder, the ignore file included.
  EXPECT_EQ(testkit::read_file(t / ".portlark/.gitignore"), "*\n");

  testkit::TempDir linked;
  // The link leads to a real folder that already holds npm/, so the refusal comes from the link
  // itself and not from a missing target.
  std::filesystem::create_directory_symlink(t.path(), linked / ".portlark");
  auto refused = npm::make_pack_folder(npm::pack_command(""), linked.path());
  // Stops the test here on success, as there would be no error to read below.
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().display(), (linked / ".portlark").string() +
                                           " is a link, so Portlark does not make the package's tarball in it. "
                                           "Replace it with a plain folder, then build again.");
}

}  // namespace
