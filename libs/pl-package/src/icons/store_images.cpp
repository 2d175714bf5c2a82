/*
 * Checks screenshots against one store's rules for size and number. The store is looked up in a
 * fixed table, each picture then gives one result in the order passed, and a count result is added
 * only when the number is out of range. A picture's size comes from its file header and is held to
 * the store's list of exact sizes or, when that list is empty, to limits on its sides.
 */
#include "pl/package/icons/store_images.hpp"

#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "pl/base/text.hpp"
#include "pl/package/icons/image_size.hpp"

namespace pl::package::icons {

namespace {

struct Store {
  std::string_view id;
  std::string_view name;
  std::vector<Size> sizes;  // empty: the Google Play rule
  // Both ends are included; table rows that give no numbers take 1 to 10.
  size_t min = 1, max = 10;
};

const std::vector<Store>& stores() {
  static const std::vector<Store> table = {
      {"app-store", "App Store",
       {{1320, 2868}, {1290, 2796}, {1260, 2736}, {1284, 2778}, {1242, 2688}, {2064, 2752}, {2048, 2732}}},
      {"app-store-iphone", "App Store (iPhone)", {{1320, 2868}, {1290, 2796}, {1260, 2736}, {1284, 2778}, {1242, 2688}}},
      {"app-store-ipad", "App Store (iPad)", {{2064, 2752}, {2048, 2732}}},
      {"mac-app-store", "Mac App Store", {{1280, 800}, {1440, 900}, {2560, 1600}, {2880, 1800}}},
      {"google-play", "Google Play", {}, 2, 8},
      {"chrome-web-store", "Chrome Web Store", {{1280, 800}, {640, 400}}, 1, 5},
  };
  return table;
}

Check image_check(const fs::path& path, const Store& store) {
  const std::string name = text::from_utf8_lossy(path.filename().native());
  auto size = image_size(path);
  if (!size) return Check("store.image", Level::fail, fmt::format("{} cannot be read", name), size.error().display());
  const auto [w, h] = *size;
  const std::string detail = fmt::format("{}x{}", w, h);
  if (!store.sizes.empty()) {
    // Either orientation fits, so 2868x1320 matches the 1320x2868 entry.
    const bool fits = std::ranges::any_of(store.sizes, [&](const Size& s) {
      return (s.width == w && s.height == h) || (s.width == h && s.height == w);
    });
    if (fits) return Check("store.image", Level::pass, fmt::format("{} fits {}", name, store.name), detail);
    return Check("store.image", Level::fail, fmt::format("{} is the wrong size for {}", name, store.name), detail)
        .with_fix(fmt::format("Use one of {} (portrait or landscape).", sizes_text(store.sizes)));
  }
  // Working in 64 bits keeps the doubling below from overflowing. Comparing twice the short side
  // avoids a rounded ratio: 1080x2160 is allowed and 1080x2161 fails.
  const uint64_t shorter = std::min(w, h), longer = std::max(w, h);
  if (longer > 3840 || shorter < 320 || 2 * shorter < longer)
    return Check("store.image", Level::fail, fmt::format("{} does not fit {}", name, store.name), detail)
        .with_fix("Sides must be 320 to 3840 px and the long side at most twice the short side.");
  // Reached only within the hard limits, so 720x1280 gets a warning and not a failure.
  if (shorter < 1080)
    return Check("store.image", Level::warn, fmt::format("{} is small for {}", name, store.name), detail)
        .with_fix("Use at least 1080 px on the short side (1080x1920 works well).");
  return Check("store.image", Level::pass, fmt::format("{} fits {}", name, store.name), detail);
}

}  // namespace

std::vector<Check> check_store_images(const std::vector<fs::path>& pictures, std::string_view store_id) {
  const auto& table = stores();
  const auto store = std::ranges::find(table, store_id, &Store::id);
  // An unknown id gives this one result, and no picture is opened.
  if (store == table.end())
    return {Check("store.unknown", Level::fail, fmt::format("Unknown store \"{}\"", text::from_utf8_lossy(store_id)),
                  "Use app-store, app-store-iphone, app-store-ipad, mac-app-store, google-play or chrome-web-store.")};
  std::vector<Check> out;
  for (const auto& p : pictures) out.push_back(image_check(p, *store));
  // An empty list of pictures fails here, since each row's minimum is at least 1.
  if (pictures.size() < store->min || pictures.size() > store->max)
    out.push_back(Check("store.count", Level::fail,
                        fmt::format("{} takes {} to {} screenshots", store->name, store->min, store->max),
                        fmt::format("{} given", pictures.size()))
                      .with_fix(fmt::format("Provide between {} and {}.", store->min, store->max)));
  return out;
}

}  // namespace pl::package::icons
