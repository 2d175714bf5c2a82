// The pkg verbs of pl-probe, as an outsider runs them.
#include <gtest/gtest.h>

#include <signal.h>

#include <regex>

#include "testkit/testkit.hpp"

namespace {

namespace fs = std::filesystem;
using testkit::run_probe;

struct Home {
  testkit::TempDir dir;
  // The login shell is not asked: a step must start within the test's short stop.
  testkit::Env env() const {
    return {{"PORTLARK_HOME", (dir / "store").string()}, {"PORTLARK_SECRETS", "memory"}, {"PORTLARK_NO_SHELL_PATH", "1"}};
  }
  testkit::RunResult pkg(std::vector<std::string> args) const {
    args.insert(args.begin(), "pkg");
    return run_probe(args, env());
  }
};

using testkit::lines;

TEST(PkgProbe, AFailedStepPrintsItsLinesThenTheLastFifteen) {
  Home h;
  auto r = h.pkg({"step", h.dir.str(), R"({"program":"sh","args":["-c","seq 40; exit 1"]})"});
  EXPECT_EQ(r.status, 1);
  auto out = lines(r.out);
  ASSERT_GE(out.size(), 41u) << r.out;
  EXPECT_EQ(out[0], "info $ sh -c 'seq 40; exit 1'");
  for (int i = 1; i <= 40; ++i) EXPECT_EQ(out[static_cast<size_t>(i)], "stdout " + std::to_string(i));
  std::string want = "`sh -c 'seq 40; exit 1'` failed (exit 1): 26\n";
  for (int i = 27; i <= 40; ++i) want += std::to_string(i) + "\n";
  EXPECT_EQ(r.err, want);
}

TEST(PkgProbe, AProbeAnswersBothStreamsAndTheCode) {
  Home h;
  auto r = h.pkg({"probe", h.dir.str(), R"({"program":"sh","args":["-c","echo out; echo err >&2; exit 4"]})"});
  EXPECT_EQ(r.status, 0) << r.err;
  auto out = lines(r.out);
  ASSERT_FALSE(out.empty());
  EXPECT_EQ(out.back(), R"({"stdout":"out\n","stderr":"err\n","code":4,"text":"out\nerr"})");
  EXPECT_NE(r.out.find("stderr err\n"), std::string::npos);

  auto killed = h.pkg({"probe", h.dir.str(), R"({"program":"sh","args":["-c","kill -KILL $$"]})"});
  EXPECT_EQ(lines(killed.out).back(), R"({"stdout":"","stderr":"","code":null,"text":""})");
  auto bad = h.pkg({"probe", h.dir.str(), R"({"args":[]})"});
  EXPECT_EQ(bad.status, 1);
  EXPECT_NE(bad.err.find("missing field `program`"), std::string::npos) << bad.err;
}

TEST(PkgProbe, AStoppedJobEndsItsStep) {
  Home h;
  const std::string pid_file = (h.dir / "pid").string();
  auto r = h.pkg({"step", h.dir.str(),
                  R"({"program":"sh","args":["-c","echo $$ > )" + pid_file + R"(; echo started; exec sleep 60"]})",
                  "--cancel-after-ms", "1500"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "stopped\n");
  EXPECT_NE(r.out.find("\nstdout started\n"), std::string::npos) << r.out;
  const int group = std::stoi(testkit::read_file(pid_file));
  ASSERT_GT(group, 1);
  EXPECT_TRUE(testkit::wait_until([&] { return ::kill(-group, 0) != 0; }));
  EXPECT_EQ(h.pkg({"step", h.dir.str(), R"({"program":"true"})", "--cancel-after-ms", "soon"}).status, 2);
}

TEST(PkgProbe, BuildIntoRenamesOnlyAWrittenFile) {
  Home h;
  const fs::path out = h.dir / "out";
  auto r = h.pkg({"build-into", (out / "Notes 1.2.0.dmg").string(), "write", "hello"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(std::regex_match(r.out, std::regex(R"(partial \.Notes 1\.2\.0\.[0-9a-f]{8}\.partial\.dmg\nok\n)")))
      << r.out;
  EXPECT_EQ(testkit::read_file(out / "Notes 1.2.0.dmg"), "hello");

  auto none = h.pkg({"build-into", (out / "image").string(), "none"});
  EXPECT_EQ(none.status, 1);
  EXPECT_TRUE(std::regex_match(none.out, std::regex(R"(partial \.image\.[0-9a-f]{8}\.partial\n)"))) << none.out;
  EXPECT_EQ(none.err, (out / "image").string() + " was not written\n");

  auto failed = h.pkg({"build-into", (out / "Notes 1.2.0.dmg").string(), "fail", "hdiutil broke"});
  EXPECT_EQ(failed.status, 1);
  EXPECT_EQ(failed.err, "hdiutil broke\n");
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(out)) names.push_back(e.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"Notes 1.2.0.dmg"});
  EXPECT_EQ(testkit::read_file(out / "Notes 1.2.0.dmg"), "hello");
}

TEST(PkgProbe, ChecksFilesAndArtifacts) {
  Home h;
  auto check = h.pkg({"check", "plist.bundle-id", "pass", "Bundle identifier is set", ""});
  EXPECT_EQ(check.out,
            R"({"id":"plist.bundle-id","level":"pass","title":"Bundle identifier is set","detail":"","fix":null})"
            "\n");
  auto fixed = h.pkg({"check", "entitlements.get-task-allow", "fail", "Debugging allowed", "x", "--fix", "Remove it."});
  EXPECT_NE(fixed.out.find(R"("level":"fail")"), std::string::npos);
  EXPECT_NE(fixed.out.find(R"("fix":"Remove it.")"), std::string::npos);
  EXPECT_EQ(h.pkg({"check", "a", "fine", "t", ""}).status, 1);

  const fs::path r = h.dir / "R";
  for (const char* f : {"package.json", "node_modules/x/package.json", "build/package.json", "Build/package.json",
                        "a/package.json", "a-b/package.json"})
    testkit::write_file(r / f, "{}");
  auto files = h.pkg({"files", r.string(), "4", "package.json"});
  EXPECT_EQ(files.out, r.string() + "/Build/package.json\n" + r.string() + "/a/package.json\n" + r.string() +
                           "/a-b/package.json\n" + r.string() + "/package.json\n");

  auto folder = h.pkg({"artifact", (r / "Build").string(), "pkg", "package"});
  EXPECT_EQ(folder.status, 1);
  EXPECT_TRUE(folder.err.starts_with("cannot read " + (r / "Build").string() + ": ")) << folder.err;
  auto made = h.pkg({"artifact", (r / "package.json").string(), "npm", "package"});
  EXPECT_EQ(made.out, R"({"path":")" + (r / "package.json").string() +
                          R"(","kind":"npm","platform":"package","size":2,"sha256":")"
                          "44136fa355b3678a1146ad16f7e8649e94fb4fc21fe77e8310c060f61caaff8a\"}\n");
}

TEST(PkgProbe, TailAndRunDir) {
  Home h;
  EXPECT_EQ(h.pkg({"tail", "a\r\nb\r\nc\r\n", "2"}).out, "b\nc\n");
  EXPECT_EQ(h.pkg({"run-dir", (h.dir / "Notes.dmg").string()}).out, h.dir.str() + "\n");
  EXPECT_EQ(h.pkg({"tail", "a", "many"}).status, 2);
}

TEST(PkgProbe, VendorDirPrefersTheApplicationsOwnResources) {
  Home h;
  // pl-probe copied into an application bundle whose resources hold the builder.
  const fs::path contents = h.dir / "Portlark.app" / "Contents";
  fs::create_directories(contents / "MacOS");
  fs::create_directories(contents / "Resources" / "vendor" / "dmgbuild");
  fs::copy_file(testkit::programs::probe, contents / "MacOS" / "pl-probe");
  auto in_bundle = testkit::run_program((contents / "MacOS" / "pl-probe").string(), {"pkg", "vendor-dir"}, h.env());
  EXPECT_EQ(in_bundle.out, fs::canonical(contents / "Resources" / "vendor").string() + "\n") << in_bundle.err;

  // Without the builder, the folder fixed at build time.
  fs::remove(contents / "Resources" / "vendor" / "dmgbuild");
  auto fallback = testkit::run_program((contents / "MacOS" / "pl-probe").string(), {"pkg", "vendor-dir"}, h.env());
  EXPECT_EQ(fallback.out, (fs::path(testkit::programs::source_dir) / "libs/pl-package/vendor").string() + "\n");
  EXPECT_EQ(h.pkg({"vendor-dir", "--vendor", h.dir.str()}).out, h.dir.str() + "\n");
}

}  // namespace
