#pragma once
// The commit a folder's git HEAD points to, read from the repository's files
// without starting git, so a status answer can compare commits cheaply.

#include <filesystem>
#include <optional>
#include <string>

namespace pl::flow::ci {

// The commit id (40 or 64 hexadecimal digits, as written) of HEAD in the
// repository holding `folder`; none outside a repository, on a branch without
// a commit, or where a file cannot be read.
std::optional<std::string> head_commit_sync(const std::filesystem::path& folder);

}  // namespace pl::flow::ci
