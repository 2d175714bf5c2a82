// The own-server destination without a server: settings, what is sent, the
// command lines, the plan and the diagnosis of SSH failures. The logins
// themselves are in net/.
#include <gtest/gtest.h>

#include "pl/model/host.hpp"

#include "pl/json/json.hpp"
#include "pl/publish/kinds/server.hpp"
#include "pl/publish/kinds/server_folder.hpp"
#include "pl/publish/kinds/server_ssh.hpp"
#include "pl/publish/registry.hpp"
#include "pl/store/names.hpp"
#include "pl/tools/known.hpp"
#include "testkit/scoped_env.hpp"
#include "testkit/testkit.hpp"

namespace {

namespace server = pl::publish::server;
namespace fs = std::filesystem;
using Settings = std::map<std::string, std::string>;
using Args = std::vector<std::string>;

const std::string kKnown = R"(UserKnownHostsFile="/k/known_hosts" "~/.ssh/known_hosts")";
const std::string kShell = "ssh -o BatchMode=yes -o StrictHostKeyChecking=yes -o '" + kKnown + "'";
const std::string kCopy(pl::publish::site_files::kCopyShown);
const std::string kSums(server::kSumsShown);
const std::string kVersionSums = "<SHA256SUMS-1.2.0 of the files listed>";

struct Site {
  testkit::TempDir t;
  pl::publish::PublishInput in;
  Site(Settings settings, std::vector<std::pair<std::string, std::string>> files = {{"a.zip", "zip"}},
       std::string version = "1.2.0") {
    in.product.name = "Notes";
    in.product.root = t.path();
    in.config.kind = "server";
    in.config.label = "Web";
    settings.emplace("host", "example.test");
    settings.emplace("path", "/srv/site");
    settings.emplace("known_hosts_file", "/k/known_hosts");
    in.config.settings = std::move(settings);
    in.version = std::move(version);
    for (const auto& [name, kind] : files) {
      fs::create_directories((t / name).parent_path());
      testkit::write_file(t / name, name);
      pl::model::Artifact a;
      a.path = t / name;
      a.kind = kind;
      in.artifacts.push_back(a);
    }
  }
  std::string at(const std::string& name) const { return (t / name).string(); }
  Args args() const {
    auto cmd = server::upload_cmd(in);
    EXPECT_TRUE(cmd) << cmd.error().display();
    return cmd ? cmd->args : Args{};
  }
  std::string error() const {
    auto plan = server::Server().plan(in);
    return plan ? "" : plan.error().display();
  }
};

TEST(ServerSettings, TargetsAndRefusals) {
  const std::string kHostHow =
      "write the server's name or address, like server.example.com or 192.0.2.10, and an IPv6 address in brackets, "
      "like [2001:db8::1].";
  const std::pair<Settings, std::string> cases[] = {
      {{{"host", "example.test"}, {"path", "/srv/site"}}, "example.test:/srv/site/"},
      {{{"host", "example.test"}, {"user", "deploy"}, {"path", "/srv/site/"}}, "deploy@example.test:/srv/site/"},
      {{{"host", "x"}}, "Web: set \"Remote folder\" (path) in the destination settings"},
      {{{"path", "/p"}}, "Web: set \"Host\" (host) in the destination settings"},
      {{{"host", "-oProxyCommand=touch pwned"}, {"path", "/p"}},
       "Web: The host (host) cannot begin with -: ssh would read it as an option."},
      {{{"host", "a b"}, {"path", "/p"}}, "Web: The host (host) cannot contain a space: " + kHostHow},
      {{{"host", "a\x01" "b"}, {"path", "/p"}}, "Web: The host (host) cannot contain a control character: " + kHostHow},
      {{{"host", "h::mod"}, {"path", "/p"}}, "Web: The host (host) cannot contain \":\": " + kHostHow},
      {{{"host", "h:/etc"}, {"path", "/p"}}, "Web: The host (host) cannot contain \":\": " + kHostHow},
      {{{"host", "h;touch x"}, {"path", "/p"}}, "Web: The host (host) cannot contain \";\": " + kHostHow},
      {{{"host", "$(id)"}, {"path", "/p"}}, "Web: The host (host) cannot contain \"$\": " + kHostHow},
      {{{"host", "h'x"}, {"path", "/p"}}, "Web: The host (host) cannot contain \"'\": " + kHostHow},
      {{{"host", "::1"}, {"path", "/p"}}, "Web: The host (host) cannot contain \":\": " + kHostHow},
      {{{"host", "h\u202Eexample"}, {"path", "/p"}}, "Web: The host (host) cannot contain the character U+202E: " + kHostHow},
      {{{"host", "h\u00a0x"}, {"path", "/p"}}, "Web: The host (host) cannot contain the character U+00A0: " + kHostHow},
      {{{"host", "[::1;x]"}, {"path", "/p"}}, "Web: The host (host) holds brackets but no IPv6 address between them: " + kHostHow},
      {{{"host", "a..b"}, {"path", "/p"}}, "Web: The host (host) has an empty part or a part that begins with - between its dots: " + kHostHow},
      {{{"host", "[2001:db8::1]"}, {"user", "deploy_1.x-y"}, {"path", "/p"}}, "deploy_1.x-y@[2001:db8::1]:/p/"},
      {{{"host", "192.0.2.10"}, {"path", "/p"}}, "192.0.2.10:/p/"},
      {{{"host", "my_box"}, {"path", "/p"}}, "my_box:/p/"},
      {{{"host", "h"}, {"user", "-l root"}, {"path", "/p"}},
       "Web: The SSH user (user) cannot begin with -: ssh would read it as an option."},
      {{{"host", "h"}, {"user", "a$(id)"}, {"path", "/p"}},
       "Web: The SSH user (user) cannot contain \"$\": use letters, digits, dots, dashes and underscores."},
      {{{"host", "h"}, {"user", "a\"b"}, {"path", "/p"}},
       "Web: The SSH user (user) cannot contain \"\"\": use letters, digits, dots, dashes and underscores."},
  };
  for (const auto& [settings, want] : cases) {
    pl::publish::PublishInput in;
    in.config.label = "Web";
    in.config.settings = settings;
    auto r = server::remote(in);
    EXPECT_EQ(r ? *r : r.error().display(), want);
  }
  // ssh and ssh-keyscan take an IPv6 address without its brackets; rsync and scp with them.
  pl::model::DestinationConfig six{.kind = "server", .label = "Web", .settings = {{"host", "[::1]"}, {"user", "me"}}};
  EXPECT_EQ(server::ssh_target(six).value(), "me@::1");
  EXPECT_EQ(server::ssh_host(six).value(), "::1");
  EXPECT_EQ(server::target(six).value(), "me@[::1]");
  EXPECT_EQ(server::expand_home("~"), fs::path("~"));
  EXPECT_EQ(server::expand_home(""), fs::path(""));
  EXPECT_EQ(server::expand_home("~/.ssh/k"), pl::store::home_dir() / ".ssh/k");
  EXPECT_EQ(server::expand_home("/k"), fs::path("/k"));

  auto kind = pl::publish::registry::destination("server");
  ASSERT_TRUE(kind);
  EXPECT_EQ(kind->info().requirements.front().key, "rsync");
  pl::model::DestinationConfig scp{.kind = "server", .label = "Web", .settings = {{"method", "scp"}, {"source", "dist"}}};
  EXPECT_EQ(kind->requirements(scp).front(),
            pl::publish::Requirement::tool("scp", "scp", pl::tools::hint_on("scp", "Comes with macOS")));
  EXPECT_FALSE(kind->uploads_files(scp));
  scp.settings["method"] = "SCP";
  EXPECT_EQ(kind->requirements(scp).front().key, "rsync");
}

TEST(ServerSettings, ValuesCheckedWhenSet) {
  const std::tuple<std::string, std::string, std::string> cases[] = {
      {"port", "22", ""},
      {"port", "65535", ""},
      {"port", "0", "The SSH port (port) must be a number from 1 to 65535, written in digits."},
      {"port", "65536", "The SSH port (port) must be a number from 1 to 65535, written in digits."},
      {"port", "22 -oProxyCommand=x", "The SSH port (port) must be a number from 1 to 65535, written in digits."},
      {"port", "+22", "The SSH port (port) must be a number from 1 to 65535, written in digits."},
      {"key_path", "~/.ssh/id_ed25519", ""},
      {"key_path", "/Users/Jane Doe/.ssh/deploy key", ""},
      {"key_path", "x' -oProxyCommand=touch $HOME/P -i'",
       "The SSH key file (key_path) cannot contain ': write the file's path as it is, without quotes, backslashes, % "
       "or $; ~/ stands for your home folder."},
      {"key_path", "/k/%d", "The SSH key file (key_path) cannot contain %: write the file's path as it is, without "
                            "quotes, backslashes, % or $; ~/ stands for your home folder."},
      {"key_path", "${HOME}/k", "The SSH key file (key_path) cannot contain $: write the file's path as it is, "
                                "without quotes, backslashes, % or $; ~/ stands for your home folder."},
      {"key_path", "-oProxyCommand=x", "The SSH key file (key_path) cannot begin with -: ssh would read it as an option."},
      {"key_path", "/k\nx", "The SSH key file (key_path) cannot contain a line break or another control character."},
      {"path", "/var/www/my site/", ""},
      {"path", "~/www", ""},
      {"path", "/srv/$(touch x)", "The remote folder (path) cannot contain $: the server's shell would read it. Use "
                                  "letters, digits, spaces and - _ . / ~ in the folder's path."},
      {"host", "-oProxyCommand=x", "The host (host) cannot begin with -: ssh would read it as an option."},
      {"host", " server.example.com ", ""},
      {"user", "a b", "The SSH user (user) cannot contain a space: use letters, digits, dots, dashes and underscores."},
      {"method", "-x", ""},
  };
  for (const auto& [key, value, want] : cases) EXPECT_EQ(server::check_value(key, value).value_or(""), want) << key << " " << value;
  // The catalogue's check is this one, and a plan meets it too.
  EXPECT_EQ(pl::publish::registry::destination("server")->info().check_setting, &server::check_value);
  Site bad(Settings{{"port", "2222 -oProxyCommand=x"}});
  EXPECT_EQ(bad.error(), "Web: The SSH port (port) must be a number from 1 to 65535, written in digits.");
}

// rsync splits its -e text by a rule of its own; what reaches ssh is recorded
// by a stand-in ssh that rsync starts.
TEST(ServerUpload, RemoteShellAsRsyncSplitsIt) {
  if (!fs::exists("/usr/bin/rsync")) GTEST_SKIP() << "rsync is not installed: run scripts/install-deps";
  testkit::TempDir t;
  testkit::FakeTools tools(t / "home");
  tools.fake("ssh", R"({"rules":[{"exit":1}]})");
  testkit::write_file(t / "src/a", "a");
  const Args words = {"-i", "it's",       "say \"hi\"", "back\\slash", "two  spaces", "-oProxyCommand=x",
                      "",   "tab\tnew\nline", "'",      "''",          "\"",          "end'"};
  Args shell = {(tools.bin_dir() / "ssh").string()};
  shell.insert(shell.end(), words.begin(), words.end());
  auto text = server::rsync_shell(shell);
  ASSERT_TRUE(text) << text.error().display();
  testkit::run_program("/usr/bin/rsync", {"-az", "-e", *text, (t / "src").string() + "/", "h:/p/"}, tools.env());
  auto calls = tools.calls("ssh");
  ASSERT_EQ(calls.size(), 1u);
  ASSERT_GE(calls[0].argv.size(), words.size());
  EXPECT_EQ(Args(calls[0].argv.begin(), calls[0].argv.begin() + static_cast<long>(words.size())), words);
  EXPECT_EQ(calls[0].argv[words.size()], "h");
  EXPECT_FALSE(server::rsync_shell({"a", std::string("b\0c", 3)}));
}

// The accepted-keys option as ssh's own parser reads it, for a store under a
// folder whose name holds every character that parser treats as its own.
TEST(ServerUpload, AcceptedKeysFileAsSshReadsIt) {
  if (!fs::exists("/usr/bin/ssh")) GTEST_SKIP() << "ssh is not installed: run scripts/install-deps";
  for (const std::string folder : {"/srv/o'brien/store", "/srv/a \"b\"\\c %d #x/store"}) {
    pl::model::DestinationConfig config{.kind = "server", .label = "Web",
                                        .settings = {{"known_hosts_file", folder + "/known_hosts"}}};
    auto option = server::known_hosts_option(config);
    ASSERT_TRUE(option) << option.error().display();
    auto shown = testkit::run_program("/usr/bin/ssh", {"-F", "/dev/null", "-G", "-o", *option, "h"});
    EXPECT_NE(shown.out.find("\nuserknownhostsfile " + folder + "/known_hosts "), std::string::npos) << shown.out;
  }
  pl::model::DestinationConfig braces{.kind = "server", .label = "Web", .settings = {{"known_hosts_file", "/a/${X}/k"}}};
  EXPECT_EQ(server::known_hosts_option(braces).error().display(),
            "Web: the accepted-keys file /a/${X}/k holds a control character or ${, which ssh would read as its own; "
            "move Portlark's files to a folder without them (PORTLARK_HOME)");
}

TEST(ServerUpload, RsyncArguments) {
  // The picked files go with their SHA256SUMS, made when the upload runs.
  Site plain(Settings{{"user", "deploy"}}, {{"a.zip", "zip"}, {"b.zip", "zip"}});
  EXPECT_EQ(plain.args(), (Args{"-az", "--partial", "--ignore-times", "-e", kShell, plain.at("a.zip"), plain.at("b.zip"), kSums,
                                kVersionSums, "deploy@example.test:/srv/site/"}));
  EXPECT_EQ(*server::sums_text(plain.in).value(),
            "d42cf35afe0bcfc26772d92fe13bf3cdaf9b8cf8f0df8eebf569e6a88536e72f  a.zip\n"
            "cf41e189cdc819769f648a9719d25ddfb16e0583d1a9f9391c31378831eb4523  b.zip\n");
  // Only the exact words count: "SCP" is rsync, "True" deletes nothing; and
  // single files are never deleted from, so --delete goes only with a folder.
  Site options(Settings{{"port", "2222"}, {"key_path", "~/.ssh/my key"}, {"delete", "true"}, {"method", "SCP"}});
  EXPECT_EQ(options.args(), (Args{"-az", "--partial", "--ignore-times", "-e", kShell + " -p 2222 -i '~/.ssh/my key'",
                                  options.at("a.zip"), kSums, kVersionSums, "example.test:/srv/site/"}));
  Site no_delete(Settings{{"delete", "True"}, {"source", "dist"}}, {{"dist/a.zip", "zip"}});
  EXPECT_EQ(no_delete.args()[5], kCopy + "/");

  // A folder's files go from a private copy of the approved ones, without a SHA256SUMS of their own.
  Site beta(Settings{{"source", "dist"}, {"delete", "true"}}, {{"dist/app.zip", "zip"}, {"dist/feeds/latest.json", "feed"}},
            "1.2.0-beta.1");
  EXPECT_EQ(beta.args(), (Args{"-az", "--partial", "--ignore-times", "-e", kShell, "--delete", kCopy + "/", "example.test:/srv/site/"}));
  // A picked website lands in the folder itself, never one level down.
  Site web(Settings{}, {{"site/index.html", "html"}});
  web.in.artifacts = {pl::model::Artifact{}};
  web.in.artifacts[0].path = web.t / "site";
  web.in.artifacts[0].kind = "web";
  EXPECT_EQ(web.args(), (Args{"-az", "--partial", "--ignore-times", "-e", kShell, kCopy + "/", "example.test:/srv/site/"}));
}

TEST(ServerUpload, ScpArguments) {
  Site folder(Settings{{"method", "scp"}, {"source", "dist"}, {"port", "2222"}},
              {{"dist/b.zip", "zip"}, {"dist/A/x.txt", "zip"}, {"dist/latest.yml", "feed"}}, "2.0.0-rc.1");
  EXPECT_EQ(folder.args(), (Args{"-B", "-o", "StrictHostKeyChecking=yes", "-o", kKnown, "-P", "2222", "-r",
                                 kCopy + "/", "example.test:/srv/site/"}));
  // Picked files and their sums are files: the plan shows the command that runs, without -r.
  Site picked(Settings{{"method", "scp"}}, {{"a.zip", "zip"}});
  EXPECT_EQ(picked.args(), (Args{"-B", "-o", "StrictHostKeyChecking=yes", "-o", kKnown, picked.at("a.zip"), kSums,
                                 kVersionSums, "example.test:/srv/site/"}));
  Site file(Settings{{"method", "scp"}, {"source", "a.zip"}});
  EXPECT_EQ(file.args(), (Args{"-B", "-o", "StrictHostKeyChecking=yes", "-o", kKnown, file.at("a.zip"),
                               "example.test:/srv/site/"}));
  // The copy made when the upload runs goes as its entries, in byte order.
  server::Made made;
  made.site = folder.t / "copy";
  testkit::write_file(folder.t / "copy/b.zip", "b");
  testkit::write_file(folder.t / "copy/A/x.txt", "x");
  auto cmd = server::upload_cmd(folder.in, made);
  ASSERT_TRUE(cmd) << cmd.error().display();
  EXPECT_EQ(Args(cmd->args.end() - 3, cmd->args.end()),
            (Args{folder.at("copy/A"), folder.at("copy/b.zip"), "example.test:/srv/site/"}));

  Site empty(Settings{{"method", "scp"}, {"source", "dist"}});
  fs::create_directories(empty.t / "dist");
  EXPECT_EQ(empty.error(), "Web: " + empty.at("dist") + " has no files to send.");
}

TEST(ServerUpload, VersionSumsNameOneFile) {
  for (const std::string bad : {"", "../x", "1.0/2", ".hidden", "-x", "1 0"}) {
    Site site({}, {{"a.zip", "zip"}}, bad);
    EXPECT_EQ(site.error(), "Web: the version cannot name its checksum file (SHA256SUMS-<version>): use letters, "
                            "digits and . - + _ in it.")
        << bad;
  }
  Site build({}, {{"a.zip", "zip"}}, "1.2.0-rc.1+build_7");
  EXPECT_EQ(server::version_sums_name(build.in).value(), "SHA256SUMS-1.2.0-rc.1+build_7");
}

// The folder's list merged with this release's: one line per name, the new digest winning.
TEST(ServerUpload, SumsMergedWithTheFoldersOwn) {
  const std::string a(64, 'a'), b(64, 'b'), c(64, 'c'), upper(64, 'D');
  const std::string existing = a + "  old.zip\r\n" + b + " *app.zip\n" + "not a line\n" + c + "  ../up.zip\n" +
                               c + "  sub/x.zip\n" + upper + "  keep.tar.gz\n" + "zz  short\n";
  const std::string fresh = c + "  app.zip\n" + a + "  new.zip\n";
  EXPECT_EQ(server::merged_sums(existing, fresh),
            c + "  app.zip\n" + std::string(64, 'd') + "  keep.tar.gz\n" + a + "  new.zip\n" + a + "  old.zip\n");
  EXPECT_EQ(server::merged_sums("", fresh), c + "  app.zip\n" + a + "  new.zip\n");
  // Read with the upload's own method and options, into a local folder.
  Site rsync(Settings{{"port", "2222"}});
  auto fetch = server::fetch_sums_cmd(rsync.in, "/tmp/in/");
  ASSERT_TRUE(fetch) << fetch.error().display();
  EXPECT_EQ(fetch->args,
            (Args{"--max-size=1m", "-e", kShell + " -p 2222", "example.test:/srv/site/SHA256SUMS", "/tmp/in/"}));
  Site scp(Settings{{"method", "scp"}});
  EXPECT_EQ(server::fetch_sums_cmd(scp.in, "/tmp/in/")->args,
            (Args{"-B", "-o", "StrictHostKeyChecking=yes", "-o", kKnown, "example.test:/srv/site/SHA256SUMS", "/tmp/in/"}));
}

TEST(ServerUpload, HeldBackFeedsAndNothingToSend) {
  const std::vector<std::pair<std::string, std::string>> feeds = {{"latest.json", "feed"}, {"latest-mac.yml", "feed"}};
  Site beta({}, feeds, "1.2.0-beta.1");
  EXPECT_EQ(beta.error(), "Web: nothing to upload; pick artifacts or set \"source\" to a built folder");
  Site stable({}, feeds, "1.2.0");
  EXPECT_EQ(stable.args().size(), 10u);

  Site appcast({}, {{"App.zip", "zip"}, {"appcast.xml", "feed"}, {"latest.yml", "feed"}}, "1.2.0-beta.1");
  auto plan = server::Server().plan(appcast.in);
  ASSERT_TRUE(plan) << plan.error().display();
  EXPECT_EQ(plan->steps[0].description, "Copy 4 items over SSH to example.test:/srv/site/");
  EXPECT_EQ(plan->steps[0].command->args[plan->steps[0].command->args.size() - 2],
            "<SHA256SUMS-1.2.0-beta.1 of the files listed>");
  EXPECT_EQ(plan->files.size(), 3u);
  EXPECT_EQ(plan->notes[2],
            "1.2.0-beta.1 is a prerelease, so latest.yml is not uploaded: it would replace the update feed that stable "
            "installs read. A bucket destination keeps a beta feed at its own address.");
  EXPECT_EQ(plan->notes[3], "SHA256SUMS goes beside the files, with the SHA-256 of each file sent.");
}

TEST(ServerPlan, NotesPerMethodAndDeletion) {
  // Single files: rsync deletes nothing, and the plan says so instead of DELETES.
  Site rsync(Settings{{"delete", "true"}, {"user", "deploy"}});
  rsync.in.product.id = "notes";
  auto plan = server::Server().plan(rsync.in);
  ASSERT_TRUE(plan);
  EXPECT_EQ(plan->title, "Upload Notes 1.2.0 to deploy@example.test:/srv/site/");
  EXPECT_TRUE(plan->irreversible);
  EXPECT_EQ(plan->steps[0].description, "Copy 3 items over SSH to deploy@example.test:/srv/site/");
  EXPECT_EQ(plan->notes, (std::vector<std::string>{
                             "Your SSH key signs you in to deploy@example.test and nowhere else.",
                             "\"delete\" is on, but single files are sent, and rsync removes files only from a folder "
                             "it sends: nothing in deploy@example.test:/srv/site/ is deleted. Set \"source\" to a "
                             "folder to make the server's folder hold exactly its files.",
                             "SHA256SUMS goes beside the files, with the SHA-256 of each file sent.",
                             "The SHA256SUMS already in deploy@example.test:/srv/site/ is read first: its lines for "
                             "files not sent now stay in the new one. SHA256SUMS-1.2.0 goes with it, listing this "
                             "version's files alone.",
                             "Files with the same names on the server are replaced.",
                             "Before anything is sent, Portlark asks the server over SSH whether /srv/site is there "
                             "and may be written, and makes it, with any folder above it, when it is missing.",
                             "The first time, run portlark destinations test notes Web to see the server's key and "
                             "trust it; ssh cannot ask here."}));
  EXPECT_EQ(std::ranges::count(plan->steps[0].command->args, "--delete"), 0);
  // A folder: deleting is said where it acts, and without "delete" the way to turn it on.
  for (const auto& [deleting, note] : std::vector<std::pair<std::string, std::string>>{
           {"true", "DELETES: every file in example.test:/srv/site/ that is not in what you send is removed from the "
                    "server (rsync --delete). There is no undo. Turn \"delete\" off to keep them."},
           {"", "Files already in example.test:/srv/site/ that are not in what you send stay there. Set \"delete\" to "
                "true to remove them (rsync only)."}}) {
    Site folder(Settings{{"delete", deleting}, {"source", "dist"}}, {{"dist/a.bin", "zip"}});
    plan = server::Server().plan(folder.in);
    ASSERT_TRUE(plan) << plan.error().display();
    EXPECT_EQ(plan->notes[2], note);
  }
  Site kept(Settings{});
  EXPECT_EQ(server::Server().plan(kept.in)->notes[1],
            "Files already in example.test:/srv/site/ that are not in what you send stay there.");
  Site scp(Settings{{"delete", "true"}, {"method", "scp"}, {"source", "dist"}}, {{"dist/a.bin", "zip"}});
  plan = server::Server().plan(scp.in);
  ASSERT_TRUE(plan);
  EXPECT_EQ(plan->steps[0].description, "Copy 1 file over SSH to example.test:/srv/site/");
  EXPECT_EQ(plan->notes[1], "Sends 1 file (10 B) from " + scp.at("dist") + ": a.bin.");
  EXPECT_EQ(plan->notes[2],
            "\"delete\" is on, but scp cannot delete anything. Use the rsync method to remove files that are no longer "
            "in what you send.");
  EXPECT_EQ(plan->notes[4], "scp copies the items inside the folder, not the folder itself, like rsync does.");
  Site outside(Settings{{"source", "../elsewhere"}});
  EXPECT_TRUE(outside.error().find("which is outside the product folder") != std::string::npos) << outside.error();
}

// The folder check as the server's sh runs it (here this machine's), with
// the folder as the login shell hands it on: "~" is the home folder.
TEST(ServerFolder, TheCheckAsShRunsIt) {
  testkit::TempDir t;
  fs::create_directories(t / "home/www");
  testkit::write_file(t / "home/file", "x");
  struct Case {
    std::string path;
    bool make;
    std::string state, folder;  // the folder, under t
  };
  const Case cases[] = {
      {"~/www", false, "writable", "home/www"},
      {"~/www/gotool/site", false, "missing", "home/www"},
      {"~/www/gotool/site", true, "made", "home/www/gotool/site"},
      {(t / "home/a b/c").string(), true, "made", "home/a b/c"},
      {(t / "home/file").string(), true, "not-folder", "home/file"},
      {(t / "home/file/x").string(), true, "not-folder", "home/file"},
      {"www", false, "writable", "home/www"},
  };
  for (const auto& c : cases) {
    pl::model::DestinationConfig config{.kind = "server", .label = "Web", .settings = {{"host", "h"}, {"path", c.path}}};
    auto command = server::folder_command(config, c.make);
    ASSERT_TRUE(command) << command.error().display();
    auto ran = testkit::run_program("/bin/sh", {"-c", "cd \"$HOME\" && " + *command},
                                    {{"HOME", (t / "home").string()}});
    ASSERT_EQ(ran.status, 0) << ran.err;
    const auto answer = server::read_folder_answer(ran.out);
    const std::string state[] = {"writable", "made", "missing", "locked", "blocked", "not-folder", "unknown"};
    EXPECT_EQ(state[static_cast<int>(answer.state)], c.state) << c.path << ": " << ran.out;
    // "www" is relative to the home folder, and printed so.
    EXPECT_EQ(answer.folder, c.path == "www" ? "www" : (t / c.folder).string()) << c.path;
  }
  EXPECT_TRUE(fs::is_directory(t / "home/www/gotool/site"));
  EXPECT_TRUE(fs::is_directory(t / "home/a b/c"));
  pl::model::DestinationConfig tilde{.kind = "server", .label = "Web", .settings = {{"host", "h"}, {"path", "~bob/x y"}}};
  EXPECT_TRUE(server::folder_command(tilde, false)->ends_with(" portlark ~bob/'x y'")) << *server::folder_command(tilde, false);
}

// What the server said, in one sentence each: the folder that cannot be
// written and the permission, never the key; the command line never.
TEST(ServerFolder, SentencesOfTheServersOwnWords) {
  pl::model::DestinationConfig config{
      .kind = "server", .label = "Web", .settings = {{"host", "example.test"}, {"path", "/srv/x/site"}, {"user", "deploy"}}};
  using State = server::FolderState;
  const std::pair<server::FolderAnswer, std::string> answers[] = {
      {{State::locked, "deploy", "/srv/x/site"},
       "deploy may not write to /srv/x/site on example.test (permission denied). Choose a remote folder (path) that "
       "deploy can write to, or let deploy write to that folder on the server."},
      {{State::blocked, "", "/srv/x"},
       "/srv/x/site is not on example.test yet, and deploy may not make it: deploy may not write to /srv/x "
       "(permission denied). Choose a remote folder (path) that deploy can write to, or make /srv/x/site on the "
       "server for deploy."},
      {{State::not_folder, "deploy", "/srv/x"},
       "/srv/x on example.test is a file, not a folder, so nothing can be sent into /srv/x/site. Choose another "
       "remote folder (path)."},
  };
  for (const auto& [answer, sentence] : answers) {
    EXPECT_EQ(server::folder_refusal(config, answer), sentence);
    EXPECT_EQ(server::folder_line(config, answer, ""), "But " + sentence);
  }
  EXPECT_FALSE(server::folder_refusal(config, {State::missing, "deploy", "/srv"}));
  EXPECT_EQ(server::folder_line(config, server::read_folder_answer("motd\nportlark-folder writable deploy /srv/x/site\n"), ""),
            "deploy can write to /srv/x/site there.");
  EXPECT_EQ(server::folder_line(config, server::read_folder_answer("This service allows sftp connections only.\n"),
                                "This service allows sftp connections only.\n"),
            "Portlark could not check /srv/x/site there: This service allows sftp connections only.");

  const std::string advice =
      " Choose a remote folder (path) that deploy can write to, or give deploy permission to write there.";
  struct Said {
    std::string tool, output;
    std::optional<std::string> sentence;
    bool fetching = false;
  };
  const Said said[] = {
      {"rsync",
       "rsync: [Receiver] mkdir \"/srv/x/site\" failed: Permission denied (13)\nrsync error: error in file IO (code "
       "11) at main.c(808) [Receiver=3.5.0]\n",
       "rsync could not make the folder /srv/x/site on example.test: Permission denied." + advice},
      {"rsync", "rsync: [receiver] mkstemp \"/srv/x/site/css/.a.css.EIemzb\" failed: Permission denied (13)\n",
       "rsync could not write into the folder /srv/x/site/css on example.test: Permission denied." + advice},
      {"rsync", "rsync: [Receiver] mkdir \"/srv/no/site\" failed: No such file or directory (2)\n",
       "rsync could not make the folder /srv/no/site on example.test: No such file or directory."},
      {"rsync", "rsync: [receiver] rename \"/srv/x/site/.a.zip.Xy\" -> \"a.zip\": Permission denied (13)\n",
       "rsync could not write a.zip on example.test: Permission denied." + advice},
      {"scp",
       "scp: dest open \"/srv/x/site/a.zip\": Permission denied\nscp: failed to upload file /tmp/portlark-Q/a.zip to "
       "/srv/x/site/\n",
       "scp could not write /srv/x/site/a.zip on example.test: Permission denied." + advice},
      {"scp", "scp: remote mkdir \"/srv/no/\": No such file or directory\n",
       "scp could not make the folder /srv/no/ on example.test: No such file or directory."},
      // The other side's complaint is about this computer's copy, and a login refusal is ssh's.
      {"rsync", "rsync: [sender] change_dir \"/tmp/portlark-Q/site\" failed: No such file or directory (2)\n",
       std::nullopt},
      {"rsync", "deploy@example.test: Permission denied (publickey).\nrsync: connection unexpectedly closed\n",
       std::nullopt},
      {"rsync", "rsync: [sender] change_dir \"/srv/x/site\" failed: Permission denied (13)\n",
       "rsync could not open the folder /srv/x/site on example.test: Permission denied." + advice, true},
  };
  for (const auto& c : said)
    EXPECT_EQ(server::transfer_refusal(config, c.tool, c.output, c.fetching), c.sentence) << c.output;

  EXPECT_EQ(server::transfer_failure("rsync",
                                     "deploy@example.test: Permission denied (publickey).\r\nrsync: connection "
                                     "unexpectedly closed (0 bytes received so far) [sender]\nrsync error: unexplained "
                                     "error (code 255) at io.c(232) [sender=3.5.0]\n",
                                     255, std::nullopt),
            "rsync stopped (exit 255) and said: connection unexpectedly closed (0 bytes received so far) [sender]. Its "
            "command and output are in the job's log.");
  EXPECT_EQ(server::transfer_failure("scp", "", std::nullopt, 9),
            "scp stopped (killed by signal 9) without saying why. Its command and output are in the job's log.");
  for (const auto& [text, refused] : std::vector<std::pair<std::string, bool>>{
           {"deploy@example.test: Permission denied (publickey,password).", true},
           {"Permission denied, please try again.", true},
           {"rsync: [Receiver] mkdir \"/srv\" failed: Permission denied (13)", false},
           {"scp: dest open \"/srv/a\": Permission denied", false}})
    EXPECT_EQ(server::login_refused(text), refused) << text;
}

TEST(ServerDiagnosis, FailureTextsInOrder) {
  testkit::TempDir t;
  fs::create_directories(t / "keys");
  pl::model::DestinationConfig config{.kind = "server", .label = "Web",
                                      .settings = {{"host", "example.test"}, {"ssh_dir", (t / "keys").string()}}};
  using State = server::ConnectionState;
  const std::string changed = "The key of example.test is not the one this computer trusted before.";
  const std::tuple<std::string, State, std::string> cases[] = {
      {"Host key verification failed.\nOffending ED25519 key in /k:1", State::host_key_changed, changed},
      {"Host key verification failed.\nPermission denied (publickey).", State::unknown_host,
       "This computer has not seen example.test before."},
      {"ssh: connect to host example.test port 22: Connection refused", State::unreachable,
       "Could not reach example.test on port 22 (the default). Check the host name and port, that the server is on, "
       "and that you are online."},
      {"Permission denied (publickey).", State::no_key,
       "This computer has no SSH key yet. Make one with ssh-keygen -t ed25519 in a terminal, add it to the server with "
       "ssh-copy-id, then choose the key file here."},
      {"line one\n  kex_exchange_identification: read: reset  \n\n", State::other,
       "ssh could not log in: kex_exchange_identification: read: reset"},
      {" \n", State::other, "ssh could not log in: no answer"},
  };
  for (const auto& [text, state, message] : cases) {
    const auto r = server::explain_ssh(config, text);
    EXPECT_EQ(r.state, state) << text;
    EXPECT_TRUE(r.message.starts_with(message)) << r.message;
    EXPECT_TRUE(r.fingerprints.empty());
  }
  // A port that was set is the one named: the one that was tried.
  config.settings["port"] = "2200";
  EXPECT_EQ(server::explain_ssh(config, "ssh: connect to host example.test port 2200: Connection refused").message,
            "Could not reach example.test on port 2200. Check the host name and port, that the server is on, and that "
            "you are online.");
  config.settings.erase("port");
  testkit::write_file(t / "keys/id_rsa", "k");
  EXPECT_EQ(server::explain_ssh(config, "Permission denied").message,
            "example.test did not accept your default keys. Add one to the server with ssh-copy-id in " +
                std::string(pl::model::terminal_app()) + ", or choose the key file that works.");
  config.settings["key_path"] = "~/no such key";
  EXPECT_EQ(server::explain_ssh(config, "Permission denied"),
            server::report(State::no_key, "There is no key file at ~/no such key. Choose the file of your private key "
                                          "(often ~/.ssh/id_ed25519)."));
  // The copy advice names the destination's port unless it is ssh's own.
  testkit::write_file(t / "keys/deploy", "not a key");
  config.settings["key_path"] = (t / "keys/deploy").string();
  config.settings["user"] = "me";
  for (const auto& [port, flag] : std::vector<std::pair<std::string, std::string>>{
           {"", "ssh-copy-id -i "}, {"22", "ssh-copy-id -i "}, {"2222", "ssh-copy-id -p 2222 -i "}}) {
    if (port.empty()) config.settings.erase("port"); else config.settings["port"] = port;
    const auto r = server::explain_ssh(config, "Permission denied (publickey).");
    EXPECT_EQ(r.state, State::key_not_accepted) << port;
    EXPECT_NE(r.message.find(flag + "'" + (t / "keys/deploy").string() + "'.pub me@example.test"), std::string::npos)
        << r.message;
  }
  EXPECT_EQ(pl::json::to_compact(server::report(State::ready, "ok")),
            R"({"state":"ready","message":"ok","fingerprints":[]})");
}

// The keys the readiness counts are the keys the connection test blames when
// the server refuses them: never "ready" there and "no SSH key yet" here.
TEST(ServerDiagnosis, TheKeysReadinessCountsAreTheOnesRefused) {
  testkit::TempDir t;
  const fs::path keys = t / "keys";
  fs::create_directories(keys);
  testkit::ScopedEnv no_agent(testkit::Env{{"-SSH_AUTH_SOCK", ""}});
  pl::model::DestinationConfig config{.kind = "server", .label = "Web",
                                      .settings = {{"host", "example.test"}, {"ssh_dir", keys.string()}}};
  using State = server::ConnectionState;
  struct Case {
    const char* file;
    const char* text;
  };
  for (const Case c : {Case{"id_ed25519_sk", "key"}, Case{"id_dsa", "key"},
                       Case{"config", "Host *\n  IdentityFile ~/.ssh/work\n"}}) {
    testkit::write_file(keys / c.file, c.text);
    EXPECT_TRUE(server::needs_of_settings(config).empty()) << c.file;
    EXPECT_EQ(server::explain_ssh(config, "Permission denied (publickey).").state, State::key_not_accepted) << c.file;
    fs::remove(keys / c.file);
  }
  // The agent's keys count too.
  testkit::ScopedEnv agent(testkit::Env{{"SSH_AUTH_SOCK", (t / "agent.sock").string()}});
  testkit::write_exec_script(t / "ssh-add", "echo '256 SHA256:x me (ED25519)'");
  config.settings["tool_path.ssh-add"] = (t / "ssh-add").string();
  EXPECT_FALSE(server::need_of_agent(config).has_value());
  EXPECT_EQ(server::explain_ssh(config, "Permission denied (publickey).").state, State::key_not_accepted);
  testkit::write_exec_script(t / "ssh-add", "echo 'The agent has no identities.'; exit 1");
  EXPECT_TRUE(server::need_of_agent(config).has_value());
  EXPECT_EQ(server::explain_ssh(config, "Permission denied (publickey).").state, State::no_key);
}

// A key file with a passphrase that no agent holds cannot log in from a job:
// the readiness needs it as the connection test blames it, and neither
// objects once the agent holds it.
TEST(ServerDiagnosis, ALockedKeyNoAgentHoldsIsANeed) {
  testkit::TempDir t;
  testkit::write_file(t / "id_work", "locked");
  testkit::write_exec_script(t / "ssh-keygen",
                             "case \"$1\" in -y) echo 'Load key: incorrect passphrase supplied to decrypt private "
                             "key' >&2; exit 1;; -l) echo '256 SHA256:abc me (ED25519)';; esac");
  testkit::write_exec_script(t / "ssh-add", "echo 'The agent has no identities.'; exit 1");
  testkit::ScopedEnv agent(testkit::Env{{"SSH_AUTH_SOCK", (t / "agent.sock").string()}});
  pl::model::DestinationConfig config{.kind = "server", .label = "Web",
                                      .settings = {{"host", "example.test"},
                                                   {"key_path", (t / "id_work").string()},
                                                   {"tool_path.ssh-keygen", (t / "ssh-keygen").string()},
                                                   {"tool_path.ssh-add", (t / "ssh-add").string()}}};
  using State = server::ConnectionState;
  EXPECT_EQ(server::explain_ssh(config, "Permission denied (publickey).").state, State::passphrase_key);
  const auto need = server::need_of_agent(config);
  ASSERT_TRUE(need.has_value());
  EXPECT_EQ(need->key, "key_path");
  EXPECT_NE(need->label.find("passphrase"), std::string::npos) << need->label;
  EXPECT_NE(need->label.find("ssh-add"), std::string::npos) << need->label;
  testkit::write_exec_script(t / "ssh-add", "echo '256 SHA256:abc me (ED25519)'");
  EXPECT_FALSE(server::need_of_agent(config).has_value());
  EXPECT_EQ(server::explain_ssh(config, "Permission denied (publickey).").state, State::key_not_accepted);
  // A key without a passphrase is no need, agent or not.
  testkit::write_exec_script(t / "ssh-keygen", "echo 'ssh-ed25519 AAAA me'");
  testkit::write_exec_script(t / "ssh-add", "echo 'The agent has no identities.'; exit 1");
  EXPECT_FALSE(server::need_of_agent(config).has_value());
}

// The connection test judges the key the destination names as the readiness
// does, before ssh may log in with another: a key file that is gone, or
// locked with no agent holding it, is never "Connected".
TEST(ServerDiagnosis, TheTestJudgesTheNamedKeyAsTheReadinessDoes) {
  testkit::TempDir t;
  testkit::write_file(t / "id_work", "key");
  testkit::write_exec_script(t / "ssh", "exit 0");  // logs in with whatever key it finds
  testkit::write_exec_script(t / "ssh-keygen",
                             "case \"$1\" in -y) echo 'Load key: incorrect passphrase supplied to decrypt private "
                             "key' >&2; exit 1;; -l) echo '256 SHA256:abc me (ED25519)';; esac");
  testkit::write_exec_script(t / "ssh-add", "echo 'The agent has no identities.'; exit 1");
  testkit::ScopedEnv agent(testkit::Env{{"SSH_AUTH_SOCK", (t / "agent.sock").string()}});
  pl::model::DestinationConfig config{.kind = "server", .label = "Web",
                                      .settings = {{"host", "example.test"},
                                                   {"key_path", (t / "gone").string()},
                                                   {"tool_path.ssh", (t / "ssh").string()},
                                                   {"tool_path.ssh-keygen", (t / "ssh-keygen").string()},
                                                   {"tool_path.ssh-add", (t / "ssh-add").string()}}};
  using State = server::ConnectionState;
  EXPECT_FALSE(server::needs_of_settings(config).empty());
  EXPECT_EQ(server::test_connection(config).state, State::no_key);
  config.settings["key_path"] = (t / "id_work").string();
  EXPECT_TRUE(server::need_of_agent(config).has_value());
  EXPECT_EQ(server::test_connection(config).state, State::passphrase_key);
  testkit::write_exec_script(t / "ssh-keygen", "echo 'ssh-ed25519 AAAA me'");
  EXPECT_FALSE(server::need_of_agent(config).has_value());
  EXPECT_EQ(server::test_connection(config).state, State::ready);
}

// Without a key file named, ssh offers its own keys: when every one of them
// has a passphrase no agent holds, and the agent holds no other, it is the
// same need as a named locked key, on every surface, with that key's ssh-add.
TEST(ServerDiagnosis, LockedDefaultKeysNoAgentHoldsAreANeed) {
  testkit::TempDir t;
  const fs::path keys = t / "keys";
  fs::create_directories(keys);
  testkit::write_exec_script(t / "ssh", "exit 0");  // would log in some other way
  testkit::write_exec_script(t / "ssh-keygen",
                             "case \"$1\" in -y) if grep -q locked \"$5\"; then echo 'Load key: incorrect passphrase "
                             "supplied to decrypt private key' >&2; exit 1; fi; echo 'ssh-ed25519 AAAA me';; "
                             "-l) echo '256 SHA256:abc me (ED25519)';; esac");
  testkit::write_exec_script(t / "ssh-add", "echo 'The agent has no identities.'; exit 1");
  pl::model::DestinationConfig config{.kind = "server", .label = "Web",
                                      .settings = {{"host", "example.test"},
                                                   {"ssh_dir", keys.string()},
                                                   {"tool_path.ssh", (t / "ssh").string()},
                                                   {"tool_path.ssh-keygen", (t / "ssh-keygen").string()},
                                                   {"tool_path.ssh-add", (t / "ssh-add").string()}}};
  using State = server::ConnectionState;
  struct Case {
    const char* why;
    std::vector<std::pair<std::string, std::string>> files;  // name in keys/, text
    std::string locked;                                      // the key the need names; none: no need
  };
  const std::string work = (t / "work").string();
  const std::vector<Case> cases = {
      {"ssh's own name, locked", {{"id_ed25519", "locked"}}, (keys / "id_ed25519").string()},
      {"another of its names", {{"id_rsa", "locked"}}, (keys / "id_rsa").string()},
      {"two, both locked", {{"id_ecdsa", "locked"}, {"id_ed25519", "locked"}}, (keys / "id_ed25519").string()},
      {"one of two open", {{"id_ed25519", "locked"}, {"id_rsa", "open"}}, ""},
      {"open", {{"id_ed25519", "open"}}, ""},
      {"the config's key, locked", {{"config", "Host *\n  IdentityFile=\"" + work + "\"\n"}}, work},
      {"the config's key, not there", {{"config", "Host *\n  IdentityFile " + work + "-gone\n"}}, ""},
  };
  testkit::write_file(t / "work", "locked");
  for (const bool agent : {false, true}) {
    std::optional<testkit::ScopedEnv> sock;
    if (agent) sock.emplace(testkit::Env{{"SSH_AUTH_SOCK", (t / "agent.sock").string()}});
    else sock.emplace(testkit::Env{{"-SSH_AUTH_SOCK", ""}});
    for (const Case& c : cases) {
      for (const auto& [name, text] : c.files) testkit::write_file(keys / name, text);
      const auto need = server::need_of_agent(config);
      if (c.locked.empty()) {
        EXPECT_FALSE(need.has_value()) << c.why << (need ? ": " + need->label : "");
        EXPECT_EQ(server::test_connection(config).state, State::ready) << c.why;
      } else {
        ASSERT_TRUE(need.has_value()) << c.why << " agent " << agent;
        EXPECT_EQ(need->key, "key_path");
        EXPECT_NE(need->label.find("the key " + c.locked + " has a passphrase"), std::string::npos) << need->label;
        EXPECT_NE(need->label.find("ssh-add '" + c.locked + "'"), std::string::npos) << need->label;
        EXPECT_TRUE(server::needs_of_settings(config).empty()) << c.why;
        EXPECT_EQ(server::explain_ssh(config, "Permission denied (publickey).").state, State::passphrase_key) << c.why;
        const auto tested = server::test_connection(config);
        EXPECT_EQ(tested.state, State::passphrase_key) << c.why;
        EXPECT_NE(tested.message.find("ssh-add '" + c.locked + "'"), std::string::npos) << tested.message;
      }
      for (const auto& [name, text] : c.files) fs::remove(keys / name);
    }
  }
  // An agent that holds a key offers it: no need, whatever the files.
  testkit::ScopedEnv sock(testkit::Env{{"SSH_AUTH_SOCK", (t / "agent.sock").string()}});
  testkit::write_exec_script(t / "ssh-add", "echo '256 SHA256:other me (ED25519)'");
  testkit::write_file(keys / "id_ed25519", "locked");
  EXPECT_FALSE(server::need_of_agent(config).has_value());
  EXPECT_EQ(server::explain_ssh(config, "Permission denied (publickey).").state, State::key_not_accepted);
}

}  // namespace
