// Go modules, Python packages, container images and browser extensions,
// each detected in a folder of its own.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "pl/detect/detect.hpp"
#include "pl/detect/stacks/go.hpp"
#include "pl/model/webext.hpp"
#include "testkit/testkit.hpp"
#include "texts.hpp"

namespace {

using namespace pl::detect;
namespace model = pl::model;
namespace fs = std::filesystem;
using testkit::write_file;
using Strings = std::vector<std::string>;
using Files = std::vector<std::pair<std::string, std::string>>;

// "id | name | platform | commands (in folder) | outputs | requires" of one target.
std::string shape(const model::Target& t) {
  std::string commands, outputs, requires_;
  for (const auto& c : t.build)
    commands += (commands.empty() ? "" : "; ") + c.display() + (c.cwd.empty() ? "" : " (in " + c.cwd + ")");
  for (const auto& o : t.outputs) outputs += (outputs.empty() ? "" : " ") + o;
  for (const auto& r : t.requires_) requires_ += (requires_.empty() ? "" : " ") + r;
  return t.id + " | " + t.name + " | " + std::string(model::name(t.platform)) + " | " + commands + " | " + outputs +
         " | " + requires_;
}

Strings shapes(const Detection& d) { return texts::each(d.targets, shape); }
Strings labels(const Detection& d) { return texts::labels(d.stacks); }

// A project folder named `name` holding `files` (a name ending in "/" is a folder).
struct Project {
  testkit::TempDir place;
  fs::path root;
  Project(const std::string& name, const Files& files) : root(place / name) {
    fs::create_directories(root);
    for (const auto& [file, text] : files) {
      if (file.ends_with("/"))
        fs::create_directories(root / file);
      else
        write_file(root / file, text);
    }
  }
  Detection detect() const { return detect_folder(root); }
};

TEST(GoModule, NameFromTheModulePath) {
  const std::pair<const char*, const char*> cases[] = {
      {"module example.com/a/tool/v2\n", "tool"},
      {"module example.com/v3\n", "example.com"},
      {"module v2\n", "v2"},
      {"module example.com/tool/v2x\n", "v2x"},
      {"// module x\ngo 1.22\n", "folder"},
      {"  module   \"github.com/o/quoted\"  \r\ngo 1.22\n", "quoted"},
      {"module a/b//\nmodule c\n", "b"},
      {"module\n", "folder"},
  };
  for (const auto& [gomod, name] : cases) {
    Project p("folder", {{"go.mod", gomod}, {"lib.go", "package lib\n"}});
    const Detection d = p.detect();
    EXPECT_EQ(d.name, name) << gomod;
    EXPECT_EQ(labels(d), Strings{"go_module"}) << gomod;
  }
}

TEST(GoModule, MainPackageCmdFolderOrLibrary) {
  Project tool("x", {{"go.mod", "module example.com/a/tool/v2\n"}, {"util.go", "package tool\n"},
                     {"main.go", "package main\n\nfunc main() {}\n"}});
  EXPECT_EQ(shapes(tool.detect()),
            Strings{"cli | tool (command line) | cli | go build -trimpath -o build/tool . | build/tool | go"});

  // Without a module line the folder names the program; its space becomes "-".
  Project spaced("my tool", {{"go.mod", "go 1.22\n"}, {"main.go", "package main"}});
  EXPECT_EQ(shapes(spaced.detect()), Strings{"cli | my tool (command line) | cli | go build -trimpath -o "
                                             "build/my-tool . | build/my-tool | go"});

  Project cmd("x", {{"go.mod", "module example.com/lib\n"}, {"lib.go", "package lib\n"}, {"cmd/", ""}});
  EXPECT_EQ(shapes(cmd.detect()),
            Strings{"cli | lib (command line) | cli | go build -trimpath -o build/ ./cmd/... | build/* | go"});

  // A .go file that cannot be read as text, or a folder named like one, is passed over.
  Project lib("x", {{"go.mod", "module example.com/lib\n"}, {"bad.go", "package main\n\xff"}, {"dir.go/", ""},
                    {"main.go.txt", "package main"}});
  EXPECT_EQ(shapes(lib.detect()), Strings{"go-library | Go library (compile check) | package | go build ./... |  | go"});
}

// A root package is a program only through files a plain `go build` takes.
TEST(GoModule, FilesAPlainBuildLeavesOutMakeNoProgram) {
  const Strings own_cmd{"cli | tool (command line) | cli | go build -trimpath -o build/tool ./cmd/tool | build/tool | go"};
  const Strings root_main{"cli | tool (command line) | cli | go build -trimpath -o build/tool . | build/tool | go"};
  struct Case {
    const char* what;
    Files files;
    Strings shapes;
  };
  const Case cases[] = {
      {"a helper behind a build tag",
       {{"doc.go", "// Package tool does things.\npackage tool\n"},
        {"build.go", "//go:build ignore_build\n\npackage main\n\nfunc main() {}\n"},
        {"cmd/tool/main.go", "package main\n"}},
       own_cmd},
      {"the old constraint form",
       {{"build.go", "// Copyright\n\n// +build ignore\n\npackage main\n"}, {"cmd/tool/main.go", "package main\n"}},
       own_cmd},
      {"a test file and files for other systems",
       {{"main_test.go", "package main\n"}, {"main_plan9.go", "package main\n"}, {"run_plan9_arm.go", "package main\n"},
        {"_gen.go", "package main\n"}, {"cmd/tool/main.go", "package main\n"}},
       own_cmd},
      {"main mentioned only in a comment",
       {{"tool.go", "// Unlike package main, this one is a library.\npackage tool\n"}, {"cmd/tool/", ""}},
       own_cmd},
      {"helpers under cmd/ but none named as the module",
       {{"tool.go", "package tool\n"}, {"cmd/gen/main.go", "package main\n"}},
       {"cli | tool (command line) | cli | go build -trimpath -o build/ ./cmd/... | build/* | go"}},
      {"a constraint that holds here",
       {{"main.go", "/* The tool.\n */\n//go:build linux || darwin || windows\n\npackage main\n"}, {"cmd/tool/", ""}},
       root_main},
      {"a suffix for any processor of this system",
       {{"main_" + std::string(pl::detect::stacks::go::this_platform().os) + ".go", "package main\n"}},
       root_main},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Files files = c.files;
    files.insert(files.begin(), {"go.mod", "module example.com/tool\n\ngo 1.22\n"});
    Project p("x", files);
    EXPECT_EQ(shapes(p.detect()), c.shapes);
  }
}

TEST(GoModule, BuildConstraintsAsGoReadsThem) {
  const pl::detect::stacks::go::Platform linux{"linux", "amd64"};
  namespace go = pl::detect::stacks::go;
  const std::pair<const char*, bool> expressions[] = {
      {"linux", true},
      {" linux && amd64", true},
      {"!windows", true},
      {"ignore", false},
      {"linux && !cgo", false},
      {"(darwin || linux) && go1.21", true},
      {"unix && !ignore_build", true},
      {"!(tools)", true},
      {"linux &&", false},
      {"linux || (", false},
      {"linux ; true", false},
      {"", false},
  };
  for (const auto& [expr, holds] : expressions) EXPECT_EQ(go::constraint_holds(expr, linux), holds) << expr;
  EXPECT_FALSE(go::constraint_holds(std::string(200, '(') + "linux" + std::string(200, ')'), linux));

  const std::pair<const char*, bool> names[] = {
      {"main.go", true},         {"main_test.go", false},      {"x_linux.go", true},  {"x_windows.go", false},
      {"x_linux_arm64.go", false}, {"x_linux_amd64.go", true}, {"x_amd64.go", true},  {"linux.go", true},
      {"windows.go", true},      {"_x.go", false},             {".x.go", false},      {"x_foo.go", true},
  };
  for (const auto& [name, builds] : names) EXPECT_EQ(go::name_builds(name, linux), builds) << name;

  struct Head {
    const char* source;
    std::optional<std::string> package;
    bool builds;
  };
  const Head heads[] = {
      {"package main\n", "main", true},
      {"// +build linux darwin\n// +build amd64\n\npackage main\n", "main", true},
      {"// +build linux,!amd64\n\npackage main\n", "main", false},
      {"//go:build ignore\n// +build linux\n\npackage main\n", "main", false},
      {"/* a */ /* b\n c */ package  lib // x\n", "lib", true},
      {"\xef\xbb\xbfpackage main\n", "main", true},
      {"func main() {}\npackage main\n", std::nullopt, true},
      {"//go:build\npackage main\n", "main", false},
  };
  for (const auto& h : heads) {
    const go::Header got = go::read_header(h.source, linux);
    EXPECT_EQ(got.package, h.package) << h.source;
    EXPECT_EQ(got.builds, h.builds) << h.source;
  }
}

// `go build ./...` has nothing to build without Go code where Go looks.
TEST(GoModule, NoGoCodeNoGoTarget) {
  Project hidden("x", {{"go.mod", "module example.com/theme\n"}, {"testdata/a.go", "package a"},
                       {"_tools/b.go", "package b"}, {".cache/c.go", "package c"}, {"vendor/d/d.go", "package d"},
                       {"nested/go.mod", "module example.com/nested\n"}, {"nested/e.go", "package e"},
                       });
  // Only the nested module, a module of its own, has something to build.
  EXPECT_EQ(shapes(hidden.detect()),
            Strings{"go-library | Go library (compile check) | package | go build ./... (in nested) |  | go"});

  Project deep("x", {{"go.mod", "module example.com/deep\n"}, {"pkg/a/b/c.go", "package c"}});
  EXPECT_EQ(shapes(deep.detect()), Strings{"go-library | Go library (compile check) | package | go build ./... |  | go"});

  Project releaser("x", {{"go.mod", "module example.com/tool\n"}, {".goreleaser.yaml", "version: 2\n"}});
  const Detection none = releaser.detect();
  EXPECT_TRUE(none.targets.empty());
  EXPECT_TRUE(none.stacks.empty());
}

// In a site's folder go.mod and package.json only serve the site.
TEST(GoModule, ASiteKeepsOnlyItsOwnTarget) {
  Project hugo("x", {{"hugo.toml", "title = \"Notes\"\n"}, {"go.mod", "module example.com/notes\n"},
                     {"shortcodes.go", "package notes\n"},
                     {"package.json", R"({"name":"notes","version":"1.0.0","main":"index.js"})"}});
  EXPECT_EQ(shapes(hugo.detect()), Strings{"web | Website | web | hugo | public | hugo"});

  Project jekyll("x", {{"_config.yml", "title: Blog\n"}, {"Gemfile", "gem \"jekyll\"\n"},
                       {"package.json", R"({"name":"blog","version":"1.0.0","files":["x"]})"}});
  EXPECT_EQ(shapes(jekyll.detect()),
            Strings{"web | Website | web | bundle exec jekyll build | _site | bundle"});

  // Without a site the same package.json is a package.
  Project plain("x", {{"package.json", R"({"name":"notes","version":"1.0.0","main":"index.js"})"}});
  EXPECT_EQ(shapes(plain.detect()).at(0).substr(0, 11), "npm-package");
}

TEST(GoModule, GoReleaserConfigurationWins) {
  for (const char* config : {".goreleaser.yaml", ".goreleaser.yml", "goreleaser.yaml", "goreleaser.yml"}) {
    Project p("x", {{"go.mod", "module example.com/tool\n"}, {"main.go", "package main"}, {config, "version: 2\n"}});
    EXPECT_EQ(shapes(p.detect()), Strings{"release | GoReleaser snapshot | cli | goreleaser release --snapshot --clean | "
                                          "dist/*.tar.gz dist/*.zip | go goreleaser"})
        << config;
  }
}

TEST(GoModule, InASubFolderWithADockerfile) {
  Project p("x", {{"svc/go.mod", "module example.com/svc\n"}, {"svc/main.go", "package main"}, {"svc/Dockerfile", ""}});
  const Detection d = p.detect();
  EXPECT_EQ(labels(d), (Strings{"go_module", "docker"}));
  EXPECT_EQ(shapes(d), (Strings{"cli | svc (command line) | cli | go build -trimpath -o build/svc . (in svc) | "
                                "svc/build/svc | go",
                                "docker-image | Container image | api | docker build -t svc:latest . (in svc) |  | "
                                "docker"}));
}

TEST(PythonPackage, ProjectTableBeforePoetry) {
  Project p("x", {{"uv.lock", ""},
                  {"pyproject.toml",
                   "[project]\nname = \"pep-name\"\nversion = \"1.2.3\"\n\n"
                   "[tool.poetry]\nname = \"poetry-name\"\ndescription = \"From Poetry\"\nversion = \"9.9.9\"\n"}});
  const Detection d = p.detect();
  EXPECT_EQ(labels(d), Strings{"python_package"});
  EXPECT_EQ(d.name, "pep-name");
  EXPECT_EQ(d.summary, "From Poetry");  // each value falls back on its own
  EXPECT_EQ(d.version_files, (std::vector<VersionFile>{{"pyproject.toml", VersionFormat::py_project, "1.2.3"}}));
  EXPECT_EQ(shapes(d),
            Strings{"python-package | Python package | package | uv build | dist/*.whl dist/*.tar.gz | uv"});

  Project poetry("x", {{"pyproject.toml", "[tool.poetry]\nname = \"poet\"\ndescription = \"Verses\"\n"
                                          "version = \"0.4.0\"\n[project]\nname = 3\n"}});
  const Detection pd = poetry.detect();
  EXPECT_EQ(pd.name, "poet");
  EXPECT_EQ(pd.summary, "Verses");
  EXPECT_EQ(pd.version, "0.4.0");
}

TEST(PythonPackage, InvalidTomlGivesNothingNotEvenTheSetupFiles) {
  Project p("x", {{"pyproject.toml", "[project\nname = "}, {"setup.py", "setup(name='s')"}});
  const Detection d = p.detect();
  EXPECT_TRUE(d.stacks.empty());
  EXPECT_TRUE(d.targets.empty());

  // Without a pyproject.toml the setup files are read.
  Project setup("x", {{"setup.py", "setup(name='s')"}});
  EXPECT_EQ(setup.detect().name, "s");
}

TEST(ContainerImage, TagFromTheFolderSlug) {
  const std::pair<const char*, const char*> cases[] = {
      {"My App", "my-app:latest"}, {"--", "product:latest"}, {"Ünïcode Tool", "unicode-tool:latest"}};
  for (const auto& [folder, tag] : cases) {
    Project p(folder, {{"Dockerfile", "FROM scratch\n"}});
    const Detection d = p.detect();
    EXPECT_EQ(labels(d), Strings{"docker"});
    EXPECT_EQ(shapes(d), Strings{"docker-image | Container image | api | docker build -t " + std::string(tag) +
                                 " . |  | docker"});
  }
}

// A Dockerfile kept in a folder of its own that copies the product's files
// is built from the product's folder, and the image is named after the
// product, never after the folder that holds the Dockerfile.
TEST(ContainerImage, BuiltFromTheProductFolderWhenItCopiesFromThere) {
  const std::string pkg = R"({"name":"lark-api","version":"1.0.0","main":"index.js"})";
  struct Case {
    const char* what;
    Files files;
    Strings images;  // the docker-image targets' shapes
  };
  const Case cases[] = {
      {"sources only at the root",
       {{"package.json", pkg}, {"src/index.js", ""},
        {"docker/Dockerfile",
         "# syntax=docker/dockerfile:1\nFROM node:20 AS build\nWORKDIR /app\nCOPY --chown=node package.json ./\n"
         "COPY [\"src\", \"/app/src\"]\nRUN npm ci\nFROM node:20-slim\nCOPY --from=build /app /app\n"}},
       {"docker-image | Container image | api | docker build -f docker/Dockerfile -t docker-things:latest . |  | docker"}},
      {"continued lines and wildcards",
       {{"package.json", pkg}, {"src/index.js", ""},
        {"deploy/Dockerfile", "FROM node:20\nCOPY package*.json \\\n     src/*.js /app/\n"}},
       {"docker-image | Container image | api | docker build -f deploy/Dockerfile -t docker-things:latest . |  | docker"}},
      {"its own files beside it",
       {{"package.json", pkg}, {"svc/app.py", ""}, {"svc/Dockerfile", "FROM python:3\nCOPY app.py /app/\n"}},
       {"docker-image | Container image | api | docker build -t svc:latest . (in svc) |  | docker"}},
      {"two images of the product",
       {{"package.json", pkg}, {"src/index.js", ""}, {"api/Dockerfile", "FROM node\nCOPY src /app/src\n"},
        {"worker/Dockerfile", "FROM node\nCOPY src /app/src\n"}},
       {"docker-image-api | Container image | api | docker build -f api/Dockerfile -t docker-things-api:latest . |  | docker",
        "docker-image-worker | Container image | api | docker build -f worker/Dockerfile -t docker-things-worker:latest . |  | "
        "docker"}},
      {"a folder kept for the container, with its own files beside it",
       {{"package.json", pkg}, {"deploy/Dockerfile", "FROM alpine\nCOPY entry.sh /entry.sh\n"}, {"deploy/entry.sh", ""}},
       {"docker-image | Container image | api | docker build -t docker-things:latest . (in deploy) |  | docker"}},
      {"a folder kept for the container copying the whole context",
       {{"package.json", pkg}, {"docker/Dockerfile", "FROM node\nCOPY . /app\n"}, {"docker/.dockerignore", ""}},
       {"docker-image | Container image | api | docker build -f docker/Dockerfile -t docker-things:latest . |  | docker"}},
      {"at the root: the folder's name, not package.json's",
       {{"package.json", pkg}, {"Dockerfile", "FROM node\nCOPY . /app\n"}},
       {"docker-image | Container image | api | docker build -t docker-things:latest . |  | docker"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Project p("Docker Things", c.files);
    Strings images;
    for (const auto& shape : shapes(p.detect()))
      if (shape.starts_with("docker-image")) images.push_back(shape);
    EXPECT_EQ(images, c.images);
  }
}

std::string zip_line(const std::string& file, const pl::webext::Referenced& referenced = {}) {
  std::string line = "mkdir -p build; zip -r -X -FS " + file + " . -x";
  for (const auto& p : pl::webext::zip_excludes(referenced)) line += " " + pl::model::quote(p);
  return line;
}

TEST(Extension, ZipNamedAfterTheExtension) {
  Project p("x", {{"manifest.json", R"({"manifest_version":3,"name":"My Ext","description":"Does things",
                                        "version":"1.0.1","background":{"service_worker":"build/sw.js"}})"},
                  {"build/sw.js", "self.addEventListener('install', () => {});\n"}});
  const Detection d = p.detect();
  EXPECT_EQ(labels(d), Strings{"web_extension"});
  EXPECT_EQ(d.name, "My Ext");
  EXPECT_EQ(d.summary, "Does things");
  EXPECT_EQ(d.version_files, (std::vector<VersionFile>{{"manifest.json", VersionFormat::extension_manifest, "1.0.1"}}));
  // The manifest's own "build" folder stays in the package.
  EXPECT_EQ(shapes(d), Strings{"extension-zip | Browser extension | browser_extension | " +
                               zip_line("build/my-ext.zip", {"build"}) + " | build/*.zip | mkdir zip"});
  ASSERT_EQ(d.targets.size(), 1u);
  EXPECT_EQ(d.targets[0].build[1].args[3], "build/my-ext.zip");
}

TEST(Extension, MessageReferencesAreNotOffered) {
  Project p("Tab Tamer", {{"manifest.json", R"({"manifest_version":2,"name":"__MSG_name__",
                                                "description":"__MSG_desc__","version":3})"}});
  const Detection d = p.detect();
  EXPECT_EQ(d.name, "Tab Tamer");  // the folder's, for want of any offer
  EXPECT_EQ(d.summary, std::nullopt);
  EXPECT_TRUE(d.version_files.empty());
  EXPECT_EQ(shapes(d), Strings{"extension-zip | Browser extension | browser_extension | " +
                               zip_line("build/tab-tamer.zip") + " | build/*.zip | mkdir zip"});
}

// A name kept in the default locale's messages names the product, before
// the package.json beside it.
TEST(Extension, MessageReferencesResolvedFromTheDefaultLocale) {
  Project p("x", {{"manifest.json", R"({"manifest_version":3,"name":"__MSG_appName__","default_locale":"de",
                                        "description":"__MSG_missing__"})"},
                  {"_locales/de/messages.json", R"({"APPNAME": {"message": "Tab Zähmer"}})"},
                  {"_locales/en/messages.json", R"({"appName": {"message": "Tab Tamer"}})"},
                  {"package.json", R"({"name":"tab-tamer-pkg","version":"1.0.0","main":"x.js"})"}});
  const Detection d = p.detect();
  EXPECT_EQ(d.name, "Tab Zähmer");
  EXPECT_EQ(d.summary, std::nullopt);
  ASSERT_FALSE(d.targets.empty());
  EXPECT_NE(shapes(d).back().find("build/tab-zahmer.zip"), std::string::npos) << shapes(d).back();
}

// A manifest naming pages and scripts a build makes: zipped as it stands no
// browser could load it, so the package's build makes the extension.
TEST(Extension, AManifestTheBuildFillsIn) {
  const std::string manifest = R"({"manifest_version":3,"name":"Lark","version":"0.4.0",
      "action":{"default_popup":"popup.html"},"background":{"service_worker":"background.js"}})";
  const std::string vite_pkg = R"({"name":"lark","version":"0.4.0","scripts":{"build":"vite build"},
      "devDependencies":{"vite":"5"}})";
  struct Case {
    const char* what;
    Files files;
    Strings shapes;
    Strings stacks;
    const char* note;
    const char* version = "0.4.0";
  };
  // One manifest for several browsers: each build adds its manifest_version.
  const std::string source = R"({"name":"Lark","version":"6.1.7","description":"Tabs, sorted.",
      "permissions":["storage","tabs"],"icons":{"128":"icons/128.png"},"action":{"default_popup":"popup.html"}})";
  const std::string tooling = R"({"name":"lark","version":"1.0.0","scripts":{"build":"webpack --env browser=chrome"},
      "devDependencies":{"webpack":"5","webpack-cli":"5","copy-webpack-plugin":"12"}})";
  const std::string copies = "const path = require('path');\nconst CopyPlugin = require('copy-webpack-plugin');\n"
                             "module.exports = (env) => ({\n  output: { path: path.resolve(__dirname, 'dist', env.browser) },\n"
                             "  plugins: [new CopyPlugin({ patterns: [{ from: 'manifest/manifest.json', to: 'manifest.json',\n"
                             "    transform: (text) => complete(text, env.browser) }, { from: 'static', to: '.' }] })],\n});\n";
  const Case cases[] = {
      {"a Vite package with the manifest in src",
       {{"package.json", vite_pkg}, {"package-lock.json", "{}"}, {"src/manifest.json", manifest}},
       {"extension-zip | Browser extension | browser_extension | npm ci; npm run build | dist | npm"},
       {"web_extension"},
       "src/manifest.json is filled in by the package's build, so Portlark builds the extension with `npm run build` "
       "and takes it from dist/."},
      {"the output folder named in the Vite configuration",
       {{"package.json", vite_pkg}, {"vite.config.ts", "export default { build: { outDir: './build/chrome/' } }\n"},
        {"public/manifest.json", manifest}},
       {"extension-zip | Browser extension | browser_extension | npm install; npm run build | build/chrome | npm"},
       {"web_extension"},
       "takes it from build/chrome/."},
      {"the output folder named by webpack",
       {{"package.json", R"({"scripts":{"build":"webpack --mode production"},"devDependencies":{"webpack":"5"}})"},
        {"webpack.config.js", "module.exports = { output: { path: path.resolve(__dirname, 'build') } };\n"},
        {"src/manifest.json", manifest}},
       {"extension-zip | Browser extension | browser_extension | npm install; npm run build | build | npm"},
       {"web_extension"},
       "takes it from build/."},
      {"a Create React App package whose public folder holds the manifest and the page it fills in",
       {{"package.json", R"({"name":"lark","scripts":{"build":"react-scripts build"},"dependencies":{"react-scripts":"5"}})"},
        {"public/manifest.json", R"({"manifest_version":3,"name":"Lark","version":"0.4.0",
            "action":{"default_popup":"index.html"}})"},
        {"public/index.html", "<div id=\"root\"></div>"}},
       {"extension-zip | Browser extension | browser_extension | npm install; npm run build | build | npm"},
       {"web_extension"},
       "public/ is copied into the output of the package's build, which fills its pages in, so Portlark builds the "
       "extension with `npm run build` and takes it from build/."},
      {"the build writes the files beside the manifest",
       {{"package.json", R"({"scripts":{"build":"tsc"}})"}, {"manifest.json", manifest}, {"popup.html", "<p>"}},
       {"extension-zip | Browser extension | browser_extension | npm run build; " + zip_line("build/lark.zip") +
        " | build/*.zip | npm mkdir zip"},
       {"web_extension"},
       ""},
      {"sources a bundler reads, beside the package (CRXJS)",
       {{"package.json", vite_pkg},
        {"manifest.json", R"({"manifest_version":3,"name":"Lark","version":"0.4.0",
            "action":{"default_popup":"src/popup.html"},"background":{"service_worker":"src/background.ts"}})"},
        {"src/popup.html", "<p>"}, {"src/background.ts", ""}},
       {"extension-zip | Browser extension | browser_extension | npm install; npm run build | dist | npm"},
       {"web_extension"},
       "manifest.json is filled in by the package's build"},
      {"no build makes them",
       {{"manifest.json", manifest}, {"popup.html", "<p>"}},
       {},
       {"web_extension"},
       "manifest.json names files that are not beside it (background.js), and no package build makes them, so "
       "Portlark does not pack it: no browser could load it."},
      {"a manifest source the build completes, copied into the output",
       {{"package.json", tooling}, {"webpack.config.js", copies},
        {"manifest/manifest.json", R"({"name":"Lark","version":"6.1.7","permissions":["storage"],
            "host_permissions":["https://*.lark.example/*"]})"}},
       {"extension-zip | Browser extension | browser_extension | npm install; npm run build | dist/chrome | npm"},
       {"web_extension"},
       "manifest/manifest.json is copied into dist/chrome/ by the package's build, which adds its manifest_version, so "
       "Portlark builds the extension with `npm run build` and takes it from there.",
       "6.1.7"},
      {"a manifest source the build completes, its pages made by the build",
       {{"package.json", tooling}, {"webpack.config.js", "module.exports = { output: { path: __dirname + '/build' } };\n"},
        {"manifest/manifest.json", source}},
       {"extension-zip | Browser extension | browser_extension | npm install; npm run build | build | npm"},
       {"web_extension"},
       "manifest/manifest.json is filled in by the package's build, so Portlark builds the extension with `npm run "
       "build` and takes it from build/.",
       "6.1.7"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Project p("x", c.files);
    const Detection d = p.detect();
    EXPECT_EQ(shapes(d), c.shapes);
    EXPECT_EQ(labels(d), c.stacks);
    EXPECT_EQ(d.name, "Lark");
    if (!c.shapes.empty()) EXPECT_EQ(d.version, c.version);
    if (*c.note)
      EXPECT_TRUE(std::any_of(d.notes.begin(), d.notes.end(), [&](const std::string& n) { return n.find(c.note) != n.npos; }))
          << testing::PrintToString(d.notes);
  }
}

// An add-on its tooling package builds with webpack: the build and what it
// writes come from webpack's configuration (the zip plugin's path and file
// name, the copy plugin's destination for the manifest, output.path), the
// build is the add-on's, not a website, and the manifest's version is the
// product's over the tooling's placeholder.
TEST(Extension, BuiltByWebpack) {
  const std::string tooling = R"({"name":"lark-addon","version":"0.0.0","private":true,
      "scripts":{"build":"webpack --mode production"},
      "devDependencies":{"webpack":"^5","webpack-cli":"^5","copy-webpack-plugin":"^12","zip-webpack-plugin":"^4"},
      "dependencies":{"webextension-polyfill":"^0.12"}})";
  const Files addon{{"package.json", tooling},
                    {"src/manifest.json", R"({"manifest_version":2,"name":"Lark Tabs","version":"7.3.0",
                        "background":{"scripts":["background.js"]},"browser_action":{"default_popup":"popup.html"}})"},
                    {"src/background.js", "import browser from 'webextension-polyfill';\n\nbrowser.tabs.query({});\n"},
                    {"src/popup.html", "<!doctype html>\n<script src=\"popup.js\"></script>\n"},
                    {"src/popup.js", "const tabs = document.querySelector('#tabs');\n"}};
  const std::string head = "const path = require('path');\nconst CopyPlugin = require('copy-webpack-plugin');\n"
                           "const ZipPlugin = require('zip-webpack-plugin');\n";
  struct Case {
    const char* what;
    Files more;
    const char* output;
  };
  const Case cases[] = {
      {"the zip plugin's folder and a file name it fills in, from a function's object",
       {{"webpack.config.js",
         head + "const { version } = require('./src/manifest.json');\n\n// Where the unpacked add-on goes.\n"
                "const BUILD = path.join(__dirname, 'build');\n\nmodule.exports = (env, argv) => ({\n"
                "  entry: { background: './src/background.js', popup: './src/popup.js' },\n"
                "  output: { path: BUILD, filename: '[name].js' },\n  plugins: [\n"
                "    new CopyPlugin({ patterns: [{ from: 'src/manifest.json', to: 'manifest.json' }, 'src/popup.html'] }),\n"
                "    new ZipPlugin({ path: path.resolve(__dirname, 'dist'), filename: `lark-tabs-${version}.zip` }),\n"
                "  ],\n});\n"}},
       "dist/lark-tabs-*.zip"},
      {"a zip below the output folder",
       {{"webpack.config.js",
         head + "module.exports = {\n  output: { path: path.resolve('out') },\n  plugins: [\n"
                "    new ZipPlugin({ path: 'zips', filename: 'lark-tabs' }),\n  ],\n};\n"}},
       "out/zips/lark-tabs.zip"},
      {"the manifest copied into a folder of the output",
       {{"webpack.config.js",
         head + "const config = {\n  output: { path: __dirname + '/out' },\n  plugins: [\n"
                "    new CopyPlugin([{ from: 'manifest.json', context: 'src', to: 'firefox/' }]),\n  ],\n};\n"
                "module.exports = config;\n"}},
       "out/firefox"},
      {"the manifest copied under a name template, from a function's object with a block",
       {{"webpack.config.js",
         head + "module.exports = (env) => {\n  const browser = env.browser || 'chrome';\n  return {\n"
                "    output: { path: path.resolve(__dirname, 'extension'), clean: true },\n"
                "    plugins: [new CopyPlugin({ patterns: [{ from: 'src/manifest.json', to: '[name][ext]' }] })],\n"
                "  };\n};\n"}},
       "extension"},
      {"the whole folder copied, a configuration the build names",
       {{"package.json", std::string(tooling).replace(tooling.find("--mode production"), 17,
                                                      "--config tools/webpack.prod.js")},
        {"tools/webpack.prod.js",
         head + "module.exports = {\n  output: { path: path.resolve(__dirname, '../build/addon') },\n"
                "  plugins: [new CopyPlugin({ patterns: [{ from: 'src', to: '.', globOptions: { ignore: ['**/*.js'] } }] })],\n};\n"}},
       "build/addon"},
      // The build's mode and --env values fill the paths in; what only the
      // running build knows matches any folder there holding the manifest.
      {"an output path made of the build's mode and a browser the environment may name",
       {{"package.json", std::string(tooling).replace(tooling.find("\"build\":\"webpack --mode production\""), 35,
                                                      "\"build\":\"npm-run-all build:prod build:prod-firefox\","
                                                      "\"build:prod\":\"webpack --mode=production --config "
                                                      "./config/webpack.config.js\",\"build:prod-firefox\":\"webpack "
                                                      "--env=browser=firefox --mode=production --config "
                                                      "./config/webpack.config.js\"")},
        {"config/webpack.config.js",
         head + "module.exports = (env, argv) => {\n  const mode = argv.mode;\n"
                "  const browser = process.env.browser ? process.env.browser : 'chrome';\n"
                "  let buildPath = path.resolve(__dirname, `../dist/${mode}/`);\n  buildPath += \"/\" + browser;\n"
                "  const copyPatterns = [\n    { from: 'src/icons', to: 'icons' },\n"
                "    { from: \"src/manifest.json\", to: \".\", transform (content, path) { return content; } },\n  ];\n"
                "  return [{ output: { path: buildPath, filename: '[name].js' }, "
                "plugins: [new CopyPlugin({ patterns: copyPatterns })] }];\n};\n"}},
       "dist/production/chrome"},
      {"a browser the script's environment sets, and a piece only the build knows",
       {{"package.json", std::string(tooling).replace(tooling.find("webpack --mode production"), 25,
                                                      "cross-env BROWSER=edge webpack --mode production")},
        {"webpack.config.js",
         head + "const browser = process.env.BROWSER || 'chrome';\n"
                "module.exports = (env, { mode }) => ({\n"
                "  output: { path: path.join(__dirname, 'dist', browser, channel()) },\n"
                "  plugins: [new CopyPlugin({ patterns: [{ from: 'src/manifest.json', to: '.' }] })],\n});\n"}},
       "dist/edge/*/"},
      {"one expression of the mode and an --env value",
       {{"package.json", std::string(tooling).replace(tooling.find("--mode production"), 17,
                                                      "--mode production --env target=chrome")},
        {"webpack.config.js",
         head + "module.exports = (env, argv) => ({\n"
                "  output: { path: path.resolve(__dirname, `dist/${argv.mode}`) + '/' + env.target },\n"
                "  plugins: [new CopyPlugin({ patterns: [{ from: 'src/manifest.json' }] })],\n});\n"}},
       "dist/production/chrome"},
      {"a browser joined to the path from --env",
       {{"package.json", std::string(tooling).replace(tooling.find("--mode production"), 17,
                                                      "--env browser=firefox")},
        {"webpack.config.js",
         head + "module.exports = env => ({\n  output: { path: path.join(__dirname, 'build', env.browser) },\n"
                "  plugins: [new CopyPlugin({ patterns: ['src/manifest.json'] })],\n});\n"}},
       "build/firefox"},
      {"the fallback of an --env value the build does not pass",
       {{"webpack.config.js",
         head + "module.exports = (env) => ({\n  output: { path: path.resolve(__dirname, 'dist', env.browser ?? 'firefox') },\n"
                "  plugins: [new CopyPlugin({ patterns: [{ from: 'src/manifest.json', to: '.' }] })],\n});\n"}},
       "dist/firefox"},
      {"the zip plugin set up in a module the configuration requires",
       {{"webpack.config.js",
         head + "const plugins = require('./webpack/plugins');\n\nmodule.exports = {\n"
                "  output: { path: path.resolve(__dirname, 'build') },\n  plugins,\n};\n"},
        {"webpack/plugins.js",
         head + "module.exports = [\n  new ZipPlugin({ path: path.resolve(__dirname, '../release'), "
                "filename: 'lark-tabs.zip' }),\n];\n"}},
       "release/lark-tabs.zip"},
      {"the output set in a common module the named configuration merges",
       {{"package.json", std::string(tooling).replace(tooling.find("--mode production"), 17,
                                                      "--config webpack.prod.js")},
        {"webpack.prod.js", "const { merge } = require('webpack-merge');\nconst common = require('./webpack.common.js');\n"
                            "module.exports = merge(common, { mode: 'production' });\n"},
        {"webpack.common.js",
         head + "module.exports = {\n  output: { path: path.resolve(__dirname, 'dist/chrome') },\n"
                "  plugins: [new CopyPlugin({ patterns: [{ from: './src/manifest.json', to: '.' }] })],\n};\n"}},
       "dist/chrome"},
      // One configuration for each browser, as ES modules write it.
      {"a configuration per browser, from the folder of an ES module",
       {{"package.json", std::string(tooling).replace(tooling.find("--mode production"), 17,
                                                      "--config webpack/webpack.config.mjs --mode production")},
        {"webpack/webpack.config.mjs",
         "import { join } from 'path';\nimport CopyPlugin from 'copy-webpack-plugin';\n"
         "export default ['chrome', 'firefox'].map((browser) => ({\n"
         "  output: { path: join(import.meta.dirname, `../dist/${browser}`) },\n"
         "  plugins: [new CopyPlugin({ patterns: [{ from: 'src/manifest.json', to: 'manifest.json' }] })],\n}));\n"}},
       "dist/*/"},
      // A folder the build fills in is a wildcard; one the file names stays literal.
      {"the ZIP in a folder the environment names",
       {{"webpack.config.js",
         head + "module.exports = (env) => ({\n  plugins: [new ZipPlugin({ path: `${env.browser}`, filename: 'lark-tabs' })],\n});\n"}},
       "dist/*/lark-tabs.zip"},
      {"a folder whose name holds glob characters",
       {{"webpack.config.js",
         head + "module.exports = {\n  output: { path: path.resolve(__dirname, 'dist [v2]') },\n"
                "  plugins: [new CopyPlugin({ patterns: [{ from: 'src/manifest.json', to: '.' }] })],\n};\n"}},
       "dist [[]v2[]]"},
      {"a copy into an output path only the running build knows",
       {{"webpack.config.js",
         head + "module.exports = { output: { path: outputFolder(process.env) },\n"
                "  plugins: [new CopyPlugin({ patterns: [{ from: 'src/manifest.json', to: '.' }] }),\n"
                "    new ZipPlugin({ filename: 'lark-tabs.zip' })] };\n"}},
       "dist/**/"},
      {"an output path worked out by a function",
       {{"webpack.config.js", head + "module.exports = { output: { path: outputFolder(process.env) } };\n"}},
       "dist/**/"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Files files = addon;
    for (const auto& more : c.more) {
      auto same = std::find_if(files.begin(), files.end(), [&](const auto& f) { return f.first == more.first; });
      if (same != files.end()) same->second = more.second;
      else files.push_back(more);
    }
    Project p("x", files);
    const Detection d = p.detect();
    EXPECT_EQ(shapes(d), Strings{std::string("extension-zip | Browser extension | browser_extension | npm install; npm "
                                             "run build | ") +
                                 c.output + " | npm"});
    EXPECT_EQ(labels(d), Strings{"web_extension"});
    EXPECT_EQ(d.name, "Lark Tabs");
    EXPECT_EQ(d.version, "7.3.0");
    EXPECT_EQ(d.version_files, (std::vector<VersionFile>{{"src/manifest.json", VersionFormat::extension_manifest, "7.3.0"}}));
    // A pattern of folders is narrowed to the one the manifest is in once built, and said so.
    const bool searched = std::string_view(c.output).ends_with("/");
    EXPECT_EQ(std::any_of(d.notes.begin(), d.notes.end(),
                          [&](const std::string& n) {
                            return n.find(fmt::format("takes the folder of {} that holds the built manifest.json, once "
                                                      "the build has run, since its configuration does not say which "
                                                      "folder the add-on is.",
                                                      c.output)) != n.npos;
                          }),
              searched)
        << testing::PrintToString(d.notes);
  }

  // A configuration that does not read is noted; the build still makes the add-on.
  Files broken = addon;
  broken.emplace_back("webpack.config.js", "module.exports = {\xff};\n");
  Project q("x", broken);
  const Detection e = q.detect();
  EXPECT_TRUE(std::any_of(e.notes.begin(), e.notes.end(), [](const std::string& n) {
    return n.starts_with("webpack.config.js could not be read (") && n.ends_with("), so where its build writes is left out.");
  })) << testing::PrintToString(e.notes);
  EXPECT_EQ(shapes(e), Strings{"extension-zip | Browser extension | browser_extension | npm install; npm run build | "
                               "dist | npm"});
  EXPECT_TRUE(std::any_of(e.notes.begin(), e.notes.end(), [](const std::string& n) {
    return n.starts_with("src/manifest.json names scripts that import npm packages, which the package's build bundles, "
                         "so Portlark builds the extension with `npm run build` and takes it from dist/.");
  })) << testing::PrintToString(e.notes);
}

// An add-on whose package.json only carries its tooling (web-ext, and a
// "main" naming nothing there is): no npm package, the manifest's own name,
// and the web-ext build its scripts run, with the ZIP where it writes it.
TEST(Extension, PackedByTheWebExtBuildOfItsScripts) {
  const std::string manifest = R"({"manifest_version":2,"name":"__MSG_extName__","default_locale":"en",
      "version":"2.1.0","background":{"scripts":["background.js"]}})";
  const Files addon{{"src/manifest.json", manifest},
                    {"src/background.js", "browser.tabs.query({});\n"},
                    {"src/_locales/en/messages.json", R"({"extName": {"message": "Lark Tabs"}})"}};
  auto tooling = [](std::string_view members) {
    return fmt::format(R"({{"name":"lark-addon-tools","version":"1.0.0","main":"index.js",{},
        "devDependencies":{{"web-ext":"^8"}}}})",
                       members);
  };
  struct Case {
    const char* what;
    Files files;
    Strings shapes;
  };
  const Case cases[] = {
      {"the build script names both folders",
       {{"package.json", tooling(R"("scripts":{"build":"web-ext build --source-dir src --artifacts-dir=dist-zip",
           "lint":"web-ext lint -s src"})")}},
       {"extension-zip | Browser extension | browser_extension | npm install; npm run build | dist-zip/*.zip | npm"}},
      {"web-ext's own artifacts folder",
       {{"package.json", tooling(R"("scripts":{"build":"web-ext build -s src --overwrite-dest"})")}},
       {"extension-zip | Browser extension | browser_extension | npm install; npm run build | "
        "web-ext-artifacts/*.zip | npm"}},
      {"a script of its own with short flags",
       {{"package.json", tooling(R"("scripts":{"package":"web-ext build -s ./src -a out/zips","start":"web-ext run"})")}},
       {"extension-zip | Browser extension | browser_extension | npm install; npm run package | out/zips/*.zip | npm"}},
      {"the build calls the packing script",
       {{"package.json", tooling(R"("scripts":{"build":"npm run lint && npm run ext:pack","lint":"eslint src",
           "ext:pack":"web-ext build -s src"})")}},
       {"extension-zip | Browser extension | browser_extension | npm install; npm run build | "
        "web-ext-artifacts/*.zip | npm"}},
      {"the package's webExt settings",
       {{"package.json", tooling(R"("webExt":{"sourceDir":"src","artifactsDir":"release"},
           "scripts":{"build":"web-ext build"})")}},
       {"extension-zip | Browser extension | browser_extension | npm install; npm run build | release/*.zip | npm"}},
      {"the workspace root's script",
       {{"package.json", R"({"name":"lark-mono","private":true,"workspaces":["addon"],
            "scripts":{"pack:firefox":"web-ext build -s addon/src -a dist"},"devDependencies":{"web-ext":"^8"}})"},
        {"addon/package.json", R"({"name":"@lark/addon","version":"1.0.0","main":"index.js"})"},
        {"addon/src/manifest.json", manifest}, {"addon/src/background.js", ""},
        {"addon/src/_locales/en/messages.json", R"({"extName": {"message": "Lark Tabs"}})"}},
       {"extension-zip | Browser extension | browser_extension | npm install; npm run pack:firefox | dist/*.zip | npm"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Files files = c.files;
    if (std::string_view(c.what) != "the workspace root's script") files.insert(files.end(), addon.begin(), addon.end());
    Project p("lark", files);
    const Detection d = p.detect();
    EXPECT_EQ(shapes(d), c.shapes);
    EXPECT_EQ(labels(d), Strings{"web_extension"});
    if (std::string_view(c.what) == "the workspace root's script") continue;  // the workspace names the product
    EXPECT_EQ(d.name, "Lark Tabs");
    EXPECT_EQ(d.version, "2.1.0");
    EXPECT_EQ(d.version_files, (std::vector<VersionFile>{{"src/manifest.json", VersionFormat::extension_manifest, "2.1.0"}}));
  }

  // Sources a bundler reads: the build makes the folder web-ext packs (here
  // left over from an earlier build), then the packing script runs.
  Project bundled("lark", {{"package.json", R"({"name":"lark","version":"1.0.0","private":true,
                               "scripts":{"build":"webpack --mode production","package":"web-ext build -s dist -a release"},
                               "devDependencies":{"webpack":"5","webpack-cli":"5","web-ext":"8"}})"},
                           {"src/manifest.json", R"({"manifest_version":3,"name":"Lark","version":"1.0.0",
                               "background":{"service_worker":"background.ts"}})"},
                           {"src/background.ts", ""}, {"dist/", ""}});
  EXPECT_EQ(shapes(bundled.detect()), Strings{"extension-zip | Browser extension | browser_extension | npm install; "
                                              "npm run build; npm run package | release/*.zip | npm"});

  // A web-ext configuration that cannot be read: one note naming it and what
  // was left out, and web-ext's own folders.
  Project unread("lark", {{"package.json", tooling(R"("scripts":{"build":"web-ext build"})")},
                          {"web-ext-config.mjs", "export default makeConfig(process.env);\n"},
                          {"manifest.json", manifest}, {"background.js", ""}});
  const Detection u = unread.detect();
  EXPECT_EQ(shapes(u), Strings{"extension-zip | Browser extension | browser_extension | npm install; npm run build | "
                               "web-ext-artifacts/*.zip | npm"});
  EXPECT_EQ(u.notes, Strings{"web-ext-config.mjs does not export one plain object Portlark can read (it exports a "
                             "function or an expression, not a plain object), so the source and artifacts folders it "
                             "may set are left out."});

  // A package that does publish files keeps its npm target beside the extension.
  Files published = addon;
  published.emplace_back("package.json", tooling(R"("files":["lib"])"));
  published.emplace_back("lib/index.js", "");
  Project both("lark", published);
  Strings ids;
  for (const auto& t : both.detect().targets) ids.push_back(t.id);
  EXPECT_EQ(ids, (Strings{"npm-package", "extension-zip"}));

  // Alone, a package whose entry its build may still make is an npm package.
  Project alone("lark", {{"package.json", R"({"name":"lark","version":"1.0.0","main":"dist/index.js",
                                              "scripts":{"build":"tsc"}})"}});
  EXPECT_EQ(labels(alone.detect()), Strings{"node_package"});
  Project bare("lark", {{"package.json", R"({"name":"lark","version":"1.0.0","main":"index.js"})"}});
  EXPECT_EQ(labels(bare.detect()), Strings{"node_package"});
}

// Where the package's build writes the extension: named by its task files
// (gulp, Grunt) as by its bundler's configuration; a guess says so.
TEST(Extension, TheBuildsOutputFolderAsItsTasksNameIt) {
  const std::string manifest = R"({"manifest_version":3,"name":"Lark","version":"0.4.0",
      "background":{"service_worker":"js/background.js"}})";
  const std::string pkg = R"({"name":"lark","version":"0.4.0","scripts":{"build":"gulp build"},"devDependencies":{"gulp":"4"}})";
  struct Case {
    const char* what;
    Files files;
    const char* output;
    bool guessed;
  };
  const Case cases[] = {
      {"gulp's dest folders, the one holding the others",
       {{"gulpfile.js", "const { src, dest, series } = require('gulp');\nconst OUT = 'build/release';\n"
                        "function scripts() { return src('src/js/*.js').pipe(dest(OUT + '/js')); }\n"
                        "function copy() { return src('src/**/*.{json,html}').pipe(gulp.dest('build/release/')); }\n"
                        "exports.build = series(scripts, copy);\n"}},
       "build/release", false},
      {"gulp's dest through a setting",
       {{"gulpfile.mjs", "const paths = { out: 'build/release' };\nexport const build = () => "
                         "gulp.src('src/**').pipe(gulp.dest(paths.out));\n"}},
       "build/release", false},
      {"Grunt's dest",
       {{"Gruntfile.js", "module.exports = function (grunt) {\n  grunt.initConfig({\n    copy: { main: { files: "
                         "[{ expand: true, cwd: 'src', src: ['**'], dest: 'build/release/' }] } },\n"
                         "    uglify: { dist: { files: [{ src: 'src/js/*.js', dest: 'build/release/js/' }] } },\n"
                         "  });\n};\n"}},
       "build/release", false},
      {"esbuild's outdir", {{"esbuild.config.mjs", "await build({ entryPoints: ['src/js/background.js'], outdir: 'out' });\n"}},
       "out", false},
      {"nothing names it", {}, "dist", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Files files = c.files;
    files.emplace_back("package.json", pkg);
    files.emplace_back("src/manifest.json", manifest);
    Project p("x", files);
    const Detection d = p.detect();
    EXPECT_EQ(shapes(d), Strings{fmt::format("extension-zip | Browser extension | browser_extension | npm install; "
                                             "npm run build | {} | npm",
                                             c.output)});
    const bool noted = std::any_of(d.notes.begin(), d.notes.end(), [](const std::string& n) {
      return n.find("Neither the build script nor its configuration names that folder, so it is a guess") != n.npos;
    });
    EXPECT_EQ(noted, c.guessed) << testing::PrintToString(d.notes);
  }
}

// A complete extension below a package is released as the build leaves it
// only when the build's tasks copy it; a website's build beside it does not.
TEST(Extension, CopiedByThePackagesTasksOrZippedAsItStands) {
  const std::string manifest = R"({"manifest_version":3,"name":"Lark","version":"0.4.0",
      "background":{"service_worker":"background.js"}})";
  Project copied("x", {{"package.json", R"({"name":"lark","scripts":{"build":"grunt"},"devDependencies":{"grunt":"1"}})"},
                       {"Gruntfile.js", "module.exports = (grunt) => grunt.initConfig({ copy: { main: { files: "
                                        "[{ expand: true, cwd: 'extension/', src: ['**'], dest: 'build/release/' }] } } });\n"},
                       {"extension/manifest.json", manifest}, {"extension/background.js", ""}});
  EXPECT_EQ(shapes(copied.detect()),
            Strings{"extension-zip | Browser extension | browser_extension | npm install; npm run build | build/release | npm"});

  Project beside("x", {{"package.json", R"({"name":"lark-site","scripts":{"build":"vite build"},"devDependencies":{"vite":"5"}})"},
                       {"vite.config.ts", "export default { build: { outDir: 'site' } }\n"},
                       {"extension/manifest.json", manifest}, {"extension/background.js", ""}});
  const Strings both = shapes(beside.detect());
  ASSERT_EQ(both.size(), 2u) << testing::PrintToString(both);
  EXPECT_EQ(both[0].substr(0, 6), "web | ");
  EXPECT_NE(both[1].find("zip -r -X -FS build/lark.zip"), std::string::npos) << both[1];
}

TEST(Extension, MadeByWxtOrPlasmo) {
  struct Case {
    const char* what;
    std::string pkg;
    Strings shapes;
  };
  const Case cases[] = {
      {"WXT's zip script", R"({"name":"lark","version":"1.0.0","scripts":{"build":"wxt build","zip":"wxt zip"},
          "devDependencies":{"wxt":"0.19","vite":"5"}})",
       {"extension-zip | Browser extension | browser_extension | npm install; npm run zip | .output/*.zip | node npm"}},
      {"WXT without the script", R"({"name":"lark","version":"1.0.0","devDependencies":{"wxt":"0.19"}})",
       {"extension-zip | Browser extension | browser_extension | npm install; npx wxt zip | .output/*.zip | node npm "
        "npx"}},
      {"Plasmo's build and package scripts", R"({"name":"lark","version":"1.0.0",
          "scripts":{"build":"plasmo build","package":"plasmo package"},"dependencies":{"plasmo":"0.89"}})",
       {"extension-zip | Browser extension | browser_extension | npm install; npm run build; npm run package | "
        "build/*.zip | node npm"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Project p("x", {{"package.json", c.pkg}});
    const Detection d = p.detect();
    EXPECT_EQ(shapes(d), c.shapes);
    EXPECT_EQ(labels(d), Strings{"web_extension"});
    EXPECT_EQ(d.name, "lark");
    EXPECT_EQ(d.version, "1.0.0");
  }
  // Plasmo names the extension by the package's displayName, or by its manifest override.
  const std::pair<const char*, const char*> named[] = {
      {R"("displayName":"Lark Tabs")", "Lark Tabs"},
      {R"("displayName":"Lark Tabs","manifest":{"name":"Lark for Tabs"})", "Lark for Tabs"},
      {R"("displayName":"Lark Tabs","manifest":{"name":"__MSG_extName__"})", "Lark Tabs"},
  };
  for (const auto& [members, name] : named) {
    Project p("x", {{"package.json", std::string(R"({"name":"lark","dependencies":{"plasmo":"0.89"},)") + members + "}"}});
    EXPECT_EQ(p.detect().name, name) << members;
  }
}

TEST(Extension, AManifestThatCannotBeReadIsNoted) {
  Project p("x", {{"manifest.json", "// comments are fine\n{\"manifest_version\": 3, \"name\": \"E\",}\n"},
                  {"Dockerfile", "FROM scratch\n"}});
  const Detection d = p.detect();
  EXPECT_EQ(d.notes.front().substr(0, 41), "manifest.json could not be read as JSON (") << d.notes.front();
  EXPECT_EQ(labels(d), Strings{"docker"});
  // Comments alone are no fault: browsers read them.
  Project ok("x", {{"manifest.json", "{\n  // shown in the store\n  \"manifest_version\": 3, \"name\": \"E\"\n}\n"}});
  EXPECT_EQ(labels(ok.detect()), Strings{"web_extension"});
}

TEST(Extension, WebExtThroughThePackageManager) {
  Project p("x", {{"manifest.json", R"({"manifest_version":3,"name":"E"})"},
                  {"package.json", R"({"devDependencies":{"web-ext":"^8"}})"},
                  {"pnpm-lock.yaml", ""}});
  EXPECT_EQ(shapes(p.detect()), Strings{"extension-zip | Browser extension | browser_extension | pnpm install "
                                        "--frozen-lockfile; pnpm exec web-ext build --overwrite-dest | "
                                        "web-ext-artifacts/*.zip | pnpm"});
}

TEST(Extension, LargestNumericIconKey) {
  const std::string icons[] = {"i16.png", "i48.png", "i128.png", "big.png", "neg.png", "huge.png"};
  auto with_icons = [&](const std::string& members) {
    Files files{{"manifest.json", R"({"manifest_version":3,"icons":{)" + members + "}}"}};
    for (const auto& i : icons) files.emplace_back("icons/" + i, "png");
    return files;
  };
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {R"("16":"icons/i16.png","128":"icons/i128.png","48":"icons/i48.png")", "icons/i128.png"},
      {R"("16":"icons/i16.png","big":"icons/big.png","-512":"icons/neg.png","+48":"icons/i48.png")", "icons/i48.png"},
      {R"("16":"icons/i16.png","4294967296":"icons/huge.png","0128":"icons/i128.png")", "icons/i128.png"},
      {R"("16":"icons/i16.png","128":48)", "icons/i16.png"},   // a value that is no text
      {R"("16":"icons/i16.png","128":"icons/gone.png")", std::nullopt},  // the winner only
      {R"("128":"/icons/i128.png")", "icons/i128.png"},        // from the extension's own folder
      {R"("128":"../x/icons/i128.png")", std::nullopt},        // never outside it
      {R"("":"icons/i16.png","+":"icons/i48.png")", std::nullopt},
  };
  for (const auto& [members, icon] : cases) {
    Project p("x", with_icons(members));
    const Detection d = p.detect();
    EXPECT_EQ(d.icon, icon ? std::optional<fs::path>(p.root / *icon) : std::nullopt) << members;
  }

  // The store icon outranks the manifest's.
  Files files = with_icons(R"("128":"icons/i128.png")");
  files.emplace_back("store-assets/icon.png", "png");
  Project store("x", files);
  EXPECT_EQ(store.detect().icon, store.root / "store-assets/icon.png");
}

// Without "manifest_version" a manifest is an extension only when it is
// one's source a package build completes: a web app's manifest, or an
// extension's with nothing to complete it, is none.
TEST(Extension, WebAppManifestIsNoExtension) {
  const std::string site = R"({"name":"lark","scripts":{"build":"vite build"},"devDependencies":{"vite":"5"}})";
  struct Case {
    const char* what;
    Files files;
    Strings stacks;
  };
  const Case cases[] = {
      {"a web app's manifest alone", {{"manifest.json", R"({"name":"PWA","icons":[]})"}}, {}},
      {"a web app's manifest in a site's public folder",
       {{"package.json", site},
        {"public/manifest.json", R"({"name":"Lark","version":"1.0.0","short_name":"Lark","start_url":"/",
            "display":"standalone","permissions":[]})"}},
       {"vite"}},
      {"an extension's source without a build",
       {{"manifest.json", R"({"name":"Lark","version":"1.0.0","permissions":["tabs"],"action":{}})"}}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Project p("x", c.files);
    const Detection d = p.detect();
    EXPECT_EQ(labels(d), c.stacks);
    for (const auto& t : d.targets) EXPECT_NE(t.id, "extension-zip");
  }
}

}  // namespace
