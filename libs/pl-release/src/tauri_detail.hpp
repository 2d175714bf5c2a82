#pragma once
// Pieces shared by the Tauri feed, keys and key import. Private to pl-release.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pl/base/crypto.hpp"
#include "pl/base/error.hpp"

namespace pl::release::tauri::detail {

// A build's ".sig" beside a bundle is read only up to this size.
inline constexpr uint64_t kMaxSignatureFile = 65536;

uint64_t read_le64(const uint8_t* p);
void write_le64(uint64_t v, uint8_t* out);
// "untrusted comment:" lines of minisign files (18 characters or more).
bool is_comment_line(std::string_view line);
// The lines of a text, each without a final CR and trimmed.
std::vector<std::string_view> clean_lines(std::string_view text);
// The text that standard base64 decodes to, when it is UTF-8.
std::optional<std::string> decode_utf8_base64(std::string_view text);

}  // namespace pl::release::tauri::detail

namespace pl::release::tauri {
// "The updater pubkey in {} is not a minisign public key, ..." naming the file.
std::string not_public_key_text(const std::filesystem::path& config);
}
