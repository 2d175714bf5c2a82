#include "pl/package/start/request.hpp"

#include "pl/base/fsx.hpp"

namespace pl::package::start {

namespace {

bool same_path(const std::optional<fs::path>& a, const std::optional<fs::path>& b) {
  if (a.has_value() != b.has_value()) return false;
  return !a || fsx::same_components(*a, *b);
}

}  // namespace

bool operator==(const PackageRequest& a, const PackageRequest& b) {
  return a.format == b.format && same_path(a.input, b.input) && a.sign_identity == b.sign_identity &&
         a.installer_identity == b.installer_identity && same_path(a.entitlements, b.entitlements) &&
         a.notarize == b.notarize && a.dmg == b.dmg && same_path(a.out_dir, b.out_dir) &&
         a.approval_id == b.approval_id;
}

model::Platform platform_for(std::string_view format_id) {
  using P = model::Platform;
  if (format_id == "exe" || format_id == "msi" || format_id == "msix") return P::windows;
  if (format_id == "deb" || format_id == "rpm" || format_id == "appimage") return P::linux;
  if (format_id == "ipa") return P::i_o_s;
  if (format_id == "apk" || format_id == "aab") return P::android;
  return P::browser_extension;
}

}  // namespace pl::package::start
