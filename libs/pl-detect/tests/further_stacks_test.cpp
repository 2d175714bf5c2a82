// Sites, Ruby gems, Gradle and Maven, CMake, .NET, Deno and Python setup files,
// each recognised in one folder, and the text helpers they share.
#include <gtest/gtest.h>


#include "pl/detect/stacks.hpp"
#include "pl/detect/detect.hpp"
#include "pl/detect/stacks/extra.hpp"
#include "pl/runner/run.hpp"
#include "testkit/testkit.hpp"
#include "texts.hpp"

namespace {

using namespace pl::detect;
using namespace pl::detect::stacks;
using namespace pl::detect::stacks::extra;
namespace model = pl::model;
namespace fs = std::filesystem;
using testkit::write_file;
using Strings = std::vector<std::string>;

// "id | name | platform | commands | outputs | requires" of one target.
std::string shape(const model::Target& t) {
  // The trailing underscore in `requires_` is needed because `requires` is a keyword from C++20
  // on. Each separator is written before every element except the first, so two commands read "a;
  // b". An empty list leaves its field blank but keeps the bars, so the fields stay in their
  // places.
  std::string commands, outputs, requires_;
  for (const auto& c : t.build) commands += (commands.empty() ? "" : "; ") + c.display();
  for (const auto& o : t.outputs) outputs += (outputs.empty() ? "" : " ") + o;
  for (const auto& r : t.requires_) requires_ += (requires_.empty() ? "" : " ") + r;
  return t.id + " | " + t.name + " | " + std::string(model::name(t.platform)) + " | " + commands + " | " + outputs +
         " | " + requires_;
}

// An element of `acc.targets` wraps the target together with an id and a folder of its own. Just
// the inner target is printed here, so tests that care about the folder look at the element
// itself.
Strings shapes(const Acc& acc) {
  return texts::each(acc.targets, [](const auto& p) { return shape(p.target); });
}

// The values stand in the order in which they were offered. Depth and rank are dropped, so a test
// that depends on them reads `acc.names` directly.
Strings names(const Acc& acc) {
  Strings all;
  for (const auto& n : acc.names) all.push_back(n.value);
  return all;
}

Strings labels(const Acc& acc) { return texts::labels(acc.stacks); }

// Runs dir_stacks on a fresh folder holding `files` (a name ending in "/" is a folder).
struct Folder {
  // `root` must stay declared before `acc`. Members are initialised in this order, and `acc` takes
  // its path from a directory that has to exist already. On destruction `acc` goes first and the
  // directory last.
  testkit::TempDir root;
  Acc acc{root.path()};
  // The pairs hold plain pointers that are used while the constructor runs and not kept, so a
  // caller may pass the `c_str()` of a local string. For a folder entry the text is ignored, which
  // is why those entries carry "".
  explicit Folder(std::initializer_list<std::pair<const char*, const char*>> files) {
    for (const auto& [name, text] : files) {
      if (std::string_view(name).ends_with("/"))
        fs::create_directories(root / name);
      else
        write_file(root / name, text);
    }
  }
  // Detection runs here and not in the constructor, so a test can change `acc` first, for instance
  // by claiming a folder. The result is a reference into this object: tests call this once and
  // then read the `acc` member, or use a temporary within a single expression.
  Acc& stacks() {
    dir_stacks(acc, root.path(), "", 0);
    return acc;
  }
};

// These cases fix what `capture` hands back: the first group of the first match, trimmed, or
// nothing when that is blank, unset or the pattern is invalid.
TEST(FurtherStacksText, Capture) {
  // The raw string needs the delimiter `re` because the pattern itself contains `)"`, which would
  // end a plain raw string. Two assignments match here. The first one wins, and its " pkg " comes
  // back without the outer spaces.
  EXPECT_EQ(capture(R"re(name\s*=\s*"([^"]*)")re", "x\nname = \" pkg \"\nname=\"other\""), "pkg");
  EXPECT_EQ(capture(R"((?i)PROJECT\((\w+))", "project(hello C)"), "hello");
  EXPECT_EQ(capture(R"re(name="([^"]*)")re", R"(name="  ")"), std::nullopt);       // blank
  // The first match is the "a", taken by the left branch, so group 1 is unset. The later "b" would
  // have filled the group, but the search does not go on to it.
  EXPECT_EQ(capture(R"(a|(b))", "a b"), std::nullopt);                         // group took no part
  EXPECT_EQ(capture(R"(name=(()", "name=("), std::nullopt);                    // does not compile
  // The text does contain "name=", but the "e" before it means there is no word boundary there, so
  // `\b` rejects it.
  EXPECT_EQ(capture(R"(\bname=(\w+))", "rename=x"), std::nullopt);
  EXPECT_EQ(capture(R"(é=(\w+))", "é=ü"), "ü");                                // UTF-8 and Unicode classes
  // `(?s)` lets the dot cross the newline inside the first paragraph. The lazy `.*?` stops at the
  // nearest closing tag; a greedy one would run to the last tag and take the "b" along, leaving
  // "d" instead of "bd".
  EXPECT_EQ(remove_all("(?s)<p>.*?</p>", "<p>a\n</p>b<p>c</p>d"), "bd");
  EXPECT_EQ(capture_all(R"(x(\d))", "x1 y x2 x3"), (Strings{"1", "2", "3"}));
}

// `yaml_value` takes `title` at the start of a line, so indented keys belong to something else and
// do not count. A blank title is passed over in favour of a later one. Quotes are removed before
// trimming, which turns `' spaced '` into "spaced", and a trailing carriage return does no harm.
TEST(FurtherStacksText, YamlTitle) {
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"title: \"My Site\"\n", "My Site"},
      {"  title: Indented\n", std::nullopt},
      {"title: \"\"\ntitle: 'Later'\r\n", "Later"},
      {"title:  ' spaced '  \n", "spaced"},
      {"subtitle: x\ntitles: y\n", std::nullopt},
      {"baseURL: /\ntitle: Last", "Last"},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(yaml_value(text), want) << text;
}

TEST(Hugo, SiteNeedsItsOwnConfigOrSiteFolders) {
  // Many tools use a file called config.toml, so its presence alone proves nothing, even with a
  // title in it. The `layouts` folder in the next case is what tips the decision.
  EXPECT_TRUE(Folder({{"config.toml", "title = 'x'"}}).stacks().stacks.empty());
  Folder site({{"config.toml", "title = 'Blog'"}, {"layouts/", ""}});
  EXPECT_EQ(labels(site.stacks()), Strings{"Hugo"});
  EXPECT_EQ(names(site.acc), Strings{"Blog"});
  EXPECT_EQ(shapes(site.acc), Strings{"web | Website | web | hugo | public | hugo"});

  // hugo.* wins over config.*, whatever the folders.
  const std::pair<std::pair<const char*, const char*>, Strings> titles[] = {
      {{"hugo.yaml", "title: \"My Site\"\n"}, {"My Site"}},
      {{"hugo.yml", "  title: Nested\n"}, {}},
      {{"hugo.json", R"({"title":"Json Site"})"}, {"Json Site"}},
      {{"hugo.json", R"({"title":3})"}, {}},
      {{"hugo.toml", "title = \"Toml Site\"\n[params]\ntitle = \"no\"\n"}, {"Toml Site"}},
  };
  // Every folder also holds a config.toml titled "Other", and no case expects that name. Where the
  // hugo.* file gives no usable title, as with the nested one or the number 3, the name stays
  // empty instead of falling back to the other file.
  for (const auto& [file, want] : titles) {
    // `file` is itself a name and text pair, so it stands as the first entry of the list beside
    // the fixed config.toml.
    Folder f({file, {"config.toml", "title = 'Other'"}});
    EXPECT_EQ(labels(f.stacks()), Strings{"Hugo"}) << file.first;
    EXPECT_EQ(names(f.acc), want) << file.first;
  }
}

TEST(RubyGem, FirstSpecByNameAndItsNameAssignment) {
  // b.gemspec is written first, yet a.gemspec is chosen, so the order is by name. The chosen spec
  // has no name assignment, and its file name supplies "a"; the 'bee' in the other spec is not
  // used to fill the gap.
  Folder two({{"b.gemspec", "s.name = 'bee'"}, {"a.gemspec", "Gem::Requirement.new do |g|\nend\n"}});
  EXPECT_EQ(labels(two.stacks()), Strings{"Ruby gem"});
  EXPECT_EQ(names(two.acc), Strings{"a"});
  EXPECT_EQ(shapes(two.acc), Strings{"gem | Ruby gem | package | gem build a.gemspec | *.gem | gem"});

  // The odd double extension matters in the next case. With a name assignment in the text, the
  // file name plays no part, whatever the variable before `.name` is called or how wide the
  // spacing is.
  Folder named({{"tool.gemspec.gemspec", "gem.name    = \"fancy-tool\""}});
  EXPECT_EQ(names(named.stacks()), Strings{"fancy-tool"});
  Folder unnamed({{"tool.gemspec.gemspec", ""}});
  // Both `.gemspec` endings come off. Removing one extension alone would leave "tool.gemspec".
  EXPECT_EQ(names(unnamed.stacks()), Strings{"tool"});
  // A folder of that name counts too; its unreadable text gives no name assignment.
  Folder dir({{"lib.gemspec/", ""}});
  EXPECT_EQ(names(dir.stacks()), Strings{"lib"});
  EXPECT_EQ(shapes(dir.acc), Strings{"gem | Ruby gem | package | gem build lib.gemspec | *.gem | gem"});
}

TEST(Jekyll, NeedsConfigAndJekyllInGemfile) {
  EXPECT_TRUE(Folder({{"_config.yml", "title: Blog"}, {"Gemfile", "gem 'rails'"}}).stacks().stacks.empty());
  // The gem name is compared with its case, so 'Jekyll' does not count as the gem `jekyll`.
  EXPECT_TRUE(Folder({{"_config.yml", "title: Blog"}, {"Gemfile", "gem 'Jekyll'"}}).stacks().stacks.empty());
  EXPECT_TRUE(Folder({{"Gemfile", "gem 'jekyll'"}}).stacks().stacks.empty());
  // This covers the second spellings: `.yaml` for `.yml`, double quotes around the gem and a
  // version requirement after it.
  Folder site({{"_config.yaml", "title: 'Notes'"}, {"Gemfile", "gem \"jekyll\", \"~> 4.3\""}});
  EXPECT_EQ(labels(site.stacks()), Strings{"Jekyll"});
  EXPECT_EQ(names(site.acc), Strings{"Notes"});
  EXPECT_EQ(shapes(site.acc), Strings{"web | Website | web | bundle exec jekyll build | _site | bundle"});
}

TEST(Jekyll, WithHugoGivesTwoWebsites) {
  Folder both({{"hugo.toml", "title = 'H'"}, {"_config.yml", "title: J"}, {"Gemfile", "gem 'jekyll'"}});
  // `finish` turns the collected proposals into the final result. Both site detectors propose a
  // target with the id "web", so the ids have to be made distinct at this point, as checked below.
  const Detection d = finish(both.stacks());
  EXPECT_EQ(d.stacks, (std::vector<model::Stack>{model::Stack::other_named("Hugo"), model::Stack::other_named("Jekyll")}));
  ASSERT_EQ(d.targets.size(), 2u);
  // The exact ids are left open; it matters that they differ, since an id is what tells two
  // targets of one result apart.
  EXPECT_NE(d.targets[0].id, d.targets[1].id);
  EXPECT_EQ(d.targets[0].outputs, Strings{"public"});
  EXPECT_EQ(d.targets[1].outputs, Strings{"_site"});
  EXPECT_EQ(d.name, "H");  // the first name offered at the same depth and rank
}

TEST(Gradle, AndroidAppsAreNotLibraries) {
  // The Android plugin is applied one folder further down, in app/, while detection runs on the
  // top folder. The top folder must still be ruled out, or the settings file there would make the
  // app look like a plain Java build.
  EXPECT_TRUE(Folder({{"settings.gradle", ""}, {"app/build.gradle", "apply plugin: 'com.android.application'"}})
                  .stacks()
                  .stacks.empty());
  // The library plugin rules a build out just as the application plugin does, and the Kotlin form
  // of the build file is searched as well.
  EXPECT_TRUE(Folder({{"build.gradle.kts", "plugins { id(\"com.android.library\") }"}}).stacks().stacks.empty());
  // Without the dot it is some other word.
  Folder lib({{"build.gradle", "// not com.android\n"}, {"settings.gradle", "rootProject.name = 'core-lib'\n"}});
  EXPECT_EQ(labels(lib.stacks()), Strings{"Gradle"});
  EXPECT_EQ(names(lib.acc), Strings{"core-lib"});
  EXPECT_EQ(shapes(lib.acc), Strings{"jar | Java archive (Gradle) | package | gradle build | build/libs/*.jar | java gradle"});

  // With a wrapper present the command becomes `sh gradlew build`. The requirements change with
  // it: `sh` takes the place of `gradle`, because the wrapper script is run through the shell.
  Folder wrapped({{"build.gradle.kts", ""}, {"gradlew", "#!/bin/sh\n"}});
  EXPECT_EQ(shapes(wrapped.stacks()),
            Strings{"jar | Java archive (Gradle) | package | sh gradlew build | build/libs/*.jar | java sh"});
  EXPECT_TRUE(names(wrapped.acc).empty());  // no settings, no name
}

TEST(Gradle, SkippedInsideClaimedFolders) {
  Folder f({{"build.gradle", ""}, {"pom.xml", "<artifactId>m</artifactId>"}});
  // The claim has to be in place before `stacks()` runs. Without it this folder would give both
  // Gradle and Maven, as `WithGradleGivesTwoJars` shows with the same files. The claim holds back
  // Gradle and leaves Maven alone.
  f.acc.claimed.insert(f.root.path());
  EXPECT_EQ(labels(f.stacks()), Strings{"Maven"});
}

TEST(Maven, ParentBlockAndPackaging) {
  // The parent block comes first and carries an artifactId and a packaging of its own. A reader
  // that took the first match in the whole text would name the project "parent-pom" and miss the
  // war packaging.
  const char* pom = R"(<project>
  <parent>
    <groupId>org.example</groupId>
    <artifactId>parent-pom</artifactId>
    <packaging>pom</packaging>
  </parent>
  <artifactId>web-shop</artifactId>
  <packaging>%s</packaging>
</project>)";
  const std::pair<std::string, std::string> cases[] = {{"war", "target/*.war"}, {"ear", "target/*.ear"},
                                                       {"pom", "target/*.jar"}, {"WAR", "target/*.jar"}};
  for (const auto& [packaging, output] : cases) {
    // Each round needs a fresh copy, since the replacement below uses up the `%s` mark. The mark
    // is found and replaced as plain text; no formatting function reads it.
    std::string text = pom;
    text.replace(text.find("%s"), 2, packaging);
    Folder f({{"pom.xml", text.c_str()}});
    EXPECT_EQ(labels(f.stacks()), Strings{"Maven"});
    EXPECT_EQ(names(f.acc), Strings{"web-shop"});
    EXPECT_EQ(shapes(f.acc), Strings{"jar | Java archive (Maven) | package | mvn package | " + output + " | java mvn"});
  }
  // A pom without an artifactId gives no name but still proposes its jar, so the lack of a name
  // does not suppress the target.
  Folder bare({{"pom.xml", "<project/>"}});
  EXPECT_TRUE(names(bare.stacks()).empty());
  EXPECT_EQ(bare.acc.targets.at(0).target.outputs, Strings{"target/*.jar"});
}

TEST(Maven, WithGradleGivesTwoJars) {
  Folder both({{"build.gradle", ""}, {"pom.xml", "<artifactId>m</artifactId>"}});
  // Both detectors use the id "jar", which would clash in one result, so `finish` has to keep the
  // two targets and separate their ids. Gradle is proposed before Maven, and that order is kept.
  const Detection d = finish(both.stacks());
  ASSERT_EQ(d.targets.size(), 2u);
  EXPECT_NE(d.targets[0].id, d.targets[1].id);
  EXPECT_EQ(d.targets[0].name, "Java archive (Gradle)");
  EXPECT_EQ(d.targets[1].name, "Java archive (Maven)");
}

TEST(CMake, ExecutablesGiveOutputs) {
  Folder hello({{"CMakeLists.txt", "cmake_minimum_required(VERSION 3.16)\nproject(hello C)\nadd_executable(hello main.c)\n"}});
  EXPECT_EQ(labels(hello.stacks()), Strings{"CMake"});
  EXPECT_EQ(names(hello.acc), Strings{"hello"});
  EXPECT_EQ(shapes(hello.acc),
            Strings{"cmake | CMake build | cli | cmake -S . -B build -DCMAKE_BUILD_TYPE=Release; cmake --build build | "
                    "build/hello | cmake"});

  // Command names match in any case, while program names keep theirs: `ADD_EXECUTABLE(Tool` gives
  // build/Tool. A name repeated directly after itself is listed once, but a, b, a stays three
  // entries. A name made from a variable is not resolved, so the whole `build` folder is the
  // output, as it is for a library.
  const std::pair<const char*, const char*> cases[] = {
      {"add_executable(app a.c)\nadd_executable( app b.c)\n", "build/app"},
      {"ADD_EXECUTABLE(Tool t.c)\nAdd_Executable (tool.v2 t.c)", "build/Tool build/tool.v2"},
      {"add_executable(a a.c)\nadd_executable(b b.c)\nadd_executable(a c.c)", "build/a build/b build/a"},
      {"add_executable(${PROJECT_NAME} main.c)", "build"},
      {"add_library(core core.c)", "build"},
  };
  for (const auto& [text, outputs] : cases) {
    Folder f({{"CMakeLists.txt", text}});
    const auto& t = f.stacks().targets.at(0).target;
    std::string joined;
    for (const auto& o : t.outputs) joined += (joined.empty() ? "" : " ") + o;
    EXPECT_EQ(joined, outputs) << text;
    // The comparison goes through `string_view` because comparing two `const char*` values would
    // compare addresses, not text. An output of just "build" means that no program name was found,
    // and the platform is then package instead of cli.
    EXPECT_EQ(t.platform, std::string_view(outputs) == "build" ? model::Platform::package : model::Platform::cli);
  }
}

TEST(CMake, SubFolderWorksInItsOwnFolder) {
  testkit::TempDir root;
  write_file(root / "native/CMakeLists.txt", "project(n)\nadd_executable(n n.c)");
  Acc acc(root.path());
  // The folder is passed twice, as a full path to read from and as a path relative to the root for
  // use in results. The last argument is its depth, which comes back in the offered name below.
  dir_stacks(acc, root / "native", "native", 1);
  const auto& t = acc.targets.at(0);
  EXPECT_EQ(t.folder, "native");
  // Both commands run inside the sub-folder, so their text needs no prefix. Outputs are given
  // relative to the root, and so the same program appears as native/build/n.
  EXPECT_EQ(t.target.build.at(0).cwd, "native");
  EXPECT_EQ(t.target.build.at(1).cwd, "native");
  EXPECT_EQ(t.target.outputs, Strings{"native/build/n"});
  EXPECT_EQ(acc.names.at(0).depth, 1u);
  EXPECT_EQ(acc.names.at(0).rank, 3);
}

// A CMakeLists.txt without project() is part of the build above it.
TEST(CMake, SubFoldersWithoutProjectJoinTheBuildAbove) {
  struct Case {
    std::vector<std::pair<std::string, std::string>> files;
    Strings targets;  // "folder: outputs (platform)"
  };
  // An output is made of the owning folder, `build`, the part's path below that owner and the
  // program's name. For the program in lib/bin the nearest folder with a project() call is lib,
  // which gives lib/build/bin/libtool. The position in the tree decides the owner: most parts here
  // are not named by any add_subdirectory call. A program found in a part also turns the platform
  // of the build above from package to cli.
  const Case cases[] = {
      {{{"CMakeLists.txt", "project(Demo CXX)\nadd_subdirectory(src)\n"}, {"src/CMakeLists.txt", "add_library(core a.cc)\n"}},
       {": build (package)"}},
      // Programs of a part land in its folder of the build above.
      {{{"CMakeLists.txt", "PROJECT(Demo)\nadd_executable(demo m.c)\n"},
        {"tools/CMakeLists.txt", "add_executable(t t.c)\n"},
        {"tools/more/CMakeLists.txt", "add_executable(more m.c)\n"}},
       {": build/demo build/tools/t build/tools/more/more (cli)"}},
      {{{"CMakeLists.txt", "project(Demo)\n"}, {"app/CMakeLists.txt", "add_executable(app a.c)\n"}},
       {": build/app/app (cli)"}},
      // A sub-project of its own stays one; its parts join it, not the top.
      {{{"CMakeLists.txt", "project(Top)\n"},
        {"lib/CMakeLists.txt", "project ( Lib C )\n"},
        {"lib/bin/CMakeLists.txt", "add_executable(libtool m.c)\n"}},
       {": build (package)", "lib: lib/build/bin/libtool (cli)"}},
      // A commented call is no call; with nothing above the part proposes nothing.
      {{{"src/CMakeLists.txt", "# project(Old)\n#[[ project(Older) ]]\nadd_executable(x x.c)\n"}}, {}},
      // The chosen folder itself has nothing above it.
      {{{"CMakeLists.txt", "add_executable(solo s.c)\n"}}, {": build/solo (cli)"}},
  };
  for (const auto& c : cases) {
    testkit::TempDir root;
    for (const auto& [name, text] : c.files) write_file(root / name, text);
    // Joining parts to a build above needs the walk over the whole tree, so these cases go through
    // `detect_folder` and not through `dir_stacks`, which is given a single folder.
    const Detection d = detect_folder(root.path());
    Strings got;
    for (const auto& t : d.targets) {
      std::string outputs;
      for (const auto& o : t.outputs) outputs += (outputs.empty() ? "" : " ") + o;
      // The working folder of the first command stands before the colon. It is empty for the
      // chosen folder itself, which is why several expected lines begin with ": ".
      got.push_back(t.build.at(0).cwd + ": " + outputs + " (" + std::string(model::name(t.platform)) + ")");
    }
    EXPECT_EQ(got, c.targets) << c.files.front().second;
  }
}

// The proposed commands, run for real, make the proposed output.
TEST(CMake, DetectedCommandsBuildTheProgram) {
  testkit::TempDir root;
  // This test needs a working CMake and a C compiler on the machine, since the commands below
  // really configure and build the project.
  write_file(root / "CMakeLists.txt", "cmake_minimum_required(VERSION 3.16)\nproject(hello C)\nadd_executable(hello main.c)\n");
  write_file(root / "main.c", "#include <stdio.h>\nint main(void) { puts(\"hello\"); return 0; }\n");
  const Detection d = detect_folder(root.path());
  ASSERT_EQ(d.targets.size(), 1u);
  // The log grows over both commands, so when the build step fails, the output of the configure
  // step is printed as well.
  std::string log;
  for (const auto& c : d.targets[0].build) {
    auto r = pl::runner::run(c, root.path(), {}, [&](const pl::runner::LogLine& l) { log += l.text + "\n"; });
    // This check has to come before `r->ok()`, which reads the result and may be used only when
    // there is one. The error text after `<<` is built just when the check fails.
    ASSERT_TRUE(r.has_value()) << r.error().display();
    ASSERT_TRUE(r->ok()) << log;
  }
  // The proposed path is confirmed first, so that the program started below is the very file the
  // target promises.
  ASSERT_EQ(d.targets[0].outputs, Strings{"build/hello"});
  auto ran = pl::runner::capture(pl::model::CommandSpec((root / "build/hello").string(), {}), root.path(),
                                 std::chrono::minutes(1));
  ASSERT_TRUE(ran.has_value());
  // `puts` ends its text with a newline, and the expected string has none, so `capture` hands the
  // output back without the line ending.
  EXPECT_EQ(*ran, "hello");
}

const char* const kProgram = "<Project Sdk=\"Microsoft.NET.Sdk\">\n  <PropertyGroup>\n    <OutputType>Exe</OutputType>\n"
                             "  </PropertyGroup>\n</Project>\n";

TEST(DotNet, PublishArgumentAndOutput) {
  // A null `name` marks a folder in which nothing may be recognised; the command and output are
  // then null too and are not looked at.
  struct Case {
    std::vector<const char*> files;
    const char* name;
    const char* command;
    const char* output;
  };
  const Case cases[] = {
      {{"App.csproj", "App.sln"}, "App", "dotnet publish App.csproj -c Release", "bin/Release/**/publish"},
      {{"B.csproj", "A.csproj", "All.sln"}, "A", "dotnet publish All.sln -c Release", "**/bin/Release/**/publish"},
      {{"App.csproj"}, "App", "dotnet publish -c Release", "bin/Release/**/publish"},
      {{"Lib.fsproj", "Cli.vbproj"}, "Cli", "dotnet publish Cli.vbproj -c Release", "bin/Release/**/publish"},
      {{"Z.slnx", "Y.sln"}, "Y", "dotnet publish Y.sln -c Release", "**/bin/Release/**/publish"},
      {{"App.CSPROJ"}, nullptr, nullptr, nullptr},
  };
  for (const auto& c : cases) {
    testkit::TempDir root;
    // Every file gets the same project text, the solutions included. Such a solution lists no
    // projects, so what is chosen here rests on the files that lie in the folder.
    for (const char* file : c.files) write_file(root / file, kProgram);
    Acc acc(root.path());
    dir_stacks(acc, root.path(), "", 0);
    if (!c.name) {
      EXPECT_TRUE(acc.stacks.empty());
      continue;
    }
    EXPECT_EQ(labels(acc), Strings{".NET"});
    EXPECT_EQ(names(acc), Strings{c.name});
    EXPECT_EQ(shapes(acc), Strings{std::string("dotnet | .NET app | cli | ") + c.command + " | " + c.output + " | dotnet"});
  }
}

// Only programs are published: a library or a harness beside one is a part
// of it, and a folder of libraries proposes nothing.
TEST(DotNet, ProgramsOnly) {
  // Without an OutputType the plain SDK builds a library, so this project must not be published.
  const char* const library = "<Project Sdk=\"Microsoft.NET.Sdk\">\n  <PropertyGroup>\n"
                              "    <TargetFramework>net8.0</TargetFramework>\n  </PropertyGroup>\n</Project>\n";
  // No output type is needed here: the web SDK in the attribute is enough to make the project a
  // program.
  const char* const web = "<Project Sdk=\"Microsoft.NET.Sdk.Web\">\n</Project>\n";
  // The output type says program, but the reference to the test SDK outweighs it. The fuzzing
  // project below is left out in the same way through its own package reference.
  const char* const tests = "<Project Sdk=\"Microsoft.NET.Sdk\">\n  <PropertyGroup><OutputType>Exe</OutputType>"
                            "</PropertyGroup>\n  <ItemGroup><PackageReference Include=\"Microsoft.NET.Test.Sdk\" /></ItemGroup>\n"
                            "</Project>\n";
  const char* const fuzz = "<Project Sdk=\"Microsoft.NET.Sdk\">\n  <PropertyGroup><OutputType>exe</OutputType>"
                           "</PropertyGroup>\n  <ItemGroup><PackageReference Include=\"SharpFuzz\" /></ItemGroup>\n</Project>\n";
  // The spaces around WinExe are part of the case: the value has to be trimmed before it is
  // compared.
  const char* const desktop = "<Project Sdk=\"Microsoft.NET.Sdk\">\n  <PropertyGroup>\n    <OutputType> WinExe </OutputType>\n"
                              "  </PropertyGroup>\n</Project>\n";
  struct Case {
    const char* what;
    std::vector<std::pair<const char*, const char*>> files;
    const char* name;  // none for a folder that proposes nothing
    Strings shapes;
    // Null means that the notes are not checked for this case, not that there must be none.
    const char* noted = nullptr;
  };
  // A file that breaks off before its output type cannot be shown to be a library, so it is still
  // proposed, together with a note. If the test SDK was already read before the break, the project
  // stays a harness and proposes nothing. In the second case `</ProjectReference>` starts with the
  // same letters as `</Project>`, and it must not be taken for the closing tag.
  const Case cases[] = {
      {"a program cut short before its output type", {{"Lark.Cli.csproj", "<Project Sdk=\"Microsoft.NET.Sdk\">\n  <Property"}},
       "Lark.Cli", {"dotnet | .NET app | cli | dotnet publish -c Release | bin/Release/**/publish | dotnet"},
       "Lark.Cli.csproj is cut short (its <Project> never closes), so dotnet cannot build it as it stands."},
      {"a program cut short after a closed reference",
       {{"Lark.Cli.csproj", "<Project Sdk=\"Microsoft.NET.Sdk\"><ItemGroup><ProjectReference Include=\"..\\Core\\Core.csproj\">"
                            "</ProjectReference></ItemGroup><PropertyGroup><OutputType>Exe</Output"}},
       "Lark.Cli", {"dotnet | .NET app | cli | dotnet publish -c Release | bin/Release/**/publish | dotnet"},
       "Lark.Cli.csproj is cut short (its <Project> never closes), so dotnet cannot build it as it stands."},
      {"tests cut short", {{"Lark.Tests.csproj", "<Project Sdk=\"Microsoft.NET.Sdk\">\n  <ItemGroup><PackageReference "
                               "Include=\"Microsoft.NET.Test.Sdk\" /></Item"}}, nullptr, {},
       "Lark.Tests.csproj is cut short (its <Project> never closes), so dotnet cannot build it as it stands."},
      {"a server beside its library and solution",
       {{"Lark.Core.csproj", library}, {"Lark.Server.csproj", web}, {"Lark.sln", ""}},
       "Lark.Server",
       {"dotnet | .NET app | api | dotnet publish Lark.Server.csproj -c Release | bin/Release/**/publish | dotnet"}},
      {"a library", {{"Lark.Core.csproj", library}}, nullptr, {}},
      {"tests that run as a program", {{"Lark.Tests.csproj", tests}}, nullptr, {}},
      {"a fuzzing harness", {{"Lark.Fuzz.fsproj", fuzz}}, nullptr, {}},
      {"a desktop program", {{"Lark.Desk.csproj", desktop}}, "Lark.Desk",
       {"dotnet | .NET app | cli | dotnet publish -c Release | bin/Release/**/publish | dotnet"}},
      {"a program whose output type has a condition",
       {{"Lark.Cli.csproj", "<Project Sdk=\"Microsoft.NET.Sdk\">\n  <PropertyGroup>\n"
                            "    <OutputType Condition=\"'$(Configuration)' == 'Release'\">Exe</OutputType>\n"
                            "  </PropertyGroup>\n</Project>\n"}},
       "Lark.Cli",
       {"dotnet | .NET app | cli | dotnet publish -c Release | bin/Release/**/publish | dotnet"}},
      {"a Blazor WebAssembly site", {{"Lark.Site.csproj", "<Project Sdk=\"Microsoft.NET.Sdk.BlazorWebAssembly\">\n</Project>\n"}},
       "Lark.Site",
       {"dotnet | .NET app | api | dotnet publish -c Release | bin/Release/**/publish | dotnet"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testkit::TempDir root;
    for (const auto& [file, text] : c.files) write_file(root / file, text);
    Acc acc(root.path());
    dir_stacks(acc, root.path(), "", 0);
    // The stack is reported even when no target is proposed: a folder of libraries is still a .NET
    // folder.
    EXPECT_EQ(labels(acc), Strings{".NET"});
    EXPECT_EQ(shapes(acc), c.shapes);
    EXPECT_EQ(names(acc), c.name ? Strings{c.name} : Strings{});
    if (c.noted) EXPECT_EQ(acc.notes, Strings{c.noted});
  }
}

// A solution with one server among its libraries and harnesses, each in a
// folder of its own: one publish target, the server's.
TEST(DotNet, ASolutionPublishesItsProgramsFromTheirFolders) {
  testkit::TempDir root;
  // The solution lists the server and one library, with backslashes in the paths. The other
  // libraries and the fuzzing project are on disk but not listed, so the walk meets projects that
  // the solution does not mention.
  write_file(root / "Lark.sln",
             "Microsoft Visual Studio Solution File, Format Version 12.00\n"
             "Project(\"{FAE04EC0-301F-11D3-BF4B-00C04F79EFBC}\") = \"Lark.Server\", \"src\\Lark.Server\\Lark.Server.csproj\", \"{1}\"\n"
             "EndProject\n"
             "Project(\"{FAE04EC0-301F-11D3-BF4B-00C04F79EFBC}\") = \"Lark.Core\", \"src\\Lark.Core\\Lark.Core.csproj\", \"{2}\"\n"
             "EndProject\n");
  write_file(root / "src/Lark.Server/Lark.Server.csproj", "<Project Sdk=\"Microsoft.NET.Sdk.Web\">\n</Project>\n");
  // `{0}` stands twice in the pattern so that one argument names both the folder and the project
  // file, as in src/Lark.Core/Lark.Core.csproj.
  for (const char* lib : {"Core", "Data", "Net"})
    write_file(root / fmt::format("src/Lark.{0}/Lark.{0}.csproj", lib), "<Project Sdk=\"Microsoft.NET.Sdk\">\n</Project>\n");
  write_file(root / "fuzz/Lark.Fuzz/Lark.Fuzz.csproj",
             "<Project Sdk=\"Microsoft.NET.Sdk\"><PropertyGroup><OutputType>Exe</OutputType></PropertyGroup>"
             "<ItemGroup><PackageReference Include=\"SharpFuzz\" Version=\"2.1.1\" /></ItemGroup></Project>\n");
  const Detection d = detect_folder(root.path());
  ASSERT_EQ(d.targets.size(), 1u) << testing::PrintToString(d.notes);
  // The command names no project because it runs in the server's own folder, which holds just one.
  // The output is relative to the chosen folder and so carries the src/Lark.Server prefix.
  EXPECT_EQ(shape(d.targets[0]), "dotnet | .NET app | api | dotnet publish -c Release | "
                                 "src/Lark.Server/bin/Release/**/publish | dotnet");
  EXPECT_EQ(d.targets[0].build[0].cwd, "src/Lark.Server");
  // The name comes from the solution at the top, not from the single program "Lark.Server" that is
  // published.
  EXPECT_EQ(d.name, "Lark");

  // A solution that does not read is published whole, and said so.
  Folder odd({{"Lark.sln", "\xff\xfe"}});
  EXPECT_EQ(shapes(odd.stacks()), Strings{"dotnet | .NET app | cli | dotnet publish Lark.sln -c Release | "
                                          "**/bin/Release/**/publish | dotnet"});
  ASSERT_EQ(odd.acc.notes.size(), 1u);
  // The start and the end of the note are checked separately, which leaves the reason between the
  // brackets free to change.
  EXPECT_TRUE(odd.acc.notes[0].starts_with("Lark.sln could not be read (")) << odd.acc.notes[0];
  EXPECT_TRUE(odd.acc.notes[0].ends_with("), so the projects it lists are not known and it is published whole."));
}

// A solution listing several programs is one product, named after it and
// found in its folder: each program published from there, its libraries and
// harnesses left out, wherever the solution stands and whatever solutions of
// their own the programs' folders hold.
TEST(DotNet, ASolutionOfSeveralProgramsIsOneProduct) {
  const std::string winexe = "<Project Sdk=\"Microsoft.NET.Sdk\">\n  <PropertyGroup>\n    <OutputType>WinExe</OutputType>\n"
                             "    <UseWindowsForms>true</UseWindowsForms>\n  </PropertyGroup>\n</Project>\n";
  const std::string exe = "<Project Sdk=\"Microsoft.NET.Sdk\"><PropertyGroup><OutputType>Exe</OutputType></PropertyGroup></Project>\n";
  const std::string library = "<Project Sdk=\"Microsoft.NET.Sdk\">\n</Project>\n";
  const std::string bench = "<Project Sdk=\"Microsoft.NET.Sdk\"><PropertyGroup><OutputType>Exe</OutputType></PropertyGroup>"
                            "<ItemGroup><PackageReference Include=\"BenchmarkDotNet\" /></ItemGroup></Project>\n";
  // Doubled braces are how the format string writes a literal brace, so `{{1}}` comes out as `{1}`
  // and the bare `{}` takes the project path. Lines end in a carriage return and newline, which
  // the solution reader has to cope with.
  auto solution = [](std::initializer_list<const char*> projects) {
    std::string text = "Microsoft Visual Studio Solution File, Format Version 12.00\r\n";
    for (const char* p : projects)
      text += fmt::format("Project(\"{{9A19103F-16F7-4668-BE54-9A1E7A4F7556}}\") = \"x\", \"{}\", \"{{1}}\"\r\nEndProject\r\n", p);
    return text;
  };
  // The same tree is laid out once at the top and once below src/. Commands must read the same in
  // both rounds, while outputs and `found_in` gain the prefix.
  for (const std::string at : {"", "src/"}) {
    SCOPED_TRACE(at);
    testkit::TempDir root;
    // Seven projects are listed and three become targets. The library and the benchmark are no
    // programs to publish, and the last two paths have no file behind them: one points above the
    // solution's folder, the other to a folder that is not there.
    write_file(root / (at + "Lark.sln"),
               solution({"Lark\\Lark.csproj", "Lark.Setup\\Lark.Setup.csproj", "tools\\Lark.Cli\\Lark.Cli.csproj",
                         "Lark.Core\\Lark.Core.csproj", "bench\\Lark.Bench\\Lark.Bench.csproj",
                         "..\\outside\\Other.csproj", "Gone\\Gone.csproj"}));
    write_file(root / (at + "Lark/Lark.csproj"), winexe);
    write_file(root / (at + "Lark/Lark.sln"), solution({"Lark.csproj"}));  // the app's own, for working on it alone
    write_file(root / (at + "Lark.Setup/Lark.Setup.csproj"), exe);
    write_file(root / (at + "tools/Lark.Cli/Lark.Cli.csproj"), exe);
    write_file(root / (at + "Lark.Core/Lark.Core.csproj"), library);
    write_file(root / (at + "bench/Lark.Bench/Lark.Bench.csproj"), bench);
    const Detection d = detect_folder(root.path());
    // The targets follow the order of the solution's list. Each id is built from the project name,
    // so Lark.Setup becomes dotnet-lark-setup. The project path in a command is relative to the
    // solution's folder, and the output path is relative to the chosen folder; the two differ in
    // the src/ round.
    EXPECT_EQ(texts::each(d.targets, [](const model::Target& t) { return shape(t); }),
              (Strings{fmt::format("dotnet-lark | .NET app (Lark) | cli | dotnet publish Lark/Lark.csproj -c Release | "
                                   "{}Lark/bin/Release/**/publish | dotnet", at),
                       fmt::format("dotnet-lark-setup | .NET app (Lark.Setup) | cli | dotnet publish "
                                   "Lark.Setup/Lark.Setup.csproj -c Release | {}Lark.Setup/bin/Release/**/publish | dotnet",
                                   at),
                       fmt::format("dotnet-lark-cli | .NET app (Lark.Cli) | cli | dotnet publish "
                                   "tools/Lark.Cli/Lark.Cli.csproj -c Release | {}tools/Lark.Cli/bin/Release/**/publish | "
                                   "dotnet", at)}));
    EXPECT_EQ(d.name, "Lark");
    // `found_in` tells where below the chosen folder the product stands, so it is empty when the
    // solution lies at the top.
    EXPECT_EQ(d.found_in, at.empty() ? Strings{} : Strings{"src"});
  }
}

// A folder of a main solution and a smaller one (an app's editor on its own)
// is still one product, named after the solution listing the most programs;
// a program only the smaller one lists is the product's too. Programs in
// folders the walk passes over (a library's samples, its tests) are none.
TEST(DotNet, SolutionsBesideEachOtherAreOneProduct) {
  const std::string winexe = "<Project Sdk=\"Microsoft.NET.Sdk\"><PropertyGroup><OutputType>WinExe</OutputType>"
                             "</PropertyGroup></Project>\n";
  const std::string exe = "<Project Sdk=\"Microsoft.NET.Sdk\"><PropertyGroup><OutputType>Exe</OutputType></PropertyGroup></Project>\n";
  const std::string web = "<Project Sdk=\"Microsoft.NET.Sdk.Web\">\n</Project>\n";
  const std::string library = "<Project Sdk=\"Microsoft.NET.Sdk\">\n</Project>\n";
  // The paths are put in as written, so a case can spell one project in two ways, such as with and
  // without a leading `.\`.
  auto solution = [](std::initializer_list<const char*> projects) {
    std::string text = "Microsoft Visual Studio Solution File, Format Version 12.00\r\n";
    for (const char* p : projects)
      text += fmt::format("Project(\"{{9A19103F-16F7-4668-BE54-9A1E7A4F7556}}\") = \"x\", \"{}\", \"{{1}}\"\r\nEndProject\r\n", p);
    return text;
  };
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, std::string>> files;
    Strings targets;  // "id | command"
    std::string name;
  };
  // In the first case Lark.Editor.sln sorts before Lark.sln, but it lists one program against
  // three, so Lark.sln gives the name and its programs come first. Lark.Cli, known just to the
  // tools solution, follows at the end. In the second case both spellings must reduce to one path,
  // or Lark would be proposed twice. In the third the samples and tests are passed over and the
  // rest is a library, which leaves the name and no target.
  const std::vector<Case> cases = {
      {"a main solution and the editor's own, first by name",
       {{"Lark.Editor.sln", solution({"Lark.Editor\\Lark.Editor.csproj", "Lark.Editor.App\\Lark.Editor.App.csproj"})},
        {"Lark.sln", solution({"Lark\\Lark.csproj", "Lark.Core\\Lark.Core.csproj", "Lark.Setup\\Lark.Setup.csproj",
                               "Lark.Editor\\Lark.Editor.csproj", "Lark.Editor.App\\Lark.Editor.App.csproj"})},
        {"Lark.Tools.sln", solution({"tools\\Lark.Cli\\Lark.Cli.csproj"})},
        {"Lark/Lark.csproj", winexe},
        {"Lark.Core/Lark.Core.csproj", library},
        {"Lark.Setup/Lark.Setup.csproj", exe},
        {"Lark.Editor/Lark.Editor.csproj", library},
        {"Lark.Editor.App/Lark.Editor.App.csproj", winexe},
        {"tools/Lark.Cli/Lark.Cli.csproj", exe}},
       {"dotnet-lark | dotnet publish Lark/Lark.csproj -c Release",
        "dotnet-lark-setup | dotnet publish Lark.Setup/Lark.Setup.csproj -c Release",
        "dotnet-lark-editor-app | dotnet publish Lark.Editor.App/Lark.Editor.App.csproj -c Release",
        "dotnet-lark-cli | dotnet publish tools/Lark.Cli/Lark.Cli.csproj -c Release"},
       "Lark"},
      {"one project spelled two ways by two solutions",
       {{"Lark.Editor.sln", solution({".\\Lark\\Lark.csproj"})},
        {"Lark.sln", solution({"Lark\\Lark.csproj", "Lark.Setup\\Lark.Setup.csproj"})},
        {"Lark/Lark.csproj", winexe},
        {"Lark.Setup/Lark.Setup.csproj", exe}},
       {"dotnet-lark | dotnet publish Lark/Lark.csproj -c Release",
        "dotnet-lark-setup | dotnet publish Lark.Setup/Lark.Setup.csproj -c Release"},
       "Lark"},
      {"a library with samples and tests",
       {{"Lark.sln", solution({"src\\Lark\\Lark.csproj", ".\\samples\\Console\\Console.csproj",
                               "samples\\Web\\Web.csproj", "tests\\Lark.Tests\\Lark.Tests.csproj"})},
        {"src/Lark/Lark.csproj", library},
        {"samples/Console/Console.csproj", exe},
        {"samples/Web/Web.csproj", web},
        {"tests/Lark.Tests/Lark.Tests.csproj", exe}},
       {},
       "Lark"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testkit::TempDir root;
    for (const auto& [file, text] : c.files) write_file(root / file, text);
    const Detection d = detect_folder(root.path());
    // Id and first command are enough here: a duplicate, a missing program or a changed order
    // would each show up in the list.
    EXPECT_EQ(texts::each(d.targets, [](const model::Target& t) { return t.id + " | " + t.build.at(0).display(); }),
              c.targets);
    EXPECT_EQ(d.name, c.name);
    EXPECT_EQ(d.found_in, Strings{});
  }
}

TEST(DotNet, WebSdkIsAnApi) {
  Folder web({{"Api.csproj", "<Project Sdk=\"Microsoft.NET.Sdk.Web\">\n</Project>"}});
  EXPECT_EQ(web.stacks().targets.at(0).target.platform, model::Platform::api);
  // An unreadable project file (here a folder of that name) is a command-line program.
  Folder odd({{"Api.csproj/", ""}, {"Api.sln", "Microsoft.NET.Sdk.Web"}});
  EXPECT_EQ(odd.stacks().targets.at(0).target.platform, model::Platform::cli);
}

TEST(Deno, CompilesTheExportedEntry) {
  // The configuration has both kinds of comment, so a strict JSON parser would reject it. The
  // scope "@s/" is dropped from the name, and "./src/cli.ts" loses its leading "./". main.ts
  // exists too, but the exported file goes before the usual entries.
  Folder f({{"deno.jsonc", "{\n  // the command-line tool\n  \"name\": \"@s/cli\", /* scoped */\n"
                           "  \"version\": \"1.4.0\",\n  \"exports\": \"./src/cli.ts\"\n}\n"},
            {"src/cli.ts", ""},
            {"main.ts", ""}});
  EXPECT_EQ(labels(f.stacks()), Strings{"Deno"});
  EXPECT_EQ(names(f.acc), Strings{"cli"});
  EXPECT_EQ(shapes(f.acc),
            Strings{"deno | Deno executable | cli | deno compile -o build/cli src/cli.ts | build/cli | deno"});
  ASSERT_EQ(f.acc.version_files.size(), 1u);
  EXPECT_EQ(f.acc.version_files[0].path, "deno.jsonc");
  // The version is tracked with the format used for package.json, since both files keep it under a
  // top-level "version" key.
  EXPECT_EQ(f.acc.version_files[0].format, VersionFormat::package_json);
  EXPECT_EQ(f.acc.version_files[0].version, "1.4.0");
}

TEST(Deno, EntryFallbacksAndExecutableName) {
  const std::pair<const char*, const char*> cases[] = {
      // An exported file that is missing falls through to the usual entries.
      {R"({"name":"tool","exports":"./gone.ts"})", "deno compile -o build/tool mod.ts"},
      // Without a name the folder names the program, made safe for a file name.
      {R"({"exports":"././mod.ts"})", "deno compile -o build/my-app- mod.ts"},
      // An entry outside the project is never compiled.
      {R"({"name":"t","exports":"../outside.ts"})", "deno compile -o build/t mod.ts"},
      {R"({"name":"t","exports":"/etc/hostname"})", "deno compile -o build/t mod.ts"},
      {R"({"name":"a b*","exports":"./x.ts"})", "deno compile -o build/a-b- mod.ts"},
  };
  for (const auto& [config, command] : cases) {
    testkit::TempDir root;
    // The folder name has a space and an exclamation mark, and each becomes a dash in the
    // program's name: "my app!" gives my-app-. The project lies one level below the temporary root
    // to leave room for a file beside it.
    const fs::path folder = root / "my app!";
    write_file(folder / "deno.json", config);
    write_file(folder / "mod.ts", "");
    // This file has to exist. It shows that "../outside.ts" is turned down for lying outside the
    // project and not for being missing.
    write_file(root / "outside.ts", "");
    Acc acc(root.path());
    dir_stacks(acc, folder, "my app!", 1);
    ASSERT_EQ(acc.targets.size(), 1u) << config;
    const auto& t = acc.targets[0].target;
    EXPECT_EQ(t.build.at(0).display(), command) << config;
    // The third argument is the value after `-o`. Just the program's name is made safe; the folder
    // in front keeps its real spelling, or the output could not be found on disk.
    EXPECT_EQ(t.outputs.at(0), "my app!/" + t.build[0].args[2]);
  }
}

// A library exports its modules by name or is set up for publishing: it is
// imported, never compiled into a program, though it keeps its stack, name and version.
TEST(Deno, ALibraryIsNotCompiled) {
  // The first configuration exports several modules by name. The second exports a single file,
  // just as a program would, but its "publish" entry marks it as a library.
  for (const char* config :
       {R"({"name":"@lark/kit","version":"0.4.0","exports":{".":"./mod.ts","./testing":"./testing.ts"}})",
        R"({"name":"@lark/kit","version":"0.4.0","exports":"./mod.ts","publish":{"exclude":["bench/"]}})"}) {
    SCOPED_TRACE(config);
    // mod.ts is one of the usual entries and is present in both rounds, so the lack of a target
    // cannot come from a missing entry file.
    Folder f({{"deno.json", config}, {"mod.ts", ""}, {"testing.ts", ""}});
    EXPECT_EQ(labels(f.stacks()), Strings{"Deno"});
    EXPECT_EQ(names(f.acc), Strings{"kit"});
    EXPECT_TRUE(f.acc.targets.empty()) << testing::PrintToString(shapes(f.acc));
    ASSERT_EQ(f.acc.version_files.size(), 1u);
    EXPECT_EQ(f.acc.version_files[0].version, "0.4.0");
  }
}

// A configuration that does not read is noted with what is left out.
TEST(Deno, AConfigurationThatDoesNotReadIsNoted) {
  // deno.json breaks off in the middle and is invalid JSON, while deno.jsonc beside it is
  // complete. The name "tool" in the result shows which of the two was used.
  Folder both({{"deno.json", "{ \"name\": "}, {"deno.jsonc", R"({"name":"tool"})"}, {"main.ts", ""}});
  both.stacks();
  ASSERT_EQ(both.acc.notes.size(), 1u);
  EXPECT_TRUE(both.acc.notes[0].starts_with("deno.json could not be read (")) << both.acc.notes[0];
  EXPECT_TRUE(both.acc.notes[0].ends_with("), so deno.jsonc is read in its place.")) << both.acc.notes[0];
  EXPECT_EQ(shapes(both.acc), Strings{"deno | Deno executable | cli | deno compile -o build/tool main.ts | build/tool | deno"});
  // Here the file fails earlier, as it is not valid UTF-8, and no second configuration can step
  // in. Even with main.ts present nothing is recognised, and the note is the one trace left.
  Folder none({{"deno.json", "\xff\xfe"}, {"main.ts", ""}});
  EXPECT_TRUE(none.stacks().stacks.empty());
  ASSERT_EQ(none.acc.notes.size(), 1u);
  EXPECT_TRUE(none.acc.notes[0].ends_with("), so the Deno project in it is left out.")) << none.acc.notes[0];
}

TEST(Deno, BuildTaskGuessesOutput) {
  // A build task goes before compiling an entry, so main.ts is ignored. The index.html in the
  // guessed folder makes the platform web.
  Folder web({{"deno.json", R"({"tasks":{"build":"vite build"}})"}, {"dist/index.html", ""}, {"main.ts", ""}});
  EXPECT_EQ(shapes(web.stacks()), Strings{"deno | Deno build | web | deno task build | dist | deno"});
  // The task counts because its key is present, even though its value is null. No output folder
  // exists yet, so the guess falls back to dist, and the platform to package.
  Folder none({{"deno.json", R"({"tasks":{"build":null}})"}});
  EXPECT_EQ(shapes(none.stacks()), Strings{"deno | Deno build | package | deno task build | dist | deno"});
  // `out` is tried before `public`, and the first folder that exists is taken even if it is empty.
  // The index.html in the later folder therefore has no say, and the platform stays package.
  Folder out({{"deno.json", R"({"tasks":{"build":"x"}})"}, {"out/", ""}, {"public/index.html", ""}});
  EXPECT_EQ(shapes(out.stacks()), Strings{"deno | Deno build | package | deno task build | out | deno"});
}

// A Fresh app runs a server; its build writes _fresh/, even beside a dist/.
TEST(Deno, FreshIsAServerAppBuiltIntoItsOwnFolder) {
  const char* fresh = "deno | Fresh app (runs a server) | api | deno task build | _fresh | deno";
  // The dist/index.html would make an ordinary build task guess "dist" and web. The `$fresh/`
  // import has to be noticed first for the output to be _fresh and the platform api.
  Folder one({{"deno.json", R"({"tasks":{"build":"deno run -A dev.ts build","start":"deno run -A main.ts"},
      "imports":{"$fresh/":"https://deno.land/x/fresh@1.6.8/","preact":"https://esm.sh/preact@10.19.6"}})"},
              {"main.ts", ""}, {"dist/index.html", ""}});
  EXPECT_EQ(shapes(one.stacks()), Strings{fresh});
  // Here the import is called `fresh`, without the dollar sign and slash, and the build task does
  // not mention Deno scripts at all. The import alone decides.
  Folder two({{"deno.json", R"({"name":"@lark/site","tasks":{"build":"vite build"},"imports":{"fresh":"jsr:@fresh/core@^2.0.0"}})"},
              {"main.ts", ""}});
  EXPECT_EQ(shapes(two.stacks()), Strings{fresh});
  // The configuration has no imports of its own and points to a separate import map, so that file
  // has to be read to recognise Fresh.
  Folder mapped({{"deno.jsonc", R"({"importMap":"./import_map.json","tasks":{"build":"deno run -A dev.ts build"}})"},
                 {"import_map.json", R"({"imports":{"$fresh/":"https://deno.land/x/fresh@1.1.2/"}})"}});
  EXPECT_EQ(shapes(mapped.stacks()), Strings{fresh});
  // main.ts would normally be compiled into a program. For a Fresh app that is held back, and a
  // note tells the user what to add instead.
  Folder untasked({{"deno.json", R"({"imports":{"$fresh/":"https://deno.land/x/fresh@1.6.8/"}})"}, {"main.ts", ""}});
  EXPECT_TRUE(untasked.stacks().targets.empty());
  EXPECT_EQ(untasked.acc.notes,
            Strings{"This folder is a Fresh app without a build task; add \"build\" to the tasks of deno.json to build it."});
}

TEST(Deno, NoTaskAndNoEntryGivesNoTarget) {
  // The broken deno.json gives way to deno.jsonc, which supplies the name. Its one task is "dev",
  // which is no build task, and there is no entry file to compile, so the stack and name remain
  // without a target.
  Folder f({{"deno.json", "{ bad json"}, {"deno.jsonc", R"({"name":"only","tasks":{"dev":"x"}})"}});
  EXPECT_EQ(labels(f.stacks()), Strings{"Deno"});
  EXPECT_EQ(names(f.acc), Strings{"only"});
  EXPECT_TRUE(f.acc.targets.empty());
}

TEST(OutputGuess, FirstExistingFolderAndPlatform) {
  testkit::TempDir root;
  // When none of the known folders exists, the fallback passed in is returned with `exists` false,
  // so the caller can tell a guess from a find.
  EXPECT_EQ(guess_output(root.path(), "dist").folder, "dist");
  EXPECT_FALSE(guess_output(root.path(), "dist").exists);
  write_file(root / "build/index.html", "");
  write_file(root / "public/index.html", "");
  // A plain file called dist must not pass for an output folder. With it skipped, `build` is
  // found, and it comes before `public`, which exists as well.
  write_file(root / "dist", "a file, not a folder");
  const GuessedOutput g = guess_output(root.path(), "x");
  EXPECT_EQ(g.folder, "build");
  EXPECT_TRUE(g.exists);
  EXPECT_EQ(guess_platform(root.path(), g.folder, g.exists), model::Platform::web);
  // The same folder with its index.html is now passed as not existing. The flag settles the
  // matter, so the file on disk does not turn the platform to web.
  EXPECT_EQ(guess_platform(root.path(), "build", false), model::Platform::package);
  EXPECT_EQ(guess_platform(root.path(), "public/x", true), model::Platform::package);
}

TEST(PythonSetup, NameFromSetupPyOrMetadata) {
  struct Case {
    const char* setup_py;  // nullptr: no file
    const char* setup_cfg;
    Strings names;
  };
  // A literal name in setup.py goes before setup.cfg. A variable, as in `name=NAME`, cannot be
  // resolved and falls through to the configuration. There the key counts just inside the
  // [metadata] section, so the same key under [options] or [tool] is ignored, whichever section
  // comes first. The CRLF case must not leave a carriage return in the name.
  const Case cases[] = {
      {nullptr, "[metadata]\nname = mytool\nversion = 1.0\n[options]\nname = nope\n", {"mytool"}},
      {nullptr, "[options]\nname = nope\n[metadata]\nversion = 1\n\n[tool]\nname = nope\n", {}},
      {nullptr, "[options]\nname = nope\n", {}},
      {"setup(name='from-py')", "[metadata]\nname = from-cfg\n", {"from-py"}},
      {"NAME = get()\nsetup(name=NAME)", "[metadata]\r\nname = from-cfg\r\n", {"from-cfg"}},
      {"setup(\n    name = \"spaced\" ,\n)", nullptr, {"spaced"}},
      {"setup()", nullptr, {}},
  };
  for (const auto& c : cases) {
    testkit::TempDir root;
    if (c.setup_py) write_file(root / "setup.py", c.setup_py);
    if (c.setup_cfg) write_file(root / "setup.cfg", c.setup_cfg);
    Acc acc(root.path());
    python_setup(acc, root.path(), "", 0);
    EXPECT_EQ(acc.stacks, std::vector<model::Stack>{model::Stack::python_package});
    // Both file texts may be null pointers, though not in the same case, so the message prints
    // whichever one is there.
    EXPECT_EQ(names(acc), c.names) << (c.setup_py ? c.setup_py : c.setup_cfg);
    ASSERT_EQ(acc.targets.size(), 1u);
    // Several of the setup.cfg texts do have a version, yet no version file is registered for this
    // kind of project.
    EXPECT_TRUE(acc.version_files.empty());
    EXPECT_TRUE(acc.summaries.empty());
  }
}

TEST(PythonSetup, TargetInItsFolder) {
  testkit::TempDir root;
  write_file(root / "py/setup.cfg", "[metadata]\nname = t\n");
  Acc acc(root.path());
  python_setup(acc, root / "py", "py", 2);
  ASSERT_EQ(acc.targets.size(), 1u);
  const auto& p = acc.targets[0];
  EXPECT_EQ(p.id, "python-package");
  EXPECT_EQ(p.folder, "py");
  EXPECT_EQ(p.target.name, "Python package");
  EXPECT_EQ(p.target.platform, model::Platform::package);
  EXPECT_EQ(p.target.stack, model::Stack::python_package);
  EXPECT_EQ(p.target.outputs, (Strings{"py/dist/*.whl", "py/dist/*.tar.gz"}));
  // The expected command comes from the same helper, so this checks that the command runs in the
  // sub-folder, not how it is worded.
  EXPECT_EQ(p.target.build, std::vector<model::CommandSpec>{python_build_command(root / "py").in_dir("py")});
  EXPECT_EQ(acc.names.at(0).depth, 2u);
}

TEST(PythonSetup, UnreadableFilesGiveNothing) {
  testkit::TempDir root;
  // A folder called setup.py exists but cannot be read as text. Together with the invalid bytes
  // below, this leaves no readable setup file, so not even the stack is reported. A readable
  // `setup()` without a name, by contrast, still gives a target.
  fs::create_directory(root / "setup.py");
  write_file(root / "setup.cfg", "[metadata]\nname = \xff\xfe\n");  // not UTF-8
  Acc acc(root.path());
  python_setup(acc, root.path(), "", 0);
  EXPECT_TRUE(acc.stacks.empty());
  EXPECT_TRUE(acc.targets.empty());
  EXPECT_TRUE(acc.names.empty());
}

// The readers on files, and the detect command on a setup.cfg project.
TEST(FurtherStacks, ReadersOnFilesAndDetectCommand) {
  testkit::TempDir t;
  write_file(t / "hugo.yaml", "  title: no\ntitle: 'Yes'\n");
  write_file(t / "CMakeLists.txt", "PROJECT(Demo)\n");
  // A failed read becomes empty text, so a missing file would show up below as a value that was
  // not found.
  auto text = [](const fs::path& file) { return read(file).value_or(std::string()); };
  EXPECT_EQ(yaml_value(text(t / "hugo.yaml")), "Yes");
  EXPECT_EQ(capture(R"((?i)\bproject\s*\(\s*([A-Za-z0-9_.-]+))", text(t / "CMakeLists.txt")), "Demo");
  EXPECT_EQ(capture("(", text(t / "CMakeLists.txt")), std::nullopt);
  // The lambda looks at the disk on every call, so the same call gives a new answer once
  // public/index.html has been written.
  auto guessed = [&] {
    auto g = guess_output(t.path(), "dist");
    return g.folder + (g.exists ? " true " : " false ") + std::string(model::name(guess_platform(t.path(), g.folder, g.exists)));
  };
  EXPECT_EQ(guessed(), "dist false package");
  write_file(t / "public/index.html", "");
  EXPECT_EQ(guessed(), "public true web");

  testkit::TempDir p;
  write_file(p / "tool/setup.cfg", "[metadata]\nname = mytool\nversion = 0.1\n\n[options]\npackages = find:\n");
  // The tool folder itself is the chosen folder, not its parent, so the outputs below have no
  // "tool/" in front.
  auto r = testkit::run_portlark({"detect", (p / "tool").string(), "--json"});
  ASSERT_EQ(r.status, 0) << r.err;
  // The text is matched with its line breaks and indentation, so this also fixes the layout of the
  // JSON and that "stacks" directly follows "name".
  EXPECT_NE(r.out.find("\"name\": \"mytool\",\n  \"stacks\": [\n    \"python_package\"\n  ]"), std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("\"id\": \"python-package\""), std::string::npos);
  EXPECT_NE(r.out.find("\"outputs\": [\n        \"dist/*.whl\",\n        \"dist/*.tar.gz\"\n      ]"),
            std::string::npos);
}

}  // namespace
