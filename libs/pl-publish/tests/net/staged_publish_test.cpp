// What an approved publish sends is the approved bytes, whatever happens to
// the file afterwards: for every kind that hands a file to a program or a
// server, the file is swapped for other bytes right after the run's check
// (where a watcher in the project folder would strike), and the destination
// must still get the approved bytes, from a private copy, with the release
// record and the SHA256SUMS that went with it naming those bytes. Real peers
// on 127.0.0.1 where the test kit has them (sshd with rsync, s3rver,
// verdaccio with npm, twine with a loopback index), pl-fake or a script as gh
// and glab.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <functional>
#include <memory>
#include <optional>

#include "../kind_calls.hpp"
#include "pl/base/crypto.hpp"
#include "pl/base/fsx.hpp"
#include "pl/base/ids.hpp"
#include "pl/json/json.hpp"
#include "pl/package/checksum.hpp"
#include "pl/publish/hosts.hpp"
#include "pl/publish/kinds/server_ssh.hpp"
#include "pl/publish/run.hpp"
#include "pl/release/history.hpp"
#include "pl/store/secrets.hpp"
#include "s3rver.hpp"
#include "testkit/http_server.hpp"
#include "testkit/scoped_env.hpp"
#include "testkit/ssh.hpp"
#include "testkit/testkit.hpp"
#include "testkit/verdaccio.hpp"

namespace {

namespace fs = std::filesystem;
namespace publish = pl::publish;

std::string sha_of(std::string_view bytes) { return pl::crypto::sha256_hex(bytes); }

// One kind's destination, made ready, and how to read what reached it.
struct Case {
  // Members are built in this order and destroyed in reverse. `t` comes first because `product` is
  // made from it, and `held` comes last so that servers and fakes are let go while their folder
  // still exists.
  testkit::TempDir t;
  fs::path product = t / "product";
  pl::model::DestinationConfig config;
  std::string file = "App.zip";
  std::string kind = "zip";
  // Both defaults are 3000 bytes long, so a swap can't be told by size, only by content. The npm
  // and PyPI cases replace them with real packages.
  std::string good = std::string(3000, 'g');
  std::string evil = std::string(3000, 'e');
  kind_calls::Given secrets;
  testkit::Env env;
  // The bytes of the file as the destination holds them.
  std::function<std::string()> arrived;
  // The SHA256SUMS that went with the file, when the kind sends one.
  std::function<std::optional<std::string>()> sums;
  // What the case keeps alive: its servers and fakes.
  std::vector<std::shared_ptr<void>> held;
};

using Prepare = std::function<std::optional<std::string>(Case&)>;  // why it cannot run here

// This assigns `env` as a whole, so a case must call it before adding variables of its own, or
// they are lost.
std::shared_ptr<testkit::FakeTools> tools_in(Case& c) {
  auto tools = std::make_shared<testkit::FakeTools>(c.t / "home");
  c.held.push_back(tools);
  c.env = tools->env();
  return tools;
}

std::optional<std::string> to_this_mac(Case& c) {
  c.config = {.kind = "this-mac", .label = "This Mac", .settings = {{"folder", (c.t / "releases").string()}}};
  // The path has to agree with the product name and version that the test body gives the run,
  // "Acme" and "1.2.0". Change one and the other must follow.
  const fs::path release = c.t / "releases/Acme/1.2.0";
  c.arrived = [release] { return testkit::read_file(release / "App.zip"); };
  c.sums = [release] { return testkit::read_file(release / "SHA256SUMS"); };
  return std::nullopt;
}

std::optional<std::string> to_server(Case& c) {
  auto s = std::make_shared<testkit::Sshd>();
  c.held.push_back(s);
  if (!s->skip.empty()) return s->skip;
  // The known-hosts file starts empty, and the trust step below puts this server's key to it.
  // `env` has to be complete before that step, because it runs under the same variables as the
  // publish will later.
  testkit::write_file(s->known(), "");
  c.config = pl::json::from_text<pl::model::DestinationConfig>(s->config()).value();
  c.env = s->bin.env();
  c.env["-SSH_AUTH_SOCK"] = "";
  {
    // The variables are scoped to this block only. The test body sets them again, with the store's
    // folder added, for the run itself.
    testkit::ScopedEnv scoped(c.env);
    auto trusted = publish::server::trust(c.config, s->fingerprint("ed25519"));
    if (!trusted) return "the server's key could not be trusted: " + trusted.error().display();
  }
  const fs::path remote = s->t / "remote";
  c.arrived = [remote] { return testkit::read_file(remote / "App.zip"); };
  c.sums = [remote] { return testkit::read_file(remote / "SHA256SUMS"); };
  return std::nullopt;
}

// s3rver keeps an object as a file named after its key.
std::string object_of(const fs::path& data, std::string_view key) {
  // Only the last part of a path is compared: "App.zip" matches a file called
  // "App.zip._S3rver_object" in any subfolder. A key with a slash in it would never match.
  for (const auto& e : fs::recursive_directory_iterator(data))
    if (e.path().filename().string() == std::string(key) + "._S3rver_object") return testkit::read_file(e.path());
  // A missing object comes back as text instead of an exception, so the comparison in the test
  // fails with a message that names the key.
  return "(no object " + std::string(key) + ")";
}

std::optional<std::string> to_bucket(Case& c) {
  auto s3 = std::make_shared<peers::S3rver>();
  c.held.push_back(s3);
  if (!s3->skip.empty()) return s3->skip;
  c.config = {.kind = "bucket", .label = "Downloads", .settings = {{"bucket", "my-bucket"}, {"endpoint", s3->endpoint}}};
  c.secrets = {{"s3:access_key_id", "S3RVER"}, {"s3:secret_access_key", "S3RVER"}};
  // The readers go to the server's data folder on disk and not through its S3 interface, so what
  // they return doesn't depend on a client or on credentials.
  const fs::path data = s3->dir / "data";
  c.arrived = [data] { return object_of(data, "App.zip"); };
  c.sums = [data] { return object_of(data, "SHA256SUMS"); };
  return std::nullopt;
}

// An npm package's tarball whose index.js says `says`.
std::string npm_tarball(const fs::path& work, const std::string& name, const std::string& says) {
  testkit::write_file(work / "package/package.json",
                      fmt::format(R"({{"name":"{}","version":"1.2.0","description":"staged"}})", name));
  testkit::write_file(work / "package/index.js", "module.exports = '" + says + "';\n");
  // npm expects a tarball's contents under a top folder called "package". `-C` makes the archive
  // start there, without the temporary path in front.
  auto r = testkit::run_program("tar", {"-czf", (work / "out.tgz").string(), "-C", work.string(), "package"});
  EXPECT_EQ(r.status, 0) << r.err;
  std::string bytes = testkit::read_file(work / "out.tgz");
  // Besides tidying up, this frees the path: the swapped tarball is built in a folder called
  // "evil" under the case's folder, and the test body later writes a plain file at that same path.
  fs::remove_all(work);
  return bytes;
}

std::optional<std::string> to_npm(Case& c) {
  auto& v = testkit::shared_verdaccio();
  if (!v.why_not().empty()) return v.why_not();
  // The real npm is looked up before the fake tools' environment is made, and its full path is
  // kept for reading the package back.
  const std::string real = testkit::find_on_path("npm");
  if (real.empty()) return "npm is not installed (scripts/install-deps test installs it)";
  // A name of this run's own: the registry lasts as long as the test program.
  const std::string name = fmt::format("@acme/staged-{}", pl::ids::uuid_v4_hex32().substr(0, 8));
  testkit::write_file(c.product / "package.json", fmt::format(R"({{"name":"{}","version":"1.2.0"}})", name));
  c.file = "staged-1.2.0.tgz";
  c.kind = "tarball";
  // Both tarballs carry the same package name and version and differ only in what index.js says.
  // Swapped bytes would therefore be as publishable as the approved ones and show up in the
  // comparison.
  c.good = npm_tarball(c.t / "good", name, "approved");
  c.evil = npm_tarball(c.t / "evil", name, "swapped in");
  c.config = {.kind = "npm", .label = "npm", .settings = {{"registry", v.url()}, {"account", "work"}}};
  c.secrets = {{"npm:token#work", v.token()}};
  auto tools = tools_in(c);
  fs::create_directories(c.t / "tmp");
  c.env["TMPDIR"] = (c.t / "tmp").string();
  c.env["npm_config_update_notifier"] = "false";
  // Copied after the last variable is added, so the read-back below runs npm with the same
  // settings as the publish.
  const testkit::Env env = c.env;
  const fs::path got = c.t / "got";
  // Reads the package back as a user would, by having npm download it. npm picks the file name, so
  // the first file in the otherwise empty folder is taken. `sums` stays unset for this kind.
  c.arrived = [env, got, real, name, url = v.url()] {
    fs::create_directories(got);
    auto r = testkit::run_program(real, {"pack", name + "@1.2.0", "--registry", url, "--pack-destination",
                                         got.string(), "--silent"},
                                  env);
    EXPECT_EQ(r.status, 0) << r.err;
    for (const auto& e : fs::directory_iterator(got)) return testkit::read_file(e.path());
    return std::string("(nothing on the registry)");
  };
  return std::nullopt;
}

// Run with `python3 -c`, so `sys.argv[1]` is the path to write and `sys.argv[2]` the summary. The
// raw literal leaves each `\n` for Python to interpret.
constexpr std::string_view kWheel = R"(
import sys, zipfile
meta = "Metadata-Version: 2.1\nName: my-pkg\nVersion: 1.2.0\nSummary: " + sys.argv[2] + "\n"
with zipfile.ZipFile(sys.argv[1], "w") as z:
    z.writestr("my_pkg-1.2.0.dist-info/METADATA", meta)
    z.writestr("my_pkg-1.2.0.dist-info/WHEEL", "Wheel-Version: 1.0\nGenerator: test\nRoot-Is-Purelib: true\nTag: py3-none-any\n")
    z.writestr("my_pkg-1.2.0.dist-info/RECORD", "")
)";

// The file at `at` is only scratch: its bytes are returned and it is removed, which lets both
// wheels be built at one path, one after the other.
std::string wheel(const fs::path& at, const std::string& summary) {
  auto r = testkit::run_program("/usr/bin/python3", {"-c", std::string(kWheel), at.string(), summary});
  EXPECT_EQ(r.status, 0) << r.err;
  std::string bytes = testkit::read_file(at);
  fs::remove(at);
  return bytes;
}

std::optional<std::string> to_pypi(Case& c) {
  if (testkit::find_on_path("twine").empty()) return "twine is not installed (scripts/install-deps test installs it)";
  auto index = std::make_shared<testkit::HttpServer>();
  c.held.push_back(index);
  index->on("POST", "/legacy/", {200, {}, "OK"});
  testkit::write_file(c.product / "pyproject.toml", "[project]\nname = \"my-pkg\"\n");
  c.file = "my_pkg-1.2.0-py3-none-any.whl";
  c.kind = "wheel";
  c.good = wheel(c.t / "w.whl", "approved");
  c.evil = wheel(c.t / "w.whl", "swapped in");
  c.config = {.kind = "pypi",
              .label = "PyPI",
              .settings = {{"api_base", index->url("/")},
                           {"repository_url", index->url("/legacy/")},
                           {"account", "work"},
                           {"tool_path.python3", "/usr/bin/python3"},
                           {"uploader", "twine"}}};
  c.secrets = {{"pypi:token#work", "pypi-AgEIcHlwaS5vcmc-staged-1"}};
  tools_in(c);
  const std::string name = c.file;
  // The server records each request it gets, and the upload is found by its file name among the
  // files sent. The lambda shares ownership of the server, so the record stays readable for as
  // long as the lambda does.
  c.arrived = [index, name] {
    for (const auto& seen : index->requests())
      for (const auto& [file, content] : seen.files)
        if (file == name) return content;
    return std::string("(no upload of " + name + ")");
  };
  return std::nullopt;
}

// The fake answers "view" with a failure, so the release counts as not yet made, and "create"
// copies two arguments by position. If the arguments given to gh before the files change in
// number, the positions 4 and 5 must change too.
std::optional<std::string> to_github(Case& c) {
  auto tools = tools_in(c);
  if (auto why = tools->shadowed()) return *why;
  // A release to make: gh is handed the file and SHA256SUMS, which it keeps.
  tools->fake("gh", R"({"rules":[{"when":{"prefix":["release","view"]},"exit":1,"stderr":"release not found\n"},)"
                    R"({"when":{"prefix":["release","list"]},"stdout":"[]"},)"
                    R"({"when":{"prefix":["release","create"]},"copy":[["{arg:4}","{dir}/got"],["{arg:5}","{dir}/sums"]],)"
                    R"("stdout":"https://github.com/acme/app/releases/tag/v1.2.0\n"}]})");
  // Keeps git from reading the global configuration of whoever runs the tests.
  c.env["GIT_CONFIG_GLOBAL"] = "/dev/null";
  c.config = {.kind = "github-releases", .label = "GitHub", .settings = {{"repo", "acme/app"}}};
  c.secrets = {{"github:token", "ghp_staged0123456789"}};
  const fs::path dir = tools->dir();
  c.arrived = [dir] { return testkit::read_file(dir / "got"); };
  c.sums = [dir] { return testkit::read_file(dir / "sums"); };
  return std::nullopt;
}

std::optional<std::string> to_gitlab(Case& c) {
  auto tools = tools_in(c);
  if (auto why = tools->shadowed()) return *why;
  // glab takes "path#name#package": it keeps each file it is handed by its name.
  const fs::path got = c.t / "glab-got";
  // Two JSON objects without their brackets, which the script adds when it echoes them. The text
  // sits inside single quotes in the shell, so it must not contain one.
  const std::string link = R"({"id":1,"name":"App.zip","direct_asset_url":"https://gitlab.com/group/app/-/releases/v1.2.0/downloads/App.zip"},)"
                           R"({"id":2,"name":"SHA256SUMS","direct_asset_url":"https://gitlab.com/group/app/-/releases/v1.2.0/downloads/SHA256SUMS"})";
  // For "/x/App.zip#App.zip#package", `f` is cut at the first '#' to "/x/App.zip"; `n` drops
  // everything through that '#' and is then cut at the next, leaving "App.zip". A '#' in the path
  // itself would break this. Arguments without one are ignored.
  tools->add("glab", "mkdir -p '" + got.string() + "'\n"
                     "case \"$1 $2\" in\n"
                     "  'release view') echo 'release not found' >&2; exit 1 ;;\n"
                     "  'release create'|'release upload')\n"
                     "    for a in \"$@\"; do case \"$a\" in *'#'*) f=\"${a%%#*}\"; n=\"${a#*#}\"; n=\"${n%%#*}\"; "
                     "cp \"$f\" '" + got.string() + "'/\"$n\" ;; esac; done ;;\n"
                     "  api*) echo '[" + link + "]' ;;\n"
                     "esac\n");
  c.env["PORTLARK_GLAB"] = (tools->bin_dir() / "glab").string();
  c.env["GIT_CONFIG_GLOBAL"] = "/dev/null";
  c.config = {.kind = "gitlab-releases", .label = "GitLab", .settings = {{"repo", "group/app"}}};
  c.arrived = [got] { return testkit::read_file(got / "App.zip"); };
  c.sums = [got] { return testkit::read_file(got / "SHA256SUMS"); };
  return std::nullopt;
}

struct Kind {
  std::string name;
  Prepare prepare;
};
// GoogleTest finds this by argument type and prints the case's name; without it a failure would
// show the raw bytes of the struct.
void PrintTo(const Kind& kind, std::ostream* os) { *os << kind.name; }

struct StagedPublish : ::testing::TestWithParam<Kind> {
  // Runs after a failed assertion or a skip as well. The check hook holds references to locals of
  // the test body, so it must not stay set once that body has returned. The npm setting goes back
  // to absent, as the program starts.
  void TearDown() override {
    publish::set_after_check_for_tests({});
    publish::hosts::set_npm_public_for_tests(std::nullopt);
  }
};

TEST_P(StagedPublish, AFileSwappedAfterTheCheckNeverGoesOut) {
  // Declared first so that it is destroyed last: the store, the scoped variables and the hook's
  // targets all depend on its folder.
  Case c;
  fs::create_directories(c.product);
  publish::hosts::set_npm_public_for_tests("https://registry.npm.example/");
  if (auto why = GetParam().prepare(c)) GTEST_SKIP() << *why;
  const fs::path original = c.product / "dist" / c.file;
  testkit::write_file(original, c.good);
  testkit::write_file(c.t / "evil", c.evil);
  testkit::Env env = c.env;
  env["PORTLARK_HOME"] = (c.t / "store").string();
  // Set before the context is opened, and after `prepare` has filled in the case's variables, so
  // everything from here on runs under them.
  testkit::ScopedEnv scoped(env);
  auto ctx = kind_calls::open(c.t / "store");
  for (const auto& [account, value] : c.secrets) ASSERT_TRUE(ctx.secrets.set(account, value));

  pl::model::Product product;
  product.id = "acme";
  product.name = "Acme";
  product.root = c.product;
  product.added = "2026-01-01T00:00:00Z";
  product.destinations = {c.config};
  ASSERT_TRUE(ctx.store.save_product(product));
  publish::PublishInput in;
  in.product = product;
  in.config = c.config;
  in.version = "1.2.0";
  in.notes = "Fixes.";
  // Size and digest are computed from the bytes in memory, not from the file, so they state what
  // was approved whatever the disk holds.
  in.artifacts = {{.path = original, .kind = c.kind, .platform = pl::model::Platform::web, .size = c.good.size(),
                   .sha256 = sha_of(c.good)}};
  pl::approvals::Plan plan;
  plan.title = "Publish Acme 1.2.0";
  // The input is filed as JSON and the run is later started by the request's id alone, so it has
  // to be complete at this point.
  auto filed = ctx.approvals.request("acme", "publish", pl::json::to_value(in), plan, pl::approvals::Requester::cli);
  ASSERT_TRUE(filed) << filed.error().display();
  ASSERT_TRUE(ctx.approvals.decide(filed->id, true));

  // Right after the check, the approved file is replaced by other bytes.
  fs::path handed;
  std::string handed_bytes;
  // The handed file is read here because it no longer exists once the run ends. It is read before
  // the swap, so its bytes alone prove nothing about a copy; that takes the path comparison
  // further down. The rename uses up the "evil" file, so this hook can work only once.
  publish::set_after_check_for_tests([&](const publish::PublishInput& given) {
    handed = given.artifacts.at(0).path;
    handed_bytes = testkit::read_file(handed);
    fs::rename(c.t / "evil", original);
  });
  const std::string ran = kind_calls::ended(ctx, publish::run_approved(ctx, filed->id));
  ASSERT_TRUE(ran.ends_with("\nsucceeded\n")) << ran;
  // Without this, a hook that never ran would leave the approved bytes in place and the rest of
  // the test would pass without testing a swap.
  EXPECT_EQ(testkit::read_file(original), c.evil) << "the swap happened";

  // The kind was handed a private copy of the approved bytes, gone after the run.
  EXPECT_NE(handed, original);
  // The copy must keep the name, since the destinations and the SHA256SUMS line are checked under
  // it.
  EXPECT_EQ(handed.filename(), original.filename());
  EXPECT_TRUE(pl::fsx::inside(handed, c.t / "store" / "tmp")) << handed;
  EXPECT_EQ(handed_bytes, c.good);
  EXPECT_FALSE(fs::exists(handed));
  EXPECT_NE(ran.find("info Copied 1 file"), std::string::npos) << ran;

  EXPECT_EQ(c.arrived(), c.good);
  // The usual sha256sum layout: 64 hex digits, two spaces, the name and a newline. The comparison
  // is exact, so a second entry in the list would fail it.
  const std::string line = sha_of(c.good) + "  " + c.file + "\n";
  // An empty function means the kind sends no such list, as for npm and PyPI.
  if (c.sums) EXPECT_EQ(c.sums(), line);
  // The release says what went out, by the digest of the copy that was sent.
  std::optional<pl::release::history::Release> release;
  for (auto& r : pl::release::history::releases(ctx.store, "acme"))
    if (r.version == "1.2.0") release = r;
  ASSERT_TRUE(release);
  // Sent files are recorded under the destination's label, for example "This Mac". Checked first
  // because `at` below would throw on a missing label.
  ASSERT_TRUE(release->sent.contains(c.config.label)) << pl::json::to_compact(*release);
  EXPECT_EQ(release->sent.at(c.config.label),
            (std::vector<pl::release::history::SentFile>{{c.file, c.good.size(), sha_of(c.good)}}));
}

// The names end up in the test names, where GoogleTest allows only letters, digits and underscores
// and no duplicates. Only the function is stored here; servers start when a case's test body calls
// it.
INSTANTIATE_TEST_SUITE_P(Kinds, StagedPublish,
                         ::testing::Values(Kind{"ThisComputer", to_this_mac}, Kind{"Server", to_server},
                                           Kind{"Bucket", to_bucket}, Kind{"Npm", to_npm}, Kind{"PyPI", to_pypi},
                                           Kind{"GitHubReleases", to_github}, Kind{"GitLabReleases", to_gitlab}),
                         [](const auto& info) { return info.param.name; });

}  // namespace
