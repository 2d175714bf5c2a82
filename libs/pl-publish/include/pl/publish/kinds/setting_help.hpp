#pragma once
// Help texts of further settings that several kinds share.

#include <string_view>

namespace pl::publish::setting_help {

inline constexpr std::string_view kSubfolder =
    "The folder inside the product to run the command in, when the project is not at the top. The "
    "product folder when empty.";
inline constexpr std::string_view kTagPrefix =
    "Put before the version to make the tag, e.g. v gives v1.2.0. v when empty.";
inline constexpr std::string_view kTagPrefixMatch = "Must match the GitHub Releases destination, e.g. v. v when empty.";

}  // namespace pl::publish::setting_help
