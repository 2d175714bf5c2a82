#pragma once
// Whether screenshots fit a store: one check per picture on its pixel size,
// then one when the store would take fewer or more pictures. Only the
// pictures' headers are read; the report never fails.

#include <filesystem>
#include <string_view>
#include <vector>

#include "pl/package/check.hpp"

namespace pl::package::icons {

namespace fs = std::filesystem;

// The store ids: "app-store", "app-store-iphone", "app-store-ipad",
// "mac-app-store", "google-play", "chrome-web-store"; any other gives one
// failed "store.unknown" check.
std::vector<Check> check_store_images(const std::vector<fs::path>& pictures, std::string_view store);

}  // namespace pl::package::icons
