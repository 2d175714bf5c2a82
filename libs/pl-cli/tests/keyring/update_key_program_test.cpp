// portlark update-key end to end with the real keyring, so a key one run
// keeps is there for the next; the export and the replacement at a
// pseudo-terminal with the real PAM owner check (pam_wrapper).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "pl/json/json.hpp"
#include "pl/library/context.hpp"
#include "pl/store/secrets.hpp"
#include "pl/store/store.hpp"
#include "testkit/pam.hpp"
#include "testkit/pty.hpp"
#include "testkit/testkit.hpp"

namespace {

namespace fs = std::filesystem;

// The text of key.txt. Its import must print kPublic, so these two constants belong together and
// change together. An export must give this same text back, followed by one newline.
const std::string kSeed = "nWGxne/9WmC6hEr0kuwsxERJxWl7MmkZcDusAxyuf2A=";
const std::string kPublic = "11qYAYKxCrfVS/7TyWQHOg7hcvPapiMlrwIaaPcHURo=";
// A different key for the refusal and replacement steps. SetUp writes it without a newline at the
// end while key.txt has one, so both forms of key file get imported.
const std::string kOther = "AQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQE=";
constexpr std::string_view kPassword = "correct horse";

// The refusal without a terminal: the program sends the person to the window
// only where it lies beside it.
std::string no_terminal() {
  return testkit::app_beside_portlark() ? "Approve it in the Portlark app, or run the same command in your own terminal.\n"
                                        : "Run the same command in your own terminal.\n";
}

// The store and the key files are new for each test, in its own temporary directory, but the
// keyring belongs to the session and outlives them.
class UpdateKey : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip here leaves SetUp at once and gtest passes over the test body, so no test needs its
    // own keyring check. TearDown still runs.
    if (auto why = testkit::keyring_missing()) GTEST_SKIP() << *why;
    // This must be the directory env() gives as PORTLARK_HOME, or the program under test would not
    // find the product saved here.
    auto ctx = pl::Context::open_for_tests(dir / "store");
    pl::model::Product p;
    p.id = id;
    p.name = "Demo";
    p.root = dir.path();
    p.added = "2026-01-01T00:00:00Z";
    pl::model::Target mac;
    mac.id = "macos-app";
    p.targets = {mac};
    ASSERT_TRUE(ctx->store.save_product(p));
    testkit::write_file(dir / "key.txt", kSeed + "\n");
    testkit::write_file(dir / "other.txt", kOther);
    // Empty on purpose: an export has to refuse a file that exists even when there is nothing in
    // it to lose.
    testkit::write_file(dir / "existing.txt", "");
  }
  // Tests in one process share the same id, so a key left behind would make the next test start
  // with one, and ANewKeyComesWithItsBackupNote needs none. The result is dropped because a
  // skipped test has no key to delete.
  void TearDown() override { (void)pl::secrets::Keychain().delete_("sparkle:" + id); }

  testkit::Env env() const {
    return {{"PORTLARK_HOME", (dir / "store").string()}, {"-PORTLARK_SECRETS", ""}, {"HOME", dir.str()}};
  }
  // The working directory is the temporary one, which is why tests can pass bare names such as
  // key.txt.
  testkit::RunResult run(std::vector<std::string> args, std::optional<std::string> input = std::nullopt) {
    args.insert(args.begin(), "update-key");
    return testkit::run_program(testkit::programs::portlark, args, env(), input, dir.path());
  }

  testkit::TempDir dir;
  std::string id = "demo" + std::to_string(getpid());  // tests may share one session
};

// The steps build on one another: the first import sets the state, and the later refusals must
// leave it as it was.
TEST_F(UpdateKey, ImportKeepsTheKeyForTheNextRun) {
  auto r = run({id, "--import", "key.txt"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "Imported the Sparkle key of Demo. Its public key:\n" + kPublic + "\n");
  r = run({id, "--import", "key.txt"}, "");
  EXPECT_EQ(r.out, "Portlark already has this Sparkle key for Demo. Nothing changed. Its public key:\n" + kPublic + "\n");
  r = run({id, "--import", "other.txt"});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(r.err.starts_with("Portlark already has a Sparkle key for Demo (public key " + kPublic +
                                "). Every installed copy trusts it"))
      << r.err;
  // With --replace the refusal is a different one: the key conflict no longer stops the run, the
  // lack of a terminal does.
  r = run({id, "--import", "other.txt", "--replace"}, "");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, no_terminal());

  // Shown again, not made: no backup note.
  r = run({id, "--json"});
  auto answer = *pl::json::parse_value(r.out);
  // The public key is still kPublic, which shows that neither refused import of other.txt touched
  // the stored key.
  EXPECT_EQ(pl::json::to_compact(answer),
            R"({"backup":null,"created":false,"feed_url":null,"kind":"sparkle","public_key":")" + kPublic + R"("})");
  EXPECT_EQ(run({id}).out, "Public sparkle update key of Demo (the private key stays in the keyring):\n" + kPublic + "\n");
  EXPECT_EQ(run({id, "--import", "key.txt", "--json"}).out,
            "{\n  \"kind\": \"sparkle\",\n  \"public_key\": \"" + kPublic + "\"\n}\n");

  // The message is about the file and not the terminal, so the check for an existing file comes
  // before the owner check.
  r = run({id, "--export", "existing.txt"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "existing.txt is already there. Portlark never writes a key over a file: pick a new name.\n");
  r = run({id, "--export", "new.txt"}, "");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, no_terminal());
  EXPECT_FALSE(fs::exists(dir / "new.txt"));
}

TEST_F(UpdateKey, ANewKeyComesWithItsBackupNote) {
  // A run without options makes a key when there is none. That key is not known beforehand, so
  // only the text before and after it is compared.
  auto r = run({id});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(r.out.starts_with("Public sparkle update key of Demo (the private key stays in the keyring):\n")) << r.out;
  EXPECT_TRUE(r.out.ends_with("\n\nThis key exists only in the keyring of this computer. If the computer is lost, installed "
                              "copies of the app accept updates from no one else. Back it up now: portlark update-key " +
                              id + " --export <file>, and keep the file private.\n"))
      << r.out;
}

TEST_F(UpdateKey, ExportAndReplaceAtTheOwnersTerminal) {
  testkit::PamTurn turn;
  auto pam = testkit::pam_wrapper_env(turn, dir / "pam", kPassword, env());
  if (!pam) GTEST_SKIP() << "libpam-wrapper is not installed (scripts/install-deps adds it)";
  // The first import needs no terminal, as there is no older key to replace.
  ASSERT_EQ(run({id, "--import", "key.txt"}).status, 0);
  // An absolute path, because the pseudo-terminal run is given no working directory.
  const std::string out = (dir / "out.txt").string();
  // The pairs are a prompt to wait for and the reply to type: first the word export, then the
  // password that PAM was set up with.
  auto exported = testkit::run_in_pty(testkit::programs::portlark, {"update-key", id, "--export", out}, *pam,
                                      {{"Type export to write the private key to a file: ", "export\n"},
                                       {"Password", std::string(kPassword) + "\n"}});
  ASSERT_EQ(exported.status, 0) << exported.screen << exported.err;
  EXPECT_NE(exported.screen.find("Wrote the Sparkle private key of Demo to " + out + " (readable by you only)."),
            std::string::npos);
  EXPECT_EQ(testkit::read_file(dir / "out.txt"), kSeed + "\n");
  struct stat st {};
  ASSERT_EQ(::stat(out.c_str(), &st), 0);
  // The mask drops the file type bits and keeps the permissions: 0600 lets the owner read and
  // write and gives group and others nothing.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  auto replaced = testkit::run_in_pty(
      testkit::programs::portlark, {"update-key", id, "--import", (dir / "other.txt").string(), "--replace"}, *pam,
      {{"Type replace to swap the update key (installed copies trust the old one): ", "replace\n"},
       {"Password", std::string(kPassword) + "\n"}});
  ASSERT_EQ(replaced.status, 0) << replaced.screen << replaced.err;
  EXPECT_NE(replaced.screen.find("It replaces the key Portlark had (public key " + kPublic + ")."), std::string::npos)
      << replaced.screen;
  // Importing other.txt again changes nothing only if the replacement was really stored. The first
  // 44 characters end inside "Demo", before the public key, for which there is no constant here.
  EXPECT_EQ(run({id, "--import", "other.txt"}).out.substr(0, 44), "Portlark already has this Sparkle key for De");
}

}  // namespace
