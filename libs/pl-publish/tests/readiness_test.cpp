// Destination readiness: what a configured destination still lacks, the
// Docker daemon check, the refusal sentence and the account note.
#include <gtest/gtest.h>

#include "pl/json/json.hpp"
#include "pl/model/host.hpp"
#include "pl/publish/common.hpp"
#include "pl/publish/kinds/docker.hpp"
#include "pl/publish/readiness.hpp"
#include "pl/publish/registry.hpp"
#include "pl/publish/settings.hpp"
#include "pl/publish/testing.hpp"
#include "pl/store/names.hpp"
#include "pl/store/secrets.hpp"
#include "testkit/scoped_env.hpp"
#include "testkit/testkit.hpp"

namespace {

namespace fs = std::filesystem;

namespace publish = pl::publish;
using pl::approvals::Requester;
using pl::model::DestinationConfig;
using publish::Requirement;
using publish::RequirementKind;

// A need counts as required unless the caller says otherwise, so the tables below spell out only
// the optional ones.
Requirement need(RequirementKind kind, std::string key, std::string label, bool optional = false) {
  Requirement r(kind, std::move(key), std::move(label), "help of " + label);
  r.optional = optional;
  return r;
}

// Joins the keys with single spaces in list order, so one string comparison checks which needs are
// there and also their order. Two needs give "product_id npm:token", and an empty list gives "".
std::string keys(const std::vector<Requirement>& list) {
  std::string out;
  for (const auto& r : list) out += (out.empty() ? "" : " ") + r.key;
  return out;
}

// Fixture with a secret store whose values live in memory and whose index is a file in dir. dir
// has to come before secrets, which uses it while being built. A key stored in one test is gone in
// the next, since gtest builds a new fixture each time.
struct Readiness : ::testing::Test {
  testkit::TempDir dir;
  pl::secrets::Secrets secrets{dir / "index.json", std::make_unique<pl::secrets::MemoryBackend>()};

  // Makes the test kind known before the body runs, which the lookups through the registry rely
  // on. It may run many times in one process, once for each test of this fixture.
  void SetUp() override { publish::testing::install(); }

  // Passes the needs to the test kind as JSON in its test_needs setting, the way a real config
  // would carry a setting. The assignment comes after the settings are moved in, so it replaces a
  // test_needs the caller may have passed.
  static DestinationConfig test_config(const std::vector<Requirement>& needs,
                                       std::map<std::string, std::string> settings = {}) {
    DestinationConfig c;
    c.kind = std::string(publish::testing::kKind);
    c.label = "N";
    c.settings = std::move(settings);
    c.settings["test_needs"] = pl::json::to_compact(needs);
    return c;
  }
  // Asks with the fixture's own store. The info comes from the test kind, while the needs come
  // from the config, so tests vary only the config.
  publish::SetupStatus status(const DestinationConfig& config) {
    return publish::setup_status(publish::testing::make()->info(), config, secrets);
  }
};

// Holds required and optional needs of all three kinds, and one tool, sh, that is expected to be
// there. The order matters: the expected strings below list the open needs in this same order.
const std::vector<Requirement> kEveryKind = {
    need(RequirementKind::setting, "product_id", "Product ID"),
    need(RequirementKind::setting, "extra", "Extra", true),
    need(RequirementKind::tool, "pl-nosuch-tool", "No such tool"),
    need(RequirementKind::tool, "pl-nosuch-optional", "Optional tool", true),
    need(RequirementKind::tool, "sh", "Shell"),
    need(RequirementKind::secret, "npm:token", "npm token"),
    need(RequirementKind::secret, "slack:webhook", "Slack address", true),
    need(RequirementKind::secret, "webhook:secret", "Signing secret", true),
};

TEST_F(Readiness, EveryKindOfNeedWithAndWithoutAnAccount) {
  // stored holds full keys, with the account suffix where there is one. missing is the expected
  // result in the form keys() gives, and an empty string there also means the destination is
  // ready.
  struct Case {
    std::map<std::string, std::string> settings;
    std::vector<std::string> stored;
    std::string missing;
  };
  // In the first case product_id is unset, pl-nosuch-tool is not found and npm:token is not
  // stored, so these three remain; sh is found and the optional needs are passed over. Further
  // down, a product_id of one space counts as unset, and the account "Default" means the default
  // account whatever its case, so the plain npm:token satisfies it.
  const Case cases[] = {
      {{}, {}, "product_id pl-nosuch-tool npm:token"},
      // Optional secrets count only under a named account; the signing secret never does.
      {{{"account", "work"}}, {}, "product_id pl-nosuch-tool npm:token#work slack:webhook#work"},
      {{{"account", "work"}, {"product_id", "p"}}, {"npm:token#work", "slack:webhook#work", "webhook:secret"},
       "pl-nosuch-tool"},
      // The plain key does not stand in for the account's.
      {{{"account", "work"}, {"product_id", " "}}, {"npm:token", "slack:webhook"},
       "product_id pl-nosuch-tool npm:token#work slack:webhook#work"},
      {{{"account", "Default"}, {"product_id", "p"}}, {"npm:token"}, "pl-nosuch-tool"},
      // A program path setting takes the place of the name.
      {{{"tool_path.pl-nosuch-tool", "/bin/sh"}, {"product_id", "p"}}, {"npm:token"}, ""},
  };
  for (const auto& c : cases) {
    // Each case gets a store of its own, because a key saved by an earlier case would otherwise
    // satisfy a later one. store is declared first so that its folder outlives the secrets that
    // use it.
    testkit::TempDir store;
    pl::secrets::Secrets own(store / "index.json", std::make_unique<pl::secrets::MemoryBackend>());
    for (const auto& key : c.stored) ASSERT_TRUE(own.set(key, "v"));
    auto s = publish::setup_status(publish::testing::make()->info(), test_config(kEveryKind, c.settings), own);
    EXPECT_EQ(keys(s.missing), c.missing) << c.missing;
    EXPECT_EQ(s.ready, c.missing.empty());
    // What is reported as missing is marked as required, even slack:webhook, which was declared
    // optional and is asked for only because an account is named.
    for (const auto& r : s.missing) EXPECT_FALSE(r.optional) << r.key;
  }
}

TEST_F(Readiness, AMissingSecretUnderAnAccountSaysWhichAccount) {
  auto s = status(test_config({need(RequirementKind::secret, "npm:token", "npm token")}, {{"account", "work"}}));
  // Comparing the whole JSON pins the field names, their order and the absence of a refused field
  // when no key was refused.
  EXPECT_EQ(pl::json::to_compact(s),
            R"({"ready":false,"missing":[{"kind":"secret","key":"npm:token#work","label":"npm token for the work )"
            R"(account","help":"npm (work) has no such key yet: add it in Accounts under npm, or pick another )"
            R"(account","optional":false,"more":false}]})");
  // Without an account the need keeps its own key, label and help, so none of the account wording
  // appears.
  auto plain = status(test_config({need(RequirementKind::secret, "npm:token", "npm token")}));
  ASSERT_EQ(plain.missing.size(), 1u);
  EXPECT_EQ(plain.missing[0].label, "npm token");
  EXPECT_EQ(plain.missing[0].help, "help of npm token");
}

// A stored key its service refused is a need: a new key, said as such,
// under the account the destination uses, until a new one is saved. A
// publish the service answers with a refusal marks every key the destination holds.
TEST_F(Readiness, ARefusedKeyNeedsANewOne) {
  // The optional registry setting is there to show that it is neither reported as missing nor
  // counted among the keys of the destination.
  const auto config = test_config({need(RequirementKind::secret, "npm:token", "npm token"),
                                   need(RequirementKind::setting, "registry", "Registry", true)},
                                  {{"account", "work"}});
  ASSERT_TRUE(secrets.set("npm:token#work", "wrong"));
  // The default account has a key too, so that the checks below can tell whether a refusal marks
  // only the key that was used.
  ASSERT_TRUE(secrets.set("npm:token", "default's"));
  EXPECT_TRUE(status(config).ready);
  const auto kind = publish::testing::make();
  // Gives the secrets a destination uses as full keys. The account is already applied, and the
  // registry setting is left out because it is not a secret.
  EXPECT_EQ(publish::key_accounts(*kind, config), std::vector<std::string>{"npm:token#work"});

  // A "not found" answer says nothing about the key, so no sentence comes back. This has to be
  // tried before the E401 answer, whose mark stays in the store and would hide a wrong mark made
  // here.
  EXPECT_EQ(publish::note_refused_keys(secrets, *kind, config, "npm error code E404 Not found"), std::nullopt);
  // This call does two things: it returns the sentence for the person and records the refusal in
  // the store, which the status below then reads.
  EXPECT_EQ(publish::note_refused_keys(secrets, *kind, config, "npm error code E401\nUnable to authenticate"),
            "N refused the saved key, npm (work): save a new one in Accounts, then publish again. What N answered is in "
            "the log.");
  // The value is still stored, but a refused key counts as missing. It is listed in refused as
  // well, and its label and help change from "add a key" to "save a new one".
  auto s = status(config);
  EXPECT_FALSE(s.ready);
  EXPECT_EQ(s.refused, std::vector<std::string>{"npm:token#work"});
  ASSERT_EQ(s.missing.size(), 1u);
  EXPECT_EQ(s.missing[0].key, "npm:token#work");
  EXPECT_EQ(s.missing[0].label, "a new npm token for the work account");
  EXPECT_EQ(s.missing[0].help, "N refused it at the last publish. Save a new one in Accounts.");
  EXPECT_EQ(secrets.refused("npm:token"), std::nullopt) << "the default account's key is another key";
  EXPECT_NE(pl::json::to_compact(s).find(R"("refused":["npm:token#work"])"), std::string::npos);

  // Saving a value clears the mark. Nothing is asked of the service here, so the new key counts as
  // good until a publish is refused again.
  ASSERT_TRUE(secrets.set("npm:token#work", "right"));
  EXPECT_TRUE(status(config).ready);
  // An empty refused list is left out of the JSON altogether.
  EXPECT_EQ(pl::json::to_compact(status(config)), R"({"ready":true,"missing":[]})");
}

TEST_F(Readiness, AnUnreadableAccountComesFirstAndIsIgnoredAfterwards) {
  // Stored under the plain key on purpose. Once the bad account name has been reported, the other
  // needs are checked as for the default account, so this key satisfies npm:token and the optional
  // slack:webhook is not asked for. That leaves exactly one need.
  ASSERT_TRUE(secrets.set("npm:token", "v"));
  auto s = status(test_config({need(RequirementKind::secret, "npm:token", "npm token"),
                               need(RequirementKind::secret, "slack:webhook", "Slack", true)},
                              {{"account", "no good!"}}));
  ASSERT_EQ(s.missing.size(), 1u);
  const auto& r = s.missing[0];
  EXPECT_EQ(r.kind, RequirementKind::setting);
  EXPECT_EQ(r.key, "account");
  EXPECT_EQ(r.label, "Account");
  // The reason is taken from the function that reads the account, so a change of its wording does
  // not break this test.
  auto why = publish::common::profile(test_config({}, {{"account", "no good!"}})).error().display();
  // Must hold before the next step: a text that ends in a full stop is not empty, so size() - 1
  // cannot wrap around.
  ASSERT_TRUE(why.ends_with("."));
  // The full stop is cut off and then written again before the added advice, and the help itself
  // ends without one.
  EXPECT_EQ(r.help, why.substr(0, why.size() - 1) + ". Pick an account in the destination settings");
  EXPECT_FALSE(s.ready);
}

TEST_F(Readiness, AnUnknownKindChecksTheInfosOwnList) {
  // The kind is not in the registry, so the requirements written in the info are the only list
  // there is to check. sh is found, which leaves site.
  publish::DestinationInfo info;
  info.kind = "pl-not-a-kind";
  info.requirements = {need(RequirementKind::setting, "site", "Site"), need(RequirementKind::tool, "sh", "Shell")};
  DestinationConfig config;
  config.kind = info.kind;
  config.label = "U";
  EXPECT_EQ(keys(publish::setup_status(info, config, secrets).missing), "site");
  // The registry has nothing to say about such a kind and gives an empty list, so the site
  // reported above can only come from the info.
  EXPECT_TRUE(publish::registry::requirements_for(config).empty());
}

// A server's key file that is not there would fail only after the approval.
TEST_F(Readiness, AServerKeyFileThatIsNotThereIsANeed) {
  // Lies in dir itself and not in the .ssh folder of the home set below, so it is found only when
  // ssh_dir or key_path points to it.
  testkit::write_file(dir / "id_ed25519", "key");
  const auto server = publish::registry::destination("server")->info();
  // /bin/sh takes the place of rsync, so the result does not depend on rsync being installed.
  DestinationConfig config{.kind = "server", .label = "Site",
                           .settings = {{"host", "h.example.test"}, {"path", "/srv"}, {"tool_path.rsync", "/bin/sh"}}};
  {
    // Without a key file named, ssh tries its own names, what ~/.ssh/config
    // names and the agent; with none of them the login can only fail.
    testkit::ScopedEnv no_agent({{"-SSH_AUTH_SOCK", ""}, {"HOME", (dir / "home").string()}});
    // The label names the computer the test runs on, so it is put together at run time.
    const std::string none = "an SSH key (" + std::string(pl::model::this_computer()) +
                             " has none: make one with ssh-keygen -t ed25519 and add it to the server with ssh-copy-id)";
    const auto missing = publish::setup_status(server, config, secrets).missing;
    ASSERT_EQ(keys(missing), "key_path");
    EXPECT_EQ(missing.front().label, none);
    const fs::path own = dir / "home/.ssh";
    struct Case {
      const char* file;
      const char* text;
    };
    // Either file is enough by itself. The key's content is not looked at, and the IdentityFile
    // line counts although no file named work is there.
    for (const Case c : {Case{"id_ecdsa_sk", "key"}, Case{"config", "Host *\n  IdentityFile ~/.ssh/work\n"}}) {
      testkit::write_file(own / c.file, c.text);
      EXPECT_EQ(keys(publish::setup_status(server, config, secrets).missing), "") << c.file;
      // Removed again so that the next case is judged on its own file alone.
      fs::remove(own / c.file);
    }
    // An IdentityFile behind a # does not count. The file stays in place for the checks that
    // follow, where it makes no difference for the same reason.
    testkit::write_file(own / "config", "Host *\n  # IdentityFile ~/.ssh/old\n");
    EXPECT_EQ(keys(publish::setup_status(server, config, secrets).missing), "key_path");
    // dir holds id_ed25519, one of the default key names, so naming that folder meets the need.
    config.settings["ssh_dir"] = dir.str();  // the folder the default keys are looked for in
    EXPECT_EQ(keys(publish::setup_status(server, config, secrets).missing), "");
    // Taken out again, because the key found there would hide what the agent checks below are
    // about.
    config.settings.erase("ssh_dir");
    // An agent may hold one: only asking it tells (setup_status_checked).
    testkit::ScopedEnv agent(testkit::Env{{"SSH_AUTH_SOCK", (dir / "agent.sock").string()}});
    // The plain status runs nothing and accepts that an agent is named, even though no socket
    // exists at this path.
    EXPECT_EQ(keys(publish::setup_status(server, config, secrets).missing), "");
    // The checked status does ask. A list with exit code 0 meets the need, while an agent without
    // identities (1) or one that cannot be reached (2) leaves key_path open.
    for (const auto& [answer, want] : {std::pair{"echo 'The agent has no identities.'; exit 1", "key_path"},
                                       std::pair{"echo 'Could not open a connection to your agent.'; exit 2",
                                                 "key_path"},
                                       std::pair{"echo '256 SHA256:x me (ED25519)'", ""}}) {
      testkit::write_exec_script(dir / "ssh-add", answer);
      config.settings["tool_path.ssh-add"] = (dir / "ssh-add").string();
      EXPECT_EQ(keys(publish::setup_status_checked(server, config, secrets).missing), want) << answer;
    }
    config.settings.erase("tool_path.ssh-add");
  }
  // A named key file settles the matter by itself, without the agent or the default names.
  config.settings["key_path"] = (dir / "id_ed25519").string();
  EXPECT_TRUE(publish::setup_status(server, config, secrets).ready);
  // With a file named, only that file counts: the good key in dir does not help.
  config.settings["key_path"] = (dir / "gone").string();
  const auto status = publish::setup_status(server, config, secrets);
  EXPECT_FALSE(status.ready);
  ASSERT_EQ(keys(status.missing), "key_path");
  // The first bracket belongs to the label and says what is wrong, the second says how to set it.
  // Only a setting is missing, so the message has no sentence about secrets.
  EXPECT_EQ(publish::not_ready_message("site", 0, "Site", status.missing, Requester::cli),
            "Site is not ready to publish, so no request was filed. Still needs: SSH key file (there is no file at " +
                (dir / "gone").string() +
                ") (--set key_path=...). Set settings with `portlark destinations set site 0 --set key=value` (an "
                "agent: add_destination with destination 0 and settings).");
}

TEST_F(Readiness, TheChromeStoreTakesItsServiceAccountForAnySecret) {
  const publish::DestinationInfo info = publish::registry::destination("chrome-web-store")->info();
  DestinationConfig config;
  config.kind = info.kind;
  config.label = "C";
  // The two ids are filled in, so that only secrets can be missing.
  config.settings = {{"account", "work"}, {"publisher_id", "p"}, {"item_id", "i"}};
  EXPECT_EQ(keys(publish::setup_status(info, config, secrets).missing),
            "chrome:client_id#work chrome:client_secret#work chrome:refresh_token#work");
  // Stored under the default account, which does not help a destination that uses work: all three
  // keys are still asked for.
  ASSERT_TRUE(secrets.set("chrome:service_account_json", "{}"));
  EXPECT_EQ(publish::setup_status(info, config, secrets).missing.size(), 3u);
  // Under the right account this one secret takes the place of the other three. "{}" is enough, so
  // the content is not judged at this point.
  ASSERT_TRUE(secrets.set("chrome:service_account_json#work", "{}"));
  EXPECT_TRUE(publish::setup_status(info, config, secrets).ready);
}

TEST_F(Readiness, FurtherSettingsFollowTheKindsOwnAndNeverTwice) {
  const auto further = publish::settings::more("cloudflare");
  // At least two are needed: one that collides with the destination's own need and one that does
  // not.
  ASSERT_GE(further.size(), 2u);
  DestinationConfig config = test_config({need(RequirementKind::setting, further[0].key, "Mine")});
  // The kind is changed after the config is made. The own needs still come from the test kind
  // passed in below, while the further settings are looked up for cloudflare.
  config.kind = "cloudflare";
  auto list = publish::registry::requirements_for(*publish::testing::make(), config);
  // With n further settings the result is one own need plus n - 1 others, because the one with the
  // same key is dropped. The sum is n again.
  ASSERT_EQ(list.size(), further.size());
  EXPECT_EQ(list[0].label, "Mine");
  EXPECT_FALSE(list[0].more);
  // Starts at 1 because place 0 holds the own need. As the dropped entry was the first further
  // one, the remaining places line up.
  for (size_t i = 1; i < further.size(); ++i) {
    EXPECT_EQ(list[i], further[i]);
    EXPECT_TRUE(list[i].optional && list[i].more);
  }
  // A registered kind without further settings gives its own list.
  EXPECT_EQ(keys(publish::registry::requirements_for(test_config(kEveryKind))), keys(kEveryKind));
}

TEST_F(Readiness, DockerDaemonCheck) {
  const std::string down = "Cannot connect to the Docker daemon at unix:///var/run/docker.sock. Is the docker daemon running?";
  struct Case {
    std::string body;
    bool requirement;
  };
  // A need takes both a failing exit and output that points to the daemon. "SOCKET closed" shows
  // that letter case does not matter and that standard output is read too. "Is the daemon up?"
  // with exit 0 gives none, and neither does exit 2 with an unrelated complaint. Running out of
  // time counts as a daemon that is down.
  const Case cases[] = {
      {"echo '" + down + "' >&2; exit 1", true},
      {"echo 'ERROR: SOCKET closed'; exit 1", true},
      {"echo 'Server: fine'; exit 0", false},
      {"echo 'unknown flag: --x' >&2; exit 2", false},
      {"echo 'Is the daemon up?'; exit 0", false},
      {"sleep 20", true},  // hangs past the limit
  };
  int n = 0;
  for (const auto& c : cases) {
    const auto fake = dir / ("docker-" + std::to_string(n++));
    // Before it does its part, each fake notes its working directory and arguments in the file
    // call. The note comes first because the body may exit or hang.
    testkit::write_exec_script(fake, "echo \"$(pwd -P) $*\" > \"" + (dir / "call").string() + "\"\n" + c.body);
    DestinationConfig config;
    config.kind = "docker";
    config.label = "D";
    config.settings["tool_path.docker"] = fake.string();
    // Only the hanging fake gets the short limit: a busy machine may take
    // longer than that just to start a fake that answers at once.
    const bool hangs = c.body.starts_with("sleep");
    // The two limits have different units. The conditional brings them to their common type,
    // milliseconds, so 30 seconds is passed as 30000 ms.
    auto r = publish::docker::daemon_requirement(config, hangs ? std::chrono::milliseconds(300) : std::chrono::seconds(30));
    EXPECT_EQ(r.has_value(), c.requirement) << c.body;
    if (r) {
      EXPECT_EQ(pl::json::to_compact(*r),
                R"({"kind":"tool","key":"docker_running","label":"Docker is not running","help":")" +
                    pl::model::start_docker() +
                    R"(, wait until it says it is running, then try again","optional":false,"more":false})");
    }
    // The check runs docker in the store's home folder with the single argument info. canonical is
    // needed because pwd -P prints the path with symbolic links resolved.
    EXPECT_EQ(testkit::read_file(dir / "call"), std::filesystem::canonical(pl::store::home_dir()).string() + " info\n");
  }
  std::filesystem::remove(dir / "call");
  DestinationConfig gone;
  gone.kind = "docker";
  gone.settings["tool_path.docker"] = (dir / "no-docker").string();
  // A docker that cannot be started gives no daemon need. Reporting the absent program is left to
  // the tool requirement, so the person is not told two things at once.
  EXPECT_FALSE(publish::docker::daemon_requirement(gone, std::chrono::milliseconds(300)));
}

TEST_F(Readiness, CheckedAddsTheDaemonOnlyWhenDockerIsThere) {
  publish::DestinationInfo info;
  info.kind = "docker";
  info.requirements = {need(RequirementKind::tool, "docker", "Docker")};
  DestinationConfig config;
  config.kind = "docker";
  config.label = "D";
  // Nothing has been written at this path yet, so the first check below sees a docker that is not
  // there.
  config.settings["tool_path.docker"] = (dir / "docker").string();
  // The kind's own needs met: an image, and a stored token so no docker login is asked for.
  config.settings["image"] = "team/app";
  ASSERT_TRUE(secrets.set("docker:docker.io", "t").has_value());
  EXPECT_EQ(keys(publish::setup_status_checked(info, config, secrets).missing), "docker");
  // Now the program exists but its daemon does not answer, so docker is met and docker_running
  // takes its place in the list.
  testkit::write_exec_script(dir / "docker", "echo 'Cannot connect to the Docker daemon' >&2; exit 1");
  auto s = publish::setup_status_checked(info, config, secrets);
  EXPECT_EQ(keys(s.missing), "docker_running");
  EXPECT_FALSE(s.ready);
  // Another kind is never asked about the daemon.
  info.kind = config.kind = "pl-not-docker";
  // The failing docker is still in place, so ready shows that its answer plays no part for this
  // kind. Both kind fields are changed, as the info and the config each carry one.
  EXPECT_TRUE(publish::setup_status_checked(info, config, secrets).ready);
}

// A key of a named account is asked for in the spelling help and the README
// use, --account NAME, for every front end that names the command.
TEST_F(Readiness, AKeyOfANamedAccountIsAskedForWithItsAccount) {
  // This switch is not part of the fixture, so the test sets the state it relies on and does not
  // trust what an earlier test left.
  pl::model::use_app_here(false);
  const auto pypi = publish::registry::destination("pypi")->info();
  DestinationConfig config{.kind = "pypi", .label = "Own index", .settings = {{"account", "local"}}};
  const auto missing = publish::setup_status(pypi, config, secrets).missing;
  // Looked for by key and not by position, since a pypi destination may lack other things on the
  // machine that runs the test.
  const auto token = std::ranges::find_if(missing, [](const Requirement& r) { return r.key == "pypi:token#local"; });
  ASSERT_NE(token, missing.end()) << keys(missing);
  EXPECT_EQ(publish::how_to_provide(*token, Requester::cli), "portlark accounts set pypi:token --account local");
  EXPECT_EQ(publish::how_to_provide(*token, Requester::mcp),
            "the person runs portlark accounts set pypi:token --account local");
  // The form with # is how the store spells a key and must not appear anywhere in a message to a
  // person.
  EXPECT_EQ(publish::not_ready_message("p", 0, "Own index", missing, Requester::cli).find('#'), std::string::npos);
  // Without an account in the key the command has no --account part.
  EXPECT_EQ(publish::accounts_set_command("npm:token"), "portlark accounts set npm:token");
}

// Over every kind: a destination that names an account is asked for that
// account's keys, each named by its own key and account, in the one spelling.
TEST_F(Readiness, EveryKindAsksForTheNamedAccountsOwnKeys) {
  pl::model::use_app_here(false);
  // Counts the secrets that were checked. Without it the test would pass even if the loop met no
  // secret at all; the last line asks for more than ten.
  size_t asked = 0;
  for (const auto& info : publish::registry::built()) {
    // Only the account is set, so each kind reports as much as it can. Settings and tools among
    // the needs are skipped below.
    DestinationConfig config{.kind = info.kind, .label = "D", .settings = {{"account", "work"}}};
    for (const auto& r : publish::setup_status(info, config, secrets).missing) {
      if (r.kind != RequirementKind::secret) continue;
      ++asked;
      // Splits npm:token#work into npm:token and work. The expected command is then built from
      // these two parts, which ties the wording to the key for each kind.
      const auto [key, profile] = pl::secrets::split_profile(r.key);
      EXPECT_EQ(profile, std::optional<std::string_view>("work")) << info.kind << " " << r.key;
      const std::string how = publish::how_to_provide(r, Requester::cli);
      EXPECT_EQ(how, "portlark accounts set " + std::string(key) + " --account work") << info.kind;
      EXPECT_EQ(publish::how_to_provide(r, Requester::mcp), "the person runs " + how) << info.kind;
      EXPECT_TRUE(r.label.ends_with(" for the work account")) << info.kind << ": " << r.label;
    }
  }
  EXPECT_GT(asked, 10u);
}

TEST_F(Readiness, NotReadyMessages) {
  const std::vector<Requirement> edge = {need(RequirementKind::setting, "product_id", "Product ID"),
                                         need(RequirementKind::secret, "edge:client_id", "Client ID"),
                                         need(RequirementKind::secret, "edge:api_key", "API key")};
  // The start that is the same for all three requesters; what differs is how each need can be met
  // and the closing sentences.
  const std::string head = "Edge is not ready to publish, so no request was filed. Still needs: Product ID ";
  // Without the window here secrets are stored with the command line only.
  EXPECT_EQ(publish::not_ready_message("p1", 0, "Edge", edge, Requester::cli),
            head +
                "(--set product_id=...), Client ID (portlark accounts set edge:client_id), API key (portlark accounts "
                "set edge:api_key). Set settings with `portlark destinations set p1 0 --set key=value` (an agent: "
                "add_destination with destination 0 and settings). Secrets are stored with `portlark accounts set "
                "<key>`.");
  // An agent is not told to store the key itself: the command is worded as something the person
  // runs. The settings, in contrast, it can add on its own.
  EXPECT_EQ(publish::not_ready_message("p1", 0, "Edge", edge, Requester::mcp),
            head +
                "(settings: {product_id: ...}), Client ID (the person runs portlark accounts set edge:client_id), API "
                "key (the person runs portlark accounts set edge:api_key). Set settings with add_destination with "
                "destination 0 and settings. Secrets are added by the person, with `portlark accounts set <key>` in "
                "their own terminal.");
  // From here on the app counts as present, and the same needs name it as a place for secrets.
  pl::model::use_app_here(true);
  EXPECT_EQ(publish::not_ready_message("p1", 0, "Edge", edge, Requester::cli),
            head +
                "(--set product_id=...), Client ID (portlark accounts set edge:client_id, or in the app: Accounts), "
                "API key (portlark accounts set edge:api_key, or in the app: Accounts). Set settings with `portlark "
                "destinations set p1 0 --set key=value` (an agent: add_destination with destination 0 and settings). "
                "Secrets are stored with `portlark accounts set <key>` or by the person in the Portlark app "
                "(Accounts).");
  // With the app at hand the agent's text points only there and drops the command line.
  EXPECT_EQ(publish::not_ready_message("p1", 0, "Edge", edge, Requester::mcp),
            head +
                "(settings: {product_id: ...}), Client ID (in the app: Accounts), API key (in the app: Accounts). Set "
                "settings with add_destination with destination 0 and settings. Secrets are added by the person in "
                "the Portlark app (Accounts).");
  // The app's user gets no command for a secret, but the hint for settings is the command line's.
  // Number 2 shows that the destination's index reaches both the command and the words for the
  // agent.
  EXPECT_EQ(publish::not_ready_message("p1", 2, "Edge", edge, Requester::app),
            head +
                "(--set product_id=...), Client ID (in the app: Accounts), API key (in the app: Accounts). Set "
                "settings with `portlark destinations set p1 2 --set key=value` (an agent: add_destination with "
                "destination 2 and settings). Secrets are added by the person in the Portlark app (Accounts).");

  // Two of these are states of a tool, a sign in and a running daemon, and not programs to
  // install. The message treats them differently from a missing program such as gh further down.
  const std::vector<Requirement> tools = {
      Requirement::tool("gh_login", "GitHub sign in", "gh auth login, or add a token in the app: Accounts"),
      Requirement::tool("docker_running", "Docker is not running", "Start it"),
      need(RequirementKind::secret, "command:deploy", "Deploy key")};
  const std::string start = "Own is not ready to publish, so no request was filed. Still needs: ";
  // The sign in's help speaks of the app, so for the command line its second half becomes the
  // command that stores github:token. No setting is missing and no program has to be installed, so
  // both of those closing sentences are absent.
  EXPECT_EQ(publish::not_ready_message("p", 1, "Own", tools, Requester::cli),
            start +
                "GitHub sign in (gh auth login, or portlark accounts set github:token), Docker is not running (Start "
                "it), Deploy key (portlark accounts set command:deploy, or in the app: the destination's setup). "
                "Secrets are stored with `portlark accounts set <key>` or by the person in the Portlark app "
                "(Accounts).");
  // For the app the sign in's help is left as written. gh is a program to install, which brings in
  // the closing sentence about missing tools.
  EXPECT_EQ(publish::not_ready_message("p", 1, "Own", {tools[0], need(RequirementKind::tool, "gh", "gh")},
                                       Requester::app),
            start +
                "GitHub sign in (gh auth login, or add a token in the app: Accounts), gh (help of gh). Missing tools "
                "are installed as shown.");
  // A program only macOS has is nothing to install here.
  if (pl::model::this_host() != pl::model::Host::mac)
    EXPECT_EQ(publish::not_ready_message("p", 1, "Own", {Requirement::tool("xcrun", "xcrun", "Needs macOS.")},
                                         Requester::app),
              start + "xcrun (Needs macOS.).");
  // Put back because the switch outlives this test, and the messages of later tests in the same
  // process would otherwise mention the app.
  pl::model::use_app_here(false);
}

TEST_F(Readiness, AccountNote) {
  const auto kind = publish::testing::make();
  // Turns a list of needs and settings into the note, so each line below shows only what differs.
  auto note = [&](const std::vector<Requirement>& needs, std::map<std::string, std::string> settings = {}) {
    return publish::account_note(*kind, test_config(needs, std::move(settings)));
  };
  const auto github = need(RequirementKind::secret, "github:token", "Token");
  const auto gitlab = need(RequirementKind::secret, "gitlab:token", "Token");
  // For the default account the note also names the login that is used when no token is stored.
  // The next line shows that a named account has no such fallback in its note.
  EXPECT_EQ(note({github}), "Account: GitHub (default), the stored token or else the gh login.");
  EXPECT_EQ(note({github}, {{"account", "work"}}), "Account: GitHub (work).");
  // The first secret in the list decides, so GitLab wins over GitHub and the setting before it is
  // passed over. An account name that cannot be read is treated as the default.
  EXPECT_EQ(note({need(RequirementKind::setting, "x", "X"), gitlab, github}, {{"account", "no good!"}}),
            "Account: GitLab (default), the stored token or else the glab login.");
  EXPECT_EQ(note({need(RequirementKind::secret, "npm:token", "Token")}), "Account: npm (default).");
  // No secret need means no account, and so no note.
  EXPECT_EQ(note({need(RequirementKind::tool, "sh", "Shell")}), std::nullopt);
}

TEST(SecretPlace, OwnCommandsKeepTheirSecretsInTheirSetup) {
  // The account suffix does not change the place: what counts is how the key begins.
  EXPECT_EQ(publish::secret_place("command:deploy#work"), "the destination's setup");
  EXPECT_EQ(publish::secret_place("github:token"), "Accounts");
  // The colon is part of the prefix, so commands:x is not taken for a secret of an own command.
  EXPECT_EQ(publish::secret_place("commands:x"), "Accounts");
}

TEST_F(Readiness, CheckedSignInOfWinget) {
  // gh is the fixture's own file, so a gh the machine has installed plays no part.
  testkit::FakeBin bin{dir.path()};
  auto env = bin.env();
  env["PORTLARK_GH"] = (dir / "gh").string();
  // The status is worked out inside this process, so the variables are set here for as long as
  // scoped lives, where a child would simply be given them.
  testkit::ScopedEnv scoped(env);
  DestinationConfig winget;
  winget.kind = "winget";
  winget.label = "W";
  // Fills in the settings winget requires. Without them they would be listed as missing next to
  // gh, and the exact comparisons below would fail.
  winget.settings = {{"identifier", "A.B"}, {"repo", "a/b"}, {"license", "MIT"}, {"tool_path.gh", (dir / "gh").string()}};
  const auto info = publish::registry::destination("winget")->info();
  // Asks anew on each call, so the same line gives a different answer after the gh script has been
  // replaced.
  auto checked = [&] { return pl::json::to_compact(publish::setup_status_checked(info, winget, secrets)); };
  // No gh at all: only the program is missing, its sign-in is moot.
  EXPECT_EQ(checked(),
            R"({"ready":false,"missing":[{"kind":"tool","key":"gh","label":"GitHub CLI","help":")" +
                std::string(pl::model::running_as_root() ? "" : "sudo ") + R"(apt-get install gh, )"
            R"(then gh auth login. winget uses this sign in, not a saved GitHub token: it forks microsoft/winget-pkgs )"
            R"(under your account and opens a pull request there, which a fine-grained token cannot do.",)"
            R"("optional":false,"more":false}]})");
  // gh is there but signed out.
  bin.add("gh", "exit 1");
  // Overwrites the file that tool_path.gh names, which moves the answer from a missing program to
  // a missing sign in.
  testkit::write_exec_script(dir / "gh", "exit 1");
  EXPECT_EQ(checked(),
            R"js({"ready":false,"missing":[{"kind":"tool","key":"gh_login","label":"GitHub sign in","help":"gh )js"
            R"js(auth login (winget opens its pull request with gh's own login)","optional":false,"more":false}]})js");
  // Without the live checks nothing is run.
  EXPECT_EQ(pl::json::to_compact(publish::setup_status(info, winget, secrets)), R"({"ready":true,"missing":[]})");
  // Answers only the exact question for the login name and fails for other arguments, so the empty
  // list also proves which command the check runs.
  testkit::write_exec_script(dir / "gh", R"([ "$*" = "api user --jq .login" ] && echo octo)");
  EXPECT_EQ(checked(), R"({"ready":true,"missing":[]})");
}

}  // namespace
