#pragma once
// The GitHub repository a git remote address names.

#include <optional>
#include <string_view>

#include "pl/detect/source.hpp"

namespace pl::flow::destinations {

// git@github.com:owner/repo(.git), ssh://git@github.com/owner/repo, or a web
// address on GitHub's host with or without a user part; none for any other.
std::optional<detect::source::GitHubRepo> github_remote(std::string_view address);

}  // namespace pl::flow::destinations
