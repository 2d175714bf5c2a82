#pragma once
// `portlark signing`: how a product's macOS files are signed and notarized,
// which identities this Mac holds, and the flags that change it (a
// notarytool profile can be made on the spot, the password typed at a hidden
// prompt or piped in, never on the command line).

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "pl/base/error.hpp"
#include "pl/flow/signing.hpp"
#include "pl/package/sign/identity.hpp"

namespace pl {
class Context;
}

namespace pl::cli::signing_cmd {

struct SigningAsk {
  std::optional<std::string> identity;
  std::optional<std::string> installer_identity;
  std::optional<std::filesystem::path> entitlements;
  std::optional<std::string> notary_profile;
  bool notary_accounts_key = false;
  std::optional<std::string> notary_store;
  std::optional<std::string> apple_id;
  std::optional<std::string> team_id;
  bool notary_test = false;
  bool move_notary_key = false;
  bool clear = false;
};

// Shows (and with the flags changes) the product's signing; prints its own answer.
Status run(Context& ctx, std::string_view product, const SigningAsk& ask, bool json);

// The Team ID the saved signing identity carries, as found among the listed identities.
std::optional<std::string> team_of_saved(const flow::signing::SigningSettings& settings,
                                         std::span<const package::sign::SigningIdentity> identities);
// Why a value that names no identity of this Mac is saved all the same.
std::string unknown_identity_note(std::string_view label, std::string_view value,
                                  std::span<const package::sign::SigningIdentity> identities);
// "Developer ID Application", ..., "Other".
std::string_view kind_label(package::sign::IdentityKind kind);

}  // namespace pl::cli::signing_cmd
