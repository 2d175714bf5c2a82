#pragma once
// Text helpers of the parser: UTF-8 checks and "did you mean" suggestions.

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace pl::cli::text {

bool valid_utf8(std::string_view s);
// Invalid sequences replaced by U+FFFD, for messages that quote a word.
std::string lossy(std::string_view s);
// The candidate closest to word, when it is close enough to be a likely typo.
std::optional<std::string> suggest(std::string_view word, std::span<const std::string> candidates);

}  // namespace pl::cli::text
