/*
 * Pins the tool table and what is built on it: install hints for each host, the search for a
 * program, and the status report. The tables of hint cases pass the host, root and installed
 * programs as arguments, so one machine can check the answers for all three hosts. The path cases
 * build real scripts, folders and links in temporary folders, because the kind of file and its
 * execute bit decide the result. Some tests change the process's current folder or environment
 * before they call the code, so that setup has to come first.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "pl/json/json.hpp"
#include "pl/tools/known.hpp"
#include "testkit/scoped_env.hpp"
#include "testkit/testkit.hpp"

namespace {

namespace fs = std::filesystem;
namespace tools = pl::tools;

TEST(KnownTools, TableOrderAndVersionArguments) {
  std::vector<std::string> names;
  for (const auto& t : tools::known_tools()) names.emplace_back(t.name);
  // The whole list is compared in order, so adding, dropping or moving a row in the table fails
  // here until this list follows.
  EXPECT_EQ(names, (std::vector<std::string>{"git", "gh", "glab", "xcodebuild", "swift", "node", "npm", "cargo",
                                             "cargo-tauri", "flutter", "docker", "go", "python3", "fastlane",
                                             "vercel", "netlify", "wrangler", "web-ext", "goreleaser", "msstore"}));
  // Two tools depart from the usual argument: xcodebuild takes a single dash and go takes a bare
  // word.
  EXPECT_EQ(tools::known_tool("xcodebuild")->version_arg, "-version");
  EXPECT_EQ(tools::known_tool("go")->version_arg, "version");
  EXPECT_EQ(tools::known_tool("git")->version_arg, "--version");
  std::string_view cargo = tools::known_tool("cargo")->install_hint;
  // Only the two ends are compared, so the address between them can change without touching this
  // test.
  EXPECT_TRUE(cargo.starts_with("curl https://") && cargo.ends_with(" -sSf | sh")) << cargo;
  // Lookup is case-sensitive, and a miss is a null pointer, so callers must check before they read
  // a field.
  EXPECT_EQ(tools::known_tool("Git"), nullptr);
}

TEST(KnownTools, NpmFirst) {
  struct Case {
    std::string hint;
    // Whether npm and brew are already installed; with npm present the hint comes back as it was.
    bool npm, brew;
    std::string want;
  };
  // The hint grows only when npm is absent and the text starts with "npm i -g " including the last
  // space. "npm i -gvercel" lacks that space and passes through, as do a brew hint and an empty
  // one. With brew the advice is a brew command, without it a download page.
  const Case cases[] = {
      {"npm i -g vercel", false, true, "Install Node first: brew install node, then npm i -g vercel"},
      {"npm i -g vercel", false, false, "Install Node first from https://nodejs.org/en/download, then npm i -g vercel"},
      {"npm i -g vercel", true, false, "npm i -g vercel"},
      {"brew install node", false, true, "brew install node"},
      {"npm i -gvercel", false, true, "npm i -gvercel"},
      {"", false, false, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(tools::npm_first(c.hint, c.npm, c.brew), c.want) << c.hint;
  // The table's own hints.
  EXPECT_EQ(tools::npm_first(tools::known_tool("vercel")->install_hint, false, true),
            "Install Node first: brew install node, then npm i -g vercel");
  // npm's own hint must not be wrapped, or a user without npm would be told to install Node before
  // installing Node.
  EXPECT_EQ(tools::npm_first(tools::known_tool("npm")->install_hint, false, true), "brew install node");
}

TEST(KnownTools, HintsForTheComputerItRunsOn) {
  using pl::model::Host;
  struct Case {
    std::string_view tool, mac_hint;
    Host host;
    std::string want;
  };
  // A mac gets its hint back untouched, even an empty one. On Linux a tool with a known Debian
  // package gets an apt-get line whatever the mac hint said, and the package name can differ from
  // the program: ninja gives ninja-build. A brew hint without such a package turns into general
  // advice, while curl, npm and pip commands stay as they are.
  const Case cases[] = {
      {"go", "brew install go", Host::mac, "brew install go"},
      {"go", "brew install go", Host::linux, "sudo apt-get install golang-go"},
      {"node", "brew install node", Host::linux, "sudo apt-get install nodejs"},
      {"ninja", "brew install ninja", Host::linux, "sudo apt-get install ninja-build"},
      {"git", "xcode-select --install", Host::linux, "sudo apt-get install git"},
      {"scp", "Comes with macOS", Host::linux, "sudo apt-get install openssh-client"},
      {"docker", "Install Docker Desktop or OrbStack", Host::linux, "sudo apt-get install docker.io"},
      {"glab", "brew install glab", Host::linux, "Install glab with your system's package manager."},
      {"glab", "brew install glab", Host::windows, "Install glab with your system's package manager."},
      {"cargo", "curl https://sh.rustup.rs -sSf | sh", Host::linux, "curl https://sh.rustup.rs -sSf | sh"},
      {"vercel", "npm i -g vercel", Host::linux, "npm i -g vercel"},
      {"twine", "pip install twine", Host::linux, "pip install twine"},
      {"rsync", "", Host::linux, "sudo apt-get install rsync"},
      {"rsync", "", Host::mac, ""},
      // No install brings a program of macOS itself.
      {"xcodebuild", "Install Xcode from the App Store", Host::linux, "Needs macOS or a macOS CI runner."},
      {"xcodebuild", "Install Xcode from the App Store", Host::mac, "Install Xcode from the App Store"},
  };
  // The last argument says whether the user is root; false is what puts sudo in the expected
  // lines.
  for (const auto& c : cases) EXPECT_EQ(tools::hint_on(c.tool, c.mac_hint, c.host, false), c.want) << c.tool;
  // Root has no need of sudo, and may have none.
  EXPECT_EQ(tools::hint_on("go", "brew install go", Host::linux, true), "apt-get install golang-go");
  EXPECT_EQ(tools::debian_package("python3"), "python3");
  EXPECT_EQ(tools::debian_package("frobnicate"), std::nullopt);
#if defined(__linux__)
  // This form takes no host or user, so it reads both from the running process. The expected text
  // therefore depends on who runs the test, and the block is built on Linux only.
  EXPECT_EQ(tools::install_hint("go"), pl::model::running_as_root() ? "apt-get install golang-go"
                                                                    : "sudo apt-get install golang-go");
  EXPECT_EQ(tools::install_hint("xcodebuild"), "Needs macOS or a macOS CI runner.");
#endif
}

TEST(KnownTools, InstallHintWithoutTableRow) {
  // The text after "rustup-target:" is pasted into the command unchecked by this call: an empty
  // target leaves a trailing space. A name that is neither a table row nor of this form gives an
  // empty hint, not an error.
  EXPECT_EQ(tools::install_hint("rustup-target:aarch64-apple-darwin"), "rustup target add aarch64-apple-darwin");
  EXPECT_EQ(tools::install_hint("rustup-target:"), "rustup target add ");
  EXPECT_EQ(tools::install_hint("no-such-tool"), "");
}

TEST(KnownTools, FindOnPath) {
  testkit::TempDir t;
  // Folder a is searched before b. Three names exist in a as something that cannot be run and in b
  // as a script, so finding b's copy shows that the search moves on instead of stopping at the
  // first match by name.
  fs::path a = t / "a", b = t / "b";
  testkit::write_exec_script(a / "both", "exit 0");
  testkit::write_exec_script(b / "both", "exit 0");
  testkit::write_file(a / "noexec", "x");
  testkit::write_exec_script(b / "noexec", "exit 0");
  // A folder named like a program: it usually carries execute bits too, so those bits alone do not
  // make a program.
  fs::create_directories(a / "dir");
  testkit::write_exec_script(b / "dir", "exit 0");
  // The link's target does not exist, so the name is listed in a but leads nowhere.
  fs::create_symlink(t / "missing", a / "dangling");
  testkit::write_exec_script(b / "dangling", "exit 0");
  testkit::write_exec_script(t / "rel" / "relonly", "exit 0");
  // An empty entry and a relative one sit between the two absolute folders; the search has to get
  // past both to reach b.
  std::string path = a.string() + "::rel:" + b.string();

  struct Case {
    std::string name;
    std::optional<fs::path> want;
  };
  const Case cases[] = {
      {"both", a / "both"},   {"noexec", b / "noexec"}, {"dir", b / "dir"},
      {"dangling", b / "dangling"}, {"relonly", std::nullopt}, {"absent", std::nullopt},
      // A name with a slash is a path: returned when something exists there.
      {(a / "noexec").string(), a / "noexec"}, {(a / "nothing").string(), std::nullopt},
  };
  // A plain name needs an executable file, but a name with a slash does not: a/noexec is returned
  // here although the search above skips it.
  for (const auto& c : cases) EXPECT_EQ(tools::find_on(c.name, path), c.want) << c.name;
  EXPECT_FALSE(tools::is_executable(a / "dir"));
  EXPECT_TRUE(tools::is_executable(a / "both"));
}

// A relative program belongs to the folder its command runs in, never to the
// folder this process happens to be in.
TEST(KnownTools, FindInTheCommandsFolder) {
  testkit::TempDir t;
  testkit::write_exec_script(t / "A" / "build.sh", "exit 0");
  testkit::write_exec_script(t / "B" / "build.sh", "exit 0");
  testkit::write_exec_script(t / "A" / "sub" / "only-here", "exit 0");
  const fs::path before = fs::current_path();
  // The process now stands in B, which has a build.sh of its own. A lookup that used this folder
  // by mistake would find a real file, and the first case would show it.
  fs::current_path(t / "B");
  struct Case {
    std::string name;
    fs::path workdir;
    std::optional<fs::path> want;
  };
  // Answers are joined as written, with "./" and ".." left in, and paths compare part by part, so
  // A/./build.sh is not equal to A/build.sh. An absolute name ignores the work folder, and a bare
  // name such as sh still goes to the usual search.
  const Case cases[] = {
      {"./build.sh", t / "A", t / "A" / "./build.sh"},
      {"sub/only-here", t / "A", t / "A" / "sub/only-here"},
      {"../A/build.sh", t / "B", t / "B" / "../A/build.sh"},
      // Relative to B (this process's folder) it would exist; in A/sub it does not.
      {"./build.sh", t / "A" / "sub", std::nullopt},
      {(t / "B" / "build.sh").string(), t / "A", t / "B" / "build.sh"},
      {"sh", t / "A", tools::find("sh")},
  };
  for (const auto& c : cases) EXPECT_EQ(tools::find_in(c.name, c.workdir), c.want) << c.name;
  // A relative folder is taken from this process's folder, and the answer is absolute.
  EXPECT_EQ(tools::find_in("./build.sh", "../A"), t / "B" / "../A/./build.sh");
  // The current folder is shared by the whole process, so it is put back before the temporary
  // folder is removed and before another test runs.
  fs::current_path(before);
}

// Here find gets no path argument and works out the folders itself, so the fake bin folder has to
// be in the environment before the first call.
TEST(KnownTools, FindUsesMergedPath) {
  testkit::TempDir home;
  testkit::FakeBin bin(home.path());
  bin.add("pl-fake-tool");
  testkit::ScopedEnv scoped(bin.env());
  EXPECT_EQ(tools::find("pl-fake-tool"), bin.bin_dir() / "pl-fake-tool");
  EXPECT_EQ(tools::find("pl-no-such-tool"), std::nullopt);
}

TEST(KnownTools, Status) {
  testkit::TempDir home;
  testkit::FakeBin bin(home.path());
  // The version is the first line that is not blank, trimmed: the empty line and the one of spaces
  // and a carriage return are skipped, "  tool 2.1  \r" becomes "tool 2.1", and "more" is ignored.
  bin.add("pl-blank-first", "printf '\\n  \\r\\n  tool 2.1  \\r\\nmore\\n'");
  bin.add("pl-on-stderr", "echo 'v9 on stderr' >&2");
  // It prints a usable line but exits with 1, so the line must not count as a version.
  bin.add("pl-fails", "echo 'v1'; exit 1");
  bin.add("pl-silent", "echo '   '");
  testkit::ScopedEnv scoped(bin.env());
  struct Case {
    std::string name;
    // Holds the value as JSON text, quotes included, so that null and a string fit in one field.
    std::string version;  // JSON
  };
  const Case cases[] = {{"pl-blank-first", "\"tool 2.1\""},
                        {"pl-on-stderr", "\"v9 on stderr\""},
                        {"pl-fails", "null"},
                        {"pl-silent", "null"}};
  // The full text pins the order of the keys as well. A program whose version is null still
  // reports its path, since being found and answering are separate facts.
  for (const auto& c : cases)
    EXPECT_EQ(pl::json::to_pretty(tools::status(c.name)),
              "{\n  \"name\": \"" + c.name + "\",\n  \"path\": \"" + (bin.bin_dir() / c.name).string() +
                  "\",\n  \"version\": " + c.version + ",\n  \"install_hint\": \"\",\n  \"used_for\": \"\"\n}");
  // The version argument is "--version" outside the table.
  EXPECT_EQ(bin.calls("pl-fails"), (std::vector<std::vector<std::string>>{{"--version"}}));
  // A table row whose program is not found: path and version are null, while the hint and the use
  // still come from the table.
  EXPECT_EQ(pl::json::to_pretty(tools::status("msstore")),
            "{\n  \"name\": \"msstore\",\n  \"path\": null,\n  \"version\": null,\n  \"install_hint\": "
            "\"Microsoft Store Developer CLI (Windows only)\",\n  \"used_for\": \"Microsoft Store\"\n}");
}

}  // namespace
