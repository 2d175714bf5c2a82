// Custom builds: a package.json build script or a Makefile goal for a project
// in which nothing else proposed a build.
#include <gtest/gtest.h>

#include "pl/detect/detect.hpp"
#include "pl/detect/stacks.hpp"
#include "pl/detect/stacks/extra.hpp"
#include "../src/stacks/makefile.hpp"
#include "testkit/testkit.hpp"
#include "texts.hpp"

namespace {

using namespace pl::detect;
using namespace pl::detect::stacks;
namespace model = pl::model;
namespace fs = std::filesystem;
using testkit::write_file;
using Strings = std::vector<std::string>;
using Files = std::vector<std::pair<std::string, std::string>>;

// "id | platform | commands (in folder) | outputs | stack" of one target.
std::string shape(const model::Target& t) {
  std::string commands, outputs;
  for (const auto& c : t.build)
    commands += (commands.empty() ? "" : "; ") + c.display() + (c.cwd.empty() ? "" : " (in " + c.cwd + ")");
  for (const auto& o : t.outputs) outputs += (outputs.empty() ? "" : " ") + o;
  const std::string stack = t.stack.is_other() ? t.stack.text() : std::string(model::name(t.stack.kind()));
  return t.id + " | " + std::string(model::name(t.platform)) + " | " + commands + " | " + outputs + " | " + stack;
}

Strings shapes(const Detection& d) { return texts::each(d.targets, shape); }
Strings labels(const Detection& d) { return texts::labels(d.stacks); }

Detection detect_files(const Files& files) {
  testkit::TempDir root;
  for (const auto& [file, text] : files) {
    if (file.ends_with("/"))
      fs::create_directories(root / file);
    else
      write_file(root / file, text);
  }
  return detect_folder(root.path());
}

std::string guessed(const std::string& where, const std::string& label, const std::string& command) {
  return "The build for " + where + " was guessed from its " + label + " (`" + command +
         "`). Check that it produces what you want to release.";
}

TEST(CustomBuilds, MakefileAtTheRoot) {
  const Detection d = detect_files({{"Makefile", "CC = cc\n\nbuild:\n\t$(CC) -o build/x x.c\n"}});
  EXPECT_EQ(labels(d), Strings{"Custom build"});
  EXPECT_EQ(shapes(d), Strings{"custom | package | make build | build | Custom build"});
  EXPECT_EQ(d.notes, Strings{guessed("this folder", "Makefile", "make build")});
  EXPECT_EQ(d.found_in, Strings{});
}

TEST(CustomBuilds, MakeGoal) {
  const std::pair<const char*, const char*> cases[] = {
      {"all: build\nbuild: x.o\n", "make build"},
      {"build := out\nall:\n\tmkdir $(build)\n", "make"},
      {"dist:\nall: dist\n", "make dist"},
      {"build::\n", "make build"},
      {"build \t: x\n", "make build"},
      {"all:\r\n\ttrue\r\n", "make"},
      {"builder:\nbuild.o: x.c\n\tbuild:\nBUILD:\n", ""},
      {".PHONY: build all\n", ""},
      {"build ?= x\nbuild=y\n", ""},
      {"", ""},
  };
  for (const auto& [makefile, command] : cases) {
    const Detection d = detect_files({{"Makefile", makefile}});
    const Strings want = *command ? Strings{std::string("custom | package | ") + command + " | build | Custom build"}
                                  : Strings{};
    EXPECT_EQ(shapes(d), want) << makefile;
  }

  // Either spelling is the Makefile of the note; the first readable one is used.
  const Detection lower = detect_files({{"makefile", "dist:\n"}, {"GNUmakefile", "build:\n"}});
  EXPECT_EQ(lower.notes[0], guessed("this folder", "Makefile", "make dist"));
  const Detection gnu = detect_files({{"GNUmakefile", "all:\n"}});
  EXPECT_EQ(gnu.notes[0], guessed("this folder", "Makefile", "make"));
}

TEST(CustomBuilds, BuildScriptAtTheRootShadowsEveryFolderBelow) {
  const Detection d = detect_files({{"package.json", R"({"name":"site","description":"A site","version":"2.0.0",
                                                         "scripts":{"build":"tsc"},"dependencies":{"x":"1"}})"},
                                    {"tools/Makefile", "build:\n"},
                                    {"web/package.json", R"({"scripts":{"build":"make"}})"}});
  EXPECT_EQ(shapes(d), Strings{"custom | package | npm install; npm run build | dist | Custom build"});
  EXPECT_EQ(d.notes, Strings{guessed("this folder", "package.json build script", "npm run build")});
  EXPECT_EQ(d.name, "site");
  EXPECT_EQ(d.summary, "A site");
  EXPECT_EQ(d.version, "2.0.0");
}

TEST(CustomBuilds, SiblingsEachGetOne) {
  const Detection d = detect_files({{"a/Makefile", "build:\n"},
                                    {"b/package.json", R"({"scripts":{"build":1}})"},
                                    {"b/yarn.lock", ""},
                                    {"b/build/index.html", ""},
                                    {"a/inner/Makefile", "build:\n"}});
  EXPECT_EQ(shapes(d), (Strings{"custom-a | package | make build (in a) | a/build | Custom build",
                                "custom-b | web | yarn run build (in b) | b/build | Custom build"}));
  EXPECT_EQ(d.notes, (Strings{guessed("a", "Makefile", "make build"),
                              guessed("b", "package.json build script", "yarn run build")}));
  EXPECT_EQ(d.found_in, (Strings{"a", "b"}));
}

// A folder that is there only decides when nothing else does: the output
// the package's own files name, else the known default of the tool it
// builds with, wins over an old folder lying about.
TEST(CustomBuilds, TheOutputThePackageOrItsToolStatesOverAFolderThatIsThere) {
  struct Case {
    const char* what;
    Files files;
    const char* shape;
  };
  const Case cases[] = {
      {"Parcel beside an old build folder",
       {{"package.json", R"({"scripts":{"build":"parcel build src/index.html"},"devDependencies":{"parcel":"2"}})"},
        {"build/index.html", ""}},
       "custom | package | npm install; npm run build | dist | Custom build"},
      {"Parcel's --dist-dir",
       {{"package.json", R"({"scripts":{"build":"parcel build src/index.html --dist-dir www"},"devDependencies":{"parcel":"2"}})"},
        {"dist/", ""}},
       "custom | package | npm install; npm run build | www | Custom build"},
      {"Hexo beside a dist folder",
       {{"package.json", R"({"scripts":{"build":"hexo generate"},"dependencies":{"hexo":"7"}})"}, {"dist/", ""}},
       "custom | web | npm install; npm run build | public | Custom build"},
      {"the folder Rollup's configuration names",
       {{"package.json", R"({"scripts":{"build":"rollup -c"},"devDependencies":{"rollup":"4"}})"},
        {"rollup.config.mjs", "export default { input: 'src/main.js', output: { dir: 'lib', format: 'es' } };\n"},
        {"dist/", ""}},
       "custom | package | npm install; npm run build | lib | Custom build"},
      {"nothing says: the folder that is there",
       {{"package.json", R"({"scripts":{"build":"node build.js"}})"}, {"out/index.html", ""}},
       "custom | web | npm run build | out | Custom build"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(shapes(detect_files(c.files)), Strings{c.shape});
  }
}

TEST(CustomBuilds, MakefileWhenThePackageHasNoBuildScript) {
  const Detection d = detect_files({{"package.json", R"({"scripts":{"test":"x"}})"}, {"Makefile", "build:\n"}});
  EXPECT_EQ(shapes(d), Strings{"custom | package | make build | build | Custom build"});
}

TEST(CustomBuilds, NoneWhenAnythingProposedATarget) {
  // A Hugo site, a crate and a Go module each propose a build of their own.
  for (const Files& files : {Files{{"hugo.toml", "title = 'x'"}, {"Makefile", "build:\n"}},
                             Files{{"Makefile", "build:\n"}, {"crate/Cargo.toml", "[package]\nname = \"c\"\n"}},
                             Files{{"pkg/Makefile", "build:\n"}, {"go.mod", "module m\n"}, {"m.go", "package m\n"}}}) {
    const Detection d = detect_files(files);
    ASSERT_FALSE(d.targets.empty());
    for (const auto& t : d.targets) EXPECT_NE(t.id, "custom");
    for (const auto& n : d.notes) EXPECT_EQ(n.find("was guessed"), std::string::npos) << n;
  }
}

TEST(CustomBuilds, AStackWithoutATargetKeepsItsOwnStack) {
  const Detection d = detect_files({{"package.json", R"({"name":"api","dependencies":{"express":"4"}})"},
                                    {"Makefile", "all:\n"}});
  EXPECT_EQ(labels(d), Strings{"Express"});
  EXPECT_EQ(shapes(d), Strings{"custom | package | make | build | Custom build"});
}

// A Makefile's "app" and "dmg" goals beside a recognised project are macOS
// targets of their own, beside its command-line build.
TEST(CustomBuilds, MakefileAppGoalsBesideARecognisedProject) {
  const std::string cargo = "[package]\nname = \"lark\"\nversion = \"0.2.0\"\n";
  const Detection d = detect_files(
      {{"Cargo.toml", cargo},
       {"src/main.rs", "fn main() {}\n"},
       {"Makefile",
        "NAME := Lark\nVERSION := 0.2.0\n\n.PHONY: app dmg\napp:\n\tcargo bundle --release\n\n"
        "dmg: app\n\thdiutil create -volname $(NAME) -srcfolder target/release/bundle/osx/$(NAME).app -ov "
        "\"dist/$(NAME)-$(VERSION).dmg\"\n"}});
  const Strings all = shapes(d);
  ASSERT_EQ(all.size(), 4u) << testing::PrintToString(all);
  EXPECT_EQ(all[0].substr(0, 5), "cli |");
  EXPECT_EQ(all[2], "macos-app | mac_o_s | make app | **/*.app | rust_crate");
  EXPECT_EQ(all[3], "macos-dmg | mac_o_s | make dmg | dist/*-*.dmg | rust_crate");
  EXPECT_FALSE(d.targets[2].enabled == (pl::model::this_host() != pl::model::Host::mac));

  // The app named in its own recipe; no goal, no target; a Makefile that does not read is noted.
  const Detection named = detect_files({{"Cargo.toml", cargo}, {"src/main.rs", ""},
                                        {"Makefile", "app:\n\tmkdir -p build && cp -R res 'build/Lark Tool.app'\n"}});
  EXPECT_EQ(shapes(named).back(), "macos-app | mac_o_s | make app | build/Lark Tool.app | rust_crate");
  EXPECT_EQ(detect_files({{"Cargo.toml", cargo}, {"src/main.rs", ""}, {"Makefile", "test:\n\tcargo test\n"}})
                .targets.size(),
            2u);
  const Detection broken = detect_files({{"Cargo.toml", cargo}, {"src/main.rs", ""}, {"Makefile", "app:\n\t\xff\n"}});
  EXPECT_EQ(broken.targets.size(), 2u);
  EXPECT_TRUE(std::any_of(broken.notes.begin(), broken.notes.end(),
                          [](const std::string& n) { return n.starts_with("Makefile could not be read ("); }))
      << testing::PrintToString(broken.notes);
}

// Where make puts the app: comments are no part of a line (a help comment
// naming the app least of all), the goal's recipe or the rules it depends on
// write it, and the file's variables are written out.
TEST(CustomBuilds, MakefileAppWhereTheRecipeWritesIt) {
  const std::string cargo = "[package]\nname = \"lark\"\nversion = \"0.2.0\"\n";
  const std::string vars =
      "APP_NAME = Lark.app\nRELEASE_DIR = target/release-lto  # the tuned profile\nAPP_DIR = $(RELEASE_DIR)/macos\n"
      "BIN = lark\n\n";
  struct Case {
    const char* what;
    std::string makefile;
    const char* output;
    Files more = {};
  };
  const Case cases[] = {
      {"a help comment on the goal, the app made by a pattern rule it depends on",
       vars + "help: ## Show this help\n\t@grep -E '^[a-z-]+:.*## ' $(MAKEFILE_LIST)\n\n"
              "app: $(APP_NAME)-native ## Create a Lark.app\n"
              "$(APP_NAME)-%: $(BIN)-%\n\t@mkdir -p $(APP_DIR)\n\t@cp -fRp assets/$(APP_NAME) $(APP_DIR)\n"
              "\t@touch -r \"$(RELEASE_DIR)/$(BIN)\" \"$(APP_DIR)/$(APP_NAME)\"\n"
              "\t@echo \"Made $(APP_NAME) in $(APP_DIR)\"\n"
              "$(BIN)-%:\n\tcargo build --profile release-lto\n",
       "target/release-lto/macos/Lark.app"},
      {"a template copied into a folder", vars + "app: ## Bundle Lark.app\n\tcp -R assets/$(APP_NAME) $(APP_DIR)/\n",
       "target/release-lto/macos/Lark.app"},
      {"the app as the goal's prerequisite, made by its own rule",
       vars + "app: $(APP_DIR)/$(APP_NAME)\n$(APP_DIR)/$(APP_NAME): $(BIN)\n\tmkdir -p \\\n\t\t$@/Contents/MacOS\n",
       "target/release-lto/macos/Lark.app"},
      {"a quoted # is no comment", "app:\n\tmkdir -p 'build/Lark #2.app' # the second one\n", "build/Lark #2.app"},
      {"only the help comment names it", "app: ## Create a Lark.app\n\tcargo bundle --release\n", "**/*.app"},
      {"settings from the files it includes, one of them missing",
       "include config.mk\n-include local.mk\nAPP ?= $(APP_DIR)/$(APP_NAME)\n"
       "app: ## Create Lark.app\n\tmkdir -p $(APP)/Contents/MacOS\n",
       "target/release-lto/macos/Lark.app", Files{{"config.mk", vars}}},
      {"a goal its recipe makes again, after removing an old app",
       "BUNDLE := build/Lark.app\napp:\n\tcargo build --release\n\t$(MAKE) bundle\n"
       "bundle:\n\trm -rf old/Lark.app\n\tmkdir -p \"$(BUNDLE)/Contents/MacOS\"\n",
       "build/Lark.app"},
      {"the app's program compiled into it",
       "NAME := Lark\nAPP = build/$(NAME).app\napp:\n\tclang -fobjc-arc main.m -o \"$(APP)/Contents/MacOS/$(NAME)\"\n",
       "build/*.app"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Files files{{"Cargo.toml", cargo}, {"src/main.rs", ""}, {"Makefile", c.makefile}};
    files.insert(files.end(), c.more.begin(), c.more.end());
    const Detection d = detect_files(files);
    const auto app = std::find_if(d.targets.begin(), d.targets.end(), [](const auto& t) { return t.id == "macos-app"; });
    ASSERT_NE(app, d.targets.end()) << testing::PrintToString(shapes(d));
    EXPECT_EQ(shape(*app), std::string("macos-app | mac_o_s | make app | ") + c.output + " | rust_crate");
  }
}

// A recipe line that is only a comment, or only blanks, runs nothing (make
// hands it to the shell as it is) and is no command of the goal: wherever it
// stands, the rest of the Makefile and of the project is read.
TEST(CustomBuilds, MakefileRecipeLinesThatRunNothing) {
  const std::string cargo = "[package]\nname = \"lark\"\nversion = \"0.2.0\"\n";
  for (std::string_view idle : {"\t#cargo install cargo-watch", "\t# make it quiet", "\t@#hidden", "\t-# kept going",
                                "\t", "\t   ", "\t#", "\t@"}) {
    SCOPED_TRACE(testing::PrintToString(std::string(idle)));
    const std::string line(idle);
    const std::string makefile = "dev:\n" + line + "\n\tcargo watch\n\napp:\n" + line +
                                 "\n\tmkdir -p build/Lark.app/Contents/MacOS\n" + line + "\n";
    const Detection d = detect_files({{"Cargo.toml", cargo}, {"src/main.rs", ""}, {"Makefile", makefile}});
    EXPECT_EQ(shapes(d).back(), "macos-app | mac_o_s | make app | build/Lark.app | rust_crate");
    EXPECT_EQ(d.version, "0.2.0");
    EXPECT_TRUE(d.notes.empty()) << testing::PrintToString(d.notes);

    const make::Makefile m = make::parse(makefile);
    ASSERT_EQ(m.rules.size(), 2u);
    EXPECT_EQ(m.rules[0].recipe, Strings{"cargo watch"});
    EXPECT_EQ(m.rules[1].recipe, Strings{"mkdir -p build/Lark.app/Contents/MacOS"});
  }
  // Alone with such a line, the Makefile's build goal is still guessed.
  const Detection alone = detect_files({{"Makefile", "build:\n\t#cargo install cargo-watch\n\tcargo watch\n"}});
  EXPECT_EQ(shapes(alone), Strings{"custom | package | make build | build | Custom build"});
}

// The universal app of a terminal's Makefile: no plain "app" goal, and the
// app made by a pattern rule its prerequisite reaches once the variables
// are written out.
TEST(CustomBuilds, MakefileUniversalAppThroughAPatternRule) {
  const std::string cargo = "[package]\nname = \"lark\"\nversion = \"0.2.0\"\n";
  const std::string makefile =
      "TARGET = lark\nRELEASE_DIR = target/release\nAPP_NAME = Lark.app\nAPP_TEMPLATE = misc/osx/$(APP_NAME)\n"
      "APP_DIR = $(RELEASE_DIR)/osx\nAPP_BINARY = $(RELEASE_DIR)/$(TARGET)\n"
      "APP_BINARY_DIR = $(APP_DIR)/$(APP_NAME)/Contents/MacOS\nDMG_NAME = Lark.dmg\n\n"
      "dev-watch:\n\t#cargo install cargo-watch\n\tcargo watch -- cargo run\n\n"
      "$(TARGET)-universal:\n\tcargo build --release --target=x86_64-apple-darwin\n"
      "\t@lipo target/{x86_64,aarch64}-apple-darwin/release/$(TARGET) -create -output $(APP_BINARY)\n\n"
      "app-universal: $(APP_NAME)-universal ## Create a universal Lark.app\n"
      "$(APP_NAME)-%: $(TARGET)-%\n\t@cp -fRp $(APP_TEMPLATE) $(APP_DIR)\n\t@cp -fp $(APP_BINARY) $(APP_BINARY_DIR)\n"
      "\t@codesign --force --deep --sign - \"$(APP_DIR)/$(APP_NAME)\"\n\n"
      "dmg-universal: $(DMG_NAME)-universal\n$(DMG_NAME)-%: $(APP_NAME)-%\n"
      "\t@hdiutil create $(APP_DIR)/$(DMG_NAME) -srcfolder $(APP_DIR) -ov -format UDZO\n";
  const Detection d = detect_files({{"Cargo.toml", cargo}, {"src/main.rs", ""}, {"Makefile", makefile}});
  const Strings all = shapes(d);
  ASSERT_EQ(all.size(), 4u) << testing::PrintToString(all);
  EXPECT_EQ(all[2], "macos-app | mac_o_s | make app-universal | target/release/osx/Lark.app | rust_crate");
  EXPECT_EQ(all[3], "macos-dmg | mac_o_s | make dmg-universal | target/release/osx/Lark.dmg | rust_crate");
  EXPECT_EQ(d.targets[2].name, "macOS app (make app-universal)");

  // With a plain "app" goal beside it, the plain one.
  const Detection both = detect_files({{"Cargo.toml", cargo}, {"src/main.rs", ""},
                                       {"Makefile", makefile + "app: $(APP_NAME)-native\n"}});
  EXPECT_EQ(shapes(both)[2], "macos-app | mac_o_s | make app | target/release/osx/Lark.app | rust_crate");
}

// A Cargo workspace whose root Makefile bundles the app: the members'
// builds, and the root's app and disk-image goals beside them.
TEST(CustomBuilds, MakefileAppGoalsAtTheRootOfAWorkspace) {
  const Files workspace{
      {"Cargo.toml", "[workspace]\nmembers = [\"crates/*\"]\nresolver = \"2\"\n"},
      {"crates/lark/Cargo.toml", "[package]\nname = \"lark\"\nversion = \"0.3.0\"\nedition = \"2021\"\n"},
      {"crates/lark/src/main.rs", "fn main() {}\n"},
      {"crates/lark-core/Cargo.toml", "[package]\nname = \"lark-core\"\nversion = \"0.3.0\"\n"},
      {"crates/lark-core/src/lib.rs", ""}};
  Files files = workspace;
  files.emplace_back("Makefile",
                     "APP := target/release/Lark.app\n\n.PHONY: app dmg test\n"
                     "app:\n\tcargo build --release -p lark\n\tmkdir -p $(APP)/Contents/MacOS\n"
                     "dmg: app\n\thdiutil create -srcfolder $(APP) -ov dist/Lark.dmg\n"
                     "test:\n\tcargo test\n");
  const Detection d = detect_files(files);
  const Strings all = shapes(d);
  Strings made;
  for (const auto& s : all)
    if (s.find("| make") != std::string::npos) made.push_back(s);
  // The app's folder, held in a variable and named inside it, is the app.
  EXPECT_EQ(made, (Strings{"macos-app | mac_o_s | make app | target/release/Lark.app | rust_crate",
                           "macos-dmg | mac_o_s | make dmg | dist/Lark.dmg | rust_crate"}))
      << testing::PrintToString(all);
  EXPECT_EQ(all.front().substr(0, 5), "cli |");
  for (const auto& n : d.notes) EXPECT_EQ(n.find("was guessed"), std::string::npos) << n;

  // Without those goals the Makefile adds nothing.
  files.back().second = "test:\n\tcargo test\n";
  for (const auto& s : shapes(detect_files(files))) EXPECT_EQ(s.find("make"), std::string::npos) << s;
}

TEST(CustomBuilds, ClaimedAndChosenFoldersByWholeComponents) {
  testkit::TempDir root;
  for (const char* f : {"a/Makefile", "a/x/Makefile", "ab/Makefile", "c/Makefile", "c/d/Makefile", "e/Makefile"})
    write_file(root / f, "build:\n");
  write_file(root / "e/Makefile", ".PHONY: build\n");
  Acc acc(root.path());
  acc.claimed.insert(root / "c");
  for (const char* rel : {"a", "a/x", "ab", "c/d", "e"}) acc.build_candidates.push_back({root / rel, rel, 1});
  extra::custom_builds(acc);
  EXPECT_TRUE(acc.build_candidates.empty());
  Strings folders;
  for (const auto& t : acc.targets) folders.push_back(t.folder);
  EXPECT_EQ(folders, (Strings{"a", "ab"}));
  EXPECT_EQ(labels(finish(acc)), Strings{"Custom build"});

  // Candidates are dropped even when a target stops the step.
  Acc taken(root.path());
  taken.crate_targets.push_back({root / "c", "c", model::Target{}});
  taken.build_candidates.push_back({root / "a", "a", 1});
  extra::custom_builds(taken);
  EXPECT_TRUE(taken.build_candidates.empty());
  EXPECT_TRUE(taken.targets.empty());
}

}  // namespace
