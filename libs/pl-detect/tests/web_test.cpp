// Web stacks in-process: the Vite build command of each package manager, and
// the Express server's note.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "pl/detect/detect.hpp"
#include "pl/detect/stacks.hpp"
#include "pl/json/json.hpp"
#include "testkit/testkit.hpp"

namespace {

using namespace pl::detect::stacks;
namespace json = pl::json;
using testkit::write_file;

// The parse result is dereferenced without a check, so the text passed in has to be well-formed
// JSON. Tests that need a pointer to the manifest keep the returned value in a local first.
json::Value manifest(const char* text) { return *json::parse_value(text); }

// Runs four lock files, each with and without a build script, so eight folders in all. With
// pnpm-lock.yaml the second command is "pnpm run build" when the script exists and "pnpm exec vite
// build" when it does not.
TEST(WebFramework, ViteBuildCommandPerPackageManager) {
  struct Case {
    const char* lock;  // the file that picks the manager
    // The second build command expected when the manifest has scripts.build; the field after it
    // holds the one expected when Vite has to be called directly.
    const char* with_script;
    const char* without_script;
  };
  const Case cases[] = {
      {"package-lock.json", "npm run build", "npx vite build"},
      {"pnpm-lock.yaml", "pnpm run build", "pnpm exec vite build"},
      {"yarn.lock", "yarn run build", "yarn vite build"},
      {"bun.lockb", "bun run build", "bunx vite build"},
  };
  for (const auto& c : cases) {
    for (bool script : {true, false}) {
      // A new folder for each pass keeps one case's lock file from being seen by the next, which
      // would blur which manager was picked.
      testkit::TempDir root;
      // The lock file goes in the root while the package is "site" below it, so the manager has to
      // be found from the parent folder. The site folder itself is never created; its manifest is
      // handed over in memory.
      write_file(root / c.lock, "");
      // Both manifests depend on Vite, so the framework is found either way and only the presence
      // of scripts.build changes the command.
      auto pkg = manifest(script ? R"({"devDependencies":{"vite":"5"},"scripts":{"build":"vite build"}})"
                                 : R"({"devDependencies":{"vite":"5"}})");
      Acc acc(root.path());
      const std::string rel = "site";
      // Dir takes the address of pkg, so pkg has to stay alive through this call. This check and
      // the two size checks below use ASSERT because the lines after them index into what was
      // found.
      ASSERT_TRUE(web_framework(acc, Dir{root / "site", rel, 1, &pkg, false}));
      ASSERT_EQ(acc.targets.size(), 1u);
      const auto& build = acc.targets[0].target.build;
      ASSERT_EQ(build.size(), 2u) << c.lock;
      EXPECT_EQ(build[0].cwd, "");  // installs where the lock file is
      EXPECT_EQ(build[1].display(), script ? c.with_script : c.without_script) << c.lock;
      EXPECT_EQ(build[1].cwd, "site");
      // Outputs are relative to the project root, not to the folder the command runs in: Vite's
      // dist, built with cwd "site", is listed as "site/dist".
      EXPECT_EQ(acc.targets[0].target.outputs, std::vector<std::string>{"site/dist"});
    }
  }
}

// React alone is a library and not a build tool, so neither function may claim the folder. A
// refusal must also leave the accumulator untouched.
TEST(WebFramework, NoFrameworkAddsNothing) {
  testkit::TempDir root;
  auto pkg = manifest(R"({"name":"x","dependencies":{"react":"18"}})");
  Acc acc(root.path());
  const std::string rel;
  EXPECT_FALSE(web_framework(acc, Dir{root.path(), rel, 0, &pkg, false}));
  EXPECT_FALSE(extra::js_web_stack(acc, root.path(), rel, 0, pkg));
  EXPECT_TRUE(acc.stacks.empty());
  // The manifest does have a name, "x", so this shows that a package which is not recognized does
  // not offer its name either.
  EXPECT_TRUE(acc.names.empty());
}

// A Worker whose assets folder or main file the project's build makes builds
// them before wrangler looks for them.
TEST(Worker, BuildScriptRunsWhenWranglerNamesFilesNotMadeYet) {
  // One wrangler configuration beside one set of package scripts. The files on disk are the same
  // in each case, so the outcome depends on these two texts.
  struct Case {
    const char* config_name;
    const char* config;
    // A JSON object as raw text, spliced into the manifest below as the value of "scripts".
    const char* scripts;
    // Whether "npm run build" is expected between the install and the wrangler command.
    bool built;
  };
  // Two things must hold for the build to run first: the configuration names a path inside the
  // project that is not there yet, and the manifest has a build script. "./build/client" with a
  // build script gives true; the same path with only a "dev" script gives false.
  const Case cases[] = {
      {"wrangler.jsonc", R"({ // assets
         "assets": { "directory": "./build/client" } })", R"({"build":"react-router build"})", true},
      {"wrangler.toml", "main = \"dist/index.js\"\n", R"({"build":"tsc"})", true},
      {"wrangler.toml", "[site]\nbucket = \"./public\"\n", R"({"build":"x"})", true},
      {"wrangler.toml", "[assets]\ndirectory = \"./static\"\n", R"({"build":"x"})", false},  // already there
      {"wrangler.toml", "[assets]\ndirectory = \"../elsewhere\"\n", R"({"build":"x"})", false},  // outside
      {"wrangler.toml", "[assets]\ndirectory = \"./build/client\"\n", R"({"dev":"x"})", false},  // no build script
      {"wrangler.toml", "main = \"src/index.ts\"\n", R"({"build":"x"})", false},
      {"wrangler.toml", "main = \n[assets\n", R"({"build":"x"})", false},  // no TOML: names nothing
  };
  for (const auto& c : cases) {
    testkit::TempDir place;
    // The project sits one level down in the temporary folder, so the "../elsewhere" case points
    // outside the project yet still inside the temporary folder.
    const auto root = place / "shop";
    write_file(root / c.config_name, c.config);
    // This file and static/index.html are the ones the configurations can name and find.
    // "src/index.ts" and "./static" therefore need no build, while "dist/index.js" and "./public"
    // are absent.
    write_file(root / "src/index.ts", "");
    write_file(root / "static/index.html", "");
    // The npm lock file is what makes the expected install command "npm ci"; the tests further
    // down that write no lock file expect "npm install".
    write_file(root / "package-lock.json", "{}");
    // The joined string is a temporary that lives until the end of this full expression, so the
    // pointer from c_str() stays valid while manifest parses it.
    auto pkg = manifest((std::string(R"({"name":"shop","devDependencies":{"wrangler":"4"},"scripts":)") + c.scripts + "}").c_str());
    Acc acc(root);
    const std::string rel;
    worker(acc, Dir{root, rel, 0, &pkg, false});
    std::vector<std::string> shown;
    // at(0) throws when no target was added, so a missing target fails the test instead of reading
    // past the end.
    for (const auto& command : acc.targets.at(0).target.build) shown.push_back(command.display());
    std::vector<std::string> expected = {"npm ci"};
    if (c.built) expected.push_back("npm run build");
    // With --dry-run wrangler bundles the Worker into the --outdir folder and uploads nothing,
    // which makes it usable as a build command.
    expected.push_back("npx wrangler deploy --dry-run --outdir dist-worker");
    // Comparing the whole list checks the order too: a build that came after wrangler would fail,
    // and so would an extra command.
    EXPECT_EQ(shown, expected) << c.config;
  }
}

TEST(NodeServer, NoteOnlyWithoutBuildScript) {
  const std::string note =
      "This is a Node server (Express). It runs as a program, so there is nothing to build into a file unless you "
      "compile it. Add a build command if you do.";
  testkit::TempDir root;
  Acc acc(root.path());
  // This manifest has a build script, so the stack, name and version file are recorded but no note
  // is. Nothing is written to disk; the path "api/package.json" checked below is made from the
  // folder name passed here.
  extra::node_server(acc, "api", 1, manifest(R"({"name":"api","version":"1.0.0","dependencies":{"express":"4"},
                                                 "scripts":{"build":"tsc"}})"));
  EXPECT_EQ(acc.stacks, std::vector<pl::model::Stack>{pl::model::Stack::other_named("Express")});
  ASSERT_EQ(acc.names.size(), 1u);
  EXPECT_EQ(acc.names[0].value, "api");
  EXPECT_EQ(acc.names[0].rank, 3);
  ASSERT_EQ(acc.version_files.size(), 1u);
  EXPECT_EQ(acc.version_files[0].path, "api/package.json");
  EXPECT_TRUE(acc.notes.empty());
  // Even with a build script, an Express server adds no target of its own here.
  EXPECT_TRUE(acc.targets.empty());

  // These calls go on with the same accumulator to show that repeats are merged. "web" and "admin"
  // both use Express without a build script, yet one note is expected; a "start" script does not
  // count as a build, and "lib" uses Koa, which adds nothing.
  extra::node_server(acc, "web", 1, manifest(R"({"dependencies":{"express":"4"}})"));
  extra::node_server(acc, "admin", 1, manifest(R"({"dependencies":{"express":"4"},"scripts":{"start":"node ."}})"));
  extra::node_server(acc, "lib", 1, manifest(R"({"dependencies":{"koa":"2"}})"));
  EXPECT_EQ(acc.notes, std::vector<std::string>{note});
  EXPECT_EQ(acc.stacks.size(), 1u);
}

}  // namespace

namespace {

// A workspace root's own package name comes before any member's.
TEST(Workspaces, TheRootNamesTheProduct) {
  // Each row is a label, then a file name with its text: the file that declares the workspace.
  const std::pair<const char*, std::pair<const char*, std::string>> roots[] = {
      {"npm workspaces", {"package.json", R"({"name":"lark","private":true,"workspaces":["apps/*"]})"}},
      {"pnpm", {"pnpm-workspace.yaml", "packages:\n  - apps/*\n"}},
  };
  for (const auto& [what, file] : roots) {
    testkit::TempDir root;
    write_file(root / "package.json", R"({"name":"lark","private":true})");
    // In the npm row this is package.json again, so the manifest with the "workspaces" list takes
    // the place of the plain one. In the pnpm row the file is added beside it.
    write_file(root / file.first, file.second);
    write_file(root / "apps/web/package.json", R"({"name":"lark-web","devDependencies":{"vite":"5"}})");
    write_file(root / "apps/api/package.json", R"({"name":"lark-api","version":"1.0.0","main":"x.js"})");
    EXPECT_EQ(pl::detect::detect_folder(root.path()).name, "lark") << what;
  }
  // Without a workspace the members name it, as before.
  testkit::TempDir plain;
  // The same private root manifest named "lark", now with nothing that declares a workspace, so
  // the expected name changes to the member's "lark-web".
  write_file(plain / "package.json", R"({"name":"lark","private":true})");
  write_file(plain / "apps/web/package.json", R"({"name":"lark-web","devDependencies":{"vite":"5"}})");
  EXPECT_EQ(pl::detect::detect_folder(plain.path()).name, "lark-web");
}

}  // namespace

namespace {

using pl::detect::Detection;
using Strings = std::vector<std::string>;

// "id | platform | commands | outputs | stack" of each target found in a
// fresh folder holding `files`.
Strings detected(const std::vector<std::pair<std::string, std::string>>& files, Detection* whole = nullptr) {
  testkit::TempDir root;
  for (const auto& [file, text] : files) write_file(root / file, text);
  const Detection d = pl::detect::detect_folder(root.path());
  Strings out;
  for (const auto& t : d.targets) {
    std::string commands, outputs;
    // The separator is put in front of every command but the first, giving "npm install; npm run
    // build" with nothing trailing. Outputs are joined the same way with a space.
    for (const auto& c : t.build) commands += (commands.empty() ? "" : "; ") + c.display();
    for (const auto& o : t.outputs) outputs += (outputs.empty() ? "" : " ") + o;
    // A stack that is not one of the fixed kinds is shown by its own text, since its kind alone
    // would not tell which one it is.
    out.push_back(t.id + " | " + std::string(pl::model::name(t.platform)) + " | " + commands + " | " + outputs + " | " +
                  (t.stack.is_other() ? t.stack.text() : std::string(pl::model::name(t.stack.kind()))));
  }
  // Callers that also check notes or the product name pass a pointer to get the full detection;
  // the others leave it null.
  if (whole) *whole = d;
  return out;
}

// Angular's application builder writes the site into a "browser" folder
// below its output path; the older builders write it there directly.
TEST(Angular, TheApplicationBuilderPublishesItsBrowserFolder) {
  const std::string package = R"({"name":"lark","scripts":{"build":"ng build"},"dependencies":{"@angular/core":"18"}})";
  // In a fmt string a doubled brace prints one brace, so the single pairs are the two slots. The
  // options text is placed inside the braces of "options" and must be bare members, without braces
  // of its own.
  auto workspace = [](std::string_view builder, std::string_view options) {
    return fmt::format(R"({{"projects": {{"lark": {{"projectType": "application",
      "architect": {{"build": {{"builder": "{}", "options": {{{}}}}}}}}}}}}})",
                       builder, options);
  };
  struct Case {
    const char* what;
    std::string angular;
    const char* output;
  };
  // The expected folder is the base joined with the browser folder, whose default name is
  // "browser". "dist/lark/" with "site" gives "dist/lark/site", without a doubled slash, while the
  // webpack builder's "dist/lark" stays as it is.
  const Case cases[] = {
      {"a base", workspace("@angular/build:application", R"("outputPath": {"base": "dist/lark"})"), "dist/lark/browser"},
      {"the browser folder named", workspace("@angular/build:application", R"("outputPath": {"base": "dist/lark/", "browser": "site"})"),
       "dist/lark/site"},
      {"the site in the base itself", workspace("@angular/build:application", R"("outputPath": {"base": "out", "browser": ""})"),
       "out"},
      {"a path as text", workspace("@angular-devkit/build-angular:application", R"("outputPath": "dist/web")"),
       "dist/web/browser"},
      {"no output path", workspace("@angular/build:application", ""), "dist/lark/browser"},
      {"the webpack builder", workspace("@angular-devkit/build-angular:browser", R"("outputPath": "dist/lark")"), "dist/lark"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(detected({{"package.json", package}, {"angular.json", c.angular}}),
              Strings{std::string("web | web | npm install; npm run build | ") + c.output + " | Angular"});
  }
  Detection d;
  // The text breaks off after "projects":, so it cannot be parsed. Only the full detection matters
  // here, and the returned lines are dropped.
  detected({{"package.json", package}, {"angular.json", "{\"projects\": "}}, &d);
  ASSERT_EQ(d.targets.size(), 1u);
  EXPECT_EQ(d.targets[0].outputs, Strings{"dist"});
  ASSERT_EQ(d.notes.size(), 1u) << testing::PrintToString(d.notes);
  // Only the start and end of the note are compared, because the parser's own message stands
  // between the parentheses and its wording is not fixed here.
  EXPECT_TRUE(d.notes[0].starts_with("angular.json could not be read as JSON (")) << d.notes[0];
  EXPECT_TRUE(d.notes[0].ends_with("), so the site is taken from dist.")) << d.notes[0];
}

// Eleventy writes the site where its script's --output or its configuration
// says, else into its own "_site", never into a folder that is only there
// (public/ holds what it copies through).
TEST(Eleventy, TheConfiguredOutputElseItsOwnFolder) {
  const std::string package = R"({"name":"lark-blog","version":"1.4.0","scripts":{"build":"eleventy","start":"eleventy --serve"},
      "devDependencies":{"@11ty/eleventy":"^3.0.0"}})";
  struct Case {
    const char* what;
    // A row may bring its own package.json; one that does not gets the shared manifest added in
    // the loop.
    std::vector<std::pair<std::string, std::string>> files;
    const char* output;
  };
  // The order of precedence is --output in a script the build runs, then the configuration, then
  // "_site". Paths are tidied, so "./build/site/" becomes "build/site", and "../elsewhere" is
  // dropped because it leaves the project.
  const Case cases[] = {
      {"no configuration, a public folder there", {{"public/favicon.ico", ""}}, "_site"},
      {"a configuration that names no output",
       {{".eleventy.js", "module.exports = function (eleventyConfig) {\n  eleventyConfig.addPassthroughCopy('public');\n};\n"},
        {"public/style.css", ""}},
       "_site"},
      {"the dir its function returns",
       {{".eleventy.js", "module.exports = function (eleventyConfig) {\n  return { dir: { input: 'src', output: 'dist' } };\n};\n"}},
       "dist"},
      {"the config it exports beside its function (Eleventy 3)",
       {{"eleventy.config.js", "export default function (eleventyConfig) {}\n\nexport const config = {\n  dir: { input: "
                               "'content', output: './build/site/' },\n};\n"}},
       "build/site"},
      {"setOutputDirectory",
       {{"eleventy.config.mjs", "export default async function (eleventyConfig) {\n  eleventyConfig.setOutputDirectory(\"www\");\n}\n"}},
       "www"},
      {"the build script's --output over the configuration",
       {{"package.json", R"({"name":"lark-blog","scripts":{"build":"npx @11ty/eleventy --output=docs-out"},
           "devDependencies":{"@11ty/eleventy":"2"}})"},
        {".eleventy.js", "module.exports = () => ({ dir: { output: 'dist' } });\n"}},
       "docs-out"},
      {"a folder outside the project is no output",
       {{".eleventy.js", "module.exports = () => ({ dir: { output: '../elsewhere' } });\n"}}, "_site"},
      {"the --output of a script the build runs by name",
       {{"package.json", R"({"name":"lark-blog","scripts":{"build":"npm run build:site","build:site":"eleventy --output=docs-out"},
           "devDependencies":{"@11ty/eleventy":"3"}})"}},
       "docs-out"},
      {"the --output of a serve script the build never runs",
       {{"package.json", R"({"name":"lark-blog","scripts":{"build":"eleventy","dev":"eleventy --serve --output=.dev-site"},
           "devDependencies":{"@11ty/eleventy":"3"}})"}},
       "_site"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::pair<std::string, std::string>> files = c.files;
    // Adding the shared manifest only when it is missing keeps a row's own scripts from being
    // overwritten, since files are written in list order.
    if (std::none_of(files.begin(), files.end(), [](const auto& f) { return f.first == "package.json"; }))
      files.emplace_back("package.json", package);
    EXPECT_EQ(detected(files), Strings{std::string("web | web | npm install; npm run build | ") + c.output + " | Eleventy"});
  }
  // Without a build script Eleventy itself builds.
  EXPECT_EQ(detected({{"package.json", R"({"name":"x","devDependencies":{"@11ty/eleventy":"3"}})"}}),
            Strings{"web | web | npm install; npx eleventy | _site | Eleventy"});
  // Nor does a serve script's --output say where that build writes.
  EXPECT_EQ(detected({{"package.json", R"({"name":"x","scripts":{"start":"eleventy --serve --output=tmp"},
      "devDependencies":{"@11ty/eleventy":"3"}})"}}),
            Strings{"web | web | npm install; npx eleventy | _site | Eleventy"});
}

// Packages that are neither sites nor programs: a library Vite builds is an
// npm package, and an editor's extension is packed for its marketplace.
TEST(WebFramework, LibrariesAndEditorExtensionsAreNoSites) {
  // Three rows share this manifest, so vite.config alone decides between them: with build.lib the
  // package is packed for npm, and without it the result is a site in dist. The index.html in the
  // first row must not tip it towards a site.
  const std::string library =
      R"({"name":"lark-ui","version":"2.1.0","type":"module","main":"./dist/lark-ui.umd.cjs",
          "exports":{".":{"import":"./dist/lark-ui.js"}},"files":["dist"],
          "scripts":{"build":"vite build"},"devDependencies":{"vite":"5"}})";
  // Its webpack dependency could suggest a site, but engines.vscode makes it an extension. It has
  // both "name" and "displayName" so that the name check in the loop can tell which one wins.
  const std::string extension =
      R"({"name":"lark-lens","displayName":"Lark Lens","publisher":"lark","version":"0.9.0",
          "engines":{"vscode":"^1.90.0"},"main":"./dist/extension.js",
          "scripts":{"vscode:prepublish":"webpack --mode production","compile":"webpack"},
          "devDependencies":{"webpack":"5","webpack-cli":"5","@vscode/vsce":"3"}})";
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, std::string>> files;
    Strings targets;
  };
  // The output follows the packing command: "-o out/lark-lens.vsix" in the package's own script
  // gives that path, otherwise "*.vsix" is expected. The last row has no dependencies, so neither
  // an install step nor npx appears before "vsce package".
  const Case cases[] = {
      {"a library in Vite's library mode",
       {{"package.json", library},
        {"vite.config.ts", "import { resolve } from 'node:path'\nimport { defineConfig } from 'vite'\n\n"
                           "export default defineConfig({\n  build: {\n    lib: {\n      entry: resolve(__dirname, "
                           "'src/index.ts'),\n      name: 'LarkUi',\n    },\n  },\n})\n"},
        {"index.html", "<div id=app></div>"}},
       {"npm-package | package | npm install; npm run build; npm pack --pack-destination .portlark/npm | "
        ".portlark/npm/*.tgz | node_package"}},
      {"a library mode the module works out",
       {{"package.json", library},
        {"vite.config.js", "export default defineConfig(makeConfig({ build: { lib: { entry: 'src/index.ts' } } }))\n"}},
       {"npm-package | package | npm install; npm run build; npm pack --pack-destination .portlark/npm | "
        ".portlark/npm/*.tgz | node_package"}},
      {"a site built by Vite", {{"package.json", library}, {"vite.config.ts", "export default { build: { outDir: 'dist' } }\n"}},
       {"web | web | npm install; npm run build | dist | vite"}},
      {"an editor's extension built by webpack", {{"package.json", extension}, {"webpack.config.js", "module.exports = {};\n"}},
       {"vscode-extension | package | npm install; npx vsce package | *.vsix | VS Code extension"}},
      {"its own packing script",
       {{"package.json", R"({"name":"lark-lens","publisher":"lark","version":"0.9.0","engines":{"vscode":"^1.90.0"},
          "scripts":{"package":"vsce package -o out/lark-lens.vsix"},"devDependencies":{"vite":"5"}})"}},
       {"vscode-extension | package | npm install; npm run package | out/lark-lens.vsix | VS Code extension"}},
      // Without the publisher vsce asks for: still the editor's, never the npm registry's.
      {"no publisher, published files named",
       {{"package.json", R"({"name":"lark-lens","version":"0.9.0","engines":{"vscode":"^1.90.0"},
          "main":"./out/extension.js","files":["out"],"scripts":{"compile":"tsc -p ./"},
          "devDependencies":{"typescript":"5","@vscode/vsce":"3"}})"},
        {"out/extension.js", ""}},
       {"vscode-extension | package | npm install; npx vsce package | *.vsix | VS Code extension"}},
      {"a publisher left blank",
       {{"package.json", R"({"name":"lark-lens","publisher":" ","version":"0.9.0","engines":{"vscode":"^1.90.0"}})"}},
       {"vscode-extension | package | vsce package | *.vsix | VS Code extension"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Detection d;
    EXPECT_EQ(detected(c.files, &d), c.targets);
    // The rows list package.json first, and both this check and the next rely on that order. The
    // display name is expected over the package name "lark-lens".
    if (c.files.front().second == extension) EXPECT_EQ(d.name, "Lark Lens");
    // A plain text search, so the manifests must write the publisher without a space after the
    // colon. A blank publisher does not match and counts as missing; the library rows never
    // mention vscode and so expect no note.
    const bool unnamed = c.files.front().second.find("\"publisher\":\"lark\"") == std::string::npos &&
                         c.files.front().second.find("vscode") != std::string::npos;
    // Counting exact matches also catches a note added twice: the two rows without a usable
    // publisher expect one, the others none.
    EXPECT_EQ(std::count(d.notes.begin(), d.notes.end(),
                         "package.json has no \"publisher\", which vsce needs to pack the extension: add your Visual "
                         "Studio Marketplace publisher id there before building it."),
              unnamed ? 1 : 0)
        << testing::PrintToString(d.notes);
  }
}

}  // namespace
