#pragma once
// What a file about to leave for a server holds that must not go: a stored
// key's value, a private key in any of its written forms (PEM's, OpenSSH's
// and OpenPGP's armour, also written inside a string with escaped line ends;
// PuTTY's key file; the DER bytes of PKCS#1, PKCS#8 and EC keys), a Google
// service account's key, a registry token, a token of a well-known shape
// (GitHub, GitLab, npm, Slack, Stripe's live keys, an AWS access key id with
// its secret beside it) and a password written into a server's settings file.
// Every hit is a whole shape (armour with key material after it, a token of
// its length and alphabet, an assignment with a value), never a word alone,
// so a crypto library's heading or "password" in prose passes.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pl/base/error.hpp"

namespace pl::publish::secret_scan {

// What the bytes of `file` hold that is secret ("a private key", "a GitHub
// token", "one of your stored keys"), or nothing. `name` is the file's name,
// which decides whether it is a settings file whose password assignments
// count. `stored` are the stored keys' values worth looking for. The file is
// read in bounded pieces from a descriptor that is checked to be a plain file
// (a pipe swapped in never blocks the read); a file that cannot be read is
// the error.
Result<std::optional<std::string_view>> scan(const std::filesystem::path& file, std::string_view name,
                                             const std::vector<std::string>& stored);

// The same over bytes in memory (one piece).
std::optional<std::string_view> scan_text(std::string_view bytes, std::string_view name,
                                          const std::vector<std::string>& stored = {});

}  // namespace pl::publish::secret_scan
