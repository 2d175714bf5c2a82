// What the person is told after adding a ready-made build.
#include "pl/detect/artifact.hpp"
#include "pl/detect/detection.hpp"
#include "pl/detect/dmg_check.hpp"
#include "pl/base/text.hpp"

namespace pl::detect::artifact {

// Gives an empty list when there is nothing to say. The name is lowercased first, so App.ZIP is
// checked like app.zip. One name cannot end in both suffixes, so the list holds one warning at
// most. A zip whose platform is known adds none.
std::vector<std::string> artifact_warnings(const fs::path& path) {
  std::vector<std::string> warnings;
  const std::string name = text::to_ascii_lower(last_name(path));
  if (name.ends_with(".zip") && !zip_platform_known(path)) {
    warnings.emplace_back(
        "Portlark cannot tell which platform this zip is for from its name or what is inside, so it treats it as a "
        "macOS app. If it is for another system, put the system in the file name (app-windows.zip, app-linux.zip, "
        "app-android.zip) and add it again.");
  }
  if (name.ends_with(".dmg")) {
    if (auto warning = import::check_dmg(path)) warnings.push_back(std::move(*warning));
  }
  return warnings;
}

}  // namespace pl::detect::artifact
