#pragma once
// `portlark update-key`: making or showing the key that signs update feeds,
// and moving a Sparkle private key in (`--import`) and out (`--export`).
// Installed copies trust the key, so an export or a replacement asks for a
// typed word at the person's own terminal and then for the owner's proof.
// The private key is never printed: it goes only into the secret store or a
// new file readable by the owner alone.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "pl/base/error.hpp"
#include "pl/cli/confirm.hpp"
#include "pl/cli/owner_auth.hpp"
#include "pl/model/product.hpp"

namespace pl {
class Context;
}

namespace pl::cli::key_cmd {

namespace fs = std::filesystem;

// Success when the product's update key (or the one asked for) is Sparkle's.
Status sparkle_only(const model::Product& product, std::optional<std::string_view> kind);
// Writes the product's Sparkle private key into a new file at `path`.
Status export_sparkle_key(Context& ctx, const model::Product& product, std::optional<std::string_view> kind,
                          const fs::path& path, OwnerAuth& auth, const Confirm& confirm);
struct Imported {
  std::string message;
  std::string public_key;
};
// Keeps the Sparkle private key in the file as the product's key.
Result<Imported> import_sparkle_key(Context& ctx, const model::Product& product, std::optional<std::string_view> kind,
                                    const fs::path& path, bool replace, OwnerAuth& auth, const Confirm& confirm);
// Creates the file, never over anything already there nor through a link,
// readable and writable by the owner only, and writes all the bytes; a file
// that could not be written whole is removed again.
Status write_private(const fs::path& path, std::string_view bytes);
// The advice to back a new Sparkle key up.
std::string backup_note(std::string_view product_id);

}  // namespace pl::cli::key_cmd
