// The Sparkle key's import and export: every refusal before any question,
// the typed word and the owner check in their order, and the new file that
// never goes over anything already there.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "pl/cli/key_cmd.hpp"
#include "pl/library/context.hpp"
#include "pl/release/sparkle.hpp"
#include "pl/store/secrets.hpp"
#include "pl/store/store.hpp"
#include "testkit/testkit.hpp"

namespace {

namespace fs = std::filesystem;
namespace key_cmd = pl::cli::key_cmd;
using Strings = std::vector<std::string>;

const std::string kSeed = "nWGxne/9WmC6hEr0kuwsxERJxWl7MmkZcDusAxyuf2A=";
const std::string kPublic = "11qYAYKxCrfVS/7TyWQHOg7hcvPapiMlrwIaaPcHURo=";
// Another key: 32 bytes of 1.
const std::string kOther = "AQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQE=";

struct FakeAuth : pl::cli::OwnerAuth {
  Strings reasons;
  bool pass = true;
  pl::Status authenticate(std::string_view reason) override {
    reasons.emplace_back(reason);
    return pass ? pl::ok() : pl::Status(std::unexpected(pl::msg("Not approved: the password did not match.")));
  }
};

struct Keys : ::testing::Test {
  testkit::TempDir t;
  pl::Context ctx = std::move(*pl::Context::open_for_tests(t / "store"));
  pl::model::Product product;
  FakeAuth auth;
  Strings asked;  // the prompts
  bool typed = true;
  pl::cli::Confirm confirm = [this](std::string_view prompt, std::string_view) -> pl::Status {
    asked.emplace_back(prompt);
    if (typed) return pl::ok();
    return std::unexpected(pl::msg("Approve it in the Portlark app, or run the same command in your own terminal."));
  };

  void SetUp() override {
    product.id = "demo";
    product.name = "Demo";
    product.root = t.path();
    pl::model::Target mac;
    mac.id = "macos-app";
    product.targets = {mac};
  }
  std::string exported(const fs::path& path, std::optional<std::string_view> kind = std::nullopt) {
    auto r = key_cmd::export_sparkle_key(ctx, product, kind, path, auth, confirm);
    return r ? "ok" : r.error().display();
  }
  std::string imported(const fs::path& path, bool replace = false, std::optional<std::string_view> kind = std::nullopt) {
    auto r = key_cmd::import_sparkle_key(ctx, product, kind, path, replace, auth, confirm);
    return r ? r->message + " " + r->public_key : r.error().display();
  }
  std::string stored() { return ctx.secrets.get("sparkle:demo")->value_or("none"); }
};

TEST_F(Keys, RefusalsComeBeforeAnyQuestion) {
  const fs::path dir = t / "keys";
  testkit::write_file(dir / "existing.txt", "");
  testkit::write_file(dir / "big.txt", std::string(5000, 'A'));
  testkit::write_file(dir / "key.txt", kSeed + "\n");
  fs::create_symlink(dir / "nowhere", dir / "dangling");
  fs::create_symlink(dir / "key.txt", dir / "link.txt");
  // Without the window here, the way that needs no import.
  const std::string tauri =
      "--import and --export are for the Sparkle key. A Tauri key file has a password and is not imported here: build "
      "with TAURI_SIGNING_PRIVATE_KEY and TAURI_SIGNING_PRIVATE_KEY_PASSWORD set instead.";
  EXPECT_EQ(exported(dir / "new.txt"),
            "Portlark has no Sparkle key for Demo to export. Make one with portlark update-key demo.");
  ASSERT_TRUE(pl::sparkle::sparkle_import(ctx.secrets, "demo", kSeed));
  struct Case {
    std::string what;
    std::string got;
    std::string want;
  };
  const std::string d = dir.string();
  const Case cases[] = {
      {"export over a file", exported(dir / "existing.txt"),
       d + "/existing.txt is already there. Portlark never writes a key over a file: pick a new name."},
      {"export over a link", exported(dir / "dangling"),
       d + "/dangling is already there. Portlark never writes a key over a file: pick a new name."},
      {"export into no folder", exported(dir / "no/new.txt"), "The folder of " + d + "/no/new.txt does not exist."},
      {"export for tauri", exported(dir / "new.txt", "tauri"), tauri},
      {"export of another kind", exported(dir / "new.txt", "gpg"), "gpg is not an update key kind: use tauri or sparkle"},
      {"import of a folder", imported(dir),
       d + " is not a Sparkle key file (a short base64 text from generate_keys -x)."},
      {"import of a big file", imported(dir / "big.txt"),
       d + "/big.txt is not a Sparkle key file (a short base64 text from generate_keys -x)."},
      {"import through a link", imported(dir / "link.txt"),
       d + "/link.txt is not a Sparkle key file (a short base64 text from generate_keys -x)."},
      {"import of nothing", imported(dir / "gone.txt"), d + "/gone.txt could not be read (No such file or directory)."},
      {"import for tauri", imported(dir / "key.txt", false, "tauri"), tauri},
      {"import of a short key", imported(dir / "existing.txt"),
       "the Sparkle private key has 0 bytes; expected 32 (from generate_keys -x)"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want) << c.what;
  testkit::write_file(dir / "binary.txt", std::string("\xff\xfe", 2));
  EXPECT_EQ(imported(dir / "binary.txt"), d + "/binary.txt is not text, so it is not a Sparkle key file.");
  EXPECT_TRUE(asked.empty());
  EXPECT_TRUE(auth.reasons.empty());
  EXPECT_FALSE(fs::exists(dir / "new.txt"));
  EXPECT_EQ(stored(), kSeed);
}

TEST_F(Keys, ImportAsksOnlyToReplaceADifferentKey) {
  testkit::write_file(t / "key.txt", "  " + kSeed + "\n");
  testkit::write_file(t / "other.txt", kOther);
  EXPECT_EQ(imported(t / "key.txt"), "Imported the Sparkle key of Demo. Its public key: " + kPublic);
  EXPECT_EQ(imported(t / "key.txt"),
            "Portlark already has this Sparkle key for Demo. Nothing changed. Its public key: " + kPublic);
  EXPECT_EQ(imported(t / "other.txt"),
            "Portlark already has a Sparkle key for Demo (public key " + kPublic +
                "). Every installed copy trusts it, so a different key would make them refuse your updates. Back it "
                "up first: portlark update-key demo --export <file>. To replace it anyway, run this again with "
                "--replace.");
  EXPECT_TRUE(asked.empty() && auth.reasons.empty());

  // Replacing: the word, then the owner; either refusing keeps the old key.
  typed = false;
  EXPECT_EQ(imported(t / "other.txt", true),
            "Approve it in the Portlark app, or run the same command in your own terminal.");
  EXPECT_TRUE(auth.reasons.empty());
  typed = true;
  auth.pass = false;
  EXPECT_EQ(imported(t / "other.txt", true), "Not approved: the password did not match.");
  EXPECT_EQ(stored(), kSeed);
  auth.pass = true;
  const std::string other_public = *pl::sparkle::sparkle_public_of(kOther);
  EXPECT_EQ(imported(t / "other.txt", true), "Imported the Sparkle key of Demo. It replaces the key Portlark had "
                                             "(public key " + kPublic + "). The public key is now: " + other_public);
  EXPECT_EQ(stored(), kOther);
  EXPECT_EQ(asked, Strings(3, "Type replace to swap the update key (installed copies trust the old one): "));
  EXPECT_EQ(auth.reasons, Strings(2, "Replace the Sparkle update key of Demo with the key in other.txt"));
}

TEST_F(Keys, ExportWritesANewOwnerOnlyFile) {
  ASSERT_TRUE(pl::sparkle::sparkle_import(ctx.secrets, "demo", kSeed));
  typed = false;
  EXPECT_EQ(exported(t / "a.txt"), "Approve it in the Portlark app, or run the same command in your own terminal.");
  typed = true;
  auth.pass = false;
  EXPECT_EQ(exported(t / "a.txt"), "Not approved: the password did not match.");
  EXPECT_FALSE(fs::exists(t / "a.txt"));
  auth.pass = true;
  EXPECT_EQ(exported(t / "a.txt"), "ok");
  EXPECT_EQ(testkit::read_file(t / "a.txt"), kSeed + "\n");
  struct stat st {};
  ASSERT_EQ(::stat((t / "a.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(asked, Strings(3, "Type export to write the private key to a file: "));
  EXPECT_EQ(auth.reasons, Strings(2, "Export the Sparkle update key of Demo to a.txt"));
}

TEST(WritePrivate, NeverOverOrThroughAnything) {
  testkit::TempDir t;
  testkit::write_file(t / "there.txt", "old");
  testkit::write_file(t / "target.txt", "old");
  fs::create_symlink(t / "target.txt", t / "link.txt");
  fs::create_symlink(t / "absent.txt", t / "dangling.txt");
  for (const char* name : {"there.txt", "link.txt", "dangling.txt"}) {
    auto r = key_cmd::write_private(t / name, "secret");
    ASSERT_FALSE(r) << name;
    EXPECT_EQ(r.error().display(), "cannot write " + (t / name).string() + ": File exists");
  }
  EXPECT_EQ(testkit::read_file(t / "target.txt"), "old");
  EXPECT_FALSE(fs::exists(t / "absent.txt"));
  EXPECT_EQ(key_cmd::write_private(t / "no/such.txt", "x").error().display(),
            "cannot write " + (t / "no/such.txt").string() + ": No such file or directory");
  ASSERT_TRUE(key_cmd::write_private(t / "new.txt", "secret"));
  EXPECT_EQ(testkit::read_file(t / "new.txt"), "secret");
  EXPECT_EQ(key_cmd::backup_note("demo"),
            "This key exists only in the keyring of this computer. If the computer is lost, installed copies of the app accept "
            "updates from no one else. Back it up now: portlark update-key demo --export <file>, and keep the file "
            "private.");
}

}  // namespace
