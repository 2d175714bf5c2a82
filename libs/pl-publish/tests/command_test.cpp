// The own-command destination in this process: settings, requirements, the
// files it would pass on, pins, the request check and the plan, on a small
// product folder run with the real sh.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>

#include "pl/detect/artifact.hpp"
#include "pl/json/json.hpp"
#include "pl/library/context.hpp"
#include "pl/model/host.hpp"
#include "pl/publish/kinds/command.hpp"
#include "pl/publish/registry.hpp"
#include "own_command_input.hpp"
#include "testkit/testkit.hpp"

namespace {

namespace fs = std::filesystem;
namespace command = pl::publish::command;
using pl::publish::PublishInput;

// Builds a small product folder in a fresh temporary directory before a test. The members are
// initialised in the order they are declared, so t has to stay above root, which is built from it.
struct OwnCommand : ::testing::Test {
  testkit::TempDir t;
  // canonical needs a path that exists, so it is applied to the temporary directory and "app" is
  // added after. Resolving it first keeps links in the system's temporary path out of root, which
  // the expected texts are built from.
  fs::path root = fs::canonical(t.path()) / "app";
  std::unique_ptr<pl::publish::Destination> kind = pl::publish::registry::destination("command");

  // The lookup is checked here rather than in the initialiser because a fatal failure in SetUp
  // keeps the test body from running, so no test goes on to call through a null kind.
  void SetUp() override {
    ASSERT_TRUE(kind);
    testkit::write_file(root / "deploy.sh", "echo deployed \"$1\"\n");
    testkit::write_file(root / "package.json", R"({"name":"app","scripts":{"release":"true"}})");
    testkit::write_file(root / "package-lock.json", "{}");
    testkit::write_file(root / "Makefile", "release:\n\ttrue\n");
  }
  // Returned by value, so a test can change settings, version or artifacts on its own copy.
  PublishInput input(const std::string& commands) const { return own_command_input(root, commands); }
  // The kind is "zip" even where a test passes a folder, and sha256 is left unset.
  pl::model::Artifact artifact(const fs::path& path) const {
    pl::model::Artifact a;
    a.path = path;
    a.kind = "zip";
    return a;
  }
  // A successful result gives an empty string. An unexpected success then shows up as a failed
  // text comparison instead of reading an error that is not there.
  std::string error_of(const pl::Result<pl::approvals::Plan>& r) const { return r ? "" : r.error().display(); }
};

// The list starts with three fixed requirements, of which the first is not optional, and names
// from the env setting are added after them. That is why the secrets are read from index 3 on.
TEST_F(OwnCommand, DescribesItselfAndItsSecrets) {
  auto info = kind->info();
  EXPECT_EQ(info.name, "Your own command");
  EXPECT_EQ(info.docs_url, "");
  ASSERT_EQ(info.requirements.size(), 3u);
  EXPECT_FALSE(info.requirements[0].optional);
  EXPECT_TRUE(info.requirements[1].optional && info.requirements[2].optional);

  auto in = input("true");
  // The names are separated by a comma and a space, and both must be found: 3 fixed requirements
  // and 2 secrets make the 5 expected below.
  in.config.settings["env"] = "API_KEY, TOKEN";
  // The account must not show up in the secret keys, which stay command:API_KEY and command:TOKEN.
  in.config.settings["account"] = "work";
  auto reqs = kind->requirements(in.config);
  ASSERT_EQ(reqs.size(), 5u);
  EXPECT_EQ(reqs[3].key, "command:API_KEY");
  EXPECT_EQ(reqs[3].label, "API_KEY");
  EXPECT_EQ(reqs[3].kind, pl::publish::RequirementKind::secret);
  EXPECT_EQ(reqs[4].key, "command:TOKEN");
  // A scope is put between the kind and the variable name, so the same API_KEY gets a different
  // keyring key for a different scope.
  in.config.settings["scope"] = "app.a1b2c3d4e5f6";
  EXPECT_EQ(kind->requirements(in.config)[3].key, "command:app.a1b2c3d4e5f6.API_KEY");
  // A name that cannot be a variable adds no requirement, which leaves the 3 fixed ones. The
  // setting stays like this below, so no secrets are mixed into the counts of tools.
  in.config.settings["env"] = "1BAD";
  EXPECT_EQ(kind->requirements(in.config).size(), 3u);
  // A program only macOS has is a need of its own off a Mac, said after the secrets.
  in.config.settings["commands"] = "xcrun notarytool submit {files}\nxcrun stapler staple x\nsh deploy.sh";
  // Rollback commands are searched as well. xcrun is used twice in the deploy commands but listed
  // once, sh adds nothing, and codesign comes from here: 3 + 2 = 5 off a Mac.
  in.config.settings["rollback"] = "codesign --remove-signature x";
  reqs = kind->requirements(in.config);
  // The expected list depends on the machine the test runs on, since on a Mac these programs add
  // no requirement.
  if (pl::model::this_host() == pl::model::Host::mac) {
    EXPECT_EQ(reqs.size(), 3u);
  } else {
    ASSERT_EQ(reqs.size(), 5u);
    EXPECT_EQ(reqs[3], pl::publish::Requirement::tool("xcrun", "xcrun",
                                                      "xcrun comes only with macOS. Needs macOS or a macOS CI runner."));
    EXPECT_EQ(reqs[4].key, "codesign");
  }
  // Takes the Mac programs out again, so the questions about the work folder start from a command
  // without placeholders.
  in.config.settings.erase("rollback");
  in.config.settings["commands"] = "true";

  EXPECT_FALSE(kind->uses_work_dir(in.config));
  in.config.settings["commands"] = "sh deploy.sh {notes}";
  // {notes} alone is enough to need the work folder, but it does not count as uploading files.
  EXPECT_TRUE(kind->uses_work_dir(in.config) && kind->publishes_notes(in.config));
  EXPECT_FALSE(kind->uploads_files(in.config));
  // The pipe makes this line invalid, so its {files} does not count and no work folder is asked
  // for.
  in.config.settings["commands"] = "sh deploy.sh {files} | x";
  EXPECT_FALSE(kind->uses_work_dir(in.config));
}

TEST_F(OwnCommand, CheckSettings) {
  const std::string url_refusal = "check_url: use an address that starts with https:// (or http://).";
  struct Case {
    std::map<std::string, std::string> settings;
    std::string refusal;  // empty: accepted
  };
  const std::vector<Case> cases = {
      {{{"commands", "sh deploy.sh {version}"}, {"check_url", "https://example.com/up"}}, ""},
      {{{"commands", "true"}, {"check_url", "   "}}, ""},
      {{}, ""},
      {{{"commands", "echo hi | tee x"}},
       "commands: Line 1: this is shell syntax (pipes, &&, $). Nothing runs through a shell: write one command per "
       "line."},
      {{{"commands", "true"}, {"rollback", "\n echo 'open"}}, "rollback: Line 2: A quote is not closed."},
      {{{"env", "API_KEY 2X"}},
       "env: \"2X\" is not a variable name. Use letters, digits and _, not starting with a digit."},
      {{{"check_url", "ftp://example.com/"}}, url_refusal},
      {{{"check_url", "https://"}}, url_refusal},
      {{{"check_url", "example.com"}}, url_refusal},
  };
  for (const auto& c : cases) {
    auto r = command::check_settings(c.settings);
    // The error is a plain string here, not an object with display() as in the plan tests. The
    // settings are printed as JSON so a failing row can be told apart.
    EXPECT_EQ(r ? std::string() : r.error(), c.refusal) << pl::json::to_compact(c.settings);
  }
}

// Upper and lower case are treated alike. Besides .git, .env and .envrc, a name that starts with
// ".env." is private, so ".env." itself matches while ".envx" and ".gitignore" do not.
TEST_F(OwnCommand, PrivateNames) {
  for (auto [name, hidden] : std::vector<std::pair<std::string, bool>>{{".git", true},
                                                                       {".GIT", true},
                                                                       {".env", true},
                                                                       {".envrc", true},
                                                                       {".Env.Local", true},
                                                                       {".env.", true},
                                                                       {"", false},
                                                                       {".envx", false},
                                                                       {"env", false},
                                                                       {".gitignore", false},
                                                                       {"x.env", false}})
    EXPECT_EQ(command::is_private_name(name), hidden) << name;
}

// A scope that is not blank names the file as it stands. Otherwise the label does, with an
// underscore for a character that does not belong in a file name: "Ünï/../x" becomes "_n__.._x".
// With its slashes replaced, the label cannot lead out of command-pins.
TEST_F(OwnCommand, PinsFileIsNamedByScopeOrLabel) {
  auto ctx = pl::Context::open_for_tests(t / "store");
  ASSERT_TRUE(ctx);
  const fs::path dir = ctx->store.root() / "command-pins";
  for (auto [label, scope, name] : std::vector<std::tuple<std::string, std::string, std::string>>{
           {"My deploy!", "", "app.My_deploy_.json"},
           {"My deploy!", "  ", "app.My_deploy_.json"},
           {"Ünï/../x", "", "app._n__.._x.json"},
           {"whatever", "prod.a1b2c3d4e5f6", "prod.a1b2c3d4e5f6.json"}}) {
    auto in = input("true");
    in.config.label = label;
    // The key is left out for an empty scope, so the first row covers a missing setting and the
    // second a blank one.
    if (!scope.empty()) in.config.settings["scope"] = scope;
    EXPECT_EQ(command::pins_file(ctx->store, in), dir / name) << label;
  }
}

// A plan has to fail on a bad setting with the label, the setting and the line in the text.
// Comment lines and blank lines are not commands, so the second row counts as having none. The
// last row is valid text but needs a work folder, which this input does not have.
TEST_F(OwnCommand, BadSettingsStopThePlan) {
  struct Case {
    std::string commands, rollback, env, error;
  };
  const std::vector<Case> cases = {
      {"echo hi | tee x", "", "",
       "Deploy: the commands setting. Line 1: this is shell syntax (pipes, &&, $). Nothing runs through a shell: "
       "write one command per line."},
      {"\n# nothing\n   \n", "", "",
       "Deploy: set \"Commands\" (commands) in the destination settings, one command per line"},
      {"echo {nope}", "", "",
       "Deploy: the commands setting. Line 1: {nope} is not a placeholder. Use {version}, {tag}, {product}, {files}, "
       "{notes}."},
      {"true", "a; b", "", "Deploy: the rollback setting. Line 1: this is shell syntax (pipes, &&, $). Nothing runs "
                           "through a shell: write one command per line."},
      {"true", "", "OK BAD-NAME", "Deploy: the env setting. \"BAD-NAME\" is not a variable name. Use letters, digits "
                                  "and _, not starting with a digit."},
      {"sh deploy.sh {notes}", "", "", "Deploy: this request has no work folder. Ask for the publish again."},
  };
  for (const auto& c : cases) {
    auto in = input(c.commands);
    // Both keys are set in every row, so the rows with empty strings also show that an empty
    // rollback or env is not an error.
    in.config.settings["rollback"] = c.rollback;
    in.config.settings["env"] = c.env;
    EXPECT_EQ(error_of(kind->plan(in)), c.error) << c.commands;
  }
  // A value that could read as an option is refused, with the first command it is checked for.
  auto in = input("true\nsh deploy.sh {version}");
  // {version} appears only in the second command, yet the expected text names command 1, because
  // the value is checked before it matters which command uses it.
  in.version = "-rf";
  EXPECT_EQ(error_of(kind->plan(in)),
            "Deploy: command 1 of 2. {version} is \"-rf\", which starts with a dash, so a command could read it as an "
            "option.");
}

// Follows three commands from the settings to the steps and notes a person would approve. The
// order of the notes is part of the check, since they are compared by index.
TEST_F(OwnCommand, PlanShowsEveryCommandMaskedAndItsNotes) {
  auto in = input("sh deploy.sh {version}\necho {tag}\ntrue");
  in.config.settings["env"] = "API_KEY";
  // Zero minutes is not taken as a limit; the steps below must carry 30 instead.
  in.config.settings["timeout_minutes"] = "0";
  // The blanks around the address must be gone when it appears in the notes.
  in.config.settings["check_url"] = " https://example.com/up ";
  // Pinning has to come before the plan, because the plan's third note names deploy.sh with the
  // SHA-256 that pin stores in the input.
  kind->pin(in);
  auto plan = kind->plan(in);
  ASSERT_TRUE(plan) << plan.error().display();
  EXPECT_EQ(plan->title, "Run your commands for App 1.2.0");
  EXPECT_EQ(plan->destination, "Deploy");
  EXPECT_TRUE(plan->irreversible);
  EXPECT_TRUE(plan->files.empty());
  ASSERT_EQ(plan->steps.size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    const auto& step = plan->steps[i];
    EXPECT_EQ(step.description, "Run command " + std::to_string(i + 1) + " of 3");
    ASSERT_TRUE(step.command && step.own);
    // The plan holds a mask where the value would be, while step.own carries just the variable
    // name. No secret is stored by this test, and the plan still succeeds.
    EXPECT_EQ(step.command->env, (std::map<std::string, std::string>{{"API_KEY", "••••"}}));
    EXPECT_EQ(step.own->env, "API_KEY");
    EXPECT_EQ(step.own->minutes, 30u);
    EXPECT_EQ(step.own->destination, "Deploy");
  }
  // The program is kept apart from its arguments, so "sh" is not in this list and the script comes
  // first.
  EXPECT_EQ(plan->steps[0].command->args, (std::vector<std::string>{"deploy.sh", "1.2.0"}));
  EXPECT_EQ(plan->steps[1].command->args, (std::vector<std::string>{"v1.2.0"}));
  ASSERT_EQ(plan->notes.size(), 6u);
  EXPECT_EQ(plan->notes[0], "Runs in " + root.string() + ", in this order. The first one that fails stops the rest.");
  EXPECT_EQ(plan->notes[1], "Secret variables from the keyring, their values never shown: API_KEY.");
  EXPECT_TRUE(plan->notes[2].starts_with("Runs project code. Pinned: deploy.sh (SHA-256 ")) << plan->notes[2];
  EXPECT_EQ(plan->notes[3], "After the last command Portlark checks https://example.com/up.");
  EXPECT_EQ(plan->notes[4], "No rollback commands are saved, so a rollback is left to you.");
  EXPECT_EQ(plan->notes[5], "Portlark cannot undo what your commands do.");

  // A single command gets wording without a number, and the rollback lines are counted: two lines
  // give "2 rollback commands".
  in.config.settings["commands"] = "true";
  in.config.settings["rollback"] = "true\ntrue";
  plan = kind->plan(in);
  ASSERT_TRUE(plan);
  EXPECT_EQ(plan->steps[0].description, "Run your command");
  // Counted from the end, because the rollback note comes right before the closing one however
  // many notes precede it.
  EXPECT_EQ(plan->notes[plan->notes.size() - 2], "2 rollback commands saved to run when you roll back.");
}

// The plan lists the 2 artifacts it was given, while the note counts the files inside them:
// app.zip is 1, and the site folder holds 2, which makes 3. The bytes are 1500 + 5 + 3 = 1508.
TEST_F(OwnCommand, PlanCountsTheFilesPassedOn) {
  testkit::write_file(t / "out/app.zip", std::string(1500, 'z'));
  testkit::write_file(t / "out/site/index.html", "hello");
  testkit::write_file(t / "out/site/css/a.css", "a{}");
  auto in = input("sh deploy.sh {files}");
  // The test does not create this folder. It is needed as a path that {files} can be replaced
  // with.
  in.work_dir = (t / "store/tmp/run/ap-0123456789ab").string();
  in.artifacts = {artifact(t / "out/app.zip"), artifact(t / "out/site")};
  auto plan = kind->plan(in);
  ASSERT_TRUE(plan) << plan.error().display();
  // {files} turns into one argument, the files folder under the work folder, and not into a list
  // of paths. Index 0 is deploy.sh.
  EXPECT_EQ(plan->steps[0].command->args[1], *in.work_dir + "/files");
  EXPECT_EQ(plan->files, (std::vector<std::string>{(t / "out/app.zip").string(), (t / "out/site").string()}));
  EXPECT_EQ(plan->notes[1],
            "{files} is a read only folder of copies of the files listed here (3 files, " +
                pl::detect::artifact::human_size(1508) +
                "), checked against the SHA-256 you approve, made just before the run and deleted after: " +
                *in.work_dir + "/files.");

  // Without a work folder the commands cannot be filled.
  in.work_dir.reset();
  EXPECT_EQ(error_of(kind->plan(in)), "Deploy: this request has no work folder. Ask for the publish again.");
  // Without files {files} has nothing to stand for.
  in.work_dir = (t / "store/tmp/run/ap-0123456789ab").string();
  // The work folder is back at this point, so the missing artifacts are the one reason left for a
  // refusal.
  in.artifacts.clear();
  EXPECT_EQ(error_of(kind->plan(in)),
            "Deploy: command 1 of 1. {files} needs packaged files here, and there are none.");
}

// The survey counts what {files} would pass on, or refuses the whole path with the reason. One
// link, pipe or private name deep inside a folder is enough to refuse that folder.
TEST_F(OwnCommand, SurveyRefusesWhatMustNotBePassedOn) {
  testkit::write_file(t / "out/a.txt", "abc");
  testkit::write_file(t / "out/site/index.html", "hello");
  testkit::write_file(t / "out/site/sub/x.css", "xy");
  testkit::write_file(t / "out/repo/.git/HEAD", "ref");
  testkit::write_file(t / "out/linked/ok.txt", "ok");
  // The link points to a plain file that would be accepted by itself, so the refusals below come
  // from the link and not from its target.
  fs::create_symlink(t / "out/a.txt", t / "out/linked/l");
  fs::create_symlink(t / "out/a.txt", t / "out/link");
  testkit::write_file(root / ".env.local", "SECRET=1");
  testkit::write_file(root / ".git/config", "[core]");
  testkit::write_file(t / "out/special/ok.txt", "ok");
  // Reading from a pipe that nobody writes to would block, so a pipe must be recognised by its
  // type before it is opened. ASSERT stops the test if the pipes cannot be made, since two rows
  // below depend on them.
  ASSERT_EQ(::mkfifo((t / "out/special/pipe").c_str(), 0600), 0);
  ASSERT_EQ(::mkfifo((t / "out/pipe").c_str(), 0600), 0);

  auto survey = [&](const fs::path& path) { return command::survey("Deploy", root, path); };
  auto ok1 = survey(t / "out/a.txt");
  ASSERT_TRUE(ok1);
  EXPECT_EQ(ok1->files, 1u);
  EXPECT_EQ(ok1->bytes, 3u);
  auto ok2 = survey(t / "out/site");
  ASSERT_TRUE(ok2);
  EXPECT_EQ(ok2->files, 2u);
  // Files in subfolders are included: 5 bytes of index.html and 2 of x.css make 7.
  EXPECT_EQ(ok2->bytes, 7u);

  const std::string tail = ", so it is not passed on in {files}.";
  const std::string out = (t / "out").string();
  // The order of the checks shows in the texts. A link is refused as a link and not followed to
  // a.txt. The temporary directory is refused because the product folder lies inside it.
  // .git/config has a harmless name of its own and is refused for the folder above it.
  for (auto [path, error] : std::vector<std::pair<fs::path, std::string>>{
           {t / "out/gone", "Deploy: " + out + "/gone is gone. Prepare the publish again."},
           {t / "out/link", "Deploy: " + out + "/link is a link" + tail},
           {root, "Deploy: " + root.string() + " is the product folder or holds it" + tail},
           {t.path(), "Deploy: " + t.str() + " is the product folder or holds it" + tail},
           {root / ".env.local", "Deploy: " + root.string() + "/.env.local is a repository or secrets file (.git, .env)" + tail},
           {root / ".git/config",
            "Deploy: " + root.string() + "/.git/config is inside a repository or holds secrets (.git, .env)" + tail},
           {t / "out/repo", "Deploy: " + out + "/repo holds " + out + "/repo/.git (a repository or secrets file)" + tail},
           {t / "out/linked", "Deploy: " + out + "/linked holds a link (" + out + "/linked/l)" + tail},
           {t / "out/special",
            "Deploy: " + out + "/special holds something that is not a plain file (" + out + "/special/pipe)" + tail},
           {t / "out/pipe", "Deploy: " + out + "/pipe is not a plain file or folder" + tail},
       }) {
    auto r = survey(path);
    EXPECT_EQ(r ? std::string() : r.error().display(), error) << path;
  }
}

// Of the five commands, those that name a program without a slash are looked up on PATH.
// ./deploy.sh and ~/bin/x already say where they are and get no entry, and a program that is not
// found is left out without an error.
TEST_F(OwnCommand, PinResolvesBareProgramsAndPinsWhatTheyRun) {
  auto in = input("sh deploy.sh {version}\n./deploy.sh\n~/bin/x\nmake release\nnosuchprog-4711 a");
  // Leftovers from an earlier pin. They must be gone afterwards, which shows that pin replaces
  // both lists instead of adding to them.
  in.programs = {{"stale", "/nowhere"}};
  in.project_files = {{"/nowhere", "00"}};
  kind->pin(in);
  ASSERT_TRUE(in.programs.contains("sh"));
  EXPECT_TRUE(fs::path(in.programs["sh"]).is_absolute());
  // make may not be installed on the machine that runs the test, so one or two entries are right.
  // The stale entry would push the count over.
  EXPECT_EQ(in.programs.size(), in.programs.contains("make") ? 2u : 1u);
  std::vector<std::string> pinned;
  for (const auto& p : in.project_files) pinned.push_back(p.path);
  EXPECT_NE(std::find(pinned.begin(), pinned.end(), (root / "deploy.sh").string()), pinned.end());
  EXPECT_EQ(std::find(pinned.begin(), pinned.end(), "/nowhere"), pinned.end());
  // The plan runs the resolved program.
  auto plan = kind->plan(in);
  ASSERT_TRUE(plan) << plan.error().display();
  // The plan must use the path that pin stored, so what was resolved is also what the step runs.
  EXPECT_EQ(plan->steps[0].command->program, in.programs["sh"]);

  // Commands that cannot be filled pin nothing.
  in.config.settings["commands"] = "echo {files}";
  // The pins from the call above are still in the input, so an empty list afterwards means this
  // call cleared them.
  kind->pin(in);
  EXPECT_TRUE(in.project_files.empty());
}

// The request check looks up the programs of the deploy commands first and then those of the
// rollback, and names the first one missing. Each list is numbered from 1, so ./missing.sh is
// rollback command 2. Both settings are parsed before any lookup, which is why the last row
// reports the pipe in the rollback and not nosuchprog.
TEST_F(OwnCommand, RequestCheckFindsEveryProgramInOrder) {
  // HOME belongs to the whole process and the test points it at its own folder so that ~/bin/x
  // resolves there. The old value is put back at the end.
  const std::string saved_home = std::getenv("HOME") ? std::getenv("HOME") : "";
  ::setenv("HOME", (t / "home").c_str(), 1);
  testkit::write_exec_script(t / "home/bin/x", "true");
  testkit::write_exec_script(root / "tools/up.sh", "true");
  struct Case {
    std::string commands, rollback, error;
  };
  const std::string tail = ", which is not installed (or not on PATH), so nothing was filed.";
  for (const auto& c : std::vector<Case>{
           {"sh deploy.sh\n./tools/up.sh\ntools/up.sh\n~/bin/x\n" + root.string() + "/deploy.sh", "true", ""},
           {"sh deploy.sh\nnosuchprog x", "", "Deploy: command 2 runs nosuchprog" + tail},
           {"true", "sh deploy.sh\n./missing.sh", "Deploy: rollback command 2 runs ./missing.sh" + tail},
           {"~/bin/y", "nosuchprog", "Deploy: command 1 runs ~/bin/y" + tail},
           {"nosuchprog", "a | b", "Deploy: the rollback setting. Line 1: this is shell syntax (pipes, &&, $). Nothing "
                                   "runs through a shell: write one command per line."},
       }) {
    auto in = input(c.commands);
    in.config.settings["rollback"] = c.rollback;
    auto r = kind->check_request(in.product, in.config, in.version);
    // EXPECT rather than ASSERT, so a failing row does not leave the test before HOME is restored.
    EXPECT_EQ(r ? std::string() : r.error().display(), c.error) << c.commands;
  }
  ::setenv("HOME", saved_home.c_str(), 1);
}

// A successful run stores the hashes of the project files, and the next request compares its own
// with them. The order of calls matters: with no file stored yet there is nothing to compare and
// no note.
TEST_F(OwnCommand, PinsOfTheLastGoodRunGiveNotes) {
  auto ctx = pl::Context::open_for_tests(t / "store");
  ASSERT_TRUE(ctx);
  auto in = input("sh deploy.sh\nmake release");
  // Made-up hashes of 64 characters. The notes compare stored text with new text, so they need not
  // match what is on disk.
  in.project_files = {{(root / "Makefile").string(), std::string(64, 'b')}, {(root / "deploy.sh").string(), std::string(64, 'a')}};
  EXPECT_TRUE(kind->request_notes(*ctx, in, pl::approvals::Requester::app).empty());

  kind->after_success(*ctx, in);
  const fs::path file = command::pins_file(ctx->store, in);
  // The stored form is checked to the character: a JSON object from absolute path to hash,
  // indented by two spaces, without a newline at the end.
  EXPECT_EQ(testkit::read_file(file), "{\n  \"" + (root / "Makefile").string() + "\": \"" + std::string(64, 'b') +
                                          "\",\n  \"" + (root / "deploy.sh").string() + "\": \"" +
                                          std::string(64, 'a') + "\"\n}");

  in.project_files[1].sha256 = std::string(64, 'c');
  in.project_files.push_back({(root / "package.json").string(), std::string(64, 'd')});  // not in the file: no note
  // The Makefile hash is the same, so it gets no note. The changed file is named by its path in
  // the product folder, though the pins hold the absolute one.
  EXPECT_EQ(kind->request_notes(*ctx, in, pl::approvals::Requester::cli),
            (std::vector<std::string>{"deploy.sh changed since the last release."}));
  // The requester decides the extra line: the same input filed through mcp is also marked as
  // coming from an agent.
  EXPECT_EQ(kind->request_notes(*ctx, in, pl::approvals::Requester::mcp),
            (std::vector<std::string>{"deploy.sh changed since the last release.",
                                      "Filed by an agent. This runs project code the agent can edit."}));

  // A pins file that does not parse is treated like a missing one. It must not stop a request.
  testkit::write_file(file, "{not json");
  EXPECT_TRUE(kind->request_notes(*ctx, in, pl::approvals::Requester::app).empty());
  // A folder in the way of the pins file is no failure either.
  in.config.label = "Other";
  // The new label gives a new pins path, and a directory there makes writing the file impossible.
  // Nothing is compared afterwards; the call just has to return without throwing.
  fs::create_directories(command::pins_file(ctx->store, in));
  kind->after_success(*ctx, in);
}

}  // namespace
