// Project files as a damaged or hostile folder holds them: cut short, not
// UTF-8, with NUL bytes, lines of megabytes, brackets that never close,
// includes and imports that loop. Detection answers for each with the rest
// of the project found and, where the file could not be read, a note naming
// it; it never throws, and never runs away (reads and depths are bounded).
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include <sys/stat.h>

#include "pl/detect/detect.hpp"
#include "testkit/testkit.hpp"

namespace {

using namespace pl::detect;
namespace fs = std::filesystem;
using testkit::write_file;
using Strings = std::vector<std::string>;

// One mebibyte, 1048576 bytes, despite the plural; cases divide it where a smaller input is
// enough.
constexpr size_t kMegabytes = 1024 * 1024;

// Appends whole pieces until at least the asked size is reached, so the result may run over by
// less than one piece: "$(A" for 1048576 bytes gives 349526 pieces, 1048578 bytes. The piece must
// not be empty, or the loop would never end.
std::string times(std::string_view piece, size_t bytes) {
  std::string out;
  out.reserve(bytes + piece.size());
  while (out.size() < bytes) out += piece;
  return out;
}

// The project every case damages one file of: a crate (its builds must
// survive whatever the other file does), beside the damaged file's own stack.
struct Case {
  // Shown as the trace of a failure, so it has to tell the cases apart.
  const char* what;
  // Path from the project root, written after the files in beside.
  const char* file;
  // A function rather than a string, so that the megabytes of a case are built when its turn comes
  // and not for the whole table at once.
  std::function<std::string()> text;
  const char* noted = nullptr;  // a note naming the file, when it cannot be read at all
  // Path and content of further files, mostly those that make the damaged file count as part of a
  // known stack.
  std::vector<std::pair<const char*, std::string>> beside = {};
};

// The expo dependency is what ties an app.config.ts to this project, so the cases for that file
// put this package.json beside it.
const std::string kExpo = R"({"name":"lark","version":"1.0.0","dependencies":{"expo":"51"}})";
// The build script calls webpack, which gives the damaged webpack configurations a build to belong
// to.
const std::string kAddon = R"({"name":"lark-addon","version":"0.0.0","scripts":{"build":"webpack --mode production"},
    "devDependencies":{"webpack":"5"}})";
// A complete browser manifest. It stands intact beside the webpack and gulp cases, and one case
// cuts it to its first 40 characters.
const std::string kManifest = R"({"manifest_version":3,"name":"Lark","version":"1.0.0",
    "background":{"service_worker":"background.ts"}})";

std::vector<Case> cases() {
  // The lambdas below capture these local strings by copy, since they are called after this
  // function has returned; a capture by reference would dangle.
  const std::string gulp = "const { dest } = require('gulp');\n";
  // The first case cuts 9 bytes, which leaves the recipe ending in "$@/Conten", and adds a
  // backslash that promises a next line where none follows.
  const std::string makefile = "APP := build/Lark.app\napp: $(APP)\n$(APP):\n\tmkdir -p $@/Contents/MacOS\n";
  // Ends inside the objects table with two braces still open, so it already serves as the project
  // cut short.
  const std::string pbx =
      "// !$*UTF8*$!\n{\n\tobjects = {\n\t\tA1 = {isa = PBXNativeTarget; buildConfigurationList = C1; "
      "productType = \"com.apple.product-type.application\"; };\n";
  // Texts with NUL bytes are built with an explicit length, 5 for the Makefile and 30 for the Expo
  // file, because a plain literal would end at the first NUL. Where a case gives no noted file,
  // its notes are not examined for a file name.
  return {
      {"a Makefile cut short in a rule", "Makefile", [=] { return makefile.substr(0, makefile.size() - 9) + "\\"; }},
      {"a Makefile that is not UTF-8", "Makefile", [=] { return makefile + "\t\xff\xfe\n"; }, "Makefile"},
      {"a Makefile with NUL bytes", "Makefile", [=] { return makefile + std::string("\0\0x:\n", 5); }, "Makefile"},
      {"a Makefile of one line of megabytes", "Makefile", [] { return "app: " + times("$(A", kMegabytes) + "\n"; }},
      {"a Makefile continued over megabytes", "Makefile", [] { return "A = " + times("x \\\n", kMegabytes) + "\napp:\n"; }},
      {"a Makefile of many variables and rules", "Makefile",
       [] {
         std::string t;
         // Each variable is defined through the next and each rule needs the next: V0 =
         // $(V1)/x.app and r0: $(V0) r1. The goal added at the end therefore pulls on the whole
         // chain, thousands of steps deep.
         for (int i = 0; t.size() < kMegabytes; ++i)
           t += "V" + std::to_string(i) + " = $(V" + std::to_string(i + 1) + ")/x.app\nr" + std::to_string(i) + ": $(V" +
                std::to_string(i) + ") r" + std::to_string(i + 1) + "\n\tcp a $(V" + std::to_string(i) + ")\n";
         return t + "app: r0 $(V0)\n";
       }},
      {"a Makefile including itself and another that includes it", "Makefile",
       [=] { return "include Makefile other.mk\n" + makefile; }, nullptr, {{"other.mk", "include Makefile other.mk\n"}}},
      {"an Xcode project cut short", "Lark.xcodeproj/project.pbxproj", [=] { return pbx; }},
      {"an Xcode project that is not UTF-8", "Lark.xcodeproj/project.pbxproj", [=] { return pbx + "\xc3("; },
       "Lark.xcodeproj/project.pbxproj"},
      {"an Xcode project of one name of megabytes", "Lark.xcodeproj/project.pbxproj",
       [] { return "{ objects = { " + times("A", kMegabytes) + " }; }"; }},
      {"an Xcode project of objects that never close", "Lark.xcodeproj/project.pbxproj",
       [] { return times("X = {isa = PBXNativeTarget; name = \"a\"; ", kMegabytes); }},
      {"an Xcode project of megabytes of settings on one line", "Lark.xcodeproj/project.pbxproj",
       [] { return "{ " + times("SDKROOT = macosx; MARKETING_VERSION = 1.0; ", kMegabytes) + " }"; }},
      {"an Expo configuration cut short", "app.config.ts",
       [] { return "import { NAME } from './env';\nexport default ({ config }) => ({ ...config, name: NAME, ios: {"; },
       nullptr, {{"package.json", kExpo}}},
      {"an Expo configuration of brackets that never close", "app.config.ts",
       [] { return "export default { a: " + times("{ b: [ (", kMegabytes); }, nullptr, {{"package.json", kExpo}}},
      {"an Expo configuration of megabytes of members", "app.config.ts",
       [] { return "export default { " + times("name: getName(), ", kMegabytes) + " };\nfunction getName() { return N; }"; },
       nullptr, {{"package.json", kExpo}}},
      {"an Expo configuration of a megabyte of members each named once", "app.config.ts",
       [] { std::string t = "export default { name: 'Lark', extra: { ";
            // Distinct keys k0, k1 and so on, so a reader that searches the earlier members for
            // each new one would slow down with the square of their number.
            for (int i = 0; t.size() < kMegabytes; ++i) t += "k" + std::to_string(i) + ": " + std::to_string(i) + ", ";
            return t + "} };\n"; },
       nullptr, {{"package.json", kExpo}}},
      {"an electron-builder file of one mapping of endless keys", "electron-builder.yml",
       [] { std::string t = "appId: com.example.lark\nextraMetadata:\n";
            // With 45000 distinct keys in one mapping, comparing each with those before it would
            // take about a billion steps.
            for (int i = 0; i < 45'000; ++i) t += "  k" + std::to_string(i) + ": " + std::to_string(i) + "\n";
            return t; },
       nullptr, {{"package.json", R"({"name":"lark","version":"1.0.0","main":"main.js","devDependencies":{"electron":"30","electron-builder":"24"}})"}}},
      {"an Expo configuration importing from modules that import each other", "app.config.ts",
       [] { return "import { NAME } from './a';\nexport default { name: NAME };\n"; }, nullptr,
       {{"package.json", kExpo},
        {"a.ts", "import { NAME } from './b';\nexport { NAME };\n"},
        {"b.ts", "import { NAME } from './a';\nexport { NAME };\n"}}},
      {"an Expo configuration with NUL bytes", "app.config.ts",
       [] { return std::string("export default { name: 'a\0' };", 30); }, "app.config.ts", {{"package.json", kExpo}}},
      {"a webpack configuration of one expression of megabytes", "webpack.config.js",
       [] { return "module.exports = { output: { path: __dirname + " + times("'/a' + ", kMegabytes) + "'' } };"; }, nullptr,
       {{"package.json", kAddon}, {"src/manifest.json", kManifest}}},
      {"a webpack configuration whose helpers require each other", "webpack.config.js",
       [] { return "const a = require('./a');\nmodule.exports = { output: { path: a.out } };\n"; }, nullptr,
       {{"package.json", kAddon}, {"src/manifest.json", kManifest}, {"a.js", "require('./b');\n"}, {"b.js", "require('./a');\n"}}},
      {"a browser manifest cut short", "src/manifest.json", [] { return kManifest.substr(0, 40); }, nullptr,
       {{"package.json", kAddon}}},
      {"a wrangler.jsonc of an unclosed comment", "wrangler.jsonc", [] { return "{ \"name\": \"w\" /* " + times("*", kMegabytes); },
       "wrangler.jsonc"},
      {"gulp tasks naming endless folders", "gulpfile.js",
       [=] {
         std::string t = gulp;
         // Each round names one folder as a literal, 'out/0', and one through a name, D0, that the
         // file never defines.
         for (int i = 0; t.size() < kMegabytes; ++i) t += "dest('out/" + std::to_string(i) + "'); dest(D" + std::to_string(i) + ");\n";
         return t;
       },
       nullptr, {{"package.json", kAddon}, {"src/manifest.json", kManifest}}},
      {"a webpack configuration of endless names and copies", "webpack.config.js",
       [] {
         // The first half makes a path of very many terms, each of which has to be looked up as
         // 'x'; the second half repeats a copy entry that uses the same name twice. Brackets and
         // quotes are closed, so size is the only trouble.
         return "const a = 'x';\nmodule.exports = { output: { path: __dirname + " + times("a + ", kMegabytes / 2) +
                "'' }, plugins: [" + times("new Zip({ from: a, from: a }), ", kMegabytes / 2) + "] };";
       },
       nullptr, {{"package.json", kAddon}, {"src/manifest.json", kManifest}}},
      {"a package.json of nested arrays", "package.json", [] { return times("[", kMegabytes); }, "package.json"},
      {"a solution listing megabytes of projects", "Lark.sln",
       [] { return times("Project(\"{1}\") = \"a\", \"a\\a.csproj\", \"{2}\"\nEndProject\n", kMegabytes); }},
      // Long runs of what a reader looks for, each a form that was once read
      // again from every place it occurs.
      {"a webpack configuration of copy patterns that never close", "webpack.config.js",
       [] { return "module.exports = { plugins: [" + times("{from: 'a', ", kMegabytes); }, nullptr,
       {{"package.json", kAddon}, {"src/manifest.json", kManifest}}},
      {"a webpack configuration of one long number", "webpack.config.js",
       [] { return "module.exports = { x: " + times("1", kMegabytes) + ", output: { path: 'dist' } };"; }, nullptr,
       {{"package.json", kAddon}, {"src/manifest.json", kManifest}}},
      {"a CMake file of bracket comments that never close", "CMakeLists.txt",
       [] { return "project(lark)\n" + times("#[==[", kMegabytes / 2) + times("#[[", kMegabytes / 2); }},
      {"a Makefile of endless rules", "Makefile", [] { return times("a:\n", kMegabytes / 4) + "app: a\n"; }},
      {"a Makefile whose recipe writes its long goal out endlessly", "Makefile",
       [] { return "app: " + times("x", kMegabytes / 4) + "\n" + times("x", kMegabytes / 4) + ".app:\n\t" +
                   times("$@", kMegabytes / 4) + "\n"; }},
      {"a Makefile that adds to one variable endlessly", "Makefile",
       [] { return times("A += build/Lark.app\n", kMegabytes) + "app:\n\tcp x $(A)\n"; }},
      {"a crate of endless programs", "tool/Cargo.toml",
       [] { std::string t = "[package]\nname = \"tool\"\nversion = \"1.0.0\"\n";
            // Every [[bin]] table declares another program, b0, b1 and so on, in a crate of its
            // own below the intact one.
            for (int i = 0; t.size() < kMegabytes / 4; ++i) t += "[[bin]]\nname = \"b" + std::to_string(i) + "\"\n";
            return t; }},
      {"a crate of endless keys in one table", "tool/Cargo.toml",
       [] { std::string t = "[package]\nname = \"tool\"\nversion = \"1.0.0\"\n[package.metadata]\n";
            // Valid TOML with distinct keys in a table that describes no build; only their number
            // is unusual.
            for (int i = 0; t.size() < kMegabytes; ++i) t += "k" + std::to_string(i) + " = 1\n";
            return t; }},
      {"a package whose build names endless scripts", "package.json",
       [] { std::string t = R"({"name":"x","scripts":{"build":")" + times("run a ", kMegabytes / 2) + "\"";
            // The build line repeats "run a" though no script has that name, while the scripts
            // added here, s0, s1 and so on, each call webpack.
            for (int i = 0; t.size() < kMegabytes; ++i) t += ",\"s" + std::to_string(i) + "\":\"webpack\"";
            return t + R"(},"devDependencies":{"webpack":"5"}})"; }},
      {"a Swift package of endless names", "Package.swift",
       [] { std::string t = "let package = Package(name: \"Lark\", products: [";
            // Well-formed entries such as .executable(name: "p0"), each declaring one more
            // product.
            for (int i = 0; t.size() < kMegabytes / 4; ++i) t += ".executable(name: \"p" + std::to_string(i) + "\"), ";
            return t + "])\n"; }},
      {"an add-on manifest of endless content scripts", "addon/manifest.json",
       [] { std::string t = R"({"manifest_version":3,"name":"Lark","version":"1.0.0","content_scripts":[{"js":[)";
            // Each name leaves a comma behind it, so "last.js" closes the list and keeps the JSON
            // valid.
            for (int i = 0; t.size() < kMegabytes / 4; ++i) t += "\"s" + std::to_string(i) + ".js\",";
            return t + "\"last.js\"]}]}"; }},
  };
}

TEST(BadInput, EachDamagedFileIsANoteAndTheRestIsFound) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.what);
    testkit::TempDir dir;
    // The intact crate. No case overwrites this file or src/main.rs, so the "cli" target looked
    // for below has to be found whatever the other file holds.
    write_file(dir / "Cargo.toml", "[package]\nname = \"lark\"\nversion = \"0.3.0\"\n");
    write_file(dir / "src/main.rs", "fn main() {}\n");
    for (const auto& [file, text] : c.beside) write_file(dir / file, text);
    // Written last, so it would replace a file of the same name from beside.
    write_file(dir / c.file, c.text());
    // Called with no guard around it: an exception fails the test, and a reader that runs away
    // shows up as a test that does not finish.
    const Detection d = detect_any(dir.path());
    EXPECT_TRUE(std::any_of(d.targets.begin(), d.targets.end(), [](const auto& t) { return t.id == "cli"; }))
        << testing::PrintToString(d.notes);
    // Notes are welcome, but damaged input has to be reported as such and not as an internal
    // error.
    for (const auto& n : d.notes) EXPECT_EQ(n.find("internal error"), std::string::npos) << n;
    // Checked only for files that cannot be read at all; a file that is merely cut short or very
    // long may be used as far as it goes, without a note.
    if (c.noted)
      EXPECT_TRUE(std::any_of(d.notes.begin(), d.notes.end(),
                              [&](const std::string& n) { return n.find(c.noted) != std::string::npos; }))
          << testing::PrintToString(d.notes);
  }
}

// A pipe, a link that loops or a folder where a project file belongs: read
// by none, each named in the same few words (never the whole path), and
// nothing waits on the pipe.
TEST(BadInput, EntriesThatAreNoFilesAreNamedAlike) {
  // Five files times three kinds make 15 projects, each in a fresh directory.
  for (const char* file : {"Makefile", "package.json", "app.config.ts", "Lark.csproj", "Cargo.toml"})
    for (const char* kind : {"pipe", "looping link", "folder"}) {
      SCOPED_TRACE(std::string(file) + " as a " + kind);
      testkit::TempDir dir;
      // The intact part is a Python package here, because Cargo.toml is itself one of the entries
      // being replaced.
      write_file(dir / "pyproject.toml", "[project]\nname = \"lark\"\nversion = \"0.3.0\"\n");
      write_file(dir / "lark.py", "print(1)\n");
      // app.config.ts needs a package with expo beside it to matter; the other names are looked
      // for by themselves.
      if (std::string_view(file) == "app.config.ts") write_file(dir / "package.json", kExpo);
      const fs::path entry = dir / file;
      // The third kind is a link whose target is its own path, so following it can only end in the
      // system's error for link loops.
      if (std::string_view(kind) == "pipe") ASSERT_EQ(::mkfifo(entry.c_str(), 0600), 0);
      else if (std::string_view(kind) == "folder") fs::create_directories(entry);
      else fs::create_symlink(entry, entry);
      // With a pipe in place, an ordinary open for reading would wait here for a writer that never
      // comes.
      const Detection d = detect_any(dir.path());
      EXPECT_TRUE(std::any_of(d.targets.begin(), d.targets.end(), [](const auto& t) { return t.id == "python-package"; }))
          << testing::PrintToString(d.notes);
      for (const auto& n : d.notes) {
        // The temporary directory must not show up in a note, which leaves the path within the
        // project as the way to name the entry.
        EXPECT_EQ(n.find(dir.path().string()), std::string::npos) << n;
        // A note that names a folder is held to no particular wording; for pipes and looping links
        // the phrase has to be the same.
        if (n.find(file) != std::string::npos && std::string_view(kind) != "folder")
          EXPECT_NE(n.find("it is a link or not a plain file"), std::string::npos) << n;
      }
    }
}

}  // namespace
