// The workflow text: quoting tables, the leg's command changes and steps, and
// one golden file per kind in tests/golden/ci, each loaded as YAML.
// PL_GOLDEN_UPDATE=1 writes the golden files instead, to be read over by eye.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "ci_products.hpp"
#include "pl/detect/existing.hpp"
#include "pl/flow/ci/workflow.hpp"
#include "pl/json/json.hpp"
#include "testkit/testkit.hpp"

namespace {

using namespace ci_test;
using namespace pl::flow::ci_workflow;
using model::Platform;
using model::Stack;
namespace fs = std::filesystem;

TEST(CiQuote, Table) {
  struct Case {
    std::string in, sh, yv, yname;
  } cases[] = {
      {"main", "main", "main", "main"},
      {"", "''", "''", "''"},
      {"lts/*", "'lts/*'", "lts/*", "lts/*"},
      {".nvmrc", ".nvmrc", ".nvmrc", ".nvmrc"},
      {".a b", "'.a b'", "'.a b'", "'.a b'"},
      {"0", "0", "0", "0"},
      {"~> v2", "'~> v2'", "'~> v2'", "'~> v2'"},
      {"release --snapshot --clean", "'release --snapshot --clean'", "'release --snapshot --clean'",
       "release --snapshot --clean"},
      {". -> target", "'. -> target'", "'. -> target'", "'. -> target'"},
      {"${{ secrets.TAURI_SIGNING_PRIVATE_KEY }}", "'${{ secrets.TAURI_SIGNING_PRIVATE_KEY }}'",
       "${{ secrets.TAURI_SIGNING_PRIVATE_KEY }}", "${{ secrets.TAURI_SIGNING_PRIVATE_KEY }}"},
      {"${{ a }}'", "'${{ a }}'\\'''", "'${{ a }}'''", "'${{ a }}'''"},
      {"${{\n}}", "'${{\n}}'", R"("${{\n}}")", R"("${{\n}}")"},
      {R"({"bundle":{"createUpdaterArtifacts":false}})", R"('{"bundle":{"createUpdaterArtifacts":false}}')",
       R"('{"bundle":{"createUpdaterArtifacts":false}}')", R"('{"bundle":{"createUpdaterArtifacts":false}}')"},
      {"feat: x", "'feat: x'", "'feat: x'", "'feat: x'"},
      {"it's", "'it'\\''s'", "'it''s'", "'it''s'"},
      {"a,b=c@d%e+f:g", "a,b=c@d%e+f:g", "'a,b=c@d%e+f:g'", "'a,b=c@d%e+f:g'"},
      {"_x", "_x", "_x", "_x"},
      {"Windows (x64)", "'Windows (x64)'", "'Windows (x64)'", "Windows (x64)"},
      {"café", "'café'", "'café'", "'café'"},
      {"two\nlines", "'two\nlines'", R"("two\nlines")", R"("two\nlines")"},
      // A value never starts a line of its own: YAML's escapes for every break and control character.
      {"a\rb: c", "'a\rb: c'", R"("a\rb: c")", R"("a\rb: c")"},
      {std::string("a\0\"b\\", 5), std::string("'a\0\"b\\'", 7), R"("a\x00\"b\\")", R"("a\x00\"b\\")"},
      {"a\u2028b\u0085", "'a\u2028b\u0085'", R"("a\Lb\N")", R"("a\Lb\N")"},
      {"-x", "-x", "'-x'", "'-x'"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(sh(c.in), c.sh) << c.in;
    EXPECT_EQ(yv(c.in), c.yv) << c.in;
    EXPECT_EQ(yname(c.in), c.yname) << c.in;
  }
}

TEST(CiWorkflow, SmallHelpers) {
  EXPECT_EQ(command_line(cmd("npx", {"tauri", "build", "--config", R"({"a":1})", ""})),
            R"(npx tauri build --config '{"a":1}' '')");
  const std::vector<std::string> outs = {"/release/x", "a/b/release/c", "d/release/e"};
  EXPECT_EQ(cargo_target_dir(outs), "a/b");
  EXPECT_EQ(cargo_target_dir(std::vector<std::string>{"release/x", "target/debug/x"}), std::nullopt);
  std::vector<std::string> paths;
  upload_paths::add(paths, "a");
  upload_paths::add(paths, "b");
  upload_paths::add(paths, "a");
  EXPECT_EQ(paths, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(upload_with("portlark-x", paths),
            (Pairs{{"name", "portlark-x"}, {"path", "a\nb"}, {"if-no-files-found", "error"}, {"retention-days", "14"}}));
}

TEST(CiWorkflow, IsOurs) {
  EXPECT_TRUE(is_ours("# a\n# portlark-ci: 1\n"));
  EXPECT_TRUE(is_ours("a\r\nb\r\nportlark-ci:"));
  EXPECT_FALSE(is_ours("a\nb\nc\nportlark-ci: 1\n"));
  EXPECT_FALSE(is_ours(""));
  EXPECT_FALSE(is_ours("name: x\n"));
  EXPECT_TRUE(is_ours(workflow_text(atlas(), *pl::flow::ci_plan::ci_plan(atlas()), Updater::none, "main")));
}

// The names of a leg's steps and, per step, "run"/"uses" lines joined.
std::string step_names(const std::vector<Step>& steps) {
  std::string out;
  for (const auto& s : steps) out += (out.empty() ? "" : ", ") + s.name;
  return out;
}

const Step* named(const std::vector<Step>& steps, std::string_view name) {
  for (const auto& s : steps)
    if (s.name == name) return &s;
  return nullptr;
}

TEST(CiWorkflow, LastCommandChangedByKind) {
  using pl::flow::ci_plan::leg;
  using pl::flow::ci_plan::Os;
  using pl::flow::ci_plan::Arch;
  const auto win = leg("windows-installer", "t", Os::windows, Arch::x64, "windows-latest");
  const auto arm = leg("cli", "t", Os::linux, Arch::arm64, "r", "aarch64-unknown-linux-gnu");
  auto build_of = [](const model::Product& p, CiKind kind, const CiLeg& l, Updater u = Updater::none) {
    auto steps = job_steps(p, kind, l, u);
    const Step* b = named(steps, "Build");
    return b && b->run ? *b->run : std::string("(none)");
  };
  auto with = [](std::vector<model::CommandSpec> build) {
    return product("p", "P", {Stack::electron}, {target("t", Platform::windows, std::move(build))});
  };
  EXPECT_EQ(build_of(with({cmd("npx", {"electron-builder", "--win", "--linux"})}), CiKind::electron_builder, win),
            "npx electron-builder --win --x64 --linux");
  EXPECT_EQ(build_of(with({cmd("npx", {"electron-builder", "--linux"})}), CiKind::electron_builder, arm),
            "npx electron-builder --linux --arm64");
  EXPECT_EQ(build_of(with({cmd("npx", {"electron-builder"})}), CiKind::electron_builder, win), "npx electron-builder");
  EXPECT_EQ(build_of(with({cmd("npm", {"run", "make"})}), CiKind::electron_forge, win), "npm run make -- --arch x64");
  EXPECT_EQ(build_of(with({cmd("npm", {"run", "make", "--"})}), CiKind::electron_forge, win),
            "npm run make -- --arch x64");
  EXPECT_EQ(build_of(with({cmd("npx", {"electron-forge", "make"})}), CiKind::electron_forge, win),
            "npx electron-forge make --arch x64");
  EXPECT_EQ(build_of(with({cmd("cargo", {"build"})}), CiKind::rust_cli, arm),
            "cargo build --target aarch64-unknown-linux-gnu");
  EXPECT_EQ(build_of(with({cmd("cargo", {"tauri", "build"})}), CiKind::tauri, win, Updater::signed_here),
            R"(cargo tauri build --config '{"bundle":{"createUpdaterArtifacts":false}}')");
  EXPECT_EQ(build_of(with({cmd("cargo", {"tauri", "build"})}), CiKind::tauri, win, Updater::signed_in_ci),
            "cargo tauri build");
  // A leg whose target is gone has no steps.
  EXPECT_TRUE(job_steps(with({}), CiKind::tauri, leg("x", "gone", Os::linux, Arch::x64, "r"), Updater::none).empty());
}

TEST(CiWorkflow, JavaScriptSetUpReadsOnlyTheProductFolder) {
  testkit::TempDir dir;
  using pl::flow::ci_plan::leg;
  const auto lin = leg("linux-appimage", "t", pl::flow::ci_plan::Os::linux, pl::flow::ci_plan::Arch::x64, "r");
  auto node_with = [&](std::vector<model::CommandSpec> build) {
    auto p = product("p", "P", {Stack::electron}, {target("t", Platform::linux, std::move(build))});
    p.root = dir.path();
    auto steps = job_steps(p, CiKind::electron_builder, lin, Updater::none);
    const Step* node = named(steps, "Set up Node");
    std::string out = step_names(steps) + " |";
    for (const auto& [k, v] : node ? node->with : Pairs{}) out += " " + k + "=" + v;
    return out;
  };
  EXPECT_EQ(node_with({cmd("npm", {"ci"})}), "Check out, Set up Node, Build, Upload files | node-version=lts/*");
  EXPECT_EQ(node_with({cmd("make", {})}), "Check out, Build, Upload files |");
  testkit::write_file(dir / ".node-version", "20\n");
  testkit::write_file(dir / "app/pnpm-lock.yaml", "");
  testkit::write_file(dir / "package-lock.json", "{}");
  fs::create_directory(dir / "yarn.lock");  // a folder is no lock file
  EXPECT_EQ(node_with({cmd("node", {"x"}), cmd("pnpm", {"i"}, "app"), cmd("bun", {"x"})}),
            "Check out, Set up pnpm, Set up Node, Prepare, Prepare, Build, Upload files | "
            "node-version-file=.node-version cache=pnpm cache-dependency-path=app/pnpm-lock.yaml");
  EXPECT_EQ(node_with({cmd("npm", {"ci"}, "app")}),
            "Check out, Set up Node, Build, Upload files | node-version-file=.node-version cache=npm "
            "cache-dependency-path=package-lock.json");
  EXPECT_EQ(node_with({cmd("yarn", {})}), "Check out, Set up Node, Build, Upload files | node-version-file=.node-version");
  EXPECT_EQ(node_with({cmd("bunx", {"electron-builder"})}),
            "Check out, Set up Bun, Set up Node, Build, Upload files | node-version-file=.node-version");
  fs::create_symlink(dir / ".node-version", dir / ".nvmrc");  // a link is not a regular file of its own
  EXPECT_EQ(node_with({cmd("yarn", {})}), "Check out, Set up Node, Build, Upload files | node-version-file=.node-version");
}

// The version a CI-built Go program is stamped with, as the local release
// finds it: the tag the run is for, else the project's VERSION file, else its
// newest tag with the product's prefix; a tag the linker could misread is not
// handed on.
TEST(CiWorkflow, AGoProgramIsBuiltWithTheVersionTheReleaseGivesIt) {
  using pl::flow::ci_plan::leg;
  testkit::TempDir dir;
  testkit::write_file(dir / "main.go", "package main\n\nvar Version string\n\nfunc main() {}\n");
  auto p = product("g", "G", {Stack::go_module}, {target("cli", Platform::cli, {cmd("go", {"build", "."})})});
  p.root = dir.path();
  p.tag_prefix = "cli-v";
  const auto l = leg("cli", "cli", pl::flow::ci_plan::Os::linux, pl::flow::ci_plan::Arch::x64, "r", "linux/amd64");
  const auto steps = job_steps(p, CiKind::go_cli, l, Updater::none);
  EXPECT_EQ(step_names(steps), "Check out, Set up Go, Version, Make the output folder, Build, Package, Upload files");
  EXPECT_EQ(*named(steps, "Build")->run,
            "go build -o portlark-bin/ -ldflags '-X main.Version=${{ env.PORTLARK_VERSION }}' .");
  ASSERT_EQ(named(steps, "Check out")->with.size(), 1u);  // the tags are fetched
  const std::string script = *named(steps, "Version")->run;
  testkit::GitRepo repo(dir / "repo");
  repo.write("a.txt", "a");
  repo.commit("one");
  repo.git({"tag", "cli-v1.1.0"});
  repo.git({"tag", "other-9.0.0"});
  auto version = [&](testkit::Env env, bool version_file = false) {
    if (version_file) testkit::write_file(dir / "repo/VERSION", " 2.0.0\n");
    else fs::remove(dir / "repo/VERSION");
    env["GITHUB_ENV"] = (dir / "env").string();
    fs::remove(dir / "env");
    const auto ran = testkit::run_program("/bin/bash", {"-c", script}, env, std::nullopt, dir / "repo");
    EXPECT_EQ(ran.status, 0) << ran.err;
    return testkit::read_file(dir / "env");
  };
  EXPECT_EQ(version({{"GITHUB_REF_TYPE", "tag"}, {"GITHUB_REF_NAME", "cli-v1.2.0"}}), "PORTLARK_VERSION=1.2.0\n");
  EXPECT_EQ(version({{"GITHUB_REF_TYPE", "branch"}, {"GITHUB_REF_NAME", "main"}}, true), "PORTLARK_VERSION=2.0.0\n");
  EXPECT_EQ(version({{"GITHUB_REF_TYPE", "branch"}, {"GITHUB_REF_NAME", "main"}}), "PORTLARK_VERSION=1.1.0\n");
  EXPECT_EQ(version({{"GITHUB_REF_TYPE", "tag"}, {"GITHUB_REF_NAME", "cli-v1.2.0 -X main.x=y"}}),
            "PORTLARK_VERSION=0.0.0-dev\n");
  // A program that declares no version variable is built as it was.
  testkit::write_file(dir / "main.go", "package main\n\nfunc main() {}\n");
  EXPECT_EQ(step_names(job_steps(p, CiKind::go_cli, l, Updater::none)),
            "Check out, Set up Go, Make the output folder, Build, Package, Upload files");
}

TEST(CiWorkflow, GoLegWithoutACommandOnlyUploads) {
  using pl::flow::ci_plan::leg;
  const auto l = leg("cli", "cli", pl::flow::ci_plan::Os::linux, pl::flow::ci_plan::Arch::x64, "r", "linux/amd64");
  for (auto build : {std::vector<model::CommandSpec>{}, std::vector<model::CommandSpec>{cmd("go", {})}}) {
    auto p = product("g", "G", {Stack::go_module}, {target("cli", Platform::cli, build)});
    EXPECT_EQ(step_names(job_steps(p, CiKind::go_cli, l, Updater::none)),
              "Check out, Set up Go, Make the output folder, Upload files");
  }
  auto p = product("g", "G", {Stack::go_module},
                   {target("cli", Platform::cli, {cmd("go", {"build", "-o"}, "/a//b/")})});
  auto steps = job_steps(p, CiKind::go_cli, l, Updater::none);
  EXPECT_EQ(*named(steps, "Build")->run, "go build -o");
  EXPECT_EQ(*named(steps, "Make the output folder")->run, "mkdir -p ../../portlark-bin/");
}

// An output goes into the Package script quoted, so none can add to what
// runs: the script, run by bash as GitHub runs it, hands tar the output as
// it is and starts nothing else. An output whose last part the script packs
// as a file name must be a plain name, or the workflow is not written.
TEST(CiWorkflow, OutputsCannotAddToTheScript) {
  using pl::flow::ci_plan::leg;
  using pl::flow::ci_plan::Os;
  using pl::flow::ci_plan::Arch;
  const std::string hostile = "it's $(curl x|sh)/release/a`touch b`$HOME\"c";
  const auto p = product("atlas", "Atlas", {Stack::rust_crate},
                         {target("cli", Platform::cli, {cmd("cargo", {"build"})}, {hostile})});
  testkit::TempDir dir;
  fs::create_directories(dir / "it's $(curl x|sh)/x86_64-unknown-linux-gnu/release");
  for (const auto os : {Os::linux, Os::windows}) {
    const auto l = leg("cli", "cli", os, Arch::x64, "r", "x86_64-unknown-linux-gnu");
    const auto steps = job_steps(p, CiKind::rust_cli, l, Updater::none);
    const Step* package = named(steps, "Package");
    ASSERT_TRUE(package && package->run);
    const std::string script = "GITHUB_WORKSPACE=/ws; curl() { touch ran; }; tar() { printf '<%s>' \"$@\" > args; }; "
                               "7z() { printf '<%s>' \"$@\" > args; }; cd '" + dir.path().string() + "' && " + *package->run;
    const auto ran = testkit::run_program("/bin/bash", {"-c", script});
    EXPECT_EQ(ran.status, 0) << ran.err << *package->run;
    EXPECT_FALSE(fs::exists(dir / "ran")) << *package->run;
    EXPECT_FALSE(fs::exists(dir / "b")) << *package->run;
    const std::string name = "a`touch b`$HOME\"c";
    if (os == Os::linux)
      EXPECT_EQ(testkit::read_file(dir / "args"),
                "<-czf><portlark-out/" + name + "-x86_64-unknown-linux-gnu.tar.gz><-C><it's $(curl x|sh)/"
                "x86_64-unknown-linux-gnu/release><" + name + ">");
    else
      EXPECT_EQ(testkit::read_file(dir / "it's $(curl x|sh)/x86_64-unknown-linux-gnu/release/args"),
                "<a><-tzip></ws/portlark-out/" + name + "-x86_64-unknown-linux-gnu.zip><" + name + ".exe>");
  }
  // Such a name is refused before anything is written; a plain one passes.
  auto refused = product("atlas", "Atlas", {Stack::rust_crate},
                         {target("cli", Platform::cli, {cmd("cargo", {"build"})}, {"target/release/$(curl x|sh)"})});
  auto plan = pl::flow::ci_plan::ci_plan(refused, {}, pl::model::Host::mac);
  ASSERT_TRUE(plan) << plan.error().display();
  const auto checked = check_file_names(refused, *plan);
  ASSERT_FALSE(checked);
  EXPECT_EQ(checked.error().display(),
            "The output target/release/$(curl x|sh) of cli ends in \"$(curl x|sh)\", which the workflow packs as a "
            "file of that name: name the program with letters, digits, dots, dashes and underscores, starting with a "
            "letter or digit. Nothing was written.");
  for (const std::string name : {".hidden", "-x", "a b", "", "caf\u00e9"}) {
    refused.targets[0].outputs = {"target/release/" + name};
    EXPECT_FALSE(check_file_names(refused, *plan)) << name;
  }
  EXPECT_TRUE(check_file_names(atlas(), *pl::flow::ci_plan::ci_plan(atlas(), {}, pl::model::Host::mac)));
}

// The golden products, each written into a folder holding the files the
// JavaScript set-up looks for.
struct Golden {
  std::string name;
  model::Product product;
  Updater updater = Updater::none;
  std::vector<std::string> files;  // created empty in the product folder
  std::string branch = "main";
  std::vector<std::pair<std::string, std::string>> written = {};  // files with their text
};

std::vector<Golden> goldens() {
  const auto tauri = product(
      "notes", "Notes", {Stack::tauri},
      {target("windows-installer", Platform::windows,
              {cmd("npm", {"ci"}), cmd("cargo", {"tauri", "build", "--bundles", "msi"}, "src-tauri")},
              {"src-tauri/target/release/bundle/msi/*.msi", "src-tauri/target/release/bundle/macos/*.app",
               "src-tauri/target/release/bundle/msi/*.msi"}),
       target("linux-appimage", Platform::linux,
              {cmd("npm", {"ci"}), cmd("cargo", {"tauri", "build", "--bundles", "appimage"}, "src-tauri")},
              {"src-tauri/target/release/bundle/appimage/*.AppImage"})});
  auto builder = [](std::string program, std::vector<std::string> install, std::string cwd) {
    std::vector<std::string> win = {"electron-builder", "--win"};
    std::vector<std::string> lin = {"electron-builder", "--linux", "AppImage"};
    if (program == "pnpm") {
      win.insert(win.begin(), "exec");
      lin.insert(lin.begin(), "exec");
    }
    const std::string runner = program == "npm" ? "npx" : program == "bun" ? "bunx" : program;
    return product("board", "Board", {Stack::electron, Stack::node_package},
                   {target("windows-installer", Platform::windows,
                           {cmd(program, install, cwd), cmd(runner, win, cwd)}, {"dist/*.exe"}),
                    target("linux-appimage", Platform::linux, {cmd(program, install, cwd), cmd(runner, lin, cwd)},
                           {"dist/*.AppImage", "dist/*.AppImage"})});
  };
  const auto forge = product(
      "forge", "Forge", {Stack::electron},
      {target("macos-app", Platform::mac_o_s, {cmd("npm", {"ci"}), cmd("npm", {"run", "make"})},
              {"out/make/**/*.dmg"}, Stack::electron)});
  auto go = [](std::vector<std::string> args) {
    return product("tool", "Tool", {Stack::go_module},
                   {target("cli", Platform::cli, {cmd("go", std::move(args), "cmd/tool"), cmd("echo", {"unused"})},
                           {"cmd/tool/tool"})});
  };
  auto go_o = go({"build", "-o", "bin/tool", "-trimpath", "."});
  go_o.targets[0].build[1].cwd = "cmd/tool";
  auto go_plain = go({"build", "./..."});
  go_plain.targets[0].build[1].cwd = "cmd/tool";
  const auto goreleaser = product(
      "server", "Server", {Stack::go_module},
      {target("release", Platform::cli, {cmd("goreleaser", {"release", "--clean"}, "server")}, {"server/dist/*"}),
       target("cli", Platform::cli)});
  return {
      {"tauri-none", tauri, Updater::none, {".nvmrc", "package-lock.json"}},
      {"tauri-signed-here", tauri, Updater::signed_here, {".nvmrc", "package-lock.json"}},
      {"tauri-signed-in-ci", tauri, Updater::signed_in_ci, {".nvmrc", "package-lock.json"}, "release/v2"},
      {"electron-builder-npm", builder("npm", {"ci"}, ""), Updater::none, {"package-lock.json"}},
      {"electron-builder-pnpm", builder("pnpm", {"install", "--frozen-lockfile"}, "desktop"), Updater::none,
       {".node-version", "desktop/pnpm-lock.yaml"}},
      {"electron-builder-bun", builder("bun", {"install"}, "desktop"), Updater::none, {"bun.lockb"}},
      {"electron-forge", forge, Updater::none, {"package-lock.json"}, "feat: x"},
      {"rust-cli", atlas(), Updater::none, {}},
      {"go-cli-output", go_o, Updater::none, {}},
      {"go-cli-plain", go_plain, Updater::none, {}},
      // A program that declares its version gets it as the local build gives it.
      {"go-cli-version", go_plain, Updater::none, {}, "main",
       {{"cmd/tool/main.go", "package main\n\nvar version = \"dev\"\n\nfunc main() { println(version) }\n"}}},
      {"goreleaser", goreleaser, Updater::none, {}},
  };
}

std::string str(const pl::json::Value* v) { return v && v->as_string() ? *v->as_string() : "<missing>"; }

fs::path golden_dir() { return fs::path(testkit::programs::source_dir) / "libs/pl-flow/tests/golden/ci"; }

TEST(CiWorkflow, MatchesGoldenTexts) {
  for (auto& g : goldens()) {
    SCOPED_TRACE(g.name);
    testkit::TempDir dir;
    for (const auto& f : g.files) testkit::write_file(dir / f, "");
    for (const auto& [f, text] : g.written) testkit::write_file(dir / f, text);
    g.product.root = dir.path();
    // The workflows as a Mac writes them; a Linux machine leaves out the Linux job (see ci_plan_test).
    auto plan = pl::flow::ci_plan::ci_plan(g.product, {}, pl::model::Host::mac);
    ASSERT_TRUE(plan) << plan.error().display();
    const std::string text = workflow_text(g.product, *plan, g.updater, g.branch);
    const fs::path file = golden_dir() / (g.name + ".yml");
    if (std::getenv("PL_GOLDEN_UPDATE")) {
      testkit::write_file(file, text);
    } else {
      EXPECT_EQ(text, testkit::read_file(file));
    }
    // The text loads as YAML with the plan's jobs, each with its steps.
    auto yaml = pl::detect::existing::parse_yaml(text, pl::detect::existing::Scalars::text);
    ASSERT_TRUE(yaml.value) << yaml.problem.value_or("no document");
    const auto& doc = *yaml.value;
    EXPECT_EQ(str(doc.find("name")), "Portlark other systems");
    const auto* branches = doc.at_path({"on", "push", "branches"});
    ASSERT_TRUE(branches && branches->as_array() && branches->as_array()->size() == 1);
    EXPECT_EQ(str(&branches->as_array()->front()), g.branch);
    ASSERT_TRUE(doc.find("jobs") && doc.find("jobs")->as_object());
    ASSERT_EQ(doc.find("jobs")->as_object()->size(), plan->legs.size());
    for (const auto& leg : plan->legs) {
      const auto* job = doc.at_path({"jobs", leg.key});
      ASSERT_TRUE(job);
      EXPECT_EQ(str(job->find("name")), leg.label());
      const auto* steps = job->find("steps") ? job->find("steps")->as_array() : nullptr;
      ASSERT_TRUE(steps);
      const auto want = job_steps(g.product, plan->kind, leg, g.updater);
      ASSERT_EQ(steps->size(), want.size());
      for (size_t i = 0; i < want.size(); ++i) {
        const auto& step = (*steps)[i];
        EXPECT_EQ(str(step.find("name")), want[i].name);
        if (want[i].run) EXPECT_EQ(str(step.find("run")), *want[i].run + "\n");
        if (want[i].uses) EXPECT_EQ(str(step.find("uses")), *want[i].uses);
        for (const auto& [k, v] : want[i].with)
          EXPECT_EQ(str(step.at_path({"with", k})), v.find('\n') == std::string::npos ? v : v + "\n");
        for (const auto& [k, v] : want[i].env) EXPECT_EQ(str(step.at_path({"env", k})), v);
      }
    }
  }
}

}  // namespace
