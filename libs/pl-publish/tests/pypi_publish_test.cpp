// The PyPI kind: the real twine uploading to a loopback server that speaks
// the upload protocol and the JSON interface, pl-fake as uv (not in Debian),
// and ~/.pypirc in each test's own home.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "kind_calls.hpp"
#include "pl/publish/history.hpp"
#include "pl/publish/request.hpp"
#include "pl/publish/run.hpp"
#include "pl/base/encoding.hpp"
#include "pl/json/json.hpp"
#include "pl/publish/input.hpp"
#include "pl/publish/readiness.hpp"
#include "pl/publish/registry.hpp"
#include "pl/store/secrets.hpp"
#include "testkit/http_server.hpp"
#include "testkit/scoped_env.hpp"
#include "testkit/testkit.hpp"

namespace {

namespace fs = std::filesystem;
using pl::publish::PublishInput;

constexpr std::string_view kToken = "pypi-AgEIcHlwaS5vcmc-test-7731";

// A wheel and a source archive that twine reads like real ones.
constexpr std::string_view kMakeDists = R"(
import io, sys, tarfile, zipfile
d = sys.argv[1]
meta = "Metadata-Version: 2.1\nName: my-pkg\nVersion: 1.0.0\nSummary: a test package\n"
with zipfile.ZipFile(d + "/my_pkg-1.0.0-py3-none-any.whl", "w") as z:
    z.writestr("my_pkg-1.0.0.dist-info/METADATA", meta)
    z.writestr("my_pkg-1.0.0.dist-info/WHEEL", "Wheel-Version: 1.0\nGenerator: test\nRoot-Is-Purelib: true\nTag: py3-none-any\n")
    z.writestr("my_pkg-1.0.0.dist-info/RECORD", "")
with tarfile.open(d + "/my_pkg-1.0.0.tar.gz", "w:gz") as t:
    data = meta.encode()
    info = tarfile.TarInfo("my_pkg-1.0.0/PKG-INFO")
    info.size = len(data)
    t.addfile(info, io.BytesIO(data))
)";

struct PyPiPublish : ::testing::Test {
  testkit::TempDir t;
  testkit::FakeTools tools{t / "home"};
  testkit::HttpServer server;
  fs::path product = t / "product";
  const std::string json_path = "/pypi/my-pkg/1.0.0/json";

  void SetUp() override {
    testkit::write_file(product / "pyproject.toml", "[project]\nname = \"my-pkg\"\n");
    fs::create_directories(product / "dist");
    auto made = testkit::run_program("/usr/bin/python3", {"-c", std::string(kMakeDists), (product / "dist").string()});
    ASSERT_EQ(made.status, 0) << made.err;
    server.on("POST", "/legacy/", {200, {}, "OK"});
  }
  PublishInput input(std::map<std::string, std::string> settings) const {
    PublishInput in;
    in.product.id = "my-pkg";
    in.product.name = "My Pkg";
    in.product.root = product;
    in.product.added = "2024-01-01T00:00:00Z";
    in.config.kind = "pypi";
    in.config.label = "PyPI";
    in.config.settings = std::move(settings);
    in.version = "1.0.0";
    return in;
  }
  std::map<std::string, std::string> loopback() const {
    return {{"api_base", server.url("/")},           {"repository_url", server.url("/legacy/")},
            {"account", "work"},                     {"tool_path.python3", "/usr/bin/python3"},
            {"uploader", "twine"}};
  }
  testkit::Env env() const {
    auto env = tools.env();
    env["PORTLARK_HOME"] = (t / "store").string();
    return env;
  }
  testkit::RunResult planned(const PublishInput& in) { return kind_calls::plan(in, env()); }
  testkit::RunResult execute(const PublishInput& in, const kind_calls::Given& given = {}) {
    return kind_calls::execute(in, given, env());
  }
  std::vector<testkit::Seen> uploads() const {
    std::vector<testkit::Seen> out;
    for (auto& s : server.requests())
      if (s.method == "POST") out.push_back(s);
    return out;
  }
  static std::string last_line(const std::string& out) {
    auto lines = testkit::lines(out);
    return lines.empty() ? "" : lines.back();
  }
};

TEST_F(PyPiPublish, TwineUploadsOnlyWhatTheIndexLacks) {
  server.on(json_path, {200, {}, R"({"urls":[{"filename":"my_pkg-1.0.0-py3-none-any.whl"}]})"});
  const auto in = input(loopback());
  auto plan = planned(in);
  ASSERT_EQ(plan.status, 0) << plan.err;
  // An own index is named by its host, not called PyPI.
  const std::string named = "127.0.0.1:" + std::to_string(server.port());
  EXPECT_NE(plan.out.find(R"({"title":"Publish my-pkg 1.0.0 to )" + named + "\""), std::string::npos) << plan.out;
  EXPECT_NE(plan.out.find(R"({"description":"Check whether my-pkg 1.0.0 is already on )" + named +
                          R"(","command":null,"request":"GET )" + server.url(json_path) + "\""),
            std::string::npos)
      << plan.out;
  EXPECT_NE(plan.out.find(fmt::format(R"("description":"Upload 2 files to 127.0.0.1:{}")", server.port())),
            std::string::npos);
  EXPECT_NE(plan.out.find(R"("TWINE_PASSWORD":"••••")"), std::string::npos) << plan.out;

  auto r = execute(in, {{"pypi:token#work", std::string(kToken)}});
  ASSERT_EQ(r.status, 0) << r.err << r.out;
  // The index that took the upload is the one named, and the release's address is on it.
  const std::string index = fmt::format("127.0.0.1:{}", server.port());
  EXPECT_NE(r.out.find("my-pkg 1.0.0 is on " + index + " without 1 of the files; uploading them."), std::string::npos)
      << r.out;
  EXPECT_EQ(last_line(r.out), R"({"url":")" + server.url("/project/my-pkg/1.0.0/") +
                                  R"(","remote_id":"my-pkg==1.0.0","manual_steps":[],)"
                                  R"("already_published":false,"by_hand":false,"processing":false})");
  EXPECT_EQ((r.out + r.err).find(kToken), std::string::npos) << "the token shows nowhere";
  auto sent = uploads();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].header("Authorization"), "Basic " + pl::base64::encode("__token__:" + std::string(kToken)));
  EXPECT_TRUE(sent[0].header("Content-Type").starts_with("multipart/form-data")) << sent[0].header("Content-Type");
  // twine says which file it sends; the wheel the index holds stays home.
  EXPECT_NE(r.out.find("Uploading my_pkg-1.0.0.tar.gz"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("my_pkg-1.0.0-py3-none-any.whl"), std::string::npos) << r.out;
}

TEST_F(PyPiPublish, TheIndexAskedIsTheOneTheUploadGoesTo) {
  // Another index that only takes uploads: its JSON address is unknown, so it is not asked.
  testkit::HttpServer other;
  other.on("POST", "/upload/", {200, {}, "OK"});
  server.on(json_path, {404, {}, "{}"});
  struct Case {
    std::string upload;
    std::optional<std::string> check;  // the address asked first; none when the plan says it is not
  };
  const Case cases[] = {{server.url("/legacy/"), server.url(json_path)}, {other.url("/upload/"), std::nullopt}};
  for (const auto& c : cases) {
    auto settings = loopback();
    settings.erase("api_base");
    settings["repository_url"] = c.upload;
    const auto in = input(settings);
    auto plan = planned(in);
    ASSERT_EQ(plan.status, 0) << plan.err;
    const std::string note = "The index at " + c.upload +
                             " is not checked first; twine passes over the files already there (--skip-existing) and "
                             "uploads the rest.";
    if (c.check) {
      EXPECT_NE(plan.out.find("\"request\":\"GET " + *c.check + "\""), std::string::npos) << plan.out;
      EXPECT_EQ(plan.out.find(note), std::string::npos) << plan.out;
    } else {
      EXPECT_EQ(plan.out.find("already on PyPI"), std::string::npos) << plan.out;
      EXPECT_NE(plan.out.find(note), std::string::npos) << plan.out;
    }
    auto r = execute(in, {{"pypi:token#work", std::string(kToken)}});
    ASSERT_EQ(r.status, 0) << r.err << r.out;
    EXPECT_NE(last_line(r.out).find(R"("already_published":false)"), std::string::npos) << r.out;
    // A Warehouse-like index shows the project beside its upload address; another kind is named by that address.
    const std::string page = c.check ? server.url("/project/my-pkg/1.0.0/") : c.upload;
    EXPECT_NE(last_line(r.out).find(R"({"url":")" + page + "\""), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(c.check ? "GET " + *c.check : note), std::string::npos) << r.out;
  }
  // Each upload arrived at its own index; only the first was asked, once.
  auto count = [](const testkit::HttpServer& s, std::string_view method) {
    size_t n = 0;
    for (const auto& seen : s.requests()) n += seen.method == method ? 1 : 0;
    return n;
  };
  EXPECT_EQ(count(server, "GET"), 1u);
  EXPECT_EQ(count(other, "GET"), 0u);
  EXPECT_GE(count(server, "POST"), 1u);
  EXPECT_GE(count(other, "POST"), 1u);
  // The note is true of the command shown: uv has no such switch and stops.
  auto by_uv = loopback();
  by_uv.erase("api_base");
  by_uv["repository_url"] = other.url("/upload/");
  by_uv["uploader"] = "uv";
  const auto plan = planned(input(by_uv));
  EXPECT_NE(plan.out.find("is not checked first; uv stops if one of the files is already there."), std::string::npos)
      << plan.out;
  EXPECT_EQ(plan.out.find("skip-existing"), std::string::npos) << plan.out;
}

TEST_F(PyPiPublish, WhatTheIndexAnswersDecides) {
  struct Case {
    testkit::Reply reply;
    int status;
    std::string says;  // in the output (status 0) or the error (status 1)
  };
  const std::vector<Case> cases = {
      {{200, {}, R"({"urls":[{"filename":"my_pkg-1.0.0-py3-none-any.whl"},{"filename":"my_pkg-1.0.0.tar.gz"}]})"},
       0,
       fmt::format("my-pkg 1.0.0 is already on 127.0.0.1:{}.", server.port())},
      {{500, {}, "down"}, 1, server.url(json_path) + " answered 500\n"},
      {{200, {}, "not json"}, 1, server.url(json_path) + " sent an answer Portlark cannot read: "},
  };
  for (const auto& c : cases) {
    server.on(json_path, c.reply);
    auto r = execute(input(loopback()), {{"pypi:token#work", std::string(kToken)}});
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_NE((c.status == 0 ? r.out : r.err).find(c.says), std::string::npos) << r.out << r.err;
    if (c.status == 0) EXPECT_NE(last_line(r.out).find(R"("already_published":true)"), std::string::npos);
    EXPECT_EQ(r.out.find("$ "), std::string::npos) << "no program ran";
  }
  EXPECT_TRUE(uploads().empty());

  // The index knows the version but holds no file, and nothing is built: no success.
  server.on(json_path, {200, {}, R"({"urls":[]})"});
  fs::remove_all(product / "dist");
  auto r = execute(input(loopback()), {{"pypi:token#work", std::string(kToken)}});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "PyPI: no wheel or source archive for 1.0.0; build it first (uv build or python3 -m build)\n");
}

TEST_F(PyPiPublish, AnApprovedUploadIsRecordedOnTheIndexThatReceivedIt) {
  server.on(json_path, {404, {}, "{}"});
  testkit::ScopedEnv scoped(env());
  auto ctx = kind_calls::open(t / "store");
  auto settings = loopback();
  settings.erase("api_base");
  PublishInput in = input(settings);
  in.product.destinations = {in.config};
  ASSERT_TRUE(ctx.store.save_product(in.product));
  ASSERT_TRUE(ctx.secrets.set("pypi:token#work", std::string(kToken)));
  auto filed = pl::publish::request_publish_with(ctx, in.product, 0, "1.0.0", {}, "", pl::approvals::Requester::cli,
                                                 {}, std::nullopt);
  ASSERT_TRUE(filed) << filed.error().display();
  ASSERT_TRUE(ctx.approvals.decide(filed->request.id, true));
  const std::string ended = kind_calls::ended(ctx, pl::publish::run_approved(ctx, filed->request.id));
  const std::string page = server.url("/project/my-pkg/1.0.0/");
  EXPECT_TRUE(page.starts_with("http://127.0.0.1:")) << page;
  EXPECT_NE(ended.find("info Published My Pkg 1.0.0 to PyPI. " + page + "\n"), std::string::npos) << ended;
  auto history = pl::publish::history::try_history(ctx.store, "my-pkg");
  ASSERT_TRUE(history && history->size() == 1);
  EXPECT_EQ(*pl::json::to_value((*history)[0]).find("url")->as_string(), page);
  EXPECT_EQ(uploads().size(), 2u) << "the wheel and the source archive";
}

TEST_F(PyPiPublish, UvGetsTheTokenThroughItsVariable) {
  server.on(json_path, {404, {}, "no"});
  tools.fake("uv", R"({"rules":[{"exit":0}],"record_env":["UV_PUBLISH_TOKEN"]})");
  auto settings = loopback();
  settings["uploader"] = "uv";
  settings["tool_path.uv"] = (tools.bin_dir() / "uv").string();
  auto r = execute(input(settings), {{"pypi:token#work", std::string(kToken)}});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.find("without"), std::string::npos) << "a 404 sends every file without that line";
  auto calls = tools.calls("uv");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].argv, (std::vector<std::string>{"publish", "--publish-url", server.url("/legacy/"),
                                                     (product / "dist/my_pkg-1.0.0-py3-none-any.whl").string(),
                                                     (product / "dist/my_pkg-1.0.0.tar.gz").string()}));
  EXPECT_EQ(calls[0].env.at("UV_PUBLISH_TOKEN"), kToken);
  EXPECT_EQ((r.out + r.err).find(kToken), std::string::npos);

  // Without a token uv cannot sign in at all.
  settings = {{"uploader", "uv"}, {"api_base", server.url("/")}};
  r = execute(input(settings));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "uv does not read ~/.pypirc: add a PyPI token in Accounts, or set the uploader to twine\n");
}

}  // namespace

namespace {

// Another index gets no token unless the destination names an account:
// readiness says so before anything is filed, and a run that goes anyway
// ends in Portlark's sentence before twine's traceback, not in the traceback.
TEST_F(PyPiPublish, AnotherIndexWithoutAnAccountIsANeedAndItsFailureIsSaid) {
  auto settings = loopback();
  settings.erase("account");
  const auto in = input(settings);
  const std::string host = "127.0.0.1:" + std::to_string(server.port());
  {
    pl::secrets::Secrets secrets(t / "index.json", std::make_unique<pl::secrets::MemoryBackend>());
    ASSERT_TRUE(secrets.set("pypi:token", std::string(kToken)));
    const auto info = pl::publish::registry::destination("pypi")->info();
    const auto missing = pl::publish::setup_status(info, in.config, secrets).missing;
    ASSERT_EQ(missing.size(), 1u);
    EXPECT_EQ(missing[0].key, "account");
    EXPECT_EQ(missing[0].label, "a PyPI token for " + host + " (the default PyPI token goes only to PyPI: name an "
                                "account for " + host + " and store its token under it)");
    // Named, the account's own token is what it needs; on PyPI itself nothing more.
    auto named = in.config;
    named.settings["account"] = "work";
    EXPECT_EQ(pl::publish::setup_status(info, named, secrets).missing.at(0).key, "pypi:token#work");
    auto public_index = in.config;
    public_index.settings.erase("repository_url");
    EXPECT_TRUE(pl::publish::setup_status(info, public_index, secrets).ready);
    // With no token at all, the ~/.pypirc sign-in is no way to that index: only the account is asked for.
    pl::secrets::Secrets none(t / "none.json", std::make_unique<pl::secrets::MemoryBackend>());
    testkit::ScopedEnv home(env());
    const auto checked = pl::publish::setup_status_checked(info, in.config, none).missing;
    ASSERT_EQ(checked.size(), 1u) << checked.back().key;
    EXPECT_EQ(checked[0].key, "account");
  }
  server.on(json_path, {404, {}, "{}"});
  auto r = execute(in, {{"pypi:token", std::string(kToken)}});
  EXPECT_NE(r.status, 0) << r.out;
  const std::string sentence = "PyPI: twine had no token for " + host +
                               ": the stored PyPI token goes only to PyPI, so none was sent there, and twine's "
                               "keyring held none. Name an account for " + host +
                               " on the destination (the setting account) and store its token: portlark accounts set "
                               "pypi:token --account NAME.";
  EXPECT_NE(r.err.find("failed (exit 1): " + sentence + "\n\n"), std::string::npos) << r.err;
  EXPECT_TRUE(uploads().empty());
  EXPECT_EQ((r.out + r.err).find(kToken), std::string::npos);
}

}  // namespace

namespace {

// On PyPI itself the token is never held back: twine's empty keyring there is
// told as a token that is not stored, not as one kept for PyPI only.
TEST_F(PyPiPublish, NoTokenForPyPiItselfIsSaidAsNoneStored) {
  server.on(json_path, {404, {}, "{}"});
  tools.fake("python3", R"({"rules":[{"exit":1,"stderr":"Traceback (most recent call last):\nkeyring.errors.KeyringLocked\nCredential not found\n"}]})");
  const auto in = input({{"api_base", server.url("/")},
                         {"tool_path.python3", (tools.bin_dir() / "python3").string()},
                         {"uploader", "twine"}});
  auto r = execute(in);
  EXPECT_NE(r.status, 0) << r.out;
  EXPECT_EQ(r.err.find("goes only to PyPI"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("failed (exit 1): PyPI: twine had no token for upload.pypi.org: none is stored in Accounts "
                       "and neither ~/.pypirc nor twine's keyring held one. Store one: portlark accounts set "
                       "pypi:token.\n\n"),
            std::string::npos)
      << r.err;
}

}  // namespace

namespace {

// uv never reads ~/.pypirc: with uv chosen, the sign-in there is no way to
// PyPI, so a missing token is a need before anything is filed, as the run
// would refuse it.
TEST_F(PyPiPublish, UvOnPyPiNeedsAStoredTokenWhateverPypircHolds) {
  testkit::write_file(t / "home/.pypirc", "[pypi]\nusername = __token__\npassword = pypi-AgEIcHlwaS5vcmc\n");
  tools.fake("uv", R"({"rules":[{"exit":0}]})");
  const auto info = pl::publish::registry::destination("pypi")->info();
  testkit::ScopedEnv home(env());
  pl::secrets::Secrets none(t / "none.json", std::make_unique<pl::secrets::MemoryBackend>());
  auto keys = [](const std::vector<pl::publish::Requirement>& list) {
    std::string out;
    for (const auto& r : list) out += (out.empty() ? "" : " ") + r.key;
    return out;
  };
  auto config = input({{"uploader", "uv"}, {"tool_path.uv", (tools.bin_dir() / "uv").string()}}).config;
  const auto missing = pl::publish::setup_status_checked(info, config, none).missing;
  EXPECT_EQ(keys(missing), "pypi:token");
  auto r = execute(input(config.settings));
  EXPECT_EQ(r.err, "uv does not read ~/.pypirc: add a PyPI token in Accounts, or set the uploader to twine\n");
  // twine reads it: ready; and uv with a stored token is ready too.
  auto twine = config;
  twine.settings["uploader"] = "twine";
  twine.settings["tool_path.python3"] = "/usr/bin/python3";
  EXPECT_EQ(keys(pl::publish::setup_status_checked(info, twine, none).missing), "");
  pl::secrets::Secrets stored(t / "stored.json", std::make_unique<pl::secrets::MemoryBackend>());
  ASSERT_TRUE(stored.set("pypi:token", std::string(kToken)));
  EXPECT_EQ(keys(pl::publish::setup_status_checked(info, config, stored).missing), "");
  // Another index without an account asks for the account alone, as with twine.
  config.settings["repository_url"] = server.url("/legacy/");
  EXPECT_EQ(keys(pl::publish::setup_status_checked(info, config, none).missing), "account");
}

}  // namespace
