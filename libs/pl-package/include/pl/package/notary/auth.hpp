#pragma once
// How `notarytool` signs in: a keychain profile, an App Store Connect API key
// file, or the App Store Connect key the person keeps in Accounts. The last
// one's private key leaves the secret store only into one private temporary
// file for the length of one notarization; it never stands on a command line,
// in a plan, a log line or a message.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "pl/base/crypto.hpp"
#include "pl/base/error.hpp"
#include "pl/json/path.hpp"
#include "pl/json/record.hpp"
#include "pl/package/temp_folder.hpp"

namespace pl::secrets {
class Secrets;
}

namespace pl::package {

namespace fs = std::filesystem;

// The name of a `notarytool` keychain profile.
struct KeychainProfile {
  std::string name;
  friend bool operator==(const KeychainProfile&, const KeychainProfile&) = default;
};
// An App Store Connect API key file and its IDs.
struct ApiKey {
  std::string key_id;
  std::string issuer;
  fs::path key_path;
  friend bool operator==(const ApiKey&, const ApiKey&) = default;
};
// The key kept in Accounts; what it holds is read for each run (AccountsKey).
struct FromAccounts {
  friend bool operator==(const FromAccounts&, const FromAccounts&) = default;
};
using NotaryAuth = std::variant<KeychainProfile, ApiKey, FromAccounts>;

// The App Store Connect key read from Accounts for one run, in memory only;
// the private key's bytes are zeroed when it goes.
class AccountsKey {
 public:
  AccountsKey(std::string key_id, std::string issuer, crypto::SecretBytes key_p8)
      : key_id_(std::move(key_id)), issuer_(std::move(issuer)), key_p8_(std::move(key_p8)) {}

  // The complete key, or the sentence naming its missing parts; a failure
  // of the store while a complete key is read is returned unchanged.
  static Result<AccountsKey> read(secrets::Secrets& secrets);

  const std::string& key_id() const { return key_id_; }
  const std::string& issuer() const { return issuer_; }
  const crypto::SecretBytes& private_key() const { return key_p8_; }

 private:
  std::string key_id_;  // trimmed
  std::string issuer_;  // trimmed
  crypto::SecretBytes key_p8_;  // exactly as stored
};

namespace notary {

// The secret-store accounts of the key's parts, in the order of checking.
inline constexpr std::string_view kKeyIdAccount = "asc:key_id";
inline constexpr std::string_view kIssuerAccount = "asc:issuer";
inline constexpr std::string_view kKeyP8Account = "asc:key_p8";

// What an Accounts key is shown as where no real one is at hand.
inline constexpr std::string_view kAccountsKeyPath = "(private temporary copy of the Accounts key)";
inline constexpr std::string_view kAccountsKeyId = "(Key ID from Accounts)";
inline constexpr std::string_view kAccountsIssuer = "(Issuer ID from Accounts)";

// The labels of the missing parts ("Key ID", "Issuer ID", "private key
// (.p8)") in that order; a part whose read fails counts as missing.
std::vector<std::string> accounts_key_missing(secrets::Secrets& secrets);

// The sign-in arguments, placed after a subcommand's own arguments. The
// Accounts key gives display texts only: a real run has materialized it.
std::vector<std::string> auth_args(const NotaryAuth& auth);

// The private folder holding an Accounts key's file; dropping it removes both.
using KeyFolder = TempFolder;

struct Materialized {
  NotaryAuth auth;                 // what `notarytool` is handed
  std::optional<KeyFolder> folder;  // only for the Accounts key
};

// A keychain profile or an API key unchanged; the Accounts key written as
// "AuthKey_{key ID}.p8" (0600) into a fresh "portlark-XXXXXX" folder (0700)
// of the temporary folder. Nothing is left behind when it fails.
Result<Materialized> materialize(const NotaryAuth& auth, const std::optional<AccountsKey>& key);

}  // namespace notary
}  // namespace pl::package

// "kind" and "value" in either order, other keys ignored at both levels;
// written kind first, the Accounts key as the kind alone.
template <>
struct pl::json::Codec<pl::package::NotaryAuth> {
  static Status read(In in, pl::package::NotaryAuth& out);
  static void write(Writer& w, const pl::package::NotaryAuth& a);
  static Value to_value(const pl::package::NotaryAuth& a);
};

template <>
struct pl::json::Record<pl::package::ApiKey> {
  using T = pl::package::ApiKey;
  static constexpr std::string_view name = "ApiKey";
  static constexpr auto fields =
      std::make_tuple(Field<&T::key_id>{"key_id", Need::Required}, Field<&T::issuer>{"issuer", Need::Required},
                      Field<&T::key_path>{"key_path", Need::Required});
};
