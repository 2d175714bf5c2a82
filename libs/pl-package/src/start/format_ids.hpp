#pragma once
// Which package formats are which, for preparing a package and for making it:
// one list, so a new format is added in one place.

#include <string_view>

namespace pl::package::start {

inline bool is_mac_format(std::string_view id) { return id == "dmg" || id == "zip" || id == "pkg"; }
// The archives of a built file: the app or the program goes in as it is.
inline bool is_archive(std::string_view id) { return id == "zip" || id == "tar.gz"; }
// The formats Portlark makes itself from the newest build.
inline bool from_build(std::string_view id) { return is_mac_format(id) || id == "tar.gz"; }

}  // namespace pl::package::start
