// The output a detection proposes for a browser add-on built by webpack,
// collected from the file the project's build writes: a folder the build
// fills in (its mode, a browser, a variable of its environment, a path
// joined from them) is a wildcard of the pattern, while a name the
// configuration writes out stays literal even when it holds glob characters.
#include <gtest/gtest.h>

#include "pl/build/artifacts.hpp"
#include "pl/detect/detect.hpp"
#include "testkit/testkit.hpp"

namespace {

namespace fs = std::filesystem;
using testkit::write_file;

TEST(DetectedOutputs, TemplatedFoldersMatchWhatTheBuildWrites) {
  const std::string head = "const path = require('path');\nconst ZipPlugin = require('zip-webpack-plugin');\n";
  auto tooling = [](std::string_view build) {
    return std::string(R"({"name":"lark-addon","version":"0.0.0","scripts":{"build":")") + std::string(build) +
           R"("},"devDependencies":{"webpack":"5","webpack-cli":"5","zip-webpack-plugin":"4"}})";
  };
  struct Case {
    const char* what;
    std::string package;
    std::string config;
    const char* written;  // the ZIP the build makes
  };
  const Case cases[] = {
      {"the mode, which the build leaves to webpack", tooling("webpack"),
       head + "module.exports = (env, argv) => ({\n  output: { path: path.resolve(__dirname, 'dist', argv.mode) },\n"
              "  plugins: [new ZipPlugin({ filename: 'lark.zip' })],\n});\n",
       "dist/production/lark.zip"},
      {"a browser the environment names", tooling("webpack --mode production"),
       head + "module.exports = (env) => ({\n  output: { path: path.resolve(__dirname, 'dist') },\n"
              "  plugins: [new ZipPlugin({ path: `${env.browser}`, filename: 'lark' })],\n});\n",
       "dist/chrome/lark.zip"},
      {"a variable of the build's environment", tooling("webpack"),
       head + "module.exports = {\n  output: { path: path.join(__dirname, 'release', process.env.TARGET) },\n"
              "  plugins: [new ZipPlugin({ filename: `${process.env.TARGET}.zip` })],\n};\n",
       "release/edge/edge.zip"},
      {"a path joined from a browser and the mode", tooling("webpack --mode development"),
       head + "const browser = process.env.BROWSER;\nmodule.exports = (env, argv) => ({\n"
              "  output: { path: __dirname + '/out/' + browser + '-' + argv.mode },\n"
              "  plugins: [new ZipPlugin({ filename: 'lark.zip' })],\n});\n",
       "out/firefox-development/lark.zip"},
      {"a folder made of the mode and the browser, the ZIP beside it", tooling("webpack"),
       head + "module.exports = (env, argv) => ({\n  output: { path: path.resolve(__dirname, `${argv.mode}-${env.browser}`) },\n"
              "  plugins: [new ZipPlugin({ path: '../dist', filename: `lark-${env.browser}.zip` })],\n});\n",
       "dist/lark-chrome.zip"},
      {"a folder whose name holds glob characters", tooling("webpack --mode production"),
       head + "module.exports = {\n  output: { path: path.resolve(__dirname, 'dist [v2]') },\n"
              "  plugins: [new ZipPlugin({ filename: 'lark*.zip' })],\n};\n",
       "dist [v2]/lark*.zip"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testkit::TempDir root;
    write_file(root / "package.json", c.package);
    write_file(root / "webpack.config.js", c.config);
    write_file(root / "src/manifest.json", R"({"manifest_version":3,"name":"Lark","version":"1.0.0",
        "background":{"service_worker":"background.ts"}})");
    write_file(root / "src/background.ts", "");
    const pl::detect::Detection d = pl::detect::detect(root.path());
    ASSERT_EQ(d.targets.size(), 1u) << testing::PrintToString(d.notes);
    const pl::model::Target& t = d.targets.front();
    ASSERT_EQ(t.outputs.size(), 1u);
    // What the build writes, and a neighbour with another name it does not.
    write_file(root / c.written, "zip");
    write_file(root / "dist-other/lark.zip", "zip");
    const auto got = pl::build::collect_artifacts(root.path(), t, pl::clock::SystemTime{});
    EXPECT_TRUE(got.unmatched.empty()) << t.outputs.front();
    ASSERT_EQ(got.files.size(), 1u) << t.outputs.front();
    EXPECT_EQ(got.files.front().path, root / c.written) << t.outputs.front();
  }
}

}  // namespace
