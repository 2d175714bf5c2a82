#pragma once
// Small helpers the connect and disconnect sources share.

#include <algorithm>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "pl/base/text.hpp"

namespace tovik::connect::local {

namespace fs = std::filesystem;

inline std::string shown(const fs::path& p) { return pl::text::from_utf8_lossy(p.native()); }

// Whether anything stands at the path, a dangling link included.
inline bool there(const fs::path& p) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(p, ec));
}

inline bool listed(std::span<const std::string> list, std::string_view item) {
  return std::ranges::find(list, item) != list.end();
}

inline std::string joined(const std::vector<std::string>& parts, std::string_view by) {
  std::string out;
  for (const auto& p : parts) {
    if (!out.empty()) out += by;
    out += p;
  }
  return out;
}

}  // namespace tovik::connect::local
