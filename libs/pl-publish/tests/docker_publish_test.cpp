// The Docker destination's run against a real registry
// (Debian's docker-registry with htpasswd sign-in) on 127.0.0.1. No Docker
// engine runs here, so the docker program is a stand-in that hands the
// registry work to skopeo with the private config.json it was given, and
// records what it saw while it ran.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "kind_calls.hpp"
#include "pl/base/encoding.hpp"
#include "pl/json/json.hpp"
#include "pl/net/http.hpp"
#include "pl/publish/input.hpp"
#include "testkit/http_server.hpp"
#include "testkit/testkit.hpp"

namespace {

namespace fs = std::filesystem;
using pl::publish::PublishInput;

// The registry's password file is made from this value, and the tests look for it in the output
// both as it stands and in its base64 form.
constexpr std::string_view kToken = "reg-token-5b1e9c04";

// A one-layer OCI image in a layout folder, as the stand-in's build.
constexpr std::string_view kMakeImage = R"(
import gzip, hashlib, io, json, os, sys, tarfile
out = sys.argv[1]
os.makedirs(out + "/blobs/sha256", exist_ok=True)
def blob(data):
    d = hashlib.sha256(data).hexdigest()
    open(out + "/blobs/sha256/" + d, "wb").write(data)
    return "sha256:" + d, len(data)
raw = io.BytesIO()
with tarfile.open(fileobj=raw, mode="w") as t:
    info = tarfile.TarInfo("VERSION"); info.size = 6; t.addfile(info, io.BytesIO(b"1.2.3\n"))
ld, ls = blob(gzip.compress(raw.getvalue(), mtime=0))
cd, cs = blob(json.dumps({"architecture": "amd64", "os": "linux", "rootfs": {"type": "layers",
    "diff_ids": ["sha256:" + hashlib.sha256(raw.getvalue()).hexdigest()]}}).encode())
md, ms = blob(json.dumps({"schemaVersion": 2, "mediaType": "application/vnd.oci.image.manifest.v1+json",
    "config": {"mediaType": "application/vnd.oci.image.config.v1+json", "digest": cd, "size": cs},
    "layers": [{"mediaType": "application/vnd.oci.image.layer.v1.tar+gzip", "digest": ld, "size": ls}]}).encode())
json.dump({"schemaVersion": 2, "manifests": [{"mediaType": "application/vnd.oci.image.manifest.v1+json",
    "digest": md, "size": ms, "annotations": {"org.opencontainers.image.ref.name": "image"}}]}, open(out + "/index.json", "w"))
json.dump({"imageLayoutVersion": "1.0.0"}, open(out + "/oci-layout", "w"))
)";

// A private registry for one test. After construction either why_not is empty and the registry
// answers on host(), or why_not holds the reason and the test has to skip.
struct Registry {
  testkit::TempDir dir;
  // Held until the registry goes, which binds it itself.
  const testkit::HeldPort held;
  // Members are initialised in the order they are declared, so held has to stand above this line.
  int port = held.port();
  std::string why_not;
  // Stays 0 when nothing was started, and the destructor then sends no signal; kill with 0 would
  // reach the whole process group of the test.
  pid_t pid = 0;

  Registry() {
    if (::access("/usr/bin/docker-registry", X_OK) != 0 || ::access("/usr/bin/skopeo", X_OK) != 0 ||
        ::access("/usr/bin/htpasswd", X_OK) != 0) {
      why_not = "docker-registry, skopeo or htpasswd is not installed (scripts/install-deps installs them)";
      // Leaves a complete object behind with pid still 0, so the destructor runs as usual and the
      // test can read the reason.
      return;
    }
    // The options ask for a bcrypt entry, the password taken from the arguments and the result on
    // standard output. The registry accepts only bcrypt entries in this file.
    auto made = testkit::run_program("/usr/bin/htpasswd", {"-Bbn", "alice", std::string(kToken)});
    testkit::write_file(dir / "htpasswd", made.out);
    // The doubled braces are fmt's way to write a single one; the file itself holds YAML maps in
    // braces.
    testkit::write_file(dir / "config.yml", fmt::format("version: 0.1\nlog: {{ level: error }}\n"
                                                        "storage: {{ filesystem: {{ rootdirectory: {} }} }}\n"
                                                        "http: {{ addr: 127.0.0.1:{} }}\n"
                                                        "auth: {{ htpasswd: {{ realm: test, path: {} }} }}\n",
                                                        (dir / "data").string(), port, (dir / "htpasswd").string()));
    // A watcher ends the registry with this program, however this program ends.
    auto started = testkit::run_program(
        "/bin/sh", {"-c", fmt::format("(exec /usr/bin/docker-registry serve '{}' >'{}' 2>&1 </dev/null) & v=$!; "
                                      "(while kill -0 {} 2>/dev/null; do sleep 1; done; kill $v) >/dev/null 2>&1 "
                                      "</dev/null & echo $v",
                                      (dir / "config.yml").string(), (dir / "log.txt").string(), ::getpid())});
    // The shell prints the id of the background process, which exec has turned into the registry
    // itself, so a signal to it needs no detour through a shell. Output without a number becomes 0
    // and counts as a failed start.
    pid = static_cast<pid_t>(std::atoi(started.out.c_str()));
    auto client = pl::http::Client::create({}).value();
    const std::string v2 = fmt::format("http://127.0.0.1:{}/v2/", port);
    // A 401 is the sign of readiness: the request carries no credentials, so this answer shows
    // both that the registry listens and that sign-in is in force. A 200 would mean that it lets
    // everyone in.
    if (pid <= 0 || !testkit::wait_until([&] {
          auto a = client.send(pl::http::Request{.url = v2});
          return a && a->status == 401;
        }))
      why_not = "docker-registry did not start: " + testkit::read_file(dir / "log.txt");
  }
  ~Registry() {
    // Sent before the members are destroyed, so the registry is told to stop while its data folder
    // still exists.
    if (pid > 0) ::kill(pid, SIGTERM);
  }
  std::string host() const { return fmt::format("127.0.0.1:{}", port); }
};

struct DockerPublish : ::testing::Test {
  testkit::TempDir t;
  testkit::FakeTools tools{t / "home"};
  fs::path state = t / "state";
  fs::path program = t / "bin/docker";

  void SetUp() override {
    fs::create_directories(state);
    fs::create_directories(t / "product");
    fs::create_directories(t / "tmp");
    testkit::write_file(state / "mkoci.py", kMakeImage);
    const std::string s = state.string();
    // Files are named after the subcommand, so config-push.json is what docker push was given;
    // calls without DOCKER_CONFIG are listed in unconfigured instead. The positions follow the
    // real command lines: in "buildx imagetools create --tag A B" the new tag A is $5 and the
    // source B is $6. An existing refuse-tag file makes that command fail.
    testkit::write_exec_script(
        program,
        "state='" + s + "'\n"
        "printf '%s\\n' \"$*\" >> \"$state/calls\"\n"
        "auth=()\n"
        "if [ -n \"${DOCKER_CONFIG:-}\" ]; then\n"
        "  stat -c %a \"$DOCKER_CONFIG/config.json\" > \"$state/mode-$1\"\n"
        "  cp \"$DOCKER_CONFIG/config.json\" \"$state/config-$1.json\"\n"
        "  ls \"$DOCKER_CONFIG\" > \"$state/listing-$1\"\n"
        "  echo \"$DOCKER_CONFIG\" > \"$state/folder\"\n"
        "  auth=(--authfile \"$DOCKER_CONFIG/config.json\")\n"
        "else echo \"$1\" >> \"$state/unconfigured\"; fi\n"
        "case \"$1\" in\n"
        "  manifest) exec skopeo inspect --tls-verify=false \"${auth[@]}\" \"docker://$3\" ;;\n"
        "  build) exec python3 \"$state/mkoci.py\" \"$state/oci\" ;;\n"
        "  push) skopeo copy --dest-tls-verify=false \"${auth[@]}\" --digestfile \"$state/digest\" "
        "\"oci:$state/oci:image\" \"docker://$2\" >/dev/null || exit 1\n"
        "        echo \"${2##*:}: digest: $(cat \"$state/digest\") size: 528\" ;;\n"
        "  buildx) if [ -e \"$state/refuse-tag\" ]; then echo 'ERROR: denied: requested access to the resource is "
        "denied' >&2; exit 1; fi\n"
        "          exec skopeo copy --src-tls-verify=false --dest-tls-verify=false \"${auth[@]}\" \"docker://$6\" "
        "\"docker://$5\" ;;\n"
        "esac\n");
  }
  PublishInput input(std::map<std::string, std::string> settings) const {
    PublishInput in;
    in.product.id = "acme";
    in.product.name = "Acme";
    in.product.root = t / "product";
    in.product.added = "2024-01-01T00:00:00Z";
    in.config.kind = "docker";
    in.config.label = "Docker";
    // Set after the case's own settings have come in, so no case can reach a real docker by
    // mistake.
    settings["tool_path.docker"] = program.string();
    in.config.settings = std::move(settings);
    in.version = "1.2.3";
    return in;
  }
  testkit::RunResult execute(const PublishInput& in, const kind_calls::Given& given) {
    auto env = tools.env();
    env["PORTLARK_HOME"] = (t / "store").string();
    // Points temporary files into the test's folder, away from the machine's shared one.
    env["TMPDIR"] = (t / "tmp").string();
    return kind_calls::execute(in, given, env);
  }
  // A file that was never written reads as "", so a test can compare with "" to say that a command
  // did not run.
  std::string seen(const std::string& name) const {
    return fs::exists(state / name) ? testkit::read_file(state / name) : "";
  }
  static std::string last_line(const std::string& out) {
    auto lines = testkit::lines(out);
    return lines.empty() ? "" : lines.back();
  }
};

TEST_F(DockerPublish, BuildsPushesThenOnlyMovesTheTag) {
  // Local to the test, so the registry starts empty and the first run cannot find 1.2.3 in it.
  Registry registry;
  if (!registry.why_not.empty()) GTEST_SKIP() << registry.why_not;
  const std::string image = registry.host() + "/team/app";
  const auto in = input({{"image", image}, {"username", "alice"}});
  // The key holds the registry's host with its port, the same text that appears under auths in the
  // private config.
  const kind_calls::Given secret{{"docker:" + registry.host(), std::string(kToken)}};

  auto first = execute(in, secret);
  ASSERT_EQ(first.status, 0) << first.err << first.out;
  // The form in which docker's config.json keeps a sign-in: user, colon and token in base64.
  const std::string auth = pl::base64::encode("alice:" + std::string(kToken));
  EXPECT_EQ(seen("config-push.json"), R"({"auths":{")" + registry.host() + R"(":{"auth":")" + auth + R"("}}})");
  // Readable and writable by the owner alone, noted while the push was running because the folder
  // is gone afterwards.
  EXPECT_EQ(seen("mode-push"), "600\n");
  EXPECT_EQ(seen("unconfigured"), "build\n") << "only the build runs without the private config";
  auto result = pl::json::parse_value(last_line(first.out)).value();
  // A run that pushes reports the digest the registry gave the image; the second run below pushes
  // nothing and reports the image with its tag instead.
  EXPECT_EQ(*result.find("remote_id")->as_string(), testkit::read_file(state / "digest"));
  EXPECT_TRUE(result.find("url")->is_null());
  EXPECT_EQ(result.find("already_published")->as_bool(), false);
  // Base64 hides nothing, so the encoded sign-in must stay out of the output just like the token.
  for (const auto& word : {std::string(kToken), auth}) EXPECT_EQ((first.out + first.err).find(word), std::string::npos);
  EXPECT_FALSE(fs::exists(testkit::lines(seen("folder"))[0])) << "the private folder is gone";
  // Asks the registry directly with another program, so the tags are proven by what is stored and
  // not by what the run said.
  auto tags = testkit::run_program("/usr/bin/skopeo", {"list-tags", "--tls-verify=false", "--creds",
                                                       "alice:" + std::string(kToken), "docker://" + image});
  EXPECT_NE(tags.out.find("\"1.2.3\""), std::string::npos) << tags.out << tags.err;
  EXPECT_NE(tags.out.find("\"latest\""), std::string::npos);

  // The person's own context and plugin folders reach the private config; their credential store does not.
  testkit::write_file(tools.home() / ".docker/config.json",
                      R"({"credsStore":"desktop","currentContext":"colima","cliPluginsExtraDirs":["/opt/plugins"]})");
  fs::create_directories(tools.home() / ".docker/contexts");
  fs::create_directories(tools.home() / ".docker/buildx");
  // Clears the log of the first run, so the list checked below belongs to the second one alone.
  fs::remove(state / "calls");
  auto second = execute(in, secret);
  ASSERT_EQ(second.status, 0) << second.err << second.out;
  EXPECT_NE(second.out.find(image + ":1.2.3 already exists in the registry; moving " + image + ":latest to it."),
            std::string::npos)
      << second.out;
  // Exactly two commands: the check finds 1.2.3 and only latest is moved. A build or push here
  // would replace an image that is already published.
  EXPECT_EQ(testkit::lines(seen("calls")),
            (std::vector<std::string>{"manifest inspect " + image + ":1.2.3",
                                      "buildx imagetools create --tag " + image + ":latest " + image + ":1.2.3"}));
  EXPECT_NE(last_line(second.out).find(R"("remote_id":")" + image + R"(:1.2.3")"), std::string::npos);
  EXPECT_NE(last_line(second.out).find(R"("already_published":true)"), std::string::npos);
  // The context and the plugin folders are copied beside the sign-in, but credsStore is left out.
  // With it docker would look in that store and not use the token written here.
  EXPECT_EQ(seen("config-buildx.json"), R"({"auths":{")" + registry.host() + R"(":{"auth":")" + auth +
                                            R"("}},"currentContext":"colima","cliPluginsExtraDirs":["/opt/plugins"]})");
  // The contexts and buildx folders are visible in the private folder too, since docker looks for
  // them beside its config.json.
  EXPECT_EQ(seen("listing-buildx"), "buildx\nconfig.json\ncontexts\n");

  // A channel tag that cannot move: the run fails and says where it stays.
  testkit::write_file(state / "refuse-tag", "");
  auto stuck = execute(in, secret);
  EXPECT_EQ(stuck.status, 1);
  EXPECT_EQ(stuck.err, image + ":1.2.3 is in the registry already, but " + image +
                           ":latest could not be moved to it (ERROR: denied: requested access to the resource is "
                           "denied), so " + image +
                           ":latest stays where it was and the release is not marked current. Publish it again to "
                           "move the tag.\n");
  // Lifts the refusal again, so the two cases that follow can fail on the sign-in alone.
  fs::remove(state / "refuse-tag");

  // A token the registry refuses: Portlark's sentence names the registry and
  // the key to save before the tool's words.
  auto wrong = execute(in, {{"docker:" + registry.host(), "not-the-token"}});
  EXPECT_EQ(wrong.status, 1);
  // Only the beginning is compared, because the tool's own words come after the blank line and
  // differ between versions of it.
  EXPECT_TRUE(wrong.err.starts_with("Docker: " + registry.host() + " refused the check of " + image +
                                    ":1.2.3 with the saved token (docker:" + registry.host() +
                                    "): it may lack access to " + image +
                                    " or have expired. Save one that may push there: portlark accounts set docker:" +
                                    registry.host() + ".\n\n"))
      << wrong.err;

  // No token: no private config at all; the person's own docker login (none here) is refused.
  fs::remove(state / "unconfigured");
  auto own = execute(in, {});
  EXPECT_EQ(own.status, 1);
  // Just the check ran, and without a private config: a refused check ends the run before anything
  // is built.
  EXPECT_EQ(seen("unconfigured"), "manifest\n");
  EXPECT_TRUE(own.err.starts_with("Docker: " + registry.host() + " refused the check of " + image +
                                  ":1.2.3: docker is not signed in there with an account that may push " + image +
                                  ". Run docker login " + registry.host() +
                                  ", or save a token that may push there: portlark accounts set docker:" +
                                  registry.host() + ".\n\n"))
      << own.err;
}

TEST_F(DockerPublish, GitHubRefusingTheTokenStopsBeforeDocker) {
  testkit::HttpServer github;
  // The 401 stands for a token that GitHub does not know, so no login name can be learned from it.
  github.on("/user", {401, {}, R"({"message":"Bad credentials"})"});
  pl::http::set_base_for_tests("github", github.url(""));
  // No username is set here, which is why the run has to ask GitHub for the login that belongs to
  // the token before it can write a sign-in.
  auto r = execute(input({{"image", "ghcr.io/acme/app"}}), {{"docker:ghcr.io", "ghp_refused"}});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Docker: could not ask GitHub whose token this is: set \"username\" to your GitHub login\n");
  EXPECT_EQ(seen("calls"), "") << "no docker command ran";
  // A refused token is asked about once and not tried again.
  ASSERT_EQ(github.requests().size(), 1u);
  EXPECT_EQ(github.requests()[0].header("Authorization"), "Bearer ghp_refused");
  EXPECT_EQ(github.requests()[0].header("User-Agent"), "Portlark/0.1.0");
}

}  // namespace
