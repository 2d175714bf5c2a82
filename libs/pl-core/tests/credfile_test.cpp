#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "pl/store/credfile.hpp"
#include "pl/json/json.hpp"
#include "testkit/testkit.hpp"
#include "testkit/unprivileged.hpp"

namespace {

namespace fs = std::filesystem;
using namespace pl::credfile;
using testkit::write_file;

constexpr const char* kServiceAccount = R"({
  "type": "service_account",
  "project_id": "demo",
  "private_key": "-----BEGIN PRIVATE KEY-----\nMIIB\n-----END PRIVATE KEY-----\n",
  "client_email": "  deploy@demo.iam.gserviceaccount.com \n"
})";

// A real App Store Connect style key: PKCS #8 PEM of a P-256 key.
std::string make_p8(const fs::path& path) {
  auto r = testkit::run_program("openssl", {"genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256",
                                            "-out", path.string()});
  EXPECT_EQ(r.status, 0) << r.err;
  return testkit::read_file(path);
}

std::string error_of(const pl::Result<Loaded>& r) { return r ? "(accepted)" : r.error().display(); }

TEST(Credfile, ReadsAKeyFile) {
  testkit::TempDir t;
  std::string pem = make_p8(t / "AuthKey_ABCDE12345.p8");
  auto r = read_file("asc:key_p8#work", t / "AuthKey_ABCDE12345.p8");
  ASSERT_TRUE(r.has_value()) << r.error().display();
  EXPECT_EQ(r->text + "\n", pem);  // trimmed
  EXPECT_EQ(pl::json::to_compact(r->info),
            R"({"file_name":"AuthKey_ABCDE12345.p8","key_id":"ABCDE12345","client_email":null})");

  // Other names are accepted without a key id; a link is read through.
  fs::copy_file(t / "AuthKey_ABCDE12345.p8", t / "AuthKey_ABCDE12345.P8");
  fs::copy_file(t / "AuthKey_ABCDE12345.p8", t / "authkey_ABCDE12345.p8");
  fs::create_symlink(t / "AuthKey_ABCDE12345.p8", t / "key-link");
  EXPECT_EQ(read_file("asc:key_p8", t / "AuthKey_ABCDE12345.P8")->info.key_id, "ABCDE12345");
  EXPECT_EQ(read_file("asc:key_p8", t / "authkey_ABCDE12345.p8")->info.key_id, std::nullopt);
  auto linked = read_file("asc:key_p8", t / "key-link");
  ASSERT_TRUE(linked.has_value());
  EXPECT_EQ(linked->info.file_name, "key-link");
}

TEST(Credfile, ReadsAServiceAccount) {
  testkit::TempDir t;
  write_file(t / "sa.json", kServiceAccount);
  auto r = read_file("play:service_account_json", t / "sa.json");
  ASSERT_TRUE(r.has_value()) << r.error().display();
  EXPECT_EQ(pl::json::to_compact(r->info),
            R"({"file_name":"sa.json","key_id":null,"client_email":"deploy@demo.iam.gserviceaccount.com"})");
  EXPECT_EQ(r->text.front(), '{');
  EXPECT_EQ(r->text.back(), '}');
}

TEST(Credfile, Refusals) {
  testkit::TempDir t;
  make_p8(t / "AuthKey_ABCDE12345.p8");
  write_file(t / "blank.p8", " \n\t ");
  write_file(t / "latin1.p8", "caf\xE9");
  write_file(t / "ec.p8", "-----BEGIN EC PRIVATE KEY-----\nMHc\n-----END EC PRIVATE KEY-----\n");
  write_file(t / "swapped.p8", "-----END PRIVATE KEY-----\n-----BEGIN PRIVATE KEY-----\n");
  write_file(t / "exact.p8", "-----BEGIN PRIVATE KEY-----" + std::string(65536 - 52, 'A') + "-----END PRIVATE KEY-----");
  write_file(t / "big.p8", std::string(65537, 'A'));
  write_file(t / "notjson.json", "type: service_account");
  write_file(t / "user.json", R"({"type":"authorized_user","client_email":"a@b"})");
  write_file(t / "array.json", R"(["service_account"])");
  write_file(t / "noemail.json", R"({"type":"service_account","client_email":"  ","private_key":"k"})");
  write_file(t / "nokey.json", R"({"type":"service_account","client_email":"a@b","private_key":7})");
  fs::create_directory(t / "dir.p8");
  struct Case {
    const char* account;
    std::string file;
    std::string error;
  };
  const std::string p8 = "That is not an App Store Connect key: a .p8 file holds a -----BEGIN PRIVATE KEY----- block.";
  const Case cases[] = {
      {"github:token#x", "AuthKey_ABCDE12345.p8", "github:token is a token, not a file: type or paste it."},
      {"asc:key_p8", "missing.p8", (t / "missing.p8").string() + " was not found."},
      {"asc:key_p8", "AuthKey_ABCDE12345.p8/x", "x could not be read (not a directory)."},
      {"asc:key_p8", "dir.p8", "dir.p8 is not a file."},
      {"asc:key_p8", "big.p8", "big.p8 is too big to be a key (over 64 KB). Is it the right file?"},
      {"asc:key_p8", "latin1.p8", "latin1.p8 is not a text file, so it is not a key."},
      {"asc:key_p8", "blank.p8", "blank.p8 is empty."},
      {"asc:key_p8", "ec.p8", "ec.p8: " + p8},
      {"asc:key_p8", "swapped.p8", "swapped.p8: " + p8},
      {"asc:key_p8", "exact.p8", "(accepted)"},
      {"chrome:service_account_json", "notjson.json",
       "notjson.json: That is not a service account key: it is not a JSON file."},
      {"play:service_account_json", "user.json",
       "user.json: That JSON is not a service account key: its type is not service_account. In Google Cloud, open "
       "the service account, Keys, Add key, JSON."},
      {"play:service_account_json", "array.json",
       "array.json: That JSON is not a service account key: its type is not service_account. In Google Cloud, open "
       "the service account, Keys, Add key, JSON."},
      {"play:service_account_json", "noemail.json",
       "noemail.json: That service account key has no client_email, so it is not complete."},
      {"play:service_account_json", "nokey.json",
       "nokey.json: That service account key has no private_key, so it is not complete."},
  };
  ASSERT_EQ(fs::file_size(t / "exact.p8"), 65536u);
  for (const auto& c : cases) EXPECT_EQ(error_of(read_file(c.account, t / c.file)), c.error) << c.file;
}

TEST(Credfile, Unreadable) {
  testkit::TempDir t;
  fs::create_symlink(t / "loop", t / "loop");
  EXPECT_EQ(error_of(read_file("asc:key_p8", t / "loop")), "loop could not be read (too many levels of symbolic links).");

  PL_AS_UNPRIVILEGED({t.path()}, [&] {
    write_file(t / "k.p8", "x");
    fs::permissions(t / "k.p8", fs::perms::none);
    EXPECT_EQ(error_of(read_file("asc:key_p8", t / "k.p8")), "k.p8 could not be read (permission denied).");
  });
}

TEST(Credfile, PastedValuesNamesAndPlainAccounts) {
  EXPECT_EQ(*validate_account("asc:issuer", "anything"), std::nullopt);
  auto sa = validate_account("play:service_account_json#p2", std::string("\n") + kServiceAccount + "\n");
  ASSERT_TRUE(sa.has_value());
  EXPECT_EQ((*sa)->client_email, "deploy@demo.iam.gserviceaccount.com");
  EXPECT_EQ((*sa)->file_name, "");
  EXPECT_EQ(validate_account("asc:key_p8", "hello").error().display(),
            "That is not an App Store Connect key: a .p8 file holds a -----BEGIN PRIVATE KEY----- block.");
  EXPECT_EQ(validate(Kind::PrivateKey, "-----BEGIN PRIVATE KEY-----\n-----END PRIVATE KEY-----").value(), Info{});

  struct Case {
    const char* name;
    std::optional<std::string> id;
  };
  const Case names[] = {{"AuthKey_ABCDE12345.p8", "ABCDE12345"}, {"AuthKey_abcde12345.P8", "abcde12345"},
                        {"AuthKey_abcde1234.p8", std::nullopt},  {"authkey_ABCDE12345.p8", std::nullopt},
                        {"AuthKey_ABCDE-2345.p8", std::nullopt}, {"AuthKey_ABCDE12345.p8x", std::nullopt},
                        {"AuthKey_ABCDE12345_p8", std::nullopt}};
  for (const auto& c : names) EXPECT_EQ(key_id_from_name(c.name), c.id) << c.name;

  EXPECT_TRUE(is_plain("asc:issuer#work"));
  EXPECT_TRUE(is_plain("s3:access_key_id"));
  EXPECT_FALSE(is_plain("asc:key_p8"));
  EXPECT_FALSE(is_plain("github:token"));
}

}  // namespace
