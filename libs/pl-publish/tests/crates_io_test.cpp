// The crate registry kind in this process: the manifest search, the publish
// rule and the default registry over fixture folders, the dirty-tree
// sentence, and the filing's working-tree check on real git repositories.
#include "pl/publish/kinds/crates_io.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "pl/json/json.hpp"
#include "pl/publish/input.hpp"
#include "testkit/testkit.hpp"

namespace {

namespace fs = std::filesystem;
namespace crates = pl::publish::crates_io;

// Starts with a space to follow the first sentence directly. As a string_view it has to be turned
// into a std::string before it can be joined with +.
constexpr std::string_view kTail = " Portlark publishes only to crates.io, so nothing was published.";

pl::model::DestinationConfig config(std::map<std::string, std::string> settings = {}) {
  pl::model::DestinationConfig c;
  c.kind = "crates-io";
  c.label = "crates";
  c.settings = std::move(settings);
  return c;
}

// Folds success and refusal into one string, so a table can hold either in the same column and a
// mismatch prints the full message.
std::string outcome(const pl::Status& s) { return s ? "ok" : s.error().display(); }

// Every manifest that must not be found carries a name of its own, so a case that finds one also
// tells which rule was broken.
TEST(CratesIo, ManifestSearchSkipsBuildFoldersHiddenOnesAndLinks) {
  testkit::TempDir t;
  const fs::path root = t / "p";
  // An empty rel writes the manifest of the root itself, which the end of the test relies on.
  auto crate = [&](const fs::path& rel, std::string_view name) {
    testkit::write_file(root / rel / "Cargo.toml", "[package]\nname = \"" + std::string(name) + "\"\n");
  };
  // A workspace manifest without [package] has no name to match, so the search must carry on below
  // it.
  testkit::write_file(root / "Cargo.toml", "[workspace]\nmembers = [\"*\"]\n");
  // Folder f is six levels below the root and g is seven, one on each side of the depth used by
  // most cases.
  crate("a/b/c/d/e/f", "six");
  crate("a/b/c/d/e/f/g", "seven");
  crate("target/package/t", "built");
  crate("node_modules/n", "module");
  crate(".hidden", "hidden");
  // A target folder is skipped wherever it appears, not just directly under the root.
  crate("x/target", "in-target");
  testkit::write_file(t / "elsewhere/Cargo.toml", "[package]\nname = \"linked\"\n");
  // The link leads out of the product to a valid manifest, so following it would publish by the
  // rule of a crate that is not part of the product.
  fs::create_directory_symlink(t / "elsewhere", root / "linked");
  // The missing bracket makes this file unreadable as TOML; it is passed over and does not end the
  // search with an error.
  testkit::write_file(root / "broken/Cargo.toml", "[package\nname = \"broken\"\n");
  // A name that is a number is not turned into text, which is why looking for "7" finds nothing.
  testkit::write_file(root / "number/Cargo.toml", "[package]\nname = 7\n");

  const struct {
    std::string name;
    int depth;
    std::string found;  // relative to root; "" for none
  } cases[] = {
      {"six", 6, "a/b/c/d/e/f/Cargo.toml"},
      {"seven", 6, ""},
      {"seven", 7, "a/b/c/d/e/f/g/Cargo.toml"},
      {"six", 5, ""},
      {"built", 6, ""},
      {"module", 6, ""},
      {"hidden", 6, ""},
      {"in-target", 6, ""},
      {"linked", 6, ""},
      {"broken", 6, ""},
      {"7", 6, ""},
  };
  for (const auto& c : cases) {
    auto m = crates::manifest_of(root, c.name, c.depth);
    EXPECT_EQ(m ? m->path.lexically_relative(root).string() : "", c.found) << c.name << " " << c.depth;
  }
  // Replaces the workspace manifest at the root, so a search of depth 0 now has a match there.
  crate("", "top");
  auto top = crates::manifest_of(root, "top", 0);
  ASSERT_TRUE(top);
  // The result carries the parsed document along with the path, so a caller can read the publish
  // rule without opening the file again.
  EXPECT_EQ(pl::json::to_compact(*top->doc.find("package")), R"({"name":"top"})");
}

TEST(CratesIo, PublishRuleOfTheManifestAndItsWorkspace) {
  const std::string refused = "crates: Cargo.toml of acme says publish = ";
  // Only false, an empty list or a list without crates-io refuses; true and a plain string pass.
  // The workspace's value counts only when the member says publish.workspace = true, and a
  // [workspace.package] in the member's own manifest then goes before the one above it, as the
  // last case shows.
  const struct {
    std::string member;     // crates/acme/Cargo.toml after [package] name
    std::string workspace;  // the product's Cargo.toml
    std::string want;
  } cases[] = {
      {"publish = false", "", refused + "false." + std::string(kTail)},
      {"publish = []", "", refused + "false (an empty list)." + std::string(kTail)},
      {"publish = [\"company\"]", "", refused + "[\"company\"]." + std::string(kTail)},
      {"publish = ['company', 'other']", "", refused + "[\"company\", \"other\"]." + std::string(kTail)},
      {"publish = [\"company\", \"crates-io\"]", "", "ok"},
      {"publish = true", "", "ok"},
      {"publish = \"company\"", "", "ok"},
      {"", "[workspace.package]\npublish = false\n", "ok"},
      {"publish = { workspace = false }", "[workspace.package]\npublish = false\n", "ok"},
      {"publish.workspace = true", "[workspace]\n[workspace.package]\npublish = [\"company\"]\n",
       refused + "[\"company\"]." + std::string(kTail)},
      {"publish.workspace = true", "[workspace.package]\npublish = [\"company\", \"crates-io\"]\n", "ok"},
      {"publish.workspace = true", "[workspace]\n", "ok"},
      {"publish.workspace = true\n[workspace.package]\npublish = []", "[workspace.package]\npublish = true\n",
       refused + "false (an empty list)." + std::string(kTail)},
  };
  for (const auto& c : cases) {
    testkit::TempDir t;
    const fs::path root = t / "p";
    // The member text follows the name line, so a bare key lands in [package], while a case can
    // still open a further table after it.
    testkit::write_file(root / "crates/acme/Cargo.toml", "[package]\nname = \"acme\"\n" + c.member + "\n");
    // An empty text means no manifest at the root at all, which is not the same as an empty file.
    if (!c.workspace.empty()) testkit::write_file(root / "Cargo.toml", c.workspace);
    // The last argument is an empty environment, so neither the variable nor a Cargo home of the
    // machine running the test takes part.
    EXPECT_EQ(outcome(crates::check_destination(root, config({{"dir", "crates/acme"}}), "acme", {})), c.want)
        << c.member << " | " << c.workspace;
  }

  // The workspace's rule may lie above the product folder.
  testkit::TempDir t;
  // Written one level above the product folder p, so the lookup of the workspace has to climb past
  // the product's root to find the rule.
  testkit::write_file(t / "Cargo.toml", "[workspace.package]\npublish = false\n");
  testkit::write_file(t / "p/Cargo.toml", "[package]\nname = \"acme\"\npublish.workspace = true\n");
  EXPECT_EQ(outcome(crates::check_destination(t / "p", config(), "acme", {})), refused + "false." + std::string(kTail));
}

TEST(CratesIo, NamedMemberIsFoundSixLevelsDownAndNoDeeper) {
  testkit::TempDir t;
  const fs::path root = t / "p";
  testkit::write_file(root / "Cargo.toml", "[workspace]\n");
  testkit::write_file(root / "1/2/3/4/5/6/Cargo.toml", "[package]\nname = \"six\"\npublish = false\n");
  testkit::write_file(root / "1/2/3/4/5/6/7/Cargo.toml", "[package]\nname = \"seven\"\npublish = false\n");
  // Without dir the named package is searched for from the root, and six is exactly at the limit,
  // so its publish = false is found and refuses.
  EXPECT_EQ(outcome(crates::check_destination(root, config({{"package", "six"}}), "six", {})),
            "crates: Cargo.toml of six says publish = false." + std::string(kTail));
  EXPECT_EQ(outcome(crates::check_destination(root, config({{"package", "seven"}}), "seven", {})), "ok")
      << "not found, so its rule is never read";
}

TEST(CratesIo, DefaultRegistryFromTheEnvironmentAndConfigurationFiles) {
  const std::string company = "[registry]\ndefault = \"company\"\n";
  // An unset variable (nullopt) and an empty one are separate cases: the first lets the files
  // decide, the second is refused. The files are tried from the product folder upwards,
  // config.toml before config in each. A file that cannot be read as TOML or names no default is
  // passed over, while one that names crates-io ends the search.
  const struct {
    std::string name;
    std::vector<std::pair<std::string, std::string>> files;  // relative to the temporary folder
    std::optional<std::string> variable;
    bool cargo_home;
    std::string want;  // "{t}" stands for the temporary folder
  } cases[] = {
      {"nothing anywhere", {}, std::nullopt, true, "ok"},
      {"variable empty", {}, "", true, "crates: CARGO_REGISTRY_DEFAULT makes the registry  the default."},
      {"variable wins", {{"p/.cargo/config.toml", company}}, "crates-io", true, "ok"},
      {"variable other", {}, "company", true, "crates: CARGO_REGISTRY_DEFAULT makes the registry company the default."},
      {"config.toml first",
       {{"p/.cargo/config.toml", company}, {"p/.cargo/config", "[registry]\ndefault = \"crates-io\"\n"}},
       std::nullopt,
       true,
       "crates: {t}/p/.cargo/config.toml makes the registry company the default."},
      {"config without a default",
       {{"p/.cargo/config.toml", "[build]\njobs = 2\n"}, {"p/.cargo/config", company}},
       std::nullopt,
       true,
       "crates: {t}/p/.cargo/config makes the registry company the default."},
      {"nearer folder wins",
       {{".cargo/config.toml", company}, {"p/.cargo/config", "[registry]\ndefault = \"crates-io\"\n"}},
       std::nullopt,
       true,
       "ok"},
      {"parent folder",
       {{".cargo/config.toml", company}, {"p/.cargo/config.toml", "not [ toml"}},
       std::nullopt,
       true,
       "crates: {t}/.cargo/config.toml makes the registry company the default."},
      {"cargo home",
       {{"home/config", company}},
       std::nullopt,
       true,
       "crates: {t}/home/config makes the registry company the default."},
      {"no cargo home", {{"home/config.toml", company}}, std::nullopt, false, "ok"},
      {"not utf-8", {{"p/.cargo/config.toml", "[registry]\ndefault = \"x\"\n# \xff\n"}}, std::nullopt, true, "ok"},
  };
  for (const auto& c : cases) {
    // A new folder for each case, since a configuration file left by the case before would change
    // the answer.
    testkit::TempDir t;
    fs::create_directories(t / "p");
    testkit::write_file(t / "p/Cargo.toml", "[package]\nname = \"acme\"\n");
    for (const auto& [rel, text] : c.files) testkit::write_file(t / rel, text);
    crates::Environment env;
    env.registry_default = c.variable;
    // Left unset otherwise, and the file in home is then not looked at even though it exists.
    if (c.cargo_home) env.cargo_home = t / "home";
    std::string want = c.want == "ok" ? "ok" : c.want + std::string(kTail);
    // The folder's name is known only at run time, so the three characters of the marker are
    // swapped for it here.
    if (auto at = want.find("{t}"); at != std::string::npos) want.replace(at, 3, t.str());
    EXPECT_EQ(outcome(crates::check_destination(t / "p", config(), "acme", env)), want) << c.name;
  }
}

TEST(CratesIo, DefaultRegistryOfOneFile) {
  // The dotted key and the table are the same thing in TOML and both count. A default that is no
  // string, a [registries] entry alone and broken text all give none.
  const std::pair<std::string, std::string> cases[] = {
      {"[registry]\ndefault = \"company\"\n", "company"},
      {"registry.default = 'x'\n", "x"},
      {"[registry]\ndefault = 3\n", "none"},
      {"[registries.company]\nindex = \"sparse+https://crates.registry.example/\"\n", "none"},
      {"[registry\n", "none"},
      {"", "none"},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(crates::default_registry(text).value_or("none"), want) << text;
}

TEST(CratesIo, CrateName) {
  testkit::TempDir t;
  testkit::write_file(t / "crates/acme/Cargo.toml", "[package]\nname = \"acme\"\n");
  testkit::write_file(t / "Cargo.toml", "[workspace]\n");
  // The setting goes before the manifest and loses its outer spaces. With no setting only the
  // manifest in the chosen folder is read: the root holds just a workspace, and acme further down
  // is not picked up. A name beginning with - is refused because cargo would read it as an option.
  const std::pair<std::map<std::string, std::string>, std::string> cases[] = {
      {{{"dir", "crates/acme"}}, "acme"},
      {{{"package", " acme-cli "}}, "acme-cli"},
      {{}, "crates: no Cargo.toml with [package] name in " + t.str() + "; set \"package\""},
      {{{"dir", "crates"}},
       "crates: no Cargo.toml with [package] name in " + (t / "crates").string() + "; set \"package\""},
      {{{"package", "--registry=company"}},
       "crates: the crate name \"--registry=company\" begins with - or holds a space or a control character, so it "
       "is not passed to cargo. Fix \"package\" or the name in Cargo.toml."},
  };
  for (const auto& [settings, want] : cases) {
    auto name = crates::crate_name_of(t.path(), config(settings));
    EXPECT_EQ(name ? *name : name.error().display(), want);
  }
}

TEST(CratesIo, DirtyMessageCountsAndCutsAtFive) {
  const std::string middle =
      "cargo publish refuses to run with uncommitted changes, because the published crate must "
      "match your code. T";
  // The count is of all entries while the list stops after five: five entries are shown in full,
  // seven become five names and "and more" but still say 7 files. One entry switches the sentence
  // to the singular.
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"M Cargo.toml"}, "H: 1 file of acme 1.0.0 is not committed (M Cargo.toml). "},
      {{"a", "b", "c"}, "H: 3 files of acme 1.0.0 are not committed (a; b; c). "},
      {{"a", "b", "c", "d", "e"}, "H: 5 files of acme 1.0.0 are not committed (a; b; c; d; e). "},
      {{"a", "b", "c", "d", "e", "f", "g"}, "H: 7 files of acme 1.0.0 are not committed (a; b; c; d; e; and more). "},
  };
  for (const auto& [entries, want] : cases)
    EXPECT_EQ(crates::dirty_message("acme", "1.0.0", entries, "H", "T"), want + middle);
  // Each line is trimmed at both ends, which drops the space before M and the carriage return, and
  // lines left empty are not counted as files.
  EXPECT_EQ(crates::entries_of(" M Cargo.toml\n\n?? new.rs\r\n  \n"),
            (std::vector<std::string>{"M Cargo.toml", "?? new.rs"}));
}

TEST(CratesIo, CommandLines) {
  pl::publish::PublishInput in;
  in.product.root = "/p";
  in.config = config(
      {{"package", "acme"}, {"dir", "crates/acme"}, {"tool_path.cargo", "/opt/cargo"}, {"tool_path.git", "/opt/git"}});
  in.version = "1.2.0";
  // The folder goes into cwd and the package into -p. No token appears here: env is empty, and the
  // run adds the variable only when it has one.
  EXPECT_EQ(
      pl::json::to_compact(crates::publish_cmd(in)),
      R"({"program":"/opt/cargo","args":["publish","--registry","crates-io","-p","acme"],"cwd":"crates/acme","env":{}})");
  // The path "." after -- limits git's answer to the folder it runs in, which is the package
  // folder given as cwd. That is what keeps changes elsewhere in the repository out of the count.
  EXPECT_EQ(pl::json::to_compact(crates::status_cmd(in.config)),
            R"({"program":"/opt/git","args":["-c","core.fsmonitor=false","-c","core.hooksPath=/dev/null","status",)"
            R"("--porcelain","--ignore-submodules=dirty","--","."],"cwd":"crates/acme","env":{}})");
  // With no settings the programs are named without a path, cwd is empty and -p is left out.
  in.config = config();
  EXPECT_EQ(pl::json::to_compact(crates::publish_cmd(in)),
            R"({"program":"cargo","args":["publish","--registry","crates-io"],"cwd":"","env":{}})");
  EXPECT_EQ(*crates::check_url(in, "acme"), "https://crates.io/api/v1/crates/acme/1.2.0");
  // Both trailing slashes are dropped but the path reg is kept, so a base may lie below the root
  // of its server.
  in.config.settings["api_base"] = "http://127.0.0.1:9/reg//";
  EXPECT_EQ(*crates::check_url(in, "acme"), "http://127.0.0.1:9/reg/api/v1/crates/acme/1.2.0");
  in.config.settings["api_base"] = "https://crates.registry.example";
  EXPECT_FALSE(crates::check_url(in, "acme")) << "a test address names this machine only";
}

struct CratesRequest : ::testing::Test {
  testkit::TempDir t;
  testkit::GitRepo repo{t / "repo"};
  pl::model::Product product;
  // The product root is taken from the repository, and the commit comes last so that a test's
  // first check sees a clean tree.
  CratesRequest() {
    product.root = repo.dir();
    repo.write("Cargo.toml", "[workspace]\n");
    repo.write("README.md", "hello\n");
    repo.write("crates/acme/Cargo.toml", "[package]\nname = \"acme\"\n");
    repo.commit("first");
  }
  // The default version starts with v, yet the messages expect 1.2.0: the check drops the letter
  // before it names the version.
  std::string check(std::map<std::string, std::string> settings, std::string_view version = "v1.2.0",
                    std::chrono::milliseconds limit = crates::kStatusLimit) {
    return outcome(crates::check_request_with(product, config(std::move(settings)), version, limit));
  }
};

TEST_F(CratesRequest, RefusesUncommittedFilesOfThePackageFolderOnly) {
  const std::string inside =
      " cargo publish refuses to run with uncommitted changes, because the published crate "
      "must match your code. Commit them (git add and git commit), then ask again.";
  const std::map<std::string, std::string> acme{{"dir", "crates/acme"}};
  EXPECT_EQ(check(acme), "ok");
  repo.write("README.md", "changed\n");
  EXPECT_EQ(check(acme), "ok") << "a change outside the package folder";
  repo.write("crates/acme/Cargo.toml", "[package]\nname = \"acme\"\nversion = \"1.2.0\"\n");
  // The path is given from the repository root, although git is run inside crates/acme.
  EXPECT_EQ(
      check(acme),
      "Commit the version change first: 1 file of acme 1.2.0 is not committed (M crates/acme/Cargo.toml)." + inside);
  // Writes a.rs to f.rs, six untracked files that make seven with the changed manifest. New files
  // therefore count like changed ones, and the list passes its limit of five.
  for (char c = 'a'; c < 'g'; ++c) repo.write(std::string("crates/acme/") + c + ".rs", "");
  // The spaces around the version must not reach the message.
  EXPECT_EQ(check(acme, " 1.2.0 "),
            "Commit the version change first: 7 files of acme 1.2.0 are not committed (M crates/acme/Cargo.toml; "
            "?? crates/acme/a.rs; ?? crates/acme/b.rs; ?? crates/acme/c.rs; ?? crates/acme/d.rs; and more)." +
                inside);
}

TEST_F(CratesRequest, AcceptsWhatItCannotExamine) {
  // Makes the tree dirty, so an ok below means that git gave no usable answer and not that there
  // was nothing to report. The root has no crate name either, and that becomes an error only once
  // a change is found.
  repo.write("crates/acme/Cargo.toml", "[package]\nname = \"acme\"\nversion = \"9\"\n");
  const fs::path hangs = t / "bin/hangs", fails = t / "bin/fails";
  // Prints a change before it hangs, and the next script prints one before it fails, so output
  // from a git that did not finish well must be thrown away.
  testkit::write_exec_script(hangs, "echo 'M Cargo.toml'\nexec sleep 60\n");
  testkit::write_exec_script(fails, "echo 'M Cargo.toml'\nexit 128\n");
  const auto before = std::chrono::steady_clock::now();
  EXPECT_EQ(check({{"tool_path.git", hangs.string()}}, "1.2.0", std::chrono::milliseconds(300)), "ok")
      << "a git that hangs is stopped at the limit and finds nothing";
  // The bound is far above the 300 ms limit to allow for a slow machine, but well under the 60
  // seconds of sleep, so it fails only if the limit is not kept.
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(30))
      << "stopped long before the minute it sleeps, its configuration query included";
  EXPECT_EQ(check({{"tool_path.git", fails.string()}}), "ok");
  EXPECT_EQ(check({{"tool_path.git", (t / "bin/missing").string()}}), "ok");
  EXPECT_EQ(check({{"dir", "crates/none"}}), "ok") << "no such folder";
  // The folder bin lies beside the repository and not inside it, so git finds none there.
  product.root = t / "bin";
  EXPECT_EQ(check({}), "ok") << "no repository";
  // Put back before the next case, whose ../bin is judged against the repository folder. That
  // folder exists, but leaving the product is a wrong setting and is refused, unlike a folder that
  // is merely missing.
  product.root = repo.dir();
  EXPECT_EQ(check({{"dir", "../bin"}}), "crates: the setting dir is ../bin, which is outside the product folder (" +
                                            repo.dir().string() + "). Name a folder inside it.");
  // A change it sees, without a crate name to tell.
  EXPECT_EQ(check({}), "crates: no Cargo.toml with [package] name in " + repo.dir().string() + "; set \"package\"");
}

}  // namespace
