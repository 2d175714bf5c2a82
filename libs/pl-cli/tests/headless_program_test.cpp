// A machine where no desktop keyring answers (a build server over ssh): every
// command that needs a key says so once, before it asks anything, with the
// two ways on; and with PORTLARK_SECRETS=file the keys, the seal key among
// them, last from one process to the next, so an approved build stays
// approved in a new shell.
#include <gtest/gtest.h>

#include "pl/store/store.hpp"
#include "testkit/pam.hpp"
#include "testkit/product.hpp"
#include "testkit/pty.hpp"
#include "testkit/testkit.hpp"

namespace {

namespace fs = std::filesystem;
using testkit::PtyReply;

constexpr std::string_view kPassword = "correct horse";

struct Headless : ::testing::Test {
  testkit::PamTurn turn;
  testkit::TempDir dir;
  fs::path store = dir / "store";
  fs::path xdg = dir / "config";

  // No session bus to reach, whatever the test session holds.
  testkit::Env env() const {
    return {{"PORTLARK_HOME", store.string()},
            {"HOME", dir.str()},
            {"XDG_CONFIG_HOME", xdg.string()},
            {"PORTLARK_NO_SHELL_PATH", "1"},
            {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (dir / "no-bus").string()},
            {"DISPLAY", ""},
            {"PORTLARK_SECRETS", ""}};
  }
  testkit::Env with_file() const {
    auto e = env();
    e["PORTLARK_SECRETS"] = "file";
    return e;
  }
  // The one sentence, whatever reason the bus gave.
  ::testing::AssertionResult says_no_keyring(const std::string& text) const {
    const std::string head = "No keyring answers on this computer (";
    const std::string tail =
        "), and Portlark keeps its keys and the key that seals your yeses in one: start a desktop keyring such as "
        "gnome-keyring in this session, or set PORTLARK_SECRETS=file to keep them in " +
        (xdg / "portlark/secrets.json").string() + ", readable by you alone.\n";
    if (text.starts_with(head) && text.ends_with(tail) && text.find('\n') == text.size() - 1)
      return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "not the sentence: " << text;
  }
};

TEST_F(Headless, AccountsSayItBeforeThePromptAndTheListSaysItOnce) {
  auto set = testkit::run_portlark({"accounts", "set", "github:token"}, env(), "tok-1234\n");
  EXPECT_EQ(set.status, 1);
  EXPECT_EQ(set.out, "");
  EXPECT_TRUE(says_no_keyring(set.err));
  auto typed = testkit::run_in_pty(testkit::programs::portlark, {"accounts", "set", "github:token"}, env(), {});
  EXPECT_EQ(typed.status, 1);
  EXPECT_EQ(typed.screen.find("(hidden)"), std::string::npos) << "no prompt before the sentence: " << typed.screen;
  EXPECT_TRUE(says_no_keyring(typed.err));
  auto removed = testkit::run_portlark({"accounts", "remove", "github:token"}, env());
  EXPECT_TRUE(says_no_keyring(removed.err));
  {
    auto s = pl::store::Store::open(store);
    ASSERT_TRUE(s && s->save_product(testkit::script_product(dir / "demo", {{"app", "true\n"}})));
  }
  auto key = testkit::run_portlark({"update-key", "demo"}, env());
  EXPECT_EQ(key.status, 1);
  EXPECT_TRUE(says_no_keyring(key.err));
  EXPECT_FALSE(fs::exists(store / "secret-index.json"));
  EXPECT_FALSE(fs::exists(xdg));

  fs::remove(store / "secret-index.json");
  testkit::write_file(store / "secret-index.json", R"(["github:token"])");
  auto listed = testkit::run_portlark({"accounts"}, env());
  EXPECT_EQ(listed.status, 0) << listed.err;
  EXPECT_TRUE(says_no_keyring(listed.err));
  EXPECT_NE(listed.out.find("github:token  GitHub token: stored (default)"), std::string::npos) << listed.out;
}

// A request is sealed when it is filed, so on such a machine none is filed:
// the sentence says why and the ways on. One filed with PORTLARK_SECRETS=file
// and approved without it names the store that holds its key, before the id
// or the password is asked for.
TEST_F(Headless, FilingAndApprovingSayItBeforeAskingAnything) {
  auto filed = testkit::run_probe({"approvals", "request", "demo", "notarize", "{}"}, env());
  EXPECT_EQ(filed.status, 1);
  EXPECT_TRUE(says_no_keyring(filed.err));
  EXPECT_TRUE(!fs::exists(store / "approvals") || fs::is_empty(store / "approvals"));

  auto wrapped = testkit::pam_wrapper_env(turn, dir / "pam", kPassword, env());
  ASSERT_TRUE(wrapped) << "libpam-wrapper is not installed (scripts/install-deps adds it)";
  auto in_file = testkit::run_probe({"approvals", "request", "demo", "notarize", "{}"}, with_file());
  ASSERT_EQ(in_file.status, 0) << in_file.err;
  const std::string id = in_file.out.substr(0, in_file.out.find('\n'));
  const std::string moved = "This request (" + id +
                            ") was sealed with the key in the file store (PORTLARK_SECRETS=file), but Portlark now "
                            "keeps its keys in the keyring, so its seal cannot be checked here and nothing was "
                            "approved. Set PORTLARK_SECRETS=file to use the file store's key again, or file it again.";
  auto r = testkit::run_in_pty(testkit::programs::portlark, {"approve", id}, *wrapped, {});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.screen.find("to approve:"), std::string::npos) << r.screen;
  EXPECT_EQ(r.screen.find("Password"), std::string::npos) << r.screen;
  EXPECT_EQ(r.err, moved + "\nFile it again with `portlark again " + id + "`.\n");
  // The lists say the same where a person looks.
  auto listed = testkit::run_portlark({"approvals"}, env());
  EXPECT_NE(listed.out.find("\n    " + moved + "\n"), std::string::npos) << listed.out;
  auto waited = testkit::run_portlark({"wait", id}, env());
  EXPECT_EQ(waited.status, 1);
  EXPECT_EQ(waited.out, moved + "\n");
  auto record = testkit::run_probe({"approvals", "get", id}, with_file());
  EXPECT_NE(record.out.find("\"state\": \"pending\""), std::string::npos) << record.out;
  EXPECT_EQ(record.out.find("\"doubt\""), std::string::npos) << "back with its store it stands: " << record.out;
}

// The quick start on such a machine: with PORTLARK_SECRETS=file a build is
// approved at the terminal and, in a later process, builds without asking.
TEST_F(Headless, WithTheFileStoreAnApprovedBuildStaysApprovedInANewProcess) {
  const fs::path root = dir / "demo";
  const pl::model::Product product = testkit::script_product(root, {{"app", "echo built app\n"}});
  {
    auto s = pl::store::Store::open(store);
    ASSERT_TRUE(s && s->save_product(product));
  }
  auto wrapped = testkit::pam_wrapper_env(turn, dir / "pam", kPassword, with_file());
  ASSERT_TRUE(wrapped) << "libpam-wrapper is not installed (scripts/install-deps adds it)";
  // Filing the request is the answer (help's 0: a request was filed).
  auto first = testkit::run_portlark({"build", "demo"}, with_file());
  ASSERT_EQ(first.status, 0) << first.err;
  const auto at = first.out.find("request ap-");
  ASSERT_NE(at, std::string::npos) << first.out;
  const std::string id = first.out.substr(at + 8, 13);
  auto approved = testkit::run_in_pty(testkit::programs::portlark, {"approve", id}, *wrapped,
                                      {{"Type " + id + " to approve: ", id + "\n"},
                                       {"Password: ", std::string(kPassword) + "\n"}});
  EXPECT_EQ(approved.status, 0) << approved.err << approved.screen;
  EXPECT_NE(approved.screen.find("  built app\n"), std::string::npos) << approved.screen;

  auto again = testkit::run_portlark({"build", "demo"}, with_file());
  EXPECT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(again.err.find("needs your yes"), std::string::npos) << again.err;
  EXPECT_NE(again.out.find("built app"), std::string::npos) << again.out;
  // The key lives in the file, never in the library.
  const fs::path file = xdg / "portlark/secrets.json";
  ASSERT_TRUE(fs::exists(file));
  EXPECT_NE(testkit::read_file(file).find("\"approvals-key:"), std::string::npos);
  EXPECT_EQ(fs::status(file).permissions() & fs::perms::all, fs::perms(0600));
  for (const auto& e : fs::recursive_directory_iterator(store))
    if (e.is_regular_file()) EXPECT_EQ(testkit::read_file(e.path()).find("approvals-key:"), std::string::npos) << e.path();

  // A new shell without the variable: the keys are in the file, so that is
  // what it says, and no request is filed that no yes could be sealed for.
  const auto filed = [&] { return std::distance(fs::directory_iterator(store / "approvals"), fs::directory_iterator()); };
  const auto before = filed();
  const std::string way = "), and your keys are in " + file.string() +
                          ", Portlark's file store: run export PORTLARK_SECRETS=file in this shell, then run the "
                          "command again.\n";
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"build", "demo"}, std::vector<std::string>{"accounts", "set", "github:token"}}) {
    auto bare = testkit::run_portlark(args, env(), "tok-1234\n");
    EXPECT_EQ(bare.status, 1) << bare.out;
    EXPECT_TRUE(bare.err.starts_with("No keyring answers on this computer (") && bare.err.ends_with(way)) << bare.err;
    EXPECT_EQ(bare.err.find("request"), std::string::npos) << bare.err;
  }
  EXPECT_EQ(filed(), before);
}

// The seal key is named by uninstall and goes with the saved keys.
TEST_F(Headless, UninstallNamesTheSealKeyAndRemovesIt) {
  auto filed = testkit::run_probe({"approvals", "request", "demo", "notarize", "{}"}, with_file());
  ASSERT_EQ(filed.status, 0) << filed.err;
  const std::string id = filed.out.substr(0, filed.out.find('\n'));
  ASSERT_EQ(testkit::run_probe({"approvals", "decide", id, "yes"}, with_file()).status, 0);
  const fs::path file = xdg / "portlark/secrets.json";
  ASSERT_NE(testkit::read_file(file).find("\"approvals-key:"), std::string::npos);
  auto dry = testkit::run_portlark({"uninstall", "--dry-run"}, with_file());
  EXPECT_EQ(dry.status, 0) << dry.err;
  // Named where it lives: the file, not a keyring this machine does not have.
  EXPECT_NE(dry.out.find("\n  Seal key: delete the key that seals your requests and yeses from " + file.string() +
                         " (a yes given so far is asked again, and a waiting request is filed again)\n"),
            std::string::npos)
      << dry.out;
  EXPECT_NE(dry.out.find("\n  Products and releases: kept in " + store.string() +
                         " (0 products; delete that folder to remove them)\n"),
            std::string::npos)
      << dry.out;
  EXPECT_NE(testkit::read_file(file).find("\"approvals-key:"), std::string::npos) << "a dry run removes nothing";
  auto r = testkit::run_in_pty(testkit::programs::portlark, {"uninstall"}, with_file(),
                               {{"Type yes to remove all of this: ", "yes\n"}});
  EXPECT_NE(r.screen.find("Saved keys: deleted 1 item\n"), std::string::npos) << r.screen << r.err;
  EXPECT_EQ(testkit::read_file(file).find("approvals-key:"), std::string::npos) << testkit::read_file(file);
}

}  // namespace
