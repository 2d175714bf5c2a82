// The environment and built-output verbs of pl-probe as an outsider runs them.
#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "pl/store/store.hpp"
#include "testkit/testkit.hpp"

namespace fs = std::filesystem;
using testkit::run_probe;

namespace {

struct Home {
  testkit::TempDir dir;
  testkit::Env env() const { return {{"PORTLARK_HOME", (dir / "store").string()}, {"PORTLARK_SECRETS", "memory"}}; }
  Home() {
    auto store = pl::store::Store::open(dir / "store");
    if (!store) throw std::runtime_error(store.error().display());
    pl::model::Product p;
    p.id = "demo";
    p.name = "Demo";
    p.root = dir / "demo";
    p.environments = {{"prod", {{"CI", "no"}}, {"API_KEY", "TOKEN"}}};
    if (auto r = store->save_product(p); !r) throw std::runtime_error(r.error().display());
  }
};

// Seconds since the epoch as the probe takes them, and a file's time that far
// from that instant.
void mtime_at(const fs::path& p, int64_t seconds, long nanos) {
  struct timespec ts[2] = {{seconds, nanos}, {seconds, nanos}};
  ASSERT_EQ(utimensat(AT_FDCWD, p.c_str(), ts, 0), 0);
}

}  // namespace

TEST(EnvProbe, NamesSecretsNeverValues) {
  Home h;
  auto r = run_probe({"build", "env", "demo", "prod", "--secret", "env:demo:prod:API_KEY=abcd1234"}, h.env());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            R"({"vars":{"CI":"no"},"secrets":["API_KEY"],"missing":["TOKEN"],)"
            R"("lines":["The secret TOKEN has no value in prod."],)"
            R"("diagnostics":[{"severity":"error","tool":"env","title":"Missing environment variable TOKEN",)"
            R"("message":"TOKEN is listed as a secret of prod but has no value in the Keychain.",)"
            R"("file":null,"line":null,"hint":"Set a value for TOKEN in the prod environment, then build again."}]})"
            "\n");
  EXPECT_EQ((r.out + r.err).find("abcd1234"), std::string::npos);

  auto none = run_probe({"build", "env", "demo"}, h.env());
  EXPECT_EQ(none.out, R"({"vars":{},"secrets":[],"missing":[],"lines":[],"diagnostics":[]})" "\n");
  auto unknown = run_probe({"build", "env", "demo", "staging"}, h.env());
  EXPECT_EQ(unknown.status, 1);
  EXPECT_EQ(unknown.err, "not found: environment staging of Demo\n");

  // Test values never go to a keyring.
  auto env = h.env();
  env.erase("PORTLARK_SECRETS");
  env["-PORTLARK_SECRETS"] = "";
  auto refused = run_probe({"build", "env", "demo", "prod", "--secret", "env:demo:prod:API_KEY=abcd1234"}, env);
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.err.find("abcd1234"), std::string::npos);
}

TEST(EnvProbe, CollectWrittenFolderBuiltWhatOffHost) {
  testkit::TempDir root;
  testkit::write_file(root / "dist/app.zip", "zip bytes");
  testkit::write_file(root / "old/a.tgz", "old");
  testkit::write_file(root / "recent/b.tgz", "recent");
  const int64_t start = 1'800'000'000;
  mtime_at(root / "dist/app.zip", start + 1, 0);
  mtime_at(root / "old/a.tgz", start - 3, 0);
  mtime_at(root / "recent/b.tgz", start - 2, 500'000'000);  // 1.5 s before the start below
  const std::string target =
      R"({"id":"zip","name":"Zip","platform":"linux","stack":"rust_crate","build":[{"program":"make","args":[]}],)"
      R"("outputs":["dist/*.zip","dist/app.zip","old/*","recent/*","nothing/*"]})";
  auto r = run_probe({"build", "collect", root.str(), target, std::to_string(start) + ".0"});
  ASSERT_EQ(r.status, 0) << r.err;
  auto sum = testkit::run_program("sha256sum", {(root / "dist/app.zip").string()});
  ASSERT_EQ(sum.status, 0);
  const std::string digest = sum.out.substr(0, 64);
  EXPECT_NE(r.out.find(R"({"path":")" + (root / "dist/app.zip").string() + R"(","kind":"zip","platform":"linux",)"
                       R"("size":9,"sha256":")" + digest + "\"}"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find(R"("notes":["old/a.tgz is up to date: this build did not need to rewrite it."],)"
                       R"("unmatched":["nothing/*"]})"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(run_probe({"build", "collect", root.str(), target, "soon"}).status, 2);

  for (auto dir : {"dist", "old", "recent"}) mtime_at(root / dir, start - 60, 0);
  EXPECT_EQ(run_probe({"build", "written-folder", root.str(), std::to_string(start)}).out, "dist\n");
  EXPECT_EQ(run_probe({"build", "written-folder", root.str(), std::to_string(start + 60)}).out, "");

  EXPECT_EQ(run_probe({"build", "built-what", root.str(), (root / "dist").string(), (root / "a.zip").string(),
                       (root / "b.zip").string()})
                .out,
            "dist/ and 2 files\n");
  EXPECT_EQ(run_probe({"build", "built-what", root.str()}).out, "0 files\n");

  auto off = [](std::string_view enabled, std::string_view requires_) {
    return run_probe({"build", "off-host", std::string(R"({"id":"win","name":"Windows installer","platform":"windows",)"
                                                       R"("stack":"rust_crate","build":[],"requires":[)") +
                                               std::string(requires_) + "],\"enabled\":" + std::string(enabled) + "}"})
        .out;
  };
  EXPECT_EQ(off("false", R"("host:windows")"), "Windows installer needs a Windows machine; it stays off on this Linux machine.\n");
  EXPECT_EQ(off("false", ""), "Windows installer is switched off for this product.\n");
  EXPECT_EQ(off("true", R"("host:windows")"), "");
}
