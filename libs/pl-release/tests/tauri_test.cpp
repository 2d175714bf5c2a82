/*
 * Checks the updater side of Tauri releases: latest.json, the public key in a project's
 * configuration, and storing, importing and signing with minisign keys. The minisign program acts
 * as the outside judge, making key files and signatures for the code to accept and verifying what
 * the code signs. TauriBuild sets up a project that trusts key "k" while the secret store is still
 * empty, and TauriImport adds helpers that feed in edited key files. Many cases change one thing
 * in good input, so the expected error can have only that cause.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <unistd.h>

#include <string>
#include <vector>

#include "minisign_fixtures.hpp"
#include "pl/base/crypto.hpp"
#include "pl/base/encoding.hpp"
#include "pl/json/json.hpp"
#include "pl/release/tauri.hpp"
#include "pl/store/secrets.hpp"
#include "pl/store/store.hpp"
#include "testkit/testkit.hpp"

namespace {

namespace tauri = pl::release::tauri;
using namespace minisign_fixtures;

// Text that is not base64 turns into a visible marker, so a failed comparison shows the cause.
std::string decode_text(std::string_view b64) {
  auto raw = pl::base64::decode(b64);
  return raw ? std::string(raw->begin(), raw->end()) : std::string("<not base64>");
}

// Collects only lines that end in a line feed; an unfinished tail is dropped. "a\nb\n" gives two
// lines and "a\nb" gives one, so the line counts checked below also prove the last line feed.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  size_t start = 0;
  for (size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1)
    out.push_back(text.substr(start, nl - start));
  return out;
}

// ---- latest.json -----------------------------------------------------------------

TEST(TauriLatest, WritesSortedPrettyTextWithOneFinalLineFeed) {
  // The platforms go in unsorted and with darwin-aarch64 twice. They come out by name, and the
  // later entry replaces the earlier one.
  auto text = tauri::tauri_latest_json("1.2.0", "Fixes", "2024-05-01T00:00:00Z",
                                       {{"linux-x86_64", "https://x.example/l.tar.gz", "SIGL"},
                                        {"darwin-aarch64", "https://x.example/old", "OLD"},
                                        {"darwin-aarch64", "https://x.example/m.tar.gz", "SIGM"}});
  EXPECT_EQ(text, R"({
  "version": "1.2.0",
  "notes": "Fixes",
  "pub_date": "2024-05-01T00:00:00Z",
  "platforms": {
    "darwin-aarch64": {
      "signature": "SIGM",
      "url": "https://x.example/m.tar.gz"
    },
    "linux-x86_64": {
      "signature": "SIGL",
      "url": "https://x.example/l.tar.gz"
    }
  }
}
)");
  // With no platforms the object is still written, as an empty one, because the reader refuses a
  // file without it.
  EXPECT_TRUE(tauri::tauri_latest_json("1", "", "", {}).ends_with("\"platforms\": {}\n}\n"));
}

TEST(TauriLatest, Reads) {
  // An unknown field is ignored, and of two platforms with the same name the last counts. A
  // repeated "version" is refused, as the list below shows.
  auto latest = tauri::parse_tauri_latest(
      R"({"version":"2","extra":1,"platforms":{"a":{"url":"u","signature":"s"},"a":{"url":"v","signature":"t"}}})");
  ASSERT_TRUE(latest) << latest.error().display();
  EXPECT_EQ(latest->notes, std::nullopt);
  EXPECT_EQ(latest->pub_date, std::nullopt);
  EXPECT_EQ(latest->platforms.at("a"), (tauri::TauriPlatform{"t", "v"}));

  // In order: no platforms, a repeated field, text after the end, a platform without a signature,
  // an array in place of the object, and no text at all.
  for (std::string_view bad : {R"({"version":"2"})", R"({"version":"2","platforms":{},"version":"3"})",
                               R"({"version":"2","platforms":{}} x)", R"({"version":"2","platforms":{"a":{"url":"u"}}})",
                               "[]", ""}) {
    auto r = tauri::parse_tauri_latest(bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_TRUE(r.error().display().starts_with("latest.json is not valid: ")) << r.error().display();
  }
}

// ---- Configuration ---------------------------------------------------------------

TEST(TauriConfig, FindsTheKeyWhereTheProjectKeepsIt) {
  testkit::TempDir dir;
  pl::model::Product p;
  p.root = dir.path();
  pl::model::Target t;
  t.stack = pl::model::Stack::tauri;
  pl::model::CommandSpec build("npm", {"run", "tauri", "build"});
  build.cwd = "app";
  // Both commands run in "app", yet that folder is listed once, after the src-tauri at the project
  // root.
  t.build = {build, build};
  p.targets = {t};
  EXPECT_EQ(tauri::tauri_dirs(p), (std::vector<fs::path>{dir / "src-tauri", dir / "app" / "src-tauri"}));
  EXPECT_EQ(tauri::tauri_config_pubkey(p), std::nullopt);

  auto conf = dir / "app" / "src-tauri";
  // The older layout, and endpoints in the newer one.
  testkit::write_file(conf / "tauri.conf.json",
                      R"({"plugins":{"updater":{"pubkey":7,"endpoints":[" https://a/ ",1,""]}},
                          "tauri":{"updater":{"pubkey":" OLD "}}})");
  // The newer place holds a number and not a string, so the search goes on to the older "tauri"
  // section, whose text is trimmed.
  auto key = tauri::tauri_config_pubkey(p);
  ASSERT_TRUE(key);
  EXPECT_EQ(key->pubkey, "OLD");
  EXPECT_EQ(key->path, conf / "tauri.conf.json");
  // Endpoints get the same care: blanks are trimmed, and the number and the empty string are left
  // out.
  EXPECT_EQ(tauri::tauri_config_endpoints(p), (std::vector<std::string>{"https://a/"}));

  // The platform's own file wins over tauri.conf.json, and the path returned tells the user which
  // file the key came from.
  testkit::write_file(conf / "tauri.macos.conf.json", R"({"plugins":{"updater":{"pubkey":"MAC"}}})");
  EXPECT_EQ(tauri::tauri_config_pubkey(p)->path, conf / "tauri.macos.conf.json");
  EXPECT_EQ(tauri::tauri_config_pubkey(p)->pubkey, "MAC");
  EXPECT_EQ(tauri::config_name(conf / "tauri.macos.conf.json"), "tauri.macos.conf.json");

  // A whitespace-only key is no key; non-JSON and linked files are skipped.
  testkit::write_file(conf / "tauri.macos.conf.json", R"({"plugins":{"updater":{"pubkey":" \n "}}})");
  // An unusable key in the first file does not end the search; the general file still supplies
  // one.
  EXPECT_EQ(tauri::tauri_config_pubkey(p)->pubkey, "OLD");
  testkit::write_file(conf / "tauri.macos.conf.json", "{not json");
  EXPECT_EQ(tauri::tauri_config_pubkey(p)->pubkey, "OLD");
  fs::remove(conf / "tauri.macos.conf.json");
  // The target is valid and holds a key, so being a link is the only reason for it to be skipped.
  testkit::write_file(dir / "elsewhere.json", R"({"plugins":{"updater":{"pubkey":"LINKED"}}})");
  fs::create_symlink(dir / "elsewhere.json", conf / "tauri.macos.conf.json");
  EXPECT_EQ(tauri::tauri_config_pubkey(p)->pubkey, "OLD");
}

// ---- Public keys -----------------------------------------------------------------

TEST(TauriKeys, PublicKeyFormsAgree) {
  // The stored form is 40 bytes: 8 of key id, then the 32-byte seed.
  uint8_t stored[40] = {};
  stored[0] = 0x2a;  // a small key id keeps its leading zeros
  for (int i = 8; i < 40; ++i) stored[i] = static_cast<uint8_t>(i);
  auto key = tauri::key_from_stored(stored);
  ASSERT_TRUE(key);
  std::string box = key->public_box();
  auto lines = lines_of(box);
  ASSERT_EQ(lines.size(), 2u);
  // The id is little-endian, so 0x2a in byte 0 is the lowest byte and is printed last of the 16
  // hex digits.
  EXPECT_EQ(lines[0], "untrusted comment: minisign public key 000000000000002A");
  // The configuration's base64 form, the two-line box, the bare key line and a box with stray line
  // ends must all name the same key.
  for (const std::string& form : {key->config_form(), box, lines[1], "\r\n" + box + "\n\n"}) {
    auto parsed = tauri::parse_public(form);
    ASSERT_TRUE(parsed) << form;
    EXPECT_EQ(*parsed, key->public_key());
  }
  auto raw = *pl::base64::decode(lines[1]);
  // Turns the algorithm mark "Ed" into "ED", which belongs to signatures and not to public keys.
  // The length stays right, so only the mark can cause the refusal.
  raw[1] = 'D';
  EXPECT_EQ(tauri::parse_public(pl::base64::encode(pl::crypto::Bytes(raw))), std::nullopt);
  EXPECT_EQ(tauri::parse_public("untrusted comment: only"), std::nullopt);
}

TEST(TauriKeys, StoredKey) {
  auto store = pl::secrets::Secrets::memory();
  EXPECT_EQ(*tauri::tauri_public_key(store, "demo"), std::nullopt);
  // Asking for the public key must not have created one.
  EXPECT_FALSE(*store.get("tauri-updater:demo"));
  auto made = tauri::tauri_keypair(store, "demo");
  ASSERT_TRUE(made) << made.error().display();
  EXPECT_EQ(*tauri::tauri_keypair(store, "demo"), *made);
  EXPECT_EQ(**tauri::tauri_public_key(store, "demo"), *made);
  EXPECT_EQ(pl::base64::decode(**store.get("tauri-updater:demo"))->size(), 40u);

  struct Case {
    std::string stored, error;
  } cases[] = {{"not base64!", "the stored updater key is not base64"},
               {pl::base64::encode(std::string(41, 'k')), "the stored updater key has the wrong length"}};
  for (const auto& c : cases) {
    // set takes the text as it is, which lets the test plant values that load_key then has to
    // reject. 41 bytes is one more than the stored form.
    ASSERT_TRUE(store.set("tauri-updater:bad", c.stored));
    auto key = tauri::load_key(store, "bad");
    ASSERT_FALSE(key);
    EXPECT_EQ(key.error().display(), c.error);
  }
  // The path does not exist either, but the missing key is reported, so the key is looked up
  // before the file is read.
  auto none = tauri::tauri_sign(store, "other", "/nonexistent");
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().display(),
            "no updater key for other yet; create one first and put its public key in tauri.conf.json");
}

// ---- Signing ---------------------------------------------------------------------

TEST(TauriSign, MinisignVerifiesTheSignature) {
  testkit::TempDir dir;
  auto store = pl::secrets::Secrets::memory();
  auto pub = decode_text(*tauri::tauri_keypair(store, "demo"));
  // The second line of the box is the bare key, the form minisign takes after -P.
  auto key_line = lines_of(pub).at(1);
  testkit::write_file(dir / "bundle.tar.gz", std::string(200000, 'b'));

  auto sig = tauri::tauri_sign(store, "demo", dir / "bundle.tar.gz");
  ASSERT_TRUE(sig) << sig.error().display();
  auto lines = lines_of(decode_text(*sig));
  // A minisign signature has four lines: the untrusted comment, the signature, the trusted comment
  // and a signature that covers the trusted comment.
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0], "untrusted comment: signature from tauri secret key");
  auto sig_bytes = *pl::base64::decode(lines[1]);
  // 74 bytes are 2 for the algorithm, 8 for the key id and 64 for the signature itself.
  ASSERT_EQ(sig_bytes.size(), 74u);
  // "ED" marks the form that signs a hash of the file and not the file's own bytes.
  EXPECT_EQ(std::string(sig_bytes.begin(), sig_bytes.begin() + 2), "ED");
  // The key id follows the two-byte mark in both the signature and the public key, so the same
  // range is compared in each.
  EXPECT_TRUE(std::equal(sig_bytes.begin() + 2, sig_bytes.begin() + 10, pl::base64::decode(key_line)->begin() + 2));
  EXPECT_TRUE(lines[2].starts_with("trusted comment: timestamp:")) << lines[2];
  EXPECT_TRUE(lines[2].ends_with("\tfile:bundle.tar.gz")) << lines[2];

  testkit::write_file(dir / "b.sig", decode_text(*sig));
  // The command reads the files anew at each call, so the second run sees the changed bundle with
  // the old signature.
  auto verify = [&] {
    return minisign({"-Vm", (dir / "bundle.tar.gz").string(), "-x", (dir / "b.sig").string(), "-P", key_line});
  };
  auto good = verify();
  EXPECT_EQ(good.status, 0) << good.out << good.err;
  testkit::write_file(dir / "bundle.tar.gz", std::string(200000, 'b') + "!");
  EXPECT_NE(verify().status, 0);

  auto missing = tauri::tauri_sign(store, "demo", dir / "none.tar.gz");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().display().starts_with("cannot read " + (dir / "none.tar.gz").string() + ": "))
      << missing.error().display();
  // A pipe or a device is refused, not waited on or read without end.
  ASSERT_EQ(::mkfifo((dir / "pipe.tar.gz").c_str(), 0600), 0);
  for (const fs::path& odd : {dir / "pipe.tar.gz", fs::path("/dev/zero")}) {
    auto r = tauri::tauri_sign(store, "demo", odd);
    ASSERT_FALSE(r) << odd;
    EXPECT_EQ(r.error().display(), odd.string() + " is a link or not a plain file, so Portlark does not read it.");
  }
  // The refusal must not leave a signature file behind.
  EXPECT_FALSE(fs::exists(dir / "pipe.tar.gz.sig"));
}

// A project that trusts a minisign key "k", with bundle.tar.gz signed by it.
class TauriBuild : public ::testing::Test {
 protected:
  // Makes two key pairs without a password, but the project trusts only "k". Nothing is put in the
  // store, so a test that wants a stored key has to import it.
  void SetUp() override {
    plain_pair(dir.path(), "k");
    plain_pair(dir.path(), "other");
    product = project(dir.path(), dir / "k.pub");
    testkit::write_file(bundle, std::string(100000, 'x'));
  }
  // Writes the .sig as a project's own build would, with the minisign program. The ASSERT only
  // leaves this helper: after a failure the calling test runs on with whatever .sig was there.
  void sign_beside(const std::string& key, std::vector<std::string> extra = {}) {
    std::vector<std::string> args = {"-S", "-s", (dir / (key + ".key")).string(), "-m", bundle.string(),
                                     "-x", sig.string()};
    args.insert(args.end(), extra.begin(), extra.end());
    auto r = minisign(args);
    ASSERT_EQ(r.status, 0) << r.err;
  }
  // The list starts with a file that does not exist, so a missing artifact must not hide the
  // signature beside the next one.
  tauri::TauriKeyStatus status() { return *tauri::tauri_key_status(store, product, {dir / "none", bundle}); }

  // Has to stay above bundle and sig, whose initial values are built from it.
  testkit::TempDir dir;
  pl::secrets::Secrets store = pl::secrets::Secrets::memory();
  pl::model::Product product;
  fs::path bundle = dir / "bundle.tar.gz";
  fs::path sig = dir / "bundle.tar.gz.sig";
};

TEST_F(TauriBuild, BuildSignaturesStandInForTheStoredKey) {
  std::string config = config_path(product);
  tauri::TauriKeyStatus differs{tauri::TauriKeyState::differs, config,
                                "tauri.conf.json trusts a different updater key than Portlark's, so installed copies "
                                "would reject this update. Import that key in Releases, or build with "
                                "TAURI_SIGNING_PRIVATE_KEY set."};
  // There is no .sig and no stored key yet, so nothing available can sign for the configured key.
  EXPECT_EQ(status(), differs);
  auto refused = tauri::tauri_feed_signature(store, product, bundle);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().display(), *differs.message);

  // The -l option makes minisign sign the file directly and not its hash; both kinds must be
  // accepted.
  for (bool legacy : {false, true}) {
    sign_beside("k", legacy ? std::vector<std::string>{"-l"} : std::vector<std::string>{});
    EXPECT_EQ(status(), (tauri::TauriKeyStatus{tauri::TauriKeyState::build_signed, config, std::nullopt}));
    // The feed carries the whole .sig text in base64, comments included, and not only its
    // signature line.
    EXPECT_EQ(*tauri::tauri_feed_signature(store, product, bundle), pl::base64::encode(testkit::read_file(sig)));
  }
  // A ".sig" already in base64 is handed on as its trimmed text.
  std::string b64 = pl::base64::encode(testkit::read_file(sig));
  testkit::write_file(sig, "\n" + b64 + "\n");
  EXPECT_EQ(*tauri::tauri_feed_signature(store, product, bundle), b64);

  // Another key, other content, or an oversized file: no build signature.
  sign_beside("other");
  // This signature is valid, but for a key the project does not trust.
  EXPECT_EQ(status(), differs);
  sign_beside("k");
  // The right key signed here, but the bundle changed afterwards, so the .sig no longer fits it.
  testkit::write_file(bundle, std::string(100000, 'y'));
  EXPECT_EQ(status(), differs);
  sign_beside("k");
  // The signature lines are still good and only blank lines were added, so the size alone is what
  // rules the file out.
  testkit::write_file(sig, testkit::read_file(sig) + std::string(70000, '\n'));
  EXPECT_EQ(status(), differs);
}

TEST_F(TauriBuild, StoredKeyAndConfiguration) {
  // A stored key that matches signs for the feed; the result verifies.
  auto imported = tauri::tauri_import(store, product, testkit::read_file(dir / "k.key"), {});
  ASSERT_TRUE(imported) << imported.error().display();
  // No .sig lies beside the bundle in this test, so the match can only come from the imported key.
  EXPECT_EQ(status(), (tauri::TauriKeyStatus{tauri::TauriKeyState::matches, config_path(product), std::nullopt}));
  auto feed = tauri::tauri_feed_signature(store, product, bundle);
  ASSERT_TRUE(feed) << feed.error().display();
  testkit::write_file(dir / "feed.sig", decode_text(*feed));
  auto r = minisign({"-Vm", bundle.string(), "-x", (dir / "feed.sig").string(), "-p", (dir / "k.pub").string()});
  EXPECT_EQ(r.status, 0) << r.err;

  // A key text that is not a minisign key.
  testkit::write_file(config_path(product), R"({"plugins":{"updater":{"pubkey":"nonsense"}}})");
  std::string invalid = "The updater pubkey in tauri.conf.json is not a minisign public key, so no feed can be signed for it.";
  EXPECT_EQ(status(), (tauri::TauriKeyStatus{tauri::TauriKeyState::invalid, config_path(product), invalid}));
  EXPECT_EQ(tauri::tauri_feed_signature(store, product, bundle).error().display(), invalid);

  // No configured key: the stored key signs whatever it is.
  fs::remove(config_path(product));
  // A status made with no arguments means "not set", with neither a path nor a message.
  EXPECT_EQ(status(), tauri::TauriKeyStatus{});
  // Empty values are written as null and not left out, so a reader finds the same three fields in
  // each state.
  EXPECT_EQ(pl::json::to_compact(status()), R"({"state":"not_set","config":null,"message":null})");
  EXPECT_TRUE(tauri::tauri_feed_signature(store, product, bundle));
}

// ---- Import ----------------------------------------------------------------------

TEST(TauriScrypt, Params) {
  using P = tauri::ScryptParams;
  // The three numbers are log2 of N, then r and p. Memory is 128 * N * r, so 2^30 / (128 * 8)
  // gives N = 2^20. The work is 4 * N * r * p, and 4 * 2^20 * 8 = 33554432 leaves p = 1.
  EXPECT_EQ(tauri::scrypt_params(1073741824, 33554432), (P{20, 8, 1}));
  // 1 GiB is the highest memory limit allowed; a single byte more is refused.
  EXPECT_EQ(tauri::scrypt_params(1073741824 + 1, 33554432), std::nullopt);
  // Here the work limit decides: 32768 / (4 * 8) = 1024, so N = 2^10, although the memory would
  // allow 2^14.
  EXPECT_EQ(tauri::scrypt_params(16777216, 0), (P{10, 8, 1}));            // opslimit counts as 32768
  // Work left over once memory has fixed N goes into p: 2^40 / (4 * 2^20 * 8) = 32768.
  EXPECT_EQ(tauri::scrypt_params(1073741824, uint64_t{1} << 40), (P{20, 8, 32768}));
  // N does not go below 2, even with no memory allowed, so p takes up the work: 32768 / (4 * 2 *
  // 8) = 512.
  EXPECT_EQ(tauri::scrypt_params(0, 32768), (P{1, 8, 512}));
}

class TauriImport : public TauriBuild {
 protected:
  // Takes the decoded key bytes, writes them back as a key file and imports that file's text, so
  // an edited key goes the same way as a real one.
  pl::Result<std::string> import(const Bytes& raw, std::string_view password = "") {
    write_key_bytes(dir / "edited.key", raw);
    return tauri::tauri_import(store, product, testkit::read_file(dir / "edited.key"), pl::crypto::as_bytes(password));
  }
  // Also checks that nothing is stored, so it can be used only before the first successful import
  // of a test.
  void expect_refused(const pl::Result<std::string>& r, std::string_view text) {
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().display(), text);
    EXPECT_EQ(*store.get("tauri-updater:demo"), std::nullopt);
  }
};

TEST_F(TauriImport, PlainKeyFiles) {
  std::string text = testkit::read_file(dir / "k.key");
  std::string expected = pl::base64::encode(testkit::read_file(dir / "k.pub"));
  // The key file is accepted as it is and as base64 of its whole text. It is not encrypted, so the
  // password given is ignored.
  for (const std::string& given : {text, pl::base64::encode(text)}) {
    auto r = tauri::tauri_import(store, product, given, pl::crypto::as_bytes("any"));
    ASSERT_TRUE(r) << r.error().display();
    EXPECT_EQ(*r, expected);
    EXPECT_EQ(**tauri::tauri_public_key(store, "demo"), expected);
  }
  // The stored form: key id and seed.
  auto stored = *pl::base64::decode(**store.get("tauri-updater:demo"));
  Bytes raw = key_bytes(dir / "k.key");
  // The header takes 54 bytes: three two-byte marks, a 32-byte salt and two 8-byte limits. The key
  // id and the seed follow, and those 40 bytes are exactly what is stored.
  EXPECT_EQ(stored, Bytes(raw.begin() + 54, raw.begin() + 54 + 40));

  // Another pair is refused and the key stored before stays.
  auto other = tauri::tauri_import(store, product, testkit::read_file(dir / "other.key"), {});
  ASSERT_FALSE(other);
  EXPECT_EQ(other.error().display(), "This key is not the one tauri.conf.json trusts, so it was not imported.");
  EXPECT_EQ(**tauri::tauri_public_key(store, "demo"), expected);
}

TEST_F(TauriImport, DamagedAndForeignFiles) {
  Bytes raw = key_bytes(dir / "k.key");
  std::string not_key = "This is not a minisign secret key (the file tauri signer generate writes).";
  // Works on a copy, so each case differs from the good file in just one byte.
  auto edited = [&](size_t at, uint8_t value) {
    Bytes copy = raw;
    copy[at] = value;
    return copy;
  };
  // Offset 54 + 20 lies inside the seed and 54 + 72 is the first checksum byte. A change on either
  // side breaks the match between the key data and its checksum.
  expect_refused(import(edited(54 + 20, raw[54 + 20] ^ 1)), "This key file is damaged.");
  expect_refused(import(edited(54 + 72, raw[54 + 72] ^ 1)), "This key file is damaged.");
  expect_refused(import(edited(2, 'X')), "This key file uses an encryption Portlark does not know.");
  expect_refused(import(edited(5, '3')), not_key);  // checksum algorithm "B3"
  expect_refused(import(edited(1, 'D')), not_key);  // signature algorithm "ED"
  // One byte short: the length has to be exact, and a cut file is not taken for a damaged key.
  expect_refused(import(Bytes(raw.begin(), raw.end() - 1)), not_key);
  // 2 GiB of memory is refused before any scrypt work (the test would take seconds otherwise).
  Bytes greedy = edited(2, 'S');
  greedy[3] = 'c';
  put_le64(greedy.data() + 46, uint64_t{2} << 30);
  // A large work limit keeps the memory limit in charge. With a small one N would come out low, as
  // in the Params test, and the 2 GiB would not be needed.
  put_le64(greedy.data() + 38, uint64_t{1} << 40);
  expect_refused(import(greedy), "This key file asks for more memory than Portlark allows.");

  // minisign -G -W leaves the checksum zero: such a file counts as damaged.
  auto r = minisign({"-G", "-W", "-p", (dir / "z.pub").string(), "-s", (dir / "z.key").string()});
  ASSERT_EQ(r.status, 0);
  // The project now trusts this very key, so the checksum is the only thing left to object to.
  product = project(dir.path(), dir / "z.pub");
  expect_refused(tauri::tauri_import(store, product, testkit::read_file(dir / "z.key"), {}), "This key file is damaged.");

  for (std::string text : {"untrusted comment: one\nuntrusted comment: two\n", "plain words", ""})
    expect_refused(tauri::tauri_import(store, product, text, {}), not_key);

  testkit::write_file(config_path(product), R"({"plugins":{"updater":{"pubkey":"nonsense"}}})");
  expect_refused(tauri::tauri_import(store, product, testkit::read_file(dir / "k.key"), {}),
                 "The updater pubkey in tauri.conf.json is not a minisign public key, so no feed can be signed for it.");
  // Import needs a configured key to compare with, whereas signing with a stored key works without
  // one.
  fs::remove(config_path(product));
  expect_refused(tauri::tauri_import(store, product, testkit::read_file(dir / "k.key"), {}),
                 "tauri.conf.json sets no updater pubkey, so there is no key to import. Portlark can make one instead.");
}

// An encrypted file with small scrypt settings, made here and proven good by
// minisign signing with it, covers the password branch without 1 GiB of scrypt.
TEST_F(TauriImport, EncryptedKeyFile) {
  Bytes raw = key_bytes(dir / "k.key");
  raw[2] = 'S';
  // Bytes 2 and 3 now read "Sc", the mark for a key encrypted with scrypt.
  raw[3] = 'c';
  put_le64(raw.data() + 38, 32768);     // opslimit
  put_le64(raw.data() + 46, 16777216);  // memlimit: N = 2^10, r = 8, p = 1
  // 104 bytes are all that follows the header: 8 of key id, 64 of secret key and 32 of checksum.
  Bytes stream(104);
  // The salt is the 32 bytes from offset 6. N, r and p must be those that the two limits above
  // lead to, or the importer derives another stream and cannot open the file.
  ASSERT_TRUE(pl::crypto::scrypt(pl::crypto::as_bytes("pw"), pl::crypto::Bytes(raw.data() + 6, 32), 1024, 8, 1, stream));
  // Encryption is a plain XOR, so applying the same stream again restores the key. The header
  // stays readable, as the salt and limits are needed first.
  for (size_t i = 0; i < 104; ++i) raw[54 + i] ^= stream[i];
  write_key_bytes(dir / "enc.key", raw);
  // minisign opens the file with the password, which shows the layout made here is the real one
  // before the importer is tested on it.
  auto signs = minisign({"-S", "-s", (dir / "enc.key").string(), "-m", bundle.string(), "-x", sig.string()}, "pw\n");
  ASSERT_EQ(signs.status, 0) << signs.out << signs.err;

  // A wrong password yields another stream and so a checksum that does not match. In an encrypted
  // file this is reported as a wrong password and not as damage.
  expect_refused(import(raw, "nope"), "Wrong password for this key file.");
  expect_refused(import(raw, ""), "Wrong password for this key file.");
  auto good = import(raw, "pw");
  ASSERT_TRUE(good) << good.error().display();
  EXPECT_EQ(*good, pl::base64::encode(testkit::read_file(dir / "k.pub")));
}

}  // namespace
