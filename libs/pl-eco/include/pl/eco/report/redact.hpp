#pragma once
// Redaction of problem reports: every text that goes into a report loses the
// person's saved secret values, home folder, keys, passwords, tokens, e-mail
// addresses, user folder names and long random-looking words.

#include <cstddef>
#include <string>
#include <string_view>

#include "pl/runner/redact.hpp"

namespace pl {
class Context;
}

namespace pl::eco::report {

// Line breaks made line feeds, invisible characters removed (tabs, line feeds
// and an emoji's presentation selector stay).
std::string visible(std::string_view text);
// The report form of a text: `home` (the home folder) becomes "~", the known
// values and everything the rules find are masked. Never fails.
std::string redact_text(std::string_view text, std::string_view home, const runner::Redactor& known);
// Whether the text looks like a secret (a private key, a token, a password).
bool secret_shape(std::string_view text);

// A line of at most 4,096 characters as it is; a longer one cut there and
// back to its last white space, or empty without any.
std::string shorten_line(std::string_view line);

struct KnownSecrets {
  runner::Redactor masker;
  size_t unreadable = 0;  // saved accounts whose value could not be read
};
// The masker of the values of the person's saved secrets, read without a prompt.
KnownSecrets known_secrets_checked(Context& context);
runner::Redactor known_secrets(Context& context);

}  // namespace pl::eco::report
