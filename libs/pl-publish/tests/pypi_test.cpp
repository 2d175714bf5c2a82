// The PyPI kind in this process: versions, the project's name and upload
// address over fixture projects, the files that go, the index check against
// a loopback server, the uploader's command and the plan.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "pl/publish/kinds/pypi.hpp"
#include "pl/publish/registry.hpp"
#include "testkit/http_server.hpp"
#include "testkit/testkit.hpp"

namespace {

namespace fs = std::filesystem;
namespace pypi = pl::publish::pypi;
using pl::publish::PublishInput;

// Puts one space between words and quotes nothing, so {"a", "b c"} and {"a", "b", "c"} both give
// "a b c". An empty list gives an empty string.
std::string joined(const std::vector<std::string>& words) {
  std::string s;
  for (const auto& w : words) s += (s.empty() ? "" : " ") + w;
  return s;
}

// GoogleTest builds a new fixture for each TEST_F, so no test sees another's files. The product
// folder does not exist until pyproject(), dist() or a direct write makes it, and some tests rely
// on that. t must stay declared before root, which is built from it.
struct PyPi : ::testing::Test {
  testkit::TempDir t;
  fs::path root = t / "product";
  // Left empty on purpose: it stands for a run without a home folder, so no ~/.pypirc can have a
  // say in the result.
  std::optional<fs::path> no_home;

  // Settings and version are the parts a test varies. Building the input does not touch the disk,
  // so root may still be missing when this is called.
  PublishInput input(std::map<std::string, std::string> settings = {}, std::string version = "1.0.0") const {
    PublishInput in;
    in.product.id = "my-pkg";
    in.product.name = "My Pkg";
    in.product.root = root;
    in.product.added = "2024-01-01T00:00:00Z";
    in.config.kind = "pypi";
    in.config.label = "PyPI";
    in.config.settings = std::move(settings);
    in.version = std::move(version);
    return in;
  }
  // The extra text follows the name line directly, so keys at its start still belong to [project].
  // A text that starts with a header such as [tool.uv] opens a new table instead.
  void pyproject(std::string_view more = "") const {
    testkit::write_file(root / "pyproject.toml", "[project]\nname = \"my-pkg\"\n" + std::string(more));
  }
  // The files hold a single "x" and are no real archives. That is enough because these tests
  // select by file name and nothing unpacks them.
  void dist(std::initializer_list<std::string> names) const {
    for (const auto& n : names) testkit::write_file(root / "dist" / n, "x");
  }
  // Folds both outcomes into one string so that a table needs a single column for the expected
  // result. The "ok: " prefix keeps an accepted address from passing for an error text.
  std::string url_error(const PublishInput& in, const std::optional<fs::path>& home) const {
    auto u = pypi::upload_url(in, home);
    return u ? "ok: " + *u : u.error().display();
  }
};

TEST(PyPiIndex, TheReleaseIsShownOnTheIndexThatTookIt) {
  // The public upload host maps to a different host for its pages, while other addresses ending in
  // /legacy keep theirs, with or without the last slash. An address of another shape has no known
  // project page and comes back unchanged.
  const std::pair<std::string, std::string> cases[] = {
      {"https://upload.pypi.org/legacy/", "https://pypi.org/project/my-pkg/1.0.0/"},
      {"https://test.pypi.org/legacy/", "https://test.pypi.org/project/my-pkg/1.0.0/"},
      {"http://127.0.0.1:8080/legacy", "http://127.0.0.1:8080/project/my-pkg/1.0.0/"},
      {"https://devpi.example/alice/dev/", "https://devpi.example/alice/dev/"},
  };
  for (const auto& [upload, page] : cases) EXPECT_EQ(pypi::project_page(upload, "my-pkg", "1.0.0"), page) << upload;
  EXPECT_EQ(pypi::index_name("https://upload.pypi.org/legacy/"), "PyPI");
  EXPECT_EQ(pypi::index_name("https://test.pypi.org/legacy/"), "test.pypi.org");
}

TEST_F(PyPi, VersionsWrittenThePythonWay) {
  // In " vv3.0-c.4.5 " the blanks and both v's go, c becomes rc, and only the first number after
  // it stays: 3.0rc4. A word without a number gets 0, as alpha becomes a0, and the +g1a2b part is
  // dropped after a rewritten word. Forms that are not recognised, such as -dev.1 or a bare dash
  // at the end, pass through unchanged.
  const std::vector<std::pair<std::string, std::string>> forms = {
      {"v1.2.0-beta.2", "1.2.0b2"}, {"1.2.0-RC1", "1.2.0rc1"},         {"1.2.0-alpha", "1.2.0a0"},
      {"1.2.0-preview.3+g1a2b", "1.2.0rc3"}, {"1.2.0-dev.1", "1.2.0-dev.1"}, {"2.0.0", "2.0.0"},
      {" vv3.0-c.4.5 ", "3.0rc4"},   {"1.0-", "1.0-"}};
  for (const auto& [in, out] : forms) EXPECT_EQ(pypi::pep440(in), out) << in;
  // A dash followed by a word counts as a pre-release, a dash followed by a number does not.
  // Without a dash the short lower case forms count, even with no number after them (3.1rc, 1.0b),
  // but 1.0RC1, 1.0c1 and 1.0beta1 do not.
  const std::vector<std::pair<std::string, bool>> pre = {
      {"1.0.0-beta.2", true}, {"2.0a1", true},       {"3.1rc", true},     {"4.0.dev2", true}, {"1.0b", true},
      {"1.0.0", false},       {"1.0.post1", false},  {"1.0RC1", false},   {"1.0c1", false},   {"1.0-1", false},
      {"1.0beta1", false}};
  for (const auto& [v, want] : pre) EXPECT_EQ(pypi::is_prerelease(v), want) << v;
}

TEST_F(PyPi, InfoAndRequirements) {
  auto kind = pl::publish::registry::destination("pypi");
  ASSERT_TRUE(kind);
  auto info = kind->info();
  EXPECT_EQ(info.name, "PyPI");
  EXPECT_EQ(info.docs_url,
            "https://packaging.python.org/en/latest/guides/distributing-packages-using-setuptools/"
            "#uploading-your-project-to-pypi");
  // An assertion that stops the test, because the next line indexes into the list.
  ASSERT_EQ(info.requirements.size(), 4u);
  EXPECT_EQ(info.requirements[1].key, "pypi:token");
  auto twine = kind->requirements(input({{"uploader", "twine"}}).config);
  EXPECT_EQ(twine[0].key, "python3");
  EXPECT_EQ(twine[0].label, "Python 3 with twine");
  auto uv = kind->requirements(input({{"uploader", "uv"}}).config);
  EXPECT_EQ(uv[0].key, "uv");
  // With no uploader named, the choice depends on whether uv is found. The path to a file that
  // does not exist settles that, so a uv installed on the machine cannot change the result.
  auto missing = kind->requirements(input({{"tool_path.uv", (t / "no-uv").string()}}).config);
  EXPECT_EQ(missing[0].key, "python3") << "uv not found: twine";
}

TEST_F(PyPi, ProjectName) {
  // Runs before any pyproject.toml exists, which shows that the setting alone is enough and that
  // blanks around it are trimmed.
  EXPECT_EQ(pypi::package(input({{"package", " other "}})).value(), "other");
  EXPECT_EQ(pypi::package(input()).error().display(),
            "PyPI: no pyproject.toml with [project] name in " + root.string() + "; set \"package\"");
  pyproject();
  EXPECT_EQ(pypi::package(input()).value(), "my-pkg");
  // Both files now exist with different names, so the result shows that "dir", relative to the
  // product's root, picks the one that is read.
  testkit::write_file(root / "sub/pyproject.toml", "[project]\nname = \"sub-pkg\"\n");
  EXPECT_EQ(pypi::package(input({{"dir", "sub"}})).value(), "sub-pkg");
}

TEST_F(PyPi, UploadAddressAndTheProjectsChecks) {
  const std::string pypi_upload = "https://upload.pypi.org/legacy/";
  const fs::path home = t / "home";
  struct Case {
    std::string name;
    std::string pyproject;  // after [project] name
    std::string pypirc;     // empty: none
    std::map<std::string, std::string> settings;
    std::string want;
  };
  const std::string test_index = "https://test.pypi.example/legacy/";
  // The slash case returns the destination's own spelling, as the last slash is ignored only for
  // comparing. In "both sources named" pyproject.toml agrees with the default, yet the differing
  // ~/.pypirc is enough to refuse, and the message lists both. The broken TOML has an unclosed
  // list, so its Private classifier is never seen and the default address stands.
  const std::vector<Case> cases = {
      {"nothing said", "", "", {}, "ok: " + pypi_upload},
      {"private under project",
       "classifiers = [\"Programming Language :: Python\", \"Private :: Do Not Upload\"]\n"
       "[tool.poetry]\nclassifiers = [\"Private :: Other\"]\n",
       "", {},
       "PyPI: pyproject.toml has the classifier \"Private :: Do Not Upload\", so this package is never uploaded. "
       "Remove it if it should be."},
      {"private under poetry", "[tool.poetry]\nclassifiers = [\"Private :: Other\"]\n", "", {},
       "PyPI: pyproject.toml has the classifier \"Private :: Other\", so this package is never uploaded. Remove it if "
       "it should be."},
      {"uv agrees but for a slash", "[tool.uv]\npublish-url = \"" + test_index + "\"\n", "",
       {{"repository_url", "https://test.pypi.example/legacy"}}, "ok: https://test.pypi.example/legacy"},
      {"home [pypi] disagrees", "", "[distutils]\nindex-servers = pypi\n\n[pypi]\r\nusername: __token__\r\nrepository = " + test_index + "\r\n", {},
       "PyPI: the project says " + test_index +
           " (your ~/.pypirc), but this destination has no Upload URL set, which means " + pypi_upload +
           ". Nothing was uploaded. Pick one: set \"Upload URL\" on the destination to the project's address, or "
           "change the project."},
      {"repository outside [pypi]", "", "[testpypi]\nrepository = " + test_index + "\n", {}, "ok: " + pypi_upload},
      {"setting set: home not read", "", "[pypi]\nrepository: " + test_index + "\n",
       {{"repository_url", "https://idx.example/"}}, "ok: https://idx.example/"},
      {"both sources named", "[tool.uv]\npublish-url = \"" + pypi_upload + "\"\n", "[pypi]\nrepository=" + test_index + "\n",
       {},
       "PyPI: the project says " + pypi_upload + " (pyproject.toml) and " + test_index +
           " (your ~/.pypirc), but this destination has no Upload URL set, which means " + pypi_upload +
           ". Nothing was uploaded. Pick one: set \"Upload URL\" on the destination to the project's address, or "
           "change the project."},
      {"a TOML error skips the checks", "classifiers = [\"Private :: x\"\n", "", {}, "ok: " + pypi_upload},
  };
  for (const auto& c : cases) {
    // Both folders must go before each case: .pypirc is written only when the case has one, so an
    // earlier case's file would otherwise still be read.
    fs::remove_all(root);
    fs::remove_all(home);
    pyproject(c.pyproject);
    if (!c.pypirc.empty()) testkit::write_file(home / ".pypirc", c.pypirc);
    EXPECT_EQ(url_error(input(c.settings), home), c.want) << c.name;
  }
  // A pyproject.toml over 1 MiB or a folder in its place cannot be read.
  fs::remove_all(root);
  // One byte over the limit: 1,048,577. The file is a single long TOML comment, so its size and
  // not its syntax causes the error. "package" is set so that a missing project name plays no
  // part.
  testkit::write_file(root / "pyproject.toml", std::string(1024 * 1024 + 1, '#'));
  EXPECT_EQ(url_error(input({{"package", "my-pkg"}}), no_home), "PyPI: pyproject.toml cannot be read");
  fs::remove_all(root);
  fs::create_directories(root / "pyproject.toml");
  EXPECT_EQ(url_error(input({{"package", "my-pkg"}}), no_home), "PyPI: pyproject.toml cannot be read");
  // A missing file is not an unreadable one: it counts as a project that says nothing, and the
  // default address holds.
  fs::remove_all(root);
  EXPECT_EQ(url_error(input({{"package", "my-pkg"}}), no_home), "ok: " + pypi_upload) << "no pyproject.toml at all";
}

TEST_F(PyPi, DistributionFiles) {
  pyproject();
  auto in = input({}, "1.0.0-rc.1");
  // The message repeats the version as the user typed it, not the rewritten 1.0.0rc1 that the file
  // names carry.
  EXPECT_EQ(pypi::dist_files(in, "my-pkg").error().display(),
            "PyPI: no wheel or source archive for 1.0.0-rc.1; build it first (uv build or python3 -m build)");
  // Three of the eight belong to the release: case, dash and underscore do not matter in the
  // project's name, and the version may be written 1.0.0rc1 or 1.0.0-rc.1. The others fail on
  // another version, a signature's ending, an extra -1 after the version, no ending at all, or
  // another project.
  dist({"My_Pkg-1.0.0rc1-py3-none-any.whl", "my_pkg-1.0.0rc1.tar.gz", "my_pkg-0.9.tar.gz", "my_pkg-1.0.0rc1.tar.gz.asc",
        "my_pkg-1.0.0rc1-1.tar.gz", "my-pkg-1.0.0-rc.1.tar.gz", "my_pkg-1.0.0rc1", "other-1.0.0rc1.tar.gz"});
  // The order is part of the check: sorted by bytes, with capital M before small m and the dash
  // before the underscore.
  EXPECT_EQ(pypi::dist_files(in, "my-pkg").value(),
            (std::vector<std::string>{(root / "dist/My_Pkg-1.0.0rc1-py3-none-any.whl").string(),
                                      (root / "dist/my-pkg-1.0.0-rc.1.tar.gz").string(),
                                      (root / "dist/my_pkg-1.0.0rc1.tar.gz").string()}));
  // Approved files go as they are, whatever their names.
  in.artifacts.push_back(pl::model::Artifact{root / "app-1.0.tar.gz", "tar", pl::model::Platform::cli, 1, {}});
  in.artifacts.push_back(pl::model::Artifact{root / "notes.pdf", "pdf", pl::model::Platform::cli, 1, {}});
  // Once artifacts are given, the dist folder no longer counts, though its three matching files
  // are still there. The PDF drops out as neither wheel nor source archive. The archive was never
  // written to disk, so this step does not ask whether it exists.
  EXPECT_EQ(pypi::dist_files(in, "my-pkg").value(), std::vector<std::string>{(root / "app-1.0.tar.gz").string()});
}

TEST_F(PyPi, UploadCommands) {
  const std::vector<std::string> files = {"/d/a.whl", "/d/a.tar.gz"};
  struct Case {
    std::map<std::string, std::string> settings;
    bool no_token;
    std::string program, args, secret;
    std::map<std::string, std::string> env;
  };
  const std::string uv = (t / "uv").string();
  // Has to be a real executable, since uv is chosen without an "uploader" setting only when it is
  // found.
  testkit::write_exec_script(uv, "exit 0");
  // With a token the address is always spelled out, so the secret goes to a known index. Without
  // one, and with no Upload URL set, twine gets no address and uses its own configuration. The
  // third case asks for uv but has no token, so the command falls back to twine.
  const std::vector<Case> cases = {
      {{{"tool_path.python3", "/usr/bin/python3"}, {"uploader", "twine"}}, false, "/usr/bin/python3",
       "-m twine upload --non-interactive --skip-existing --repository-url https://upload.pypi.org/legacy/ /d/a.whl "
       "/d/a.tar.gz",
       "TWINE_PASSWORD", {{"TWINE_USERNAME", "__token__"}}},
      {{}, true, "python3", "-m twine upload --non-interactive --skip-existing /d/a.whl /d/a.tar.gz", "TWINE_PASSWORD", {}},
      {{{"repository_url", "https://idx.example/"}, {"uploader", "uv"}}, true, "python3",
       "-m twine upload --non-interactive --skip-existing --repository-url https://idx.example/ /d/a.whl /d/a.tar.gz",
       "TWINE_PASSWORD", {}},
      {{{"tool_path.uv", uv}}, false, uv, "publish --publish-url https://upload.pypi.org/legacy/ /d/a.whl /d/a.tar.gz",
       "UV_PUBLISH_TOKEN", {}},
  };
  for (const auto& c : cases) {
    auto u = pypi::upload_cmd(input(c.settings), files, c.no_token);
    EXPECT_EQ(u.command.program, c.program);
    EXPECT_EQ(joined(u.command.args), c.args);
    // The secret's variable is only named beside the command; the command's own environment never
    // holds it, as the next check shows.
    EXPECT_EQ(u.secret_variable, c.secret);
    EXPECT_EQ(u.command.env, c.env);
  }
  // The folder stays relative, just as the setting has it; it is not joined to the product's root.
  EXPECT_EQ(pypi::upload_cmd(input({{"dir", "py"}}), files, true).command.cwd, "py");
}

TEST_F(PyPi, IndexAnswers) {
  testkit::HttpServer server;
  server.on("/pypi/my-pkg/1.0.0/json",
            {200, {}, R"({"urls":[{"filename":"a.whl"},{"nofile":1},{"filename":"a.tar.gz"}]})"});
  server.on("/pypi/my-pkg/2.0.0/json", {200, {}, R"({"info":{}})"});
  server.on("/pypi/bad/1.0.0/json", {200, {}, "<html>"});
  server.on("/pypi/err/1.0.0/json", {500, {}, "oops"});
  auto in = input({{"api_base", server.url("/")}});
  // Changes the shared input's version on each call. The first value() unwraps the result, the
  // second the optional address, which is empty when an index is not to be asked.
  const auto url = [&](std::string name, std::string version) {
    in.version = std::move(version);
    return pypi::check_url(in, name).value().value();
  };
  EXPECT_EQ(url("my-pkg", "1.0.0"), server.url("/pypi/my-pkg/1.0.0/json"));
  // The entry without a filename is skipped and does not spoil the rest of the answer.
  EXPECT_EQ(pypi::files_on_pypi(url("my-pkg", "1.0.0")).value(), (std::vector<std::string>{"a.whl", "a.tar.gz"}));
  EXPECT_EQ(pypi::files_on_pypi(url("my-pkg", "2.0.0")).value(), std::vector<std::string>{});
  // An empty optional means the index does not know the version. That differs from the empty list
  // above, where the version is known but has no files.
  EXPECT_EQ(pypi::files_on_pypi(url("new", "1.0.0")).value(), std::nullopt);
  EXPECT_EQ(pypi::files_on_pypi(url("err", "1.0.0")).error().display(), url("err", "1.0.0") + " answered 500");
  EXPECT_TRUE(pypi::files_on_pypi(url("bad", "1.0.0"))
                  .error()
                  .display()
                  .starts_with(url("bad", "1.0.0") + " sent an answer Portlark cannot read: "));
  const auto refused = testkit::refused_port();
  const std::string closed = refused.url("/pypi/x/1/json");
  auto unreachable = pypi::files_on_pypi(closed).error().display();
  EXPECT_TRUE(unreachable.starts_with("could not reach " + closed + ": ")) << unreachable;
  // "could not reach " is 16 characters long, so the address starts at 16 and a search from 20
  // cannot match it again. A hit would mean the message names the address twice.
  EXPECT_EQ(unreachable.find(closed, 20), std::string::npos);
  EXPECT_EQ(pypi::check_url(input(), "my-pkg").value(), "https://pypi.org/pypi/my-pkg/1.0.0/json");
  // An api_base on a foreign host is refused while the upload still goes to PyPI; the loopback one
  // above was accepted.
  EXPECT_FALSE(pypi::check_url(input({{"api_base", "https://pypi.example"}}), "my-pkg"));
}

TEST_F(PyPi, Plans) {
  pyproject();
  // Gives two files for 1.0.0 and one each for 2.0.0 and 2.0.0rc1, so the cases cover both "2
  // files" and "1 file".
  dist({"my_pkg-1.0.0-py3-none-any.whl", "my_pkg-1.0.0.tar.gz", "my_pkg-2.0.0.tar.gz", "my_pkg-2.0.0rc1.tar.gz"});
  const std::string last =
      "PyPI never accepts the same file name twice, even after a delete. With no token in Accounts twine uses the "
      "login in ~/.pypirc.";
  const std::string own =
      "The upload goes to idx.example with the uploader's own sign in: the stored PyPI token is not sent there. To "
      "use a stored one, name an account on the destination.";
  const std::string not_pypi = "idx.example is not PyPI (upload.pypi.org). Upload there only if you run or trust it.";
  struct Case {
    std::map<std::string, std::string> settings;
    std::string version;
    pl::model::Channel channel;
    std::string upload;
    bool masked;
    std::vector<std::string> notes;
  };
  // Every masked case names twine, because a uv found on the machine would take the token in
  // another variable. Without an account the token stays away from idx.example, so nothing is
  // masked there. The last two cases cross channel and version: 2.0.0 on beta and 2.0.0rc1 on
  // stable each get a note about what pip will do.
  const std::vector<Case> cases = {
      {{{"uploader", "twine"}}, "1.0.0", pl::model::Channel::stable, "Upload 2 files to upload.pypi.org", true,
       {"The PyPI token goes to upload.pypi.org and nowhere else.", last}},
      {{{"repository_url", "https://idx.example/legacy/"}}, "1.0.0", pl::model::Channel::stable,
       "Upload 2 files to idx.example", false, {own, not_pypi, last}},
      {{{"repository_url", "https://idx.example/legacy/"}, {"account", "work"}, {"uploader", "twine"}}, "1.0.0",
       pl::model::Channel::stable, "Upload 2 files to idx.example", true,
       {"The PyPI token goes to idx.example and nowhere else.", not_pypi, last}},
      {{{"uploader", "twine"}}, "2.0.0", pl::model::Channel::beta, "Upload 1 file to upload.pypi.org", true,
       {"The PyPI token goes to upload.pypi.org and nowhere else.",
        "PyPI has no beta channel: a version counts as a pre-release only when its number says so (like 2.0.0b1 or "
        "2.0.0rc1). 2.0.0 goes out as an ordinary release that pip installs by default.",
        last}},
      {{{"uploader", "twine"}}, "2.0.0rc1", pl::model::Channel::stable, "Upload 1 file to upload.pypi.org", true,
       {"The PyPI token goes to upload.pypi.org and nowhere else.",
        "2.0.0rc1 is a pre-release version: pip skips it unless people ask for pre-releases (pip install --pre).",
        last}},
  };
  for (const auto& c : cases) {
    auto in = input(c.settings, c.version);
    in.channel = c.channel;
    auto plan = pypi::make()->plan(in);
    ASSERT_TRUE(plan) << plan.error().display();
    // An own index is named by its host, never called PyPI.
    const std::string named = c.settings.contains("repository_url") ? "idx.example" : "PyPI";
    EXPECT_EQ(plan->title, "Publish my-pkg " + c.version + " to " + named);
    ASSERT_EQ(plan->steps.size(), 2u);
    EXPECT_EQ(plan->steps[0].description, "Check whether my-pkg " + c.version + " is already on " + named);
    // The index the upload goes to is the one asked.
    const std::string index = c.settings.contains("repository_url") ? "https://idx.example" : "https://pypi.org";
    EXPECT_EQ(plan->steps[0].request, "GET " + index + "/pypi/my-pkg/" + c.version + "/json");
    EXPECT_FALSE(plan->steps[0].command);
    EXPECT_EQ(plan->steps[1].description, c.upload);
    EXPECT_EQ(plan->steps[1].command->env.contains("TWINE_PASSWORD"), c.masked) << c.upload;
    // The plan shows dots in place of the token. No token is given to the input at all, so
    // planning does not need one.
    if (c.masked) EXPECT_EQ(plan->steps[1].command->env.at("TWINE_PASSWORD"), "••••");
    EXPECT_EQ(plan->notes, c.notes);
    EXPECT_TRUE(plan->irreversible);
  }
  // Plain http is refused only when a stored token would travel over it. The same address without
  // an account passes, since no token is sent, and so does a loopback address with one.
  auto plain_http = pypi::make()->plan(input({{"repository_url", "http://idx.example/"}, {"account", "work"}}));
  EXPECT_EQ(plain_http.error().display(),
            "PyPI: http://idx.example/ is plain http, so the stored PyPI token is not sent there. Use an https address "
            "(plain http only on this machine).");
  EXPECT_TRUE(pypi::make()->plan(input({{"repository_url", "http://127.0.0.1:9/"}, {"account", "work"}})));
  EXPECT_TRUE(pypi::make()->plan(input({{"repository_url", "http://idx.example/"}})));
}

}  // namespace
