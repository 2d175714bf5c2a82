// The Homebrew, Scoop and winget publishing runs, with pl-fake as
// gh and hdiutil and the real unzip on ZIPs made here.
#include <gtest/gtest.h>

#include "kind_calls.hpp"
#include "pl/base/encoding.hpp"
#include "pl/json/json.hpp"
#include "pl/publish/input.hpp"
#include "pl/publish/kinds/winget.hpp"
#include "testkit/testkit.hpp"

namespace {

namespace fs = std::filesystem;
namespace json = pl::json;
using pl::publish::PublishInput;

// Gives one line per call for easy comparison. An argument that holds spaces is not marked, so
// "--title New package" could be two words or three.
std::string joined(const std::vector<std::string>& words) {
  std::string s;
  for (const auto& w : words) s += (s.empty() ? "" : " ") + w;
  return s;
}

// Quotes and escapes the text, so that output with quotes or line breaks can be pasted into a rule
// as a JSON string.
std::string as_json(std::string_view text) { return json::to_compact(json::Value(std::string(text))); }

// A gh rule: the call's first arguments (or a word among them) and its answer.
std::string rule(std::string when, int exit, std::string_view out, std::string_view err = "", std::string extra = "") {
  // when is raw JSON, while out and err are plain text that gets quoted here. The doubled braces
  // are how fmt writes single ones. For example, prefix ["api"] with exit 1 and err "x" gives
  // {"when":{"prefix":["api"]},"exit":1,"stdout":"","stderr":"x"}. extra is raw JSON too, without
  // a leading comma.
  return fmt::format(R"({{"when":{},"exit":{},"stdout":{},"stderr":{}{}}})", when, exit, as_json(out), as_json(err),
                     extra.empty() ? "" : "," + extra);
}

// The asset name has to equal the artifact's file name, since the run looks for its file in this
// list. It must also be defined before kRelease, which is built from it when the program starts.
const std::string kListing = R"({"assets":[{"name":"App-1.4.0.zip","size":3}]})";
const std::string kRelease = rule(R"({"prefix":["release","view"]})", 0, kListing);
// Answers the upload and copies the file named by the call's last argument to body.json. The copy
// is needed because the run deletes that file before the test can read it.
const std::string kWrite = rule(R"({"contains":["PUT"]})", 0, R"({"commit":{"sha":"c0ffee1234"}})", "",
                                R"("copy":[["{arg:-1}","{dir}/body.json"]])");
// Matches any call that starts with "api", uploads included. It must therefore come after kWrite
// in a list, or the upload would get the 404.
const std::string kNoFile = rule(R"({"prefix":["api"]})", 1, "", "gh: Not Found (HTTP 404)\n");
// For tests where the tap exists already, so that no repository is made.
const std::string kRepoThere = rule(R"({"prefix":["repo","view"]})", 0, R"({"name":"homebrew-tap"})");

// Rules are tried in the order given, so put the narrow ones first. record_env makes the fake note
// GH_TOKEN with each call, which lets a test check how the token was handed over.
std::string scenario(const std::vector<std::string>& rules) {
  std::string s = R"({"record_env":["GH_TOKEN"],"rules":[)";
  for (size_t i = 0; i < rules.size(); ++i) s += (i ? "," : "") + rules[i];
  return s + "]}";
}

// A product folder, gh faked through "tool_path.gh", and the run's records.
struct ManifestRun : ::testing::Test {
  // t comes first because the other members take their paths from it.
  testkit::TempDir t;
  testkit::FakeTools tools{t / "home"};
  fs::path product = t / "acme";
  // Handed to the run as TMPDIR, so that a test can see which temporary files stay behind.
  fs::path tmp = t / "tmp";

  // The derived fixtures call this first, since they write into product, which is made here.
  void SetUp() override {
    fs::create_directories(tmp);
    fs::create_directories(product);
    tools.fake("gh");
  }

  // Builds the least that a run needs. The artifact gets neither a platform nor a SHA-256, so the
  // fixtures for Windows packages add the platform, and the run has to hash the file unless a test
  // sets the sum.
  PublishInput base(std::string kind, std::string file, std::string file_kind) const {
    PublishInput in;
    in.product.id = "acme";
    in.product.name = "Acme";
    in.product.summary = "Notes.";
    in.product.root = product;
    in.product.added = "2024-01-01T00:00:00Z";
    in.config.kind = std::move(kind);
    in.config.label = "Brew";
    // This replaces the settings as a whole, so a caller adds its own keys afterwards.
    // tool_path.gh makes the run use the fake instead of a gh on PATH.
    in.config.settings = {{"repo", "acme/app"}, {"tool_path.gh", (tools.bin_dir() / "gh").string()}};
    in.version = "1.4.0";
    pl::model::Artifact a;
    a.path = product / file;
    a.kind = std::move(file_kind);
    in.artifacts.push_back(a);
    return in;
  }

  testkit::RunResult execute(const PublishInput& in, const std::vector<std::string>& gh_rules,
                             const kind_calls::Given& given = {}, const kind_calls::Run& run = {}) {
    // The call log is dropped before each run, so calls() and its counts cover the latest
    // execute() only. On the first run there is no log, and remove then does nothing.
    std::filesystem::remove(tools.dir() / "calls.jsonl");
    // Replaces the rules of an earlier run completely. Rules are not carried over from one
    // execute() to the next.
    tools.fake("gh", scenario(gh_rules));
    auto env = tools.env();
    // The store and the temporary folder both lie in the fixture, which keeps the run away from
    // the user's own data.
    env["PORTLARK_HOME"] = (t / "store").string();
    env["TMPDIR"] = tmp.string();
    return kind_calls::execute(in, given, env, run);
  }

  // Calls appear in the order in which they were made, so tests can address them by index.
  std::vector<std::string> calls(const std::string& tool) const {
    std::vector<std::string> out;
    for (const auto& c : tools.calls(tool)) out.push_back(joined(c.argv));
    return out;
  }

  // Reads the latest upload that kWrite copied. It is meant for runs that did upload: the log is
  // cleared between runs but body.json is not, so after a run without an upload this would show
  // the older one.
  json::Value body() const { return json::parse_value(testkit::read_file(tools.dir() / "body.json")).value(); }

  // The contents API takes the file as base64 within the JSON body, so it is decoded to compare
  // the real text.
  std::string written_text() const {
    auto bytes = pl::base64::decode(*body().find("content")->as_string()).value();
    return std::string(bytes.begin(), bytes.end());
  }

  // A successful run prints its log lines first and its result as JSON on the last line. Empty
  // output gives an empty string, so a comparison fails instead of reading past the end.
  static std::string last_line(const std::string& out) {
    auto l = testkit::lines(out);
    return l.empty() ? "" : l.back();
  }
  // Compares whole lines, so a message with extra text at either end does not count as found.
  static bool has_line(const std::string& out, const std::string& line) {
    auto l = testkit::lines(out);
    return std::find(l.begin(), l.end(), line) != l.end();
  }
  // Paths are relative to tmp and sorted, because a directory iterator gives no fixed order.
  std::vector<std::string> left_in_tmp() const {
    std::vector<std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(tmp)) out.push_back(fs::relative(e.path(), tmp).string());
    std::sort(out.begin(), out.end());
    return out;
  }
};

struct HomebrewRun : ManifestRun {
  void SetUp() override {
    ManifestRun::SetUp();
    // A ZIP as ditto makes it, with the resource forks beside the app.
    const fs::path stage = t / "stage";
    // Besides the real app, the ZIP holds a __MACOSX copy and a hidden app. A run that took the
    // first ".app" it met could name the wrong one.
    for (std::string f : {"Acme.app/Contents/Info.plist", "__MACOSX/Acme.app/._Info.plist", ".Hidden.app/x"})
      testkit::write_file(stage / f, "x");
    // zip runs inside the stage folder on ".", so the entries start with Acme.app and not with the
    // path of the stage. The assertion reports a zip that failed here, not later as a wrong app
    // name.
    auto r =
        testkit::run_program("zip", {"-q", "-r", (product / "App-1.4.0.zip").string(), "."}, {}, std::nullopt, stage);
    ASSERT_EQ(r.status, 0) << r.err;
    // Not a real disk image. It can be plain text because the DMG tests fake hdiutil.
    testkit::write_file(product / "App-1.4.0.dmg", "disk image");
  }
  PublishInput input(std::string file = "App-1.4.0.zip", std::string kind = "zip") const {
    auto in = base("homebrew", std::move(file), std::move(kind));
    in.config.settings["tap"] = "acme/homebrew-tap";
    return in;
  }
};

TEST_F(HomebrewRun, MissingReleaseStopsBeforeAnythingElse) {
  // The wording "release not found" is read as a release that does not exist and gets the long
  // advice. Other gh errors are passed on as they are, as the failure cases further down show.
  auto r = execute(input(), {rule(R"({"prefix":["release","view"]})", 1, "", "release not found\n")});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(testkit::lines(r.err).back(),
            "The GitHub release v1.4.0 of acme/app does not exist yet, and the cask downloads from it. Publish it "
            "first with a GitHub Releases destination (with App-1.4.0.zip among its files), then run this again.");
  // The whole list is compared: no tap is looked up and nothing is made when the release is
  // missing.
  EXPECT_EQ(calls("gh"), std::vector<std::string>{"release view v1.4.0 --repo acme/app --json assets"});
}

// A new tap is made and the cask written; a second run finds the same text.
TEST_F(HomebrewRun, NewTapThenAlreadyPublished) {
  // The tap's file and the tap itself are both missing. The "Could not resolve" text is what tells
  // a repository that does not exist from a failed lookup, and it leads to the repository being
  // made.
  auto r = execute(input(),
                   {kRelease, kWrite, kNoFile,
                    rule(R"({"prefix":["repo","view"]})", 1, "",
                         "GraphQL: Could not resolve to a Repository with the name 'acme/homebrew-tap'.\n")},
                   {{"github:token", "ghp_tok3n"}});
  ASSERT_EQ(r.status, 0) << r.err << r.out;
  EXPECT_TRUE(has_line(r.out, "info The app inside App-1.4.0.zip is Acme.app.")) << r.out;
  EXPECT_TRUE(has_line(r.out, "info Made the public repository acme/homebrew-tap.")) << r.out;
  // The remote_id is the commit that kWrite answers with.
  EXPECT_EQ(last_line(r.out),
            R"({"url":"https://github.com/acme/homebrew-tap/blob/HEAD/Casks/acme.rb","remote_id":"c0ffee1234",)"
            R"("manual_steps":[],"already_published":false,"by_hand":false,"processing":false})");
  auto gh = calls("gh");
  // In order: the release, the cask file, the repository, its creation and the upload. The
  // repository is looked up only after the file was not found.
  ASSERT_EQ(gh.size(), 5u);
  EXPECT_EQ(gh[1], "api repos/acme/homebrew-tap/contents/Casks/acme.rb");
  EXPECT_EQ(gh[3], "repo create acme/homebrew-tap --public --add-readme --description Homebrew tap made by Portlark");
  const auto put = tools.calls("gh")[4];
  // The last argument is the path of a temporary file, which changes from run to run, so it is cut
  // off before the comparison.
  EXPECT_EQ(joined({put.argv.begin(), put.argv.end() - 1}),
            "api --method PUT repos/acme/homebrew-tap/contents/Casks/acme.rb --input");
  // The file with the request body has to be gone once the run is over. That is why the body is
  // read from the fake's copy.
  EXPECT_FALSE(fs::exists(put.argv.back()));
  // The saved token reaches gh through the environment on all five calls, and the next check makes
  // sure that it is not printed.
  for (const auto& c : tools.calls("gh")) EXPECT_EQ(c.env.at("GH_TOKEN"), "ghp_tok3n");
  EXPECT_EQ(r.out.find("ghp_tok3n"), std::string::npos);

  std::vector<std::string> keys;
  // Kept in a variable because as_object() points into the value. Looping over the members of a
  // temporary would read it after its end.
  const json::Value sent = body();
  for (const auto& [k, v] : *sent.as_object()) keys.push_back(k);
  // For a new file with no branch set, neither "sha" nor "branch" may be sent.
  EXPECT_EQ(keys, (std::vector<std::string>{"message", "content"}));
  EXPECT_EQ(*body().find("message")->as_string(), "acme 1.4.0");
  const std::string cask = written_text();
  // sha256sum prints the sum first and the file name after it, so the first 64 characters are the
  // sum.
  const std::string sha = testkit::run_program("sha256sum", {(product / "App-1.4.0.zip").string()}).out.substr(0, 64);
  // The version is replaced by #{version} in both places of the URL: v1.4.0 becomes v#{version}
  // and App-1.4.0.zip becomes App-#{version}.zip. The summary "Notes." loses its full stop in
  // desc.
  EXPECT_EQ(cask, "cask \"acme\" do\n  version \"1.4.0\"\n  sha256 \"" + sha +
                      "\"\n\n  url \"https://github.com/acme/app/releases/download/v#{version}/App-#{version}.zip\"\n"
                      "  name \"Acme\"\n  desc \"Notes\"\n  homepage \"https://github.com/acme/app\"\n\n"
                      "  app \"Acme.app\"\nend\n");

  const std::string b64 = pl::base64::encode(cask);
  std::string wrapped;
  // GitHub returns file content as base64 broken into lines. The run has to accept the line
  // breaks, or it would not see that the text is the same.
  for (size_t i = 0; i < b64.size(); i += 60) wrapped += b64.substr(i, 60) + "\n";
  r = execute(input(), {kRelease, kWrite,
                        rule(R"({"prefix":["api"]})", 0, R"({"sha":"abc","content":)" + as_json(wrapped) + "}")});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(has_line(r.out, "info Casks/acme.rb already has 1.4.0.")) << r.out;
  // With the same text in place there is no new commit, so the remote_id is the path of the file.
  EXPECT_EQ(last_line(r.out),
            R"({"url":"https://github.com/acme/homebrew-tap/blob/HEAD/Casks/acme.rb","remote_id":"Casks/acme.rb",)"
            R"("manual_steps":[],"already_published":true,"by_hand":false,"processing":false})");
  // Just the release and the file are read. As the file was found, the repository needs no lookup,
  // and nothing is uploaded.
  EXPECT_EQ(calls("gh").size(), 2u);
}

// A formula replaces the old text on the branch set, and never opens the file.
TEST_F(HomebrewRun, FormulaReplacesOnItsBranch) {
  auto in = input();
  in.config.settings["type"] = "formula";
  in.config.settings["branch"] = "main";
  in.config.settings["homepage"] = "https://acme.example";
  // A sum given with the artifact is used as it is. The 64 letters "a" are not the file's real
  // sum, so finding them in the formula shows that the file was not hashed again.
  in.artifacts[0].sha256 = std::string(64, 'a');
  // Both programs are faked so that a call to them would be recorded. The empty lists at the end
  // then prove that a formula needs no app name.
  tools.fake("unzip");
  tools.fake("hdiutil");
  auto r = execute(in, {kRelease, kWrite, rule(R"({"prefix":["api"]})", 0, R"({"sha":"old1","content":"b2xk"})")});
  ASSERT_EQ(r.status, 0) << r.err;
  // The branch has to be named when reading too, or the sha of the file on the default branch
  // would be sent with the upload.
  EXPECT_EQ(calls("gh")[1], "api repos/acme/homebrew-tap/contents/Formula/acme.rb?ref=main");
  // Replacing a file needs the sha of the old one, which comes from the answer to the read. The
  // check also pins these members to the end of the body.
  EXPECT_TRUE(json::to_compact(body()).ends_with(R"(,"sha":"old1","branch":"main"})")) << json::to_compact(body());
  EXPECT_TRUE(
      written_text().starts_with("class Acme < Formula\n  desc \"Notes\"\n  homepage \"https://acme.example\"\n"))
      << written_text();
  EXPECT_NE(written_text().find("  sha256 \"" + std::string(64, 'a') + "\"\n"), std::string::npos);
  EXPECT_TRUE(calls("unzip").empty());
  EXPECT_TRUE(calls("hdiutil").empty());
  EXPECT_NE(last_line(r.out).find(R"("remote_id":"c0ffee1234")"), std::string::npos);
}

// The app name read from a DMG through hdiutil, and what is left behind.
TEST_F(HomebrewRun, AppNameFromADmg) {
  struct Case {
    std::string name;
    std::string rules;  // hdiutil's; empty: no hdiutil at all
    std::string line;
    size_t hdiutil_calls;
    std::vector<std::string> left;  // under TMPDIR afterwards, below the one folder
  };
  // The image is the last argument of attach and the mount point the one before it, hence arg:-2.
  // The hidden .Trash.app and the README must not be taken for apps.
  const std::string attach_two = R"({"when":{"prefix":["attach"]},"mkdir":["{arg:-2}/Beta.app","{arg:-2}/Acme.app",)"
                                 R"("{arg:-2}/.Trash.app"],"write":[["{arg:-2}/README","x"]]})";
  const std::string attach_one = R"({"when":{"prefix":["attach"]},"mkdir":["{arg:-2}/Acme.app"]})";
  // If the name cannot be read, the run goes on with a name made from the product, "Acme.app". If
  // detach fails, the mounted folder must stay, since removing it would mean deleting through a
  // mounted image.
  const std::vector<Case> cases = {
      {"two apps, detached",
       "[" + attach_two + "]",
       "info App-1.4.0.dmg holds several apps (Acme.app, Beta.app); using Acme.app. Set \"app\" to choose another.",
       2,
       {}},
      {"detach fails: the still-mounted image is left alone",
       "[" + attach_one + R"(,{"when":{"prefix":["detach"]},"exit":1}])",
       "info The app inside App-1.4.0.dmg is Acme.app.",
       2,
       {"mnt", "mnt/Acme.app"}},
      {"attach fails",
       R"([{"when":{"prefix":["attach"]},"exit":1,"stderr":"hdiutil: attach failed"}])",
       "info Could not read the .app name from App-1.4.0.dmg; using Acme.app. Set \"app\" if that is wrong.",
       1,
       {}},
      {"no hdiutil",
       "",
       "info Could not read the .app name from App-1.4.0.dmg; using Acme.app. Set \"app\" if that is wrong.",
       0,
       {}},
  };
  for (const auto& c : cases) {
    // Emptied for each case, because the case where detach fails leaves files behind that would
    // otherwise count for the next one.
    fs::remove_all(tmp);
    fs::create_directories(tmp);
    // Takes away the fake of the case before, so that the last case really has none in this
    // folder.
    fs::remove(tools.bin_dir() / "hdiutil");
    if (!c.rules.empty()) tools.fake("hdiutil", R"({"rules":)" + c.rules + "}");
    // kRelease lists the ZIP and would not match here, so the release gets a listing with the DMG.
    auto r = execute(input("App-1.4.0.dmg", "dmg"),
                     {rule(R"({"prefix":["release","view"]})", 0, R"({"assets":[{"name":"App-1.4.0.dmg"}]})"), kWrite,
                      kNoFile, kRepoThere});
    ASSERT_EQ(r.status, 0) << c.name << r.err;
    EXPECT_TRUE(has_line(r.out, c.line)) << c.name << "\n" << r.out;
    // The four cases reach the same name in different ways, so one check fits them all.
    EXPECT_NE(written_text().find("  app \"Acme.app\"\n"), std::string::npos) << c.name;
    // The release, the file, the repository and the upload. The tap exists, so there is no "repo
    // create" call.
    EXPECT_EQ(calls("gh").size(), 4u) << c.name;
    auto hd = tools.calls("hdiutil");
    ASSERT_EQ(hd.size(), c.hdiutil_calls) << c.name;
    std::vector<std::string> left;
    // The folder under TMPDIR has a changing name, so it is cut off: "<folder>/mnt/Acme.app"
    // becomes "mnt/Acme.app". Entries at the top level have no slash and are not listed.
    for (const auto& e : left_in_tmp())
      if (e.find('/') != std::string::npos) left.push_back(e.substr(e.find('/') + 1));
    EXPECT_EQ(left, c.left) << c.name;
    // The case without hdiutil has no arguments to look at.
    if (hd.empty()) continue;
    // Index 6 is the word after -mountpoint: attach is 0, the four flags are 1 to 4, and
    // -mountpoint is 5.
    const std::string mnt = hd[0].argv[6];
    EXPECT_TRUE(fs::path(mnt).parent_path().filename().string().starts_with("portlark-dmg-")) << mnt;
    EXPECT_EQ(joined(hd[0].argv), "attach -nobrowse -readonly -noverify -noautoopen -mountpoint " + mnt + " " +
                                      (product / "App-1.4.0.dmg").string());
    // The same mount point has to be detached, with -force. The call is also made in the case
    // where it then fails.
    if (hd.size() > 1) EXPECT_EQ(joined(hd[1].argv), "detach " + mnt + " -force");
  }
}

TEST_F(HomebrewRun, Failures) {
  struct Case {
    std::vector<std::string> rules;
    std::string error;
  };
  // The cases follow the run step by step: reading the release, finding the asset, reading the
  // cask and looking for the tap. Only a clear "not found" lets the run go on; another error, such
  // as 403 or a lost connection, must stop it.
  const std::vector<Case> cases = {
      {{rule(R"({"prefix":["release","view"]})", 1, "", "HTTP 502: Bad Gateway\n")},
       "could not read the GitHub release v1.4.0 of acme/app: HTTP 502: Bad Gateway; publish it first"},
      {{rule(R"({"prefix":["release","view"]})", 0, R"({"assets":[{"name":"Other.zip"}]})")},
       "the GitHub release v1.4.0 of acme/app has no asset for App-1.4.0.zip; publish the release with this file "
       "first"},
      {{rule(R"({"prefix":["release","view"]})", 0, "<html>")}, "unexpected gh output: "},
      {{kRelease, rule(R"({"prefix":["api"]})", 1, "", "HTTP 403: Forbidden\n")},
       "could not read Casks/acme.rb in acme/homebrew-tap: HTTP 403: Forbidden"},
      {{kRelease, rule(R"({"prefix":["api"]})", 0, "oops")}, "unexpected gh api output: "},
      {{kRelease, kNoFile, rule(R"({"prefix":["repo","view"]})", 1, "", "connection reset\n")},
       "could not look for acme/homebrew-tap: connection reset"},
  };
  for (const auto& c : cases) {
    auto r = execute(input(), c.rules);
    EXPECT_EQ(r.status, 1) << c.error;
    // Only the start is compared, because after "unexpected gh output: " comes the parser's own
    // wording.
    EXPECT_TRUE(testkit::lines(r.err).back().starts_with(c.error)) << r.err;
    // The point of the whole table is that a run that fails before its upload has changed nothing.
    for (const auto& call : calls("gh")) EXPECT_EQ(call.find("PUT"), std::string::npos) << c.error;
  }
}

// ---- Scoop ----

struct ScoopRun : ManifestRun {
  // The first name holds the version and the processor, the second only the processor. Tests use
  // the difference to check how URLs for later versions are made.
  void SetUp() override {
    ManifestRun::SetUp();
    testkit::write_file(product / "app-2.0.1-x64.zip", "zip bytes");
    testkit::write_file(product / "app-arm64.exe", "exe bytes");
  }
  // Sets the platform that base() leaves out, and replaces the label and version that it filled in
  // for the Homebrew case.
  PublishInput input() const {
    auto in = base("scoop", "app-2.0.1-x64.zip", "zip");
    in.config.label = "Scoop";
    in.config.settings["bucket"] = "acme/scoop-apps";
    in.product.summary = "A fast note taker.";
    in.version = "2.0.1";
    in.artifacts[0].platform = pl::model::Platform::windows;
    return in;
  }
  // Works out the sum with another program, so the expected hash does not depend on the code under
  // test.
  static std::string sha_of(const fs::path& p) {
    return testkit::run_program("sha256sum", {p.string()}).out.substr(0, 64);
  }
};

// The second asset has no "url", so its address has to be put together from the repository, the
// tag and the file name.
const std::string kScoopListing =
    R"({"assets":[{"name":"app-2.0.1-x64.zip","url":"https://github.com/acme/app/releases/download/v2.0.1/app-2.0.1-x64.zip"},)"
    R"({"name":"app-arm64.exe"}]})";

TEST_F(ScoopRun, NewBucketThenUnchanged) {
  const std::string release = rule(R"({"prefix":["release","view"]})", 0, kScoopListing);
  // kWrite stands before kNoFile for the same reason as in the tap test: an upload starts with
  // "api" as well.
  auto r =
      execute(input(), {release, kWrite, kNoFile,
                        rule(R"({"prefix":["repo","view"]})", 1, "", "GraphQL: Could not resolve to a Repository\n")});
  ASSERT_EQ(r.status, 0) << r.err << r.out;
  EXPECT_TRUE(has_line(r.out, "info Made the public repository acme/scoop-apps.")) << r.out;
  // The fourth call, after the release, the manifest and the repository were looked up.
  EXPECT_EQ(calls("gh")[3],
            "repo create acme/scoop-apps --public --add-readme --description Scoop bucket made by Portlark");
  // Compared as whole text, so the four-space indent, the order of the members and the closing
  // line break are fixed too. "x64" in the file name leads to "64bit". In autoupdate 2.0.1 turns
  // into $version, twice in the URL, while the url above keeps the real version.
  const std::string manifest =
      "{\n    \"version\": \"2.0.1\",\n    \"description\": \"A fast note taker\",\n    \"homepage\": "
      "\"https://github.com/acme/app\",\n    \"license\": \"Unknown\",\n    \"architecture\": {\n        \"64bit\": "
      "{\n            \"url\": \"https://github.com/acme/app/releases/download/v2.0.1/app-2.0.1-x64.zip\",\n"
      "            \"hash\": \"" +
      sha_of(product / "app-2.0.1-x64.zip") +
      "\"\n        }\n    },\n    \"bin\": \"acme.exe\",\n    \"checkver\": {\n        \"github\": "
      "\"https://github.com/acme/app\"\n    },\n    \"autoupdate\": {\n        \"architecture\": {\n            "
      "\"64bit\": {\n                \"url\": "
      "\"https://github.com/acme/app/releases/download/v$version/app-$version-x64.zip\"\n            }\n        }\n"
      "    }\n}\n";
  EXPECT_EQ(written_text(), manifest);
  EXPECT_EQ(*body().find("message")->as_string(), "acme 2.0.1");
  EXPECT_EQ(last_line(r.out),
            R"({"url":"https://github.com/acme/scoop-apps/blob/HEAD/bucket/acme.json","remote_id":"c0ffee1234",)"
            R"("manual_steps":[],"already_published":false,"by_hand":false,"processing":false})");

  // Feeds back exactly the text that the first run had to write, so the second run must find no
  // difference.
  r = execute(input(), {release, kWrite,
                        rule(R"({"prefix":["api"]})", 0,
                             R"({"sha":"s1","content":)" + as_json(pl::base64::encode(manifest)) + "}")});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(has_line(r.out, "info bucket/acme.json already has 2.0.1.")) << r.out;
  EXPECT_NE(last_line(r.out).find(R"("remote_id":"bucket/acme.json","manual_steps":[],"already_published":true)"),
            std::string::npos)
      << r.out;
  // Two reads and no upload. This is what makes a repeated run harmless.
  EXPECT_EQ(calls("gh").size(), 2u);
}

// A second processor as a portable program; the old manifest is replaced.
TEST_F(ScoopRun, ReplacedManifestWithAPortableProgram) {
  auto in = input();
  // The second artifact is a bare program, not an archive, and it too needs its platform set.
  pl::model::Artifact exe;
  exe.path = product / "app-arm64.exe";
  exe.kind = "exe";
  exe.platform = pl::model::Platform::windows;
  in.artifacts.push_back(exe);
  in.config.settings["license"] = "MIT";
  in.config.settings["branch"] = "main";
  // The old content differs from the new manifest, so the run uploads and passes on the sha
  // "old9".
  auto r = execute(in, {rule(R"({"prefix":["release","view"]})", 0, kScoopListing), kWrite,
                        rule(R"({"prefix":["api"]})", 0, R"({"sha":"old9","content":"e30="})")});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(calls("gh")[1], "api repos/acme/scoop-apps/contents/bucket/acme.json?ref=main");
  EXPECT_TRUE(json::to_compact(body()).ends_with(R"(,"sha":"old9","branch":"main"})"));
  const std::string text = written_text();
  // The "#/acme.exe" at the end makes Scoop save the download under that name, which has to fit
  // the "bin" entry.
  const std::string exe_url = "https://github.com/acme/app/releases/download/v2.0.1/app-arm64.exe#/acme.exe";
  EXPECT_NE(text.find("        \"arm64\": {\n            \"url\": \"" + exe_url + "\",\n            \"hash\": \"" +
                      sha_of(product / "app-arm64.exe") + "\"\n        }\n"),
            std::string::npos)
      << text;
  // The file name app-arm64.exe holds no version, so only the tag part of the URL gets $version.
  EXPECT_NE(text.find("            \"arm64\": {\n                \"url\": "
                      "\"https://github.com/acme/app/releases/download/v$version/app-arm64.exe#/acme.exe\"\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("\"license\": \"MIT\""), std::string::npos);
  // The order in the manifest is fixed, with 64bit first.
  EXPECT_LT(text.find("\"64bit\""), text.find("\"arm64\""));
  EXPECT_NE(last_line(r.out).find(R"("remote_id":"c0ffee1234")"), std::string::npos);
}

TEST_F(ScoopRun, ReleaseMissingOrWithoutTheFile) {
  struct Case {
    std::string release;
    std::string error;
  };
  // A release that is missing and a release without the file get different messages, because the
  // user has to do different things: publish the release, or publish it with this file.
  const std::vector<Case> cases = {
      {rule(R"({"prefix":["release","view"]})", 1, "", "HTTP 404: Not Found\n"),
       "The GitHub release v2.0.1 of acme/app does not exist yet, and the Scoop manifest downloads from it. Publish "
       "it first with a GitHub Releases destination (with app-2.0.1-x64.zip among its files), then run this again."},
      {rule(R"({"prefix":["release","view"]})", 0, R"({"assets":[]})"),
       "the GitHub release v2.0.1 of acme/app has no asset for app-2.0.1-x64.zip; publish the release with this "
       "file first"},
  };
  for (const auto& c : cases) {
    auto r = execute(input(), {c.release, kWrite});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(testkit::lines(r.err).back(), c.error);
    // kWrite is among the rules, so an upload would succeed if it were tried. The count of 1 shows
    // that the run stopped right after reading the release.
    EXPECT_EQ(calls("gh").size(), 1u);
  }
}

// ---- winget ----

constexpr std::string_view kBranch = "portlark-Tovik.MyApp-1.0.0";
// The layout of winget-pkgs: the first letter in lower case, then the parts of the identifier,
// then the version. "Tovik.MyApp" at 1.0.0 gives t/Tovik/MyApp/1.0.0.
constexpr std::string_view kFolder = "manifests/t/Tovik/MyApp/1.0.0";
const std::string kSetupUrl = "https://github.com/tovik/app/releases/download/v1.0.0/Setup.exe";

struct WingetRun : ManifestRun {
  void SetUp() override {
    ManifestRun::SetUp();
    testkit::write_file(product / "Setup.exe", "setup bytes");
  }
  // repo is set again because base() names another one, and the URLs expected in these tests are
  // built on tovik/app.
  PublishInput input() const {
    auto in = base("winget", "Setup.exe", "exe");
    in.config.label = "winget";
    in.config.settings["identifier"] = "Tovik.MyApp";
    in.config.settings["repo"] = "tovik/app";
    in.config.settings["license"] = "MIT";
    in.version = "1.0.0";
    in.artifacts[0].platform = pl::model::Platform::windows;
    return in;
  }
  // Matches a call by its full argument list, where "prefix" and "contains" match a part. This
  // keeps the read of a folder apart from the read of a folder below it.
  static std::string args(std::vector<std::string> words) {
    return R"({"args":)" + json::to_compact(json::Value(json::Array(words.begin(), words.end()))) + "}";
  }
  // These three answers bring a run to the point where it knows the account "me" and its earlier
  // pull requests. state=all is part of the call, so that closed and merged ones are seen too.
  std::vector<std::string> common_rules(std::string pulls) const {
    return {
        rule(R"({"prefix":["release","view"]})", 0,
             R"({"assets":[{"name":"Setup.exe","url":")" + kSetupUrl + R"("}]})"),
        rule(args({"api", "user"}), 0, R"({"login":"me"})"),
        rule(args({"api", fmt::format("repos/microsoft/winget-pkgs/pulls?head=me:{}&state=all", kBranch)}), 0, pulls)};
  }
};

TEST_F(WingetRun, SentBeforeOrAlreadyUpstream) {
  struct Case {
    std::string pulls;
    bool upstream;
    std::string line;
    std::string url;
  };
  // A request closed without a merge does not count as sent. In the second case it is passed over
  // and the merged one after it is used, whose state GitHub also gives as "closed". With an empty
  // list the folder in winget-pkgs decides.
  const std::vector<Case> cases = {
      {R"([{"state":"open","html_url":"https://github.com/microsoft/winget-pkgs/pull/9"}])", false,
       "info Tovik.MyApp 1.0.0 was already sent (open).", "https://github.com/microsoft/winget-pkgs/pull/9"},
      {R"([{"state":"closed","merged_at":null},{"state":"closed","merged_at":"2026-01-02T00:00:00Z","html_url":"u2"}])",
       false, "info Tovik.MyApp 1.0.0 was already sent (closed).", "u2"},
      {"[]", true, "info Tovik.MyApp 1.0.0 is already in microsoft/winget-pkgs.",
       "https://github.com/microsoft/winget-pkgs/tree/master/manifests/t/Tovik/MyApp/1.0.0"},
  };
  for (const auto& c : cases) {
    auto rules = common_rules(c.pulls);
    // Added in all cases, but asked for only in the last one, as the call counts below show.
    rules.push_back(rule(args({"api", "repos/microsoft/winget-pkgs/contents/" + std::string(kFolder)}),
                         c.upstream ? 0 : 1, "{}", c.upstream ? "" : "HTTP 404: Not Found"));
    auto r = execute(input(), rules);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(has_line(r.out, c.line)) << r.out;
    EXPECT_EQ(last_line(r.out),
              R"({"url":")" + c.url + R"(","remote_id":")" + c.url +
                  R"(","manual_steps":[],"already_published":true,"by_hand":false,"processing":false})");
    // The release, the account and the pull requests make three calls. The look into winget-pkgs
    // is the fourth and is left out when an earlier request was found.
    EXPECT_EQ(calls("gh").size(), c.upstream ? 4u : 3u);
  }
}

// A new package: the fork is asked for and waited for, an old branch is
// reused, one manifest already holds its text, and the pull request opens.
TEST_F(WingetRun, SentForReview) {
  auto in = input();
  const std::string sha = testkit::run_program("sha256sum", {(product / "Setup.exe").string()}).out.substr(0, 64);
  // The expected texts come from the same function that the run uses, so this test checks which
  // files are sent and how, not the wording of the manifests.
  const auto texts = pl::publish::winget::manifests(in, "Tovik.MyApp", "Tovik", "Acme", "https://github.com/tovik/app",
                                                    "MIT", {{"nullsoft", kSetupUrl, sha, std::nullopt, "x64"}});
  // gh that fails the first two reads of the fresh fork.
  const fs::path wrapper = t / "wrap" / "gh";
  // A new fork is not there at once. The script counts the reads in a file: with the count at 0
  // and 1 it answers 404, and from 2 on it hands over to the fake. The failed reads do not reach
  // the fake and so are missing from calls().
  testkit::write_exec_script(wrapper,
                             "if [ \"$*\" = \"api repos/me/winget-pkgs\" ]; then\n"
                             "  n=$(cat \"$PL_FAKE_DIR/fork-reads\" 2>/dev/null || echo 0)\n"
                             "  echo $((n+1)) > \"$PL_FAKE_DIR/fork-reads\"\n"
                             "  if [ \"$n\" -lt 2 ]; then echo 'HTTP 404: Not Found' >&2; exit 1; fi\n"
                             "fi\nexec \"" +
                                 (tools.bin_dir() / "gh").string() + "\" \"$@\"\n");
  // This replaces the path from base(). The script then runs the fake itself for everything else.
  in.config.settings["tool_path.gh"] = wrapper.string();
  // The three manifest files share this start and differ in their ending, so rules and checks
  // below add just the ending.
  const std::string at = "repos/me/winget-pkgs/contents/" + std::string(kFolder) + "/Tovik.MyApp";
  // The files are read from the branch for this version, not from the fork's default branch.
  const std::string ref = "?ref=" + std::string(kBranch);
  // The earlier request was closed without a merge, so it must not stop the run.
  auto rules = common_rules(R"([{"state":"closed","merged_at":null,"html_url":"old"}])");
  // The uploads are told apart by their path: the call ends in the path, --input and the file, so
  // arg:-3 is the path and each body gets its own copy. The 409 from merge-upstream and the 422
  // for the existing branch are both to be survived. The three reads give the three possible
  // states of a file: same text, other text and missing.
  for (const auto& r : std::vector<std::string>{
           rule(R"({"contains":["PUT"]})", 0, "{}", "", R"("copy":[["{arg:-1}","{dir}/put/{arg:-3}"]])"),
           rule(args({"api", "repos/microsoft/winget-pkgs/contents/" + std::string(kFolder)}), 1, "", "HTTP 404"),
           rule(args({"api", "repos/microsoft/winget-pkgs/contents/manifests/t/Tovik/MyApp"}), 1, "",
                "gh: Not Found (HTTP 404)"),
           rule(R"({"prefix":["repo","fork"]})", 0, ""),
           rule(args({"api", "repos/me/winget-pkgs"}), 0, R"({"default_branch":"main"})"),
           rule(R"({"contains":["repos/me/winget-pkgs/merge-upstream"]})", 1, "", "HTTP 409: conflict"),
           rule(args({"api", "repos/me/winget-pkgs/git/ref/heads/main"}), 0, R"({"object":{"sha":"abc123"}})"),
           rule(R"({"contains":["repos/me/winget-pkgs/git/refs"]})", 1, "", "HTTP 422: Reference already exists"),
           rule(args({"api", at + ".yaml" + ref}), 0,
                R"({"sha":"v1","content":)" + as_json(pl::base64::encode(texts.version)) + "}"),
           rule(args({"api", at + ".installer.yaml" + ref}), 0, R"({"sha":"old","content":"b2xk"})"),
           rule(args({"api", at + ".locale.en-US.yaml" + ref}), 1, "", "HTTP 404: Not Found"),
           rule(R"({"prefix":["pr","create"]})", 0,
                "Creating pull request\n\nhttps://github.com/microsoft/winget-pkgs/pull/77\r\nWarning: x\n"),
       })
    rules.push_back(r);
  // A short wait for the fresh fork.
  auto r = execute(in, rules, {}, [&](pl::secrets::Secrets&, pl::jobs::JobCtx& job) {
    // Calls run directly to pass 10 ms as the wait, so that the two failed reads of the fork do
    // not slow the test.
    return pl::publish::winget::run(in, job, std::chrono::milliseconds(10));
  });
  ASSERT_EQ(r.status, 0) << r.err << r.out;
  auto out = testkit::lines(r.out);
  // The message comes once, although the run had to wait twice.
  EXPECT_EQ(std::count(out.begin(), out.end(), "info Waiting for GitHub to finish making the fork."), 1);
  for (std::string line : {"info The earlier pull request was closed without a merge; sending the manifests again.",
                           "info Could not bring the fork up to date; using it as it is.",
                           "info Sent to winget-pkgs for review. It is not published until the pull request is "
                           "merged."})
    EXPECT_TRUE(has_line(r.out, line)) << line << "\n" << r.out;
  // Two reads that failed and one that worked.
  EXPECT_EQ(testkit::read_file(tools.dir() / "fork-reads"), "3\n");
  // The URL is taken from the middle of gh's output: there is text before it, a "\r" behind it and
  // a warning after it. already_published is false because the package still has to pass the
  // review.
  EXPECT_EQ(
      last_line(r.out),
      R"({"url":"https://github.com/microsoft/winget-pkgs/pull/77","remote_id":"https://github.com/microsoft/winget-pkgs/pull/77",)"
      R"("manual_steps":["Sent for review. Microsoft's checks run first, then a moderator reviews the pull request; )"
      R"(it can take days. The pull request page shows the status and any questions."],"already_published":false,)"
      R"("by_hand":false,"processing":false})");

  // Gives the body uploaded for one manifest, or nothing if it was not uploaded, so that a skipped
  // file can be checked as well.
  auto written = [&](const std::string& name) -> std::optional<json::Value> {
    const fs::path p = tools.dir() / "put" / (at + name);
    if (!fs::exists(p)) return std::nullopt;
    return json::parse_value(testkit::read_file(p)).value();
  };
  // The version manifest on the branch already has the right text, so it must not be sent again.
  EXPECT_FALSE(written(".yaml"));
  const auto installer = written(".installer.yaml");
  const auto locale = written(".locale.en-US.yaml");
  // Both are dereferenced below, so the test has to stop here if one is missing.
  ASSERT_TRUE(installer && locale);
  // The file was there with other text, so its sha "old" goes along. The locale file checked next
  // is new and has no sha.
  EXPECT_EQ(json::to_compact(*installer), R"({"message":"Tovik.MyApp version 1.0.0","content":")" +
                                              pl::base64::encode(texts.installer) + R"(","sha":"old","branch":")" +
                                              std::string(kBranch) + R"("})");
  EXPECT_EQ(json::to_compact(*locale), R"({"message":"Tovik.MyApp version 1.0.0","content":")" +
                                           pl::base64::encode(texts.locale) + R"(","branch":")" + std::string(kBranch) +
                                           R"("})");
  const auto gh = calls("gh");
  // The fork is asked for once and not again while waiting.
  EXPECT_EQ(std::count(gh.begin(), gh.end(), "repo fork microsoft/winget-pkgs --clone=false"), 1);
  // The pull request must be the last step, after the files are on the branch. The title starts
  // with "New package" because the folder of the package, one level above the version, was not
  // found either.
  EXPECT_EQ(gh.back(), "pr create --repo microsoft/winget-pkgs --head me:" + std::string(kBranch) +
                           " --base master --title New package: Tovik.MyApp version 1.0.0 --body Tovik.MyApp 1.0.0, "
                           "sent with Portlark. The installers are the files of the GitHub release tovik/app (their "
                           "SHA-256 is in the installer manifest).");
}

TEST_F(WingetRun, Failures) {
  struct Case {
    std::map<std::string, std::string> settings;
    std::vector<std::string> rules;
    std::string error;
  };
  // Depends on the account "me", which comes from the login or from the owner in the "fork"
  // setting.
  const std::string pulls =
      args({"api", fmt::format("repos/microsoft/winget-pkgs/pulls?head=me:{}&state=all", kBranch)});
  // This asset has no url, unlike the one in common_rules. These cases end before a manifest is
  // sent, so it does not matter here.
  const std::string release = rule(R"({"prefix":["release","view"]})", 0, R"({"assets":[{"name":"Setup.exe"}]})");
  // Says that this version is not in winget-pkgs yet, which lets a case go on to the fork.
  const std::string upstream_none =
      rule(args({"api", "repos/microsoft/winget-pkgs/contents/" + std::string(kFolder)}), 1, "", "HTTP 404");
  // The rules grow longer from case to case, so that each run fails one step later. The login
  // "me&state=x" must be refused because it would change the query for the pull requests. With the
  // "fork" setting the owner is known without asking for the account, and where no default_branch
  // is given, the head of master is read.
  const std::vector<Case> cases = {
      {{},
       {rule(R"({"prefix":["release","view"]})", 1, "", "release not found")},
       "The GitHub release v1.0.0 of tovik/app does not exist yet, and the winget manifest downloads from it. Publish "
       "it first with a GitHub Releases destination (with Setup.exe among its files), then run this again."},
      {{}, {release, rule(args({"api", "user"}), 0, "nope")}, "unexpected gh api output: "},
      {{},
       {release, rule(args({"api", "user"}), 0, R"({"id":1})")},
       "gh did not say which GitHub account is signed in"},
      {{},
       {release, rule(args({"api", "user"}), 0, R"({"login":"me&state=x"})")},
       "gh did not say which GitHub account is signed in"},
      {{{"fork", "me/winget-pkgs"}},
       {release, rule(pulls, 1, "", "HTTP 500")},
       "could not look up earlier pull requests for Tovik.MyApp 1.0.0, so nothing was sent: HTTP 500"},
      {{{"fork", "me/winget-pkgs"}},
       {release, rule(pulls, 0, "<")},
       "unexpected gh api output for the pull requests: "},
      {{{"fork", "me/winget-pkgs"}},
       {release, rule(pulls, 0, "[]"),
        rule(args({"api", "repos/microsoft/winget-pkgs/contents/" + std::string(kFolder)}), 1, "", "HTTP 502")},
       "could not check whether Tovik.MyApp 1.0.0 is already in microsoft/winget-pkgs, so nothing was sent: HTTP 502"},
      {{{"fork", "me/winget-pkgs"}},
       {release, rule(pulls, 0, "[]"), upstream_none, rule(args({"api", "repos/me/winget-pkgs"}), 0, "{}"),
        rule(R"({"contains":["repos/me/winget-pkgs/git/ref/heads/master"]})", 0, R"({"object":{}})")},
       "could not read the head of me/winget-pkgs"},
      {{{"fork", "me/winget-pkgs"}},
       {release, rule(pulls, 0, "[]"), upstream_none,
        rule(R"({"contains":["repos/me/winget-pkgs/git/refs"]})", 1, "", "HTTP 403: Forbidden"),
        rule(R"({"contains":["repos/me/winget-pkgs/git/ref/heads/master"]})", 0, R"({"object":{"sha":"a1"}})")},
       "could not make the branch portlark-Tovik.MyApp-1.0.0 in me/winget-pkgs: HTTP 403: Forbidden"},
  };
  for (const auto& c : cases) {
    auto in = input();
    // Added to the settings from input(), which stay as they are.
    for (const auto& [k, v] : c.settings) in.config.settings[k] = v;
    auto r = execute(in, c.rules);
    EXPECT_EQ(r.status, 1) << c.error << r.out;
    // The cases that end in "output: " give only the start of the message, as the parser's text
    // follows it.
    EXPECT_TRUE(testkit::lines(r.err).back().starts_with(c.error)) << r.err;
    // Whatever the step that failed, no file may have been uploaded and no pull request opened.
    for (const auto& call : calls("gh")) {
      EXPECT_EQ(call.find("PUT"), std::string::npos);
      EXPECT_FALSE(call.starts_with("pr create"));
      // A fork named in the settings is used as it is, so the run must not ask GitHub to make one.
      if (c.settings.contains("fork")) EXPECT_FALSE(call.starts_with("repo fork")) << call;
    }
  }
}

}  // namespace
