#pragma once
// Credential files that services hand out (the App Store Connect ".p8" key,
// Google service account JSON keys): checked before their content goes into
// the secret store, whether the person points at the file or pastes it, and
// read for what may be shown about them without showing the secret.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "pl/base/error.hpp"
#include "pl/json/record.hpp"

namespace pl::credfile {

namespace fs = std::filesystem;

enum class Kind { PrivateKey, ServiceAccountJson };

// What a check found. Written as a compact object with these three keys in
// this order, null for an absent optional.
struct Info {
  std::string file_name;  // empty when a pasted value was checked
  std::optional<std::string> key_id;
  std::optional<std::string> client_email;
  bool operator==(const Info&) const = default;
};

// A credential file's content, white space trimmed from both ends (what goes
// into the secret store), and what can be shown about it.
struct Loaded {
  std::string text;
  Info info;
};

// The size limit of a credential file (called "64 KB" in messages).
inline constexpr uint64_t max_size = 65536;

// The kind of file the account holds ("#profile" ignored); none for accounts
// whose values are typed or pasted tokens.
std::optional<Kind> kind_of(std::string_view account);
// Reads and checks the file for the account; refusals are Message errors.
Result<Loaded> read_file(std::string_view account, const fs::path& path);
// Checks an already trimmed text as the given kind; a refusal is a sentence.
Checked<Info> validate(Kind kind, std::string_view text);
// None when the account holds no file; else the Info of the trimmed value.
Result<std::optional<Info>> validate_account(std::string_view account, std::string_view value);
// "AuthKey_" + 10 ASCII letters or digits + ".p8" (or ".P8"): the 10 characters.
std::optional<std::string> key_id_from_name(std::string_view name);
// Accounts whose values are identifiers, not secrets, and may be shown in clear.
bool is_plain(std::string_view account);

}  // namespace pl::credfile

template <>
struct pl::json::Record<pl::credfile::Info> {
  using T = pl::credfile::Info;
  static constexpr std::string_view name = "Info";
  static constexpr auto fields = std::make_tuple(Field<&T::file_name>{"file_name", Need::Required},
                                                 Field<&T::key_id>{"key_id", Need::Optional},
                                                 Field<&T::client_email>{"client_email", Need::Optional});
};
